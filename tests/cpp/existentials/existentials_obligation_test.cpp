// Settling one obligation per call, and individual-reuse branches.
#include <gtest/gtest.h>

#include <random>

#include "existentials_test_support.hpp"
#include "rules/engine/adapters.hpp"

namespace exist_test {
namespace existentials_obligation_test {

// Drives expand_selected_obligation one call at a time and checks what it does to the tableau
// state. An obligation is an at-least predicate ID pending on a node; a call discharges it, adds
// witnesses, or installs a clash. With individual reuse switched on, a call may instead open a
// branch that guesses an existing or shared node as the witness. The fixture supplies one root x,
// and its tests share the state, index and context, so facts and obligations must be in place
// before step runs. A final random test checks that settled obligations really are met.
struct ExistentialsObligation : ExistFixture {
    NodeHandle x;
    void SetUp() override { x = root(s); }
    // A failure is recorded but does not stop the test, and the caller then gets a default result.
    // Tests that index into witnesses afterwards depend on the step having worked.
    ExistentialStepResult step(NodeHandle node) {
        auto r = expand_selected_obligation(index, s, context, node);
        EXPECT_TRUE(r.ok()) << error_of(r);
        return r.ok() ? r.value() : ExistentialStepResult{};
    }
    size_t node_count() const { return s.core.nodes.nodes.size(); }
    // Returns a reference into the live state, so it shows whatever the latest step left there.
    // The slot is dereferenced unchecked, so pass only nodes that still exist.
    const std::vector<uint32_t>& pending(NodeHandle n) const { return s.core.nodes.nodes[n.slot]->existentials; }
};

// The larger ID is added first, so settling SomeRA first shows that the choice follows the ID and
// not the order of arrival.
TEST_F(ExistentialsObligation, SmallestObligationFirstThenTheNodeIsQueuedAgain) {
    oblige(MinRB2, x);
    oblige(SomeRA, x);
    // Empties the candidate queue that oblige may have filled, so finding x in it after the first
    // step proves that the step itself queued x again for MinRB2.
    s.core.existential_candidates = {};
    ExistentialStepResult first = step(x);
    EXPECT_EQ(first.transition, ExistentialTransition::expanded);
    EXPECT_EQ(first.obligation_id, uint32_t(SomeRA));
    EXPECT_EQ(first.node, x);
    ASSERT_EQ(first.witnesses.size(), 1u);
    EXPECT_TRUE(holds(s, R, {x, first.witnesses[0]}));
    EXPECT_TRUE(holds(s, A, {first.witnesses[0]}));
    EXPECT_EQ(pending(x), (std::vector<uint32_t>{MinRB2}));
    EXPECT_EQ(s.core.existential_candidates.members.count(store::QueueItem::node(x)), 1u);
    ExistentialStepResult second = step(x);
    EXPECT_EQ(second.obligation_id, uint32_t(MinRB2));
    EXPECT_EQ(second.witnesses.size(), 2u);
    EXPECT_TRUE(pending(x).empty());
    store_test::expect_consistent(s);
}

TEST_F(ExistentialsObligation, ObligationWithoutSupportIsDischargedWithoutSearch) {
    // Sets the pending mark directly without asserting the at-least fact, so nothing supports the
    // obligation. The step must drop the mark and create no node, even though x has no B
    // successors at all.
    ASSERT_TRUE(store::set_node_existential_pending(s, x, MinRB2, true).ok());
    const size_t before = node_count();
    ExistentialStepResult r = step(x);
    EXPECT_EQ(r.transition, ExistentialTransition::discharged);
    EXPECT_TRUE(r.witnesses.empty());
    EXPECT_TRUE(pending(x).empty());
    EXPECT_EQ(node_count(), before);
}

TEST_F(ExistentialsObligation, SatisfiedObligationIsDischargedAndCreatesNothing) {
    NodeHandle y1 = child(s, x), y2 = child(s, x);
    for (NodeHandle y : {y1, y2}) {
        assert_fact(R, {x, y});
        assert_fact(B, {y});
    }
    // MinRB2 needs two successors that are pairwise distinct, and this fact is what states that y1
    // and y2 differ.
    assert_fact(Neq, {y1, y2});
    oblige(MinRB2, x);
    const size_t before = node_count();
    ExistentialStepResult r = step(x);
    EXPECT_EQ(r.transition, ExistentialTransition::discharged);
    EXPECT_EQ(node_count(), before);
    EXPECT_TRUE(pending(x).empty());
}

TEST_F(ExistentialsObligation, WitnessLimitFiresBeforeAnyWitness) {
    // One more than the default limit of 1,000,000, the smallest cardinality that must be refused.
    index.at_least.at(MinRB2).cardinality = 1'000'001;
    oblige(MinRB2, x);
    const size_t before = node_count();
    auto r = expand_selected_obligation(index, s, context, x);
    expect_component_limit(r, "existential witness limit exceeded", "max_witnesses_per_obligation", 1'000'001,
                           1'000'000);
    // The limit is tested before any node is made, so a refused obligation leaves no partial set
    // of witnesses behind.
    EXPECT_EQ(node_count(), before);
    lib::NativeError native = native_error_from_expansion_failure(context, r.error());
    EXPECT_EQ(native.code, "RESOURCE_LIMIT");
    EXPECT_EQ(native.kind, lib::ExceptionKind::ResourceLimitError);
    EXPECT_EQ(native.details.at("limit"), "max_witnesses_per_obligation");
    EXPECT_EQ(native.details.at("observed"), "1000001");
    EXPECT_EQ(native.details.at("allowed"), "1000000");
}

// An entry with several roles needs one witness per role, while a single-role entry needs as many
// as its cardinality. The limit is inclusive.
TEST(ExistentialsWitnessLimit, CountsRolesOfNaryEntriesAndCardinalityOtherwise) {
    struct Case {
        ExistentialIndexEntry entry;
        uint32_t limit;
        std::optional<uint64_t> observed;  // none: within the limit
    };
    // The n-ary entry has cardinality 1 but lists three roles, one of them twice, and counts as 3:
    // refused under limit 2, accepted under limit 3. The single-role entries count 5 against 4, 4
    // against 4 and 4 against 3.
    const std::vector<Case> cases = {
        {{{kRoleD, kRoleE, kRoleD}, NaryDE, 1, Pair, true, false}, 2, 3},
        {{{kRoleD, kRoleE, kRoleD}, NaryDE, 1, Pair, true, false}, 3, std::nullopt},
        {{{kRoleD}, MinDDR2, 5, DR, true, false}, 4, 5},
        {{{kRoleR}, MinRB2, 4, B, false, false}, 4, std::nullopt},
        {{{kRoleR}, MinRB2, 4, B, false, false}, 3, 4},
    };
    for (const Case& c : cases) {
        auto r = check_witness_limit(c.limit, c.entry);
        if (!c.observed) {
            EXPECT_TRUE(r.ok()) << error_of(r);
        } else {
            expect_component_limit(r, "existential witness limit exceeded", "max_witnesses_per_obligation",
                                   *c.observed, c.limit);
        }
    }
}

TEST_F(ExistentialsObligation, BottomRoleInstallsImpossibleCardinalityOnTheBestSupport) {
    // Six open branches make levels 0 to 5 valid, which the support {1, 5} needs.
    store_test::open_branches(s, 6);
    oblige(SomeBottomA, x, {1, 5});
    oblige(SomeBottomA, x, {2, 3});
    const size_t before = node_count();
    ExistentialStepResult r = step(x);
    EXPECT_EQ(r.transition, ExistentialTransition::clash_installed);
    EXPECT_TRUE(r.witnesses.empty());
    ASSERT_TRUE(s.core.clash.has_value());
    EXPECT_EQ(engine_test::clash_kind_of(s), "impossible_cardinality");
    // Of the supports {1, 5} and {2, 3} the clash takes the second: its highest level is 3 rather
    // than 5, so the conflict depends on no branch above level 3. Plain lexicographic order would
    // have picked {1, 5}.
    EXPECT_EQ(s.core.clash->dependency, (DependencySet{2, 3}));
    EXPECT_EQ(s.core.clash->participants, (std::vector<uint32_t>{SomeBottomA}));
    EXPECT_FALSE(s.core.clash->provenance_id.has_value());
    // Nothing was settled, so the obligation stays pending while the clash is installed.
    EXPECT_EQ(pending(x), (std::vector<uint32_t>{SomeBottomA}));
    EXPECT_EQ(node_count(), before);
}

TEST_F(ExistentialsObligation, DataObligationCreatesConcreteWitnesses) {
    oblige(MinDDR2, x);
    ExistentialStepResult r = step(x);
    EXPECT_EQ(r.transition, ExistentialTransition::expanded);
    ASSERT_EQ(r.witnesses.size(), 2u);
    for (NodeHandle w : r.witnesses) {
        // Witnesses for a data role must be concrete nodes, unlike the nodes made for object
        // roles.
        EXPECT_EQ(s.core.nodes.nodes[w.slot]->kind, store::NodeKind::concrete);
        EXPECT_TRUE(holds(s, D, {x, w}));
    }
}

// Each case is a selection that a correct scheduler would not make, and each must come back as an
// error: a pruned node, a node with nothing pending, and a pending ID that is no at-least.
TEST_F(ExistentialsObligation, BrokenSelectionsAreInvariantErrors) {
    NodeHandle gone = root(s);
    ASSERT_TRUE(store::prune_node_subtree(s, gone).ok());
    expect_component_error(expand_selected_obligation(index, s, context, gone), lib::ComponentErrorKind::invariant,
                           "selected existential node disappeared");
    expect_component_error(expand_selected_obligation(index, s, context, x), lib::ComponentErrorKind::invariant,
                           "selected node has no pending obligation");
    // A is a plain concept predicate, so it has no entry in the index although it is marked
    // pending.
    ASSERT_TRUE(store::set_node_existential_pending(s, x, A, true).ok());
    auto r = expand_selected_obligation(index, s, context, x);
    expect_component_error(r, lib::ComponentErrorKind::invariant, "existential queue contains a non-at-least predicate");
    EXPECT_EQ(native_error_from_expansion_failure(context, r.error()).code, "NATIVE_EXPANSION_INVARIANT");
}

// ---- individual reuse ---------------------------------------------------------------------

struct ExistentialsReuse : ExistentialsObligation {
    // The base SetUp has to run as well, since it creates x; only the index is then rebuilt with
    // individual reuse on.
    void SetUp() override {
        ExistentialsObligation::SetUp();
        index = build_index(true);
    }
};

TEST_F(ExistentialsReuse, OfferedOnlyForUnaryNamedObjectObligations) {
    // A copy of SomeRA whose filler is not a named concept. Everything else still qualifies, so
    // this one flag decides the refusal.
    ExistentialIndexEntry generated = entry(SomeRA);
    generated.filler = B;
    generated.filler_is_named_concept = false;
    struct Case {
        bool flag;
        ExistentialIndexEntry entry;
        bool expected;
    };
    const std::vector<Case> cases = {
        {true, entry(SomeRA), true},       {false, entry(SomeRA), false}, {true, entry(MinRB2), false},
        {true, entry(MinDDR2), false},     {true, generated, false},      {true, entry(SomeSA), true},
    };
    for (const Case& c : cases) EXPECT_EQ(should_open_reuse_branch(c.flag, s, c.entry), c.expected);
    // Disabling is recorded in the state per obligation ID. SomeSA stays eligible although it has
    // the same filler A as SomeRA.
    ASSERT_TRUE(rules::engine::disable_individual_reuse(s, SomeRA).ok());
    EXPECT_FALSE(should_open_reuse_branch(true, s, entry(SomeRA)));
    EXPECT_TRUE(should_open_reuse_branch(true, s, entry(SomeSA)));
    // Without the strategy, the same obligation gets an ordinary witness.
    index.individual_reuse = false;
    oblige(SomeSA, x);
    ExistentialStepResult r = step(x);
    EXPECT_EQ(r.transition, ExistentialTransition::expanded);
    EXPECT_TRUE(s.branches.empty());
    // An ordinary witness is a child of the node that needed it, whereas a shared reuse node has
    // no parent.
    EXPECT_EQ(s.core.nodes.nodes[r.witnesses[0].slot]->parent, std::optional<NodeHandle>(x));
}

// When the parent already carries the filler, it becomes the witness and only the role edge back
// to it is new. It is still a guess, so a branch is opened for it.
TEST_F(ExistentialsReuse, ParentCarryingTheFillerIsReusedWithoutAReuseNode) {
    NodeHandle c = child(s, x);
    assert_fact(A, {x});
    oblige(SomeRA, c);
    ExistentialStepResult r = step(c);
    EXPECT_EQ(r.transition, ExistentialTransition::expanded);
    EXPECT_EQ(r.witnesses, (std::vector<NodeHandle>{x}));
    // The obligation itself had no dependencies; level 0 comes from the branch just opened, so the
    // edge goes away if the guess is taken back.
    EXPECT_EQ(supports_of_fact(R, {c, x}), (std::vector<DependencySet>{{0}}));
    EXPECT_TRUE(s.core.reuse_nodes.empty());
    ASSERT_EQ(s.branches.size(), 1u);
    const store::BranchRecord& branch = s.branches[0];
    EXPECT_EQ(branch.choice_kind, store::BranchChoiceKind::merge);
    // Two alternatives, the reuse tried now and the fallback to try once it has failed.
    EXPECT_EQ(branch.alternatives, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(branch.source_id, uint32_t(SomeRA));
    EXPECT_TRUE(branch.base_dependency.empty());
    ASSERT_TRUE(s.core.reuse_branches.contains(0));
    // Keeps the original supports, here a single empty set, together with the node and obligation,
    // because the pending mark is already cleared and the fallback needs them to settle the
    // obligation again.
    EXPECT_EQ(s.core.reuse_branches.at(0), (store::ReuseBranchState{{{}}, c, SomeRA}));
    // The registry entry is part of the core saved with the branch.
    EXPECT_TRUE(branch.saved.core.reuse_branches.contains(0));
    EXPECT_TRUE(pending(c).empty());
    store_test::expect_consistent(s);
}

// SomeRA and SomeSA use different roles but the same filler A. The shared node is registered by
// filler, so the second obligation finds the one made for the first.
TEST_F(ExistentialsReuse, ObligationsWithOneFillerShareOneReuseNode) {
    oblige(SomeRA, x);
    oblige(SomeSA, x);
    ExistentialStepResult first = step(x);
    ASSERT_EQ(first.witnesses.size(), 1u);
    const NodeHandle shared = first.witnesses[0];
    EXPECT_EQ(s.core.nodes.nodes[shared.slot]->kind, store::NodeKind::ni);
    EXPECT_FALSE(s.core.nodes.nodes[shared.slot]->parent.has_value());
    EXPECT_EQ(s.core.reuse_nodes.at(A), shared);
    EXPECT_EQ(supports_of_fact(A, {shared}), (std::vector<DependencySet>{{0}}));
    ExistentialStepResult second = step(x);
    EXPECT_EQ(second.witnesses, (std::vector<NodeHandle>{shared}));
    // The second reuse is a guess of its own at level 1. The S edge depends on that level, while
    // the node's A fact keeps depending on level 0.
    EXPECT_EQ(supports_of_fact(S, {x, shared}), (std::vector<DependencySet>{{1}}));
    EXPECT_EQ(s.branches.size(), 2u);
}

TEST_F(ExistentialsReuse, TopRoleReuseAssertsNoRoleFact) {
    ExistentialIndexEntry top = entry(SomeRA);
    // The index has no entry that pairs SomeRA with the top role, so the test edits a copy and
    // calls the branch function directly instead of going through step.
    top.roles = {kTopObject};
    oblige(SomeRA, x);
    auto supports = collect_obligation_supports(s, x, SomeRA);
    ASSERT_TRUE(supports.ok());
    auto r = open_existential_reuse_branch(index, s, context, top, x, supports.value());
    ASSERT_TRUE(r.ok()) << error_of(r);
    // The empty pattern matches every R row, so an empty result means no edge was written for any
    // pair of nodes. The filler fact on the witness is still required.
    auto rows = store::find_fact_candidates(s, R, {});
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows.value().empty());
    EXPECT_TRUE(holds(s, A, {r.value().witnesses[0]}));
}

TEST_F(ExistentialsReuse, StaleReuseNodeIsReplaced) {
    NodeHandle stale = root(s);
    // Plants the entry by hand and then prunes its node, leaving the registry pointing at a node
    // that no longer exists.
    s.core.reuse_nodes[A] = stale;
    ASSERT_TRUE(store::prune_node_subtree(s, stale).ok());
    const uint64_t trail = s.trail_length;
    auto made = get_or_create_reuse_node(s, context, A, DependencySet{});
    ASSERT_TRUE(made.ok()) << error_of(made);
    EXPECT_NE(made.value(), stale);
    EXPECT_EQ(s.core.reuse_nodes.at(A), made.value());
    // The replacement has to be written to the trail step by step, or undoing a branch would not
    // bring back the earlier registry.
    EXPECT_GT(s.trail_length, trail + 2);  // removal, node, facts, new entry
    auto again = get_or_create_reuse_node(s, context, A, DependencySet{});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), made.value());
}

TEST_F(ExistentialsReuse, SupportsBeyondTheBranchStackAreRefused) {
    // Two open branches allow levels 0 and 1. The support {1} is fine, but {2} names a branch that
    // does not exist, and one such set refuses the whole call.
    store_test::open_branches(s, 2);
    oblige(SomeRA, x);
    auto r = open_existential_reuse_branch(index, s, context, entry(SomeRA), x, std::vector<DependencySet>{{1}, {2}});
    expect_component_error(r, lib::ComponentErrorKind::invariant, "dependency references a future branch level");
    TableauState empty = store::new_tableau_state();
    NodeHandle y = root(empty);
    auto e = open_existential_reuse_branch(index, empty, context, entry(SomeRA), y, std::vector<DependencySet>{{0}});
    // mark-processed runs first and finds nothing to clear; then the level check fails
    expect_component_error(e, lib::ComponentErrorKind::invariant, "dependency references a future branch level");
}

TEST_F(ExistentialsReuse, FailedPushRestoresTheSnapshot) {
    oblige(SomeRA, x);
    // A branch cannot be pushed while a clash is installed, which makes the push fail late: the
    // registry entry is written earlier, since it has to be part of the core saved with the
    // branch.
    ASSERT_TRUE(rules::engine::install_scheduler_clash(s, rules::engine::SchedulerClashKind::empty_head, {}, {}).ok());
    auto r = open_existential_reuse_branch(index, s, context, entry(SomeRA), x, std::vector<DependencySet>{{}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "cannot create a branch while a clash is installed");
    // The early registry entry must be gone again, or it would describe a branch that was never
    // opened.
    EXPECT_TRUE(s.core.reuse_branches.empty());
    EXPECT_TRUE(s.branches.empty());
}

}  // namespace existentials_obligation_test
}  // namespace exist_test

namespace exist_test {
namespace existentials_obligation_test {

// Random obligations settled one at a time: every settled obligation must be
// met afterwards by the successors the search finds, and the state must stay
// consistent after every step.
TEST(ExistentialsObligationRandom, SettledObligationsAreMetAndTheStateStaysConsistent) {
    std::mt19937 rng(1305);
    // SomeBottomA is left out because it ends in a clash instead of being settled. NaryDE is left
    // out too, and the witness count checked below relies on that.
    const std::vector<uint32_t> kinds = {SomeRA, MinRB2, MinTopB2, MinDDR2, SomeSA, DTopDR};
    int settled_by_search = 0, settled_by_witnesses = 0;
    for (int round = 0; round < 150; ++round) {
        TableauState s = store::new_tableau_state();
        auto engine = engine_test::bare_engine({}, {}, checked_predicates(program_predicates()));
        CountingControl control;
        ExpansionContext context{engine, control, {}, {}};
        ExistentialExpansionIndex index = build_index();
        // Varies the demand from 1 to 3, so that successors already present sometimes suffice and
        // sometimes do not.
        index.at_least.at(MinRB2).cardinality = 1 + rng() % 3;
        // Opens levels 0 to 2, the range from which the random supports below are drawn.
        store_test::open_branches(s, 3);
        std::vector<NodeHandle> nodes;
        for (int i = 0, n = 1 + rng() % 3; i < n; ++i) nodes.push_back(root(s));
        auto assert_atom = [&](uint32_t p, std::vector<NodeHandle> args, DependencySet levels) {
            // A failed ASSERT returns from this lambda only, so the round carries on after
            // recording it.
            auto r = rules::engine::assert_ground_atom(engine, s, ground(p, std::move(args)), levels, true, {});
            ASSERT_TRUE(r.ok()) << error_of(r);
        };
        // Some successors exist already.
        for (int i = 0, n = rng() % 4; i < n; ++i) {
            NodeHandle parent = nodes[rng() % nodes.size()];
            NodeHandle y = child(s, parent);
            assert_atom(R, {parent, y}, {});
            assert_atom(rng() % 2 ? A : B, {y}, {});
        }
        for (int i = 0, n = 1 + rng() % 4; i < n; ++i) {
            // Each level joins with a chance of one in three, and going upwards keeps the set
            // sorted, for example {0, 2}. It may also stay empty.
            DependencySet levels;
            for (uint32_t level = 0; level < 3; ++level)
                if (rng() % 3 == 0) levels.push_back(level);
            assert_atom(kinds[rng() % kinds.size()], {nodes[rng() % nodes.size()]}, levels);
        }
        // Only the original roots are scanned, not the witnesses, and at most four obligations
        // were asserted, so the loop ends well before the guard, which merely stops a step that
        // fails to clear its obligation.
        for (int guard = 0; guard < 50; ++guard) {
            auto pending = std::find_if(nodes.begin(), nodes.end(), [&](NodeHandle n) {
                auto read = store::read_node_existentials(s.core.nodes, n);
                return read && !read->existentials.empty();
            });
            if (pending == nodes.end()) break;
            // Must be read before the step, which removes the ID from the list. The step is
            // expected to settle exactly this front entry.
            const uint32_t obligation = s.core.nodes.nodes[pending->slot]->existentials.front();
            auto step = expand_selected_obligation(index, s, context, *pending);
            ASSERT_TRUE(step.ok()) << error_of(step) << " round " << round;
            ASSERT_EQ(step.value().obligation_id, obligation);
            store_test::expect_consistent(s);
            // Runs the successor search again on the new state, so both discharged and expanded
            // obligations are judged by the same test of being met.
            auto met = search_pairwise_distinct_successors(index, s, context, index.at_least.at(obligation), *pending);
            ASSERT_TRUE(met.ok()) << error_of(met);
            EXPECT_TRUE(met.value()) << "round " << round << " obligation " << obligation;
            if (step.value().transition == ExistentialTransition::discharged) ++settled_by_search;
            if (step.value().transition == ExistentialTransition::expanded) ++settled_by_witnesses;
            // Expanding creates exactly as many witnesses as the cardinality, even if some
            // suitable successors existed, and a discharge creates none.
            EXPECT_EQ(step.value().witnesses.size(),
                      step.value().transition == ExistentialTransition::expanded ? index.at_least.at(obligation).cardinality : 0u);
        }
    }
    // Guards against a run that proves little: both ways of settling an obligation must have
    // occurred often enough over the 150 rounds.
    EXPECT_GT(settled_by_search, 20);
    EXPECT_GT(settled_by_witnesses, 100);
}

}  // namespace existentials_obligation_test
}  // namespace exist_test
