// Semantic reachability: which nodes the logical content of the selected
// roots reaches. An explicit stack reserved once for the node count, and a
// node marked when pushed, so nesting depth never becomes call depth and every
// node is expanded at most once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/accessors.hpp"
#include "encoded/symbols/entity_symbols.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::symbols {

// One selected root: bits 0-31 node ID, 32-47 tag, 48-55 handler, 56-63 root
// kind counted from 0.
using DispatchedRoot = uint64_t;

// Packs selected roots into 64-bit words and marks the nodes their content leads to.
// compute_semantic_reachability first feeds the fields of the followed roots to
// mark_semantic_component, which resolves each to a node or a collection and hands node IDs to
// mark_node_reference. That marks a new node and pushes it, and a second loop pops nodes and feeds
// their fields through the same path until the stack is empty. The result has one byte per node,
// at index ID minus 1.
inline DispatchedRoot make_dispatched_root(uint32_t node_id, uint16_t tag, RootHandler handler,
                                          uint8_t kind_from_zero) {
    return uint64_t{node_id} | (uint64_t{tag} << 32) | (uint64_t{static_cast<uint8_t>(handler)} << 48) |
           (uint64_t{kind_from_zero} << 56);
}
inline uint32_t dispatched_node_id(DispatchedRoot r) { return static_cast<uint32_t>(r & 0xFFFFFFFFu); }
// For node 5, tag 3, handler byte 2 and kind 1 the word is 0x0102000300000005; shifting by 32
// leaves 0x01020003, and the mask drops the handler and kind to give 3.
inline uint16_t dispatched_tag(DispatchedRoot r) { return static_cast<uint16_t>((r >> 32) & 0xFFFFu); }
inline uint8_t dispatched_handler_code(DispatchedRoot r) { return static_cast<uint8_t>((r >> 48) & 0xFFu); }
inline RootHandler dispatched_handler(DispatchedRoot r) { return root_handler_of_code(dispatched_handler_code(r)); }
// Needs no mask, as only the top eight bits remain after the shift.
inline uint8_t dispatched_kind(DispatchedRoot r) { return static_cast<uint8_t>(r >> 56); }

inline constexpr std::string_view kReachabilityPhase = "source-symbol-reachability";

// Borrows all three members, so they must outlive the walk. marks has one byte per node, and its
// size is the range check for node IDs.
template <class View>
struct ReachabilityWalk {
    const EncodedView<View>& view;
    std::vector<uint8_t>& marks;
    std::vector<uint32_t>& stack;
};

// Hook appears in no parameter and cannot be deduced, so callers must name both template
// arguments.
template <class View, class Hook>
SymbolStatus mark_node_reference(ReachabilityWalk<View>& walk, uint32_t node_id) {
    const uint32_t index = node_id - 1;  // an ID of 0 wraps and is out of range
    if (index >= walk.marks.size())
        return common::fail(lib::encoded_invariant_error("encoded semantic node ID is out of range"));
    // Ends cycles: when A refers to B and B back to A, the second visit to A returns here without
    // a push.
    if (walk.marks[index] != 0) return {};
    walk.marks[index] = 1;
    walk.stack.push_back(node_id);  // reserved for every node; never grows
    return {};
}

template <class View, class Hook>
SymbolStatus mark_semantic_component(ReachabilityWalk<View>& walk, const EncodedComponent& component,
                                     SymbolBudget& budget, uint64_t& pending, Hook& hook) {
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(walk.view, component));
    if (const auto* ref = std::get_if<ResolvedNode>(&resolved)) return mark_node_reference<View, Hook>(walk, ref->node_id);
    const auto* collection = std::get_if<ResolvedCollection>(&resolved);
    // A component that is neither a node nor a collection refers to no node and adds nothing.
    if (collection == nullptr || collection->item_count == 0) return {};
    // Skipping an overflowing range would silently lose the entities in it.
    if (collection->first_item_row > UINT64_MAX - collection->item_count)
        return common::fail(lib::encoded_invariant_error("validated collection range overflowed"));
    for (uint64_t k = 0; k < collection->item_count; ++k) {
        const uint64_t row = collection->first_item_row + k;
        TW_TRY_STATUS(charge_symbol_work(budget, pending, 1, kReachabilityPhase, hook));
        TW_TRY_ASSIGN(auto item, read_item_component(walk.view, row));
        TW_TRY_ASSIGN(EncodedComponent item_component, require_component(item, "semantic collection item"));
        TW_TRY_ASSIGN(ResolvedComponent<View> item_resolved, resolve_component(walk.view, item_component));
        // Only items that are nodes themselves are followed; others add no mark. The doubled
        // parentheses keep the comma between the template arguments inside one macro argument.
        if (const auto* ref = std::get_if<ResolvedNode>(&item_resolved))
            TW_TRY_STATUS((mark_node_reference<View, Hook>(walk, ref->node_id)));
    }
    return {};
}

template <class View, class Hook>
SymbolResult<std::vector<uint8_t>> compute_semantic_reachability(const EncodedView<View>& view,
                                                                 std::span<const DispatchedRoot> roots,
                                                                 SymbolBudget& budget, uint64_t& pending,
                                                                 Hook& hook) {
    const uint64_t n = view.node_count;
    // Keeps the 4 * n below from wrapping: the largest n let through, 2^62 - 1, gives 2^64 - 4.
    if (n >= (uint64_t{1} << 62))
        return common::fail(lib::encoded_resource_limit_error("encoded semantic traversal stack size overflowed"));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, n));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, 4 * n));
    std::vector<uint8_t> marks;
    std::vector<uint32_t> stack;
    if (n > 0) {
        // Reserving first reports a failed allocation as a status, and the resize then fits the
        // storage already there.
        TW_TRY_STATUS(reserve_exact(marks, n, "encoded semantic reachability allocation failed"));
        marks.resize(static_cast<size_t>(n), 0);
        TW_TRY_STATUS(reserve_exact(stack, n, "encoded semantic traversal stack allocation failed"));
    }
    ReachabilityWalk<View> walk{view, marks, stack};

    for (DispatchedRoot root : roots) {
        // Declarations and the axioms up to the assertions are followed; the
        // annotation axioms, ontology annotations and rules are not.
        const RootHandler handler = dispatched_handler(root);
        // Compares enumerator values, so adding or reordering members of RootHandler can change
        // which roots are followed.
        if (handler < RootHandler::Declaration || handler > RootHandler::NegativeDataPropertyAssertion) continue;
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, dispatched_node_id(root)));
        if (node.end_field_row <= node.first_field_row)
            return common::fail(lib::encoded_invariant_error("encoded semantic root has no annotation field"));
        // Stops one row early to leave out the last field, which holds the annotations: rows 10 to
        // 13 (end 14) visit 10, 11 and 12. The root itself is not marked here; it is marked only
        // if some followed field refers to it.
        for (uint64_t row = node.first_field_row; row + 1 < node.end_field_row; ++row) {
            TW_TRY_STATUS(charge_symbol_work(budget, pending, 1, kReachabilityPhase, hook));
            TW_TRY_ASSIGN(auto field, read_field_component(view, row));
            TW_TRY_ASSIGN(EncodedComponent component, require_component(field, "semantic root field"));
            TW_TRY_STATUS(mark_semantic_component(walk, component, budget, pending, hook));
        }
    }
    // The order of popping does not change the final marks, only the order in which work is
    // charged.
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        TW_TRY_STATUS(charge_symbol_work(budget, pending, 1, kReachabilityPhase, hook));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, id));
        // Unlike the root loop, this takes every field, including the last. A node with 3 fields,
        // one of them a collection of 4 items, is charged 1 + 3 + 4 = 8 units.
        for (uint64_t row = node.first_field_row; row < node.end_field_row; ++row) {
            TW_TRY_STATUS(charge_symbol_work(budget, pending, 1, kReachabilityPhase, hook));
            TW_TRY_ASSIGN(auto field, read_field_component(view, row));
            TW_TRY_ASSIGN(EncodedComponent component, require_component(field, "semantic node field"));
            TW_TRY_STATUS(mark_semantic_component(walk, component, budget, pending, hook));
        }
    }
    return marks;
}

}  // namespace tarnwick::encoded::symbols
