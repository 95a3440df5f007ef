// The data ranges a slice needs before any data-range symbol exists, beyond
// those the class-bearing roots pass finds under class expressions: the
// Boolean ranges of DataPropertyRange axioms become generated datatypes,
// and the Boolean defining ranges of DatatypeDefinition axioms are planned
// as datatype Boolean definitions (one flat operand list when the range
// flattens into a Boolean of atoms, else a positive and a negative list
// over generated datatypes of the nested Booleans). Symbol assignment then
// numbers every one of them, and the root loop finds a symbol for each
// such root instead of deferring it.
//
// Nested ranges need a definition namespace to name their generated
// datatypes; without one only flat definitions are planned and every
// other such root is left to the root loop, which defers it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/named_classes/class_expressions/generated_definitions.hpp"
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/data_ranges/datatype_booleans.hpp"
#include "encoded/named_classes/data_ranges/recursive_booleans.hpp"
#include "encoded/named_classes/data_ranges/recursive_data_ranges.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/symbols/reachability.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

inline constexpr uint64_t kPlannedDatatypeBooleanBytes = 112;

// Canonical order of the generated data definitions: by key bytes, then
// polarity; each definition's source nodes and digests ascending and
// distinct.
EncodedStatus order_generated_data_definitions(std::vector<GeneratedDataDefinition>& definitions,
                                               NamedClassBudget& budget);

// Moves an ordered list of distinct definitions into a collection that
// merges later additions with them.
EncodedStatus index_generated_data_definitions(GeneratedDataDefinitionList& list,
                                               std::vector<GeneratedDataDefinition>&& definitions);

// The generated datatype of a flat data Boolean at positive polarity,
// standing for the range node `range`.
EncodedResult<GeneratedDataDefinition> flat_generated_data_definition(const NamespaceBytes& ns,
                                                                      NormalizedDataBoolean&& flat, uint32_t range,
                                                                      NamedClassBudget& budget);

// A flat datatype Boolean plan of one root.
EncodedResult<data_ranges::PlannedDatatypeBoolean> flat_datatype_boolean_plan(uint32_t root, uint32_t range,
                                                                              NormalizedDataBoolean&& flat);

// Both expansions of a nested defining range (compiled twice, once per
// reading) and their generated definitions, collected with the root's
// digest; the plan of the root.
EncodedResult<data_ranges::PlannedDatatypeBoolean> polarized_datatype_boolean_plan(
    uint32_t root, uint32_t range, const BooleanDataRange& positive, const BooleanDataRange& negative,
    const NamespaceBytes& ns, const Digest& digest, GeneratedDataDefinitionList& list, NamedClassBudget& budget);

// Appends one plan under the planned-definition limit.
EncodedStatus push_planned_datatype_boolean(std::vector<data_ranges::PlannedDatatypeBoolean>& planned,
                                            data_ranges::PlannedDatatypeBoolean&& plan, NamedClassBudget& budget);

// Sorts the plans by root; a root planned twice is an invariant error.
EncodedStatus order_planned_datatype_booleans(std::vector<data_ranges::PlannedDatatypeBoolean>& planned,
                                              NamedClassBudget& budget);

// Adds the generated definitions of a recursive range with the root's
// digest: the definitions of the nested Booleans first, the outermost
// (which stands for `range`) last.
EncodedStatus collect_recursive_range_definitions(const BooleanDataRange& boolean, uint32_t range,
                                                  const NamespaceBytes& ns, const Digest& digest,
                                                  GeneratedDataDefinitionList& list, NamedClassBudget& budget);

// ---- The passes ---------------------------------------------------------------------

// The generated datatypes of the Boolean ranges of DataPropertyRange roots
// (either spelling of the handler code), added to `list`.
template <class View>
EncodedStatus add_data_property_range_definitions(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                  const roles::DataPropertySignature& data, AnonymousScopeMaps maps,
                                                  const NamespaceBytes& ns, GeneratedDataDefinitionList& list,
                                                  NamedClassBudget& budget) {
    for (const symbols::DispatchedRoot dispatched : context.seed->root_dispatch) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        if (symbols::dispatched_handler(dispatched) != RootHandler::DataPropertyRange)
            continue;
        const uint32_t root = symbols::dispatched_node_id(dispatched);
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, root));
        if (node.tag != NodeTag::DataPropertyRange || node.end_field_row < node.first_field_row || node.arity() != 3)
            return common::fail(lib::encoded_invariant_error("data-property range root no longer has schema-2 shape"));
        TW_TRY_ASSIGN(uint32_t property,
                      read_named_class_node_field(view, node.first_field_row, 0, "data-property range role"));
        TW_TRY_STATUS(data_ranges::resolve_data_property_role(view, context, data.symbols, property, budget));
        TW_TRY_ASSIGN(uint32_t range,
                      read_named_class_node_field(view, node.first_field_row, 1, "data-property range value"));
        TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                      data_ranges::normalize_data_range_literal(view, context, range, 0, budget));
        if (literal && data_ranges::is_atom_literal(*literal)) continue;
        TW_TRY_ASSIGN(std::optional<NormalizedDataBoolean> flat,
                      data_ranges::normalize_data_boolean_expression(view, context, range, maps, budget));
        std::optional<GeneratedDataDefinition> definition;
        if (flat) {
            TW_TRY_ASSIGN(definition, flat_generated_data_definition(ns, std::move(*flat), range, budget));
        }
        TW_TRY_ASSIGN(Digest digest, canonical_node_digest_named_class(view, root, maps, budget));
        if (definition) {
            std::vector<Digest> digests;
            TW_TRY_STATUS(lib::guard_allocation("generated data definition provenance allocation failed",
                                                [&] { digests.push_back(digest); }));
            TW_TRY_STATUS(collect_generated_data_definitions(list, std::move(*definition), std::move(digests), budget));
            continue;
        }
        TW_TRY_ASSIGN(std::optional<CompiledDataRange> compiled,
                      data_ranges::compile_recursive_data_range(view, context, range, false, 0, maps, budget));
        if (!compiled) continue;
        const auto* boolean = std::get_if<BooleanDataRange>(&compiled->form);
        if (boolean == nullptr) continue;
        TW_TRY_STATUS(collect_recursive_range_definitions(*boolean, range, ns, digest, list, budget));
    }
    return {};
}

// The datatype Boolean definitions of DatatypeDefinition roots (either
// spelling of the handler code), ascending by root; nested ones only with a namespace,
// their generated definitions added to `list`. A root whose range is an
// atom, or that no plan covers, is left to the root loop.
template <class View>
EncodedResult<std::vector<data_ranges::PlannedDatatypeBoolean>> plan_datatype_booleans(
    const EncodedView<View>& view, const SliceSymbolContext& context, AnonymousScopeMaps maps,
    const DefinitionNamespace& ns, GeneratedDataDefinitionList& list, NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    std::vector<data_ranges::PlannedDatatypeBoolean> planned;
    for (const symbols::DispatchedRoot dispatched : context.seed->root_dispatch) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        if (symbols::dispatched_handler(dispatched) != RootHandler::DatatypeDefinition)
            continue;
        const uint32_t root = symbols::dispatched_node_id(dispatched);
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, root));
        if (node.tag != NodeTag::DatatypeDefinition || node.end_field_row < node.first_field_row || node.arity() != 3)
            return common::fail(encoded_invariant_error("datatype-definition root no longer has schema-2 shape"));
        TW_TRY_ASSIGN(uint32_t range, read_named_class_node_field(view, node.first_field_row, 1, "datatype defining range"));
        TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                      data_ranges::normalize_data_range_literal(view, context, range, 0, budget));
        if (literal && data_ranges::is_atom_literal(*literal)) continue;
        TW_TRY_ASSIGN(std::optional<NormalizedDataBoolean> flat,
                      data_ranges::normalize_data_boolean_expression(view, context, range, maps, budget));
        if (flat) {
            TW_TRY_ASSIGN(data_ranges::PlannedDatatypeBoolean plan,
                          flat_datatype_boolean_plan(root, range, std::move(*flat)));
            TW_TRY_STATUS(push_planned_datatype_boolean(planned, std::move(plan), budget));
            continue;
        }
        if (!ns) continue;
        TW_TRY_ASSIGN(std::optional<CompiledDataRange> first,
                      data_ranges::compile_recursive_data_range(view, context, range, false, 0, maps, budget));
        if (!first) continue;
        const auto* positive = std::get_if<BooleanDataRange>(&first->form);
        if (positive == nullptr) continue;
        TW_TRY_ASSIGN(std::optional<CompiledDataRange> second,
                      data_ranges::compile_recursive_data_range(view, context, range, false, 0, maps, budget));
        const BooleanDataRange* negative = second ? std::get_if<BooleanDataRange>(&second->form) : nullptr;
        if (negative == nullptr || negative->intersection != positive->intersection)
            return common::fail(encoded_invariant_error("datatype Boolean normalization changed between polarities"));
        if (negative->key != positive->key)
            return common::fail(encoded_invariant_error("datatype Boolean normalization is not canonical"));
        TW_TRY_ASSIGN(Digest digest, canonical_node_digest_named_class(view, root, maps, budget));
        TW_TRY_ASSIGN(data_ranges::PlannedDatatypeBoolean plan,
                      polarized_datatype_boolean_plan(root, range, *positive, *negative, *ns, digest, list, budget));
        TW_TRY_STATUS(push_planned_datatype_boolean(planned, std::move(plan), budget));
    }
    TW_TRY_STATUS(order_planned_datatype_booleans(planned, budget));
    return planned;
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
