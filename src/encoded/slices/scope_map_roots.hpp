// Which stages of a slice read its anonymous-scope maps, from the roots the
// symbol prepass dispatched.
//
// Maps are decoded only for a slice that has a root whose stage writes
// anonymous individuals canonically: the role-characteristic roots, and the
// roots the named-class stage compiles. The named-class set holds every root
// that stage compiles, DisjointUnion and the two data-property assertions
// included: a slice whose only such roots were of those three kinds would
// otherwise get no maps, and its anonymous individuals would keep their
// slice-local scopes and become other individuals than the same ones in the
// other slices.
#pragma once

#include <span>

#include "encoded/symbols/reachability.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::slices {

inline constexpr bool is_role_characteristic_root(RootHandler handler) {
    switch (handler) {
        case RootHandler::DisjointObjectProperties:
        case RootHandler::IrreflexiveObjectProperty:
        case RootHandler::AsymmetricObjectProperty:
        case RootHandler::DisjointDataProperties:
            return true;
        default:
            return false;
    }
}

inline constexpr bool is_named_class_root(RootHandler handler) {
    switch (handler) {
        case RootHandler::SubClassOf:
        case RootHandler::EquivalentClasses:
        case RootHandler::DisjointClasses:
        case RootHandler::DisjointUnion:
        case RootHandler::ObjectPropertyDomain:
        case RootHandler::ObjectPropertyRange:
        case RootHandler::FunctionalObjectProperty:
        case RootHandler::InverseFunctionalObjectProperty:
        case RootHandler::ReflexiveObjectProperty:
        case RootHandler::DataPropertyDomain:
        case RootHandler::DataPropertyRange:
        case RootHandler::FunctionalDataProperty:
        case RootHandler::DatatypeDefinition:
        case RootHandler::HasKey:
        case RootHandler::SameIndividual:
        case RootHandler::DifferentIndividuals:
        case RootHandler::ClassAssertion:
        case RootHandler::ObjectPropertyAssertion:
        case RootHandler::NegativeObjectPropertyAssertion:
        case RootHandler::DataPropertyAssertion:
        case RootHandler::NegativeDataPropertyAssertion:
            return true;
        default:
            return false;
    }
}

struct ScopeMapUse {
    bool role_characteristics = false;  // the role-characteristic stage gets the maps
    bool named_classes = false;         // the named-class stage gets the maps
    bool decode() const { return role_characteristics || named_classes; }
};

inline ScopeMapUse scope_map_use(std::span<const symbols::DispatchedRoot> dispatch) {
    ScopeMapUse use;
    for (const symbols::DispatchedRoot word : dispatch) {
        const RootHandler handler = symbols::dispatched_handler(word);
        use.role_characteristics = use.role_characteristics || is_role_characteristic_root(handler);
        use.named_classes = use.named_classes || is_named_class_root(handler);
    }
    return use;
}

}  // namespace tarnwick::encoded::slices
