#include "native_tableau/increment.hpp"

#include <algorithm>
#include <limits>
#include <span>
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

// Identity of elements, or its negation: what a merge or same-individual
// check installs when the program compiled none. The engine carries both
// out itself (a merge of nodes, a clash on one node), so no clause is needed.
bool object_identity(const rules::Predicate& predicate, size_t id) {
    return predicate.predicate_id == id &&
           (predicate.kind == rules::PredicateKind::equality || predicate.kind == rules::PredicateKind::inequality) &&
           predicate.argument_sorts == std::vector{rules::ProgramSort::object, rules::ProgramSort::object} &&
           !predicate.symbol_id && !predicate.role_id && !predicate.cardinality && !predicate.filler_predicate_id &&
           predicate.annotation.empty();
}

bool pairs_as_opposite(rules::PredicateKind kind) {
    return rules::kind_number(kind) <= rules::kind_number(rules::PredicateKind::inequality);
}

// The one predicate the merged program would pair `predicate` with as its
// opposite: of the same identity and the other kind, among `candidates`
// (the permanent predicates, or those the overlay brings). `clash` is set
// when the merged program would refuse the pairing: a second predicate of
// the same identity and kind.
std::optional<uint32_t> opposite_among(const rules::Predicate& predicate, std::span<const rules::Predicate> candidates,
                                       bool& clash) {
    std::optional<uint32_t> found;
    for (const rules::Predicate& other : candidates) {
        if (other.predicate_id == predicate.predicate_id || !pairs_as_opposite(other.kind) ||
            !rules::share_opposite_identity(other, predicate))
            continue;
        if (other.kind == predicate.kind || found) clash = true;
        found = other.predicate_id;
    }
    return found;
}

// The overlay's clauses as the clash clauses of complement pairs, and its
// new predicates as complements of permanent classes (read by nothing but
// such a clause) or as identity of elements; nothing when a clause or a new
// predicate is anything else. Each pairs as the merged program would pair
// it: with the predicate of the same identity and the other kind, which has
// no opposite yet. A clause over a pair the permanent program has already
// is implied.
std::optional<std::vector<InstalledPredicate>> overlay_installs(const NativeProgram& engine,
                                                                const rules::ClauseProgram& overlay) {
    const rules::ClauseProgram& permanent = *engine.program;
    const size_t base = permanent.predicates.size();
    const std::vector<rules::CheckedPredicate>& checked = engine.permanent->engine.predicates();
    if (overlay.predicates.size() < base || checked.size() < base) return std::nullopt;
    std::vector<InstalledPredicate> out;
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
        for (const InstalledPredicate& earlier : out)
            if (earlier.partner_id == partner || earlier.predicate_id == complement_id) return std::nullopt;
        out.push_back(InstalledPredicate{complement_id, partner, 0});
    }
    const std::span<const rules::Predicate> permanent_predicates(permanent.predicates);
    const std::span<const rules::Predicate> brought(overlay.predicates.data() + base, overlay.predicates.size() - base);
    for (size_t id = base; id < overlay.predicates.size(); ++id) {
        const bool paired = std::any_of(out.begin(), out.end(),
                                        [&](const InstalledPredicate& c) { return c.predicate_id == id; });
        if (paired) continue;
        const rules::Predicate& added = overlay.predicates[id];
        const bool complement = unary_complement(added, id);
        if (!complement && !object_identity(added, id)) return std::nullopt;
        // An opposite on both sides would be two of one kind to the merge.
        bool clash = false;
        const std::optional<uint32_t> kept = opposite_among(added, permanent_predicates, clash);
        const std::optional<uint32_t> fresh = opposite_among(added, brought, clash);
        if (clash || (kept && fresh)) return std::nullopt;
        const std::optional<uint32_t> partner = kept ? kept : fresh;
        // A type query's complement stands for its class's negation, so it
        // must have the class to pair with.
        if (complement && (!partner || *partner >= base)) return std::nullopt;
        if (partner && *partner < base && checked[*partner].opposite_predicate_id) return std::nullopt;
        for (const InstalledPredicate& earlier : out)
            if (partner && earlier.partner_id == partner) return std::nullopt;
        out.push_back(InstalledPredicate{static_cast<uint32_t>(id), partner, 0});
    }
    return out;
}

// Appends the overlay's installed predicates to the rule engine's table at
// the next free IDs, each linked with its opposite, and recorded as it goes
// so that `forget_increment` takes back whatever was appended. An opposite
// among the permanent predicates keeps its ID (the overlay numbers them as
// the program does); one the overlay brings gets its new one.
NativeStatus install_predicates(std::vector<rules::CheckedPredicate>& predicates, const rules::ClauseProgram& overlay,
                                size_t permanent_count, const std::vector<InstalledPredicate>& installs,
                                IncrementRecord& record) {
    const size_t first = predicates.size();
    if (first < permanent_count || installs.size() > std::numeric_limits<uint32_t>::max() - first)
        return fail(lib::native_invariant_error("query predicates do not extend the rule engine's"));
    auto engine_id = [&](uint32_t overlay_id) -> std::optional<uint32_t> {
        if (overlay_id < permanent_count) return overlay_id;
        for (size_t k = 0; k < installs.size(); ++k)
            if (installs[k].predicate_id == overlay_id) return static_cast<uint32_t>(first + k);
        return std::nullopt;
    };
    try {
        record.predicates.reserve(installs.size());
        predicates.reserve(first + installs.size());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("query predicate"));
    }
    for (size_t k = 0; k < installs.size(); ++k) {
        InstalledPredicate installed = installs[k];
        installed.engine_id = static_cast<uint32_t>(first + k);
        if (installed.predicate_id >= overlay.predicates.size())
            return fail(lib::native_invariant_error("query predicate is not the overlay's"));
        rules::OppositeMap opposite;
        std::optional<uint32_t> partner;
        if (installed.partner_id) {
            partner = engine_id(*installed.partner_id);
            if (!partner || (*partner < first && predicates[*partner].opposite_predicate_id))
                return fail(lib::native_invariant_error("query predicate's opposite is taken or missing"));
            opposite.emplace(installed.predicate_id, *partner);
        }
        TW_TRY_ASSIGN(rules::CheckedPredicate checked,
                      rules::native_predicate_from_ir(overlay.predicates[installed.predicate_id], opposite));
        checked.predicate_id = installed.engine_id;
        // The record keeps the engine's opposite, so that forgetting needs
        // no overlay.
        installed.partner_id = partner;
        record.predicates.push_back(installed);
        predicates.push_back(std::move(checked));
        if (partner && *partner < first) predicates[*partner].opposite_predicate_id = installed.engine_id;
    }
    return {};
}

}  // namespace

std::optional<std::vector<InstalledPredicate>> increment_installs(const NativeProgram& engine,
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
    return overlay_installs(engine, overlay);
}

bool query_extends_model(const NativeProgram& engine, const rules::ClauseProgram& overlay) {
    return increment_installs(engine, overlay).has_value();
}

NativeStatus assert_query_increment(EngineState& permanent, const rules::ClauseProgram& overlay,
                                    const rules::QueryProvenanceMap& provenance, const std::vector<uint32_t>& named,
                                    const std::vector<InstalledPredicate>& installs,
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
    // Every predicate the overlay brings is installed, so the permanent ones
    // are those before them.
    if (installs.size() > overlay.predicates.size())
        return fail(lib::native_invariant_error("query installs more predicates than its overlay brings"));
    TW_TRY_STATUS(install_predicates(permanent.engine.rules.predicates, overlay,
                                     overlay.predicates.size() - installs.size(), installs, record));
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
            for (const InstalledPredicate& installed : record.predicates)
                if (fact.predicate_id == installed.predicate_id) fact.predicate_id = installed.engine_id;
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
    if (!record.predicates.empty()) {
        const uint32_t first = record.predicates.front().engine_id;
        for (const InstalledPredicate& installed : record.predicates)
            if (installed.partner_id && *installed.partner_id < first && *installed.partner_id < predicates.size())
                predicates[*installed.partner_id].opposite_predicate_id.reset();
        if (first < predicates.size()) predicates.resize(first);
    }
    record.predicates.clear();
    permanent.model_levels = 0;
}

}  // namespace tarnwick::native_tableau
