// Blocking signatures, their canonical keys and the signature cache. Keys are
// checked byte for byte against bytes laid out here by hand.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "blocking/cache.hpp"
#include "blocking/signatures.hpp"
#include "blocking_test_support.hpp"

namespace blocking_signatures_test {

using namespace blocking_test;
using namespace store_test;
using K = DirectCheckerKind;

// Lays out the expected key bytes by hand through chained calls, without using the key writer
// under test.
struct Bytes {
    std::vector<uint8_t> out;
    Bytes& text(std::string_view s) {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& byte(uint8_t b) {
        out.push_back(b);
        return *this;
    }
    Bytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Writes the count first, so an empty list still takes four zero bytes. {3, 7} takes twelve:
    // the count 2 and then the two IDs.
    Bytes& list(std::vector<uint32_t> ids) {
        u32(static_cast<uint32_t>(ids.size()));
        for (uint32_t id : ids) u32(id);
        return *this;
    }
};

// root r -> tree p -> tree n, and a second tree child m of r; labels on all.
struct Fixture {
    TableauState s = new_tableau_state();
    NodeHandle r, p, n, m;
    BlockingProjection projection;

    // Node n has labels {2, 4} and its parent p has {2, 3}, with only 2 being core on each. Full
    // and core label sets thus differ, which is what tells the validated kinds from the others.
    Fixture() {
        r = root(s);
        p = child(s, r);
        n = child(s, p);
        m = child(s, r);
        fact(s, 1, {r});
        fact(s, 2, {p}, {}, std::nullopt, true);
        fact(s, 3, {p});
        fact(s, 2, {n}, {}, std::nullopt, true);
        fact(s, 4, {n});
        // The edge from p down to n is core and the one back up is not, so the two directions
        // cannot be mixed up unseen.
        fact(s, 20, {p, n}, {}, std::nullopt, true);
        fact(s, 21, {n, p});
        fact(s, 2, {m}, {}, std::nullopt, true);
        std::set<uint32_t> concepts{1, 2, 3, 4}, roles{20, 21};
        TestControl control;
        auto built = build_blocking_projection(s, ProjectionInputs{&concepts, &roles, 100, 100, 256}, control);
        EXPECT_TRUE(built.ok());
        projection = std::move(built).value();
    }
};

TEST(BlockingSignatures, ListsFollowTheCheckerKind) {
    Fixture f;
    using L = LabelList;
    struct Case {
        K kind;
        // The first four lists form the blocking half and the last four the full half. Each half
        // runs node concepts, parent concepts, roles from the parent, roles to the parent.
        std::array<L, 8> lists;
    };
    // All lists are for n. Single uses only the node's own labels. Pairwise adds the parent and
    // both edges, the same in both halves. The validated kinds keep only core concepts in the
    // blocking half, {2}, and leave the edge roles out of it even though 20 is core; their full
    // half holds everything.
    const Case cases[] = {
        {K::single, {L{2, 4}, L{}, L{}, L{}, L{2, 4}, L{}, L{}, L{}}},
        {K::pairwise, {L{2, 4}, L{2, 3}, L{20}, L{21}, L{2, 4}, L{2, 3}, L{20}, L{21}}},
        {K::validated_single, {L{2}, L{}, L{}, L{}, L{2, 4}, L{2, 3}, L{20}, L{21}}},
        {K::validated_pairwise, {L{2}, L{2}, L{}, L{}, L{2, 4}, L{2, 3}, L{20}, L{21}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(direct_checker_kind_name(c.kind)));
        auto sig = build_blocking_signature(c.kind, false, f.projection, f.n);
        ASSERT_TRUE(sig.ok()) << sig.error().message;
        EXPECT_EQ(sig->checker_kind, c.kind);
        auto lists = signature_lists(*sig);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(*lists[i], c.lists[i]) << "list " << i + 1;
    }
}

TEST(BlockingSignatures, EligibilityByKindParentAndInverseRoles) {
    Fixture f;
    struct Case {
        K kind;
        bool inverse;
        bool root_child, grandchild, root;
    };
    // The root is never eligible. In the pairwise row and the validated rows with inverse roles, a
    // child of the root is refused as well, so the parent must itself be a tree node there.
    const Case cases[] = {
        {K::single, false, true, true, false},
        {K::pairwise, true, false, true, false},
        {K::validated_single, false, true, true, false},
        {K::validated_single, true, false, true, false},
        {K::validated_pairwise, false, true, true, false},
        {K::validated_pairwise, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(direct_checker_kind_name(c.kind)) + (c.inverse ? " inverse" : ""));
        EXPECT_EQ(is_blocking_eligible(c.kind, c.inverse, f.projection.nodes, f.p), c.root_child);
        EXPECT_EQ(is_blocking_eligible(c.kind, c.inverse, f.projection.nodes, f.n), c.grandchild);
        EXPECT_EQ(is_blocking_eligible(c.kind, c.inverse, f.projection.nodes, f.r), c.root);
        // Slot 99 is not in the projection, and an unknown handle reads as not eligible.
        EXPECT_FALSE(is_blocking_eligible(c.kind, c.inverse, f.projection.nodes, NodeHandle{99, 0}));
    }
    // The builder repeats the eligibility check, so a caller who skips it gets an error and no
    // signature. Here p is refused because its parent is the root.
    auto refused = build_blocking_signature(K::pairwise, true, f.projection, f.p);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "node is not eligible for the selected direct blocking checker");
}

// blocking_half_matches compares a built signature with labels read straight from the projection.
// It must give the same answer, yes or no, as building both signatures and comparing their halves.
TEST(BlockingSignatures, InPlaceHalfComparisonAgreesWithBuiltSignatures) {
    std::mt19937 rng(11);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        TableauState s = new_tableau_state();
        std::vector<NodeHandle> nodes{root(s)};
        // Twelve children hung on random earlier nodes give 13 nodes, with both children of the
        // root and deeper ones among them.
        for (int i = 0; i < 12; ++i) nodes.push_back(child(s, nodes[pick(uint32_t(nodes.size()))]));
        // Few labels, so that many pairs agree.
        for (size_t i = 0; i < nodes.size(); ++i) {
            for (uint32_t c = 1; c <= 3; ++c)
                if (pick(2)) fact(s, c, {nodes[i]}, {}, std::nullopt, pick(2) == 0);
            // The root has no parent, and the next line reads the parent without checking.
            if (i == 0) continue;
            const NodeHandle parent = *s.core.nodes.nodes[nodes[i].slot]->parent;
            if (pick(2)) fact(s, 20, {parent, nodes[i]});
            // Adds the edge back to the parent less often, one time in three, so both present and
            // missing reverse roles occur.
            if (pick(3) == 0) fact(s, 21, {nodes[i], parent});
        }
        std::set<uint32_t> concepts{1, 2, 3}, roles{20, 21};
        TestControl control;
        auto projection = build_blocking_projection(s, ProjectionInputs{&concepts, &roles, 100, 100, 256}, control);
        ASSERT_TRUE(projection.ok());
        for (K kind : {K::single, K::pairwise, K::validated_single, K::validated_pairwise})
            for (bool inverse : {false, true})
                for (NodeHandle x : nodes)
                    for (NodeHandle a : nodes) {
                        // Must come before the two builds: the builder refuses a node that is not
                        // eligible, and the value() calls below count on success.
                        if (!is_blocking_eligible(kind, inverse, projection->nodes, x) ||
                            !is_blocking_eligible(kind, inverse, projection->nodes, a))
                            continue;
                        auto sx = build_blocking_signature(kind, inverse, *projection, x).value();
                        auto sa = build_blocking_signature(kind, inverse, *projection, a).value();
                        // The pairs include a node with itself and both orders of two nodes, so
                        // the comparison is tested from either side.
                        ASSERT_EQ(blocking_half_matches(sx, *projection, a), blocking_halves_equal(sx, sa));
                    }
    }
}

TEST(BlockingSignatures, CanonicalKeyIsByteExact) {
    auto single = new_blocking_signature(K::single, {3, 7}, {}, {}, {}, {3, 7}, {}, {}, {});
    ASSERT_TRUE(single.ok());
    Bytes expected;
    // The explicit length 8 keeps the zero byte at the end of the tag. A view made from the plain
    // literal would stop before it.
    expected.text(std::string_view("TRNBLK1\0", 8)).text("single").byte(0);
    expected.list({3, 7}).list({}).list({}).list({}).list({3, 7}).list({}).list({}).list({});
    EXPECT_EQ(blocking_signature_key(*single), expected.out);
    // The tag, "single" and its zero byte make 8 + 6 + 1 = 15. Eight counts take 32 bytes, and the
    // two lists with two IDs each take 16, so the key has 63 bytes.
    EXPECT_EQ(blocking_signature_key(*single).size(), 15u + 32u + 8u * 2u);

    auto empty = new_blocking_signature(K::validated_pairwise, {}, {}, {}, {}, {}, {}, {}, {});
    ASSERT_TRUE(empty.ok());
    Bytes expected_empty;
    expected_empty.text(std::string_view("TRNBLK1\0", 8)).text("validated_pairwise").byte(0);
    // A key always contains all eight lists, so a signature without labels ends in eight zero
    // counts.
    for (int i = 0; i < 8; ++i) expected_empty.u32(0);
    EXPECT_EQ(blocking_signature_key(*empty), expected_empty.out);

    // The two halves differ in the last list, empty against {21}, so a key that wrote one half
    // twice would not match.
    auto pairwise = new_blocking_signature(K::pairwise, {1}, {2}, {20}, {}, {1}, {2}, {20}, {21});
    ASSERT_TRUE(pairwise.ok());
    Bytes expected_pairwise;
    expected_pairwise.text(std::string_view("TRNBLK1\0", 8)).text("pairwise").byte(0);
    expected_pairwise.list({1}).list({2}).list({20}).list({}).list({1}).list({2}).list({20}).list({21});
    EXPECT_EQ(blocking_signature_key(*pairwise), expected_pairwise.out);
}

// The two signatures agree in the blocking half {2} and differ only in the full node concepts, {2,
// 4} against {2, 5}. The index key must therefore come from the blocking half alone, while the
// canonical key covers both.
TEST(BlockingSignatures, ValidatedHalvesShareIndexKeysButNotCanonicalKeys) {
    auto a = new_blocking_signature(K::validated_single, {2}, {}, {}, {}, {2, 4}, {}, {}, {});
    auto b = new_blocking_signature(K::validated_single, {2}, {}, {}, {}, {2, 5}, {}, {}, {});
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(blocking_index_key(*a), blocking_index_key(*b));
    EXPECT_TRUE(blocking_halves_equal(*a, *b));
    EXPECT_NE(blocking_signature_key(*a), blocking_signature_key(*b));
}

TEST(BlockingSignatures, UnsortedListsAreRefusedByName) {
    // Listed in the order of the constructor's arguments, so position bad is both the list that is
    // broken and the name expected in the message.
    const std::array<const char*, 8> names = {
        "blocking_node_concepts", "blocking_parent_concepts", "blocking_from_parent_roles",
        "blocking_to_parent_roles", "full_node_concepts", "full_parent_concepts", "full_from_parent_roles",
        "full_to_parent_roles"};
    for (size_t bad = 0; bad < 8; ++bad) {
        std::array<LabelList, 8> lists;
        // Sorted but with a repeat, so a check that only looked for descending pairs would let it
        // through.
        lists[bad] = {5, 5};
        if (bad + 1 < 8) lists[bad + 1] = {2, 1};  // a later broken list must not be the one named
        auto sig = new_blocking_signature(K::pairwise, lists[0], lists[1], lists[2], lists[3], lists[4], lists[5],
                                          lists[6], lists[7]);
        ASSERT_FALSE(sig.ok());
        EXPECT_EQ(sig.error().message, std::string(names[bad]) + " must be sorted and unique");
    }
}

// Puts the same node concepts in both halves, as a single signature has them, and leaves the other
// six lists empty.
BlockingSignature sig(K kind, LabelList node) {
    return new_blocking_signature(kind, node, {}, {}, {}, node, {}, {}, {}).value();
}

// Follows one cache through a refusal, misses, hits, a copy, a collision and an overflow. The
// steps share the clock, so the expected values depend on their order.
TEST(BlockingSignatureCache, LookupTicksStampsAndRefuses) {
    BlockingSignatureCache cache;
    cache.namespace_kind = K::single;
    const auto a = sig(K::single, {1});
    const auto b = sig(K::single, {2});
    // Entries are filed under the canonical key of their own signature. The 7 is the carried
    // count, read back from the copy below.
    cache.entries[blocking_signature_key(a)] = BlockingSignatureCacheEntry{a, 0, 7};
    cache.entries[blocking_signature_key(b)] = BlockingSignatureCacheEntry{b, 0, 0};

    // Another kind: refused, no tick.
    auto wrong = lookup_blocking_signature(cache, sig(K::pairwise, {1}));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message, "blocking signature checker kind does not match cache namespace");
    EXPECT_EQ(cache.lru_clock, 0u);

    // Misses tick the clock too.
    EXPECT_FALSE(lookup_blocking_signature(cache, sig(K::single, {3})).value());
    EXPECT_FALSE(lookup_blocking_signature(cache, sig(K::single, {3})).value());
    // Two misses for the same signature move the clock from 0 to 2, and the second still misses: a
    // lookup does not add an entry.
    EXPECT_EQ(cache.lru_clock, 2u);

    EXPECT_TRUE(lookup_blocking_signature(cache, a).value());
    // This is the third lookup that was counted, so a is stamped 3. The hit on b then gets 4 and
    // must leave the stamp of a alone.
    EXPECT_EQ(cache.entries[blocking_signature_key(a)].last_hit, 3u);
    EXPECT_TRUE(lookup_blocking_signature(cache, b).value());
    EXPECT_EQ(cache.entries[blocking_signature_key(a)].last_hit, 3u);
    EXPECT_EQ(cache.entries[blocking_signature_key(b)].last_hit, 4u);

    // The copy is taken before the original is altered below. It must keep the clock, the stamps
    // and the carried count.
    auto copy = clone_blocking_signature_cache(cache);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(*copy, cache);
    EXPECT_EQ(copy->entries[blocking_signature_key(a)].carried, 7u);

    // An entry filed under another signature's key is a collision, not a miss.
    cache.entries[blocking_signature_key(a)].signature = sig(K::single, {9});
    // The key of a is found, but the entry stored there now holds the signature for {9}. The
    // lookup has to compare the signature itself and not trust the key alone.
    auto collision = lookup_blocking_signature(cache, a);
    ASSERT_FALSE(collision.ok());
    EXPECT_EQ(collision.error().message, "canonical blocking signature collision");
    // The collision still moved the clock from 4 to 5, unlike the refusal for a wrong checker
    // kind.
    EXPECT_EQ(cache.lru_clock, 5u);

    // At the largest value the clock cannot tick. The lookup fails although b is in the cache,
    // because wrapping to 0 would make the newest hit look like the oldest.
    cache.lru_clock = std::numeric_limits<uint64_t>::max();
    auto overflow = lookup_blocking_signature(cache, b);
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message, "blocking cache LRU clock overflow");
}

}  // namespace blocking_signatures_test
