// Small clause programs for the scheduler, runner and instantiation tests: a
// fixed vocabulary (three concepts, two of them with negations, one object
// role, object equality and inequality, a named-individual marker) over a
// chosen number of individuals, clauses written in the program encoding and
// put into canonical form, and an independent model search that decides such
// programs by brute force.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/cancellation.hpp"
#include "native_tableau/runner.hpp"
#include "native_tableau/scheduler.hpp"
#include "native_tableau/native_program.hpp"

namespace native_test {

using namespace tarnwick;
using rules::Atom;
using rules::ClauseProgram;
using rules::DLClause;
using rules::GroundAtom;
using rules::PredicateKind;

// Predicate IDs of the test vocabulary.
enum : uint32_t {
    A = 0,     // concept, class expression 0
    NotA = 1,  // negated concept of A
    B = 2,     // concept, class expression 1
    NotB = 3,  // negated concept of B
    C = 4,     // concept, class expression 2
    R = 5,     // object role 0
    Eq = 6,    // object equality
    Neq = 7,   // object inequality
    Named = 8, // named individual marker
    SomeRB = 9,   // at least one R-successor in B
    TwoRB = 10,   // at least two R-successors in B
    SomeRC = 11,  // at least one R-successor in C
    kVocabularySize = 12,
};

inline rules::Term v(uint32_t index) { return rules::Variable{index, rules::ProgramSort::object}; }
inline rules::Term ind(uint32_t id) { return rules::IndividualTerm{id}; }
inline Atom at(uint32_t predicate, std::vector<rules::Term> terms) {
    Atom a;
    a.predicate_id = predicate;
    for (auto& t : terms) a.arguments.push_back(t);
    return a;
}
inline GroundAtom fact(uint32_t predicate, std::vector<uint32_t> individuals, std::vector<uint32_t> provenance = {0}) {
    GroundAtom g;
    g.predicate_id = predicate;
    for (uint32_t i : individuals) g.arguments.push_back(rules::IndividualTerm{i});
    for (uint32_t p : provenance) g.provenance_ids.push_back(p);
    return g;
}

inline rules::SymbolValue symbol_value(uint32_t id, std::string display) {
    rules::SymbolValue s;
    s.identifier = id;
    s.key = "k:" + display;
    s.display = std::move(display);
    return s;
}

inline rules::Predicate predicate(uint32_t id, PredicateKind kind, std::vector<rules::ProgramSort> sorts) {
    rules::Predicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts = std::move(sorts);
    return p;
}

// A clause in the program encoding before canonical ordering.
struct ClauseSketch {
    std::vector<Atom> body;
    std::vector<Atom> head;
};

// Renumbers the variables by first occurrence and sorts the atoms the way the
// program checks require; repeats until both agree. None when they never do
// or the clause is a tautology (such a clause is simply left out).
inline std::optional<DLClause> canonical_clause(ClauseSketch sketch, uint32_t id) {
    for (int round = 0; round < 8; ++round) {
        auto key = [](const Atom& a) {
            auto checked = rules::native_atom_from_ir(a);
            return checked.ok() ? rules::render_rule_atom_json(checked.value()) : std::string();
        };
        auto sort_unique = [&](std::vector<Atom>& atoms) {
            std::sort(atoms.begin(), atoms.end(), [&](const Atom& x, const Atom& y) { return key(x) < key(y); });
            atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
        };
        sort_unique(sketch.body);
        sort_unique(sketch.head);
        std::map<uint32_t, uint32_t> renumber;
        auto visit = [&](std::vector<Atom>& atoms) {
            for (Atom& a : atoms)
                for (rules::Term& t : a.arguments)
                    if (auto* var = std::get_if<rules::Variable>(&t)) {
                        auto [it, inserted] = renumber.emplace(var->index, uint32_t(renumber.size()));
                        var->index = it->second;
                    }
        };
        std::vector<Atom> body = sketch.body, head = sketch.head;
        visit(body);
        visit(head);
        // Equality and inequality arguments are unordered: keep them ascending.
        for (Atom& a : head)
            if ((a.predicate_id == Eq || a.predicate_id == Neq) &&
                rules::compare_terms_flag_encoded(a.arguments[1], a.arguments[0]) < 0)
                std::swap(a.arguments[0], a.arguments[1]);
        bool stable = body == sketch.body && head == sketch.head;
        sketch.body = std::move(body);
        sketch.head = std::move(head);
        if (stable) {
            for (const Atom& b : sketch.body)
                if (std::find(sketch.head.begin(), sketch.head.end(), b) != sketch.head.end()) return std::nullopt;
            DLClause c;
            c.clause_id = id;
            for (auto& a : sketch.body) c.body.push_back(a);
            for (auto& a : sketch.head) c.head.push_back(a);
            for (uint32_t i = 0; i < sketch.body.size(); ++i) c.join_order.push_back(i);
            c.provenance_ids.push_back(0);
            return c;
        }
    }
    return std::nullopt;
}

struct ProgramSketch {
    uint32_t individuals = 2;
    std::vector<ClauseSketch> clauses;
    std::vector<GroundAtom> positive_facts;  // A, B, C, R, Eq, Neq, Named
    std::vector<GroundAtom> negative_facts;  // NotA, NotB
    std::vector<std::vector<GroundAtom>> disjunctions;
};

// Without `identity`, the program compiles no equality or inequality (as
// a program whose axioms need neither): Eq and Neq are then classes no
// clause reads, and the sketch must not use them.
inline ClauseProgram build_program(const ProgramSketch& sketch, bool identity = true) {
    using D = rules::SymbolDomainKind;
    ClauseProgram p;
    auto domain = [](D kind, std::vector<rules::SymbolValue> values) {
        rules::SymbolDomain d;
        d.kind = kind;
        d.values = std::move(values);
        return d;
    };
    std::vector<rules::SymbolValue> individuals;
    for (uint32_t i = 0; i < sketch.individuals; ++i) individuals.push_back(symbol_value(i, "individual:" + std::to_string(i)));
    p.symbol_domains = {
        domain(D::class_expression, identity ? std::vector{symbol_value(0, "class:A"), symbol_value(1, "class:B"),
                                                           symbol_value(2, "class:C")}
                                             : std::vector{symbol_value(0, "class:A"), symbol_value(1, "class:B"),
                                                           symbol_value(2, "class:C"), symbol_value(3, "class:spare-3"),
                                                           symbol_value(4, "class:spare-4")}),
        domain(D::data_property, {}),
        domain(D::data_range, {}),
        domain(D::data_value, {}),
        domain(D::entity, {}),
        domain(D::individual, individuals),
        domain(D::object_role, {symbol_value(0, "object_property:r")}),
        domain(D::source_literal, {}),
    };
    const rules::ProgramSort O = rules::ProgramSort::object;
    auto concept_of = [&](uint32_t id, PredicateKind kind, uint32_t symbol) {
        auto pr = predicate(id, kind, {O});
        pr.symbol_id = symbol;
        return pr;
    };
    auto role = predicate(R, PredicateKind::object_role, {O, O});
    role.role_id = 0;
    auto named = predicate(Named, PredicateKind::named_individual, {O});
    named.internal_key = "named";
    auto at_least = [&](uint32_t id, uint32_t cardinality, uint32_t filler) {
        auto pr = predicate(id, PredicateKind::at_least_object, {O});
        pr.role_id = 0;
        pr.cardinality = cardinality;
        pr.filler_predicate_id = filler;
        return pr;
    };
    p.predicates = {concept_of(A, PredicateKind::concept_, 0),
                    concept_of(NotA, PredicateKind::negated_concept, 0),
                    concept_of(B, PredicateKind::concept_, 1),
                    concept_of(NotB, PredicateKind::negated_concept, 1),
                    concept_of(C, PredicateKind::concept_, 2),
                    role,
                    identity ? predicate(Eq, PredicateKind::equality, {O, O}) : concept_of(Eq, PredicateKind::concept_, 3),
                    identity ? predicate(Neq, PredicateKind::inequality, {O, O})
                             : concept_of(Neq, PredicateKind::concept_, 4),
                    named,
                    at_least(SomeRB, 1, B),
                    at_least(TwoRB, 2, B),
                    at_least(SomeRC, 1, C)};
    std::vector<DLClause> clauses;
    for (const ClauseSketch& c : sketch.clauses)
        if (auto canonical = canonical_clause(c, uint32_t(clauses.size()))) {
            bool duplicate = false;
            for (const DLClause& existing : clauses)
                duplicate = duplicate || (existing.body == canonical->body && existing.head == canonical->head);
            if (!duplicate) clauses.push_back(std::move(*canonical));
        }
    p.clauses = rules::ClauseTable(clauses);
    p.positive_facts = rules::GroundAtomTable(sketch.positive_facts);
    p.negative_facts = rules::GroundAtomTable(sketch.negative_facts);
    for (const auto& disjuncts : sketch.disjunctions) {
        rules::GroundDisjunctionIR g;
        g.disjunction_id = uint32_t(p.ground_disjunctions.size());
        g.disjuncts = disjuncts;
        g.provenance_ids.push_back(0);
        p.ground_disjunctions.push_back(std::move(g));
    }
    rules::ProvenanceEntry e;
    e.provenance_id = 0;
    e.source_sha256 = {rules::Digest{}};
    p.provenance.entries = {e};
    auto& rm = p.role_model;
    rm.object_role_count = 3;
    rm.inverse_role_ids = {0, 1, 2};
    rm.top_object_role_id = 1;
    rm.bottom_object_role_id = 2;
    p.expressivity.abox = true;
    p.expressivity.non_horn = !sketch.disjunctions.empty();
    return p;
}

inline lib::CancellationRef fresh_cancellation() {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    EXPECT_TRUE(handle.ok());
    return handle.ok() ? handle.value() : nullptr;
}

inline std::string error_text(const lib::NativeError& e) { return std::string(e.code) + ": " + e.message; }

template <class R>
std::string error_of(const R& r) {
    return r.ok() ? std::string("<ok>") : error_text(r.error());
}

inline rules::NativeResult<native_tableau::NativeProgram> make_native_program(const ClauseProgram& program,
                                                                     native_tableau::InstantiationSettings settings = {},
                                                                     std::vector<uint32_t> named = {}) {
    return native_tableau::build_native_program(std::make_shared<const ClauseProgram>(program), std::move(named),
                                       rules::Digest{}, fresh_cancellation(), settings);
}

// Runs the permanent operation (a consistency check) of a fresh program.
inline rules::NativeResult<native_tableau::SchedulerOutcome> check_consistency(
    const ClauseProgram& program, native_tableau::InstantiationSettings settings = {}) {
    auto built = make_native_program(program, settings);
    if (!built.ok()) return common::fail(std::move(built).error());
    auto cancellation = fresh_cancellation();
    lib::CancellationControl control(cancellation);
    std::atomic<bool> poisoned{false};
    return native_tableau::run_native_operation(built.value(), nullptr, control, cancellation, 1'000'000, poisoned);
}

// One way a whole check may be searched: a blocking mode, an existential
// strategy and a backtracking style. The answer must not depend on it.
struct SearchMode {
    uint8_t blocking;
    uint8_t strategy;
    bool learning;

    native_tableau::InstantiationSettings settings() const {
        return {learning, static_cast<native_tableau::ExistentialStrategy>(strategy),
                ::tarnwick::blocking::BlockingMode(blocking)};
    }
    std::string label() const {
        return " blocking " + std::to_string(blocking) + " strategy " + std::to_string(strategy) +
               (learning ? " backjumping" : "");
    }
};

inline std::vector<SearchMode> every_search_mode() {
    std::vector<SearchMode> out;
    for (uint8_t blocking : {0, 1, 2, 3})
        for (uint8_t strategy : {0, 1, 2})
            for (bool learning : {false, true}) out.push_back({blocking, strategy, learning});
    return out;
}

// Checks the program under every search mode, each under a trace naming
// `what` and the mode, and hands each finished outcome to `expect`; stops at
// the first fatal failure.
template <class Expect>
void check_under_every_mode(const std::string& what, const ClauseProgram& program, Expect expect) {
    for (const SearchMode& mode : every_search_mode()) {
        SCOPED_TRACE(what + mode.label());
        auto outcome = check_consistency(program, mode.settings());
        ASSERT_TRUE(outcome.ok()) << error_of(outcome);
        expect(outcome.value(), mode);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The answer every search mode gives the program, asserted to be the same
// in all; empty after a fatal failure.
inline std::optional<uint8_t> agreed_answer(const std::string& what, const ClauseProgram& program) {
    std::optional<uint8_t> answer;
    check_under_every_mode(what, program, [&](const native_tableau::SchedulerOutcome& outcome, const SearchMode&) {
        if (!answer) answer = outcome.satisfiable;
        ASSERT_EQ(outcome.satisfiable, *answer);
    });
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    return answer;
}

// ---- brute-force model search -----------------------------------------------------

// Decides a program over the test vocabulary whose clause bodies hold only
// A, B, C and R atoms: every model restricts to one whose domain is the
// individuals up to equality, so it tries every partition of the individuals
// and every interpretation of the concepts and the role over its classes.
// NotA and NotB are read as the complements of A and B.
class BruteForce {
public:
    explicit BruteForce(const ProgramSketch& sketch) : sketch_(sketch) {
        for (const ClauseSketch& c : sketch.clauses)
            if (auto canonical = canonical_clause(c, 0)) clauses_.push_back(*canonical);
    }

    bool satisfiable() {
        std::vector<uint32_t> cls(sketch_.individuals, 0);
        return partitions(cls, 0, 0);
    }

private:
    bool partitions(std::vector<uint32_t>& cls, uint32_t i, uint32_t used) {
        if (i == sketch_.individuals) return models(cls, used);
        for (uint32_t c = 0; c <= used && c < sketch_.individuals; ++c) {
            cls[i] = c;
            if (partitions(cls, i + 1, std::max(used, c + 1))) return true;
        }
        return false;
    }

    bool models(const std::vector<uint32_t>& cls, uint32_t k) {
        class_of_ = cls;
        k_ = k;
        const uint32_t bits = 3 * k + k * k;
        for (uint64_t m = 0; m < (uint64_t(1) << bits); ++m) {
            mask_ = m;
            if (holds_all()) return true;
        }
        return false;
    }

    bool concept_bit(uint32_t concept_index, uint32_t x) const { return (mask_ >> (concept_index * k_ + x)) & 1; }
    bool role_bit(uint32_t x, uint32_t y) const { return (mask_ >> (3 * k_ + x * k_ + y)) & 1; }

    bool atom_true(uint32_t predicate, const std::vector<uint32_t>& args) const {
        switch (predicate) {
            case A: return concept_bit(0, args[0]);
            case NotA: return !concept_bit(0, args[0]);
            case B: return concept_bit(1, args[0]);
            case NotB: return !concept_bit(1, args[0]);
            case C: return concept_bit(2, args[0]);
            case R: return role_bit(args[0], args[1]);
            case Eq: return args[0] == args[1];
            case Neq: return args[0] != args[1];
            case Named: return true;
        }
        return false;
    }

    bool ground_true(const GroundAtom& g) const {
        std::vector<uint32_t> args;
        for (const rules::Term& t : g.arguments) args.push_back(class_of_[std::get<rules::IndividualTerm>(t).individual_id]);
        return atom_true(g.predicate_id, args);
    }

    bool clause_true(const DLClause& c) const {
        uint32_t variables = 0;
        for (const auto* side : {&c.body, &c.head})
            for (const Atom& a : *side)
                for (const rules::Term& t : a.arguments)
                    if (auto* var = std::get_if<rules::Variable>(&t)) variables = std::max(variables, var->index + 1);
        std::vector<uint32_t> assignment(variables, 0);
        std::function<bool(uint32_t)> all = [&](uint32_t i) -> bool {
            if (i == variables) {
                auto eval = [&](const Atom& a) {
                    std::vector<uint32_t> args;
                    for (const rules::Term& t : a.arguments) {
                        if (auto* var = std::get_if<rules::Variable>(&t))
                            args.push_back(assignment[var->index]);
                        else
                            args.push_back(class_of_[std::get<rules::IndividualTerm>(t).individual_id]);
                    }
                    return atom_true(a.predicate_id, args);
                };
                for (const Atom& b : c.body)
                    if (!eval(b)) return true;
                for (const Atom& h : c.head)
                    if (eval(h)) return true;
                return false;
            }
            for (uint32_t x = 0; x < k_; ++x) {
                assignment[i] = x;
                if (!all(i + 1)) return false;
            }
            return true;
        };
        return all(0);
    }

    bool holds_all() const {
        for (const GroundAtom& g : sketch_.positive_facts)
            if (!ground_true(g)) return false;
        for (const GroundAtom& g : sketch_.negative_facts)
            if (!ground_true(g)) return false;
        for (const auto& disjuncts : sketch_.disjunctions) {
            bool any = false;
            for (const GroundAtom& g : disjuncts) any = any || ground_true(g);
            if (!any) return false;
        }
        for (const DLClause& c : clauses_)
            if (!clause_true(c)) return false;
        return true;
    }

    const ProgramSketch& sketch_;
    std::vector<DLClause> clauses_;
    std::vector<uint32_t> class_of_;
    uint32_t k_ = 0;
    uint64_t mask_ = 0;
};

// A random program over the vocabulary: bodies of one or two positive atoms
// over A, B, C, R; heads of zero to two atoms over every predicate but Named.
inline ProgramSketch random_program(std::mt19937& rng, uint32_t individuals) {
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    ProgramSketch sketch;
    sketch.individuals = individuals;
    const uint32_t body_predicates[] = {A, B, C, R};
    const uint32_t head_predicates[] = {A, NotA, B, NotB, C, R, Eq, Neq};
    auto arity = [](uint32_t p) { return p == R || p == Eq || p == Neq ? 2u : 1u; };
    const uint32_t clause_count = 1 + pick(4);
    for (uint32_t c = 0; c < clause_count; ++c) {
        ClauseSketch clause;
        const uint32_t body_size = 1 + pick(2);
        uint32_t next_var = 0;
        for (uint32_t b = 0; b < body_size; ++b) {
            const uint32_t p = body_predicates[pick(4)];
            std::vector<rules::Term> terms;
            for (uint32_t i = 0; i < arity(p); ++i) {
                const uint32_t var = next_var == 0 ? 0 : pick(next_var + 1);
                next_var = std::max(next_var, var + 1);
                terms.push_back(v(var));
            }
            clause.body.push_back(at(p, terms));
        }
        const uint32_t head_size = pick(3);
        for (uint32_t h = 0; h < head_size; ++h) {
            const uint32_t p = head_predicates[pick(8)];
            std::vector<rules::Term> terms;
            for (uint32_t i = 0; i < arity(p); ++i) terms.push_back(v(pick(next_var)));
            if ((p == Eq || p == Neq) && terms[0] == terms[1]) continue;
            clause.head.push_back(at(p, terms));
        }
        sketch.clauses.push_back(std::move(clause));
    }
    const uint32_t fact_count = 1 + pick(4);
    for (uint32_t f = 0; f < fact_count; ++f) {
        const uint32_t choice = pick(7);
        const uint32_t a = pick(individuals), b = pick(individuals);
        switch (choice) {
            case 0: sketch.positive_facts.push_back(fact(A, {a})); break;
            case 1: sketch.positive_facts.push_back(fact(B, {a})); break;
            case 2: sketch.positive_facts.push_back(fact(R, {a, b})); break;
            case 3: sketch.negative_facts.push_back(fact(NotA, {a})); break;
            case 4: sketch.negative_facts.push_back(fact(NotB, {a})); break;
            case 5:
                if (a != b) sketch.positive_facts.push_back(fact(Neq, {std::min(a, b), std::max(a, b)}));
                break;
            case 6:
                if (a != b) sketch.positive_facts.push_back(fact(Eq, {std::min(a, b), std::max(a, b)}));
                break;
        }
    }
    if (pick(2) == 0) {
        const uint32_t a = pick(individuals);
        sketch.disjunctions.push_back({fact(A, {a}), fact(C, {a})});
    }
    return sketch;
}

// The sketch without equality or inequality: their head atoms and facts
// left out, for a program built without `identity`.
inline void strip_identity(ProgramSketch& sketch) {
    auto identity = [](const auto& atom) { return atom.predicate_id == Eq || atom.predicate_id == Neq; };
    for (ClauseSketch& c : sketch.clauses) std::erase_if(c.head, identity);
    std::erase_if(sketch.positive_facts, identity);
}

}  // namespace native_test
