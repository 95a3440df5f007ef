// Entity checks: for every distinct IRI the checked axioms use as an entity,
// whether it is used as more than one kind of property, as both class and
// datatype, as a built-in of the wrong kind, as an unknown name of a
// reserved W3C namespace, or without a declaration of the kind it is used
// as. The uses arrive sorted by IRI then kind, so the uses of one IRI are
// one run; the check allocates nothing and costs work linear in the uses
// plus one binary search of the declarations per use (charged as such; the
// lookups walk the sorted declarations alongside the uses).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "encoded/profile/hooks.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile::entities {

inline constexpr size_t kBuiltinEntityCount = 49;

// The built-in kind of an IRI of the built-in entity table (49 entries, the
// datatype map last), or none; one work unit per entry examined.
EncodedResult<std::optional<ProfileEntityKind>> classify_builtin_entity_iri(std::string_view iri,
                                                                           ProfileBudget& budget);
// True when the IRI begins with the rdf, rdfs, xsd or owl namespace, tested
// in that order at one work unit each.
EncodedResult<bool> is_reserved_vocabulary_iri(std::string_view iri, ProfileBudget& budget);

// Passes "profile-entity-preflight", "profile-entity-iri" per distinct IRI
// and "profile-entity-complete" (none when there are no uses), appending
// OWL2DL_PROPERTY_PUNNING, OWL2DL_CLASS_DATATYPE_PUNNING,
// OWL2DL_BUILTIN_ENTITY_KIND, OWL2DL_RESERVED_VOCABULARY and
// OWL2DL_MISSING_DECLARATION issues.
template <class Hook>
ProfileStatus check_profile_entities(const std::vector<ProfileEntityRow>& uses,
                                     const std::vector<ProfileEntityRow>& declarations,
                                     std::vector<ProfileIssue>& issues, ProfileBudget& budget, Hook& hook);

// The instances of the three hooks.
ProfileStatus check_profile_entities_session(const std::vector<ProfileEntityRow>& uses,
                                             const std::vector<ProfileEntityRow>& declarations,
                                             std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                             lib::CompileCheckpointContext& context);
ProfileStatus check_profile_entities_cancellable(const std::vector<ProfileEntityRow>& uses,
                                                 const std::vector<ProfileEntityRow>& declarations,
                                                 std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                 lib::CancellationState* handle);
ProfileStatus check_profile_entities_debug_cancel(const std::vector<ProfileEntityRow>& uses,
                                                  const std::vector<ProfileEntityRow>& declarations,
                                                  std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                                                  uint64_t& counter, uint64_t armed);

// ---- Definitions ---------------------------------------------------------------

namespace detail {

inline bool is_property_kind(ProfileEntityKind kind) {
    return kind == ProfileEntityKind::annotation_property || kind == ProfileEntityKind::data_property ||
           kind == ProfileEntityKind::object_property;
}

// Whether the declarations hold the same IRI and kind. The uses are asked
// about in ascending order, so one cursor walks the declarations once: a
// binary search per use rescanned long shared IRI prefixes at every probe.
// Each use is still charged a binary search's work.
struct DeclarationCursor {
    const std::vector<ProfileEntityRow>& declarations;
    size_t at = 0;
    bool is_declared(const ProfileEntityRow& use) {
        while (at < declarations.size()) {
            const auto c = compare_profile_entity_rows(declarations[at], use);
            if (c == 0) return true;
            if (c > 0) return false;
            ++at;
        }
        return false;
    }
};

EncodedStatus check_profile_entity_iri_text(std::string_view iri);

}  // namespace detail

template <class Hook>
ProfileStatus check_profile_entities(const std::vector<ProfileEntityRow>& uses,
                                     const std::vector<ProfileEntityRow>& declarations,
                                     std::vector<ProfileIssue>& issues, ProfileBudget& budget, Hook& hook) {
    if (uses.empty()) return {};
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-entity-preflight"));
    const uint64_t lookup = profile_lookup_work(declarations.size());
    detail::DeclarationCursor declared{declarations};
    size_t begin = 0;
    while (begin < uses.size()) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-entity-iri"));
        const std::string& iri = uses[begin].iri;
        // The first comparison is free; each further one costs a unit,
        // including the one that ends the run.
        size_t end = begin + 1;
        if (end < uses.size() && uses[end].iri == iri) {
            ++end;
            while (true) {
                TW_TRY_STATUS(charge_profile_work(budget, 1));
                if (end >= uses.size() || uses[end].iri != iri) break;
                ++end;
            }
        }
        const uint64_t k = end - begin;
        TW_TRY_STATUS(detail::check_profile_entity_iri_text(iri));

        TW_TRY_STATUS(charge_profile_work(budget, k));
        uint64_t properties = 0;
        bool as_class = false, as_datatype = false;
        for (size_t i = begin; i < end; ++i) {
            if (detail::is_property_kind(uses[i].kind)) ++properties;
            as_class = as_class || uses[i].kind == ProfileEntityKind::class_;
            as_datatype = as_datatype || uses[i].kind == ProfileEntityKind::datatype;
        }
        if (properties >= 2)
            TW_TRY_STATUS(emit_profile_issue(issues, "OWL2DL_PROPERTY_PUNNING", kSeverityError,
                                             {"IRI is used for more than one property kind: ", iri}, std::nullopt,
                                             budget));
        TW_TRY_STATUS(charge_profile_work(budget, k > UINT64_MAX / 2 ? UINT64_MAX : 2 * k));
        if (as_class && as_datatype)
            TW_TRY_STATUS(emit_profile_issue(issues, "OWL2DL_CLASS_DATATYPE_PUNNING", kSeverityError,
                                             {"IRI is used as both class and datatype: ", iri}, std::nullopt, budget));

        TW_TRY_ASSIGN(bool reserved, is_reserved_vocabulary_iri(iri, budget));
        if (reserved) {
            TW_TRY_ASSIGN(std::optional<ProfileEntityKind> builtin, classify_builtin_entity_iri(iri, budget));
            if (builtin) {
                TW_TRY_STATUS(charge_profile_work(budget, k));
                for (size_t i = begin; i < end; ++i) {
                    if (uses[i].kind != *builtin) {
                        TW_TRY_STATUS(emit_profile_issue(issues, "OWL2DL_BUILTIN_ENTITY_KIND", kSeverityError,
                                                         {"built-in IRI is used with an illegal entity kind: ", iri},
                                                         std::nullopt, budget));
                        break;
                    }
                }
                begin = end;
                continue;
            }
            TW_TRY_STATUS(emit_profile_issue(issues, "OWL2DL_RESERVED_VOCABULARY", kSeverityError,
                                             {"reserved vocabulary IRI is not an OWL 2 built-in entity: ", iri},
                                             std::nullopt, budget));
        }
        for (size_t i = begin; i < end; ++i) {
            TW_TRY_STATUS(charge_profile_work(budget, lookup));
            if (uses[i].kind == ProfileEntityKind::named_individual) continue;
            if (!declared.is_declared(uses[i]))
                TW_TRY_STATUS(emit_profile_issue(
                    issues, "OWL2DL_MISSING_DECLARATION", kSeverityError,
                    {"used ", profile_entity_kind_word(uses[i].kind), " is not declared: ", iri}, std::nullopt,
                    budget));
        }
        begin = end;
    }
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-entity-complete"));
    return {};
}

}  // namespace tarnwick::encoded::profile::entities

