// The frozen role model and the role clauses of one whole document, for the
// probes that answer about a single document.
#pragma once

#include "encoded/roles/role_clauses.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::slices {

struct DocumentRoleModel {
    rules::RoleModelIR role_model;
    roles::RoleClauseProgram role_clauses;
};

// template <class View>
// lib::EncodedResult<DocumentRoleModel> compile_document_role_model(const EncodedView<View>& view);

}  // namespace tarnwick::encoded::slices
