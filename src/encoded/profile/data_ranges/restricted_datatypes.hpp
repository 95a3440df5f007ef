// DatatypeRestriction in the profile: the restricted datatype must be in the
// implemented map, every facet literal a valid literal of a supported
// datatype, and every facet legal for the datatype with a value of the class
// it needs. All facet literals are read before any facet is judged, so a
// literal failure anywhere in a restriction wins over an illegal facet, and
// among illegal facets the first in set order decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "encoded/profile/data_ranges/literals.hpp"
#include "encoded/profile/data_ranges/pattern_facets.hpp"

namespace tarnwick::encoded::profile::data_ranges {

enum class ProfileFacetClass : uint8_t { bound, length, pattern, language_range, other };

// Bound facets (xsd:min/maxIn/Exclusive), length facets (xsd:length,
// xsd:minLength, xsd:maxLength), xsd:pattern and rdf:langRange; any other
// IRI is no facet of any datatype.
ProfileFacetClass classify_profile_facet(std::string_view facet_iri);

// The datatypes of the map that take facets, outside the numeric and string
// families, and those that take none.
enum class ProfileFacetDatatype : uint8_t { numeric, float_, double_, date_time, binary, string, uri, no_facets, unknown };
ProfileFacetDatatype classify_profile_facet_datatype(std::string_view datatype_iri);

// The facet the value needs by value class alone, for the datatypes whose
// facets do not go to the pattern check: none when legal, 5 or 6 otherwise.
OptionalDatatypeFailure judge_profile_value_facet(ProfileFacetDatatype datatype, ProfileFacetClass facet,
                                                  const ProfileLiteralValue& value);

// One facet of a restriction of `datatype_iri` (a map datatype).
template <class Hook>
ProfileResult<OptionalDatatypeFailure> check_profile_facet(std::string_view datatype_iri,
                                                           const ProfileFacetValue& facet, ProfileBudget& budget,
                                                           Hook& hook) {
    TW_TRY_STATUS(charge_profile_work(budget, facet.facet_iri.size()));
    const ProfileFacetClass facet_class = classify_profile_facet(facet.facet_iri);
    const ProfileFacetDatatype datatype = classify_profile_facet_datatype(datatype_iri);
    switch (datatype) {
        case ProfileFacetDatatype::string:
        case ProfileFacetDatatype::uri: {
            if (facet_class == ProfileFacetClass::length)
                return check_profile_pattern_facet(facet, true, budget, hook);
            const bool routed = facet_class == ProfileFacetClass::pattern ||
                                (facet_class == ProfileFacetClass::language_range &&
                                 datatype_iri == "http://www.w3.org/1999/02/22-rdf-syntax-ns#PlainLiteral");
            if (routed) return check_profile_pattern_facet(facet, false, budget, hook);
            return OptionalDatatypeFailure(DatatypeFailureKind::illegal_facet);
        }
        case ProfileFacetDatatype::unknown:
            return common::fail(lib::encoded_invariant_error("supported profile datatype has no facet dispatch"));
        default:
            return judge_profile_value_facet(datatype, facet_class, facet.value);
    }
}

// The DatatypeRestriction node whose fields are rows [first_row, end_row).
template <class View, class Hook>
ProfileResult<OptionalDatatypeFailure> check_profile_restricted_datatype(
    const EncodedView<View>& view, uint64_t first_row, uint64_t end_row, ProfileBudget& budget,
    named_classes::NamedClassBudget& literal_budget, Hook& hook, ProfileLiteralMemo* memo = nullptr) {
    using lib::encoded_invariant_error;
    if (end_row < first_row || end_row - first_row != 2)
        return common::fail(encoded_invariant_error("validated datatype restriction lost its schema-2 shape"));
    TW_TRY_ASSIGN(uint32_t datatype_node,
                  nodes::read_profile_node_field(view, first_row, "profile restricted datatype"));
    TW_TRY_ASSIGN(nodes::ProfileEntity datatype, nodes::read_profile_entity_node(view, datatype_node, budget));
    if (datatype.kind != ProfileEntityKind::datatype)
        return common::fail(encoded_invariant_error("validated restricted datatype is not a datatype entity"));
    TW_TRY_ASSIGN(bool supported, is_owl2_datatype_map_iri(datatype.iri, budget));
    if (!supported) return OptionalDatatypeFailure(DatatypeFailureKind::unsupported_without_definition);
    if (first_row == UINT64_MAX)
        return common::fail(lib::encoded_resource_limit_error("profile datatype restriction field overflowed"));
    TW_TRY_ASSIGN(nodes::ProfileSetField set,
                  nodes::read_profile_node_set_field(view, first_row + 1, "profile datatype restriction facets"));
    if (set.item_count == 0)
        return common::fail(encoded_invariant_error("validated datatype restriction has no facets"));
    uint64_t facet_bytes = 0;
    if (__builtin_mul_overflow(set.item_count, uint64_t{56}, &facet_bytes))
        return common::fail(lib::encoded_resource_limit_error("profile datatype facet value size overflowed"));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, facet_bytes));
    std::vector<ProfileFacetValue> facets;
    TW_TRY_STATUS(reserve_profile_facet_values(facets, set.item_count));
    for (uint64_t i = 0; i < set.item_count; ++i) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-facet-literal"));
        TW_TRY_ASSIGN(uint32_t facet_node_id,
                      nodes::read_profile_node_item(view, set.first_item_row + i, "profile datatype facet"));
        TW_TRY_ASSIGN(EncodedNode facet_node, read_node(view, facet_node_id));
        if (!(facet_node.tag == NodeTag::FacetRestriction) || facet_node.arity() != 2)
            return common::fail(encoded_invariant_error("validated facet restriction lost its schema-2 shape"));
        TW_TRY_ASSIGN(uint32_t iri_node,
                      nodes::read_profile_node_field(view, facet_node.first_field_row, "profile datatype facet IRI"));
        TW_TRY_ASSIGN(std::string facet_iri, nodes::read_profile_iri(view, iri_node, budget));
        if (facet_node.first_field_row == UINT64_MAX)
            return common::fail(lib::encoded_resource_limit_error("profile datatype facet field overflowed"));
        TW_TRY_ASSIGN(uint32_t literal_node, nodes::read_profile_node_field(view, facet_node.first_field_row + 1,
                                                                            "profile datatype facet literal"));
        TW_TRY_ASSIGN(ProfileLiteralRead literal,
                      read_profile_literal(view, literal_node, budget, literal_budget, hook, memo));
        if (const auto* failed = std::get_if<ProfileLiteralFailed>(&literal.value))
            return OptionalDatatypeFailure(failed->kind);
        if (std::holds_alternative<ProfileLiteralUnidentified>(literal.value))
            return OptionalDatatypeFailure(DatatypeFailureKind::unsupported_datatype);
        facets.push_back(ProfileFacetValue{std::move(facet_iri), std::move(literal.value)});
    }
    for (const ProfileFacetValue& facet : facets) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-facet"));
        TW_TRY_ASSIGN(OptionalDatatypeFailure outcome, check_profile_facet(datatype.iri, facet, budget, hook));
        if (outcome) return outcome;
    }
    return OptionalDatatypeFailure();
}

}  // namespace tarnwick::encoded::profile::data_ranges
