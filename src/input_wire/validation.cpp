// Whole-program checks. They read the program only; a failure names the first
// violated rule in the fixed order, so natively assembled programs and read
// documents report identical errors for identical faults.
#include "input_wire/validation.hpp"

#include <algorithm>

#include "input_wire/canonical_json.hpp"
#include "input_wire/predicates.hpp"
#include "input_wire/symbols.hpp"
#include "json/canonical.hpp"

namespace tarnwick::input_wire {

namespace {

using rules::PredicateKind;
// Checks a whole clause program against the rules its tables must keep, stopping at the first
// failure. validate_program runs the stages in dependency order: symbol domains give the counts,
// the counts bound predicates and datatype identities, and the predicates then bound the atoms of
// clauses, facts and disjunctions. Expressivity comes last and compares the flags with what the
// program contains. Two public entry points share that routine and differ in whether the clause
// and fact record checks are repeated. The role, datatype, reference and expressivity checks can
// also be called alone.
constexpr uint32_t kNoRole = 0xFFFFFFFFu;

bool kind_is(const rules::Predicate& p, std::initializer_list<uint16_t> kinds) {
    return std::find(kinds.begin(), kinds.end(), rules::kind_number(p.kind)) != kinds.end();
}

// The atom checks with the symbol counts already gathered: these run once
// per atom of the program. Atoms are views of packed clauses and facts, or
// decoded disjuncts.
template <class ClauseAtom>
InputWireStatus check_clause_atom(const ClauseAtom& atom, const rules::PredicateRegistry& predicates,
                                  const ArgumentCounts& counts) {
    if (atom.predicate_id >= predicates.size()) return fail_wire("atom predicate ID is dangling");
    return check_atom_arguments(atom.arguments, predicates[atom.predicate_id].argument_sorts, counts, false);
}

// Adds a provenance check to what check_clause_atom does, and passes true instead of false to the
// argument check. It serves positive and negative facts and the atoms inside ground disjunctions.
template <class Ground>
InputWireStatus check_ground_atom(const Ground& atom, const rules::PredicateRegistry& predicates,
                                  const ArgumentCounts& counts, uint32_t provenance_count) {
    if (atom.predicate_id >= predicates.size()) return fail_wire("ground atom predicate ID is dangling");
    TW_TRY_STATUS(check_atom_arguments(atom.arguments, predicates[atom.predicate_id].argument_sorts, counts, true));
    return check_provenance_list(atom.provenance_ids, provenance_count, "ground atom");
}

}  // namespace

// Runs from counts to references: the inverse map first, then the sort order of the inclusion
// lists, then their ID ranges, then the automata. check_predicate_references later searches the
// automata by component, so it needs the strict order established here.
InputWireStatus check_role_model(const rules::RoleModelIR& m) {
    const uint32_t roles = m.object_role_count;
    const uint32_t properties = m.data_property_count;
    if (roles == 0 || properties == 0) return fail_wire("role-model counts omit required built-ins");
    if (m.inverse_role_ids.size() != roles) return fail_wire("inverse role map is incomplete or dangling");
    for (uint32_t r : m.inverse_role_ids)
        if (r >= roles) return fail_wire("inverse role map is incomplete or dangling");
    // Applying the map twice must lead back to the start: {1, 0, 2} passes, while {1, 2, 0} fails
    // at 0, since 0 goes to 1 and 1 goes to 2. The loop above must finish first because the inner
    // value is used as an index.
    for (uint32_t i = 0; i < roles; ++i)
        if (m.inverse_role_ids[m.inverse_role_ids[i]] != i) return fail_wire("inverse role map is not an involution");
    TW_TRY_STATUS(check_u32_pairs_sorted_unique(m.simple_inclusions, "object role inclusions"));
    TW_TRY_STATUS(check_u32_pairs_sorted_unique(m.data_inclusions, "data role inclusions"));
    {
        // The rows hold pointers to the chains inside the model, so no chain is copied. They are
        // good only while complex_inclusions is unchanged, and are dropped at the end of this
        // block.
        std::vector<U32ListRow> rows;
        rows.reserve(m.complex_inclusions.size());
        for (const auto& c : m.complex_inclusions) rows.push_back(U32ListRow{&c.chain, c.super_role});
        TW_TRY_STATUS(check_u32_list_rows_sorted_unique(rows, "complex role inclusions"));
    }
    TW_TRY_STATUS(check_u32_sorted_unique(m.non_simple_components, "non-simple role components"));
    bool dangling = false;
    for (const auto& [a, b] : m.simple_inclusions) dangling = dangling || a >= roles || b >= roles;
    for (const auto& [a, b] : m.data_inclusions) dangling = dangling || a >= properties || b >= properties;
    for (const auto& c : m.complex_inclusions) {
        // A chain of fewer than two roles is reported with the same message as an out-of-range
        // role.
        dangling = dangling || c.chain.size() < 2 || c.super_role >= roles;
        for (uint32_t r : c.chain) dangling = dangling || r >= roles;
    }
    for (uint32_t c : m.non_simple_components) dangling = dangling || c >= roles;
    if (dangling) return fail_wire("role-model inclusion or component reference is dangling");
    if (m.top_object_role_id >= roles || m.bottom_object_role_id >= roles || m.top_data_property_id >= properties ||
        m.bottom_data_property_id >= properties)
        return fail_wire("role-model built-in ID is dangling");
    const rules::RoleAutomatonIR* previous = nullptr;
    for (const auto& a : m.automata) {
        bool header_bad = a.component_id >= roles || a.state_count == 0 || a.initial_state >= a.state_count ||
                          a.final_states.empty();
        for (uint32_t s : a.final_states) header_bad = header_bad || s >= a.state_count;
        if (header_bad) return fail_wire("role automaton header is invalid");
        TW_TRY_STATUS(check_u32_sorted_unique(a.final_states, "role automaton final states"));
        // Strictly increasing component IDs, so a component has at most one automaton.
        if (previous && a.component_id <= previous->component_id)
            return fail_wire("role automata are not canonically ordered");
        for (size_t t = 0; t < a.transitions.size(); ++t) {
            const auto& tr = a.transitions[t];
            // A transition without a role is accepted; the range test applies only to a role that
            // is present.
            bool bad = tr.source_state >= a.state_count || tr.target_state >= a.state_count ||
                       (tr.role_id && *tr.role_id >= roles);
            if (t > 0) {
                const auto& pr = a.transitions[t - 1];
                // A missing role takes the largest u32 value and so sorts after every real role of
                // the same source state: (0, 5, 1) comes before (0, none, 1). No valid ID can
                // equal it, as IDs stay below a u32 count. The comparison is strict, so a repeated
                // transition fails too.
                auto key = [](const rules::RoleTransitionIR& x) {
                    return std::tuple(x.source_state, x.role_id.value_or(kNoRole), x.target_state);
                };
                bad = bad || !(key(pr) < key(tr));
            }
            if (bad) return fail_wire("role automaton transitions are dangling or noncanonical");
        }
        previous = &a;
    }
    return {};
}

// Takes its limits from the symbol table, so the domains must be counted before this runs. Literal
// identities must match source literals one to one, while a data identity may be shared by several
// literals.
InputWireStatus check_datatype_model(const rules::DatatypeModelIR& m, const SymbolCounts& counts) {
    const uint32_t source_literals = count_of(counts, rules::SymbolDomainKind::source_literal);
    const uint32_t data_values = count_of(counts, rules::SymbolDomainKind::data_value);
    const uint32_t data_ranges = count_of(counts, rules::SymbolDomainKind::data_range);
    if (m.literal_identities.size() != source_literals)
        return fail_wire("datatype identities do not cover source literals densely");
    for (size_t i = 0; i < m.literal_identities.size(); ++i) {
        const auto& l = m.literal_identities[i];
        // Together with the size check above, an ID equal to its position gives each source
        // literal exactly one entry: with 3 literals the IDs must be 0, 1, 2.
        if (l.source_literal_id != i || l.data_identity_id >= data_values || l.comparison_key.empty())
            return fail_wire("literal identity source/data ID is not dense or is dangling");
        TW_TRY_STATUS(check_canonical_json(l.semantic_payload_json, "literal semantic payload"));
    }
    TW_TRY_STATUS(check_u32_pairs_sorted_unique(m.datatype_definitions, "datatype definitions"));
    for (const auto& [a, b] : m.datatype_definitions)
        if (a >= data_ranges || b >= data_ranges) return fail_wire("datatype definition ID is dangling");
    TW_TRY_STATUS(check_u32_sorted_unique(m.unknown_datatype_ids, "unknown datatype IDs"));
    for (uint32_t id : m.unknown_datatype_ids)
        if (id >= data_ranges) return fail_wire("unknown datatype ID is dangling");
    TW_TRY_STATUS(check_canonical_json(m.semantic_payload_json, "datatype semantic payload"));
    // A failed parse, a payload that is not an object, a missing member and a member that is not
    // an array all leave the array pointer null and give the one error below. The pointers refer
    // into parsed, which must therefore outlive them.
    auto parsed = json::parse(m.semantic_payload_json);
    const json::Value* ranges = nullptr;
    if (parsed.ok())
        if (const json::Object* object = parsed.value().as_object()) ranges = object->find("data_ranges");
    const json::Array* array = ranges ? ranges->as_array() : nullptr;
    if (!array) return fail_wire("datatype semantic payload has no data_ranges collection");
    if (array->size() != data_ranges) return fail_wire("datatype semantic payload does not cover the data-range domain");
    return {};
}

// Needs a role model that has passed check_role_model, because the automata are found by binary
// search. Fillers are looked up in the registry by position, which relies on predicate IDs being
// dense.
InputWireStatus check_predicate_references(const rules::PredicateRegistry& predicates, const rules::RoleModelIR& roles,
                                           size_t literal_count, uint32_t source_literal_count) {
    for (const rules::Predicate& p : predicates) {
        // Picks which count bounds role_id: kinds 6, 7 and 13 are held to the data properties, the
        // other kinds to the object roles.
        const bool data_role = kind_is(p, {6, 7, 13});
        if (p.role_id && *p.role_id >= (data_role ? roles.data_property_count : roles.object_role_count))
            return fail_wire("predicate role ID is dangling");
        if (p.kind == PredicateKind::at_least_data)
            for (uint32_t r : p.annotation)
                if (r >= roles.data_property_count) return fail_wire("data at-least role tuple is dangling");
        if (p.kind == PredicateKind::automaton_state) {
            // The role-model check has put the automata in strictly
            // increasing component order, so a search finds the one named.
            const rules::RoleAutomatonIR* automaton = nullptr;
            if (!p.annotation.empty()) {
                // The search returns the first automaton whose component is not smaller, which may
                // be a different one. With components 2, 5 and 9, looking for 6 lands on 9, so
                // equality is tested before the pointer is kept.
                auto it = std::lower_bound(
                    roles.automata.begin(), roles.automata.end(), p.annotation[0],
                    [](const rules::RoleAutomatonIR& a, uint32_t component) { return a.component_id < component; });
                if (it != roles.automata.end() && it->component_id == p.annotation[0]) automaton = &*it;
            }
            if (!automaton || p.annotation.size() < 2 || p.annotation[1] >= automaton->state_count)
                return fail_wire("automaton-state predicate is dangling");
        }
        // An out-of-range filler is passed over here instead of reported; validate_program has
        // refused it before this call.
        if (p.filler_predicate_id && *p.filler_predicate_id < predicates.size()) {
            const rules::Predicate& f = predicates[*p.filler_predicate_id];
            if (kind_is(p, {12, 14}) && !kind_is(f, {0, 1, 2, 3}))
                return fail_wire("object-cardinality filler is not an object concept");
            // The filler needs one argument sort per role in the annotation, so three roles call
            // for a filler with three.
            if (p.kind == PredicateKind::at_least_data &&
                (!kind_is(f, {8, 9}) || f.argument_sorts.size() != p.annotation.size()))
                return fail_wire("data-cardinality filler shape is invalid");
        }
    }
    // From validate_program these two numbers were already found equal by check_datatype_model, so
    // a mismatch can arise only for a caller that passes its own counts.
    if (literal_count != source_literal_count) return fail_wire("datatype literal identity coverage is inconsistent");
    return {};
}

// Walks the clauses only if the non-Horn flag is clear, since the answer is not used when it is
// set. A clause with two or more head atoms makes the program non-Horn.
InputWireStatus check_expressivity(const rules::ClauseProgram& program) {
    bool non_horn_clause = false;
    if (!program.expressivity.non_horn)
        for (const rules::ClauseView& c : program.clauses) non_horn_clause = non_horn_clause || c.head.size() >= 2;
    return check_expressivity(program, non_horn_clause);
}

// The test is one-sided: a feature that is present needs its flag, but a flag set without the
// feature passes. Failures are reported in the order of the rules below, so reordering them
// changes which message a program with several omissions gets.
InputWireStatus check_expressivity(const rules::ClauseProgram& program, bool non_horn_clause) {
    const auto& e = program.expressivity;
    // Each rule below scans the whole program only when its flag is clear.
    const bool non_horn = !program.ground_disjunctions.empty() || non_horn_clause;
    if (non_horn && !e.non_horn) return fail_wire("expressivity incorrectly marks a non-Horn program as Horn");
    const auto& preds = program.predicates;
    for (const auto& p : preds)
        if (kind_is(p, {2, 3}) && !e.nominals) return fail_wire("expressivity omits compiled nominals");
    const auto& dm = program.datatype_model;
    bool datatypes = !dm.literal_identities.empty() || !dm.datatype_definitions.empty() ||
                     !dm.unknown_datatype_ids.empty();
    for (const auto& p : preds) {
        if (kind_is(p, {8, 9, 13})) datatypes = true;
        // Kinds 6 and 7 on the bottom data property do not by themselves count as datatype use;
        // with another role, or with none, they do.
        if (kind_is(p, {6, 7}) && (!p.role_id || *p.role_id != program.role_model.bottom_data_property_id))
            datatypes = true;
    }
    if (datatypes && !e.datatypes) return fail_wire("expressivity omits compiled datatype constraints");
    if (!dm.unknown_datatype_ids.empty() && !e.unknown_datatypes)
        return fail_wire("expressivity omits unknown datatype restrictions");
    if ((!program.role_model.complex_inclusions.empty() || !program.role_model.automata.empty()) && !e.complex_roles)
        return fail_wire("expressivity omits complex role clauses or automata");
    for (const auto& p : preds)
        if (kind_is(p, {12, 13, 14}) && !e.number_restrictions)
            return fail_wire("expressivity omits compiled number restrictions");
    bool key_kinds[3] = {false, false, false};  // named individual, ordering guard, equality
    for (const auto& p : preds) {
        key_kinds[0] = key_kinds[0] || p.kind == PredicateKind::named_individual;
        key_kinds[1] = key_kinds[1] || p.kind == PredicateKind::ordering_guard;
        key_kinds[2] = key_kinds[2] || p.kind == PredicateKind::equality;
    }
    // Having all three kinds in the registry is only a cheap reason to look further. The flag is
    // required when a single clause holds the first two in its body and an equality in its head,
    // so a program with the kinds spread over separate clauses passes.
    if (!e.keys && key_kinds[0] && key_kinds[1] && key_kinds[2]) {
        auto has_kind = [&](const rules::AtomRange& atoms, PredicateKind kind) {
            // The bound is tested before indexing because this function does not check atoms
            // itself.
            for (const rules::AtomView& a : atoms)
                if (a.predicate_id < preds.size() && preds[a.predicate_id].kind == kind) return true;
            return false;
        };
        for (const rules::ClauseView& c : program.clauses)
            if (has_kind(c.body, PredicateKind::named_individual) && has_kind(c.body, PredicateKind::ordering_guard) &&
                has_kind(c.head, PredicateKind::equality))
                return fail_wire("expressivity omits compiled keys");
    }
    return {};
}

namespace {

InputWireStatus validate_program(const rules::ClauseProgram& program, bool records_checked) {
    // Symbol domains.
    if (!symbol_domains_in_canonical_order(program.symbol_domains))
        return fail_wire("program symbol domains are not complete and canonical");
    SymbolCounts counts{};
    for (const auto& domain : program.symbol_domains) {
        if (domain.values.size() > UINT32_MAX) return common::fail(resource_error("symbol domain exceeds u32"));
        for (size_t i = 0; i < domain.values.size(); ++i) {
            const auto& v = domain.values[i];
            if (v.identifier != i || v.key.empty() || v.display.empty())
                return fail_wire("program symbol values are not dense or contain empty identities");
        }
        counts[static_cast<size_t>(domain.kind)] = static_cast<uint32_t>(domain.values.size());
    }
    // Predicates.
    const auto& preds = program.predicates;
    for (size_t i = 0; i < preds.size(); ++i) {
        const auto& p = preds[i];
        if (p.predicate_id != i) return fail_wire("predicate IDs are not dense");
        TW_TRY_STATUS(check_predicate_arity(p));
        TW_TRY_STATUS(check_predicate_kind_rules(p, counts));
        // A filler may sit later in the registry than its user, so the range is tested against the
        // full size, not against i.
        if (p.filler_predicate_id && (*p.filler_predicate_id == p.predicate_id || *p.filler_predicate_id >= preds.size()))
            return fail_wire("cardinality filler predicate ID is dangling or self-referential");
    }
    // The role and datatype models, and the predicates' references into them.
    TW_TRY_STATUS(check_role_model(program.role_model));
    TW_TRY_STATUS(check_datatype_model(program.datatype_model, counts));
    TW_TRY_STATUS(check_predicate_references(preds, program.role_model, program.datatype_model.literal_identities.size(),
                                             count_of(counts, rules::SymbolDomainKind::source_literal)));
    // Provenance.
    const auto& entries = program.provenance.entries;
    if (entries.size() > UINT32_MAX) return common::fail(resource_error("provenance count exceeds u32"));
    for (size_t k = 0; k < entries.size(); ++k) {
        const auto& entry = entries[k];
        if (entry.provenance_id != k || entry.source_sha256.empty())
            return fail_wire("program provenance IDs or digest ranges are invalid");
        TW_TRY_STATUS(check_digests_sorted_unique(entry.source_sha256, "provenance digests"));
        if (k > 0) {
            const auto& prev = entries[k - 1];
            // Digest lists are compared first, and on a tie the non-generated entry precedes the
            // generated one. (A, no), (A, yes), (B, no) passes; a third entry for A cannot.
            const bool greater = prev.source_sha256 < entry.source_sha256 ||
                                 (prev.source_sha256 == entry.source_sha256 && !prev.generated && entry.generated);
            if (!greater) return fail_wire("program provenance entries are not canonical");
        }
    }
    const uint32_t provenance_count = static_cast<uint32_t>(entries.size());
    const ArgumentCounts ac = argument_counts(counts);
    // Clauses.
    const bool checked = records_checked;
    bool non_horn_clause = false;
    for (size_t i = 0; i < program.clauses.size(); ++i) {
        const rules::ClauseView c = program.clauses[i];
        // Gathered outside the checked branches, so the expressivity check has it in both modes
        // without a second walk.
        non_horn_clause = non_horn_clause || c.head.size() >= 2;
        if (!checked) {
            if (c.clause_id != i || (c.body.empty() && c.head.empty()))
                return fail_wire("clause IDs are not dense or contain an empty rule");
            TW_TRY_STATUS(check_provenance_list(c.provenance_ids, provenance_count, "clause"));
            for (const rules::AtomView& a : c.body) TW_TRY_STATUS(check_clause_atom(a, preds, ac));
            for (const rules::AtomView& a : c.head) TW_TRY_STATUS(check_clause_atom(a, preds, ac));
        }
        if (rules::clause_has_tautology(c.body, c.head)) return fail_wire("program contains a tautological clause");
        if (!checked) {
            if (c.join_order.size() != c.body.size())
                return fail_wire("clause join order length does not match its body");
            if (!is_permutation_of_positions(c.join_order, c.body.size()))
                return fail_wire("clause join order is not a body permutation");
        }
    }
    // Facts by polarity.
    for (const rules::GroundAtomView& f : program.positive_facts) {
        if (!checked) TW_TRY_STATUS(check_ground_atom(f, preds, ac, provenance_count));
        if (rules::is_negated_kind(preds[f.predicate_id].kind))
            return fail_wire("ground fact is stored in the wrong polarity partition");
    }
    for (const rules::GroundAtomView& f : program.negative_facts) {
        if (!checked) TW_TRY_STATUS(check_ground_atom(f, preds, ac, provenance_count));
        if (!rules::is_negated_kind(preds[f.predicate_id].kind))
            return fail_wire("ground fact is stored in the wrong polarity partition");
    }
    // Ground disjunctions.
    for (size_t i = 0; i < program.ground_disjunctions.size(); ++i) {
        const auto& d = program.ground_disjunctions[i];
        if (d.disjunction_id != i || d.disjuncts.size() < 2) return fail_wire("ground disjunction IDs or arity are invalid");
        TW_TRY_STATUS(check_provenance_list(d.provenance_ids, provenance_count, "ground disjunction"));
        for (const auto& g : d.disjuncts) {
            // Disjunct atoms are checked in both modes, unlike clause atoms and facts.
            TW_TRY_STATUS(check_ground_atom(g, preds, ac, provenance_count));
            if (g.provenance_ids != d.provenance_ids) return fail_wire("ground disjunct provenance differs from its disjunction");
        }
    }
    // Expressivity flags against what the clauses use.
    return check_expressivity(program, non_horn_clause);
}

}  // namespace

InputWireStatus validate_program_sections(const rules::ClauseProgram& program) {
    return validate_program(program, false);
}

// Runs the same stages with the clause and fact record checks off. The polarity test still indexes
// the registry by each fact's predicate ID, so those IDs must already be in range.
InputWireStatus validate_program_sections(const RecordCheckedProgram& checked) {
    return validate_program(checked.program(), true);
}

}  // namespace tarnwick::input_wire
