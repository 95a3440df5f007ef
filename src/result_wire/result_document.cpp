// The result-document encoders. Every size is computed with checked
// arithmetic and every buffer reserved once before it is written, so a
// failure is reported before any byte of a partial document exists.
#include "result_wire/result_document.hpp"

#include <new>
#include <stdexcept>
#include <string>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "common/little_endian.hpp"
#include "common/sha256.hpp"

namespace tarnwick::result_wire {

namespace {

using lib::native_invariant_error;

using common::append_u32;
using common::append_u64;

// Raises the capacity to the current size plus extra, so the appends that follow do not
// reallocate. The sum is checked for 64-bit overflow and against max_size first, because reserve
// would answer an impossible size by throwing. The buffer's contents and size stay as they were,
// whether this succeeds or fails.
NativeStatus reserve_more(std::vector<uint8_t>& buffer, uint64_t extra, std::string_view label) {
    auto total = common::checked_add(buffer.size(), extra);
    if (!total || *total > buffer.max_size())
        return common::fail(native_invariant_error(std::string(label) + " overflow"));
    try {
        buffer.reserve(static_cast<size_t>(*total));
    } catch (const std::exception& thrown) {
        // Only a failed allocation becomes an error result; any other exception goes on to the
        // caller unchanged.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error(std::string(label) + " allocation failed"));
    }
    return {};
}

}  // namespace

// Despite its name this returns the narrowed value on success and an error only when it does not
// fit: 4294967295 passes, 4294967296 fails. The label opens the error message, so callers name the
// quantity they measured.
NativeResult<uint32_t> u32_wire_limit_error(uint64_t value, std::string_view label) {
    auto narrow = common::narrow_u32(value);
    if (!narrow) return common::fail(native_invariant_error(std::string(label) + " exceeds the u32 wire limit"));
    return *narrow;
}

// Writes the fixed header in front of an already encoded payload. The record count is stored as
// given and is not compared with the payload length, so the caller must pass a matching one.
NativeResult<std::vector<uint8_t>> encode_result_document(ResultKind kind, uint32_t record_count,
                                                          std::span<const uint8_t> payload) {
    // With the 64 header bytes added, the largest accepted payload gives a document of exactly
    // 2^29 bytes.
    if (payload.size() > kResultMaxPayloadBytes)
        return common::fail(native_invariant_error("result document exceeds the native output cap"));
    std::vector<uint8_t> document;
    try {
        // The reservation covers header and payload together, so the resize and insert below need
        // no further allocation and can stay outside the try block.
        document.reserve(kResultHeaderBytes + payload.size());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("result document allocation failed before encoding"));
    }
    // Zero-filling the header first means the bytes not stored below, 12 to 15 and 28 to 31, are
    // written as zeros.
    document.resize(kResultHeaderBytes, 0);
    static constexpr char kMagic[8] = {'T', 'R', 'N', 'W', 'T', 'R', 'S', '\0'};
    for (size_t i = 0; i < 8; ++i) document[i] = static_cast<uint8_t>(kMagic[i]);
    common::store_u16(document.data() + 8, 1);
    common::store_u16(document.data() + 10, static_cast<uint16_t>(kind));
    // The stored length covers the header too: a 128-byte payload is recorded as 192.
    common::store_u64(document.data() + 16, kResultHeaderBytes + payload.size());
    common::store_u32(document.data() + 24, record_count);
    // The digest covers the payload alone and fills bytes 32 to 63, the rest of the header.
    auto digest = common::sha256_digest(payload);
    for (size_t i = 0; i < digest.size(); ++i) document[32 + i] = digest[i];
    document.insert(document.end(), payload.begin(), payload.end());
    return document;
}

// Lays the results out as consecutive fixed-size records in input order, then wraps them in a
// document. Only the single-check kind fixes the number of records; an empty span under another
// kind gives a document with an empty payload.
NativeResult<std::vector<uint8_t>> encode_check_results(ResultKind kind, std::span<const CheckResult> results) {
    if (kind == ResultKind::check && results.size() != 1)
        return common::fail(native_invariant_error("single-check result requires exactly one record"));
    auto count = u32_wire_limit_error(results.size(), "check result count");
    if (!count.ok()) return common::fail(std::move(count).error());
    // The cap is tested here as well as in encode_result_document, so an oversized batch fails
    // before its payload is allocated. At 64 bytes a record, 8388607 records just fit.
    auto bytes = common::checked_mul(results.size(), kCheckRecordBytes);
    if (!bytes || *bytes > kResultMaxPayloadBytes)
        return common::fail(native_invariant_error("result document exceeds the native output cap"));
    std::vector<uint8_t> payload;
    try {
        payload.reserve(static_cast<size_t>(*bytes));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("check-result payload allocation failed before encoding"));
    }
    for (const CheckResult& result : results) {
        payload.push_back(static_cast<uint8_t>(result.outcome));
        // Seven zero bytes pad the outcome to eight, and the seven 64-bit fields after it add 56,
        // which makes up kCheckRecordBytes. Adding or dropping a field means changing that
        // constant as well.
        payload.insert(payload.end(), 7, 0);
        append_u64(payload, result.elapsed_ns);
        append_u64(payload, result.reserved);
        append_u64(payload, result.delta_rows);
        append_u64(payload, result.disjunction_actions);
        append_u64(payload, result.backtracks);
        append_u64(payload, result.nominal_actions);
        append_u64(payload, result.datatype_components);
    }
    return encode_result_document(kind, count.value(), payload);
}

NativeResult<std::vector<uint8_t>> encode_delta_result_document(uint8_t status) {
    const uint8_t record[8] = {status, 0, 0, 0, 0, 0, 0, 0};
    return encode_result_document(ResultKind::delta, 1, record);
}

// Grows the buffer once per list: a realization's target lists run to tens
// of millions of values, and growing them byte by byte was most of writing
// them.
void append_u32_le(std::vector<uint8_t>& buffer, std::span<const uint32_t> values) {
    // The old size is kept as an index because resize may move the storage; the write pointer is
    // taken only afterwards. With 8 bytes present and 3 values, the buffer grows to 20 and writing
    // starts at byte 8.
    const size_t at = buffer.size();
    buffer.resize(at + 4 * values.size());
    uint8_t* out = buffer.data() + at;
    for (uint32_t value : values) {
        common::store_u32(out, value);
        out += 4;
    }
}

// Adds up the row lengths in 64 bits and narrows only the final sum, which is returned on success.
NativeResult<uint32_t> nested_result_count_error(std::span<const std::vector<uint32_t>> rows,
                                                 std::string_view label) {
    uint64_t total = 0;
    for (const auto& row : rows) {
        auto next = common::checked_add(total, row.size());
        if (!next) return common::fail(native_invariant_error(std::string(label) + " overflow"));
        total = *next;
    }
    return u32_wire_limit_error(total, label);
}

NativeStatus write_nested_rows(std::vector<uint8_t>& buffer, std::span<const std::vector<uint32_t>> rows) {
    auto members = nested_result_count_error(rows, "nested result value count");
    if (!members.ok()) return common::fail(std::move(members).error());
    // One word per row, one for the leading zero offset and one per value. Rows {5,6}, {}, {7}
    // need (3 + 1 + 3) * 4 = 28 bytes.
    TW_TRY_STATUS(reserve_more(buffer, (rows.size() + 1 + uint64_t{members.value()}) * 4, "nested row"));
    append_u32(buffer, 0);
    uint32_t offset = 0;
    // Each offset written is the end of its row, so row i spans offsets i to i + 1 and an empty
    // row repeats the previous offset. The rows {5,6}, {}, {7} give 0, 2, 2, 3.
    for (const auto& row : rows) {
        auto size = u32_wire_limit_error(row.size(), "nested row size");
        if (!size.ok()) return common::fail(std::move(size).error());
        auto next = common::checked_add_u32(offset, size.value());
        if (!next) return common::fail(native_invariant_error("nested row offset overflow"));
        offset = *next;
        append_u32(buffer, offset);
    }
    for (const auto& row : rows) append_u32_le(buffer, row);
    return {};
}

// Writes a group, offset and count triple for each row, then all values in the same row order.
// Offsets count values from the start of the value block, not bytes: group 4 with {9,10} and group
// 7 with {11} become 4,0,2, 7,2,1, then 9,10,11.
NativeStatus encode_direct_type_values(std::vector<uint8_t>& buffer, std::span<const DirectTypeRow> rows) {
    uint32_t offset = 0;
    for (const auto& row : rows) {
        auto count = u32_wire_limit_error(row.values.size(), "direct-type value count");
        if (!count.ok()) return common::fail(std::move(count).error());
        append_u32(buffer, row.group);
        append_u32(buffer, offset);
        append_u32(buffer, count.value());
        auto next = common::checked_add_u32(offset, count.value());
        if (!next) return common::fail(native_invariant_error("direct-type value offset overflow"));
        offset = *next;
    }
    for (const auto& row : rows) append_u32_le(buffer, row.values);
    return {};
}

// Same scheme as encode_direct_type_values with the property as an extra word, so each row takes
// four words. Both loops must visit the rows in the same order, or the offsets would point at
// another row's values.
NativeStatus encode_property_target_values(std::vector<uint8_t>& buffer, std::span<const PropertyTargetRow> rows) {
    uint32_t offset = 0;
    for (const auto& row : rows) {
        auto count = u32_wire_limit_error(row.values.size(), "property-target value count");
        if (!count.ok()) return common::fail(std::move(count).error());
        append_u32(buffer, row.group);
        append_u32(buffer, row.property);
        append_u32(buffer, offset);
        append_u32(buffer, count.value());
        auto next = common::checked_add_u32(offset, count.value());
        if (!next) return common::fail(native_invariant_error("property-target value offset overflow"));
        offset = *next;
    }
    for (const auto& row : rows) append_u32_le(buffer, row.values);
    return {};
}

// Computes the payload length from counts alone, so it can be known before any row is encoded. The
// word weights must stay in step with the row writers above. For 2 groups, 3 members, one direct
// row with 2 values and one pair: 3 + 3 + 3 + 2 + 2 = 13 words, 52 bytes, plus the fixed 40 gives
// 92.
NativeResult<uint64_t> realization_payload_size(const RealizationCounts& c) {
    auto offsets = common::checked_add(c.groups, 1);
    if (!offsets) return common::fail(native_invariant_error("same-as offset count overflow"));
    // Words: offsets + members + 3 per direct row + direct values + 4 per
    // target row (twice) + target values + 2 per pair.
    const uint64_t terms[][2] = {
        {*offsets, 1},          {c.members, 1},
        {c.direct_type_rows, 3}, {c.direct_type_values, 1},
        {c.object_target_rows, 4}, {c.object_target_values, 1},
        {c.data_target_rows, 4}, {c.data_target_values, 1},
        {c.pairs, 2},
    };
    uint64_t words = 0;
    for (const auto& term : terms) {
        auto product = common::checked_mul(term[0], term[1]);
        // An overflowing product carries through as an empty sum, so one test covers both steps.
        auto sum = product ? common::checked_add(words, *product) : std::nullopt;
        if (!sum) return common::fail(native_invariant_error("realization-result word count overflow"));
        words = *sum;
    }
    auto bytes = common::checked_mul(words, 4);
    if (!bytes) return common::fail(native_invariant_error("realization payload byte length overflow"));
    auto total = common::checked_add(*bytes, 40);
    if (!total) return common::fail(native_invariant_error("realization-result payload length overflow"));
    return *total;
}

bool check_result_rows_ordered(std::span<const std::pair<uint32_t, uint32_t>> pairs) {
    // Pairs compare by first value, then second. Negating "less than" also catches equal
    // neighbours, so (1,5), (1,5) returns true, while an empty or single-element list returns
    // false.
    for (size_t i = 1; i < pairs.size(); ++i)
        if (!(pairs[i - 1] < pairs[i])) return true;
    return false;
}

}  // namespace tarnwick::result_wire
