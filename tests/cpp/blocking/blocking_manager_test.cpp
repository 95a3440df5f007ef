// The blocking manager pass, the blocking state's own checks and the full
// verification: behaviour cases, every limit, the store-mark drift across a
// backtrack, and a comparison with a brute-force blocking computation over
// random trees and random edits.
#include <gtest/gtest.h>

#include <random>

#include "blocking/verify.hpp"
#include "blocking_test_support.hpp"

namespace blocking_manager_test {

using namespace blocking_test;
using namespace store_test;
using K = DirectCheckerKind;
using tarnwick::lib::ComponentErrorKind;

// A failed assertion here returns from this helper only, so the calling test carries on with the
// node not pending. Tests that expect a node in a pass's requeue list call this first: there, a
// node that opens with an existential waiting is the one reported.
void set_pending(TableauState& s, NodeHandle n) { ASSERT_TRUE(set_node_existential_pending(s, n, 12, true).ok()); }

// r with children a, b, c (created in that order), all labelled 1.
struct Siblings {
    TableauState s = new_tableau_state();
    NodeHandle r, a, b, c;
    Siblings() {
        // Creation order is what the tests rely on: r, a, b and c get creation IDs 0, 1, 2 and 3.
        // A blocker must be created before the node it blocks, so a, the first to carry label 1,
        // becomes the blocker of both b and c.
        r = root(s);
        a = child(s, r);
        b = child(s, r);
        c = child(s, r);
        // The root gets no label, so the fixture holds four nodes and three facts. The limit and
        // memory tests count on exactly these numbers.
        for (NodeHandle n : {a, b, c}) fact(s, 1, {n});
    }
};

// A first pass decides everything from scratch. A second pass over an unchanged store must do no
// work at all, and a forced third one decides everything again without reporting a change.
TEST(BlockingManager, FirstPassListsBlockedNodesAndSecondPassShortcuts) {
    Siblings f;
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    auto first = pass_ok(state, f.s);
    EXPECT_TRUE(is_open(state, f.a));
    EXPECT_TRUE(blocked_by(state, f.b, f.a));
    EXPECT_TRUE(blocked_by(state, f.c, f.a));
    EXPECT_TRUE(is_open(state, f.r));
    // Only b and c are listed: r and a are decided too, but they come out open, which is how the
    // store already has them. The change for b has no earlier assignment because the state was
    // empty before this pass.
    ASSERT_EQ(first.changes.size(), 2u);
    EXPECT_EQ(first.changes[0].node, f.b);
    EXPECT_FALSE(first.changes[0].before.has_value());
    EXPECT_EQ(first.restart_point, std::optional<uint32_t>(0));
    EXPECT_EQ(first.nodes_decided, 4u);
    EXPECT_EQ(first.digest_text, hex_lower(state.stored_projection->label_state_digest));
    EXPECT_FALSE(state.dirty_from.has_value());
    ASSERT_TRUE(verify_blocking_assignments(state).ok());
    // One event per change, then the summary [restart, assignments, changes, checks].
    ASSERT_EQ(state.event_log.size(), 3u);
    EXPECT_EQ(state.event_log[0].kind, BlockingEventKind::directly_blocked);
    EXPECT_EQ(state.event_log[0].node, std::optional<NodeHandle>(f.b));
    EXPECT_EQ(state.event_log[0].blocker, f.a);
    EXPECT_EQ(state.event_log[0].digest_text(), std::optional<std::string>(first.digest_text));
    EXPECT_EQ(state.event_log[2].kind, BlockingEventKind::pass_summary);
    EXPECT_EQ(state.event_log[2].payload, (std::vector<uint64_t>{0, 4, 2, first.candidate_checks}));
    // Sequence numbers start at 0, so the summary, logged after the two block events, carries 2.
    EXPECT_EQ(state.event_log[2].sequence, 2u);
    apply_changes(f.s, first);

    // The blocker marks that apply_changes has just written to the store must not count as changed
    // input. If they did, each pass would trigger the next one and this one would have a restart
    // point.
    const size_t events = state.event_log.size();
    auto second = pass_ok(state, f.s);
    EXPECT_TRUE(second.changes.empty());
    EXPECT_TRUE(second.requeue.empty());
    EXPECT_FALSE(second.restart_point.has_value());
    EXPECT_EQ(second.nodes_decided + second.signatures_built + second.candidate_checks + second.index_insertions, 0u);
    EXPECT_EQ(state.event_log.size(), events);

    // Nothing in the store has changed, so without this mark the pass would take the shortcut
    // again. A mark of 0 makes it decide all four nodes, and since each decision comes out as
    // before, the change list stays empty.
    record_blocking_invalidation(state, 0, std::nullopt);
    auto third = pass_ok(state, f.s);
    EXPECT_EQ(third.nodes_decided, 4u);
    EXPECT_TRUE(third.changes.empty());
}

TEST(BlockingManager, ALabelChangeRestartsAtItsNodeAndReopensBlockedNodes) {
    Siblings f;
    // Node c needs waiting work, or its reopening in the third pass would have nothing to put on
    // the requeue list.
    set_pending(f.s, f.c);
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    apply_changes(f.s, pass_ok(state, f.s));

    fact(f.s, 2, {f.b});  // b (creation 2) changes; r and a keep their decisions
    auto second = pass_ok(state, f.s);
    EXPECT_EQ(second.restart_point, std::optional<uint32_t>(2));
    // c comes after the restart point but keeps its decision: b was never
    // filed where c looked for its blocker, and b is filed elsewhere now.
    EXPECT_EQ(second.nodes_decided, 1u);
    // With labels {1, 2}, b no longer matches a, which still has {1}. Node c still has {1} and
    // stays with a.
    EXPECT_TRUE(is_open(state, f.b));
    EXPECT_TRUE(blocked_by(state, f.c, f.a));
    ASSERT_EQ(second.changes.size(), 1u);
    EXPECT_EQ(second.changes[0].node, f.b);
    apply_changes(f.s, second);

    // a gains a label: b stays open, c loses its blocker and no other fits.
    fact(f.s, 3, {f.a});
    // The label sets are now {1, 3} for a, {1, 2} for b and {1} for c, so no two match and c
    // opens. The restart point is a's creation ID, 1. Only c is requeued, because b was open
    // already.
    auto third = pass_ok(state, f.s);
    EXPECT_EQ(third.restart_point, std::optional<uint32_t>(1));
    EXPECT_TRUE(is_open(state, f.c));
    ASSERT_EQ(third.requeue, std::vector<NodeHandle>{f.c});
    ASSERT_TRUE(verify_blocking_assignments(state).ok());
}

TEST(BlockingManager, IndexSkipsDescendantsAndAncestorWalkSkipsSiblings) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    NodeHandle a = child(s, r);
    NodeHandle b = child(s, r);
    NodeHandle d = child(s, a);
    for (NodeHandle n : {a, b, d}) fact(s, 1, {n});

    BlockingState anywhere = hand_state(K::single, kSearchAnywhere);
    // The result is dropped instead of applied, so the second state below is decided over the same
    // store and the two search strategies can be compared directly.
    pass_ok(anywhere, s);
    EXPECT_TRUE(blocked_by(anywhere, b, a));
    EXPECT_TRUE(blocked_by(anywhere, d, a));  // an ancestor may block under the index search

    BlockingState ancestor = hand_state(K::single, kSearchAncestorWalk);
    // The walk looks only at a node's own chain of parents. For b that is just the root r, which
    // cannot block it, while d finds its parent a with the same label.
    pass_ok(ancestor, s);
    EXPECT_TRUE(is_open(ancestor, b));  // a is b's sibling
    EXPECT_TRUE(blocked_by(ancestor, d, a));
}

// A rejected pair is stored with the label-state digest it was found under and counts only while
// that digest is current. Any label change makes the entry worthless, and the next pass drops it.
TEST(BlockingManager, RejectedPairsAreHonouredUntilTheLabelsChange) {
    Siblings f;
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    pass_ok(state, f.s);
    const Sha256Digest digest = state.stored_projection->label_state_digest;
    state.rejected_pairs[{f.b, f.a}] = digest;
    // The memo was edited by hand, which leaves the store untouched. Without the mark the pass
    // would see no change and keep b blocked.
    record_blocking_invalidation(state, 0, std::nullopt);
    pass_ok(state, f.s);
    EXPECT_TRUE(is_open(state, f.b));
    // The rejection names the pair (b, a) only, so c may still use a. Node b is open now as well,
    // but a was created earlier and is tried first.
    EXPECT_TRUE(blocked_by(state, f.c, f.a));
    ASSERT_TRUE(verify_blocking_assignments(state).ok());

    // Label 5 goes to the root, which takes no part in either block. It still changes the digest
    // of the whole label state, so the rejection lapses and b is blocked by a again. No
    // invalidation is recorded here: the pass finds the new fact by itself.
    fact(f.s, 5, {f.r});
    pass_ok(state, f.s);
    EXPECT_TRUE(state.rejected_pairs.empty());
    EXPECT_TRUE(blocked_by(state, f.b, f.a));
}

TEST(BlockingManager, CachedNodesAreNeitherBlockedNorBlockersAndTheirChildrenInherit) {
    Siblings f;
    // Node g is created last and has the same single label as its parent, so its own signature
    // would be in the cache too. The test shows that inheriting from the parent comes before any
    // lookup.
    NodeHandle g = child(f.s, f.a);
    fact(f.s, 1, {g});
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    state.plan_flags.cache_permission = 1;
    BlockingSignatureCache cache;
    cache.namespace_kind = K::single;
    // The entry has to get the same key as the signature the pass builds for a node labelled only
    // 1, or no lookup would hit and b and c would be blocked by a as usual.
    auto sig = new_blocking_signature(K::single, {1}, {}, {}, {}, {1}, {}, {}, {}).value();
    cache.entries[blocking_signature_key(sig)] = BlockingSignatureCacheEntry{sig, 0, 0};
    state.signature_cache = cache;

    auto result = pass_ok(state, f.s);
    for (NodeHandle n : {f.a, f.b, f.c}) {
        auto a = assignment_of(state, n);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->cached, 1);
        EXPECT_EQ(a->blocked, 0u);
    }
    // A child of a cached node is blocked by that parent, although the parent itself is not
    // blocked. The block is inherited, so directly stays 0.
    EXPECT_TRUE(blocked_by(state, g, f.a));
    EXPECT_EQ(assignment_of(state, g)->directly, 0);
    // Cached nodes are not filed as possible blockers, the root is not eligible, and g is blocked,
    // which leaves nothing to index.
    EXPECT_TRUE(state.blocking_index.empty());
    // The clock moves once per lookup: a, b and c make three. The root is not eligible and g
    // inherits its decision, so neither asks the cache.
    EXPECT_EQ(state.signature_cache->lru_clock, 3u);
    apply_changes(f.s, result);
    // Being cached is known to the manager only and leaves no blocker mark on the node in the
    // store. The inherited block of g does reach the store.
    EXPECT_FALSE(f.s.core.nodes.nodes[f.a.slot]->blocker.has_value());
    EXPECT_EQ(f.s.core.nodes.nodes[g.slot]->blocker, std::optional<NodeHandle>(f.a));

    // Verification looks up in a copy: the live clock does not move.
    ASSERT_TRUE(verify_blocking_assignments(state).ok());
    EXPECT_EQ(state.signature_cache->lru_clock, 3u);

    // Without the plan's permission the cache is not consulted.
    BlockingState refused = hand_state(K::single, kSearchAnywhere);
    refused.signature_cache = cache;
    pass_ok(refused, f.s);
    EXPECT_TRUE(blocked_by(refused, f.b, f.a));
    EXPECT_EQ(refused.signature_cache->lru_clock, 0u);
}

TEST(BlockingManager, EveryLimitFailsWithItsName) {
    {
        Siblings f;
        BlockingState state = hand_state(K::single, kSearchAnywhere);
        pass_ok(state, f.s);
        // Both rejections carry the current digest, so they hold in the next pass. They force b to
        // stay open and c to look past a, which is what brings the number of checks to two.
        state.rejected_pairs[{f.c, f.a}] = state.stored_projection->label_state_digest;
        state.rejected_pairs[{f.b, f.a}] = state.stored_projection->label_state_digest;
        // b: one check (a, rejected) and open; c: candidates a (rejected, check 2) and b.
        state.limits.blocking_candidate_checks = 1;
        record_blocking_invalidation(state, 0, std::nullopt);
        TestControl control;
        auto result = run_blocking_pass(state, f.s, control);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "blocking candidate limit exceeded");
        EXPECT_STREQ(result.error().limit, "blocking_candidate_checks");
        // The observed value includes the check that went over the limit: with one allowed, the
        // second is refused and reported as 2.
        EXPECT_EQ(result.error().observed, std::optional<uint64_t>(2));
        EXPECT_EQ(result.error().allowed, std::optional<uint64_t>(1));
    }
    struct Case {
        // A pointer to member lets one loop set a different limit for each case. The observed
        // value is what the fixture needs: four nodes or three facts.
        uint64_t BlockingLimits::*limit;
        const char* name;
        const char* message;
        uint64_t observed;
    };
    const Case cases[] = {
        {&BlockingLimits::blocking_nodes, "blocking_nodes", "blocking node projection limit exceeded", 4},
        {&BlockingLimits::blocking_facts, "blocking_facts", "blocking fact projection limit exceeded", 3},
    };
    for (const auto& c : cases) {
        Siblings f;
        BlockingState state = hand_state(K::single, kSearchAnywhere);
        // One less than needed must fail and exactly the needed amount must pass, so a limit is
        // the largest value allowed. For nodes that means 3 fails with 4 observed, and 4 succeeds.
        state.limits.*c.limit = c.observed - 1;
        TestControl control;
        auto result = run_blocking_pass(state, f.s, control);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_STREQ(result.error().limit, c.name);
        EXPECT_EQ(result.error().observed, std::optional<uint64_t>(c.observed));
        EXPECT_EQ(result.error().allowed, std::optional<uint64_t>(c.observed - 1));
        // The same state is used again after the failure on purpose: a pass stopped by a limit
        // must leave it fit for another run.
        state.limits.*c.limit = c.observed;
        EXPECT_TRUE(run_blocking_pass(state, f.s, control).ok());
    }
    // A zero limit is refused before any work starts, which the poll count of 0 shows. Each of the
    // five fields is zeroed alone, so one bad value is enough.
    for (auto limit : {&BlockingLimits::blocking_nodes, &BlockingLimits::blocking_facts,
                       &BlockingLimits::blocking_candidate_checks, &BlockingLimits::blocking_validation_blocks,
                       &BlockingLimits::poll_stride}) {
        Siblings f;
        BlockingState state = hand_state(K::single, kSearchAnywhere);
        state.limits.*limit = 0;
        TestControl control;
        auto result = run_blocking_pass(state, f.s, control);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "all blocking limits must be strictly positive");
        EXPECT_EQ(control.polls, 0u);
    }
}

TEST(BlockingManager, ChargingPollsAtTheStrideAndReportsMemory) {
    uint64_t counter = 0;
    TestControl control;
    // With a stride of 256, the 512 charges poll at the 256th and the 512th, which gives the two
    // polls expected below.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(charge_blocking_candidate_check(counter, 1000, 256, &control).ok());
    EXPECT_EQ(control.polls, 2u);

    Siblings f;
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    TestControl pass_control;
    ASSERT_TRUE(run_blocking_pass(state, f.s, pass_control).ok());
    // The reported memory is an estimate from counts: 256 for each of the four nodes and 96 for
    // each of the three facts, 1312 in all.
    EXPECT_EQ(pass_control.observed, 4u * 256u + 3u * 96u);

    BlockingState mismatched = hand_state(K::single, kSearchAnywhere);
    // Only the copy of the kind in the plan flags is changed, so it disagrees with the state's own
    // checker kind. The pass must refuse such a state instead of choosing one of the two.
    mismatched.plan_flags.checker_kind = K::pairwise;
    auto refused = run_blocking_pass(mismatched, f.s, pass_control);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "direct checker kind does not match blocking plan");
}

TEST(BlockingState, InvalidationKeepsTheSmallestMarkEvenWithAFullLog) {
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    // A leftover mark would hide the rule under test, so the state starts with none. After the
    // marks 7, 3 and 9 the smallest, 3, must remain, because a pass that restarted later would
    // skip nodes that need deciding.
    state.dirty_from.reset();
    record_blocking_invalidation(state, 7, std::nullopt);
    record_blocking_invalidation(state, 3, NodeHandle{4, 1});
    record_blocking_invalidation(state, 9, std::nullopt);
    EXPECT_EQ(state.dirty_from, std::optional<uint32_t>(3));
    ASSERT_EQ(state.event_log.size(), 3u);
    EXPECT_EQ(state.event_log[1].payload, std::vector<uint64_t>{3});
    EXPECT_EQ(state.event_log[1].node, std::optional<NodeHandle>(NodeHandle{4, 1}));
    EXPECT_EQ(state.event_log[2].sequence, 2u);

    // The log is now exactly full. The fourth invalidation loses its event, but it must still
    // lower the mark to 1: the log is a record only, while a lost mark would leave wrong decisions
    // standing.
    state.limits.event_cap = 3;
    // A digest is put in place only so that the last assertion can show that an invalidation
    // clears it.
    state.validated_digest = Sha256Digest{};
    record_blocking_invalidation(state, 1, std::nullopt);
    EXPECT_EQ(state.event_log.size(), 3u);
    EXPECT_EQ(state.dirty_from, std::optional<uint32_t>(1));
    EXPECT_FALSE(state.validated_digest.has_value());
}

// Verification works in two stages. The structural check catches broken references, order and
// counts, each with its own message. Edits that leave the structure sound are caught afterwards by
// deciding everything again and comparing.
TEST(BlockingState, ConsistencyCheckAndVerificationCatchEditedState) {
    Siblings f;
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    pass_ok(state, f.s);
    ASSERT_TRUE(check_blocking_state(state).ok());

    struct Case {
        const char* what;
        std::function<void(BlockingState&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"index entry for a blocked node",
         [&](BlockingState& s) { s.blocking_index.begin()->second.push_back(f.b); },
         "blocking index contains an ineligible or stale entry"},
        {"blocker created later",
         [&](BlockingState& s) {
             // Node a has creation ID 1 and c has 3, so this block points forward. A blocker has
             // to come earlier than the node it blocks.
             s.assignments[f.a].blocked = 1;
             s.assignments[f.a].blocker = f.c;
         },
         "blocker does not precede blocked node"},
        {"missing assignment", [&](BlockingState& s) { s.assignments.erase(f.c); },
         "blocking assignment count differs from the projected node count"},
        {"flipped directly flag", [&](BlockingState& s) { s.assignments[f.c].directly = 0; },
         "incremental blocking assignments differ from full recomputation"},
        {"valid but different blocker",
         [&](BlockingState& s) {
             // a second valid blocker for c: b opened by hand and indexed
             s.assignments[f.b] = BlockingAssignment{0, {}, f.b, 0, 0};
             // Node a is the only node filed after the real pass, so the first bucket is the one
             // for label 1. Filing b there keeps the structure sound, and only the recomputation
             // notices that b should be blocked by a.
             s.blocking_index.begin()->second.push_back(f.b);
             s.assignments[f.c].blocker = f.b;
         },
         "incremental blocking assignments differ from full recomputation"},
        {"no projection", [&](BlockingState& s) { s.stored_projection.reset(); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each edit works on its own clone, so the cases cannot affect one another and the good
        // state is kept for the next one.
        BlockingState edited = clone_blocking_state(state).value();
        c.edit(edited);
        auto verified = verify_blocking_assignments(edited);
        // A null message marks the case that must pass: with no projection stored there is nothing
        // to verify against.
        if (!c.message) {
            EXPECT_TRUE(verified.ok());
            continue;
        }
        ASSERT_FALSE(verified.ok());
        EXPECT_EQ(verified.error().message, c.message);
        EXPECT_EQ(std::get<ComponentErrorKind>(verified.error().kind), ComponentErrorKind::invariant);
        EXPECT_EQ(tarnwick::lib::native_error_from_blocking_error(verified.error()).code, "NATIVE_BLOCKING_INVARIANT");
    }
}

// The drift between store marks and manager assignments across a backtrack:
// the store gets back a blocker mark the manager no longer holds.
TEST(BlockingManager, BacktrackPastABlockingLeavesNoStaleStoreMark) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    NodeHandle a = child(s, r);
    NodeHandle b = child(s, r);
    fact(s, 1, {a});
    fact(s, 1, {b});
    // The waiting existential lets the end of the test check that b is requeued once its stale
    // mark is found.
    set_pending(s, b);
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    apply_changes(s, pass_ok(state, s));
    ASSERT_EQ(s.core.nodes.nodes[b.slot]->blocker, std::optional<NodeHandle>(a));

    // The branch has to be pushed after the mark for b is in the store, so that going back to it
    // brings that mark back.
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    fact(s, 2, {b}, {0});
    apply_changes(s, pass_ok(state, s));
    ASSERT_FALSE(s.core.nodes.nodes[b.slot]->blocker.has_value());

    // Backtrack: the store's core (b blocked, b without label 2) comes back;
    // the next alternative gives b a different label, so b must be open.
    ASSERT_TRUE(restore_branch_level(s, 0).ok());
    ASSERT_EQ(s.core.nodes.nodes[b.slot]->blocker, std::optional<NodeHandle>(a));
    // Label 3 keeps b different from a, so b must stay open even though the restored store says it
    // is blocked. The invalidation then makes the pass look at every node again instead of
    // trusting decisions made before the backtrack.
    fact(s, 3, {b}, {0});
    record_blocking_invalidation(state, 0, std::nullopt);
    auto result = pass_ok(state, s);
    EXPECT_TRUE(is_open(state, b));
    ASSERT_EQ(result.changes.size(), 1u);
    EXPECT_EQ(result.changes[0].node, b);
    // The manager already held b open: only the store mark was stale.
    ASSERT_TRUE(result.changes[0].before.has_value());
    EXPECT_EQ(result.changes[0].before->blocked, 0u);
    // The manager's decision for b is the same before and after, so comparing assignments alone
    // would miss this. The pass has to compare with the store's mark too, or b's waiting
    // existential would never be taken up again.
    EXPECT_EQ(result.requeue, std::vector<NodeHandle>{b});
    apply_changes(s, result);
    EXPECT_FALSE(s.core.nodes.nodes[b.slot]->blocker.has_value());
    EXPECT_TRUE(stale_store_blocks(state, s).empty());
    ASSERT_TRUE(verify_blocking_assignments(state).ok());
}

// ---- brute force ------------------------------------------------------------------

struct Brute {
    // An independent model of blocking that reads the store directly, with no index, projection or
    // kept decisions. It holds references, so it must be built after the pass it is compared with
    // and used before the store or the state is edited.
    const TableauState& s;
    K kind;
    bool inverse;
    uint8_t strategy;
    const std::set<uint32_t>& concepts;
    const std::set<uint32_t>& roles;
    const RejectedPairMemo& memo;
    const Sha256Digest& digest;

    const tarnwick::store::TableauNode* node(NodeHandle h) const {
        // Handles may outlive their nodes, so three things are tested in turn: the slot exists, it
        // still holds this very handle, and the node is active. A null result stands for all of
        // these failures.
        if (h.slot >= s.core.nodes.nodes.size()) return nullptr;
        const auto& slot = s.core.nodes.nodes[h.slot];
        if (!slot || slot->handle != h || slot->lifecycle != tarnwick::store::NodeLifecycle::active) return nullptr;
        return &*slot;
    }
    std::vector<uint32_t> labels(NodeHandle n, bool core_only) const {
        // The set drops duplicate facts and sorts the IDs, so two nodes with the same labels give
        // equal vectors whatever order their facts were added in.
        std::set<uint32_t> out;
        for (uint32_t id = 0; id < s.core.facts.rows.size(); ++id) {
            auto row = fact_row_at(s.core.facts, id).value();
            if (!row.active || row.arguments.size() != 1 || row.arguments[0] != n) continue;
            if (!concepts.contains(row.predicate_id) || (core_only && !row.core)) continue;
            out.insert(row.predicate_id);
        }
        return {out.begin(), out.end()};
    }
    std::vector<uint32_t> edge(NodeHandle from, NodeHandle to) const {
        // Direction matters: only rows from the first node to the second count. The pairwise
        // signature therefore asks twice, once each way.
        std::set<uint32_t> out;
        for (uint32_t id = 0; id < s.core.facts.rows.size(); ++id) {
            auto row = fact_row_at(s.core.facts, id).value();
            if (row.active && row.arguments.size() == 2 && row.arguments[0] == from && row.arguments[1] == to &&
                roles.contains(row.predicate_id))
                out.insert(row.predicate_id);
        }
        return {out.begin(), out.end()};
    }
    bool active_tree(std::optional<NodeHandle> h) const {
        auto n = h ? node(*h) : nullptr;
        return n && n->kind == tarnwick::store::NodeKind::tree;
    }
    // A plain single check accepts any active tree node. The pairwise check also needs a tree node
    // as parent, so a child of a root can neither be blocked that way nor block. The validated
    // kinds need such a parent only when inverse roles are in use.
    bool eligible(NodeHandle h) const {
        if (!active_tree(h)) return false;
        if (kind == K::single) return true;
        if ((kind == K::validated_single || kind == K::validated_pairwise) && !inverse) return true;
        return active_tree(node(h)->parent);
    }
    // Two nodes match when these lists are equal. The validated kinds compare core labels only and
    // leave out the edges, so they match more readily than the plain kinds. A node without a
    // parent gets an empty handle here, which finds no facts.
    std::vector<std::vector<uint32_t>> half(NodeHandle h) const {
        NodeHandle p = node(h)->parent.value_or(NodeHandle{});
        switch (kind) {
            case K::single: return {labels(h, false)};
            case K::pairwise: return {labels(h, false), labels(p, false), edge(p, h), edge(h, p)};
            case K::validated_single: return {labels(h, true)};
            default: return {labels(h, true), labels(p, true)};
        }
    }
    bool is_ancestor(NodeHandle anc, NodeHandle of) const {
        for (auto n = node(of); n && n->parent;) {
            if (*n->parent == anc) return true;
            n = node(*n->parent);
        }
        return false;
    }
    bool rejected(NodeHandle x, NodeHandle y) const {
        // An entry counts only if it was stored under the current digest. For the pair (b, a) both
        // (b, a) and (b, b) are looked up.
        for (NodeHandle blocker : {y, x}) {  // (x, x) rejects every blocker
            auto it = memo.find({x, blocker});
            if (it != memo.end() && it->second == digest) return true;
        }
        return false;
    }

    std::map<NodeHandle, BlockingAssignment> decide() const {
        std::vector<const tarnwick::store::TableauNode*> order;
        for (const auto& slot : s.core.nodes.nodes)
            if (slot && slot->lifecycle == tarnwick::store::NodeLifecycle::active) order.push_back(&*slot);
        // Going by creation ID means a node's parent has been decided before the node itself. The
        // lookup of the parent below depends on this and would throw otherwise.
        std::sort(order.begin(), order.end(), [](auto a, auto b) { return a->creation_id < b->creation_id; });
        std::map<NodeHandle, BlockingAssignment> out;
        std::vector<NodeHandle> decided_open;  // eligible open nodes in decision order
        for (auto n : order) {
            BlockingAssignment a{0, {}, n->handle, 0, 0};
            if (n->kind == tarnwick::store::NodeKind::tree) {
                // An inherited block names the parent, not the node that blocks the parent. If a
                // and b both have label 1 and b has a child d, then b is blocked directly by a,
                // and d is blocked by b with directly at 0, whatever labels d has.
                if (out.at(*n->parent).blocked) {
                    a = {1, *n->parent, n->handle, 0, 0};
                } else if (eligible(n->handle)) {
                    const auto mine = half(n->handle);
                    if (strategy == kSearchAncestorWalk) {
                        // The walk starts at the parent and goes up, so the nearest matching
                        // ancestor wins. It does not skip the rest of the chain when one ancestor
                        // is unsuitable.
                        for (auto anc = node(*n->parent); anc; anc = anc->parent ? node(*anc->parent) : nullptr) {
                            if (!out.at(anc->handle).blocked && eligible(anc->handle) && half(anc->handle) == mine &&
                                !rejected(n->handle, anc->handle)) {
                                a = {1, anc->handle, n->handle, 1, 0};
                                break;
                            }
                        }
                    } else {
                        // Candidates are tried in the order they were decided, so the earliest
                        // match wins. A candidate that descends from the node is passed over,
                        // since a node must not be blocked by something below it.
                        for (NodeHandle c : decided_open) {
                            if (half(c) == mine && !is_ancestor(n->handle, c) && !rejected(n->handle, c)) {
                                a = {1, c, n->handle, 1, 0};
                                break;
                            }
                        }
                    }
                    // Blocked nodes are left out, and so are ineligible ones, which never get this
                    // far. Roots and other nodes that are not tree nodes keep the open default
                    // assignment.
                    if (!a.blocked) decided_open.push_back(n->handle);
                }
            }
            out[n->handle] = a;
        }
        return out;
    }
};

struct Mode {
    K kind;
    uint8_t strategy;
    bool inverse;
};

TEST(BlockingManager, AgreesWithBruteForceOnRandomTreesAndEdits) {
    const Mode modes[] = {
        {K::single, kSearchAnywhere, false},         {K::pairwise, kSearchAnywhere, true},
        {K::validated_single, kSearchValidatedAnywhere, false},
        {K::validated_single, kSearchValidatedAnywhere, true},
        {K::validated_pairwise, kSearchAnywhere, false}, {K::single, kSearchAncestorWalk, false},
        {K::pairwise, kSearchAncestorWalk, true},
    };
    const std::set<uint32_t> concepts{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::set<uint32_t> roles{20, 21, 22};
    int blocked_seen = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " kind " + std::to_string(static_cast<int>(mode.kind)) +
                         " strategy " + std::to_string(mode.strategy));
            // The generator is seeded again for each mode, so all modes start from the same tree
            // for a given seed. A failure can be repeated from the seed, kind and strategy in the
            // trace.
            std::mt19937 rng(seed);
            auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
            TableauState s = new_tableau_state();
            std::vector<NodeHandle> object_nodes{root(s)};
            if (pick(2)) object_nodes.push_back(root(s));
            auto grow = [&] {
                // Pruned nodes stay in the list, so a pick may hit a dead one. Growing from it is
                // simply skipped, which means an edit sometimes changes nothing.
                NodeHandle parent = object_nodes[pick(object_nodes.size())];
                if (!s.core.nodes.nodes[parent.slot] ||
                    s.core.nodes.nodes[parent.slot]->lifecycle != tarnwick::store::NodeLifecycle::active)
                    return;
                NodeHandle n = child(s, parent);
                object_nodes.push_back(n);
                if (pick(2)) fact(s, 20 + pick(2), {parent, n}, {}, std::nullopt, pick(2));
                if (pick(4) == 0) fact(s, 21 + pick(2), {n, parent}, {}, std::nullopt, pick(2));
                if (pick(3) == 0) set_pending(s, n);
            };
            auto label = [&] {
                NodeHandle n = object_nodes[pick(object_nodes.size())];
                if (!s.core.nodes.nodes[n.slot] ||
                    s.core.nodes.nodes[n.slot]->lifecycle != tarnwick::store::NodeLifecycle::active)
                    return;
                fact(s, 1 + pick(3), {n}, {}, std::nullopt, pick(2));
            };
            const uint32_t size = 3 + pick(14);
            for (uint32_t i = 0; i < size; ++i) grow();
            for (uint32_t i = 0; i < size; ++i) label();
            if (pick(2)) concrete(s);

            BlockingPlan plan = hand_plan(mode.kind, mode.strategy, mode.inverse);
            BlockingState state = build_blocking_state(plan).value();
            for (int round = 0; round < 6; ++round) {
                TestControl control;
                auto result = run_blocking_pass(state, s, control);
                ASSERT_TRUE(result.ok()) << result.error().message;
                // The model gets the memo and the digest as the pass left them, since the pass may
                // have taken in new labels and dropped old rejections.
                Brute brute{s,        mode.kind, mode.inverse, mode.strategy, concepts, roles, state.rejected_pairs,
                            state.stored_projection->label_state_digest};
                auto expected = brute.decide();
                // Equal sizes, together with every expected node being present, prove that both
                // sides decided exactly the same nodes.
                ASSERT_EQ(state.assignments.size(), expected.size());
                for (const auto& [node, want] : expected) {
                    SCOPED_TRACE("node slot " + std::to_string(node.slot) + " round " + std::to_string(round));
                    ASSERT_TRUE(state.assignments.contains(node));
                    EXPECT_TRUE(assignments_equivalent(state.assignments.at(node), want))
                        << "got blocked=" << state.assignments.at(node).blocked
                        << " by " << state.assignments.at(node).blocker.slot << " want blocked=" << want.blocked
                        << " by " << want.blocker.slot;
                    if (want.blocked) ++blocked_seen;
                }
                ASSERT_TRUE(verify_blocking_assignments(state).ok());
                apply_changes(s, result.value());
                // With the changes applied, every node's mark in the store must equal the one its
                // assignment calls for, including nodes the pass did not list as changed.
                for (const auto& [node, a] : state.assignments) {
                    const auto& stored = *s.core.nodes.nodes[node.slot];
                    EXPECT_EQ(stored.blocker, store_mark_for(a).blocker);
                }

                // Edits for the next round; several at once, so that the
                // restart point has to be the smallest of their creation IDs.
                const uint32_t edits = 1 + pick(3);
                for (uint32_t edit = 0; edit < edits; ++edit) switch (pick(5)) {
                    case 0: grow(); break;
                    case 1: label(); break;
                    case 2: {
                        auto rows = collect_active_fact_rows(s.core.facts).value();
                        if (!rows.empty()) {
                            ASSERT_TRUE(deactivate_fact_row(s, rows[pick(rows.size())]).ok());
                        }
                        break;
                    }
                    case 3: {
                        // Reject a standing block under the current digest.
                        for (const auto& [node, a] : state.assignments)
                            if (a.blocked && a.directly) {
                                // One time in three the node is paired with itself, which rejects
                                // every blocker for it instead of just the current one.
                                const NodeHandle rejected_blocker = pick(3) == 0 ? node : a.blocker;
                                state.rejected_pairs[{node, rejected_blocker}] =
                                    state.stored_projection->label_state_digest;
                                // The store does not show a changed memo, so the mark is needed
                                // for the pass to notice. If another edit in the same round
                                // changes a label, the digest moves on and the rejection must be
                                // ignored by both sides.
                                record_blocking_invalidation(state, 0, std::nullopt);
                                break;
                            }
                        break;
                    }
                    default: {
                        // Pruning takes out a whole subtree, so nodes that others were blocked by
                        // may vanish. Roots are left alone, which keeps something to grow from.
                        NodeHandle n = object_nodes[pick(object_nodes.size())];
                        const auto& slot = s.core.nodes.nodes[n.slot];
                        if (slot && slot->kind == tarnwick::store::NodeKind::tree &&
                            slot->lifecycle == tarnwick::store::NodeLifecycle::active) {
                            ASSERT_TRUE(prune_node_subtree(s, n).ok());
                        }
                        break;
                    }
                }
            }
        }
    }
    EXPECT_GT(blocked_seen, 100);  // the trees do exercise blocking
}

// Branch, block, backtrack and re-run, at random: after every backtrack the
// store marks and the manager agree once the pass's changes are applied.
TEST(BlockingManager, RandomBacktracksKeepStoreMarksAndAssignmentsTogether) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        TableauState s = new_tableau_state();
        std::vector<NodeHandle> nodes{root(s)};
        for (int i = 0; i < 8; ++i) {
            // No nodes are added after this loop, and branches are pushed only later, so every
            // handle in the list stays valid through all the backtracks.
            nodes.push_back(child(s, nodes[pick(nodes.size())]));
            fact(s, 1 + pick(2), {nodes.back()});
            if (pick(2)) set_pending(s, nodes.back());
        }
        BlockingState state = hand_state(K::single, kSearchAnywhere);
        for (int step = 0; step < 12; ++step) {
            const uint32_t level = static_cast<uint32_t>(s.branches.size());
            // With no branch there is nothing to go back to, and picking from zero levels would
            // divide by zero, so a push is forced. Otherwise about two steps in three push.
            if (pick(3) != 0 || level == 0) {
                ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
                // The first entry is the root, so the pick starts at 1. The level was read before
                // the push and is therefore the index of the new branch, on which the label is
                // made to depend.
                NodeHandle n = nodes[1 + pick(nodes.size() - 1)];
                fact(s, 1 + pick(3), {n}, {level});
            } else {
                // Any open level may be chosen, so one step can undo several branches at once.
                ASSERT_TRUE(restore_branch_level(s, pick(level)).ok());
                record_blocking_invalidation(state, 0, std::nullopt);
                if (pick(2)) fact(s, 1 + pick(3), {nodes[1 + pick(nodes.size() - 1)]});
            }
            auto result = pass_ok(state, s);
            apply_changes(s, result);
            ASSERT_TRUE(stale_store_blocks(state, s).empty());
            for (const auto& [node, a] : state.assignments)
                ASSERT_EQ(s.core.nodes.nodes[node.slot]->blocker, store_mark_for(a).blocker);
            ASSERT_TRUE(verify_blocking_assignments(state).ok());
        }
    }
}

}  // namespace blocking_manager_test

namespace blocking_manager_test {

TEST(BlockingManager, PollsAtEveryStrideAndStopsWhenCancelled) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    for (int i = 0; i < 600; ++i) child(s, r);
    // Polls: the pass's first, node records at 0, 256 and 512, the memory
    // report and the one after it, the one before deciding, deciding at 256
    // and 512 nodes, candidate checks 256 and 512 (599 unlabelled children
    // each check the first), and the one before finishing.
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    TestControl control;
    ASSERT_TRUE(run_blocking_pass(state, s, control).ok());
    // The groups listed above add up as 1 + 3 + 2 + 1 + 2 + 2 + 1 = 12. Adding or removing a poll
    // in the pass changes this number and the range of the loop below.
    EXPECT_EQ(control.polls, 12u);
    // There are no facts in this store, so only the 601 nodes count towards the reported memory.
    EXPECT_EQ(control.observed, 601u * 256u);

    // Each of the twelve polls is made to fail in turn, always with a new state so that the run
    // reaches the same points. The final poll count shows that the pass stops at once and does not
    // poll again after being cancelled.
    for (uint64_t at = 1; at <= 12; ++at) {
        SCOPED_TRACE(at);
        BlockingState fresh = hand_state(K::single, kSearchAnywhere);
        TestControl failing;
        failing.fail_at_poll = at;
        auto result = run_blocking_pass(fresh, s, failing);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(std::get<tarnwick::lib::ComponentErrorKind>(result.error().kind), ComponentErrorKind::cancelled);
        EXPECT_EQ(result.error().message, "native reasoning operation was interrupted");
        EXPECT_EQ(failing.polls, at);
    }
}

}  // namespace blocking_manager_test

namespace blocking_manager_test {

TEST(BlockingManager, AParentCycleEndsTheAncestorWalkWithAnError) {
    // A corrupted store whose two tree nodes are each other's parent: the
    // ancestor walk is bounded by the projection's size, the index search's
    // descendant test likewise, so neither loops.
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    NodeHandle a = child(s, r);
    NodeHandle b = child(s, a);
    // Node b is a child of a, so this closes a loop of two and cuts both off from the root.
    s.core.nodes.nodes[a.slot]->parent = b;
    fact(s, 1, {a});
    fact(s, 1, {b});

    BlockingState walk = hand_state(K::single, kSearchAncestorWalk);
    TestControl control;
    auto result = run_blocking_pass(walk, s, control);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "cycle detected in blocking parent chain");
    EXPECT_EQ(std::get<ComponentErrorKind>(result.error().kind), ComponentErrorKind::invariant);

    // The two searches end differently. The walk has to follow the chain and reports the loop,
    // while the index search only asks whether a lies below b, finds that it does, and leaves b
    // open.
    BlockingState index = hand_state(K::single, kSearchAnywhere);
    auto indexed = run_blocking_pass(index, s, control);
    ASSERT_TRUE(indexed.ok()) << indexed.error().message;
    EXPECT_TRUE(is_open(index, b));  // its only candidate, a, descends from it
    (void)r;
}

}  // namespace blocking_manager_test

namespace blocking_manager_test {

TEST(BlockingState, EventLogCopiesShareFullChunksAndStayIndependent) {
    BlockingState state = hand_state(K::single, kSearchAnywhere);
    // Two full chunks and a partly filled one, so the copy has both kinds to deal with.
    const size_t count = 2 * BlockingEventLog::kChunkEvents + 5;
    for (uint32_t i = 0; i < count; ++i) record_blocking_invalidation(state, i, std::nullopt);
    ASSERT_EQ(state.event_log.size(), count);
    BlockingState copy = clone_blocking_state(state).value();
    // Adding to the copy must not show up in the original, even though the two may share their
    // full chunks.
    record_blocking_invalidation(copy, 7, NodeHandle{1, 2});
    EXPECT_EQ(state.event_log.size(), count);
    EXPECT_EQ(copy.event_log.size(), count + 1);
    for (size_t i : {size_t{0}, size_t{1023}, size_t{1024}, count - 1}) {
        EXPECT_EQ(state.event_log[i].sequence, i);
        // The payload is the mark passed in by each call, not the smallest mark so far, which
        // stays 0 throughout.
        EXPECT_EQ(state.event_log[i].payload, std::vector<uint64_t>{i});
        EXPECT_EQ(copy.event_log[i], state.event_log[i]);
    }
    EXPECT_EQ(copy.event_log.back().node, std::optional<NodeHandle>(NodeHandle{1, 2}));
    EXPECT_FALSE(copy == state);
    EXPECT_FALSE(state.event_log.back().digest_text().has_value());
}

}  // namespace blocking_manager_test

namespace blocking_manager_test {

// The state check as a plain walk: assignments in creation order, each looked
// up, then every index entry looked up. Returns the first failure's message.
std::optional<std::string> reference_state_check(const BlockingState& state) {
    // The projection is used without a test, so a state must have been through a pass before it is
    // given to this function.
    const BlockingProjection& p = *state.stored_projection;
    if (state.assignments.size() != p.ordered_nodes.size())
        return "blocking assignment count differs from the projected node count";
    for (NodeHandle handle : p.ordered_nodes) {
        auto it = state.assignments.find(handle);
        // A node without an assignment is passed over. Since the counts are equal, some other key
        // must have taken its place, and that alone is not reported as a failure, neither here nor
        // by the real check.
        if (it == state.assignments.end()) continue;
        const BlockingAssignment& a = it->second;
        // The lookup uses the node named inside the assignment, not the key it is stored under.
        // The random edits can make the two differ.
        const BlockingNodeRecord* node = p.nodes.record(a.node);
        if (!node) return "blocking assignment refers to a stale node";
        if (a.blocked) {
            const BlockingNodeRecord* blocker = p.nodes.record(a.blocker);
            if (!blocker) return "blocking assignment has a stale blocker";
            // Equality is refused as well, so a node that names itself as its blocker fails here.
            if (blocker->creation_id >= node->creation_id) return "blocker does not precede blocked node";
        }
    }
    for (const auto& [key, handles] : state.blocking_index)
        for (NodeHandle handle : handles) {
            auto it = state.assignments.find(handle);
            if (it == state.assignments.end()) return "blocking index refers to an unassigned node";
            if (assignment_blocked_or_cached(it->second) ||
                !is_blocking_eligible(state.checker_kind, state.inverse_roles, p.nodes, handle))
                return "blocking index contains an ineligible or stale entry";
        }
    return std::nullopt;
}

// Random trees decided by a real pass, then one to three random edits of the
// assignments and the index, several of which break the state in different
// ways at once: the check names the failure the plain walk finds first.
TEST(BlockingState, ConsistencyCheckAgreesWithAPlainWalkOnRandomEdits) {
    int failures = 0;
    std::set<std::string> messages;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        TableauState s = new_tableau_state();
        std::vector<NodeHandle> nodes{root(s)};
        const uint32_t size = 2 + pick(12);
        for (uint32_t i = 0; i < size; ++i) {
            NodeHandle n = child(s, nodes[pick(nodes.size())]);
            nodes.push_back(n);
            fact(s, 1 + pick(2), {n});
        }
        const bool pairwise = pick(2) != 0;
        BlockingState state = hand_state(pairwise ? K::pairwise : K::single, kSearchAnywhere, pairwise);
        pass_ok(state, s);
        ASSERT_TRUE(check_blocking_state(state).ok());
        // The slot lies beyond every node made above, so this handle refers to nothing in the
        // projection.
        const NodeHandle stale{static_cast<uint32_t>(nodes.size() + 5), 1};
        auto any = [&] { return nodes[pick(nodes.size())]; };
        const uint32_t edits = 1 + pick(3);
        for (uint32_t e = 0; e < edits; ++e) {
            switch (pick(7)) {
                // Indexing creates a missing entry, so if an earlier edit moved this key away, the
                // edit brings it back and the count no longer matches. That is one way the count
                // failure comes about.
                case 0: state.assignments[any()].node = pick(2) ? stale : any(); break;
                case 1: {
                    BlockingAssignment& a = state.assignments[any()];
                    a.blocked = 1;
                    a.blocker = pick(3) == 0 ? stale : any();
                    break;
                }
                case 2:
                    if (!state.blocking_index.empty()) state.blocking_index.begin()->second.push_back(any());
                    break;
                case 3: state.blocking_index[{}].push_back(stale); break;
                case 4: {
                    // Swap a key for another one of the same count.
                    auto it = state.assignments.find(any());
                    if (it == state.assignments.end()) break;
                    // The assignment is copied before the erase, which would leave the iterator
                    // invalid. Adding the edit's number to the slot gives every swap a key of its
                    // own, so two swaps do not overwrite each other and the count is kept.
                    BlockingAssignment moved = it->second;
                    state.assignments.erase(it);
                    state.assignments[NodeHandle{stale.slot + e, 1}] = moved;
                    break;
                }
                case 5: state.assignments[any()].cached = 1; break;
                // Some seeds therefore end up with few real edits or none, so the comparison also
                // covers states that must be accepted.
                default: break;  // leaves this edit out
            }
        }
        const std::optional<std::string> want = reference_state_check(state);
        auto got = check_blocking_state(state);
        // Agreement is wanted both ways: the check may not miss a failure that the walk finds, nor
        // report one the walk does not. With several faults at once, the equal message also fixes
        // the order in which they are looked for.
        ASSERT_EQ(got.ok(), !want.has_value()) << (want ? *want : got.error().message);
        if (want) {
            EXPECT_EQ(got.error().message, *want);
            ++failures;
            messages.insert(*want);
        }
    }
    EXPECT_GT(failures, 100);
    // The walk can return six different messages. Asking for at least five shows that the edits
    // reach nearly all of them and do not break the state in the same way each time.
    EXPECT_GE(messages.size(), 5u);
}

}  // namespace blocking_manager_test
