// Checked and saturating arithmetic on counts, offsets and identifiers.
// Every overflow is an error the caller reports by name; nothing wraps silently.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::common {

inline std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
    uint64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<uint64_t> checked_sub(uint64_t a, uint64_t b) {
    if (b > a) return std::nullopt;
    return a - b;
}

inline std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
    uint64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<uint32_t> checked_add_u32(uint32_t a, uint32_t b) {
    uint32_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

// A value that must fit the 32-bit identifier space.
inline std::optional<uint32_t> narrow_u32(uint64_t value) {
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(value);
}

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

// Decimal text of an unsigned count: digits only, no sign, "0" for zero.
std::string decimal(uint64_t value);

// Strict unsigned 64-bit decimal: an optional leading '+', then one or more
// ASCII digits, no overflow. Anything else is absent.
std::optional<uint64_t> parse_u64_decimal(std::string_view text);

}  // namespace tarnwick::common
