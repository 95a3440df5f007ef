// Range counts per family. The binary exact count reports its memory before
// building 2^(8(max + 1)); every other family's count is an interval or rank
// sum, or comes from the string and URI module.
#include "datatypes/cardinality.hpp"

#include <bit>

#include "common/overloaded.hpp"
#include "datatypes/enumeration.hpp"
#include "datatypes/membership.hpp"
#include "datatypes/string_values.hpp"

namespace tarnwick::datatypes {

namespace {
using common::fail;

// Gives the smaller of n and k without leaving 64 bits; a negative n counts as 0.
uint64_t saturate(const mpz_class& n, uint64_t k) {
    if (n <= 0) return 0;
    // A number of more than 64 bits is above every possible k, and exporting it would write past
    // the single word below.
    if (mpz_sizeinbase(n.get_mpz_t(), 2) > 64) return k;
    uint64_t v = 0;
    mpz_export(&v, nullptr, -1, sizeof(uint64_t), 0, 0, n.get_mpz_t());
    return v < k ? v : k;
}

uint64_t saturate_cardinality(const RangeCardinality& c, uint64_t k) {
    switch (c.form) {
        case RangeCardinality::Form::zero: return 0;
        case RangeCardinality::Form::infinite: return k;
        case RangeCardinality::Form::finite: return saturate(c.count, k);
    }
    return k;
}
}  // namespace

RangeCardinality RangeCardinality::finite(mpz_class n) {
    if (n == 0) return zero();
    return RangeCardinality{Form::finite, std::move(n)};
}

// Goes through finite, so an exact count of 0 ends up in the zero form and not as a finite 0.
RangeCardinality RangeCardinality::from_exact_count(const ExactCount& count) {
    if (count.infinite) return infinite();
    return finite(count.finite);
}

// The room left is tested before adding, as the sum itself would wrap around.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// There are 256^n byte strings of length n, so an interval from min to max holds the geometric sum
// (256^(max + 1) - 256^min) / 255. Lengths 0 to 1 give (65536 - 1) / 255 = 257, the empty string
// and 256 single bytes. The interval sums are added up, so the intervals must not overlap.
DatatypeResult<RangeCardinality> exact_binary_cardinality(const std::vector<LengthInterval>& lengths,
                                                          const DatatypeLimits& limits, DatatypeControl& control) {
    ExactCount lengths_count = count_binary_lengths(lengths);
    if (lengths.empty()) return RangeCardinality::zero();
    if (lengths_count.infinite) return RangeCardinality::infinite();
    const uint64_t max_bits = limits.range_evaluation.max_cardinality_bits;
    mpz_class total = 0;
    for (const auto& interval : lengths) {
        if (!interval.max) return fail(datatype_invalid_error("finite binary length range became unbounded"));
        const uint64_t max = *interval.max;
        // The limit is 2^61 - 2, the greatest max for which 8 * (max + 1) still fits in 64 bits.
        // Beyond it the true bit count cannot be expressed, so UINT64_MAX is reported as the
        // observed size.
        if (max > 2'305'843'009'213'693'950ull)
            return fail(datatype_resource_limit_error("max_cardinality_bits", UINT64_MAX, max_bits));
        const uint64_t bits = 8 * (max + 1);
        if (bits > max_bits) return fail(datatype_resource_limit_error("max_cardinality_bits", bits, max_bits));
        // 2^(8(max + 1)) takes about max + 1 bytes, which are charged before the shift allocates
        // them.
        TW_TRY_STATUS(control.observe_memory(max + 1));
        mpz_class high = mpz_class(1) << static_cast<mp_bitcnt_t>(bits);
        mpz_class low = mpz_class(1) << static_cast<mp_bitcnt_t>(8 * interval.min);
        mpz_class sum = high - low;
        // The division leaves no remainder, because 256 is 1 modulo 255 and so the difference of
        // two of its powers is a multiple of 255. mpz_divexact_ui is valid only under that
        // condition.
        mpz_divexact_ui(sum.get_mpz_t(), sum.get_mpz_t(), 255);
        total += sum;
        TW_TRY_STATUS(control.poll());
    }
    return RangeCardinality::finite(std::move(total));
}

DatatypeResult<RangeCardinality> exact_range_cardinality(const SemanticRange& range, const DatatypeLimits& limits,
                                                         DatatypeControl& control) {
    using Out = DatatypeResult<RangeCardinality>;
    return std::visit(
        common::Overloaded{
            [](const NumericRange& r) -> Out {
                TW_TRY_ASSIGN(ExactCount count, interval_set_cardinality(r.set));
                return RangeCardinality::from_exact_count(count);
            },
            [](const BooleanRange& r) -> Out {
                return RangeCardinality::finite(std::popcount(static_cast<unsigned>(r.admitted & 3)));
            },
            [](const IeeeRange& r) -> Out { return RangeCardinality::finite(ieee_range_cardinality(r)); },
            [&](const StringRange& r) -> Out { return string_range_cardinality(r, limits, control); },
            [&](const BinaryRange& r) -> Out { return exact_binary_cardinality(r.lengths, limits, control); },
            [&](const UriRange& r) -> Out { return uri_range_cardinality(r, limits, control); },
            [](const XmlLiteralRange& r) -> Out {
                return r.admitted ? RangeCardinality::infinite() : RangeCardinality::zero();
            },
            [](const DateTimeRange& r) -> Out {
                TW_TRY_ASSIGN(ExactCount count, date_time_range_cardinality(r));
                return RangeCardinality::from_exact_count(count);
            },
        },
        range);
}

// Adds 256^n length by length and stops once k is reached, so even an unbounded interval ends
// after a few steps. With k = 300 and all lengths allowed, lengths 0 and 1 give 257, and the 65536
// strings of length 2 more than cover the missing 43.
DatatypeResult<uint64_t> saturated_binary_length_count(const std::vector<LengthInterval>& lengths, uint64_t k,
                                                       DatatypeControl& control) {
    TW_TRY_STATUS(control.poll());
    uint64_t sum = 0;
    for (const auto& interval : lengths) {
        for (uint64_t n = interval.min;; ++n) {
            // There are at least 2^64 strings of length 8, more than k can ask for; this also
            // keeps the shift below at 56 bits or less.
            if (n >= 8) return k;
            const uint64_t values = uint64_t{1} << (8 * n);
            // Compares with what is still missing instead of adding first, so the sum cannot
            // overflow. It stays below k whenever the loop goes on.
            if (k - sum <= values) return k;
            sum += values;
            if (sum == k) return k;
            if (interval.max && n >= *interval.max) break;
            if (!interval.max) TW_TRY_STATUS(control.poll());
        }
    }
    return sum;
}

// Gives min(count, k). Strings, URIs and binary lengths have counters that know the bound k, which
// avoids building their huge exact numbers; numeric, IEEE and date/time ranges are counted exactly
// and then cut down.
DatatypeResult<uint64_t> saturated_range_cardinality(const SemanticRange& range, uint64_t k,
                                                     const DatatypeLimits& limits, DatatypeControl& control) {
    using Out = DatatypeResult<uint64_t>;
    const auto saturated_exact = [&]() -> Out {
        TW_TRY_ASSIGN(RangeCardinality c, exact_range_cardinality(range, limits, control));
        return saturate_cardinality(c, k);
    };
    return std::visit(
        common::Overloaded{
            [&](const NumericRange&) -> Out { return saturated_exact(); },
            [&](const BooleanRange& r) -> Out {
                uint64_t n = static_cast<uint64_t>(std::popcount(static_cast<unsigned>(r.admitted & 3)));
                return n < k ? n : k;
            },
            [&](const IeeeRange&) -> Out { return saturated_exact(); },
            [&](const StringRange& r) -> Out { return saturated_string_range_count(r, k, limits, control); },
            [&](const BinaryRange& r) -> Out { return saturated_binary_length_count(r.lengths, k, control); },
            [&](const UriRange& r) -> Out { return saturated_uri_range_count(r, k, limits, control); },
            [&](const XmlLiteralRange& r) -> Out { return r.admitted ? k : 0; },
            [&](const DateTimeRange&) -> Out { return saturated_exact(); },
        },
        range);
}

// Counts the values of a clause range after its exclusions, up to k. A result below k is the exact
// count, and a result of k means at least k.
DatatypeResult<uint64_t> count_range_values_up_to(const ClauseRange& range, uint64_t k, const DatatypeLimits& limits,
                                                  DatatypeControl& control) {
    if (k == 0) return 0;
    TW_TRY_ASSIGN(bool empty, semantic_range_is_empty(range.range, limits.xsd_regex, control));
    if (empty) return 0;
    // Numeric exclusions are sets that could not be subtracted as intervals, so arithmetic on
    // counts does not help. A finite range is listed and each value tested against the whole
    // clause range; the infinite case must leave first, since it cannot be listed.
    if (!range.numeric_exclusions.empty()) {
        TW_TRY_ASSIGN(RangeCardinality exact, exact_range_cardinality(range.range, limits, control));
        if (exact.form == RangeCardinality::Form::infinite) return k;
        TW_TRY_ASSIGN(std::vector<DataValue> values, enumerate_semantic_range(range.range, limits, control));
        uint64_t count = 0;
        for (const auto& value : values) {
            TW_TRY_ASSIGN(bool member, semantic_range_contains_value(range, value, limits.xsd_regex, control));
            if (member && ++count == k) return k;
        }
        return count;
    }
    // Asks for as many extra values as there are exclusions: if the range has that many, removing
    // all of them still leaves k. With k = 3 and 2 exclusions m is 5, so a count of 5 answers 3
    // without testing any excluded value.
    const uint64_t m = saturating_add(k, range.excluded_values.size());
    TW_TRY_ASSIGN(uint64_t s, saturated_range_cardinality(range.range, m, limits, control));
    if (s == m) return k;
    uint64_t e = 0;
    for (const auto& value : range.excluded_values) {
        // An excluded value reduces the count only if the range would have admitted it. With 4
        // values in the range and two exclusions of which one lies outside, 3 remain and not 2.
        if (value_family(value) != range.family) continue;
        TW_TRY_ASSIGN(bool admitted, value_satisfies_range_facets(range.range, value, limits.xsd_regex, control));
        if (admitted) ++e;
    }
    uint64_t remaining = e > s ? 0 : s - e;
    return remaining < k ? remaining : k;
}

}  // namespace tarnwick::datatypes
