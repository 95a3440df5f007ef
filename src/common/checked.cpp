// Decimal text both ways for the numbers that error details carry.
#include "common/checked.hpp"

#include <charconv>
#include <string_view>

namespace tarnwick::common {

std::string decimal(uint64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;  // 24 bytes always hold a 64-bit value
    return std::string(buffer, end);
}

std::optional<uint64_t> parse_u64_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto scaled = checked_mul(value, 10);
        if (!scaled) return std::nullopt;
        auto next = checked_add(*scaled, static_cast<uint64_t>(c - '0'));
        if (!next) return std::nullopt;
        value = *next;
    }
    return value;
}

}  // namespace tarnwick::common
