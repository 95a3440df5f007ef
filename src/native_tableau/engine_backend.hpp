// The engine as the session knows it: the one header of the engine the
// session includes. The session owns locking, guards, events and answers;
// everything that reasons sits behind `EngineBackend`, so the session's own
// rules (one operation at a time, events, remembered consistency, batch
// limits, recovery after a failure) can be tested against a scripted engine as
// well as run against the real one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "input_wire/config.hpp"
#include "input_wire/program.hpp"
#include "input_wire/query.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "native_tableau/model_view.hpp"
#include "result_wire/result_document.hpp"

namespace tarnwick::native_tableau {

using lib::CancellationRef;
using lib::NativeResult;
using lib::NativeStatus;
using lib::OperationControl;

// Positions of the thirteen counters of an operation report.
enum ReportCounter : size_t {
    kSchedulerSteps = 0,
    kDeltaGenerations = 1,
    kDeltaRows = 2,
    kRuleMatches = 3,
    kReservedCounter = 4,
    kNominalActions = 5,
    kExistentialActions = 6,
    kDisjunctionActions = 7,
    kDatatypeComponents = 8,
    kBlockingRefreshes = 9,
    kBlockingChecks = 10,
    kValidationPasses = 11,
    kBacktracks = 12,
};
inline constexpr size_t kReportCounterCount = 13;

enum class ReportStatus : uint8_t { computed = 0, short_circuited = 1, failed = 2 };

struct OperationReport {
    std::array<uint64_t, kReportCounterCount> counters{};
    result_wire::CheckOutcome outcome = result_wire::CheckOutcome::unsatisfiable;
    ReportStatus status = ReportStatus::computed;
    bool rememberable = false;
};

// The checked program a session keeps: the clause program with what came
// with it, and the digests the getters and delta checks read.
struct SessionProgram {
    input_wire::OntologyDocument document;
    input_wire::Digest ontology_fingerprint{};
    input_wire::Digest permanent_program_sha256{};
    std::array<input_wire::Digest, 3> source_fingerprints{};
};

class EngineBackend {
public:
    virtual ~EngineBackend() = default;

    // Construction check of the permanent state (tableau invariants, rule
    // engine ready).
    [[nodiscard]] virtual NativeStatus check_permanent_ready() = 0;
    // Checks of a query against the session that need no engine change;
    // failures are the query's invalid-input errors.
    [[nodiscard]] virtual NativeStatus precheck_query(const input_wire::QueryRequest& request) = 0;
    // One operation (no request: the consistency of the permanent program).
    // Errors of kind 10 or 13 set `poisoned` before they are returned.
    [[nodiscard]] virtual NativeResult<OperationReport> run_native_operation(
        const input_wire::QueryRequest* request, OperationControl& control, const CancellationRef& cancellation,
        uint64_t max_scheduler_steps, std::atomic<bool>& poisoned) = 0;
    [[nodiscard]] virtual NativeResult<uint64_t> estimate_tableau_memory() = 0;
    // Drops any per-operation state; true when there was one.
    virtual bool drop_operation_state() = 0;
    // Tableau invariants, rule engine and blocking state of the permanent state.
    [[nodiscard]] virtual NativeStatus verify_permanent_state() = 0;
    // A model of the permanent program, for a program known to be
    // consistent: the committed permanent tableau when a permanent operation
    // left it as its committed root, else the final tableau of one more
    // scheduler run on a private instantiation (whose facts then carry the
    // branches they rest on). None when neither is to be had (an engine that
    // keeps no tableau, or a private run that failed for a reason other than
    // cancellation, which is returned).
    [[nodiscard]] virtual NativeResult<std::optional<native_tableau::TableauModelView>> read_permanent_model(
        OperationControl& control, const CancellationRef& cancellation, uint64_t max_scheduler_steps) {
        (void)control;
        (void)cancellation;
        (void)max_scheduler_steps;
        return std::optional<native_tableau::TableauModelView>();
    }
    // Asks that the next query operation that ends satisfiable leave the view
    // of its final tableau over `individuals` (ascending) for
    // `take_query_model`, read as `facts` says; an engine that keeps no
    // tableau leaves none.
    // With `walks`, the view also holds the walks of `walk_implied_edges`
    // from the first individual.
    virtual void request_query_model(std::vector<uint32_t> individuals, native_tableau::ModelFacts facts,
                                     bool walks = false) {
        (void)individuals;
        (void)facts;
        (void)walks;
    }
    // The view left by the last query since the request (none when it ended
    // inconsistent or failed), ending the request.
    virtual std::optional<native_tableau::TableauModelView> take_query_model() { return std::nullopt; }
};

// Instantiates the real engine for a session program under a private,
// never-cancelled state; `checked`, when given, is the engine's check of
// the program, taken in place of checking it again.
[[nodiscard]] NativeResult<std::unique_ptr<EngineBackend>> instantiate_engine_backend(
    const std::shared_ptr<const SessionProgram>& program, const input_wire::NativeConfig& config,
    const CancellationRef& construction_cancellation, std::optional<rules::CheckedRuleProgram> checked = std::nullopt);

}  // namespace tarnwick::native_tableau
