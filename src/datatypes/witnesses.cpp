// Witness strategies per family. A pattern witness search that finds every
// string of a language excluded is an ordinary "no witness here": the search
// then moves on to the other alternatives instead of failing the component.
#include "datatypes/witnesses.hpp"

#include <map>
#include <unordered_set>

#include "common/overloaded.hpp"
#include "datatypes/cardinality.hpp"
#include "datatypes/xsd_regex/languages.hpp"

namespace tarnwick::datatypes {

namespace {

using common::fail;
using Witness = std::optional<DataValue>;

// Compared with the error text of the pattern engine, so the two strings must match exactly. If
// they drift apart, an exhausted language is reported as a failure instead of as no witness.
constexpr std::string_view kNoNonexcludedMember = "XSD regex language has no nonexcluded member";

// Offsets from -14:00 to +14:00, in minutes.
constexpr uint64_t kDateTimeOffsetCount = 2 * 840 + 1;

// Both the error kind and the message must match; any other invalid-data error remains a failure.
bool is_exhausted_language(const DatatypeError& error) {
    return is_datatype_invalid(error) && error.message == kNoNonexcludedMember;
}

// Polls at counter 0 and at each multiple of stride. A stride of 0 leaves only the first poll, and
// testing it first avoids a division by zero.
DatatypeStatus poll_at(uint64_t counter, uint64_t stride, DatatypeControl& control) {
    if (counter == 0 || (stride != 0 && counter % stride == 0)) return control.poll();
    return {};
}

// A hashable form of a rational for the exclusion sets.
std::string rational_key(const ExactRational& r) {
    // The slash keeps pairs such as 1, 23 and 12, 3 apart. Keys are equal only when both fields
    // are, so the exclusion lookup relies on reduced rationals.
    return format_signed_hex_integer(r.numerator) + "/" + format_signed_hex_integer(r.denominator);
}

// Separates two outcomes: an empty optional means that every string of the pattern is excluded,
// while an error covers everything else, such as a limit reached, and must be passed on by the
// caller.
DatatypeResult<std::optional<std::string>> pattern_witness_or_none(const XsdPattern& pattern,
                                                                  const std::set<std::string>& excluded,
                                                                  const DatatypeLimits& limits,
                                                                  DatatypeControl& control) {
    auto found = xsd_regex::find_pattern_witness(pattern, excluded, limits.xsd_regex, pattern_control(control));
    if (!found.ok()) {
        if (is_exhausted_language(found.error())) return std::optional<std::string>();
        return fail(std::move(found).error());
    }
    return std::optional<std::string>(std::move(found).value());
}

}  // namespace

// Bit 0 of admitted stands for false and bit 1 for true. With admitted = 3 and false excluded, the
// result is true; with admitted = 1 and false excluded, there is none.
std::optional<DataValue> boolean_witness(const BooleanRange& range, const ExcludedValues& excluded) {
    const bool false_excluded = excluded.contains(BooleanValue{false});
    const bool true_excluded = excluded.contains(BooleanValue{true});
    if ((range.admitted & 1) && !false_excluded) return DataValue(BooleanValue{false});
    if ((range.admitted & 2) && !true_excluded) return DataValue(BooleanValue{true});
    return std::nullopt;
}

std::optional<DataValue> xml_literal_witness(const XmlLiteralRange& range, const ExcludedValues& excluded) {
    if (!range.admitted) return std::nullopt;
    std::set<std::string> texts;
    for (const auto& value : excluded)
        if (const auto* xml = std::get_if<XmlLiteralValue>(&value)) texts.insert(xml->text);
    // The loop offers n + 1 distinct candidates, "", "0", "1" and so on, against n excluded texts,
    // so one of them must be free. If "" and "0" are excluded, n is 2 and the third candidate,
    // "1", is returned.
    const uint64_t n = texts.size();
    for (uint64_t i = 0; i <= n; ++i) {
        std::string candidate = i == 0 ? std::string() : std::to_string(i - 1);
        if (!texts.contains(candidate)) return DataValue(XmlLiteralValue{std::move(candidate)});
    }
    return std::nullopt;
}

// Walks the admitted intervals by rank and returns the first rank not excluded. NaN has no place
// in those intervals, so it is tracked by a flag and offered last.
DatatypeResult<Witness> ieee_witness(const IeeeRange& range, const ExcludedValues& excluded,
                                     const DatatypeLimits& limits, DatatypeControl& control) {
    TW_TRY_STATUS(control.poll());
    bool nan_excluded = false;
    std::unordered_set<IeeeRank> excluded_ranks;
    for (const auto& value : excluded) {
        const auto* ieee = std::get_if<IeeeValue>(&value);
        if (ieee == nullptr || ieee->format != range.format) continue;
        // A float32 value keeps its high 32 bits zero; an entry that breaks this rule names no
        // float32 value and cannot block one.
        if (range.format == IeeeFormat::float32 && (ieee->bits >> 32) != 0) continue;
        // One excluded NaN of this format, whatever its bits, blocks the canonical NaN, the only
        // one this function returns.
        if (ieee_bits_are_nan(range.format, ieee->bits))
            nan_excluded = true;
        else
            excluded_ranks.insert(ieee_rank_of_bits(range.format, ieee->bits));
    }
    // Shared by all intervals, and charged only for ranks found excluded, so the step limit
    // applies to the whole search and not to each interval.
    uint64_t steps = 0;
    for (const auto& interval : range.intervals) {
        for (IeeeRank r = interval.low; r <= interval.high; ++r) {
            if (!excluded_ranks.contains(r)) {
                TW_TRY_ASSIGN(uint64_t bits, ieee_bits_of_rank(range.format, r));
                return Witness(IeeeValue{bits, range.format});
            }
            TW_TRY_STATUS(charge_witness_step(steps, limits.range_evaluation.max_witness_steps, control));
            // Leaves before ++r moves past the upper end, which matters when high is the largest
            // value an IeeeRank can hold.
            if (r == interval.high) break;
        }
    }
    if (range.nan_admitted && !nan_excluded) return Witness(IeeeValue{ieee_canonical_nan(range.format), range.format});
    return Witness();
}

// Tries the admitted lengths in order and, within a length, counts upward from all zero bytes
// until an octet string is free. A length beyond max_binary_bytes is a resource error, not an
// absent witness.
DatatypeResult<Witness> binary_witness(const BinaryRange& range, const ExcludedValues& excluded,
                                       const DatatypeLimits& limits, DatatypeControl& control) {
    TW_TRY_STATUS(control.poll());
    // Excluded strings are grouped by length, because a candidate can only collide with strings as
    // long as itself.
    std::map<uint64_t, std::unordered_set<std::string>> table;
    for (const auto& value : excluded) {
        const auto* binary = std::get_if<BinaryValue>(&value);
        if (binary != nullptr && binary->kind == range.kind) table[binary->octets.size()].insert(binary->octets);
    }
    if (range.lengths.empty()) return Witness();
    const uint64_t max_bytes = limits.range_evaluation.max_binary_bytes;
    // With no excluded value of this kind, zero bytes at the lowest length of the first interval
    // will do.
    if (table.empty()) {
        const uint64_t length = range.lengths.front().min;
        if (length > max_bytes) return fail(datatype_resource_limit_error("max_binary_bytes", length, max_bytes));
        return Witness(BinaryValue{std::string(length, '\0'), range.kind});
    }
    uint64_t steps = 0;
    for (const auto& interval : range.lengths) {
        // The loop has no condition because an interval may have no upper end; it stops at the
        // maximum where there is one.
        for (uint64_t length = interval.min;; ++length) {
            if (length > max_bytes) return fail(datatype_resource_limit_error("max_binary_bytes", length, max_bytes));
            std::string candidate(length, '\0');
            auto set = table.find(length);
            // No excluded string has this length, so the all-zero candidate is free.
            if (set == table.end()) return Witness(BinaryValue{std::move(candidate), range.kind});
            bool wrapped = false;
            while (set->second.contains(candidate)) {
                TW_TRY_STATUS(charge_witness_step(steps, limits.range_evaluation.max_witness_steps, control));
                // Assumes the carry runs off the front until some byte absorbs it. The flag stays
                // set when all bytes were 0xFF, and also for length 0, where the inner loop has no
                // byte to change and the empty string was the only candidate.
                wrapped = true;
                // Adds one to the string read as a big-endian number. The bytes 00 FF become 01
                // 00: the last byte wraps to 00 and carries, and the first absorbs the carry and
                // ends the loop.
                for (size_t i = candidate.size(); i-- > 0;) {
                    unsigned char b = static_cast<unsigned char>(candidate[i]);
                    candidate[i] = static_cast<char>(b + 1);
                    if (b != 0xFF) {
                        wrapped = false;
                        break;
                    }
                }
                if (wrapped) break;
            }
            if (!wrapped) return Witness(BinaryValue{std::move(candidate), range.kind});
            // The test against UINT64_MAX keeps ++length from wrapping to 0 in an interval without
            // a maximum.
            if ((interval.max && length >= *interval.max) || length == UINT64_MAX) break;
        }
    }
    return Witness();
}

DatatypeResult<Witness> uri_witness(const UriRange& range, const ExcludedValues& excluded, const DatatypeLimits& limits,
                                    DatatypeControl& control) {
    TW_TRY_ASSIGN(bool empty,
                  xsd_regex::pattern_language_is_empty(range.admitted, limits.xsd_regex, pattern_control(control)));
    // An empty language is settled here, before the exclusions are collected and the witness
    // search is run.
    if (empty) return Witness();
    std::set<std::string> texts;
    for (const auto& value : excluded)
        if (const auto* uri = std::get_if<UriValue>(&value)) texts.insert(uri->text);
    TW_TRY_ASSIGN(auto text, pattern_witness_or_none(range.admitted, texts, limits, control));
    if (!text) return Witness();
    return Witness(UriValue{std::move(*text)});
}

// Tries sums of a base, an integer shift and a seed until one is in the set and not excluded. An
// empty result says only that no tried sum fitted, not that the set is empty;
// assign_eliminated_witnesses still has its counting step after that. Running out of steps is an
// error.
DatatypeResult<std::optional<ExactRational>> find_numeric_witness(const ExactIntervalSet& intervals,
                                                                  const std::vector<ExactRational>& excluded_rationals,
                                                                  uint64_t max_steps, DatatypeControl& control) {
    TW_TRY_STATUS(control.poll());
    if (intervals.intervals.empty()) return std::optional<ExactRational>();
    std::unordered_set<std::string> excluded;
    for (const auto& r : excluded_rationals) excluded.insert(rational_key(r));
    // Counts distinct rationals, since repeated entries share one key.
    const uint64_t n = excluded.size();
    // An endpoint that is no integer brings the integers beside it: the
    // seeds only add small fractions, so an integer set bounded by 12/5
    // would otherwise offer no integer near its end.
    std::vector<ExactRational> bases{exact_integer(0)};
    auto add_endpoint = [&bases](const ExactRational& end) {
        bases.push_back(end);
        if (end.denominator != 1) {
            bases.push_back(ExactRational{floor_exact_rational(end), 1});
            bases.push_back(ExactRational{ceil_exact_rational(end), 1});
        }
    };
    for (const auto& interval : intervals.intervals) {
        if (interval.lower) add_endpoint(*interval.lower);
        if (interval.upper) add_endpoint(*interval.upper);
        // The midpoint gives a base inside an interval however narrow it is: between 1/3 and 2/5
        // it is half of 11/15, which is 11/30.
        if (interval.lower && interval.upper)
            bases.push_back(half_exact_rational(add_exact_rationals(*interval.lower, *interval.upper)));
    }
    TW_TRY_ASSIGN(std::vector<ExactRational> seeds,
                  rationals_from_integer_pairs(std::vector<std::pair<int64_t, int64_t>>(std::begin(NUMERIC_WITNESS_SEEDS),
                                                                                        std::end(NUMERIC_WITNESS_SEEDS))));
    // The reach grows with the exclusions, so n excluded values cannot take every shift of one
    // base and seed. With n = 3 the shifts run from 0 to +5 and -5, eleven in all. The clamp
    // prevents n + 2 from overflowing.
    const uint64_t last_shift = n > UINT64_MAX - 2 ? UINT64_MAX : n + 2;
    uint64_t steps = 0;
    // Shifts go both ways, +k before -k: a set bounded only above lies
    // below every base, and one bounded only below above them.
    for (uint64_t step = 0;; ++step) {
        // Steps 0, 1, 2, 3, 4 give k = 0, 1, 1, 2, 2, and the even steps after 0 are negated, so
        // the shifts are 0, +1, -1, +2, -2.
        const uint64_t k = (step + 1) / 2;
        const bool downward = step % 2 == 0 && step != 0;
        const ExactRational shift = [&] {
            ExactRational r;
            // Imports k as one 64-bit word, which does not depend on the width of unsigned long on
            // the platform.
            mpz_import(r.numerator.get_mpz_t(), 1, 1, sizeof(uint64_t), 0, 0, &k);
            if (downward) r.numerator = -r.numerator;
            return r;
        }();
        for (const auto& base : bases) {
            const ExactRational shifted = add_exact_rationals(base, shift);
            for (const auto& seed : seeds) {
                if (steps == UINT64_MAX)
                    return fail(datatype_resource_limit_error("max_witness_steps", UINT64_MAX, max_steps));
                ++steps;
                // Every candidate is charged before it is tested, so max_steps bounds the sums
                // tried, including those that are excluded or outside the set.
                if (steps > max_steps) return fail(datatype_resource_limit_error("max_witness_steps", steps, max_steps));
                if (steps == 1 || steps % 64 == 0) TW_TRY_STATUS(control.poll());
                ExactRational candidate = add_exact_rationals(shifted, seed);
                if (excluded.contains(rational_key(candidate))) continue;
                TW_TRY_ASSIGN(bool member, interval_set_contains(intervals, candidate));
                if (member) return std::optional<ExactRational>(std::move(candidate));
            }
        }
        // The last shift ends only after its downward half, so both directions reach equally far.
        if (k == last_shift && (downward || k == 0)) break;
    }
    return std::optional<ExactRational>();
}

// Finds a number in the range that is neither an excluded value nor in any of the exclusion sets.
// The sets are not part of the search itself: a candidate that falls into one is added to the
// excluded values and the search runs again.
DatatypeResult<Witness> numeric_witness(const NumericRange& range, const ExcludedValues& excluded,
                                        const std::vector<ExactIntervalSet>& numeric_exclusions,
                                        const DatatypeLimits& limits, DatatypeControl& control) {
    std::vector<ExactRational> e;
    for (const auto& value : excluded)
        if (const auto* number = std::get_if<ExactNumberValue>(&value)) e.push_back(number->value);
    const uint64_t max_steps = limits.range_evaluation.max_witness_steps;
    // With a limit of 0 the answer is no witness, whereas find_numeric_witness would fail with a
    // resource error on its first candidate.
    if (max_steps == 0) return Witness();
    if (numeric_exclusions.empty()) {
        TW_TRY_STATUS(control.poll());
        TW_TRY_ASSIGN(auto w, find_numeric_witness(range.set, e, max_steps, control));
        if (!w) return Witness();
        return Witness(ExactNumberValue{std::move(*w)});
    }
    // Bounds the number of searches, since an exclusion set can hold endlessly many values that
    // would be removed one at a time. Two excluded values and three sets allow 2 + 54 + 32 = 88
    // attempts, or max_steps if that is lower. Each attempt gets the full max_steps for its own
    // candidates.
    const uint64_t attempts =
        std::min(max_steps, saturating_add(saturating_add(e.size(), saturating_mul(18, numeric_exclusions.size())), 32));
    const uint64_t stride = limits.data_range_wire.cancellation_poll_stride;
    for (uint64_t attempt = 0; attempt < attempts; ++attempt) {
        TW_TRY_STATUS(poll_at(attempt, stride, control));
        TW_TRY_ASSIGN(auto w, find_numeric_witness(range.set, e, max_steps, control));
        if (!w) return Witness();
        bool excluded_by_set = false;
        for (const auto& exclusion : numeric_exclusions) {
            TW_TRY_ASSIGN(bool contained, interval_set_contains(exclusion, *w));
            if (contained) {
                excluded_by_set = true;
                break;
            }
        }
        if (!excluded_by_set) return Witness(ExactNumberValue{std::move(*w)});
        // Without this the next attempt would find the same number again.
        e.push_back(std::move(*w));
    }
    return Witness();
}

// Looks first for a value with an offset, then for one without. The first search picks a point on
// the time line and then a free offset for it; the second needs only a free instant.
DatatypeResult<Witness> date_time_witness(const DateTimeRange& range, const ExcludedValues& excluded,
                                          const DatatypeLimits& limits, DatatypeControl& control) {
    const uint64_t max_steps = limits.range_evaluation.max_witness_steps;
    const uint64_t stride = limits.data_range_wire.cancellation_poll_stride;
    // An excluded value rules out one offset of its point on the time line;
    // the point itself is ruled out only when every offset of it is.
    std::map<std::string, std::pair<ExactRational, uint64_t>> offsets_taken;
    for (const auto& value : excluded)
        if (const auto* dt = std::get_if<DateTimeValue>(&value); dt && dt->offset && !dt->identity_flag) {
            // Removes the offset from the stored instant, so values for the same moment share a
            // key: instant 3600 at offset 60 and instant 0 at offset 0 both give point 0.
            ExactRational point = subtract_integer_from_rational(dt->instant, 60 * int64_t{*dt->offset});
            auto& [stored, count] = offsets_taken[rational_key(point)];
            stored = std::move(point);
            // For a given point the offset determines the instant, and excluded is a set, so each
            // entry counted here stands for a different offset.
            ++count;
        }
    std::vector<ExactRational> z;
    // Only points with all 1681 offsets taken are kept from the search. A point with fewer stays
    // usable, and the offset loop below finds the free one.
    for (auto& [key, point] : offsets_taken)
        if (point.second == kDateTimeOffsetCount) z.push_back(std::move(point.first));
    TW_TRY_ASSIGN(auto w, find_numeric_witness(range.timezoned, z, max_steps, control));
    if (w) {
        for (int16_t offset = -840; offset <= 840; ++offset) {
            TW_TRY_STATUS(poll_at(static_cast<uint64_t>(offset + 840), stride, control));
            // Subtracting a negative amount adds the offset back, the reverse of the step that
            // computed the point. For point 0 the first candidate has offset -840 and instant
            // -50400.
            DataValue candidate = DateTimeValue{subtract_integer_from_rational(*w, -60 * int64_t{offset}), offset, false};
            if (excluded.contains(candidate)) continue;
            TW_TRY_ASSIGN(bool member, interval_set_contains(range.timezoned, *w));
            if (member) return Witness(std::move(candidate));
        }
    }
    // Without an offset the instant alone tells values apart, so each excluded one rules out its
    // own instant.
    std::vector<ExactRational> u;
    for (const auto& value : excluded)
        if (const auto* dt = std::get_if<DateTimeValue>(&value); dt && !dt->offset && !dt->identity_flag)
            u.push_back(dt->instant);
    TW_TRY_ASSIGN(auto w2, find_numeric_witness(range.local, u, max_steps, control));
    if (!w2) return Witness();
    DataValue candidate = DateTimeValue{*w2, std::nullopt, false};
    if (excluded.contains(candidate)) return Witness();
    // The flag is separate from the interval set, so an instant found in range.local is returned
    // only when local values are admitted as well.
    if (!range.local_admitted) return Witness();
    TW_TRY_ASSIGN(bool member, interval_set_contains(range.local, *w2));
    if (!member) return Witness();
    return Witness(std::move(candidate));
}

namespace {

// The first tag for one lexical form, or none.
DatatypeResult<std::optional<std::string>> search_tag(const LanguageRangeDnf& languages,
                                                     const std::set<std::string>& excluded_tags, uint64_t need,
                                                     uint64_t stride, DatatypeControl& control) {
    uint64_t conjunction_index = 0;
    for (const auto& conjunction : languages.conjunctions) {
        TW_TRY_STATUS(poll_at(conjunction_index++, stride, control));
        // A finite list is complete, so when all its tags are excluded there is nothing to build
        // and the next conjunction is tried.
        if (auto finite = finite_language_tags(conjunction)) {
            for (const auto& tag : *finite)
                if (!excluded_tags.contains(tag)) return std::optional<std::string>(tag);
            continue;
        }
        auto base = find_language_tag_witness(conjunction);
        if (!base) continue;
        // The bare tag is preferred; longer tags are derived from it only when it is excluded or
        // does not satisfy the conjunction.
        if (!excluded_tags.contains(*base) && language_tag_satisfies_conjunction(conjunction, *base))
            return std::optional<std::string>(*base);
        const std::vector<std::string> candidates = subtag_candidates(need);
        uint64_t candidate_index = 0;
        for (const auto& c : candidates) {
            TW_TRY_STATUS(poll_at(candidate_index++, stride, control));
            // Makes a subtag of at least five characters, the length at which a variant subtag may
            // begin with a letter: "7" becomes "aaaa7", and "12" becomes "aaaa12", cut to its last
            // five, "aaa12".
            std::string padded = "aaaa" + c;
            // Four ways to extend the base: a plain subtag, a private-use part after x, an
            // extension after the singleton a, and the padded subtag. Not every form suits every
            // base, so each is checked for form and against the conjunction before it is returned.
            const std::string tags[4] = {*base + "-" + c, *base + "-x-" + c, *base + "-a-" + primary_subtag_candidate(c),
                                         *base + "-" + (padded.size() > 5 ? padded.substr(padded.size() - 5) : padded)};
            for (const auto& tag : tags)
                if (!excluded_tags.contains(tag) && is_well_formed_language_tag(tag) &&
                    language_tag_satisfies_conjunction(conjunction, tag))
                    return std::optional<std::string>(tag);
        }
    }
    return std::optional<std::string>();
}

}  // namespace

// Tries an untagged string first, then each alternative for a text with a free tag. Within an
// alternative, a text for which search_tag finds nothing is set aside and another text is tried.
DatatypeResult<Witness> string_witness(const StringRange& range, const ExcludedValues& excluded,
                                       const DatatypeLimits& limits, DatatypeControl& control) {
    const uint64_t stride = limits.data_range_wire.cancellation_poll_stride;
    const uint64_t max_steps = limits.range_evaluation.max_witness_steps;
    TW_TRY_ASSIGN(bool plain_empty,
                  xsd_regex::pattern_language_is_empty(range.plain, limits.xsd_regex, pattern_control(control)));
    if (!plain_empty) {
        std::set<std::string> texts;
        // Only untagged exclusions count here, because a tagged value with the same text does not
        // block the plain string.
        for (const auto& value : excluded)
            if (const auto* text = std::get_if<TextValue>(&value); text && !text->language) texts.insert(text->text);
        TW_TRY_ASSIGN(auto lexical, pattern_witness_or_none(range.plain, texts, limits, control));
        if (lexical) return Witness(TextValue{std::move(*lexical), std::nullopt});
    }
    for (const auto& alternative : range.alternatives) {
        TW_TRY_ASSIGN(bool empty, xsd_regex::pattern_language_is_empty(alternative.pattern, limits.xsd_regex,
                                                                      pattern_control(control)));
        if (empty || language_ranges_admit_no_tag(alternative.languages)) continue;
        std::set<std::string> excluded_lexical_forms;
        for (uint64_t r = 0;; ++r) {
            TW_TRY_STATUS(poll_at(r, stride, control));
            // Asks for one text more than have been set aside. With two set aside the bound is 3,
            // and a language of two strings gives 2, so the alternative ends before a witness
            // search that could not succeed.
            const uint64_t bound = saturating_add(excluded_lexical_forms.size(), 1);
            TW_TRY_ASSIGN(uint64_t available, xsd_regex::saturated_pattern_count(alternative.pattern, bound,
                                                                                 limits.xsd_regex,
                                                                                 pattern_control(control)));
            if (available < bound) break;
            TW_TRY_ASSIGN(auto lexical, pattern_witness_or_none(alternative.pattern, excluded_lexical_forms, limits, control));
            if (!lexical) break;
            std::set<std::string> excluded_tags;
            // Only tags already used with this very text are blocked; the same tag on another text
            // is a different value.
            for (const auto& value : excluded)
                if (const auto* text = std::get_if<TextValue>(&value); text && text->language && text->text == *lexical)
                    excluded_tags.insert(*text->language);
            // Sizes the candidate list in search_tag to exceed the tags it must avoid. The limit
            // and the memory charge come first, before that list is built.
            const uint64_t need = saturating_add(excluded_tags.size(), 2);
            if (need > max_steps) return fail(datatype_resource_limit_error("max_witness_steps", need, max_steps));
            TW_TRY_STATUS(control.observe_memory(saturating_mul(need, 32)));
            TW_TRY_ASSIGN(auto tag, search_tag(alternative.languages, excluded_tags, need, stride, control));
            if (tag) return Witness(TextValue{std::move(*lexical), std::move(*tag)});
            excluded_lexical_forms.insert(std::move(*lexical));
            // Each excluded value blocks a tag for one text only. After excluded.size() + 1
            // different texts, at least one had no tag blocked, so if that one found no tag
            // either, further texts would not help.
            if (r >= excluded.size()) break;
        }
    }
    return Witness();
}

// Picks the search for the family the range holds. The numeric exclusions reach only
// numeric_witness; the other families look at the excluded values alone.
DatatypeResult<Witness> find_range_witness(const SemanticRange& range, const ExcludedValues& excluded,
                                           const std::vector<ExactIntervalSet>& numeric_exclusions,
                                           const DatatypeLimits& limits, DatatypeControl& control) {
    using Out = DatatypeResult<Witness>;
    // The explicit return type is needed because std::visit requires one type from every branch,
    // while boolean_witness and xml_literal_witness return a bare optional that cannot fail.
    return std::visit(
        common::Overloaded{
            [&](const NumericRange& r) -> Out {
                return numeric_witness(r, excluded, numeric_exclusions, limits, control);
            },
            [&](const BooleanRange& r) -> Out { return boolean_witness(r, excluded); },
            [&](const IeeeRange& r) -> Out { return ieee_witness(r, excluded, limits, control); },
            [&](const StringRange& r) -> Out { return string_witness(r, excluded, limits, control); },
            [&](const BinaryRange& r) -> Out { return binary_witness(r, excluded, limits, control); },
            [&](const UriRange& r) -> Out { return uri_witness(r, excluded, limits, control); },
            [&](const XmlLiteralRange& r) -> Out { return xml_literal_witness(r, excluded); },
            [&](const DateTimeRange& r) -> Out { return date_time_witness(r, excluded, limits, control); },
        },
        range);
}

}  // namespace tarnwick::datatypes
