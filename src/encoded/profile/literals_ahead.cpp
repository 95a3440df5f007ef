/*
 * Worker threads go through the selected roots ahead of the walk, reading literals and checking
 * data ranges under budgets of their own, and leave each result where the walk can look it up by
 * node id. Each worker stores an entry in its own chunks and then claims the node's slot, one
 * atomic word that tells the lookup whose entry it is and where. That order matters, because a
 * lookup may run at the same moment. A lookup that finds nothing returns null, so workers may give
 * up at any point without reporting anything.
 */
#include "encoded/profile/literals_ahead.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "encoded/accessors.hpp"
#include "encoded/profile/data_ranges.hpp"
#include "encoded/profile/literals.hpp"
#include "encoded/profile/walk.hpp"
#include "encoded/roots.hpp"
#include "encoded/tag_schema.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::profile {
namespace {

// The workers' checkpoints: none is counted, each one ends the read or check
// once the walk is done with the workers, and while `phases` is given each
// one's phase is written down (as its number among `words`) for the replay.
template <size_t kWords>
struct WorkerLiteralHook {
    const std::atomic<bool>* stop;
    std::array<std::string_view, kWords>* words = nullptr;
    size_t* word_count = nullptr;
    // Null for plain literal reads, which then record nothing; set only while a data range check
    // is being recorded.
    ProfileDataRangeMemoEntry* phases = nullptr;
    // Once set it stays set, and the check's entry is not published, since its list of phases
    // would be incomplete.
    bool overflowed = false;

    NativeStatus operator()(std::string_view phase) {
        // The error is only a way out of the read or check in progress; run() drops it and ends
        // the worker.
        if (stop->load(std::memory_order_relaxed))
            return common::fail(lib::native_invariant_error("profile literal prefetch stopped"));
        if (phases == nullptr || overflowed) return {};
        size_t at = 0;
        while (at < *word_count && (*words)[at] != phase) ++at;
        // The search stops at the number of words in use, so reaching kWords means the table is
        // full and the phase is new to it. A known phase still fits into a full table.
        if (at == kWords || phases->phase_count == ProfileDataRangeMemoEntry::kMaxPhases) {
            overflowed = true;
            return {};
        }
        // Words are only ever appended, so the numbers kept in earlier entries stay valid. The
        // table holds views, so the phase text must outlive it.
        if (at == *word_count) {
            (*words)[at] = phase;
            ++*word_count;
        }
        phases->phases[phases->phase_count++] = static_cast<uint8_t>(at);
        return {};
    }
};

uint64_t entry_bytes(const ProfileLiteralMemo::Entry& entry) {
    uint64_t bytes = sizeof(entry) + entry.datatype_iri.size() + entry.key.size();
    if (const auto* string = std::get_if<ProfileLiteralString>(&entry.value)) bytes += string->text.size();
    return bytes;
}

// Stores `entry` as the worker's next of its kind; returns its number.
template <class Entry>
uint32_t store_next(std::vector<std::unique_ptr<Entry[]>>& chunks, uint32_t& published, uint32_t chunk_size,
                    const Entry& entry) {
    // Entry k lives in chunk k / chunk_size at k % chunk_size: with chunks of 4, entry 9 is the
    // second of chunk 2. Chunks are allocated on first use and never moved, so a pointer handed to
    // the walk stays good while later entries are added.
    const uint32_t k = published;
    auto& chunk = chunks[k / chunk_size];
    if (!chunk) chunk = std::make_unique<Entry[]>(chunk_size);
    chunk[k % chunk_size] = entry;
    published = k + 1;
    return k;
}

}  // namespace

ProfileLiteralsAhead::ProfileLiteralsAhead(const EncodedView<ByteView>& view, AnonymousScopeMaps maps,
                                           const ProfileRootSelection& selection, const ProfileLimits& limits,
                                           uint64_t selected, uint64_t first_root, uint64_t min_roots)
    : view_(view), maps_(maps), selection_(selection), limits_(limits), first_root_(first_root),
      walk_root_(first_root) {
    const uint64_t n = view.node_count;
    // Returning here leaves the slots unallocated, which makes every lookup answer null.
    if (selected < min_roots || selected == 0 || n == 0 || n > UINT32_MAX - 1) return;
    // Without room or a thread the walk reads every literal itself, as it
    // would without this.
    try {
        // The slots start at zero, which means that no entry has been claimed for the node.
        slots_ = std::make_unique<std::atomic<uint32_t>[]>(static_cast<size_t>(n));
        for (Worker& worker : workers_) {
            // A worker handles a node at most once, so it needs at most n entries of a kind.
            // Sizing the outer vectors before the threads start means they never reallocate under
            // a concurrent lookup.
            worker.chunks.resize(static_cast<size_t>(n / kChunk + 1));
            worker.range_chunks.resize(static_cast<size_t>(n / kChunk + 1));
        }
        for (uint32_t k = 0; k < kWorkers; ++k) workers_[k].thread = std::thread([this, k] { run(k); });
    } catch (...) {
        // If starting a later thread throws, the earlier ones are already running and may still
        // write to slots, so they are stopped and joined before the slots are freed.
        stop_.store(true, std::memory_order_relaxed);
        for (Worker& worker : workers_)
            if (worker.thread.joinable()) worker.thread.join();
        slots_.reset();
    }
}

ProfileLiteralsAhead::~ProfileLiteralsAhead() {
    // The threads work on this object's members, so they must have ended before those are
    // destroyed.
    stop_.store(true, std::memory_order_relaxed);
    for (Worker& worker : workers_)
        if (worker.thread.joinable()) worker.thread.join();
}

const void* ProfileLiteralsAhead::kept(uint32_t node_id, Kept kind) const {
    if (!slots_ || node_id == 0 || node_id > view_.node_count) return nullptr;
    // The acquire load pairs with the release in claim(): whoever sees a nonzero word also sees
    // the finished entry behind it.
    const uint32_t at = slots_[node_id - 1].load(std::memory_order_acquire);
    // Undoes the packing of claim(). With three workers, entry 5 of worker 2 has number 17, and
    // with a kind of value 1 its word is 36; here 35 gives back kind 1 and number 17, then worker
    // 2 and entry 5.
    if (at == 0 || (at - 1) % 2 != static_cast<uint32_t>(kind)) return nullptr;
    const uint32_t number = (at - 1) / 2;
    const Worker& worker = workers_[number % kWorkers];
    const uint32_t k = number / kWorkers;
    if (kind == Kept::literal) return &worker.chunks[k / kChunk][k % kChunk];
    return &worker.range_chunks[k / kChunk][k % kChunk];
}

const ProfileLiteralMemo::Entry* ProfileLiteralsAhead::find(uint32_t node_id) const {
    return static_cast<const ProfileLiteralMemo::Entry*>(kept(node_id, Kept::literal));
}

const ProfileDataRangeMemoEntry* ProfileLiteralsAhead::find_data_range(uint32_t node_id) const {
    return static_cast<const ProfileDataRangeMemoEntry*>(kept(node_id, Kept::data_range));
}

void ProfileLiteralsAhead::claim(uint32_t node_id, uint32_t worker, uint32_t k, Kept kind) {
    uint32_t none = 0;
    // The first worker to claim a node wins and the word never changes again. A loser's entry
    // stays in its chunk but is not reachable. The added 1 keeps zero free for unclaimed nodes.
    slots_[node_id - 1].compare_exchange_strong(none, (k * kWorkers + worker) * 2 + static_cast<uint32_t>(kind) + 1,
                                                std::memory_order_release, std::memory_order_relaxed);
}

void ProfileLiteralsAhead::publish(uint32_t worker, uint32_t node_id, const ProfileLiteralMemo::Entry& entry) {
    Worker& own = workers_[worker];
    // store_next() is an argument, so the entry is complete before claim() makes it visible.
    claim(node_id, worker, store_next(own.chunks, own.published, kChunk, entry), Kept::literal);
}

void ProfileLiteralsAhead::publish(uint32_t worker, uint32_t node_id, const ProfileDataRangeMemoEntry& entry) {
    Worker& own = workers_[worker];
    claim(node_id, worker, store_next(own.range_chunks, own.ranges_published, kChunk, entry), Kept::data_range);
}

void ProfileLiteralsAhead::run(uint32_t worker) noexcept {
    // The whole body sits in the try block because an exception leaving a thread would end the
    // process.
    try {
        Worker& own = workers_[worker];
        const uint64_t n = view_.node_count;
        // Private counters that run on over all of this worker's roots; the walk's own budget is
        // not touched from here.
        ProfileBudget budget(limits_);
        named_classes::NamedClassBudget literal_budget(profile_literal_limits(limits_));
        WorkerLiteralHook<kMaxPhaseWords> hook{&stop_};
        ProfileLiteralMemo memo;
        const uint64_t column_bytes = profile_column_bytes(view_);
        if (!memo.reset(n, column_bytes)) return;
        uint64_t bytes_left = column_bytes;
        // The last entry number a worker may give of either kind, so that a
        // slot's word stays below UINT32_MAX.
        const uint32_t max_published = (UINT32_MAX - 2) / 2 / kWorkers - 1;
        // Marks are per worker, so two workers may both reach a node shared by their roots; the
        // slots settle who publishes it.
        std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
        std::vector<uint32_t> stack;
        // A node can be pushed twice before it is first popped, which is why the loop below tests
        // the mark again. Items of a collection that are not nodes are ignored.
        auto push = [&](const ResolvedComponent<ByteView>& resolved) {
            if (const auto* node = std::get_if<ResolvedNode>(&resolved)) {
                if (seen[node->node_id - 1] == 0) stack.push_back(node->node_id);
                return;
            }
            const auto* collection = std::get_if<ResolvedCollection>(&resolved);
            if (collection == nullptr) return;
            for (uint64_t k = 0; k < collection->item_count; ++k) {
                ResolvedComponent<ByteView> item;
                if (!direct_resolve_item(view_, collection->first_item_row + k, item)) continue;
                if (const auto* node = std::get_if<ResolvedNode>(&item))
                    if (seen[node->node_id - 1] == 0) stack.push_back(node->node_id);
            }
        };
        // Checked as the walk checks it; kept only when the literal budget
        // gained nothing but its counters, as the memo keeps a read.
        auto check_data_range = [&](uint32_t id) -> bool {
            ProfileDataRangeMemoEntry entry;
            WorkerLiteralHook<kMaxPhaseWords> recorder{&stop_, &own.phase_words, &own.phase_word_count, &entry};
            const ProfileCharges before = profile_counters(budget);
            const uint64_t literal_work = literal_budget.work, literal_owned = literal_budget.owned;
            const uint64_t overflow_events = literal_budget.overflow_events;
            const bool magnitude = literal_budget.retained_overflow_magnitude.has_value();
            auto outcome = check_profile_data_range(view_, id, budget, literal_budget, recorder, &memo);
            // False ends the worker, while true lets it go on, even when the result was not kept.
            if (!outcome.ok()) return false;
            if (recorder.overflowed || literal_budget.overflow_events != overflow_events ||
                literal_budget.retained_overflow_magnitude.has_value() != magnitude)
                return true;
            // With this bound the largest word is 4294967292, whatever the number of workers, so
            // the packing in claim() cannot overflow.
            if (own.ranges_published > max_published) return false;
            entry.outcome = *outcome;
            // Charges are kept as differences, since this worker's counters also hold the cost of
            // everything it did before.
            entry.charges = profile_charges_since(budget, before);
            entry.literal = {literal_budget.work - literal_work, literal_budget.owned - literal_owned};
            entry.phase_words = own.phase_words.data();
            publish(worker, id, entry);
            return true;
        };

        SelectionCursor cursor{selection_};
        uint64_t selected = 0;
        for (uint64_t index = 0; index < view_.root_count; ++index) {
            if (stop_.load(std::memory_order_relaxed)) return;
            // skips() must come first and run for every index, even before the first root, because
            // its cursor moves past a listed root only when asked about that root.
            if (cursor.skips(index) || index < first_root_) continue;
            // The count goes up before the walk's position is looked at, so all workers number the
            // roots alike: with two workers, one takes the selected roots 0, 2, 4 and the other 1,
            // 3, 5. Roots the walk has already passed are dropped.
            if (selected++ % kWorkers != worker || index < walk_root_.load(std::memory_order_relaxed)) continue;
            auto root = read_root(view_, index);
            if (!root.ok() || !root->has_value()) return;
            const uint32_t root_node = (*root)->node_id;
            if (root_node == 0 || root_node > n) return;
            stack.push_back(root_node);
            while (!stack.empty()) {
                const uint32_t id = stack.back();
                stack.pop_back();
                if (seen[id - 1] != 0) continue;
                seen[id - 1] = 1;
                EncodedNode node;
                if (!direct_read_node(view_, id, node)) continue;
                if (node.tag == tag_value(NodeTag::Entity)) continue;
                // A relaxed load is enough, as only zero or not matters and no entry is read
                // through it. The range's fields are still pushed afterwards, so the literals
                // inside it get entries of their own.
                if (is_profile_data_range_tag(node.tag) && slots_[id - 1].load(std::memory_order_relaxed) == 0 && !check_data_range(id))
                    return;
                if (node.tag != tag_value(NodeTag::Literal)) {
                    for (uint64_t row = node.first_field_row; row < node.end_field_row; ++row) {
                        ResolvedComponent<ByteView> field;
                        if (direct_resolve_field(view_, row, field)) push(field);
                    }
                    continue;
                }
                if (slots_[id - 1].load(std::memory_order_relaxed) != 0) continue;
                // Read and keyed as the walk's first visit would; kept only
                // when the memo kept it, under the same conditions.
                auto read = read_profile_literal(view_, id, budget, literal_budget, hook, &memo);
                if (!read.ok()) return;
                auto key = profile_literal_key(view_, id, maps_, budget, nullptr, &memo);
                if (!key.ok()) return;
                const ProfileLiteralMemo::Entry* kept = memo.find(id);
                if (kept == nullptr || !kept->keyed) continue;
                const uint64_t bytes = entry_bytes(*kept);
                // The worker stops at the first literal that does not fit instead of trying
                // smaller ones. Testing before subtracting keeps bytes_left from wrapping; data
                // range entries do not draw on it.
                if (bytes > bytes_left || own.published > max_published) return;
                bytes_left -= bytes;
                publish(worker, id, *kept);
            }
        }
    } catch (...) {
        // No room: the walk reads and checks what is left itself.
    }
}

}  // namespace tarnwick::encoded::profile
