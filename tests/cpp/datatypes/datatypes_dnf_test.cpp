// Data-range compilation into DNF and the atom compiler.
#include <gtest/gtest.h>

#include <random>

#include "datatypes/clauses.hpp"
#include "semantic_solver_support.hpp"

namespace tarnwick::datatypes {
namespace datatypes_dnf_test {

using namespace testing;
using semantic_solver::testing::CountingControl;

// A DNF as text: clauses in order, each literal as +/- and its node kind.
std::string shape(const RangeDnf& dnf) {
    // A DNF without clauses gives "" and a clause without literals gives "[]", so the range of
    // nothing and the range of everything read differently in the expected strings.
    std::string out;
    for (const auto& clause : dnf.clauses) {
        out += "[";
        for (const auto& literal : clause.literals) {
            out += literal.positive ? "+" : "-";
            auto key = literal.atom_key.view();
            auto at = key.find("XMLSchema#");
            // The marker "XMLSchema#" is ten characters long, so the name starts at at + 10 and
            // ends before the next double quote. For integer that quote sits 17 characters after
            // at, and 17 - 10 = 7 characters are copied. A key without the marker shows its first
            // 12 characters instead.
            out += at == std::string_view::npos ? std::string(key.substr(0, 12))
                                                : std::string(key.substr(at + 10, key.find('"', at) - at - 10));
            // The suffix keeps a restricted datatype apart from the bare one, since both keys can
            // name the same XSD type.
            out += literal.atom_key.view().find("\"kind\":\"restriction\"") != std::string_view::npos ? "/r" : "";
        }
        out += "]";
    }
    return out;
}

DataValue integer(long n) { return ExactNumberValue{exact_integer(n)}; }
DataValue decimal(long n, long d) { return ExactNumberValue{new_exact_rational(n, d).value()}; }
DataValue text(std::string t, std::optional<std::string> lang = std::nullopt) { return TextValue{std::move(t), std::move(lang)}; }

// A query that returns an error fails the test here and then counts as "not contained". An
// EXPECT_FALSE on the result therefore cannot hide an error as a correct refusal.
bool contains(const RangeDnf& dnf, const DataValue& v) {
    TestControl c;
    auto r = dnf_range_contains_value(dnf, v, DatatypeLimits{}, c.control);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    // The value is read after ok() alone, because a failed result has none to give.
    return r.ok() && r.value();
}

// Each case compiles a wire range and compares the clauses as text. This pins the clause order and
// the literal order as well as the logic, so a change to the comparison functions can break these
// strings even when the ranges still mean the same.
TEST(DatatypeDnf, NegationUnionIntersectionAndAbsorption) {
    const RangeWire integer_w = datatype_wire(xsd("integer"));
    const RangeWire string_w = datatype_wire(xsd("string"));
    const RangeWire literal_w = datatype_wire(rdfs("Literal"));
    struct Case {
        RangeWire wire;
        std::string expected;
    };
    // Two complements cancel, and the complement of a union turns into one clause of negated
    // literals. A clause holding an atom and its negation is dropped, but the union of the two
    // stays as two clauses and is not reduced to "[]". rdfs:Literal compiles to the empty clause,
    // which swallows string in a union, and its complement has no clauses. The last two cases give
    // the same union in both orders, so absorption must work whichever clause comes first.
    const Case cases[] = {
        {complement_wire(complement_wire(integer_w)), "[+integer]"},
        {complement_wire(nary_wire("union", {integer_w, string_w})), "[-integer-string]"},
        {nary_wire("intersection", {integer_w, complement_wire(integer_w)}), ""},
        {nary_wire("union", {integer_w, complement_wire(integer_w)}), "[+integer][-integer]"},
        {nary_wire("union", {literal_w, string_w}), "[]"},
        {complement_wire(literal_w), ""},
        {literal_w, "[]"},
        {nary_wire("union", {integer_w, nary_wire("intersection", {integer_w, string_w})}), "[+integer]"},
        {nary_wire("union", {nary_wire("intersection", {integer_w, string_w}), integer_w}), "[+integer]"},
    };
    for (const auto& c : cases) {
        TestControl control;
        auto dnf = compile(read_node(c.wire), control.control);
        ASSERT_TRUE(dnf.ok()) << dnf.error().message;
        EXPECT_EQ(shape(dnf.value()), c.expected) << text_of(c.wire);
    }
}

// Absorption as a scan of every kept clause, with the same kept-count
// checks and polls: the reference the indexed absorption must match.
struct ReferenceAbsorption {
    // After a failure this still holds the clauses kept so far, with the one that went over the
    // limit. The test compares it only when failed_at is unset.
    std::vector<RangeClause> clauses;
    std::optional<uint64_t> failed_at;  // the kept count that broke the limit
};
// True when each literal of small also occurs in big. A clause is a conjunction, so big then
// admits no more than small does and adds nothing to a union with it: {+a, -b} is absorbed by
// {+a}. An empty small is included in any clause.
bool includes(const RangeClause& big, const RangeClause& small) {
    for (const auto& literal : small.literals) {
        bool found = false;
        for (const auto& other : big.literals) found = found || same_range_literal(other, literal);
        if (!found) return false;
    }
    return true;
}
// Sorts, drops duplicates, takes the shortcut for an empty clause, and then builds the kept list
// one clause at a time. The order matters to the caller, because the kept count after each step
// decides both where the limit breaks and how many polls are added to the polls argument.
ReferenceAbsorption reference_absorption(std::vector<RangeClause> clauses, uint64_t max_clauses, uint64_t stride,
                                         uint64_t& polls) {
    std::stable_sort(clauses.begin(), clauses.end(),
                     [](const auto& a, const auto& b) { return compare_range_clauses(a, b) < 0; });
    // std::unique removes only neighbours that compare equal, so it depends on the sort just
    // above.
    clauses.erase(std::unique(clauses.begin(), clauses.end(),
                              [](const auto& a, const auto& b) { return compare_range_clauses(a, b) == 0; }),
                  clauses.end());
    ReferenceAbsorption out;
    // An empty clause admits everything and so absorbs all others. Returning here, before the
    // scan, means that such an input adds no polls and is not held against max_clauses.
    for (const auto& clause : clauses)
        if (clause.literals.empty()) {
            out.clauses = {RangeClause{}};
            return out;
        }
    for (auto& clause : clauses) {
        bool absorbed = false;
        // A clause that includes some kept clause is skipped. It changes neither the kept list nor
        // the poll count.
        for (const auto& kept : out.clauses) absorbed = absorbed || includes(clause, kept);
        if (absorbed) continue;
        // The other direction: a new clause can make kept ones redundant. They go before the new
        // one is added, so the kept count may fall. With {+a, +b} and {+a, +c} kept, adding {+a}
        // leaves one clause.
        std::erase_if(out.clauses, [&](const RangeClause& kept) { return includes(kept, clause); });
        out.clauses.push_back(clause);
        // The limit applies to the count at this moment and not to the final one, so an input can
        // fail even if a later clause would have absorbed enough to fit. With max_clauses 2, a
        // third unrelated clause sets failed_at to 3. The return comes before the poll, so the
        // failing step is not counted.
        if (out.clauses.size() > max_clauses) {
            out.failed_at = out.clauses.size();
            return out;
        }
        // Stride 0 means a poll for each clause kept, and testing it first also avoids a remainder
        // by zero. Otherwise a poll falls where the kept count is a multiple of the stride: with
        // stride 3, counts 1, 2, 3 give one poll. As the count can drop and rise again, the same
        // multiple can be polled more than once.
        if (stride == 0 || out.clauses.size() % stride == 0) ++polls;
    }
    std::stable_sort(out.clauses.begin(), out.clauses.end(),
                     [](const auto& a, const auto& b) { return compare_range_clauses(a, b) < 0; });
    return out;
}

// Feeds random clause lists to both to_dnf and the plain scan, and requires the same clauses, the
// same failure and the same number of polls.
TEST(DatatypeDnf, AbsorptionMatchesTheScanOfEveryKeptClause) {
    // Literals: six one-value enumerations, each positive or negated.
    std::vector<RangeLiteral> literals;
    // Fills the list in pairs: index 2 * v holds the positive literal of atom v and 2 * v + 1 the
    // negated one. The clause builder below relies on this layout.
    for (int v = 0; v < 6; ++v) {
        TestControl control;
        const RangeWire atom = enumeration_wire({string_literal("v" + std::to_string(v))});
        for (const RangeWire& w : {atom, complement_wire(atom)}) {
            auto dnf = compile(read_node(w), control.control);
            // One clause with one literal is required before the indexing on the next line. A
            // different compiled form would make that access invalid.
            ASSERT_TRUE(dnf.ok() && dnf->clauses.size() == 1 && dnf->clauses[0].literals.size() == 1);
            literals.push_back(dnf->clauses[0].literals[0]);
        }
    }
    // The fixed seed repeats the same rounds on each run, so the round number in a failure message
    // is enough to find the input again. Adding or removing a draw shifts all later rounds.
    std::mt19937 rng(808);
    for (int round = 0; round < 400; ++round) {
        std::vector<RangeClause> clauses;
        // Between 0 and 39 clauses, so the empty list is covered too.
        const size_t count = rng() % 40;
        for (size_t c = 0; c < count; ++c) {
            // A consistent clause: each atom at most once, literals in order.
            std::vector<RangeLiteral> chosen;
            // Each atom joins with a chance of one in three, and the second draw picks its
            // polarity: for v = 4 the index is 8 or 9. One literal per atom at most keeps
            // contradictions out of the clause.
            for (int v = 0; v < 6; ++v)
                if (rng() % 3 == 0) chosen.push_back(literals[2 * v + rng() % 2]);
            // An empty clause ends absorption at once. Three times in four it is given one literal
            // instead, so that more rounds reach the scan while some still test the shortcut.
            if (chosen.empty() && rng() % 4) chosen.push_back(literals[rng() % literals.size()]);
            std::sort(chosen.begin(), chosen.end(),
                      [](const auto& a, const auto& b) { return compare_range_literals(a, b) < 0; });
            clauses.push_back(RangeClause{chosen});
        }
        // Every third round gets a limit from 1 to 6, which may break. The others get 100,000, far
        // above the 39 clauses a round can have, so they cannot fail on it.
        const uint64_t max_clauses = round % 3 == 0 ? 1 + rng() % 6 : 100'000;
        // Strides 0 to 3, which includes the special case 0.
        const uint64_t stride = rng() % 4;
        uint64_t expected_polls = 0;
        const ReferenceAbsorption expected = reference_absorption(clauses, max_clauses, stride, expected_polls);
        CountingControl counting;
        // The control wraps the counter, so the polls made inside to_dnf can be read from counting
        // afterwards.
        DatatypeControl control(counting);
        auto got = to_dnf(clauses, max_clauses, stride, control);
        // Checked before the split on failure, so the poll count must also agree in rounds that
        // break the limit.
        EXPECT_EQ(counting.polls, expected_polls) << "round " << round;
        if (expected.failed_at) {
            ASSERT_FALSE(got.ok()) << "round " << round;
            EXPECT_STREQ(got.error().limit, "max_dnf_clauses");
            EXPECT_EQ(got.error().observed, *expected.failed_at) << "round " << round;
            // A failed result has no clauses, so the comparison below must be skipped.
            continue;
        }
        ASSERT_TRUE(got.ok()) << "round " << round << ": " << got.error().message;
        // Fatal on purpose: the loop below indexes both lists with the same k.
        ASSERT_EQ(got->clauses.size(), expected.clauses.size()) << "round " << round;
        for (size_t k = 0; k < expected.clauses.size(); ++k)
            EXPECT_TRUE(compare_range_clauses(got->clauses[k], expected.clauses[k]) == 0) << "round " << round;
    }
}

// Breaks the depth, clause and node limits one at a time. Each uses its own limits object, so
// lowering one cannot cause the failure expected from another.
TEST(DatatypeDnf, LimitsOfCompilation) {
    // Depth: a chain of complements.
    RangeWire chain = datatype_wire(xsd("integer"));
    // Four complements around one datatype make five levels. Depth 5 therefore passes, which shows
    // that the limit itself is still allowed, and depth 4 fails.
    for (int i = 0; i < 4; ++i) chain = complement_wire(chain);
    DatatypeLimits depth;
    depth.data_range_wire.max_data_range_depth = 5;
    TestControl c1;
    EXPECT_TRUE(compile(read_node(chain), c1.control, {}, depth).ok());
    depth.data_range_wire.max_data_range_depth = 4;
    auto deep = compile(read_node(chain), c1.control, {}, depth);
    ASSERT_FALSE(deep.ok());
    EXPECT_STREQ(deep.error().limit, "max_data_range_depth");
    EXPECT_EQ(deep.error().observed, 5u);

    // Clauses: (a or b) and (c or d) makes four clauses.
    auto a = restriction_wire(xsd("integer"), {facet_wire(xsd("minInclusive"), rational_literal(1))});
    auto b = restriction_wire(xsd("integer"), {facet_wire(xsd("minInclusive"), rational_literal(2))});
    auto cw = restriction_wire(xsd("integer"), {facet_wire(xsd("maxInclusive"), rational_literal(3))});
    auto d = restriction_wire(xsd("integer"), {facet_wire(xsd("maxInclusive"), rational_literal(4))});
    // Distributing the intersection gives {a, cw}, {a, d}, {b, cw} and {b, d}. None of these
    // includes another, so absorption cannot bring the count below four.
    auto product = nary_wire("intersection", {nary_wire("union", {a, b}), nary_wire("union", {cw, d})});
    DatatypeLimits clauses;
    // One less than the four clauses of the product.
    clauses.data_range_wire.max_dnf_clauses = 3;
    TestControl c2;
    auto blown = compile(read_node(product), c2.control, {}, clauses);
    ASSERT_FALSE(blown.ok());
    EXPECT_STREQ(blown.error().limit, "max_dnf_clauses");
    EXPECT_EQ(blown.error().observed, 4u);
    DatatypeLimits nodes;
    // The intersection, its two unions and the four restrictions are already seven nodes, one more
    // than allowed.
    nodes.data_range_wire.max_data_range_nodes = 6;
    auto many = compile(read_node(product), c2.control, {}, nodes);
    ASSERT_FALSE(many.ok());
    EXPECT_STREQ(many.error().limit, "max_data_range_nodes");
}

// First resolves a custom datatype through its definition, then checks the exact messages for
// atoms that cannot be compiled.
TEST(DatatypeDnf, CustomDatatypesAndAtomErrors) {
    std::map<std::string, DataRangeNode> definitions;
    definitions.emplace("urn:d", read_node(datatype_wire(xsd("integer"))));
    TestControl c;
    auto via_definition = compile(read_node(datatype_wire("urn:d")), c.control, definitions);
    ASSERT_TRUE(via_definition.ok());
    EXPECT_EQ(shape(via_definition.value()), "[+integer]");
    // The key is the text of the definition and not of "urn:d". The custom name and xsd:integer
    // thus become the same atom, which lets absorption and contradictions work across the two.
    EXPECT_EQ(via_definition->clauses[0].literals[0].atom_key.view(), text_of(datatype_wire(xsd("integer"))));

    struct Case {
        RangeWire wire;
        std::string message;
    };
    // For minInclusive on xsd:string the message depends on the literal: a number is reported as a
    // wrong literal, a string as an illegal facet. The order of the two checks is thus part of
    // what is tested. A length must be a whole number of at least zero, so -1 and 5/2 are refused,
    // and a pattern must not carry a language tag.
    const Case cases[] = {
        {restriction_wire(rdfs("Literal"), {facet_wire(xsd("minInclusive"), rational_literal(1))}),
         "facets are not legal on rdfs:Literal"},
        {restriction_wire("urn:d", {facet_wire(xsd("minInclusive"), rational_literal(1))}),
         "opaque or unsupported datatype semantics cannot be evaluated: urn:d"},
        {wire_node("opaque", "urn:o"), "opaque or unsupported datatype semantics cannot be evaluated: urn:o"},
        {restriction_wire(xsd("boolean"), {facet_wire(xsd("length"), rational_literal(1))}),
         "facet is not legal for the restricted OWL datatype: " + xsd("boolean") + " / " + xsd("length")},
        {restriction_wire(xsd("string"), {facet_wire(xsd("minInclusive"), rational_literal(1))}),
         "facet literal has the wrong datatype or value domain: " + xsd("string") + " / " + xsd("minInclusive")},
        {restriction_wire(xsd("string"), {facet_wire(xsd("minInclusive"), string_literal("a"))}),
         "facet is not legal for the restricted OWL datatype: " + xsd("string") + " / " + xsd("minInclusive")},
        {restriction_wire(xsd("string"), {facet_wire(rdf("langRange"), string_literal("en"))}),
         "facet is not legal for the restricted OWL datatype: " + xsd("string") + " / " + rdf("langRange")},
        {restriction_wire(xsd("integer"), {facet_wire(xsd("length"), rational_literal(1))}),
         "facet is not legal for the restricted OWL datatype: " + xsd("integer") + " / " + xsd("length")},
        {restriction_wire(xsd("integer"), {facet_wire(xsd("minInclusive"), string_literal("1"))}),
         "facet literal has the wrong datatype or value domain: " + xsd("integer") + " / " + xsd("minInclusive")},
        {restriction_wire(xsd("string"), {facet_wire(xsd("length"), rational_literal(-1))}),
         "facet literal has the wrong datatype or value domain: " + xsd("string") + " / " + xsd("length")},
        {restriction_wire(xsd("string"), {facet_wire(xsd("length"), rational_literal(5, 2))}),
         "facet literal has the wrong datatype or value domain: " + xsd("string") + " / " + xsd("length")},
        {restriction_wire(xsd("anyURI"), {facet_wire(xsd("pattern"), string_literal("a", "en"))}),
         "facet literal has the wrong datatype or value domain: " + xsd("anyURI") + " / " + xsd("pattern")},
    };
    for (const auto& cs : cases) {
        TestControl control;
        // No definitions are passed here, so "urn:d" has no meaning in this loop although it was
        // defined above.
        auto r = compile(read_node(cs.wire), control.control);
        ASSERT_FALSE(r.ok()) << text_of(cs.wire);
        EXPECT_EQ(r.error().message, cs.message);
    }
    // 2^64 as a length.
    json::Array identity{json::Value::string("numeric-rational-hex-v1"), json::Value::string("+10000000000000000"),
                         json::Value::string("+1")};
    TestControl control;
    // Unlike -1 and 5/2, this is a whole positive number, so it fails on a named limit and not on
    // the value domain. The value comes from the identity array; the lexical form "x" plays no
    // part.
    auto huge = compile(read_node(restriction_wire(xsd("string"), {facet_wire(xsd("length"), literal_object(identity, xsd("integer"), "x"))})),
                        control.control);
    ASSERT_FALSE(huge.ok());
    EXPECT_STREQ(huge.error().limit, "max_length_boundary");
}

TEST(DatatypeDnf, RestrictionsAdmitWhatTheirFacetsSay) {
    struct Case {
        RangeWire wire;
        // May be empty: the hexBinary case asks for at least 2 and at most 1 octets. It must still
        // compile, and then admit nothing.
        std::vector<DataValue> in;
        // Several of these pass one condition and fail another. 7/2 is above 5/2 but not an
        // integer, 128 is under 1000 but outside xsd:byte, and "ba" has length 2 but does not
        // match a.* from its start. "ab" with a tag is not an xsd:string value.
        std::vector<DataValue> out;
    };
    // A dateTime without an offset may lie up to 14 hours, or 50,400 seconds, either way, so it is
    // surely at or after the bound 0 only from 50,401 on. With an offset of one minute, local
    // second 60 is UTC 0 and passes, while 59 is UTC -1 and fails. For float, negative zero equals
    // the lower bound 0, 0x3f7fffff is the last value below 1.0, and NaN and a float64 zero are
    // both outside.
    const Case cases[] = {
        {restriction_wire(xsd("integer"), {facet_wire(xsd("minExclusive"), rational_literal(5, 2))}),
         {integer(3)}, {integer(2), decimal(7, 2)}},
        {restriction_wire(xsd("byte"), {facet_wire(xsd("maxInclusive"), rational_literal(1000))}),
         {integer(127), integer(-128)}, {integer(128), integer(-129)}},
        {restriction_wire(xsd("decimal"), {facet_wire(xsd("minInclusive"), rational_literal(1, 4)),
                                            facet_wire(xsd("maxExclusive"), rational_literal(1))}),
         {decimal(1, 4), decimal(1, 2)}, {integer(1), decimal(1, 5)}},
        {restriction_wire(xsd("string"), {facet_wire(xsd("length"), rational_literal(2)),
                                           facet_wire(xsd("pattern"), string_literal("a.*"))}),
         {text("ab")}, {text("a"), text("abc"), text("ba"), text("ab", "en")}},
        {restriction_wire(rdf("PlainLiteral"), {facet_wire(rdf("langRange"), string_literal("en"))}),
         {text("x", "en"), text("x", "en-gb"), text("x", "en-GB"), text("x", "EN")}, {text("x", "fr"), text("x")}},
        {datatype_wire(rdf("PlainLiteral")), {text("x"), text("x", "de-CH"), text("x", "en-US")}, {integer(1)}},
        {restriction_wire(xsd("hexBinary"), {facet_wire(xsd("minLength"), rational_literal(2)),
                                              facet_wire(xsd("maxLength"), rational_literal(1))}),
         {}, {BinaryValue{"ab", BinaryKind::hex_binary}, BinaryValue{"a", BinaryKind::hex_binary}}},
        {restriction_wire(xsd("anyURI"), {facet_wire(xsd("maxLength"), rational_literal(3))}),
         {UriValue{"a:b"}}, {UriValue{"a:bc"}}},
        {datatype_wire(xsd("dateTimeStamp")), {DateTimeValue{exact_integer(0), int16_t(0), false}},
         {DateTimeValue{exact_integer(0), std::nullopt, false}}},
        {restriction_wire(xsd("dateTime"), {facet_wire(xsd("minInclusive"), date_time_literal(0, 0))}),
         {DateTimeValue{exact_integer(0), int16_t(0), false}, DateTimeValue{exact_integer(50401), std::nullopt, false},
          DateTimeValue{exact_integer(60), int16_t(1), false}},
         {DateTimeValue{exact_integer(50400), std::nullopt, false}, DateTimeValue{exact_integer(59), int16_t(1), false}}},
        {restriction_wire(xsd("float"), {facet_wire(xsd("minInclusive"), ieee_literal(true, 0)),
                                          facet_wire(xsd("maxExclusive"), ieee_literal(true, 0x3f800000))}),
         {IeeeValue{0x80000000, IeeeFormat::float32}, IeeeValue{0x3f7fffff, IeeeFormat::float32}},
         {IeeeValue{0x3f800000, IeeeFormat::float32}, IeeeValue{0x7fc00000, IeeeFormat::float32},
          IeeeValue{0, IeeeFormat::float64}}},
    };
    for (const auto& c : cases) {
        TestControl control;
        auto dnf = compile(read_node(c.wire), control.control);
        ASSERT_TRUE(dnf.ok()) << dnf.error().message << " " << text_of(c.wire);
        for (const auto& v : c.in) EXPECT_TRUE(contains(dnf.value(), v)) << text_of(c.wire);
        for (const auto& v : c.out) EXPECT_FALSE(contains(dnf.value(), v)) << text_of(c.wire);
    }
    // The same restriction twice, once negated, is one atom under two polarities.
    auto r = restriction_wire(xsd("integer"), {facet_wire(xsd("minInclusive"), rational_literal(1))});
    TestControl control;
    auto both = compile(read_node(nary_wire("union", {r, complement_wire(r)})), control.control);
    ASSERT_TRUE(both.ok());
    ASSERT_EQ(both->clauses.size(), 2u);
    // The key leaves out the polarity, which is held in the positive field of the literal.
    EXPECT_EQ(both->clauses[0].literals[0].atom_key.view(), both->clauses[1].literals[0].atom_key.view());
    // Fixes the sorted order of the two: the positive literal comes before the negated one with
    // the same key.
    EXPECT_TRUE(both->clauses[0].literals[0].positive);
    EXPECT_FALSE(both->clauses[1].literals[0].positive);
    // Equal values written twice collapse.
    TestControl control2;
    // Both entries have the identity 1/1, but the second is written "01" with datatype xsd:byte.
    // One value must remain, so duplicates are found by value and not by spelling.
    auto twice = compile(read_node(enumeration_wire({rational_literal(1), literal_object(
        json::Array{json::Value::string("numeric-rational-hex-v1"), json::Value::string("+1"), json::Value::string("+1")},
        xsd("byte"), "01")})), control2.control);
    ASSERT_TRUE(twice.ok());
    // std::get throws if the content is not a value set, so this line also checks that an
    // enumeration is kept as one.
    EXPECT_EQ(std::get<ValueSetLiteral>(twice->clauses[0].literals[0].content).values.size(), 1u);
}

}  // namespace datatypes_dnf_test
}  // namespace tarnwick::datatypes
