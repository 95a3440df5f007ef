// Canonical-JSON checks of payload texts, delegating parse and rewrite to the
// shared canonical JSON module so that every payload in the system is judged
// by one writer.
#include "input_wire/canonical_json.hpp"

#include "json/canonical.hpp"

namespace tarnwick::input_wire {

InputWireStatus check_canonical_json(std::string_view text, std::string_view label) {
    // A repeated key is read (the last value kept) rather than refused: such
    // an object is JSON whose keys are not strictly in byte order, so it is
    // reported as not canonical, like any other key order the writer would
    // not produce.
    json::ParseOptions options;
    options.keep_last_duplicate = true;
    auto checked = json::check_canonical(text, options);
    if (checked.ok()) return {};
    switch (checked.error().fault) {
        case json::CanonicalFault::not_json:
            return fail_wire(std::string(label) + " is not valid JSON");
        case json::CanonicalFault::cannot_canonicalize:
            return fail_wire(std::string(label) + " cannot be canonicalized");
        case json::CanonicalFault::not_canonical:
            break;
    }
    return fail_wire(std::string(label) + " is not canonical JSON");
}

InputWireResult<std::string> read_canonical_json_string(Bytes strings, uint32_t offset, uint32_t length,
                                                        std::string_view label, DecodeBudget& budget) {
    TW_TRY_ASSIGN(std::string text, read_pool_string(strings, offset, length, budget));
    TW_TRY_STATUS(check_canonical_json(text, label));
    return text;
}

}  // namespace tarnwick::input_wire
