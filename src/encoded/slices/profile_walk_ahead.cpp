/*
 * Walks a slice's roots on a worker thread and offers the finished program to the driver. The
 * constructor stores the inputs as members and starts the walk, which writes `result_`. `take`
 * waits for the worker, then either hands that program over or returns nothing.
 */
#include "encoded/slices/profile_walk_ahead.hpp"

#include <utility>

namespace tarnwick::encoded::slices {

uint64_t ProfileWalkAhead::selected_roots(const profile::ProfileRootSelection& selection, uint64_t root_count) {
    switch (selection.mode) {
        case RootSelectionMode::include:
            return selection.roots.size();
        case RootSelectionMode::exclude:
            // More exclusions than roots would wrap the unsigned subtraction: of 10 roots, 3
            // exclusions leave 7 and 12 give 0.
            return selection.roots.size() > root_count ? 0 : root_count - selection.roots.size();
        case RootSelectionMode::all:
            break;
    }
    return root_count;
}

ProfileWalkAhead::ProfileWalkAhead(const EncodedView<ByteView>& view, AnonymousScopeMaps maps,
                                   const profile::ProfileLimits& limits,
                                   const profile::ProfileRootSelection& selection,
                                   profile::UnsupportedDatatypePolicy policy, profile::ProfileIssueKeeping keeping,
                                   uint64_t min_roots)
    : view_(view), maps_(maps), limits_(limits), selection_(selection), policy_(policy), keeping_(keeping) {
    if (selected_roots(selection, view.root_count) < min_roots) return;
    worker_.start([this](lib::CompileCheckpointContext& context) {
        result_.emplace(
            profile::walk_profile_roots_session_bytes(view_, maps_, limits_, selection_, policy_, context, keeping_));
    });
}

std::optional<profile::ProfileProgram> ProfileWalkAhead::take(const profile::ProfileLimits& limits,
                                                              lib::CompileCheckpointContext& context) {
    // The wait comes first because the worker thread writes `result_`; reading it earlier would
    // race.
    if (!worker_.wait(*context.cancellation) || !result_ || !result_->ok()) return std::nullopt;
    const profile::ProfileProgram& program = result_->value();
    if (program.work_used > limits.work_limit || program.owned_bytes_used > limits.owned_byte_limit)
        return std::nullopt;
    // Counted only once the program fits, so a rejected walk adds no checkpoints to those of the
    // walk in turn.
    if (!worker_.count_on(context)) return std::nullopt;
    return std::move(*result_).value();
}

}  // namespace tarnwick::encoded::slices
