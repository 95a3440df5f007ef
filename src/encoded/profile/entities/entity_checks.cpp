// The built-in entity table and the reserved namespaces, searched in their
// fixed order at one work unit per entry.
#include "encoded/profile/entities/entity_checks.hpp"

#include "common/utf8.hpp"
#include "encoded/profile/data_ranges/datatype_map.hpp"

namespace tarnwick::encoded::profile::entities {

namespace {

// Decides whether an IRI is a built-in entity, and of which kind, or merely lies in a reserved
// namespace. Both lookups are linear scans over constant tables that charge the budget entry by
// entry, so the order of a table is part of its cost. The entity check asks about the namespace
// first and consults the built-in table only for a reserved IRI.
struct BuiltinEntity {
    std::string_view iri;
    ProfileEntityKind kind;
};

#define TW_RDFS "http://www.w3.org/2000/01/rdf-schema#"
#define TW_OWL "http://www.w3.org/2002/07/owl#"
// Position sets the price of a hit: owl:Thing costs 1 unit and rdfs:label, the seventh entry,
// costs 7. Reordering the rows changes the work charged.
constexpr std::array<BuiltinEntity, 15> kBuiltinNonDatatypes = {{
    {TW_OWL "Thing", ProfileEntityKind::class_},
    {TW_OWL "Nothing", ProfileEntityKind::class_},
    {TW_OWL "topObjectProperty", ProfileEntityKind::object_property},
    {TW_OWL "bottomObjectProperty", ProfileEntityKind::object_property},
    {TW_OWL "topDataProperty", ProfileEntityKind::data_property},
    {TW_OWL "bottomDataProperty", ProfileEntityKind::data_property},
    {TW_RDFS "label", ProfileEntityKind::annotation_property},
    {TW_RDFS "comment", ProfileEntityKind::annotation_property},
    {TW_RDFS "seeAlso", ProfileEntityKind::annotation_property},
    {TW_RDFS "isDefinedBy", ProfileEntityKind::annotation_property},
    {TW_OWL "deprecated", ProfileEntityKind::annotation_property},
    {TW_OWL "versionInfo", ProfileEntityKind::annotation_property},
    {TW_OWL "priorVersion", ProfileEntityKind::annotation_property},
    {TW_OWL "backwardCompatibleWith", ProfileEntityKind::annotation_property},
    {TW_OWL "incompatibleWith", ProfileEntityKind::annotation_property},
}};
#undef TW_RDFS
#undef TW_OWL

// The closing '#' is part of each prefix, so an IRI that merely continues the name before it does
// not match.
constexpr std::array<std::string_view, 4> kReservedNamespaces = {
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "http://www.w3.org/2000/01/rdf-schema#",
    "http://www.w3.org/2001/XMLSchema#",
    "http://www.w3.org/2002/07/owl#",
};

}  // namespace

// The entity check calls this once per distinct IRI, before the text can go into an issue message.
EncodedStatus detail::check_profile_entity_iri_text(std::string_view iri) {
    if (!common::is_valid_utf8(iri)) return common::fail(profile_entity_iri_not_utf8_error());
    return {};
}

EncodedResult<std::optional<ProfileEntityKind>> classify_builtin_entity_iri(std::string_view iri,
                                                                           ProfileBudget& budget) {
    for (const BuiltinEntity& entry : kBuiltinNonDatatypes) {
        // Charged before the comparison, so the matching entry is paid for too.
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        if (entry.iri == iri) return std::optional<ProfileEntityKind>(entry.kind);
    }
    for (std::string_view entry : data_ranges::kOwl2DatatypeMap) {
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        if (entry == iri) return std::optional<ProfileEntityKind>(ProfileEntityKind::datatype);
    }
    // An empty optional is a successful answer, distinct from the error returned when the budget
    // runs out.
    return std::optional<ProfileEntityKind>();
}

EncodedResult<bool> is_reserved_vocabulary_iri(std::string_view iri, ProfileBudget& budget) {
    for (std::string_view ns : kReservedNamespaces) {
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        // The bare namespace IRI counts as reserved too, as a string starts with itself.
        if (iri.starts_with(ns)) return true;
    }
    return false;
}

}  // namespace tarnwick::encoded::profile::entities
