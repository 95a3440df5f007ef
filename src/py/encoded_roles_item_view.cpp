// Item-view instantiations of the role compilers; every stage is one body
// over the view policy, so these are the only item-view copies there are.
#include "py/encoded_roles_item_view.hpp"

namespace tarnwick::encoded::roles {
template EncodedResult<DataPropertyInclusions> compile_data_property_inclusions<py::ItemView>(
    const EncodedView<py::ItemView>&, const symbols::EntitySeed&, const DataPropertySignature&,
    const RoleInclusionLimits&);
template EncodedResult<SimpleRoleInclusions> compile_simple_role_inclusions<py::ItemView>(
    const EncodedView<py::ItemView>&, const symbols::EntitySeed&, const ObjectRoleSignature&,
    const RoleInclusionLimits&);
template EncodedResult<ComplexRoleInclusions> compile_complex_role_inclusions<py::ItemView>(
    const EncodedView<py::ItemView>&, const symbols::EntitySeed&, const ObjectRoleSignature&,
    const RoleInclusionLimits&);
template EncodedResult<RoleCharacteristicClashes> compile_role_characteristics<py::ItemView>(
    const EncodedView<py::ItemView>&, const symbols::EntitySeed&, const ObjectRoleSignature&,
    const DataPropertySignature&, AnonymousScopeMaps, const RoleCharacteristicLimits&);
}  // namespace tarnwick::encoded::roles
