// Manifests of the object-role and data-property stages that list symbols,
// inclusions, clashes, hierarchies, regularity, automata and role clauses: each checks its stage output first, then writes
// the family's members after the shared frame, lists in their stored order.
#pragma once

#include <string>

#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_role_hierarchy.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/role_automata.hpp"
#include "encoded/roles/role_characteristics.hpp"
#include "encoded/roles/role_clauses.hpp"
#include "encoded/roles/role_model.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

lib::EncodedResult<std::string> write_object_role_manifest(const roles::ObjectRoleSignature& signature);
lib::EncodedResult<std::string> write_data_property_manifest(const roles::DataPropertySignature& signature);
lib::EncodedResult<std::string> write_data_property_inclusions_manifest(const roles::DataPropertyInclusions& result);
lib::EncodedResult<std::string> write_simple_role_manifest(const roles::SimpleRoleInclusions& result);
lib::EncodedResult<std::string> write_complex_role_manifest(const roles::ComplexRoleInclusions& result);
lib::EncodedResult<std::string> write_role_characteristic_manifest(const roles::RoleCharacteristicClashes& result);
// Super-component sets are written as ascending identifier lists.
lib::EncodedResult<std::string> write_data_property_hierarchy_manifest(const roles::DataPropertyHierarchy& hierarchy);
lib::EncodedResult<std::string> write_object_role_hierarchy_manifest(const roles::ObjectRoleHierarchy& hierarchy);
lib::EncodedResult<std::string> write_object_role_semantics_manifest(const roles::ObjectRoleSemantics& semantics);
// Transitions as [source, role or null, target], in stored order.
lib::EncodedResult<std::string> write_object_role_automata_manifest(const roles::ObjectRoleAutomata& automata);
// Predicates, clauses (atoms through the shared record writers) and
// provenance of the role-graph clauses.
lib::EncodedResult<std::string> write_role_clause_manifest(const roles::RoleClauseProgram& program);
// The frozen role model's canonical record itself (no family member), each
// automaton's transitions labelled ones first by role, then by source and
// target, under a workspace bound checked before the orders are built.
lib::EncodedResult<std::string> write_role_model_manifest(const roles::FrozenRoleModel& frozen);

// The clash kind's name in the manifest ("disjoint_object", ...).
const char* role_characteristic_kind_name(roles::RoleCharacteristicKind kind);

}  // namespace tarnwick::encoded::slices
