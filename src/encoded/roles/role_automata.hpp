// Role automata: one canonical nondeterministic automaton per selected
// object-role component, read over words of object-role identifiers, and
// the acceptance of a word by the automaton of a target role.
//
// Automata are built in dependency order so that every automaton a
// component splices is finished first; splicing copies instead of sharing,
// which keeps every finished automaton immutable and the size of each one
// bounded only by the state and transition limits. Finishing sorts, trims
// useless states and numbers the rest breadth-first, so equal role models
// give byte-equal automata whatever the order the pieces were added in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded/roles/simple_roles.hpp"

namespace tarnwick::encoded::roles {

struct RoleAutomataLimits {
    uint64_t max_roles = 1000000;
    uint64_t max_components = 1000000;
    uint64_t max_automata = 1000000;
    uint64_t max_states = 5000000;
    uint64_t max_transitions = 20000000;
    uint64_t max_word_length = 1000000;
    uint64_t max_owned_bytes = common::kStageOwnedBytes;
    uint64_t max_work = common::kStageWork;
    uint64_t max_manifest_bytes = common::kManifestBytes;
};

struct RoleAutomatonTransition {
    uint32_t source_state = 0;
    std::optional<uint32_t> role_id;  // absent: an epsilon transition
    uint32_t target_state = 0;
    friend bool operator==(const RoleAutomatonTransition&, const RoleAutomatonTransition&) = default;
};

// Source, then role with epsilon first, then target. Inline: automata sort
// millions of transitions with it.
inline bool role_transition_less(const RoleAutomatonTransition& a, const RoleAutomatonTransition& b) {
    if (a.source_state != b.source_state) return a.source_state < b.source_state;
    const uint64_t a_role = a.role_id ? uint64_t{*a.role_id} + 1 : 0;
    const uint64_t b_role = b.role_id ? uint64_t{*b.role_id} + 1 : 0;
    if (a_role != b_role) return a_role < b_role;
    return a.target_state < b.target_state;
}

struct ObjectRoleAutomaton {
    uint32_t target_component_id = 0;
    uint32_t state_count = 0;
    uint32_t initial_state = 0;
    std::vector<uint32_t> final_states;
    std::vector<RoleAutomatonTransition> transitions;
    friend bool operator==(const ObjectRoleAutomaton&, const ObjectRoleAutomaton&) = default;
};

struct ObjectRoleAutomata {
    std::vector<ObjectRoleAutomaton> automata;  // strictly ascending by target component
    uint64_t work_units_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t role_count = 0;
    uint64_t component_count = 0;
    uint64_t max_word_length = 0;
    uint64_t max_work = 0;
    uint64_t max_manifest_bytes = 0;
    uint32_t bottom_object_role_id = 0;
    uint32_t top_object_role_id = 0;
    friend bool operator==(const ObjectRoleAutomata&, const ObjectRoleAutomata&) = default;
};

struct RoleProduction {
    std::vector<uint32_t> chain_component_ids;
    uint32_t target_component_id = 0;
    friend bool operator==(const RoleProduction&, const RoleProduction&) = default;
};

// The role-NFA budget with the two limits that bound one automaton under
// construction.
struct RoleNfaBudget {
    lib::CompileBudget budget;
    uint64_t max_states = 5000000;
    uint64_t max_transitions = 20000000;
};

RoleNfaBudget make_role_nfa_budget(const RoleAutomataLimits& limits);

// One unit per item of a loop that does nothing else that can fail: charged
// at once when the counter cannot overflow on the way, which fails exactly
// when one of the single charges would, with the same message.
EncodedStatus charge_work_per_item(lib::CompileBudget& budget, uint64_t n);

// One automaton spliced into a builder: the automaton, its first state in
// the builder, the states it was spliced between, and where its entry
// transition stands in the builder's list (its own transitions and its exits
// follow it there).
struct RoleNfaSplice {
    const ObjectRoleAutomaton* automaton = nullptr;
    uint64_t first_state = 0;
    uint32_t from_state = 0;
    uint32_t to_state = 0;
    uint64_t first_transition = 0;
};

// One automaton under construction: states are only counted, and an
// identifier once handed out is never reused.
//
// The transition list grows to max(2 × length, 4) when full, each growth
// charged first. A builder handed storage left from an earlier automaton
// sets `paid_capacity` to zero: the growth is then charged against that
// count, as if the list were new, and the storage is enlarged only when it
// is really too small. Without it, the list's own capacity is the count.
struct RoleNfaBuilder {
    std::vector<RoleAutomatonTransition> transitions;
    uint64_t state_counter = 0;
    std::optional<uint64_t> paid_capacity;
    // When set, every splice is recorded here, so that finishing can read
    // the spliced automata instead of sorting their copies.
    std::vector<RoleNfaSplice>* splices = nullptr;
};

// No automaton yet for a component in the automaton index map.
inline constexpr uint64_t kNoRoleAutomaton = UINT64_MAX;

EncodedResult<ObjectRoleAutomata> compile_role_automata(const ObjectRoleSignature& signature,
                                                        std::span<const SimpleRoleInclusion> simple_inclusions,
                                                        std::span<const ComplexRoleInclusion> complex_inclusions,
                                                        const ObjectRoleHierarchy& hierarchy,
                                                        const ObjectRoleSemantics& semantics,
                                                        const RoleAutomataLimits& limits = {});

// One flag per component: 1 for a component that gets an automaton.
EncodedResult<std::vector<uint8_t>> select_role_components(uint64_t component_count, uint32_t top_component_id,
                                                           const ObjectRoleSemantics& semantics,
                                                           lib::CompileBudget& budget);

// Kahn order, smallest ready identifier first: every component after all
// components of its row.
EncodedResult<std::vector<uint32_t>> order_role_dependencies(const std::vector<std::vector<uint32_t>>& rows,
                                                             uint64_t component_count, lib::CompileBudget& budget);

// ---- Construction of one automaton ----------------------------------------

EncodedResult<uint32_t> add_role_nfa_state(RoleNfaBuilder& builder, RoleNfaBudget& budget);
EncodedStatus add_role_nfa_transition(RoleNfaBuilder& builder, uint32_t source_state, std::optional<uint32_t> role_id,
                                      uint32_t target_state, RoleNfaBudget& budget);
// Copies `automaton` between `from_state` and `to_state`.
EncodedStatus splice_role_automaton(RoleNfaBuilder& builder, const ObjectRoleAutomaton& automaton,
                                    uint32_t from_state, uint32_t to_state, RoleNfaBudget& budget);
// Lays out the automata of the chain's components one after another between
// `start_state` and `end_state`.
EncodedStatus expand_role_chain(RoleNfaBuilder& builder, std::span<const ObjectRoleAutomaton> finished,
                                std::span<const uint64_t> automaton_index, std::span<const uint32_t> chain,
                                uint32_t start_state, uint32_t end_state, RoleNfaBudget& budget);
// Adds one production of `target_component_id` between the automaton's
// initial and final states: a plain chain, transitivity, or a loop at one
// end for a chain that recurs on its target at that end.
EncodedStatus expand_role_production(RoleNfaBuilder& builder, std::span<const ObjectRoleAutomaton> finished,
                                     std::span<const uint64_t> automaton_index, uint32_t target_component_id,
                                     std::span<const uint32_t> chain, uint32_t initial_state, uint32_t final_state,
                                     RoleNfaBudget& budget);
// The working lists of one automaton's finishing, kept between automata so
// that a stage finishing thousands of small automata allocates them once.
// They carry nothing from one automaton to the next: every use clears or
// refills them, and the budget is charged as if each were new.
struct RoleNfaScratch {
    std::vector<uint64_t> first, next, out_first, in_first;
    // `builder` is the storage the next automaton's builder starts from.
    std::vector<RoleAutomatonTransition> placed, builder;
    std::vector<uint8_t> reachable, coreachable;
    // `reverse` holds the sources of the transitions by target: all that
    // the walk back from the final state reads of them.
    std::vector<uint32_t> stack, number, queue, visit, reverse;
};

// Sorts, trims and numbers the builder breadth-first into a finished
// automaton.
EncodedResult<ObjectRoleAutomaton> build_role_nfa(uint32_t target_component_id, RoleNfaBuilder&& builder,
                                                  uint32_t initial_state, uint32_t final_state,
                                                  RoleNfaBudget& budget);
EncodedResult<ObjectRoleAutomaton> build_role_nfa(uint32_t target_component_id, RoleNfaBuilder&& builder,
                                                  uint32_t initial_state, uint32_t final_state,
                                                  RoleNfaBudget& budget, RoleNfaScratch& scratch);
EncodedStatus validate_role_automaton(const ObjectRoleAutomaton& automaton, std::optional<uint64_t> role_count,
                                      std::optional<uint64_t> component_count);

// ---- Checks and acceptance -------------------------------------------------

EncodedStatus check_role_automata_output(const ObjectRoleAutomata& automata);

// Whether the automaton of `target_role_id`'s component accepts `word`; a
// target or word role outside the domain is a view-invalid error.
EncodedResult<bool> check_object_role_acceptance(const ObjectRoleAutomata& automata,
                                                 const ObjectRoleHierarchy& hierarchy, uint32_t target_role_id,
                                                 std::span<const uint32_t> word_role_ids);

// The work counter of one acceptance call.
struct RoleAcceptanceWork {
    uint64_t used = 0;
    uint64_t limit = 0;
};

EncodedStatus charge_role_acceptance_work(RoleAcceptanceWork& work);

EncodedResult<bool> accept_role_word(const ObjectRoleAutomaton& automaton, std::span<const uint32_t> word,
                                     uint64_t work_limit);

// Extends the marked state list in place by the epsilon transitions,
// including states appended during the walk.
EncodedStatus close_role_states(std::span<const RoleAutomatonTransition> transitions, std::vector<uint8_t>& marks,
                                std::vector<uint32_t>& states, RoleAcceptanceWork& work);

}  // namespace tarnwick::encoded::roles
