#include "native_tableau/increment.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <variant>

#include "common/allocation_failure.hpp"
#include "rules/engine/single.hpp"
#include "rules/ground_atoms.hpp"

namespace tarnwick::native_tableau {

using common::fail;

namespace {

const rules::SymbolDomain* find_domain(const rules::ClauseProgram& program, rules::SymbolDomainKind kind) {
    for (const rules::SymbolDomain& domain : program.symbol_domains)
        if (domain.kind == kind) return &domain;
    return nullptr;
}

// A fact the increment can assert as it stands: a fact over individuals
// that is not an edge of a role. Edges (and their negations) are left to a
// fresh engine, which also reads them through the role automata.
bool individual_fact(const rules::ClauseProgram& program, const rules::GroundAtomView& fact) {
    if (fact.predicate_id >= program.predicates.size()) return false;
    const rules::Predicate& p = program.predicates[fact.predicate_id];
    if (p.predicate_id != fact.predicate_id || p.argument_sorts.size() != fact.arguments.size()) return false;
    if (p.kind == rules::PredicateKind::object_role || p.kind == rules::PredicateKind::negated_object_role)
        return false;
    for (size_t i = 0; i < fact.arguments.size(); ++i) {
        const rules::Term& term = fact.arguments[i];
        if (p.argument_sorts[i] != rules::ProgramSort::object || !std::holds_alternative<rules::IndividualTerm>(term))
            return false;
    }
    return !fact.arguments.empty();
}

}  // namespace

bool query_extends_model(const NativeProgram& engine, const rules::ClauseProgram& overlay) {
    // The state first: most queries of a session whose model is not
    // finished are turned away without reading their overlay.
    if (!engine.queries_extend_model || !engine.program || !engine.permanent_is_finished_model ||
        !engine.permanent || engine.operation || !engine.permanent->tableau.branches.empty() ||
        engine.permanent->tableau.core.clash)
        return false;
    const rules::ClauseProgram& permanent = *engine.program;
    if (!overlay.clauses.empty() || !overlay.ground_disjunctions.empty()) return false;
    if (overlay.predicates.size() != permanent.predicates.size()) return false;
    if (overlay.symbol_domains.size() != permanent.symbol_domains.size()) return false;
    for (const rules::SymbolDomain& domain : permanent.symbol_domains) {
        const rules::SymbolDomain* same = find_domain(overlay, domain.kind);
        if (!same) return false;
        if (domain.kind == rules::SymbolDomainKind::individual) {
            if (same->values.size() < domain.values.size()) return false;
        } else if (same->values.size() != domain.values.size()) {
            return false;
        }
    }
    if (overlay.datatype_model.literal_identities.size() != permanent.datatype_model.literal_identities.size())
        return false;
    for (const rules::GroundAtomTable* facts : {&overlay.positive_facts, &overlay.negative_facts})
        for (const rules::GroundAtomView& fact : *facts)
            if (!individual_fact(overlay, fact)) return false;
    return true;
}

NativeStatus assert_query_increment(EngineState& permanent, const rules::ClauseProgram& overlay,
                                    const rules::QueryProvenanceMap& provenance, const std::vector<uint32_t>& named,
                                    const lib::CancellationRef& cancellation, std::vector<uint32_t>& added) {
    const rules::SymbolDomain* domain = find_domain(overlay, rules::SymbolDomainKind::individual);
    const uint64_t old_count = permanent.source_individual_nodes.size();
    if (!domain || domain->values.size() < old_count || domain->values.size() > std::numeric_limits<uint32_t>::max())
        return fail(lib::wire_invalid_error("query individual domain does not extend the session's"));
    const auto new_count = static_cast<uint32_t>(domain->values.size());
    // Facts are grounded through a table by individual ID, as instantiation
    // grounds them; the permanent individuals keep the nodes they were given
    // (asserting an atom canonicalizes its nodes, so a merged one is found).
    std::vector<store::NodeHandle> individual_nodes;
    try {
        individual_nodes.reserve(new_count);
        added.reserve(added.size() + (new_count - old_count));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("query individual table"));
    }
    for (const auto& [id, node] : permanent.source_individual_nodes) {
        if (id != individual_nodes.size())
            return fail(lib::native_invariant_error("permanent individual map has a gap"));
        individual_nodes.push_back(node);
    }
    for (auto id = static_cast<uint32_t>(old_count); id < new_count; ++id) {
        if (cancellation) TW_TRY_STATUS(lib::poll_cancellation(*cancellation));
        TW_TRY_ASSIGN(store::NodeHandle node,
                      store::create_tableau_node(permanent.tableau, store::NodeKind::root, std::nullopt,
                                                 std::binary_search(named.begin(), named.end(), id), id,
                                                 std::nullopt, std::nullopt));
        permanent.source_individual_nodes.emplace_hint(permanent.source_individual_nodes.end(), id, node);
        added.push_back(id);
        individual_nodes.push_back(node);
    }
    for (const rules::GroundAtomTable* facts : {&overlay.positive_facts, &overlay.negative_facts}) {
        for (const rules::GroundAtomView& view : *facts) {
            if (cancellation) TW_TRY_STATUS(lib::poll_cancellation(*cancellation));
            rules::GroundAtom fact = view.decode();
            TW_TRY_ASSIGN(fact.provenance_ids, rules::map_query_provenance(fact.provenance_ids, provenance));
            TW_TRY_ASSIGN(rules::GroundedAtom grounded,
                          rules::ground_rule_atom(fact, individual_nodes, permanent.data_value_nodes));
            TW_TRY_STATUS(rules::engine::assert_ground_atom(
                permanent.engine, permanent.tableau,
                rules::engine::GroundRuleAtom{grounded.predicate_id, std::move(grounded.nodes)}, {}, true,
                std::span<const uint32_t>(fact.provenance_ids.data(), fact.provenance_ids.size())));
        }
    }
    return {};
}

void forget_increment_individuals(EngineState& permanent, std::vector<uint32_t>& added) {
    for (uint32_t id : added) permanent.source_individual_nodes.erase(id);
    added.clear();
}

}  // namespace tarnwick::native_tableau
