// Data ranges named by their data-range symbols: an atom literal (a named
// datatype, a DataOneOf or a DatatypeRestriction, possibly complemented) by
// the symbol of its atom, a data Boolean by the symbol of the generated
// datatype that stands for it. Both lookups read the slice's assigned
// data-range domain and change nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

// The position of a key among key-ordered symbols after the lookup charge,
// or none.
EncodedResult<std::optional<uint64_t>> find_data_range_symbol(std::span<const rules::SymbolValue> symbols,
                                                              std::span<const uint8_t> key, NamedClassBudget& budget);

// The operand at a symbol position a lookup found: none found is the
// invariant error `absent`, a position past the u32 IDs the resource-limit
// error `too_large`.
EncodedResult<DataRangeOperand> data_range_operand_at(std::optional<uint64_t> position, bool negated,
                                                      std::string_view absent, std::string_view too_large);

// The symbol of an atom with the given negation: a named datatype through
// its entity, a structural atom through its canonical encoding.
template <class View>
EncodedResult<DataRangeOperand> lookup_atomic_data_range_symbol(const EncodedView<View>& view,
                                                                const SliceSymbolContext& context,
                                                                std::span<const rules::SymbolValue> symbols,
                                                                uint32_t atom, bool negated, AnonymousScopeMaps maps,
                                                                NamedClassBudget& budget) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, atom));
    if (node.tag == static_cast<uint16_t>(NodeTag::Entity)) {
        TW_TRY_ASSIGN(uint32_t symbol, resolve_datatype_entity(context, symbols, atom, budget));
        return DataRangeOperand{symbol, negated};
    }
    TW_TRY_ASSIGN(CanonicalBytes encoding, write_canonical_node_named_class(view, atom, maps, 0, budget));
    TW_TRY_ASSIGN(std::optional<uint64_t> position, find_data_range_symbol(symbols, encoding, budget));
    return data_range_operand_at(position, negated, "atomic expression is absent from the data-range domain",
                                 "atomic data-range symbol ID exceeds u32");
}

// The symbol of a DataPropertyRange's range: an atom literal directly, a
// data Boolean through the fresh datatype of the first positive generated
// definition that stands for the node; none when no symbol stands for it.
template <class View>
EncodedResult<std::optional<DataRangeOperand>> lookup_generated_data_range_symbol(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const rules::SymbolValue> symbols,
    uint32_t range, std::span<const GeneratedDataDefinition> definitions, AnonymousScopeMaps maps,
    NamedClassBudget& budget) {
    TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal, normalize_data_range_literal(view, context, range, 0, budget));
    if (literal && is_atom_literal(*literal)) {
        TW_TRY_ASSIGN(DataRangeOperand operand,
                      lookup_atomic_data_range_symbol(view, context, symbols, literal->atom,
                                                      literal->kind == DataRangeLiteralKind::negated_atom, maps,
                                                      budget));
        return std::optional<DataRangeOperand>(operand);
    }
    const GeneratedDataDefinition* found = nullptr;
    for (const GeneratedDataDefinition& definition : definitions) {
        if (definition.polarity != DefinitionPolarity::positive) continue;
        if (std::binary_search(definition.source_nodes.begin(), definition.source_nodes.end(), range)) {
            found = &definition;
            break;
        }
    }
    if (!found) return std::optional<DataRangeOperand>();
    // The fresh datatype, not the Boolean's own key: only the fresh datatype
    // has clauses that tie it to the Boolean's operands, so a range named by
    // the key would constrain nothing.
    TW_TRY_ASSIGN(std::optional<uint64_t> position, find_data_range_symbol(symbols, found->generated_key, budget));
    TW_TRY_ASSIGN(DataRangeOperand operand,
                  data_range_operand_at(position, false, "generated data-range symbol disappeared",
                                        "generated data-range symbol ID exceeds u32"));
    return std::optional<DataRangeOperand>(operand);
}

}  // namespace tarnwick::encoded::named_classes::data_ranges
