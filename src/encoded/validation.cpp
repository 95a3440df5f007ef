// The shared checks of validation and the byte-view instantiation of the
// validator, so that every caller links one compiled copy.
#include "encoded/validation.hpp"

namespace tarnwick::encoded {

EncodedError validation_work_error(bool overflow) {
    return lib::encoded_resource_limit_error(overflow ? "encoded validation work overflow"
                                                      : "encoded validation exceeds its work limit");
}

EncodedError work_overflow_maker(const FastFailure&) { return validation_work_error(true); }

EncodedError work_limit_maker(const FastFailure&) { return validation_work_error(false); }

EncodedStatus check_view_limit(uint64_t observed, uint64_t limit, std::string_view name) {
    if (observed > limit) return common::fail(lib::encoded_resource_limit_error(std::string(name) + " exceeds its limit"));
    return {};
}

EncodedResult<uint32_t> check_component_node_id(uint64_t value, uint64_t node_count) {
    if (value > UINT32_MAX) return common::fail(lib::encoded_invariant_error("validated component node ID exceeds u32"));
    TW_TRY_STATUS(node_index_from_id(value, node_count));
    return static_cast<uint32_t>(value);
}

EncodedError wrong_schema_role_error(uint16_t tag, uint64_t field) {
    return lib::encoded_view_invalid_error("encoded node tag " + std::to_string(tag) + " field " +
                                           std::to_string(field) + " has the wrong schema role");
}

EncodedError wrong_item_role_error(uint16_t tag, uint64_t field) {
    return lib::encoded_view_invalid_error("encoded node tag " + std::to_string(tag) + " field " +
                                           std::to_string(field) + " collection item has the wrong schema role");
}

EncodedError wrong_schema_role_maker(const FastFailure& failure) {
    return wrong_schema_role_error(static_cast<uint16_t>(failure.tag), failure.field);
}

EncodedError wrong_item_role_maker(const FastFailure& failure) {
    return wrong_item_role_error(static_cast<uint16_t>(failure.tag), failure.field);
}

EncodedError invalid_utf8_maker(const FastFailure&) { return invalid_utf8_error(); }

EncodedError invalid_utf8_error() {
    return lib::encoded_view_invalid_error("encoded text component is not valid UTF-8");
}

// The same table of well-formed sequences as the per-byte check, with an
// ASCII fast path: IRIs and lexical forms are mostly ASCII.
bool utf8_well_formed(const uint8_t* bytes, uint64_t length) {
    uint64_t k = 0;
    while (k < length) {
        // Eight ASCII bytes at a time until a byte with its high bit set.
        while (length - k >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + k, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            k += 8;
        }
        if (k >= length) break;
        const uint8_t b0 = bytes[k];
        if (b0 < 0x80) {
            ++k;
            continue;
        }
        uint8_t lo = 0x80, hi = 0xbf;
        int follow = 0;
        if (b0 >= 0xc2 && b0 <= 0xdf) follow = 1;
        else if (b0 == 0xe0) { follow = 2; lo = 0xa0; }
        else if ((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef) follow = 2;
        else if (b0 == 0xed) { follow = 2; hi = 0x9f; }
        else if (b0 == 0xf0) { follow = 3; lo = 0x90; }
        else if (b0 >= 0xf1 && b0 <= 0xf3) follow = 3;
        else if (b0 == 0xf4) { follow = 3; hi = 0x8f; }
        else return false;
        ++k;
        for (int f = 0; f < follow; ++f, ++k) {
            if (k >= length || bytes[k] < lo || bytes[k] > hi) return false;
            lo = 0x80;
            hi = 0xbf;
        }
    }
    return true;
}

EncodedError canonical_length_overflow_error() {
    return lib::encoded_resource_limit_error("encoded canonical model length exceeds u64");
}

EncodedError unsupported_tag_maker(const FastFailure& failure) {
    return lib::encoded_view_invalid_error("unsupported encoded node tag " + std::to_string(failure.tag));
}

EncodedError wrong_arity_maker(const FastFailure& failure) {
    return lib::encoded_view_invalid_error("encoded node tag " + std::to_string(failure.tag) +
                                           " has the wrong field arity");
}

EncodedError canonical_length_overflow_maker(const FastFailure&) { return canonical_length_overflow_error(); }

EncodedError alignment_error(std::string_view column, int width) {
    return lib::encoded_view_invalid_error("encoded " + std::string(column) + " is not aligned to " +
                                           std::to_string(width) + " bytes");
}

EncodedError comparison_stack_maker(const FastFailure&) {
    return lib::encoded_resource_limit_error("encoded canonical comparison stack allocation failed");
}

template EncodedResult<EncodedView<ByteView>> validate_encoded_columns<ByteView>(const EncodedColumns<ByteView>&,
                                                                                 const EncodedViewLimits&);

}  // namespace tarnwick::encoded
