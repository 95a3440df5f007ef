// The merge of named-class slices: an ontology compiled as one slice and
// cut into two and four slices (by axiom kind and at random, declarations
// apart from their uses, an anonymous individual shared through a scope
// map) merges into the program of the one-slice compile; and the merge's
// own limits and combinations.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "encoded/named_classes/slice_merge.hpp"
#include "named_class_driver_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace {

using encoded::testing::validate;
using W = DocumentWriter;

constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";

// One axiom of the test ontology, written into any slice's writer. The
// scope byte names the anonymous individuals' scope in that slice.
struct AxiomMaker {
    // Groups the axioms for by_family; axioms with the same text here always land in the same
    // slice of such a cut.
    const char* family;
    // Builds the axiom's node and returns its id without registering it; run_cut passes the id to
    // w.axiom. It can run again on another writer, as each cut does, because ids are fetched from
    // the writer it is given.
    std::function<uint32_t(W&, uint8_t scope)> write;
};

// The label is the same everywhere, so two slices name different individuals until their scopes
// are mapped onto one.
uint32_t anonymous(W& w, uint8_t scope) {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(scope);
    return w.anonymous_individual(bytes, "x");
}

// The makers capture the local helpers by value because they outlive this function; a capture by
// reference would dangle once the vector is returned.
std::vector<AxiomMaker> ontology() {
    auto cls = [](W& w, const char* name) { return w.entity("class", std::string("http://x/") + name); };
    auto ind = [](W& w, const char* name) { return w.entity("named_individual", std::string("http://x/") + name); };
    auto none = W::set({});
    return {
        {"declaration", [=](W& w, uint8_t) { return w.declaration(cls(w, "A")); }},
        {"declaration", [=](W& w, uint8_t) { return w.declaration(w.object_property("http://x/p")); }},
        {"declaration", [=](W& w, uint8_t) { return w.declaration(ind(w, "a")); }},
        {"subclass", [=](W& w, uint8_t) { return w.sub_class_of(cls(w, "A"), cls(w, "B")); }},
        {"subclass", [=](W& w, uint8_t) { return w.sub_class_of(cls(w, "B"), cls(w, "C")); }},
        {"subclass",
         [=](W& w, uint8_t) {
             const uint32_t some = w.add(NodeTag::ObjectSomeValuesFrom, {W::node(w.object_property("http://x/p")),
                                                                        W::node(cls(w, "C"))});
             return w.sub_class_of(cls(w, "D"), some);
         }},
        {"subclass",
         [=](W& w, uint8_t) {
             const uint32_t both = w.add(NodeTag::ObjectIntersectionOf, {W::set({cls(w, "A"), cls(w, "D")})});
             return w.sub_class_of(both, cls(w, "E"));
         }},
        {"equivalence",
         [=](W& w, uint8_t) { return w.add(NodeTag::EquivalentClasses, {W::set({cls(w, "E"), cls(w, "F")}), none}); }},
        {"disjoint",
         [=](W& w, uint8_t) {
             const uint32_t not_b = w.add(NodeTag::ObjectComplementOf, {W::node(cls(w, "B"))});
             // Disjointness from the complement of B says the same as F being a subclass of B, so
             // this axiom brings a negated operand into the guard encoding.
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
        {"key",
         [=](W& w, uint8_t) {
             return w.add(NodeTag::HasKey, {W::node(cls(w, "A")), W::set({w.object_property("http://x/p")}), none, none});
         }},
        {"assertion",
         [=](W& w, uint8_t) { return w.add(NodeTag::ClassAssertion, {W::node(cls(w, "A")), W::node(ind(w, "a")), none}); }},
        {"assertion",
         [=](W& w, uint8_t) { return w.add(NodeTag::ClassAssertion, {W::node(cls(w, "B")), W::node(ind(w, "b")), none}); }},
        {"assertion",
         [=](W& w, uint8_t scope) {
             // The same anonymous individual is also the object of the role assertion below. When
             // a cut separates the two axioms, the merge has to recognise one individual written
             // under two scopes.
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
             // C is also a positive superclass, a data domain and the type of the anonymous
             // individual, so its negation may be introduced in a slice other than the ones that
             // use C itself.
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

// Shared by the slices of every cut and by the uncut compile, so the programs being compared do
// not differ in their namespace.
const DefinitionNamespace kNamespace = [] {
    Digest d{};
    d.fill(0x42);
    return DefinitionNamespace(d);
}();

// Compiles every slice (slice k's anonymous scope is k + 1, mapped to
// scope 1 by a scope map) and merges the programs.
struct SlicedRun {
    // The documents stay here together with the slices compiled from them for the whole run.
    std::vector<EncodedDocument> documents;
    std::vector<CompiledSlice> slices;
    // Holds a value just when every stage succeeded; otherwise failure tells which one stopped the
    // run.
    std::optional<NamedClassProgram> merged;
    std::string failure;
};

// Works in stages: write all documents, validate and compile each slice, merge the role and data
// property signatures, then merge the programs. The first failing stage records its text and
// returns. The limits reach the final merge alone; the slices compile under the defaults, so a
// tight limit tests the merge and not the compiler.
void run_cut(const std::vector<AxiomMaker>& axioms, const Cut& cut, SlicedRun& run,
             const NamedClassLimits& limits = {}) {
    for (size_t k = 0; k < cut.size(); ++k) {
        W w;
        // Slice 0 writes its anonymous individuals under scope 1, slice 1 under scope 2, and so
        // on; the cast to a byte keeps these distinct for up to 255 slices.
        for (size_t i : cut[k]) w.axiom(axioms[i].write(w, static_cast<uint8_t>(k + 1)));
        run.documents.push_back(w.finish());
    }
    // All documents are in place before the first view is taken, so the vector no longer grows and
    // cannot move a document that is being read.
    std::vector<std::vector<AnonymousScopeMap>> maps(cut.size());
    for (size_t k = 0; k < cut.size(); ++k) {
        auto view = validate(run.documents[k]);
        if (!view.ok()) {
            run.failure = "validate: " + view.error().message;
            return;
        }
        // Slice 0 already uses the target scope and needs no map. Slice 2, for example, maps scope
        // 3 to scope 1, which makes its x the x of slice 0.
        if (k > 0) {
            AnonymousScopeRow row{};
            row.source.fill(static_cast<uint8_t>(k + 1));
            row.target.fill(1);
            maps[k].push_back(AnonymousScopeMap{row});
        }
        run.slices.push_back(compile_slice(*view, maps[k], kNamespace));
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
    // The program merge takes both merged signatures as arguments, so they have to be ready first.
    auto merged_objects = roles::merge_object_role_slices(objects);
    auto merged_data = roles::merge_data_property_slices(data);
    if (!merged_objects.ok() || !merged_data.ok()) {
        run.failure = "role merge";
        return;
    }
    // The inputs hold pointers into run.slices. The loop must go by reference, since a copy would
    // be gone after each turn, and run.slices must not grow until the merge is done.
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

// Returns an empty transcript when the run fails, which the caller has to check. EXPECT is used
// because an ASSERT cannot return from a function that has a result.
std::vector<std::string> one_slice_transcript(const std::vector<AxiomMaker>& axioms) {
    std::vector<size_t> all;
    for (size_t i = 0; i < axioms.size(); ++i) all.push_back(i);
    SlicedRun run;
    run_cut(axioms, {all}, run);
    EXPECT_TRUE(run.merged) << run.failure;
    if (!run.merged) return {};
    // The single compile itself and its merge of one slice state the same.
    EXPECT_TRUE(same_transcript(program_transcript(*run.merged), program_transcript(*run.slices[0].program)));
    // The reference is the transcript of the compile itself and not that of the merge, so a fault
    // in merging cannot enter the expected value.
    return program_transcript(*run.slices[0].program);
}

// Families are numbered in order of first appearance and dealt out by remainder. Declarations are
// family 0 and subclass axioms family 1, so with two or four slices the declaration of A is apart
// from the subclass axioms that use it. Assertions are family 11 and go to slice 1 of two or slice
// 3 of four.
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

// The output of mt19937 is fixed by the C++ standard and the remainder adds nothing that varies,
// so a seed gives the same cut on every platform. Axioms keep their relative order within a slice,
// and a slice may end up empty.
Cut at_random(const std::vector<AxiomMaker>& axioms, size_t slices, uint32_t seed) {
    std::mt19937 random(seed);
    Cut cut(slices);
    for (size_t i = 0; i < axioms.size(); ++i) cut[random() % slices].push_back(i);
    return cut;
}

TEST(NamedClassMerge, EveryCutMergesIntoTheOneSliceProgram) {
    const std::vector<AxiomMaker> axioms = ontology();
    const std::vector<std::string> whole = one_slice_transcript(axioms);
    // Without a reference transcript the comparisons below would mean nothing, so the test ends
    // here.
    ASSERT_FALSE(whole.empty());
    std::vector<std::pair<std::string, Cut>> cuts;
    // Each slice count gives one cut by family and six random ones, fourteen cuts in all, and each
    // is compared with the same reference.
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
        // The trace names the cut and the failure text names the stage, so a failing random cut
        // can be repeated from its seed.
        ASSERT_TRUE(run.merged) << run.failure;
        EXPECT_TRUE(same_transcript(program_transcript(*run.merged), whole));
    }
}

}  // namespace
}  // namespace tarnwick::encoded::named_classes::testing
