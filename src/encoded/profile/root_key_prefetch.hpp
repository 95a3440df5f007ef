// The canonical keys of a walk's axiom roots, written ahead on a worker
// thread while the walk checks the roots in turn. Writing the keys is a
// quarter of a large walk and needs nothing the walk learns: a key is the
// root's canonical bytes, and what writing it charges depends on the root
// alone (the writer's node cache replays an entry's charges exactly).
//
// The walk asks for each axiom root's key in walk order, waiting for the
// worker to finish that key (the worker writes nothing else, so it runs
// ahead). The key is handed over when its whole charge fits the walk's
// budget as it stands, and charged there in one step; the walk writes every
// other key itself, so a key that would fail partway fails where and
// as it always would. The counters, the keys and the errors are therefore
// those of writing every key in turn. Nothing runs ahead for fewer than
// `min_roots` selected roots or when no thread can start; the worker stops
// at its first key that fails (a limit, a fault, no room), since the walk
// could never take that key or any after it.
//
// The worker holds at most `max_ahead` keys the walk has not taken, and
// writes no more key bytes in all than the walk's owned-byte limit; its node
// cache is bounded like the walk's, by the document's column bytes. So what
// it holds is bounded although it is not charged (the walk charges each key
// as it takes it). It reads only the byte view's columns and scope maps,
// which outlive it, and touches no Python object. The destructor stops the
// worker within a few thousand work units and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/scope_maps.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::profile {

// The columns' bytes, saturating: what bounds the entries of a walk's caches.
template <class View>
uint64_t profile_column_bytes(const EncodedView<View>& view) {
    uint64_t total = 0;
    for (const auto& column : view.columns.columns)
        total = column.byte_length > UINT64_MAX - total ? UINT64_MAX : total + column.byte_length;
    return total;
}

class ProfileRootKeyPrefetch {
public:
    static constexpr uint64_t kDefaultMinRoots = 4096;
    // How many keys the worker may hold ahead of the walk.
    static constexpr uint64_t kMaxAhead = 16384;

    // `view`, `maps` and `selection` must outlive the prefetch; `limits` are
    // the walk's, which bound what the worker may hold ahead.
    ProfileRootKeyPrefetch(const EncodedView<ByteView>& view, AnonymousScopeMaps maps,
                           const ProfileRootSelection& selection, const ProfileLimits& limits, uint64_t selected,
                           uint64_t min_roots = kDefaultMinRoots, uint64_t max_ahead = kMaxAhead);
    ~ProfileRootKeyPrefetch();
    ProfileRootKeyPrefetch(const ProfileRootKeyPrefetch&) = delete;
    ProfileRootKeyPrefetch& operator=(const ProfileRootKeyPrefetch&) = delete;

    bool started() const { return worker_.joinable(); }

    // Moves the key of the walk's next axiom root, `node_id`, into `key` and
    // charges it to `budget`; false, with no charge and `key` untouched, when
    // the walk is to write it itself. Called once for every axiom root the
    // walk reaches, in walk order.
    EncodedResult<bool> take(uint32_t node_id, ProfileCanonicalBudget& budget, ProfileBytes& key);

private:
    struct Slot {
        ProfileBytes key;
        uint64_t work = 0;
        uint64_t owned = 0;
        uint32_t node_id = 0;  // 0: no key
    };

    void run() noexcept;

    const EncodedView<ByteView>& view_;
    AnonymousScopeMaps maps_;
    const ProfileRootSelection& selection_;
    ProfileLimits limits_;
    // A ring: key `k` lives in slot `k % slots_.size()`. Keys below `ready_`
    // are written, keys below `taken_` handed over, and the worker writes a
    // key only once the walk has taken the one that had its slot before.
    std::vector<Slot> slots_;
    std::atomic<uint64_t> ready_{0};
    std::atomic<uint64_t> taken_{0};
    std::atomic<bool> finished_{false};  // the worker writes no more keys
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace tarnwick::encoded::profile
