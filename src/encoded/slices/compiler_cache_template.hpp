// The compiler-cache key of a session built with deferred fingerprints.
//
// The Python layer keys its cache of compiled sessions by a SHA-256 over a
// small canonical JSON document naming the compiler, the configuration, the
// core contract and the ontology's logical and signature fingerprints. With
// deferred fingerprints only the slice program knows the fingerprints, so the
// caller hands over the document with two 64-letter sentinels in their place
// and the assembly finishes the key here.
//
// The caller's text is trusted for nothing: it is read with the project's JSON
// reader (iterative, depth-capped), compared member by member with the
// document rebuilt from the session's own metadata and configuration, and must
// then be exactly that document's canonical text, so that a key can only ever
// name the session it was computed for. The one number whose spelling the
// canonical writer and the Python layer disagree on, the timeout, is rewritten
// in the interpreter's float spelling before the byte comparison.
#pragma once

#include <string>
#include <string_view>

#include "common/sha256.hpp"
#include "input_wire/config.hpp"
#include "input_wire/program.hpp"
#include "json/canonical.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

inline constexpr size_t kCompilerCacheSentinelBytes = 64;
inline constexpr std::string_view kLogicalFingerprintSentinel =
    "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL";
inline constexpr std::string_view kSignatureFingerprintSentinel =
    "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS";
inline constexpr std::string_view kCompilerCompatibilityId = "corvid-37ec30a-v1";
inline constexpr uint64_t kCompilerSchema = 1;

// The template document as a JSON value, with both sentinels in place of the
// fingerprints; its timeout is a program double.
lib::NativeResult<json::Value> build_compiler_cache_template(const input_wire::OntologyMetadata& metadata,
                                                             const input_wire::NativeConfig& config);

// The timeout as the Python interpreter writes a float: shortest round trip,
// positional for decimal exponents -4 to 15 ("0.5", "30.0", "0.0001"),
// otherwise scientific with a signed exponent of at least two digits
// ("1e-05", "1.5e+16"). Only finite positive values are accepted.
lib::NativeResult<std::string> format_compiler_cache_timeout(double timeout);

// The canonical text the caller must send: the built document written by the
// canonical writer with the timeout in the interpreter's spelling.
lib::NativeResult<std::string> write_canonical_compiler_cache_template(const input_wire::OntologyMetadata& metadata,
                                                                       const input_wire::NativeConfig& config);

// Checks the caller's template against the metadata and configuration, puts
// the metadata's logical and signature fingerprints in and returns the key.
lib::NativeResult<common::Sha256Digest> write_compiler_cache_template(std::string_view template_bytes,
                                                                      const input_wire::OntologyMetadata& metadata,
                                                                      const input_wire::NativeConfig& config);

// Overwrites the one occurrence of `sentinel` in `text` with `replacement`
// (both 64 bytes); `label` names the sentinel in the errors.
lib::NativeStatus replace_compiler_cache_sentinel(std::string& text, std::string_view sentinel,
                                                  std::string_view replacement, std::string_view label);

// Errors of the compiler-manifest road, raised by the assembly.
lib::EncodedError compiler_manifest_ownership_overflowed_error();
lib::EncodedError compiler_manifest_serialization_error();

// Most component entries of a compiler manifest whose 32-byte digests still
// count in a 64-bit byte total.
inline constexpr uint64_t kMaxCompilerManifestComponents = 576460752303423487ull;

}  // namespace tarnwick::encoded::slices
