#include "encoded/slices/profile_walk_ahead.hpp"

#include <chrono>
#include <exception>
#include <utility>

namespace tarnwick::encoded::slices {

namespace {

// How often a waiting driver polls its cancellation state.
constexpr std::chrono::milliseconds kWaitPoll{2};

}  // namespace

uint64_t ProfileWalkAhead::selected_roots(const profile::ProfileRootSelection& selection, uint64_t root_count) {
    switch (selection.mode) {
        case RootSelectionMode::include:
            return selection.roots.size();
        case RootSelectionMode::exclude:
            return selection.roots.size() > root_count ? 0 : root_count - selection.roots.size();
        case RootSelectionMode::all:
            break;
    }
    return root_count;
}

ProfileWalkAhead::ProfileWalkAhead(const EncodedView<ByteView>& view, AnonymousScopeMaps maps,
                                   const profile::ProfileLimits& limits,
                                   const profile::ProfileRootSelection& selection,
                                   profile::UnsupportedDatatypePolicy policy, uint64_t min_roots)
    : view_(view), maps_(maps), limits_(limits), selection_(selection), policy_(policy) {
    if (selected_roots(selection, view.root_count) < min_roots) return;
    try {
        context_.cancellation = std::make_shared<lib::CancellationState>(0, 0);
        worker_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
        // No thread (std::system_error) or no room for one: in turn.
    }
}

ProfileWalkAhead::~ProfileWalkAhead() { stop_and_join(); }

void ProfileWalkAhead::stop_and_join() {
    if (!worker_.joinable()) return;
    // Fails only when the reason cannot be stored; no reason is given.
    (void)context_.cancellation->interrupt(std::nullopt);
    worker_.join();
}

void ProfileWalkAhead::run() noexcept {
    try {
        result_.emplace(
            profile::walk_profile_roots_session_bytes(view_, maps_, limits_, selection_, policy_, context_));
    } catch (...) {
        // Walked in turn, where it fails as it always would.
        result_.reset();
    }
    std::lock_guard<std::mutex> guard(lock_);
    done_ = true;
    finished_.notify_all();
}

bool ProfileWalkAhead::wait_polling(lib::CancellationState& state) {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (finished_.wait_for(guard, kWaitPoll, [this] { return done_; })) return true;
        }
        if (!lib::poll_cancellation_uncounted(state).ok()) return false;
    }
}

std::optional<profile::ProfileProgram> ProfileWalkAhead::take(const profile::ProfileLimits& limits,
                                                              lib::CompileCheckpointContext& context) {
    if (!worker_.joinable()) return std::nullopt;
    if (!wait_polling(*context.cancellation)) {
        stop_and_join();
        return std::nullopt;
    }
    worker_.join();
    if (!result_ || !result_->ok()) return std::nullopt;
    const profile::ProfileProgram& program = result_->value();
    const uint64_t checkpoints = context_.checkpoint_counter;
    // The walk in turn would pass the same checkpoints on the driver's
    // counter, which fails once it is full.
    if (checkpoints > UINT64_MAX - context.checkpoint_counter) return std::nullopt;
    if (program.work_used > limits.work_limit || program.owned_bytes_used > limits.owned_byte_limit)
        return std::nullopt;
    context.checkpoint_counter += checkpoints;
    lib::count_polls_made_elsewhere(*context.cancellation, context_.cancellation->poll_count());
    return std::move(*result_).value();
}

}  // namespace tarnwick::encoded::slices
