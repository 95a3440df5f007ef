// Role runtimes: the checked inverse map of the object roles and, per
// component of non-simple roles, its automaton with sorted transitions,
// per-state outgoing lists and a proof that some final state is reachable.
//
// Construction is bounded by named limits both per automaton and in total,
// and the memory estimate is checked before the reachability search runs, so
// a hostile role model fails by name before it costs time or memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/limit_defaults.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::roles {

using lib::ComponentError;
template <class T>
using RoleResult = lib::ComponentResult<T>;
using RoleStatus = lib::ComponentStatus;

// Fixed values; nothing in the configuration changes them. The state,
// transition and memory limits bound each automaton and the totals.
struct RoleRuntimeLimits {
    uint64_t max_memory_bytes = common::kRuntimeMemoryBytes;
    uint32_t max_roles = 1'000'000;
    uint32_t max_automata = 1'000'000;
    uint32_t max_states = 5'000'000;
    uint32_t max_transitions = 20'000'000;
    // Travels with the others; construction does not consult it.
    uint32_t max_role_queries = 1'000'000;
};

struct RoleTransition {
    std::optional<uint32_t> label;  // absent: a transition without label
    uint32_t source = 0;
    uint32_t target = 0;
    bool operator==(const RoleTransition&) const = default;
};

struct RoleEdge {
    std::optional<uint32_t> label;
    uint32_t target = 0;
    bool operator==(const RoleEdge&) const = default;
};

struct RoleAutomatonRuntime {
    uint32_t component_id = 0;
    uint32_t state_count = 0;
    uint32_t initial_state = 0;
    std::vector<uint32_t> final_states;  // nonempty, strictly ascending
    // By source, then target, then label (unlabelled first); no repeats.
    std::vector<RoleTransition> transitions;
    std::vector<std::vector<RoleEdge>> outgoing;  // per state, in transition order
};

struct RoleRuntimes {
    uint32_t object_role_count = 0;
    std::vector<uint32_t> inverse_role_ids;
    uint32_t top_object_role_id = 0;
    uint32_t bottom_object_role_id = 0;
    std::map<uint32_t, RoleAutomatonRuntime> automata;  // by component ID
    RoleRuntimeLimits limits;
};

RoleResult<RoleRuntimes> build_role_runtimes(const rules::RoleModelIR& model, const RoleRuntimeLimits& limits,
                                             lib::OperationControl& control);
RoleResult<RoleAutomatonRuntime> build_role_automaton_runtime(const rules::RoleAutomatonIR& automaton,
                                                              uint32_t object_role_count,
                                                              const RoleRuntimeLimits& limits,
                                                              lib::OperationControl& control);
RoleResult<bool> role_automaton_has_accepting_path(const RoleAutomatonRuntime& runtime,
                                                   lib::OperationControl& control);
// (states + transitions) x 32 bytes.
RoleResult<uint64_t> estimate_role_runtime_bytes(uint32_t state_count, uint64_t transition_count);

RoleStatus poll_role_construction(lib::OperationControl& control);
RoleStatus observe_role_memory_and_poll(lib::OperationControl& control, uint64_t memory_bytes);
ComponentError role_resource_limit_error(const char* limit, uint64_t observed, uint64_t allowed);

// Whether the automaton accepts the word of role IDs: some path from the
// initial state to a final state reads exactly the word, unlabelled
// transitions reading nothing.
bool role_automaton_accepts(const RoleAutomatonRuntime& runtime, std::span<const uint32_t> word);

}  // namespace tarnwick::roles
