// The shared match cache: hits charge what misses stored, texts as long as
// max_lexical_characters match under the default limits, a full cache is
// cleared instead of refusing later matches, deep repetition trees are walked
// without recursion, and concurrent matches on one pattern agree.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "datatypes/xsd_regex/match.hpp"
#include "datatypes/xsd_regex/parser.hpp"

namespace tarnwick::datatypes::xsd_regex {
namespace xsd_regex_match_test {

class Counting final : public lib::OperationControl {
public:
    lib::NativeStatus poll_operation_control() override {
        polls.fetch_add(1);
        return {};
    }
    lib::NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        uint64_t seen = max_observed.load();
        while (bytes > seen && !max_observed.compare_exchange_weak(seen, bytes)) {
        }
        return poll_operation_control();
    }
    std::atomic<uint64_t> polls{0};
    std::atomic<uint64_t> max_observed{0};
};

XsdPattern parse(std::string_view text) {
    Counting control;
    auto result = parse_xsd_pattern(text, XsdRegexLimits{}, control);
    EXPECT_TRUE(result.ok()) << text;
    return *result;
}

DatatypeResult<bool> match(const XsdPattern& p, std::string_view text, XsdRegexLimits limits = {}) {
    Counting control;
    return match_xsd_pattern(p, text, limits, control);
}

TEST(XsdRegexMatch, NonXmlCharactersAreRejectedBeforeTheCacheExists) {
    XsdPattern p = parse(".*");
    for (std::string_view text : {std::string_view("a\xef\xbf\xbe"), std::string_view("\x01", 1),
                                  std::string_view("\xed\xa0\x80"), std::string_view("\xff"), std::string_view("\xc3")})
        EXPECT_FALSE(*match(p, text));
    EXPECT_EQ(match_cache_shape(p).states, 0u);
    EXPECT_TRUE(*match(p, ""));
    EXPECT_EQ(match_cache_shape(p).acceptance, 1u);
}

TEST(XsdRegexMatch, CachedPathsAnswerWithoutNewEntries) {
    XsdPattern p = parse("[a-c]+x");
    EXPECT_TRUE(*match(p, "abcx"));
    auto grown = match_cache_shape(p);
    EXPECT_TRUE(*match(p, "abcx"));
    EXPECT_FALSE(*match(p, "abc"));
    auto again = match_cache_shape(p);
    EXPECT_EQ(again.transitions, grown.transitions);
    EXPECT_EQ(again.states, grown.states);
    // Leaving the language early still walks to the end, into a dead state.
    EXPECT_FALSE(*match(p, "zzzz"));
    EXPECT_FALSE(*match(p, "xabc"));
}

TEST(XsdRegexMatch, TextsUpToTheCharacterLimitMatchUnderDefaultLimits) {
    XsdPattern p = parse("[a-z]*");
    std::string text(1000000, 'q');
    auto full = match(p, text);
    ASSERT_TRUE(full.ok()) << full.error().message;
    EXPECT_TRUE(*full);
    auto again = match(p, text);  // from the cache
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(*again);
    auto over = match(p, text + "q");
    ASSERT_FALSE(over.ok());
    EXPECT_STREQ(over.error().limit, "max_lexical_characters");
    EXPECT_EQ(over.error().observed, 1000001u);
    // A text of distinct characters grows one state per character: it fits
    // the transition limit although every step is a new derivative.
    XsdPattern counting = parse("[a-z]{1,1000}");
    auto long_text = match(counting, std::string(1000, 'm'));
    ASSERT_TRUE(long_text.ok()) << long_text.error().message;
    EXPECT_TRUE(*long_text);
    EXPECT_FALSE(*match(counting, std::string(1001, 'm')));
}

TEST(XsdRegexMatch, AFullCacheIsClearedAndMatchingGoesOn) {
    XsdPattern p = parse("a{0,30}|b{0,30}");
    XsdRegexLimits small;
    small.max_pattern_states = 12;
    // Runs of a and of b lead through different states; each text of n letters needs n + 1: the first fills most of the
    // cache, the second cannot fit beside it.
    EXPECT_TRUE(*match(p, std::string(10, 'a'), small));
    auto before = match_cache_shape(p);
    auto second = match(p, std::string(10, 'b'), small);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_TRUE(*second);
    auto after = match_cache_shape(p);
    EXPECT_GT(after.generation, before.generation);
    EXPECT_LE(after.states, 12u);
    // One text that alone needs more states than the limit still fails.
    auto alone = match(p, std::string(20, 'a'), small);
    ASSERT_FALSE(alone.ok());
    EXPECT_STREQ(alone.error().limit, "max_pattern_states");
    // A cache grown by a caller with larger limits is cleared for a caller
    // with smaller ones instead of refusing it.
    EXPECT_TRUE(*match(p, std::string(25, 'b')));
    EXPECT_GT(match_cache_shape(p).states, 12u);
    auto limited = match(p, std::string(5, 'b'), small);
    ASSERT_TRUE(limited.ok()) << limited.error().message;
    EXPECT_TRUE(*limited);
    EXPECT_LE(match_cache_shape(p).states, 12u);
}

TEST(XsdRegexMatch, DeepRepetitionTreesAreWalkedWithoutRecursion) {
    Counting control;
    // Optional copies of a nullable atom make the derivative descend the
    // whole chain of nested unions.
    for (std::string_view text : {"(a?){0,20000}", "[a-z]{1,1000}", "(ab|c){0,5000}d"}) {
        auto p = parse_xsd_pattern(text, XsdRegexLimits{}, control);
        ASSERT_TRUE(p.ok()) << text;
        auto m = match_xsd_pattern(*p, "a", XsdRegexLimits{}, control);
        ASSERT_TRUE(m.ok() || is_datatype_resource_limit(m.error())) << text;
    }
    auto length = build_length_pattern(0, true, 20000, XsdRegexLimits{}, control);
    ASSERT_TRUE(length.ok());
    auto m = match_xsd_pattern(*length, std::string(19999, 'z'), XsdRegexLimits{}, control);
    ASSERT_TRUE(m.ok()) << m.error().message;
    EXPECT_TRUE(*m);
    // Copies of a deep tree are dropped without recursion.
    { XsdPattern copy = *length; }
    auto automaton = build_pattern_automaton(*parse_xsd_pattern("[a-z]{0,1000}", XsdRegexLimits{}, control),
                                             XsdRegexLimits{}, control);
    ASSERT_TRUE(automaton.ok()) << automaton.error().message;
    EXPECT_EQ((*automaton)->states.size(), 1001u);
}

TEST(XsdRegexMatch, DeepTreesAndClassesNeedNoNativeStack) {
    // Trees far deeper than any parse allows are compared, hashed and
    // destroyed on explicit stacks.
    auto build = [] {
        RegexNode t = make_char_class({{'a', 'a'}});
        for (int i = 0; i < 200000; ++i) t = make_star(make_concatenation({make_char_class({{'b', 'b'}}), t}));
        return t;
    };
    RegexNode left = build(), right = build();
    EXPECT_NE(left.identity(), right.identity());
    EXPECT_TRUE(regex_nodes_equal(left, right));
    EXPECT_EQ(compare_regex_nodes(left, right), std::strong_ordering::equal);
    Counting control;
    auto work = start_pattern_work(XsdRegexLimits{}, control);
    ASSERT_TRUE(work.ok());
    auto d = derive_regex_node(left, 'b', *work);
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(d->nullable());
    // Nested class subtractions are parsed in a loop.
    std::string classes = "[a-z";
    for (int i = 0; i < 100000; ++i) classes += "-[a-y";
    classes += std::string(100001, ']');
    auto nested = parse_xsd_pattern(classes, XsdRegexLimits{}, control);
    ASSERT_TRUE(nested.ok()) << nested.error().message;
    // [a-z] - ([a-y] - ([a-y] - ...)): below the outer class an even number
    // of [a-y] levels cancel to nothing, so the class is all of [a-z].
    EXPECT_TRUE(*match_xsd_pattern(*nested, "z", XsdRegexLimits{}, control));
    EXPECT_TRUE(*match_xsd_pattern(*nested, "a", XsdRegexLimits{}, control));
    EXPECT_FALSE(*match_xsd_pattern(*nested, "0", XsdRegexLimits{}, control));
}

TEST(XsdRegexMatch, ConcurrentMatchesOnOnePatternAgree) {
    XsdPattern p = parse("([a-f]{2}[0-9]|x(y|z)*)+");
    auto expected = [](const std::string& text) {
        Counting control;
        XsdPattern fresh = *parse_xsd_pattern("([a-f]{2}[0-9]|x(y|z)*)+", XsdRegexLimits{}, control);
        return *match_xsd_pattern(fresh, text, XsdRegexLimits{}, control);
    };
    std::vector<std::string> texts;
    std::vector<bool> answers;
    for (int i = 0; i < 64; ++i) {
        std::string text;
        for (int k = 0; k <= i % 9; ++k) text += (k % 3 == 0) ? "ab1" : (k % 3 == 1 ? "xyzz" : (i % 2 ? "x" : "f"));
        texts.push_back(text);
        answers.push_back(expected(text));
    }
    XsdRegexLimits small;
    small.max_pattern_states = 8;  // forces clearing while other threads read
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            Counting control;
            for (int round = 0; round < 200; ++round) {
                size_t i = static_cast<size_t>((round * 7 + t * 13) % 64);
                auto got = match_xsd_pattern(p, texts[i], t % 2 ? small : XsdRegexLimits{}, control);
                if (!got.ok()) {
                    if (!is_datatype_resource_limit(got.error())) failed.fetch_add(1);
                    continue;
                }
                if (*got != answers[i]) wrong.fetch_add(1);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

// Throws from the memory report, which the cache makes while it holds its
// lock: stands in for an allocation failure in the middle of an insertion.
class ThrowingReport final : public lib::OperationControl {
public:
    lib::NativeStatus poll_operation_control() override { return {}; }
    // Lets `passes` reports through, then throws.
    lib::NativeStatus observe_memory_and_poll(uint64_t) override {
        if (armed && passes-- == 0) throw std::bad_alloc();
        return {};
    }
    bool armed = false;
    int passes = 0;
};

TEST(XsdRegexMatch, AThrowUnderTheCacheLockIsContainedAndPoisonsTheCache) {
    XsdPattern p = parse("[a-z]+");
    ThrowingReport control;
    ASSERT_TRUE(*match_xsd_pattern(p, "abc", XsdRegexLimits{}, control));
    // The first report (the cache's size, made without the lock) passes; the
    // next is made under the lock while a new transition is stored.
    control.armed = true;
    control.passes = 1;
    auto thrown = match_xsd_pattern(p, "xyz", XsdRegexLimits{}, control);
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().message, "XSD regex allocation failed");
    control.armed = false;
    auto poisoned = match_xsd_pattern(p, "abc", XsdRegexLimits{}, control);
    ASSERT_FALSE(poisoned.ok());
    EXPECT_EQ(poisoned.error().message, "XSD regex match cache lock is poisoned");
    // Other copies share the cache; a new pattern has its own.
    XsdPattern copy = p;
    EXPECT_FALSE(match_xsd_pattern(copy, "q", XsdRegexLimits{}, control).ok());
    EXPECT_TRUE(*match_xsd_pattern(parse("[a-z]+"), "abc", XsdRegexLimits{}, control));
    // The automaton is built outside the cache and still works.
    EXPECT_FALSE(*pattern_language_is_empty(p, XsdRegexLimits{}, control));
}

TEST(XsdRegexMatch, MemoryIsReportedAndLimitsAreChecked) {
    XsdPattern p = parse("[a-z]+@[a-z]+\\.[a-z]{2,3}");
    Counting control;
    EXPECT_TRUE(*match_xsd_pattern(p, "who@example.org", XsdRegexLimits{}, control));
    EXPECT_GT(control.max_observed.load(), 72u);
    XsdRegexLimits zero;
    zero.max_enumeration_values = 0;
    auto refused = match_xsd_pattern(p, "a", zero, control);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "native XSD regex limit must be positive: max_enumeration_values");
    XsdRegexLimits huge;
    huge.max_lexical_characters = kU64Max;
    EXPECT_EQ(match_xsd_pattern(p, "a", huge, control).error().message, "XSD regex character limit overflow");
    XsdRegexLimits few;
    few.max_pattern_transitions = 3;
    auto transitions = match_xsd_pattern(parse("abcdef"), "abcdef", few, control);
    ASSERT_FALSE(transitions.ok());
    EXPECT_STREQ(transitions.error().limit, "max_pattern_transitions");
}

}  // namespace xsd_regex_match_test
}  // namespace tarnwick::datatypes::xsd_regex
