// The item view's instantiations of the class-expression compiler, the
// class-bearing roots pass and the normalized reachability walk, compiled
// once in encoded_class_expressions_item_view.cpp; the byte view's are in
// class_expressions.cpp.
#pragma once

#include "encoded/named_classes/class_expressions/class_bearing_roots.hpp"
#include "encoded/named_classes/class_expressions/class_expressions.hpp"
#include "encoded/named_classes/class_expressions/normalized_reachability.hpp"
#include "py/encoded_named_classes_item_view.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {
extern template EncodedResult<std::optional<NormalizedClassTerm>> compile_class_expression<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, uint32_t, bool, ClassPolarity, uint64_t, AnonymousScopeMaps,
    NamedClassBudget&);
extern template EncodedResult<ClassBearingDefinitions> compile_class_bearing_roots<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, NamedClassBudget&);
extern template EncodedResult<NormalizedReachability> collect_normalized_reachability<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes::class_expressions
