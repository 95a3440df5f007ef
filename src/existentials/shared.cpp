// Eligibility of a program for shared witnesses, and the settlement of an
// obligation by its filler's shared node.
//
// The shape asked of every clause is what makes sharing exact: its body is a
// tree of role atoms hanging from one variable (each other variable reached
// by exactly one role atom, from its parent), with unary atoms on any of its
// variables, and its head says something about that root only, or copies the
// body's single role atom to a super-role in the same direction. Facts then
// only ever travel from a successor to its predecessor, never downwards or
// between siblings, and a shared node that stands for several fresh ones is
// indistinguishable from each of them to every clause.
#include "existentials/shared.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <variant>
#include <vector>

#include "common/allocation_failure.hpp"
#include "existentials/detail.hpp"
#include "existentials/distinct.hpp"

namespace tarnwick::existentials {

using common::fail;
using detail::invariant;
using rules::PredicateKind;

namespace {

enum class Direction : uint8_t { down = 0, up = 1 };

// How far past the predicate count the largest ID may lie for the
// predicates to be found through a table by ID rather than a tree.
constexpr uint64_t kDenseTableSpread = 4;
constexpr uint64_t kDenseTableSlack = 4096;

class Eligibility {
public:
    Eligibility(const rules::ClauseProgram& program, const rules::CheckedRuleProgram& checked,
                const ExistentialExpansionIndex& index)
        : program_(program), roles_(program.role_model), index_(index) {
        // Every atom of every clause and fact asks for its predicate, so the
        // IDs, dense in a checked program, index a table; sparse IDs keep
        // the tree. The first predicate of an ID answers for it either way.
        uint32_t largest = 0;
        for (const rules::CheckedPredicate& p : checked.predicates) largest = std::max(largest, p.predicate_id);
        const size_t count = checked.predicates.size();
        if (count != 0 && uint64_t{largest} < kDenseTableSpread * uint64_t{count} + kDenseTableSlack) {
            by_id_.assign(size_t{largest} + 1, nullptr);
            for (const rules::CheckedPredicate& p : checked.predicates)
                if (by_id_[p.predicate_id] == nullptr) by_id_[p.predicate_id] = &p;
        } else {
            for (const rules::CheckedPredicate& p : checked.predicates) predicates_.emplace(p.predicate_id, &p);
        }
    }

    bool decide() {
        const rules::Expressivity& e = program_.expressivity;
        // Counting and complex roles are judged from the obligations and
        // clauses themselves: those flags are set by every existential and
        // by the top role's own transitivity.
        if (e.inverse_roles || e.nominals || e.datatypes || e.unknown_datatypes || e.keys || e.non_horn ||
            e.bottom_properties)
            return false;
        if (!roles_.data_inclusions.empty() || !program_.ground_disjunctions.empty()) return false;
        for (size_t i = 0; i < program_.clauses.size(); ++i)
            if (!clause_fits(program_.clauses[i].decode())) return false;
        for (size_t i = 0; i < program_.positive_facts.size(); ++i)
            if (!fact_fits(program_.positive_facts[i].decode(), false)) return false;
        for (size_t i = 0; i < program_.negative_facts.size(); ++i)
            if (!fact_fits(program_.negative_facts[i].decode(), true)) return false;
        for (const auto& [sub, super] : roles_.simple_inclusions) inclusions_.emplace(sub, super);
        const std::set<std::pair<uint32_t, Direction>> edges = edge_roles();
        auto reached = [&](uint32_t role, Direction d) { return edges.contains({role, d}); };
        // An edge pointing from a witness back to an element it was made for
        // would carry that element's facts into the witness if a clause read it.
        for (uint32_t role : read_roles_) {
            if (role == roles_.top_object_role_id || role == roles_.bottom_object_role_id) return false;
            if (role >= roles_.inverse_role_ids.size()) return false;
            if (reached(role, Direction::up) || reached(roles_.inverse_role_ids[role], Direction::down)) return false;
        }
        // A chain may only be over roles no clause reads and no witness edge
        // carries (the top role's own transitivity is always there).
        auto mentioned = [&](uint32_t role) {
            return read_roles_.contains(role) || reached(role, Direction::down) || reached(role, Direction::up);
        };
        for (const rules::ComplexRoleInclusion& inclusion : roles_.complex_inclusions) {
            if (mentioned(inclusion.super_role)) return false;
            for (uint32_t role : inclusion.chain)
                if (mentioned(role)) return false;
        }
        return true;
    }

private:
    // The roles the edges towards witnesses can carry, each with its
    // direction: an obligation's role points down; a role inclusion keeps
    // the direction, an inverse copy turns it round.
    std::set<std::pair<uint32_t, Direction>> edge_roles() const {
        std::set<std::pair<uint32_t, Direction>> seen;
        std::vector<std::pair<uint32_t, Direction>> stack;
        auto visit = [&](uint32_t role, Direction d) {
            if (seen.emplace(role, d).second) stack.emplace_back(role, d);
        };
        for (uint32_t role : obligation_roles_) visit(role, Direction::down);
        while (!stack.empty()) {
            const auto [role, d] = stack.back();
            stack.pop_back();
            auto [first, last] = inclusions_.equal_range(role);
            for (auto it = first; it != last; ++it) visit(it->second, d);
            auto [rfirst, rlast] = reversals_.equal_range(role);
            for (auto it = rfirst; it != rlast; ++it)
                visit(it->second, d == Direction::down ? Direction::up : Direction::down);
        }
        return seen;
    }

    const rules::CheckedPredicate* predicate(uint32_t id) const {
        if (!by_id_.empty()) return id < by_id_.size() ? by_id_[id] : nullptr;
        auto found = predicates_.find(id);
        return found == predicates_.end() ? nullptr : found->second;
    }

    static std::optional<uint32_t> object_variable(const rules::Term& term) {
        const auto* variable = std::get_if<rules::Variable>(&term);
        if (!variable || variable->sort != rules::ProgramSort::object) return std::nullopt;
        return variable->index;
    }

    static std::optional<uint32_t> object_role(const rules::CheckedPredicate& p) {
        if (p.kind != PredicateKind::object_role || !p.role_id) return std::nullopt;
        return p.role_id;
    }

    bool obligation_fits(uint32_t predicate_id) {
        auto found = index_.at_least.find(predicate_id);
        if (found == index_.at_least.end()) return false;
        const ExistentialIndexEntry& entry = found->second;
        if (entry.is_data || entry.cardinality != 1 || entry.roles.size() != 1) return false;
        if (entry.roles[0] == roles_.top_object_role_id || entry.roles[0] == roles_.bottom_object_role_id)
            return false;
        const rules::CheckedPredicate* filler = predicate(entry.filler);
        if (!filler || filler->kind != PredicateKind::concept_) return false;
        obligation_roles_.insert(entry.roles[0]);
        return true;
    }

    bool unary_head_fits(const rules::CheckedPredicate& p) {
        switch (p.kind) {
            case PredicateKind::concept_:
            case PredicateKind::negated_concept:
                return true;
            case PredicateKind::at_least_object:
                return obligation_fits(p.predicate_id);
            default:
                return false;
        }
    }

    // The clause every program has that makes the bottom role or property
    // empty: it can never fire where no fact names that role.
    bool is_bottom_role_constraint(const rules::DLClause& clause) const {
        if (!clause.head.empty() || clause.body.size() != 1) return false;
        const rules::CheckedPredicate* p = predicate(clause.body[0].predicate_id);
        if (!p || !p->role_id) return false;
        if (p->kind == PredicateKind::object_role) return *p->role_id == roles_.bottom_object_role_id;
        if (p->kind == PredicateKind::data_role) return *p->role_id == roles_.bottom_data_property_id;
        return false;
    }

    // C(x), not-C(x) -> false, which a query adds to ask whether C follows:
    // a constraint, so it passes nothing anywhere.
    bool is_complement_clash(const rules::DLClause& clause) const {
        if (!clause.head.empty() || clause.body.size() != 2) return false;
        const rules::Atom& a = clause.body[0];
        const rules::Atom& b = clause.body[1];
        if (a.arguments.size() != 1 || b.arguments.size() != 1) return false;
        auto x = object_variable(a.arguments[0]);
        if (!x || object_variable(b.arguments[0]) != x) return false;
        const rules::CheckedPredicate* p = predicate(a.predicate_id);
        const rules::CheckedPredicate* q = predicate(b.predicate_id);
        if (!p || !q || !p->symbol_id || p->symbol_id != q->symbol_id) return false;
        return (p->kind == PredicateKind::concept_ && q->kind == PredicateKind::negated_concept) ||
               (p->kind == PredicateKind::negated_concept && q->kind == PredicateKind::concept_);
    }

    // The top role's own transitivity: it only acts on top-role edges, which
    // nothing here makes (facts and obligations on that role are refused).
    bool only_top_role(const rules::DLClause& clause) const {
        auto on_top = [&](const rules::Atom& atom) {
            const rules::CheckedPredicate* p = predicate(atom.predicate_id);
            auto role = p ? object_role(*p) : std::nullopt;
            return role && *role == roles_.top_object_role_id;
        };
        return std::all_of(clause.body.begin(), clause.body.end(), on_top) &&
               std::all_of(clause.head.begin(), clause.head.end(), on_top);
    }

    // r(x, y) -> s(x, y) (an inclusion) or r(x, y) -> s(y, x) (an inverse
    // copy), recorded as such; false for any other clause.
    bool role_copy_fits(const rules::DLClause& clause) {
        if (clause.body.size() != 1 || clause.head.size() != 1) return false;
        const rules::CheckedPredicate* from = predicate(clause.body[0].predicate_id);
        const rules::CheckedPredicate* to = predicate(clause.head[0].predicate_id);
        if (!from || !to) return false;
        auto sub = object_role(*from);
        auto super = object_role(*to);
        const rules::TermList& in = clause.body[0].arguments;
        const rules::TermList& out = clause.head[0].arguments;
        if (!sub || !super || in.size() != 2 || out.size() != 2) return false;
        auto x = object_variable(in[0]);
        auto y = object_variable(in[1]);
        auto u = object_variable(out[0]);
        auto v = object_variable(out[1]);
        if (!x || !y || !u || !v || *x == *y) return false;
        if (*u == *x && *v == *y) {
            inclusions_.emplace(*sub, *super);
            return true;
        }
        if (*u == *y && *v == *x) {
            reversals_.emplace(*sub, *super);
            return true;
        }
        return false;
    }

    bool clause_fits(const rules::DLClause& clause) {
        if (clause.head.size() > 1 || clause.body.empty()) return false;
        if (is_bottom_role_constraint(clause) || is_complement_clash(clause) || only_top_role(clause) ||
            role_copy_fits(clause))
            return true;
        std::set<uint32_t> variables;
        std::map<uint32_t, uint32_t> parent;  // variable -> the variable its one role atom comes from
        std::multimap<uint32_t, uint32_t> children;
        for (const rules::Atom& atom : clause.body) {
            const rules::CheckedPredicate* p = predicate(atom.predicate_id);
            if (!p) return false;
            std::vector<uint32_t> vars;
            for (const rules::Term& term : atom.arguments) {
                auto v = object_variable(term);
                if (!v) return false;
                vars.push_back(*v);
                variables.insert(*v);
            }
            if (p->kind == PredicateKind::concept_ && vars.size() == 1) continue;
            auto role = object_role(*p);
            if (!role || vars.size() != 2 || vars[0] == vars[1]) return false;
            if (!parent.emplace(vars[1], vars[0]).second) return false;
            children.emplace(vars[0], vars[1]);
            read_roles_.insert(*role);
        }
        std::optional<uint32_t> root;
        for (uint32_t v : variables) {
            if (parent.contains(v)) continue;
            if (root) return false;
            root = v;
        }
        if (!root) return false;
        // Every variable hangs from the root: one parent each and no cycle.
        std::vector<uint32_t> stack{*root};
        size_t reached = 0;
        while (!stack.empty()) {
            const uint32_t v = stack.back();
            stack.pop_back();
            if (++reached > variables.size()) return false;
            auto [first, last] = children.equal_range(v);
            for (auto it = first; it != last; ++it) stack.push_back(it->second);
        }
        if (reached != variables.size()) return false;
        if (clause.head.empty()) return true;
        const rules::Atom& head = clause.head[0];
        const rules::CheckedPredicate* p = predicate(head.predicate_id);
        if (!p || head.arguments.size() != 1) return false;
        return object_variable(head.arguments[0]) == root && unary_head_fits(*p);
    }

    bool fact_fits(const rules::GroundAtom& fact, bool negative) {
        const rules::CheckedPredicate* p = predicate(fact.predicate_id);
        if (!p) return false;
        for (const rules::Term& term : fact.arguments)
            if (!std::holds_alternative<rules::IndividualTerm>(term)) return false;
        const size_t arity = fact.arguments.size();
        if (negative) return p->kind == PredicateKind::negated_concept && arity == 1;
        switch (p->kind) {
            case PredicateKind::concept_:
            case PredicateKind::negated_concept:  // a query's "not C" of its fresh individual
            case PredicateKind::named_individual:
                return arity == 1;
            case PredicateKind::at_least_object:
                return arity == 1 && obligation_fits(p->predicate_id);
            case PredicateKind::object_role: {
                // Edges between individuals carry facts either way exactly,
                // but not the top or bottom role.
                auto role = object_role(*p);
                return arity == 2 && role && *role != roles_.bottom_object_role_id &&
                       *role != roles_.top_object_role_id;
            }
            default:
                return false;
        }
    }

    const rules::ClauseProgram& program_;
    const rules::RoleModelIR& roles_;
    const ExistentialExpansionIndex& index_;
    std::vector<const rules::CheckedPredicate*> by_id_;  // empty: the IDs are sparse
    std::map<uint32_t, const rules::CheckedPredicate*> predicates_;
    std::set<uint32_t> read_roles_;        // roles a fact-passing clause reads
    std::set<uint32_t> obligation_roles_;  // roles of the obligations
    std::multimap<uint32_t, uint32_t> inclusions_;  // sub -> super, same direction
    std::multimap<uint32_t, uint32_t> reversals_;   // r -> s by r(x, y) -> s(y, x)
};

}  // namespace

bool shared_witnesses_exact(const rules::ClauseProgram& program, const rules::CheckedRuleProgram& checked,
                            const ExistentialExpansionIndex& index) {
    try {
        return Eligibility(program, checked, index).decide();
    } catch (const std::exception& thrown) {
        // Without room to decide, the ordinary expansion runs.
        if (!common::is_allocation_failure(thrown)) throw;
        return false;
    }
}

bool shared_witness_applies(const ExistentialExpansionIndex& index, const ExistentialIndexEntry& entry,
                            std::span<const DependencySet> supports) {
    if (!index.shared_witnesses || entry.is_data || entry.cardinality != 1 || entry.roles.size() != 1) return false;
    if (entry.roles[0] == index.top_object_role || entry.roles[0] == index.bottom_object_role) return false;
    return !supports.empty() &&
           std::all_of(supports.begin(), supports.end(), [](const DependencySet& s) { return s.empty(); });
}

ComponentResult<ExistentialStepResult> settle_by_shared_witness(const ExistentialExpansionIndex& index,
                                                                TableauState& state, ExpansionContext& context,
                                                                const ExistentialIndexEntry& entry, NodeHandle node,
                                                                std::span<const DependencySet> supports) {
    if (!shared_witness_applies(index, entry, supports))
        return fail(invariant("a shared witness was asked for an obligation it cannot settle"));
    const uint32_t obligation = entry.predicate_id;
    TW_TRY_STATUS(mark_existential_processed(state, context, node, obligation));
    auto role = index.object_extensions.find(entry.roles[0]);
    if (role == index.object_extensions.end()) return fail(invariant("shared witness role predicate is unavailable"));
    TW_TRY_ASSIGN(NodeHandle shared, get_or_create_reuse_node(state, context, entry.filler, {}));
    auto representative = find_active_representative(state, shared);
    if (!representative) return fail(invariant("shared witness is unavailable"));
    if (!representative->dependency.empty())
        return fail(invariant("shared witness rests on a branch"));
    TW_TRY_STATUS(assert_expansion_fact(state, context, role->second, {node, representative->handle}, {}));
    return detail::expanded_onto(node, obligation, representative->handle);
}

}  // namespace tarnwick::existentials
