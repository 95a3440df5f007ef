// The encoded-document writer. It is test and tooling code, so it favours
// plain data structures over speed, but it never recurses: nodes are built
// bottom-up and their canonical bytes are composed from their children's.
#include "encoded_document_writer.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

#include "common/little_endian.hpp"

namespace tarnwick::encoded::testing {

namespace {

// Turns field descriptions into deduplicated nodes, then lays those nodes out as byte columns. The
// static helpers make WriterField values for add, which composes one byte string per node, looks
// it up in by_bytes_ and returns a handle, the node's index in nodes_. finish sorts the handles by
// those bytes, numbers them from one and writes the columns, so a handle and a node ID are
// different numbers, and an ID can shift when another node is added. A child must be added before
// its parent, because the parent copies the child's bytes.
void put_leb128(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t b = value & 0x7f;
        value >>= 7;
        if (value != 0) b |= 0x80;
        out.push_back(b);
    } while (value != 0);
}

// Writes a little-endian magnitude in the same 7-bit groups as put_leb128, but from a byte vector,
// so it is not limited to 64 bits. 300 is stored as 2C 01, which gives 9 bits and 2 groups, and
// comes out as AC 02.
void put_integer_groups(std::vector<uint8_t>& out, const std::vector<uint8_t>& magnitude) {
    uint64_t bits = 0;
    // Only the last byte is measured; the bytes below it count as 8 bits each. A padded 05 00
    // therefore has 8 bits and is written as 85 00, while a plain 05 is written as 05.
    if (!magnitude.empty())
        bits = 8 * (magnitude.size() - 1) + static_cast<uint64_t>(std::bit_width(magnitude.back()));
    const uint64_t groups = (bits + 6) / 7;
    // An empty or single-zero magnitude has 0 groups but must still write one byte. The
    // continuation bit is tested against groups, not n, so that byte is 00.
    const uint64_t n = std::max<uint64_t>(1, groups);
    for (uint64_t j = 0; j < n; ++j) {
        // Group j starts at bit s of byte t. For j = 1 that is bit 7 of byte 0, so the group takes
        // one bit from byte 0 and six from byte 1.
        const uint64_t o = 7 * j, t = o / 8, s = o % 8;
        uint64_t v = t < magnitude.size() ? magnitude[t] >> s : 0;
        // Adds the part of the group that runs over into the next byte; the mask below drops what
        // exceeds seven bits. With s at 0 the group lies wholly in byte t.
        if (s != 0 && t + 1 < magnitude.size()) v |= uint64_t(magnitude[t + 1]) << (8 - s);
        out.push_back(static_cast<uint8_t>((v & 0x7f) | (j + 1 < groups ? 0x80 : 0)));
    }
}

}  // namespace

EncodedColumns<ByteView> EncodedDocument::byte_columns() const {
    EncodedColumns<ByteView> cols;
    // The views are built from the vectors' own data pointers, so this document must outlive the
    // result and its columns must not grow while it is in use.
    for (size_t i = 0; i < kColumnCount; ++i)
        cols.columns[i] = {{columns[i].data(), columns[i].size()}, columns[i].size()};
    return cols;
}

WriterField DocumentWriter::none() { return {}; }
// The handle is not checked here. add uses it as an index into nodes_, so it must come from an
// earlier call on the same writer.
WriterField DocumentWriter::node(uint32_t handle) { return {ComponentKind::node, handle, {}, {}}; }
WriterField DocumentWriter::text(std::string_view text) {
    return {ComponentKind::text, 0, std::vector<uint8_t>(text.begin(), text.end()), {}};
}
WriterField DocumentWriter::bytes(std::span<const uint8_t> bytes) {
    return {ComponentKind::bytes, 0, std::vector<uint8_t>(bytes.begin(), bytes.end()), {}};
}
WriterField DocumentWriter::integer(uint64_t value) {
    std::vector<uint8_t> magnitude;
    // The loop body runs before the test, so zero is stored as one 00 byte rather than as an empty
    // magnitude.
    do {
        magnitude.push_back(static_cast<uint8_t>(value));
        value >>= 8;
    } while (value != 0);
    return {ComponentKind::integer, 0, std::move(magnitude), {}};
}
WriterField DocumentWriter::integer_bytes(std::vector<uint8_t> little_endian) {
    return {ComponentKind::integer, 0, std::move(little_endian), {}};
}
WriterField DocumentWriter::enumeration(std::string_view word) {
    return {ComponentKind::enumeration, 0, std::vector<uint8_t>(word.begin(), word.end()), {}};
}
// Keeps the handles as given; add does the sorting and the removal of duplicates. sequence, by
// contrast, keeps order and repeats to the end.
WriterField DocumentWriter::set(std::vector<uint32_t> handles) {
    return {ComponentKind::canonical_set, 0, {}, std::move(handles)};
}
WriterField DocumentWriter::sequence(std::vector<uint32_t> handles) {
    return {ComponentKind::sequence, 0, {}, std::move(handles)};
}

// Composes the node's bytes as the tag, then for each field its kind byte and payload. Children go
// in by content and not by handle, so two nodes have equal bytes whenever their structures match,
// and the map lookup at the end finds the earlier one.
uint32_t DocumentWriter::add(NodeTag tag, std::vector<WriterField> fields) {
    std::vector<uint8_t> out;
    put_leb128(out, tag_value(tag));
    // Taken by reference because the set case reorders and shortens f.items, and that tidied list
    // is what gets stored in the node.
    for (WriterField& f : fields) {
        out.push_back(static_cast<uint8_t>(f.kind));
        switch (f.kind) {
            case ComponentKind::none: break;
            case ComponentKind::node:
                put_leb128(out, nodes_[f.node].bytes.size());
                out.insert(out.end(), nodes_[f.node].bytes.begin(), nodes_[f.node].bytes.end());
                break;
            // No length goes in front, unlike the other scalars: the first byte with a clear top
            // bit ends the integer.
            case ComponentKind::integer: put_integer_groups(out, f.bytes); break;
            case ComponentKind::text:
            case ComponentKind::bytes:
            case ComponentKind::enumeration:
                put_leb128(out, f.bytes.size());
                out.insert(out.end(), f.bytes.begin(), f.bytes.end());
                break;
            case ComponentKind::canonical_set: {
                // Set members are ordered by their bytes, which is their
                // order of node IDs in the finished document.
                std::sort(f.items.begin(), f.items.end(),
                          [&](uint32_t a, uint32_t b) { return bytes_less(nodes_[a].bytes, nodes_[b].bytes); });
                // Comparing handles is enough to find equal members. by_bytes_ gives each distinct
                // byte string one handle, so equal members are equal handles, and the sort has put
                // them side by side.
                f.items.erase(std::unique(f.items.begin(), f.items.end()), f.items.end());
                put_leb128(out, f.items.size());
                for (uint32_t h : f.items) {
                    put_leb128(out, nodes_[h].bytes.size());
                    out.insert(out.end(), nodes_[h].bytes.begin(), nodes_[h].bytes.end());
                }
                break;
            }
            case ComponentKind::sequence:
                put_leb128(out, f.items.size());
                for (uint32_t h : f.items) {
                    // Sequence items carry a kind byte each, which set members do not.
                    out.push_back(static_cast<uint8_t>(ComponentKind::node));
                    put_leb128(out, nodes_[h].bytes.size());
                    out.insert(out.end(), nodes_[h].bytes.begin(), nodes_[h].bytes.end());
                }
                break;
        }
    }
    auto found = by_bytes_.find(out);
    if (found != by_bytes_.end()) return found->second;
    const auto handle = static_cast<uint32_t>(nodes_.size());
    // The map takes a copy because the next line moves out into the node. The handle was read
    // before the push, so it equals the new node's index.
    by_bytes_.emplace(out, handle);
    nodes_.push_back(Node{tag_value(tag), std::move(fields), std::move(out)});
    return handle;
}

// Calls may come in any order and may repeat; finish_in_order sorts the roots and drops
// duplicates.
void DocumentWriter::root(RootKind kind, uint32_t handle) { roots_.emplace_back(static_cast<uint8_t>(kind), handle); }

// The parameter cannot be called text as in the header, since that would hide the static text
// helper called here.
uint32_t DocumentWriter::iri(std::string_view text_value) { return add(NodeTag::IRI, {text(text_value)}); }
uint32_t DocumentWriter::entity(std::string_view kind_word, std::string_view iri_text) {
    uint32_t i = iri(iri_text);
    return add(NodeTag::Entity, {enumeration(kind_word), node(i)});
}
uint32_t DocumentWriter::declaration(uint32_t entity_handle, std::vector<uint32_t> annotations) {
    return add(NodeTag::Declaration, {node(entity_handle), set(std::move(annotations))});
}
uint32_t DocumentWriter::sub_class_of(uint32_t sub, uint32_t super, std::vector<uint32_t> annotations) {
    return add(NodeTag::SubClassOf, {node(sub), node(super), set(std::move(annotations))});
}
uint32_t DocumentWriter::anonymous_individual(std::span<const uint8_t> scope32, std::string_view key) {
    const std::span<const uint8_t> key_bytes(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    return add(NodeTag::AnonymousIndividual, {bytes(scope32), bytes(key_bytes)});
}
// A missing language still takes up a field, so a literal has three fields either way. An empty
// language is a text field of length 0 and makes a different node from a missing one.
uint32_t DocumentWriter::literal(std::string_view lexical, uint32_t datatype, std::optional<std::string_view> language) {
    return add(NodeTag::Literal, {text(lexical), node(datatype), language ? text(*language) : none()});
}
uint32_t DocumentWriter::annotation(uint32_t property, uint32_t value, std::vector<uint32_t> annotations) {
    return add(NodeTag::Annotation, {node(property), node(value), set(std::move(annotations))});
}

uint32_t DocumentWriter::axiom(uint32_t handle) {
    root(RootKind::axiom, handle);
    return handle;
}

uint32_t DocumentWriter::object_property(std::string_view iri_text) { return entity("object_property", iri_text); }
uint32_t DocumentWriter::data_property(std::string_view iri_text) { return entity("data_property", iri_text); }
uint32_t DocumentWriter::object_inverse_of(uint32_t property) {
    return add(NodeTag::ObjectInverseOf, {node(property)});
}
// A sequence, because order and repeats matter in a chain: r then s is a different node from s
// then r, and r then r keeps both items.
uint32_t DocumentWriter::property_chain(std::vector<uint32_t> members) {
    return add(NodeTag::ObjectPropertyChain, {sequence(std::move(members))});
}
uint32_t DocumentWriter::sub_object_property_of(uint32_t sub, uint32_t super, std::vector<uint32_t> annotations) {
    return add(NodeTag::SubObjectPropertyOf, {node(sub), node(super), set(std::move(annotations))});
}
// Both lists are sets, so members p, q and members q, p return the same handle, and a repeated
// member counts once.
uint32_t DocumentWriter::equivalent_object_properties(std::vector<uint32_t> members,
                                                      std::vector<uint32_t> annotations) {
    return add(NodeTag::EquivalentObjectProperties, {set(std::move(members)), set(std::move(annotations))});
}
uint32_t DocumentWriter::disjoint_object_properties(std::vector<uint32_t> members, std::vector<uint32_t> annotations) {
    return add(NodeTag::DisjointObjectProperties, {set(std::move(members)), set(std::move(annotations))});
}
// The two properties are separate node fields, not a set, so swapping first and second makes a
// different node.
uint32_t DocumentWriter::inverse_object_properties(uint32_t first, uint32_t second,
                                                   std::vector<uint32_t> annotations) {
    return add(NodeTag::InverseObjectProperties, {node(first), node(second), set(std::move(annotations))});
}
uint32_t DocumentWriter::object_property_domain(uint32_t property, uint32_t class_expression,
                                                std::vector<uint32_t> annotations) {
    return add(NodeTag::ObjectPropertyDomain, {node(property), node(class_expression), set(std::move(annotations))});
}
uint32_t DocumentWriter::object_property_range(uint32_t property, uint32_t class_expression,
                                               std::vector<uint32_t> annotations) {
    return add(NodeTag::ObjectPropertyRange, {node(property), node(class_expression), set(std::move(annotations))});
}
uint32_t DocumentWriter::object_property_characteristic(NodeTag tag, uint32_t property,
                                                        std::vector<uint32_t> annotations) {
    return add(tag, {node(property), set(std::move(annotations))});
}
uint32_t DocumentWriter::sub_data_property_of(uint32_t sub, uint32_t super, std::vector<uint32_t> annotations) {
    return add(NodeTag::SubDataPropertyOf, {node(sub), node(super), set(std::move(annotations))});
}
uint32_t DocumentWriter::equivalent_data_properties(std::vector<uint32_t> members, std::vector<uint32_t> annotations) {
    return add(NodeTag::EquivalentDataProperties, {set(std::move(members)), set(std::move(annotations))});
}
uint32_t DocumentWriter::disjoint_data_properties(std::vector<uint32_t> members, std::vector<uint32_t> annotations) {
    return add(NodeTag::DisjointDataProperties, {set(std::move(members)), set(std::move(annotations))});
}
uint32_t DocumentWriter::data_property_domain(uint32_t property, uint32_t class_expression,
                                              std::vector<uint32_t> annotations) {
    return add(NodeTag::DataPropertyDomain, {node(property), node(class_expression), set(std::move(annotations))});
}
uint32_t DocumentWriter::data_property_range(uint32_t property, uint32_t data_range,
                                             std::vector<uint32_t> annotations) {
    return add(NodeTag::DataPropertyRange, {node(property), node(data_range), set(std::move(annotations))});
}
uint32_t DocumentWriter::functional_data_property(uint32_t property, std::vector<uint32_t> annotations) {
    return add(NodeTag::FunctionalDataProperty, {node(property), set(std::move(annotations))});
}

// No two nodes have equal bytes, so the sort has no ties and the result does not depend on the
// order of the add calls.
std::vector<uint32_t> DocumentWriter::order() const {
    std::vector<uint32_t> handles(nodes_.size());
    std::iota(handles.begin(), handles.end(), 0u);
    std::sort(handles.begin(), handles.end(),
              [&](uint32_t a, uint32_t b) { return bytes_less(nodes_[a].bytes, nodes_[b].bytes); });
    return handles;
}

// Sorts all handles again on each call, so it is costly in a loop. A handle that was never issued
// yields node_count() + 1.
uint32_t DocumentWriter::node_id(uint32_t handle) const {
    auto sorted = order();
    return static_cast<uint32_t>(std::find(sorted.begin(), sorted.end(), handle) - sorted.begin()) + 1;
}

EncodedDocument DocumentWriter::finish() const { return finish_in_order(order()); }

EncodedDocument DocumentWriter::finish_in_order(const std::vector<uint32_t>& sorted) const {
    // Maps handle to one-based ID. Every handle must appear once in sorted: one left out would
    // keep the ID 0, which no node has. With sorted as 2, 0, 1, handle 2 gets ID 1.
    std::vector<uint32_t> id_of(nodes_.size());
    for (size_t i = 0; i < sorted.size(); ++i) id_of[sorted[i]] = static_cast<uint32_t>(i + 1);
    EncodedDocument doc;
    std::vector<std::pair<uint8_t, uint32_t>> roots;
    for (auto [kind, handle] : roots_) roots.emplace_back(kind, id_of[handle]);
    // Sorted after translation to IDs, so roots are ordered by kind and then by node ID, whatever
    // order they were recorded in.
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    for (auto [kind, id] : roots) {
        doc[Column::root_kinds].push_back(kind);
        common::append_u32(doc[Column::root_ids], id);
    }
    uint64_t field_row = 0, item_row = 0, scalar_offset = 0;
    // This column has one entry more than there are nodes: the fields of the node with ID n are
    // the rows from entry n - 1 up to, but not including, entry n.
    common::append_u64(doc[Column::node_field_offsets], 0);
    auto put_component = [&](Column kinds, Column values, Column lengths, uint8_t kind, uint64_t value,
                             uint64_t length) {
        doc[kinds].push_back(kind);
        common::append_u64(doc[values], value);
        common::append_u64(doc[lengths], length);
    };
    for (uint32_t handle : sorted) {
        const Node& n = nodes_[handle];
        common::append_u16(doc[Column::node_tags], n.tag);
        for (const WriterField& f : n.fields) {
            const auto kind = static_cast<uint8_t>(f.kind);
            switch (f.kind) {
                case ComponentKind::none:
                    put_component(Column::field_kinds, Column::field_values, Column::field_lengths, kind, 0, 0);
                    break;
                case ComponentKind::node:
                    put_component(Column::field_kinds, Column::field_values, Column::field_lengths, kind,
                                  id_of[f.node], 0);
                    break;
                case ComponentKind::text:
                case ComponentKind::bytes:
                case ComponentKind::integer:
                case ComponentKind::enumeration:
                    // The value is where the payload starts in the shared scalar column. Integers
                    // are stored there as their magnitude bytes, not as the 7-bit groups used in
                    // the canonical bytes.
                    put_component(Column::field_kinds, Column::field_values, Column::field_lengths, kind,
                                  scalar_offset, f.bytes.size());
                    doc[Column::scalar_bytes].insert(doc[Column::scalar_bytes].end(), f.bytes.begin(), f.bytes.end());
                    scalar_offset += f.bytes.size();
                    break;
                case ComponentKind::canonical_set:
                case ComponentKind::sequence: {
                    // The value is the first item row and the length is the item count, so
                    // item_row may only advance after this row is written.
                    put_component(Column::field_kinds, Column::field_values, Column::field_lengths, kind, item_row,
                                  f.items.size());
                    std::vector<uint32_t> ids;
                    for (uint32_t h : f.items) ids.push_back(id_of[h]);
                    // add ordered the members by bytes, which matches ID order only under
                    // canonical numbering. With another order, members numbered 2 and 1 must still
                    // be written as 1, 2.
                    if (f.kind == ComponentKind::canonical_set) std::sort(ids.begin(), ids.end());
                    for (uint32_t id : ids)
                        put_component(Column::item_kinds, Column::item_values, Column::item_lengths,
                                      static_cast<uint8_t>(ComponentKind::node), id, 0);
                    item_row += ids.size();
                    break;
                }
            }
            ++field_row;
        }
        common::append_u64(doc[Column::node_field_offsets], field_row);
    }
    return doc;
}

}  // namespace tarnwick::encoded::testing
