// The entity halves of the data resolvers and the byte view's
// instantiations.
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

using lib::encoded_invariant_error;

// The domain's kind is tested before the search, since a key found in a domain of another kind
// would yield an ID from the wrong signature.
EncodedResult<uint32_t> data_property_role_id(const rules::SymbolDomain& domain, std::string_view key,
                                              NamedClassBudget& budget) {
    if (domain.kind != rules::SymbolDomainKind::data_property)
        return common::fail(encoded_invariant_error("data-property domain received a non-data-property domain"));
    return lookup_named_class_symbol(domain.values, key, budget, "data-property role key is absent",
                                     "data-property role ID exceeds u32");
}

// Goes from node to reachable entity, from entity to key, and from key to role ID through
// data_property_role_id(). It has no view and cannot read the node's tag;
// resolve_data_property_role() rules out other node kinds before it calls this.
EncodedResult<uint32_t> resolve_data_property_entity(const SliceSymbolContext& context,
                                                     const rules::SymbolDomain& domain, uint32_t node_id,
                                                     NamedClassBudget& budget) {
    // A node outside the reachable mapping is an invariant error, not an empty result, so callers
    // get either an ID or a failure.
    const std::optional<uint32_t> entity_id = reachable_entity_of_node(context, node_id);
    if (!entity_id)
        return common::fail(encoded_invariant_error("data-property domain role is absent from the entity seed"));
    TW_TRY_ASSIGN(const EntitySymbol* entity, entity_at(context, *entity_id, "data-property entity ID is dangling"));
    if (!display_has_prefix(entity->display, kDataPropertyPrefix))
        return common::fail(encoded_invariant_error("data-property domain resolved to a different entity kind"));
    return data_property_role_id(domain, entity->key, budget);
}

// Takes bare symbols and so, unlike data_property_role_id(), cannot tell which domain they come
// from; the caller must pass the data-range symbols. lookup_atomic_data_range_symbol() also
// resolves named atoms through here, so the messages about a data-property range can appear for
// other data ranges.
EncodedResult<uint32_t> resolve_datatype_entity(const SliceSymbolContext& context,
                                                std::span<const rules::SymbolValue> data_range_symbols,
                                                uint32_t node_id, NamedClassBudget& budget) {
    const std::optional<uint32_t> entity_id = reachable_entity_of_node(context, node_id);
    if (!entity_id)
        return common::fail(encoded_invariant_error("data-property range datatype is absent from the entity seed"));
    TW_TRY_ASSIGN(const EntitySymbol* entity,
                  entity_at(context, *entity_id, "data-property range entity ID is dangling"));
    // Tested before the key search, so an entity of another kind gets this message and not the one
    // for an absent datatype.
    if (!display_has_prefix(entity->display, kDatatypePrefix))
        return common::fail(encoded_invariant_error("data-property range entity is not a datatype"));
    return lookup_named_class_symbol(data_range_symbols, entity->key, budget,
                                     "data-property range datatype is absent from the data-range domain",
                                     "data-property range symbol ID exceeds u32");
}

// Decided from the entity's display alone, so no domain or budget is needed. An entity of another
// kind is an error, so false means a data property other than owl:bottomDataProperty.
EncodedResult<bool> is_bottom_data_property_entity(const SliceSymbolContext& context, uint32_t node_id) {
    const std::optional<uint32_t> entity_id = reachable_entity_of_node(context, node_id);
    if (!entity_id)
        return common::fail(
            encoded_invariant_error("data-property restriction is absent from the reachable entity mapping"));
    TW_TRY_ASSIGN(const EntitySymbol* entity, entity_at(context, *entity_id, "data-property entity ID is dangling"));
    if (!display_has_prefix(entity->display, kDataPropertyPrefix))
        return common::fail(encoded_invariant_error("data-property restriction resolved to a different entity kind"));
    return entity->display == kBottomDataPropertyDisplay;
}

// These match the extern template declarations in the header, which keep other sources from
// instantiating the byte view's versions implicitly. Dropping one here while its declaration stays
// can leave callers without a definition at link time.
template EncodedResult<uint32_t> resolve_data_property_role<ByteView>(const EncodedView<ByteView>&,
                                                                      const SliceSymbolContext&,
                                                                      const rules::SymbolDomain&, uint32_t,
                                                                      NamedClassBudget&);
template EncodedResult<std::optional<uint32_t>> resolve_datatype_range_symbol<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, uint32_t,
    NamedClassBudget&);
template EncodedResult<bool> is_bottom_data_restriction_property<ByteView>(const EncodedView<ByteView>&,
                                                                           const SliceSymbolContext&, uint32_t);

}  // namespace tarnwick::encoded::named_classes::data_ranges
