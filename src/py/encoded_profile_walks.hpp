// The profile walks that read the columns through the item view, one per
// caller: session construction, the two manifest probes (an optional handle
// polled) and the debug context probe (its own test checkpoints, always the
// "error" policy). All of them need the interpreter lock.
#pragma once

#include <cstdint>

#include "encoded/profile/data_ranges/datatype_preflight.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"
#include "lib/cancellation.hpp"
#include "lib/checkpoint.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::py {

using lib::CancellationState;
using lib::CompileCheckpointContext;

using encoded::profile::ProfileLimits;
using encoded::profile::ProfileProgram;
using encoded::profile::ProfileResult;
using encoded::profile::ProfileRootSelection;
using encoded::profile::data_ranges::UnsupportedDatatypePolicy;

ProfileResult<ProfileProgram> walk_profile_roots_session_items(const encoded::EncodedView<ItemView>& view,
                                                               encoded::AnonymousScopeMaps maps,
                                                               const ProfileLimits& limits,
                                                               const ProfileRootSelection& selection,
                                                               UnsupportedDatatypePolicy policy,
                                                               CompileCheckpointContext& context);
ProfileResult<ProfileProgram> walk_profile_roots_slices_manifest(const encoded::EncodedView<ItemView>& view,
                                                                 encoded::AnonymousScopeMaps maps,
                                                                 const ProfileLimits& limits,
                                                                 const ProfileRootSelection& selection,
                                                                 UnsupportedDatatypePolicy policy,
                                                                 CancellationState* handle);
ProfileResult<ProfileProgram> walk_profile_roots_debug_cancel(const encoded::EncodedView<ItemView>& view,
                                                              encoded::AnonymousScopeMaps maps,
                                                              const ProfileLimits& limits,
                                                              const ProfileRootSelection& selection,
                                                              uint64_t& counter, uint64_t armed);
// Every root of one document, no scope maps.
ProfileResult<ProfileProgram> walk_profile_roots_document(const encoded::EncodedView<ItemView>& view,
                                                          const ProfileLimits& limits,
                                                          UnsupportedDatatypePolicy policy, CancellationState* handle);

}  // namespace tarnwick::py
