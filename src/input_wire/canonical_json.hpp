// The canonical-JSON text check of stored payloads. The stored text itself is
// kept (not the parsed value) because its bytes are its identity: a payload
// passes only when rewriting its parse reproduces it exactly.
#pragma once

#include <string>
#include <string_view>

#include "input_wire/fields.hpp"

namespace tarnwick::input_wire {

InputWireStatus check_canonical_json(std::string_view text, std::string_view label);
InputWireResult<std::string> read_canonical_json_string(Bytes strings, uint32_t offset, uint32_t length,
                                                        std::string_view label, DecodeBudget& budget);

}  // namespace tarnwick::input_wire
