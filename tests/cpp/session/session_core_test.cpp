// The session core over a scripted engine: guard order, close, poisoning,
// the remembered consistency, batch limits, the events every operation leaves
// and the event document, and the debug hooks. The engine is scripted so
// that each rule of the session can be driven into exactly the path it guards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/sha256.hpp"
#include "realization_bridge/bridge.hpp"
#include "session/core.hpp"
#include "session/operations.hpp"

using namespace tarnwick;
using namespace tarnwick::lib;
using namespace tarnwick::session;

namespace session_core_test {

// Holds what the fake engine should do and tallies how it was used. The backend keeps only a
// reference to it, so a test can change the behaviour after the session is built and read the
// counts afterwards, and the script has to outlive the session.
struct Script {
    std::function<NativeResult<OperationReport>(const input_wire::QueryRequest*, OperationControl&,
                                                std::atomic<bool>&)>
        run;
    // Counts entries into the backend, including a run whose opening poll fails, because the
    // increment comes before the poll. A test that expects an unchanged count therefore proves
    // that the session answered without reaching the engine.
    int runs = 0;
    int drops = 0;
    bool verify_fails = false;
};

class ScriptedBackend final : public EngineBackend {
public:
    explicit ScriptedBackend(Script& script) : script_(script) {}
    NativeStatus check_permanent_ready() override { return {}; }
    NativeStatus precheck_query(const input_wire::QueryRequest&) override { return {}; }
    // Stands in for a real run: count, poll once, then hand over to the script. A poll that
    // reports an interrupt returns its error from here and the script is not called. The script
    // also receives the poison flag, so it can set it as a failing engine would.
    NativeResult<OperationReport> run_native_operation(const input_wire::QueryRequest* request,
                                                       OperationControl& control, const CancellationRef&, uint64_t,
                                                       std::atomic<bool>& poisoned) override {
        ++script_.runs;
        TW_TRY_STATUS(control.poll_operation_control());
        return script_.run(request, control, poisoned);
    }
    NativeResult<uint64_t> estimate_tableau_memory() override { return uint64_t{1000}; }
    bool drop_operation_state() override {
        ++script_.drops;
        return false;
    }
    // The reset test flips this switch after a first successful reset, which is why the flag is
    // read at call time instead of being fixed at construction.
    NativeStatus verify_permanent_state() override {
        if (script_.verify_fails) return common::fail(native_invariant_error("queue priorities and membership are inconsistent"));
        return {};
    }

private:
    Script& script_;
};

// Builds the default answer. The counters are nonzero so that a freshly computed report can be
// told from a remembered one, whose counters read 0, and the rememberable mark lets the engine
// keep the answer as its consistency.
OperationReport satisfiable(uint64_t rows = 5) {
    OperationReport report;
    report.outcome = result_wire::CheckOutcome::satisfiable;
    report.counters[kDeltaRows] = rows;
    report.counters[kBacktracks] = 2;
    report.rememberable = true;
    return report;
}

// Owns one session over one scripted engine. Members are destroyed in reverse order, so the
// session and the backend inside it go before the script they refer to; keep the script declared
// ahead of the session. Copying a fixture would leave the copied session tied to the first
// fixture's script.
struct Fixture {
    Script script;
    CancellationRef cancellation;
    NativeSession session;

    explicit Fixture(std::shared_ptr<SessionProgram> program = std::make_shared<SessionProgram>()) {
        script.run = [](const input_wire::QueryRequest*, OperationControl&, std::atomic<bool>&)
            -> NativeResult<OperationReport> { return satisfiable(); };
        cancellation = new_cancellation_handle(std::nullopt, std::nullopt).value();
        auto built = construct_session_with_backend(std::move(program), input_wire::NativeConfig{},
                                                    cancellation, std::make_unique<ScriptedBackend>(script),
                                                    std::nullopt, false);
        // A fatal assertion returns from the function, which a constructor cannot do in this
        // framework, so the check is a non-fatal one.
        EXPECT_TRUE(built.ok());
        session = std::move(built).value();
    }
    SessionCore& core() { return *session.core; }
    NativeEngine& engine() { return *session.core->state->engine; }
    // The returned operation holds the session until it is finished or destroyed. Tests put it in
    // its own block, or call finish, before they drain or begin again; otherwise the next begin is
    // refused with CONCURRENT_MUTATION.
    SessionOperation begin() {
        auto op = SessionOperation::begin(session.core);
        EXPECT_TRUE(op.ok()) << (op.ok() ? "" : op.error().message);
        return std::move(op).value();
    }
};

// The parts of an 80-byte event record that the tests compare. The code stays empty unless the
// record's flags say that it has one.
struct DecodedEvent {
    uint8_t operation_kind, event_kind, answer;
    uint32_t flags, completed, total;
    uint64_t sequence, operation_id;
    std::string code;
};

// Reads a little-endian number by walking from its highest byte down to its lowest. The bytes 10
// 27 (hex) with a width of 2 give 0x27 first and then 0x2710, which is 10000. The width may be at
// most 8, and the caller must keep the range inside the buffer.
uint64_t le(const std::vector<uint8_t>& d, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + i];
    return v;
}

// Parses the document independently of the encoder, so a layout change shows up here. It expects a
// 64-byte header, then 80 bytes per record, then one string table: two records and a 14-byte table
// make 64 + 160 + 14 = 238 bytes. Records are returned in document order.
std::vector<DecodedEvent> decode_events(const std::vector<uint8_t>& doc) {
    EXPECT_EQ(std::memcmp(doc.data(), "TRNWTEV\0", 8), 0);
    EXPECT_EQ(le(doc, 8, 2), 1u);
    EXPECT_EQ(le(doc, 10, 2), 80u);
    EXPECT_EQ(le(doc, 16, 8), doc.size());
    const uint32_t count = uint32_t(le(doc, 24, 4));
    const uint32_t strings = uint32_t(le(doc, 28, 4));
    EXPECT_EQ(doc.size(), 64u + 80u * count + strings);
    // The digest at bytes 32 to 63 covers the records and the string table but not the header, so
    // the header fields are checked one by one above.
    auto digest = common::sha256_digest(std::span<const uint8_t>(doc.data() + 64, doc.size() - 64));
    EXPECT_EQ(std::memcmp(doc.data() + 32, digest.data(), 32), 0);
    const size_t table = 64 + 80 * size_t{count};
    std::vector<DecodedEvent> out;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t r = 64 + 80 * size_t{i};
        DecodedEvent e{uint8_t(doc[r + 2]), uint8_t(doc[r + 3]), uint8_t(doc[r + 64]), uint32_t(le(doc, r + 4, 4)),
                       uint32_t(le(doc, r + 24, 4)), uint32_t(le(doc, r + 28, 4)), le(doc, r + 8, 8),
                       le(doc, r + 16, 8), {}};
        // The offset counts from the start of the string table, not of the document, which is why
        // the table position is added below. Bit 2 of the flags tells whether the pair means
        // anything.
        const uint32_t offset = uint32_t(le(doc, r + 72, 4)), length = uint32_t(le(doc, r + 76, 4));
        if (e.flags & 2) e.code.assign(reinterpret_cast<const char*>(doc.data() + table + offset), length);
        out.push_back(e);
    }
    return out;
}

// Takes the whole log out of the engine, so a second call sees just what was logged since. It
// begins an operation of its own, which means the caller must have ended any it holds, and the
// drain leaves no events of its own.
std::vector<DecodedEvent> drain(Fixture& f) {
    auto op = f.begin();
    auto doc = drain_events(op);
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message);
    return decode_events(doc.value());
}

// Each row drops the strongest reason of the row before it, so the next one down has to surface.
// The last row has no reason left and must succeed.
TEST(SessionGuard, ReportsTheMostPermanentReasonFirst) {
    struct Case {
        bool closed, forked, poisoned, active;
        std::string_view code;
    };
    const Case cases[] = {
        {true, true, true, true, "DISPOSED_REASONER"},  {false, true, true, true, "NATIVE_FORK"},
        {false, false, true, true, "NATIVE_PANIC"},     {false, false, false, true, "CONCURRENT_MUTATION"},
        {false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        SessionCore core;
        // A process ID other than the current one is enough to look like a forked child, so no
        // real fork is needed here.
        core.owner = c.forked ? current_process_id() + 1 : current_process_id();
        core.closed = c.closed;
        core.poisoned = c.poisoned;
        core.active = c.active;
        auto status = guard_session_operation(core);
        if (c.code.empty()) {
            EXPECT_TRUE(status.ok());
            // Success is what takes the flag: it was false before the call and belongs to the
            // caller afterwards.
            EXPECT_TRUE(core.active.load());
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().code, c.code);
            // In the refused rows the flag was already set, so this shows that a refusal leaves
            // another operation's claim standing.
            EXPECT_EQ(core.active.load(), c.active) << "a refused guard must not take the flag";
        }
    }
}

// Poison outranks activity here too, but under a different code: a poisoned engine reports
// NATIVE_SESSION_POISONED where a poisoned session reports NATIVE_PANIC.
TEST(SessionGuard, EngineGuardRefusesPoisonedAndBusyEngines) {
    NativeEngine engine;
    engine.owner = current_process_id();
    engine.poisoned = true;
    engine.active = true;
    auto poisoned = guard_engine_operation(engine);
    ASSERT_FALSE(poisoned.ok());
    EXPECT_EQ(poisoned.error().code, "NATIVE_SESSION_POISONED");
    engine.poisoned = false;
    auto busy = guard_engine_operation(engine);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().code, "CONCURRENT_MUTATION");
}

// Every way a held operation can end, on the session, the engine and close:
// the lock is free again and the active flag cleared, and only a panic on
// its way out leaves the lock marked, which refuses every later locker.
TEST(SessionHeldOperation, EndsWithTheLockFreeAndTheFlagClearedOnEveryPath) {
    // Describes how to reach the lock, the flag and the operation of one guarded object, so that
    // the session and the engine run through the same checks. The accessors return references
    // because the tests both read and set the members.
    struct Record {
        const char* name;
        std::function<MarkedMutex&(Fixture&)> lock;
        std::function<std::atomic<bool>&(Fixture&)> active;
        std::function<NativeStatus(Fixture&)> begin;  // begins and ends at once
        std::function<void(Fixture&)> close;           // leaves the record closed
    };
    const Record records[] = {
        {"session", [](Fixture& f) -> MarkedMutex& { return f.core().lock; },
         [](Fixture& f) -> std::atomic<bool>& { return f.core().active; },
         [](Fixture& f) -> NativeStatus {
             // The operation is a local, so it ends when the lambda returns. The checks that
             // follow see the state after its destructor, on success and on refusal alike.
             auto op = SessionOperation::begin(f.session.core);
             if (!op.ok()) return common::fail(std::move(op).error());
             return {};
         },
         [](Fixture& f) { f.core().state.reset(); }},
        {"engine", [](Fixture& f) -> MarkedMutex& { return f.engine().lock; },
         [](Fixture& f) -> std::atomic<bool>& { return f.engine().active; },
         [](Fixture& f) -> NativeStatus {
             // Begins on the engine directly, without a session operation around it, so the
             // outcome depends on the engine's own lock and flag.
             auto op = EngineOperation::begin(f.engine());
             if (!op.ok()) return common::fail(std::move(op).error());
             return {};
         },
         [](Fixture& f) { f.engine().backend.reset(); }},
    };
    // Probes by taking the lock and giving it straight back, so the lock is left as it was found.
    // The poisoned mark is a separate member and is not looked at.
    auto lock_is_free = [](MarkedMutex& lock) {
        if (!lock.mutex.try_lock()) return false;
        lock.mutex.unlock();
        return true;
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.name);
        {
            Fixture f;
            ASSERT_TRUE(r.begin(f).ok());
            EXPECT_TRUE(lock_is_free(r.lock(f)));
            EXPECT_FALSE(r.active(f).load());
            EXPECT_FALSE(r.lock(f).poisoned);
        }
        {
            Fixture f;
            // For the session this removes the state but leaves the closed flag false. The guard
            // then lets the operation through, and the refusal comes after the flag was taken, so
            // begin has to undo its own claim.
            r.close(f);
            auto closed = r.begin(f);
            ASSERT_FALSE(closed.ok());
            EXPECT_EQ(closed.error().code, "DISPOSED_REASONER");
            EXPECT_TRUE(lock_is_free(r.lock(f)));
            EXPECT_FALSE(r.active(f).load());
        }
        {
            Fixture f;
            // Sets the mark on the lock, not the poisoned flag of the session or engine. The guard
            // does not see it, so the refusal comes from locking and the active flag has to be
            // given back.
            r.lock(f).poisoned = true;
            auto marked = r.begin(f);
            ASSERT_FALSE(marked.ok());
            EXPECT_EQ(marked.error().code, "NATIVE_INVARIANT");
            EXPECT_EQ(marked.error().message, "native session mutex is poisoned");
            EXPECT_TRUE(lock_is_free(r.lock(f)));
            EXPECT_FALSE(r.active(f).load());
        }
    }

    // A panic that escapes while the operations are held marks both locks.
    Fixture f;
    // Unwinding destroys the engine operation first and the session operation second. Both
    // destructors run while the exception is in flight, which is what makes them mark their locks,
    // and both still clear their active flags.
    try {
        auto session = f.begin();
        auto engine = EngineOperation::begin(f.engine());
        ASSERT_TRUE(engine.ok());
        throw std::runtime_error("escaped");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(f.core().lock.poisoned);
    EXPECT_TRUE(f.engine().lock.poisoned);
    EXPECT_FALSE(f.core().active.load());
    EXPECT_FALSE(f.engine().active.load());
    // Close tolerates a poisoned session but not a marked lock. The refusal must also leave the
    // session open and its flag clear, as the last two checks show.
    auto refused = close_session(f.core());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "native session mutex is poisoned");
    EXPECT_FALSE(f.core().active.load());
    EXPECT_FALSE(f.core().closed.load());
}

// The poisoned flag stays set throughout, so the final refusal also shows that being closed
// outranks being poisoned.
TEST(SessionClose, IsFinalIdempotentAndAllowedWhenPoisoned) {
    Fixture f;
    f.core().poisoned = true;
    ASSERT_TRUE(close_session(f.core()).ok());
    EXPECT_TRUE(f.core().closed.load());
    // Close destroys the state, engine included, at once, although the core itself lives on. From
    // here on the fixture's engine accessor must not be used.
    EXPECT_FALSE(f.core().state.has_value());
    EXPECT_TRUE(close_session(f.core()).ok());
    auto op = SessionOperation::begin(f.session.core);
    ASSERT_FALSE(op.ok());
    EXPECT_EQ(op.error().code, "DISPOSED_REASONER");
}

TEST(SessionClose, RefusedWhileAnOperationIsActive) {
    Fixture f;
    auto op = f.begin();
    auto status = close_session(f.core());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "cannot close a native session while an operation is active");
    // Finishing gives the session back while the variable is still in scope, so the close below
    // can succeed.
    op.finish();
    EXPECT_FALSE(f.core().active.load());
    EXPECT_TRUE(close_session(f.core()).ok());
}

// Runs the same consistency check three times against one engine run. The remembered answer saves
// the work, yet the poll and the events of a normal check remain.
TEST(SessionCheck, ConsistencyIsRememberedButStillPolledAndLogged) {
    Fixture f;
    for (int i = 0; i < 2; ++i) {
        auto op = f.begin();
        auto doc = check_query(op, std::nullopt);
        ASSERT_TRUE(doc.ok()) << doc.error().message;
        // One answer makes 128 bytes, a 64-byte header and a 64-byte record; the reads below
        // therefore start at 64.
        ASSERT_EQ(doc->size(), 128u);
        EXPECT_EQ((*doc)[64], 1);
        // The second answer comes from the remembered consistency: no counters.
        EXPECT_EQ(le(doc.value(), 64 + 24, 8), i == 0 ? 5u : 0u);
        // Offset 40 of the record holds the backtracks, which the default script sets to 2.
        EXPECT_EQ(le(doc.value(), 64 + 40, 8), i == 0 ? 2u : 0u);
    }
    EXPECT_EQ(f.script.runs, 1);
    // Two polls of check itself per call, one of the remembered answer.
    const uint64_t polls_before = f.cancellation->poll_count();
    {
        auto op = f.begin();
        ASSERT_TRUE(check_query(op, std::nullopt).ok());
    }
    EXPECT_EQ(f.cancellation->poll_count() - polls_before, 3u);
    auto events = drain(f);
    // Three checks leave three events each. Index 4, for example, is the middle event of the
    // second check: sequence 5, operation 4 / 3 + 1 = 2.
    ASSERT_EQ(events.size(), 9u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].sequence, i + 1);
        EXPECT_EQ(events[i].operation_id, i / 3 + 1);
        EXPECT_EQ(events[i].operation_kind, 1) << "engine operation kind on the wire";
        // A check is logged as started (1), check completed (2) and operation completed (4). Value
        // 3 belongs to a reset and 5 to an abort.
        const uint8_t kinds[3] = {1, 2, 4};
        EXPECT_EQ(events[i].event_kind, kinds[i % 3]);
    }
    // The event log numbers its answers differently from the result document: satisfiable is 2
    // here but 1 in the byte checked above.
    EXPECT_EQ(events[1].answer, 2);
    EXPECT_EQ(events[1].flags, 0u);
    EXPECT_EQ(events[1].completed, 1u);
}

// Calls the engine operation directly with one shared control. The three calls fail, succeed and
// get interrupted in that order, and each depends on what the one before it left behind.
TEST(SessionCheck, FailedConsistencyIsNotRememberedAndARememberedOneStillPolls) {
    Fixture f;
    bool fail = true;
    // The lambda captures the local by reference, so clearing it later changes the next run
    // without installing a new script.
    f.script.run = [&](const input_wire::QueryRequest*, OperationControl&,
                       std::atomic<bool>&) -> NativeResult<OperationReport> {
        if (fail) return common::fail(make_native_error(ExceptionKind::ReasonerTimeoutError, "REASONER_TIMEOUT", "late"));
        return satisfiable();
    };
    CancellationControl control(f.cancellation);
    auto first = run_engine_operation(f.engine(), control, f.cancellation);
    ASSERT_FALSE(first.ok());
    // Had the timeout been stored, the next call would have been answered from it and the run
    // count below would stay at 1.
    EXPECT_FALSE(f.engine().remembered_consistency.has_value());
    fail = false;
    ASSERT_TRUE(run_engine_operation(f.engine(), control, f.cancellation).ok());
    EXPECT_EQ(f.script.runs, 2);
    // Remembered now: an interrupt still reaches the caller through the one poll.
    ASSERT_TRUE(f.cancellation->interrupt(std::nullopt).ok());
    auto third = run_engine_operation(f.engine(), control, f.cancellation);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().code, "REASONER_INTERRUPTED");
    // Still 2, so the interrupt was noticed on the remembered path and not by the poll in the
    // backend.
    EXPECT_EQ(f.script.runs, 2);
    EXPECT_FALSE(f.engine().poisoned.load());
    // Clears the pending interrupt before the log is read back.
    ASSERT_TRUE(f.cancellation->reset(0, 0).ok());
    auto events = drain(f);
    // Started and aborted for the timeout, three events for the success, and started and aborted
    // for the interrupt. Index 1 and index 6 are therefore the two aborts.
    ASSERT_EQ(events.size(), 2u + 3u + 2u);
    EXPECT_EQ(events[1].code, "REASONER_TIMEOUT");
    EXPECT_EQ(events[6].code, "REASONER_INTERRUPTED");
    EXPECT_EQ(events[6].operation_id, 3u);
}

// Once the program is known to be inconsistent, no query needs the engine. The first check stores
// that answer, and the batch must then be served from it without another run.
TEST(SessionCheck, InconsistentProgramShortCircuitsEveryQuery) {
    Fixture f;
    f.script.run = [](const input_wire::QueryRequest*, OperationControl&, std::atomic<bool>&)
        -> NativeResult<OperationReport> {
        // Nine rows, so that the zero counters checked below prove the batch reports are new ones
        // and not copies of this report. The rememberable mark comes along from the helper.
        OperationReport clash = satisfiable(9);
        clash.outcome = result_wire::CheckOutcome::unsatisfiable;
        return clash;
    };
    {
        auto op = f.begin();
        ASSERT_TRUE(check_query(op, std::nullopt).ok());
    }
    CancellationControl control(f.cancellation);
    QueryBatch batch;
    batch.requests.resize(3);
    // Gives the middle request a digest that differs from its neighbours', so the batch holds both
    // equal and different requests. Each of the three must still get a report of its own.
    batch.requests[1].validated_query_digest.fill(0xAB);
    batch.control = &control;
    batch.cancellation = f.cancellation;
    auto reports = run_query_batch(f.engine(), batch);
    ASSERT_TRUE(reports.ok());
    ASSERT_EQ(reports->size(), 3u);
    for (const OperationReport& report : reports.value()) {
        EXPECT_EQ(report.outcome, result_wire::CheckOutcome::unsatisfiable);
        EXPECT_EQ(report.status, ReportStatus::short_circuited);
        EXPECT_EQ(report.counters[kDeltaRows], 0u);
    }
    EXPECT_EQ(f.script.runs, 1);
    EXPECT_EQ(f.engine().events.counters.totals.short_circuited, 3u);
    auto events = drain(f);
    // The consistency check leaves three events and the batch five: one start, one completed check
    // per request and one completion. The batch therefore begins at index 3 and its checks at
    // index 4.
    ASSERT_EQ(events.size(), 3u + 5u);
    EXPECT_EQ(events[3].operation_kind, 3);
    EXPECT_EQ(events[3].total, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[4 + i].event_kind, 2);
        EXPECT_EQ(events[4 + i].completed, uint32_t(i + 1));
        // Bit 1 marks a short-circuited answer; the check that ran the engine in the earlier test
        // has flags 0. The answer value 1 stands for unsatisfiable in the log.
        EXPECT_EQ(events[4 + i].flags, 1u);
        EXPECT_EQ(events[4 + i].answer, 1);
    }
}

// Each case breaks one limit and stays within the other. Three requests exceed a limit of 2, and
// 264 * 2 - 1 = 527 bytes is one short of what two requests are charged, 528.
TEST(SessionBatch, LimitsRefuseTheBatchAfterLoggingItsAbort) {
    struct Case {
        uint32_t max_queries;
        uint64_t max_bytes;
        size_t n;
        std::string_view limit;
    };
    const Case cases[] = {
        {2, 268435456, 3, "max_batch_queries"},
        {1000, 264 * 2 - 1, 2, "max_batch_result_bytes"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The limits are changed on the built engine, so the batch has to read them when it runs.
        f.engine().limits.max_batch_queries = c.max_queries;
        f.engine().limits.max_batch_result_bytes = c.max_bytes;
        CancellationControl control(f.cancellation);
        QueryBatch batch;
        batch.requests.resize(c.n);
        batch.control = &control;
        batch.cancellation = f.cancellation;
        auto reports = run_query_batch(f.engine(), batch);
        ASSERT_FALSE(reports.ok());
        EXPECT_EQ(reports.error().code, "RESOURCE_LIMIT");
        EXPECT_EQ(reports.error().details.at("limit"), c.limit);
        // The limits are checked before any request reaches the engine, so a refused batch costs
        // no run.
        EXPECT_EQ(f.script.runs, 0);
        EXPECT_FALSE(f.engine().active.load());
        auto events = drain(f);
        // The start is logged before the limits are tested, so even a refused batch leaves a pair:
        // started, then aborted with its code. Flag value 2 says that a code is present.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].event_kind, 5);
        EXPECT_EQ(events[1].code, "RESOURCE_LIMIT");
        EXPECT_EQ(events[1].flags, 2u);
    }
}

// An empty batch is valid. It still counts as an operation in the log, but it has no check events,
// and its document is the bare 64-byte header.
TEST(SessionBatch, EmptyBatchIsOneOperationWithNoRecords) {
    Fixture f;
    auto op = f.begin();
    auto doc = check_query_batch(op, {});
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->size(), 64u);
    // Draining begins another session operation, so this one has to end first.
    op.finish();
    auto events = drain(f);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event_kind, 1);
    EXPECT_EQ(events[1].event_kind, 4);
    EXPECT_EQ(events[1].total, 0u);
}

// Pairs the error with the state of the poison flag when the engine fails. An interrupt leaves the
// engine usable, an invariant error condemns it, and a shape error is put down to the query even
// if the flag was already set.
TEST(SessionFailures, KindDecidesWhetherTheEngineIsPoisoned) {
    struct Case {
        NativeError error;
        bool sets_flag;
        std::string_view reported_code;
        bool engine_poisoned;
    };
    const Case cases[] = {
        {make_native_error(ExceptionKind::ReasonerInterruptedError, "REASONER_INTERRUPTED", "interrupted"), false,
         "REASONER_INTERRUPTED", false},
        {native_invariant_error("fact row ID is unavailable"), true, "NATIVE_INVARIANT", true},
        // A program shape only the query's overlay could bring: the query is
        // wrong, the engine (already recovered) stays usable.
        {program_shape_error("non-fixed data-role negation requires a compiled inequality predicate"), true,
         "NATIVE_WIRE_INVALID", false},
        {program_shape_error("ordering guards cannot be dispatched as heads"), false, "NATIVE_WIRE_INVALID", false},
        // The mark decides, not the text: the same message as a plain
        // invariant is the engine's fault.
        {native_invariant_error("non-fixed data-role negation requires a compiled inequality predicate"), true,
         "NATIVE_INVARIANT", true},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.script.run = [&](const input_wire::QueryRequest*, OperationControl&,
                           std::atomic<bool>& poisoned) -> NativeResult<OperationReport> {
            // Sets the flag the way a failing engine would. In the shape case the engine operation
            // has to take it back again, which is the step that the check on the engine's flag
            // covers.
            if (c.sets_flag) poisoned = true;
            return common::fail(c.error);
        };
        CancellationControl control(f.cancellation);
        QueryBatch batch;
        batch.requests.resize(1);
        batch.control = &control;
        batch.cancellation = f.cancellation;
        auto reports = run_query_batch(f.engine(), batch);
        ASSERT_FALSE(reports.ok());
        EXPECT_EQ(reports.error().code, c.reported_code);
        EXPECT_EQ(f.engine().poisoned.load(), c.engine_poisoned) << c.error.message;
        // A poisoned engine refuses further operations, the drain among them, so the log is
        // compared just for the cases that leave it usable.
        if (!c.engine_poisoned) {
            auto events = drain(f);
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[1].code, c.reported_code);
        }
    }
}

// The exception is caught at the engine operation and turned into an error. The session can still
// begin operations afterwards, but a check is refused because the engine behind it stays poisoned.
TEST(SessionFailures, EnginePanicPoisonsTheEngineNotTheSession) {
    Fixture f;
    f.script.run = [](const input_wire::QueryRequest*, OperationControl&,
                      std::atomic<bool>&) -> NativeResult<OperationReport> { throw std::runtime_error("boom"); };
    {
        auto op = f.begin();
        auto doc = check_query(op, std::nullopt);
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().message, "native session operation panic was contained");
    }
    EXPECT_TRUE(f.engine().poisoned.load());
    EXPECT_FALSE(f.core().poisoned.load());
    // Containing the panic must still release the engine; otherwise later calls would report a
    // busy engine instead of a poisoned one.
    EXPECT_FALSE(f.engine().active.load());
    auto op = f.begin();
    auto again = check_query(op, std::nullopt);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, "NATIVE_SESSION_POISONED");
}

// The counterpart of the engine panic: here the exception starts in the session operation, so the
// session flag is set and the engine's is not. No new operation can begin, but the session can
// still be closed.
TEST(SessionFailures, SessionPanicPoisonsTheSessionForGood) {
    Fixture f;
    {
        auto op = f.begin();
        auto status = debug_inject_panic(op);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "native panic was contained; the session is poisoned");
    }
    EXPECT_TRUE(f.core().poisoned.load());
    EXPECT_FALSE(f.engine().poisoned.load());
    EXPECT_FALSE(f.core().active.load());
    EXPECT_FALSE(f.core().lock.poisoned) << "a contained panic must not mark the mutex";
    auto op = SessionOperation::begin(f.session.core);
    ASSERT_FALSE(op.ok());
    EXPECT_EQ(op.error().message, "native session is poisoned after a contained panic");
    EXPECT_TRUE(close_session(f.core()).ok());
}

// 2000 checks of three events make 6000. The ring keeps 4096, so 6000 - 4096 = 1904 are dropped
// and the oldest one left has sequence 1905.
TEST(SessionEvents, RingKeepsTheNewestEventsAndCountsTheDropped) {
    Fixture f;
    for (int i = 0; i < 2000; ++i) {
        auto op = f.begin();
        ASSERT_TRUE(check_query(op, std::nullopt).ok());
    }
    EXPECT_EQ(f.engine().events.ring.dropped(), 1904u);
    auto events = drain(f);
    ASSERT_EQ(events.size(), 4096u);
    EXPECT_EQ(events.front().sequence, 1905u);
    EXPECT_EQ(events.back().sequence, 6000u);
    // The drain before this one took everything and logged nothing itself, so no events are left.
    EXPECT_TRUE(drain(f).empty());
    auto op = f.begin();
    ASSERT_TRUE(check_query(op, std::nullopt).ok());
    op.finish();
    EXPECT_EQ(drain(f).front().sequence, 6001u) << "a drain does not reset the numbering";
}

// The log may be emptied only after the document has been encoded. If events were removed first,
// one bad record would lose the good ones with it.
TEST(SessionEvents, FailedDrainKeepsEveryEvent) {
    Fixture f;
    {
        auto op = f.begin();
        ASSERT_TRUE(check_query(op, std::nullopt).ok());
    }
    // A broken record makes the encoder refuse the drain.
    SessionEvent broken;
    broken.operation_id = 0;
    f.engine().events.ring.push(broken);
    auto op = f.begin();
    auto doc = drain_events(op);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().code, "NATIVE_INVARIANT");
    // Three events from the check and the broken one, all still in the ring after the refusal.
    EXPECT_EQ(f.engine().events.ring.size(), 4u);
    EXPECT_FALSE(f.engine().active.load());
}

// Starts from a valid record and changes one thing per case, so the expected message can come from
// that change alone.
TEST(SessionEvents, EncoderRejectsNoncanonicalRecords) {
    auto started = [] {
        SessionEvent e;
        e.sequence = 1;
        e.operation_id = 1;
        e.total = 1;
        return e;
    };
    struct Case {
        std::function<void(SessionEvent&)> edit;
        std::string_view message;
    };
    const Case cases[] = {
        {[](SessionEvent& e) { e.version = 2; }, "session event version differs from event wire schema"},
        {[](SessionEvent& e) { e.sequence = 0; }, "session event sequences must be strictly increasing and nonzero"},
        {[](SessionEvent& e) { e.completed = 2; }, "session event completed count exceeds its total"},
        {[](SessionEvent& e) { e.answer = EventAnswer::satisfiable; }, "operation-started event contains terminal fields"},
        {[](SessionEvent& e) { e.event_kind = EventKind::check_completed; },
         "check-completed event lacks its canonical answer fields"},
        {[](SessionEvent& e) {
             // This case supplies an error code, but in lower case, so its form is what gets
             // refused. The case after it has the same kind with no code at all and gets a
             // different message.
             e.event_kind = EventKind::operation_aborted;
             e.error_code = "lower_case";
         },
         "session event error code is not a stable ASCII identifier"},
        {[](SessionEvent& e) { e.event_kind = EventKind::operation_aborted; },
         "operation-aborted event lacks its canonical error fields"},
    };
    for (const Case& c : cases) {
        SessionEvent event = started();
        c.edit(event);
        auto doc = encode_event_document({event});
        ASSERT_FALSE(doc.ok()) << c.message;
        EXPECT_EQ(doc.error().message, c.message);
    }
    // The unedited record must pass; without this check the rejections above could all stem from a
    // bad starting record.
    ASSERT_TRUE(encode_event_document({started()}).ok());
}

// A reset drops the operation state and then verifies the permanent state. It is logged as
// operation kind 4 with its own middle event, and a failed verification poisons the engine because
// its lasting data can no longer be relied on.
TEST(SessionReset, LogsItselfAndPoisonsOnFailedVerification) {
    Fixture f;
    {
        auto op = f.begin();
        ASSERT_TRUE(reset_query_state(op).ok());
    }
    // The scripted drop returns false and the reset still succeeds, so that return value alone
    // does not mean failure.
    EXPECT_EQ(f.script.drops, 1);
    auto events = drain(f);
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.operation_kind, 4);
    EXPECT_EQ(events[1].event_kind, 3);
    EXPECT_EQ(events[1].completed, 1u);
    EXPECT_EQ(events[1].total, 1u);

    f.script.verify_fails = true;
    {
        auto op = f.begin();
        auto status = reset_query_state(op);
        ASSERT_FALSE(status.ok());
    }
    EXPECT_TRUE(f.engine().poisoned.load());
    f.engine().poisoned = false;  // only to read the log back
    events = drain(f);
    // The first drain took the successful reset, so only the failed one is left: started and
    // aborted.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, "NATIVE_INVARIANT");
}

// The work polls once per started stride and once more: 4097 iterations at stride 4096 give 2 + 1
// = 3 polls, 3 at stride 1 give 4, and no iterations still give 1.
TEST(SessionDebug, LongWorkChecksumsAndPollsPerStride) {
    struct Case {
        uint64_t iterations, stride, checksum, polls;
    };
    uint64_t three = 0;
    // Recomputes the checksum independently: the running value is rotated left by 7 bits and
    // combined with the index times the constant. Index 0 leaves 0 and index 1 leaves the constant
    // itself, which is the value in the row for two iterations.
    for (uint64_t i = 0; i < 3; ++i) three = (i * 2654435769ULL) ^ ((three << 7) | (three >> 57));
    const Case cases[] = {
        {0, 4096, 0, 1}, {1, 4096, 0, 2}, {2, 4096, 2654435769ULL, 2}, {3, 1, three, 4}, {4096, 4096, 0, 2},
        {4097, 4096, 0, 3},
    };
    for (const Case& c : cases) {
        Fixture f;
        auto op = f.begin();
        // Read after the operation has begun, so the difference counts only the polls of the work
        // itself.
        const uint64_t before = f.cancellation->poll_count();
        auto sum = debug_long_work(op, c.iterations, c.stride);
        ASSERT_TRUE(sum.ok());
        // The rows with 4096 and more iterations carry 0 in place of a checksum and are there for
        // their poll counts, so their sums are not compared.
        if (c.iterations < 4096) {
            EXPECT_EQ(sum.value(), c.checksum) << c.iterations;
        }
        EXPECT_EQ(f.cancellation->poll_count() - before, c.polls) << c.iterations << "/" << c.stride;
        auto entries = drain_debug_events(op);
        ASSERT_EQ(entries.size(), 1u);
        // Completed work leaves one debug entry carrying the iteration count. Taking it out
        // empties the debug queue, as the next check shows.
        EXPECT_EQ(entries[0], std::make_pair(std::string("debug_work_complete"), c.iterations));
        EXPECT_TRUE(drain_debug_events(op).empty());
    }
    // The accepted strides run from 1 to 1000000 inclusive; both ends and their outer neighbours
    // are tried. A stride of 0 would give no spacing between polls.
    for (uint64_t stride : {0ull, 1000001ull}) EXPECT_FALSE(check_poll_stride(stride).ok());
    for (uint64_t stride : {1ull, 1000000ull}) EXPECT_TRUE(check_poll_stride(stride).ok());
}

// The second thread waits until a poll has been counted, tries to begin an operation of its own,
// and only then interrupts. With that order the long work still holds the session while the
// attempt is made.
TEST(SessionDebug, InterruptFromAnotherThreadStopsLongWork) {
    Fixture f;
    std::atomic<bool> refused{false};
    std::thread other([&] {
        while (f.cancellation->poll_count() == 0) std::this_thread::yield();
        auto second = SessionOperation::begin(f.session.core);
        refused = !second.ok() && second.error().code == "CONCURRENT_MUTATION";
        (void)f.cancellation->interrupt(std::nullopt);
    });
    auto op = f.begin();
    // With the largest 64-bit iteration count the loop will not finish in practice, so the
    // interrupt is what ends it.
    auto sum = debug_long_work(op, ~uint64_t{0}, 1024);
    // Join before the first fatal assertion: returning from the test with a joinable thread would
    // terminate the process, and the thread also uses the fixture and the flag.
    other.join();
    ASSERT_FALSE(sum.ok());
    EXPECT_EQ(sum.error().code, "REASONER_INTERRUPTED");
    EXPECT_TRUE(refused.load());
    // The debug entry is written on completion only, so interrupted work leaves none.
    EXPECT_TRUE(drain_debug_events(op).empty());
}

// 300 entries with values 0 to 299 go in and 256 stay, so the oldest 44 are gone and the first one
// left has value 44.
TEST(SessionDebug, DebugQueueKeepsTheNewest256) {
    DebugEventQueue queue;
    for (uint64_t i = 0; i < 300; ++i) queue.push("e", i);
    auto entries = queue.drain();
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries.front().second, 44u);
    EXPECT_EQ(entries.back().second, 299u);
}

// A forked child gets a copy of the core that belongs to the parent process. Releasing it there
// must leave it undestroyed, while in the owning process the last release destroys it as usual.
TEST(SessionFork, ChildLeaksTheInheritedCoreInsteadOfDestroyingIt) {
    // Same process: the last reference destroys the core.
    {
        Fixture f;
        // A weak pointer observes the core without keeping it alive, so it expires exactly when
        // the last owner lets go.
        std::weak_ptr<SessionCore> watch = f.session.core;
        release_session_core(std::move(f.session.core));
        EXPECT_TRUE(watch.expired());
    }
    Fixture f;
    std::weak_ptr<SessionCore> watch = f.session.core;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Assertion failures in the child would be recorded in the child's memory and lost, so
        // each failed check sets a bit of the exit status instead. A status of 5, for example,
        // means that begin was not refused as a fork and that the core was destroyed.
        int code = 0;
        auto op = SessionOperation::begin(f.session.core);
        if (op.ok() || op.error().code != "NATIVE_FORK") code |= 1;
        if (close_session(f.core()).ok()) code |= 2;
        release_session_core(std::move(f.session.core));
        if (watch.expired()) code |= 4;  // destroyed in the child: the fault
        // Leaves without running exit handlers or the destructors of the test's locals, so the
        // child neither tears down the inherited fixture nor carries on with the remaining tests.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this has to hold before the bits
    // are examined.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(watch.expired()) << "the parent's session is untouched";
}

// ---- service caches ---------------------------------------------------------------

// The least program the services accept: every symbol domain, and in the
// class and property domains only the built-in top and bottom.
std::shared_ptr<SessionProgram> service_program() {
    auto program = std::make_shared<SessionProgram>();
    program->ontology_fingerprint.fill(0x5a);
    rules::ClauseProgram& p = program->document.program;
    const std::vector<std::vector<std::string>> displays = {
        {},
        {"class:http://www.w3.org/2002/07/owl#Thing", "class:http://www.w3.org/2002/07/owl#Nothing"},
        {},
        {"object_property:top", "object_property:bottom"},
        {"data_property:top", "data_property:bottom"},
        {},
        {},
        {}};
    for (size_t kind = 0; kind < displays.size(); ++kind) {
        rules::SymbolDomain domain;
        domain.kind = static_cast<rules::SymbolDomainKind>(kind);
        for (uint32_t id = 0; id < displays[kind].size(); ++id)
            domain.values.push_back(rules::SymbolValue{"k:" + displays[kind][id], displays[kind][id], id});
        p.symbol_domains.push_back(std::move(domain));
    }
    p.role_model.object_role_count = 2;
    p.role_model.data_property_count = 2;
    // Indexed by role ID: each of the two object roles is its own inverse. The list needs one
    // entry per object role.
    p.role_model.inverse_role_ids = {0, 1};
    p.role_model.top_object_role_id = p.role_model.top_data_property_id = 0;
    p.role_model.bottom_object_role_id = p.role_model.bottom_data_property_id = 1;
    return program;
}

using services::classification::ClassificationKind;

// The operation ends when the function returns, so calls can follow one another without colliding.
// The document is returned by value and outlives it.
NativeResult<std::vector<uint8_t>> classify(Fixture& f, ClassificationKind kind) {
    auto op = f.begin();
    return realization_bridge::classify_session_hierarchy(op, kind);
}

NativeResult<std::vector<uint8_t>> realize(Fixture& f) {
    auto op = f.begin();
    return realization_bridge::realize_session(op);
}

// Two sessions over equal programs must not share results, so the cache IDs differ and a
// classification in one leaves the other's cache empty.
TEST(SessionServiceCaches, EachSessionOwnsItsCachesAndCloseReleasesThem) {
    Fixture a(service_program()), b(service_program());
    SessionState& sa = *a.core().state;
    SessionState& sb = *b.core().state;
    EXPECT_NE(sa.classification_cache.cache_id, sb.classification_cache.cache_id);
    EXPECT_NE(sa.realization_cache.cache_id, sb.realization_cache.cache_id);

    auto first = classify(a, ClassificationKind::DataProperties);
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_EQ(sa.classification_cache.entries.count(ClassificationKind::DataProperties), 1u);
    EXPECT_TRUE(sb.classification_cache.entries.empty());
    // The raw address serves only for comparing identity. The cache entry keeps the object alive
    // until the comparison below.
    const auto* cached = sa.classification_cache.entries.at(ClassificationKind::DataProperties).hierarchy.get();
    auto again = classify(a, ClassificationKind::DataProperties);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    // Served from the entry: the very same shared result, no new operation.
    EXPECT_EQ(sa.classification_cache.entries.at(ClassificationKind::DataProperties).hierarchy.get(), cached);
    EXPECT_EQ(sa.classification_cache.next_sequence, 2u);

    auto realization = realize(a);
    ASSERT_TRUE(realization.ok()) << realization.error().message;
    // No named individuals: the 40-byte header and the single 0 offset.
    EXPECT_EQ(realization->size(), 64u + 44u);
    ASSERT_TRUE(sa.realization_cache.completed.has_value());
    // Weak pointers, because a shared one held by the test would itself keep the results alive and
    // hide whether close released them.
    const std::weak_ptr<const services::classification::ClassificationHierarchy> hierarchy =
        sa.classification_cache.entries.at(ClassificationKind::DataProperties).hierarchy;
    const std::weak_ptr<const services::realization::RealizationResult> result =
        sa.realization_cache.completed->result;
    // Close destroys the session state, so the reference taken to it at the top must not be used
    // after this point.
    ASSERT_TRUE(close_session(a.core()).ok());
    // The results die with the session, not with some later lookup.
    EXPECT_TRUE(hierarchy.expired());
    EXPECT_TRUE(result.expired());
    // A fresh session starts with empty caches of its own.
    Fixture c(service_program());
    EXPECT_TRUE(c.core().state->classification_cache.entries.empty());
    EXPECT_FALSE(c.core().state->realization_cache.completed.has_value());
}

// An active marker in a cache blocks the services until it is cleared. The test plants one in each
// cache by hand and then clears them one at a time to see which cache answers.
TEST(SessionServiceCaches, AnOperationLeftActiveRefusesTheNextOne) {
    Fixture f(service_program());
    SessionState& state = *f.core().state;
    // What a failed abort leaves behind.
    state.classification_cache.active.emplace(
        services::classification::CacheOperationToken{state.classification_cache.cache_id, 1},
        services::classification::ClassificationCacheKey{state.program->ontology_fingerprint, 0,
                                                         ClassificationKind::Classes});
    state.realization_cache.active.emplace(
        services::classification::CacheOperationToken{state.realization_cache.cache_id, 1},
        services::realization::RealizationCacheKey{state.program->ontology_fingerprint, 0});
    for (int which = 0; which < 2; ++which) {
        // Asks for object properties while the planted marker is for classes, so one active
        // operation blocks the other hierarchy kinds as well.
        auto answer = which == 0 ? classify(f, ClassificationKind::ObjectProperties) : realize(f);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().code, "CONCURRENT_MUTATION");
        EXPECT_EQ(answer.error().kind, ExceptionKind::ConcurrentMutationError);
    }
    EXPECT_EQ(classify(f, ClassificationKind::Classes).error().message,
              "a classification cache operation is already active");
    // realize classifies the classes first, so the classification cache
    // answers; with that one idle, the realization cache answers.
    state.classification_cache.active.reset();
    // The classification part now succeeds, so the refusal has to come from the realization cache,
    // which still holds its marker.
    EXPECT_EQ(realize(f).error().message, "a realization cache operation is already active");
    state.realization_cache.active.reset();
    // With both markers cleared the same call succeeds, so the refusals before it left nothing
    // behind that blocks later work.
    EXPECT_TRUE(realize(f).ok());
    // The session itself stays usable throughout.
    EXPECT_FALSE(f.core().poisoned.load());
}

}  // namespace session_core_test
