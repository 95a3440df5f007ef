/*
 * Gives each source literal a row holding a hashed comparison key, a canonical JSON record and the
 * ID of its data value. A literal takes one of two routes. For a datatype with an identity rule,
 * the JSON array inside the data value's key is read back, checked against the literal and turned
 * into a comparison; for a datatype that is not implemented, the key merely has to wrap the
 * literal's source key, and an opaque record is written. Both routes answer a mismatch with an
 * absent record. `literal_has_semantic_record` and `build_rows` try them in the same order, so the
 * earlier judgement and the later construction agree, and a mismatch during construction is an
 * invariant error.
 */
#include "encoded/permanent_program/literal_identities.hpp"

#include <utility>

#include "common/result.hpp"
#include "common/sha256.hpp"
#include "datatypes/iris.hpp"
#include "datatypes/limits.hpp"
#include "datatypes/payloads.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"

namespace tarnwick::encoded::permanent_program {

namespace {

using datatypes::BuiltinDatatype;
using named_classes::domains::LiteralSemanticSeed;

// Flat charge per row, taken before the rows are built; the two strings in a row are charged
// separately. Being a constant and not a `sizeof`, it does not vary with the platform's string
// layout.
constexpr uint64_t kLiteralRowBytes = 56;

// How a datatype's identity array must look: its scheme, its length and,
// for the families whose element 1 names a format, that name.
struct IdentityShape {
    std::string_view scheme;
    // Counts the scheme name too: 3 for "plain-string-v1" means scheme, text and language.
    size_t elements = 0;
    std::string_view element_one;  // empty: not checked here
};

// How the literal's written form is held against element 1 of the identity; `none` leaves the two
// uncompared.
enum class LexicalTest : uint8_t { none, string_equals, boolean_matches };
// `forbidden` rejects a literal that carries a language; `plain_literal` requires the literal and
// its identity to agree on one, or both to have none.
enum class LanguageRule : uint8_t { forbidden, plain_literal };

struct IdentityRule {
    IdentityShape shape;
    LexicalTest lexical = LexicalTest::none;
    LanguageRule language = LanguageRule::forbidden;
};

// An absent rule means the datatype has no identity of its own: the IRI is not a built-in one, or
// it is one of the two built-ins that return early below.
std::optional<IdentityRule> identity_rule(std::string_view iri) {
    const std::optional<BuiltinDatatype> datatype = datatypes::builtin_datatype(iri);
    if (!datatype) return std::nullopt;
    using B = BuiltinDatatype;
    // There is no `default`, so a compiler that warns about unhandled enumerators will point here
    // when a datatype is added.
    switch (*datatype) {
        case B::rdfs_literal:
        case B::owl_real:
            return std::nullopt;
        // For `xsd:string` the lexical form is the value, so the two can be compared directly.
        case B::xsd_string:
            return IdentityRule{{"plain-string-v1", 3, {}}, LexicalTest::string_equals};
        // These types allow or require whitespace normalisation, so the written form may rightly
        // differ from the value: the token "  a  b " has the value "a b". The lexical form is
        // therefore not compared.
        case B::xsd_normalized_string:
        case B::xsd_token:
        case B::xsd_language:
        case B::xsd_name:
        case B::xsd_ncname:
        case B::xsd_nmtoken:
            return IdentityRule{{"plain-string-v1", 3, {}}};
        case B::rdf_plain_literal:
            return IdentityRule{{"plain-string-v1", 3, {}}, LexicalTest::none, LanguageRule::plain_literal};
        case B::xsd_boolean:
            return IdentityRule{{"boolean", 2, {}}, LexicalTest::boolean_matches};
        // Float and double share a scheme and are told apart by element 1 alone, as are the two
        // binary types below.
        case B::xsd_float:
            return IdentityRule{{"ieee-identity-v1", 3, "float32"}};
        case B::xsd_double:
            return IdentityRule{{"ieee-identity-v1", 3, "float64"}};
        case B::xsd_hex_binary:
            return IdentityRule{{"binary-identity-v1", 3, "hexBinary"}};
        case B::xsd_base64_binary:
            return IdentityRule{{"binary-identity-v1", 3, "base64Binary"}};
        case B::xsd_any_uri:
            return IdentityRule{{"any-uri-v1", 2, {}}};
        case B::rdf_xml_literal:
            return IdentityRule{{"xml-literal-c14n-v1", 2, {}}};
        case B::xsd_date_time:
        case B::xsd_date_time_stamp:
            return IdentityRule{{"date-time-identity-v1", 5, {}}};
        // All exact numeric types share one scheme and length. The rule does not tell `xsd:byte`
        // from `xsd:long` and checks no range.
        case B::owl_rational:
        case B::xsd_decimal:
        case B::xsd_integer:
        case B::xsd_non_negative_integer:
        case B::xsd_non_positive_integer:
        case B::xsd_positive_integer:
        case B::xsd_negative_integer:
        case B::xsd_long:
        case B::xsd_int:
        case B::xsd_short:
        case B::xsd_byte:
        case B::xsd_unsigned_long:
        case B::xsd_unsigned_int:
        case B::xsd_unsigned_short:
        case B::xsd_unsigned_byte:
            return IdentityRule{{"numeric-rational-hex-v1", 3, {}}};
    }
    return std::nullopt;
}

// A value that is not a JSON string counts as a mismatch, not as an error.
bool string_element_is(const json::Value& value, std::string_view expected) {
    const std::string* text = value.as_string();
    return text != nullptr && *text == expected;
}

bool fits_rule(const json::Array& identity, const LiteralSemanticSeed& literal, const IdentityRule& rule) {
    // The length test comes first because it makes the fixed indexes below valid. Rules that lead
    // to a read of element 2 have three elements, and the boolean rule has the two it needs; a new
    // rule has to keep to this.
    if (identity.size() != rule.shape.elements || !string_element_is(identity[0], rule.shape.scheme)) return false;
    if (!rule.shape.element_one.empty() && !string_element_is(identity[1], rule.shape.element_one)) return false;
    switch (rule.language) {
        case LanguageRule::forbidden:
            if (literal.language) return false;
            // The plain-string family carries its (absent) language last.
            if (rule.shape.scheme == "plain-string-v1" && !identity[2].is_null()) return false;
            break;
        case LanguageRule::plain_literal:
            // A literal tagged "en" needs "en" as element 2, and one without a language needs null
            // there.
            if (literal.language ? !string_element_is(identity[2], *literal.language) : !identity[2].is_null())
                return false;
            break;
    }
    switch (rule.lexical) {
        case LexicalTest::none:
            return true;
        case LexicalTest::string_equals:
            return string_element_is(identity[1], literal.lexical_form);
        case LexicalTest::boolean_matches: {
            // A non-boolean element yields no value and fails. With true in the identity, "1" and
            // "true" pass and "0" fails.
            const std::optional<bool> value = identity[1].as_bool();
            return value && boolean_lexical_matches(literal.lexical_form, *value);
        }
    }
    return false;
}

// The identity array of a supported key, only when it re-writes to the
// key's own bytes.
std::optional<json::Array> read_identity_array(std::string_view identity_key) {
    // The key is the tag, one NUL byte and then the JSON text. The length is tested first so that
    // reading the separator stays in range.
    const std::string_view tag = named_classes::literals::kDataIdentityTag;
    if (identity_key.size() < tag.size() + 1 || identity_key.substr(0, tag.size()) != tag ||
        identity_key[tag.size()] != '\0')
        return std::nullopt;
    const std::string_view text = identity_key.substr(tag.size() + 1);
    auto parsed = json::parse(text);
    if (!parsed.ok()) return std::nullopt;
    auto rewritten = json::to_canonical(parsed.value());
    // A key whose JSON is valid but not canonical, such as one with a space after a comma, is
    // refused. Accepting it would let two different keys stand for the same identity.
    if (!rewritten.ok() || rewritten.value() != text) return std::nullopt;
    json::Array* array = parsed.value().as_array();
    // The first element names the scheme, so an array that is empty or starts with something else
    // cannot be matched to a rule.
    if (array == nullptr || array->empty() || array->front().as_string() == nullptr) return std::nullopt;
    // `array` points into `parsed`, so the contents are moved out before that goes out of scope.
    return std::move(*array);
}

// The literal-payload limits the datatype runtime reads records under.
datatypes::LiteralLimits record_limits() {
    return datatypes::LiteralLimits{.max_payload_bytes = 16'000'000,
                                    .max_numeric_hex_digits = 100'000,
                                    .max_text_characters = 1'000'000,
                                    .max_binary_bytes = 1'000'000};
}

lib::EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }

// Compares in 64 bits before narrowing the index, and returns null for an ID beyond the domain;
// callers turn that into their own failure.
const rules::SymbolValue* value_at(const rules::SymbolDomain& domain, uint64_t index) {
    return index < domain.values.size() ? &domain.values[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

// Accepts exactly the two spellings of each value. Matching is case-sensitive, so "TRUE" fits
// neither.
bool boolean_lexical_matches(std::string_view lexical_form, bool value) {
    return value ? (lexical_form == "true" || lexical_form == "1") : (lexical_form == "false" || lexical_form == "0");
}

std::optional<LiteralSemanticRecord> literal_semantics_for_datatype(const LiteralSemanticSeed& literal,
                                                                    std::string_view identity_key) {
    std::optional<json::Array> identity = read_identity_array(identity_key);
    if (!identity) return std::nullopt;
    const std::optional<IdentityRule> rule = identity_rule(literal.datatype_iri);
    if (!rule || !fits_rule(*identity, literal, *rule)) return std::nullopt;
    // Has to run before the identity is moved into the record below. A failure here, whatever its
    // cause, becomes an absent record.
    auto comparison = datatypes::comparison_from_data_identity(*identity, record_limits());
    if (!comparison.ok()) return std::nullopt;
    LiteralSemanticRecord out;
    // Kept beside the record because the row's key hashes the comparison alone. The booleans "1"
    // and "true" with the same identity thus share a comparison key, while their records differ in
    // the lexical form.
    out.comparison = json::Value::array(std::move(comparison.value()));
    json::Object record;
    datatypes::write_json_value_field(record, "comparison", out.comparison);
    datatypes::write_string_field(record, "compatibility", "owl2");
    datatypes::write_json_value_field(record, "data_identity", json::Value::array(std::move(*identity)));
    datatypes::write_string_field(record, "datatype_iri", literal.datatype_iri);
    datatypes::write_language_field(record, literal.language);
    datatypes::write_string_field(record, "lexical_form", literal.lexical_form);
    datatypes::write_string_field(record, "record", "literal_semantic");
    datatypes::write_schema_version_field(record, 1);
    out.record = json::Value::object(std::move(record));
    return out;
}

std::optional<json::Value> opaque_literal_semantics(const LiteralSemanticSeed& literal, std::string_view source_key,
                                                    std::string_view identity_key) {
    // An implemented datatype never gets an opaque record, so a literal whose identity failed the
    // checks of the other route is not quietly accepted here.
    if (datatypes::is_implemented_datatype_iri(literal.datatype_iri)) return std::nullopt;
    const std::string_view tag = named_classes::literals::kUnsupportedDataIdentityTag;
    // The lengths must agree exactly: a tag of 10 bytes and a source key of 20 require a key of
    // 31, counting the NUL. Testing that first also keeps the separator read in range.
    if (identity_key.size() != tag.size() + 1 + source_key.size() || identity_key.substr(0, tag.size()) != tag ||
        identity_key[tag.size()] != '\0' || identity_key.substr(tag.size() + 1) != source_key)
        return std::nullopt;
    json::Object record;
    datatypes::write_string_field(record, "compatibility", "owl2");
    datatypes::write_string_field(record, "datatype_iri", literal.datatype_iri);
    datatypes::write_language_field(record, literal.language);
    datatypes::write_string_field(record, "lexical_form", literal.lexical_form);
    datatypes::write_opaque_identity_field(record, "opaque-source-literal-v1", literal.lexical_form,
                                           literal.datatype_iri, literal.language);
    datatypes::write_string_field(record, "record", "opaque_literal_semantic");
    datatypes::write_schema_version_field(record, 1);
    return json::Value::object(std::move(record));
}

bool literal_has_semantic_record(const rules::SymbolDomain& source_literals, const rules::SymbolDomain& data_values,
                                 const DatatypeSources& sources, size_t index) {
    // The three sequences run in parallel by source literal, so an index missing from any of them
    // has no record.
    if (index >= source_literals.values.size() || index >= sources.literal_identities.size() ||
        index >= sources.literal_semantics.size())
        return false;
    const named_classes::domains::SourceDataIdentity& identity = sources.literal_identities[index];
    if (!identity) return false;
    const rules::SymbolValue* value = value_at(data_values, *identity);
    if (value == nullptr) return false;
    const LiteralSemanticSeed& literal = sources.literal_semantics[index];
    // Builds the full record just to learn whether it exists, then drops it. The cost buys an
    // answer that cannot drift from what `build_rows` will accept.
    if (literal_semantics_for_datatype(literal, value->key)) return true;
    return opaque_literal_semantics(literal, source_literals.values[index].key, value->key).has_value();
}

namespace {

lib::EncodedResult<std::vector<rules::LiteralIdentityIR>> build_rows(const rules::SymbolDomain& source_literals,
                                                                     const rules::SymbolDomain& data_values,
                                                                     const DatatypeSources& sources,
                                                                     bool semantic_phase,
                                                                     lib::PermanentProgramBudget& budget) {
    const uint64_t count = source_literals.values.size();
    std::vector<rules::LiteralIdentityIR> rows;
    // Without the semantic phase there may be no literals at all: an empty domain gives no rows
    // and charges nothing, while a remaining literal contradicts the flag.
    if (!semantic_phase) {
        if (count > 0) return common::fail(invariant("representable datatype shape retained unsupported literals"));
        return rows;
    }
    TW_TRY_STATUS(lib::reserve_exact(rows, count, "permanent-program literal identity allocation failed"));
    if (count > UINT64_MAX / kLiteralRowBytes)
        return common::fail(lib::encoded_resource_limit_error("permanent-program live-byte count overflowed"));
    // Ten literals charge 560 bytes here, after the guard above has ruled out a wrapped product.
    TW_TRY_STATUS(lib::charge_permanent_program_bytes(budget, count * kLiteralRowBytes));
    const uint64_t rounds = std::min<uint64_t>(sources.literal_identities.size(), sources.literal_semantics.size());
    for (uint64_t i = 0; i < rounds; ++i) {
        TW_TRY_STATUS(lib::charge_permanent_program_work(budget, 1));
        const named_classes::domains::SourceDataIdentity& identity = sources.literal_identities[static_cast<size_t>(i)];
        // The semantic phase promises a record for every literal, so a missing or dangling
        // identity from here on is a broken invariant and not a property of the input to tolerate.
        if (!identity) return common::fail(invariant("representable source literal lost its data identity"));
        const rules::SymbolValue* value = value_at(data_values, *identity);
        if (value == nullptr) return common::fail(invariant("literal data identity is dangling"));
        const rules::SymbolValue* source = value_at(source_literals, i);
        if (source == nullptr) return common::fail(invariant("source literal identifier is dangling"));
        const LiteralSemanticSeed& literal = sources.literal_semantics[static_cast<size_t>(i)];
        rules::LiteralIdentityIR row;
        json::Value record;
        if (std::optional<LiteralSemanticRecord> semantic = literal_semantics_for_datatype(literal, value->key)) {
            auto comparison = json::to_canonical(semantic->comparison);
            if (!comparison.ok()) return common::fail(invariant("literal comparison encoding failed"));
            row.comparison_key = common::hex_lower(common::sha256_digest(comparison.value()));
            record = std::move(semantic->record);
        } else if (std::optional<json::Value> opaque = opaque_literal_semantics(literal, source->key, value->key)) {
            const std::string_view key = source->key;
            // An opaque literal has no comparison to hash, so its source key is hashed instead:
            // literals with the same source key get the same comparison key. The tag separates
            // these hashes from the untagged ones above.
            row.comparison_key = common::hex_lower(common::sha256_tagged_digest(
                common::kUnsupportedDatatypeComparisonTag,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size())));
            record = std::move(*opaque);
        } else {
            return common::fail(invariant("representable literal data identity changed encoding"));
        }
        auto payload = json::to_canonical(record);
        if (!payload.ok()) return common::fail(invariant("literal semantic encoding failed"));
        row.semantic_payload_json = std::move(payload.value());
        // Charged by capacity, which is what the strings hold in memory, and so only once they
        // have been built.
        TW_TRY_STATUS(lib::charge_permanent_program_bytes(budget, row.comparison_key.capacity()));
        TW_TRY_STATUS(lib::charge_permanent_program_bytes(budget, row.semantic_payload_json.capacity()));
        if (i > UINT32_MAX)
            return common::fail(lib::encoded_resource_limit_error("source literal identifier exceeds u32"));
        // Each pass either appends one row or returns, so a row's position equals its source
        // literal ID.
        row.source_literal_id = static_cast<uint32_t>(i);
        row.data_identity_id = *identity;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

lib::EncodedResult<std::vector<rules::LiteralIdentityIR>> build_literal_identities(
    const rules::SymbolDomain& source_literals, const rules::SymbolDomain& data_values, const DatatypeSources& sources,
    bool semantic_phase, lib::PermanentProgramBudget& budget) {
    // The records are built as JSON trees; running out of memory on one is
    // a limit like any other, not a crash.
    constexpr std::string_view kAllocation = "permanent-program literal identity allocation failed";
    // Starts as a failure, so the result cannot be mistaken for an empty success before the
    // callback has assigned it.
    lib::EncodedResult<std::vector<rules::LiteralIdentityIR>> out =
        common::fail(lib::encoded_resource_limit_error(kAllocation));
    // Two kinds of failure leave by different ways: the guard's status reports running out of
    // memory, while errors found by `build_rows` travel inside `out`.
    TW_TRY_STATUS(lib::guard_allocation(
        kAllocation, [&] { out = build_rows(source_literals, data_values, sources, semantic_phase, budget); }));
    return out;
}

}  // namespace tarnwick::encoded::permanent_program
