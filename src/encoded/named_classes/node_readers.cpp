// The view-independent halves of the readers (symbol and pair searches, the
// resolution of a named property's entity) and the byte view's
// instantiations of the templates.
#include "encoded/named_classes/node_readers.hpp"

#include <algorithm>

namespace tarnwick::encoded::named_classes {

using lib::encoded_invariant_error;

// Runs the shared role-key search against a temporary budget seeded with this budget's limits and
// its spending so far, so the search is held to what remains rather than to a fresh allowance. The
// caller supplies the wording for a missing key and for an ID that does not fit in 32 bits.
EncodedResult<uint32_t> lookup_named_class_symbol(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                                  NamedClassBudget& budget, std::string_view absent,
                                                  std::string_view exceeds_u32) {
    // The search of the role stages, charged here: a compile budget that
    // mirrors the named-class counters and limits under the same stage words.
    lib::CompileBudget mirror{.stage = &lib::kNamedClassStage, .work_limit = budget.limits.work_units,
                              .owned_byte_limit = budget.limits.owned_bytes, .work = budget.work,
                              .owned_bytes = budget.owned};
    auto found = roles::lookup_symbol_key(symbols, key, mirror, absent, exceeds_u32);
    // The work total is copied back before the result is returned, so a failed search is charged
    // too. With 40 units already spent and a search that charges 5, the budget goes on from 45.
    budget.work = mirror.work;
    return found;
}

// An unmapped node gives an empty result rather than an error, which leaves each caller to decide
// whether absence is allowed.
std::optional<uint32_t> reachable_entity_of_node(const SliceSymbolContext& context, uint32_t node_id) {
    const symbols::EntityNodePair* pair = roles::find_entity_node(*context.seed, node_id);
    if (pair == nullptr) return std::nullopt;
    return pair->entity_id;
}

EncodedResult<const EntitySymbol*> entity_at(const SliceSymbolContext& context, uint32_t entity_id,
                                             std::string_view dangling) {
    const auto entities = context.entities();
    // Entity IDs are zero-based positions: with three entities, ID 2 is the last valid one and ID
    // 3 fails with the caller's message.
    if (entity_id >= entities.size()) return common::fail(encoded_invariant_error(dangling));
    return &entities[entity_id];
}

// Binary search, so the signature must be sorted by ascending entity ID; an unsorted one could
// miss entries that are present.
std::optional<uint32_t> individual_of_entity(std::span<const IndividualSignatureEntry> signature, uint32_t entity_id) {
    auto at = std::lower_bound(signature.begin(), signature.end(), entity_id,
                               [](const IndividualSignatureEntry& e, uint32_t id) { return e.entity_id < id; });
    // The search yields the first entry not below the wanted ID, so equality must still be
    // checked. For entity IDs 2, 5 and 9, asking for 6 lands on 9 and asking for 10 lands on the
    // end; both give an empty result. The end test must come first because the end cannot be
    // dereferenced.
    if (at == signature.end() || at->entity_id != entity_id) return std::nullopt;
    return at->individual_id;
}

EncodedResult<uint32_t> object_property_role_id(const roles::ObjectRoleSignature& signature, std::string_view key,
                                                NamedClassBudget& budget) {
    // The search compares keys only and would not notice a signature built over another domain.
    // Checking the kind first also means this failure charges no work.
    if (signature.symbols.kind != rules::SymbolDomainKind::object_role)
        return common::fail(encoded_invariant_error("object-property constraint received a non-role domain"));
    return lookup_named_class_symbol(signature.symbols.values, key, budget, "object-property role key is absent",
                                     "object-property role ID exceeds u32");
}

// Turns an empty component into an error naming what was expected, so callers that rely on earlier
// validation need not test the optional themselves.
EncodedResult<EncodedComponent> expect_validated_component(std::optional<EncodedComponent> component,
                                                           std::string_view what) {
    if (!component) return common::fail(component_disappeared_error(what));
    return *component;
}

EncodedError named_individual_absent_error() {
    return encoded_invariant_error("named individual is absent from the reachable entity-node mapping");
}

EncodedError individual_domain_changed_kind_error() {
    return encoded_invariant_error("individual lookup domain changed kind");
}

EncodedError nested_inverse_error() {
    return encoded_invariant_error("object-inverse expression no longer has schema-2 shape");
}

// Goes from node to entity ID, then to the entity record, and finally through its key to the role
// ID. Unlike the plain node lookup, a node without an entity is an error here.
EncodedResult<uint32_t> resolve_named_object_property_role(const SliceSymbolContext& context,
                                                            const roles::ObjectRoleSignature& signature,
                                                            uint32_t node_id, NamedClassBudget& budget) {
    const std::optional<uint32_t> entity_id = reachable_entity_of_node(context, node_id);
    if (!entity_id)
        return common::fail(encoded_invariant_error("object-property constraint role is absent from the entity seed"));
    TW_TRY_ASSIGN(const EntitySymbol* entity, entity_at(context, *entity_id, "object-property entity ID is dangling"));
    // The display text carries the entity kind, so this rejects, say, a class before its key is
    // searched among the roles.
    if (!display_has_prefix(entity->display, kObjectPropertyPrefix))
        return common::fail(encoded_invariant_error("object-property constraint resolved to a different entity kind"));
    // The entity ID cannot serve as the result, since roles are numbered in their own symbol
    // domain; the key links the two.
    return object_property_role_id(signature, entity->key, budget);
}

// These explicit instantiations must match the template declarations exactly, so a changed
// parameter list has to be changed here as well or the build fails.
template EncodedResult<uint32_t> lookup_anonymous_individual<ByteView>(const EncodedView<ByteView>&,
                                                                       const rules::SymbolDomain&, uint32_t,
                                                                       AnonymousScopeMaps, NamedClassBudget&);
template EncodedResult<std::optional<uint32_t>> resolve_assertion_individual<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const rules::SymbolDomain&,
    std::span<const IndividualSignatureEntry>, uint64_t, uint64_t, bool, AnonymousScopeMaps, NamedClassBudget&);
template EncodedResult<uint32_t> resolve_object_property_role<ByteView>(const EncodedView<ByteView>&,
                                                                        const SliceSymbolContext&,
                                                                        const roles::ObjectRoleSignature&, uint32_t,
                                                                        NamedClassBudget&);
template EncodedResult<ObjectRoleReference> resolve_assertion_object_role<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&, uint32_t,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes

namespace tarnwick::encoded {
// An explicit instantiation must stand in a namespace enclosing its template, hence the separate
// block for the outer namespace.
template class CanonicalWriter<ByteView, named_classes::NamedClassCanonicalBudget>;
}  // namespace tarnwick::encoded
