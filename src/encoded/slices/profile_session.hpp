// Session construction's front of the compile: the profile check of every
// slice under the construction's compile checkpoints, the caller's identity
// and origin contexts applied, a nonconforming ontology turned into the
// profile error, then the slice program over the same slices and the same
// checkpoint counter, so one numbering runs through both.
//
// Nothing of the profile check outlives it: the merged profile program is
// released before the slice program starts. Switched off, the check counts
// no checkpoint at all (session construction refuses contexts then).
//
// The byte view's instance reads only retained bytes and may run with the
// interpreter lock released; the caller releases it and runs the back half
// after it. The item view's instance is compiled in src/py.
#pragma once

#include <optional>
#include <vector>

#include "encoded/profile/hooks.hpp"
#include "encoded/slices/profile_slice_program.hpp"
#include "encoded/slices/slice_program.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

struct ProfileSessionInputs {
    profile::data_ranges::UnsupportedDatatypePolicy policy = profile::data_ranges::UnsupportedDatatypePolicy::error;
    // Empty exactly when no identity context was given.
    std::vector<profile::contexts::OntologyIdentityDocument> identity_documents;
    // Absent when no origin context was given; a given one may hold no rows.
    std::optional<std::vector<profile::contexts::OriginRow>> origin_rows;
    bool validate_profile = true;
};

template <class View>
lib::NativeStatus check_profile_slices_session(std::span<const symbols::EncodedSlice<View>> slices,
                                               const ProfileSessionInputs& inputs,
                                               lib::CompileCheckpointContext& checkpoints) {
    if (!inputs.validate_profile) return {};
    profile::SessionProfileHook hook{&checkpoints};
    auto walked = run_profile_slices<View>(slices, inputs.policy, hook);
    if (!walked.ok()) return common::fail(std::move(walked).error().to_native());
    auto applied =
        apply_profile_contexts(std::move(*walked), inputs.identity_documents, inputs.origin_rows, hook);
    if (!applied.ok()) return common::fail(std::move(applied).error().to_native());
    return lib::profile_violation_error(applied->conforms, applied->issues);
}

template <class View>
lib::NativeResult<SliceProgramOutput> compile_profile_slices_session(const SliceProgramArguments<View>& arguments,
                                                                     const ProfileSessionInputs& inputs,
                                                                     lib::CompileCheckpointContext& checkpoints) {
    TW_TRY_STATUS(check_profile_slices_session<View>(arguments.slices, inputs, checkpoints));
    SessionHook hook{&checkpoints};
    return compile_slice_program<View, SessionHook>(arguments, hook);
}

// The byte view's instance; `compile_profile_slices_session_py_items` is the
// item view's, in src/py.
lib::NativeResult<SliceProgramOutput> compile_profile_slices_session_bytes(
    const SliceProgramArguments<ByteView>& arguments, const ProfileSessionInputs& inputs,
    lib::CompileCheckpointContext& checkpoints);

}  // namespace tarnwick::encoded::slices
