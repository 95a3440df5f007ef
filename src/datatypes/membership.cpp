// Membership and emptiness per family. Excluded values are tested before any
// pattern, so a value a clause excludes never costs an automaton.
#include "datatypes/membership.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "datatypes/xsd_regex/match.hpp"

namespace tarnwick::datatypes {

namespace {

using common::fail;

// Untagged text is judged by the plain pattern alone and tagged text by the alternatives alone, so
// a range can admit some characters without a tag and refuse the same characters with one.
DatatypeResult<bool> text_in_string_range(const StringRange& range, const TextValue& text, const XsdRegexLimits& limits,
                                          DatatypeControl& control) {
    if (!text.language) return xsd_regex::match_xsd_pattern(range.plain, text.text, limits, pattern_control(control));
    // The tag formula is tested against lowercase tags, so "en-GB" becomes "en-gb" first. A
    // malformed tag makes the value a non-member, not an error.
    const std::string tag = lowercase_language_tag(*text.language);
    if (!is_well_formed_language_tag(tag)) return false;
    for (const auto& alternative : range.alternatives) {
        // A failed tag test skips the pattern match, the costlier step and the one that can return
        // an error. One alternative must accept both the tag and the text; a tag from one and a
        // pattern from another do not combine.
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

// One satisfied conjunction is enough, and a formula with no conjunctions admits no tag.
bool language_dnf_admits_tag(const LanguageRangeDnf& dnf, std::string_view tag) {
    for (const auto& conjunction : dnf.conjunctions)
        if (language_tag_satisfies_conjunction(conjunction, tag)) return true;
    return false;
}

DatatypeResult<bool> value_satisfies_range_facets(const SemanticRange& range, const DataValue& value,
                                                  const XsdRegexLimits& limits, DatatypeControl& control) {
    using Out = DatatypeResult<bool>;
    // The visit picks a handler from the pair of held types. Where a specific lambda fits, it
    // beats the generic one at the end, since a non-template is preferred to an equally good
    // template.
    return std::visit(
        common::Overloaded{
            [](const NumericRange& r, const ExactNumberValue& v) -> Out { return interval_set_contains(r.set, v.value); },
            [](const BooleanRange& r, const BooleanValue& v) -> Out {
                // Bit 1 stands for false and bit 2 for true: admitted 3 takes both, while admitted
                // 1 with a true value gives 1 & 2 = 0 and refuses it.
                uint8_t bit = v.value ? 2 : 1;
                return (r.admitted & bit) != 0;
            },
            [](const IeeeRange& r, const IeeeValue& v) -> Out { return ieee_range_contains(r, v); },
            [&](const StringRange& r, const TextValue& v) -> Out { return text_in_string_range(r, v, limits, control); },
            [](const BinaryRange& r, const BinaryValue& v) -> Out {
                if (r.kind != v.kind) return false;
                const uint64_t n = v.octets.size();
                // Both bounds are inclusive and an absent max means no upper bound. An interval
                // from 2 to 4 takes 4 octets and refuses 5; an empty list refuses every length.
                for (const auto& interval : r.lengths)
                    if (interval.min <= n && (!interval.max || n <= *interval.max)) return true;
                return false;
            },
            [&](const UriRange& r, const UriValue& v) -> Out {
                return xsd_regex::match_xsd_pattern(r.admitted, v.text, limits, pattern_control(control));
            },
            [](const XmlLiteralRange& r, const XmlLiteralValue&) -> Out { return r.admitted; },
            [](const DateTimeRange& r, const DateTimeValue& v) -> Out {
                // The offset is taken off before the test against the timezoned set, widened to 64
                // bits and scaled by 60: an offset of 90 subtracts 5400. A value without an offset
                // is tested unshifted against the local set.
                if (v.offset)
                    return instant_in(r.timezoned, subtract_integer_from_rational(v.instant, 60 * int64_t{*v.offset}));
                if (!r.local_admitted) return false;
                return instant_in(r.local, v.instant);
            },
            // A value of another family than the range's never satisfies it.
            [](const auto&, const auto&) -> Out { return false; },
        },
        range, value);
}

DatatypeResult<bool> semantic_range_contains_value(const ClauseRange& range, const DataValue& value,
                                                   const XsdRegexLimits& limits, DatatypeControl& control) {
    if (value_family(value) != range.family) return false;
    // Binary search needs excluded_values sorted by DataValueLess; a list in another order could
    // miss a value and let it through.
    if (std::binary_search(range.excluded_values.begin(), range.excluded_values.end(), value, DataValueLess{}))
        return false;
    TW_TRY_ASSIGN(bool admitted, value_satisfies_range_facets(range.range, value, limits, control));
    if (!admitted) return false;
    // Interval exclusions concern numbers only. They are applied after the facets, and lying in
    // one of them is enough to refuse the value.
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
    using Out = DatatypeResult<bool>;
    return std::visit(
        common::Overloaded{
            [](const NumericRange& r) -> Out { return r.set.intervals.empty(); },
            [](const BooleanRange& r) -> Out { return r.admitted == 0; },
            [](const IeeeRange& r) -> Out { return !r.nan_admitted && r.intervals.empty(); },
            [&](const StringRange& r) -> Out {
                TW_TRY_ASSIGN(bool plain_empty,
                              xsd_regex::pattern_language_is_empty(r.plain, limits, pattern_control(control)));
                // One untagged value already makes the range non-empty, so the alternatives are
                // looked at only when the plain pattern has none.
                if (!plain_empty) return false;
                for (const auto& alternative : r.alternatives) {
                    TW_TRY_ASSIGN(bool pattern_empty, xsd_regex::pattern_language_is_empty(alternative.pattern, limits,
                                                                                           pattern_control(control)));
                    // An alternative adds a value only if its pattern matches some text and its
                    // language formula leaves some tag; if either side is empty it adds nothing.
                    if (!pattern_empty && !language_ranges_admit_no_tag(alternative.languages)) return false;
                }
                return true;
            },
            [](const BinaryRange& r) -> Out { return r.lengths.empty(); },
            [&](const UriRange& r) -> Out {
                return xsd_regex::pattern_language_is_empty(r.admitted, limits, pattern_control(control));
            },
            [](const XmlLiteralRange& r) -> Out { return !r.admitted; },
            [](const DateTimeRange& r) -> Out { return r.timezoned.intervals.empty() && r.local.intervals.empty(); },
        },
        range);
}

}  // namespace tarnwick::datatypes
