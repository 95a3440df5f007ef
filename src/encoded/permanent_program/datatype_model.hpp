// The datatype model of the permanent program: the judgement of the
// datatype sources (what the model can represent exactly, whether the
// program has a datatype semantic phase), the model text that names the
// meaning of every data-range symbol and custom datatype definition, and
// the data ranges whose meaning rests on a datatype the program does not
// know.
//
// Data ranges are read from their structural keys. An operand's key is
// always strictly shorter than the key that frames it, so every range is
// built after its operands by taking the symbols in order of key length:
// no recursion follows the input, and each range's record is built once
// however often it is shared.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/permanent_program/inputs.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::permanent_program {

// The datatype sources beside the three domains they refer to.
struct DatatypeSourceView {
    const rules::SymbolDomain& data_ranges;
    const rules::SymbolDomain& source_literals;
    const rules::SymbolDomain& data_values;
    const DatatypeSources& sources;
    // Set when the named-class compiler met an extension it cannot carry.
    bool unsupported_extension = false;
};

// xsd:length, xsd:minLength, xsd:maxLength, xsd:pattern, the four bounds
// and rdf:langRange.
bool is_supported_facet_iri(std::string_view iri);

// The semantic-phase flag: true when the program has literals or data
// identities and every one has its record; false when it has neither.
lib::EncodedResult<bool> check_datatype_source_semantics(const DatatypeSourceView& sources);

// The "datatype_semantic_model" text, charged to the budget. `literal_rows`
// are the literal identity rows; enumerations and facets reuse their
// records.
lib::EncodedResult<std::string> encode_datatype_model_payload(const DatatypeSourceView& sources,
                                                              std::span<const rules::LiteralIdentityIR> literal_rows,
                                                              lib::PermanentProgramBudget& budget);

// Ascending IDs of the data ranges that resolve to an unknown datatype.
lib::EncodedResult<std::vector<uint32_t>> collect_unknown_datatype_ids(const DatatypeSourceView& sources,
                                                                       lib::PermanentProgramBudget& budget);

}  // namespace tarnwick::encoded::permanent_program
