// Readers of property expressions in axiom roots: one node-reference field,
// an object-property expression (a named property or ObjectInverseOf of one)
// resolved to its role key and object-role identifier, and a named data
// property resolved to its key and data-property identifier. The role stages
// differ only in the budget they charge and the words of a few messages, so
// each passes its `RoleExpressionWords`.
//
// Validation admits one level of ObjectInverseOf (its operand is a named
// property). The reader re-checks that with a loop that accepts one level and
// reports anything deeper as a broken invariant, so a corrupted document can
// never turn nesting into native stack depth.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/accessors.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/tag_schema.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::roles {

// An expression's role key (the canonical encoding of its node) and the
// identifier it resolves to.
struct ResolvedProperty {
    std::string key;
    uint32_t id = 0;
    friend bool operator==(const ResolvedProperty&, const ResolvedProperty&) = default;
};

// The messages that differ between the stages that resolve expressions.
struct RoleExpressionWords {
    std::string_view not_a_node_suffix;   // " is not a node"
    std::string_view inverse_shape;       // "object-inverse expression no longer has schema-2 shape"
    std::string_view absent_from_seed;    // "object-property expression is absent from the entity seed"
    std::string_view other_entity_kind;   // "object-property expression resolved to a different entity kind"
    std::string_view not_an_expression;   // "simple role field is not an object-property expression"
    const char* key_allocation;           // "canonical role axiom allocation failed"
};

extern const RoleExpressionWords kSimpleRoleExpressionWords;
extern const RoleExpressionWords kComplexRoleExpressionWords;

inline constexpr std::string_view kObjectPropertyDisplayPrefix = "object_property:";
inline constexpr std::string_view kDataPropertyDisplayPrefix = "data_property:";

// "{what} index overflowed", "validated {what} component disappeared",
// "{what}{not_a_node_suffix}" (all invariant errors).
EncodedError node_field_index_overflowed_error(std::string_view what);
EncodedError node_field_disappeared_error(std::string_view what);
EncodedError node_field_not_a_node_error(std::string_view what, std::string_view suffix);

// Follows field `index` of `node`, which must hold a node reference; charges
// nothing.
template <class View>
EncodedResult<uint32_t> read_node_field(const EncodedView<View>& view, const EncodedNode& node, uint64_t index,
                                        std::string_view what, std::string_view not_a_node_suffix = " is not a node") {
    uint64_t row = 0;
    if (__builtin_add_overflow(node.first_field_row, index, &row))
        return common::fail(node_field_index_overflowed_error(what));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> component, read_field_component(view, row));
    if (!component) return common::fail(node_field_disappeared_error(what));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, *component));
    const auto* ref = std::get_if<ResolvedNode>(&resolved);
    if (ref == nullptr) return common::fail(node_field_not_a_node_error(what, not_a_node_suffix));
    return ref->node_id;
}

// The entity paired with a node in the seed's `entity_nodes`, or null.
const symbols::EntityNodePair* find_entity_node(const symbols::EntitySeed& seed, uint32_t node_id);

// Where a stage finds the named properties of one kind that its roots name.
// The seed's first entity of the kind places every search. A stage that
// resolves many properties also has every entity of the kind looked up
// once, up front, by walking the seed's keys and the signature's together
// (both ascend), so a resolution reads a dense table instead of comparing
// keys in three heap blocks. The table is working memory of the stage, four
// bytes an entity of the kind, built from the keys in this very stage; it
// only answers for entities whose display carries the kind's prefix and
// whose key the signature holds, and everything else is resolved as
// without it, so errors, charges and results are the same either way.
class NamedPropertyPlaces {
public:
    static constexpr uint32_t kUnknown = UINT32_MAX;
    // No guess and no table: every property is searched for.
    NamedPropertyPlaces() = default;
    // A table when `expected_lookups` make it pay (or no table should it
    // not be had).
    NamedPropertyPlaces(const symbols::EntitySeed& seed, std::span<const rules::SymbolValue> symbols,
                        std::string_view kind_word, std::string_view display_prefix, uint64_t expected_lookups);
    uint64_t first_entity() const { return first_entity_; }
    // The position among the signature's symbols of the key of entity
    // `entity_id`, whose display carries the prefix; kUnknown when the table
    // does not hold it.
    uint32_t known(uint64_t entity_id) const {
        if (entity_id < first_entity_ || entity_id - first_entity_ >= table_.size()) return kUnknown;
        return table_[entity_id - first_entity_];
    }
    // Whether a table serves the stage (for tests).
    bool indexed() const { return !table_.empty(); }

private:
    uint64_t first_entity_ = UINT64_MAX;
    std::vector<uint32_t> table_;
};

// How many of a seed's roots have a handler that `handles` accepts: the
// resolutions a stage expects, for sizing its working tables.
template <class Handles>
uint64_t count_handled_roots(const symbols::EntitySeed& seed, Handles handles) {
    uint64_t n = 0;
    for (const symbols::DispatchedRoot root : seed.root_dispatch)
        if (handles(symbols::dispatched_handler(root))) ++n;
    return n;
}

// The places of the object properties in an object-role signature, and of
// the data properties in a data-property signature.
NamedPropertyPlaces object_property_places(const symbols::EntitySeed& seed, const ObjectRoleSignature& signature,
                                           uint64_t expected_lookups);
NamedPropertyPlaces data_property_places(const symbols::EntitySeed& seed, const DataPropertySignature& signature,
                                         uint64_t expected_lookups);

// The identifier of an object-role key in the signature: "object-role symbol
// key is absent", "object-role symbol ID exceeds u32".
EncodedResult<uint32_t> lookup_object_role_id(const ObjectRoleSignature& signature, std::string_view key,
                                              lib::CompileBudget& budget, KeyHint hint = {});

// A named object property's entity: its key, copied and charged, and its
// role identifier.
// `places` holds the seed's first object-property entity when the caller
// knows it (`first_entity_of_kind`): the named roles of a signature are those
// entities in the same order, so it places the search.
EncodedResult<ResolvedProperty> resolve_named_object_property(const symbols::EntitySeed& seed,
                                                              const ObjectRoleSignature& signature, uint32_t node_id,
                                                              lib::CompileBudget& budget,
                                                              const RoleExpressionWords& words,
                                                              const NamedPropertyPlaces& places = {});

// The same into `out`, whose key storage is reused.
EncodedStatus resolve_named_object_property_into(const symbols::EntitySeed& seed, const ObjectRoleSignature& signature,
                                                 uint32_t node_id, lib::CompileBudget& budget,
                                                 const RoleExpressionWords& words, const NamedPropertyPlaces& places,
                                                 ResolvedProperty& out);

// ObjectInverseOf over a resolved operand: the inverse key built byte by byte
// and the inverse identifier ("object-role ID is dangling").
EncodedResult<ResolvedProperty> invert_resolved_property(const ObjectRoleSignature& signature,
                                                         const ResolvedProperty& operand, lib::CompileBudget& budget,
                                                         const RoleExpressionWords& words);

template <class View>
EncodedResult<ResolvedProperty> resolve_object_role_expression(const EncodedView<View>& view,
                                                               const symbols::EntitySeed& seed,
                                                               const ObjectRoleSignature& signature,
                                                               uint32_t node_id, lib::CompileBudget& budget,
                                                               const RoleExpressionWords& words,
                                                               const NamedPropertyPlaces& places = {}) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    bool inverted = false;
    // At most two turns: the expression, then the operand of its inverse.
    for (;;) {
        if (node.tag == NodeTag::Entity) break;
        if (node.tag != NodeTag::ObjectInverseOf) return common::fail(lib::encoded_invariant_error(words.not_an_expression));
        if (inverted || node.end_field_row < node.first_field_row || node.arity() != 1)
            return common::fail(lib::encoded_invariant_error(words.inverse_shape));
        TW_TRY_ASSIGN(uint32_t operand, read_node_field(view, node, 0, "object-inverse property",
                                                        words.not_a_node_suffix));
        TW_TRY_ASSIGN(node, read_node(view, operand));
        inverted = true;
    }
    TW_TRY_ASSIGN(ResolvedProperty named, resolve_named_object_property(seed, signature, node.node_id, budget, words,
                                                                                places));
    if (!inverted) return named;
    return invert_resolved_property(signature, named, budget, words);
}

// The same into `out`, whose key storage a caller keeps from one root to
// the next, so a named property's key is copied without an allocation.
template <class View>
EncodedStatus resolve_object_role_expression_into(const EncodedView<View>& view, const symbols::EntitySeed& seed,
                                                  const ObjectRoleSignature& signature, uint32_t node_id,
                                                  lib::CompileBudget& budget, const RoleExpressionWords& words,
                                                  const NamedPropertyPlaces& places, ResolvedProperty& out) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag == NodeTag::Entity)
        return resolve_named_object_property_into(seed, signature, node.node_id, budget, words, places, out);
    TW_TRY_ASSIGN(out, resolve_object_role_expression(view, seed, signature, node_id, budget, words, places));
    return {};
}

// The collection in field `index` of `node`: a row past the field rows or
// absent is "validated {what} component disappeared"; anything but a
// collection is `not_a_collection`.
template <class View>
EncodedResult<ResolvedCollection> read_collection_field(const EncodedView<View>& view, const EncodedNode& node,
                                                        uint64_t index, std::string_view what,
                                                        std::string_view not_a_collection) {
    uint64_t row = 0;
    if (__builtin_add_overflow(node.first_field_row, index, &row))
        return common::fail(node_field_index_overflowed_error(what));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> component, read_field_component(view, row));
    if (!component) return common::fail(node_field_disappeared_error(what));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, *component));
    const auto* collection = std::get_if<ResolvedCollection>(&resolved);
    if (collection == nullptr) return common::fail(lib::encoded_invariant_error(not_a_collection));
    return *collection;
}

// The node that item `position` of a collection references.
template <class View>
EncodedResult<uint32_t> read_member_node(const EncodedView<View>& view, const ResolvedCollection& collection,
                                         uint64_t position, std::string_view what, std::string_view not_a_node) {
    uint64_t row = 0;
    if (__builtin_add_overflow(collection.first_item_row, position, &row))
        return common::fail(node_field_disappeared_error(what));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> component, read_item_component(view, row));
    if (!component) return common::fail(node_field_disappeared_error(what));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, *component));
    const auto* ref = std::get_if<ResolvedNode>(&resolved);
    if (ref == nullptr) return common::fail(lib::encoded_invariant_error(not_a_node));
    return ref->node_id;
}

// A named data property's entity: its key, copied and charged, and its
// data-property identifier.
EncodedResult<ResolvedProperty> resolve_named_data_property(const symbols::EntitySeed& seed,
                                                            const DataPropertySignature& signature, uint32_t node_id,
                                                            lib::CompileBudget& budget,
                                                            const NamedPropertyPlaces& places = {});

template <class View>
EncodedResult<ResolvedProperty> resolve_data_property_expression(const EncodedView<View>& view,
                                                                 const symbols::EntitySeed& seed,
                                                                 const DataPropertySignature& signature,
                                                                 uint32_t node_id, lib::CompileBudget& budget,
                                                                 const NamedPropertyPlaces& places = {}) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != NodeTag::Entity)
        return common::fail(lib::encoded_invariant_error("data-property field is not an entity"));
    return resolve_named_data_property(seed, signature, node_id, budget, places);
}

// The identifier of a data-property key: "data-property symbol key is
// absent", "data-property symbol ID exceeds u32".
EncodedResult<uint32_t> lookup_data_property_id(const DataPropertySignature& signature, std::string_view key,
                                                lib::CompileBudget& budget, KeyHint hint = {});

}  // namespace tarnwick::encoded::roles
