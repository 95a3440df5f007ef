// The checked readers every named-class stage re-reads the validated
// document through, and the resolvers of individuals and object-property
// expressions. The stages read the same roots and expressions many times
// over, so a field, an individual or a role is read and resolved one way
// everywhere, and whatever validation established is re-tested: a fact that
// no longer holds is an invariant error, never trusted.
//
// ObjectInverseOf is resolved with a loop that admits the one level a valid
// document has and reports anything deeper as a broken invariant, so a
// corrupted document can never turn nesting into native stack depth.
//
// Every reader is one template over the view; the byte view's instantiations
// are compiled in node_readers.cpp, the item view's at the Python boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "encoded/accessors.hpp"
#include "encoded/canonical.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "encoded/scope_maps.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::named_classes {

// ---- The canonical encoder under the named-class budget -----------------------

// The named-class budget as the canonical encoder sees it: its charges, its
// expression depth and its anonymous-scope map count.
struct NamedClassCanonicalBudget {
    NamedClassBudget& budget;
    EncodedStatus charge_work(uint64_t n) { return charge_named_class_work_units(budget, n); }
    EncodedStatus charge_owned_bytes(uint64_t n) { return charge_named_class_owned_bytes(budget, n); }
    uint64_t depth_limit() const { return budget.limits.expression_depth; }
    uint64_t scope_map_limit() const { return budget.limits.anonymous_scope_map_count; }
};

// A node's canonical bytes, anonymous scopes renamed through the maps; for a
// node of the document this is its structural key. Callers pass depth 0.
template <class View>
EncodedResult<CanonicalBytes> write_canonical_node_named_class(const EncodedView<View>& view, uint32_t node_id,
                                                               AnonymousScopeMaps maps, uint64_t depth,
                                                               NamedClassBudget& budget) {
    NamedClassCanonicalBudget canonical{budget};
    return write_canonical_node(view, node_id, maps, depth, nullptr, canonical);
}

// The provenance digest of a root and the identity of a compiled root.
template <class View>
EncodedResult<Digest> canonical_node_digest_named_class(const EncodedView<View>& view, uint32_t node_id,
                                                        AnonymousScopeMaps maps, NamedClassBudget& budget) {
    NamedClassCanonicalBudget canonical{budget};
    return canonical_node_digest(view, node_id, maps, canonical);
}

// The digest of a root without its top-level annotations, through the maps.
template <class View>
EncodedResult<Digest> canonical_annotated_root_digest_named_class(const EncodedView<View>& view, uint32_t root_id,
                                                                  AnonymousScopeMaps maps, NamedClassBudget& budget) {
    NamedClassCanonicalBudget canonical{budget};
    return canonical_annotated_root_digest(view, root_id, canonical, maps);
}

// ---- Symbol searches ----------------------------------------------------------

// A key among key-ordered symbols, charged 1 + ceil(log2 n) work units to
// the named-class budget first; `absent` is an invariant error,
// `exceeds_u32` a resource limit.
EncodedResult<uint32_t> lookup_named_class_symbol(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                                  NamedClassBudget& budget, std::string_view absent,
                                                  std::string_view exceeds_u32);

// The entity ID paired with an Entity node, or none; no charge.
std::optional<uint32_t> reachable_entity_of_node(const SliceSymbolContext& context, uint32_t node_id);

// The entity of an ID, or the invariant error `dangling`.
EncodedResult<const EntitySymbol*> entity_at(const SliceSymbolContext& context, uint32_t entity_id,
                                             std::string_view dangling);

// The individual symbol of a named individual's entity, or none; no charge.
std::optional<uint32_t> individual_of_entity(std::span<const IndividualSignatureEntry> signature, uint32_t entity_id);

// The role of a named object property's entity key: the domain must be an
// object-role domain ("object-property constraint received a non-role
// domain"); "object-property role key is absent", "object-property role ID
// exceeds u32".
EncodedResult<uint32_t> object_property_role_id(const roles::ObjectRoleSignature& signature, std::string_view key,
                                                NamedClassBudget& budget);

// ---- Field readers --------------------------------------------------------------

// A row a column read returned, or "validated {what} component disappeared".
EncodedResult<EncodedComponent> expect_validated_component(std::optional<EncodedComponent> component,
                                                           std::string_view what);

// The node referenced by field `index` of the node whose fields start at
// `first_field_row`: "{what} index overflowed", "validated {what} component
// disappeared", "{what} is not a node".
template <class View>
EncodedResult<uint32_t> read_named_class_node_field(const EncodedView<View>& view, uint64_t first_field_row,
                                                    uint64_t index, std::string_view what) {
    EncodedNode node;
    node.first_field_row = first_field_row;
    return roles::read_node_field(view, node, index, what);
}

// ---- Individuals ------------------------------------------------------------------

EncodedError named_individual_absent_error();

// The individual symbol of an Entity node of a named individual; none for
// another node or an entity that is not one of the slice's individuals.
template <class View>
EncodedResult<std::optional<uint32_t>> lookup_named_individual_entity(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const IndividualSignatureEntry> individual_signature, uint32_t node_id) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != NodeTag::Entity) return std::optional<uint32_t>();
    const std::optional<uint32_t> entity = reachable_entity_of_node(context, node_id);
    if (!entity) return common::fail(named_individual_absent_error());
    return individual_of_entity(individual_signature, *entity);
}

// The individual symbol of an anonymous individual, keyed by its canonical
// bytes with its scope renamed through the maps, exactly as the individual
// symbols were keyed.
template <class View>
EncodedResult<uint32_t> lookup_anonymous_individual(const EncodedView<View>& view,
                                                    const rules::SymbolDomain& individual_domain, uint32_t node_id,
                                                    AnonymousScopeMaps maps, NamedClassBudget& budget);

// The individual operand in field `field_index` of an assertion: none for a
// node that is no named individual of the slice, and for an anonymous
// individual unless `allow_anonymous`.
template <class View>
EncodedResult<std::optional<uint32_t>> resolve_assertion_individual(
    const EncodedView<View>& view, const SliceSymbolContext& context, const rules::SymbolDomain& individual_domain,
    std::span<const IndividualSignatureEntry> individual_signature, uint64_t first_field_row, uint64_t field_index,
    bool allow_anonymous, AnonymousScopeMaps maps, NamedClassBudget& budget);

// ---- Object-property expressions ------------------------------------------------

// The object role of the property expression of a constraint (domain,
// range, characteristic, restriction); an ObjectInverseOf gets its inverse
// role's ID.
template <class View>
EncodedResult<uint32_t> resolve_object_property_role(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                     const roles::ObjectRoleSignature& signature, uint32_t node_id,
                                                     NamedClassBudget& budget);

// The role of an object-property assertion: the named property's role, with
// `inverse` set for ObjectInverseOf.
template <class View>
EncodedResult<ObjectRoleReference> resolve_assertion_object_role(const EncodedView<View>& view,
                                                                 const SliceSymbolContext& context,
                                                                 const roles::ObjectRoleSignature& signature,
                                                                 uint32_t node_id, NamedClassBudget& budget);

// ---- Definitions ------------------------------------------------------------------

EncodedError individual_domain_changed_kind_error();
EncodedError nested_inverse_error();

template <class View>
EncodedResult<uint32_t> lookup_anonymous_individual(const EncodedView<View>& view,
                                                    const rules::SymbolDomain& individual_domain, uint32_t node_id,
                                                    AnonymousScopeMaps maps, NamedClassBudget& budget) {
    if (individual_domain.kind != rules::SymbolDomainKind::individual)
        return common::fail(individual_domain_changed_kind_error());
    TW_TRY_ASSIGN(CanonicalBytes bytes, write_canonical_node_named_class(view, node_id, maps, 0, budget));
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return lookup_named_class_symbol(individual_domain.values, key, budget,
                                     "anonymous individual is absent from its semantic symbol domain",
                                     "individual symbol ID exceeds u32");
}

template <class View>
EncodedResult<std::optional<uint32_t>> resolve_assertion_individual(
    const EncodedView<View>& view, const SliceSymbolContext& context, const rules::SymbolDomain& individual_domain,
    std::span<const IndividualSignatureEntry> individual_signature, uint64_t first_field_row, uint64_t field_index,
    bool allow_anonymous, AnonymousScopeMaps maps, NamedClassBudget& budget) {
    uint64_t row = 0;
    if (__builtin_add_overflow(first_field_row, field_index, &row))
        return common::fail(lib::encoded_invariant_error("individual field index overflowed"));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, row));
    TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(present, "individual field"));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
    const auto* ref = std::get_if<ResolvedNode>(&resolved);
    if (ref == nullptr) return common::fail(lib::encoded_invariant_error("individual field did not resolve to a node"));
    if (!allow_anonymous) return lookup_named_individual_entity(view, context, individual_signature, ref->node_id);
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, ref->node_id));
    if (node.tag == NodeTag::Entity)
        return lookup_named_individual_entity(view, context, individual_signature, ref->node_id);
    if (node.tag != NodeTag::AnonymousIndividual) return std::optional<uint32_t>();
    TW_TRY_ASSIGN(uint32_t id, lookup_anonymous_individual(view, individual_domain, ref->node_id, maps, budget));
    return std::optional<uint32_t>(id);
}

// The named property under at most one ObjectInverseOf: its Entity node and
// whether an inverse was peeled. `inverse_label` names the inverse's operand.
template <class View>
EncodedResult<std::pair<EncodedNode, bool>> peel_one_inverse(const EncodedView<View>& view, uint32_t node_id,
                                                             std::string_view inverse_label) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    bool inverted = false;
    // At most two turns: the expression, then the operand of its inverse.
    while (node.tag == NodeTag::ObjectInverseOf && node.end_field_row >= node.first_field_row && node.arity() == 1) {
        if (inverted) return common::fail(nested_inverse_error());
        TW_TRY_ASSIGN(uint32_t operand, read_named_class_node_field(view, node.first_field_row, 0, inverse_label));
        TW_TRY_ASSIGN(node, read_node(view, operand));
        inverted = true;
    }
    return std::pair<EncodedNode, bool>(node, inverted);
}

// The role of a named object property's Entity node.
EncodedResult<uint32_t> resolve_named_object_property_role(const SliceSymbolContext& context,
                                                            const roles::ObjectRoleSignature& signature,
                                                            uint32_t node_id, NamedClassBudget& budget);

template <class View>
EncodedResult<uint32_t> resolve_object_property_role(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                     const roles::ObjectRoleSignature& signature, uint32_t node_id,
                                                     NamedClassBudget& budget) {
    TW_TRY_ASSIGN(auto peeled, peel_one_inverse(view, node_id, "inverse object-property constraint role"));
    const auto& [node, inverted] = peeled;
    if (node.tag != NodeTag::Entity)
        return common::fail(lib::encoded_invariant_error("object-property constraint has an unsupported role expression"));
    TW_TRY_ASSIGN(uint32_t role, resolve_named_object_property_role(context, signature, node.node_id, budget));
    if (!inverted) return role;
    if (role >= signature.inverse_role_ids.size())
        return common::fail(lib::encoded_invariant_error("object-property role ID is dangling"));
    return signature.inverse_role_ids[role];
}

template <class View>
EncodedResult<ObjectRoleReference> resolve_assertion_object_role(const EncodedView<View>& view,
                                                                 const SliceSymbolContext& context,
                                                                 const roles::ObjectRoleSignature& signature,
                                                                 uint32_t node_id, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(auto peeled, peel_one_inverse(view, node_id, "inverse object-property assertion role"));
    const auto& [node, inverted] = peeled;
    if (node.tag != NodeTag::Entity)
        return common::fail(lib::encoded_invariant_error("object-property assertion has an unsupported role expression"));
    TW_TRY_ASSIGN(uint32_t role, resolve_named_object_property_role(context, signature, node.node_id, budget));
    return ObjectRoleReference{role, inverted};
}

// ---- Byte-view instantiations ---------------------------------------------------

}  // namespace tarnwick::encoded::named_classes

namespace tarnwick::encoded {
extern template class CanonicalWriter<ByteView, named_classes::NamedClassCanonicalBudget>;
}  // namespace tarnwick::encoded

namespace tarnwick::encoded::named_classes {
extern template EncodedResult<uint32_t> lookup_anonymous_individual<ByteView>(const EncodedView<ByteView>&,
                                                                              const rules::SymbolDomain&, uint32_t,
                                                                              AnonymousScopeMaps, NamedClassBudget&);
extern template EncodedResult<std::optional<uint32_t>> resolve_assertion_individual<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const rules::SymbolDomain&,
    std::span<const IndividualSignatureEntry>, uint64_t, uint64_t, bool, AnonymousScopeMaps, NamedClassBudget&);
extern template EncodedResult<uint32_t> resolve_object_property_role<ByteView>(const EncodedView<ByteView>&,
                                                                               const SliceSymbolContext&,
                                                                               const roles::ObjectRoleSignature&,
                                                                               uint32_t, NamedClassBudget&);
extern template EncodedResult<ObjectRoleReference> resolve_assertion_object_role<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&, uint32_t,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes
