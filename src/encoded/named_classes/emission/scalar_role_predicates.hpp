// The scalar predicate order: the positions that clause and fact texts give
// predicates. The registry numbers only the predicates the axioms use; the
// texts number each predicate by its place among the registry's predicates
// together with the object_role predicate of every object role, the
// data_role predicates of the used data properties and the data_role
// predicate of the bottom data property, all sorted by descriptor. This
// module computes, per registry predicate, that position.
//
// It also maps source role identifiers into a role domain (a symbol domain
// sorted by key, identifier = position) for the merge of slices.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/roles/object_roles.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes::emission {

// Per registry predicate (by identifier) its position in the wider order.
// `registry_descriptors`, when given, are the registry's texts by
// identifier, taken as the checked descriptors of records the registry has
// just built (the check's charges are made all the same); when empty, each
// record is checked and rendered here.
using ScalarPredicateOrder = std::vector<uint32_t>;

EncodedResult<ScalarPredicateOrder> build_scalar_role_predicates(std::span<const rules::Predicate> predicates,
                                                                 uint32_t object_role_count,
                                                                 uint32_t data_property_count,
                                                                 uint32_t bottom_data_property,
                                                                 NamedClassBudget& budget,
                                                                 std::span<const std::string_view> registry_descriptors = {});

// Two u32 by the byte order of their decimal texts, a prefix first:
// 1 < 10 < 100 < 2 < 9.
std::strong_ordering compare_ids_as_decimal_strings_named_class(uint32_t a, uint32_t b);

// A source role identifier mapped into a role domain through the source
// role's key ("source object-role ID is dangling" / "source data-role ID is
// dangling" when it is not below the number of source roles), by the role
// key lookups `object_property_role_id` (node_readers.hpp) and
// `data_property_role_id` (data_resolvers.hpp).
EncodedResult<uint32_t> check_source_object_role(std::span<const rules::SymbolValue> source_roles,
                                                 const roles::ObjectRoleSignature& domain, uint32_t source_role,
                                                 NamedClassBudget& budget);
EncodedResult<uint32_t> check_source_data_role(std::span<const rules::SymbolValue> source_roles,
                                               const rules::SymbolDomain& domain, uint32_t source_role,
                                               NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::emission
