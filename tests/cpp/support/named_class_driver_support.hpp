// Shared fixture of the named-class driver tests: the compiled slices and
// program texts of named_class_programs.hpp, and a comparison of two
// transcripts that names the lines that differ.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "encoded_docs_fixture.hpp"
#include "named_class_programs.hpp"

namespace tarnwick::encoded::named_classes::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

// Compares two transcripts line by line and reports the lines that differ
// (at most a few), so that a failure names what changed.
inline ::testing::AssertionResult same_transcript(const std::vector<std::string>& actual,
                                                  const std::vector<std::string>& expected) {
    std::string report;
    int shown = 0;
    const size_t n = std::max(actual.size(), expected.size());
    for (size_t i = 0; i < n && shown < 4; ++i) {
        const std::string a = i < actual.size() ? actual[i] : "(none)";
        const std::string e = i < expected.size() ? expected[i] : "(none)";
        if (a == e) continue;
        report += "\nline " + std::to_string(i) + "\n  actual:   " + a.substr(0, 400) + "\n  expected: " + e.substr(0, 400);
        ++shown;
    }
    if (report.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << report;
}

}  // namespace tarnwick::encoded::named_classes::testing
