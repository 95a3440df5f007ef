// Readers of the probes' own arguments: the logical fingerprint (exactly 32
// bytes of a memory view), an object-property identifier and a word of them.
// Every Python error met is cleared; only the module's labelled error leaves.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "py/binding.hpp"

namespace tarnwick::py {

using lib::NativeResult;

inline constexpr uint64_t kObjectRoleWordLimit = 1000000;

NativeResult<std::array<uint8_t, 32>> read_logical_fingerprint(PyObject* object);
// "encoded object-role {label} is not an exact integer", "... is outside the
// nonnegative u32 domain".
NativeResult<uint32_t> read_object_role_id(PyObject* object, std::string_view label);
NativeResult<std::vector<uint32_t>> read_object_role_word(PyObject* word);

}  // namespace tarnwick::py
