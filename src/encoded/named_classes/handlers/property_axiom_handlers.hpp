// The handlers of axioms about one property or datatype: object and data
// property domains and ranges, the object-property characteristics the
// named-class program encodes itself (functional, inverse functional,
// reflexive; the other characteristics belong to the role stages),
// functional data properties, atomic datatype definitions and keys.
//
// A constraint's property is resolved before its class or range, so a
// broken property is reported even where the other operand would have
// deferred the root. A constraint on ObjectInverseOf(P) is a constraint on
// the inverse role of P, never a rewritten record about P.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "encoded/named_classes/data_ranges/data_range_operands.hpp"
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/domains/data_range_symbols.hpp"
#include "encoded/named_classes/handlers/axiom_handler_frame.hpp"
#include "encoded/named_classes/handlers/class_axiom_handlers.hpp"
#include "encoded/named_classes/handlers/collectors.hpp"

namespace tarnwick::encoded::named_classes::handlers {

// ObjectPropertyDomain (code 10) and ObjectPropertyRange (code 11): a
// constraint whose subject is the class, read at positive polarity.
template <class View>
EncodedResult<AxiomRootOutcome<CompiledObjectPropertyConstraint>> compile_object_property_constraint_root(
    const AxiomHandlerContext<View>& h, RootHandler code, uint32_t root) {
    // Ties the node tag, the error wording and the record kind together, so that one choice by
    // handler code picks all three. With separate conditionals, a later edit could pair a domain
    // tag with a range kind.
    struct ConstraintWords {
        NodeTag tag;
        std::string_view name;
        ObjectConstraintKind kind;
    };
    static constexpr ConstraintWords kDomain{NodeTag::ObjectPropertyDomain, "object-property domain",
                                             ObjectConstraintKind::domain};
    static constexpr ConstraintWords kRange{NodeTag::ObjectPropertyRange, "object-property range",
                                            ObjectConstraintKind::range};
    // Must come before the choice below, which tests only for the domain code and would treat any
    // other code as a range.
    if (code != RootHandler::ObjectPropertyDomain && code != RootHandler::ObjectPropertyRange)
        return common::fail(lib::encoded_invariant_error("named object constraint received a different root handler"));
    const ConstraintWords& words = code == RootHandler::ObjectPropertyDomain ? kDomain : kRange;
    const ObjectConstraintKind kind = words.kind;
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, words.tag, 3, words.name));
    TW_TRY_ASSIGN(uint32_t property, read_axiom_operand(h.view, node, 0, "object-property constraint role"));
    // An inverse property expression needs no branch here: the resolver returns the role to
    // constrain, and the record stores that number as it stands.
    TW_TRY_ASSIGN(uint32_t role, resolve_object_property_role(h.view, h.symbols, h.object_roles, property, h.budget));
    TW_TRY_ASSIGN(uint32_t class_node, read_axiom_operand(h.view, node, 1, "object-property constraint class"));
    // Positive polarity, because the axiom concludes membership: whatever stands on the
    // constrained side of the role is placed in this class. A has-key class is a premise and is
    // read at negative polarity instead.
    TW_TRY_ASSIGN(std::optional<ClassOperand> subject, class_operand_at(h, class_node, DefinitionPolarity::positive));
    // An empty operand is a deferral, not an error; errors have already returned through the macro
    // above. Returning here also means that no provenance digest is computed for a root that
    // yields no record.
    if (!subject) return kDeferredRoot;
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    ObjectPropertyConstraint constraint;
    constraint.kind = kind;
    constraint.role = role;
    constraint.subject = *subject;
    return AxiomRootOutcome<CompiledObjectPropertyConstraint>(CompiledObjectPropertyConstraint{constraint, digest});
}

// Follows the same path as the object-property constraint, but with one fixed tag and a record
// that has no kind field, since domains and ranges of data properties have separate handlers. The
// result is a record with its digest, a deferral when the class has no operand, or an error from
// any step.
template <class View>
EncodedResult<AxiomRootOutcome<CompiledDataPropertyDomain>> compile_data_property_domain_root(
    const AxiomHandlerContext<View>& h, uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::DataPropertyDomain, 3, "data-property domain"));
    TW_TRY_ASSIGN(uint32_t property_node, read_axiom_operand(h.view, node, 0, "data-property domain role"));
    // Data properties resolve against h.data_properties.symbols, not h.object_roles, so the number
    // obtained here must not be mixed with an object role.
    TW_TRY_ASSIGN(uint32_t property,
                  data_ranges::resolve_data_property_role(h.view, h.symbols, h.data_properties.symbols, property_node,
                                                          h.budget));
    TW_TRY_ASSIGN(uint32_t class_node, read_axiom_operand(h.view, node, 1, "data-property domain class"));
    // The domain is what the axiom concludes about a subject of the property, hence positive
    // polarity again.
    TW_TRY_ASSIGN(std::optional<ClassOperand> domain, class_operand_at(h, class_node, DefinitionPolarity::positive));
    if (!domain) return kDeferredRoot;
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    return AxiomRootOutcome<CompiledDataPropertyDomain>(
        CompiledDataPropertyDomain{DataPropertyDomain{property, *domain}, digest});
}

// The range is an atomic datatype (complemented or not), or a data range a
// generated data definition stands for; anything else defers.
template <class View>
EncodedResult<AxiomRootOutcome<CompiledDataPropertyRange>> compile_data_property_range_root(
    const AxiomHandlerContext<View>& h, uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::DataPropertyRange, 3, "data-property range"));
    TW_TRY_ASSIGN(uint32_t property_node, read_axiom_operand(h.view, node, 0, "data-property range role"));
    TW_TRY_ASSIGN(uint32_t property,
                  data_ranges::resolve_data_property_role(h.view, h.symbols, h.data_properties.symbols, property_node,
                                                          h.budget));
    TW_TRY_ASSIGN(uint32_t range_node, read_axiom_operand(h.view, node, 1, "data-property range value"));
    // The lookup receives h.data_definitions as well, which lets a compound range resolve to the
    // symbol of its generated definition. An empty result means that no symbol stands for the
    // range, and the root is deferred below.
    TW_TRY_ASSIGN(std::optional<DataRangeOperand> range,
                  data_ranges::lookup_generated_data_range_symbol(h.view, h.symbols, h.data_ranges, range_node,
                                                                  h.data_definitions, h.maps, h.budget));
    if (!range) return kDeferredRoot;
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    return AxiomRootOutcome<CompiledDataPropertyRange>(
        CompiledDataPropertyRange{DataPropertyRange{property, *range}, digest});
}

// FunctionalObjectProperty (12), InverseFunctionalObjectProperty (13) and
// ReflexiveObjectProperty (14); never deferred. The kind is the code less
// 12, the tag the code with bit 6 set.
template <class View>
EncodedResult<CompiledObjectPropertyCharacteristic> compile_object_property_characteristic_root(
    const AxiomHandlerContext<View>& h, RootHandler code, uint32_t root) {
    std::string_view name;
    // The switch is both the source of the error wording and the guard for the arithmetic after
    // it: a code outside these three returns here, so the casts below see only 12, 13 or 14 and
    // the name is always set.
    switch (code) {
        case RootHandler::FunctionalObjectProperty: name = "functional-object-property"; break;
        case RootHandler::InverseFunctionalObjectProperty: name = "inverse-functional-object-property"; break;
        case RootHandler::ReflexiveObjectProperty: name = "reflexive-object-property"; break;
        default:
            return common::fail(
                lib::encoded_invariant_error("named object characteristic received a different root handler"));
    }
    const auto code_word = static_cast<uint8_t>(code);
    // Worked through: 12 | 64 = 76, 13 | 64 = 77 and 14 | 64 = 78. The cast is right only while
    // the three node tags keep these values, so renumbering either enum breaks it without a
    // compile error.
    const auto tag = static_cast<NodeTag>(code_word | 64);
    // Gives 0, 1 and 2 for functional, inverse functional and reflexive, so the kind enum must
    // list them in that order from zero.
    const auto kind = static_cast<ObjectCharacteristicKind>(code_word - static_cast<uint8_t>(RootHandler::FunctionalObjectProperty));
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, tag, 2, name));
    TW_TRY_ASSIGN(uint32_t property, read_axiom_operand(h.view, node, 0, "object-property characteristic role"));
    TW_TRY_ASSIGN(uint32_t role, resolve_object_property_role(h.view, h.symbols, h.object_roles, property, h.budget));
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    // The plain record is returned instead of an AxiomRootOutcome: with no class or range operand,
    // nothing can be deferred, and a property that does not resolve is an error.
    return CompiledObjectPropertyCharacteristic{ObjectPropertyCharacteristic{kind, role}, digest};
}

// The data-property counterpart of the functional characteristic. It needs no kind, and like the
// object form it either yields a record or fails, because the property is its only operand.
template <class View>
EncodedResult<CompiledFunctionalDataProperty> compile_functional_data_property_root(const AxiomHandlerContext<View>& h,
                                                                                    uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node,
                  read_axiom_root(h.view, root, NodeTag::FunctionalDataProperty, 2, "functional-data-property"));
    TW_TRY_ASSIGN(uint32_t property_node, read_axiom_operand(h.view, node, 0, "functional data-property role"));
    TW_TRY_ASSIGN(uint32_t property,
                  data_ranges::resolve_data_property_role(h.view, h.symbols, h.data_properties.symbols, property_node,
                                                          h.budget));
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    return CompiledFunctionalDataProperty{FunctionalDataProperty{property}, digest};
}

// DatatypeDefinition(D, E) whose defining range is an atom literal: the
// pair of D's symbol and E's literal, the smaller symbol first and D first
// when both are the same symbol, so that equal definitions give equal
// records.
template <class View>
EncodedResult<AxiomRootOutcome<CompiledDatatypeDefinition>> compile_datatype_definition_root(
    const AxiomHandlerContext<View>& h, uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::DatatypeDefinition, 3, "datatype-definition"));
    TW_TRY_ASSIGN(uint32_t defined_node, read_axiom_operand(h.view, node, 0, "defined datatype"));
    // The subject is settled before the defining range is read, so a bad subject is reported even
    // where the range would have deferred the root.
    TW_TRY_ASSIGN(std::optional<uint32_t> defined,
                  data_ranges::resolve_datatype_range_symbol(h.view, h.symbols, h.data_ranges, defined_node, h.budget));
    // Here an empty result is an error, unlike the empty range further down: a definition has to
    // define a named datatype, while a range without a literal is merely left to a deferral.
    if (!defined)
        return common::fail(lib::encoded_invariant_error("datatype-definition subject is not a named datatype"));
    TW_TRY_ASSIGN(uint32_t range_node, read_axiom_operand(h.view, node, 1, "datatype defining range"));
    // Unlike the property-range lookup, this call is not given h.data_definitions, so the two
    // resolvers are not interchangeable.
    TW_TRY_ASSIGN(
        std::optional<DataRangeOperand> range,
        domains::resolve_defining_range_symbol(h.view, h.symbols, h.data_ranges, range_node, h.maps, h.budget));
    if (!range) return kDeferredRoot;
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    // The defined side is a bare symbol, so its flag is false; only the operand from the defining
    // range can bring in another flag value.
    const DataRangeOperand datatype{*defined, false};
    // With D as symbol 7 and E as symbol 3 the pair is (3, 7); with E as symbol 9 it is (7, 9).
    // Whole operands are swapped, so a flag stays with its symbol. The strict comparison is what
    // keeps D first on a tie.
    DatatypeDefinition definition =
        range->symbol < datatype.symbol ? DatatypeDefinition{*range, datatype} : DatatypeDefinition{datatype, *range};
    return AxiomRootOutcome<CompiledDatatypeDefinition>(CompiledDatatypeDefinition{definition, digest});
}

// One property list of a key, resolved item by item into `ids`.
template <class View, class Resolve>
EncodedStatus read_has_key_properties(const AxiomHandlerContext<View>& h, const ResolvedCollection& items,
                                      std::string_view label, std::string_view not_a_node, std::string_view failed,
                                      std::vector<uint32_t>& ids, Resolve resolve) {
    // Reserving the full count first reports an allocation failure in the caller's words and keeps
    // the push_backs below from growing the list, provided that `ids` arrives empty.
    TW_TRY_STATUS(lib::reserve_exact(ids, items.item_count, failed));
    for (uint64_t k = 0; k < items.item_count; ++k) {
        TW_TRY_ASSIGN(uint32_t property, read_axiom_member(h.view, items, k, label, not_a_node, h.budget));
        // The callable decides which table the property is looked up in, so one loop serves both
        // lists. Source order and repeats are kept here; the caller sorts and removes them.
        TW_TRY_ASSIGN(uint32_t id, resolve(property));
        ids.push_back(id);
    }
    return {};
}

// HasKey(C (P...) (D...)): the class literal at negative polarity (a key
// constrains the instances of C, which the clause reads as a premise) and
// the two property lists, sorted with repeats dropped. A class with no
// symbol contributes nothing, before the property lists are read.
template <class View>
EncodedResult<AxiomRootOutcome<CompiledHasKey>> compile_has_key_root(const AxiomHandlerContext<View>& h,
                                                                     uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::HasKey, 4, "has-key"));
    TW_TRY_ASSIGN(uint32_t class_node, read_axiom_operand(h.view, node, 0, "has-key class expression"));
    TW_TRY_ASSIGN(std::optional<ClassOperand> key_class, class_operand_at(h, class_node, DefinitionPolarity::negative));
    // Since this precedes the lists, a key whose class has no operand is deferred even if its
    // lists are broken or both empty.
    if (!key_class) return kDeferredRoot;
    TW_TRY_ASSIGN(ResolvedCollection objects,
                  read_axiom_collection(h.view, node, 1, "has-key object properties",
                                        "has-key object properties did not resolve to a collection"));
    TW_TRY_ASSIGN(ResolvedCollection data, read_axiom_collection(h.view, node, 2, "has-key data properties",
                                                                 "has-key data properties did not resolve to a collection"));
    uint64_t count = 0, bytes = 0;
    if (__builtin_add_overflow(objects.item_count, data.item_count, &count))
        return common::fail(lib::encoded_resource_limit_error("has-key role count overflowed"));
    // Either list may be empty, but not both: two object properties and no data property give a
    // count of 2 and pass.
    if (count == 0) return common::fail(lib::encoded_invariant_error("has-key root no longer contains a property"));
    // Four bytes for each 32-bit number: three object and two data properties make 5 entries and
    // 20 bytes.
    if (__builtin_mul_overflow(count, uint64_t{4}, &bytes))
        return common::fail(lib::encoded_resource_limit_error("has-key role allocation overflowed"));
    // Charged before the lists are reserved, so an oversized key stops at the budget and not in
    // the allocator. Repeats are counted too, and dropping them later returns nothing to the
    // budget.
    TW_TRY_STATUS(charge_named_class_owned_bytes(h.budget, bytes));
    HasKey key;
    key.class_literal = *key_class;
    // Object properties are resolved before data properties, which fixes the error reported when
    // both lists are broken.
    TW_TRY_STATUS(read_has_key_properties(
        h, objects, "has-key object property", "has-key object property did not resolve to a node",
        "has-key object-role allocation failed", key.object_properties, [&](uint32_t property) {
            return resolve_object_property_role(h.view, h.symbols, h.object_roles, property, h.budget);
        }));
    TW_TRY_STATUS(read_has_key_properties(
        h, data, "has-key data property", "has-key data property did not resolve to a node",
        "has-key data-role allocation failed", key.data_properties, [&](uint32_t property) {
            return data_ranges::resolve_data_property_role(h.view, h.symbols, h.data_properties.symbols, property,
                                                           h.budget);
        }));
    // The lists are sorted separately, so their costs are added: five object properties cost 5 * 3
    // = 15 units and one data property costs 1, together 16. An overflowing sum becomes the
    // largest value, so it cannot wrap round to a small charge.
    uint64_t sort_units = 0;
    if (__builtin_add_overflow(lib::sort_work_units(key.object_properties.size()),
                               lib::sort_work_units(key.data_properties.size()), &sort_units))
        sort_units = UINT64_MAX;
    TW_TRY_STATUS(charge_named_class_work_units(h.budget, sort_units));
    // std::unique drops only adjacent repeats, so the sort has to come first: 9, 4, 9 becomes 4,
    // 9, 9 and then 4, 9. Keys that differ only in the order or repetition of their properties
    // thus get equal lists. The two lists stay apart because their numbers come from different
    // tables.
    for (std::vector<uint32_t>* list : {&key.object_properties, &key.data_properties}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    return AxiomRootOutcome<CompiledHasKey>(CompiledHasKey{std::move(key), digest});
}

}  // namespace tarnwick::encoded::named_classes::handlers
