// A slice of class-bearing roots for the tests of the class-bearing roots
// pass and the normalized reachability walk, and the rendering of both
// results as text lines so that the byte and item views can be compared.
#pragma once

#include <string>
#include <vector>

#include "named_classes_compiler_support.hpp"

namespace tarnwick::encoded::named_classes::testing {

// A fixed pattern starting 1, 8, 15, so that each run and each view derives its identifiers from
// the same namespace and the transcripts can be compared.
inline NamespaceBytes test_namespace() {
    NamespaceBytes ns{};
    for (size_t k = 0; k < ns.size(); ++k) ns[k] = static_cast<uint8_t>(k * 7 + 1);
    return ns;
}

// Fields hold writer handles, filled by `build`, and `doc` is already finished when the
// constructor returns. A handle has to go through `doc.node` before it is compared with a node ID
// in a result.
struct RootsCases {
    CompilerDocument doc;
    // Roots by what they show.
    uint32_t literal_subclass = 0, complex_subclass = 0, abandoned_subclass = 0, equivalent = 0, disjoint = 0,
             repeated_subclass = 0, disjoint_union = 0, named_assertion = 0, anonymous_assertion = 0, has_key = 0,
             domain = 0;
    // Expressions whose definitions are expected.
    uint32_t some_r_b = 0, all_r_b = 0, some_s_b = 0, some_s_c = 0, some_r_a = 0, some_s_a = 0, some_r_ab = 0,
             a_and_b = 0, abandoned_side = 0, domain_class = 0;
    // Reachability: entities that only a hidden or annotation position holds.
    uint32_t hidden_in_thing = 0, under_complement = 0, annotation_only = 0, literal_in_annotation = 0,
             asserted_literal = 0, integer = 0, reduced_away = 0, kept_operand = 0;

    RootsCases() { build(); }

    void build() {
        CompilerDocument& x = doc;
        const std::string owl(kOwl);
        const uint32_t thing = x.thing();
        const uint32_t a = x.entity("class", "http://x/A");
        const uint32_t b = x.entity("class", "http://x/B");
        const uint32_t c = x.entity("class", "http://x/C");
        const uint32_t r = x.entity("object_property", "http://x/R");
        const uint32_t s = x.entity("object_property", "http://x/S");
        const uint32_t p = x.entity("data_property", "http://x/P");
        const uint32_t ia = x.entity("named_individual", "http://x/a");
        const uint8_t scope[32] = {9};
        const uint32_t anonymous = x.w.anonymous_individual(scope, "x");
        auto axiom = [&](uint32_t node) { return x.w.axiom(node); };

        // Both sides are named classes, so no restriction is involved. `root_name` has no entry
        // for this root and would print it as "#" and its number.
        literal_subclass = axiom(x.w.sub_class_of(a, b));
        // Used again by the axiom with C on the left, so one expression has two owning roots.
        some_r_b = x.two(T::ObjectSomeValuesFrom, r, b);
        complex_subclass = axiom(x.w.sub_class_of(a, some_r_b));
        abandoned_side = x.two(T::ObjectSomeValuesFrom, r, c);
        // The left side is an ordinary restriction; the right side nests a nominal with an
        // anonymous individual among its members. The two use different fillers, so a definition
        // for the left side can be recognised by its key.
        abandoned_subclass = axiom(x.w.sub_class_of(
            abandoned_side, x.two(T::ObjectSomeValuesFrom, r, x.set_of(T::ObjectOneOf, {ia, anonymous}))));
        all_r_b = x.two(T::ObjectAllValuesFrom, r, b);
        equivalent = axiom(x.add(T::EquivalentClasses, {W::set({a, all_r_b}), W::set({})}));
        some_s_b = x.two(T::ObjectSomeValuesFrom, s, b);
        disjoint = axiom(x.add(T::DisjointClasses, {W::set({a, some_s_b}), W::set({})}));
        repeated_subclass = axiom(x.w.sub_class_of(c, some_r_b));
        some_s_c = x.two(T::ObjectSomeValuesFrom, s, c);
        // Mixes a named class and a restriction among the operands, with the named class A as the
        // one being defined.
        disjoint_union = axiom(x.add(T::DisjointUnion, {W::node(a), W::set({b, some_s_c}), W::set({})}));
        some_r_a = x.two(T::ObjectSomeValuesFrom, r, a);
        named_assertion = axiom(x.add(T::ClassAssertion, {W::node(some_r_a), W::node(ia), W::set({})}));
        // The two assertions differ in their individual, one named and one anonymous. Each has its
        // own expression, so their definitions cannot be confused.
        some_s_a = x.two(T::ObjectSomeValuesFrom, s, a);
        anonymous_assertion = axiom(x.add(T::ClassAssertion, {W::node(some_s_a), W::node(anonymous), W::set({})}));
        a_and_b = x.set_of(T::ObjectIntersectionOf, {a, b});
        // A Boolean inside a restriction: both levels are named below, so a definition for either
        // shows up by name.
        some_r_ab = x.two(T::ObjectSomeValuesFrom, r, a_and_b);
        has_key = axiom(x.add(T::HasKey, {W::node(some_r_ab), W::set({r}), W::set({}), W::set({})}));
        domain_class = x.two(T::ObjectAllValuesFrom, s, c);
        domain = axiom(x.w.object_property_domain(r, domain_class));

        // Reachability: undeclared entities, so that only the operand
        // positions can make them reachable.
        hidden_in_thing = x.w.entity("class", "http://x/Hidden");
        // owl:Thing absorbs the union, so Hidden has no influence on the normal form although it
        // is an operand in the document.
        axiom(x.w.sub_class_of(a, x.set_of(T::ObjectUnionOf, {hidden_in_thing, thing})));
        under_complement = x.w.entity("class", "http://x/Complemented");
        axiom(x.w.sub_class_of(a, x.one(T::ObjectComplementOf, under_complement)));
        annotation_only = x.w.entity("annotation_property", "http://x/label");
        const uint32_t string_type = x.w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string");
        literal_in_annotation = x.w.literal("note", string_type);
        // The annotation property and the literal "note" with its datatype occur in this
        // annotation and nowhere else in the slice.
        axiom(x.w.sub_class_of(b, c, {x.w.annotation(annotation_only, literal_in_annotation)}));
        integer = x.w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer");
        asserted_literal = x.w.literal("5", integer);
        // Names must be given before `finish`, which turns them into node names; without them
        // these literals would appear in a transcript as numbers.
        x.name(asserted_literal, "5");
        x.name(literal_in_annotation, "note");
        axiom(x.add(T::DataPropertyAssertion, {W::node(p), W::node(ia), W::node(asserted_literal), W::set({})}));
        kept_operand = x.w.entity("datatype", "http://x/Kept");
        reduced_away = x.w.entity("datatype", std::string(kRdfsLiteralIri));
        // rdfs:Literal is neutral in an intersection, so the range reduces to Kept and the other
        // operand drops out.
        axiom(x.w.data_property_range(p, x.set_of(T::DataIntersectionOf, {kept_operand, reduced_away})));

        const std::vector<std::pair<uint32_t, std::string>> names = {
            {some_r_b, "some(R,B)"}, {all_r_b, "all(R,B)"},   {some_s_b, "some(S,B)"},     {some_s_c, "some(S,C)"},
            {some_r_a, "some(R,A)"}, {some_s_a, "some(S,A)"}, {some_r_ab, "some(R,and(A,B))"},
            {a_and_b, "and(A,B)"},   {abandoned_side, "some(R,C)"}, {domain_class, "all(S,C)"},
        };
        // Definitions identify their expression by structural key and not by handle, so the names
        // are filed with the canonical bytes of each expression.
        for (const auto& [handle, name] : names) names_[name] = x.key(handle);
        doc.finish();
    }

    std::string key_name(const StructuralKey& key) const {
        for (const auto& [name, bytes] : names_)
            if (bytes == key) return name;
        // A key without a name prints the value of its first byte after "tag"; an empty key prints
        // "tag-1", so it can be told from any real byte.
        return "tag" + std::to_string(key.empty() ? -1 : key[0]);
    }

    std::string root_name(uint32_t node) const {
        // Handles are translated to node IDs at each lookup, which works once the document is
        // finished.
        const std::vector<std::pair<uint32_t, std::string>> roots = {
            {complex_subclass, "complex-subclass"}, {repeated_subclass, "repeated-subclass"},
            {equivalent, "equivalent"},            {disjoint, "disjoint"},
            {disjoint_union, "disjoint-union"},    {named_assertion, "named-assertion"},
            {anonymous_assertion, "anonymous-assertion"}, {has_key, "has-key"},
            {domain, "domain"},                    {abandoned_subclass, "abandoned-subclass"},
        };
        for (const auto& [handle, name] : roots)
            if (doc.node(handle) == node) return name;
        return "#" + std::to_string(node);
    }

    // One line per class definition: key, polarity, the number of source
    // expressions and owning roots and provenance digests.
    std::vector<std::string> render(const class_expressions::ClassBearingDefinitions& out) const {
        std::vector<std::string> lines;
        for (const GeneratedClassDefinition& d : out.classes) {
            // A positive definition of some(R,B) with one source, the root complex-subclass and
            // one digest reads "some(R,B) + sources=1 root=complex-subclass digests=1". Sources
            // and digests are given as counts, roots by name.
            std::string line = key_name(d.key) + (d.polarity == DefinitionPolarity::positive ? " +" : " -");
            line += " sources=" + std::to_string(d.source_nodes.size());
            for (uint32_t root : d.root_nodes) line += " root=" + root_name(root);
            line += " digests=" + std::to_string(d.provenance.size());
            lines.push_back(line);
        }
        // Data definitions are shown as a count on the last line, which is there even when the
        // count is 0.
        lines.push_back("data=" + std::to_string(out.data.size()));
        return lines;
    }

    template <class View>
    std::vector<std::string> transcript(const EncodedView<View>& view) const {
        std::vector<std::string> lines;
        // One budget serves both passes, so the second "charges" line includes what the first pass
        // used. Comparing transcripts thus checks that two views cost the same as well as that
        // they agree.
        NamedClassBudget budget{NamedClassLimits{}};
        auto roots = class_expressions::compile_class_bearing_roots(view, doc.context(), doc.objects(), doc.data(), {},
                                                                    DefinitionNamespace(test_namespace()), budget);
        // An error replaces the whole transcript, and a failure of the second pass also discards
        // the lines already gathered from the first.
        if (!roots.ok()) return {"error: " + roots.error().message};
        lines = render(*roots);
        lines.push_back("charges " + std::to_string(budget.work) + "/" + std::to_string(budget.owned));
        auto reach = class_expressions::collect_normalized_reachability(view, doc.context(), budget);
        if (!reach.ok()) return {"error: " + reach.error().message};
        // Entities and literals keep the order in which the walk returns them, so a difference in
        // order between two views shows as well.
        for (uint32_t id : reach->entity_ids) lines.push_back("entity " + doc.entity_name(id));
        for (uint32_t node : reach->literal_node_ids) lines.push_back("literal " + doc.node_name(node));
        lines.push_back("charges " + std::to_string(budget.work) + "/" + std::to_string(budget.owned));
        return lines;
    }

private:
    // Expression name to structural key, filled in `build` before the document is finished and
    // read by `key_name`.
    std::map<std::string, StructuralKey> names_;
};

}  // namespace tarnwick::encoded::named_classes::testing
