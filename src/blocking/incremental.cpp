// Follows the tableau's change journal with the stored blocking projection.
// The restart point is worked out from the changed keys alone, by the rules
// a comparison of the two whole projections follows (see the manager): a
// node that entered, left or changed notes itself; a node whose labels
// changed notes itself when it is a tree node, and its children; an edge
// whose labels changed notes the endpoint whose parent is the other one, in
// the old projection and in the new.
#include "blocking/incremental.hpp"

#include <algorithm>
#include <limits>

#include "blocking/digests.hpp"
#include "common/allocation_failure.hpp"

namespace tarnwick::blocking {

namespace {

// What a row counts as for the projection. row_state_ keeps one of these per row ID, and the gap
// between the stored and the new standing decides what an update does. The core flag lives only
// here, since the stored row fact leaves it out.
enum RowStanding : uint8_t { kInactive = 0, kIrrelevant = 1, kRelevant = 2, kRelevantCore = 3 };

bool is_relevant(uint8_t standing) { return standing == kRelevant || standing == kRelevantCore; }

constexpr uint8_t kConceptBit = 1;
constexpr uint8_t kRoleBit = 2;
// The largest vocabulary ID must stay below this for the dense table to be built. At one byte per
// ID that caps the table at 4 MiB; above it the sets are searched directly.
constexpr uint32_t kDenseLimit = 1u << 22;

uint8_t predicate_role(const std::vector<uint8_t>& dense, const ProjectionInputs& inputs, uint32_t id) {
    // An empty table means that none was built, not that no predicate matters: a built one has at
    // least one entry. An ID past its end is above both vocabularies' largest ID, hence role 0.
    if (!dense.empty()) return id < dense.size() ? dense[id] : 0;
    return static_cast<uint8_t>((inputs.concept_vocabulary->contains(id) ? kConceptBit : 0) |
                                (inputs.role_vocabulary->contains(id) ? kRoleBit : 0));
}

// A slot yields a record only while it holds an active node; a slot out of range, an empty one and
// one with a node in another lifecycle all give nullopt. The blocking key is the handle itself,
// which lets the update below use handles and keys interchangeably.
std::optional<BlockingNodeRecord> projected_record(const TableauState& tableau, uint32_t slot) {
    const auto& nodes = tableau.core.nodes.nodes;
    if (slot >= nodes.size() || !nodes[slot] || nodes[slot]->lifecycle != store::NodeLifecycle::active)
        return std::nullopt;
    const store::TableauNode& node = *nodes[slot];
    BlockingNodeRecord record;
    record.parent = node.parent;
    record.handle = node.handle;
    record.blocking_key = node.handle;
    record.creation_id = node.creation_id;
    record.has_existentials = !node.existentials.empty();
    record.kind = node.kind;
    record.lifecycle = node.lifecycle;
    return record;
}

// The row's standing, and its fact when it is relevant.
ComponentResult<RowStanding> row_standing(const TableauState& tableau, uint32_t row_id, const BlockingNodeTable& nodes,
                                          const std::vector<uint8_t>& roles, const ProjectionInputs& inputs,
                                          RelevantBlockingFact& fact) {
    const store::FactStore& facts = tableau.core.facts;
    // A row ID past the end counts as inactive, which covers IDs the journal still names after the
    // row table has shrunk.
    if (row_id >= facts.rows.size() || !facts.rows[row_id].active) return kInactive;
    const store::FactRowRecord& row = facts.rows[row_id];
    if (row.arity != 1 && row.arity != 2) return kIrrelevant;
    const uint8_t role = predicate_role(roles, inputs, row.predicate_id);
    // One argument makes a fact a concept label and two make it a role label, so a predicate
    // listed only as a role does not make a unary row relevant.
    if (!(row.arity == 1 ? role & kConceptBit : role & kRoleBit)) return kIrrelevant;
    // The offset is tested first so that the subtraction cannot wrap; comparing offset plus arity
    // with the size could overflow instead.
    if (row.argument_offset > facts.arguments.size() || facts.arguments.size() - row.argument_offset < row.arity)
        return common::fail(blocking_invariant("fact row arguments are out of range"));
    fact = RelevantBlockingFact{};
    fact.arity = static_cast<uint8_t>(row.arity);
    for (uint32_t i = 0; i < row.arity; ++i) {
        const NodeHandle argument = facts.arguments[row.argument_offset + i];
        if (!nodes.contains(argument)) return kIrrelevant;
        fact.argument_keys[i] = argument;
        fact.argument_handles[i] = argument;
    }
    fact.predicate_id = row.predicate_id;
    fact.core = row.core;
    return row.core ? kRelevantCore : kRelevant;
}

// The key breaks ties between equal creation IDs, which gives the strict order that the binary
// search over ordered_nodes relies on.
bool creation_less(const BlockingNodeRecord& a, const BlockingNodeRecord& b) {
    if (a.creation_id != b.creation_id) return a.creation_id < b.creation_id;
    return a.blocking_key < b.blocking_key;
}

// The last child takes the freed place, so removal needs no shifting but the list keeps no order.
// A child that is not listed is ignored.
void remove_child(std::vector<common::SmallVector<NodeHandle, 2>>& children, NodeHandle parent, NodeHandle child) {
    if (parent.slot >= children.size()) return;
    auto& list = children[parent.slot];
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == child) {
            list[i] = list.back();
            list.pop_back();
            return;
        }
}

// Lists are indexed by the parent's slot alone, so children of different generations of a slot can
// share one. Readers must compare the child's recorded parent with the full handle.
void add_child(std::vector<common::SmallVector<NodeHandle, 2>>& children, NodeHandle parent, NodeHandle child) {
    if (parent.slot >= children.size()) children.resize(size_t(parent.slot) + 1);
    children[parent.slot].push_back(child);
}

// The first journal entry a reader at `from` must read: a rewind entry
// after it that went back further makes everything since its target
// pending again, and so on for the rewinds in the entries that adds.
uint64_t first_pending(const store::ChangeJournal& journal, uint64_t from) {
    uint64_t low = from, checked_from = journal.size();
    for (;;) {
        uint64_t lower = low;
        for (uint64_t i = low; i < checked_from; ++i) {
            const store::JournalEntry& entry = journal[i];
            if (entry.subject == store::JournalSubject::rewind && entry.id < lower) lower = entry.id;
        }
        checked_from = low;
        if (lower == low) return low;
        low = lower;
    }
}

// An owning copy is needed because the label tables are edited between taking the old lists and
// comparing them.
LabelList copy_labels(LabelSpan labels) { return LabelList(labels.begin(), labels.end()); }
// Compares element by element, so the same labels in another order count as different.
bool same_labels(LabelSpan a, const LabelList& b) { return std::ranges::equal(a, b); }

}  // namespace

struct FollowerAccess {
    using ProjectedRow = ProjectionFollower::ProjectedRow;
    // The core flag is dropped on purpose: row_state_ carries it, and fact_of takes it back as an
    // argument.
    static ProjectedRow projected_row(const RelevantBlockingFact& fact) {
        return ProjectedRow{fact.argument_handles, fact.predicate_id, fact.arity};
    }
    // Rebuilds the fact with handles as keys, just as row_standing made it, so its entry hash
    // equals the one added to the sum earlier and can be subtracted.
    static RelevantBlockingFact fact_of(const ProjectedRow& row, bool core) {
        RelevantBlockingFact fact;
        fact.arity = row.arity;
        for (uint32_t i = 0; i < row.arity; ++i) {
            fact.argument_keys[i] = row.arguments[i];
            fact.argument_handles[i] = row.arguments[i];
        }
        fact.predicate_id = row.predicate_id;
        fact.core = core;
        return fact;
    }
    static ComponentResult<ProjectionUpdate> update(BlockingProjection& projection, ProjectionFollower& f,
                                                    const TableauState& tableau, const ProjectionInputs& inputs,
                                                    lib::OperationControl& control);
};

// A position only means something within one journal lineage, and a journal shorter than the
// position cannot be the one that was read.
bool ProjectionFollower::follows(const TableauState& tableau) const {
    return following_ && tableau.core.journal.lineage() == lineage_ && tableau.core.journal.size() >= position_;
}

// Call this only when follows() holds, since the first subtraction needs the journal to be at
// least as long as the position.
bool ProjectionFollower::worth_following(const TableauState& tableau, const BlockingProjection& projection) const {
    const store::ChangeJournal& journal = tableau.core.journal;
    // Following pays while the pending entries are few beside the projection: with 6000 nodes and
    // 2000 relevant facts the bound is 8000 / 8 + 256 = 1256 entries. The constant lets small
    // projections follow a modest burst of changes.
    const uint64_t bound = (projection.nodes.size() + projection.relevant_fact_count) / 8 + 256;
    // A cheap test that spares the journal scan when the unread tail alone is already too long;
    // the next line also counts entries that rewinds made pending again.
    if (journal.size() - position_ > bound) return false;
    return journal.size() - first_pending(journal, position_) <= bound;
}

// Takes the follower's state from a projection that must already match the tableau as it stands,
// because the journal's current end becomes the position and earlier entries are then read again
// only if a later rewind reaches behind it.
ComponentStatus ProjectionFollower::start(const BlockingProjection& projection, const TableauState& tableau,
                                          const ProjectionInputs& inputs) {
    // Cleared first and set last, so a row error on the way leaves a follower that does not claim
    // to follow.
    following_ = false;
    // The role table and the vocabulary digest are built once and kept while this flag stays set,
    // so later calls must come with the same two vocabularies.
    if (!roles_built_) {
        uint32_t top = 0;
        if (!inputs.concept_vocabulary->empty()) top = std::max(top, *inputs.concept_vocabulary->rbegin());
        if (!inputs.role_vocabulary->empty()) top = std::max(top, *inputs.role_vocabulary->rbegin());
        predicate_roles_.clear();
        if (top < kDenseLimit) {
            predicate_roles_.assign(static_cast<size_t>(top) + 1, 0);
            // The bits are combined with OR because one ID may be in both vocabularies and then
            // has role 3.
            for (uint32_t id : *inputs.concept_vocabulary) predicate_roles_[id] |= kConceptBit;
            for (uint32_t id : *inputs.role_vocabulary) predicate_roles_[id] |= kRoleBit;
        }
        vocabulary_digest_ = compute_blocking_vocabulary_digest(*inputs.concept_vocabulary, *inputs.role_vocabulary);
        roles_built_ = true;
    }
    const auto& slots = tableau.core.nodes.nodes;
    occupied_.assign(slots.size(), 0);
    occupied_count_ = 0;
    // Every filled slot counts, whatever its node's lifecycle, so the node limit is measured
    // against occupied slots and not just projected nodes.
    for (size_t slot = 0; slot < slots.size(); ++slot)
        if (slots[slot]) {
            occupied_[slot] = 1;
            ++occupied_count_;
        }
    children_.assign(slots.size(), {});
    for (const auto& [handle, record] : projection.nodes)
        if (record.parent) add_child(children_, *record.parent, handle);
    const auto& rows = tableau.core.facts.rows;
    row_state_.assign(rows.size(), kInactive);
    row_facts_.assign(rows.size(), ProjectedRow{});
    active_rows_ = 0;
    RelevantBlockingFact fact;
    for (uint32_t row_id = 0; row_id < rows.size(); ++row_id) {
        TW_TRY_ASSIGN(RowStanding standing,
                      row_standing(tableau, row_id, projection.nodes, predicate_roles_, inputs, fact));
        row_state_[row_id] = standing;
        if (is_relevant(standing)) row_facts_[row_id] = FollowerAccess::projected_row(fact);
        // Irrelevant rows are counted too: the fact limit applies to all active rows, not only to
        // those that label something.
        if (standing != kInactive) ++active_rows_;
    }
    lineage_ = tableau.core.journal.lineage();
    position_ = tableau.core.journal.size();
    following_ = true;
    return {};
}

ComponentResult<ProjectionUpdate> update_blocking_projection(BlockingProjection& projection,
                                                             ProjectionFollower& follower, const TableauState& tableau,
                                                             const ProjectionInputs& inputs,
                                                             lib::OperationControl& control) {
    if (!follower.follows(tableau)) return common::fail(blocking_invariant("blocking projection does not follow the tableau"));
    // Only a completed update turns following back on, so an early return or an exception leaves a
    // projection that may be half changed and a follower that must be started again. The update
    // still reads position_ after this call, so forget() has to leave it alone.
    follower.forget();
    try {
        return FollowerAccess::update(projection, follower, tableau, inputs, control);
    } catch (const std::exception& thrown) {
        // Only allocation failures become component errors; any other exception goes on to the
        // caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking projection"));
    }
}

ComponentResult<ProjectionUpdate> FollowerAccess::update(BlockingProjection& projection, ProjectionFollower& f,
                                                         const TableauState& tableau, const ProjectionInputs& inputs,
                                                         lib::OperationControl& control) {
    // A stride of zero would make the modulo below undefined, so it is read as polling on every
    // step.
    const uint64_t stride = inputs.poll_stride == 0 ? 1 : inputs.poll_stride;
    const store::ChangeJournal& journal = tableau.core.journal;
    const store::FactStore& facts = tableau.core.facts;
    const auto& slots = tableau.core.nodes.nodes;

    std::vector<uint32_t> changed_slots, changed_rows;
    // May lie before the follower's position when a rewind went behind it, in which case entries
    // read by an earlier update are read again.
    const uint64_t from = first_pending(journal, f.position_);
    for (uint64_t i = from; i < journal.size(); ++i) {
        if ((i - from) % stride == 0) TW_TRY_STATUS(blocking_poll(control));
        const store::JournalEntry& entry = journal[i];
        if (entry.subject == store::JournalSubject::node) changed_slots.push_back(entry.id);
        else if (entry.subject == store::JournalSubject::row) changed_rows.push_back(entry.id);
    }
    // A slot journaled several times is handled once, by its final state. The ascending order also
    // carries over to node_changes, which old_record searches by bisection.
    std::sort(changed_slots.begin(), changed_slots.end());
    changed_slots.erase(std::unique(changed_slots.begin(), changed_slots.end()), changed_slots.end());

    ProjectionUpdate update;
    std::optional<uint32_t>& earliest = update.earliest;
    // Keeps the smallest creation ID noted so far; earliest stays empty when nothing relevant to
    // the restart changed.
    auto note_id = [&](uint32_t id) { earliest = earliest ? std::min(*earliest, id) : id; };
    // The same node can be noted more than once, so noted may hold duplicates. It also holds the
    // handles of nodes that left.
    auto note = [&](const BlockingNodeRecord& record) {
        note_id(record.creation_id);
        update.noted.push_back(record.handle);
    };

    // Nodes: the old and new record of every changed slot.
    struct SlotChange {
        std::optional<BlockingNodeRecord> before;
        std::optional<BlockingNodeRecord> after;
    };
    std::vector<SlotChange> node_changes;
    node_changes.reserve(changed_slots.size());
    if (f.occupied_.size() < slots.size()) f.occupied_.resize(slots.size(), 0);
    for (uint32_t slot : changed_slots) {
        // The journal may name a slot that no longer exists, and that counts as unoccupied.
        const bool occupied = slot < slots.size() && slots[slot].has_value();
        if (slot < f.occupied_.size() && f.occupied_[slot] != occupied) {
            f.occupied_[slot] = occupied;
            if (occupied) ++f.occupied_count_;
            else --f.occupied_count_;
        }
        SlotChange change;
        // Copied by value, since the projection's own record is erased or overwritten further down
        // while the old one is still needed.
        if (const BlockingNodeRecord* before = projection.nodes.record_at_slot(slot)) change.before = *before;
        change.after = projected_record(tableau, slot);
        // Comes before the equality test, so a journaled node that is still projected is listed as
        // touched even when its record came out the same.
        if (change.after) update.touched.push_back(change.after->handle);
        // Also drops slots that were and are unprojected, so every change kept has at least one
        // record. The slot lookup in old_record depends on that.
        if (change.before == change.after) continue;
        node_changes.push_back(std::move(change));
    }
    // Tested before the node table is altered, using the occupied slots counted just above.
    if (f.occupied_count_ > inputs.blocking_nodes)
        return common::fail(blocking_limit("blocking node projection limit exceeded", "blocking_nodes",
                                           f.occupied_count_, inputs.blocking_nodes));

    // Rows whose standing may change: those the journal names and those of a
    // node that entered or left.
    for (const SlotChange& change : node_changes) {
        for (const auto* record : {change.before ? &*change.before : nullptr, change.after ? &*change.after : nullptr}) {
            if (!record) continue;
            // A node that keeps its handle stays projected, so the standing of its rows cannot
            // change through it. When a slot passes to a new handle, the rows of both the old and
            // the new one are gathered.
            if (change.before && change.after && change.before->handle == change.after->handle) continue;
            auto appended = store::append_incident_rows(facts, record->handle, changed_rows);
            if (!appended.ok()) return common::fail(blocking_invariant(appended.error().message));
        }
    }
    // The journal and the incident lists can name the same row, and a binary row can come from
    // both of its ends; it must be processed once or its fact would be counted twice.
    std::sort(changed_rows.begin(), changed_rows.end());
    changed_rows.erase(std::unique(changed_rows.begin(), changed_rows.end()), changed_rows.end());

    // The old record of a node. The changes are in slot order, one per slot;
    // any other slot holds what it held.
    auto old_record = [&](NodeHandle handle) -> std::optional<BlockingNodeRecord> {
        auto slot_of = [](const SlotChange& change) {
            return change.before ? change.before->handle.slot : change.after->handle.slot;
        };
        auto it = std::lower_bound(node_changes.begin(), node_changes.end(), handle.slot,
                                   [&](const SlotChange& change, uint32_t slot) { return slot_of(change) < slot; });
        if (it != node_changes.end() && slot_of(*it) == handle.slot) {
            // The slot changed but held another handle, or nothing, before: the wanted node was
            // not in the old projection, even if it is in the new one.
            if (it->before && it->before->handle == handle) return it->before;
            return std::nullopt;
        }
        if (const BlockingNodeRecord* record = projection.nodes.record(handle)) return *record;
        return std::nullopt;
    };

    // Apply the node changes: leavers first, then arrivals, each kept in
    // the creation order.
    auto ordered_position = [&](const BlockingNodeRecord& record) {
        // The search looks up the record of each handle it visits, so every listed node must have
        // one. That is why a leaver is unlisted before its record is erased, and an arrival's
        // record is stored before it is listed.
        return std::lower_bound(projection.ordered_nodes.begin(), projection.ordered_nodes.end(), record,
                                [&](NodeHandle listed, const BlockingNodeRecord& wanted) {
                                    return creation_less(projection.nodes.at(listed), wanted);
                                });
    };
    // Leavers must be gone before arrivals are stored, because a new node can take the slot of an
    // old one and would overwrite the record that the ordered search still needs.
    for (const SlotChange& change : node_changes) {
        if (!change.before || (change.after && change.after->handle == change.before->handle)) continue;
        const BlockingNodeRecord& before = *change.before;
        note(before);
        auto at = ordered_position(before);
        if (at == projection.ordered_nodes.end() || *at != before.handle)
            return common::fail(blocking_invariant("ordered blocking node is missing"));
        projection.ordered_nodes.erase(at);
        projection.nodes.erase_slot(before.handle.slot);
        if (before.parent) remove_child(f.children_, *before.parent, before.handle);
        // The parent's handle serves as its key here, which matches compute_blocking_label_sums
        // because projected_record sets the key to the handle.
        subtract_entry_hash(projection.sums.node_sum, blocking_node_entry_hash(before, before.parent));
        --projection.sums.nodes;
        update.removed.push_back(before);
    }
    for (const SlotChange& change : node_changes) {
        if (!change.after) continue;
        const BlockingNodeRecord& after = *change.after;
        if (change.before && change.before->handle == after.handle) {
            const BlockingNodeRecord& before = *change.before;
            if (before.blocking_key != after.blocking_key || before.creation_id != after.creation_id ||
                before.kind != after.kind || before.lifecycle != after.lifecycle || before.parent != after.parent) {
                // A node's identity fields are set when it is made; a change
                // here is a broken store.
                return common::fail(blocking_invariant("projected blocking node changed its identity"));
            }
            // What can differ here is a field outside the identity, such as has_existentials. The
            // entry hash does not cover it, so neither the sums nor the order changes and nothing
            // is noted.
            projection.nodes.put(after);
            continue;
        }
        note(after);
        projection.nodes.put(after);
        projection.ordered_nodes.insert(ordered_position(after), after.handle);
        if (after.parent) add_child(f.children_, *after.parent, after.handle);
        add_entry_hash(projection.sums.node_sum, blocking_node_entry_hash(after, after.parent));
        ++projection.sums.nodes;
    }
    // The tree stays whole: every arrival's parent is projected, and no
    // leaver leaves a projected child behind.
    for (const SlotChange& change : node_changes) {
        if (change.after) {
            const BlockingNodeRecord& after = *change.after;
            if (after.kind == store::NodeKind::tree) {
                if (!after.parent) return common::fail(blocking_invariant("active tree blocking node has no parent"));
                if (!projection.nodes.contains(*after.parent))
                    return common::fail(blocking_invariant("active tree blocking node has no active parent"));
            } else if (after.parent) {
                return common::fail(blocking_invariant("non-tree node unexpectedly has a blocking parent"));
            }
        }
        if (change.before && !projection.nodes.contains(change.before->handle) &&
            change.before->handle.slot < f.children_.size()) {
            for (NodeHandle child : f.children_[change.before->handle.slot]) {
                const BlockingNodeRecord* record = projection.nodes.record(child);
                // The full handle is compared, so children of a new node in the leaver's slot do
                // not count as orphans.
                if (record && record->parent == change.before->handle)
                    return common::fail(blocking_invariant("active tree blocking node has no active parent"));
            }
        }
    }

    // Rows: the standing of each against the new node table.
    struct RowChange {
        uint32_t row_id;
        uint8_t before;
        uint8_t after;
        RelevantBlockingFact fact;  // the new fact when relevant now
    };
    std::vector<RowChange> row_changes;
    // The tables only grow. Rows past the end of a shortened row table keep their old state here,
    // so that their removal can still be seen and undone.
    if (f.row_state_.size() < facts.rows.size()) f.row_state_.resize(facts.rows.size(), kInactive);
    if (f.row_facts_.size() < f.row_state_.size()) f.row_facts_.resize(f.row_state_.size());
    uint64_t walked = 0;
    for (uint32_t row_id : changed_rows) {
        if (walked++ % stride == 0) TW_TRY_STATUS(blocking_poll(control));
        RowChange change{row_id, row_id < f.row_state_.size() ? f.row_state_[row_id] : uint8_t(kInactive), 0, {}};
        TW_TRY_ASSIGN(RowStanding now,
                      row_standing(tableau, row_id, projection.nodes, f.predicate_roles_, inputs, change.fact));
        change.after = now;
        // A restore can give a row ID to another fact, so a relevant row
        // that stays relevant has changed when its fact did.
        if (change.after == change.before &&
            (!is_relevant(now) || FollowerAccess::projected_row(change.fact) == f.row_facts_[row_id]))
            continue;
        // Only a step into or out of kInactive alters the count; moving between irrelevant and
        // relevant leaves it as it is.
        if ((change.before == kInactive) != (change.after == kInactive)) {
            if (change.after == kInactive) --f.active_rows_;
            else ++f.active_rows_;
        }
        // In range without a check: a row ID beyond row_state_ is also beyond the row table, so it
        // is inactive both before and after and was skipped above.
        f.row_state_[row_id] = change.after;
        row_changes.push_back(change);
    }
    if (f.active_rows_ > inputs.blocking_facts)
        return common::fail(blocking_limit("blocking fact projection limit exceeded", "blocking_facts", f.active_rows_,
                                           inputs.blocking_facts));

    // The label lists of every key a row change touches, as they were.
    std::vector<std::pair<NodeHandle, std::pair<LabelList, LabelList>>> old_node_labels;
    std::vector<std::pair<EdgeKey, std::pair<LabelList, LabelList>>> old_edge_labels;
    for (const RowChange& change : row_changes) {
        if (!is_relevant(change.before) && !is_relevant(change.after)) continue;
        // The row's fact as projected, or as it now stands; either names
        // the same key, and only the first is sure to exist when the row
        // was taken away.
        const RelevantBlockingFact& fact =
            is_relevant(change.before) ? FollowerAccess::fact_of(f.row_facts_[change.row_id], false) : change.fact;
        const NodeHandle first = fact.argument_handles[0];
        if (fact.arity == 1) {
            old_node_labels.push_back({first, {copy_labels(projection.node_concepts.find(first)),
                                               copy_labels(projection.core_node_concepts.find(first))}});
        } else {
            const EdgeKey edge{first, fact.argument_handles[1]};
            old_edge_labels.push_back({edge, {copy_labels(projection.edge_roles.find(edge)),
                                              copy_labels(projection.core_edge_roles.find(edge))}});
        }
    }
    // Sorting brings equal keys together, which std::unique needs, as it only drops neighbours.
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    auto same_key = [](const auto& a, const auto& b) { return a.first == b.first; };
    // The first copy of a key was taken before any change, as all were.
    std::stable_sort(old_node_labels.begin(), old_node_labels.end(), by_key);
    old_node_labels.erase(std::unique(old_node_labels.begin(), old_node_labels.end(), same_key), old_node_labels.end());
    std::stable_sort(old_edge_labels.begin(), old_edge_labels.end(), by_key);
    old_edge_labels.erase(std::unique(old_edge_labels.begin(), old_edge_labels.end(), same_key), old_edge_labels.end());

    // One active row per fact: removing every old fact before adding any new
    // one keeps a fact that moved from one row to another.
    for (const RowChange& change : row_changes) {
        if (!is_relevant(change.before)) continue;
        // The core flag comes from the standing before the change. Taking the new one would leave
        // a stale core label or subtract a hash that was never added when only that flag changed.
        const RelevantBlockingFact fact =
            FollowerAccess::fact_of(f.row_facts_[change.row_id], change.before == kRelevantCore);
        if (fact.arity == 1) {
            // A core fact is in both the general and the core table, so both lose it; a fact that
            // is not core is in the general one only.
            projection.node_concepts.erase(fact.argument_handles[0], fact.predicate_id);
            if (fact.core) projection.core_node_concepts.erase(fact.argument_handles[0], fact.predicate_id);
        } else {
            const EdgeKey edge{fact.argument_handles[0], fact.argument_handles[1]};
            projection.edge_roles.erase(edge, fact.predicate_id);
            if (fact.core) projection.core_edge_roles.erase(edge, fact.predicate_id);
        }
        // The rebuilt fact must hash as it did when it was added, or the sum would keep a
        // remainder that no later update removes.
        subtract_entry_hash(projection.sums.fact_sum, blocking_fact_entry_hash(fact));
        --projection.sums.facts;
    }
    for (const RowChange& change : row_changes) {
        if (!is_relevant(change.after)) continue;
        const RelevantBlockingFact& fact = change.fact;
        // Overwritten only now, because the removal loop above still had to read the old facts.
        f.row_facts_[change.row_id] = FollowerAccess::projected_row(fact);
        // Tested before the insertion, so the count can reach 4294967295 but never pass it.
        if (projection.sums.facts >= std::numeric_limits<uint32_t>::max())
            return common::fail(blocking_invariant("relevant blocking fact count exceeds 32 bits"));
        if (fact.arity == 1) {
            projection.node_concepts.insert(fact.argument_handles[0], fact.predicate_id);
            if (fact.core) projection.core_node_concepts.insert(fact.argument_handles[0], fact.predicate_id);
        } else {
            const EdgeKey edge{fact.argument_handles[0], fact.argument_handles[1]};
            projection.edge_roles.insert(edge, fact.predicate_id);
            if (fact.core) projection.core_edge_roles.insert(edge, fact.predicate_id);
        }
        add_entry_hash(projection.sums.fact_sum, blocking_fact_entry_hash(fact));
        ++projection.sums.facts;
    }

    // Which decisions the label changes reach.
    std::vector<NodeHandle> relabelled;
    // Rows may have changed without any change to a list, as when a fact moved from one row to
    // another; such keys are skipped and cause no note.
    for (const auto& [handle, lists] : old_node_labels) {
        if (same_labels(projection.node_concepts.find(handle), lists.first) &&
            same_labels(projection.core_node_concepts.find(handle), lists.second))
            continue;
        const std::optional<BlockingNodeRecord> before = old_record(handle);
        const BlockingNodeRecord* after = projection.nodes.record(handle);
        if (!before || !after) continue;  // entered or left: noted already
        // A relabelled node that is not a tree node is not noted itself, but it still joins the
        // list below so that its children are.
        if (after->kind == store::NodeKind::tree) note(*after);
        relabelled.push_back(handle);
    }
    // A child is noted because its parent's labels changed, even when its own did not. The parent
    // comparison passes over entries left by another generation of the slot.
    for (NodeHandle parent : relabelled) {
        if (parent.slot >= f.children_.size()) continue;
        for (NodeHandle child : f.children_[parent.slot]) {
            const BlockingNodeRecord* record = projection.nodes.record(child);
            if (record && record->parent == parent) note(*record);
        }
    }
    for (const auto& [edge, lists] : old_edge_labels) {
        if (same_labels(projection.edge_roles.find(edge), lists.first) &&
            same_labels(projection.core_edge_roles.find(edge), lists.second))
            continue;
        // An edge may run from parent to child or the other way, so each endpoint is tried as the
        // child of the other.
        auto child_of = [&](const std::optional<BlockingNodeRecord>& record, NodeHandle parent) {
            if (record && record->parent == parent) note(*record);
        };
        // These two calls use the records as they were before the update and the lines below use
        // the current ones, so a tree link that existed on only one side is still found. A link
        // present in both notes its child twice, which leaves earliest the same.
        child_of(old_record(edge.second), edge.first);
        child_of(old_record(edge.first), edge.second);
        const BlockingNodeRecord* second = projection.nodes.record(edge.second);
        const BlockingNodeRecord* first = projection.nodes.record(edge.first);
        if (second && second->parent == edge.first) note(*second);
        if (first && first->parent == edge.second) note(*first);
    }

    std::sort(update.touched.begin(), update.touched.end());
    projection.relevant_fact_count = projection.sums.facts;
    projection.store_revision = tableau.trail_length;
    // Built from the stored vocabulary digest and the updated sums, so its cost does not grow with
    // the tableau.
    projection.label_state_digest = blocking_label_digest_from_sums(f.vocabulary_digest_, projection.sums);
    // Everything up to the journal's present end is now reflected, so position and flag are set
    // together as the last step, after all that can fail.
    f.position_ = journal.size();
    f.following_ = true;
    return update;
}

}  // namespace tarnwick::blocking
