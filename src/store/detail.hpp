// Helpers shared by the store's operation files: the two error families of
// the store, the counters every change advances, level checks against the
// branch stack, and raw access to the fact key index. Kept out of state.hpp
// because no caller outside the store should bypass the operations.
#pragma once

#include <algorithm>
#include <new>

#include "store/state.hpp"

namespace tarnwick::store::detail {

inline NativeError wire_invalid(std::string_view message) {
    return lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_WIRE_INVALID",
                                  std::string(message));
}

inline NativeError invariant(std::string_view message) { return lib::native_invariant_error(message); }

inline NativeError stale_handle() { return wire_invalid("stale native node handle"); }

NativeStatus advance_trail(TableauState& state);
NativeStatus advance_checkpoint_sequence(TableauState& state);

// Level of the top branch, 0 with an empty stack.
inline uint32_t current_level(const TableauState& state) {
    return state.branches.empty() ? 0 : state.branches.back().level;
}

// A nonempty level list needs an open branch at or above its highest level.
inline bool levels_within_open_branch(const TableauState& state, std::span<const uint32_t> levels) {
    if (levels.empty()) return true;
    uint32_t highest = *std::max_element(levels.begin(), levels.end());
    return !state.branches.empty() && state.branches.back().level >= highest;
}

inline DependencySet normalized_levels(std::span<const uint32_t> levels) {
    DependencySet out(levels.begin(), levels.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

uint64_t mix64(uint64_t x);
uint64_t index_key_hash(const IndexKey& key);
uint64_t fact_key_hash(uint32_t predicate_id, std::span<const NodeHandle> arguments);

inline std::span<const NodeHandle> row_arguments(const FactStore& facts, const FactRowRecord& row) {
    return {facts.arguments.data() + row.argument_offset, row.arity};
}

// Whether position p of a row is the first occurrence of its node in the row;
// only those positions carry a node incidence cell.
inline bool first_occurrence(std::span<const NodeHandle> arguments, size_t position) {
    for (size_t i = 0; i < position; ++i)
        if (arguments[i] == arguments[position]) return false;
    return true;
}

}  // namespace tarnwick::store::detail

namespace tarnwick::store {

struct FactKeyIndexAccess {
    // Active row with exactly this key, or kNoLink.
    static uint32_t find(const FactStore& facts, uint32_t predicate_id, std::span<const NodeHandle> arguments);
    // Enters a row whose key is absent. May throw std::bad_alloc.
    static void insert(FactStore& facts, uint32_t row_id);
    // Removes the entry of a row; false when the index does not hold the row.
    static bool erase(FactStore& facts, uint32_t row_id);
    static const std::vector<uint32_t>& table(const FactStore& facts) { return facts.fact_key_index.table_; }
};

}  // namespace tarnwick::store
