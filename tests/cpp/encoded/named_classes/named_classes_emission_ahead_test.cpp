// The emission stages with the predicates and the facts made ahead on worker
// threads emit what they emit in turn: the same program and counters and,
// under every limit, the same error. Programs come from the fuzzing
// generator's documents and from a writer of many assertions, and the
// limits are swept over what the emission spends, so that each handover is
// refused somewhere.
#include <gtest/gtest.h>

#include <random>

#include "encoded/named_classes/program_emission.hpp"
#include "named_class_programs.hpp"
#include "named_classes_compiler_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_emission_ahead_test {

struct EmissionOutcome {
    std::string error;
    std::vector<std::string> transcript;
    uint64_t work = 0, owned = 0;
    friend bool operator==(const EmissionOutcome&, const EmissionOutcome&) = default;
};

// Emits the items of `compiled` again under `limits`.
EmissionOutcome emit(const NamedClassProgram& compiled, const NamedClassLimits& limits, uint64_t ahead_min_items) {
    NamedClassProgram p = compiled;
    p.provenance = {};
    p.predicates = {};
    p.scalar_order = {};
    p.clauses.clear();
    p.positive_facts.clear();
    p.negative_facts.clear();
    NamedClassBudget budget{limits};
    EmissionOutcome out;
    auto status = emit_named_class_program(p, compiled.emission.symbols, budget, ahead_min_items);
    if (status.ok())
        out.transcript = program_transcript(p);
    else
        out.error = std::string(status.error().code) + ": " + status.error().message;
    out.work = budget.work;
    out.owned = budget.owned;
    return out;
}

// Work, owned-byte and count limits spread over what `whole` spent, each
// also one below the exact amount.
std::vector<NamedClassLimits> limit_sweep(const NamedClassProgram& p, const EmissionOutcome& whole) {
    std::vector<NamedClassLimits> sweep = {NamedClassLimits{}};
    for (uint64_t part : {0, 2, 4, 5, 6, 8, 10}) {
        for (const uint64_t slack : {uint64_t{0}, uint64_t{1}}) {
            NamedClassLimits work, owned;
            work.work_units = whole.work * part / 10 - (part == 10 ? slack : 0);
            owned.owned_bytes = whole.owned * part / 10 - (part == 10 ? slack : 0);
            sweep.insert(sweep.end(), {work, owned});
        }
    }
    NamedClassLimits counts;
    counts.predicate_count = p.predicates.predicates.size() - 1;
    sweep.push_back(counts);
    counts = {};
    counts.clause_count = p.clauses.size() - 1;
    sweep.push_back(counts);
    counts = {};
    counts.fact_count = p.positive_facts.empty() ? 0 : p.positive_facts.size() - 1;
    sweep.push_back(counts);
    return sweep;
}

void expect_same_emission(const NamedClassProgram& compiled, const std::string& label) {
    const EmissionOutcome whole = emit(compiled, {}, UINT64_MAX);
    ASSERT_TRUE(whole.error.empty()) << label << ": " << whole.error;
    // The recorded run is the one emitted again.
    EXPECT_EQ(whole.work, compiled.emission.work_units) << label;
    EXPECT_EQ(whole.owned, compiled.emission.owned_bytes) << label;
    for (const NamedClassLimits& limits : limit_sweep(compiled, whole)) {
        const EmissionOutcome in_turn = emit(compiled, limits, UINT64_MAX);
        const EmissionOutcome ahead = emit(compiled, limits, 0);
        EXPECT_EQ(ahead, in_turn) << label << " work limit " << limits.work_units << " owned limit "
                                  << limits.owned_bytes << ": " << ahead.error << " / " << in_turn.error;
    }
}

TEST(EmissionAhead, SameProgramAsInTurnUnderEveryLimit) {
    // Classes, restrictions, and individuals with class, property and
    // negative assertions, so that every stage has rows.
    W w;
    std::mt19937 rng(7);
    std::vector<uint32_t> classes, properties, individuals;
    for (int i = 0; i < 12; ++i) classes.push_back(w.entity("class", "http://x/C" + std::to_string(i)));
    for (int i = 0; i < 3; ++i) properties.push_back(w.object_property("http://x/p" + std::to_string(i)));
    for (int i = 0; i < 20; ++i) individuals.push_back(w.entity("named_individual", "http://x/a" + std::to_string(i)));
    auto pick = [&](const std::vector<uint32_t>& v) { return v[rng() % v.size()]; };
    const auto none = W::set({});
    for (int r = 0; r < 120; ++r) {
        switch (rng() % 5) {
            case 0: w.axiom(w.sub_class_of(pick(classes), pick(classes))); break;
            case 1:
                w.axiom(w.sub_class_of(pick(classes), w.add(NodeTag::ObjectSomeValuesFrom,
                                                            {W::node(pick(properties)), W::node(pick(classes))})));
                break;
            case 2: w.axiom(w.add(NodeTag::ClassAssertion, {W::node(pick(classes)), W::node(pick(individuals)), none})); break;
            case 3:
                w.axiom(w.add(NodeTag::ObjectPropertyAssertion,
                              {W::node(pick(properties)), W::node(pick(individuals)), W::node(pick(individuals)), none}));
                break;
            default:
                w.axiom(w.add(NodeTag::NegativeObjectPropertyAssertion,
                              {W::node(pick(properties)), W::node(pick(individuals)), W::node(pick(individuals)), none}));
                break;
        }
    }
    const EncodedDocument document = w.finish();
    auto view = encoded::testing::validate(document);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const CompiledSlice slice = compile_slice(*view);
    ASSERT_TRUE(slice.program) << slice.failure;
    ASSERT_FALSE(slice.program->negative_facts.empty());
    expect_same_emission(*slice.program, "assertions");
}

TEST(EmissionAhead, SameProgramOnGeneratedDocuments) {
    std::mt19937 rng(20261220);
    int compared = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<uint8_t> bytes(512 + rng() % 2048);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        const std::unique_ptr<GeneratedSlice> generated = generated_slice(bytes);
        if (!generated) continue;
        const CompiledSlice slice = compile_slice(generated->view);
        if (!slice.program) continue;
        expect_same_emission(*slice.program, "round " + std::to_string(round));
        ++compared;
    }
    EXPECT_GT(compared, 40);
}

}  // namespace named_classes_emission_ahead_test
}  // namespace tarnwick::encoded::named_classes::testing
