// State-trace replay: a JSON list of tableau-store operations applied one by
// one to a fresh, empty tableau, with the state checked and snapshotted after
// each. It is test infrastructure for the store and never touches the
// session's own program or engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/errors.hpp"

namespace tarnwick::lib::session {

inline constexpr uint64_t kStateTraceMaxOperations = 10000;
inline constexpr uint64_t kStateTraceMaxSnapshotBytes = 134217728;

// A JSON value without floating-point numbers. Arrays and objects are held
// through pointers so that the variant can be declared before its members.
struct TraceValue;
using TraceArray = std::vector<TraceValue>;
using TraceObject = std::map<std::string, TraceValue>;  // byte order of keys

struct TraceValue {
    struct Negative {
        int64_t value;
    };
    std::variant<std::monostate, bool, uint64_t, Negative, std::string, std::unique_ptr<TraceArray>,
                 std::unique_ptr<TraceObject>>
        data;
};

// Parses one value; only whitespace may follow it. Errors are the JSON
// reader's error wrapped as "invalid canonical JSON: ...".
[[nodiscard]] NativeResult<TraceValue> read_trace_value(std::string_view text);

// The whole replay of a trace document's bytes: one snapshot text per
// operation.
[[nodiscard]] NativeResult<std::vector<std::string>> replay_state_trace(const std::vector<uint8_t>& bytes);

}  // namespace tarnwick::lib::session
