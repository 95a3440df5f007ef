// Keys grow by doubling, but the budget sees every appended byte exactly
// once: the charge is per byte written, never per capacity, so two
// compiles that write the same keys charge the same whatever their
// allocation history.
#include "encoded/named_classes/structural_keys.hpp"

#include <algorithm>

#include "json/canonical.hpp"

namespace tarnwick::encoded::named_classes {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

EncodedStatus grow_to(StructuralKey& buffer, uint64_t capacity, const char* failure) {
    return lib::reserve_exact(buffer, capacity, failure);
}

}  // namespace

EncodedError adjusted_cardinality_index_error() {
    return lib::encoded_invariant_error("adjusted cardinality byte index is out of range");
}

EncodedError cardinality_scalar_truncated_error() {
    return lib::encoded_invariant_error("cardinality scalar became truncated");
}

EncodedStatus push_canonical_key_byte(StructuralKey& buffer, uint8_t byte, NamedClassBudget& budget) {
    // Charging first means that a refused charge leaves the buffer as it was.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 1));
    if (buffer.size() == buffer.capacity()) {
        const uint64_t capacity = buffer.capacity();
        const uint64_t doubled = capacity > UINT64_MAX / 2 ? UINT64_MAX : 2 * capacity;
        // The floor of 8 is needed because doubling a capacity of 0 stays at 0. A new buffer grows
        // to 8, 16, 32 and so on.
        TW_TRY_STATUS(grow_to(buffer, std::max<uint64_t>(doubled, 8), "generated canonical byte allocation failed"));
    }
    buffer.push_back(byte);
    return {};
}

EncodedStatus push_canonical_key_frame(StructuralKey& buffer, std::span<const uint8_t> payload,
                                       NamedClassBudget& budget) {
    uint64_t length = payload.size();
    // Seven bits go out per round, lowest first, with the high bit set while more follow: length
    // 300 gives 0xAC, 0x02. The test at the end lets an empty payload still write one 0x00 byte.
    do {
        const auto group = static_cast<uint8_t>(length & 0x7F);
        length >>= 7;
        TW_TRY_STATUS(push_canonical_key_byte(buffer, length != 0 ? static_cast<uint8_t>(group | 0x80) : group, budget));
    } while (length != 0);
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, payload.size()));
    if (payload.empty()) return {};
    uint64_t needed = 0;
    if (__builtin_add_overflow(uint64_t{buffer.size()}, uint64_t{payload.size()}, &needed))
        return common::fail(lib::encoded_resource_limit_error("generated canonical frame allocation failed"));
    if (needed > buffer.capacity()) {
        const uint64_t capacity = buffer.capacity();
        const uint64_t doubled = capacity > UINT64_MAX / 2 ? UINT64_MAX : 2 * capacity;
        // A large payload can outrun doubling: with 10 bytes held in a capacity of 16, a payload
        // of 100 needs 110, not 32.
        TW_TRY_STATUS(grow_to(buffer, std::max<uint64_t>({doubled, needed, 8}),
                              "generated canonical frame allocation failed"));
    }
    // The payload must not view this same buffer, because growing it or inserting into it would
    // invalidate the span.
    buffer.insert(buffer.end(), payload.begin(), payload.end());
    return {};
}

EncodedResult<StructuralKey> encode_cardinality_scalar(uint32_t value, NamedClassBudget& budget) {
    StructuralKey scalar;
    // At seven bits per byte, 32 bits need at most 5 bytes, so the loop below never reallocates.
    TW_TRY_STATUS(lib::reserve_exact(scalar, 5, "cardinality scalar allocation failed"));
    do {
        TW_TRY_STATUS(charge_named_class_work(budget));
        // The high bit is decided before the shift, while the value still includes this group: 127
        // gives 0x7F alone, 128 gives 0x80, 0x01, and 0 gives a single 0x00.
        scalar.push_back(static_cast<uint8_t>((value & 0x7F) | (value >= 0x80 ? 0x80 : 0)));
        value >>= 7;
    } while (value != 0);
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, scalar.size()));
    return scalar;
}

EncodedResult<uint64_t> json_escaped_length(std::string_view text) {
    // Six bytes per input byte at most, so the count can only wrap for a
    // text longer than any buffer.
    if (text.size() > UINT64_MAX / 6)
        return common::fail(lib::encoded_resource_limit_error("JSON string content length overflowed"));
    return json::escaped_length(text);
}

void append_hex_sha256(std::string& text, const std::array<uint8_t, 32>& digest) {
    // Digits are added after whatever the text already holds; a byte 0x0F becomes "0f", keeping
    // its leading zero.
    for (uint8_t byte : digest) {
        text.push_back(kHexDigits[byte >> 4]);
        text.push_back(kHexDigits[byte & 0xF]);
    }
}

}  // namespace tarnwick::encoded::named_classes
