// A document of class expressions and data ranges for the tests of the
// class-expression compiler, the data-range compiler, the class-bearing
// roots pass and the normalized reachability: the writer's handles kept by
// name, the slice context and role signatures as the driver would hand them
// on, and renderings of compiled terms, ranges and definitions as short
// texts so that tables can state what a case compiles to and the two views
// can be compared answer for answer.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "encoded/named_classes/class_expressions/class_bearing_roots.hpp"
#include "encoded/named_classes/class_expressions/class_expressions.hpp"
#include "encoded/named_classes/class_expressions/normalized_reachability.hpp"
#include "encoded/named_classes/data_ranges/recursive_data_ranges.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "byte_reader.hpp"
#include "encoded_docs_fixture.hpp"
#include "encoded_document_generator.hpp"

namespace tarnwick::encoded::named_classes::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using W = DocumentWriter;
using T = NodeTag;

using encoded::testing::kOwl;
inline constexpr std::string_view kRdfsLiteralIri = "http://www.w3.org/2000/01/rdf-schema#Literal";

inline std::string short_iri(std::string_view display) {
    const size_t hash = display.rfind('#');
    const size_t slash = display.rfind('/');
    const size_t cut = hash != std::string_view::npos ? hash : slash;
    return std::string(cut == std::string_view::npos ? display : display.substr(cut + 1));
}

// Entity keys in the symbol table are strings while the writer hands out canonical bytes; this
// conversion lets the two be compared.
inline std::string text_of(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The writer and, after `finish`, the document with its symbols. Not
// movable: the view borrows the document's columns.
class CompilerDocument {
public:
    CompilerDocument() = default;
    // Deleting the copy operations also suppresses the implicit moves, so the document and its
    // view stay at one address.
    CompilerDocument(const CompilerDocument&) = delete;
    CompilerDocument& operator=(const CompilerDocument&) = delete;

    // Stays in use after `finish`: node IDs, the node count and canonical bytes are still asked of
    // it then. Nodes and axioms have to be added before `finish`, which takes the document from
    // it.
    DocumentWriter w;

    // Declared entities; `evidence` false leaves the entity out of the
    // slice's semantic evidence.
    uint32_t entity(std::string_view kind, std::string_view iri, bool evidence = true) {
        // Object and data properties go through writer methods of their own; any other kind is
        // passed on by name.
        const uint32_t handle = kind == "object_property" ? w.object_property(iri)
                                : kind == "data_property" ? w.data_property(iri)
                                                          : w.entity(kind, iri);
        // The declaration is an axiom of its own, so the entity has a place in the document even
        // when no expression mentions it.
        w.axiom(w.declaration(handle));
        if (!evidence) unevidenced_.insert(handle);
        return handle;
    }
    uint32_t add(T tag, std::vector<encoded::testing::WriterField> fields) { return w.add(tag, std::move(fields)); }
    uint32_t one(T tag, uint32_t operand) { return add(tag, {W::node(operand)}); }
    uint32_t two(T tag, uint32_t first, uint32_t second) { return add(tag, {W::node(first), W::node(second)}); }
    uint32_t set_of(T tag, std::vector<uint32_t> members) { return add(tag, {W::set(std::move(members))}); }
    uint32_t card(T tag, uint64_t n, uint32_t property, uint32_t filler) {
        return add(tag, {W::integer(n), W::node(property), W::node(filler)});
    }
    // Takes the cardinality as raw magnitude bytes, so a test can write numbers that do not fit
    // the uint64_t of `card`.
    uint32_t card_bytes(T tag, std::vector<uint8_t> magnitude, uint32_t property, uint32_t filler) {
        return add(tag, {W::integer_bytes(std::move(magnitude)), W::node(property), W::node(filler)});
    }
    uint32_t data_quantifier(T tag, std::vector<uint32_t> properties, uint32_t range) {
        return add(tag, {W::sequence(std::move(properties)), W::node(range)});
    }
    // Roots the class expression as SubClassOf(expression, owl:Thing) so that
    // everything in it is reachable; returns the expression.
    uint32_t rooted(uint32_t expression) {
        // The set keeps a handle from being rooted twice, so a test may wrap the same expression
        // in `rooted` wherever it uses it. The first call that gets this far also declares
        // owl:Thing through `thing()`.
        if (rooted_.insert(expression).second) w.axiom(w.sub_class_of(expression, thing()));
        return expression;
    }
    // Unlike `rooted`, this keeps no record: two calls with the same property and range add the
    // axiom twice.
    uint32_t rooted_range(uint32_t property, uint32_t range) {
        w.axiom(w.data_property_range(property, range));
        return range;
    }
    // Marks and names are recorded by handle and turned into node flags and node names in
    // `finish`; a call after that changes nothing in the context or the renderings.
    void mark_literal(uint32_t handle) { marked_.insert(handle); }
    void name(uint32_t handle, std::string text) { names_[handle] = std::move(text); }

    // Created on first use and then remembered, so owl:Thing is declared once. As the first call
    // adds an entity and an axiom, it has to come before `finish`.
    uint32_t thing() {
        if (!thing_) thing_ = entity("class", std::string(kOwl) + "Thing");
        return *thing_;
    }

    // `validated` false reads the document through a view the validator
    // never saw, for the shapes it refuses that a stage still re-checks.
    void finish(bool validated = true) {
        // The document must be in its member before a view is taken, since the view borrows its
        // columns. The steps below depend on one another in turn: view, symbols, signatures, then
        // the tables keyed by node ID.
        doc_ = w.finish();
        if (validated) {
            auto checked = encoded::testing::validate(doc_);
            // A failed ASSERT returns from this function at once, which is also why it returns
            // void. The symbols, signatures and flags then keep their empty defaults, so a caller
            // that goes on would read those.
            ASSERT_TRUE(checked.ok()) << checked.error().message;
            view_ = *checked;
        } else {
            view_ = encoded::testing::unchecked_view(doc_);
        }
        auto seed = symbols::extract_document_symbols<ByteView>(view_);
        ASSERT_TRUE(seed.ok());
        seed_ = std::move(*seed);
        // Both signatures are compiled from the symbols alone, so the seed must already be in
        // place.
        auto objects = roles::compile_object_role_symbols(seed_);
        auto data = roles::compile_data_property_symbols(seed_);
        ASSERT_TRUE(objects.ok() && data.ok());
        objects_ = std::move(*objects);
        data_ = std::move(*data);
        // The symbol table knows no writer handles, so the entities without evidence are matched
        // by key: handle to canonical bytes to string.
        std::set<std::string> unevidenced_keys;
        for (uint32_t handle : unevidenced_) unevidenced_keys.insert(text_of(w.canonical_bytes(handle)));
        // Each entity has evidence unless it was excluded, including owl:Thing when `thing()`
        // declared it. IDs are appended in table order to a list that is not cleared first, so
        // `finish` is meant to run once per object.
        for (const rules::SymbolValue& e : seed_.entity_symbols.values)
            if (!unevidenced_keys.contains(e.key)) semantic_.push_back(e.identifier);
        // One flag per node. Node IDs start at 1, so the flag of node 7 is at index 6.
        flags_.assign(w.node_count(), 0);
        for (uint32_t handle : marked_) flags_[w.node_id(handle) - 1] = 1;
        for (const auto& [handle, text] : names_) node_names_[w.node_id(handle)] = text;
    }

    const EncodedDocument& document() const { return doc_; }
    const EncodedView<ByteView>& view() const { return view_; }
    const roles::ObjectRoleSignature& objects() const { return objects_; }
    const roles::DataPropertySignature& data() const { return data_; }
    const symbols::EntitySeed& seed() const { return seed_; }
    uint32_t node(uint32_t handle) const { return w.node_id(handle); }
    StructuralKey key(uint32_t handle) const { return w.canonical_bytes(handle); }

    // The context points at this object's seed, so it must not outlive the document; before
    // `finish` the seed, the evidence list and the flags are still empty.
    SliceSymbolContext context() const { return SliceSymbolContext{&seed_, semantic_, flags_}; }

    // The entity ID of an entity's handle, if the slice has the entity.
    std::optional<uint32_t> find_entity_id(uint32_t handle) const {
        // Searches the table by canonical bytes and returns the identifier stored in the row, with
        // no value if no key matches.
        const std::string key = text_of(w.canonical_bytes(handle));
        for (const rules::SymbolValue& e : seed_.entity_symbols.values)
            if (e.key == key) return e.identifier;
        return std::nullopt;
    }
    uint32_t entity_id(uint32_t handle) const {
        const std::optional<uint32_t> id = find_entity_id(handle);
        if (!id) ADD_FAILURE() << "no entity under the handle";
        // The failure is recorded without stopping the test. The UINT32_MAX returned lies past the
        // end of any table here, so `entity_name` renders it as "?4294967295" instead of reading
        // out of bounds.
        return id.value_or(UINT32_MAX);
    }

    std::string entity_name(uint32_t id) const {
        // The ID is used as an index into the table. One beyond the end becomes "?" and the
        // number, so a wrong ID shows up as a text difference and not as a crash.
        if (id >= seed_.entity_symbols.values.size()) return "?" + std::to_string(id);
        return short_iri(seed_.entity_symbols.values[id].display);
    }
    std::string role_name(uint32_t role) const {
        if (role >= objects_.symbols.values.size()) return "?" + std::to_string(role);
        const std::string& display = objects_.symbols.values[role].display;
        return short_iri(display) + (display.starts_with("inverse_") ? "⁻" : "");
    }
    std::string property_name(uint32_t id) const {
        if (id >= data_.symbols.values.size()) return "?" + std::to_string(id);
        return short_iri(data_.symbols.values[id].display);
    }
    std::string node_name(uint32_t node_id) const {
        // A name given by the test wins over the entity's own; a node with neither is shown by its
        // number, such as "#12".
        auto it = node_names_.find(node_id);
        if (it != node_names_.end()) return it->second;
        for (const symbols::EntityNodePair& pair : seed_.entity_nodes)
            if (pair.node_id == node_id) return entity_name(pair.entity_id);
        return "#" + std::to_string(node_id);
    }

    std::string render(const CompiledDataRange& range) const {
        if (const auto* atom = std::get_if<AtomicDataRange>(&range.form)) {
            // The sign is set for each mode other than `atom`, then worked out afresh for
            // synthetic ranges, whose negation lies in the literal's kind. For an atom D the four
            // possible texts are "D", "¬D", "{D}" and "¬{D}".
            std::string text = atom->mode == AtomicRangeMode::atom ? "" : "¬";
            if (atom->mode == AtomicRangeMode::synthetic) {
                text = atom->literal.kind == DataRangeLiteralKind::negated_atom ? "¬" : "";
                return text + "{" + node_name(atom->literal.atom) + "}";
            }
            return text + node_name(atom->literal.atom);
        }
        const auto& boolean = std::get<BooleanDataRange>(range.form);
        std::string text = boolean.intersection ? "dand(" : "dor(";
        // Operands appear in stored order, so two ranges that differ just in operand order render
        // differently.
        for (size_t k = 0; k < boolean.operands.size(); ++k) text += (k ? "," : "") + render(boolean.operands[k]);
        return text + ")";
    }

    std::string render(const NormalizedClassTerm& term) const {
        // Overload resolution picks the `render_form` for the form held, and compound forms call
        // back into `render` for their parts. A new form needs an overload of its own.
        return std::visit([&](const auto& f) { return render_form(f); }, term.form);
    }

    std::string render(const EncodedResult<std::optional<NormalizedClassTerm>>& result) const {
        // The message is part of the text, so a comparison of two views also covers how each of
        // them fails.
        if (!result.ok()) return "error: " + result.error().message;
        return *result ? render(**result) : "none";
    }
    std::string render(const EncodedResult<std::optional<CompiledDataRange>>& result) const {
        if (!result.ok()) return "error: " + result.error().message;
        return *result ? render(**result) : "none";
    }

private:
    std::string render_form(const AtomicLiteralTerm& t) const {
        return (t.literal.negated ? "¬" : "") + entity_name(t.literal.id);
    }
    std::string render_form(const NominalSetTerm& t) const {
        std::string text = t.negated ? "¬{" : "{";
        for (size_t k = 0; k < t.members.size(); ++k) text += (k ? "," : "") + entity_name(t.members[k]);
        return text + "}";
    }
    std::string render_form(const ClassBooleanTerm& t) const {
        std::string text = t.intersection ? "and(" : "or(";
        for (size_t k = 0; k < t.operands.size(); ++k) text += (k ? "," : "") + render(t.operands[k]);
        return text + ")";
    }
    std::string render_form(const ObjectSelfTerm& t) const {
        return (t.negated ? "¬self(" : "self(") + role_name(t.role_id) + ")";
    }
    std::string render_form(const ObjectQuantifierTerm& t) const {
        // The filler is dereferenced unchecked, here and for cardinalities, so a term must have
        // one to be rendered.
        return (t.universal ? "all(" : "some(") + role_name(t.role_id) + "," + render(*t.filler) + ")";
    }
    std::string render_form(const ObjectCardinalityTerm& t) const {
        // The number follows the word directly: at most 3 over role R with filler A is
        // "max3(R,A)".
        return (t.at_most ? "max" : "min") + std::to_string(t.n) + "(" + role_name(t.role_id) + "," +
               render(*t.filler) + ")";
    }
    std::string render_form(const DataQuantifierTerm& t) const {
        return (t.universal ? "dall(" : "dsome(") + property_name(t.data_property_id) + "," + render(t.range) + ")";
    }
    std::string render_form(const DataCardinalityTerm& t) const {
        return (t.at_most ? "dmax" : "dmin") + std::to_string(t.n) + "(" + property_name(t.data_property_id) + "," +
               render(t.range) + ")";
    }

    EncodedDocument doc_;
    EncodedView<ByteView> view_{};
    symbols::EntitySeed seed_;
    roles::ObjectRoleSignature objects_;
    roles::DataPropertySignature data_;
    std::vector<uint32_t> semantic_;
    std::vector<uint8_t> flags_;
    std::set<uint32_t> unevidenced_, marked_, rooted_;
    // Keyed by writer handle as the test gives them; `node_names_` holds the same texts keyed by
    // node ID once `finish` has run.
    std::map<uint32_t, std::string> names_;
    std::map<uint32_t, std::string> node_names_;
    std::optional<uint32_t> thing_;
};

// A document of the fuzzing generator with its symbols and role signatures,
// or none when validation, extraction or a signature refuses it. Not
// movable: the view borrows the document's columns.
struct GeneratedSlice {
    EncodedDocument document;
    EncodedView<ByteView> view;
    symbols::EntitySeed seed;
    roles::ObjectRoleSignature objects;
    roles::DataPropertySignature data;
};

inline std::unique_ptr<GeneratedSlice> generated_slice(const std::vector<uint8_t>& bytes,
                                                       const tarnwick::testing::EncodedGeneratorLimits& limits = {}) {
    // Allocated first and filled in place, so the document is already at its final address when
    // the view is taken from it.
    auto slice = std::make_unique<GeneratedSlice>();
    tarnwick::testing::ByteReader in(bytes.data(), bytes.size());
    slice->document = tarnwick::testing::generate_encoded_document(in, limits);
    auto view = encoded::testing::validate(slice->document);
    // Null means the bytes gave no usable slice, which a fuzz test has to check for before it
    // dereferences the result.
    if (!view.ok()) return nullptr;
    slice->view = *view;
    auto seed = symbols::extract_document_symbols<ByteView>(slice->view);
    if (!seed.ok()) return nullptr;
    slice->seed = std::move(*seed);
    auto objects = roles::compile_object_role_symbols(slice->seed);
    auto data = roles::compile_data_property_symbols(slice->seed);
    if (!objects.ok() || !data.ok()) return nullptr;
    slice->objects = std::move(*objects);
    slice->data = std::move(*data);
    return slice;
}

}  // namespace tarnwick::encoded::named_classes::testing
