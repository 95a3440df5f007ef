// Bounds-checked reads of fixed fields and pool references. Bounds are
// compared in 64-bit arithmetic from 32-bit inputs, so no reference computed
// from a record can wrap around and land back inside a pool.
#include "input_wire/fields.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::input_wire {

common::Failure<InputWireError> decode_budget_exceeded() {
    return common::fail(resource_error("input document decodes beyond the configured byte limit"));
}

// Testing the offset first keeps the subtraction from wrapping: for a 10-byte record and offset
// 12, size minus offset would become a huge unsigned number and pass. The u32, u64 and digest
// readers use the same two-step test.
InputWireResult<uint16_t> read_u16_field(Bytes record, uint64_t offset) {
    if (offset > record.size() || record.size() - offset < 2) return fail_wire("u16 field is truncated");
    return load_u16(record.data() + offset);
}

InputWireResult<uint32_t> read_u32_field(Bytes record, uint64_t offset) {
    if (offset > record.size() || record.size() - offset < 4) return fail_wire("u32 field is truncated");
    return load_u32(record.data() + offset);
}

InputWireResult<uint64_t> read_u64_field(Bytes record, uint64_t offset) {
    if (offset > record.size() || record.size() - offset < 8) return fail_wire("u64 field is truncated");
    const uint8_t* p = record.data() + offset;
    // The low half comes first. The high half is widened before the shift, since shifting a 32-bit
    // value by 32 is undefined.
    return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

InputWireResult<Digest> read_digest_field(Bytes record, uint64_t offset) {
    if (offset > record.size() || record.size() - offset < 32) return fail_wire("32-byte field is truncated");
    Digest out;
    std::memcpy(out.data(), record.data() + offset, 32);
    return out;
}

// size must not be zero, as it is used as a divisor. With size 16, 48 bytes give three records, 50
// bytes fail and an empty section gives none. The result is a view, so the section's storage must
// outlive it.
InputWireResult<FixedRecords> split_fixed_records(Bytes section, size_t size) {
    if (section.size() % size != 0) return fail_wire("fixed-record section has a partial record");
    return FixedRecords{section, size, section.size() / size};
}

// The sum is taken in 64 bits: offset 0xFFFFFFFF with length 2 gives 4294967297 instead of
// wrapping to 1. An empty string is an error, so callers with optional text must test for absence
// before calling. The budget is charged before the string is allocated.
InputWireResult<std::string> read_pool_string(Bytes pool, uint32_t offset, uint32_t length, DecodeBudget& budget) {
    if (static_cast<uint64_t>(offset) + length > pool.size()) return fail_wire("byte-pool reference is outside the section");
    if (length == 0) return fail_wire("referenced string is empty");
    std::string_view text(reinterpret_cast<const char*>(pool.data()) + offset, length);
    if (!is_valid_utf8(text)) return fail_wire("referenced string is not UTF-8");
    TW_TRY_STATUS(budget.charge(length));
    return std::string(text);
}

InputWireResult<std::vector<uint32_t>> read_u32_array(Bytes bytes, std::string_view label) {
    if (bytes.size() % 4 != 0) return fail_wire(std::string(label) + " byte length is not divisible by four");
    std::vector<uint32_t> out;
    TW_TRY_STATUS(reserve_list(out, bytes.size() / 4, label));
    for (size_t i = 0; i < bytes.size(); i += 4) out.push_back(load_u32(bytes.data() + i));
    return out;
}

// Each 8-byte reference holds an offset and a length into strings. Two references to the same
// bytes are charged twice, because each yields its own copy. An empty range may start at
// records.count, one past the last reference.
InputWireResult<std::vector<std::string>> read_string_ref_range(Bytes refs, Bytes strings, uint32_t first,
                                                                uint32_t count, DecodeBudget& budget) {
    TW_TRY_ASSIGN(FixedRecords records, split_fixed_records(refs, 8));
    if (static_cast<uint64_t>(first) + count > records.count) return fail_wire("string references range is dangling");
    std::vector<std::string> out;
    TW_TRY_STATUS(reserve_list(out, count, "string references"));
    for (uint64_t i = first; i < static_cast<uint64_t>(first) + count; ++i) {
        Bytes r = records[i];
        TW_TRY_ASSIGN(std::string text, read_pool_string(strings, load_u32(r.data()), load_u32(r.data() + 4), budget));
        out.push_back(std::move(text));
    }
    return out;
}

common::Failure<InputWireError> row_range_dangling(std::string_view label) {
    return fail_wire(std::string(label) + " range is dangling");
}

namespace {
common::Failure<InputWireError> not_sorted(std::string_view label) {
    return fail_wire(std::string(label) + " is not sorted and unique");
}
}  // namespace

// The order check runs before the bound check, so a list that breaks both rules reports the order
// error. The bound is exclusive: {2, 5, 9} with bound 9 is dangling.
InputWireResult<std::vector<uint32_t>> read_sorted_id_list(Bytes record, uint64_t offset, Bytes pool, uint32_t bound,
                                                           std::string_view label, std::string_view dangling,
                                                           DecodeBudget& budget) {
    TW_TRY_ASSIGN(uint32_t first, read_u32_field(record, offset));
    TW_TRY_ASSIGN(uint32_t count, read_u32_field(record, offset + 4));
    TW_TRY_ASSIGN(std::vector<uint32_t> ids, read_u32_pool_range(pool, first, count, budget));
    TW_TRY_STATUS(check_u32_sorted_unique(ids, label));
    for (uint32_t id : ids)
        if (id >= bound) return fail_wire(dangling);
    return ids;
}

InputWireStatus check_u32_sorted_unique(const std::vector<uint32_t>& values, std::string_view label) {
    return check_u32_range_sorted_unique(values, label);
}

// Comparing neighbours is enough: strict order is transitive, so no value can recur further along.
// {3, 7, 7} fails at i = 2; empty and one-element lists pass because the loop does not run.
InputWireStatus check_u32_range_sorted_unique(std::span<const uint32_t> values, std::string_view label) {
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i - 1] >= values[i]) return not_sorted(label);
    return {};
}

// Pairs compare by first, then second: {1, 5}, {1, 6} passes, while a repeated {1, 5} fails.
InputWireStatus check_u32_pairs_sorted_unique(const std::vector<std::pair<uint32_t, uint32_t>>& values,
                                              std::string_view label) {
    for (size_t i = 1; i < values.size(); ++i)
        if (!(values[i - 1] < values[i])) return not_sorted(label);
    return {};
}

// Sorts by list, then by value: ({1, 2}, 9), ({1, 2}, 10), ({1, 2, 0}, 1) is in order. The list
// pointers are dereferenced, so they must be non-null and their vectors alive.
InputWireStatus check_u32_list_rows_sorted_unique(const std::vector<U32ListRow>& rows, std::string_view label) {
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& a = rows[i - 1];
        const auto& b = rows[i];
        // std::vector's < is lexicographic with a proper prefix first.
        bool less = *a.list < *b.list || (*a.list == *b.list && a.value < b.value);
        if (!less) return not_sorted(label);
    }
    return {};
}

// Digests compare byte by byte as unsigned values from index 0.
InputWireStatus check_digests_sorted_unique(const std::vector<Digest>& values, std::string_view label) {
    for (size_t i = 1; i < values.size(); ++i)
        if (!(values[i - 1] < values[i])) return not_sorted(label);
    return {};
}

// std::string compares its characters as unsigned bytes, independent of locale, so non-ASCII UTF-8
// sorts after ASCII and a prefix sorts before the longer text.
InputWireStatus check_byte_strings_sorted_unique(const std::vector<std::string>& values, std::string_view label) {
    for (size_t i = 1; i < values.size(); ++i)
        if (!(values[i - 1] < values[i])) return not_sorted(label);
    return {};
}

}  // namespace tarnwick::input_wire
