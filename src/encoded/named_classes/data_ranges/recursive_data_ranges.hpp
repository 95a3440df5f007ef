// Data ranges compiled for the named-class program. A data range becomes
// either one atom (a datatype, DataOneOf or DatatypeRestriction, perhaps
// complemented) with its structural key, or a tree of data Booleans over
// such atoms: complements are pushed inwards (De Morgan) and a nested
// Boolean of the operator of its parent melts into it, so two ranges that
// mean the same by those laws get one key. Whatever the compiler does not
// handle (an entity that is no datatype, rdfs:Literal as a Boolean operand,
// repeated operands) yields none, never an error; the caller decides.
//
// Booleans nest as deep as the depth limit admits. The compiler keeps one
// frame per open Boolean on its own stack, so the native stack stays flat
// whatever the input.
//
// `normalize_data_boolean_expression` is the flat path of the
// driver's pre-passes: it succeeds only when the operands flatten into one
// Boolean of atoms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "encoded/named_classes/compiler_errors.hpp"
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded/named_classes/data_ranges/data_range_operands.hpp"
#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/expression_stack.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/normalized_terms.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

// The data range at `node_id` (its complement when `complemented`), the
// Boolean levels counted from `depth`.
template <class View>
EncodedResult<std::optional<CompiledDataRange>> compile_recursive_data_range(const EncodedView<View>& view,
                                                                             const SliceSymbolContext& context,
                                                                             uint32_t node_id, bool complemented,
                                                                             uint64_t depth, AnonymousScopeMaps maps,
                                                                             NamedClassBudget& budget);

// One flat data Boolean of atom literals in key order, or none.
template <class View>
EncodedResult<std::optional<NormalizedDataBoolean>> normalize_data_boolean_expression(const EncodedView<View>& view,
                                                                                       const SliceSymbolContext& context,
                                                                                       uint32_t node_id,
                                                                                       AnonymousScopeMaps maps,
                                                                                       NamedClassBudget& budget);

// The data-range symbol of one operand of a generated data definition.
template <class View>
EncodedResult<DataRangeOperand> resolve_nested_generated_data_definition(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const rules::SymbolValue> symbols,
    const DataDefinitionOperand& operand, AnonymousScopeMaps maps, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::data_ranges

#include "encoded/named_classes/data_ranges/recursive_data_ranges_impl.hpp"
