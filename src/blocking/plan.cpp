// Builds the blocking plan of a program. The mode table is applied literally;
// the one refusal that can never fire under it (single checking with inverse
// roles) is still checked, because a single-concept comparison is unsound
// once a child can push labels up to its parent.
#include "blocking/plan.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/allocation_failure.hpp"

namespace tarnwick::blocking {

namespace {

lib::NativeError plan_invalid(std::string message) {
    return lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_BLOCKING_INVALID",
                                  std::move(message));
}

// S: no nominals and no query-local symbol, so no two queries of a session can
// disagree on what a signature means.
bool cache_may_be_consulted(const rules::ClauseProgram& program) {
    if (program.expressivity.nominals) return false;
    for (const auto& domain : program.symbol_domains)
        for (const auto& value : domain.values)
            if (value.query_local) return false;
    return true;
}

}  // namespace

bool is_blocking_concept_kind(rules::PredicateKind kind) {
    using rules::PredicateKind;
    switch (kind) {
        case PredicateKind::concept_:
        case PredicateKind::negated_concept:
        case PredicateKind::nominal:
        case PredicateKind::negated_nominal:
        case PredicateKind::automaton_state:
        case PredicateKind::disjoint_guard:
        case PredicateKind::named_individual:
            return true;
        default:
            return false;
    }
}

lib::NativeResult<BlockingMode> blocking_mode_from_byte(uint8_t value) {
    if (value > 3) return common::fail(plan_invalid("blocking mode is out of range"));
    return static_cast<BlockingMode>(value);
}

lib::NativeResult<BlockingPlan> build_blocking_plan(const rules::ClauseProgram& program,
                                                    std::span<const rules::CheckedPredicate> predicates,
                                                    BlockingMode mode) {
    BlockingPlan plan;
    const bool inverse = program.expressivity.inverse_roles;
    const uint8_t s = cache_may_be_consulted(program) ? 1 : 0;
    const DirectCheckerKind plain = inverse ? DirectCheckerKind::pairwise : DirectCheckerKind::single;
    switch (mode) {
        case BlockingMode::auto_:
        case BlockingMode::anywhere:
            plan.flags = {s, kSearchAnywhere, 0, plain};
            break;
        case BlockingMode::validated_anywhere:
            plan.flags = {0, kSearchValidatedAnywhere, 1, DirectCheckerKind::validated_single};
            break;
        case BlockingMode::ancestor:
            plan.flags = {s, kSearchAncestorWalk, 0, plain};
            break;
        default:
            return common::fail(plan_invalid("blocking mode is out of range"));
    }
    plan.inverse_roles = inverse;
    plan.checker_kind = plan.flags.checker_kind;

    try {
        for (const auto& predicate : predicates) {
            if (is_blocking_concept_kind(predicate.kind)) plan.concept_predicates.push_back(predicate.predicate_id);
            if (predicate.kind == rules::PredicateKind::object_role)
                plan.role_predicates.push_back(predicate.predicate_id);
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::native_invariant_error("blocking plan allocation failed"));
    }
    std::sort(plan.concept_predicates.begin(), plan.concept_predicates.end());
    std::sort(plan.role_predicates.begin(), plan.role_predicates.end());
    plan.concept_predicates.erase(std::unique(plan.concept_predicates.begin(), plan.concept_predicates.end()),
                                  plan.concept_predicates.end());
    plan.role_predicates.erase(std::unique(plan.role_predicates.begin(), plan.role_predicates.end()),
                               plan.role_predicates.end());

    // A predicate is one kind, so only duplicated IDs across kinds can meet here.
    std::vector<uint32_t> shared;
    std::set_intersection(plan.concept_predicates.begin(), plan.concept_predicates.end(),
                          plan.role_predicates.begin(), plan.role_predicates.end(), std::back_inserter(shared));
    if (!shared.empty()) return common::fail(plan_invalid("concept and object-role predicate IDs must be disjoint"));

    if (plan.checker_kind == DirectCheckerKind::single && plan.inverse_roles)
        return common::fail(plan_invalid("single direct blocking is unsound when inverse roles are enabled"));
    return plan;
}

}  // namespace tarnwick::blocking
