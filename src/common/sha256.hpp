// SHA-256 (FIPS 180-4), the domain-tagged digest convention and lowercase
// hexadecimal text: every checksum, fingerprint, cache key and blocking digest
// of the module goes through here. There is exactly one compression algorithm;
// it is picked at run time between the CPU's SHA instructions, a vector
// schedule with scalar rounds and a portable, fully unrolled version, because
// the long inputs (program serialisations, column buffers) are hashed straight
// from the caller's memory and their speed is the speed of the compression
// alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::common {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha256Words = std::array<uint32_t, 8>;

inline constexpr size_t kSha256BlockBytes = 64;

inline constexpr Sha256Words kSha256InitialState = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// The streaming state. `buffered` is 0 to 63 between calls; the message length
// is recovered at the end from `blocks` and `buffered`.
struct Sha256State {
    Sha256Words state = kSha256InitialState;
    uint64_t blocks = 0;
    std::array<uint8_t, kSha256BlockBytes> buffer{};
    uint8_t buffered = 0;
};

// Compression of `n` consecutive 64-byte blocks into the chaining value, in
// place. Uses the CPU's SHA instructions when it has them.
void sha256_compress(Sha256Words& state, const uint8_t* blocks, size_t n);

// The implementations behind `sha256_compress`, exposed so that they can be
// checked against each other. The hardware one must only be called when
// `sha256_hardware_available()` is true, the vector one only when
// `sha256_vector_available()` is (both fall back to the portable one on
// targets that are not x86).
void sha256_compress_portable(Sha256Words& state, const uint8_t* blocks, size_t n);
void sha256_compress_hardware(Sha256Words& state, const uint8_t* blocks, size_t n);
void sha256_compress_vector(Sha256Words& state, const uint8_t* blocks, size_t n);
bool sha256_hardware_available();
bool sha256_vector_available();

void sha256_update(Sha256State& state, std::span<const uint8_t> bytes);
void sha256_update(Sha256State& state, std::string_view bytes);
// Takes over the buffer and releases it as soon as it has been hashed.
void sha256_update_owned(Sha256State& state, std::vector<uint8_t>&& bytes);

// Consumes the state; to take an intermediate digest, finish a copy.
[[nodiscard]] Sha256Digest sha256_finalize(Sha256State&& state);

[[nodiscard]] Sha256Digest sha256_digest(std::span<const uint8_t> bytes);
[[nodiscard]] Sha256Digest sha256_digest(std::string_view bytes);
[[nodiscard]] Sha256Digest sha256_digest_owned(std::vector<uint8_t>&& bytes);

// Some callers name the one-shot digest by this second name (the result
// document's payload hash, the built-in clause provenance); it is the same
// function, not a second implementation.
[[nodiscard]] inline Sha256Digest sha256_digest_twin(std::span<const uint8_t> bytes) {
    return sha256_digest(bytes);
}
[[nodiscard]] inline Sha256Digest sha256_digest_twin(std::string_view bytes) {
    return sha256_digest(bytes);
}

// Domain separation: a digest that must not collide with digests of another
// purpose hashes the ASCII tag, one zero byte, then the payload. The zero byte
// keeps "tag" + "xpayload" apart from "tagx" + "payload".
[[nodiscard]] Sha256State sha256_tagged_state(std::string_view tag);
[[nodiscard]] Sha256Digest sha256_tagged_digest(std::string_view tag,
                                                std::span<const uint8_t> payload);

// The tags in use; each names its purpose and a version.
inline constexpr std::string_view kCompilerCacheTag = "tarnwick/compiler-cache/v1";
inline constexpr std::string_view kCompilerDigestTag = "tarnwick/compiler-digest/v1";
inline constexpr std::string_view kBlockingVocabularyTag = "tarnwick:blocking-vocabulary:v1";
inline constexpr std::string_view kBlockingLabelStateTag = "tarnwick:blocking-label-state:v2";
inline constexpr std::string_view kNativeDatatypeStateTag = "tarnwick:native-datatype-state:v1";
inline constexpr std::string_view kDataDomainWitnessTag = "tarnwick/data-domain-witness/v1";
inline constexpr std::string_view kNativeClassificationQueryTag =
    "tarnwick:native-classification-query:v1";
inline constexpr std::string_view kNativeRealizationQueryTag =
    "tarnwick:native-realization-query:v1";
inline constexpr std::string_view kNormalizationDefinitionTag =
    "tarnwick:normalization-definition:v1";
inline constexpr std::string_view kLinearDisjointClassesTag = "tarnwick:linear-disjoint-classes:v1";
inline constexpr std::string_view kUnsupportedDatatypeComparisonTag =
    "tarnwick:datatype-comparison:unsupported:v1";
inline constexpr std::string_view kStructuralValueTag = "fesko-core:structural-value:v1";
inline constexpr std::string_view kOverlayStructuralTag = "fesko-core:overlay-structural:v2";
inline constexpr std::string_view kCompositeStructuralTag = "fesko-core:composite-structural:v2";
inline constexpr std::string_view kSnapshotLogicalTag = "fesko-core:snapshot-logical:v2";
inline constexpr std::string_view kSnapshotSignatureTag = "fesko-core:snapshot-signature:v2";

// Two characters per byte, high nibble first, from "0123456789abcdef".
[[nodiscard]] std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace tarnwick::common
