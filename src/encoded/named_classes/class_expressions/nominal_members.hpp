// Whether an ObjectOneOf is an object nominal of the named-class compiler:
// all of its members named individuals of the slice. Only such an
// ObjectOneOf becomes a nominal class literal; one with an anonymous
// individual or another member is compiled as a complex expression. The
// visit stops at the first member that disqualifies the node, so a long
// list is charged only for what was read.
#pragma once

#include <cstdint>

#include "encoded/named_classes/node_readers.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// False at once for a node that is not an ObjectOneOf; one work unit per
// member visited. An empty member list is false: it names no individual,
// and every stage that reads a nominal's members expects at least one.
template <class View>
EncodedResult<bool> read_object_nominal_members(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                uint32_t node_id, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != NodeTag::ObjectOneOf) return false;
    if (node.end_field_row < node.first_field_row || node.arity() != 1)
        return common::fail(lib::encoded_invariant_error("object nominal no longer has schema-2 shape"));
    TW_TRY_ASSIGN(ResolvedCollection members,
                  roles::read_collection_field(view, node, 0, "object nominal individuals",
                                               "object nominal individuals did not resolve to a collection"));
    if (members.item_count == 0) return false;
    for (uint64_t position = 0; position < members.item_count; ++position) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_ASSIGN(uint32_t member_id,
                      roles::read_member_node(view, members, position, "object nominal individual",
                                              "object nominal member did not resolve to an individual node"));
        TW_TRY_ASSIGN(EncodedNode member, read_node(view, member_id));
        if (member.tag != NodeTag::Entity) return false;
        const std::optional<uint32_t> entity_id = reachable_entity_of_node(context, member_id);
        if (!entity_id)
            return common::fail(
                lib::encoded_invariant_error("object nominal member is absent from the reachable entity mapping"));
        TW_TRY_ASSIGN(const EntitySymbol* entity, entity_at(context, *entity_id, "object nominal entity ID is dangling"));
        if (!display_has_prefix(entity->display, kNamedIndividualPrefix)) return false;
    }
    return true;
}

extern template EncodedResult<bool> read_object_nominal_members<ByteView>(const EncodedView<ByteView>&,
                                                                          const SliceSymbolContext&, uint32_t,
                                                                          NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::class_expressions
