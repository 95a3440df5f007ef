/*
 * Chooses how a cardinality too large for 32 bits is moved by one, and records the case where
 * adding one to a 32-bit cardinality reaches 2^32. The budget carries the shared state: an event
 * count and the smallest magnitude kept so far, as little-endian bytes. Each recorded event is
 * counted before the magnitude is touched.
 */
#include "encoded/named_classes/class_expressions/cardinality_overflow.hpp"

#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

EncodedError cardinality_overflow_empty_error() {
    return lib::encoded_invariant_error("cardinality overflow magnitude became empty");
}

EncodedError cardinality_overflow_copy_error() {
    return lib::encoded_resource_limit_error("cardinality overflow copy allocation failed");
}

EncodedResult<CardinalityAdjustment> cardinality_overflow_adjustment(uint16_t tag, bool data, bool polarity_bit,
                                                                     bool positive_reading, bool greater_than_2_32) {
    const auto node_tag = static_cast<NodeTag>(tag);
    if (data) {
        switch (node_tag) {
            case NodeTag::DataMinCardinality:
            case NodeTag::DataExactCardinality: return CardinalityAdjustment::unchanged;
            case NodeTag::DataMaxCardinality: return CardinalityAdjustment::plus_one;
            default: break;
        }
    } else {
        switch (node_tag) {
            case NodeTag::ObjectMaxCardinality:
                return positive_reading && !polarity_bit ? CardinalityAdjustment::unchanged
                                                         : CardinalityAdjustment::plus_one;
            case NodeTag::ObjectMinCardinality:
            case NodeTag::ObjectExactCardinality:
                // The decrement needs a value above 2^32: exactly 2^32 minus one would be
                // 4294967295, which fits 32 bits and would not be an overflow.
                return positive_reading && polarity_bit && greater_than_2_32 ? CardinalityAdjustment::minus_one
                                                                             : CardinalityAdjustment::unchanged;
            default: break;
        }
    }
    return common::fail(lib::encoded_invariant_error("cardinality overflow changed constructor domain"));
}

EncodedStatus push_incremented_cardinality(NamedClassBudget& budget) {
    TW_TRY_STATUS(count_cardinality_overflow_event(budget));
    static constexpr uint8_t kTwoToThe32[5] = {0, 0, 0, 0, 1};
    if (!budget.retained_overflow_magnitude) {
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 5));
        std::vector<uint8_t> bytes;
        TW_TRY_STATUS(lib::guard_allocation("incremented cardinality overflow allocation failed",
                                            [&] { bytes.assign(std::begin(kTwoToThe32), std::end(kTwoToThe32)); }));
        budget.retained_overflow_magnitude = std::move(bytes);
        return {};
    }
    std::vector<uint8_t>& kept = *budget.retained_overflow_magnitude;
    // Fewer than five bytes is below 2^32, and five bytes are at most 2^32 if the top one is 0 or
    // they are exactly 00 00 00 00 01.
    bool at_most = kept.size() < 5;
    if (kept.size() == 5) {
        at_most = kept[4] == 0 || (kept[4] == 1 && kept[0] == 0 && kept[1] == 0 && kept[2] == 0 && kept[3] == 0);
    }
    if (at_most) return {};
    // The kept value has at least five bytes here, so the copy fits and the resize only shrinks;
    // no new charge is due.
    std::copy(std::begin(kTwoToThe32), std::end(kTwoToThe32), kept.begin());
    kept.resize(5);
    return {};
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
