// The data-range symbol domain of one slice and the clauses of its
// generated data definitions. Named datatypes the slice keeps, the seeded
// complex data ranges, the complements and structural atoms that
// DataPropertyRange and DatatypeDefinition roots name directly, and the
// fresh datatypes of generated definitions are staged and numbered once in
// the byte order of their keys; equal keys must carry equal metadata and
// merge. Every limit counts staged entries, before that merge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoded/named_classes/data_boolean_clauses.hpp"
#include "encoded/named_classes/datatype_booleans.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

// `reachable_entity_ids`: the strictly ascending entity IDs of normalized
// reachability. The class definitions contribute their data-range seeds,
// the data definitions their seeds and fresh datatypes, the planned
// datatype Booleans their seeds.
template <class View>
EncodedResult<rules::SymbolDomain> assign_data_range_symbols(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const uint32_t> reachable_entity_ids,
    AnonymousScopeMaps maps, std::span<const GeneratedClassDefinition> class_definitions,
    std::span<const GeneratedDataDefinition> data_definitions,
    std::span<const DatatypeBooleanDefinition> datatype_booleans, NamedClassBudget& budget);

// The symbol of a DatatypeDefinition's defining range when it is an atom
// literal; none for a data Boolean or a range that is no literal.
template <class View>
EncodedResult<std::optional<DataRangeOperand>> resolve_defining_range_symbol(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> data_range_symbols, uint32_t node_id, AnonymousScopeMaps maps,
    NamedClassBudget& budget);

// Appends, per generated data definition and per provenance digest, the
// clauses that tie its fresh datatype to its operands at its polarity
// (generated flag set).
template <class View>
EncodedStatus emit_generated_data_boolean_definitions(const EncodedView<View>& view,
                                                      const SliceSymbolContext& context,
                                                      std::span<const rules::SymbolValue> data_range_symbols,
                                                      std::span<const GeneratedDataDefinition> definitions,
                                                      AnonymousScopeMaps maps,
                                                      std::vector<DataBooleanClause>& clauses,
                                                      NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes
