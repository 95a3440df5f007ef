// The nominal-introduction phase and backtracking into nominal branches.
#include <gtest/gtest.h>

#include <functional>

#include "existentials_test_support.hpp"
#include "rules/engine/checkpoints.hpp"

namespace exist_test {
namespace nominals_introduction_test {

using namespace tarnwick::nominals;

// Exercises the nominal-introduction phase and the resumption of its branches on a four-node tree
// rebuilt for each test. A test derives or queues annotated equalities, which puts entries in the
// queue held by s; run() lets the manager work them off, and the assertions read the manager's
// action_log, the branch stack and the merged nodes. For backtracking, a test first installs a
// clash by hand and then calls backtrack(). State, engine and manager carry over between calls
// within a test, so a scenario that starts over with the same equality resets all three.
struct NominalsIntroduction : ExistFixture {
    NominalManager manager;
    lib::CancellationRef cancellation = engine_test::fresh_cancellation();

    // z a root; x its child; y a grandchild of z through w: the nominal rule applies to (x, y, z).
    NodeHandle z, x, w, y;
    // Creation order matters as well as shape: x is made before y, and tests on argument order and
    // on which node survives a merge rely on x being the older of the two.
    void SetUp() override {
        z = root(s);
        x = child(s, z);
        w = child(s, z);
        y = child(s, w);
    }
    // Asserts the annotated equality and returns its ground atom ID (the
    // engine may swap the first two arguments into its canonical order).
    uint32_t derive(uint32_t predicate, std::vector<NodeHandle> args, std::vector<uint32_t> levels = {},
                    std::vector<uint32_t> provenance = {}) {
        // Levels become the support of the asserted fact and provenance its origin IDs. Both
        // default to empty, which gives an equality that rests on no branch.
        auto r = rules::engine::assert_ground_atom(engine, s, ground(predicate, args), levels, true, provenance);
        EXPECT_TRUE(r.ok()) << error_of(r);
        // Looks the atom up as given and then with the first two arguments swapped, so {y, x, z}
        // is found even if it was interned as {x, y, z}. The third argument keeps its place in
        // both tries.
        for (auto order : {args, std::vector<NodeHandle>{args[1], args[0], args[2]}}) {
            auto found = engine.rule_atom_ids.find(ground(predicate, order));
            if (found != engine.rule_atom_ids.end()) return found->second;
        }
        // Reached when neither order is interned. The failure is non-fatal, so the caller goes on
        // with ID 0 and may report follow-up failures.
        ADD_FAILURE() << "annotated equality was not interned";
        return 0;
    }
    // The records of the first action; later ones come from the facts the
    // merges re-assert on the survivors, which restate the equality.
    std::vector<NominalActionKind> first_kinds(size_t n) const {
        std::vector<NominalActionKind> all = kinds();
        // Taking the minimum keeps a short log short. A plain resize to n would pad it with
        // value-initialized kinds, which could hide a missing record.
        all.resize(std::min(all.size(), n));
        return all;
    }
    // Passes without checking anything if the log has n records or fewer, so callers pair it with
    // first_kinds(n), which pins down the start of the log.
    void expect_only_direct_merges_after(size_t n) const {
        for (size_t i = n; i < manager.action_log.size(); ++i)
            EXPECT_EQ(manager.action_log[i].kind, NominalActionKind::merged_directly) << i;
    }
    // Works on the fixture's own manager, state and control, so a second call continues from
    // whatever the first left in the queue and the log.
    lib::NativeResult<uint64_t> run() {
        return run_nominal_introduction(manager, s, engine, control, *cancellation);
    }
    // A failed run is reported here and returned as 0, so the callers' check for at least one
    // action fails too instead of reading a missing value.
    uint64_t run_ok() {
        auto r = run();
        EXPECT_TRUE(r.ok()) << error_of(r);
        return r.ok() ? r.value() : 0;
    }
    // Expects the clash to be in s already. The result tells whether a nominal branch was resumed
    // at its next level, was exhausted, or had nothing to do with the clash.
    lib::NativeResult<NominalClashOutcome> backtrack() {
        return resolve_nominal_clash(manager, s, engine, *cancellation);
    }
    std::vector<NominalActionKind> kinds() const {
        std::vector<NominalActionKind> out;
        for (const auto& record : manager.action_log) out.push_back(record.kind);
        return out;
    }
    // Compares the nodes after following merges, not the handles themselves: once y has merged
    // into another node its handle still differs, but both resolve to one representative. If
    // either node fails to resolve, the answer is false.
    bool same_node(NodeHandle a, NodeHandle b) {
        auto ra = store::resolve_active_representative(s.core.nodes, a);
        auto rb = store::resolve_active_representative(s.core.nodes, b);
        return ra.ok() && rb.ok() && ra->handle == rb->handle;
    }
};

// With no equality queued, the run still does its housekeeping on the manager: an NI root whose
// node was pruned leaves the table even though the count of actions is 0.
TEST_F(NominalsIntroduction, EmptyQueueCountsNothingButPrunesDeadRoots) {
    NodeHandle dead = root(s);
    manager.nominal_roots[NominalRootKey{z.slot, z.generation, AnnEq, kRoleR, A, 3, 1}] = dead;
    ASSERT_TRUE(store::prune_node_subtree(s, dead).ok());
    // Copied after the pruning, so the later comparison shows that the run itself changed nothing
    // in s; the dropped root entry belongs to the manager.
    const TableauState before = s;
    EXPECT_EQ(run_ok(), 0u);
    EXPECT_TRUE(manager.nominal_roots.empty());
    EXPECT_EQ(s, before);
    EXPECT_EQ(control.polls, 2u);  // the control callback at the start and the end
}

// With cardinality 1 there is a single level to choose, so the root is created and both nodes
// merged into it at once, without a choice point to return to.
TEST_F(NominalsIntroduction, CardinalityOneMergesIntoTheRootWithoutABranch) {
    derive(AnnEq1, {x, y, z});
    // A lower bound, because facts moved by the merges restate the equality and queue further
    // actions, which the same run also counts.
    EXPECT_GE(run_ok(), 1u);
    EXPECT_TRUE(s.branches.empty());
    EXPECT_TRUE(manager.nominal_branches.empty());
    expect_only_direct_merges_after(3);
    EXPECT_EQ(first_kinds(3), (std::vector<NominalActionKind>{NominalActionKind::root_created,
                                                       NominalActionKind::merged_into_root,
                                                       NominalActionKind::child_merged_into_root}));
    EXPECT_TRUE(same_node(x, y));
    EXPECT_TRUE(s.core.annotated_equalities.entries.empty());
}

TEST_F(NominalsIntroduction, NominalRuleOpensABranchOverTheLevels) {
    // Opens levels 0 and 1, so the support {1} names an existing level and the nominal branch
    // becomes level 2, found at s.branches[2].
    store_test::open_branches(s, 2);
    const uint32_t atom = derive(AnnEq, {y, x, z}, {1}, {9});
    EXPECT_GE(run_ok(), 1u);
    expect_only_direct_merges_after(4);
    ASSERT_EQ(s.branches.size(), 3u);
    const store::BranchRecord& branch = s.branches[2];
    EXPECT_EQ(branch.choice_kind, store::BranchChoiceKind::merge);
    // One alternative per level of a cardinality-3 annotation, in the order they are tried: this
    // run uses level 1, leaving 2 and 3 for backtracking.
    EXPECT_EQ(branch.alternatives, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(branch.source_id, atom);
    EXPECT_EQ(branch.base_dependency, (DependencySet{1}));
    ASSERT_TRUE(manager.nominal_branches.contains(atom));
    const PendingNominalAction& action = manager.nominal_branches.at(atom);
    // Arguments are ordered by creation: x before y; x is z's child.
    EXPECT_EQ(action.child, x);
    EXPECT_EQ(action.other, y);
    EXPECT_EQ(action.root, z);
    EXPECT_EQ(action.provenance_ids, (std::vector<uint32_t>{9}));
    EXPECT_EQ(action.cardinality, 3u);
    EXPECT_EQ(first_kinds(4), (std::vector<NominalActionKind>{NominalActionKind::branch_opened,
                                                       NominalActionKind::root_created,
                                                       NominalActionKind::merged_into_root,
                                                       NominalActionKind::child_merged_into_root}));
    // Opening the branch depends on the equality's support {1} alone. What follows also depends on
    // the choice just made, so the root creation carries {1, 2}.
    EXPECT_EQ(manager.action_log[0].dependency, (DependencySet{1}));
    EXPECT_EQ(manager.action_log[1].dependency, (DependencySet{1, 2}));  // the branch level joins the merges
    EXPECT_TRUE(same_node(x, y));
}

// The nominal rule needs a root as third argument, and a child of that root paired with a node
// that is neither a root nor its child. Each case breaks one of these conditions, and the two
// nodes then merge directly, with no NI root and no branch.
TEST_F(NominalsIntroduction, AnnotationIsForgottenUnlessTheNominalRuleApplies) {
    NodeHandle r2 = root(s);
    NodeHandle deep = child(s, x);
    struct Case {
        const char* name;
        NodeHandle a, b, c;
    };
    const std::vector<Case> cases = {
        {"both children of z", x, w, z},
        {"one argument is a root", x, r2, z},
        {"z is not a root", deep, y, x},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The merges change the tree, so s is saved here and put back at the end of the loop. The
        // handles in the case table were made before the loop and need that same state.
        TableauState saved = s;
        manager = {};
        derive(AnnEq, {c.a, c.b, c.c});
        EXPECT_GE(run_ok(), 1u);
        EXPECT_EQ(first_kinds(1), (std::vector<NominalActionKind>{NominalActionKind::merged_directly}));
        expect_only_direct_merges_after(1);
        EXPECT_TRUE(same_node(c.a, c.b));
        EXPECT_TRUE(manager.nominal_roots.empty());
        EXPECT_TRUE(s.branches.empty());
        s = saved;
    }
}

// When one equality has several supports, the branch rests on a single preferred one, while the
// provenance of all of them is joined. The preferred support is derived second in both cases, so
// simply taking the first would fail.
TEST_F(NominalsIntroduction, PreferredSupportAndMergedProvenanceOfTheAction) {
    struct Case {
        std::vector<DependencySet> supports;
        DependencySet expected;
    };
    const std::vector<Case> cases = {
        {{{1, 5}, {4}}, {4}},        // fewer levels
        {{{1, 5}, {2, 3}}, {2, 3}},  // lower highest level
    };
    for (const Case& c : cases) {
        TableauState saved = s;
        manager = {};
        // Six branches give levels 0 to 5, enough for the highest level in the supports. The
        // nominal branch is then the seventh, hence the size of 7 checked below.
        store_test::open_branches(s, 6);
        uint32_t atom = 0;
        uint32_t provenance = 20;
        // The same arguments give the same atom on every pass, so the loop adds supports to one
        // equality. Provenance counts down, 20 and then 19, so the expected {19, 20} also shows
        // that the joined IDs are sorted.
        for (const DependencySet& support : c.supports) atom = derive(AnnEq, {x, y, z}, support, {provenance--});
        EXPECT_GE(run_ok(), 1u);
        ASSERT_EQ(s.branches.size(), 7u);
        EXPECT_EQ(s.branches.back().base_dependency, c.expected);
        EXPECT_EQ(manager.nominal_branches.at(atom).provenance_ids, (std::vector<uint32_t>{19, 20}));
        s = saved;
        // The atom tables belong to the engine, so restoring s does not undo them. They are
        // emptied so that the next case interns its equality afresh.
        engine.rule_atoms.clear();
        engine.rule_atom_ids.clear();
    }
}

TEST_F(NominalsIntroduction, PrunedArgumentIsSkipped) {
    const uint32_t atom = derive(AnnEq, {x, y, z});
    // y hangs below w, so pruning w's subtree takes y away while the queued equality still names
    // it.
    ASSERT_TRUE(store::prune_node_subtree(s, w).ok());
    // A skipped equality counts as an action and leaves a record with the original nodes and no
    // level.
    EXPECT_EQ(run_ok(), 1u);
    ASSERT_EQ(kinds(), (std::vector<NominalActionKind>{NominalActionKind::skipped}));
    EXPECT_EQ(manager.action_log[0].nodes, (std::vector<NodeHandle>{x, y, z}));
    EXPECT_EQ(manager.action_log[0].ground_atom_id, atom);
    EXPECT_FALSE(manager.action_log[0].level.has_value());
}

// The limit is compared with the cardinality, 3 for this predicate: a limit of 3 lets the branch
// open with three alternatives, a limit of 2 is reported as 3 against 2.
TEST_F(NominalsIntroduction, BranchChoiceLimitAcceptsItsValueAndRefusesOneMore) {
    manager.max_branch_choices = 3;
    derive(AnnEq, {x, y, z});
    EXPECT_GE(run_ok(), 1u);
    EXPECT_EQ(s.branches.back().alternatives.size(), 3u);

    TearDown();
    // The state is replaced before SetUp, which creates z, x, w and y inside it. The atom tables
    // are cleared below because their atoms name nodes by handle.
    s = store::new_tableau_state();
    SetUp();
    manager = {};
    manager.max_branch_choices = 2;
    engine.rule_atoms.clear();
    engine.rule_atom_ids.clear();
    derive(AnnEq, {x, y, z});
    const TableauState before = s;
    engine_test::expect_limit(run(), "nominal-introduction cardinality exceeds the branch-choice limit",
                              "max_branch_choices", 3, 2);
    // The failing action left nothing behind, not even the taken queue entry.
    EXPECT_EQ(s, before);
    EXPECT_TRUE(manager.action_log.empty());
    EXPECT_TRUE(manager.nominal_branches.empty());
}

// The first action merges x and y and thereby queues restated equalities, so a second action is
// due and the limit of 1 is reported as 2 against 1.
TEST_F(NominalsIntroduction, ActionLimitFiresAfterTheLastAllowedAction) {
    manager.max_actions_per_run = 1;
    derive(AnnEq1, {x, y, z});
    engine_test::expect_limit(run(), "nominal-introduction action limit exceeded", "max_actions_per_run", 2, 1);
    EXPECT_TRUE(same_node(x, y));  // the action performed stays
    // Counting starts again with each run: the equalities still queued make the next run fail at
    // its first action, reported as 1 against 0.
    manager.max_actions_per_run = 0;
    engine_test::expect_limit(run(), "nominal-introduction action limit exceeded", "max_actions_per_run", 1, 0);
}

TEST_F(NominalsIntroduction, SecondBranchForOneAtomIsAnInvariantError) {
    const uint32_t atom = derive(AnnEq, {x, y, z});
    // Plants a record for the atom before the run, as if a branch had been opened for it. The run
    // must refuse without opening a second one, and the equality stays queued.
    manager.nominal_branches[atom] = PendingNominalAction{};
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "annotated equality already owns a nominal branch");
    EXPECT_EQ(r.error().code, "NATIVE_INVARIANT");
    EXPECT_TRUE(s.branches.empty());
    EXPECT_EQ(s.core.annotated_equalities.entries.size(), 1u);
}

TEST_F(NominalsIntroduction, InterruptRestoresTheAction) {
    derive(AnnEq, {x, y, z});
    // Taken with the equality already queued, so equality with s afterwards means that the
    // interrupted run lost no work.
    const TableauState before = s;
    ASSERT_TRUE(cancellation->interrupt(std::nullopt).ok());
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "REASONER_INTERRUPTED");
    EXPECT_EQ(s, before);
    EXPECT_TRUE(manager.action_log.empty());
    control.fail_at = 1;
    EXPECT_FALSE(run().ok());
}

// An annotated equality queued without any fact stating it: its action fails
// after taking the queue entry, before it could change anything else.
uint32_t queue_unstated(rules::engine::HyperresolutionEngine& engine, TableauState& s, uint32_t predicate,
                        std::vector<NodeHandle> args) {
    // Interning gives the atom an ID without asserting a fact, so the queue entry can be looked up
    // but has no support to act on.
    auto id = rules::engine::intern_rule_atom(engine, ground(predicate, std::move(args)));
    EXPECT_TRUE(id.ok());
    const uint32_t atom = id.ok() ? id.value() : 0;
    // The sort key is the atom ID, so an atom interned later waits behind those interned earlier.
    EXPECT_TRUE(store::enqueue_integer(s, store::IntegerQueue::annotated_equalities, atom, {int64_t(atom)}).ok());
    return atom;
}

TEST_F(NominalsIntroduction, AFailingActionPutsBackItsEntryAndTheManager) {
    // One action fails while deciding what to do (nothing of the core but the
    // queue entry taken), one after the core was copied for a branch.
    struct Case {
        const char* name;
        // The fixture is passed in when the case runs, not captured when the table is built,
        // because SetUp replaces the handles x, y and z before each case.
        std::function<void(NominalsIntroduction&)> queue;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unstated equality",
         [](NominalsIntroduction& f) { queue_unstated(f.engine, f.s, AnnEq, {f.x, f.y, f.z}); },
         "annotated equality action has no dependency support"},
        {"branch already owned",
         [](NominalsIntroduction& f) {
             const uint32_t atom = f.derive(AnnEq, {f.x, f.y, f.z});
             f.manager.nominal_branches[atom] = PendingNominalAction{};
         },
         "annotated equality already owns a nominal branch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        s = store::new_tableau_state();
        SetUp();
        manager = {};
        engine.rule_atoms.clear();
        engine.rule_atom_ids.clear();
        // A dead NI root, which the step's pruning drops before it fails.
        NodeHandle dead = root(s);
        manager.nominal_roots[NominalRootKey{z.slot, z.generation, AnnEq, kRoleR, A, 3, 1}] = dead;
        ASSERT_TRUE(store::prune_node_subtree(s, dead).ok());
        c.queue(*this);
        const TableauState before = s;
        // This copy still contains the dead root, so the final comparison fails unless the entry
        // dropped by pruning is put back along with everything else.
        const NominalManager manager_before = manager;
        auto r = run();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(s, before);
        EXPECT_EQ(manager, manager_before);
    }
}

TEST_F(NominalsIntroduction, ActionsBeforeAFailingOneStay) {
    derive(AnnEq1, {x, y, z});
    // Interned after the first atom, so queued behind it and ahead of the
    // equalities its merges restate.
    const uint32_t unstated = queue_unstated(engine, s, AnnEq, {x, y, z});
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "annotated equality action has no dependency support");
    EXPECT_TRUE(same_node(x, y));
    // Exactly the three records of the first action: the unstated equality fails before any
    // restated one is reached, so no direct merge is logged.
    EXPECT_EQ(kinds(), (std::vector<NominalActionKind>{NominalActionKind::root_created,
                                                      NominalActionKind::merged_into_root,
                                                      NominalActionKind::child_merged_into_root}));
    ASSERT_FALSE(s.core.annotated_equalities.entries.empty());
    // The failed entry is back at the front of the queue, where another run would meet it first.
    EXPECT_EQ(s.core.annotated_equalities.entries.begin()->second, store::QueueItem::integer(unstated));
    EXPECT_TRUE(store::check_tableau_state_invariants(s).ok());
}

TEST_F(NominalsIntroduction, FailedResumptionPutsBackTheRecordsItCut) {
    store_test::open_branches(s, 1);
    const uint32_t atom = derive(AnnEq, {x, y, z}, {0});
    ASSERT_GE(run_ok(), 1u);
    ASSERT_EQ(s.branches.size(), 2u);
    // The action now names a predicate whose levels end at 1, so resuming at
    // level 2 fails after the log was cut back to the branch's length.
    manager.nominal_branches.at(atom).predicate_id = AnnEq1;
    // Makes sure that the cut really removes records; otherwise the manager comparison at the end
    // could not show that they were put back.
    ASSERT_GT(manager.action_log.size(), manager.nominal_branches.at(atom).log_length + 1);
    // Level 1 is the nominal branch and the highest level in the clash, so backtracking turns to
    // it and tries its second alternative.
    ASSERT_TRUE(store::install_clash(s, store::ClashKind::bottom, DependencySet{0, 1}, {}, std::nullopt).ok());
    const TableauState before = s;
    const NominalManager manager_before = manager;
    auto r = backtrack();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "nominal root level must lie within the annotation cardinality");
    // A branch below the top may keep its saved core whole or as an undo
    // record; what it saves must be the same.
    EXPECT_EQ(s.core, before.core);
    EXPECT_EQ(s.trail_length, before.trail_length);
    ASSERT_EQ(s.branches.size(), before.branches.size());
    for (uint32_t level = 0; level < s.branches.size(); ++level) {
        auto saved = store::rebuild_saved_core(s, level);
        auto saved_before = store::rebuild_saved_core(before, level);
        ASSERT_TRUE(saved.ok() && saved_before.ok());
        EXPECT_EQ(saved.value(), saved_before.value()) << level;
        EXPECT_EQ(s.branches[level].next_alternative, before.branches[level].next_alternative) << level;
        EXPECT_EQ(s.branches[level].learned_dependency, before.branches[level].learned_dependency) << level;
        EXPECT_EQ(s.branches[level].checkpoint, before.branches[level].checkpoint) << level;
    }
    // Covers the action log too, so the records cut before the failure must have returned, with
    // none added by the failed attempt.
    EXPECT_EQ(manager, manager_before);
}

// Follows one branch through its whole life: run() takes level 1, two clashes move it to levels 2
// and 3, and a third finds no level left and becomes a clash of its own.
TEST_F(NominalsIntroduction, BacktrackingWalksTheLevelsAndThenExhausts) {
    store_test::open_branches(s, 1);
    const uint32_t atom = derive(AnnEq, {x, y, z}, {0}, {5, 3});
    ASSERT_GE(run_ok(), 1u);
    const uint32_t b = 1;
    ASSERT_EQ(s.branches.size(), 2u);
    // The length to which each backtrack cuts the log, so the record of the latest resumption is
    // found at this index every time.
    const uint64_t log_length = manager.nominal_branches.at(atom).log_length;

    // Level 2 is not the last: the resumed step keeps the branch level.
    ASSERT_TRUE(store::install_clash(s, store::ClashKind::bottom, DependencySet{0, b}, {}, std::nullopt).ok());
    auto first = backtrack();
    ASSERT_TRUE(first.ok()) << error_of(first);
    EXPECT_EQ(first.value(), NominalClashOutcome::resumed);
    EXPECT_FALSE(s.core.clash.has_value());
    ASSERT_GT(manager.action_log.size(), log_length);
    EXPECT_EQ(manager.action_log[log_length].kind, NominalActionKind::branch_resumed);
    EXPECT_EQ(manager.action_log[log_length].level, std::optional<uint32_t>(2));
    EXPECT_EQ(manager.action_log[log_length].dependency, (DependencySet{0, b}));
    EXPECT_EQ(manager.action_log[log_length + 1].kind, NominalActionKind::root_created);
    EXPECT_EQ(manager.action_log[log_length + 1].level, std::optional<uint32_t>(2));
    EXPECT_TRUE(same_node(x, y));

    // Level 3 is the last: its dependency no longer holds the branch level.
    ASSERT_TRUE(store::install_clash(s, store::ClashKind::bottom, DependencySet{b}, {}, std::nullopt).ok());
    auto second = backtrack();
    ASSERT_TRUE(second.ok()) << error_of(second);
    EXPECT_EQ(second.value(), NominalClashOutcome::resumed);
    // Same index as for level 2: the records of that attempt were cut away and replaced, not kept
    // in front of the new ones.
    EXPECT_EQ(manager.action_log[log_length].level, std::optional<uint32_t>(3));
    // The clash rested on {1}, and without the branch level 1 nothing remains. With no alternative
    // left to try, the merges no longer depend on a choice.
    EXPECT_EQ(manager.action_log[log_length].dependency, (DependencySet{}));

    ASSERT_TRUE(store::install_clash(s, store::ClashKind::bottom, DependencySet{b}, {}, std::nullopt).ok());
    auto third = backtrack();
    ASSERT_TRUE(third.ok()) << error_of(third);
    EXPECT_EQ(third.value(), NominalClashOutcome::exhausted);
    ASSERT_TRUE(s.core.clash.has_value());
    EXPECT_EQ(engine_test::clash_kind_of(s), "impossible_cardinality");
    EXPECT_EQ(s.core.clash->participants, (std::vector<uint32_t>{atom}));
    // The equality carried provenance 5 and 3; the clash names the lowest of them.
    EXPECT_EQ(s.core.clash->provenance_id, std::optional<uint32_t>(3));
    // Base {0} and the levels learned at the earlier backtracks ({0}).
    EXPECT_EQ(s.core.clash->dependency, (DependencySet{0}));
    EXPECT_FALSE(manager.nominal_branches.contains(atom));
    EXPECT_EQ(manager.action_log.back().kind, NominalActionKind::branch_exhausted);
    // The exhausted branch is gone from the stack, leaving the one opened by hand at level 0 to
    // take the new clash.
    EXPECT_EQ(s.branches.size(), 1u);
}

TEST_F(NominalsIntroduction, EntriesOfABranchBacktrackedOverAreDropped) {
    // A clash that does not rest on the nominal branch backtracks below it:
    // the core forgets the branch and its NI root, the manager must as well.
    store_test::open_branches(s, 1);
    const uint32_t atom = derive(AnnEq, {x, y, z}, {0});
    ASSERT_GE(run_ok(), 1u);
    ASSERT_EQ(s.branches.size(), 2u);
    ASSERT_EQ(manager.nominal_roots.size(), 1u);
    const NodeHandle old_root = manager.nominal_roots.begin()->second;
    ASSERT_TRUE(store::install_clash(s, store::ClashKind::bottom, DependencySet{0}, {}, std::nullopt).ok());
    // Calls the store directly, so the manager is not told that its branch at level 1 and the NI
    // root have disappeared from the core.
    auto next = store::backtrack_to_branch(s, 0, DependencySet{});
    ASSERT_TRUE(next.ok() && next.value());
    manager.action_log.clear();
    // Going back to level 0 also removed the fact, which was asserted after that branch was
    // opened, so the equality has to be derived again.
    derive(AnnEq, {x, y, z}, {0});
    ASSERT_GE(run_ok(), 1u) << "the stale branch record must not block a new branch for the atom";
    ASSERT_FALSE(manager.action_log.empty());
    EXPECT_EQ(manager.action_log[0].kind, NominalActionKind::branch_opened);
    EXPECT_EQ(manager.action_log[1].kind, NominalActionKind::root_created);
    EXPECT_NE(manager.nominal_roots.begin()->second, old_root);
    EXPECT_TRUE(same_node(x, y));
    EXPECT_EQ(manager.branch_stamps.at(atom).level, 1u);
    // The new branch sits at level 1 just as the old one did, so the level alone cannot tell them
    // apart; the checkpoint sequence can.
    EXPECT_EQ(manager.branch_stamps.at(atom).sequence, s.branches[1].checkpoint.sequence);
}

TEST_F(NominalsIntroduction, AtomOverNodesMergedSinceItsDerivationKeepsItsSupport) {
    store_test::open_branches(s, 3);
    // Support {2} and the merge dependency {1} below are disjoint, so the expected {1, 2} shows
    // that both were collected.
    derive(AnnEq, {x, y, z}, {2});
    // y merges into the earlier x; the atom's own row is retired with y.
    auto survivor = store::merge_nodes_in_store(s, x, y, std::vector<uint32_t>{1});
    ASSERT_TRUE(survivor.ok());
    ASSERT_EQ(survivor.value(), x);
    ASSERT_GE(run_ok(), 1u);
    ASSERT_FALSE(manager.action_log.empty());
    EXPECT_EQ(manager.action_log[0].kind, NominalActionKind::merged_directly);
    // The support of the original row, plus the merge that moved y.
    EXPECT_EQ(manager.action_log[0].dependency, (DependencySet{1, 2}));
    // y is replaced by its survivor x. With the same node in both places the nominal rule no
    // longer applies, so no branch is opened.
    EXPECT_EQ(manager.action_log[0].nodes, (std::vector<NodeHandle>{x, x, z}));
}

// Without a clash, with a clash on another kind of branch, or with one that depends on no branch,
// the call answers not_nominal and leaves the clash to others. A clash that names a level not on
// the stack is an error instead.
TEST_F(NominalsIntroduction, OtherClashesAreNotNominal) {
    auto none = backtrack();
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), NominalClashOutcome::not_nominal);
    store_test::open_branches(s, 1);  // a ground-disjunction branch
    ASSERT_TRUE(store::install_clash(s, store::ClashKind::bottom, DependencySet{0}, {}, std::nullopt).ok());
    auto plain = backtrack();
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), NominalClashOutcome::not_nominal);
    s.core.clash.reset();
    ASSERT_TRUE(store::install_clash(s, store::ClashKind::bottom, DependencySet{}, {}, std::nullopt).ok());
    EXPECT_EQ(backtrack().value(), NominalClashOutcome::not_nominal);
    s.core.clash.reset();
    ASSERT_TRUE(store::install_clash(s, store::ClashKind::bottom, DependencySet{0}, {}, std::nullopt).ok());
    // Removes the branch but keeps the clash, whose dependency {0} now points at a level that does
    // not exist.
    s.branches.clear();
    auto missing = backtrack();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "branch level is unavailable");
}

}  // namespace nominals_introduction_test
}  // namespace exist_test
