// The byte order of texts against a stable sort of the texts themselves:
// the groups re-keyed eight bytes further on, the zero padding of a key that
// runs past a text's end, bytes above 0x7f (unsigned order) and texts that
// are prefixes of one another are exactly where an ordering by keys could
// part from the ordering by bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/text_order.hpp"

namespace tarnwick::common {
namespace text_order_test {

std::vector<uint32_t> reference(const std::vector<std::string>& texts) {
    std::vector<uint32_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::string_view(texts[a]) < std::string_view(texts[b]);
    });
    return order;
}

std::vector<uint32_t> ordered(const std::vector<std::string>& texts) {
    std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<uint32_t> order{7, 7, 7};  // replaced, not appended to
    order_texts(views, order);
    return order;
}

TEST(TextOrder, KnownCases) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"only"},
        {"b", "a", "b", "a"},
        {"", "a", "", std::string("\0", 1)},
        // A text ending inside the key against one continuing with zero bytes.
        {std::string("abc\0\0", 5), "abc", std::string("abc\0", 4), "abc"},
        // Unsigned bytes: 0xff after 'z'.
        {"\xff", "z", "\x80", "\x7f"},
        // Ties on the first eight bytes after a long shared prefix, decided
        // in the second and third keys.
        {"{\"kind\":\"concept\",\"symbol_id\":123456789012345678", "{\"kind\":\"concept\",\"symbol_id\":12345678901234567",
         "{\"kind\":\"concept\",\"symbol_id\":1234567890123456789", "{\"kind\":\"concept\",\"symbol_id\":123456789",
         "{\"kind\":\"concept\",\"symbol_id\":12345678"},
        // Decimal text order, not numeric order.
        {"x10}", "x9}", "x100}", "x1}", "x10}"},
    };
    for (const auto& texts : cases) EXPECT_EQ(ordered(texts), reference(texts));
}

TEST(TextOrder, RandomTextsWithSharedPrefixes) {
    std::mt19937_64 rng(20261215);
    const std::string alphabet = std::string("ab\0\xff", 4);
    for (int round = 0; round < 300; ++round) {
        const size_t n = rng() % 60;
        // A few stems of lengths around the key width, so that groups tie on
        // whole keys and split at every offset within one.
        std::vector<std::string> stems;
        for (int s = 0; s < 3; ++s) {
            std::string stem;
            const size_t length = rng() % 26;
            for (size_t k = 0; k < length; ++k) stem += alphabet[rng() % alphabet.size()];
            stems.push_back(stem);
        }
        std::vector<std::string> texts;
        for (size_t i = 0; i < n; ++i) {
            std::string t = stems[rng() % stems.size()];
            if (rng() % 4 == 0) t = t.substr(0, rng() % (t.size() + 1));
            const size_t tail = rng() % 12;
            for (size_t k = 0; k < tail; ++k) t += alphabet[rng() % alphabet.size()];
            texts.push_back(t);
            if (rng() % 5 == 0) texts.push_back(texts[rng() % texts.size()]);
        }
        ASSERT_EQ(ordered(texts), reference(texts)) << "round " << round;
    }
}

// Groups large enough for the radix passes: canonical records with decimals
// of every length (so keys tie on most bytes and differ in one or two), texts
// ending at each offset of a key, duplicates, and bytes above 0x7f, in lists
// from just below to well above the size where the passes take over.
TEST(TextOrder, LargeGroupsOfRecords) {
    std::mt19937_64 rng(20261216);
    const std::vector<std::string> stems = {"{\"kind\":\"concept\",\"symbol_id\":",
                                            "{\"kind\":\"negated_concept\",\"symbol_id\":", "{\"body\":[",
                                            std::string("\xff\x80", 2), ""};
    for (int round = 0; round < 40; ++round) {
        const size_t n = 100 + rng() % 3000;
        std::vector<std::string> texts;
        for (size_t i = 0; i < n; ++i) {
            std::string t = stems[rng() % (round % 2 == 0 ? 2 : stems.size())];
            t += std::to_string(rng() % (uint64_t{1} << (rng() % 40)));
            if (rng() % 3 == 0) t += "}";
            if (rng() % 7 == 0) t += std::string(rng() % 12, static_cast<char>(rng() % 2 ? 0 : 0xff));
            if (rng() % 9 == 0) t = t.substr(0, rng() % (t.size() + 1));
            texts.push_back(t);
            if (rng() % 6 == 0) texts.push_back(texts[rng() % texts.size()]);
        }
        ASSERT_EQ(ordered(texts), reference(texts)) << "round " << round;
    }
}

}  // namespace text_order_test
}  // namespace tarnwick::common
