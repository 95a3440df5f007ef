// The item view's instantiations of the role compilers that read columns,
// compiled once, in encoded_roles_item_view.cpp; the byte view's are declared
// beside each stage.
#pragma once

#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/role_characteristics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::encoded::roles {
// `extern` keeps each file that includes this header from instantiating the template again; it
// links to the copy in the .cpp instead. A changed parameter list has to be changed in both
// places, or the declaration no longer names an instance that is compiled.
extern template EncodedResult<DataPropertyInclusions> compile_data_property_inclusions<py::ItemView>(
    const EncodedView<py::ItemView>&, const symbols::EntitySeed&, const DataPropertySignature&,
    const RoleInclusionLimits&);
extern template EncodedResult<SimpleRoleInclusions> compile_simple_role_inclusions<py::ItemView>(
    const EncodedView<py::ItemView>&, const symbols::EntitySeed&, const ObjectRoleSignature&,
    const RoleInclusionLimits&);
// Takes the same arguments as the simple stage, so the two differ in their result type alone.
extern template EncodedResult<ComplexRoleInclusions> compile_complex_role_inclusions<py::ItemView>(
    const EncodedView<py::ItemView>&, const symbols::EntitySeed&, const ObjectRoleSignature&,
    const RoleInclusionLimits&);
// Needs the object and the data signature together, and receives the scope maps by value.
extern template EncodedResult<RoleCharacteristicClashes> compile_role_characteristics<py::ItemView>(
    const EncodedView<py::ItemView>&, const symbols::EntitySeed&, const ObjectRoleSignature&,
    const DataPropertySignature&, AnonymousScopeMaps, const RoleCharacteristicLimits&);
}  // namespace tarnwick::encoded::roles
