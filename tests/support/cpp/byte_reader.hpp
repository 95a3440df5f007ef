// Reads choices from the front of a byte string, as libFuzzer's
// FuzzedDataProvider does, so that a fuzzer's bytes drive a generator; past
// the end every read is zero, which makes generators choose their smallest
// option.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick::testing {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A value in [0, count); zero when count is 0 or 1.
    uint32_t below(uint32_t count) {
        if (count <= 1) return 0;
        uint32_t v = byte();
        if (count > 256) v = v << 8 | byte();
        return v % count;
    }
    uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
    bool flag() { return (byte() & 1) != 0; }
    // True for about `percent` percent of the byte values.
    bool chance(uint32_t percent) { return byte() * 100u < percent * 256u; }
    size_t remaining() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace tarnwick::testing
