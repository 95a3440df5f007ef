// The implemented datatype map: which datatype IRIs have semantics here, the
// value-space family and numeric bounds of each, the facet IRIs, and the
// well-formedness check of datatype and facet IRIs. IRIs are compared as whole
// byte strings; nothing is case-folded, so a misspelt IRI is simply unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "datatypes/limits.hpp"
#include "datatypes/numbers.hpp"

namespace tarnwick::datatypes {

inline constexpr std::string_view kXsdNamespace = "http://www.w3.org/2001/XMLSchema#";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kRdfsNamespace = "http://www.w3.org/2000/01/rdf-schema#";
inline constexpr std::string_view kOwlNamespace = "http://www.w3.org/2002/07/owl#";

// The 34 datatypes of the map.
enum class BuiltinDatatype : uint8_t {
    rdfs_literal,
    owl_real,
    owl_rational,
    xsd_decimal,
    xsd_integer,
    xsd_non_negative_integer,
    xsd_positive_integer,
    xsd_non_positive_integer,
    xsd_negative_integer,
    xsd_long,
    xsd_int,
    xsd_short,
    xsd_byte,
    xsd_unsigned_long,
    xsd_unsigned_int,
    xsd_unsigned_short,
    xsd_unsigned_byte,
    xsd_float,
    xsd_double,
    xsd_string,
    xsd_normalized_string,
    xsd_token,
    xsd_language,
    xsd_name,
    xsd_ncname,
    xsd_nmtoken,
    rdf_plain_literal,
    xsd_boolean,
    xsd_any_uri,
    xsd_hex_binary,
    xsd_base64_binary,
    xsd_date_time,
    xsd_date_time_stamp,
    rdf_xml_literal,
};

inline constexpr size_t kBuiltinDatatypeCount = 34;

enum class DatatypeFamily : uint8_t {
    universal,
    numeric,
    ieee_float,
    ieee_double,
    string,
    boolean,
    any_uri,
    hex_binary,
    base64_binary,
    date_time,
    xml_literal,
};

struct NumericDatatypeInfo {
    NumericKind kind = NumericKind::real;
    std::optional<int64_t> min;
    std::optional<uint64_t> max_unsigned;  // the four unsigned types only
    std::optional<int64_t> max;            // the signed bounded types only
};

enum class LengthFacetKind : uint8_t { exact = 0, minimum = 1, maximum = 2 };

enum class FacetKind : uint8_t {
    min_inclusive = 0,
    min_exclusive = 1,
    max_inclusive = 2,
    max_exclusive = 3,
    length,
    min_length,
    max_length,
    pattern,
    lang_range,
};

std::optional<BuiltinDatatype> builtin_datatype(std::string_view iri);
std::string_view builtin_datatype_iri(BuiltinDatatype datatype);
DatatypeFamily builtin_datatype_family(BuiltinDatatype datatype);
// The stored pattern text of a string datatype; absent for the others.
std::optional<std::string_view> builtin_string_pattern(BuiltinDatatype datatype);

bool is_implemented_datatype_iri(std::string_view iri);
std::optional<NumericDatatypeInfo> numeric_datatype_info(std::string_view iri);
std::optional<LengthFacetKind> length_facet_kind(std::string_view facet_iri);
std::optional<FacetKind> facet_kind(std::string_view facet_iri);
DatatypeStatus check_datatype_iri(std::string_view iri);
// "opaque or unsupported datatype semantics cannot be evaluated: {datatype}"
DatatypeError unsupported_datatype_semantics_error(std::optional<std::string_view> datatype_iri);

}  // namespace tarnwick::datatypes
