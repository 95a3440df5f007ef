// The merge of named-class slices: an ontology compiled as one slice and
// cut into two and four slices (by axiom kind and at random, declarations
// apart from their uses, an anonymous individual shared through a scope
// map) merges into the program of the one-slice compile; and the merge's
// own limits and combinations.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "encoded/named_classes/merge/slice_merge.hpp"
#include "encoded/permanent_program/named_class_input.hpp"
#include "rules/ir_json.hpp"
#include "named_class_driver_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_merge_test {

using emission::EmissionRecord;
using emission::NamedClassProgram;
using merge::NamedClassSliceInput;
using merge::merge_named_class_slices;
using encoded::testing::validate;
using W = DocumentWriter;

constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";
constexpr std::string_view kXsdString = "http://www.w3.org/2001/XMLSchema#string";

// One axiom of the test ontology, written into any slice's writer. The
// scope byte names the anonymous individuals' scope in that slice.
struct AxiomMaker {
    // Groups axioms for by_family, which copies the name into a string and so compares by content.
    // Two entries belong together exactly when their names are spelled the same.
    const char* family;
    // Writes the axiom with all the nodes it needs into the given writer and returns the axiom's
    // node. Node numbers belong to one document, so nothing may be kept between calls for
    // different writers.
    std::function<uint32_t(W&, uint8_t scope)> write;
};

// The label is "x" in every slice, so only the 32 scope bytes tell one slice's individual from
// another's. Slices 0 and 1 write scopes filled with 1 and 2, which name one individual only after
// the scope map is applied.
uint32_t anonymous(W& w, uint8_t scope) {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(scope);
    return w.anonymous_individual(bytes, "x");
}

// The axioms refer to each other's names on purpose, so that a cut separates uses of the same
// class, property or individual. Exactly three entries are declarations, a number
// one_slice_transcript and the assembly test rely on. The order matters as well: by_family numbers
// the families by first appearance, and at_random draws once per position.
std::vector<AxiomMaker> ontology() {
    auto cls = [](W& w, const char* name) { return w.entity("class", std::string("http://x/") + name); };
    auto ind = [](W& w, const char* name) { return w.entity("named_individual", std::string("http://x/") + name); };
    // Fills the set operands that an axiom leaves empty.
    auto none = W::set({});
    return {
        {"declaration", [=](W& w, uint8_t) { return w.declaration(cls(w, "A")); }},
        {"declaration", [=](W& w, uint8_t) { return w.declaration(w.object_property("http://x/p")); }},
        {"declaration", [=](W& w, uint8_t) { return w.declaration(ind(w, "a")); }},
        {"subclass", [=](W& w, uint8_t) { return w.sub_class_of(cls(w, "A"), cls(w, "B")); }},
        {"subclass", [=](W& w, uint8_t) { return w.sub_class_of(cls(w, "B"), cls(w, "C")); }},
        {"subclass",
         [=](W& w, uint8_t) {
             // Operands must exist before the node that refers to them, so the restriction is
             // added first and its number is then used as the superclass of D.
             const uint32_t some = w.add(NodeTag::ObjectSomeValuesFrom, {W::node(w.object_property("http://x/p")),
                                                                        W::node(cls(w, "C"))});
             return w.sub_class_of(cls(w, "D"), some);
         }},
        {"subclass",
         [=](W& w, uint8_t) {
             // A compound class on the left side of a subclass axiom, unlike the restriction on D,
             // which stands on the right.
             const uint32_t both = w.add(NodeTag::ObjectIntersectionOf, {W::set({cls(w, "A"), cls(w, "D")})});
             return w.sub_class_of(both, cls(w, "E"));
         }},
        {"equivalence",
         [=](W& w, uint8_t) { return w.add(NodeTag::EquivalentClasses, {W::set({cls(w, "E"), cls(w, "F")}), none}); }},
        {"disjoint",
         [=](W& w, uint8_t) {
             const uint32_t not_b = w.add(NodeTag::ObjectComplementOf, {W::node(cls(w, "B"))});
             return w.add(NodeTag::DisjointClasses, {W::set({cls(w, "F"), not_b}), none});
         }},
        {"domain", [=](W& w, uint8_t) { return w.object_property_domain(w.object_property("http://x/p"), cls(w, "A")); }},
        {"range", [=](W& w, uint8_t) { return w.object_property_range(w.object_property("http://x/q"), cls(w, "B")); }},
        {"functional",
         [=](W& w, uint8_t) {
             return w.object_property_characteristic(NodeTag::FunctionalObjectProperty, w.object_property("http://x/q"));
         }},
        {"data domain", [=](W& w, uint8_t) { return w.data_property_domain(w.data_property("http://x/d"), cls(w, "C")); }},
        {"data range",
         [=](W& w, uint8_t) {
             return w.data_property_range(w.data_property("http://x/d"), w.entity("datatype", kXsdInteger));
         }},
        {"functional data", [=](W& w, uint8_t) { return w.functional_data_property(w.data_property("http://x/d")); }},
        {"data range",
         [=](W& w, uint8_t) {
             const uint32_t either = w.add(NodeTag::DataUnionOf, {W::set({w.entity("datatype", kXsdInteger),
                                                                          w.entity("datatype", kXsdString)})});
             return w.data_property_range(w.data_property("http://x/e"), either);
         }},
        {"datatype definition",
         [=](W& w, uint8_t) {
             // The definition nests a union inside an intersection: D is integer and (E or F). A
             // later axiom uses D as the range of property f, so a cut can put the definition and
             // its use in different slices.
             const uint32_t either = w.add(NodeTag::DataUnionOf, {W::set({w.entity("datatype", "http://x/E"),
                                                                          w.entity("datatype", "http://x/F")})});
             const uint32_t both = w.add(NodeTag::DataIntersectionOf, {W::set({w.entity("datatype", kXsdInteger), either})});
             return w.add(NodeTag::DatatypeDefinition, {W::node(w.entity("datatype", "http://x/D")), W::node(both), none});
         }},
        {"data range",
         [=](W& w, uint8_t) { return w.data_property_range(w.data_property("http://x/f"), w.entity("datatype", "http://x/D")); }},
        {"key",
         [=](W& w, uint8_t) {
             // The key of A consists of the object property p alone, with the other sets empty. It
             // is what gives has_keys an entry, which one_slice_transcript requires.
             return w.add(NodeTag::HasKey, {W::node(cls(w, "A")), W::set({w.object_property("http://x/p")}), none, none});
         }},
        {"assertion",
         [=](W& w, uint8_t) { return w.add(NodeTag::ClassAssertion, {W::node(cls(w, "A")), W::node(ind(w, "a")), none}); }},
        {"assertion",
         [=](W& w, uint8_t) { return w.add(NodeTag::ClassAssertion, {W::node(cls(w, "B")), W::node(ind(w, "b")), none}); }},
        {"assertion",
         [=](W& w, uint8_t scope) {
             // The same anonymous individual is also the object of the next assertion. When a cut
             // parts the two, the merge has to recognise it across slices, which is the case the
             // scope parameter exists for.
             return w.add(NodeTag::ClassAssertion, {W::node(cls(w, "C")), W::node(anonymous(w, scope)), none});
         }},
        {"assertion",
         [=](W& w, uint8_t scope) {
             return w.add(NodeTag::ObjectPropertyAssertion, {W::node(w.object_property("http://x/p")),
                                                             W::node(ind(w, "a")), W::node(anonymous(w, scope)), none});
         }},
        {"assertion",
         [=](W& w, uint8_t) {
             return w.add(NodeTag::NegativeObjectPropertyAssertion,
                          {W::node(w.object_property("http://x/q")), W::node(ind(w, "a")), W::node(ind(w, "b")), none});
         }},
        {"assertion",
         [=](W& w, uint8_t) {
             const uint32_t one = w.literal("1", w.entity("datatype", kXsdInteger));
             return w.add(NodeTag::DataPropertyAssertion,
                          {W::node(w.data_property("http://x/d")), W::node(ind(w, "b")), W::node(one), none});
         }},
        {"assertion",
         [=](W& w, uint8_t) {
             const uint32_t not_c = w.add(NodeTag::ObjectComplementOf, {W::node(cls(w, "C"))});
             return w.add(NodeTag::ClassAssertion, {W::node(not_c), W::node(ind(w, "c")), none});
         }},
        {"individuals",
         [=](W& w, uint8_t) { return w.add(NodeTag::SameIndividual, {W::set({ind(w, "a"), ind(w, "c")}), none}); }},
        {"individuals",
         [=](W& w, uint8_t) { return w.add(NodeTag::DifferentIndividuals, {W::set({ind(w, "a"), ind(w, "b")}), none}); }},
    };
}

// The slices of a cut: which axioms each holds (by position).
using Cut = std::vector<std::vector<size_t>>;

// run_cut hands this one namespace to every slice of every cut, so the compiles that are compared
// differ in how the axioms are spread and not in the namespace.
const DefinitionNamespace kNamespace = [] {
    Digest d{};
    d.fill(0x42);
    return DefinitionNamespace(d);
}();

// Compiles every slice (slice k's anonymous scope is k + 1, mapped to
// scope 1 by a scope map) and merges the programs.
struct SlicedRun {
    std::vector<EncodedDocument> documents;
    // Kept after the merge, because the merge inputs point into these slices and some tests read
    // the role signatures or a slice's own program from them.
    std::vector<CompiledSlice> slices;
    // Holds a value only when every step succeeded. Otherwise failure says which step stopped the
    // run, and slices may hold fewer entries than the cut.
    std::optional<NamedClassProgram> merged;
    std::string failure;
};

// Expects a fresh run: documents and slices are appended to, while the second loop reads documents
// from index 0, so a reused run would validate the documents of the earlier cut. Errors are
// reported through run.failure and not by a test assertion, which leaves it to the caller to say
// how they count.
void run_cut(const std::vector<AxiomMaker>& axioms, const Cut& cut, SlicedRun& run,
             const NamedClassLimits& limits = {}) {
    // All documents are written before the first is validated. The list therefore no longer grows,
    // and no document moves, while a view of it is in use.
    for (size_t k = 0; k < cut.size(); ++k) {
        W w;
        // Slice k writes its anonymous individuals under scope k + 1, so no two slices of a cut
        // share a scope by accident. A slice that received no axioms still yields a document and
        // is compiled like the others.
        for (size_t i : cut[k]) w.axiom(axioms[i].write(w, static_cast<uint8_t>(k + 1)));
        run.documents.push_back(w.finish());
    }
    std::vector<std::vector<AnonymousScopeMap>> maps(cut.size());
    for (size_t k = 0; k < cut.size(); ++k) {
        auto view = validate(run.documents[k]);
        if (!view.ok()) {
            run.failure = "validate: " + view.error().message;
            return;
        }
        // Slice 0 already writes scope 1, the common target, so its map stays empty. For k = 2 the
        // row leads from the scope filled with 3 to the one filled with 1.
        if (k > 0) {
            AnonymousScopeRow row{};
            row.source.fill(static_cast<uint8_t>(k + 1));
            row.target.fill(1);
            maps[k].push_back(AnonymousScopeMap{row});
        }
        run.slices.push_back(compile_slice(*view, maps[k], kNamespace));
        // The inputs built further down dereference each slice's program without asking again, so
        // a slice that has none must end the run here.
        if (!run.slices.back().program) {
            run.failure = "slice " + std::to_string(k) + ": " + run.slices.back().failure;
            return;
        }
    }
    std::vector<roles::ObjectRoleSignature> objects;
    std::vector<roles::DataPropertySignature> data;
    for (const CompiledSlice& s : run.slices) {
        objects.push_back(s.objects);
        data.push_back(s.data);
    }
    // The role signatures are merged first because the merge of the programs takes the combined
    // ones as arguments, beside each slice's own signatures in its input.
    auto merged_objects = roles::merge_object_role_slices(objects);
    auto merged_data = roles::merge_data_property_slices(data);
    if (!merged_objects.ok() || !merged_data.ok()) {
        run.failure = "role merge";
        return;
    }
    // The inputs hold pointers into run.slices, which has reached its final size by now. What a
    // slice spent on symbols is passed separately from the counters its program carries.
    std::vector<NamedClassSliceInput> inputs;
    for (const CompiledSlice& s : run.slices)
        inputs.push_back({&*s.program, s.seed.symbol_work, s.seed.symbol_owned_bytes, &s.objects, &s.data});
    auto merged = merge_named_class_slices(inputs, *merged_objects, *merged_data, limits);
    if (!merged.ok()) {
        run.failure = merged.error().message;
        return;
    }
    run.merged = std::move(*merged);
}

// Compiles the whole ontology as one slice and returns the transcript that every cut is measured
// against. On failure it returns an empty list, which the caller has to check before comparing.
std::vector<std::string> one_slice_transcript(const std::vector<AxiomMaker>& axioms) {
    std::vector<size_t> all;
    for (size_t i = 0; i < axioms.size(); ++i) all.push_back(i);
    SlicedRun run;
    run_cut(axioms, {all}, run);
    EXPECT_TRUE(run.merged) << run.failure;
    // An ASSERT cannot be used in a function that returns a value, so the EXPECT above records the
    // failure and this return keeps the empty optional from being dereferenced.
    if (!run.merged) return {};
    // The single compile itself and its merge of one slice state the same.
    EXPECT_TRUE(same_transcript(program_transcript(*run.merged), program_transcript(*run.slices[0].program)));
    // Every axiom but the declarations compiles, and every family has
    // something to show, so a lost record cannot hide.
    const NamedClassProgram& p = *run.slices[0].program;
    EXPECT_EQ(p.deferred_roots, 0u);
    // The ontology has 28 axioms, three of them declarations, which leaves 25 compiled roots.
    // Another declaration in ontology() changes the 3 here as well.
    EXPECT_EQ(p.compiled_roots, axioms.size() - 3);
    EXPECT_FALSE(p.items.disjoint_classes.empty());
    EXPECT_FALSE(p.items.has_keys.empty());
    EXPECT_FALSE(p.negative_facts.empty());
    // The reference is the slice's own program and not the merged one, so the cuts are compared
    // with a result the merge has not touched.
    return program_transcript(p);
}

// Keeps each family whole and deals the families out in turn by their number modulo the slice
// count. Declarations are family 0 and subclass axioms family 1, so with two or four slices the
// declaration of A lies in slice 0 and the subclass axioms that use A in slice 1.
Cut by_family(const std::vector<AxiomMaker>& axioms, size_t slices) {
    Cut cut(slices);
    std::vector<std::string> families;
    for (const AxiomMaker& a : axioms)
        if (std::find(families.begin(), families.end(), a.family) == families.end()) families.push_back(a.family);
    for (size_t i = 0; i < axioms.size(); ++i) {
        const size_t family = static_cast<size_t>(std::find(families.begin(), families.end(), axioms[i].family) - families.begin());
        cut[family % slices].push_back(i);
    }
    return cut;
}

// The generator's raw output is reduced directly, since the standard fixes the sequence of mt19937
// but not that of its distributions. A seed thus names the same cut on every platform, and a
// failure can be repeated from its trace. A slice may come out empty.
Cut at_random(const std::vector<AxiomMaker>& axioms, size_t slices, uint32_t seed) {
    std::mt19937 random(seed);
    Cut cut(slices);
    for (size_t i = 0; i < axioms.size(); ++i) cut[random() % slices].push_back(i);
    return cut;
}

// Each of the two slice counts gets one cut by family and six at random, 14 in all. They all have
// to give the same transcript, which makes the result independent of where an axiom lies.
TEST(NamedClassMerge, EveryCutMergesIntoTheOneSliceProgram) {
    const std::vector<AxiomMaker> axioms = ontology();
    const std::vector<std::string> whole = one_slice_transcript(axioms);
    // Stops the test when the reference compile failed, as comparing the cuts with an empty
    // transcript would only bury the first error.
    ASSERT_FALSE(whole.empty());
    std::vector<std::pair<std::string, Cut>> cuts;
    for (size_t slices : {2, 4}) {
        cuts.push_back({"by family into " + std::to_string(slices), by_family(axioms, slices)});
        for (uint32_t seed = 1; seed <= 6; ++seed)
            cuts.push_back({"at random into " + std::to_string(slices) + ", seed " + std::to_string(seed),
                            at_random(axioms, slices, seed)});
    }
    for (const auto& [name, cut] : cuts) {
        SCOPED_TRACE(name);
        SlicedRun run;
        run_cut(axioms, cut, run);
        // The next check dereferences the program, so a failed cut ends the test here. The trace
        // above names the cut.
        ASSERT_TRUE(run.merged) << run.failure;
        EXPECT_TRUE(same_transcript(program_transcript(*run.merged), whole));
    }
}

// The merged program as assembly takes it: the eight domains in the byte
// order of their kind names, and the program fragment whole.
TEST(NamedClassMerge, TheMergedProgramBecomesTheAssemblyInput) {
    const std::vector<AxiomMaker> axioms = ontology();
    SlicedRun run;
    run_cut(axioms, by_family(axioms, 2), run);
    ASSERT_TRUE(run.merged) << run.failure;
    // A copy, because the assembly call takes its program by move. The sizes are read from it
    // beforehand, since they cannot be relied on after the move.
    NamedClassProgram merged = *run.merged;
    const size_t clauses = merged.clauses.size(), facts = merged.positive_facts.size();
    const size_t negative = merged.negative_facts.size(), predicates = merged.predicates.predicates.size();
    const uint64_t deferred = merged.deferred_roots;
    // SlicedRun does not keep the combined role signatures, so they are merged again here from the
    // same slices.
    std::vector<roles::ObjectRoleSignature> objects;
    std::vector<roles::DataPropertySignature> data;
    for (const CompiledSlice& s : run.slices) {
        objects.push_back(s.objects);
        data.push_back(s.data);
    }
    auto merged_objects = roles::merge_object_role_slices(objects);
    auto merged_data = roles::merge_data_property_slices(data);
    ASSERT_TRUE(merged_objects.ok() && merged_data.ok());
    const auto input = permanent_program::named_class_assembly_input(std::move(merged), *merged_objects, *merged_data);
    std::vector<std::string> kinds;
    for (const rules::SymbolDomain& d : input.symbol_domains) kinds.emplace_back(rules::symbol_domain_kind_word(d.kind));
    EXPECT_EQ(kinds, (std::vector<std::string>{"class_expression", "data_property", "data_range", "data_value", "entity",
                                                "individual", "object_role", "source_literal"}));
    EXPECT_EQ(input.program.clauses.size(), clauses);
    EXPECT_EQ(input.program.positive_facts.size(), facts);
    EXPECT_EQ(input.program.negative_facts.size(), negative);
    EXPECT_EQ(input.program.predicates.size(), predicates);
    EXPECT_EQ(input.uncompiled_root_count, deferred);
    EXPECT_TRUE(permanent_program::evidence(input.evidence, permanent_program::NamedClassEvidence::assertions));
    // The declared entities are class A, property p and individual a. Entities that are merely
    // used, such as B or q, do not count.
    EXPECT_EQ(input.declared_entities.size(), 3u);
}

// A program to merge many times over: a small compiled slice.
struct OneSlice {
    EncodedDocument document;
    CompiledSlice slice;
    // A constructor cannot report a failed check, so a document that does not validate leaves the
    // slice without a program. Every test asserts that the program exists before it uses the
    // object.
    OneSlice() {
        W w;
        w.axiom(w.sub_class_of(w.entity("class", "http://x/A"), w.entity("class", "http://x/B")));
        document = w.finish();
        auto view = validate(document);
        if (view.ok()) slice = compile_slice(*view);
    }
    // The result points into this object, so the object has to outlive it, and the program has to
    // be present. Copies of the input are cheap and all name the same program.
    NamedClassSliceInput input() const {
        return {&*slice.program, slice.seed.symbol_work, slice.seed.symbol_owned_bytes, &slice.objects, &slice.data};
    }
};

// Turns the outcome into one string, with "ok" for success, so a test can compare it directly. The
// slice's own role signatures serve as the merged ones, which fits because the callers build their
// inputs from that same slice.
std::string merge_error(std::span<const NamedClassSliceInput> inputs, const CompiledSlice& roles,
                        const NamedClassLimits& limits) {
    auto merged = merge_named_class_slices(inputs, roles.objects, roles.data, limits);
    return merged.ok() ? "ok" : merged.error().message;
}

TEST(NamedClassMerge, TheSliceCountLimitAdmitsItsValueAndNoMore) {
    const OneSlice one;
    ASSERT_TRUE(one.slice.program) << one.slice.failure;
    NamedClassLimits limits;
    // A work limit the slices' own spending passes: the merge fails right
    // after the slice check, whatever the count.
    limits.work_units = 1;
    // These are 32769 copies of one input, all pointing to the same program, so the large count
    // costs little memory.
    std::vector<NamedClassSliceInput> inputs(32769, one.input());
    // A work error shows that the slice count was accepted, since that check comes first. One more
    // input, 32770 in all, changes the error to the one about the count.
    EXPECT_EQ(merge_error(inputs, one.slice, limits), "named-class compilation exceeds its work limit");
    inputs.push_back(one.input());
    EXPECT_EQ(merge_error(inputs, one.slice, limits), "named-class slice count exceeds its limit");
    EXPECT_EQ(merge_error({}, one.slice, limits), "encoded program merge requires at least one slice");
}

TEST(NamedClassMerge, TheBudgetStartsWithWhatTheSlicesSpent) {
    const OneSlice one;
    ASSERT_TRUE(one.slice.program) << one.slice.failure;
    const std::vector<NamedClassSliceInput> inputs(3, one.input());
    // Each slice has spent work in two stages, on its symbols and on its program, and the merge
    // starts from the sum of both over all three inputs.
    const uint64_t work = 3 * (one.slice.seed.symbol_work + one.slice.program->work_units);
    const uint64_t owned = 3 * (one.slice.seed.symbol_owned_bytes + one.slice.program->owned_bytes);
    auto merged = merge_named_class_slices(inputs, one.slice.objects, one.slice.data, {});
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    // Strictly greater, since the merge adds its own cost to what it inherits.
    EXPECT_GT(merged->work_units, work);
    EXPECT_GT(merged->owned_bytes, owned);
    NamedClassLimits limits;
    // One unit below the slices' total fails before the merge has added anything. The last case
    // sets the limit to exactly that total, which admits the inherited spending but leaves nothing
    // for the merge itself.
    limits.work_units = work - 1;
    EXPECT_EQ(merge_error(inputs, one.slice, limits), "named-class compilation exceeds its work limit");
    limits = {};
    limits.owned_bytes = owned - 1;
    EXPECT_EQ(merge_error(inputs, one.slice, limits), "named-class compilation exceeds its owned-byte limit");
    limits = {};
    limits.work_units = work;
    EXPECT_EQ(merge_error(inputs, one.slice, limits), "named-class compilation exceeds its work limit")
        << "the merge's own work comes on top of the slices'";
}

TEST(NamedClassMerge, FlagsAreOredAndTheSmallestRetainedMagnitudeWins) {
    const OneSlice one;
    ASSERT_TRUE(one.slice.program) << one.slice.failure;
    struct Case {
        std::vector<std::optional<std::vector<uint8_t>>> magnitudes;
        std::optional<std::vector<uint8_t>> smallest;
    };
    using M = std::vector<uint8_t>;
    // The last byte weighs most. In the third case the top bytes 2 and 1 decide, whatever the 9 in
    // front. In the fourth, 2^40 loses to 2^40 - 1, which is one byte shorter. In the fifth the
    // top bytes are equal and the first byte decides, giving 2^32 + 1 over 2^32 + 2. An empty
    // entry never wins against a number.
    const std::vector<Case> cases = {
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{std::nullopt, M{0, 0, 0, 0, 1}}, M{0, 0, 0, 0, 1}},
        // Little-endian: the highest byte decides, then length.
        {{M{9, 0, 0, 0, 2}, M{0, 0, 0, 0, 1}}, M{0, 0, 0, 0, 1}},
        {{M{0, 0, 0, 0, 0, 1}, M{255, 255, 255, 255, 255}}, M{255, 255, 255, 255, 255}},
        {{M{1, 0, 0, 0, 1}, M{2, 0, 0, 0, 1}, std::nullopt}, M{1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<NamedClassProgram> programs;
        for (size_t i = 0; i < c.magnitudes.size(); ++i) {
            programs.push_back(*one.slice.program);
            programs.back().retained_overflow_magnitude = c.magnitudes[i];
            // Clears whatever evidence the compile set, so only the two flags set below can reach
            // the merged program.
            programs.back().evidence = SemanticEvidenceFlags{};
        }
        // The flags go into the first and the last program, which are different ones because every
        // case has at least two. Finding both in the result shows that they are combined and not
        // taken from one slice. The keys flag is set nowhere and has to stay false.
        programs[0].evidence.nominals = true;
        programs.back().evidence.rules = true;
        // The inputs take the addresses of the programs, so they are built only after that list is
        // complete. Adding a program later could move the others and leave the pointers dangling.
        std::vector<NamedClassSliceInput> inputs;
        for (const NamedClassProgram& p : programs)
            inputs.push_back({&p, 0, 0, &one.slice.objects, &one.slice.data});
        auto merged = merge_named_class_slices(inputs, one.slice.objects, one.slice.data, {});
        ASSERT_TRUE(merged.ok()) << merged.error().message;
        EXPECT_EQ(merged->retained_overflow_magnitude, c.smallest);
        EXPECT_TRUE(merged->evidence.nominals);
        EXPECT_TRUE(merged->evidence.rules);
        EXPECT_FALSE(merged->evidence.keys);
        // The same root in every slice is one compiled root.
        EXPECT_EQ(merged->compiled_roots, 1u);
    }
}

// Slices that disagree about one key fail, naming what disagreed.
TEST(NamedClassMerge, DisagreeingSlicesAreInvariantErrors) {
    const OneSlice one;
    ASSERT_TRUE(one.slice.program) << one.slice.failure;
    struct Case {
        const char* name;
        // Changes one thing in a copy of the valid program, so that each case reaches the one
        // check whose message it expects.
        std::function<void(NamedClassProgram&)> damage;
        const char* message;
    };
    // Some cases contradict the intact slice, such as the altered display under an unchanged key.
    // Others break a rule within the damaged slice itself: the identifier 5 in position 1 breaks
    // the dense numbering, two equal keys break the strict key order, and a raised root count no
    // longer matches the recorded roots.
    const std::vector<Case> cases = {
        {"display", [](NamedClassProgram& p) { p.classes.domain.values[0].display += "x"; },
         "merged class-expression symbol key has conflicting metadata"},
        {"identifier", [](NamedClassProgram& p) { p.entities.domain.values[1].identifier = 5; },
         "merged entity source IDs are not dense"},
        {"key order", [](NamedClassProgram& p) { p.classes.domain.values[1].key = p.classes.domain.values[0].key; },
         "merged class-expression source keys are not canonical"},
        {"kind", [](NamedClassProgram& p) { p.individuals.domain.kind = rules::SymbolDomainKind::entity; },
         "merged individual domain changed kind"},
        {"class signature", [](NamedClassProgram& p) { p.classes.class_signature.pop_back(); },
         "merged class signature no longer covers its entity domain"},
        {"compiled roots", [](NamedClassProgram& p) { p.compiled_roots += 1; },
         "merged source compiled-root identities are incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedClassProgram damaged = *one.slice.program;
        c.damage(damaged);
        // The intact slice comes first and the damaged copy second. The copy reports no symbol
        // costs, which does not matter here because the default limits apply.
        const std::vector<NamedClassSliceInput> inputs = {one.input(), {&damaged, 0, 0, &one.slice.objects, &one.slice.data}};
        EXPECT_EQ(merge_error(inputs, one.slice, {}), c.message);
    }
}

// A merge of one slice emits from the same inputs as the slice's compile
// did: it keeps the slice's output and charges what that emission charged.
// The program and the counters equal those of a merge that emits again.
struct SingleSliceMerge {
    std::optional<NamedClassProgram> program;
    std::string failure;
};

// Merges a single slice whose program is given separately, so a test can pass an altered copy
// while the symbol costs and role signatures still come from the slice. The role signatures go
// through their own merges first, as in run_cut.
SingleSliceMerge merge_alone(const CompiledSlice& slice, const NamedClassProgram& program,
                             const NamedClassLimits& limits = {}) {
    SingleSliceMerge out;
    auto objects = roles::merge_object_role_slices(std::vector<roles::ObjectRoleSignature>{slice.objects});
    auto data = roles::merge_data_property_slices(std::vector<roles::DataPropertySignature>{slice.data});
    if (!objects.ok() || !data.ok()) {
        out.failure = "role merge";
        return out;
    }
    const NamedClassSliceInput input{&program, slice.seed.symbol_work, slice.seed.symbol_owned_bytes, &slice.objects,
                                     &slice.data};
    // The span covers the one local input, which stays alive for the whole call, so no vector is
    // needed.
    auto merged = merge_named_class_slices(std::span<const NamedClassSliceInput>(&input, 1), *objects, *data, limits);
    if (!merged.ok()) out.failure = merged.error().message;
    else out.program = std::move(*merged);
    return out;
}

// The slice's program with its emission record dropped: its merge has to
// emit again.
NamedClassProgram without_record(const NamedClassProgram& program) {
    NamedClassProgram copy = program;
    copy.emission = EmissionRecord{};
    return copy;
}

TEST(NamedClassMerge, OneSliceKeepsItsEmissionAndChargesWhatEmittingAgainCharges) {
    const std::vector<AxiomMaker> axioms = ontology();
    std::vector<size_t> all;
    for (size_t i = 0; i < axioms.size(); ++i) all.push_back(i);
    SlicedRun run;
    run_cut(axioms, {all}, run);
    ASSERT_TRUE(run.merged) << run.failure;
    const OneSlice one;
    ASSERT_TRUE(one.slice.program) << one.slice.failure;
    // Runs the checks on the full ontology and on the single subclass axiom, so the equal charges
    // are not a matter of one program's size.
    for (const CompiledSlice* slice : std::vector<const CompiledSlice*>{&run.slices[0], &one.slice}) {
        // Without a recorded emission both merges would emit again, and their agreement would
        // prove nothing about keeping the output.
        ASSERT_TRUE(slice->program->emission.recorded);
        const SingleSliceMerge kept = merge_alone(*slice, *slice->program);
        const SingleSliceMerge again = merge_alone(*slice, without_record(*slice->program));
        ASSERT_TRUE(kept.program && again.program) << kept.failure << again.failure;
        EXPECT_TRUE(same_transcript(program_transcript(*kept.program), program_transcript(*again.program)));
        EXPECT_EQ(kept.program->work_units, again.program->work_units);
        EXPECT_EQ(kept.program->owned_bytes, again.program->owned_bytes);
        // Rules out that the equal emission counters below are merely both zero.
        EXPECT_GT(kept.program->emission.work_units, 0u);
        EXPECT_EQ(kept.program->emission.work_units, again.program->emission.work_units);
        EXPECT_EQ(kept.program->emission.owned_bytes, again.program->emission.owned_bytes);
        // At the work limit the re-emitting merge just reaches, both pass;
        // one unit below, both fail with the stage's own words.
        NamedClassLimits limits;
        // The total of the re-emitting merge is the tightest limit it can pass, since limits are
        // inclusive. The merge that keeps its output has to pass at the same value and fail one
        // unit lower, or the shortcut would change which programs are accepted.
        limits.work_units = again.program->work_units;
        EXPECT_TRUE(merge_alone(*slice, *slice->program, limits).program);
        limits.work_units -= 1;
        EXPECT_EQ(merge_alone(*slice, *slice->program, limits).failure,
                  merge_alone(*slice, without_record(*slice->program), limits).failure);
        // Two successful merges would also have equal failure strings, both empty, so the text
        // itself is pinned here.
        EXPECT_EQ(merge_alone(*slice, *slice->program, limits).failure, "named-class compilation exceeds its work limit");
        limits = {};
        limits.owned_bytes = again.program->owned_bytes - 1;
        EXPECT_EQ(merge_alone(*slice, *slice->program, limits).failure,
                  "named-class compilation exceeds its owned-byte limit");
    }
}

// A slice lent as spent gives up its lists instead of a copy; lending any
// other program than the slice's own is refused.
TEST(NamedClassMerge, OneSliceLentAsSpentGivesUpItsListsToTheMerge) {
    const OneSlice one;
    ASSERT_TRUE(one.slice.program) << one.slice.failure;
    // The ordinary merge, which leaves the slice as it was, gives the result and the costs that
    // the lending merge has to match.
    const SingleSliceMerge copied = merge_alone(one.slice, *one.slice.program);
    ASSERT_TRUE(copied.program) << copied.failure;
    auto objects = roles::merge_object_role_slices(std::vector<roles::ObjectRoleSignature>{one.slice.objects});
    auto data = roles::merge_data_property_slices(std::vector<roles::DataPropertySignature>{one.slice.data});
    ASSERT_TRUE(objects.ok() && data.ok());
    // The merge empties what it is lent, so it gets a copy. The slice's own program is needed
    // intact for the second half of the test.
    NamedClassProgram lent = *one.slice.program;
    NamedClassSliceInput input = one.input();
    input.program = &lent;
    // A program is lent by naming the same object in both members: program says what to merge, and
    // spent permits the merge to take its lists.
    input.spent = &lent;
    auto taken = merge_named_class_slices(std::span<const NamedClassSliceInput>(&input, 1), *objects, *data, {});
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    EXPECT_TRUE(same_transcript(program_transcript(*taken), program_transcript(*copied.program)));
    EXPECT_EQ(taken->work_units, copied.program->work_units);
    // Taking the lists over is charged like copying them, so lending cannot change whether a merge
    // stays within its limits.
    EXPECT_EQ(taken->owned_bytes, copied.program->owned_bytes);
    EXPECT_FALSE(taken->clauses.empty());
    EXPECT_TRUE(lent.clauses.empty());
    EXPECT_TRUE(lent.predicates.predicates.empty());
    // This copy has the same contents as the slice's program but is another object. Its refusal
    // shows that the merge compares the objects themselves and not what they hold.
    NamedClassProgram other = *one.slice.program;
    input.program = one.slice.program ? &*one.slice.program : nullptr;
    input.spent = &other;
    auto refused = merge_named_class_slices(std::span<const NamedClassSliceInput>(&input, 1), *objects, *data, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "merged slice lent another program than its own");
}

// Whether the merge kept the slice's output shows in a marker clause added
// to the slice's output alone: the merge keeps it only when nothing the
// emission reads differs.
TEST(NamedClassMerge, OneSliceEmitsAgainWhenAnythingTheEmissionReadsDiffers) {
    const OneSlice one;
    ASSERT_TRUE(one.slice.program) << one.slice.failure;
    struct Case {
        const char* name;
        // May alter the program, the limits or both. It gets them after the marker clause is added
        // and before the merge, with the limits still at their defaults.
        std::function<void(NamedClassProgram&, NamedClassLimits&)> change;
        bool kept;
    };
    // The limits in the record are those the emission ran under. One below the recorded value
    // forces a new emission, which still succeeds because the slice is so small; one above keeps
    // the output, as whatever fitted the old limit fits the new one.
    const std::vector<Case> cases = {
        {"nothing", [](NamedClassProgram&, NamedClassLimits&) {}, true},
        {"no record", [](NamedClassProgram& p, NamedClassLimits&) { p.emission.recorded = false; }, false},
        {"another role count", [](NamedClassProgram& p, NamedClassLimits&) { p.emission.symbols.object_role_count += 1; },
         false},
        {"another bottom data property",
         [](NamedClassProgram& p, NamedClassLimits&) { p.emission.symbols.bottom_data_property += 1; }, false},
        {"a lower clause limit",
         [](NamedClassProgram& p, NamedClassLimits& l) { l.clause_count = p.emission.clause_count_limit - 1; }, false},
        {"a lower fact limit",
         [](NamedClassProgram& p, NamedClassLimits& l) { l.fact_count = p.emission.fact_count_limit - 1; }, false},
        {"a lower predicate limit",
         [](NamedClassProgram& p, NamedClassLimits& l) { l.predicate_count = p.emission.predicate_count_limit - 1; },
         false},
        {"a lower provenance limit",
         [](NamedClassProgram& p, NamedClassLimits& l) { l.provenance_count = p.emission.provenance_count_limit - 1; },
         false},
        {"a higher clause limit", [](NamedClassProgram& p, NamedClassLimits& l) { l.clause_count = p.emission.clause_count_limit + 1; },
         true},
        {"other named individuals", [](NamedClassProgram& p, NamedClassLimits&) { p.named_individuals.push_back(7); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedClassProgram source = *one.slice.program;
        ASSERT_FALSE(source.clauses.empty());
        // The marker repeats the last clause, so it is a well-formed clause that the emission
        // itself would not have added. An emission that runs again builds the clauses anew and the
        // marker disappears.
        source.clauses.push_back(source.clauses.back());
        NamedClassLimits limits;
        c.change(source, limits);
        const SingleSliceMerge merged = merge_alone(one.slice, source, limits);
        ASSERT_TRUE(merged.program) << merged.failure;
        // With n clauses in the untouched slice, a kept output has n + 1 and a new emission has n,
        // so the size alone tells which way the merge went.
        EXPECT_EQ(merged.program->clauses.size(), one.slice.program->clauses.size() + (c.kept ? 1 : 0));
    }
}

}  // namespace named_class_merge_test
}  // namespace tarnwick::encoded::named_classes::testing
