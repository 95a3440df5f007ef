// Rule checkpoints with their two limits, atom interning, the registry and
// accounting self-checks, and the byte estimates.
#include <gtest/gtest.h>

#include "rules/engine/checkpoints.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_checkpoints_test {

// Exercises the engine's checkpoints, its registry of ground atoms and the byte estimates that
// charge for both. Taking a checkpoint estimates its size, tests it against a count limit and a
// byte limit, and on success records it under the next sequence number. The tests set limits and
// counters directly on the engine to reach a boundary or to break an invariant, and then expect a
// particular error. The control is built from the cancellation object, which must therefore be
// declared before it.
struct RulesEngineCheckpoints : ::testing::Test {
    lib::CancellationRef cancellation = fresh_cancellation();
    lib::CancellationControl control{cancellation};
    TableauState s = new_tableau_state();
    HyperresolutionEngine e = bare_engine();
};

TEST_F(RulesEngineCheckpoints, NinthCheckpointIsRefusedWithItsCount) {
    for (uint64_t i = 1; i <= 8; ++i) {
        // Sequence numbers start at 1. An engine without atoms costs 352 bytes per checkpoint, so
        // eight of them come to 2816.
        auto taken = take_rule_checkpoint(e, control);
        ASSERT_TRUE(taken.ok()) << error_of(taken);
        EXPECT_EQ(taken.value(), i);
    }
    EXPECT_EQ(e.checkpoint_bytes, 8 * 352u);
    // The cancellation object sees the same total as the engine.
    EXPECT_EQ(cancellation->observed_memory_bytes(), 8 * 352u);
    expect_limit(take_rule_checkpoint(e, control), "rule checkpoint count limit exceeded", "max_checkpoints", 9, 8);
    EXPECT_EQ(e.active_checkpoints.size(), 8u);
    // The refused attempt uses up no sequence number, so 9 is still the next one.
    EXPECT_EQ(e.next_checkpoint_sequence, 9u);
    EXPECT_TRUE(check_rule_checkpoint_accounting(e).ok());
}

TEST_F(RulesEngineCheckpoints, ByteLimitAdmitsExactlyTheLimit) {
    // Two checkpoints need 704 bytes, which is exactly the limit: reaching it is allowed.
    e.max_total_checkpoint_bytes = 2 * 352;
    ASSERT_TRUE(take_rule_checkpoint(e, control).ok());
    ASSERT_TRUE(take_rule_checkpoint(e, control).ok());
    // The third would bring the total to 1056 against a limit of 1055. The error reports that
    // would-be total, not the size of the single checkpoint.
    e.max_total_checkpoint_bytes = 3 * 352 - 1;
    expect_limit(take_rule_checkpoint(e, control), "rule checkpoint memory limit exceeded",
                 "max_total_checkpoint_bytes", 3 * 352, 3 * 352 - 1);
    EXPECT_EQ(e.checkpoint_bytes, 2 * 352u);
    EXPECT_EQ(e.next_checkpoint_sequence, 3u);
}

TEST_F(RulesEngineCheckpoints, InterruptedOperationTakesNoCheckpoint) {
    // The control refers to this cancellation object, so the interruption is seen before anything
    // is recorded.
    ASSERT_TRUE(cancellation->interrupt(std::nullopt).ok());
    auto taken = take_rule_checkpoint(e, control);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().code, "REASONER_INTERRUPTED");
    EXPECT_TRUE(e.active_checkpoints.empty());
    EXPECT_EQ(e.checkpoint_bytes, 0u);
}

TEST_F(RulesEngineCheckpoints, EstimateChargesRegistryAtomsAndDisjunctions) {
    EXPECT_EQ(estimate_rule_checkpoint(e).value(), 352u);
    NodeHandle x = root(s), y = root(s);
    ASSERT_EQ(intern_rule_atom(e, ground(A, {x})).value(), 0u);
    ASSERT_EQ(intern_rule_atom(e, ground(R, {x, y})).value(), 1u);
    // Registry 352 + 2 * 296 + 72 + 80; atoms 128 + 72 + 80.
    EXPECT_EQ(estimate_rule_checkpoint(e).value(), 1376u);
    // Entered directly in the map, since the estimate reads just the engine. The atoms of the key
    // are charged again on top of their registry entries: 288 + 128 + 72 + 80 adds 568, for a
    // total of 1944.
    e.ground_disjunction_ids[{ground(A, {x}), ground(R, {x, y})}] = 0;
    EXPECT_EQ(estimate_rule_checkpoint(e).value(), 1376u + 288 + 128 + 72 + 80);
}

TEST_F(RulesEngineCheckpoints, InterningIsIdempotentAndChecksThePredicate) {
    NodeHandle x = root(s);
    EXPECT_EQ(intern_rule_atom(e, ground(B, {x})).value(), 0u);
    // Positions follow the order of first interning, not the predicate ID: B came first and keeps
    // 0, even when it is asked for again.
    EXPECT_EQ(intern_rule_atom(e, ground(A, {x})).value(), 1u);
    EXPECT_EQ(intern_rule_atom(e, ground(B, {x})).value(), 0u);
    EXPECT_EQ(e.rule_atoms.size(), 2u);
    EXPECT_EQ(error_of(intern_rule_atom(e, ground(kPredicateCount, {x}))), "predicate ID is dangling");
    EXPECT_EQ(error_of(intern_rule_atom(e, ground(R, {x}))), "ground atom arity does not match its predicate");
    // The two refused atoms must have left the map and the vector in step.
    EXPECT_TRUE(check_rule_atom_registry(e.rule_atom_ids, e.rule_atoms).ok());
}

TEST_F(RulesEngineCheckpoints, SelfChecksReportBrokenRegistriesAndAccounting) {
    NodeHandle x = root(s);
    const GroundRuleAtom a = ground(A, {x});
    // The sizes agree, but the single atom sits at position 0 while the map says 1.
    EXPECT_EQ(error_of(check_rule_atom_registry({{a, 1}}, {a})), "rule atom registry is not a canonical bijection");
    {
        // Every way two atoms can fail to be a bijection of equal sizes.
        const GroundRuleAtom b = ground(B, {x});
        const std::vector<std::pair<RuleAtomIds, std::vector<GroundRuleAtom>>> broken = {
            {{{a, 1}, {b, 0}}, {a, b}},  // swapped positions
            {{{a, 0}, {b, 0}}, {a, b}},  // one position twice
            {{{a, 0}, {b, 1}}, {a, a}},  // an atom twice in the vector
            {{{a, 0}, {b, 2}}, {a, b}},  // a position past the end
        };
        for (const auto& [ids, atoms] : broken)
            EXPECT_EQ(error_of(check_rule_atom_registry(ids, atoms)), "rule atom registry is not a canonical bijection");
        // The positions need not follow the order of the map; they have to point back at the right
        // atoms.
        EXPECT_TRUE(check_rule_atom_registry({{a, 1}, {b, 0}}, {b, a}).ok());
    }
    EXPECT_EQ(error_of(check_rule_atom_registry({{a, 0}}, {})),
              "rule atom registry maps and vectors have different lengths");
    EXPECT_TRUE(check_rule_atom_registry({}, {}).ok());

    ASSERT_TRUE(take_rule_checkpoint(e, control).ok());
    EXPECT_TRUE(check_rule_checkpoint_owner(e, e.owner(), 1).ok());
    // Sequence 2 has not been issued yet, and it gets the same answer as a consumed one.
    EXPECT_EQ(error_of(check_rule_checkpoint_owner(e, e.owner(), 2)), "rule checkpoint is stale or already consumed");
    e.checkpoint_bytes += 1;
    EXPECT_EQ(error_of(check_rule_checkpoint_accounting(e)), "active rule checkpoint byte accounting is inconsistent");
    // The owner is examined before the accounting.
    EXPECT_EQ(error_of(check_rule_checkpoint_owner(e, e.owner() + 1, 1)), "rule checkpoint belongs to a different engine");
    // The total is put right first, so that the sequence number is the one thing wrong below.
    e.checkpoint_bytes -= 1;
    // An active checkpoint must have a number below the next one to issue, and here both are 1.
    e.next_checkpoint_sequence = 1;
    EXPECT_EQ(error_of(check_rule_checkpoint_accounting(e)), "active rule checkpoint is outside the issued sequence");
}

TEST(RulesEngineMemory, TableauEstimateChargesNodesRowsIndexesAndRules) {
    TableauState s = new_tableau_state();
    HyperresolutionEngine empty;
    // The fixed cost of a tableau with no nodes and an engine with no predicates; the sums below
    // start from it.
    EXPECT_EQ(estimate_tableau_memory(s, empty).value(), 1720u);

    NodeHandle x = root(s);
    fact(s, A, {x}, {}, 3);
    // Node 400, row 352, one argument 8, one provenance 128, four index entries 4 * 128.
    EXPECT_EQ(estimate_tableau_memory(s, empty).value(), 1720u + 400 + 352 + 8 + 128 + 4 * 128);

    HyperresolutionEngine e = bare_engine({{0, x}});
    ASSERT_TRUE(intern_rule_atom(e, ground(A, {x})).ok());
    // Checkpoint bytes enter the estimate as they stand, with no factor.
    e.checkpoint_bytes = 1000;
    // Predicates, one individual, one registry entry and one atom at 256 each.
    EXPECT_EQ(estimate_tableau_memory(s, e).value(),
              1720u + 400 + 352 + 8 + 128 + 4 * 128 + (kPredicateCount + 3) * 256 + 1000);
}

TEST(RulesEngineMemory, TableauEstimateChargesEachBranchAtItsSavedCopy) {
    TableauState s = new_tableau_state();
    HyperresolutionEngine empty;
    // A hundred rows make a whole copy large, so that an undo record stands out clearly against
    // it.
    for (int i = 0; i < 100; ++i) fact(s, A, {root(s)});
    // Measured before any branch exists, so the difference at the end is the cost of the branches
    // alone.
    const uint64_t without = estimate_tableau_memory(s, empty).value();
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::merge, {1, 2}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::merge, {1, 2}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    // The core has not changed since the second push, so its size now is also that of the copy the
    // top branch holds.
    const uint64_t copy = core_copy_bytes(s.core);
    EXPECT_GT(copy, 100u * sizeof(FactRowRecord));
    // The top branch keeps a whole copy, the one below it the undo record of
    // the (empty) work between the two.
    ASSERT_TRUE(s.branches[0].saved_delta.has_value());
    EXPECT_LT(s.branches[0].saved_bytes, copy / 4);
    // Each branch costs 128 bytes plus what it saves. Charging both at the full copy would
    // overstate the lower one.
    EXPECT_EQ(estimate_tableau_memory(s, empty).value(), without + (128 + s.branches[0].saved_bytes) + (128 + copy));
}

}  // namespace rules_engine_checkpoints_test
}  // namespace engine_test
