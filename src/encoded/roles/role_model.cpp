// Freezing the role model: copies of the merged role records into the
// program model's role section, each list charged before it is made, then
// the canonical check that the manifest writer runs again before it writes.
//
// A model with regularity violations must come without automata: automata
// built for irregular inclusions would accept words the inclusions do not
// entail, so the combination is refused rather than frozen.
#include "encoded/roles/role_model.hpp"

#include <algorithm>
#include <string>

#include "common/allocation_failure.hpp"

namespace tarnwick::encoded::roles {

// Turns the merged role records into one self-contained model and checks that a model is in
// canonical form. freeze_role_model validates the sizes and cross references, copies each list
// under a single budget that reports in these words, sorts what may arrive unsorted, and passes
// the result through check_model_canonical before handing it out. The same check is open to other
// callers through check_role_model_canonical, which trusts nothing noted during a copy. Two
// transition orders exist side by side: the model order that the checks demand, and a serial order
// produced on a separate copy.
const lib::BudgetStage kRoleModelStage = {
    "role-model work overflowed",
    "role-model owned-byte count overflowed",
    "role-model assembly exceeds its work limit",
    "role-model assembly exceeds its owned-byte limit",
    "role-model {} exceeds its limit",
};

namespace {

using lib::CompileBudget;

// Used when the input or the model contradicts itself, such as a dangling ID or a broken order.
// Exceeded limits and failed allocations go through resource instead, so a caller can tell a
// malformed model from one that is too large.
common::Failure<EncodedError> invariant(std::string_view message) {
    return common::fail(lib::encoded_invariant_error(message));
}
common::Failure<EncodedError> resource(std::string_view message) {
    return common::fail(lib::encoded_resource_limit_error(message));
}
// Takes the item in the singular: "chain item" gives "role-model chain item count exceeds its
// limit".
common::Failure<EncodedError> count_exceeds(std::string_view item) {
    return resource("role-model " + std::string(item) + " count exceeds its limit");
}
common::Failure<EncodedError> dangling(std::string_view label) {
    return invariant("role-model " + std::string(label) + " ID is dangling");
}

// 4 owned bytes and 1 work unit per entry, then the copy.
EncodedResult<std::vector<uint32_t>> copy_ids(std::span<const uint32_t> ids, CompileBudget& budget,
                                              std::string_view label) {
    const uint64_t n = ids.size();
    // The size is computed and charged before the vector exists, so a list over the budget is
    // refused without allocating anything. Ten IDs cost 40 bytes and 10 work units.
    TW_TRY_ASSIGN(uint64_t bytes, lib::owned_bytes_of(*budget.stage, n, 4));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, bytes));
    TW_TRY_STATUS(lib::charge_work(budget, n));
    std::vector<uint32_t> out;
    // The message is built only on failure: this runs for every automaton.
    if (!lib::try_allocation([&] { out.assign(ids.begin(), ids.end()); }))
        return resource(std::string(label) + " allocation failed");
    return out;
}

// The member pointers sub and super pick the two ID fields, so object-role and data-property
// inclusions share one copy loop. Order is verified here but never repaired. The range of the IDs
// is left to pairs_canonical, which runs on the finished model.
template <class Source, class Sub, class Super>
EncodedResult<std::vector<rules::RolePair>> copy_pairs(std::span<const Source> source, Sub sub, Super super,
                                                       CompileBudget& budget, std::string_view label) {
    TW_TRY_ASSIGN(uint64_t bytes, lib::owned_bytes_of(*budget.stage, source.size(), 8));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, bytes));
    TW_TRY_STATUS(lib::charge_work(budget, source.size()));
    std::vector<rules::RolePair> out;
    // Reserving the exact count keeps the appends below from growing the vector past the bytes
    // just charged.
    TW_TRY_STATUS(lib::reserve_exact(out, source.size(), std::string(label) + " allocation failed"));
    for (const Source& s : source) out.emplace_back(s.*sub, s.*super);
    // Strictly ascending is required, so an equal neighbour fails as well as a smaller one:
    // (1,2),(1,3) passes, while (1,2),(1,2) and (1,3),(1,2) are both refused.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] >= out[i]) return invariant(std::string(label) + " are not sorted and unique");
    return out;
}

// Chains compare lexicographically and the super role only breaks ties, so [1,2] comes before
// [1,2,0], which comes before [1,3]. Both fields take part, which puts exact duplicates next to
// each other after a sort.
bool complex_less(const rules::ComplexRoleInclusion& a, const rules::ComplexRoleInclusion& b) {
    if (a.chain != b.chain) return a.chain < b.chain;
    return a.super_role < b.super_role;
}

// True for an empty list. Both sides of a pair are held to the same count, because an inclusion
// relates two members of one domain, and the strict order rules out duplicates.
bool pairs_canonical(const std::vector<rules::RolePair>& pairs, uint64_t count) {
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].first >= count || pairs[i].second >= count) return false;
        if (i > 0 && pairs[i - 1] >= pairs[i]) return false;
    }
    return true;
}

// Each built-in ID is measured against its own domain, object roles or data properties. The ID
// must be strictly below the count, so with 5 roles the largest valid one is 4.
EncodedStatus check_builtins(const rules::RoleModelIR& m) {
    if (m.top_object_role_id >= m.object_role_count) return dangling("top object role");
    if (m.bottom_object_role_id >= m.object_role_count) return dangling("bottom object role");
    if (m.top_data_property_id >= m.data_property_count) return dangling("top data property");
    if (m.bottom_data_property_id >= m.data_property_count) return dangling("bottom data property");
    return {};
}

// Source, then role with epsilon after every role, then target.
struct ModelTransitionLess {
    // Widening to 64 bits leaves a value for epsilon above even role UINT32_MAX. From source 0,
    // role 5 to state 1 therefore sorts before epsilon to state 0, because the target is looked at
    // last.
    bool operator()(const rules::RoleTransitionIR& a, const rules::RoleTransitionIR& b) const {
        if (a.source_state != b.source_state) return a.source_state < b.source_state;
        // Epsilon maps past every role identifier.
        const uint64_t a_role = a.role_id ? uint64_t{*a.role_id} : uint64_t{UINT32_MAX} + 1;
        const uint64_t b_role = b.role_id ? uint64_t{*b.role_id} : uint64_t{UINT32_MAX} + 1;
        if (a_role != b_role) return a_role < b_role;
        return a.target_state < b.target_state;
    }
};

// The automata's transitions arrive in their own canonical order, which
// differs from this one only in putting epsilon first within a source: each
// source's run is copied with its leading epsilon transitions moved behind
// the rest, into room reserved for all of them. A list strictly in its own
// order gives a copy strictly in this one, so the input's order and ranges
// are checked in one pass before the copy, and the frozen model's own check
// need not read the copy again (`checked`). A list out of its order (a
// hand-made automaton) has its copy sorted in full. False when two
// transitions are the same.
bool copy_model_transitions(std::span<const RoleAutomatonTransition> ts, std::vector<rules::RoleTransitionIR>& out,
                            uint64_t states, uint64_t roles, bool& checked) {
    const size_t n = ts.size();
    bool ordered = true;
    // The largest state and the largest role plus one (zero for epsilon):
    // every one is in range when these are.
    uint32_t last_state = 0;
    uint64_t role_end = 0;
    for (size_t i = 0; i < n; ++i) {
        const RoleAutomatonTransition& t = ts[i];
        // The comparison is strict, so a repeated transition also clears the flag and sends the
        // list to the full sort, where the duplicate is found. The test on i keeps the first entry
        // from reading before the list.
        ordered &= i == 0 || role_transition_less(ts[i - 1], t);
        last_state = std::max(last_state, std::max(t.source_state, t.target_state));
        // Storing role plus one lets epsilon count as zero and never fail the range test. With 3
        // roles, role 2 gives 3 and passes, while role 3 gives 4 and does not.
        role_end = std::max(role_end, t.role_id ? uint64_t{*t.role_id} + 1 : uint64_t{0});
    }
    const bool in_range = n == 0 || (last_state < states && role_end <= roles);
    // The caller has reserved room for n entries, so this resize stays within the bytes already
    // charged. The loop below then overwrites each slot exactly once through out_at.
    out.resize(n);
    rules::RoleTransitionIR* out_at = out.data();
    const auto put = [&out_at](const RoleAutomatonTransition& t) {
        *out_at++ = rules::RoleTransitionIR{t.source_state, t.target_state, t.role_id};
    };
    // One turn handles one run of equal sources: skip over the leading epsilons, copy the rest,
    // then copy the epsilons. A run of epsilon to 1, epsilon to 2, role 3 to 0 comes out as role 3
    // to 0, epsilon to 1, epsilon to 2. Every turn consumes at least one entry, so the loop ends
    // on unordered input too.
    for (size_t k = 0; k < n;) {
        const uint32_t source = ts[k].source_state;
        const size_t epsilon_start = k;
        while (k < n && ts[k].source_state == source && !ts[k].role_id) ++k;
        const size_t epsilon_end = k;
        for (; k < n && ts[k].source_state == source; ++k) put(ts[k]);
        for (size_t j = epsilon_start; j < epsilon_end; ++j) put(ts[j]);
    }
    // An out-of-range state or role does not make this function fail. It only leaves checked
    // false, and the model's own check then reads the transitions in full and reports the dangling
    // one.
    checked = ordered && in_range;
    if (ordered) return true;
    std::sort(out.begin(), out.end(), ModelTransitionLess{});
    // After the sort, neighbours that are not strictly ascending can only be equal, so this finds
    // duplicates and nothing else.
    for (size_t i = 1; i < out.size(); ++i)
        if (!ModelTransitionLess{}(out[i - 1], out[i])) return false;
    return true;
}

// Final states must be nonempty, strictly ascending and below the state count. With 4 states,
// {1,3} passes, while {3,1}, {1,1} and {4} fail. The loop stops at the first bad entry because
// header_ok is part of its condition.
EncodedStatus check_automaton_header(const rules::RoleAutomatonIR& automaton, uint64_t component_count) {
    const auto& finals = automaton.final_states;
    bool header_ok = automaton.state_count != 0 && automaton.component_id < component_count &&
                     automaton.initial_state < automaton.state_count && !finals.empty();
    for (size_t i = 0; header_ok && i < finals.size(); ++i)
        header_ok = finals[i] < automaton.state_count && (i == 0 || finals[i - 1] < finals[i]);
    if (!header_ok) return invariant("role-model automaton header is invalid");
    return {};
}

// check_role_model_canonical; when `transitions_checked`, every automaton's
// transitions were checked as they were copied, and only the headers are
// read again.
EncodedStatus check_model_canonical(const rules::RoleModelIR& model, uint64_t component_count,
                                    bool transitions_checked);

}  // namespace

// All sizes and cross references are checked before the first byte is charged, so malformed input
// is refused cheaply. The inputs are only read, and the result holds its own copies. Component
// count and manifest limit travel beside the model in the result, since the model has no field for
// them and a later canonical check needs the component count.
EncodedResult<FrozenRoleModel> freeze_role_model(const ObjectRoleSignature& object_roles,
                                                 const DataPropertySignature& data_properties,
                                                 std::span<const SimpleRoleInclusion> simple_inclusions,
                                                 std::span<const DataPropertyInclusion> data_inclusions,
                                                 std::span<const ComplexRoleInclusion> complex_inclusions,
                                                 uint64_t component_count, uint64_t hierarchy_role_count,
                                                 const ObjectRoleSemantics& semantics,
                                                 const ObjectRoleAutomata& automata, const RoleModelLimits& limits) {
    try {
        if (object_roles.symbols.kind != rules::SymbolDomainKind::object_role ||
            data_properties.symbols.kind != rules::SymbolDomainKind::data_property)
            return invariant("role-model assembly received a wrong symbol domain");
        const uint64_t roles = object_roles.symbols.values.size();
        const uint64_t properties = data_properties.symbols.values.size();
        // An empty domain is refused together with an oversized one and gets the same message.
        if (roles == 0 || roles > limits.max_object_roles)
            return resource("role-model object-role count exceeds its limit");
        if (properties == 0 || properties > limits.max_data_properties)
            return resource("role-model data-property count exceeds its limit");
        if (component_count == 0 || component_count > limits.max_components)
            return resource("role-model component count exceeds its limit");
        if (simple_inclusions.size() > limits.max_simple_inclusions) return count_exceeds("simple inclusion");
        if (data_inclusions.size() > limits.max_data_inclusions) return count_exceeds("data inclusion");
        if (complex_inclusions.size() > limits.max_complex_inclusions) return count_exceeds("complex inclusion");
        if (automata.automata.size() > limits.max_automata) return count_exceeds("automaton");
        const auto& inverse = object_roles.inverse_role_ids;
        if (inverse.size() != roles) return invariant("role-model inverse map is incomplete");
        // The range test must come first because inverse[i] is then used as an index. [0,2,1]
        // passes, since 1 leads to 2 and back; [1,2,0] fails, since two steps from 0 end at 2. A
        // role that is its own inverse is allowed.
        for (uint64_t i = 0; i < roles; ++i)
            if (inverse[i] >= roles || inverse[inverse[i]] != i)
                return invariant("role-model inverse map is not an in-range involution");
        if (object_roles.top_object_role_id >= roles) return dangling("top object role");
        if (object_roles.bottom_object_role_id >= roles) return dangling("bottom object role");
        if (data_properties.top_data_property_id >= properties) return dangling("top data property");
        if (data_properties.bottom_data_property_id >= properties) return dangling("bottom data property");
        if (hierarchy_role_count != roles)
            return invariant("role-model hierarchy does not cover the object-role domain");
        // Only the range is tested here. That the components are ascending and unique is
        // established on the copy by check_model_canonical.
        for (uint32_t c : semantics.non_simple_components)
            if (c >= component_count) return invariant("role-model non-simple component is dangling");
        if (!automata.automata.empty() && !semantics.regularity_violations.empty())
            return invariant("non-regular role model retained automata");

        CompileBudget budget{.stage = &kRoleModelStage, .work_limit = limits.max_work,
                             .owned_byte_limit = limits.max_owned_bytes};
        // Guards the two narrowing casts below, since the configured limits alone need not keep
        // the counts within 32 bits.
        if (roles > UINT32_MAX || properties > UINT32_MAX) return resource("role-model count exceeds u32");

        rules::RoleModelIR model;
        model.object_role_count = static_cast<uint32_t>(roles);
        model.data_property_count = static_cast<uint32_t>(properties);
        model.top_object_role_id = object_roles.top_object_role_id;
        model.bottom_object_role_id = object_roles.bottom_object_role_id;
        model.top_data_property_id = data_properties.top_data_property_id;
        model.bottom_data_property_id = data_properties.bottom_data_property_id;
        TW_TRY_ASSIGN(model.inverse_role_ids, copy_ids(inverse, budget, "inverse role map"));
        TW_TRY_ASSIGN(model.simple_inclusions,
                      copy_pairs(simple_inclusions, &SimpleRoleInclusion::sub_role_id,
                                 &SimpleRoleInclusion::super_role_id, budget, "simple role inclusions"));
        TW_TRY_ASSIGN(model.data_inclusions,
                      copy_pairs(data_inclusions, &DataPropertyInclusion::sub_property_id,
                                 &DataPropertyInclusion::super_property_id, budget, "data-property inclusions"));

        // Chain lengths are summed before any chain is copied, so the limit applies to the total
        // over all inclusions: chains of 2 and 3 roles count as 5 items.
        uint64_t chain_items = 0;
        for (const ComplexRoleInclusion& c : complex_inclusions)
            if (__builtin_add_overflow(chain_items, uint64_t{c.chain_role_ids.size()}, &chain_items))
                return resource("role-model chain-item count overflowed");
        if (chain_items > limits.max_chain_items) return count_exceeds("chain item");
        // Each inclusion costs a flat 32 bytes, and copy_ids adds 4 for each role of its chain. A
        // chain of three comes to 44 bytes and, before the sort, 4 work units: 1 for the record
        // and 3 for the roles.
        TW_TRY_ASSIGN(uint64_t complex_bytes, lib::owned_bytes_of(kRoleModelStage, complex_inclusions.size(), 32));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, complex_bytes));
        TW_TRY_STATUS(lib::reserve_exact(model.complex_inclusions, complex_inclusions.size(),
                                         "role-model complex allocation failed"));
        for (const ComplexRoleInclusion& c : complex_inclusions) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            TW_TRY_ASSIGN(std::vector<uint32_t> chain, copy_ids(c.chain_role_ids, budget, "role-model complex chain"));
            model.complex_inclusions.push_back({std::move(chain), c.super_role_id});
        }
        // Paid before sorting, so an exhausted work limit stops the freeze ahead of the expensive
        // step.
        TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(model.complex_inclusions.size())));
        std::sort(model.complex_inclusions.begin(), model.complex_inclusions.end(), complex_less);
        // Duplicates are dropped here, whereas the simple and data inclusions refuse them.
        // std::unique compares only neighbours, so it relies on the sort just above.
        model.complex_inclusions.erase(std::unique(model.complex_inclusions.begin(), model.complex_inclusions.end()),
                                       model.complex_inclusions.end());

        TW_TRY_ASSIGN(model.non_simple_components,
                      copy_ids(semantics.non_simple_components, budget, "non-simple components"));

        // States and transitions are totalled over all automata before any is copied, so the
        // limits bound the whole model rather than a single automaton.
        uint64_t states = 0;
        uint64_t transitions = 0;
        for (const ObjectRoleAutomaton& a : automata.automata)
            if (__builtin_add_overflow(states, uint64_t{a.state_count}, &states))
                return resource("role-model state count overflowed");
        if (states > limits.max_automaton_states) return count_exceeds("automaton state");
        for (const ObjectRoleAutomaton& a : automata.automata)
            if (__builtin_add_overflow(transitions, uint64_t{a.transitions.size()}, &transitions))
                return resource("role-model transition count overflowed");
        if (transitions > limits.max_automaton_transitions) return count_exceeds("automaton transition");
        // Another flat charge, 64 bytes per automaton, with 4 more per final state and 16 per
        // transition. An automaton with two final states and three transitions costs 64 + 8 + 48 =
        // 120 bytes.
        TW_TRY_ASSIGN(uint64_t automata_bytes, lib::owned_bytes_of(kRoleModelStage, automata.automata.size(), 64));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, automata_bytes));
        TW_TRY_STATUS(
            lib::reserve_exact(model.automata, automata.automata.size(), "role-model automata allocation failed"));
        // Whether every copy was checked on the way.
        bool all_checked = true;
        for (const ObjectRoleAutomaton& a : automata.automata) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            rules::RoleAutomatonIR out;
            TW_TRY_ASSIGN(out.final_states, copy_ids(a.final_states, budget, "role-model final states"));
            TW_TRY_ASSIGN(uint64_t bytes, lib::owned_bytes_of(kRoleModelStage, a.transitions.size(), 16));
            TW_TRY_STATUS(lib::charge_owned_bytes(budget, bytes));
            TW_TRY_STATUS(lib::reserve_exact(out.transitions, a.transitions.size(),
                                             "role-model transition allocation failed"));
            TW_TRY_STATUS(charge_work_per_item(budget, a.transitions.size()));
            // Charged whether or not the copy ends up being sorted, so the work count depends on
            // the number of transitions and not on the order they arrive in.
            TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(a.transitions.size())));
            bool copy_checked = false;
            if (!copy_model_transitions(a.transitions, out.transitions, a.state_count, roles, copy_checked))
                return invariant("role-model automaton transitions are not unique");
            // The flag covers the model as a whole: a single automaton that was out of order or
            // out of range makes the final check read the transitions of all of them again.
            all_checked = all_checked && copy_checked;
            out.component_id = a.target_component_id;
            out.state_count = a.state_count;
            out.initial_state = a.initial_state;
            model.automata.push_back(std::move(out));
        }
        TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(model.automata.size())));
        // The automata stage hands them over in this order already: the sort
        // is left for input that is not.
        const auto by_component = [](const rules::RoleAutomatonIR& a, const rules::RoleAutomatonIR& b) {
            return a.component_id < b.component_id;
        };
        if (!std::is_sorted(model.automata.begin(), model.automata.end(), by_component))
            std::sort(model.automata.begin(), model.automata.end(), by_component);
        // With the automata in component order, two for the same component are neighbours, so
        // comparing adjacent entries is enough to prove the key unique.
        for (size_t i = 1; i < model.automata.size(); ++i)
            if (model.automata[i - 1].component_id >= model.automata[i].component_id)
                return invariant("role-model automata are not uniquely keyed by component");

        // Must come before the model is moved into the result. It also catches what the copying
        // let through, such as a dangling super role or a chain shorter than two.
        TW_TRY_STATUS(check_model_canonical(model, component_count, all_checked));
        FrozenRoleModel frozen;
        frozen.role_model = std::move(model);
        frozen.work_units_used = budget.work;
        frozen.owned_bytes_used = budget.owned_bytes;
        frozen.component_count = component_count;
        frozen.max_manifest_bytes = limits.max_manifest_bytes;
        return frozen;
    } catch (const std::exception& thrown) {
        // Allocation failures that escape the guarded copies, for example while sorting or
        // building a message, become an ordinary resource error. Other exceptions carry on to the
        // caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return resource("role-model allocation failed");
    }
}

// Checks one automaton on its own, the header first. Transitions must be strictly ascending in
// model order, with epsilon last within each source, so a list still in the automata stage's order
// fails if it has an epsilon ahead of a role from the same source.
EncodedStatus check_role_model_automaton(const rules::RoleAutomatonIR& automaton, uint64_t object_role_count,
                                         uint64_t component_count) {
    TW_TRY_STATUS(check_automaton_header(automaton, component_count));
    // One pass for the order and the ranges; an order fault is reported
    // first, as it always was.
    const auto& ts = automaton.transitions;
    const uint32_t states = automaton.state_count;
    bool ordered = true;
    bool in_range = true;
    for (size_t i = 0; i < ts.size(); ++i) {
        const rules::RoleTransitionIR& t = ts[i];
        ordered &= i == 0 || ModelTransitionLess{}(ts[i - 1], t);
        // Epsilon has no role to look up and is exempt from the role range, but both of its states
        // are still checked.
        in_range &= t.source_state < states && t.target_state < states && (!t.role_id || *t.role_id < object_role_count);
    }
    if (!ordered) return invariant("role-model automaton transitions are not canonical");
    if (!in_range) return invariant("role-model automaton transition is dangling");
    return {};
}

// Passes false because a model arriving here brings no record of an earlier check, so every
// transition is read.
EncodedStatus check_role_model_canonical(const rules::RoleModelIR& model, uint64_t component_count) {
    return check_model_canonical(model, component_count, false);
}

namespace {

EncodedStatus check_model_canonical(const rules::RoleModelIR& model, uint64_t component_count,
                                    bool transitions_checked) {
    const uint64_t roles = model.object_role_count;
    // This has to come first: the inverse loop below indexes the map up to the role count, which
    // is only valid once the two sizes agree.
    if (roles == 0 || model.data_property_count == 0 || model.inverse_role_ids.size() != roles)
        return invariant("role-model domain dimensions are inconsistent");
    const auto& inverse = model.inverse_role_ids;
    for (uint64_t i = 0; i < roles; ++i)
        if (inverse[i] >= roles || inverse[inverse[i]] != i)
            return invariant("role-model inverse map is not an involution");
    if (!pairs_canonical(model.simple_inclusions, roles))
        return invariant("object-role inclusions are not canonical");
    if (!pairs_canonical(model.data_inclusions, model.data_property_count))
        return invariant("data-property inclusions are not canonical");
    const auto& complex = model.complex_inclusions;
    // Order is checked over the whole list before any ID, so a list with both faults is reported
    // as not canonical rather than dangling.
    for (size_t i = 1; i < complex.size(); ++i)
        if (!complex_less(complex[i - 1], complex[i])) return invariant("complex role-model inclusions are not canonical");
    for (const rules::ComplexRoleInclusion& c : complex) {
        // A chain needs at least two roles. The freeze copies shorter ones without complaint, so
        // this is where they are refused.
        bool ok = c.chain.size() >= 2 && c.super_role < roles;
        for (uint32_t r : c.chain) ok = ok && r < roles;
        if (!ok) return invariant("complex role-model inclusion is dangling");
    }
    const auto& non_simple = model.non_simple_components;
    for (size_t i = 0; i < non_simple.size(); ++i)
        if (non_simple[i] >= component_count || (i > 0 && non_simple[i - 1] >= non_simple[i]))
            return invariant("role-model non-simple components are not canonical");
    TW_TRY_STATUS(check_builtins(model));
    for (size_t i = 1; i < model.automata.size(); ++i)
        if (model.automata[i - 1].component_id >= model.automata[i].component_id)
            return invariant("role-model automata are not canonical");
    // Headers are read again even when the transitions are skipped, because copy_model_transitions
    // never looks at the initial state, the final states or the component.
    for (const rules::RoleAutomatonIR& a : model.automata) {
        if (transitions_checked)
            TW_TRY_STATUS(check_automaton_header(a, component_count));
        else
            TW_TRY_STATUS(check_role_model_automaton(a, roles, component_count));
    }
    return {};
}

}  // namespace

bool role_model_transition_less(const rules::RoleTransitionIR& a, const rules::RoleTransitionIR& b) {
    return ModelTransitionLess{}(a, b);
}

// Sorts by role first, then source, then target, while the model order starts with the source.
// Epsilon still follows every role. IDs are ordered by compare_decimal_text instead of a plain
// integer comparison, so this order must not be swapped for the model one.
bool role_transition_serial_less(const rules::RoleTransitionIR& a, const rules::RoleTransitionIR& b) {
    if (a.role_id != b.role_id) {
        if (!a.role_id) return false;
        if (!b.role_id) return true;
        return compare_decimal_text(*a.role_id, *b.role_id) < 0;
    }
    if (a.source_state != b.source_state) return compare_decimal_text(a.source_state, b.source_state) < 0;
    return compare_decimal_text(a.target_state, b.target_state) < 0;
}

// Works on a copy, so the automaton keeps the model order that check_role_model_automaton insists
// on.
std::vector<rules::RoleTransitionIR> role_transitions_in_serial_order(const rules::RoleAutomatonIR& automaton) {
    std::vector<rules::RoleTransitionIR> out = automaton.transitions;
    std::sort(out.begin(), out.end(), role_transition_serial_less);
    return out;
}

}  // namespace tarnwick::encoded::roles
