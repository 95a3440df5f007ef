// Profile issues: one finding of the OWL 2 DL profile check each. Steps
// append issues as they find them; a step that finishes changing a list
// sorts it by the canonical order, drops exact duplicates and recomputes the
// conformance flag. A program conforms exactly when no issue has severity
// "error"; "warning" belongs to the opaque unsupported datatype alone.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/profile/limits.hpp"

namespace tarnwick::encoded::profile {

using ProvenanceDigest = std::array<uint8_t, 32>;

inline constexpr std::string_view kSeverityError = "error";
inline constexpr std::string_view kSeverityWarning = "warning";

struct ProfileIssue {
    std::vector<std::string> document_keys;
    std::string message;
    std::string_view rule_id;                     // static text
    std::string_view severity;                    // static text: "error" or "warning"
    std::optional<std::string_view> constructor;  // static text
    std::optional<ProvenanceDigest> provenance_sha256;
    bool operator==(const ProfileIssue&) const = default;
};

// Rule id, severity, message, constructor (absent first), document keys
// (element by element, a proper prefix first), provenance (absent first).
std::strong_ordering compare_profile_issues(const ProfileIssue& a, const ProfileIssue& b);

// True when no issue has severity exactly "error".
bool profile_issues_conform(const std::vector<ProfileIssue>& issues);

// True for the rules the whole-ontology checks produce; the merge drops them
// from its sources and lets the reruns find them again.
bool is_profile_merge_recomputed_rule(std::string_view rule_id);

// What a finished program keeps of its issues. A slice's program that only
// a merge reads may leave out the issues the merge drops: they were a tenth
// of a large slice's walk to write and as much again to sort, move and free,
// for nothing anyone read. Its conformance flag then speaks of the issues it
// holds.
enum class ProfileIssueKeeping : uint8_t {
    every_issue,
    all_but_merge_recomputed,
};

// From here on the budget's list of `issues` counts the issues of the
// merge's recomputed rules instead of keeping them.
void start_counting_merge_recomputed_issues(const std::vector<ProfileIssue>& issues, ProfileBudget& budget);
// The length the list would have with the counted issues in it.
uint64_t profile_issue_length(const std::vector<ProfileIssue>& issues, const ProfileBudget& budget);

// Appends one issue, refused when the list already holds `issue_limit`
// issues. A full list doubles (four slots when it has none), the added slots
// charged before the storage grows. While the budget counts the recomputed
// rules, one of them is counted, its length and slots as if appended.
EncodedStatus push_profile_issue(std::vector<ProfileIssue>& issues, ProfileIssue issue, ProfileBudget& budget);

// Builds an issue whose message is the pieces (two to four) joined, charged
// to the owned bytes before it is allocated, without document keys or
// provenance, and appends it.
EncodedStatus emit_profile_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id,
                                 std::string_view severity, std::initializer_list<std::string_view> pieces,
                                 std::optional<std::string_view> constructor, ProfileBudget& budget);

// Charges the sort, sorts, drops issues equal in all six fields to their
// predecessor and returns the conformance of the result.
EncodedResult<bool> canonicalize_profile_issues(std::vector<ProfileIssue>& issues, ProfileBudget& budget);

}  // namespace tarnwick::encoded::profile
