// Field readers shared by every section reader: fixed-width little-endian
// reads, fixed-record splitting, pool references, row ranges, reservations
// and the strictly-increasing checks. Each check reports its own fixed message
// because those texts reach Python unchanged.
#pragma once

#include "common/allocation_failure.hpp"
#include "common/utf8.hpp"

#include <algorithm>

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/little_endian.hpp"
#include "input_wire/container.hpp"
#include "rules/packed.hpp"

namespace tarnwick::input_wire {

using Digest = std::array<uint8_t, 32>;

inline InputWireError version_error(std::string message) {
    return InputWireError{std::move(message), "NATIVE_INPUT_VERSION"};
}
inline InputWireError resource_error(std::string message) {
    return InputWireError{std::move(message), "NATIVE_INPUT_RESOURCE_LIMIT"};
}
inline common::Failure<InputWireError> fail_wire(std::string_view message) {
    return common::fail(lib::input_wire_error(message));
}

// Unchecked little-endian loads; callers have bounded the record already.
using common::load_u16;
using common::load_u32;

// Pool and term references may overlap (a writer may intern one text for many
// records), so copying them could decode far more than the document holds: a
// small document whose every record names the whole pool would otherwise
// allocate quadratically. Each document read therefore makes one budget and
// passes it to every reader that copies through an overlapping reference
// (texts, keys, u32-pool ranges, term ranges); a reader cannot run without
// one, so no copy goes uncharged.
inline constexpr uint64_t kDecodedBytesPerDocumentByte = 2;

common::Failure<InputWireError> decode_budget_exceeded();

class DecodeBudget {
public:
    // Allows twice the effective byte limit of `limits` in copied references.
    explicit DecodeBudget(const InputLimits& limits)
        : remaining_(kDecodedBytesPerDocumentByte * std::min(limits.max_bytes, kInputMaxBytes)) {}
    // "input document decodes beyond the configured byte limit" when the
    // budget cannot pay for `bytes`.
    InputWireStatus charge(uint64_t bytes) {
        if (bytes > remaining_) return decode_budget_exceeded();
        remaining_ -= bytes;
        return {};
    }
    uint64_t remaining() const { return remaining_; }

private:
    uint64_t remaining_;
};

InputWireResult<uint16_t> read_u16_field(Bytes record, uint64_t offset);
InputWireResult<uint32_t> read_u32_field(Bytes record, uint64_t offset);
InputWireResult<uint64_t> read_u64_field(Bytes record, uint64_t offset);
InputWireResult<Digest> read_digest_field(Bytes record, uint64_t offset);

// A section viewed as consecutive records of one size.
struct FixedRecords {
    Bytes data;
    size_t size = 1;
    size_t count = 0;
    Bytes operator[](size_t i) const { return data.subspan(i * size, size); }
};

InputWireResult<FixedRecords> split_fixed_records(Bytes section, size_t size);

using common::is_valid_utf8;

InputWireResult<std::string> read_pool_string(Bytes pool, uint32_t offset, uint32_t length, DecodeBudget& budget);
InputWireResult<std::vector<uint32_t>> read_u32_array(Bytes bytes, std::string_view label);
InputWireResult<std::vector<std::string>> read_string_ref_range(Bytes refs, Bytes strings, uint32_t first,
                                                                uint32_t count, DecodeBudget& budget);

// "{label} range is dangling" when [first, first + count) leaves `rows`.
common::Failure<InputWireError> row_range_dangling(std::string_view label);
inline InputWireStatus check_row_range(size_t rows, uint32_t first, uint32_t count, std::string_view label) {
    if (static_cast<uint64_t>(first) + count > rows) return row_range_dangling(label);
    return {};
}

template <class List>
InputWireStatus reserve_list_slow(List& list, uint64_t count, std::string_view label) {
    try {
        if (count > list.max_size()) throw std::bad_alloc();
        list.reserve(static_cast<size_t>(count));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(resource_error(std::string(label) + " allocation failed"));
    }
    return {};
}

// "{label} allocation failed" when `list` cannot hold `count` elements. Most
// lists read per record fit their inline storage, which needs no call.
template <class List>
inline InputWireStatus reserve_list(List& list, uint64_t count, std::string_view label) {
    if (count <= list.capacity()) return {};
    return reserve_list_slow(list, count, label);
}

// A section of fixed-size records whose list of decoded records is reserved
// first, from the record count the section size implies.
template <class List>
InputWireResult<FixedRecords> reserve_fixed_records(Bytes section, size_t size, List& list, std::string_view label) {
    TW_TRY_STATUS(reserve_list(list, section.size() / size, label));
    return split_fixed_records(section, size);
}

// A document section of fixed-size records whose list is reserved from the
// record count of the section directory, then split.
template <class List>
InputWireResult<FixedRecords> reserve_directory_records(const InputDocument& document, InputSectionKind kind,
                                                        size_t size, List& list, std::string_view label) {
    TW_TRY_ASSIGN(Bytes section, require_input_section(document, kind));
    TW_TRY_ASSIGN(uint32_t records, section_record_count(document, kind));
    TW_TRY_STATUS(reserve_list(list, records, label));
    return split_fixed_records(section, size);
}

// u32-pool entries [first, first + count), into a std::vector or one of the
// model's short lists.
template <class List>
InputWireStatus read_u32_pool_range_into(List& out, Bytes pool, uint32_t first, uint32_t count, DecodeBudget& budget) {
    if (4 * static_cast<uint64_t>(first) + 4 * static_cast<uint64_t>(count) > pool.size())
        return fail_wire("u32-pool reference is outside the section");
    TW_TRY_STATUS(budget.charge(4 * static_cast<uint64_t>(count)));
    out.clear();
    TW_TRY_STATUS(reserve_list(out, count, "u32-pool range"));
    const uint8_t* p = pool.data() + 4 * static_cast<size_t>(first);
    for (uint32_t i = 0; i < count; ++i) out.push_back(load_u32(p + 4 * static_cast<size_t>(i)));
    return {};
}

// u32-pool entries [first, first + count) viewed in place, with the bounds
// check and charge of a copy: the same errors, without the allocation.
inline InputWireResult<rules::IdRange> view_u32_pool_range(Bytes pool, uint32_t first, uint32_t count,
                                                           DecodeBudget& budget) {
    if (4 * static_cast<uint64_t>(first) + 4 * static_cast<uint64_t>(count) > pool.size())
        return fail_wire("u32-pool reference is outside the section");
    TW_TRY_STATUS(budget.charge(4 * static_cast<uint64_t>(count)));
    return rules::IdRange(pool.data() + 4 * static_cast<size_t>(first), count);
}

template <class List = std::vector<uint32_t>>
InputWireResult<List> read_u32_pool_range(Bytes pool, uint32_t first, uint32_t count, DecodeBudget& budget) {
    List out;
    TW_TRY_STATUS(read_u32_pool_range_into(out, pool, first, count, budget));
    return out;
}

// The u32-pool list whose (first, count) fields lie at `offset` of `record`:
// "{label} is not sorted and unique", then `dangling` for an ID not below
// `bound`.
InputWireResult<std::vector<uint32_t>> read_sorted_id_list(Bytes record, uint64_t offset, Bytes pool, uint32_t bound,
                                                           std::string_view label, std::string_view dangling,
                                                           DecodeBudget& budget);

// Copies rows [first, first + count) of a decoded list. Ranges that may
// overlap other ranges pass a budget and `charge_per_row` (their wire size
// per row).
template <class T>
InputWireResult<std::vector<T>> copy_row_range(const std::vector<T>& rows, uint32_t first, uint32_t count,
                                               std::string_view label, DecodeBudget* budget = nullptr,
                                               uint64_t charge_per_row = 0) {
    TW_TRY_STATUS(check_row_range(rows.size(), first, count, label));
    if (budget) TW_TRY_STATUS(budget->charge(charge_per_row * count));
    std::vector<T> out;
    TW_TRY_STATUS(reserve_list(out, count, label));
    out.assign(rows.begin() + first, rows.begin() + first + count);
    return out;
}

// True when `order` holds each of 0 .. size - 1 exactly once (given that its
// length is `size`). Bodies are short, so the common case uses a bit mask and
// allocates nothing. `order` is any sized range of u32 (a list, or a view of a
// u32 pool).
template <class Order>
bool is_permutation_of_positions(const Order& order, size_t size) {
    if (order.size() != size) return false;
    if (size <= 64) {
        uint64_t seen = 0;
        for (uint32_t p : order) {
            if (p >= size || (seen >> p) & 1) return false;
            seen |= uint64_t{1} << p;
        }
        return true;
    }
    std::vector<bool> seen(size, false);
    for (uint32_t p : order) {
        if (p >= size || seen[p]) return false;
        seen[p] = true;
    }
    return true;
}

InputWireStatus check_u32_sorted_unique(const std::vector<uint32_t>& values, std::string_view label);
// The same check over any contiguous list (the model's short lists).
InputWireStatus check_u32_range_sorted_unique(std::span<const uint32_t> values, std::string_view label);
InputWireStatus check_u32_pairs_sorted_unique(const std::vector<std::pair<uint32_t, uint32_t>>& values,
                                              std::string_view label);
struct U32ListRow {
    const std::vector<uint32_t>* list;
    uint32_t value;
};
InputWireStatus check_u32_list_rows_sorted_unique(const std::vector<U32ListRow>& rows, std::string_view label);
InputWireStatus check_digests_sorted_unique(const std::vector<Digest>& values, std::string_view label);
InputWireStatus check_byte_strings_sorted_unique(const std::vector<std::string>& values, std::string_view label);

}  // namespace tarnwick::input_wire
