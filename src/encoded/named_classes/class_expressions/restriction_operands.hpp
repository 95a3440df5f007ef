// The operands the class-expression compiler reads off a restriction
// before it compiles anything: the cardinality, which either fits the
// 32-bit scalars of the program or is left to the overflow recorder, and the
// members of a nominal, which must be named individuals of the slice in
// canonical order. Also the class-operand normaliser the roots pass and the
// axiom handlers share, which reports every non-literal alike.
//
// A validated integer scalar is minimal little-endian, so its length alone
// says whether it fits 32 bits: a magnitude of five bytes or more is never
// read here, only located, and the overflow recorder reads what it needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/class_expressions/class_literals.hpp"
#include "encoded/named_classes/compiler_errors.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/small_checks.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "encoded/roles/property_expressions.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// A cardinality read from field 0 of a cardinality restriction. When it
// fits, `bytes` is its LEB128 encoding and `n` its value; otherwise
// `magnitude` locates the stored bytes (kind integer) for the recorder.
template <class View>
struct CardinalityScalar {
    bool fits = false;
    StructuralKey bytes;
    uint32_t n = 0;
    ResolvedScalar<View> magnitude{};
};

// "validated {label} component disappeared", "{label} is not an integer
// scalar", "{label} changed component kind", "cardinality scalar is empty",
// "cardinality scalar became truncated"; one work unit per stored byte,
// then the LEB128 writer's unit per written byte.
template <class View>
EncodedResult<CardinalityScalar<View>> read_cardinality_scalar(const EncodedView<View>& view, uint64_t field_row,
                                                               std::string_view label, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, field_row));
    TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(present, label));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
    const auto* scalar = std::get_if<ResolvedScalar<View>>(&resolved);
    if (scalar == nullptr)
        return common::fail(lib::encoded_invariant_error(std::string(label) + " is not an integer scalar"));
    if (scalar->kind != ComponentKind::integer)
        return common::fail(lib::encoded_invariant_error(std::string(label) + " changed component kind"));
    TW_TRY_STATUS(charge_named_class_work_units(budget, scalar->length));
    if (scalar->length == 0) return common::fail(lib::encoded_invariant_error("cardinality scalar is empty"));
    CardinalityScalar<View> out;
    out.magnitude = *scalar;
    if (scalar->length >= 5) return out;
    uint32_t value = 0;
    for (uint64_t k = 0; k < scalar->length; ++k) {
        uint8_t byte = 0;
        uint64_t offset = 0;
        if (__builtin_add_overflow(scalar->offset, k, &offset) || !View::read_byte(scalar->scalar_bytes, offset, byte))
            return common::fail(err_cardinality_scalar_became_truncated());
        value |= uint32_t{byte} << (8 * k);
    }
    TW_TRY_ASSIGN(out.bytes, encode_cardinality_scalar(value, budget));
    out.fits = true;
    out.n = value;
    return out;
}

// The entity IDs of the members of an ObjectOneOf of named individuals, in
// collection order, which must be non-empty and strictly ascending.
template <class View>
EncodedResult<std::vector<uint32_t>> collect_selected_object_nominal_entities(const EncodedView<View>& view,
                                                                              const SliceSymbolContext& context,
                                                                              uint32_t node_id,
                                                                              NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != NodeTag::ObjectOneOf || node.end_field_row < node.first_field_row || node.arity() != 1)
        return common::fail(encoded_invariant_error("selected object nominal no longer has schema-2 shape"));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, node.first_field_row));
    TW_TRY_ASSIGN(EncodedComponent component,
                  expect_validated_component(present, "selected object nominal individuals"));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
    const auto* members = std::get_if<ResolvedCollection>(&resolved);
    if (members == nullptr)
        return common::fail(encoded_invariant_error("selected object nominal individuals changed shape"));
    if (members->item_count > (uint64_t{1} << 62) - 1) return common::fail(err_selected_object_nominal_ids_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * members->item_count));
    std::vector<uint32_t> ids;
    TW_TRY_STATUS(lib::reserve_exact(ids, members->item_count, "selected object nominal entity ID allocation failed"));
    for (uint64_t k = 0; k < members->item_count; ++k) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_ASSIGN(std::optional<EncodedComponent> item, read_item_component(view, members->first_item_row + k));
        TW_TRY_ASSIGN(EncodedComponent item_component,
                      expect_validated_component(item, "selected object nominal member"));
        TW_TRY_ASSIGN(ResolvedComponent<View> resolved_item, resolve_component(view, item_component));
        const auto* ref = std::get_if<ResolvedNode>(&resolved_item);
        if (ref == nullptr)
            return common::fail(encoded_invariant_error("selected object nominal member changed shape"));
        TW_TRY_ASSIGN(EncodedNode member, read_node(view, ref->node_id));
        if (member.tag != NodeTag::Entity)
            return common::fail(encoded_invariant_error("selected object nominal contains a non-named individual"));
        const std::optional<uint32_t> entity = reachable_entity_of_node(context, ref->node_id);
        if (!entity) return common::fail(err_selected_object_nominal_member_absent());
        if (*entity >= context.entities().size()) return common::fail(err_selected_object_nominal_member_dangling());
        const std::string_view display = context.entities()[*entity].display;
        if (display.size() <= kNamedIndividualPrefix.size() || !display_has_prefix(display, kNamedIndividualPrefix))
            return common::fail(encoded_invariant_error("selected object nominal member changed entity kind"));
        ids.push_back(*entity);
    }
    if (ids.empty() || ids_not_ascending_class_operands(ids))
        return common::fail(encoded_invariant_error("selected object nominal entity IDs are not canonical"));
    return ids;
}

// The literal normal form of a root's class operand at depth 0; every
// outcome that is not a literal is reported as not a literal.
template <class View>
EncodedResult<ClassNormalForm> normalize_class_operand(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                       uint32_t node_id, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(ClassNormalForm form, normalize_class_literal(view, context, node_id, 0, false, budget));
    if (!form.is_literal()) return ClassNormalForm::not_literal();
    return form;
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
