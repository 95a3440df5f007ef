// The version line of the embedded package version module.
#include <gtest/gtest.h>

#include "lib/version.hpp"

namespace tarnwick::lib {
namespace version_test {

TEST(VersionSource, FirstWellFormedVersionLineWins) {
    struct Case {
        const char* source;
        const char* version;  // nullptr: malformed
    };
    // The closing quote must be followed directly by a line feed, by a carriage return and line
    // feed, or by the end of the source; a trailing space or a lone carriage return spoils the
    // line, and so does an equals sign without spaces. An empty version does not end the search,
    // so the fourth source yields 1.0.
    const Case cases[] = {
        {"# comment\n__version__ = \"0.2.0\"\n", "0.2.0"},
        {"__version__ = \"0.2.0\"\r\n", "0.2.0"},
        {"__version__ = \"0.2.0\"", "0.2.0"},
        {"__version__ = \"\"\n__version__ = \"1.0\"\n", "1.0"},
        {"__version__ = \"\"\n", nullptr},
        {"__version__ = \"0.2.0\" \n", nullptr},
        {"__version__=\"0.2.0\"\n", nullptr},
        {"__version__ = \"0.2.0\"\r", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto version = parse_version_source(c.source);
        if (c.version)
            EXPECT_EQ(version, std::optional<std::string>(c.version)) << c.source;
        else
            EXPECT_FALSE(version.has_value()) << c.source;
    }
}

}  // namespace version_test
}  // namespace tarnwick::lib
