// Configuration decoding. Unknown flag bits and reserved bytes are version
// errors, so a newer writer's options are refused as an incompatible backend
// rather than silently dropped.
#include "input_wire/config.hpp"

#include <cmath>
#include <cstring>

#include "input_wire/fields.hpp"

namespace tarnwick::input_wire {

namespace {

// A value past the end of the list yields a null pointer instead of text, so a list of two names
// answers only 0 and 1. The returned pointer outlives the list because string literals last for
// the whole run.
const char* name_of(uint8_t value, std::initializer_list<const char*> names) {
    return value < names.size() ? names.begin()[value] : nullptr;
}

// The record is 64 bytes: 32 reserved, timeout bits at 32, memory at 40, passthrough at 48, flags
// at 52, the backend and fresh-entity bytes at 54, four more enumeration bytes at 56 and a
// reserved word at 60. Everything is copied out as scalars, so the result does not depend on the
// document, which is destroyed on return.
InputWireResult<NativeConfig> read_config(std::vector<uint8_t>&& bytes, const InputLimits& limits) {
    TW_TRY_ASSIGN(InputDocument document, read_input_header(std::move(bytes), InputDocumentKind::Config, limits));
    static constexpr uint16_t kAllowed[] = {32};
    TW_TRY_STATUS(check_sections_allowed(document, kAllowed));
    TW_TRY_ASSIGN(Bytes s, require_input_section(document, InputSectionKind::Config));
    // A section without a record cannot be a configuration.
    if (s.size() < 32) return fail_wire("config section is truncated");
    for (int i = 0; i < 32; ++i)
        if (s[i] != 0) return common::fail(version_error("config reserved binding bytes are nonzero"));
    if (s.size() < 40) return fail_wire("f64 field is truncated");
    TW_TRY_ASSIGN(uint64_t timeout_bits, read_u64_field(s, 32));
    TW_TRY_ASSIGN(uint64_t max_memory, read_u64_field(s, 40));
    TW_TRY_ASSIGN(uint32_t passthrough, read_u32_field(s, 48));
    TW_TRY_ASSIGN(uint16_t flags, read_u16_field(s, 52));
    TW_TRY_ASSIGN(uint32_t enums_low, read_u32_field(s, 56));
    TW_TRY_ASSIGN(uint32_t reserved, read_u32_field(s, 60));
    // Only the six low flag bits have a meaning, so 63 is the highest legal value and 64 is
    // already refused.
    if (flags > 63 || reserved != 0) return common::fail(lib::input_config_reserved_error());
    double timeout;
    std::memcpy(&timeout, &timeout_bits, 8);
    const bool timeout_present = (flags & 16) != 0;
    // Both tests are negated so that NaN fails either way: a present timeout must be finite and
    // above zero, an absent one must equal zero.
    if (timeout_present ? !(std::isfinite(timeout) && timeout > 0.0) : !(timeout == 0.0))
        return fail_wire("config timeout encoding is invalid");
    const bool memory_present = (flags & 32) != 0;
    // Flag and value must agree: a set flag with a limit of 0 is refused, and so is a nonzero
    // limit without its flag.
    if (memory_present != (max_memory != 0)) return fail_wire("config maximum-memory encoding is invalid");
    NativeConfig c;
    TW_TRY_ASSIGN(uint16_t enums_high, read_u16_field(s, 54));
    c.backend = static_cast<uint8_t>(enums_high & 0xFF);
    if (c.backend > 3) return fail_wire("config backend enum is invalid");
    c.fresh_entities = static_cast<uint8_t>(enums_high >> 8);
    if (c.fresh_entities > 1) return fail_wire("config fresh-entity enum is invalid");
    // The low word holds four enumeration bytes, lowest first: 0x02010001 gives individual
    // grouping 1, unsupported datatypes 0, blocking 1 and existentials 2.
    c.individual_grouping = static_cast<uint8_t>(enums_low & 0xFF);
    if (c.individual_grouping > 1) return fail_wire("config individual-grouping enum is invalid");
    c.unsupported_datatypes = static_cast<uint8_t>((enums_low >> 8) & 0xFF);
    if (c.unsupported_datatypes > 1) return fail_wire("config unsupported-datatype enum is invalid");
    const auto blocking_byte = static_cast<uint8_t>((enums_low >> 16) & 0xFF);
    // The range test comes before the cast, so a byte above the last accepted mode never becomes a
    // BlockingMode.
    if (blocking_byte > static_cast<uint8_t>(BlockingMode::ancestor))
        return fail_wire("config blocking enum is invalid");
    c.blocking = static_cast<BlockingMode>(blocking_byte);
    c.existentials = static_cast<uint8_t>(enums_low >> 24);
    if (c.existentials > 2) return fail_wire("config existential enum is invalid");
    c.timeout_present = timeout_present;
    c.timeout = timeout;
    c.max_memory_bytes_present = memory_present;
    c.max_memory_bytes = max_memory;
    c.passthrough = passthrough;
    // Flags of 19, binary 010011, turn on buffer_changes, disjunction_learning and the timeout
    // presence bit.
    c.buffer_changes = flags & 1;
    c.disjunction_learning = (flags >> 1) & 1;
    c.force_quasi_order_classification = (flags >> 2) & 1;
    c.deterministic = (flags >> 3) & 1;
    return c;
}

}  // namespace

const char* backend_name(uint8_t v) { return name_of(v, {"auto", "python", "native", "verify"}); }
const char* fresh_entities_name(uint8_t v) { return name_of(v, {"disallow", "allow"}); }
const char* individual_grouping_name(uint8_t v) { return name_of(v, {"by_same_as", "by_name"}); }
const char* unsupported_datatypes_name(uint8_t v) { return name_of(v, {"error", "ignore_with_warning"}); }
const char* blocking_mode_name(BlockingMode v) {
    return name_of(static_cast<uint8_t>(v), {"auto", "anywhere", "validated_anywhere", "ancestor"});
}
const char* existential_strategy_name(uint8_t v) { return name_of(v, {"auto", "creation_order", "individual_reuse"}); }

lib::NativeResult<NativeConfig> read_config_document(std::vector<uint8_t>&& bytes, const InputLimits& limits) {
    auto result = read_config(std::move(bytes), limits);
    if (!result.ok()) return common::fail(lib::native_error_from_input_wire(std::move(result).error()));
    return std::move(result).value();
}

}  // namespace tarnwick::input_wire
