// Polls of a handle driven through random interrupts, resets, memory reports
// and clock-read requests, compared with a model of our own that states the
// poll's precedence plainly (a passed deadline, then an interruption, then
// memory over the limit). Deadlines are either long passed or far away, so
// every poll's answer is known whatever the clock stride.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/cancellation.hpp"

namespace tarnwick::lib {
namespace cancellation_poll_random_test {

struct Model {
    enum class Deadline { none, passed, far } deadline = Deadline::none;
    bool interrupted = false;
    std::optional<std::string> reason;
    uint64_t limit = 0;
    uint64_t observed = 0;
    uint64_t polls = 0;

    // Code of the expected poll, "" for success, and the message.
    std::pair<std::string, std::string> poll() {
        ++polls;
        if (deadline == Deadline::passed) return {"REASONER_TIMEOUT", "native reasoning operation exceeded its timeout"};
        if (interrupted)
            return {"REASONER_INTERRUPTED", reason.value_or("native reasoning operation was interrupted")};
        if (limit != 0 && observed > limit) return {"RESOURCE_LIMIT", "native reasoning memory limit exceeded"};
        return {"", ""};
    }
};

uint64_t deadline_for(Model::Deadline kind) {
    switch (kind) {
        case Model::Deadline::none: return 0;
        case Model::Deadline::passed: return 1;  // a nanosecond after the clock's base
        default: return elapsed_monotonic_ns() + (uint64_t(1) << 50);
    }
}

TEST(CancellationPollRandom, EveryPollAnswersAsTheModel) {
    (void)elapsed_monotonic_ns();  // fix the clock's base before any deadline
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
        CancellationState state(0, 0);
        Model model;
        for (int step = 0; step < 400; ++step) {
            switch (pick(12)) {
                case 0: {
                    model = Model{static_cast<Model::Deadline>(pick(3)), false, std::nullopt, pick(3) * 100, 0, 0};
                    ASSERT_TRUE(state.reset(deadline_for(model.deadline), model.limit).ok());
                    break;
                }
                case 1: {
                    std::optional<std::string> reason;
                    if (pick(2)) reason = "stop " + std::to_string(step);
                    auto interrupted = state.interrupt(reason);
                    ASSERT_TRUE(interrupted.ok());
                    EXPECT_EQ(interrupted.value(), !model.interrupted);
                    if (!model.interrupted) model.reason = reason;
                    model.interrupted = true;
                    break;
                }
                case 2: {
                    const uint64_t memory = pick(400);
                    state.observe_memory(memory);
                    model.observed = std::max(model.observed, memory);
                    break;
                }
                case 3: state.require_clock_read(); break;
                default: {
                    const auto [code, message] = model.poll();
                    auto polled = poll_cancellation(state);
                    ASSERT_EQ(polled.ok() ? std::string() : polled.error().code, code) << "step " << step;
                    if (!polled.ok()) {
                        EXPECT_EQ(polled.error().message, message);
                    }
                    break;
                }
            }
            ASSERT_EQ(state.poll_count(), model.polls) << "step " << step;
        }
    }
}

}  // namespace cancellation_poll_random_test
}  // namespace tarnwick::lib
