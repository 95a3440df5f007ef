// Pattern engine by example: normal-form constructors, interval sets, parser
// errors with their positions, categories, automata, counts, enumeration,
// witnesses, length patterns and string-range cells, and every limit firing
// with its name.
#include <gtest/gtest.h>

#include "datatypes/xsd_regex/match.hpp"
#include "datatypes/xsd_regex/parser.hpp"

namespace tarnwick::datatypes::xsd_regex {
namespace xsd_regex_engine_test {

// Exercises the pattern engine from the bottom up: tree constructors and interval sets first, then
// derivatives and work charging, the parser, automata, the language questions and string ranges.
// Control stands in for the caller's interrupt and memory hook, counting polls and failing on
// demand. The small helpers below it run one parse or match with a fresh Control, so a test's own
// poll count covers only the calls it makes directly. Limit tests share one pattern: the largest
// admitted value passes, and one more fails with the limit's name, the observed value and the
// allowed value.
class Control final : public lib::OperationControl {
public:
    lib::NativeStatus poll_operation_control() override {
        ++polls;
        // The count is raised before the comparison, so a setting of 3 lets three polls pass and
        // fails the fourth. Later polls fail too, because the count never goes back.
        if (interrupt_after && polls > *interrupt_after)
            return common::fail(
                lib::make_native_error(lib::ExceptionKind::ReasonerInterruptedError, "REASONER_INTERRUPTED", "stop"));
        return {};
    }
    // A memory report is also a poll: it raises the same counter and can be interrupted in the
    // same way. The peak is recorded first, so it includes the report that gets interrupted.
    lib::NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        max_observed = std::max(max_observed, bytes);
        return poll_operation_control();
    }
    uint64_t polls = 0;
    uint64_t max_observed = 0;
    std::optional<uint64_t> interrupt_after;
};

// The interval ends are inclusive, so a class with equal ends holds exactly one code point.
RegexNode cls(uint32_t c) { return make_char_class({{c, c}}); }

// A failed parse is recorded but does not stop the test. The caller gets the empty language, a
// valid pattern that matches nothing, so later checks still run.
XsdPattern parse(std::string_view text, XsdRegexLimits limits = {}) {
    Control control;
    auto result = parse_xsd_pattern(text, limits, control);
    // The message is read only when the result failed, since a successful result has no error to
    // read.
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : new_xsd_pattern(make_empty_language());
}

// Unlike parse, this records no failure of its own, so both outcomes can be compared as text.
// Success becomes "ok", which none of the expected messages equals.
std::string parse_error(std::string_view text, XsdRegexLimits limits = {}) {
    Control control;
    auto result = parse_xsd_pattern(text, limits, control);
    return result.ok() ? "ok" : result.error().message;
}

// An engine error also returns false, which would satisfy a check for no match. The expectation
// inside still fails the test, so an error cannot pass for a mismatch.
bool matches(const XsdPattern& p, std::string_view text) {
    Control control;
    auto result = match_xsd_pattern(p, text, XsdRegexLimits{}, control);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().message);
    return result.ok() && *result;
}

// It returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void expect_limit(const DatatypeError& error, const char* limit, uint64_t observed, uint64_t allowed) {
    EXPECT_TRUE(is_datatype_resource_limit(error)) << error.message;
    ASSERT_NE(error.limit, nullptr) << error.message;
    EXPECT_STREQ(error.limit, limit);
    EXPECT_EQ(error.message, std::string("native datatype resource limit exceeded: ") + limit);
    EXPECT_EQ(error.observed, observed);
    EXPECT_EQ(error.allowed, allowed);
}

TEST(XsdRegexTrees, ConstructorsKeepTheNormalForm) {
    RegexNode a = cls('a'), b = cls('b'), c = cls('c');
    EXPECT_EQ(make_union({a, b}).kind(), RegexKind::Union);
    // A union of one alternative is that alternative, and a union of none is the language with no
    // members.
    EXPECT_EQ(make_union({make_empty_language()}).kind(), RegexKind::EmptyLanguage);
    EXPECT_EQ(make_union({}).kind(), RegexKind::EmptyLanguage);
    // The duplicate is dropped, and the single alternative left is returned without a union around
    // it.
    EXPECT_TRUE(regex_nodes_equal(make_union({a, cls('a')}), a));
    // Alternatives are kept in a canonical order, so trees built in different orders compare
    // equal.
    EXPECT_TRUE(regex_nodes_equal(make_union({b, a}), make_union({a, b})));
    // Joining nothing gives the empty string, the neutral element of concatenation. It differs
    // from the empty language, which swallows the whole chain on the next line.
    EXPECT_EQ(make_concatenation({}).kind(), RegexKind::EmptyString);
    EXPECT_EQ(make_concatenation({a, make_empty_language(), b}).kind(), RegexKind::EmptyLanguage);
    // A concatenation is a chain of pairs: one before another item is
    // spliced in, one at the end is shared as the tail.
    RegexNode ab = make_concatenation({a, b});
    EXPECT_EQ(concatenation_length(make_concatenation({ab, c})), 3u);
    EXPECT_TRUE(regex_nodes_equal(make_concatenation({ab, c}), make_concatenation({a, make_concatenation({b, c})})));
    // Comparing identities rather than contents shows that the tail is the same node and not an
    // equal copy. The long-length tests at the end rely on this sharing for their speed.
    EXPECT_EQ(make_concatenation({c, ab}).children()[1].identity(), ab.identity());
    // The head of a pair is never itself a concatenation, so equal sequences have one shape
    // however they were grouped.
    EXPECT_NE(make_concatenation({c, ab}).children()[0].kind(), RegexKind::Concatenation);
    // An intersection of no operands restricts nothing, so it is the language of all strings,
    // written as the complement of the empty language.
    RegexNode universal = make_intersection({});
    EXPECT_EQ(universal.kind(), RegexKind::Complement);
    EXPECT_EQ(universal.children()[0].kind(), RegexKind::EmptyLanguage);
    EXPECT_EQ(make_intersection({a, make_complement(a)}).kind(), RegexKind::EmptyLanguage);
    // The universal language is not dropped as a neutral operand. Code that inspects kinds must
    // expect an intersection here, even though it accepts the same strings as a alone.
    EXPECT_EQ(make_intersection({a, universal}).kind(), RegexKind::Intersection);
    EXPECT_TRUE(regex_nodes_equal(make_complement(make_complement(a)), a));
    // Zero repetitions are still allowed when the body has no members, so the star holds the empty
    // string and nothing else.
    EXPECT_EQ(make_star(make_empty_language()).kind(), RegexKind::EmptyString);
    RegexNode star = make_star(a);
    EXPECT_EQ(make_star(star).identity(), star.identity());

    EXPECT_EQ(make_repetition(a, 0, 0).kind(), RegexKind::EmptyString);
    EXPECT_TRUE(regex_nodes_equal(make_repetition(a, 0, std::nullopt), star));
    // An open upper bound becomes the required copies followed by a star, so a{1,} is a then a*.
    EXPECT_TRUE(regex_nodes_equal(make_repetition(a, 1, std::nullopt), make_concatenation({a, star})));
    EXPECT_TRUE(regex_nodes_equal(make_repetition(a, 3, 3), make_concatenation({a, a, a})));
    // The optional part is nested, not listed as separate lengths: a{2,4} is a, a, then nothing or
    // a, and after that a again nothing or a. Lengths 2, 3 and 4 come from one chain that shares
    // its beginning.
    RegexNode expected = make_concatenation(
        {a, a, make_union({make_empty_string(), make_concatenation({a, make_union({make_empty_string(), a})})})});
    EXPECT_TRUE(regex_nodes_equal(make_repetition(a, 2, 4), expected));
}

TEST(XsdRegexTrees, OrderIsKindThenContents) {
    RegexNode a = cls('a'), b = cls('b'), c = cls('c');
    EXPECT_TRUE(compare_regex_nodes(make_char_class({}), a) < 0);
    // A chain that is a prefix of another sorts before it.
    EXPECT_TRUE(compare_regex_nodes(make_concatenation({a, b}), make_concatenation({a, b, c})) < 0);
    EXPECT_TRUE(compare_regex_nodes(make_empty_string(), a) < 0);
    // Both sides wrap the same child, so the kind alone decides the order.
    EXPECT_TRUE(compare_regex_nodes(make_complement(a), make_star(a)) > 0);
    // The operands are built separately, so the zero result comes from equal contents and not from
    // shared nodes.
    EXPECT_TRUE(compare_regex_nodes(make_concatenation({a, b}), make_concatenation({cls('a'), cls('b')})) == 0);
}

TEST(XsdRegexTrees, IntervalSetOperations) {
    // The input is sorted first, and then neighbours are joined as well as overlaps: 1-3, 4-4 and
    // 5-9 have no gap between them and become 1-9.
    EXPECT_EQ(normalize_intervals({{5, 9}, {1, 3}, {4, 4}}), (IntervalSet{{1, 9}}));
    // Cutting 0x41-0x5A out of the middle leaves two pieces that end one below and start one above
    // the cut, at 0x40 and 0x5B.
    EXPECT_EQ(subtract_intervals({{0x20, 0x7E}}, {{0x41, 0x5A}}), (IntervalSet{{0x20, 0x40}, {0x5B, 0x7E}}));
    EXPECT_EQ(complement_in_xml_chars({}), XML_CHAR_RANGES);
    EXPECT_EQ(intersect_with_xml_chars({{0, 0x10FFFF}}), XML_CHAR_RANGES);
    // Surrogate code points are not XML characters, so the whole range disappears.
    EXPECT_EQ(intersect_with_xml_chars({{0xD800, 0xDFFF}}), IntervalSet{});
    // One interval is reversed, and the other ends at 0x110000, one past the last Unicode code
    // point. Both are refused with the same message.
    for (IntervalSet bad : {IntervalSet{{0x61, 0x60}}, IntervalSet{{0x0, 0x110000}}}) {
        auto result = build_interval_set(bad);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "invalid native XSD regex character interval");
    }
}

TEST(XsdRegexTrees, DerivativesAndTheirWork) {
    Control control;
    auto work = start_pattern_work(XsdRegexLimits{}, control);
    ASSERT_TRUE(work.ok());
    RegexNode a = cls('a'), b = cls('b');
    RegexNode tree = make_concatenation({make_star(a), b});
    // For a*b, reading b uses up the star and the b, leaving the empty string. Reading a stays
    // inside the star and gives the same tree back.
    EXPECT_EQ(derive_regex_node(tree, 'b', *work)->kind(), RegexKind::EmptyString);
    EXPECT_TRUE(regex_nodes_equal(*derive_regex_node(tree, 'a', *work), tree));
    // The counter runs on across calls with the same work object, so the cost of one call is the
    // difference from a value taken just before it.
    uint64_t before = work->derivative_counter;
    ASSERT_TRUE(derive_regex_node(make_concatenation({a, b, cls('c')}), 'a', *work).ok());
    EXPECT_EQ(work->derivative_counter - before, 3u);
    RegexDerivativeCache cache;
    // The first cached call fills the cache. The second repeats the same node and character and
    // must add no derivative work at all.
    ASSERT_TRUE(derive_regex_node_cached(tree, 'a', cache, *work).ok());
    before = work->derivative_counter;
    ASSERT_TRUE(derive_regex_node_cached(tree, 'a', cache, *work).ok());
    EXPECT_EQ(work->derivative_counter, before);
}

TEST(XsdRegexWork, ChargesAdmitTheLimitExactlyAndPollAtTheStride) {
    Control control;
    XsdRegexLimits limits;
    limits.max_pattern_transitions = 10;
    auto work = start_pattern_work(limits, control);
    ASSERT_TRUE(work.ok());
    // Charging exactly 10 against a limit of 10 passes. The next single unit brings the total to
    // 11, and that is the observed value reported.
    EXPECT_TRUE(charge_pattern_transitions(*work, 10).ok());
    auto over = charge_pattern_transition(*work);
    ASSERT_FALSE(over.ok());
    expect_limit(over.error(), "max_pattern_transitions", 11, 10);

    auto meter = start_pattern_work(XsdRegexLimits{}, control);
    // The baseline is taken after the meter starts, so polls made while starting are not counted.
    uint64_t polls = control.polls;
    // A charge in bulk must neither skip the poll nor lose the rest: 130 units poll once and carry
    // 2 forward, as 130 = 128 + 2.
    ASSERT_TRUE(charge_derivative_work_units(*meter, 130).ok());
    EXPECT_EQ(control.polls - polls, 1u);
    EXPECT_EQ(meter->poll_counter, 2u);
    // This check takes a total number of states, not an increment, so the figure passed in is the
    // one reported.
    auto states = check_pattern_state_count(*meter, 20001);
    ASSERT_FALSE(states.ok());
    expect_limit(states.error(), "max_pattern_states", 20001, 20000);
}

TEST(XsdRegexParser, SyntaxErrorsNameTheReasonAndPosition) {
    // Positions start at 0 and show where the parser stood when it gave up, which may be after the
    // offending text. For a{2,1} it is 6, past the closing brace, because the bounds can be
    // compared only once both are read.
    const std::pair<const char*, const char*> cases[] = {
        {"a)", "1: unexpected trailing pattern input"},
        {"(a", "2: unclosed regular-expression group"},
        {"a{2,1}", "6: quantifier minimum exceeds maximum"},
        {"a{,3}", "2: quantifier requires a decimal integer"},
        {"a{3", "3: unclosed quantifier"},
        {"a{3x}", "3: unclosed quantifier"},
        {"a**", "2: metacharacter must be escaped"},
        {"]", "0: metacharacter must be escaped"},
        {"\\", "1: trailing escape"},
        {"\\x", "2: unknown XML Schema character escape"},
        {"\\p", "2: Unicode category escape requires braces"},
        {"\\p{Lu", "5: unclosed Unicode category escape"},
        {"[]", "1: empty character class"},
        {"[^]", "2: empty character class"},
        {"[", "1: unclosed character class"},
        {"[a", "2: unclosed character class"},
        {"[-[a]]", "1: character-class subtraction requires a left operand"},
        {"[a-[b]c]", "6: character-class subtraction must be final"},
        {"[a[b]]", "2: unescaped bracket in character class"},
        {"[z-a]", "4: character range is reversed"},
        {"[\\d-z]", "5: character range start must denote one character"},
        {"[a-\\d]", "5: character range end must denote one character"},
    };
    for (auto [pattern, expected] : cases)
        EXPECT_EQ(parse_error(pattern), std::string("invalid XML Schema regular expression at character ") + expected)
            << pattern;
    // These messages carry no position. The exact prefix Is selects a block name and anything else
    // is looked up as a category, so isBasicLatin is an unknown category. Names are case-sensitive
    // and spaces are not ignored.
    const std::pair<const char*, const char*> categories[] = {
        {"\\p{Is}", "unknown XML Schema Unicode block"},
        {"\\p{IsNoSuchBlock}", "unknown XML Schema Unicode block"},
        {"\\p{IsbasicLatin}", "unknown XML Schema Unicode block"},
        {"\\p{IsBasic Latin}", "unknown XML Schema Unicode block"},
        {"\\P{IsHighSurrogates}", "unknown XML Schema Unicode block"},  // surrogates are no XML characters
        {"\\p{isBasicLatin}", "unknown XML Schema Unicode category"},
        {"\\p{Cs}", "unknown XML Schema Unicode category"},
        {"\\p{lu}", "unknown XML Schema Unicode category"},
        {"\\p{L&}", "unknown XML Schema Unicode category"},
        {"\\p{}", "unknown XML Schema Unicode category"},
    };
    for (auto [pattern, expected] : categories) EXPECT_EQ(parse_error(pattern), expected) << pattern;
}

TEST(XsdRegexParser, TreesOfSmallPatterns) {
    RegexNode a = cls('a');
    // The trees come out in normal form: two empty branches collapse into one and groups leave no
    // node. The characters ^ and $ are ordinary here, since a pattern always has to match the
    // whole text.
    const std::pair<const char*, RegexNode> cases[] = {
        {"", make_empty_string()},
        {"|", make_empty_string()},
        {"()", make_empty_string()},
        {"a|", make_union({make_empty_string(), a})},
        {"a|a", a},
        {"a{0}", make_empty_string()},
        {"a{1}", a},
        {"a{2,}", make_concatenation({a, a, make_star(a)})},
        {"^a$", make_concatenation({cls('^'), a, cls('$')})},
        {"((a))", a},
    };
    for (const auto& [pattern, tree] : cases) EXPECT_TRUE(regex_nodes_equal(parse(pattern).tree(), tree)) << pattern;
    // `.` is every XML character but the two line ends.
    EXPECT_EQ(parse(".").tree().intervals(), subtract_intervals(XML_CHAR_RANGES, {{0xA, 0xA}, {0xD, 0xD}}));
}

TEST(XsdRegexParser, ClassesAndCategoriesMatchTheirCharacters) {
    struct Case {
        const char* pattern;
        std::vector<const char*> in;
        std::vector<const char*> out;
    };
    // Subtraction applies after negation: [^a-[b]] is everything but a, then without b. A hyphen
    // at either end of a class, or straight after a range, is literal, so [a-b-c] holds a, b, the
    // hyphen and c. Texts are UTF-8 and must match as a whole, which is why a dot refuses both the
    // empty text and ab.
    const Case cases[] = {
        {"[a-c-[b]]", {"a", "c"}, {"b", "d"}},
        {"[^a-[b]]", {"c", "\n"}, {"a", "b"}},
        {"[a-z-[^aeiou]]", {"a", "e", "u"}, {"b", "z"}},
        {"[-a]", {"-", "a"}, {"b"}},
        {"[a-]", {"-", "a"}, {"b"}},
        {"[a-b-c]", {"-", "a", "b", "c"}, {"d"}},
        {"[\\p{Zl}-\\p{Zp}]", {"\xe2\x80\xa8", "\xe2\x80\xa9"}, {" "}},
        {"\\p{Lu}", {"\xc8\xa0", "A"}, {"a", "\xc8\xa1"}},                 // U+0220 yes, U+0221 unassigned
        {"\\p{Mn}", {"\xef\xb8\x80"}, {"a"}},                              // U+FE00
        {"\\p{Cn}", {"\xc8\xa1", "\xd8\x80", "\xf0\x90\x80\x80"}, {"a"}},  // U+0221, U+0600, U+10000
        {"\\p{Pd}", {"\xc2\xad", "-"}, {"a"}},                             // U+00AD soft hyphen in 3.2.0
        {"\\p{Cf}", {"\xe1\xa0\x8e"}, {"a"}},                              // U+180E
        {"\\p{Sc}", {"\xe2\x82\xb0", "$"}, {"a"}},                         // U+20B0
        {"\\p{Nl}", {"\xe2\x86\x83"}, {"a"}},                              // U+2183
        {"\\p{Lo}", {"\xf0\xa0\x80\x80", "\xf0\xaa\x9b\x96"}, {"\xf0\xaa\x9b\x97"}},  // U+20000, U+2A6D6 / U+2A6D7
        {"\\p{C}", {"\t", "\n", "\r", "\x7f", "\xc2\x9f", "\xee\x80\x80"}, {"a", " "}},
        {"\\w", {"a", "Z", "0"}, {" ", "_", "-"}},
        {"\\W", {" ", "_"}, {"a"}},
        {"\\s", {" ", "\t", "\n", "\r"}, {"a"}},
        {"\\i", {":", "_", "a"}, {"-", "0"}},
        {"\\c", {"-", ".", "0", "\xc2\xb7"}, {" "}},
        {"\\d", {"0", "\xd9\xa0"}, {"a"}},
        {".", {"\t", "a", " ", "\xc2\x85", "\xe2\x80\xa8", "\xf4\x8f\xbf\xbf"}, {"\n", "\r", "", "ab"}},
        {"a.b", {"a b", "a.b"}, {"a\nb", "a\rb", "ab"}},
        {"[^a]", {"\n", "\r"}, {"a"}},
        {"(.|\\n)*", {"a\nb", "\n\n"}, {"a\rb"}},
        // Blocks of Unicode 3.2.0: BasicLatin is U+0000-U+007F (its XML characters).
        {"\\p{IsBasicLatin}", {"a", "\n", "\x7f"}, {"\xc2\x80", "\xce\xb1"}},
        {"\\P{IsBasicLatin}", {"\xc2\x80", "\xf4\x8f\xbf\xbf"}, {"a", "\n"}},
        {"\\p{IsLatin-1Supplement}", {"\xc2\x80", "\xc3\xbf"}, {"a", "\xc4\x80"}},
        {"\\p{IsGreekandCoptic}", {"\xce\xb1", "\xcd\xb0", "\xcf\xbf"}, {"a", "\xd0\x80"}},  // U+0370-U+03FF
        {"\\p{IsGreek}", {"\xce\xb1", "\xcf\xbf"}, {"\xd0\x80"}},                // the XML Schema 1.0 name
        {"\\p{IsCyrillicSupplementary}", {"\xd4\x80", "\xd4\xaf"}, {"\xd4\xb0"}},  // U+0500-U+052F
        {"\\p{IsCombiningDiacriticalMarksforSymbols}", {"\xe2\x83\x90"}, {"\xe2\x84\x80"}},
        {"\\p{IsCombiningMarksforSymbols}", {"\xe2\x83\x90", "\xe2\x83\xbf"}, {"\xe2\x82\xbf"}},
        {"\\p{IsPrivateUse}", {"\xee\x80\x80", "\xf3\xb0\x80\x80", "\xf4\x8f\xbf\xbd"}, {"a", "\xef\xa4\x80"}},
        {"\\p{IsPrivateUseArea}", {"\xee\x80\x80", "\xef\xa3\xbf"}, {"\xf3\xb0\x80\x80"}},
        {"\\p{IsSpecials}", {"\xef\xbf\xb0", "\xef\xbf\xbd"}, {"\xef\xbb\xbf"}},  // U+FEFF is in ArabicPresentationForms-B
        {"\\p{IsArabicPresentationForms-B}", {"\xef\xbb\xbf"}, {"\xef\xbf\xb0"}},
        {"\\p{IsCJKUnifiedIdeographsExtensionB}", {"\xf0\xa0\x80\x80", "\xf0\xaa\x9b\x9f"}, {"\xf0\xaa\x9b\xa0"}},
        {"\\p{IsTags}", {"\xf3\xa0\x80\x80"}, {"\xf3\xa0\x82\x80"}},  // U+E0000 / U+E0080
        {"[\\p{IsBasicLatin}-[a-z]]", {"A", "0"}, {"a", "\xc2\x80"}},
    };
    for (const auto& c : cases) {
        XsdPattern p = parse(c.pattern);
        for (auto s : c.in) EXPECT_TRUE(matches(p, s)) << c.pattern << " should match " << s;
        for (auto s : c.out) EXPECT_FALSE(matches(p, s)) << c.pattern << " should not match " << s;
    }
    // Sample characters test only a few table entries, while a count covers the whole set. A
    // change of the Unicode data behind \d would show up here.
    EXPECT_EQ(interval_character_count(parse("\\d").tree().intervals()), 248u);
    // 128 code points, of which 29 controls below the space are no XML characters.
    EXPECT_EQ(interval_character_count(parse("\\p{IsBasicLatin}").tree().intervals()), 99u);
    // U+FFFE and U+FFFF are no XML characters either.
    EXPECT_EQ(interval_character_count(parse("\\p{IsSpecials}").tree().intervals()), 14u);
    // The supplementary private-use areas touch each other, so normalizing leaves them as one
    // interval. The first area stays apart from them.
    EXPECT_EQ(parse("\\p{IsPrivateUse}").tree().intervals(),
              (IntervalSet{{0xE000, 0xF8FF}, {0xF0000, 0x10FFFF}}));
    // The negation is taken within the XML characters, not within all code points, so no interval
    // may start or end outside them.
    XsdPattern not_letters = parse("\\P{L}");
    for (const auto& iv : not_letters.tree().intervals())
        EXPECT_TRUE(is_xml_char(iv.first) && is_xml_char(iv.last));
}

TEST(XsdRegexParser, LimitsFireWithTheirNames) {
    XsdRegexLimits defaults;
    // Each literal counts as one piece against the state limit, so 20000 of them are admitted and
    // the next one is refused.
    EXPECT_EQ(parse_error(std::string(20000, 'a')), "ok");
    Control control;
    auto pieces = parse_xsd_pattern(std::string(20001, 'a'), defaults, control);
    ASSERT_FALSE(pieces.ok());
    expect_limit(pieces.error(), "max_pattern_states", 20001, 20000);
    // A repetition bound is held to the same limit as written pieces, so a short pattern cannot
    // ask for more states than a long one.
    EXPECT_EQ(parse_error("a{20000}"), "ok");
    auto bound = parse_xsd_pattern("a{20001}", defaults, control);
    ASSERT_FALSE(bound.ok());
    expect_limit(bound.error(), "max_pattern_states", 20001, 20000);
    // Each open group adds one level of depth: 512 nested groups pass and the 513th is refused.
    EXPECT_EQ(parse_error(std::string(512, '(') + "a" + std::string(512, ')')), "ok");
    auto deep = parse_xsd_pattern(std::string(513, '(') + "a" + std::string(513, ')'), defaults, control);
    ASSERT_FALSE(deep.ok());
    expect_limit(deep.error(), "max_pattern_depth", 513, 512);
    // Length counts code points: a three-byte character is one.
    std::string wide;
    for (int i = 0; i < 1000000; ++i) wide += "\xe2\x82\xac";
    // The text has a million characters in three million bytes. It fails on states and not on
    // length, which shows that the length check counted characters.
    auto wide_default = parse_xsd_pattern(wide, defaults, control);
    ASSERT_FALSE(wide_default.ok());
    expect_limit(wide_default.error(), "max_pattern_states", 20001, 20000);
    XsdRegexLimits many_pieces;
    // The state limit is raised out of the way so that the length limit alone decides: a million
    // characters pass and one more fails.
    many_pieces.max_pattern_states = 2000000;
    EXPECT_EQ(parse_error(wide, many_pieces), "ok");
    auto longer = parse_xsd_pattern(wide + "\xe2\x82\xac", many_pieces, control);
    ASSERT_FALSE(longer.ok());
    expect_limit(longer.error(), "max_lexical_characters", 1000001, 1000000);
    // Nested repetition is charged by the tree it would build.
    auto nested = parse_xsd_pattern("(a{0,20000}){0,20000}", defaults, control);
    ASSERT_FALSE(nested.ok());
    EXPECT_STREQ(nested.error().limit, "max_pattern_transitions");
    // Every zero limit is refused first, naming the first zero.
    XsdRegexLimits zero;
    // Two limits are zero, and the message must name the depth limit, which shows that the limits
    // are checked in a fixed order.
    zero.max_pattern_depth = 0;
    zero.cancellation_poll_stride = 0;
    EXPECT_EQ(parse_error("a", zero), "native XSD regex limit must be positive: max_pattern_depth");
    XsdRegexLimits huge;
    huge.max_lexical_characters = kU64Max;
    EXPECT_EQ(parse_error("a", huge), "XSD regex character limit overflow");
}

TEST(XsdRegexAutomata, ShapesOfSmallAutomata) {
    Control control;
    XsdRegexLimits limits;
    auto one = build_pattern_automaton(new_xsd_pattern(cls('a')), limits, control);
    ASSERT_TRUE(one.ok());
    // A single character needs a start state and an accepting state. A character without an edge
    // simply has nowhere to go, so no state is kept for failure.
    ASSERT_EQ((*one)->states.size(), 2u);
    ASSERT_EQ((*one)->states[0].size(), 1u);
    EXPECT_EQ((*one)->states[0][0].intervals, (IntervalSet{{'a', 'a'}}));
    EXPECT_EQ((*one)->states[0][0].target, 1u);
    EXPECT_TRUE((*one)->states[1].empty());
    EXPECT_EQ((*one)->accepting, std::set<uint64_t>{1});

    auto none = build_pattern_automaton(new_xsd_pattern(make_empty_language()), limits, control);
    ASSERT_TRUE(none.ok());
    // The start state exists even when nothing is accepted, so an automaton for the empty language
    // is not itself empty.
    EXPECT_EQ((*none)->states.size(), 1u);
    EXPECT_TRUE((*none)->accepting.empty());

    auto all = build_pattern_automaton(new_xsd_pattern(make_star(make_char_class(XML_CHAR_RANGES))), limits, control);
    ASSERT_TRUE(all.ok());
    // Every derivative of this star is the star again, so one state with one edge covering all XML
    // characters is enough.
    ASSERT_EQ((*all)->states.size(), 1u);
    ASSERT_EQ((*all)->states[0].size(), 1u);
    EXPECT_EQ((*all)->states[0][0].intervals, XML_CHAR_RANGES);

    // The stored automaton is checked against each caller's limits.
    XsdPattern p = parse("[a-c]{2}");
    // This first build with generous limits leaves a finished automaton in the pattern, which the
    // stricter call below then meets.
    ASSERT_TRUE(build_pattern_automaton(p, limits, control).ok());
    XsdRegexLimits small = limits;
    small.max_pattern_states = 2;
    auto refused = build_pattern_automaton(p, small, control);
    ASSERT_FALSE(refused.ok());
    // [a-c]{2} has three states, after zero, one and two characters, against a limit of 2.
    expect_limit(refused.error(), "max_pattern_states", 3, 2);
    // A freshly parsed pattern has no stored automaton, so here the limit fires during
    // construction. Both routes must report the same figures.
    auto building = build_pattern_automaton(parse("[a-c]{2}"), small, control);
    ASSERT_FALSE(building.ok());
    expect_limit(building.error(), "max_pattern_states", 3, 2);
    // The parse helper uses its own default limits, so the nested pattern parses and only the
    // build sees the depth of 1.
    XsdRegexLimits shallow = limits;
    shallow.max_pattern_depth = 1;
    auto deep = build_pattern_automaton(parse("((a|b)*c)*"), shallow, control);
    ASSERT_FALSE(deep.ok());
    EXPECT_STREQ(deep.error().limit, "max_pattern_depth");
}

TEST(XsdRegexLanguages, CountsEnumerationAndWitnesses) {
    Control control;
    XsdRegexLimits limits;
    // Infinite, finite and failed results all become text, so one comparison covers each case. The
    // finite count is a big integer and is printed in full.
    auto count = [&](std::string_view pattern) -> std::string {
        auto automaton = build_pattern_automaton(parse(pattern), limits, control);
        if (!automaton.ok()) return automaton.error().message;
        auto c = count_pattern_language(**automaton);
        return c->infinite ? "infinite" : c->finite.get_str();
    };
    EXPECT_EQ(count("[a-c]{2}"), "9");
    EXPECT_EQ(count("a*"), "infinite");
    EXPECT_EQ(count(""), "1");
    // Outside a class the hyphen is a literal character, so this is three choices, a hyphen and
    // three choices: 3 * 1 * 3 = 9.
    EXPECT_EQ(count("[a-c]-[abc]"), "9");
    // A loop through dead states is not an infinite language.
    XsdPattern dead = new_xsd_pattern(make_union({cls('b'), make_intersection({parse("a*c").tree(), parse("a*d").tree()})}));
    auto dead_automaton = build_pattern_automaton(dead, limits, control);
    EXPECT_EQ(count_pattern_language(**dead_automaton)->finite, 1);
    XsdPattern empty = new_xsd_pattern(make_intersection({parse("a").tree(), parse("b").tree()}));
    EXPECT_TRUE(*pattern_language_is_empty(empty, limits, control));
    EXPECT_FALSE(*pattern_language_is_empty(parse("a*"), limits, control));
    // The result is the smaller of the true count and the bound: 5 for an infinite language, 9
    // when the bound is 100, and 0 for an empty one.
    EXPECT_EQ(*saturated_pattern_count(parse("a*"), 5, limits, control), 5u);
    EXPECT_EQ(*saturated_pattern_count(parse("[a-c]{2}"), 100, limits, control), 9u);
    EXPECT_EQ(*saturated_pattern_count(empty, 5, limits, control), 0u);
    // Bound 0 builds nothing, even for a pattern too big to build.
    XsdRegexLimits tiny = limits;
    tiny.max_pattern_states = 1;
    EXPECT_EQ(*saturated_pattern_count(parse("abc"), 0, tiny, control), 0u);

    EXPECT_EQ(*enumerate_pattern_language(parse("[a-c]{2}"), limits, control),
              (std::vector<std::string>{"aa", "ab", "ac", "ba", "bb", "bc", "ca", "cb", "cc"}));
    // Shorter strings come first whatever their letters, so b precedes ab. Strings of equal length
    // follow character order, as in the list above.
    EXPECT_EQ(*enumerate_pattern_language(parse("ab|b"), limits, control), (std::vector<std::string>{"b", "ab"}));
    EXPECT_EQ(*enumerate_pattern_language(parse("()"), limits, control), (std::vector<std::string>{""}));
    EXPECT_TRUE(enumerate_pattern_language(empty, limits, control)->empty());
    EXPECT_EQ(enumerate_pattern_language(parse("a*"), limits, control).error().message,
              "cannot enumerate an infinite XSD regex language");
    XsdRegexLimits nine = limits;
    nine.max_enumeration_values = 9;
    // Nine values exactly fill the limit. Adding d makes ten, and the error reports the tenth
    // instead of returning a shortened list.
    EXPECT_EQ(enumerate_pattern_language(parse("[a-c]{2}"), nine, control)->size(), 9u);
    auto ten = enumerate_pattern_language(parse("[a-c]{2}|d"), nine, control);
    ASSERT_FALSE(ten.ok());
    expect_limit(ten.error(), "max_enumeration_values", 10, 9);
    XsdRegexLimits few_items = limits;
    // The value limit stays at its default here, so it is the transition budget that stops the
    // call, at the sixth unit.
    few_items.max_pattern_transitions = 5;
    auto items = enumerate_pattern_language(parse("[a-c]{2}"), few_items, control);
    ASSERT_FALSE(items.ok());
    expect_limit(items.error(), "max_pattern_transitions", 6, 5);

    // Errors get a prefix so that a message cannot be mistaken for a witness string.
    auto witness = [&](std::string_view pattern, std::set<std::string> excluded) -> std::string {
        auto w = find_pattern_witness(parse(pattern), excluded, limits, control);
        return w.ok() ? *w : "error: " + w.error().message;
    };
    EXPECT_EQ(witness("a|b", {"a"}), "b");
    // The search goes on past excluded members in length order, so with the empty string, a and aa
    // excluded the answer is aaa.
    EXPECT_EQ(witness("a*", {"", "a", "aa"}), "aaa");
    EXPECT_EQ(witness("[a-c]", {}), "a");
    // An excluded string outside the language has no effect. Only a is skipped, and b is next.
    EXPECT_EQ(witness("[a-c]", {"zzz", "a"}), "b");
    EXPECT_EQ(witness("a|b", {"a", "b"}), "error: XSD regex language has no nonexcluded member");
    auto on_empty = find_pattern_witness(empty, {std::string(10, 'x')}, tiny.max_pattern_states ? limits : limits, control);
    // An empty language has its own message, distinct from the one for a language whose members
    // are all excluded.
    EXPECT_EQ(on_empty.error().message, "XSD regex language is empty");
    // Each string is within the character limit, but together they have 500000 + 500001 = 1000001
    // characters. The limit applies to the sum over the excluded set.
    std::set<std::string> heavy{std::string(500000, 'a'), std::string(500001, 'b')};
    auto too_long = find_pattern_witness(parse("c"), heavy, limits, control);
    ASSERT_FALSE(too_long.ok());
    expect_limit(too_long.error(), "max_lexical_characters", 1000001, 1000000);
    XsdRegexLimits one_value = limits;
    one_value.max_enumeration_values = 1;
    // The language is empty, yet the error is about the two excluded values, so the size of the
    // set is checked before the language is reported empty.
    auto too_many = find_pattern_witness(empty, {"a", "b"}, one_value, control);
    ASSERT_FALSE(too_many.ok());
    expect_limit(too_many.error(), "max_enumeration_values", 2, 1);
}

TEST(XsdRegexStringRanges, LengthPatternsAndDisjointCells) {
    Control control;
    XsdRegexLimits limits;
    // The arguments are the minimum, whether there is a maximum, and the maximum. When the flag is
    // false the last number is ignored.
    auto two = build_length_pattern(2, true, 2, limits, control);
    ASSERT_TRUE(two.ok());
    EXPECT_TRUE(matches(*two, "ab"));
    // A newline and a four-byte character make two characters. Length patterns accept every XML
    // character, including the line ends that a dot refuses.
    EXPECT_TRUE(matches(*two, "\n\xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(matches(*two, "abc"));
    auto any = build_length_pattern(0, false, 0, limits, control);
    // No minimum and no maximum leaves a plain star with no copies in front of it.
    EXPECT_EQ(any->tree().kind(), RegexKind::Star);
    EXPECT_EQ(build_length_pattern(3, true, 2, limits, control).error().message,
              "maximum length must not be smaller than minimum length");
    // Either bound alone can exceed the state limit: here the maximum, and on the next line a
    // minimum without a maximum.
    expect_limit(build_length_pattern(0, true, 20001, limits, control).error(), "max_pattern_states", 20001, 20000);
    expect_limit(build_length_pattern(20001, false, 0, limits, control).error(), "max_pattern_states", 20001, 20000);
    // A maximum length in the thousands is an ordinary pattern.
    auto long_max = build_length_pattern(0, true, 5000, limits, control);
    ASSERT_TRUE(long_max.ok());
    EXPECT_TRUE(matches(*long_max, std::string(5000, 'x')));
    EXPECT_FALSE(matches(*long_max, std::string(5001, 'x')));

    DatatypeLimits all;
    // Each range is parsed on its own and gives its first conjunction. Together these form a
    // disjunction, so a tag belongs if it meets any one of the ranges.
    auto tags = [](std::vector<const char*> positives) {
        LanguageRangeDnf dnf;
        for (auto p : positives) dnf.conjunctions.push_back(*parse_language_range_facet(p)->conjunctions.begin());
        return normalize_language_range_dnf(dnf.conjunctions);
    };
    // ab|cd with every i- tag, and cd|ef with i-klingon: the overlap cd/i-klingon is counted once.
    std::vector<StringRangeComponent> components{{parse("ab|cd"), tags({"i"})}, {parse("cd|ef"), tags({"i-klingon"})}};
    auto cells = partition_string_range_components(components, all, control);
    ASSERT_TRUE(cells.ok());
    EXPECT_EQ(cells->size(), 2u);  // the second component keeps only ef
    auto counted = count_pattern_string_range(parse("x|y"), components, all, control);
    ASSERT_TRUE(counted.ok());
    EXPECT_FALSE(counted->infinite);
    // The sum is 2 plain strings x and y, then ab and cd with 13 tags each, then ef with
    // i-klingon: 2 + 26 + 1 = 29.
    EXPECT_EQ(counted->finite, 2 + 2 * 13 + 1);
    // The only tagged string is a, so the infinite count comes entirely from the tags that the
    // range en admits.
    auto infinite = count_pattern_string_range(parse("x"), {{parse("a"), tags({"en"})}}, all, control);
    EXPECT_TRUE(infinite->infinite);
    // The strings a* are infinite but no tag fits the range q. With no tag there are no pairs, so
    // the total stays finite and only the plain x is counted.
    auto no_tags = count_pattern_string_range(parse("x"), {{parse("a*"), tags({"q"})}}, all, control);
    EXPECT_FALSE(no_tags->infinite);
    EXPECT_EQ(no_tags->finite, 1);
    // Without components the total is just the count of the plain pattern.
    auto plain_only = count_pattern_string_range(parse("[a-c]{2}"), {}, all, control);
    EXPECT_EQ(plain_only->finite, 9);
}

TEST(XsdRegexCancellation, AnInterruptSurfacesFromTheNextPoll) {
    Control control;
    // Three polls pass and the fourth fails. The parse in the next statement polls its own
    // Control, so all of these polls belong to the build.
    control.interrupt_after = 3;
    auto built = build_pattern_automaton(parse("[a-z]{1,40}"), XsdRegexLimits{}, control);
    ASSERT_FALSE(built.ok());
    EXPECT_TRUE(is_datatype_cancelled(built.error()));
    // The control's own message comes through unchanged and the error is classed as a
    // cancellation, not as a resource limit.
    EXPECT_EQ(built.error().message, "stop");
}

}  // namespace xsd_regex_engine_test
}  // namespace tarnwick::datatypes::xsd_regex

namespace tarnwick::datatypes::xsd_regex {
namespace xsd_regex_engine_test {

// Lengths up to the state limit are decided: deriving a long concatenation
// shares its rest, so the work grows with the length, not its square.
TEST(XsdRegexLengths, LongLengthPatternsAnswerEveryQuestion) {
    Control control;
    const XsdRegexLimits limits;
    // Exactly n characters take n + 1 states, one for each count read so far, so 19999 needs 20000
    // and just fits the default limit.
    for (uint64_t n : {800u, 10'000u, 19'999u}) {
        auto exact = build_length_pattern(n, true, n, limits, control);
        ASSERT_TRUE(exact.ok()) << n << ": " << exact.error().message;
        auto empty = pattern_language_is_empty(*exact, limits, control);
        ASSERT_TRUE(empty.ok()) << n << ": " << empty.error().message;
        EXPECT_FALSE(*empty);
        // The language is finite but enormous. The bound of 5 gives an answer without the full
        // count.
        auto count = saturated_pattern_count(*exact, 5, limits, control);
        ASSERT_TRUE(count.ok()) << n << ": " << count.error().message;
        EXPECT_EQ(*count, 5u);
        auto w = find_pattern_witness(*exact, {}, limits, control);
        ASSERT_TRUE(w.ok()) << n << ": " << w.error().message;
        // The size is in bytes while n counts characters, so this also shows that the witness
        // consists of one-byte characters.
        EXPECT_EQ(w->size(), n);
        EXPECT_TRUE(matches(*exact, std::string(n, 'a')));
        // One character short is the nearest miss, so an automaton that accepts a step early is
        // caught here.
        EXPECT_FALSE(matches(*exact, std::string(n - 1, 'a')));
        auto at_least = build_length_pattern(n, false, 0, limits, control);
        ASSERT_TRUE(at_least.ok());
        EXPECT_TRUE(matches(*at_least, std::string(n, 'a')));
        EXPECT_FALSE(matches(*at_least, std::string(n - 1, 'a')));
        // The same length written as pattern text goes through the parser's repetition instead of
        // the length builder.
        XsdPattern dots = parse(".{" + std::to_string(n) + "}");
        EXPECT_TRUE(matches(dots, std::string(n, 'a')));
        // The text has the right length, n - 1 letters and a newline. It is refused only because
        // of its last character, so the whole chain has to be walked.
        EXPECT_FALSE(matches(dots, std::string(n - 1, 'a') + "\n"));
    }
}

}  // namespace xsd_regex_engine_test
}  // namespace tarnwick::datatypes::xsd_regex
