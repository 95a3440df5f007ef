// The package version as written in the package's own version module, which
// the build compiles into the extension so the two can never disagree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::lib {

// The version of the first line of the form `__version__ = "<text>"` (a
// carriage return before the line feed is not part of the line; the text is
// not empty; nothing may follow the closing quote).
std::optional<std::string> parse_version_source(std::string_view source);

}  // namespace tarnwick::lib
