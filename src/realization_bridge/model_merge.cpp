#include "realization_bridge/model_merge.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <variant>

#include "common/allocation_failure.hpp"
#include "rules/automaton_readings.hpp"

namespace tarnwick::realization_bridge {

using rules::PredicateKind;

namespace {


uint64_t place_key(uint32_t predicate_id, uint32_t place) { return uint64_t{predicate_id} << 32 | place; }


}  // namespace

bool mentions_top_role(const rules::ClauseProgram& program, const rules::AtomView& atom) {
    if (atom.predicate_id >= program.predicates.size()) return true;
    const rules::Predicate& p = program.predicates[atom.predicate_id];
    if (!p.role_id) return false;
    const rules::RoleModelIR& roles = program.role_model;
    switch (p.kind) {
        case PredicateKind::object_role:
        case PredicateKind::negated_object_role:
        case PredicateKind::at_least_object: return *p.role_id == roles.top_object_role_id;
        case PredicateKind::data_role:
        case PredicateKind::negated_data_role:
        case PredicateKind::at_least_data: return *p.role_id == roles.top_data_property_id;
        default: return false;
    }
}

namespace {

// A clause over the top role alone (its built-in transitivity and the like)
// only closes the top role's facts. Read with the top role as every pair, a
// model satisfies it whatever was merged, so it joins nothing.
bool closes_top_role(const rules::ClauseProgram& program, const rules::ClauseView& clause) {
    auto top = [&](const rules::AtomView& atom) {
        if (atom.predicate_id >= program.predicates.size()) return false;
        const rules::Predicate& p = program.predicates[atom.predicate_id];
        return p.kind == PredicateKind::object_role && p.role_id &&
               *p.role_id == program.role_model.top_object_role_id;
    };
    return !clause.body.empty() && std::all_of(clause.body.begin(), clause.body.end(), top) &&
           std::all_of(clause.head.begin(), clause.head.end(), top);
}

// Whether a fact could deny the top role a pair, which reading it as every
// pair would contradict.
bool denies_top_role(const rules::ClauseProgram& program) {
    return std::any_of(program.predicates.begin(), program.predicates.end(), [&](const rules::Predicate& p) {
        return p.kind == PredicateKind::negated_object_role && p.role_id &&
               *p.role_id == program.role_model.top_object_role_id;
    });
}

}  // namespace

lib::NativeResult<std::optional<ModelMergeCheck>> ModelMergeCheck::build(
    const rules::ClauseProgram& program, const native_tableau::TableauModelView& view,
    const rules::ClauseTable* clauses) {
    using Out = std::optional<ModelMergeCheck>;
    if (!view.has_touches() || denies_top_role(program)) return Out();
    // The engine also reads some edges along role automata, which these
    // clauses do not hold. Where nothing is blocked the chains' own clauses
    // over the drawn paths are those readings; otherwise a merge could open
    // a path below a blocked element that a reading follows.
    TW_TRY_ASSIGN(const rules::AutomatonRoles walked, rules::AutomatonRoles::of(program.role_model));
    if (walked.any() && view.has_blocked_nodes()) return Out();
    try {
        ModelMergeCheck check;
        uint32_t c = 0;
        for (const rules::ClauseView& clause : clauses ? *clauses : program.clauses) {
            if (closes_top_role(program, clause)) {
                check.heads_.emplace_back();
                ++c;
                continue;
            }
            std::vector<HeadAtom> heads;
            for (const rules::AtomView& atom : clause.head) {
                if (atom.predicate_id >= program.predicates.size()) return Out();
                HeadAtom h{atom.predicate_id, program.predicates[atom.predicate_id].kind,
                           static_cast<uint32_t>(atom.arguments.size()), {kNotVariable, kNotVariable}};
                for (uint32_t k = 0; k < atom.arguments.size() && k < 2; ++k) {
                    const rules::Term term = atom.arguments[k];
                    if (const auto* v = std::get_if<rules::Variable>(&term)) h.variables[k] = v->index;
                }
                heads.push_back(h);
            }
            check.heads_.push_back(std::move(heads));
            uint32_t a = 0;
            for (const rules::AtomView& atom : clause.body) {
                if (mentions_top_role(program, atom)) return Out();
                // A guard only breaks the symmetry of a symmetric clause, so
                // the model satisfies the clause without it; it joins nothing.
                if (program.predicates[atom.predicate_id].kind != PredicateKind::ordering_guard) {
                    check.read_.insert(atom.predicate_id);
                    AtomPlace place{c, a, static_cast<uint32_t>(atom.arguments.size()), {kNotVariable, kNotVariable}};
                    for (uint32_t k = 0; k < atom.arguments.size() && k < 2; ++k) {
                        const rules::Term term = atom.arguments[k];
                        if (const auto* v = std::get_if<rules::Variable>(&term)) place.variables[k] = v->index;
                    }
                    for (uint32_t k = 0; k < atom.arguments.size(); ++k)
                        check.places_[place_key(atom.predicate_id, k)].push_back(place);
                }
                for (const rules::Term term : atom.arguments) {
                    const auto* individual = std::get_if<rules::IndividualTerm>(&term);
                    if (!individual) continue;
                    if (const auto node = view.node_of(individual->individual_id))
                        check.anchors_[*node].push_back(c);
                }
                ++a;
            }
            ++c;
        }
        for (auto& [node, anchored] : check.anchors_) {
            std::sort(anchored.begin(), anchored.end());
            anchored.erase(std::unique(anchored.begin(), anchored.end()), anchored.end());
        }
        auto opposites = rules::pair_logical_opposites(program.predicates);
        if (!opposites.ok()) return Out();
        check.opposites_ = std::move(opposites).value();
        for (const rules::Predicate& p : program.predicates)
            if (p.kind == PredicateKind::inequality) check.inequalities_.insert(p.predicate_id);
        for (const rules::Predicate& p : program.predicates)
            if (p.kind == PredicateKind::at_least_object && p.cardinality && *p.cardinality >= 2)
                check.counting_.insert(p.predicate_id);
        return Out(std::move(check));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("model merge check"));
    }
}

namespace {

// A head on the merged element that can be added to it: a unary predicate
// whose meaning the clauses alone give (not a count, a nominal or the mark
// of a named individual).
bool addable(rules::PredicateKind kind) {
    switch (kind) {
        case PredicateKind::concept_:
        case PredicateKind::negated_concept:
        case PredicateKind::disjoint_guard:
        case PredicateKind::automaton_state: return true;
        default: return false;
    }
}

}  // namespace

// A node's touches as facts without the node: a loop on either of the two
// is the same loop after the merge.
std::vector<ModelMergeCheck::Fact> ModelMergeCheck::facts_of(std::span<const Touch> touches, uint64_t node) {
    std::vector<Fact> out;
    out.reserve(touches.size());
    for (const Touch& t : touches) {
        const bool loop = t.arity == 2 && t.other == node;
        out.push_back({t.predicate_id, t.arity, t.position, loop, loop ? 0 : t.other});
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool ModelMergeCheck::Bindings::add(const Hit& hit) {
    if (!hit.place || hit.place->arity > 2) return true;
    const AtomPlace& p = *hit.place;
    for (uint32_t k = 0; k < p.arity; ++k) {
        if (p.variables[k] == kNotVariable) continue;
        const bool merged = hit.fact.loop || k == hit.fact.position;
        const Binding b{p.variables[k], merged, merged ? 0 : hit.fact.other};
        if (const Binding* known = find(b.variable)) {
            if (known->merged != b.merged || known->node != b.node) return false;
            continue;
        }
        values[count++] = b;
    }
    return true;
}

const ModelMergeCheck::Binding* ModelMergeCheck::Bindings::find(uint32_t variable) const {
    for (size_t i = 0; i < count; ++i)
        if (values[i].variable == variable) return &values[i];
    return nullptr;
}

bool ModelMergeCheck::Merge::has(const Fact& fact) const {
    return std::binary_search(left.begin(), left.end(), fact) ||
           std::binary_search(right.begin(), right.end(), fact) ||
           std::find(added.begin(), added.end(), fact) != added.end();
}

// Whether a head atom whose first two arguments are bound holds after the
// merge.
bool ModelMergeCheck::holds(const Merge& merge, const HeadAtom& head, const Bindings& bindings) const {
    std::array<const Binding*, 2> args{};
    for (uint32_t k = 0; k < head.arity && k < 2; ++k) {
        if (head.variables[k] == kNotVariable) return false;
        args[k] = bindings.find(head.variables[k]);
        if (!args[k]) return false;
    }
    if (head.kind == PredicateKind::equality || head.kind == PredicateKind::annotated_equality)
        return head.arity >= 2 && args[0]->merged == args[1]->merged && args[0]->node == args[1]->node;
    if (head.arity == 1) {
        if (args[0]->merged) return merge.has(Fact{head.predicate_id, 1, 0, false, 0});
        const std::vector<uint32_t> predicates = merge.view.unary_predicates(args[0]->node);
        return std::find(predicates.begin(), predicates.end(), head.predicate_id) != predicates.end();
    }
    if (head.arity != 2) return false;
    if (args[0]->merged && args[1]->merged) return merge.has(Fact{head.predicate_id, 2, 0, true, 0});
    if (args[0]->merged) return merge.has(Fact{head.predicate_id, 2, 0, false, args[1]->node});
    if (args[1]->merged) return merge.has(Fact{head.predicate_id, 2, 1, false, args[0]->node});
    return merge.view.binary_fact(head.predicate_id, args[0]->node, args[1]->node) !=
           native_tableau::ModelFactState::absent;
}

// Whatever the rest of the body binds, a head atom that holds on what is
// bound satisfies every match; a clause whose only head is a unary atom on
// the merged element is satisfied by adding that fact.
ModelMergeCheck::MatchEnd ModelMergeCheck::settle_match(Merge& merge, uint32_t clause,
                                                        const Bindings& bindings) const {
    const std::vector<HeadAtom>& heads = heads_[clause];
    for (const HeadAtom& head : heads)
        if (holds(merge, head, bindings)) return MatchEnd::satisfied;
    if (heads.size() != 1 || heads[0].arity != 1 || !addable(heads[0].kind)) return MatchEnd::broken;
    const Binding* element = bindings.find(heads[0].variables[0]);
    if (heads[0].variables[0] == kNotVariable || !element || !element->merged) return MatchEnd::broken;
    if (merge.added.size() >= kMaxAddedFacts) return MatchEnd::broken;
    merge.added.push_back(Fact{heads[0].predicate_id, 1, 0, false, 0});
    return MatchEnd::repaired;
}

// Every pair of an atom matched to a fact only the left brought and another
// matched to a fact only the right brought, the two agreeing on the
// variables they share, is settled. A constant on one side's node counts as
// an atom of that side whose match cannot be moved onto the other.
bool ModelMergeCheck::settle_joins(Merge& merge, uint64_t left, uint64_t right, const std::vector<Fact>& left_only,
                                   const std::vector<Fact>& right_only) const {
    std::vector<Hit> hits;
    if (auto anchored = anchors_.find(left); anchored != anchors_.end())
        for (uint32_t clause : anchored->second) hits.push_back({clause, nullptr, {}});
    for (const Fact& f : left_only) {
        auto found = places_.find(place_key(f.predicate_id, f.position));
        if (found == places_.end()) continue;
        for (const AtomPlace& p : found->second) hits.push_back({p.clause, &p, f});
    }
    const auto by_clause = [](const Hit& a, const Hit& b) { return a.clause < b.clause; };
    std::sort(hits.begin(), hits.end(), by_clause);
    if (auto anchored = anchors_.find(right); anchored != anchors_.end())
        for (uint32_t clause : anchored->second) {
            auto [first, last] = std::equal_range(hits.begin(), hits.end(), Hit{clause, nullptr, {}}, by_clause);
            if (first != last) return false;
        }
    for (const Fact& f : right_only) {
        auto found = places_.find(place_key(f.predicate_id, f.position));
        if (found == places_.end()) continue;
        for (const AtomPlace& p : found->second) {
            const Hit hit{p.clause, &p, f};
            auto [first, last] = std::equal_range(hits.begin(), hits.end(), hit, by_clause);
            for (auto it = first; it != last; ++it) {
                if (!it->place) return false;
                if (it->place->atom == p.atom) continue;
                Bindings bindings;
                if (!bindings.add(*it) || !bindings.add(hit)) continue;
                if (settle_match(merge, p.clause, bindings) == MatchEnd::broken) return false;
            }
        }
    }
    return true;
}

// The facts added to the merged element (loops of facts between the two,
// heads added) are new to every match that uses them: each is checked
// against its opposite and against every atom it can match, which may add
// more.
bool ModelMergeCheck::settle_added(Merge& merge) const {
    for (size_t i = 0; i < merge.added.size(); ++i) {
        const Fact f = merge.added[i];
        if (auto opposite = opposites_.find(f.predicate_id); opposite != opposites_.end()) {
            Fact denial = f;
            denial.predicate_id = opposite->second;
            if (merge.has(denial)) return false;
        }
        auto found = places_.find(place_key(f.predicate_id, f.position));
        if (found == places_.end()) continue;
        for (const AtomPlace& p : found->second) {
            Bindings bindings;
            bindings.add(Hit{p.clause, &p, f});
            if (settle_match(merge, p.clause, bindings) == MatchEnd::broken) return false;
        }
    }
    return true;
}

// A node next to both may count them as two of its successors: after the
// merge they are one, and an at-least fact of two or more may fail.
bool ModelMergeCheck::counts_on_both(const native_tableau::TableauModelView& view, const std::vector<Fact>& left,
                                     const std::vector<Fact>& right) const {
    std::unordered_set<uint64_t> next_to_left;
    for (const Fact& f : left)
        if (f.arity == 2 && !f.loop) next_to_left.insert(f.other);
    std::unordered_set<uint64_t> seen;
    for (const Fact& f : right) {
        if (f.arity != 2 || f.loop || !next_to_left.count(f.other) || !seen.insert(f.other).second) continue;
        for (uint32_t predicate : view.unary_predicates(f.other))
            if (counting_.count(predicate)) return true;
    }
    return false;
}

bool ModelMergeCheck::mergeable(const native_tableau::TableauModelView& view, uint64_t left, uint64_t right) const {
    if (left == right) return true;
    try {
        std::vector<Fact> l = facts_of(view.touches(left), left), r = facts_of(view.touches(right), right);
        std::vector<Fact> loops;
        // A fact between the two becomes a loop of the merged element; an
        // inequality between them cannot.
        for (const auto& pair : {std::pair{&l, right}, std::pair{&r, left}}) {
            std::vector<Fact>* side = pair.first;
            const uint64_t other = pair.second;
            auto between = [&](const Fact& f) { return f.arity == 2 && !f.loop && f.other == other; };
            for (const Fact& f : *side) {
                if (!between(f)) continue;
                if (inequalities_.count(f.predicate_id)) return false;
                loops.push_back(Fact{f.predicate_id, 2, f.position, true, 0});
            }
            side->erase(std::remove_if(side->begin(), side->end(), between), side->end());
        }
        // Facts wider than two (the annotated equalities of merges made) are
        // followed only while no clause body reads them.
        for (const std::vector<Fact>* side : {&l, &r})
            for (const Fact& f : *side)
                if (f.arity > 2 && read_.count(f.predicate_id)) return false;
        for (const Fact& f : l) {
            auto opposite = opposites_.find(f.predicate_id);
            if (opposite == opposites_.end()) continue;
            Fact denial = f;
            denial.predicate_id = opposite->second;
            if (std::binary_search(r.begin(), r.end(), denial)) return false;
        }
        if (counts_on_both(view, l, r)) return false;
        std::vector<Fact> left_only, right_only;
        std::set_difference(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(left_only));
        std::set_difference(r.begin(), r.end(), l.begin(), l.end(), std::back_inserter(right_only));
        Merge merge{view, l, r, {}};
        for (const Fact& f : loops)
            if (!merge.has(f)) merge.added.push_back(f);
        return settle_joins(merge, left, right, left_only, right_only) && settle_added(merge);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return false;
    }
}

}  // namespace tarnwick::realization_bridge
