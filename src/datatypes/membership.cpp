// Membership and emptiness per family. Excluded values are tested before any
// pattern, so a value a clause excludes never costs an automaton.
#include "datatypes/membership.hpp"

#include <algorithm>

#include "datatypes/xsd_regex/match.hpp"

namespace tarnwick::datatypes {

namespace {

using common::fail;

DatatypeResult<bool> text_in_string_range(const StringRange& range, const TextValue& text, const XsdRegexLimits& limits,
                                          DatatypeControl& control) {
    if (!text.language) return xsd_regex::match_xsd_pattern(range.plain, text.text, limits, pattern_control(control));
    const std::string tag = lowercase_language_tag(*text.language);
    if (!is_well_formed_language_tag(tag)) return false;
    for (const auto& alternative : range.alternatives) {
        if (!language_dnf_admits_tag(alternative.languages, tag)) continue;
        TW_TRY_ASSIGN(bool matches,
                      xsd_regex::match_xsd_pattern(alternative.pattern, text.text, limits, pattern_control(control)));
        if (matches) return true;
    }
    return false;
}

DatatypeResult<bool> instant_in(const ExactIntervalSet& set, const ExactRational& instant) {
    return interval_set_contains(set, instant);
}

}  // namespace

bool language_dnf_admits_tag(const LanguageRangeDnf& dnf, std::string_view tag) {
    for (const auto& conjunction : dnf.conjunctions)
        if (language_tag_satisfies_conjunction(conjunction, tag)) return true;
    return false;
}

DatatypeResult<bool> value_satisfies_range_facets(const SemanticRange& range, const DataValue& value,
                                                  const XsdRegexLimits& limits, DatatypeControl& control) {
    if (range.index() != value.index()) return false;
    switch (range.index()) {
        case 0: return interval_set_contains(std::get<NumericRange>(range).set, std::get<ExactNumberValue>(value).value);
        case 1: {
            uint8_t bit = std::get<BooleanValue>(value).value ? 2 : 1;
            return (std::get<BooleanRange>(range).admitted & bit) != 0;
        }
        case 2: return ieee_range_contains(std::get<IeeeRange>(range), std::get<IeeeValue>(value));
        case 3: return text_in_string_range(std::get<StringRange>(range), std::get<TextValue>(value), limits, control);
        case 4: {
            const auto& r = std::get<BinaryRange>(range);
            const auto& v = std::get<BinaryValue>(value);
            if (r.kind != v.kind) return false;
            const uint64_t n = v.octets.size();
            for (const auto& interval : r.lengths)
                if (interval.min <= n && (!interval.max || n <= *interval.max)) return true;
            return false;
        }
        case 5:
            return xsd_regex::match_xsd_pattern(std::get<UriRange>(range).admitted, std::get<UriValue>(value).text, limits,
                                                pattern_control(control));
        case 6: return std::get<XmlLiteralRange>(range).admitted;
        default: {
            const auto& r = std::get<DateTimeRange>(range);
            const auto& v = std::get<DateTimeValue>(value);
            if (v.offset) return instant_in(r.timezoned, subtract_integer_from_rational(v.instant, 60 * int64_t{*v.offset}));
            if (!r.local_admitted) return false;
            return instant_in(r.local, v.instant);
        }
    }
}

DatatypeResult<bool> semantic_range_contains_value(const ClauseRange& range, const DataValue& value,
                                                   const XsdRegexLimits& limits, DatatypeControl& control) {
    if (value_family(value) != range.family) return false;
    if (std::binary_search(range.excluded_values.begin(), range.excluded_values.end(), value, DataValueLess{}))
        return false;
    TW_TRY_ASSIGN(bool admitted, value_satisfies_range_facets(range.range, value, limits, control));
    if (!admitted) return false;
    if (const auto* number = std::get_if<ExactNumberValue>(&value)) {
        for (const auto& exclusion : range.numeric_exclusions) {
            TW_TRY_ASSIGN(bool excluded, interval_set_contains(exclusion, number->value));
            if (excluded) return false;
        }
    }
    return true;
}

DatatypeResult<bool> semantic_range_is_empty(const SemanticRange& range, const XsdRegexLimits& limits,
                                             DatatypeControl& control) {
    switch (range.index()) {
        case 0: return std::get<NumericRange>(range).set.intervals.empty();
        case 1: return std::get<BooleanRange>(range).admitted == 0;
        case 2: {
            const auto& r = std::get<IeeeRange>(range);
            return !r.nan_admitted && r.intervals.empty();
        }
        case 3: {
            const auto& r = std::get<StringRange>(range);
            TW_TRY_ASSIGN(bool plain_empty,
                          xsd_regex::pattern_language_is_empty(r.plain, limits, pattern_control(control)));
            if (!plain_empty) return false;
            for (const auto& alternative : r.alternatives) {
                TW_TRY_ASSIGN(bool pattern_empty, xsd_regex::pattern_language_is_empty(alternative.pattern, limits,
                                                                                       pattern_control(control)));
                if (!pattern_empty && !language_ranges_admit_no_tag(alternative.languages)) return false;
            }
            return true;
        }
        case 4: return std::get<BinaryRange>(range).lengths.empty();
        case 5:
            return xsd_regex::pattern_language_is_empty(std::get<UriRange>(range).admitted, limits,
                                                        pattern_control(control));
        case 6: return !std::get<XmlLiteralRange>(range).admitted;
        default: {
            const auto& r = std::get<DateTimeRange>(range);
            return r.timezoned.intervals.empty() && r.local.intervals.empty();
        }
    }
}

}  // namespace tarnwick::datatypes
