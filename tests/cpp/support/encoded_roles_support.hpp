// Shared helpers of the role-compilation tests: the role stages of one
// document run in order, documents built from axiom recipes (so the same
// axioms can be written whole or cut into slices), and record comparisons
// that leave out the work and owned-byte counters, which differ between a
// whole compile and a merge by construction.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::roles::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using encoded::testing::unchecked_view;
using encoded::testing::validate;

inline constexpr std::string_view kTop = kOwlTopObjectProperty;
inline constexpr std::string_view kBottom = kOwlBottomObjectProperty;

template <class R>
std::string describe(const R& result) {
    if (result.ok()) return "ok";
    return std::string(result.error().code) + ": " + result.error().message;
}

struct RoleRecords {
    symbols::EntitySeed seed;
    ObjectRoleSignature objects;
    DataPropertySignature data;
    DataPropertyInclusions data_inclusions;
    SimpleRoleInclusions simple;
    ComplexRoleInclusions complex;
};

// Every role stage of one document in the order the drivers run them;
// "ok", or the first failure as "stage: CODE: message".
template <class View>
std::string compile_roles(const EncodedView<View>& view, RoleRecords& out) {
    auto seed = symbols::extract_document_symbols<View>(view);
    if (!seed.ok()) return "symbols: " + seed.error().message();
    out.seed = std::move(*seed);
    auto objects = compile_object_role_symbols(out.seed);
    if (!objects.ok()) return "object roles: " + describe(objects);
    out.objects = std::move(*objects);
    auto data = compile_data_property_symbols(out.seed);
    if (!data.ok()) return "data properties: " + describe(data);
    out.data = std::move(*data);
    auto data_inclusions = compile_data_property_inclusions(view, out.seed, out.data);
    if (!data_inclusions.ok()) return "data inclusions: " + describe(data_inclusions);
    out.data_inclusions = std::move(*data_inclusions);
    auto simple = compile_simple_role_inclusions(view, out.seed, out.objects);
    if (!simple.ok()) return "simple roles: " + describe(simple);
    out.simple = std::move(*simple);
    auto complex = compile_complex_role_inclusions(view, out.seed, out.objects);
    if (!complex.ok()) return "complex roles: " + describe(complex);
    out.complex = std::move(*complex);
    return "ok";
}

inline RoleRecords compile_document(const EncodedDocument& doc) {
    auto view = validate(doc);
    EXPECT_TRUE(view.ok()) << describe(view);
    RoleRecords out;
    EXPECT_EQ(compile_roles(*view, out), "ok");
    return out;
}

// An axiom recipe: adds its nodes to a writer and returns the axiom's
// handle, which the caller roots.
using AxiomRecipe = std::function<uint32_t(DocumentWriter&)>;

inline EncodedDocument document_of(const std::vector<AxiomRecipe>& axioms) {
    DocumentWriter w;
    for (const AxiomRecipe& axiom : axioms) w.axiom(axiom(w));
    return w.finish();
}

inline std::string object_iri(int i) { return "http://x/op" + std::to_string(i); }
inline std::string data_iri(int i) { return "http://x/dp" + std::to_string(i); }

// The identity-carrying parts of the records, without the counters.
inline void expect_same_symbols(const rules::SymbolDomain& a, const rules::SymbolDomain& b) {
    EXPECT_EQ(a, b);
}
inline void expect_same_content(const ObjectRoleSignature& a, const ObjectRoleSignature& b) {
    EXPECT_EQ(a.symbols, b.symbols);
    EXPECT_EQ(a.inverse_role_ids, b.inverse_role_ids);
    EXPECT_EQ(a.top_object_role_id, b.top_object_role_id);
    EXPECT_EQ(a.bottom_object_role_id, b.bottom_object_role_id);
}
inline void expect_same_content(const DataPropertySignature& a, const DataPropertySignature& b) {
    EXPECT_EQ(a.symbols, b.symbols);
    EXPECT_EQ(a.top_data_property_id, b.top_data_property_id);
    EXPECT_EQ(a.bottom_data_property_id, b.bottom_data_property_id);
}
inline void expect_same_content(const DataPropertyInclusions& a, const DataPropertyInclusions& b) {
    EXPECT_EQ(a.data_inclusions, b.data_inclusions);
    EXPECT_EQ(a.compiled_root_ids, b.compiled_root_ids);
    EXPECT_EQ(a.compiled_roots, b.compiled_roots);
}
inline void expect_same_content(const SimpleRoleInclusions& a, const SimpleRoleInclusions& b) {
    EXPECT_EQ(a.simple_inclusions, b.simple_inclusions);
    EXPECT_EQ(a.compiled_root_ids, b.compiled_root_ids);
    EXPECT_EQ(a.compiled_roots, b.compiled_roots);
}
inline void expect_same_content(const ComplexRoleInclusions& a, const ComplexRoleInclusions& b) {
    EXPECT_EQ(a.complex_inclusions, b.complex_inclusions);
    EXPECT_EQ(a.compiled_root_ids, b.compiled_root_ids);
    EXPECT_EQ(a.compiled_roots, b.compiled_roots);
}

// The role identifier of a display in a signature, or -1.
inline int64_t role_id(const ObjectRoleSignature& signature, std::string_view display) {
    for (const auto& s : signature.symbols.values)
        if (s.display == display) return s.identifier;
    return -1;
}
inline int64_t data_id(const DataPropertySignature& signature, std::string_view display) {
    for (const auto& s : signature.symbols.values)
        if (s.display == display) return s.identifier;
    return -1;
}

}  // namespace tarnwick::encoded::roles::testing
