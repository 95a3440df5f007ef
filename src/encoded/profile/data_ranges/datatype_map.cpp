// The map is searched linearly in its fixed order because the profile's
// work charge is per entry examined; the family tests are free.
#include "encoded/profile/data_ranges/datatype_map.hpp"

#include <algorithm>

namespace tarnwick::encoded::profile::data_ranges {

// Decides which datatype IRIs are built in, which belong to the numeric or string facet family,
// whether a text is a basic language range, and which rule and message a failure kind gets. One
// IRI table serves both the charged map search and the free family tests, which look at slices of
// it by index. The reference check joins that table with the sorted keys of the defined datatypes
// and stops at the first name found in neither. Its two plain entry points differ only in the hook
// they build. Reordering the table changes both the charges and the families.
#define TW_XSD "http://www.w3.org/2001/XMLSchema#"
#define TW_RDF "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
#define TW_RDFS "http://www.w3.org/2000/01/rdf-schema#"
#define TW_OWL "http://www.w3.org/2002/07/owl#"

// Positions carry meaning: 0 to 15 are the numeric family, 16 to 18 are boolean, float and double,
// 19 to 26 are the string family and 27 to 33 the rest. Each macro joins the literal after it into
// one full IRI. Dropping an entry would still compile and leave an empty view at the end.
const std::array<std::string_view, kOwl2DatatypeMapSize> kOwl2DatatypeMap = {
    TW_OWL "real",          TW_OWL "rational",           TW_XSD "decimal",         TW_XSD "integer",
    TW_XSD "nonNegativeInteger", TW_XSD "positiveInteger", TW_XSD "nonPositiveInteger", TW_XSD "negativeInteger",
    TW_XSD "long",          TW_XSD "int",                TW_XSD "short",           TW_XSD "byte",
    TW_XSD "unsignedLong",  TW_XSD "unsignedInt",        TW_XSD "unsignedShort",   TW_XSD "unsignedByte",
    TW_XSD "boolean",       TW_XSD "float",              TW_XSD "double",          TW_RDF "PlainLiteral",
    TW_XSD "string",        TW_XSD "normalizedString",   TW_XSD "token",           TW_XSD "language",
    TW_XSD "Name",          TW_XSD "NCName",             TW_XSD "NMTOKEN",         TW_XSD "hexBinary",
    TW_XSD "base64Binary",  TW_XSD "anyURI",             TW_XSD "dateTime",        TW_XSD "dateTimeStamp",
    TW_RDF "XMLLiteral",    TW_RDFS "Literal",
};

#undef TW_XSD
#undef TW_RDF
#undef TW_RDFS
#undef TW_OWL

namespace {

// One past xsd:unsignedByte at index 15, so boolean, float and double fall outside the numeric
// family.
constexpr size_t kNumericFamilyEnd = 16;
constexpr size_t kStringFamilyBegin = 19;
// One past xsd:NMTOKEN at index 26, so xsd:hexBinary is already outside. The string family starts
// at 19 with rdf:PlainLiteral.
constexpr size_t kStringFamilyEnd = 27;

bool in_map_range(std::string_view iri, size_t begin, size_t end) {
    // A miss returns the end of the slice, not of the table, so that is what the result is
    // compared with. Searching 0 to 16 for xsd:float gives position 16 and therefore false.
    return std::find(kOwl2DatatypeMap.begin() + begin, kOwl2DatatypeMap.begin() + end, iri) !=
           kOwl2DatatypeMap.begin() + end;
}

// Plain range tests do not depend on the locale, and bytes outside ASCII fail both of them.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

EncodedResult<bool> is_owl2_datatype_map_iri(std::string_view iri, ProfileBudget& budget) {
    for (std::string_view entry : kOwl2DatatypeMap) {
        // xsd:string at index 20 costs 21 units. If the charge fails, the caller gets an error and
        // not a false answer.
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        if (entry == iri) return true;
    }
    return false;
}

bool is_numeric_facet_datatype(std::string_view iri) { return in_map_range(iri, 0, kNumericFamilyEnd); }

bool is_string_facet_datatype(std::string_view iri) {
    return in_map_range(iri, kStringFamilyBegin, kStringFamilyEnd);
}

bool is_basic_language_range(std::string_view text) {
    // The star is accepted only as the whole text; in "en-*" it reaches the character test below
    // and fails.
    if (text == "*") return true;
    if (text.empty()) return false;
    size_t start = 0;
    bool first = true;
    while (true) {
        const size_t dash = text.find('-', start);
        // For "en-US" the first piece runs from 0 to the dash at 2, and the next starts at 3.
        // Without a further dash, npos as the length takes the rest of the text.
        const std::string_view piece = text.substr(start, dash == std::string_view::npos ? dash : dash - start);
        // The empty test also refuses leading, trailing and doubled dashes. After "en-" the start
        // is 3, equal to the size, where substr gives an empty piece and does not throw.
        if (piece.empty() || piece.size() > 8) return false;
        // Digits are allowed only after the first piece, so "en-1" passes and "1-en" fails.
        for (char c : piece)
            if (!(is_ascii_letter(c) || (!first && is_ascii_digit(c)))) return false;
        if (dash == std::string_view::npos) return true;
        start = dash + 1;
        first = false;
    }
}

std::optional<ProfileDatatypeDiagnostic> profile_datatype_failure_diagnostic(uint8_t failure_kind) {
    // There is no default case, so a byte that matches no case leaves the switch and yields no
    // diagnostic.
    switch (static_cast<DatatypeFailureKind>(failure_kind)) {
        case DatatypeFailureKind::invalid_lexical_form:
            return ProfileDatatypeDiagnostic{"INVALID_LITERAL", "literal lexical form is outside the datatype lexical space"};
        case DatatypeFailureKind::xml_literal_not_well_formed:
            return ProfileDatatypeDiagnostic{"INVALID_LITERAL", "rdf:XMLLiteral is not a well-formed XML fragment"};
        case DatatypeFailureKind::xml_literal_dtd_markup:
            return ProfileDatatypeDiagnostic{"INVALID_LITERAL", "rdf:XMLLiteral forbids DTD and entity declarations"};
        case DatatypeFailureKind::unsupported_without_definition:
            return ProfileDatatypeDiagnostic{"UNSUPPORTED_DATATYPE",
                                             "datatype is outside the implemented OWL 2 map and has no definition"};
        case DatatypeFailureKind::unsupported_datatype:
            return ProfileDatatypeDiagnostic{"UNSUPPORTED_DATATYPE",
                                             "datatype is outside the implemented OWL 2 datatype map"};
        case DatatypeFailureKind::illegal_facet:
            return ProfileDatatypeDiagnostic{"ILLEGAL_DATATYPE_FACET",
                                             "facet is not legal for the restricted OWL 2 datatype"};
        case DatatypeFailureKind::invalid_facet_value:
            return ProfileDatatypeDiagnostic{"INVALID_FACET_VALUE",
                                             "facet literal has the wrong datatype or value domain"};
        case DatatypeFailureKind::invalid_language_range:
            return ProfileDatatypeDiagnostic{"INVALID_FACET_VALUE",
                                             "rdf:langRange requires an RFC 4647 basic language range"};
        // This table has no text for a bad pattern; profile_datatype_definition_diagnostic
        // supplies one before it falls back to this function.
        case DatatypeFailureKind::invalid_pattern:
            break;
    }
    return std::nullopt;
}

void collect_datatype_key_slices(std::span<const ProfileDatatypeDefinition* const> rows,
                                 std::vector<std::string_view>& out) {
    // The views borrow from the rows, which must stay alive and unchanged while the list is in
    // use.
    for (const ProfileDatatypeDefinition* row : rows) out.push_back(row->datatype_iri);
}

template <class Hook>
ProfileResult<bool> check_profile_datatype_references_with(std::span<const ProfileDatatypeDefinition> rows,
                                                           std::span<const std::string_view> defined_keys,
                                                           ProfileBudget& budget, Hook& hook) {
    // The price depends only on the number of defined keys, so it is worked out once for all
    // references.
    const uint64_t lookup = profile_lookup_work(defined_keys.size());
    for (const ProfileDatatypeDefinition& row : rows) {
        for (const std::string& reference : row.references) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-definition-reference"));
            // The binary search is charged even when the map settles the question: a reference to
            // xsd:integer costs the lookup plus 4 units for its place at index 3.
            TW_TRY_STATUS(charge_profile_work(budget, lookup));
            TW_TRY_ASSIGN(bool built_in, is_owl2_datatype_map_iri(reference, budget));
            if (built_in) continue;
            // The keys must be sorted in string_view order, or a defined datatype could be missed
            // and reported as unresolved.
            if (!std::binary_search(defined_keys.begin(), defined_keys.end(), std::string_view(reference)))
                return true;
        }
    }
    // Also the answer when there are no rows or none of them names a datatype.
    return false;
}

ProfileResult<bool> check_profile_datatype_references_checkpointed(std::span<const ProfileDatatypeDefinition> rows,
                                                                   std::span<const std::string_view> defined_keys,
                                                                   ProfileBudget& budget,
                                                                   lib::CompileCheckpointContext& context) {
    SessionProfileHook hook{&context};
    return check_profile_datatype_references_with(rows, defined_keys, budget, hook);
}

ProfileResult<bool> check_profile_datatype_references(std::span<const ProfileDatatypeDefinition> rows,
                                                      std::span<const std::string_view> defined_keys,
                                                      ProfileBudget& budget, lib::CancellationState* handle) {
    CancellableProfileHook hook{handle};
    return check_profile_datatype_references_with(rows, defined_keys, budget, hook);
}

// The template body is in this source file, so other files can link only against the hook types
// instantiated here. A new hook type needs its own line.
#define TW_INSTANTIATE(Hook)                                                                              \
    template ProfileResult<bool> check_profile_datatype_references_with<Hook>(                                  \
        std::span<const ProfileDatatypeDefinition>, std::span<const std::string_view>, ProfileBudget&, Hook&)
TW_INSTANTIATE(SessionProfileHook);
TW_INSTANTIATE(CancellableProfileHook);
TW_INSTANTIATE(DebugCancelProfileHook);
#undef TW_INSTANTIATE

}  // namespace tarnwick::encoded::profile::data_ranges
