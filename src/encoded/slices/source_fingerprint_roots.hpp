// The slice's source fingerprint over its root dispatch list.
//
// The symbol prepass leaves each slice a list of dispatch words (node, tag,
// handler and the root kind counted from zero); the fingerprint stage reads
// roots as (node, tag, root kind) with the kind as the columns number it,
// from one. This is the one place that converts between the two, so that no
// stage adds or forgets the one on its own, and a word whose kind is not a
// root kind is a broken invariant rather than a root silently filed under
// another kind.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/allocation_failure.hpp"
#include "encoded/fingerprints.hpp"
#include "encoded/symbols/reachability.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

inline lib::NativeResult<std::vector<SliceRoot>> slice_roots_from_dispatch(
    std::span<const symbols::DispatchedRoot> dispatch) {
    std::vector<SliceRoot> roots;
    try {
        roots.reserve(dispatch.size());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::native_error_from_encoded(
            lib::encoded_resource_limit_error("encoded slice root list allocation failed")));
    }
    for (const symbols::DispatchedRoot word : dispatch) {
        const uint8_t from_zero = symbols::dispatched_kind(word);
        if (from_zero > static_cast<uint8_t>(RootKind::extension) - 1)
            return common::fail(lib::native_invariant_error("encoded root dispatch word has no root kind"));
        roots.push_back(SliceRoot{symbols::dispatched_node_id(word), symbols::dispatched_tag(word),
                                  static_cast<RootKind>(from_zero + 1)});
    }
    return roots;
}

// The source fingerprint of a slice from its root dispatch list, in the
// list's order, through either view.
template <class View>
lib::StageResult<SourceFingerprintContributions> compute_slice_source_fingerprint(
    const EncodedView<View>& view, std::span<const symbols::DispatchedRoot> dispatch, AnonymousScopeMaps maps,
    const FingerprintLimits& limits, lib::CompileCheckpointContext& checkpoints) {
    TW_TRY_ASSIGN(std::vector<SliceRoot> roots, slice_roots_from_dispatch(dispatch));
    return compute_source_fingerprint<View>(view, roots, maps, limits, checkpoints);
}

}  // namespace tarnwick::encoded::slices
