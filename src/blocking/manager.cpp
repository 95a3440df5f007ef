// The blocking manager pass. Decisions are incremental: the restart point is
// the smallest creation ID whose node record, node labels or incident edge
// labels changed since the stored projection (or the dirty marker, if
// smaller), and every earlier decision is carried over, because a node's
// decision only reads nodes created before it (its ancestors and candidate
// blockers). The full verification recomputes from scratch to prove that.
#include "blocking/manager.hpp"

#include "blocking/anchors.hpp"
#include "blocking/incremental.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <set>
#include <span>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

namespace tarnwick::blocking {

using common::hex_lower;
using common::Sha256Digest;

namespace {

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

void saturating_increment(uint64_t& counter) {
    if (counter != std::numeric_limits<uint64_t>::max()) ++counter;
}

// A pair (x, x) in the memo rejects every blocker of x: validation records it
// when x's block failed for a reason that no other blocker can change.
bool memo_rejects(const RejectedPairMemo& memo, NodeHandle blocked, NodeHandle blocker, const Sha256Digest& digest) {
    auto it = memo.find({blocked, blocker});
    if (it != memo.end() && it->second == digest) return true;
    auto any = memo.find({blocked, blocked});
    return any != memo.end() && any->second == digest;
}

// Whether `ancestor` is reached from `node` by parent links (node excluded).
bool has_ancestor(const BlockingNodeTable& nodes, NodeHandle node, NodeHandle ancestor) {
    size_t steps = nodes.size();
    auto it = nodes.find(node);
    while (it != nodes.end() && it->second.parent && steps > 0) {
        --steps;
        if (*it->second.parent == ancestor) return true;
        it = nodes.find(*it->second.parent);
    }
    return false;
}

BlockingAssignment open_assignment(NodeHandle node) {
    BlockingAssignment a;
    a.node = node;
    return a;
}

BlockingAssignment blocked_assignment(NodeHandle node, NodeHandle blocker, bool directly) {
    BlockingAssignment a;
    a.blocked = 1;
    a.blocker = blocker;
    a.node = node;
    a.directly = directly ? 1 : 0;
    return a;
}

bool same_labels(LabelSpan a, LabelSpan b) { return std::ranges::equal(a, b); }

// Reads a label table at keys asked for in ascending order.
template <class Key>
class LabelCursor {
public:
    explicit LabelCursor(const LabelTable<Key>& table) : table_(table) {}
    LabelSpan labels_of(const Key& key) {
        while (next_ < table_.size() && table_.key_at(next_) < key) ++next_;
        if (next_ < table_.size() && table_.key_at(next_) == key) return table_.labels_at(next_);
        return {};
    }

private:
    const LabelTable<Key>& table_;
    size_t next_ = 0;
};

// Creation IDs of the nodes whose decision may differ between two
// projections; the smallest is the restart point (absent when nothing
// differs). A decision reads the node's own record and labels, its parent's
// record and labels and the edges between the two (signatures, ancestor
// matches, index keys), and the decisions of earlier nodes. So a label change
// of a node touches the node itself when it can be blocked (a tree node) and
// its children; an edge change touches the endpoint whose parent is the
// other endpoint, and an edge between two nodes neither of which is the
// other's parent touches no decision. Noting the endpoints of every changed
// edge sent a pass back to the individual behind each new successor, and so
// to deciding most of the tableau again.
std::optional<uint32_t> earliest_difference(const BlockingProjection& old_p, const BlockingProjection& new_p) {
    std::optional<uint32_t> earliest;
    auto note = [&](uint32_t id) { earliest = earliest ? std::min(*earliest, id) : id; };
    std::vector<NodeHandle> relabelled;  // ascending: the walk is in handle order

    // The walk is in handle order, as the tables' keys are: each is read
    // through a cursor that only moves forward.
    LabelCursor<NodeHandle> old_concepts(old_p.node_concepts), new_concepts(new_p.node_concepts);
    LabelCursor<NodeHandle> old_core(old_p.core_node_concepts), new_core(new_p.core_node_concepts);
    auto old_it = old_p.nodes.begin();
    auto new_it = new_p.nodes.begin();
    while (old_it != old_p.nodes.end() || new_it != new_p.nodes.end()) {
        NodeHandle handle;
        const BlockingNodeRecord* old_record = nullptr;
        const BlockingNodeRecord* new_record = nullptr;
        if (new_it == new_p.nodes.end() || (old_it != old_p.nodes.end() && old_it->first < new_it->first)) {
            handle = old_it->first;
            old_record = &old_it->second;
            ++old_it;
        } else if (old_it == old_p.nodes.end() || new_it->first < old_it->first) {
            handle = new_it->first;
            new_record = &new_it->second;
            ++new_it;
        } else {
            handle = old_it->first;
            old_record = &old_it->second;
            new_record = &new_it->second;
            ++old_it;
            ++new_it;
        }
        if (!new_record) {
            note(old_record->creation_id);
            continue;
        }
        if (!old_record) {
            note(new_record->creation_id);
            continue;
        }
        if (old_record->handle != new_record->handle || old_record->blocking_key != new_record->blocking_key ||
            old_record->creation_id != new_record->creation_id || old_record->kind != new_record->kind ||
            old_record->lifecycle != new_record->lifecycle || old_record->parent != new_record->parent) {
            note(old_record->creation_id);
            note(new_record->creation_id);
        }
        if (!same_labels(old_concepts.labels_of(handle), new_concepts.labels_of(handle)) ||
            !same_labels(old_core.labels_of(handle), new_core.labels_of(handle))) {
            // The record is the same here or already noted; a node that is
            // not a tree node is never blocked, whatever its labels.
            if (new_record->kind == store::NodeKind::tree) note(new_record->creation_id);
            relabelled.push_back(handle);
        }
    }
    // Nodes present in only one map are already noted, and so is a child
    // whose parent changed: only the children in the new projection remain.
    if (!relabelled.empty())
        for (const auto& [handle, record] : new_p.nodes)
            if (record.parent && std::binary_search(relabelled.begin(), relabelled.end(), *record.parent))
                note(record.creation_id);

    auto child_of = [&](const BlockingProjection& p, NodeHandle child, NodeHandle parent) {
        const BlockingNodeRecord* record = p.nodes.record(child);
        if (record && record->parent == parent) note(record->creation_id);
    };
    auto parent_edge = [&](const EdgeKey& edge) {
        for (const BlockingProjection* p : {&old_p, &new_p}) {
            child_of(*p, edge.second, edge.first);
            child_of(*p, edge.first, edge.second);
        }
    };
    // Every core edge is also a full edge, so walking the union of the two
    // full maps in order visits every edge either map knows.
    auto edge_differs = [&](const EdgeKey& edge) {
        return !same_labels(old_p.core_edge_roles.find(edge), new_p.core_edge_roles.find(edge));
    };
    const EdgeLabelTable& old_edges = old_p.edge_roles;
    const EdgeLabelTable& new_edges = new_p.edge_roles;
    size_t a = 0;
    size_t b = 0;
    while (a < old_edges.size() || b < new_edges.size()) {
        EdgeKey edge;
        bool differs;
        if (b == new_edges.size() || (a < old_edges.size() && old_edges.key_at(a) < new_edges.key_at(b))) {
            edge = old_edges.key_at(a);
            differs = true;
            ++a;
        } else if (a == old_edges.size() || new_edges.key_at(b) < old_edges.key_at(a)) {
            edge = new_edges.key_at(b);
            differs = true;
            ++b;
        } else {
            edge = old_edges.key_at(a);
            differs = !same_labels(old_edges.labels_at(a), new_edges.labels_at(b)) || edge_differs(edge);
            ++a;
            ++b;
        }
        if (differs) parent_edge(edge);
    }
    return earliest;
}

// The current store mark of an active node (none for a node the store lacks).
StoreBlockMark store_mark_of(const TableauState& tableau, NodeHandle node) {
    auto found = store::get_active_node(tableau.core.nodes, node);
    if (!found.ok()) return {};
    return StoreBlockMark{found.value()->blocker, found.value()->blocker ? found.value()->directly_blocked : false};
}

bool blocking_change_needed(const std::optional<BlockingAssignment>& before,
                            const std::optional<BlockingAssignment>& after) {
    if (!before) return after && assignment_blocked_or_cached(*after);
    if (!after) return assignment_blocked_or_cached(*before);
    if (before->blocked != after->blocked || before->directly != after->directly || before->cached != after->cached)
        return true;
    return before->blocked && after->blocked && before->blocker != after->blocker;
}

std::string digest_hex(const Sha256Digest& digest) { return hex_lower(digest); }

std::vector<NodeHandle> changed_nodes(const std::vector<BlockingAssignmentChange>& changes) {
    std::vector<NodeHandle> out;
    out.reserve(changes.size());
    for (const auto& change : changes) out.push_back(change.node);
    return out;
}

}  // namespace

StoreBlockMark store_mark_for(const std::optional<BlockingAssignment>& assignment) {
    if (!assignment || !assignment->blocked) return {};
    return StoreBlockMark{assignment->blocker, assignment->directly != 0};
}

ComponentStatus charge_blocking_candidate_check(uint64_t& counter, uint64_t limit, uint64_t stride,
                                                lib::OperationControl* control) {
    saturating_increment(counter);
    if (counter > limit)
        return common::fail(
            blocking_limit("blocking candidate limit exceeded", "blocking_candidate_checks", counter, limit));
    if (control && stride != 0 && counter % stride == 0) return blocking_poll(*control);
    return {};
}

bool BlockingDecider::may_block(NodeHandle node) const {
    if (!is_blocking_eligible(checker_kind, inverse_roles, projection.nodes, node)) return false;
    return !anchored || !std::binary_search(anchored->begin(), anchored->end(), node);
}

ComponentStatus BlockingDecider::decide(NodeHandle h) {
    saturating_increment(nodes_decided);
    if (control && poll_stride != 0 && nodes_decided % poll_stride == 0) TW_TRY_STATUS(blocking_poll(*control));
    auto record_it = projection.nodes.find(h);
    if (record_it == projection.nodes.end()) return common::fail(blocking_invariant("ordered blocking node is absent"));
    const BlockingNodeRecord& record = record_it->second;

    BlockingAssignment assignment = open_assignment(h);
    std::optional<BlockingSignature> signature;
    bool eligible = false;
    uint32_t read = BlockingIndexReads::kNone;
    if (record.kind == store::NodeKind::tree) {
        if (!record.parent) return common::fail(blocking_invariant("active tree blocking node has no parent"));
        auto parent = assignments.find(*record.parent);
        if (parent != assignments.end() && assignment_blocked_or_cached(parent->second)) {
            assignment = blocked_assignment(h, *record.parent, false);
        } else if (may_block(h)) {
            eligible = true;
            TW_TRY_ASSIGN(signature, build_blocking_signature(checker_kind, inverse_roles, projection, h));
            saturating_increment(signatures_built);
            bool hit = false;
            if ((plan_flags.cache_permission & 1) && cache) {
                TW_TRY_ASSIGN(hit, lookup_blocking_signature(*cache, *signature));
            }
            if (hit) {
                assignment.directly = 1;
                assignment.cached = 1;
            } else if (plan_flags.search_strategy == kSearchAncestorWalk) {
                const uint64_t budget_total = projection.nodes.size();
                uint64_t used = 0;
                std::optional<NodeHandle> a = record.parent;
                while (a) {
                    TW_TRY_STATUS(charge_blocking_candidate_check(candidate_checks, candidate_limit, poll_stride, control));
                    auto assigned = assignments.find(*a);
                    if (assigned != assignments.end() && !assignment_blocked_or_cached(assigned->second) &&
                        may_block(*a)) {
                        // Compared in place: the walk visits every ancestor
                        // of every node a pass decides.
                        if (blocking_half_matches(*signature, projection, *a) &&
                            !memo_rejects(rejected_pairs, h, *a, digest)) {
                            assignment = blocked_assignment(h, *a, true);
                            break;
                        }
                    }
                    auto at = projection.nodes.find(*a);
                    if (at == projection.nodes.end()) {
                        if (used >= budget_total)
                            return common::fail(blocking_invariant("cycle detected in blocking parent chain"));
                        break;
                    }
                    if (used >= budget_total)
                        return common::fail(blocking_invariant("cycle detected in blocking parent chain"));
                    ++used;
                    a = at->second.parent;
                }
            } else {
                const BlockingIndexKey key = blocking_index_key(*signature);
                if (reads) read = reads->intern(key);
                auto listed = index.find(key);
                if (listed != index.end()) {
                    for (NodeHandle c : listed->second) {
                        TW_TRY_STATUS(
                            charge_blocking_candidate_check(candidate_checks, candidate_limit, poll_stride, control));
                        auto assigned = assignments.find(c);
                        if (assigned == assignments.end() || assignment_blocked_or_cached(assigned->second)) continue;
                        if (has_ancestor(projection.nodes, c, h)) continue;
                        if (memo_rejects(rejected_pairs, h, c, digest)) continue;
                        assignment = blocked_assignment(h, c, true);
                        break;
                    }
                }
            }
        }
    }
    assignments[h] = assignment;
    if (reads) reads->set_read(h, read);
    if (!assignment_blocked_or_cached(assignment) && eligible) {
        saturating_increment(signatures_built);
        index[blocking_index_key(*signature)].push_back(h);
        saturating_increment(index_insertions);
    }
    return {};
}

namespace {

ComponentStatus check_blocking_limits(const BlockingLimits& limits) {
    if (limits.blocking_nodes == 0 || limits.blocking_facts == 0 || limits.blocking_candidate_checks == 0 ||
        limits.blocking_validation_blocks == 0 || limits.poll_stride == 0)
        return common::fail(blocking_invalid("all blocking limits must be strictly positive"));
    return {};
}

// The pass's working memory, reported before any decision: a share per
// projected node and per relevant fact.
uint64_t blocking_pass_memory_estimate(const BlockingProjection& projection) {
    return common::saturating_add(saturating_mul(projection.nodes.size(), 256),
                                  saturating_mul(projection.relevant_fact_count, 96));
}

// Adds a change for every projected node not listed yet whose store mark
// disagrees with its decision in `after`, then puts the changes in handle
// order. `was_of` gives a node's assignment before the pass.
// With `only`, the walk visits just those nodes (ascending): when the
// projection followed the tableau's journal, every other node's mark still
// agrees with its decision, which no pass changed and no store change touched.
template <class WasOf>
void add_store_repairs(const TableauState& tableau, const BlockingProjection& projection, const WasOf& was_of,
                       const std::map<NodeHandle, BlockingAssignment>& after,
                       std::vector<BlockingAssignmentChange>& changes,
                       const std::vector<NodeHandle>* only = nullptr) {
    if (only) {
        std::vector<NodeHandle> listed;
        listed.reserve(changes.size());
        for (const auto& change : changes) listed.push_back(change.node);
        std::sort(listed.begin(), listed.end());
        for (const NodeHandle handle : *only) {
            if (!projection.nodes.contains(handle)) continue;
            std::optional<BlockingAssignment> now;
            if (auto decided = after.find(handle); decided != after.end()) now = decided->second;
            if (store_mark_of(tableau, handle) == store_mark_for(now)) continue;
            if (std::binary_search(listed.begin(), listed.end(), handle)) continue;
            changes.push_back(BlockingAssignmentChange{was_of(handle), now, handle});
        }
        std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.node < b.node; });
        return;
    }
    // Every projected node is visited on every pass: the nodes and the
    // decisions are walked side by side in handle order rather than each
    // decision looked up.
    std::vector<NodeHandle> listed;
    listed.reserve(changes.size());
    for (const auto& change : changes) listed.push_back(change.node);
    std::sort(listed.begin(), listed.end());
    auto decided = after.begin();
    for (const auto& entry : projection.nodes) {
        const NodeHandle handle = entry.first;
        while (decided != after.end() && decided->first < handle) ++decided;
        std::optional<BlockingAssignment> now;
        if (decided != after.end() && decided->first == handle) now = decided->second;
        if (store_mark_of(tableau, handle) == store_mark_for(now)) continue;
        if (std::binary_search(listed.begin(), listed.end(), handle)) continue;
        changes.push_back(BlockingAssignmentChange{was_of(handle), now, handle});
    }
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.node < b.node; });
}

// The nodes a change releases (held by the manager or marked in the store
// before, open now) that have existentials to expand, in creation order.
std::vector<NodeHandle> nodes_to_requeue(const TableauState& tableau, const BlockingProjection& projection,
                                         const std::vector<BlockingAssignmentChange>& changes) {
    std::vector<NodeHandle> out;
    for (const auto& change : changes) {
        const bool was_held = (change.before && assignment_blocked_or_cached(*change.before)) ||
                              store_mark_of(tableau, change.node).blocker.has_value();
        const bool now_open = !change.after || !assignment_blocked_or_cached(*change.after);
        auto record = projection.nodes.find(change.node);
        if (was_held && now_open && record != projection.nodes.end() && record->second.has_existentials)
            out.push_back(change.node);
    }
    std::stable_sort(out.begin(), out.end(), [&](NodeHandle a, NodeHandle b) {
        const auto& ra = projection.nodes.at(a);
        const auto& rb = projection.nodes.at(b);
        if (ra.creation_id != rb.creation_id) return ra.creation_id < rb.creation_id;
        return ra.blocking_key < rb.blocking_key;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A projection with the stored digest and no dirty marker changes no
// decision: the pass only repairs store marks that disagree with the
// standing decisions.
void repair_standing_decisions(BlockingState& state, const TableauState& tableau, BlockingProjection& projection,
                               BlockingPassResult& result, const std::vector<NodeHandle>* only) {
    auto standing = [&](NodeHandle node) -> std::optional<BlockingAssignment> {
        if (auto it = state.assignments.find(node); it != state.assignments.end()) return it->second;
        return std::nullopt;
    };
    add_store_repairs(tableau, projection, standing, state.assignments, result.changes, only);
    result.requeue = nodes_to_requeue(tableau, projection, result.changes);
    state.stored_projection = std::move(projection);
}

// The earliest creation ID at which the projection differs from the stored
// one (`earliest`), or the dirty marker if smaller; one past the last node
// when no decision can differ (the projections differ only in edges that no
// decision reads).
uint32_t projection_restart_point(const BlockingState& state, const BlockingProjection& projection,
                                  std::optional<uint32_t> earliest) {
    if (!earliest) {
        uint32_t past_last = 0;
        if (!projection.ordered_nodes.empty()) {
            const uint32_t last = projection.nodes.at(projection.ordered_nodes.back()).creation_id;
            past_last = last == std::numeric_limits<uint32_t>::max() ? last : last + 1;
        }
        earliest = past_last;
    }
    return state.dirty_from ? std::min(*earliest, *state.dirty_from) : *earliest;
}

// A node kept from before the restart point may owe its decision to a
// rejected pair that the new digest voids; it must be decided again, or the
// kept decision would differ from a full recomputation. Drops every voided
// pair and returns the restart point lowered to its blocked node.
// `departed` gives the creation ID a node that left had in the old projection;
// `voided` receives the blocked node of every dropped pair.
template <class Departed>
uint32_t drop_voided_rejected_pairs(BlockingState& state, const BlockingProjection& projection, uint32_t restart,
                                    const Departed& departed, std::vector<NodeHandle>& voided) {
    for (auto it = state.rejected_pairs.begin(); it != state.rejected_pairs.end();) {
        if (it->second == projection.label_state_digest) {
            ++it;
            continue;
        }
        const NodeHandle blocked = it->first.first;
        voided.push_back(blocked);
        if (auto node = projection.nodes.find(blocked); node != projection.nodes.end())
            restart = std::min(restart, node->second.creation_id);
        else if (const std::optional<uint32_t> old = departed(blocked))
            restart = std::min(restart, *old);
        it = state.rejected_pairs.erase(it);
    }
    return restart;
}

// The decisions a pass works on. The assignments it drops are set aside in
// `replaced` rather than the whole map copied first: a kept assignment is its
// own previous value.
struct PassDecisions {
    const BlockingProjection& projection;
    uint32_t restart;
    std::map<NodeHandle, BlockingAssignment> replaced;
    std::map<NodeHandle, BlockingAssignment> assignments;
    BlockingIndex index;
    // Set when only the nodes whose inputs changed are decided again: a
    // node past the restart point keeps its assignment unless it is listed
    // in `replaced` (it had one) or in `fresh` (ascending; it had none).
    bool selective = false;
    std::vector<NodeHandle> fresh;
    // The projection's anchored tree nodes (ascending).
    std::vector<NodeHandle> anchored;

    // Whether the node's decision is carried over from before the restart.
    bool kept(NodeHandle node) const {
        auto it = projection.nodes.find(node);
        return it != projection.nodes.end() && it->second.creation_id < restart;
    }

    // The node's assignment before the pass.
    std::optional<BlockingAssignment> was_of(NodeHandle node) const {
        if (auto it = replaced.find(node); it != replaced.end()) return it->second;
        if (selective && std::binary_search(fresh.begin(), fresh.end(), node)) return std::nullopt;
        if (selective || kept(node))
            if (auto it = assignments.find(node); it != assignments.end()) return it->second;
        return std::nullopt;
    }

    // Each candidate list holds its nodes in creation order, as they were
    // decided, so the entries not kept are the list's tail.
    void trim_index_tails() {
        for (auto it = index.begin(); it != index.end();) {
            auto& list = it->second;
            while (!list.empty() && !kept(list.back())) list.pop_back();
            if (list.empty()) it = index.erase(it);
            else ++it;
        }
    }

    // Sets aside every assignment and index entry not kept. With
    // `not_kept` (every node not kept, as the followed projection knows
    // them) only those assignments are looked up. Each candidate list holds
    // its nodes in creation order, as they were decided, so the entries not
    // kept are the list's tail.
    void set_aside_from_restart(const std::vector<NodeHandle>* not_kept = nullptr) {
        if (restart == 0) return;
        if (not_kept) {
            for (const NodeHandle node : *not_kept) {
                auto it = assignments.find(node);
                if (it == assignments.end() || kept(node)) continue;
                replaced.insert(assignments.extract(it));
            }
            trim_index_tails();
            return;
        }
        for (auto it = assignments.begin(); it != assignments.end();) {
            if (kept(it->first)) {
                ++it;
                continue;
            }
            auto next = std::next(it);
            replaced.insert(replaced.end(), assignments.extract(it));
            it = next;
        }
        for (auto it = index.begin(); it != index.end();) {
            auto& list = it->second;
            list.erase(std::remove_if(list.begin(), list.end(), [&](NodeHandle n) { return !kept(n); }), list.end());
            if (list.empty()) it = index.erase(it);
            else ++it;
        }
    }
};

// Takes the standing decisions out of the state; a pass from 0 sets all of
// them aside.
PassDecisions take_standing_decisions(BlockingState& state, const BlockingProjection& projection, uint32_t restart) {
    PassDecisions decisions{projection, restart, {}, std::move(state.assignments), std::move(state.blocking_index),
                            false,      {},      {}};
    state.assignments.clear();
    state.blocking_index.clear();
    if (restart == 0) {
        decisions.replaced = std::move(decisions.assignments);
        decisions.assignments.clear();
        decisions.index.clear();
    }
    return decisions;
}

// The nodes to decide again: those created at or after the restart point.
std::span<const NodeHandle> nodes_from_restart(const BlockingProjection& projection, uint32_t restart) {
    auto first = std::partition_point(projection.ordered_nodes.begin(), projection.ordered_nodes.end(),
                                      [&](NodeHandle n) { return projection.nodes.at(n).creation_id < restart; });
    return {first, projection.ordered_nodes.end()};
}

BlockingDecider pass_decider(BlockingState& state, PassDecisions& decisions, lib::OperationControl& control) {
    const BlockingProjection& projection = decisions.projection;
    BlockingDecider decider{projection,
                           projection.label_state_digest,
                           state.rejected_pairs,
                           state.checker_kind,
                           state.inverse_roles,
                           state.plan_flags,
                           state.signature_cache ? &*state.signature_cache : nullptr,
                           state.limits.blocking_candidate_checks,
                           state.limits.poll_stride,
                           &control,
                           decisions.assignments,
                           decisions.index};
    decider.reads = &state.index_reads;
    decider.anchored = &decisions.anchored;
    return decider;
}

// Decides again, from the restart point on, only the nodes whose decision
// can differ from the standing one, and carries every other decision over,
// which is what deciding all of them again would give. A node's decision
// reads its own record and labels, its parent's labels and the edges
// between the two (a change to any of them lists it in `dirty`), whether its
// parent is blocked or cached, the rejected pairs of the node (a voided pair
// lists it in `dirty`) and, when it searches the index, the candidates filed
// before it under its key. So a node is decided again when it is dirty or
// new, when its parent's blocked-or-cached standing changed in this pass, or
// when an earlier node entered or left the list the node read. The nodes
// decided again are appended to `decided`, in creation order.
ComponentStatus decide_changed_nodes(PassDecisions& decisions, BlockingDecider& decider, BlockingIndexReads& reads,
                                     const std::vector<BlockingNodeRecord>& removed,
                                     const std::vector<NodeHandle>& dirty, std::vector<NodeHandle>& decided) {
    decisions.selective = true;
    decisions.trim_index_tails();
    std::set<uint32_t> changed_lists;
    std::set<NodeHandle> flipped;
    for (const BlockingNodeRecord& record : removed) {
        auto it = decisions.assignments.find(record.handle);
        if (it == decisions.assignments.end()) continue;
        const uint32_t read = reads.read_of(record.handle);
        if (read != BlockingIndexReads::kNone && !assignment_blocked_or_cached(it->second))
            changed_lists.insert(read);
        reads.forget(record.handle);
        decisions.replaced.insert(decisions.assignments.extract(it));
    }
    for (const NodeHandle node : nodes_from_restart(decisions.projection, decisions.restart)) {
        const BlockingNodeRecord& record = decisions.projection.nodes.at(node);
        auto standing = decisions.assignments.find(node);
        const uint32_t read = reads.read_of(node);
        const bool again = standing == decisions.assignments.end() ||
                           std::binary_search(dirty.begin(), dirty.end(), node) ||
                           (record.parent && flipped.contains(*record.parent)) ||
                           (read != BlockingIndexReads::kNone && changed_lists.contains(read));
        if (!again) {
            if (read != BlockingIndexReads::kNone && !assignment_blocked_or_cached(standing->second))
                decisions.index[reads.key(read)].push_back(node);
            continue;
        }
        std::optional<BlockingAssignment> before;
        if (standing != decisions.assignments.end()) {
            before = standing->second;
            decisions.replaced.insert(decisions.assignments.extract(standing));
        } else {
            decisions.fresh.push_back(node);
        }
        TW_TRY_STATUS(decider.decide(node));
        auto now = decisions.assignments.find(node);
        if (now == decisions.assignments.end())
            return common::fail(blocking_invariant("decided blocking node has no assignment"));
        const uint32_t now_read = reads.read_of(node);
        const bool was_filed = before && read != BlockingIndexReads::kNone && !assignment_blocked_or_cached(*before);
        const bool now_filed = now_read != BlockingIndexReads::kNone && !assignment_blocked_or_cached(now->second);
        if (was_filed != now_filed || (was_filed && read != now_read)) {
            if (was_filed) changed_lists.insert(read);
            if (now_filed) changed_lists.insert(now_read);
        }
        if (!before || assignment_blocked_or_cached(*before) != assignment_blocked_or_cached(now->second))
            flipped.insert(node);
        decided.push_back(node);
    }
    std::sort(decisions.fresh.begin(), decisions.fresh.end());
    return {};
}


// Only a node decided again can have changed. A node that left the
// projection is no longer active in the store: there is no mark to change,
// and set_node_blocked would refuse it.
ComponentStatus add_decided_changes(const PassDecisions& decisions, std::span<const NodeHandle> decided,
                                    std::vector<BlockingAssignmentChange>& changes) {
    for (const NodeHandle node : decided) {
        auto now = decisions.assignments.find(node);
        if (now == decisions.assignments.end())
            return common::fail(blocking_invariant("decided blocking node has no assignment"));
        const std::optional<BlockingAssignment> was = decisions.was_of(node);
        if (blocking_change_needed(was, now->second))
            changes.push_back(BlockingAssignmentChange{was, now->second, node});
    }
    return {};
}

// The pass's decisions and projection become the state's standing ones; a
// validation holds only under the digest it was made for.
void commit_pass(BlockingState& state, PassDecisions& decisions, BlockingProjection& projection,
                 const std::optional<Sha256Digest>& previous_digest) {
    const bool keep_validation = previous_digest == projection.label_state_digest;
    if (!keep_validation) state.validated_digest.reset();

    state.assignments = std::move(decisions.assignments);
    state.blocking_index = std::move(decisions.index);
    state.stored_projection = std::move(projection);
    state.dirty_from.reset();
    state.last_restart_point = decisions.restart;
    state.anchored = std::move(decisions.anchored);
}

std::atomic<bool> full_rebuild_check{false};

// Takes the projection again and decides every node of it from scratch, as a
// pass with nothing stored would, and fails when the projection, its digest,
// a decision or the candidate index differs from what the pass kept and
// decided. Neither polls nor charges: it runs only under tests.
ComponentStatus check_projection_against_full_build(const BlockingState& state, const TableauState& tableau,
                                                    const BlockingProjection& projection) {
    struct Unpolled final : lib::OperationControl {
        lib::NativeStatus poll_operation_control() override { return {}; }
        lib::NativeStatus observe_memory_and_poll(uint64_t) override { return {}; }
    } unpolled;
    ProjectionInputs inputs{&state.concept_vocabulary.ids(), &state.role_vocabulary.ids(),
                            std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max(),
                            state.limits.poll_stride};
    TW_TRY_ASSIGN(BlockingProjection rebuilt, build_blocking_projection(tableau, inputs, unpolled));
    rebuilt.store_revision = projection.store_revision;
    if (!(rebuilt == projection) || rebuilt.label_state_digest != projection.label_state_digest)
        return common::fail(blocking_invariant("incremental blocking projection differs from a full rebuild"));
    return {};
}

ComponentStatus check_against_full_rebuild(const BlockingState& state, const TableauState& tableau,
                                           const PassDecisions& decisions) {
    const BlockingProjection& projection = decisions.projection;
    TW_TRY_STATUS(check_projection_against_full_build(state, tableau, projection));
    std::optional<BlockingSignatureCache> cache;
    if (state.signature_cache) {
        TW_TRY_ASSIGN(BlockingSignatureCache copy, clone_blocking_signature_cache(*state.signature_cache));
        cache = std::move(copy);
    }
    std::map<NodeHandle, BlockingAssignment> assignments;
    BlockingIndex index;
    BlockingDecider full{projection,
                         projection.label_state_digest,
                         state.rejected_pairs,
                         state.checker_kind,
                         state.inverse_roles,
                         state.plan_flags,
                         cache ? &*cache : nullptr,
                         std::numeric_limits<uint64_t>::max(),
                         state.limits.poll_stride,
                         nullptr,
                         assignments,
                         index};
    const std::vector<NodeHandle> anchored = anchored_tree_nodes(projection, state.counted_neighbours);
    full.anchored = &anchored;
    for (const NodeHandle node : projection.ordered_nodes) TW_TRY_STATUS(full.decide(node));
    if (assignments != decisions.assignments || index != decisions.index)
        return common::fail(blocking_invariant("incremental blocking decisions differ from a full rebuild"));
    return {};
}

BlockingEventKind event_kind_of(const BlockingAssignment& after) {
    return after.cached     ? BlockingEventKind::cached
           : !after.blocked ? BlockingEventKind::not_blocked
           : after.directly ? BlockingEventKind::directly_blocked
                            : BlockingEventKind::blocked_through_parent;
}

// One event per node with a decision after the change, then the summary.
ComponentStatus append_pass_events(BlockingState& state, const BlockingPassResult& result, uint32_t restart,
                                   uint64_t candidate_checks) {
    if (!state.stored_projection) return common::fail(blocking_invariant("blocking projection disappeared"));
    for (const auto& change : result.changes) {
        if (!change.after) continue;
        BlockingEvent event;
        const BlockingAssignment& after = *change.after;
        event.kind = event_kind_of(after);
        event.node = change.node;
        event.blocked = after.blocked;
        event.blocker = after.blocked ? after.blocker : NodeHandle{};
        event.digest = state.stored_projection->label_state_digest;
        append_blocking_event(state, std::move(event));
    }
    BlockingEvent summary;
    summary.kind = BlockingEventKind::pass_summary;
    summary.payload = {restart, state.assignments.size(), result.changes.size(), candidate_checks};
    summary.digest = state.stored_projection->label_state_digest;
    append_blocking_event(state, std::move(summary));
    return {};
}

}  // namespace

void set_blocking_full_rebuild_check(bool enabled) { full_rebuild_check.store(enabled, std::memory_order_relaxed); }

ComponentResult<BlockingPassResult> run_blocking_pass(BlockingState& state, const TableauState& tableau,
                                                      lib::OperationControl& control) {
    TW_TRY_STATUS(check_blocking_limits(state.limits));
    TW_TRY_STATUS(blocking_poll(control));

    try {
        const BlockingLimits& limits = state.limits;
        ProjectionInputs inputs{&state.concept_vocabulary.ids(), &state.role_vocabulary.ids(), limits.blocking_nodes,
                                limits.blocking_facts, limits.poll_stride};
        // The stored projection is brought up to date from the tableau's
        // journal when that continues from where it was taken; otherwise it
        // is taken whole and compared with the stored one.
        std::optional<Sha256Digest> previous_digest;
        std::optional<ProjectionUpdate> followed;
        BlockingProjection projection;
        std::optional<BlockingProjection> previous;
        if (state.stored_projection) previous_digest = state.stored_projection->label_state_digest;
        if (state.stored_projection && state.follower.follows(tableau) &&
            state.follower.worth_following(tableau, *state.stored_projection)) {
            projection = state.stored_projection.take();
            auto updated = update_blocking_projection(projection, state.follower, tableau, inputs, control);
            if (!updated.ok()) return common::fail(std::move(updated).error());
            followed = std::move(updated).value();
        } else {
            state.follower.forget();
            TW_TRY_ASSIGN(projection, build_blocking_projection(tableau, inputs, control));
            if (state.stored_projection) previous = state.stored_projection.take();
            TW_TRY_STATUS(state.follower.start(projection, tableau, inputs));
        }
        TW_TRY_STATUS(blocking_observe_memory(control, blocking_pass_memory_estimate(projection)));
        TW_TRY_STATUS(blocking_poll(control));

        BlockingPassResult result;
        result.digest_text = digest_hex(projection.label_state_digest);
        result.followed = followed.has_value();
        // The nodes whose store mark may disagree with their decision: those
        // the journal names and those the last pass changed (in case its
        // changes were not applied).
        std::vector<NodeHandle> mark_suspects;
        if (followed) {
            mark_suspects = followed->touched;
            mark_suspects.insert(mark_suspects.end(), state.follower.last_changes().begin(),
                                 state.follower.last_changes().end());
            std::sort(mark_suspects.begin(), mark_suspects.end());
            mark_suspects.erase(std::unique(mark_suspects.begin(), mark_suspects.end()), mark_suspects.end());
        }
        const std::vector<NodeHandle>* suspects = followed ? &mark_suspects : nullptr;
        if (!state.dirty_from && previous_digest == projection.label_state_digest) {
            if (full_rebuild_check.load(std::memory_order_relaxed))
                TW_TRY_STATUS(check_projection_against_full_build(state, tableau, projection));
            repair_standing_decisions(state, tableau, projection, result, suspects);
            state.follower.set_last_changes(changed_nodes(result.changes));
            return result;
        }

        uint32_t restart = 0;
        if (followed) restart = projection_restart_point(state, projection, followed->earliest);
        else if (previous) restart = projection_restart_point(state, projection, earliest_difference(*previous, projection));
        TW_TRY_STATUS(blocking_poll(control));
        std::vector<NodeHandle> voided;
        restart = drop_voided_rejected_pairs(state, projection, restart, [&](NodeHandle node) -> std::optional<uint32_t> {
            if (followed) {
                for (const BlockingNodeRecord& record : followed->removed)
                    if (record.handle == node) return record.creation_id;
                return std::nullopt;
            }
            if (!previous) return std::nullopt;
            if (auto old = previous->nodes.find(node); old != previous->nodes.end()) return old->second.creation_id;
            return std::nullopt;
        }, voided);
        previous.reset();

        // A node that became anchored or stopped being one is decided again,
        // and so is every node after it, whose candidates it may have been.
        std::vector<NodeHandle> anchored = anchored_tree_nodes(projection, state.counted_neighbours);
        std::vector<NodeHandle> reanchored;
        std::set_symmetric_difference(state.anchored.begin(), state.anchored.end(), anchored.begin(), anchored.end(),
                                      std::back_inserter(reanchored));
        std::erase_if(reanchored, [&](NodeHandle node) { return !projection.nodes.contains(node); });
        for (const NodeHandle node : reanchored) restart = std::min(restart, projection.nodes.at(node).creation_id);

        // Only a pass that follows the journal knows which nodes changed; an
        // invalidation, a signature cache or the ancestor walk (which reads
        // every ancestor's labels) decides everything from the restart on.
        const bool selective = followed && restart != 0 && !state.dirty_from && state.index_reads.complete() &&
                               state.plan_flags.search_strategy != kSearchAncestorWalk &&
                               !((state.plan_flags.cache_permission & 1) && state.signature_cache);
        const bool reads_complete = restart == 0 || state.index_reads.complete();
        if (restart == 0) state.index_reads.clear();
        state.index_reads.set_complete(false);
        PassDecisions decisions = take_standing_decisions(state, projection, restart);
        decisions.anchored = std::move(anchored);
        if (state.checker_kind != state.plan_flags.checker_kind)
            return common::fail(blocking_invalid("direct checker kind does not match blocking plan"));
        std::span<const NodeHandle> decided = nodes_from_restart(projection, restart);
        std::vector<NodeHandle> decided_again;
        std::vector<NodeHandle> not_kept;
        BlockingDecider decider = pass_decider(state, decisions, control);
        if (selective) {
            std::vector<NodeHandle> dirty = followed->noted;
            dirty.insert(dirty.end(), voided.begin(), voided.end());
            dirty.insert(dirty.end(), reanchored.begin(), reanchored.end());
            std::sort(dirty.begin(), dirty.end());
            dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
            TW_TRY_STATUS(
                decide_changed_nodes(decisions, decider, state.index_reads, followed->removed, dirty, decided_again));
            decided = decided_again;
        } else {
            if (followed) {
                not_kept.assign(decided.begin(), decided.end());
                for (const BlockingNodeRecord& record : followed->removed) not_kept.push_back(record.handle);
            }
            decisions.set_aside_from_restart(followed ? &not_kept : nullptr);
            for (const NodeHandle node : decided) TW_TRY_STATUS(decider.decide(node));
            state.index_reads.retain([&](NodeHandle node) { return projection.nodes.contains(node); });
        }
        state.index_reads.set_complete(reads_complete);
        if (followed) {
            // Decided nodes whose marks must agree with their new decisions.
            mark_suspects.insert(mark_suspects.end(), decided.begin(), decided.end());
            std::sort(mark_suspects.begin(), mark_suspects.end());
            mark_suspects.erase(std::unique(mark_suspects.begin(), mark_suspects.end()), mark_suspects.end());
        }
        TW_TRY_STATUS(blocking_poll(control));
        if (full_rebuild_check.load(std::memory_order_relaxed))
            TW_TRY_STATUS(check_against_full_rebuild(state, tableau, decisions));

        TW_TRY_STATUS(add_decided_changes(decisions, decided, result.changes));
        add_store_repairs(
            tableau, projection, [&](NodeHandle node) { return decisions.was_of(node); }, decisions.assignments,
            result.changes, suspects);
        result.requeue = nodes_to_requeue(tableau, projection, result.changes);

        commit_pass(state, decisions, projection, previous_digest);
        TW_TRY_STATUS(append_pass_events(state, result, restart, decider.candidate_checks));
        state.follower.set_last_changes(changed_nodes(result.changes));
        if (followed) TW_TRY_STATUS(check_blocking_state_decided(state, decided));
        else TW_TRY_STATUS(check_blocking_state(state));

        result.restart_point = restart;
        result.nodes_decided = decider.nodes_decided;
        result.signatures_built = decider.signatures_built;
        result.candidate_checks = decider.candidate_checks;
        result.index_insertions = decider.index_insertions;
        return result;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking pass"));
    }
}

}  // namespace tarnwick::blocking
