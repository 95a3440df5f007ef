// Seeds, representations, displays and identity arrays. The representation
// follows the quoting of a Python string's repr, which the reference compiler
// wrote into its displays; the printable test is pinned to one Unicode version
// because a character whose properties change between versions would
// otherwise change a display, and with it the program digest.
#include "encoded/named_classes/literals/literal_representation.hpp"

#include <array>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "common/sha256.hpp"
#include "encoded/named_classes/literals/unicode_tables.hpp"
#include "encoded/tag_schema.hpp"
#include "encoded/xml_literal/chars.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::literals {

namespace {

// Turns canonical keys and lexical forms into display text, and short lists of strings into JSON
// arrays. Range seeds and data-value displays hash the key with SHA-256 and put the hex digest
// behind a fixed prefix, so a display's length does not grow with the key. The quoted
// representation scans its text twice, first to validate and measure, then to write; both scans
// ask the same classifier, so the charged length and the written bytes agree. The budget is
// charged before each kept string is allocated, while the JSON array builders take no budget.
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kDataValuePrefix = "data-value:";

// An empty result means the tag has no prefix; data_range_seed tests for that and turns it into
// its error.
std::string_view seed_prefix(uint16_t tag) {
    switch (static_cast<NodeTag>(tag)) {
        case NodeTag::DataIntersectionOf: return "DataIntersectionOf:";
        case NodeTag::DataUnionOf: return "DataUnionOf:";
        case NodeTag::DataComplementOf: return "DataComplementOf:";
        case NodeTag::DataOneOf: return "DataOneOf:";
        case NodeTag::DatatypeRestriction: return "DatatypeRestriction:";
        default: return {};
    }
}

std::string digest_hex(std::span<const uint8_t> key) {
    const auto digest = common::sha256_digest(key);
    return common::hex_lower(digest);
}

// What one character of a lexical form becomes in its representation.
enum class ReprForm : uint8_t { short_escape, as_is, byte_escape, short_unicode_escape, long_unicode_escape };

// The short escapes are tested first because the backslash and the active quote are printable and
// would otherwise be written bare. The quote mark that is not in use falls through to as_is.
ReprForm repr_form(char32_t cp, char quote) {
    if (cp == '\t' || cp == '\n' || cp == '\r' || cp == '\\' || cp == static_cast<char32_t>(quote))
        return ReprForm::short_escape;
    if (is_printable_in_literal_repr(cp)) return ReprForm::as_is;
    // The narrowest escape that holds the code point: U+0085 takes two hex digits, U+2028 four and
    // U+E0001 eight.
    if (cp < 0x100) return ReprForm::byte_escape;
    if (cp < 0x10000) return ReprForm::short_unicode_escape;
    return ReprForm::long_unicode_escape;
}

void append_hex(std::string& out, char32_t cp, int digits) {
    // Highest nibble first, leading zeros kept: 0x7 in two digits gives 07. Nibbles above the
    // given width would be dropped, so the width must come from the matching repr_form case.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHexDigits[(cp >> shift) & 0xF]);
}

lib::EncodedError not_utf8() { return lib::encoded_invariant_error("literal lexical form is not UTF-8"); }

}  // namespace

EncodedResult<ExpressionSeed> data_range_seed(std::span<const uint8_t> key, uint16_t node_tag,
                                             NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_work_units(budget, key.size()));
    const std::string hex = digest_hex(key);
    const std::string_view prefix = seed_prefix(node_tag);
    if (prefix.empty())
        return common::fail(
            lib::encoded_invariant_error("selected data-range expression has an unsupported constructor"));
    const uint64_t display_length = prefix.size() + hex.size();
    // The charge is the display, the key copy and a flat 48. A DataOneOf key of 100 bytes costs
    // (10 + 64) + 100 + 48 = 222.
    auto owned = common::checked_add(display_length, key.size());
    if (owned) owned = common::checked_add(*owned, 48);
    if (!owned) return common::fail(lib::encoded_resource_limit_error("data-range seed ownership overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *owned));
    ExpressionSeed seed;
    TW_TRY_STATUS(lib::guard_allocation("data-range seed key allocation failed",
                                        [&] { seed.key.assign(key.begin(), key.end()); }));
    TW_TRY_STATUS(lib::guard_allocation("data-range seed display allocation failed", [&] {
        seed.display.reserve(display_length);
        seed.display.append(prefix);
        seed.display.append(hex);
    }));
    return seed;
}

bool is_printable_in_literal_repr(char32_t cp) {
    // ASCII needs no table: the controls are Cc, everything else from the
    // space on is printable.
    if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
    // Needs its own test: the combining acute U+0301 has category Mn, which the switch below would
    // let through as printable.
    if (is_grapheme_extend(cp)) return false;
    switch (general_category(cp)) {
        case GeneralCategory::Cc:
        case GeneralCategory::Cf:
        case GeneralCategory::Cs:
        case GeneralCategory::Co:
        case GeneralCategory::Cn:
        case GeneralCategory::Zl:
        case GeneralCategory::Zp:
        // Reached by spaces beyond ASCII, such as U+00A0; the plain space was already accepted
        // above.
        case GeneralCategory::Zs:
            return false;
        default:
            return true;
    }
}

EncodedResult<std::string> store_literal_repr(std::string_view lexical_form, NamedClassBudget& budget) {
    const bool has_apostrophe = lexical_form.find('\'') != std::string_view::npos;
    const bool has_quotation_mark = lexical_form.find('"') != std::string_view::npos;
    // Quotation marks are used only when they save escaping: it's becomes "it's". With both marks
    // present, or neither, apostrophes enclose the text, and only the apostrophes inside it are
    // escaped.
    const char quote = has_apostrophe && !has_quotation_mark ? '"' : '\'';

    // Counts bytes, starting with the two enclosing quotes. For the letter a, a tab and U+00E9 the
    // sum is 2 + 1 + 2 + 2 = 7.
    uint64_t length = 2;
    size_t pos = 0;
    while (pos < lexical_form.size()) {
        const size_t start = pos;
        const auto cp = xml_literal::next_utf8(lexical_form, pos);
        if (!cp) return common::fail(not_utf8());
        uint64_t width = 0;
        switch (repr_form(*cp, quote)) {
            case ReprForm::short_escape: width = 2; break;
            // A character kept as itself costs its UTF-8 bytes, which is how far the decoder moved
            // pos.
            case ReprForm::as_is: width = pos - start; break;
            case ReprForm::byte_escape: width = 4; break;
            case ReprForm::short_unicode_escape: width = 6; break;
            case ReprForm::long_unicode_escape: width = 10; break;
        }
        const auto sum = common::checked_add(length, width);
        if (!sum) return common::fail(lib::encoded_resource_limit_error("literal repr length overflowed"));
        length = *sum;
    }
    // Comes after the whole text was decoded and before anything is allocated, so bad UTF-8
    // charges nothing and an exhausted budget allocates nothing.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, length));

    std::string out;
    TW_TRY_STATUS(lib::guard_allocation("literal repr allocation failed", [&] { out.reserve(length); }));
    out.push_back(quote);
    pos = 0;
    while (pos < lexical_form.size()) {
        const size_t start = pos;
        // Dereferenced without a test because the first pass has already decoded every character
        // of this same text.
        const char32_t cp = *xml_literal::next_utf8(lexical_form, pos);
        switch (repr_form(cp, quote)) {
            case ReprForm::short_escape:
                out.push_back('\\');
                // A backslash or quote follows the backslash unchanged; both are ASCII, so the
                // cast to char loses nothing.
                out.push_back(cp == '\t' ? 't' : cp == '\n' ? 'n' : cp == '\r' ? 'r' : static_cast<char>(cp));
                break;
            case ReprForm::as_is:
                out.append(lexical_form.substr(start, pos - start));
                break;
            case ReprForm::byte_escape:
                out += "\\x";
                append_hex(out, cp, 2);
                break;
            case ReprForm::short_unicode_escape:
                out += "\\u";
                append_hex(out, cp, 4);
                break;
            case ReprForm::long_unicode_escape:
                out += "\\U";
                append_hex(out, cp, 8);
                break;
        }
    }
    out.push_back(quote);
    return out;
}

EncodedResult<std::string> data_value_display(std::span<const uint8_t> key, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_work_units(budget, key.size()));
    // Owned bytes are charged in two steps, 64 and then 11 + 64 for the display, 139 in total for
    // a key of any length. Only the work charge depends on the key.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 64));
    const std::string hex = digest_hex(key);
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kDataValuePrefix.size() + hex.size()));
    std::string display;
    TW_TRY_STATUS(lib::guard_allocation("data-value display allocation failed", [&] {
        display.reserve(kDataValuePrefix.size() + hex.size());
        display.append(kDataValuePrefix);
        display.append(hex);
    }));
    return display;
}

namespace {

json::JsonResult<std::string> write_string_array_json(std::span<const std::optional<std::string_view>> items) {
    std::string out;
    try {
        json::Writer w(out);
        w.begin_array();
        for (const std::optional<std::string_view>& item : items) {
            if (item)
                w.string_value(*item);
            else
                w.null_value();
        }
        w.end_array();
        // The loop takes no result from the writer's calls, so this is where a writer failure,
        // other than an exception, becomes this function's error.
        TW_TRY_STATUS(w.finish());
    } catch (const std::exception& thrown) {
        // Only running out of memory becomes a JsonError; any other exception goes on to the
        // caller unchanged.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(json::JsonError{"JSON string array allocation failed"});
    }
    return out;
}

}  // namespace

json::JsonResult<std::string> write_string_pair_json(std::string_view first, std::string_view second) {
    // Both items are engaged optionals, so an empty string is written as "" and never as null.
    const std::array<std::optional<std::string_view>, 2> items = {first, second};
    return write_string_array_json(items);
}

json::JsonResult<std::string> write_string_triple_json(std::string_view first, std::string_view second,
                                                       std::optional<std::string_view> third) {
    // An absent third item gives ["a","b",null], while one that is present but empty gives
    // ["a","b",""]. The two stay distinct.
    const std::array<std::optional<std::string_view>, 3> items = {first, second, third};
    return write_string_array_json(items);
}

}  // namespace tarnwick::encoded::named_classes::literals
