// Bodies of the class-bearing roots pass; included by class_bearing_roots.hpp.
#pragma once

namespace tarnwick::encoded::named_classes {

// Returns a default-constructed ClassBearingDefinitions whatever the slice holds. The parameters
// are unnamed and unread, so the call charges nothing to the budget and has no error path of its
// own.
template <class View>
EncodedResult<ClassBearingDefinitions> compile_class_bearing_roots(const EncodedView<View>&,
                                                                   const SliceSymbolContext&,
                                                                   const roles::ObjectRoleSignature&,
                                                                   const roles::DataPropertySignature&,
                                                                   AnonymousScopeMaps, const DefinitionNamespace&,
                                                                   NamedClassBudget&) {
    return ClassBearingDefinitions{};
}

}  // namespace tarnwick::encoded::named_classes
