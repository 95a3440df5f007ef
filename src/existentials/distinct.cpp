// The read-only test of whether an obligation is already met by existing
// successors; see distinct.hpp for why successors go through representatives
// and why the walk is in canonical node order.
#include "existentials/distinct.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>

#include "common/allocation_failure.hpp"
#include "datatype_tableau/runtime.hpp"
#include "datatypes/clauses.hpp"
#include "existentials/detail.hpp"

namespace tarnwick::existentials {

using common::fail;
using detail::invalid;
using detail::invariant;
using rules::PredicateKind;

namespace {

using SortKey = std::tuple<uint32_t, uint32_t, uint32_t>;  // creation ID, slot, generation

ComponentError from_native(lib::NativeError error) { return expansion_error_from_native(std::move(error)); }

}  // namespace

// Looks up the rows of a predicate whose arguments match the given position and node pairs. The
// bindings may come in any order, since a copy is sorted before the store is asked. No bindings at
// all is allowed, and search_nary uses that to walk the rows of its filler predicate.
ComponentResult<std::vector<store::FactRowView>> find_bound_fact_rows(const TableauState& state,
                                                                      uint32_t predicate_id,
                                                                      std::span<const store::FactBinding> bindings) {
    std::vector<store::FactBinding> ordered(bindings.begin(), bindings.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const store::FactBinding& a, const store::FactBinding& b) { return a.position < b.position; });
    // Sorting has put equal positions side by side, so comparing neighbours finds every repeat:
    // positions 1, 0, 1 become 0, 1, 1 and are refused, even if both bindings name the same node.
    for (size_t i = 1; i < ordered.size(); ++i)
        if (ordered[i].position == ordered[i - 1].position)
            return fail(invalid("expansion fact bindings repeat a position"));
    auto rows = store::find_fact_candidates(state, predicate_id, ordered);
    if (!rows.ok()) return fail(from_native(std::move(rows).error()));
    std::vector<store::FactRowView> out;
    out.reserve(rows->size());
    for (uint32_t row_id : rows.value()) {
        auto row = store::fact_row_at(state.core.facts, row_id);
        if (!row.ok()) return fail(from_native(std::move(row).error()));
        out.push_back(row.value());
    }
    return out;
}

// Binds every argument to its own position and asks whether some row fits. The bindings say
// nothing about positions past the last argument, so the length is compared as well: a row (x, y)
// must not answer for the single argument x.
ComponentResult<bool> expansion_fact_exists(const TableauState& state, uint32_t predicate_id,
                                            std::span<const NodeHandle> arguments) {
    // Positions run from 0 to the largest u32, so exactly one more argument than that maximum
    // still fits; beyond it the cast below would wrap.
    if (arguments.size() > uint64_t(std::numeric_limits<uint32_t>::max()) + 1)
        return fail(invariant("fact binding position exceeds u32"));
    std::vector<store::FactBinding> bindings;
    bindings.reserve(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) bindings.push_back({static_cast<uint32_t>(i), arguments[i]});
    TW_TRY_ASSIGN(std::vector<store::FactRowView> rows, find_bound_fact_rows(state, predicate_id, bindings));
    return std::any_of(rows.begin(), rows.end(),
                       [&](const store::FactRowView& row) { return row.arguments.size() == arguments.size(); });
}

// Keeps the order of the rows and any repeated target; callers that count successors must remove
// duplicates themselves, after resolving representatives.
ComponentResult<std::vector<NodeHandle>> role_row_targets(std::span<const store::FactRowView> rows) {
    std::vector<NodeHandle> targets;
    targets.reserve(rows.size());
    for (const store::FactRowView& row : rows) {
        if (row.arguments.size() != 2) return fail(invariant("role extension row is not binary"));
        targets.push_back(row.arguments[1]);
    }
    return targets;
}

// Keeps the order in which the store lists the active nodes. A listed node that cannot be read
// means that the store contradicts itself, so the whole read fails instead of leaving the node
// out.
ComponentResult<std::vector<NodeView>> collect_active_node_views(const TableauState& state) {
    auto active = store::collect_active_nodes(state.core.nodes);
    if (!active.ok()) return fail(from_native(std::move(active).error()));
    std::vector<NodeView> views;
    views.reserve(active->size());
    for (NodeHandle handle : active.value()) {
        auto read = store::read_node_existentials(state.core.nodes, handle);
        if (!read) return fail(invariant("active node disappeared during expansion read"));
        views.push_back(NodeView{read->creation_id, read->handle, read->parent, read->kind});
    }
    return views;
}

// Gives nothing both when the node cannot be resolved and when its representative is not active.
// The store's error is dropped, and callers treat such a node as no candidate at all.
std::optional<ActiveRepresentative> find_active_representative(const TableauState& state, NodeHandle node) {
    auto resolved = store::resolve_node_representative(state.core.nodes, node);
    if (!resolved.ok()) return std::nullopt;
    if (!store::get_active_node(state.core.nodes, resolved->handle).ok()) return std::nullopt;
    return ActiveRepresentative{resolved->handle, std::move(resolved->dependency)};
}

// A node is blocked either by the blocker recorded in the store or by the caller's
// assignment_blocked test. If the node is not live, only that test decides, and without one the
// answer is false.
bool is_node_blocked(const TableauState& state, const ExpansionContext& context, NodeHandle node) {
    auto active = store::get_live_node(state.core.nodes, node);
    if (active.ok() && active.value()->blocker) return true;
    return context.assignment_blocked && context.assignment_blocked(node);
}

// Lists the identities whose standing node has the same representative as `node`, so identities
// brought in by merged nodes are found too. They come in the iteration order of the map, and
// nodes_known_distinct relies on that order being ascending.
ComponentResult<std::vector<uint32_t>> collect_node_data_identities(const TableauState& state,
                                                                    const ExpansionContext& context,
                                                                    NodeHandle node) {
    auto active = store::get_active_node(state.core.nodes, node);
    if (!active.ok() || active.value()->kind != store::NodeKind::concrete)
        return fail(from_native(lib::wire_invalid_error("datatype constraints require active concrete nodes")));
    auto self = store::resolve_node_representative(state.core.nodes, node);
    if (!self.ok()) return fail(from_native(std::move(self).error()));
    std::vector<uint32_t> identities;
    const auto& map = context.engine.rules.data_identity_nodes;
    // No identity map means no literal values are known, which is an empty answer and not an
    // error.
    if (!map) return identities;
    for (const auto& [identity, standing] : *map) {
        auto representative = find_active_representative(state, standing);
        if (representative && representative->handle == self->handle) identities.push_back(identity);
    }
    return identities;
}

// Decides by computation what no stored fact has settled: it takes one decoded literal of the
// node, compiles the filler's range and tests membership. False also covers the cases where
// nothing can be evaluated, a clause-defined range or a node without a payload; a missing runtime
// or an opaque literal is an error instead.
ComponentResult<bool> data_filler_holds_by_value(ExpansionContext& context,
                                                 const datatype_tableau::DatatypeRuntime* runtime,
                                                 uint32_t filler_predicate_id, std::span<const uint32_t> identities) {
    if (runtime == nullptr) {
        // An engine built without its datatype runtime cannot read literal
        // values; saying so beats answering "not satisfied" and expanding a
        // successor the data already provides.
        std::string message = "data-range filler " + std::to_string(filler_predicate_id) +
                              " cannot be evaluated on a literal value without the datatype runtime";
        context.unconverted =
            lib::make_native_error(lib::ExceptionKind::FeatureNotImplementedError, "FEATURE_NOT_IMPLEMENTED", message);
        return fail(invalid(std::move(message)));
    }
    // A generated range is read through its clauses, never by value: a
    // fresh successor is always a sound answer.
    if (runtime->clause_defined_range_predicates.contains(filler_predicate_id)) return false;
    auto range = runtime->range_predicates.find(filler_predicate_id);
    // Clause-defined ranges have been answered above, so an ID missing here does not name a data
    // range at all.
    if (range == runtime->range_predicates.end()) return fail(invariant("predicate is not a unary data range"));

    const datatypes::SemanticLiteral* literal = nullptr;
    // Identities without a payload are passed over. The first one that has a payload decides, by
    // its front entry, and later identities are not looked at; if that entry is opaque, the call
    // fails without trying another.
    for (uint32_t identity : identities) {
        auto payloads = runtime->literal_payloads.find(identity);
        if (payloads == runtime->literal_payloads.end() || payloads->second.empty()) continue;
        const datatypes::DecodedLiteralPayload& payload = payloads->second.front();
        if (const auto* opaque = std::get_if<datatypes::OpaqueLiteral>(&payload)) {
            // The expansion family has no code for an unsupported datatype:
            // the invalid error carries the message, and the native error is
            // kept so the user still sees "UNSUPPORTED_DATATYPE".
            lib::NativeError error = lib::unsupported_datatype_error(
                "opaque literal semantics cannot be evaluated: " + opaque->datatype_iri, opaque->datatype_iri);
            std::string message = error.message;
            context.unconverted = std::move(error);
            return fail(invalid(std::move(message)));
        }
        literal = &std::get<datatypes::SemanticLiteral>(payload);
        break;
    }
    if (literal == nullptr) return false;

    datatypes::DatatypeControl control(context.control);
    // The two fallible steps sit in a lambda so that the try macro returns into `contained` and
    // not out of the function. That lets the control's own error be examined before the result is
    // used.
    auto contained = [&]() -> datatypes::DatatypeResult<bool> {
        TW_TRY_ASSIGN(datatypes::RangeDnf dnf, datatype_tableau::compile_data_range_by_id(*runtime, range->second.range_id,
                                                                                        control));
        return datatypes::dnf_range_contains_value(dnf, literal->value, runtime->model.limits, control);
    }();
    // An error recorded by the control takes precedence over whatever the evaluation returned,
    // even a successful answer. The evaluation's error, if there is one, is handed to finish_error
    // and not reported by itself.
    if (control.first_error()) {
        datatypes::DatatypeError ignored = contained.ok() ? datatypes::DatatypeError{} : std::move(contained).error();
        return fail(from_native(control.finish_error(std::move(ignored))));
    }
    if (!contained.ok()) return fail(from_native(lib::native_error_from_datatype_error(std::move(contained).error())));
    // `positive` turns the test round for a negated range: a value outside the range gives
    // contained false, which equals positive false, so the filler holds.
    return contained.value() == range->second.positive;
}

// True means that the two nodes are proven different; false means only that no proof was found,
// not that they are equal. Evidence is an inequality fact or, for data nodes, literal identities
// with nothing in common.
ComponentResult<bool> nodes_known_distinct(const ExistentialExpansionIndex& index, const TableauState& state,
                                           const ExpansionContext& context, NodeHandle a, NodeHandle b,
                                           bool is_object) {
    if (a == b) return false;
    const std::optional<uint32_t> inequality = is_object ? index.object_inequality : index.data_inequality;
    if (inequality) {
        // The arguments go in the order that order_distinctness_pair returns, and only that order
        // is looked up, so inequality facts have to be stored in the same order to be found.
        TW_TRY_ASSIGN(auto pair, order_distinctness_pair(state, a, b));
        const NodeHandle arguments[2] = {pair.first, pair.second};
        TW_TRY_ASSIGN(bool found, expansion_fact_exists(state, *inequality, arguments));
        if (found) return true;
    }
    if (!is_object) {
        TW_TRY_ASSIGN(std::vector<uint32_t> in_a, collect_node_data_identities(state, context, a));
        TW_TRY_ASSIGN(std::vector<uint32_t> in_b, collect_node_data_identities(state, context, b));
        // Both nodes need at least one identity, since a node without any might still turn out to
        // have any value. With {3, 5} and {4} nothing is shared and the nodes are distinct; with
        // {3, 5} and {5} the shared 5 leaves the question open.
        if (!in_a.empty() && !in_b.empty()) {
            std::vector<uint32_t> shared;
            // std::set_intersection requires both lists to be sorted ascending; unsorted input
            // could hide a shared identity and wrongly prove the nodes distinct.
            std::set_intersection(in_a.begin(), in_a.end(), in_b.begin(), in_b.end(), std::back_inserter(shared));
            if (shared.empty()) return true;
        }
    }
    return false;
}

// Backtracking without recursion over indices 0 to successor_count - 1. `chosen` holds the members
// picked so far and `next` the index to try at each depth, so `next` is one longer than `chosen`
// at the top of every round. `needed` must be at least 1, which search_successors ensures by
// answering cardinality 0 itself, and the poll stride must not be zero because it is a divisor.
ComponentResult<bool> search_distinct_combination(
    std::size_t successor_count, uint64_t needed, const ExpansionLimits& limits, ExpansionContext& context,
    const std::function<ComponentResult<bool>(std::size_t, std::size_t)>& distinct) {
    std::vector<uint64_t> chosen;
    std::vector<uint64_t> next{0};
    uint64_t steps = 0;
    const uint64_t size = successor_count;
    while (!next.empty()) {
        if (steps == std::numeric_limits<uint64_t>::max())
            return fail(invariant("distinct-search step counter overflow"));
        ++steps;
        // Every round counts as a step, including those that only backtrack. The limit itself is
        // still allowed: with a limit of 10, the 11th step fails.
        if (steps > limits.max_distinct_search_steps)
            return fail(detail::limit_error("pairwise-distinct successor search limit exceeded",
                                            "max_distinct_search_steps", steps, limits.max_distinct_search_steps));
        if (steps % limits.distinct_search_poll_stride == 0) TW_TRY_STATUS(poll_expansion_control(context));
        const uint64_t i = next.back();
        // Gives up on this depth when too few indices are left to complete the set. With size 4,
        // needed 3 and nothing chosen, index 2 leaves two candidates for three places.
        // chosen.size() is below needed here, because a full set returns at once, so the
        // subtraction cannot wrap.
        if (i >= size || size - i < needed - chosen.size()) {
            next.pop_back();
            // Dropping a depth also drops the member that opened it; at the outermost depth
            // nothing is chosen, and the emptied `next` ends the loop.
            if (!chosen.empty()) chosen.pop_back();
            continue;
        }
        // Advanced before the test, so that both a rejected candidate and a later return to this
        // depth go on with the following index and do not try the same one again.
        next.back() = i + 1;
        bool all_distinct = true;
        for (uint64_t member : chosen) {
            TW_TRY_ASSIGN(bool differs, distinct(i, member));
            if (!differs) {
                all_distinct = false;
                break;
            }
        }
        if (!all_distinct) continue;
        chosen.push_back(i);
        if (chosen.size() == needed) return true;
        // The deeper level starts after the member just taken, so members are picked in ascending
        // order and no set is tried in two orders. With size 3, needed 2 and only 0 and 2
        // distinct, the rounds take 0, reject 1, then take 2 and succeed at step 3.
        next.push_back(i + 1);
    }
    return false;
}

namespace {

// Targets of `role` from x: none for the bottom role, every active node of the
// sort for the top role, else the second arguments of the extension rows.
ComponentResult<std::vector<NodeHandle>> role_candidates(const TableauState& state, NodeHandle node, uint32_t role,
                                                         uint32_t top, uint32_t bottom,
                                                         const std::map<uint32_t, uint32_t>& extensions,
                                                         bool concrete_sort, const char* missing) {
    // The targets are raw: they may repeat or stand for merged nodes, and callers resolve the
    // representatives.
    std::vector<NodeHandle> out;
    if (role == bottom) return out;
    if (role == top) {
        TW_TRY_ASSIGN(std::vector<NodeView> views, collect_active_node_views(state));
        for (const NodeView& view : views)
            if ((view.kind == store::NodeKind::concrete) == concrete_sort) out.push_back(view.handle);
        return out;
    }
    // A role that is neither top nor bottom must have an extension predicate in the index. Its
    // absence is reported as an error, because an empty list would look like a node without
    // successors.
    auto found = extensions.find(role);
    if (found == extensions.end()) return fail(invariant(missing));
    // Binding only position 0 selects the rows that start at `node` and leaves the target open.
    const store::FactBinding binding{0, node};
    TW_TRY_ASSIGN(std::vector<store::FactRowView> rows, find_bound_fact_rows(state, found->second, std::span(&binding, 1)));
    return role_row_targets(rows);
}

// Builds one set of allowed nodes per role, in role order, and then looks for rows of the filler
// predicate whose i-th argument lies in the i-th set. It answers whether at least one such row
// exists.
ComponentResult<bool> search_nary(const ExistentialExpansionIndex& index, const TableauState& state,
                                  ExpansionContext& context, const ExistentialIndexEntry& entry, NodeHandle node) {
    std::vector<std::set<NodeHandle>> targets;
    for (uint32_t role : entry.roles) {
        TW_TRY_STATUS(poll_expansion_control(context));
        // The bottom role has no targets, so no tuple can be complete and the remaining roles need
        // not be read.
        if (role == index.bottom_data_role) return false;
        std::set<NodeHandle> set;
        // Active concrete nodes are taken directly, while the targets of an ordinary role are
        // first replaced by their active representatives. Collecting them in a set drops targets
        // that merged into one node.
        if (role == index.top_data_role) {
            TW_TRY_ASSIGN(std::vector<NodeView> views, collect_active_node_views(state));
            for (const NodeView& view : views)
                if (view.kind == store::NodeKind::concrete) set.insert(view.handle);
        } else {
            TW_TRY_ASSIGN(std::vector<NodeHandle> raw,
                          role_candidates(state, node, role, index.top_data_role, index.bottom_data_role,
                                          index.data_extensions, true, "n-ary data role predicate is unavailable"));
            for (NodeHandle target : raw)
                if (auto representative = find_active_representative(state, target))
                    set.insert(representative->handle);
        }
        targets.push_back(std::move(set));
    }
    TW_TRY_ASSIGN(std::vector<store::FactRowView> rows, find_bound_fact_rows(state, entry.filler, {}));
    uint64_t count = 0;
    for (const store::FactRowView& row : rows) {
        TW_TRY_STATUS(poll_expansion_control(context));
        // Besides passing over rows of another arity, this keeps the indexing of row.arguments
        // below within bounds.
        if (row.arguments.size() != targets.size()) continue;
        bool inside = true;
        for (size_t i = 0; i < targets.size() && inside; ++i) inside = targets[i].contains(row.arguments[i]);
        if (!inside) continue;
        if (count == std::numeric_limits<uint64_t>::max()) return fail(invariant("n-ary tuple count overflow"));
        ++count;
    }
    return count != 0;
}

// Tries the stored fact first and evaluates a literal only when there is none. The predicate's
// kind is therefore checked only on the second path, where a filler that is not a data range is an
// error.
ComponentResult<bool> data_filler_holds(const TableauState& state, ExpansionContext& context,
                                        const datatype_tableau::DatatypeRuntime* runtime,
                                        const ExistentialIndexEntry& entry, NodeHandle representative) {
    const NodeHandle argument = representative;
    TW_TRY_ASSIGN(bool fact, expansion_fact_exists(state, entry.filler, std::span(&argument, 1)));
    if (fact) return true;
    auto predicate = rules::engine::predicate_at(context.engine.predicates(), entry.filler);
    if (!predicate.ok() || (predicate.value()->kind != PredicateKind::data_range &&
                            predicate.value()->kind != PredicateKind::negated_data_range))
        return fail(invariant("predicate is not a unary data range"));
    TW_TRY_ASSIGN(std::vector<uint32_t> identities, collect_node_data_identities(state, context, representative));
    // Without any literal value on the node there is nothing to evaluate.
    if (identities.empty()) return false;
    return data_filler_holds_by_value(context, runtime, entry.filler, identities);
}

// Gathers the role's targets, reduces them to active representatives that satisfy the filler, and
// asks for `cardinality` of them that are pairwise distinct. Data obligations over two or more
// roles go to search_nary; any other obligation must have exactly one role.
ComponentResult<bool> search_successors(const ExistentialExpansionIndex& index, const TableauState& state,
                                        ExpansionContext& context, const ExistentialIndexEntry& entry,
                                        NodeHandle node, const datatype_tableau::DatatypeRuntime* runtime) {
    // At least zero successors is met by any node, and search_distinct_combination relies on never
    // being asked for zero.
    if (entry.cardinality == 0) return true;
    if (entry.is_data && entry.roles.size() >= 2) return search_nary(index, state, context, entry, node);
    if (entry.roles.size() != 1) return fail(invariant("unary existential does not have exactly one role"));
    const uint32_t role = entry.roles[0];
    const bool is_object = !entry.is_data;
    // Keyed by representative, so several targets that merged into one node count as one
    // successor.
    std::map<NodeHandle, SortKey> successors;
    std::vector<NodeHandle> candidates;
    if (is_object) {
        TW_TRY_ASSIGN(candidates, role_candidates(state, node, role, index.top_object_role, index.bottom_object_role,
                                                  index.object_extensions, false, "object role predicate is unavailable"));
    } else {
        TW_TRY_ASSIGN(candidates, role_candidates(state, node, role, index.top_data_role, index.bottom_data_role,
                                                  index.data_extensions, true, "data role predicate is unavailable"));
    }
    for (NodeHandle candidate : candidates) {
        auto representative = find_active_representative(state, candidate);
        // A target without an active representative, or one whose node cannot be read, is no
        // witness and is skipped without an error.
        if (!representative) continue;
        auto read = store::read_node_existentials(state.core.nodes, representative->handle);
        if (!read) continue;
        const bool concrete = read->kind == store::NodeKind::concrete;
        bool counts = false;
        if (is_object) {
            if (concrete) return fail(invariant("object role points to a concrete node"));
            // A blocked node counts as a witness only if it is a child of `node` itself; a blocked
            // node elsewhere is passed over even when the filler holds for it.
            if (is_node_blocked(state, context, read->handle) && read->parent != node) continue;
            const NodeHandle argument = read->handle;
            TW_TRY_ASSIGN(counts, expansion_fact_exists(state, entry.filler, std::span(&argument, 1)));
        } else {
            // The sort is an invariant of the role, so a wrong one stops the search, whereas a
            // candidate that merely fails the filler is skipped.
            if (!concrete) return fail(invariant("data role points to an object node"));
            TW_TRY_ASSIGN(counts, data_filler_holds(state, context, runtime, entry, read->handle));
        }
        if (!counts) continue;
        // One successor in the filler meets an at-least-one obligation; the
        // rest of the walk would only order candidates nobody compares.
        if (entry.cardinality == 1) return true;
        successors.emplace(read->handle, SortKey{read->creation_id, read->handle.slot, read->handle.generation});
    }
    std::vector<std::pair<SortKey, NodeHandle>> ordered;
    ordered.reserve(successors.size());
    for (const auto& [handle, key] : successors) ordered.emplace_back(key, handle);
    // The map is ordered by handle, so the successors are sorted again by creation ID, then slot,
    // then generation. The combination search works on indices into this list and so tries the
    // oldest creation IDs first.
    std::sort(ordered.begin(), ordered.end());
    // Too few successors settle the question without spending search steps, so this case cannot
    // run into the step limit.
    if (ordered.size() < entry.cardinality) return false;
    return search_distinct_combination(
        ordered.size(), entry.cardinality, index.limits, context,
        [&](size_t candidate, size_t member) -> ComponentResult<bool> {
            return nodes_known_distinct(index, state, context, ordered[candidate].second, ordered[member].second,
                                        is_object);
        });
}

}  // namespace

// The entry point around search_successors: an allocation failure thrown anywhere in the search
// becomes an ordinary error result, and any other exception passes through unchanged.
ComponentResult<bool> search_pairwise_distinct_successors(const ExistentialExpansionIndex& index,
                                                          const TableauState& state, ExpansionContext& context,
                                                          const ExistentialIndexEntry& entry, NodeHandle node,
                                                          const datatype_tableau::DatatypeRuntime* runtime) {
    try {
        return search_successors(index, state, context, entry, node, runtime);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(detail::allocation_failed());
    }
}

}  // namespace tarnwick::existentials
