// Simple object-role inclusions: SubObjectPropertyOf without a chain,
// EquivalentObjectProperties, InverseObjectProperties and
// SymmetricObjectProperty as pairs sub ⊑ super of object-role identifiers.
// Every pair is added with its mirror inv(sub) ⊑ inv(super), so the set is
// closed under inverses and the role hierarchy adds no inverse edges itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "blocking/sha256.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::roles {

using blocking::Sha256Digest;

// Shared by the simple and the complex inclusions; the complex ones are
// limited to 1,000,000 inclusions by every caller.
struct RoleInclusionLimits {
    uint64_t slice_limit = 32769;
    uint64_t inclusion_limit = 100000000;
    uint64_t compiled_root_limit = 10000000;
    uint64_t owned_byte_limit = 536870912;
    uint64_t work_limit = 2000000000;
    uint64_t manifest_byte_limit = 536870912;
};
inline constexpr uint64_t kComplexRoleInclusionLimit = 1000000;

struct SimpleRoleInclusion {
    uint32_t sub_role_id = 0;
    uint32_t super_role_id = 0;
    Sha256Digest provenance_sha256{};
    bool builtin = false;
    friend bool operator==(const SimpleRoleInclusion&, const SimpleRoleInclusion&) = default;
};

struct SimpleRoleInclusions {
    std::vector<SimpleRoleInclusion> simple_inclusions;
    std::vector<Sha256Digest> compiled_root_ids;
    uint64_t compiled_roots = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const SimpleRoleInclusions&, const SimpleRoleInclusions&) = default;
};

template <class View>
EncodedResult<SimpleRoleInclusions> compile_simple_role_inclusions(const EncodedView<View>& view,
                                                                   const symbols::EntitySeed& seed,
                                                                   const ObjectRoleSignature& signature,
                                                                   const RoleInclusionLimits& limits = {});

EncodedResult<SimpleRoleInclusions> merge_simple_role_slices(std::span<const ObjectRoleSignature> sources,
                                                             std::span<const SimpleRoleInclusions> slices,
                                                             const ObjectRoleSignature& merged,
                                                             const RoleInclusionLimits& limits = {});

EncodedStatus check_simple_role_output(const SimpleRoleInclusions& result);
EncodedStatus check_simple_role_source_domain(const ObjectRoleSignature& signature);

}  // namespace tarnwick::encoded::roles
