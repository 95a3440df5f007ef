/*
 * Rewrites disjunctive clauses so that a split is made where a trigger atom holds, instead of at
 * every element matching the body. The planner first marks the predicates that may be rewritten
 * and indexes the clauses reading them, then proposes at most one head atom per clause and repeats
 * a settling pass until no proposal is dropped. The clauses are changed after planning has ended,
 * because the planner holds references into the program. Proposals carry clause indexes instead of
 * pointers, so they stay usable while copies are appended to the clause list.
 */
#include "rules/split_absorption.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <variant>

#include "common/allocation_failure.hpp"
#include "lib/errors.hpp"

namespace tarnwick::rules {

namespace {

// The clause whose split is rewritten, its class and the variable of it.
struct Proposal {
    size_t clause = 0;
    uint32_t predicate = 0;
    Variable variable;
    // Empty until settle succeeds; a proposal that survives planning holds between 1 and
    // kMaxSplitTriggers predicate IDs.
    std::vector<uint32_t> triggers;  // ascending
};

// A constant argument gives nullopt just as a wrong arity does. Two empty results compare equal,
// so callers compare against a variable they already know to be present.
std::optional<Variable> sole_variable(const Atom& atom) {
    if (atom.arguments.size() != 1) return std::nullopt;
    if (const auto* v = std::get_if<Variable>(&atom.arguments[0])) return *v;
    return std::nullopt;
}

bool holds_predicate(const AtomList& atoms, uint32_t predicate) {
    return std::any_of(atoms.begin(), atoms.end(), [&](const Atom& a) { return a.predicate_id == predicate; });
}

class Planner {
public:
    Planner(const CheckedRuleProgram& program, const std::set<uint32_t>& named)
        : predicates_(program.predicates), clauses_(program.clauses) {
        // Indexed by predicate ID. IDs outside the table are skipped by the bounds tests here and
        // in propose, which leaves them ineligible.
        eligible_.assign(predicates_.size(), 0);
        for (const CheckedPredicate& p : predicates_)
            if (p.predicate_id < eligible_.size() && p.kind == PredicateKind::concept_ && !named.contains(p.predicate_id))
                eligible_[p.predicate_id] = 1;
        // A counted filler is read by the count, which a later addition
        // could push past a bound.
        for (const CheckedPredicate& p : predicates_)
            if (p.filler_predicate_id && *p.filler_predicate_id < eligible_.size()) eligible_[*p.filler_predicate_id] = 0;
        // Clauses are visited in ascending order, so comparing with the last entry is enough to
        // list a clause once: clause 5 with body G(x), G(y) adds a single 5.
        for (size_t at = 0; at < clauses_.size(); ++at)
            for (const Atom& atom : clauses_[at].body)
                if (atom.predicate_id < eligible_.size() && eligible_[atom.predicate_id])
                    if (readers_[atom.predicate_id].empty() || readers_[atom.predicate_id].back() != at)
                        readers_[atom.predicate_id].push_back(at);
    }

    std::vector<Proposal> plan() {
        std::vector<Proposal> proposals;
        // Proposals leave propose without triggers, since those depend on which other classes are
        // proposed.
        for (size_t at = 0; at < clauses_.size(); ++at)
            if (auto p = propose(at)) proposals.push_back(std::move(*p));
        // Dropping a proposal takes its class out of the rewritten set,
        // which may give another proposal a trigger again: settle first.
        for (bool changed = true; changed;) {
            // Each further round follows the loss of a proposal, so the loop ends. The last round
            // drops nothing, hence the surviving triggers were computed against the final
            // rewritten set.
            changed = false;
            std::set<uint32_t> rewritten;
            for (const Proposal& p : proposals) rewritten.insert(p.predicate);
            std::vector<Proposal> kept;
            for (Proposal& p : proposals) {
                if (settle(p, rewritten))
                    kept.push_back(std::move(p));
                else
                    changed = true;
            }
            proposals = std::move(kept);
        }
        return proposals;
    }

private:
    bool guard(uint32_t predicate) const {
        return predicate < predicates_.size() && predicates_[predicate].kind == PredicateKind::ordering_guard;
    }

    std::optional<Proposal> propose(size_t at) const {
        const CheckedClause& clause = clauses_[at];
        if (clause.head.size() < 2) return std::nullopt;
        // An empty body also passes all_of, so clauses without a single non-guard atom are left
        // alone.
        if (std::all_of(clause.body.begin(), clause.body.end(), [&](const Atom& a) { return guard(a.predicate_id); }))
            return std::nullopt;
        for (const Atom& head : clause.head) {
            if (head.predicate_id >= eligible_.size() || !eligible_[head.predicate_id]) continue;
            const std::optional<Variable> x = sole_variable(head);
            if (!x || holds_predicate(clause.body, head.predicate_id)) continue;
            // The first head atom that qualifies is proposed; the rest of the head is not looked
            // at.
            return Proposal{at, head.predicate_id, *x, {}};
        }
        return std::nullopt;
    }

    // Finds the triggers of `p` given the classes rewritten; false when the
    // split must stay as it is.
    bool settle(Proposal& p, const std::set<uint32_t>& rewritten) const {
        const CheckedClause& clause = clauses_[p.clause];
        for (const Atom& atom : clause.body)
            if (rewritten.contains(atom.predicate_id)) return false;
        std::set<uint32_t> triggers;
        auto found = readers_.find(p.predicate);
        if (found != readers_.end()) {
            for (size_t reader : found->second) {
                const CheckedClause& r = clauses_[reader];
                const Atom* read = nullptr;
                for (const Atom& atom : r.body) {
                    if (atom.predicate_id != p.predicate) continue;
                    // A reader that holds the class twice would need a condition on both atoms, so
                    // the whole proposal is given up.
                    if (read) return false;
                    read = &atom;
                }
                const std::optional<Variable> v = read ? sole_variable(*read) : std::nullopt;
                if (!v) return false;
                std::optional<uint32_t> trigger;
                for (const Atom& atom : r.body) {
                    // The read atom is recognised by address. Guards have no fact rows to trigger
                    // on, and a rewritten class may itself be left open, so neither can serve.
                    if (&atom == read || guard(atom.predicate_id) || rewritten.contains(atom.predicate_id)) continue;
                    // For a reader G(x), A(x), r(x,y) the trigger is A, as r has two arguments.
                    if (sole_variable(atom) == v) {
                        trigger = atom.predicate_id;
                        break;
                    }
                }
                // Without such an atom this reader could fire wherever G holds, so no element
                // could be left undecided.
                if (!trigger) return false;
                triggers.insert(*trigger);
            }
        }
        if (p.predicate < predicates_.size() && predicates_[p.predicate].opposite_predicate_id)
            triggers.insert(*predicates_[p.predicate].opposite_predicate_id);
        // A trigger the split itself may decide (the complement of a class
        // split from it) needs no copy: where it holds the split is made.
        for (const Atom& atom : clause.head)
            if (sole_variable(atom) == p.variable) triggers.erase(atom.predicate_id);
        // Nothing reads the class: the split stays, as a split nothing reads
        // is the plans' own business.
        if (triggers.empty() || triggers.size() > kMaxSplitTriggers) return false;
        // A body that already holds a trigger at the same variable would match as often after the
        // rewrite, so nothing would be narrowed.
        for (const Atom& atom : clause.body)
            if (triggers.contains(atom.predicate_id) && sole_variable(atom) == p.variable) return false;
        p.triggers.assign(triggers.begin(), triggers.end());
        return true;
    }

    // These references require the program to outlive the planner and its clause list to stay
    // unchanged meanwhile.
    const std::vector<CheckedPredicate>& predicates_;
    const std::vector<CheckedClause>& clauses_;
    std::vector<uint8_t> eligible_;
    std::map<uint32_t, std::vector<size_t>> readers_;
};

void add_trigger(CheckedClause& clause, uint32_t trigger, const Variable& x) {
    // Taken before the push, so it is the index the new atom gets: 2 for a body of two atoms. The
    // atom also comes last in the join order.
    const auto position = static_cast<uint32_t>(clause.body.size());
    Atom atom;
    atom.predicate_id = trigger;
    atom.arguments.push_back(Term{x});
    clause.body.push_back(std::move(atom));
    clause.join_order.push_back(position);
}

}  // namespace

NativeResult<bool> absorb_universal_splits(CheckedRuleProgram& program, const std::set<uint32_t>& named_concepts) {
    try {
        std::vector<Proposal> proposals = Planner(program, named_concepts).plan();
        if (proposals.empty()) return false;
        std::vector<CheckedClause>& clauses = program.clauses;
        for (const Proposal& p : proposals) {
            // Copies are made before the original gets its own trigger, otherwise they would carry
            // that one too. With 10 clauses and three triggers for clause 4, the copies become 10
            // and 11 and clause 4 takes the first trigger.
            for (size_t t = 1; t < p.triggers.size(); ++t) {
                if (clauses.size() >= std::numeric_limits<uint32_t>::max())
                    return common::fail(lib::native_invariant_error("clause count exceeds u32"));
                // A separate object, because growing the vector may move the clause it is copied
                // from.
                CheckedClause copy = clauses[p.clause];
                copy.clause_id = static_cast<uint32_t>(clauses.size());
                add_trigger(copy, p.triggers[t], p.variable);
                clauses.push_back(std::move(copy));
            }
            add_trigger(clauses[p.clause], p.triggers[0], p.variable);
        }
        return true;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("join plan"));
    }
}

}  // namespace tarnwick::rules
