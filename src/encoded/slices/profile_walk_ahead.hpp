// The profile walk of the next slice made on a worker thread while the
// driver walks the current one. Session construction walks its slices one
// after another over buffers that cannot change under it, and each walk
// reads only its own slice; only the limits tie one walk to the walks
// before it, since every walk runs under what the earlier ones left of the
// aggregate work and owned-byte limits.
//
// The worker (`workers::CheckpointedWorker`, which keeps the checkpoints and
// polls apart and stops the walk when the driver's wait fails) runs under
// the limits of the moment it starts, which are the widest the walk can
// later be given (the aggregate only shrinks). `take` hands its program
// over only when the walk succeeded and its work and owned bytes fit the
// limits given. Every charge of a walk is a running total checked against
// its limit, so such a walk passes every charge under the narrower limits
// too and its program is the one the walk in turn makes. Otherwise the
// driver walks the slice in turn, so a walk that fails fails where and as
// it always would. The view, the maps and the selection must outlive the
// object.
#pragma once

#include <cstdint>
#include <optional>

#include "encoded/profile/walk_instances.hpp"
#include "workers/checkpoint_worker.hpp"

namespace tarnwick::encoded::slices {

class ProfileWalkAhead {
public:
    // Nothing runs ahead for a slice of fewer selected roots.
    static constexpr uint64_t kDefaultMinRoots = 4096;

    // The number of roots a selection selects among `root_count`.
    static uint64_t selected_roots(const profile::ProfileRootSelection& selection, uint64_t root_count);

    // Starts the walk when the selection selects at least `min_roots` roots
    // and a thread can start.
    ProfileWalkAhead(const EncodedView<ByteView>& view, AnonymousScopeMaps maps, const profile::ProfileLimits& limits,
                     const profile::ProfileRootSelection& selection, profile::UnsupportedDatatypePolicy policy,
                     profile::ProfileIssueKeeping keeping, uint64_t min_roots = kDefaultMinRoots);
    ProfileWalkAhead(const ProfileWalkAhead&) = delete;
    ProfileWalkAhead& operator=(const ProfileWalkAhead&) = delete;

    bool started() const { return worker_.started(); }

    // The worker's program, its checkpoints counted on `context`, when it
    // may stand for the walk in turn under `limits`; otherwise nothing.
    // Called at most once.
    std::optional<profile::ProfileProgram> take(const profile::ProfileLimits& limits,
                                                lib::CompileCheckpointContext& context);

private:
    EncodedView<ByteView> view_;
    AnonymousScopeMaps maps_;
    profile::ProfileLimits limits_;
    const profile::ProfileRootSelection& selection_;
    profile::UnsupportedDatatypePolicy policy_;
    profile::ProfileIssueKeeping keeping_;
    std::optional<profile::ProfileResult<profile::ProfileProgram>> result_;
    // Last: joined before the result it writes is destroyed.
    workers::CheckpointedWorker worker_;
};

}  // namespace tarnwick::encoded::slices
