// Whether a subsumption between two class literals holds in every
// interpretation, so that it needs no edge and no symbols: equal literals,
// owl:Nothing below anything, anything below owl:Thing, and two nominals
// whose ObjectOneOf nodes encode alike. Both the subclass handler and the
// class-expression symbol assignment ask it, and must agree, or a symbol
// would be missing for an edge that is kept.
#pragma once

#include <cstdint>
#include <span>

#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// True when `sub` is below `sup` whatever the interpretation. Built-ins are
// told by their displays; an atomic literal whose entity lies outside the
// table is "atomic class entity ID is dangling". Two distinct nominal nodes
// are compared by their canonical bytes under the scope maps.
template <class View>
EncodedResult<bool> is_trivial_class_subsumption(const EncodedView<View>& view,
                                                 std::span<const EntitySymbol> entities, const ClassLiteral& sub,
                                                 const ClassLiteral& sup, AnonymousScopeMaps maps,
                                                 NamedClassBudget& budget);

// The one name the symbol stages use for the same test.
template <class View>
EncodedResult<bool> lookup_atomic_class_entity(const EncodedView<View>& view, std::span<const EntitySymbol> entities,
                                               const ClassLiteral& sub, const ClassLiteral& sup,
                                               AnonymousScopeMaps maps, NamedClassBudget& budget) {
    return is_trivial_class_subsumption(view, entities, sub, sup, maps, budget);
}

// ---- Definitions ----------------------------------------------------------------

// Whether the atomic literal's entity display is exactly `display`.
EncodedResult<bool> atomic_class_is(std::span<const EntitySymbol> entities, const ClassLiteral& literal,
                                    std::string_view display);

template <class View>
EncodedResult<bool> is_trivial_class_subsumption(const EncodedView<View>& view,
                                                 std::span<const EntitySymbol> entities, const ClassLiteral& sub,
                                                 const ClassLiteral& sup, AnonymousScopeMaps maps,
                                                 NamedClassBudget& budget) {
    const bool sub_nominal = sub.kind == ClassLiteralKind::nominal;
    const bool sup_nominal = sup.kind == ClassLiteralKind::nominal;
    if (sub_nominal && sup_nominal) {
        if (sub.id == sup.id) return sub.negated == sup.negated;
        TW_TRY_ASSIGN(CanonicalBytes sub_bytes, write_canonical_node_named_class(view, sub.id, maps, 0, budget));
        TW_TRY_ASSIGN(CanonicalBytes sup_bytes, write_canonical_node_named_class(view, sup.id, maps, 0, budget));
        return sub_bytes == sup_bytes && sub.negated == sup.negated;
    }
    if (sub_nominal) {
        if (sup.negated) return false;
        return atomic_class_is(entities, sup, kThingDisplay);
    }
    if (sup_nominal) {
        if (sub.negated) return false;
        return atomic_class_is(entities, sub, kNothingDisplay);
    }
    if (sub.id == sup.id && sub.negated == sup.negated) return true;
    if (sub.negated) {
        if (sup.negated) return false;
        return atomic_class_is(entities, sup, kThingDisplay);
    }
    TW_TRY_ASSIGN(bool sub_nothing, atomic_class_is(entities, sub, kNothingDisplay));
    if (sup.negated) return sub_nothing;
    TW_TRY_ASSIGN(bool sup_thing, atomic_class_is(entities, sup, kThingDisplay));
    return sub_nothing || sup_thing;
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
