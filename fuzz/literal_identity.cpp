// Fuzzes the literal dispatch: the first byte picks a datatype IRI (every
// identity datatype, plus IRIs that must get none), the second carries
// flags, and the rest is the lexical form, then optionally a zero byte and
// a language. Under small limits every failure must be a resource limit or
// an invariant error with the budget's counters within their limits; an
// identity must be a canonical JSON array behind the data identity tag, be
// the same under the probes' larger limits, and be computed again with the
// same charges.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "encoded/named_classes/literals/literal_identity.hpp"
#include "json/canonical.hpp"

namespace {

namespace nc = tarnwick::encoded::named_classes;

// An entry's position is part of the input format: the first byte modulo the 27 entries picks the
// IRI, so byte 27 wraps round to boolean. Inserting, removing or reordering entries changes which
// datatype an existing input reaches. The entry with a trailing space and the one with a capital B
// each differ from a listed datatype by one character.
constexpr std::string_view kDatatypes[] = {
    "http://www.w3.org/2001/XMLSchema#boolean",
    "http://www.w3.org/2001/XMLSchema#integer",
    "http://www.w3.org/2001/XMLSchema#byte",
    "http://www.w3.org/2001/XMLSchema#unsignedLong",
    "http://www.w3.org/2001/XMLSchema#negativeInteger",
    "http://www.w3.org/2001/XMLSchema#decimal",
    "http://www.w3.org/2002/07/owl#rational",
    "http://www.w3.org/2001/XMLSchema#float",
    "http://www.w3.org/2001/XMLSchema#double",
    "http://www.w3.org/2001/XMLSchema#anyURI",
    "http://www.w3.org/2001/XMLSchema#hexBinary",
    "http://www.w3.org/2001/XMLSchema#base64Binary",
    "http://www.w3.org/2001/XMLSchema#dateTime",
    "http://www.w3.org/2001/XMLSchema#dateTimeStamp",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#XMLLiteral",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#PlainLiteral",
    "http://www.w3.org/2001/XMLSchema#string",
    "http://www.w3.org/2001/XMLSchema#normalizedString",
    "http://www.w3.org/2001/XMLSchema#token",
    "http://www.w3.org/2001/XMLSchema#language",
    "http://www.w3.org/2001/XMLSchema#Name",
    "http://www.w3.org/2001/XMLSchema#NCName",
    "http://www.w3.org/2001/XMLSchema#NMTOKEN",
    // No identity, at no charge.
    "http://www.w3.org/2000/01/rdf-schema#Literal",
    "http://www.w3.org/2002/07/owl#real",
    "http://www.w3.org/2001/XMLSchema#dateTime ",
    "http://www.w3.org/2001/XMLSchema#Boolean",
};
constexpr size_t kDatatypeCount = sizeof(kDatatypes) / sizeof(kDatatypes[0]);

// The length is passed with the text because a string_view need not end in a zero byte. Printing
// still stops at the first zero byte, so for an identity key only the part before its separator
// shows.
[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "literal_identity: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Bits 0 to 3 set the character limit, from 256 to 1216 in steps of 64; bits 4 and 5 set the digit
// and scale limits together to 8, 24, 40 or 56. Flags 0x25, for example, give 256 + 5 * 64 = 576
// characters and 8 + 32 = 40 digits. The other limits don't depend on the input.
nc::NamedClassLimits small_limits(uint8_t flags) {
    nc::NamedClassLimits limits;
    limits.literal_character_count = 256 + (flags & 0x0Fu) * 64;
    limits.literal_digit_count = 8 + (flags & 0x30u);
    limits.decimal_scale = 8 + (flags & 0x30u);
    limits.decoded_binary_byte_count = 64;
    limits.xml_nesting_depth = 4;
    limits.xml_node_count = 32;
    limits.owned_bytes = 1u << 16;
    limits.work_units = 1u << 14;
    return limits;
}

// Holds one of three results: failed with a message, succeeded with a key, or succeeded without
// one. An absent key therefore means "no identity" only when failed is false.
struct Outcome {
    std::optional<std::string> key;  // absent: no identity
    bool failed = false;
    std::string message;
};

// Charges go to the caller's budget, which can be inspected afterwards even when the call failed.
// Runs that are to be compared each need a budget of their own.
Outcome run(std::string_view form, std::string_view iri, std::optional<std::string_view> language,
            nc::NamedClassBudget& budget) {
    auto result = nc::literals::canonicalize_literal(form, iri, language, budget);
    Outcome outcome;
    if (!result.ok()) {
        const auto& error = result.error();
        if (error.code != std::string_view("NATIVE_ENCODED_RESOURCE_LIMIT") &&
            error.code != std::string_view("NATIVE_ENCODED_INVARIANT"))
            fail("unexpected error code", error.code);
        if (!error.details.empty()) fail("error carries details", error.message);
        outcome.failed = true;
        outcome.message = error.message;
        return outcome;
    }
    if (result->has_value()) outcome.key = **result;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string_view iri = kDatatypes[data[0] % kDatatypeCount];
    const uint8_t flags = data[1];
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::optional<std::string_view> language;
    // The first zero byte is the separator, so "a", zero, "en" gives form "a" with language "en",
    // and a zero at the very end gives a present but empty language. With the flag set but no zero
    // byte, the language stays absent and the whole rest is the form.
    if (flags & 0x80u) {
        const size_t zero = rest.find('\0');
        if (zero != std::string_view::npos) {
            language = rest.substr(zero + 1);
            rest = rest.substr(0, zero);
        }
    }

    const nc::NamedClassLimits limits = small_limits(flags);
    nc::NamedClassBudget budget(limits);
    const Outcome small = run(rest, iri, language, budget);
    // Checked before looking at the outcome, so it also covers runs that failed. Reaching a limit
    // exactly is allowed.
    if (budget.work > limits.work_units || budget.owned > limits.owned_bytes) fail("budget passed its limit", rest);
    if (!small.failed && !small.key && (budget.work != 0 || budget.owned != 0)) fail("no identity but a charge", iri);

    if (small.key) {
        const std::string_view key = *small.key;
        // The prefix length counts the tag and its closing zero byte. The size test must come
        // first, since the index and the later substr rely on it.
        if (key.size() < nc::literals::kDataIdentityPrefixLength ||
            key.substr(0, nc::literals::kDataIdentityPrefixLength - 1) != nc::literals::kDataIdentityTag ||
            key[nc::literals::kDataIdentityPrefixLength - 1] != '\0')
            fail("identity key without its tag", key);
        const std::string_view json = key.substr(nc::literals::kDataIdentityPrefixLength);
        if (json.empty() || json.front() != '[' || !tarnwick::json::is_canonical(json))
            fail("identity is not a canonical JSON array", json);

        // A fresh budget is needed: reusing the first would add the second run's charges to the
        // first's, and the totals could not match.
        nc::NamedClassBudget again(limits);
        const Outcome repeated = run(rest, iri, language, again);
        if (!repeated.key || *repeated.key != *small.key) fail("identity is not deterministic", json);
        if (again.work != budget.work || again.owned != budget.owned) fail("charges are not deterministic", json);

        // Only a literal that got a key under the small limits is run again here. One refused
        // there may rightly succeed with more room, so it proves nothing.
        nc::NamedClassBudget roomy{nc::NamedClassLimits{}};
        const Outcome wide = run(rest, iri, language, roomy);
        if (!wide.key || *wide.key != *small.key) fail("identity depends on the limits", json);
    }
    return 0;
}
