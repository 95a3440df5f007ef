/*
 * Compiles SubClassOf roots on worker threads and hands the results to the one thread that walks
 * the roots in order. Two counters steer it: `claimed_` is the next root nobody has started and
 * `taken_` the next one the pass will ask for. A worker claims a root, compiles it under its own
 * budget into a ring slot and publishes the slot by its state; `take` waits for that state, moves
 * the operands out or discards them, then frees the slot by advancing `taken_`. The destructor
 * raises `stop_` and joins.
 */
#include "encoded/named_classes/subclass_prefetch.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarnwick::encoded::named_classes {
namespace {

void pause_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

}  // namespace

unsigned default_subclass_prefetch_workers() {
    const unsigned cores = std::thread::hardware_concurrency();
    // One core, or an unknown count reported as 0, gives one worker; 2 cores give 1, 4 give 3, and
    // 8 give 7 clamped to 4.
    return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
}

SubclassPrefetch::SubclassPrefetch(const EncodedView<ByteView>& view, const SliceSymbolContext& context,
                                   const roles::ObjectRoleSignature& objects,
                                   const roles::DataPropertySignature& data, AnonymousScopeMaps maps,
                                   const NamespaceBytes& ns, const NamedClassLimits& limits,
                                   const SubclassPrefetchOptions& options)
    : view_(view), context_(context), objects_(objects), data_(data), maps_(maps), ns_(ns), limits_(limits) {
    // Returning here leaves `workers_` empty, so `started()` is false and `take` declines every
    // root. It also keeps a zero `max_ahead` from becoming a zero slot count to divide by.
    if (options.workers == 0 || options.max_ahead == 0 || context.seed == nullptr) return;
    const auto& dispatch = context.seed->root_dispatch;
    const auto count = static_cast<uint64_t>(std::count_if(dispatch.begin(), dispatch.end(), [](auto root) {
        return symbols::dispatched_handler(root) == RootHandler::SubClassOf;
    }));
    if (count < options.min_roots || count == 0) return;
    // Without room or a thread the pass compiles the roots itself, as it
    // would without this.
    try {
        roots_.reserve(static_cast<size_t>(count));
        for (const symbols::DispatchedRoot root : dispatch)
            if (symbols::dispatched_handler(root) == RootHandler::SubClassOf)
                roots_.push_back(symbols::dispatched_node_id(root));
        // With 5000 roots and `max_ahead` 1024 the ring has 1024 slots, and root 1500 uses slot
        // 476.
        slot_count_ = std::min(count, options.max_ahead);
        slots_ = std::make_unique<Slot[]>(static_cast<size_t>(slot_count_));
        const auto workers = static_cast<unsigned>(std::min<uint64_t>(options.workers, count));
        workers_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { run(); });
    } catch (...) {
        // The workers that started claim roots like the others; with none
        // the pass claims every root itself.
        if (workers_.empty()) slots_.reset();
    }
}

SubclassPrefetch::~SubclassPrefetch() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
}

EncodedResult<bool> SubclassPrefetch::take(uint32_t root, NamedClassBudget& budget, SubclassOperands& out) {
    if (!started()) return false;
    const uint64_t j = taken_.load(std::memory_order_relaxed);
    if (j >= roots_.size()) return false;
    // Unclaimed: the pass's own, and no worker will start it.
    uint64_t expected = j;
    // This succeeds just when no worker has claimed root j. The strong form matters: a spurious
    // failure would send the pass on to wait for a slot that may have no worker behind it.
    if (claimed_.compare_exchange_strong(expected, j + 1, std::memory_order_acq_rel)) {
        taken_.store(j + 1, std::memory_order_release);
        return false;
    }
    // A worker's: one root's compile at most.
    Slot& slot = slots_[j % slot_count_];
    SlotState state;
    while ((state = slot.state.load(std::memory_order_acquire)) == SlotState::empty) std::this_thread::yield();
    const bool handed = state == SlotState::ready && slot.usable && roots_[j] == root &&
                        named_class_charge_fits(budget, slot.work, slot.owned);
    if (handed) {
        out = std::move(slot.operands);
        // The marks count from the worker's own budget, so they are shifted by the pass's counters
        // before the charge is added: a mark of 40 taken at work 1000 becomes 1040.
        out.digest_work_mark += budget.work;
        out.digest_owned_mark += budget.owned;
        budget.work += slot.work;
        budget.owned += slot.owned;
    }
    slot.operands = SubclassOperands{};
    held_owned_.fetch_sub(slot.owned, std::memory_order_relaxed);
    slot.owned = 0;
    // Relaxed is enough, because the release store to `taken_` below publishes the emptied slot to
    // the worker that reads `taken_` before reusing it.
    slot.state.store(SlotState::empty, std::memory_order_relaxed);
    // The slot is free for the root `slot_count_` places on.
    taken_.store(j + 1, std::memory_order_release);
    return handed;
}

std::optional<uint64_t> SubclassPrefetch::claim_for_worker() {
    uint64_t j = claimed_.load(std::memory_order_acquire);
    for (;;) {
        if (stop_.load(std::memory_order_relaxed) || j >= roots_.size()) return std::nullopt;
        // `j` may be stale by now. If `taken_` has passed it, the unsigned difference wraps to a
        // huge number, the test for room fails and `j` is read again.
        const uint64_t taken = taken_.load(std::memory_order_acquire);
        // Far enough ahead: wait for the pass to free the slot, or the bytes
        // (but for the root it waits for).
        const bool room = j - taken < slot_count_ &&
                          (j == taken || held_owned_.load(std::memory_order_relaxed) <= limits_.owned_bytes);
        if (!room) {
            pause_briefly();
            j = claimed_.load(std::memory_order_acquire);
            continue;
        }
        if (claimed_.compare_exchange_weak(j, j + 1, std::memory_order_acq_rel)) return j;
    }
}

void SubclassPrefetch::run() noexcept {
    while (const std::optional<uint64_t> claimed = claim_for_worker()) {
        const uint64_t j = *claimed;
        Slot& slot = slots_[j % slot_count_];
        bool ok = false;
        try {
            NamedClassBudget budget(limits_);
            budget.stop = &stop_;
            auto operands =
                compile_subclass_operands<ByteView>(view_, context_, objects_, data_, maps_, ns_, roots_[j], budget);
            if (operands.ok()) {
                slot.operands = std::move(operands).value();
                slot.work = budget.work;
                slot.owned = budget.owned;
                slot.usable = budget.overflow_events == 0 && !budget.retained_overflow_magnitude;
                held_owned_.fetch_add(budget.owned, std::memory_order_relaxed);
                ok = true;
            }
        } catch (...) {
        }
        if (!ok) {
            slot.usable = false;
            slot.owned = 0;
        }
        // Stored on failure as well, since `take` would otherwise spin on this slot without end.
        // The release makes the plain slot fields above visible to it.
        slot.state.store(ok ? SlotState::ready : SlotState::failed, std::memory_order_release);
        if (!ok) return;
    }
}

}  // namespace tarnwick::encoded::named_classes
