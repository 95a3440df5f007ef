// DatatypeDefinition axioms as profile rows: the defined datatype, the
// datatypes its data range names and the first failure of that range.
// Nothing is judged here; redefinitions, duplicates, unsupported names and
// cycles are decided later over all rows by the datatype preflight. The
// names are gathered on a heap stack of node IDs, so a deeply nested range
// costs heap under the owned-byte budget, never native stack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoded/profile/data_ranges/data_ranges.hpp"

namespace tarnwick::encoded::profile::data_ranges {

namespace detail {

// Counts one datatype reference and keeps its IRI.
inline EncodedStatus keep_profile_datatype_reference(std::vector<std::string>& iris, std::string iri,
                                                     ProfileBudget& budget) {
    // The count comes before any storage is grown, so a refused count returns with the list
    // unchanged. A datatype named twice is counted twice, since duplicates are removed only after
    // the walk.
    TW_TRY_STATUS(count_profile_datatype_reference(budget));
    // This step goes through the budget and can fail, so it has to succeed before the string is
    // moved into the list.
    TW_TRY_STATUS(push_profile_triple(iris, budget, "profile datatype reference allocation failed"));
    iris.push_back(std::move(iri));
    return {};
}

}  // namespace detail

// Every datatype IRI the data range names (entities and the bases of
// restrictions; not the datatypes of enumerated or facet literals), sorted
// by bytes without duplicates. Each occurrence counts one reference.
template <class View, class Hook>
ProfileResult<std::vector<std::string>> collect_profile_datatype_definition_references(const EncodedView<View>& view,
                                                                                      uint32_t range_node,
                                                                                      ProfileBudget& budget,
                                                                                      Hook& hook) {
    using lib::encoded_invariant_error;
    // Holds the nodes still to visit, last in first out. For a union of A and the complement of B,
    // the union is popped and both operands pushed; the complement comes off first and pushes B,
    // then B and A are read. The list is then B, A, and the final sort makes it A, B.
    std::vector<uint32_t> stack;
    std::vector<std::string> iris;
    TW_TRY_STATUS(push_profile_datatype_traversal_slot(stack, budget));
    stack.push_back(range_node);
    // No set of visited nodes is kept, so a node reached through two operands is walked, charged
    // and counted once for each path.
    while (!stack.empty()) {
        // The ID is copied out before the pop because the pushes below may move the stack's
        // storage.
        const uint32_t node_id = stack.back();
        stack.pop_back();
        // The checkpoint and the charge come before the node is read, so a cancelled or exhausted
        // run stops without touching it.
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-definition-node"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
        if (node.tag == NodeTag::Entity) {
            TW_TRY_ASSIGN(nodes::ProfileEntity entity, nodes::read_profile_entity_node(view, node_id, budget));
            // A wrong entity kind is an internal error and not a profile issue, because the view
            // is expected to have been validated before this walk.
            if (entity.kind != ProfileEntityKind::datatype)
                return common::fail(encoded_invariant_error("validated datatype reference is not a datatype entity"));
            TW_TRY_STATUS(detail::keep_profile_datatype_reference(iris, std::move(entity.iri), budget));
        } else if (node.tag == NodeTag::DataIntersectionOf || node.tag == NodeTag::DataUnionOf) {
            // Intersection and union share one branch, since the names gathered do not depend on
            // the operator.
            if (node.arity() != 1)
                return common::fail(encoded_invariant_error("validated datatype Boolean lost its schema-2 shape"));
            TW_TRY_ASSIGN(std::optional<EncodedComponent> field, read_field_component(view, node.first_field_row));
            TW_TRY_ASSIGN(EncodedComponent component,
                          nodes::expect_profile_node(field, "profile datatype Boolean operands"));
            TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
            const auto* operands = std::get_if<ResolvedCollection>(&resolved);
            if (operands == nullptr)
                return common::fail(encoded_invariant_error("validated datatype Boolean operands are not a collection"));
            // The operands must be a canonical set of at least two; an empty or single-member set
            // is refused as a broken shape.
            if (operands->kind != ComponentKind::canonical_set || operands->item_count < 2)
                return common::fail(encoded_invariant_error("validated datatype Boolean operands have an invalid shape"));
            // Operands lie in consecutive item rows. With a first row of 40 and a count of 3, rows
            // 40, 41 and 42 are read.
            for (uint64_t i = 0; i < operands->item_count; ++i) {
                TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-definition-member"));
                TW_TRY_STATUS(charge_profile_work(budget, 1));
                TW_TRY_ASSIGN(std::optional<EncodedComponent> item,
                              read_item_component(view, operands->first_item_row + i));
                TW_TRY_ASSIGN(EncodedComponent item_component,
                              nodes::expect_profile_node(item, "profile datatype Boolean operand"));
                TW_TRY_ASSIGN(ResolvedComponent<View> item_resolved, resolve_component(view, item_component));
                const auto* operand = std::get_if<ResolvedNode>(&item_resolved);
                if (operand == nullptr)
                    return common::fail(encoded_invariant_error("validated datatype Boolean operand is not a node"));
                // A slot is obtained before each push, so the growth of the stack is accounted for
                // operand by operand and a very wide set can be stopped partway.
                TW_TRY_STATUS(push_profile_datatype_traversal_slot(stack, budget));
                stack.push_back(operand->node_id);
            }
        } else if (node.tag == NodeTag::DataComplementOf) {
            if (node.arity() != 1)
                return common::fail(encoded_invariant_error("validated datatype complement lost its schema-2 shape"));
            TW_TRY_ASSIGN(uint32_t operand, nodes::read_profile_node_field(view, node.first_field_row,
                                                                           "profile datatype complement operand"));
            // A complement replaces itself with its one operand, so a chain of nested complements
            // never makes the stack deeper.
            TW_TRY_STATUS(push_profile_datatype_traversal_slot(stack, budget));
            stack.push_back(operand);
        } else if (node.tag == NodeTag::DataOneOf) {
            // An enumeration adds nothing to the list or the stack. The branch is still needed,
            // because without it the tag would fall through to the unknown-range error. A range
            // that is just an enumeration gives an empty list.
            if (node.arity() != 1)
                return common::fail(encoded_invariant_error("validated data enumeration lost its schema-2 shape"));
        } else if (node.tag == NodeTag::DatatypeRestriction) {
            // The second field is required to be present but is not read here; this walk needs
            // only the restricted datatype.
            if (node.arity() != 2)
                return common::fail(encoded_invariant_error("validated datatype restriction lost its schema-2 shape"));
            // The base is read at once instead of being pushed, so it has to be an entity node and
            // takes no loop turn, checkpoint or work unit of its own from this loop.
            TW_TRY_ASSIGN(uint32_t base,
                          nodes::read_profile_node_field(view, node.first_field_row, "profile restricted datatype"));
            TW_TRY_ASSIGN(nodes::ProfileEntity entity, nodes::read_profile_entity_node(view, base, budget));
            if (entity.kind != ProfileEntityKind::datatype)
                return common::fail(encoded_invariant_error("validated restricted datatype is not a datatype entity"));
            TW_TRY_STATUS(detail::keep_profile_datatype_reference(iris, std::move(entity.iri), budget));
        } else {
            // An unknown tag stops the walk. Skipping it could drop a reference and so hide an
            // undefined datatype or a cycle from the later checks.
            return common::fail(encoded_invariant_error("validated datatype definition contains an unknown data range"));
        }
    }
    // The charge uses the count before duplicates go: A, B, A is charged as three entries although
    // two remain.
    TW_TRY_STATUS(charge_profile_sort(budget, iris.size()));
    std::sort(iris.begin(), iris.end());
    // Removing duplicates needs the sort above, as only neighbours are compared. The cycle check
    // relies on the result: a target listed twice would get an in-degree of 2 while its
    // deduplicated adjacency row held one edge, so it would never be released and a cycle would be
    // reported.
    iris.erase(std::unique(iris.begin(), iris.end()), iris.end());
    return iris;
}

// Reads one DatatypeDefinition root and appends its row.
template <class View, class Hook>
ProfileStatus read_profile_datatype_definition(const EncodedView<View>& view, uint32_t node_id,
                                               std::span<const uint8_t> statement_key,
                                               std::vector<ProfileDatatypeDefinition>& definitions,
                                               ProfileBudget& budget, named_classes::NamedClassBudget& literal_budget,
                                               Hook& hook) {
    using lib::encoded_invariant_error;
    // This unit pays for the root itself; the walk over the range charges its own units.
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // Three fields are required, though only the first two, head and range, are read below.
    if (!(node.tag == NodeTag::DatatypeDefinition) || node.arity() != 3)
        return common::fail(encoded_invariant_error("validated datatype definition lost its schema-2 shape"));
    TW_TRY_ASSIGN(uint32_t head_node,
                  nodes::read_profile_node_field(view, node.first_field_row, "profile datatype definition head"));
    TW_TRY_ASSIGN(nodes::ProfileEntity head, nodes::read_profile_entity_node(view, head_node, budget));
    if (head.kind != ProfileEntityKind::datatype)
        return common::fail(encoded_invariant_error("validated datatype definition head is not a datatype"));
    // Guards the addition below: at UINT64_MAX the sum would wrap to 0 and the range would be read
    // from row 0.
    if (node.first_field_row == UINT64_MAX)
        return common::fail(lib::encoded_resource_limit_error("profile datatype field overflowed"));
    TW_TRY_ASSIGN(uint32_t range_node, nodes::read_profile_node_field(view, node.first_field_row + 1,
                                                                      "profile datatype definition data range"));
    // The range is walked here for its names and then handed to the failure check. The row is
    // appended last, so an error from either step leaves the definitions as they were.
    TW_TRY_ASSIGN(std::vector<std::string> references,
                  collect_profile_datatype_definition_references(view, range_node, budget, hook));
    // A failure found in the range is a value that goes into the row and lets reading go on; only
    // an error status ends it.
    TW_TRY_ASSIGN(OptionalDatatypeFailure failure,
                  check_profile_data_range(view, range_node, budget, literal_budget, hook));
    // The count passed includes the row about to be added: with 5 rows held, 6 is checked against
    // the limit. This happens before the key is copied.
    TW_TRY_STATUS(check_profile_datatype_definition_count(budget.limits.datatype_definition_limit,
                                                          static_cast<uint64_t>(definitions.size()) + 1));
    // The key arrives as a borrowed span, so the row takes its own copy and does not depend on the
    // caller's bytes.
    TW_TRY_ASSIGN(ProfileBytes key,
                  copy_profile_bytes(statement_key, budget, "profile datatype statement key allocation failed"));
    TW_TRY_STATUS(push_profile_datatype_definition(definitions, budget));
    // The row is filled by position, so this order must follow the fields of the struct. The
    // strings and lists are moved and must not be used afterwards.
    definitions.push_back(
        ProfileDatatypeDefinition{std::move(key), std::move(head.iri), std::move(references), failure});
    return {};
}

// The definition reader of the byte-view session walk.
ProfileStatus read_profile_datatype_definition_session_bytes(const EncodedView<ByteView>& view, uint32_t node_id,
                                                             std::span<const uint8_t> statement_key,
                                                             std::vector<ProfileDatatypeDefinition>& definitions,
                                                             ProfileBudget& budget,
                                                             named_classes::NamedClassBudget& literal_budget,
                                                             lib::CompileCheckpointContext& context);

}  // namespace tarnwick::encoded::profile::data_ranges
