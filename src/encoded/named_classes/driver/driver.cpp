/*
 * Supplies the steps that surround the compilation of a named-class slice: checking root
 * identities, putting nominal bindings into canonical form, choosing the entities to retain and
 * publishing the results. The publishing functions translate source entity IDs through the entity
 * domain's source_entity_map, so that domain must be complete before they run. One budget is
 * passed through nearly all steps, and sorts and result lists are charged to it before they are
 * made. Its totals are copied into the program by close_named_class_program, which therefore
 * belongs after the last charge. The file also instantiates the compile template for the byte
 * view.
 */
#include "encoded/named_classes/driver/driver.hpp"

#include <algorithm>
#include <iterator>

namespace tarnwick::encoded::named_classes::driver {

using domains::ClassSignatureEntry;
using emission::NamedClassProgram;
using emission::PublishedDeclaredEntity;

namespace detail {

// Tests for the maximum before adding, because an unsigned counter would otherwise wrap to 0 and
// report no deferred roots.
EncodedStatus count_deferred_root(RootLoopState& state) {
    if (state.deferred == UINT64_MAX)
        return common::fail(lib::encoded_resource_limit_error("named-class deferred-root count overflowed"));
    ++state.deferred;
    return {};
}

// Sorts the identities so that equal ones become neighbours, then fails if removing repeats
// shortened the list. {b, a, b} becomes {a, b, b}, then {a, b}: two of three remain, so the step
// fails. On success the list is left ascending and no longer in the order the roots were visited.
EncodedStatus finish_root_identities(RootLoopState& state, NamedClassBudget& budget) {
    std::vector<Digest>& ids = state.identities;
    TW_TRY_STATUS(charge_named_class_sort(budget, ids.size()));
    std::sort(ids.begin(), ids.end());
    const size_t before = ids.size();
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() != before)
        return common::fail(lib::encoded_invariant_error("named-class source roots have duplicate semantic identities"));
    return {};
}

// Turns each binding's members into an ascending set. Unlike root identities, repeats are dropped
// without an error: {7, 3, 7} becomes {3, 7}. A binding with no members fails, and the bindings
// before it have by then already been changed in place.
EncodedStatus canonicalize_binding_members(std::vector<ObjectNominalBinding>& bindings, NamedClassBudget& budget) {
    for (ObjectNominalBinding& binding : bindings) {
        TW_TRY_STATUS(charge_named_class_sort(budget, binding.members.size()));
        std::sort(binding.members.begin(), binding.members.end());
        binding.members.erase(std::unique(binding.members.begin(), binding.members.end()), binding.members.end());
        if (binding.members.empty())
            return common::fail(lib::encoded_invariant_error("object nominal binding lost all individuals"));
    }
    return {};
}

// Returns the declared entities together with the named individuals among the semantic entities,
// each ID once. Declared {2, 5} and individuals {5, 9} give {2, 5, 9}.
EncodedResult<std::vector<uint32_t>> entities_retained_beside_reachable(const SliceSymbolContext& context,
                                                                        NamedClassBudget& budget) {
    const std::span<const uint32_t> declared = context.seed->declared_entity_ids;
    const std::span<const EntitySymbol> entities = context.entities();
    std::vector<uint32_t> individuals;
    for (const uint32_t id : context.semantic_entity_ids) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        // The range test must come first, as it guards the index. An ID outside the entity table
        // is passed over here and does not fail the step.
        if (id < entities.size() && display_has_prefix(entities[id].display, kNamedIndividualPrefix)) {
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
            TW_TRY_STATUS(lib::reserve_one_more(individuals, "retained entity allocation failed"));
            individuals.push_back(id);
        }
    }
    // Pays for the declared part of the result; the individuals were charged four bytes each in
    // the loop above. The product is checked because a wrapped value would charge far too little.
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t{declared.size()}, uint64_t{4}, &bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    std::vector<uint32_t> out;
    // The sum of both sizes is an upper bound, since an ID found in both lists is written once, so
    // the unguarded appends of the merge below stay within the reserved room.
    TW_TRY_STATUS(lib::reserve_exact(out, uint64_t{declared.size()} + individuals.size(),
                                     "retained entity allocation failed"));
    // Both lists are ascending: one merge keeps the result ascending.
    std::set_union(declared.begin(), declared.end(), individuals.begin(), individuals.end(), std::back_inserter(out));
    return out;
}

EncodedResult<std::vector<uint32_t>> named_individual_ids(std::span<const IndividualSignatureEntry> records,
                                                          NamedClassBudget& budget) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t{records.size()}, uint64_t{4}, &bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    std::vector<uint32_t> ids;
    TW_TRY_STATUS(extend_ids_from_records(ids, records, [](const IndividualSignatureEntry& e) { return e.individual_id; },
                                          "named-individual ID output allocation failed"));
    return ids;
}

// Publishes each declared entity under its ID in the entity domain, in the order given. A declared
// entity without such an ID is an error, whereas publish_class_signature passes over source
// classes that were dropped.
EncodedResult<std::vector<PublishedDeclaredEntity>> publish_declared_entities(
    std::span<const symbols::DeclaredEntityRecord> declared, const GeneratedEntityDomain& entities,
    NamedClassBudget& budget) {
    TW_TRY_STATUS(check_named_class_limit(declared.size(), budget.limits.entity_symbol_count, "declared entity count"));
    std::vector<PublishedDeclaredEntity> out;
    TW_TRY_STATUS(lib::reserve_exact(out, declared.size(), "declared entity output allocation failed"));
    for (const symbols::DeclaredEntityRecord& entity : declared) {
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 48 + entity.kind.size() + entity.iri.size()));
        if (entity.entity_id >= entities.source_entity_map.size() ||
            entities.source_entity_map[entity.entity_id] == UINT32_MAX)
            return common::fail(lib::encoded_invariant_error("declared entity is absent from the entity domain"));
        out.push_back(PublishedDeclaredEntity{entity.kind, entity.iri, entities.source_entity_map[entity.entity_id]});
    }
    return out;
}

namespace {
// Translates a source entity ID into its published ID and fails when the ID lies outside the map
// or is marked as dropped. Callers that accept dropped entities must filter them out first, as
// publish_class_signature does.
EncodedResult<uint32_t> source_entity(const GeneratedEntityDomain& entities, uint32_t id, std::string_view what) {
    if (id >= entities.source_entity_map.size() || entities.source_entity_map[id] == kDroppedSourceEntity)
        return common::fail(lib::encoded_invariant_error("merged " + std::string(what) + " source ID is dangling"));
    return entities.source_entity_map[id];
}
}  // namespace

// Joins the source classes, moved to published entity IDs, with the generated classes, whose
// symbol and entity are both found by key. The result is ascending by class symbol, with no symbol
// twice.
EncodedResult<std::vector<ClassSignatureEntry>> publish_class_signature(
    std::span<const ClassSignatureEntry> source, const GeneratedClassDefinitions& generated,
    std::span<const size_t> key_order, const rules::SymbolDomain& classes, const GeneratedEntityDomain& entities,
    NamedClassBudget& budget) {
    const uint64_t count = uint64_t{source.size()} + generated.size();
    // Keeps the multiplication by 12 below from overflowing: 12 times 2^59 is about 6.9e18, under
    // the 64-bit maximum of about 1.8e19. The count includes source classes skipped later, so
    // charge and reservation are upper bounds.
    if (count > (uint64_t{1} << 59)) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 12 * count));
    std::vector<ClassSignatureEntry> out;
    TW_TRY_STATUS(lib::reserve_exact(out, count, "published class signature allocation failed"));
    for (const ClassSignatureEntry& entry : source) {
        // A class the compile gave a symbol but no retained entity (one
        // whose every use normalised away) publishes no binding: the
        // signature binds exactly the classes of the entity domain.
        if (entry.entity_id < entities.source_entity_map.size() &&
            entities.source_entity_map[entry.entity_id] == kDroppedSourceEntity)
            continue;
        // Only the dropped mark is skipped above. An ID past the end of the map does not meet that
        // test, reaches this call and fails.
        TW_TRY_ASSIGN(uint32_t entity, source_entity(entities, entry.entity_id, "source class entity"));
        out.push_back(ClassSignatureEntry{entry.class_expression_id, entity, entry.declared});
    }
    // Each generated class is looked up in both domains, charged search by
    // search; where it lies was found by one walk along each.
    TW_TRY_ASSIGN(const std::vector<uint64_t> entity_positions,
                  locate_generated_class_keys(generated.list(), entities.domain.values, key_order));
    // A separate list that carries positions in the entity domain. Below, `generated` must be
    // paired with the class symbols and this list with the entity symbols, since a position has
    // meaning only in its own domain.
    const GeneratedClassDefinitions in_entities = generated.with_symbol_positions(entity_positions, entities.domain.values);
    // Uses a position already known for the definition, or else searches by key. The known
    // position is still charged as a full lookup, so the work count does not fall because the
    // search was avoided.
    auto located = [&](const GeneratedClassDefinitions& list, const GeneratedClassDefinition& d,
                       std::span<const rules::SymbolValue> values, std::string_view absent,
                       std::string_view exceeds_u32) -> EncodedResult<uint32_t> {
        if (const std::optional<uint64_t> position = list.symbol_position(d, values)) {
            TW_TRY_STATUS(charge_named_class_work_units(budget, lib::lookup_work_units(values.size())));
            if (*position > UINT32_MAX) return common::fail(lib::encoded_resource_limit_error(exceeds_u32));
            return static_cast<uint32_t>(*position);
        }
        const std::string_view key(reinterpret_cast<const char*>(d.generated_key.data()), d.generated_key.size());
        return lookup_named_class_symbol(values, key, budget, absent, exceeds_u32);
    };
    for (const GeneratedClassDefinition& d : generated) {
        TW_TRY_ASSIGN(uint32_t symbol, located(generated, d, classes.values, "generated class symbol disappeared",
                                               "generated class symbol ID exceeds u32"));
        TW_TRY_ASSIGN(uint32_t entity, located(in_entities, d, entities.domain.values,
                                               "generated class entity disappeared",
                                               "generated class entity ID exceeds u32"));
        // Generated classes are published as not declared, whatever the source entries say.
        out.push_back(ClassSignatureEntry{symbol, entity, false});
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, out.size()));
    std::stable_sort(out.begin(), out.end(), [](const ClassSignatureEntry& a, const ClassSignatureEntry& b) {
        return a.class_expression_id < b.class_expression_id;
    });
    // Comparing neighbours is enough because the list was just sorted by symbol. Starting at 1
    // lets an empty or one-entry list pass.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].class_expression_id == out[i - 1].class_expression_id)
            return common::fail(lib::encoded_invariant_error("published class signature contains duplicate symbols"));
    return out;
}

// Moves each individual to its published entity ID and keeps the source order, without sorting. A
// dropped entity is an error here and not a skip: an individual in the signature must have been
// retained.
EncodedResult<std::vector<IndividualSignatureEntry>> publish_individual_signature(
    std::span<const IndividualSignatureEntry> source, const GeneratedEntityDomain& entities, NamedClassBudget& budget) {
    if (source.size() > (uint64_t{1} << 59)) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 12 * uint64_t{source.size()}));
    std::vector<IndividualSignatureEntry> out;
    TW_TRY_STATUS(lib::reserve_exact(out, source.size(), "published individual signature allocation failed"));
    for (const IndividualSignatureEntry& entry : source) {
        TW_TRY_ASSIGN(uint32_t entity, source_entity(entities, entry.entity_id, "source individual entity"));
        out.push_back(IndividualSignatureEntry{entry.individual_id, entity, entry.declared});
    }
    return out;
}

// Takes the overflow magnitude out of the budget and copies the totals as they stand, so anything
// charged afterwards would be missing from the program. The manifest figure is the configured
// limit, not an amount used.
void close_named_class_program(NamedClassProgram& program, NamedClassBudget& budget) {
    program.retained_overflow_magnitude = std::move(budget.retained_overflow_magnitude);
    program.work_units = budget.work;
    program.owned_bytes = budget.owned;
    program.manifest_bytes = budget.limits.manifest_bytes;
}

// Hands the role search a callback that lists the direct super-roles of one role. The inclusions
// must be ascending by sub-role: with 2 to 5, 2 to 7 and 4 to 5, role 2 reaches 5 and 7, while
// role 3 stops at the entry for 4 and reaches nothing.
EncodedResult<std::vector<uint32_t>> slice_universal_roles(const roles::ObjectRoleSignature& objects,
                                                           std::span<const roles::SimpleRoleInclusion> inclusions,
                                                           NamedClassBudget& budget) {
    auto supers = [&](uint32_t role, auto& reach) -> EncodedStatus {
        TW_TRY_STATUS(charge_named_class_lookup(budget, inclusions.size()));
        // Finds the first inclusion of the role; the loop below then runs to the end of its block,
        // charging one unit for each super-role passed on.
        auto at = std::lower_bound(inclusions.begin(), inclusions.end(), role,
                                   [](const roles::SimpleRoleInclusion& i, uint32_t r) { return i.sub_role_id < r; });
        for (; at != inclusions.end() && at->sub_role_id == role; ++at) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_STATUS(reach(at->super_role_id));
        }
        return {};
    };
    // The last argument lets the search charge the memory it uses to this budget without knowing
    // the budget's type.
    return roles::universal_object_roles(objects.top_object_role_id, objects.inverse_role_ids, supers,
                                         [&](uint64_t n) { return charge_named_class_owned_bytes(budget, n); });
}

}  // namespace detail

// Generates the byte view's compile function in this file. The parameter list has to match the
// template's declaration, so a change to one must be made in both.
template EncodedResult<NamedClassProgram> compile_named_classes<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, const NamedClassLimits&,
    std::span<const roles::SimpleRoleInclusion>);

}  // namespace tarnwick::encoded::named_classes::driver
