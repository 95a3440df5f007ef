// drain_events and _drain_debug_events. The event document is built from the
// ring's contents before the ring is emptied: a drain that fails leaves every
// event in place for the next drain instead of losing them.
#include "common/allocation_failure.hpp"
#include "session/operations.hpp"

#include <new>
#include <stdexcept>

namespace tarnwick::session {

using lib::resource_limit_error;

NativeResult<std::vector<uint8_t>> drain_events(SessionOperation& operation) {
    SessionCore& core = operation.core();
    return contain_session_panic(core, [&]() -> NativeResult<std::vector<uint8_t>> {
        NativeEngine& engine = *operation.state().engine;
        auto scoped = EngineOperation::begin(engine);
        if (!scoped.ok()) return common::fail(std::move(scoped).error());
        return contain_engine_panic(engine, [&]() -> NativeResult<std::vector<uint8_t>> {
            EventRing& ring = engine.events.ring;
            std::vector<SessionEvent> events;
            try {
                events.reserve(ring.size());
            } catch (const std::exception& thrown) {
                if (!common::is_allocation_failure(thrown)) throw;
                return common::fail(resource_limit_error("native event drain allocation failed", "max_event_queue",
                                                         ring.size(), engine.limits.max_event_queue));
            }
            for (uint32_t i = 0; i < ring.size(); ++i) events.push_back(ring.at(i));
            auto document = encode_event_document(events);
            if (document.ok()) ring.clear();
            return document;
        });
    });
}

std::vector<std::pair<std::string, uint64_t>> drain_debug_events(SessionOperation& operation) {
    return operation.state().debug_events.drain();
}

}  // namespace tarnwick::session
