// Random data ranges over integers, quarter decimals, short strings over
// {a, b} (and a few with line ends) with length and pattern facets, language-
// tagged strings with tags in any case, and booleans, compiled and evaluated
// by the datatype code and checked against an independent predicate built
// alongside each range, over a finite window of values: membership,
// emptiness, counts, enumeration and witnesses must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <regex>

#include "datatypes/clauses.hpp"
#include "datatypes/membership.hpp"
#include "datatypes/witnesses.hpp"
#include "datatypes_test_support.hpp"

namespace tarnwick::datatypes {
namespace datatypes_random_test {

using namespace testing;
using Predicate = std::function<bool(const DataValue&)>;

// One range in two forms: wire is what the datatype code compiles, and admits is the test's own
// answer for any value. The generator builds both from the same draws, so a change to one form
// needs the same change to the other.
struct RandomRange {
    RangeWire wire;
    Predicate admits;
};

// This constructor does not reduce the fraction, and GMP expects reduced operands when comparing,
// so the argument must already be in lowest terms.
mpq_class as_mpq(const ExactRational& r) { return mpq_class(r.numerator, r.denominator); }

// Changes only A to Z, whatever the locale; other bytes pass through.
std::string ascii_lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Relies on values being held in lowest terms: 8/4 is stored as 2 over 1 and so counts as an
// integer.
bool is_integer_value(const DataValue& v) {
    const auto* n = std::get_if<ExactNumberValue>(&v);
    return n && n->value.denominator == 1;
}
// A reduced fraction has a finite decimal expansion exactly when its denominator has no prime
// factor but 2 and 5. Dividing those out leaves 1 for 1/4 and 3 for 1/3, which is therefore not a
// decimal. The denominator must not be zero, or the halving would never end.
bool is_decimal_value(const DataValue& v) {
    const auto* n = std::get_if<ExactNumberValue>(&v);
    if (!n) return false;
    mpz_class d = n->value.denominator;
    while (d % 2 == 0) d /= 2;
    while (d % 5 == 0) d /= 5;
    return d == 1;
}
// Returns null for tagged text as well as for values that are not text. The pointer reaches into
// v, so it lasts only as long as v does.
const std::string* plain_text(const DataValue& v) {
    const auto* t = std::get_if<TextValue>(&v);
    return t && !t->language ? &t->text : nullptr;
}

// Holds 94 distinct values: 49 quarters from -6 to 6, the integers -7, 7 and 100, the non-decimal
// 1/3, 31 strings over a and b, four with line ends, four tagged, and two booleans. A range that
// matches none of them is hardly tested, so the generator's bounds, strings and tags are kept
// close to this list.
std::vector<DataValue> window() {
    std::vector<DataValue> out;
    for (long k = -24; k <= 24; ++k) out.push_back(ExactNumberValue{new_exact_rational(k, 4).value()});
    for (long k : {-7, 7, 100}) out.push_back(ExactNumberValue{exact_integer(k)});
    out.push_back(ExactNumberValue{new_exact_rational(1, 3).value()});
    std::vector<std::string> strings{""};
    // Each pass extends only the strings of the previous length, giving 1 + 2 + 4 + 8 + 16 = 31 in
    // all. New strings are gathered in next because appending to strings while looping over it
    // would invalidate the iterators.
    for (size_t len = 1; len <= 4; ++len) {
        std::vector<std::string> next;
        for (const auto& s : strings)
            if (s.size() == len - 1) {
                next.push_back(s + "a");
                next.push_back(s + "b");
            }
        strings.insert(strings.end(), next.begin(), next.end());
    }
    for (const auto& s : strings) out.push_back(TextValue{s, std::nullopt});
    for (const char* s : {"\n", "a\nb", "a\rb", "\r\n"}) out.push_back(TextValue{s, std::nullopt});
    // Tagged values as a reader of literals holds them: tags in lowercase.
    for (const char* tag : {"en", "en-gb", "en-gb-oed", "fr"}) out.push_back(TextValue{"ab", tag});
    out.push_back(BooleanValue{false});
    out.push_back(BooleanValue{true});
    return out;
}

// Draws random ranges from one seeded engine. What comes out depends on the full sequence of
// draws, so adding, removing or reordering a single pick changes the ranges that follow it.
struct Generator {
    std::mt19937_64 rng;
    explicit Generator(uint64_t seed) : rng(seed) {}
    // Gives a number from 0 to n - 1, so n must not be zero. The C++ standard fixes this engine's
    // output, and a plain remainder keeps the draws the same across standard libraries, which the
    // library distributions do not promise.
    size_t pick(size_t n) { return static_cast<size_t>(rng() % n); }

    RandomRange numeric_atom() {
        static const char* types[] = {"integer", "decimal", "nonNegativeInteger", "byte"};
        std::string type = types[pick(4)];
        // The type name is captured by value because the predicate outlives this call. "integer"
        // needs no further test after the integer check and falls through to true.
        Predicate base = [type](const DataValue& v) {
            if (type == "decimal") return is_decimal_value(v);
            if (!is_integer_value(v)) return false;
            mpz_class n = std::get<ExactNumberValue>(v).value.numerator;
            if (type == "nonNegativeInteger") return n >= 0;
            if (type == "byte") return n >= -128 && n <= 127;
            return true;
        };
        if (pick(3) == 0) return {datatype_wire(xsd(type)), base};
        std::vector<FacetWire> facets;
        std::vector<Predicate> tests;
        static const char* bounds[] = {"minInclusive", "minExclusive", "maxInclusive", "maxExclusive"};
        // Two bounds may contradict each other, such as a minimum above the maximum. The range
        // then has no members but must still compile.
        size_t count = 1 + pick(2);
        for (size_t i = 0; i < count; ++i) {
            std::string bound = bounds[pick(4)];
            long num = static_cast<long>(pick(25)) - 12;
            // Decimal ranges get halves or quarters as bounds; the other types do so one time in
            // three and otherwise a whole number. A fractional bound on an integer type is a
            // useful edge: minInclusive 3/2 admits integers from 2 up.
            long den = type == "decimal" || pick(3) == 0 ? (pick(2) ? 2 : 4) : 1;
            mpq_class limit(num, den);
            // The draw may be something like 6/4, and GMP comparisons need it as 3/2.
            limit.canonicalize();
            facets.push_back(facet_wire(xsd(bound), rational_literal(num, den)));
            // The std::get throws for a value that is not a number, so this test may run only
            // after base has accepted the value.
            tests.push_back([bound, limit](const DataValue& v) {
                mpq_class x = as_mpq(std::get<ExactNumberValue>(v).value);
                if (bound == "minInclusive") return x >= limit;
                if (bound == "minExclusive") return x > limit;
                if (bound == "maxInclusive") return x <= limit;
                return x < limit;
            });
        }
        // The base check must come first, because the facet tests assume a number. Everything is
        // captured by copy since the predicate is kept after this call returns.
        return {restriction_wire(xsd(type), facets), [base, tests](const DataValue& v) {
                    if (!base(v)) return false;
                    for (const auto& t : tests)
                        if (!t(v)) return false;
                    return true;
                }};
    }

    RandomRange string_atom() {
        Predicate base = [](const DataValue& v) { return plain_text(v) != nullptr; };
        // Without facets the range admits any untagged text, but no language-tagged text.
        if (pick(3) == 0) return {datatype_wire(xsd("string")), base};
        // std::regex's `.` leaves out line ends as XML Schema's does.
        static const char* patterns[] = {"a*", "[ab]b", "(ab)*", "a|bb", "b.*", ".?a", "[ab]{2,3}", "a.b", ".*", "[^b]*"};
        static const char* lengths[] = {"length", "minLength", "maxLength"};
        std::vector<FacetWire> facets;
        std::vector<Predicate> tests;
        size_t count = 1 + pick(2);
        for (size_t i = 0; i < count; ++i) {
            if (pick(2) == 0) {
                std::string p = patterns[pick(std::size(patterns))];
                facets.push_back(facet_wire(xsd("pattern"), string_literal(p)));
                // The predicate is copied whenever it is stored or combined, and the shared
                // pointer lets the copies use one compiled regex. regex_match needs the whole
                // string to match, as a schema pattern does.
                auto re = std::make_shared<std::regex>(p);
                tests.push_back([re](const DataValue& v) { return std::regex_match(*plain_text(v), *re); });
            } else {
                std::string facet = lengths[pick(3)];
                // Lengths run from 0 to 3, below the window's longest string of 4, so each length
                // facet has strings on both sides or at its edge. Bytes stand for characters here
                // because the window's text is ASCII.
                long n = static_cast<long>(pick(4));
                facets.push_back(facet_wire(xsd(facet), rational_literal(n)));
                tests.push_back([facet, n](const DataValue& v) {
                    long len = static_cast<long>(plain_text(v)->size());
                    if (facet == "length") return len == n;
                    if (facet == "minLength") return len >= n;
                    return len <= n;
                });
            }
        }
        return {restriction_wire(xsd("string"), facets), [base, tests](const DataValue& v) {
                    if (!base(v)) return false;
                    for (const auto& t : tests)
                        if (!t(v)) return false;
                    return true;
                }};
    }

    // rdf:PlainLiteral, whole or narrowed to a language range spelled in
    // any case: the range and the tags compare without case.
    RandomRange plain_literal_atom() {
        // Without a facet, the type covers text both with and without a language tag.
        if (pick(3) == 0)
            return {datatype_wire(rdf("PlainLiteral")), [](const DataValue& v) { return std::holds_alternative<TextValue>(v); }};
        static const char* ranges[] = {"en", "EN", "En-Gb", "en-GB-oed", "FR"};
        std::string range = ranges[pick(std::size(ranges))];
        // The facet keeps the drawn spelling while the predicate compares in lowercase, the form
        // in which values hold their tags.
        std::string lowered = ascii_lowercase(range);
        return {restriction_wire(rdf("PlainLiteral"), {facet_wire(rdf("langRange"), string_literal(range))}),
                [lowered](const DataValue& v) {
                    const auto* t = std::get_if<TextValue>(&v);
                    if (!t || !t->language) return false;
                    const std::string& tag = *t->language;
                    // A range matches the tag itself or a longer tag that continues after a
                    // hyphen: "en" admits "en" and "en-gb-oed" but would not admit "eng". Without
                    // the hyphen in the prefix, "eng" would pass.
                    return tag == lowered || tag.starts_with(lowered + "-");
                }};
    }

    // Lists one to three literals and, in parallel, the values they stand for. The same value can
    // be drawn twice, even in two spellings such as "EN" and "en"; the predicate only asks for
    // membership, so repeats make no difference to it.
    RandomRange enumeration_atom() {
        std::vector<json::Value> literals;
        std::vector<DataValue> values;
        size_t count = 1 + pick(3);
        for (size_t i = 0; i < count; ++i) {
            switch (pick(3)) {
                case 0: {
                    long n = static_cast<long>(pick(13)) - 6;
                    literals.push_back(rational_literal(n));
                    values.push_back(ExactNumberValue{exact_integer(n)});
                    break;
                }
                case 1: {
                    std::string s = std::string(pick(3), 'a') + (pick(2) ? "b" : "");
                    if (pick(3) == 0) {
                        // A tag in any spelling names the one value of its lowercase form.
                        static const char* tags[] = {"en", "EN", "en-GB", "EN-GB-OED", "en-gb-oed", "Fr"};
                        std::string tag = tags[pick(std::size(tags))];
                        // Tagged text is fixed to "ab" because the window's tagged values all have
                        // that text; with another string the literal would match nothing there.
                        s = "ab";
                        literals.push_back(string_literal(s, tag));
                        values.push_back(TextValue{s, ascii_lowercase(tag)});
                    } else {
                        literals.push_back(string_literal(s));
                        values.push_back(TextValue{s, std::nullopt});
                    }
                    break;
                }
                default: {
                    bool b = pick(2) == 1;
                    literals.push_back(boolean_literal(b));
                    values.push_back(BooleanValue{b});
                }
            }
        }
        return {enumeration_wire(literals), [values](const DataValue& v) {
                    for (const auto& x : values)
                        if (data_values_equal(x, v)) return true;
                    return false;
                }};
    }

    RandomRange make(int depth) {
        // At depth zero only the leaf choices 0 to 4 are open, which ends the recursion. Above
        // that, 5 is a complement, 6 a union and 7 an intersection. Numeric ranges own two of the
        // choices and so come up twice as often.
        size_t choice = depth <= 0 ? pick(5) : pick(8);
        switch (choice) {
            case 0:
            case 1: return numeric_atom();
            case 2: return pick(4) == 0 ? plain_literal_atom() : string_atom();
            case 3: return enumeration_atom();
            case 4: return {datatype_wire(xsd("boolean")), [](const DataValue& v) { return std::holds_alternative<BooleanValue>(v); }};
            case 5: {
                auto inner = make(depth - 1);
                return {complement_wire(inner.wire), [p = inner.admits](const DataValue& v) { return !p(v); }};
            }
            default: {
                bool is_union = choice == 6;
                // The operands are drawn in separate statements because C++ leaves the evaluation
                // order of function arguments open, and the order of draws has to stay fixed.
                auto a = make(depth - 1);
                auto b = make(depth - 1);
                // A union or intersection of a range with itself is that range, so returning one
                // operand keeps the meaning and avoids an n-ary node with two identical operands.
                if (text_of(a.wire) == text_of(b.wire)) return a;
                return {nary_wire(is_union ? "union" : "intersection", {a.wire, b.wire}),
                        [is_union, pa = a.admits, pb = b.admits](const DataValue& v) {
                            return is_union ? (pa(v) || pb(v)) : (pa(v) && pb(v));
                        }};
            }
        }
    }
};

// Every window value as one finite range.
RandomRange window_range() {
    // Covers the window's integers from -7 to 7; 100 lies apart and is listed as a literal.
    auto ints = restriction_wire(xsd("integer"), {facet_wire(xsd("minInclusive"), rational_literal(-7)),
                                                  facet_wire(xsd("maxInclusive"), rational_literal(7))});
    std::vector<json::Value> extra{rational_literal(100), rational_literal(1, 3)};
    // Multiples of four are whole numbers already covered by the integer range, such as 4/4, so
    // only the true fractions are listed.
    for (long k = -24; k <= 24; ++k)
        if (k % 4 != 0) extra.push_back(rational_literal(k, 4));
    for (const char* s : {"\n", "a\nb", "a\rb", "\r\n"}) extra.push_back(string_literal(s));
    // The two facets together admit exactly the 31 strings over a and b of length 0 to 4.
    auto strings = restriction_wire(xsd("string"), {facet_wire(xsd("maxLength"), rational_literal(4)),
                                                    facet_wire(xsd("pattern"), string_literal("[ab]*"))});
    auto wire = nary_wire("union", {ints, enumeration_wire(extra), strings, datatype_wire(xsd("boolean"))});
    auto values = window();
    return {wire, [values](const DataValue& v) {
                const auto* t = std::get_if<TextValue>(&v);
                // The wire form contains no tagged text, but window() does, so the predicate has
                // to leave those values out. That makes 90 members rather than 94.
                if (t && t->language) return false;
                for (const auto& x : values)
                    if (data_values_equal(x, v)) return true;
                return false;
            }};
}

// Text for failure messages; the test's outcome does not depend on it.
std::string show(const DataValue& v) {
    if (const auto* n = std::get_if<ExactNumberValue>(&v)) return n->value.numerator.get_str() + "/" + n->value.denominator.get_str();
    if (const auto* t = std::get_if<TextValue>(&v)) return "\"" + t->text + "\"" + (t->language ? "@" + *t->language : "");
    if (const auto* b = std::get_if<BooleanValue>(&v)) return b->value ? "true" : "false";
    return "?";
}

// Each round draws a range and checks it twice. As drawn, it may be infinite, so only membership,
// a lower bound on its size and witnesses can be checked. Intersected with the window's range it
// is finite, so its exact count and full list can be compared as well.
TEST(DatatypeRandom, CompiledRangesAgreeWithBruteForceOnAWindow) {
    Generator gen(1214);
    const auto values = window();
    const DatatypeLimits limits;
    const RandomRange w = window_range();
    for (int round = 0; round < 150; ++round) {
        RandomRange t = gen.make(3);
        RandomRange bounded{nary_wire("intersection", {w.wire, t.wire}),
                            [pw = w.admits, pt = t.admits](const DataValue& v) { return pw(v) && pt(v); }};
        SCOPED_TRACE(text_of(t.wire));
        for (const RandomRange* r : {&t, &bounded}) {
            TestControl c;
            auto dnf = compile(read_node(r->wire), c.control);
            ASSERT_TRUE(dnf.ok()) << dnf.error().message;
            // Both forms are asked about all window values, including those outside the bounded
            // range, so wrongly admitted values show up as well as missing ones.
            for (const auto& v : values) {
                auto got = dnf_range_contains_value(dnf.value(), v, limits, c.control);
                ASSERT_TRUE(got.ok()) << got.error().message;
                EXPECT_EQ(got.value(), r->admits(v)) << show(v);
            }
        }
        // The unbounded range: witnesses of its clause ranges are members,
        // and it has at least as many values as the window shows.
        {
            TestControl c;
            auto dnf = compile(read_node(t.wire), c.control).value();
            uint64_t in_window = 0;
            for (const auto& v : values)
                if (t.admits(v)) ++in_window;
            // The range may hold values the window lacks, so the number found is only a lower
            // bound. It is capped at six, and a count of zero asks for nothing.
            const uint64_t k = std::min<uint64_t>(in_window, 6);
            auto enough = dnf_range_has_at_least(dnf, k, limits, c.control);
            ASSERT_TRUE(enough.ok()) << enough.error().message;
            EXPECT_TRUE(enough.value()) << k;
            for (const auto& clause : dnf.clauses) {
                // Clauses with a positive value set are passed over for the range checks. In the
                // bounded part below, such clauses are still enumerated before the same skip is
                // applied.
                if (std::ranges::any_of(clause.literals, [](const RangeLiteral& l) {
                        return l.positive && std::holds_alternative<ValueSetLiteral>(l.content);
                    }))
                    continue;
                auto ranges = intersect_clause_ranges(clause, limits, c.control);
                ASSERT_TRUE(ranges.ok()) << ranges.error().message;
                for (const auto& range : ranges.value()) {
                    // The range's own excluded values go in first, because find_range_witness
                    // receives only the inner range and would otherwise be free to return one of
                    // them. Numeric exclusions travel in an argument of their own. About a quarter
                    // of the window is then added at random.
                    ExcludedValues excluded(range.excluded_values.begin(), range.excluded_values.end());
                    std::vector<const DataValue*> chosen;
                    for (const auto& v : values)
                        if (gen.pick(4) == 0) chosen.push_back(&v);
                    for (const DataValue* v : chosen) excluded.insert(clone_data_value(*v));
                    auto found = find_range_witness(range.range, excluded, range.numeric_exclusions, limits, c.control);
                    ASSERT_TRUE(found.ok()) << found.error().message;
                    // Finding no witness is not counted as a failure, since the exclusions may
                    // have used up the range.
                    if (!found.value()) continue;
                    const DataValue& v = *found.value();
                    EXPECT_FALSE(excluded.contains(v)) << show(v);
                    // The clauses are alternatives, so a member of any one clause must be a member
                    // of the whole range.
                    EXPECT_TRUE(t.admits(v)) << show(v);
                    EXPECT_TRUE(semantic_range_contains_value(range, v, limits.xsd_regex, c.control).value()) << show(v);
                }
            }
        }
        // The bounded range is finite: counts, enumeration and witnesses.
        TestControl c;
        auto dnf = compile(read_node(bounded.wire), c.control).value();
        std::set<DataValue, DataValueLess> expected;
        for (const auto& v : values)
            if (bounded.admits(v)) expected.insert(v);
        // At least count and not at least count + 1 together fix the exact size. For an empty
        // range the second question is the one that matters.
        const uint64_t count = expected.size();
        auto at_least = dnf_range_has_at_least(dnf, count, limits, c.control);
        ASSERT_TRUE(at_least.ok()) << at_least.error().message;
        EXPECT_TRUE(at_least.value());
        auto more = dnf_range_has_at_least(dnf, count + 1, limits, c.control);
        ASSERT_TRUE(more.ok()) << more.error().message;
        EXPECT_FALSE(more.value()) << count;
        // Clauses can overlap, so the same value may be enumerated more than once; a set counts it
        // a single time.
        std::set<DataValue, DataValueLess> listed;
        for (const auto& clause : dnf.clauses) {
            auto clause_values = enumerate_clause_values(clause, limits, c.control);
            ASSERT_TRUE(clause_values.ok()) << clause_values.error().message;
            for (const auto& v : clause_values.value()) {
                // Catches values that should not be listed. Values that are missing show up only
                // in the size comparison at the end of the round.
                EXPECT_TRUE(bounded.admits(v)) << show(v);
                listed.insert(v);
            }
            // Witnesses of each clause range are members outside an excluded set.
            auto ranges = intersect_clause_ranges(clause, limits, c.control);
            ASSERT_TRUE(ranges.ok()) << ranges.error().message;
            if (!clause.literals.empty() && std::ranges::any_of(clause.literals, [](const RangeLiteral& l) {
                    return l.positive && std::holds_alternative<ValueSetLiteral>(l.content);
                }))
                continue;
            for (const auto& range : ranges.value()) {
                ExcludedValues excluded(range.excluded_values.begin(), range.excluded_values.end());
                size_t skip = gen.pick(3);
                for (const auto& v : expected)
                    if (skip-- == 0) {
                        excluded.insert(v);
                        skip = gen.pick(3);
                    }
                auto empty = semantic_range_is_empty(range.range, limits.xsd_regex, c.control);
                ASSERT_TRUE(empty.ok());
                auto found = find_range_witness(range.range, excluded, range.numeric_exclusions, limits, c.control);
                ASSERT_TRUE(found.ok()) << found.error().message;
                // Only this direction holds. An empty range can have no witness, but a range with
                // members may have none left after the exclusions.
                if (empty.value()) {
                    EXPECT_FALSE(found.value());
                }
                if (!found.value()) continue;
                const DataValue& v = *found.value();
                EXPECT_FALSE(excluded.contains(v)) << show(v);
                EXPECT_TRUE(semantic_range_contains_value(range, v, limits.xsd_regex, c.control).value()) << show(v);
                EXPECT_TRUE(bounded.admits(v)) << show(v);
            }
        }
        EXPECT_EQ(listed.size(), expected.size());
        // Both sets use the same ordering, so equal sets line up element by element. Comparing
        // with data_values_equal checks equality itself and not just the ordering that built the
        // sets.
        EXPECT_TRUE(std::equal(listed.begin(), listed.end(), expected.begin(), expected.end(), data_values_equal));
    }
}

}  // namespace datatypes_random_test
}  // namespace tarnwick::datatypes

namespace tarnwick::datatypes {
namespace datatypes_random_test {

// Copies the bytes to get the bit pattern, as a pointer cast would break aliasing rules.
uint32_t float_bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Float restrictions against the hardware's IEEE comparisons: -0 equals +0,
// NaN compares false with everything, subnormals and infinities order as
// numbers. A NaN bound admits nothing.
TEST(DatatypeRandom, FloatRestrictionsAgreeWithIeeeComparisons) {
    // Listed in ascending order up to infinity, with NaN last. 1e-45f rounds to the smallest
    // subnormal and 1.17549435e-38f is the smallest normal number. The list has 12 entries, a
    // number repeated as the modulus where a bound is drawn, so the two must change together.
    const float specials[] = {-INFINITY, -1.5f, -1e-45f, -0.0f, 0.0f, 1e-45f, 1.17549435e-38f, 1.0f, 1.5f, 3e38f, INFINITY, NAN};
    std::vector<DataValue> values;
    for (float f : specials) values.push_back(IeeeValue{float_bits(f), IeeeFormat::float32});
    values.push_back(IeeeValue{0xffc00001u, IeeeFormat::float32});  // another NaN
    // Carries the bit pattern of the float 1.0 under the other format, so only the format can keep
    // it out of a float range.
    values.push_back(IeeeValue{float_bits(1.0f), IeeeFormat::float64});
    static const char* bounds[] = {"minInclusive", "minExclusive", "maxInclusive", "maxExclusive"};
    std::mt19937_64 rng(4242);
    const DatatypeLimits limits;
    for (int round = 0; round < 200; ++round) {
        std::vector<FacetWire> facets;
        std::vector<std::pair<std::string, float>> tests;
        const size_t count = 1 + rng() % 2;
        for (size_t i = 0; i < count; ++i) {
            std::string bound = bounds[rng() % 4];
            float b = specials[rng() % 12];
            // The bits of the NAN macro may differ between platforms, so a NaN bound is written
            // with the one fixed pattern.
            uint32_t bits = std::isnan(b) ? 0x7fc00000u : float_bits(b);
            facets.push_back(facet_wire(xsd(bound), ieee_literal(true, bits)));
            tests.emplace_back(bound, b);
        }
        auto wire = restriction_wire(xsd("float"), facets);
        bool negate = rng() % 3 == 0;
        if (negate) wire = complement_wire(wire);
        TestControl c;
        auto dnf = compile(read_node(wire), c.control);
        ASSERT_TRUE(dnf.ok()) << dnf.error().message;
        for (const auto& v : values) {
            const auto& ieee = std::get<IeeeValue>(v);
            // A value of the other format is outside the range whatever the bounds say, and its
            // bits are not read as a float.
            bool expected = ieee.format == IeeeFormat::float32;
            if (expected) {
                float x;
                uint32_t b32 = static_cast<uint32_t>(ieee.bits);
                std::memcpy(&x, &b32, 4);
                for (const auto& [bound, b] : tests) {
                    // The plain C++ comparisons supply the IEEE rules: with NaN on either side the
                    // result is false, so a NaN bound rejects all values and a NaN value fails any
                    // bound.
                    if (bound == "minInclusive") expected = expected && x >= b;
                    if (bound == "minExclusive") expected = expected && x > b;
                    if (bound == "maxInclusive") expected = expected && x <= b;
                    if (bound == "maxExclusive") expected = expected && x < b;
                }
            }
            // The complement applies to the finished answer, so float64 values and NaNs then
            // belong to the range. Reversing the single comparisons instead would give a different
            // answer for NaN.
            if (negate) expected = !expected;
            auto got = dnf_range_contains_value(dnf.value(), v, limits, c.control);
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(got.value(), expected) << text_of(wire) << " value bits " << ieee.bits;
        }
    }
}

}  // namespace datatypes_random_test
}  // namespace tarnwick::datatypes

namespace tarnwick::datatypes {
namespace datatypes_random_test {

// dateTime restrictions checked pointwise: two timezoned (or two local)
// values compare on their time line; a local and a timezoned value compare
// only when they are more than 14 hours apart.
TEST(DatatypeRandom, DateTimeRestrictionsAgreeWithPointwiseComparison) {
    // 14 hours are 50,400 seconds, so the instants fall on that gap, one second past it and well
    // to either side of it.
    const long instants[] = {-100'000, -50'401, -50'400, -1'000, 0, 1'000, 50'400, 50'401, 100'000};
    const std::optional<int> offsets[] = {std::nullopt, -840, 0, 60};
    std::vector<std::pair<long, std::optional<int>>> points;
    for (long s : instants)
        for (auto o : offsets) points.emplace_back(s, o);
    std::vector<DataValue> values;
    // Filled in the same order as points, because the check below uses one index for both lists.
    for (auto [s, o] : points)
        values.push_back(DateTimeValue{exact_integer(s), o ? std::optional<int16_t>(static_cast<int16_t>(*o)) : std::nullopt, false});
    static const char* bounds[] = {"minInclusive", "minExclusive", "maxInclusive", "maxExclusive"};
    std::mt19937_64 rng(99);
    const DatatypeLimits limits;
    for (int round = 0; round < 200; ++round) {
        const bool stamp = rng() % 3 == 0;
        std::vector<FacetWire> facets;
        struct Bound {
            std::string kind;
            long instant;
            std::optional<int> offset;
        };
        std::vector<Bound> tests;
        for (size_t i = 0, n = 1 + rng() % 2; i < n; ++i) {
            // Bounds are drawn from the same points as the values, so exact ties and gaps of
            // exactly 14 hours do occur.
            auto [s, o] = points[rng() % points.size()];
            std::string kind = bounds[rng() % 4];
            facets.push_back(facet_wire(xsd(kind), date_time_literal(s, o)));
            tests.push_back({kind, s, o});
        }
        auto wire = restriction_wire(xsd(stamp ? "dateTimeStamp" : "dateTime"), facets);
        TestControl c;
        auto dnf = compile(read_node(wire), c.control);
        ASSERT_TRUE(dnf.ok()) << dnf.error().message;
        for (size_t i = 0; i < values.size(); ++i) {
            auto [s, o] = points[i];
            // dateTimeStamp requires a timezone, so local values are out before any bound is
            // considered.
            bool expected = !(stamp && !o);
            // The offset is in minutes and is subtracted to reach the common time line: 1,000
            // seconds at +60 minutes becomes 1,000 - 3,600 = -2,600, and -840 minutes adds 50,400.
            // The bound is converted in the same way.
            const long x = o ? s - 60 * *o : s;  // time-line point, or local reading
            for (const auto& b : tests) {
                const long y = b.offset ? b.instant - 60 * *b.offset : b.instant;
                const bool lower = b.kind.starts_with("min");
                const bool inclusive = b.kind.ends_with("Inclusive");
                if (o.has_value() == b.offset.has_value()) {
                    expected = expected && (lower ? (inclusive ? x >= y : x > y) : (inclusive ? x <= y : x < y));
                } else {
                    // Between a local and a timezoned value the gap must be strictly more than 14
                    // hours, and inclusive bounds change nothing since equality cannot be
                    // established. With a local minimum at 0, a value at 50,400 with offset 0 is
                    // refused and one at 50,401 is admitted.
                    expected = expected && (lower ? x > y + 50'400 : x < y - 50'400);
                }
            }
            auto got = dnf_range_contains_value(dnf.value(), values[i], limits, c.control);
            ASSERT_TRUE(got.ok());
            // 9999 stands for no offset in the message, as it lies outside the allowed range of
            // offsets.
            EXPECT_EQ(got.value(), expected) << text_of(wire) << " at " << s << " offset " << (o ? *o : 9999);
        }
    }
}

}  // namespace datatypes_random_test
}  // namespace tarnwick::datatypes
