// The view-independent part of the node readers, and the byte view's
// instances of the readers, compiled once; the item view's are the Python
// boundary's.
#include "encoded/profile/nodes/node_readers.hpp"

namespace tarnwick::encoded::profile::nodes {

// Defined out of line so that the inline `expect_profile_node` carries no string building; a label
// of "profile collection item" gives "validated encoded profile collection item disappeared".
EncodedError profile_component_disappeared_error(std::string_view label) {
    std::string message = "validated encoded ";
    message.append(label);
    message.append(" disappeared");
    return lib::encoded_invariant_error(message);
}

// No separator is added between the parts: the prefix must end in a space and the suffix must
// begin with one, as in "validated ", "profile IRI text", " is not text".
EncodedError detail::profile_label_error(std::string_view prefix, std::string_view label, std::string_view suffix) {
    std::string message;
    message.reserve(prefix.size() + label.size() + suffix.size());
    message.append(prefix);
    message.append(label);
    message.append(suffix);
    return lib::encoded_invariant_error(message);
}

// Reports an identifier of zero or one past the marks of a traversal; the text is fixed, so it
// names neither the identifier nor the traversal.
EncodedError detail::profile_node_out_of_range_error() {
    return lib::encoded_invariant_error("profile node identifier is out of range");
}

// Lives here because it does not depend on the view: it looks at text already copied out of the
// document, so the item view and the byte view share one check and one message.
EncodedStatus detail::check_profile_text_utf8(std::string_view text, std::string_view label) {
    if (!common::is_valid_utf8(text))
        return common::fail(profile_label_error("validated ", label, " is not UTF-8"));
    return {};
}

using V = ByteView;
// Each line from here on must repeat the template's signature in the header exactly; a parameter
// changed there and not here no longer matches a template and stops the build.
template EncodedResult<uint32_t> read_profile_node_field<V>(const EncodedView<V>&, uint64_t, std::string_view);
template EncodedResult<uint32_t> read_profile_node_item<V>(const EncodedView<V>&, uint64_t, std::string_view);
template EncodedResult<std::string> read_profile_text_field<V>(const EncodedView<V>&, uint64_t, std::string_view,
                                                               ProfileBudget&);
// Also instantiates the text field reader and the shape check it calls, for the same view.
template EncodedResult<std::string> read_profile_iri<V>(const EncodedView<V>&, uint32_t, ProfileBudget&);
template EncodedResult<ProfileEntity> read_profile_entity_node<V>(const EncodedView<V>&, uint32_t, ProfileBudget&);
template EncodedResult<ProfileRoleExpression> read_profile_object_role<V>(const EncodedView<V>&, uint32_t,
                                                                          ProfileBudget&);
template EncodedResult<ProfileRoleExpression> read_profile_role_item<V>(const EncodedView<V>&, uint64_t,
                                                                        std::string_view, ProfileBudget&);
template EncodedResult<ProfileRoleExpression> read_profile_role_field<V>(const EncodedView<V>&, uint64_t, uint64_t,
                                                                         std::string_view, ProfileBudget&);
// The helper that finds the declared entity's node has no line of its own; it is instantiated
// through this reader.
template EncodedResult<ProfileEntity> read_profile_declared_entity<V>(const EncodedView<V>&, uint32_t,
                                                                      ProfileBudget&);
template EncodedResult<bool> read_profile_entity<V>(const EncodedView<V>&, uint32_t, ProfileBudget&);
template EncodedStatus record_profile_entity_use<V>(const EncodedView<V>&, uint32_t, std::vector<uint8_t>&,
                                                    std::vector<ProfileEntityRow>&, ProfileBudget&);
// Brings in the canonical key writer for anonymous individuals, which this reader calls when an
// endpoint is not named.
template EncodedResult<ProfileAssertionEndpoint> read_assertion_individual<V>(const EncodedView<V>&, uint32_t,
                                                                              AnonymousScopeMaps, ProfileBudget&);
// The variant for a component resolved already is instantiated through this one, which resolves
// and then delegates to it.
template EncodedStatus push_profile_component_children<V>(const EncodedView<V>&, const EncodedComponent&,
                                                          std::vector<uint32_t>&, uint32_t, std::vector<uint32_t>&,
                                                          ProfileBudget&);
template EncodedResult<std::optional<std::string_view>> find_profile_anonymous_nominal<V>(const EncodedView<V>&,
                                                                                          uint32_t, ProfileBudget&);
// This reader and the next share one body in `detail` and differ in the message suffix they hand
// to it.
template EncodedResult<ProfileSetField> read_profile_node_set_field<V>(const EncodedView<V>&, uint64_t,
                                                                       std::string_view);
template EncodedResult<ProfileSetField> read_profile_canonical_set_field<V>(const EncodedView<V>&, uint64_t,
                                                                            std::string_view);
// Depends on the in-place top data property test, which it may call twice: for the super-property,
// then for the sub-property.
template EncodedResult<bool> read_profile_data_subproperty_axiom<V>(const EncodedView<V>&, uint32_t, ProfileBudget&);
template EncodedResult<ProfileObjectAssertionEndpoints> read_profile_object_assertion<V>(const EncodedView<V>&,
                                                                                         uint32_t,
                                                                                         AnonymousScopeMaps,
                                                                                         ProfileBudget&);

}  // namespace tarnwick::encoded::profile::nodes
