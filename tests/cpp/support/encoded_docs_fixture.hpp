// Small encoded documents shared by the encoded-column tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoded_document_writer.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::testing {

// An anonymous-individual scope of 32 equal bytes.
inline std::array<uint8_t, 32> scope_of(uint8_t fill) {
    std::array<uint8_t, 32> scope{};
    scope.fill(fill);
    return scope;
}

// The declaration of the class "a": IRI, Entity, Declaration.
inline EncodedDocument declaration_document() {
    // Nodes are built from the inside out, because each writer call returns the id that the
    // enclosing call refers to.
    DocumentWriter w;
    w.root(RootKind::axiom, w.declaration(w.entity("class", "a")));
    return w.finish();
}

// A few axioms of different shapes: declarations, a subclass axiom with a
// cardinality restriction and an annotation, a class assertion on an
// anonymous individual, and a rule.
inline DocumentWriter mixed_writer() {
    // The writer is returned unfinished, so a test can add further nodes and roots before calling
    // finish.
    DocumentWriter w;
    uint32_t a = w.entity("class", "http://x/A");
    uint32_t b = w.entity("class", "http://x/B");
    uint32_t p = w.entity("object_property", "http://x/p");
    uint32_t label = w.entity("annotation_property", "http://x/label");
    uint32_t string = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string");
    uint32_t text = w.literal("hello", string, std::string_view("en"));
    uint32_t note = w.annotation(label, text);
    // The cardinality 300 does not fit in one byte, so a reader that keeps only the low byte would
    // see 44.
    uint32_t min = w.add(NodeTag::ObjectMinCardinality, {DocumentWriter::integer(300), DocumentWriter::node(p), DocumentWriter::node(b)});
    uint32_t both = w.add(NodeTag::ObjectIntersectionOf, {DocumentWriter::set({a, min})});
    w.root(RootKind::axiom, w.declaration(a));
    w.root(RootKind::axiom, w.declaration(b));
    w.root(RootKind::axiom, w.sub_class_of(both, b, {note}));
    uint8_t scope[32];
    // The 32 scope bytes are all different, unlike those from scope_of, so shifted or reordered
    // bytes change the scope.
    for (int i = 0; i < 32; ++i) scope[i] = static_cast<uint8_t>(i);
    uint32_t anon = w.anonymous_individual(scope, "k1");
    w.root(RootKind::axiom, w.add(NodeTag::ClassAssertion, {DocumentWriter::node(a), DocumentWriter::node(anon), DocumentWriter::set({})}));
    // One variable node serves both atoms, so the rule says that whatever is in A is also in B.
    uint32_t x = w.add(NodeTag::Variable, {DocumentWriter::node(w.iri("urn:var:x"))});
    uint32_t body = w.add(NodeTag::ClassAtom, {DocumentWriter::node(a), DocumentWriter::node(x)});
    uint32_t head = w.add(NodeTag::ClassAtom, {DocumentWriter::node(b), DocumentWriter::node(x)});
    w.root(RootKind::extension,
           w.add(NodeTag::SWRLRule, {DocumentWriter::set({body}), DocumentWriter::set({head}), DocumentWriter::set({})}));
    // The same annotation node already hangs on the subclass axiom, so this document has a node
    // reached both from an axiom and directly as a root.
    w.root(RootKind::ontology_annotation, note);
    return w;
}

// A view over columns the validator was never asked about, for documents it
// would refuse; the counts are read off the column lengths.
inline EncodedView<ByteView> unchecked_view(const EncodedDocument& doc) {
    EncodedView<ByteView> view;
    view.columns = doc.byte_columns();
    view.root_count = doc[Column::root_kinds].size();
    // Each tag takes two bytes, so the column length is halved. The kind columns hold one byte per
    // row and need no division.
    view.node_count = doc[Column::node_tags].size() / 2;
    view.field_count = doc[Column::field_kinds].size();
    view.item_count = doc[Column::item_kinds].size();
    view.scalar_count = doc[Column::scalar_bytes].size();
    return view;
}

inline EncodedResult<EncodedView<ByteView>> validate(const EncodedDocument& doc,
                                                     const EncodedViewLimits& limits = {}) {
    return validate_encoded_columns<ByteView>(doc.byte_columns(), limits);
}

// SubClassOf(C, not not ... not C) with `depth` complements, written
// directly: the writer keeps every node's full bytes, which would be quadratic
// in the depth. Complements sort by the LEB128 of their child's length.
inline EncodedDocument deep_complement_document(uint32_t depth) {
    // Entry i is the byte length of what complement i negates, counting from the innermost. The
    // lengths run 14, 17, 20 and so on, growing by 3 while the length prefix takes one byte and by
    // 4 once a length reaches 128.
    std::vector<uint64_t> child_length(depth);
    uint64_t length = 14;  // the Entity
    for (uint32_t i = 0; i < depth; ++i) {
        child_length[i] = length;
        length = 2 + leb128_size(length) + length;
    }
    std::vector<uint32_t> order(depth);
    for (uint32_t i = 0; i < depth; ++i) order[i] = i;
    // The order by encoded bytes is not the order by depth. Length 256 is encoded as 80 02 and
    // sorts before 132, encoded as 84 01, although its complement is nested deeper. The lengths
    // strictly grow, so there are no ties.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return compare_leb128(child_length[a], child_length[b]) == Order::less;
    });
    std::vector<uint32_t> id_of(depth);
    // Inverts the order: complement i gets the id of its sorted position. Ids count from 1, with
    // the IRI as 1 and the Entity as 2, so complements start at 3.
    for (uint32_t k = 0; k < depth; ++k) id_of[order[k]] = k + 3;
    EncodedDocument d;
    // Appends the low width bytes of the value, lowest byte first. The same helper writes tags in
    // 2 bytes, root ids in 4, and offsets, values and lengths in 8.
    auto le = [](std::vector<uint8_t>& out, uint64_t v, int width) {
        for (int k = 0; k < width; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    using K = ComponentKind;
    // Adds one row to three parallel columns. Rows carry no node id, so fields must be added in
    // node order and agree with the offsets written further down.
    auto field = [&](ComponentKind kind, uint64_t value, uint64_t len) {
        d[Column::field_kinds].push_back(static_cast<uint8_t>(kind));
        le(d[Column::field_values], value, 8);
        le(d[Column::field_lengths], len, 8);
    };
    auto tag = [&](NodeTag t) { le(d[Column::node_tags], tag_value(t), 2); };
    // Both texts share this column: the IRI text is the one byte at offset 0, and the entity kind
    // is the five bytes from offset 1. The first two field rows below point at these ranges.
    d[Column::scalar_bytes] = {'C', 'c', 'l', 'a', 's', 's'};
    tag(NodeTag::IRI);
    tag(NodeTag::Entity);
    field(K::text, 0, 1);
    field(K::enumeration, 1, 5);
    field(K::node, 1, 0);
    for (uint32_t k = 0; k < depth; ++k) {
        tag(NodeTag::ObjectComplementOf);
        uint32_t i = order[k];
        // Nodes are written in sorted order but linked by nesting. The innermost complement points
        // at the Entity, and complement i at complement i - 1, whose id can be larger than its
        // own.
        field(K::node, i == 0 ? 2 : id_of[i - 1], 0);
    }
    tag(NodeTag::SubClassOf);
    field(K::node, 2, 0);
    // The superclass is the outermost complement. With a depth of zero there is none, and both
    // sides of the axiom name the Entity.
    field(K::node, depth == 0 ? 2 : id_of[depth - 1], 0);
    // An empty annotation set, so the item columns stay empty.
    field(K::canonical_set, 0, 0);
    // A running total of field rows, with a leading zero, so node n owns the rows between two
    // neighbouring offsets. The IRI has 1 field, the Entity 2, each complement 1 and the axiom 3.
    // A depth of 1 gives 0, 1, 3, 4, 7: five offsets for four nodes and seven field rows.
    uint64_t rows = 0;
    le(d[Column::node_field_offsets], 0, 8);
    for (uint64_t n : {1, 2}) le(d[Column::node_field_offsets], rows += n, 8);
    for (uint32_t k = 0; k < depth; ++k) le(d[Column::node_field_offsets], rows += 1, 8);
    le(d[Column::node_field_offsets], rows += 3, 8);
    d[Column::root_kinds].push_back(static_cast<uint8_t>(RootKind::axiom));
    // The axiom is the last node, after the IRI, the Entity and all complements, so its id is
    // depth + 3.
    le(d[Column::root_ids], depth + 3, 4);
    return d;
}

inline std::string message_of(const lib::EncodedError& e) { return e.message; }

// Documents whose one axiom has a collection of a chosen size in a position
// whose construct needs a least number of members, with the message the
// validator gives when it has too few (empty when the document is valid).
// Shared by the byte-view and item-view tests so both see the same table.
struct MemberCountCase {
    // The name combines the construct with its member count, so a failing case can be identified
    // without looking into the document.
    std::string name;
    EncodedDocument document;
    std::string message;
};

inline std::vector<MemberCountCase> member_count_cases() {
    using W = DocumentWriter;
    // (name, tag, field of the collection, least members, builder): the
    // builder gets the writer and the member count and returns the root.
    struct Shape {
        const char* name;
        NodeTag tag;
        // The position counts from zero among the fields of the tag and appears in the expected
        // message. It is 1 for a disjoint union, whose first field is the class being defined.
        int field;
        // Zero means that no size is refused, so such a shape yields only valid documents.
        int minimum;
        // The builders capture the local helpers by reference, so they may run only inside this
        // function. The returned cases hold finished documents and no builder.
        std::function<uint32_t(W&, int)> root;
    };
    // Calls make with 0 up to n - 1, and gives an empty list for n = 0. The callers turn the index
    // into a distinct name or value, so a set of n members has n different ones.
    auto each = [](int n, const std::function<uint32_t(int)>& make) {
        std::vector<uint32_t> out;
        for (int k = 0; k < n; ++k) out.push_back(make(k));
        return out;
    };
    auto name_of = [](const char* stem, int k) { return std::string(stem) + std::to_string(k); };
    auto classes = [&](W& w, int n) { return each(n, [&](int k) { return w.entity("class", name_of("urn:C", k)); }); };
    auto objects = [&](W& w, int n) { return each(n, [&](int k) { return w.object_property(name_of("urn:p", k)); }); };
    auto datas = [&](W& w, int n) { return each(n, [&](int k) { return w.data_property(name_of("urn:d", k)); }); };
    auto individuals = [&](W& w, int n) {
        return each(n, [&](int k) { return w.entity("named_individual", name_of("urn:i", k)); });
    };
    auto datatypes = [&](W& w, int n) { return each(n, [&](int k) { return w.entity("datatype", name_of("urn:t", k)); }); };
    // A data range or class expression cannot be a root axiom by itself. This helper and the next
    // wrap one in a property range or a subclass axiom, which leaves the collection under test as
    // the only one of a doubtful size.
    auto in_range = [](W& w, uint32_t range) { return w.data_property_range(w.data_property("urn:range"), range); };
    auto in_sub_class = [](W& w, uint32_t expression) { return w.sub_class_of(expression, w.entity("class", "urn:S")); };
    const std::vector<Shape> shapes = {
        {"property chain", NodeTag::ObjectPropertyChain, 0, 2,
         [&](W& w, int n) { return w.sub_object_property_of(w.add(NodeTag::ObjectPropertyChain, {W::sequence(objects(w, n))}),
                                                            w.object_property("urn:super")); }},
        {"data intersection", NodeTag::DataIntersectionOf, 0, 2,
         [&](W& w, int n) { return in_range(w, w.add(NodeTag::DataIntersectionOf, {W::set(datatypes(w, n))})); }},
        {"data union", NodeTag::DataUnionOf, 0, 2,
         [&](W& w, int n) { return in_range(w, w.add(NodeTag::DataUnionOf, {W::set(datatypes(w, n))})); }},
        {"data one-of", NodeTag::DataOneOf, 0, 1,
         [&](W& w, int n) {
             const uint32_t string = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string");
             auto literals = each(n, [&](int k) { return w.literal(name_of("v", k), string); });
             return in_range(w, w.add(NodeTag::DataOneOf, {W::set(literals)}));
         }},
        {"datatype restriction", NodeTag::DatatypeRestriction, 1, 1,
         [&](W& w, int n) {
             const uint32_t integer = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer");
             // The first facet is the lower bound 0 and the second the upper bound 1, so two
             // facets describe a range that has values. The counts below stop at 2; a third facet
             // would repeat the upper-bound IRI.
             auto facets = each(n, [&](int k) {
                 return w.add(NodeTag::FacetRestriction,
                              {W::node(w.iri(k == 0 ? "http://www.w3.org/2001/XMLSchema#minInclusive"
                                                    : "http://www.w3.org/2001/XMLSchema#maxInclusive")),
                               W::node(w.literal(name_of("", k), integer))});
             });
             return in_range(w, w.add(NodeTag::DatatypeRestriction, {W::node(integer), W::set(facets)}));
         }},
        {"object intersection", NodeTag::ObjectIntersectionOf, 0, 2,
         [&](W& w, int n) { return in_sub_class(w, w.add(NodeTag::ObjectIntersectionOf, {W::set(classes(w, n))})); }},
        {"object union", NodeTag::ObjectUnionOf, 0, 2,
         [&](W& w, int n) { return in_sub_class(w, w.add(NodeTag::ObjectUnionOf, {W::set(classes(w, n))})); }},
        {"equivalent classes", NodeTag::EquivalentClasses, 0, 2,
         [&](W& w, int n) { return w.add(NodeTag::EquivalentClasses, {W::set(classes(w, n)), W::set({})}); }},
        {"disjoint classes", NodeTag::DisjointClasses, 0, 2,
         [&](W& w, int n) { return w.add(NodeTag::DisjointClasses, {W::set(classes(w, n)), W::set({})}); }},
        {"disjoint union", NodeTag::DisjointUnion, 1, 2,
         [&](W& w, int n) {
             // The defined class has a name of its own, so it never coincides with a member of the
             // union.
             return w.add(NodeTag::DisjointUnion, {W::node(w.entity("class", "urn:U")), W::set(classes(w, n)), W::set({})});
         }},
        {"equivalent object properties", NodeTag::EquivalentObjectProperties, 0, 2,
         [&](W& w, int n) { return w.equivalent_object_properties(objects(w, n)); }},
        {"disjoint object properties", NodeTag::DisjointObjectProperties, 0, 2,
         [&](W& w, int n) { return w.disjoint_object_properties(objects(w, n)); }},
        {"equivalent data properties", NodeTag::EquivalentDataProperties, 0, 2,
         [&](W& w, int n) { return w.equivalent_data_properties(datas(w, n)); }},
        {"disjoint data properties", NodeTag::DisjointDataProperties, 0, 2,
         [&](W& w, int n) { return w.disjoint_data_properties(datas(w, n)); }},
        {"same individual", NodeTag::SameIndividual, 0, 2,
         [&](W& w, int n) { return w.add(NodeTag::SameIndividual, {W::set(individuals(w, n)), W::set({})}); }},
        {"different individuals", NodeTag::DifferentIndividuals, 0, 2,
         [&](W& w, int n) { return w.add(NodeTag::DifferentIndividuals, {W::set(individuals(w, n)), W::set({})}); }},
        // No least count: an empty nominal is the empty class, and an axiom
        // needs no annotation.
        {"object one-of", NodeTag::ObjectOneOf, 0, 0,
         [&](W& w, int n) { return in_sub_class(w, w.add(NodeTag::ObjectOneOf, {W::set(individuals(w, n))})); }},
        {"annotations", NodeTag::SubClassOf, 2, 0,
         [&](W& w, int n) {
             auto notes = each(n, [&](int k) {
                 return w.annotation(w.entity("annotation_property", "urn:label"), w.iri(name_of("urn:note", k)));
             });
             return w.sub_class_of(w.entity("class", "urn:A"), w.entity("class", "urn:B"), notes);
         }},
    };
    std::vector<MemberCountCase> cases;
    for (const Shape& shape : shapes) {
        // Sizes 0 to 2 cover both sides of each minimum. With a minimum of 2, sizes 0 and 1 are
        // refused and 2 is valid; with a minimum of 1, only 0 is refused.
        for (int n = 0; n <= 2; ++n) {
            // Each case gets a fresh writer, so its document holds only its own nodes and a single
            // root.
            DocumentWriter w;
            w.root(RootKind::axiom, shape.root(w, n));
            std::string message;
            // The message is built from the shape, so it must match the validator's wording
            // exactly. An object union of 1 expects its tag number, field 0 and fewer than 2
            // items. At or above the minimum the message stays empty.
            if (n < shape.minimum)
                message = "encoded node tag " + std::to_string(tag_value(shape.tag)) + " field " +
                          std::to_string(shape.field) + " has fewer than " + std::to_string(shape.minimum) +
                          " collection items";
            cases.push_back({std::string(shape.name) + " of " + std::to_string(n), w.finish(), message});
        }
    }
    // A key: the object and the data properties together name at least one.
    for (int objects_n : {0, 1}) {
        // A key is kept out of the table above because its rule spans two fields: either
        // collection may be empty as long as the other is not. Of the four combinations only 0 and
        // 0 expects a message, and that message names no field.
        for (int datas_n : {0, 1}) {
            DocumentWriter w;
            w.root(RootKind::axiom, w.add(NodeTag::HasKey, {W::node(w.entity("class", "urn:K")), W::set(objects(w, objects_n)),
                                                            W::set(datas(w, datas_n)), W::set({})}));
            cases.push_back({"key of " + std::to_string(objects_n) + " and " + std::to_string(datas_n), w.finish(),
                             objects_n + datas_n == 0 ? "encoded node tag 101 names no key property" : ""});
        }
    }
    return cases;
}

}  // namespace tarnwick::encoded::testing
