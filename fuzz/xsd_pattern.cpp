// Fuzzes the pattern engine under small limits: the input is a pattern, then
// NUL-separated texts. Whatever the engine accepts must hang together: a
// witness matches and is not excluded, every enumerated string matches, the
// count agrees with the enumeration, and a second match of a text (from the
// cache) gives the first answer. A disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/xsd_regex/match.hpp"
#include "datatypes/xsd_regex/parser.hpp"

namespace {

using namespace tarnwick::datatypes;
using namespace tarnwick::datatypes::xsd_regex;

// An operation control whose two hooks both report success, so no run is cancelled and no memory
// reading is turned down. An error from the engine therefore comes from the limits set below or
// from the pattern itself.
class Quiet final : public tarnwick::lib::OperationControl {
public:
    tarnwick::lib::NativeStatus poll_operation_control() override { return {}; }
    tarnwick::lib::NativeStatus observe_memory_and_poll(uint64_t) override { return {}; }
};

[[noreturn]] void fail(const char* what, std::string_view pattern) {
    std::fprintf(stderr, "xsd_pattern: %s: %.*s\n", what, static_cast<int>(pattern.size()), pattern.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Splits at each NUL and keeps empty pieces: "a", NUL, "b", NUL gives "a", "b" and "". Empty
    // input still gives one empty part, so parts[0] exists for the pattern.
    while (true) {
        size_t nul = input.find('\0', start);
        parts.push_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    std::string_view pattern_text = parts[0];
    XsdRegexLimits limits;
    limits.max_lexical_characters = 2000;
    limits.max_enumeration_values = 200;
    limits.max_pattern_states = 300;
    limits.max_pattern_transitions = 20000;
    limits.max_pattern_depth = 40;
    limits.cancellation_poll_stride = 7;
    Quiet quiet;
    auto pattern = parse_xsd_pattern(pattern_text, limits, quiet);
    if (!pattern.ok()) return 0;

    std::set<std::string> excluded;
    // Up to 15 texts are tried. Each joins the excluded set whether or not it matches, because a
    // witness must avoid it either way, and a match that hits a limit is not compared.
    for (size_t i = 1; i < parts.size() && i < 16; ++i) {
        auto first = match_xsd_pattern(*pattern, parts[i], limits, quiet);
        auto second = match_xsd_pattern(*pattern, parts[i], limits, quiet);
        if (first.ok() && second.ok() && *first != *second) fail("cached match disagrees", pattern_text);
        excluded.emplace(parts[i]);
    }
    // A refused automaton ends the run. Once one is built, the count and the emptiness test have
    // to succeed, so from here their errors are findings.
    auto automaton = build_pattern_automaton(*pattern, limits, quiet);
    if (!automaton.ok()) return 0;
    auto count = count_pattern_language(**automaton);
    if (!count.ok()) fail("count failed on a built automaton", pattern_text);
    auto empty = pattern_language_is_empty(*pattern, limits, quiet);
    if (!empty.ok() || *empty != (!count->infinite && count->finite == 0)) fail("emptiness and count disagree", pattern_text);
    auto saturated = saturated_pattern_count(*pattern, 50, limits, quiet);
    if (saturated.ok()) {
        // The expected value is the count capped at 50: 7 stays 7, while 120 or an infinite
        // language gives 50. The cap is tested first, so get_ui only converts a number that fits.
        uint64_t expected = count->infinite || count->finite > 50 ? 50 : count->finite.get_ui();
        if (*saturated != expected) fail("saturated count disagrees", pattern_text);
    }
    auto listed = enumerate_pattern_language(*pattern, limits, quiet);
    if (listed.ok()) {
        // A successful enumeration claims to list the whole language, so an infinite count
        // contradicts it just as a different size does.
        if (count->infinite || count->finite != static_cast<unsigned long>(listed->size()))
            fail("enumeration size disagrees", pattern_text);
        for (const auto& s : *listed) {
            auto m = match_xsd_pattern(*pattern, s, limits, quiet);
            if (m.ok() && !*m) fail("enumerated string does not match", pattern_text);
        }
    }
    auto witness = find_pattern_witness(*pattern, excluded, limits, quiet);
    if (witness.ok()) {
        if (excluded.count(*witness)) fail("witness is excluded", pattern_text);
        auto m = match_xsd_pattern(*pattern, *witness, limits, quiet);
        if (m.ok() && !*m) fail("witness does not match", pattern_text);
    } else if (witness.error().message == "XSD regex language is empty" && !*empty) {
        fail("witness says empty", pattern_text);
    }
    return 0;
}
