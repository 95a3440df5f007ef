// Engine-level node merges: no-ops, refusals by inequality, survivor choice,
// pruning, obligations, re-assertion, rollback on failure and cancellation.
#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>

#include "rules/engine/merges.hpp"
#include "rules_engine_support.hpp"

namespace engine_test {
namespace rules_engine_merges_test {

struct RulesEngineMerges : ::testing::Test {
    TableauState s = new_tableau_state();
    HyperresolutionEngine e = bare_engine();

    NativeResult<MergeResult> merge(NodeHandle a, NodeHandle b, std::vector<uint32_t> levels = {},
                                    lib::CancellationState* cancellation = nullptr) {
        return merge_tableau_nodes(e, s, a, b, levels, cancellation);
    }
};

TEST_F(RulesEngineMerges, NodesThatAlreadyShareARepresentativeAreLeftAlone) {
    NodeHandle a = root(s), b = root(s);
    ASSERT_TRUE(merge_nodes_checked(s, a, b, std::vector<uint32_t>{}).ok());
    const TableauCore before = s.core;
    for (auto [x, y] : {std::pair{a, a}, std::pair{a, b}, std::pair{b, a}}) {
        auto r = merge(x, y);
        ASSERT_TRUE(r.ok()) << error_of(r);
        EXPECT_FALSE(r.value().merged);
        EXPECT_FALSE(r.value().clash);
        EXPECT_EQ(r.value().survivor, a);
    }
    EXPECT_EQ(s.core, before);
}

TEST_F(RulesEngineMerges, InequalityTurnsTheMergeIntoAClash) {
    NodeHandle a = root(s), b = root(s);
    open_branches(s, 3);
    uint32_t first = fact(s, Neq, {a, b}, {2}).row_id;
    fact(s, Neq, {a, b}, {1});
    auto r = merge(b, a, {0});
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_FALSE(r.value().merged);
    EXPECT_TRUE(r.value().clash);
    EXPECT_EQ(clash_kind_of(s), "equality_inequality");
    EXPECT_EQ(s.core.clash->dependency, (DependencySet{0, 1}));
    EXPECT_EQ(s.core.clash->participants, (std::vector<uint32_t>{first}));
    EXPECT_EQ(s.core.nodes.nodes[b.slot]->lifecycle, NodeLifecycle::active);
}

// Deliberate: a store merge re-states rows on the survivor without knowing
// which predicates are symmetric, so an inequality row can hold the newer
// node first. Both argument orders are looked up, as the join does.
TEST_F(RulesEngineMerges, InequalityInEitherArgumentOrderTurnsTheMergeIntoAClash) {
    for (bool newer_first : {false, true}) {
        SCOPED_TRACE(newer_first);
        TableauState t = new_tableau_state();
        NodeHandle a = root(t), b = root(t), c = root(t);
        // Neq(c, a) or Neq(a, c), then c merged into b in the store: the row
        // becomes Neq(b, a) (newer first) or Neq(a, b).
        fact(t, Neq, newer_first ? std::vector<NodeHandle>{c, a} : std::vector<NodeHandle>{a, c});
        ASSERT_TRUE(merge_nodes_checked(t, b, c, std::vector<uint32_t>{}).ok());
        auto r = merge_tableau_nodes(e, t, a, b, std::vector<uint32_t>{}, nullptr);
        ASSERT_TRUE(r.ok()) << error_of(r);
        EXPECT_TRUE(r.value().clash);
        EXPECT_FALSE(r.value().merged);
        ASSERT_TRUE(t.core.clash.has_value());
        EXPECT_EQ(clash_kind_of(t), "equality_inequality");
    }
}

// Equalities met while a merge re-asserts its survivor's facts are carried
// out one after another by the first merge, not inside each other: a chain
// of thousands of merges runs on a thread with a small stack.
TEST_F(RulesEngineMerges, AChainOfMergesDoesNotNestOnTheStack) {
    constexpr int kChain = 3000;
    std::vector<NodeHandle> nodes;
    for (int i = 0; i <= kChain; ++i) nodes.push_back(root(s));
    for (int i = 0; i < kChain; ++i) fact(s, Eq, {nodes[i], nodes[i + 1]});
    std::optional<NativeResult<MergeResult>> outcome;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    struct Run {
        RulesEngineMerges* fixture;
        std::vector<NodeHandle>* nodes;
        std::optional<NativeResult<MergeResult>>* outcome;
    } run{this, &nodes, &outcome};
    pthread_t thread;
    // g++ 12 at -O3 takes the destroyed temporary result of the inlined merge
    // for a stack object freed on the heap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* r = static_cast<Run*>(argument);
                      r->outcome->emplace(r->fixture->merge((*r->nodes)[0], (*r->nodes)[1]));
                      return nullptr;
                  },
                  &run),
              0);
#pragma GCC diagnostic pop
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->ok()) << error_of(*outcome);
    EXPECT_FALSE(outcome->value().clash);
    const NodeHandle survivor = resolve_node_representative(s.core.nodes, nodes[0]).value().handle;
    for (NodeHandle n : nodes) EXPECT_EQ(resolve_node_representative(s.core.nodes, n).value().handle, survivor);
    EXPECT_TRUE(e.pending_equalities.empty());
    EXPECT_EQ(e.merge_depth, 0u);
}

TEST_F(RulesEngineMerges, AncestorSurvivesAndTheMergedNodesChildrenArePruned) {
    NodeHandle r = root(s);
    NodeHandle c = child(s, r);
    NodeHandle g = child(s, c);
    fact(s, B, {g});
    auto m = merge(c, r);
    ASSERT_TRUE(m.ok()) << error_of(m);
    EXPECT_TRUE(m.value().merged);
    EXPECT_EQ(m.value().survivor, r);
    EXPECT_EQ(m.value().merged_node, c);
    EXPECT_EQ(m.value().pruned, (std::vector<NodeHandle>{g}));
    EXPECT_EQ(s.core.nodes.nodes[g.slot]->lifecycle, NodeLifecycle::pruned);
    EXPECT_FALSE(holds(s, B, {g}));
    EXPECT_TRUE(s.core.blocking_invalidations.members.contains(QueueItem::node(r)));
}

TEST_F(RulesEngineMerges, NamedIndividualRootSurvivesAnOlderPlainRoot) {
    NodeHandle plain = root(s);
    auto named = create_tableau_node(s, NodeKind::root, std::nullopt, true, 0u, std::nullopt, std::nullopt);
    ASSERT_TRUE(named.ok());
    auto m = merge(plain, named.value());
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value().survivor, named.value());
}

TEST_F(RulesEngineMerges, PendingObligationsMoveToTheSurvivor) {
    NodeHandle a = root(s), b = root(s);
    ASSERT_TRUE(set_node_existential_pending(s, b, AtLeast, true).ok());
    auto m = merge(a, b);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(s.core.nodes.nodes[a.slot]->existentials, (std::vector<uint32_t>{AtLeast}));
    EXPECT_TRUE(s.core.existential_candidates.members.contains(QueueItem::node(a)));
}

TEST_F(RulesEngineMerges, ReassertionFindsTheComplementThatNowMeetsOnOneNode) {
    NodeHandle x = root(s), y = root(s);
    fact(s, NotA, {x});
    fact(s, A, {y});
    auto m = merge(x, y);
    ASSERT_TRUE(m.ok()) << error_of(m);
    EXPECT_TRUE(m.value().merged);
    EXPECT_TRUE(m.value().clash);
    EXPECT_EQ(clash_kind_of(s), "positive_negative_atom");
}

TEST_F(RulesEngineMerges, FailedStoreMergeLeavesTheTableauAsItWas) {
    NodeHandle a = root(s), b = root(s);
    NodeHandle kid = child(s, b);
    fact(s, B, {kid});
    ASSERT_TRUE(set_node_existential_pending(s, b, AtLeast, true).ok());
    TableauCore before = s.core;
    const uint64_t trail = s.trail_length;
    // Level 4 names no open branch: the store refuses it after the pruning ran.
    auto m = merge(a, b, {4});
    EXPECT_EQ(error_of(m), "dependency references a future branch level");
    before.nodes.generations = s.core.nodes.generations;
    EXPECT_EQ(s.core, before);
    EXPECT_EQ(s.trail_length, trail);
}

TEST_F(RulesEngineMerges, MixedSortsAreRefusedAndInterruptsStopTheMerge) {
    NodeHandle a = root(s), v = concrete(s), b = root(s);
    EXPECT_EQ(error_of(merge(a, v)), "cannot merge object and concrete nodes");

    auto cancellation = fresh_cancellation();
    ASSERT_TRUE(cancellation->interrupt(std::string("stop")).ok());
    const TableauCore before = s.core;
    auto m = merge(a, b, {}, cancellation.get());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().code, "REASONER_INTERRUPTED");
    EXPECT_EQ(s.core, before);
}

// Inside work whose caller rolls the whole core back, a merge takes no copy
// of its own, so none is charged; the mark ends with the outermost scope.
TEST_F(RulesEngineMerges, CoveredMergesTakeNoCopyUntilTheOutermostScopeEnds) {
    NodeHandle a = root(s), b = root(s), c = root(s);
    for (int i = 0; i < 50; ++i) fact(s, R, {a, root(s)});
    const uint64_t needed = tableau_state_bytes(s) + core_copy_bytes(s.core);
    auto tight = lib::new_cancellation_handle(std::nullopt, needed - 1).value();
    {
        WholeRollbackScope outer(e);
        { WholeRollbackScope inner(e); }
        auto merged = merge(a, b, {}, tight.get());
        ASSERT_TRUE(merged.ok()) << error_of(merged);
        EXPECT_TRUE(merged.value().merged);
    }
    const TableauCore before = s.core;
    auto refused = merge(a, c, {}, tight.get());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "RESOURCE_LIMIT");
    EXPECT_EQ(s.core, before);
}

TEST_F(RulesEngineMerges, TheSavedCoreCopyIsChargedToTheMemoryLimit) {
    NodeHandle a = root(s), b = root(s);
    for (int i = 0; i < 50; ++i) fact(s, R, {a, root(s)});
    const uint64_t needed = tableau_state_bytes(s) + core_copy_bytes(s.core);
    auto tight = lib::new_cancellation_handle(std::nullopt, needed - 1).value();
    const TableauCore before = s.core;
    auto refused = merge(a, b, {}, tight.get());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "RESOURCE_LIMIT");
    EXPECT_EQ(refused.error().details.at("limit"), "max_memory_bytes");
    EXPECT_EQ(s.core, before);

    auto enough = lib::new_cancellation_handle(std::nullopt, needed).value();
    auto merged = merge(a, b, {}, enough.get());
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    EXPECT_TRUE(merged.value().merged);
}

}  // namespace rules_engine_merges_test
}  // namespace engine_test
