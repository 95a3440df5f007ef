// The datatype half of the profile check. While the walk visits a slice it
// gathers entity uses, definition rows, literal rows and, through
// `record_profile_datatype_failure`, one row per faulty data-range node; at
// the end of the walk, and again over the merged rows of all slices,
// `preflight_profile_datatypes` turns those rows into issues:
// - under "ignore_with_warning", one warning per distinct unsupported
//   datatype;
// - at most one error about the definitions, chosen by a fixed precedence
//   (a built-in redefinition or a duplicate, whichever has the smaller key;
//   an unsupported datatype; a cycle; the first failing data range);
// - one error per literal of a defined datatype or with a lexical failure.
// Findings are issues; only limits, cancellation and broken invariants are
// errors. The working lists hold views of the rows' texts, never copies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "encoded/profile/data_ranges/data_ranges.hpp"
#include "encoded/profile/data_ranges/datatype_map.hpp"
#include "encoded/profile/data_ranges/datatype_order.hpp"

namespace tarnwick::encoded::profile::data_ranges {

// What an unsupported datatype use becomes: an error, or a warning that the
// datatype is treated as opaque.
enum class UnsupportedDatatypePolicy : uint8_t { error, ignore_with_warning };

// The rule id and message a failure kind stands for in the definition
// issue. An invalid xsd:pattern is an invalid facet value like the others:
// without a row of its own it would pass as conforming and hide every later
// failure.
std::optional<ProfileDatatypeDiagnostic> profile_datatype_definition_diagnostic(DatatypeFailureKind kind);

// The smaller of two optional keys (absent when both are).
const ProfileBytes* smaller_profile_key(const ProfileBytes* a, const ProfileBytes* b);

// Checks one data-range node (tags 21 to 25) the walk visits and appends a
// failure row keyed by the node's canonical bytes when the range fails.
template <class View, class Hook>
ProfileStatus record_profile_datatype_failure(const EncodedView<View>& view, uint32_t node_id,
                                              AnonymousScopeMaps maps, std::vector<ProfileDatatypeFailure>& failures,
                                              ProfileBudget& budget, named_classes::NamedClassBudget& literal_budget,
                                              Hook& hook, ProfileLiteralMemo* memo = nullptr) {
    TW_TRY_ASSIGN(OptionalDatatypeFailure failure,
                  check_profile_data_range(view, node_id, budget, literal_budget, hook, memo));
    if (!failure) return {};
    if (failures.size() >= budget.limits.datatype_failure_limit)
        return common::fail(lib::encoded_resource_limit_error("profile datatype failure count exceeds its limit"));
    ProfileCanonicalBudget canonical{budget};
    TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node(view, node_id, maps, 0, nullptr, canonical));
    TW_TRY_STATUS(push_profile_datatype_failure(failures, budget));
    failures.push_back(ProfileDatatypeFailure{std::move(key), *failure});
    return {};
}

namespace detail {

inline constexpr std::string_view kDataRangeConstructor = "DataRange";
inline constexpr std::string_view kLiteralConstructor = "Literal";

inline ProfileStatus emit_definition_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id,
                                           std::string_view message, ProfileBudget& budget) {
    TW_TRY_STATUS(emit_profile_issue(issues, rule_id, kSeverityError, {message}, kDataRangeConstructor, budget));
    return {};
}

// The definition issue of the failing range that decides: the first sorted
// definition with a failure, else the first failure row.
inline ProfileStatus emit_range_failure_issue(std::vector<ProfileIssue>& issues,
                                              std::span<const ProfileDatatypeDefinition* const> sorted,
                                              std::span<const ProfileDatatypeFailure> failures,
                                              ProfileBudget& budget) {
    std::optional<DatatypeFailureKind> kind;
    for (const ProfileDatatypeDefinition* row : sorted)
        if (row->failure) {
            kind = row->failure;
            break;
        }
    if (!kind && !failures.empty()) kind = failures.front().failure_kind;
    if (!kind) return {};
    const std::optional<ProfileDatatypeDiagnostic> diagnostic = profile_datatype_definition_diagnostic(*kind);
    if (!diagnostic)
        return common::fail(lib::encoded_invariant_error("profile datatype failure kind is not recognized"));
    return emit_definition_issue(issues, diagnostic->rule_id, diagnostic->message, budget);
}

inline bool defined_in(std::span<const std::string_view> domain, std::string_view iri) {
    return std::binary_search(domain.begin(), domain.end(), iri);
}

}  // namespace detail

template <class Hook>
ProfileStatus preflight_profile_datatypes(std::vector<ProfileIssue>& issues,
                                          std::span<const ProfileEntityUse> entity_uses,
                                          std::span<const ProfileDatatypeDefinition> definitions,
                                          std::span<const ProfileDatatypeFailure> failures,
                                          std::span<const ProfileLiteral> literals, UnsupportedDatatypePolicy policy,
                                          ProfileBudget& budget, Hook& hook) {
    const bool warnings = policy == UnsupportedDatatypePolicy::ignore_with_warning;
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-preflight"));
    const uint64_t n = definitions.size();
    TW_TRY_ASSIGN(std::vector<const ProfileDatatypeDefinition*> sorted, reserve_profile_datatype_references(n, budget));
    for (const ProfileDatatypeDefinition& row : definitions) sorted.push_back(&row);
    TW_TRY_STATUS(charge_profile_sort(budget, n));
    std::sort(sorted.begin(), sorted.end(), [](const ProfileDatatypeDefinition* a, const ProfileDatatypeDefinition* b) {
        if (a->datatype_iri != b->datatype_iri) return a->datatype_iri < b->datatype_iri;
        return compare_profile_bytes(a->statement_key, b->statement_key) < 0;
    });

    // Duplicates: the key of the second row of each run of one IRI; the
    // smallest of them stands for all.
    const ProfileBytes* duplicate_key = nullptr;
    for (size_t start = 0; start < sorted.size();) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-definition-group"));
        size_t end = start + 1;
        while (end < sorted.size() && sorted[end]->datatype_iri == sorted[start]->datatype_iri) {
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            ++end;
        }
        if (end - start >= 2) duplicate_key = smaller_profile_key(duplicate_key, &sorted[start + 1]->statement_key);
        start = end;
    }

    const ProfileBytes* builtin_key = nullptr;
    for (const ProfileDatatypeDefinition& row : definitions) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-definition-head"));
        TW_TRY_ASSIGN(bool built_in, is_owl2_datatype_map_iri(row.datatype_iri, budget));
        if (built_in) builtin_key = smaller_profile_key(builtin_key, &row.statement_key);
    }

    TW_TRY_ASSIGN(std::vector<std::string_view> domain,
                  reserve_profile_pairs_datatype(n, "profile defined datatype allocation failed", budget));
    collect_datatype_iri_slices(domain, sorted);
    domain.erase(std::unique(domain.begin(), domain.end()), domain.end());
    const uint64_t lookup = profile_lookup_work(domain.size());

    TW_TRY_ASSIGN(std::vector<std::string_view> unsupported,
                  reserve_profile_pairs_datatype(entity_uses.size(), "profile unsupported datatype allocation failed",
                                                 budget));
    for (const ProfileEntityUse& use : entity_uses) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-use"));
        if (use.kind != ProfileEntityKind::datatype) continue;
        TW_TRY_STATUS(charge_profile_work(budget, lookup));
        TW_TRY_ASSIGN(bool built_in, is_owl2_datatype_map_iri(use.iri, budget));
        if (!built_in && !detail::defined_in(domain, use.iri)) unsupported.push_back(use.iri);
    }
    TW_TRY_STATUS(charge_profile_sort(budget, unsupported.size()));
    std::sort(unsupported.begin(), unsupported.end());
    unsupported.erase(std::unique(unsupported.begin(), unsupported.end()), unsupported.end());

    if (warnings) {
        for (std::string_view iri : unsupported) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-opaque-warning"));
            if (!common::is_valid_utf8(iri))
                return common::fail(lib::encoded_invariant_error("validated unsupported datatype IRI is not UTF-8"));
            TW_TRY_STATUS(emit_profile_issue(issues, "UNSUPPORTED_DATATYPE_OPAQUE", kSeverityWarning,
                                             {"unsupported datatype is treated as opaque: ", iri}, "Datatype", budget));
        }
    }

    if (builtin_key != nullptr && (duplicate_key == nullptr || compare_profile_bytes(*builtin_key, *duplicate_key) < 0)) {
        TW_TRY_STATUS(detail::emit_definition_issue(issues, "BUILTIN_DATATYPE_REDEFINITION",
                                                    "built-in OWL datatypes cannot be redefined", budget));
    } else if (duplicate_key != nullptr) {
        TW_TRY_STATUS(detail::emit_definition_issue(issues, "DUPLICATE_DATATYPE_DEFINITION",
                                                    "each custom datatype must have exactly one definition", budget));
    } else {
        bool unsupported_reference = false;
        if (warnings) {
            TW_TRY_ASSIGN(unsupported_reference,
                          check_profile_datatype_references_with(definitions, domain, budget, hook));
        } else {
            unsupported_reference = !unsupported.empty();
        }
        if (unsupported_reference) {
            TW_TRY_STATUS(detail::emit_definition_issue(
                issues, "UNSUPPORTED_DATATYPE", "datatype is outside the implemented OWL 2 map and has no definition",
                budget));
        } else {
            TW_TRY_ASSIGN(bool cyclic, check_profile_datatype_definition_order(definitions, domain, budget, hook));
            if (cyclic) {
                TW_TRY_STATUS(detail::emit_definition_issue(issues, "RECURSIVE_DATATYPE_DEFINITION",
                                                            "custom datatype definitions must form an acyclic graph",
                                                            budget));
            } else {
                TW_TRY_STATUS(detail::emit_range_failure_issue(issues, sorted, failures, budget));
            }
        }
    }

    for (const ProfileLiteral& literal : literals) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-literal-datatype"));
        TW_TRY_STATUS(charge_profile_work(budget, lookup));
        if (detail::defined_in(domain, literal.datatype_iri)) {
            if (!common::is_valid_utf8(literal.datatype_iri))
                return common::fail(lib::encoded_invariant_error("validated literal datatype IRI is not UTF-8"));
            TW_TRY_STATUS(emit_profile_issue(
                issues, "CUSTOM_DATATYPE_LITERAL", kSeverityError,
                {"a datatype defined in the ontology has no lexical space and cannot be used on a literal: ",
                 literal.datatype_iri},
                detail::kLiteralConstructor, budget));
            continue;
        }
        if (!literal.failure) continue;
        switch (*literal.failure) {
            case DatatypeFailureKind::invalid_lexical_form:
            case DatatypeFailureKind::xml_literal_not_well_formed:
            case DatatypeFailureKind::xml_literal_dtd_markup: {
                const std::optional<ProfileDatatypeDiagnostic> diagnostic =
                    profile_datatype_failure_diagnostic(*literal.failure);
                if (!diagnostic)
                    return common::fail(lib::encoded_invariant_error("profile datatype failure kind is not recognized"));
                TW_TRY_STATUS(emit_profile_issue(issues, diagnostic->rule_id, kSeverityError, {diagnostic->message},
                                                 detail::kLiteralConstructor, budget));
                break;
            }
            case DatatypeFailureKind::unsupported_datatype:
                if (!warnings)
                    TW_TRY_STATUS(emit_profile_issue(issues, "UNSUPPORTED_DATATYPE", kSeverityError,
                                                     {"datatype is outside the implemented OWL 2 datatype map"},
                                                     detail::kLiteralConstructor, budget));
                break;
            default:
                return common::fail(
                    lib::encoded_invariant_error("profile literal retained a non-literal datatype failure"));
        }
    }
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-complete"));
    return {};
}

// The preflight of each walk: the session walks (compile checkpoints), the
// manifest walks (an optional handle polled) and the debug context walk
// (its own test checkpoints, always under the "error" policy).
ProfileStatus preflight_profile_datatypes_session(std::vector<ProfileIssue>& issues,
                                                  std::span<const ProfileEntityUse> entity_uses,
                                                  std::span<const ProfileDatatypeDefinition> definitions,
                                                  std::span<const ProfileDatatypeFailure> failures,
                                                  std::span<const ProfileLiteral> literals,
                                                  UnsupportedDatatypePolicy policy, ProfileBudget& budget,
                                                  lib::CompileCheckpointContext& context);
ProfileStatus preflight_profile_datatypes_cancellable(std::vector<ProfileIssue>& issues,
                                                      std::span<const ProfileEntityUse> entity_uses,
                                                      std::span<const ProfileDatatypeDefinition> definitions,
                                                      std::span<const ProfileDatatypeFailure> failures,
                                                      std::span<const ProfileLiteral> literals,
                                                      UnsupportedDatatypePolicy policy, ProfileBudget& budget,
                                                      lib::CancellationState* handle);
ProfileStatus preflight_profile_datatypes_debug_cancel(std::vector<ProfileIssue>& issues,
                                                       std::span<const ProfileEntityUse> entity_uses,
                                                       std::span<const ProfileDatatypeDefinition> definitions,
                                                       std::span<const ProfileDatatypeFailure> failures,
                                                       std::span<const ProfileLiteral> literals, ProfileBudget& budget,
                                                       uint64_t& checkpoint_counter, uint64_t armed_checkpoint);

// The failure recorder of the byte-view session walk.
ProfileStatus record_profile_datatype_failure_session_bytes(const EncodedView<ByteView>& view, uint32_t node_id,
                                                            AnonymousScopeMaps maps,
                                                            std::vector<ProfileDatatypeFailure>& failures,
                                                            ProfileBudget& budget,
                                                            named_classes::NamedClassBudget& literal_budget,
                                                            lib::CompileCheckpointContext& context);

extern template ProfileStatus preflight_profile_datatypes<SessionProfileHook>(
    std::vector<ProfileIssue>&, std::span<const ProfileEntityUse>, std::span<const ProfileDatatypeDefinition>,
    std::span<const ProfileDatatypeFailure>, std::span<const ProfileLiteral>, UnsupportedDatatypePolicy,
    ProfileBudget&, SessionProfileHook&);
extern template ProfileStatus preflight_profile_datatypes<CancellableProfileHook>(
    std::vector<ProfileIssue>&, std::span<const ProfileEntityUse>, std::span<const ProfileDatatypeDefinition>,
    std::span<const ProfileDatatypeFailure>, std::span<const ProfileLiteral>, UnsupportedDatatypePolicy,
    ProfileBudget&, CancellableProfileHook&);
extern template ProfileStatus preflight_profile_datatypes<DebugCancelProfileHook>(
    std::vector<ProfileIssue>&, std::span<const ProfileEntityUse>, std::span<const ProfileDatatypeDefinition>,
    std::span<const ProfileDatatypeFailure>, std::span<const ProfileLiteral>, UnsupportedDatatypePolicy,
    ProfileBudget&, DebugCancelProfileHook&);

}  // namespace tarnwick::encoded::profile::data_ranges
