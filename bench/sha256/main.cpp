// Throughput of the module's SHA-256 against OpenSSL's on one 64 MiB buffer.
// Both run in the same process over the same bytes, alternating pass by pass
// and keeping each one's best, so a shared machine's changing load falls on
// both alike and the ratio stays comparable where absolute figures are not.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/sha256.hpp"
#include "reference_sha256.hpp"

namespace sha = tarnwick::common;

namespace {

constexpr size_t kBufferBytes = size_t(64) << 20;
constexpr int kRepetitions = 7;

template <class Hash>
double mib_per_second(Hash&& hash) {
    const auto start = std::chrono::steady_clock::now();
    hash();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return double(kBufferBytes) / double(1 << 20) / elapsed.count();
}

void keep_best(double& best, double rate) {
    if (rate > best) best = rate;
}

}  // namespace

int main() {
    std::vector<uint8_t> buffer(kBufferBytes);
    uint64_t s = 0x5eed;
    for (size_t i = 0; i < buffer.size(); ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        buffer[i] = uint8_t(s >> 56);
    }

    std::printf("sha256: %zu MiB buffer, best of %d, SHA instructions %s\n", kBufferBytes >> 20,
                kRepetitions, sha::sha256_hardware_available() ? "used" : "absent");

    // The fallbacks on CPUs without SHA instructions; shown, not compared.
    const auto compression_speed = [&](void (*compress)(sha::Sha256Words&, const uint8_t*, size_t)) {
        double best = 0;
        for (int i = 0; i < 2; ++i)
            keep_best(best, mib_per_second([&] {
                          sha::Sha256Words words = sha::kSha256InitialState;
                          compress(words, buffer.data(), kBufferBytes / 64);
                      }));
        return best;
    };
    std::printf("portable compression: %.0f MiB/s\n", compression_speed(&sha::sha256_compress_portable));
    if (sha::sha256_vector_available())
        std::printf("vector compression:   %.0f MiB/s\n", compression_speed(&sha::sha256_compress_vector));

    sha::Sha256Digest ours_digest{};
    double ours = 0;
#ifdef TARNWICK_HAVE_OPENSSL
    sha::Sha256Digest openssl_digest{};
    bool openssl_ok = true;
    double openssl = 0;
#endif
    for (int i = 0; i < kRepetitions; ++i) {
        keep_best(ours, mib_per_second([&] { ours_digest = sha::sha256_digest(buffer); }));
#ifdef TARNWICK_HAVE_OPENSSL
        keep_best(openssl, mib_per_second([&] {
                      openssl_ok = tarnwick::bench::openssl_sha256(buffer, openssl_digest) && openssl_ok;
                  }));
#endif
    }
    std::printf("ours:    %.0f MiB/s  %s\n", ours, sha::hex_lower(ours_digest).c_str());

#ifdef TARNWICK_HAVE_OPENSSL
    if (!openssl_ok) {
        std::printf("OpenSSL EVP_Digest failed\n");
        return 1;
    }
    std::printf("openssl: %.0f MiB/s  %s\n", openssl, sha::hex_lower(openssl_digest).c_str());
    if (openssl_digest != ours_digest) {
        std::printf("digest mismatch with OpenSSL\n");
        return 1;
    }
    std::printf("sha256 ratio %.2f\n", ours / openssl);
#else
    std::printf("OpenSSL not found at build time: no ratio, our throughput only\n");
    std::printf("sha256 throughput_mib_s %.0f\n", ours);
#endif
    return 0;
}
