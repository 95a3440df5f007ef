// The frozen role model and the role clauses of one whole document, for the
// probes that answer about a single document: the role stages of the slice
// program applied once, without slices, merges, anonymous-scope maps or
// checkpoints. Every stage gets a fresh budget with its full limits, so a
// document that fits each stage on its own passes however much the stages
// use together.
//
// The data-property hierarchy is built and dropped at once: nothing here
// reads it, but a document it refuses is refused by these probes as by the
// slice program.
#pragma once

#include <utility>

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
#include "encoded/slices/document_role_stages.hpp"
#include "encoded/symbols/extraction.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::slices {

struct DocumentRoleModel {
    rules::RoleModelIR role_model;
    roles::RoleClauseProgram role_clauses;
    // What the role-model manifest checks the model against.
    uint64_t component_count = 0;
    uint64_t max_manifest_bytes = 0;
};

template <class View>
lib::EncodedResult<DocumentRoleModel> compile_document_role_model(const EncodedView<View>& view) {
    auto seed = symbols::extract_document_symbols<View>(view);
    if (!seed.ok()) return common::fail(document_symbol_error(std::move(seed).error()));
    TW_TRY_ASSIGN(roles::ObjectRoleSignature object_roles, roles::compile_object_role_symbols(*seed));
    TW_TRY_ASSIGN(roles::DataPropertySignature data_properties, roles::compile_data_property_symbols(*seed));
    TW_TRY_ASSIGN(roles::DataPropertyInclusions data_inclusions,
                  roles::compile_data_property_inclusions<View>(view, *seed, data_properties));
    TW_TRY_STATUS(roles::compile_data_property_hierarchy(data_properties, data_inclusions.data_inclusions));
    TW_TRY_ASSIGN(roles::SimpleRoleInclusions simple,
                  roles::compile_simple_role_inclusions<View>(view, *seed, object_roles));
    TW_TRY_ASSIGN(roles::ComplexRoleInclusions complex,
                  roles::compile_complex_role_inclusions<View>(view, *seed, object_roles));
    TW_TRY_ASSIGN(roles::RoleCharacteristicClashes clashes,
                  roles::compile_role_characteristics<View>(view, *seed, object_roles, data_properties, {}));
    TW_TRY_ASSIGN(roles::ObjectRoleHierarchy hierarchy,
                  roles::compile_object_role_hierarchy(object_roles, simple.simple_inclusions));
    TW_TRY_ASSIGN(roles::ObjectRoleSemantics semantics,
                  roles::compile_role_semantics(object_roles, simple.simple_inclusions, complex.complex_inclusions,
                                                hierarchy));
    TW_TRY_ASSIGN(roles::ObjectRoleAutomata automata,
                  roles::compile_role_automata(object_roles, simple.simple_inclusions, complex.complex_inclusions,
                                               hierarchy, semantics));
    TW_TRY_ASSIGN(roles::FrozenRoleModel frozen,
                  roles::freeze_role_model(object_roles, data_properties, simple.simple_inclusions,
                                           data_inclusions.data_inclusions, complex.complex_inclusions,
                                           hierarchy.object_components.size(),
                                           hierarchy.object_component_by_role.size(), semantics, automata));
    DocumentRoleModel out;
    TW_TRY_ASSIGN(out.role_clauses,
                  roles::compile_role_clauses(object_roles, data_properties, simple.simple_inclusions,
                                              data_inclusions.data_inclusions, complex.complex_inclusions, clashes,
                                              frozen.role_model, roles::RoleClauseLimits{}));
    out.component_count = frozen.component_count;
    out.max_manifest_bytes = frozen.max_manifest_bytes;
    out.role_model = std::move(frozen.role_model);
    return out;
}

}  // namespace tarnwick::encoded::slices
