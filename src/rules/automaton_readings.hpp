// Edges of non-simple object roles read through their automata.
//
// A chain or transitive inclusion is a clause over the whole path it joins,
// so the tableau draws the edge it derives only where every element of that
// path is drawn. Blocking leaves the deeper parts of anonymous trees undrawn,
// and a path that runs down such a tree and back joins two drawn elements
// without ever being drawn: a clause that reads the derived edge misses it.
//
// Each clause that reads one edge of such a role, with every other atom on
// one of the edge's two ends, is therefore also read along the role's
// automaton: the end its body binds first starts the automaton (its first
// transitions are folded into copies of the clause), every transition moves
// a state label of that reading from one element to the next along an edge
// of its label, and a final state at the other end applies the rest of the
// clause. A negated edge between two individuals is read the same way, from
// a start label on its subject to a target label on its object. The labels
// are node labels, so blocking compares them and a blocked element stands
// for the states that would reach its copies. Every reading is sound, since
// the automaton accepts only paths the inclusions join; the clause itself is
// kept.
//
// Components are the strongly connected parts of the simple inclusions,
// numbered by their least role, as the automata's component IDs are. The
// top and bottom roles' components are left alone, and so is a component
// whose automaton accepts the empty word or misses one of its own roles.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::rules {

using lib::NativeResult;

// The automaton each object role's edges are read through, by role; null
// for roles read as drawn.
class AutomatonRoles {
public:
    static NativeResult<AutomatonRoles> of(const RoleModelIR& role_model);

    const RoleAutomatonIR* automaton_of(uint32_t role) const {
        return role < by_role_.size() ? by_role_[role] : nullptr;
    }
    bool any() const { return any_; }

private:
    std::vector<const RoleAutomatonIR*> by_role_;
    bool any_ = false;
};

// A role's automaton as the readings walk it: no transition without a label,
// and no two states that accept the same paths alike.
struct AutomatonWalk {
    uint32_t component = 0;
    uint32_t state_count = 0;
    std::vector<uint32_t> initial;
    std::vector<uint8_t> final_state;
    // Outgoing transitions per state: (role, target).
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out;
    // A state of the automaton each state stands for.
    std::vector<uint32_t> original;
};
AutomatonWalk settled_walk(const RoleAutomatonIR& automaton);

// Adds the readings above to `program`: predicates of kind automaton_state
// after its last predicate, clauses after its last clause. Returns the facts
// that start the readings of the negated edges among the program's facts
// (which the caller asserts), to be asserted beside them.
NativeResult<std::vector<GroundAtom>> read_edges_through_automata(CheckedRuleProgram& program,
                                                                  const RoleModelIR& role_model,
                                                                  const GroundAtomTable& positive_facts,
                                                                  const GroundAtomTable& negative_facts);

}  // namespace tarnwick::rules
