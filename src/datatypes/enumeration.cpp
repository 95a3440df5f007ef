// Enumeration per family. Date/time values come out timezoned first, every
// instant with all 1681 offsets, then local values; the list is not re-sorted
// because the order is part of the contract with the solver.
#include "datatypes/enumeration.hpp"

#include "common/overloaded.hpp"
#include "datatypes/membership.hpp"
#include "datatypes/string_values.hpp"

namespace tarnwick::datatypes {

namespace {
using common::fail;

// Zero and negative counts come out as 0, and anything above 64 bits as UINT64_MAX. A result of
// UINT64_MAX can therefore mean exactly that number or something larger.
uint64_t to_u64_saturating(const mpz_class& n) {
    if (n <= 0) return 0;
    // This test must come before mpz_export, which writes as many words as the number needs and
    // would run past v for a wider one.
    if (mpz_sizeinbase(n.get_mpz_t(), 2) > 64) return UINT64_MAX;
    uint64_t v = 0;
    mpz_export(&v, nullptr, -1, sizeof(uint64_t), 0, 0, n.get_mpz_t());
    return v;
}

// The callers pass the size after adding a value, so the first poll falls on the 64th value and
// the next on the 128th. A failed poll travels back as the status and ends the enumeration.
DatatypeStatus poll_every_64(uint64_t produced, DatatypeControl& control) {
    if (produced % 64 == 0) return control.poll();
    return {};
}

template <class T>
DatatypeStatus reserve_checked(std::vector<T>& values, uint64_t n, uint64_t limit) {
    // reserve throws std::length_error or std::bad_alloc when n is too large for the vector or the
    // heap. Both become the ordinary limit error, so running out of room leaves by the same path
    // as a count above the limit.
    try {
        values.reserve(static_cast<size_t>(n));
    } catch (const std::exception&) {
        return fail(datatype_resource_limit_error("max_enumeration_values", n, limit));
    }
    return {};
}
}  // namespace

DatatypeStatus reserve_values(std::vector<DataValue>& values, uint64_t n, uint64_t limit) {
    return reserve_checked(values, n, limit);
}

// Here an infinite count and one above the limit give the same resource error, which names limit +
// 1 and not the real count: with limit 100, a count of 5000 is reported as 101.
// check_finite_enumeration_size differs on both points, so swapping the two changes the errors
// that callers see.
DatatypeResult<uint64_t> enumeration_count_within_limit(const RangeCardinality& count, uint64_t limit) {
    // At UINT64_MAX the addition would wrap to 0, so the limit itself is reported instead.
    const uint64_t over = limit == UINT64_MAX ? limit : limit + 1;
    switch (count.form) {
        case RangeCardinality::Form::zero: return 0;
        case RangeCardinality::Form::infinite:
            return fail(datatype_resource_limit_error("max_enumeration_values", over, limit));
        case RangeCardinality::Form::finite: {
            uint64_t n = to_u64_saturating(count.count);
            // UINT64_MAX may be a saturated count. It is refused even when the limit is
            // UINT64_MAX, where n > limit can never hold.
            if (n > limit || n == UINT64_MAX) return fail(datatype_resource_limit_error("max_enumeration_values", over, limit));
            return n;
        }
    }
    return 0;
}

// An infinite count is an invalid-input error here, not a resource error, and a count that is too
// large is reported as it is: with limit 100, a count of 5000 is reported as 5000.
DatatypeResult<uint64_t> check_finite_enumeration_size(const RangeCardinality& count, uint64_t limit) {
    switch (count.form) {
        case RangeCardinality::Form::zero: return 0;
        case RangeCardinality::Form::infinite:
            return fail(datatype_invalid_error("cannot enumerate an infinite data range"));
        case RangeCardinality::Form::finite: {
            uint64_t n = to_u64_saturating(count.count);
            if (n > limit) return fail(datatype_resource_limit_error("max_enumeration_values", n, limit));
            return n;
        }
    }
    return 0;
}

// The size is settled before the loop, so an infinite set is refused without a value being
// produced. Values follow the order of set.intervals, and integers ascend within each interval.
DatatypeResult<std::vector<ExactRational>> enumerate_interval_set(const ExactIntervalSet& set, uint64_t limit,
                                                                  DatatypeControl& control) {
    TW_TRY_STATUS(control.poll());
    TW_TRY_ASSIGN(ExactCount count, interval_set_cardinality(set));
    TW_TRY_ASSIGN(uint64_t n, enumeration_count_within_limit(RangeCardinality::from_exact_count(count), limit));
    TW_TRY_STATUS(control.observe_memory(n));
    std::vector<ExactRational> out;
    TW_TRY_STATUS(reserve_checked(out, n, limit));
    for (const auto& interval : set.intervals) {
        // Between two different points of a dense kind there are infinitely many values, so a
        // finite set can only hold intervals of one point. The lower endpoint then is the value:
        // the interval from 1/2 to 1/2 gives 1/2.
        if (set.kind != NumericKind::integer) {
            if (!interval.lower) return fail(datatype_invalid_error("finite dense interval has no singleton endpoint"));
            out.push_back(*interval.lower);
            TW_TRY_STATUS(poll_every_64(out.size(), control));
            continue;
        }
        auto bounds = integer_bounds_of_interval(interval);
        if (!bounds) return fail(datatype_invalid_error("finite integer interval has an infinite endpoint"));
        // Both bounds are included. The counter is an mpz_class, so stepping past the last bound
        // cannot overflow however large it is.
        for (mpz_class i = bounds->first; i <= bounds->second; ++i) {
            ExactRational r;
            // Only the numerator is set, which relies on a default ExactRational having
            // denominator one.
            r.numerator = i;
            out.push_back(std::move(r));
            TW_TRY_STATUS(poll_every_64(out.size(), control));
        }
    }
    TW_TRY_STATUS(control.poll());
    return out;
}

namespace {

// Walking the ranks upwards gives the values in ascending numeric order, with -0 directly before
// +0 and NaN after all numbers.
DatatypeResult<std::vector<DataValue>> enumerate_ieee(const IeeeRange& range, uint64_t limit, DatatypeControl& control) {
    TW_TRY_STATUS(control.poll());
    TW_TRY_ASSIGN(uint64_t n, enumeration_count_within_limit(RangeCardinality::finite(ieee_range_cardinality(range)), limit));
    TW_TRY_STATUS(control.observe_memory(saturating_mul(16, n)));
    std::vector<DataValue> out;
    TW_TRY_STATUS(reserve_values(out, n, limit));
    for (const auto& interval : range.intervals) {
        // An interval that starts too low is refused before one of its ranks is decoded. Ranks
        // that run too high are caught by ieee_bits_of_rank inside the loop.
        if (interval.low < ieee_least_rank(range.format))
            return fail(datatype_invalid_error("rank is outside the non-NaN IEEE value space"));
        // The exit test sits at the end so that the inclusive high rank is emitted and the rank is
        // not stepped beyond it. This relies on low <= high, which the IeeeRange invariant gives.
        for (IeeeRank rank = interval.low;; ++rank) {
            TW_TRY_ASSIGN(uint64_t bits, ieee_bits_of_rank(range.format, rank));
            out.push_back(IeeeValue{bits, range.format});
            TW_TRY_STATUS(poll_every_64(out.size(), control));
            if (rank == interval.high) break;
        }
    }
    // NaN has no rank, so it is added by hand. One canonical pattern stands for all NaN patterns,
    // matching the single value that ieee_range_cardinality counts.
    if (range.nan_admitted) out.push_back(IeeeValue{ieee_canonical_nan(range.format), range.format});
    TW_TRY_STATUS(control.poll());
    return out;
}

// Values come out interval by interval, shorter lengths first, and within one length in ascending
// big-endian order. Length 0 gives the one empty value, length 1 gives the 256 values 00 to FF.
DatatypeResult<std::vector<DataValue>> enumerate_binary(const BinaryRange& range, const DatatypeLimits& limits,
                                                        DatatypeControl& control) {
    const uint64_t limit = limits.range_evaluation.max_enumeration_values;
    const uint64_t over = limit == UINT64_MAX ? limit : limit + 1;
    // Passing limit + 1 as the cap is enough to tell that there are too many values. The exact
    // count grows as 256 to the power of the length and is not needed.
    TW_TRY_ASSIGN(uint64_t c, saturated_binary_length_count(range.lengths, over, control));
    if (c > limit || count_binary_lengths(range.lengths).infinite)
        return fail(datatype_resource_limit_error("max_enumeration_values", over, limit));
    TW_TRY_STATUS(control.observe_memory(c));
    std::vector<DataValue> out;
    TW_TRY_STATUS(reserve_values(out, c, limit));
    const uint64_t max_bytes = limits.range_evaluation.max_binary_bytes;
    for (const auto& interval : range.lengths) {
        if (!interval.max) return fail(datatype_invalid_error("finite binary enumeration interval is unbounded"));
        for (uint64_t n = interval.min; n <= *interval.max; ++n) {
            // The length is checked before the octet string is allocated, so a huge length fails
            // without claiming that memory.
            if (n > max_bytes) return fail(datatype_resource_limit_error("max_binary_bytes", n, max_bytes));
            // Each length starts from all zero octets. With n = 0 the carry loop below has nothing
            // to visit, wrapped stays true, and exactly one value is emitted.
            std::string octets(n, '\0');
            while (true) {
                out.push_back(BinaryValue{octets, range.kind});
                TW_TRY_STATUS(poll_every_64(out.size(), control));
                // Count up as a big-endian number until it wraps.
                bool wrapped = true;
                // The carry runs from the last octet to the first and stops at the first one that
                // was not FF. 00 FF becomes 01 00 and counting goes on; FF FF becomes 00 00 with
                // wrapped still true, which ends the length after 65536 values.
                for (size_t i = octets.size(); i-- > 0;) {
                    unsigned char b = static_cast<unsigned char>(octets[i]);
                    octets[i] = static_cast<char>(b + 1);
                    if (b != 0xFF) {
                        wrapped = false;
                        break;
                    }
                }
                if (wrapped) break;
            }
            // If the maximum is UINT64_MAX, ++n would wrap to 0 and the loop condition would stay
            // true, so the last length leaves here.
            if (n == UINT64_MAX) break;
        }
    }
    TW_TRY_STATUS(control.poll());
    return out;
}

// Each instant of the timezoned part yields one value per minute offset from -840 to 840, which is
// 2 * 840 + 1 = 1681 values. An infinite range is reported as invalid input, because the size goes
// through check_finite_enumeration_size.
DatatypeResult<std::vector<DataValue>> enumerate_date_times(const DateTimeRange& range, const DatatypeLimits& limits,
                                                            DatatypeControl& control) {
    const uint64_t limit = limits.range_evaluation.max_enumeration_values;
    TW_TRY_ASSIGN(ExactCount count, date_time_range_cardinality(range));
    TW_TRY_ASSIGN(uint64_t n, check_finite_enumeration_size(RangeCardinality::from_exact_count(count), limit));
    TW_TRY_STATUS(control.observe_memory(saturating_mul(32, n)));
    std::vector<DataValue> out;
    TW_TRY_STATUS(reserve_values(out, n, limit));
    const uint64_t stride = limits.data_range_wire.cancellation_poll_stride;
    TW_TRY_ASSIGN(std::vector<ExactRational> instants, enumerate_interval_set(range.timezoned, limit, control));
    for (const auto& instant : instants) {
        for (int16_t offset = -840; offset <= 840; ++offset) {
            // A timezoned value stores its local time next to the offset, so the offset is added
            // to the instant by subtracting its negative. Instant 0 with offset 60 is stored as
            // 3600. date_time_bound_range makes the opposite step when it subtracts 60 * offset.
            out.push_back(DateTimeValue{subtract_integer_from_rational(instant, -60 * int64_t{offset}), offset, false});
            // A stride of 0 turns polling off in this loop; without the first test it would be a
            // division by zero.
            if (stride != 0 && out.size() % stride == 0) TW_TRY_STATUS(control.poll());
        }
    }
    TW_TRY_ASSIGN(std::vector<ExactRational> locals, enumerate_interval_set(range.local, limit, control));
    for (auto& instant : locals) out.push_back(DateTimeValue{std::move(instant), std::nullopt, false});
    return out;
}

}  // namespace

// Picks the enumeration by the kind of range held in the variant. Every lambda names Out as its
// return type because std::visit needs one common result type. Only the range itself is listed;
// the exclusions of a clause are applied by enumerate_finite_semantic_range.
DatatypeResult<std::vector<DataValue>> enumerate_semantic_range(const SemanticRange& range,
                                                                const DatatypeLimits& limits, DatatypeControl& control) {
    const uint64_t limit = limits.range_evaluation.max_enumeration_values;
    using Out = DatatypeResult<std::vector<DataValue>>;
    return std::visit(
        common::Overloaded{
            [&](const NumericRange& r) -> Out {
                TW_TRY_ASSIGN(std::vector<ExactRational> numbers, enumerate_interval_set(r.set, limit, control));
                std::vector<DataValue> out;
                out.reserve(numbers.size());
                for (auto& n : numbers) out.push_back(ExactNumberValue{std::move(n)});
                return out;
            },
            [](const BooleanRange& r) -> Out {
                std::vector<DataValue> out;
                // Bit 0 of the mask admits false and bit 1 admits true, so 3 gives false and then
                // true, and 0 gives an empty list.
                if (r.admitted & 1) out.push_back(BooleanValue{false});
                if (r.admitted & 2) out.push_back(BooleanValue{true});
                return out;
            },
            [&](const IeeeRange& r) -> Out { return enumerate_ieee(r, limit, control); },
            [&](const StringRange& r) -> Out { return enumerate_string_range(r, limits, control); },
            [&](const BinaryRange& r) -> Out { return enumerate_binary(r, limits, control); },
            [&](const UriRange& r) -> Out { return enumerate_uri_range(r, limits, control); },
            [](const XmlLiteralRange& r) -> Out {
                if (r.admitted) return fail(datatype_invalid_error("cannot enumerate the infinite XML literal space"));
                return std::vector<DataValue>{};
            },
            [&](const DateTimeRange& r) -> Out { return enumerate_date_times(r, limits, control); },
        },
        range);
}

// Works in two stages: the count of the clause is found and checked first, then the underlying
// range is listed and filtered by membership. The filter keeps the order that
// enumerate_semantic_range produced.
DatatypeResult<std::vector<DataValue>> enumerate_finite_semantic_range(const ClauseRange& range,
                                                                       const DatatypeLimits& limits,
                                                                       DatatypeControl& control) {
    const uint64_t limit = limits.range_evaluation.max_enumeration_values;
    RangeCardinality count = RangeCardinality::zero();
    // An empty range leaves the count at zero and skips the cardinality work.
    TW_TRY_ASSIGN(bool empty, semantic_range_is_empty(range.range, limits.xsd_regex, control));
    if (!empty) {
        TW_TRY_ASSIGN(count, exact_range_cardinality(range.range, limits, control));
        if (count.form == RangeCardinality::Form::finite) {
            // With numeric exclusions the count is not found by subtraction. The range is listed
            // and each value is tested against the whole clause, so a value ruled out for two
            // reasons is still left out once.
            if (!range.numeric_exclusions.empty()) {
                TW_TRY_ASSIGN(std::vector<DataValue> values, enumerate_semantic_range(range.range, limits, control));
                mpz_class kept = 0;
                for (const auto& value : values) {
                    TW_TRY_ASSIGN(bool member, semantic_range_contains_value(range, value, limits.xsd_regex, control));
                    if (member) kept += 1;
                }
                count = RangeCardinality::finite(kept);
            } else {
                mpz_class n = count.count;
                for (const auto& value : range.excluded_values) {
                    // A value of another family is not in this range, so excluding it takes
                    // nothing off the count.
                    if (value_family(value) != range.family) continue;
                    // Only exclusions that the facets admit were counted in the first place. For
                    // the integers 1 to 5 with 3 and 9 excluded, 3 takes one off and 9 does not,
                    // leaving 4.
                    TW_TRY_ASSIGN(bool admitted, value_satisfies_range_facets(range.range, value, limits.xsd_regex, control));
                    if (admitted) n -= 1;
                }
                count = RangeCardinality::finite(n < 0 ? mpz_class(0) : n);
            }
        }
    }
    {
        // Only the error is of interest here: an infinite count, or one above the limit, ends the
        // call before the final listing.
        auto size = check_finite_enumeration_size(count, limit);
        if (!size.ok()) return fail(std::move(size).error());
    }
    TW_TRY_ASSIGN(std::vector<DataValue> values, enumerate_semantic_range(range.range, limits, control));
    std::vector<DataValue> out;
    for (auto& value : values) {
        TW_TRY_ASSIGN(bool member, semantic_range_contains_value(range, value, limits.xsd_regex, control));
        if (member) out.push_back(std::move(value));
    }
    return out;
}

}  // namespace tarnwick::datatypes
