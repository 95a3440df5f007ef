// The SHA-256 that the encoded benchmarks divide by: the faster of ours and
// OpenSSL's over the same bytes in the same pass. Measured against ours
// alone, a machine without SHA instructions, where ours trails OpenSSL's,
// would flatter every ratio; the faster of the two is what a user of the
// machine can hash with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "common/sha256.hpp"

#ifdef TARNWICK_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace tarnwick::bench {

#ifdef TARNWICK_HAVE_OPENSSL
// OpenSSL's SHA-256 of `bytes`; false when it fails.
inline bool openssl_sha256(std::span<const uint8_t> bytes, common::Sha256Digest& digest) {
    unsigned int length = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == digest.size();
}
#endif

// `seconds(f)` times one call of `f` as the benchmark times its own work.
// Clears `ok` when the two digests disagree or OpenSSL fails.
template <class Seconds>
double reference_sha256_seconds(std::span<const uint8_t> bytes, Seconds&& seconds, bool& ok) {
    common::Sha256Digest ours{};
    double best = seconds([&] { ours = common::sha256_digest(bytes); });
#ifdef TARNWICK_HAVE_OPENSSL
    common::Sha256Digest theirs{};
    bool done = false;
    best = std::min(best, seconds([&] { done = openssl_sha256(bytes, theirs); }));
    ok = ok && done && theirs == ours;
#endif
    return best;
}

}  // namespace tarnwick::bench
