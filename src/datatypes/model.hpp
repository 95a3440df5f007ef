// The decoded datatype semantic model: data ranges as trees of nodes indexed
// by data-range ID, the IDs of ranges that hold opaque datatypes, and the
// custom datatype definitions, plus the check that definitions are defined
// and acyclic. A node's canonical text is its identity for every later stage;
// it is kept as a span of the one shared payload buffer rather than copied
// per node, so memory stays proportional to the payload whatever the depth.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/limits.hpp"
#include "datatypes/payloads.hpp"
#include "datatypes/range_wire.hpp"

namespace tarnwick::datatypes {

enum class DataRangeKind : uint8_t {
    datatype = 0,
    opaque = 1,
    restriction = 2,
    intersection = 3,
    union_of = 4,
    complement = 5,
    enumeration = 6,
};

// Immutable bytes shared by every record decoded from them.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::shared_ptr<const std::string> buffer, WireSpan span) : buffer_(std::move(buffer)), span_(span) {}
    std::string_view view() const {
        if (!buffer_) return {};
        return std::string_view(*buffer_).substr(span_.offset, span_.length);
    }
    static SharedText owned(std::string text) {
        auto buffer = std::make_shared<const std::string>(std::move(text));
        return SharedText(buffer, WireSpan{0, buffer->size()});
    }

private:
    std::shared_ptr<const std::string> buffer_;
    WireSpan span_;
};

struct WireLiteral {
    SharedText canonical_json;
    SemanticLiteral literal;
};

struct DataRangeFacet {
    std::string facet_iri;
    WireLiteral value;
    SharedText canonical_json;
};

struct DataRangeNode {
    DataRangeKind kind = DataRangeKind::datatype;
    std::optional<std::string> datatype_iri;
    std::vector<DataRangeNode> operands;
    std::vector<DataRangeFacet> facets;
    std::vector<WireLiteral> values;
    SharedText canonical_json;
};

struct DatatypeSemanticModel {
    std::vector<DataRangeNode> ranges;
    std::vector<uint32_t> opaque_range_ids;
    std::map<std::string, DataRangeNode> definitions;
    DatatypeLimits limits;
};

DatatypeResult<DatatypeSemanticModel> decode_datatype_semantic_model(std::string_view payload,
                                                                     const DatatypeLimits& limits,
                                                                     lib::CancellationState& control);

// One read context per decoding call: the limits, the handle and the node
// counter shared by definitions and ranges.
struct DataRangeReadContext {
    DatatypeLimits limits;
    lib::CancellationState& control;
    std::shared_ptr<const std::string> payload;
    uint64_t node_count = 0;
};

DatatypeResult<DataRangeNode> read_data_range_node(DataRangeReadContext& context, const RangeWire& wire,
                                                   uint64_t depth);
DatatypeStatus count_data_range_node(DataRangeReadContext& context);
DatatypeResult<WireLiteral> decode_wire_literal_value(const json::Value& value, const DatatypeLimits& limits,
                                                      lib::CancellationState& control);
DatatypeStatus check_data_range_node_shape(DataRangeKind kind, bool has_datatype_iri,
                                           const std::vector<DataRangeNode>& operands,
                                           const std::vector<DataRangeFacet>& facets,
                                           const std::vector<WireLiteral>& values);

DatatypeStatus check_definition_graph(const std::vector<DataRangeNode>& ranges,
                                      const std::map<std::string, DataRangeNode>& definitions, uint64_t poll_stride,
                                      lib::CancellationState& control);
DatatypeError graph_node_absent_error();

std::string_view data_range_kind_name(DataRangeKind kind);

}  // namespace tarnwick::datatypes
