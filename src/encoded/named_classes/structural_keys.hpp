// The byte primitives every structural key of the named-class compiler is
// written with (single bytes and LEB128-framed nested keys, in the style of
// the canonical node encoding), the cardinality scalars written into keys,
// the reader of a stored cardinality magnitude adjusted by one, and two
// helpers of canonical text output. Each primitive charges the budget
// itself, byte for byte, so key building is accounted exactly whatever the
// buffer's growth policy.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/limits.hpp"

namespace tarnwick::encoded::named_classes {

// The canonical byte key of a class expression, data range or generated
// definition; keys identify and order generated symbols.
using StructuralKey = std::vector<uint8_t>;

// Appends one byte: one owned byte charged first; the buffer doubles
// (at least 8) when full ("generated canonical byte allocation failed").
EncodedStatus push_canonical_key_byte(StructuralKey& buffer, uint8_t byte, NamedClassBudget& budget);
// Appends LEB128(payload length), each byte through
// `push_canonical_key_byte`, then charges and appends the payload
// ("generated canonical frame allocation failed"). After a failure the
// buffer holds what was appended before it.
EncodedStatus push_canonical_key_frame(StructuralKey& buffer, std::span<const uint8_t> payload,
                                       NamedClassBudget& budget);
// The LEB128 bytes of a 32-bit cardinality (1 to 5), one work unit per
// byte as it is written, then the bytes' owned charge.
EncodedResult<StructuralKey> encode_cardinality_scalar(uint32_t value, NamedClassBudget& budget);

enum class CardinalityAdjustment : uint8_t { minus_one = 0, unchanged = 1, plus_one = 2 };

// A cardinality magnitude stored in the scalar bytes (minimal little-endian
// base 256), read as the value adjusted by one without building it. The
// stop position is the byte at which the borrow or carry stops; for plus
// one it equals the stored length when the carry runs out of the stored
// bytes, and the adjusted value then has one more byte, 1.
template <class View>
struct AdjustedCardinality {
    typename View::Handle scalar_bytes{};
    uint64_t start = 0;
    uint64_t stored_length = 0;
    CardinalityAdjustment adjustment = CardinalityAdjustment::unchanged;
    uint64_t stop_position = 0;
    uint64_t adjusted_length = 0;
};

EncodedError adjusted_cardinality_index_error();
EncodedError cardinality_scalar_truncated_error();

// Byte `index` (least significant first) of the adjusted value; charges
// nothing.
template <class View>
EncodedResult<uint8_t> adjusted_cardinality_byte(const AdjustedCardinality<View>& adjusted, uint64_t index) {
    if (index >= adjusted.adjusted_length) return common::fail(adjusted_cardinality_index_error());
    if (adjusted.adjustment == CardinalityAdjustment::plus_one && adjusted.stop_position == adjusted.stored_length &&
        index == adjusted.stored_length)
        return uint8_t{1};
    if (index >= adjusted.stored_length) return common::fail(cardinality_scalar_truncated_error());
    uint64_t offset = 0;
    uint8_t stored = 0;
    if (__builtin_add_overflow(adjusted.start, index, &offset) || !View::read_byte(adjusted.scalar_bytes, offset, stored))
        return common::fail(cardinality_scalar_truncated_error());
    switch (adjusted.adjustment) {
        case CardinalityAdjustment::minus_one:
            if (index < adjusted.stop_position) return uint8_t{0xFF};
            if (index == adjusted.stop_position) return static_cast<uint8_t>(stored - 1);
            return stored;
        case CardinalityAdjustment::unchanged:
            return stored;
        case CardinalityAdjustment::plus_one:
            if (index < adjusted.stop_position) return uint8_t{0x00};
            if (index == adjusted.stop_position) return static_cast<uint8_t>(stored + 1);
            return stored;
    }
    return stored;
}

// Bytes the text occupies inside a canonical JSON string, quotes excluded
// ("JSON string content length overflowed" if the count wraps); equals what
// the canonical JSON writer produces for valid UTF-8.
EncodedResult<uint64_t> json_escaped_length(std::string_view text);

// 64 lowercase hexadecimal digits, high nibble first; no charge.
void append_hex_sha256(std::string& text, const std::array<uint8_t, 32>& digest);

}  // namespace tarnwick::encoded::named_classes
