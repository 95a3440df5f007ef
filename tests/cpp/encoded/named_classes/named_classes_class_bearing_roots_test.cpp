// The class-bearing roots pass and the normalized reachability walk over
// one slice: which roots contribute which generated definitions (all of a
// root's or none), their order and provenance, the failures of malformed
// roots, and which entities and literals the program is built over.
#include <gtest/gtest.h>

#include <algorithm>

#include "named_classes_roots_cases.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_class_bearing_roots_test {

using class_expressions::ClassBearingDefinitions;
using class_expressions::collect_normalized_reachability;
using class_expressions::compile_class_bearing_roots;

// Runs the pass that turns class-bearing roots into generated definitions, and the walk that
// collects reachable entities and literals, then checks their results and budget charges. Most
// tests here read one slice, built on the first call and only read afterwards, so they can run in
// any order. Each test brings its own budget, which keeps one test's charges out of another's
// totals. The malformed-root and limit tests build small documents of their own, and those must be
// finished before the pass or the walk reads them.
const RootsCases& shared_roots() {
    static const RootsCases cases;
    return cases;
}

// Hands the pass the views of a finished document. The namespace defaults to the test one, so a
// test has to pass std::nullopt explicitly to see the pass without a namespace. Charges land in
// the caller's budget, which can be inspected after the call.
EncodedResult<ClassBearingDefinitions> run_pass(const CompilerDocument& d, NamedClassBudget& budget,
                                                const DefinitionNamespace& ns = DefinitionNamespace(test_namespace())) {
    return compile_class_bearing_roots(d.view(), d.context(), d.objects(), d.data(), {}, ns, budget);
}

TEST(NamedClassBearingRoots, DefinitionsOfEachRoot) {
    const RootsCases& t = shared_roots();
    NamedClassBudget budget{NamedClassLimits{}};
    auto out = run_pass(t.doc, budget);
    ASSERT_TRUE(out.ok()) << out.error().message;
    std::vector<std::string> lines = t.render(*out);
    // Sorting the rendered text makes the comparison independent of the order of the pass, which
    // has its own test. The expected list must therefore stay in byte order: "+" sorts before "-",
    // and the "data=0" line falls between "and(" and "some(".
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> expected = {
        // EquivalentClasses: both polarities.
        "all(R,B) + sources=1 digests=1",
        "all(R,B) - sources=1 digests=1",
        // The object-property domain, through the delegated handler.
        "all(S,C) + sources=1 digests=1",
        // HasKey: the class at negative polarity, and the Boolean inside it.
        "and(A,B) - sources=0 digests=1",
        "data=0",
        "some(R,A) + sources=1 digests=1",
        "some(R,B) + sources=1 digests=2",
        "some(R,and(A,B)) - sources=1 digests=1",
        "some(S,A) + sources=1 digests=1",
        // DisjointClasses: negative only.
        "some(S,B) - sources=1 digests=1",
        // DisjointUnion: the member at negative polarity, the union
        // positive and owned by the root, with its operand at its polarity.
        "some(S,C) + sources=0 digests=1",
        "some(S,C) - sources=1 digests=1",
        "tag31 + sources=0 root=disjoint-union digests=1",
    };
    EXPECT_EQ(lines, expected);
}

// The pass promises a strict order, so a key and polarity pair can occur only once. A key may
// appear twice only with different polarities, as some(S,C) does.
TEST(NamedClassBearingRoots, SortedByKeyThenPolarityWithCanonicalLists) {
    const RootsCases& t = shared_roots();
    NamedClassBudget budget{NamedClassLimits{}};
    auto out = run_pass(t.doc, budget);
    ASSERT_TRUE(out.ok());
    for (size_t k = 1; k < out->classes.size(); ++k) {
        const auto& before = out->classes[k - 1];
        const auto& after = out->classes[k];
        // Equal key and equal polarity satisfies neither branch, so a definition that was not
        // merged with its twin fails here just as a misplaced one does.
        const bool ordered = key_less(before.key, after.key) ||
                             (key_equal(before.key, after.key) && before.polarity < after.polarity);
        EXPECT_TRUE(ordered) << k;
    }
    for (const GeneratedClassDefinition& d : out->classes) {
        // is_sorted accepts equal neighbours, so adjacent_find is needed as well. In a sorted list
        // duplicates are adjacent, and the two checks together mean strictly ascending. The same
        // pair is applied to the provenance below.
        EXPECT_TRUE(std::is_sorted(d.source_nodes.begin(), d.source_nodes.end()));
        EXPECT_EQ(std::adjacent_find(d.source_nodes.begin(), d.source_nodes.end()), d.source_nodes.end());
        EXPECT_TRUE(std::is_sorted(d.provenance.begin(), d.provenance.end()));
        EXPECT_EQ(std::adjacent_find(d.provenance.begin(), d.provenance.end()), d.provenance.end());
        EXPECT_FALSE(d.generated_iri.empty());
    }
}

// The digests of the definition shared by two roots are those two roots'.
TEST(NamedClassBearingRoots, SharedDefinitionCarriesBothRootDigests) {
    const RootsCases& t = shared_roots();
    NamedClassBudget budget{NamedClassLimits{}};
    auto out = run_pass(t.doc, budget);
    ASSERT_TRUE(out.ok());
    // The expected digests are computed with a separate budget, so this work is not added to what
    // the pass has charged.
    NamedClassBudget scratch{NamedClassLimits{}};
    std::vector<Digest> expected;
    for (uint32_t root : {t.complex_subclass, t.repeated_subclass}) {
        auto digest = canonical_node_digest_named_class(t.doc.view(), t.doc.node(root), {}, scratch);
        ASSERT_TRUE(digest.ok());
        expected.push_back(*digest);
    }
    // The roots were visited in the order written above, while provenance is sorted by digest, so
    // the expected list has to be sorted before the two can be equal.
    std::sort(expected.begin(), expected.end());
    bool found = false;
    for (const GeneratedClassDefinition& d : out->classes) {
        if (d.key != t.doc.key(t.some_r_b)) continue;
        found = true;
        EXPECT_EQ(d.provenance, expected);
    }
    // Without this check the test would also pass if no definition had the key, because the loop
    // would then compare nothing.
    EXPECT_TRUE(found);
}

// A root whose other side cannot be compiled leaves nothing, not even the
// definitions of the side that compiled.
TEST(NamedClassBearingRoots, AbandonedRootContributesNothing) {
    const RootsCases& t = shared_roots();
    NamedClassBudget budget{NamedClassLimits{}};
    auto out = run_pass(t.doc, budget);
    ASSERT_TRUE(out.ok());
    // The comparison is by key alone, so a definition of the abandoned side is caught at either
    // polarity.
    for (const GeneratedClassDefinition& d : out->classes) EXPECT_NE(d.key, t.doc.key(t.abandoned_side));
}

TEST(NamedClassBearingRoots, WithoutNamespaceNothingIsCompiledOrCharged) {
    const RootsCases& t = shared_roots();
    NamedClassBudget budget{NamedClassLimits{}};
    auto out = run_pass(t.doc, budget, std::nullopt);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->classes.empty());
    EXPECT_TRUE(out->data.empty());
    // Zero in both counters shows that the pass returns before its first charge, and not merely
    // that it drops its results at the end.
    EXPECT_EQ(budget.work, 0u);
    EXPECT_EQ(budget.owned, 0u);
}

// A class asserted of a named individual is told by the individual's
// display: the assertion's definitions are gathered, so the root is not
// deferred later for want of them.
TEST(NamedClassBearingRoots, ComplexClassAssertedOfNamedIndividualYieldsDefinitions) {
    const RootsCases& t = shared_roots();
    NamedClassBudget budget{NamedClassLimits{}};
    auto out = run_pass(t.doc, budget);
    ASSERT_TRUE(out.ok());
    const GeneratedClassDefinition* found = nullptr;
    // The key alone does not pick out one definition, since positive and negative definitions can
    // share it. The pointer refers into out->classes, so it is valid only while that vector is
    // left unchanged.
    for (const GeneratedClassDefinition& d : out->classes)
        if (d.key == t.doc.key(t.some_r_a) && d.polarity == DefinitionPolarity::positive) found = &d;
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->source_nodes.size(), 1u);
    auto assertion = read_node(t.doc.view(), t.doc.node(t.named_assertion));
    ASSERT_TRUE(assertion.ok());
    // Field 0 of the assertion is its class expression. The definition must name that expression
    // node as its source, and not the node of the assertion that contains it.
    auto expression = read_named_class_node_field(t.doc.view(), assertion->first_field_row, 0, "test");
    ASSERT_TRUE(expression.ok());
    EXPECT_EQ(found->source_nodes[0], *expression);
}

// Each case breaks one rule that the pass checks for itself. The failure must carry the exact
// message and the invariant code, and it fails the whole pass instead of skipping the root.
TEST(NamedClassBearingRoots, MalformedRootsFail) {
    struct Case {
        std::string name;
        std::string expected;
    };
    for (const Case& k : std::vector<Case>{{"one-member disjoint union", "disjoint-union root has fewer than two members"},
                                           {"has-key without properties", "has-key root no longer contains a property"}}) {
        CompilerDocument d;
        const uint32_t a = d.entity("class", "http://x/A");
        const uint32_t b = d.entity("class", "http://x/B");
        const uint32_t r = d.entity("object_property", "http://x/R");
        if (k.name == "one-member disjoint union") {
            // The member set holds only B, one short of the two that a disjoint union needs.
            d.w.axiom(d.add(T::DisjointUnion, {W::node(a), W::set({b}), W::set({})}));
        } else {
            // The class operand is well formed and all three sets after it are empty, so the
            // missing property is the only reason left to fail.
            d.w.axiom(d.add(T::HasKey, {W::node(d.two(T::ObjectSomeValuesFrom, r, b)), W::set({}), W::set({}), W::set({})}));
        }
        // The validator refuses both shapes; the pass checks them again.
        d.finish(false);
        NamedClassBudget budget{NamedClassLimits{}};
        auto out = run_pass(d, budget);
        ASSERT_FALSE(out.ok()) << k.name;
        EXPECT_EQ(out.error().message, k.expected) << k.name;
        EXPECT_EQ(out.error().code, "NATIVE_ENCODED_INVARIANT");
    }
}

// Exceeding a limit is an error of the pass, unlike a side with no compiled form, which only drops
// its root. The restriction among the members is what needs a level below the start, and a limit
// of zero does not allow one.
TEST(NamedClassBearingRoots, DisjointUnionUnderDepthLimitZero) {
    CompilerDocument d;
    const uint32_t a = d.entity("class", "http://x/A");
    const uint32_t b = d.entity("class", "http://x/B");
    const uint32_t r = d.entity("object_property", "http://x/R");
    d.w.axiom(d.add(T::DisjointUnion, {W::node(a), W::set({b, d.two(T::ObjectSomeValuesFrom, r, b)}), W::set({})}));
    d.finish();
    NamedClassLimits limits;
    limits.expression_depth = 0;
    NamedClassBudget budget{limits};
    auto out = run_pass(d, budget);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, "named-class class-expression depth exceeds its limit");
}

TEST(NamedClassNormalizedReachability, WalksOperandsAsNormalisationSeesThem) {
    const RootsCases& t = shared_roots();
    NamedClassBudget budget{NamedClassLimits{}};
    auto reach = collect_normalized_reachability(t.doc.view(), t.doc.context(), budget);
    ASSERT_TRUE(reach.ok()) << reach.error().message;
    // A handle the slice does not know also gives false. That is why the hidden class is first
    // shown to have an entity ID: otherwise its absence from the walk would prove nothing. The
    // binary search relies on the ascending order checked at the end of the test.
    auto reachable = [&](uint32_t handle) {
        const std::optional<uint32_t> id = t.doc.find_entity_id(handle);
        return id && std::binary_search(reach->entity_ids.begin(), reach->entity_ids.end(), *id);
    };
    // The slice knows the hidden class; only the walk leaves it out.
    EXPECT_TRUE(t.doc.find_entity_id(t.hidden_in_thing));
    // The insides of an operand that normalises to owl:Thing are not entered.
    EXPECT_FALSE(reachable(t.hidden_in_thing));
    EXPECT_TRUE(reachable(t.under_complement));
    EXPECT_FALSE(reachable(t.annotation_only));
    EXPECT_TRUE(reachable(t.integer));  // through the asserted literal's fields
    // The Boolean reduced to one operand walks only that operand.
    EXPECT_TRUE(reachable(t.kept_operand));
    EXPECT_FALSE(reachable(t.reduced_away));
    // Literals are reported by node ID, not entity ID. Comparing the whole vector also rules out
    // literals collected from anywhere else in the slice.
    EXPECT_EQ(reach->literal_node_ids, std::vector<uint32_t>{t.doc.node(t.asserted_literal)});
    EXPECT_TRUE(std::is_sorted(reach->entity_ids.begin(), reach->entity_ids.end()));
    EXPECT_EQ(std::adjacent_find(reach->entity_ids.begin(), reach->entity_ids.end()), reach->entity_ids.end());
}

TEST(NamedClassNormalizedReachability, OnlyAnnotationRootsGiveEmptySets) {
    CompilerDocument d;
    const uint32_t label = d.w.entity("annotation_property", "http://x/label");
    const uint32_t subject = d.w.iri("http://x/s");
    // The datatype of the annotation value would be reachable if the walk entered annotation
    // roots, so the empty entity set below also covers it.
    const uint32_t string_type = d.w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string");
    d.w.axiom(d.add(T::AnnotationAssertion, {W::node(label), W::node(subject), W::node(d.w.literal("v", string_type)),
                                             W::set({})}));
    d.finish();
    NamedClassBudget budget{NamedClassLimits{}};
    auto reach = collect_normalized_reachability(d.view(), d.context(), budget);
    ASSERT_TRUE(reach.ok()) << reach.error().message;
    EXPECT_TRUE(reach->entity_ids.empty());
    EXPECT_TRUE(reach->literal_node_ids.empty());
    // The root table is charged although nothing is collected: 16 for each dispatch entry and
    // nothing more, so three entries would cost 48.
    EXPECT_EQ(budget.owned, 16u * d.seed().root_dispatch.size());
}

TEST(NamedClassNormalizedReachability, DepthLimit) {
    CompilerDocument d;
    const uint32_t p = d.entity("data_property", "http://x/P");
    const uint32_t dt = d.w.entity("datatype", "http://x/D");
    // Three complements are nested around the datatype. With the outermost at depth 0, the
    // datatype sits at depth 3.
    d.w.axiom(d.w.data_property_range(
        p, d.one(T::DataComplementOf, d.one(T::DataComplementOf, d.one(T::DataComplementOf, dt)))));
    d.finish();
    // The limit is inclusive: 3 admits the datatype at depth 3, and 2 fails on the way to it.
    // Nested complements do not cancel out for this count.
    for (uint64_t limit : {3u, 2u}) {
        NamedClassLimits limits;
        limits.expression_depth = limit;
        NamedClassBudget budget{limits};
        auto reach = collect_normalized_reachability(d.view(), d.context(), budget);
        if (limit == 3) {
            ASSERT_TRUE(reach.ok()) << reach.error().message;
            EXPECT_TRUE(std::binary_search(reach->entity_ids.begin(), reach->entity_ids.end(), d.entity_id(dt)));
        } else {
            ASSERT_FALSE(reach.ok());
            EXPECT_EQ(reach.error().message, "named-class normalized-reachability traversal depth exceeds its limit");
        }
    }
}

}  // namespace named_classes_class_bearing_roots_test
}  // namespace tarnwick::encoded::named_classes::testing
