// Whether one data range is built only from datatypes, legal facet
// restrictions and lexically valid literals: the first failure kind met, in
// the order a depth-first walk over the operands meets them, or none.
// Intersections and unions nest as deep as the document likes, so the walk
// keeps one frame per open Boolean range on a charged heap stack instead of
// the native one; complements need no frame and are followed in a loop.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "encoded/profile/data_ranges/restricted_datatypes.hpp"

namespace tarnwick::encoded::profile::data_ranges {

// One open DataIntersectionOf or DataUnionOf: its operand rows and the next
// one to visit.
struct ProfileDataRangeFrame {
    uint64_t first_item_row = 0;
    uint64_t item_count = 0;
    uint64_t next = 0;
};

// The enumerated literals of a DataOneOf node: the first member whose
// literal fails decides.
// The tags of the data-range constructors, DataIntersectionOf to
// DatatypeRestriction.
inline bool is_profile_data_range_tag(uint16_t tag) {
    return tag >= tag_value(NodeTag::DataIntersectionOf) && tag <= tag_value(NodeTag::DatatypeRestriction);
}

template <class View, class Hook>
ProfileResult<OptionalDatatypeFailure> check_profile_data_enumeration(
    const EncodedView<View>& view, const EncodedNode& node, ProfileBudget& budget,
    named_classes::NamedClassBudget& literal_budget, Hook& hook, ProfileLiteralMemo* memo = nullptr) {
    if (node.arity() != 1)
        return common::fail(lib::encoded_invariant_error("validated data enumeration lost its schema-2 shape"));
    TW_TRY_ASSIGN(nodes::ProfileSetField set,
                  nodes::read_profile_node_set_field(view, node.first_field_row, "profile data enumeration values"));
    if (set.item_count == 0) return common::fail(lib::encoded_invariant_error("validated data enumeration is empty"));
    for (uint64_t i = 0; i < set.item_count; ++i) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-enumeration-literal"));
        TW_TRY_ASSIGN(uint32_t literal_node,
                      nodes::read_profile_node_item(view, set.first_item_row + i, "profile data enumeration literal"));
        TW_TRY_ASSIGN(ProfileLiteralRead literal,
                      read_profile_literal(view, literal_node, budget, literal_budget, hook, memo));
        const OptionalDatatypeFailure failure = profile_literal_row_failure(literal.value);
        if (failure) return failure;
    }
    return OptionalDatatypeFailure();
}

template <class View, class Hook>
ProfileResult<OptionalDatatypeFailure> check_profile_data_range(const EncodedView<View>& view, uint32_t node_id,
                                                                ProfileBudget& budget,
                                                                named_classes::NamedClassBudget& literal_budget,
                                                                Hook& hook, ProfileLiteralMemo* memo = nullptr) {
    std::vector<ProfileDataRangeFrame> stack;
    uint32_t current = node_id;
    while (true) {
        // Settles `current`: a leaf gives its outcome, a Boolean range opens
        // a frame whose operands are visited next.
        OptionalDatatypeFailure outcome;
        bool opened = false;
        while (true) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-range"));
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            TW_TRY_ASSIGN(EncodedNode node, read_node(view, current));
            if (node.tag == NodeTag::Entity) {
                TW_TRY_ASSIGN(nodes::ProfileEntity entity, nodes::read_profile_entity_node(view, current, budget));
                // Whether the datatype is supported is the preflight's
                // question, asked of the walk's entity uses.
                if (entity.kind != ProfileEntityKind::datatype)
                    return common::fail(lib::encoded_invariant_error("validated data range entity is not a datatype"));
                break;
            }
            if (node.tag == NodeTag::DataIntersectionOf || node.tag == NodeTag::DataUnionOf) {
                if (node.arity() != 1)
                    return common::fail(lib::encoded_invariant_error("validated datatype Boolean lost its schema-2 shape"));
                TW_TRY_ASSIGN(nodes::ProfileSetField set,
                              nodes::read_profile_node_set_field(view, node.first_field_row,
                                                                 "profile datatype Boolean operands"));
                if (set.item_count < 2)
                    return common::fail(
                        lib::encoded_invariant_error("validated datatype Boolean has fewer than two operands"));
                TW_TRY_STATUS(make_room_for_profile_row(stack, budget, "profile datatype range stack allocation failed"));
                stack.push_back(ProfileDataRangeFrame{set.first_item_row, set.item_count, 0});
                opened = true;
                break;
            }
            if (node.tag == NodeTag::DataComplementOf) {
                if (node.arity() != 1)
                    return common::fail(
                        lib::encoded_invariant_error("validated datatype complement lost its schema-2 shape"));
                TW_TRY_ASSIGN(current, nodes::read_profile_node_field(view, node.first_field_row,
                                                                      "profile datatype complement operand"));
                continue;
            }
            if (node.tag == NodeTag::DataOneOf) {
                TW_TRY_ASSIGN(outcome, check_profile_data_enumeration(view, node, budget, literal_budget, hook, memo));
                break;
            }
            if (node.tag == NodeTag::DatatypeRestriction) {
                TW_TRY_ASSIGN(outcome, check_profile_restricted_datatype(view, node.first_field_row, node.end_field_row,
                                                                         budget, literal_budget, hook, memo));
                break;
            }
            return common::fail(
                lib::encoded_invariant_error("profile datatype traversal reached a non-data-range node"));
        }
        // The first failing operand ends the whole range: intersection and
        // union alike, later operands unvisited.
        if (!opened && outcome) return outcome;
        bool next_found = false;
        while (!stack.empty()) {
            ProfileDataRangeFrame& top = stack.back();
            if (top.next < top.item_count) {
                TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-range-member"));
                const uint64_t row = top.first_item_row + top.next++;
                TW_TRY_ASSIGN(current, nodes::read_profile_node_item(view, row, "profile datatype Boolean operand"));
                next_found = true;
                break;
            }
            stack.pop_back();
        }
        if (!next_found) return OptionalDatatypeFailure();
    }
}

}  // namespace tarnwick::encoded::profile::data_ranges
