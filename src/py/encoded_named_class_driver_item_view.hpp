// The item view's instantiation of the named-class driver, compiled once,
// in encoded_named_class_driver_item_view.cpp; the byte view's is declared
// beside the driver.
#pragma once

#include "encoded/named_classes/driver/driver.hpp"
#include "py/encoded_class_expressions_item_view.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_named_class_domains_item_view.hpp"
#include "py/encoded_named_class_handlers_item_view.hpp"
#include "py/encoded_named_classes_item_view.hpp"

namespace tarnwick::encoded::named_classes::driver {
extern template EncodedResult<emission::NamedClassProgram> compile_named_classes<py::ItemView>(
    const EncodedView<py::ItemView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, const NamedClassLimits&,
    std::span<const roles::SimpleRoleInclusion>);
}  // namespace tarnwick::encoded::named_classes::driver
