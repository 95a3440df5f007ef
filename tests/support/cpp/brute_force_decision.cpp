/*
 * Decides a generated program by grounding it over each way of merging its individuals and
 * searching the resulting ground clauses for a satisfying assignment. Predicates are first reduced
 * to a meaning, which turns a negated predicate into the opposite literal of its positive partner.
 * For one partition, Grounding replaces individuals by their blocks, settles equalities on the
 * spot and numbers the remaining atoms; the DPLL search then runs on the clauses it collected. The
 * first partition that works ends the search with true, and a program with an unsupported atom
 * gets no answer.
 */
#include "brute_force_decision.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <vector>

namespace tarnwick::testing {

namespace {

using rules::PredicateKind;

enum class Meaning : uint8_t { atom, equal, not_equal, unsupported };

struct PredicateMeaning {
    Meaning meaning = Meaning::unsupported;
    uint32_t base = 0;     // the positive predicate an atom stands for
    bool positive = true;  // false: the atom is the negation of `base`
};

// The result is indexed by predicate ID, so the IDs must run from 0 to predicates.size() - 1.
// Kinds that no case handles, and equalities or inequalities over data, keep the default
// `unsupported`.
std::vector<PredicateMeaning> meanings_of(const std::vector<rules::Predicate>& predicates) {
    using Identity = std::tuple<uint16_t, std::vector<rules::ProgramSort>, std::optional<uint32_t>, std::optional<uint32_t>,
                                std::vector<uint32_t>>;
    // Two predicates match when they agree on all of this but their polarity. Halving the kind
    // number drops the polarity, which needs a kind and its negation to be numbered 2k and 2k + 1.
    auto identity = [](const rules::Predicate& p) {
        return Identity{static_cast<uint16_t>(rules::kind_number(p.kind) / 2), p.argument_sorts, p.symbol_id,
                        p.role_id, p.annotation};
    };
    // Positives are collected before any negation is looked up, so a negation may stand before its
    // partner in the list.
    std::map<Identity, uint32_t> positives;
    for (const auto& p : predicates)
        if (p.kind == PredicateKind::concept_ || p.kind == PredicateKind::nominal || p.kind == PredicateKind::object_role)
            positives.emplace(identity(p), p.predicate_id);
    std::vector<PredicateMeaning> out(predicates.size());
    for (const auto& p : predicates) {
        PredicateMeaning& m = out[p.predicate_id];
        switch (p.kind) {
            case PredicateKind::concept_:
            case PredicateKind::nominal:
            case PredicateKind::object_role:
            case PredicateKind::disjoint_guard:
                m = {Meaning::atom, p.predicate_id, true};
                break;
            case PredicateKind::negated_concept:
            case PredicateKind::negated_nominal:
            case PredicateKind::negated_object_role: {
                auto it = positives.find(identity(p));
                // Without a positive partner the negated predicate becomes its own base, still
                // with `positive` false, so its atoms keep a consistent meaning among themselves.
                m = {Meaning::atom, it != positives.end() ? it->second : p.predicate_id, false};
                break;
            }
            case PredicateKind::equality:
            case PredicateKind::annotated_equality:
                // An annotated equality is plain equality; its annotation
                // only guides how the reasoner finds the merge.
                if (p.argument_sorts[0] == rules::ProgramSort::object) m.meaning = Meaning::equal;
                break;
            case PredicateKind::inequality:
                if (p.argument_sorts[0] == rules::ProgramSort::object) m.meaning = Meaning::not_equal;
                break;
            default:
                break;
        }
    }
    return out;
}

struct Literal {
    uint32_t variable = 0;
    bool value = true;
};
using Clause = std::vector<Literal>;

// Collects the ground clauses of one partition. It holds references to the meanings and the
// blocks, so both must outlive it.
class Grounding {
public:
    Grounding(const std::vector<PredicateMeaning>& meanings, const std::vector<uint32_t>& block)
        : meanings_(meanings), block_(block) {}

    // Adds the clause "some literal holds"; false when it is already violated.
    template <class Atoms>
    bool add(const Atoms& negated, const Atoms& plain, const std::vector<uint32_t>& env) {
        // Body atoms enter negated and head atoms plain, since body -> head means "not body, or
        // head". With i0 and i1 in different blocks, p(i0) -> i0 = i1 loses its false equality and
        // leaves the single literal "not p(i0)"; in the same block the equality holds and nothing
        // is added.
        Clause clause;
        for (int side = 0; side < 2; ++side) {
            for (const auto& atom : side == 0 ? negated : plain) {
                std::optional<Literal> literal;
                const auto decided = evaluate(atom, env, literal);
                const bool polarity = side == 1;
                if (decided) {
                    if (*decided == polarity) return true;  // satisfied
                    continue;
                }
                // A body atom of a negated kind arrives with value false and leaves with true, so
                // the double negation cancels.
                if (!polarity) literal->value = !literal->value;
                clause.push_back(*literal);
            }
        }
        // Every literal was decided false, so no assignment can repair the clause and the whole
        // partition fails.
        if (clause.empty()) return false;
        clauses.push_back(std::move(clause));
        return true;
    }

    uint32_t variables() const { return static_cast<uint32_t>(ids_.size()); }
    std::vector<Clause> clauses;

private:
    // Returns the truth of an equality or inequality. For other atoms it returns nothing and has
    // then set `literal`, which `add` relies on when it dereferences it.
    template <class Atom>
    std::optional<bool> evaluate(const Atom& atom, const std::vector<uint32_t>& env, std::optional<Literal>& literal) {
        const PredicateMeaning& m = meanings_[atom.predicate_id];
        std::array<uint32_t, 3> key{m.base, 0, 0};
        std::array<uint32_t, 3> values{0, 0, 0};
        // Arguments become element numbers, a variable through `env` and an individual through its
        // block. Merged individuals thus give the same key and share one propositional variable.
        // The third argument of an annotated equality is read but plays no part in the comparison.
        for (size_t i = 0; i < atom.arguments.size() && i < 3; ++i) {
            const rules::Term t = atom.arguments[i];
            values[i] = std::holds_alternative<rules::Variable>(t) ? env[std::get<rules::Variable>(t).index]
                                                                   : block_[std::get<rules::IndividualTerm>(t).individual_id];
        }
        if (m.meaning == Meaning::equal) return values[0] == values[1];
        if (m.meaning == Meaning::not_equal) return values[0] != values[1];
        key[1] = values[0];
        key[2] = atom.arguments.size() > 1 ? values[1] : 0;
        // emplace leaves a known key alone, so a repeated atom gets its old number back and a new
        // one takes the next free number.
        auto [it, inserted] = ids_.emplace(key, static_cast<uint32_t>(ids_.size()));
        literal = Literal{it->second, m.positive};
        return std::nullopt;
    }

    const std::vector<PredicateMeaning>& meanings_;
    const std::vector<uint32_t>& block_;
    std::map<std::array<uint32_t, 3>, uint32_t> ids_;
};

// Plain DPLL with unit propagation over an explicit stack of assignments.
bool dpll(const std::vector<Clause>& cnf, uint32_t variables) {
    // -1 is undecided, 0 false and 1 true. Each stack entry is a full copy, so backtracking is
    // just a pop.
    std::vector<std::vector<int8_t>> stack{std::vector<int8_t>(variables, -1)};
    while (!stack.empty()) {
        std::vector<int8_t> assignment = std::move(stack.back());
        stack.pop_back();
        while (true) {
            const Clause* open = nullptr;
            std::optional<Literal> unit;
            bool conflict = false;
            // The scan stops at the first conflict or unit clause. After a unit is assigned it
            // starts afresh, so a conflict further down is found on a later pass.
            for (const Clause& clause : cnf) {
                size_t undecided = 0;
                const Literal* last = nullptr;
                bool satisfied = false;
                for (const Literal& l : clause) {
                    const int8_t v = assignment[l.variable];
                    if (v < 0) {
                        ++undecided;
                        last = &l;
                    } else if ((v == 1) == l.value) {
                        satisfied = true;
                        break;
                    }
                }
                if (satisfied) continue;
                if (undecided == 0) {
                    conflict = true;
                    break;
                }
                if (undecided == 1) {
                    unit = *last;
                    break;
                }
                if (!open) open = &clause;
            }
            if (conflict) break;
            if (unit) {
                assignment[unit->variable] = unit->value ? 1 : 0;
                continue;
            }
            // With no conflict, unit or open clause left, each clause has a true literal;
            // variables still at -1 may take either value.
            if (!open) return true;
            // An open clause has at least two undecided literals, so the loop finds one. It goes
            // on with the value that satisfies the clause and stacks the opposite: for (a or b) it
            // continues with a true and keeps a false for later.
            for (const Literal& l : *open) {
                if (assignment[l.variable] >= 0) continue;
                std::vector<int8_t> other = assignment;
                other[l.variable] = l.value ? 0 : 1;
                stack.push_back(std::move(other));
                assignment[l.variable] = l.value ? 1 : 0;
                break;
            }
        }
    }
    return false;
}

// Raises `count` to one more than the highest variable index, which is the size `env` needs:
// variables 0 and 2 give 3.
template <class Atoms>
void collect_variables(const Atoms& atoms, uint32_t& count) {
    for (const auto& a : atoms)
        for (const rules::Term& t : a.arguments)
            if (const auto* v = std::get_if<rules::Variable>(&t)) count = std::max(count, v->index + 1);
}

bool satisfiable_under(const GeneratedProgram& g, const std::vector<PredicateMeaning>& meanings,
                       const std::vector<uint32_t>& block) {
    // Blocks are numbered without gaps, so the highest number plus one is the number of elements:
    // {0, 1, 0} has two.
    uint32_t elements = 0;
    for (uint32_t b : block) elements = std::max(elements, b + 1);
    Grounding grounding(meanings, block);
    const std::vector<uint32_t> no_env;
    // Negative facts are passed as plain atoms too, because the meaning of their predicate already
    // carries the negation.
    for (const auto* facts : {&g.positive_facts, &g.negative_facts})
        for (const auto& f : *facts) {
            const std::vector<rules::GroundAtom> one{f};
            if (!grounding.add(std::vector<rules::GroundAtom>{}, one, no_env)) return false;
        }
    for (const auto& d : g.disjunctions)
        if (!grounding.add(std::vector<rules::GroundAtom>{}, d.disjuncts, no_env)) return false;
    for (const auto& c : g.clauses) {
        uint32_t count = 0;
        collect_variables(c.body, count);
        collect_variables(c.head, count);
        std::vector<uint32_t> env(count, 0);
        while (true) {
            if (!grounding.add(c.body, c.head, env)) return false;
            // `env` counts like an odometer whose first digit turns fastest: two variables over
            // two elements go 00, 10, 01, 11. Once each digit has wrapped, `i` reaches the end and
            // the clause is done; a clause without variables is added once.
            size_t i = 0;
            while (i < env.size() && ++env[i] == elements) env[i++] = 0;
            if (i == env.size()) break;
        }
    }
    return dpll(grounding.clauses, grounding.variables());
}

template <class Atoms>
bool uses_only(const Atoms& atoms, const std::vector<PredicateMeaning>& meanings) {
    for (const auto& a : atoms)
        if (meanings[a.predicate_id].meaning == Meaning::unsupported) return false;
    return true;
}

}  // namespace

std::optional<bool> brute_force_satisfiable(const GeneratedProgram& g, uint32_t max_individuals) {
    if (g.individuals > max_individuals) return std::nullopt;
    const auto meanings = meanings_of(g.program.predicates);
    // Only predicates that occur in a fact, disjunction or clause are checked, so one that is
    // merely declared does not prevent a decision.
    bool supported = uses_only(g.positive_facts, meanings) && uses_only(g.negative_facts, meanings);
    for (const auto& d : g.disjunctions) supported = supported && uses_only(d.disjuncts, meanings);
    for (const auto& c : g.clauses) supported = supported && uses_only(c.body, meanings) && uses_only(c.head, meanings);
    if (!supported) return std::nullopt;
    // Every partition of the individuals, as the block of each, by a stack.
    std::vector<std::vector<uint32_t>> stack(1);
    if (g.individuals > 0) stack.front().push_back(0);
    while (!stack.empty()) {
        std::vector<uint32_t> blocks = std::move(stack.back());
        stack.pop_back();
        if (blocks.size() == g.individuals) {
            if (satisfiable_under(g, meanings, blocks)) return true;
            continue;
        }
        // The next individual joins an existing block or opens block `next`, so each partition is
        // built exactly once: {0} extends to {0, 0} and {0, 1}, and three individuals have five
        // partitions. The last one pushed is popped first, so keeping all individuals apart is
        // tried first.
        uint32_t next = 0;
        for (uint32_t b : blocks) next = std::max(next, b + 1);
        for (uint32_t b = 0; b <= next; ++b) {
            std::vector<uint32_t> extended = blocks;
            extended.push_back(b);
            stack.push_back(std::move(extended));
        }
    }
    return false;
}

}  // namespace tarnwick::testing
