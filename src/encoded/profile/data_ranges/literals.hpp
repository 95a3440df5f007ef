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
#include "encoded/profile/data_ranges/literal_identities.hpp"
#include "encoded/profile/data_ranges/literal_memo.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/nodes/node_readers.hpp"

namespace tarnwick::encoded::profile::data_ranges {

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

// A kept read of the node replayed: its charges and checkpoints in their
// order, its outcome copied. None when nothing is kept or the charges do
// not all fit, and the caller reads the node.
template <class Hook>
ProfileResult<std::optional<ProfileLiteralRead>> replay_profile_literal(
    const ProfileLiteralMemo* memo, uint32_t node_id, ProfileBudget& budget,
    named_classes::NamedClassBudget& literal_budget, Hook& hook) {
    const ProfileLiteralMemo::Entry* kept = memo == nullptr ? nullptr : memo->find(node_id);
    if (kept == nullptr) return std::optional<ProfileLiteralRead>();
    const ProfileCharges all{kept->before_compile.work + kept->compile.work,
                             kept->before_compile.owned + kept->compile.owned};
    if (all.work < kept->compile.work || all.owned < kept->compile.owned || !profile_charges_fit(budget, all) ||
        !literal_charges_fit(literal_budget, kept->compile))
        return std::optional<ProfileLiteralRead>();
    std::optional<ProfileLiteralRead> read;
    if (!lib::try_allocation([&] { read = ProfileLiteralRead{kept->datatype_iri, kept->value}; }))
        return std::optional<ProfileLiteralRead>();
    TW_TRY_STATUS(charge_profile_work(budget, kept->before_compile.work));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, kept->before_compile.owned));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal-compile"));
    literal_budget.work += kept->compile.work;
    literal_budget.owned += kept->compile.owned;
    TW_TRY_STATUS(charge_profile_work(budget, kept->compile.work));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, kept->compile.owned));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal-compiled"));
    return read;
}

// Reads one Literal node (tag 4: lexical form, datatype, optional language)
// and classifies its value. With a memo, a node read before is replayed
// from it and a node read now is kept in it.
template <class View, class Hook>
ProfileResult<ProfileLiteralRead> read_profile_literal(const EncodedView<View>& view, uint32_t node_id,
                                                       ProfileBudget& budget,
                                                       named_classes::NamedClassBudget& literal_budget, Hook& hook,
                                                       ProfileLiteralMemo* memo = nullptr) {
    TW_TRY_ASSIGN(std::optional<ProfileLiteralRead> replayed,
                  replay_profile_literal(memo, node_id, budget, literal_budget, hook));
    if (replayed) return std::move(*replayed);
    const ProfileCharges start = profile_counters(budget);
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (!(node.tag == NodeTag::Literal) || node.arity() != 3)
        return common::fail(lib::encoded_invariant_error("validated profile literal lost its schema-2 shape"));
    TW_TRY_ASSIGN(std::string lexical_form,
                  nodes::read_profile_text_field(view, node.first_field_row, "profile literal lexical form", budget));
    TW_TRY_ASSIGN(uint64_t datatype_row, profile_literal_field_row(node.first_field_row, 1));
    TW_TRY_ASSIGN(uint32_t datatype_node,
                  nodes::read_profile_node_field(view, datatype_row, "profile literal datatype"));
    TW_TRY_ASSIGN(nodes::ProfileEntity datatype, nodes::read_profile_entity_node(view, datatype_node, budget));
    if (datatype.kind != ProfileEntityKind::datatype)
        return common::fail(
            lib::encoded_invariant_error("validated profile literal datatype is not a datatype entity"));
    TW_TRY_ASSIGN(uint64_t language_row, profile_literal_field_row(node.first_field_row, 2));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> language_field, read_field_component(view, language_row));
    TW_TRY_ASSIGN(EncodedComponent language_component,
                  nodes::expect_profile_node(language_field, "profile literal language"));
    TW_TRY_ASSIGN(ResolvedComponent<View> language_resolved, resolve_component(view, language_component));
    std::optional<std::string> language;
    if (std::holds_alternative<ResolvedNode>(language_resolved))
        return common::fail(lib::encoded_invariant_error("validated profile literal language is not optional text"));
    if (!std::holds_alternative<ResolvedNone>(language_resolved)) {
        TW_TRY_ASSIGN(std::string tag, nodes::read_profile_text(language_resolved, "profile literal language", budget));
        language = std::move(tag);
    }
    if (!common::is_valid_utf8(datatype.iri))
        return common::fail(lib::encoded_invariant_error("validated profile datatype IRI is not UTF-8"));
    const ProfileCharges before_compile = profile_charges_since(budget, start);
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal-compile"));
    const uint64_t work_before = literal_budget.work;
    const uint64_t owned_before = literal_budget.owned;
    const uint64_t overflow_events_before = literal_budget.overflow_events;
    const bool magnitude_before = literal_budget.retained_overflow_magnitude.has_value();
    std::optional<std::string_view> language_view;
    if (language) language_view = *language;
    TW_TRY_ASSIGN(ProfileLiteralValue value,
                  decode_profile_literal_identity(lexical_form, datatype.iri, language_view, literal_budget));
    TW_TRY_STATUS(transfer_profile_literal_cost(literal_budget, work_before, owned_before, budget));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal-compiled"));
    // A compile that left more than its counters in the literal budget is
    // not one a replay could stand in for.
    if (memo != nullptr && literal_budget.overflow_events == overflow_events_before &&
        literal_budget.retained_overflow_magnitude.has_value() == magnitude_before)
        memo->store(node_id, datatype.iri, value, before_compile,
                    ProfileCharges{literal_budget.work - work_before, literal_budget.owned - owned_before});
    return ProfileLiteralRead{std::move(datatype.iri), std::move(value)};
}

// The canonical key of a Literal node: the memo's copy, charged as its
// writing was, when the memo has it and its charges fit; else written (and
// kept when the memo holds the node's read).
template <class View>
EncodedResult<CanonicalBytes> profile_literal_key(const EncodedView<View>& view, uint32_t node_id,
                                                  AnonymousScopeMaps maps, ProfileBudget& budget,
                                                  CanonicalNodeCache* key_cache, ProfileLiteralMemo* memo) {
    const ProfileLiteralMemo::Entry* kept = memo == nullptr ? nullptr : memo->find(node_id);
    if (kept != nullptr && kept->keyed && profile_charges_fit(budget, kept->key_charges)) {
        CanonicalBytes key;
        if (lib::try_allocation([&] { key.assign(kept->key.begin(), kept->key.end()); })) {
            TW_TRY_STATUS(charge_profile_work(budget, kept->key_charges.work));
            TW_TRY_STATUS(charge_profile_owned_bytes(budget, kept->key_charges.owned));
            return key;
        }
    }
    const ProfileCharges start = profile_counters(budget);
    ProfileCanonicalBudget canonical{budget, key_cache};
    TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node(view, node_id, maps, 0, nullptr, canonical));
    if (kept != nullptr && !kept->keyed) memo->store_key(node_id, key, profile_charges_since(budget, start));
    return key;
}

// Reads a Literal node the walk visits and appends its row: the node's
// canonical key, its datatype and its failure. The key's datatype entity is
// taken from `key_cache` when the walk passes the one its root keys fill;
// reads and keys are kept in and replayed from `memo` when it passes one.
template <class View, class Hook>
ProfileStatus collect_profile_literal(const EncodedView<View>& view, uint32_t node_id, AnonymousScopeMaps maps,
                                      std::vector<ProfileLiteral>& literals, ProfileBudget& budget,
                                      named_classes::NamedClassBudget& literal_budget, Hook& hook,
                                      CanonicalNodeCache* key_cache = nullptr, ProfileLiteralMemo* memo = nullptr) {
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal"));
    TW_TRY_ASSIGN(ProfileLiteralRead read, read_profile_literal(view, node_id, budget, literal_budget, hook, memo));
    TW_TRY_ASSIGN(CanonicalBytes key, profile_literal_key(view, node_id, maps, budget, key_cache, memo));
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

}  // namespace tarnwick::encoded::profile::data_ranges
