// Language tags and language-range formulas. Normalisation works per
// conjunction on an ordered map so the canonical form does not depend on the
// order literals arrive in; the product operations normalise after every
// factor so intermediate lists stay as small as the canonical form allows.
#include "datatypes/language.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "common/checked.hpp"

namespace tarnwick::datatypes {

// Tags accepted as whole strings before the subtag grammar is tried, since rows such as i-ami or
// en-gb-oed do not fit that grammar. Entries must stay lowercase because they are compared
// bytewise, and the "i-" rows must stay contiguous because finite_language_tags scans them by
// index.
const std::string_view GRANDFATHERED_LANGUAGE_TAGS[26] = {
    "art-lojban", "cel-gaulish", "en-gb-oed", "i-ami",     "i-bnn",     "i-default", "i-enochian",
    "i-hak",      "i-klingon",   "i-lux",     "i-mingo",   "i-navajo",  "i-pwn",     "i-tao",
    "i-tay",      "i-tsu",       "no-bok",    "no-nyn",    "sgn-be-fr", "sgn-be-nl", "sgn-ch-de",
    "zh-guoyu",   "zh-hakka",    "zh-min",    "zh-min-nan", "zh-xiang"};

namespace {

// Indexes 3 to 15 of the table hold the rows from i-ami to i-tsu. Adding or moving a row means
// adjusting these two constants, or the scan for ranges starting with "i" covers the wrong rows.
constexpr size_t kFirstIRow = 3;
constexpr size_t kIRowCount = 13;

// Accepts lowercase ASCII alone, so text must be lowercased before any of the subtag shape tests
// below are applied.
bool is_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool letters(std::string_view s, size_t lo, size_t hi) { return s.size() >= lo && s.size() <= hi && all_of(s, is_alpha); }
bool alnums(std::string_view s, size_t lo, size_t hi) { return s.size() >= lo && s.size() <= hi && all_of(s, is_alnum); }

// Keeps empty parts: "a--b" gives three parts and an empty text gives one empty part, so callers
// can reject them. The parts are views into the text, which must outlive them.
std::vector<std::string_view> split_dash(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dash = text.find('-', start);
        if (dash == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dash - start));
        start = dash + 1;
    }
}

// Either 5 to 8 letters or digits, or exactly four starting with a digit. 1996 is a variant, while
// hans is not and is left to the script position.
bool is_variant(std::string_view s) {
    return alnums(s, 5, 8) || (s.size() == 4 && is_digit(s[0]) && all_of(s, is_alnum));
}

// Compares whole subtags, so en is a prefix of en-gb but not of eng. Equal ranges count as
// prefixes of each other.
bool range_is_prefix(const LanguageRange& prefix, const LanguageRange& of) {
    return prefix.subtags.size() <= of.subtags.size() &&
           std::equal(prefix.subtags.begin(), prefix.subtags.end(), of.subtags.begin());
}

bool shortlex_less(const LanguageRange& a, const LanguageRange& b) {
    if (a.subtags.size() != b.subtags.size()) return a.subtags.size() < b.subtags.size();
    return a < b;
}

// Unlike a comparison of the joined strings, matching by position keeps the range en from
// accepting the tag eng-x-a.
bool matches_split(const LanguageRange& range, const std::vector<std::string_view>& tag) {
    if (tag.size() < range.subtags.size()) return false;
    for (size_t i = 0; i < range.subtags.size(); ++i)
        if (tag[i] != range.subtags[i]) return false;
    return true;
}

std::string join_range(const LanguageRange& range) {
    std::string out;
    for (size_t i = 0; i < range.subtags.size(); ++i) {
        if (i) out += '-';
        out += range.subtags[i];
    }
    return out;
}

// One conjunction in canonical form, or none when it admits no tag by the
// normalisation rules.
std::optional<LanguageRangeConjunction> normalize_conjunction(const LanguageRangeConjunction& input) {
    // Merges repeated ranges. The same range with both polarities is a contradiction and ends the
    // conjunction at once. The pointers collected below refer to this map's keys, so it must not
    // change after this loop.
    std::map<LanguageRange, uint8_t> polarity;
    for (const auto& literal : input.literals) {
        auto [it, inserted] = polarity.emplace(literal.range, literal.polarity);
        if (!inserted && it->second != literal.polarity) return std::nullopt;
    }
    std::vector<const LanguageRange*> positives, negatives;
    for (const auto& [range, pol] : polarity) (pol ? positives : negatives).push_back(&range);
    std::stable_sort(positives.begin(), positives.end(),
                     [](auto* a, auto* b) { return a->subtags.size() < b->subtags.size(); });
    // Two positive ranges can match one tag together only if one is a prefix of the other. After
    // sorting by length, checking neighbours is enough because the prefix relation is transitive;
    // en with de fails here.
    for (size_t i = 1; i < positives.size(); ++i)
        if (!range_is_prefix(*positives[i - 1], *positives[i])) return std::nullopt;
    // The longest positive implies the shorter ones on its chain, so it alone is kept. For
    // example, positives en and en-gb with negatives de, en-gb-oed and en-gb-oed-a reduce to
    // positive en-gb and negative en-gb-oed.
    const LanguageRange* p = positives.empty() ? nullptr : positives.back();
    // Shorter negatives must come first, so that a range is already kept when its extensions are
    // tested against it. This is also the order in which they are stored in the result.
    std::sort(negatives.begin(), negatives.end(), [](auto* a, auto* b) { return shortlex_less(*a, *b); });
    LanguageRangeConjunction out;
    if (p) out.literals.push_back({*p, 1});
    size_t first_negative = out.literals.size();
    for (const LanguageRange* n : negatives) {
        if (p) {
            // A negative that is a prefix of the positive rejects every tag the positive accepts,
            // so nothing is left.
            if (range_is_prefix(*n, *p)) return std::nullopt;
            // A negative on another branch can never match a tag that the positive matches, so it
            // adds no restriction.
            if (!range_is_prefix(*p, *n)) continue;
        }
        bool extends_kept = false;
        // A kept negative already rejects all tags matched by its extensions, so the longer one is
        // redundant.
        for (size_t k = first_negative; k < out.literals.size() && !extends_kept; ++k)
            extends_kept = range_is_prefix(out.literals[k].range, *n);
        if (!extends_kept) out.literals.push_back({*n, 0});
    }
    return out;
}

// Writes g in base 36 with a as the zero digit, most significant digit first: 0 gives a, 35 gives
// 9 and 36 gives ba. The do loop makes zero yield one digit.
std::string base36(uint64_t g) {
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[g % 36]);
        g /= 36;
    } while (g != 0);
    return s;
}

std::string last_chars(const std::string& s, size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

// Adds the opposite of one literal to a copy of the base. The result may be contradictory or
// redundant, and the caller normalises it.
LanguageRangeConjunction negate_into(const LanguageRangeConjunction& base, const LanguageRangeLiteral& literal) {
    LanguageRangeConjunction extended = base;
    extended.literals.push_back({literal.range, static_cast<uint8_t>(literal.polarity ? 0 : 1)});
    return extended;
}

// Charges `count` more conjunctions and polls at every stride crossed.
DatatypeStatus charge_conjunctions(uint64_t& built, uint64_t count, const DataRangeWireLimits& limits,
                                   DatatypeControl& control) {
    // An overflowing sum is reported as the largest uint64_t. A total equal to the limit is still
    // allowed, and a rejected charge leaves the running count unchanged.
    auto sum = common::checked_add(built, count);
    uint64_t total = sum.value_or(std::numeric_limits<uint64_t>::max());
    if (!sum || total > limits.max_dnf_clauses)
        return common::fail(datatype_resource_limit_error("max_dnf_clauses", total, limits.max_dnf_clauses));
    // A zero stride is treated as one to avoid dividing by zero. With stride 100, going from 90 to
    // 110 changes the quotient from 0 to 1 and polls; one charge polls at most once, however many
    // strides it spans.
    uint64_t stride = limits.cancellation_poll_stride == 0 ? 1 : limits.cancellation_poll_stride;
    bool crosses = built / stride != total / stride;
    built = total;
    if (crosses) return control.poll();
    return {};
}

}  // namespace

std::string lowercase_language_tag(std::string_view tag) {
    std::string out(tag);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Consumes the subtags left to right, each optional part taking those that fit its shape, and
// accepts only if none remain. Uppercase input is rejected, so callers lowercase first.
bool is_well_formed_language_tag(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
    }
    auto subtags = split_dash(text);
    for (auto s : subtags)
        if (s.empty()) return false;
    for (auto row : GRANDFATHERED_LANGUAGE_TAGS)
        if (row == text) return true;
    size_t i = 0;
    const size_t n = subtags.size();
    if (subtags[0] == "x") {
        if (n < 2) return false;
        for (i = 1; i < n; ++i)
            if (!alnums(subtags[i], 1, 8)) return false;
        return true;
    }
    if (!letters(subtags[0], 2, 8)) return false;
    size_t language_length = subtags[0].size();
    i = 1;
    // Up to three 3-letter subtags may follow a language of two or three letters. In
    // zh-cmn-hans-cn this step takes cmn, the next hans as script and the one after cn as region.
    if (language_length <= 3)
        for (int extlangs = 0; extlangs < 3 && i < n && letters(subtags[i], 3, 3); ++extlangs) ++i;
    if (i < n && letters(subtags[i], 4, 4)) ++i;
    if (i < n && (letters(subtags[i], 2, 2) || (subtags[i].size() == 3 && all_of(subtags[i], is_digit)))) ++i;
    // A repeated variant makes the tag ill-formed, so de-1996-1996 is rejected.
    std::set<std::string_view> variants;
    while (i < n && is_variant(subtags[i])) {
        if (!variants.insert(subtags[i]).second) return false;
        ++i;
    }
    std::set<char> singletons;
    // Each singleton may open one extension and needs at least one subtag of 2 to 8 characters
    // after it, so en-a is rejected and en-a-bb accepted. The letter x is left out because it
    // starts the private-use part.
    while (i < n && subtags[i].size() == 1 && is_alnum(subtags[i][0]) && subtags[i][0] != 'x') {
        if (!singletons.insert(subtags[i][0]).second) return false;
        ++i;
        size_t begun = i;
        while (i < n && alnums(subtags[i], 2, 8)) ++i;
        if (i == begun) return false;
    }
    // Private-use subtags may be a single character, which would end an extension. This part
    // therefore comes last and takes everything that follows.
    if (i < n && subtags[i] == "x") {
        ++i;
        size_t begun = i;
        while (i < n && alnums(subtags[i], 1, 8)) ++i;
        if (i == begun) return false;
    }
    // Leftover subtags mean some part was out of order or had no valid shape. In en-gb-oe, the
    // final oe fits no position after the region, so i stops at 2 of 3.
    return i == n;
}

bool language_range_matches_tag(const LanguageRange& range, std::string_view tag) {
    return matches_split(range, split_dash(tag));
}

// Every literal must agree with its polarity, so a conjunction without literals accepts any tag.
// Well-formedness is not checked here; the witness search tests it separately.
bool language_tag_satisfies_conjunction(const LanguageRangeConjunction& conjunction, std::string_view tag) {
    auto split = split_dash(tag);
    for (const auto& literal : conjunction.literals)
        if (matches_split(literal.range, split) != (literal.polarity != 0)) return false;
    return true;
}

// The wildcard becomes one conjunction without literals, which differs from an empty list that
// admits nothing. Other values are lowercased and checked subtag by subtag: De-1996 becomes de,
// 1996, while an empty value, a doubled dash or en-* is an error.
DatatypeResult<LanguageRangeDnf> parse_language_range_facet(std::string_view value) {
    if (value == "*") return LanguageRangeDnf{{LanguageRangeConjunction{}}};
    auto error = [] { return common::fail(datatype_invalid_error("rdf:langRange requires an RFC 4647 basic language range")); };
    LanguageRange range;
    auto parts = split_dash(value);
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string subtag(parts[i]);
        for (char& c : subtag)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The first subtag may be a single letter, so ranges such as x or i are accepted although
        // neither is a tag by itself.
        bool ok = i == 0 ? letters(subtag, 1, 8) : alnums(subtag, 1, 8);
        if (!ok) return error();
        range.subtags.push_back(std::move(subtag));
    }
    std::vector<LanguageRangeConjunction> one;
    one.push_back(LanguageRangeConjunction{{LanguageRangeLiteral{std::move(range), 1}}});
    return normalize_language_range_dnf(std::move(one));
}

LanguageRangeDnf normalize_language_range_dnf(std::vector<LanguageRangeConjunction> conjunctions) {
    // The set sorts the conjunctions and removes duplicates, making the result independent of
    // input order. Contradictory ones are dropped, so an empty list means no tag is admitted.
    // Conjunctions are not compared for overlap: en and en-gb both stay.
    std::set<LanguageRangeConjunction> kept;
    for (const auto& conjunction : conjunctions)
        if (auto normal = normalize_conjunction(conjunction)) kept.insert(std::move(*normal));
    LanguageRangeDnf out;
    out.conjunctions.assign(kept.begin(), kept.end());
    return out;
}

// Distributes the conjunction over both lists by joining each left conjunction with each right
// one, then normalises. Joining en with en-gb leaves en-gb, and joining en with de drops out.
DatatypeResult<LanguageRangeDnf> conjoin_language_range_dnfs(const LanguageRangeDnf& a, const LanguageRangeDnf& b,
                                                             const DataRangeWireLimits& limits,
                                                             DatatypeControl& control) {
    TW_TRY_STATUS(control.poll());
    // The full product is checked before reserve, so an oversized request fails without
    // allocating. An overflowing product saturates and so exceeds any smaller limit.
    uint64_t product =
        common::checked_mul(a.conjunctions.size(), b.conjunctions.size()).value_or(std::numeric_limits<uint64_t>::max());
    if (product > limits.max_dnf_clauses)
        return common::fail(datatype_resource_limit_error("max_dnf_clauses", product, limits.max_dnf_clauses));
    std::vector<LanguageRangeConjunction> pairs;
    pairs.reserve(product);
    uint64_t built = 0;
    for (const auto& left : a.conjunctions)
        for (const auto& right : b.conjunctions) {
            TW_TRY_STATUS(charge_conjunctions(built, 1, limits, control));
            LanguageRangeConjunction joined = right;
            joined.literals.insert(joined.literals.end(), left.literals.begin(), left.literals.end());
            pairs.push_back(std::move(joined));
        }
    return normalize_language_range_dnf(std::move(pairs));
}

// Negates the union by conjoining the negation of each member, and a member is negated by choosing
// one literal to flip. For positive en with negative en-gb, the choices are negative en or
// positive en-gb.
DatatypeResult<LanguageRangeDnf> complement_language_range_union(
    const std::vector<LanguageRangeConjunction>& conjunctions, const DataRangeWireLimits& limits,
    DatatypeControl& control) {
    TW_TRY_STATUS(control.poll());
    // A member without literals admits all tags, so its complement is empty.
    for (const auto& c : conjunctions)
        if (c.literals.empty()) return LanguageRangeDnf{};
    // Starts from the formula that admits everything, which is also the result when there is
    // nothing to exclude.
    LanguageRangeDnf current{{LanguageRangeConjunction{}}};
    uint64_t built = 0;
    for (const auto& excluded : conjunctions) {
        uint64_t step = common::checked_mul(current.conjunctions.size(), excluded.literals.size())
                            .value_or(std::numeric_limits<uint64_t>::max());
        // Each factor's list is bounded by itself, not by the running total.
        built = 0;
        TW_TRY_STATUS(charge_conjunctions(built, step, limits, control));
        std::vector<LanguageRangeConjunction> next;
        next.reserve(step);
        for (const auto& base : current.conjunctions)
            for (const auto& literal : excluded.literals) next.push_back(negate_into(base, literal));
        current = normalize_language_range_dnf(std::move(next));
        TW_TRY_STATUS(control.poll());
        // Once no conjunction is left, further factors cannot add any.
        if (current.conjunctions.empty()) break;
    }
    return current;
}

// Returns none when the conjunction admits unboundedly many tags and an empty set when it admits
// none; callers must keep the two apart. Expects the canonical form, where at most one positive
// literal exists.
std::optional<std::set<std::string>> finite_language_tags(const LanguageRangeConjunction& conjunction) {
    const LanguageRangeLiteral* p = nullptr;
    for (const auto& literal : conjunction.literals)
        if (literal.polarity) {
            p = &literal;
            break;
        }
    if (!p) return std::nullopt;
    std::set<std::string> out;
    const std::string& first = p->range.subtags.front();
    // No language subtag is a single letter, and the one-letter starts in the table are all i, so
    // any other such range admits nothing.
    if (first.size() == 1 && first != "x" && first != "i") return out;
    if (first == "i") {
        for (size_t r = kFirstIRow; r < kFirstIRow + kIRowCount; ++r)
            if (language_tag_satisfies_conjunction(conjunction, GRANDFATHERED_LANGUAGE_TAGS[r]))
                out.emplace(GRANDFATHERED_LANGUAGE_TAGS[r]);
        return out;
    }
    std::string joined = join_range(p->range);
    // These rows do not fit the grammar and no longer tag extends them, so a range equal to one
    // admits at most that tag itself.
    for (std::string_view closed : {"en-gb-oed", "sgn-be-fr", "sgn-be-nl", "sgn-ch-de"})
        if (joined == closed) {
            if (language_tag_satisfies_conjunction(conjunction, joined)) out.insert(joined);
            return out;
        }
    // A witness is taken to mean an unbounded set: en admits en-x-a, en-x-aa and so on. A range
    // such as en-gb-oe cannot be completed to a tag and gives the empty set.
    if (find_language_tag_witness(conjunction)) return std::nullopt;
    return out;
}

LanguageTagCount count_language_range_tags(const LanguageRangeDnf& dnf) {
    // Collecting the tags in one set counts those shared by several conjunctions once: i together
    // with i-ami gives 13, not 14.
    std::set<std::string> all;
    for (const auto& conjunction : dnf.conjunctions) {
        auto tags = finite_language_tags(conjunction);
        if (!tags) return LanguageTagCount{true, 0};
        all.insert(tags->begin(), tags->end());
    }
    return LanguageTagCount{false, all.size()};
}

// True for an empty list. One conjunction with a tag, or with unboundedly many, is enough to make
// it false.
bool language_ranges_admit_no_tag(const LanguageRangeDnf& dnf) {
    for (const auto& conjunction : dnf.conjunctions) {
        auto tags = finite_language_tags(conjunction);
        if (!tags || !tags->empty()) return false;
    }
    return true;
}

// Considers only negatives exactly one subtag longer than the positive, because those rule out a
// next subtag completely. Deeper negatives are left to the final check of each tag.
std::set<std::string> excluded_next_subtags(const LanguageRangeConjunction& conjunction, const LanguageRange& positive) {
    std::set<std::string> out;
    for (const auto& literal : conjunction.literals)
        if (!literal.polarity && literal.range.subtags.size() == positive.subtags.size() + 1 &&
            range_is_prefix(positive, literal.range))
            out.insert(literal.range.subtags.back());
    return out;
}

// Offers each counter value in several lengths, since what may follow a range depends on where it
// stops. Value 0 gives a, aa, aaaa and aaaaa. Later values may repeat a candidate, which costs
// only another test.
std::vector<std::string> subtag_candidates(uint64_t n) {
    std::vector<std::string> out;
    uint64_t count = std::max<uint64_t>(n, 8);
    for (uint64_t g = 0; g < count; ++g) {
        std::string s = base36(g);
        std::string padded(4, 'a');
        padded.append(s);
        out.push_back(last_chars(s, 8));
        out.push_back(primary_subtag_candidate(s));
        out.push_back(last_chars(padded, 4));
        out.push_back(last_chars(padded, 5));
    }
    return out;
}

// Gives two characters whatever the input length: a becomes aa, and cba becomes ba.
std::string primary_subtag_candidate(std::string_view s) {
    if (s.size() >= 2) return std::string(s.substr(s.size() - 2));
    std::string text(1, 'a');
    text.append(s);
    return text;
}

std::optional<std::string> language_subtag_of_letters(uint64_t k) {
    uint64_t count = 26 * 26;
    // Skips whole lengths, starting with the 676 two-letter subtags, then writes the remainder in
    // base 26. Thus k = 26 gives ba, and k = 676 becomes 0 at length three and gives aaa.
    for (size_t length = 2; length <= 8; ++length, count *= 26) {
        if (k >= count) {
            k -= count;
            continue;
        }
        std::string subtag(length, 'a');
        for (size_t i = length; i-- > 0; k /= 26) subtag[i] = static_cast<char>('a' + k % 26);
        return subtag;
    }
    return std::nullopt;
}

// Returns one well-formed tag that satisfies the conjunction, or none if the search finds nothing.
// Each candidate passes both checks before being returned, so a result is correct even when the
// candidate list is broader than needed.
std::optional<std::string> find_language_tag_witness(const LanguageRangeConjunction& conjunction) {
    const LanguageRangeLiteral* p = nullptr;
    for (const auto& literal : conjunction.literals)
        if (literal.polarity) {
            p = &literal;
            break;
        }
    auto passes = [&](const std::string& tag) {
        return is_well_formed_language_tag(tag) && language_tag_satisfies_conjunction(conjunction, tag);
    };
    if (p) {
        // The range itself is tried first, then the range plus one subtag. For en-a the tag alone
        // is ill-formed and en-a-a is too short for an extension, so en-a-aa is returned.
        std::string t = join_range(p->range);
        if (passes(t)) return t;
        auto excluded = excluded_next_subtags(conjunction, p->range);
        // Asking for more counter values than there are excluded subtags leaves some candidates
        // over after the exclusions.
        for (const auto& c : subtag_candidates(excluded.size() + 2)) {
            if (excluded.count(c)) continue;
            std::string tag = t + "-" + c;
            if (passes(tag)) return tag;
        }
        return std::nullopt;
    }
    // Without a positive range a one-subtag tag is ruled out only by a
    // negative range equal to it, so among the first n + 1 language subtags
    // of letters (aa, ab, ..., zz, aaa, ...) one passes when n negatives
    // have one subtag.
    uint64_t single_negatives = 0;
    // Negatives with several subtags are not counted, as they cannot match a tag of one subtag.
    for (const auto& literal : conjunction.literals)
        if (!literal.polarity && literal.range.subtags.size() == 1) ++single_negatives;
    for (uint64_t k = 0; k <= single_negatives; ++k) {
        auto tag = language_subtag_of_letters(k);
        if (!tag) break;
        if (passes(*tag)) return tag;
    }
    return std::nullopt;
}

}  // namespace tarnwick::datatypes
