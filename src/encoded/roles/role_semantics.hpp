// Role semantics: which object-role components depend on which, which are
// non-simple, and whether the role inclusions are regular.
//
// Irregular inclusions are an answer about the ontology, not a failure of
// the compiler, so they come back as violations with witnesses and the stage
// still succeeds; only inconsistent input or an exhausted limit is an error.
// The cycle search runs a breadth-first search from every component with
// epoch-stamped marks, so the marks are never cleared and the witness is the
// shortest cycle, lexicographically smallest among the shortest.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/simple_roles.hpp"

namespace tarnwick::encoded::roles {

struct RoleSemanticsLimits {
    uint64_t max_roles = 1000000;
    uint64_t max_components = 1000000;
    uint64_t max_simple_inclusions = 100000000;
    uint64_t max_complex_inclusions = 1000000;
    uint64_t max_dependency_edges = 100000000;
    uint64_t max_violations = 10000000;
    uint64_t max_owned_bytes = common::kStageOwnedBytes;
    uint64_t max_work = common::kStageWork;
    uint64_t max_manifest_bytes = common::kManifestBytes;
};

// In the byte order of the codes' texts, so the enum order is the order in
// which violations sort.
enum class RegularityCode : uint8_t {
    RiaDependencyCycle = 0,
    RiaInverseRecursion = 1,
    RiaNonRegularRecursion = 2,
};

// "RIA_DEPENDENCY_CYCLE", "RIA_INVERSE_RECURSION", "RIA_NON_REGULAR_RECURSION".
std::string_view regularity_code_text(RegularityCode code);
// The fixed message of each code.
std::string_view regularity_code_message(RegularityCode code);

struct RegularityViolation {
    RegularityCode code = RegularityCode::RiaDependencyCycle;
    std::string message;
    uint32_t super_role_id = 0;
    std::vector<uint32_t> chain_role_ids;
    Sha256Digest provenance_sha256{};
    std::optional<uint32_t> position;
    // The cycle witness (first equal to last) for the cycle code, else empty.
    std::vector<uint32_t> component_cycle;
    friend bool operator==(const RegularityViolation&, const RegularityViolation&) = default;
};

// Violation order: code, super role, chain (a proper prefix first), position
// (absent first), provenance. Message and cycle take no part.
std::strong_ordering compare_regularity_violations(const RegularityViolation& a, const RegularityViolation& b);

struct ObjectRoleSemantics {
    std::vector<RegularityViolation> regularity_violations;
    // One strictly ascending row per component: the components it depends on.
    std::vector<std::vector<uint32_t>> dependencies;
    std::vector<uint32_t> non_simple_components;
    uint64_t work_units_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t role_count = 0;
    uint64_t component_count = 0;
    uint64_t max_manifest_bytes = 0;
    friend bool operator==(const ObjectRoleSemantics&, const ObjectRoleSemantics&) = default;
};

// An edge says that `to_component` depends on `from_component`; a simple
// inclusion's edge has no source inclusion.
struct RoleDependencyEdge {
    uint32_t from_component = 0;
    uint32_t to_component = 0;
    std::optional<uint64_t> source_inclusion;
    friend bool operator==(const RoleDependencyEdge&, const RoleDependencyEdge&) = default;
};

struct RoleDependencyRows {
    std::vector<std::vector<uint32_t>> dependencies;     // per component: what it depends on
    std::vector<std::vector<uint32_t>> cycle_adjacency;  // per component: what depends on it
};

EncodedResult<ObjectRoleSemantics> compile_role_semantics(const ObjectRoleSignature& signature,
                                                          std::span<const SimpleRoleInclusion> simple_inclusions,
                                                          std::span<const ComplexRoleInclusion> complex_inclusions,
                                                          const ObjectRoleHierarchy& hierarchy,
                                                          const RoleSemanticsLimits& limits = {});

EncodedResult<RoleDependencyRows> build_role_dependency_rows(uint64_t component_count,
                                                             std::span<const RoleDependencyEdge> merged_edges,
                                                             lib::CompileBudget& budget);

EncodedResult<std::vector<uint32_t>> close_non_simple_roles(uint32_t top_object_role_id,
                                                            uint32_t bottom_object_role_id,
                                                            std::span<const ComplexRoleInclusion> complex_inclusions,
                                                            const ObjectRoleHierarchy& hierarchy,
                                                            uint64_t component_count, lib::CompileBudget& budget);

// ---- Regularity ------------------------------------------------------------

// Appends one violation for `inclusion`, refusing the one past
// `max_violations`.
EncodedStatus add_regularity_violation(std::vector<RegularityViolation>& list, RegularityCode code,
                                       const ComplexRoleInclusion& inclusion, std::optional<uint32_t> position,
                                       std::span<const uint32_t> component_cycle, lib::CompileBudget& budget,
                                       uint64_t max_violations);

// The chain-boundary rule: whether the ascending positions of the super
// role's component in a chain of `chain_length` are a legal pattern.
bool chain_boundary_is_legal(std::span<const uint32_t> positions, uint64_t chain_length);

EncodedStatus sort_regularity_violations(std::vector<RegularityViolation>& list, lib::CompileBudget& budget);

// The shortest, then lexicographically smallest, cycle witness of the
// adjacency, or none.
EncodedResult<std::optional<std::vector<uint32_t>>> find_dependency_cycle(
    const std::vector<std::vector<uint32_t>>& cycle_adjacency, lib::CompileBudget& budget);

EncodedResult<std::vector<uint32_t>> trace_cycle_witness(uint32_t start, uint32_t closing,
                                                         std::span<const uint32_t> parent_map,
                                                         lib::CompileBudget& budget);

std::optional<uint64_t> find_cycle_source_inclusion(std::span<const uint32_t> witness,
                                                    std::span<const RoleDependencyEdge> merged_edges);

EncodedStatus check_role_semantics_output(const ObjectRoleSemantics& semantics, uint64_t role_count,
                                          uint64_t component_count);

}  // namespace tarnwick::encoded::roles
