// The profile part of encoded construction, over any view and any hook:
// every slice checked under what remains of the aggregate limits, walked,
// then the per-slice programs merged and the caller's contexts applied. The
// probes run it with their hooks and write a manifest; session construction
// runs it with its compile checkpoint and turns a nonconforming program into
// the profile error.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/profile/contexts/origins.hpp"
#include "encoded/profile/walk/merge.hpp"
#include "encoded/profile/walk/walk.hpp"
#include "encoded/roots.hpp"
#include "encoded/slices/anonymous_scope_maps.hpp"
#include "encoded/symbols/transaction.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::slices {

inline constexpr EncodedViewLimits kProfileSliceViewLimits{};
inline constexpr uint64_t kProfileAggregateBytes = common::kStageOwnedBytes;
inline constexpr uint64_t kProfileAggregateWork = common::kStageWork;
// Every slice's program goes to the merge, which finds the issues of its
// recomputed rules again; the slices only count them.
inline constexpr profile::ProfileIssueKeeping kProfileSliceIssueKeeping =
    profile::ProfileIssueKeeping::all_but_merge_recomputed;

// The root selection of a slice from its posting mode and postings.
template <class View>
profile::ProfileResult<profile::ProfileRootSelection> read_profile_root_selection(const symbols::EncodedSlice<View>& slice,
                                                                                  uint64_t root_count) {
    profile::ProfileRootSelection selection;
    const std::optional<RootSelectionMode> read = root_selection_mode_from_byte(slice.posting_mode);
    if (!read)
        return common::fail(lib::encoded_view_invalid_error("encoded profile root selection mode is unsupported"));
    const RootSelectionMode mode = *read;
    selection.mode = mode;
    if (mode == RootSelectionMode::all) {
        if (slice.root_postings_length != 0)
            return common::fail(lib::encoded_view_invalid_error("ALL encoded profile root selection carries postings"));
        return selection;
    }
    const char* label = mode == RootSelectionMode::include ? "inclusions" : "exclusions";
    TW_TRY_ASSIGN(RootPostingCursor<View> cursor,
                  parse_profile_root_ids<View>(slice.root_postings, slice.root_postings_length, root_count, label));
    if (!lib::reserve_exact(selection.roots, cursor.count, "profile root selection allocation failed").ok())
        return common::fail(lib::encoded_resource_limit_error("profile root selection allocation failed"));
    for (uint64_t j = 0; j < cursor.count; ++j) {
        TW_TRY_ASSIGN(uint32_t id, read_u32<View>(slice.root_postings, j, "profile root posting"));
        selection.roots.push_back(id);
    }
    return selection;
}

// What a slice's walk reads besides the limits: its scope maps, its checked
// view and its root selection.
template <class View>
struct PreparedProfileSlice {
    DecodedAnonymousScopeMaps maps;
    EncodedView<View> view;
    profile::ProfileRootSelection selection;
};

template <class View>
profile::ProfileResult<PreparedProfileSlice<View>> decode_profile_slice_maps(const symbols::EncodedSlice<View>& slice) {
    PreparedProfileSlice<View> prepared;
    TW_TRY_ASSIGN(prepared.maps, decode_anonymous_scope_maps<View>(
                                     std::span<const symbols::ScopeMapColumn<View>>(slice.anonymous_scope_maps),
                                     UINT64_MAX));
    return prepared;
}

template <class View>
profile::ProfileStatus read_profile_slice_view(const symbols::EncodedSlice<View>& slice,
                                               PreparedProfileSlice<View>& prepared) {
    TW_TRY_ASSIGN(prepared.view, symbols::checked_slice_view<View>(slice, kProfileSliceViewLimits));
    TW_TRY_ASSIGN(prepared.selection, read_profile_root_selection(slice, prepared.view.root_count));
    return {};
}

// Every slice walked and the programs merged: the driver's steps up to the
// merged program.
template <class View, class Hook>
profile::ProfileResult<profile::ProfileProgram> run_profile_slices(
    std::span<const symbols::EncodedSlice<View>> slices, profile::data_ranges::UnsupportedDatatypePolicy policy,
    Hook& hook) {
    using lib::encoded_resource_limit_error;
    if (slices.empty())
        return common::fail(lib::encoded_view_invalid_error("encoded profile slice program requires at least one slice"));
    if (slices.size() > profile::ProfileLimits{}.slice_limit)
        return common::fail(encoded_resource_limit_error("encoded profile slice program exceeds its slice limit"));
    TW_TRY_STATUS(profile::pass_profile_checkpoint(hook, "profile-program-preflight"));
    std::vector<profile::ProfileProgram> programs;
    if (!lib::reserve_exact(programs, slices.size(), "encoded profile slice transaction allocation failed").ok())
        return common::fail(encoded_resource_limit_error("encoded profile slice transaction allocation failed"));
    uint64_t context_bytes = 0, owned = 0, work = 0;
    for (size_t k = 0; k < slices.size(); ++k) {
        const symbols::EncodedSlice<View>& slice = slices[k];
        if (__builtin_add_overflow(context_bytes, slice.context_byte_count, &context_bytes))
            return common::fail(lib::encoded_view_invalid_error("encoded profile slice context overflowed"));
        if (context_bytes > kProfileAggregateBytes)
            return common::fail(encoded_resource_limit_error("encoded profile slice contexts exceed their byte limit"));
        if (owned > kProfileAggregateBytes)
            return common::fail(encoded_resource_limit_error("encoded profile slice ownership exceeded its aggregate limit"));
        uint64_t remaining = kProfileAggregateBytes - owned;
        TW_TRY_ASSIGN(PreparedProfileSlice<View> prepared, decode_profile_slice_maps(slice));
        if (prepared.maps.charged_bytes > remaining)
            return common::fail(
                encoded_resource_limit_error("encoded profile scope maps exceed the remaining owned-byte limit"));
        remaining -= prepared.maps.charged_bytes;
        if (work > kProfileAggregateWork)
            return common::fail(encoded_resource_limit_error("encoded profile slice work exceeded its aggregate limit"));
        TW_TRY_STATUS(read_profile_slice_view(slice, prepared));
        profile::ProfileLimits limits;
        limits.owned_byte_limit = remaining;
        limits.work_limit = kProfileAggregateWork - work;
        TW_TRY_ASSIGN(profile::ProfileProgram program,
                      profile::walk::walk_profile_roots(prepared.view, AnonymousScopeMaps(prepared.maps.maps), limits,
                                                        prepared.selection, policy, hook, kProfileSliceIssueKeeping));
        if (__builtin_add_overflow(work, program.work_used, &work))
            return common::fail(encoded_resource_limit_error("encoded profile slice work overflowed"));
        if (__builtin_add_overflow(owned, program.owned_bytes_used, &owned))
            return common::fail(encoded_resource_limit_error("encoded profile slice ownership overflowed"));
        programs.push_back(std::move(program));  // within the reservation
    }
    return profile::walk::merge_profile_programs(std::move(programs), profile::ProfileLimits(), policy, hook);
}

// The contexts applied to a finished program: identity documents first (when
// any), then the origin rows (when a context was given, even with no rows).
template <class Hook>
profile::ProfileResult<profile::ProfileProgram> apply_profile_contexts(
    profile::ProfileProgram program, const std::vector<profile::contexts::OntologyIdentityDocument>& documents,
    const std::optional<std::vector<profile::contexts::OriginRow>>& origins, Hook& hook) {
    const profile::ProfileLimits limits;
    if (!documents.empty()) {
        TW_TRY_ASSIGN(program, profile::contexts::check_profile_ontology_documents(std::move(program), documents,
                                                                                   origins.has_value(), limits, hook));
    }
    if (origins) {
        TW_TRY_ASSIGN(program,
                      profile::contexts::canonicalize_profile_origin_rows(std::move(program), *origins, limits, hook));
    }
    return program;
}

}  // namespace tarnwick::encoded::slices
