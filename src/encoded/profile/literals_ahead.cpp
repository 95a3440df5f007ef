#include "encoded/profile/literals_ahead.hpp"

#include <algorithm>
#include <utility>

#include "encoded/accessors.hpp"
#include "encoded/profile/literals.hpp"
#include "encoded/profile/walk.hpp"
#include "encoded/roots.hpp"
#include "encoded/tag_schema.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::profile {
namespace {

// The worker's checkpoints: none is counted, and each one ends the read
// once the walk is done with the worker.
struct WorkerLiteralHook {
    const std::atomic<bool>* stop;
    NativeStatus operator()(std::string_view) const {
        if (stop->load(std::memory_order_relaxed))
            return common::fail(lib::native_invariant_error("profile literal prefetch stopped"));
        return {};
    }
};

uint64_t entry_bytes(const ProfileLiteralMemo::Entry& entry) {
    uint64_t bytes = sizeof(entry) + entry.datatype_iri.size() + entry.key.size();
    if (const auto* string = std::get_if<ProfileLiteralString>(&entry.value)) bytes += string->text.size();
    return bytes;
}

}  // namespace

ProfileLiteralsAhead::ProfileLiteralsAhead(const EncodedView<ByteView>& view, AnonymousScopeMaps maps,
                                           const ProfileRootSelection& selection, const ProfileLimits& limits,
                                           uint64_t selected, uint64_t first_root, uint64_t min_roots)
    : view_(view), maps_(maps), selection_(selection), limits_(limits), first_root_(first_root),
      walk_root_(first_root) {
    const uint64_t n = view.node_count;
    if (selected < min_roots || selected == 0 || n == 0 || n > UINT32_MAX - 1) return;
    // Without room or a thread the walk reads every literal itself, as it
    // would without this.
    try {
        slots_ = std::make_unique<std::atomic<uint32_t>[]>(static_cast<size_t>(n));
        for (Worker& worker : workers_) worker.chunks.resize(static_cast<size_t>(n / kChunk + 1));
        for (uint32_t k = 0; k < kWorkers; ++k) workers_[k].thread = std::thread([this, k] { run(k); });
    } catch (...) {
        stop_.store(true, std::memory_order_relaxed);
        for (Worker& worker : workers_)
            if (worker.thread.joinable()) worker.thread.join();
        slots_.reset();
    }
}

ProfileLiteralsAhead::~ProfileLiteralsAhead() {
    stop_.store(true, std::memory_order_relaxed);
    for (Worker& worker : workers_)
        if (worker.thread.joinable()) worker.thread.join();
}

const ProfileLiteralMemo::Entry* ProfileLiteralsAhead::find(uint32_t node_id) const {
    if (!slots_ || node_id == 0 || node_id > view_.node_count) return nullptr;
    const uint32_t at = slots_[node_id - 1].load(std::memory_order_acquire);
    if (at == 0) return nullptr;
    const uint32_t number = at - 1;
    const uint32_t k = number / kWorkers;
    return &workers_[number % kWorkers].chunks[k / kChunk][k % kChunk];
}

void ProfileLiteralsAhead::publish(uint32_t worker, uint32_t node_id, const ProfileLiteralMemo::Entry& entry) {
    Worker& own = workers_[worker];
    const uint32_t k = own.published;
    auto& chunk = own.chunks[k / kChunk];
    if (!chunk) chunk = std::make_unique<ProfileLiteralMemo::Entry[]>(kChunk);
    chunk[k % kChunk] = entry;
    own.published = k + 1;
    uint32_t none = 0;
    slots_[node_id - 1].compare_exchange_strong(none, k * kWorkers + worker + 1, std::memory_order_release,
                                                std::memory_order_relaxed);
}

void ProfileLiteralsAhead::run(uint32_t worker) noexcept {
    try {
        const uint64_t n = view_.node_count;
        ProfileBudget budget(limits_);
        named_classes::NamedClassBudget literal_budget(profile_literal_limits(limits_));
        WorkerLiteralHook hook{&stop_};
        ProfileLiteralMemo memo;
        const uint64_t column_bytes = profile_column_bytes(view_);
        if (!memo.reset(n, column_bytes)) return;
        uint64_t bytes_left = column_bytes;
        // The last entry number a worker may give, so that a slot's word
        // stays below UINT32_MAX.
        const uint32_t max_published = (UINT32_MAX - 1) / kWorkers - 1;
        std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
        std::vector<uint32_t> stack;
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

        SelectionCursor cursor{selection_};
        uint64_t selected = 0;
        for (uint64_t index = 0; index < view_.root_count; ++index) {
            if (stop_.load(std::memory_order_relaxed)) return;
            if (cursor.skips(index) || index < first_root_) continue;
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
                if (bytes > bytes_left || workers_[worker].published > max_published) return;
                bytes_left -= bytes;
                publish(worker, id, *kept);
            }
        }
    } catch (...) {
        // No room: the walk reads what is left itself.
    }
}

}  // namespace tarnwick::encoded::profile
