// The shared checks of validation and the byte-view instantiation of the
// validator, so that every caller links one compiled copy.
#include "encoded/validation.hpp"

#include "common/utf8.hpp"

namespace tarnwick::encoded {

// Both cases count as resource limits; the flag only picks the wording. refused_validation_work
// decides it by redoing the sum: with 5 units used of 10, a charge of 6 gives 11, which fits in
// u64 and so reports the limit, while a charge of UINT64_MAX wraps and reports overflow.
EncodedError validation_work_error(bool overflow) {
    return lib::encoded_resource_limit_error(overflow ? "encoded validation work overflow"
                                                      : "encoded validation exceeds its work limit");
}

EncodedError work_overflow_maker(const FastFailure&) { return validation_work_error(true); }

EncodedError work_limit_maker(const FastFailure&) { return validation_work_error(false); }

// The limit is inclusive, so a count equal to it passes. The name is copied into a string only on
// failure.
EncodedStatus check_view_limit(uint64_t observed, uint64_t limit, std::string_view name) {
    if (observed > limit) return common::fail(lib::encoded_resource_limit_error(std::string(name) + " exceeds its limit"));
    return {};
}

EncodedResult<uint32_t> check_component_node_id(uint64_t value, uint64_t node_count) {
    // This has to come before the narrowing below: node_count is 64 bits wide, so the range check
    // alone could pass 4294967297, which the cast would turn into 1.
    if (value > UINT32_MAX) return common::fail(lib::encoded_invariant_error("validated component node ID exceeds u32"));
    TW_TRY_STATUS(node_index_from_id(value, node_count));
    // The result is still the one-based ID; the zero-based index computed by the check above is
    // dropped.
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
    // The checks fill the failure's tag from a uint16_t, so narrowing it back loses nothing.
    return wrong_schema_role_error(static_cast<uint16_t>(failure.tag), failure.field);
}

EncodedError wrong_item_role_maker(const FastFailure& failure) {
    return wrong_item_role_error(static_cast<uint16_t>(failure.tag), failure.field);
}

EncodedError invalid_utf8_maker(const FastFailure&) { return invalid_utf8_error(); }

EncodedError invalid_utf8_error() {
    return lib::encoded_view_invalid_error("encoded text component is not valid UTF-8");
}

// Contiguous text goes through the shared check, which has the ASCII fast
// path; IRIs and lexical forms are mostly ASCII.
bool utf8_well_formed(const uint8_t* bytes, uint64_t length) {
    // This verdict has to agree with the byte-by-byte decoder in check_text_utf8, or the same text
    // could pass in one kind of view and fail in another.
    return common::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// A shared child counts in full at each reference, so lengths can double with each level, and some
// 64 levels can pass u64 even in a small document.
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

EncodedError too_few_items_maker(const FastFailure& failure) {
    // The failure carries just the tag and field, so the minimum is read from the schema again; a
    // tag or field outside the table gives 0 instead of an out-of-range read.
    const NodeTagSchema* schema = find_node_tag_schema(static_cast<uint16_t>(failure.tag));
    const unsigned minimum =
        schema != nullptr && failure.field < schema->fields.size() ? schema->fields[failure.field].minimum_items : 0;
    return lib::encoded_view_invalid_error("encoded node tag " + std::to_string(failure.tag) + " field " +
                                           std::to_string(failure.field) + " has fewer than " +
                                           std::to_string(minimum) + " collection items");
}

EncodedError no_key_property_maker(const FastFailure& failure) {
    return lib::encoded_view_invalid_error("encoded node tag " + std::to_string(failure.tag) +
                                           " names no key property");
}

EncodedError canonical_length_overflow_maker(const FastFailure&) { return canonical_length_overflow_error(); }

// What is tested is the column's byte length, not its address: a root_ids column of 10 bytes fails
// because 10 % 4 is 2.
EncodedError alignment_error(std::string_view column, int width) {
    return lib::encoded_view_invalid_error("encoded " + std::string(column) + " is not aligned to " +
                                           std::to_string(width) + " bytes");
}

EncodedError comparison_stack_maker(const FastFailure&) {
    return lib::encoded_resource_limit_error("encoded canonical comparison stack allocation failed");
}

// The header's extern template declaration stops other includers from instantiating this, so
// without this definition their calls would not link.
template EncodedResult<EncodedView<ByteView>> validate_encoded_columns<ByteView>(const EncodedColumns<ByteView>&,
                                                                                 const EncodedViewLimits&);

}  // namespace tarnwick::encoded
