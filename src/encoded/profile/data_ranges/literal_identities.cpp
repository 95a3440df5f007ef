// Reading back the canonicaliser's outcome. Refusals are classified by the
// reason the canonicaliser returns with its error, so that rewording a
// message cannot turn a finding into a hard failure. A value outside its
// integer type's range (valid digits, "300"^^xsd:byte) is a literal outside
// the datatype like any lexical failure: a finding, not an internal error.
#include "encoded/profile/data_ranges/literal_identities.hpp"

#include "datatypes/iris.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"
#include "encoded/named_classes/literals/numeric_literals.hpp"
#include "encoded/xml_literal.hpp"
#include "json/canonical.hpp"

namespace tarnwick::encoded::profile::data_ranges {

namespace {

using datatypes::kOwlNamespace;
using datatypes::kRdfNamespace;
using datatypes::kRdfsNamespace;
using datatypes::kXsdNamespace;

// Compares against ns and local in two pieces, so no joined string is built. The prefix test runs
// before substr, which keeps the offset within iri.
bool is_iri(std::string_view iri, std::string_view ns, std::string_view local) {
    return iri.size() == ns.size() + local.size() && iri.starts_with(ns) && iri.substr(ns.size()) == local;
}

EncodedError invariant(const char* message) { return lib::encoded_invariant_error(message); }

// The JSON reader reports memory it could not get under this one message;
// that is a resource failure of the profile, not a changed identity.
constexpr std::string_view kJsonAllocationFailed = "JSON allocation failed";

// A JSON array of exactly three elements with nothing but whitespace around
// it, or none; a reader short of memory fails.
EncodedResult<std::optional<json::Array>> parse_triple(std::string_view payload) {
    // Two kinds of failure are kept apart here: a reader short of memory is an error, while text
    // that is not a JSON array of three elements returns none. The decoders turn that none into an
    // invariant error with their own message.
    auto parsed = json::parse(payload);
    if (!parsed.ok()) {
        if (parsed.error().message == kJsonAllocationFailed)
            return common::fail(lib::encoded_resource_limit_error("profile literal identity allocation failed"));
        return std::optional<json::Array>();
    }
    json::Array* array = parsed.value().as_array();
    // The size test is what lets the decoders index elements 0 to 2 without checks of their own.
    if (array == nullptr || array->size() != 3) return std::optional<json::Array>();
    return std::optional<json::Array>(std::move(*array));
}

// The identity as the canonicaliser writes it: three strings, no space,
// no escapes. Anything else goes to the JSON reader.
struct PlainNumericTriple {
    // Views into the payload, not copies; they hold only while the string behind the payload
    // lives.
    std::string_view tag, numerator, denominator;
};
// Scans once without allocating. Traced on ["t","+5","+1"], 15 bytes long: the rounds start at
// offsets 0, 4 and 9, each expecting its opener and a quote, and the scan ends at 14 on the
// closing bracket. Returning none is no verdict on the payload, since decode_numeric then tries
// the JSON reader.
std::optional<PlainNumericTriple> read_plain_numeric_triple(std::string_view payload) {
    PlainNumericTriple triple;
    std::string_view* parts[3] = {&triple.tag, &triple.numerator, &triple.denominator};
    size_t at = 0;
    for (size_t k = 0; k < 3; ++k) {
        const char opener = k == 0 ? '[' : ',';
        // The bound covers both bytes read here, the opener and the quote after it.
        if (at + 1 >= payload.size() || payload[at] != opener || payload[at + 1] != '"') return std::nullopt;
        at += 2;
        const size_t start = at;
        while (at < payload.size() && payload[at] != '"') {
            const auto c = static_cast<unsigned char>(payload[at]);
            // A backslash would make the raw bytes differ from the string they stand for, so a
            // view of them would be wrong. Control and non-ASCII bytes are likewise left for the
            // JSON reader to judge.
            if (c == '\\' || c < 0x20 || c >= 0x80) return std::nullopt;
            ++at;
        }
        // The payload ended before the closing quote.
        if (at == payload.size()) return std::nullopt;
        *parts[k] = payload.substr(start, at - start);
        ++at;
    }
    // The length test comes first: once it holds, at is the last index and the read is in range.
    // Anything after the bracket, even a space, goes to the JSON reader.
    if (at + 1 != payload.size() || payload[at] != ']') return std::nullopt;
    return triple;
}

// The flag is true only for a '+' numerator over the denominator "+1": +5 over +1 gives true,
// while -5 over +1 and +1 over +2 give false. The digits themselves are not kept.
EncodedResult<ProfileLiteralValue> numeric_value(std::string_view tag, std::string_view numerator,
                                                std::string_view denominator) {
    // The empty tests must stay ahead of the first-character tests, which would otherwise read
    // from an empty view.
    if (tag != "numeric-rational-hex-v1" || numerator.empty() || (numerator[0] != '+' && numerator[0] != '-') ||
        denominator.empty() || denominator[0] != '+')
        return common::fail(invariant("profile numeric literal identity changed shape"));
    return ProfileLiteralValue(ProfileLiteralNumeric{numerator[0] == '+' && denominator == "+1"});
}

EncodedResult<ProfileLiteralValue> decode_numeric(std::string_view payload) {
    if (const auto plain = read_plain_numeric_triple(payload))
        return numeric_value(plain->tag, plain->numerator, plain->denominator);
    TW_TRY_ASSIGN(auto array, parse_triple(payload));
    if (!array || !(*array)[0].as_string() || !(*array)[1].as_string() || !(*array)[2].as_string())
        return common::fail(invariant("profile numeric literal identity could not be decoded"));
    // The arguments view strings owned by array; the result holds only a flag, so nothing outlives
    // them.
    return numeric_value(*(*array)[0].as_string(), *(*array)[1].as_string(), *(*array)[2].as_string());
}

// Expects a tag, the text, and a language string or null. There is no quick path here as for
// numbers: the text may hold escapes, which the JSON reader must undo.
EncodedResult<ProfileLiteralValue> decode_plain_string(std::string_view payload,
                                                       named_classes::NamedClassBudget& budget) {
    TW_TRY_ASSIGN(auto array, parse_triple(payload));
    if (!array || !(*array)[0].as_string() || !(*array)[1].as_string() ||
        !((*array)[2].as_string() || (*array)[2].is_null()))
        return common::fail(invariant("profile string literal identity could not be decoded"));
    if (*(*array)[0].as_string() != "plain-string-v1")
        return common::fail(invariant("profile string literal identity changed kind"));
    const std::string& parsed = *(*array)[1].as_string();
    // Charged before the copy, so a text over the budget fails without being allocated. The charge
    // is the decoded size, not that of the escaped payload.
    TW_TRY_STATUS(named_classes::charge_named_class_owned_bytes(budget, parsed.size()));
    ProfileLiteralString value;
    // Only the presence of a language is recorded, not the tag.
    value.has_language = !(*array)[2].is_null();
    TW_TRY_STATUS(lib::guard_allocation("profile string literal allocation failed", [&] { value.text = parsed; }));
    return ProfileLiteralValue(std::move(value));
}

}  // namespace

// Gives a failure for refused and unidentified literals and none for every decoded value. The
// literal loop of preflight_profile_datatypes accepts just the four kinds that can arise here; a
// new kind needs a case there, or it ends as an invariant error.
OptionalDatatypeFailure profile_literal_row_failure(const ProfileLiteralValue& value) {
    if (const auto* failed = std::get_if<ProfileLiteralFailed>(&value)) return failed->kind;
    if (std::holds_alternative<ProfileLiteralUnidentified>(value)) return DatatypeFailureKind::unsupported_datatype;
    return std::nullopt;
}

// Expects the name without its namespace, in exact case. Adding a name sends its literals to
// decode_plain_string, which fails unless their identity carries the "plain-string-v1" tag.
bool is_xsd_string_family_local_name(std::string_view local_name) {
    return local_name == "string" || local_name == "normalizedString" || local_name == "token" ||
           local_name == "language" || local_name == "Name" || local_name == "NCName" || local_name == "NMTOKEN";
}

EncodedResult<ProfileLiteralValue> decode_profile_literal_identity(std::string_view lexical_form,
                                                                   std::string_view datatype_iri,
                                                                   std::optional<std::string_view> language,
                                                                   named_classes::NamedClassBudget& budget) {
    const bool xml_literal = is_iri(datatype_iri, kRdfNamespace, "XMLLiteral");
    // Tested before canonicalising, so DTD markup is reported as its own kind whatever the
    // canonicaliser would say of the text.
    if (xml_literal && xml_literal_has_dtd_markup(lexical_form))
        return ProfileLiteralValue(ProfileLiteralFailed{DatatypeFailureKind::xml_literal_dtd_markup});
    auto canonical = named_classes::literals::canonicalize_literal(lexical_form, datatype_iri, language, budget);
    if (!canonical.ok()) {
        const EncodedError& error = canonical.error();
        // Limits are passed on before the refusal is looked at, so running out of budget never
        // becomes a finding about the literal.
        if (error.code == "NATIVE_ENCODED_RESOURCE_LIMIT") return common::fail(std::move(canonical).error());
        switch (error.literal_refusal) {
            case lib::LiteralRefusal::xml_not_well_formed:
                if (xml_literal)
                    return ProfileLiteralValue(ProfileLiteralFailed{DatatypeFailureKind::xml_literal_not_well_formed});
                // An XML refusal for any other datatype is unexpected and leaves the switch to be
                // returned as the error it is.
                break;
            case lib::LiteralRefusal::lexical_space:
            case lib::LiteralRefusal::value_space:
                return ProfileLiteralValue(ProfileLiteralFailed{DatatypeFailureKind::invalid_lexical_form});
            case lib::LiteralRefusal::none:
                break;
        }
        return common::fail(std::move(canonical).error());
    }
    // Only plain literals carry a language. The identity of any other
    // datatype drops the tag while the literal still names it, so the
    // permanent program could not state what the literal means: the
    // literal is outside its datatype's lexical space.
    if (language && canonical.value() && !is_iri(datatype_iri, kRdfNamespace, "PlainLiteral"))
        return ProfileLiteralValue(ProfileLiteralFailed{DatatypeFailureKind::invalid_lexical_form});
    // Success without an identity. A tagged literal also arrives here, as the language test above
    // needs an identity, so an unknown datatype is reported as unsupported rather than as a
    // lexical failure.
    if (!canonical.value()) {
        // OWL 2 knows both datatypes but gives owl:real no lexical forms of its own, so the
        // literal is at fault, not the datatype.
        if (is_iri(datatype_iri, kRdfsNamespace, "Literal") || is_iri(datatype_iri, kOwlNamespace, "real"))
            return ProfileLiteralValue(ProfileLiteralFailed{DatatypeFailureKind::invalid_lexical_form});
        return ProfileLiteralValue(ProfileLiteralUnidentified{});
    }
    const std::string& key = *canonical.value();
    const std::string_view tag = named_classes::literals::kDataIdentityTag;
    // The size test also keeps the substr below within the key. The payload views the key, so
    // canonical must live until decoding is done.
    if (key.size() < named_classes::literals::kDataIdentityPrefixLength || !std::string_view(key).starts_with(tag) ||
        key[tag.size()] != '\0')
        return common::fail(invariant("profile literal identity lost its domain prefix"));
    const std::string_view payload = std::string_view(key).substr(named_classes::literals::kDataIdentityPrefixLength);

    if (is_iri(datatype_iri, kXsdNamespace, "float")) return ProfileLiteralValue(ProfileLiteralFloat{});
    if (is_iri(datatype_iri, kXsdNamespace, "double")) return ProfileLiteralValue(ProfileLiteralDouble{});
    if (is_iri(datatype_iri, kXsdNamespace, "dateTime") || is_iri(datatype_iri, kXsdNamespace, "dateTimeStamp"))
        return ProfileLiteralValue(ProfileLiteralDateTime{});
    // The bounds serve only as a yes or no here; the range was already enforced by the
    // canonicaliser, which refuses values outside it.
    if (named_classes::literals::xsd_integer_subtype_bounds(datatype_iri) ||
        is_iri(datatype_iri, kOwlNamespace, "rational") || is_iri(datatype_iri, kXsdNamespace, "decimal"))
        return decode_numeric(payload);
    // The namespace test must come first: substr throws when its offset is past the end of a
    // shorter IRI.
    const bool xsd_string = datatype_iri.starts_with(kXsdNamespace) &&
                            is_xsd_string_family_local_name(datatype_iri.substr(kXsdNamespace.size()));
    if (xsd_string || is_iri(datatype_iri, kRdfNamespace, "PlainLiteral")) return decode_plain_string(payload, budget);
    return ProfileLiteralValue(ProfileLiteralOther{});
}

}  // namespace tarnwick::encoded::profile::data_ranges
