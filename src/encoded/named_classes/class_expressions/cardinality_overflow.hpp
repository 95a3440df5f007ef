// Cardinalities that do not fit the 32-bit scalars of the named-class
// program. Such a restriction is not compiled; the compile counts the event
// and keeps, in its budget, the smallest magnitude that did not fit after
// moving it by one where the restriction's reading needs the neighbouring
// number, so that the caller can report the first cardinality the program
// could not express.
//
// Two recorders share the budget's fields. The class-expression compiler
// records a stored magnitude with its adjustment (below); the emitter of
// at-least clauses records the one value an incremented 32-bit cardinality
// can reach, 2^32. Both keep the minimum of what was retained and what they
// see, so either order of calls leaves the same bytes.
#pragma once

#include <cstdint>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// The adjustment a restriction's reading needs: a maximum is exceeded by n+1
// successors, and a minimum read positively at a negative occurrence asks
// for n-1 of them. Any tag that is not a cardinality of the stated kind is
// "cardinality overflow changed constructor domain".
EncodedResult<CardinalityAdjustment> cardinality_overflow_adjustment(uint16_t tag, bool data, bool polarity_bit,
                                                                     bool positive_reading, bool greater_than_2_32);

EncodedError cardinality_overflow_empty_error();
EncodedError cardinality_overflow_copy_error();

// Records the magnitude stored at [start, start + stored_length) of the
// scalar bytes. Nothing is returned but success or an error; a failure
// before the event is counted leaves the budget untouched, a later one
// leaves the event counted, the charges made and the retained bytes as
// they were.
template <class View>
EncodedStatus record_cardinality_overflow(typename View::Handle scalar_bytes, uint64_t start, uint64_t stored_length,
                                          NamedClassBudget& budget, bool data, uint16_t tag, bool polarity_bit,
                                          bool positive_reading) {
    auto stored = [&](uint64_t index) -> EncodedResult<uint8_t> {
        uint64_t offset = 0;
        uint8_t byte = 0;
        if (__builtin_add_overflow(start, index, &offset) || !View::read_byte(scalar_bytes, offset, byte))
            return common::fail(cardinality_scalar_truncated_error());
        return byte;
    };
    // Greater than 2^32 when longer than five bytes, or five bytes other
    // than exactly 00 00 00 00 01.
    bool greater = stored_length > 5;
    if (stored_length == 5) {
        TW_TRY_ASSIGN(uint8_t top, stored(4));
        greater = top != 1;
        for (uint64_t i = 0; i < 4 && !greater; ++i) {
            TW_TRY_ASSIGN(uint8_t byte, stored(i));
            greater = byte != 0;
        }
    }
    TW_TRY_ASSIGN(const CardinalityAdjustment adjustment,
                  cardinality_overflow_adjustment(tag, data, polarity_bit, positive_reading, greater));
    TW_TRY_STATUS(count_cardinality_overflow_event(budget));

    const bool retained = budget.retained_overflow_magnitude.has_value();
    uint64_t charged = stored_length;
    if (adjustment == CardinalityAdjustment::minus_one)
        charged = stored_length == 0 ? 5 : std::max<uint64_t>(stored_length - 1, 5);
    if (!retained) TW_TRY_STATUS(charge_named_class_owned_bytes(budget, charged));
    TW_TRY_STATUS(charge_named_class_work_units(budget, stored_length));

    uint64_t stop = 0;
    if (adjustment == CardinalityAdjustment::plus_one) {
        stop = stored_length;
        for (uint64_t i = 0; i < stored_length; ++i) {
            TW_TRY_ASSIGN(uint8_t byte, stored(i));
            if (byte != 0xFF) {
                stop = i;
                break;
            }
        }
    } else if (adjustment == CardinalityAdjustment::minus_one) {
        bool found = false;
        for (uint64_t i = 0; i < stored_length && !found; ++i) {
            TW_TRY_ASSIGN(uint8_t byte, stored(i));
            if (byte != 0) {
                stop = i;
                found = true;
            }
        }
        if (!found)
            return common::fail(lib::encoded_invariant_error("positive cardinality decrement underflowed"));
    }
    uint64_t length = stored_length;
    if (adjustment == CardinalityAdjustment::plus_one && stop == stored_length) {
        if (stored_length == UINT64_MAX)
            return common::fail(lib::encoded_resource_limit_error("incremented cardinality length overflowed"));
        length = stored_length + 1;
    }
    if (length == 0) return common::fail(cardinality_overflow_empty_error());

    AdjustedCardinality<View> adjusted;
    adjusted.scalar_bytes = scalar_bytes;
    adjusted.start = start;
    adjusted.stored_length = stored_length;
    adjusted.adjustment = adjustment;
    adjusted.stop_position = stop;
    adjusted.adjusted_length = length;
    while (true) {
        TW_TRY_ASSIGN(uint8_t top, adjusted_cardinality_byte(adjusted, length - 1));
        if (top != 0) break;
        if (length == 1) return common::fail(cardinality_overflow_empty_error());
        --length;
    }

    if (!retained) {
        if (length > charged) TW_TRY_STATUS(charge_named_class_owned_bytes(budget, length - charged));
        std::vector<uint8_t> copy;
        TW_TRY_STATUS(lib::reserve_exact(copy, length, "cardinality overflow copy allocation failed"));
        for (uint64_t i = 0; i < length; ++i) {
            TW_TRY_ASSIGN(uint8_t byte, adjusted_cardinality_byte(adjusted, i));
            copy.push_back(byte);
        }
        budget.retained_overflow_magnitude = std::move(copy);
        return {};
    }
    std::vector<uint8_t>& kept = *budget.retained_overflow_magnitude;
    if (length > kept.size()) return {};
    if (length == kept.size()) {
        bool smaller = false;
        for (uint64_t i = length; i-- > 0;) {
            TW_TRY_ASSIGN(uint8_t byte, adjusted_cardinality_byte(adjusted, i));
            if (byte != kept[i]) {
                smaller = byte < kept[i];
                break;
            }
        }
        if (!smaller) return {};
    }
    // Read everything before writing, so that a truncated scalar leaves the
    // retained bytes as they were.
    uint8_t scratch[16];
    std::vector<uint8_t> fresh;
    uint8_t* target = scratch;
    if (length > sizeof scratch) {
        TW_TRY_STATUS(lib::reserve_exact(fresh, length, "cardinality overflow copy allocation failed"));
        fresh.resize(length);
        target = fresh.data();
    }
    for (uint64_t i = 0; i < length; ++i) {
        TW_TRY_ASSIGN(target[i], adjusted_cardinality_byte(adjusted, i));
    }
    std::copy(target, target + length, kept.begin());
    kept.resize(length);
    return {};
}

// An at-least cardinality n whose successor n + 1 left the 32-bit range:
// counts the event and retains min(retained, 2^32); the first retention
// charges its 5 bytes.
EncodedStatus push_incremented_cardinality(NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::class_expressions
