// The named-class driver over whole slices: the program of an empty slice,
// known programs of small ontologies (one per axiom family), the counts
// the emitters check before they build, and the handler codes in both
// spellings.
#include <gtest/gtest.h>

#include <functional>

#include "encoded/named_classes/ground_fact_builders.hpp"
#include "named_class_driver_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace {

using encoded::testing::validate;
using W = DocumentWriter;

constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";

// A fixed digest, so that each compile in these tests runs under the same namespace.
const DefinitionNamespace kNamespace = [] {
    Digest d{};
    d.fill(0x42);
    return DefinitionNamespace(d);
}();

// Keeps the document beside the slice compiled from it, so the encoded input lives as long as the
// result.
struct Compiled {
    EncodedDocument document;
    CompiledSlice slice;
};

// Runs the whole path from writer to program. A document that fails validation is not compiled:
// the slice stays as initialised except for its failure text, which the tests print when there is
// no program.
Compiled compile_written(const std::function<void(W&)>& write, const NamedClassLimits& limits = {}) {
    W w;
    write(w);
    Compiled out{w.finish(), {}};
    // The view is taken from the document already stored in the result, not from a temporary that
    // would be gone after the statement.
    auto view = validate(out.document);
    if (!view.ok()) {
        out.slice.failure = "validate: " + view.error().message;
        return out;
    }
    out.slice = compile_slice(*view, {}, kNamespace, limits);
    return out;
}

// Both helpers return the writer's id of the entity, which belongs to that writer and goes into
// W::node or W::set of the same document.
uint32_t cls(W& w, const char* name) { return w.entity("class", std::string("http://x/") + name); }
uint32_t ind(W& w, const char* name) { return w.entity("named_individual", std::string("http://x/") + name); }

TEST(NamedClassDriver, AnEmptySliceHasExactlyTheNothingClause) {
    const Compiled c = compile_written([](W&) {});
    ASSERT_TRUE(c.slice.program) << c.slice.failure;
    const NamedClassProgram& p = *c.slice.program;
    ASSERT_EQ(clause_texts(p).size(), 1u);
    // The head is empty, so any object that satisfies predicate 0 is a contradiction. This full
    // form pins the field names and ids that the compact line below leaves out.
    EXPECT_EQ(clause_texts(p)[0],
              "{\"body\":[{\"arguments\":[{\"index\":0,\"schema_version\":1,\"sort\":\"object\",\"type\":"
              "\"Variable\"}],\"predicate_id\":0,\"schema_version\":1,\"type\":\"Atom\"}],\"clause_id\":0,\"head\":[],"
              "\"join_order\":[0],\"provenance_ids\":[0],\"schema_version\":1,\"type\":\"DLClause\"}");
    // In the compact form the body stands left of the arrow, the head atoms stand right of it
    // separated by bars, and the provenance ids follow the at sign. Here the head is missing and
    // the provenance is 0.
    const std::vector<std::string> expected = {"concept:Nothing(x0) -> @0"};
    EXPECT_EQ((CompactWriter{c.slice, p}.lines()), expected);
    EXPECT_EQ(p.compiled_roots, 0u);
    EXPECT_EQ(p.deferred_roots, 0u);
    EXPECT_EQ(p.evidence, SemanticEvidenceFlags{});
    EXPECT_TRUE(p.positive_facts.empty());
    EXPECT_TRUE(p.negative_facts.empty());
}

// The lines are compared as a whole vector, so their order and provenance numbers are part of the
// expectation, not just the set of clauses.
struct KnownProgram {
    const char* name;
    std::function<void(W&)> write;
    std::vector<std::string> lines;
};

// The complement row needs two clauses besides the axiom's own: B and its negation exclude each
// other, and every Thing has one of them. The disjoint row chains guards instead of listing pairs.
// A sets guard 0, B sets guard 1, C sets guard 2, and each guard implies the next; an object in A
// and C therefore reaches guard 1 from A and meets the contradiction of guard 1 with C.
TEST(NamedClassDriver, KnownPrograms) {
    const auto none = W::set({});
    const std::vector<KnownProgram> table = {
        {"subclass", [](W& w) { w.axiom(w.sub_class_of(cls(w, "B"), cls(w, "A"))); }, {"concept:B(x0) -> concept:A(x0) @1",
          "concept:Nothing(x0) -> @0"}},
        {"complement",
         [](W& w) { w.axiom(w.sub_class_of(cls(w, "A"), w.add(NodeTag::ObjectComplementOf, {W::node(cls(w, "B"))}))); },
         {"concept:A(x0) -> negated_concept:B(x0) @1",
          "concept:B(x0), negated_concept:B(x0) -> @0",
          "concept:Thing(x0) -> concept:B(x0) | negated_concept:B(x0) @0",
          "concept:Nothing(x0) -> @0"}},
        {"existential",
         [](W& w) {
             // The existential does not appear in the head of A's own clause. A implies a
             // generated concept, shown as gen, and gen implies the at-least atom for p.
             w.axiom(w.sub_class_of(cls(w, "A"), w.add(NodeTag::ObjectSomeValuesFrom,
                                                        {W::node(w.object_property("http://x/p")), W::node(cls(w, "B"))})));
         },
         {"concept:A(x0) -> concept:gen(x0) @0",
          "concept:Nothing(x0) -> @2",
          "concept:gen(x0) -> at_least_object:p#1(x0) @1"}},
        {"disjoint",
         [none](W& w) { w.axiom(w.add(NodeTag::DisjointClasses, {W::set({cls(w, "A"), cls(w, "B"), cls(w, "C")}), none})); },
         {"disjoint_guard.0(x0), concept:B(x0) -> @1",
          "disjoint_guard.0(x0) -> disjoint_guard.1(x0) @1",
          "disjoint_guard.1(x0), concept:C(x0) -> @1",
          "disjoint_guard.1(x0) -> disjoint_guard.2(x0) @1",
          "concept:A(x0) -> disjoint_guard.0(x0) @1",
          "concept:B(x0) -> disjoint_guard.1(x0) @1",
          "concept:C(x0) -> disjoint_guard.2(x0) @1",
          "concept:Nothing(x0) -> @0"}},
        {"domain", [](W& w) { w.axiom(w.object_property_domain(w.object_property("http://x/p"), cls(w, "A"))); }, {"object_role:p(x0, x1) -> concept:A(x0) @1",
          "concept:Nothing(x0) -> @0"}},
        {"functional",
         [](W& w) {
             // Functionality becomes an equality: two p-successors x1 and x2 of the same x0 are
             // made equal, rather than refused.
             w.axiom(w.object_property_characteristic(NodeTag::FunctionalObjectProperty, w.object_property("http://x/p")));
         },
         {"object_role:p(x0, x1), object_role:p(x0, x2) -> equality(x1, x2) @1",
          "concept:Nothing(x0) -> @0"}},
        {"data range",
         [](W& w) { w.axiom(w.data_property_range(w.data_property("http://x/d"), w.entity("datatype", kXsdInteger))); },
         {"data_role:d(x0, y1) -> data_range:integer(y1) @1",
          "concept:Nothing(x0) -> @0"}},
        {"assertions",
         [none](W& w) {
             // Provenance numbers do not follow the order of writing: SameIndividual is written
             // last and gets 2, while the role assertion before it gets 3. Each individual also
             // yields a named_individual and a Thing fact with provenance 0, once, however many
             // axioms mention it.
             w.axiom(w.add(NodeTag::ClassAssertion, {W::node(cls(w, "A")), W::node(ind(w, "b")), none}));
             w.axiom(w.add(NodeTag::ObjectPropertyAssertion,
                           {W::node(w.object_property("http://x/p")), W::node(ind(w, "b")), W::node(ind(w, "a")), none}));
             w.axiom(w.add(NodeTag::SameIndividual, {W::set({ind(w, "a"), ind(w, "b")}), none}));
         },
         {"concept:Nothing(x0) -> @0",
          "fact equality(a, b) @2",
          "fact named_individual(a) @0",
          "fact concept:Thing(a) @0",
          "fact object_role:p(b, a) @3",
          "fact named_individual(b) @0",
          "fact concept:A(b) @1",
          "fact concept:Thing(b) @0"}},
        {"negative",
         [none](W& w) {
             // Asserting a complement gives a fact over the negated concept, and the two clauses
             // linking A with its negation come with it. The negative role assertion becomes a
             // fact over a negated role and needs no such clauses. Using a as both subject and
             // object checks that its own facts are still stated once.
             const uint32_t not_a = w.add(NodeTag::ObjectComplementOf, {W::node(cls(w, "A"))});
             w.axiom(w.add(NodeTag::ClassAssertion, {W::node(not_a), W::node(ind(w, "a")), none}));
             w.axiom(w.add(NodeTag::NegativeObjectPropertyAssertion,
                           {W::node(w.object_property("http://x/p")), W::node(ind(w, "a")), W::node(ind(w, "a")), none}));
         },
         {"concept:Thing(x0) -> negated_concept:A(x0) | concept:A(x0) @0",
          "concept:Nothing(x0) -> @0",
          "negated_concept:A(x0), concept:A(x0) -> @0",
          "fact named_individual(a) @0",
          "fact concept:Thing(a) @0",
          "fact negated_object_role:p(a, a) @1",
          "fact negated_concept:A(a) @2"}},
    };
    for (const KnownProgram& k : table) {
        SCOPED_TRACE(k.name);
        const Compiled c = compile_written(k.write);
        // Stops the test at the first row without a program, since the next line dereferences it.
        ASSERT_TRUE(c.slice.program) << c.slice.failure;
        const std::vector<std::string> lines = (CompactWriter{c.slice, *c.slice.program}).lines();
        EXPECT_EQ(lines, k.lines);
    }
}

}  // namespace
}  // namespace tarnwick::encoded::named_classes::testing
