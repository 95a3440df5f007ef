// State-trace replay: a JSON list of tableau-store operations applied one by
// one to a fresh, empty tableau, with the state checked and snapshotted after
// each. It is test infrastructure for the store and never touches the
// session's own program or engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/canonical.hpp"
#include "lib/errors.hpp"

namespace tarnwick::session {

using lib::NativeResult;

inline constexpr uint64_t kStateTraceMaxOperations = 10000;
inline constexpr uint64_t kStateTraceMaxSnapshotBytes = 134217728;

// The trace's JSON value: the shared JSON tree as the trace reads it, so
// every number is an integer token within u64 (unsigned) or i64 (negative)
// and every object holds unique keys in byte order.
using TraceValue = json::Value;
using TraceArray = json::Array;
using TraceObject = json::Object;

// Parses one value; only whitespace may follow it. Errors are the JSON
// reader's description wrapped as "invalid canonical JSON: ...".
[[nodiscard]] NativeResult<TraceValue> read_trace_value(std::string_view text);

// The whole replay of a trace document's bytes: one snapshot text per
// operation.
[[nodiscard]] NativeResult<std::vector<std::string>> replay_state_trace(const std::vector<uint8_t>& bytes);

}  // namespace tarnwick::session
