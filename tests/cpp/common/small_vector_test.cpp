// The inline-storage list: the switch between inline and heap storage is
// where element lifetimes go wrong, so each case crosses it with an element
// type that owns memory (a leak or double free shows under the sanitizers).
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "common/small_vector.hpp"

using tarnwick::common::SmallVector;

namespace {

using Strings = SmallVector<std::string, 2>;

std::vector<std::string> as_vector(const Strings& s) { return std::vector<std::string>(s.begin(), s.end()); }

std::string long_text(int i) { return "a text too long for the small-string buffer #" + std::to_string(i); }

}  // namespace

TEST(SmallVector, GrowsFromInlineToHeapKeepingElements) {
    Strings s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), 2u);
    std::vector<std::string> expected;
    for (int i = 0; i < 9; ++i) {
        s.push_back(long_text(i));
        expected.push_back(long_text(i));
        EXPECT_EQ(as_vector(s), expected);
    }
    EXPECT_GT(s.capacity(), 2u);
    // An argument that refers to an element of the list survives the growth.
    SmallVector<std::string, 1> one{long_text(0)};
    one.push_back(one[0]);
    one.push_back(one.back());
    EXPECT_EQ(std::vector<std::string>(one.begin(), one.end()), std::vector<std::string>(3, long_text(0)));
}

TEST(SmallVector, CopyAndMoveInlineAndHeapLists) {
    for (int n : {0, 1, 2, 3, 7}) {
        Strings source;
        for (int i = 0; i < n; ++i) source.emplace_back(long_text(i));
        const std::vector<std::string> expected = as_vector(source);

        Strings copy(source);
        EXPECT_EQ(as_vector(copy), expected);
        EXPECT_TRUE(copy == source);

        Strings moved(std::move(copy));
        EXPECT_EQ(as_vector(moved), expected);
        EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty, as std::vector's

        Strings assigned{long_text(99), long_text(98), long_text(97)};
        assigned = moved;
        EXPECT_EQ(as_vector(assigned), expected);
        Strings move_assigned{long_text(99)};
        move_assigned = std::move(assigned);
        EXPECT_EQ(as_vector(move_assigned), expected);
        // Both lists stay usable after the move.
        assigned.push_back("x");
        EXPECT_EQ(assigned.size(), 1u);
        Strings other{long_text(50)};
        swap(other, move_assigned);
        EXPECT_EQ(as_vector(other), expected);
        EXPECT_EQ(as_vector(move_assigned), std::vector<std::string>{long_text(50)});
    }
}

TEST(SmallVector, InsertEraseResizeMatchStdVector) {
    Strings s{long_text(0), long_text(1)};
    std::vector<std::string> v{long_text(0), long_text(1)};
    s.insert(s.begin() + 1, long_text(2));
    v.insert(v.begin() + 1, long_text(2));
    EXPECT_EQ(as_vector(s), v);
    const std::vector<std::string> more{long_text(3), long_text(4), long_text(5)};
    s.insert(s.begin() + 1, more.begin(), more.end());
    v.insert(v.begin() + 1, more.begin(), more.end());
    EXPECT_EQ(as_vector(s), v);
    s.insert(s.end(), more.begin(), more.end());
    v.insert(v.end(), more.begin(), more.end());
    EXPECT_EQ(as_vector(s), v);
    s.erase(s.begin() + 2, s.begin() + 5);
    v.erase(v.begin() + 2, v.begin() + 5);
    EXPECT_EQ(as_vector(s), v);
    s.erase(s.begin());
    v.erase(v.begin());
    EXPECT_EQ(as_vector(s), v);
    s.resize(10, "fill");
    v.resize(10, "fill");
    EXPECT_EQ(as_vector(s), v);
    s.resize(1);
    v.resize(1);
    EXPECT_EQ(as_vector(s), v);
    s.pop_back();
    EXPECT_TRUE(s.empty());

    SmallVector<uint32_t, 2> ids{5, 1, 3};
    EXPECT_TRUE(ids == (std::vector<uint32_t>{5, 1, 3}));
    EXPECT_FALSE(ids == (std::vector<uint32_t>{5, 1}));
    EXPECT_TRUE((SmallVector<uint32_t, 2>{1, 2}) < (SmallVector<uint32_t, 2>{1, 2, 0}));
    EXPECT_FALSE((SmallVector<uint32_t, 2>{1, 3}) < (SmallVector<uint32_t, 2>{1, 2, 0}));
}

TEST(SmallVector, OversizedRequestsThrowBadAlloc) {
    SmallVector<uint32_t, 2> ids{1, 2};
    EXPECT_THROW(ids.reserve(size_t{UINT32_MAX} + 1), std::bad_alloc);
    EXPECT_THROW(ids.resize(size_t{UINT32_MAX} + 1), std::bad_alloc);
    // The failed requests left the list as it was.
    EXPECT_TRUE(ids == (std::vector<uint32_t>{1, 2}));
}
