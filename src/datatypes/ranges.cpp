// Range records, family universes and the intersection of two ranges of one
// family. Pattern handles are shared by copies, so intersecting string or URI
// ranges copies trees but keeps each pattern's automaton built once.
#include "datatypes/ranges.hpp"

#include <algorithm>

#include "common/overloaded.hpp"

namespace tarnwick::datatypes {

namespace {
using common::fail;

// Names the family a range or value belongs to, builds the range that admits a whole family, and
// narrows ranges of one family. A caller can start from family_universe and apply the restrict
// functions or intersect_family_ranges, which sends each pair of ranges to the rule for its type.
// Results are new objects and the input ranges stay untouched. A contradictory restriction gives a
// range that admits nothing, while mixed families and failed helper calls come back as errors.
// Length lists must be normalized (sorted, disjoint, not adjacent) before they are intersected or
// counted. The adapter methods at the top carry polls from pattern code to the datatype control.
lib::NativeStatus as_native(DatatypeControl& control, DatatypeStatus status) {
    if (status.ok()) return {};
    // The error the control recorded first wins over the status passed in, so a limit noticed
    // earlier keeps its own code. The conversion below runs only when the control holds no such
    // error.
    if (control.first_error()) return fail(*control.first_error());
    return fail(lib::native_error_from_datatype_error(std::move(status).error()));
}
}  // namespace

// Pattern code sees only the lib::OperationControl interface; this forwards its poll to the
// datatype control, whose state then covers pattern work too.
lib::NativeStatus PatternControl::Adapter::poll_operation_control() { return as_native(control, control.poll()); }

lib::NativeStatus PatternControl::Adapter::observe_memory_and_poll(uint64_t memory_bytes) {
    return as_native(control, control.observe_memory(memory_bytes));
}

// Eight variant types map to ten families, because IeeeRange and BinaryRange each cover two and
// are split by their tag. There is no catch-all lambda, so a new variant type fails to compile
// until it is given a family here.
ValueSpaceFamily range_family(const SemanticRange& range) {
    return std::visit(common::Overloaded{
                          [](const NumericRange&) { return ValueSpaceFamily::numeric; },
                          [](const BooleanRange&) { return ValueSpaceFamily::boolean; },
                          [](const IeeeRange& r) {
                              return r.format == IeeeFormat::float32 ? ValueSpaceFamily::float32
                                                                     : ValueSpaceFamily::float64;
                          },
                          [](const StringRange&) { return ValueSpaceFamily::string; },
                          [](const BinaryRange& r) {
                              return r.kind == BinaryKind::hex_binary ? ValueSpaceFamily::hex_binary
                                                                      : ValueSpaceFamily::base64_binary;
                          },
                          [](const UriRange&) { return ValueSpaceFamily::any_uri; },
                          [](const XmlLiteralRange&) { return ValueSpaceFamily::xml_literal; },
                          [](const DateTimeRange&) { return ValueSpaceFamily::date_time; },
                      },
                      range);
}

// Must stay in step with range_family: callers compare the family of a value with the family of a
// range, so a value type and its range type have to map to the same enumerator.
ValueSpaceFamily value_family(const DataValue& value) {
    return std::visit(common::Overloaded{
                          [](const ExactNumberValue&) { return ValueSpaceFamily::numeric; },
                          [](const BooleanValue&) { return ValueSpaceFamily::boolean; },
                          [](const IeeeValue& v) {
                              return v.format == IeeeFormat::float32 ? ValueSpaceFamily::float32
                                                                     : ValueSpaceFamily::float64;
                          },
                          [](const TextValue&) { return ValueSpaceFamily::string; },
                          [](const BinaryValue& v) {
                              return v.kind == BinaryKind::hex_binary ? ValueSpaceFamily::hex_binary
                                                                      : ValueSpaceFamily::base64_binary;
                          },
                          [](const UriValue&) { return ValueSpaceFamily::any_uri; },
                          [](const XmlLiteralValue&) { return ValueSpaceFamily::xml_literal; },
                          [](const DateTimeValue&) { return ValueSpaceFamily::date_time; },
                      },
                      value);
}

// The star admits the empty string as well as any run of characters from the XML ranges.
XsdPattern xml_character_pattern() {
    return xsd_regex::new_xsd_pattern(xsd_regex::make_star(xsd_regex::make_char_class(xsd_regex::XML_CHAR_RANGES)));
}

UriRange full_uri_range() {
    // Built once and copied into both slots, so universe and admitted share one handle and its
    // automaton.
    XsdPattern p = xml_character_pattern();
    return UriRange{p, p};
}

// An empty conjunction has no condition that a tag could fail. An empty list of conjunctions would
// mean the opposite and admit no tag.
LanguageRangeDnf every_language_tag() {
    return normalize_language_range_dnf({LanguageRangeConjunction{}});
}

// The string universe has two parts that are kept apart throughout: plain strings, and
// alternatives that pair a pattern with the language tags allowed for it. Here both parts are
// unrestricted.
StringRange full_string_range() {
    StringRange range;
    range.plain = xml_character_pattern();
    range.alternatives.push_back(LanguageAlternative{xml_character_pattern(), every_language_tag()});
    return range;
}

DateTimeRange full_date_time_range() {
    return DateTimeRange{full_interval_set(NumericKind::real), full_interval_set(NumericKind::real), true};
}

SemanticRange family_universe(ValueSpaceFamily family) {
    switch (family) {
        case ValueSpaceFamily::numeric: return NumericRange{full_interval_set(NumericKind::real)};
        // 3 is 1 | 2, so both false and true are admitted.
        case ValueSpaceFamily::boolean: return BooleanRange{3};
        case ValueSpaceFamily::float32: return full_ieee_range(IeeeFormat::float32);
        case ValueSpaceFamily::float64: return full_ieee_range(IeeeFormat::float64);
        case ValueSpaceFamily::string: return full_string_range();
        // Lengths start at 0 and the absent maximum leaves them unbounded.
        case ValueSpaceFamily::hex_binary: return BinaryRange{{LengthInterval{0, std::nullopt}}, BinaryKind::hex_binary};
        case ValueSpaceFamily::base64_binary:
            return BinaryRange{{LengthInterval{0, std::nullopt}}, BinaryKind::base64_binary};
        case ValueSpaceFamily::any_uri: return full_uri_range();
        case ValueSpaceFamily::xml_literal: return XmlLiteralRange{true};
        case ValueSpaceFamily::date_time: return full_date_time_range();
    }
    // Each enumerator returns inside the switch, so this line serves only a value cast from
    // outside the enumeration.
    return XmlLiteralRange{true};
}

// Content is not compared, so two literals with equal key bytes and polarity count as the same
// whatever they hold. The operands of the second comparison are swapped on purpose: for a positive
// and b negative it evaluates false <=> true, which is less, and a sorts first.
std::strong_ordering compare_range_literals(const RangeLiteral& a, const RangeLiteral& b) {
    if (auto c = compare_bytes(a.atom_key.view(), b.atom_key.view()); c != 0) return c;
    // Positive first.
    return b.positive <=> a.positive;
}

bool same_range_literal(const RangeLiteral& a, const RangeLiteral& b) { return compare_range_literals(a, b) == 0; }

// The result is a separate literal, so a caller can flip its polarity, as negate_dnf does, without
// changing the source.
RangeLiteral clone_range_literal(const RangeLiteral& literal) { return literal; }

ExactIntervalSet clone_numeric_intervals(const ExactIntervalSet& set) { return set; }

// Sorts by lower bound and then merges in one pass whatever overlaps or is adjacent. For example
// [5,7], [0,2], [3,4] sorts to [0,2], [3,4], [5,7] and comes out as [0,7]. An unbounded interval
// absorbs everything after it, so it can only be the last one in the result.
std::vector<LengthInterval> normalize_length_intervals(std::vector<LengthInterval> intervals) {
    // Inverted intervals hold no length and must go first. If kept, [5,2] would look like a real
    // interval to the merge and would count as 2 - 5 + 1 = -2 lengths.
    std::erase_if(intervals, [](const LengthInterval& i) { return i.max && *i.max < i.min; });
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const LengthInterval& a, const LengthInterval& b) { return a.min < b.min; });
    std::vector<LengthInterval> out;
    for (const auto& next : intervals) {
        if (!out.empty()) {
            auto& last = out.back();
            // The order of the tests matters: the first guards the dereferences, and the second
            // keeps the + 1 from wrapping to 0 at UINT64_MAX. The + 1 joins neighbours such as
            // [0,2] and [3,4], which leave no whole length between them.
            bool touches = !last.max || *last.max == UINT64_MAX || next.min <= *last.max + 1;
            if (touches) {
                // The larger maximum is taken because next may lie inside last: [0,9] followed by
                // [2,4] must stay [0,9].
                if (!last.max || !next.max)
                    last.max.reset();
                else
                    last.max = std::max(*last.max, *next.max);
                continue;
            }
        }
        out.push_back(next);
    }
    return out;
}

// Walks both lists once with two cursors, which is correct only if each list is sorted and
// disjoint. With a = [0,4], [8,unbounded) and b = [3,9], the first step yields [3,4] and advances
// a, and the second yields [8,9] and advances b. An empty list on either side gives an empty
// result.
std::vector<LengthInterval> intersect_length_intervals(const std::vector<LengthInterval>& a,
                                                       const std::vector<LengthInterval>& b) {
    std::vector<LengthInterval> out;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto& x = a[i];
        const auto& y = b[j];
        uint64_t lower = std::max(x.min, y.min);
        std::optional<uint64_t> upper;
        if (x.max && y.max)
            upper = std::min(*x.max, *y.max);
        else if (x.max)
            upper = x.max;
        else
            upper = y.max;
        // Disjoint intervals give an upper bound below the lower one, as [0,2] and [5,6] give 5
        // and 2, and add nothing.
        if (!upper || *upper >= lower) out.push_back(LengthInterval{lower, upper});
        // The interval that ends first can meet nothing further in the other list, so only its
        // cursor moves. When both end at the same length, or both are unbounded, both cursors
        // move.
        if (x.max && (!y.max || *x.max < *y.max)) {
            ++i;
        } else if (x.max && y.max && *y.max < *x.max) {
            ++j;
        } else if (!x.max && y.max) {
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    return normalize_length_intervals(std::move(out));
}

// Intersects two unions by pairing each alternative of one with each of the other, so 2 and 3
// alternatives give 6. Pairs that turn out to admit nothing are kept, and an empty list on either
// side gives an empty list. The first failed language conjunction ends the whole call.
DatatypeResult<std::vector<LanguageAlternative>> intersect_string_alternatives(
    const std::vector<LanguageAlternative>& a, const std::vector<LanguageAlternative>& b,
    const DataRangeWireLimits& limits, DatatypeControl& control) {
    std::vector<LanguageAlternative> out;
    out.reserve(a.size() * b.size());
    for (const auto& x : a) {
        for (const auto& y : b) {
            TW_TRY_ASSIGN(LanguageRangeDnf languages, conjoin_language_range_dnfs(x.languages, y.languages, limits, control));
            out.push_back(LanguageAlternative{xsd_regex::intersect_xsd_patterns(x.pattern, y.pattern), std::move(languages)});
        }
    }
    return out;
}

DatatypeResult<StringRange> restrict_string_range_languages(const StringRange& range, const LanguageRangeDnf& dnf,
                                                            const DataRangeWireLimits& limits,
                                                            DatatypeControl& control) {
    StringRange out;
    // A language restriction removes all plain strings, so this part becomes the pattern that
    // matches nothing. Only the alternatives carry over, with their patterns unchanged.
    out.plain = xsd_regex::new_xsd_pattern(xsd_regex::make_empty_language());
    for (const auto& alternative : range.alternatives) {
        TW_TRY_ASSIGN(LanguageRangeDnf languages, conjoin_language_range_dnfs(alternative.languages, dnf, limits, control));
        out.alternatives.push_back(LanguageAlternative{alternative.pattern, std::move(languages)});
    }
    return out;
}

// Unlike the language restriction, a pattern applies to the plain part and to each alternative
// alike, and the language conditions are copied as they are.
StringRange restrict_string_range_pattern(const StringRange& range, const XsdPattern& pattern) {
    StringRange out;
    out.plain = xsd_regex::intersect_xsd_patterns(range.plain, pattern);
    for (const auto& alternative : range.alternatives)
        out.alternatives.push_back(
            LanguageAlternative{xsd_regex::intersect_xsd_patterns(alternative.pattern, pattern), alternative.languages});
    return out;
}

// Turns the facet into one interval and intersects it with the current lengths. With lengths
// [2,10], min_length 4 leaves [4,10], and a following max_length 1 leaves an empty list, which is
// a valid range that admits nothing.
BinaryRange restrict_binary_lengths(const BinaryRange& range, LengthFacet facet, uint64_t n) {
    LengthInterval bound;
    switch (facet) {
        case LengthFacet::length: bound = LengthInterval{n, n}; break;
        case LengthFacet::min_length: bound = LengthInterval{n, std::nullopt}; break;
        case LengthFacet::max_length: bound = LengthInterval{0, n}; break;
    }
    return BinaryRange{intersect_length_intervals(range.lengths, normalize_length_intervals({bound})), range.kind};
}

// Counts admitted lengths, not binary values: [0,2] and [5,5] give 3 + 1 = 4. The intervals must
// be disjoint, or shared lengths are counted twice.
ExactCount count_binary_lengths(const std::vector<LengthInterval>& lengths) {
    ExactCount count;
    for (const auto& interval : lengths) {
        if (!interval.max) {
            // The finite part may already hold a partial sum here, so a reader has to test the
            // infinite flag first.
            count.infinite = true;
            return count;
        }
        mpz_class max, min;
        // Imports one native-endian 64-bit word, which does not depend on the width of unsigned
        // long. The big integer is needed because [0, UINT64_MAX] holds one length more than a
        // uint64_t can express.
        mpz_import(max.get_mpz_t(), 1, 1, sizeof(uint64_t), 0, 0, &*interval.max);
        mpz_import(min.get_mpz_t(), 1, 1, sizeof(uint64_t), 0, 0, &interval.min);
        // Both bounds are inclusive, hence the + 1: [3,3] counts as one length.
        count.finite += max - min + 1;
    }
    return count;
}

DatatypeResult<DateTimeRange> intersect_date_time_ranges(const DateTimeRange& a, const DateTimeRange& b) {
    DateTimeRange out;
    TW_TRY_ASSIGN(out.timezoned, intersect_interval_sets(a.timezoned, b.timezoned));
    out.local_admitted = a.local_admitted && b.local_admitted;
    if (out.local_admitted) {
        TW_TRY_ASSIGN(out.local, intersect_interval_sets(a.local, b.local));
    } else {
        // The local set is emptied along with the flag because date_time_range_cardinality reads
        // the set without looking at local_admitted.
        out.local = ExactIntervalSet{{}, NumericKind::real};
    }
    return out;
}

DatatypeResult<ExactCount> date_time_range_cardinality(const DateTimeRange& range) {
    TW_TRY_ASSIGN(ExactCount timezoned, interval_set_cardinality(range.timezoned));
    TW_TRY_ASSIGN(ExactCount local, interval_set_cardinality(range.local));
    ExactCount out;
    // Checked before the arithmetic, since the finite parts say nothing about an infinite count.
    if (timezoned.infinite || local.infinite) {
        out.infinite = true;
        return out;
    }
    // Each timezoned member weighs 1681 and each local member 1, so 2 timezoned and 3 local give 2
    // * 1681 + 3 = 3365.
    out.finite = timezoned.finite * 1681 + local.finite;
    return out;
}

DatatypeResult<SemanticRange> intersect_family_ranges(const SemanticRange& a, const SemanticRange& b,
                                                      const DataRangeWireLimits& limits, DatatypeControl& control) {
    using Out = DatatypeResult<SemanticRange>;
    return std::visit(
        common::Overloaded{
            [](const NumericRange& x, const NumericRange& y) -> Out {
                TW_TRY_ASSIGN(ExactIntervalSet set, intersect_interval_sets(x.set, y.set));
                return SemanticRange(NumericRange{std::move(set)});
            },
            [](const BooleanRange& x, const BooleanRange& y) -> Out {
                // The & promotes to int, hence the cast back. Masks 1 and 2 give 0, a boolean
                // range that admits neither value.
                return SemanticRange(BooleanRange{static_cast<uint8_t>(x.admitted & y.admitted)});
            },
            [](const IeeeRange& x, const IeeeRange& y) -> Out {
                TW_TRY_ASSIGN(IeeeRange range, intersect_ieee_ranges(x, y));
                return SemanticRange(std::move(range));
            },
            [&](const StringRange& x, const StringRange& y) -> Out {
                // Plain strings meet only plain strings and alternatives only alternatives, so the
                // two parts are intersected separately.
                StringRange out;
                out.plain = xsd_regex::intersect_xsd_patterns(x.plain, y.plain);
                TW_TRY_ASSIGN(out.alternatives,
                              intersect_string_alternatives(x.alternatives, y.alternatives, limits, control));
                return SemanticRange(std::move(out));
            },
            [](const BinaryRange& x, const BinaryRange& y) -> Out {
                // Both binary kinds share one variant type, so the catch-all below does not see
                // this mismatch and it has to be refused here.
                if (x.kind != y.kind)
                    return fail(datatype_invalid_error("hexBinary and base64Binary value spaces are disjoint"));
                return SemanticRange(BinaryRange{intersect_length_intervals(x.lengths, y.lengths), x.kind});
            },
            [](const UriRange& x, const UriRange& y) -> Out {
                // Only the admitted pattern narrows; the universe is carried over from the left
                // operand.
                return SemanticRange(UriRange{x.universe, xsd_regex::intersect_xsd_patterns(x.admitted, y.admitted)});
            },
            [](const XmlLiteralRange& x, const XmlLiteralRange& y) -> Out {
                return SemanticRange(XmlLiteralRange{x.admitted && y.admitted});
            },
            [](const DateTimeRange& x, const DateTimeRange& y) -> Out {
                TW_TRY_ASSIGN(DateTimeRange range, intersect_date_time_ranges(x, y));
                return SemanticRange(std::move(range));
            },
            [](const auto&, const auto&) -> Out {
                // Reached only when the two types differ, because overload resolution prefers the
                // exact pairs above to this template.
                return fail(datatype_invalid_error("family-range intersection requires one value family"));
            },
        },
        a, b);
}

}  // namespace tarnwick::datatypes
