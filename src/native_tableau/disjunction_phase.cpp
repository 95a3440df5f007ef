// The disjunction phase: the only place where the search chooses between
// alternatives. One pending ground disjunction is retired when a disjunct
// already holds, applied outright when at most one disjunct is still possible,
// and otherwise branched on, its first possible disjunct applied under the new
// branch level.
//
// Which possible disjunct comes first is a matter of speed only, as the others
// stay alternatives of the same branch: the one this search last stood on for
// the same choice, else the one the session's last model held, else the
// record order (or its complement first, see `complement_first`).
//
// The dependency set the phase applies under includes every refutation it
// relied on to drop a disjunct, so a later clash under the applied disjunct
// backjumps past the branches those refutations rest on only when it may.
#include "common/allocation_failure.hpp"
#include "native_tableau/phases.hpp"

#include <algorithm>
#include <stdexcept>
#include "rules/engine/counts.hpp"
#include "rules/engine/heads.hpp"
#include "rules/engine/pending.hpp"

namespace tarnwick::native_tableau {

using common::fail;

namespace {

NativeStatus check_atom_id(const rules::engine::HyperresolutionEngine& engine, uint32_t atom_id) {
    if (atom_id >= engine.rule_atoms.size())
        return fail(scheduler_invariant("ground disjunction references an absent atom"));
    return {};
}

// A merge prunes the tree below the node it retires, and with the nodes goes
// every fact the match behind a pending disjunction read (head arguments are
// body arguments). Such a disjunction speaks of elements that are no longer
// in the model, so it is retired as if it held rather than tested.
NativeResult<bool> mentions_pruned_node(const store::NodeArena& nodes, const rules::engine::GroundRuleAtom& atom) {
    for (store::NodeHandle argument : atom.arguments) {
        TW_TRY_ASSIGN(bool pruned, store::resolves_to_pruned_node(nodes, argument));
        if (pruned) return true;
    }
    return false;
}

// Whether the two remaining disjuncts, a class and its complement on one
// element in that order, are to be tried complement first: the rules say so
// for the class and the element holds no count of a role it bounds, or the
// element is a told individual.
//
// A told individual is split on every class some axiom reads, and it is in
// few of them: class first failed on most splits (one backtrack each) and,
// where a class held without a clash, tied the individual to what the class
// implies, which a disjunction decided much later could refute only
// together with that early choice, sending the search back over every split
// between the two.
NativeResult<bool> complement_first(const rules::engine::HyperresolutionEngine& engine,
                                    const store::TableauState& tableau, uint32_t a, uint32_t b) {
    const auto& predicates = engine.predicates();
    const rules::engine::GroundRuleAtom& positive = engine.rule_atoms[a];
    const rules::engine::GroundRuleAtom& negative = engine.rule_atoms[b];
    const auto& opposite = predicates[positive.predicate_id].opposite_predicate_id;
    if (!opposite || *opposite != negative.predicate_id || positive.arguments != negative.arguments) return false;
    const std::vector<uint8_t>& first = engine.rules.complement_first;
    if (positive.predicate_id >= first.size() || !first[positive.predicate_id]) {
        if (predicates[positive.predicate_id].kind != rules::PredicateKind::concept_ || positive.arguments.size() != 1)
            return false;
        const store::TableauNode* node = store::find_plain_active_node(tableau.core.nodes, positive.arguments[0]);
        return node && node->source_individual_id.has_value();
    }
    auto told = engine.rules.told_counts.find(positive.predicate_id);
    if (told == engine.rules.told_counts.end()) return true;
    for (uint32_t count : told->second) {
        TW_TRY_ASSIGN(bool holds, rules::engine::head_atom_holds(predicates, tableau,
                                                                 rules::engine::GroundRuleAtom{count, positive.arguments}));
        if (holds) return false;
    }
    return true;
}

// The atom by its predicate and its arguments' individual IDs, or nothing when
// an argument is not a told individual's node. The node a handle names keeps
// its individual after a merge, so the key does not depend on the merges.
std::optional<std::vector<uint32_t>> told_atom_key(const store::NodeArena& nodes,
                                                   const rules::engine::GroundRuleAtom& atom) {
    std::vector<uint32_t> key;
    key.reserve(atom.arguments.size() + 1);
    key.push_back(atom.predicate_id);
    for (store::NodeHandle argument : atom.arguments) {
        const store::TableauNode* node = store::find_live_node(nodes, argument);
        if (!node || !node->source_individual_id) return std::nullopt;
        key.push_back(*node->source_individual_id);
    }
    return key;
}

// Moves to the front the first disjunct `chosen` holds, keeping the order of
// the rest; whether one was found.
template <typename Chosen>
bool put_chosen_first(const rules::engine::HyperresolutionEngine& engine, const store::TableauState& tableau,
                      Chosen chosen, std::vector<uint32_t>& remaining) {
    for (size_t i = 0; i < remaining.size(); ++i) {
        std::optional<std::vector<uint32_t>> key = told_atom_key(tableau.core.nodes, engine.rule_atoms[remaining[i]]);
        if (!key || !chosen(*key)) continue;
        std::rotate(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(i),
                    remaining.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return true;
    }
    return false;
}

// The choice the newest branch stands on is saved before a branch is opened
// above it: every branch is the newest one when the next is opened, and a
// branch that moved to another alternative is the newest again.
void save_newest_choice(EngineState& state) {
    const store::TableauState& tableau = state.tableau;
    if (tableau.branches.empty()) return;
    const store::BranchRecord& newest = tableau.branches.back();
    if (newest.choice_kind != store::BranchChoiceKind::ground_disjunction ||
        newest.next_alternative >= newest.alternatives.size())
        return;
    const auto& atoms = state.engine.rule_atoms;
    for (uint32_t atom_id : newest.alternatives)
        if (atom_id >= atoms.size()) return;
    bool told = false;
    for (size_t i = 0; i < newest.alternatives.size(); ++i) {
        std::optional<std::vector<uint32_t>> key = told_atom_key(tableau.core.nodes, atoms[newest.alternatives[i]]);
        if (!key) continue;
        told = true;
        if (i == newest.next_alternative)
            state.saved_choices.insert(std::move(*key));
        else
            state.saved_choices.erase(*key);
    }
    if (told) return;
    std::vector<uint32_t> predicates;
    predicates.reserve(newest.alternatives.size());
    for (uint32_t atom_id : newest.alternatives) predicates.push_back(atoms[atom_id].predicate_id);
    std::sort(predicates.begin(), predicates.end());
    state.saved_predicate_choices[std::move(predicates)] =
        atoms[newest.alternatives[static_cast<size_t>(newest.next_alternative)]].predicate_id;
}

// Moves to the front the disjunct whose predicate the latest branch over the
// same predicates stood on; whether there was one.
bool put_saved_predicate_first(const EngineState& state, std::vector<uint32_t>& remaining) {
    if (state.saved_predicate_choices.empty()) return false;
    const auto& atoms = state.engine.rule_atoms;
    std::vector<uint32_t> predicates;
    predicates.reserve(remaining.size());
    for (uint32_t atom_id : remaining) predicates.push_back(atoms[atom_id].predicate_id);
    std::sort(predicates.begin(), predicates.end());
    auto found = state.saved_predicate_choices.find(predicates);
    if (found == state.saved_predicate_choices.end()) return false;
    for (size_t i = 0; i < remaining.size(); ++i) {
        if (atoms[remaining[i]].predicate_id != found->second) continue;
        std::rotate(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(i),
                    remaining.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return true;
    }
    return false;
}

// What a disjunction comes to in the state as it is: retired (a disjunct
// holds, or it speaks of a pruned node), or the disjuncts still possible with
// the union of its base and the refutations of the others.
struct Weighed {
    bool retired = false;
    store::DependencySet union_set;
    std::vector<uint32_t> remaining;
};

NativeResult<Weighed> weigh_disjunction(const rules::engine::HyperresolutionEngine& engine,
                                        const store::TableauState& tableau,
                                        const store::GroundDisjunctionRecord& record,
                                        const lib::CancellationRef& cancellation) {
    const auto& predicates = engine.predicates();
    Weighed weighed;
    // The one walk that checks the atom IDs; the walks below rely on it.
    for (uint32_t atom_id : record.disjunct_ids) {
        TW_TRY_STATUS(check_atom_id(engine, atom_id));
        TW_TRY_ASSIGN(bool gone, mentions_pruned_node(tableau.core.nodes, engine.rule_atoms[atom_id]));
        if (gone) {
            weighed.retired = true;
            return weighed;
        }
    }
    for (uint32_t atom_id : record.disjunct_ids) {
        TW_TRY_STATUS(poll_handle(cancellation));
        TW_TRY_ASSIGN(bool holds, rules::engine::head_atom_holds(predicates, tableau, engine.rule_atoms[atom_id]));
        if (holds) {
            weighed.retired = true;
            return weighed;
        }
    }
    weighed.union_set = record.base_dependency;
    for (uint32_t atom_id : record.disjunct_ids) {
        TW_TRY_STATUS(poll_handle(cancellation));
        TW_TRY_ASSIGN(std::optional<store::DependencySet> refuted,
                      rules::engine::head_atom_complement(predicates, tableau, engine.rule_atoms[atom_id]));
        if (refuted)
            weighed.union_set = store::union_dependency_sets(weighed.union_set, *refuted);
        else
            weighed.remaining.push_back(atom_id);
    }
    weighed.union_set = store::union_dependency_sets(weighed.union_set, {});
    return weighed;
}

// A disjunction with no disjunct left is a clash; with one, that disjunct
// follows under the union set.
NativeResult<PhaseTransition> apply_without_branch(EngineState& state, uint32_t index, const Weighed& weighed,
                                                   const lib::CancellationRef& cancellation) {
    if (weighed.remaining.empty())
        TW_TRY_STATUS(store::install_clash(state.tableau, store::ClashKind::empty_head, weighed.union_set, {index},
                                           std::nullopt));
    else
        TW_TRY_STATUS(assert_disjunct_atom(state.engine, state.tableau, weighed.remaining[0], weighed.union_set));
    TW_TRY_STATUS(poll_handle(cancellation));
    return PhaseTransition::applied;
}

// A pending disjunction further back in the queue that facts have narrowed to
// one disjunct or none is applied before the front one: left waiting, it
// would sit behind every branch opened on the way to it, and a clash it makes
// would be found again under every combination of their alternatives. It
// stays queued (its disjunct now holds, or the clash sends the search back),
// so the front of the queue retires it in its turn.
NativeResult<std::optional<PhaseTransition>> apply_narrowed_disjunction(EngineState& state,
                                                                        const lib::CancellationRef& cancellation) {
    rules::engine::HyperresolutionEngine& engine = state.engine;
    TW_TRY_STATUS(rules::engine::follow_pending_changes(engine, state.tableau));
    for (;;) {
        TW_TRY_ASSIGN(std::optional<uint32_t> candidate, rules::engine::take_pending_candidate(engine, state.tableau));
        if (!candidate) return std::optional<PhaseTransition>();
        const store::GroundDisjunctionRecord record = state.tableau.core.disjunctions[*candidate];
        TW_TRY_ASSIGN(Weighed weighed, weigh_disjunction(engine, state.tableau, record, cancellation));
        if (weighed.retired) continue;
        if (weighed.remaining.size() >= 2) {
            TW_TRY_STATUS(rules::engine::keep_open_candidate(engine, state.tableau, *candidate));
            continue;
        }
        TW_TRY_ASSIGN(PhaseTransition done, apply_without_branch(state, *candidate, weighed, cancellation));
        return std::optional<PhaseTransition>(done);
    }
}

NativeResult<PhaseTransition> disjunction_body(EngineState& state, const lib::CancellationRef& cancellation,
                                               std::optional<uint32_t> preferred) {
    store::TableauState& tableau = state.tableau;
    rules::engine::HyperresolutionEngine& engine = state.engine;
    TW_TRY_STATUS(poll_handle(cancellation));
    TW_TRY_ASSIGN(std::optional<PhaseTransition> narrowed, apply_narrowed_disjunction(state, cancellation));
    if (narrowed) return *narrowed;
    std::optional<uint32_t> taken;
    if (preferred) {
        TW_TRY_ASSIGN(taken, store::take_disjunction_at(tableau, *preferred));
    }
    if (!taken) {
        TW_TRY_ASSIGN(taken, store::take_disjunction(tableau));
    }
    if (!taken) {
        // Nothing left to decide: the at-most matches that waited behind a
        // decision are looked at again before the state can be a model.
        TW_TRY_ASSIGN(bool rechecked, rules::engine::recheck_waiting_counts(engine, tableau, cancellation));
        TW_TRY_STATUS(poll_handle(cancellation));
        return rechecked ? PhaseTransition::applied : PhaseTransition::idle;
    }
    const uint32_t index = *taken;
    if (index >= tableau.core.disjunctions.size())
        return fail(wire_invalid_error("ground-disjunction ID is unavailable"));
    const store::GroundDisjunctionRecord record = tableau.core.disjunctions[index];

    TW_TRY_ASSIGN(Weighed weighed, weigh_disjunction(engine, tableau, record, cancellation));
    if (weighed.retired) {
        TW_TRY_STATUS(poll_handle(cancellation));
        return PhaseTransition::discharged;
    }
    if (weighed.remaining.size() <= 1) return apply_without_branch(state, index, weighed, cancellation);
    std::vector<uint32_t> remaining = std::move(weighed.remaining);
    const store::DependencySet& union_set = weighed.union_set;
    save_newest_choice(state);
    const auto saved = [&](const std::vector<uint32_t>& key) { return state.saved_choices.contains(key); };
    const auto held = [&](const std::vector<uint32_t>& key) {
        return std::binary_search(state.choice_guide->held.begin(), state.choice_guide->held.end(), key);
    };
    const bool guided = put_chosen_first(engine, tableau, saved, remaining) ||
                        (state.choice_guide && put_chosen_first(engine, tableau, held, remaining)) ||
                        put_saved_predicate_first(state, remaining);
    if (!guided && remaining.size() == 2) {
        TW_TRY_ASSIGN(bool swap, complement_first(engine, tableau, remaining[0], remaining[1]));
        if (swap) std::swap(remaining[0], remaining[1]);
    }
    const uint32_t first = remaining[0];
    if (!cancellation) return fail(scheduler_invariant("native operation has no cancellation state"));
    lib::StateControl control(*cancellation);
    TW_TRY_ASSIGN(uint32_t level, store::push_branch(tableau, store::BranchChoiceKind::ground_disjunction,
                                                     std::move(remaining), index, union_set, control));
    TW_TRY_STATUS(assert_disjunct_atom(engine, tableau, first, store::dependency_set_with_level(union_set, level)));
    TW_TRY_STATUS(poll_handle(cancellation));
    return PhaseTransition::branched;
}

}  // namespace

NativeResult<std::shared_ptr<const ChoiceGuide>> read_choice_guide(const EngineState& state,
                                                                   const EngineState& permanent,
                                                                   size_t predicate_prefix,
                                                                   const lib::CancellationRef& cancellation) {
    try {
        const rules::engine::HyperresolutionEngine& engine = state.engine;
        const store::TableauState& tableau = state.tableau;
        auto guide = std::make_shared<ChoiceGuide>();
        for (const store::GroundDisjunctionRecord& record : tableau.core.disjunctions) {
            TW_TRY_STATUS(poll_handle(cancellation));
            for (uint32_t atom_id : record.disjunct_ids) {
                TW_TRY_STATUS(check_atom_id(engine, atom_id));
                const rules::engine::GroundRuleAtom& atom = engine.rule_atoms[atom_id];
                if (atom.predicate_id >= predicate_prefix) continue;
                std::optional<std::vector<uint32_t>> key = told_atom_key(tableau.core.nodes, atom);
                if (!key) continue;
                const bool shared = std::all_of(key->begin() + 1, key->end(), [&](uint32_t individual) {
                    return permanent.source_individual_nodes.contains(individual);
                });
                if (!shared) continue;
                TW_TRY_ASSIGN(bool gone, mentions_pruned_node(tableau.core.nodes, atom));
                if (gone) continue;
                TW_TRY_ASSIGN(bool holds, rules::engine::head_atom_holds(engine.predicates(), tableau, atom));
                if (holds) guide->held.push_back(std::move(*key));
            }
        }
        std::sort(guide->held.begin(), guide->held.end());
        guide->held.erase(std::unique(guide->held.begin(), guide->held.end()), guide->held.end());
        return std::shared_ptr<const ChoiceGuide>(std::move(guide));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("choice guide"));
    }
}

NativeResult<PhaseTransition> run_disjunction_phase(EngineState& state,
                                                    const lib::CancellationRef& cancellation,
                                                    std::optional<uint32_t> preferred) {
    // Any failure goes back to the committed root.
    rules::engine::WholeRollbackScope covered(state.engine);
    NativeResult<PhaseTransition> result = [&]() -> NativeResult<PhaseTransition> {
        try {
            return disjunction_body(state, cancellation, preferred);
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return fail(scheduler_invariant("disjunction phase allocation failed"));
        }
    }();
    return recover_branch_operation(state.tableau, std::move(result));
}

}  // namespace tarnwick::native_tableau
