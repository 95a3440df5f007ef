// Literal identities: the one entry `canonicalize_literal`, which gives a
// source literal the data identity key of its value, and the key layouts
// every value family ends in. Two literals share a key exactly when they
// denote the same data value, so the key numbers the data-value symbols and
// enters the permanent program's digest byte for byte.
//
// Each family renders its value as a short canonical JSON array (strings
// through json::append_string, the canonical escapes) and wraps it with
// `data_identity_key`, or, when it knows the JSON length before writing it,
// with `reserve_data_identity_key` and appends the JSON in place. Every
// family starts with `check_literal_character_count`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoded/named_classes/limits.hpp"

namespace tarnwick::encoded::named_classes::literals {

inline constexpr std::string_view kDataIdentityTag = "tarnwick:data-identity:v1";
inline constexpr std::string_view kUnsupportedDataIdentityTag = "tarnwick:unsupported-data-identity:v1";
// Tag and its zero byte.
inline constexpr uint64_t kDataIdentityPrefixLength = 26;
inline constexpr uint64_t kUnsupportedDataIdentityPrefixLength = 38;

// An owned byte string: a tag, a zero byte, then the payload.
using DataIdentityKey = std::string;

// Unicode scalar values of UTF-8 text: the bytes that are not continuation
// bytes.
uint64_t count_literal_characters(std::string_view text);
// The preamble of every family: the character count of the lexical form,
// or "named-class literal character count exceeds its limit" when it is
// above `literal_character_count`.
EncodedResult<uint64_t> check_literal_character_count(const NamedClassBudget& budget, std::string_view lexical_form);

// Charges the JSON length as work, then JSON length + 26 owned bytes, and
// gives the key's first 26 bytes with room for the JSON, which the caller
// appends without further growth.
EncodedResult<DataIdentityKey> reserve_data_identity_key(uint64_t json_length, NamedClassBudget& budget);
// "tarnwick:data-identity:v1", a zero byte, the identity JSON.
EncodedResult<DataIdentityKey> data_identity_key(std::string_view identity_json, NamedClassBudget& budget);
// "tarnwick:unsupported-data-identity:v1", a zero byte, the literal key;
// charges owned bytes before work.
EncodedResult<DataIdentityKey> unsupported_data_identity_key(std::string_view literal_key, NamedClassBudget& budget);

// The data identity key of a literal, or no identity (absent, no charge)
// when the datatype IRI is none of the implemented map's identity
// datatypes (rdfs:Literal, owl:real and unknown IRIs). The IRI is matched
// byte for byte before the lexical form is looked at; the language is read
// only for rdf:PlainLiteral. A lexical form outside its datatype's lexical
// space is an invariant error here: the profile check reports such
// literals before compilation.
EncodedResult<std::optional<DataIdentityKey>> canonicalize_literal(std::string_view lexical_form,
                                                                  std::string_view datatype_iri,
                                                                  std::optional<std::string_view> language,
                                                                  NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::literals
