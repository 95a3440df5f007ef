// Messages are allocated once at their exact size and charged first; the
// list doubles, charging the slots it adds.
#include "encoded/profile/issues.hpp"

#include <algorithm>

#include "encoded/profile/buffers.hpp"

namespace tarnwick::encoded::profile {

namespace {

std::strong_ordering compare_text(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering compare_profile_issues(const ProfileIssue& a, const ProfileIssue& b) {
    if (auto c = compare_text(a.rule_id, b.rule_id); c != 0) return c;
    if (auto c = compare_text(a.severity, b.severity); c != 0) return c;
    if (auto c = compare_text(a.message, b.message); c != 0) return c;
    if (a.constructor.has_value() != b.constructor.has_value())
        return a.constructor.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.constructor)
        if (auto c = compare_text(*a.constructor, *b.constructor); c != 0) return c;
    const size_t n = std::min(a.document_keys.size(), b.document_keys.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = compare_text(a.document_keys[i], b.document_keys[i]); c != 0) return c;
    if (auto c = a.document_keys.size() <=> b.document_keys.size(); c != 0) return c;
    if (a.provenance_sha256.has_value() != b.provenance_sha256.has_value())
        return a.provenance_sha256.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.provenance_sha256) return *a.provenance_sha256 <=> *b.provenance_sha256;
    return std::strong_ordering::equal;
}

bool profile_issues_conform(const std::vector<ProfileIssue>& issues) {
    return std::none_of(issues.begin(), issues.end(),
                        [](const ProfileIssue& issue) { return issue.severity == kSeverityError; });
}

EncodedStatus push_profile_issue(std::vector<ProfileIssue>& issues, ProfileIssue issue, ProfileBudget& budget) {
    if (issues.size() >= budget.limits.issue_limit)
        return common::fail(lib::encoded_resource_limit_error("profile issue count exceeds its limit"));
    TW_TRY_STATUS(make_room_for_profile_row(issues, budget, "profile issue allocation failed"));
    issues.push_back(std::move(issue));
    return {};
}

EncodedStatus emit_profile_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id,
                                 std::string_view severity, std::initializer_list<std::string_view> pieces,
                                 std::optional<std::string_view> constructor, ProfileBudget& budget) {
    uint64_t total = 0;
    for (std::string_view piece : pieces)
        if (__builtin_add_overflow(total, static_cast<uint64_t>(piece.size()), &total))
            return common::fail(lib::encoded_resource_limit_error("profile issue message overflowed"));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, total));
    ProfileIssue issue;
    if (total != 0) {
        const bool allocated = total <= issue.message.max_size() && lib::try_allocation([&] {
            issue.message.reserve(static_cast<size_t>(total));
        });
        if (!allocated) return common::fail(lib::encoded_resource_limit_error("profile issue message allocation failed"));
        for (std::string_view piece : pieces) issue.message.append(piece);
    }
    issue.rule_id = rule_id;
    issue.severity = severity;
    issue.constructor = constructor;
    return push_profile_issue(issues, std::move(issue), budget);
}

EncodedResult<bool> canonicalize_profile_issues(std::vector<ProfileIssue>& issues, ProfileBudget& budget) {
    TW_TRY_STATUS(charge_profile_sort(budget, issues.size()));
    std::sort(issues.begin(), issues.end(),
              [](const ProfileIssue& a, const ProfileIssue& b) { return compare_profile_issues(a, b) < 0; });
    issues.erase(std::unique(issues.begin(), issues.end(),
                             [](const ProfileIssue& a, const ProfileIssue& b) {
                                 return compare_profile_issues(a, b) == 0;
                             }),
                 issues.end());
    return profile_issues_conform(issues);
}

}  // namespace tarnwick::encoded::profile
