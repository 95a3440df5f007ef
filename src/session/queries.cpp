// check, check_many and the batch runner. A query is checked against the
// session before the engine runs it, and a failure that only a malformed
// query can cause is reported as that query's invalid input: outside input
// must never poison a session for good.
#include "common/allocation_failure.hpp"
#include "session/operations.hpp"

#include <array>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

#include "common/checked.hpp"

namespace tarnwick::session {

using lib::CancellationControl;
using lib::elapsed_monotonic_ns;
using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_invariant_error;
using lib::poisons;
using lib::poll_cancellation_reading_clock;
using lib::query_input_error;
using lib::resource_limit_error;

namespace {

using input_wire::QueryRequest;

// Answers satisfiability checks on a session's engine, for one query or a batch, and returns the
// encoded results. The entry points poll for cancellation, read the query documents, and pass them
// to engine_check or run_batch_of. These open an engine operation, take an operation ID, send each
// query through run_one_query and then log the outcome as events, so an ID must exist before
// anything can be logged. The engine's poisoned flag is shared by these paths, which set it but do
// not clear it. An engine already remembered as inconsistent skips the backend and gets the
// ready-made unsatisfiable report built here.
OperationReport short_circuit_report() {
    OperationReport report;
    report.outcome = result_wire::CheckOutcome::unsatisfiable;
    report.status = ReportStatus::short_circuited;
    return report;
}

// One query on the engine, with the engine lock held.
NativeResult<OperationReport> run_one_query(NativeEngine& engine, const QueryRequest& request,
                                            OperationControl& control, const CancellationRef& cancellation) {
    // Adding a query to a program already known to be inconsistent cannot make it satisfiable, so
    // the answer needs no backend run. The poll keeps this shortcut open to cancellation.
    if (engine.remembered_consistency == false) {
        TW_TRY_STATUS(control.poll_operation_control());
        return short_circuit_report();
    }
    // The operation checks the query against the session before anything
    // else of it runs; checking it here as well read the whole vocabulary
    // twice per query.
    std::atomic<bool> poisoned{false};
    // The backend gets a local flag rather than the engine's own, so that the failure can be
    // classified first: an error blamed on the query returns below without the flag being copied
    // over.
    auto run = engine.backend->run_native_operation(&request, control, cancellation,
                                                    engine.limits.max_scheduler_steps, poisoned);
    if (!run.ok()) {
        NativeError error = std::move(run).error();
        // A program the engine cannot run, met while running a query, was
        // brought by the query's overlay, and the engine has restored its
        // permanent state before reporting it: the query is at fault, even if
        // the engine hands the failure on still marked and with its flag set.
        if (error.program_shape) return common::fail(query_input_error(error));
        // Either sign is enough, the flag the backend raised or the error's own nature.
        if (poisoned.load(std::memory_order_acquire) || poisons(error))
            engine.poisoned.store(true, std::memory_order_release);
        return common::fail(std::move(error));
    }
    // A run may succeed and still raise the flag. The report is returned all the same, but the
    // engine stays marked for later operations.
    if (poisoned.load(std::memory_order_acquire)) engine.poisoned.store(true, std::memory_order_release);
    return run.value();
}

// Adds counter by counter and saturates, so a long batch cannot wrap its sums.
void add_counters(std::array<uint64_t, kReportCounterCount>& into, const OperationReport& report) {
    for (size_t i = 0; i < kReportCounterCount; ++i)
        into[i] = common::saturating_add(into[i], report.counters[i]);
}

// The engine part of `check` with a query.
NativeResult<OperationReport> engine_check(NativeEngine& engine, const QueryRequest& request,
                                           OperationControl& control, const CancellationRef& cancellation) {
    // Held until the function returns, so it spans both the query and the writing of its events.
    auto scoped = EngineOperation::begin(engine);
    if (!scoped.ok()) return common::fail(std::move(scoped).error());
    return contain_engine_panic(engine, [&]() -> NativeResult<OperationReport> {
        EventLog& log = engine.events;
        // Room for started, check-completed and completed. No reset is counted in the statistics
        // below, so a fourth event cannot arise, and the aborted path needs only two.
        TW_TRY_ASSIGN(uint64_t id, begin_operation(log, 3));
        const OperationInfo info{id, 1, OperationKind::check};
        auto report = run_one_query(engine, request, control, cancellation);
        if (!report.ok()) {
            NativeError error = std::move(report).error();
            // Judged on the error as run_one_query returned it, so a failure it has rewritten as
            // invalid query input is weighed in that form. The status of the event write that
            // follows is dropped on purpose, so a logging failure cannot hide the query's own
            // error.
            if (poisons(error)) engine.poisoned.store(true, std::memory_order_release);
            (void)emit_operation_aborted_event(log, info, error.code);
            return common::fail(std::move(error));
        }
        OperationStatistics statistics;
        statistics.checks = 1;
        statistics.short_circuited = report->status == ReportStatus::short_circuited ? 1 : 0;
        statistics.counters = report->counters;
        std::vector<CheckEventItem> items;
        items.push_back(CheckEventItem{report.value(), true, request.validated_query_digest});
        // A failure to log fails the whole check, even though the query itself has been answered.
        TW_TRY_STATUS(emit_operation_events(log, info, statistics, items));
        return std::move(report).value();
    });
}

}  // namespace

// Copies just the counters that the result record has fields for. The report's status is not
// carried over, so a short-circuited query looks like any other unsatisfiable one.
result_wire::CheckResult check_result_from_report(const OperationReport& report, uint64_t elapsed_ns) {
    result_wire::CheckResult result;
    result.outcome = report.outcome;
    result.elapsed_ns = elapsed_ns;
    result.delta_rows = report.counters[kDeltaRows];
    result.disjunction_actions = report.counters[kDisjunctionActions];
    result.backtracks = report.counters[kBacktracks];
    result.nominal_actions = report.counters[kNominalActions];
    result.datatype_components = report.counters[kDatatypeComponents];
    return result;
}

NativeResult<std::vector<uint8_t>> check_query(SessionOperation& operation,
                                               std::optional<std::vector<uint8_t>> query) {
    SessionCore& core = operation.core();
    return contain_session_panic(core, [&]() -> NativeResult<std::vector<uint8_t>> {
        // Polled before the document is read, so a call that is already cancelled costs no
        // parsing.
        TW_TRY_STATUS(poll_cancellation_reading_clock(*operation.cancellation()));
        std::optional<QueryRequest> request;
        if (query) {
            auto read = input_wire::read_query_document(std::move(*query), input_wire::session_input_limits());
            if (!read.ok()) return common::fail(std::move(read).error());
            request.emplace(std::move(read).value());
            // The bytes were moved into the reader; resetting the optional drops what is left
            // before the engine runs.
            query.reset();
        }
        // Started after reading, so the reported time leaves out parsing and validation.
        const uint64_t started = elapsed_monotonic_ns();
        CancellationControl control(operation.cancellation());
        NativeEngine& engine = *operation.state().engine;
        // Without a query the permanent program itself is checked, through run_engine_operation
        // instead of engine_check.
        auto report = request ? engine_check(engine, *request, control, operation.cancellation())
                              : run_engine_operation(engine, control, operation.cancellation());
        if (!report.ok()) return common::fail(std::move(report).error());
        // A cancellation noticed here discards the answer, although on the query path its
        // completed events are already in the log.
        TW_TRY_STATUS(poll_cancellation_reading_clock(*operation.cancellation()));
        const uint64_t elapsed = elapsed_monotonic_ns() - started;
        const result_wire::CheckResult records[] = {check_result_from_report(report.value(), elapsed)};
        return result_wire::encode_check_results(result_wire::ResultKind::check, records);
    });
}

NativeResult<std::vector<uint8_t>> check_query_batch(SessionOperation& operation,
                                                     std::vector<std::vector<uint8_t>> queries) {
    SessionCore& core = operation.core();
    return contain_session_panic(core, [&]() -> NativeResult<std::vector<uint8_t>> {
        TW_TRY_STATUS(poll_cancellation_reading_clock(*operation.cancellation()));
        QueryBatch batch;
        try {
            // Sized for the whole batch at once, so running out of memory for the list is reported
            // before any document is read.
            batch.requests.reserve(queries.size());
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(query_batch_allocation_failed());
        }
        // Every document is read and validated before the first query runs.
        for (auto& bytes : queries) {
            auto read = input_wire::read_query_document(std::move(bytes), input_wire::session_input_limits());
            // One unreadable document fails the whole batch before the engine is involved, so no
            // operation ID is taken and no event is logged.
            if (!read.ok()) return common::fail(std::move(read).error());
            batch.requests.push_back(std::move(read).value());
        }
        // Frees the emptied input vectors before the long-running part.
        queries.clear();
        const uint64_t started = elapsed_monotonic_ns();
        CancellationControl control(operation.cancellation());
        // Points at a local object, which works because the batch is run and finished within this
        // same scope.
        batch.control = &control;
        batch.cancellation = operation.cancellation();
        auto reports = run_query_batch(*operation.state().engine, batch);
        if (!reports.ok()) return common::fail(std::move(reports).error());
        TW_TRY_STATUS(poll_cancellation_reading_clock(*operation.cancellation()));
        const uint64_t elapsed = elapsed_monotonic_ns() - started;
        std::vector<result_wire::CheckResult> records;
        try {
            records.reserve(reports->size());
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(native_invariant_error("check-result payload allocation failed before encoding"));
        }
        // Each record carries the time of the whole batch, not its own share: three queries that
        // take 900 ns together all report 900.
        for (const OperationReport& report : reports.value())
            records.push_back(check_result_from_report(report, elapsed));
        return result_wire::encode_check_results(result_wire::ResultKind::batch_check, records);
    });
}

namespace {

// The batch of `n` queries; `n` is the batch's length except when an
// oversized batch is refused by its count before its items were read.
NativeResult<std::vector<OperationReport>> run_batch_of(NativeEngine& engine, const QueryBatch& batch, uint64_t n) {
    auto scoped = EngineOperation::begin(engine);
    if (!scoped.ok()) return common::fail(std::move(scoped).error());
    // The pointer is null by default, so a caller must set it before coming here.
    OperationControl& control = *batch.control;
    return contain_engine_panic(engine, [&]() -> NativeResult<std::vector<OperationReport>> {
        EventLog& log = engine.events;
        // Event counts are 32-bit, so a larger batch is declared at the cap: 5000000000 queries
        // are declared as 4294967295.
        const uint32_t declared = n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                           : static_cast<uint32_t>(n);
        // Asks for one event per query plus started and completed, so 10 queries need 12. The
        // count is widened to 64 bits first, since adding 2 to a capped 32-bit total would wrap.
        // This precedes the limit checks because a refused batch also needs an ID for its events.
        TW_TRY_ASSIGN(uint64_t id, begin_operation(log, uint64_t{declared} + 2));
        const OperationInfo info{id, declared, OperationKind::batch};
        // From here to the last poll, each failure leaves through this helper, which marks the
        // engine if the error calls for it, logs the started and aborted pair, and hands back the
        // original error whether or not the logging worked.
        auto abort = [&](NativeError error) -> NativeResult<std::vector<OperationReport>> {
            if (poisons(error)) engine.poisoned.store(true, std::memory_order_release);
            (void)emit_operation_aborted_event(log, info, error.code);
            return common::fail(std::move(error));
        };
        const EngineLimits& limits = engine.limits;
        // Tested before the memory estimate and before any request is looked at, so a refusal by
        // count alone works with an empty request list.
        if (n > limits.max_batch_queries)
            return abort(resource_limit_error("native query batch exceeds the configured item limit",
                                              "max_batch_queries", n, limits.max_batch_queries));
        // Budgets 264 bytes per query, so 1000 queries stage 264000. A product beyond 64 bits
        // becomes the maximum value instead of wrapping to a small one that would slip under the
        // limit.
        const uint64_t staging = common::checked_mul(n, 264).value_or(std::numeric_limits<uint64_t>::max());
        if (staging > limits.max_batch_result_bytes)
            return abort(resource_limit_error("native query batch result staging exceeds its byte limit",
                                              "max_batch_result_bytes", staging, limits.max_batch_result_bytes));
        auto estimate = engine.backend->estimate_tableau_memory();
        if (!estimate.ok()) return abort(std::move(estimate).error());
        // Reports the staging budget on top of the tableau estimate, so the control sees the
        // batch's expected footprint before the result buffers are allocated.
        if (auto observed = control.observe_memory_and_poll(common::saturating_add(staging, estimate.value()));
            !observed.ok())
            return abort(std::move(observed).error());
        if (auto polled = control.poll_operation_control(); !polled.ok()) return abort(std::move(polled).error());
        std::vector<OperationReport> reports;
        std::vector<CheckEventItem> items;
        try {
            // Both lists are reserved for n entries before the first query, so the loop does not
            // reallocate them and a shortage of memory is met before any query has run.
            reports.reserve(n);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return abort(resource_limit_error("native query result allocation failed", "max_batch_result_bytes",
                                              staging, limits.max_batch_result_bytes));
        }
        try {
            items.reserve(n);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return abort(resource_limit_error("native query event allocation failed", "max_batch_result_bytes",
                                              staging, limits.max_batch_result_bytes));
        }
        OperationStatistics statistics;
        // Set ahead of the loop, which does no harm on failure: the abort path ignores the
        // statistics, so only a batch that finishes has its checks counted.
        statistics.checks = n;
        statistics.batches = 1;
        for (const QueryRequest& request : batch.requests) {
            if (auto polled = control.poll_operation_control(); !polled.ok()) return abort(std::move(polled).error());
            auto report = run_one_query(engine, request, control, batch.cancellation);
            // The first failing query ends the batch and the reports gathered so far are
            // discarded, which keeps the promise of all results or one error.
            if (!report.ok()) return abort(std::move(report).error());
            add_counters(statistics.counters, report.value());
            if (report->status == ReportStatus::short_circuited)
                statistics.short_circuited = common::saturating_add(statistics.short_circuited, 1);
            // Each item keeps its own copy of the report and digest, because the report is moved
            // into the result list on the next line.
            items.push_back(CheckEventItem{report.value(), true, request.validated_query_digest});
            reports.push_back(std::move(report).value());
        }
        // The last point at which a cancellation still counts as an abort; after it, the batch is
        // logged as completed.
        if (auto polled = control.poll_operation_control(); !polled.ok()) return abort(std::move(polled).error());
        // Bypasses the abort helper: part of the group may already be in the log, and aborting
        // would add a second started event for the same operation.
        TW_TRY_STATUS(emit_operation_events(log, info, statistics, items));
        return reports;
    });
}

}  // namespace

NativeResult<std::vector<OperationReport>> run_query_batch(NativeEngine& engine, const QueryBatch& batch) {
    return run_batch_of(engine, batch, batch.requests.size());
}

NativeError query_batch_allocation_failed() {
    return make_native_error(ExceptionKind::ResourceLimitError, "NATIVE_INPUT_SIZE_LIMIT",
                             "query batch allocation failed");
}

NativeStatus refuse_oversized_batch(SessionOperation& operation, uint64_t count) {
    SessionCore& core = operation.core();
    return contain_session_panic(core, [&]() -> NativeStatus {
        NativeEngine& engine = *operation.state().engine;
        // A count within the limit returns at once, with no poll, no operation ID and no event,
        // leaving those to the real run.
        if (count <= engine.limits.max_batch_queries) return {};
        TW_TRY_STATUS(poll_cancellation_reading_clock(*operation.cancellation()));
        CancellationControl control(operation.cancellation());
        // The request list stays empty; only the count is passed on, and the item limit refuses it
        // before the requests are used.
        QueryBatch batch;
        batch.control = &control;
        batch.cancellation = operation.cancellation();
        auto refused = run_batch_of(engine, batch, count);
        if (!refused.ok()) return common::fail(std::move(refused).error());
        // Reached only if the runner accepted a count that was over the limit just above, so
        // success here means the two checks disagree.
        return common::fail(native_invariant_error("an oversized query batch was not refused"));
    });
}

}  // namespace tarnwick::session
