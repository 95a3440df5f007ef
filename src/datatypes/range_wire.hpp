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

// ---- Writing -----------------------------------------------------------------
//
// The one spelling of each record. The compiler writes the payload from
// records it wrote before, the reader writes what it read to check that the
// payload is canonical, and both go through these, so a key the two spelled
// differently cannot make every payload fail that check. Keys come in byte
// order; each list's items (and a facet's value) are written by the caller's
// `items(writer)` at their place, the list's brackets around them.

inline constexpr std::string_view kModelRecord = "datatype_semantic_model";
inline constexpr std::string_view kDefinitionRecord = "datatype_definition_semantic";
inline constexpr std::string_view kRangeRecord = "data_range_semantic";
inline constexpr std::string_view kFacetRecord = "facet_semantic";
inline constexpr uint32_t kRecordSchemaVersion = 1;

template <class Ranges, class Definitions>
void write_model_record(json::Writer& w, Ranges&& data_ranges, Definitions&& definitions, std::string_view record,
                        uint32_t schema_version) {
    w.begin_object();
    w.key("data_ranges");
    w.begin_array();
    data_ranges(w);
    w.end_array();
    w.key("definitions");
    w.begin_array();
    definitions(w);
    w.end_array();
    w.key("record");
    w.string_value(record);
    w.key("schema_version");
    w.u64_value(schema_version);
    w.end_object();
}

template <class Range>
void write_definition_record(json::Writer& w, Range&& data_range, std::string_view datatype_iri,
                             std::string_view record, uint32_t schema_version) {
    w.begin_object();
    w.key("data_range");
    data_range(w);
    w.key("datatype_iri");
    w.string_value(datatype_iri);
    w.key("record");
    w.string_value(record);
    w.key("schema_version");
    w.u64_value(schema_version);
    w.end_object();
}

template <class Facets, class Operands, class Values>
void write_range_record(json::Writer& w, std::optional<std::string_view> datatype_iri, Facets&& facets,
                        std::string_view kind, Operands&& operands, std::string_view record, uint32_t schema_version,
                        Values&& values) {
    w.begin_object();
    w.key("datatype_iri");
    if (datatype_iri)
        w.string_value(*datatype_iri);
    else
        w.null_value();
    w.key("facets");
    w.begin_array();
    facets(w);
    w.end_array();
    w.key("kind");
    w.string_value(kind);
    w.key("operands");
    w.begin_array();
    operands(w);
    w.end_array();
    w.key("record");
    w.string_value(record);
    w.key("schema_version");
    w.u64_value(schema_version);
    w.key("values");
    w.begin_array();
    values(w);
    w.end_array();
    w.end_object();
}

template <class Value>
void write_facet_record(json::Writer& w, std::string_view facet_iri, std::string_view record,
                        uint32_t schema_version, Value&& value) {
    w.begin_object();
    w.key("facet_iri");
    w.string_value(facet_iri);
    w.key("record");
    w.string_value(record);
    w.key("schema_version");
    w.u64_value(schema_version);
    w.key("value");
    value(w);
    w.end_object();
}

// The records read, written back.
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
