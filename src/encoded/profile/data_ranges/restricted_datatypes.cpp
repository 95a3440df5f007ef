// The facet tables: which facet IRIs exist, which datatypes take which, and
// what value class each needs.
#include "encoded/profile/data_ranges/restricted_datatypes.hpp"

namespace tarnwick::encoded::profile::data_ranges {

namespace {

// Sorts facet and datatype IRIs into classes and judges a facet value by those classes. The two
// classifiers work on the IRI alone, by exact and case-sensitive comparison, and give other or
// unknown for what they do not recognise. The judge then first asks whether the datatype takes the
// facet class and only after that whether the value has the right kind. The macro lets the
// preprocessor join prefix and local name into one literal.
#define TW_XSD "http://www.w3.org/2001/XMLSchema#"
constexpr std::string_view kBoundFacets[] = {TW_XSD "minInclusive", TW_XSD "minExclusive", TW_XSD "maxInclusive",
                                             TW_XSD "maxExclusive"};
constexpr std::string_view kLengthFacets[] = {TW_XSD "length", TW_XSD "minLength", TW_XSD "maxLength"};
constexpr std::string_view kPatternFacet = TW_XSD "pattern";
#undef TW_XSD

// N is deduced from the array, so a table can gain or lose an entry without a change here.
template <size_t N>
bool is_one_of(std::string_view iri, const std::string_view (&candidates)[N]) {
    for (std::string_view candidate : candidates)
        if (candidate == iri) return true;
    return false;
}

}  // namespace

ProfileFacetClass classify_profile_facet(std::string_view facet_iri) {
    if (is_one_of(facet_iri, kBoundFacets)) return ProfileFacetClass::bound;
    if (is_one_of(facet_iri, kLengthFacets)) return ProfileFacetClass::length;
    if (facet_iri == kPatternFacet) return ProfileFacetClass::pattern;
    if (facet_iri == kRdfLangRange) return ProfileFacetClass::language_range;
    return ProfileFacetClass::other;
}

ProfileFacetDatatype classify_profile_facet_datatype(std::string_view iri) {
    constexpr std::string_view xsd = "http://www.w3.org/2001/XMLSchema#";
    // These two tests must precede the prefix branch, which returns unknown for every XSD name it
    // does not list; an XSD type accepted here would otherwise be lost.
    if (is_numeric_facet_datatype(iri)) return ProfileFacetDatatype::numeric;
    if (is_string_facet_datatype(iri)) return ProfileFacetDatatype::string;
    // substr shortens its count for an IRI shorter than the prefix, so the comparison is simply
    // false. The second substr runs only after a match, which keeps its start within the text.
    if (iri.substr(0, xsd.size()) == xsd) {
        const std::string_view local = iri.substr(xsd.size());
        if (local == "float") return ProfileFacetDatatype::float_;
        if (local == "double") return ProfileFacetDatatype::double_;
        if (local == "dateTime" || local == "dateTimeStamp") return ProfileFacetDatatype::date_time;
        if (local == "hexBinary" || local == "base64Binary") return ProfileFacetDatatype::binary;
        if (local == "anyURI") return ProfileFacetDatatype::uri;
        if (local == "boolean") return ProfileFacetDatatype::no_facets;
        return ProfileFacetDatatype::unknown;
    }
    if (iri == "http://www.w3.org/2000/01/rdf-schema#Literal" ||
        iri == "http://www.w3.org/1999/02/22-rdf-syntax-ns#XMLLiteral")
        return ProfileFacetDatatype::no_facets;
    return ProfileFacetDatatype::unknown;
}

// The datatype picks the facet class it takes, and a facet of another class is illegal_facet
// whatever its value. For float_, a bound with a numeric value gives invalid_facet_value, while a
// length facet gives illegal_facet.
OptionalDatatypeFailure judge_profile_value_facet(ProfileFacetDatatype datatype, ProfileFacetClass facet,
                                                  const ProfileLiteralValue& value) {
    const auto needs = [&](bool legal_value) {
        return legal_value ? OptionalDatatypeFailure() : OptionalDatatypeFailure(DatatypeFailureKind::invalid_facet_value);
    };
    const OptionalDatatypeFailure illegal(DatatypeFailureKind::illegal_facet);
    switch (datatype) {
        case ProfileFacetDatatype::numeric:
            // The value kind must match the datatype's own alternative: float, double and numeric
            // values do not stand in for each other.
            return facet == ProfileFacetClass::bound ? needs(std::holds_alternative<ProfileLiteralNumeric>(value))
                                                     : illegal;
        case ProfileFacetDatatype::float_:
            return facet == ProfileFacetClass::bound ? needs(std::holds_alternative<ProfileLiteralFloat>(value))
                                                     : illegal;
        case ProfileFacetDatatype::double_:
            return facet == ProfileFacetClass::bound ? needs(std::holds_alternative<ProfileLiteralDouble>(value))
                                                     : illegal;
        case ProfileFacetDatatype::date_time:
            return facet == ProfileFacetClass::bound ? needs(std::holds_alternative<ProfileLiteralDateTime>(value))
                                                     : illegal;
        case ProfileFacetDatatype::binary:
            // Here the value describes a length, so it is a non-negative integer and not a binary
            // literal.
            return facet == ProfileFacetClass::length ? needs(is_profile_non_negative_integer(value)) : illegal;
        // string, uri, no_facets and unknown have no case above, so they end here whatever the
        // facet or value.
        default:
            return illegal;
    }
}

}  // namespace tarnwick::encoded::profile::data_ranges
