// Result documents: every answer a session hands back to Python as bytes is a
// 64-byte header (magic, version, kind, total length, record count, SHA-256 of
// the payload) followed by the payload. The payload length is checked against
// the output cap before anything is allocated, so an oversized answer is an
// invariant error and never a truncated document.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors.hpp"

namespace tarnwick::result_wire {

using lib::NativeResult;
using lib::NativeStatus;

inline constexpr uint64_t kResultHeaderBytes = 64;
inline constexpr uint64_t kResultMaxPayloadBytes = 536870848;
inline constexpr uint64_t kCheckRecordBytes = 64;

enum class ResultKind : uint16_t {
    check = 1,
    batch_check = 2,
    classification_hierarchy = 3,
    realization = 4,
    delta = 5,
};

// How a tableau ended: satisfiable, or closed with a clash. The value is the
// outcome byte of a check record.
enum class CheckOutcome : uint8_t {
    unsatisfiable = 0,
    satisfiable = 1,
};

// One answer of `check`/`check_many` (a 64-byte record on the wire).
struct CheckResult {
    CheckOutcome outcome = CheckOutcome::unsatisfiable;
    uint64_t elapsed_ns = 0;
    uint64_t reserved = 0;
    uint64_t delta_rows = 0;
    uint64_t disjunction_actions = 0;
    uint64_t backtracks = 0;
    uint64_t nominal_actions = 0;
    uint64_t datatype_components = 0;
    friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

[[nodiscard]] NativeResult<std::vector<uint8_t>> encode_result_document(ResultKind kind, uint32_t record_count,
                                                                        std::span<const uint8_t> payload);
[[nodiscard]] NativeResult<std::vector<uint8_t>> encode_check_results(ResultKind kind,
                                                                      std::span<const CheckResult> results);
// Kind 5: one 8-byte record, the status byte then seven zero bytes.
[[nodiscard]] NativeResult<std::vector<uint8_t>> encode_delta_result_document(uint8_t status);

void append_u32_le(std::vector<uint8_t>& buffer, std::span<const uint32_t> values);
[[nodiscard]] NativeResult<uint32_t> u32_wire_limit_error(uint64_t value, std::string_view label);

// ---- realization payload rows ------------------------------------------------

struct DirectTypeRow {
    uint32_t group = 0;
    std::vector<uint32_t> values;
};

struct PropertyTargetRow {
    uint32_t group = 0;
    uint32_t property = 0;
    std::vector<uint32_t> values;
};

struct RealizationCounts {
    uint64_t groups = 0;
    uint64_t members = 0;
    uint64_t direct_type_rows = 0;
    uint64_t direct_type_values = 0;
    uint64_t object_target_rows = 0;
    uint64_t object_target_values = 0;
    uint64_t data_target_rows = 0;
    uint64_t data_target_values = 0;
    uint64_t pairs = 0;
};

// Offsets (group count + 1, starting at 0), then every member.
[[nodiscard]] NativeStatus write_nested_rows(std::vector<uint8_t>& buffer,
                                             std::span<const std::vector<uint32_t>> rows);
[[nodiscard]] NativeStatus encode_direct_type_values(std::vector<uint8_t>& buffer,
                                                     std::span<const DirectTypeRow> rows);
[[nodiscard]] NativeStatus encode_property_target_values(std::vector<uint8_t>& buffer,
                                                         std::span<const PropertyTargetRow> rows);
[[nodiscard]] NativeResult<uint64_t> realization_payload_size(const RealizationCounts& counts);
// True when the pairs are NOT strictly increasing (first value, then second).
bool check_result_rows_ordered(std::span<const std::pair<uint32_t, uint32_t>> pairs);
[[nodiscard]] NativeResult<uint32_t> nested_result_count_error(std::span<const std::vector<uint32_t>> rows,
                                                               std::string_view label);

}  // namespace tarnwick::result_wire
