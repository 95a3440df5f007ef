// The compiler-cache template: the golden canonical text, the interpreter's
// float spelling of the timeout, each way a caller's text can be wrong, and
// that the key separates every member it names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "common/sha256.hpp"
#include "encoded/slices/compiler_cache_template.hpp"

namespace tarnwick::encoded::slices {
namespace compiler_cache_template_test {

// Checks the template writer against a hand-written text, and the key function against a
// separately computed hash. A template is canonical JSON of metadata and configuration in which
// two 64-character sentinels stand where the fingerprints belong. The key is a hash of that text
// once the sentinels have been swapped for hexadecimal. Most tests start from the sample pair,
// derive texts from the golden one by replacing a piece, and expect either the matching key or a
// particular message. The samples, the golden text and the replacements must therefore change
// together.
const std::string kL(64, 'L');
// Both sentinels are as wide as 32 bytes in hexadecimal, so putting a fingerprint in place keeps
// the text's length. Neither capital letter occurs in lower-case hexadecimal.
const std::string kS(64, 'S');

input_wire::OntologyMetadata sample_metadata() {
    input_wire::OntologyMetadata m;
    for (uint8_t i = 0; i < 32; ++i) {
        // The two patterns share no byte value: 0x00 to 0x1F here, 0xE0 to 0xFF in the signature.
        // A key that mixed up the fingerprints would therefore differ from the expected one.
        m.logical_fingerprint[i] = static_cast<uint8_t>(i);
        m.signature_fingerprint[i] = static_cast<uint8_t>(0xF0 ^ i);
    }
    // These numbers reappear in the golden text as "api":[0,2], "model":2, "wire":[1,2] and
    // "adapter":3, so a change here needs the same change there.
    m.api_major = 0;
    m.api_minor = 2;
    m.model_schema = 2;
    m.wire_major = 1;
    m.wire_minor = 2;
    m.adapter_protocol = 3;
    m.package_version = "0.1.0";
    return m;
}

// The deterministic and force_quasi_order_classification flags are left as NativeConfig
// initialises them, and the golden text expects false for both.
input_wire::NativeConfig sample_config() {
    input_wire::NativeConfig c;
    // The presence flag decides whether the template holds the value or null; the value alone does
    // not switch the member on.
    c.timeout_present = true;
    c.timeout = 30.0;
    c.max_memory_bytes_present = true;
    c.max_memory_bytes = 1000;
    // Written to the template under another name, as "workers":4.
    c.passthrough = 4;
    // Codes come out as words or booleans: backend 2 is "native", buffer_changes 1 is true,
    // existentials 1 is "creation_order" and fresh_entities 1 is "allow".
    c.backend = 2;
    c.blocking = input_wire::BlockingMode::anywhere;
    c.buffer_changes = 1;
    c.disjunction_learning = 1;
    c.existentials = 1;
    c.fresh_entities = 1;
    c.individual_grouping = 1;
    c.unsupported_datatypes = 1;
    return c;
}

// Written out by hand: key order, spellings and the timeout's "30.0".
const std::string kGolden =
    "{\"compatibility_id\":\"corvid-37ec30a-v1\",\"compiler_schema\":1,\"config\":{\"backend\":\"native\","
    "\"blocking\":\"anywhere\",\"buffer_changes\":true,\"deterministic\":false,\"disjunction_learning\":true,"
    "\"existentials\":\"creation_order\",\"force_quasi_order_classification\":false,\"fresh_entities\":\"allow\","
    "\"individual_grouping\":\"by_name\",\"max_memory_bytes\":1000,\"timeout\":30.0,"
    "\"unsupported_datatypes\":\"ignore_with_warning\",\"workers\":4},\"core\":{\"adapter\":3,\"api\":[0,2],"
    "\"model\":2,\"package\":\"0.1.0\",\"wire\":[1,2]},\"logical_fingerprint\":\"" +
    kL + "\",\"signature_fingerprint\":\"" + kS + "\"}";

// Replaces the first occurrence only, in a copy, so the golden text stays intact. A piece that is
// not found fails the test, since a case built from unchanged text would no longer test what its
// label says.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The key computed independently of the code under test: tag, zero byte,
// template with the fingerprints' hexadecimal text in place.
common::Sha256Digest expected_key(std::string text, const input_wire::OntologyMetadata& m) {
    // The order of the two replacements does not matter, because hexadecimal text put in for one
    // sentinel cannot contain the other.
    text = replaced(text, kL, common::hex_lower(m.logical_fingerprint));
    text = replaced(text, kS, common::hex_lower(m.signature_fingerprint));
    std::string message = "tarnwick/compiler-cache/v1";
    // Pushed as a character because appending the literal "\0" as a C string would add nothing.
    message.push_back('\0');
    message += text;
    // The view carries the length, so hashing does not stop at the embedded zero byte.
    return common::sha256_digest(std::string_view(message));
}

// The key is asked for with the golden text rather than the writer's output, so writer and checker
// are each held to the hand-written document and not merely to each other.
TEST(CompilerCacheTemplateTest, CanonicalTextIsTheGoldenDocumentAndKeysIt) {
    const auto m = sample_metadata();
    const auto c = sample_config();
    auto text = write_canonical_compiler_cache_template(m, c);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, kGolden);
    auto key = write_compiler_cache_template(kGolden, m, c);
    ASSERT_TRUE(key.ok()) << key.error().message;
    EXPECT_EQ(*key, expected_key(kGolden, m));
}

TEST(CompilerCacheTemplateTest, AbsentOptionsAreNullAndNeedNoRespelling) {
    const auto m = sample_metadata();
    auto c = sample_config();
    c.timeout_present = false;
    // A zero timeout is refused by format_compiler_cache_timeout, so success here shows that the
    // cleared flag is what counts and that the value is not formatted.
    c.timeout = 0.0;
    c.max_memory_bytes_present = false;
    c.max_memory_bytes = 0;
    std::string golden = replaced(kGolden, "\"timeout\":30.0", "\"timeout\":null");
    golden = replaced(golden, "\"max_memory_bytes\":1000", "\"max_memory_bytes\":null");
    auto text = write_canonical_compiler_cache_template(m, c);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, golden);
    auto key = write_compiler_cache_template(golden, m, c);
    ASSERT_TRUE(key.ok()) << key.error().message;
    EXPECT_EQ(*key, expected_key(golden, m));
}

// Expected texts are what the Python interpreter's repr() gives.
TEST(CompilerCacheTemplateTest, TimeoutIsSpelledAsTheInterpreterSpellsFloats) {
    // The rows bracket both changes of notation. 9.999999999999999e-05 still has an exponent while
    // 0.0001 is plain, and 9999999999999998.0 is plain while 1e16 becomes "1e+16". Plain whole
    // numbers keep a ".0", and exponents have a sign and at least two digits. The last two rows
    // are the smallest and largest positive doubles.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},
        {30.0, "30.0"},
        {120.0, "120.0"},
        {1e-05, "1e-05"},
        {2.5e-05, "2.5e-05"},
        {9.999999999999999e-05, "9.999999999999999e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.001, "0.001"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {1e22, "1e+22"},
        {1e-10, "1e-10"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        auto text = format_compiler_cache_timeout(c.value);
        ASSERT_TRUE(text.ok()) << c.text;
        EXPECT_EQ(*text, c.text);
    }
    // Negative zero compares equal to zero, and NaN compares false with every number, so a check
    // for values at or below zero would not by itself stop NaN.
    for (double bad : {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        auto text = format_compiler_cache_timeout(bad);
        ASSERT_FALSE(text.ok()) << bad;
        EXPECT_EQ(text.error().message, "compiler-cache timeout is not a finite positive float");
        EXPECT_EQ(text.error().code, "NATIVE_ENCODED_VIEW_INVALID");
    }
}

// The three refusals go from coarse to fine: the text does not parse, it parses to other values,
// or it holds the right values in other bytes. The cases below pin which one is reported.
constexpr const char* kNotJson = "deferred compiler-cache template is not valid JSON";
constexpr const char* kDisagrees = "deferred compiler-cache template disagrees with metadata or configuration";
constexpr const char* kNotCanonical = "deferred compiler-cache template is not canonical JSON";

// Nearly all cases alter the golden text in one place, so the message shows which check caught it.
// Number types count: 30 disagrees with the float 30.0, and 1 disagrees with true. By contrast 3e1
// and 30.00 are floats of equal value, so they pass the comparison and fail only as not canonical.
// A member repeated with the same value and an escaped letter also reach that last check.
TEST(CompilerCacheTemplateTest, RefusesEveryOtherText) {
    const auto m = sample_metadata();
    const auto c = sample_config();
    // The brackets balance, so nesting depth is the only ground for refusing this as JSON. A
    // parser that recursed without a limit could run out of stack here.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"empty", "", kNotJson},
        {"truncated", kGolden.substr(0, kGolden.size() - 1), kNotJson},
        {"trailing bytes", kGolden + "x", kNotJson},
        {"deep nesting", deep, kNotJson},
        {"deep nesting inside a member", replaced(kGolden, "\"workers\":4", "\"workers\":" + deep), kNotJson},
        {"not an object", "[]", kDisagrees},
        {"integer timeout", replaced(kGolden, "30.0", "30"), kDisagrees},
        {"other timeout", replaced(kGolden, "30.0", "30.5"), kDisagrees},
        {"float worker count", replaced(kGolden, "\"workers\":4", "\"workers\":4.0"), kDisagrees},
        {"other worker count", replaced(kGolden, "\"workers\":4", "\"workers\":5"), kDisagrees},
        {"negative worker count", replaced(kGolden, "\"workers\":4", "\"workers\":-4"), kDisagrees},
        {"other backend", replaced(kGolden, "\"native\"", "\"python\""), kDisagrees},
        {"boolean as number", replaced(kGolden, "\"buffer_changes\":true", "\"buffer_changes\":1"), kDisagrees},
        {"other flag", replaced(kGolden, "\"deterministic\":false", "\"deterministic\":true"), kDisagrees},
        {"missing member", replaced(kGolden, "\"compiler_schema\":1,", ""), kDisagrees},
        {"extra member", replaced(kGolden, "\"compiler_schema\":1,", "\"compiler_schema\":1,\"extra\":0,"),
         kDisagrees},
        {"longer api", replaced(kGolden, "[0,2]", "[0,2,0]"), kDisagrees},
        {"swapped wire", replaced(kGolden, "[1,2]", "[2,1]"), kDisagrees},
        {"other package", replaced(kGolden, "\"0.1.0\"", "\"0.1.1\""), kDisagrees},
        {"fingerprint in place of its sentinel", replaced(kGolden, kL, common::hex_lower(m.logical_fingerprint)),
         kDisagrees},
        {"members reordered",
         replaced(kGolden, "\"compatibility_id\":\"corvid-37ec30a-v1\",\"compiler_schema\":1",
                  "\"compiler_schema\":1,\"compatibility_id\":\"corvid-37ec30a-v1\""),
         kNotCanonical},
        {"space after a colon", replaced(kGolden, "\"compiler_schema\":1", "\"compiler_schema\": 1"), kNotCanonical},
        {"leading whitespace", " " + kGolden, kNotCanonical},
        {"timeout in exponent form", replaced(kGolden, "30.0", "3e1"), kNotCanonical},
        {"timeout with a trailing zero", replaced(kGolden, "30.0", "30.00"), kNotCanonical},
        {"escaped letter", replaced(kGolden, "\"native\"", "\"n\\u0061tive\""), kNotCanonical},
        {"duplicated member",
         replaced(kGolden, "\"compiler_schema\":1,", "\"compiler_schema\":1,\"compiler_schema\":1,"), kNotCanonical},
    };
    for (const auto& t : cases) {
        auto key = write_compiler_cache_template(t.text, m, c);
        ASSERT_FALSE(key.ok()) << t.what;
        EXPECT_EQ(key.error().message, t.message) << t.what;
        // Code and kind are the same for the whole table; the message alone tells the refusals
        // apart.
        EXPECT_EQ(key.error().code, "NATIVE_ENCODED_VIEW_INVALID") << t.what;
        EXPECT_EQ(key.error().kind, lib::ExceptionKind::BackendMismatchError) << t.what;
    }
}

TEST(CompilerCacheTemplateTest, ShortTimeoutsOnlyPassInTheirScientificSpelling) {
    const auto m = sample_metadata();
    auto c = sample_config();
    c.timeout = 1e-05;
    const std::string golden = replaced(kGolden, "30.0", "1e-05");
    auto key = write_compiler_cache_template(golden, m, c);
    ASSERT_TRUE(key.ok()) << key.error().message;
    EXPECT_EQ(*key, expected_key(golden, m));
    // Each spelling parses to the same double as 1e-05, so the values agree and only the byte
    // comparison can refuse it.
    for (const char* spelling : {"1e-5", "0.00001", "1E-05", "1.0e-05"}) {
        auto other = write_compiler_cache_template(replaced(kGolden, "30.0", spelling), m, c);
        ASSERT_FALSE(other.ok()) << spelling;
        EXPECT_EQ(other.error().message, kNotCanonical) << spelling;
    }
}

// The package version is free text inside the template. If it contains a sentinel, the text holds
// that sentinel more than once, and the place for the fingerprint is no longer unique.
TEST(CompilerCacheTemplateTest, SentinelsInThePackageTextAreRefused) {
    auto m = sample_metadata();
    const auto c = sample_config();
    // The last package has 65 letters after the "x", so the sentinel is found inside longer text
    // and at two offsets, not only when it is the whole value.
    for (const auto& [package, label] : {std::pair<std::string, std::string>{kL, "logical"}, {kS, "signature"},
                                         {"x" + kL + "L", "logical"}}) {
        m.package_version = package;
        auto text = write_canonical_compiler_cache_template(m, c);
        ASSERT_TRUE(text.ok());
        // Passing the session's own canonical text gets past the JSON, value and spelling checks,
        // which leaves the sentinel count as the reason for refusal.
        auto key = write_compiler_cache_template(*text, m, c);
        ASSERT_FALSE(key.ok()) << package;
        EXPECT_EQ(key.error().message, "deferred compiler-cache " + label + " sentinel is duplicated");
    }
}

TEST(CompilerCacheTemplateTest, SentinelReplacement) {
    std::string text = "a" + kL + "b";
    const std::string hex(64, 'f');
    // The text is edited in place, and the result reports only success or failure.
    ASSERT_TRUE(replace_compiler_cache_sentinel(text, kL, hex, "logical").ok());
    EXPECT_EQ(text, "a" + hex + "b");

    std::string absent = "abc";
    auto r = replace_compiler_cache_sentinel(absent, kL, hex, "logical");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "deferred compiler-cache logical sentinel is absent");

    // Overlapping occurrences count.
    std::string overlapping = kS + "S";
    // The 65 letters hold the sentinel at offsets 0 and 1. A search that resumed after the first
    // match's end would find just one.
    r = replace_compiler_cache_sentinel(overlapping, kS, hex, "signature");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "deferred compiler-cache signature sentinel is duplicated");
    // A refused replacement leaves the caller's text as it was.
    EXPECT_EQ(overlapping, kS + "S");

    std::string narrow = "a" + kL;
    // The sentinel is present exactly once here, so the 63-character replacement is the only thing
    // wrong.
    r = replace_compiler_cache_sentinel(narrow, kL, std::string(63, 'f'), "logical");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "compiler-cache fingerprint replacement width changed");
    // A wrong width is reported as a broken internal invariant, unlike a refused template, which
    // is a backend mismatch.
    EXPECT_EQ(r.error().code, "NATIVE_INVARIANT");
    EXPECT_EQ(r.error().kind, lib::ExceptionKind::InternalInvariantError);
}

// Every member the key names changes it; a key of a changed session is
// computed from that session's own canonical text.
TEST(CompilerCacheTemplateTest, KeySeparatesEveryMember) {
    using Change = std::function<void(input_wire::OntologyMetadata&, input_wire::NativeConfig&)>;
    // Each entry makes one change to fresh samples, and "none" puts the unchanged session's key
    // among those compared. The changed timeout is the next double above 30.0, so even
    // neighbouring values must get different keys. The fingerprint entries leave the canonical
    // text alone, because it holds only sentinels, and change the key through the replacement
    // step.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"none", [](auto&, auto&) {}},
        {"backend", [](auto&, auto& c) { c.backend = 3; }},
        {"blocking", [](auto&, auto& c) { c.blocking = input_wire::BlockingMode::ancestor; }},
        {"buffer_changes", [](auto&, auto& c) { c.buffer_changes = 0; }},
        {"deterministic", [](auto&, auto& c) { c.deterministic = 1; }},
        {"disjunction_learning", [](auto&, auto& c) { c.disjunction_learning = 0; }},
        {"existentials", [](auto&, auto& c) { c.existentials = 2; }},
        {"force_quasi_order", [](auto&, auto& c) { c.force_quasi_order_classification = 1; }},
        {"fresh_entities", [](auto&, auto& c) { c.fresh_entities = 0; }},
        {"individual_grouping", [](auto&, auto& c) { c.individual_grouping = 0; }},
        {"max_memory_bytes", [](auto&, auto& c) { c.max_memory_bytes = 1001; }},
        {"no max_memory_bytes", [](auto&, auto& c) { c.max_memory_bytes_present = false; }},
        {"timeout", [](auto&, auto& c) { c.timeout = 30.000000000000004; }},
        {"no timeout", [](auto&, auto& c) { c.timeout_present = false; }},
        {"unsupported_datatypes", [](auto&, auto& c) { c.unsupported_datatypes = 0; }},
        {"workers", [](auto&, auto& c) { c.passthrough = 5; }},
        {"adapter", [](auto& m, auto&) { m.adapter_protocol = 4; }},
        {"api major", [](auto& m, auto&) { m.api_major = 1; }},
        {"api minor", [](auto& m, auto&) { m.api_minor = 3; }},
        {"model", [](auto& m, auto&) { m.model_schema = 3; }},
        {"wire major", [](auto& m, auto&) { m.wire_major = 2; }},
        {"wire minor", [](auto& m, auto&) { m.wire_minor = 3; }},
        {"package", [](auto& m, auto&) { m.package_version = "0.1.0+local"; }},
        {"logical fingerprint", [](auto& m, auto&) { m.logical_fingerprint[31] ^= 1; }},
        {"signature fingerprint", [](auto& m, auto&) { m.signature_fingerprint[0] ^= 1; }},
        // Swapping the two fingerprints must not give the same key.
        {"swapped fingerprints", [](auto& m, auto&) { std::swap(m.logical_fingerprint, m.signature_fingerprint); }},
    };
    // Holds the keys of all entries, so each is compared with every earlier one and not just with
    // the unchanged session's.
    std::set<common::Sha256Digest> keys;
    for (const auto& [what, change] : changes) {
        auto m = sample_metadata();
        auto c = sample_config();
        change(m, c);
        auto text = write_canonical_compiler_cache_template(m, c);
        ASSERT_TRUE(text.ok()) << what;
        auto key = write_compiler_cache_template(*text, m, c);
        ASSERT_TRUE(key.ok()) << what << ": " << key.error().message;
        EXPECT_EQ(*key, expected_key(*text, m)) << what;
        EXPECT_TRUE(keys.insert(*key).second) << what;
        // The unchanged session's text no longer fits a changed one.
        if (std::string_view(what) != "none" && *text != kGolden) {
            // Entries that change only a fingerprint are left out by the condition above, since
            // their canonical text still equals the golden one and is rightly accepted.
            EXPECT_FALSE(write_compiler_cache_template(kGolden, m, c).ok()) << what;
        }
    }
}

TEST(CompilerCacheTemplateTest, ManifestRoadErrors) {
    // The errors are built directly, without compiling a manifest, so this pins only their
    // messages and codes.
    const auto overflow = compiler_manifest_ownership_overflowed_error();
    EXPECT_EQ(overflow.message, "compiler-manifest component ownership overflowed");
    EXPECT_EQ(overflow.code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    const auto serialization = compiler_manifest_serialization_error();
    EXPECT_EQ(serialization.message, "compiler-manifest serialization failed");
    EXPECT_EQ(serialization.code, "NATIVE_ENCODED_INVARIANT");
    // The bound is the largest count whose digests fit a 64-bit byte total.
    EXPECT_LE(kMaxCompilerManifestComponents, std::numeric_limits<uint64_t>::max() / 32);
    // Together with the line above this fixes the bound at exactly 2^59 - 1. At 32 bytes a digest
    // that makes 2^64 - 32 bytes, and one more component would need 2^64, which wraps to zero.
    EXPECT_GT(kMaxCompilerManifestComponents + 1, std::numeric_limits<uint64_t>::max() / 32);
}

}  // namespace compiler_cache_template_test
}  // namespace tarnwick::encoded::slices
