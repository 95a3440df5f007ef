// Literal semantic payloads: the canonical JSON record that carries one
// literal's lexical fields, its data identity (the value) and its comparison
// (how the value compares), the readers of their array elements, and the
// derivation of a comparison from an identity. Identity and comparison are
// both carried, and checked against each other, so that a payload can never
// describe two different values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "datatypes/ieee.hpp"
#include "datatypes/limits.hpp"
#include "datatypes/values.hpp"
#include "json/canonical.hpp"

namespace tarnwick::datatypes {

// The category decides how the rest of an IeeeComparison is read: only finite pairs with a
// meaningful rational. The two infinities carry their sign here because a fraction cannot hold
// them, and every NaN shares one category, so a comparison does not tell NaN bit patterns apart.
enum class IeeeCategory : uint8_t { finite = 0, negative_infinity = 1, positive_infinity = 2, nan = 3 };

// The format is kept beside the number, so two equal rationals that come from different formats
// still give different records.
struct IeeeComparison {
    IeeeFormat format = IeeeFormat::float64;
    IeeeCategory category = IeeeCategory::finite;
    ExactRational value;  // 0/1 unless finite
};

// The instant is an exact fraction, so fractional seconds need no rounding. An empty offset is a
// different state from an offset of 0; do not collapse the two.
struct DateTimeComparison {
    ExactRational instant;
    std::optional<int16_t> offset;
};

// Kind number = the DataValue variant number it compares.
using LiteralComparison = std::variant<ExactNumberValue, BooleanValue, IeeeComparison, TextValue, BinaryValue,
                                       UriValue, XmlLiteralValue, DateTimeComparison>;

// The record before its meaning is decoded: both arrays are still plain JSON, and nothing in this
// type ties them together. decode_literal_semantic takes it from here. An empty language optional
// is distinct from a language that holds an empty string.
struct LiteralWire {
    json::Array comparison;
    std::string compatibility;
    json::Array data_identity;
    std::string datatype_iri;
    std::optional<std::string> language;
    std::string lexical_form;
    std::string record;
    uint32_t schema_version = 0;
};

// Carries a single opaque_identity array where LiteralWire has a data identity and a comparison,
// so there is no value to decode from it.
struct OpaqueLiteralWire {
    std::string compatibility;
    std::string datatype_iri;
    std::optional<std::string> language;
    std::string lexical_form;
    json::Array opaque_identity;
    std::string record;
    uint32_t schema_version = 0;
};

// The decoded counterpart of LiteralWire, with typed variants in place of the JSON arrays. The
// source_literal_id has no field in the wire record; it comes from the caller of the decoder.
struct SemanticLiteral {
    std::string lexical_form;
    std::string datatype_iri;
    std::optional<std::string> language;
    std::string compatibility;
    DataValue value;
    LiteralComparison comparison;
    uint32_t source_literal_id = 0;
};

// Has neither value nor comparison, so code that visits DecodedLiteralPayload must handle this
// alternative before it asks for either.
struct OpaqueLiteral {
    std::string lexical_form;
    std::string datatype_iri;
    std::optional<std::string> language;
    std::string compatibility;
    uint32_t source_literal_id = 0;
};

using DecodedLiteralPayload = std::variant<SemanticLiteral, OpaqueLiteral>;

// ---- Decoding ---------------------------------------------------------------

DatatypeResult<DecodedLiteralPayload> decode_datatype_payload(uint32_t source_literal_id, std::string_view payload,
                                                              const DatatypeLimits& limits,
                                                              lib::CancellationState& control);
// Reader errors carry the JSON layer's message (no position: the object is
// already parsed).
common::Result<LiteralWire, json::JsonError> read_literal_wire(const json::Object& object);
common::Result<OpaqueLiteralWire, json::JsonError> read_opaque_literal_wire(const json::Object& object);
json::JsonResult<std::string> write_literal_semantic_json(const LiteralWire& wire);
json::JsonResult<std::string> write_opaque_literal_json(const OpaqueLiteralWire& wire);
DatatypeResult<SemanticLiteral> decode_literal_semantic(const LiteralWire& wire, uint32_t source_literal_id,
                                                        const LiteralLimits& limits, lib::CancellationState* control);
// Takes just a text limit and no cancellation control, because an opaque literal has no numeric or
// binary value to decode.
DatatypeResult<OpaqueLiteral> check_opaque_literal(const OpaqueLiteralWire& wire, uint32_t source_literal_id,
                                                   uint64_t max_text_characters);
DatatypeStatus check_identity_matches_comparison(const DataValue& value, const LiteralComparison& comparison);
// "invalid datatype semantic JSON: {message}"
DatatypeError invalid_semantic_json_error(const json::JsonError& error);

// ---- Element readers --------------------------------------------------------

uint64_t count_characters(std::string_view text);
// The result is a view that owns no text, so the string it refers to must outlive it.
// read_text_field returns an owned string and also takes a length limit.
DatatypeResult<std::string_view> read_string_field(const json::Value& value, std::string_view name);
DatatypeResult<std::string> read_text_field(const json::Value& value, std::string_view name,
                                            uint64_t max_text_characters);
DatatypeResult<std::optional<std::string>> read_optional_text_field(const json::Value& value, std::string_view name,
                                                                    uint64_t max_text_characters);
DatatypeResult<bool> read_boolean_field(const json::Value& value);
DatatypeResult<std::optional<int16_t>> read_date_time_offset(const json::Value& value);
// This reader and the two after it take text, not a JSON value, so the caller has to extract the
// string first.
DatatypeResult<BinaryKind> read_binary_kind(std::string_view text);
DatatypeResult<IeeeFormat> read_ieee_format(std::string_view text);
DatatypeResult<IeeeCategory> read_ieee_category(std::string_view text);
// Numerator at position 1, denominator at position 2 of `elements`.
DatatypeResult<ExactRational> parse_exact_rational(const json::Array& elements, uint64_t max_numeric_hex_digits);
DatatypeResult<ExactRational> parse_exact_rational_polled(const json::Array& elements, uint64_t max_numeric_hex_digits,
                                                          lib::CancellationState* control);
// The returned std::string holds raw octets, not text. It may contain zero bytes, so use its size
// and never treat it as a C string.
DatatypeResult<std::string> parse_semantic_octets(std::string_view text, uint64_t max_binary_bytes);
DatatypeResult<std::string> parse_semantic_octets_polled(std::string_view text, uint64_t max_binary_bytes,
                                                         lib::CancellationState* control);
DatatypeResult<uint64_t> parse_ieee_bits(std::string_view text, IeeeFormat format);
// Returns no status, so it cannot report bad input: the bits must already fit the format. The pair
// lines up with the category and value of IeeeComparison.
std::pair<IeeeCategory, ExactRational> ieee_comparison_value(IeeeFormat format, uint64_t bits);
DatatypeStatus check_literal_text_fields(std::string_view lexical_form, std::string_view datatype_iri,
                                         const std::optional<std::string>& language, uint64_t max_text_characters);

// Reads a data identity array into its value (no polls without a control).
DatatypeResult<DataValue> read_data_identity(const json::Array& identity, const LiteralLimits& limits,
                                             lib::CancellationState* control);

// ---- Comparisons and payload field writers ---------------------------------

DatatypeResult<json::Array> comparison_from_data_identity(const json::Array& identity, const LiteralLimits& limits);
// The field writers change the object in place and return nothing, so a caller gets no failure
// from them.
void write_string_field(json::Object& object, std::string_view key, std::string_view text);
void write_language_field(json::Object& object, const std::optional<std::string>& language);
void write_json_value_field(json::Object& object, std::string_view key, const json::Value& value);
void write_opaque_identity_field(json::Object& object, std::string_view tag, std::string_view lexical_form,
                                 std::string_view datatype_iri, const std::optional<std::string>& language);
// The version is 16 bits wide here but 32 bits in the wire structs. Check the range before passing
// one on: 70000 would arrive as 4464.
void write_schema_version_field(json::Object& object, uint16_t version);

}  // namespace tarnwick::datatypes
