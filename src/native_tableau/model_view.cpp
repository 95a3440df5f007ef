// Reading a complete tableau as a model. The facts are gathered in one pass
// over the fact rows rather than per individual through the indexes: the pass
// is linear in the tableau, while the indexes would be probed once per
// individual and predicate.
#include "native_tableau/model_view.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "native_tableau/native_program.hpp"
#include "rules/automaton_readings.hpp"

namespace tarnwick::native_tableau {

using common::fail;

namespace {

// Loops poll when their counter reaches a multiple of this, so a pass over 10000 rows polls twice,
// after 4096 and 8192, and a shorter loop relies on the polls around it.
constexpr uint64_t kPollStride = 4096;

// The slot fills the high half and the generation the low half: slot 2, generation 5 gives
// 8589934597. A reused slot with a new generation therefore gets a different key, and
// walk_implied_edges can unpack the handle again.
uint64_t node_key(store::NodeHandle handle) { return (uint64_t{handle.slot} << 32) | handle.generation; }

// A support is a set of branch levels, and an empty one means the fact rests on no branch. One
// such support is enough, whatever the others hold; a fact with no supports at all yields false.
bool has_empty_support(const store::SupportsView& supports) {
    for (std::span<const uint32_t> levels : supports)
        if (levels.empty()) return true;
    return false;
}

}  // namespace

// Needs individuals_ in ascending ID order, as read_tableau_model leaves it. An individual that
// was not asked for, or that had no node in the state, gives nullopt.
std::optional<uint64_t> TableauModelView::node_of(uint32_t individual_id) const {
    auto it = std::lower_bound(individuals_.begin(), individuals_.end(), individual_id,
                               [](const Individual& i, uint32_t id) { return i.id < id; });
    if (it == individuals_.end() || it->id != individual_id) return std::nullopt;
    return it->node;
}

// False covers two cases: the individual's representative depends on a branch, or the individual
// is not in the view. Callers that must tell them apart can ask node_of.
bool TableauModelView::merge_known(uint32_t individual_id) const {
    auto it = std::lower_bound(individuals_.begin(), individuals_.end(), individual_id,
                               [](const Individual& i, uint32_t id) { return i.id < id; });
    return it != individuals_.end() && it->id == individual_id && it->merge_known;
}

// Searches by node first and predicate second, the order facts_ is sorted in. Absent is also the
// answer for a node whose facts were not gathered, so it is a statement about the model just for
// nodes the view covers.
ModelFactState TableauModelView::unary_fact(uint32_t predicate_id, uint64_t node) const {
    auto it = std::lower_bound(facts_.begin(), facts_.end(), std::pair{node, predicate_id},
                               [](const UnaryFact& f, const std::pair<uint64_t, uint32_t>& k) {
                                   return std::pair{f.node, f.predicate_id} < k;
                               });
    if (it == facts_.end() || it->node != node || it->predicate_id != predicate_id) return ModelFactState::absent;
    return it->known ? ModelFactState::known : ModelFactState::present;
}

// The key order is subject, object, predicate, matching the final sort of binary_facts_. Facts are
// held when both ends are named nodes, so an edge to another node reads as absent here.
ModelFactState TableauModelView::binary_fact(uint32_t predicate_id, uint64_t subject, uint64_t object) const {
    const std::tuple key{subject, object, predicate_id};
    auto it = std::lower_bound(binary_facts_.begin(), binary_facts_.end(), key,
                               [](const BinaryFact& f, const std::tuple<uint64_t, uint64_t, uint32_t>& k) {
                                   return std::tuple{f.subject, f.object, f.predicate_id} < k;
                               });
    if (it == binary_facts_.end() || std::tuple{it->subject, it->object, it->predicate_id} != key)
        return ModelFactState::absent;
    return it->known ? ModelFactState::known : ModelFactState::present;
}

// The search uses the subject alone and then scans its whole run, because the object sorts before
// the predicate and facts of one predicate are not adjacent. The results come in ascending order
// of object key.
std::vector<std::pair<uint64_t, ModelFactState>> TableauModelView::binary_objects(uint32_t predicate_id,
                                                                                  uint64_t subject) const {
    std::vector<std::pair<uint64_t, ModelFactState>> out;
    auto it = std::lower_bound(binary_facts_.begin(), binary_facts_.end(), subject,
                               [](const BinaryFact& f, uint64_t s) { return f.subject < s; });
    for (; it != binary_facts_.end() && it->subject == subject; ++it)
        if (it->predicate_id == predicate_id)
            out.emplace_back(it->object, it->known ? ModelFactState::known : ModelFactState::present);
    return out;
}

// Nullopt means undecided: the role has no recorded walk, or its walk met a node that makes the
// answer unreliable and stopped early with a partial list. False is given after a walk that ran to
// its end without accepting the node.
std::optional<bool> TableauModelView::walk_accepts(uint32_t role, uint64_t node) const {
    auto it = std::lower_bound(walks_.begin(), walks_.end(), role,
                               [](const Walked& w, uint32_t r) { return w.role < r; });
    if (it == walks_.end() || it->role != role || it->unravelled) return std::nullopt;
    return std::binary_search(it->accepted.begin(), it->accepted.end(), node);
}

// The IDs come out ascending, since facts_ is sorted by predicate within a node.
std::vector<uint32_t> TableauModelView::unary_predicates(uint64_t node) const {
    std::vector<uint32_t> out;
    auto it = std::lower_bound(facts_.begin(), facts_.end(), node,
                               [](const UnaryFact& f, uint64_t n) { return f.node < n; });
    for (; it != facts_.end() && it->node == node; ++it) out.push_back(it->predicate_id);
    return out;
}

// The span points into touches_, so it must not outlive the view or a change to that vector. It is
// empty for a view read without touches.
std::span<const TableauModelView::Touch> TableauModelView::touches(uint64_t node) const {
    auto first = std::lower_bound(touches_.begin(), touches_.end(), node,
                                  [](const Touch& t, uint64_t n) { return t.node < n; });
    auto last = first;
    while (last != touches_.end() && last->node == node) ++last;
    return {first, last};
}

// Besides having no clash and no open branch, the state must have no pending delta rows,
// disjunctions or equalities, and its core must equal the committed one. The comparison of whole
// cores comes last, after the tests that can rule it out quickly.
bool permanent_state_is_complete_model(const NativeProgram& engine) {
    if (!engine.permanent || engine.operation) return false;
    const store::TableauState& tableau = engine.permanent->tableau;
    const store::TableauCore& core = tableau.core;
    if (core.clash || !tableau.branches.empty()) return false;
    if (!core.delta_rows.entries.empty() || !core.disjunction_queue.empty() ||
        !core.annotated_equalities.entries.empty())
        return false;
    return tableau.committed_root.core == core;
}

// Named individuals are resolved to their current nodes first, because the pass over the fact rows
// filters by those nodes. The vectors are sorted at the end, and the view's binary searches depend
// on exactly those orders.
lib::NativeResult<TableauModelView> read_tableau_model(const EngineState& state,
                                                        std::span<const uint32_t> named_individuals,
                                                        lib::OperationControl& control, ModelFacts kept) {
    const store::TableauState& tableau = state.tableau;
    const store::FactStore& facts = tableau.core.facts;
    TableauModelView view;
    std::unordered_set<uint64_t> named_nodes;
    // Two records per individual and one per fact row at most, with the
    // touches two per row (wider rows are rare); charged before they are
    // built.
    const bool touching = kept == ModelFacts::touching_named;
    view.with_touches_ = touching;
    view.has_blocked_nodes_ = tableau.core.nodes.blocked_count != 0;
    // With 10 individuals and 1000 rows this is 640 + 88000 = 88640 bytes with touches and 640 +
    // 24000 = 24640 without. An overflow becomes UINT64_MAX instead of wrapping round to a small
    // charge.
    const uint64_t estimate = common::saturating_add(
        common::checked_mul(uint64_t{named_individuals.size()}, 64).value_or(UINT64_MAX),
        common::checked_mul(uint64_t{facts.rows.size()}, touching ? 88 : 24).value_or(UINT64_MAX));
    TW_TRY_STATUS(control.observe_memory_and_poll(estimate));
    try {
        view.individuals_.reserve(named_individuals.size());
        named_nodes.reserve(named_individuals.size());
        uint64_t visited = 0;
        for (uint32_t id : named_individuals) {
            if (++visited % kPollStride == 0) TW_TRY_STATUS(control.poll_operation_control());
            auto found = state.source_individual_nodes.find(id);
            // An individual without a node is left out, not reported as an error; node_of then
            // answers nullopt for it.
            if (found == state.source_individual_nodes.end()) continue;
            // Merged individuals resolve to the same representative, so they share a key and
            // named_nodes may hold fewer entries than individuals_.
            TW_TRY_ASSIGN(store::ResolvedNode resolved,
                          store::resolve_active_representative(tableau.core.nodes, found->second));
            const uint64_t key = node_key(resolved.handle);
            // An empty dependency means the way to the representative rests on no branch; this is
            // what merge_known reports.
            view.individuals_.push_back({id, key, resolved.dependency.empty()});
            named_nodes.insert(key);
        }
        std::sort(view.individuals_.begin(), view.individuals_.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
        for (uint32_t row = 0; row < facts.rows.size(); ++row) {
            if ((row + 1) % kPollStride == 0) TW_TRY_STATUS(control.poll_operation_control());
            const store::FactRowRecord& record = facts.rows[row];
            const bool between = record.arity == 1 || record.arity == 2;
            // Inactive rows are skipped in both modes. Rows of other arities matter just for
            // touches, so without them they are dropped before being decoded.
            if (!record.active || (!touching && !between)) continue;
            TW_TRY_ASSIGN(store::FactRowView fact, store::fact_row_at(facts, row));
            if (touching) {
                const auto& arguments = fact.arguments;
                // A fact is recorded once for each position held by a named node. An edge from a
                // named node to itself gives two touches, at positions 0 and 1, each with that
                // same node as the other end.
                for (uint32_t position = 0; position < arguments.size(); ++position) {
                    const uint64_t node = node_key(arguments[position]);
                    if (!named_nodes.count(node)) continue;
                    // Zero stands for no other end when the arity is not 2, so readers must test
                    // the arity before using this key, as the neighbour pass below does.
                    const uint64_t other =
                        arguments.size() == 2 ? node_key(arguments[position == 0 ? 1 : 0]) : uint64_t{0};
                    view.touches_.push_back({node, fact.predicate_id, static_cast<uint32_t>(arguments.size()),
                                             position, other});
                }
            }
            if (!between) continue;
            const uint64_t key = node_key(fact.arguments[0]);
            if (!named_nodes.count(key)) continue;
            if (record.arity == 1) {
                view.facts_.push_back({key, fact.predicate_id, has_empty_support(fact.supports)});
                continue;
            }
            const uint64_t object = node_key(fact.arguments[1]);
            // An edge with one end outside the named nodes is not a binary fact of the view; it
            // shows up as a touch at most.
            if (!named_nodes.count(object)) continue;
            view.binary_facts_.push_back({key, object, fact.predicate_id, has_empty_support(fact.supports)});
        }
        if (touching) {
            // The unary facts of the other nodes next to named ones too: what
            // a merge must not break there, at-least counts above all.
            std::unordered_set<uint64_t> neighbours;
            // Named nodes are excluded because the first pass has already stored their unary
            // facts, and adding them again would duplicate entries.
            for (const TableauModelView::Touch& t : view.touches_)
                if (t.arity == 2 && !named_nodes.count(t.other)) neighbours.insert(t.other);
            // This needs a second pass, since a node's unary rows may come before the edge that
            // shows it to be a neighbour. Without neighbours the loop does not run.
            for (uint32_t row = 0; row < facts.rows.size() && !neighbours.empty(); ++row) {
                if ((row + 1) % kPollStride == 0) TW_TRY_STATUS(control.poll_operation_control());
                const store::FactRowRecord& record = facts.rows[row];
                if (!record.active || record.arity != 1) continue;
                TW_TRY_ASSIGN(store::FactRowView fact, store::fact_row_at(facts, row));
                const uint64_t key = node_key(fact.arguments[0]);
                if (neighbours.count(key))
                    view.facts_.push_back({key, fact.predicate_id, has_empty_support(fact.supports)});
            }
        }
        // These sort keys must stay in step with the lookups above: changing one order without the
        // other would make the binary searches miss facts.
        std::sort(view.facts_.begin(), view.facts_.end(), [](const auto& a, const auto& b) {
            return std::pair{a.node, a.predicate_id} < std::pair{b.node, b.predicate_id};
        });
        std::sort(view.binary_facts_.begin(), view.binary_facts_.end(), [](const auto& a, const auto& b) {
            return std::tuple{a.subject, a.object, a.predicate_id} < std::tuple{b.subject, b.object, b.predicate_id};
        });
        std::sort(view.touches_.begin(), view.touches_.end());
    } catch (const std::exception& thrown) {
        // Running out of memory becomes an ordinary error result; other exceptions pass on to the
        // caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("tableau model view"));
    }
    // Catches a cancellation that arrived during the sorts or after the last stride.
    TW_TRY_STATUS(control.poll_operation_control());
    return view;
}

// For each role that has an automaton, this finds the nodes reachable from one individual along
// edges the automaton accepts. Earlier walks are discarded first, so with no such role, or a start
// individual without a node, walk_accepts answers nullopt throughout.
lib::NativeStatus walk_implied_edges(const EngineState& state, const rules::RoleModelIR& role_model,
                                     uint32_t from_individual, TableauModelView& view,
                                     lib::OperationControl& control) {
    view.walks_.clear();
    TW_TRY_ASSIGN(const rules::AutomatonRoles roles, rules::AutomatonRoles::of(role_model));
    if (!roles.any()) return {};
    auto start = state.source_individual_nodes.find(from_individual);
    if (start == state.source_individual_nodes.end()) return {};
    const store::TableauState& tableau = state.tableau;
    const store::FactStore& facts = tableau.core.facts;
    const std::vector<rules::CheckedPredicate>& predicates = state.engine.predicates();
    const uint32_t role_count = role_model.object_role_count;
    TW_TRY_STATUS(control.observe_memory_and_poll(
        common::checked_mul(uint64_t{facts.rows.size()}, 48).value_or(UINT64_MAX)));
    try {
        TW_TRY_ASSIGN(store::ResolvedNode from, store::resolve_active_representative(tableau.core.nodes, start->second));
        // Each edge both ways, the way back under the inverse role.
        std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, uint64_t>>> out;
        for (uint32_t row = 0; row < facts.rows.size(); ++row) {
            if ((row + 1) % kPollStride == 0) TW_TRY_STATUS(control.poll_operation_control());
            const store::FactRowRecord& record = facts.rows[row];
            if (!record.active || record.arity != 2) continue;
            TW_TRY_ASSIGN(store::FactRowView fact, store::fact_row_at(facts, row));
            if (fact.predicate_id >= predicates.size()) continue;
            const rules::CheckedPredicate& p = predicates[fact.predicate_id];
            if (p.kind != rules::PredicateKind::object_role || !p.role_id || *p.role_id >= role_count) continue;
            const uint64_t a = node_key(fact.arguments[0]), b = node_key(fact.arguments[1]);
            // If role 3 has inverse 4, an edge by role 3 from a to b is stored as (3, b) under a
            // and (4, a) under b, so an automaton step labelled 4 can go back along it.
            out[a].emplace_back(*p.role_id, b);
            out[b].emplace_back(role_model.inverse_role_ids[*p.role_id], a);
        }
        // Nodes a walk may not reach for its answer to hold in the model:
        // those whose trees the model replaces (a blocked node and whatever
        // hangs below one), and those whose labels a block compares (the
        // blocked node's parent, its blocker and the blocker's parent), since
        // the labels the walk would add could break the block.
        std::unordered_set<uint64_t> compared;
        // Just the nodes taking part in a block go in here. Nodes hanging below a blocked one are
        // found by is_unravelled, which climbs the parents.
        for (const store::NodeSlot& slot : tableau.core.nodes.nodes) {
            if (!slot || !slot->blocker) continue;
            compared.insert(node_key(slot->handle));
            if (slot->parent) compared.insert(node_key(*slot->parent));
            compared.insert(node_key(*slot->blocker));
            if (const store::TableauNode* blocker = store::find_live_node(tableau.core.nodes, *slot->blocker);
                blocker && blocker->parent)
                compared.insert(node_key(*blocker->parent));
        }
        std::unordered_map<uint64_t, bool> unravelled;
        // Climbs from the node until it meets a remembered answer, a blocked node or the end of
        // the parents. The nodes passed all get the same answer: if n3 hangs below n2 and n2 below
        // a blocked n1, all three become true, and later climbs stop at them.
        auto is_unravelled = [&](uint64_t key) {
            if (auto known = unravelled.find(key); known != unravelled.end()) return known->second;
            // Reverses node_key: the shift recovers the slot, and the narrowing cast keeps the
            // generation.
            store::NodeHandle handle{static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)};
            std::vector<uint64_t> chain;
            bool found = false;
            for (const store::TableauNode* node = store::find_live_node(tableau.core.nodes, handle); node;) {
                const uint64_t at = node_key(node->handle);
                if (auto known = unravelled.find(at); known != unravelled.end()) {
                    found = known->second;
                    break;
                }
                chain.push_back(at);
                if (node->blocker) {
                    found = true;
                    break;
                }
                node = node->parent ? store::find_live_node(tableau.core.nodes, *node->parent) : nullptr;
            }
            for (uint64_t at : chain) unravelled[at] = found;
            return found;
        };
        const uint64_t origin = node_key(from.handle);
        // The roles of one component share their automaton.
        std::unordered_map<const rules::RoleAutomatonIR*, rules::AutomatonWalk> settled;
        for (uint32_t role = 0; role < role_count; ++role) {
            const rules::RoleAutomatonIR* automaton = roles.automaton_of(role);
            if (!automaton) continue;
            // The walk is computed at the first role that uses the automaton and reused for the
            // rest. References into an unordered_map survive later insertions, so holding one here
            // is sound.
            auto [at, added] = settled.try_emplace(automaton);
            if (added) at->second = rules::settled_walk(*automaton);
            const rules::AutomatonWalk& walk = at->second;
            TableauModelView::Walked walked{role, false, {}};
            std::unordered_map<uint64_t, std::vector<uint8_t>> seen;
            std::vector<std::pair<uint64_t, uint32_t>> queue;
            // A pair of node and automaton state is queued at most once per role, which makes the
            // walk end even when the edges form a cycle. A node's flags are allocated on its first
            // visit.
            auto visit = [&](uint64_t node, uint32_t q) {
                auto& states = seen[node];
                if (states.empty()) states.assign(walk.state_count, 0);
                if (states[q]) return;
                states[q] = 1;
                queue.emplace_back(node, q);
            };
            for (uint32_t q : walk.initial) visit(origin, q);
            // The queue grows while it is read, so it is indexed rather than iterated, and the
            // entry is copied out because visit may reallocate the vector.
            for (size_t i = 0; i < queue.size() && !walked.unravelled; ++i) {
                if ((i + 1) % kPollStride == 0) TW_TRY_STATUS(control.poll_operation_control());
                const auto [node, q] = queue[i];
                // One such node settles that the role's answer cannot be used, so the loop ends
                // after this entry. The accepted list may then be incomplete, and walk_accepts
                // ignores it.
                if (compared.count(node) || is_unravelled(node)) walked.unravelled = true;
                if (walk.final_state[q]) walked.accepted.push_back(node);
                auto edges = out.find(node);
                if (edges == out.end()) continue;
                // Graph and automaton advance together: from (a, q0), a transition labelled 3 to
                // q1 and an edge (3, b) lead to (b, q1), and b is accepted if q1 is final.
                for (const auto& [label, target] : walk.out[q])
                    for (const auto& [edge_role, next] : edges->second)
                        if (edge_role == label) visit(next, target);
            }
            // A node reached in several final states was added once for each. Sorting brings the
            // copies together for unique and gives binary_search the order it needs.
            std::sort(walked.accepted.begin(), walked.accepted.end());
            walked.accepted.erase(std::unique(walked.accepted.begin(), walked.accepted.end()), walked.accepted.end());
            // Roles are visited in ascending order, so walks_ is already sorted for the search in
            // walk_accepts.
            view.walks_.push_back(std::move(walked));
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("tableau model walk"));
    }
    return control.poll_operation_control();
}

}  // namespace tarnwick::native_tableau
