// The role clauses made on a worker thread while the driver builds the
// object-role hierarchy, the role semantics, the automata and the frozen
// model. On a large role set the clauses are the longest of those stages,
// and they read only the merged records: of the frozen model they need
// the inverse map and the bottom identifiers, which the model copies from
// the signatures.
//
// The worker runs under the limits of the moment it starts, which are the
// widest the stage can later be given (the driver's budget only shrinks).
// `take` first checks the inputs against the frozen model as the stage in
// turn would, with its errors. It then hands the worker's program over only
// when the worker succeeded, its count limits are the ones given, and its
// work and owned bytes fit the limits given. Every charge is a running
// total checked against its limit, so such a run passes every charge under
// the narrower limits too. Otherwise the stage runs in turn, so it fails
// where and as it always would. The program, the counters and the errors
// are those of compile_role_clauses in turn.
//
// Nothing runs ahead for fewer than `min_records` roles and inclusions, or
// when no thread can start. The destructor stops the worker at its next
// work charge and joins it. The inputs must outlive the object and must
// not change while it lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "encoded/roles/role_clauses.hpp"

namespace tarnwick::encoded::roles {

class RoleClausesAhead {
public:
    static constexpr uint64_t kDefaultMinRecords = 4096;

    RoleClausesAhead(const RoleClauseInputs& inputs, const RoleClauseLimits& limits,
                     uint64_t min_records = kDefaultMinRecords);
    ~RoleClausesAhead();
    RoleClausesAhead(const RoleClausesAhead&) = delete;
    RoleClausesAhead& operator=(const RoleClausesAhead&) = delete;

    // compile_role_clauses over the inputs, `role_model` and `limits`.
    // Called at most once.
    EncodedResult<RoleClauseProgram> take(const rules::RoleModelIR& role_model, const RoleClauseLimits& limits);

    // Whether a worker was started; for tests.
    bool started() const { return started_; }

private:
    void run() noexcept;

    RoleClauseInputs inputs_;
    RoleClauseLimits limits_;
    std::optional<EncodedResult<RoleClauseProgram>> result_;
    std::atomic<bool> stop_{false};
    bool started_ = false;
    std::thread worker_;
};

}  // namespace tarnwick::encoded::roles
