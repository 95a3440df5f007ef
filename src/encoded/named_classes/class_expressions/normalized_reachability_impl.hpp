// Bodies of the normalized reachability walk; included by
// normalized_reachability.hpp.
#pragma once

#include <algorithm>

#include "encoded/named_classes/compiler_errors.hpp"
#include "encoded/symbols/reachability.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// Runs a depth-first walk from the selected roots, collecting IDs as entity and literal nodes come
// off the stack. No visited set is kept: a node reached by two references is pushed, charged and
// walked twice, and the final sort removes the repeats. context.seed must not be null. Any failed
// step ends the walk with an error and no partial result.
template <class View>
EncodedResult<NormalizedReachability> collect_normalized_reachability(const EncodedView<View>& view,
                                                                      const SliceSymbolContext& context,
                                                                      NamedClassBudget& budget) {
    // The depth is 0 for a root and for its direct operands, and grows by one for each level below
    // them. The root flag marks an axiom node, whose last field is left out of the walk. The
    // charges count an entry as 16 bytes, so that figure must follow any change to these fields.
    struct Entry {
        uint64_t depth;
        uint32_t node;
        bool root;
    };
    const auto& roots = context.seed->root_dispatch;
    // Every dispatched root is counted, even one the filter below drops: 3 roots cost 48 bytes.
    // The charge precedes the reservation, so a refused charge ends the walk before the memory is
    // taken.
    const auto root_bytes = common::checked_mul(uint64_t{roots.size()}, uint64_t{16});
    if (!root_bytes) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *root_bytes));
    std::vector<Entry> stack;
    TW_TRY_STATUS(lib::reserve_exact(stack, roots.size(), "normalized-reachability allocation failed"));
    // The test is a range over the numeric order of RootHandler, so reordering that enum changes
    // which axioms are walked. The exact reservation above covers every push in this loop.
    for (const symbols::DispatchedRoot root : roots) {
        const auto handler = static_cast<uint8_t>(symbols::dispatched_handler(root));
        if (handler >= static_cast<uint8_t>(RootHandler::Declaration) &&
            handler <= static_cast<uint8_t>(RootHandler::NegativeDataPropertyAssertion))
            stack.push_back(Entry{0, symbols::dispatched_node_id(root), true});
    }
    NormalizedReachability out;
    const std::span<const EntitySymbol> entities = context.entities();

    // The charge is not given back when an entry is popped, so it follows the total number of
    // pushes rather than the largest stack size.
    auto push = [&](uint64_t depth, uint32_t node) -> EncodedStatus {
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 16));
        TW_TRY_STATUS(lib::reserve_one_more(stack, "normalized-reachability allocation failed"));
        stack.push_back(Entry{depth, node, false});
        return {};
    };
    // Pushes the nodes of the field rows [first, end), and the node items of
    // their collections, at `depth`.
    auto visit = [&](uint64_t first, uint64_t end, uint64_t depth) -> EncodedStatus {
        for (uint64_t row = first; row < end; ++row) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, row));
            TW_TRY_ASSIGN(EncodedComponent component,
                          expect_validated_component(present, "normalized-reachability field"));
            TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
            if (const auto* ref = std::get_if<ResolvedNode>(&resolved)) {
                TW_TRY_STATUS(push(depth, ref->node_id));
                continue;
            }
            const auto* collection = std::get_if<ResolvedCollection>(&resolved);
            // A component that is neither a node nor a collection refers to nothing to walk, so it
            // costs its work unit and is passed over.
            if (collection == nullptr) continue;
            for (uint64_t k = 0; k < collection->item_count; ++k) {
                TW_TRY_STATUS(charge_named_class_work(budget));
                TW_TRY_ASSIGN(std::optional<EncodedComponent> item,
                              read_item_component(view, collection->first_item_row + k));
                TW_TRY_ASSIGN(EncodedComponent item_component,
                              expect_validated_component(item, "normalized-reachability collection item"));
                TW_TRY_ASSIGN(ResolvedComponent<View> resolved_item, resolve_component(view, item_component));
                // Items are read one level deep only; a collection inside a collection is an
                // invariant error, not something to descend into.
                if (std::holds_alternative<ResolvedCollection>(resolved_item))
                    return common::fail(
                        lib::encoded_invariant_error("normalized-reachability found a nested collection"));
                if (const auto* item_ref = std::get_if<ResolvedNode>(&resolved_item))
                    TW_TRY_STATUS(push(depth, item_ref->node_id));
            }
        }
        return {};
    };
    auto visit_children = [&](const EncodedNode& node, uint64_t depth) -> EncodedStatus {
        // The main loop has already held this depth to the expression limit, so the guard matters
        // only if that limit is itself UINT64_MAX. Without it depth + 1 would wrap to 0 and the
        // count would start again.
        if (depth == UINT64_MAX)
            return common::fail(lib::encoded_resource_limit_error("normalized-reachability depth overflowed"));
        if (node.end_field_row < node.first_field_row) return {};
        return visit(node.first_field_row, node.end_field_row, depth + 1);
    };

    while (!stack.empty()) {
        // The entry is copied because the pop ends its life and later pushes may reallocate the
        // stack.
        const Entry entry = stack.back();
        stack.pop_back();
        // The limit is inclusive. With a limit of 2, an entry at depth 2 is still walked, and a
        // child it pushes at depth 3 fails here when popped.
        if (entry.depth > budget.limits.expression_depth)
            return common::fail(lib::encoded_resource_limit_error(
                "named-class normalized-reachability traversal depth exceeds its limit"));
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, entry.node));
        if (entry.root) {
            // A root needs at least one row, or end_field_row - 1 below would fall before its
            // first field. With rows 10 to 12 and an end of 13, rows 10 and 11 are visited and row
            // 12 is left out.
            if (node.end_field_row <= node.first_field_row)
                return common::fail(err_normalized_root_without_annotation_field());
            // The last field holds the root's annotations, which say nothing
            // the program needs.
            TW_TRY_STATUS(visit(node.first_field_row, node.end_field_row - 1, 0));
            continue;
        }
        const auto tag = static_cast<NodeTag>(node.tag);
        if (tag == NodeTag::Entity) {
            const std::optional<uint32_t> entity = reachable_entity_of_node(context, entry.node);
            // An entity node without a reachable entity is skipped quietly, while a mapped ID
            // beyond the entity table is an error.
            if (!entity) continue;
            if (*entity >= entities.size()) return common::fail(err_normalized_reachability_entity_dangling());
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
            TW_TRY_STATUS(lib::reserve_one_more(out.entity_ids, "normalized-reachability entity allocation failed"));
            out.entity_ids.push_back(*entity);
            continue;
        }
        if (tag == NodeTag::Literal) {
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
            TW_TRY_STATUS(lib::reserve_one_more(out.literal_node_ids, "normalized-reachability literal allocation failed"));
            out.literal_node_ids.push_back(entry.node);
            // A literal is recorded by node ID, and its fields are walked as well so that an
            // entity node among them is also collected.
            TW_TRY_STATUS(visit_children(node, entry.depth));
            continue;
        }
        if (tag_in(node.tag, NodeTag::ObjectIntersectionOf, NodeTag::DataExactCardinality)) {
            TW_TRY_ASSIGN(ClassNormalForm form,
                          normalize_class_literal(view, context, entry.node, entry.depth, false, budget));
            if (form.is_literal() && form.literal.kind == ClassLiteralKind::atomic_class && !form.literal.negated) {
                if (form.literal.id >= entities.size())
                    return common::fail(lib::encoded_invariant_error("atomic class entity ID is dangling"));
                // owl:Thing and owl:Nothing hide what they were reduced from;
                // they are told by their display, like every kind test.
                const std::string_view display = entities[form.literal.id].display;
                // Nothing is recorded for the built-in class itself here. If an intersection of A
                // and B normalises to owl:Nothing, this node contributes neither A nor B, though
                // another path may still reach them.
                if (display == kThingDisplay || display == kNothingDisplay) continue;
            }
            TW_TRY_STATUS(visit_children(node, entry.depth));
            continue;
        }
        if (tag == NodeTag::DataIntersectionOf || tag == NodeTag::DataUnionOf) {
            TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                          data_ranges::classify_data_range_node(view, context, entry.node, entry.depth, budget));
            if (literal && data_ranges::is_atom_literal(*literal)) {
                // The Boolean reduced to one literal: only that literal is
                // walked, in place of the Boolean.
                TW_TRY_STATUS(push(literal->depth, literal->atom));
                continue;
            }
            TW_TRY_STATUS(visit_children(node, entry.depth));
            continue;
        }
        // Every other tag is walked through all its fields, with no normalisation first.
        TW_TRY_STATUS(visit_children(node, entry.depth));
    }

    auto finish = [&](std::vector<uint32_t>& ids) -> EncodedStatus {
        // This yields the strictly ascending order the result promises and makes it independent of
        // the stack order: 7, 3, 7 becomes 3, 7.
        TW_TRY_STATUS(charge_named_class_sort(budget, ids.size()));
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return {};
    };
    TW_TRY_STATUS(finish(out.entity_ids));
    TW_TRY_STATUS(finish(out.literal_node_ids));
    return out;
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
