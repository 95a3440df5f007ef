// The profile's datatype map (search order and its per-entry charge, the
// facet families, language ranges, failure diagnostics, the reference check
// with its hook) and the literal identities read back from the canonicaliser,
// including the refusals that must become findings rather than errors.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "encoded/named_classes/literals/literal_identity.hpp"
#include "encoded/profile/data_ranges/datatype_map.hpp"
#include "encoded/profile/data_ranges/literal_identities.hpp"

namespace tarnwick::encoded::profile::data_ranges {
namespace profile_datatype_map_test {

const std::string kXsd = "http://www.w3.org/2001/XMLSchema#";
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kRdfs = "http://www.w3.org/2000/01/rdf-schema#";
const std::string kOwl = "http://www.w3.org/2002/07/owl#";
std::string xsd(std::string_view local) { return kXsd + std::string(local); }

// The search walks a fixed list from its front and charges one unit per entry, so a hit costs its
// one-based position. xsd:integer stands fourth and costs 4; rdfs:Literal stands last and costs
// 34, as much as a miss, which has to pass the whole list. Adding or moving an entry changes these
// numbers.
TEST(ProfileDatatypeMap, SearchCostsOneUnitPerEntryExamined) {
    struct Case {
        std::string iri;
        bool found;
        uint64_t work;
    };
    // Comparison is exact: integer with a trailing space is not trimmed, and an empty IRI is a
    // plain miss, not an error. xsd:time is an XML Schema type that the map leaves out.
    const Case cases[] = {
        {kOwl + "real", true, 1},          {xsd("integer"), true, 4},      {xsd("dateTime"), true, 31},
        {kRdfs + "Literal", true, 34},     {xsd("time"), false, 34},       {kRdf + "PlainLiteral", true, 20},
        {xsd("integer "), false, 34},      {"", false, 34},
    };
    for (const Case& c : cases) {
        ProfileBudget budget;
        auto found = is_owl2_datatype_map_iri(c.iri, budget);
        ASSERT_TRUE(found.ok()) << c.iri;
        EXPECT_EQ(*found, c.found) << c.iri;
        EXPECT_EQ(budget.work_used, c.work) << c.iri;
    }
}

TEST(ProfileDatatypeMap, SearchStopsAtTheWorkLimit) {
    ProfileLimits limits;
    // One unit short of reaching xsd:integer, the fourth entry. The search gives an error rather
    // than false, since running out of work says nothing about membership, and the refused unit is
    // not added to work_used.
    limits.work_limit = 3;
    ProfileBudget budget(limits);
    auto found = is_owl2_datatype_map_iri(xsd("integer"), budget);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message, "profile compilation exceeds its work limit");
    EXPECT_EQ(budget.work_used, 3u);
}

// A datatype can be in the numeric family, the string family or neither; no row here is in both.
// xsd:float and xsd:double are in neither although their values are numbers, and xsd:NMTOKEN is a
// string type while xsd:NMTOKENS is not.
TEST(ProfileDatatypeMap, FacetFamilies) {
    struct Case {
        std::string iri;
        bool numeric, string;
    };
    const Case cases[] = {
        {kOwl + "real", true, false},           {kOwl + "rational", true, false},
        {xsd("unsignedByte"), true, false},     {xsd("decimal"), true, false},
        {xsd("float"), false, false},           {xsd("double"), false, false},
        {xsd("boolean"), false, false},         {xsd("anyURI"), false, false},
        {xsd("hexBinary"), false, false},       {kRdf + "XMLLiteral", false, false},
        {kRdfs + "Literal", false, false},      {kRdf + "PlainLiteral", false, true},
        {xsd("string"), false, true},           {xsd("NMTOKEN"), false, true},
        {xsd("dateTime"), false, false},        {xsd("NMTOKENS"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_numeric_facet_datatype(c.iri), c.numeric) << c.iri;
        EXPECT_EQ(is_string_facet_datatype(c.iri), c.string) << c.iri;
    }
}

// A range is a lone asterisk or subtags joined by hyphens, each of one to eight characters:
// letters in the first, letters or digits in the later ones. So 1996 may follow de-CH but 123 may
// not open a range, and abcdefgh passes where the nine letters of abcdefghi do not.
TEST(ProfileDatatypeMap, BasicLanguageRanges) {
    for (const char* yes : {"*", "en", "en-US", "x-abc12345", "de-CH-1996", "abcdefgh"})
        EXPECT_TRUE(is_basic_language_range(yes)) << yes;
    // Empty subtags are refused at the start, in the middle and at the end, and an asterisk is
    // refused beside anything else. The escaped entry opens with a two-byte UTF-8 letter, which
    // holds the letter test to ASCII.
    for (const char* no : {"", "en-", "-en", "123", "en_US", "*-US", "abcdefghi", "en--US", "en-*", "\xc3\xa9n",
                           "en-abcdefghi"})
        EXPECT_FALSE(is_basic_language_range(no)) << no;
}

// The lookup takes the failure kind as a raw byte, so it must also answer for bytes that match no
// kind: those give an empty result instead of another kind's text. Kinds 3 and 4 share a rule and
// are told apart by message.
TEST(ProfileDatatypeMap, FailureDiagnostics) {
    EXPECT_EQ(profile_datatype_failure_diagnostic(uint8_t{0})->rule_id, "INVALID_LITERAL");
    EXPECT_EQ(profile_datatype_failure_diagnostic(uint8_t{3})->rule_id, "UNSUPPORTED_DATATYPE");
    EXPECT_EQ(profile_datatype_failure_diagnostic(uint8_t{4})->rule_id, "UNSUPPORTED_DATATYPE");
    EXPECT_NE(profile_datatype_failure_diagnostic(uint8_t{3})->message,
              profile_datatype_failure_diagnostic(uint8_t{4})->message);
    EXPECT_EQ(profile_datatype_failure_diagnostic(uint8_t{7})->message,
              "rdf:langRange requires an RFC 4647 basic language range");
    for (unsigned kind : {8u, 9u, 200u, 255u}) EXPECT_FALSE(profile_datatype_failure_diagnostic(uint8_t(kind)));
}

ProfileDatatypeDefinition definition(std::string iri, std::vector<std::string> references) {
    ProfileDatatypeDefinition row;
    row.statement_key = {1};
    row.datatype_iri = std::move(iri);
    row.references = std::move(references);
    return row;
}

// References are checked row by row in stored order, with one checkpoint each. A reference
// resolves when it is a map IRI or stands in the list of defined names. The answer is true when
// one does not resolve, so true is the bad outcome, and errors are kept for limits and
// interruption.
TEST(ProfileDatatypeMap, ReferenceCheckStopsAtTheFirstUnresolvedReference) {
    const std::string a = "http://example.org/a", b = "http://example.org/b", c = "http://example.org/c";
    const std::vector<ProfileDatatypeDefinition> rows = {definition(a, {xsd("integer"), b}),
                                                         definition(b, {c, xsd("string")})};
    {
        // No definitions: map IRIs alone pass.
        ProfileBudget budget;
        uint64_t counter = 0;
        DebugCancelProfileHook hook{&counter, 100};
        const std::vector<ProfileDatatypeDefinition> only_map = {definition(a, {xsd("integer"), kOwl + "real"})};
        auto found = check_profile_datatype_references_with(std::span(only_map), {}, budget, hook);
        ASSERT_TRUE(found.ok());
        EXPECT_FALSE(*found);
        EXPECT_EQ(counter, 2u);
        // With no defined names, each reference pays one unit besides its map search: 1 + 4 for
        // xsd:integer and 1 + 1 for owl:real, seven in all.
        EXPECT_EQ(budget.work_used, 1u + 4u + 1u + 1u);
    }
    {
        ProfileBudget budget;
        uint64_t counter = 0;
        DebugCancelProfileHook hook{&counter, 100};
        const std::vector<std::string_view> defined = {a, b};
        auto found = check_profile_datatype_references_with(std::span(rows), std::span(defined), budget, hook);
        ASSERT_TRUE(found.ok());
        EXPECT_TRUE(*found);  // c is neither built in nor defined
        EXPECT_EQ(counter, 3u);  // the fourth reference is never reached
    }
    {
        // The hook fires at its armed checkpoint and its error is returned.
        ProfileBudget budget;
        uint64_t counter = 0;
        // Armed at 2, the hook stops the check at b, the second reference, so c is not examined
        // and no answer is formed.
        DebugCancelProfileHook hook{&counter, 2};
        const std::vector<std::string_view> defined = {a, b};
        auto found = check_profile_datatype_references_with(std::span(rows), std::span(defined), budget, hook);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error().code(), "REASONER_INTERRUPTED");
        EXPECT_EQ(found.error().details().at("phase"), "profile-datatype-definition-reference");
        EXPECT_EQ(found.error().details().at("checkpoint"), "2");
    }
}

// ---- Literal identities ------------------------------------------------------

struct Decoded {
    // Either a value or an error text is set. A literal refused for its form or value still has a
    // value here, the ProfileLiteralFailed alternative; the error is for decoding that could not
    // finish, for example at a limit.
    std::optional<ProfileLiteralValue> value;
    std::string error;
};

Decoded decode(std::string_view form, std::string_view iri, std::optional<std::string_view> language = std::nullopt,
               const named_classes::NamedClassLimits& limits = {}) {
    named_classes::NamedClassBudget budget(limits);
    auto result = decode_profile_literal_identity(form, iri, language, budget);
    Decoded out;
    if (result.ok())
        out.value = std::move(result).value();
    else
        out.error = result.error().message;
    return out;
}

// Gives nothing both for a decoding error and for an accepted literal, so a caller has to look at
// the error as well to tell them apart.
std::optional<DatatypeFailureKind> failed_kind(const Decoded& d) {
    if (!d.value) return std::nullopt;
    if (const auto* f = std::get_if<ProfileLiteralFailed>(&*d.value)) return f->kind;
    return std::nullopt;
}

TEST(ProfileLiteralIdentities, LexicalAndValueSpaceRefusalsAreFindings) {
    struct Case {
        std::string form, iri;
        DatatypeFailureKind kind;
        std::optional<std::string_view> language = std::nullopt;
    };
    // rdfs:Literal and owl:real have no lexical forms of their own, so even 1 is refused for
    // owl:real. An unclosed XML element is merely not well formed, while declaration markup gets
    // the DTD kind, even in lower case and after a space as in the last row.
    const Case cases[] = {
        {"abc", xsd("integer"), DatatypeFailureKind::invalid_lexical_form},
        // Only plain literals carry a language.
        {"abc", xsd("string"), DatatypeFailureKind::invalid_lexical_form, "en"},
        {"1", xsd("integer"), DatatypeFailureKind::invalid_lexical_form, "en"},
        // Valid digits outside the type's range: a finding, not an error.
        {"300", xsd("byte"), DatatypeFailureKind::invalid_lexical_form},
        {"-1", xsd("nonNegativeInteger"), DatatypeFailureKind::invalid_lexical_form},
        {"0", xsd("positiveInteger"), DatatypeFailureKind::invalid_lexical_form},
        {"1.2.3", xsd("decimal"), DatatypeFailureKind::invalid_lexical_form},
        {"1/0x", kOwl + "rational", DatatypeFailureKind::invalid_lexical_form},
        {"maybe", xsd("boolean"), DatatypeFailureKind::invalid_lexical_form},
        {"zz", xsd("hexBinary"), DatatypeFailureKind::invalid_lexical_form},
        {"1.0e", xsd("double"), DatatypeFailureKind::invalid_lexical_form},
        {"2020-13-01T00:00:00", xsd("dateTime"), DatatypeFailureKind::invalid_lexical_form},
        {"x", kRdfs + "Literal", DatatypeFailureKind::invalid_lexical_form},
        {"1", kOwl + "real", DatatypeFailureKind::invalid_lexical_form},
        {"<a>", kRdf + "XMLLiteral", DatatypeFailureKind::xml_literal_not_well_formed},
        {"<!DOCTYPE a><a/>", kRdf + "XMLLiteral", DatatypeFailureKind::xml_literal_dtd_markup},
        {"<! entity x>", kRdf + "XMLLiteral", DatatypeFailureKind::xml_literal_dtd_markup},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.form, c.iri, c.language);
        EXPECT_EQ(d.error, "") << c.form << " " << c.iri;
        EXPECT_EQ(failed_kind(d), c.kind) << c.form << " " << c.iri;
    }
}

TEST(ProfileLiteralIdentities, RefusalsAreClassifiedByTheirReasonNotTheirWords) {
    // A refusal carries its reason whatever its message says.
    named_classes::NamedClassBudget budget(named_classes::NamedClassLimits{});
    auto refused = named_classes::literals::canonicalize_literal("300", xsd("byte"), std::nullopt, budget);
    ASSERT_FALSE(refused.ok());
    // 300 has valid digits but exceeds 127, the largest xsd:byte, hence the value-space reason.
    // The profile decoder maps this reason and the lexical one below to the same
    // invalid_lexical_form kind.
    EXPECT_EQ(refused.error().literal_refusal, lib::LiteralRefusal::value_space);
    // Without these words in the message, code that recognised refusals by that phrase would pass
    // this one on as an error.
    EXPECT_EQ(refused.error().message.find("lexical space"), std::string::npos);
    auto lexical = named_classes::literals::canonicalize_literal("abc", xsd("integer"), std::nullopt, budget);
    ASSERT_FALSE(lexical.ok());
    EXPECT_EQ(lexical.error().literal_refusal, lib::LiteralRefusal::lexical_space);
}

TEST(ProfileLiteralIdentities, ValueKinds) {
    // Gives nothing unless the literal is numeric, so comparing the result with true or false also
    // demands a numeric value.
    auto numeric = [](const Decoded& d) -> std::optional<bool> {
        if (!d.value) return std::nullopt;
        if (const auto* n = std::get_if<ProfileLiteralNumeric>(&*d.value)) return n->non_negative_integer;
        return std::nullopt;
    };
    EXPECT_EQ(numeric(decode("5", xsd("integer"))), true);
    EXPECT_EQ(numeric(decode("5", xsd("byte"))), true);
    EXPECT_EQ(numeric(decode("-5", xsd("integer"))), false);
    EXPECT_EQ(numeric(decode("1.5", xsd("decimal"))), false);
    // The flag follows the value, not the datatype or the spelling: 4.0 is 4, 6/3 is 2, and zero
    // counts as non-negative even in xsd:nonPositiveInteger.
    EXPECT_EQ(numeric(decode("4.0", xsd("decimal"))), true);
    EXPECT_EQ(numeric(decode("6/3", kOwl + "rational")), true);
    EXPECT_EQ(numeric(decode("0", xsd("nonPositiveInteger"))), true);

    const Decoded tagged = decode("chat", kRdf + "PlainLiteral", "fr");
    ASSERT_TRUE(tagged.value && std::holds_alternative<ProfileLiteralString>(*tagged.value)) << tagged.error;
    EXPECT_TRUE(std::get<ProfileLiteralString>(*tagged.value).has_language);
    EXPECT_EQ(std::get<ProfileLiteralString>(*tagged.value).text, "chat");
    const Decoded plain = decode("chat", xsd("string"));
    ASSERT_TRUE(plain.value && std::holds_alternative<ProfileLiteralString>(*plain.value));
    EXPECT_FALSE(std::get<ProfileLiteralString>(*plain.value).has_language);
    EXPECT_TRUE(std::holds_alternative<ProfileLiteralString>(*decode("a-b", xsd("NCName")).value));

    // The same form ends in two alternatives because OWL 2 keeps the value spaces of xsd:float and
    // xsd:double apart. xsd:dateTimeStamp shares the xsd:dateTime alternative, but its form needs
    // a time zone, here the Z.
    EXPECT_TRUE(std::holds_alternative<ProfileLiteralFloat>(*decode("1.5", xsd("float")).value));
    EXPECT_TRUE(std::holds_alternative<ProfileLiteralDouble>(*decode("1.5", xsd("double")).value));
    EXPECT_TRUE(std::holds_alternative<ProfileLiteralDateTime>(*decode("2020-01-01T00:00:00", xsd("dateTime")).value));
    EXPECT_TRUE(
        std::holds_alternative<ProfileLiteralDateTime>(*decode("2020-01-01T00:00:00Z", xsd("dateTimeStamp")).value));
    for (const auto& [form, iri] : std::vector<std::pair<std::string, std::string>>{
             {"true", xsd("boolean")}, {"http://x/", xsd("anyURI")}, {"0A", xsd("hexBinary")},
             {"<a/>", kRdf + "XMLLiteral"}})
        EXPECT_TRUE(std::holds_alternative<ProfileLiteralOther>(*decode(form, iri).value)) << iri;
    // An IRI outside the map is neither an error nor a ProfileLiteralFailed but has its own
    // alternative, which profile_literal_row_failure turns into a failure kind. For a failed
    // literal that function passes on the stored kind, and for an accepted one it gives nothing.
    const Decoded unknown = decode("x", "http://example.org/dt");
    ASSERT_TRUE(unknown.value && std::holds_alternative<ProfileLiteralUnidentified>(*unknown.value));
    EXPECT_EQ(profile_literal_row_failure(*unknown.value), DatatypeFailureKind::unsupported_datatype);
    EXPECT_EQ(profile_literal_row_failure(*decode("5", xsd("integer")).value), std::nullopt);
    EXPECT_EQ(profile_literal_row_failure(*decode("x", xsd("integer")).value), DatatypeFailureKind::invalid_lexical_form);
}

// Limits must stay apart from refusals: if an exhausted budget became a finding, a valid literal
// would be reported as invalid. The messages speak of named classes because literals are decoded
// on that budget, not on the profile's.
TEST(ProfileLiteralIdentities, ResourceLimitsStayErrors) {
    named_classes::NamedClassLimits limits;
    limits.literal_character_count = 3;
    EXPECT_EQ(decode("12345", xsd("integer"), std::nullopt, limits).error,
              "named-class literal character count exceeds its limit");
    named_classes::NamedClassLimits owned;
    // The text has nine bytes and would fit in ten by itself, so the decoder's charge covers more
    // than the bare text.
    owned.owned_bytes = 10;
    EXPECT_EQ(decode("some text", xsd("string"), std::nullopt, owned).error,
              "named-class compilation exceeds its owned-byte limit");
}

}  // namespace profile_datatype_map_test
}  // namespace tarnwick::encoded::profile::data_ranges
