/*
 * Merges the stage results of separate slices into one program output under a shared budget of
 * work and owned bytes, then hands that output on as the input of permanent-program assembly. The
 * two role signatures are merged first, because the other merges and compilations read them. Each
 * later stage takes the remaining budget as its limits, and its result is moved into the output,
 * where the following stages find it. After a stage succeeds, a hook is called with the stage's
 * name, and a failure in either ends the run. The byte-view entry point supplies a hook built on
 * the compile checkpoints.
 */
#include "encoded/slices/slice_program.hpp"

#include "encoded/named_classes/merge/slice_merge.hpp"
#include "encoded/permanent_program/named_class_input.hpp"
#include "encoded/roles/role_clauses.hpp"

namespace tarnwick::encoded::slices {

namespace slice_program_detail {

// This helper and the next two build an encoded error of one kind and convert it to a native one.
// Here the resource kind covers failed allocations, overflowing totals and exceeded limits, while
// the invariant kind covers data that contradicts itself.
lib::NativeError resource_error(std::string_view message) {
    return lib::native_error_from_encoded(lib::encoded_resource_limit_error(message));
}
lib::NativeError view_invalid_error(std::string_view message) {
    return lib::native_error_from_encoded(lib::encoded_view_invalid_error(message));
}
lib::NativeError invariant_error(std::string_view message) {
    return lib::native_error_from_encoded(lib::encoded_invariant_error(message));
}

// Adds work before owned bytes, so the work message is returned if both would overflow. The
// builtin stores the wrapped sum even when it reports overflow: a 64-bit total at its maximum plus
// 2 would be left at 1. The counters must therefore not be used after a failure.
lib::NativeStatus Counters::add(uint64_t stage_work, uint64_t stage_owned, std::string_view work_overflowed,
                                std::string_view owned_overflowed) {
    if (__builtin_add_overflow(work, stage_work, &work)) return common::fail(resource_error(work_overflowed));
    if (__builtin_add_overflow(owned, stage_owned, &owned)) return common::fail(resource_error(owned_overflowed));
    return {};
}

// Both limits are inclusive: a total equal to its limit passes, and one unit more fails. Ownership
// is tested first, so its message is returned when both limits are exceeded.
lib::NativeStatus Counters::check(std::string_view owned_exceeded, std::string_view work_exceeded) const {
    if (owned > owned_limit) return common::fail(resource_error(owned_exceeded));
    if (work > kSliceProgramWorkLimit) return common::fail(resource_error(work_exceeded));
    return {};
}

// The overflow test has to come before the limit check, since a wrapped total could be small
// enough to pass it.
lib::NativeStatus Counters::charge(uint64_t stage_work, uint64_t stage_owned, const ChargeWords& words) {
    TW_TRY_STATUS(add(stage_work, stage_owned, words.work_overflowed, words.owned_overflowed));
    return check(words.owned_exceeded, words.work_exceeded);
}

// Gives seven of the result lists room for one entry per slice before any are filled. Running out
// of memory then shows up here as a resource error that names the list, and appending up to
// slice_count entries does not move the elements.
lib::NativeStatus reserve_per_slice_results(PerSliceResults& results, size_t slice_count) {
    // Generic because the lists hold different result types. The same message goes to the
    // reservation and into the error returned when it fails.
    auto reserve = [&](auto& list, std::string_view message) -> lib::NativeStatus {
        if (!lib::reserve_exact(list, slice_count, message).ok()) return common::fail(resource_error(message));
        return {};
    };
    TW_TRY_STATUS(reserve(results.named_classes, "encoded slice transaction allocation failed"));
    TW_TRY_STATUS(reserve(results.object_roles, "encoded object-role slice transaction allocation failed"));
    TW_TRY_STATUS(reserve(results.data_properties, "encoded data-property slice transaction allocation failed"));
    TW_TRY_STATUS(reserve(results.data_inclusions, "encoded data-property inclusion slice allocation failed"));
    TW_TRY_STATUS(reserve(results.simple_roles, "encoded simple-role slice transaction allocation failed"));
    TW_TRY_STATUS(reserve(results.complex_roles, "encoded complex-role slice transaction allocation failed"));
    TW_TRY_STATUS(reserve(results.role_characteristics, "encoded role-characteristic slice transaction allocation failed"));
    return {};
}

// Returns the entity identifiers whose nodes are marked in the seed's reachability marks,
// ascending and without duplicates. A seed with no entity nodes gives an empty list.
lib::NativeResult<std::vector<uint32_t>> semantic_entity_ids(const symbols::EntitySeed& seed) {
    std::vector<uint32_t> ids;
    // One place per pair is the upper bound, as each pair adds at most one identifier, so the loop
    // never has to grow the list.
    if (!lib::reserve_exact(ids, seed.entity_nodes.size(), "encoded semantic entity allocation failed").ok())
        return common::fail(resource_error("encoded semantic entity allocation failed"));
    for (const symbols::EntityNodePair& pair : seed.entity_nodes) {
        // Node identifiers start at 1 and the marks at index 0. With three marks, nodes 1 to 3 map
        // to indexes 0 to 2, while node 4 gives index 3 and is rejected. Node 0 would wrap to the
        // largest 64-bit value, and the check below names it explicitly.
        const uint64_t index = uint64_t{pair.node_id} - 1;
        if (pair.node_id == 0 || index >= seed.reachability_marks.size())
            return common::fail(invariant_error("encoded entity node lies outside its slice"));
        // Unmarked nodes are left out without an error, but their range has already been checked.
        if (seed.reachability_marks[index] != 0) ids.push_back(pair.entity_id);
    }
    // Sorting must come first because std::unique drops only neighbouring duplicates: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Only the ownership and work bounds vary between callers, which pass what their own budget
// allows. The other bounds set here are fixed for the whole slice program, and a field not set
// here keeps its default.
named_classes::NamedClassLimits slice_named_class_limits(uint64_t owned, uint64_t work) {
    named_classes::NamedClassLimits limits;
    limits.slice_count = kSliceProgramSliceLimit;
    limits.owned_bytes = owned;
    limits.work_units = work;
    limits.manifest_bytes = kSliceProgramManifestBytes;
    limits.expression_depth = kSliceProgramDepthLimit;
    limits.anonymous_scope_map_count = kSliceProgramScopeMapLimit;
    return limits;
}

namespace {

// Looks only at the outcome and leaves the result where it is, so the caller can still read its
// usage figures and then move the value out.
template <class T>
lib::NativeStatus stage_status(const lib::EncodedResult<T>& result) {
    if (!result.ok()) return common::fail(lib::native_error_from_encoded(result.error()));
    return {};
}

}  // namespace

// The order of the blocks follows what they read from `out`. The object hierarchy needs the simple
// inclusions, the semantics need the hierarchy, the automata need the semantics, and the frozen
// model needs both of those last two. A block moved above one of its sources would read a member
// that is still default-constructed.
lib::NativeResult<SliceProgramOutput> run_merged_stages(PerSliceResults& slices, uint64_t owned_limit,
                                                        SiteHook hook) {
    const uint64_t manifest = kSliceProgramManifestBytes;
    SliceProgramOutput out;
    Counters program;
    program.owned_limit = owned_limit;

    // Nothing has been spent yet, so this merge alone gets the full ownership and work limits.
    auto objects = roles::merge_object_role_slices(
        slices.object_roles,
        roles::SignatureLimits{.slice_limit = kSliceProgramSliceLimit,
                               .symbol_limit = 1000000,
                               .owned_byte_limit = owned_limit,
                               .work_limit = kSliceProgramWorkLimit,
                               .manifest_byte_limit = manifest});
    TW_TRY_STATUS(stage_status(objects));
    // The hook runs once the stage has succeeded but before its usage is counted. A stop requested
    // by the hook is therefore reported ahead of an exceeded limit. The stages below keep the same
    // order.
    TW_TRY_STATUS(hook("merged-object-role"));
    // Assigned, not added, because these are the first figures in the counters, so no overflow
    // test is needed.
    program.owned = objects->owned_bytes_used;
    program.work = objects->work_used;
    TW_TRY_STATUS(program.check("encoded object-role merge ownership exceeded the program limit",
                                "encoded object-role merge work exceeded the program limit"));
    // Moved only after the usage has been read and checked; the later stages use this member and
    // not the local result.
    out.object_roles = std::move(*objects);

    // The object-role usage is already in the counters when the remaining budget is asked for, so
    // the two signature merges share one allowance.
    auto data = roles::merge_data_property_slices(
        slices.data_properties,
        roles::SignatureLimits{.slice_limit = kSliceProgramSliceLimit,
                               .symbol_limit = 1000000,
                               .owned_byte_limit = program.owned_left(),
                               .work_limit = program.work_left(),
                               .manifest_byte_limit = manifest});
    TW_TRY_STATUS(stage_status(data));
    TW_TRY_STATUS(hook("merged-data-role"));
    // Owned bytes first here: the merged stages add in that order.
    auto charge = [&](uint64_t work, uint64_t owned, const ChargeWords& words) -> lib::NativeStatus {
        // If both totals overflowed, the ownership message would be returned here, whereas
        // Counters::charge would return the work message. Replacing this lambda with that method
        // would change which error a caller sees.
        if (__builtin_add_overflow(program.owned, owned, &program.owned))
            return common::fail(resource_error(words.owned_overflowed));
        if (__builtin_add_overflow(program.work, work, &program.work))
            return common::fail(resource_error(words.work_overflowed));
        return program.check(words.owned_exceeded, words.work_exceeded);
    };
    // The lambda takes work before owned bytes although it adds them the other way round. Both are
    // plain integers, so swapped arguments would compile and charge the wrong counters.
    TW_TRY_STATUS(charge(data->work_used, data->owned_bytes_used,
                         {"encoded merged role-domain work overflowed", "encoded merged role-domain ownership overflowed",
                          "encoded merged role domains exceeded the program ownership limit",
                          "encoded merged role domains exceeded the program work limit"}));
    out.data_properties = std::move(*data);

    {
        // The block's scope frees this list before the later stages allocate. Its entries point
        // into the per-slice lists, which must not be resized while the merge uses them.
        std::vector<named_classes::merge::NamedClassSliceInput> inputs;
        if (!lib::reserve_exact(inputs, slices.named_classes.size(), "encoded named-class merge allocation failed").ok())
            return common::fail(resource_error("encoded named-class merge allocation failed"));
        // The lists are parallel: position i stands for the same slice in each. The indexing is
        // unchecked, so symbols, object roles, data properties and simple roles must each have at
        // least as many entries as the named classes.
        for (size_t i = 0; i < slices.named_classes.size(); ++i)
            inputs.push_back(named_classes::merge::NamedClassSliceInput{
                &slices.named_classes[i], slices.symbols[i].symbol_work, slices.symbols[i].symbol_owned_bytes,
                &slices.object_roles[i], &slices.data_properties[i], &slices.named_classes[i],
                &slices.simple_roles[i]});
        // Reads both merged signatures from `out`, which is why they are completed before this
        // merge starts.
        auto merged = named_classes::merge::merge_named_class_slices(
            inputs, out.object_roles, out.data_properties,
            slice_named_class_limits(program.owned_left(), program.work_left()));
        TW_TRY_STATUS(stage_status(merged));
        TW_TRY_STATUS(hook("merged-named-class"));
        TW_TRY_STATUS(charge(merged->work_units, merged->owned_bytes,
                             {"encoded merged role work overflowed", "encoded merged role ownership overflowed",
                              "encoded merged roles exceeded the program ownership limit",
                              "encoded merged roles exceeded the program work limit"}));
        out.named_classes = std::move(*merged);
    }

    // Takes the slices' own signatures and inclusions together with the merged signature, so the
    // two per-slice lists must still be in the same slice order here.
    auto inclusions = roles::merge_data_property_inclusion_slices(
        slices.data_properties, slices.data_inclusions, out.data_properties,
        program.inclusion_limits());
    TW_TRY_STATUS(stage_status(inclusions));
    TW_TRY_STATUS(hook("merged-data-inclusion"));
    TW_TRY_STATUS(charge(inclusions->work_used, inclusions->owned_bytes_used,
                         {"encoded merged data-property inclusion work overflowed",
                          "encoded merged data-property inclusion ownership overflowed",
                          "encoded merged data inclusions exceeded the program ownership limit",
                          "encoded merged data inclusions exceeded the program work limit"}));
    out.data_inclusions = std::move(*inclusions);

    // Works on the merged inclusions, so it can start only after they have been moved into `out`
    // just above.
    auto data_hierarchy = roles::compile_data_property_hierarchy(
        out.data_properties, out.data_inclusions.data_inclusions,
        roles::DataPropertyHierarchyLimits{.max_properties = 1000000,
                                           .max_inclusions = 100000000,
                                           .max_components = 1000000,
                                           .max_owned_bytes = program.owned_left(),
                                           .max_work = program.work_left(),
                                           .max_manifest_bytes = manifest});
    TW_TRY_STATUS(stage_status(data_hierarchy));
    TW_TRY_STATUS(hook("merged-data-hierarchy"));
    // The two limit messages are the same as those of the named-class charge; only the overflow
    // messages name this stage.
    TW_TRY_STATUS(charge(data_hierarchy->work_used, data_hierarchy->owned_bytes_used,
                         {"encoded merged data hierarchy work overflowed",
                          "encoded merged data hierarchy ownership overflowed",
                          "encoded merged roles exceeded the program ownership limit",
                          "encoded merged roles exceeded the program work limit"}));
    out.data_hierarchy = std::move(*data_hierarchy);

    // The object-side counterpart of the data-inclusion merge: per-slice signatures and inclusions
    // go in beside the merged object roles. The object hierarchy, semantics, automata, frozen
    // model and clauses all read its result.
    auto simple = roles::merge_simple_role_slices(
        slices.object_roles, slices.simple_roles, out.object_roles,
        program.inclusion_limits());
    TW_TRY_STATUS(stage_status(simple));
    TW_TRY_STATUS(hook("merged-simple-role"));
    TW_TRY_STATUS(charge(simple->work_used, simple->owned_bytes_used,
                         {"encoded merged simple-role work overflowed", "encoded merged simple-role ownership overflowed",
                          "encoded merged simple roles exceeded the program ownership limit",
                          "encoded merged simple roles exceeded the program work limit"}));
    out.simple_roles = std::move(*simple);

    // Passes its own inclusion bound explicitly, where the data and simple merges call
    // inclusion_limits() without one.
    auto complex = roles::merge_complex_role_slices(
        slices.object_roles, slices.complex_roles, out.object_roles,
        program.inclusion_limits(roles::kComplexRoleInclusionLimit));
    TW_TRY_STATUS(stage_status(complex));
    TW_TRY_STATUS(hook("merged-complex-role"));
    TW_TRY_STATUS(charge(complex->work_used, complex->owned_bytes_used,
                         {"encoded merged complex-role work overflowed", "encoded merged complex-role ownership overflowed",
                          "encoded merged complex roles exceeded the program ownership limit",
                          "encoded merged complex roles exceeded the program work limit"}));
    out.complex_roles = std::move(*complex);

    // Needs the per-slice and merged signatures of both object roles and data properties. Besides
    // the clashes, its result carries the deferred-root count that permanent_program_input hands
    // to assembly.
    auto clashes = roles::merge_role_characteristic_slices(
        slices.object_roles, slices.data_properties, slices.role_characteristics, out.object_roles,
        out.data_properties,
        roles::RoleCharacteristicLimits{.slice_limit = kSliceProgramSliceLimit,
                                        .clash_limit = 100000000,
                                        .compiled_root_limit = 10000000,
                                        .deferred_root_limit = 10000000,
                                        .owned_byte_limit = program.owned_left(),
                                        .work_limit = program.work_left(),
                                        .manifest_byte_limit = manifest,
                                        .canonical_depth_limit = kSliceProgramDepthLimit,
                                        .anonymous_scope_map_limit = kSliceProgramScopeMapLimit});
    TW_TRY_STATUS(stage_status(clashes));
    TW_TRY_STATUS(hook("merged-role-characteristic"));
    TW_TRY_STATUS(charge(clashes->work_used, clashes->owned_bytes_used,
                         {"encoded merged role-characteristic work overflowed",
                          "encoded merged role-characteristic ownership overflowed",
                          "encoded merged role characteristics exceeded the program ownership limit",
                          "encoded merged role characteristics exceeded the program work limit"}));
    out.role_characteristics = std::move(*clashes);

    // A lambda and not a stored value, because the remaining budget must be read when the clauses
    // are compiled. Limits computed at this point would leave out what the hierarchy, semantics,
    // automata and model stages charge in between.
    const auto role_clause_limits = [&] {
        return roles::RoleClauseLimits{.max_predicates = 2000000,
                                       .max_clauses = 4000000,
                                       .max_atoms = 100000000,
                                       .max_provenance_entries = 10000000,
                                       .max_owned_bytes = program.owned_left(),
                                       .max_work = program.work_left(),
                                       .max_manifest_bytes = manifest};
    };

    // Built from the simple inclusions alone; the complex ones first come into play in the
    // semantics stage below.
    auto hierarchy = roles::compile_object_role_hierarchy(
        out.object_roles, out.simple_roles.simple_inclusions,
        roles::ObjectRoleHierarchyLimits{.max_roles = 1000000,
                                         .max_inclusions = 100000000,
                                         .max_components = 1000000,
                                         .max_owned_bytes = program.owned_left(),
                                         .max_work = program.work_left(),
                                         .max_manifest_bytes = manifest});
    TW_TRY_STATUS(stage_status(hierarchy));
    TW_TRY_STATUS(hook("merged-object-role-hierarchy"));
    TW_TRY_STATUS(charge(hierarchy->work_used, hierarchy->owned_bytes_used,
                         {"encoded merged role-hierarchy work overflowed",
                          "encoded merged role-hierarchy ownership overflowed",
                          "encoded merged role hierarchy exceeded the program ownership limit",
                          "encoded merged role hierarchy exceeded the program work limit"}));
    out.object_hierarchy = std::move(*hierarchy);

    // Brings the simple and complex inclusions together with the finished hierarchy. Its result
    // goes to both the automata and the frozen model.
    auto semantics = roles::compile_role_semantics(
        out.object_roles, out.simple_roles.simple_inclusions, out.complex_roles.complex_inclusions, out.object_hierarchy,
        roles::RoleSemanticsLimits{.max_roles = 1000000,
                                   .max_components = 1000000,
                                   .max_simple_inclusions = 100000000,
                                   .max_complex_inclusions = 1000000,
                                   .max_dependency_edges = 100000000,
                                   .max_violations = 10000000,
                                   .max_owned_bytes = program.owned_left(),
                                   .max_work = program.work_left(),
                                   .max_manifest_bytes = manifest});
    TW_TRY_STATUS(stage_status(semantics));
    TW_TRY_STATUS(hook("merged-role-semantics"));
    TW_TRY_STATUS(charge(semantics->work_units_used, semantics->owned_bytes_used,
                         {"encoded merged role-semantics work overflowed",
                          "encoded merged role-semantics ownership overflowed",
                          "encoded merged role semantics exceeded the program ownership limit",
                          "encoded merged role semantics exceeded the program work limit"}));
    out.role_semantics = std::move(*semantics);

    // Takes the same role inputs as the semantics stage plus the semantics themselves, so the two
    // calls must be given the same merged lists.
    auto automata = roles::compile_role_automata(
        out.object_roles, out.simple_roles.simple_inclusions, out.complex_roles.complex_inclusions,
        out.object_hierarchy, out.role_semantics,
        roles::RoleAutomataLimits{.max_roles = 1000000,
                                  .max_components = 1000000,
                                  .max_automata = 1000000,
                                  .max_states = 5000000,
                                  .max_transitions = 20000000,
                                  .max_word_length = 1000000,
                                  .max_owned_bytes = program.owned_left(),
                                  .max_work = program.work_left(),
                                  .max_manifest_bytes = manifest});
    TW_TRY_STATUS(stage_status(automata));
    TW_TRY_STATUS(hook("merged-role-automata"));
    TW_TRY_STATUS(charge(automata->work_units_used, automata->owned_bytes_used,
                         {"encoded merged role-automata work overflowed",
                          "encoded merged role-automata ownership overflowed",
                          "encoded merged role automata exceeded the program ownership limit",
                          "encoded merged role automata exceeded the program work limit"}));
    out.role_automata = std::move(*automata);

    // Receives only two sizes from the object hierarchy, the number of components and the number
    // of entries in the role-to-component table, and not the hierarchy itself. The semantics and
    // automata are passed whole.
    auto model = roles::freeze_role_model(
        out.object_roles, out.data_properties, out.simple_roles.simple_inclusions,
        out.data_inclusions.data_inclusions, out.complex_roles.complex_inclusions,
        out.object_hierarchy.object_components.size(), out.object_hierarchy.object_component_by_role.size(),
        out.role_semantics, out.role_automata,
        roles::RoleModelLimits{.max_object_roles = 1000000,
                               .max_data_properties = 1000000,
                               .max_components = 1000000,
                               .max_simple_inclusions = 100000000,
                               .max_data_inclusions = 100000000,
                               .max_complex_inclusions = 1000000,
                               .max_chain_items = 100000000,
                               .max_automata = 1000000,
                               .max_automaton_states = 5000000,
                               .max_automaton_transitions = 20000000,
                               .max_owned_bytes = program.owned_left(),
                               .max_work = program.work_left(),
                               .max_manifest_bytes = manifest});
    TW_TRY_STATUS(stage_status(model));
    TW_TRY_STATUS(hook("merged-role-model"));
    TW_TRY_STATUS(charge(model->work_units_used, model->owned_bytes_used,
                         {"encoded merged role-model work overflowed", "encoded merged role-model ownership overflowed",
                          "encoded merged role model exceeded the program ownership limit",
                          "encoded merged role model exceeded the program work limit"}));
    out.role_model = std::move(*model);

    // Reads the inner role model from the frozen result, and gets its limits from the lambda now
    // that the model's usage has been charged.
    auto clauses = roles::compile_role_clauses(out.object_roles, out.data_properties, out.simple_roles.simple_inclusions,
                                               out.data_inclusions.data_inclusions,
                                               out.complex_roles.complex_inclusions, out.role_characteristics,
                                               out.role_model.role_model, role_clause_limits());
    TW_TRY_STATUS(stage_status(clauses));
    TW_TRY_STATUS(hook("merged-role-clause-publication"));
    // The counters are local and no later stage draws on them, so the clause usage is not added;
    // the stage is bounded by the limits it was given.
    out.role_clauses = std::move(*clauses);
    return out;
}

}  // namespace slice_program_detail

// Consumes the output but carries over only the deferred-root count, named classes, role clauses
// and inner role model. The hierarchies, semantics and automata are not passed on as separate
// members.
permanent_program::PermanentProgramInput permanent_program_input(SliceProgramOutput&& output) {
    permanent_program::PermanentProgramInput input;
    input.deferred_root_count = output.role_characteristics.deferred_roots;
    // The named classes are moved in, while the two signatures are passed as plain lvalues beside
    // them. They must still be intact here, so nothing may move them out of the output before this
    // call.
    input.named_classes = permanent_program::named_class_assembly_input(
        std::move(output.named_classes), output.object_roles, output.data_properties);
    input.role_clauses = std::move(output.role_clauses);
    input.role_model = std::move(output.role_model.role_model);
    return input;
}

// Fixes the slice compiler template to byte views and the session hook. The hook keeps a pointer
// to the caller's checkpoint context, which must stay alive until this call returns.
lib::NativeResult<SliceProgramOutput> compile_slice_program_session_bytes(
    const SliceProgramArguments<ByteView>& arguments, lib::CompileCheckpointContext& checkpoints) {
    SessionHook hook{&checkpoints};
    return compile_slice_program<ByteView, SessionHook>(arguments, hook);
}

}  // namespace tarnwick::encoded::slices
