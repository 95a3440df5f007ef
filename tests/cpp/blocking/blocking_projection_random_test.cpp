// The projection against a reference built the plain way on seeded random
// tableaux: per-fact argument lists sorted as whole tuples, label sets in
// maps, and the digest bytes written out one by one. Pruned and merged nodes,
// deactivated rows, core flags, labels of nodes outside the vocabulary's
// arity and a vocabulary with an ID too large for a dense table are all drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "blocking/projection.hpp"
#include "blocking_test_support.hpp"
#include "common/sha256.hpp"

namespace blocking_projection_random_test {

using namespace blocking_test;
using namespace store_test;

// Ordered maps and sets drop duplicates and compare by content, so the tables read back by
// table_contents can be checked against them with plain equality.
struct Reference {
    std::vector<NodeHandle> ordered_nodes;
    // A core label appears in both maps: the core map is a subset of the full one, not a separate
    // share of the labels.
    std::map<NodeHandle, std::set<uint32_t>> node_concepts, core_node_concepts;
    std::map<EdgeKey, std::set<uint32_t>> edge_roles, core_edge_roles;
    Sha256Digest digest{};
    uint64_t fact_count = 0;
};

// Builds bytes by shifting, so the result does not depend on the host's byte order. For example,
// 0x01020304 is written as 04 03 02 01.
struct Writer {
    std::vector<uint8_t> out;
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Two little-endian halves with the low one first give the same eight bytes as one
    // little-endian 64-bit value.
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void key(NodeHandle h) {
        u32(h.slot);
        u32(h.generation);
    }
    void text(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
};

// Collects the active nodes, then the distinct relevant facts, fills the label maps from those
// facts and finally computes the digest from the same two lists. A wrong filter therefore shows up
// in the maps, the count and the digest alike.
Reference reference_projection(const TableauState& s, const std::set<uint32_t>& concepts,
                               const std::set<uint32_t>& roles) {
    Reference ref;
    // The pointers lead into the slots of s, which is const here, so they stay valid until the
    // function returns.
    std::map<NodeHandle, const tarnwick::store::TableauNode*> active;
    for (const auto& slot : s.core.nodes.nodes)
        if (slot && slot->lifecycle == tarnwick::store::NodeLifecycle::active) active[slot->handle] = &*slot;
    // Nodes are ordered by creation ID. The handle is second in the pair and would matter only if
    // two IDs were equal.
    std::vector<std::pair<uint32_t, NodeHandle>> order;
    for (const auto& [handle, node] : active) order.emplace_back(node->creation_id, handle);
    std::sort(order.begin(), order.end());
    for (const auto& entry : order) ref.ordered_nodes.push_back(entry.second);

    using Fact = std::tuple<uint32_t, std::vector<NodeHandle>, std::vector<NodeHandle>, bool>;
    // Sorting compares predicate, then arguments, then the core flag, with false before true.
    std::vector<Fact> facts;
    for (uint32_t row = 0; row < s.core.facts.rows.size(); ++row) {
        if (!s.core.facts.rows[row].active) continue;
        auto view = fact_row_at(s.core.facts, row).value();
        const size_t arity = view.arguments.size();
        // The ID alone does not make a label; the arity must fit too. Predicate 2 is a concept in
        // the first vocabulary, but random_tableau also draws it with two arguments, and those
        // rows are left out here.
        if (!((arity == 1 && concepts.contains(view.predicate_id)) || (arity == 2 && roles.contains(view.predicate_id))))
            continue;
        std::vector<NodeHandle> args(view.arguments.begin(), view.arguments.end());
        // One inactive argument is enough to drop the whole fact, so an edge needs both of its
        // ends active.
        if (!std::all_of(args.begin(), args.end(), [&](NodeHandle h) { return active.contains(h); })) continue;
        facts.emplace_back(view.predicate_id, args, args, view.core);  // a node's key is its handle
    }
    std::sort(facts.begin(), facts.end());
    // Rows equal in predicate, arguments and core flag count once. Two rows that differ only in
    // the core flag stay two facts, both in fact_count and in the digest.
    facts.erase(std::unique(facts.begin(), facts.end()), facts.end());
    ref.fact_count = facts.size();
    for (const auto& [predicate, keys, handles, core] : facts) {
        // The arity test above let through only one or two arguments, so the other branch is
        // always an edge.
        if (handles.size() == 1) {
            ref.node_concepts[handles[0]].insert(predicate);
            if (core) ref.core_node_concepts[handles[0]].insert(predicate);
        } else {
            ref.edge_roles[{handles[0], handles[1]}].insert(predicate);
            if (core) ref.core_edge_roles[{handles[0], handles[1]}].insert(predicate);
        }
    }

    // The sets iterate in ascending order, which fixes the byte order. Writing each count before
    // its IDs keeps concepts {1} with roles {2} apart from concepts {1, 2} with no roles.
    Writer vocabulary;
    vocabulary.text("tarnwick:blocking-vocabulary:v1");
    vocabulary.out.push_back(0);
    vocabulary.u32(static_cast<uint32_t>(concepts.size()));
    for (uint32_t id : concepts) vocabulary.u32(id);
    vocabulary.u32(static_cast<uint32_t>(roles.size()));
    for (uint32_t id : roles) vocabulary.u32(id);
    const Sha256Digest vocabulary_digest = sha256_digest(vocabulary.out);

    // Each entry is hashed on its own; the hashes are summed in four
    // little-endian 64-bit lanes, and the digest hashes the counts and sums.
    std::array<uint64_t, 4> node_sum{}, fact_sum{};
    // Lane 1 takes digest bytes 8 to 15, with byte 8 lowest. The unsigned sums wrap modulo 2^64,
    // so the total does not depend on the order of the entries.
    auto add = [](std::array<uint64_t, 4>& sum, const Writer& entry) {
        const Sha256Digest d = sha256_digest(entry.out);
        for (size_t lane = 0; lane < 4; ++lane) {
            uint64_t v = 0;
            for (size_t i = 0; i < 8; ++i) v |= uint64_t(d[lane * 8 + i]) << (8 * i);
            sum[lane] += v;
        }
    };
    for (NodeHandle handle : ref.ordered_nodes) {
        const auto* node = active.at(handle);
        Writer e;
        e.text("n");
        e.key(handle);
        e.u64(node->creation_id);
        e.text(tarnwick::store::node_kind_name(node->kind));
        // The kind name varies in length, so a zero byte ends it before the parent marker.
        e.out.push_back(0);
        // The marker is written in both cases, and a parent's handle follows only after P.
        if (node->parent) {
            e.text("P");
            e.key(*node->parent);
        } else {
            e.text("N");
        }
        add(node_sum, e);
    }
    for (const auto& [predicate, keys, handles, core] : facts) {
        Writer e;
        e.text("f");
        e.u32(predicate);
        // The arity is 1 or 2 by now and fits in a byte. It tells the reader of the bytes how many
        // handles follow.
        e.out.push_back(static_cast<uint8_t>(keys.size()));
        for (NodeHandle key : keys) e.key(key);
        e.text(core ? "1" : "0");
        add(fact_sum, e);
    }
    Writer w;
    w.text("tarnwick:blocking-label-state:v2");
    w.out.push_back(0);
    // Including the vocabulary digest makes equal labels under different vocabularies hash
    // differently.
    w.out.insert(w.out.end(), vocabulary_digest.begin(), vocabulary_digest.end());
    w.u64(ref.ordered_nodes.size());
    for (uint64_t lane : node_sum) w.u64(lane);
    w.u64(facts.size());
    for (uint64_t lane : fact_sum) w.u64(lane);
    ref.digest = sha256_digest(w.out);
    return ref;
}

// A forest of roots and tree children with labels drawn from a few concepts
// and roles and from predicates the vocabulary leaves out; then some subtrees
// pruned, some nodes merged and some rows deactivated.
TableauState random_tableau(std::mt19937& rng) {
    // Draws from the one generator passed in, so the seed in the test's trace identifies the
    // failing tableau. Adding or moving a draw changes the tableaux that come after it.
    TableauState s = new_tableau_state();
    std::vector<NodeHandle> nodes;
    const int roots = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < roots; ++i) nodes.push_back(root(s));
    const int children = static_cast<int>(rng() % 25);
    // The parent is any node made so far, root or child, so the trees vary in both depth and
    // width.
    for (int i = 0; i < children; ++i) nodes.push_back(child(s, nodes[rng() % nodes.size()]));
    // ID 7 is in neither vocabulary of the test and 5'000'000 is only in the second. IDs 2, 4 and
    // 6 are concepts only in the first.
    const uint32_t unary[] = {1, 2, 3, 4, 5, 6, 7, 5'000'000};
    // ID 30 is in neither vocabulary and 20 is a role only in the first. ID 2 is a concept ID used
    // here with the wrong arity.
    const uint32_t binary[] = {20, 21, 22, 2, 30};
    const int facts = static_cast<int>(rng() % 80);
    for (int i = 0; i < facts; ++i) {
        const bool core = rng() % 3 == 0;
        if (rng() % 3 == 0) {
            // Both ends may be the same node, so edges from a node to itself are drawn as well.
            NodeHandle a = nodes[rng() % nodes.size()];
            NodeHandle b = nodes[rng() % nodes.size()];
            fact(s, binary[rng() % std::size(binary)], {a, b}, {}, std::nullopt, core);
        } else {
            fact(s, unary[rng() % std::size(unary)], {nodes[rng() % nodes.size()]}, {}, std::nullopt, core);
        }
    }
    // Makes zero to two attempts. An attempt whose nodes turn out unusable is spent, not drawn
    // again.
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) {
        NodeHandle a = nodes[rng() % nodes.size()];
        NodeHandle b = nodes[rng() % nodes.size()];
        // Only childless nodes: the tableau merges nodes of a tree only after
        // pruning what hangs below the merged one.
        auto has_children = [&](NodeHandle n) {
            // Only active children count, so a node whose children were all pruned or merged away
            // may still be merged.
            for (const auto& slot : s.core.nodes.nodes)
                if (slot && slot->lifecycle == NodeLifecycle::active && slot->parent == n) return true;
            return false;
        };
        // The nodes list keeps the handles of nodes that an earlier attempt merged away, so
        // activity has to be checked again each time.
        if (a == b || !get_active_node(s.core.nodes, a).ok() || !get_active_node(s.core.nodes, b).ok()) continue;
        if (has_children(a) || has_children(b)) continue;
        (void)merge_nodes_transactional(s, a, b, {});
    }
    if (rng() % 2 == 0) {
        NodeHandle n = nodes[rng() % nodes.size()];
        auto found = get_active_node(s.core.nodes, n);
        // Roots are never pruned here, and a node that was merged away is passed over.
        if (found.ok() && found.value()->kind == NodeKind::tree) {
            EXPECT_TRUE(prune_node_subtree(s, n).ok());
        }
    }
    for (uint32_t row = 0; row < s.core.facts.rows.size(); ++row)
        if (s.core.facts.rows[row].active && rng() % 8 == 0) {
            EXPECT_TRUE(deactivate_fact_row(s, row).ok());
        }
    return s;
}

// Copies a table into a map and checks the table's own rules on the way: keys strictly ascending,
// no key with an empty list, labels sorted without repeats, and find returning the same labels as
// the position does.
template <class Key>
std::map<Key, std::set<uint32_t>> table_contents(const LabelTable<Key>& table) {
    std::map<Key, std::set<uint32_t>> out;
    for (size_t i = 0; i < table.size(); ++i) {
        const LabelSpan labels = table.labels_at(i);
        EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
        EXPECT_FALSE(labels.empty());
        if (i > 0) {
            // Strictly less also rules out a repeated key, so the map entry filled below is new
            // each time.
            EXPECT_LT(table.key_at(i - 1), table.key_at(i));
        }
        out[table.key_at(i)].insert(labels.begin(), labels.end());
        // is_sorted accepts {3, 3}. The set keeps only one 3, so the sizes 1 and 2 differ and the
        // repeat is caught.
        EXPECT_EQ(out[table.key_at(i)].size(), labels.size());
        EXPECT_TRUE(std::ranges::equal(table.find(table.key_at(i)), labels));
    }
    return out;
}

TEST(BlockingProjectionRandom, AgreesWithAPlainReferenceBuild) {
    const std::set<uint32_t> vocabularies[][2] = {
        {{1, 2, 3, 4, 5, 6}, {20, 21, 22}},
        {{1, 3, 5, 5'000'000}, {21, 22}},  // too large an ID for the dense table
    };
    int compared = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        TableauState s = random_tableau(rng);
        // Checking the random tableau first means that a later mismatch points to the projection
        // or the reference, not to a broken input.
        ASSERT_TRUE(check_tableau_state_invariants(s).ok());
        for (const auto& vocabulary : vocabularies) {
            const auto& concepts = vocabulary[0];
            const auto& roles = vocabulary[1];
            TestControl control;
            // A tableau starts from at most 27 nodes and 80 added facts, so the two limits of 1000
            // leave ample room. The stride of 7 is small enough for the larger tableaux to poll
            // more than once.
            auto built = build_blocking_projection(s, ProjectionInputs{&concepts, &roles, 1000, 1000, 7}, control);
            ASSERT_TRUE(built.ok()) << built.error().message;
            const Reference ref = reference_projection(s, concepts, roles);
            EXPECT_EQ(built->ordered_nodes, ref.ordered_nodes);
            EXPECT_EQ(built->nodes.size(), ref.ordered_nodes.size());
            EXPECT_EQ(built->relevant_fact_count, ref.fact_count);
            // Map equality covers the keys as well, so a table with a key too many or too few
            // fails too.
            EXPECT_EQ(table_contents(built->node_concepts), ref.node_concepts);
            EXPECT_EQ(table_contents(built->core_node_concepts), ref.core_node_concepts);
            EXPECT_EQ(table_contents(built->edge_roles), ref.edge_roles);
            EXPECT_EQ(table_contents(built->core_edge_roles), ref.core_edge_roles);
            EXPECT_EQ(built->label_state_digest, ref.digest);
            // Lookups of keys the tables lack read as no labels.
            for (NodeHandle a : ref.ordered_nodes) {
                if (!ref.node_concepts.contains(a)) {
                    EXPECT_TRUE(node_labels(built->node_concepts, a).empty());
                }
                // Tries the ordered pairs, both directions and a node with itself, since an edge
                // from a to b says nothing about one from b to a.
                for (NodeHandle b : ref.ordered_nodes)
                    if (!ref.edge_roles.contains({a, b})) {
                        EXPECT_TRUE(edge_labels(built->edge_roles, a, b).empty());
                    }
            }
            // Counts only the runs that had a relevant fact. Of 800 runs, from 400 seeds with two
            // vocabularies each, more than 600 must qualify, or the comparison would be mostly of
            // empty tables.
            compared += ref.fact_count > 0;
        }
    }
    EXPECT_GT(compared, 600);
}

}  // namespace blocking_projection_random_test
