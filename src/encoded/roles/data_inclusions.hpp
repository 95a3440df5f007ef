// Data-property inclusions: SubDataPropertyOf and EquivalentDataProperties
// as ordered pairs of data-property identifiers, each with the SHA-256 of
// its axiom written without annotations, so axioms that differ only in
// annotations share one provenance and count once as compiled roots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "blocking/sha256.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::roles {

using blocking::Sha256Digest;

struct DataInclusionLimits {
    uint64_t slice_limit = 32769;
    uint64_t inclusion_limit = 100000000;
    uint64_t compiled_root_limit = 10000000;
    uint64_t owned_byte_limit = 536870912;
    uint64_t work_limit = 2000000000;
    uint64_t manifest_byte_limit = 536870912;
};

struct DataPropertyInclusion {
    uint32_t sub_property_id = 0;
    uint32_t super_property_id = 0;
    Sha256Digest provenance_sha256{};
    bool builtin = false;
    friend bool operator==(const DataPropertyInclusion&, const DataPropertyInclusion&) = default;
};

struct DataPropertyInclusions {
    std::vector<DataPropertyInclusion> data_inclusions;
    std::vector<Sha256Digest> compiled_root_ids;
    uint64_t compiled_roots = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const DataPropertyInclusions&, const DataPropertyInclusions&) = default;
};

template <class View>
EncodedResult<DataPropertyInclusions> compile_data_property_inclusions(const EncodedView<View>& view,
                                                                       const symbols::EntitySeed& seed,
                                                                       const DataPropertySignature& signature,
                                                                       const DataInclusionLimits& limits = {});

EncodedResult<DataPropertyInclusions> merge_data_property_inclusion_slices(
    std::span<const DataPropertySignature> sources, std::span<const DataPropertyInclusions> slices,
    const DataPropertySignature& merged, const DataInclusionLimits& limits = {});

EncodedStatus check_data_property_inclusion_output(const DataPropertyInclusions& result);
EncodedStatus check_data_inclusion_source_domain(const DataPropertySignature& signature);

// The identifier of a data-property key: "data-property symbol key is
// absent", "data-property symbol ID exceeds u32".
EncodedResult<uint32_t> lookup_data_property_id(const DataPropertySignature& signature, std::string_view key,
                                                lib::CompileBudget& budget);

}  // namespace tarnwick::encoded::roles
