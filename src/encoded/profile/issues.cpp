// Messages are allocated once at their exact size and charged first; the
// list doubles, charging the slots it adds.
#include "encoded/profile/issues.hpp"

#include <algorithm>

#include "encoded/profile/buffers.hpp"

namespace tarnwick::encoded::profile {

namespace {

// Only the sign of `compare` has meaning, so it is reduced to an ordering here. A text that begins
// another sorts before it: "AB" comes before "ABC".
std::strong_ordering compare_text(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

// The first field that differs decides, and equality means that every field compared here agrees.
// `canonicalize_profile_issues` drops duplicates by that equality, so a field added to the issue
// but not compared here would let issues that differ only in it collapse into one.
std::strong_ordering compare_profile_issues(const ProfileIssue& a, const ProfileIssue& b) {
    if (auto c = compare_text(a.rule_id, b.rule_id); c != 0) return c;
    if (auto c = compare_text(a.severity, b.severity); c != 0) return c;
    if (auto c = compare_text(a.message, b.message); c != 0) return c;
    // An issue without a constructor sorts before one that has it. Past this test both have one or
    // neither does, so looking at `a` alone is enough before both are dereferenced.
    if (a.constructor.has_value() != b.constructor.has_value())
        return a.constructor.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.constructor)
        if (auto c = compare_text(*a.constructor, *b.constructor); c != 0) return c;
    // The keys compare in list order over the shared length, then the shorter list comes first:
    // {"a"} sorts before {"a", "b"}, while {"b"} sorts after both.
    const size_t n = std::min(a.document_keys.size(), b.document_keys.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = compare_text(a.document_keys[i], b.document_keys[i]); c != 0) return c;
    if (auto c = a.document_keys.size() <=> b.document_keys.size(); c != 0) return c;
    if (a.provenance_sha256.has_value() != b.provenance_sha256.has_value())
        return a.provenance_sha256.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.provenance_sha256) return *a.provenance_sha256 <=> *b.provenance_sha256;
    return std::strong_ordering::equal;
}

// An empty list conforms, and issues of any other severity do not change the answer.
bool profile_issues_conform(const std::vector<ProfileIssue>& issues) {
    return std::none_of(issues.begin(), issues.end(),
                        [](const ProfileIssue& issue) { return issue.severity == kSeverityError; });
}

// The whole identifier must match. While the tally counts, `emit_profile_issue` leaves out the
// message of these rules and `push_or_count_profile_issue` keeps no issue for them, so both must
// ask this same function.
bool is_profile_merge_recomputed_rule(std::string_view rule_id) {
    static constexpr std::array<std::string_view, 21> kRecomputed = {
        "OWL2DL_PROPERTY_PUNNING",       "OWL2DL_CLASS_DATATYPE_PUNNING", "OWL2DL_BUILTIN_ENTITY_KIND",
        "OWL2DL_RESERVED_VOCABULARY",    "OWL2DL_MISSING_DECLARATION",    "OWL2DL_ANONYMOUS_GRAPH_CYCLE",
        "OWL2DL_ANONYMOUS_PARALLEL_EDGE", "OWL2DL_ANONYMOUS_TREE_ROOT",   "OWL2DL_NON_SIMPLE_PROPERTY",
        "RIA_INVERSE_RECURSION",         "RIA_NON_REGULAR_RECURSION",     "RIA_DEPENDENCY_CYCLE",
        "BUILTIN_DATATYPE_REDEFINITION", "DUPLICATE_DATATYPE_DEFINITION", "RECURSIVE_DATATYPE_DEFINITION",
        "UNSUPPORTED_DATATYPE",          "UNSUPPORTED_DATATYPE_OPAQUE",   "INVALID_LITERAL",
        "CUSTOM_DATATYPE_LITERAL",       "ILLEGAL_DATATYPE_FACET",        "INVALID_FACET_VALUE",
    };
    return std::find(kRecomputed.begin(), kRecomputed.end(), rule_id) != kRecomputed.end();
}

// The slots start at the list's present capacity, so later growth charges only what goes beyond
// it. Issues already in the list stay there and are counted through its size; calling this again
// sets the count back to zero.
void start_counting_merge_recomputed_issues(const std::vector<ProfileIssue>& issues, ProfileBudget& budget) {
    budget.issue_tally = ProfileIssueTally{true, 0, issues.capacity()};
}

uint64_t profile_issue_length(const std::vector<ProfileIssue>& issues, const ProfileBudget& budget) {
    // The tally never counts past the issue limit, so the sum cannot wrap.
    return issues.size() + budget.issue_tally.counted;
}

namespace {

// The push of a budget that counts the recomputed rules: the list's length
// and doubling are those of the list with them in it; the kept list grows
// by the same doubling within slots already charged.
EncodedStatus push_or_count_profile_issue(std::vector<ProfileIssue>& issues, ProfileIssue&& issue,
                                          ProfileBudget& budget) {
    ProfileIssueTally& tally = budget.issue_tally;
    const uint64_t length = profile_issue_length(issues, budget);
    if (length >= budget.limits.issue_limit)
        return common::fail(lib::encoded_resource_limit_error("profile issue count exceeds its limit"));
    // `slots` stands for the capacity the list would have with the counted issues in it. Growing
    // from 4 to 8 charges the 4 added slots, and the tally takes the new figure only once that
    // charge has succeeded.
    if (length >= tally.slots) {
        const uint64_t target = grown_profile_row_capacity(tally.slots);
        TW_TRY_ASSIGN(uint64_t bytes, detail::profile_slot_bytes(target - tally.slots, sizeof(ProfileIssue)));
        TW_TRY_STATUS(charge_profile_owned_bytes(budget, bytes));
        tally.slots = target;
    }
    // Tested after the limit and the slot charge, so a counted issue meets the same limit and
    // costs the same slots as a kept one.
    if (is_profile_merge_recomputed_rule(issue.rule_id)) {
        ++tally.counted;
        return {};
    }
    // Nothing is charged here because the slots were paid for above. Reserving first also keeps
    // `push_back` from growing the list by its own policy, outside the handled allocation failure.
    if (issues.size() == issues.capacity() &&
        !detail::reserve_exactly(issues, grown_profile_row_capacity(issues.capacity())))
        return common::fail(profile_allocation_failed("profile issue allocation failed"));
    issues.push_back(std::move(issue));
    return {};
}

}  // namespace

EncodedStatus push_profile_issue(std::vector<ProfileIssue>& issues, ProfileIssue issue, ProfileBudget& budget) {
    if (budget.issue_tally.counting) return push_or_count_profile_issue(issues, std::move(issue), budget);
    // The limit is the greatest length allowed: with a limit of 3, the third issue is taken and
    // the fourth fails before any room is charged.
    if (issues.size() >= budget.limits.issue_limit)
        return common::fail(lib::encoded_resource_limit_error("profile issue count exceeds its limit"));
    TW_TRY_STATUS(make_room_for_profile_row(issues, budget, "profile issue allocation failed"));
    issues.push_back(std::move(issue));
    return {};
}

EncodedStatus emit_profile_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id,
                                 std::string_view severity, std::initializer_list<std::string_view> pieces,
                                 std::optional<std::string_view> constructor, ProfileBudget& budget) {
    // The lengths are summed before anything is copied, so pieces of 2 and 3 bytes become one
    // charge and one reservation of 5.
    uint64_t total = 0;
    for (std::string_view piece : pieces)
        if (__builtin_add_overflow(total, static_cast<uint64_t>(piece.size()), &total))
            return common::fail(lib::encoded_resource_limit_error("profile issue message overflowed"));
    // The charge comes before the allocation and is not returned if a later step fails.
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, total));
    ProfileIssue issue;
    // A counted issue needs no message; its bytes are charged all the same.
    const bool counted = budget.issue_tally.counting && is_profile_merge_recomputed_rule(rule_id);
    // The size test keeps the cast to `size_t` from cutting the total short. With the full length
    // reserved, the appends below need no memory of their own, which matters because they run
    // outside `try_allocation`.
    if (total != 0 && !counted) {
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
    // Charged before any work: if the budget refuses, the list keeps its order and its duplicates,
    // and no verdict is given.
    TW_TRY_STATUS(charge_profile_sort(budget, issues.size()));
    std::sort(issues.begin(), issues.end(),
              [](const ProfileIssue& a, const ProfileIssue& b) { return compare_profile_issues(a, b) < 0; });
    // `unique` drops only neighbours, so it relies on the sort above and on both using the same
    // comparison: A, B, A becomes A, A, B and then A, B.
    issues.erase(std::unique(issues.begin(), issues.end(),
                             [](const ProfileIssue& a, const ProfileIssue& b) {
                                 return compare_profile_issues(a, b) == 0;
                             }),
                 issues.end());
    // Severity is part of the comparison, so dropping duplicates cannot change this verdict. It
    // covers the kept issues only; those merely counted in the tally are not in the list.
    return profile_issues_conform(issues);
}

}  // namespace tarnwick::encoded::profile
