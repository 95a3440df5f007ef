// Character-level rules of XML literals: strict UTF-8, the XML character
// and name classes, the Unicode white space allowed around a fragment, and
// the resolution of the five predefined entities and character references.
// They live apart from the reader and the writer because both apply them and
// must agree byte for byte on what a character is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace tarnwick::encoded::xml_literal {

// Decodes one code point at `pos` and advances past it; overlong forms,
// surrogates, values above 0x10FFFF and truncated sequences are absent.
std::optional<char32_t> next_utf8(std::string_view text, size_t& pos);
using common::is_valid_utf8;
using common::append_utf8;
size_t utf8_length(char32_t cp);

// The Char production of XML 1.0.
bool is_xml_char(char32_t cp);
// The Unicode White_Space property: the only text allowed outside elements.
bool is_unicode_white_space(char32_t cp);
// NameStartChar and NameChar of XML 1.0 (fifth edition) without the colon.
bool is_ncname_start_char(char32_t cp);
bool is_ncname_char(char32_t cp);

bool is_xml_ncname(std::string_view text);
// An NCName, or two NCNames joined by one colon.
bool is_xml_qname(std::string_view text);

// The character a reference stands for, given what stands between "&" and
// ";": the five predefined entities, "#x" hexadecimal (lower-case x only)
// or "#" decimal; anything else, and any code point outside Char, is absent.
std::optional<char32_t> resolve_xml_reference(std::string_view name);

// The blanks of XML markup (S): space, TAB, LF, CR.
inline bool is_xml_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace tarnwick::encoded::xml_literal
