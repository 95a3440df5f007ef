// Proofs of different-from pairs against the brute-force decision of our
// own: over seeded random programs (concepts with negations, roles, at-most
// restrictions as annotated equalities, nominals, equalities, inequalities,
// ground disjunctions and disjoint classes through guards), every pair the proof marks must be one that no
// model makes equal. Through sessions, realization with the proof must give
// the document realization without it gives, every pair decided by a merge
// query of its own.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "brute_force_decision.hpp"
#include "clause_program_generator.hpp"
#include "input_document_writer.hpp"
#include "realization_bridge/bridge.hpp"
#include "services/difference_proof.hpp"
#include "session/construction.hpp"
#include "session/operations.hpp"

namespace tarnwick::services::realization {
namespace difference_proof_test {

using tarnwick::testing::ByteReader;
using tarnwick::testing::GeneratedProgram;
using tarnwick::testing::GeneratorLimits;
using tarnwick::testing::GoalAtom;

class Control final : public lib::OperationControl {
public:
    lib::NativeStatus poll_operation_control() override { return {}; }
    lib::NativeStatus observe_memory_and_poll(uint64_t) override { return {}; }
};

// A decided program (no existentials, no data) with at least two
// individuals, drawn from random bytes.
std::optional<GeneratedProgram> decided_program(std::mt19937& rng) {
    std::vector<uint8_t> bytes(192);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    ByteReader in(bytes.data(), bytes.size());
    GeneratorLimits limits;
    limits.max_at_least = 0;
    limits.max_disjointness = 2;
    GeneratedProgram g = tarnwick::testing::generate_program(in, limits);
    if (g.existentials || g.data || g.individuals < 2) return std::nullopt;
    return g;
}

GoalAtom equal(const GeneratedProgram& g, uint32_t a, uint32_t b) {
    rules::GroundAtom atom;
    atom.predicate_id = g.equality;
    atom.arguments = {rules::IndividualTerm{a}, rules::IndividualTerm{b}};
    atom.provenance_ids = {0};
    return GoalAtom{atom, false};
}

TEST(DifferenceProof, EveryProvenPairIsEntailedDifferent) {
    std::mt19937 rng(20261216);
    uint64_t proven = 0, entailed = 0, programs = 0;
    for (int round = 0; round < 1500; ++round) {
        std::optional<GeneratedProgram> g = decided_program(rng);
        if (!g) continue;
        std::optional<bool> satisfiable = tarnwick::testing::brute_force_satisfiable(*g, 4);
        if (!satisfiable || !*satisfiable) continue;
        ++programs;
        std::vector<uint32_t> candidates;
        for (uint32_t a = 0; a < g->individuals; ++a) candidates.push_back(a);
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (uint32_t a = 0; a < g->individuals; ++a)
            for (uint32_t b = a + 1; b < g->individuals; ++b) pairs.emplace_back(a, b);
        Control control;
        auto marked = prove_different_pairs(g->program, EntailedFacts{}, candidates, pairs, {}, control);
        ASSERT_TRUE(marked.ok()) << marked.error().message;
        for (size_t k = 0; k < pairs.size(); ++k) {
            const auto [a, b] = pairs[k];
            std::optional<bool> mergeable = tarnwick::testing::brute_force_satisfiable(
                tarnwick::testing::with_facts(*g, {equal(*g, a, b)}), 4);
            ASSERT_TRUE(mergeable.has_value());
            entailed += *mergeable ? 0 : 1;
            if (!(*marked)[k]) continue;
            ++proven;
            EXPECT_FALSE(*mergeable) << "round " << round << ": a" << a << " and a" << b
                                     << " proven different, but a model makes them equal\n"
                                     << tarnwick::testing::describe_program(*g);
        }
    }
    // The draws must reach the proof's cases, or the test shows nothing.
    EXPECT_GT(programs, 300u);
    EXPECT_GT(proven, entailed / 3) << proven << " of " << entailed << " entailed pairs proven";
}

std::vector<uint8_t> realized(const GeneratedProgram& g, bool prove) {
    const auto ontology = tarnwick::testing::generated_ontology(g);
    auto cancellation = lib::new_cancellation_handle(30.0, std::nullopt);
    EXPECT_TRUE(cancellation.ok());
    auto created = session::create_session_from_documents(
        tarnwick::testing::encode_ontology(ontology).bytes,
        tarnwick::testing::encode_config(tarnwick::testing::ConfigDesc{}).bytes, cancellation.value());
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message);
    if (!created.ok()) return {};
    auto op = session::SessionOperation::begin(created->core);
    EXPECT_TRUE(op.ok());
    auto document = realization_bridge::realize_session(op.value(), realization_bridge::RealizationOptions{prove, prove});
    op->finish();
    if (!document.ok()) return std::vector<uint8_t>(document.error().code.begin(), document.error().code.end());
    return document.value();
}

TEST(DifferenceProof, RealizationWithTheProofEqualsRealizationByMergeQueries) {
    std::mt19937 rng(40);
    int compared = 0;
    for (int round = 0; round < 300 && compared < 120; ++round) {
        std::optional<GeneratedProgram> g = decided_program(rng);
        if (!g) continue;
        ++compared;
        EXPECT_EQ(realized(*g, true), realized(*g, false))
            << "round " << round << "\n" << tarnwick::testing::describe_program(*g);
    }
    EXPECT_EQ(compared, 120);
}

}  // namespace difference_proof_test
}  // namespace tarnwick::services::realization
