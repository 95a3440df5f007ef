// The named-class driver over whole slices: the program of an empty slice,
// known programs of small ontologies (one per axiom family), the counts
// the emitters check before they build, and the handler codes in both
// spellings.
#include <gtest/gtest.h>

#include <functional>

#include "encoded/named_classes/emission/clause_emission.hpp"
#include "encoded/named_classes/emission/ground_fact_builders.hpp"
#include "named_class_driver_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_driver_test {

using handlers::ObjectPropertyAssertionRecord;
using emission::ClauseEmissionInputs;
using emission::FactInputs;
using emission::NamedClassItemLists;
using emission::NamedClassProgram;
using emission::build_negative_facts;
using emission::plan_named_class_clauses;
using emission::value_split_data_ranges;
using emission::value_split_properties;
using driver::compile_named_classes;
using encoded::testing::validate;
using W = DocumentWriter;

// Small documents are written axiom by axiom, validated and compiled, and the resulting programs
// are compared with expected text, with limits taken from a reference run, or with another
// program. A lambda fills a document writer, compile_written turns it into a Compiled, and the
// test then looks at the program or at the failure string. Since a failed compile leaves no
// program, tests assert on the program before they dereference it. Some tests go past the driver's
// front door: they feed the tables of a finished program back into a single stage, or hand the
// driver a changed symbol seed.
constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";

// One constant namespace serves all compiles here, so that transcripts of two separate compiles
// can be compared as equal.
const DefinitionNamespace kNamespace = [] {
    Digest d{};
    d.fill(0x42);
    return DefinitionNamespace(d);
}();

// Keeps the document beside the slice compiled from it. The document is declared first, so it is
// destroyed after the slice.
struct Compiled {
    EncodedDocument document;
    CompiledSlice slice;
};

// Runs write on a fresh writer, then validates and compiles. If validation refuses the document,
// the program stays empty and the failure starts with "validate: ", so a test's assertion message
// tells a badly written document from a failed compile.
Compiled compile_written(const std::function<void(W&)>& write, const NamedClassLimits& limits = {}) {
    W w;
    write(w);
    // The document is stored in the result before it is validated, so the view reads the copy that
    // is returned and not a temporary.
    Compiled out{w.finish(), {}};
    auto view = validate(out.document);
    if (!view.ok()) {
        out.slice.failure = "validate: " + view.error().message;
        return out;
    }
    out.slice = compile_slice(*view, {}, kNamespace, limits);
    return out;
}

uint32_t cls(W& w, const char* name) { return w.entity("class", std::string("http://x/") + name); }
uint32_t ind(W& w, const char* name) { return w.entity("named_individual", std::string("http://x/") + name); }

TEST(NamedClassDriver, AnEmptySliceHasExactlyTheNothingClause) {
    const Compiled c = compile_written([](W&) {});
    ASSERT_TRUE(c.slice.program) << c.slice.failure;
    const NamedClassProgram& p = *c.slice.program;
    // The size is asserted first because the next check indexes the list.
    ASSERT_EQ(clause_texts(p).size(), 1u);
    EXPECT_EQ(clause_texts(p)[0],
              "{\"body\":[{\"arguments\":[{\"index\":0,\"schema_version\":1,\"sort\":\"object\",\"type\":"
              "\"Variable\"}],\"predicate_id\":0,\"schema_version\":1,\"type\":\"Atom\"}],\"clause_id\":0,\"head\":[],"
              "\"join_order\":[0],\"provenance_ids\":[0],\"schema_version\":1,\"type\":\"DLClause\"}");
    // The compact form of the same clause: body atoms, an arrow, the head alternatives, then the
    // provenance ids after @. The empty head list of the JSON shows as nothing between the arrow
    // and @0, which makes the body a contradiction.
    const std::vector<std::string> expected = {"concept:Nothing(x0) -> @0"};
    EXPECT_EQ((CompactWriter{c.slice, p}.lines()), expected);
    // With neither compiled nor deferred roots, the one clause above cannot come from an axiom;
    // the compile adds it by itself.
    EXPECT_EQ(p.compiled_roots, 0u);
    EXPECT_EQ(p.deferred_roots, 0u);
    EXPECT_EQ(p.evidence, SemanticEvidenceFlags{});
    EXPECT_TRUE(p.positive_facts.empty());
    EXPECT_TRUE(p.negative_facts.empty());
}

// One row: what to write and the complete listing expected, in order. The vectors are compared
// whole, so a missing, extra or reordered line fails the row.
struct KnownProgram {
    const char* name;
    std::function<void(W&)> write;
    std::vector<std::string> lines;
};

TEST(NamedClassDriver, KnownPrograms) {
    // An empty set to pass wherever a node built by hand has a set field without members. It
    // belongs to no writer, so all the rows can share it.
    const auto none = W::set({});
    // The disjoint row shows a chain of guards instead of pairwise clashes. Each member sets its
    // own guard, a guard implies the next one, and a guard together with the next member is a
    // contradiction. A sets guard 0, which passes to guard 1, and guard 1 with C clashes, so A and
    // C exclude each other without a clause naming both. Three members take 3 + 2 + 2 = 7 clauses,
    // and the Nothing clause makes eight.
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
             // The restriction is not put straight into the head of A's clause. A implies a
             // generated class, and that class implies the at-least atom, so there are three lines
             // where the plain subclass row has two.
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
             // Two p-successors of one x0 are made equal rather than refused: different names may
             // stand for the same individual, so the head is an equality and not empty.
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
             // Provenance numbers do not follow the order of writing: this first axiom ends up as
             // @1, the role assertion written second as @3 and the equality written third as @2.
             // Expected lines for a new row have to allow for that.
             w.axiom(w.add(NodeTag::ClassAssertion, {W::node(cls(w, "A")), W::node(ind(w, "b")), none}));
             // The subject comes before the object, so this is p(b, a). The facts are listed by
             // their first argument, which puts this one under b, after the lines for a in the
             // domain facts, only if its subject were larger; here read the expected order from
             // the row.
             w.axiom(w.add(NodeTag::ObjectPropertyAssertion,
                           {W::node(w.object_property("http://x/p")), W::node(ind(w, "b")), W::node(ind(w, "a")), none}));
             // Besides the equality, both individuals have a named_individual and a Thing fact at
             // @0, which is the provenance of the Nothing clause and of none of the three
             // assertions.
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
             // Asserting a complement gives a fact on negated_concept:A, not on A. That predicate
             // means something only through the two clauses that tie it to A: one says a thing has
             // one or the other, the other forbids both. The negative role fact brings no such
             // clause with it.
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
        // This has to be an assertion that ends the test, because the next line dereferences the
        // program.
        ASSERT_TRUE(c.slice.program) << c.slice.failure;
        const std::vector<std::string> lines = (CompactWriter{c.slice, *c.slice.program}).lines();
        EXPECT_EQ(lines, k.lines);
    }
}

// A slice with a root of most families and a clause or fact of each.
void write_mixed(W& w) {
    const auto none = W::set({});
    // One property node is used by the restriction, the functional axiom and the assertions below,
    // so they all speak of the same role.
    const uint32_t p = w.object_property("http://x/p");
    w.axiom(w.declaration(cls(w, "A")));
    w.axiom(w.sub_class_of(cls(w, "A"), w.add(NodeTag::ObjectComplementOf, {W::node(cls(w, "B"))})));
    // The restriction on the right needs a generated class, so the transcripts compared later also
    // cover generated definitions.
    w.axiom(w.sub_class_of(cls(w, "C"), w.add(NodeTag::ObjectSomeValuesFrom, {W::node(p), W::node(cls(w, "B"))})));
    w.axiom(w.add(NodeTag::DisjointClasses, {W::set({cls(w, "A"), cls(w, "C")}), none}));
    w.axiom(w.object_property_characteristic(NodeTag::FunctionalObjectProperty, p));
    w.axiom(w.data_property_range(w.data_property("http://x/d"), w.entity("datatype", kXsdInteger)));
    w.axiom(w.add(NodeTag::ClassAssertion, {W::node(cls(w, "A")), W::node(ind(w, "a")), none}));
    w.axiom(w.add(NodeTag::ObjectPropertyAssertion, {W::node(p), W::node(ind(w, "a")), W::node(ind(w, "b")), none}));
    w.axiom(w.add(NodeTag::DifferentIndividuals, {W::set({ind(w, "a"), ind(w, "b")}), none}));
    // The pair is (b, a), the reverse of the positive assertion above. This is the one negative
    // object-property assertion of the slice; the duplicate test asserts that there is exactly
    // one, and the count test needs at least one negative fact.
    w.axiom(w.add(NodeTag::NegativeObjectPropertyAssertion,
                  {W::node(p), W::node(ind(w, "b")), W::node(ind(w, "a")), none}));
}

// The clause limit is tested on the planned count, before any clause is
// built; the fact limit on the exact count, before any row is staged: a
// limit one below fails with the named count, the exact value passes.
TEST(NamedClassDriver, CountsAreCheckedBeforeBuilding) {
    // The reference run, under default limits. The limits tried below are computed from its
    // counts, so they follow along when write_mixed changes.
    const Compiled whole = compile_written(write_mixed);
    ASSERT_TRUE(whole.slice.program) << whole.slice.failure;
    const NamedClassProgram& p = *whole.slice.program;
    // A fresh budget with default limits, so that repeating the planning here is not stopped by
    // the limits under test.
    NamedClassBudget budget{NamedClassLimits{}};
    auto splits = value_split_data_ranges(p.items.lists(), p.data_ranges.values, budget);
    ASSERT_TRUE(splits.ok()) << splits.error().message;
    auto split_properties = value_split_properties(p.items.lists(), p.data_ranges.values, budget);
    ASSERT_TRUE(split_properties.ok()) << split_properties.error().message;
    const ClauseEmissionInputs inputs{p.object_nominals, p.items.lists(), 0, 0, 0, p.predicates, p.scalar_order,
                                      p.provenance.entries, *splits, *split_properties};
    auto plan = plan_named_class_clauses(inputs, budget);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    // The plan is an upper bound and may exceed the number of clauses built. The limits below
    // therefore use plan->count: a limit equal to the clause count could still be refused.
    EXPECT_GE(plan->count, p.clauses.size());
    const uint64_t facts = p.positive_facts.size(), negative = p.negative_facts.size();
    // Positive and negative facts share one limit. With at least one negative fact, a limit of
    // facts + negative - 1 still admits all the positive ones and fails on the total. With none it
    // would equal facts - 1 and give the positive-count message instead.
    ASSERT_GT(negative, 0u);
    // set lowers one limit; message is the exact failure expected, or null when the compile must
    // succeed.
    struct Case {
        const char* name;
        std::function<void(NamedClassLimits&)> set;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"clauses at the plan", [&](NamedClassLimits& l) { l.clause_count = plan->count; }, nullptr},
        {"clauses below the plan", [&](NamedClassLimits& l) { l.clause_count = plan->count - 1; },
         "named-class clause count exceeds its limit"},
        {"positive facts at the count", [&](NamedClassLimits& l) { l.fact_count = facts + negative; }, nullptr},
        {"positive facts below the count", [&](NamedClassLimits& l) { l.fact_count = facts - 1; },
         "named-class positive fact count exceeds its limit"},
        {"negative facts over the limit", [&](NamedClassLimits& l) { l.fact_count = facts + negative - 1; },
         "named-class ground fact count exceeds its limit"},
        {"compiled roots at the count", [&](NamedClassLimits& l) { l.compiled_root_count = p.compiled_roots; }, nullptr},
        {"compiled roots below the count", [&](NamedClassLimits& l) { l.compiled_root_count = p.compiled_roots - 1; },
         "named-class compiled root count exceeds its limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the defaults, so one lowered limit cannot carry over into
        // the next case.
        NamedClassLimits limits;
        c.set(limits);
        const Compiled run = compile_written(write_mixed, limits);
        if (c.message == nullptr) {
            ASSERT_TRUE(run.slice.program) << run.slice.failure;
            // A limit that is just met must leave no trace in the result: the program has to match
            // the one compiled under default limits.
            EXPECT_TRUE(same_transcript(program_transcript(*run.slice.program), program_transcript(p)));
        } else {
            // The whole text is compared, so a document refused by validation, whose failure has a
            // prefix, cannot pass for a limit error.
            EXPECT_EQ(run.slice.failure, c.message);
        }
    }
}

// Two negative facts with one text are refused, not merged.
TEST(NamedClassDriver, ADuplicatedNegativeFactIsAnInvariantError) {
    const Compiled whole = compile_written(write_mixed);
    ASSERT_TRUE(whole.slice.program) << whole.slice.failure;
    const NamedClassProgram& p = *whole.slice.program;
    // Exactly one record is required, so that the vector below holds two equal records and nothing
    // else.
    ASSERT_EQ(p.items.negative_object_property_assertions.size(), 1u);
    std::vector<ObjectPropertyAssertionRecord> twice(2, p.items.negative_object_property_assertions[0]);
    NamedClassItemLists lists = p.items.lists();
    // Just this list is replaced. The other inputs are the compiled program's own tables, so the
    // repeated record is the one difference from a run that succeeded.
    lists.negative_object_property_assertions = twice;
    const FactInputs in{lists, p.individuals.domain.values, 0, p.predicates, p.literals.source_literals,
                        p.literals.data_values, p.literals.data_identity, p.named_individuals, p.provenance.entries,
                        p.scalar_order};
    // Default limits again: the refusal must come from the duplicate, which the invariant code
    // checked below tells apart from a resource limit.
    NamedClassBudget budget{NamedClassLimits{}};
    auto facts = build_negative_facts(in, 0, budget);
    ASSERT_FALSE(facts.ok());
    EXPECT_EQ(facts.error().message, "negative facts contain duplicate identities");
    EXPECT_EQ(facts.error().code, "NATIVE_ENCODED_INVARIANT");
}

// A dispatch entry may name its handler as h or h + 39; both spellings
// compile, set evidence and take part in every pass alike, and a code past
// both ranges names no handler.
TEST(NamedClassDriver, BothSpellingsOfAHandlerCodeCompileAlike) {
    // Code 40, for example, must give handler 40 % 39 = 1. The bound of 78 fits in a byte, so the
    // counter reaches it without wrapping.
    for (uint8_t code = 0; code < 2 * kRootHandlerCount; ++code)
        EXPECT_EQ(static_cast<uint8_t>(root_handler_of_code(code)), code % kRootHandlerCount);
    // 78 is the first code past the second range, and 255 is the largest a byte can hold.
    EXPECT_EQ(root_handler_of_code(78), kNoRootHandler);
    EXPECT_EQ(root_handler_of_code(255), kNoRootHandler);

    W w;
    write_mixed(w);
    const EncodedDocument document = w.finish();
    auto view = validate(document);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const CompiledSlice plain = compile_slice(*view, {}, kNamespace);
    ASSERT_TRUE(plain.program) << plain.failure;
    CompiledSlice shifted;
    shifted.seed = plain.seed;
    // Each root keeps its node, tag and kind, and only the handler code moves up by 39. The codes
    // must start in the first range: a code of 39 or more would land at 78 or above and name no
    // handler.
    for (symbols::DispatchedRoot& root : shifted.seed.root_dispatch)
        root = symbols::make_dispatched_root(symbols::dispatched_node_id(root), symbols::dispatched_tag(root),
                                             static_cast<RootHandler>(symbols::dispatched_handler_code(root) + 39),
                                             symbols::dispatched_kind(root));
    shifted.reducible = plain.reducible;
    shifted.literal_flags = plain.literal_flags;
    // The driver is called directly because compile_slice takes no seed. The object and data
    // inputs come from the plain run, so the two compiles differ in the spelling of the codes
    // alone.
    auto program = compile_named_classes(*view, shifted.context(), plain.objects, plain.data, {}, kNamespace, {});
    ASSERT_TRUE(program.ok()) << program.error().message;
    EXPECT_TRUE(same_transcript(program_transcript(*program), program_transcript(*plain.program)));
    // Two programs that had both skipped their roots would also match. This asks that more than
    // five of the ten axioms really compiled.
    EXPECT_GT(program->compiled_roots, 5u);
    EXPECT_TRUE(program->evidence.individuals);
}

// The flags a slice's roots and what they reach set.
TEST(NamedClassDriver, SemanticEvidenceOfEachFeature) {
    const auto none = W::set({});
    // flag reads out what the case must set, so one case can demand two flags together.
    struct Case {
        const char* name;
        std::function<void(W&)> write;
        std::function<bool(const SemanticEvidenceFlags&)> flag;
    };
    const std::vector<Case> cases = {
        {"inverse role",
         [](W& w) { w.axiom(w.object_property_domain(w.object_inverse_of(w.object_property("http://x/p")), cls(w, "A"))); },
         [](const SemanticEvidenceFlags& f) { return f.inverse_roles; }},
        {"nominal",
         [none](W& w) {
             w.axiom(w.sub_class_of(cls(w, "A"), w.add(NodeTag::ObjectOneOf, {W::set({ind(w, "a")})})));
         },
         [](const SemanticEvidenceFlags& f) { return f.nominals; }},
        {"number restriction",
         [](W& w) {
             w.axiom(w.sub_class_of(cls(w, "A"), w.add(NodeTag::ObjectMinCardinality,
                                                        {W::integer(2), W::node(w.object_property("http://x/p")),
                                                         W::node(cls(w, "B"))})));
         },
         [](const SemanticEvidenceFlags& f) { return f.number_restrictions; }},
        {"key",
         [none](W& w) {
             // After the class come the key's object properties, here p, and then its data
             // properties, here none.
             w.axiom(w.add(NodeTag::HasKey, {W::node(cls(w, "A")), W::set({w.object_property("http://x/p")}), none, none}));
         },
         [](const SemanticEvidenceFlags& f) { return f.keys; }},
        {"assertion",
         [none](W& w) { w.axiom(w.add(NodeTag::ClassAssertion, {W::node(cls(w, "A")), W::node(ind(w, "a")), none})); },
         [](const SemanticEvidenceFlags& f) { return f.individuals; }},
        {"data property",
         [](W& w) { w.axiom(w.data_property_domain(w.data_property("http://x/d"), cls(w, "A"))); },
         [](const SemanticEvidenceFlags& f) { return f.datatypes; }},
        {"bottom data property",
         [](W& w) {
             // The property is a bottom property and a data property at once, so both flags are
             // demanded.
             w.axiom(w.data_property_domain(w.data_property("http://www.w3.org/2002/07/owl#bottomDataProperty"),
                                            cls(w, "A")));
         },
         [](const SemanticEvidenceFlags& f) { return f.bottom_properties && f.datatypes; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Compiled run = compile_written(c.write);
        ASSERT_TRUE(run.slice.program) << run.slice.failure;
        EXPECT_TRUE(c.flag(run.slice.program->evidence));
        // Every other case's flag stays clear unless it is implied.
        int set = 0;
        // Adding up the bytes counts the set flags. Two are allowed because the bottom data
        // property case needs two.
        for (uint8_t b : run.slice.program->evidence.bytes()) set += b;
        EXPECT_LE(set, 2);
    }
    // A literal only in an annotation says nothing about datatypes.
    const Compiled annotated = compile_written([](W& w) {
        // The integer datatype is in the document all the same, so the flags must come from what
        // the axioms reach and not from a scan of all entities.
        const uint32_t label = w.entity("annotation_property", "http://x/label");
        const uint32_t note = w.annotation(label, w.literal("1", w.entity("datatype", kXsdInteger)));
        w.axiom(w.sub_class_of(cls(w, "A"), cls(w, "B"), {note}));
    });
    ASSERT_TRUE(annotated.slice.program) << annotated.slice.failure;
    // Comparing with the default value also shows that a plain subclass axiom sets no flag at all.
    EXPECT_EQ(annotated.slice.program->evidence, SemanticEvidenceFlags{});
}

}  // namespace named_class_driver_test
}  // namespace tarnwick::encoded::named_classes::testing

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_driver_test {

// The members of an ObjectOneOf are a set in document order, which need
// not be the order of their entity identifiers (a shorter IRI may come
// first in the document and last among the entities); a nominal under a
// restriction and one at the top of an axiom compile alike whatever the
// order, and both bind their members ascending.
TEST(NamedClassDriver, NominalMembersInAnyDocumentOrder) {
    const auto none = W::set({});
    // IRIs whose lengths need one and two length bytes, and names that
    // sort one way as text and another way by length.
    static const std::string long_a(150, 'a'), long_b(130, 'b');
    // "b" and "aa" appear in both orders because text order puts "aa" first and length order puts
    // "b" first.
    const std::vector<std::vector<const char*>> member_sets = {
        {"b", "aa"}, {"aa", "b"}, {"ccc", "b", "aa"}, {"a", "bb", "ccc", "dddd"}, {"dddd", "a"},
        {long_a.c_str(), "b"}, {"z", long_b.c_str(), long_a.c_str()}};
    for (const auto& names : member_sets) {
        SCOPED_TRACE(names.front());
        const Compiled c = compile_written([&](W& w) {
            std::vector<uint32_t> members;
            for (const char* n : names) members.push_back(ind(w, n));
            // One enumeration node serves three places: a superclass, the filler of a restriction
            // and the class of an assertion.
            const uint32_t one_of = w.add(NodeTag::ObjectOneOf, {W::set(members)});
            const uint32_t p = w.object_property("http://x/p");
            w.axiom(w.sub_class_of(cls(w, "A"), one_of));
            w.axiom(w.sub_class_of(cls(w, "B"), w.add(NodeTag::ObjectSomeValuesFrom, {W::node(p), W::node(one_of)})));
            w.axiom(w.add(NodeTag::ClassAssertion, {W::node(one_of), W::node(ind(w, names.front())), none}));
        });
        ASSERT_TRUE(c.slice.program) << c.slice.failure;
        const NamedClassProgram& p = *c.slice.program;
        EXPECT_EQ(p.deferred_roots, 0u);
        // Without this the loop below would pass on an empty list and check nothing.
        ASSERT_FALSE(p.object_nominals.empty());
        for (const ObjectNominalBinding& b : p.object_nominals) {
            EXPECT_EQ(b.members.size(), names.size());
            EXPECT_TRUE(std::is_sorted(b.members.begin(), b.members.end()));
            // In a sorted list equal members are neighbours, so finding no equal pair makes the
            // order strict. With the size check this means that no member was lost or repeated.
            EXPECT_EQ(std::adjacent_find(b.members.begin(), b.members.end()), b.members.end());
        }
    }
}

}  // namespace named_class_driver_test
}  // namespace tarnwick::encoded::named_classes::testing

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_driver_test {

// An individual named only where the expression normalises away (the
// filler of an at-least-zero restriction) still has its individual symbol,
// and the published signature binds it to its entity.
TEST(NamedClassDriver, AnIndividualUnderAVacuousRestrictionIsPublished) {
    const Compiled c = compile_written([](W& w) {
        const uint32_t p = w.object_property("http://x/p"), q = w.object_property("http://x/q");
        const uint32_t has_a = w.add(NodeTag::ObjectHasValue, {W::node(q), W::node(ind(w, "a"))});
        // At least zero successors holds for everything, so the restriction says nothing about its
        // filler, and the filler is the one place where a is named.
        const uint32_t none_needed =
            w.add(NodeTag::ObjectMinCardinality, {W::integer(0), W::node(p), W::node(has_a)});
        w.axiom(w.sub_class_of(cls(w, "A"), none_needed));
        // The same expression is used a second time, as a domain, yet the checks below expect a
        // single individual and a single signature row.
        w.axiom(w.object_property_domain(w.object_inverse_of(p), none_needed));
    });
    ASSERT_TRUE(c.slice.program) << c.slice.failure;
    const NamedClassProgram& p = *c.slice.program;
    ASSERT_EQ(p.individuals.domain.values.size(), 1u);
    ASSERT_EQ(p.individuals.individual_signature.size(), 1u);
    const uint32_t entity = p.individuals.individual_signature[0].entity_id;
    // The id is checked against the table before it is used as an index. The display then shows
    // that the row leads to a itself and not merely to some entity.
    ASSERT_LT(entity, p.entities.domain.values.size());
    EXPECT_EQ(p.entities.domain.values[entity].display, "named_individual:http://x/a");
}

}  // namespace named_class_driver_test
}  // namespace tarnwick::encoded::named_classes::testing

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_driver_test {

// An ObjectOneOf without members (which the schema does not refuse) names
// no individual: it is no nominal, and wherever it stands the compile
// succeeds, deferring what it cannot state.
TEST(NamedClassDriver, AnEmptyEnumerationIsNoNominal) {
    const auto none = W::set({});
    // Each row gets the node of the empty enumeration and puts it in a different place, writing
    // exactly one axiom.
    const std::vector<std::pair<const char*, std::function<void(W&, uint32_t)>>> table = {
        {"superclass", [](W& w, uint32_t empty) { w.axiom(w.sub_class_of(cls(w, "A"), empty)); }},
        {"subclass", [](W& w, uint32_t empty) { w.axiom(w.sub_class_of(empty, cls(w, "A"))); }},
        {"filler",
         [](W& w, uint32_t empty) {
             w.axiom(w.sub_class_of(cls(w, "A"), w.add(NodeTag::ObjectSomeValuesFrom,
                                                        {W::node(w.object_property("http://x/p")), W::node(empty)})));
         }},
        {"operand",
         [](W& w, uint32_t empty) {
             w.axiom(w.sub_class_of(cls(w, "A"), w.add(NodeTag::ObjectUnionOf, {W::set({cls(w, "B"), empty})})));
         }},
        {"assertion",
         [none](W& w, uint32_t empty) {
             w.axiom(w.add(NodeTag::ClassAssertion, {W::node(empty), W::node(ind(w, "a")), none}));
         }},
    };
    for (const auto& [name, write] : table) {
        SCOPED_TRACE(name);
        const Compiled c = compile_written([&](W& w) { write(w, w.add(NodeTag::ObjectOneOf, {W::set({})})); });
        ASSERT_TRUE(c.slice.program) << c.slice.failure;
        EXPECT_TRUE(c.slice.program->object_nominals.empty());
        // One axiom was written, so it must be counted once, as compiled or as deferred. Which of
        // the two is left open; a root that vanished or was counted twice would fail.
        EXPECT_EQ(c.slice.program->compiled_roots + c.slice.program->deferred_roots, 1u);
    }
}

}  // namespace named_class_driver_test
}  // namespace tarnwick::encoded::named_classes::testing
