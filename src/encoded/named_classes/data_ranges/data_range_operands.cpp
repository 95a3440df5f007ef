/*
 * Finds a key among sorted symbols by binary search and turns the position found into an operand
 * with a sign. The position itself becomes the symbol ID, so the operand holds only for the symbol
 * list that was searched.
 */
#include "encoded/named_classes/data_ranges/data_range_operands.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

EncodedResult<std::optional<uint64_t>> find_data_range_symbol(std::span<const rules::SymbolValue> symbols,
                                                              std::span<const uint8_t> key, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_lookup(budget, symbols.size()));
    const std::string_view wanted(reinterpret_cast<const char*>(key.data()), key.size());
    // The symbols must be sorted by key in plain byte order, which is how string_view compares.
    auto it = std::lower_bound(symbols.begin(), symbols.end(), wanted, [](const rules::SymbolValue& v, std::string_view k) {
        return std::string_view(v.key) < k;
    });
    // lower_bound stops at the first key not less than `wanted`, which may be a different, larger
    // key, so equality is tested as well.
    if (it == symbols.end() || it->key != wanted) return std::optional<uint64_t>();
    return std::optional<uint64_t>(static_cast<uint64_t>(it - symbols.begin()));
}

EncodedResult<DataRangeOperand> data_range_operand_at(std::optional<uint64_t> position, bool negated,
                                                      std::string_view absent, std::string_view too_large) {
    if (!position) return common::fail(lib::encoded_invariant_error(absent));
    if (*position > UINT32_MAX) return common::fail(lib::encoded_resource_limit_error(too_large));
    return DataRangeOperand{static_cast<uint32_t>(*position), negated};
}

}  // namespace tarnwick::encoded::named_classes::data_ranges
