/*
 * Writes the canonical keys of the selected axiom roots on a worker thread, ahead of the walk that
 * needs them. The worker fills a ring of slots in root order and publishes each through ready_;
 * take() empties them in the same order and frees them through taken_. The walk should therefore
 * call take() once per selected axiom root, in root order. Each slot carries the cost of its key,
 * which is charged to the walk's budget on handover. When take() returns false, the walk writes
 * that key itself.
 */
#include "encoded/profile/root_key_prefetch.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "encoded/accessors.hpp"
#include "encoded/canonical.hpp"

namespace tarnwick::encoded::profile {
namespace {

// The walk's canonical budget with the worker's stop flag read at every
// work charge, so that a long key does not hold up the walk's end.
struct WorkerKeyBudget {
    ProfileCanonicalBudget inner;
    const std::atomic<bool>* stop;

    // This error only unwinds the key being written; run() drops it and ends, so it does not reach
    // the walk.
    EncodedStatus charge_work(uint64_t n) {
        if (stop->load(std::memory_order_relaxed))
            return common::fail(lib::encoded_invariant_error("profile root key prefetch stopped"));
        return inner.charge_work(n);
    }
    EncodedStatus charge_owned_bytes(uint64_t n) { return inner.charge_owned_bytes(n); }
    uint64_t depth_limit() const { return inner.depth_limit(); }
    uint64_t scope_map_limit() const { return inner.scope_map_limit(); }
    CanonicalNodeCache* node_cache() { return inner.node_cache(); }
    uint64_t work_counter() const { return inner.work_counter(); }
    uint64_t owned_counter() const { return inner.owned_counter(); }
    bool fits(uint64_t work, uint64_t owned) const { return inner.fits(work, owned); }
};

}  // namespace

ProfileRootKeyPrefetch::ProfileRootKeyPrefetch(const EncodedView<ByteView>& view, AnonymousScopeMaps maps,
                                               const ProfileRootSelection& selection, const ProfileLimits& limits,
                                               uint64_t selected, uint64_t min_roots, uint64_t max_ahead)
    : view_(view), maps_(maps), selection_(selection), limits_(limits) {
    if (selected < min_roots || selected == 0 || max_ahead == 0) return;
    // Without room or a thread the walk writes every key itself, as it
    // would without this.
    try {
        // The ring is never larger than the number of roots: 10 selected with max_ahead 4 gives 4
        // slots, 3 selected gives 3.
        slots_.resize(static_cast<size_t>(std::min(selected, max_ahead)));
        worker_ = std::thread([this] { run(); });
    } catch (...) {
        slots_.clear();
    }
}

ProfileRootKeyPrefetch::~ProfileRootKeyPrefetch() {
    stop_.store(true, std::memory_order_relaxed);
    // The worker reads members of this object, so it must have ended before they are destroyed.
    if (worker_.joinable()) worker_.join();
}

EncodedResult<bool> ProfileRootKeyPrefetch::take(uint32_t node_id, ProfileCanonicalBudget& budget,
                                                  ProfileBytes& key) {
    if (!started()) return false;
    const uint64_t k = taken_.load(std::memory_order_relaxed);
    // One key's writing at most: the worker is on this key or stopped.
    while (k >= ready_.load(std::memory_order_acquire)) {
        // ready_ is read again after finished_, because the worker may publish its last key
        // between the loop test and this load.
        if (finished_.load(std::memory_order_acquire) && k >= ready_.load(std::memory_order_acquire)) return false;
        std::this_thread::yield();
    }
    Slot& slot = slots_[k % slots_.size()];
    // A key for another node, or one whose cost no longer fits, is dropped, yet its slot is still
    // consumed.
    const bool handed = slot.node_id == node_id && budget.fits(slot.work, slot.owned);
    if (handed) key = std::move(slot.key);
    ProfileBytes().swap(slot.key);
    // Copied out first, since the worker may overwrite the slot as soon as taken_ advances.
    const uint64_t work = slot.work, owned = slot.owned;
    // The slot is the worker's again.
    taken_.store(k + 1, std::memory_order_release);
    if (handed) {
        TW_TRY_STATUS(budget.charge_work(work));
        TW_TRY_STATUS(budget.charge_owned_bytes(owned));
    }
    return handed;
}

void ProfileRootKeyPrefetch::run() noexcept {
    try {
        ProfileBudget budget(limits_);
        CanonicalNodeCache cache;
        (void)cache.reset(view_.node_count, profile_column_bytes(view_));
        WorkerKeyBudget canonical{ProfileCanonicalBudget{budget, &cache}, &stop_};
        SelectionCursor cursor{selection_};
        const uint64_t ring = slots_.size();
        uint64_t k = 0;
        for (uint64_t index = 0; index < view_.root_count; ++index) {
            if (stop_.load(std::memory_order_relaxed)) break;
            if (cursor.skips(index)) continue;
            auto root = read_root(view_, index);
            if (!root.ok() || !root->has_value()) break;
            if ((*root)->kind != RootKind::axiom) continue;
            // The worker's budget runs on across keys, so the cost of one key is the difference
            // from these marks.
            const uint64_t work = budget.work_used, owned = budget.owned_bytes_used;
            auto key = write_canonical_node(view_, (*root)->node_id, maps_, 0, nullptr, canonical);
            if (!key.ok()) break;
            // Far enough ahead: wait for the walk to free the slot.
            while (k - taken_.load(std::memory_order_acquire) >= ring) {
                // Leaves the waiting loop only; the test after it ends the outer loop before an
                // unfreed slot is touched.
                if (stop_.load(std::memory_order_relaxed)) break;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (stop_.load(std::memory_order_relaxed)) break;
            // With 4 slots, key 5 goes to slot 1, once taken_ has reached 2.
            Slot& slot = slots_[k % ring];
            slot.key = std::move(key).value();
            slot.work = budget.work_used - work;
            slot.owned = budget.owned_bytes_used - owned;
            slot.node_id = (*root)->node_id;
            // The release store comes last, so a reader that sees the new count also sees the
            // filled slot.
            ready_.store(++k, std::memory_order_release);
        }
    } catch (...) {
    }
    // Reached after a break or an exception too; otherwise take() would wait forever for a key.
    finished_.store(true, std::memory_order_release);
}

}  // namespace tarnwick::encoded::profile
