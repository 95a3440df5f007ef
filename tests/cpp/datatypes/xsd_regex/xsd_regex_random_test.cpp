// Random patterns against an independent oracle: a small backtracking
// interpreter over the pattern's own syntax tree, run on every string of a
// small alphabet up to a short length. Matching, emptiness, complement and
// intersection, counts, enumeration and witnesses must all agree with it.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "datatypes/xsd_regex/match.hpp"
#include "datatypes/xsd_regex/parser.hpp"

namespace tarnwick::datatypes::xsd_regex {
namespace xsd_regex_random_test {

// Both hooks return a default status and keep no state, so one instance can serve a whole test.
class Quiet final : public lib::OperationControl {
public:
    lib::NativeStatus poll_operation_control() override { return {}; }
    lib::NativeStatus observe_memory_and_poll(uint64_t) override { return {}; }
};

// The oracle's tree: a literal, a set of letters (or its complement over all
// characters), any character but a line end, sequence, alternation and
// bounded or unbounded repetition.
struct Ast {
    // ends() treats Letter and Set alike. Only Repeat reads min and max.
    enum Kind { Letter, Set, NotSet, Any, Seq, Alt, Repeat } kind = Letter;
    // Raw characters, not regex spelling. For NotSet these are the excluded ones; for Any and the
    // composite kinds the string stays empty.
    std::string letters;
    // Seq and Alt need exactly two kids and Repeat exactly one, since the oracle functions index
    // them unchecked.
    std::vector<Ast> kids;
    int min = 0;
    int max = -1;  // -1: unbounded
};

// The tree and the text must describe the same language: each case of generate() writes both, and
// a mismatch would show up as a false matcher failure.
struct Generated {
    Ast ast;
    std::string text;
    bool finite_alphabet = true;  // no '.' and no negated class
};

// At depth 0 only the four leaf choices are drawn, which ends the recursion. Above that, 4 and 5
// give a sequence, 6 an alternation, 7 and 8 a repetition. An added or removed draw shifts every
// later pattern of the same seed.
Generated generate(std::mt19937& rng, int depth) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Generated g;
    int choice = depth <= 0 ? pick(4) : pick(9);
    const std::string alphabet = "abc";
    switch (choice) {
        case 0:
        case 1: {
            char c = alphabet[pick(3)];
            g.ast = Ast{Ast::Letter, std::string(1, c), {}, 0, -1};
            g.text = std::string(1, c);
            break;
        }
        case 2: {
            // Sets with a line end keep '.' honest: it must not match them.
            const std::pair<const char*, const char*> sets[] = {{"ab", "ab"}, {"bc", "bc"}, {"a\n", "a\\n"}, {"\r", "\\r"}};
            // The first string of the pair goes into the tree, the second, with its escapes, into
            // the pattern text.
            auto [set, spelled] = sets[pick(4)];
            bool negated = pick(4) == 0;
            g.ast = Ast{negated ? Ast::NotSet : Ast::Set, set, {}, 0, -1};
            g.text = std::string(negated ? "[^" : "[") + spelled + "]";
            // A set with a line end is also flagged false, although it is finite: the counting
            // test lists strings over a, b and c only and would miss its members.
            g.finite_alphabet = !negated && std::string_view(set).find_first_of("\n\r") == std::string_view::npos;
            break;
        }
        case 3: {
            // One time in three this is '.'; otherwise it is the range [a-c], which the tree
            // spells out as the letters abc.
            if (pick(3) == 0) {
                g.ast = Ast{Ast::Any, "", {}, 0, -1};
                g.text = ".";
                g.finite_alphabet = false;
            } else {
                g.ast = Ast{Ast::Set, "abc", {}, 0, -1};
                g.text = "[a-c]";
            }
            break;
        }
        case 4:
        case 5: {
            // The two initializers run left to right, so the order of the random draws is fixed.
            // As arguments of one function call their order would be unspecified.
            Generated a = generate(rng, depth - 1), b = generate(rng, depth - 1);
            g.ast = Ast{Ast::Seq, "", {a.ast, b.ast}, 0, -1};
            g.text = "(" + a.text + ")(" + b.text + ")";
            g.finite_alphabet = a.finite_alphabet && b.finite_alphabet;
            break;
        }
        case 6: {
            Generated a = generate(rng, depth - 1), b = generate(rng, depth - 1);
            g.ast = Ast{Ast::Alt, "", {a.ast, b.ast}, 0, -1};
            g.text = "(" + a.text + "|" + b.text + ")";
            g.finite_alphabet = a.finite_alphabet && b.finite_alphabet;
            break;
        }
        default: {
            Generated a = generate(rng, depth - 1);
            // The bounds stay small so that many finite languages are short enough to list in
            // full; -1 as the upper bound means unbounded.
            const std::pair<int, int> quantifiers[] = {{0, -1}, {1, -1}, {0, 1}, {2, 2}, {0, 2}, {1, 3}, {2, -1}};
            auto [lo, hi] = quantifiers[pick(7)];
            // The unbounded test must come before the last branch: {2, -1} becomes "{2,}" there,
            // not "{2,-1}". {2, 2} gives "{2}" and {1, 3} gives "{1,3}".
            std::string q = lo == 0 && hi == -1   ? "*"
                            : lo == 1 && hi == -1 ? "+"
                            : lo == 0 && hi == 1  ? "?"
                            : hi == -1            ? "{" + std::to_string(lo) + ",}"
                            : lo == hi            ? "{" + std::to_string(lo) + "}"
                                                  : "{" + std::to_string(lo) + "," + std::to_string(hi) + "}";
            g.ast = Ast{Ast::Repeat, "", {a.ast}, lo, hi};
            // The parentheses make the quantifier cover the whole operand. Without them the
            // sequence (a)(b) followed by * would repeat only the b.
            g.text = "(" + a.text + ")" + q;
            g.finite_alphabet = a.finite_alphabet;
            break;
        }
    }
    return g;
}

// Every end position reachable from `start`.
std::set<size_t> ends(const Ast& ast, const std::string& s, size_t start) {
    // Returning all end positions at once replaces backtracking: no choice is lost, and an empty
    // set means no match from this start.
    switch (ast.kind) {
        case Ast::Letter:
        case Ast::Set:
            // A start equal to s.size() is normal, as a sequence may ask for its second part at
            // the end of the text.
            if (start < s.size() && ast.letters.find(s[start]) != std::string::npos) return {start + 1};
            return {};
        case Ast::NotSet:
            // A negated set still has to consume a character, so it fails at the end of the text.
            // Characters are single bytes here, which holds for the ASCII texts the tests pass in.
            if (start < s.size() && ast.letters.find(s[start]) == std::string::npos) return {start + 1};
            return {};
        case Ast::Any:
            if (start < s.size() && s[start] != '\n' && s[start] != '\r') return {start + 1};
            return {};
        case Ast::Seq: {
            // Each end of the first part is tried as a start of the second. For a* followed by a
            // on "aa", the middles 0, 1 and 2 give the ends 1, 2 and none, so the result is {1,
            // 2}.
            std::set<size_t> out;
            for (size_t mid : ends(ast.kids[0], s, start)) {
                auto tail = ends(ast.kids[1], s, mid);
                out.insert(tail.begin(), tail.end());
            }
            return out;
        }
        case Ast::Alt: {
            auto out = ends(ast.kids[0], s, start);
            auto other = ends(ast.kids[1], s, start);
            out.insert(other.begin(), other.end());
            return out;
        }
        case Ast::Repeat: {
            // The frontier holds the positions reached after the copies counted so far, and out
            // collects those reached with an allowed number of copies.
            std::set<size_t> out, frontier{start};
            if (ast.min == 0) out.insert(start);
            for (int count = 1; !frontier.empty() && (ast.max < 0 || count <= ast.max); ++count) {
                // A copy that consumes nothing is kept only while copies are still mandatory:
                // (a?){2} needs two empty copies to accept "". Past the minimum such a step would
                // only return to a position already in out.
                std::set<size_t> next;
                for (size_t p : frontier)
                    for (size_t e : ends(ast.kids[0], s, p))
                        if (e > p || count <= ast.min) next.insert(e);
                if (count >= ast.min) out.insert(next.begin(), next.end());
                // When the set stands still once the minimum is met, another round could only
                // reach positions already in out.
                if (next == frontier && count >= ast.min) break;
                frontier = next;
                // Each copy past the minimum advances by at least one character, so no new end can
                // appear after s.size() + min copies and this bound cuts off no match.
                if (count > static_cast<int>(s.size()) + ast.min + 1) break;
            }
            return out;
        }
    }
    return {};
}

// The match is anchored at both ends: it starts at 0 and must be able to stop exactly at s.size().
bool oracle_matches(const Ast& ast, const std::string& s) { return ends(ast, s, 0).count(s.size()) > 0; }

// True when no string at all is accepted, which differs from accepting only "". A repetition with
// minimum 0 accepts "" even over an empty operand, and a leaf accepts at least one character.
bool oracle_empty(const Ast& ast) {
    switch (ast.kind) {
        case Ast::Seq: return oracle_empty(ast.kids[0]) || oracle_empty(ast.kids[1]);
        case Ast::Alt: return oracle_empty(ast.kids[0]) && oracle_empty(ast.kids[1]);
        case Ast::Repeat: return ast.min > 0 && oracle_empty(ast.kids[0]);
        default: return false;
    }
}

// Longest string length, or -1 when unbounded.
int oracle_max_length(const Ast& ast) {
    // An unbounded part has to be caught before any arithmetic, or -1 + 3 would pass for a length
    // of 2.
    switch (ast.kind) {
        case Ast::Seq: {
            int a = oracle_max_length(ast.kids[0]), b = oracle_max_length(ast.kids[1]);
            return a < 0 || b < 0 ? -1 : a + b;
        }
        case Ast::Alt: {
            int a = oracle_max_length(ast.kids[0]), b = oracle_max_length(ast.kids[1]);
            return a < 0 || b < 0 ? -1 : std::max(a, b);
        }
        case Ast::Repeat: {
            int a = oracle_max_length(ast.kids[0]);
            // Tested before the unbounded case: an operand that accepts only "" stays at length 0
            // however often it is repeated.
            if (a == 0) return 0;
            // For example, ([a-c]{1,3}){2} gives 3 * 2 = 6.
            return a < 0 || ast.max < 0 ? -1 : a * ast.max;
        }
        default: return 1;
    }
}

// Strings come out by length, without duplicates if the alphabet has none: "ab" up to 2 gives "",
// a, b, aa, ab, ba, bb.
std::vector<std::string> all_strings(const std::string& alphabet, int max_length) {
    std::vector<std::string> out{""};
    for (size_t begin = 0, length = 0; static_cast<int>(length) < max_length; ++length) {
        // The end is fixed before appending, so a round extends only the strings of the previous
        // length and not the ones it adds.
        size_t end = out.size();
        for (size_t i = begin; i < end; ++i)
            for (char c : alphabet) out.push_back(out[i] + c);
        begin = end;
    }
    return out;
}

TEST(XsdRegexRandom, MatchingAgreesWithTheOracle) {
    // The standard fixes the output of mt19937, and pick() uses a plain remainder, so a seed gives
    // the same patterns on every platform.
    std::mt19937 rng(1214);
    Quiet quiet;
    XsdRegexLimits limits;
    // No generated literal or positive set contains d, so it separates those from '.' and negated
    // classes.
    auto texts = all_strings("abcd", 5);
    // Strings without a line end are dropped here because the first list already has them.
    for (const auto& text : all_strings("a\n\r", 4))
        if (text.find_first_of("\n\r") != std::string::npos) texts.push_back(text);
    for (int round = 0; round < 250; ++round) {
        Generated g = generate(rng, 3);
        auto pattern = parse_xsd_pattern(g.text, limits, quiet);
        ASSERT_TRUE(pattern.ok()) << g.text << ": " << pattern.error().message;
        bool any = false;
        for (const auto& text : texts) {
            auto got = match_xsd_pattern(*pattern, text, limits, quiet);
            ASSERT_TRUE(got.ok()) << g.text << " on " << text << ": " << got.error().message;
            bool want = oracle_matches(g.ast, text);
            ASSERT_EQ(*got, want) << g.text << " on '" << text << "'";
            any = any || want;
        }
        // A second pass is answered from the cache and must not change.
        for (size_t i = 0; i < texts.size(); i += 7)
            ASSERT_EQ(*match_xsd_pattern(*pattern, texts[i], limits, quiet), oracle_matches(g.ast, texts[i]));
        // Emptiness is checked twice: against the tree, and, if a sample text matched, against
        // that match alone.
        auto empty = pattern_language_is_empty(*pattern, limits, quiet);
        ASSERT_TRUE(empty.ok()) << g.text;
        EXPECT_EQ(*empty, oracle_empty(g.ast)) << g.text;
        if (any) {
            EXPECT_FALSE(*empty) << g.text;
        }
    }
}

TEST(XsdRegexRandom, ComplementAndIntersectionAgreeWithTheOracle) {
    std::mt19937 rng(77);
    Quiet quiet;
    XsdRegexLimits limits;
    auto texts = all_strings("abcd", 4);
    for (const auto& text : all_strings("b\n\r", 3))
        if (text.find_first_of("\n\r") != std::string::npos) texts.push_back(text);
    for (int round = 0; round < 120; ++round) {
        Generated a = generate(rng, 2), b = generate(rng, 2);
        auto pa = parse_xsd_pattern(a.text, limits, quiet);
        auto pb = parse_xsd_pattern(b.text, limits, quiet);
        ASSERT_TRUE(pa.ok() && pb.ok());
        XsdPattern both = intersect_xsd_patterns(*pa, *pb);
        XsdPattern not_a = complement_xsd_pattern(*pa);
        // The difference of the two languages, built as a and not b, exercises a complement nested
        // inside an intersection.
        XsdPattern a_not_b = intersect_xsd_patterns(*pa, complement_xsd_pattern(*pb));
        bool any_both = false;
        for (const auto& text : texts) {
            bool in_a = oracle_matches(a.ast, text), in_b = oracle_matches(b.ast, text);
            ASSERT_EQ(*match_xsd_pattern(both, text, limits, quiet), in_a && in_b) << a.text << " & " << b.text << " on " << text;
            ASSERT_EQ(*match_xsd_pattern(not_a, text, limits, quiet), !in_a) << "not " << a.text << " on " << text;
            ASSERT_EQ(*match_xsd_pattern(a_not_b, text, limits, quiet), in_a && !in_b);
            any_both = any_both || (in_a && in_b);
        }
        auto empty = pattern_language_is_empty(both, limits, quiet);
        ASSERT_TRUE(empty.ok());
        // Only this direction can be checked: no common sample does not prove the intersection
        // empty, since a shared string may be longer than the samples.
        if (any_both) {
            EXPECT_FALSE(*empty);
        }
        // A witness of the intersection is in both languages.
        if (!*empty) {
            // The witness may contain characters outside the sample alphabets, so it is checked
            // with the matcher and not with the byte-wise oracle.
            auto w = find_pattern_witness(both, {}, limits, quiet);
            ASSERT_TRUE(w.ok()) << w.error().message;
            EXPECT_TRUE(*match_xsd_pattern(*pa, *w, limits, quiet));
            EXPECT_TRUE(*match_xsd_pattern(*pb, *w, limits, quiet));
        }
    }
}

TEST(XsdRegexRandom, CountsEnumerationAndWitnessesAgreeWithTheOracle) {
    std::mt19937 rng(4242);
    Quiet quiet;
    XsdRegexLimits limits;
    int finite_seen = 0;
    for (int round = 0; round < 400; ++round) {
        Generated g = generate(rng, 3);
        // Skipped patterns have still used up their random draws.
        if (!g.finite_alphabet) continue;
        auto pattern = parse_xsd_pattern(g.text, limits, quiet);
        ASSERT_TRUE(pattern.ok());
        auto automaton = build_pattern_automaton(*pattern, limits, quiet);
        ASSERT_TRUE(automaton.ok()) << g.text;
        auto count = count_pattern_language(**automaton);
        ASSERT_TRUE(count.ok());
        int longest = oracle_max_length(g.ast);
        bool oracle_empty_language = oracle_empty(g.ast);
        // Strings of each short length, read off the automaton by walking
        // its transitions, against the oracle over {a, b, c}.
        std::vector<uint64_t> from_automaton;
        {
            const auto& states = (*automaton)->states;
            // ways[s] counts the strings of the current length that lead from the start state 0 to
            // s. For [a-c]{2} the accepted counts for lengths 0 to 5 are 0, 0, 9, 0, 0, 0.
            std::vector<uint64_t> ways(states.size(), 0);
            ways[0] = 1;
            for (int length = 0; length <= 5; ++length) {
                // Summed before the step, so that length 0 is counted from the start state itself.
                uint64_t accepted = 0;
                for (uint64_t s : (*automaton)->accepting) accepted += ways[s];
                from_automaton.push_back(accepted);
                std::vector<uint64_t> next(states.size(), 0);
                // A transition stands for as many strings as its intervals have characters, hence
                // the factor.
                for (size_t s = 0; s < states.size(); ++s)
                    for (const auto& t : states[s]) next[t.target] += ways[s] * interval_character_count(t.intervals);
                ways = std::move(next);
            }
        }
        std::vector<uint64_t> from_oracle(6, 0);
        for (const auto& text : all_strings("abc", 5))
            if (oracle_matches(g.ast, text)) ++from_oracle[text.size()];
        EXPECT_EQ(from_automaton, from_oracle) << g.text;
        if (longest < 0 && !oracle_empty_language) {
            EXPECT_TRUE(count->infinite) << g.text;
            // The count of an infinite language stops at the given cap.
            EXPECT_EQ(*saturated_pattern_count(*pattern, 1000, limits, quiet), 1000u) << g.text;
            continue;
        }
        ASSERT_FALSE(count->infinite) << g.text;
        // Listing grows threefold with each length: up to 7 there are 3280 strings over abc, up to
        // 8 already 9841.
        if (longest > 7) continue;
        ++finite_seen;
        std::vector<std::string> members;
        for (const auto& text : all_strings("abc", std::max(longest, 0)))
            if (oracle_matches(g.ast, text)) members.push_back(text);
        EXPECT_EQ(count->finite, static_cast<unsigned long>(members.size())) << g.text;
        EXPECT_EQ(*saturated_pattern_count(*pattern, 3, limits, quiet), std::min<uint64_t>(3, members.size()));
        auto listed = enumerate_pattern_language(*pattern, limits, quiet);
        ASSERT_TRUE(listed.ok()) << g.text;
        EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()),
                  std::set<std::string>(members.begin(), members.end()))
            << g.text;
        // The set comparison hides repeats; the equal size shows that no member was listed twice.
        EXPECT_EQ(listed->size(), members.size()) << g.text;
        // Only the lengths must not decrease; the order among members of equal length is left
        // open.
        for (size_t i = 1; i < listed->size(); ++i) EXPECT_LE((*listed)[i - 1].size(), (*listed)[i].size());
        // Exclude a random half: the witness is a shortest remaining member.
        std::set<std::string> excluded;
        for (const auto& m : members)
            if (rng() % 2) excluded.insert(m);
        auto witness = find_pattern_witness(*pattern, excluded, limits, quiet);
        // The random choice can exclude every member. The search must then fail, with a message
        // that tells an empty language from an exhausted one.
        if (excluded.size() == members.size()) {
            ASSERT_FALSE(witness.ok()) << g.text;
            EXPECT_EQ(witness.error().message,
                      members.empty() ? "XSD regex language is empty" : "XSD regex language has no nonexcluded member");
        } else {
            ASSERT_TRUE(witness.ok()) << g.text << ": " << witness.error().message;
            EXPECT_TRUE(oracle_matches(g.ast, *witness)) << g.text;
            EXPECT_FALSE(excluded.count(*witness));
            for (const auto& m : members)
                if (!excluded.count(m)) {
                    // Only the length is compared, so any of several shortest remaining members
                    // will do.
                    EXPECT_LE(witness->size(), m.size()) << g.text;
                }
        }
    }
    // Many rounds leave the loop early; this keeps the test from passing with hardly any finite
    // language compared.
    EXPECT_GT(finite_seen, 20);
}

}  // namespace xsd_regex_random_test
}  // namespace tarnwick::datatypes::xsd_regex
