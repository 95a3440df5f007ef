// The sorts behind the role stages' finishing steps against std::sort over
// seeded random inputs: lists cut into a few sorted runs (as a merge's are),
// into more runs than are merged, digests that tie on their first eight bytes
// and repeated digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "encoded/roles/inclusion_lists.hpp"

namespace tarnwick::encoded::roles {
namespace encoded_roles_sorting_random_test {

// `count` digests in `runs` ascending runs (0: in random order). With
// `shared_head`, the first eight bytes come from a handful of values, so
// many digests tie there; with `repeats`, digests recur.
std::vector<Sha256Digest> random_digests(std::mt19937_64& rng, size_t count, size_t runs, bool shared_head,
                                         bool repeats) {
    std::vector<Sha256Digest> out(count);
    for (Sha256Digest& d : out) {
        for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
        if (shared_head)
            for (size_t k = 0; k < 8; ++k) d[k] = static_cast<uint8_t>(rng() % 2 == 0 ? 0 : k);
    }
    if (repeats && count > 1)
        for (size_t i = 0; i < count / 3; ++i) out[rng() % count] = out[rng() % count];
    if (runs > 0) {
        std::vector<size_t> cuts{0, count};
        for (size_t r = 1; r < runs; ++r) cuts.push_back(rng() % (count + 1));
        std::sort(cuts.begin(), cuts.end());
        for (size_t r = 0; r + 1 < cuts.size(); ++r)
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(cuts[r]),
                      out.begin() + static_cast<std::ptrdiff_t>(cuts[r + 1]), digest_less);
    }
    return out;
}

TEST(RoleSorts, DigestsSortLikeStdSort) {
    std::mt19937_64 rng(2810);
    for (int round = 0; round < 400; ++round) {
        const size_t count = round % 10 == 0 ? rng() % 4 : rng() % 3000;
        const size_t runs_choices[] = {0, 1, 2, 5, 63, 64, 65, 200};
        const size_t runs = runs_choices[rng() % std::size(runs_choices)];
        const bool shared_head = rng() % 3 == 0;
        const bool repeats = rng() % 2 == 0;
        std::vector<Sha256Digest> digests = random_digests(rng, count, runs, shared_head, repeats);
        std::vector<Sha256Digest> expected = digests;
        std::sort(expected.begin(), expected.end(), digest_less);
        sort_digests(digests);
        ASSERT_EQ(digests, expected) << "round " << round << ", " << count << " digests in " << runs << " runs";
    }
}

// A record whose order looks at its key only, so that equal keys with other
// payloads show a sort that loses or duplicates records.
struct Keyed {
    uint32_t key;
    uint32_t payload;
    friend bool operator==(const Keyed&, const Keyed&) = default;
};

TEST(RoleSorts, RunsSortIntoAPermutationInOrder) {
    std::mt19937_64 rng(2811);
    auto less = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
    for (int round = 0; round < 400; ++round) {
        const size_t count = rng() % 2000;
        const size_t runs = 1 + rng() % 80;
        std::vector<Keyed> items(count);
        for (size_t i = 0; i < count; ++i)
            items[i] = {static_cast<uint32_t>(rng() % (1 + count / 4)), static_cast<uint32_t>(i)};
        std::vector<size_t> cuts{0, count};
        for (size_t r = 1; r < runs; ++r) cuts.push_back(rng() % (count + 1));
        std::sort(cuts.begin(), cuts.end());
        for (size_t r = 0; r + 1 < cuts.size(); ++r)
            std::sort(items.begin() + static_cast<std::ptrdiff_t>(cuts[r]),
                      items.begin() + static_cast<std::ptrdiff_t>(cuts[r + 1]), less);
        std::vector<Keyed> sorted = items;
        sort_by_runs(sorted, less);
        ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), less)) << "round " << round;
        auto by_payload = [](const Keyed& a, const Keyed& b) { return a.payload < b.payload; };
        std::sort(items.begin(), items.end(), by_payload);
        std::vector<Keyed> back = sorted;
        std::sort(back.begin(), back.end(), by_payload);
        ASSERT_EQ(back, items) << "round " << round;
    }
}

}  // namespace encoded_roles_sorting_random_test
}  // namespace tarnwick::encoded::roles
