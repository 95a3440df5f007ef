// Fuzzes the canonical JSON reader and writer: any bytes the reader accepts
// must be written, re-read and written again to the very same text. A
// mismatch means a payload could be accepted today and refused as
// "not canonical" after a round trip, so it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/canonical.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "json_canonical: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto parsed = parse(text);
    ParseOptions lenient;
    lenient.keep_last_duplicate = true;
    auto parsed_lenient = parse(text, lenient);
    if (parsed.ok() && !parsed_lenient.ok()) fail("keeping duplicates refused a strict parse", text);
    if (!parsed.ok()) return 0;

    auto written = to_canonical(*parsed);
    if (!written.ok()) {
        // The only thing a successful parse may fail to write is a number
        // whose value lies outside the double range.
        if (written.error().message.find("outside the range of a double") == std::string::npos)
            fail("unexpected writer failure", written.error().message);
        if (check_canonical(text).error().fault != CanonicalFault::cannot_canonicalize)
            fail("check disagrees with the writer", text);
        return 0;
    }
    if (*to_canonical(*parsed_lenient) != *written) fail("lenient parse writes differently", text);

    auto reparsed = parse(*written);
    if (!reparsed.ok()) fail("canonical text does not parse", reparsed.error().describe());
    auto rewritten = to_canonical(*reparsed);
    if (!rewritten.ok()) fail("canonical text does not write", rewritten.error().message);
    if (*rewritten != *written) fail("round trip changed the text", *written);

    if (is_canonical(text) != (text == *written)) fail("canonical check disagrees with the writer", text);
    if (!is_canonical(*written)) fail("writer output is not canonical", *written);

    std::string streamed;
    Writer writer(streamed);
    writer.value(*parsed);
    if (!writer.finish().ok() || streamed != *written) fail("streaming writer differs", *written);
    return 0;
}
