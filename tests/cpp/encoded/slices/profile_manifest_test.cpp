// The profile manifest writer: member order, byte-wise escaping, the
// document-key flag, and the size bound that refuses a manifest before it
// is written.
#include <gtest/gtest.h>

#include <string>

#include "encoded/slices/profile_manifest.hpp"

namespace tarnwick::encoded::profile {
namespace profile_manifest_test {

using slices::write_profile_manifest;

// Builds profile programs by hand, passes them to the manifest writer and compares the exact text
// or the error that comes back. issue() fills one finding, leaving constructor, keys and
// provenance empty unless given, and written() folds the writer's result into a single string, so
// a manifest and a refusal are checked by the same string comparison. Besides the text, the tests
// cover the byte bound on both sides of its edge and programs whose issue order or conforms flag
// is inconsistent.
ProfileIssue issue(std::string_view rule, std::string message, std::optional<std::string_view> constructor = {},
                   std::vector<std::string> keys = {}, std::optional<ProvenanceDigest> provenance = {}) {
    ProfileIssue i;
    i.rule_id = rule;
    i.severity = kSeverityError;
    i.message = std::move(message);
    i.constructor = constructor;
    i.document_keys = std::move(keys);
    i.provenance_sha256 = provenance;
    return i;
}

// A manifest starts with a brace and a refusal with "error", so a test can tell them apart by a
// prefix.
std::string written(const ProfileProgram& p, bool keys) {
    auto text = write_profile_manifest(p, keys);
    if (!text.ok()) return "error " + std::string(text.error().code) + ": " + text.error().message;
    return *text;
}

TEST(ProfileManifest, NoIssuesGivesSevenMembers) {
    ProfileProgram p;
    EXPECT_EQ(written(p, false),
              R"({"schema_version":1,"family":"owl2_dl_profile","conforms":true,"axioms_checked":0,)"
              R"("extensions_checked":0,"ordered_rule_ids":[],"issues":[]})");
    // With no issues there is nowhere to put document keys, so the flag leaves the text unchanged.
    EXPECT_EQ(written(p, true), written(p, false));
}

TEST(ProfileManifest, IssuesInOrderEscapedByteWise) {
    ProvenanceDigest digest{};
    digest[0] = 0xab;
    digest[31] = 0x01;
    ProfileProgram p;
    p.issues.push_back(issue("A_RULE", "q\" b\\ t\t n\n c\x01 s/ \x7f \xc3\xa9", std::string_view("Ctor"),
                             {"doc1", "doc2"}, digest));
    p.issues.push_back(issue("A_RULE", "z"));
    p.conforms = false;
    // The 32 digest bytes become 64 hex digits: ab, then 30 zero bytes as 60 zeros, then 01.
    const std::string hex = "ab" + std::string(60, '0') + "01";
    EXPECT_EQ(written(p, true),
              R"({"schema_version":1,"family":"owl2_dl_profile","conforms":false,"axioms_checked":0,)"
              R"("extensions_checked":0,"ordered_rule_ids":["A_RULE","A_RULE"],"issues":[)"
              R"({"rule_id":"A_RULE","severity":"error","message":"q\" b\\ t\t n\n c\u0001 s/ )"
              "\x7f \xc3\xa9"
              R"(","constructor":"Ctor","document_keys":["doc1","doc2"],"provenance_sha256":")" +
                  hex +
                  R"("},{"rule_id":"A_RULE","severity":"error","message":"z","constructor":null,)"
                  R"("document_keys":[],"provenance_sha256":null}]})");
    const std::string without = written(p, false);
    // Without the flag the member is left out altogether; with it, an issue without keys still
    // gets an empty list.
    EXPECT_EQ(without.find("document_keys"), std::string::npos);
}

TEST(ProfileManifest, TheBoundRefusesBeforeWriting) {
    ProfileProgram p;
    p.conforms = false;
    p.issues.push_back(issue("R", "m"));
    // 256 + 640 + 6 bytes: exactly at the limit passes, one byte less fails.
    p.manifest_byte_limit = 256 + 640 + 6;
    EXPECT_EQ(written(p, false).substr(0, 1), "{");
    p.manifest_byte_limit -= 1;
    EXPECT_EQ(written(p, false), "error NATIVE_ENCODED_RESOURCE_LIMIT: profile manifest exceeds its byte limit");
    // Document keys count even when they are not written.
    p.manifest_byte_limit = 256 + 640 + 6;
    p.issues[0].document_keys = {"k"};
    EXPECT_EQ(written(p, false), "error NATIVE_ENCODED_RESOURCE_LIMIT: profile manifest exceeds its byte limit");
}

TEST(ProfileManifest, AnyProgramOf838861IssuesIsRefused) {
    ProfileProgram p;
    p.conforms = false;
    const uint64_t n = 838861;
    p.issues.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        ProvenanceDigest d{};
        // The counter fills the last eight bytes, most significant first, so digests are distinct
        // and ascend byte-wise: i = 258 gives d[30] = 1 and d[31] = 2. Rule and message are the
        // same throughout, which leaves the digest to set the order.
        for (int b = 0; b < 8; ++b) d[31 - b] = static_cast<uint8_t>(i >> (8 * b));
        p.issues.push_back(issue("R", "", {}, {}, d));
    }
    EXPECT_EQ(written(p, false), "error NATIVE_ENCODED_RESOURCE_LIMIT: profile manifest exceeds its byte limit");
    // Dropping the last issue keeps the rest in order and brings the program just inside the
    // default limit.
    p.issues.resize(n - 1);
    EXPECT_EQ(written(p, false).substr(0, 1), "{");
}

TEST(ProfileManifest, ANonCanonicalProgramIsNoManifest) {
    ProfileProgram p;
    p.issues.push_back(issue("B", "m"));
    p.issues.push_back(issue("A", "m"));
    p.conforms = false;
    EXPECT_EQ(written(p, false).rfind("error NATIVE_ENCODED_INVARIANT", 0), 0u);
    // The other inconsistency: no issues, yet marked as not conforming.
    ProfileProgram lying;
    lying.conforms = false;
    EXPECT_EQ(written(lying, false).rfind("error NATIVE_ENCODED_INVARIANT", 0), 0u);
}

}  // namespace profile_manifest_test
}  // namespace tarnwick::encoded::profile
