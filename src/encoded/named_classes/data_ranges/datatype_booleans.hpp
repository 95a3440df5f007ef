// DatatypeDefinition axioms whose defining range is a data Boolean, and the
// pairing of every defined datatype with its defining range. The driver's
// pre-pass plans each Boolean definition (one flat operand list, or a
// positive and a negative list when the operands are themselves generated
// datatypes); here the plan becomes data Boolean clauses in both
// directions, and every DatatypeDefinition of the slice, atomic or Boolean,
// yields the pair (defined datatype, defining range) by which one datatype
// defined by two different ranges is refused.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "encoded/named_classes/data_ranges/data_boolean_clauses.hpp"
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded/named_classes/data_ranges/data_range_operands.hpp"
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/data_ranges/recursive_data_ranges.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/symbols/reachability.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

// A DatatypeDefinition root whose defining range is a data Boolean, as the
// driver's pre-pass planned it. `key` is the defining range's key in the
// data-range domain; `seeds` the data ranges it needs symbols for.
struct PlannedDatatypeBoolean {
    struct Flat {
        std::vector<FlatDataLiteral> operands;
        friend bool operator==(const Flat&, const Flat&) = default;
    };
    struct Polarized {
        std::vector<DataDefinitionOperand> positive;
        std::vector<DataDefinitionOperand> negative;
        friend bool operator==(const Polarized&, const Polarized&) = default;
    };
    StructuralKey key;
    uint32_t root = 0;
    uint32_t defining_range = 0;
    bool intersection = false;
    std::vector<DataRangeSeed> seeds;
    std::variant<Flat, Polarized> operands;
    friend bool operator==(const PlannedDatatypeBoolean&, const PlannedDatatypeBoolean&) = default;
};
// The data-range stages know the same record by this name.
using DatatypeBooleanDefinition = PlannedDatatypeBoolean;

// (defined datatype, defining range), both data-range symbol IDs.
struct DefinedDatatypePair {
    uint32_t defined = 0;
    uint32_t range = 0;
    friend bool operator==(const DefinedDatatypePair&, const DefinedDatatypePair&) = default;
    friend auto operator<=>(const DefinedDatatypePair&, const DefinedDatatypePair&) = default;
};

// Appends the clauses D -> operands and operands -> D of one planned
// definition (generated flag false) and returns the root's provenance
// digest. Clauses pushed before a failure stay in the list.
template <class View>
EncodedResult<Digest> compile_datatype_boolean_definition_root(const EncodedView<View>& view,
                                                               const SliceSymbolContext& context,
                                                               std::span<const rules::SymbolValue> data_range_symbols,
                                                               const PlannedDatatypeBoolean& planned,
                                                               AnonymousScopeMaps maps,
                                                               std::vector<DataBooleanClause>& clauses,
                                                               NamedClassBudget& budget);

// The data-range operands of one polarized list, in list order.
template <class View>
EncodedResult<std::vector<DataRangeOperand>> polarize_datatype_boolean_literals(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> data_range_symbols, std::span<const DataDefinitionOperand> operands,
    AnonymousScopeMaps maps, NamedClassBudget& budget);

// One pair per DatatypeDefinition root whose range has a symbol, ascending
// and unique; "defined
// datatype has conflicting defining ranges" when one datatype has two.
// `planned` is ascending by root.
template <class View>
EncodedResult<std::vector<DefinedDatatypePair>> collect_defined_datatypes(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const symbols::DispatchedRoot> roots,
    std::span<const rules::SymbolValue> data_range_symbols, std::span<const PlannedDatatypeBoolean> planned,
    AnonymousScopeMaps maps, NamedClassBudget& budget);

// ---- Shared parts of both views ---------------------------------------------------

// Appends the clauses of one definition: D -> each Pi and N1..Nm -> D for
// an intersection, D -> P1..Pk and each Nj -> D for a union.
EncodedStatus push_datatype_boolean_clauses(std::vector<DataBooleanClause>& clauses, DataRangeOperand defined,
                                            bool intersection, const std::vector<DataRangeOperand>& positive,
                                            const std::vector<DataRangeOperand>& negative, const Digest& provenance,
                                            NamedClassBudget& budget);
// The planned definition of a root, or null (binary search by root).
const PlannedDatatypeBoolean* find_planned_datatype_boolean(std::span<const PlannedDatatypeBoolean> planned,
                                                            uint32_t root);
// Looks both keys up, appends the pair.
EncodedStatus push_defined_datatype_pair(std::vector<DefinedDatatypePair>& pairs,
                                         std::span<const rules::SymbolValue> data_range_symbols,
                                         std::span<const uint8_t> defined_key, std::span<const uint8_t> range_key,
                                         NamedClassBudget& budget);
// Sorts, merges equal pairs, refuses one datatype with two ranges.
EncodedStatus canonicalize_defined_datatype_pairs(std::vector<DefinedDatatypePair>& pairs, NamedClassBudget& budget);

// ---- Definitions ----------------------------------------------------------------

template <class View>
EncodedResult<std::vector<DataRangeOperand>> polarize_datatype_boolean_literals(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> data_range_symbols, std::span<const DataDefinitionOperand> operands,
    AnonymousScopeMaps maps, NamedClassBudget& budget) {
    if (operands.size() > UINT64_MAX / 8) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, uint64_t{operands.size()} * 8));
    std::vector<DataRangeOperand> out;
    TW_TRY_STATUS(lib::reserve_exact(out, operands.size(), "polarized datatype Boolean literal allocation failed"));
    for (const DataDefinitionOperand& operand : operands) {
        TW_TRY_ASSIGN(DataRangeOperand resolved, resolve_nested_generated_data_definition(
                                                     view, context, data_range_symbols, operand, maps, budget));
        out.push_back(resolved);
    }
    return out;
}

template <class View>
EncodedResult<Digest> compile_datatype_boolean_definition_root(const EncodedView<View>& view,
                                                               const SliceSymbolContext& context,
                                                               std::span<const rules::SymbolValue> data_range_symbols,
                                                               const PlannedDatatypeBoolean& planned,
                                                               AnonymousScopeMaps maps,
                                                               std::vector<DataBooleanClause>& clauses,
                                                               NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    TW_TRY_ASSIGN(EncodedNode root, read_node(view, planned.root));
    if (root.tag != static_cast<uint16_t>(NodeTag::DatatypeDefinition) || root.end_field_row < root.first_field_row ||
        root.arity() != 3)
        return common::fail(encoded_invariant_error("datatype Boolean definition no longer has schema-2 shape"));
    TW_TRY_ASSIGN(uint32_t defined_node, read_named_class_node_field(view, root.first_field_row, 0, "defined datatype"));
    TW_TRY_ASSIGN(std::optional<uint32_t> defined_symbol,
                  resolve_datatype_range_symbol(view, context, data_range_symbols, defined_node, budget));
    if (!defined_symbol)
        return common::fail(encoded_invariant_error("datatype Boolean definition subject is not a named datatype"));
    const DataRangeOperand defined{*defined_symbol, false};
    TW_TRY_ASSIGN(uint32_t range, read_named_class_node_field(view, root.first_field_row, 1, "datatype defining range"));
    if (range != planned.defining_range)
        return common::fail(encoded_invariant_error("planned datatype Boolean definition changed before emission"));
    TW_TRY_ASSIGN(Digest digest, canonical_node_digest_named_class(view, planned.root, maps, budget));

    std::vector<DataRangeOperand> positive, negative;
    if (const auto* flat = std::get_if<PlannedDatatypeBoolean::Flat>(&planned.operands)) {
        if (flat->operands.size() < 2)
            return common::fail(encoded_invariant_error("flat datatype Boolean definition lost its operands"));
        if (flat->operands.size() > UINT64_MAX / 8) return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, uint64_t{flat->operands.size()} * 8));
        TW_TRY_STATUS(lib::reserve_exact(positive, flat->operands.size(), "datatype Boolean literal allocation failed"));
        for (const FlatDataLiteral& literal : flat->operands) {
            TW_TRY_ASSIGN(DataRangeOperand operand,
                          lookup_atomic_data_range_symbol(view, context, data_range_symbols, literal.atom,
                                                          literal.negated, maps, budget));
            positive.push_back(operand);
        }
        // One list serves both readings; the clause builder reads it twice.
        TW_TRY_STATUS(push_datatype_boolean_clauses(clauses, defined, planned.intersection, positive, positive,
                                                    digest, budget));
        return digest;
    }
    const auto& polarized = std::get<PlannedDatatypeBoolean::Polarized>(planned.operands);
    TW_TRY_ASSIGN(positive, polarize_datatype_boolean_literals(view, context, data_range_symbols, polarized.positive,
                                                               maps, budget));
    TW_TRY_ASSIGN(negative, polarize_datatype_boolean_literals(view, context, data_range_symbols, polarized.negative,
                                                               maps, budget));
    if (positive.size() < 2 || negative.size() < 2)
        return common::fail(encoded_invariant_error("polarized datatype Boolean definition lost its operands"));
    TW_TRY_STATUS(
        push_datatype_boolean_clauses(clauses, defined, planned.intersection, positive, negative, digest, budget));
    return digest;
}

template <class View>
EncodedResult<std::vector<DefinedDatatypePair>> collect_defined_datatypes(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const symbols::DispatchedRoot> roots,
    std::span<const rules::SymbolValue> data_range_symbols, std::span<const PlannedDatatypeBoolean> planned,
    AnonymousScopeMaps maps, NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    std::vector<DefinedDatatypePair> pairs;
    for (const symbols::DispatchedRoot dispatched : roots) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        if (symbols::dispatched_handler(dispatched) != RootHandler::DatatypeDefinition) continue;
        const uint32_t root_id = symbols::dispatched_node_id(dispatched);
        TW_TRY_ASSIGN(EncodedNode root, read_node(view, root_id));
        if (root.tag != static_cast<uint16_t>(NodeTag::DatatypeDefinition) ||
            root.end_field_row < root.first_field_row || root.arity() != 3)
            return common::fail(encoded_invariant_error("datatype-definition root no longer has schema-2 shape"));
        TW_TRY_ASSIGN(uint32_t defined, read_named_class_node_field(view, root.first_field_row, 0, "defined datatype"));
        TW_TRY_ASSIGN(uint32_t range, read_named_class_node_field(view, root.first_field_row, 1, "datatype defining range"));
        TW_TRY_ASSIGN(CanonicalBytes defined_key, write_canonical_node_named_class(view, defined, maps, 0, budget));
        StructuralKey range_key;
        if (const PlannedDatatypeBoolean* plan = find_planned_datatype_boolean(planned, root_id)) {
            TW_TRY_STATUS(lib::guard_allocation("datatype-definition pair allocation failed",
                                                [&] { range_key = plan->key; }));
        } else {
            TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                          normalize_data_range_literal(view, context, range, 0, budget));
            // A Boolean range that no plan covers (nested without a
            // namespace, or one the range compiler has no form for) has no
            // data-range symbol; its root is deferred by the root loop and
            // pairs with nothing.
            if (!literal || !is_atom_literal(*literal)) continue;
            TW_TRY_ASSIGN(range_key, write_canonical_node_named_class(view, literal->atom, maps, 0, budget));
            if (literal->kind == DataRangeLiteralKind::negated_atom) {
                TW_TRY_ASSIGN(range_key, data_complement_key(range_key, budget));
            }
        }
        TW_TRY_STATUS(push_defined_datatype_pair(pairs, data_range_symbols, defined_key, range_key, budget));
    }
    TW_TRY_STATUS(canonicalize_defined_datatype_pairs(pairs, budget));
    return pairs;
}

// ---- Byte-view instantiations ---------------------------------------------------

extern template EncodedResult<Digest> compile_datatype_boolean_definition_root<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>,
    const PlannedDatatypeBoolean&, AnonymousScopeMaps, std::vector<DataBooleanClause>&, NamedClassBudget&);
extern template EncodedResult<std::vector<DataRangeOperand>> polarize_datatype_boolean_literals<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>,
    std::span<const DataDefinitionOperand>, AnonymousScopeMaps, NamedClassBudget&);
extern template EncodedResult<std::vector<DefinedDatatypePair>> collect_defined_datatypes<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const symbols::DispatchedRoot>,
    std::span<const rules::SymbolValue>, std::span<const PlannedDatatypeBoolean>, AnonymousScopeMaps,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::data_ranges
