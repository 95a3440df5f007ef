// The pattern parser's entry for data ranges and the fixed XML character sets
// of its escapes.
#include "datatypes/xsd_regex/parser.hpp"

namespace tarnwick::datatypes::xsd_regex {

// The intervals are ascending and do not touch: tab and line feed are neighbours, so they share
// one interval. The escape \S is the complement of this set, so a change here moves both.
IntervalSet space_intervals() { return {{0x9, 0xA}, {0xD, 0xD}, {0x20, 0x20}}; }

// Starting from the XML character ranges keeps out code points that XML forbids. Tab is not
// subtracted, so `.` still matches it.
IntervalSet dot_intervals() { return subtract_intervals(XML_CHAR_RANGES, {{0xA, 0xA}, {0xD, 0xD}}); }

// Names are compared exactly, so case and spacing count. An unknown name is an error, and that
// test comes before the cut to XML characters, so it depends on the name alone.
DatatypeResult<IntervalSet> resolve_unicode_block(std::string_view name) {
    IntervalSet collected;
    // The loop does not stop at the first hit, because several table rows may carry one name;
    // their ranges are gathered and then normalized into one set.
    for (const UnicodeBlock& block : UNICODE_BLOCKS)
        if (block.name == name) collected.push_back({block.first, block.last});
    if (collected.empty()) return common::fail(datatype_invalid_error("unknown XML Schema Unicode block"));
    return intersect_with_xml_chars(normalize_intervals(std::move(collected)));
}

IntervalSet name_char_intervals(bool name_start) {
    IntervalSet start = intersect_with_xml_chars(normalize_intervals({{0x3A, 0x3A},
                                                                      {0x41, 0x5A},
                                                                      {0x5F, 0x5F},
                                                                      {0x61, 0x7A},
                                                                      {0xC0, 0xD6},
                                                                      {0xD8, 0xF6},
                                                                      {0xF8, 0x2FF},
                                                                      {0x370, 0x37D},
                                                                      {0x37F, 0x1FFF},
                                                                      {0x200C, 0x200D},
                                                                      {0x2070, 0x218F},
                                                                      {0x2C00, 0x2FEF},
                                                                      {0x3001, 0xD7FF},
                                                                      {0xF900, 0xFDCF},
                                                                      {0xFDF0, 0xFFFD},
                                                                      {0x10000, 0xEFFFF}}));
    // Every name-start character is also a name character, so the larger set is built by adding to
    // this one: hyphen, full stop, digits, U+00B7 and two ranges of marks and ties.
    if (name_start) return start;
    return union_intervals(start, {{0x2D, 0x2E}, {0x30, 0x39}, {0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040}});
}

std::vector<uint32_t> decode_pattern(std::string_view text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b0 = static_cast<unsigned char>(text[i]);
        // The lead byte alone fixes the length, and the counting loop in
        // parse_xsd_pattern_unguarded uses the same thresholds. Keep the two in step, or the limit
        // would count something other than the decoded code points.
        size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        uint32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (size_t k = 1; k < len; ++k) {
            // A sequence cut off by the end of the text reads 0x80, whose six payload bits are
            // zero, so nothing past the view is touched.
            unsigned char b = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x80;
            // Each further byte adds six bits: E2 82 AC starts as 2, becomes 130 and ends as
            // 0x20AC.
            c = (c << 6) | (b & 0x3F);
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

namespace {
DatatypeResult<XsdPattern> parse_xsd_pattern_unguarded(std::string_view pattern, const XsdRegexLimits& limits,
                                             lib::OperationControl& control) {
    TW_TRY_STATUS(check_xsd_regex_limits(limits));
    TW_TRY_STATUS(poll_control(control));
    if (limits.max_lexical_characters == kU64Max)
        return common::fail(datatype_invalid_error("XSD regex character limit overflow"));
    uint64_t count = 0;
    // Counting stops one past the limit, so an oversized pattern is refused before anything is
    // decoded. With a limit of 3, a pattern of ten characters is reported as 4.
    for (size_t i = 0; i < pattern.size() && count <= limits.max_lexical_characters;) {
        auto lead = static_cast<unsigned char>(pattern[i]);
        i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ++count;
    }
    if (count > limits.max_lexical_characters)
        return common::fail(
            datatype_resource_limit_error("max_lexical_characters", count, limits.max_lexical_characters));
    std::vector<uint32_t> cps = decode_pattern(pattern);
    // Four bytes are reported for each decoded code point, the size of one uint32_t.
    TW_TRY_STATUS(observe_and_poll(control, sat_mul(4, cps.size())));
    ControlHook hook{control};
    XsdRegexParser<ControlHook> parser(std::move(cps), limits, hook);
    RegexNode tree;
    TW_TRY_ASSIGN(tree, parser.parse_alternation(0));
    // parse_alternation returns without error in front of an unmatched ')', so this test is what
    // rejects `a)b`, at position 1.
    if (!parser.at_end()) return common::fail(parser.syntax_error("unexpected trailing pattern input"));
    TW_TRY_STATUS(poll_control(control));
    TW_TRY_STATUS(poll_control(control));
    return new_xsd_pattern(std::move(tree));
}
}  // namespace

DatatypeResult<XsdPattern> parse_xsd_pattern(std::string_view pattern, const XsdRegexLimits& limits,
                                             lib::OperationControl& control) {
    return contain_pattern_failure([&] { return parse_xsd_pattern_unguarded(pattern, limits, control); });
}

}  // namespace tarnwick::datatypes::xsd_regex
