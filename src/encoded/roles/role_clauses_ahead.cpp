/*
 * Compiles the role clauses on a worker thread and later hands them over, or compiles them in the
 * caller's thread instead. The constructor starts the worker when there are enough records, and
 * `run` leaves its outcome in `result_`. The other side reads `result_` after joining, and that
 * join is what orders the two threads. A worker that could not start or that threw leaves
 * `result_` empty, which sends `take` down the in-turn path.
 */
#include "encoded/roles/role_clauses_ahead.hpp"

#include <exception>
#include <utility>

namespace tarnwick::encoded::roles {

namespace {

uint64_t record_count(const RoleClauseInputs& in) {
    // Sizes of lists held in memory cannot overflow.
    return in.object_roles.symbols.values.size() + in.data_properties.symbols.values.size() +
           in.simple_inclusions.size() + in.data_inclusions.size() + in.complex_inclusions.size() +
           in.clashes.clashes.size();
}

// These limits must be equal because the program reports totals for work and owned bytes alone,
// which `take` can compare with narrower limits.
bool same_count_limits(const RoleClauseLimits& a, const RoleClauseLimits& b) {
    return a.max_predicates == b.max_predicates && a.max_clauses == b.max_clauses && a.max_atoms == b.max_atoms &&
           a.max_provenance_entries == b.max_provenance_entries && a.max_manifest_bytes == b.max_manifest_bytes;
}

}  // namespace

RoleClausesAhead::RoleClausesAhead(const RoleClauseInputs& inputs, const RoleClauseLimits& limits,
                                   uint64_t min_records)
    : inputs_(inputs), limits_(limits) {
    if (record_count(inputs) < min_records) return;
    try {
        worker_ = std::thread([this] { run(); });
        started_ = true;
    } catch (const std::exception&) {
        // No thread (std::system_error) or no room for one: in turn.
    }
}

RoleClausesAhead::~RoleClausesAhead() {
    if (!worker_.joinable()) return;
    // Relaxed order is enough: the flag carries no data, and the join below does the
    // synchronising.
    stop_.store(true, std::memory_order_relaxed);
    worker_.join();
}

void RoleClausesAhead::run() noexcept {
    try {
        result_.emplace(compile_role_clauses_before_model(inputs_, limits_, &stop_));
    } catch (...) {
        // Run in turn, where it throws as it always would.
        result_.reset();
    }
}

EncodedResult<RoleClauseProgram> RoleClausesAhead::take(const rules::RoleModelIR& role_model,
                                                        const RoleClauseLimits& limits) {
    if (worker_.joinable()) {
        worker_.join();
        TW_TRY_STATUS(check_role_clause_inputs(inputs_, role_model));
        if (result_ && result_->ok() && same_count_limits(limits_, limits) &&
            result_->value().work_units_used <= limits.max_work &&
            result_->value().owned_bytes_used <= limits.max_owned_bytes)
            return std::move(*result_);
        // Frees the rejected program first, so that two are not held during the run in turn.
        result_.reset();
    }
    return compile_role_clauses(inputs_.object_roles, inputs_.data_properties, inputs_.simple_inclusions,
                                inputs_.data_inclusions, inputs_.complex_inclusions, inputs_.clashes, role_model,
                                limits);
}

}  // namespace tarnwick::encoded::roles
