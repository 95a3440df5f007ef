// The frame every axiom-root handler runs in. The root loop hands each
// selected root to the handler of its axiom kind, and every handler does the
// same five things: re-read the root and check its shape, read its operand
// fields and collection items in field order, resolve the operands to this
// slice's symbols, take the root's provenance digest once the last operand
// has resolved, and build its records. An operand with no symbol in the
// slice is not an error: the handler answers deferred, having changed
// nothing outside its own scratch lists, and the driver counts the root so
// that assembly can refuse an ontology whose roots were not all compiled.
//
// The digest comes last so that a deferred root costs no hashing; scratch
// lists sized by a member count are charged before they are reserved, so a
// huge axiom stops at the owned-byte limit before it takes memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/class_expressions/root_digests.hpp"
#include "encoded/named_classes/domains/class_expression_symbols.hpp"
#include "encoded/named_classes/domains/source_literal_symbols.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::handlers {

// Everything the driver lends every handler besides the root's node ID:
// the slice's view and symbols, all built before the root loop and read
// only here, and the compile's budget.
template <class View>
struct AxiomHandlerContext {
    const EncodedView<View>& view;
    const SliceSymbolContext& symbols;
    std::span<const rules::SymbolValue> class_expressions;          // key order; ID = position
    std::span<const domains::ClassSignatureEntry> class_signature;  // ascending by entity
    const roles::ObjectRoleSignature& object_roles;
    const roles::DataPropertySignature& data_properties;
    GeneratedClassDefinitions class_definitions;  // collection order, indexed
    const rules::SymbolDomain& individuals;
    std::span<const IndividualSignatureEntry> individual_signature;
    const domains::SourceLiteralSymbols& literals;
    std::span<const rules::SymbolValue> data_ranges;
    std::span<const GeneratedDataDefinition> data_definitions;
    uint32_t thing_id = 0;    // class-expression symbols of owl:Thing
    uint32_t nothing_id = 0;  // and owl:Nothing
    AnonymousScopeMaps maps;
    NamedClassBudget& budget;
    // The digests the class-bearing roots pass computed, when it ran.
    const class_expressions::RootDigestMemo* root_digests = nullptr;
};

// A handler's answer besides an error: the compiled result, or none when
// the root is deferred.
template <class T>
using AxiomRootOutcome = std::optional<T>;

// What a handler returns to defer its root, whatever its result type.
struct DeferredRoot {
    template <class T, class E>
    operator common::Result<std::optional<T>, E>() const {
        return std::optional<T>();
    }
};
inline constexpr DeferredRoot kDeferredRoot{};

// The root node, which must carry `tag` and `arity` fields (the last is the
// annotation set): "{name} root no longer has schema-2 shape".
template <class View>
EncodedResult<EncodedNode> read_axiom_root(const EncodedView<View>& view, uint32_t root, NodeTag tag, uint64_t arity,
                                           std::string_view name) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, root));
    if (node.tag != tag || node.end_field_row < node.first_field_row || node.arity() != arity)
        return common::fail(lib::encoded_invariant_error(std::string(name) + " root no longer has schema-2 shape"));
    return node;
}

// The node in field `index`, read under the operand's label.
template <class View>
EncodedResult<uint32_t> read_axiom_operand(const EncodedView<View>& view, const EncodedNode& root, uint64_t index,
                                           std::string_view label) {
    return read_named_class_node_field(view, root.first_field_row, index, label);
}

// The collection in field `index`: "validated {label} component
// disappeared", or `not_a_collection`.
template <class View>
EncodedResult<ResolvedCollection> read_axiom_collection(const EncodedView<View>& view, const EncodedNode& root,
                                                        uint64_t index, std::string_view label,
                                                        std::string_view not_a_collection) {
    return roles::read_collection_field(view, root, index, label, not_a_collection);
}

// Item k of a collection, one work unit charged before it is read:
// "validated {label} component disappeared", or `not_a_node`.
template <class View>
EncodedResult<uint32_t> read_axiom_member(const EncodedView<View>& view, const ResolvedCollection& collection,
                                          uint64_t k, std::string_view label, std::string_view not_a_node,
                                          NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_work(budget));
    return roles::read_member_node(view, collection, k, label, not_a_node);
}

// Reserves a scratch list of `count` entries charged `bytes_each` owned
// bytes each, before the reservation: `overflowed` when the product does
// not fit, `failed` when the reservation cannot be had.
template <class T>
EncodedStatus reserve_axiom_scratch(std::vector<T>& list, uint64_t count, uint64_t bytes_each,
                                    std::string_view overflowed, std::string_view failed, NamedClassBudget& budget) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, bytes_each, &bytes))
        return common::fail(lib::encoded_resource_limit_error(overflowed));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    return lib::reserve_exact(list, count, failed);
}

// The provenance digest of the root: its canonical bytes, annotations
// included and anonymous scopes mapped, hashed at one work unit a byte.
template <class View>
EncodedResult<Digest> axiom_provenance_digest(const AxiomHandlerContext<View>& h, uint32_t root) {
    if (h.root_digests != nullptr)
        if (std::optional<Digest> remembered = h.root_digests->take(root, h.budget)) return *remembered;
    return canonical_node_digest_named_class(h.view, root, h.maps, h.budget);
}

}  // namespace tarnwick::encoded::named_classes::handlers
