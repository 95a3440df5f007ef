// Lexical checks shared by the literal families. The name classes are those
// of the XML literal reader (encoded/xml_literal/chars), so that a Name here
// and an element name there are one production.
#include "encoded/named_classes/literals/lexical_checks.hpp"

#include "common/checked.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "encoded/xml_literal/chars.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::literals {

namespace {

// Tests and normalises literal text for several datatypes, and builds the anyURI key from start to
// end. canonicalize_any_uri scans with all_xml_characters, measures the escaped JSON, charges for
// it, and only then writes it and wraps it in a key. is_in_string_subtype_lexical_space picks
// is_language_tag or is_name_like by kind; neither trims anything, so whitespace has to be treated
// beforehand. normalize_binary_literal and decode_base64_digit are separate helpers that share no
// state with the rest.
constexpr std::string_view kAnyUriTag = "any-uri-v1";
// ["any-uri-v1",""] without the lexical form.
constexpr uint64_t kAnyUriFrame = 17;

bool is_collapse_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Each subtag has 1 to 8 characters; the first takes letters only, later ones also digits. en-US
// and x-1a pass, 1a-en fails on its first character, and en- fails because the part after the dash
// is empty.
bool is_language_tag(std::string_view text) {
    if (text.empty()) return false;
    bool first = true;
    size_t start = 0;
    for (;;) {
        const size_t dash = text.find('-', start);
        const std::string_view subtag = text.substr(start, dash == std::string_view::npos ? text.npos : dash - start);
        if (subtag.empty() || subtag.size() > 8) return false;
        for (char c : subtag)
            if (!is_ascii_letter(c) && (first || !is_ascii_digit(c))) return false;
        if (dash == std::string_view::npos) return true;
        first = false;
        start = dash + 1;
    }
}

// Name (colon allowed), NCName (no colon anywhere) and Nmtoken.
bool is_name_like(std::string_view text, bool allow_colon, bool any_first) {
    if (text.empty()) return false;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const auto cp = xml_literal::next_utf8(text, pos);
        if (!cp) return false;
        // The colon is decided before the character classes, so where it is allowed it may stand
        // anywhere, even first or alone.
        if (*cp == ':') {
            if (!allow_colon) return false;
        } else if (first && !any_first) {
            if (!xml_literal::is_ncname_start_char(*cp)) return false;
        } else if (!xml_literal::is_ncname_char(*cp)) {
            return false;
        }
        first = false;
    }
    return true;
}

}  // namespace

bool all_xml_characters(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // The loop ends only because the decoder moves pos forward on success; a failed decode
        // returns at once.
        const auto cp = xml_literal::next_utf8(text, pos);
        if (!cp || !xml_literal::is_xml_char(*cp)) return false;
    }
    return true;
}

EncodedResult<DataIdentityKey> canonicalize_any_uri(std::string_view lexical_form, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(uint64_t characters, check_literal_character_count(budget, lexical_form));
    TW_TRY_STATUS(charge_named_class_work_units(budget, characters));
    if (!all_xml_characters(lexical_form))
        return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::lexical_space,
                                                             "anyURI literal is outside its datatype lexical space"));
    // The length is worked out before the JSON exists, so the charge comes before the allocation.
    // The text a gives 1 + 17 = 18 bytes.
    TW_TRY_ASSIGN(const uint64_t escaped, json_escaped_length(lexical_form));
    const auto total = common::checked_add(escaped, kAnyUriFrame);
    if (!total) return common::fail(lib::encoded_resource_limit_error("anyURI identity length overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *total));
    auto json = write_string_pair_json(kAnyUriTag, lexical_form);
    if (!json) return common::fail(lib::encoded_invariant_error("anyURI identity encoding failed"));
    // The charge was based on the computed length, so a different real length would mean the
    // budget was charged a wrong amount.
    if (json->size() != *total)
        return common::fail(lib::encoded_invariant_error("anyURI identity length disagrees with canonical JSON"));
    return data_identity_key(*json, budget);
}

EncodedResult<std::string> normalize_binary_literal(std::string_view lexical_form, NamedClassBudget& budget) {
    // The input length is an upper bound for the output, since each space written stands for at
    // least one input character.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, lexical_form.size()));
    std::string out;
    TW_TRY_STATUS(lib::reserve_exact(out, lexical_form.size(), "binary normalization allocation failed"));
    bool pending_space = false;
    for (char c : lexical_form) {
        if (is_collapse_space(c)) {
            pending_space = true;
            continue;
        }
        // A space is written only when another character follows it and something precedes it,
        // which trims both ends. Two spaces, 0A, a space and a tab, 1B, and a space become 0A 1B.
        if (pending_space && !out.empty()) out.push_back(' ');
        pending_space = false;
        out.push_back(c);
    }
    return out;
}

// Callers must test is_digit, because a value of 0 is returned both for A and for characters
// outside the alphabet.
Base64Digit decode_base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return {true, static_cast<uint8_t>(c - 'A')};
    if (c >= 'a' && c <= 'z') return {true, static_cast<uint8_t>(c - 'a' + 26)};
    if (c >= '0' && c <= '9') return {true, static_cast<uint8_t>(c - '0' + 52)};
    if (c == '+') return {true, 62};
    if (c == '/') return {true, 63};
    return {};
}

bool is_in_string_subtype_lexical_space(std::string_view text, StringLiteralKind kind) {
    switch (kind) {
        case StringLiteralKind::plain_literal:
        case StringLiteralKind::string:
        case StringLiteralKind::normalized_string:
        case StringLiteralKind::token:
            return true;
        case StringLiteralKind::language:
            return is_language_tag(text);
        case StringLiteralKind::name:
            return is_name_like(text, true, false);
        case StringLiteralKind::ncname:
            return is_name_like(text, false, false);
        case StringLiteralKind::nmtoken:
            return is_name_like(text, true, true);
    }
    // Reached only when kind holds a value outside the enumerators; such a kind is refused.
    return false;
}

}  // namespace tarnwick::encoded::named_classes::literals
