// Little-endian loads and stores of fixed-width integers at any alignment,
// and appends of them to a byte vector. Input documents, result documents,
// event records and the packed clause pools share one byte layout, so the
// readers that check them, the writers that build them and the tables that
// view them encode alike.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace tarnwick::common {

inline uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t load_u64(const uint8_t* p) {
    return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

// The one big-endian load: eight bytes as a number whose order is the
// bytes' order, for comparing byte strings a word at a time.
inline uint64_t load_u64_big_endian(const void* p) {
    uint64_t word = 0;
    __builtin_memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

inline void store_u16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void store_u32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline void store_u64(uint8_t* p, uint64_t value) {
    store_u32(p, static_cast<uint32_t>(value));
    store_u32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Appends grow the vector one byte at a time, as push_back does; callers
// that must not throw reserve first.
inline void append_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void append_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void append_u64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace tarnwick::common
