// The data-property hierarchy: the merged data properties grouped into
// components of mutually included properties, numbered by least member, each
// with the reflexive closure of the components above it, and the components
// of the top and bottom data properties. It runs once, on merged inputs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/role_closure.hpp"

namespace tarnwick::encoded::roles {

struct DataPropertyHierarchyLimits {
    uint64_t max_properties = 1000000;
    uint64_t max_inclusions = 100000000;
    uint64_t max_components = 1000000;
    uint64_t max_owned_bytes = common::kStageOwnedBytes;
    uint64_t max_work = common::kStageWork;
    uint64_t max_manifest_bytes = common::kManifestBytes;
};

struct DataPropertyHierarchy {
    std::vector<std::vector<uint32_t>> data_components;
    std::vector<uint32_t> data_component_by_property;
    std::vector<ClosureSet> data_super_components;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    uint32_t top_component_id = 0;
    uint32_t bottom_component_id = 0;
    friend bool operator==(const DataPropertyHierarchy&, const DataPropertyHierarchy&) = default;
};

lib::EncodedResult<DataPropertyHierarchy> compile_data_property_hierarchy(
    const DataPropertySignature& signature, std::span<const DataPropertyInclusion> inclusions,
    const DataPropertyHierarchyLimits& limits = {});

lib::EncodedStatus check_data_property_hierarchy_output(const DataPropertyHierarchy& hierarchy,
                                                        uint64_t property_count);

}  // namespace tarnwick::encoded::roles
