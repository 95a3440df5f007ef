// The compiled blocking validation: compiling the program's clauses into the
// shapes the validation can evaluate around a node, the read-only snapshot of
// the store, the atom and neighbourhood primitives, and the pass itself.
//
// Body matching enumerates bindings with an explicit stack of frames, one per
// body atom, because a clause's body length is set by the program and must not
// set the depth of the native call stack.
#include "blocking/compiled.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <variant>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

namespace tarnwick::blocking {

using common::hex_lower;
using common::Sha256Digest;

namespace {

using rules::Atom;
using rules::CheckedClause;
using rules::CheckedPredicate;
using rules::PredicateKind;
using rules::Variable;

bool is_label_kind(PredicateKind kind) { return is_blocking_concept_kind(kind); }

// A clause with no atom of these kinds is passed over by build_blocking_validator: it is neither
// compiled, folded nor listed as uncompiled. A plain role inclusion such as R(0,1) to S(0,1) is
// one example.
bool is_relevant_kind(PredicateKind kind) {
    return is_label_kind(kind) || kind == PredicateKind::at_least_object ||
           kind == PredicateKind::annotated_equality;
}

// One atom of these kinds is enough to keep a clause away from the fold, which moves object edges
// only. Such a clause then counts against uncompiled_object_only.
bool is_data_kind(PredicateKind kind) {
    switch (kind) {
        case PredicateKind::data_role:
        case PredicateKind::negated_data_role:
        case PredicateKind::data_range:
        case PredicateKind::negated_data_range:
        case PredicateKind::at_least_data:
            return true;
        default:
            return false;
    }
}

// Returns null for an individual and for a variable of another sort. The compile step dereferences
// the result without a test, which holds only because clauses with any other term have been sorted
// out by then.
const Variable* object_variable(const rules::Term& term) {
    const auto* v = std::get_if<Variable>(&term);
    return v && v->sort == rules::ProgramSort::object ? v : nullptr;
}

// The ID is used directly as an index, so the span has to list predicates by ID. The pointer leads
// into that span and lasts as long as the program does.
ComponentResult<const CheckedPredicate*> predicate_of(std::span<const CheckedPredicate> predicates, uint32_t id) {
    if (id >= predicates.size()) return common::fail(blocking_invariant("predicate ID is dangling"));
    return &predicates[id];
}

ComponentError non_active_node_error() {
    return blocking_invariant("blocking validation references a non-active object node");
}

// Orders lists element by element, a proper prefix first: [3], then [3,5], then [4]. The sort of
// the facts and the binary search in validation_contains both use it and have to keep agreeing, or
// lookups would miss facts that are present.
int compare_arguments(std::span<const NodeHandle> a, std::span<const NodeHandle> b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] < b[i]) return -1;
        if (b[i] < a[i]) return 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool atom_mentions(const Atom& atom, uint32_t variable) {
    for (const auto& term : atom.arguments)
        if (const Variable* v = object_variable(term); v && v->index == variable) return true;
    return false;
}

// The node a term stands for under the bindings and the role substitution.
std::optional<NodeHandle> effective_binding(const Atom& atom, PredicateKind kind, const Variable& v,
                                            const ValidationBindings& bindings, const ValidationContext& context) {
    auto it = bindings.find(v.index);
    if (it == bindings.end()) return std::nullopt;
    // The substitution swaps the centre only in role atoms that also name the chosen neighbour.
    // With centre 0 bound to y and the pair (1, x), R(0,1) reads the edge of x, while A(0) and
    // S(0,2) still read y. That lets clauses_at_blocker give x the labels of y and keep its own
    // edge to its parent.
    if (context.role_substitution && kind == PredicateKind::object_role && v.index == context.centre &&
        atom_mentions(atom, context.role_substitution->first))
        return context.role_substitution->second;
    return it->second;
}

// The node a term stands for: a variable's binding (see above), an
// individual's node, or none (unbound, or an individual without a node).
std::optional<NodeHandle> term_node(const ValidationSnapshot& snapshot, const Atom& atom, PredicateKind kind,
                                    const rules::Term& term, const ValidationBindings& bindings,
                                    const ValidationContext& context) {
    if (const Variable* v = object_variable(term)) return effective_binding(atom, kind, *v, bindings, context);
    if (const auto* individual = std::get_if<rules::IndividualTerm>(&term)) {
        auto it = snapshot.individual_nodes.find(individual->individual_id);
        if (it != snapshot.individual_nodes.end()) return it->second;
    }
    return std::nullopt;
}

bool is_equality_kind(PredicateKind kind) {
    return kind == PredicateKind::equality || kind == PredicateKind::annotated_equality;
}

}  // namespace

// ---- validator --------------------------------------------------------------------------

namespace {

// The variable a clause whose terms are all object variables is read around:
// variable 0 when every two-argument role atom of the body has it, else the
// smallest variable they all share; none when the clause does not mention
// variable 0 and its body has no role atom to name another. A body whose role
// atoms share no variable has no centre to compile around; variable 0 is
// returned and the compilation refuses it.
ComponentResult<std::optional<uint32_t>> star_centre(std::span<const CheckedPredicate> predicates,
                                                     const CheckedClause& clause) {
    // Empty optional means no role atom was seen yet, which differs from a set that has become
    // empty. The first role atom fills the set and each later one can only shrink it: R(1,0) gives
    // {0,1}, and S(1,2) then leaves {1}, so the centre is 1.
    std::optional<std::set<uint32_t>> shared;
    for (const Atom& atom : clause.body) {
        TW_TRY_ASSIGN(const CheckedPredicate* p, predicate_of(predicates, atom.predicate_id));
        if (p->kind != PredicateKind::object_role || atom.arguments.size() != 2) continue;
        std::set<uint32_t> ends;
        for (const auto& term : atom.arguments)
            if (const Variable* v = object_variable(term)) ends.insert(v->index);
        if (!shared) {
            shared = std::move(ends);
        } else {
            std::set<uint32_t> kept;
            for (uint32_t v : *shared)
                if (ends.count(v)) kept.insert(v);
            shared = std::move(kept);
        }
    }
    // Variable 0 wins when it is among the shared ones. R(1,2) alone shares {1,2} and is read
    // around 1, the smaller, so the choice does not depend on the order of the arguments.
    if (shared && !shared->empty()) return std::optional<uint32_t>(shared->count(0) ? 0u : *shared->begin());
    bool mentions_zero = false;
    for (const auto* list : {&clause.body, &clause.head})
        for (const Atom& atom : *list)
            for (const auto& term : atom.arguments)
                if (const Variable* v = object_variable(term); v && v->index == 0) mentions_zero = true;
    if (mentions_zero) return std::optional<uint32_t>(0u);
    return std::optional<uint32_t>();
}

}  // namespace

// Sorts the clauses by how they can be checked: compiled ones are read around a node and its
// neighbours, folded ones are judged on the folded tableau, and the IDs of all that could not be
// compiled are kept for the verdict. The validator stores the spans, not copies, so the program
// has to outlive it.
ComponentResult<BlockingValidator> build_blocking_validator(std::span<const CheckedPredicate> predicates,
                                                            std::span<const CheckedClause> clauses,
                                                            std::span<const uint8_t> idle_splits) {
    BlockingValidator validator;
    validator.predicates = predicates;
    validator.clauses = clauses;
    try {
        for (const auto& predicate : predicates) {
            if (is_label_kind(predicate.kind)) validator.concept_predicates.insert(predicate.predicate_id);
            if (predicate.kind == PredicateKind::object_role) {
                if (!predicate.role_id) return common::fail(blocking_invariant("object-role predicate has no role ID"));
                // One role may be carried by several predicates, so the map holds a list per role.
                // validation_role_neighbours joins their facts, and a role missing here would seem
                // to have no neighbours.
                validator.role_map[*predicate.role_id].push_back(predicate.predicate_id);
            }
        }
        if (clauses.size() > std::numeric_limits<uint32_t>::max())
            return common::fail(blocking_invariant("compiled clause count exceeds validation ID domain"));
        for (uint32_t index = 0; index < clauses.size(); ++index) {
            // The flags go by clause position, not by clause ID. The span may be shorter than the
            // clause list or empty, and a clause beyond its end counts as not idle.
            if (index < idle_splits.size() && idle_splits[index]) continue;
            const CheckedClause& clause = clauses[index];
            bool relevant = false;
            for (const auto* list : {&clause.body, &clause.head})
                for (const Atom& atom : *list) {
                    TW_TRY_ASSIGN(const CheckedPredicate* p, predicate_of(predicates, atom.predicate_id));
                    if (is_relevant_kind(p->kind)) relevant = true;
                }
            if (!relevant) continue;

            // True when no atom is a data atom and every term is an object variable or an
            // individual. It does not decide whether the clause compiles, only whether the fold
            // may judge it if it does not.
            bool object_only = true;
            for (const auto* list : {&clause.body, &clause.head})
                for (const Atom& atom : *list) {
                    TW_TRY_ASSIGN(const CheckedPredicate* p, predicate_of(predicates, atom.predicate_id));
                    if (is_data_kind(p->kind)) object_only = false;
                    for (const auto& term : atom.arguments)
                        if (!object_variable(term) && !std::holds_alternative<rules::IndividualTerm>(term))
                            object_only = false;
                }
            bool all_object_variables = true;
            for (const auto* list : {&clause.body, &clause.head})
                for (const Atom& atom : *list)
                    for (const auto& term : atom.arguments)
                        if (!object_variable(term)) all_object_variables = false;
            // A clause that names an individual has a term that is not one edge from the centre,
            // so it goes to the fold. A clause with data in it has no such fallback, and clearing
            // the flag makes BlockChecker refuse the blocks that pass its other checks.
            if (!all_object_variables) {
                validator.uncompiled_clause_ids.push_back(clause.clause_id);
                if (object_only) validator.folded_clauses.push_back(index);
                else validator.uncompiled_object_only = false;
                continue;
            }
            // The centre is the variable every role atom of the body shares:
            // a star's middle is not always the variable the clause numbers
            // first, and a star read from the wrong variable would leave the
            // clause to the fold, which asks for a finite model where the
            // program may have only infinite ones.
            TW_TRY_ASSIGN(std::optional<uint32_t> centre, star_centre(predicates, clause));
            if (!centre) continue;

            bool compilable = true;
            // Collects the variables one role edge away from the centre. With centre 0, the body
            // R(0,1), S(2,0), A(1) gives {1,2}, and a loop R(0,0) adds nothing. Any body atom
            // other than a unary label or a two-argument role makes the clause uncompilable.
            std::set<uint32_t> neighbours;
            for (const Atom& atom : clause.body) {
                TW_TRY_ASSIGN(const CheckedPredicate* p, predicate_of(predicates, atom.predicate_id));
                if (is_label_kind(p->kind) && atom.arguments.size() == 1) continue;
                if (p->kind == PredicateKind::object_role && atom.arguments.size() == 2) {
                    const uint32_t a = object_variable(atom.arguments[0])->index;
                    const uint32_t b = object_variable(atom.arguments[1])->index;
                    // An edge between two neighbours would need knowledge two steps away from the
                    // centre, which the checks around one node do not have.
                    if (a != *centre && b != *centre) {
                        compilable = false;
                        break;
                    }
                    if (a != *centre) neighbours.insert(a);
                    if (b != *centre) neighbours.insert(b);
                    continue;
                }
                compilable = false;
                break;
            }
            // Every variable must be the centre or one edge from it.
            for (const auto* list : {&clause.body, &clause.head})
                for (const Atom& atom : *list)
                    for (const auto& term : atom.arguments) {
                        // This also covers variables that occur only in a label or in the head. In
                        // A(0) to B(3), variable 3 is not reached by an edge, so nothing would
                        // bind it near the centre.
                        const uint32_t v = object_variable(term)->index;
                        if (v != *centre && !neighbours.count(v)) compilable = false;
                    }
            if (compilable) {
                for (const Atom& atom : clause.head) {
                    TW_TRY_ASSIGN(const CheckedPredicate* p, predicate_of(predicates, atom.predicate_id));
                    switch (p->kind) {
                        case PredicateKind::data_role:
                        case PredicateKind::negated_data_role:
                        case PredicateKind::data_range:
                        case PredicateKind::negated_data_range:
                        case PredicateKind::at_least_data:
                            compilable = false;
                            break;
                        default:
                            break;
                    }
                }
            }
            if (!compilable) {
                validator.uncompiled_clause_ids.push_back(clause.clause_id);
                if (object_only) validator.folded_clauses.push_back(index);
                else validator.uncompiled_object_only = false;
                continue;
            }
            // Without neighbours neither clause check could report anything: clauses_at_parent
            // ignores matches that have no blocked neighbour, and clauses_at_blocker loops over
            // the neighbour variables. Leaving the clause out saves that work.
            if (neighbours.empty()) continue;
            // The neighbours come from a set and so are ascending, which the binary search in
            // clauses_at_parent needs. The clause is kept by its position, because its ID need not
            // be an index.
            validator.compiled_clauses.push_back(
                CompiledValidationClause{std::vector<uint32_t>(neighbours.begin(), neighbours.end()), index, *centre});
        }
        // BlockChecker reports the front of this list, so sorting makes the reported clause the
        // one with the smallest ID, whatever order the clauses came in.
        std::sort(validator.uncompiled_clause_ids.begin(), validator.uncompiled_clause_ids.end());
        validator.uncompiled_clause_ids.erase(
            std::unique(validator.uncompiled_clause_ids.begin(), validator.uncompiled_clause_ids.end()),
            validator.uncompiled_clause_ids.end());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking validator"));
    }
    return validator;
}

// ---- snapshot ---------------------------------------------------------------------------

namespace {

// Sorts the snapshot's facts and builds its fact indexes.
ComponentStatus index_validation_facts(ValidationSnapshot& snapshot, lib::OperationControl* control) {
    // The position lists built below are filled in this order, so each is sorted by arguments
    // without a sort of its own. Binary searches and runs in the matcher depend on it: whoever
    // changes the facts afterwards has to call this again, as fold_snapshot does for its copy.
    std::stable_sort(snapshot.facts.begin(), snapshot.facts.end(), [](const auto& a, const auto& b) {
        if (a.predicate_id != b.predicate_id) return a.predicate_id < b.predicate_id;
        if (int c = compare_arguments(a.arguments, b.arguments)) return c < 0;
        return a.row_id < b.row_id;
    });
    snapshot.predicate_index.clear();
    snapshot.unary_index.clear();
    snapshot.second_index.clear();
    for (uint32_t i = 0; i < snapshot.facts.size(); ++i) {
        if (control && i % 256 == 0) TW_TRY_STATUS(blocking_poll(*control));
        const ValidationFact& fact = snapshot.facts[i];
        snapshot.predicate_index[fact.predicate_id].push_back(i);
        if (fact.arguments.size() == 1) snapshot.unary_index[fact.arguments[0]].push_back(i);
        if (fact.arguments.size() == 2) snapshot.second_index[fact.predicate_id].push_back(i);
    }
    // Sorts these lists again with the second argument first. The facts (1,9), (2,3) and (4,3) are
    // read as (2,3), (4,3), (1,9), so all edges that end in 3 form one run.
    for (auto& [predicate, positions] : snapshot.second_index)
        std::stable_sort(positions.begin(), positions.end(), [&](uint32_t a, uint32_t b) {
            const auto& fa = snapshot.facts[a].arguments;
            const auto& fb = snapshot.facts[b].arguments;
            return fa[1] != fb[1] ? fa[1] < fb[1] : fa[0] < fb[0];
        });
    return {};
}

}  // namespace

// Copies what the validation needs from the store into sorted lists, so the checks can search by
// halving and do not touch the tableau. The copy is fixed at this moment: a node or fact that
// changes later is not seen by it.
ComponentResult<ValidationSnapshot> build_validation_snapshot(const TableauState& tableau,
                                                              lib::OperationControl& control) {
    TW_TRY_STATUS(blocking_poll(control));
    ValidationSnapshot snapshot;
    try {
        TW_TRY_ASSIGN(auto records, collect_blocking_nodes(tableau));
        // Handle order carries over to object_nodes, on which validation_atom_holds does a binary
        // search. It also fixes the order in which the matcher tries nodes for an unbound label.
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.handle < b.handle; });
        uint64_t position = 0;
        for (const auto& record : records) {
            if (record.lifecycle != store::NodeLifecycle::active) continue;
            if (position++ % 256 == 0) TW_TRY_STATUS(blocking_poll(control));
            // The record has already said that the node is active, so a refusal by the store means
            // the two disagree, and the pass fails instead of working on a partial picture.
            auto node = store::get_active_node(tableau.core.nodes, record.handle);
            if (!node.ok()) return common::fail(blocking_invariant(node.error().message));
            ValidationNode entry{node.value()->parent, node.value()->blocker, node.value()->creation_id,
                                 static_cast<uint8_t>(node.value()->directly_blocked ? 1 : 0)};
            if (!snapshot.node_map.emplace(record.handle, entry).second)
                return common::fail(blocking_invariant("duplicate active node in blocking validation snapshot"));
            // Concrete nodes stay in the node map but out of this list. An unbound label or
            // equality therefore tries object nodes only, and the rule that distinct nodes are
            // unequal is not applied to data nodes.
            if (record.kind != store::NodeKind::concrete) snapshot.object_nodes.push_back(record.handle);
        }

        // Merged individuals are found through their representatives; an
        // individual whose node was pruned stands for nothing.
        for (const store::NodeSlot& slot : tableau.core.nodes.nodes) {
            if (!slot || !slot->source_individual_id) continue;
            auto resolved = store::resolve_active_representative(tableau.core.nodes, slot->handle);
            if (resolved.ok()) snapshot.individual_nodes[*slot->source_individual_id] = resolved.value().handle;
        }

        TW_TRY_ASSIGN(auto rows, collect_blocking_fact_rows(tableau));
        snapshot.facts.reserve(rows.size());
        // The row ID and core flag travel with the fact because a rejected block later asks for
        // rows to be promoted, and it can name only rows that are known and not core already.
        for (auto& row : rows)
            snapshot.facts.push_back(
                ValidationFact{std::move(row.arguments), row.row_id, row.predicate_id, static_cast<uint8_t>(row.core)});
        TW_TRY_STATUS(index_validation_facts(snapshot, &control));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking validation snapshot"));
    }
    const uint64_t entries = common::saturating_add(snapshot.facts.size(), snapshot.node_map.size());
    uint64_t bytes;
    // Reports an estimate of 40 bytes for each fact and node, so 1000 facts and 200 nodes count as
    // 48000. A product that does not fit becomes the largest value; wrapped around, it could look
    // small and slip under a memory limit.
    if (__builtin_mul_overflow(entries, uint64_t{40}, &bytes)) bytes = std::numeric_limits<uint64_t>::max();
    TW_TRY_STATUS(blocking_observe_memory(control, bytes));
    TW_TRY_STATUS(blocking_poll(control));
    return snapshot;
}

// ---- primitives -------------------------------------------------------------------------

ComponentStatus charge_validation_match(ValidationMatchCounter& counter) {
    // The count rises before it is compared, so a limit of 3 lets three charges pass and fails the
    // fourth. It stops at the largest value instead of wrapping to zero. A missing control or a
    // stride of zero turns polling off but leaves the limit in force.
    if (counter.count != std::numeric_limits<uint64_t>::max()) ++counter.count;
    if (counter.count > counter.limit)
        return common::fail(blocking_limit("blocking validation match limit exceeded", "blocking_validation_matches",
                                           counter.count, counter.limit));
    if (counter.control && counter.stride != 0 && counter.count % counter.stride == 0)
        return blocking_poll(*counter.control);
    return {};
}

bool validation_contains(const ValidationSnapshot& snapshot, uint32_t predicate_id,
                         std::span<const NodeHandle> arguments) {
    auto it = snapshot.predicate_index.find(predicate_id);
    if (it == snapshot.predicate_index.end()) return false;
    const auto& positions = it->second;
    // The list holds positions, so each probe looks up the fact behind one. The search ends at the
    // first fact not below the wanted arguments, which may be a larger one, hence the equality
    // test that follows.
    auto at = std::lower_bound(positions.begin(), positions.end(), arguments, [&](uint32_t pos, const auto& args) {
        return compare_arguments(snapshot.facts[pos].arguments, args) < 0;
    });
    return at != positions.end() && compare_arguments(snapshot.facts[*at].arguments, arguments) == 0;
}

// Tells whether an atom is true under the bindings and the substitutions of the context. The
// matcher uses it for label atoms and the judges for heads, so both see a blocked node in the same
// way.
ComponentResult<bool> validation_atom_holds(std::span<const CheckedPredicate> predicates,
                                            const ValidationSnapshot& snapshot, const Atom& atom,
                                            const ValidationBindings& bindings, const ValidationContext& context) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_of(predicates, atom.predicate_id));
    HandleList arguments;
    for (const auto& term : atom.arguments) {
        auto node = term_node(snapshot, atom, predicate->kind, term, bindings, context);
        // An unbound variable or an individual without a node makes the atom false, not an error.
        // For a head atom this means it cannot rescue the match.
        if (!node) return false;
        arguments.push_back(*node);
    }
    const Variable* first = arguments.size() == 1 ? object_variable(atom.arguments[0]) : nullptr;
    // Only labels are read through the blocker; edges stay where they are. With variable 1 bound
    // to s, and s blocked by t, A(1) tests A on t while R(0,1) still tests the edge to s. A listed
    // node that has no blocker shows its own labels.
    if (is_label_kind(predicate->kind) && first && context.blocker_substitution) {
        const uint32_t variable = first->index;
        const auto& list = *context.blocker_substitution;
        if (std::find(list.begin(), list.end(), variable) != list.end()) {
            auto node = snapshot.node_map.find(arguments[0]);
            if (node == snapshot.node_map.end()) return common::fail(non_active_node_error());
            if (node->second.blocker) arguments[0] = *node->second.blocker;
        }
    }
    // Equality is decided by comparing the nodes, without looking for a fact. An annotated
    // equality is treated the same way here, its further arguments playing no part.
    if (is_equality_kind(predicate->kind)) return arguments.size() >= 2 && arguments[0] == arguments[1];
    // In the model a saturated tableau describes, active object nodes are
    // distinct elements: an inequality between two of them holds whether or
    // not it was ever derived as a fact (a fold makes matches whose heads the
    // tableau never saw, such as an edge moved onto the blocker). Two data
    // nodes may still carry one value, so for them the fact decides.
    if (predicate->kind == PredicateKind::inequality && arguments.size() == 2 && arguments[0] != arguments[1]) {
        const auto& objects = snapshot.object_nodes;
        if (std::binary_search(objects.begin(), objects.end(), arguments[0]) &&
            std::binary_search(objects.begin(), objects.end(), arguments[1]))
            return true;
    }
    return validation_contains(snapshot, atom.predicate_id, arguments);
}

// Joins the neighbours over every predicate of the role. The set drops a neighbour that two
// predicates both reach, so it is not counted twice against a cardinality, and it leaves the
// result ascending, as the binary searches in at_least_at_blocker need.
ComponentResult<std::vector<NodeHandle>> validation_role_neighbours(
    const std::map<uint32_t, std::vector<uint32_t>>& role_map, const ValidationSnapshot& snapshot,
    std::optional<uint32_t> role_id, NodeHandle node) {
    if (!role_id) return common::fail(blocking_invariant("at-least predicate has no role ID"));
    std::set<NodeHandle> out;
    auto listed = role_map.find(*role_id);
    if (listed != role_map.end()) {
        for (uint32_t predicate : listed->second) {
            auto it = snapshot.predicate_index.find(predicate);
            if (it == snapshot.predicate_index.end()) continue;
            // Positions are sorted by arguments, so the facts whose first
            // argument is the node are one run.
            const auto& positions = it->second;
            // Facts without arguments sort first and are stepped over. The walk then starts at the
            // first fact whose first argument is not below the node and stops as soon as that
            // argument changes.
            auto first = std::partition_point(positions.begin(), positions.end(), [&](uint32_t pos) {
                const auto& args = snapshot.facts[pos].arguments;
                return args.empty() || args[0] < node;
            });
            for (auto at = first; at != positions.end(); ++at) {
                const auto& fact = snapshot.facts[*at];
                if (fact.arguments.empty() || fact.arguments[0] != node) break;
                if (fact.arguments.size() == 2) out.insert(fact.arguments[1]);
            }
        }
    }
    return std::vector<NodeHandle>(out.begin(), out.end());
}

// Gives the labels a node carries itself, without looking through a blocker. The ascending order
// is needed by the symmetric difference in the repair step.
std::vector<uint32_t> validation_node_labels(const std::set<uint32_t>& concept_predicates,
                                             const ValidationSnapshot& snapshot, NodeHandle node) {
    std::set<uint32_t> out;
    auto it = snapshot.unary_index.find(node);
    if (it == snapshot.unary_index.end()) return {};
    for (uint32_t pos : it->second)
        if (concept_predicates.contains(snapshot.facts[pos].predicate_id)) out.insert(snapshot.facts[pos].predicate_id);
    return std::vector<uint32_t>(out.begin(), out.end());
}

// Shifts a predicate ID past the clause count so that it can share one list with clause IDs: with
// 100 clauses, predicate 7 becomes 107. The two kinds stay apart as long as clause IDs are below
// the count. A sum that does not fit is an error, since a wrapped value would name some clause.
ComponentResult<uint32_t> validation_violation_id(uint64_t clause_count, uint32_t base) {
    if (clause_count > std::numeric_limits<uint32_t>::max())
        return common::fail(blocking_invariant("compiled clause count exceeds validation ID domain"));
    auto sum = common::checked_add_u32(base, static_cast<uint32_t>(clause_count));
    if (!sum) return common::fail(blocking_invariant("blocking validation violation ID overflow"));
    return *sum;
}

// Picks the blocks that still need checking: nodes blocked directly and not from the cache. Nodes
// that are blocked only indirectly are left out. The list may be exactly as long as the limit; one
// block more is an error.
ComponentResult<std::vector<ProvisionalBlock>> collect_provisional_blocks(const BlockingState& state) {
    if (!state.stored_projection) return common::fail(blocking_invariant("blocking projection is unavailable"));
    std::vector<ProvisionalBlock> out;
    try {
        for (const auto& a : collect_blocking_assignments(state))
            if (a.blocked && a.directly && !a.cached) out.push_back(ProvisionalBlock{a.blocker, a.node});
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("provisional block list"));
    }
    if (out.size() > state.limits.blocking_validation_blocks)
        return common::fail(blocking_limit("blocking validation block limit exceeded", "blocking_validation_blocks",
                                           out.size(), state.limits.blocking_validation_blocks));
    return out;
}

// ---- body matching ----------------------------------------------------------------------

namespace {

enum class MatchStep { next, stop };
using CompleteMatch = std::function<ComponentResult<MatchStep>(const ValidationBindings&)>;

// The resumable state of one body atom. The cursor says which candidate comes next, and bound_here
// names the variables this atom bound, so they can be taken back before another candidate is
// tried. The positions point into an index of the snapshot, which must not change during the
// enumeration.
struct Frame {
    uint32_t body_index = 0;
    size_t next = 0;
    size_t end = 0;
    const std::vector<uint32_t>* positions = nullptr;  // the fact candidates, once chosen
    // Marks an atom that is a single yes-or-no test as used. Without it the loop in run would come
    // back to the frame and get the same match again and again.
    bool single_done = false;
    std::vector<uint32_t> bound_here;
};

// How cheaply an atom is matched once the variables of `bound` are bound:
// fully bound atoms and equalities with a side bound are one test, a fact
// with one bound argument reads its run of the index, an unbound fact reads
// every fact of its predicate, an unbound label tries every node.
int join_score(const Atom& atom, PredicateKind kind, const std::set<uint32_t>& bound) {
    // An individual counts as known, like a bound variable. With only variable 0 bound, A(0)
    // scores 4, R(0,1) scores 3, S(1,2) scores 2 and A(2) scores 1.
    size_t known = 0;
    for (const auto& term : atom.arguments) {
        const Variable* v = object_variable(term);
        if (!v || bound.contains(v->index)) ++known;
    }
    if (!atom.arguments.empty() && known == atom.arguments.size()) return 4;
    if (kind == PredicateKind::equality && known > 0) return 4;
    if (known > 0) return 3;
    return is_label_kind(kind) ? 1 : 2;
}

// Finds body matches by depth-first search, one frame per atom, each candidate charged to the
// counter. It keeps references only, so the validator, the snapshot and the counter have to
// outlive it.
class BodyMatcher {
public:
    BodyMatcher(const BlockingValidator& validator, const ValidationSnapshot& snapshot, ValidationMatchCounter& counter)
        : validator_(validator), snapshot_(snapshot), counter_(counter) {}

    // Enumerates the body matches of a clause from the start bindings (every
    // body atom but `skipped`, which the caller has matched); returns true
    // when the callback stopped the enumeration. The atoms are joined in the
    // order `plan` gives, so the enumeration reads bound arguments first.
    ComponentResult<bool> run(const CheckedClause& clause, ValidationBindings bindings,
                              const ValidationContext& context, const CompleteMatch& complete,
                              std::optional<uint32_t> skipped = std::nullopt) {
        TW_TRY_ASSIGN(std::vector<uint32_t> order, plan(clause, bindings, skipped));
        // The body is empty or its only atom was the skipped one. The start bindings are then the
        // one complete match and still have to be judged.
        if (order.empty()) {
            TW_TRY_ASSIGN(MatchStep step, complete(bindings));
            return step == MatchStep::stop;
        }
        std::vector<Frame> frames;
        frames.push_back(Frame{order[0], 0, 0, nullptr, false, {}});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            // The top frame is visited again after a deeper frame runs out or a full match was
            // reported. Its old bindings have to go first: left in place, advance would take those
            // variables as fixed and accept only candidates equal to the last one.
            for (uint32_t v : frame.bound_here) bindings.erase(v);
            frame.bound_here.clear();
            TW_TRY_ASSIGN(bool matched, advance(clause.body[frame.body_index], frame, bindings, context));
            if (!matched) {
                frames.pop_back();
                continue;
            }
            if (frames.size() == order.size()) {
                TW_TRY_ASSIGN(MatchStep step, complete(bindings));
                if (step == MatchStep::stop) return true;
            } else {
                // Adding a frame may move the others in memory, so the reference taken above is
                // not used after this. The next round fetches it again.
                frames.push_back(Frame{order[frames.size()], 0, 0, nullptr, false, {}});
            }
        }
        return false;
    }

private:
    // The clause's join order (or body order) with the cheapest atom first at
    // every step, ties kept in that order.
    ComponentResult<std::vector<uint32_t>> plan(const CheckedClause& clause, const ValidationBindings& bindings,
                                                std::optional<uint32_t> skipped) const {
        std::vector<uint32_t> stored;
        // A join order is used only when it has one entry per body atom; otherwise the atoms are
        // taken as written. The entries are checked against the body before the first one is used
        // as an index.
        if (clause.join_order.size() == clause.body.size()) {
            for (uint32_t i : clause.join_order) stored.push_back(i);
        } else {
            for (uint32_t i = 0; i < clause.body.size(); ++i) stored.push_back(i);
        }
        for (uint32_t i : stored)
            if (i >= clause.body.size()) return common::fail(blocking_invariant("join order references a missing atom"));
        if (skipped) stored.erase(std::remove(stored.begin(), stored.end(), *skipped), stored.end());
        std::set<uint32_t> bound;
        for (const auto& [variable, node] : bindings) bound.insert(variable);
        std::vector<uint32_t> order;
        while (!stored.empty()) {
            size_t best = 0;
            int best_score = -1;
            for (size_t k = 0; k < stored.size(); ++k) {
                const Atom& atom = clause.body[stored[k]];
                TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_of(validator_.predicates, atom.predicate_id));
                const int score = join_score(atom, predicate->kind, bound);
                // Only a strictly better score replaces the choice, so ties keep the stored order.
                // With 0 bound and the body A(1), R(0,1), B(0), the plan is B(0), then R(0,1),
                // then A(1). Taken in that order, A(1) is one test on a bound node instead of a
                // try of every object node.
                if (score > best_score) {
                    best = k;
                    best_score = score;
                }
            }
            order.push_back(stored[best]);
            for (const auto& term : clause.body[stored[best]].arguments)
                if (const Variable* v = object_variable(term)) bound.insert(v->index);
            stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(best));
        }
        return order;
    }

    void bind(ValidationBindings& bindings, Frame& frame, uint32_t variable, NodeHandle node) {
        bindings[variable] = node;
        frame.bound_here.push_back(variable);
    }

    // Moves a frame to its next candidate. True means the bindings now hold a match for this atom;
    // false means it has none left. Each call goes on where the last one stopped, so the frame
    // must belong to this atom and its earlier bindings must be cleared.
    ComponentResult<bool> advance(const Atom& atom, Frame& frame, ValidationBindings& bindings,
                                  const ValidationContext& context) {
        TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_of(validator_.predicates, atom.predicate_id));
        const PredicateKind kind = predicate->kind;
        auto resolved = [&](size_t i) {
            return term_node(snapshot_, atom, kind, atom.arguments[i], bindings, context);
        };
        // An unbound variable at position i, which a candidate may bind.
        auto open_variable = [&](size_t i) -> const Variable* {
            const Variable* v = object_variable(atom.arguments[i]);
            return v && !bindings.contains(v->index) ? v : nullptr;
        };
        if (is_label_kind(kind) && atom.arguments.size() <= 1) {
            const bool term_ok = atom.arguments.size() == 1 &&
                                 (object_variable(atom.arguments[0]) ||
                                  std::holds_alternative<rules::IndividualTerm>(atom.arguments[0]));
            if (!term_ok) return common::fail(blocking_invariant("validated concept body atom lacks an object variable"));
            const Variable* v = open_variable(0);
            if (!v) {
                if (frame.single_done) return false;
                frame.single_done = true;
                TW_TRY_STATUS(charge_validation_match(counter_));
                return validation_atom_holds(validator_.predicates, snapshot_, atom, bindings, context);
            }
            // Tries the object nodes through validation_atom_holds and not through the label
            // facts, because a blocked node may match by a label that only its blocker has. The
            // variable is bound before the test, which reads it, and is removed at once on
            // failure. It is noted in the frame only when the node stays.
            while (frame.next < snapshot_.object_nodes.size()) {
                const NodeHandle node = snapshot_.object_nodes[frame.next++];
                TW_TRY_STATUS(charge_validation_match(counter_));
                bindings[v->index] = node;
                TW_TRY_ASSIGN(bool holds, validation_atom_holds(validator_.predicates, snapshot_, atom, bindings, context));
                if (holds) {
                    frame.bound_here.push_back(v->index);
                    return true;
                }
                bindings.erase(v->index);
            }
            return false;
        }
        if (kind == PredicateKind::equality && atom.arguments.size() >= 2) {
            // Equality is identity of nodes: a bound side binds the other.
            const auto a = resolved(0), b = resolved(1);
            const Variable* va = open_variable(0);
            const Variable* vb = open_variable(1);
            // At least one side has a node and the other is either known or open, so there is one
            // outcome: compare the two, or copy the node to the open side.
            if ((a || va) && (b || vb) && (a || b)) {
                if (frame.single_done) return false;
                frame.single_done = true;
                TW_TRY_STATUS(charge_validation_match(counter_));
                if (a && b) return *a == *b;
                if (a) bind(bindings, frame, vb->index, *a);
                else bind(bindings, frame, va->index, *b);
                return true;
            }
            if (!va || !vb) return false;  // an individual without a node
            if (frame.next >= snapshot_.object_nodes.size()) return false;
            const NodeHandle node = snapshot_.object_nodes[frame.next++];
            TW_TRY_STATUS(charge_validation_match(counter_));
            // Both sides are open, so each object node is tried as the value of both. For an
            // equality of a variable with itself one binding is enough.
            bind(bindings, frame, va->index, node);
            if (vb->index != va->index) bind(bindings, frame, vb->index, node);
            return true;
        }
        // The range of candidates is chosen on the first call and kept for later ones. The
        // bindings from earlier atoms do not change while this frame is on the stack, so the range
        // stays right.
        if (!frame.positions) {
            auto listed = snapshot_.predicate_index.find(atom.predicate_id);
            if (listed == snapshot_.predicate_index.end()) return false;
            frame.positions = &listed->second;
            frame.next = 0;
            frame.end = listed->second.size();
            // Facts are sorted by arguments, so those with a given first
            // argument are one run; the second-argument index has the runs
            // of a given second argument.
            const auto first = atom.arguments.empty() ? std::nullopt : resolved(0);
            const auto second = atom.arguments.size() == 2 && !first ? resolved(1) : std::nullopt;
            if (first) {
                const auto& p = *frame.positions;
                auto lo = std::partition_point(p.begin(), p.end(), [&](uint32_t pos) {
                    const auto& args = snapshot_.facts[pos].arguments;
                    return args.empty() || args[0] < *first;
                });
                auto hi = std::partition_point(lo, p.end(), [&](uint32_t pos) {
                    const auto& args = snapshot_.facts[pos].arguments;
                    return !args.empty() && args[0] == *first;
                });
                frame.next = static_cast<size_t>(lo - p.begin());
                frame.end = static_cast<size_t>(hi - p.begin());
            } else if (second) {
                auto by_second = snapshot_.second_index.find(atom.predicate_id);
                if (by_second == snapshot_.second_index.end()) return false;
                const auto& p = by_second->second;
                auto lo = std::partition_point(p.begin(), p.end(), [&](uint32_t pos) {
                    return snapshot_.facts[pos].arguments[1] < *second;
                });
                auto hi = std::partition_point(lo, p.end(), [&](uint32_t pos) {
                    return snapshot_.facts[pos].arguments[1] == *second;
                });
                frame.positions = &p;
                frame.next = static_cast<size_t>(lo - p.begin());
                frame.end = static_cast<size_t>(hi - p.begin());
            }
        }
        while (frame.next < frame.end) {
            const ValidationFact& fact = snapshot_.facts[(*frame.positions)[frame.next++]];
            TW_TRY_STATUS(charge_validation_match(counter_));
            if (fact.arguments.size() != atom.arguments.size())
                return common::fail(blocking_invariant("active fact arity differs from its validated predicate"));
            bool agrees = true;
            for (size_t i = 0; agrees && i < atom.arguments.size(); ++i) {
                // Each position is resolved anew, so a variable bound at position 0 already limits
                // position 1. For R(1,1) and the fact (a,b), variable 1 takes a and then disagrees
                // with b. A term that is neither resolved nor open, such as an individual without
                // a node, fits no fact.
                if (auto bound = resolved(i)) {
                    agrees = *bound == fact.arguments[i];
                } else if (const Variable* v = open_variable(i)) {
                    bind(bindings, frame, v->index, fact.arguments[i]);
                } else {
                    agrees = false;
                }
            }
            if (agrees) return true;
            // A candidate may fail after binding its first variables. Those have to be undone
            // here, or they would restrict the next fact.
            for (uint32_t v : frame.bound_here) bindings.erase(v);
            frame.bound_here.clear();
        }
        return false;
    }

    const BlockingValidator& validator_;
    const ValidationSnapshot& snapshot_;
    ValidationMatchCounter& counter_;
};

}  // namespace

// ---- the folded tableau -------------------------------------------------------------------

namespace {

struct MovedFact {
    uint32_t predicate_id = 0;
    HandleList arguments;  // as folded
    NodeHandle blocked;    // the directly blocked node it was moved from
};

// The moved facts are also among the facts of the snapshot. The separate list serves as the
// starting points of the violation search and remembers which block each one came from.
struct Fold {
    ValidationSnapshot snapshot;
    std::vector<MovedFact> moved;
};

// Builds the structure that the blocks promise: blocked nodes disappear and an edge from a parent
// to a blocked child leads to the blocker instead. If x is blocked by y, R(p,x) becomes R(p,y).
// The original snapshot is left unchanged, and a null control turns off polling and the memory
// report.
ComponentResult<Fold> fold_snapshot(const ValidationSnapshot& snapshot, lib::OperationControl* control) {
    Fold fold;
    ValidationSnapshot& folded = fold.snapshot;
    // A node survives when it is active and has no blocker. Nodes blocked indirectly are dropped
    // too if they record a blocker.
    auto kept = [&](NodeHandle n) {
        auto it = snapshot.node_map.find(n);
        return it != snapshot.node_map.end() && !it->second.blocker;
    };
    for (const auto& [handle, node] : snapshot.node_map)
        if (!node.blocker) folded.node_map.emplace(handle, ValidationNode{node.parent, std::nullopt, node.creation_id, 0});
    for (NodeHandle n : snapshot.object_nodes)
        if (kept(n)) folded.object_nodes.push_back(n);
    for (const auto& [individual, node] : snapshot.individual_nodes)
        if (kept(node)) folded.individual_nodes.emplace(individual, node);
    for (const ValidationFact& fact : snapshot.facts) {
        bool all_kept = true;
        for (NodeHandle n : fact.arguments) all_kept = all_kept && kept(n);
        if (all_kept) {
            folded.facts.push_back(fact);
            continue;
        }
        // Unary facts of a removed node are dropped because the blocker keeps labels of its own.
        // Only facts with two arguments can join a kept node to a blocked one.
        if (fact.arguments.size() != 2) continue;
        for (size_t i = 0; i < 2; ++i) {
            const NodeHandle b = fact.arguments[i], other = fact.arguments[1 - i];
            auto it = snapshot.node_map.find(b);
            if (it == snapshot.node_map.end() || !it->second.directly_blocked || !it->second.blocker) continue;
            // Only the edge between a blocked node and its own parent is moved, in either
            // direction. Other edges of a blocked node, such as those to its children, are left
            // out. The blocker has to be kept as well, or the edge would end in a node the fold
            // does not have.
            if (it->second.parent != std::optional<NodeHandle>(other) || !kept(other) || !kept(*it->second.blocker))
                continue;
            ValidationFact moved = fact;
            moved.arguments[i] = *it->second.blocker;
            // The arguments are copied here before the fact is moved into the snapshot on the next
            // line; the other way round, this record would get an emptied list.
            fold.moved.push_back(MovedFact{fact.predicate_id, moved.arguments, b});
            folded.facts.push_back(std::move(moved));
            break;
        }
    }
    TW_TRY_STATUS(index_validation_facts(folded, control));
    if (control) {
        const uint64_t entries = common::saturating_add(folded.facts.size(), folded.node_map.size());
        uint64_t bytes;
        if (__builtin_mul_overflow(entries, uint64_t{40}, &bytes)) bytes = std::numeric_limits<uint64_t>::max();
        TW_TRY_STATUS(blocking_observe_memory(*control, bytes));
    }
    return fold;
}

}  // namespace

// Looks for the first contradiction that the fold creates and names the block behind it, or
// returns nothing. It tests clashes between single facts first, then the clauses that could not be
// compiled. Matches made only of facts that did not move are not searched, because the fold did
// not bring them about.
ComponentResult<std::optional<FoldViolation>> find_fold_violation(const BlockingValidator& validator,
                                                                  const ValidationSnapshot& snapshot,
                                                                  ValidationMatchCounter& counter) {
    try {
        TW_TRY_ASSIGN(Fold fold, fold_snapshot(snapshot, counter.control));
        const ValidationSnapshot& folded = fold.snapshot;
        const uint64_t clause_count = validator.clauses.size();
        for (const MovedFact& moved : fold.moved) {
            TW_TRY_STATUS(charge_validation_match(counter));
            TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_of(validator.predicates, moved.predicate_id));
            // An inequality between a parent and its child turns into one of a node with itself
            // when the parent is also the blocker: with x blocked by p, (p,x) becomes (p,p).
            const bool self_unequal = predicate->kind == PredicateKind::inequality && moved.arguments.size() == 2 &&
                                      moved.arguments[0] == moved.arguments[1];
            // The moved fact may meet its opposite at the blocker. If R(p,x) moves to R(p,y) while
            // the negated role already holds for (p,y), the two cannot both stand.
            const bool complement = predicate->opposite_predicate_id &&
                                    validation_contains(folded, *predicate->opposite_predicate_id, moved.arguments);
            if (self_unequal || complement) {
                TW_TRY_ASSIGN(uint32_t id, validation_violation_id(clause_count, moved.predicate_id));
                return std::optional<FoldViolation>(FoldViolation{moved.blocked, id});
            }
        }
        BodyMatcher matcher(validator, folded, counter);
        const ValidationContext context;
        for (uint32_t index : validator.folded_clauses) {
            const CheckedClause& clause = validator.clauses[index];
            for (const MovedFact& moved : fold.moved) {
                // One moved fact is tried at each body atom it could fill, since a predicate may
                // occur more than once. In R(0,1), R(1,2) the edge can be the first step or the
                // second, and the two give different matches. The matcher then fills in the other
                // atoms.
                for (uint32_t j = 0; j < clause.body.size(); ++j) {
                    const Atom& seed = clause.body[j];
                    if (seed.predicate_id != moved.predicate_id || seed.arguments.size() != moved.arguments.size())
                        continue;
                    TW_TRY_STATUS(charge_validation_match(counter));
                    ValidationBindings start;
                    bool agrees = true;
                    for (size_t i = 0; agrees && i < seed.arguments.size(); ++i) {
                        const rules::Term& term = seed.arguments[i];
                        if (const Variable* v = object_variable(term)) {
                            // A variable seen before keeps its first node and has to agree with
                            // it. The seed R(1,1) therefore fits a moved edge only when both of
                            // its ends are the same node.
                            auto [it, fresh] = start.emplace(v->index, moved.arguments[i]);
                            agrees = fresh || it->second == moved.arguments[i];
                        } else if (const auto* individual = std::get_if<rules::IndividualTerm>(&term)) {
                            auto it = folded.individual_nodes.find(individual->individual_id);
                            agrees = it != folded.individual_nodes.end() && it->second == moved.arguments[i];
                        } else {
                            agrees = false;
                        }
                    }
                    if (!agrees) continue;
                    bool violated = false;
                    // One true head atom satisfies the clause, and the search goes on. A clause
                    // with an empty head has nothing to satisfy it, so its first full match is a
                    // violation.
                    CompleteMatch judge = [&](const ValidationBindings& bindings) -> ComponentResult<MatchStep> {
                        for (const Atom& head : clause.head) {
                            TW_TRY_ASSIGN(bool holds,
                                          validation_atom_holds(validator.predicates, folded, head, bindings, context));
                            if (holds) return MatchStep::next;
                        }
                        violated = true;
                        return MatchStep::stop;
                    };
                    // The context is empty because the fold has already moved the edges;
                    // substituting again would apply the blocking twice. The seed atom j is
                    // skipped, as the start bindings already match it.
                    TW_TRY_STATUS(matcher.run(clause, start, context, judge, j));
                    if (violated) return std::optional<FoldViolation>(FoldViolation{moved.blocked, clause.clause_id});
                }
            }
        }
        return std::optional<FoldViolation>();
    } catch (const std::bad_alloc&) {
        return common::fail(blocking_allocation_failed("folded blocking validation"));
    }
}

namespace {

struct BlockVerdict {
    bool valid = true;
    std::vector<uint32_t> violation_ids;
    bool any_blocker = false;  // the violation holds whichever node blocks x
};

// Checks one block: x is the blocked node, y its blocker, p the parent of x and q the parent of y,
// if it has one. Two checks look from p at its neighbours with blocked ones replaced, and two look
// at y with p in the place of q. It holds references, so it lives no longer than the check of its
// block.
struct BlockChecker {
    const BlockingValidator& validator;
    const ValidationSnapshot& snapshot;
    ValidationMatchCounter& counter;
    NodeHandle x, y, p;
    std::optional<NodeHandle> q;
    // The pass's first failing match in the folded tableau, if any.
    const std::optional<FoldViolation>& fold;

    const ValidationNode* info(NodeHandle n) const {
        auto it = snapshot.node_map.find(n);
        return it == snapshot.node_map.end() ? nullptr : &it->second;
    }
    // Reads the node's own facts without looking through a blocker. Callers that want the
    // blocker's view pass the blocker.
    bool holds_on(uint32_t predicate, NodeHandle n) const {
        return validation_contains(snapshot, predicate, std::span<const NodeHandle>(&n, 1));
    }

    // The unary at-least facts on a node: (predicate, cardinality, role, filler).
    ComponentResult<std::vector<const CheckedPredicate*>> at_least_on(NodeHandle n) const {
        std::vector<const CheckedPredicate*> out;
        auto listed = snapshot.unary_index.find(n);
        if (listed == snapshot.unary_index.end()) return out;
        for (uint32_t pos : listed->second) {
            const ValidationFact& fact = snapshot.facts[pos];
            TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_of(validator.predicates, fact.predicate_id));
            if (predicate->kind != PredicateKind::at_least_object) continue;
            // Checked once here so that the callers may dereference the cardinality and the filler
            // directly.
            if (!predicate->cardinality || !predicate->filler_predicate_id)
                return common::fail(blocking_invariant("at-least predicate metadata is incomplete"));
            out.push_back(predicate);
        }
        return out;
    }

    // Checks that p still has enough neighbours once blocked ones show their blockers' labels. Say
    // p needs two, one unblocked neighbour has the filler, and x has it but y does not: the count
    // is 1 and x is reported. The result is the predicate that fails, or nothing.
    ComponentResult<std::optional<uint32_t>> at_least_at_parent() {
        TW_TRY_ASSIGN(auto facts, at_least_on(p));
        for (const CheckedPredicate* predicate : facts) {
            const uint32_t n = *predicate->cardinality;
            const uint32_t filler = *predicate->filler_predicate_id;
            TW_TRY_ASSIGN(auto neighbours, validation_role_neighbours(validator.role_map, snapshot, predicate->role_id, p));
            uint64_t count = 0;
            std::vector<NodeHandle> lent;
            for (NodeHandle s : neighbours) {
                TW_TRY_STATUS(charge_validation_match(counter));
                const ValidationNode* s_info = info(s);
                if (!s_info) return common::fail(non_active_node_error());
                const NodeHandle shown = s_info->blocker.value_or(s);
                // A neighbour counts when the node shown in its place has the filler. If only the
                // neighbour itself has it, blocking has taken it away from p, and the neighbour
                // joins the candidates for blame.
                if (holds_on(filler, shown)) count = common::saturating_add(count, 1);
                else if (shown != s && holds_on(filler, s)) lent.push_back(s);
            }
            if (count >= n) continue;
            // Oldest first, with the handle to settle ties, so that each block of the pass blames
            // the same nodes for one shortage.
            std::stable_sort(lent.begin(), lent.end(), [&](NodeHandle a, NodeHandle b) {
                const ValidationNode* ia = info(a);
                const ValidationNode* ib = info(b);
                if (!ia || !ib) return ia != nullptr && ib == nullptr;
                if (ia->creation_id != ib->creation_id) return ia->creation_id < ib->creation_id;
                return a < b;
            });
            // As many neighbours are blamed as are missing, not all that lost the filler. If one
            // is missing and an older sibling stands before x in the list, x passes this check and
            // the sibling is reported when its own block is examined. The count is below n here,
            // so the difference is positive.
            const uint64_t deficit = n - count;
            for (uint64_t i = 0; i < lent.size() && i < deficit; ++i)
                if (lent[i] == x) return std::optional<uint32_t>(predicate->predicate_id);
        }
        return std::optional<uint32_t>();
    }

    // Checks the at-least facts that y may have met with the help of its parent. The copy of y
    // below p has p above it and not q, so q must be replaceable. This reads q without a test, and
    // run calls it only when y has a parent.
    ComponentResult<std::optional<uint32_t>> at_least_at_blocker() {
        TW_TRY_ASSIGN(auto facts, at_least_on(y));
        for (const CheckedPredicate* predicate : facts) {
            const uint32_t n = *predicate->cardinality;
            const uint32_t filler = *predicate->filler_predicate_id;
            TW_TRY_ASSIGN(auto of_y, validation_role_neighbours(validator.role_map, snapshot, predicate->role_id, y));
            // If q is not a neighbour with the filler, y never counted it and loses nothing. If p
            // can take over the same part for x, one neighbour is exchanged for another and the
            // number stays the same.
            if (!std::binary_search(of_y.begin(), of_y.end(), *q) || !holds_on(filler, *q)) continue;
            TW_TRY_ASSIGN(auto of_x, validation_role_neighbours(validator.role_map, snapshot, predicate->role_id, x));
            if (std::binary_search(of_x.begin(), of_x.end(), p) && holds_on(filler, p)) continue;
            uint64_t count = 0;
            for (NodeHandle s : of_y) {
                if (s == *q) continue;
                TW_TRY_STATUS(charge_validation_match(counter));
                if (holds_on(filler, s)) count = common::saturating_add(count, 1);
            }
            // The remaining neighbours have to suffice alone. With a cardinality of 2, q and one
            // other neighbour satisfied y, but without q the count is 1 and the block fails.
            if (count < n) return std::optional<uint32_t>(predicate->predicate_id);
        }
        return std::optional<uint32_t>();
    }

    // Check 2: the clauses around p, blocked neighbours seen through their blockers.
    ComponentResult<std::optional<uint32_t>> clauses_at_parent() {
        BodyMatcher matcher(validator, snapshot, counter);
        for (const auto& compiled : validator.compiled_clauses) {
            const CheckedClause& clause = validator.clauses[compiled.source_clause];
            ValidationContext context;
            context.blocker_substitution = &compiled.neighbour_variables;
            bool violated = false;
            CompleteMatch judge = [&](const ValidationBindings& bindings) -> ComponentResult<MatchStep> {
                std::vector<uint32_t> blocked_vars;
                for (uint32_t v : compiled.neighbour_variables) {
                    auto b = bindings.find(v);
                    if (b == bindings.end()) continue;
                    const ValidationNode* node = info(b->second);
                    if (!node) return common::fail(non_active_node_error());
                    if (node->blocker) blocked_vars.push_back(v);
                }
                // No neighbour in this match is blocked, so no label was read from elsewhere and
                // the match says nothing about a block.
                if (blocked_vars.empty()) return MatchStep::next;
                for (const Atom& head : clause.head) {
                    TW_TRY_ASSIGN(bool holds, validation_atom_holds(validator.predicates, snapshot, head, bindings, context));
                    if (holds) return MatchStep::next;
                }
                struct Item {
                    uint32_t variable, creation;
                    NodeHandle node;
                };
                std::vector<Item> items;
                for (const auto* list : {&clause.body, &clause.head}) {
                    for (const Atom& atom : *list) {
                        TW_TRY_ASSIGN(const CheckedPredicate* predicate,
                                      predicate_of(validator.predicates, atom.predicate_id));
                        if (!is_label_kind(predicate->kind) || atom.arguments.size() != 1) continue;
                        const Variable* v = object_variable(atom.arguments[0]);
                        if (!v || !std::binary_search(compiled.neighbour_variables.begin(),
                                                      compiled.neighbour_variables.end(), v->index))
                            continue;
                        auto b = bindings.find(v->index);
                        if (b == bindings.end()) continue;
                        const ValidationNode* node = info(b->second);
                        if (!node) return common::fail(non_active_node_error());
                        if (!node->blocker || *node->blocker == b->second) continue;
                        // A match can involve several blocked neighbours, and one of them has to
                        // take the blame. First choice are those where the blocker has a label
                        // named by the clause that the node itself lacks, since such a borrowed
                        // label can create the match.
                        if (holds_on(atom.predicate_id, *node->blocker) && !holds_on(atom.predicate_id, b->second))
                            items.push_back(Item{v->index, node->creation_id, b->second});
                    }
                }
                // No label was borrowed, so the failure comes from one that the blocker lacks. All
                // blocked neighbours of the match then become candidates.
                if (items.empty()) {
                    for (uint32_t v : blocked_vars) {
                        const NodeHandle n = bindings.at(v);
                        items.push_back(Item{v, info(n)->creation_id, n});
                    }
                }
                std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                    if (a.variable != b.variable) return a.variable < b.variable;
                    if (a.creation != b.creation) return a.creation < b.creation;
                    return a.node < b.node;
                });
                // The sort gives the same culprit for every block that meets this match. When it
                // is not x, the match is passed over and left to the culprit's own block. The
                // enumeration goes on, as a later match may still blame x.
                if (items.front().node != x) return MatchStep::next;
                violated = true;
                return MatchStep::stop;
            };
            // Fixing the centre at p before the search limits the matches to p and its neighbours,
            // so role atoms start with a bound argument.
            ValidationBindings start{{compiled.centre_variable, p}};
            TW_TRY_STATUS(matcher.run(clause, start, context, judge));
            if (violated) return std::optional<uint32_t>(clause.clause_id);
        }
        return std::optional<uint32_t>();
    }

    // Check 4: the clauses around y with x standing in y's place towards p.
    ComponentResult<std::optional<uint32_t>> clauses_at_blocker() {
        BodyMatcher matcher(validator, snapshot, counter);
        for (const auto& compiled : validator.compiled_clauses) {
            const CheckedClause& clause = validator.clauses[compiled.source_clause];
            // Each neighbour variable in turn is the one that stands for p. For R(0,1), S(0,2),
            // A(0) and the choice of 1, the edge R is read between x and p, while S and A are read
            // at y. This is how the copy of y looks from inside.
            for (uint32_t v : compiled.neighbour_variables) {
                ValidationContext context;
                context.role_substitution = std::make_pair(v, x);
                context.centre = compiled.centre_variable;
                bool violated = false;
                CompleteMatch judge = [&](const ValidationBindings& bindings) -> ComponentResult<MatchStep> {
                    if (q) {
                        for (uint32_t other : compiled.neighbour_variables) {
                            // The copy of y has p as its parent and is not joined to q, so a match
                            // that also uses q for another variable does not occur there and is no
                            // ground for refusal.
                            if (other == v) continue;
                            auto b = bindings.find(other);
                            if (b != bindings.end() && b->second == *q) return MatchStep::next;
                        }
                    }
                    for (const Atom& head : clause.head) {
                        TW_TRY_ASSIGN(bool holds,
                                      validation_atom_holds(validator.predicates, snapshot, head, bindings, context));
                        if (holds) return MatchStep::next;
                    }
                    violated = true;
                    return MatchStep::stop;
                };
                ValidationBindings start{{compiled.centre_variable, y}, {v, p}};
                TW_TRY_STATUS(matcher.run(clause, start, context, judge));
                if (violated) return std::optional<uint32_t>(clause.clause_id);
            }
        }
        return std::optional<uint32_t>();
    }

    // Runs the checks in a fixed order and stops at the first failure, so a refusal carries
    // exactly one ID. At-least failures are reported by shifted predicate ID, clause failures by
    // clause ID. The clauses that could not be compiled come last and cost nothing here, since the
    // fold was judged before.
    ComponentResult<BlockVerdict> run() {
        const uint64_t clause_count = validator.clauses.size();
        TW_TRY_ASSIGN(auto at_parent, at_least_at_parent());
        if (at_parent) {
            TW_TRY_ASSIGN(uint32_t id, validation_violation_id(clause_count, *at_parent));
            return BlockVerdict{false, {id}};
        }
        TW_TRY_ASSIGN(auto clause_at_parent, clauses_at_parent());
        if (clause_at_parent) return BlockVerdict{false, {*clause_at_parent}};
        if (q) {
            TW_TRY_ASSIGN(auto at_blocker, at_least_at_blocker());
            if (at_blocker) {
                TW_TRY_ASSIGN(uint32_t id, validation_violation_id(clause_count, *at_blocker));
                return BlockVerdict{false, {id}};
            }
        }
        TW_TRY_ASSIGN(auto clause_at_blocker, clauses_at_blocker());
        if (clause_at_blocker) return BlockVerdict{false, {*clause_at_blocker}};
        if (!validator.uncompiled_clause_ids.empty()) {
            // Some clause could be neither compiled nor folded, so nothing shows that the block is
            // right and it is refused. The reason does not depend on y, which the last field
            // records.
            if (!validator.uncompiled_object_only)
                return BlockVerdict{false, {validator.uncompiled_clause_ids.front()}, true};
            // Another blocker may fold x's facts onto a node where the
            // clauses hold: refuse only y.
            if (fold && fold->blamed == x) return BlockVerdict{false, {fold->violation}, false};
        }
        return BlockVerdict{};
    }
};

bool strictly_ascending_ids(const std::vector<uint32_t>& ids) {
    return std::adjacent_find(ids.begin(), ids.end(), [](uint32_t a, uint32_t b) { return a >= b; }) == ids.end();
}

}  // namespace

// ---- the pass ---------------------------------------------------------------------------

ComponentResult<BlockingValidationDecision> validate_blocking_compiled(std::span<const ProvisionalBlock> blocks,
                                                                       BlockingValidator& validator,
                                                                       const TableauState& tableau,
                                                                       const Sha256Digest& digest,
                                                                       lib::OperationControl& control, bool& started,
                                                                       BlockingState& state) {
    BlockingValidationDecision decision;
    try {
        decision.digest = hex_lower(digest);
        // With nothing to check, the label state counts as validated at once and no snapshot is
        // built. The started flag stays false, so the caller has nothing to release.
        if (blocks.empty()) {
            state.validated_digest = digest;
            TW_TRY_STATUS(blocking_poll(control));
            decision.valid = 1;
            return decision;
        }
        // This test comes before started is set. On failure the caller sees false and leaves the
        // snapshot alone, because it belongs to the pass already under way.
        if (validator.snapshot) return common::fail(blocking_invariant("blocking validator already has an active pass"));
        TW_TRY_ASSIGN(validator.snapshot, build_validation_snapshot(tableau, control));
        started = true;
        if (!state.stored_projection) return common::fail(blocking_invariant("blocking projection is unavailable"));

        // Each block, and the fold as a whole, gets the match budget of its
        // own: a pass with many provisional blocks is no harder per block than
        // one with a few, and must not fail where each block alone would pass.
        auto fresh_counter = [&] {
            return ValidationMatchCounter{&control, validator.blocking_validation_matches, validator.poll_stride, 0};
        };
        // The uncompiled clauses are judged once for the whole fold; the
        // failing match's block is refused when its turn comes (or the
        // first block, should the match blame none of them).
        std::optional<FoldViolation> fold;
        if (!validator.uncompiled_clause_ids.empty() && validator.uncompiled_object_only) {
            ValidationMatchCounter fold_counter = fresh_counter();
            TW_TRY_ASSIGN(fold, find_fold_violation(validator, *validator.snapshot, fold_counter));
            if (fold && std::none_of(blocks.begin(), blocks.end(),
                                     [&](const ProvisionalBlock& b) { return b.blocked == fold->blamed; }))
                fold->blamed = blocks.front().blocked;
        }
        uint64_t validated = 0;
        for (const ProvisionalBlock& block : blocks) {
            TW_TRY_STATUS(blocking_poll(control));
            if (!block.blocker) return common::fail(blocking_invariant("direct provisional block has no blocker"));
            const NodeHandle x = block.blocked;
            const NodeHandle y = *block.blocker;
            TW_TRY_ASSIGN(auto signature,
                          build_blocking_signature(state.checker_kind, state.inverse_roles, *state.stored_projection, x));
            // These two kinds have no place in this validation, so meeting one means the state and
            // the chosen mode disagree.
            if (signature.checker_kind == DirectCheckerKind::single ||
                signature.checker_kind == DirectCheckerKind::pairwise)
                return common::fail(blocking_invariant("compiled validation requires a validated signature"));
            TW_TRY_STATUS(blocking_poll(control));
            if (!validator.snapshot) {
                TW_TRY_ASSIGN(validator.snapshot, build_validation_snapshot(tableau, control));
            }
            const ValidationSnapshot& snapshot = *validator.snapshot;
            auto x_info = snapshot.node_map.find(x);
            auto y_info = snapshot.node_map.find(y);
            if (x_info == snapshot.node_map.end() || y_info == snapshot.node_map.end())
                return common::fail(non_active_node_error());
            // The list of blocks comes from the blocking state and the snapshot from the store.
            // Both have to name the same direct blocker, or the checks would judge a block that
            // the tableau does not have.
            if (!x_info->second.directly_blocked || x_info->second.blocker != std::optional<NodeHandle>(y))
                return common::fail(blocking_invariant("blocked must be directly blocked by blocker"));
            if (!x_info->second.parent)
                return common::fail(blocking_invariant("directly blocked tree node has no parent"));
            const NodeHandle p = *x_info->second.parent;
            const std::optional<NodeHandle> q = y_info->second.parent;

            ValidationMatchCounter counter = fresh_counter();
            BlockChecker checker{validator, snapshot, counter, x, y, p, q, fold};
            TW_TRY_ASSIGN(BlockVerdict verdict, checker.run());
            // A good block is logged and the loop goes on. The number kept here is reported on a
            // refusal too, where it counts the blocks that passed before the bad one.
            if (verdict.valid) {
                BlockingEvent event;
                event.kind = BlockingEventKind::validated_block;
                event.node = x;
                event.blocked = 1;
                event.blocker = y;
                event.digest = digest;
                append_blocking_event(state, std::move(event));
                ++validated;
                continue;
            }
            if (verdict.violation_ids.empty())
                return common::fail(blocking_invariant("invalid blocking decision requires a violation ID"));
            if (!strictly_ascending_ids(verdict.violation_ids))
                return common::fail(blocking_invariant("blocking validation actions must be sorted and unique"));

            // Repair: promote the labels that tell the pairs apart, forget the
            // pair under this label state, and open x again.
            std::set<uint32_t> promote;
            std::vector<std::pair<NodeHandle, NodeHandle>> pairs{{x, y}};
            // The parents are compared as well, since two of the checks depend on the labels of p
            // and q. A blocker without a parent leaves just the first pair.
            if (q) pairs.emplace_back(p, *q);
            for (const auto& [a, b] : pairs) {
                const auto la = validation_node_labels(validator.concept_predicates, snapshot, a);
                const auto lb = validation_node_labels(validator.concept_predicates, snapshot, b);
                std::vector<uint32_t> differing;
                // Labels on one side only are the ones to promote. If x has {2,5} and y has {2,7},
                // the result is {5,7}. It is ascending, which the search below relies on.
                std::set_symmetric_difference(la.begin(), la.end(), lb.begin(), lb.end(),
                                              std::back_inserter(differing));
                for (NodeHandle on : {a, b}) {
                    auto listed = snapshot.unary_index.find(on);
                    if (listed == snapshot.unary_index.end()) continue;
                    for (uint32_t pos : listed->second) {
                        const ValidationFact& fact = snapshot.facts[pos];
                        // Rows already core are left out, as promoting them would change nothing.
                        // The list can therefore end up empty even when the labels differ. This
                        // only collects row IDs; the rows themselves change in
                        // promote_validation_row.
                        if (!fact.core && std::binary_search(differing.begin(), differing.end(), fact.predicate_id))
                            promote.insert(fact.row_id);
                    }
                }
            }
            decision.promote_rows.assign(promote.begin(), promote.end());
            state.rejected_pairs[{x, y}] = digest;
            // An uncompiled clause rejects every block of x, whoever blocks it:
            // the pair (x, x), which no real block can be, tells the pass so,
            // instead of proposing and rejecting each candidate in turn.
            if (verdict.any_blocker) state.rejected_pairs[{x, x}] = digest;
            // A rejected block means the label state is no longer known to be good, so an older
            // mark of success must not remain.
            state.validated_digest.reset();
            // The old assignment is copied before it is overwritten, so the change record can
            // carry both. The new one has only its node set and so describes x as not blocked.
            std::optional<BlockingAssignment> before;
            if (auto it = state.assignments.find(x); it != state.assignments.end()) before = it->second;
            BlockingAssignment after;
            after.node = x;
            state.assignments[x] = after;
            decision.assignment_updates.push_back(BlockingAssignmentChange{before, after, x});
            decision.requeue_nodes = {x};
            decision.violation_ids = verdict.violation_ids;

            BlockingEvent event;
            event.kind = BlockingEventKind::rejected_block;
            event.node = x;
            event.blocked = 0;
            event.blocker = y;
            for (uint32_t id : verdict.violation_ids) event.payload.push_back(id);
            event.digest = digest;
            append_blocking_event(state, std::move(event));
            record_blocking_invalidation(state, x_info->second.creation_id, x);
            // The pass ends with the first refusal, and the blocks after it are not examined.
            // Their turn comes in a later pass, after the promoted labels and the reopened node
            // have changed the state.
            decision.validated_blocks = validated;
            decision.valid = 0;
            return decision;
        }
        state.validated_digest = digest;
        TW_TRY_STATUS(blocking_poll(control));
        decision.validated_blocks = validated;
        decision.valid = 1;
        return decision;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking validation"));
    }
}

// Runs one whole pass: compile the clauses, list the blocks, judge them. The validator is built
// anew on each call, so nothing learnt about the clauses carries over. A false verdict is a normal
// result that asks for repair; errors are kept for limits, cancellation, failed allocation and
// broken invariants.
ComponentResult<BlockingValidationDecision> run_compiled_blocking_validation(
    BlockingState& state, std::span<const rules::CheckedPredicate> predicates,
    std::span<const rules::CheckedClause> clauses, const TableauState& tableau, lib::OperationControl& control,
    std::span<const uint8_t> idle_splits) {
    if (!state.plan_flags.core_mode)
        return common::fail(blocking_invalid("compiled blocking validation requires a core mode"));
    TW_TRY_ASSIGN(BlockingValidator validator, build_blocking_validator(predicates, clauses, idle_splits));
    TW_TRY_ASSIGN(std::vector<ProvisionalBlock> blocks, collect_provisional_blocks(state));
    // The projection is read without a test because collect_provisional_blocks has just failed if
    // there was none. The two lines have to stay in this order.
    const Sha256Digest digest = state.stored_projection->label_state_digest;
    bool started = false;
    auto decision = validate_blocking_compiled(blocks, validator, tableau, digest, control, started, state);
    // The decision is still held as a result here, so the snapshot is released after a failed pass
    // as well as after a finished one.
    if (started) validator.snapshot.reset();
    return decision;
}

// Turns a row into a core row and returns true, or returns false without any change when it is
// core already. Only a real change adds to the trail, so asking twice for one row is harmless.
lib::NativeResult<bool> promote_validation_row(TableauState& tableau, uint32_t row_id) {
    auto invalid = [](const char* message) {
        return lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_BLOCKING_INVALID", message);
    };
    if (row_id >= tableau.core.facts.rows.size()) return common::fail(invalid("fact row ID is unavailable"));
    store::FactRowRecord& row = tableau.core.facts.rows[row_id];
    if (!row.active) return common::fail(invalid("cannot promote an inactive fact row"));
    if (row.core) return false;
    // Everything that can fail comes before the first write. If the trail is full or the journal
    // cannot take an entry, the row keeps its flag, and no change exists without a record of it.
    if (tableau.trail_length == std::numeric_limits<uint64_t>::max())
        return common::fail(lib::native_invariant_error("trail length overflow"));
    TW_TRY_STATUS(store::reserve_journal_entry(tableau.core));
    row.core = true;
    store::note_row_changed(tableau.core, row_id);
    ++tableau.trail_length;
    return true;
}

}  // namespace tarnwick::blocking
