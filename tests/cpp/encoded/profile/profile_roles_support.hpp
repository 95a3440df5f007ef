// Shared helpers of the profile role tests: role expressions by name, rows
// recorded through the inverse-closed recorders and put into the walk's
// canonical order, and the hooks the checks run under.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "encoded/profile/hooks.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/profile/role_hierarchy/role_inclusion_records.hpp"
#include "encoded/profile/role_hierarchy/role_keys.hpp"

namespace tarnwick::encoded::profile::testing {

inline ProfileRoleExpression role(std::string iri, bool inverse = false) { return {std::move(iri), inverse}; }
inline ProfileRoleExpression inv(ProfileRoleExpression r) {
    r.inverse = role_hierarchy::inverse_profile_role_flag(r);
    return r;
}
inline ProvenanceDigest digest_of(uint8_t n) {
    ProvenanceDigest d{};
    d[0] = n;
    return d;
}
inline ProfileBytes key_of(uint8_t n) { return ProfileBytes{0x46, n}; }

// The role rows of a program, recorded axiom by axiom, then sorted and
// deduplicated as the walk does before its preflights.
struct RoleRows {
    std::vector<ProfileRoleInclusion> simple;
    std::vector<ProfileComplexRoleInclusion> complex;
    std::vector<ProfileRoleExpression> seeds;
    std::vector<ProfileSimpleRoleRequirement> requirements;
    ProfileBudget budget;

    void sub(const ProfileRoleExpression& a, const ProfileRoleExpression& b) {
        ASSERT_TRUE(role_hierarchy::record_profile_role_inclusions(a, b, simple, budget).ok());
    }
    void equivalent(const ProfileRoleExpression& a, const ProfileRoleExpression& b) {
        sub(a, b);
        sub(b, a);
    }
    void chain(std::vector<ProfileRoleExpression> links, const ProfileRoleExpression& super, uint8_t axiom) {
        ASSERT_TRUE(role_hierarchy::record_profile_complex_inclusion(std::move(links), super, key_of(axiom),
                                                                     digest_of(axiom), complex, budget)
                        .ok());
        ASSERT_TRUE(role_hierarchy::record_profile_non_simple_seed(super, seeds, budget).ok());
    }
    void transitive(const ProfileRoleExpression& r, uint8_t axiom) { chain({r, r}, r, axiom); }
    void symmetric(const ProfileRoleExpression& r) { equivalent(r, inv(r)); }
    void inverse_of(const ProfileRoleExpression& a, const ProfileRoleExpression& b) { equivalent(a, inv(b)); }
    void require(const ProfileRoleExpression& r, std::string_view constructor, uint8_t axiom) {
        ASSERT_TRUE(
            role_hierarchy::push_simple_role_requirement(requirements, r, constructor, digest_of(axiom), budget).ok());
    }

    // The walk's canonical order; complex rows equal in super, chain and
    // inverse form are duplicates, the first kept.
    void canonicalize() {
        auto sort_unique = [](auto& rows, auto compare) {
            std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return compare(a, b) < 0; });
            rows.erase(std::unique(rows.begin(), rows.end(),
                                   [&](const auto& a, const auto& b) { return compare(a, b) == 0; }),
                       rows.end());
        };
        sort_unique(simple, compare_profile_role_inclusions);
        sort_unique(seeds, compare_profile_role_expressions);
        sort_unique(requirements, compare_profile_simple_role_requirements);
        sort_unique(complex, compare_profile_complex_role_inclusions);
        complex.erase(std::unique(complex.begin(), complex.end(),
                                  [](const ProfileComplexRoleInclusion& a, const ProfileComplexRoleInclusion& b) {
                                      return a.super_role == b.super_role && a.chain == b.chain &&
                                             a.inverse_form == b.inverse_form;
                                  }),
                      complex.end());
    }
};

// (rule id, provenance byte) of each issue, in list order.
inline std::vector<std::pair<std::string, int>> issue_rules(const std::vector<ProfileIssue>& issues) {
    std::vector<std::pair<std::string, int>> out;
    for (const ProfileIssue& issue : issues)
        out.emplace_back(std::string(issue.rule_id), issue.provenance_sha256 ? (*issue.provenance_sha256)[0] : -1);
    return out;
}

// A debug hook over its own counter, stopping at `armed` (0: never).
struct CountingHook {
    uint64_t counter = 0;
    DebugCancelProfileHook hook;
    explicit CountingHook(uint64_t armed = 0) : hook{&counter, armed} {}
    CountingHook(const CountingHook&) = delete;
    CountingHook& operator=(const CountingHook&) = delete;
};

// "CODE: message", or "ok".
template <class R>
std::string error_text(const R& result) {
    if (result.ok()) return "ok";
    const auto& e = result.error();
    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, lib::StageError>)
        return std::string(e.code()) + ": " + e.message();
    else
        return std::string(e.code) + ": " + e.message;
}

}  // namespace tarnwick::encoded::profile::testing
