// Shared by the input-document fuzz targets. Every document carries a SHA-256
// of its body, so almost every mutation of a seed would stop at the hash
// check; each target therefore reads the input twice, once as given (to
// exercise the header checks) and once with its total length and content hash
// stamped to match, so mutations reach the section readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/sha256.hpp"

namespace tarnwick::fuzzing {

inline std::vector<uint8_t> with_valid_stamp(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < 72) return bytes;
    const uint64_t length = bytes.size();
    for (int i = 0; i < 8; ++i) bytes[16 + i] = static_cast<uint8_t>(length >> (8 * i));
    auto digest = common::sha256_digest(std::span<const uint8_t>(bytes.data() + 72, bytes.size() - 72));
    std::memcpy(bytes.data() + 40, digest.data(), 32);
    return bytes;
}

}  // namespace tarnwick::fuzzing
