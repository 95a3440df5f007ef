// The literal reads and data-range checks of a walk made ahead on worker
// threads. Reading a Literal node (its lexical form checked by compiling its
// identity), writing its key and checking the data ranges that use it were
// half of a walk over data axioms, and none needs anything the walk learns:
// a read, a key or a check, with the charges and checkpoints it makes,
// depends on the node alone. So the workers make them as the walk's literal
// memo would keep them (a check with its outcome, its charges and the
// phases of its checkpoints), and the memo falls back to them for a node it
// holds nothing for; the walk then replays them as the memo replays its own
// reads (only when every charge fits the budgets as they stand, else the
// walk reads or checks the node itself). The walk's program, counters,
// checkpoints and errors are therefore those of doing it all in turn.
//
// The walk starts it at the first literal or data range it meets, from the
// root it is on, so a walk that meets none starts nothing; nothing starts
// for fewer than `min_roots` selected roots or when no thread can start. The
// workers visit the selected roots in walk order, skipping those the walk
// has passed, and never wait for the walk: a read they have not finished is
// made by the walk. A worker stops at its first failing read (a limit, a
// fault, no room), since it could not stand for the walk beyond it.
//
// Like the memo it is an aid to speed only and is not charged: its slots are
// one word per node and its entries hold no more bytes than the document's
// columns. It reads only the byte view's columns and scope maps, which
// outlive it, and touches no Python object. The destructor stops the
// workers within one literal read and joins them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "encoded/profile/literal_memo.hpp"
#include "encoded/scope_maps.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::profile {

class ProfileLiteralsAhead final : public ProfileLiteralSource {
public:
    // `view`, `maps` and `selection` must outlive it; `limits` are the
    // walk's. The workers start at root `first_root`.
    ProfileLiteralsAhead(const EncodedView<ByteView>& view, AnonymousScopeMaps maps,
                         const ProfileRootSelection& selection, const ProfileLimits& limits, uint64_t selected,
                         uint64_t first_root, uint64_t min_roots);
    ~ProfileLiteralsAhead() override;
    ProfileLiteralsAhead(const ProfileLiteralsAhead&) = delete;
    ProfileLiteralsAhead& operator=(const ProfileLiteralsAhead&) = delete;

    bool started() const { return workers_[0].thread.joinable(); }

    // The finished read of Literal node `node_id`, keyed, or null.
    const ProfileLiteralMemo::Entry* find(uint32_t node_id) const override;
    // The finished check of data-range node `node_id`, or null.
    const ProfileDataRangeMemoEntry* find_data_range(uint32_t node_id) const override;

    // The walk is at root `index`: the workers skip the roots before it.
    void walk_reached(uint64_t index) { walk_root_.store(index, std::memory_order_relaxed); }

private:
    static constexpr uint32_t kChunk = 4096;
    // Two, since one worker reading every literal went no faster than a
    // walk that replays them: each takes every other selected root.
    static constexpr uint32_t kWorkers = 2;

    static constexpr size_t kMaxPhaseWords = 64;

    struct Worker {
        std::vector<std::unique_ptr<ProfileLiteralMemo::Entry[]>> chunks;
        std::vector<std::unique_ptr<ProfileDataRangeMemoEntry[]>> range_chunks;
        uint32_t published = 0;
        uint32_t ranges_published = 0;
        // Each word written once, before the first check that uses it is
        // published.
        std::array<std::string_view, kMaxPhaseWords> phase_words{};
        size_t phase_word_count = 0;
        std::thread thread;
    };
    enum class Kept : uint32_t { literal = 0, data_range = 1 };

    void run(uint32_t worker) noexcept;
    void publish(uint32_t worker, uint32_t node_id, const ProfileLiteralMemo::Entry& entry);
    void publish(uint32_t worker, uint32_t node_id, const ProfileDataRangeMemoEntry& entry);
    // Gives the node entry `k` of `worker`'s entries of `kind`, unless a
    // worker gave it one first; `kept` reads the slot back.
    void claim(uint32_t node_id, uint32_t worker, uint32_t k, Kept kind);
    const void* kept(uint32_t node_id, Kept kind) const;

    const EncodedView<ByteView>& view_;
    AnonymousScopeMaps maps_;
    const ProfileRootSelection& selection_;
    ProfileLimits limits_;
    uint64_t first_root_ = 0;
    // A node's slot: 0 for nothing, else one past the number of its entry:
    // `number % 2` is what it keeps (`Kept`), and it is entry
    // `number / 2 / kWorkers` of worker `number / 2 % kWorkers`. The first
    // worker to read a node keeps it.
    std::unique_ptr<std::atomic<uint32_t>[]> slots_;
    std::array<Worker, kWorkers> workers_;
    std::atomic<uint64_t> walk_root_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace tarnwick::encoded::profile
