// Session events: the bounded ring every engine operation appends to, the
// cumulative counters beside it, the event document `drain_events` returns
// and the small debug-event queue of the debugging hooks. The ring is
// allocated once at its full capacity so that appending never allocates; when
// it is full the oldest event goes and only a counter remembers it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors.hpp"
#include "native_tableau/engine_backend.hpp"

namespace tarnwick::session {

using lib::NativeResult;
using lib::NativeStatus;

enum class EventKind : uint8_t {
    operation_started = 0,
    check_completed = 1,
    query_state_reset = 2,
    operation_completed = 3,
    operation_aborted = 4,
};

enum class OperationKind : uint8_t { engine = 0, check = 1, batch = 2, reset = 3 };

// The answer a check-completed event carries; other events carry none.
enum class EventAnswer : uint8_t { unsatisfiable = 0, satisfiable = 1, none = 2 };

struct SessionEvent {
    std::optional<std::string_view> error_code;  // static text
    uint64_t sequence = 0;
    uint64_t operation_id = 0;
    uint32_t completed = 0;
    uint32_t total = 0;
    uint16_t version = 1;
    EventKind event_kind = EventKind::operation_started;
    OperationKind operation_kind = OperationKind::engine;
    EventAnswer answer = EventAnswer::none;
    uint8_t digest_flag = 0;
    std::array<uint8_t, 32> query_digest{};
    uint16_t trailer = 0;
};

// Fixed-capacity first-in first-out queue.
class EventRing {
public:
    // Fails with the allocation error of the event queue.
    [[nodiscard]] NativeStatus allocate(uint32_t capacity);
    uint32_t capacity() const { return static_cast<uint32_t>(slots_.size()); }
    uint32_t size() const { return length_; }
    uint64_t dropped() const { return dropped_; }
    void push(SessionEvent event);
    const SessionEvent& at(uint32_t index) const { return slots_[(head_ + index) % slots_.size()]; }
    void clear() {
        head_ = 0;
        length_ = 0;
    }

private:
    std::vector<SessionEvent> slots_;
    uint32_t head_ = 0;
    uint32_t length_ = 0;
    uint64_t dropped_ = 0;
};

struct OperationInfo {
    uint64_t operation_id = 0;
    uint32_t declared_total = 0;
    OperationKind kind = OperationKind::engine;
};

struct OperationStatistics {
    uint64_t consistency_operations = 0;
    uint64_t checks = 0;
    uint64_t batches = 0;
    uint64_t query_state_resets = 0;
    uint64_t short_circuited = 0;
    std::array<uint64_t, native_tableau::kReportCounterCount> counters{};
};

struct CheckEventItem {
    native_tableau::OperationReport report;
    bool digest_present = false;
    std::array<uint8_t, 32> query_digest{};
};

// Cumulative counters of the engine, all saturating.
struct EngineCounters {
    uint64_t operations_started = 0;
    uint64_t operations_completed = 0;
    uint64_t operations_aborted = 0;
    OperationStatistics totals;
};

// The ring, the counters and the two sequence counters, guarded together
// by the engine lock.
struct EventLog {
    EventRing ring;
    EngineCounters counters;
    uint64_t next_operation_id = 1;
    uint64_t next_event_sequence = 1;
};

// Checks that `events` more events fit and takes the next operation ID.
[[nodiscard]] NativeResult<uint64_t> begin_operation(EventLog& log, uint64_t events);

[[nodiscard]] NativeStatus emit_operation_events(EventLog& log, const OperationInfo& info,
                                                 const OperationStatistics& statistics,
                                                 const std::vector<CheckEventItem>& items);
[[nodiscard]] NativeStatus emit_operation_aborted_event(EventLog& log, const OperationInfo& info,
                                                        std::string_view error_code);

// Checks every event and writes the event document (64-byte header,
// 80-byte records, string table of error codes).
[[nodiscard]] NativeResult<std::vector<uint8_t>> encode_event_document(const std::vector<SessionEvent>& events);

inline constexpr uint64_t kMaxEventDocumentBytes = 16777216;

// At most 256 (name, value) entries; a full queue drops its oldest first.
class DebugEventQueue {
public:
    static constexpr size_t kCapacity = 256;
    void push(std::string name, uint64_t value);
    std::vector<std::pair<std::string, uint64_t>> drain();
    size_t size() const { return entries_.size(); }

private:
    std::deque<std::pair<std::string, uint64_t>> entries_;
};

}  // namespace tarnwick::session
