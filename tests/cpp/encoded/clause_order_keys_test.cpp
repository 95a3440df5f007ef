// Order keys of variable-only clauses and atoms against the canonical texts
// they stand for: same order, same equality, and the text length counted
// without building the text. The merge, the canonical order, the join
// planner and the output checks compare order keys, so any disagreement
// here would reorder or merge clauses differently from their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <random>
#include <string>
#include <vector>

#include "encoded/clause_canonical.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded {
namespace clause_order_keys_test {

using rules::Atom;
using rules::AtomList;
using rules::Variable;

struct Clause {
    AtomList body;
    AtomList head;
};

int sign(int c) { return (c > 0) - (c < 0); }
int sign(std::strong_ordering c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

std::string rule_text(const Clause& c) {
    std::string out;
    EXPECT_TRUE(append_variable_rule_key(out, c.body, c.head));
    return out;
}
std::string rule_order_key(const Clause& c) {
    std::string out;
    EXPECT_TRUE(append_variable_rule_order_key(out, c.body, c.head));
    return out;
}
std::string atom_text(const Atom& a) {
    std::string out;
    EXPECT_TRUE(append_variable_atom_text(out, a));
    return out;
}
std::string atom_order_key(const Atom& a) {
    std::string out;
    EXPECT_TRUE(append_variable_atom_order_key(out, a));
    return out;
}

Atom atom(uint32_t predicate, std::vector<Variable> args) {
    Atom a;
    a.predicate_id = predicate;
    for (const Variable& v : args) a.arguments.push_back(v);
    return a;
}
Variable o(uint32_t i) { return Variable{i, rules::ProgramSort::object}; }
Variable d(uint32_t i) { return Variable{i, rules::ProgramSort::data}; }

// Numbers where decimal text and numeric order part ways, and a prefix
// decides: 1 < 10 < 100 < 11 < 2 < 20 < 9.
uint32_t pick_number(std::mt19937& rng) {
    static const uint32_t kTricky[] = {0, 1, 2, 9, 10, 11, 19, 20, 99, 100, 101, 1000, 4294967295u};
    if (rng() % 4 == 0) return static_cast<uint32_t>(rng());
    return kTricky[rng() % std::size(kTricky)];
}

Atom random_atom(std::mt19937& rng) {
    Atom a;
    a.predicate_id = pick_number(rng);
    const unsigned arity = rng() % 4;
    for (unsigned k = 0; k < arity; ++k)
        a.arguments.push_back(Variable{pick_number(rng), rng() % 2 ? rules::ProgramSort::data : rules::ProgramSort::object});
    return a;
}

Clause random_clause(std::mt19937& rng) {
    Clause c;
    const unsigned body = rng() % 4, head = rng() % 3;
    for (unsigned k = 0; k < body; ++k) c.body.push_back(random_atom(rng));
    for (unsigned k = 0; k < head; ++k) c.head.push_back(random_atom(rng));
    return c;
}

void expect_same_order(const Clause& a, const Clause& b) {
    const std::string ta = rule_text(a), tb = rule_text(b);
    const std::string ka = rule_order_key(a), kb = rule_order_key(b);
    EXPECT_EQ(sign(ka.compare(kb)), sign(ta.compare(tb))) << ta << "\n" << tb;
    // The order read off the atoms, without either key.
    const auto read = compare_variable_rule_keys(a.body, a.head, b.body, b.head);
    ASSERT_TRUE(read.has_value()) << ta;
    EXPECT_EQ(sign(*read), sign(ta.compare(tb))) << ta << "\n" << tb;
}

TEST(ClauseOrderKeys, TableOfNearMissesOrdersAsTheTexts) {
    const std::vector<std::pair<Clause, Clause>> cases = {
        // Decimal prefixes in variable indices and predicates.
        {{{atom(1, {o(1)})}, {}}, {{atom(1, {o(10)})}, {}}},
        {{{atom(2, {o(0)})}, {}}, {{atom(10, {o(0)})}, {}}},
        {{{atom(1, {o(0), o(1)})}, {}}, {{atom(1, {o(0), o(10)})}, {}}},
        // Sort words: "data" before "object".
        {{{atom(1, {d(0)})}, {}}, {{atom(1, {o(0)})}, {}}},
        // Arities, empty argument lists, list ends against a further item.
        {{{atom(1, {o(0)})}, {}}, {{atom(1, {o(0), o(1)})}, {}}},
        {{{atom(1, {})}, {}}, {{atom(1, {o(0)})}, {}}},
        {{{atom(1, {o(0)})}, {}}, {{atom(1, {o(0)}), atom(1, {o(1)})}, {}}},
        {{{}, {atom(1, {o(0)})}}, {{atom(1, {o(0)})}, {}}},
        {{{atom(1, {o(0)})}, {}}, {{atom(1, {o(0)})}, {atom(1, {o(0)})}}},
        // Equal clauses.
        {{{atom(7, {o(0), d(1)})}, {atom(3, {o(1), o(0)})}}, {{atom(7, {o(0), d(1)})}, {atom(3, {o(1), o(0)})}}},
    };
    for (const auto& [a, b] : cases) {
        expect_same_order(a, b);
        expect_same_order(b, a);
    }
}

TEST(ClauseOrderKeys, RandomClausesOrderMatchAndMeasureAsTheirTexts) {
    std::mt19937 rng(20261215);
    std::vector<Clause> clauses;
    for (int i = 0; i < 400; ++i) clauses.push_back(random_clause(rng));
    // Near twins: one clause changed in one place.
    for (int i = 0; i < 200; ++i) {
        Clause c = clauses[static_cast<size_t>(i)];
        AtomList& list = (c.head.empty() || rng() % 2) ? c.body : c.head;
        if (list.empty()) list.push_back(random_atom(rng));
        Atom& a = list[rng() % list.size()];
        if (!a.arguments.empty() && rng() % 2)
            std::get<Variable>(a.arguments[rng() % a.arguments.size()]).index = pick_number(rng);
        else
            a.predicate_id = pick_number(rng);
        clauses.push_back(c);
    }
    for (const Clause& c : clauses) {
        const auto length = variable_rule_key_length(c.body, c.head);
        ASSERT_TRUE(length.has_value());
        EXPECT_EQ(*length, rule_text(c).size());
    }
    for (size_t i = 0; i < clauses.size(); ++i)
        for (size_t j = i; j < clauses.size(); j += 7) expect_same_order(clauses[i], clauses[j]);

    // Sorting by order key and by text gives the same sequence of texts.
    std::vector<std::string> by_text, by_key;
    for (const Clause& c : clauses) by_text.push_back(rule_text(c));
    std::vector<size_t> order(clauses.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::string> keys;
    for (const Clause& c : clauses) keys.push_back(rule_order_key(c));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    for (size_t i : order) by_key.push_back(by_text[i]);
    std::stable_sort(by_text.begin(), by_text.end());
    EXPECT_EQ(by_key, by_text);
}

// The one-walk key and length against the two walks: random clauses, and
// clauses whose atoms are wider, or whose keys are longer, than the walk's
// stack room, which take the two walks instead. Prefixed output stays.
TEST(ClauseOrderKeys, MeasuredOrderKeyIsTheKeyAndTheTextLength) {
    std::mt19937 rng(20261216);
    std::vector<Clause> clauses;
    for (int i = 0; i < 400; ++i) clauses.push_back(random_clause(rng));
    const auto wide_atom = [&](unsigned arity) {
        Atom a;
        a.predicate_id = static_cast<uint32_t>(rng());
        for (unsigned k = 0; k < arity; ++k)
            a.arguments.push_back(Variable{4294967295u - k, k % 2 ? rules::ProgramSort::data : rules::ProgramSort::object});
        return a;
    };
    for (unsigned arity : {7u, 8u, 9u, 20u}) clauses.push_back({{wide_atom(arity)}, {wide_atom(1)}});
    for (unsigned atoms : {3u, 4u, 5u, 12u}) {
        Clause c;
        for (unsigned k = 0; k < atoms; ++k) c.body.push_back(wide_atom(8));
        c.head.push_back(wide_atom(8));
        clauses.push_back(c);
    }
    for (const Clause& c : clauses) {
        std::string out = "prefix";
        const auto length = append_variable_rule_order_key_measured(out, c.body, c.head);
        ASSERT_TRUE(length.has_value()) << rule_text(c);
        EXPECT_EQ(*length, rule_text(c).size());
        EXPECT_EQ(out, "prefix" + rule_order_key(c));
    }
    // A constant anywhere, in a narrow or a wide clause: nothing appended.
    Atom constant = wide_atom(2);
    constant.arguments.push_back(rules::IndividualTerm{3});
    for (Clause c : {clauses[0], clauses.back()}) {
        c.head.push_back(constant);
        std::string out = "kept";
        EXPECT_FALSE(append_variable_rule_order_key_measured(out, c.body, c.head).has_value());
        EXPECT_EQ(out, "kept");
    }
}

TEST(ClauseOrderKeys, AtomKeysOrderAsAtomTexts) {
    std::mt19937 rng(7);
    std::vector<Atom> atoms;
    for (int i = 0; i < 300; ++i) atoms.push_back(random_atom(rng));
    for (const Atom& a : atoms)
        for (const Atom& b : atoms) {
            const int by_key = sign(atom_order_key(a).compare(atom_order_key(b)));
            const int by_text = sign(atom_text(a).compare(atom_text(b)));
            ASSERT_EQ(by_key, by_text) << atom_text(a) << "\n" << atom_text(b);
            const auto read = compare_variable_atom_keys(a, b);
            ASSERT_TRUE(read.has_value());
            ASSERT_EQ(sign(*read), by_text) << atom_text(a) << "\n" << atom_text(b);
        }
}

TEST(ClauseOrderKeys, NonVariableArgumentsAreRefusedWithNothingAppended) {
    Atom a;
    a.predicate_id = 1;
    a.arguments.push_back(rules::IndividualTerm{3});
    const AtomList body{atom(1, {o(0)})}, head{a};
    std::string out = "kept";
    EXPECT_FALSE(append_variable_atom_order_key(out, a));
    EXPECT_FALSE(append_variable_rule_order_key(out, body, head));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(variable_rule_key_length(body, head).has_value());
    // Read in step with a variable-only twin, the constant is met and refused.
    const AtomList twin{atom(1, {o(3)})};
    EXPECT_FALSE(compare_variable_atom_keys(a, twin[0]).has_value());
    EXPECT_FALSE(compare_variable_rule_keys(body, head, body, twin).has_value());
}

// Decimal texts against their own byte order over every length up to 20
// digits, with cuts that tie (a prefix), differ by one, and reach 2^64 - 1.
TEST(ClauseOrderKeys, DecimalTextOrderMatchesTheTexts) {
    std::mt19937_64 rng(20261216);
    std::vector<uint64_t> values = {0, 1, 9, 10, 11, 19, 99, 100, 101, 4294967295u, 4294967296u,
                                    9999999999999999999u, 10000000000000000000u, UINT64_MAX};
    uint64_t power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        for (int k = 0; k < 6; ++k) {
            const uint64_t v = digits == 20 ? 10000000000000000000u + rng() % 8446744073709551615u
                                            : power + rng() % (power * 9);
            values.push_back(v);
            values.push_back(v / 10);  // a prefix of v
            values.push_back(v + 1);
        }
        if (digits < 20) power *= 10;
    }
    for (uint64_t a : values)
        for (uint64_t b : values) {
            const int by_text = sign(std::to_string(a).compare(std::to_string(b)));
            const auto c = compare_decimal_text(a, b);
            ASSERT_EQ(sign(c), by_text) << a << " " << b;
        }
    for (uint64_t v : values) EXPECT_EQ(decimal_length(v), std::to_string(v).size()) << v;
}

}  // namespace clause_order_keys_test
}  // namespace tarnwick::encoded
