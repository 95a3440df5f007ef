// The object-role hierarchy: the data-property hierarchy's components and
// closures over the merged object roles, plus the inverse component of every
// component. It adds no inverse inclusions of its own: the simple inclusions
// hold the mirror of every inclusion, and it checks the consequence, that
// the inverses of one component's roles make up one component.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/role_closure.hpp"
#include "encoded/roles/simple_roles.hpp"

namespace tarnwick::encoded::roles {

struct ObjectRoleHierarchyLimits {
    uint64_t max_roles = 1000000;
    uint64_t max_inclusions = 100000000;
    uint64_t max_components = 1000000;
    uint64_t max_owned_bytes = common::kStageOwnedBytes;
    uint64_t max_work = common::kStageWork;
    uint64_t max_manifest_bytes = common::kManifestBytes;
};

struct ObjectRoleHierarchy {
    std::vector<std::vector<uint32_t>> object_components;
    std::vector<uint32_t> object_component_by_role;
    std::vector<ClosureSet> object_super_components;
    std::vector<uint32_t> inverse_component_ids;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    uint32_t top_component_id = 0;
    uint32_t bottom_component_id = 0;
    friend bool operator==(const ObjectRoleHierarchy&, const ObjectRoleHierarchy&) = default;
};

lib::EncodedResult<ObjectRoleHierarchy> compile_object_role_hierarchy(const ObjectRoleSignature& signature,
                                                                      std::span<const SimpleRoleInclusion> inclusions,
                                                                      const ObjectRoleHierarchyLimits& limits = {});

lib::EncodedStatus check_object_role_hierarchy_output(const ObjectRoleHierarchy& hierarchy, uint64_t role_count);

// Every inverse in range, and the inverse of the inverse of every role the
// role itself.
lib::EncodedStatus check_inverse_role_map(uint64_t role_count, std::span<const uint32_t> inverse_role_ids);

}  // namespace tarnwick::encoded::roles
