// Long random sequences of store operations, deterministic per seed. After
// every step the full invariant check must pass, a failed operation must have
// left the state untouched, slot generations must not have decreased, index
// lookups must agree with a scan of the rows, and every rollback (branch
// backtrack, saved core, committed root, whole saved state) must give back
// exactly the state that was saved, apart from the ever-growing generations.
#include <gtest/gtest.h>

#include <random>

#include "store_test_support.hpp"

using namespace store_test;

namespace {

// Equality of two states apart from the slot generations and free slots that
// a rollback legitimately keeps or extends.
void expect_same_core(const TableauCore& now, const TableauCore& saved, const char* what) {
    const auto& n = now.nodes.nodes;
    const auto& m = saved.nodes.nodes;
    // The arena may have grown since the save and does not shrink on a rollback. Slots beyond the
    // saved size must be empty, because their nodes belong to the undone part.
    ASSERT_GE(n.size(), m.size()) << what;
    for (size_t i = 0; i < n.size(); ++i) {
        if (i < m.size())
            ASSERT_EQ(n[i], m[i]) << what << " slot " << i;
        else
            ASSERT_FALSE(n[i].has_value()) << what << " slot " << i;
        // A generation may be higher than the saved one but not lower. If it went back, a handle
        // issued before the rollback could match a later node in the same slot.
        if (i < saved.nodes.generations.size()) {
            ASSERT_GE(now.nodes.generations[i], saved.nodes.generations[i]);
        }
    }
    ASSERT_EQ(now.nodes.blocked_count, saved.nodes.blocked_count) << what;
    ASSERT_TRUE(now.facts == saved.facts) << what;
    ASSERT_EQ(now.disjunctions, saved.disjunctions) << what;
    ASSERT_EQ(now.clash, saved.clash) << what;
    // The loop goes through pointers to members, so a new queue of the same type only has to be
    // added to this list. The disjunction queue is compared separately below.
    for (auto q : {&TableauCore::delta_rows, &TableauCore::annotated_equalities, &TableauCore::existential_candidates,
                   &TableauCore::datatype_components, &TableauCore::blocking_invalidations})
        ASSERT_EQ(now.*q, saved.*q) << what;
    ASSERT_TRUE(now.disjunction_queue == saved.disjunction_queue) << what;
    ASSERT_EQ(now.reuse_nodes, saved.reuse_nodes);
    ASSERT_EQ(now.reuse_disabled, saved.reuse_disabled);
    ASSERT_EQ(now.reuse_branches, saved.reuse_branches);
    // The identifiers and generations of the core itself go back to their saved values, unlike the
    // slot generations above.
    ASSERT_EQ(now.next_creation_id, saved.next_creation_id) << what;
    ASSERT_EQ(now.read_generation, saved.read_generation) << what;
    ASSERT_EQ(now.write_generation, saved.write_generation) << what;
}

// Applies a random mix of operations to one state and keeps its own model beside it: copies of
// cores, trail lengths and whole states, taken before the store could change them. After a
// rollback the state is compared with the copy and not with anything the store saved. The state
// and the random choices come from the base class.
class OperationsDriver : RandomWork {
public:
    explicit OperationsDriver(uint32_t seed) : RandomWork(seed) {}

    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            // A full copy, because a refused operation has to leave everything equal, slot
            // generations included.
            TableauState before = s_;
            // Kept for the steps that succeed, where the state as a whole is expected to differ
            // but no generation may fall.
            std::vector<uint32_t> generations = s_.core.nodes.generations;
            // False means that an operation was refused. A step that decides to do nothing returns
            // true, so it is not held to the comparison below, though it would pass it.
            bool failed = !one_step();
            // A fatal assertion leaves only the function it stands in. One that fails in a
            // comparison helper returns here as normal, so the run has to ask for it and stop.
            if (testing::Test::HasFatalFailure()) return;
            if (failed) {
                ASSERT_EQ(s_, before) << "a refused operation changed the state (" << last_ << ")";
            }
            // Runs after refused steps too, and names the last operation, which together with the
            // step and the seed is enough to find the failure again.
            auto check = check_tableau_state_invariants(s_);
            ASSERT_TRUE(check.ok()) << last_ << ": " << check.error().message;
            for (size_t i = 0; i < generations.size(); ++i) ASSERT_GE(s_.core.nodes.generations[i], generations[i]);
            check_candidates();
            if (testing::Test::HasFatalFailure()) return;
        }
    }

    // Counts accepted operations only; skipped and refused steps do not add to it.
    size_t successes = 0;

private:
    // Mostly handles that were issued at some point, some of them stale now.
    NodeHandle any_handle() {
        // A made-up handle has a slot from 0 to 7 and a generation from 0 to 2, so it may hit a
        // live node, a stale one or no slot at all. It is also the only choice before the first
        // node exists.
        if (issued_.empty() || chance(3)) return NodeHandle{pick(8), pick(3)};
        return issued_[pick(static_cast<uint32_t>(issued_.size()))];
    }
    NodeHandle active_handle() {
        auto nodes = collect_active_nodes(s_.core.nodes).value();
        // The fallback keeps inactive and stale handles flowing into every operation, so the
        // refusal paths are tested as well.
        if (nodes.empty() || chance(5)) return any_handle();
        return nodes[pick(static_cast<uint32_t>(nodes.size()))];
    }
    std::vector<uint32_t> levels() {
        // Filled in ascending order without repeats. With two open branches the candidates are 0
        // and 1, and the extra one would be 2, which the store must refuse.
        std::vector<uint32_t> out;
        uint32_t count = static_cast<uint32_t>(s_.branches.size());
        if (chance(3)) count += 1;  // sometimes a future level
        for (uint32_t l = 0; l < count; ++l)
            if (chance(25)) out.push_back(l);
        return out;
    }

    template <class R>
    bool note(const char* what, const R& result) {
        // The name must outlast the call, since the pointer is stored as it is; the callers all
        // pass string literals.
        last_ = what;
        if (result.ok()) ++successes;
        return result.ok();
    }

    bool one_step() {
        // The number of labels sets the weight of an operation: four of the 21 values add a fact
        // and three create a node, which keeps the state filled. Value 19 has no label of its own
        // and reaches the default.
        switch (pick(21)) {
            case 0:
            case 1:
            case 2: {
                auto kind = static_cast<NodeKind>(pick(4));
                std::optional<NodeHandle> parent;
                // Tree nodes need a parent and the other kinds must not have one, so the
                // occasional extra parent provokes a refusal.
                if (kind == NodeKind::tree || chance(5)) parent = active_handle();
                auto r = create_tableau_node(s_, kind, parent, false, std::nullopt,
                                             chance(20) ? std::optional<uint32_t>(pick(4)) : std::nullopt,
                                             std::nullopt);
                // Handles are never removed from this list. After a rollback or a prune it
                // therefore supplies stale and inactive ones.
                if (r.ok()) issued_.push_back(r.value());
                return note("create node", r);
            }
            case 3:
            case 4:
            case 5:
            case 6: {
                std::vector<NodeHandle> args;
                // One to three arguments, matching the positions 0 to 2 that the lookup checks
                // bind.
                uint32_t arity = 1 + pick(3);
                for (uint32_t i = 0; i < arity; ++i) args.push_back(chance(90) ? active_handle() : any_handle());
                auto r = add_fact(s_, pick(5), args, levels(), chance(20),
                                  chance(30) ? std::optional<uint32_t>(pick(6)) : std::nullopt);
                return note("add fact", r);
            }
            case 7:
            case 20: {
                // A state with a clash is not branched any further. It goes back to an open
                // branch, or to the committed root when there is none.
                if (s_.core.clash) {
                    if (!s_.branches.empty()) return backtrack();
                    pushed_cores_.clear();
                    return note("rollback to root", rollback_to_committed_root(s_));
                }
                // The index in this list is the branch level, so it is first brought to the number
                // of open branches. After a restore that emptied it under two open branches it
                // becomes two unknown entries, and the new core lands at index 2.
                pushed_cores_.resize(s_.branches.size());
                pushed_cores_.push_back(s_.core);
                // Padded entries hold 0 here, which does no harm because a trail length is read
                // only where the core of that level is known.
                pushed_trail_.resize(s_.branches.size());
                pushed_trail_.push_back(s_.trail_length);
                // The ranges 0 to 3 and 4 to 7 do not overlap and 8 lies outside both, so the
                // alternatives are always distinct.
                std::vector<uint32_t> alternatives{pick(4), 4 + pick(4)};
                if (chance(30)) alternatives.push_back(8);
                const BranchChoiceKind kinds[] = {BranchChoiceKind::merge, BranchChoiceKind::datatype,
                                                  BranchChoiceKind::ground_disjunction};
                auto r = push_branch(s_, kinds[pick(3)], alternatives, pick(3), levels(), ::tarnwick::lib::unlimited_control());
                // Without a new branch the core must go again. The trail entry may stay, since the
                // next push cuts that list to size first.
                if (!r.ok()) pushed_cores_.pop_back();
                return note("push branch", r);
            }
            case 8: {
                // Clashes are kept rare because each one stops further branching until the state
                // goes back.
                if (chance(60)) return true;
                std::vector<uint32_t> participants;
                for (uint32_t p = 0; p < 4; ++p)
                    if (chance(40)) participants.push_back(p);
                return note("install clash", install_clash(s_, ClashKind::bottom, levels(), participants, std::nullopt));
            }
            case 9:
                return backtrack();
            case 10:
            case 11: {
                NodeHandle x = active_handle(), y = active_handle();
                if (chance(30)) return note("transactional merge", merge_nodes_transactional(s_, x, y, levels()));
                return note("merge", merge_nodes_checked(s_, x, y, levels()));
            }
            case 12:
                return note("prune", prune_active_subtree(s_, active_handle()));
            case 13: {
                // Callers roll a core back within one branch level; the model keeps
                // to snapshots taken and restored with an empty branch stack.
                if (chance(50)) {
                    // Skipped while a branch is open. The step returns true because nothing was
                    // refused.
                    if (!s_.branches.empty()) return true;
                    saved_core_ = take_core_snapshot(s_).value();
                    // An empty status stands for success, so that the step is counted like the
                    // others.
                    return note("take core snapshot", NativeStatus{});
                }
                if (!saved_core_ || !s_.branches.empty()) return true;
                // The snapshot stays stored, so the same one can be restored again later, after
                // other changes.
                CoreSnapshot snap = *saved_core_;
                EXPECT_TRUE(rollback_tableau_core(s_, snap).ok());
                expect_same_core(s_.core, snap.core, "core rollback");
                EXPECT_EQ(s_.trail_length, snap.trail_length);
                return note("rollback core", NativeStatus{});
            }
            case 14: {
                // The first visit always saves, because there is nothing yet to restore.
                if (chance(50) || !saved_state_) {
                    saved_state_ = snapshot_tableau_state(s_).value();
                    return note("snapshot state", NativeStatus{});
                }
                TableauState saved = *saved_state_;
                // A restore does not turn the checkpoint sequence back. With 12 now and 9 in the
                // saved state it stays at 12, so numbers already given out are not used again. It
                // is computed before the call, which overwrites the state.
                uint64_t sequence = std::max(s_.checkpoint_sequence, saved.checkpoint_sequence);
                EXPECT_TRUE(restore_tableau_state(s_, saved).ok());
                expect_same_core(s_.core, saved.core, "whole-state restore");
                EXPECT_EQ(s_.branches, saved.branches);
                EXPECT_EQ(s_.committed_root, saved.committed_root);
                EXPECT_EQ(s_.trail_length, saved.trail_length);
                EXPECT_EQ(s_.checkpoint_sequence, sequence);
                pushed_cores_.clear();  // the saved branches carry their own cores
                return note("restore state", NativeStatus{});
            }
            case 15: {
                if (chance(50) || !s_.branches.empty()) {
                    // An operation is committed only when it ended without a clash.
                    if (s_.core.clash) return true;
                    auto r = replace_operation_root(s_);
                    return note("replace root", r);
                }
                // Copied before the call, so the comparison does not depend on what the rollback
                // does to the committed root.
                auto root = s_.committed_root;
                auto r = rollback_to_committed_root(s_);
                if (r.ok()) {
                    expect_same_core(s_.core, root.core, "committed root");
                    EXPECT_EQ(s_.trail_length, root.trail_length);
                }
                // No branch was open on this path, so any entries left in the list belong to
                // branches that are gone.
                pushed_cores_.clear();
                return note("rollback to root", r);
            }
            case 16: {
                NodeHandle x = active_handle();
                if (chance(50)) return note("pending", set_node_existential_pending(s_, x, pick(3), chance(60)));
                // Left empty in some of the runs, which asks the store to clear an existing block.
                std::optional<NodeHandle> blocker;
                if (chance(70)) blocker = active_handle();
                return note("block", set_node_blocked(s_, x, blocker, chance(50)));
            }
            case 17: {
                if (chance(50)) {
                    // One identifier is below 5 and the other is not, so they cannot be equal.
                    // Duplicates are thus ruled out as a reason for refusal here.
                    std::vector<uint32_t> ids{pick(5), 5 + pick(5)};
                    return note("add disjunction", add_ground_disjunction(s_, ids, levels()));
                }
                // An empty queue is an accepted result without a value, so this also counts as a
                // success.
                return note("take disjunction", take_disjunction(s_));
            }
            case 18: {
                const NodeQueue names[] = {NodeQueue::existential_candidates, NodeQueue::blocking_invalidations};
                NodeHandle x = any_handle();
                if (chance(50)) {
                    auto node = get_live_node(s_.core.nodes, x);
                    // A handle that is not live has no creation identifier. The 0 is only a
                    // filler, since the enqueue has to refuse such a handle. For live nodes the
                    // slot and generation keep priorities unique.
                    int64_t id = node.ok() ? node.value()->creation_id : 0;
                    return note("enqueue node",
                                enqueue_node(s_, names[pick(2)], x, {id, int64_t(x.slot), int64_t(x.generation)}));
                }
                const IntegerQueue integer_names[] = {IntegerQueue::delta_rows, IntegerQueue::annotated_equalities,
                                                      IntegerQueue::datatype_components};
                // The value is also its own priority, so two different values cannot collide, and
                // a repeated one is the same item and keeps its place.
                uint32_t v = pick(6);
                if (chance(50))
                    return note("enqueue integer", enqueue_integer(s_, integer_names[pick(3)], v, {int64_t(v)}));
                // The index is 1 or 2, which leaves out the row queue, because taking from it by
                // name is an error.
                return note("take integer", take_integer_queue_entry(s_, integer_names[1 + pick(2)]));
            }
            default: {
                if (chance(50)) return note("delta generation", begin_delta_generation(s_));
                // Only rows that are active at this moment are offered, and a state without any
                // skips the step.
                auto rows = collect_active_fact_rows(s_.core.facts).value();
                if (rows.empty()) return true;
                return note("deactivate", deactivate_fact_row(s_, rows[pick(static_cast<uint32_t>(rows.size()))]));
            }
        }
    }

    bool backtrack() {
        if (s_.branches.empty()) return true;
        // Any open level may be the target, not just the newest, so several branches can be
        // dropped at once.
        uint32_t level = pick(static_cast<uint32_t>(s_.branches.size()));
        // Unknown after a whole-state restore, whose branches were pushed before the list was
        // emptied. The backtrack still runs then, but without a comparison.
        bool have_model = level < pushed_cores_.size() && pushed_cores_[level].has_value();
        TableauCore expected = have_model ? *pushed_cores_[level] : TableauCore{};
        uint64_t expected_trail = have_model ? pushed_trail_[level] : 0;
        auto r = backtrack_to_branch(s_, level, levels());
        if (r.ok() && have_model) {
            expect_same_core(s_.core, expected, "backtrack");
            EXPECT_EQ(s_.trail_length, expected_trail);
        }
        // Entries above the remaining branches are dropped, so that a later branch on the same
        // level is not compared with the core of an earlier one. Taking the minimum means the list
        // can only shrink here.
        pushed_cores_.resize(std::min<size_t>(pushed_cores_.size(), s_.branches.size()));
        return note("backtrack", r);
    }

    // Candidate lookups agree with a scan of the rows.
    void check_candidates() {
        uint32_t predicate = pick(5);
        std::vector<FactBinding> bindings;
        // Between none and three positions are bound. With none, every active row of the predicate
        // has to be found.
        for (uint32_t p = 0; p < 3; ++p)
            if (chance(30)) bindings.push_back(FactBinding{p, active_handle()});
        auto found = find_fact_candidates(s_, predicate, bindings);
        // A binding may carry a stale handle, which the lookup can refuse. There is nothing to
        // compare then.
        if (!found.ok()) return;
        std::vector<uint32_t> expected;
        for (uint32_t row = 0; row < s_.core.facts.rows.size(); ++row) {
            auto view = fact_row_at(s_.core.facts, row).value();
            bool match = view.active && view.predicate_id == predicate;
            // The position is tested before the argument is read, because rows differ in length: a
            // binding for position 2 cannot match a row with two arguments.
            for (const FactBinding& b : bindings)
                match = match && b.position < view.arguments.size() && view.arguments[b.position] == b.node;
            if (match) expected.push_back(row);
        }
        // The scan collects rows in ascending order, so the lookup has to return them in that
        // order too, not merely the same set.
        ASSERT_EQ(found.value(), expected);
        // The buffer starts with an entry of its own, so a version that clears or sorts it would
        // be noticed.
        std::vector<uint32_t> appended{7u};
        ASSERT_TRUE(append_fact_candidates(s_, predicate, bindings, appended).ok());
        expected.insert(expected.begin(), 7u);
        ASSERT_EQ(appended, expected) << "appending keeps what the buffer held";
        check_full_key_lookup();
    }

    // A lookup of a whole key through the fact key index agrees with a scan
    // for active rows of exactly that key, and fails exactly when a
    // candidate lookup over every position fails.
    void check_full_key_lookup() {
        uint32_t predicate = pick(5);
        std::vector<NodeHandle> arguments;
        const auto& rows = s_.core.facts.rows;
        // Copying the key of an existing row makes hits likely. The row may be inactive, in which
        // case the key can be absent or be held by another row.
        if (!rows.empty() && chance(60)) {
            auto view = fact_row_at(s_.core.facts, pick(static_cast<uint32_t>(rows.size()))).value();
            predicate = view.predicate_id;
            arguments.assign(view.arguments.begin(), view.arguments.end());
        } else {
            uint32_t arity = 1 + pick(3);
            for (uint32_t p = 0; p < arity; ++p) arguments.push_back(active_handle());
        }
        std::vector<FactBinding> bindings;
        for (uint32_t p = 0; p < arguments.size(); ++p) bindings.push_back(FactBinding{p, arguments[p]});
        auto by_key = find_active_fact(s_, predicate, arguments);
        auto by_scan = find_fact_candidates(s_, predicate, bindings);
        ASSERT_EQ(by_key.ok(), by_scan.ok());
        if (!by_key.ok()) {
            // Both lookups must refuse a bad handle for the same reason, so that callers can
            // switch between them.
            ASSERT_EQ(by_key.error().message, by_scan.error().message);
            return;
        }
        std::optional<uint32_t> expected;
        // Binding every position still lets longer rows through: the key (a, b) also matches a row
        // (a, b, c). Only rows of the same length count, and at most one of them may be active.
        for (uint32_t row : by_scan.value())
            if (rows[row].arity == arguments.size()) {
                ASSERT_FALSE(expected.has_value()) << "two active rows with one key";
                expected = row;
            }
        // With no matching row both sides are empty, so a false hit in the index is caught as well
        // as a missed one.
        ASSERT_EQ(by_key.value(), expected);
    }

    std::vector<NodeHandle> issued_;
    std::vector<std::optional<TableauCore>> pushed_cores_;  // known saved core per level
    // Trail length just before each push, under the same index as the core.
    std::vector<uint64_t> pushed_trail_;
    std::optional<CoreSnapshot> saved_core_;
    std::optional<TableauState> saved_state_;
    const char* last_ = "";
};

}  // namespace

TEST(StoreRandom, LongSequencesKeepTheStoreConsistent) {
    // Each seed starts with a new driver and a new state, so a failure can be repeated with its
    // seed alone.
    for (uint32_t seed : {1u, 7u, 42u, 2026u, 90210u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        OperationsDriver driver(seed);
        driver.run(1500);
        // Stops after the first seed that fails, since the fatal failure would end every later run
        // after its first step.
        if (HasFatalFailure()) return;
        // At least 601 of the 1500 steps must have been accepted. Without this bound a store that
        // refused nearly everything would still pass, because refusals only have to leave the
        // state alone.
        EXPECT_GT(driver.successes, 600u) << "the sequence should mostly exercise successful operations";
    }
}
