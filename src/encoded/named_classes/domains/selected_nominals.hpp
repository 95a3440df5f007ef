// Binds every object nominal class of one slice to the individuals it
// enumerates: each ObjectOneOf node that is itself a class-expression
// symbol, and each nominal operand of the generated class definitions. The
// bindings are the nominal predicates' and clauses' source, one per class
// symbol; a nominal reached both ways must list the same members.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoded/named_classes/class_expressions/nominal_members.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::domains {

// Ascending by class symbol, one binding per class.
template <class View>
EncodedResult<std::vector<ObjectNominalBinding>> collect_selected_object_nominals(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> class_symbols, std::span<const IndividualSignatureEntry> individual_signature,
    std::span<const GeneratedClassDefinition> class_definitions, AnonymousScopeMaps maps, NamedClassBudget& budget);

// ---- Shared parts of both views ---------------------------------------------------

// The position of a key among the class-expression symbols after the
// lookup charge, or none.
EncodedResult<std::optional<uint64_t>> find_class_expression_symbol(std::span<const rules::SymbolValue> class_symbols,
                                                                    std::span<const uint8_t> key,
                                                                    NamedClassBudget& budget);
// Appends the bindings of the definitions' nominal operands.
EncodedStatus collect_normalized_object_nominals(std::vector<ObjectNominalBinding>& bindings,
                                                 std::span<const rules::SymbolValue> class_symbols,
                                                 std::span<const IndividualSignatureEntry> individual_signature,
                                                 std::span<const GeneratedClassDefinition> class_definitions,
                                                 NamedClassBudget& budget);
// Sorts, merges equal bindings and refuses one class with two member lists.
EncodedStatus canonicalize_object_nominal_bindings(std::vector<ObjectNominalBinding>& bindings,
                                                   NamedClassBudget& budget);

// ---- Definitions ----------------------------------------------------------------

// The members of one selected ObjectOneOf, as individual symbols.
template <class View>
EncodedResult<std::vector<uint32_t>> read_selected_nominal_members(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const IndividualSignatureEntry> individual_signature, const EncodedNode& node,
    NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    // The individuals of the nominal are a collection held in the node's first field.
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, node.first_field_row));
    // A component being present is not enough: in a node without fields, the first row would lie
    // outside its own range, so the range is tested as well.
    if (!present || node.end_field_row <= node.first_field_row)
        return common::fail(encoded_invariant_error("validated selected object nominal individuals component disappeared"));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, *present));
    const auto* members = std::get_if<ResolvedCollection>(&resolved);
    if (members == nullptr)
        return common::fail(encoded_invariant_error("selected object nominal individuals changed shape"));
    // The count comes from the encoded data, so it is bounded before being multiplied by the four
    // bytes of an ID.
    if (members->item_count > UINT64_MAX / 4)
        return common::fail(lib::encoded_resource_limit_error("object nominal individual IDs overflowed"));
    // Charging comes before the reservation, so a count too large for the budget is refused before
    // memory is requested for it.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, members->item_count * 4));
    std::vector<uint32_t> ids;
    TW_TRY_STATUS(lib::reserve_exact(ids, members->item_count, "object nominal individual ID allocation failed"));
    for (uint64_t position = 0; position < members->item_count; ++position) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        uint64_t row = 0;
        std::optional<EncodedComponent> item;
        // If the row number overflows, the item simply stays empty and ends in the same error as a
        // row that has no component, so the wrapped row is not read.
        if (!__builtin_add_overflow(members->first_item_row, position, &row)) {
            TW_TRY_ASSIGN(item, read_item_component(view, row));
        }
        if (!item)
            return common::fail(encoded_invariant_error("validated selected object nominal member component disappeared"));
        TW_TRY_ASSIGN(ResolvedComponent<View> member, resolve_component(view, *item));
        // Members have to be references to nodes; a scalar or a nested collection leaves this
        // pointer null.
        const auto* member_node = std::get_if<ResolvedNode>(&member);
        if (member_node == nullptr)
            return common::fail(encoded_invariant_error("selected object nominal member changed shape"));
        // Goes from the member's node to its individual symbol through the signature. An empty
        // result means that there is no symbol to bind, and the nominal is refused instead of
        // being listed without that member.
        TW_TRY_ASSIGN(std::optional<uint32_t> individual,
                      lookup_named_individual_entity(view, context, individual_signature, member_node->node_id));
        if (!individual)
            return common::fail(encoded_invariant_error("selected object nominal member is not a named individual"));
        ids.push_back(*individual);
    }
    // The IDs are checked and not sorted. 2, 5 passes, while 5, 2 and 2, 2 are refused, so a
    // returned list is strictly ascending and can be compared element by element with one from a
    // generated definition.
    for (size_t i = 1; i < ids.size(); ++i)
        if (!(ids[i - 1] < ids[i]))
            return common::fail(encoded_invariant_error("object nominal individual IDs are not canonical"));
    return ids;
}

// Walks the node table once, keeps the ObjectOneOf nodes whose canonical key is found among the
// class symbols, and binds each to its translated members. The nominals of the generated
// definitions are then appended to the same vector, and one last step orders and merges the whole.
// An error at any point discards what was gathered.
template <class View>
EncodedResult<std::vector<ObjectNominalBinding>> collect_selected_object_nominals(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> class_symbols, std::span<const IndividualSignatureEntry> individual_signature,
    std::span<const GeneratedClassDefinition> class_definitions, AnonymousScopeMaps maps, NamedClassBudget& budget) {
    std::vector<ObjectNominalBinding> bindings;
    for (uint64_t index = 0; index < view.node_count; ++index) {
        // Charged for each node visited, including those whose tag rules them out, so the cost of
        // the scan follows the size of the table.
        TW_TRY_STATUS(charge_named_class_work(budget));
        // The ID is one more than the index. The last index accepted is UINT32_MAX - 1, which
        // gives the ID UINT32_MAX; one further would not fit.
        if (index >= UINT32_MAX)
            return common::fail(lib::encoded_invariant_error("validated encoded node ID exceeds u32"));
        const auto node_id = static_cast<uint32_t>(index + 1);
        TW_TRY_ASSIGN(EncodedNode node, read_node_at_index(view, node_id, index));
        // The tag is tested first so that canonical bytes are written, at a cost to the budget,
        // only for nodes that can be object nominals.
        if (node.tag != static_cast<uint16_t>(NodeTag::ObjectOneOf)) continue;
        TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node_named_class(view, node_id, maps, 0, budget));
        TW_TRY_ASSIGN(std::optional<uint64_t> position, find_class_expression_symbol(class_symbols, key, budget));
        // An ObjectOneOf that is not itself a class symbol needs no binding, so it is skipped
        // without an error and before its members are read.
        if (!position) continue;
        // Settles that the members are named individuals before they are translated, because only
        // those can be found through the individual signature. A false result is an error, since
        // the nominal has already been selected as a class symbol.
        TW_TRY_ASSIGN(bool named, class_expressions::read_object_nominal_members(view, context, node_id, budget));
        if (!named)
            return common::fail(lib::encoded_invariant_error("selected object nominal contains a non-named individual"));
        TW_TRY_ASSIGN(std::vector<uint32_t> members,
                      read_selected_nominal_members(view, context, individual_signature, node, budget));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 32));
        // Refuses a position that the cast to u32 below would cut short.
        if (*position > UINT32_MAX)
            return common::fail(lib::encoded_resource_limit_error("object nominal class ID exceeds u32"));
        TW_TRY_STATUS(lib::reserve_one_more(bindings, "object nominal binding allocation failed"));
        bindings.push_back(ObjectNominalBinding{static_cast<uint32_t>(*position), std::move(members)});
    }
    // Passes on the vector that already holds the bindings from the node scan, so the next step
    // sees both sources together.
    TW_TRY_STATUS(
        collect_normalized_object_nominals(bindings, class_symbols, individual_signature, class_definitions, budget));
    // A nominal met both as a node and as a definition operand has two bindings at this point.
    // They merge if their members agree and are refused if they differ.
    TW_TRY_STATUS(canonicalize_object_nominal_bindings(bindings, budget));
    return bindings;
}

// ---- Byte-view instantiations ---------------------------------------------------

extern template EncodedResult<std::vector<ObjectNominalBinding>> collect_selected_object_nominals<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>,
    std::span<const IndividualSignatureEntry>, std::span<const GeneratedClassDefinition>, AnonymousScopeMaps,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
