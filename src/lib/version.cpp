// Only the version line matters; every other line of the file is ignored.
#include "lib/version.hpp"

namespace tarnwick::lib {

// Scans the source as views, consuming it one line at a time, and copies only the version text it
// returns.
std::optional<std::string> parse_version_source(std::string_view source) {
    static constexpr std::string_view kPrefix = "__version__ = \"";
    while (!source.empty()) {
        auto end = source.find('\n');
        std::string_view line = source.substr(0, end);
        source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
        // A carriage return ending an unterminated last line stays, so that line fails the
        // closing-quote test.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The prefix has 15 characters, so a one-character version needs 17 and yields substr(15,
        // 1).
        if (line.size() >= kPrefix.size() + 2 && line.substr(0, kPrefix.size()) == kPrefix && line.back() == '"')
            return std::string(line.substr(kPrefix.size(), line.size() - kPrefix.size() - 1));
    }
    return std::nullopt;
}

}  // namespace tarnwick::lib
