// Boolean, string and binary identities. Every buffer is charged before it
// is taken, and every identity's length is known before it is written, so
// the owned bytes charged are the bytes kept.
#include "encoded/named_classes/literals/text_literals.hpp"

#include <string>

#include "common/checked.hpp"
#include "encoded/named_classes/literals/lexical_checks.hpp"
#include "encoded/named_classes/literals/literal_families.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::literals {

namespace {

// Turns boolean, string and binary literals into data identity keys. Each entry point first checks
// the character count and charges work for it, then brings the text to one form per value and
// hands a small JSON array to data_identity_key. Strings get the whitespace treatment of their
// kind before they are checked; both binary kinds are decoded to octets and written again as
// hexadecimal by one shared writer. Limits and charges stand before the allocations they cover, so
// moving them changes which failure a large literal reports.
constexpr std::string_view kPlainStringTag = "plain-string-v1";
// ["plain-string-v1","",] around the text and the language part.
constexpr uint64_t kPlainStringFrame = 23;
constexpr std::string_view kHexDigits = "0123456789abcdef";

common::Failure<lib::EncodedError> string_outside() {
    return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::lexical_space, "string literal is outside its datatype lexical space"));
}
common::Failure<lib::EncodedError> hex_outside() {
    return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::lexical_space, "hexBinary literal is outside its datatype lexical space"));
}
common::Failure<lib::EncodedError> base64_outside() {
    return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::lexical_space, "base64Binary literal is outside its datatype lexical space"));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Both letter cases give the same value, so "4f" and "4F" decode to one octet; -1 marks a
// character that is no hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whitespace treatment of a string kind, into a buffer of the form's
// length (no treatment makes the text longer).
void transform_string(std::string_view text, StringLiteralKind kind, std::string& out) {
    switch (kind) {
        case StringLiteralKind::plain_literal:
        case StringLiteralKind::string:
            out.append(text);
            return;
        case StringLiteralKind::normalized_string:
            // One space for each character, without merging: a carriage return and line feed
            // become two spaces.
            for (char c : text) out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
            return;
        default: {
            // A space is held back until the next other character arrives, and dropped if nothing
            // was written yet. That removes leading and trailing runs and shortens inner ones: "
            // a \t b " becomes "a b".
            bool pending_space = false;
            for (char c : text) {
                if (is_space(c)) {
                    pending_space = true;
                    continue;
                }
                if (pending_space && !out.empty()) out.push_back(' ');
                pending_space = false;
                out.push_back(c);
            }
            return;
        }
    }
}

// The kind name is part of the key, so the same octets written as hexBinary and as base64Binary
// have two identities.
EncodedResult<DataIdentityKey> binary_identity(std::string_view kind_name, const std::vector<uint8_t>& octets,
                                               NamedClassBudget& budget) {
    const uint64_t hex_length = 2 * static_cast<uint64_t>(octets.size());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, hex_length));
    std::string hex;
    TW_TRY_STATUS(lib::guard_allocation("binary hexadecimal allocation failed", [&] { hex.reserve(hex_length); }));
    for (uint8_t octet : octets) {
        hex.push_back(kHexDigits[octet >> 4]);
        hex.push_back(kHexDigits[octet & 0xF]);
    }
    std::string json;
    TW_TRY_STATUS(lib::guard_allocation("binary hexadecimal allocation failed", [&] {
        // The fixed punctuation and tag take 28 characters, so the 30 spare ones let the appends
        // run without growing the buffer. Neither the name nor the hex digits need escaping.
        json.reserve(hex.size() + kind_name.size() + 30);
        json += "[\"binary-identity-v1\",\"";
        json += kind_name;
        json += "\",\"";
        json += hex;
        json += "\"]";
    }));
    return data_identity_key(json, budget);
}

EncodedResult<std::vector<uint8_t>> decode_hex_binary(std::string_view collapsed, NamedClassBudget& budget) {
    // An inner space is refused here, while the base64 decoder drops it. Even length also keeps
    // the i + 1 read below in range; empty text passes and gives no octets.
    if (collapsed.find(' ') != std::string_view::npos || collapsed.size() % 2 != 0) return hex_outside();
    const uint64_t octet_count = collapsed.size() / 2;
    TW_TRY_STATUS(check_named_class_limit(octet_count, budget.limits.decoded_binary_byte_count,
                                          "decoded binary byte count"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, octet_count));
    TW_TRY_STATUS(charge_named_class_work_units(budget, octet_count));
    std::vector<uint8_t> octets;
    TW_TRY_STATUS(lib::guard_allocation("hexBinary allocation failed", [&] { octets.reserve(octet_count); }));
    for (size_t i = 0; i < collapsed.size(); i += 2) {
        const int high = hex_value(collapsed[i]);
        const int low = hex_value(collapsed[i + 1]);
        // Must come before the digits are combined, since -1 would otherwise fill the octet with
        // set bits. "4F" gives 4 and 15, combined to 79.
        if (high < 0 || low < 0) return hex_outside();
        octets.push_back(static_cast<uint8_t>((high << 4) | low));
    }
    return octets;
}

EncodedResult<std::vector<uint8_t>> decode_base64_binary(std::string_view collapsed, NamedClassBudget& budget) {
    for (char c : collapsed)
        if (static_cast<unsigned char>(c) >= 0x80) return base64_outside();
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, collapsed.size()));
    std::string compact;
    TW_TRY_STATUS(lib::guard_allocation("base64Binary compaction failed", [&] { compact.reserve(collapsed.size()); }));
    // Length and padding are judged on what is left after the spaces go, so spaces may stand
    // anywhere, even inside a group of four.
    for (char c : collapsed)
        if (c != ' ') compact.push_back(c);
    const uint64_t n = compact.size();
    if (n % 4 != 0) return base64_outside();
    uint64_t padding = 0;
    while (padding < n && compact[n - 1 - padding] == '=') ++padding;
    if (padding > 2) return base64_outside();
    // Refuses a "=" before the final run, as in "ab=c". With no "=" at all, find returns npos,
    // which is not below n, and the test passes.
    if (compact.find('=') < n - padding) return base64_outside();
    // Three quarters of n, exact because n is a multiple of four, without forming 3 * n, which
    // could wrap. For n = 8 and one "=", 6 - 1 gives 5 octets.
    const uint64_t whole = n / 2 + n / 4;
    if (whole < padding) return common::fail(lib::encoded_resource_limit_error("base64Binary size overflowed"));
    const uint64_t octet_count = whole - padding;
    TW_TRY_STATUS(check_named_class_limit(octet_count, budget.limits.decoded_binary_byte_count,
                                          "decoded binary byte count"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, octet_count));
    // Work is charged on the characters read, not on the octets produced.
    TW_TRY_STATUS(charge_named_class_work_units(budget, n));
    std::vector<uint8_t> octets;
    TW_TRY_STATUS(lib::guard_allocation("base64Binary allocation failed", [&] { octets.reserve(octet_count); }));
    for (uint64_t group = 0; group < n; group += 4) {
        const bool last = group + 4 == n;
        const Base64Digit c0 = decode_base64_digit(compact[group]);
        const Base64Digit c1 = decode_base64_digit(compact[group + 1]);
        const char raw2 = compact[group + 2];
        const char raw3 = compact[group + 3];
        const Base64Digit c2 = decode_base64_digit(raw2);
        const Base64Digit c3 = decode_base64_digit(raw3);
        if (!c0.is_digit || !c1.is_digit) return base64_outside();
        const bool pad2 = raw2 == '=';
        const bool pad3 = raw3 == '=';
        if (!pad2 && !c2.is_digit) return base64_outside();
        if (!pad3 && !c3.is_digit) return base64_outside();
        // With two "=", the low four bits of the second digit reach no octet and must be zero, so
        // that one value has one spelling. "QQ==" (16, 16) gives the octet 65; "QR==" would give
        // the same octet and is refused.
        if (pad2 && !(last && padding == 2 && (c1.value & 0x0F) == 0)) return base64_outside();
        // With one "=", the low two bits of the third digit are the unused ones: "QUI=" ends in 8
        // and passes, "QUJ=" ends in 9 and is refused.
        if (pad3 && !(last && padding >= 1 && (padding != 1 || (c2.value & 0x03) == 0))) return base64_outside();
        octets.push_back(static_cast<uint8_t>((c0.value << 2) | (c1.value >> 4)));
        // The mask drops the bits of the earlier digit that already went into the octet before.
        if (!pad2) octets.push_back(static_cast<uint8_t>(((c1.value << 4) | (c2.value >> 2)) & 0xFF));
        if (!pad3) octets.push_back(static_cast<uint8_t>(((c2.value << 6) | c3.value) & 0xFF));
    }
    return octets;
}

}  // namespace

EncodedResult<DataIdentityKey> canonicalize_boolean_literal(std::string_view lexical_form, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(uint64_t characters, check_literal_character_count(budget, lexical_form));
    TW_TRY_STATUS(charge_named_class_work_units(budget, characters));
    // The form is compared as written, without whitespace treatment, so " true" is refused. Both
    // spellings of a value share one key.
    if (lexical_form == "true" || lexical_form == "1") return data_identity_key("[\"boolean\",true]", budget);
    if (lexical_form == "false" || lexical_form == "0") return data_identity_key("[\"boolean\",false]", budget);
    return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::lexical_space, "Boolean literal is outside its datatype lexical space"));
}

// Must agree to the byte with what write_string_triple_json produces, because the caller charges
// this length and then compares. "ab" without a language counts 2 + 4 + 23 = 29.
EncodedResult<uint64_t> plain_string_identity_length(std::string_view text, std::optional<std::string_view> language) {
    TW_TRY_ASSIGN(const uint64_t text_length, json_escaped_length(text));
    // The length of null, written when there is no language.
    uint64_t language_length = 4;
    if (language) {
        TW_TRY_ASSIGN(const uint64_t escaped, json_escaped_length(*language));
        // The two quotes around the language; those around the text are already in the frame.
        const auto quoted = common::checked_add(escaped, 2);
        if (!quoted) return common::fail(lib::encoded_resource_limit_error("language JSON length overflowed"));
        language_length = *quoted;
    }
    auto total = common::checked_add(text_length, language_length);
    // An absent sum stays absent, so the one test below covers both additions.
    if (total) total = common::checked_add(*total, kPlainStringFrame);
    if (!total) return common::fail(lib::encoded_resource_limit_error("string identity JSON length overflowed"));
    return *total;
}

EncodedResult<DataIdentityKey> canonicalize_string_literal(std::string_view lexical_form, StringLiteralKind kind,
                                                           std::optional<std::string_view> language,
                                                           NamedClassBudget& budget) {
    TW_TRY_ASSIGN(uint64_t characters, check_literal_character_count(budget, lexical_form));
    TW_TRY_STATUS(charge_named_class_work_units(budget, characters));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, lexical_form.size()));
    std::string text;
    TW_TRY_STATUS(lib::guard_allocation("string literal transformation allocation failed", [&] {
        text.reserve(lexical_form.size());
        transform_string(lexical_form, kind, text);
    }));
    // Both checks see the treated text, so whitespace that the treatment removed or replaced no
    // longer counts.
    if (!all_xml_characters(text) || !is_in_string_subtype_lexical_space(text, kind)) return string_outside();
    // For other kinds a given language is dropped without an error. The kind itself is not
    // written, so equal treated texts of two kinds share a key.
    const std::optional<std::string_view> kept_language =
        kind == StringLiteralKind::plain_literal ? language : std::nullopt;
    TW_TRY_ASSIGN(uint64_t length, plain_string_identity_length(text, kept_language));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, length));
    auto json = write_string_triple_json(kPlainStringTag, text, kept_language);
    if (!json) return common::fail(lib::encoded_invariant_error("string data identity encoding failed"));
    // Catches a change to the escaping or the frame made on one side alone, which would make the
    // charge differ from the bytes written.
    if (json->size() != length)
        return common::fail(lib::encoded_invariant_error("string data identity length disagrees with canonical JSON"));
    return data_identity_key(*json, budget);
}

EncodedResult<DataIdentityKey> canonicalize_binary_literal(std::string_view lexical_form, BinaryKind kind,
                                                           NamedClassBudget& budget) {
    TW_TRY_ASSIGN(uint64_t characters, check_literal_character_count(budget, lexical_form));
    TW_TRY_STATUS(charge_named_class_work_units(budget, characters));
    TW_TRY_ASSIGN(std::string collapsed, normalize_binary_literal(lexical_form, budget));
    // Any kind other than hex_binary is decoded as base64, so a new kind would need its own
    // branch.
    if (kind == BinaryKind::hex_binary) {
        TW_TRY_ASSIGN(std::vector<uint8_t> octets, decode_hex_binary(collapsed, budget));
        return binary_identity("hexBinary", octets, budget);
    }
    TW_TRY_ASSIGN(std::vector<uint8_t> octets, decode_base64_binary(collapsed, budget));
    return binary_identity("base64Binary", octets, budget);
}

}  // namespace tarnwick::encoded::named_classes::literals
