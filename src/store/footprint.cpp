// What the store's copies of the core cost in memory. Opening a branch and
// starting a merge each copy the whole core; those copies dwarf everything
// else an operation allocates, so they are measured from the core's contents
// (what a copy allocates) rather than from a count of records.
#include "common/checked.hpp"
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

namespace {

using common::saturating_add;

// Multiplies but stops at UINT64_MAX. The test divides rather than multiplies so that it cannot
// itself overflow, and it skips a zero `each`, which would divide by zero. With each = 8 and count
// = 2^62, the limit is 2^61 - 1, so the result is UINT64_MAX instead of a wrapped 0.
uint64_t times(uint64_t count, uint64_t each) {
    if (each != 0 && count > UINT64_MAX / each) return UINT64_MAX;
    return count * each;
}

// A tree node of a standard map or set: three links, a colour and the value.
constexpr uint64_t kTreeNodeOverhead = 32;

// Entries are visited one by one because each priority has its own length. Members have a fixed
// size, so their count is enough.
uint64_t queue_bytes(const NamedQueue& queue) {
    uint64_t bytes = 0;
    for (const auto& [priority, item] : queue.entries)
        bytes = saturating_add(bytes, kTreeNodeOverhead + sizeof(QueuePriority) + sizeof(QueueItem) +
                                          times(priority.size(), sizeof(int64_t)));
    return saturating_add(bytes, times(queue.members.size(), kTreeNodeOverhead + sizeof(QueueItem)));
}

// Declared ahead because its callers come before its definition; both unnamed namespaces in this
// source are the same one, so this is the same function.
uint64_t with_root_bytes(const TableauState& state, uint64_t live_core_bytes, uint64_t root_bytes,
                         uint64_t branch_bytes);

// Kept per chunk by the list: the only measure its figures may be asked with.
uint64_t disjunction_copy_bytes(const GroundDisjunctionRecord& d) {
    // Three disjunct IDs and two dependency levels add 5 * 4 = 20 bytes to the record's own size.
    return saturating_add(sizeof(GroundDisjunctionRecord),
                          times(d.disjunct_ids.size() + d.base_dependency.size(), sizeof(uint32_t)));
}

}  // namespace

// Selects where the disjunctions' share comes from: the figures the list keeps, or a fresh pass
// over each record. The invariant check compares the two totals.
enum class Disjunctions : uint8_t { kept, walked };

// Starts from the object itself and adds what its containers hold. Only the disjunction term
// differs between the modes, so a container left out here is missing from both totals and
// comparing them will not reveal it.
uint64_t core_bytes(const TableauCore& core, Disjunctions disjunctions) {
    uint64_t bytes = sizeof(TableauCore);
    const NodeArena& nodes = core.nodes;
    bytes = saturating_add(bytes, times(nodes.nodes.size(), sizeof(NodeSlot)));
    bytes = saturating_add(bytes, times(nodes.generations.size() + nodes.free_slots.size(), sizeof(uint32_t)));
    // An empty slot costs no more than the NodeSlot already counted; an occupied one also has its
    // two arrays.
    for (const NodeSlot& slot : nodes.nodes)
        if (slot)
            bytes = saturating_add(
                bytes, times(slot->merge_dependency.size() + slot->existentials.size(), sizeof(uint32_t)));

    const FactStore& facts = core.facts;
    bytes = saturating_add(bytes, times(facts.rows.size(), sizeof(FactRowRecord)));
    bytes = saturating_add(bytes, times(facts.arguments.size(), sizeof(NodeHandle)));
    const TrackedVector<uint32_t>* pools[] = {&facts.argument_rows,   &facts.support_pool,    &facts.provenance_pool,
                                            &facts.predicate_prev,  &facts.predicate_next,  &facts.positional_prev,
                                            &facts.positional_next, &facts.incidence_prev,  &facts.incidence_next};
    for (const TrackedVector<uint32_t>* pool : pools) bytes = saturating_add(bytes, times(pool->size(), sizeof(uint32_t)));
    bytes = saturating_add(bytes, facts.fact_key_index.allocated_bytes());
    bytes = saturating_add(bytes, facts.node_incidence_index.allocated_bytes());
    bytes = saturating_add(bytes, facts.predicate_index.allocated_bytes());
    bytes = saturating_add(bytes, facts.positional_index.allocated_bytes());

    if (disjunctions == Disjunctions::kept) {
        bytes = saturating_add(bytes, core.disjunctions.measured_total(disjunction_copy_bytes));
    } else {
        for (const GroundDisjunctionRecord& d : core.disjunctions)
            bytes = saturating_add(bytes, disjunction_copy_bytes(d));
    }
    if (core.clash)
        bytes = saturating_add(bytes, times(core.clash->dependency.size() + core.clash->participants.size(),
                                            sizeof(uint32_t)));
    const NamedQueue* queues[] = {&core.delta_rows, &core.annotated_equalities, &core.existential_candidates,
                                  &core.datatype_components, &core.blocking_invalidations};
    for (const NamedQueue* queue : queues) bytes = saturating_add(bytes, queue_bytes(*queue));
    bytes = saturating_add(bytes, times(core.disjunction_queue.ids.size(), sizeof(uint32_t)));
    bytes = saturating_add(bytes, times(core.reuse_nodes.size(), kTreeNodeOverhead + 16));
    bytes = saturating_add(bytes, times(core.reuse_disabled.size(), kTreeNodeOverhead + 8));
    // Supports are nested containers, so each costs its own object plus its elements.
    for (const auto& [level, branch] : core.reuse_branches) {
        bytes = saturating_add(bytes, kTreeNodeOverhead + sizeof(ReuseBranchState) + 8);
        for (const DependencySet& support : branch.supports)
            bytes = saturating_add(bytes, sizeof(DependencySet) + times(support.size(), sizeof(uint32_t)));
    }
    return bytes;
}

uint64_t core_copy_bytes(const TableauCore& core) { return core_bytes(core, Disjunctions::kept); }

uint64_t core_copy_bytes_walked(const TableauCore& core) { return core_bytes(core, Disjunctions::walked); }

uint64_t tableau_state_bytes(const TableauState& state) {
    return detail::tableau_state_bytes_given(state, core_copy_bytes(state.core));
}

// Recomputes the root's size and sums the branches directly, using neither the cached root figure
// nor `bytes_below`. Each branch's `saved_bytes` is still taken as recorded.
uint64_t tableau_state_bytes_walked(const TableauState& state) {
    uint64_t branches = 0;
    for (const BranchRecord& branch : state.branches)
        branches = saturating_add(branches, detail::branch_record_bytes(branch));
    return with_root_bytes(state, core_copy_bytes_walked(state.core), core_copy_bytes_walked(state.committed_root.core),
                           branches);
}

// Fills the root's cached size on first use, even through a const state. Code that changes the
// committed root's core must clear or update that figure, or later totals stay stale.
uint64_t detail::tableau_state_bytes_given(const TableauState& state, uint64_t live_core_bytes) {
    std::optional<uint64_t>& root = state.committed_root_bytes.bytes;
    if (!root) root = core_copy_bytes(state.committed_root.core);
    // The last branch's running total already covers all those below it, so no loop is needed.
    const uint64_t branches = state.branches.empty() ? 0 : bytes_through(state.branches.back());
    return with_root_bytes(state, live_core_bytes, *root, branches);
}

uint64_t detail::branch_record_bytes(const BranchRecord& branch) {
    return saturating_add(sizeof(BranchRecord), branch.saved_bytes);
}

uint64_t detail::bytes_through(const BranchRecord& branch) {
    return saturating_add(branch.bytes_below, branch_record_bytes(branch));
}

// Must run upwards, since each total builds on the one just set below it; entries before `first`
// must already be right. Branches costing 100, 50 and 70 get 0, 100 and 150, and the last then
// yields 220.
void settle_bytes_below(TableauState& state, size_t first) {
    for (size_t k = first; k < state.branches.size(); ++k)
        state.branches[k].bytes_below = k == 0 ? 0 : detail::bytes_through(state.branches[k - 1]);
}

namespace {

uint64_t with_root_bytes(const TableauState& state, uint64_t live_core_bytes, uint64_t root_bytes,
                         uint64_t branch_bytes) {
    const uint64_t bytes = saturating_add(saturating_add(live_core_bytes, root_bytes), branch_bytes);
    // The live core's journal; a copy starts without one.
    return saturating_add(bytes, state.core.journal.allocated_bytes());
}

}  // namespace

NativeStatus observe_core_copy(const TableauState& state, lib::CancellationState* cancellation) {
    if (!cancellation) return {};
    // The live core is counted twice, once within the state and once for the copy that would exist
    // beside it. Polling follows, so the status can reflect this figure.
    cancellation->observe_memory(saturating_add(tableau_state_bytes(state), core_copy_bytes(state.core)));
    return lib::poll_cancellation(*cancellation);
}

}  // namespace tarnwick::store
