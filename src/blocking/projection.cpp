// Takes the blocking projection of a tableau. The two limits are tested on
// counts before anything is copied or indexed, so an oversized tableau costs
// one scan and not a projection's worth of memory. Relevant facts are sorted
// and deduplicated before the label maps are built, so the maps and the
// digest depend only on the set of facts, not on row order or row identity.
#include "blocking/projection.hpp"

#include "blocking/digests.hpp"

#include <algorithm>

namespace tarnwick::blocking {

namespace {

const LabelList kEmptyLabels;

int compare_handle_lists(const HandleList& a, const HandleList& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] < b[i]) return -1;
        if (b[i] < a[i]) return 1;
    }
    if (a.size() < b.size()) return -1;
    if (a.size() > b.size()) return 1;
    return 0;
}

bool relevant_fact_less(const RelevantBlockingFact& a, const RelevantBlockingFact& b) {
    if (a.predicate_id != b.predicate_id) return a.predicate_id < b.predicate_id;
    if (int c = compare_handle_lists(a.argument_keys, b.argument_keys)) return c < 0;
    if (int c = compare_handle_lists(a.argument_handles, b.argument_handles)) return c < 0;
    return !a.core && b.core;
}

void add_label(std::map<NodeHandle, LabelList>& map, NodeHandle node, uint32_t predicate) {
    LabelList& list = map[node];
    auto at = std::lower_bound(list.begin(), list.end(), predicate);
    if (at == list.end() || *at != predicate) list.insert(at, predicate);
}

void add_edge_label(std::map<EdgeKey, LabelList>& map, NodeHandle from, NodeHandle to, uint32_t predicate) {
    LabelList& list = map[EdgeKey{from, to}];
    auto at = std::lower_bound(list.begin(), list.end(), predicate);
    if (at == list.end() || *at != predicate) list.insert(at, predicate);
}

}  // namespace

NodeRecordLookup::NodeRecordLookup(const std::map<NodeHandle, BlockingNodeRecord>& nodes) {
    uint32_t slots = 0;
    if (!nodes.empty()) slots = nodes.rbegin()->first.slot + 1;
    by_slot_.assign(slots, nullptr);
    for (const auto& [handle, record] : nodes) by_slot_[handle.slot] = &record;
}

const LabelList& node_labels(const std::map<NodeHandle, LabelList>& map, NodeHandle node) {
    auto it = map.find(node);
    return it == map.end() ? kEmptyLabels : it->second;
}

const LabelList& edge_labels(const std::map<EdgeKey, LabelList>& map, NodeHandle from, NodeHandle to) {
    auto it = map.find(EdgeKey{from, to});
    return it == map.end() ? kEmptyLabels : it->second;
}

ComponentResult<std::vector<BlockingNodeRecord>> collect_blocking_nodes(const TableauState& state) {
    std::vector<BlockingNodeRecord> out;
    try {
        for (const auto& slot : state.core.nodes.nodes) {
            if (!slot) continue;
            BlockingNodeRecord record;
            record.parent = slot->parent;
            record.handle = slot->handle;
            record.blocking_key = slot->handle;
            record.creation_id = slot->creation_id;
            record.has_existentials = !slot->existentials.empty();
            record.kind = slot->kind;
            record.lifecycle = slot->lifecycle;
            out.push_back(record);
        }
    } catch (const std::bad_alloc&) {
        return common::fail(blocking_allocation_failed("blocking node projection"));
    }
    return out;
}

ComponentResult<std::vector<BlockingFactRow>> collect_blocking_fact_rows(const TableauState& state) {
    const store::FactStore& facts = state.core.facts;
    std::vector<BlockingFactRow> out;
    try {
        for (uint32_t row_id = 0; row_id < facts.rows.size(); ++row_id) {
            if (!facts.rows[row_id].active) continue;
            auto view = store::fact_row_at(facts, row_id);
            if (!view.ok()) return common::fail(blocking_invariant(view.error().message));
            BlockingFactRow row;
            row.arguments.assign(view->arguments.begin(), view->arguments.end());
            row.row_id = row_id;
            row.predicate_id = view->predicate_id;
            row.core = view->core;
            out.push_back(std::move(row));
        }
    } catch (const std::bad_alloc&) {
        return common::fail(blocking_allocation_failed("blocking fact projection"));
    }
    return out;
}

ComponentResult<RelevantBlockingFact> map_relevant_blocking_fact(const std::map<NodeHandle, BlockingNodeRecord>& nodes,
                                                                 const BlockingFactRow& row) {
    RelevantBlockingFact fact;
    try {
        for (NodeHandle argument : row.arguments) {
            auto it = nodes.find(argument);
            if (it == nodes.end())
                return common::fail(blocking_invariant("relevant blocking fact refers to an inactive node"));
            fact.argument_keys.push_back(it->second.blocking_key);
        }
        fact.argument_handles = row.arguments;
    } catch (const std::bad_alloc&) {
        return common::fail(blocking_allocation_failed("blocking fact projection"));
    }
    fact.predicate_id = row.predicate_id;
    fact.core = row.core;
    return fact;
}

ComponentResult<BlockingProjection> build_blocking_projection(const TableauState& state, const ProjectionInputs& inputs,
                                                              lib::OperationControl& control) {
    const uint64_t stride = inputs.poll_stride == 0 ? 1 : inputs.poll_stride;

    uint64_t occupied = 0;
    for (const auto& slot : state.core.nodes.nodes)
        if (slot) ++occupied;
    if (occupied > inputs.blocking_nodes)
        return common::fail(
            blocking_limit("blocking node projection limit exceeded", "blocking_nodes", occupied, inputs.blocking_nodes));

    BlockingProjection projection;
    try {
        TW_TRY_ASSIGN(auto records, collect_blocking_nodes(state));

        std::map<NodeHandle, NodeHandle> key_index;
        std::map<uint32_t, NodeHandle> creation_index;
        for (uint64_t position = 0; position < records.size(); ++position) {
            if (position % stride == 0) TW_TRY_STATUS(blocking_poll(control));
            const BlockingNodeRecord& record = records[position];
            if (record.lifecycle != store::NodeLifecycle::active) continue;
            if (!key_index.emplace(record.blocking_key, record.handle).second)
                return common::fail(blocking_invariant("two active nodes share a generation-safe blocking key"));
            if (!creation_index.emplace(record.creation_id, record.handle).second)
                return common::fail(blocking_invariant("two active nodes share a blocking creation ID"));
            if (!projection.nodes.emplace(record.handle, record).second)
                return common::fail(blocking_invariant("duplicate active node in blocking projection"));
        }

        const NodeRecordLookup lookup(projection.nodes);
        for (const auto& [handle, record] : projection.nodes) {
            if (record.kind == store::NodeKind::tree) {
                if (!record.parent) return common::fail(blocking_invariant("active tree blocking node has no parent"));
                if (!lookup.find(*record.parent))
                    return common::fail(blocking_invariant("active tree blocking node has no active parent"));
            } else if (record.parent) {
                return common::fail(blocking_invariant("non-tree node unexpectedly has a blocking parent"));
            }
        }

        // Sorted on copied keys: a map lookup per comparison dominated the pass.
        struct OrderKey {
            uint32_t creation_id;
            NodeHandle blocking_key;
            NodeHandle handle;
        };
        std::vector<OrderKey> order;
        order.reserve(projection.nodes.size());
        for (const auto& [handle, record] : projection.nodes)
            order.push_back(OrderKey{record.creation_id, record.blocking_key, handle});
        std::stable_sort(order.begin(), order.end(), [](const OrderKey& a, const OrderKey& b) {
            if (a.creation_id != b.creation_id) return a.creation_id < b.creation_id;
            return a.blocking_key < b.blocking_key;
        });
        projection.ordered_nodes.reserve(order.size());
        for (const OrderKey& key : order) projection.ordered_nodes.push_back(key.handle);

        uint64_t active_rows = 0;
        for (const auto& row : state.core.facts.rows)
            if (row.active) ++active_rows;
        if (active_rows > inputs.blocking_facts)
            return common::fail(blocking_limit("blocking fact projection limit exceeded", "blocking_facts", active_rows,
                                               inputs.blocking_facts));

        TW_TRY_ASSIGN(auto rows, collect_blocking_fact_rows(state));
        std::vector<RelevantBlockingFact> relevant;
        for (uint64_t position = 0; position < rows.size(); ++position) {
            if (position % stride == 0) TW_TRY_STATUS(blocking_poll(control));
            const BlockingFactRow& row = rows[position];
            const bool is_label = row.arguments.size() == 1 && inputs.concept_vocabulary->contains(row.predicate_id);
            const bool is_edge = row.arguments.size() == 2 && inputs.role_vocabulary->contains(row.predicate_id);
            if (!is_label && !is_edge) continue;
            // One lookup per argument: an argument that is not projected skips
            // the row, a projected one gives its key.
            RelevantBlockingFact fact;
            bool projected = true;
            for (NodeHandle argument : row.arguments) {
                const BlockingNodeRecord* record = lookup.find(argument);
                if (!record) {
                    projected = false;
                    break;
                }
                fact.argument_keys.push_back(record->blocking_key);
            }
            if (!projected) continue;
            fact.argument_handles = row.arguments;
            fact.predicate_id = row.predicate_id;
            fact.core = row.core;
            relevant.push_back(std::move(fact));
        }

        std::stable_sort(relevant.begin(), relevant.end(), relevant_fact_less);
        relevant.erase(std::unique(relevant.begin(), relevant.end()), relevant.end());

        for (const auto& fact : relevant) {
            if (fact.argument_handles.size() == 1) {
                add_label(projection.node_concepts, fact.argument_handles[0], fact.predicate_id);
                if (fact.core) add_label(projection.core_node_concepts, fact.argument_handles[0], fact.predicate_id);
            } else {
                add_edge_label(projection.edge_roles, fact.argument_handles[0], fact.argument_handles[1],
                               fact.predicate_id);
                if (fact.core)
                    add_edge_label(projection.core_edge_roles, fact.argument_handles[0], fact.argument_handles[1],
                                   fact.predicate_id);
            }
        }
        projection.store_revision = state.trail_length;
        projection.relevant_fact_count = relevant.size();
        TW_TRY_ASSIGN(projection.label_state_digest,
                      compute_blocking_label_digest(projection.ordered_nodes, projection.nodes, relevant,
                                                    *inputs.concept_vocabulary, *inputs.role_vocabulary));
    } catch (const std::bad_alloc&) {
        return common::fail(blocking_allocation_failed("blocking projection"));
    }
    return projection;
}

}  // namespace tarnwick::blocking
