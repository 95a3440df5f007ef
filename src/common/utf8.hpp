// UTF-8 encoding of one code point, and the one well-formedness check. The
// JSON and trace readers, the pattern engine and the XML literal writer all
// rebuild text from decoded code points; the caller has already refused
// surrogates and values above 0x10FFFF, so every value here has a
// well-formed encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::common {

// Shortest-form UTF-8 without surrogates or code points above 0x10FFFF.
bool is_valid_utf8(std::string_view text);

inline void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace tarnwick::common
