// Entity checks: for every distinct IRI the checked axioms use as an entity,
// whether it is used as more than one kind of property, as both class and
// datatype, as a built-in of the wrong kind, as an unknown name of a
// reserved W3C namespace, or without a declaration of the kind it is used
// as. The uses arrive sorted by IRI then kind, so the uses of one IRI are
// one run; the check allocates nothing and costs work linear in the uses
// plus one binary search of the declarations per use.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "encoded/accessors.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile {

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

// The kind named by a validated entity-kind field, which must be an enum
// whose bytes are one of the six kind words.
template <class View>
EncodedResult<ProfileEntityKind> decode_profile_entity_kind(const ResolvedComponent<View>& component);

}  // namespace tarnwick::encoded::profile

