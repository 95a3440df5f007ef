// The object-role signature: every object-property expression the role
// compilers can meet in a slice (each named property, its inverse, and the
// top and bottom roles, which are their own inverses), numbered in the byte
// order of their canonical keys. Later stages name roles only by these
// identifiers and find inverses only through `inverse_role_ids`, which is
// recomputed from the displays on every build, never carried across a merge.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/roles/signatures.hpp"
#include "encoded/symbols/seed.hpp"

namespace tarnwick::encoded::roles {

inline constexpr std::string_view kOwlTopObjectProperty = "http://www.w3.org/2002/07/owl#topObjectProperty";
inline constexpr std::string_view kOwlBottomObjectProperty = "http://www.w3.org/2002/07/owl#bottomObjectProperty";

struct ObjectRoleSignature {
    rules::SymbolDomain symbols{rules::SymbolDomainKind::object_role, {}};
    std::vector<uint32_t> inverse_role_ids;
    uint32_t top_object_role_id = 0;
    uint32_t bottom_object_role_id = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const ObjectRoleSignature&, const ObjectRoleSignature&) = default;
};

extern const SignatureWords kObjectRoleWords;

EncodedResult<ObjectRoleSignature> compile_object_role_symbols(const symbols::EntitySeed& seed,
                                                               const SignatureLimits& limits = {});
EncodedResult<ObjectRoleSignature> merge_object_role_slices(std::span<const ObjectRoleSignature> slices,
                                                            const SignatureLimits& limits = {});
EncodedStatus check_object_role_domain(const ObjectRoleSignature& signature);

// The key of the named object property `iri`, charged byte by byte.
EncodedResult<std::string> object_role_key(std::string_view iri, lib::CompileBudget& budget);
// ObjectInverseOf over a key: 0x0A, 0x01, LEB128 of its length, the key.
EncodedResult<std::string> inverse_object_role_key(std::string_view key, lib::CompileBudget& budget);
// The key of the inverse of a signature symbol, by the form of its display.
EncodedResult<std::string> inverse_key_of_object_role(const rules::SymbolValue& symbol, lib::CompileBudget& budget);
EncodedResult<uint32_t> lookup_object_role_key(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                               lib::CompileBudget& budget, KeyHint hint = {});

}  // namespace tarnwick::encoded::roles
