// Fuzzes the canonical rdf:XMLLiteral form. Whatever it accepts must come out
// as well-formed XML that expat reads with the same meaning as the input
// (when expat reads the input at all), and must be accepted again with the
// same meaning. Under a tight budget and small depth and node limits every
// failure must be the well-formedness message or a named limit, and the
// budget's counters never pass their limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/cpp/encoded/xml_literal/xml_literal_oracle.hpp"
#include "encoded/xml_literal.hpp"

namespace {

using tarnwick::encoded::canonicalize_xml_literal;
using tarnwick::encoded::XmlLiteralLimits;
using tarnwick::lib::CompileBudget;
using tarnwick::lib::kNamedClassStage;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "xml_literal: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool is_expected_failure(std::string_view message) {
    return message == "rdf:XMLLiteral is not a well-formed XML fragment" ||
           message == "XML literal exceeds the configured nesting-depth limit" ||
           message == "XML literal exceeds the configured node limit" ||
           message == "named-class compilation exceeds its work limit" ||
           message == "named-class compilation exceeds its owned-byte limit";
}

// Whether a tag or instruction target of canonical text holds a non-ASCII
// name character. Expat takes name characters from XML 1.0 before its fifth
// edition, which admits far fewer than we do, so such texts are not compared.
bool has_non_ascii_name(std::string_view text) {
    size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        if (text.substr(pos, 4) == "<!--") {
            pos = text.find("-->", pos);
            if (pos == std::string_view::npos) return false;
            continue;
        }
        // In canonical text a tag's quoted values hold no '"', and '>'
        // outside them ends the tag; a target ends at a blank or "?>".
        const bool instruction = text.substr(pos, 2) == "<?";
        bool quoted = false;
        for (pos += instruction ? 2 : 1; pos < text.size(); ++pos) {
            const char c = text[pos];
            if (c == '"') quoted = !quoted;
            if (!quoted && c == '>') break;
            if (instruction && (c == ' ' || c == '?')) break;
            if (!quoted && static_cast<unsigned char>(c) >= 0x80) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using xml_literal_oracle::escape_markup_text;
    using xml_literal_oracle::expat_infoset;
    if (size == 0) return 0;
    // The first byte picks a tight budget for the second run.
    const uint8_t knob = data[0];
    const std::string_view literal(reinterpret_cast<const char*>(data) + 1, size - 1);

    CompileBudget budget{.stage = &kNamedClassStage, .work_limit = UINT64_MAX, .owned_byte_limit = UINT64_MAX};
    auto result = canonicalize_xml_literal(literal, budget);
    if (!result.ok()) {
        if (!is_expected_failure(result.error().message)) fail("unexpected failure", result.error().message);
    } else {
        const std::string& text = *result;
        CompileBudget again_budget{.stage = &kNamedClassStage, .work_limit = UINT64_MAX,
                                   .owned_byte_limit = UINT64_MAX};
        auto again = canonicalize_xml_literal(text, again_budget);
        if (!again.ok()) fail("canonical text is refused", again.error().message);
        if (!has_non_ascii_name(text)) {
            auto meaning = expat_infoset(text);
            if (!meaning) fail("canonical text is not well-formed", text);
            if (auto source = expat_infoset(literal); source && escape_markup_text(*source).items != meaning->items)
                fail("canonical text changed the meaning", text);
            auto again_meaning = expat_infoset(*again);
            if (!again_meaning || escape_markup_text(*meaning).items != again_meaning->items)
                fail("second pass changed the meaning", *again);
        }
    }

    const uint64_t work_limit = static_cast<uint64_t>(knob & 0x0F) * size / 4;
    const uint64_t owned_limit = 1500 + static_cast<uint64_t>(knob >> 4) * size * 8;
    CompileBudget tight{.stage = &kNamedClassStage, .work_limit = work_limit, .owned_byte_limit = owned_limit};
    XmlLiteralLimits small{.max_nesting_depth = 1u + (knob & 3u), .max_nodes = 1u + (knob >> 2u)};
    auto limited = canonicalize_xml_literal(literal, tight, small);
    if (!limited.ok() && !is_expected_failure(limited.error().message))
        fail("unexpected failure under limits", limited.error().message);
    if (tight.work > work_limit || tight.owned_bytes > owned_limit) fail("budget passed its limit", literal);
    if (limited.ok() && (!result.ok() || *limited != *result)) fail("limits changed an accepted text", literal);
    return 0;
}
