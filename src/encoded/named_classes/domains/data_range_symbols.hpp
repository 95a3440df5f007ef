// The data-range symbol domain of one slice and the clauses of its
// generated data definitions. Named datatypes the slice keeps, the seeded
// complex data ranges, the complements and structural atoms that
// DataPropertyRange and DatatypeDefinition roots name directly, and the
// fresh datatypes of generated definitions are staged and numbered once in
// the byte order of their keys; equal keys must carry equal metadata and
// merge. Every limit counts staged entries, before that merge.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/checked.hpp"
#include "encoded/named_classes/data_ranges/data_boolean_clauses.hpp"
#include "encoded/named_classes/data_ranges/datatype_booleans.hpp"
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded/named_classes/data_ranges/data_range_operands.hpp"
#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/data_ranges/recursive_data_ranges.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/domains/symbol_numbering.hpp"
#include "encoded/symbols/reachability.hpp"

namespace tarnwick::encoded::named_classes::domains {

// `reachable_entity_ids`: the strictly ascending entity IDs of normalized
// reachability. The class definitions contribute their data-range seeds,
// the data definitions their seeds and fresh datatypes, the planned
// datatype Booleans their seeds.
template <class View>
EncodedResult<rules::SymbolDomain> assign_data_range_symbols(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const uint32_t> reachable_entity_ids,
    AnonymousScopeMaps maps, std::span<const GeneratedClassDefinition> class_definitions,
    std::span<const GeneratedDataDefinition> data_definitions,
    std::span<const data_ranges::DatatypeBooleanDefinition> datatype_booleans, NamedClassBudget& budget);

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
                                                      std::vector<data_ranges::DataBooleanClause>& clauses,
                                                      NamedClassBudget& budget);

// ---- Shared parts of both views ---------------------------------------------------

// Stages the named datatypes the slice keeps and every seed of the
// definitions, in that order.
EncodedStatus stage_named_and_seeded_data_ranges(
    std::vector<StagedSymbol>& staged, const SliceSymbolContext& context,
    std::span<const uint32_t> reachable_entity_ids, std::span<const GeneratedClassDefinition> class_definitions,
    std::span<const GeneratedDataDefinition> data_definitions,
    std::span<const data_ranges::DatatypeBooleanDefinition> datatype_booleans, NamedClassBudget& budget);
// Stages a structural atom a root names directly, by its canonical key.
EncodedStatus stage_selected_data_range(std::vector<StagedSymbol>& staged, CanonicalBytes&& key, uint16_t tag,
                                        NamedClassBudget& budget);
// Stages the fresh datatype of every generated data definition, then
// numbers the whole list.
EncodedResult<rules::SymbolDomain> finish_data_range_symbols(std::vector<StagedSymbol>&& staged,
                                                             std::span<const GeneratedDataDefinition> data_definitions,
                                                             NamedClassBudget& budget);
// The clauses of one definition once its operands are resolved.
EncodedStatus push_generated_data_boolean_clauses(std::vector<data_ranges::DataBooleanClause>& clauses,
                                                  const GeneratedDataDefinition& definition,
                                                  DataRangeOperand generated,
                                                  const std::vector<DataRangeOperand>& operands,
                                                  NamedClassBudget& budget);

// ---- Definitions ----------------------------------------------------------------

template <class View>
EncodedResult<rules::SymbolDomain> assign_data_range_symbols(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const uint32_t> reachable_entity_ids,
    AnonymousScopeMaps maps, std::span<const GeneratedClassDefinition> class_definitions,
    std::span<const GeneratedDataDefinition> data_definitions,
    std::span<const data_ranges::DatatypeBooleanDefinition> datatype_booleans, NamedClassBudget& budget) {
    // Collects unsorted entries from all sources; symbol numbers do not exist until the final
    // call, so nothing in this function may rely on an entry's position.
    std::vector<StagedSymbol> staged;
    TW_TRY_STATUS(stage_named_and_seeded_data_ranges(staged, context, reachable_entity_ids, class_definitions,
                                                     data_definitions, datatype_booleans, budget));
    // Holds node IDs of structural atoms rather than their keys, so an atom named by several roots
    // can be reduced to one before its canonical bytes are written.
    std::vector<uint32_t> selection;
    for (const symbols::DispatchedRoot root : context.seed->root_dispatch) {
        // Charged for each dispatched root, including those of other handlers that the switch then
        // skips, so the cost follows the length of the dispatch list.
        TW_TRY_STATUS(charge_named_class_work(budget));
        std::string_view label;
        // The label doubles as the filter: it is set for the two handlers that name a data range,
        // while the default branch's continue leaves the switch and moves the loop to the next
        // root.
        switch (symbols::dispatched_handler(root)) {
            case RootHandler::DataPropertyRange: label = "data-property range value"; break;
            case RootHandler::DatatypeDefinition: label = "datatype defining range"; break;
            default: continue;
        }
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, symbols::dispatched_node_id(root)));
        // Both root kinds keep their range in the second field, index 1 from the node's first
        // field row, so one read serves both and just the label in the error text differs.
        TW_TRY_ASSIGN(uint32_t range, read_named_class_node_field(view, node.first_field_row, 1, label));
        TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                      data_ranges::normalize_data_range_literal(view, context, range, 0, budget));
        // A range that is no literal, or a literal that is not an atom, stages nothing from this
        // loop. The test on the optional must come first, since the second part dereferences it.
        if (!literal || !data_ranges::is_atom_literal(*literal)) continue;
        TW_TRY_ASSIGN(EncodedNode atom, read_node(view, literal->atom));
        // A named datatype is not selected, because the named stage above handles entities. This
        // skips the selection alone: for the complement of a named datatype the loop still goes on
        // and stages the complement.
        if (atom.tag != static_cast<uint16_t>(NodeTag::Entity)) {
            // Four bytes for one 32-bit node ID, charged before the vector grows so that an
            // exhausted budget stops the growth. Repeated IDs are charged each time, since
            // duplicates go away only after the loop.
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
            TW_TRY_STATUS(lib::reserve_one_more(selection, "data-range selection allocation failed"));
            selection.push_back(literal->atom);
        }
        // A plain atom is finished here. For a negated structural atom both parts are needed: the
        // atom itself through the selection and its complement through the seed below.
        if (literal->kind != DataRangeLiteralKind::negated_atom) continue;
        // The complement's key is derived from the atom's canonical bytes, not from the node the
        // root points to. Two roots whose ranges normalise to the complement of the same atom
        // therefore arrive at equal keys and merge at numbering.
        TW_TRY_ASSIGN(CanonicalBytes operand, write_canonical_node_named_class(view, literal->atom, maps, 0, budget));
        TW_TRY_ASSIGN(StructuralKey key, data_complement_key(operand, budget));
        // The tag is given explicitly as DataComplementOf because the atom's own tag describes the
        // operand, not the range being staged.
        TW_TRY_ASSIGN(DataRangeSeed seed,
                      literals::data_range_seed(key, static_cast<uint16_t>(NodeTag::DataComplementOf), budget));
        // Complements are staged at once, without the duplicate removal that atoms get: three
        // roots naming one complement stage three entries, and all three count towards the symbol
        // limit.
        TW_TRY_STATUS(push_seeded_data_range(staged, seed, budget));
    }
    // The sort is paid for before it runs, at the size including duplicates.
    TW_TRY_STATUS(charge_named_class_sort(budget, selection.size()));
    // Sorting puts equal IDs next to each other, which the duplicate removal needs, as it drops
    // adjacent repeats only: 7, 3, 7 becomes 3, 7, 7 and then 3, 7. The node order does not
    // survive into the domain, where keys decide.
    std::sort(selection.begin(), selection.end());
    selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
    for (const uint32_t node_id : selection) {
        // Done here because the staging helper does not check the count itself, and before the key
        // is written so that a full domain fails without paying for another canonical encoding.
        TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, budget.limits.data_range_symbol_count,
                                              "data-range symbol count"));
        // Distinct node IDs may still encode to the same bytes, for example when equal ranges are
        // stored as separate nodes. Such entries are both staged, and the merge by key joins them.
        TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node_named_class(view, node_id, maps, 0, budget));
        // The selection kept just the ID, so the node is read again for its tag, which selects the
        // prefix of the display text.
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
        TW_TRY_STATUS(stage_selected_data_range(staged, std::move(key), node.tag, budget));
    }
    // Hands the vector over by move; the fresh datatypes of the data definitions join it there,
    // and the numbering then covers all sources together.
    return finish_data_range_symbols(std::move(staged), data_definitions, budget);
}

// Has three outcomes to keep apart: an operand, an empty optional for a range this route does not
// cover, and an error when reading, the budget or the lookup fails. Callers must not treat the
// empty optional as a failure.
template <class View>
EncodedResult<std::optional<DataRangeOperand>> resolve_defining_range_symbol(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> data_range_symbols, uint32_t node_id, AnonymousScopeMaps maps,
    NamedClassBudget& budget) {
    // Uses the same normalisation as the assignment pass. The two must agree, or a range could
    // resolve here to an atom that was never staged.
    TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                  data_ranges::normalize_data_range_literal(view, context, node_id, 0, budget));
    // Returns before any symbol lookup, so an uncovered range costs just its normalisation.
    if (!literal || !data_ranges::is_atom_literal(*literal)) return std::optional<DataRangeOperand>();
    // The lookup gets the atom's node and the negation separately: for the complement of an atom D
    // it is asked for D with the flag true, not for the node of the complement expression.
    TW_TRY_ASSIGN(DataRangeOperand operand,
                  data_ranges::lookup_atomic_data_range_symbol(view, context, data_range_symbols, literal->atom,
                                                               literal->kind == DataRangeLiteralKind::negated_atom,
                                                               maps, budget));
    return std::optional<DataRangeOperand>(operand);
}

// Works through the definitions in list order and appends to the caller's vector. Nothing is
// rolled back: if the third definition fails, the clauses of the first two are still there, so the
// vector is usable only after success.
template <class View>
EncodedStatus emit_generated_data_boolean_definitions(const EncodedView<View>& view,
                                                      const SliceSymbolContext& context,
                                                      std::span<const rules::SymbolValue> data_range_symbols,
                                                      std::span<const GeneratedDataDefinition> definitions,
                                                      AnonymousScopeMaps maps,
                                                      std::vector<data_ranges::DataBooleanClause>& clauses,
                                                      NamedClassBudget& budget) {
    for (const GeneratedDataDefinition& definition : definitions) {
        // Finds the fresh datatype by the key under which the finishing step staged it. The symbol
        // list must therefore come from a domain that was assigned with these same definitions.
        TW_TRY_ASSIGN(std::optional<uint64_t> position,
                      data_ranges::find_data_range_symbol(data_range_symbols, definition.generated_key, budget));
        // An absent position is reported as an error, as the domain should hold each definition's
        // datatype. The false means the datatype itself is used unnegated; polarity shows in the
        // direction of the clauses instead.
        TW_TRY_ASSIGN(const DataRangeOperand generated,
                      data_ranges::data_range_operand_at(position, false,
                                                         "generated data definition symbol disappeared",
                                                         "generated data definition range ID exceeds u32"));
        // Eight bytes are charged per operand, so three operands cost 24. The checked product
        // turns an overflowing size into an error instead of an undersized charge.
        const auto operand_bytes = common::checked_mul(uint64_t{definition.operands.size()}, 8);
        if (!operand_bytes) return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *operand_bytes));
        std::vector<DataRangeOperand> operands;
        // Space for all operands is taken here, under a named allocation error, so the appends in
        // the loop below stay within capacity and do not allocate.
        TW_TRY_STATUS(lib::reserve_exact(operands, definition.operands.size(),
                                         "generated data definition literal allocation failed"));
        // Operands are resolved in their stored order, which is also the order inside a joint
        // clause and the order of the split clauses.
        for (const DataDefinitionOperand& operand : definition.operands) {
            // An operand may itself stand for a nested generated definition, whose symbol is
            // looked up in the same finished domain. This is why all definitions must be numbered
            // before any clause is emitted.
            TW_TRY_ASSIGN(DataRangeOperand resolved, data_ranges::resolve_nested_generated_data_definition(
                                                         view, context, data_range_symbols, operand, maps, budget));
            operands.push_back(resolved);
        }
        // Called only after the last operand has resolved, so a definition with an unresolvable
        // operand adds no clauses at all rather than part of its set.
        TW_TRY_STATUS(push_generated_data_boolean_clauses(clauses, definition, generated, operands, budget));
    }
    return {};
}

// ---- Byte-view instantiations ---------------------------------------------------

extern template EncodedResult<rules::SymbolDomain> assign_data_range_symbols<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const uint32_t>, AnonymousScopeMaps,
    std::span<const GeneratedClassDefinition>, std::span<const GeneratedDataDefinition>,
    std::span<const data_ranges::DatatypeBooleanDefinition>, NamedClassBudget&);
// These declarations keep including units from instantiating the byte view implicitly, so the
// program links only with the matching definitions in the source file. A template added for that
// view needs an entry in both lists.
extern template EncodedResult<std::optional<DataRangeOperand>> resolve_defining_range_symbol<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, uint32_t,
    AnonymousScopeMaps, NamedClassBudget&);
extern template EncodedStatus emit_generated_data_boolean_definitions<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>,
    std::span<const GeneratedDataDefinition>, AnonymousScopeMaps, std::vector<data_ranges::DataBooleanClause>&,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
