// The body of the slice program, included by slice_program.hpp: the parts
// that read columns are templates over the view and the hook; the merged
// stages read no column and are compiled once, in slice_program.cpp, behind
// a hook reduced to one function pointer.
#pragma once

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/named_classes/driver/driver.hpp"
#include "encoded/slices/anonymous_scope_maps.hpp"
#include "encoded/slices/scope_map_roots.hpp"
#include "encoded/slices/slice_symbols.hpp"
#include "encoded/slices/source_fingerprint_roots.hpp"

namespace tarnwick::encoded::slices {

namespace slice_program_detail {

// The error kind follows the cause in this header: resource errors for overflow, failed
// reservations and exceeded limits, view-invalid errors for arguments the program refuses,
// invariant errors for internal lists or hooks that do not fit together.
lib::NativeError resource_error(std::string_view message);
lib::NativeError view_invalid_error(std::string_view message);
lib::NativeError invariant_error(std::string_view message);
// Both overloads consume the failed result's error, so call sites pass `std::move(x).error()` and
// must not read that error again.
inline lib::NativeError native(lib::EncodedError&& error) { return lib::native_error_from_encoded(std::move(error)); }
inline lib::NativeError native(lib::StageError&& error) { return std::move(error).to_native(); }

// Any hook as one call, so the merged stages are compiled once.
struct SiteHook {
    // A borrowed pointer to the caller's hook. The hook must outlive each copy of this object,
    // since copies share the same state.
    void* state = nullptr;
    // Null until `site_hook` fills it; calling a default-built SiteHook would go through a null
    // function pointer.
    lib::NativeStatus (*call)(void*, std::string_view) = nullptr;
    lib::NativeStatus operator()(std::string_view phase) const { return call(state, phase); }
};

// The lambda captures nothing, so it converts to a plain function pointer; the hook's type
// survives only in the cast inside it. State and function must therefore be set together, from the
// same `Hook`.
template <class Hook>
SiteHook site_hook(Hook& hook) {
    return SiteHook{&hook, [](void* state, std::string_view phase) { return (*static_cast<Hook*>(state))(phase); }};
}

// The four messages of one stage's charge to a budget: the two additions
// overflowing, then the owned counter and the work counter over their
// limits.
struct ChargeWords {
    // Call sites fill these four by position from a braced list, and all share one type, so
    // reordering the fields would silently swap messages. The views do not own their text; the
    // callers here pass string literals.
    std::string_view work_overflowed;
    std::string_view owned_overflowed;
    std::string_view owned_exceeded;
    std::string_view work_exceeded;
};

// A work and an owned-byte counter under their limits. A counter equal to
// its limit passes; the remainders are what the next stage is given.
struct Counters {
    // Only the owned-byte limit varies by caller; the work limit is the fixed
    // `kSliceProgramWorkLimit`.
    uint64_t owned_limit = kSliceProgramOwnedBytes;
    uint64_t work = 0;
    uint64_t owned = 0;

    // Clamped at zero because the unsigned subtraction would otherwise wrap to a huge allowance.
    // With a limit of 1000, owned 700 leaves 300, while owned 1000 and owned 1200 both leave 0.
    uint64_t owned_left() const { return owned > owned_limit ? 0 : owned_limit - owned; }
    uint64_t work_left() const { return work > kSliceProgramWorkLimit ? 0 : kSliceProgramWorkLimit - work; }
    // Work first, then owned bytes; each addition checked.
    lib::NativeStatus add(uint64_t stage_work, uint64_t stage_owned, std::string_view work_overflowed,
                          std::string_view owned_overflowed);
    // The owned counter, then the work counter.
    lib::NativeStatus check(std::string_view owned_exceeded, std::string_view work_exceeded) const;
    lib::NativeStatus charge(uint64_t stage_work, uint64_t stage_owned, const ChargeWords& words);
    // An inclusion stage's limits on what is left; the complex object-role
    // inclusions pass their own count limit.
    roles::RoleInclusionLimits inclusion_limits(uint64_t inclusion_limit = 100000000) const {
        // The remainders are read at the moment of the call, so the previous stage must already be
        // charged; limits built earlier would let a stage spend budget that is already gone.
        return roles::RoleInclusionLimits{.slice_limit = kSliceProgramSliceLimit,
                                          .inclusion_limit = inclusion_limit,
                                          .compiled_root_limit = 10000000,
                                          .owned_byte_limit = owned_left(),
                                          .work_limit = work_left(),
                                          .manifest_byte_limit = kSliceProgramManifestBytes};
    }
};

// The per-slice results, one entry per slice in slice order, each list
// reserved once for the slice count.
struct PerSliceResults {
    // Filled by the symbol transaction before any slice is compiled; `compile_one_slice` appends
    // to the seven lists below. Index i refers to the same slice in each list.
    std::vector<symbols::EntitySeed> symbols;
    std::vector<named_classes::emission::NamedClassProgram> named_classes;
    std::vector<roles::ObjectRoleSignature> object_roles;
    std::vector<roles::DataPropertySignature> data_properties;
    std::vector<roles::DataPropertyInclusions> data_inclusions;
    std::vector<roles::SimpleRoleInclusions> simple_roles;
    std::vector<roles::ComplexRoleInclusions> complex_roles;
    std::vector<roles::RoleCharacteristicClashes> role_characteristics;
};

// Must succeed before the first `compile_one_slice`, whose appends rely on the reserved capacity
// and have no allocation failure path of their own.
lib::NativeStatus reserve_per_slice_results(PerSliceResults& results, size_t slice_count);

// The slice's entities with semantic evidence: those an Entity node among
// the semantically reachable nodes names, ascending without repeats.
lib::NativeResult<std::vector<uint32_t>> semantic_entity_ids(const symbols::EntitySeed& seed);

// `owned` and `work` are what remains of the shared source budget, with the decoded scope maps
// already taken off the owned part.
named_classes::NamedClassLimits slice_named_class_limits(uint64_t owned, uint64_t work);

// The thirteen merged stages over the per-slice lists, under a program
// budget that starts at zero. The per-slice named-class programs are spent
// on the merge, which may take lists out of them.
lib::NativeResult<SliceProgramOutput> run_merged_stages(PerSliceResults& slices, uint64_t owned_limit,
                                                        SiteHook hook);

// The deferred fingerprint pass over every slice and its merge.
template <class View, class Hook>
lib::NativeResult<MergedFingerprints> run_fingerprint_pass(std::span<const symbols::EncodedSlice<View>> slices,
                                                           std::span<const symbols::EntitySeed> records,
                                                           const SliceFingerprintRequest& request,
                                                           uint64_t owned_limit, Hook& hook) {
    // A hook type without a context leaves this null, and a hook may also expose a null context;
    // the one test below refuses both. `if constexpr` keeps hooks without the member compiling.
    lib::CompileCheckpointContext* checkpoints = nullptr;
    if constexpr (FingerprintingHook<Hook>) checkpoints = hook.context;
    if (checkpoints == nullptr)
        return common::fail(invariant_error("encoded slice program hook cannot count fingerprint checkpoints"));
    // Bytes the symbol records hold during the whole pass: a fixed header charge for each, then
    // the bytes each one owns. Three records start at 3 * 176 = 528.
    uint64_t retained = 0;
    if (__builtin_mul_overflow(uint64_t{records.size()}, kRetainedSymbolRecordBytes, &retained))
        return common::fail(resource_error("encoded fingerprint symbol headers overflowed"));
    for (const symbols::EntitySeed& record : records)
        if (__builtin_add_overflow(retained, record.symbol_owned_bytes, &retained))
            return common::fail(resource_error("encoded fingerprint retained-symbol ownership overflowed"));
    // Reserved for the slice count up front, so the appends in the loop do not reallocate and
    // allocation failure is reported here as a resource error.
    std::vector<SourceFingerprintContributions> table;
    if (!lib::reserve_exact(table, slices.size(), "encoded fingerprint slice transaction allocation failed").ok())
        return common::fail(resource_error("encoded fingerprint slice transaction allocation failed"));
    // The table is charged in full before any entry exists: three slices cost 3 * 160 = 480 bytes.
    uint64_t table_bytes = 0;
    if (__builtin_mul_overflow(uint64_t{slices.size()}, kFingerprintContributionEntryBytes, &table_bytes))
        return common::fail(resource_error("encoded fingerprint contribution headers overflowed"));
    // The fixed floor under each slice's budget. Three records owning 100 bytes in total give 528
    // + 100 + 480 = 1108.
    uint64_t retained_total = 0;
    if (__builtin_add_overflow(retained, table_bytes, &retained_total))
        return common::fail(resource_error("encoded fingerprint retained ownership overflowed"));
    // Passing this test also shows that `retained` alone is within the limit, which the
    // subtraction for the merge limits relies on.
    if (retained_total > owned_limit)
        return common::fail(resource_error("encoded fingerprint retained phases exceed the owned-byte limit"));
    // Running totals over the slices finished so far; they shrink what each later slice may use.
    uint64_t contribution_owned = 0;
    uint64_t contribution_work = 0;
    // Bounds the index into both lists. A length mismatch is not reported here;
    // `compile_slice_program` turns it into an invariant error when it walks the slices.
    const size_t paired = std::min(slices.size(), records.size());
    for (size_t i = 0; i < paired; ++i) {
        const symbols::EncodedSlice<View>& slice = slices[i];
        auto view = symbols::checked_slice_view<View>(slice, kSliceProgramViewLimits);
        if (!view.ok()) return common::fail(native(std::move(view).error()));
        // Everything alive before this slice starts: the fixed floor plus the earlier
        // contributions. It is tested against the limit before being subtracted from it, so
        // `remaining` cannot wrap.
        uint64_t used = 0;
        if (__builtin_add_overflow(retained_total, contribution_owned, &used))
            return common::fail(resource_error("encoded fingerprint contribution ownership overflowed"));
        if (used > owned_limit)
            return common::fail(resource_error("encoded fingerprints exceed the aggregate owned-byte limit"));
        const uint64_t remaining = owned_limit - used;
        // The maps live for one iteration. Their bytes lower this slice's limit but are not added
        // to `contribution_owned`, so the next slice does not pay for them.
        TW_TRY_ASSIGN(DecodedAnonymousScopeMaps maps,
                      decode_anonymous_scope_maps<View>(
                          std::span<const symbols::ScopeMapColumn<View>>(slice.anonymous_scope_maps), remaining));
        // Guards the subtraction that sets this slice's owned-byte limit.
        if (maps.charged_bytes > remaining)
            return common::fail(resource_error("encoded fingerprint scope maps exceed the aggregate owned-byte limit"));
        // Guards the work subtraction below in the same way.
        if (contribution_work > kSliceProgramWorkLimit)
            return common::fail(resource_error("encoded fingerprints exceed the aggregate work limit"));
        // The slice gets what is left after its maps. With a limit of 2000, 1108 retained, 200
        // from earlier contributions and 50 for maps, its owned-byte limit is 2000 - 1308 - 50 =
        // 642.
        FingerprintLimits limits;
        limits.owned_byte_limit = remaining - maps.charged_bytes;
        limits.work_limit = kSliceProgramWorkLimit - contribution_work;
        limits.depth_limit = kSliceProgramDepthLimit;
        limits.scope_map_limit = kSliceProgramScopeMapLimit;
        // Record i must describe slice i, because its root dispatch is applied to that slice's
        // view.
        auto contributions = compute_slice_source_fingerprint<View>(*view, records[i].root_dispatch,
                                                                    AnonymousScopeMaps(maps.maps), limits, *checkpoints);
        if (!contributions.ok()) return common::fail(native(std::move(contributions).error()));
        if (__builtin_add_overflow(contribution_work, contributions->work_used, &contribution_work))
            return common::fail(resource_error("encoded fingerprint contribution work overflowed"));
        if (__builtin_add_overflow(contribution_owned, contributions->owned_bytes_used, &contribution_owned))
            return common::fail(resource_error("encoded fingerprint contribution ownership overflowed"));
        table.push_back(std::move(*contributions));  // within the reservation
    }
    // The merge takes the contribution table over by move, so only the retained symbol records are
    // deducted from its owned bytes. Its work limit starts afresh instead of continuing from the
    // contributions.
    FingerprintLimits merge_limits;
    merge_limits.owned_byte_limit = owned_limit - retained;
    merge_limits.work_limit = kSliceProgramWorkLimit;
    merge_limits.depth_limit = kSliceProgramDepthLimit;
    merge_limits.scope_map_limit = kSliceProgramScopeMapLimit;
    auto merged = merge_source_fingerprints(std::move(table), request.context, request.overlay_anchor_alias,
                                            merge_limits, *checkpoints);
    if (!merged.ok()) return common::fail(native(std::move(merged).error()));
    return *merged;
}

// One slice's stages after its column validation, appending its seven
// results.
template <class View>
lib::NativeStatus compile_one_slice(const symbols::EncodedSlice<View>& slice, const EncodedView<View>& view,
                                    const symbols::EntitySeed& record, const named_classes::DefinitionNamespace& ns,
                                    Counters& source, SiteHook hook, PerSliceResults& out) {
    using lib::NativeStatus;
    const uint64_t manifest = kSliceProgramManifestBytes;
    // The symbol transaction has already done this work; its cost is entered first so that the
    // stages below are offered only what is left of the source budget.
    TW_TRY_STATUS(source.add(record.symbol_work, record.symbol_owned_bytes, "encoded slice source work overflowed",
                             "encoded slice source ownership overflowed"));
    TW_TRY_STATUS(source.check("encoded slice symbol ownership exceeded its aggregate limit",
                               "encoded slice symbol work exceeded its aggregate limit"));

    // Reads the symbol record alone, not the view. The signature feeds both object-role inclusion
    // stages, the role characteristics and the named classes, so it has to come before them.
    auto objects = roles::compile_object_role_symbols(
        record, roles::SignatureLimits{.slice_limit = kSliceProgramSliceLimit,
                                       .symbol_limit = 1000000,
                                       .owned_byte_limit = source.owned_left(),
                                       .work_limit = source.work_left(),
                                       .manifest_byte_limit = manifest});
    if (!objects.ok()) return common::fail(native(std::move(objects).error()));
    // Here and in the stages below, the hook runs after the stage succeeds and before its cost is
    // charged. If the hook fails and the limit is also exceeded, the hook's error is the one
    // returned.
    TW_TRY_STATUS(hook("source-object-role"));
    // Charged before the next stage's limits are built, since those are computed from these
    // counters.
    TW_TRY_STATUS(source.charge(objects->work_used, objects->owned_bytes_used,
                                {"encoded slice object-role work overflowed", "encoded slice object-role ownership overflowed",
                                 "encoded slice object-role ownership exceeded its aggregate limit",
                                 "encoded slice object-role work exceeded its aggregate limit"}));

    // Independent of the object roles except for the budget they used up. The data inclusions,
    // role characteristics and named classes read this result.
    auto data = roles::compile_data_property_symbols(
        record, roles::SignatureLimits{.slice_limit = kSliceProgramSliceLimit,
                                       .symbol_limit = 1000000,
                                       .owned_byte_limit = source.owned_left(),
                                       .work_limit = source.work_left(),
                                       .manifest_byte_limit = manifest});
    if (!data.ok()) return common::fail(native(std::move(data).error()));
    TW_TRY_STATUS(hook("source-data-role"));
    TW_TRY_STATUS(source.charge(data->work_used, data->owned_bytes_used,
                                {"encoded slice data-property work overflowed",
                                 "encoded slice data-property ownership overflowed",
                                 "encoded slice data-property ownership exceeded its aggregate limit",
                                 "encoded slice data-property work exceeded its aggregate limit"}));

    // Needs the data-property signature just compiled for the same slice.
    auto inclusions = roles::compile_data_property_inclusions<View>(
        view, record, *data,
        source.inclusion_limits());
    if (!inclusions.ok()) return common::fail(native(std::move(inclusions).error()));
    TW_TRY_STATUS(hook("source-data-inclusion"));
    TW_TRY_STATUS(source.charge(inclusions->work_used, inclusions->owned_bytes_used,
                                {"encoded slice data-property inclusion work overflowed",
                                 "encoded slice data-property inclusion ownership overflowed",
                                 "encoded slice data-property inclusion ownership exceeded its aggregate limit",
                                 "encoded slice data-property inclusion work exceeded its aggregate limit"}));

    // Beyond being a result in its own right, `simple_inclusions` is handed to the named-class
    // driver below, so this must stay ahead of it.
    auto simple = roles::compile_simple_role_inclusions<View>(
        view, record, *objects,
        source.inclusion_limits());
    if (!simple.ok()) return common::fail(native(std::move(simple).error()));
    TW_TRY_STATUS(hook("source-simple-role"));
    TW_TRY_STATUS(source.charge(simple->work_used, simple->owned_bytes_used,
                                {"encoded slice simple-role work overflowed", "encoded slice simple-role ownership overflowed",
                                 "encoded slice simple-role ownership exceeded its aggregate limit",
                                 "encoded slice simple-role work exceeded its aggregate limit"}));

    auto complex = roles::compile_complex_role_inclusions<View>(
        view, record, *objects,
        source.inclusion_limits(roles::kComplexRoleInclusionLimit));
    if (!complex.ok()) return common::fail(native(std::move(complex).error()));
    TW_TRY_STATUS(hook("source-complex-role"));
    // The charge is split here: owned bytes are tested at once because the maps are decoded within
    // what remains, while the work test waits until after decoding. A map error is therefore
    // reported ahead of exceeded work.
    TW_TRY_STATUS(source.add(complex->work_used, complex->owned_bytes_used, "encoded slice complex-role work overflowed",
                             "encoded slice complex-role ownership overflowed"));
    if (source.owned > source.owned_limit)
        return common::fail(resource_error("encoded slice complex-role ownership exceeded its aggregate limit"));

    // The maps are decoded only for a slice whose roots write anonymous
    // individuals canonically, and live until its named classes are done.
    const ScopeMapUse use = scope_map_use(record.root_dispatch);
    // Stays default-built when neither later stage needs maps; the arithmetic below uses
    // `charged_bytes` in both cases.
    DecodedAnonymousScopeMaps maps;
    if (use.decode()) {
        TW_TRY_ASSIGN(maps, decode_anonymous_scope_maps<View>(
                                std::span<const symbols::ScopeMapColumn<View>>(slice.anonymous_scope_maps),
                                source.owned_left()));
        // Makes the subtraction in the role-characteristic limits valid. The map bytes are held
        // beside `source.owned` rather than added to it, so each stage that runs while they are
        // alive must subtract them.
        if (maps.charged_bytes > source.owned_left())
            return common::fail(resource_error("anonymous-scope maps exceeded the role-characteristic ownership limit"));
    }
    if (source.work > kSliceProgramWorkLimit)
        return common::fail(resource_error("encoded slice complex-role work exceeded its aggregate limit"));
    // Each later stage gets the decoded maps only if its own flag asks for them. If just one of
    // the two needs them, the other is still given the empty set.
    const AnonymousScopeMaps no_maps{};
    const AnonymousScopeMaps decoded(maps.maps);

    // With a limit of 1000, 600 already owned and 50 bytes of maps, this stage may own 350.
    auto clashes = roles::compile_role_characteristics<View>(
        view, record, *objects, *data, use.role_characteristics ? decoded : no_maps,
        roles::RoleCharacteristicLimits{.slice_limit = kSliceProgramSliceLimit,
                                        .clash_limit = 100000000,
                                        .compiled_root_limit = 10000000,
                                        .deferred_root_limit = 10000000,
                                        .owned_byte_limit = source.owned_left() - maps.charged_bytes,
                                        .work_limit = source.work_left(),
                                        .manifest_byte_limit = manifest,
                                        .canonical_depth_limit = kSliceProgramDepthLimit,
                                        .anonymous_scope_map_limit = kSliceProgramScopeMapLimit});
    if (!clashes.ok()) return common::fail(native(std::move(clashes).error()));
    TW_TRY_STATUS(hook("source-role-characteristic"));
    TW_TRY_STATUS(source.add(clashes->work_used, clashes->owned_bytes_used,
                             "encoded slice role-characteristic work overflowed",
                             "encoded slice role-characteristic ownership overflowed"));
    // The first test must come first, as the second subtracts. Together they leave room for the
    // maps: with a limit of 1000 and 970 owned, the 30 left cannot hold 50 bytes of maps, so the
    // slice fails before the named-class limits would wrap.
    if (source.owned > source.owned_limit || source.owned_limit - source.owned < maps.charged_bytes)
        return common::fail(resource_error("anonymous-scope maps exceeded the named-class ownership limit"));
    if (source.work > kSliceProgramWorkLimit)
        return common::fail(resource_error("encoded slice role-characteristic work exceeded its aggregate limit"));

    TW_TRY_ASSIGN(std::vector<uint32_t> semantic, semantic_entity_ids(record));
    // The context points at the record instead of owning it, so the record must stay in place
    // while the named classes compile.
    const named_classes::SliceSymbolContext context{&record, semantic, record.reachability_marks};
    // The last consumer of the earlier results, which is why they are moved into the output lists
    // only after it. `ns` is the same for each slice of a run.
    auto program = named_classes::driver::compile_named_classes<View>(
        view, context, *objects, *data, use.named_classes ? decoded : no_maps, ns,
        slice_named_class_limits(source.owned_left() - maps.charged_bytes, source.work_left()),
        simple->simple_inclusions);
    if (!program.ok()) return common::fail(native(std::move(program).error()));
    TW_TRY_STATUS(hook("source-named-class"));
    // Drops the maps as soon as their last reader is done. Since their bytes never entered
    // `source.owned`, nothing has to be given back to the budget.
    maps = DecodedAnonymousScopeMaps{};
    TW_TRY_STATUS(source.add(program->work_units, program->owned_bytes, "encoded slice source work overflowed",
                             "encoded slice source ownership overflowed"));
    if (source.work > kSliceProgramWorkLimit || source.owned > source.owned_limit)
        return common::fail(resource_error("encoded slice sources exceed their aggregate compilation limit"));

    // All within the reservations.
    out.named_classes.push_back(std::move(*program));
    // Results are appended only once each stage of the slice and its budget checks have passed, so
    // a slice that fails there adds to none of the lists and their indexes stay aligned.
    out.object_roles.push_back(std::move(*objects));
    out.data_properties.push_back(std::move(*data));
    out.data_inclusions.push_back(std::move(*inclusions));
    out.simple_roles.push_back(std::move(*simple));
    out.complex_roles.push_back(std::move(*complex));
    out.role_characteristics.push_back(std::move(*clashes));
    // Signals the finished slice after its results are in the lists; an error here still ends the
    // whole program.
    return hook("source-slice");
}

}  // namespace slice_program_detail

// Four phases in a fixed order: symbols for all slices, optional fingerprints over those symbols,
// each slice's own stages, then the merge. The first error ends the run and no partial output is
// returned.
template <class View, class Hook>
    requires SliceProgramHook<Hook>
lib::NativeResult<SliceProgramOutput> compile_slice_program(const SliceProgramArguments<View>& arguments, Hook& hook) {
    using namespace slice_program_detail;
    const std::span<const symbols::EncodedSlice<View>> slices = arguments.slices;
    // Both size checks come before the first hook call, so a refused slice count reaches no
    // checkpoint. 32,769 slices pass and 32,770 do not.
    if (slices.empty()) return common::fail(view_invalid_error("encoded slice program requires at least one slice"));
    if (slices.size() > kSliceProgramSliceLimit)
        return common::fail(resource_error("encoded slice program exceeds its slice limit"));
    // An explicit zero is kept as a limit of zero; only an absent value takes the default. Each
    // phase receives this same figure as its own ceiling rather than what an earlier phase left
    // over.
    const uint64_t owned_limit = arguments.max_owned_bytes.value_or(kSliceProgramOwnedBytes);
    TW_TRY_STATUS(hook("program-preflight"));

    PerSliceResults results;
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    TW_TRY_ASSIGN(results.symbols, (symbols::symbol_slice_transaction<View, Hook>(slices, owned_limit, hook)));

    std::optional<MergedFingerprints> fingerprints;
    named_classes::DefinitionNamespace ns = arguments.explicit_namespace;
    if (arguments.fingerprints != nullptr) {
        // Only one source may supply the namespace. This is tested after the symbol transaction,
        // so an error in the symbols is reported ahead of the conflict.
        if (arguments.explicit_namespace)
            return common::fail(
                view_invalid_error("encoded deferred fingerprints conflict with an explicit definition namespace"));
        TW_TRY_ASSIGN(MergedFingerprints merged,
                      (run_fingerprint_pass<View, Hook>(slices, results.symbols, *arguments.fingerprints,
                                                        owned_limit, hook)));
        // The logical fingerprint covers the merged slices, so the whole pass must finish before
        // the first slice is compiled under it.
        ns = merged.logical;
        fingerprints = merged;
    }

    TW_TRY_STATUS(reserve_per_slice_results(results, slices.size()));
    const SiteHook site = site_hook(hook);
    // Declared outside the loop so that the slices draw on one budget: with a limit of 1000, a
    // first slice that owns 300 leaves the second at most 700.
    Counters source;
    source.owned_limit = owned_limit;
    for (size_t i = 0; i < slices.size(); ++i) {
        auto view = symbols::checked_slice_view<View>(slices[i], kSliceProgramViewLimits);
        if (!view.ok()) return common::fail(native(std::move(view).error()));
        // Checked before indexing. With the test after the loop it ensures exactly one symbol
        // record per slice: too few records fail here, too many fail there.
        if (i >= results.symbols.size())
            return common::fail(invariant_error("encoded symbol prepass ended before its source slices"));
        TW_TRY_STATUS(compile_one_slice<View>(slices[i], *view, results.symbols[i], ns, source, site, results));
    }
    if (results.symbols.size() > slices.size())
        return common::fail(invariant_error("encoded symbol prepass outlived its source slices"));

    // Spends the per-slice lists, so `results` must not be read afterwards. The source counters
    // are not passed on; only the owned-byte limit is.
    TW_TRY_ASSIGN(SliceProgramOutput output, run_merged_stages(results, owned_limit, site));
    // The merged stages are not given the fingerprints, so they are attached here; without a
    // request the optional stays empty.
    output.fingerprints = fingerprints;
    return output;
}

}  // namespace tarnwick::encoded::slices
