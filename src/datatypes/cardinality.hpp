// Exact and saturated counts of ranges. Saturated counts stay in 64 bits and
// stop at their bound, so asking whether a range has k values costs no more
// than k, however large the range; exact counts build big numbers only after
// bounding their size by max_cardinality_bits.
#pragma once

#include "datatypes/ranges.hpp"

namespace tarnwick::datatypes {

// Zero, finite (at least 1) or infinite.
struct RangeCardinality {
    enum class Form : uint8_t { zero, finite, infinite };
    Form form = Form::zero;
    mpz_class count{0};  // meaningful for finite

    static RangeCardinality zero() { return {}; }
    static RangeCardinality infinite() { return {Form::infinite, mpz_class(0)}; }
    // A computed zero becomes the zero form.
    static RangeCardinality finite(mpz_class n);
    static RangeCardinality from_exact_count(const ExactCount& count);
};

uint64_t saturating_add(uint64_t a, uint64_t b);
uint64_t saturating_mul(uint64_t a, uint64_t b);

DatatypeResult<RangeCardinality> exact_range_cardinality(const SemanticRange& range, const DatatypeLimits& limits,
                                                         DatatypeControl& control);
DatatypeResult<uint64_t> saturated_range_cardinality(const SemanticRange& range, uint64_t k,
                                                     const DatatypeLimits& limits, DatatypeControl& control);
DatatypeResult<uint64_t> saturated_binary_length_count(const std::vector<LengthInterval>& lengths, uint64_t k,
                                                       DatatypeControl& control);
DatatypeResult<uint64_t> count_range_values_up_to(const ClauseRange& range, uint64_t k, const DatatypeLimits& limits,
                                                  DatatypeControl& control);
DatatypeResult<RangeCardinality> exact_binary_cardinality(const std::vector<LengthInterval>& lengths,
                                                          const DatatypeLimits& limits, DatatypeControl& control);

}  // namespace tarnwick::datatypes
