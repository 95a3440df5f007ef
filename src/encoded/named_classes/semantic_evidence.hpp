// Which language features a slice uses, from the handler codes of its
// selected roots and a walk over every node those roots reach. The walk has
// two modes, because what a node means under a class assertion differs from
// what it means under an axiom; a node is entered at most once per mode,
// so the stack, sized for two entries per node up front, never grows. A
// root's own annotations are not walked: a literal in an annotation says
// nothing about the datatypes the slice reasons with, and a rule is not
// walked: it is counted, not compiled.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/accessors.hpp"
#include "encoded/named_classes/declared_signatures.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/symbols/reachability.hpp"

namespace tarnwick::encoded::named_classes {

struct SemanticEvidenceFlags {
    bool inverse_roles = false;
    bool nominals = false;
    bool datatypes = false;
    bool number_restrictions = false;
    bool keys = false;
    bool individuals = false;
    bool bottom_properties = false;
    bool rules = false;

    // The eight flags as one byte each, in the order above.
    std::array<uint8_t, 8> bytes() const {
        return {inverse_roles, nominals, datatypes, number_restrictions, keys, individuals, bottom_properties, rules};
    }
    SemanticEvidenceFlags& operator|=(const SemanticEvidenceFlags& o) {
        inverse_roles |= o.inverse_roles;
        nominals |= o.nominals;
        datatypes |= o.datatypes;
        number_restrictions |= o.number_restrictions;
        keys |= o.keys;
        individuals |= o.individuals;
        bottom_properties |= o.bottom_properties;
        rules |= o.rules;
        return *this;
    }
    friend bool operator==(const SemanticEvidenceFlags&, const SemanticEvidenceFlags&) = default;
};

namespace detail {

// The flags a root's handler sets by itself.
void set_root_evidence(RootHandler handler, SemanticEvidenceFlags& flags);
// Whether the root pass passes over a root of this handler.
bool evidence_skips_root(RootHandler handler);
// The flags a walked node sets by its tag.
void set_tag_evidence(uint16_t tag, SemanticEvidenceFlags& flags);
// The flags an Entity node sets by its display ("<kind>:<IRI>"): a data
// kind, a bottom property.
bool display_sets_datatype_evidence(std::string_view display);
bool display_sets_bottom_property_evidence(std::string_view display);
void set_entity_evidence(std::string_view display, SemanticEvidenceFlags& flags);
// The same for the entity `entity_id` (a valid identifier) of the context.
void set_entity_evidence(const SliceSymbolContext& context, uint32_t entity_id, SemanticEvidenceFlags& flags);

template <class View>
EncodedStatus walk_evidence_component(const EncodedView<View>& view, const EncodedComponent& component, bool mode,
                                      std::span<uint8_t> bitmap, SemanticEvidenceStack& stack,
                                      NamedClassBudget& budget) {
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
    if (const auto* ref = std::get_if<ResolvedNode>(&resolved))
        return walk_semantic_evidence(ref->node_id, mode, bitmap, view.node_count, stack);
    const auto* collection = std::get_if<ResolvedCollection>(&resolved);
    if (collection == nullptr) return {};
    if (collection->first_item_row > UINT64_MAX - collection->item_count)
        return common::fail(lib::encoded_invariant_error("semantic-evidence collection item disappeared"));
    for (uint64_t k = 0; k < collection->item_count; ++k) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_ASSIGN(auto item, read_item_component(view, collection->first_item_row + k));
        if (!item) return common::fail(lib::encoded_invariant_error("semantic-evidence collection item disappeared"));
        TW_TRY_ASSIGN(ResolvedComponent<View> item_resolved, resolve_component(view, *item));
        if (const auto* ref = std::get_if<ResolvedNode>(&item_resolved))
            TW_TRY_STATUS(walk_semantic_evidence(ref->node_id, mode, bitmap, view.node_count, stack));
    }
    return {};
}

}  // namespace detail

template <class View>
EncodedResult<SemanticEvidenceFlags> collect_semantic_evidence(const EncodedView<View>& view,
                                                               const SliceSymbolContext& context,
                                                               NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    SemanticEvidenceFlags flags;
    const uint64_t n = view.node_count;
    std::vector<uint8_t> bitmap;
    SemanticEvidenceStack stack;
    if (n > 0) {
        if (n > (uint64_t{1} << 59)) return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(lib::guard_allocation("semantic-evidence bitmap allocation failed",
                                            [&] { bitmap.assign(static_cast<size_t>(n), 0); }));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, n));
        TW_TRY_STATUS(lib::reserve_exact(stack.entries, 2 * n, "semantic-evidence stack allocation failed"));
        stack.capacity = 2 * n;
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 16 * n));
    }
    constexpr auto kRootBit = static_cast<uint8_t>(SemanticEvidenceBit::selected_root);
    for (const symbols::DispatchedRoot root : context.seed->root_dispatch) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        const RootHandler handler = symbols::dispatched_handler(root);
        if (detail::evidence_skips_root(handler)) continue;
        detail::set_root_evidence(handler, flags);
        // A rule is deferred, never compiled, and symbol extraction maps no
        // entity that only a rule reaches: its code says all there is.
        if (handler == RootHandler::SWRLRule) continue;
        const uint32_t id = symbols::dispatched_node_id(root);
        if (id == 0 || id > n) return common::fail(encoded_invariant_error("semantic-evidence root ID is dangling"));
        bitmap[id - 1] |= kRootBit;
        TW_TRY_STATUS(walk_semantic_evidence(id, handler == RootHandler::ClassAssertion, bitmap, n, stack));
    }
    const std::span<const EntitySymbol> entities = context.entities();
    const std::span<const symbols::EntityNodePair> entity_nodes = context.entity_nodes();
    while (!stack.entries.empty()) {
        const SemanticEvidenceEntry entry = stack.entries.back();
        stack.entries.pop_back();
        TW_TRY_STATUS(charge_named_class_work(budget));
        if (entry.node_id == 0 || entry.node_id > n)
            return common::fail(encoded_invariant_error("semantic-evidence node ID is dangling"));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, entry.node_id));
        detail::set_tag_evidence(node.tag, flags);
        if (node.tag == NodeTag::Entity) {
            const auto at = std::lower_bound(
                entity_nodes.begin(), entity_nodes.end(), entry.node_id,
                [](const symbols::EntityNodePair& pair, uint32_t id) { return pair.node_id < id; });
            if (at == entity_nodes.end() || at->node_id != entry.node_id)
                return common::fail(encoded_invariant_error("semantic-evidence entity has no symbol identity"));
            if (at->entity_id >= entities.size())
                return common::fail(encoded_invariant_error("semantic-evidence entity ID is dangling"));
            detail::set_entity_evidence(context, at->entity_id, flags);
        }
        uint64_t end = node.end_field_row;
        if ((bitmap[entry.node_id - 1] & kRootBit) != 0) {
            if (end == 0 || end <= node.first_field_row)
                return common::fail(encoded_invariant_error("semantic root lost its annotation field"));
            --end;
        }
        for (uint64_t row = node.first_field_row; row < end; ++row) {
            TW_TRY_ASSIGN(auto field, read_field_component(view, row));
            if (!field) return common::fail(encoded_invariant_error("semantic-evidence field disappeared"));
            TW_TRY_STATUS(detail::walk_evidence_component(view, *field, entry.flag, bitmap, stack, budget));
        }
    }
    return flags;
}

}  // namespace tarnwick::encoded::named_classes
