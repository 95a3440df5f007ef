// The shared checks of validation and the byte-view instantiation of the
// validator, so that every caller links one compiled copy.
#include "encoded/validation.hpp"

namespace tarnwick::encoded {

EncodedStatus charge_validation_work(ValidationWork& work, uint64_t n) {
    auto sum = common::checked_add(work.used, n);
    if (!sum) return common::fail(lib::encoded_resource_limit_error("encoded validation work overflow"));
    if (*sum > work.limit)
        return common::fail(lib::encoded_resource_limit_error("encoded validation exceeds its work limit"));
    work.used = *sum;
    return {};
}

EncodedResult<uint64_t> node_index_from_id(uint64_t id, uint64_t node_count) {
    if (id == 0) return common::fail(lib::encoded_view_invalid_error("encoded node IDs are one-based and nonzero"));
    if (id - 1 >= node_count) return common::fail(lib::encoded_view_invalid_error("encoded node ID is out of range"));
    return id - 1;
}

EncodedStatus check_view_limit(uint64_t observed, uint64_t limit, std::string_view name) {
    if (observed > limit) return common::fail(lib::encoded_resource_limit_error(std::string(name) + " exceeds its limit"));
    return {};
}

EncodedResult<uint32_t> check_component_node_id(uint64_t value, uint64_t node_count) {
    if (value > UINT32_MAX) return common::fail(lib::encoded_invariant_error("validated component node ID exceeds u32"));
    TW_TRY_STATUS(node_index_from_id(value, node_count));
    return static_cast<uint32_t>(value);
}

EncodedResult<uint64_t> checked_reference_index(uint64_t value, uint64_t node_count, std::string_view label) {
    if (value > UINT32_MAX) return common::fail(exceeds_u32_error(label));
    return node_index_from_id(value, node_count);
}

EncodedError wrong_schema_role_error(uint16_t tag, uint64_t field) {
    return lib::encoded_view_invalid_error("encoded node tag " + std::to_string(tag) + " field " +
                                           std::to_string(field) + " has the wrong schema role");
}

EncodedError wrong_item_role_error(uint16_t tag, uint64_t field) {
    return lib::encoded_view_invalid_error("encoded node tag " + std::to_string(tag) + " field " +
                                           std::to_string(field) + " collection item has the wrong schema role");
}

EncodedError invalid_utf8_error() {
    return lib::encoded_view_invalid_error("encoded text component is not valid UTF-8");
}

EncodedError canonical_length_overflow_error() {
    return lib::encoded_resource_limit_error("encoded canonical model length exceeds u64");
}

EncodedError alignment_error(std::string_view column, int width) {
    return lib::encoded_view_invalid_error("encoded " + std::string(column) + " is not aligned to " +
                                           std::to_string(width) + " bytes");
}

EncodedStatus push_comparison_frame(std::vector<ComparisonFrame>& stack, const ComparisonFrame& frame) {
    if (!push_growing(stack, frame))
        return common::fail(lib::encoded_resource_limit_error("encoded canonical comparison stack allocation failed"));
    return {};
}

template EncodedResult<EncodedView<ByteView>> validate_encoded_columns<ByteView>(const EncodedColumns<ByteView>&,
                                                                                 const EncodedViewLimits&);

}  // namespace tarnwick::encoded
