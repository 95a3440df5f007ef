// The per-slice symbol transaction of a slice program: every slice's scope
// rows, context bytes, columns and symbols, then the declaration proof across
// all slices, all or nothing. The owned-byte and work bounds hold for the
// program as a whole, so each slice runs with what the earlier ones left.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/checked.hpp"
#include "common/limit_defaults.hpp"
#include "encoded/scope_maps.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::symbols {

inline constexpr uint64_t kSlicesOwnedByteLimit = common::kStageOwnedBytes;
inline constexpr uint64_t kSlicesWorkLimit = common::kStageWork;

template <class View>
struct ScopeMapColumn {
    typename View::Handle handle;
    uint64_t byte_length = 0;
};

// The first successful check of a slice's columns and the limits it ran
// under.
template <class View>
struct CheckedSliceView {
    std::optional<EncodedView<View>> view;
    EncodedViewLimits limits;
};

template <class View>
struct EncodedSlice {
    std::vector<ScopeMapColumn<View>> anonymous_scope_maps;
    uint64_t context_byte_count = 0;
    EncodedColumns<View> columns;
    typename View::Handle root_postings{};
    uint64_t root_postings_length = 0;
    // The caller's byte; each pass reads it as a mode just before it selects,
    // so that a byte naming no mode is refused in that pass's words and place.
    uint8_t posting_mode = 0;
    // Set by a driver whose passes (profile, symbols, fingerprints, the
    // per-slice stages) all read the same columns, which cannot change
    // under it: the first pass keeps its check here and the later ones take
    // it instead of checking every byte again. Null: every pass checks.
    CheckedSliceView<View>* checked = nullptr;
};

// The checked view of a slice's columns: the one kept by an earlier pass
// under the same limits, or a fresh check, kept when the slice has a place
// for it. A failed check is never kept: the pass that met it stops the
// program.
template <class View>
EncodedResult<EncodedView<View>> checked_slice_view(const EncodedSlice<View>& slice, const EncodedViewLimits& limits) {
    if (slice.checked != nullptr && slice.checked->view && slice.checked->limits == limits) return *slice.checked->view;
    auto view = validate_encoded_columns<View>(slice.columns, limits);
    if (view.ok() && slice.checked != nullptr) {
        slice.checked->view = *view;
        slice.checked->limits = limits;
    }
    return view;
}

// Whole 64-byte rows of a source and a target scope, sources strictly
// ascending, no row mapping a scope to itself.
template <class View>
NativeStatus check_anonymous_scope_rows(const ScopeMapColumn<View>& map) {
    if (map.byte_length % 64 != 0)
        return common::fail(lib::encoded_view_invalid_native_error("encoded anonymous scope map contains a partial row"));
    AnonymousScopeRow previous{};
    for (uint64_t row = 0; row < map.byte_length / 64; ++row) {
        AnonymousScopeRow current;
        switch (read_anonymous_scope_row<View>(map.handle, row, current)) {
            case ScopeRowRead::source_missing:
                return common::fail(lib::encoded_view_invalid_native_error("encoded anonymous scope source disappeared"));
            case ScopeRowRead::target_missing:
                return common::fail(lib::encoded_view_invalid_native_error("encoded anonymous scope target disappeared"));
            case ScopeRowRead::read:
                break;
        }
        if ((row > 0 && !scope_precedes(previous.source, current.source)) || current.source == current.target)
            return common::fail(lib::encoded_view_invalid_native_error(
                "encoded anonymous scope sources are not sorted unique or contain identity rows"));
        previous = current;
    }
    return {};
}

namespace detail {
inline NativeError native(SymbolError&& error) { return std::move(error).to_native(); }
inline NativeError native(EncodedError&& error) { return lib::native_error_from_encoded(std::move(error)); }
inline NativeError resource(std::string_view message) {
    return lib::native_error_from_encoded(lib::encoded_resource_limit_error(message));
}
}  // namespace detail

template <class View, class Hook>
NativeResult<std::vector<EntitySeed>> symbol_slice_transaction(std::span<const EncodedSlice<View>> slices,
                                                               uint64_t owned_byte_limit, Hook& hook) {
    std::vector<EntitySeed> seeds;
    std::vector<SourceDeclarationCatalog> catalogs;
    if (!reserve_exact(seeds, slices.size(), "x").ok())
        return common::fail(detail::resource("encoded symbol slice transaction allocation failed"));
    if (!reserve_exact(catalogs, slices.size(), "x").ok())
        return common::fail(detail::resource("encoded source declaration catalog allocation failed"));
    uint64_t context_total = 0;
    uint64_t work_total = 0;
    uint64_t owned_total = 0;
    for (const EncodedSlice<View>& slice : slices) {
        for (const auto& map : slice.anonymous_scope_maps) TW_TRY_STATUS(check_anonymous_scope_rows<View>(map));
        auto context = common::checked_add(context_total, slice.context_byte_count);
        if (!context)
            return common::fail(lib::encoded_view_invalid_native_error("encoded slice context bytes overflowed"));
        if (*context > owned_byte_limit)
            return common::fail(detail::resource("encoded slice contexts exceed their byte limit"));
        context_total = *context;
        auto view = checked_slice_view<View>(slice, EncodedViewLimits{});
        if (!view.ok()) return common::fail(detail::native(std::move(view).error()));
        if (owned_total > owned_byte_limit)
            return common::fail(detail::resource("encoded slice symbol ownership exceeded its aggregate limit"));
        if (work_total > kSlicesWorkLimit)
            return common::fail(detail::resource("encoded slice symbol work exceeded its aggregate limit"));
        SymbolExtractionLimits limits;
        limits.owned_byte_limit = owned_byte_limit - owned_total;
        limits.work_limit = kSlicesWorkLimit - work_total;
        auto mode = read_root_selection_mode(slice.posting_mode);
        if (!mode.ok()) return common::fail(detail::native(std::move(mode).error()));
        auto run = extract_symbols_under_selection<View, Hook>(*view, limits, *mode, slice.root_postings,
                                                               slice.root_postings_length, hook);
        if (!run.ok()) return common::fail(detail::native(std::move(run).error()));
        auto work = common::checked_add(work_total, run->seed.symbol_work);
        if (!work) return common::fail(detail::resource("encoded slice symbol work overflowed"));
        work_total = *work;
        auto owned = common::checked_add(owned_total, run->seed.symbol_owned_bytes);
        if (!owned) return common::fail(detail::resource("encoded slice symbol ownership overflowed"));
        owned_total = *owned;
        seeds.push_back(std::move(run->seed));
        catalogs.push_back(std::move(run->catalog));
        TW_TRY_STATUS(hook("source-symbol"));
    }
    if (owned_total > owned_byte_limit)
        return common::fail(detail::resource("encoded slice symbols exceeded their aggregate ownership limit"));
    if (work_total > kSlicesWorkLimit)
        return common::fail(detail::resource("encoded slice symbols exceeded their aggregate work limit"));
    SymbolExtractionLimits proof_limits;
    proof_limits.owned_byte_limit = owned_byte_limit - owned_total;
    proof_limits.work_limit = kSlicesWorkLimit - work_total;
    auto proved = prove_source_declarations(std::span(seeds), std::span(catalogs), proof_limits, hook);
    if (!proved.ok()) return common::fail(detail::native(std::move(proved).error()));
    TW_TRY_STATUS(hook("source-declaration-proof"));
    return seeds;
}

}  // namespace tarnwick::encoded::symbols
