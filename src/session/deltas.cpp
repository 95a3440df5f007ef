// apply_delta and reset_query_state. A delta is validated completely against
// the permanent program and answered with whether it would change that
// program; the session itself is not modified, so a delta can be checked any
// number of times without disturbing answers, events or counters.
#include "session/operations.hpp"

#include "input_wire/delta.hpp"

namespace tarnwick::session {

using lib::poll_cancellation_reading_clock;

// Works under the session operation alone and never takes the engine's lock, because it reads only
// the session's program. `delta` is consumed. A cancelled poll or a rejected document comes back
// as an ordinary error, while an escaping exception poisons the session.
NativeResult<std::vector<uint8_t>> apply_delta(SessionOperation& operation, std::vector<uint8_t> delta) {
    SessionCore& core = operation.core();
    return contain_session_panic(core, [&]() -> NativeResult<std::vector<uint8_t>> {
        TW_TRY_STATUS(poll_cancellation_reading_clock(*operation.cancellation()));
        const SessionProgram& program = *operation.state().program;
        auto read = input_wire::read_delta_document(std::move(delta), input_wire::session_input_limits(),
                                                    program.document.program, program.permanent_program_sha256);
        if (!read.ok()) return common::fail(std::move(read).error());
        // The reader is given no cancellation handle, so a cancel or timeout that arrives while it
        // works is noticed only here, before a result is encoded.
        TW_TRY_STATUS(poll_cancellation_reading_clock(*operation.cancellation()));
        const input_wire::DeltaDocument& document = read.value();
        // Equal digests alone are not enough: a delta with matching digests and one added fact
        // still encodes 2, and only matching digests with both lists empty encode 1.
        const bool unchanged = document.target_program_digest == document.base_program_digest &&
                               document.fact_additions.empty() && document.fact_removals.empty();
        return result_wire::encode_delta_result_document(unchanged ? 1 : 2);
    });
}

// Two traps are nested: a throw once the engine operation is held poisons the engine only, one
// before that poisons the session.
NativeStatus reset_query_state(SessionOperation& operation) {
    SessionCore& core = operation.core();
    return contain_session_panic(core, [&]() -> NativeStatus {
        NativeEngine& engine = *operation.state().engine;
        auto scoped = EngineOperation::begin(engine);
        if (!scoped.ok()) return common::fail(std::move(scoped).error());
        return contain_engine_panic(engine, [&]() -> NativeStatus {
            EventLog& log = engine.events;
            TW_TRY_ASSIGN(uint64_t id, begin_operation(log, 3));
            const OperationInfo info{id, 1, OperationKind::reset};
            engine.backend->drop_operation_state();
            auto verified = engine.backend->verify_permanent_state();
            if (!verified.ok()) {
                NativeError error = std::move(verified).error();
                // A failed check is a returned error, which the surrounding trap does not see, so
                // the engine is poisoned by hand. The event's own result is dropped so that the
                // caller gets the verification error.
                engine.poisoned.store(true, std::memory_order_release);
                (void)emit_operation_aborted_event(log, info, error.code);
                return common::fail(std::move(error));
            }
            OperationStatistics statistics;
            statistics.query_state_resets = 1;
            return emit_operation_events(log, info, statistics, {});
        });
    });
}

}  // namespace tarnwick::session
