// Session construction from a clause program: the two input documents are
// read, the document's metadata is held to the compiled core contract, and
// the session is built. All of it runs on owned copies, so the caller can
// release the interpreter lock around the whole call.
#pragma once

#include <cstdint>
#include <vector>

#include "input_wire/program.hpp"
#include "session/core.hpp"

namespace tarnwick::session {

// The API, model, wire and adapter versions a document must have been
// written for.
[[nodiscard]] NativeStatus check_core_contract(const input_wire::OntologyMetadata& metadata);

[[nodiscard]] NativeResult<NativeSession> create_session_from_documents(std::vector<uint8_t>&& ontology,
                                                                       std::vector<uint8_t>&& configuration,
                                                                       CancellationRef cancellation);

// The module's built-in probe: an empty tableau passes the full state check.
[[nodiscard]] NativeStatus run_self_test();

}  // namespace tarnwick::session
