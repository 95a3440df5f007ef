// Supports of an obligation and the witnesses created for it: fresh nodes, the
// role and filler facts that connect them, and the pairwise inequalities that
// make n witnesses count as n distinct successors.
//
// Each role, filler and inequality fact is asserted once per support rather
// than once under a merged set, so a witness's facts survive exactly as long as
// some derivation of the obligation does; only the node's reflexive equality
// rests on the single best support.
#include <algorithm>
#include <tuple>

#include "existentials/detail.hpp"
#include "existentials/manager.hpp"
#include "rules/engine/heads.hpp"
#include "rules/engine/single.hpp"

namespace tarnwick::existentials {

using common::fail;
using detail::invariant;

// Finds the rows of the obligation predicate whose argument 0 is the node and flattens their
// supports into one list, so a row with two derivations contributes two sets. The levels are
// copied out of the row. When no row matches, the result is an empty list and not an error;
// choose_best_support is where an empty list is refused.
ComponentResult<std::vector<DependencySet>> collect_obligation_supports(const TableauState& state, NodeHandle node,
                                                                        uint32_t obligation_id) {
    const store::FactBinding binding{0, node};
    auto rows = store::find_fact_candidates(state, obligation_id, std::span(&binding, 1));
    if (!rows.ok()) return fail(expansion_error_from_native(std::move(rows).error()));
    std::vector<DependencySet> supports;
    for (uint32_t row_id : rows.value()) {
        auto row = store::fact_row_at(state.core.facts, row_id);
        if (!row.ok()) return fail(expansion_error_from_native(std::move(row).error()));
        for (std::span<const uint32_t> levels : row->supports) supports.emplace_back(levels.begin(), levels.end());
    }
    return supports;
}

// Strict order on supports: fewer levels win, then the lower last level, then the
// lexicographically smaller list. So {7} beats {1,2}, {2,3} beats {1,4} because 3 is below 4, and
// {1,5} beats {2,5} on the final tie-break. Equal sets are not preferred in either direction.
bool best_support_preferred(std::span<const uint32_t> a, std::span<const uint32_t> b) {
    if (a.size() != b.size()) return a.size() < b.size();
    // The sizes are equal here, so this also covers b and keeps back() from being called on an
    // empty set.
    if (a.empty()) return false;
    if (a.back() != b.back()) return a.back() < b.back();
    // Unlike the store's support order, ties are broken from the lowest level up.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Linear scan that replaces the current best only on a strict improvement, so the first of several
// equal supports is kept. An empty set, which rests on no branch level, beats every non-empty one.
ComponentResult<DependencySet> choose_best_support(std::span<const DependencySet> supports) {
    if (supports.empty()) return fail(invariant("existential obligation has no support"));
    size_t best = 0;
    for (size_t i = 1; i < supports.size(); ++i)
        if (best_support_preferred(supports[i], supports[best])) best = i;
    return supports[best];
}

// Asserts one ground atom under one support, polling for interruption before and after. A failure
// of the final poll comes after the assertion, so an error from here does not mean that the fact
// is absent. The value of a successful assertion is dropped.
ComponentStatus assert_expansion_fact(TableauState& state, ExpansionContext& context, uint32_t predicate_id,
                                      std::vector<NodeHandle> arguments, std::span<const uint32_t> levels) {
    TW_TRY_STATUS(poll_expansion_control(context));
    if (arguments.empty())
        return fail(expansion_error_from_native(rules::engine::positive_arity_error()));
    TW_TRY_ASSIGN(lib::DependencyLevels checked, detail::checked_levels(levels));
    auto asserted = rules::engine::assert_ground_atom(
        context.engine, state, rules::engine::GroundRuleAtom{predicate_id, std::move(arguments)}, checked.levels(),
        true, {});
    if (!asserted.ok()) return fail(expansion_error_from_native(std::move(asserted).error()));
    return poll_expansion_control(context);
}

namespace {

// The reflexive equality every node carries, so that equality reasoning
// sees the node from the moment it exists.
ComponentStatus register_witness_node(ExpansionContext& context, TableauState& state, NodeHandle node,
                                      std::span<const uint32_t> levels) {
    TW_TRY_STATUS(poll_expansion_control(context));
    TW_TRY_ASSIGN(lib::DependencyLevels checked, detail::checked_levels(levels));
    auto asserted = rules::engine::assert_reflexive_equality(context.engine, state, node, checked.levels());
    if (!asserted.ok()) return fail(expansion_error_from_native(std::move(asserted).error()));
    return {};
}

}  // namespace

// Creates the node, then gives it its reflexive equality under `levels`, and returns the handle
// only once both are done. If a poll or the equality fails in between, the node has already been
// created in the state although the caller gets no handle.
ComponentResult<NodeHandle> create_witness_node(TableauState& state, ExpansionContext& context, store::NodeKind kind,
                                                std::optional<NodeHandle> parent, std::span<const uint32_t> levels) {
    auto created =
        store::create_tableau_node(state, kind, parent, false, std::nullopt, std::nullopt, std::nullopt);
    if (!created.ok()) return fail(expansion_error_from_native(std::move(created).error()));
    const NodeHandle node = created.value();
    TW_TRY_STATUS(poll_expansion_control(context));
    TW_TRY_STATUS(register_witness_node(context, state, node, levels));
    TW_TRY_STATUS(poll_expansion_control(context));
    return node;
}

// Puts the node with the lower creation ID first, so a pair yields the same inequality fact
// whichever way round it is passed: creation IDs 9 and 7 come back as 7, 9. Both nodes must still
// be readable in the store.
ComponentResult<std::pair<NodeHandle, NodeHandle>> order_distinctness_pair(const TableauState& state, NodeHandle a,
                                                                           NodeHandle b) {
    auto left = store::read_node_existentials(state.core.nodes, a);
    if (!left) return fail(invariant("left distinctness node is unavailable"));
    auto right = store::read_node_existentials(state.core.nodes, b);
    if (!right) return fail(invariant("right distinctness node is unavailable"));
    auto key = [](const store::NodeExistentials& n) {
        return std::tuple(n.creation_id, n.handle.slot, n.handle.generation);
    };
    // Slot and generation break ties between creation IDs, and the handles' own order is used only
    // if all three agree.
    if (key(*right) < key(*left) || (key(*right) == key(*left) && b < a)) return std::pair(b, a);
    return std::pair(a, b);
}

// Asserts one fact for each unordered pair and each support. Three witnesses with two supports
// give three pairs and six assertions.
ComponentStatus assert_witness_inequalities(const ExistentialExpansionIndex& index, TableauState& state,
                                            ExpansionContext& context, std::span<const NodeHandle> witnesses,
                                            bool is_object, std::span<const DependencySet> supports) {
    // Returning before the predicate lookup lets an index without an inequality predicate still
    // serve obligations of cardinality one.
    if (witnesses.size() < 2) return {};
    const std::optional<uint32_t> inequality = is_object ? index.object_inequality : index.data_inequality;
    if (!inequality) return fail(invariant("cardinality witnesses require an inequality predicate"));
    for (size_t i = 0; i < witnesses.size(); ++i)
        for (size_t j = i + 1; j < witnesses.size(); ++j) {
            TW_TRY_ASSIGN(auto pair, order_distinctness_pair(state, witnesses[i], witnesses[j]));
            for (const DependencySet& support : supports)
                TW_TRY_STATUS(assert_expansion_fact(state, context, *inequality, {pair.first, pair.second}, support));
        }
    return {};
}

// Makes `cardinality` child nodes and connects each one under every support. With cardinality 2
// and two supports this creates two nodes and asserts four role facts, four filler facts and two
// inequality facts. The witnesses are returned in creation order.
ComponentResult<std::vector<NodeHandle>> expand_object_existential(const ExistentialExpansionIndex& index,
                                                                   TableauState& state, ExpansionContext& context,
                                                                   const ExistentialIndexEntry& entry,
                                                                   NodeHandle node,
                                                                   std::span<const DependencySet> supports) {
    if (entry.roles.size() != 1) return fail(invariant("unary existential does not have exactly one role"));
    const uint32_t role = entry.roles[0];
    // The top object role gets no role fact: its witness carries only the filler, and the role
    // needs no entry in `object_extensions`.
    const bool top = role == index.top_object_role;
    std::optional<uint32_t> role_predicate;
    if (!top) {
        // Resolved before the first node is created, so a missing predicate is reported while the
        // state is still unchanged.
        auto found = index.object_extensions.find(role);
        if (found == index.object_extensions.end()) return fail(invariant("object witness role predicate is unavailable"));
        role_predicate = found->second;
    }
    TW_TRY_ASSIGN(DependencySet best, choose_best_support(supports));
    std::vector<NodeHandle> witnesses;
    for (uint32_t i = 0; i < entry.cardinality; ++i) {
        TW_TRY_STATUS(poll_expansion_control(context));
        // The obligation's node becomes the parent of the witness. The single best support passed
        // here carries the reflexive equality, while the loop below uses all supports.
        TW_TRY_ASSIGN(NodeHandle witness, create_witness_node(state, context, store::NodeKind::tree, node, best));
        witnesses.push_back(witness);
        for (const DependencySet& support : supports) {
            if (role_predicate) TW_TRY_STATUS(assert_expansion_fact(state, context, *role_predicate, {node, witness}, support));
            TW_TRY_STATUS(assert_expansion_fact(state, context, entry.filler, {witness}, support));
        }
    }
    TW_TRY_STATUS(assert_witness_inequalities(index, state, context, witnesses, true, supports));
    return witnesses;
}

// Handles two shapes. With one role it makes `cardinality` witnesses, each with its own unary
// filler fact. With several roles it makes one witness per role and a single filler fact over all
// of them: roles r and s give w0 under r, w1 under s, and filler(w0, w1).
ComponentResult<std::vector<NodeHandle>> expand_data_existential(const ExistentialExpansionIndex& index,
                                                                 TableauState& state, ExpansionContext& context,
                                                                 const ExistentialIndexEntry& entry, NodeHandle node,
                                                                 std::span<const DependencySet> supports) {
    const size_t k = entry.roles.size();
    if (k == 0) return fail(invariant("unary existential does not have exactly one role"));
    // With two or more roles the entry's cardinality is not consulted.
    const uint64_t m = k == 1 ? uint64_t(entry.cardinality) : uint64_t(k);
    TW_TRY_ASSIGN(DependencySet best, choose_best_support(supports));
    std::vector<NodeHandle> witnesses;
    for (uint64_t j = 0; j < m; ++j) {
        TW_TRY_STATUS(poll_expansion_control(context));
        // Concrete nodes are created without a parent. All of them must exist before the fact loop
        // starts, because a filler over several roles names every witness at once.
        TW_TRY_ASSIGN(NodeHandle witness,
                      create_witness_node(state, context, store::NodeKind::concrete, std::nullopt, best));
        witnesses.push_back(witness);
    }
    for (const DependencySet& support : supports) {
        for (size_t j = 0; j < witnesses.size(); ++j) {
            // With several roles there are exactly k witnesses, so index j is valid in both lists
            // and pairs each witness with its role.
            const uint32_t role = k >= 2 ? entry.roles[j] : entry.roles[0];
            if (role == index.top_data_role) continue;
            auto found = index.data_extensions.find(role);
            if (found == index.data_extensions.end()) return fail(invariant("data witness role predicate is unavailable"));
            TW_TRY_STATUS(assert_expansion_fact(state, context, found->second, {node, witnesses[j]}, support));
        }
        if (k >= 2) {
            // The argument order of the filler fact is the order of `entry.roles`, since the
            // witnesses were created in that order.
            TW_TRY_STATUS(assert_expansion_fact(state, context, entry.filler, witnesses, support));
        } else {
            for (NodeHandle witness : witnesses)
                TW_TRY_STATUS(assert_expansion_fact(state, context, entry.filler, {witness}, support));
        }
    }
    // Only the witnesses of a single role are counted against each other. Witnesses of different
    // roles may stand for the same value, so no inequality is asserted between them.
    if (k == 1) TW_TRY_STATUS(assert_witness_inequalities(index, state, context, witnesses, false, supports));
    return witnesses;
}

// Clears the obligation's pending mark and queues the node again if it still has others. A node
// with two open obligations is therefore queued after the first is processed and not after the
// second.
ComponentStatus mark_existential_processed(TableauState& state, ExpansionContext& context, NodeHandle node,
                                           uint32_t obligation_id) {
    auto cleared = store::set_node_existential_pending(state, node, obligation_id, false);
    if (!cleared.ok()) return fail(expansion_error_from_native(std::move(cleared).error()));
    TW_TRY_STATUS(poll_expansion_control(context));
    // Read after the clearing above, so that the obligation just processed does not count as
    // remaining work.
    auto read = store::read_node_existentials(state.core.nodes, node);
    if (!read) return fail(invariant("processed existential node disappeared"));
    if (read->existentials.empty()) return {};
    // The same key that order_distinctness_pair compares: creation ID, then slot, then generation.
    store::QueuePriority priority{int64_t(read->creation_id), int64_t(node.slot), int64_t(node.generation)};
    auto queued = store::enqueue_node(state, store::NodeQueue::existential_candidates, node, std::move(priority));
    if (!queued.ok()) return fail(expansion_error_from_native(std::move(queued).error()));
    return poll_expansion_control(context);
}

}  // namespace tarnwick::existentials
