/*
 * Finds a data-range symbol by binary search over keys in ascending byte order; its position in
 * the span is the result.
 */
#include "encoded/named_classes/data_range_operands.hpp"

namespace tarnwick::encoded::named_classes {

EncodedResult<std::optional<uint64_t>> find_data_range_symbol(std::span<const rules::SymbolValue> symbols,
                                                              std::span<const uint8_t> key, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_lookup(budget, symbols.size()));
    const std::string_view wanted(reinterpret_cast<const char*>(key.data()), key.size());
    // string_view compares chars as unsigned bytes, so viewing the uint8_t key as char keeps the
    // byte order.
    auto it = std::lower_bound(symbols.begin(), symbols.end(), wanted, [](const rules::SymbolValue& v, std::string_view k) {
        return std::string_view(v.key) < k;
    });
    // lower_bound stops at the first key not less than the wanted one: with keys a and c, looking
    // for b stops at c, so equality must be tested.
    if (it == symbols.end() || it->key != wanted) return std::optional<uint64_t>();
    return std::optional<uint64_t>(static_cast<uint64_t>(it - symbols.begin()));
}

}  // namespace tarnwick::encoded::named_classes
