// The role stages run once over one whole document, for the probes that
// answer about a single document: no slices, no merge, no checkpoints. Each
// stage gets a fresh budget with the full limits, so a document that fits
// every stage on its own passes however much the stages use together.
//
// The drivers are templates over the view, so the probes read through the
// Python item view and the tests chain the same stages over the byte view.
#pragma once

#include <string>
#include <utility>

#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/role_automata.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/symbols/extraction.hpp"

namespace tarnwick::encoded::slices {

struct DocumentRoleAutomata {
    roles::ObjectRoleHierarchy hierarchy;
    roles::ObjectRoleAutomata automata;
};

// Symbol extraction polls no checkpoint here (there is no handle), so its
// error is always an encoded one; anything else would be a broken invariant.
inline lib::EncodedError document_symbol_error(lib::StageError error) {
    if (auto* encoded = std::get_if<lib::EncodedError>(&error)) return std::move(*encoded);
    return lib::encoded_invariant_error("document symbol extraction polled a checkpoint");
}

template <class View>
lib::EncodedResult<DocumentRoleAutomata> compile_document_role_automata(const EncodedView<View>& view) {
    auto seed = symbols::extract_document_symbols<View>(view);
    if (!seed.ok()) return common::fail(document_symbol_error(std::move(seed).error()));
    TW_TRY_ASSIGN(roles::ObjectRoleSignature signature, roles::compile_object_role_symbols(*seed));
    TW_TRY_ASSIGN(roles::SimpleRoleInclusions simple,
                  roles::compile_simple_role_inclusions<View>(view, *seed, signature));
    TW_TRY_ASSIGN(roles::ComplexRoleInclusions complex,
                  roles::compile_complex_role_inclusions<View>(view, *seed, signature));
    DocumentRoleAutomata out;
    TW_TRY_ASSIGN(out.hierarchy, roles::compile_object_role_hierarchy(signature, simple.simple_inclusions));
    TW_TRY_ASSIGN(roles::ObjectRoleSemantics semantics,
                  roles::compile_role_semantics(signature, simple.simple_inclusions, complex.complex_inclusions,
                                                out.hierarchy));
    TW_TRY_ASSIGN(out.automata, roles::compile_role_automata(signature, simple.simple_inclusions,
                                                             complex.complex_inclusions, out.hierarchy, semantics));
    return out;
}

}  // namespace tarnwick::encoded::slices
