// Fuzzes the compiler-cache template check: a session (configuration and
// metadata) from a 32-byte header and a package text, then the caller's
// template text. Whatever the text, the check must fail with one of its own
// messages or accept exactly the session's canonical text, and the canonical
// text must always be accepted and keyed as computed here independently.
// The header's raw timeout also exercises the float spelling, which must
// read back to the same double.
//
// Input: timeout f64 | max memory u64 | workers u32 | flags u8 | backend,
// blocking, existentials, fresh entities, grouping, unsupported datatypes
// (one byte each, reduced to their ranges) | package length u8 | api minor
// u8 | wire minor u8 | model u16 | package text | template text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "common/sha256.hpp"
#include "encoded/slices/compiler_cache_template.hpp"

namespace {

using namespace tarnwick;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "compiler_cache_template: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

template <class T>
T load(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

const std::set<std::string_view> kTemplateMessages = {
    "deferred compiler-cache template is not valid JSON",
    "deferred compiler-cache template disagrees with metadata or configuration",
    "deferred compiler-cache template is not canonical JSON",
    "deferred compiler-cache logical sentinel is duplicated",
    "deferred compiler-cache signature sentinel is duplicated",
};

std::string key_text(std::string text, const input_wire::OntologyMetadata& m) {
    const std::string logical(encoded::slices::kLogicalFingerprintSentinel);
    const std::string signature(encoded::slices::kSignatureFingerprintSentinel);
    text.replace(text.find(logical), 64, common::hex_lower(m.logical_fingerprint));
    text.replace(text.find(signature), 64, common::hex_lower(m.signature_fingerprint));
    std::string message(common::kCompilerCacheTag);
    message.push_back('\0');
    return message + text;
}

void check_timeout_spelling(double value) {
    auto spelled = encoded::slices::format_compiler_cache_timeout(value);
    if (!(std::isfinite(value) && value > 0.0)) {
        if (spelled.ok()) fail("a timeout that is not finite and positive was spelled", *spelled);
        return;
    }
    if (!spelled.ok()) fail("a finite positive timeout was not spelled", spelled.error().message);
    const std::string& text = *spelled;
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || back != value) fail("spelled timeout does not read back", text);
    const bool scientific = text.find('e') != std::string::npos;
    if (!scientific && text.find('.') == std::string::npos) fail("positional timeout without a point", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 32;
    if (size < kHeader) return 0;
    const double timeout = load<double>(data);
    check_timeout_spelling(timeout);

    input_wire::NativeConfig c;
    const uint8_t flags = data[20];
    c.timeout_present = (flags & 1) != 0 && std::isfinite(timeout) && timeout > 0.0;
    c.timeout = c.timeout_present ? timeout : 0.0;
    c.max_memory_bytes = load<uint64_t>(data + 8);
    c.max_memory_bytes_present = (flags & 2) != 0 && c.max_memory_bytes != 0;
    if (!c.max_memory_bytes_present) c.max_memory_bytes = 0;
    c.passthrough = load<uint32_t>(data + 16);
    c.buffer_changes = (flags >> 2) & 1;
    c.disjunction_learning = (flags >> 3) & 1;
    c.force_quasi_order_classification = (flags >> 4) & 1;
    c.deterministic = (flags >> 5) & 1;
    c.backend = data[21] % 4;
    c.blocking = static_cast<input_wire::BlockingMode>(data[22] % 4);
    c.existentials = data[23] % 3;
    c.fresh_entities = data[24] % 2;
    c.individual_grouping = data[25] % 2;
    c.unsupported_datatypes = data[26] % 2;

    input_wire::OntologyMetadata m;
    const size_t package_length = data[27];
    m.api_major = 0;
    m.api_minor = data[28];
    m.wire_major = 1;
    m.wire_minor = data[29];
    m.model_schema = load<uint16_t>(data + 30);
    m.adapter_protocol = 1;
    for (uint8_t i = 0; i < 32; ++i) {
        m.logical_fingerprint[i] = static_cast<uint8_t>(i * 7);
        m.signature_fingerprint[i] = static_cast<uint8_t>(i * 11 + 1);
    }
    if (size - kHeader < package_length) return 0;
    m.package_version.assign(reinterpret_cast<const char*>(data + kHeader), package_length);
    const std::string_view given(reinterpret_cast<const char*>(data + kHeader + package_length),
                                 size - kHeader - package_length);

    auto canonical = encoded::slices::write_canonical_compiler_cache_template(m, c);
    auto key = encoded::slices::write_compiler_cache_template(given, m, c);
    if (!canonical.ok()) {
        // Only a package text the metadata reader would refuse (not UTF-8)
        // cannot be written.
        if (canonical.error().message != "compiler-cache template serialization failed")
            fail("canonical text failed", canonical.error().message);
        if (key.ok()) fail("a template was accepted for a session without a canonical text", given);
        return 0;
    }
    if (key.ok() && given != *canonical) fail("accepted a text other than the canonical one", given);
    if (!key.ok() && !kTemplateMessages.count(key.error().message)) fail("unexpected failure", key.error().message);

    auto own = encoded::slices::write_compiler_cache_template(*canonical, m, c);
    const bool sentinel_in_package =
        m.package_version.find(encoded::slices::kLogicalFingerprintSentinel.substr(0, 1)) != std::string::npos ||
        m.package_version.find(encoded::slices::kSignatureFingerprintSentinel.substr(0, 1)) != std::string::npos;
    if (!own.ok()) {
        if (!sentinel_in_package) fail("the canonical text was refused", own.error().message);
        return 0;
    }
    if (*own != common::sha256_digest(std::string_view(key_text(*canonical, m)))) fail("key differs", *canonical);
    return 0;
}
