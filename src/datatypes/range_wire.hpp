// The datatype semantic model payload as typed records: strict readers that
// go straight from text to records (object or array form, unknown, duplicate
// and missing keys refused with their own messages) and canonical writers.
// Each record remembers the byte span it was read from, so once the payload
// has passed the canonical comparison a record's canonical text is a slice of
// the payload and never has to be copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "json/canonical.hpp"

namespace tarnwick::datatypes {

struct WireSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct FacetWire {
    std::string facet_iri;
    std::string record;
    uint32_t schema_version = 0;
    json::Value value;
    WireSpan value_span;
    WireSpan span;
};

struct RangeWire {
    std::optional<std::string> datatype_iri;
    std::vector<FacetWire> facets;
    std::string kind;
    std::vector<RangeWire> operands;
    std::string record;
    uint32_t schema_version = 0;
    json::Array values;
    std::vector<WireSpan> value_spans;  // one per element of `values`
    WireSpan span;
};

struct DefinitionWire {
    RangeWire data_range;
    std::string datatype_iri;
    std::string record;
    uint32_t schema_version = 0;
};

struct ModelWire {
    std::vector<RangeWire> data_ranges;
    std::vector<DefinitionWire> definitions;
    std::string record;
    uint32_t schema_version = 0;
};

// Records nest at most this many JSON levels (the generic reader's limit).
inline constexpr uint32_t kMaxWireNesting = 127;

std::string_view model_wire_expecting();
std::string_view definition_wire_expecting();
std::string_view range_wire_expecting();
std::string_view facet_wire_expecting();

json::JsonResult<ModelWire> read_model_wire(std::string_view payload);
// Each reads one whole text holding exactly that value.
json::JsonResult<std::vector<DefinitionWire>> read_definition_wires(std::string_view text);
json::JsonResult<RangeWire> read_range_wire(std::string_view text);
json::JsonResult<std::vector<FacetWire>> read_facet_wires(std::string_view text);

json::JsonStatus write_model_wire_json(const ModelWire& model, std::string& out);
json::JsonStatus write_definition_wire_json(const DefinitionWire& definition, std::string& out);
json::JsonStatus write_range_wire_json(const RangeWire& range, std::string& out);
json::JsonStatus write_facet_wire_json(const FacetWire& facet, std::string& out);

struct IdentityStringTriple {
    std::string first;
    std::string second;
    std::optional<std::string> third;
};
json::JsonResult<IdentityStringTriple> read_identity_string_triple(std::string_view text);

}  // namespace tarnwick::datatypes
