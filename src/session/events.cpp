// Appending, checking and encoding session events. The document encoder
// recomputes every length before writing and checks its own accounting after,
// so a broken counter becomes an invariant error rather than a malformed
// document.
#include "session/events.hpp"

#include <limits>
#include <new>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "common/little_endian.hpp"
#include "common/sha256.hpp"

namespace tarnwick::session {

using lib::add_error_detail;
using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_invariant_error;
using lib::NativeError;
using lib::resource_limit_error;

namespace {

// Turns finished or failed engine operations into numbered events in a bounded ring, and packs a
// list of such events into one binary document. An operation first gets its ID from
// begin_operation; its caller then writes either the completed or the aborted group of events
// under that ID, and both groups pass through append_event, which alone gives out sequence
// numbers. The log, with its ring and counters, is shared state that this code does not lock
// itself. The encoder works on a plain vector of events instead: a first pass validates and
// measures, a second writes records and strings, and the header goes on last.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kEventRecordBytes = 80;
constexpr uint64_t kEventHeaderBytes = 64;

// Saturates, so a counter that reaches the 64-bit maximum stays there instead of wrapping to a
// small number. Reached only from the completed path, so an aborted operation adds nothing to the
// totals.
void add_statistics(OperationStatistics& into, const OperationStatistics& from) {
    into.consistency_operations = common::saturating_add(into.consistency_operations, from.consistency_operations);
    into.checks = common::saturating_add(into.checks, from.checks);
    into.batches = common::saturating_add(into.batches, from.batches);
    into.query_state_resets = common::saturating_add(into.query_state_resets, from.query_state_resets);
    into.short_circuited = common::saturating_add(into.short_circuited, from.short_circuited);
    for (size_t i = 0; i < native_tableau::kReportCounterCount; ++i)
        into.counters[i] = common::saturating_add(into.counters[i], from.counters[i]);
}

NativeStatus append_event(EventLog& log, SessionEvent event) {
    // The maximum value is never handed out, which keeps the increment below from wrapping to
    // zero, a number check_event refuses.
    if (log.next_event_sequence == kU64Max)
        return common::fail(native_invariant_error("native event sequence overflow"));
    // The number is used up even if the ring has no slot for the event or later evicts it, so lost
    // events show as gaps in the sequence.
    event.sequence = log.next_event_sequence++;
    log.ring.push(std::move(event));
    return {};
}

// Leaves the answer, digest flag and error code at their empty defaults, which is what check_event
// demands of started, reset and completed events; callers fill in the rest for the other kinds.
// The sequence stays zero until append_event sets it.
SessionEvent plain_event(const OperationInfo& info, EventKind kind, uint32_t completed) {
    SessionEvent event;
    event.operation_id = info.operation_id;
    event.completed = completed;
    event.total = info.declared_total;
    event.event_kind = kind;
    event.operation_kind = info.kind;
    return event;
}

// Tests explicit character ranges, so the locale plays no part: "NATIVE_EVENT_SIZE_LIMIT" passes,
// while a lower-case letter, a space or an empty code fails.
bool stable_code(std::string_view code) {
    if (code.empty()) return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

NativeStatus check_event(const SessionEvent& event, uint64_t previous_sequence) {
    if (event.version != 1)
        return common::fail(native_invariant_error("session event version differs from event wire schema"));
    // The encoder passes 0 as the previous sequence for the first event, so this one test also
    // refuses a zero sequence. Gaps are allowed because the ring drops events: after 5, 9 passes
    // and 5 does not.
    if (event.sequence <= previous_sequence)
        return common::fail(native_invariant_error("session event sequences must be strictly increasing and nonzero"));
    if (event.operation_id == 0)
        return common::fail(native_invariant_error("session event operation ID must be nonzero"));
    if (event.completed > event.total)
        return common::fail(native_invariant_error("session event completed count exceeds its total"));
    // Only the lowest bit of the flag has meaning; the encoder masks it the same way, so the other
    // bits never reach the document.
    const bool digest = (event.digest_flag & 1) != 0;
    const bool none = event.answer == EventAnswer::none;
    const bool code = event.error_code.has_value();
    switch (event.event_kind) {
        case EventKind::operation_started:
            if (event.completed != 0 || digest || !none || code)
                return common::fail(native_invariant_error("operation-started event contains terminal fields"));
            break;
        case EventKind::check_completed:
            // A digest is optional here, matching items emitted without one, but an answer is
            // required and the count starts at 1 because the check itself is included.
            if (event.completed < 1 || none || code)
                return common::fail(
                    native_invariant_error("check-completed event lacks its canonical answer fields"));
            break;
        case EventKind::query_state_reset:
            if (digest || !none || code)
                return common::fail(native_invariant_error("query-state-reset event contains answer fields"));
            break;
        case EventKind::operation_completed:
            // Completed must equal the total exactly; an operation with a declared total of 0
            // passes with 0 of 0.
            if (event.completed != event.total || digest || !none || code)
                return common::fail(
                    native_invariant_error("operation-completed event contains noncanonical fields"));
            break;
        case EventKind::operation_aborted:
            // Must come before the identifier test below, which dereferences the optional code.
            if (digest || !none || !code)
                return common::fail(
                    native_invariant_error("operation-aborted event lacks its canonical error fields"));
            if (!stable_code(*event.error_code))
                return common::fail(
                    native_invariant_error("session event error code is not a stable ASCII identifier"));
            break;
        // An enum with a byte underneath can hold values beyond its enumerators, and the encoder
        // would otherwise write such a byte out as a kind.
        default:
            return common::fail(native_invariant_error("session event kind is unknown"));
    }
    return {};
}

using common::store_u16;
using common::store_u32;
using common::store_u64;

// The label serves only to name the offending quantity in the error message.
NativeResult<uint32_t> fit_u32(uint64_t value, const char* label) {
    auto narrow = common::narrow_u32(value);
    if (!narrow) return common::fail(native_invariant_error(std::string(label) + " cannot fit u32"));
    return *narrow;
}

}  // namespace

NativeStatus EventRing::allocate(uint32_t capacity) {
    try {
        // Every slot is built now, so push only assigns over existing elements and the vector
        // never grows.
        slots_.assign(capacity, SessionEvent{});
    } catch (const std::exception& thrown) {
        // Only a failed allocation becomes an error result; any other exception carries on to the
        // caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(
            resource_limit_error("native event queue allocation failed", "max_event_queue", capacity, capacity));
    }
    // Empties the ring but leaves the dropped count as it was, as clear does too.
    head_ = 0;
    length_ = 0;
    return {};
}

void EventRing::push(SessionEvent event) {
    // With no slots the modulo below would divide by zero, so the event is counted as dropped and
    // discarded.
    if (slots_.empty()) {
        dropped_ = common::saturating_add(dropped_, 1);
        return;
    }
    const uint32_t capacity = static_cast<uint32_t>(slots_.size());
    // A full ring gives up its oldest event first. With capacity 4, head 3 and length 4, the head
    // moves to 0 and the length to 3, so the new event lands in slot (0 + 3) % 4 = 3, the one just
    // freed.
    if (length_ == capacity) {
        head_ = (head_ + 1) % capacity;
        --length_;
        dropped_ = common::saturating_add(dropped_, 1);
    }
    slots_[(head_ + length_) % capacity] = std::move(event);
    ++length_;
}

NativeResult<uint64_t> begin_operation(EventLog& log, uint64_t events) {
    // Compares by subtraction because adding the two could wrap. The numbers are checked, not
    // reserved: as long as the operation appends no more than it asked for, and nothing else
    // appends meanwhile, its later appends cannot run out. Both tests come before any change, so a
    // refusal leaves the log untouched.
    if (events > kU64Max || log.next_event_sequence > kU64Max - events)
        return common::fail(native_invariant_error("native event sequence overflow"));
    if (log.next_operation_id == kU64Max)
        return common::fail(native_invariant_error("native operation ID overflow"));
    uint64_t id = log.next_operation_id++;
    log.counters.operations_started = common::saturating_add(log.counters.operations_started, 1);
    return id;
}

// Writes the whole group at once, after the work is done. A batch of two gives started 0/2, check
// 1/2, check 2/2 and completed 2/2, with one reset event before the last if the statistics report
// any resets.
NativeStatus emit_operation_events(EventLog& log, const OperationInfo& info, const OperationStatistics& statistics,
                                   const std::vector<CheckEventItem>& items) {
    // Counts beyond 32 bits skip the comparison, because the batch runner caps the declared total
    // at the 32-bit maximum and a larger item count would then always look excessive. The
    // completed number below is capped in the same way.
    if (items.size() <= std::numeric_limits<uint32_t>::max() && items.size() > info.declared_total)
        return common::fail(
            native_invariant_error("operation produced more check events than its declared total"));
    TW_TRY_STATUS(append_event(log, plain_event(info, EventKind::operation_started, 0)));
    for (size_t i = 0; i < items.size(); ++i) {
        uint64_t completed = i + 1;
        SessionEvent event = plain_event(
            info, EventKind::check_completed,
            completed > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                             : static_cast<uint32_t>(completed));
        event.answer = items[i].report.outcome == result_wire::CheckOutcome::satisfiable ? EventAnswer::satisfiable
                                                                                      : EventAnswer::unsatisfiable;
        event.digest_flag = items[i].digest_present ? 1 : 0;
        if (items[i].digest_present) event.query_digest = items[i].query_digest;
        TW_TRY_STATUS(append_event(log, std::move(event)));
    }
    if (statistics.query_state_resets > 0)
        TW_TRY_STATUS(append_event(log, plain_event(info, EventKind::query_state_reset, info.declared_total)));
    TW_TRY_STATUS(append_event(log, plain_event(info, EventKind::operation_completed, info.declared_total)));
    // Runs only after every append has succeeded, so a failed one leaves the totals and the
    // completed count unchanged.
    add_statistics(log.counters.totals, statistics);
    log.counters.operations_completed = common::saturating_add(log.counters.operations_completed, 1);
    return {};
}

// Writes the started event as well, since nothing was logged when the operation began. Completed
// stays 0 even when some queries of a batch had finished.
NativeStatus emit_operation_aborted_event(EventLog& log, const OperationInfo& info, std::string_view error_code) {
    TW_TRY_STATUS(append_event(log, plain_event(info, EventKind::operation_started, 0)));
    SessionEvent aborted = plain_event(info, EventKind::operation_aborted, 0);
    // Stores a view, not a copy, so the text must outlive the event in the ring and in whatever
    // list it is later encoded from.
    aborted.error_code = error_code;
    TW_TRY_STATUS(append_event(log, std::move(aborted)));
    log.counters.operations_aborted = common::saturating_add(log.counters.operations_aborted, 1);
    return {};
}

NativeResult<std::vector<uint8_t>> encode_event_document(const std::vector<SessionEvent>& events) {
    uint64_t previous = 0;
    uint64_t strings = 0;
    for (const SessionEvent& event : events) {
        TW_TRY_STATUS(check_event(event, previous));
        previous = event.sequence;
        if (event.error_code) {
            auto next = common::checked_add(strings, event.error_code->size());
            if (!next) return common::fail(native_invariant_error("event string table length overflow"));
            strings = *next;
        }
    }
    // An overflow in the product carries through as an empty body, so one test covers both steps.
    // Three events with a single 10-byte code give 3 * 80 + 10 = 250 body bytes and, with the
    // header, a total of 314.
    auto records = common::checked_mul(events.size(), kEventRecordBytes);
    auto body = records ? common::checked_add(*records, strings) : std::nullopt;
    if (!body) return common::fail(native_invariant_error("event payload byte length overflow"));
    auto total = common::checked_add(*body, kEventHeaderBytes);
    if (!total) return common::fail(native_invariant_error("event document byte length overflow"));
    // Refused before any buffer is allocated. Without error codes, 209714 events still fit:
    // (16777216 - 64) / 80, rounded down.
    if (*total > kMaxEventDocumentBytes) {
        NativeError error = make_native_error(ExceptionKind::ResourceLimitError, "NATIVE_EVENT_SIZE_LIMIT",
                                              "native event drain exceeds its compact wire limit");
        error = add_error_detail(std::move(error), "limit", "max_event_wire_bytes");
        error = add_error_detail(std::move(error), "observed", common::decimal(*total));
        error = add_error_detail(std::move(error), "allowed", common::decimal(kMaxEventDocumentBytes));
        return common::fail(std::move(error));
    }
    std::vector<uint8_t> payload;
    std::string table;
    try {
        // Both buffers get their final size up front, so an allocation failure shows up here and
        // the appends in the loop do not reallocate.
        payload.reserve(static_cast<size_t>(*body));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("event payload allocation failed before encoding"));
    }
    try {
        table.reserve(static_cast<size_t>(strings));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("event string allocation failed before encoding"));
    }
    for (const SessionEvent& event : events) {
        // Starts from zeros, so fields an event lacks, such as its digest or its code's offset and
        // length, and the bytes no store touches are written as 0.
        uint8_t record[kEventRecordBytes] = {};
        store_u16(record, 1);
        // Both kinds are stored one above their enumerator, so 0 never stands for a kind:
        // operation_aborted, 4 in memory, becomes 5.
        record[2] = static_cast<uint8_t>(static_cast<uint8_t>(event.operation_kind) + 1);
        record[3] = static_cast<uint8_t>(static_cast<uint8_t>(event.event_kind) + 1);
        uint32_t flags = 0;
        if (event.digest_flag & 1) flags |= 1;
        if (event.error_code) flags |= 2;
        store_u32(record + 4, flags);
        store_u64(record + 8, event.sequence);
        store_u64(record + 16, event.operation_id);
        store_u32(record + 24, event.completed);
        store_u32(record + 28, event.total);
        if (event.digest_flag & 1)
            for (size_t i = 0; i < 32; ++i) record[32 + i] = event.query_digest[i];
        // Not a plain cast: none is 2 in memory but 0 in the document, which moves unsatisfiable
        // to 1 and satisfiable to 2.
        record[64] = event.answer == EventAnswer::none ? 0 : event.answer == EventAnswer::unsatisfiable ? 1 : 2;
        if (event.error_code) {
            // Taken before the append, so it marks where this code begins, counted from the start
            // of the string table. Codes are not shared: two events with the same 10-byte code get
            // offsets 0 and 10.
            auto offset = fit_u32(table.size(), "event error-code offset");
            if (!offset.ok()) return common::fail(std::move(offset).error());
            auto length = fit_u32(event.error_code->size(), "event error-code length");
            if (!length.ok()) return common::fail(std::move(length).error());
            store_u32(record + 72, offset.value());
            store_u32(record + 76, length.value());
            table.append(*event.error_code);
        }
        payload.insert(payload.end(), record, record + kEventRecordBytes);
    }
    payload.insert(payload.end(), table.begin(), table.end());
    if (payload.size() != *body) return common::fail(native_invariant_error("event encoder length accounting diverged"));
    auto record_count = fit_u32(events.size(), "event record count");
    if (!record_count.ok()) return common::fail(std::move(record_count).error());
    auto table_length = fit_u32(table.size(), "event string table length");
    if (!table_length.ok()) return common::fail(std::move(table_length).error());
    // Covers the records and the string table but not the header, which is where the digest itself
    // is stored.
    auto digest = common::sha256_digest(std::span<const uint8_t>(payload));
    std::vector<uint8_t> document;
    try {
        document.reserve(static_cast<size_t>(*total));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("event document allocation failed before encoding"));
    }
    // Zero-fills the header, so bytes 12 to 15, which no store below sets, stay 0.
    document.resize(kEventHeaderBytes, 0);
    static constexpr char kMagic[8] = {'T', 'R', 'N', 'W', 'T', 'E', 'V', '\0'};
    for (size_t i = 0; i < 8; ++i) document[i] = static_cast<uint8_t>(kMagic[i]);
    store_u16(document.data() + 8, 1);
    store_u16(document.data() + 10, static_cast<uint16_t>(kEventRecordBytes));
    // Counts the header too, unlike the body length measured above.
    store_u64(document.data() + 16, *total);
    store_u32(document.data() + 24, record_count.value());
    store_u32(document.data() + 28, table_length.value());
    for (size_t i = 0; i < 32; ++i) document[32 + i] = digest[i];
    document.insert(document.end(), payload.begin(), payload.end());
    if (document.size() != *total)
        return common::fail(native_invariant_error("event document encoder length accounting diverged"));
    return document;
}

void DebugEventQueue::push(std::string name, uint64_t value) {
    // Evicts before adding, so the queue never holds more than kCapacity entries, even for a
    // moment.
    if (entries_.size() >= kCapacity) entries_.pop_front();
    entries_.emplace_back(std::move(name), value);
}

std::vector<std::pair<std::string, uint64_t>> DebugEventQueue::drain() {
    std::vector<std::pair<std::string, uint64_t>> out(std::make_move_iterator(entries_.begin()),
                                                      std::make_move_iterator(entries_.end()));
    // The strings were moved out above, leaving hollow entries behind; clearing them makes the
    // queue empty and ready for new pushes.
    entries_.clear();
    return out;
}

}  // namespace tarnwick::session
