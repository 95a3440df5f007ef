// The object-property axiom collector of the profile walk: the five axioms
// that shape the role hierarchy (sub-property with or without a chain,
// equivalence, inverse, symmetry, transitivity) become simple inclusions,
// complex inclusions and non-simple seeds through the inverse-closed
// recorders; every other root leaves the lists as they are.
//
// Written once over the view and the checkpoint hook; the walks name their
// instances (the byte view's below, the item view's at the Python boundary).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/accessors.hpp"
#include "encoded/profile/buffers.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/nodes/node_readers.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/profile/role_hierarchy/role_inclusion_records.hpp"
#include "encoded/profile/role_hierarchy/role_keys.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

// The three role lists a collector appends to.
struct ProfileRoleRows {
    // The members are references, so passing this struct by value still appends to the caller's
    // lists, which must outlive it.
    std::vector<ProfileRoleInclusion>& role_inclusions;
    std::vector<ProfileComplexRoleInclusion>& complex_role_inclusions;
    std::vector<ProfileRoleExpression>& non_simple_role_seeds;
};

namespace object_property_rows_detail {

// A node that does not match the schema is a broken invariant and not a profile issue, because the
// input is expected to have been validated before the walk.
inline common::Failure<EncodedError> shape(std::string_view message) {
    return common::fail(lib::encoded_invariant_error(message));
}

// The node a field names, read as an object-property expression.
template <class View>
EncodedResult<ProfileRoleExpression> read_field_role(const EncodedView<View>& view, const EncodedNode& node,
                                                     uint64_t offset, std::string_view label, ProfileBudget& budget) {
    // `offset` counts from the node's first field row, so 1 names the second field. Callers check
    // the arity first, which makes sure that the field exists.
    return nodes::read_profile_role_field(view, node.first_field_row, offset, label, budget);
}

// Turns a chain such as p o q below r into one complex inclusion and a non-simple seed for r.
// Neither is recorded until every member has been read, so a failure among the members leaves the
// lists untouched; a failure while seeding can still leave the inclusion behind, so the caller
// must not use the lists after an error.
template <class View, class Hook>
ProfileStatus collect_chain_inclusion(const EncodedView<View>& view, uint32_t chain_node_id,
                                      const ProfileRoleExpression& super, ProfileRoleRows rows,
                                      std::span<const uint8_t> statement_key, const ProvenanceDigest& provenance,
                                      ProfileBudget& budget, Hook& hook) {
    TW_TRY_ASSIGN(EncodedNode chain_node, read_node(view, chain_node_id));
    if (chain_node.arity() != 1) return shape("validated object-property chain lost its schema-2 shape");
    TW_TRY_ASSIGN(std::optional<EncodedComponent> row, read_field_component(view, chain_node.first_field_row));
    TW_TRY_ASSIGN(EncodedComponent members_row,
                  nodes::expect_profile_node(row, "profile object-property chain members"));
    TW_TRY_ASSIGN(ResolvedComponent<View> members, resolve_component(view, members_row));
    // Null when the field resolved to something other than a collection, so the kind and count
    // below may be read only after this test.
    const auto* collection = std::get_if<ResolvedCollection>(&members);
    if (collection == nullptr) return shape("validated object-property chain members are not a sequence");
    // The kind must be a sequence because the order of a chain carries meaning: p o q is not q o
    // p. The lower bound of two is the same one the canonical check demands of every complex
    // inclusion.
    if (collection->kind != ComponentKind::sequence || collection->item_count < 2)
        return shape("validated object-property chain has fewer than two ordered members");
    std::vector<ProfileRoleExpression> chain;
    for (uint64_t k = 0; k < collection->item_count; ++k) {
        // One checkpoint and one unit of work for each member, both before it is read, so the
        // charge grows with the chain and an exhausted budget ends the loop early.
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-axiom-member"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        TW_TRY_ASSIGN(ProfileRoleExpression member,
                      nodes::read_profile_role_item(view, collection->first_item_row + k,
                                                    "profile object-property chain member", budget));
        // Comes before the push, so a failure returns while the chain is still as it was.
        TW_TRY_STATUS(push_profile_quad(chain, budget, "profile complex role chain allocation failed"));
        chain.push_back(std::move(member));
    }
    // The recorder takes its super role by move, while `super` is still needed for the seed below,
    // hence a copy charged to the budget.
    TW_TRY_ASSIGN(ProfileRoleExpression super_copy, copy_profile_role_iri(super, budget));
    TW_TRY_STATUS(record_profile_complex_inclusion(std::move(chain), std::move(super_copy), statement_key, provenance,
                                                   rows.complex_role_inclusions, budget));
    // In OWL 2 DL a property implied by a chain is not simple. The seed marks the super role as a
    // starting point for that rule; the members of the chain are not seeded.
    TW_TRY_STATUS(record_profile_non_simple_seed(super, rows.non_simple_role_seeds, budget));
    return {};
}

}  // namespace object_property_rows_detail

// The roots the collector reads; it leaves the lists as they are for any
// other, so a walk may pass those by.
inline bool is_profile_object_property_axiom(uint16_t tag) {
    // These tags must stay the same as the cases of `collect_profile_object_property_axiom`. A
    // case added there but not here would be passed by in a walk that filters with this test, and
    // its inclusions would be lost without an error.
    switch (static_cast<NodeTag>(tag)) {
        case NodeTag::SubObjectPropertyOf:
        case NodeTag::EquivalentObjectProperties:
        case NodeTag::InverseObjectProperties:
        case NodeTag::SymmetricObjectProperty:
        case NodeTag::TransitiveObjectProperty:
            return true;
        default:
            return false;
    }
}

// Reads the root once and lets its tag choose the case. Simple inclusions are recorded from the
// two roles alone; `statement_key` and `provenance` go only into complex inclusions, which come
// from chains and transitivity. Each case checks the arity before it reads a field, and an early
// error returns with whatever the lists already gained.
template <class View, class Hook>
ProfileStatus collect_profile_object_property_axiom(const EncodedView<View>& view, uint32_t root_node_id,
                                                    ProfileRoleRows rows, std::span<const uint8_t> statement_key,
                                                    const ProvenanceDigest& provenance, ProfileBudget& budget,
                                                    Hook& hook) {
    using namespace object_property_rows_detail;
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, root_node_id));
    switch (static_cast<NodeTag>(node.tag)) {
        case NodeTag::SubObjectPropertyOf: {
            if (node.arity() != 3) return shape("validated sub-object-property axiom lost its schema-2 shape");
            // Only the node id is taken at first, since this field may hold a chain, which cannot
            // be read as a single role. The super role is read before the choice because both
            // forms need it.
            TW_TRY_ASSIGN(uint32_t sub_id, nodes::read_profile_node_field(view, node.first_field_row,
                                                                          "profile sub-object-property expression"));
            TW_TRY_ASSIGN(ProfileRoleExpression super,
                          read_field_role(view, node, 1, "profile super object property", budget));
            TW_TRY_ASSIGN(EncodedNode sub_node, read_node(view, sub_id));
            // One axiom tag covers both forms, so the tag of the sub node decides between a
            // complex inclusion and a simple one.
            if (static_cast<NodeTag>(sub_node.tag) == NodeTag::ObjectPropertyChain)
                return collect_chain_inclusion(view, sub_id, super, rows, statement_key, provenance, budget, hook);
            TW_TRY_ASSIGN(ProfileRoleExpression sub, nodes::read_profile_object_role(view, sub_id, budget));
            TW_TRY_STATUS(record_profile_role_inclusions(sub, super, rows.role_inclusions, budget));
            return {};
        }
        case NodeTag::EquivalentObjectProperties: {
            if (node.arity() != 2) return shape("validated equivalent-object-properties axiom lost its schema-2 shape");
            TW_TRY_ASSIGN(nodes::ProfileSetField set,
                          nodes::read_profile_canonical_set_field(view, node.first_field_row,
                                                                  "profile equivalent object properties"));
            // Guarantees that the first item exists before it is read below.
            if (set.item_count < 2) return shape("validated equivalent-object-properties axiom has fewer than two members");
            TW_TRY_ASSIGN(
                ProfileRoleExpression first,
                nodes::read_profile_role_item(view, set.first_item_row, "profile equivalent object property", budget));
            // The first member serves as a hub: each other one is included in it and it in them,
            // which needs 2(n - 1) recorder calls and not one for every ordered pair. For {p, q,
            // r} these are p-q, q-p, p-r and r-p, and q below r follows through p. The loop starts
            // at 1, so three members cost two units of work here.
            for (uint64_t k = 1; k < set.item_count; ++k) {
                TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-role-axiom-member"));
                TW_TRY_STATUS(charge_profile_work(budget, 1));
                TW_TRY_ASSIGN(ProfileRoleExpression member,
                              nodes::read_profile_role_item(view, set.first_item_row + k,
                                                            "profile equivalent object property", budget));
                TW_TRY_STATUS(record_profile_role_inclusions(first, member, rows.role_inclusions, budget));
                TW_TRY_STATUS(record_profile_role_inclusions(member, first, rows.role_inclusions, budget));
            }
            return {};
        }
        case NodeTag::InverseObjectProperties: {
            if (node.arity() != 3) return shape("validated inverse-object-properties axiom lost its schema-2 shape");
            TW_TRY_ASSIGN(uint32_t first_id, nodes::read_profile_node_field(view, node.first_field_row,
                                                                            "profile first inverse object property"));
            TW_TRY_ASSIGN(ProfileRoleExpression first, nodes::read_profile_object_role(view, first_id, budget));
            TW_TRY_ASSIGN(ProfileRoleExpression second,
                          read_field_role(view, node, 1, "profile second inverse object property", budget));
            // Inverse properties p and q mean that p is equivalent to the inverse of q. So the
            // second role is turned round and an inclusion is recorded each way; using `second` as
            // it stands would state that p and q are equivalent.
            TW_TRY_ASSIGN(ProfileRoleExpression inverse_second, copy_inverse_profile_role_expression(second, budget));
            TW_TRY_STATUS(record_profile_role_inclusions(first, inverse_second, rows.role_inclusions, budget));
            TW_TRY_STATUS(record_profile_role_inclusions(inverse_second, first, rows.role_inclusions, budget));
            return {};
        }
        case NodeTag::SymmetricObjectProperty: {
            if (node.arity() != 2) return shape("validated symmetric-object-property axiom lost its schema-2 shape");
            TW_TRY_ASSIGN(uint32_t role_id, nodes::read_profile_node_field(view, node.first_field_row,
                                                                           "profile symmetric object property"));
            TW_TRY_ASSIGN(ProfileRoleExpression role, nodes::read_profile_object_role(view, role_id, budget));
            // Symmetry says that a role equals its own inverse, recorded as two inclusions: p
            // below inverse p, and inverse p below p.
            TW_TRY_ASSIGN(ProfileRoleExpression inverse, copy_inverse_profile_role_expression(role, budget));
            TW_TRY_STATUS(record_profile_role_inclusions(role, inverse, rows.role_inclusions, budget));
            TW_TRY_STATUS(record_profile_role_inclusions(inverse, role, rows.role_inclusions, budget));
            return {};
        }
        case NodeTag::TransitiveObjectProperty: {
            if (node.arity() != 2) return shape("validated transitive-object-property axiom lost its schema-2 shape");
            TW_TRY_ASSIGN(uint32_t role_id, nodes::read_profile_node_field(view, node.first_field_row,
                                                                           "profile transitive object property"));
            TW_TRY_ASSIGN(ProfileRoleExpression role, nodes::read_profile_object_role(view, role_id, budget));
            // Transitivity of p is the chain p o p below p, so it takes the same path as a written
            // chain. The copies are separate because the chain and the super role are moved into
            // the recorder, while `role` stays whole for the seed.
            std::vector<ProfileRoleExpression> chain;
            for (int k = 0; k < 2; ++k) {
                TW_TRY_ASSIGN(ProfileRoleExpression member, copy_profile_role_iri(role, budget));
                TW_TRY_STATUS(push_profile_quad(chain, budget, "profile transitive role chain allocation failed"));
                chain.push_back(std::move(member));
            }
            TW_TRY_ASSIGN(ProfileRoleExpression super, copy_profile_role_iri(role, budget));
            TW_TRY_STATUS(record_profile_complex_inclusion(std::move(chain), std::move(super), statement_key,
                                                           provenance, rows.complex_role_inclusions, budget));
            // A transitive property is not simple in OWL 2 DL, so it is seeded like the super role
            // of a chain.
            TW_TRY_STATUS(record_profile_non_simple_seed(role, rows.non_simple_role_seeds, budget));
            return {};
        }
        default:
            // Other roots succeed with nothing recorded, so a walk may call this for any root
            // without filtering first.
            return {};
    }
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
