// SHA-256, domain tags and hexadecimal text. Reference digests come from the
// FIPS 180-4 examples and from Python's hashlib over a splitmix64 byte stream
// that this file reproduces; both compression bodies are checked on their own
// through an independent padding routine, so a fault in one cannot hide behind
// the run-time choice of the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"

#ifdef TARNWICK_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

using namespace tarnwick::common;

namespace {

using CompressFn = void (*)(Sha256Words&, const uint8_t*, size_t);

// Checks SHA-256 along independent routes that must agree: the one-shot digest, the streaming
// state fed in pieces, and each compression body called directly on a message padded here. Inputs
// are fixed messages or pseudo-random bytes rebuilt from a seed, and expected values are tables of
// hexadecimal digests or another route's result. The last tests look inside the streaming state,
// at how tags are separated from payloads, and at the hexadecimal text itself.
std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Emits each 64-bit output low byte first, eight bytes at a time, and cuts the surplus at the end.
// The table of reference digests depends on this byte order. For one seed, a shorter request is a
// prefix of a longer one.
std::vector<uint8_t> prng_bytes(uint64_t seed, size_t n) {
    std::vector<uint8_t> out;
    // The loop stops at the first multiple of eight that is not below n, at most n + 7, so this
    // room is enough without a reallocation.
    out.reserve(n + 8);
    uint64_t s = seed;
    while (out.size() < n) {
        s += 0x9E3779B97F4A7C15ull;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (int i = 0; i < 8; ++i) out.push_back(uint8_t(z >> (8 * i)));
    }
    out.resize(n);
    return out;
}

std::string hex(const Sha256Digest& digest) { return hex_lower(digest); }

// Pads and compresses with one given compression body, without Sha256State.
std::string digest_with(CompressFn compress, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> padded(bytes.begin(), bytes.end());
    // The zeros stop at 56 modulo 64 to leave eight bytes for the length. A message of 55 bytes
    // becomes 56 with the marker and fits one block; one of 56 becomes 57, is filled up to 120 and
    // takes two blocks.
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    // The length counts the message in bits, without the padding, and is written high byte first.
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    for (int i = 7; i >= 0; --i) padded.push_back(uint8_t(bits >> (8 * i)));
    Sha256Words words = kSha256InitialState;
    compress(words, padded.data(), padded.size() / 64);
    Sha256Digest digest;
    // Each state word goes out high byte first: for j = 0 the shift is 24, for j = 3 it is 0.
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(words[i] >> (24 - 8 * j));
    return hex(digest);
}

// A compression body with the name that failure messages print for it.
struct Backend {
    const char* name;
    CompressFn compress;
};

// The portable body is listed on every machine. The others are added only after their availability
// check, because running instructions the CPU lacks would end the process. A list of one therefore
// means there is nothing to compare the portable body with.
std::vector<Backend> backends() {
    std::vector<Backend> out{{"portable", &sha256_compress_portable}};
    if (sha256_hardware_available()) out.push_back({"hardware", &sha256_compress_hardware});
    if (sha256_vector_available()) out.push_back({"vector", &sha256_compress_vector});
    return out;
}

// The cuts are absolute offsets into the input, in ascending order and not beyond its end; a
// descending pair would make cut - at wrap around. Equal cuts feed an empty piece, and what
// follows the last cut is fed at the end, even when it is empty.
std::string streamed(std::span<const uint8_t> bytes, std::initializer_list<size_t> cuts) {
    Sha256State state;
    size_t at = 0;
    for (size_t cut : cuts) {
        sha256_update(state, bytes.subspan(at, cut - at));
        at = cut;
    }
    sha256_update(state, bytes.subspan(at));
    return hex(sha256_finalize(std::move(state)));
}

}  // namespace

// Each message is hashed in one shot, by each compression body on its own, and as a stream of
// pieces.
TEST(Sha256, FipsExamples) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
         "rlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Sixteen characters name the case without printing the million-letter message.
        SCOPED_TRACE(c.message.substr(0, 16));
        EXPECT_EQ(hex(sha256_digest(c.message)), c.digest);
        for (const Backend& backend : backends())
            EXPECT_EQ(digest_with(backend.compress, as_bytes(c.message)), c.digest) << backend.name;
        // Pieces of a prime length cross every block boundary at a different offset.
        Sha256State state;
        // The empty message makes no update at all, so this also covers finalizing a fresh state.
        for (size_t at = 0; at < c.message.size(); at += 997)
            sha256_update(state, std::string_view(c.message).substr(at, 997));
        EXPECT_EQ(hex(sha256_finalize(std::move(state))), c.digest);
    }
}

// hashlib.sha256 of the splitmix64 stream seeded with 0x7461726e77696b00 ^ length.
TEST(Sha256, ReferenceDigestsAtEverySplit) {
    // The lengths cluster where padding changes shape: 55 bytes still leave room for the marker
    // and the length in the last block, 56 do not, and 63, 64 and 65 surround a full block. The
    // same steps recur around 119, 128, 192 and 256.
    struct Case {
        size_t length;
        const char* digest;
    };
    const Case cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {1, "4a64a107f0cb32536e5bce6c98c393db21cca7f4ea187ba8c4dca8b51d4ea80a"},
        {3, "d80ec4869e22d9c95c1c7f02a684e49a4770337984caa0b2646d4fe308a2a419"},
        {31, "6e7057f4d71acfe0bd6d53092173b7529c9a8bcd7b4b3754c43f44cac92c18d9"},
        {32, "30542583b4b297bc3f3993970025071b7983477dc955148f94c3e4feee73a33a"},
        {55, "1d5e3835d1a207eba254238cf5d47a724f1256521863c06eea6e50fb87b96264"},
        {56, "98c4cf55abee737b40533ca6beb2970f9d2916a3eba99ad06716c618aa347803"},
        {57, "7296dcbbf6a0306073cc8f835c8c45c2c70175747a79f8aca228ebfe64a36c8c"},
        {63, "29be8b00963304a02bdc2e51929ff89ca5eff8e83d3a21d46150c1cec8c7af80"},
        {64, "653a868cb98281085895e2ce62084a600d9cf8a1a7518a5ce78e861024ae6848"},
        {65, "ddbc99f2b087626c1091ddb1ea482f4fdf4c5a90e2d5f1b0b94b7987cdd914cb"},
        {100, "971f6fe6565d7152bce987b5dfe6890356264e360e028ec49a2d1064214d363f"},
        {119, "bbe17f76e7d0e9a23b3adb44949b8175d2709a68ca93ba49c9450316e38fef3e"},
        {120, "6b6cf9865f5e1298749cb07ccd4ca767425b7d39f709da2cbd39d5303336b1d3"},
        {127, "0c596e7f5906a02a8cf5f00b10ca4fe7277da5bf3bfc12ca579d8810285e6ba9"},
        {128, "8023e6f0cb6ee69f006cedb6e813df03e8bd75cefa55263e6af33201ff0de2ac"},
        {129, "133e71ead554f41740df612cd1f1283f649231b5c417367899194d5928c18864"},
        {191, "b1bef63cbb613fdf44c27fab3562fe1ab498e09f79fdaed67d8c9670bebaa32d"},
        {192, "b81fb747b40287e514e8d6876554fe39ee5bb940f8d790c63c4125fc5c839fa3"},
        {193, "3d539bf9d8eab149d62b1314a6f558643890b3498bc20ee2503f15b3daaf7f2e"},
        {255, "c779352f50e9da4ac25c61503f9d4cc4f898481f9934a4e78cbc60863d318bce"},
        {256, "0d018f737115541dbd985f01cb615b21f3e0f595f73ae936f9f2b2d3263f65d4"},
        {257, "ab63abd4211b70f3c4f791959ace88e69d219ac634f83c8aedeb79c3fd282773"},
        {1000, "2a7ebb7210077411e531d539ad3e8f909229114b9d19625b395d668987f5d7f4"},
        {4095, "a65f374c7c2f4229038ab329c09c41168208ab868d5e60638f98da20f8cc0206"},
        {4096, "8a04ffdca985cfe340de993383e08770b354c6cd3081467c5cddf20a535199c0"},
        {4097, "fa8870900de5e0d21f0e536755231e2b11b314174c9debdd4f71c4dfa36df53a"},
        {10007, "a87c6faa79425166cb73b65e1159cdf7f701507464b4184a47cde17d66b665c8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The length is part of the seed, so the inputs are separate streams and not prefixes of
        // one another.
        const std::vector<uint8_t> input = prng_bytes(0x7461726e77696b00ull ^ c.length, c.length);
        EXPECT_EQ(hex(sha256_digest(input)), c.digest);
        // The owned variant gets a copy, since the input is needed again below.
        EXPECT_EQ(hex(sha256_digest_owned(std::vector<uint8_t>(input))), c.digest);
        for (const Backend& backend : backends())
            EXPECT_EQ(digest_with(backend.compress, input), c.digest) << backend.name;

        // Every cut on short inputs; on long ones every cut in the first two
        // blocks and around every later block boundary.
        for (size_t cut = 0; cut <= c.length; ++cut) {
            // For length 1000, cut 130 is skipped because 130 % 64 is 2, while 191, 192 and 193
            // are kept. The last term keeps the cuts 998, 999 and 1000, where the second piece is
            // very short or empty.
            if (c.length > 512 && cut > 128 && cut % 64 > 1 && cut % 64 < 63 && cut + 2 < c.length)
                continue;
            ASSERT_EQ(streamed(input, {cut}), c.digest) << "cut " << cut;
        }

        Sha256State owned_state;
        // For length 1 the half is 0, so the first owned piece is empty; for length 0 both are.
        const size_t half = c.length / 2;
        sha256_update_owned(owned_state, std::vector<uint8_t>(input.begin(), input.begin() + half));
        sha256_update_owned(owned_state, std::vector<uint8_t>(input.begin() + half, input.end()));
        EXPECT_EQ(hex(sha256_finalize(std::move(owned_state))), c.digest);
    }
}

#ifdef TARNWICK_HAVE_OPENSSL
// Built only where the test binary links OpenSSL: a second, independent oracle
// on lengths the fixed table does not cover.
TEST(Sha256, MatchesOpenSslAtEveryBlockBoundaryCut) {
    for (uint64_t round = 0; round < 40; ++round) {
        // The length is one random byte times five plus 0 to 6, so it ranges from 0 to 1281 and
        // need not be a multiple of five.
        const size_t length = size_t(prng_bytes(round ^ 0xabcdef, 2)[0]) * 5 + round % 7;
        const std::vector<uint8_t> input = prng_bytes(round * 104729 + 17, length);
        Sha256Digest reference{};
        unsigned int reference_length = 0;
        ASSERT_EQ(EVP_Digest(input.data(), input.size(), reference.data(), &reference_length,
                             EVP_sha256(), nullptr),
                  1);
        // A full 32 bytes must have been written, or the comparison below would include the zeros
        // the array started with.
        ASSERT_EQ(reference_length, 32u);
        const std::string expected = hex(reference);
        ASSERT_EQ(hex(sha256_digest(input)), expected) << "length " << length;
        for (size_t cut = 0; cut <= length; ++cut) {
            if (cut % 64 == 0 || cut % 64 == 1 || cut % 64 == 63) {
                ASSERT_EQ(streamed(input, {cut}), expected) << "length " << length << " cut " << cut;
            }
        }
    }
}
#endif

// The cuts span two whole blocks and leave at least 22 bytes for the last piece. Equal cuts are
// included, so an empty piece in the middle is tried at each offset.
TEST(Sha256, ThreePiecesAtEveryPairOfCutsInTwoBlocks) {
    const std::vector<uint8_t> input = prng_bytes(42, 150);
    const std::string expected = hex(sha256_digest(input));
    for (size_t first = 0; first <= 128; ++first)
        for (size_t second = first; second <= 128; ++second)
            ASSERT_EQ(streamed(input, {first, second}), expected) << first << " " << second;
}

// Runs of 1 to 37 blocks from random chaining values: the vector body carries
// each next block's schedule across its loop, so the run length matters.
TEST(Sha256, EveryCompressionAgreesWithThePortableOne) {
    const std::vector<Backend> all = backends();
    if (all.size() == 1) GTEST_SKIP() << "CPU has neither SHA instructions nor AVX2 and BMI2";
    for (uint64_t round = 0; round < 200; ++round) {
        const std::vector<uint8_t> seed_words = prng_bytes(round, 32);
        // Random chaining values test the bodies away from the initial state, as they run in the
        // middle of a long message.
        Sha256Words portable;
        for (size_t i = 0; i < 8; ++i)
            portable[i] = uint32_t(seed_words[4 * i]) | uint32_t(seed_words[4 * i + 1]) << 8 |
                          uint32_t(seed_words[4 * i + 2]) << 16 |
                          uint32_t(seed_words[4 * i + 3]) << 24;
        // A compression body updates the words in place, so each one starts from this copy.
        const Sha256Words start = portable;
        // Block counts cycle through 1 to 37, and 200 rounds reach each count at least five times.
        const size_t blocks = 1 + round % 37;
        const std::vector<uint8_t> data = prng_bytes(round * 7919 + 1, blocks * 64);
        sha256_compress_portable(portable, data.data(), blocks);
        for (const Backend& backend : all) {
            Sha256Words other = start;
            backend.compress(other, data.data(), blocks);
            ASSERT_EQ(portable, other) << backend.name << " round " << round;
        }
    }
}

TEST(Sha256, StateCountsBlocksAndBuffersTheTail) {
    const std::vector<uint8_t> input = prng_bytes(7, 200);
    const std::span<const uint8_t> bytes(input);
    Sha256State state;
    sha256_update(state, bytes.subspan(0, 10));
    EXPECT_EQ(state.blocks, 0u);
    EXPECT_EQ(state.buffered, 10u);
    EXPECT_EQ(state.state, kSha256InitialState);  // short pieces only append

    // Ten bytes plus 54 complete a block, which is compressed at once and not held back until more
    // input comes, so the buffer is empty again.
    sha256_update(state, bytes.subspan(10, 54));
    EXPECT_EQ(state.blocks, 1u);
    EXPECT_EQ(state.buffered, 0u);

    // The total is now 194 bytes: three blocks of 64 and a tail of two. The tail has to sit at the
    // start of the buffer, as bytes 192 and 193 of the input.
    sha256_update(state, bytes.subspan(64, 130));
    EXPECT_EQ(state.blocks, 3u);
    EXPECT_EQ(state.buffered, 2u);
    EXPECT_EQ(state.buffer[0], input[192]);
    EXPECT_EQ(state.buffer[1], input[193]);

    // An empty span may carry a null pointer; it must change neither count.
    sha256_update(state, std::span<const uint8_t>());
    EXPECT_EQ(state.blocks, 3u);
    EXPECT_EQ(state.buffered, 2u);
}

// A tagged digest is the plain digest of the tag, one zero byte and the payload. The comparisons
// below check that layout and that changing the tag or dropping the zero byte changes the result.
TEST(Sha256, DomainTagsSeparateDigests) {
    // The empty blocking vocabulary: the tag, its zero byte, two zero counts.
    const std::vector<uint8_t> empty_vocabulary(8, 0);
    EXPECT_EQ(hex(sha256_tagged_digest(kBlockingVocabularyTag, empty_vocabulary)),
              "a804233a411a2af14cf9260fea31b3e8aa6aef11f8e23fb5c730cccaea2e6e29");

    const std::string_view tag = kNativeDatatypeStateTag;
    const std::vector<uint8_t> payload = prng_bytes(3, 100);
    const Sha256Digest tagged = sha256_tagged_digest(tag, payload);

    std::string with_zero(tag);
    with_zero.push_back('\0');
    with_zero.append(payload.begin(), payload.end());
    EXPECT_EQ(tagged, sha256_digest(with_zero));
    EXPECT_NE(tagged, sha256_digest(std::string(tag) + std::string(payload.begin(), payload.end())));
    EXPECT_NE(tagged, sha256_tagged_digest(kBlockingLabelStateTag, payload));
    // The zero byte fixes where the tag ends.
    EXPECT_NE(sha256_tagged_digest("ab", as_bytes("c")), sha256_tagged_digest("a", as_bytes("bc")));

    // The tag and its zero byte only fill the buffer, 34 bytes here. The next 61 bytes bring it to
    // 95 and cross a block, leaving 31, and the last 39 cross another.
    Sha256State state = sha256_tagged_state(tag);
    EXPECT_EQ(state.buffered, tag.size() + 1);
    sha256_update(state, std::span<const uint8_t>(payload).subspan(0, 61));
    sha256_update(state, std::span<const uint8_t>(payload).subspan(61));
    EXPECT_EQ(sha256_finalize(std::move(state)), tagged);

    // Byte lengths that other digests' layouts are built on.
    EXPECT_EQ(kCompilerCacheTag.size(), 26u);
    EXPECT_EQ(kBlockingVocabularyTag.size(), 31u);
    EXPECT_EQ(kBlockingLabelStateTag.size(), 32u);
    EXPECT_EQ(kNativeDatatypeStateTag.size(), 33u);
}

TEST(Sha256, HexLower) {
    const uint8_t mixed[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_lower(mixed), "000fa0ff");
    EXPECT_EQ(hex_lower(std::span<const uint8_t>()), "");

    std::vector<uint8_t> every_byte(256);
    for (size_t i = 0; i < 256; ++i) every_byte[i] = uint8_t(i);
    const std::string text = hex_lower(every_byte);
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    // Each byte takes two characters, so byte 0x9e starts at position 316. This window covers the
    // step from 9f to a0, where both digits change.
    EXPECT_EQ(text.substr(2 * 0x9e, 6), "9e9fa0");
    EXPECT_EQ(text.substr(504), "fcfdfeff");
}
