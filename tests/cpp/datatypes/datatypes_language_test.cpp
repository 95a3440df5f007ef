// Language tags and language-range formulas: well-formedness tables, the
// canonical form, and a brute-force check that normalisation, conjunction and
// complement keep the set of matched tags over a small universe of tags.
#include <gtest/gtest.h>

#include <random>

#include "datatypes/language.hpp"

namespace tarnwick::datatypes {
namespace datatypes_language_test {

// Checks language tags and formulas over language ranges, where a formula is a union of
// conjunctions and each conjunction lists ranges with polarity 1 (must match) or 0 (must not). The
// helpers range and conj build these values from short text, and the random generators build them
// from a seeded engine. Results are compared with fixed tables and, for the three set operations,
// with direct matching over a small list of tags. QuietControl sits under DatatypeControl to count
// polls and, once fail is set, to refuse them.
class QuietControl final : public lib::OperationControl {
public:
    lib::NativeStatus poll_operation_control() override {
        // Counted before the failure check, so a refused poll is included too.
        ++polls;
        if (fail) return common::fail(lib::make_native_error(lib::ExceptionKind::ReasonerInterruptedError,
                                                               "REASONER_INTERRUPTED", "stop"));
        return {};
    }
    // The byte count is ignored, but the call still adds to polls, so a memory observation inside
    // an operation would show up in exact poll counts.
    lib::NativeStatus observe_memory_and_poll(uint64_t) override { return poll_operation_control(); }
    uint64_t polls = 0;
    bool fail = false;
};

// Splits at each dash without checking or lowercasing: "en-us" finds the dash at 2, stores "en",
// restarts at 3 and stores "us". Empty text gives one empty subtag, and "en-" gives "en" and an
// empty one.
LanguageRange range(std::string_view text) {
    LanguageRange r;
    size_t start = 0;
    while (true) {
        size_t dash = text.find('-', start);
        r.subtags.emplace_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos) return r;
        start = dash + 1;
    }
}

// "+en -en-us" style.
LanguageRangeConjunction conj(std::string_view text) {
    // Empty text skips the loop and yields a conjunction with no literals, which every tag
    // satisfies.
    LanguageRangeConjunction c;
    size_t start = 0;
    while (start < text.size()) {
        size_t space = text.find(' ', start);
        // The end of the text stands in for the last space, so start becomes size + 1 and the loop
        // ends.
        if (space == std::string_view::npos) space = text.size();
        auto item = text.substr(start, space - start);
        // A sign other than '+' is taken as negative. Items must be separated by exactly one
        // space, because a doubled space gives an empty item and substr(1) on it throws.
        c.literals.push_back({range(item.substr(1)), static_cast<uint8_t>(item[0] == '+' ? 1 : 0)});
        start = space + 1;
    }
    return c;
}

TEST(LanguageTags, WellFormednessTable) {
    // The accepted form is lowercase only. A singleton such as "a" needs a following subtag of at
    // least two characters and may not repeat, a variant may not repeat either, and at most three
    // extended language subtags are taken. The "i-" tags are a fixed list, so "i-klingon" passes
    // and "i-foo" does not.
    const std::pair<const char*, bool> cases[] = {
        {"en", true},           {"en-us", true},       {"zh-hant-tw", true},   {"de-ch-1901", true},
        {"i-klingon", true},    {"x-private", true},   {"sgn-be-fr", true},    {"en-a-bb-b-cc", true},
        {"zh-yue-abc-def", true}, {"en-us-x-a", true}, {"de-419", true},       {"sl-rozaj-biske", true},
        {"EN", false},          {"en-", false},        {"en--us", false},      {"e", false},
        {"en-a", false},        {"en-1901-1901", false}, {"x", false},         {"i-foo", false},
        {"en-a-bb-a-cc", false}, {"zh-abc-def-ghi-jkl", false}, {"en-x", false}, {"", false},
        {"-en", false},         {"en-us-", false},     {"abcdefghi", false},   {"en_us", false},
        {"\xc3\xa9n", false},   {"en-abcdefghi", false}, {"en-a-b", false},    {"en-us-us", false},
    };
    for (auto [tag, expected] : cases) EXPECT_EQ(is_well_formed_language_tag(tag), expected) << tag;
}

TEST(LanguageRanges, FacetValuesParseLowercasedOrFail) {
    auto upper = parse_language_range_facet("EN-US");
    ASSERT_TRUE(upper.ok());
    EXPECT_EQ(upper->conjunctions, std::vector<LanguageRangeConjunction>{conj("+en-us")});
    auto star = parse_language_range_facet("*");
    ASSERT_TRUE(star.ok());
    // The star becomes one conjunction without literals, which matches everything; an empty list
    // of conjunctions would match nothing.
    EXPECT_EQ(star->conjunctions, std::vector<LanguageRangeConjunction>{LanguageRangeConjunction{}});
    // A star is accepted only as the whole value, and the first subtag may not start with a digit.
    for (const char* bad : {"", "en-*", "-en", "en--us", "1en", "abcdefghi", "en-abcdefghi", "\xc3\xa9", "*-en"}) {
        auto result = parse_language_range_facet(bad);
        ASSERT_FALSE(result.ok()) << bad;
        EXPECT_TRUE(is_datatype_invalid(result.error()));
        EXPECT_EQ(result.error().message, "rdf:langRange requires an RFC 4647 basic language range");
    }
}

TEST(LanguageRanges, NormalisationTable) {
    // A contradiction removes the whole conjunction: no tag can start with both en and fr. Of
    // nested positive ranges the narrower stays, of nested negative ones the wider, and a negative
    // range that cannot overlap the positive one is dropped. Conjunctions are sorted and
    // duplicates merged, but one is not absorbed by another: the empty conjunction already covers
    // "+en", yet both remain.
    const std::pair<std::vector<const char*>, std::vector<const char*>> cases[] = {
        {{"+en -en"}, {}},
        {{"+en +fr"}, {}},
        {{"+en -en-us"}, {"+en -en-us"}},
        {{"+en-us -fr"}, {"+en-us"}},
        {{"+en -en-us -en-us-x"}, {"+en -en-us"}},
        {{"+en +en-us"}, {"+en-us"}},
        {{"-fr -en -en-us"}, {"-en -fr"}},
        {{"+en-us -en"}, {}},
        {{"+fr", "+en", "+fr"}, {"+en", "+fr"}},
        {{"", "+en", ""}, {"", "+en"}},
        {{}, {}},
    };
    for (const auto& [input, expected] : cases) {
        std::vector<LanguageRangeConjunction> in, want;
        for (auto c : input) in.push_back(conj(c));
        for (auto c : expected) want.push_back(conj(c));
        EXPECT_EQ(normalize_language_range_dnf(in).conjunctions, want) << (input.empty() ? "" : input[0]);
    }
}

TEST(LanguageRanges, FiniteSetsCountsAndWitnesses) {
    // An empty optional means infinitely many tags, while a present but empty set means none, so
    // callers must tell the two apart.
    EXPECT_FALSE(finite_language_tags(conj("+en")).has_value());
    EXPECT_EQ(finite_language_tags(conj("+en-gb-oed")), std::set<std::string>{"en-gb-oed"});
    EXPECT_EQ(finite_language_tags(conj("+en-gb-oed -en-gb-oed"))->size(), 0u);
    // Only the listed "i-" tags begin with i, so the set is finite; taking out i-klingon leaves 13
    // - 1 = 12.
    EXPECT_EQ(finite_language_tags(conj("+i"))->size(), 13u);
    auto without_klingon = finite_language_tags(conj("+i -i-klingon"));
    ASSERT_TRUE(without_klingon.has_value());
    EXPECT_EQ(without_klingon->size(), 12u);
    EXPECT_FALSE(without_klingon->count("i-klingon"));
    EXPECT_TRUE(finite_language_tags(conj("+q"))->empty());
    EXPECT_FALSE(finite_language_tags(conj("-en")).has_value());

    // A witness must be a complete tag, so a range that is not one gets extended: "x" needs a
    // further subtag, and "en-a" needs one of two or more characters. In the last row the
    // candidates "a" and "aa" are excluded, and the next one, "aaaa", is used.
    const std::pair<const char*, std::optional<std::string>> witnesses[] = {
        {"+en", "en"},   {"+x", "x-a"}, {"+en-a", "en-a-aa"}, {"+q", std::nullopt},
        {"-aa", "ab"},   {"+en -en", std::nullopt}, {"+en-us -en-us", std::nullopt},
        {"+x -x-a -x-aa", "x-aaaa"},
    };
    for (const auto& [c, want] : witnesses) {
        auto got = find_language_tag_witness(conj(c));
        EXPECT_EQ(got, want) << c;
        if (got) {
            EXPECT_TRUE(is_well_formed_language_tag(*got));
            EXPECT_TRUE(language_tag_satisfies_conjunction(conj(c), *got));
        }
    }
    auto candidates = subtag_candidates(0);
    // Each stem comes in four spellings of length 1, 2, 4 and 5, padded on the left with 'a', so
    // 32 entries are 8 stems.
    ASSERT_EQ(candidates.size(), 32u);
    EXPECT_EQ(std::vector<std::string>(candidates.begin(), candidates.begin() + 9),
              (std::vector<std::string>{"a", "aa", "aaaa", "aaaaa", "b", "ab", "aaab", "aaaab", "c"}));
    // Index 36 * 4 is the first spelling of stem 36. Counting in base 36 with 'a' as zero, 36 is
    // one and zero, hence "ba".
    EXPECT_EQ(subtag_candidates(37)[36 * 4], "ba");

    EXPECT_TRUE(language_ranges_admit_no_tag(LanguageRangeDnf{}));
    EXPECT_FALSE(language_ranges_admit_no_tag(LanguageRangeDnf{{LanguageRangeConjunction{}}}));
    // A union is empty only when each of its conjunctions is: no tag starts with q, and the other
    // one contradicts itself.
    EXPECT_TRUE(language_ranges_admit_no_tag(LanguageRangeDnf{{conj("+q"), conj("+en-gb-oed -en")}}));
    // The three parts add up to 12 + 1 + 1 = 14 tags.
    EXPECT_EQ(count_language_range_tags(LanguageRangeDnf{{conj("+i -i-ami"), conj("+i-ami"), conj("+sgn-be-fr")}}),
              (LanguageTagCount{false, 14}));
    EXPECT_TRUE(count_language_range_tags(LanguageRangeDnf{{conj("+i"), conj("+en")}}).infinite);
}

// Every dash-joined sequence of 1..3 subtags over {a, b, c}: normalisation,
// conjunction and complement must keep exactly the matched tags.
std::vector<std::string> universe() {
    // Gives 3 + 9 + 27 = 39 strings. Many, such as "a", are not well-formed tags, which does no
    // harm because matching only compares subtags. Random ranges have at most two subtags, so even
    // the longest has longer strings below it.
    std::vector<std::string> out;
    const char* letters[] = {"a", "b", "c"};
    for (auto x : letters) {
        out.push_back(x);
        for (auto y : letters) {
            out.push_back(std::string(x) + "-" + y);
            for (auto z : letters) out.push_back(std::string(x) + "-" + y + "-" + z);
        }
    }
    return out;
}

bool satisfies(const std::vector<LanguageRangeConjunction>& dnf, const std::string& tag) {
    for (const auto& c : dnf)
        if (language_tag_satisfies_conjunction(c, tag)) return true;
    return false;
}

LanguageRangeConjunction random_conjunction(std::mt19937& rng) {
    LanguageRangeConjunction c;
    // Zero literals is a wanted outcome, as it produces the conjunction that matches everything.
    // With three letters and short ranges, duplicates and contradictions turn up often.
    int literals = static_cast<int>(rng() % 4);
    for (int i = 0; i < literals; ++i) {
        LanguageRange r;
        int length = 1 + static_cast<int>(rng() % 2);
        for (int k = 0; k < length; ++k) r.subtags.push_back(std::string(1, static_cast<char>('a' + rng() % 3)));
        c.literals.push_back({r, static_cast<uint8_t>(rng() % 2)});
    }
    return c;
}

std::vector<LanguageRangeConjunction> random_dnf(std::mt19937& rng) {
    std::vector<LanguageRangeConjunction> out;
    int count = static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) out.push_back(random_conjunction(rng));
    return out;
}

bool is_canonical(const LanguageRangeDnf& dnf) {
    // A normal form must be left unchanged by a second normalisation, so this also checks order
    // and duplicates.
    return normalize_language_range_dnf(dnf.conjunctions) == dnf;
}

TEST(LanguageRanges, OperationsAgreeWithBruteForceOverSmallTags) {
    // The fixed seed and the plain remainder arithmetic repeat the same cases on each run; adding
    // or reordering rng calls changes all later cases.
    std::mt19937 rng(20261214);
    const auto tags = universe();
    QuietControl quiet;
    DatatypeControl control(quiet);
    DataRangeWireLimits limits;
    for (int round = 0; round < 400; ++round) {
        auto a = random_dnf(rng), b = random_dnf(rng);
        auto na = normalize_language_range_dnf(a), nb = normalize_language_range_dnf(b);
        ASSERT_TRUE(is_canonical(na));
        // Conjunction is given the normalised inputs, whereas the complement below takes the raw
        // list a.
        auto both = conjoin_language_range_dnfs(na, nb, limits, control);
        ASSERT_TRUE(both.ok());
        EXPECT_TRUE(is_canonical(*both));
        auto complement = complement_language_range_union(a, limits, control);
        ASSERT_TRUE(complement.ok());
        EXPECT_TRUE(is_canonical(*complement));
        // Normalising each factor on the way gives the one canonical form of
        // the whole product.
        std::vector<LanguageRangeConjunction> product{LanguageRangeConjunction{}};
        // Builds the complement by De Morgan: pick one literal from each conjunction, flip it, and
        // join the picks. For "+a -b" or "+c" this gives "-a -c" and "+b -c". A conjunction
        // without literals offers no pick, so next stays empty and the product becomes empty, as
        // the complement of everything should be.
        for (const auto& c : a) {
            std::vector<LanguageRangeConjunction> next;
            for (const auto& base : product)
                for (const auto& l : c.literals) {
                    auto e = base;
                    e.literals.push_back({l.range, static_cast<uint8_t>(1 - l.polarity)});
                    next.push_back(e);
                }
            product = next;
        }
        EXPECT_EQ(*complement, normalize_language_range_dnf(product));
        // Matching tag by tag does not depend on the canonical form, so it would catch an error
        // that both sides of the comparison above share.
        for (const auto& tag : tags) {
            bool in_a = satisfies(a, tag), in_b = satisfies(b, tag);
            ASSERT_EQ(satisfies(na.conjunctions, tag), in_a) << tag;
            ASSERT_EQ(satisfies(both->conjunctions, tag), in_a && in_b) << tag;
            ASSERT_EQ(satisfies(complement->conjunctions, tag), !in_a) << tag;
        }
    }
}

TEST(LanguageRanges, ProductsAreBoundedAndPolled) {
    QuietControl quiet;
    DatatypeControl control(quiet);
    DataRangeWireLimits limits;
    limits.max_dnf_clauses = 3;
    LanguageRangeDnf four{{conj("+a"), conj("+b"), conj("+c"), conj("+d")}};
    LanguageRangeDnf any{{LanguageRangeConjunction{}}};
    // Four conjunctions times one make four, one over the limit of 3, even though the factor any
    // changes nothing.
    auto too_many = conjoin_language_range_dnfs(four, any, limits, control);
    ASSERT_FALSE(too_many.ok());
    EXPECT_STREQ(too_many.error().limit, "max_dnf_clauses");
    EXPECT_EQ(too_many.error().observed, 4u);
    EXPECT_EQ(too_many.error().allowed, 3u);
    // One conjunction of four negative literals flips into four conjunctions of one literal each,
    // so the complement can exceed the clause limit from a single input.
    auto complement = complement_language_range_union({conj("-a -b -c -d")}, limits, control);
    ASSERT_FALSE(complement.ok());
    EXPECT_STREQ(complement.error().limit, "max_dnf_clauses");

    limits.max_dnf_clauses = 100;
    limits.cancellation_poll_stride = 2;
    // The earlier calls polled the same control, so only the difference is meaningful.
    uint64_t before = quiet.polls;
    ASSERT_TRUE(conjoin_language_range_dnfs(four, any, limits, control).ok());
    EXPECT_EQ(quiet.polls - before, 3u);  // entry, then after 2 and 4 conjunctions
    quiet.fail = true;
    auto stopped = complement_language_range_union({conj("+a")}, limits, control);
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(is_datatype_cancelled(stopped.error()));
    // The datatype error says only that work was cancelled; the native code is read from the
    // control.
    EXPECT_EQ(control.first_error()->code, "REASONER_INTERRUPTED");
    // The complement of nothing admits every tag; of everything, none.
    quiet.fail = false;
    // The control still holds its first error, yet new work succeeds, since a kept error does not
    // make later polls fail.
    EXPECT_EQ(complement_language_range_union({}, limits, control)->conjunctions.size(), 1u);
    EXPECT_TRUE(complement_language_range_union({LanguageRangeConjunction{}}, limits, control)->conjunctions.empty());
}

}  // namespace datatypes_language_test
}  // namespace tarnwick::datatypes
