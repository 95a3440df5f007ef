// The named-class compile with its slice-only stages made ahead on workers
// (the class-bearing roots, the reachability, the individual and
// source-literal symbols) compiles what it compiles in turn: the same
// program and counters and, under every limit, the same error. Documents
// come from the fuzzing generator and from a writer of many assertions,
// and the limits are swept over what the compile spends, so that each
// handover is refused somewhere.
#include <gtest/gtest.h>

#include <random>

#include "named_class_programs.hpp"
#include "named_classes_compiler_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_compile_ahead_test {

struct CompileOutcome {
    std::string error;
    std::vector<std::string> transcript;
    SourceLiteralSymbols literals;
    IndividualSymbols individuals;
    std::vector<GeneratedDataDefinition> data_definitions;
    uint64_t work = 0, owned = 0;
    friend bool operator==(const CompileOutcome&, const CompileOutcome&) = default;
};

CompileOutcome compile_with(const CompiledSlice& slice, const EncodedView<ByteView>& view,
                            const NamedClassLimits& limits, uint64_t ahead_min_roots) {
    CompileOutcome out;
    auto program = compile_named_classes<ByteView>(view, slice.context(), slice.objects, slice.data, {}, std::nullopt,
                                                   limits, {}, ahead_min_roots);
    if (!program.ok()) {
        out.error = std::string(program.error().code) + ": " + program.error().message;
        return out;
    }
    out.transcript = program_transcript(*program);
    out.literals = program->literals;
    out.individuals = program->individuals;
    out.data_definitions = program->data_definitions;
    out.work = program->work_units;
    out.owned = program->owned_bytes;
    return out;
}

// Work and owned-byte limits in tenths of what the whole compile spent,
// the whole amount also one below; then each tenth of the work beside a
// symbol count one below what the program holds. The work and owned-byte
// errors of every stage read alike, so it is the count of a later stage
// that shows a handover taken where the stage in turn would have failed.
std::vector<NamedClassLimits> limit_sweep(const CompileOutcome& whole) {
    std::vector<NamedClassLimits> sweep = {NamedClassLimits{}};
    for (uint64_t part : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
        for (const uint64_t slack : {uint64_t{0}, uint64_t{1}}) {
            if (slack != 0 && part != 10) continue;
            NamedClassLimits work, owned;
            work.work_units = whole.work * part / 10 - slack;
            owned.owned_bytes = whole.owned * part / 10 - slack;
            sweep.insert(sweep.end(), {work, owned});
        }
    }
    const uint64_t individuals = whole.individuals.domain.values.size();
    const uint64_t literals = whole.literals.source_literals.values.size();
    for (uint64_t part = 0; part <= 20; ++part) {
        for (uint64_t NamedClassLimits::*count :
             {&NamedClassLimits::individual_symbol_count, &NamedClassLimits::source_literal_symbol_count}) {
            const uint64_t held = count == &NamedClassLimits::individual_symbol_count ? individuals : literals;
            if (held == 0) continue;
            NamedClassLimits limits;
            limits.work_units = whole.work * part / 20;
            limits.*count = held - 1;
            sweep.push_back(limits);
            limits.work_units = UINT64_MAX;
            limits.owned_bytes = whole.owned * part / 20;
            sweep.push_back(limits);
        }
    }
    return sweep;
}

void expect_same_compile(const EncodedView<ByteView>& view, const std::string& label) {
    const CompiledSlice slice = compile_slice(view);
    if (!slice.program) return;  // refused by an earlier stage
    const CompileOutcome whole = compile_with(slice, view, {}, UINT64_MAX);
    ASSERT_TRUE(whole.error.empty()) << label << ": " << whole.error;
    for (const NamedClassLimits& limits : limit_sweep(whole)) {
        const CompileOutcome in_turn = compile_with(slice, view, limits, UINT64_MAX);
        const CompileOutcome ahead = compile_with(slice, view, limits, 0);
        EXPECT_EQ(ahead, in_turn) << label << " work limit " << limits.work_units << " owned limit "
                                  << limits.owned_bytes << ": " << ahead.error << " / " << in_turn.error;
    }
}

TEST(CompileAhead, SameProgramAsInTurnUnderEveryLimit) {
    // Classes with restrictions and unions (class-bearing roots), data
    // properties with literals (source literals), and individuals.
    W w;
    std::mt19937 rng(11);
    std::vector<uint32_t> classes, properties, data, individuals;
    for (int i = 0; i < 10; ++i) classes.push_back(w.entity("class", "http://x/C" + std::to_string(i)));
    for (int i = 0; i < 3; ++i) properties.push_back(w.object_property("http://x/p" + std::to_string(i)));
    for (int i = 0; i < 2; ++i) data.push_back(w.data_property("http://x/d" + std::to_string(i)));
    for (int i = 0; i < 15; ++i) individuals.push_back(w.entity("named_individual", "http://x/a" + std::to_string(i)));
    const uint32_t integer = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer");
    auto pick = [&](const std::vector<uint32_t>& v) { return v[rng() % v.size()]; };
    const auto none = W::set({});
    for (int r = 0; r < 100; ++r) {
        switch (rng() % 5) {
            case 0:
                w.axiom(w.sub_class_of(pick(classes), w.add(NodeTag::ObjectSomeValuesFrom,
                                                            {W::node(pick(properties)), W::node(pick(classes))})));
                break;
            case 1: {
                const size_t i = rng() % classes.size();
                w.axiom(w.sub_class_of(
                    w.add(NodeTag::ObjectUnionOf, {W::set({classes[i], classes[(i + 1) % classes.size()]})}),
                    pick(classes)));
                break;
            }
            case 2: w.axiom(w.add(NodeTag::ClassAssertion, {W::node(pick(classes)), W::node(pick(individuals)), none})); break;
            case 3:
                w.axiom(w.add(NodeTag::DataPropertyAssertion,
                              {W::node(pick(data)), W::node(pick(individuals)),
                               W::node(w.literal(std::to_string(rng() % 7), integer)), none}));
                break;
            default:
                w.axiom(w.add(NodeTag::ObjectPropertyAssertion,
                              {W::node(pick(properties)), W::node(pick(individuals)), W::node(pick(individuals)), none}));
                break;
        }
    }
    const EncodedDocument document = w.finish();
    auto view = encoded::testing::validate(document);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const CompiledSlice slice = compile_slice(*view);
    ASSERT_TRUE(slice.program) << slice.failure;
    ASSERT_FALSE(slice.program->literals.source_literals.values.empty());
    ASSERT_FALSE(slice.program->individuals.domain.values.empty());
    expect_same_compile(*view, "assertions");
}

TEST(CompileAhead, SameProgramOnGeneratedDocuments) {
    std::mt19937 rng(20261221);
    int compared = 0;
    for (int round = 0; round < 100; ++round) {
        std::vector<uint8_t> bytes(512 + rng() % 2048);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        const std::unique_ptr<GeneratedSlice> generated = generated_slice(bytes);
        if (!generated) continue;
        if (!compile_slice(generated->view).program) continue;
        expect_same_compile(generated->view, "round " + std::to_string(round));
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

}  // namespace named_classes_compile_ahead_test
}  // namespace tarnwick::encoded::named_classes::testing
