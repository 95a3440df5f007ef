// Validated-node readers of the profile check. The walk reads a slice only
// after the column validator accepted it, and re-checks every shape it
// relies on: a node whose tag or field count is not the schema's, a field
// that is not a node reference, a scalar that is not text, is an invariant
// error, never read blindly. Each reader is written once over the view
// policy; the item view and the byte view give the same results and the
// same messages. A byte that cannot be read is the accessors' error in both
// views, never "absent" or "not equal": a column object that fails mid-read
// must not make a check pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/accessors.hpp"
#include "encoded/canonical.hpp"
#include "encoded/profile/buffers.hpp"
#include "encoded/profile/entity_checks.hpp"
#include "encoded/scope_maps.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::profile {

inline constexpr std::string_view kOwlTopObjectProperty = "http://www.w3.org/2002/07/owl#topObjectProperty";
inline constexpr std::string_view kOwlBottomObjectProperty = "http://www.w3.org/2002/07/owl#bottomObjectProperty";
inline constexpr std::string_view kOwlTopDataProperty = "http://www.w3.org/2002/07/owl#topDataProperty";

// A present component row, or "validated encoded {label} disappeared".
EncodedResult<EncodedComponent> expect_profile_node(std::optional<EncodedComponent> row, std::string_view label);

struct ProfileEntity {
    std::string iri;
    ProfileEntityKind kind = ProfileEntityKind::class_;
};

// The entity of one anonymous-individual-or-named assertion endpoint: none
// for a named individual, the anonymous individual's canonical key otherwise.
using ProfileAssertionEndpoint = std::optional<ProfileBytes>;

template <class View>
EncodedResult<uint32_t> read_profile_node_field(const EncodedView<View>& view, uint64_t row, std::string_view label);
template <class View>
EncodedResult<uint32_t> read_profile_node_item(const EncodedView<View>& view, uint64_t row, std::string_view label);
template <class View>
EncodedResult<ProfileBytes> copy_profile_scalar(const ResolvedScalar<View>& scalar, ProfileBudget& budget,
                                                std::string_view failure);
template <class View>
EncodedResult<std::string> read_profile_text(const ResolvedComponent<View>& component, std::string_view label,
                                             ProfileBudget& budget);
template <class View>
EncodedResult<std::string> read_profile_text_field(const EncodedView<View>& view, uint64_t row,
                                                   std::string_view label, ProfileBudget& budget);
template <class View>
EncodedResult<std::string> read_profile_iri(const EncodedView<View>& view, uint32_t node_id, ProfileBudget& budget);
template <class View>
EncodedResult<ProfileEntity> read_profile_entity_node(const EncodedView<View>& view, uint32_t node_id,
                                                      ProfileBudget& budget);
template <class View>
EncodedResult<ProfileRoleExpression> read_profile_object_role(const EncodedView<View>& view, uint32_t node_id,
                                                              ProfileBudget& budget);
template <class View>
EncodedResult<ProfileRoleExpression> read_profile_role_item(const EncodedView<View>& view, uint64_t row,
                                                            std::string_view label, ProfileBudget& budget);
template <class View>
EncodedResult<ProfileRoleExpression> read_profile_role_field(const EncodedView<View>& view, uint64_t first_row,
                                                             uint64_t field_offset, std::string_view label,
                                                             ProfileBudget& budget);
template <class View>
EncodedResult<ProfileEntity> read_profile_declared_entity(const EncodedView<View>& view, uint32_t node_id,
                                                          ProfileBudget& budget);
// True only for the data property owl:topDataProperty; compares in place.
template <class View>
EncodedResult<bool> read_profile_entity(const EncodedView<View>& view, uint32_t node_id, ProfileBudget& budget);
// Appends the entity of an Entity node to `uses` once while its mark stays set.
template <class View>
EncodedStatus record_profile_entity_use(const EncodedView<View>& view, uint32_t node_id,
                                        std::vector<uint8_t>& entity_marks, std::vector<ProfileEntityRow>& uses,
                                        ProfileBudget& budget);
template <class View>
EncodedResult<ProfileBytes> canonical_profile_anonymous_individual(const EncodedView<View>& view, uint32_t node_id,
                                                                   AnonymousScopeMaps maps, ProfileBudget& budget);
template <class View>
EncodedResult<ProfileAssertionEndpoint> read_assertion_individual(const EncodedView<View>& view, uint32_t node_id,
                                                                  AnonymousScopeMaps maps, ProfileBudget& budget);
// One step of the walk's depth-first traversal: pushes the unmarked child
// nodes of one component, marking them with `epoch`.
template <class View>
EncodedStatus push_profile_component_children(const EncodedView<View>& view, const EncodedComponent& component,
                                              std::vector<uint32_t>& marks, uint32_t epoch,
                                              std::vector<uint32_t>& stack, ProfileBudget& budget);
// "ObjectOneOf" or "ObjectHasValue" when the expression names an anonymous
// individual, else none.
template <class View>
EncodedResult<std::optional<std::string_view>> find_profile_anonymous_nominal(const EncodedView<View>& view,
                                                                              uint32_t node_id,
                                                                              ProfileBudget& budget);

// The first item row and item count of a field that must hold a canonical
// set; the two readers differ only in the message for a sequence.
struct ProfileSetField {
    uint64_t first_item_row = 0;
    uint64_t item_count = 0;
};
template <class View>
EncodedResult<ProfileSetField> read_profile_node_set_field(const EncodedView<View>& view, uint64_t row,
                                                           std::string_view label);
template <class View>
EncodedResult<ProfileSetField> read_profile_canonical_set_field(const EncodedView<View>& view, uint64_t row,
                                                                std::string_view label);
// True exactly for SubDataPropertyOf(p, owl:topDataProperty) with p not
// owl:topDataProperty: the one permitted position of the top data property.
template <class View>
EncodedResult<bool> read_profile_data_subproperty_axiom(const EncodedView<View>& view, uint32_t node_id,
                                                        ProfileBudget& budget);
struct ProfileObjectAssertionEndpoints {
    ProfileAssertionEndpoint source;
    ProfileAssertionEndpoint target;
};
template <class View>
EncodedResult<ProfileObjectAssertionEndpoints> read_profile_object_assertion(const EncodedView<View>& view,
                                                                             uint32_t node_id,
                                                                             AnonymousScopeMaps maps,
                                                                             ProfileBudget& budget);

}  // namespace tarnwick::encoded::profile
