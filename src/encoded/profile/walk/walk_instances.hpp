// The named instances of the walk and the merge that read no Python object:
// the byte view's session walk and the four merges (the merge reads no
// column, so one session instance serves both views). The item view's walks
// are named at the Python boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "encoded/columns.hpp"
#include "encoded/profile/data_ranges/datatype_preflight.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/scope_maps.hpp"
#include "lib/cancellation.hpp"
#include "lib/checkpoint.hpp"

namespace tarnwick::encoded::profile::walk {

ProfileResult<ProfileProgram> walk_profile_roots_session_bytes(const EncodedView<ByteView>& view,
                                                               AnonymousScopeMaps maps, const ProfileLimits& limits,
                                                               const ProfileRootSelection& selection,
                                                               data_ranges::UnsupportedDatatypePolicy policy,
                                                               lib::CompileCheckpointContext& context,
                                                               ProfileIssueKeeping keeping =
                                                                   ProfileIssueKeeping::every_issue);

ProfileResult<ProfileProgram> merge_profile_programs_session(std::vector<ProfileProgram> sources,
                                                             const ProfileLimits& limits,
                                                             data_ranges::UnsupportedDatatypePolicy policy,
                                                             lib::CompileCheckpointContext& context);
ProfileResult<ProfileProgram> merge_profile_programs_cancellable(std::vector<ProfileProgram> sources,
                                                                 const ProfileLimits& limits,
                                                                 data_ranges::UnsupportedDatatypePolicy policy,
                                                                 lib::CancellationState* handle);
// Always under the "error" policy.
ProfileResult<ProfileProgram> merge_profile_programs_debug_cancel(std::vector<ProfileProgram> sources,
                                                                  const ProfileLimits& limits, uint64_t& counter,
                                                                  uint64_t armed);

}  // namespace tarnwick::encoded::profile::walk
