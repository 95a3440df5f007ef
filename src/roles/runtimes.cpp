// Construction of role runtimes from a program's role model, and the word
// acceptance of their automata.
//
// Repeated transitions are counted before deduplication against the
// per-automaton limit (the input's size is what is bounded) but once in the
// runtime, the estimate and the totals (what is kept is what is charged).
#include "roles/runtimes.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

namespace tarnwick::roles {

using common::fail;
using lib::RuntimeErrorKind;

namespace {

// Number of loop steps between two polls of the operation control, which keeps long loops
// interruptible without polling on every step.
constexpr uint32_t kPollStride = 1024;

// Builds the error for malformed input or failed arithmetic and allocation. It sets only message
// and kind; observed, allowed and limit are filled in by role_resource_limit_error alone.
ComponentError invalid(std::string message) {
    ComponentError error;
    error.message = std::move(message);
    error.kind = RuntimeErrorKind::invalid;
    return error;
}

// Orders transitions so that equal ones become neighbours, which std::unique needs in order to
// drop them. It also groups them by source state, so every outgoing list is filled in target
// order, then label order.
bool transition_before(const RoleTransition& a, const RoleTransition& b) {
    if (a.source != b.source) return a.source < b.source;
    if (a.target != b.target) return a.target < b.target;
    return a.label < b.label;  // an absent label orders first
}

// Relies on final_states being sorted, which build_role_automaton_runtime ensures before any
// search runs. On an unsorted list the binary search could miss a final state.
bool is_final(const RoleAutomatonRuntime& runtime, uint32_t state) {
    return std::binary_search(runtime.final_states.begin(), runtime.final_states.end(), state);
}

}  // namespace

ComponentError role_resource_limit_error(const char* limit, uint64_t observed, uint64_t allowed) {
    ComponentError error;
    error.observed = observed;
    error.allowed = allowed;
    error.message = std::string("native role resource limit exceeded: ") + limit;
    error.limit = limit;
    error.kind = RuntimeErrorKind::resource_limit;
    return error;
}

RoleStatus poll_role_construction(lib::OperationControl& control) {
    auto polled = control.poll_operation_control();
    if (!polled.ok()) return fail(lib::role_error_from_poll(std::move(polled).error()));
    return {};
}

// Like poll_role_construction, but also hands the control a memory figure. Callers here pass
// estimates from estimate_role_runtime_bytes, not measured usage.
RoleStatus observe_role_memory_and_poll(lib::OperationControl& control, uint64_t memory_bytes) {
    auto polled = control.observe_memory_and_poll(memory_bytes);
    if (!polled.ok()) return fail(lib::role_error_from_poll(std::move(polled).error()));
    return {};
}

// Charges 32 bytes for each state and each transition: 3 states and 5 transitions give 8 * 32 =
// 256. It is a pure function of the two counts, so the same automaton is always charged the same
// amount.
RoleResult<uint64_t> estimate_role_runtime_bytes(uint32_t state_count, uint64_t transition_count) {
    // This bound is 2^59 - 1, the largest count whose product with 32 still fits in 64 bits.
    // Adding the states can still pass it, which the checked multiplication below catches.
    if (transition_count > 576'460'752'303'423'487ull) return fail(invalid("role transition allocation estimate overflow"));
    auto units = common::checked_add(state_count, transition_count);
    auto bytes = units ? common::checked_mul(*units, 32) : std::nullopt;
    if (!bytes) return fail(invalid("role allocation estimate overflow"));
    return *bytes;
}

// Breadth-first search from the initial state for any final state. Labels are ignored, so this
// answers whether some word is accepted, not which one. An initial state that is itself final
// succeeds before any edge is read.
RoleResult<bool> role_automaton_has_accepting_path(const RoleAutomatonRuntime& runtime,
                                                   lib::OperationControl& control) {
    if (runtime.state_count > 4'294'967'232u) return fail(invalid("role state bitset length overflow"));
    // One bit per state, rounded up to whole 64-bit words: 130 states need (130 + 63) / 64 = 3
    // words.
    std::vector<uint64_t> visited((static_cast<uint64_t>(runtime.state_count) + 63) / 64, 0);
    // Both bounds matter: state_count sizes the visited bits, while outgoing is a separate vector
    // that is indexed by state.
    auto outside = [&](uint32_t state) { return state >= runtime.state_count || state >= runtime.outgoing.size(); };
    if (outside(runtime.initial_state)) return fail(invalid("role state is outside its state set"));
    std::deque<uint32_t> queue{runtime.initial_state};
    visited[runtime.initial_state / 64] |= uint64_t{1} << (runtime.initial_state % 64);
    uint64_t examined = 0;
    while (!queue.empty()) {
        uint32_t state = queue.front();
        queue.pop_front();
        if (is_final(runtime, state)) return true;
        for (const RoleEdge& edge : runtime.outgoing[state]) {
            // The count runs across all states rather than restarting for each one, so many short
            // edge lists still reach the next poll.
            examined = common::saturating_add(examined, 1);
            if (examined % kPollStride == 0) {
                auto polled = poll_role_construction(control);
                if (!polled.ok()) return fail(std::move(polled).error());
            }
            if (outside(edge.target)) return fail(invalid("role state is outside its state set"));
            // State 70 lives in word 1, bit 6. The bit is set when a state is queued, not when it
            // is taken out, so a state enters the queue at most once and cycles end.
            uint64_t& word = visited[edge.target / 64];
            uint64_t bit = uint64_t{1} << (edge.target % 64);
            if (word & bit) continue;
            word |= bit;
            queue.push_back(edge.target);
        }
    }
    return false;
}

RoleResult<RoleAutomatonRuntime> build_role_automaton_runtime(const rules::RoleAutomatonIR& automaton,
                                                              uint32_t object_role_count,
                                                              const RoleRuntimeLimits& limits,
                                                              lib::OperationControl& control) {
    // Polling comes first, so a failed poll is reported ahead of any fault in the automaton. The
    // checks after it read only counts and the initial state, and so reject bad input before
    // anything is copied.
    TW_TRY_STATUS(poll_role_construction(control));
    if (automaton.state_count == 0) return fail(invalid("role automata require at least one state"));
    if (automaton.state_count > limits.max_states)
        return fail(role_resource_limit_error("max_states", automaton.state_count, limits.max_states));
    if (automaton.initial_state >= automaton.state_count)
        return fail(invalid("role automaton initial state is outside its state range"));
    if (automaton.final_states.empty()) return fail(invalid("role automata require at least one final state"));
    if (automaton.transitions.size() > limits.max_transitions)
        return fail(role_resource_limit_error("max_transitions", automaton.transitions.size(), limits.max_transitions));

    RoleAutomatonRuntime runtime;
    runtime.component_id = automaton.component_id;
    runtime.state_count = automaton.state_count;
    runtime.initial_state = automaton.initial_state;
    try {
        runtime.final_states = automaton.final_states;
        // Sorting serves three purposes: duplicates become neighbours for std::unique, is_final
        // can use binary search, and the last element is the largest, so one comparison checks the
        // whole list. {4,1,4} becomes {1,4}, and 4 alone is tested. Reading back() relies on the
        // check above that the list is not empty.
        std::sort(runtime.final_states.begin(), runtime.final_states.end());
        runtime.final_states.erase(std::unique(runtime.final_states.begin(), runtime.final_states.end()),
                                   runtime.final_states.end());
        if (runtime.final_states.back() >= automaton.state_count)
            return fail(invalid("role automaton final state is outside its state range"));

        runtime.transitions.reserve(automaton.transitions.size());
        for (const rules::RoleTransitionIR& t : automaton.transitions)
            runtime.transitions.push_back(RoleTransition{t.role_id, t.source_state, t.target_state});
        std::sort(runtime.transitions.begin(), runtime.transitions.end(), transition_before);
        runtime.transitions.erase(std::unique(runtime.transitions.begin(), runtime.transitions.end()),
                                  runtime.transitions.end());

        // Outgoing lists are sized only after every transition is known to
        // name a state in range, and only for the states the automaton has.
        for (size_t i = 0; i < runtime.transitions.size(); ++i) {
            // The index starts at zero, so even a short list polls once before its first
            // transition is checked.
            if (i % kPollStride == 0) TW_TRY_STATUS(poll_role_construction(control));
            const RoleTransition& t = runtime.transitions[i];
            if (t.source >= automaton.state_count || t.target >= automaton.state_count)
                return fail(invalid("role automaton transition references an absent state"));
            // A transition without a label consumes no role, so there is no role ID to check.
            if (t.label && *t.label >= object_role_count)
                return fail(invalid("role automaton transition references an absent role"));
        }
        // The memory limit is applied before the outgoing lists are allocated, so an automaton
        // over the limit never gets them.
        TW_TRY_ASSIGN(uint64_t estimate, estimate_role_runtime_bytes(automaton.state_count, runtime.transitions.size()));
        if (estimate > limits.max_memory_bytes)
            return fail(role_resource_limit_error("max_memory_bytes", estimate, limits.max_memory_bytes));
        runtime.outgoing.resize(automaton.state_count);
        // Indexing by source and later following target is valid because the loop above has
        // checked both against state_count. Each edge keeps only label and target, as its source
        // is the list it sits in.
        for (const RoleTransition& t : runtime.transitions) runtime.outgoing[t.source].push_back(RoleEdge{t.label, t.target});
        TW_TRY_STATUS(observe_role_memory_and_poll(control, estimate));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(invalid("role automaton allocation failed"));
    }
    // An automaton whose final states cannot be reached accepts no word and is rejected. The
    // search needs the outgoing lists and the sorted final states, so it has to run after both are
    // in place.
    TW_TRY_ASSIGN(bool reachable, role_automaton_has_accepting_path(runtime, control));
    if (!reachable) return fail(invalid("role automaton has no accepting path"));
    return runtime;
}

// Validates the role tables, builds each automaton in model order and collects the results by
// component ID. The first failure ends the build and nothing partial is returned. A model without
// automata is accepted, but one without roles is not.
RoleResult<RoleRuntimes> build_role_runtimes(const rules::RoleModelIR& model, const RoleRuntimeLimits& limits,
                                             lib::OperationControl& control) {
    TW_TRY_STATUS(poll_role_construction(control));
    const uint32_t count = model.object_role_count;
    if (count == 0) return fail(invalid("role runtimes require at least one role"));
    if (count > limits.max_roles) return fail(role_resource_limit_error("max_roles", count, limits.max_roles));
    if (model.inverse_role_ids.size() != count) return fail(invalid("inverse role map is incomplete"));
    // These range checks must come before the self-inverse test below, which uses both IDs as
    // indexes.
    if (model.top_object_role_id >= count || model.bottom_object_role_id >= count)
        return fail(invalid("built-in role ID is dangling"));
    for (uint32_t role = 0; role < count; ++role) {
        uint32_t inverse = model.inverse_role_ids[role];
        // The range test comes first so that the second lookup stays in bounds. A role may be its
        // own inverse: {1,0,2} passes, while {1,2,0} fails at role 0, whose inverse 1 maps on to
        // 2.
        if (inverse >= count || model.inverse_role_ids[inverse] != role)
            return fail(invalid("inverse role map must be an involution"));
    }
    if (model.inverse_role_ids[model.top_object_role_id] != model.top_object_role_id ||
        model.inverse_role_ids[model.bottom_object_role_id] != model.bottom_object_role_id)
        return fail(invalid("top and bottom object roles must be self-inverse"));
    if (model.automata.size() > limits.max_automata)
        return fail(role_resource_limit_error("max_automata", model.automata.size(), limits.max_automata));

    RoleRuntimes runtimes;
    runtimes.object_role_count = count;
    runtimes.top_object_role_id = model.top_object_role_id;
    runtimes.bottom_object_role_id = model.bottom_object_role_id;
    runtimes.limits = limits;
    uint64_t transition_total = 0, memory_total = 0, state_total = 0;
    try {
        runtimes.inverse_role_ids = model.inverse_role_ids;
        for (size_t i = 0; i < model.automata.size(); ++i) {
            if (i % kPollStride == 0) TW_TRY_STATUS(poll_role_construction(control));
            // Each automaton is built against the full limits and the running totals are then
            // tested against the same limits. With max_states 10, two automata of 6 states each
            // pass alone, but the second brings the total to 12 and fails.
            TW_TRY_ASSIGN(RoleAutomatonRuntime runtime,
                          build_role_automaton_runtime(model.automata[i], count, limits, control));
            auto transitions = common::checked_add(transition_total, runtime.transitions.size());
            if (!transitions) return fail(invalid("aggregate role transition count overflow"));
            transition_total = *transitions;
            // The builder does not return its estimate, so it is computed again from the same
            // state and deduplicated transition counts, giving the same figure.
            TW_TRY_ASSIGN(uint64_t estimate, estimate_role_runtime_bytes(runtime.state_count, runtime.transitions.size()));
            auto memory = common::checked_add(memory_total, estimate);
            if (!memory) return fail(invalid("aggregate role memory estimate overflow"));
            memory_total = *memory;
            state_total += runtime.state_count;  // at most 2^32 automata of below 2^32 states
            if (state_total > limits.max_states)
                return fail(role_resource_limit_error("max_states", state_total, limits.max_states));
            if (transition_total > limits.max_transitions)
                return fail(role_resource_limit_error("max_transitions", transition_total, limits.max_transitions));
            if (memory_total > limits.max_memory_bytes)
                return fail(role_resource_limit_error("max_memory_bytes", memory_total, limits.max_memory_bytes));
            // The ID is copied out before the runtime is moved into the map, so the key does not
            // depend on a moved-from object. If the ID is already present, emplace inserts nothing
            // and the build fails instead of keeping one of the two.
            uint32_t component = runtime.component_id;
            if (!runtimes.automata.emplace(component, std::move(runtime)).second)
                return fail(invalid("role automata must have unique component IDs"));
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(invalid("role runtime allocation failed"));
    }
    // Each automaton reported only its own estimate while it was built; this reports the sum for
    // all of them.
    TW_TRY_STATUS(observe_role_memory_and_poll(control, memory_total));
    return runtimes;
}

// Follows all possible runs at once by keeping the set of states reachable after each role of the
// word. With 0 to 1 on role r, 1 to 2 unlabelled and 2 final, the word r takes {0} to {1}, closes
// it to {1,2} and is accepted. The empty word is accepted only if a final state is reachable by
// unlabelled transitions alone, or is the initial state.
bool role_automaton_accepts(const RoleAutomatonRuntime& runtime, std::span<const uint32_t> word) {
    const size_t n = runtime.outgoing.size();
    if (runtime.initial_state >= n) return false;
    std::vector<char> current(n, 0), next(n, 0);
    // Closes a state set under unlabelled transitions.
    auto close = [&](std::vector<char>& set) {
        std::vector<uint32_t> stack;
        for (uint32_t s = 0; s < n; ++s)
            if (set[s]) stack.push_back(s);
        // A state is marked before it is pushed, so each one is expanded once and a cycle of
        // unlabelled transitions still ends.
        while (!stack.empty()) {
            uint32_t s = stack.back();
            stack.pop_back();
            for (const RoleEdge& e : runtime.outgoing[s])
                if (!e.label && e.target < n && !set[e.target]) {
                    set[e.target] = 1;
                    stack.push_back(e.target);
                }
        }
    };
    current[runtime.initial_state] = 1;
    // Closing before the first role lets the word begin from any state that the initial one
    // reaches without consuming a role.
    close(current);
    for (uint32_t role : word) {
        // After the swap below, next holds the set from an earlier step, so it must be cleared or
        // stale states would count as reached.
        std::fill(next.begin(), next.end(), 0);
        for (uint32_t s = 0; s < n; ++s) {
            if (!current[s]) continue;
            // An absent label never compares equal to a role, so unlabelled transitions are not
            // taken here; close follows them afterwards.
            for (const RoleEdge& e : runtime.outgoing[s])
                if (e.label == role && e.target < n) next[e.target] = 1;
        }
        close(next);
        current.swap(next);
    }
    // Only the set left after the whole word counts; passing through a final state earlier does
    // not accept. If no transition matched at some step, the set stays empty and the result is
    // false.
    for (uint32_t s : runtime.final_states)
        if (s < n && current[s]) return true;
    return false;
}

}  // namespace tarnwick::roles
