// A blocking pass keeps the decisions made before its restart point and
// decides only the rest. With the full-rebuild check on, every pass also takes
// the projection again and decides every node from scratch, and fails when
// anything differs: these tests run that check over random trees with
// random edits and backtracks, and over random existential programs (merges
// through a functional role, backtracks through disjunctions) in every
// blocking mode, and show that the check does catch a wrong kept decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "blocking/verify.hpp"
#include "blocking_test_support.hpp"
#include "native_tableau_support.hpp"

namespace blocking_incremental_random_test {

// Turns the check on for one test and off again whatever happens.
struct FullRebuildCheck {
    FullRebuildCheck() { tarnwick::blocking::set_blocking_full_rebuild_check(true); }
    ~FullRebuildCheck() { tarnwick::blocking::set_blocking_full_rebuild_check(false); }
};

bool is_rebuild_mismatch(const std::string& message) { return message.find("differ from a full rebuild") != std::string::npos ||
                                                               message.find("differs from a full rebuild") != std::string::npos; }

}  // namespace blocking_incremental_random_test

namespace blocking_incremental_random_test {

using namespace blocking_test;
using namespace store_test;
using K = DirectCheckerKind;

struct Mode {
    K kind;
    uint8_t strategy;
    bool inverse;
};

TEST(BlockingIncremental, RandomTreesEditsAndBacktracksMatchAFullRebuild) {
    FullRebuildCheck check;
    const Mode modes[] = {
        {K::single, kSearchAnywhere, false},
        {K::pairwise, kSearchAnywhere, true},
        {K::validated_single, kSearchValidatedAnywhere, false},
        {K::validated_pairwise, kSearchValidatedAnywhere, true},
        {K::validated_pairwise, kSearchAnywhere, false},
        {K::single, kSearchAncestorWalk, false},
        {K::pairwise, kSearchAncestorWalk, true},
    };
    uint64_t kept = 0, blocked = 0, followed = 0, merges = 0, followed_restores = 0, anchored = 0, reanchored = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " kind " + std::to_string(static_cast<int>(mode.kind)) +
                         " strategy " + std::to_string(mode.strategy));
            std::mt19937 rng(seed);
            auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
            TableauState s = new_tableau_state();
            std::vector<NodeHandle> nodes{root(s)};
            if (pick(2)) nodes.push_back(root(s));
            auto active = [&](NodeHandle n) {
                return s.core.nodes.nodes.size() > n.slot && s.core.nodes.nodes[n.slot] &&
                       s.core.nodes.nodes[n.slot]->handle == n &&
                       s.core.nodes.nodes[n.slot]->lifecycle == tarnwick::store::NodeLifecycle::active;
            };
            auto grow = [&] {
                const NodeHandle parent = nodes[pick(nodes.size())];
                if (!active(parent)) return;
                const NodeHandle n = child(s, parent);
                nodes.push_back(n);
                fact(s, 1 + pick(3), {n}, {}, std::nullopt, pick(2));
                if (pick(2)) fact(s, 20 + pick(2), {parent, n}, {}, std::nullopt, pick(2));
                if (pick(4) == 0) fact(s, 21 + pick(2), {n, parent}, {}, std::nullopt, pick(2));
                if (pick(3) == 0) {
                    ASSERT_TRUE(set_node_existential_pending(s, n, 12, true).ok());
                }
            };
            auto label = [&] {
                const NodeHandle n = nodes[pick(nodes.size())];
                if (active(n)) fact(s, 1 + pick(4), {n}, {}, std::nullopt, pick(2));
            };
            auto side_edge = [&] {  // an edge that is no parent edge
                const NodeHandle a = nodes[pick(nodes.size())], b = nodes[pick(nodes.size())];
                if (active(a) && active(b)) fact(s, 20 + pick(3), {a, b}, {}, std::nullopt, pick(2));
            };
            const uint32_t size = 3 + pick(14);
            for (uint32_t i = 0; i < size; ++i) grow();
            for (uint32_t i = 0; i < size; ++i) label();

            BlockingPlan plan = hand_plan(mode.kind, mode.strategy, mode.inverse);
            // Every other seed counts neighbours: a side edge can anchor a
            // node, and edits make nodes anchored and free again.
            if (seed % 2 == 0)
                plan.counted_neighbours = {{22, true, {}, {}}, {21, false, {2}, {}}};
            BlockingState state = build_blocking_state(plan).value();
            bool restored = false;
            for (int round = 0; round < 10; ++round) {
                TestControl control;
                const std::vector<NodeHandle> anchored_before = state.anchored;
                auto result = run_blocking_pass(state, s, control);
                ASSERT_TRUE(result.ok()) << result.error().message;
                anchored += !state.anchored.empty();
                reanchored += state.anchored != anchored_before && !anchored_before.empty();
                for (const auto& [node, a] : state.assignments) {
                    const bool held = std::binary_search(state.anchored.begin(), state.anchored.end(), node);
                    const bool blocks = a.blocked && std::binary_search(state.anchored.begin(), state.anchored.end(),
                                                                        a.blocker);
                    ASSERT_FALSE(held && a.blocked && a.directly) << "an anchored node was blocked";
                    ASSERT_FALSE(blocks && a.directly) << "an anchored node blocks";
                }
                if (result.value().restart_point && *result.value().restart_point > 0) ++kept;
                followed += result.value().followed;
                if (restored) followed_restores += result.value().followed;
                restored = false;
                for (const auto& [node, a] : state.assignments) blocked += a.blocked;
                ASSERT_TRUE(verify_blocking_assignments(state).ok());
                apply_changes(s, result.value());

                const uint32_t edits = 1 + pick(3);
                for (uint32_t edit = 0; edit < edits; ++edit) switch (pick(9)) {
                    case 8: {  // two leaves merged: the survivor takes the other's facts
                        auto leaf = [&](NodeHandle n) {
                            if (!active(n)) return false;
                            for (const auto& slot : s.core.nodes.nodes)
                                if (slot && slot->lifecycle == tarnwick::store::NodeLifecycle::active &&
                                    slot->parent == n)
                                    return false;
                            return true;
                        };
                        const NodeHandle a = nodes[pick(nodes.size())], b = nodes[pick(nodes.size())];
                        if (a != b && leaf(a) && leaf(b)) {
                            ASSERT_TRUE(merge_nodes_checked(s, a, b, {}).ok());
                            ++merges;
                        }
                        break;
                    }
                    case 7: {
                        const NodeHandle n = nodes[pick(nodes.size())];
                        if (active(n) && s.core.nodes.nodes[n.slot]->kind == tarnwick::store::NodeKind::tree) {
                            ASSERT_TRUE(prune_node_subtree(s, n).ok());
                        }
                        break;
                    }
                    case 0: grow(); break;
                    case 1: grow(); grow(); break;
                    case 2: label(); break;
                    case 3: side_edge(); break;
                    case 4: {
                        auto rows = collect_active_fact_rows(s.core.facts).value();
                        if (!rows.empty()) {
                            ASSERT_TRUE(deactivate_fact_row(s, rows[pick(rows.size())]).ok());
                        }
                        break;
                    }
                    case 5:
                        ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, 0, {},
                                                ::tarnwick::lib::unlimited_control())
                                        .ok());
                        break;
                    default:
                        // A backtrack restores the store's nodes and rows;
                        // the scheduler marks the blocking state dirty.
                        if (!s.branches.empty()) {
                            ASSERT_TRUE(restore_branch_level(s, pick(static_cast<uint32_t>(s.branches.size()))).ok());
                            record_blocking_invalidation(state, 0, std::nullopt);
                            restored = true;
                        }
                        break;
                }
            }
        }
    }
    // A restore continues the journal, so the pass after it follows too.
    EXPECT_GT(followed_restores, 200u);
    EXPECT_GT(kept, 500u);     // most passes keep earlier decisions
    EXPECT_GT(blocked, 500u);  // and the trees do exercise blocking
    EXPECT_GT(followed, 2000u);  // and most follow the journal rather than take the projection whole
    EXPECT_GT(merges, 100u);
    EXPECT_GT(anchored, 300u);   // anchored nodes are common under the counting plans
    EXPECT_GT(reanchored, 20u);  // and edits change which they are
}

// The projection a pass follows from the journal is compared with one taken
// whole: a change the journal does not name is caught, and a restore, which
// starts the journal again, makes the next pass take it whole and agree.
// Many nodes over two concepts: most nodes share their blocker's list, so a
// pass that decides again only the nodes whose inputs changed must still
// follow every blocker that enters or leaves a list, every parent whose
// standing flips and every node that leaves. The full-rebuild check compares
// each pass with deciding every node from scratch.
TEST(BlockingIncremental, LongRunsOverFewLabelsMatchAFullRebuild) {
    FullRebuildCheck check;
    const Mode modes[] = {
        {K::single, kSearchAnywhere, false},
        {K::pairwise, kSearchAnywhere, true},
        {K::validated_single, kSearchValidatedAnywhere, false},
    };
    uint64_t passes = 0, narrowed = 0, reopened = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " kind " + std::to_string(static_cast<int>(mode.kind)));
            std::mt19937 rng(seed);
            auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
            TableauState s = new_tableau_state();
            std::vector<NodeHandle> nodes{root(s), root(s)};
            auto active = [&](NodeHandle n) {
                return s.core.nodes.nodes.size() > n.slot && s.core.nodes.nodes[n.slot] &&
                       s.core.nodes.nodes[n.slot]->handle == n &&
                       s.core.nodes.nodes[n.slot]->lifecycle == tarnwick::store::NodeLifecycle::active;
            };
            auto grow = [&] {
                const NodeHandle parent = nodes[pick(nodes.size())];
                if (!active(parent)) return;
                const NodeHandle n = child(s, parent);
                nodes.push_back(n);
                fact(s, 1 + pick(2), {n});
                fact(s, 20, {parent, n});
                if (pick(2)) {
                    ASSERT_TRUE(set_node_existential_pending(s, n, 12, true).ok());
                }
            };
            for (int i = 0; i < 30; ++i) grow();
            BlockingState state = build_blocking_state(hand_plan(mode.kind, mode.strategy, mode.inverse)).value();
            for (int round = 0; round < 40; ++round) {
                TestControl control;
                auto result = run_blocking_pass(state, s, control);
                ASSERT_TRUE(result.ok()) << result.error().message;
                ++passes;
                if (const auto restart = result.value().restart_point) {
                    uint64_t past = 0;
                    for (const NodeHandle n : state.stored_projection->ordered_nodes)
                        past += state.stored_projection->nodes.at(n).creation_id >= *restart;
                    narrowed += result.value().nodes_decided < past;
                }
                reopened += result.value().requeue.size();
                ASSERT_TRUE(verify_blocking_assignments(state).ok());
                apply_changes(s, result.value());
                switch (pick(5)) {
                    case 0: grow(); grow(); break;
                    case 1: {  // a label that changes a node's list, often a blocker's
                        const NodeHandle n = nodes[pick(nodes.size())];
                        if (active(n)) fact(s, 1 + pick(3), {n});
                        break;
                    }
                    case 2: {
                        auto rows = collect_active_fact_rows(s.core.facts).value();
                        if (!rows.empty()) {
                            ASSERT_TRUE(deactivate_fact_row(s, rows[pick(rows.size())]).ok());
                        }
                        break;
                    }
                    case 3: {
                        const NodeHandle n = nodes[pick(nodes.size())];
                        if (active(n) && s.core.nodes.nodes[n.slot]->kind == tarnwick::store::NodeKind::tree) {
                            ASSERT_TRUE(prune_node_subtree(s, n).ok());
                        }
                        break;
                    }
                    default: grow(); break;
                }
            }
        }
    }
    EXPECT_EQ(passes, 12u * 3u * 40u);
    EXPECT_GT(narrowed, 300u);  // most passes leave nodes past the restart point undecided
    EXPECT_GT(reopened, 20u);   // and blockers do leave their lists
}

TEST(BlockingIncremental, AChangeTheJournalMissesIsCaughtAndARestoreRereads) {
    FullRebuildCheck check;
    TableauState s = new_tableau_state();
    const NodeHandle r = root(s);
    const NodeHandle a = child(s, r);
    const NodeHandle b = child(s, r);
    const uint32_t row = fact(s, 1, {a}).row_id;
    fact(s, 1, {b});
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    auto first = pass_ok(state, s);
    EXPECT_FALSE(first.followed);
    apply_changes(s, first);
    fact(s, 2, {child(s, b)});
    auto second = pass_ok(state, s);
    EXPECT_TRUE(second.followed);
    apply_changes(s, second);

    BlockingState copy = state;
    s.core.facts.rows[row].core = true;  // behind the journal's back
    TestControl control;
    auto missed = run_blocking_pass(copy, s, control);
    ASSERT_FALSE(missed.ok());
    EXPECT_TRUE(is_rebuild_mismatch(missed.error().message)) << missed.error().message;

    auto saved = take_core_snapshot(s);
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(rollback_tableau_core(s, std::move(saved).value()).ok());
    auto reread = pass_ok(state, s);
    EXPECT_FALSE(reread.followed);
}

// A kept decision that a full rebuild would not make is caught: the check
// compares, it does not merely recompute.
TEST(BlockingIncremental, TheCheckCatchesAWrongKeptDecision) {
    FullRebuildCheck check;
    TableauState s = new_tableau_state();
    const NodeHandle r = root(s);
    const NodeHandle a = child(s, r);
    const NodeHandle b = child(s, r);
    for (NodeHandle n : {a, b}) fact(s, 1, {n});
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    apply_changes(s, pass_ok(state, s));
    ASSERT_TRUE(blocked_by(state, b, a));

    // a is kept by the next pass (only a later node changes), but its
    // decision has been edited to blocked.
    const NodeHandle c = child(s, b);
    fact(s, 2, {c});
    state.assignments[a].blocked = 1;
    state.assignments[a].blocker = r;
    TestControl control;
    auto result = run_blocking_pass(state, s, control);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(is_rebuild_mismatch(result.error().message)) << result.error().message;
}

// A long run of changes since the last pass is cheaper to take whole than
// to apply label by label: the pass after it does, and the one after a
// small change follows the journal again.
TEST(BlockingIncremental, ALargeChangeIsTakenWholeAndASmallOneFollowed) {
    FullRebuildCheck check;
    TableauState s = new_tableau_state();
    const NodeHandle r = root(s);
    std::vector<NodeHandle> leaves;
    for (int i = 0; i < 8; ++i) leaves.push_back(child(s, r));
    BlockingState state = hand_state(K::pairwise, kSearchAnywhere, true);
    apply_changes(s, pass_ok(state, s));
    for (int i = 0; i < 200; ++i) {
        const NodeHandle n = child(s, leaves[i % leaves.size()]);
        fact(s, 1 + i % 3, {n});
        fact(s, 20, {leaves[i % leaves.size()], n});
    }
    auto large = pass_ok(state, s);
    EXPECT_FALSE(large.followed);
    apply_changes(s, large);
    fact(s, 2, {child(s, leaves[0])});
    auto small = pass_ok(state, s);
    EXPECT_TRUE(small.followed);
}

}  // namespace blocking_incremental_random_test

namespace native_test {
namespace blocking_incremental_random_test {
using namespace ::blocking_incremental_random_test;


ClauseSketch functional_role() { return {{at(R, {v(0), v(1)}), at(R, {v(0), v(2)})}, {at(Eq, {v(1), v(2)})}}; }

// Random programs with existential heads, some with a functional role (so
// witnesses merge) and disjunctions (so the search backtracks), in every
// blocking mode. Every pass is checked against a full rebuild; the answers
// must also agree across the modes. The validated mode may stop at the step
// limit on some of them (an error, not an answer), never at the check.
TEST(BlockingIncremental, RandomExistentialProgramsMatchAFullRebuildInEveryMode) {
    FullRebuildCheck check;
    std::mt19937 rng(2611);
    uint64_t refreshes = 0;
    for (int round = 0; round < 80; ++round) {
        ProgramSketch sketch = random_program(rng, 1 + rng() % 3);
        const uint32_t existential_heads[] = {SomeRB, TwoRB, SomeRC};
        const uint32_t triggers[] = {A, B, C};
        const uint32_t count = 1 + rng() % 3;
        for (uint32_t i = 0; i < count; ++i)
            sketch.clauses.push_back({{at(triggers[rng() % 3], {v(0)})}, {at(existential_heads[rng() % 3], {v(0)})}});
        if (rng() % 2) sketch.clauses.push_back(functional_role());
        if (rng() % 2) sketch.clauses.push_back({{at(R, {v(0), v(1)}), at(B, {v(1)})}, {at(C, {v(0)})}});
        if (rng() % 2) sketch.clauses.push_back({{at(B, {v(0)})}, {at(A, {v(0)}), at(C, {v(0)})}});
        const ClauseProgram program = build_program(sketch);
        std::optional<uint8_t> answer;
        for (uint8_t blocking : {0, 1, 2, 3})
            for (native_tableau::ExistentialStrategy strategy :
                 {native_tableau::ExistentialStrategy::auto_, native_tableau::ExistentialStrategy::individual_reuse})
                for (bool learning : {false, true}) {
                    auto outcome =
                        check_consistency(program, native_tableau::InstantiationSettings{learning, strategy, ::tarnwick::blocking::BlockingMode(blocking)});
                    const std::string where = "round " + std::to_string(round) + " blocking " +
                                              std::to_string(blocking) + " strategy " + std::to_string(static_cast<int>(strategy)) +
                                              (learning ? " backjumping" : "");
                    if (!outcome.ok()) {
                        ASSERT_FALSE(is_rebuild_mismatch(outcome.error().message)) << where << ": " << error_of(outcome);
                        ASSERT_EQ(blocking, 2) << where << ": " << error_of(outcome);
                        continue;
                    }
                    refreshes += outcome.value().blocking_refreshes;
                    if (!answer) answer = outcome.value().satisfiable;
                    ASSERT_EQ(outcome.value().satisfiable, *answer) << where;
                }
    }
    EXPECT_GT(refreshes, 1000u);
}

// A split of an element between A and its complement that nothing reads on
// one side is never grounded, so a finished tableau leaves it open. The
// validation of blocks must pass over it as the engine does: a block refused
// because neither side holds stays refused, and an infinite tree of
// B-successors then grows until the step limit. With both sides read the
// split is grounded and checked.
TEST(BlockingIncremental, ASplitNothingReadsDoesNotKeepBlocksFromBeingValidated) {
    auto R2 = [](uint32_t a, uint32_t b) { return at(R, {v(a), v(b)}); };
    const ClauseSketch split{{R2(0, 1), at(B, {v(0)})}, {at(A, {v(0)}), at(NotA, {v(0)})}};
    const ClauseSketch successor{{at(B, {v(0)})}, {at(SomeRB, {v(0)})}};
    struct Case {
        const char* name;
        ProgramSketch sketch;
        uint8_t satisfiable;
    };
    const Case cases[] = {
        {"one successor", {1, {split, successor}, {fact(B, {0})}, {}, {}}, 1},
        {"two successors, a side condition and a ground choice",
         {1,
          {{{R2(0, 1)}, {at(Neq, {v(1), v(0)}), at(NotA, {v(1)})}},
           split,
           {{R2(0, 1), at(C, {v(2)})}, {at(B, {v(1)})}},
           {{R2(0, 0), R2(0, 1)}, {at(NotB, {v(1)}), at(C, {v(1)})}},
           {{at(B, {v(0)})}, {at(TwoRB, {v(0)})}}},
          {fact(B, {0}), fact(A, {0})},
          {},
          {{fact(A, {0}), fact(C, {0})}}},
         1},
        {"both sides read", {1, {split, successor, {{at(A, {v(0)})}, {at(C, {v(0)})}},
                                 {{at(NotA, {v(0)}), R2(0, 1)}, {at(C, {v(1)})}}}, {fact(B, {0})}, {}, {}}, 1},
        {"both sides read, one refuted everywhere",
         {1, {split, successor, {{at(A, {v(0)})}, {}}, {{at(NotA, {v(0)}), at(C, {v(0)})}, {}},
              {{R2(0, 1)}, {at(C, {v(1)})}}}, {fact(B, {0})}, {}, {}},
         0},
    };
    for (const Case& c : cases) {
        const ClauseProgram program = build_program(c.sketch);
        for (uint8_t blocking : {0, 1, 2, 3})
            for (bool learning : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " blocking " + std::to_string(blocking) +
                             (learning ? " backjumping" : ""));
                auto built = make_native_program(
                    program, native_tableau::InstantiationSettings{learning, native_tableau::ExistentialStrategy::auto_,
                                                                   ::tarnwick::blocking::BlockingMode(blocking)});
                ASSERT_TRUE(built.ok()) << error_of(built);
                auto cancellation = fresh_cancellation();
                lib::CancellationControl control(cancellation);
                std::atomic<bool> poisoned{false};
                auto outcome =
                    native_tableau::run_native_operation(built.value(), nullptr, control, cancellation, 10'000, poisoned);
                ASSERT_TRUE(outcome.ok()) << error_of(outcome);
                EXPECT_EQ(outcome.value().satisfiable, c.satisfiable);
            }
    }
}

}  // namespace blocking_incremental_random_test
}  // namespace native_test
