// The alpha-canonical form of multi-variable named-class clauses, over
// seeded random clauses of the builders' families and random variants of
// them (variables renamed, atoms permuted and repeated, symmetric pairs
// swapped).
//
// Every canonical clause is checked against an independent isomorphism
// search: it must be the input clause up to a renaming of its variables,
// with its sides strictly in key order and, when the passes settled, its
// variables numbered 0, 1, 2, ... by first occurrence. Where the family's
// canonical form is unique, every variant must give the same bytes. Past ten
// variables the key order of decimal texts and first-occurrence numbering
// can contradict each other; those clauses must still come out, valid and
// deterministic, instead of failing the compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "encoded/named_classes/emission/clause_builders.hpp"
#include "encoded/named_classes/emission/variable_clauses.hpp"

namespace tarnwick::encoded::named_classes::emission {
namespace named_class_alpha_canonical_test {

using rules::Atom;
using rules::AtomList;
using rules::ProgramSort;
using rules::Variable;

struct Clause {
    AtomList body;
    AtomList head;
};

// A built clause with what its builder passes to the canonical form.
struct Family {
    std::string name;
    Clause clause;
    SymmetricPredicates symmetric;
    std::vector<uint32_t> scalar_order;
    bool unique_form;      // whether all variants must give one text
    bool builder = true;   // the shape of a builder's clause
};

Variable ov(uint32_t i) { return Variable{i, ProgramSort::object}; }
Variable dv(uint32_t i) { return Variable{i, ProgramSort::data}; }
Atom atom(uint32_t p, std::initializer_list<Variable> vs) {
    Atom a;
    a.predicate_id = p;
    for (const Variable& v : vs) a.arguments.push_back(v);
    return a;
}

// A random injective scalar order over n predicates.
std::vector<uint32_t> random_order(std::mt19937_64& rng, uint32_t n) {
    std::vector<uint32_t> positions(3 * n + 7);
    for (uint32_t i = 0; i < positions.size(); ++i) positions[i] = i;
    std::shuffle(positions.begin(), positions.end(), rng);
    positions.resize(n);
    return positions;
}

// Predicates: C 0, R 1, D 2, AE 3, G 4.
Family object_at_most(std::mt19937_64& rng, uint32_t n) {
    Family f{"object at-most " + std::to_string(n), {}, {}, random_order(rng, 5), n == 1};
    const uint32_t successors = n + 1;
    f.clause.body.push_back(atom(0, {ov(0)}));
    for (uint32_t i = 1; i <= successors; ++i) {
        f.clause.body.push_back(atom(1, {ov(0), ov(i)}));
        f.clause.body.push_back(atom(2, {ov(i)}));
    }
    if (n >= 2)
        for (uint32_t i = 1; i <= n; ++i) f.clause.body.push_back(atom(4, {ov(i), ov(i + 1)}));
    for (uint32_t i = 1; i <= successors; ++i)
        for (uint32_t j = i + 1; j <= successors; ++j) f.clause.head.push_back(atom(3, {ov(i), ov(j), ov(0)}));
    f.symmetric.annotated_equality = 3;
    if (n >= 2) {
        f.symmetric.binary[0] = 4;
        f.symmetric.binary_count = 1;
    }
    return f;
}

// Predicates: C 0, T 1, DR 2, EQ 3.
Family data_at_most(std::mt19937_64& rng, uint32_t n) {
    Family f{"data at-most " + std::to_string(n), {}, {}, random_order(rng, 4), true};
    const uint32_t successors = n + 1;
    f.clause.body.push_back(atom(0, {ov(0)}));
    for (uint32_t i = 1; i <= successors; ++i) {
        f.clause.body.push_back(atom(1, {ov(0), dv(i)}));
        f.clause.body.push_back(atom(2, {dv(i)}));
    }
    for (uint32_t i = 1; i <= successors; ++i)
        for (uint32_t j = i + 1; j <= successors; ++j) f.clause.head.push_back(atom(3, {dv(i), dv(j)}));
    f.symmetric.binary[0] = 3;
    f.symmetric.binary_count = 1;
    return f;
}

// Predicates: A 0, NI 1, OG 2, Eq 3, DIneq 4, object roles from 5, data
// roles after them.
Family has_key(std::mt19937_64& rng, uint32_t c, uint32_t d) {
    Family f{"has-key " + std::to_string(c) + "/" + std::to_string(d), {}, {}, random_order(rng, 5 + c + d),
             c + d <= 1 || c == 0};
    f.clause.body = {atom(0, {ov(0)}), atom(0, {ov(1)}), atom(1, {ov(0)}), atom(1, {ov(1)}), atom(2, {ov(0), ov(1)})};
    uint32_t next = 2;
    for (uint32_t k = 0; k < c; ++k, ++next) {
        f.clause.body.push_back(atom(5 + k, {ov(0), ov(next)}));
        f.clause.body.push_back(atom(5 + k, {ov(1), ov(next)}));
        f.clause.body.push_back(atom(1, {ov(next)}));
    }
    f.clause.head.push_back(atom(3, {ov(0), ov(1)}));
    for (uint32_t k = 0; k < d; ++k, next += 2) {
        f.clause.body.push_back(atom(5 + c + k, {ov(0), dv(next)}));
        f.clause.body.push_back(atom(5 + c + k, {ov(1), dv(next + 1)}));
        f.clause.head.push_back(atom(4, {dv(next), dv(next + 1)}));
    }
    f.symmetric.binary = {3, 2, 4};
    f.symmetric.binary_count = d > 0 ? 3 : 2;
    return f;
}

// The relational families: object-property constraints and data
// quantifiers (R or T 0, C 1, D 2).
std::vector<Family> relational(std::mt19937_64& rng) {
    std::vector<Family> out;
    const std::vector<std::pair<AtomList, AtomList>> shapes = {
        {{atom(0, {ov(0), ov(1)})}, {atom(1, {ov(0)})}},
        {{atom(0, {ov(0), ov(1)})}, {atom(1, {ov(1)})}},
        {{atom(0, {ov(0), ov(0)})}, {atom(1, {ov(0)})}},
        {{atom(1, {ov(0)})}, {atom(0, {ov(0), ov(0)})}},
        {{atom(0, {ov(0), ov(1)}), atom(2, {ov(1)})}, {atom(1, {ov(0)})}},
        {{atom(1, {ov(0)}), atom(0, {ov(0), ov(1)})}, {atom(2, {ov(1)})}},
        {{atom(0, {ov(0), dv(1)}), atom(2, {dv(1)})}, {atom(1, {ov(0)})}},
        {{atom(1, {ov(0)}), atom(0, {ov(0), dv(1)})}, {atom(2, {dv(1)})}},
    };
    for (size_t k = 0; k < shapes.size(); ++k)
        out.push_back(Family{"relational " + std::to_string(k), {shapes[k].first, shapes[k].second}, {},
                             random_order(rng, 3), true});
    return out;
}

// ---- Variants ------------------------------------------------------------------

bool is_symmetric(const SymmetricPredicates& s, uint32_t p) {
    return s.is_binary(p) || (s.annotated_equality && *s.annotated_equality == p);
}

Clause variant_of(const Family& f, std::mt19937_64& rng) {
    std::set<std::pair<uint32_t, ProgramSort>> variables;
    for (const AtomList* side : {&f.clause.body, &f.clause.head})
        for (const Atom& a : *side)
            for (const auto& t : a.arguments) {
                const auto& v = std::get<Variable>(t);
                variables.emplace(v.index, v.sort);
            }
    std::vector<uint32_t> fresh(3 * variables.size() + 5);
    for (uint32_t i = 0; i < fresh.size(); ++i) fresh[i] = i;
    std::shuffle(fresh.begin(), fresh.end(), rng);
    std::map<std::pair<uint32_t, ProgramSort>, uint32_t> renaming;
    size_t k = 0;
    for (const auto& v : variables) renaming[v] = fresh[k++];
    Clause out;
    for (int side = 0; side < 2; ++side) {
        const AtomList& from = side == 0 ? f.clause.body : f.clause.head;
        AtomList& to = side == 0 ? out.body : out.head;
        for (const Atom& a : from) {
            Atom b = a;
            for (auto& t : b.arguments) {
                auto& v = std::get<Variable>(t);
                v.index = renaming.at({v.index, v.sort});
            }
            if (is_symmetric(f.symmetric, b.predicate_id) && rng() % 2 == 0)
                std::swap(b.arguments[0], b.arguments[1]);
            to.push_back(b);
            if (rng() % 5 == 0) to.push_back(b);
        }
        std::shuffle(to.begin(), to.end(), rng);
    }
    return out;
}

// ---- An independent alpha-equivalence search --------------------------------------

using VarKey = std::pair<uint32_t, ProgramSort>;
// (side, predicate, arguments with symmetric pairs ordered)
using AtomKey = std::tuple<int, uint32_t, std::vector<VarKey>>;

std::set<AtomKey> atom_set(const Clause& c, const SymmetricPredicates& s, const std::map<VarKey, uint32_t>* map) {
    std::set<AtomKey> out;
    for (int side = 0; side < 2; ++side)
        for (const Atom& a : side == 0 ? c.body : c.head) {
            std::vector<VarKey> args;
            for (const auto& t : a.arguments) {
                const auto& v = std::get<Variable>(t);
                args.emplace_back(map ? map->at({v.index, v.sort}) : v.index, v.sort);
            }
            if (is_symmetric(s, a.predicate_id) && args[1] < args[0]) std::swap(args[0], args[1]);
            out.emplace(side, a.predicate_id, args);
        }
    return out;
}

// Whether a renaming of `a`'s variables (sort-preserving, injective) maps its
// atom set onto `b`'s. Backtracking over variables in an order that keeps
// each next variable adjacent to the assigned ones, with candidates limited
// to variables of equal sort and occurrence signature.
bool alpha_equivalent(const Clause& a, const Clause& b, const SymmetricPredicates& s) {
    const std::set<AtomKey> target = atom_set(b, s, nullptr);
    const std::set<AtomKey> source_ids = atom_set(a, s, nullptr);
    if (source_ids.size() != target.size()) return false;
    // Occurrences by (side, predicate, position) with their multiplicity
    // over the distinct atoms: the ends of a guard chain differ from its
    // middle.
    auto signatures = [&](const std::set<AtomKey>& atoms) {
        std::map<VarKey, std::vector<std::tuple<int, uint32_t, size_t>>> sig;
        for (const auto& [side, predicate, args] : atoms)
            for (size_t i = 0; i < args.size(); ++i)
                sig[args[i]].emplace_back(side, predicate, is_symmetric(s, predicate) && i < 2 ? 0 : i);
        for (auto& [v, list] : sig) std::sort(list.begin(), list.end());
        return sig;
    };
    const auto sa = signatures(source_ids);
    const auto sb = signatures(target);
    if (sa.size() != sb.size()) return false;
    // The atoms of `a` by variable, and a variable order in which each next
    // variable shares the most atoms with the ones before it, so that
    // constraints are checked as early as possible.
    struct SourceAtom {
        int side;
        uint32_t predicate;
        std::vector<VarKey> vars;
    };
    std::vector<SourceAtom> atoms;
    std::map<VarKey, std::vector<size_t>> atoms_of;
    for (int side = 0; side < 2; ++side)
        for (const Atom& at : side == 0 ? a.body : a.head) {
            SourceAtom sa_atom{side, at.predicate_id, {}};
            for (const auto& t : at.arguments)
                sa_atom.vars.emplace_back(std::get<Variable>(t).index, std::get<Variable>(t).sort);
            for (const VarKey& v : sa_atom.vars) atoms_of[v].push_back(atoms.size());
            atoms.push_back(std::move(sa_atom));
        }
    std::vector<VarKey> order;
    std::set<VarKey> placed;
    while (order.size() < sa.size()) {
        std::optional<VarKey> best;
        uint64_t best_links = 0;
        for (const auto& [v, list] : atoms_of) {
            if (placed.count(v)) continue;
            uint64_t links = 0;
            for (size_t i : list)
                for (const VarKey& w : atoms[i].vars) links += placed.count(w);
            if (!best || links > best_links) {
                best = v;
                best_links = links;
            }
        }
        order.push_back(*best);
        placed.insert(*best);
    }
    std::map<VarKey, uint32_t> map;
    std::set<VarKey> used;
    uint64_t steps = 0;
    auto consistent = [&](const VarKey& v) {
        for (size_t i : atoms_of[v]) {
            std::vector<VarKey> args;
            bool complete = true;
            for (const VarKey& w : atoms[i].vars) {
                auto it = map.find(w);
                if (it == map.end()) {
                    complete = false;
                    break;
                }
                args.emplace_back(it->second, w.second);
            }
            if (!complete) continue;
            if (is_symmetric(s, atoms[i].predicate) && args[1] < args[0]) std::swap(args[0], args[1]);
            if (!target.count(AtomKey{atoms[i].side, atoms[i].predicate, args})) return false;
        }
        return true;
    };
    std::function<bool(size_t)> search = [&](size_t k) -> bool {
        if (k == order.size()) return true;
        if (++steps > 2000000) return false;
        const VarKey v = order[k];
        for (const auto& [w, sig] : sb) {
            if (w.second != v.second || used.count(w) || sig != sa.at(v)) continue;
            map[v] = w.first;
            used.insert(w);
            if (consistent(v) && search(k + 1)) return true;
            map.erase(v);
            used.erase(w);
        }
        return false;
    };
    return search(0);
}

std::string show(const Clause& c) {
    std::string out;
    for (int side = 0; side < 2; ++side) {
        for (const Atom& a : side == 0 ? c.body : c.head) {
            out += "P" + std::to_string(a.predicate_id) + "(";
            for (const auto& t : a.arguments) {
                const auto& v = std::get<Variable>(t);
                out += (v.sort == ProgramSort::data ? "d" : "x") + std::to_string(v.index) + " ";
            }
            out += ") ";
        }
        if (side == 0) out += "-> ";
    }
    return out;
}

// ---- The checks --------------------------------------------------------------------

std::string text_of(const CanonicalVariableClause& c) {
    auto text = render_variable_clause(c.body, c.head);
    return text.ok() ? *text : std::string("<render failed>");
}

// Keys under the scalar order strictly increase on each side.
bool sides_in_key_order(const CanonicalVariableClause& c, const std::vector<uint32_t>& order) {
    for (const AtomList* side : {&c.body, &c.head}) {
        std::string previous;
        for (size_t i = 0; i < side->size(); ++i) {
            auto key = clause_atom_key((*side)[i].arguments, order[(*side)[i].predicate_id]);
            if (!key.ok()) return false;
            if (i > 0 && !(previous < *key)) return false;
            previous = *key;
        }
    }
    return true;
}

bool numbered_by_first_occurrence(const CanonicalVariableClause& c) {
    uint32_t next = 0;
    for (const AtomList* side : {&c.body, &c.head})
        for (const Atom& a : *side)
            for (const auto& t : a.arguments) {
                const uint32_t i = std::get<Variable>(t).index;
                if (i > next) return false;
                if (i == next) ++next;
            }
    return true;
}

CanonicalVariableClause canonical_of(const Family& f, const Clause& c) {
    NamedClassBudget budget{NamedClassLimits{}};
    auto result = canonicalize_variable_clause(c.body, c.head, f.symmetric, f.scalar_order, budget);
    EXPECT_TRUE(result.ok()) << f.name << ": " << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(*result) : CanonicalVariableClause{};
}

// Checks one family and its variants; returns whether the input clause
// settled.
bool check_family(const Family& f, std::mt19937_64& rng, int variants) {
    SCOPED_TRACE(f.name);
    const CanonicalVariableClause first = canonical_of(f, f.clause);
    const std::string text = text_of(first);
    EXPECT_TRUE(alpha_equivalent(Clause{first.body, first.head}, f.clause, f.symmetric))
        << show(f.clause) << " became " << show(Clause{first.body, first.head});
    EXPECT_TRUE(sides_in_key_order(first, f.scalar_order));
    if (first.settled) {
        EXPECT_TRUE(numbered_by_first_occurrence(first));
        // A settled builder clause is its own canonical form. Beyond the
        // builders' shapes this need not hold: canonicalising a settled
        // form again starts from the skeleton order, which may lead to
        // another numbering that agrees with the key order as well.
        if (f.builder) {
            EXPECT_EQ(text_of(canonical_of(f, Clause{first.body, first.head})), text);
        }
    }
    EXPECT_EQ(text_of(canonical_of(f, f.clause)), text) << "not deterministic";
    if (f.builder && !first.body.empty()) {
        // The search is no rubber stamp: moving one argument of the last
        // body atom onto another variable of its sort breaks the equivalence.
        Clause broken{first.body, first.head};
        Atom& last = broken.body.back();
        auto& v = std::get<Variable>(last.arguments.back());
        v.index = v.index == 0 ? 1 : 0;
        if (v.sort == ProgramSort::object) {
            EXPECT_FALSE(alpha_equivalent(broken, f.clause, f.symmetric));
        }
    }
    for (int k = 0; k < variants; ++k) {
        const Clause variant = variant_of(f, rng);
        const CanonicalVariableClause canonical = canonical_of(f, variant);
        EXPECT_TRUE(alpha_equivalent(Clause{canonical.body, canonical.head}, f.clause, f.symmetric));
        EXPECT_TRUE(sides_in_key_order(canonical, f.scalar_order));
        if (canonical.settled) {
            EXPECT_TRUE(numbered_by_first_occurrence(canonical));
        }
        if (f.unique_form) {
            EXPECT_EQ(text_of(canonical), text) << "variant " << k;
        }
    }
    return first.settled;
}

TEST(NamedClassAlphaCanonical, RandomBuilderClausesAndTheirVariants) {
    std::mt19937_64 rng(20261215);
    for (int round = 0; round < 3; ++round) {
        for (const Family& f : relational(rng)) check_family(f, rng, 12);
        for (uint32_t c = 0; c <= 3; ++c)
            for (uint32_t d = 0; d <= 2; ++d) check_family(has_key(rng, c, d), rng, 8);
        for (uint32_t n = 1; n <= 6; ++n) {
            check_family(object_at_most(rng, n), rng, 6);
            check_family(data_at_most(rng, n), rng, 6);
        }
    }
}

// A random variable-only clause: predicates 0 and 1 symmetric binary, 2 an
// annotated equality, 3 to 7 of any arity; symmetric atoms get two
// variables of one sort.
Family random_clause(std::mt19937_64& rng, int index) {
    Family f{"random clause " + std::to_string(index), {}, {}, random_order(rng, 8), false, false};
    f.symmetric.binary = {0, 1, 0};
    f.symmetric.binary_count = 2;
    f.symmetric.annotated_equality = 2;
    std::uniform_int_distribution<uint32_t> variable(0, 6);
    auto any_variable = [&](ProgramSort sort) { return Variable{variable(rng), sort}; };
    auto random_sort = [&] { return rng() % 3 == 0 ? ProgramSort::data : ProgramSort::object; };
    const int atoms = 1 + static_cast<int>(rng() % 9);
    for (int k = 0; k < atoms; ++k) {
        const uint32_t p = static_cast<uint32_t>(rng() % 8);
        Atom a;
        a.predicate_id = p;
        if (p <= 2) {
            const ProgramSort sort = random_sort();
            a.arguments.push_back(any_variable(sort));
            a.arguments.push_back(any_variable(sort));
            if (p == 2) a.arguments.push_back(any_variable(random_sort()));
        } else {
            const uint32_t arity = 1 + static_cast<uint32_t>(rng() % 3);
            for (uint32_t i = 0; i < arity; ++i) a.arguments.push_back(any_variable(random_sort()));
        }
        (rng() % 3 == 0 ? f.clause.head : f.clause.body).push_back(std::move(a));
    }
    return f;
}

TEST(NamedClassAlphaCanonical, RandomClausesKeepTheirMeaning) {
    // Beyond the builders' shapes the canonical form need not be unique, but
    // it must always be the same clause, ordered, and stable.
    std::mt19937_64 rng(515);
    for (int k = 0; k < 400; ++k) check_family(random_clause(rng, k), rng, 3);
}

TEST(NamedClassAlphaCanonical, SmallClausesSettleInTheirCanonicalForm) {
    // Below ten variables the passes always settle on the builders' clauses.
    std::mt19937_64 rng(77);
    for (int round = 0; round < 4; ++round) {
        for (uint32_t n = 1; n <= 7; ++n) {
            EXPECT_TRUE(check_family(object_at_most(rng, n), rng, 0)) << n;
            EXPECT_TRUE(check_family(data_at_most(rng, n), rng, 0)) << n;
        }
        for (uint32_t c = 0; c <= 2; ++c)
            for (uint32_t d = 0; d <= 2; ++d) EXPECT_TRUE(check_family(has_key(rng, c, d), rng, 0));
    }
}

TEST(NamedClassAlphaCanonical, LongClausesTerminateValidAndDeterministic) {
    // n = 10 and n = 20 give 12 and 22 variables: index 10 sorts before 2 in
    // the keys, and the first-occurrence numbering cannot agree with that
    // order. These clauses come from valid ontologies and must not fail.
    std::mt19937_64 rng(4242);
    int unsettled = 0;
    for (uint32_t n : {9u, 10u, 12u, 20u}) {
        unsettled += !check_family(object_at_most(rng, n), rng, 3);
        unsettled += !check_family(data_at_most(rng, n), rng, 3);
    }
    for (int round = 0; round < 3; ++round) {
        std::uniform_int_distribution<uint32_t> count(2, 5);
        unsettled += !check_family(has_key(rng, count(rng), count(rng)), rng, 2);
    }
    EXPECT_GT(unsettled, 0) << "the long clauses were expected to exercise the bounded fallback";
}

TEST(NamedClassAlphaCanonical, LongAtMostClausesThroughTheBuilders) {
    // C 0, R 1, D 2, AE 3, G 4 and C 0, T 1, DR 2, EQ 3, with random scalar
    // orders; the builders append one clause each time and the same record
    // gives the same text.
    std::mt19937_64 rng(1010);
    for (uint32_t n : {10u, 20u}) {
        const std::vector<uint32_t> order = random_order(rng, 5);
        NamedClassBudget budget{NamedClassLimits{}};
        NamedClassClauseList clauses;
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_TRUE(emit_object_at_most_clauses(clauses, 0, 1, 2, 3, 4, n, 0, order, budget).ok()) << n;
            ASSERT_TRUE(emit_data_at_most_clauses(clauses, 0, 1, 2, 3, n, 0, order, budget).ok()) << n;
        }
        ASSERT_EQ(clauses.size(), 4u);
        EXPECT_EQ(clauses.text(0), clauses.text(2));
        EXPECT_EQ(clauses.text(1), clauses.text(3));
        EXPECT_EQ(clauses.clauses[0].head.size(), uint64_t{n} * (n + 1) / 2);
        for (const rules::DLClause& c : clauses.clauses) {
            std::vector<bool> seen(c.body.size(), false);
            for (uint32_t p : c.join_order) seen.at(p) = true;
            EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
        }
    }
}

TEST(NamedClassAlphaCanonical, StepsOfTheCanonicalForm) {
    const std::vector<uint32_t> order = {0, 1, 2, 3, 4, 5, 6, 7};
    NamedClassBudget budget{NamedClassLimits{}};
    // Renaming [R(x5, x3), R(x5, x3)] with x5 -> 0, x3 -> 1 keeps one R(x0, x1).
    VariableMapping mapping;
    mapping.numbers.emplace({5, ProgramSort::object}, 0);
    mapping.numbers.emplace({3, ProgramSort::object}, 1);
    AtomList twice = {atom(2, {ov(5), ov(3)}), atom(2, {ov(5), ov(3)})};
    auto renamed = rename_clause_variables(twice, mapping, SymmetricPredicates::none(), order, budget);
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(*renamed, (AtomList{atom(2, {ov(0), ov(1)})}));
    AtomList unknown = {atom(2, {ov(5), ov(4)})};
    EXPECT_EQ(rename_clause_variables(unknown, mapping, SymmetricPredicates::none(), order, budget).error().message,
              "has-key variable mapping is incomplete");

    // Symmetric pairs and their refusals.
    SymmetricPredicates s;
    s.binary[0] = 1;
    s.binary_count = 1;
    s.annotated_equality = 3;
    Atom eq = atom(1, {ov(2), ov(1)});
    ASSERT_TRUE(check_symmetric_atom(eq, s).ok());
    EXPECT_EQ(eq, atom(1, {ov(1), ov(2)}));
    Atom ae = atom(3, {ov(3), ov(1), ov(0)});
    ASSERT_TRUE(check_symmetric_atom(ae, s).ok());
    EXPECT_EQ(ae, atom(3, {ov(1), ov(3), ov(0)}));
    struct Refused {
        Atom atom;
        const char* message;
    };
    Atom with_individual = atom(1, {ov(0)});
    with_individual.arguments.push_back(rules::IndividualTerm{4});
    for (Refused r : std::vector<Refused>{{atom(1, {ov(0)}), "symmetric variable atom is not binary"},
                                          {atom(3, {ov(0), ov(1)}), "annotated-equality atom is not ternary"},
                                          {atom(1, {ov(0), dv(1)}), "symmetric variable atom mixes term sorts"},
                                          {with_individual, "symmetric variable atom contains a non-variable term"}}) {
        auto status = check_symmetric_atom(r.atom, s);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, r.message);
        EXPECT_EQ(status.error().code, "NATIVE_ENCODED_INVARIANT");
    }

    // C(x0) -> D(x0) stays; R(x5, x2) -> C(x5) becomes R(x0, x1) -> C(x0).
    auto plain = canonicalize_variable_clause({atom(0, {ov(0)})}, {atom(1, {ov(0)})}, SymmetricPredicates::none(),
                                              order, budget);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->body, (AtomList{atom(0, {ov(0)})}));
    EXPECT_EQ(plain->head, (AtomList{atom(1, {ov(0)})}));
    auto renumbered = canonicalize_variable_clause({atom(2, {ov(5), ov(2)})}, {atom(0, {ov(5)})},
                                                   SymmetricPredicates::none(), order, budget);
    ASSERT_TRUE(renumbered.ok());
    EXPECT_EQ(renumbered->body, (AtomList{atom(2, {ov(0), ov(1)})}));
    EXPECT_EQ(renumbered->head, (AtomList{atom(0, {ov(0)})}));
    AtomList constant = {atom(0, {ov(0)})};
    constant[0].arguments.push_back(rules::IndividualTerm{1});
    EXPECT_EQ(canonicalize_variable_clause(constant, {}, SymmetricPredicates::none(), order, budget).error().message,
              "has-key alpha skeleton contains a non-variable term");
    AtomList outside = {atom(8, {ov(0)})};
    EXPECT_EQ(canonicalize_variable_clause(outside, {}, SymmetricPredicates::none(), order, budget).error().message,
              "has-key scalar predicate mapping is incomplete");
}

TEST(NamedClassAlphaCanonical, ChargesOfTheCanonicalForm) {
    // R(x5, x2) -> C(x5), R 2 and C 0 at identity positions: two passes,
    // the second confirming the first.
    const std::vector<uint32_t> order = {0, 1, 2};
    NamedClassBudget budget{NamedClassLimits{}};
    auto canonical = canonicalize_variable_clause({atom(2, {ov(5), ov(2)})}, {atom(0, {ov(5)})},
                                                  SymmetricPredicates::none(), order, budget);
    ASSERT_TRUE(canonical.ok());
    ASSERT_TRUE(canonical->settled);
    const uint64_t body_key = clause_atom_key(canonical->body[0].arguments, 2)->size();
    const uint64_t head_key = clause_atom_key(canonical->head[0].arguments, 0)->size();
    // Work: the two skeleton sorts (1 each), the sort of the three variable
    // occurrences (3 * 2), and per pass 2 atoms plus the two key sorts.
    EXPECT_EQ(budget.work, 1u + 1u + 6u + 2 * (2u + 1u + 1u));
    // Owned bytes per pass: 12 per variable, then per side 32 per atom, 12
    // per argument, 56 per keyed atom and the key.
    const uint64_t per_pass = 12 * 2 + (32 + 12 * 2 + 56 + body_key) + (32 + 12 + 56 + head_key);
    EXPECT_EQ(budget.owned, 2 * per_pass);

    // The join plan: the key, 24 per atom, and one work unit per remaining
    // atom and step.
    NamedClassBudget join_budget{NamedClassLimits{}};
    const AtomList body = {atom(2, {ov(0), ov(1)}), atom(0, {ov(0)})};
    ASSERT_TRUE(plan_variable_clause_join(body, kNoDeferredPredicate, order, join_budget).ok());
    EXPECT_EQ(join_budget.work, 2u + 1u);
    EXPECT_EQ(join_budget.owned, clause_atom_key(body[0].arguments, 2)->size() +
                                     clause_atom_key(body[1].arguments, 0)->size() + 2 * 24);

    // A budget one unit short of the first pass stops the form there.
    NamedClassLimits tight;
    tight.work_units = 1 + 1 + 6 + 1;
    NamedClassBudget short_budget{tight};
    auto refused = canonicalize_variable_clause({atom(2, {ov(5), ov(2)})}, {atom(0, {ov(5)})},
                                                SymmetricPredicates::none(), order, short_budget);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "named-class compilation exceeds its work limit");
    EXPECT_EQ(short_budget.work, 8u);
}

TEST(NamedClassAlphaCanonical, JoinPlans) {
    const std::vector<uint32_t> order = {0, 1, 2, 3, 4, 5};
    NamedClassBudget budget{NamedClassLimits{}};
    struct PlanCase {
        const char* name;
        AtomList body;
        uint32_t deferred;
        std::vector<uint32_t> expected;
    };
    const std::vector<PlanCase> cases = {
        {"one atom", {atom(2, {ov(0), ov(1)})}, kNoDeferredPredicate, {0}},
        // OG(x0, x1) waits while x1 is unbound, although C(x1) is unanchored.
        {"deferred guard", {atom(4, {ov(0), ov(1)}), atom(1, {ov(0)}), atom(1, {ov(1)})}, 4, {1, 2, 0}},
        // The same body without a deferred predicate takes the guard second.
        {"no deferral", {atom(4, {ov(0), ov(1)}), atom(1, {ov(0)}), atom(1, {ov(1)})}, kNoDeferredPredicate, {1, 0, 2}},
        // Equal scores: the smaller key first (predicate 1 before 3).
        {"key tie", {atom(3, {ov(0)}), atom(1, {ov(0)})}, kNoDeferredPredicate, {1, 0}},
        // Bound variables anchor: R(x0, x1) after C(x0), then D(x1).
        {"anchored", {atom(5, {ov(1)}), atom(2, {ov(0), ov(1)}), atom(0, {ov(0)})}, kNoDeferredPredicate, {2, 1, 0}},
    };
    for (const PlanCase& c : cases) {
        auto plan = plan_variable_clause_join(c.body, c.deferred, order, budget);
        ASSERT_TRUE(plan.ok()) << c.name;
        EXPECT_EQ(std::vector<uint32_t>(plan->begin(), plan->end()), c.expected) << c.name;
    }
    AtomList constant = {atom(0, {ov(0)})};
    constant[0].arguments.push_back(rules::IndividualTerm{1});
    EXPECT_EQ(plan_variable_clause_join(constant, kNoDeferredPredicate, order, budget).error().message,
              "has-key atom key contains a non-variable term");
}

}  // namespace named_class_alpha_canonical_test
}  // namespace tarnwick::encoded::named_classes::emission
