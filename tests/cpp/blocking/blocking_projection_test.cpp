// The blocking projection and its digests: which nodes and facts are
// projected, the two limits, and the digest bytes laid out by hand.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "blocking/digests.hpp"
#include "blocking/projection.hpp"
#include "blocking_test_support.hpp"
#include "common/sha256.hpp"

namespace blocking_projection_test {

using namespace blocking_test;
using namespace store_test;

// Each method returns the object itself, so an entry is written as one chain that reads left to
// right in byte order.
struct Bytes {
    std::vector<uint8_t> out;
    // Writes neither a length nor an end marker. Where the format has a zero byte after a text,
    // the caller adds it with byte(0).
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
    Bytes& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // A handle takes eight bytes, the slot first and then the generation.
    Bytes& key(NodeHandle h) { return u32(h.slot).u32(h.generation); }
    Bytes& digest(const Sha256Digest& d) {
        out.insert(out.end(), d.begin(), d.end());
        return *this;
    }
};

// LabelState::digest repeats these IDs as literals, so a change here must be made there too.
const std::set<uint32_t> kConcepts{1, 2, 3};
const std::set<uint32_t> kRoles{20};

// Builds with the vocabulary above and a poll stride of 256. Pass a control to read the number of
// polls or to make one fail; otherwise a local one is used and dropped.
tarnwick::lib::ComponentResult<BlockingProjection> project(const TableauState& s, uint64_t nodes = 100,
                                                           uint64_t facts = 100, TestControl* control = nullptr) {
    TestControl local;
    return build_blocking_projection(s, ProjectionInputs{&kConcepts, &kRoles, nodes, facts, 256},
                                     control ? *control : local);
}

// Writes the IDs in the order given, so they must be passed in ascending order to match a digest
// computed from sets.
Sha256Digest vocabulary_digest_by_hand(std::vector<uint32_t> concepts, std::vector<uint32_t> roles) {
    Bytes b;
    b.text("tarnwick:blocking-vocabulary:v1").byte(0).u32(concepts.size());
    for (auto id : concepts) b.u32(id);
    b.u32(roles.size());
    for (auto id : roles) b.u32(id);
    return sha256_digest(b.out);
}

TEST(BlockingDigests, VocabularyDigestBytes) {
    Bytes empty;
    empty.text("tarnwick:blocking-vocabulary:v1").byte(0).u32(0).u32(0);
    // The tag has 31 characters, then come one zero byte and two four-byte counts: 31 + 1 + 8 =
    // 40.
    EXPECT_EQ(empty.out.size(), 40u);
    EXPECT_EQ(compute_blocking_vocabulary_digest({}, {}), sha256_digest(empty.out));
    EXPECT_EQ(compute_blocking_vocabulary_digest(kConcepts, kRoles), vocabulary_digest_by_hand({1, 2, 3}, {20}));
}

// The label state by hand: each entry hashed alone, the hashes summed in four
// little-endian 64-bit lanes, then the counts and sums hashed after the tag
// and the vocabulary digest.
struct LabelState {
    std::array<uint64_t, 4> node_sum{}, fact_sum{};
    uint64_t nodes = 0, facts = 0;
    // Splits the 32-byte hash into four 64-bit numbers and adds each to its lane, wrapping on
    // overflow. Nodes and facts have separate sums, so an entry must go to the right one.
    static void add(std::array<uint64_t, 4>& sum, const Bytes& entry) {
        const Sha256Digest d = sha256_digest(entry.out);
        for (size_t lane = 0; lane < 4; ++lane) {
            uint64_t v = 0;
            for (size_t i = 0; i < 8; ++i) v |= uint64_t(d[lane * 8 + i]) << (8 * i);
            sum[lane] += v;
        }
    }
    void node(const Bytes& entry) {
        add(node_sum, entry);
        ++nodes;
    }
    void fact(const Bytes& entry) {
        add(fact_sum, entry);
        ++facts;
    }
    // Fits only projections built with kConcepts and kRoles, because the vocabulary digest is
    // fixed here.
    Sha256Digest digest() const {
        Bytes b;
        b.text("tarnwick:blocking-label-state:v2").byte(0).digest(vocabulary_digest_by_hand({1, 2, 3}, {20}));
        b.u64(nodes);
        for (uint64_t lane : node_sum) b.u64(lane);
        b.u64(facts);
        for (uint64_t lane : fact_sum) b.u64(lane);
        // The tag with its zero byte takes 33 bytes and the vocabulary digest 32. Nodes and facts
        // then each add an eight-byte count and four eight-byte sums, for 145 bytes in all.
        EXPECT_EQ(b.out.size(), 33u + 32u + 2 * (8u + 32u));
        return sha256_digest(b.out);
    }
};

// The smallest projection: one node entry, while the fact count and the fact sums are still
// written as zeros.
TEST(BlockingDigests, RootOnlyLabelStateBytes) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    auto p = project(s);
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(p->ordered_nodes, std::vector<NodeHandle>{r});
    EXPECT_TRUE(p->node_concepts.empty());
    EXPECT_TRUE(p->edge_roles.empty());
    LabelState state;
    Bytes entry;
    entry.text("n").key(r).u64(s.core.nodes.nodes[r.slot]->creation_id).text("root").byte(0).text("N");
    // One byte for the tag, eight for the handle, eight for the creation ID, four for "root", one
    // zero byte and one for the missing parent make 23.
    EXPECT_EQ(entry.out.size(), 23u);
    state.node(entry);
    EXPECT_EQ(p->label_state_digest, state.digest());
}

TEST(BlockingDigests, TreeAndFactsLabelStateBytes) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    NodeHandle c = child(s, r);
    fact(s, 20, {r, c});
    // The only core fact here. Predicate 3 is added before 1 so that the sorted list {1, 3} below
    // cannot come from insertion order.
    fact(s, 3, {c}, {}, std::nullopt, true);
    fact(s, 1, {c});
    fact(s, 7, {c});          // outside the vocabulary
    fact(s, 2, {r, c});       // a concept predicate with two arguments is no label
    auto p = project(s);
    ASSERT_TRUE(p.ok()) << p.error().message;
    // The lookups return spans, which are copied into lists so that they can be compared with the
    // expected values.
    auto list = [](LabelSpan labels) { return LabelList(labels.begin(), labels.end()); };
    EXPECT_EQ(list(node_labels(p->node_concepts, c)), (LabelList{1, 3}));
    // Label 3 is in the full table and again in the core table, while label 1, which is not core,
    // is only in the full one.
    EXPECT_EQ(list(node_labels(p->core_node_concepts, c)), (LabelList{3}));
    EXPECT_EQ(list(edge_labels(p->edge_roles, r, c)), (LabelList{20}));
    EXPECT_TRUE(p->core_edge_roles.empty());
    LabelState state;
    // The creation IDs 0 and 1 follow from the order of the calls above, root first and child
    // second.
    state.node(Bytes().text("n").key(r).u64(0).text("root").byte(0).text("N"));
    state.node(Bytes().text("n").key(c).u64(1).text("tree").byte(0).text("P").key(r));
    state.fact(Bytes().text("f").u32(1).byte(1).key(c).text("0"));
    state.fact(Bytes().text("f").u32(3).byte(1).key(c).text("1"));
    // An edge entry has arity 2 and lists its source before its target. The closing "0" says that
    // the fact is not core.
    state.fact(Bytes().text("f").u32(20).byte(2).key(r).key(c).text("0"));
    EXPECT_EQ(p->label_state_digest, state.digest());
    // The sums do not depend on the order the entries are added in.
    LabelState reversed;
    reversed.fact(Bytes().text("f").u32(20).byte(2).key(r).key(c).text("0"));
    reversed.fact(Bytes().text("f").u32(3).byte(1).key(c).text("1"));
    reversed.fact(Bytes().text("f").u32(1).byte(1).key(c).text("0"));
    reversed.node(Bytes().text("n").key(c).u64(1).text("tree").byte(0).text("P").key(r));
    reversed.node(Bytes().text("n").key(r).u64(0).text("root").byte(0).text("N"));
    EXPECT_EQ(p->label_state_digest, reversed.digest());
}

TEST(BlockingDigests, DigestSeesCoreFlagsAndVocabularyButNotIrrelevantFacts) {
    // Builds a fresh two-node tableau on each call, so handles and creation IDs come out the same
    // and the digests can differ only through the three arguments.
    auto digest_of = [](bool core, bool irrelevant, const std::set<uint32_t>& concepts) {
        TableauState s = new_tableau_state();
        NodeHandle r = root(s);
        NodeHandle c = child(s, r);
        fact(s, 1, {c}, {}, std::nullopt, core);
        if (irrelevant) fact(s, 9, {c});
        TestControl control;
        return build_blocking_projection(s, ProjectionInputs{&concepts, &kRoles, 100, 100, 256}, control)
            .value()
            .label_state_digest;
    };
    const auto base = digest_of(false, false, kConcepts);
    EXPECT_NE(base, digest_of(true, false, kConcepts));
    EXPECT_EQ(base, digest_of(false, true, kConcepts));
    // Replacing concept 3 by 4 leaves the one labelled fact, predicate 1, as it was. The
    // difference can therefore come only from the vocabulary digest.
    EXPECT_NE(base, digest_of(false, false, std::set<uint32_t>{1, 2, 4}));
}

TEST(BlockingProjection, InactiveNodesCountTowardsTheLimitButAreNotProjected) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    NodeHandle a = child(s, r);
    NodeHandle b = child(s, r);
    fact(s, 1, {b});
    fact(s, 20, {r, b});
    // Pruning comes after the facts are added, so both the label on b and the edge from r to b
    // name a node that is no longer active.
    ASSERT_TRUE(prune_node_subtree(s, b).ok());
    (void)a;

    // The limit is inclusive: three slots, one of them pruned, pass a limit of 3 although only two
    // nodes are projected.
    auto exact = project(s, 3);
    ASSERT_TRUE(exact.ok()) << exact.error().message;
    EXPECT_EQ(exact->nodes.size(), 2u);
    EXPECT_FALSE(exact->nodes.contains(b));
    EXPECT_TRUE(exact->node_concepts.empty());
    EXPECT_TRUE(exact->edge_roles.empty());

    TestControl control;
    // Two active nodes would fit a limit of 2, but the check sees three slots and reports 3 as the
    // observed count.
    auto over = project(s, 2, 100, &control);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "blocking node projection limit exceeded");
    EXPECT_STREQ(over.error().limit, "blocking_nodes");
    EXPECT_EQ(over.error().observed, std::optional<uint64_t>(3));
    EXPECT_EQ(over.error().allowed, std::optional<uint64_t>(2));
    EXPECT_EQ(control.polls, 0u);  // refused before the first poll
}

TEST(BlockingProjection, FactLimitCountsEveryActiveRow) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    fact(s, 1, {r});
    fact(s, 9, {r});  // irrelevant rows count too
    // Two rows meet a limit of 2 exactly and pass. With a limit of 1 the same rows are refused,
    // although only one of them carries a label.
    ASSERT_TRUE(project(s, 100, 2).ok());
    auto over = project(s, 100, 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "blocking fact projection limit exceeded");
    EXPECT_STREQ(over.error().limit, "blocking_facts");
    EXPECT_EQ(over.error().observed, std::optional<uint64_t>(2));
    EXPECT_EQ(over.error().allowed, std::optional<uint64_t>(1));
}

TEST(BlockingProjection, OrdersByCreationAndPollsAtTheStride) {
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    std::vector<NodeHandle> made{r};
    // With the root this makes 301 slots, enough to pass the poll stride of 256 once.
    for (int i = 0; i < 300; ++i) made.push_back(child(s, r));
    // A pruned node keeps its slot: it is a record (polled over) but not projected.
    ASSERT_TRUE(prune_node_subtree(s, made[1]).ok());
    // The pruned node leaves the expected list too. What remains is still in creation order, the
    // order in which the projection must list its nodes.
    made.erase(made.begin() + 1);
    TestControl control;
    auto p = project(s, 1000, 1000, &control);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->ordered_nodes, made);
    // 301 node records poll at positions 0 and 256; there are no fact rows.
    EXPECT_EQ(control.polls, 2u);
    // The projection records the length of the trail, which ties it to the state of the store it
    // was built from.
    EXPECT_EQ(p->store_revision, s.trail_length);

    // The second poll falls at position 256, in the middle of the nodes. A cancellation there must
    // come back as an error and not as a partial projection.
    TestControl failing;
    failing.fail_at_poll = 2;
    auto cancelled = project(s, 1000, 1000, &failing);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(std::get<tarnwick::lib::ComponentErrorKind>(cancelled.error().kind),
              tarnwick::lib::ComponentErrorKind::cancelled);
}

}  // namespace blocking_projection_test

namespace blocking_projection_test {

TEST(BlockingDigests, AMergedNodeLeavesNoTraceInTheDigest) {
    // Two tableaux with the same live nodes and labels; in the first a third
    // node was created last and merged away.
    TableauState merged = new_tableau_state();
    NodeHandle r1 = root(merged);
    NodeHandle a1 = child(merged, r1);
    fact(merged, 1, {a1});
    // Creating b1 after a1 matters: node entries hash slot, generation and creation ID, and r1 and
    // a1 must get the same ones as r2 and a2 in the plain tableau.
    NodeHandle b1 = child(merged, r1);
    auto survivor = merge_nodes_in_store(merged, a1, b1, {});
    ASSERT_TRUE(survivor.ok()) << survivor.error().message;
    // If b1 survived instead, its handle and creation ID would differ from those of a2 and the
    // digests below could not be equal.
    ASSERT_EQ(survivor.value(), a1);

    TableauState plain = new_tableau_state();
    NodeHandle r2 = root(plain);
    NodeHandle a2 = child(plain, r2);
    fact(plain, 1, {a2});

    auto p1 = project(merged);
    auto p2 = project(plain);
    ASSERT_TRUE(p1.ok() && p2.ok());
    EXPECT_EQ(p1->nodes.size(), 2u);
    EXPECT_EQ(p1->label_state_digest, p2->label_state_digest);
    EXPECT_EQ(project(merged, 2).ok(), false);  // the merged slot still counts towards the limit
}

}  // namespace blocking_projection_test

namespace blocking_projection_test {

// Each case starts from a valid root r with children a and b and then breaks one rule by writing
// to the slots directly. The projection must report an invariant error with the message for that
// rule.
TEST(BlockingProjection, BrokenTreeStructureIsAnInvariantError) {
    struct Case {
        const char* what;
        std::function<void(TableauState&, NodeHandle, NodeHandle, NodeHandle)> corrupt;
        const char* message;
    };
    const Case cases[] = {
        {"tree node without parent", [](TableauState& s, NodeHandle, NodeHandle a, NodeHandle) {
             // The kind stays tree, so the node now lacks the parent that its kind requires.
             s.core.nodes.nodes[a.slot]->parent.reset();
         }, "active tree blocking node has no parent"},
        {"parent not active", [](TableauState& s, NodeHandle, NodeHandle a, NodeHandle b) {
             // Moves b under a and marks only a as pruned. The parent handle of b still names an
             // existing slot, but one that is not active.
             s.core.nodes.nodes[b.slot]->parent = a;
             s.core.nodes.nodes[a.slot]->lifecycle = tarnwick::store::NodeLifecycle::pruned;
         }, "active tree blocking node has no active parent"},
        {"root with a parent", [](TableauState& s, NodeHandle r, NodeHandle a, NodeHandle) {
             // The root keeps its kind, so the projection has to notice the parent of a node that
             // should have none.
             s.core.nodes.nodes[r.slot]->parent = a;
         }, "non-tree node unexpectedly has a blocking parent"},
        {"shared creation ID", [](TableauState& s, NodeHandle, NodeHandle a, NodeHandle b) {
             // Nodes are ordered by creation ID, so two active nodes with the same one would have
             // no defined order.
             s.core.nodes.nodes[b.slot]->creation_id = s.core.nodes.nodes[a.slot]->creation_id;
         }, "two active nodes share a blocking creation ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableauState s = new_tableau_state();
        NodeHandle r = root(s);
        NodeHandle a = child(s, r);
        NodeHandle b = child(s, r);
        c.corrupt(s, r, a, b);
        auto p = project(s);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().message, c.message);
        EXPECT_EQ(std::get<tarnwick::lib::ComponentErrorKind>(p.error().kind),
                  tarnwick::lib::ComponentErrorKind::invariant);
    }
}

}  // namespace blocking_projection_test
