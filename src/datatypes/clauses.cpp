// Clause intersection. A negative numeric literal of a finer kind than the
// range (integers inside the reals, say) cannot be subtracted as intervals,
// because its complement would drop the non-integers too; it is kept aside
// as an exclusion and tested per value instead.
#include "datatypes/clauses.hpp"

#include <algorithm>
#include <set>

#include "common/overloaded.hpp"
#include "datatypes/membership.hpp"

namespace tarnwick::datatypes {

namespace {
using common::fail;

// Polls at index 0 and at every multiple of the stride, so even a short loop notices a
// cancellation once. A stride of 0 means the first poll alone.
DatatypeStatus poll_at(uint64_t index, uint64_t stride, DatatypeControl& control) {
    if (index == 0 || (stride != 0 && index % stride == 0)) return control.poll();
    return {};
}

// The set must be sorted by DataValueLess, as compile_content leaves it; in an unsorted set the
// search could miss values that are there.
bool value_in_set(const std::vector<DataValue>& set, const DataValue& value) {
    return std::binary_search(set.begin(), set.end(), value, DataValueLess{});
}

// A tagged string lies outside the range if it escapes every alternative, and it escapes one by
// failing its pattern or by having a tag outside its languages. The cells start from all tagged
// strings, and each alternative splits each cell into these two cases, so 3 alternatives give 8
// cells. A string that fails both ways lies in both cells, so the cells may overlap. Plain strings
// have a pattern of their own, complemented apart from the tagged ones.
DatatypeResult<StringRange> complement_string_range(const StringRange& s, const DataRangeWireLimits& limits,
                                                    DatatypeControl& control) {
    std::vector<LanguageAlternative> t;
    t.push_back(LanguageAlternative{xml_character_pattern(), every_language_tag()});
    for (const auto& alternative : s.alternatives) {
        TW_TRY_ASSIGN(LanguageRangeDnf escaped_tags,
                      complement_language_range_union(alternative.languages.conjunctions, limits, control));
        std::vector<LanguageAlternative> next;
        next.reserve(t.size() * 2);
        for (const auto& cell : t) {
            next.push_back(LanguageAlternative{
                xsd_regex::intersect_xsd_patterns(cell.pattern, xsd_regex::complement_xsd_pattern(alternative.pattern)),
                cell.languages});
            TW_TRY_ASSIGN(LanguageRangeDnf languages, conjoin_language_range_dnfs(cell.languages, escaped_tags, limits, control));
            next.push_back(LanguageAlternative{cell.pattern, std::move(languages)});
        }
        t = std::move(next);
    }
    return StringRange{xsd_regex::complement_xsd_pattern(s.plain), std::move(t)};
}

// Lists the gaps between the intervals, which must be sorted and disjoint. g is the least length
// not yet dealt with: for 2 to 4 the gap 0 to 1 is written, g becomes 5, and the open gap from 5
// closes the list. An empty input gives every length.
std::vector<LengthInterval> complement_lengths(const std::vector<LengthInterval>& lengths) {
    std::vector<LengthInterval> gaps;
    uint64_t g = 0;
    bool open_end = true;
    for (const auto& interval : lengths) {
        if (g < interval.min) gaps.push_back(LengthInterval{g, interval.min - 1});
        // Nothing lies beyond such an interval, so there is no open gap at the end. Stopping here
        // also keeps g from wrapping round to 0.
        if (!interval.max || *interval.max == UINT64_MAX) {
            open_end = false;
            break;
        }
        g = *interval.max + 1;
    }
    if (open_end) gaps.push_back(LengthInterval{g, std::nullopt});
    return normalize_length_intervals(std::move(gaps));
}

}  // namespace

// The complement is taken inside the family of the range: the complement of a string range holds
// strings and no numbers. Values of the other families are added by intersect_clause_ranges, which
// goes through the families one by one.
DatatypeResult<SemanticRange> complement_within_family(const SemanticRange& range, const DataRangeWireLimits& limits,
                                                       DatatypeControl& control) {
    using Out = DatatypeResult<SemanticRange>;
    return std::visit(
        common::Overloaded{
            [](const NumericRange& r) -> Out {
                TW_TRY_ASSIGN(ExactIntervalSet set, complement_interval_set(r.set));
                return SemanticRange(NumericRange{std::move(set)});
            },
            [](const BooleanRange& r) -> Out {
                // The mask clears the upper bits that the inversion sets: admitted 1 becomes 2,
                // and 3 becomes 0.
                return SemanticRange(BooleanRange{static_cast<uint8_t>(~r.admitted & 3)});
            },
            [](const IeeeRange& r) -> Out {
                std::vector<IeeeRankInterval> gaps;
                IeeeRank next = ieee_least_rank(r.format);
                bool done = false;
                // Walks the rank intervals upwards and collects the gaps, with next as the first
                // rank not yet covered. An interval that reaches the greatest rank ends the walk,
                // since there is no rank after it and no gap left to add.
                for (const auto& interval : r.intervals) {
                    if (interval.low > next) gaps.push_back(IeeeRankInterval{next, interval.low - 1});
                    if (interval.high >= ieee_greatest_rank(r.format)) {
                        done = true;
                        break;
                    }
                    next = interval.high + 1;
                }
                if (!done) gaps.push_back(IeeeRankInterval{next, ieee_greatest_rank(r.format)});
                // NaN lies outside the rank intervals, so the gaps say nothing of it and its flag
                // has to be inverted separately.
                TW_TRY_ASSIGN(IeeeRange out, normalize_ieee_range(r.format, std::move(gaps), !r.nan_admitted));
                return SemanticRange(std::move(out));
            },
            [&](const StringRange& r) -> Out {
                TW_TRY_ASSIGN(StringRange out, complement_string_range(r, limits, control));
                return SemanticRange(std::move(out));
            },
            [](const BinaryRange& r) -> Out { return SemanticRange(BinaryRange{complement_lengths(r.lengths), r.kind}); },
            [](const UriRange& r) -> Out {
                // The complement of a pattern also matches texts that are no URIs, so it is cut
                // back to the universe, which is carried on unchanged for later complements.
                return SemanticRange(UriRange{r.universe, xsd_regex::intersect_xsd_patterns(
                                                              r.universe, xsd_regex::complement_xsd_pattern(r.admitted))});
            },
            [](const XmlLiteralRange& r) -> Out { return SemanticRange(XmlLiteralRange{!r.admitted}); },
            [](const DateTimeRange& r) -> Out {
                DateTimeRange out;
                // Timezoned and local values are kept in separate interval sets, so the timezoned
                // set is complemented without regard to the local one.
                TW_TRY_ASSIGN(out.timezoned, complement_interval_set(r.timezoned));
                out.local_admitted = r.local_admitted;
                if (r.local_admitted) {
                    TW_TRY_ASSIGN(out.local, complement_interval_set(r.local));
                } else {
                    out.local = ExactIntervalSet{{}, NumericKind::real};
                }
                return SemanticRange(std::move(out));
            },
        },
        range);
}

// Bounds the growth of string ranges as alternatives multiply under intersection and complement.
// The number of alternatives is tested first, then the conjunctions plus their literals: one
// alternative with two conjunctions of three literals each has size 2 + 3 + 3 = 8. Other families
// pass straight to the poll.
DatatypeStatus check_string_range_complexity(const SemanticRange& range, uint64_t max_pattern_states,
                                             DatatypeControl& control) {
    if (const auto* s = std::get_if<StringRange>(&range)) {
        const uint64_t n = s->alternatives.size();
        if (n > max_pattern_states) return fail(datatype_resource_limit_error("max_pattern_states", n, max_pattern_states));
        uint64_t size = 0;
        for (const auto& alternative : s->alternatives) {
            size = saturating_add(size, alternative.languages.conjunctions.size());
            for (const auto& conjunction : alternative.languages.conjunctions)
                size = saturating_add(size, conjunction.literals.size());
        }
        if (size > max_pattern_states)
            return fail(datatype_resource_limit_error("max_pattern_states", size, max_pattern_states));
    }
    return control.poll();
}

// Turns a conjunction of literals into one range per family that it can still reach. Positive
// value sets have no effect here, so the callers ask intersect_clause_enumerations first and come
// here only when the clause has none. A returned range may turn out empty; the counting code tests
// for that itself.
DatatypeResult<std::vector<ClauseRange>> intersect_clause_ranges(const RangeClause& clause, const DatatypeLimits& limits,
                                                                 DatatypeControl& control) {
    const uint64_t max_states = limits.xsd_regex.max_pattern_states;
    const uint64_t stride = limits.data_range_wire.cancellation_poll_stride;
    std::set<ValueSpaceFamily> positive_families;
    std::set<DataValue, DataValueLess> excluded;
    for (const auto& literal : clause.literals) {
        if (const auto* range = std::get_if<SemanticRange>(&literal.content); range && literal.positive)
            positive_families.insert(range_family(*range));
        if (const auto* set = std::get_if<ValueSetLiteral>(&literal.content); set && !literal.positive)
            excluded.insert(set->values.begin(), set->values.end());
    }
    std::vector<ValueSpaceFamily> candidates;
    // The families are disjoint, so no value can satisfy positive ranges from two of them. One
    // positive range confines the clause to its family. With none, every family remains possible:
    // a clause that merely denies a string range still admits all numbers.
    if (positive_families.size() >= 2) return std::vector<ClauseRange>{};
    if (positive_families.size() == 1) {
        candidates.push_back(*positive_families.begin());
    } else {
        for (size_t f = 0; f < kValueSpaceFamilyCount; ++f) candidates.push_back(static_cast<ValueSpaceFamily>(f));
    }
    std::vector<ClauseRange> out;
    for (size_t index = 0; index < candidates.size(); ++index) {
        TW_TRY_STATUS(poll_at(index, stride, control));
        const ValueSpaceFamily family = candidates[index];
        ClauseRange clause_range;
        clause_range.family = family;
        clause_range.range = family_universe(family);
        // Positive ranges are applied before negative ones because the loop below compares numeric
        // kinds with the current range, and that kind is settled only once all the positive
        // literals have narrowed it.
        for (const auto& literal : clause.literals) {
            const auto* range = std::get_if<SemanticRange>(&literal.content);
            if (!range || !literal.positive || range_family(*range) != family) continue;
            TW_TRY_ASSIGN(clause_range.range,
                          intersect_family_ranges(clause_range.range, *range, limits.data_range_wire, control));
            TW_TRY_STATUS(check_string_range_complexity(clause_range.range, max_states, control));
        }
        for (const auto& literal : clause.literals) {
            const auto* range = std::get_if<SemanticRange>(&literal.content);
            if (!range || literal.positive || range_family(*range) != family) continue;
            if (const auto* numeric = std::get_if<NumericRange>(range)) {
                const auto& current = std::get<NumericRange>(clause_range.range);
                // A finer kind means that the complement would lose values: for decimals that are
                // not integers, the complement of the integers has no integers and no 0.5 either.
                // The set is kept aside, and count_range_values_up_to tests it value by value.
                // With an equal or coarser kind, the interval complement below is exact for this
                // range.
                if (numeric->set.kind < current.set.kind) {
                    clause_range.numeric_exclusions.push_back(numeric->set);
                    continue;
                }
            }
            TW_TRY_ASSIGN(SemanticRange complement, complement_within_family(*range, limits.data_range_wire, control));
            // The complement is measured before it is intersected, because the intersection would
            // multiply its alternatives with those of the current range.
            TW_TRY_STATUS(check_string_range_complexity(complement, max_states, control));
            TW_TRY_ASSIGN(clause_range.range,
                          intersect_family_ranges(clause_range.range, complement, limits.data_range_wire, control));
            TW_TRY_STATUS(check_string_range_complexity(clause_range.range, max_states, control));
        }
        // The values come from an ordered set, so the list is sorted and has no duplicates, and
        // the counting code may subtract one for each. A value outside the range is kept as well
        // and sorted out there.
        for (const auto& value : excluded)
            if (value_family(value) == family) clause_range.excluded_values.push_back(value);
        out.push_back(std::move(clause_range));
    }
    return out;
}

// Tests the content alone and ignores the polarity, which clause_holds compares afterwards.
DatatypeResult<bool> literal_admits_value(const RangeLiteral& literal, const DataValue& value,
                                          const XsdRegexLimits& limits, DatatypeControl& control) {
    if (std::holds_alternative<UniversalLiteral>(literal.content)) return true;
    if (const auto* set = std::get_if<ValueSetLiteral>(&literal.content)) return value_in_set(set->values, value);
    return value_satisfies_range_facets(std::get<SemanticRange>(literal.content), value, limits, control);
}

namespace {
// A clause is a conjunction, so the first literal whose membership differs from its polarity
// settles it. A clause without literals holds for every value.
DatatypeResult<bool> clause_holds(const RangeClause& clause, const DataValue& value, const XsdRegexLimits& limits,
                                  DatatypeControl& control) {
    for (const auto& literal : clause.literals) {
        TW_TRY_ASSIGN(bool member, literal_admits_value(literal, value, limits, control));
        if (member != literal.positive) return false;
    }
    return true;
}
}  // namespace

// If a clause has a positive value set, its values can be listed whatever the ranges say: the sets
// are intersected and each survivor is tested against the whole clause. The absent result means
// that there is no positive set and the clause must be treated as ranges; an empty vector means
// that there is one but nothing satisfies the clause. The two must not be confused.
DatatypeResult<std::optional<std::vector<DataValue>>> intersect_clause_enumerations(const RangeClause& clause,
                                                                                    const DatatypeLimits& limits,
                                                                                    DatatypeControl& control) {
    const std::vector<DataValue>* first = nullptr;
    std::vector<DataValue> v;
    for (const auto& literal : clause.literals) {
        const auto* set = std::get_if<ValueSetLiteral>(&literal.content);
        if (!set || !literal.positive) continue;
        if (first == nullptr) {
            first = &set->values;
            v = set->values;
        } else {
            std::vector<DataValue> meet;
            // Both inputs must be sorted by DataValueLess. The result is sorted too, so the next
            // set can be merged with it in the same way.
            std::set_intersection(v.begin(), v.end(), set->values.begin(), set->values.end(), std::back_inserter(meet),
                                  DataValueLess{});
            v = std::move(meet);
        }
    }
    if (first == nullptr) return std::optional<std::vector<DataValue>>();
    const uint64_t stride = limits.data_range_wire.cancellation_poll_stride;
    std::vector<DataValue> kept;
    for (size_t i = 0; i < v.size(); ++i) {
        TW_TRY_STATUS(poll_at(i, stride, control));
        // Covers what the merge did not look at, the ranges and the negative sets. From {1, 2, 3}
        // and a negated {2}, the values 1 and 3 remain.
        TW_TRY_ASSIGN(bool holds, clause_holds(clause, v[i], limits.xsd_regex, control));
        if (holds) kept.push_back(std::move(v[i]));
    }
    return std::optional<std::vector<DataValue>>(std::move(kept));
}

// Lists every value of a clause, from its enumerations if it has a positive set and otherwise from
// its ranges. The ranges belong to different families, so no value appears twice across them.
DatatypeResult<std::vector<DataValue>> enumerate_clause_values(const RangeClause& clause, const DatatypeLimits& limits,
                                                               DatatypeControl& control) {
    TW_TRY_ASSIGN(auto enumerated, intersect_clause_enumerations(clause, limits, control));
    if (enumerated) return std::move(*enumerated);
    const uint64_t limit = limits.range_evaluation.max_enumeration_values;
    TW_TRY_ASSIGN(std::vector<ClauseRange> ranges, intersect_clause_ranges(clause, limits, control));
    std::vector<DataValue> out;
    for (const auto& range : ranges) {
        TW_TRY_ASSIGN(std::vector<DataValue> values, enumerate_finite_semantic_range(range, limits, control));
        for (auto& value : values) out.push_back(std::move(value));
        // The limit applies to the total over the families, so it is tested again after each range
        // and not just for each one by itself.
        if (out.size() > limit) return fail(datatype_resource_limit_error("max_enumeration_values", out.size(), limit));
    }
    return out;
}

// A DNF holds a value as soon as one clause does, and one without clauses holds nothing. The
// limits returned by the validation are the ones used from there on.
DatatypeResult<bool> dnf_range_contains_value(const RangeDnf& dnf, const DataValue& value, const DatatypeLimits& limits,
                                              DatatypeControl& control) {
    TW_TRY_ASSIGN(DatatypeLimits checked, validate_data_range_wire_limits(limits));
    const uint64_t stride = checked.data_range_wire.cancellation_poll_stride;
    for (size_t i = 0; i < dnf.clauses.size(); ++i) {
        TW_TRY_STATUS(poll_at(i, stride, control));
        TW_TRY_ASSIGN(bool holds, clause_holds(dnf.clauses[i], value, checked.xsd_regex, control));
        if (holds) return true;
    }
    return false;
}

// Works in two passes. The first looks for a single clause with k values, which needs no union. If
// none has that many, the second lists the clauses and merges them, since several small clauses
// may reach k together: {1, 2} and {2, 3} have 2 values each, yet with k = 3 their union is
// enough.
DatatypeResult<bool> dnf_range_has_at_least(const RangeDnf& dnf, uint64_t k, const DatatypeLimits& limits,
                                            DatatypeControl& control) {
    if (k == 0) return true;
    TW_TRY_ASSIGN(DatatypeLimits checked, validate_data_range_wire_limits(limits));
    const uint64_t stride = checked.data_range_wire.cancellation_poll_stride;
    for (size_t i = 0; i < dnf.clauses.size(); ++i) {
        TW_TRY_STATUS(poll_at(i, stride, control));
        TW_TRY_ASSIGN(auto enumerated, intersect_clause_enumerations(dnf.clauses[i], checked, control));
        if (enumerated) {
            if (enumerated->size() >= k) return true;
            continue;
        }
        TW_TRY_ASSIGN(std::vector<ClauseRange> ranges, intersect_clause_ranges(dnf.clauses[i], checked, control));
        uint64_t c = 0;
        for (const auto& range : ranges) {
            // Asks each family only for what is still missing. The counts may be added because the
            // families share no values, and k - c cannot be 0 since the loop returns once c
            // reaches k.
            TW_TRY_ASSIGN(uint64_t count, count_range_values_up_to(range, k - c, checked, control));
            c = saturating_add(c, count);
            if (c >= k) return true;
        }
    }
    const uint64_t limit = checked.range_evaluation.max_enumeration_values;
    // From here on every clause is known to have fewer than k values, so all of them are finite.
    // Proving k distinct values means holding up to k of them, so a k above the limit ends in an
    // error and not in a false answer.
    if (limit < k) return fail(datatype_resource_limit_error("max_enumeration_values", k, limit));
    // Clauses can overlap, so their sizes must not be added up; the ordered set counts a shared
    // value once. In the example above with k = 4, the sizes add up to 4 but the set ends with 3
    // values and the answer is false.
    std::set<DataValue, DataValueLess> values;
    for (size_t i = 0; i < dnf.clauses.size(); ++i) {
        TW_TRY_STATUS(poll_at(i, stride, control));
        TW_TRY_ASSIGN(std::vector<DataValue> clause_values, enumerate_clause_values(dnf.clauses[i], checked, control));
        for (auto& value : clause_values) values.insert(std::move(value));
        if (values.size() >= k) return true;
    }
    return false;
}

}  // namespace tarnwick::datatypes
