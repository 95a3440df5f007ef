// Builds the blocking plan of a program. The mode table is applied literally;
// the one refusal that can never fire under it (single checking with inverse
// roles) is still checked, because a single-concept comparison is unsound
// once a child can push labels up to its parent.
#include "blocking/plan.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <stdexcept>

#include "common/allocation_failure.hpp"

namespace tarnwick::blocking {

namespace {

// Shared by the refusals below, so a caller sees one code for them and only the message tells them
// apart. A failed allocation is reported as an invariant error instead.
lib::NativeError plan_invalid(std::string message) {
    return lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_BLOCKING_INVALID",
                                  std::move(message));
}

// S: no nominals and no query-local symbol, so no two queries of a session can
// disagree on what a signature means.
bool cache_may_be_consulted(const rules::ClauseProgram& program) {
    // Nominals alone settle the answer, before any symbol domain is scanned.
    if (program.expressivity.nominals) return false;
    // One query-local value in any domain is enough to deny the cache; a program without symbol
    // domains passes.
    for (const auto& domain : program.symbol_domains)
        for (const auto& value : domain.values)
            if (value.query_local) return false;
    return true;
}

// The checked predicates stand at their IDs.
class PredicateKinds {
public:
    // Keeps a view, not a copy, so the predicate array must outlive this object.
    explicit PredicateKinds(std::span<const rules::CheckedPredicate> predicates) : predicates_(predicates) {}
    std::optional<rules::PredicateKind> of(uint32_t id) const {
        // The bound test comes first so that the index is valid. An entry whose own ID differs
        // from its position counts as unknown, so a lookup never returns another predicate's kind.
        if (id >= predicates_.size() || predicates_[id].predicate_id != id) return std::nullopt;
        return predicates_[id].kind;
    }

private:
    std::span<const rules::CheckedPredicate> predicates_;
};

// Gives the index only and drops the variable's sort, so a caller that cares about the sort has to
// test it separately. Any other term gives nullopt.
std::optional<uint32_t> variable_of(const rules::Term& term) {
    if (const auto* v = std::get_if<rules::Variable>(&term)) return v->index;
    return std::nullopt;
}

// The rules of one clause whose single head equates two variables a and b:
// for an annotated equality the head names the center, otherwise it is a
// variable that a role atom links to a and the same role, in the same
// direction, links to b.
void add_clause_rules(const rules::ClauseView& clause, const PredicateKinds& kinds,
                      std::vector<CountedNeighbourRule>& out) {
    using rules::PredicateKind;
    // An empty head or a disjunction yields no rule.
    if (clause.head.size() != 1) return;
    const rules::AtomView head = clause.head[0];
    const auto head_kind = kinds.of(head.predicate_id);
    if (!head_kind || (*head_kind != PredicateKind::equality && *head_kind != PredicateKind::annotated_equality))
        return;
    const bool annotated = *head_kind == PredicateKind::annotated_equality;
    // The arity is settled here, before arguments 0 to 2 are read below.
    if (head.arguments.size() != (annotated ? 3u : 2u)) return;
    const auto a = variable_of(head.arguments[0]);
    const auto b = variable_of(head.arguments[1]);
    // Equating a variable with itself relates no two neighbours.
    if (!a || !b || *a == *b) return;
    // std::get cannot throw here: variable_of has already matched this term as a variable.
    if (std::get<rules::Variable>(head.arguments[0]).sort != rules::ProgramSort::object) return;
    std::optional<uint32_t> named_center;
    if (annotated) {
        named_center = variable_of(head.arguments[2]);
        if (!named_center) return;
    }

    struct RoleAtom {
        uint32_t predicate;
        uint32_t subject;
        uint32_t object;
    };
    std::vector<RoleAtom> roles;
    std::vector<std::pair<uint32_t, uint32_t>> unary;  // (variable, predicate)
    for (const rules::AtomView atom : clause.body) {
        const auto kind = kinds.of(atom.predicate_id);
        // An atom of unknown kind is passed over and does not reject the clause.
        if (!kind) continue;
        if (*kind == PredicateKind::object_role && atom.arguments.size() == 2) {
            const auto s = variable_of(atom.arguments[0]);
            const auto o = variable_of(atom.arguments[1]);
            // An atom with a non-variable end is dropped, so both ends of a RoleAtom are variable
            // indices that can be compared with a and b.
            if (s && o) roles.push_back({atom.predicate_id, *s, *o});
        } else if (is_blocking_concept_kind(*kind) && atom.arguments.size() == 1) {
            if (const auto v = variable_of(atom.arguments[0])) unary.emplace_back(*v, atom.predicate_id);
        }
    }
    // Ascending and without repeats, so that rules with the same label sets compare equal when
    // counted_neighbour_rules removes duplicates.
    auto labels_of = [&](std::initializer_list<uint32_t> variables) {
        std::vector<uint32_t> labels;
        for (const auto& [variable, predicate] : unary)
            if (std::find(variables.begin(), variables.end(), variable) != variables.end()) labels.push_back(predicate);
        std::sort(labels.begin(), labels.end());
        labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
        return labels;
    };
    auto links = [&](uint32_t predicate, bool center_is_subject, uint32_t center, uint32_t neighbour) {
        return std::any_of(roles.begin(), roles.end(), [&](const RoleAtom& r) {
            return r.predicate == predicate && (center_is_subject ? r.subject == center && r.object == neighbour
                                                                  : r.object == center && r.subject == neighbour);
        });
    };
    // Example: head y1 = y2 and body R(x, y1), R(x, y2), with a = y1 and b = y2. The first atom
    // read with x as center has neighbour a, and links finds the same role from x to b, so one
    // rule is added. Its reverse reading and both readings of the second atom fail the neighbour
    // test, so the pair is not added twice.
    for (const RoleAtom& r : roles) {
        for (const bool center_is_subject : {true, false}) {
            const uint32_t center = center_is_subject ? r.subject : r.object;
            const uint32_t neighbour = center_is_subject ? r.object : r.subject;
            // Only a is matched as the neighbour. A center that is itself a or b, as in R(a, a) or
            // R(b, a), is skipped.
            if (neighbour != *a || center == *a || center == *b) continue;
            // With an annotated head the named center decides alone, and no role atom to b is
            // looked for.
            if (named_center ? center != *named_center : !links(r.predicate, center_is_subject, center, *b)) continue;
            out.push_back({r.predicate, center_is_subject, labels_of({*a, *b}), labels_of({center})});
        }
    }
}

}  // namespace

std::vector<CountedNeighbourRule> counted_neighbour_rules(const rules::ClauseProgram& program,
                                                          std::span<const rules::CheckedPredicate> predicates) {
    const PredicateKinds kinds(predicates);
    std::vector<CountedNeighbourRule> out;
    for (const rules::ClauseView clause : program.clauses) add_clause_rules(clause, kinds, out);
    // std::unique drops only adjacent repeats, so the sort must come first. Repeats arise when two
    // clauses, or two atoms of one clause, give the same pattern.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Decides both the plan's concept vocabulary and the labels read from clause bodies, so a kind
// added here changes both.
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
    // Tested before the cast, so the result is one of the four enumerators: 3 gives ancestor, 4 is
    // refused. The bound must grow with the enum.
    if (value > 3) return common::fail(plan_invalid("blocking mode is out of range"));
    return static_cast<BlockingMode>(value);
}

lib::NativeResult<BlockingPlan> build_blocking_plan(const rules::ClauseProgram& program,
                                                    std::span<const rules::CheckedPredicate> predicates,
                                                    BlockingMode mode) {
    BlockingPlan plan;
    const bool inverse = program.expressivity.inverse_roles;
    const uint8_t s = cache_may_be_consulted(program) ? 1 : 0;
    // Inverse roles force the pairwise comparison for every mode except validated_anywhere.
    const DirectCheckerKind plain = inverse ? DirectCheckerKind::pairwise : DirectCheckerKind::single;
    switch (mode) {
        case BlockingMode::auto_:
        case BlockingMode::anywhere:
            // Filled by position: cache permission, search strategy, core mode, checker kind. The
            // first three are all bytes, so a swapped pair would still compile. A program without
            // inverse roles whose cache is allowed gets 1, 1, 0, single.
            plan.flags = {s, kSearchAnywhere, 0, plain};
            break;
        case BlockingMode::validated_anywhere:
            // The cache byte is 0 here whatever the program allows, and the checker does not
            // depend on inverse roles.
            plan.flags = {0, kSearchValidatedAnywhere, 1, DirectCheckerKind::validated_single};
            break;
        case BlockingMode::ancestor:
            plan.flags = {s, kSearchAncestorWalk, 0, plain};
            break;
        // Reached by an enum value cast from a byte that did not go through
        // blocking_mode_from_byte.
        default:
            return common::fail(plan_invalid("blocking mode is out of range"));
    }
    plan.inverse_roles = inverse;
    // A second copy of the flag's value; the last check reads this one, so the two must stay
    // equal.
    plan.checker_kind = plan.flags.checker_kind;

    try {
        for (const auto& predicate : predicates) {
            if (is_blocking_concept_kind(predicate.kind)) plan.concept_predicates.push_back(predicate.predicate_id);
            if (predicate.kind == rules::PredicateKind::object_role)
                plan.role_predicates.push_back(predicate.predicate_id);
        }
        plan.counted_neighbours = counted_neighbour_rules(program, predicates);
    } catch (const std::exception& thrown) {
        // Only an allocation failure becomes an error result; any other exception passes on to the
        // caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::native_invariant_error("blocking plan allocation failed"));
    }
    // The erasures and the intersection below both rely on ascending order.
    std::sort(plan.concept_predicates.begin(), plan.concept_predicates.end());
    std::sort(plan.role_predicates.begin(), plan.role_predicates.end());
    plan.concept_predicates.erase(std::unique(plan.concept_predicates.begin(), plan.concept_predicates.end()),
                                  plan.concept_predicates.end());
    plan.role_predicates.erase(std::unique(plan.role_predicates.begin(), plan.role_predicates.end()),
                               plan.role_predicates.end());

    // A predicate is one kind, so only duplicated IDs across kinds can meet here.
    std::vector<uint32_t> shared;
    // Example: concepts 1, 4 and roles 4, 7 share 4, so the plan is refused.
    std::set_intersection(plan.concept_predicates.begin(), plan.concept_predicates.end(),
                          plan.role_predicates.begin(), plan.role_predicates.end(), std::back_inserter(shared));
    if (!shared.empty()) return common::fail(plan_invalid("concept and object-role predicate IDs must be disjoint"));

    if (plan.checker_kind == DirectCheckerKind::single && plan.inverse_roles)
        return common::fail(plan_invalid("single direct blocking is unsound when inverse roles are enabled"));
    // The limits were not touched, so the plan carries the defaults of BlockingLimits.
    return plan;
}

}  // namespace tarnwick::blocking
