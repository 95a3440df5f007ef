// Builders of canonical literal payloads and data-range records for the
// datatype tests, and a control that polls a fresh cancellation state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "datatypes/dnf.hpp"
#include "datatypes/iris.hpp"
#include "datatypes/model.hpp"
#include "datatypes/payloads.hpp"

namespace tarnwick::datatypes::testing {

inline std::string xsd(std::string_view local) { return std::string(kXsdNamespace) + std::string(local); }
inline std::string rdf(std::string_view local) { return std::string(kRdfNamespace) + std::string(local); }
inline std::string rdfs(std::string_view local) { return std::string(kRdfsNamespace) + std::string(local); }

// The comparison key is derived from the identity under default limits and unwrapped, so the
// identity must be one that comparison_from_data_identity accepts. Fields are written in ascending
// key order.
inline json::Value literal_object(const json::Array& identity, std::string datatype, std::string lexical) {
    json::Object object;
    write_json_value_field(object, "comparison",
                           json::Value::array(comparison_from_data_identity(identity, LiteralLimits{}).value()));
    write_string_field(object, "compatibility", "owl2");
    write_json_value_field(object, "data_identity", json::Value::array(identity));
    write_string_field(object, "datatype_iri", datatype);
    // No language is passed even for a language-tagged string; string_literal carries the tag
    // inside the identity.
    write_language_field(object, std::nullopt);
    write_string_field(object, "lexical_form", lexical);
    write_string_field(object, "record", "literal_semantic");
    write_schema_version_field(object, 1);
    return json::Value::object(object);
}

// The datatype and lexical form follow the arguments as passed, while the identity takes its
// numerator and denominator from the exact rational. For example, (3) becomes an integer with the
// text 3, and (1, 2) a decimal with the text 1/2.
inline json::Value rational_literal(long n, long d = 1) {
    auto r = new_exact_rational(n, d).value();
    json::Array identity{json::Value::string("numeric-rational-hex-v1"),
                         json::Value::string(format_signed_hex_integer(r.numerator)),
                         json::Value::string(format_signed_hex_integer(r.denominator))};
    return literal_object(identity, d == 1 ? xsd("integer") : xsd("decimal"),
                          std::to_string(n) + (d == 1 ? "" : "/" + std::to_string(d)));
}

// The language, when given, both fills the third identity slot, which is otherwise null, and
// switches the datatype from xsd string to rdf langString.
inline json::Value string_literal(std::string text, std::optional<std::string> language = std::nullopt) {
    json::Array identity{json::Value::string("plain-string-v1"), json::Value::string(text),
                         language ? json::Value::string(*language) : json::Value::null()};
    return literal_object(identity, language ? rdf("langString") : xsd("string"), text);
}

inline json::Value boolean_literal(bool b) {
    json::Array identity{json::Value::string("boolean"), json::Value::boolean(b)};
    return literal_object(identity, xsd("boolean"), b ? "true" : "false");
}

inline json::Value ieee_literal(bool single, uint64_t bits) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    // Hex digits are taken from the highest four bits down: eight for a single, sixteen for a
    // double. The single bits 0x3f800000 start with a shift by 28 that gives 3 and end as
    // 3f800000. For a single, bits above the low 32 are ignored.
    for (int i = single ? 7 : 15; i >= 0; --i) text.push_back(digits[(bits >> (4 * i)) & 15]);
    json::Array identity{json::Value::string("ieee-identity-v1"), json::Value::string(single ? "float32" : "float64"),
                         json::Value::string(text)};
    return literal_object(identity, single ? xsd("float") : xsd("double"), text);
}

// The lexical form is the plain decimal count of seconds, not a calendar text. A missing offset is
// stored as null in the identity, which keeps it distinct from an offset of zero.
inline json::Value date_time_literal(long seconds, std::optional<int> offset) {
    json::Array identity{json::Value::string("date-time-identity-v1"),
                         json::Value::string(format_signed_hex_integer(mpz_class(seconds))), json::Value::string("+1"),
                         offset ? json::Value::i64(*offset) : json::Value::null(), json::Value::boolean(false)};
    return literal_object(identity, xsd("dateTime"), std::to_string(seconds));
}

// The written text doubles as the sort key and the equality test in the builders below, so two
// ranges count as duplicates exactly when they are written alike.
inline std::string text_of(const RangeWire& w) {
    std::string out;
    EXPECT_TRUE(write_range_wire_json(w, out).ok());
    return out;
}
inline std::string text_of(const FacetWire& f) {
    std::string out;
    EXPECT_TRUE(write_facet_wire_json(f, out).ok());
    return out;
}

// Sets just the fields shared by all kinds of range; the builders below add facets, values or
// operands to the result.
inline RangeWire wire_node(std::string kind, std::optional<std::string> iri = std::nullopt) {
    RangeWire w;
    w.kind = std::move(kind);
    w.datatype_iri = std::move(iri);
    w.record = "data_range_semantic";
    w.schema_version = 1;
    return w;
}
inline RangeWire datatype_wire(std::string iri) { return wire_node("datatype", std::move(iri)); }
inline FacetWire facet_wire(std::string iri, json::Value value) {
    FacetWire f;
    f.facet_iri = std::move(iri);
    f.record = "facet_semantic";
    f.schema_version = 1;
    f.value = std::move(value);
    return f;
}
inline RangeWire restriction_wire(std::string iri, std::vector<FacetWire> facets) {
    RangeWire w = wire_node("restriction", std::move(iri));
    // Sorting must come before unique, which drops only neighbouring duplicates. It also makes the
    // result independent of the order in which the caller lists the facets.
    std::sort(facets.begin(), facets.end(), [](const auto& a, const auto& b) { return text_of(a) < text_of(b); });
    facets.erase(std::unique(facets.begin(), facets.end(),
                             [](const auto& a, const auto& b) { return text_of(a) == text_of(b); }),
                 facets.end());
    w.facets = std::move(facets);
    return w;
}
inline RangeWire enumeration_wire(std::vector<json::Value> values) {
    RangeWire w = wire_node("enumeration");
    std::vector<std::string> texts;
    for (const auto& v : values) texts.push_back(json::to_canonical(v).value());
    // Indices are sorted rather than values, so each value stays paired with its canonical text,
    // which is computed once. Values written b, a, b are visited as index 1 and then 0 and 2 in
    // either order, giving a, b.
    std::vector<size_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return texts[a] < texts[b]; });
    std::string last;
    for (size_t i : order) {
        // The emptiness test lets the first value through before last has been set from any value.
        if (!w.values.empty() && texts[i] == last) continue;
        last = texts[i];
        w.values.push_back(values[i]);
    }
    return w;
}
inline RangeWire complement_wire(RangeWire operand) {
    RangeWire w = wire_node("complement");
    w.operands.push_back(std::move(operand));
    return w;
}
// Flattened, sorted and deduplicated; a single operand stands for itself.
inline RangeWire nary_wire(std::string kind, std::vector<RangeWire> operands) {
    std::vector<RangeWire> flat;
    for (auto& operand : operands) {
        // Only one level is unfolded, which is enough when nested operands came from this builder,
        // since those are already flat. An intersection of (a and b) with c becomes a, b, c, while
        // an operand of another kind stays whole.
        if (operand.kind == kind) {
            for (auto& inner : operand.operands) flat.push_back(std::move(inner));
        } else {
            flat.push_back(std::move(operand));
        }
    }
    std::sort(flat.begin(), flat.end(), [](const auto& a, const auto& b) { return text_of(a) < text_of(b); });
    flat.erase(std::unique(flat.begin(), flat.end(), [](const auto& a, const auto& b) { return text_of(a) == text_of(b); }),
               flat.end());
    // The test follows the removal of duplicates, so the operands a, a give plain a. An empty list
    // does not stop here and yields a node without operands.
    if (flat.size() == 1) return std::move(flat[0]);
    RangeWire w = wire_node(std::move(kind));
    w.operands = std::move(flat);
    return w;
}

// Owns a cancellation state, its control and the datatype control over it.
struct TestControl {
    // Members are initialised in declaration order and each one is built from the one before, so
    // these three lines must keep their order.
    std::shared_ptr<lib::CancellationState> state = std::make_shared<lib::CancellationState>(0, 0);
    lib::CancellationControl operation{state};
    DatatypeControl control{operation};
};

inline DataRangeNode read_node(const RangeWire& wire) {
    lib::CancellationState state(0, 0);
    DataRangeReadContext context{DatatypeLimits{}, state, nullptr, 0};
    auto node = read_data_range_node(context, wire, 1);
    EXPECT_TRUE(node.ok()) << (node.ok() ? "" : node.error().message) << " " << text_of(wire);
    // The expectation does not stop the function, and value() is called even after a failure, so
    // this helper is for wires that should be readable. A test of a refused wire has to call the
    // reader itself.
    return std::move(node).value();
}

// Unlike read_node, this hands the result back unopened, so a test can examine a failure caused by
// its own limits or control.
inline DatatypeResult<RangeDnf> compile(const DataRangeNode& node, DatatypeControl& control,
                                        const std::map<std::string, DataRangeNode>& definitions = {},
                                        DatatypeLimits limits = {}) {
    RangeCompileContext context(definitions, control, limits);
    return compile_data_range_dnf(context, node, false, 1);
}

// Both bounds are constants in ascending order, so the interval set is unwrapped directly.
inline SemanticRange numbers_for_polls() {
    return NumericRange{interval_set_from_bounds(NumericKind::integer, exact_integer(0), true, exact_integer(9'999), true).value()};
}

}  // namespace tarnwick::datatypes::testing
