/*
 * Opens one JSON object with its version and family, leaves it open for the caller to add members
 * through the writer, then closes and measures it.
 */
#include "encoded/slices/manifest.hpp"

#include <new>

#include "common/sha256.hpp"

namespace tarnwick::encoded::slices {

lib::EncodedError manifest_serialization_failed(std::string_view label) {
    return lib::encoded_invariant_error(std::string(label) + " serialization failed");
}

lib::EncodedError manifest_over_limit(std::string_view label) {
    return lib::encoded_resource_limit_error(std::string(label) + " exceeds its byte limit");
}

// `out_` is declared before `writer_`, so the buffer already exists when the writer over it is
// built.
ManifestText::ManifestText(std::string_view label, std::string_view family)
    : label_(label), writer_(out_, json::Writer::KeyOrder::as_given) {
    out_.reserve(128);
    writer_.begin_object();
    writer_.key("schema_version");
    writer_.u64_value(1);
    writer_.key("family");
    writer_.string_value(family);
}

lib::EncodedResult<std::string> ManifestText::finish(uint64_t byte_limit) && {
    writer_.end_object();
    // The writer's failure is tested before the length, so a broken text is reported as a failed
    // serialization even when it is also too long.
    if (writer_.failed()) return common::fail(manifest_serialization_failed(label_));
    if (static_cast<uint64_t>(out_.size()) > byte_limit) return common::fail(manifest_over_limit(label_));
    return std::move(out_);
}

void write_manifest_digest(json::Writer& w, std::span<const uint8_t> digest) {
    w.hex_value(digest);
}

}  // namespace tarnwick::encoded::slices
