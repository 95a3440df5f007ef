// A document of class expressions and data ranges whose normal forms are
// known, with the slice context the normalisers read (entity table keyed by
// canonical bytes, node-to-entity mapping, entities with semantic evidence
// and literal flags), and the rendering of results as text so that the
// byte and item views can be compared case by case.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "encoded/named_classes/class_expressions/class_literals.hpp"
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded_document_writer.hpp"

namespace tarnwick::encoded::named_classes::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using W = DocumentWriter;

using encoded::testing::kOwl;

// `handle` is the writer's and is turned into a node ID when the case runs. `data` selects the
// normaliser, and `in_boolean` is passed on to the class normaliser alone.
struct NormalFormCase {
    std::string name;
    uint32_t handle = 0;
    bool data = false;
    bool in_boolean = false;
    std::string expected;
};

class NormalFormDocument {
public:
    // Everything is built here, so a constructed object already has its document, cases and
    // context tables.
    NormalFormDocument() { build(); }

    const EncodedDocument& document() const { return doc_; }
    const std::vector<NormalFormCase>& cases() const { return cases_; }
    uint32_t node(uint32_t handle) const { return w_.node_id(handle); }

    // Points at the seed inside this object, so the object must outlive the context.
    SliceSymbolContext context() const {
        SliceSymbolContext context;
        context.seed = &seed_;
        context.semantic_entity_ids = semantic_;
        context.semantic_node_flags = literal_flags_;
        return context;
    }

    // "complex", "not", "none", or the literal: its entity's display (or
    // "nominal"), "¬" in front when negated, "@<node>" and "~" for an
    // implicit negation.
    std::string describe(const ClassNormalForm& form) const {
        // The outcome is tested before the literal is read, because the literal is described for
        // the remaining outcome alone.
        if (form.outcome == ClassNormalForm::Outcome::complex) return "complex";
        if (form.outcome == ClassNormalForm::Outcome::not_a_literal) return "not";
        const ClassLiteral& l = form.literal;
        std::string text = l.negated ? "¬" : "";
        // A nominal is written as a fixed word, without using its `id` as an index into the entity
        // table.
        text += l.kind == ClassLiteralKind::nominal ? "nominal" : short_name(seed_.entity_symbols.values[l.id].display);
        // The node after "@" says which node the literal was taken from. That tells apart results
        // with the same meaning: "¬A@¬A" comes from a complement node in the document, "¬A@A~"
        // from A with a negation that has no such node.
        text += "@" + name_of_node(l.node);
        if (l.negated && l.implicit_negation) text += "~";
        return text;
    }

    std::string describe(const std::optional<DataRangeLiteral>& literal) const {
        if (!literal) return "none";
        if (literal->kind == DataRangeLiteralKind::data_boolean) return "boolean";
        std::string text = literal->kind == DataRangeLiteralKind::negated_atom ? "¬" : "";
        // The atom is named first and the node it came from second, so the complement of D reads
        // "¬D@¬D": negated atom D, source node ¬D.
        return text + name_of_node(literal->atom) + "@" + name_of_node(literal->source);
    }

    // Every case through one view; the texts in case order.
    template <class View>
    std::vector<std::string> run(const EncodedView<View>& view) const {
        std::vector<std::string> out;
        const SliceSymbolContext ctx = context();
        for (const NormalFormCase& c : cases_) {
            NamedClassLimits limits;
            // A fresh budget for each case, so that the work charged by one case cannot make a
            // later one run out and results do not depend on case order.
            NamedClassBudget budget(limits);
            if (c.data) {
                auto r = data_ranges::normalize_data_range_literal(view, ctx, node(c.handle), 0, budget);
                // An error becomes the text of its case and the loop goes on, which keeps the
                // results aligned with `cases()`.
                out.push_back(r.ok() ? describe(*r) : "error: " + r.error().message);
            } else {
                auto r = class_expressions::normalize_class_literal(view, ctx, node(c.handle), 0, c.in_boolean, budget);
                out.push_back(r.ok() ? describe(*r) : "error: " + r.error().message);
            }
        }
        return out;
    }

private:
    static std::string short_name(const std::string& display) {
        const size_t hash = display.find('#');
        const size_t slash = display.rfind('/');
        return display.substr(hash != std::string::npos ? hash + 1 : slash + 1);
    }

    std::string name_of_node(uint32_t node_id) const {
        // Names are stored by handle but asked for by node ID, hence the search. If two named
        // handles shared a node, the lower handle's name would be used.
        for (const auto& [handle, name] : names_)
            if (w_.node_id(handle) == node_id) return name;
        return "#" + std::to_string(node_id);
    }

    uint32_t entity(std::string_view kind, std::string iri, std::string name, bool semantic = true) {
        const uint32_t handle = w_.entity(kind, iri);
        // The row feeds the entity table built by hand at the end of `build`. Its display is the
        // kind, a colon and the IRI, and `semantic` decides whether the entity's ID joins the
        // evidence list.
        entities_.push_back({handle, std::string(kind) + ":" + iri, semantic});
        names_[handle] = std::move(name);
        w_.root(RootKind::axiom, w_.declaration(handle));
        return handle;
    }

    // Returns the handle unchanged so that an expression can be named in the middle of building a
    // larger one. Naming is optional; an unnamed node shows up in an expected text as "#" and its
    // number.
    uint32_t named(uint32_t handle, std::string name) {
        names_[handle] = std::move(name);
        return handle;
    }

    void class_case(std::string name, uint32_t handle, std::string expected, bool in_boolean = false) {
        // Roots the expression once as SubClassOf(A, expression), so `a_` must be set before the
        // first class case. A handle put into `rooted_` beforehand gets no axiom, which is how
        // nodes that cannot stand as a superclass are still tried as cases.
        if (rooted_.insert(handle).second) w_.root(RootKind::axiom, w_.sub_class_of(a_, handle));
        cases_.push_back({std::move(name), handle, false, in_boolean, std::move(expected)});
    }
    void data_case(std::string name, uint32_t handle, std::string expected) {
        // The same scheme with DataPropertyRange(P, range), which needs `p_`; the set of rooted
        // handles is shared with the class cases.
        if (rooted_.insert(handle).second) w_.root(RootKind::axiom, w_.data_property_range(p_, handle));
        cases_.push_back({std::move(name), handle, true, false, std::move(expected)});
    }

    uint32_t add(NodeTag tag, std::vector<encoded::testing::WriterField> fields) { return w_.add(tag, std::move(fields)); }
    uint32_t set_of(NodeTag tag, std::vector<uint32_t> members) { return add(tag, {W::set(std::move(members))}); }
    uint32_t one(NodeTag tag, uint32_t operand) { return add(tag, {W::node(operand)}); }
    uint32_t two(NodeTag tag, uint32_t first, uint32_t second) { return add(tag, {W::node(first), W::node(second)}); }
    uint32_t card(NodeTag tag, uint64_t n, uint32_t property, uint32_t filler) {
        return add(tag, {W::integer(n), W::node(property), W::node(filler)});
    }
    // The property list is a sequence in the encoding; these cases use lists of one property.
    uint32_t data_quantifier(NodeTag tag, uint32_t property, uint32_t range) {
        return add(tag, {W::sequence({property}), W::node(range)});
    }

    void build();

    DocumentWriter w_;
    EncodedDocument doc_;
    symbols::EntitySeed seed_;
    std::vector<uint32_t> semantic_;
    std::vector<uint8_t> literal_flags_;
    struct EntityRow {
        uint32_t handle;
        std::string display;
        bool semantic;
    };
    std::vector<EntityRow> entities_;
    std::map<uint32_t, std::string> names_;
    std::vector<NormalFormCase> cases_;
    std::set<uint32_t> rooted_;
    // Set during `build`: the first two are the fixed sides of the axioms that root the cases, the
    // third is the literal that gets the evidence flag.
    uint32_t a_ = 0, p_ = 0, marked_literal_ = 0;
};

inline void NormalFormDocument::build() {
    const std::string owl(kOwl);
    const uint32_t thing = entity("class", owl + "Thing", "Thing");
    const uint32_t nothing = entity("class", owl + "Nothing", "Nothing");
    a_ = entity("class", "http://x/A", "A");
    const uint32_t a = a_;
    const uint32_t b = entity("class", "http://x/B", "B");
    const uint32_t r = entity("object_property", "http://x/R", "R");
    // Declared like the others but left out of the evidence list, for the irreducible restrictions
    // further down.
    const uint32_t stranger = entity("object_property", "http://x/Stranger", "Stranger", false);
    const uint32_t bottom = entity("object_property", owl + "bottomObjectProperty", "bottomObjectProperty");
    const uint32_t top = entity("object_property", owl + "topObjectProperty", "topObjectProperty");
    p_ = entity("data_property", "http://x/P", "P");
    const uint32_t p = p_;
    const uint32_t bottom_data = entity("data_property", owl + "bottomDataProperty", "bottomDataProperty");
    const uint32_t d = entity("datatype", "http://x/D", "D");
    const uint32_t e = entity("datatype", "http://x/E", "E");
    const uint32_t f = entity("datatype", "http://x/F", "F");
    const uint32_t literal_type = entity("datatype", "http://www.w3.org/2000/01/rdf-schema#Literal", "Literal");
    const uint32_t individual = entity("named_individual", "http://x/i", "i");
    const uint8_t scope[32] = {1};
    const uint32_t anonymous = w_.anonymous_individual(scope, "k");
    // Gets no evidence flag, in contrast to the literal "6" below.
    const uint32_t unmarked = w_.literal("5", d);

    using T = NodeTag;
    const uint32_t not_thing = named(one(T::ObjectComplementOf, thing), "¬Thing");
    // Entity and node differ here: the complement of owl:Thing is the literal owl:Nothing, but the
    // node recorded is still that of the operand, Thing.
    class_case("complement of owl:Thing", not_thing, "Nothing@Thing");
    class_case("complement of owl:Nothing", one(T::ObjectComplementOf, nothing), "Thing@Nothing");
    class_case("two complements", one(T::ObjectComplementOf, one(T::ObjectComplementOf, a)), "A@A");
    const uint32_t not_a = named(one(T::ObjectComplementOf, a), "¬A");
    const uint32_t not_not_not_a = one(T::ObjectComplementOf, one(T::ObjectComplementOf, not_a));
    // Two of the three complements cancel. The one left is the innermost, so the literal keeps the
    // existing ¬A node and is no implicit negation.
    class_case("three complements", not_not_not_a, "¬A@¬A");
    // owl:Thing adds nothing to an intersection and is dropped; with one operand left, the Boolean
    // is that operand.
    class_case("neutral operand", set_of(T::ObjectIntersectionOf, {a, thing}), "A@A");
    // owl:Thing decides a union whatever A and B are, just as owl:Nothing decides the intersection
    // in the next case.
    class_case("absorbing operand", set_of(T::ObjectUnionOf, {a, thing, b}), "Thing@Thing");
    class_case("absorbing intersection", set_of(T::ObjectIntersectionOf, {a, nothing, b}), "Nothing@Nothing");
    // When each operand is neutral, the result is the neutral class itself and not an empty
    // Boolean.
    class_case("only neutral operands", set_of(T::ObjectIntersectionOf, {thing}), "Thing@Thing");
    class_case("two atoms", set_of(T::ObjectIntersectionOf, {a, b}), "complex");
    // The contradiction is not detected: A together with ¬A counts as two distinct literals, so
    // the result is complex and not owl:Nothing.
    class_case("atom and its complement", set_of(T::ObjectIntersectionOf, {a, not_a}), "complex");
    class_case("empty Boolean", set_of(T::ObjectUnionOf, {}), "not");
    const uint32_t just_a = named(set_of(T::ObjectIntersectionOf, {a}), "⊓A");
    // The inner Boolean first reduces to A at node A, then the complement negates that literal.
    // The document has a node for the complement of ⊓A but the literal stays at A, so the negation
    // is marked implicit.
    class_case("complement of a one-operand Boolean", one(T::ObjectComplementOf, just_a), "¬A@A~");
    class_case("complemented repeated complement",
               one(T::ObjectComplementOf, set_of(T::ObjectIntersectionOf, {not_a})), "A@A");
    // Marked as rooted so that `class_case` writes no axiom with a datatype as superclass; D is
    // already in the document through its declaration.
    rooted_.insert(d);
    class_case("datatype where a class is expected", d, "not");
    class_case("nominal of a named individual", named(set_of(T::ObjectOneOf, {individual}), "{i}"), "nominal@{i}");
    class_case("nominal of an anonymous individual", set_of(T::ObjectOneOf, {anonymous}), "not");
    // A literal cannot be a superclass either. Its node reaches the document through the
    // DataHasValue cases below.
    rooted_.insert(unmarked);
    class_case("unexpected constructor", unmarked, "not");

    const uint32_t min0 = named(card(T::ObjectMinCardinality, 0, r, a), "≥0R.A");
    // At least 0 holds for every individual, so the filler does not matter and the literal is
    // recorded at the restriction's own node.
    class_case("min 0", min0, "Thing@≥0R.A");
    // At most 0 successors in A is a real condition on R, equal to a universal over ¬A, and is
    // left unreduced.
    class_case("max 0 is not reduced", card(T::ObjectMaxCardinality, 0, r, a), "not");
    const uint32_t some_bottom = named(two(T::ObjectSomeValuesFrom, bottom, a), "∃bottom.A");
    // The bottom property relates nothing, so no individual has a successor and the existential is
    // empty. The universal over its inverse holds for lack of successors and gives owl:Thing.
    class_case("bottom property", some_bottom, "Nothing@∃bottom.A");
    const uint32_t all_inverse_bottom = named(two(T::ObjectAllValuesFrom, w_.object_inverse_of(bottom), a), "∀bottom⁻.A");
    class_case("inverse of the bottom property", all_inverse_bottom, "Thing@∀bottom⁻.A");
    // Here the filler decides, and the node recorded is the filler's, whereas a reduction owed to
    // the property or the number records the restriction.
    class_case("empty filler", two(T::ObjectSomeValuesFrom, r, nothing), "Nothing@Nothing");
    class_case("universal over owl:Thing", two(T::ObjectAllValuesFrom, r, thing), "Thing@Thing");
    const uint32_t some_r_a = two(T::ObjectSomeValuesFrom, r, a);
    class_case("unreduced restriction", some_r_a, "not");
    // The same handle with the flag set: a restriction that does not reduce is "not" on its own
    // but "complex" as an operand of a Boolean. No second axiom is written for it.
    class_case("unreduced restriction inside a Boolean", some_r_a, "complex", true);
    class_case("unreduced restriction in a Boolean makes it complex", set_of(T::ObjectIntersectionOf, {a, some_r_a}),
               "complex");
    const uint32_t exact2_bottom = named(card(T::ObjectExactCardinality, 2, bottom, a), "=2bottom.A");
    // Over the bottom property the count is 0, and 0 is not 2, so no individual qualifies.
    class_case("exactly 2 over the bottom property", exact2_bottom, "Nothing@=2bottom.A");
    const uint32_t max2_empty = named(card(T::ObjectMaxCardinality, 2, r, nothing), "≤2R.Nothing");
    // No individual is in owl:Nothing, so the count is 0 and 0 ≤ 2 holds for all. The next case,
    // exactly 0, holds for the same reason, although max 0 over A stays unreduced.
    class_case("at most 2 of nothing", max2_empty, "Thing@≤2R.Nothing");
    const uint32_t exact0_empty = named(card(T::ObjectExactCardinality, 0, r, nothing), "=0R.Nothing");
    class_case("exactly 0 of nothing", exact0_empty, "Thing@=0R.Nothing");
    const uint32_t self_top = named(one(T::ObjectHasSelf, top), "Self(top)");
    // The top property relates each individual to itself, so the self restriction covers
    // everything.
    class_case("self over the top property", self_top, "Thing@Self(top)");
    const uint32_t has_bottom_data = named(add(T::DataHasValue, {W::node(bottom_data), W::node(unmarked)}), "P⊥∋5");
    class_case("data has-value on the bottom data property, not reducible", has_bottom_data, "Nothing@P⊥∋5");
    // The complement of rdfs:Literal holds no value. It serves as the empty data range here and in
    // the data cases below.
    const uint32_t not_literal = named(one(T::DataComplementOf, literal_type), "¬Literal");
    const uint32_t some_empty_range = named(data_quantifier(T::DataSomeValuesFrom, p, not_literal), "∃P.¬Literal");
    // No value lies in the empty range, so none can satisfy the existential; the universal over
    // rdfs:Literal holds because every value satisfies it.
    class_case("data existential over the bottom data range", some_empty_range, "Nothing@∃P.¬Literal");
    const uint32_t all_top_range = named(data_quantifier(T::DataAllValuesFrom, p, literal_type), "∀P.Literal");
    class_case("data universal over rdfs:Literal", all_top_range, "Thing@∀P.Literal");
    const uint32_t some_bottom_property = named(data_quantifier(T::DataSomeValuesFrom, bottom_data, d), "∃P⊥.D");
    class_case("bottom data property in the property list", some_bottom_property, "Nothing@∃P⊥.D");
    const uint32_t marked = w_.literal("6", d);
    marked_literal_ = marked;
    // Both has-value cases over P set `in_boolean`, so the flag on the literal explains the
    // difference: with evidence the restriction is complex, without it "not".
    class_case("data has-value of a literal with evidence", add(T::DataHasValue, {W::node(p), W::node(marked)}),
               "complex", true);
    class_case("data has-value of a literal without evidence", add(T::DataHasValue, {W::node(p), W::node(unmarked)}),
               "not", true);
    class_case("object has-value of an anonymous individual", two(T::ObjectHasValue, r, anonymous), "not", true);
    const uint32_t irreducible = two(T::ObjectSomeValuesFrom, stranger, nothing);
    // With R the same shape reduces to owl:Nothing through its empty filler. Stranger has no
    // semantic evidence, so the restriction is not reduced.
    class_case("irreducible restriction", irreducible, "not");
    // owl:Thing would absorb the union, as it does with A and B above, but an operand without
    // evidence makes the whole expression "not" all the same.
    class_case("irreducible restriction after an absorbing operand", set_of(T::ObjectUnionOf, {thing, irreducible}),
               "not");

    const uint32_t not_d = named(one(T::DataComplementOf, d), "¬D");
    data_case("two data complements", one(T::DataComplementOf, not_d), "D@D");
    data_case("data complement", not_d, "¬D@¬D");
    // rdfs:Literal plays the part of owl:Thing for data ranges: neutral in an intersection,
    // absorbing in a union. Its complement takes the opposite roles in the next two cases.
    data_case("neutral data operand", set_of(T::DataIntersectionOf, {d, literal_type}), "D@D");
    data_case("bottom as neutral union operand", set_of(T::DataUnionOf, {d, not_literal}), "D@D");
    data_case("absorbing data operand", set_of(T::DataIntersectionOf, {d, not_literal}), "¬Literal@¬Literal");
    // The inner union of E and F would be a Boolean on its own, but the absorbing operand beside
    // it still settles the outer union.
    data_case("absorbing beats a nested Boolean",
              set_of(T::DataUnionOf, {set_of(T::DataUnionOf, {e, f}), literal_type}), "Literal@Literal");
    data_case("distinct data atoms", set_of(T::DataIntersectionOf, {d, e}), "boolean");
    // The complement is not pushed inwards to give a literal; the complement of a Boolean is
    // reported as a Boolean too.
    data_case("complemented data Boolean", one(T::DataComplementOf, set_of(T::DataUnionOf, {d, e})), "boolean");
    // Asked directly: no document may put a class where a data range goes.
    rooted_.insert(a);
    data_case("class where a data range is expected", a, "none");

    // From here on the tables are derived from node IDs, so no node may be added after this line.
    doc_ = w_.finish();
    // Entity IDs are positions in this order, so the sort must come before any ID is given out.
    // Rows are compared by canonical bytes, the same bytes that become their keys.
    std::sort(entities_.begin(), entities_.end(), [&](const EntityRow& x, const EntityRow& y) {
        return w_.canonical_bytes(x.handle) < w_.canonical_bytes(y.handle);
    });
    seed_.entity_symbols.kind = rules::SymbolDomainKind::entity;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t id = 0; id < entities_.size(); ++id) {
        const auto& bytes = w_.canonical_bytes(entities_[id].handle);
        // The identifier equals the row's index, which `describe` relies on when it indexes the
        // table with a literal's `id`.
        seed_.entity_symbols.values.push_back(
            rules::SymbolValue{std::string(bytes.begin(), bytes.end()), entities_[id].display, id, false, false});
        pairs.push_back({w_.node_id(entities_[id].handle), id});
        // The loop runs in ID order, so the list of entities with evidence is ascending.
        if (entities_[id].semantic) semantic_.push_back(id);
    }
    // The node mapping is ordered by node ID, not by entity ID. If entity 0 sat at node 5 and
    // entity 1 at node 3, the pairs (5,0) and (3,1) would become (3,1) and (5,0).
    std::sort(pairs.begin(), pairs.end());
    for (auto [node_id, id] : pairs) seed_.entity_nodes.push_back({node_id, id});
    literal_flags_.assign(w_.node_count(), 0);
    // Node IDs start at 1 and the flags at 0. This is the single literal with evidence.
    literal_flags_[w_.node_id(marked_literal_) - 1] = 1;
}

}  // namespace tarnwick::encoded::named_classes::testing
