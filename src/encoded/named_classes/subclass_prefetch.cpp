#include "encoded/named_classes/subclass_prefetch.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarnwick::encoded::named_classes {
namespace {

bool is_subclass(symbols::DispatchedRoot root) {
    return symbols::dispatched_handler(root) == RootHandler::SubClassOf;
}

bool fits(uint64_t counter, uint64_t charge, uint64_t limit) { return charge <= limit && counter <= limit - charge; }

}  // namespace

unsigned default_subclass_prefetch_workers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 2u);
}

SubclassPrefetch::SubclassPrefetch(const EncodedView<ByteView>& view, const SliceSymbolContext& context,
                                   const roles::ObjectRoleSignature& objects,
                                   const roles::DataPropertySignature& data, AnonymousScopeMaps maps,
                                   const NamespaceBytes& ns, const NamedClassLimits& limits,
                                   const SubclassPrefetchOptions& options)
    : view_(view), context_(context), objects_(objects), data_(data), maps_(maps), ns_(ns), limits_(limits) {
    const uint64_t max_ahead = options.max_ahead;
    if (options.workers == 0 || max_ahead == 0 || context.seed == nullptr) return;
    const auto& dispatch = context.seed->root_dispatch;
    const auto roots = static_cast<uint64_t>(std::count_if(dispatch.begin(), dispatch.end(), is_subclass));
    if (roots < options.min_roots || roots == 0) return;
    const auto workers = static_cast<unsigned>(std::min<uint64_t>(options.workers, roots));
    held_limit_ = limits.owned_bytes / workers;
    const uint64_t per_worker = (roots + workers - 1) / workers;
    // Without room or a thread the pass compiles the roots itself, as it
    // would without this: a worker that did not start has finished nothing.
    try {
        workers_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            workers_.push_back(std::make_unique<Worker>());
            workers_.back()->slots.resize(static_cast<size_t>(std::min(per_worker, max_ahead)));
        }
    } catch (...) {
        workers_.clear();
        return;
    }
    for (unsigned i = 0; i < workers; ++i) {
        try {
            workers_[i]->thread = std::thread([this, i] { run(i); });
        } catch (...) {
            for (unsigned k = i; k < workers; ++k) workers_[k]->finished.store(true, std::memory_order_release);
            break;
        }
    }
}

SubclassPrefetch::~SubclassPrefetch() {
    stop_.store(true, std::memory_order_relaxed);
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

EncodedResult<bool> SubclassPrefetch::take(uint32_t root, NamedClassBudget& budget, SubclassOperands& out) {
    if (!started()) return false;
    const uint64_t j = next_++;
    Worker& worker = *workers_[j % workers_.size()];
    const uint64_t k = j / workers_.size();
    // One root's compile at most: the worker is on this root or finished.
    while (k >= worker.ready.load(std::memory_order_acquire)) {
        if (worker.finished.load(std::memory_order_acquire) && k >= worker.ready.load(std::memory_order_acquire))
            return false;
        std::this_thread::yield();
    }
    Slot& slot = worker.slots[k % worker.slots.size()];
    const bool handed = slot.usable && slot.root == root && fits(budget.work, slot.work, budget.limits.work_units) &&
                        fits(budget.owned, slot.owned, budget.limits.owned_bytes);
    if (handed) {
        out = std::move(slot.operands);
        out.digest_work_mark += budget.work;
        out.digest_owned_mark += budget.owned;
        budget.work += slot.work;
        budget.owned += slot.owned;
    }
    slot.operands = SubclassOperands{};
    worker.held_owned.fetch_sub(slot.owned, std::memory_order_relaxed);
    // The slot is the worker's again.
    worker.taken.store(k + 1, std::memory_order_release);
    return handed;
}

void SubclassPrefetch::run(unsigned index) noexcept {
    Worker& worker = *workers_[index];
    try {
        const uint64_t stride = workers_.size();
        const uint64_t ring = worker.slots.size();
        uint64_t j = 0;  // place among the SubClassOf roots
        uint64_t k = 0;  // place among this worker's
        for (const symbols::DispatchedRoot dispatched : context_.seed->root_dispatch) {
            if (!is_subclass(dispatched)) continue;
            if (j++ % stride != index) continue;
            if (stop_.load(std::memory_order_relaxed)) break;
            const uint32_t root = symbols::dispatched_node_id(dispatched);
            NamedClassBudget budget(limits_);
            budget.stop = &stop_;
            auto operands = compile_subclass_operands<ByteView>(view_, context_, objects_, data_, maps_, ns_, root,
                                                                budget);
            if (!operands.ok()) break;
            // Far enough ahead: wait for the pass to free a slot and bytes.
            while (k - worker.taken.load(std::memory_order_acquire) >= ring ||
                   (k > worker.taken.load(std::memory_order_acquire) &&
                    !fits(worker.held_owned.load(std::memory_order_relaxed), budget.owned, held_limit_))) {
                if (stop_.load(std::memory_order_relaxed)) break;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (stop_.load(std::memory_order_relaxed)) break;
            Slot& slot = worker.slots[k % ring];
            slot.operands = std::move(operands).value();
            slot.work = budget.work;
            slot.owned = budget.owned;
            slot.root = root;
            slot.usable = budget.overflow_events == 0 && !budget.retained_overflow_magnitude;
            worker.held_owned.fetch_add(budget.owned, std::memory_order_relaxed);
            worker.ready.store(++k, std::memory_order_release);
        }
    } catch (...) {
    }
    worker.finished.store(true, std::memory_order_release);
}

}  // namespace tarnwick::encoded::named_classes
