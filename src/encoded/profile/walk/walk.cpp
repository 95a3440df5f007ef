// The non-generic parts of the walk and the merge, and the byte view's
// session instances of both.
#include "encoded/profile/walk/walk.hpp"

#include <algorithm>

#include "encoded/profile/walk/merge.hpp"
#include "encoded/profile/walk/walk_instances.hpp"

namespace tarnwick::encoded::profile::walk {

// Holds the parts of the profile walk and merge that need no template over the hook, then the
// entry points that bind a concrete hook to the shared templates. A merge runs in three steps:
// every source's rows are counted and tested against the limits, the merged lists are reserved at
// those counts, and each source's rows are moved in. The steps depend on that order, and the count
// and the move must drop the same issues, since the moves rely on the reserved room. Space is
// charged to the budget before it is allocated, and failures come back as statuses.
named_classes::NamedClassLimits profile_literal_limits(const ProfileLimits& limits) {
    named_classes::NamedClassLimits out;
    out.owned_bytes = limits.owned_byte_limit;
    out.work_units = limits.work_limit;
    return out;
}

// Sorts twice. The first sort brings the rows of a group together with the preferred one in front,
// so that dropping repeats keeps it; the second puts the survivors in the program's canonical
// order.
EncodedStatus canonicalize_complex_role_inclusions(std::vector<ProfileComplexRoleInclusion>& rows,
                                                   ProfileBudget& budget) {
    auto same_group = [](const ProfileComplexRoleInclusion& a, const ProfileComplexRoleInclusion& b) {
        return a.super_role == b.super_role && a.chain == b.chain && a.inverse_form == b.inverse_form;
    };
    // Charged on the length before repeats are dropped, even for an empty list; the closing sort
    // charges again on what is left. Five rows that shrink to three are charged as five, then as
    // three.
    TW_TRY_STATUS(charge_profile_sort(budget, rows.size()));
    if (rows.size() > 1) {
        // The first three keys must be the fields same_group tests, because std::unique compares
        // neighbours only: a group split by another key would keep more than one row.
        std::sort(rows.begin(), rows.end(), [](const ProfileComplexRoleInclusion& a, const ProfileComplexRoleInclusion& b) {
            if (auto c = compare_profile_role_expressions(a.super_role, b.super_role); c != 0) return c < 0;
            // A chain that is a prefix of another sorts before it, so chains of different lengths
            // never tie.
            if (auto c = std::lexicographical_compare_three_way(a.chain.begin(), a.chain.end(), b.chain.begin(),
                                                                b.chain.end(), compare_profile_role_expressions);
                c != 0)
                return c < 0;
            if (a.inverse_form != b.inverse_form) return !a.inverse_form;
            // Greatest statement key, then greatest provenance, first.
            if (auto c = compare_profile_bytes(a.statement_key, b.statement_key); c != 0) return c > 0;
            return a.provenance > b.provenance;
        });
        // std::unique keeps the first row of each run. Statement keys 1, 3 and 2 in one group were
        // sorted as 3, 2, 1, so the row with key 3 stays.
        rows.erase(std::unique(rows.begin(), rows.end(), same_group), rows.end());
    }
    return sort_profile_rows(rows, budget, compare_profile_complex_role_inclusions);
}

namespace walk_detail {

// The row is appended as the last step, so a failure on the way leaves no half-filled issue in the
// list. Charges made before the failure are not given back.
EncodedStatus raise_walk_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id, std::string_view message,
                               std::string_view constructor, const ProvenanceDigest& provenance,
                               ProfileBudget& budget) {
    // Passes the count as it would be after the append: with four issues held, five is what gets
    // checked.
    TW_TRY_STATUS(check_profile_issue_count(budget.limits.issue_limit, static_cast<uint64_t>(issues.size()) + 1));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, sizeof(ProfileIssue)));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, message.size()));
    // Room is asked for here, where a failure can be returned as a status; the push_back at the
    // end lies outside the try block.
    TW_TRY_STATUS(reserve_profile_issue_slot(issues));
    ProfileIssue issue;
    // Copying the message may allocate and throw; the exception is turned into a status here
    // instead of leaving the function.
    try {
        issue.message.assign(message);
    } catch (const std::bad_alloc&) {
        return common::fail(profile_allocation_failed("profile issue allocation failed"));
    }
    issue.rule_id = rule_id;
    issue.severity = kSeverityError;
    issue.constructor = constructor;
    issue.provenance_sha256 = provenance;
    issues.push_back(std::move(issue));
    return {};
}

}  // namespace walk_detail

namespace merge_detail {

namespace {

// Pairs a list's name in error messages with a pointer to its limit's member, so that one loop can
// test every list.
struct ListWords {
    std::string_view name;  // "issue", "axiom", ...
    uint64_t ProfileLimits::*limit;
};

// Indexed by the value of MergedList, so the entries must stay in the enum's order; swapping two
// would test a list against another's limit and name the wrong one. A missing entry would still
// compile and leave an empty name and a null member pointer at the end.
constexpr std::array<ListWords, kMergedListCount> kListWords = {{
    {"issue", &ProfileLimits::issue_limit},
    {"axiom", &ProfileLimits::axiom_limit},
    {"extension", &ProfileLimits::extension_limit},
    {"anonymous vertex", &ProfileLimits::anonymous_vertex_limit},
    {"anonymous assertion", &ProfileLimits::anonymous_assertion_limit},
    {"entity use", &ProfileLimits::entity_use_limit},
    {"entity declaration", &ProfileLimits::entity_declaration_limit},
    {"datatype definition", &ProfileLimits::datatype_definition_limit},
    {"datatype reference", &ProfileLimits::datatype_reference_limit},
    {"datatype failure", &ProfileLimits::datatype_failure_limit},
    {"literal", &ProfileLimits::literal_limit},
    {"role inclusion", &ProfileLimits::role_inclusion_limit},
    {"complex role inclusion", &ProfileLimits::complex_role_inclusion_limit},
    {"non-simple role seed", &ProfileLimits::non_simple_role_seed_limit},
    {"simple-role requirement", &ProfileLimits::simple_role_requirement_limit},
}};

// The text in what must bring its own leading space: literals with " count overflowed" gives
// "merged profile literal count overflowed".
EncodedError merged_list_error(MergedList list, std::string_view what) {
    std::string message = "merged profile ";
    message += kListWords[static_cast<size_t>(list)].name;
    message += what;
    return lib::encoded_resource_limit_error(message);
}

// Checks the size, charges it, then allocates, so a list the budget refuses never takes memory.
template <class Row>
EncodedStatus reserve_merged(std::vector<Row>& rows, MergedList list, uint64_t count, ProfileBudget& budget) {
    // Keeps the product below from wrapping. For a row of 64 bytes the largest count let through
    // is 2^58 - 1.
    if (count > UINT64_MAX / sizeof(Row)) return common::fail(merged_list_error(list, " size overflowed"));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, count * sizeof(Row)));
    if (!detail::reserve_exactly(rows, count)) return common::fail(merged_list_error(list, " allocation failed"));
    return {};
}

// Appends in source order; sorting and dropping repeats are left to finish_profile_program.
template <class Row>
void append_moved(std::vector<Row>& to, std::vector<Row>& from) {
    // Room was reserved for every source's rows, so nothing here allocates.
    for (Row& row : from) to.push_back(std::move(row));
    // Removes the moved-from rows but keeps the vector's capacity, which goes when the merge
    // resets the source.
    from.clear();
}

}  // namespace

// Limits are tested on the totals, after all sources are added up. Two sources with three literals
// each fit a limit of five alone, but fail together with six.
EncodedResult<MergedCounts> count_merged_rows(const std::vector<ProfileProgram>& sources, const ProfileLimits& limits) {
    MergedCounts counts{};
    auto add = [&](MergedList list, uint64_t n) -> EncodedStatus {
        uint64_t& total = counts[static_cast<size_t>(list)];
        if (__builtin_add_overflow(total, n, &total)) return common::fail(merged_list_error(list, " count overflowed"));
        return {};
    };
    for (const ProfileProgram& s : sources) {
        uint64_t kept = 0;
        // Must be the same test as in move_source_rows, or the room reserved for issues would not
        // match the rows moved.
        for (const ProfileIssue& issue : s.issues)
            if (!is_profile_merge_recomputed_rule(issue.rule_id)) ++kept;
        TW_TRY_STATUS(add(MergedList::issues, kept));
        TW_TRY_STATUS(add(MergedList::axiom_keys, s.axiom_keys.size()));
        TW_TRY_STATUS(add(MergedList::extension_keys, s.extension_keys.size()));
        TW_TRY_STATUS(add(MergedList::anonymous_vertices, s.anonymous_vertices.size()));
        TW_TRY_STATUS(add(MergedList::anonymous_assertions, s.anonymous_assertions.size()));
        TW_TRY_STATUS(add(MergedList::entity_uses, s.entity_uses.size()));
        TW_TRY_STATUS(add(MergedList::entity_declarations, s.entity_declarations.size()));
        TW_TRY_STATUS(add(MergedList::datatype_definitions, s.datatype_definitions.size()));
        // References travel inside their definitions, so this total serves the limit alone and
        // reserves nothing. Definitions with 2, 0 and 3 references add 5.
        for (const ProfileDatatypeDefinition& d : s.datatype_definitions)
            TW_TRY_STATUS(add(MergedList::datatype_references, d.references.size()));
        TW_TRY_STATUS(add(MergedList::datatype_failures, s.datatype_failures.size()));
        TW_TRY_STATUS(add(MergedList::literals, s.literals.size()));
        TW_TRY_STATUS(add(MergedList::role_inclusions, s.role_inclusions.size()));
        TW_TRY_STATUS(add(MergedList::complex_role_inclusions, s.complex_role_inclusions.size()));
        TW_TRY_STATUS(add(MergedList::non_simple_role_seeds, s.non_simple_role_seeds.size()));
        TW_TRY_STATUS(add(MergedList::simple_role_requirements, s.simple_role_requirements.size()));
    }
    // A count equal to its limit passes. When several lists exceed theirs, the first in enum order
    // is the one reported.
    for (size_t i = 0; i < kMergedListCount; ++i)
        if (counts[i] > limits.*(kListWords[i].limit))
            return common::fail(merged_list_error(static_cast<MergedList>(i), " count exceeds its limit"));
    return counts;
}

// Charges add up from list to list, so a later list can fail on what earlier ones took; the merge
// then returns the error and discards the partly reserved program.
EncodedStatus reserve_merged_lists(ProfileProgram& m, const MergedCounts& c, ProfileBudget& budget) {
    auto at = [&](MergedList list) { return c[static_cast<size_t>(list)]; };
    // Covers only the issues carried over; those found by the checks on the merged lists come on
    // top.
    TW_TRY_STATUS(reserve_merged(m.issues, MergedList::issues, at(MergedList::issues), budget));
    TW_TRY_STATUS(reserve_merged(m.axiom_keys, MergedList::axiom_keys, at(MergedList::axiom_keys), budget));
    TW_TRY_STATUS(reserve_merged(m.extension_keys, MergedList::extension_keys, at(MergedList::extension_keys), budget));
    TW_TRY_STATUS(reserve_merged(m.anonymous_vertices, MergedList::anonymous_vertices,
                                 at(MergedList::anonymous_vertices), budget));
    TW_TRY_STATUS(reserve_merged(m.anonymous_assertions, MergedList::anonymous_assertions,
                                 at(MergedList::anonymous_assertions), budget));
    TW_TRY_STATUS(reserve_merged(m.entity_uses, MergedList::entity_uses, at(MergedList::entity_uses), budget));
    TW_TRY_STATUS(reserve_merged(m.entity_declarations, MergedList::entity_declarations,
                                 at(MergedList::entity_declarations), budget));
    TW_TRY_STATUS(reserve_merged(m.datatype_definitions, MergedList::datatype_definitions,
                                 at(MergedList::datatype_definitions), budget));
    TW_TRY_STATUS(reserve_merged(m.datatype_failures, MergedList::datatype_failures, at(MergedList::datatype_failures),
                                 budget));
    TW_TRY_STATUS(reserve_merged(m.literals, MergedList::literals, at(MergedList::literals), budget));
    TW_TRY_STATUS(reserve_merged(m.role_inclusions, MergedList::role_inclusions, at(MergedList::role_inclusions), budget));
    TW_TRY_STATUS(reserve_merged(m.complex_role_inclusions, MergedList::complex_role_inclusions,
                                 at(MergedList::complex_role_inclusions), budget));
    TW_TRY_STATUS(reserve_merged(m.non_simple_role_seeds, MergedList::non_simple_role_seeds,
                                 at(MergedList::non_simple_role_seeds), budget));
    TW_TRY_STATUS(reserve_merged(m.simple_role_requirements, MergedList::simple_role_requirements,
                                 at(MergedList::simple_role_requirements), budget));
    return {};
}

// Needs the room from reserve_merged_lists. A row list left out here would be lost without an
// error, since the merge resets the source afterwards. Counters are not moved: the merge charges
// the source's spending to its own budget, and finish_profile_program sets the totals.
void move_source_rows(ProfileProgram& m, ProfileProgram&& s) {
    // Not append_moved, because recomputed issues must stay behind: the checks on the merged lists
    // raise them again, and carrying them over could keep a finding that holds for one slice only.
    for (ProfileIssue& issue : s.issues)
        if (!is_profile_merge_recomputed_rule(issue.rule_id)) m.issues.push_back(std::move(issue));
    s.issues.clear();
    append_moved(m.axiom_keys, s.axiom_keys);
    append_moved(m.extension_keys, s.extension_keys);
    append_moved(m.anonymous_vertices, s.anonymous_vertices);
    append_moved(m.anonymous_assertions, s.anonymous_assertions);
    append_moved(m.entity_uses, s.entity_uses);
    append_moved(m.entity_declarations, s.entity_declarations);
    append_moved(m.datatype_definitions, s.datatype_definitions);
    append_moved(m.datatype_failures, s.datatype_failures);
    append_moved(m.literals, s.literals);
    append_moved(m.role_inclusions, s.role_inclusions);
    append_moved(m.complex_role_inclusions, s.complex_role_inclusions);
    append_moved(m.non_simple_role_seeds, s.non_simple_role_seeds);
    append_moved(m.simple_role_requirements, s.simple_role_requirements);
}

}  // namespace merge_detail

// The hook lives on this stack frame and holds only a pointer, so the context must stay valid
// until the call returns.
ProfileResult<ProfileProgram> walk_profile_roots_session_bytes(const EncodedView<ByteView>& view,
                                                               AnonymousScopeMaps maps, const ProfileLimits& limits,
                                                               const ProfileRootSelection& selection,
                                                               data_ranges::UnsupportedDatatypePolicy policy,
                                                               lib::CompileCheckpointContext& context,
                                                               ProfileIssueKeeping keeping) {
    SessionProfileHook hook{&context};
    return walk_profile_roots(view, maps, limits, selection, policy, hook, keeping);
}

// Takes the sources by value and moves them on, so the merge can empty each one as soon as its
// rows are taken.
ProfileResult<ProfileProgram> merge_profile_programs_session(std::vector<ProfileProgram> sources,
                                                             const ProfileLimits& limits,
                                                             data_ranges::UnsupportedDatatypePolicy policy,
                                                             lib::CompileCheckpointContext& context) {
    SessionProfileHook hook{&context};
    return merge_profile_programs(std::move(sources), limits, policy, hook);
}
ProfileResult<ProfileProgram> merge_profile_programs_cancellable(std::vector<ProfileProgram> sources,
                                                                 const ProfileLimits& limits,
                                                                 data_ranges::UnsupportedDatatypePolicy policy,
                                                                 lib::CancellationState* handle) {
    CancellableProfileHook hook{handle};
    return merge_profile_programs(std::move(sources), limits, policy, hook);
}
// The policy is fixed to error here. The hook is given the address of the caller's counter, which
// must outlive the call.
ProfileResult<ProfileProgram> merge_profile_programs_debug_cancel(std::vector<ProfileProgram> sources,
                                                                  const ProfileLimits& limits, uint64_t& counter,
                                                                  uint64_t armed) {
    DebugCancelProfileHook hook{&counter, armed};
    return merge_profile_programs(std::move(sources), limits, data_ranges::UnsupportedDatatypePolicy::error, hook);
}

}  // namespace tarnwick::encoded::profile::walk
