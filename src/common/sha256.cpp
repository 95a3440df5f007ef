// SHA-256 streaming, padding, domain tags and hexadecimal text, over one
// compression with three bodies: the CPU's SHA instructions when present;
// else, on x86 CPUs with AVX2 and BMI2, scalar rounds fed by a message
// schedule computed four words at a time in vector registers; else a portable
// version unrolled over all 64 rounds. The choice is made once, on the first
// compression, through an atomic function pointer, so the library needs no
// special compiler flags and no static initialiser runs before it.
#include "common/sha256.hpp"

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TW_SHA256_X86 1
#endif

namespace tarnwick::common {

namespace {

alignas(64) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void store_be64(uint8_t* p, uint64_t v) {
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}

// The end of every block: the working variables are added into the chaining
// value.
inline void add_working_variables(Sha256Words& chaining, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  uint32_t e, uint32_t f, uint32_t g, uint32_t h) {
    chaining[0] += a;
    chaining[1] += b;
    chaining[2] += c;
    chaining[3] += d;
    chaining[4] += e;
    chaining[5] += f;
    chaining[6] += g;
    chaining[7] += h;
}

}  // namespace

// The message schedule lives in a rolling window of 16 words; the round
// variables are renamed from round to round instead of being shifted, so each
// round is a handful of register operations.
#define TW_SHA_W(i)                                                                      \
    ((i) < 16 ? w[(i) & 15]                                                              \
              : (w[(i) & 15] += (rotr(w[((i) - 2) & 15], 17) ^ rotr(w[((i) - 2) & 15], 19) ^ \
                                 (w[((i) - 2) & 15] >> 10)) +                            \
                                w[((i) - 7) & 15] +                                      \
                                (rotr(w[((i) - 15) & 15], 7) ^ rotr(w[((i) - 15) & 15], 18) ^ \
                                 (w[((i) - 15) & 15] >> 3))))

#define TW_SHA_ROUND(a, b, c, d, e, f, g, h, i)                                          \
    do {                                                                                 \
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + \
                      kRoundConstants[i] + TW_SHA_W(i);                                  \
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b))); \
        d += t1;                                                                         \
        h = t1 + t2;                                                                     \
    } while (false)

// Eight rounds of either body, after which the names are back in place.
#define TW_SHA_EIGHT_ROUNDS(ROUND, i)              \
    ROUND(a, b, c, d, e, f, g, h, (i) + 0);        \
    ROUND(h, a, b, c, d, e, f, g, (i) + 1);        \
    ROUND(g, h, a, b, c, d, e, f, (i) + 2);        \
    ROUND(f, g, h, a, b, c, d, e, (i) + 3);        \
    ROUND(e, f, g, h, a, b, c, d, (i) + 4);        \
    ROUND(d, e, f, g, h, a, b, c, (i) + 5);        \
    ROUND(c, d, e, f, g, h, a, b, (i) + 6);        \
    ROUND(b, c, d, e, f, g, h, a, (i) + 7)

#define TW_SHA_ROUND8(i) TW_SHA_EIGHT_ROUNDS(TW_SHA_ROUND, i)

void sha256_compress_portable(Sha256Words& state, const uint8_t* blocks, size_t n) {
    Sha256Words chaining = state;
    for (size_t block = 0; block < n; ++block) {
        const uint8_t* p = blocks + block * kSha256BlockBytes;
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        uint32_t a = chaining[0], b = chaining[1], c = chaining[2], d = chaining[3];
        uint32_t e = chaining[4], f = chaining[5], g = chaining[6], h = chaining[7];
        TW_SHA_ROUND8(0);
        TW_SHA_ROUND8(8);
        TW_SHA_ROUND8(16);
        TW_SHA_ROUND8(24);
        TW_SHA_ROUND8(32);
        TW_SHA_ROUND8(40);
        TW_SHA_ROUND8(48);
        TW_SHA_ROUND8(56);
        add_working_variables(chaining, a, b, c, d, e, f, g, h);
    }
    state = chaining;
}

#undef TW_SHA_ROUND8
#undef TW_SHA_ROUND
#undef TW_SHA_W

#ifdef TW_SHA256_X86

// The SHA instructions keep the chaining value as two registers, ABEF and
// CDGH, and run two rounds per `sha256rnds2`; `sha256msg1`/`sha256msg2` extend
// the schedule four words at a time. Group g covers rounds 4g..4g+3; its
// schedule words are in m[g % 4].
#define TW_SHA_NI_ROUNDS(g, cur)                                                              \
    msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * (g)]))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);                                            \
    msg = _mm_shuffle_epi32(msg, 0x0e);                                                       \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, msg)

// Finishes the schedule words of the next group from the current and previous
// ones (after `sha256msg1` has already been applied to `next`).
#define TW_SHA_NI_MSG2(next, cur, prev)                       \
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4)); \
    next = _mm_sha256msg2_epu32(next, cur)

__attribute__((target("sha,sse4.1"))) void sha256_compress_hardware(Sha256Words& state,
                                                                    const uint8_t* blocks,
                                                                    size_t n) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (size_t block = 0; block < n; ++block) {
        const __m128i* p = reinterpret_cast<const __m128i*>(blocks + block * kSha256BlockBytes);
        const __m128i abef_saved = abef;
        const __m128i cdgh_saved = cdgh;
        __m128i msg;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(p + 0), byte_swap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), byte_swap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), byte_swap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), byte_swap);

        TW_SHA_NI_ROUNDS(0, m0);
        TW_SHA_NI_ROUNDS(1, m1);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        TW_SHA_NI_ROUNDS(2, m2);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        TW_SHA_NI_ROUNDS(3, m3);
        TW_SHA_NI_MSG2(m0, m3, m2);
        m2 = _mm_sha256msg1_epu32(m2, m3);

        // Groups 4 to 12 follow one pattern with the four registers rotated.
        TW_SHA_NI_ROUNDS(4, m0);
        TW_SHA_NI_MSG2(m1, m0, m3);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        TW_SHA_NI_ROUNDS(5, m1);
        TW_SHA_NI_MSG2(m2, m1, m0);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        TW_SHA_NI_ROUNDS(6, m2);
        TW_SHA_NI_MSG2(m3, m2, m1);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        TW_SHA_NI_ROUNDS(7, m3);
        TW_SHA_NI_MSG2(m0, m3, m2);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        TW_SHA_NI_ROUNDS(8, m0);
        TW_SHA_NI_MSG2(m1, m0, m3);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        TW_SHA_NI_ROUNDS(9, m1);
        TW_SHA_NI_MSG2(m2, m1, m0);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        TW_SHA_NI_ROUNDS(10, m2);
        TW_SHA_NI_MSG2(m3, m2, m1);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        TW_SHA_NI_ROUNDS(11, m3);
        TW_SHA_NI_MSG2(m0, m3, m2);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        TW_SHA_NI_ROUNDS(12, m0);
        TW_SHA_NI_MSG2(m1, m0, m3);
        m3 = _mm_sha256msg1_epu32(m3, m0);

        // The schedule is complete after group 14 produces group 15's words.
        TW_SHA_NI_ROUNDS(13, m1);
        TW_SHA_NI_MSG2(m2, m1, m0);
        TW_SHA_NI_ROUNDS(14, m2);
        TW_SHA_NI_MSG2(m3, m2, m1);
        TW_SHA_NI_ROUNDS(15, m3);

        abef = _mm_add_epi32(abef, abef_saved);
        cdgh = _mm_add_epi32(cdgh, cdgh_saved);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    dcba = _mm_blend_epi16(feba, dchg, 0xf0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#undef TW_SHA_NI_MSG2
#undef TW_SHA_NI_ROUNDS

// Without SHA instructions the rounds are scalar either way; what the vector
// body gains is the schedule. It extends the schedule four words at a time
// in a vector register and stores each group with its round constants
// added, so a round only adds one loaded word. The next block's schedule is
// computed between the rounds of the current one: the vector and scalar
// units then work side by side instead of in turn. Rotations come from BMI2's
// `rorx`, which leaves its source intact.
namespace {

struct ScheduleWindow {
    __m128i w0, w1, w2, w3;  // the last sixteen schedule words, oldest first
};

// sigma1 of the word that fills each 64-bit lane of `pairs` twice, in the
// lane's low word: a 64-bit right shift of a word beside its copy leaves the
// word rotated in the low half.
__attribute__((target("avx2,bmi2"), always_inline)) inline __m128i sigma1_of_pairs(__m128i pairs) {
    return _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(pairs, 17), _mm_srli_epi64(pairs, 19)),
                         _mm_srli_epi32(pairs, 10));
}

// The four schedule words after the window. The last two need the first two,
// so sigma1 runs twice, on two words each time.
__attribute__((target("avx2,bmi2"), always_inline)) inline __m128i next_schedule_words(
    const ScheduleWindow& q) {
    const __m128i minus15 = _mm_alignr_epi8(q.w1, q.w0, 4);
    const __m128i minus7 = _mm_alignr_epi8(q.w3, q.w2, 4);
    const __m128i sigma0 =
        _mm_xor_si128(_mm_xor_si128(_mm_or_si128(_mm_srli_epi32(minus15, 7), _mm_slli_epi32(minus15, 25)),
                                    _mm_or_si128(_mm_srli_epi32(minus15, 18), _mm_slli_epi32(minus15, 14))),
                      _mm_srli_epi32(minus15, 3));
    __m128i words = _mm_add_epi32(_mm_add_epi32(q.w0, minus7), sigma0);
    // Gathers the low halves of the two 64-bit lanes into the low (or high) two words.
    const __m128i to_low = _mm_set_epi64x(-1LL, 0x0b0a090803020100LL);
    const __m128i to_high = _mm_set_epi64x(0x0b0a090803020100LL, -1LL);
    words = _mm_add_epi32(words, _mm_shuffle_epi8(sigma1_of_pairs(_mm_shuffle_epi32(q.w3, 0xfa)), to_low));
    return _mm_add_epi32(words, _mm_shuffle_epi8(sigma1_of_pairs(_mm_shuffle_epi32(words, 0x50)), to_high));
}

}  // namespace

#define TW_SHA_VEC_STORE(out, group, words)                                                   \
    _mm_store_si128(reinterpret_cast<__m128i*>(&(out)[4 * (group)]),                          \
                    _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(     \
                                             &kRoundConstants[4 * (group)]))))

#define TW_SHA_VEC_LOAD(p, out)                                                                  \
    do {                                                                                         \
        q.w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + 0)), byte_swap);  \
        q.w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + 16)), byte_swap); \
        q.w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + 32)), byte_swap); \
        q.w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + 48)), byte_swap); \
        TW_SHA_VEC_STORE(out, 0, q.w0);                                                          \
        TW_SHA_VEC_STORE(out, 1, q.w1);                                                          \
        TW_SHA_VEC_STORE(out, 2, q.w2);                                                          \
        TW_SHA_VEC_STORE(out, 3, q.w3);                                                          \
    } while (false)

#define TW_SHA_VEC_STEP(group, out)                         \
    do {                                                    \
        const __m128i words = next_schedule_words(q);       \
        q.w0 = q.w1;                                        \
        q.w1 = q.w2;                                        \
        q.w2 = q.w3;                                        \
        q.w3 = words;                                       \
        TW_SHA_VEC_STORE(out, group, words);                \
    } while (false)

// Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and this round's b ^ c is the last
// round's a ^ b, carried in `bc`.
#define TW_SHA_VEC_ROUND(a, b, c, d, e, f, g, h, i)                                          \
    do {                                                                                     \
        const uint32_t t1 = (h + current[i]) + (g ^ (e & (f ^ g))) +                         \
                            (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25));                        \
        const uint32_t ab = a ^ b;                                                           \
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((ab & bc) ^ b);      \
        bc = ab;                                                                             \
        d += t1;                                                                             \
        h = t1 + t2;                                                                         \
    } while (false)

#define TW_SHA_VEC_ROUND8(i) TW_SHA_EIGHT_ROUNDS(TW_SHA_VEC_ROUND, i)

__attribute__((target("avx2,bmi2"))) void sha256_compress_vector(Sha256Words& state,
                                                                  const uint8_t* blocks,
                                                                  size_t n) {
    if (n == 0) return;
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    Sha256Words chaining = state;
    // The schedule plus round constants of the current block and of the next.
    alignas(16) uint32_t scheduled[2][64];
    ScheduleWindow q;
    TW_SHA_VEC_LOAD(blocks, scheduled[0]);
    for (int group = 4; group < 16; ++group) TW_SHA_VEC_STEP(group, scheduled[0]);
    for (size_t block = 0; block < n; ++block) {
        const uint32_t* current = scheduled[block & 1];
        uint32_t* next = scheduled[(block & 1) ^ 1];
        uint32_t a = chaining[0], b = chaining[1], c = chaining[2], d = chaining[3];
        uint32_t e = chaining[4], f = chaining[5], g = chaining[6], h = chaining[7];
        uint32_t bc = b ^ c;
        if (block + 1 < n) {
            TW_SHA_VEC_LOAD(blocks + (block + 1) * kSha256BlockBytes, next);
            TW_SHA_VEC_ROUND8(0);
            TW_SHA_VEC_STEP(4, next);
            TW_SHA_VEC_STEP(5, next);
            TW_SHA_VEC_ROUND8(8);
            TW_SHA_VEC_STEP(6, next);
            TW_SHA_VEC_STEP(7, next);
            TW_SHA_VEC_ROUND8(16);
            TW_SHA_VEC_STEP(8, next);
            TW_SHA_VEC_STEP(9, next);
            TW_SHA_VEC_ROUND8(24);
            TW_SHA_VEC_STEP(10, next);
            TW_SHA_VEC_STEP(11, next);
            TW_SHA_VEC_ROUND8(32);
            TW_SHA_VEC_STEP(12, next);
            TW_SHA_VEC_STEP(13, next);
            TW_SHA_VEC_ROUND8(40);
            TW_SHA_VEC_STEP(14, next);
            TW_SHA_VEC_STEP(15, next);
            TW_SHA_VEC_ROUND8(48);
            TW_SHA_VEC_ROUND8(56);
        } else {
            // The last block has no next schedule to compute.
            for (int round = 0; round < 64; round += 8) {
                TW_SHA_VEC_ROUND8(round);
            }
        }
        add_working_variables(chaining, a, b, c, d, e, f, g, h);
    }
    state = chaining;
}

#undef TW_SHA_VEC_ROUND8
#undef TW_SHA_VEC_ROUND
#undef TW_SHA_VEC_STEP
#undef TW_SHA_VEC_LOAD
#undef TW_SHA_VEC_STORE

bool sha256_vector_available() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // VEX-encoded instructions also need the OS to save the vector registers.
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx || __get_cpuid_max(0, nullptr) < 7) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6u) != 0x6u) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0 && (ebx & bit_BMI2) != 0;
}

bool sha256_hardware_available() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

#else

void sha256_compress_hardware(Sha256Words& state, const uint8_t* blocks, size_t n) {
    sha256_compress_portable(state, blocks, n);
}

bool sha256_hardware_available() { return false; }

void sha256_compress_vector(Sha256Words& state, const uint8_t* blocks, size_t n) {
    sha256_compress_portable(state, blocks, n);
}

bool sha256_vector_available() { return false; }

#endif

#undef TW_SHA_EIGHT_ROUNDS

namespace {

using CompressFn = void (*)(Sha256Words&, const uint8_t*, size_t);

void compress_first_call(Sha256Words& state, const uint8_t* blocks, size_t n);

// Every thread that races on the first call stores the same pointer.
std::atomic<CompressFn> g_compress{&compress_first_call};

void compress_first_call(Sha256Words& state, const uint8_t* blocks, size_t n) {
    CompressFn chosen = sha256_hardware_available() ? &sha256_compress_hardware
                        : sha256_vector_available()  ? &sha256_compress_vector
                                                     : &sha256_compress_portable;
    g_compress.store(chosen, std::memory_order_relaxed);
    chosen(state, blocks, n);
}

}  // namespace

void sha256_compress(Sha256Words& state, const uint8_t* blocks, size_t n) {
    if (n == 0) return;
    g_compress.load(std::memory_order_relaxed)(state, blocks, n);
}

void sha256_update(Sha256State& state, std::span<const uint8_t> bytes) {
    const uint8_t* input = bytes.data();
    size_t length = bytes.size();
    const size_t room = kSha256BlockBytes - state.buffered;
    if (length < room) {
        if (length != 0) std::memcpy(state.buffer.data() + state.buffered, input, length);
        state.buffered = uint8_t(state.buffered + length);
        return;
    }
    if (state.buffered != 0) {
        std::memcpy(state.buffer.data() + state.buffered, input, room);
        state.blocks += 1;
        sha256_compress(state.state, state.buffer.data(), 1);
        input += room;
        length -= room;
    }
    const size_t whole = length / kSha256BlockBytes;
    if (whole != 0) {
        state.blocks += whole;
        sha256_compress(state.state, input, whole);
        input += whole * kSha256BlockBytes;
        length -= whole * kSha256BlockBytes;
    }
    if (length != 0) std::memcpy(state.buffer.data(), input, length);
    state.buffered = uint8_t(length);
}

void sha256_update(Sha256State& state, std::string_view bytes) {
    sha256_update(state, std::span<const uint8_t>(
                             reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void sha256_update_owned(Sha256State& state, std::vector<uint8_t>&& bytes) {
    std::vector<uint8_t> owned = std::move(bytes);
    sha256_update(state, std::span<const uint8_t>(owned));
}

Sha256Digest sha256_finalize(Sha256State&& state) {
    // Wraps for messages of 2^64 bits or more, as the standard's length field does.
    const uint64_t bit_length = state.blocks * 512u + uint64_t(state.buffered) * 8u;
    uint8_t* buffer = state.buffer.data();
    size_t used = state.buffered;
    buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(buffer + used, 0, kSha256BlockBytes - used);
        sha256_compress(state.state, buffer, 1);
        used = 0;
    }
    std::memset(buffer + used, 0, 56 - used);
    store_be64(buffer + 56, bit_length);
    sha256_compress(state.state, buffer, 1);

    Sha256Digest digest;
    for (size_t i = 0; i < 8; ++i) store_be32(digest.data() + 4 * i, state.state[i]);
    state.buffered = 0;
    return digest;
}

Sha256Digest sha256_digest(std::span<const uint8_t> bytes) {
    Sha256State state;
    sha256_update(state, bytes);
    return sha256_finalize(std::move(state));
}

Sha256Digest sha256_digest(std::string_view bytes) {
    return sha256_digest(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest sha256_digest_owned(std::vector<uint8_t>&& bytes) {
    std::vector<uint8_t> owned = std::move(bytes);
    return sha256_digest(std::span<const uint8_t>(owned));
}

Sha256State sha256_tagged_state(std::string_view tag) {
    Sha256State state;
    sha256_update(state, tag);
    const uint8_t zero = 0;
    sha256_update(state, std::span<const uint8_t>(&zero, 1));
    return state;
}

Sha256Digest sha256_tagged_digest(std::string_view tag, std::span<const uint8_t> payload) {
    Sha256State state = sha256_tagged_state(tag);
    sha256_update(state, payload);
    return sha256_finalize(std::move(state));
}

std::string hex_lower(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace tarnwick::common
