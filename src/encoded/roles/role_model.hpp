// The frozen role model: the program model's own role section, assembled
// from the merged role stages and checked canonical.
//
// The model is `rules::RoleModelIR` itself rather than a record of this
// stage, so the role runtimes and the program writers read what was frozen
// here without a conversion that could drift. Complex inclusions keep only
// chain and super role, so an inclusion and its coinciding inverse-generated
// twin collapse to one entry; transitions are re-sorted with epsilon last,
// the order the program model keeps.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/clause_canonical.hpp"
#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/role_automata.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::roles {

struct RoleModelLimits {
    uint64_t max_object_roles = 1000000;
    uint64_t max_data_properties = 1000000;
    uint64_t max_components = 1000000;
    uint64_t max_simple_inclusions = 100000000;
    uint64_t max_data_inclusions = 100000000;
    uint64_t max_complex_inclusions = 1000000;
    uint64_t max_chain_items = 100000000;
    uint64_t max_automata = 1000000;
    uint64_t max_automaton_states = 5000000;
    uint64_t max_automaton_transitions = 20000000;
    uint64_t max_owned_bytes = common::kStageOwnedBytes;
    uint64_t max_work = common::kStageWork;
    uint64_t max_manifest_bytes = common::kManifestBytes;
};

// "role-model work overflowed", "role-model assembly exceeds its work limit"
// and their owned-byte twins.
extern const lib::BudgetStage kRoleModelStage;

struct FrozenRoleModel {
    rules::RoleModelIR role_model;
    uint64_t work_units_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t component_count = 0;
    uint64_t max_manifest_bytes = 0;
    friend bool operator==(const FrozenRoleModel&, const FrozenRoleModel&) = default;
};

EncodedResult<FrozenRoleModel> freeze_role_model(const ObjectRoleSignature& object_roles,
                                                 const DataPropertySignature& data_properties,
                                                 std::span<const SimpleRoleInclusion> simple_inclusions,
                                                 std::span<const DataPropertyInclusion> data_inclusions,
                                                 std::span<const ComplexRoleInclusion> complex_inclusions,
                                                 uint64_t component_count, uint64_t hierarchy_role_count,
                                                 const ObjectRoleSemantics& semantics,
                                                 const ObjectRoleAutomata& automata,
                                                 const RoleModelLimits& limits = {});

EncodedStatus check_role_model_canonical(const rules::RoleModelIR& model, uint64_t component_count);
EncodedStatus check_role_model_automaton(const rules::RoleAutomatonIR& automaton, uint64_t object_role_count,
                                         uint64_t component_count);

// Role-model order: source, then role with epsilon last, then target.
bool role_model_transition_less(const rules::RoleTransitionIR& a, const rules::RoleTransitionIR& b);
// Serial order of the canonical JSON writers: role (epsilon last), source,
// target, each compared as decimal text (`compare_decimal_text`).
bool role_transition_serial_less(const rules::RoleTransitionIR& a, const rules::RoleTransitionIR& b);
// The transitions of one automaton in serial order.
std::vector<rules::RoleTransitionIR> role_transitions_in_serial_order(const rules::RoleAutomatonIR& automaton);

}  // namespace tarnwick::encoded::roles
