// The literals of the profile walk: every Literal node is read once, its
// lexical form checked against its datatype by compiling the literal's
// identity, and the outcome kept as a row for the datatype preflight, which
// turns rows into issues. A wrong lexical form is a result with a failure
// kind, never an error. The identity is compiled under the walk's literal
// budget (the named-class budget the canonicaliser charges); what that
// compile cost is moved over to the profile budget, so the profile's own
// limits bound it as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/utf8.hpp"
#include "encoded/canonical.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/literal_identities.hpp"
#include "encoded/profile/node_readers.hpp"

namespace tarnwick::encoded::profile {

struct ProfileLiteralRead {
    std::string datatype_iri;
    ProfileLiteralValue value;
};

// The row index `first + offset` of a node's field, or "profile literal
// field overflowed".
inline EncodedResult<uint64_t> profile_literal_field_row(uint64_t first, uint64_t offset) {
    uint64_t row = 0;
    if (__builtin_add_overflow(first, offset, &row))
        return common::fail(lib::encoded_resource_limit_error("profile literal field overflowed"));
    return row;
}

// Moves what the literal budget grew by during one identity compile over to
// the profile budget. The literal budget only grows; a counter that went
// down means the compile broke its accounting.
EncodedStatus transfer_profile_literal_cost(const named_classes::NamedClassBudget& literal_budget,
                                            uint64_t work_before, uint64_t owned_before, ProfileBudget& budget);

// Reads one Literal node (tag 4: lexical form, datatype, optional language)
// and classifies its value.
template <class View, class Hook>
ProfileResult<ProfileLiteralRead> read_profile_literal(const EncodedView<View>& view, uint32_t node_id,
                                                       ProfileBudget& budget,
                                                       named_classes::NamedClassBudget& literal_budget, Hook& hook) {
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (!(node.tag == NodeTag::Literal) || node.arity() != 3)
        return common::fail(lib::encoded_invariant_error("validated profile literal lost its schema-2 shape"));
    TW_TRY_ASSIGN(std::string lexical_form,
                  read_profile_text_field(view, node.first_field_row, "profile literal lexical form", budget));
    TW_TRY_ASSIGN(uint64_t datatype_row, profile_literal_field_row(node.first_field_row, 1));
    TW_TRY_ASSIGN(uint32_t datatype_node, read_profile_node_field(view, datatype_row, "profile literal datatype"));
    TW_TRY_ASSIGN(ProfileEntity datatype, read_profile_entity_node(view, datatype_node, budget));
    if (datatype.kind != ProfileEntityKind::datatype)
        return common::fail(
            lib::encoded_invariant_error("validated profile literal datatype is not a datatype entity"));
    TW_TRY_ASSIGN(uint64_t language_row, profile_literal_field_row(node.first_field_row, 2));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> language_field, read_field_component(view, language_row));
    TW_TRY_ASSIGN(EncodedComponent language_component,
                  expect_profile_node(language_field, "profile literal language"));
    TW_TRY_ASSIGN(ResolvedComponent<View> language_resolved, resolve_component(view, language_component));
    std::optional<std::string> language;
    if (std::holds_alternative<ResolvedNode>(language_resolved))
        return common::fail(lib::encoded_invariant_error("validated profile literal language is not optional text"));
    if (!std::holds_alternative<ResolvedNone>(language_resolved)) {
        TW_TRY_ASSIGN(std::string tag, read_profile_text(language_resolved, "profile literal language", budget));
        language = std::move(tag);
    }
    if (!common::is_valid_utf8(datatype.iri))
        return common::fail(lib::encoded_invariant_error("validated profile datatype IRI is not UTF-8"));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal-compile"));
    const uint64_t work_before = literal_budget.work;
    const uint64_t owned_before = literal_budget.owned;
    std::optional<std::string_view> language_view;
    if (language) language_view = *language;
    TW_TRY_ASSIGN(ProfileLiteralValue value,
                  decode_profile_literal_identity(lexical_form, datatype.iri, language_view, literal_budget));
    TW_TRY_STATUS(transfer_profile_literal_cost(literal_budget, work_before, owned_before, budget));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal-compiled"));
    return ProfileLiteralRead{std::move(datatype.iri), std::move(value)};
}

// Reads a Literal node the walk visits and appends its row: the node's
// canonical key, its datatype and its failure. The key's datatype entity is
// taken from `key_cache` when the walk passes the one its root keys fill.
template <class View, class Hook>
ProfileStatus collect_profile_literal(const EncodedView<View>& view, uint32_t node_id, AnonymousScopeMaps maps,
                                      std::vector<ProfileLiteral>& literals, ProfileBudget& budget,
                                      named_classes::NamedClassBudget& literal_budget, Hook& hook,
                                      CanonicalNodeCache* key_cache = nullptr) {
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal"));
    TW_TRY_ASSIGN(ProfileLiteralRead read, read_profile_literal(view, node_id, budget, literal_budget, hook));
    ProfileCanonicalBudget canonical{budget, key_cache};
    TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node(view, node_id, maps, 0, nullptr, canonical));
    const OptionalDatatypeFailure failure = profile_literal_row_failure(read.value);
    if (literals.size() >= budget.limits.literal_limit)
        return common::fail(lib::encoded_resource_limit_error("profile literal datatype count exceeds its limit"));
    TW_TRY_STATUS(push_profile_literal(literals, budget));
    literals.push_back(ProfileLiteral{std::move(key), std::move(read.datatype_iri), failure});
    return {};
}

// The literal collector of the byte-view session walk.
ProfileStatus collect_profile_literal_session_bytes(const EncodedView<ByteView>& view, uint32_t node_id,
                                                    AnonymousScopeMaps maps, std::vector<ProfileLiteral>& literals,
                                                    ProfileBudget& budget,
                                                    named_classes::NamedClassBudget& literal_budget,
                                                    lib::CompileCheckpointContext& context);

}  // namespace tarnwick::encoded::profile
