// Complex object-role inclusions: property chains and transitivity as
// R1 ∘ … ∘ Rn ⊑ S, each compiled chain with its inverse-generated twin
// inv(Rn) ∘ … ∘ inv(R1) ⊑ inv(S), and in every slice the built-in
// transitivity of the top role. Each inclusion keeps its statement bytes,
// which decide between duplicates.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "blocking/sha256.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::roles {

inline constexpr std::string_view kBuiltinTopTransitivityTag = "tarnwick:role-model:builtin-top-transitivity:v1";

struct ComplexRoleInclusion {
    std::vector<uint32_t> chain_role_ids;
    uint32_t super_role_id = 0;
    Sha256Digest provenance_sha256{};
    std::string statement_key;  // canonical statement bytes; empty for the built-in
    bool inverse_generated = false;
    bool builtin = false;
    friend bool operator==(const ComplexRoleInclusion&, const ComplexRoleInclusion&) = default;
};

struct ComplexRoleInclusions {
    std::vector<ComplexRoleInclusion> complex_inclusions;
    std::vector<Sha256Digest> compiled_root_ids;
    uint64_t compiled_roots = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const ComplexRoleInclusions&, const ComplexRoleInclusions&) = default;
};

// The limits every caller passes: the simple-role record with the inclusion
// limit of complex inclusions.
inline RoleInclusionLimits complex_role_limits() {
    RoleInclusionLimits limits;
    limits.inclusion_limit = kComplexRoleInclusionLimit;
    return limits;
}

template <class View>
EncodedResult<ComplexRoleInclusions> compile_complex_role_inclusions(const EncodedView<View>& view,
                                                                     const symbols::EntitySeed& seed,
                                                                     const ObjectRoleSignature& signature,
                                                                     const RoleInclusionLimits& limits =
                                                                         complex_role_limits());

EncodedResult<ComplexRoleInclusions> merge_complex_role_slices(std::span<const ObjectRoleSignature> sources,
                                                               std::span<const ComplexRoleInclusions> slices,
                                                               const ObjectRoleSignature& merged,
                                                               const RoleInclusionLimits& limits =
                                                                   complex_role_limits());

EncodedStatus check_complex_role_output(const ComplexRoleInclusions& result);
EncodedStatus check_complex_role_source_domain(const ObjectRoleSignature& signature);

}  // namespace tarnwick::encoded::roles
