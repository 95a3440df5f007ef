// The real engine behind a session: the instantiated native program, the
// operation runner, and the model of the program that realization reads. The
// program is shared with the session through an aliasing pointer so that the
// clause program is held once.
#include "native_tableau/engine_backend.hpp"

#include <new>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "native_tableau/phases.hpp"
#include "native_tableau/runner.hpp"
#include "rules/engine/checkpoints.hpp"
#include "rules/engine/engine.hpp"
#include "native_tableau/native_program.hpp"
#include "store/state.hpp"

namespace tarnwick::native_tableau {

namespace {

// Flattens the scheduler's named totals into the positional counter array of the report and starts
// it off as rememberable; `run_native_operation` takes that back for queries.
OperationReport report_from_outcome(const native_tableau::SchedulerOutcome& outcome) {
    OperationReport report;
    // The order must match `ReportCounter`, because readers find a counter by position alone. The
    // literal 0 fills `kReservedCounter` at index 4, so `nominal_actions` lands at index 5;
    // without it each later counter would shift down by one. A short list would still compile,
    // with zeros at the end.
    report.counters = {outcome.steps,
                       outcome.delta_generations,
                       outcome.delta_rows,
                       outcome.rule_matches,
                       0,
                       outcome.nominal_actions,
                       outcome.existential_actions,
                       outcome.disjunction_actions,
                       outcome.datatype_components,
                       outcome.blocking_refreshes,
                       outcome.blocking_checks,
                       outcome.validation_passes,
                       outcome.backtracks};
    report.outcome =
        outcome.satisfiable ? result_wire::CheckOutcome::satisfiable : result_wire::CheckOutcome::unsatisfiable;
    report.status = ReportStatus::computed;
    // A permanent operation that ended either way has settled the program's
    // consistency: the runner commits its root or recovers and reports an error.
    report.rememberable = true;
    return report;
}

// Holds the permanent program for the backend's whole life, plus at most one pending request for a
// query model. `request_query_model` arms that request, a query run is given it to fill, and
// `take_query_model` hands over the result and disarms it.
class NativeEngineBackend final : public EngineBackend {
public:
    explicit NativeEngineBackend(native_tableau::NativeProgram program) : program_(std::move(program)) {}

    NativeStatus check_permanent_ready() override {
        if (!program_.permanent) return common::fail(lib::native_invariant_error("native engine has no permanent state"));
        // The tableau goes first because the engine check below reads the same tableau; a failure
        // here returns before the engine is looked at.
        TW_TRY_STATUS(store::check_tableau_state_invariants(program_.permanent->tableau));
        return rules::engine::check_rule_engine_ready(program_.permanent->engine, program_.permanent->tableau);
    }

    NativeStatus precheck_query(const input_wire::QueryRequest& request) override {
        return native_tableau::check_query_against_session(program_, request);
    }

    NativeResult<OperationReport> run_native_operation(const input_wire::QueryRequest* request,
                                                       OperationControl& control, const CancellationRef& cancellation,
                                                       uint64_t max_scheduler_steps,
                                                       std::atomic<bool>& poisoned) override {
        // The capture is passed on only for a query, so a permanent run leaves an armed request
        // pending. The pointer reaches into `capture_` itself, which therefore must not be reset
        // or armed again until the call returns.
        auto outcome = native_tableau::run_native_operation(program_, request, control, cancellation,
                                                            max_scheduler_steps, poisoned,
                                                            request && capture_ ? &*capture_ : nullptr);
        if (!outcome.ok()) return common::fail(std::move(outcome).error());
        OperationReport report = report_from_outcome(outcome.value());
        // A query's outcome depends on the query as well as the program, so it must not be
        // remembered as the consistency of the program alone.
        if (request) report.rememberable = false;
        return report;
    }

    void request_query_model(std::vector<uint32_t> individuals, native_tableau::ModelFacts facts,
                             bool walks) override {
        // Emplacing replaces any earlier request together with a model nobody took, so the latest
        // request wins and never shows an older query's view.
        capture_.emplace();
        capture_->individuals = std::move(individuals);
        capture_->facts = facts;
        capture_->walks = walks;
    }

    std::optional<native_tableau::TableauModelView> take_query_model() override {
        std::optional<native_tableau::TableauModelView> out;
        // The result is empty both when nothing was requested and when the request was left
        // without a model; callers can't tell the two apart.
        if (capture_) out = std::move(capture_->model);
        // Ends the request even if no model arrived, so later queries run without a capture and a
        // second call returns nothing.
        capture_.reset();
        return out;
    }

    NativeResult<uint64_t> estimate_tableau_memory() override {
        return native_tableau::estimate_active_memory(program_);
    }

    bool drop_operation_state() override {
        // Read before the reset, which would otherwise make the answer always false. A second call
        // in a row returns false.
        bool had = program_.operation != nullptr;
        program_.operation.reset();
        return had;
    }

    // The tableau, the rule engine and then the blocking state, which the
    // blocking verification checks in that order itself.
    NativeStatus verify_permanent_state() override {
        if (!program_.permanent) return common::fail(lib::native_invariant_error("native engine has no permanent state"));
        return native_tableau::verify_engine_blocking(*program_.permanent);
    }

    NativeResult<std::optional<native_tableau::TableauModelView>> read_permanent_model(
        OperationControl& control, const CancellationRef& cancellation, uint64_t max_scheduler_steps) override {
        using View = std::optional<native_tableau::TableauModelView>;
        // A committed tableau that is already a complete model is read in place, which spends no
        // scheduler steps and builds no second engine.
        if (native_tableau::permanent_state_is_complete_model(program_)) {
            TW_TRY_ASSIGN(native_tableau::TableauModelView view,
                          native_tableau::read_tableau_model(*program_.permanent, program_.named_individuals, control,
                                                             native_tableau::ModelFacts::touching_named));
            return View(std::move(view));
        }
        auto scratch = run_private_model(control, cancellation, max_scheduler_steps);
        // Success includes an empty view, which the private run returns when it ends
        // unsatisfiable; only errors go on to the poll below.
        if (scratch.ok()) return scratch;
        // Whatever stopped the private run (a limit, an engine fault) only
        // costs the shortcut: the checks decide every fact as before. A
        // cancellation, though, is the caller's and still stands.
        TW_TRY_STATUS(control.poll_operation_control());
        return View();
    }

private:
    // One scheduler run on a fresh instantiation of the permanent program,
    // kept apart from the session's engine so that nothing of it can reach
    // the committed state; its final tableau is read and dropped.
    NativeResult<std::optional<native_tableau::TableauModelView>> run_private_model(
        OperationControl& control, const CancellationRef& cancellation, uint64_t max_scheduler_steps) {
        using View = std::optional<native_tableau::TableauModelView>;
        try {
            // Builds from the same clause program, named individuals, digest and settings as the
            // session's engine, so the run answers for the same program under the same strategies.
            TW_TRY_ASSIGN(native_tableau::NativeProgram scratch,
                          native_tableau::build_native_program(program_.program, program_.named_individuals,
                                                      program_.permanent_program_digest, cancellation,
                                                      program_.settings));
            // The private state lives beside the permanent one; what it
            // holds counts against the operation's memory limit.
            TW_TRY_ASSIGN(uint64_t before, estimate_private_memory(scratch));
            // Observed once before the run, so that two states already over the limit stop here,
            // and again afterwards to count what the run added.
            TW_TRY_STATUS(control.observe_memory_and_poll(before));
            // Rollback is left to the caller because `scratch` is dropped on every way out. With
            // `in_phase`, the existential phase would copy the tableau before each expansion
            // merely to restore a state nobody keeps.
            TW_TRY_ASSIGN(native_tableau::SchedulerOutcome outcome,
                          native_tableau::run_tableau_scheduler(scratch, control, cancellation, max_scheduler_steps,
                                                                native_tableau::StepRollback::by_caller));
            TW_TRY_ASSIGN(uint64_t after, estimate_private_memory(scratch));
            TW_TRY_STATUS(control.observe_memory_and_poll(after));
            if (!outcome.satisfiable) return View();
            // The view has to be read here, while `scratch` still exists; its tableau is destroyed
            // on return.
            TW_TRY_ASSIGN(native_tableau::TableauModelView view,
                          native_tableau::read_tableau_model(*scratch.permanent, scratch.named_individuals, control,
                                                             native_tableau::ModelFacts::touching_named));
            return View(std::move(view));
        } catch (const std::exception& thrown) {
            // Only allocation failures become an error result, which `read_permanent_model` then
            // turns into no view; other exceptions pass through.
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(lib::allocation_failed_error("private model run"));
        }
    }

    NativeResult<uint64_t> estimate_private_memory(const native_tableau::NativeProgram& scratch) {
        TW_TRY_ASSIGN(uint64_t own, rules::engine::estimate_tableau_memory(scratch.permanent->tableau,
                                                                          scratch.permanent->engine));
        TW_TRY_ASSIGN(uint64_t permanent, rules::engine::estimate_tableau_memory(program_.permanent->tableau,
                                                                                program_.permanent->engine));
        // Saturates so that a huge sum can't wrap round to a small one and slip under the limit:
        // 10 below the 64-bit maximum plus 50 gives the maximum, not 39.
        return common::saturating_add(own, permanent);
    }

    native_tableau::NativeProgram program_;
    // Engaged exactly while a model request is pending.
    std::optional<native_tableau::QueryModelCapture> capture_;
};

}  // namespace

NativeResult<std::unique_ptr<EngineBackend>> instantiate_engine_backend(
    const std::shared_ptr<const SessionProgram>& program, const input_wire::NativeConfig& config,
    const CancellationRef& construction_cancellation, std::optional<rules::CheckedRuleProgram> checked) {
    // Points at the clause program inside the document but shares ownership of the whole
    // `SessionProgram`, so the document lives as long as the engine holds this pointer.
    std::shared_ptr<const rules::ClauseProgram> clauses(program, &program->document.program);
    native_tableau::InstantiationSettings settings;
    settings.disjunction_learning = config.disjunction_learning != 0;
    // The configuration reader admits only the strategies' bytes.
    settings.existentials = static_cast<native_tableau::ExistentialStrategy>(config.existentials);
    settings.blocking = config.blocking;
    // `clauses` and `checked` are moved from here and must not be used afterwards; `program` stays
    // valid for the caller.
    auto built = native_tableau::build_native_program(std::move(clauses), program->document.named_individuals,
                                             program->permanent_program_sha256, construction_cancellation, settings,
                                             std::move(checked));
    if (!built.ok()) return common::fail(std::move(built).error());
    try {
        return std::unique_ptr<EngineBackend>(new NativeEngineBackend(std::move(built).value()));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::native_invariant_error("native engine allocation failed"));
    }
}

}  // namespace tarnwick::native_tableau
