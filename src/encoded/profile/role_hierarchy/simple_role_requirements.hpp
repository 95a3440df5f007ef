// The positions of an axiom that require a simple object-property
// expression: object cardinalities, ObjectHasSelf, the functional,
// inverse-functional, irreflexive and asymmetric characteristics, and the
// members of DisjointObjectProperties. The walk calls the collector on every
// node of an axiom traversal; each qualifying node records one requirement
// per property, carrying the constructor and provenance of the axiom root,
// and the role preflight decides them once the whole program is known.
#pragma once

#include <cstdint>
#include <string_view>

#include "encoded/accessors.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/nodes/node_readers.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/profile/role_hierarchy/role_inclusion_records.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

// The nodes that record requirements; the collector leaves every other
// node alone, so a walk may pass those by.
inline bool requires_simple_role(uint16_t tag) {
    switch (static_cast<NodeTag>(tag)) {
        case NodeTag::ObjectMinCardinality:
        case NodeTag::ObjectMaxCardinality:
        case NodeTag::ObjectExactCardinality:
        case NodeTag::FunctionalObjectProperty:
        case NodeTag::InverseFunctionalObjectProperty:
        case NodeTag::IrreflexiveObjectProperty:
        case NodeTag::AsymmetricObjectProperty:
        case NodeTag::DisjointObjectProperties:
        case NodeTag::ObjectHasSelf:
            return true;
        default:
            return false;
    }
}

// The collector for a node the caller has read already: the walk reads each
// node it visits once and hands it on.
template <class View, class Hook>
ProfileStatus collect_simple_role_requirements_of_node(const EncodedView<View>& view, const EncodedNode& node,
                                                       std::string_view constructor,
                                                       const ProvenanceDigest& provenance,
                                                       std::vector<ProfileSimpleRoleRequirement>& requirements,
                                                       ProfileBudget& budget, Hook& hook);

template <class View, class Hook>
ProfileStatus collect_simple_role_requirements(const EncodedView<View>& view, uint32_t node_id,
                                               std::string_view constructor, const ProvenanceDigest& provenance,
                                               std::vector<ProfileSimpleRoleRequirement>& requirements,
                                               ProfileBudget& budget, Hook& hook) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    return collect_simple_role_requirements_of_node(view, node, constructor, provenance, requirements, budget, hook);
}

template <class View, class Hook>
ProfileStatus collect_simple_role_requirements_of_node(const EncodedView<View>& view, const EncodedNode& node,
                                                       std::string_view constructor,
                                                       const ProvenanceDigest& provenance,
                                                       std::vector<ProfileSimpleRoleRequirement>& requirements,
                                                       ProfileBudget& budget, Hook& hook) {
    auto shape = [](std::string_view message) { return common::fail(lib::encoded_invariant_error(message)); };
    // The walk has charged one unit for the node.
    auto push = [&](ProfileRoleExpression role) {
        return push_simple_role_requirement(requirements, std::move(role), constructor, provenance, budget);
    };
    switch (static_cast<NodeTag>(node.tag)) {
        case NodeTag::ObjectMinCardinality:
        case NodeTag::ObjectMaxCardinality:
        case NodeTag::ObjectExactCardinality: {
            if (node.arity() != 3) return shape("validated object cardinality lost its schema-2 shape");
            TW_TRY_ASSIGN(ProfileRoleExpression role,
                          nodes::read_profile_role_field(view, node.first_field_row, 1,
                                                         "profile object-cardinality property", budget));
            TW_TRY_STATUS(push(std::move(role)));
            return {};
        }
        case NodeTag::FunctionalObjectProperty:
        case NodeTag::InverseFunctionalObjectProperty:
        case NodeTag::IrreflexiveObjectProperty:
        case NodeTag::AsymmetricObjectProperty: {
            if (node.arity() != 2) return shape("validated simple-required object characteristic lost its schema-2 shape");
            TW_TRY_ASSIGN(ProfileRoleExpression role,
                          nodes::read_profile_role_field(view, node.first_field_row, 0,
                                                         "profile simple-required object property", budget));
            TW_TRY_STATUS(push(std::move(role)));
            return {};
        }
        case NodeTag::DisjointObjectProperties: {
            if (node.arity() != 2) return shape("validated disjoint-object-properties axiom lost its schema-2 shape");
            TW_TRY_ASSIGN(nodes::ProfileSetField set,
                          nodes::read_profile_canonical_set_field(view, node.first_field_row,
                                                                  "profile disjoint object properties"));
            if (set.item_count < 2) return shape("validated disjoint-object-properties axiom has fewer than two members");
            for (uint64_t k = 0; k < set.item_count; ++k) {
                TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-simple-requirement-member"));
                TW_TRY_STATUS(charge_profile_work(budget, 1));
                TW_TRY_ASSIGN(ProfileRoleExpression role,
                              nodes::read_profile_role_item(view, set.first_item_row + k,
                                                            "profile disjoint object property", budget));
                TW_TRY_STATUS(push(std::move(role)));
            }
            return {};
        }
        case NodeTag::ObjectHasSelf: {
            if (node.arity() != 1) return shape("validated object-self restriction lost its schema-2 shape");
            TW_TRY_ASSIGN(
                ProfileRoleExpression role,
                nodes::read_profile_role_field(view, node.first_field_row, 0, "profile object-self property", budget));
            TW_TRY_STATUS(push(std::move(role)));
            return {};
        }
        default:
            return {};
    }
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
