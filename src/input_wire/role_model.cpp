// Role-model decoding. Every list arrives in canonical order and is checked,
// never sorted, so two writers that agree on a role model write identical
// bytes and the permanent-program digest stays a function of the model alone.
#include "input_wire/role_model.hpp"

namespace tarnwick::input_wire {

namespace {

// Decodes the role hierarchy and its automata into a RoleModelIR. The Role section comes first
// because its object-role and data-property counts bound the IDs in the pairs, chains and automata
// that follow. Lists of variable length are taken from the shared u32 pool under the budget, while
// transitions have their own section, which the automata divide among themselves in order. kNoRole
// marks a transition without a role label on the wire; a valid role ID cannot equal it, since IDs
// lie below a u32 count.
constexpr uint32_t kNoRole = 0xFFFFFFFFu;

// Orders by source state, then role, then target. A missing role is compared as kNoRole, so
// unlabelled transitions come after the labelled ones of the same source: (0, role 2, target 5),
// then (0, role 4, target 1), then (0, no role, target 0).
bool transition_less(const rules::RoleTransitionIR& a, const rules::RoleTransitionIR& b) {
    const uint32_t ra = a.role_id.value_or(kNoRole);
    const uint32_t rb = b.role_id.value_or(kNoRole);
    if (a.source_state != b.source_state) return a.source_state < b.source_state;
    if (ra != rb) return ra < rb;
    return a.target_state < b.target_state;
}

}  // namespace

InputWireResult<rules::RoleModelIR> read_role_model_sections(const InputDocument& document, Bytes u32_pool,
                                                             DecodeBudget& budget) {
    rules::RoleModelIR model;
    TW_TRY_ASSIGN(Bytes role, require_input_section(document, InputSectionKind::Role));
    TW_TRY_ASSIGN(model.object_role_count, read_u32_field(role, 0));
    TW_TRY_ASSIGN(model.data_property_count, read_u32_field(role, 4));
    // With a zero count, the built-in IDs read below could not be in range.
    if (model.object_role_count == 0 || model.data_property_count == 0)
        return fail_wire("role model must retain object/data built-ins");
    TW_TRY_ASSIGN(uint32_t inverse_first, read_u32_field(role, 8));
    TW_TRY_ASSIGN(uint32_t inverse_count, read_u32_field(role, 12));
    TW_TRY_ASSIGN(model.inverse_role_ids, read_u32_pool_range(u32_pool, inverse_first, inverse_count, budget));
    const uint32_t roles = model.object_role_count;
    const uint32_t properties = model.data_property_count;
    if (model.inverse_role_ids.size() != roles) return fail_wire("inverse role map is incomplete or dangling");
    // The range check comes before the involution loop, which uses these values as indexes into
    // the same list.
    for (uint32_t r : model.inverse_role_ids)
        if (r >= roles) return fail_wire("inverse role map is incomplete or dangling");
    // Taking the inverse twice must lead back to the start. {1, 0, 2} passes, with role 2 its own
    // inverse; {1, 2, 0} fails at once, as role 0 leads to 1 and then to 2.
    for (uint32_t i = 0; i < roles; ++i)
        if (model.inverse_role_ids[model.inverse_role_ids[i]] != i) return fail_wire("inverse role map is not an involution");

    TW_TRY_ASSIGN(model.non_simple_components,
                  read_sorted_id_list(role, 16, u32_pool, roles, "non-simple role components",
                                      "non-simple role component ID is dangling", budget));

    TW_TRY_ASSIGN(model.top_object_role_id, read_u32_field(role, 24));
    TW_TRY_ASSIGN(model.bottom_object_role_id, read_u32_field(role, 28));
    TW_TRY_ASSIGN(model.top_data_property_id, read_u32_field(role, 32));
    TW_TRY_ASSIGN(model.bottom_data_property_id, read_u32_field(role, 36));
    if (model.top_object_role_id >= roles || model.bottom_object_role_id >= roles ||
        model.top_data_property_id >= properties || model.bottom_data_property_id >= properties)
        return fail_wire("role-model built-in ID is dangling");

    TW_TRY_ASSIGN(Bytes pairs_section, require_input_section(document, InputSectionKind::RolePairs));
    TW_TRY_ASSIGN(FixedRecords pairs, split_fixed_records(pairs_section, 12));
    bool data_seen = false;
    for (size_t i = 0; i < pairs.count; ++i) {
        const uint8_t* r = pairs.data.data() + 12 * i;
        if (r[1] != 0 || r[2] != 0 || r[3] != 0)
            return common::fail(version_error("role inclusion reserved bytes are nonzero"));
        const uint32_t sub = load_u32(r + 4);
        const uint32_t super = load_u32(r + 8);
        // Kind 0 is an object-role pair and kind 1 a data-property pair, each bounded by its own
        // count. Once a data pair has been seen, an object pair falls through to the error, so
        // object pairs have to come first.
        if (r[0] == 0 && sub < roles && super < roles && !data_seen) {
            model.simple_inclusions.emplace_back(sub, super);
        } else if (r[0] == 1 && sub < properties && super < properties) {
            data_seen = true;
            model.data_inclusions.emplace_back(sub, super);
        } else {
            return fail_wire("role inclusion kind/order/reference is invalid");
        }
    }
    TW_TRY_STATUS(check_u32_pairs_sorted_unique(model.simple_inclusions, "object role inclusions"));
    TW_TRY_STATUS(check_u32_pairs_sorted_unique(model.data_inclusions, "data role inclusions"));

    TW_TRY_ASSIGN(Bytes chains_section, require_input_section(document, InputSectionKind::RoleChains));
    TW_TRY_ASSIGN(FixedRecords chains, split_fixed_records(chains_section, 12));
    for (size_t i = 0; i < chains.count; ++i) {
        const uint8_t* r = chains.data.data() + 12 * i;
        rules::ComplexRoleInclusion inclusion;
        inclusion.super_role = load_u32(r);
        TW_TRY_ASSIGN(inclusion.chain, read_u32_pool_range(u32_pool, load_u32(r + 4), load_u32(r + 8), budget));
        // A chain needs at least two roles; a single one could be written as a plain inclusion
        // pair.
        bool bad = inclusion.super_role >= roles || inclusion.chain.size() < 2;
        for (uint32_t c : inclusion.chain) bad = bad || c >= roles;
        if (bad) return fail_wire("complex role inclusion is malformed or dangling");
        model.complex_inclusions.push_back(std::move(inclusion));
    }
    {
        // The rows point at chains stored inside complex_inclusions, so they are built only after
        // that vector has stopped growing; a reallocation would leave them dangling.
        std::vector<U32ListRow> rows;
        rows.reserve(model.complex_inclusions.size());
        for (const auto& c : model.complex_inclusions) rows.push_back(U32ListRow{&c.chain, c.super_role});
        TW_TRY_STATUS(check_u32_list_rows_sorted_unique(rows, "complex role inclusions"));
    }

    TW_TRY_ASSIGN(Bytes transitions_section, require_input_section(document, InputSectionKind::Transitions));
    TW_TRY_ASSIGN(FixedRecords transitions, split_fixed_records(transitions_section, 12));
    TW_TRY_ASSIGN(Bytes automata_section, require_input_section(document, InputSectionKind::Automata));
    TW_TRY_ASSIGN(FixedRecords automata, split_fixed_records(automata_section, 28));
    // Index of the first transition not yet claimed. With two automata holding 3 and 2
    // transitions, their ranges must start at 0 and 3, and next ends at 5, which must be the
    // record count.
    uint64_t next = 0;
    bool ordered = true;
    for (size_t i = 0; i < automata.count; ++i) {
        const uint8_t* r = automata.data.data() + 28 * i;
        rules::RoleAutomatonIR automaton;
        automaton.component_id = load_u32(r);
        automaton.state_count = load_u32(r + 4);
        automaton.initial_state = load_u32(r + 8);
        // Also rejects an automaton with zero states, since no initial state is below zero.
        if (automaton.component_id >= roles || automaton.initial_state >= automaton.state_count)
            return fail_wire("role automaton header is invalid");
        TW_TRY_ASSIGN(automaton.final_states, read_u32_pool_range(u32_pool, load_u32(r + 12), load_u32(r + 16), budget));
        TW_TRY_STATUS(check_u32_sorted_unique(automaton.final_states, "role automaton final states"));
        if (automaton.final_states.empty()) return fail_wire("role automaton final state is empty or dangling");
        for (uint32_t s : automaton.final_states)
            if (s >= automaton.state_count) return fail_wire("role automaton final state is empty or dangling");
        const uint32_t first = load_u32(r + 20);
        const uint32_t count = load_u32(r + 24);
        if (first != next) return fail_wire("role automaton transition ranges are noncanonical");
        // Must pass before the reserve and the raw reads below: it ties count to transitions that
        // exist, so a huge count cannot drive the allocation.
        TW_TRY_STATUS(check_row_range(transitions.count, first, count, "role automaton transitions"));
        TW_TRY_STATUS(reserve_list(automaton.transitions, count, "role transitions"));
        for (uint32_t t = 0; t < count; ++t) {
            const uint8_t* tr = transitions.data.data() + 12 * (static_cast<size_t>(first) + t);
            rules::RoleTransitionIR transition;
            transition.source_state = load_u32(tr);
            transition.target_state = load_u32(tr + 4);
            const uint32_t label = load_u32(tr + 8);
            if (label != kNoRole) transition.role_id = label;
            if (transition.source_state >= automaton.state_count || transition.target_state >= automaton.state_count ||
                (transition.role_id && *transition.role_id >= roles))
                return fail_wire("role automaton transition is dangling");
            automaton.transitions.push_back(transition);
        }
        // Strict order between neighbours rules out duplicates as well as misplaced entries.
        for (size_t t = 1; t < automaton.transitions.size(); ++t)
            if (!transition_less(automaton.transitions[t - 1], automaton.transitions[t]))
                return fail_wire("role automaton transitions are not canonically unique");
        next += count;
        if (next > UINT32_MAX) return fail_wire("role transition range overflows");
        // Component IDs must strictly increase, so one component has at most one automaton. A
        // breach is only noted here and reported after the loop, so an error in a later automaton
        // is returned ahead of it.
        if (!model.automata.empty() && model.automata.back().component_id >= automaton.component_id) ordered = false;
        model.automata.push_back(std::move(automaton));
    }
    // The first test catches trailing transitions that no automaton claimed.
    if (next != transitions.count || !ordered) return fail_wire("role automata do not canonically partition transitions");
    return model;
}

}  // namespace tarnwick::input_wire
