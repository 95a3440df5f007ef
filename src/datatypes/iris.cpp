// The datatype map as one table. Lookups are linear over 34 entries after a
// namespace test; the map is consulted per node and facet, never per value.
#include "datatypes/iris.hpp"

#include <array>
#include <string>

namespace tarnwick::datatypes {

namespace {

// The namespace and the local name are kept apart so that an IRI can be compared without joining
// strings.
struct Entry {
    BuiltinDatatype datatype;
    std::string_view name_space;
    std::string_view local;
    DatatypeFamily family;
};

// Rows must stand in the order of the enumerators, because builtin_datatype_iri and
// builtin_datatype_family use the enumerator's value as the index. A row out of place would give
// another datatype's IRI and family without any error. Too many rows do not compile, but a missing
// one would leave a zero-filled entry at the end.
constexpr std::array<Entry, kBuiltinDatatypeCount> kEntries = {{
    {BuiltinDatatype::rdfs_literal, kRdfsNamespace, "Literal", DatatypeFamily::universal},
    {BuiltinDatatype::owl_real, kOwlNamespace, "real", DatatypeFamily::numeric},
    {BuiltinDatatype::owl_rational, kOwlNamespace, "rational", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_decimal, kXsdNamespace, "decimal", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_integer, kXsdNamespace, "integer", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_non_negative_integer, kXsdNamespace, "nonNegativeInteger", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_positive_integer, kXsdNamespace, "positiveInteger", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_non_positive_integer, kXsdNamespace, "nonPositiveInteger", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_negative_integer, kXsdNamespace, "negativeInteger", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_long, kXsdNamespace, "long", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_int, kXsdNamespace, "int", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_short, kXsdNamespace, "short", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_byte, kXsdNamespace, "byte", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_unsigned_long, kXsdNamespace, "unsignedLong", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_unsigned_int, kXsdNamespace, "unsignedInt", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_unsigned_short, kXsdNamespace, "unsignedShort", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_unsigned_byte, kXsdNamespace, "unsignedByte", DatatypeFamily::numeric},
    {BuiltinDatatype::xsd_float, kXsdNamespace, "float", DatatypeFamily::ieee_float},
    {BuiltinDatatype::xsd_double, kXsdNamespace, "double", DatatypeFamily::ieee_double},
    {BuiltinDatatype::xsd_string, kXsdNamespace, "string", DatatypeFamily::string},
    {BuiltinDatatype::xsd_normalized_string, kXsdNamespace, "normalizedString", DatatypeFamily::string},
    {BuiltinDatatype::xsd_token, kXsdNamespace, "token", DatatypeFamily::string},
    {BuiltinDatatype::xsd_language, kXsdNamespace, "language", DatatypeFamily::string},
    {BuiltinDatatype::xsd_name, kXsdNamespace, "Name", DatatypeFamily::string},
    {BuiltinDatatype::xsd_ncname, kXsdNamespace, "NCName", DatatypeFamily::string},
    {BuiltinDatatype::xsd_nmtoken, kXsdNamespace, "NMTOKEN", DatatypeFamily::string},
    {BuiltinDatatype::rdf_plain_literal, kRdfNamespace, "PlainLiteral", DatatypeFamily::string},
    {BuiltinDatatype::xsd_boolean, kXsdNamespace, "boolean", DatatypeFamily::boolean},
    {BuiltinDatatype::xsd_any_uri, kXsdNamespace, "anyURI", DatatypeFamily::any_uri},
    {BuiltinDatatype::xsd_hex_binary, kXsdNamespace, "hexBinary", DatatypeFamily::hex_binary},
    {BuiltinDatatype::xsd_base64_binary, kXsdNamespace, "base64Binary", DatatypeFamily::base64_binary},
    {BuiltinDatatype::xsd_date_time, kXsdNamespace, "dateTime", DatatypeFamily::date_time},
    {BuiltinDatatype::xsd_date_time_stamp, kXsdNamespace, "dateTimeStamp", DatatypeFamily::date_time},
    {BuiltinDatatype::rdf_xml_literal, kRdfNamespace, "XMLLiteral", DatatypeFamily::xml_literal},
}};

// Full IRIs, built once from the table.
const std::array<std::string, kBuiltinDatatypeCount>& full_iris() {
    // A function-local static is built on first use, and that is thread-safe in C++. The strings
    // then live until the program ends, so the views returned by builtin_datatype_iri stay valid
    // for callers.
    static const std::array<std::string, kBuiltinDatatypeCount> iris = [] {
        std::array<std::string, kBuiltinDatatypeCount> out;
        for (size_t i = 0; i < kEntries.size(); ++i)
            out[i] = std::string(kEntries[i].name_space) + std::string(kEntries[i].local);
        return out;
    }();
    return iris;
}

// With the total length equal, the prefix and the suffix cover the IRI exactly and cannot overlap,
// so this is full equality without building the joined string. The comparison is case-sensitive.
bool is_namespaced(std::string_view iri, std::string_view name_space, std::string_view local) {
    return iri.size() == name_space.size() + local.size() && iri.starts_with(name_space) && iri.ends_with(local);
}

// Decodes one UTF-8 scalar at `i`; invalid bytes are returned as themselves.
char32_t next_code_point(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes follow: three from 0xF0, two from 0xE0, one from 0xC0,
    // and none for ASCII or a stray continuation byte.
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end of the text is handled like a single byte. Moving on by one
    // byte keeps the caller's loop advancing and prevents a read past the end.
    if (extra == 0 || i + extra >= s.size()) {
        ++i;
        return c;
    }
    // The mask keeps the payload bits of the lead byte, 5, 4 or 3 of them for one, two or three
    // following bytes. Each following byte then adds six bits: E3 80 80 gives 3, then 0xC0, then
    // 0x3000, the ideographic space that is_space_or_control detects.
    char32_t cp = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += extra + 1;
    return cp;
}

bool is_space_or_control(char32_t cp) {
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;  // controls, space, U+0085, U+00A0
    // These are the Unicode spaces and line separators beyond U+00A0. The range ends at U+200A, so
    // the zero-width space U+200B is not among them.
    if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
        cp == 0x205F || cp == 0x3000)
        return true;
    return false;
}

}  // namespace

// An IRI that is not in the table gives nullopt, which callers use to tell an unknown datatype
// from an implemented one.
std::optional<BuiltinDatatype> builtin_datatype(std::string_view iri) {
    for (const auto& entry : kEntries)
        if (is_namespaced(iri, entry.name_space, entry.local)) return entry.datatype;
    return std::nullopt;
}

std::string_view builtin_datatype_iri(BuiltinDatatype datatype) { return full_iris()[static_cast<size_t>(datatype)]; }

DatatypeFamily builtin_datatype_family(BuiltinDatatype datatype) {
    return kEntries[static_cast<size_t>(datatype)].family;
}

// The patterns use XML Schema regex syntax, where a pattern must match the whole string and \i and
// \c stand for the characters that may start and continue an XML name. Datatypes outside the
// string family give nullopt.
std::optional<std::string_view> builtin_string_pattern(BuiltinDatatype datatype) {
    switch (datatype) {
        case BuiltinDatatype::xsd_string:
        case BuiltinDatatype::rdf_plain_literal: return "[\\s\\S]*";  // `.` leaves out line ends
        case BuiltinDatatype::xsd_normalized_string: return "[^\t\n\r]*";
        // Single spaces are allowed only between runs of other characters, so leading, trailing
        // and doubled spaces fail: "a b" matches and "a  b" does not. The outer question mark
        // admits the empty string.
        case BuiltinDatatype::xsd_token: return "([^\t\n\r ]+( [^\t\n\r ]+)*)?";
        case BuiltinDatatype::xsd_language: return "[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8})*";
        case BuiltinDatatype::xsd_name: return "\\i\\c*";
        // The bracketed subtraction takes the colon out of both classes, which is the only
        // difference from the Name pattern.
        case BuiltinDatatype::xsd_ncname: return "[\\i-[:]][\\c-[:]]*";
        case BuiltinDatatype::xsd_nmtoken: return "\\c+";
        default: return std::nullopt;
    }
}

bool is_implemented_datatype_iri(std::string_view iri) { return builtin_datatype(iri).has_value(); }

// Gives the number kind and the built-in bounds of a numeric datatype; any other IRI gives
// nullopt. A bound that is not assigned in the switch means no limit on that side.
std::optional<NumericDatatypeInfo> numeric_datatype_info(std::string_view iri) {
    auto datatype = builtin_datatype(iri);
    if (!datatype || builtin_datatype_family(*datatype) != DatatypeFamily::numeric) return std::nullopt;
    NumericDatatypeInfo info;
    // Most rows are integer types, so this is the starting value and only real, rational and
    // decimal replace it.
    info.kind = NumericKind::integer;
    switch (*datatype) {
        case BuiltinDatatype::owl_real: info.kind = NumericKind::real; break;
        case BuiltinDatatype::owl_rational: info.kind = NumericKind::rational; break;
        case BuiltinDatatype::xsd_decimal: info.kind = NumericKind::decimal; break;
        case BuiltinDatatype::xsd_integer: break;
        case BuiltinDatatype::xsd_non_negative_integer: info.min = 0; break;
        case BuiltinDatatype::xsd_positive_integer: info.min = 1; break;
        case BuiltinDatatype::xsd_non_positive_integer: info.max = 0; break;
        case BuiltinDatatype::xsd_negative_integer: info.max = -1; break;
        case BuiltinDatatype::xsd_long:
            info.min = INT64_MIN;
            info.max = INT64_MAX;
            break;
        case BuiltinDatatype::xsd_int:
            info.min = INT32_MIN;
            info.max = INT32_MAX;
            break;
        case BuiltinDatatype::xsd_short:
            info.min = INT16_MIN;
            info.max = INT16_MAX;
            break;
        case BuiltinDatatype::xsd_byte:
            info.min = INT8_MIN;
            info.max = INT8_MAX;
            break;
        case BuiltinDatatype::xsd_unsigned_long:
            info.min = 0;
            // 2^64 - 1 does not fit a signed 64-bit integer. All four unsigned types therefore put
            // their upper bound in max_unsigned and leave max alone, so a reader of the result
            // must look at both fields.
            info.max_unsigned = UINT64_MAX;
            break;
        case BuiltinDatatype::xsd_unsigned_int:
            info.min = 0;
            info.max_unsigned = UINT32_MAX;
            break;
        case BuiltinDatatype::xsd_unsigned_short:
            info.min = 0;
            info.max_unsigned = UINT16_MAX;
            break;
        case BuiltinDatatype::xsd_unsigned_byte:
            info.min = 0;
            info.max_unsigned = UINT8_MAX;
            break;
        default: break;
    }
    return info;
}

// Recognises the facet by its IRI alone and says nothing about whether a given datatype accepts
// it. langRange is the one facet from the RDF namespace; the same local name under the XSD
// namespace is not recognised.
std::optional<FacetKind> facet_kind(std::string_view facet_iri) {
    struct Facet {
        std::string_view name_space;
        std::string_view local;
        FacetKind kind;
    };
    static constexpr Facet facets[] = {
        {kXsdNamespace, "minInclusive", FacetKind::min_inclusive},
        {kXsdNamespace, "minExclusive", FacetKind::min_exclusive},
        {kXsdNamespace, "maxInclusive", FacetKind::max_inclusive},
        {kXsdNamespace, "maxExclusive", FacetKind::max_exclusive},
        {kXsdNamespace, "length", FacetKind::length},
        {kXsdNamespace, "minLength", FacetKind::min_length},
        {kXsdNamespace, "maxLength", FacetKind::max_length},
        {kXsdNamespace, "pattern", FacetKind::pattern},
        {kRdfNamespace, "langRange", FacetKind::lang_range},
    };
    for (const auto& f : facets)
        if (is_namespaced(facet_iri, f.name_space, f.local)) return f.kind;
    return std::nullopt;
}

// Narrows facet_kind to the three length facets. A known facet of another kind gives nullopt just
// like an unknown IRI.
std::optional<LengthFacetKind> length_facet_kind(std::string_view facet_iri) {
    auto kind = facet_kind(facet_iri);
    if (!kind) return std::nullopt;
    switch (*kind) {
        case FacetKind::length: return LengthFacetKind::exact;
        case FacetKind::min_length: return LengthFacetKind::minimum;
        case FacetKind::max_length: return LengthFacetKind::maximum;
        default: return std::nullopt;
    }
}

// This is a shape test and not a full IRI parse: the text must be nonempty, contain a colon
// somewhere and hold no space or control character. "urn:x" passes, while "integer" and "urn:a b"
// fail with the same error.
DatatypeStatus check_datatype_iri(std::string_view iri) {
    const DatatypeError bad = datatype_invalid_error("datatype or facet IRI is invalid");
    if (iri.empty() || iri.find(':') == std::string_view::npos) return common::fail(bad);
    // The loop header has no step because next_code_point moves i past the bytes it has read.
    for (size_t i = 0; i < iri.size();)
        if (is_space_or_control(next_code_point(iri, i))) return common::fail(bad);
    return {};
}

// Without an IRI the message ends in the placeholder, so the error can also be built where no
// datatype name is at hand.
DatatypeError unsupported_datatype_semantics_error(std::optional<std::string_view> datatype_iri) {
    std::string message = "opaque or unsupported datatype semantics cannot be evaluated: ";
    message += datatype_iri ? *datatype_iri : std::string_view("<missing>");
    return datatype_invalid_error(message);
}

}  // namespace tarnwick::datatypes
