// The encoded service context: one compact JSON document telling the Python
// layer which compiler and which permanent program an encoded session runs,
// whether the program is deterministic and whether semantic equality can
// arise, and the public members of its six service domains with their
// native identifiers and canonical keys. Its keys are written in a fixed
// order, not sorted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_wire/program.hpp"
#include "lib/errors.hpp"
#include "session/core.hpp"

namespace tarnwick::session {

using lib::NativeError;

inline constexpr uint16_t kServiceContextSchemaVersion = 3;
inline constexpr uint64_t kServiceContextByteLimit = 67108864;

// The document of a program whose compiler digest is `compiler_digest`.
[[nodiscard]] NativeResult<std::string> build_encoded_service_context(const input_wire::OntologyDocument& document,
                                                                      const input_wire::Digest& compiler_digest);

// The whole method after its session guard: polls, builds, polls again.
[[nodiscard]] NativeResult<std::string> encoded_service_context(SessionOperation& operation,
                                                                const input_wire::Digest& compiler_digest);

// Refusal of a session that was not built from encoded slices; the caller
// raises it before the session guard.
NativeError encoded_context_unavailable_error();

}  // namespace tarnwick::session
