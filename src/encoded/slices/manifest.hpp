// What every manifest writer shares: one compact JSON object whose first two
// members are the schema version and the family, the family's own members
// after them in a fixed order, digests as lowercase hexadecimal text, and
// one byte limit that the finished text may reach but not pass. Each family
// has a label ("profile manifest", ...) that its two shared failures begin
// with.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/canonical.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

// A manifest being written: the output buffer (first reserved at 128 bytes)
// and the streaming writer over it, in as-given member order.
class ManifestText {
public:
    ManifestText(std::string_view label, std::string_view family);
    json::Writer& writer() { return writer_; }
    // Closes the object and hands over the text: "{label} serialization
    // failed" when any write failed, "{label} exceeds its byte limit" when
    // the text is longer than `byte_limit`.
    lib::EncodedResult<std::string> finish(uint64_t byte_limit) &&;

private:
    std::string label_;
    std::string out_;
    json::Writer writer_;
};

// Members of the shared value encodings.
void write_manifest_digest(json::Writer& w, std::span<const uint8_t> digest);
lib::EncodedError manifest_serialization_failed(std::string_view label);
lib::EncodedError manifest_over_limit(std::string_view label);

}  // namespace tarnwick::encoded::slices
