// Takes the blocking projection of a tableau. The two limits are tested on
// counts before anything is copied or indexed, so an oversized tableau costs
// one scan and not a projection's worth of memory. Relevant facts are sorted
// and deduplicated before the label tables are built, so the tables and the
// digest depend only on the set of facts, not on row order or row identity.
#include "blocking/projection.hpp"

#include "blocking/digests.hpp"
#include "common/allocation_failure.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tarnwick::blocking {

namespace {

// Concept and role membership of predicate IDs for one projection. IDs are
// dense in practice, so a byte per ID answers the per-row question without a
// tree walk; a vocabulary with a huge ID falls back to the sets themselves.
class PredicateRoles {
public:
    static constexpr uint8_t kConcept = 1;
    static constexpr uint8_t kRole = 2;
    static constexpr uint32_t kDenseLimit = 1u << 22;

    PredicateRoles(const std::set<uint32_t>& concepts, const std::set<uint32_t>& roles)
        : concepts_(concepts), roles_(roles) {
        uint32_t top = 0;
        if (!concepts.empty()) top = std::max(top, *concepts.rbegin());
        if (!roles.empty()) top = std::max(top, *roles.rbegin());
        dense_ = top < kDenseLimit;
        if (!dense_) return;
        table_.assign(static_cast<size_t>(top) + 1, 0);
        for (uint32_t id : concepts) table_[id] |= kConcept;
        for (uint32_t id : roles) table_[id] |= kRole;
    }
    // One past the largest vocabulary ID when the table is dense, else 0.
    size_t dense_bound() const { return dense_ ? table_.size() : 0; }
    uint8_t of(uint32_t id) const {
        if (dense_) return id < table_.size() ? table_[id] : 0;
        return static_cast<uint8_t>((concepts_.contains(id) ? kConcept : 0) | (roles_.contains(id) ? kRole : 0));
    }

private:
    const std::set<uint32_t>& concepts_;
    const std::set<uint32_t>& roles_;
    std::vector<uint8_t> table_;
    bool dense_ = false;
};

// Predicate, then the argument keys (a shorter list first when one is a
// prefix of the other), then the handles, then non-core before core. Facts
// equal under it are equal in every field, so the order is total and an
// unstable sort gives the one sequence the digest is defined over.
bool relevant_fact_less(const RelevantBlockingFact& a, const RelevantBlockingFact& b) {
    if (a.predicate_id != b.predicate_id) return a.predicate_id < b.predicate_id;
    if (a.argument_keys[0] != b.argument_keys[0]) return a.argument_keys[0] < b.argument_keys[0];
    if (a.arity != b.arity) return a.arity < b.arity;
    if (a.arity == 2 && a.argument_keys[1] != b.argument_keys[1]) return a.argument_keys[1] < b.argument_keys[1];
    if (a.argument_handles[0] != b.argument_handles[0]) return a.argument_handles[0] < b.argument_handles[0];
    if (a.arity == 2 && a.argument_handles[1] != b.argument_handles[1])
        return a.argument_handles[1] < b.argument_handles[1];
    return !a.core && b.core;
}

// A stable counting sort of `facts` on `bucket_of`, whose values are below
// `bound`; `scratch` receives the result and is swapped in.
template <class BucketOf>
void counting_sort(std::vector<RelevantBlockingFact>& facts, std::vector<RelevantBlockingFact>& scratch, size_t bound,
                   BucketOf bucket_of, std::vector<uint32_t>& starts) {
    starts.assign(bound + 1, 0);
    for (const auto& fact : facts) ++starts[bucket_of(fact) + 1];
    for (size_t i = 1; i <= bound; ++i) starts[i] += starts[i - 1];
    scratch.resize(facts.size());
    for (const auto& fact : facts) scratch[starts[bucket_of(fact)]++] = fact;
    facts.swap(scratch);
}

// Sorts the facts with relevant_fact_less. With the vocabulary's IDs below
// `bound` (0: no bound known) the facts are counting-sorted on the first
// argument's slot and then, stably, on the predicate: what is left out of
// order is within runs of one predicate and first slot, and only the runs of
// a predicate found out of order are compared.
void sort_relevant_facts(std::vector<RelevantBlockingFact>& facts, size_t bound) {
    uint64_t slot_bound = 0;
    for (const auto& fact : facts) slot_bound = std::max<uint64_t>(slot_bound, uint64_t(fact.argument_keys[0].slot) + 1);
    if (bound == 0 || slot_bound > (uint64_t(1) << 26)) {
        std::sort(facts.begin(), facts.end(), relevant_fact_less);
        return;
    }
    std::vector<RelevantBlockingFact> scratch;
    std::vector<uint32_t> starts;
    counting_sort(facts, scratch, static_cast<size_t>(slot_bound),
                  [](const RelevantBlockingFact& fact) { return fact.argument_keys[0].slot; }, starts);
    counting_sort(facts, scratch, bound, [](const RelevantBlockingFact& fact) { return fact.predicate_id; }, starts);
    // starts[id] is now the end of predicate id's run.
    size_t begin = 0;
    for (size_t id = 0; id < bound; ++id) {
        auto first = facts.begin() + static_cast<ptrdiff_t>(begin);
        auto last = facts.begin() + starts[id];
        if (last - first > 1 && !std::is_sorted(first, last, relevant_fact_less))
            std::sort(first, last, relevant_fact_less);
        begin = starts[id];
    }
}

uint64_t packed(NodeHandle handle) { return (uint64_t(handle.slot) << 32) | handle.generation; }

// The position (in record order) of the first active record whose value an
// earlier active record already has, from (value, position) pairs listed in
// record order. Values already ascending, the usual case for handles and
// keys, are answered without sorting.
std::optional<uint64_t> first_repeat(std::vector<std::pair<uint64_t, uint64_t>>& values) {
    bool ascending = true;
    for (size_t i = 1; i < values.size() && ascending; ++i) ascending = values[i - 1].first < values[i].first;
    if (ascending) return std::nullopt;
    std::sort(values.begin(), values.end());
    std::optional<uint64_t> first;
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i].first != values[i - 1].first) continue;
        // The second record of a run of equal values is the one that repeats.
        const bool starts_run = i == 1 || values[i - 2].first != values[i].first;
        if (starts_run && (!first || values[i].second < *first)) first = values[i].second;
    }
    return first;
}

// Node labels from the sorted facts: counted by slot and laid out in slot
// order, which is handle order, each node's labels keeping the facts'
// ascending predicate order.
void build_node_labels(std::span<const RelevantBlockingFact> facts, size_t slots, BlockingProjection& projection) {
    std::vector<uint32_t> starts(slots + 1, 0);
    for (const auto& fact : facts)
        if (fact.arity == 1) ++starts[fact.argument_handles[0].slot + 1];
    for (size_t i = 1; i <= slots; ++i) starts[i] += starts[i - 1];
    std::vector<const RelevantBlockingFact*> by_slot(starts[slots]);
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (const auto& fact : facts)
        if (fact.arity == 1) by_slot[next[fact.argument_handles[0].slot]++] = &fact;
    size_t labelled = 0;
    for (size_t i = 0; i < slots; ++i) labelled += starts[i + 1] != starts[i];
    projection.node_concepts.reserve(labelled, by_slot.size());
    for (const RelevantBlockingFact* fact : by_slot) {
        projection.node_concepts.append(fact->argument_handles[0], fact->predicate_id);
        if (fact->core) projection.core_node_concepts.append(fact->argument_handles[0], fact->predicate_id);
    }
}

void build_edge_labels(std::span<const RelevantBlockingFact> facts, BlockingProjection& projection) {
    std::vector<const RelevantBlockingFact*> edges;
    for (const auto& fact : facts)
        if (fact.arity == 2) edges.push_back(&fact);
    // Stable: the facts' predicate order is each edge's label order.
    std::stable_sort(edges.begin(), edges.end(), [](const RelevantBlockingFact* a, const RelevantBlockingFact* b) {
        if (a->argument_handles[0] != b->argument_handles[0]) return a->argument_handles[0] < b->argument_handles[0];
        return a->argument_handles[1] < b->argument_handles[1];
    });
    for (const RelevantBlockingFact* fact : edges) {
        const EdgeKey edge{fact->argument_handles[0], fact->argument_handles[1]};
        projection.edge_roles.append(edge, fact->predicate_id);
        if (fact->core) projection.core_edge_roles.append(edge, fact->predicate_id);
    }
}

}  // namespace

BlockingNodeTable::BlockingNodeTable(std::vector<value_type> entries) : entries_(std::move(entries)) {
    auto by_handle = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_handle))
        std::sort(entries_.begin(), entries_.end(), by_handle);
    if (entries_.empty()) return;
    by_slot_.assign(size_t(entries_.back().first.slot) + 1, kAbsent);
    for (size_t i = 0; i < entries_.size(); ++i) by_slot_[entries_[i].first.slot] = static_cast<uint32_t>(i);
}

void BlockingNodeTable::put(const BlockingNodeRecord& record) {
    const NodeHandle handle = record.handle;
    if (handle.slot < by_slot_.size() && by_slot_[handle.slot] != kAbsent) {
        entries_[by_slot_[handle.slot]] = value_type(handle, record);
        return;
    }
    // Room first, doubling, so that a failed allocation leaves the table as
    // it was and a run of insertions does not copy it each time.
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() < 8 ? 8 : 2 * entries_.size());
    if (handle.slot >= by_slot_.size()) by_slot_.resize(size_t(handle.slot) + 1, kAbsent);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), handle,
                               [](const value_type& entry, NodeHandle h) { return entry.first < h; });
    const auto i = static_cast<size_t>(at - entries_.begin());
    entries_.insert(at, value_type(handle, record));
    for (size_t k = i; k < entries_.size(); ++k) by_slot_[entries_[k].first.slot] = static_cast<uint32_t>(k);
}

void BlockingNodeTable::erase_slot(uint32_t slot) {
    if (slot >= by_slot_.size() || by_slot_[slot] == kAbsent) return;
    const size_t i = by_slot_[slot];
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
    by_slot_[slot] = kAbsent;
    for (size_t k = i; k < entries_.size(); ++k) by_slot_[entries_[k].first.slot] = static_cast<uint32_t>(k);
    // Kept as a full build would size it: one past the last projected slot.
    by_slot_.resize(entries_.empty() ? 0 : size_t(entries_.back().first.slot) + 1);
}

const BlockingNodeRecord& BlockingNodeTable::at(NodeHandle handle) const {
    const BlockingNodeRecord* found = record(handle);
    if (!found) throw std::out_of_range("node is not projected");
    return *found;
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
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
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
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking fact projection"));
    }
    return out;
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

        // Two active nodes may not share a key, a creation ID or a handle. The
        // repeats are found by sorting, not by a tree insert per node; the
        // first record (in record order) that repeats a value fails, with the
        // polls up to it made, as a walk that checked each record would.
        {
            std::vector<std::pair<uint64_t, uint64_t>> keys, creations, handles;
            keys.reserve(records.size());
            creations.reserve(records.size());
            handles.reserve(records.size());
            for (uint64_t position = 0; position < records.size(); ++position) {
                const BlockingNodeRecord& record = records[position];
                if (record.lifecycle != store::NodeLifecycle::active) continue;
                keys.emplace_back(packed(record.blocking_key), position);
                creations.emplace_back(record.creation_id, position);
                handles.emplace_back(packed(record.handle), position);
            }
            struct Repeat {
                std::optional<uint64_t> position;
                const char* message;
            };
            const Repeat repeats[] = {
                {first_repeat(keys), "two active nodes share a generation-safe blocking key"},
                {first_repeat(creations), "two active nodes share a blocking creation ID"},
                {first_repeat(handles), "duplicate active node in blocking projection"},
            };
            const Repeat* failed = nullptr;
            for (const Repeat& repeat : repeats)
                if (repeat.position && (!failed || *repeat.position < *failed->position)) failed = &repeat;
            const uint64_t walked = failed ? *failed->position + 1 : records.size();
            for (uint64_t position = 0; position < walked; position += stride) TW_TRY_STATUS(blocking_poll(control));
            if (failed) return common::fail(blocking_invariant(failed->message));
        }
        {
            std::vector<BlockingNodeTable::value_type> entries;
            entries.reserve(records.size());
            for (const BlockingNodeRecord& record : records)
                if (record.lifecycle == store::NodeLifecycle::active) entries.emplace_back(record.handle, record);
            if (!entries.empty() && entries.back().first.slot > std::numeric_limits<uint32_t>::max() - 1)
                return common::fail(blocking_invariant("blocking node slot is out of range"));
            projection.nodes = BlockingNodeTable(std::move(entries));
        }
        const BlockingNodeTable& lookup = projection.nodes;
        for (const auto& [handle, record] : projection.nodes) {
            if (record.kind == store::NodeKind::tree) {
                if (!record.parent) return common::fail(blocking_invariant("active tree blocking node has no parent"));
                if (!lookup.record(*record.parent))
                    return common::fail(blocking_invariant("active tree blocking node has no active parent"));
            } else if (record.parent) {
                return common::fail(blocking_invariant("non-tree node unexpectedly has a blocking parent"));
            }
        }

        // Sorted on copied keys: a map lookup per comparison dominated the
        // pass. Creation IDs are distinct here, so the order is total.
        struct OrderKey {
            uint32_t creation_id;
            NodeHandle blocking_key;
            NodeHandle handle;
        };
        std::vector<OrderKey> order;
        order.reserve(projection.nodes.size());
        for (const auto& [handle, record] : projection.nodes)
            order.push_back(OrderKey{record.creation_id, record.blocking_key, handle});
        // Nodes are mostly created in slot order, so handle order is usually
        // creation order already.
        auto by_creation = [](const OrderKey& a, const OrderKey& b) {
            if (a.creation_id != b.creation_id) return a.creation_id < b.creation_id;
            return a.blocking_key < b.blocking_key;
        };
        if (!std::is_sorted(order.begin(), order.end(), by_creation))
            std::sort(order.begin(), order.end(), by_creation);
        projection.ordered_nodes.reserve(order.size());
        for (const OrderKey& key : order) projection.ordered_nodes.push_back(key.handle);

        const store::FactStore& facts = state.core.facts;
        uint64_t active_rows = 0;
        for (const auto& row : facts.rows)
            if (row.active) ++active_rows;
        if (active_rows > inputs.blocking_facts)
            return common::fail(blocking_limit("blocking fact projection limit exceeded", "blocking_facts", active_rows,
                                               inputs.blocking_facts));

        // Rows are read in place: only the relevant ones are copied, as
        // fixed-size records.
        const PredicateRoles roles(*inputs.concept_vocabulary, *inputs.role_vocabulary);
        std::vector<RelevantBlockingFact> relevant;
        relevant.reserve(static_cast<size_t>(active_rows));
        uint64_t position = 0;
        for (const store::FactRowRecord& row : facts.rows) {
            if (!row.active) continue;
            if (position % stride == 0) TW_TRY_STATUS(blocking_poll(control));
            ++position;
            if (row.arity != 1 && row.arity != 2) continue;
            const uint8_t role = roles.of(row.predicate_id);
            if (!(row.arity == 1 ? role & PredicateRoles::kConcept : role & PredicateRoles::kRole)) continue;
            if (row.argument_offset > facts.arguments.size() || facts.arguments.size() - row.argument_offset < row.arity)
                return common::fail(blocking_invariant("fact row arguments are out of range"));
            // One lookup per argument: an argument that is not projected skips
            // the row, a projected one gives its key.
            RelevantBlockingFact fact;
            fact.arity = static_cast<uint8_t>(row.arity);
            bool projected = true;
            for (uint32_t i = 0; i < row.arity; ++i) {
                const NodeHandle argument = facts.arguments[row.argument_offset + i];
                const BlockingNodeRecord* record = lookup.record(argument);
                if (!record) {
                    projected = false;
                    break;
                }
                fact.argument_keys[i] = record->blocking_key;
                fact.argument_handles[i] = argument;
            }
            if (!projected) continue;
            fact.predicate_id = row.predicate_id;
            fact.core = row.core;
            relevant.push_back(fact);
        }

        if (relevant.size() > std::numeric_limits<uint32_t>::max())
            return common::fail(blocking_invariant("relevant blocking fact count exceeds 32 bits"));
        sort_relevant_facts(relevant, roles.dense_bound());
        relevant.erase(std::unique(relevant.begin(), relevant.end()), relevant.end());

        const size_t slots = projection.nodes.empty() ? 0 : size_t(projection.nodes.back().first.slot) + 1;
        build_node_labels(relevant, slots, projection);
        build_edge_labels(relevant, projection);
        projection.store_revision = state.trail_length;
        projection.relevant_fact_count = relevant.size();
        TW_TRY_ASSIGN(projection.sums, compute_blocking_label_sums(projection.ordered_nodes, projection.nodes, relevant));
        projection.label_state_digest = blocking_label_digest_from_sums(
            compute_blocking_vocabulary_digest(*inputs.concept_vocabulary, *inputs.role_vocabulary), projection.sums);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking projection"));
    }
    return projection;
}

}  // namespace tarnwick::blocking
