// The role-automata stage: which components get an automaton, the order in
// which they are built, and the productions each one splices in.
//
// Every index this stage takes from its inputs (components of roles, the
// built-in components, the non-simple list) is range-checked here even
// though role semantics checked the same hierarchy, because the stage is
// callable on its own and a stale or hand-made input must give an invariant
// error, never a read out of bounds.
#include "encoded/roles/role_automata.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <queue>
#include <string>

#include "common/allocation_failure.hpp"

namespace tarnwick::encoded::roles {

namespace {

using lib::CompileBudget;

common::Failure<EncodedError> invariant(std::string_view message) {
    return common::fail(lib::encoded_invariant_error(message));
}
common::Failure<EncodedError> resource(std::string_view message) {
    return common::fail(lib::encoded_resource_limit_error(message));
}
common::Failure<EncodedError> dangling(std::string_view label) {
    return invariant(std::string(label) + " ID is dangling");
}

std::string allocation_failed(std::string_view label) { return std::string(label) + " allocation failed"; }

// Reserves n entries of `bytes_each` owned bytes, charged first. The
// failure's message is built only on failure: this runs several times for
// each of thousands of automata.
template <class T>
EncodedStatus reserve_list(std::vector<T>& list, uint64_t n, uint64_t bytes_each, CompileBudget& budget,
                           std::string_view label) {
    if (n > UINT64_MAX / bytes_each) return resource(std::string(label) + " allocation overflowed");
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, n * bytes_each));
    if (n > list.max_size() || !lib::try_allocation([&] { list.reserve(static_cast<size_t>(n)); }))
        return resource(allocation_failed(label));
    return {};
}

// Appends to a list that grows to max(2 × length, 4) when full, the added
// entries charged before the growth.
template <class T, class U>
EncodedStatus append_growing(std::vector<T>& list, U&& value, uint64_t bytes_each, CompileBudget& budget,
                             std::string_view label) {
    if (list.size() == list.capacity()) {
        const uint64_t want = std::max<uint64_t>(4, uint64_t{list.size()} * 2);
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, (want - list.size()) * bytes_each));
        // The message is built only on failure: lists grow thousands of times.
        if (want > list.max_size() || !lib::try_allocation([&] { list.reserve(static_cast<size_t>(want)); }))
            return resource(allocation_failed(label));
    }
    list.push_back(std::forward<U>(value));
    return {};
}

bool production_less(const RoleProduction& a, const RoleProduction& b) {
    if (a.target_component_id != b.target_component_id) return a.target_component_id < b.target_component_id;
    return a.chain_component_ids < b.chain_component_ids;
}

struct TransitionLess {
    bool operator()(const RoleAutomatonTransition& a, const RoleAutomatonTransition& b) const {
        return role_transition_less(a, b);
    }
};

// Sorts and deduplicates transitions by source (the order's first key) and
// then each source's short run, which is the full sort at a fraction of the
// comparisons. The same passes check every state against `states` and count
// the kept transitions' runs by source and by target into the scratch's
// out_first and in_first (run starts, states + 1 entries each, sized by the
// caller), so the list is read twice in all. False, with the list untouched,
// when a transition names a state at or past `states`. The list takes the
// scratch's working buffer and leaves its own there.
bool sort_unique_by_source(std::vector<RoleAutomatonTransition>& list, uint64_t states, RoleNfaScratch& scratch) {
    std::vector<uint64_t>& first = scratch.first;
    first.assign(states + 1, 0);
    for (const RoleAutomatonTransition& t : list) {
        if (t.source_state >= states || t.target_state >= states) return false;
        ++first[t.source_state + uint64_t{1}];
    }
    for (uint64_t k = 0; k < states; ++k) first[k + 1] += first[k];
    std::vector<RoleAutomatonTransition>& placed = scratch.placed;
    placed.resize(list.size());
    {
        std::vector<uint64_t>& next = scratch.next;
        next.assign(first.begin(), first.end() - 1);
        for (const RoleAutomatonTransition& t : list) placed[next[t.source_state]++] = t;
    }
    std::vector<uint64_t>& out_first = scratch.out_first;
    std::vector<uint64_t>& in_first = scratch.in_first;
    out_first[0] = 0;
    std::fill(in_first.begin(), in_first.end(), 0);
    size_t kept = 0;
    for (uint64_t k = 0; k < states; ++k) {
        const auto begin = placed.begin() + static_cast<std::ptrdiff_t>(first[k]);
        const auto end = placed.begin() + static_cast<std::ptrdiff_t>(first[k + 1]);
        // Runs often arrive in order already (a component's own roles, the
        // top automaton's every role): those are only checked.
        if (end - begin > 1 && !std::is_sorted(begin, end, TransitionLess{})) std::sort(begin, end, TransitionLess{});
        for (auto it = begin; it != end; ++it) {
            if (it != begin && *it == *(it - 1)) continue;
            ++in_first[it->target_state + uint64_t{1}];
            placed[kept++] = *it;
        }
        out_first[k + 1] = kept;
    }
    for (uint64_t k = 0; k < states; ++k) in_first[k + 1] += in_first[k];
    placed.resize(kept);
    list.swap(placed);
    return true;
}

// The run of transitions leaving `state` in a list sorted by source.
std::span<const RoleAutomatonTransition> leaving(std::span<const RoleAutomatonTransition> sorted, uint32_t state) {
    auto lo = std::lower_bound(sorted.begin(), sorted.end(), state,
                               [](const RoleAutomatonTransition& t, uint32_t s) { return t.source_state < s; });
    auto hi = std::upper_bound(lo, sorted.end(), state,
                               [](uint32_t s, const RoleAutomatonTransition& t) { return s < t.source_state; });
    return {lo, hi};
}

EncodedStatus check_automata_inputs(const ObjectRoleSignature& signature,
                                    std::span<const SimpleRoleInclusion> simple,
                                    std::span<const ComplexRoleInclusion> complex,
                                    const ObjectRoleHierarchy& hierarchy, const ObjectRoleSemantics& semantics,
                                    const RoleAutomataLimits& limits) {
    const uint64_t roles = signature.symbols.values.size();
    if (signature.symbols.kind != rules::SymbolDomainKind::object_role ||
        roles != signature.inverse_role_ids.size() || roles != hierarchy.object_component_by_role.size())
        return invariant("role-NFA input role domain has an invalid shape");
    if (roles == 0 || roles > limits.max_roles) return resource("role-NFA role domain exceeds its limit");
    const uint64_t components = hierarchy.object_components.size();
    if (components == 0 || components > limits.max_components)
        return resource("role-NFA component domain exceeds its limit");
    if (semantics.dependencies.size() != components) return invariant("role-NFA dependency rows have the wrong length");
    for (uint64_t c = 0; c < components; ++c) {
        const auto& members = hierarchy.object_components[c];
        if (members.empty()) return invariant("role-NFA component membership is not canonical");
        for (size_t i = 1; i < members.size(); ++i)
            if (members[i - 1] >= members[i]) return invariant("role-NFA component membership is not canonical");
        if (c > UINT32_MAX) return resource("role-NFA ID exceeds u32");
        for (uint32_t r : members) {
            if (r >= roles) return dangling("role-NFA component member");
            if (hierarchy.object_component_by_role[r] != c)
                return invariant("role-NFA role-to-component mapping is inconsistent");
        }
    }
    // Every role's component is an index into the rows, flags and index map;
    // a role listed in no component would otherwise escape the check above.
    for (uint32_t c : hierarchy.object_component_by_role)
        if (c >= components) return dangling("role-NFA object-role component");
    for (uint64_t c = 0; c < components; ++c) {
        const auto& row = semantics.dependencies[c];
        for (size_t i = 1; i < row.size(); ++i)
            if (row[i - 1] >= row[i]) return invariant("role-NFA dependency row is not canonical");
        for (uint32_t d : row) {
            if (d >= components) return dangling("role-NFA dependency");
            if (d == c) return invariant("role-NFA dependency row contains a self edge");
        }
    }
    for (const SimpleRoleInclusion& s : simple) {
        if (s.sub_role_id >= roles) return dangling("role-NFA simple sub-role");
        if (s.super_role_id >= roles) return dangling("role-NFA simple super-role");
    }
    for (const ComplexRoleInclusion& c : complex) {
        if (c.super_role_id >= roles) return dangling("role-NFA complex super-role");
        if (c.chain_role_ids.size() < 2) return invariant("role-NFA complex inclusion has a short chain");
        for (uint32_t r : c.chain_role_ids)
            if (r >= roles) return dangling("role-NFA complex chain role");
    }
    if (signature.top_object_role_id >= roles) return dangling("top object role");
    if (signature.bottom_object_role_id >= roles) return dangling("bottom object role");
    if (hierarchy.top_component_id >= components) return dangling("role-NFA top component");
    if (hierarchy.bottom_component_id >= components) return dangling("role-NFA bottom component");
    if (hierarchy.object_component_by_role[signature.top_object_role_id] != hierarchy.top_component_id ||
        hierarchy.object_component_by_role[signature.bottom_object_role_id] != hierarchy.bottom_component_id)
        return invariant("role-NFA built-in components disagree with the role domain");
    for (uint32_t c : semantics.non_simple_components)
        if (c >= components) return dangling("role-NFA non-simple component");
    return {};
}

ObjectRoleAutomata empty_output(const ObjectRoleSignature& signature, uint64_t components,
                                const RoleAutomataLimits& limits) {
    ObjectRoleAutomata out;
    out.role_count = signature.symbols.values.size();
    out.component_count = components;
    out.max_word_length = limits.max_word_length;
    out.max_work = limits.max_work;
    out.max_manifest_bytes = limits.max_manifest_bytes;
    out.bottom_object_role_id = signature.bottom_object_role_id;
    out.top_object_role_id = signature.top_object_role_id;
    return out;
}

// Sorts, trims and numbers a builder as build_role_nfa does, without the
// finished automaton's own check.
EncodedResult<ObjectRoleAutomaton> finish_role_nfa(uint32_t target_component_id, RoleNfaBuilder&& builder,
                                                   uint32_t initial_state, uint32_t final_state, RoleNfaBudget& nfa,
                                                   RoleNfaScratch& scratch);

// finish_role_nfa's result for a builder whose every transition is one of
// its own (between states of no splice) or one of the recorded `splices`,
// read off the spliced automata rather than the builder's copies of them;
// nullopt when the builder is not of that shape. Nothing is charged: the
// result comes with charge_finished_role_nfa's charges.
std::optional<ObjectRoleAutomaton> finish_spliced_role_nfa(uint32_t target_component_id,
                                                          const RoleNfaBuilder& builder, uint32_t initial_state,
                                                          uint32_t final_state, std::span<const RoleNfaSplice> splices,
                                                          RoleNfaScratch& scratch);

// The charges finish_role_nfa makes for a builder of `states` states whose
// `transitions` transitions are distinct and all on paths from the initial
// to the final state.
EncodedStatus charge_finished_role_nfa(uint64_t states, uint64_t transitions, RoleNfaBudget& nfa);

// check_role_automata_output; when `automata_valid`, every automaton was
// validated against the same domain as it was finished, and only the checks
// of the whole list run again.
EncodedStatus check_automata_output(const ObjectRoleAutomata& automata, bool automata_valid);

EncodedResult<ObjectRoleAutomata> compile_automata(const ObjectRoleSignature& signature,
                                                   std::span<const SimpleRoleInclusion> simple,
                                                   std::span<const ComplexRoleInclusion> complex,
                                                   const ObjectRoleHierarchy& hierarchy,
                                                   const ObjectRoleSemantics& semantics,
                                                   const RoleAutomataLimits& limits) {
    TW_TRY_STATUS(check_automata_inputs(signature, simple, complex, hierarchy, semantics, limits));
    RoleNfaBudget nfa = make_role_nfa_budget(limits);
    CompileBudget& budget = nfa.budget;
    const uint64_t components = hierarchy.object_components.size();
    const uint64_t roles = signature.symbols.values.size();
    const auto& by_role = hierarchy.object_component_by_role;
    ObjectRoleAutomata out = empty_output(signature, components, limits);
    if (!semantics.regularity_violations.empty()) return out;

    // Simple-dependency rows.
    std::vector<std::vector<uint32_t>> simple_rows;
    TW_TRY_STATUS(reserve_list(simple_rows, components, 24, budget, "simple role dependency rows"));
    TW_TRY_STATUS(lib::guard_allocation(allocation_failed("simple role dependency rows"),
                                        [&] { simple_rows.resize(components); }));
    for (const SimpleRoleInclusion& s : simple) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        const uint32_t from = by_role[s.sub_role_id];
        const uint32_t to = by_role[s.super_role_id];
        if (from != to) TW_TRY_STATUS(append_growing(simple_rows[to], from, 4, budget, "simple role dependency"));
    }
    for (auto& row : simple_rows) {
        TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(row.size())));
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
    }

    // Productions.
    std::vector<RoleProduction> productions;
    TW_TRY_STATUS(reserve_list(productions, complex.size(), 32, budget, "role productions"));
    for (const ComplexRoleInclusion& c : complex) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        RoleProduction p;
        TW_TRY_STATUS(reserve_list(p.chain_component_ids, c.chain_role_ids.size(), 4, budget, "role production chain"));
        for (uint32_t r : c.chain_role_ids) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            p.chain_component_ids.push_back(by_role[r]);
        }
        p.target_component_id = by_role[c.super_role_id];
        productions.push_back(std::move(p));
    }
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(productions.size())));
    std::sort(productions.begin(), productions.end(), production_less);
    productions.erase(std::unique(productions.begin(), productions.end()), productions.end());

    const uint32_t top = hierarchy.top_component_id;
    TW_TRY_ASSIGN(std::vector<uint8_t> selected, select_role_components(components, top, semantics, budget));
    const uint64_t selected_count = static_cast<uint64_t>(std::count(selected.begin(), selected.end(), uint8_t{1}));
    if (selected_count > limits.max_automata) return resource("role automaton count exceeds its limit");
    TW_TRY_ASSIGN(std::vector<uint32_t> order, order_role_dependencies(semantics.dependencies, components, budget));

    std::vector<ObjectRoleAutomaton> automata;
    TW_TRY_STATUS(reserve_list(automata, selected_count, 64, budget, "role automata"));
    std::vector<uint64_t> index;
    TW_TRY_STATUS(reserve_list(index, components, 8, budget, "role automaton component index"));
    index.assign(components, kNoRoleAutomaton);
    uint64_t total_states = 0;
    uint64_t total_transitions = 0;
    RoleNfaScratch scratch;
    std::vector<RoleNfaSplice> splices;
    bool all_valid = true;
    for (uint32_t c : order) {
        if (!selected[c]) continue;
        // Built in the storage the last automaton left, charged as new.
        RoleNfaBuilder builder;
        builder.transitions.swap(scratch.builder);
        builder.transitions.clear();
        builder.paid_capacity = 0;
        TW_TRY_ASSIGN(uint32_t initial, add_role_nfa_state(builder, nfa));
        TW_TRY_ASSIGN(uint32_t final_state, add_role_nfa_state(builder, nfa));
        bool spliced_only = false;
        if (c == top) {
            for (uint64_t r = 0; r < roles; ++r)
                TW_TRY_STATUS(add_role_nfa_transition(builder, initial, static_cast<uint32_t>(r), final_state, nfa));
            TW_TRY_STATUS(add_role_nfa_transition(builder, final_state, std::nullopt, initial, nfa));
        } else {
            for (uint32_t r : hierarchy.object_components[c])
                TW_TRY_STATUS(add_role_nfa_transition(builder, initial, r, final_state, nfa));
            splices.clear();
            builder.splices = &splices;
            for (uint32_t d : simple_rows[c]) {
                if (index[d] >= automata.size())
                    return invariant("simple role dependency lacks a completed automaton");
                TW_TRY_STATUS(splice_role_automaton(builder, automata[index[d]], initial, final_state, nfa));
            }
            auto run = std::equal_range(productions.begin(), productions.end(), RoleProduction{{}, c},
                                        [](const RoleProduction& a, const RoleProduction& b) {
                                            return a.target_component_id < b.target_component_id;
                                        });
            for (auto it = run.first; it != run.second; ++it)
                TW_TRY_STATUS(expand_role_production(builder, automata, index, c, it->chain_component_ids, initial,
                                                     final_state, nfa));
            builder.splices = nullptr;
            spliced_only = true;
        }
        std::optional<ObjectRoleAutomaton> spliced;
        if (spliced_only) {
            TW_TRY_STATUS(lib::guard_allocation(allocation_failed("spliced role automaton"), [&] {
                spliced = finish_spliced_role_nfa(c, builder, initial, final_state, splices, scratch);
            }));
        }
        ObjectRoleAutomaton automaton;
        if (spliced) {
            TW_TRY_STATUS(charge_finished_role_nfa(builder.state_counter, spliced->transitions.size(), nfa));
            automaton = std::move(*spliced);
            // The builder's storage stays for the next automaton.
            if (builder.transitions.capacity() > scratch.builder.capacity()) scratch.builder.swap(builder.transitions);
        } else {
            TW_TRY_ASSIGN(automaton, finish_role_nfa(c, std::move(builder), initial, final_state, nfa, scratch));
        }
        // Checked now, while its transitions are in cache; a fault is
        // reported by the output check below, in that check's order.
        all_valid = all_valid && validate_role_automaton(automaton, roles, components).ok();
        if (__builtin_add_overflow(total_states, uint64_t{automaton.state_count}, &total_states))
            return resource("aggregate role NFA states overflowed");
        if (__builtin_add_overflow(total_transitions, uint64_t{automaton.transitions.size()}, &total_transitions))
            return resource("aggregate role NFA transitions overflowed");
        if (total_states > limits.max_states) return resource("aggregate role NFA state limit exceeded");
        if (total_transitions > limits.max_transitions) return resource("aggregate role NFA transition limit exceeded");
        index[c] = automata.size();
        automata.push_back(std::move(automaton));
    }
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(automata.size())));
    if (automata.size() <= UINT32_MAX) {
        // Each automaton's place by target is the rank of its component among
        // those with one, read off the index in component order; the build
        // order, no longer needed, holds those places while the automata
        // move along the permutation's cycles.
        uint32_t place = 0;
        for (uint64_t c = 0; c < components; ++c)
            if (index[c] != kNoRoleAutomaton) order[index[c]] = place++;
        for (uint32_t i = 0; i < automata.size(); ++i)
            while (order[i] != i) {
                const uint32_t j = order[i];
                std::swap(automata[i], automata[j]);
                std::swap(order[i], order[j]);
            }
    } else {
        std::sort(automata.begin(), automata.end(), [](const ObjectRoleAutomaton& a, const ObjectRoleAutomaton& b) {
            return a.target_component_id < b.target_component_id;
        });
    }
    out.automata = std::move(automata);
    out.work_units_used = budget.work;
    out.owned_bytes_used = budget.owned_bytes;
    TW_TRY_STATUS(check_automata_output(out, all_valid));
    return out;
}

}  // namespace

EncodedStatus charge_work_per_item(CompileBudget& budget, uint64_t n) {
    if (n <= UINT64_MAX - budget.work) return lib::charge_work(budget, n);
    for (uint64_t i = 0; i < n; ++i) TW_TRY_STATUS(lib::charge_work(budget, 1));
    return {};
}

RoleNfaBudget make_role_nfa_budget(const RoleAutomataLimits& limits) {
    return RoleNfaBudget{.budget = CompileBudget{.stage = &lib::kRoleNfaStage, .work_limit = limits.max_work,
                                                 .owned_byte_limit = limits.max_owned_bytes},
                         .max_states = limits.max_states, .max_transitions = limits.max_transitions};
}

EncodedResult<ObjectRoleAutomata> compile_role_automata(const ObjectRoleSignature& signature,
                                                        std::span<const SimpleRoleInclusion> simple_inclusions,
                                                        std::span<const ComplexRoleInclusion> complex_inclusions,
                                                        const ObjectRoleHierarchy& hierarchy,
                                                        const ObjectRoleSemantics& semantics,
                                                        const RoleAutomataLimits& limits) {
    try {
        return compile_automata(signature, simple_inclusions, complex_inclusions, hierarchy, semantics, limits);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return resource("role automata allocation failed");
    }
}

EncodedResult<std::vector<uint8_t>> select_role_components(uint64_t component_count, uint32_t top_component_id,
                                                           const ObjectRoleSemantics& semantics,
                                                           CompileBudget& budget) {
    if (top_component_id >= component_count) return dangling("role-NFA top component");
    if (semantics.dependencies.size() != component_count)
        return invariant("role-NFA dependency rows have the wrong length");
    std::vector<uint8_t> flags;
    TW_TRY_STATUS(reserve_list(flags, component_count, 1, budget, "selected role components"));
    flags.assign(component_count, 0);
    flags[top_component_id] = 1;
    std::vector<uint32_t> pending;
    TW_TRY_STATUS(
        reserve_list(pending, semantics.non_simple_components.size(), 4, budget, "pending role components"));
    for (uint32_t c : semantics.non_simple_components) {
        if (c >= component_count) return dangling("role-NFA non-simple component");
        if (c != top_component_id) pending.push_back(c);
    }
    while (!pending.empty()) {
        const uint32_t c = pending.back();
        pending.pop_back();
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        if (flags[c]) continue;
        flags[c] = 1;
        for (uint32_t d : semantics.dependencies[c]) {
            if (d >= component_count) return dangling("role-NFA dependency");
            TW_TRY_STATUS(append_growing(pending, d, 4, budget, "pending role dependency"));
        }
    }
    return flags;
}

EncodedResult<std::vector<uint32_t>> order_role_dependencies(const std::vector<std::vector<uint32_t>>& rows,
                                                             uint64_t component_count, CompileBudget& budget) {
    if (rows.size() != component_count) return invariant("role-NFA dependency rows have the wrong length");
    std::vector<uint64_t> indegree;
    TW_TRY_STATUS(reserve_list(indegree, component_count, 8, budget, "role dependency indegrees"));
    indegree.assign(component_count, 0);
    std::vector<std::vector<uint32_t>> dependents;
    TW_TRY_STATUS(reserve_list(dependents, component_count, 24, budget, "role dependency dependents"));
    TW_TRY_STATUS(lib::guard_allocation(allocation_failed("role dependency dependents"),
                                        [&] { dependents.resize(component_count); }));
    for (uint64_t k = 0; k < component_count; ++k) {
        if (k > UINT32_MAX) return resource("role-NFA ID exceeds u32");
        indegree[k] = rows[k].size();
        for (uint32_t a : rows[k]) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            if (a >= component_count) return dangling("role-NFA dependency");
            TW_TRY_STATUS(append_growing(dependents[a], static_cast<uint32_t>(k), 4, budget,
                                         "role dependency dependent"));
        }
    }
    std::vector<uint32_t> heap_storage;
    TW_TRY_ASSIGN(uint64_t heap_bytes, lib::owned_bytes_of(*budget.stage, component_count, 4));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, heap_bytes));
    TW_TRY_STATUS(lib::reserve_exact(heap_storage, std::max<uint64_t>(component_count, 4),
                                     "role dependency heap allocation failed"));
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> heap(std::greater<>{},
                                                                              std::move(heap_storage));
    for (uint64_t k = 0; k < component_count; ++k)
        if (indegree[k] == 0) heap.push(static_cast<uint32_t>(k));
    std::vector<uint32_t> order;
    TW_TRY_STATUS(reserve_list(order, component_count, 4, budget, "role dependency order"));
    while (!heap.empty()) {
        const uint32_t r = heap.top();
        heap.pop();
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        order.push_back(r);
        for (uint32_t d : dependents[r]) {
            if (indegree[d] == 0) return invariant("role dependency indegree underflowed");
            if (--indegree[d] == 0) heap.push(d);
        }
    }
    if (order.size() < component_count) return invariant("regular role dependency graph contains a cycle");
    return order;
}

// ---- Construction of one automaton ----------------------------------------

EncodedResult<uint32_t> add_role_nfa_state(RoleNfaBuilder& builder, RoleNfaBudget& budget) {
    if (builder.state_counter == UINT64_MAX) return resource("role NFA state count overflowed");
    if (builder.state_counter + 1 > budget.max_states) return resource("role NFA state limit exceeded");
    TW_TRY_STATUS(lib::charge_work(budget.budget, 1));
    const uint64_t id = builder.state_counter++;
    if (id > UINT32_MAX) return resource("role-NFA ID exceeds u32");
    return static_cast<uint32_t>(id);
}

EncodedStatus add_role_nfa_transition(RoleNfaBuilder& builder, uint32_t source_state, std::optional<uint32_t> role_id,
                                      uint32_t target_state, RoleNfaBudget& budget) {
    if (builder.transitions.size() >= budget.max_transitions) return resource("role NFA transition limit exceeded");
    TW_TRY_STATUS(lib::charge_work(budget.budget, 1));
    auto& list = builder.transitions;
    const uint64_t capacity = builder.paid_capacity ? *builder.paid_capacity : list.capacity();
    if (list.size() >= capacity) {
        const uint64_t want = std::max<uint64_t>(4, uint64_t{list.size()} * 2);
        TW_TRY_STATUS(lib::charge_owned_bytes(budget.budget, 16 * (want - list.size())));
        if (want > list.capacity())
            TW_TRY_STATUS(lib::reserve_exact(list, want, "role NFA transition allocation failed"));
        if (builder.paid_capacity) builder.paid_capacity = want;
    }
    list.push_back({source_state, role_id, target_state});
    return {};
}

namespace {

// Whether n more units fit under a limit that `used` already counts.
bool fits(uint64_t used, uint64_t n, uint64_t limit) {
    uint64_t total = 0;
    return !__builtin_add_overflow(used, n, &total) && total <= limit;
}

// Splices with every state and transition charged in one step each, when
// the whole splice is known to pass every check of the one-at-a-time path:
// the charges, the capacities reached and the result are then exactly
// that path's. Returns false, having changed nothing, when it is not.
bool splice_role_automaton_at_once(RoleNfaBuilder& builder, const ObjectRoleAutomaton& automaton,
                                   uint32_t from_state, uint32_t to_state, RoleNfaBudget& budget) {
    CompileBudget& charges = budget.budget;
    const uint64_t states = automaton.state_count;
    const uint64_t first = builder.state_counter;
    if (automaton.initial_state >= states) return false;
    for (uint32_t f : automaton.final_states)
        if (f >= states) return false;
    // States: each is counted, checked against the state limit and the u32
    // range, and charged one unit of work.
    if (!fits(first, states, budget.max_states) || (states > 0 && first + states - 1 > UINT32_MAX)) return false;
    // Transitions: the entry, the automaton's own and one from each final
    // state, each checked against the transition limit and charged one unit;
    // a full list grows to max(2 × length, 4), charged first.
    const uint64_t added = 1 + uint64_t{automaton.transitions.size()} + automaton.final_states.size();
    auto& list = builder.transitions;
    if (!fits(list.size(), added, budget.max_transitions)) return false;
    uint64_t capacity = builder.paid_capacity ? *builder.paid_capacity : list.capacity();
    uint64_t growth_bytes = 0;
    const uint64_t target = list.size() + added;
    if (capacity < list.size()) return false;
    while (capacity < target) {
        const uint64_t want = std::max<uint64_t>(4, capacity * 2);
        growth_bytes += 16 * (want - capacity);
        capacity = want;
    }
    if (!fits(charges.work, states + added, charges.work_limit) ||
        !fits(charges.owned_bytes, 4 * states + growth_bytes, charges.owned_byte_limit))
        return false;
    for (const RoleAutomatonTransition& t : automaton.transitions)
        if (t.source_state >= states || t.target_state >= states) return false;
    if (capacity > list.capacity() && !lib::try_allocation([&] { list.reserve(static_cast<size_t>(capacity)); }))
        return false;

    // The state map's bytes, then the states' and transitions' work.
    charges.owned_bytes += 4 * states + growth_bytes;
    charges.work += states + added;
    builder.state_counter = first + states;
    if (builder.paid_capacity) builder.paid_capacity = capacity;
    const auto fresh = [first](uint32_t s) { return static_cast<uint32_t>(first + s); };
    // Written in place: the room is reserved, and appending one at a time
    // costs a call per transition.
    const size_t base = list.size();
    list.resize(base + added);
    RoleAutomatonTransition* out = list.data() + base;
    *out++ = {from_state, std::nullopt, fresh(automaton.initial_state)};
    for (const RoleAutomatonTransition& t : automaton.transitions)
        *out++ = {fresh(t.source_state), t.role_id, fresh(t.target_state)};
    for (uint32_t f : automaton.final_states) *out++ = {fresh(f), std::nullopt, to_state};
    return true;
}

}  // namespace

EncodedStatus splice_role_automaton(RoleNfaBuilder& builder, const ObjectRoleAutomaton& automaton,
                                    uint32_t from_state, uint32_t to_state, RoleNfaBudget& budget) {
    if (builder.splices != nullptr) {
        TW_TRY_STATUS(lib::guard_allocation(allocation_failed("role NFA splice record"), [&] {
            builder.splices->push_back(
                {&automaton, builder.state_counter, from_state, to_state, builder.transitions.size()});
        }));
    }
    if (splice_role_automaton_at_once(builder, automaton, from_state, to_state, budget)) return {};
    std::vector<uint32_t> map;
    TW_TRY_STATUS(reserve_list(map, automaton.state_count, 4, budget.budget, "copied role NFA state map"));
    for (uint32_t s = 0; s < automaton.state_count; ++s) {
        TW_TRY_ASSIGN(uint32_t fresh, add_role_nfa_state(builder, budget));
        map.push_back(fresh);
    }
    auto mapped = [&](uint32_t s) -> EncodedResult<uint32_t> {
        if (s >= map.size()) return dangling("role automaton transition target");
        return map[s];
    };
    TW_TRY_ASSIGN(uint32_t initial, mapped(automaton.initial_state));
    TW_TRY_STATUS(add_role_nfa_transition(builder, from_state, std::nullopt, initial, budget));
    for (const RoleAutomatonTransition& t : automaton.transitions) {
        TW_TRY_ASSIGN(uint32_t source, mapped(t.source_state));
        TW_TRY_ASSIGN(uint32_t target, mapped(t.target_state));
        TW_TRY_STATUS(add_role_nfa_transition(builder, source, t.role_id, target, budget));
    }
    for (uint32_t f : automaton.final_states) {
        TW_TRY_ASSIGN(uint32_t final_state, mapped(f));
        TW_TRY_STATUS(add_role_nfa_transition(builder, final_state, std::nullopt, to_state, budget));
    }
    return {};
}

EncodedStatus expand_role_chain(RoleNfaBuilder& builder, std::span<const ObjectRoleAutomaton> finished,
                                std::span<const uint64_t> automaton_index, std::span<const uint32_t> chain,
                                uint32_t start_state, uint32_t end_state, RoleNfaBudget& budget) {
    if (chain.empty()) return add_role_nfa_transition(builder, start_state, std::nullopt, end_state, budget);
    uint32_t current = start_state;
    for (size_t k = 0; k < chain.size(); ++k) {
        uint32_t next = end_state;
        if (k + 1 < chain.size()) {
            TW_TRY_ASSIGN(next, add_role_nfa_state(builder, budget));
        }
        const uint32_t component = chain[k];
        if (component >= automaton_index.size() || automaton_index[component] >= finished.size())
            return invariant("complex role dependency lacks a completed automaton");
        TW_TRY_STATUS(splice_role_automaton(builder, finished[automaton_index[component]], current, next, budget));
        current = next;
    }
    return {};
}

EncodedStatus expand_role_production(RoleNfaBuilder& builder, std::span<const ObjectRoleAutomaton> finished,
                                     std::span<const uint64_t> automaton_index, uint32_t target_component_id,
                                     std::span<const uint32_t> chain, uint32_t initial_state, uint32_t final_state,
                                     RoleNfaBudget& budget) {
    std::vector<uint32_t> positions;
    TW_TRY_STATUS(reserve_list(positions, chain.size(), 4, budget.budget, "recursive role positions"));
    for (uint64_t k = 0; k < chain.size(); ++k) {
        TW_TRY_STATUS(lib::charge_work(budget.budget, 1));
        if (chain[k] != target_component_id) continue;
        if (k > UINT32_MAX) return resource("role-NFA ID exceeds u32");
        positions.push_back(static_cast<uint32_t>(k));
    }
    const uint64_t n = chain.size();
    if (positions.empty())
        return expand_role_chain(builder, finished, automaton_index, chain, initial_state, final_state, budget);
    if (n == 2 && positions.size() == 2)
        return add_role_nfa_transition(builder, final_state, std::nullopt, initial_state, budget);
    if (positions.size() == 1 && positions[0] == 0)
        return expand_role_chain(builder, finished, automaton_index, chain.subspan(1), final_state, final_state,
                                 budget);
    if (positions.size() == 1 && positions[0] + uint64_t{1} == n)
        return expand_role_chain(builder, finished, automaton_index, chain.first(n - 1), initial_state,
                                 initial_state, budget);
    return invariant("irregular recursive production reached role-NFA construction");
}

EncodedResult<ObjectRoleAutomaton> build_role_nfa(uint32_t target_component_id, RoleNfaBuilder&& builder,
                                                  uint32_t initial_state, uint32_t final_state,
                                                  RoleNfaBudget& nfa) {
    RoleNfaScratch scratch;
    return build_role_nfa(target_component_id, std::move(builder), initial_state, final_state, nfa, scratch);
}

EncodedResult<ObjectRoleAutomaton> build_role_nfa(uint32_t target_component_id, RoleNfaBuilder&& builder,
                                                  uint32_t initial_state, uint32_t final_state,
                                                  RoleNfaBudget& nfa, RoleNfaScratch& scratch) {
    TW_TRY_ASSIGN(ObjectRoleAutomaton out,
                  finish_role_nfa(target_component_id, std::move(builder), initial_state, final_state, nfa, scratch));
    TW_TRY_STATUS(validate_role_automaton(out, std::nullopt, std::nullopt));
    return out;
}

namespace {

EncodedResult<ObjectRoleAutomaton> finish_role_nfa(uint32_t target_component_id, RoleNfaBuilder&& builder,
                                                   uint32_t initial_state, uint32_t final_state, RoleNfaBudget& nfa,
                                                   RoleNfaScratch& scratch) {
    CompileBudget& budget = nfa.budget;
    std::vector<RoleAutomatonTransition> sorted = std::move(builder.transitions);
    const uint64_t states = builder.state_counter;
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(sorted.size())));
    // Run boundaries by source and by target, so that each visited state
    // finds its transitions without a search: first[s] up to first[s + 1].
    // They are counted while the list is sorted.
    std::vector<uint64_t>& out_first = scratch.out_first;
    std::vector<uint64_t>& in_first = scratch.in_first;
    TW_TRY_STATUS(lib::guard_allocation("role NFA transition index allocation failed", [&] {
        out_first.resize(states + 1);
        in_first.resize(states + 1);
    }));
    bool in_range = false;
    TW_TRY_STATUS(lib::guard_allocation("role NFA transition order allocation failed",
                                        [&] { in_range = sort_unique_by_source(sorted, states, scratch); }));
    if (!in_range) {
        // Reported below, after the checks that come first.
        std::sort(sorted.begin(), sorted.end(), TransitionLess{});
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }
    if (sorted.size() > nfa.max_transitions) return resource("role NFA transition limit exceeded");
    if (initial_state >= states) return dangling("role automaton initial state");
    if (final_state >= states) return dangling("role automaton final state");
    for (size_t k = 0; !in_range && k < sorted.size(); ++k) {
        if (sorted[k].source_state >= states) return dangling("role automaton transition source");
        if (sorted[k].target_state >= states) return dangling("role automaton transition target");
    }

    // Charged as the reversed transitions it stands for.
    std::vector<uint32_t>& reverse = scratch.reverse;
    reverse.clear();
    TW_TRY_STATUS(reserve_list(reverse, sorted.size(), 16, budget, "reverse role transitions"));
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(sorted.size())));
    {
        // Placing the source-ordered list by target keeps each target's run
        // in (source, role) order: the reverse order without a comparison sort.
        std::vector<uint64_t>& next = scratch.next;
        next.assign(in_first.begin(), in_first.end() - 1);
        reverse.resize(sorted.size());
        for (const RoleAutomatonTransition& t : sorted) reverse[next[t.target_state]++] = t.source_state;
    }
    const auto run = [](std::span<const RoleAutomatonTransition> list, const std::vector<uint64_t>& first,
                        uint32_t state) {
        return list.subspan(first[state], first[state + uint64_t{1}] - first[state]);
    };

    // Marks every state `from` reaches through `for_each_neighbour(s, f)`,
    // which calls f on each state one transition away from s, and leaves them
    // in `order` in the order they were reached: breadth first, neighbours in
    // the order given.
    auto mark = [&](std::vector<uint8_t>& marks, const auto& for_each_neighbour, uint32_t from,
                    std::vector<uint32_t>& order, std::string_view marks_label,
                    std::string_view order_label) -> EncodedStatus {
        marks.clear();
        TW_TRY_STATUS(reserve_list(marks, states, 1, budget, marks_label));
        marks.assign(states, 0);
        order.clear();
        TW_TRY_STATUS(reserve_list(order, states, 4, budget, order_label));
        // Each state is queued once, when it is first marked, so the room
        // reserved for every state holds the queue: it is written in place.
        order.resize(states);
        uint32_t* const base = order.data();
        uint8_t* const marked = marks.data();
        size_t head = 0;
        size_t tail = 0;
        marked[from] = 1;
        base[tail++] = from;
        while (head < tail) {
            const uint32_t s = base[head++];
            for_each_neighbour(s, [&](uint32_t next) {
                if (marked[next]) return;
                marked[next] = 1;
                base[tail++] = next;
            });
        }
        order.resize(tail);
        // One unit a state taken from the queue, charged after the walk:
        // nothing else in it can fail.
        return charge_work_per_item(budget, tail);
    };
    const auto forward = [&](uint32_t s, const auto& f) {
        for (const RoleAutomatonTransition& t : run(sorted, out_first, s)) f(t.target_state);
    };
    const auto backward = [&](uint32_t s, const auto& f) {
        for (uint64_t k = in_first[s]; k < in_first[s + uint64_t{1}]; ++k) f(reverse[k]);
    };
    std::vector<uint8_t>& reachable = scratch.reachable;
    std::vector<uint8_t>& coreachable = scratch.coreachable;
    std::vector<uint32_t>& reached = scratch.stack;
    TW_TRY_STATUS(
        mark(reachable, forward, initial_state, reached, "reachable role NFA states", "role NFA forward stack"));
    TW_TRY_STATUS(mark(coreachable, backward, final_state, scratch.queue, "coreachable role NFA states",
                       "role NFA reverse stack"));
    if (!reachable[initial_state] || !coreachable[initial_state] || !reachable[final_state] ||
        !coreachable[final_state])
        return invariant("role NFA has no accepting path");

    std::vector<uint32_t>& number = scratch.number;
    number.clear();
    TW_TRY_STATUS(reserve_list(number, states, 4, budget, "canonical role NFA state map"));
    number.assign(states, UINT32_MAX);
    // Charged for a breadth-first queue over the useful states, which the
    // forward walk's order stands in for.
    if (states > UINT64_MAX / 4) return resource("role NFA queue bytes overflowed");
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4 * states));
    std::vector<uint32_t>& visit = scratch.visit;
    visit.clear();
    TW_TRY_STATUS(reserve_list(visit, states, 4, budget, "canonical role NFA order"));
    // The useful states, numbered breadth first from the initial state over
    // useful states alone: that is the forward walk's order with the others
    // left out, since a reachable state with a transition to a useful one is
    // useful itself, so the others never lead the walk to a useful state.
    visit.resize(states);
    size_t visited = 0;
    for (const uint32_t s : reached) {
        if (!coreachable[s]) continue;
        if (visited > UINT32_MAX) return resource("role-NFA ID exceeds u32");
        number[s] = static_cast<uint32_t>(visited);
        visit[visited++] = s;
    }
    visit.resize(visited);
    TW_TRY_STATUS(charge_work_per_item(budget, visited));

    // The visit order is the new numbering, and every useful state is
    // visited (each state on a path to a useful one is useful), so taking the
    // useful transitions source by source in that order leaves only each
    // source's short run to sort. The renumbering is one to one, so the
    // transitions stay unique.
    ObjectRoleAutomaton out;
    TW_TRY_STATUS(reserve_list(out.transitions, sorted.size(), 16, budget, "canonical role NFA transitions"));
    // Written in place into the reserved room and cut to the kept count.
    out.transitions.resize(sorted.size());
    RoleAutomatonTransition* const kept = out.transitions.data();
    size_t count = 0;
    for (const uint32_t s : visit) {
        const size_t start = count;
        const uint32_t from = number[s];
        for (const RoleAutomatonTransition& t : run(sorted, out_first, s))
            if (const uint32_t to = number[t.target_state]; to != UINT32_MAX) kept[count++] = {from, t.role_id, to};
        // Runs often arrive in order already (the top automaton's every
        // role): those are only checked.
        if (count - start > 1 && !std::is_sorted(kept + start, kept + count, TransitionLess{}))
            std::sort(kept + start, kept + count, TransitionLess{});
    }
    out.transitions.resize(count);
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(out.transitions.size())));
    TW_TRY_STATUS(reserve_list(out.final_states, 1, 4, budget, "canonical role NFA final states"));
    out.final_states.push_back(number[final_state]);
    if (visit.size() > UINT32_MAX) return resource("role-NFA ID exceeds u32");
    out.target_component_id = target_component_id;
    out.state_count = static_cast<uint32_t>(visit.size());
    out.initial_state = number[initial_state];
    // The larger of the two buffers stays for the next automaton's sort, the
    // other for its builder.
    if (sorted.capacity() > scratch.placed.capacity()) scratch.placed.swap(sorted);
    if (sorted.capacity() > scratch.builder.capacity()) scratch.builder.swap(sorted);
    return out;
}

// compile_automata builds every automaton but the top one from its own
// roles (initial -r-> final), an epsilon transition from final to initial,
// fresh single states between the links of a chain, and splices of
// finished automata, each entered by an epsilon transition to its initial
// state and left by one from each of its final states, always to a state
// made before its own. Such a builder's transitions are distinct and every
// state lies on a path from the initial to the final state (the spliced
// automata are trimmed, and every chain and loop runs between the two), so
// finishing trims nothing, and what is left is the breadth-first numbering.
// A spliced automaton is entered at its initial state alone, so the walk
// meets its states in its own numbering, which is its breadth-first order:
// a cursor into its transitions, which are sorted by source, gives each
// state's run without sorting the builder. Only the builder's own
// transitions and the entries are sorted, a handful. Any departure from
// that shape or order gives nullopt, before anything is charged, and the
// builder is finished in full instead.
std::optional<ObjectRoleAutomaton> finish_spliced_role_nfa(uint32_t target_component_id,
                                                          const RoleNfaBuilder& builder, uint32_t initial_state,
                                                          uint32_t final_state, std::span<const RoleNfaSplice> splices,
                                                          RoleNfaScratch& scratch) {
    const uint64_t states = builder.state_counter;
    const std::vector<RoleAutomatonTransition>& list = builder.transitions;
    const uint64_t transitions = list.size();
    if (initial_state >= states || final_state >= states || states > UINT32_MAX) return std::nullopt;
    if (splices.size() >= UINT32_MAX) return std::nullopt;
    constexpr uint32_t kOwn = UINT32_MAX;
    // The splice each state belongs to, and the builder's own transitions
    // with the splices' entries, sorted as the full sort would order them.
    std::vector<uint32_t>& splice_of = scratch.reverse;
    splice_of.assign(states, kOwn);
    std::vector<RoleAutomatonTransition>& own = scratch.placed;
    own.clear();
    uint64_t at = 0;
    uint64_t next_first_state = 0;
    for (size_t k = 0; k < splices.size(); ++k) {
        const RoleNfaSplice& splice = splices[k];
        const ObjectRoleAutomaton& a = *splice.automaton;
        const uint64_t length = 1 + uint64_t{a.transitions.size()} + a.final_states.size();
        if (splice.first_transition < at || splice.first_transition > transitions ||
            transitions - splice.first_transition < length || splice.first_state < next_first_state ||
            a.state_count == 0 || a.initial_state >= a.state_count || splice.first_state > states ||
            states - splice.first_state < a.state_count || splice.to_state >= splice.first_state ||
            splice.from_state >= states)
            return std::nullopt;
        for (; at < splice.first_transition; ++at) own.push_back(list[at]);
        own.push_back({splice.from_state, std::nullopt, static_cast<uint32_t>(splice.first_state + a.initial_state)});
        at = splice.first_transition + length;
        next_first_state = splice.first_state + a.state_count;
        std::fill(splice_of.begin() + static_cast<std::ptrdiff_t>(splice.first_state),
                  splice_of.begin() + static_cast<std::ptrdiff_t>(next_first_state), static_cast<uint32_t>(k));
    }
    for (; at < transitions; ++at) own.push_back(list[at]);
    for (const RoleAutomatonTransition& t : own)
        if (t.source_state >= states || t.target_state >= states || splice_of[t.source_state] != kOwn)
            return std::nullopt;
    std::sort(own.begin(), own.end(), TransitionLess{});
    for (size_t i = 1; i < own.size(); ++i)
        if (own[i - 1] == own[i]) return std::nullopt;

    // The queue of the walk holds each state once, in the order it is
    // reached, which is its number. Per splice: the next state expected,
    // and cursors into its transitions and its final states.
    std::vector<uint32_t>& number = scratch.number;
    std::vector<uint32_t>& queue = scratch.visit;
    std::vector<uint64_t>& next_state = scratch.first;
    std::vector<uint64_t>& next_transition = scratch.next;
    std::vector<uint64_t>& next_final = scratch.out_first;
    number.assign(states, UINT32_MAX);
    queue.resize(states);
    next_state.assign(splices.size(), 0);
    next_transition.assign(splices.size(), 0);
    next_final.assign(splices.size(), 0);
    ObjectRoleAutomaton out;
    out.transitions.resize(transitions);
    RoleAutomatonTransition* const kept = out.transitions.data();
    size_t count = 0;
    size_t tail = 0;
    const auto reach = [&](uint64_t state) {
        if (number[state] == UINT32_MAX) {
            number[state] = static_cast<uint32_t>(tail);
            queue[tail++] = static_cast<uint32_t>(state);
        }
        return number[state];
    };
    reach(initial_state);
    for (size_t head = 0; head < tail; ++head) {
        const uint32_t from = static_cast<uint32_t>(head);
        const uint32_t state = queue[head];
        const uint32_t k = splice_of[state];
        const size_t start = count;
        if (k == kOwn) {
            auto it = std::lower_bound(own.begin(), own.end(), state, [](const RoleAutomatonTransition& t, uint32_t s) {
                return t.source_state < s;
            });
            for (; it != own.end() && it->source_state == state; ++it) {
                if (count == transitions) return std::nullopt;
                kept[count++] = {from, it->role_id, reach(it->target_state)};
            }
        } else {
            const RoleNfaSplice& splice = splices[k];
            const ObjectRoleAutomaton& a = *splice.automaton;
            const uint64_t x = state - splice.first_state;
            if (x != next_state[k]) return std::nullopt;
            ++next_state[k];
            // The exit comes first in the full order (its target is the
            // older state), so it is reached first.
            uint64_t& f = next_final[k];
            if (f < a.final_states.size() && a.final_states[f] == x) {
                if (count == transitions) return std::nullopt;
                kept[count++] = {from, std::nullopt, reach(splice.to_state)};
                ++f;
            }
            uint64_t& t = next_transition[k];
            for (; t < a.transitions.size() && a.transitions[t].source_state == x; ++t) {
                const RoleAutomatonTransition& tr = a.transitions[t];
                if (tr.target_state >= a.state_count || count == transitions) return std::nullopt;
                kept[count++] = {from, tr.role_id, reach(splice.first_state + tr.target_state)};
            }
        }
        if (count - start > 1 && !std::is_sorted(kept + start, kept + count, TransitionLess{}))
            std::sort(kept + start, kept + count, TransitionLess{});
    }
    if (tail != states || count != transitions || number[final_state] == UINT32_MAX) return std::nullopt;
    for (size_t k = 0; k < splices.size(); ++k)
        if (next_transition[k] != splices[k].automaton->transitions.size() ||
            next_final[k] != splices[k].automaton->final_states.size())
            return std::nullopt;
    out.final_states.push_back(number[final_state]);
    out.target_component_id = target_component_id;
    out.state_count = static_cast<uint32_t>(states);
    out.initial_state = number[initial_state];
    return out;
}

EncodedStatus charge_finished_role_nfa(uint64_t states, uint64_t transitions, RoleNfaBudget& nfa) {
    CompileBudget& budget = nfa.budget;
    // A list's reservation: its overflow check and its bytes.
    const auto list = [&](uint64_t n, uint64_t bytes_each, std::string_view label) -> EncodedStatus {
        if (n > UINT64_MAX / bytes_each) return resource(std::string(label) + " allocation overflowed");
        return lib::charge_owned_bytes(budget, n * bytes_each);
    };
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(transitions)));
    if (transitions > nfa.max_transitions) return resource("role NFA transition limit exceeded");
    TW_TRY_STATUS(list(transitions, 16, "reverse role transitions"));
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(transitions)));
    TW_TRY_STATUS(list(states, 1, "reachable role NFA states"));
    TW_TRY_STATUS(list(states, 4, "role NFA forward stack"));
    TW_TRY_STATUS(charge_work_per_item(budget, states));
    TW_TRY_STATUS(list(states, 1, "coreachable role NFA states"));
    TW_TRY_STATUS(list(states, 4, "role NFA reverse stack"));
    TW_TRY_STATUS(charge_work_per_item(budget, states));
    TW_TRY_STATUS(list(states, 4, "canonical role NFA state map"));
    if (states > UINT64_MAX / 4) return resource("role NFA queue bytes overflowed");
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 4 * states));
    TW_TRY_STATUS(list(states, 4, "canonical role NFA order"));
    TW_TRY_STATUS(charge_work_per_item(budget, states));
    TW_TRY_STATUS(list(transitions, 16, "canonical role NFA transitions"));
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(transitions)));
    return list(1, 4, "canonical role NFA final states");
}

}  // namespace

EncodedStatus validate_role_automaton(const ObjectRoleAutomaton& automaton, std::optional<uint64_t> role_count,
                                      std::optional<uint64_t> component_count) {
    if (component_count && automaton.target_component_id >= *component_count)
        return dangling("role automaton target component");
    if (automaton.state_count == 0) return invariant("role automaton has no states");
    if (automaton.initial_state >= automaton.state_count) return dangling("role automaton initial state");
    const auto& finals = automaton.final_states;
    if (finals.empty()) return invariant("role automaton final states are empty or non-canonical");
    for (size_t i = 1; i < finals.size(); ++i)
        if (finals[i - 1] >= finals[i]) return invariant("role automaton final states are empty or non-canonical");
    for (uint32_t f : finals)
        if (f >= automaton.state_count) return dangling("role automaton final state");
    // One pass for the order and the ranges: millions of transitions are
    // checked. The first fault of each kind is remembered, and an order fault
    // is reported before a range fault, as two passes would.
    const auto& ts = automaton.transitions;
    const uint32_t states = automaton.state_count;
    const uint64_t roles = role_count ? *role_count : UINT64_MAX;
    bool ordered = true;
    bool in_range = true;
    for (size_t i = 0; i < ts.size(); ++i) {
        const RoleAutomatonTransition& t = ts[i];
        ordered &= i == 0 || role_transition_less(ts[i - 1], t);
        in_range &= t.source_state < states && t.target_state < states && (!t.role_id || *t.role_id < roles);
    }
    if (!ordered) return invariant("role automaton transitions are not canonical");
    if (in_range) return {};
    for (const RoleAutomatonTransition& t : ts) {
        if (t.source_state >= states) return dangling("role automaton transition source");
        if (t.target_state >= states) return dangling("role automaton transition target");
        if (t.role_id && *t.role_id >= roles) return dangling("role automaton transition role");
    }
    return invariant("role automaton transition check lost its fault");
}

// ---- Checks and acceptance -------------------------------------------------

EncodedStatus check_role_automata_output(const ObjectRoleAutomata& automata) {
    return check_automata_output(automata, false);
}

namespace {

EncodedStatus check_automata_output(const ObjectRoleAutomata& automata, bool automata_valid) {
    if (automata.role_count == 0 || automata.component_count == 0)
        return invariant("role-NFA output has an empty domain");
    if (automata.bottom_object_role_id >= automata.role_count) return dangling("role-NFA bottom role");
    if (automata.top_object_role_id >= automata.role_count) return dangling("role-NFA top role");
    for (size_t i = 1; i < automata.automata.size(); ++i)
        if (automata.automata[i - 1].target_component_id >= automata.automata[i].target_component_id)
            return invariant("role automata are not canonical by target component");
    if (automata_valid) return {};
    for (const ObjectRoleAutomaton& a : automata.automata)
        TW_TRY_STATUS(validate_role_automaton(a, automata.role_count, automata.component_count));
    return {};
}

}  // namespace

EncodedResult<bool> check_object_role_acceptance(const ObjectRoleAutomata& automata,
                                                 const ObjectRoleHierarchy& hierarchy, uint32_t target_role_id,
                                                 std::span<const uint32_t> word_role_ids) {
    TW_TRY_STATUS(check_role_automata_output(automata));
    const auto& by_role = hierarchy.object_component_by_role;
    if (by_role.size() != automata.role_count || hierarchy.object_components.size() != automata.component_count ||
        hierarchy.object_super_components.size() != automata.component_count)
        return invariant("role acceptance hierarchy dimensions disagree with its automata");
    auto outside = [](std::string_view label) {
        return common::fail(lib::encoded_view_invalid_error("object-role acceptance " + std::string(label) +
                                                            " ID is outside the role domain"));
    };
    if (target_role_id >= automata.role_count) return outside("target role");
    if (word_role_ids.size() > automata.max_word_length)
        return resource("object-role acceptance word exceeds its length limit");
    for (uint32_t w : word_role_ids)
        if (w >= automata.role_count) return outside("word role");
    for (uint32_t w : word_role_ids)
        if (w == automata.bottom_object_role_id) return true;
    // The components index the automata and the super-component rows; the
    // dimensions agree, but each entry is checked before it is used.
    const uint32_t target = by_role[target_role_id];
    if (target >= automata.component_count) return dangling("role acceptance object-role component");
    auto found = std::lower_bound(automata.automata.begin(), automata.automata.end(), target,
                                  [](const ObjectRoleAutomaton& a, uint32_t c) { return a.target_component_id < c; });
    if (found != automata.automata.end() && found->target_component_id == target)
        return accept_role_word(*found, word_role_ids, automata.max_work);
    if (word_role_ids.size() != 1) return false;
    if (target_role_id == automata.top_object_role_id) return true;
    const uint32_t word_component = by_role[word_role_ids[0]];
    if (word_component >= hierarchy.object_super_components.size())
        return dangling("role acceptance object-role component");
    return closure_set_contains(hierarchy.object_super_components[word_component], target);
}

EncodedStatus charge_role_acceptance_work(RoleAcceptanceWork& work) {
    if (work.used == UINT64_MAX) return resource("role acceptance work overflowed");
    if (work.used >= work.limit) return resource("role acceptance exceeds its work limit");
    ++work.used;
    return {};
}

EncodedStatus close_role_states(std::span<const RoleAutomatonTransition> transitions, std::vector<uint8_t>& marks,
                                std::vector<uint32_t>& states, RoleAcceptanceWork& work) {
    for (size_t i = 0; i < states.size(); ++i) {
        TW_TRY_STATUS(charge_role_acceptance_work(work));
        for (const RoleAutomatonTransition& t : leaving(transitions, states[i])) {
            TW_TRY_STATUS(charge_role_acceptance_work(work));
            if (t.role_id) continue;
            if (t.target_state >= marks.size()) return dangling("role automaton transition target");
            if (marks[t.target_state]) continue;
            marks[t.target_state] = 1;
            // Room for every state was reserved, and a state is listed once.
            states.push_back(t.target_state);
        }
    }
    return {};
}

EncodedResult<bool> accept_role_word(const ObjectRoleAutomaton& automaton, std::span<const uint32_t> word,
                                     uint64_t work_limit) {
    const uint64_t n = automaton.state_count;
    if (automaton.initial_state >= n) return dangling("role automaton initial state");
    std::vector<uint8_t> marks;
    std::vector<uint8_t> next_marks;
    std::vector<uint32_t> states;
    std::vector<uint32_t> next_states;
    TW_TRY_STATUS(lib::guard_allocation("role acceptance state marks allocation failed", [&] { marks.assign(n, 0); }));
    TW_TRY_STATUS(lib::guard_allocation("role acceptance next-state marks allocation failed",
                                        [&] { next_marks.assign(n, 0); }));
    TW_TRY_STATUS(lib::reserve_exact(states, n, "role acceptance states allocation failed"));
    TW_TRY_STATUS(lib::reserve_exact(next_states, n, "role acceptance next states allocation failed"));
    RoleAcceptanceWork work{0, work_limit};
    const std::span<const RoleAutomatonTransition> transitions = automaton.transitions;
    marks[automaton.initial_state] = 1;
    states.push_back(automaton.initial_state);
    TW_TRY_STATUS(close_role_states(transitions, marks, states, work));
    for (uint32_t r : word) {
        for (uint32_t s : states) {
            TW_TRY_STATUS(charge_role_acceptance_work(work));
            for (const RoleAutomatonTransition& t : leaving(transitions, s)) {
                TW_TRY_STATUS(charge_role_acceptance_work(work));
                if (t.role_id != r) continue;
                if (t.target_state >= n) return dangling("role automaton transition target");
                if (next_marks[t.target_state]) continue;
                next_marks[t.target_state] = 1;
                next_states.push_back(t.target_state);
            }
        }
        if (next_states.empty()) return false;
        TW_TRY_STATUS(close_role_states(transitions, next_marks, next_states, work));
        for (uint32_t s : states) marks[s] = 0;
        std::swap(marks, next_marks);
        std::swap(states, next_states);
        next_states.clear();
    }
    for (uint32_t f : automaton.final_states) {
        TW_TRY_STATUS(charge_role_acceptance_work(work));
        if (f < n && marks[f]) return true;
    }
    return false;
}

}  // namespace tarnwick::encoded::roles
