/*
 * Turns Boolean data ranges into generated definitions and datatype Boolean plans, and puts both
 * into a fixed order. A flat range becomes one operand list directly, while a nested one is
 * expanded into a local vector whose definitions are then merged into a shared list under the
 * root's digest. Plans are built first, then pushed against a limit, and sorted by root once all
 * are in. Work, sorting and owned bytes are charged to one budget passed through the calls, and
 * the first failing status ends the operation.
 */
#include "encoded/named_classes/class_expressions/data_range_prepasses.hpp"

#include <algorithm>

#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

using data_ranges::ExpandedDatatypeBoolean;
using data_ranges::PlannedDatatypeBoolean;
using data_ranges::expand_recursive_data_definition;
using data_ranges::expand_recursive_datatype_boolean;

namespace {

// Sorting first brings equal values together, which `std::unique` needs to drop them: {7, 3, 7}
// becomes {3, 7}. An empty vector passes through unchanged.
template <class T>
EncodedStatus sort_distinct(std::vector<T>& values, uint64_t element_bytes, NamedClassBudget& budget) {
    // The charge covers the size before duplicates are dropped, and the product is checked so that
    // an overflow fails instead of wrapping to a small charge.
    const auto bytes = common::checked_mul(uint64_t{values.size()}, element_bytes);
    if (!bytes) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *bytes));
    TW_TRY_STATUS(charge_named_class_sort(budget, values.size()));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return {};
}

// Merges the definitions in the order the expansion made them. A failure part way leaves the
// earlier ones in `list`, so the caller must give up on the list as well.
EncodedStatus collect_expansion(std::vector<GeneratedDataDefinition>&& made, const Digest& digest,
                                GeneratedDataDefinitionList& list, NamedClassBudget& budget) {
    for (GeneratedDataDefinition& definition : made) {
        // Each definition takes ownership of its provenance vector, so a fresh one holding the
        // same digest is built on every turn.
        std::vector<Digest> digests;
        TW_TRY_STATUS(lib::guard_allocation("generated data definition provenance allocation failed",
                                            [&] { digests.push_back(digest); }));
        TW_TRY_STATUS(collect_generated_data_definitions(list, std::move(definition), std::move(digests), budget));
    }
    return {};
}

}  // namespace

EncodedStatus order_generated_data_definitions(std::vector<GeneratedDataDefinition>& definitions,
                                               NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_sort(budget, definitions.size()));
    // The key decides first and polarity only breaks ties, so one key generated at both polarities
    // gives two neighbouring entries. Entries equal in both would have no settled order;
    // `index_generated_data_definitions` rejects them.
    std::sort(definitions.begin(), definitions.end(),
              [](const GeneratedDataDefinition& a, const GeneratedDataDefinition& b) {
                  if (!key_equal(a.key, b.key)) return key_less(a.key, b.key);
                  return a.polarity < b.polarity;
              });
    for (GeneratedDataDefinition& definition : definitions) {
        // The second argument is the byte charge per element: 4 for a node id, 32 for a digest.
        TW_TRY_STATUS(sort_distinct(definition.source_nodes, 4, budget));
        TW_TRY_STATUS(sort_distinct(definition.provenance, 32, budget));
    }
    return {};
}

// Appending in turn keeps the order of the input. On a repeat, the definitions before it have
// already been moved out of the vector.
EncodedStatus index_generated_data_definitions(GeneratedDataDefinitionList& list,
                                               std::vector<GeneratedDataDefinition>&& definitions) {
    for (GeneratedDataDefinition& definition : definitions) {
        // Identity is key and polarity together, so the same key at the other polarity is
        // accepted.
        if (list.find(definition.key, definition.polarity) != nullptr)
            return common::fail(lib::encoded_invariant_error("generated data definitions repeat an identity"));
        TW_TRY_STATUS(list.append(std::move(definition)));
    }
    // The elements were moved into the list; the emptied vector is reused.
    definitions.clear();
    return {};
}

// Provenance stays empty here, because the root's digest is handed over separately when the
// definition is collected into the list.
EncodedResult<GeneratedDataDefinition> flat_generated_data_definition(const NamespaceBytes& ns,
                                                                      NormalizedDataBoolean&& flat, uint32_t range,
                                                                      NamedClassBudget& budget) {
    // The name is derived from `flat.key`, so this must run before the key is moved into the
    // definition below.
    TW_TRY_ASSIGN(GeneratedEntity generated, generated_data_definition(ns, flat.key, false, budget));
    // Operands are charged at 32 bytes each before the reservation, so three operands cost 96 and
    // an exhausted budget stops the allocation.
    const auto operand_bytes = common::checked_mul(uint64_t{flat.operands.size()}, uint64_t{32});
    if (!operand_bytes) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *operand_bytes));
    GeneratedDataDefinition definition;
    TW_TRY_STATUS(lib::reserve_exact(definition.operands, flat.operands.size(),
                                     "generated data Boolean operand allocation failed"));
    for (const DataRangeLiteral& literal : flat.operands)
        definition.operands.push_back(DataAtomOperand{literal.atom, literal.kind == DataRangeLiteralKind::negated_atom});
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
    TW_TRY_STATUS(lib::guard_allocation("generated data Boolean operand allocation failed",
                                        [&] { definition.source_nodes.push_back(range); }));
    definition.key = std::move(flat.key);
    definition.seeds = std::move(flat.seeds);
    definition.generated_key = std::move(generated.key);
    definition.generated_display = std::move(generated.display);
    definition.intersection = flat.intersection;
    definition.polarity = DefinitionPolarity::positive;
    return definition;
}

// Takes no budget: the plan itself is charged when `push_planned_datatype_boolean` appends it.
// Unlike the generated definition of a flat Boolean, the operands keep their literal's depth.
EncodedResult<PlannedDatatypeBoolean> flat_datatype_boolean_plan(uint32_t root, uint32_t range,
                                                                 NormalizedDataBoolean&& flat) {
    PlannedDatatypeBoolean plan;
    plan.root = root;
    plan.defining_range = range;
    plan.intersection = flat.intersection;
    plan.key = std::move(flat.key);
    plan.seeds = std::move(flat.seeds);
    PlannedDatatypeBoolean::Flat operands;
    TW_TRY_STATUS(lib::reserve_exact(operands.operands, flat.operands.size(),
                                     "datatype Boolean definition allocation failed"));
    for (const DataRangeLiteral& l : flat.operands)
        operands.operands.push_back(FlatDataLiteral{l.depth, l.atom, l.kind == DataRangeLiteralKind::negated_atom});
    plan.operands = std::move(operands);
    return plan;
}

// Key, connective and own seed come from `positive` alone, which relies on the caller having
// checked that `negative` has the same key and connective.
EncodedResult<PlannedDatatypeBoolean> polarized_datatype_boolean_plan(uint32_t root, uint32_t range,
                                                                      const BooleanDataRange& positive,
                                                                      const BooleanDataRange& negative,
                                                                      const NamespaceBytes& ns, const Digest& digest,
                                                                      GeneratedDataDefinitionList& list,
                                                                      NamedClassBudget& budget) {
    // Both expansions append to this one vector, and `list` is touched only after the seeds are
    // done, so an earlier failure leaves the list as it was.
    std::vector<GeneratedDataDefinition> made;
    TW_TRY_ASSIGN(ExpandedDatatypeBoolean first,
                  expand_recursive_datatype_boolean(positive, ns, DefinitionPolarity::positive, made, budget));
    TW_TRY_ASSIGN(ExpandedDatatypeBoolean second,
                  expand_recursive_datatype_boolean(negative, ns, DefinitionPolarity::negative, made, budget));
    PlannedDatatypeBoolean plan;
    plan.root = root;
    plan.defining_range = range;
    plan.intersection = positive.intersection;
    TW_TRY_STATUS(lib::guard_allocation("datatype Boolean definition allocation failed", [&] { plan.key = positive.key; }));
    // The defining range itself needs a data-range symbol, whatever keys
    // the expansions seeded.
    TW_TRY_ASSIGN(ExpressionSeed own,
                  literals::data_range_seed(
                      positive.key,
                      tag_value(positive.intersection ? NodeTag::DataIntersectionOf : NodeTag::DataUnionOf), budget));
    TW_TRY_STATUS(collect_data_range_seeds(plan.seeds, std::move(own), budget));
    // Going through pointers lets the seeds be moved out of the two expansions instead of copied;
    // their operands stay intact for the plan below.
    for (SeedCollection* seeds : {&first.seeds, &second.seeds})
        for (ExpressionSeed& seed : *seeds) TW_TRY_STATUS(collect_data_range_seeds(plan.seeds, std::move(seed), budget));
    // Both readings expand the same range and can seed the same key, so the merged seeds are made
    // distinct here.
    TW_TRY_STATUS(sort_unique_seeds(plan.seeds, budget));
    TW_TRY_STATUS(collect_expansion(std::move(made), digest, list, budget));
    plan.operands = PlannedDatatypeBoolean::Polarized{std::move(first.operands), std::move(second.operands)};
    return plan;
}

EncodedStatus push_planned_datatype_boolean(std::vector<PlannedDatatypeBoolean>& planned,
                                            PlannedDatatypeBoolean&& plan, NamedClassBudget& budget) {
    // The limit is tested against the count after the append: with two plans held, 3 is checked.
    // Testing before the charge and the reservation means a refused plan leaves `planned`
    // unchanged.
    TW_TRY_STATUS(check_named_class_limit(uint64_t{planned.size()} + 1, budget.limits.compiled_root_count,
                                          "datatype Boolean definition count"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kPlannedDatatypeBooleanBytes));
    TW_TRY_STATUS(lib::reserve_one_more(planned, "datatype Boolean definition allocation failed"));
    planned.push_back(std::move(plan));
    return {};
}

// After sorting, equal roots are neighbours, so comparing each plan with the one before finds
// every repeat: roots 9, 4, 9 become 4, 9, 9 and fail at index 2. Empty and single-element lists
// pass.
EncodedStatus order_planned_datatype_booleans(std::vector<PlannedDatatypeBoolean>& planned, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_sort(budget, planned.size()));
    std::sort(planned.begin(), planned.end(),
              [](const PlannedDatatypeBoolean& a, const PlannedDatatypeBoolean& b) { return a.root < b.root; });
    for (size_t i = 1; i < planned.size(); ++i)
        if (planned[i].root == planned[i - 1].root)
            return common::fail(lib::encoded_invariant_error("datatype Boolean definition root is duplicated"));
    return {};
}

EncodedStatus collect_recursive_range_definitions(const BooleanDataRange& boolean, uint32_t range,
                                                  const NamespaceBytes& ns, const Digest& digest,
                                                  GeneratedDataDefinitionList& list, NamedClassBudget& budget) {
    std::vector<GeneratedDataDefinition> made;
    // Only the definitions gathered in `made` matter here, so the returned key is dropped. A
    // failed expansion adds nothing to `list`.
    TW_TRY_ASSIGN(StructuralKey outermost, expand_recursive_data_definition(boolean, true, range, ns,
                                                                            DefinitionPolarity::positive, made, budget));
    (void)outermost;
    return collect_expansion(std::move(made), digest, list, budget);
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
