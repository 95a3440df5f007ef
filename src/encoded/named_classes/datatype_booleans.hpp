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

#include "encoded/named_classes/data_boolean_clauses.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/symbols/reachability.hpp"

namespace tarnwick::encoded::named_classes {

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

// One pair per DatatypeDefinition root, ascending and unique; "defined
// datatype has conflicting defining ranges" when one datatype has two.
// `planned` is ascending by root.
template <class View>
EncodedResult<std::vector<DefinedDatatypePair>> collect_defined_datatypes(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const symbols::DispatchedRoot> roots,
    std::span<const rules::SymbolValue> data_range_symbols, std::span<const PlannedDatatypeBoolean> planned,
    AnonymousScopeMaps maps, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes
