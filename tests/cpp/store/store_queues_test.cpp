// Named queues and ground disjunctions.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

using namespace store_test;

// Priorities are compared element by element, and a shorter one comes before a longer one that
// begins with it. The order is therefore {-1, 9}, {0}, {3}, {3, 0}, which takes the items out as
// 4, 3, 1, 2.
TEST(StoreQueues, PriorityOrderAndStableMembership) {
    NamedQueue q;
    EXPECT_TRUE(insert_queue_entry(q, QueueItem::integer(1), {3}).value());
    EXPECT_TRUE(insert_queue_entry(q, QueueItem::integer(2), {3, 0}).value());
    EXPECT_TRUE(insert_queue_entry(q, QueueItem::integer(3), {0}).value());
    EXPECT_TRUE(insert_queue_entry(q, QueueItem::integer(4), {-1, 9}).value());
    // Membership goes by the item, not the priority. Had -5 replaced the old priority 3, item 1
    // would come out first.
    EXPECT_FALSE(insert_queue_entry(q, QueueItem::integer(1), {-5}).value()) << "already queued keeps its place";
    // Item 5 is new but item 3 already holds the priority {0}. Two items with equal priorities
    // would have no defined order, so this is an error and not a quiet refusal.
    EXPECT_EQ(error_of(insert_queue_entry(q, QueueItem::integer(5), {0})),
              "queue priorities must uniquely include a stable identifier");
    std::vector<uint32_t> order;
    while (auto item = take_queue_entry(q)) order.push_back(item->value);
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 3, 1, 2}));
    // Taking an entry also removes it from the membership set; otherwise the item could not be
    // queued a second time.
    EXPECT_TRUE(q.members.empty());
}

TEST(StoreQueues, NamedOperationsCheckHandlesAndTrail) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s);
    uint64_t trail = s.trail_length;
    ASSERT_TRUE(enqueue_node(s, NodeQueue::existential_candidates, a, {0, 0, 1}).ok());
    // A repeated enqueue reports success although nothing changes, so the trail grows by one for
    // the two calls.
    ASSERT_TRUE(enqueue_node(s, NodeQueue::existential_candidates, a, {5}).ok());
    EXPECT_EQ(s.trail_length, trail + 1);
    // The handle is checked before it is queued: slot 3 was never filled in this state.
    EXPECT_EQ(error_of(enqueue_node(s, NodeQueue::blocking_invalidations, NodeHandle{3, 1}, {1})),
              "stale native node handle");
    // The row queue is an IntegerQueue and can be filled by name, but this operation refuses to
    // take from it.
    EXPECT_EQ(error_of(take_integer_queue_entry(s, IntegerQueue::delta_rows)), "native integer queue is unknown");

    ASSERT_TRUE(enqueue_integer(s, IntegerQueue::datatype_components, 8, {2}).ok());
    // 6 is queued after 8 but with the smaller priority, so it comes out first.
    ASSERT_TRUE(enqueue_integer(s, IntegerQueue::datatype_components, 6, {1}).ok());
    trail = s.trail_length;
    EXPECT_EQ(take_integer_queue_entry(s, IntegerQueue::datatype_components).value(), std::optional<uint32_t>(6));
    EXPECT_EQ(take_integer_queue_entry(s, IntegerQueue::datatype_components).value(), std::optional<uint32_t>(8));
    EXPECT_EQ(take_integer_queue_entry(s, IntegerQueue::datatype_components).value(), std::nullopt);
    // Two takes found an entry and one found the queue empty. The empty one is no error and leaves
    // no trail step.
    EXPECT_EQ(s.trail_length, trail + 2);
    expect_consistent(s);
}

TEST(StoreQueues, GroundDisjunctionsLeaveInIdOrderAndReturnAfterBacktrack) {
    TableauState s = new_tableau_state();
    EXPECT_EQ(error_of(add_ground_disjunction(s, {4, 2, 4}, {})),
              "ground disjunct identifiers must be nonempty and unique");
    EXPECT_EQ(error_of(add_ground_disjunction(s, {}, {})), "ground disjunct identifiers must be nonempty and unique");
    // No branch is open yet, so even level 0 lies in the future.
    EXPECT_EQ(error_of(add_ground_disjunction(s, {1, 2}, DependencySet{0})), "dependency references a future branch level");
    // The refused calls above used up no identifier, so the first accepted record gets 0.
    EXPECT_EQ(add_ground_disjunction(s, {4, 2}, {}).value(), 0u);
    // The disjuncts stay in the order given, since they may not be sorted: the branch below tries
    // 4 first and 2 after it.
    EXPECT_EQ(s.core.disjunctions[0].disjunct_ids, (std::vector<uint32_t>{4, 2}));
    EXPECT_EQ(add_ground_disjunction(s, {1, 3}, {}).value(), 1u);
    // Each accepted record adds two trail steps, and the three refusals add none.
    EXPECT_EQ(s.trail_length, 4u);
    expect_consistent(s);

    // The branch keeps a core in which record 0 is still queued and unprocessed. The take that
    // follows happens after this point, so backtracking undoes it.
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {4, 2}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    EXPECT_EQ(take_disjunction(s).value(), std::optional<uint32_t>(0));
    EXPECT_TRUE(s.core.disjunctions[0].processed);
    expect_consistent(s);
    // The first alternative, 4, counts as tried once the branch is left, so the backtrack hands
    // out the next one, 2.
    ASSERT_EQ(backtrack_to_branch(s, 0, {}).value(), std::optional<uint32_t>(2));
    EXPECT_EQ(take_disjunction(s).value(), std::optional<uint32_t>(0)) << "restored core has it unprocessed";
    EXPECT_EQ(take_disjunction(s).value(), std::optional<uint32_t>(1));
    EXPECT_EQ(take_disjunction(s).value(), std::nullopt);

    // A record deactivated behind the queue's back is skipped.
    TableauState t = new_tableau_state();
    ASSERT_TRUE(add_ground_disjunction(t, {1, 2}, {}).ok());
    ASSERT_TRUE(add_ground_disjunction(t, {3, 4}, {}).ok());
    // Only the flag is changed, so the queue still holds identifier 0. The take has to look at the
    // record itself to notice that it is no longer active.
    t.core.disjunctions.mutable_at(0).active = false;
    EXPECT_EQ(take_disjunction(t).value(), std::optional<uint32_t>(1));
}

TEST(StoreDisjunctions, ABetterBaseReplacesTheRecordsAndItsBranchesBase) {
    TableauState s = new_tableau_state();
    open_branches(s, 3);  // ground-disjunction branches of source 0
    // This record takes identifier 0, so the one under test gets 1 and does not share a source
    // with the branches opened above.
    ASSERT_TRUE(add_ground_disjunction(s, {1, 2}, DependencySet{}).ok());
    const uint32_t id = add_ground_disjunction(s, {4, 5}, DependencySet{1, 2}).value();
    ASSERT_EQ(id, 1u);
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {4, 5}, id, DependencySet{1, 2}, ::tarnwick::lib::unlimited_control()).ok());
    const uint64_t trail = s.trail_length;
    // Not preferred: nothing changes.
    EXPECT_FALSE(improve_ground_disjunction_base(s, id, DependencySet{1, 2}).value());
    // {0, 1, 2} contains the whole current base {1, 2}, so it is a weaker reason and is turned
    // down, just like the equal set before it.
    EXPECT_FALSE(improve_ground_disjunction_base(s, id, DependencySet{0, 1, 2}).value());
    EXPECT_EQ(s.trail_length, trail);
    // {1} is a proper subset of {1, 2}: the disjunction no longer rests on level 2, so the base is
    // replaced.
    EXPECT_TRUE(improve_ground_disjunction_base(s, id, DependencySet{1}).value());
    EXPECT_EQ(s.core.disjunctions[id].base_dependency, (DependencySet{1}));
    // The open branch made from this record repeats its base, and the two must agree.
    EXPECT_EQ(s.branches.back().base_dependency, (DependencySet{1}));
    EXPECT_EQ(s.branches[0].base_dependency, (DependencySet{}));  // a branch of another source keeps its base
    // The record and its branch are updated as one change with one trail step.
    EXPECT_EQ(s.trail_length, trail + 1);
    // Four branches are open by now, levels 0 to 3, so 9 is out of range.
    EXPECT_EQ(error_of(improve_ground_disjunction_base(s, id, DependencySet{9})),
              "dependency references a future branch level");
    EXPECT_EQ(error_of(improve_ground_disjunction_base(s, id + 1, DependencySet{})), "ground disjunction is unavailable");
    expect_consistent(s);
}

TEST(StoreReuse, ReuseSwitchesChangeOnceAndAdvanceTheTrail) {
    TableauState s = new_tableau_state();
    const uint64_t trail = s.trail_length;
    // The returned value says whether anything changed, so repeating the call gives false and no
    // trail step.
    EXPECT_TRUE(mark_individual_reuse_disabled(s, 7).value());
    EXPECT_FALSE(mark_individual_reuse_disabled(s, 7).value());
    EXPECT_TRUE(s.core.reuse_disabled.contains(7));
    EXPECT_FALSE(erase_reuse_branch_state(s, 0).value());
    // Placed in the map by hand, which leaves the trail alone. The two steps counted at the end
    // are the first disabling and the erase that found something.
    s.core.reuse_branches[0] = ReuseBranchState{};
    EXPECT_TRUE(erase_reuse_branch_state(s, 0).value());
    EXPECT_TRUE(s.core.reuse_branches.empty());
    EXPECT_EQ(s.trail_length, trail + 2);
}

// The words the trace replay reads and the snapshot writes: every kind has
// its own word, and the word reads back as the same kind.
template <class Kind, size_t N>
void expect_round_trips(const char* (*name)(Kind), std::optional<Kind> (*parse)(std::string_view),
                        const std::array<std::string_view, N>& words) {
    // The position in the word list is used as the value of the kind, so the words must stand in
    // the order in which the enum declares them, starting from zero.
    for (size_t i = 0; i < N; ++i) {
        const auto kind = static_cast<Kind>(i);
        EXPECT_EQ(std::string_view(name(kind)), words[i]);
        EXPECT_EQ(parse(words[i]), std::optional<Kind>(kind)) << words[i];
    }
    // Parsing needs an exact match: these differ from real words by a capital letter, a trailing
    // space or a missing last letter.
    for (std::string_view unknown : {"", "bogus", "Bottom", "delta_rows ", "existential_candidate"})
        EXPECT_EQ(parse(unknown), std::nullopt) << unknown;
}

// The number of kinds is written out for each enum, so a newly added kind is covered only once its
// word and the raised count are entered here.
TEST(StoreNames, KindsAndQueuesRoundTripThroughTheirWords) {
    expect_round_trips<ClashKind, 9>(clash_kind_name, parse_clash_kind,
                                     {"bottom", "empty_head", "disjoint_roles", "asymmetric_role", "irreflexive_role",
                                      "equality_inequality", "positive_negative_atom", "impossible_cardinality",
                                      "datatype_unsatisfiable"});
    expect_round_trips<BranchChoiceKind, 3>(branch_choice_kind_name, parse_branch_choice_kind,
                                            {"merge", "datatype", "ground_disjunction"});
    expect_round_trips<NodeQueue, 2>(node_queue_name, parse_node_queue,
                                     {"existential_candidates", "blocking_invalidations"});
    expect_round_trips<IntegerQueue, 3>(integer_queue_name, parse_integer_queue,
                                        {"delta_rows", "annotated_equalities", "datatype_components"});
}
