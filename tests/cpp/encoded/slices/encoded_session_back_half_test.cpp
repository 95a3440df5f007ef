// The back half's own refusals, before any assembly: deferred fingerprint
// results and the compiler-cache template travel together.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "encoded/slices/session_back_half.hpp"

namespace tarnwick::encoded::slices {
namespace encoded_session_back_half_test {

// Gives the session assembly the two mismatched pairings, results without a template and a
// template without results, and expects the same internal invariant error for both. The checkpoint
// counter must still be zero afterwards.
TEST(EncodedSessionBackHalf, DeferredResultsAndTheirTemplateTravelTogether) {
    struct Case {
        const char* name;
        bool present;
        std::optional<std::string> cache_template;
    };
    const Case cases[] = {
        {"results without a template", true, std::nullopt},
        {"a template without results", false, std::string("{}")},
    };
    for (const Case& c : cases) {
        auto state = lib::new_cancellation_handle(std::nullopt, std::nullopt);
        ASSERT_TRUE(state.ok());
        lib::CompileCheckpointContext checkpoints{state.value(), 0, std::nullopt};
        DeferredFingerprintResults results;
        // Only the flag is set and the results keep their default contents, so presence alone must
        // trigger the refusal.
        results.present = c.present;
        // The other inputs are empty, so the pairing has to be checked before they are used, or a
        // different error could come first.
        auto out = assemble_encoded_session_program({}, results, c.cache_template, {}, {}, checkpoints, std::nullopt);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().message, "deferred fingerprint results lost their compiler-cache template") << c.name;
        EXPECT_EQ(out.error().code, "NATIVE_INVARIANT") << c.name;
        EXPECT_EQ(out.error().kind, lib::ExceptionKind::InternalInvariantError) << c.name;
        // Refused before the first checkpoint.
        EXPECT_EQ(checkpoints.checkpoint_counter, 0u) << c.name;
    }
}

}  // namespace encoded_session_back_half_test
}  // namespace tarnwick::encoded::slices
