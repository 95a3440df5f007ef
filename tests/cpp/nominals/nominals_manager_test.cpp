// The nominal manager: root keys, argument resolution, snapshots, pruning and
// the merge of an action's nodes into the NI root of a level.
#include <gtest/gtest.h>

#include "existentials_test_support.hpp"

namespace exist_test {
namespace nominals_manager_test {

using namespace tarnwick::nominals;

// Drives the nominal manager against a small tableau in which z is a root with children x and w,
// and y sits below w. A test builds an action with action(), runs it with apply(), then reads the
// manager's root map and log, and the store's representatives, to see what was merged. The tableau
// s and the engine come from the base fixture, while the manager starts fresh in each test.
// Handles to merged nodes stay in use, so they are resolved to their active representative before
// being compared.
struct NominalsManager : ExistFixture {
    NominalManager manager;
    lib::CancellationRef cancellation = engine_test::fresh_cancellation();
    const rules::CheckedPredicate& annotated() { return engine.predicates()[AnnEq]; }

    // z a root; x its child; y the grandchild of z through w.
    NodeHandle z, x, w, y;
    // The order matters: x is created before y, and the argument ordering test relies on that.
    void SetUp() override {
        z = root(s);
        x = child(s, z);
        w = child(s, z);
        y = child(s, w);
    }
    // The log length is read when the action is built. The 42 comes back as ground_atom_id in the
    // log records, and the default n of 3 equals the cardinality in the expected root key.
    PendingNominalAction action(NodeHandle root_node, NodeHandle other, NodeHandle child_node, uint32_t n = 3) {
        return PendingNominalAction{{}, root_node, other, child_node, manager.action_log.size(), 42, AnnEq, n};
    }
    // The level is passed apart from the action, so one action can be tried at a valid level and
    // at one out of range.
    lib::NativeStatus apply(const PendingNominalAction& a, uint32_t level, DependencySet dependency = {}) {
        return apply_pending_nominal_actions(manager, s, engine, a, level, std::move(dependency), *cancellation);
    }
    // Reduces the log to its kinds, so a test can compare the order of steps without knowing which
    // handles were involved.
    std::vector<NominalActionKind> kinds() const {
        std::vector<NominalActionKind> out;
        for (const auto& record : manager.action_log) out.push_back(record.kind);
        return out;
    }
};

TEST_F(NominalsManager, RootKeyChecksKindAnnotationsAndLevel) {
    for (uint32_t level : {1u, 2u, 3u}) {
        auto key = nominal_root_key(z, annotated(), level);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(key.value(), (NominalRootKey{z.slot, z.generation, AnnEq, kRoleR, A, 3, level}));
    }
    // With cardinality 3, 0 and 4 lie just outside the valid range of 1 to 3. The largest 32-bit
    // value would slip past a check that first adds one, since the sum wraps to 0.
    for (uint32_t level : {0u, 4u, 0xFFFFFFFFu}) {
        auto key = nominal_root_key(z, annotated(), level);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().message, "nominal root level must lie within the annotation cardinality");
        EXPECT_EQ(key.error().code, "NATIVE_WIRE_INVALID");
    }
    struct Case {
        std::function<void(rules::CheckedPredicate&)> mutate;
        const char* message;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {[](auto& p) { p.kind = PredicateKind::equality; }, "nominal root keys require an annotated equality predicate",
         "NATIVE_WIRE_INVALID"},
        {[](auto& p) { p.cardinality.reset(); }, "annotation cardinality is absent", "NATIVE_INVARIANT"},
        {[](auto& p) { p.role_id.reset(); }, "annotation role is absent", "NATIVE_INVARIANT"},
        {[](auto& p) { p.filler_predicate_id.reset(); }, "annotation filler is absent", "NATIVE_INVARIANT"},
        // The level is checked before the role and the filler.
        {[](auto& p) {
             // The role is missing and cardinality 0 leaves no valid level, not even the 1 asked
             // for below, so the message shows which of the two checks ran first.
             p.role_id.reset();
             p.cardinality = 0;
         },
         "nominal root level must lie within the annotation cardinality", "NATIVE_WIRE_INVALID"},
    };
    for (const Case& c : cases) {
        // Each case damages its own copy, so the engine's predicate stays whole for the next case.
        rules::CheckedPredicate p = annotated();
        c.mutate(p);
        // Level 1 is valid for the unchanged cardinality of 3, so an error comes from the mutation
        // and not from the level.
        auto key = nominal_root_key(z, p, 1);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().message, c.message);
        EXPECT_EQ(key.error().code, c.code);
    }
}

TEST_F(NominalsManager, ArgumentsResolveThroughMergesAndStopAtPrunedNodes) {
    store_test::open_branches(s, 4);
    NodeHandle a = root(s), b = root(s);
    ASSERT_TRUE(store::merge_nodes_in_store(s, a, b, std::vector<uint32_t>{3}).ok());
    const NodeHandle args[3] = {b, x, z};
    auto r = resolve_atom_representatives(s.core.nodes, args, DependencySet{1}, false);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(r.value()->handles, (std::vector<NodeHandle>{a, x, z}));
    // b resolves to a, and the merge's dependency 3 joins the caller's 1 to give {1, 3}. x and z
    // are unmerged and add nothing.
    EXPECT_EQ(r.value()->dependency, (DependencySet{1, 3}));
    // With ordering, the earlier-created of the first two comes first.
    const NodeHandle late_first[3] = {y, x, z};
    // Here y and x swap places. z stays third although it was created before both, because the
    // ordering covers just the first two arguments.
    auto ordered = resolve_atom_representatives(s.core.nodes, late_first, {}, true);
    ASSERT_TRUE(ordered.ok() && ordered.value());
    EXPECT_EQ(ordered.value()->handles, (std::vector<NodeHandle>{x, y, z}));
    auto unordered = resolve_atom_representatives(s.core.nodes, late_first, {}, false);
    EXPECT_EQ(unordered.value()->handles, (std::vector<NodeHandle>{y, x, z}));

    ASSERT_TRUE(store::prune_node_subtree(s, w).ok());  // prunes y as well
    // A pruned argument is no error: the call succeeds with an empty optional. Callers must
    // therefore tell three outcomes apart, namely a failure, nothing to do, and resolved handles.
    auto pruned = resolve_atom_representatives(s.core.nodes, late_first, {}, true);
    ASSERT_TRUE(pruned.ok());
    EXPECT_FALSE(pruned.value().has_value());
    // The slot is right but the generation is not, so the handle names a node that this slot does
    // not hold. That is an error, unlike a pruned node.
    const NodeHandle stale[1] = {NodeHandle{x.slot, x.generation + 1}};
    auto bad = resolve_atom_representatives(s.core.nodes, stale, {}, false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "stale native node handle");
}

TEST_F(NominalsManager, FirstApplicationCreatesTheRootAndTheSecondFindsIt) {
    ASSERT_TRUE(apply(action(z, y, x), 1, {}).ok());
    ASSERT_EQ(manager.nominal_roots.size(), 1u);
    const auto& [key, ni] = *manager.nominal_roots.begin();
    EXPECT_EQ(key, (NominalRootKey{z.slot, z.generation, AnnEq, kRoleR, A, 3, 1}));
    const store::TableauNode& node = *s.core.nodes.nodes[ni.slot];
    EXPECT_EQ(node.kind, store::NodeKind::ni);
    EXPECT_EQ(node.nominal_level, std::optional<uint32_t>(1));
    EXPECT_EQ(node.cardinality_tag, std::optional<uint32_t>(AnnEq));
    // One application leaves three records in a fixed order: the root is made first, then the
    // second argument is merged into it, then the child.
    EXPECT_EQ(kinds(), (std::vector<NominalActionKind>{NominalActionKind::root_created,
                                                       NominalActionKind::merged_into_root,
                                                       NominalActionKind::child_merged_into_root}));
    // Sequence numbers are the record's index in the log, and each record carries the level and
    // the atom of the action behind it.
    for (size_t i = 0; i < manager.action_log.size(); ++i) {
        EXPECT_EQ(manager.action_log[i].sequence, i);
        EXPECT_EQ(manager.action_log[i].level, std::optional<uint32_t>(1));
        EXPECT_EQ(manager.action_log[i].ground_atom_id, 42u);
    }
    // y and x now stand for the NI root.
    auto ry = store::resolve_active_representative(s.core.nodes, y);
    auto rx = store::resolve_active_representative(s.core.nodes, x);
    // The NI root is resolved as well, so the comparison holds whichever node survives a merge.
    auto rn = store::resolve_active_representative(s.core.nodes, ni);
    ASSERT_TRUE(ry.ok() && rx.ok() && rn.ok());
    EXPECT_EQ(ry->handle, rn->handle);
    EXPECT_EQ(rx->handle, rn->handle);

    // y and x were merged by the first application, so the second one needs fresh nodes to merge.
    NodeHandle v = child(s, root(s));
    NodeHandle x2 = child(s, z);
    ASSERT_TRUE(apply(action(z, v, x2), 1, {}).ok());
    EXPECT_EQ(manager.nominal_roots.size(), 1u);
    // The first application filled records 0 to 2, so record 3 is the root lookup of the second
    // one.
    EXPECT_EQ(manager.action_log[3].kind, NominalActionKind::root_found);
    EXPECT_EQ(manager.action_log[3].nodes[0], z);
}

TEST_F(NominalsManager, RootMergedAwayStillFindsItsNiRootAndTheSmallestKeyWins) {
    NodeHandle z3 = root(s), z1 = root(s), z2 = root(s);  // the earliest node survives merges
    NodeHandle c1 = child(s, z1), c2 = child(s, z2);
    // z2 is applied before z1, so insertion order and key order disagree. Picking the root
    // inserted first would give the wrong one.
    ASSERT_TRUE(apply(action(z2, y, c2), 2, {}).ok());
    ASSERT_TRUE(apply(action(z1, x, c1), 2, {}).ok());
    ASSERT_EQ(manager.nominal_roots.size(), 2u);
    const NodeHandle ni_of_z1 = manager.nominal_roots.begin()->second;  // z1 has the smaller slot
    // After this loop both stored keys belong to nodes that z3 represents, while no key names z3
    // itself. The lookup has to follow merges to find either of them.
    for (NodeHandle merged : {z1, z2}) {
        auto survivor = store::merge_nodes_in_store(s, z3, merged, std::vector<uint32_t>{});
        ASSERT_TRUE(survivor.ok());
        ASSERT_EQ(survivor.value(), z3);
    }
    // With an empty log, record 0 is the lookup made for z3.
    manager.action_log.clear();
    NodeHandle v = child(s, root(s)), c3 = child(s, z3);
    ASSERT_TRUE(apply(action(z3, v, c3), 2, {}).ok());
    ASSERT_FALSE(manager.action_log.empty());
    EXPECT_EQ(manager.action_log[0].kind, NominalActionKind::root_found);
    // The application above merges nodes into the root it found, so both the expected and the
    // logged root are resolved before they are compared.
    auto expected = store::resolve_active_representative(s.core.nodes, ni_of_z1);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(manager.action_log[0].nodes[0], z3);
    auto found_rep = store::resolve_active_representative(s.core.nodes, manager.action_log[0].nodes[1]);
    EXPECT_EQ(found_rep->handle, expected->handle);
    EXPECT_EQ(manager.nominal_roots.size(), 2u);  // no new root for z3
}

TEST_F(NominalsManager, PrunedNiRootIsReplaced) {
    ASSERT_TRUE(apply(action(z, y, x), 1, {}).ok());
    const NodeHandle first = manager.nominal_roots.begin()->second;
    // The store prunes the node without telling the manager, so the map still holds an entry for
    // the dead root.
    ASSERT_TRUE(store::prune_node_subtree(s, first).ok());
    manager.action_log.clear();
    NodeHandle v = child(s, root(s)), x2 = child(s, z);
    // The lookup must pass over the dead entry and put a new root under the same key, which is why
    // the map still has one entry afterwards.
    ASSERT_TRUE(apply(action(z, v, x2), 1, {}).ok());
    ASSERT_FALSE(manager.action_log.empty());
    EXPECT_EQ(manager.action_log[0].kind, NominalActionKind::root_created);
    ASSERT_EQ(manager.nominal_roots.size(), 1u);
    EXPECT_NE(manager.nominal_roots.begin()->second, first);

    // Pruning alone also drops a dead root.
    ASSERT_TRUE(store::prune_node_subtree(s, manager.nominal_roots.begin()->second).ok());
    // Cleans the map without an action being applied, so the dead entry is dropped and not
    // replaced.
    prune_nominal_entries(manager, s);
    EXPECT_TRUE(manager.nominal_roots.empty());
}

TEST_F(NominalsManager, PrunedArgumentLeavesEverythingAsItWas) {
    // Pruning w takes y with it, and y is the second argument of the action below.
    ASSERT_TRUE(store::prune_node_subtree(s, w).ok());
    // Whole copies are compared afterwards, so a root created before the arguments were resolved
    // would show up in the state, the map or the log.
    const TableauState before = s;
    const NominalManager manager_before = manager;
    ASSERT_TRUE(apply(action(z, y, x), 1, {}).ok());
    EXPECT_EQ(s, before);
    EXPECT_EQ(manager, manager_before);
}

TEST_F(NominalsManager, ClashOnTheFirstMergeSkipsTheChild) {
    ASSERT_TRUE(apply(action(z, y, x), 1, {}).ok());
    // The map holds the root as created. The inequality has to be asserted on the node that stands
    // for it now.
    auto ni = store::resolve_active_representative(s.core.nodes, manager.nominal_roots.begin()->second);
    ASSERT_TRUE(ni.ok());
    NodeHandle v = child(s, root(s)), x2 = child(s, z);
    // Merging v into the NI root now contradicts this fact.
    assert_fact(Neq, {ni->handle, v});
    manager.action_log.clear();
    // A clash is a result of reasoning and not a failure, so the status is ok and the clash is
    // read from the state.
    ASSERT_TRUE(apply(action(z, v, x2), 1, {}).ok());
    // The clashing merge is still logged, but no child record follows it.
    EXPECT_EQ(kinds(), (std::vector<NominalActionKind>{NominalActionKind::root_found,
                                                       NominalActionKind::merged_into_root}));
    EXPECT_EQ(engine_test::clash_kind_of(s), "equality_inequality");
    EXPECT_EQ(s.core.nodes.nodes[x2.slot]->representative, std::nullopt);
}

TEST_F(NominalsManager, ApplyRefusesBrokenActions) {
    PendingNominalAction dangling = action(z, y, x);
    dangling.predicate_id = 999;
    auto r = apply(dangling, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "predicate ID is dangling");
    PendingNominalAction wrong = action(z, y, x);
    // This ID exists but its predicate carries no annotation. The message differs from the one
    // nominal_root_key gives for the wrong kind, so the action's metadata is checked before a key
    // is built.
    wrong.predicate_id = Eq;
    r = apply(wrong, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "pending nominal action has incomplete annotated-equality metadata");
    // The action is sound and the level is one above the cardinality of 3. The key's own error
    // reaches the caller unchanged.
    r = apply(action(z, y, x), 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "nominal root level must lie within the annotation cardinality");
}

TEST_F(NominalsManager, SnapshotRestoresLogRootsAndBranchesExactly) {
    ASSERT_TRUE(apply(action(z, y, x), 1, {}).ok());
    // Filled by hand so that the log, the roots and the branches all hold something to lose.
    manager.nominal_branches[42] = action(z, y, x);
    // A separate full copy serves as the reference, because the snapshot itself is moved into the
    // restore.
    const NominalManager saved_view = manager;
    NominalSnapshot snapshot = snapshot_nominal_state(manager);
    // From here each saved container is changed, the log by growing and the two maps by being
    // emptied, so restoring must both remove and bring back entries.
    push_unleveled_nominal_action(manager, NominalActionKind::skipped, AnnEq, 7, {1}, {x});
    manager.nominal_roots.clear();
    manager.nominal_branches.clear();
    manager.max_actions_per_run = 5;
    restore_nominal_state(manager, std::move(snapshot));
    EXPECT_EQ(manager.action_log, saved_view.action_log);
    EXPECT_EQ(manager.nominal_roots, saved_view.nominal_roots);
    EXPECT_EQ(manager.nominal_branches, saved_view.nominal_branches);
    EXPECT_EQ(manager.max_actions_per_run, 5u);  // limits are not part of a snapshot
    EXPECT_EQ(new_nominal_manager().max_branch_choices, 1'000'000u);
    EXPECT_EQ(new_nominal_manager().max_actions_per_run, 1'000'000u);
}

}  // namespace nominals_manager_test
}  // namespace exist_test
