// Shared by the literal identity tests: a budget with the probes' limits
// and the identity JSON behind a data identity key.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"

namespace tarnwick::encoded::named_classes::literal_test {

inline constexpr std::string_view kKeyPrefix{"tarnwick:data-identity:v1\0", 26};

inline NamedClassBudget probe_budget() { return NamedClassBudget(NamedClassLimits{}); }

// "ERR <message>" for a failure, else the identity JSON (the key's prefix is
// checked on the way).
template <class Result>
std::string identity_or_error(const Result& result) {
    if (!result) return "ERR " + result.error().message;
    const std::string& key = *result;
    if (key.size() < kKeyPrefix.size() || std::string_view(key).substr(0, kKeyPrefix.size()) != kKeyPrefix)
        return "BAD KEY PREFIX";
    return key.substr(kKeyPrefix.size());
}

}  // namespace tarnwick::encoded::named_classes::literal_test
