// The session operations behind the Python methods. Each takes the session
// operation the caller began (guard and session lock held) and does the
// native work; the Python layer releases the interpreter lock around the
// calls that may run long, and nothing here touches a Python object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input_wire/query.hpp"
#include "result_wire/result_document.hpp"
#include "session/core.hpp"

namespace tarnwick::session {

using lib::NativeError;

// ---- queries -------------------------------------------------------------------------

struct QueryBatch {
    std::vector<input_wire::QueryRequest> requests;
    OperationControl* control = nullptr;
    CancellationRef cancellation;
};

// `check(query)`; no query is the consistency of the permanent program.
[[nodiscard]] NativeResult<std::vector<uint8_t>> check_query(SessionOperation& operation,
                                                             std::optional<std::vector<uint8_t>> query);
// `check_many(queries)`.
[[nodiscard]] NativeResult<std::vector<uint8_t>> check_query_batch(SessionOperation& operation,
                                                                   std::vector<std::vector<uint8_t>> queries);
// "query batch allocation failed": no room for a batch's buffers.
NativeError query_batch_allocation_failed();
// Refuses a batch of `count` queries over `max_batch_queries` as running it
// would (its started and aborted events, the same error), so that the caller
// can refuse it by its length before copying or reading any item; succeeds
// when the count is within the limit.
[[nodiscard]] NativeStatus refuse_oversized_batch(SessionOperation& operation, uint64_t count);
// One report per query, in order, or one error and no partial result.
[[nodiscard]] NativeResult<std::vector<OperationReport>> run_query_batch(NativeEngine& engine,
                                                                         const QueryBatch& batch);

result_wire::CheckResult check_result_from_report(const OperationReport& report, uint64_t elapsed_ns);

// ---- deltas and query-state reset ---------------------------------------------------------

[[nodiscard]] NativeResult<std::vector<uint8_t>> apply_delta(SessionOperation& operation,
                                                             std::vector<uint8_t> delta);
[[nodiscard]] NativeStatus reset_query_state(SessionOperation& operation);

// ---- events -------------------------------------------------------------------------------

[[nodiscard]] NativeResult<std::vector<uint8_t>> drain_events(SessionOperation& operation);
[[nodiscard]] std::vector<std::pair<std::string, uint64_t>> drain_debug_events(SessionOperation& operation);

// ---- debugging hooks --------------------------------------------------------------------------

// Checked before the session guard.
[[nodiscard]] NativeStatus check_poll_stride(uint64_t poll_stride);
[[nodiscard]] NativeResult<uint64_t> debug_long_work(SessionOperation& operation, uint64_t iterations,
                                                     uint64_t poll_stride);
[[nodiscard]] NativeStatus debug_inject_panic(SessionOperation& operation);

}  // namespace tarnwick::session
