// The named-class driver through the item view under an embedded
// interpreter: the same programs and the same messages as through the byte
// view, with and without a definition namespace and scope maps, and when a
// limit stops the compile.
#include "named_class_driver_support.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_named_class_driver_item_view.hpp"

namespace tarnwick::testing {
namespace named_class_driver_item_view_test {

using encoded::named_classes::NamedClassLimits;
using encoded::named_classes::testing::compile_slice;
using encoded::named_classes::testing::program_transcript;
using encoded::testing::DocumentWriter;
using py::Ref;
using W = DocumentWriter;
using encoded::NodeTag;

// Builds ten axioms that touch classes, object and data properties, named individuals and one
// anonymous individual, so that one compile passes through many kinds of root. The class
// expressions are varied on purpose: a complement and an existential on the superclass side, and a
// union on the subclass side.
encoded::testing::EncodedDocument mixed_document() {
    W w;
    auto cls = [&](const char* n) { return w.entity("class", std::string("http://x/") + n); };
    auto ind = [&](const char* n) { return w.entity("named_individual", std::string("http://x/") + n); };
    const auto none = W::set({});
    const uint32_t p = w.object_property("http://x/p");
    // The scope is filled with 7 because the scope map in the test below has a row whose source is
    // also filled with 7. If the two values drift apart, the map no longer applies to this
    // individual and the mapped case checks the same thing as the unmapped ones.
    std::array<uint8_t, 32> scope{};
    scope.fill(7);
    const uint32_t x = w.anonymous_individual(scope, "x");
    w.axiom(w.declaration(cls("A")));
    w.axiom(w.sub_class_of(cls("A"), w.add(NodeTag::ObjectComplementOf, {W::node(cls("B"))})));
    w.axiom(w.sub_class_of(cls("C"), w.add(NodeTag::ObjectSomeValuesFrom, {W::node(p), W::node(cls("B"))})));
    w.axiom(w.sub_class_of(w.add(NodeTag::ObjectUnionOf, {W::set({cls("A"), cls("C")})}), cls("D")));
    w.axiom(w.add(NodeTag::DisjointClasses, {W::set({cls("A"), cls("C")}), none}));
    w.axiom(w.object_property_characteristic(NodeTag::FunctionalObjectProperty, p));
    w.axiom(w.data_property_range(w.data_property("http://x/d"),
                                  w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer")));
    // The anonymous individual is used twice, here as the member of a class and in the next axiom
    // as the object of a property, so a mapped scope has to come out the same in both places.
    w.axiom(w.add(NodeTag::ClassAssertion, {W::node(cls("A")), W::node(x), none}));
    w.axiom(w.add(NodeTag::ObjectPropertyAssertion, {W::node(p), W::node(ind("a")), W::node(x), none}));
    w.axiom(w.add(NodeTag::DifferentIndividuals, {W::set({ind("a"), ind("b")}), none}));
    return w.finish();
}

// Boolean data ranges compiled before symbol assignment: a nested defining
// range, a flat one, and flat and nested property ranges.
encoded::testing::EncodedDocument data_range_document() {
    W w;
    auto dt = [&](const char* n) { return w.entity("datatype", std::string("http://x/") + n); };
    const uint32_t integer = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer");
    const uint32_t string = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string");
    auto set_of = [&](NodeTag tag, uint32_t a, uint32_t b) { return w.add(tag, {W::set({a, b})}); };
    // This one node is referenced from two axioms: as an operand in the definition of D, and under
    // a complement in the range of the second property.
    const uint32_t e_or_f = set_of(NodeTag::DataUnionOf, dt("E"), dt("F"));
    const auto none = W::set({});
    // The nested definition: D is integer and (E or F), so the defining range has a boolean range
    // inside it. G below is the flat counterpart, E or string.
    w.axiom(w.add(NodeTag::DatatypeDefinition,
                  {W::node(dt("D")), W::node(set_of(NodeTag::DataIntersectionOf, integer, e_or_f)), none}));
    w.axiom(w.add(NodeTag::DatatypeDefinition, {W::node(dt("G")), W::node(set_of(NodeTag::DataUnionOf, dt("E"), string)), none}));
    w.axiom(w.data_property_range(w.data_property("http://x/d"), set_of(NodeTag::DataUnionOf, integer, string)));
    // The nested property range: string and not (E or F), which is two levels above the shared
    // union. The range before it is the flat counterpart.
    w.axiom(w.data_property_range(
        w.data_property("http://x/e"),
        set_of(NodeTag::DataIntersectionOf, string, w.add(NodeTag::DataComplementOf, {W::node(e_or_f)}))));
    return w.finish();
}

// Compiles the same document twice for each choice of namespace, once through each view, and
// compares the programs and what they cost.
TEST(NamedClassDriverItemView, DataRangesCompileAlikeInBothViews) {
    const encoded::testing::EncodedDocument document = data_range_document();
    auto bytes = encoded::testing::validate(document);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    // The column handles of an item view hold plain object pointers and own nothing; the
    // references live in this vector. It is therefore declared before the view and must outlive
    // every compile that reads through it.
    std::vector<Ref> keep;
    const auto items = item_view(document, *bytes, keep);
    encoded::named_classes::Digest ns{};
    ns.fill(0x42);
    for (const encoded::named_classes::DefinitionNamespace& space :
         {encoded::named_classes::DefinitionNamespace(ns), encoded::named_classes::DefinitionNamespace()}) {
        SCOPED_TRACE(space ? "with a namespace" : "without a namespace");
        const auto through_items = compile_slice(items, {}, space);
        // Checked between the two compiles, so an exception left pending by the item reads is
        // noticed here and cannot be confused with anything the second compile does.
        EXPECT_FALSE(PyErr_Occurred());
        const auto through_bytes = compile_slice(*bytes, {}, space);
        // Both results must hold a program before the lines below dereference them; on failure the
        // compile's own message is printed.
        ASSERT_TRUE(through_items.program) << through_items.failure;
        ASSERT_TRUE(through_bytes.program) << through_bytes.failure;
        // The namespace decides whether roots are put off: without one, three are deferred from a
        // document of four axioms, and with one, none are. A change to the axioms of the document
        // has to be matched here.
        EXPECT_EQ(through_items.program->deferred_roots, space ? 0u : 3u);
        EXPECT_EQ(program_transcript(*through_items.program), program_transcript(*through_bytes.program));
        // Work and owned bytes are compared apart from the transcript, because a view that charged
        // differently would reach a limit at a different point even if its program were the same.
        EXPECT_EQ(through_items.program->work_units, through_bytes.program->work_units);
        EXPECT_EQ(through_items.program->owned_bytes, through_bytes.program->owned_bytes);
    }
}

// Runs four settings through both views: two that compile and two that a limit stops. Failure
// texts are compared in each of them, programs only where one exists.
TEST(NamedClassDriverItemView, BothViewsGiveTheSameProgramsAndMessages) {
    const encoded::testing::EncodedDocument document = mixed_document();
    auto bytes = encoded::testing::validate(document);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    std::vector<Ref> keep;
    const auto items = item_view(document, *bytes, keep);
    encoded::AnonymousScopeMap map;
    // Maps the scope filled with 7, the one mixed_document gives its anonymous individual, to a
    // scope filled with 9.
    encoded::AnonymousScopeRow row{};
    row.source.fill(7);
    row.target.fill(9);
    map.push_back(row);
    const std::vector<encoded::AnonymousScopeMap> with_map = {map};
    encoded::named_classes::Digest ns{};
    ns.fill(0x42);
    NamedClassLimits tight;
    // Low enough that this document cannot be compiled; the work limit below has the same purpose.
    // Adding or removing axioms in mixed_document may call for new values, since both cases expect
    // no program.
    tight.clause_count = 3;
    NamedClassLimits little_work;
    little_work.work_units = 200;
    // One setting and its expected outcome. The compiles flag is stated by hand, so two views that
    // wrongly fail in the same way still fail the test.
    struct Case {
        const char* name;
        encoded::AnonymousScopeMaps maps;
        encoded::named_classes::DefinitionNamespace ns;
        NamedClassLimits limits;
        bool compiles;
    };
    const std::vector<Case> cases = {
        {"plain", {}, std::nullopt, {}, true},
        {"namespace and scope map", encoded::AnonymousScopeMaps(with_map), ns, {}, true},
        {"clause limit", {}, ns, tight, false},
        {"work limit", {}, ns, little_work, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto through_items = compile_slice(items, c.maps, c.ns, c.limits);
        EXPECT_FALSE(PyErr_Occurred());
        const auto through_bytes = compile_slice(*bytes, c.maps, c.ns, c.limits);
        // Compared before the outcome is looked at, so the limit cases are covered too. Only
        // agreement is required: the wording of a message may change as long as it changes for
        // both views.
        EXPECT_EQ(through_items.failure, through_bytes.failure);
        ASSERT_EQ(through_items.program.has_value(), c.compiles) << through_items.failure;
        ASSERT_EQ(through_bytes.program.has_value(), c.compiles) << through_bytes.failure;
        // A stopped compile has no program to dereference, and its message has already been
        // compared.
        if (!c.compiles) continue;
        EXPECT_EQ(program_transcript(*through_items.program), program_transcript(*through_bytes.program));
        EXPECT_EQ(through_items.program->work_units, through_bytes.program->work_units);
        EXPECT_EQ(through_items.program->owned_bytes, through_bytes.program->owned_bytes);
    }
}

}  // namespace named_class_driver_item_view_test
}  // namespace tarnwick::testing
