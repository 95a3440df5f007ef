// String and URI counts and enumerations over the pattern engine.
#include "datatypes/string_values.hpp"

#include <set>

#include "datatypes/enumeration.hpp"
#include "datatypes/xsd_regex/languages.hpp"

namespace tarnwick::datatypes {

namespace {
using common::fail;

RangeCardinality from_pattern_count(const xsd_regex::PatternCount& count) {
    if (count.infinite) return RangeCardinality::infinite();
    return RangeCardinality::finite(count.finite);
}
}  // namespace

// Builds the component list that string_range_cardinality, saturated_string_range_count and
// enumerate_string_range share, in the order of the alternatives, so all three work over the same
// tagged strings.
std::vector<xsd_regex::StringRangeComponent> string_range_components(const StringRange& range) {
    std::vector<xsd_regex::StringRangeComponent> out;
    out.reserve(range.alternatives.size());
    for (const auto& alternative : range.alternatives)
        out.push_back(xsd_regex::StringRangeComponent{alternative.pattern, alternative.languages});
    return out;
}

// Plain and tagged strings are counted in one call, since an untagged string and a tagged one with
// the same text are different values. An infinite count is an ordinary result here, not an error.
DatatypeResult<RangeCardinality> string_range_cardinality(const StringRange& range, const DatatypeLimits& limits,
                                                          DatatypeControl& control) {
    TW_TRY_ASSIGN(xsd_regex::PatternCount count,
                  xsd_regex::count_pattern_string_range(range.plain, string_range_components(range), limits,
                                                        pattern_control(control)));
    return from_pattern_count(count);
}

DatatypeResult<RangeCardinality> uri_range_cardinality(const UriRange& range, const DatatypeLimits& limits,
                                                       DatatypeControl& control) {
    TW_TRY_ASSIGN(auto automaton,
                  xsd_regex::build_pattern_automaton(range.admitted, limits.xsd_regex, pattern_control(control)));
    TW_TRY_ASSIGN(xsd_regex::PatternCount count, xsd_regex::count_pattern_language(*automaton));
    return from_pattern_count(count);
}

DatatypeResult<uint64_t> saturated_uri_range_count(const UriRange& range, uint64_t k, const DatatypeLimits& limits,
                                                   DatatypeControl& control) {
    return xsd_regex::saturated_pattern_count(range.admitted, k, limits.xsd_regex, pattern_control(control));
}

// Counts up to k and stops there, so an infinite range can still be measured. Plain strings are
// counted first, then each cell adds its texts times its tags, and h carries the total so far.
DatatypeResult<uint64_t> saturated_string_range_count(const StringRange& range, uint64_t k,
                                                      const DatatypeLimits& limits, DatatypeControl& control) {
    TW_TRY_ASSIGN(uint64_t h,
                  xsd_regex::saturated_pattern_count(range.plain, k, limits.xsd_regex, pattern_control(control)));
    // Past this point h is below k, and the loop returns as soon as h reaches k, so the remainder
    // r is at least 1 in every round.
    if (h == k) return k;
    TW_TRY_ASSIGN(auto cells, xsd_regex::partition_string_range_components(string_range_components(range), limits,
                                                                           pattern_control(control)));
    for (const auto& cell : cells) {
        const uint64_t r = k - h;
        TW_TRY_ASSIGN(uint64_t u, xsd_regex::saturated_pattern_count(cell.pattern, r, limits.xsd_regex,
                                                                     pattern_control(control)));
        if (u == 0) continue;
        LanguageTagCount tags = count_language_range_tags(cell.condition);
        const bool any_tag = tags.infinite || tags.count >= 1;
        // The cell alone has enough texts to fill the remainder, so a single admitted tag
        // completes the count. Without a tag its texts form no value and the cell adds nothing.
        if (u == r) {
            if (any_tag) return k;
            continue;
        }
        // Here u is the exact number of texts, and w is r / u rounded up, the number of tags that
        // would fill the remainder. With r = 10 and u = 3, w is 4. Two tags then add min(10, 6) =
        // 6, while infinitely many tags are cut to 4 and add min(10, 12) = 10.
        const uint64_t w = r / u + (r % u != 0 ? 1 : 0);
        const uint64_t t = tags.infinite ? w : std::min(w, tags.count);
        const uint64_t add = std::min(r, saturating_mul(u, t));
        h = saturating_add(h, add);
        if (h >= k) return k;
    }
    return h;
}

DatatypeResult<std::vector<DataValue>> enumerate_string_range(const StringRange& range, const DatatypeLimits& limits,
                                                              DatatypeControl& control) {
    const uint64_t limit = limits.range_evaluation.max_enumeration_values;
    TW_TRY_ASSIGN(RangeCardinality count, string_range_cardinality(range, limits, control));
    // The size check comes before any listing, so a range that is infinite or over the limit is
    // turned down without its strings being built.
    TW_TRY_ASSIGN(uint64_t n, check_finite_enumeration_size(count, limit));
    std::set<DataValue, DataValueLess> values;
    TW_TRY_ASSIGN(std::vector<std::string> plain,
                  xsd_regex::enumerate_pattern_language(range.plain, limits.xsd_regex, pattern_control(control)));
    for (auto& text : plain) values.insert(TextValue{std::move(text), std::nullopt});
    TW_TRY_ASSIGN(auto cells, xsd_regex::partition_string_range_components(string_range_components(range), limits,
                                                                           pattern_control(control)));
    for (const auto& cell : cells) {
        std::set<std::string> tags;
        // The set merges tags that several conjunctions admit. A conjunction without a finite tag
        // list adds nothing here.
        for (const auto& conjunction : cell.condition.conjunctions) {
            auto finite = finite_language_tags(conjunction);
            if (finite) tags.insert(finite->begin(), finite->end());
        }
        // A cell without tags must be skipped before its pattern is enumerated: it adds nothing to
        // the count checked above, so its language may be infinite even though the range is
        // finite.
        if (tags.empty()) continue;
        TW_TRY_ASSIGN(std::vector<std::string> texts,
                      xsd_regex::enumerate_pattern_language(cell.pattern, limits.xsd_regex, pattern_control(control)));
        for (const auto& text : texts)
            for (const auto& tag : tags) values.insert(TextValue{text, tag});
    }
    // Compares two independent computations. The set drops duplicates, so a pair listed by two
    // cells, or a conjunction passed over above, would show as a difference from n.
    if (values.size() != n) return fail(datatype_invalid_error("string range cardinality and enumeration disagree"));
    return std::vector<DataValue>(values.begin(), values.end());
}

// Only the regex limits bound this listing; max_enumeration_values is not read. The values keep
// the order in which the pattern engine lists them, whereas enumerate_string_range returns them in
// DataValueLess order.
DatatypeResult<std::vector<DataValue>> enumerate_uri_range(const UriRange& range, const DatatypeLimits& limits,
                                                           DatatypeControl& control) {
    TW_TRY_ASSIGN(std::vector<std::string> texts,
                  xsd_regex::enumerate_pattern_language(range.admitted, limits.xsd_regex, pattern_control(control)));
    std::vector<DataValue> out;
    out.reserve(texts.size());
    for (auto& text : texts) out.push_back(UriValue{std::move(text)});
    return out;
}

}  // namespace tarnwick::datatypes
