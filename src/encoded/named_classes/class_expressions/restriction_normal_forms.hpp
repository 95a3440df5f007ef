// Restrictions that are owl:Thing or owl:Nothing whatever the
// interpretation: over the bottom property, with an empty filler, or a
// minimum of 0. When such a restriction is reducible (built only of
// built-ins, named individuals and entities with semantic evidence) the
// class normaliser replaces it by the built-in literal, so it needs neither
// structural compilation nor a generated definition.
//
// A restriction with an object filler is decided in two steps, before and
// after the filler's own normal form, so that the class normaliser can keep
// the filler on its explicit stack instead of recursing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/small_vector.hpp"
#include "encoded/accessors.hpp"
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

inline constexpr std::string_view kClassExpressionDepthName = "class-expression depth";

// The positive atomic literal of the first entity whose display is
// `display`, standing at `node`; "named-class signature is missing a
// required built-in class" when there is none.
EncodedResult<ClassLiteral> find_required_builtin_class_defined(std::span<const EntitySymbol> entities, uint32_t node,
                                                                std::string_view display);

// Whether the literal is the positive atomic class whose display is
// `display`; "atomic class entity ID is dangling" past the table.
EncodedResult<bool> is_atomic_class_with_key(std::span<const EntitySymbol> entities, const ClassLiteral& literal,
                                             std::string_view display);

// Built-in vocabulary (owl:Thing, owl:Nothing, the top and bottom
// properties, the datatypes of the implemented map), named individuals, or
// an entity with semantic evidence in the slice.
EncodedResult<bool> reducible_expression_builtin(const SliceSymbolContext& context, uint32_t entity_id);

// Whether a display names a built-in the reducibility check admits.
bool is_builtin_display(std::string_view display);

// The EntityDisplayFlag bits of every entity, in identifier order.
EncodedResult<std::vector<uint8_t>> build_entity_display_flags(std::span<const EntitySymbol> entities);

// Whether `display`, a constant display of records.hpp, is that of the
// entity `id` (a valid identifier).
inline bool entity_display_is(const SliceSymbolContext& context, uint32_t id, std::string_view display) {
    // The four class and property displays tested here map to a bit each, so the usual question is
    // answered from the entity's flags. Any other display falls through to a plain string
    // comparison. That fallback indexes the entity table with no bounds check, so `id` must
    // already be in range.
    EntityDisplayFlag flag;
    if (display == kThingDisplay) flag = kEntityIsThing;
    else if (display == kNothingDisplay) flag = kEntityIsNothing;
    else if (display == kTopObjectPropertyDisplay) flag = kEntityIsTopObjectProperty;
    else if (display == kBottomObjectPropertyDisplay) flag = kEntityIsBottomObjectProperty;
    else return context.entities()[id].display == display;
    // The lambda gives `entity_has_flag` the string comparison equivalent to the bit, so both ways
    // of asking test the same display.
    return entity_has_flag(context, id, flag, [&](std::string_view d) { return d == display; });
}

// Whether everything under `node` is reducible: every Entity passes
// `reducible_expression_builtin`, no AnonymousIndividual occurs and every
// Literal is marked in the slice's per-node flags. One work unit per node,
// walked with an explicit stack under the depth limit.
template <class View>
EncodedResult<bool> check_reducible_expression(const EncodedView<View>& view, const SliceSymbolContext& context,
                                               uint32_t node_id, uint64_t depth, NamedClassBudget& budget) {
    // The depth travels with each node because an explicit stack has no call depth to measure.
    struct Pending {
        uint32_t node;
        uint64_t depth;
    };
    // Every restriction asks this of its filler, which is nearly always a
    // class or two: the first entries stay inline.
    common::SmallVector<Pending, 16> stack;
    // A reserve precedes every push, so that running out of memory comes back as an error status
    // from this function.
    TW_TRY_STATUS(lib::reserve_one_more(stack, "reducible expression stack allocation failed"));
    stack.push_back({node_id, depth});
    // Queues a child one level below its parent. At UINT64_MAX the sum would wrap to 0 and the
    // child would pass the depth limit as if it were the root, so that case is an error.
    auto push_child = [&](uint32_t child, uint64_t parent_depth) -> EncodedStatus {
        if (parent_depth == UINT64_MAX)
            return common::fail(lib::encoded_resource_limit_error("reducible-expression depth overflowed"));
        TW_TRY_STATUS(lib::reserve_one_more(stack, "reducible expression stack allocation failed"));
        stack.push_back({child, parent_depth + 1});
        return {};
    };
    while (!stack.empty()) {
        // Taken by value, since the pop and the later pushes would invalidate a reference into the
        // stack.
        const Pending next = stack.back();
        stack.pop_back();
        // The limit and the work unit are checked when a node is popped, before it is read, so the
        // starting node is covered by the same test as its descendants. No visited set is kept: a
        // node reachable by two paths is walked and charged twice.
        TW_TRY_STATUS(check_named_class_limit(next.depth, budget.limits.expression_depth, "reducible-expression depth"));
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, next.node));
        const auto tag = static_cast<NodeTag>(node.tag);
        // One irreducible part settles the answer, so the walk stops here and leaves the rest of
        // the stack unvisited.
        if (tag == NodeTag::AnonymousIndividual) return false;
        if (tag == NodeTag::Entity) {
            // An entity node without a mapping is a broken invariant and is reported as an error,
            // not as "not reducible".
            const std::optional<uint32_t> entity = reachable_entity_of_node(context, next.node);
            if (!entity)
                return common::fail(
                    lib::encoded_invariant_error("reducible expression entity is absent from the reachable mapping"));
            TW_TRY_ASSIGN(bool reducible, reducible_expression_builtin(context, *entity));
            if (!reducible) return false;
            // An entity is a leaf for this walk: its own fields are not read.
            continue;
        }
        if (tag == NodeTag::Literal) {
            // Node identifiers start at 1 and the flags at 0, so node 5 reads flag 4. Identifier 0
            // would wrap to UINT64_MAX, which the bounds test below rejects.
            const uint64_t index = uint64_t{next.node} - 1;
            // A node past the end of the flags counts as unmarked. A marked literal does not
            // `continue`; its fields are walked like those of other nodes.
            if (index >= context.semantic_node_flags.size() || context.semantic_node_flags[index] == 0) return false;
        }
        // Children are pushed in field order and popped from the back, so the last field is
        // explored first. The order cannot turn a false answer into a true one, but it decides
        // which problem is met first when an expression has several.
        for (uint64_t row = node.first_field_row; row < node.end_field_row; ++row) {
            TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, row));
            TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(present, "reducible expression field"));
            TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
            if (const auto* ref = std::get_if<ResolvedNode>(&resolved)) {
                TW_TRY_STATUS(push_child(ref->node_id, next.depth));
                continue;
            }
            const auto* collection = std::get_if<ResolvedCollection>(&resolved);
            // What remains is a scalar, which holds no entity and cannot affect the answer.
            if (!collection) continue;
            for (uint64_t k = 0; k < collection->item_count; ++k) {
                TW_TRY_ASSIGN(std::optional<EncodedComponent> item, read_item_component(view, collection->first_item_row + k));
                TW_TRY_ASSIGN(EncodedComponent item_component, expect_validated_component(item, "reducible expression item"));
                TW_TRY_ASSIGN(ResolvedComponent<View> resolved_item, resolve_component(view, item_component));
                // Collections are expanded one level only, so a collection inside a collection is
                // an error rather than something skipped silently.
                if (std::holds_alternative<ResolvedCollection>(resolved_item))
                    return common::fail(
                        lib::encoded_invariant_error("reducible expression contains a nested collection item"));
                if (const auto* ref = std::get_if<ResolvedNode>(&resolved_item))
                    TW_TRY_STATUS(push_child(ref->node_id, next.depth));
            }
        }
    }
    // Reached only when the stack has drained, that is, when every node reached from the start has
    // passed.
    return true;
}

// Whether an object-property expression (looking through one
// ObjectInverseOf) is the named property with this display.
template <class View>
EncodedResult<bool> resolve_object_restriction_property(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                        uint32_t node_id, std::string_view display) {
    // The inverse of the top or bottom property is that same property, so for those displays the
    // answer is the same with or without the ObjectInverseOf wrapper.
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag == static_cast<uint16_t>(NodeTag::ObjectInverseOf)) {
        if (node.end_field_row < node.first_field_row || node.arity() != 1)
            return common::fail(lib::encoded_invariant_error("inverse object property no longer has schema-2 shape"));
        TW_TRY_ASSIGN(uint32_t operand,
                      read_named_class_node_field(view, node.first_field_row, 0, "inverse object property"));
        // Overwrites `node` with the operand, so the checks below and `node.node_id` refer to the
        // property inside the inverse. Only one level is unwrapped: an inverse of an inverse fails
        // the Entity test that follows.
        TW_TRY_ASSIGN(node, read_node(view, operand));
    }
    if (node.tag != static_cast<uint16_t>(NodeTag::Entity))
        return common::fail(
            lib::encoded_invariant_error("object-property restriction has an unsupported property expression"));
    const std::optional<uint32_t> entity = reachable_entity_of_node(context, node.node_id);
    if (!entity)
        return common::fail(
            lib::encoded_invariant_error("object-property restriction is absent from the reachable entity mapping"));
    // This check is what lets `entity_display_is` index the entity table without one of its own.
    if (*entity >= context.entities().size())
        return common::fail(lib::encoded_invariant_error("object-property entity ID is dangling"));
    return entity_display_is(context, *entity, display);
}

// The cardinality in field 0 of a restriction: whether it is 0, reading one
// work unit per stored byte.
template <class View>
EncodedResult<bool> read_cardinality_is_zero(const EncodedView<View>& view, const EncodedNode& node,
                                             NamedClassBudget& budget) {
    constexpr std::string_view what = "cardinality value";
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, node.first_field_row));
    TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(present, what));
    // The kind is checked on the stored component and again after resolution, so a mismatch
    // between the two is reported instead of having other bytes read as a number.
    if (component.kind != ComponentKind::integer)
        return common::fail(lib::encoded_invariant_error("cardinality value is not an integer scalar"));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
    const auto* scalar = std::get_if<ResolvedScalar<View>>(&resolved);
    if (!scalar || scalar->kind != ComponentKind::integer)
        return common::fail(lib::encoded_invariant_error("cardinality value changed component kind"));
    // With no bytes the loop would not run and `zero` would stay true, so an empty scalar has to
    // be refused first.
    if (scalar->length == 0) return common::fail(lib::encoded_invariant_error("cardinality scalar is empty"));
    // Every byte is read even after a non-zero one, so the work charged equals the stored length
    // and a truncated tail is still noticed. The bytes 00 01 clear `zero` at the second byte; a
    // lone 00 leaves it true. Since only zero is asked about, the value may be wider than any
    // machine integer.
    bool zero = true;
    for (uint64_t k = 0; k < scalar->length; ++k) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        uint8_t byte = 0;
        if (!View::read_byte(scalar->scalar_bytes, scalar->offset + k, byte))
            return common::fail(lib::encoded_invariant_error("cardinality scalar became truncated"));
        zero = zero && byte == 0;
    }
    return zero;
}

// What the normal form of a restriction still needs: nothing (`done`), or
// the normal form of its object filler at `filler_depth`.
struct RestrictionStep {
    // When this is set the restriction is decided and the filler fields are not needed. When it is
    // empty the caller must normalise `filler` at `filler_depth` and pass the outcome to
    // `finish_restriction_normal_form`.
    std::optional<ClassNormalForm> done;
    uint32_t filler = 0;
    uint64_t filler_depth = 0;
    // Carried over so that the second step need not read and charge the cardinality again. It
    // stays false for the quantifiers, which have no cardinality.
    bool cardinality_is_zero = false;
};

EncodedError filler_depth_overflow_error(NodeTag tag);

// The first step. Each case checks the node's shape, then looks for a reason to answer at once: an
// irreducible part, a minimum of 0 or a bottom property. Only object quantifiers and object
// cardinalities can return with `done` empty; data fillers are normalised here, because they never
// need the class normaliser's stack.
template <class View>
EncodedResult<RestrictionStep> begin_restriction_normal_form(const EncodedView<View>& view,
                                                             const SliceSymbolContext& context,
                                                             const EncodedNode& node, uint64_t depth,
                                                             bool in_boolean_operand, NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    const auto tag = static_cast<NodeTag>(node.tag);
    // An inverted row range gets an arity no case accepts, so it fails the shape check instead of
    // yielding a meaningless difference.
    const uint64_t arity = node.end_field_row >= node.first_field_row ? node.arity() : UINT64_MAX;
    const std::span<const EntitySymbol> entities = context.entities();
    RestrictionStep step;
    // Ends the step with a built-in class. This fails if the signature lacks that class, since the
    // literal must refer to an existing entity.
    auto builtin = [&](std::string_view display) -> EncodedResult<RestrictionStep> {
        TW_TRY_ASSIGN(ClassLiteral literal, find_required_builtin_class_defined(entities, node.node_id, display));
        step.done = ClassNormalForm::of(literal);
        return step;
    };
    // For a restriction that passed the reducibility check but did not collapse to a built-in.
    // Inside a boolean operand it is reported as complex, elsewhere as not a literal.
    auto unreduced = [&]() -> RestrictionStep {
        step.done = in_boolean_operand ? ClassNormalForm::complex_form() : ClassNormalForm::not_literal();
        return step;
    };
    // Used for irreducible restrictions and foreign tags. Unlike `unreduced`, it ignores
    // `in_boolean_operand`.
    auto not_literal = [&]() -> RestrictionStep {
        step.done = ClassNormalForm::not_literal();
        return step;
    };
    // Walks from the restriction itself, so property, filler and any literal are all covered by
    // one call. It is a lambda so that the cost is paid only at the point where a case asks.
    auto reducible = [&]() { return check_reducible_expression(view, context, node.node_id, depth, budget); };
    auto field = [&](uint64_t index, std::string_view what) {
        return read_named_class_node_field(view, node.first_field_row, index, what);
    };
    // The filler sits one level below the restriction. An overflow is reported with an error
    // chosen by the tag.
    auto next_depth = [&]() -> EncodedResult<uint64_t> {
        if (depth == UINT64_MAX) return common::fail(filler_depth_overflow_error(tag));
        return depth + 1;
    };
    switch (tag) {
        case NodeTag::ObjectSomeValuesFrom:
        case NodeTag::ObjectAllValuesFrom: {
            if (arity != 2) return common::fail(encoded_invariant_error("object quantifier no longer has schema-2 shape"));
            TW_TRY_ASSIGN(bool ok, reducible());
            if (!ok) return not_literal();
            TW_TRY_ASSIGN(uint32_t property, field(0, "object quantifier property"));
            TW_TRY_ASSIGN(bool bottom,
                          resolve_object_restriction_property(view, context, property, kBottomObjectPropertyDisplay));
            // Nothing has a successor over the bottom property, so an existential can never hold
            // and a universal holds vacuously.
            if (bottom) return builtin(tag == NodeTag::ObjectSomeValuesFrom ? kNothingDisplay : kThingDisplay);
            TW_TRY_ASSIGN(step.filler, field(1, "object quantifier filler"));
            TW_TRY_ASSIGN(step.filler_depth, next_depth());
            return step;
        }
        case NodeTag::ObjectHasValue:
        case NodeTag::ObjectHasSelf: {
            // ObjectHasValue carries a property and an individual, ObjectHasSelf a property alone.
            if (arity != (tag == NodeTag::ObjectHasValue ? 2u : 1u))
                return common::fail(encoded_invariant_error("object value restriction no longer has schema-2 shape"));
            TW_TRY_ASSIGN(bool ok, reducible());
            if (!ok) return not_literal();
            TW_TRY_ASSIGN(uint32_t property, field(0, "object value-restriction property"));
            TW_TRY_ASSIGN(bool bottom,
                          resolve_object_restriction_property(view, context, property, kBottomObjectPropertyDisplay));
            if (bottom) return builtin(kNothingDisplay);
            // The top property relates every individual to itself, so a self restriction over it
            // is owl:Thing. ObjectHasValue skips this test and goes on to `unreduced`.
            if (tag == NodeTag::ObjectHasSelf) {
                TW_TRY_ASSIGN(bool top,
                              resolve_object_restriction_property(view, context, property, kTopObjectPropertyDisplay));
                if (top) return builtin(kThingDisplay);
            }
            TW_TRY_STATUS(charge_named_class_work(budget));
            return unreduced();
        }
        case NodeTag::DataHasValue: {
            if (arity != 2)
                return common::fail(encoded_invariant_error("data has-value restriction no longer has schema-2 shape"));
            TW_TRY_ASSIGN(uint32_t property, field(0, "data has-value property"));
            // Here the bottom test comes before the reducibility check, the reverse of the other
            // cases. A has-value over the bottom data property is therefore owl:Nothing even when
            // its literal is not marked in the node flags.
            TW_TRY_ASSIGN(bool bottom, data_ranges::is_bottom_data_restriction_property(view, context, property));
            if (bottom) return builtin(kNothingDisplay);
            TW_TRY_ASSIGN(bool ok, reducible());
            if (!ok) return not_literal();
            TW_TRY_STATUS(charge_named_class_work(budget));
            return unreduced();
        }
        case NodeTag::DataSomeValuesFrom:
        case NodeTag::DataAllValuesFrom: {
            if (arity != 2) return common::fail(encoded_invariant_error("data quantifier no longer has schema-2 shape"));
            TW_TRY_ASSIGN(bool ok, reducible());
            if (!ok) return not_literal();
            const bool some = tag == NodeTag::DataSomeValuesFrom;
            TW_TRY_ASSIGN(ResolvedCollection properties,
                          roles::read_collection_field(view, node, 0, "data quantifier property collection",
                                                       "data quantifier properties did not resolve to a collection"));
            // A data quantifier may range over several properties, and one bottom property is
            // enough to decide it, as no tuple of values can then exist. With bottom second of
            // three, the loop returns at k = 1 and charges two units.
            for (uint64_t k = 0; k < properties.item_count; ++k) {
                TW_TRY_STATUS(charge_named_class_work(budget));
                TW_TRY_ASSIGN(uint32_t property,
                              roles::read_member_node(view, properties, k, "data quantifier property",
                                                      "data quantifier property did not resolve to a node"));
                TW_TRY_ASSIGN(bool bottom, data_ranges::is_bottom_data_restriction_property(view, context, property));
                if (bottom) return builtin(some ? kNothingDisplay : kThingDisplay);
            }
            TW_TRY_ASSIGN(uint32_t filler, field(1, "data quantifier filler"));
            TW_TRY_ASSIGN(uint64_t filler_depth, next_depth());
            TW_TRY_ASSIGN(std::optional<DataRangeLiteral> range,
                          data_ranges::normalize_data_filler_literal(view, context, filler, filler_depth, budget));
            // No literal means the data range has no simple form to judge, so the restriction
            // stays unreduced.
            if (range) {
                const bool negated = range->kind == DataRangeLiteralKind::negated_atom;
                // An existential collapses only when its filler is the complement of the top
                // datatype, which contains no value. A positive atom is not looked up for `some`,
                // since even the top datatype does not guarantee that a value exists.
                if (some && negated) {
                    TW_TRY_ASSIGN(bool top, data_ranges::lookup_atomic_datatype(view, context, range->atom, false));
                    if (top) return builtin(kNothingDisplay);
                }
                // A universal is tried for positive and negated atoms alike, with the sign passed
                // to the lookup. If the range admits every value, the restriction cannot be
                // violated and is owl:Thing.
                if (!some) {
                    TW_TRY_ASSIGN(bool top, data_ranges::lookup_atomic_datatype(view, context, range->atom, negated));
                    if (top) return builtin(kThingDisplay);
                }
            }
            return unreduced();
        }
        case NodeTag::ObjectMinCardinality:
        case NodeTag::ObjectMaxCardinality:
        case NodeTag::ObjectExactCardinality:
        case NodeTag::DataMinCardinality:
        case NodeTag::DataMaxCardinality:
        case NodeTag::DataExactCardinality: {
            if (arity != 3)
                return common::fail(encoded_invariant_error("cardinality restriction no longer has schema-2 shape"));
            TW_TRY_ASSIGN(bool ok, reducible());
            if (!ok) return not_literal();
            // Relies on the order of `NodeTag`: among the six tags of this case, the three data
            // ones must be numbered from DataMinCardinality up and the object ones below it.
            // Reordering the enum would send fillers to the wrong normaliser.
            const bool data = tag >= NodeTag::DataMinCardinality;
            const bool min = tag == NodeTag::ObjectMinCardinality || tag == NodeTag::DataMinCardinality;
            const bool max = tag == NodeTag::ObjectMaxCardinality || tag == NodeTag::DataMaxCardinality;
            // Stored in the step, not in a local, because the object cases hand it on to the
            // second step.
            TW_TRY_ASSIGN(step.cardinality_is_zero, read_cardinality_is_zero(view, node, budget));
            // At least 0 holds for everything, so neither the property nor the filler needs to be
            // examined.
            if (step.cardinality_is_zero && min) return builtin(kThingDisplay);
            // Empty restriction: at-most always holds; at-least and exactly
            // hold only for zero.
            const std::string_view empty_literal =
                max || step.cardinality_is_zero ? kThingDisplay : kNothingDisplay;
            // Field 0 is the cardinality, field 1 the property and field 2 the filler. For an
            // empty restriction, "at most 3" and "exactly 0" have owl:Thing as their
            // `empty_literal`, while "at least 2" and "exactly 2" have owl:Nothing.
            TW_TRY_ASSIGN(uint32_t property, field(1, "cardinality property"));
            bool bottom = false;
            if (data) {
                TW_TRY_ASSIGN(bottom, data_ranges::is_bottom_data_restriction_property(view, context, property));
            } else {
                TW_TRY_ASSIGN(bottom, resolve_object_restriction_property(view, context, property,
                                                                          kBottomObjectPropertyDisplay));
            }
            if (bottom) return builtin(empty_literal);
            TW_TRY_ASSIGN(uint32_t filler, field(2, "cardinality filler"));
            TW_TRY_ASSIGN(uint64_t filler_depth, next_depth());
            // An object filler is a class expression, so it goes back to the caller with `done`
            // empty, and the same question of an empty filler is left to the second step.
            if (!data) {
                step.filler = filler;
                step.filler_depth = filler_depth;
                return step;
            }
            TW_TRY_ASSIGN(std::optional<DataRangeLiteral> range,
                          data_ranges::normalize_data_filler_literal(view, context, filler, filler_depth, budget));
            // A filler that is the complement of the top datatype has no values, so it gives the
            // same answer as a bottom property.
            if (range && range->kind == DataRangeLiteralKind::negated_atom) {
                TW_TRY_ASSIGN(bool top, data_ranges::lookup_atomic_datatype(view, context, range->atom, false));
                if (top) return builtin(empty_literal);
            }
            return unreduced();
        }
        // Tags other than the restrictions above are not an error here; they are answered as not a
        // literal, without a reducibility walk.
        default:
            return not_literal();
    }
}

// The second step of an object quantifier or cardinality, given its
// filler's literal (none for complex or not a literal).
EncodedResult<ClassNormalForm> finish_restriction_normal_form(const SliceSymbolContext& context,
                                                              const EncodedNode& node, bool in_boolean_operand,
                                                              bool cardinality_is_zero,
                                                              const std::optional<ClassLiteral>& filler);

}  // namespace tarnwick::encoded::named_classes::class_expressions
