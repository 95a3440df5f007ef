// Character classes are range tests written out from the productions they
// name; a table would be smaller to read but harder to check against them.
#include "encoded/xml_literal/chars.hpp"

#include <cstdint>

namespace tarnwick::encoded::xml_literal {

// Decodes strict UTF-8 and sorts the code points by XML's character and name rules. The name
// checks pull code points through next_utf8 until the text ends or one fails, so malformed bytes
// make a name invalid. Reference resolution ends in the same Char test, so an escaped character is
// held to the same range as a literal one. Nothing here keeps state, and next_utf8 moves the
// caller's position only on success.
std::optional<char32_t> next_utf8(std::string_view text, size_t& pos) {
    const size_t n = text.size();
    if (pos >= n) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t len;
    char32_t cp;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong two-byte forms and bytes above 0xF4 only values past
    // 0x10FFFF, so neither is taken as a lead byte; stray continuation bytes 0x80 to 0xBF fail
    // here as well.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // pos is below n here, so the subtraction cannot wrap, and the test keeps the loop's reads in
    // bounds.
    if (n - pos < len) return std::nullopt;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone does not settle the range: E0 80 80 decodes to 0, below the minimum
    // 0x800, and F4 90 80 80 decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += len;
    return cp;
}

size_t utf8_length(char32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

bool is_xml_char(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x9 && cp <= 0xD) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool is_ncname_start_char(char32_t cp) {
    return cp == '_' || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0xC0 && cp <= 0xD6) ||
           (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) || (cp >= 0x370 && cp <= 0x37D) ||
           (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) || (cp >= 0x2070 && cp <= 0x218F) ||
           (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) ||
           (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

bool is_ncname_char(char32_t cp) {
    return is_ncname_start_char(cp) || cp == '-' || cp == '.' || (cp >= '0' && cp <= '9') || cp == 0xB7 ||
           (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

bool is_xml_ncname(std::string_view text) {
    if (text.empty()) return false;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        auto cp = next_utf8(text, pos);
        if (!cp) return false;
        if (first ? !is_ncname_start_char(*cp) : !is_ncname_char(*cp)) return false;
        first = false;
    }
    return true;
}

// Only the first colon splits. A second one lands in the local part and fails there, because the
// NCName classes have no colon; ":a" and "a:" fail on their empty half.
bool is_xml_qname(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return is_xml_ncname(text);
    return is_xml_ncname(text.substr(0, colon)) && is_xml_ncname(text.substr(colon + 1));
}

namespace {

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<char32_t> resolve_xml_reference(std::string_view name) {
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "amp") return U'&';
    if (name == "apos") return U'\'';
    if (name == "quot") return U'"';
    if (name.empty() || name[0] != '#') return std::nullopt;
    std::string_view digits = name.substr(1);
    const bool hex = !digits.empty() && digits[0] == 'x';
    if (hex) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    const uint32_t base = hex ? 16 : 10;
    for (char c : digits) {
        const int d = digit_value(c, hex);
        if (d < 0) return std::nullopt;
        // Without the overflow tests a long number could wrap round to an allowed character:
        // 4294967361 would become 65, which is 'A'. Leading zeros are harmless, since the value
        // stays small.
        if (__builtin_mul_overflow(value, base, &value) ||
            __builtin_add_overflow(value, static_cast<uint32_t>(d), &value))
            return std::nullopt;
    }
    const auto cp = static_cast<char32_t>(value);
    if (!is_xml_char(cp)) return std::nullopt;
    return cp;
}

}  // namespace tarnwick::encoded::xml_literal
