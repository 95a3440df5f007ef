// The identities of the data properties and datatypes that axioms and class
// expressions name through Entity nodes: a data property's role ID in the
// slice's data-property signature, a datatype's data-range symbol, and
// whether a data restriction's property is owl:bottomDataProperty. Kinds are
// told by the entity's display, never its key; the mapping search is free,
// each domain search is charged before it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "encoded/named_classes/node_readers.hpp"
#include "encoded/roles/data_roles.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

// The role ID of a data property's key: the domain must be a data-property
// domain ("data-property domain received a non-data-property domain");
// "data-property role key is absent", "data-property role ID exceeds u32".
EncodedResult<uint32_t> data_property_role_id(const rules::SymbolDomain& domain, std::string_view key,
                                              NamedClassBudget& budget);

// The named parts, shared by both views.
EncodedResult<uint32_t> resolve_data_property_entity(const SliceSymbolContext& context,
                                                     const rules::SymbolDomain& domain, uint32_t node_id,
                                                     NamedClassBudget& budget);
EncodedResult<uint32_t> resolve_datatype_entity(const SliceSymbolContext& context,
                                                std::span<const rules::SymbolValue> data_range_symbols,
                                                uint32_t node_id, NamedClassBudget& budget);
EncodedResult<bool> is_bottom_data_property_entity(const SliceSymbolContext& context, uint32_t node_id);

// The data-property role ID of a data-property Entity node. The messages
// speak of the "data-property domain" whichever axiom is compiled.
template <class View>
EncodedResult<uint32_t> resolve_data_property_role(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                   const rules::SymbolDomain& data_property_domain, uint32_t node_id,
                                                   NamedClassBudget& budget) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != NodeTag::Entity)
        return common::fail(lib::encoded_invariant_error("data-property domain has an unsupported role expression"));
    return resolve_data_property_entity(context, data_property_domain, node_id, budget);
}

// The data-range symbol of a datatype Entity node; none, uncharged, for any
// other node.
template <class View>
EncodedResult<std::optional<uint32_t>> resolve_datatype_range_symbol(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> data_range_symbols, uint32_t node_id, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != NodeTag::Entity) return std::optional<uint32_t>();
    TW_TRY_ASSIGN(uint32_t symbol, resolve_datatype_entity(context, data_range_symbols, node_id, budget));
    return std::optional<uint32_t>(symbol);
}

// Whether a data restriction's property (which must be a data property) is
// owl:bottomDataProperty; charges nothing.
template <class View>
EncodedResult<bool> is_bottom_data_restriction_property(const EncodedView<View>& view,
                                                        const SliceSymbolContext& context, uint32_t node_id) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != NodeTag::Entity)
        return common::fail(
            lib::encoded_invariant_error("data-property restriction has an unsupported property expression"));
    return is_bottom_data_property_entity(context, node_id);
}

extern template EncodedResult<uint32_t> resolve_data_property_role<ByteView>(const EncodedView<ByteView>&,
                                                                             const SliceSymbolContext&,
                                                                             const rules::SymbolDomain&, uint32_t,
                                                                             NamedClassBudget&);
extern template EncodedResult<std::optional<uint32_t>> resolve_datatype_range_symbol<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, uint32_t,
    NamedClassBudget&);
extern template EncodedResult<bool> is_bottom_data_restriction_property<ByteView>(const EncodedView<ByteView>&,
                                                                                  const SliceSymbolContext&, uint32_t);

}  // namespace tarnwick::encoded::named_classes::data_ranges
