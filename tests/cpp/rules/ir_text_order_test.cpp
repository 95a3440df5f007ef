// The text orders decided on records, and the order keys, agree with
// comparing the written texts: over numbers around every change of digit count, and over seeded
// random terms, atoms, ground atoms and clauses whose lists are empty,
// prefixes of each other or differ in one place.
#include <gtest/gtest.h>

#include <compare>
#include <random>
#include <string>
#include <vector>

#include "rules/ir_json.hpp"
#include "rules/ir_text_order.hpp"

namespace tarnwick {
namespace ir_text_order_test {

using rules::Atom;
using rules::GroundAtom;
using rules::Term;

// Checks three ways of ordering rule records against one reference, which is the order of their
// written JSON texts. A test draws a random value, derives a near copy from it, writes both as
// text and compares the strings here. The record comparators, and a plain string comparison of the
// order keys, must then give the same answer. The pickers draw from small pools and the vary
// functions change little, so that many pairs agree for a long stretch before they differ or end.
// Each random test passes one seeded generator through its helpers, so adding or moving a draw
// changes the later cases.
std::strong_ordering text_order(const std::string& a, const std::string& b) {
    // std::string compares bytes as unsigned, a proper prefix first.
    return a.compare(b) < 0 ? std::strong_ordering::less
                            : (a.compare(b) > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

TEST(IrTextOrder, DecimalTextsOrderAsWritten) {
    // Text order is not numeric order: 10 comes before 9, and the maximum, which starts with 1,
    // comes before 2.
    std::vector<uint64_t> values = {0, UINT64_MAX, UINT64_MAX - 1, UINT32_MAX};
    uint64_t p = 1;
    // The last power used is 10^18, so the largest product, 10 * p - 1, is 10^19 - 1 and still
    // fits 64 bits; one more round would overflow it. For p = 100 the list adds 99, 100, 101, 200,
    // 199, 900, 999 and 11.
    for (int i = 0; i < 19; ++i, p *= 10)
        for (uint64_t v : {p - 1, p, p + 1, 2 * p, 2 * p - 1, 9 * p, 10 * p - 1, p / 10 + 1})
            values.push_back(v);
    // Ordered pairs, so each comparison is also made the other way round, and each value meets
    // itself for the equal result.
    for (uint64_t a : values)
        for (uint64_t b : values)
            ASSERT_EQ(rules::decimal_text_order(a, b), text_order(std::to_string(a), std::to_string(b)))
                << a << " " << b;
}

// Numbers that share digits with each other, so prefixes are common.
uint32_t pick_number(std::mt19937_64& rng) {
    // In 1, 10, 100 and 1000 each text is a prefix of the next. The repeated 2 is simply drawn
    // twice as often.
    static const uint32_t kNumbers[] = {0, 1, 2, 9, 10, 11, 12, 19, 100, 101, 2, 20, 21, 1000, UINT32_MAX};
    return kNumbers[rng() % std::size(kNumbers)];
}

// Half of the draws are variables, and individuals and data constants get a quarter each.
Term pick_term(std::mt19937_64& rng) {
    switch (rng() % 4) {
        case 0:
        case 1: {
            // Raw sort 2 is written "data" like sort 1.
            const auto sort = static_cast<rules::ProgramSort>(rng() % 3);
            return rules::Variable{pick_number(rng), sort};
        }
        case 2: return rules::IndividualTerm{pick_number(rng)};
        // Members in braces are initialised from left to right, so the two draws have a fixed
        // order for a given seed; as plain function arguments they would not.
        default: return rules::DataConstant{pick_number(rng), pick_number(rng)};
    }
}

// Zero to three terms, so about a quarter of the lists are empty.
rules::TermList pick_terms(std::mt19937_64& rng) {
    rules::TermList terms;
    const size_t n = rng() % 4;
    for (size_t i = 0; i < n; ++i) terms.push_back(pick_term(rng));
    return terms;
}

// A variant of `base` that is often a prefix, an extension or a one-place
// change of it, so the comparisons reach the ends of lists.
template <class List, class Pick>
List vary(const List& base, std::mt19937_64& rng, Pick pick) {
    List out = base;
    // Removing from or replacing in an empty list leaves it as it was. Together with case 3, and
    // with a replacement that happens to draw the old element, this yields equal pairs as well.
    switch (rng() % 5) {
        case 0: if (!out.empty()) out.pop_back(); break;
        case 1: out.push_back(pick(rng)); break;
        // The empty test also keeps the modulus from being zero.
        case 2: if (!out.empty()) out[rng() % out.size()] = pick(rng); break;
        case 3: break;
        // An unrelated list of zero to three elements, for pairs that share nothing by design.
        default: {
            List fresh;
            const size_t n = rng() % 4;
            for (size_t i = 0; i < n; ++i) fresh.push_back(pick(rng));
            out = fresh;
        }
    }
    return out;
}

Atom pick_atom(std::mt19937_64& rng) { return Atom{pick_number(rng), pick_terms(rng)}; }

// The two changes are drawn independently: about a third of the results are left untouched, and
// some differ in both predicate and arguments.
Atom vary_atom(const Atom& base, std::mt19937_64& rng) {
    Atom out = base;
    if (rng() % 2) out.arguments = vary(base.arguments, rng, pick_term);
    if (rng() % 3 == 0) out.predicate_id = pick_number(rng);
    return out;
}

std::string term_text(const Term& t) {
    std::string out;
    rules::IrJsonWriter(out).term(t);
    return out;
}

// Builds the reference text of a rule with the body before the head, so the head decides only
// between equal bodies. Two empty lists give {"body":[],"head":[]}.
std::string rule_text(const rules::AtomList& body, const rules::AtomList& head) {
    std::string out = "{\"body\":[";
    rules::IrJsonWriter w(out);
    for (size_t i = 0; i < body.size(); ++i) {
        if (i) w.raw(",");
        w.atom(body[i]);
    }
    w.raw("],\"head\":[");
    for (size_t i = 0; i < head.size(); ++i) {
        if (i) w.raw(",");
        w.atom(head[i]);
    }
    w.raw("]}");
    return out;
}

// Also checks, for each key built, that the announced length is exactly what was appended and that
// no zero byte occurs in it. These are EXPECT checks because a fatal ASSERT returns without a
// value and cannot be used in a function that returns a string.
std::string atom_key(const Atom& a) {
    std::string out;
    rules::append_atom_order_key(out, a);
    EXPECT_EQ(out.size(), rules::atom_order_key_length(a));
    EXPECT_EQ(out.find('\0'), std::string::npos);
    return out;
}

// The caller compares this key with the whole text, so it has to cover the provenance IDs too.
std::string ground_key(const GroundAtom& a) {
    std::string out;
    rules::append_ground_atom_order_key(out, a);
    EXPECT_EQ(out.size(), rules::ground_atom_order_key_length(a));
    EXPECT_EQ(out.find('\0'), std::string::npos);
    return out;
}

std::string rule_key(const rules::AtomList& body, const rules::AtomList& head) {
    std::string out;
    rules::append_rule_order_key(out, body, head);
    EXPECT_EQ(out.size(), rules::rule_order_key_length(body, head));
    EXPECT_EQ(out.find('\0'), std::string::npos);
    return out;
}

TEST(IrTextOrder, TermsAndAtomsOrderAsTheirTexts) {
    std::mt19937_64 rng(0x7e47);
    for (int round = 0; round < 20000; ++round) {
        const Term ta = pick_term(rng);
        // One time in three the second term is a copy, so that the equal result is tested often.
        const Term tb = rng() % 3 ? pick_term(rng) : ta;
        ASSERT_EQ(rules::term_text_order(ta, tb), text_order(term_text(ta), term_text(tb)))
            << term_text(ta) << " " << term_text(tb);
        const Atom a = pick_atom(rng);
        const Atom b = vary_atom(a, rng);
        const auto expected = text_order(rules::atom_json(a), rules::atom_json(b));
        ASSERT_EQ(rules::atom_text_order(a, b), expected) << rules::atom_json(a) << " " << rules::atom_json(b);
        // The keys are compared as plain byte strings, with no knowledge of their layout.
        ASSERT_EQ(text_order(atom_key(a), atom_key(b)), expected) << rules::atom_json(a) << " " << rules::atom_json(b);
    }
}

TEST(IrTextOrder, GroundAtomsOrderAsTheirTexts) {
    std::mt19937_64 rng(0x9a70);
    auto pick_id = [](std::mt19937_64& r) { return pick_number(r); };
    for (int round = 0; round < 20000; ++round) {
        GroundAtom a{pick_number(rng), pick_terms(rng), {}};
        for (size_t n = rng() % 4; n > 0; --n) a.provenance_ids.push_back(pick_number(rng));
        GroundAtom b = a;
        // The value 2 changes neither arguments nor predicate, which leaves the decision to the
        // provenance list varied below.
        const int change = static_cast<int>(rng() % 3);
        if (change == 0) b.arguments = vary(a.arguments, rng, pick_term);
        if (change == 1) b.predicate_id = pick_number(rng);
        b.provenance_ids = vary(a.provenance_ids, rng, pick_id);
        const std::string ka = rules::ground_atom_json(a), kb = rules::ground_atom_json(b);
        ASSERT_EQ(rules::ground_atom_text_order(a, b), text_order(ka, kb)) << ka << " " << kb;
        ASSERT_EQ(text_order(ground_key(a), ground_key(b)), text_order(ka, kb)) << ka << " " << kb;
        // Without provenance: the text up to the provenance key.
        const std::string ha = ka.substr(0, ka.find(",\"provenance_ids\""));
        // Atoms that differ in provenance alone have equal texts after this cut, so the head order
        // must call them equal even where the full order does not.
        const std::string hb = kb.substr(0, kb.find(",\"provenance_ids\""));
        ASSERT_EQ(rules::ground_atom_head_text_order(a, b), text_order(ha, hb)) << ka << " " << kb;
    }
}

TEST(IrTextOrder, RuleKeysOrderAsTheirTexts) {
    std::mt19937_64 rng(0x5a1e);
    auto pick_atoms = [&](std::mt19937_64& r) {
        rules::AtomList atoms;
        for (size_t n = r() % 4; n > 0; --n) atoms.push_back(pick_atom(r));
        return atoms;
    };
    auto vary_atoms = [&](const rules::AtomList& base) {
        rules::AtomList out = vary(base, rng, pick_atom);
        // On top of the change to the list, a third of the non-empty results get a change inside
        // one atom, so that rules may first differ deep within an argument list.
        if (!out.empty() && rng() % 3 == 0) {
            const size_t i = rng() % out.size();
            out[i] = vary_atom(out[i], rng);
        }
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        const rules::AtomList body = pick_atoms(rng), head = pick_atoms(rng);
        // Half of the pairs keep the same body, otherwise the head would seldom be reached.
        const rules::AtomList other_body = rng() % 2 ? vary_atoms(body) : body;
        const rules::AtomList other_head = vary_atoms(head);
        const std::string ka = rule_text(body, head), kb = rule_text(other_body, other_head);
        ASSERT_EQ(rules::rule_key_text_order(body, head, other_body, other_head), text_order(ka, kb))
            << ka << " " << kb;
        ASSERT_EQ(text_order(rule_key(body, head), rule_key(other_body, other_head)), text_order(ka, kb))
            << ka << " " << kb;
    }
}

}  // namespace ir_text_order_test
}  // namespace tarnwick
