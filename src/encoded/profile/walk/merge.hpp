// The merge of per-slice profile programs into one program for the whole
// ontology. Issues that only the whole ontology decides are dropped from the
// sources and found again by rerunning the whole-program checks on the merged
// lists; every other issue and every fact row moves over unchanged. The
// merge's budget absorbs what each source spent, so a sliced ontology stays
// under the same limits as the same ontology in one piece.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "encoded/profile/walk/walk.hpp"

namespace tarnwick::encoded::profile::walk {

namespace merge_detail {

// The fifteen counted lists, in the merge's fixed order; datatype references
// are counted but not stored.
enum class MergedList : uint8_t {
    issues,
    axiom_keys,
    extension_keys,
    anonymous_vertices,
    anonymous_assertions,
    entity_uses,
    entity_declarations,
    datatype_definitions,
    datatype_references,
    datatype_failures,
    literals,
    role_inclusions,
    complex_role_inclusions,
    non_simple_role_seeds,
    simple_role_requirements,
};
inline constexpr size_t kMergedListCount = 15;
using MergedCounts = std::array<uint64_t, kMergedListCount>;

// Counts every source's rows with checked sums and tests them against the
// limits, the first excess failing with its list's message.
EncodedResult<MergedCounts> count_merged_rows(const std::vector<ProfileProgram>& sources, const ProfileLimits& limits);
// Reserves every stored list at its exact count, its size charged first.
EncodedStatus reserve_merged_lists(ProfileProgram& merged, const MergedCounts& counts, ProfileBudget& budget);
// Moves one source's rows to the ends of the merged lists; recomputed issues
// are dropped.
void move_source_rows(ProfileProgram& merged, ProfileProgram&& source);

}  // namespace merge_detail

template <class Hook>
ProfileResult<ProfileProgram> merge_profile_programs(std::vector<ProfileProgram> sources, const ProfileLimits& limits,
                                                     data_ranges::UnsupportedDatatypePolicy policy, Hook& hook) {
    using namespace merge_detail;
    if (sources.empty())
        return common::fail(lib::encoded_invariant_error("profile merge requires at least one source phase"));
    if (sources.size() > limits.slice_limit)
        return common::fail(lib::encoded_resource_limit_error("profile merge exceeds its slice limit"));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-merge-preflight"));
    TW_TRY_ASSIGN(MergedCounts counts, count_merged_rows(sources, limits));
    ProfileBudget budget(limits);
    ProfileProgram merged;
    TW_TRY_STATUS(reserve_merged_lists(merged, counts, budget));
    for (size_t k = 0; k < sources.size(); ++k) {
        ProfileProgram& source = sources[k];
        TW_TRY_STATUS(check_profile_program_canonical(source));
        TW_TRY_STATUS(charge_profile_work(budget, source.work_used));
        TW_TRY_STATUS(charge_profile_owned_bytes(budget, source.owned_bytes_used));
        move_source_rows(merged, std::move(source));
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-merge-source"));
        source = ProfileProgram();
    }
    TW_TRY_STATUS(finish_profile_program(merged, policy, budget, hook));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-merge-complete"));
    return merged;
}

}  // namespace tarnwick::encoded::profile::walk
