// Decoding of the datatype semantic model and the definition graph check.
// Every dimension is bounded before the work it guards: size and nesting by a
// byte scan before parsing, nodes by one counter shared across the payload,
// depth per node. The reader's recursion is bounded by the wire nesting cap,
// and the tree walks below use explicit stacks.
#include "datatypes/model.hpp"

#include <set>

#include "datatypes/iris.hpp"

namespace tarnwick::datatypes {

namespace {

using common::fail;

DatatypeError invalid(std::string_view message) { return datatype_invalid_error(message); }

// Exact, case-sensitive match on the wire names; anything else gives an empty result, which
// read_data_range_node turns into an error. data_range_kind_name holds the reverse mapping, so a
// new kind must be added in both.
std::optional<DataRangeKind> kind_from_name(std::string_view name) {
    static constexpr std::pair<std::string_view, DataRangeKind> names[] = {
        {"datatype", DataRangeKind::datatype},         {"opaque", DataRangeKind::opaque},
        {"restriction", DataRangeKind::restriction},   {"intersection", DataRangeKind::intersection},
        {"union", DataRangeKind::union_of},            {"complement", DataRangeKind::complement},
        {"enumeration", DataRangeKind::enumeration},
    };
    for (const auto& [text, kind] : names)
        if (text == name) return kind;
    return std::nullopt;
}

// Tracks only strings and brackets, so it is no syntax check; malformed text is left for the
// reader that runs afterwards. With max_nesting 2, [[1]] passes and [[[ fails on the third bracket
// with 3 observed.
DatatypeStatus nesting_prescan(std::string_view payload, uint64_t max_nesting) {
    uint64_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : payload) {
        // Brackets inside strings do not nest. The escaped flag covers exactly one character, so a
        // quote after one backslash does not end the string, while a quote after two backslashes
        // does.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (depth != UINT64_MAX) ++depth;
            if (depth > max_nesting) return fail(datatype_resource_limit_error("max_json_nesting", depth, max_nesting));
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

// Searches operands at any depth, so an opaque datatype inside, say, a complement within a union
// still puts the whole range among the model's opaque ids.
bool has_opaque_node(const DataRangeNode& root) {
    std::vector<const DataRangeNode*> stack{&root};
    while (!stack.empty()) {
        const DataRangeNode* node = stack.back();
        stack.pop_back();
        if (node->kind == DataRangeKind::opaque) return true;
        for (const auto& operand : node->operands) stack.push_back(&operand);
    }
    return false;
}

// Custom datatype IRIs named by datatype nodes of the tree, in byte order.
std::set<std::string> custom_references(const DataRangeNode& root) {
    // The set drops repeats, so a datatype named twice in one definition yields a single edge in
    // the graph check, and its incoming count rises by one, not two.
    std::set<std::string> out;
    std::vector<const DataRangeNode*> stack{&root};
    while (!stack.empty()) {
        const DataRangeNode* node = stack.back();
        stack.pop_back();
        if (node->kind == DataRangeKind::datatype && node->datatype_iri &&
            !is_implemented_datatype_iri(*node->datatype_iri))
            out.insert(*node->datatype_iri);
        for (const auto& operand : node->operands) stack.push_back(&operand);
    }
    return out;
}

DatatypeStatus poll_with(uint64_t position, uint64_t stride, lib::CancellationState& control) {
    return poll_at_interval(position, stride, control);
}

// The text is taken by value, read through a view while decoding and then moved into the result,
// so the literal keeps the very text it was decoded from. A payload that decodes to anything but a
// SemanticLiteral is refused.
DatatypeResult<WireLiteral> decode_literal_text(SharedText text, const DatatypeLimits& limits,
                                                lib::CancellationState& control) {
    TW_TRY_ASSIGN(DecodedLiteralPayload decoded, decode_datatype_payload(0, text.view(), limits, control));
    if (!std::holds_alternative<SemanticLiteral>(decoded))
        return fail(invalid("data-range facets and enumerations cannot contain opaque literals"));
    return WireLiteral{std::move(text), std::get<SemanticLiteral>(std::move(decoded))};
}

// The canonical text of a record: a slice of the shared payload when the
// payload is known canonical, else written afresh.
template <class Write>
DatatypeResult<SharedText> record_text(const DataRangeReadContext& context, WireSpan span, Write write) {
    // A slice can stand for the canonical text because the model decoder compares the payload byte
    // for byte with its canonical form before it builds a context holding one.
    if (context.payload) return SharedText(context.payload, span);
    std::string text;
    auto status = write(text);
    if (!status.ok()) return fail(invalid_semantic_json_error(status.error()));
    return SharedText::owned(std::move(text));
}

// Strict order catches duplicates and disorder in one pass: a, b, c passes, while a, a and b, a
// both fail. Lists of zero or one item pass.
template <class T, class Key>
bool strictly_sorted(const std::vector<T>& items, Key key) {
    for (size_t i = 1; i < items.size(); ++i)
        if (!(key(items[i - 1]) < key(items[i]))) return false;
    return true;
}

}  // namespace

std::string_view data_range_kind_name(DataRangeKind kind) {
    switch (kind) {
        case DataRangeKind::datatype: return "datatype";
        case DataRangeKind::opaque: return "opaque";
        case DataRangeKind::restriction: return "restriction";
        case DataRangeKind::intersection: return "intersection";
        case DataRangeKind::union_of: return "union";
        case DataRangeKind::complement: return "complement";
        case DataRangeKind::enumeration: return "enumeration";
    }
    return "datatype";
}

DatatypeError graph_node_absent_error() { return invalid("datatype graph node is absent"); }

// One counter serves definitions, range nodes, facets and enumeration values. With limit 3 the
// third call leaves it at 3 and passes the limit test, and the fourth raises it to 4 and fails
// with 4 observed.
DatatypeStatus count_data_range_node(DataRangeReadContext& context) {
    const uint64_t limit = context.limits.data_range_wire.max_data_range_nodes;
    const uint64_t c = context.node_count;
    if (c == UINT64_MAX) return fail(datatype_resource_limit_error("max_data_range_nodes", UINT64_MAX, limit));
    context.node_count = c + 1;
    if (c >= limit) return fail(datatype_resource_limit_error("max_data_range_nodes", c + 1, limit));
    const uint64_t stride = context.limits.data_range_wire.cancellation_poll_stride;
    // Polls on the first node and then on each multiple of the stride: nodes 1, 64 and 128 for a
    // stride of 64. The stride test keeps the remainder from dividing by zero.
    if (c == 0 || (stride != 0 && (c + 1) % stride == 0)) TW_TRY_STATUS(poll_datatype_cancellation(context.control));
    return {};
}

DatatypeResult<WireLiteral> decode_wire_literal_value(const json::Value& value, const DatatypeLimits& limits,
                                                      lib::CancellationState& control) {
    auto text = json::to_canonical(value);
    if (!text.ok()) return fail(invalid_semantic_json_error(text.error()));
    return decode_literal_text(SharedText::owned(std::move(text).value()), limits, control);
}

DatatypeStatus check_data_range_node_shape(DataRangeKind kind, bool has_datatype_iri,
                                           const std::vector<DataRangeNode>& operands,
                                           const std::vector<DataRangeFacet>& facets,
                                           const std::vector<WireLiteral>& values) {
    bool fits = false;
    switch (kind) {
        case DataRangeKind::datatype:
        case DataRangeKind::opaque:
            fits = has_datatype_iri && operands.empty() && facets.empty() && values.empty();
            break;
        case DataRangeKind::restriction:
            fits = has_datatype_iri && operands.empty() && !facets.empty() && values.empty();
            break;
        case DataRangeKind::intersection:
        case DataRangeKind::union_of:
            fits = !has_datatype_iri && operands.size() >= 2 && facets.empty() && values.empty();
            break;
        case DataRangeKind::complement:
            fits = !has_datatype_iri && operands.size() == 1 && facets.empty() && values.empty();
            break;
        case DataRangeKind::enumeration:
            fits = !has_datatype_iri && operands.empty() && facets.empty() && !values.empty();
            break;
    }
    if (!fits) return fail(invalid("data-range semantic payload fields do not match its kind"));
    // A same-kind operand directly below would give one range two spellings: the intersection of A
    // with the intersection of B and C must arrive as one intersection of A, B and C. Operands of
    // another kind may nest.
    if (kind == DataRangeKind::intersection || kind == DataRangeKind::union_of) {
        for (const auto& operand : operands)
            if (operand.kind == kind) return fail(invalid("canonical n-ary data-range operands are not flattened"));
        // Compares the operands' canonical texts, so equal operands fail as duplicates. Each
        // child's canonical_json must be filled in before this check runs.
        if (!strictly_sorted(operands, [](const DataRangeNode& n) { return n.canonical_json.view(); }))
            return fail(invalid("canonical data-range operands are not strictly sorted and unique"));
    }
    if (!strictly_sorted(facets, [](const DataRangeFacet& f) { return f.canonical_json.view(); }))
        return fail(invalid("canonical facet restrictions are not strictly sorted and unique"));
    if (!strictly_sorted(values, [](const WireLiteral& v) { return v.canonical_json.view(); }))
        return fail(invalid("canonical enumeration values are not strictly sorted and unique"));
    return {};
}

// Recurses through operands, with the root at depth 1 and each child one deeper. The depth test
// comes before any child is read, so max_data_range_depth bounds the recursion; with 64, a node at
// depth 65 fails. The node is counted first, so when both limits are exceeded the node limit is
// the one reported.
DatatypeResult<DataRangeNode> read_data_range_node(DataRangeReadContext& context, const RangeWire& wire,
                                                   uint64_t depth) {
    TW_TRY_STATUS(count_data_range_node(context));
    const uint64_t max_depth = context.limits.data_range_wire.max_data_range_depth;
    if (depth > max_depth) return fail(datatype_resource_limit_error("max_data_range_depth", depth, max_depth));
    if (wire.record != kRangeRecord || wire.schema_version != kRecordSchemaVersion)
        return fail(invalid("unsupported data-range record or schema version"));
    auto kind = kind_from_name(wire.kind);
    if (!kind) return fail(invalid("unknown data-range payload kind"));
    if (wire.datatype_iri) TW_TRY_STATUS(check_datatype_iri(*wire.datatype_iri));

    DataRangeNode node;
    node.kind = *kind;
    node.datatype_iri = wire.datatype_iri;
    TW_TRY_ASSIGN(node.canonical_json,
                  record_text(context, wire.span, [&](std::string& out) { return write_range_wire_json(wire, out); }));
    // Saturates instead of wrapping, since a wrap to 0 would pass the depth test again.
    const uint64_t child_depth = depth == UINT64_MAX ? depth : depth + 1;
    node.operands.reserve(wire.operands.size());
    for (const auto& operand : wire.operands) {
        TW_TRY_ASSIGN(DataRangeNode child, read_data_range_node(context, operand, child_depth));
        node.operands.push_back(std::move(child));
    }
    node.facets.reserve(wire.facets.size());
    for (const auto& facet : wire.facets) {
        // Facets and, further down, enumeration values draw on the same budget as nodes: a
        // restriction with two facets costs three.
        TW_TRY_STATUS(count_data_range_node(context));
        if (facet.record != kFacetRecord || facet.schema_version != kRecordSchemaVersion)
            return fail(invalid("unsupported facet semantic record or schema version"));
        TW_TRY_STATUS(check_datatype_iri(facet.facet_iri));
        WireLiteral value;
        if (context.payload) {
            TW_TRY_ASSIGN(value, decode_literal_text(SharedText(context.payload, facet.value_span), context.limits,
                                                     context.control));
        } else {
            TW_TRY_ASSIGN(value, decode_wire_literal_value(facet.value, context.limits, context.control));
        }
        TW_TRY_ASSIGN(SharedText text, record_text(context, facet.span, [&](std::string& out) {
                          return write_facet_wire_json(facet, out);
                      }));
        node.facets.push_back(DataRangeFacet{facet.facet_iri, std::move(value), std::move(text)});
    }
    node.values.reserve(wire.values.size());
    for (size_t i = 0; i < wire.values.size(); ++i) {
        TW_TRY_STATUS(count_data_range_node(context));
        // The spans form a list apart from the values, so the index is checked against it; a value
        // with no span is written out afresh.
        if (context.payload && i < wire.value_spans.size()) {
            TW_TRY_ASSIGN(WireLiteral value, decode_literal_text(SharedText(context.payload, wire.value_spans[i]),
                                                                 context.limits, context.control));
            node.values.push_back(std::move(value));
        } else {
            TW_TRY_ASSIGN(WireLiteral value, decode_wire_literal_value(wire.values[i], context.limits, context.control));
            node.values.push_back(std::move(value));
        }
    }
    // Comes last because the order checks compare the canonical texts of operands, facets and
    // values, which have only now been built.
    TW_TRY_STATUS(check_data_range_node_shape(node.kind, node.datatype_iri.has_value(), node.operands, node.facets,
                                              node.values));
    return node;
}

DatatypeResult<DatatypeSemanticModel> decode_datatype_semantic_model(std::string_view payload,
                                                                     const DatatypeLimits& limits,
                                                                     lib::CancellationState& control) {
    // The copy returned by the check is used from here on and is stored in the model, so the
    // limits recorded there are the ones applied.
    TW_TRY_ASSIGN(DatatypeLimits checked, validate_data_range_wire_limits(limits));
    const DataRangeWireLimits& wire_limits = checked.data_range_wire;
    TW_TRY_STATUS(poll_datatype_cancellation(control));
    // The size test comes before the byte scan and the parse, so the input to both is capped by
    // max_payload_bytes. A payload of exactly that size passes.
    if (payload.size() > wire_limits.max_payload_bytes)
        return fail(datatype_resource_limit_error("max_payload_bytes", payload.size(), wire_limits.max_payload_bytes));
    control.observe_memory(payload.size());
    TW_TRY_STATUS(poll_datatype_cancellation(control));
    TW_TRY_STATUS(nesting_prescan(payload, wire_limits.max_json_nesting));

    auto read = read_model_wire(payload);
    if (!read.ok()) return fail(invalid_semantic_json_error(read.error()));
    const ModelWire& wire = read.value();
    std::string written;
    auto status = write_model_wire_json(wire, written);
    if (!status.ok()) return fail(invalid_semantic_json_error(status.error()));
    // Writing the parsed model back and comparing bytes refuses other spellings of the same data,
    // such as extra white space between tokens. The slices taken later depend on this equality.
    if (written != payload) return fail(invalid("datatype semantic payload is not canonical JSON"));
    if (wire.record != kModelRecord || wire.schema_version != kRecordSchemaVersion)
        return fail(invalid("unsupported datatype semantic model record or schema version"));
    if (wire.definitions.size() > wire_limits.max_definitions)
        return fail(datatype_resource_limit_error("max_definitions", wire.definitions.size(),
                                                  wire_limits.max_definitions));

    // The payload is canonical: every record's text is a slice of it.
    DataRangeReadContext context{checked, control, std::make_shared<const std::string>(std::move(written)), 0};
    DatatypeSemanticModel model;
    model.limits = checked;
    const std::string* previous = nullptr;
    for (const auto& definition : wire.definitions) {
        // The definition record costs one count on top of the nodes of its range, so a definition
        // holding a single datatype node costs two.
        TW_TRY_STATUS(count_data_range_node(context));
        if (definition.record != kDefinitionRecord || definition.schema_version != kRecordSchemaVersion)
            return fail(invalid("unsupported datatype definition record or schema version"));
        TW_TRY_STATUS(check_datatype_iri(definition.datatype_iri));
        if (is_implemented_datatype_iri(definition.datatype_iri))
            return fail(invalid("built-in OWL datatypes cannot be redefined"));
        // Strict order also means that no IRI comes twice, so the emplace at the end of the loop
        // cannot meet an existing key.
        if (previous != nullptr && !(*previous < definition.datatype_iri))
            return fail(invalid("datatype definitions are not strictly sorted and unique"));
        previous = &definition.datatype_iri;
        TW_TRY_ASSIGN(DataRangeNode node, read_data_range_node(context, definition.data_range, 1));
        model.definitions.emplace(definition.datatype_iri, std::move(node));
    }
    model.ranges.reserve(wire.data_ranges.size());
    for (size_t i = 0; i < wire.data_ranges.size(); ++i) {
        TW_TRY_ASSIGN(DataRangeNode node, read_data_range_node(context, wire.data_ranges[i], 1));
        // Ranges keep their wire order, and the id recorded for an opaque one is its index in that
        // order, not the position of the opaque node inside it.
        if (has_opaque_node(node)) {
            // The ids are stored in 32 bits, so a larger index is refused before the cast could
            // cut it down.
            if (i > UINT32_MAX)
                return fail(data_range_node_count_overflow_error(wire_limits.max_data_range_nodes));
            model.opaque_range_ids.push_back(static_cast<uint32_t>(i));
        }
        model.ranges.push_back(std::move(node));
    }
    // Runs once all definitions are in the map, because a definition may refer to one that sorts
    // after it.
    TW_TRY_STATUS(check_definition_graph(model.ranges, model.definitions, wire_limits.cancellation_poll_stride, control));
    TW_TRY_STATUS(poll_datatype_cancellation(control));
    return model;
}

// Resolves each custom reference first, then keeps removing definitions to which no remaining
// definition refers. If A refers to B and C, and B refers to C, the counts are A 0, B 1 and C 2; A
// goes first, then B, then C. Taking all three shows that there is no cycle.
DatatypeStatus check_definition_graph(const std::vector<DataRangeNode>& ranges,
                                      const std::map<std::string, DataRangeNode>& definitions, uint64_t poll_stride,
                                      lib::CancellationState& control) {
    std::map<std::string_view, std::set<std::string>> graph;
    uint64_t k = 0;
    for (const auto& [iri, node] : definitions) {
        TW_TRY_STATUS(poll_with(k++, poll_stride, control));
        std::set<std::string> references = custom_references(node);
        // A reference with no definition ends the check with an error built from that IRI, so the
        // passes below work on a graph whose edges all lead to known definitions.
        for (const auto& reference : references)
            if (!definitions.contains(reference)) return fail(unsupported_datatype_semantics_error(reference));
        graph.emplace(iri, std::move(references));
    }
    uint64_t j = 0;
    for (const auto& range : ranges) {
        TW_TRY_STATUS(poll_with(j++, poll_stride, control));
        for (const auto& reference : custom_references(range))
            if (!definitions.contains(reference)) return fail(unsupported_datatype_semantics_error(reference));
    }
    std::map<std::string_view, uint64_t> in_degree;
    for (const auto& [iri, references] : graph) in_degree.emplace(iri, 0);
    for (const auto& [iri, references] : graph) {
        for (const auto& reference : references) {
            auto it = in_degree.find(reference);
            if (it == in_degree.end()) return fail(invalid("datatype graph reference is absent"));
            if (it->second != UINT64_MAX) ++it->second;
        }
    }
    std::set<std::string_view> ready;
    for (const auto& [iri, count] : in_degree)
        if (count == 0) ready.insert(iri);
    uint64_t taken = 0;
    while (!ready.empty()) {
        // Takes the smallest ready IRI in byte order, so the walk is the same on each run.
        std::string_view iri = *ready.begin();
        ready.erase(ready.begin());
        ++taken;
        TW_TRY_STATUS(poll_with(taken, poll_stride, control));
        auto node = graph.find(iri);
        if (node == graph.end()) return fail(graph_node_absent_error());
        for (const auto& reference : node->second) {
            auto it = in_degree.find(reference);
            if (it == in_degree.end()) return fail(graph_node_absent_error());
            if (it->second > 0) --it->second;
            // Each definition lists a reference once, so a count reaches 0 only when the last
            // definition referring to it has been taken.
            if (it->second == 0) ready.insert(it->first);
        }
    }
    // Definitions on a cycle hold each other's counts above 0 and are not taken. A definition that
    // refers to itself starts at 1 and never becomes ready, which alone leaves taken at 0 against
    // a size of 1. With no definitions both sides are 0 and the check passes.
    if (taken != definitions.size()) return fail(invalid("custom datatype definitions must form an acyclic graph"));
    return {};
}

}  // namespace tarnwick::datatypes
