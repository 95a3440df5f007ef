// Shared helpers of the profile datatype tests: a hook that records the
// phases it passes (and can stop at one), definition rows built from plain
// strings, and a literal budget with room to spare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile::testing {

inline constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema#";
inline std::string xsd(std::string_view local) { return std::string(kXsd) + std::string(local); }
inline std::string rdf(std::string_view local) {
    return "http://www.w3.org/1999/02/22-rdf-syntax-ns#" + std::string(local);
}

// Records every phase; fails at the `stop_at`-th checkpoint (1-based) when
// it is set, as the debug probe's checkpoint does.
struct RecordingHook {
    std::vector<std::string> phases;
    uint64_t stop_at = 0;
    NativeStatus operator()(std::string_view phase) {
        phases.emplace_back(phase);
        if (stop_at != 0 && phases.size() == stop_at) {
            uint64_t counter = stop_at - 1;
            return check_profile_test_checkpoint(counter, stop_at, phase);
        }
        return {};
    }
    size_t count(std::string_view phase) const {
        size_t n = 0;
        for (const std::string& p : phases) n += p == phase;
        return n;
    }
};

inline ProfileBytes key_of(std::string_view text) { return ProfileBytes(text.begin(), text.end()); }

inline ProfileDatatypeDefinition definition(std::string_view key, std::string iri, std::vector<std::string> references,
                                            OptionalDatatypeFailure failure = std::nullopt) {
    return ProfileDatatypeDefinition{key_of(key), std::move(iri), std::move(references), failure};
}

inline named_classes::NamedClassBudget roomy_literal_budget() {
    named_classes::NamedClassLimits limits{};
    return named_classes::NamedClassBudget(limits);
}

template <class T>
std::string message_of(const T& result) {
    return result.ok() ? std::string("(ok)") : std::string(result.error().message());
}

}  // namespace tarnwick::encoded::profile::testing
