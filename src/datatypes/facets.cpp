// Facet values. A length bound is read back through its hexadecimal token so
// that any integer, however large, is classified exactly before it is
// narrowed to 64 bits.
#include "datatypes/facets.hpp"

namespace tarnwick::datatypes {

namespace {
using common::fail;
}

DatatypeError illegal_facet_error(std::string_view datatype_iri, std::string_view facet_iri) {
    return datatype_invalid_error("facet is not legal for the restricted OWL datatype: " + std::string(datatype_iri) +
                                  " / " + std::string(facet_iri));
}

DatatypeError facet_value_domain_error(std::string_view datatype_iri, std::string_view facet_iri) {
    return datatype_invalid_error("facet literal has the wrong datatype or value domain: " + std::string(datatype_iri) +
                                  " / " + std::string(facet_iri));
}

// Reads a non-negative integer that fits 64 bits. A value that is no exact number, a fraction or a
// negative number gives the domain error, while an integer that is too wide gives a resource
// error.
DatatypeResult<uint64_t> read_length_facet_value(std::string_view datatype_iri, const DataRangeFacet& facet) {
    const auto* number = std::get_if<ExactNumberValue>(&facet.value.literal.value);
    if (number == nullptr) return fail(facet_value_domain_error(datatype_iri, facet.facet_iri));
    std::string numerator = format_signed_hex_integer(number->value.numerator);
    std::string denominator = format_signed_hex_integer(number->value.denominator);
    // The token starts with its sign, so a denominator of "+1" means an integer. 5/2 is refused
    // here.
    if (denominator != "+1" || numerator[0] == '-') return fail(facet_value_domain_error(datatype_iri, facet.facet_iri));
    std::string_view digits = std::string_view(numerator).substr(1);
    // Sixteen hexadecimal digits are exactly 64 bits. 2^64 needs 17 digits and is refused, so the
    // loop below cannot overflow.
    if (digits.size() > 16) return fail(datatype_resource_limit_error("max_length_boundary", UINT64_MAX, UINT64_MAX - 1));
    uint64_t value = 0;
    // Digits above 9 are taken as lowercase letters: "+ff" gives 15 * 16 + 15 = 255.
    for (char c : digits) value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return value;
}

DatatypeResult<std::string> read_pattern_facet_value(std::string_view datatype_iri, const DataRangeFacet& facet) {
    const auto* text = std::get_if<TextValue>(&facet.value.literal.value);
    if (text == nullptr || text->language) return fail(facet_value_domain_error(datatype_iri, facet.facet_iri));
    return text->text;
}

DatatypeResult<DateTimeRange> date_time_bound_range(bool timezone_required, uint8_t bound_kind,
                                                    const ExactRational& instant, std::optional<int16_t> offset) {
    const bool lower = bound_kind <= 1;
    const bool inclusive = bound_kind == 0 || bound_kind == 2;
    // With an offset the instant is a local time and is brought to UTC: 43200 at offset 60 becomes
    // 39600.
    const ExactRational b = offset ? subtract_integer_from_rational(instant, 60 * static_cast<int64_t>(*offset)) : instant;
    // The other kind of value is compared through the 14-hour window.
    const ExactRational shifted = lower ? subtract_integer_from_rational(b, -kLocalTimeWindowSeconds)
                                        : subtract_integer_from_rational(b, kLocalTimeWindowSeconds);
    // The bound closes one side and leaves the other open, the side being chosen by lower.
    auto one_sided = [&](const ExactRational& at, bool at_inclusive) -> DatatypeResult<ExactIntervalSet> {
        if (lower) return interval_set_from_bounds(NumericKind::real, at, at_inclusive, std::nullopt, false);
        return interval_set_from_bounds(NumericKind::real, std::nullopt, false, at, at_inclusive);
    };
    DateTimeRange range;
    range.local_admitted = true;
    if (offset) {
        TW_TRY_ASSIGN(range.timezoned, one_sided(b, inclusive));
        // A local value could lie in any zone, so it satisfies the bound only when more than 14
        // hours beyond it. For a lower bound of 0 local times start above 50400, for an upper
        // bound they end below -50400, both strictly.
        TW_TRY_ASSIGN(range.local, one_sided(shifted, false));
    } else {
        // Without an offset the roles swap: local values compare directly and timezoned ones
        // through the window.
        TW_TRY_ASSIGN(range.timezoned, one_sided(shifted, false));
        TW_TRY_ASSIGN(range.local, one_sided(b, inclusive));
    }
    // When a timezone is required no local value may remain, so the set computed above is replaced
    // by an empty one.
    if (timezone_required) range.local = ExactIntervalSet{{}, NumericKind::real};
    return range;
}

}  // namespace tarnwick::datatypes
