// Decoding of the datatype semantic model: canonical form, record readers,
// node shapes, limits, and the definition graph.
#include <gtest/gtest.h>

#include "datatypes/iris.hpp"
#include "datatypes/model.hpp"

namespace tarnwick::datatypes {
namespace datatypes_model_test {

// Returns the namespace with the local name appended and no separator, so kXsdNamespace has to end
// in its own delimiter.
std::string xsd(std::string_view local) { return std::string(kXsdNamespace) + std::string(local); }

// Builds the literal record that a facet value needs, entirely from n. For n = 42 the identity is
// numeric-rational-hex-v1, +2a, +1 (a signed hexadecimal numerator over denominator one), while
// the lexical form stays decimal, "42".
json::Value integer_literal(long n) {
    json::Object object;
    mpz_class v(n);
    json::Array identity{json::Value::string("numeric-rational-hex-v1"),
                         json::Value::string(format_signed_hex_integer(v)), json::Value::string("+1")};
    // The comparison value is derived from the same identity through the library instead of being
    // spelled out here, so the two fields cannot disagree when the decoder reads them back.
    write_json_value_field(object, "comparison",
                           json::Value::array(comparison_from_data_identity(identity, LiteralLimits{}).value()));
    write_string_field(object, "compatibility", "owl2");
    write_json_value_field(object, "data_identity", json::Value::array(identity));
    write_string_field(object, "datatype_iri", xsd("integer"));
    write_language_field(object, std::nullopt);
    write_string_field(object, "lexical_form", std::to_string(n));
    write_string_field(object, "record", "literal_semantic");
    write_schema_version_field(object, 1);
    return json::Value::object(object);
}

// Starts every range fixture with valid record and version tags and empty facets, operands and
// values. The kind is not checked, which lets tests ask for an unknown one such as "superset" or
// leave out the parts a kind requires.
RangeWire node(std::string kind, std::optional<std::string> iri = std::nullopt) {
    RangeWire w;
    w.kind = std::move(kind);
    w.datatype_iri = std::move(iri);
    w.record = "data_range_semantic";
    w.schema_version = 1;
    return w;
}
RangeWire datatype(std::string iri) { return node("datatype", std::move(iri)); }
// Keeps the operands in the order given. Callers that want a valid node pass them through sorted()
// first; callers that test the order rule pass them as they are.
RangeWire nary(std::string kind, std::vector<RangeWire> operands) {
    RangeWire w = node(std::move(kind));
    w.operands = std::move(operands);
    return w;
}
// Tags are valid by default, so a test that needs a broken facet changes one field afterwards, as
// the schema version 3 case does.
FacetWire facet(std::string iri, long n) {
    FacetWire f;
    f.facet_iri = std::move(iri);
    f.record = "facet_semantic";
    f.schema_version = 1;
    f.value = integer_literal(n);
    return f;
}
// Uses EXPECT because a fatal ASSERT can only appear in a function returning void. After a failed
// write the caller still gets whatever text was produced, and the test is marked as failed.
std::string text_of(const RangeWire& w) {
    std::string out;
    EXPECT_TRUE(write_range_wire_json(w, out).ok());
    return out;
}
// Sorted by canonical text, as a canonical writer must.
std::vector<RangeWire> sorted(std::vector<RangeWire> v) {
    // Both nodes are serialised again for each comparison, which is acceptable for the two to four
    // operands used here. The order is bytewise on the text, so the integer datatype comes before
    // the string datatype. Duplicates stay in place.
    std::sort(v.begin(), v.end(), [](const RangeWire& a, const RangeWire& b) { return text_of(a) < text_of(b); });
    return v;
}
DefinitionWire definition(std::string iri, RangeWire range) {
    DefinitionWire d;
    d.data_range = std::move(range);
    d.datatype_iri = std::move(iri);
    d.record = "datatype_definition_semantic";
    d.schema_version = 1;
    return d;
}
// Serialises ranges and definitions exactly in the order given, without sorting or validating
// them. The writer therefore yields canonical JSON even for a semantically wrong model, and a
// decode error then points to the semantic rule and not to the canonical-form check.
std::string model(std::vector<RangeWire> ranges, std::vector<DefinitionWire> definitions = {}) {
    ModelWire m;
    m.data_ranges = std::move(ranges);
    m.definitions = std::move(definitions);
    m.record = "datatype_semantic_model";
    m.schema_version = 1;
    std::string out;
    EXPECT_TRUE(write_model_wire_json(m, out).ok());
    return out;
}

// Runs with a fresh cancellation state whose arguments are both zero, so neither cancellation nor
// a memory budget interferes. Tests often pass a temporary payload and inspect the result later,
// so the model has to keep the text behind its views alive by itself.
DatatypeResult<DatatypeSemanticModel> decode(std::string_view payload, DatatypeLimits limits = {}) {
    lib::CancellationState state(0, 0);
    return decode_datatype_semantic_model(payload, limits, state);
}

// Folds success and failure into one string, so tables can list "ok" beside error texts. The limit
// name and observed count are lost here; tests that need them call decode() directly.
std::string message(std::string_view payload, DatatypeLimits limits = {}) {
    auto r = decode(payload, limits);
    return r.ok() ? "ok" : r.error().message;
}

// Edits only the first match. A pattern that is not found fails the test, since an unchanged
// payload would otherwise be decoded as though it had been altered.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(DatatypeModel, EmptyModelAndCanonicalForm) {
    const std::string empty =
        R"({"data_ranges":[],"definitions":[],"record":"datatype_semantic_model","schema_version":1})";
    EXPECT_EQ(model({}), empty);
    auto decoded = decode(empty);
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(decoded->ranges.empty() && decoded->opaque_range_ids.empty() && decoded->definitions.empty());
    // The table also fixes the order of the checks. Wrong version alone gives the version error,
    // but wrong version plus a stray space gives the canonical-form error, so the form is compared
    // before the tags. The four-element array parses as a model and fails only on form, whereas
    // the two-element array is already refused by the reader.
    const std::pair<std::string, std::string> cases[] = {
        {replace_once(empty, ":[],", ": [],"), "datatype semantic payload is not canonical JSON"},
        {empty + "\n", "datatype semantic payload is not canonical JSON"},
        {R"({"definitions":[],"data_ranges":[],"record":"datatype_semantic_model","schema_version":1})",
         "datatype semantic payload is not canonical JSON"},
        {R"([[],[],"datatype_semantic_model",1])", "datatype semantic payload is not canonical JSON"},
        {replace_once(empty, "\"schema_version\":1", "\"schema_version\":2"),
         "unsupported datatype semantic model record or schema version"},
        {replace_once(replace_once(empty, "\"schema_version\":1", "\"schema_version\":2"), ":[],", ": [],"),
         "datatype semantic payload is not canonical JSON"},
        {"", "invalid datatype semantic JSON: EOF while parsing a value at line 1 column 1"},
        {replace_once(empty, "\"schema_version\":1", "\"schema_version\":1.0"), "invalid datatype semantic JSON: "},
        {replace_once(empty, "\"schema_version\":1", "\"schema_version\":-1"), "invalid datatype semantic JSON: "},
        {replace_once(empty, "\"record\"", "\"note\":1,\"record\""),
         "invalid datatype semantic JSON: unknown field `note`, expected one of `data_ranges`, `definitions`, "
         "`record`, `schema_version`"},
        {R"([[],[]])", "invalid datatype semantic JSON: invalid length 2, expected struct ModelWire with 4 elements"},
        {"7", "invalid datatype semantic JSON: invalid type: number, expected struct ModelWire"},
        {replace_once(empty, "1}", "1,}"), "invalid datatype semantic JSON: key must be a string"},
        {replace_once(empty, "[],\"definitions\"", "[1,],\"definitions\""), "invalid datatype semantic JSON: "},
    };
    for (const auto& [payload, expected] : cases) {
        std::string got = message(payload);
        // Only the leading part is compared. Entries that end after "invalid datatype semantic
        // JSON: " therefore accept whatever detail the parser adds, such as for the version 1.0 or
        // -1.
        EXPECT_EQ(got.substr(0, expected.size()), expected) << payload;
    }
}

TEST(DatatypeModel, RangeReaderMessages) {
    // One plain datatype node whose facets, operands and values are all empty. Each case makes a
    // small text edit to it, so the reader error can come only from that edit.
    const std::string base = model({datatype(xsd("integer"))});
    const std::pair<std::string, std::string> cases[] = {
        {replace_once(base, "\"values\":[]", "\"values\":[],\"note\":1"),
         "unknown field `note`, expected one of `datatype_iri`, `facets`, `kind`, `operands`, `record`, "
         "`schema_version`, `values`"},
        {replace_once(base, "\"kind\":\"datatype\"", "\"kind\":\"datatype\",\"kind\":\"datatype\""),
         "duplicate field `kind`"},
        {replace_once(base, ",\"values\":[]", ""), "missing field `values`"},
        {replace_once(replace_once(base, "\"facets\":[],", ""), "\"datatype_iri\":\"" + xsd("integer") + "\"",
                      "\"datatype_iri\":null"),
         "missing field `facets`"},
    };
    for (const auto& [payload, expected] : cases) {
        std::string got = message(payload);
        // 32 is the length of the prefix "invalid datatype semantic JSON: ", so the slice covers
        // the prefix and the expected detail and ignores any position text that follows.
        EXPECT_EQ(got.substr(0, 32 + expected.size()), "invalid datatype semantic JSON: " + expected) << payload;
    }
    // A node without its datatype_iri key reads as null and is then not canonical.
    EXPECT_EQ(message(replace_once(base, "\"datatype_iri\":\"" + xsd("integer") + "\",", "")),
              "datatype semantic payload is not canonical JSON");
    // Only range nodes allow a null IRI.
    std::string def = model({}, {definition("urn:d", datatype(xsd("integer")))});
    // 46 is the 32-character prefix plus the 14 characters of "invalid type: ". The name of the
    // offending type is left open.
    EXPECT_EQ(message(replace_once(def, "\"datatype_iri\":\"urn:d\"", "\"datatype_iri\":null")).substr(0, 46),
              "invalid datatype semantic JSON: invalid type: ");
}

// Each fixture breaks one structural rule, apart from the facet case, which breaks two to show
// which is found first. The second half decodes a valid restriction and checks the text and values
// kept for its facets.
TEST(DatatypeModel, NodeShapesAndOrder) {
    RangeWire restriction_without_facets = node("restriction", xsd("integer"));
    RangeWire enumeration_without_values = node("enumeration");
    RangeWire union_of_one = nary("union", {datatype(xsd("integer"))});
    RangeWire complement_of_two = nary("complement", sorted({datatype(xsd("integer")), datatype(xsd("string"))}));
    RangeWire datatype_without_iri = node("datatype");
    // The inner union is sorted and so is the outer one, which leaves the nesting of a union
    // directly inside a union as the only fault.
    RangeWire nested_union = nary("union", sorted({nary("union", sorted({datatype(xsd("integer")), datatype(xsd("string"))})),
                                                   datatype(xsd("boolean"))}));
    RangeWire duplicate_operands = nary("intersection", {datatype(xsd("integer")), datatype(xsd("integer"))});
    // Sorting first and then swapping guarantees a descending pair, whatever the text order of the
    // two datatypes turns out to be.
    auto unsorted = sorted({datatype(xsd("integer")), datatype(xsd("string"))});
    std::swap(unsorted[0], unsorted[1]);
    RangeWire unsorted_union = nary("union", unsorted);
    RangeWire facets_unsorted = node("restriction", xsd("integer"));
    // maxInclusive sorts before minInclusive, so this order is the wrong one. The valid
    // restriction further down lists the same two facets the other way round.
    facets_unsorted.facets = {facet(xsd("minInclusive"), 5), facet(xsd("maxInclusive"), 9)};
    RangeWire bad_kind = node("superset");
    RangeWire bad_record = datatype(xsd("integer"));
    bad_record.record = "data_range";
    RangeWire bad_facet = node("enumeration");  // shape is wrong too, but the facet tag is found first
    bad_facet.facets = {facet(xsd("minInclusive"), 5)};
    bad_facet.facets[0].schema_version = 3;
    RangeWire bad_iri = datatype("no colon");

    const std::pair<RangeWire, std::string> cases[] = {
        {restriction_without_facets, "data-range semantic payload fields do not match its kind"},
        {enumeration_without_values, "data-range semantic payload fields do not match its kind"},
        {union_of_one, "data-range semantic payload fields do not match its kind"},
        {complement_of_two, "data-range semantic payload fields do not match its kind"},
        {datatype_without_iri, "data-range semantic payload fields do not match its kind"},
        {nested_union, "canonical n-ary data-range operands are not flattened"},
        {duplicate_operands, "canonical data-range operands are not strictly sorted and unique"},
        {unsorted_union, "canonical data-range operands are not strictly sorted and unique"},
        {facets_unsorted, "canonical facet restrictions are not strictly sorted and unique"},
        {bad_kind, "unknown data-range payload kind"},
        {bad_record, "unsupported data-range record or schema version"},
        {bad_facet, "unsupported facet semantic record or schema version"},
        {bad_iri, "datatype or facet IRI is invalid"},
    };
    // Every fixture is the only range of its model, and the whole message is compared, not just a
    // prefix.
    for (const auto& [range, expected] : cases) EXPECT_EQ(message(model({range})), expected) << text_of(range);

    RangeWire good = node("restriction", xsd("integer"));
    good.facets = {facet(xsd("maxInclusive"), 9), facet(xsd("minInclusive"), 5)};
    auto decoded = decode(model({good}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const DataRangeNode& n = decoded->ranges[0];
    EXPECT_EQ(n.kind, DataRangeKind::restriction);
    ASSERT_EQ(n.facets.size(), 2u);
    EXPECT_EQ(n.canonical_json.view(), text_of(good));
    std::string facet_text;
    ASSERT_TRUE(write_facet_wire_json(good.facets[1], facet_text).ok());
    EXPECT_EQ(n.facets[1].canonical_json.view(), facet_text);
    EXPECT_EQ(n.facets[1].value.canonical_json.view(), json::to_canonical(integer_literal(5)).value());
    // The literal is checked as a number as well as by its text, which shows that the facet value
    // was really parsed into the exact integer 5 and not merely stored.
    EXPECT_TRUE(data_values_equal(n.facets[1].value.literal.value, ExactNumberValue{exact_integer(5)}));

    // An enumeration whose value is no literal reports the literal's error.
    RangeWire bad_value = node("enumeration");
    // The bare number 3 is valid JSON and satisfies the rule that an enumeration has values, so
    // decoding gets as far as the literal reader before it fails.
    bad_value.values = {json::Value::u64(3)};
    EXPECT_EQ(message(model({bad_value})), "datatype payload has no string record tag");
}

// Each case goes just past one limit and checks the limit's name and the observed count. Most of
// the same limits are then raised to exactly the observed value, which must be accepted: the
// bounds are inclusive.
TEST(DatatypeModel, LimitsFireWithTheirNames) {
    const std::string payload = model({datatype(xsd("integer"))});
    struct Case {
        std::string payload;
        DatatypeLimits limits;
        const char* limit;
        uint64_t observed;
    };
    std::vector<Case> cases;
    DatatypeLimits size;
    size.data_range_wire.max_payload_bytes = payload.size() - 1;
    cases.push_back({payload, size, "max_payload_bytes", payload.size()});
    // With default limits, 121 open brackets are refused for nesting, so the default bound lies
    // below 121. Any fixture decoded with default limits has to stay under it.
    std::string deep = std::string(121, '[') + std::string(121, ']');
    cases.push_back({deep, DatatypeLimits{}, "max_json_nesting", 121});
    DatatypeLimits nodes;
    nodes.data_range_wire.max_data_range_nodes = 3;
    cases.push_back({model(sorted({datatype(xsd("integer")), datatype(xsd("string")), datatype(xsd("boolean")),
                                   datatype(xsd("float"))})),
                     nodes, "max_data_range_nodes", 4});
    DatatypeLimits defs;
    defs.data_range_wire.max_definitions = 1;
    // The first definition has a wrong record tag, yet the expected error is the count of 2
    // against a limit of 1. The definition count is thus checked before the definitions' own tags.
    auto bad_first = definition("urn:a", datatype(xsd("integer")));
    bad_first.record = "wrong";
    cases.push_back({model({}, {bad_first, definition("urn:b", datatype(xsd("integer")))}), defs, "max_definitions", 2});
    DatatypeLimits depth;
    depth.data_range_wire.max_data_range_depth = 2;
    // Depth counts the nodes on a path, including the leaf: complement, complement, datatype makes
    // 3.
    cases.push_back({model({nary("complement", {nary("complement", {datatype(xsd("integer"))})})}), depth,
                     "max_data_range_depth", 3});
    for (const auto& c : cases) {
        auto r = decode(c.payload, c.limits);
        ASSERT_FALSE(r.ok()) << c.limit;
        // The limit pointer is null for errors that are not about limits, so this stops the test
        // with the message before the string comparison reads it.
        ASSERT_NE(r.error().limit, nullptr) << r.error().message;
        EXPECT_STREQ(r.error().limit, c.limit);
        EXPECT_EQ(r.error().observed, c.observed) << c.limit;
    }
    size.data_range_wire.max_payload_bytes = payload.size();
    EXPECT_TRUE(decode(payload, size).ok());
    nodes.data_range_wire.max_data_range_nodes = 4;
    // The indexes 2 and 4 refer to the node and depth cases by the order in which they were
    // pushed. Inserting a case above them means changing these numbers.
    EXPECT_EQ(message(cases[2].payload, nodes), "ok");
    depth.data_range_wire.max_data_range_depth = 3;
    EXPECT_EQ(message(cases[4].payload, depth), "ok");
    // Brackets inside strings do not count towards nesting.
    DatatypeLimits shallow;
    // Four is exactly what the structure uses: model object, ranges array, node object, and an
    // empty array inside the node. One counted bracket from the IRI would exceed it. The escaped
    // quote checks that the scan does not leave the string too early. Failing on the undefined
    // datatype proves that the nesting check was passed.
    shallow.data_range_wire.max_json_nesting = 4;
    auto in_string = model({datatype("urn:[[[[[[\\\"[[[")});
    EXPECT_NE(message(in_string, shallow).find("opaque or unsupported"), std::string::npos);
    DatatypeLimits zero;
    // Zero is refused as a setting before the payload matters; it does not mean unlimited.
    zero.data_range_wire.max_json_nesting = 0;
    EXPECT_EQ(message(payload, zero), "native data-range wire limit must be positive: max_json_nesting");
}

TEST(DatatypeModel, DefinitionsAndOpaqueRanges) {
    // The last entry puts a valid definition before one with an invalid IRI. The names are also in
    // ascending-order trouble-free form only up to that point, and the IRI error is the one
    // reported.
    const std::pair<std::vector<DefinitionWire>, std::string> cases[] = {
        {{definition("urn:b", datatype(xsd("integer"))), definition("urn:a", datatype(xsd("integer")))},
         "datatype definitions are not strictly sorted and unique"},
        {{definition("urn:a", datatype(xsd("integer"))), definition("urn:a", datatype(xsd("integer")))},
         "datatype definitions are not strictly sorted and unique"},
        {{definition(xsd("integer"), datatype(xsd("string")))}, "built-in OWL datatypes cannot be redefined"},
        {{definition("urn:b", datatype(xsd("integer"))), definition("nocolon", datatype(xsd("integer")))},
         "datatype or facet IRI is invalid"},
    };
    for (const auto& [definitions, expected] : cases) EXPECT_EQ(message(model({}, definitions)), expected);
    // An error in the last definition comes before one in the first range.
    EXPECT_EQ(message(model({node("bogus")}, {definition(xsd("integer"), datatype(xsd("string")))})),
              "built-in OWL datatypes cannot be redefined");

    auto decoded = decode(model({node("opaque", "urn:o"), datatype(xsd("integer")),
                                 nary("union", sorted({node("opaque", "urn:o"), datatype(xsd("string"))}))}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // The ids are positions in the ranges list. Range 2 is listed although its top node is a
    // union, because an opaque operand below the top is enough to mark the whole range.
    EXPECT_EQ(decoded->opaque_range_ids, (std::vector<uint32_t>{0, 2}));
}

// Plain references must lead to a built-in or defined datatype, and definitions must not form a
// cycle. An explicit opaque node is exempt from the lookup, which is why urn:u fails as a datatype
// but decodes as opaque.
TEST(DatatypeModel, DefinitionGraph) {
    auto ref = [](std::string iri) { return datatype(std::move(iri)); };
    struct Case {
        std::vector<RangeWire> ranges;
        std::vector<DefinitionWire> definitions;
        std::string expected;
    };
    // The cases also fix which error wins. An undefined name in a range (urn:q) is reported ahead
    // of a cycle among the definitions, and of two undefined operands the first in sorted order
    // (urn:y before urn:z) is named.
    const Case cases[] = {
        {{}, {}, "ok"},
        {{ref("urn:u")}, {}, "opaque or unsupported datatype semantics cannot be evaluated: urn:u"},
        {{node("opaque", "urn:u")}, {}, "ok"},
        {{}, {definition("urn:a", ref("urn:b")), definition("urn:b", ref(xsd("integer")))}, "ok"},
        {{}, {definition("urn:a", ref("urn:a"))}, "custom datatype definitions must form an acyclic graph"},
        {{}, {definition("urn:a", ref("urn:b")), definition("urn:b", ref("urn:a"))},
         "custom datatype definitions must form an acyclic graph"},
        {{},
         {definition("urn:a", ref("urn:b")), definition("urn:b", ref("urn:a")), definition("urn:c", ref("urn:a"))},
         "custom datatype definitions must form an acyclic graph"},
        {{}, {definition("urn:a", nary("union", sorted({ref("urn:b"), ref("urn:c")}))), definition("urn:b", ref(xsd("integer")))},
         "opaque or unsupported datatype semantics cannot be evaluated: urn:c"},
        {{}, {definition("urn:a", nary("union", sorted({ref("urn:z"), ref("urn:y")})))},
         "opaque or unsupported datatype semantics cannot be evaluated: urn:y"},
        {{ref("urn:q")}, {definition("urn:a", ref("urn:a"))},
         "opaque or unsupported datatype semantics cannot be evaluated: urn:q"},
        {{}, {definition("urn:a", node("opaque", "urn:zz"))}, "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(model(c.ranges, c.definitions)), c.expected);
    // An undefined datatype leaves the datatype code as an unsupported datatype.
    auto undefined = decode(model({ref("urn:u")}));
    auto native = lib::native_error_from_datatype_error(undefined.error());
    EXPECT_EQ(native.code, "UNSUPPORTED_DATATYPE");
    EXPECT_EQ(native.details["datatype_iri"], "urn:u");
}

TEST(DatatypeModel, NodeTextsAreSlicesOfOnePayloadNotCopies) {
    // A deep chain of complements: copying each subtree's text would cost
    // quadratic memory; slices of the payload cost none.
    RangeWire chain = datatype(xsd("integer"));
    // Each complement adds an object and an array, so 50 of them give 2 + 51 + 50 + 1 = 104
    // bracket levels with the model's own two and the leaf's empty array. Raising the count much
    // further would hit the default nesting limit instead of testing the slices.
    for (int i = 0; i < 50; ++i) chain = nary("complement", {chain});
    auto decoded = decode(model({chain}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const DataRangeNode* node = &decoded->ranges[0];
    const std::string_view root = node->canonical_json.view();
    EXPECT_EQ(root, text_of(chain));
    // Follows the single operand down to the leaf. Each view must lie inside the root's memory
    // range; a node holding its own copy of the text would point somewhere else.
    while (!node->operands.empty()) {
        node = &node->operands[0];
        const std::string_view inner = node->canonical_json.view();
        EXPECT_GE(inner.data(), root.data());
        EXPECT_LE(inner.data() + inner.size(), root.data() + root.size());
    }
}

TEST(DatatypeModel, IdentityStringTriple) {
    auto a = read_identity_string_triple(R"(["plain-string-v1","abc",null])");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->first, "plain-string-v1");
    EXPECT_FALSE(a->third);
    // Whitespace between tokens is accepted by this reader, unlike in a model payload, where the
    // same spacing would make the text non-canonical.
    auto b = read_identity_string_triple(R"([ "plain-string-v1" , "abc" , "en" ] )");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->third, "en");
    EXPECT_EQ(read_identity_string_triple(R"(["plain-string-v1","abc"])").error().message,
              "invalid length 2, expected a tuple of size 3");
    // The array must hold exactly three elements and nothing may follow it: a fourth element,
    // trailing text and an object are all refused.
    EXPECT_FALSE(read_identity_string_triple(R"(["a","b",null,"d"])").ok());
    EXPECT_FALSE(read_identity_string_triple(R"(["a","b",null]x)").ok());
    EXPECT_FALSE(read_identity_string_triple(R"({"a":1})").ok());
    EXPECT_EQ(read_identity_string_triple("  ").error().message, "EOF while parsing a value");
}

TEST(DatatypeModel, PollsFollowTheNodeCounter) {
    std::vector<RangeWire> ranges;
    // The ranges are all identical and still decode, so the strict sorting that applies to
    // operands and definitions does not apply to the top-level list.
    for (int i = 0; i < 200; ++i) ranges.push_back(datatype(xsd("integer")));
    const std::string payload = model(ranges);
    lib::CancellationState state(0, 0);
    ASSERT_TRUE(decode_datatype_semantic_model(payload, DatatypeLimits{}, state).ok());
    // Two polls before reading, node 1 and nodes 64, 128, 192, the graph's
    // range polls at 0, 64, 128, 192, and the last poll.
    EXPECT_EQ(state.poll_count(), 2u + 4u + 4u + 1u);
    // The second argument is a memory budget. One byte less than the payload is enough to make
    // decoding fail with the memory limit.
    lib::CancellationState memory(0, payload.size() - 1);
    EXPECT_STREQ(decode_datatype_semantic_model(payload, DatatypeLimits{}, memory).error().limit, "max_memory_bytes");
}

}  // namespace datatypes_model_test
}  // namespace tarnwick::datatypes
