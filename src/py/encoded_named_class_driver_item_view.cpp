// Item-view instantiation of the named-class driver; it is one body over the
// view policy, so this is the only item-view copy.
#include "py/encoded_named_class_driver_item_view.hpp"

namespace tarnwick::encoded::named_classes::driver {
template EncodedResult<emission::NamedClassProgram> compile_named_classes<py::ItemView>(
    const EncodedView<py::ItemView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, const NamedClassLimits&,
    std::span<const roles::SimpleRoleInclusion>);
}  // namespace tarnwick::encoded::named_classes::driver
