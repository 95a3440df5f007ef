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

// A class complement over one element: what a pair or type query installs.
bool unary_complement(const rules::Predicate& predicate, size_t id) {
    return predicate.predicate_id == id && predicate.kind == rules::PredicateKind::negated_concept &&
           predicate.symbol_id && predicate.argument_sorts == std::vector{rules::ProgramSort::object};
}

// The overlay's clauses as the clash clauses of complement pairs, and its
// new predicates as complements of permanent classes, read by nothing but
// such a clause; nothing when a clause or a new predicate is anything else.
// A complement pairs with the class the merged program would pair it with:
// the one of the same identity, which has no complement yet. A clause over
// a pair the permanent program has already is implied.
std::optional<std::vector<InstalledComplement>> overlay_complements(const NativeProgram& engine,
                                                                    const rules::ClauseProgram& overlay) {
    const rules::ClauseProgram& permanent = *engine.program;
    const size_t base = permanent.predicates.size();
    const std::vector<rules::CheckedPredicate>& checked = engine.permanent->engine.predicates();
    if (overlay.predicates.size() < base || checked.size() < base) return std::nullopt;
    std::vector<InstalledComplement> out;
    for (size_t i = 0; i < overlay.clauses.size(); ++i) {
        const rules::DLClause clause = overlay.clauses[i].decode();
        if (!clause.head.empty() || clause.body.size() != 2) return std::nullopt;
        const rules::Atom* positive = nullptr;
        const rules::Atom* negative = nullptr;
        for (const rules::Atom& atom : clause.body) {
            if (atom.predicate_id >= overlay.predicates.size()) return std::nullopt;
            const rules::PredicateKind kind = overlay.predicates[atom.predicate_id].kind;
            if (kind == rules::PredicateKind::concept_) positive = &atom;
            if (kind == rules::PredicateKind::negated_concept) negative = &atom;
        }
        if (!positive || !negative || positive->arguments.size() != 1 || !(positive->arguments == negative->arguments) ||
            !std::holds_alternative<rules::Variable>(positive->arguments[0]))
            return std::nullopt;
        const uint32_t partner = positive->predicate_id, complement_id = negative->predicate_id;
        if (partner >= base) return std::nullopt;
        const rules::Predicate& named = permanent.predicates[partner];
        const rules::Predicate& complement = overlay.predicates[complement_id];
        if (named.predicate_id != partner || !unary_complement(complement, complement_id) ||
            !rules::share_opposite_identity(named, complement))
            return std::nullopt;
        if (complement_id < base) {
            if (checked[partner].opposite_predicate_id != complement_id) return std::nullopt;
            continue;
        }
        if (checked[partner].opposite_predicate_id) return std::nullopt;
        for (const InstalledComplement& earlier : out)
            if (earlier.partner_id == partner || earlier.predicate_id == complement_id) return std::nullopt;
        out.push_back(InstalledComplement{complement_id, partner, 0});
    }
    // A complement without a clause (a type query's) pairs as the merged
    // program pairs it: with the one permanent class of its identity.
    for (size_t id = base; id < overlay.predicates.size(); ++id) {
        const bool paired = std::any_of(out.begin(), out.end(),
                                        [&](const InstalledComplement& c) { return c.predicate_id == id; });
        if (paired) continue;
        const rules::Predicate& complement = overlay.predicates[id];
        if (!unary_complement(complement, id)) return std::nullopt;
        std::optional<uint32_t> partner;
        for (const rules::Predicate& named : permanent.predicates) {
            if (named.kind != rules::PredicateKind::concept_ || !rules::share_opposite_identity(named, complement))
                continue;
            if (partner) return std::nullopt;
            partner = named.predicate_id;
        }
        if (!partner || *partner >= base || checked[*partner].opposite_predicate_id) return std::nullopt;
        for (const InstalledComplement& earlier : out)
            if (earlier.partner_id == *partner) return std::nullopt;
        out.push_back(InstalledComplement{static_cast<uint32_t>(id), *partner, 0});
    }
    return out;
}

}  // namespace

std::optional<std::vector<InstalledComplement>> increment_complements(const NativeProgram& engine,
                                                                      const rules::ClauseProgram& overlay) {
    // The state first: most queries of a session whose model is not
    // finished are turned away without reading their overlay.
    if (!engine.queries_extend_model || !engine.program || !engine.permanent_is_finished_model ||
        !engine.permanent || engine.operation || engine.permanent->tableau.core.clash ||
        engine.permanent->tableau.branches.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    const rules::ClauseProgram& permanent = *engine.program;
    if (!overlay.ground_disjunctions.empty()) return std::nullopt;
    if (overlay.symbol_domains.size() != permanent.symbol_domains.size()) return std::nullopt;
    for (const rules::SymbolDomain& domain : permanent.symbol_domains) {
        const rules::SymbolDomain* same = rules::find_symbol_domain(overlay, domain.kind);
        if (!same) return std::nullopt;
        if (domain.kind == rules::SymbolDomainKind::individual) {
            if (same->values.size() < domain.values.size()) return std::nullopt;
        } else if (same->values.size() != domain.values.size()) {
            return std::nullopt;
        }
    }
    if (overlay.datatype_model.literal_identities.size() != permanent.datatype_model.literal_identities.size())
        return std::nullopt;
    for (const rules::GroundAtomTable* facts : {&overlay.positive_facts, &overlay.negative_facts})
        for (const rules::GroundAtomView& fact : *facts)
            if (!individual_fact(overlay, fact)) return std::nullopt;
    return overlay_complements(engine, overlay);
}

bool query_extends_model(const NativeProgram& engine, const rules::ClauseProgram& overlay) {
    return increment_complements(engine, overlay).has_value();
}

NativeStatus assert_query_increment(EngineState& permanent, const rules::ClauseProgram& overlay,
                                    const rules::QueryProvenanceMap& provenance, const std::vector<uint32_t>& named,
                                    const std::vector<InstalledComplement>& complements,
                                    const lib::CancellationRef& cancellation, IncrementRecord& record) {
    std::vector<uint32_t>& added = record.individuals;
    const rules::SymbolDomain* domain = rules::find_symbol_domain(overlay, rules::SymbolDomainKind::individual);
    const uint64_t old_count = permanent.source_individual_nodes.size();
    if (!domain || domain->values.size() < old_count || domain->values.size() > std::numeric_limits<uint32_t>::max())
        return fail(lib::wire_invalid_error("query individual domain does not extend the session's"));
    const auto new_count = static_cast<uint32_t>(domain->values.size());
    permanent.model_levels = static_cast<uint32_t>(permanent.tableau.branches.size());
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
    std::vector<rules::CheckedPredicate>& predicates = permanent.engine.rules.predicates;
    for (InstalledComplement complement : complements) {
        if (complement.partner_id >= predicates.size() || complement.predicate_id >= overlay.predicates.size() ||
            predicates.size() >= std::numeric_limits<uint32_t>::max())
            return fail(lib::native_invariant_error("query complement does not extend the rule engine's predicates"));
        complement.engine_id = static_cast<uint32_t>(predicates.size());
        TW_TRY_ASSIGN(rules::CheckedPredicate checked,
                      rules::native_predicate_from_ir(overlay.predicates[complement.predicate_id],
                                                      rules::OppositeMap{{complement.predicate_id, complement.partner_id}}));
        checked.predicate_id = complement.engine_id;
        try {
            record.complements.push_back(complement);
            predicates.push_back(std::move(checked));
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return fail(lib::allocation_failed_error("query complement predicate"));
        }
        predicates[complement.partner_id].opposite_predicate_id = complement.engine_id;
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
            for (const InstalledComplement& complement : record.complements)
                if (fact.predicate_id == complement.predicate_id) fact.predicate_id = complement.engine_id;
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

void forget_increment(EngineState& permanent, IncrementRecord& record) {
    for (uint32_t id : record.individuals) permanent.source_individual_nodes.erase(id);
    record.individuals.clear();
    std::vector<rules::CheckedPredicate>& predicates = permanent.engine.rules.predicates;
    for (const InstalledComplement& complement : record.complements) {
        if (complement.partner_id < predicates.size()) predicates[complement.partner_id].opposite_predicate_id.reset();
        if (complement.engine_id < predicates.size()) predicates.resize(complement.engine_id);
    }
    record.complements.clear();
    permanent.model_levels = 0;
}

}  // namespace tarnwick::native_tableau
