/*
 * Turns datatype definitions over data Booleans into clauses and pairs each defined datatype with
 * its range. The root compiler resolves a plan's operands and hands them to
 * push_datatype_boolean_clauses, which writes both directions of the equivalence. The collector
 * walks the roots, takes the range key from a plan when the binary search finds one, adds pairs
 * one by one and canonicalizes them after the last. No state survives a call: clauses, pairs and
 * budget belong to the caller.
 */
#include "encoded/named_classes/data_ranges/datatype_booleans.hpp"

#include <algorithm>

namespace tarnwick::encoded::named_classes::data_ranges {

namespace {

// Copies the span into a vector the clause can own, with an allocation failure returned as a
// status.
EncodedResult<std::vector<DataRangeOperand>> operand_list(std::span<const DataRangeOperand> items) {
    std::vector<DataRangeOperand> out;
    TW_TRY_STATUS(lib::guard_allocation("data Boolean clause allocation failed",
                                        [&] { out.assign(items.begin(), items.end()); }));
    return out;
}

}  // namespace

// A body reads as a conjunction and a head as a disjunction. With positive {P1, P2} and negative
// {N1, N2}, an intersection gives D -> P1, D -> P2 and N1, N2 -> D; a union gives D -> P1, P2,
// then N1 -> D and N2 -> D.
EncodedStatus push_datatype_boolean_clauses(std::vector<DataBooleanClause>& clauses, DataRangeOperand defined,
                                            bool intersection, const std::vector<DataRangeOperand>& positive,
                                            const std::vector<DataRangeOperand>& negative, const Digest& provenance,
                                            NamedClassBudget& budget) {
    const std::span<const DataRangeOperand> d(&defined, 1);
    auto push = [&](std::span<const DataRangeOperand> body, std::span<const DataRangeOperand> head) -> EncodedStatus {
        TW_TRY_ASSIGN(std::vector<DataRangeOperand> b, operand_list(body));
        TW_TRY_ASSIGN(std::vector<DataRangeOperand> h, operand_list(head));
        return push_data_boolean_clause(clauses, std::move(b), std::move(h), provenance, false, budget);
    };
    if (intersection) {
        for (const DataRangeOperand& p : positive) TW_TRY_STATUS(push(d, std::span(&p, 1)));
        return push(negative, d);
    }
    TW_TRY_STATUS(push(d, positive));
    for (const DataRangeOperand& n : negative) TW_TRY_STATUS(push(std::span(&n, 1), d));
    return {};
}

const PlannedDatatypeBoolean* find_planned_datatype_boolean(std::span<const PlannedDatatypeBoolean> planned,
                                                            uint32_t root) {
    auto at = std::lower_bound(planned.begin(), planned.end(), root,
                               [](const PlannedDatatypeBoolean& p, uint32_t id) { return p.root < id; });
    // lower_bound stops at the first root not below the wanted one, so equality still has to be
    // tested: with roots 3, 7, 9, a search for 5 lands on 7 and yields null.
    if (at == planned.end() || at->root != root) return nullptr;
    return &*at;
}

EncodedStatus push_defined_datatype_pair(std::vector<DefinedDatatypePair>& pairs,
                                         std::span<const rules::SymbolValue> data_range_symbols,
                                         std::span<const uint8_t> defined_key, std::span<const uint8_t> range_key,
                                         NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    using lib::encoded_resource_limit_error;
    TW_TRY_ASSIGN(std::optional<uint64_t> defined, find_data_range_symbol(data_range_symbols, defined_key, budget));
    TW_TRY_ASSIGN(std::optional<uint64_t> range, find_data_range_symbol(data_range_symbols, range_key, budget));
    if (!defined) return common::fail(encoded_invariant_error("defined datatype is absent from the data-range domain"));
    if (!range)
        return common::fail(encoded_invariant_error("datatype defining expression is absent from the data-range domain"));
    // Eight bytes are the two 32-bit IDs of one pair.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 8));
    TW_TRY_STATUS(lib::reserve_one_more(pairs, "datatype-definition pair allocation failed"));
    // Symbol values are 64-bit; without these checks the casts below would wrap, turning 2^32 into
    // ID 0.
    if (*defined > UINT32_MAX) return common::fail(encoded_resource_limit_error("defined datatype ID exceeds u32"));
    if (*range > UINT32_MAX) return common::fail(encoded_resource_limit_error("datatype defining range ID exceeds u32"));
    pairs.push_back(DefinedDatatypePair{static_cast<uint32_t>(*defined), static_cast<uint32_t>(*range)});
    return {};
}

EncodedStatus canonicalize_defined_datatype_pairs(std::vector<DefinedDatatypePair>& pairs, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_sort(budget, pairs.size()));
    std::sort(pairs.begin(), pairs.end());
    // Equal pairs must go first, so that neighbours sharing a datatype can only differ in range.
    // (4,9), (4,9) shrinks to one pair and passes; (4,9), (4,11) is refused.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (size_t i = 1; i < pairs.size(); ++i)
        if (pairs[i - 1].defined == pairs[i].defined)
            return common::fail(lib::encoded_invariant_error("defined datatype has conflicting defining ranges"));
    return {};
}

// The header declares these instantiations extern, so the ByteView code is emitted here once.
template EncodedResult<Digest> compile_datatype_boolean_definition_root<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>,
    const PlannedDatatypeBoolean&, AnonymousScopeMaps, std::vector<DataBooleanClause>&, NamedClassBudget&);
template EncodedResult<std::vector<DataRangeOperand>> polarize_datatype_boolean_literals<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>,
    std::span<const DataDefinitionOperand>, AnonymousScopeMaps, NamedClassBudget&);
template EncodedResult<std::vector<DefinedDatatypePair>> collect_defined_datatypes<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const symbols::DispatchedRoot>,
    std::span<const rules::SymbolValue>, std::span<const PlannedDatatypeBoolean>, AnonymousScopeMaps,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::data_ranges
