// The literal identity rows of the permanent program: per source literal,
// the value it denotes, its semantic record as the datatype runtime reads it
// back, and a comparison key that groups literals compared the same way.
//
// The record is derived from the literal's data identity key, never from
// its lexical form: the identity is what the compiler decided the literal
// means, and the row must say exactly that. So the identity is re-read with
// the canonical JSON reader and must re-write to the same bytes, and its
// scheme must be the one the literal's datatype gives; a literal whose
// identity does not fit its datatype gets no record at all. Only a literal
// outside the implemented datatype map may fall back to an opaque record,
// and only when its identity is the unsupported form over its own key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/permanent_program/inputs.hpp"
#include "json/canonical.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::permanent_program {

// The comparison value and the "literal_semantic" record of one literal.
struct LiteralSemanticRecord {
    json::Value comparison;
    json::Value record;
};

// True exactly for ("true" or "1", true) and ("false" or "0", false).
bool boolean_lexical_matches(std::string_view lexical_form, bool value);

// The literal's record when `identity_key` fits its datatype; none
// otherwise (never an error).
std::optional<LiteralSemanticRecord> literal_semantics_for_datatype(
    const named_classes::domains::LiteralSemanticSeed& literal, std::string_view identity_key);

// The "opaque_literal_semantic" record of a literal outside the implemented
// map whose identity is the unsupported form over `source_key`; none
// otherwise.
std::optional<json::Value> opaque_literal_semantics(const named_classes::domains::LiteralSemanticSeed& literal,
                                                    std::string_view source_key, std::string_view identity_key);

// Whether either record can be derived for source literal `index`.
bool literal_has_semantic_record(const rules::SymbolDomain& source_literals, const rules::SymbolDomain& data_values,
                                 const DatatypeSources& sources, size_t index);

// One row per source literal, in identifier order; none (and nothing
// charged) without a semantic phase.
lib::EncodedResult<std::vector<rules::LiteralIdentityIR>> build_literal_identities(
    const rules::SymbolDomain& source_literals, const rules::SymbolDomain& data_values, const DatatypeSources& sources,
    bool semantic_phase, lib::PermanentProgramBudget& budget);

}  // namespace tarnwick::encoded::permanent_program
