// The pairwise-distinct successor search: chosen cases, its step limit and
// polls, and agreement with a brute-force search over small random states.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "existentials_test_support.hpp"
#include "semantic_solver_support.hpp"

namespace exist_test {
namespace existentials_distinct_test {

// Each test starts from a state holding one root x, whose successors are counted. Tests add nodes
// and facts to the state first, then query through search or found, which both run against the
// fixture's shared index, state and context.
struct ExistentialsDistinct : ExistFixture {
    NodeHandle x;
    void SetUp() override { x = root(s); }
    void add(uint32_t predicate, std::vector<NodeHandle> args) { store_test::fact(s, predicate, std::move(args)); }
    lib::ComponentResult<bool> search(uint32_t id, std::optional<uint32_t> cardinality = {}) {
        // The cardinality is changed on a local copy of the entry, so one indexed restriction can
        // be asked for 0, 1, 2 or 3 successors within a single test without touching the index.
        ExistentialIndexEntry e = entry(id);
        if (cardinality) e.cardinality = *cardinality;
        return search_pairwise_distinct_successors(index, s, context, e, x);
    }
    bool found(uint32_t id, std::optional<uint32_t> cardinality = {}) {
        auto r = search(id, cardinality);
        // A search error is recorded as a test failure here before false is returned, so
        // EXPECT_FALSE(found(...)) cannot pass merely because the search broke.
        EXPECT_TRUE(r.ok()) << error_of(r);
        return r.ok() && r.value();
    }
};

TEST_F(ExistentialsDistinct, ChainOfInequalitiesGivesTwoButNotThree) {
    NodeHandle y1 = child(s, x), y2 = child(s, x), y3 = child(s, x);
    for (NodeHandle y : {y1, y2, y3}) {
        add(R, {x, y});
        add(B, {y});
    }
    // Inequality is not transitive: y1 differs from y2 and y2 from y3, which gives pairs for two
    // witnesses, but three witnesses need all three pairs, and y1 with y3 is still open. Adding
    // that pair completes the triple. A cardinality of 0 holds without any witness.
    add(Neq, {y1, y2});
    add(Neq, {y2, y3});
    EXPECT_TRUE(found(MinRB2, 2));
    EXPECT_FALSE(found(MinRB2, 3));
    add(Neq, {y1, y3});
    EXPECT_TRUE(found(MinRB2, 3));
    EXPECT_TRUE(found(MinRB2, 0));
}

// The canonical order puts the node created first in front, here y1. The reversed fact on its own
// leaves the pair undecided, so the search must look up one fixed order and not try both.
TEST_F(ExistentialsDistinct, InequalityCountsOnlyInCanonicalOrder) {
    NodeHandle y1 = child(s, x), y2 = child(s, x);
    for (NodeHandle y : {y1, y2}) {
        add(R, {x, y});
        add(B, {y});
    }
    add(Neq, {y2, y1});  // not the canonical order of the pair
    EXPECT_FALSE(found(MinRB2));
    add(Neq, {y1, y2});
    EXPECT_TRUE(found(MinRB2));
}

TEST_F(ExistentialsDistinct, MergedTargetsCountOnceAndOneSuccessorNeedsNoDistinctness) {
    NodeHandle y1 = root(s), y2 = root(s);
    add(R, {x, y1});
    add(R, {x, y2});
    add(B, {y1});
    add(B, {y2});
    // After the merge both R facts lead to the same representative, so there is one witness where
    // there were two edges. Asking for two fails, while asking for one succeeds without any Neq
    // fact, since a single witness has no pair to compare.
    ASSERT_TRUE(store::merge_nodes_in_store(s, y1, y2, std::vector<uint32_t>{}).ok());
    EXPECT_FALSE(found(MinRB2, 2));
    EXPECT_TRUE(found(MinRB2, 1));
    EXPECT_EQ(s.core.nodes.nodes[y2.slot]->lifecycle, store::NodeLifecycle::merged);
}

TEST_F(ExistentialsDistinct, FillerAndRoleMustBothHold) {
    NodeHandle y1 = child(s, x), y2 = child(s, x), y3 = child(s, x);
    add(R, {x, y1});
    add(B, {y1});
    add(S, {x, y2});  // wrong role
    add(B, {y2});
    add(R, {x, y3});  // no filler
    // Both inequalities involving y1 are present, so a missing distinctness fact cannot explain
    // the failure: y2 drops out by its role and y3 by its filler, leaving y1 as the single
    // witness.
    add(Neq, {y1, y2});
    add(Neq, {y1, y3});
    EXPECT_FALSE(found(MinRB2));
    EXPECT_TRUE(found(MinRB2, 1));
}

// Two blocked nodes differ only in their parent. The kid is a child of x and still counts as its
// successor; the stranger hangs under another root, so it is ignored while blocked and counts
// again once the block is lifted.
TEST_F(ExistentialsDistinct, BlockedSuccessorsCountOnlyAsChildrenOfTheNode) {
    NodeHandle other = root(s);
    NodeHandle kid = child(s, x), stranger = child(s, other);
    add(R, {x, kid});
    add(A, {kid});
    add(S, {x, stranger});
    add(A, {stranger});
    ASSERT_TRUE(store::set_node_blocked(s, kid, other, true).ok());
    ASSERT_TRUE(store::set_node_blocked(s, stranger, other, true).ok());
    EXPECT_TRUE(found(SomeRA));
    EXPECT_FALSE(found(SomeSA));
    ASSERT_TRUE(store::set_node_blocked(s, stranger, std::nullopt, false).ok());
    EXPECT_TRUE(found(SomeSA));
    // The blocking manager's blocked or cached assignments count as well.
    context.assignment_blocked = [&](NodeHandle n) { return n == stranger; };
    EXPECT_FALSE(found(SomeSA));
}

TEST_F(ExistentialsDistinct, TopAndBottomRoles) {
    NodeHandle y1 = root(s), y2 = root(s);
    // A concrete node sits in the state while the top object role is expanded, and the search must
    // pass over it without an error. No role facts are added for the top role: y1 and y2 are
    // reached just by being object nodes.
    concrete(s);
    add(B, {y1});
    add(B, {y2});
    EXPECT_FALSE(found(MinTopB2));
    add(Neq, {y1, y2});
    EXPECT_TRUE(found(MinTopB2));  // the top role reaches every object node
    add(R, {x, y1});
    add(A, {y1});
    EXPECT_FALSE(found(SomeBottomA));  // the bottom role reaches none
}

TEST_F(ExistentialsDistinct, ObjectRoleIntoAConcreteNodeIsAnInvariantError) {
    NodeHandle c = concrete(s);
    // The store refuses nothing about sorts; the search must.
    ASSERT_TRUE(store::add_fact(s, R, std::vector<NodeHandle>{x, c}, std::vector<uint32_t>{}, true, std::nullopt).ok());
    // The node has no A fact, yet the search reports an error and not a plain false, so the sort
    // of a target matters even when the filler would have ruled it out.
    expect_component_error(search(SomeRA), lib::ComponentErrorKind::invariant, "object role points to a concrete node");
}

TEST_F(ExistentialsDistinct, DataSuccessorsWithDifferentLiteralsAreDistinctWithoutInequality) {
    NodeHandle c1 = concrete(s), c2 = concrete(s), c3 = concrete(s);
    // Keys are literal identities and values are the nodes standing for them. c1 and c2 have
    // different identities, which makes them distinct with no DNeq fact. c3 has an identity but no
    // D fact from x, so it cannot raise the count, not even after c1 and c2 are merged.
    engine.rules.data_identity_nodes =
        std::make_shared<const rules::RuleNodeMap>(rules::RuleNodeMap{{0, c1}, {1, c2}, {2, c3}});
    for (NodeHandle c : {c1, c2}) {
        add(D, {x, c});
        add(DR, {c});
    }
    EXPECT_TRUE(found(MinDDR2));
    // Merged, the two successors are one node carrying both values.
    ASSERT_TRUE(store::merge_nodes_in_store(s, c1, c2, std::vector<uint32_t>{}).ok());
    EXPECT_FALSE(found(MinDDR2));
}

TEST_F(ExistentialsDistinct, DataSuccessorsWithoutLiteralsNeedAnInequality) {
    NodeHandle c1 = concrete(s), c2 = concrete(s);
    for (NodeHandle c : {c1, c2}) {
        add(D, {x, c});
        add(DR, {c});
    }
    EXPECT_FALSE(found(MinDDR2));
    add(DNeq, {c1, c2});
    EXPECT_TRUE(found(MinDDR2));
    NodeHandle o = root(s);
    ASSERT_TRUE(store::add_fact(s, D, std::vector<NodeHandle>{x, o}, std::vector<uint32_t>{}, true, std::nullopt).ok());
    // c1 and c2 already satisfy the cardinality of two, but the wrongly sorted target still turns
    // the answer into an error; witnesses found elsewhere do not hide a broken edge.
    expect_component_error(search(MinDDR2), lib::ComponentErrorKind::invariant, "data role points to an object node");
}

TEST_F(ExistentialsDistinct, LiteralValueAgainstARangeIsNotGuessed) {
    // Whether a literal lies in a data range needs the datatype runtime; the
    // search fails with a clear feature error instead of answering.
    NodeHandle c = concrete(s);
    engine.rules.data_identity_nodes = std::make_shared<const rules::RuleNodeMap>(rules::RuleNodeMap{{0, c}});
    // The node gets a literal identity and a D edge but deliberately no DR fact, and search passes
    // no datatype runtime. A DR fact would settle the filler directly and the unanswerable
    // question would never come up.
    add(D, {x, c});
    auto r = search(MinDDR2, 1);
    ASSERT_FALSE(r.ok());
    lib::NativeError reported = native_error_from_expansion_failure(context, r.error());
    EXPECT_EQ(reported.code, "FEATURE_NOT_IMPLEMENTED");
    EXPECT_EQ(reported.kind, lib::ExceptionKind::FeatureNotImplementedError);
    // A literal-free successor simply does not satisfy the range.
    NodeHandle plain = concrete(s);
    engine.rules.data_identity_nodes = std::make_shared<const rules::RuleNodeMap>();
    add(D, {x, plain});
    EXPECT_FALSE(found(MinDDR2, 1));
    // A filler that is not a data range is a broken program.
    ExistentialIndexEntry bad = entry(MinDDR2);
    bad.filler = A;
    bad.cardinality = 1;
    expect_component_error(search_pairwise_distinct_successors(index, s, context, bad, x),
                           lib::ComponentErrorKind::invariant, "predicate is not a unary data range");
}

// Data successors carrying literal values but no filler fact: the datatype
// runtime decides whether the value lies in the filler's range.
struct ExistentialsDistinctByValue : ExistentialsDistinct {
    datatype_tableau::DatatypeRuntime runtime;
    rules::RuleNodeMap identities;
    void SetUp() override {
        ExistentialsDistinct::SetUp();
        namespace dt = datatypes::semantic_solver::testing;
        runtime.model.ranges.push_back(dt::read_node(dt::integers(0, 10)));
        // DR is tied to entry 0 of the ranges, the integers from 0 to 10 added just above, with
        // positive polarity. Tests flip the polarity or clear this map to change what the filler
        // means.
        runtime.range_predicates = {{DR, {0, true}}};
        runtime.enabled = true;
    }
    // The search reads a snapshot of the identities, not this member. Whoever edits the map must
    // publish again before searching, or the search still works with the earlier copy.
    void publish() { engine.rules.data_identity_nodes = std::make_shared<const rules::RuleNodeMap>(identities); }
    // A concrete successor of x standing for the literal `payload`.
    NodeHandle successor(uint32_t identity, datatypes::DecodedLiteralPayload payload) {
        // The identity links the two sides: the engine maps it to the node, the runtime maps it to
        // the payload. No DR fact is added, so membership has to come from the payload.
        NodeHandle c = concrete(s);
        identities[identity] = c;
        runtime.literal_payloads[identity].push_back(std::move(payload));
        publish();
        add(D, {x, c});
        return c;
    }
    NodeHandle integer_successor(uint32_t identity, long value) {
        datatypes::SemanticLiteral literal;
        literal.value = datatypes::semantic_solver::testing::integer(value);
        literal.datatype_iri = "http://www.w3.org/2001/XMLSchema#integer";
        return successor(identity, std::move(literal));
    }
    lib::ComponentResult<bool> by_value(uint32_t cardinality, uint32_t filler = DR) {
        ExistentialIndexEntry e = entry(MinDDR2);
        e.cardinality = cardinality;
        e.filler = filler;
        // Unlike the inherited search helper, this call hands over the runtime, which is what lets
        // a literal be tested against the range.
        return search_pairwise_distinct_successors(index, s, context, e, x, &runtime);
    }
    bool holds(uint32_t cardinality) {
        auto r = by_value(cardinality);
        EXPECT_TRUE(r.ok()) << error_of(r);
        return r.ok() && r.value();
    }
};

// Only values inside the range become witnesses, so 20 never adds to the count. With 5 alone the
// answer is yes for one and no for two; adding 10 moves the boundary to yes for two and no for
// three.
TEST_F(ExistentialsDistinctByValue, LiteralInsideTheRangeSatisfiesTheFiller) {
    integer_successor(0, 20);  // outside [0, 10]
    EXPECT_FALSE(holds(1));
    integer_successor(1, 5);
    EXPECT_TRUE(holds(1));
    EXPECT_FALSE(holds(2));
    integer_successor(2, 10);  // the bound itself is inside
    EXPECT_TRUE(holds(2));     // 5 and 10 are distinct values without an inequality fact
    EXPECT_FALSE(holds(3));
}

TEST_F(ExistentialsDistinctByValue, NegatedRangeInvertsMembership) {
    // With negative polarity the filler holds for values outside 0 to 10. So 5 gives no witness,
    // -3 gives the first and 11 the second.
    runtime.range_predicates[DR].positive = false;
    integer_successor(0, 5);
    EXPECT_FALSE(holds(1));
    integer_successor(1, -3);
    EXPECT_TRUE(holds(1));
    integer_successor(2, 11);
    EXPECT_TRUE(holds(2));
}

TEST_F(ExistentialsDistinctByValue, FirstIdentityInOrderDecidesForAMergedNode) {
    NodeHandle inside = integer_successor(0, 5);
    NodeHandle outside = integer_successor(1, 20);
    // The merged node carries identities 0 and 1, with the values 5 and 20, which disagree about
    // the range. The lower identity is consulted, so the positive filler holds and the negated one
    // fails; if identity 1 decided, both answers would be reversed.
    ASSERT_TRUE(store::merge_nodes_in_store(s, outside, inside, std::vector<uint32_t>{}).ok());
    EXPECT_TRUE(holds(1));  // identity 0 (value 5) decides, whichever node survived
    runtime.range_predicates[DR].positive = false;
    EXPECT_FALSE(holds(1));
}

TEST_F(ExistentialsDistinctByValue, IdentityWithoutPayloadDoesNotSatisfy) {
    NodeHandle c = concrete(s);
    identities[4] = c;  // the runtime knows no literal for identity 4
    // A missing payload counts as not satisfying the filler and is not an error, in contrast to an
    // opaque literal, which the runtime does know but cannot evaluate.
    publish();
    add(D, {x, c});
    EXPECT_FALSE(holds(1));
}

TEST_F(ExistentialsDistinctByValue, OpaqueLiteralIsAnUnsupportedDatatype) {
    datatypes::OpaqueLiteral opaque;
    opaque.datatype_iri = "http://example.org/unknown";
    successor(0, opaque);
    const std::string message = "opaque literal semantics cannot be evaluated: http://example.org/unknown";
    auto r = by_value(1);
    expect_component_error(r, lib::ComponentErrorKind::invalid, message);
    ASSERT_FALSE(r.ok());
    // The conversion turns the generic invalid error into a reported one with its own code, keeps
    // the message unchanged and exposes the datatype IRI as a separate detail.
    lib::NativeError reported = native_error_from_expansion_failure(context, r.error());
    EXPECT_EQ(reported.code, "UNSUPPORTED_DATATYPE");
    EXPECT_EQ(reported.message, message);
    EXPECT_EQ(reported.details.at("datatype_iri"), "http://example.org/unknown");
}

TEST_F(ExistentialsDistinctByValue, FillerUnknownToTheRuntimeIsAnInvariantError) {
    runtime.range_predicates.clear();
    integer_successor(0, 5);
    expect_component_error(by_value(1), lib::ComponentErrorKind::invariant, "predicate is not a unary data range");
}

TEST_F(ExistentialsDistinct, NaryTupleMustMatchRolePositions) {
    NodeHandle c1 = concrete(s), c2 = concrete(s);
    add(D, {x, c1});
    add(E, {x, c2});
    // Roles and tuple positions correspond: D reaches c1 and E reaches c2, so only the row (c1,
    // c2) fits. The reversed row uses the same nodes but fails at both positions.
    add(Pair, {c2, c1});
    EXPECT_FALSE(found(NaryDE));
    add(Pair, {c1, c2});
    EXPECT_TRUE(found(NaryDE));
    // One poll per role and one per row of the filler.
    control.polls = 0;
    EXPECT_TRUE(found(NaryDE));
    EXPECT_EQ(control.polls, 2u + 2u);
    // One bottom role empties its position and defeats the whole tuple, even though the D edge and
    // a matching row exist. With the top data role in both positions, the Pair rows over concrete
    // nodes are enough.
    ExistentialIndexEntry bottom = entry(NaryDE);
    bottom.roles = {kRoleD, kBottomData};
    auto r = search_pairwise_distinct_successors(index, s, context, bottom, x);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value());
    ExistentialIndexEntry top = entry(NaryDE);
    top.roles = {kTopData, kTopData};
    auto t = search_pairwise_distinct_successors(index, s, context, top, x);
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(t.value());
}

TEST_F(ExistentialsDistinct, FactLookupsRefuseRepeatedPositionsAndNonBinaryRoleRows) {
    // Both bindings name position 0 with the same node, so they do not contradict each other; the
    // repetition alone is refused.
    const store::FactBinding twice[2] = {{0, x}, {0, x}};
    expect_component_error(find_bound_fact_rows(s, R, twice), lib::ComponentErrorKind::invalid,
                           "expansion fact bindings repeat a position");
    store::FactRowView unary;
    unary.arguments = std::span(&x, 1);
    expect_component_error(role_row_targets(std::vector<store::FactRowView>{unary}),
                           lib::ComponentErrorKind::invariant, "role extension row is not binary");
}

TEST(ExistentialsDistinctWalk, LimitFiresWithItsNameAndPollsAtTheStride) {
    CountingControl control;
    auto engine = engine_test::bare_engine();
    ExpansionContext context{engine, control, {}, {}};
    // With no pair ever distinct, the walk cannot succeed early and must exhaust its candidates or
    // its budget. 100 candidates form 4950 pairs, and 10,000 form nearly 50 million, so each
    // budget used here runs out first. The error reports the first step beyond the limit, 1001 for
    // a limit of 1000.
    auto never = [](size_t, size_t) -> lib::ComponentResult<bool> { return false; };
    auto r = search_distinct_combination(100, 3,
                                         ExpansionLimits{.max_distinct_search_steps = 1000,
                                                         .distinct_search_poll_stride = 256,
                                                         .max_witnesses_per_obligation = 1},
                                         context, never);
    expect_component_limit(r, "pairwise-distinct successor search limit exceeded", "max_distinct_search_steps", 1001,
                           1000);
    EXPECT_EQ(control.polls, 3u);  // steps 256, 512 and 768

    control.polls = 0;
    auto full = search_distinct_combination(10'000, 3, ExpansionLimits{}, context, never);
    expect_component_limit(full, "pairwise-distinct successor search limit exceeded", "max_distinct_search_steps",
                           10'000'001, 10'000'000);
    EXPECT_EQ(control.polls, 10'000'000u / 256u);

    control.polls = 0;
    // The poll counter is reset first because the failure point depends on it. The control's
    // refusal must come back as a cancellation well before the step limit is reached.
    control.fail_at = 2;
    auto cancelled = search_distinct_combination(10'000, 3, ExpansionLimits{}, context, never);
    expect_component_error(cancelled, lib::ComponentErrorKind::cancelled, "interrupted");
}

TEST(ExistentialsDistinctWalk, AgreesWithBruteForceCliqueSearch) {
    CountingControl control;
    auto engine = engine_test::bare_engine();
    ExpansionContext context{engine, control, {}, {}};
    std::mt19937 rng(7103);
    for (int round = 0; round < 3000; ++round) {
        const size_t m = rng() % 8;
        // Sizes run from 0 to 7 and the wanted count from 2 to 5, so some rounds ask for more
        // members than exist and must answer no. The fixed seed makes a failing round repeatable.
        const uint64_t needed = 2 + rng() % 4;
        std::vector<std::vector<bool>> distinct(m, std::vector<bool>(m, false));
        const unsigned density = rng() % 100;
        for (size_t i = 0; i < m; ++i)
            for (size_t j = i + 1; j < m; ++j) distinct[i][j] = distinct[j][i] = (rng() % 100) < density;
        bool expected = false;
        // Each mask is one subset of the candidates. For three candidates and two wanted, the
        // masks 3, 5 and 6 are examined, and one whose members are all pairwise distinct settles
        // the answer.
        for (uint32_t mask = 0; mask < (1u << m) && !expected; ++mask) {
            if (uint64_t(std::popcount(mask)) != needed) continue;
            bool clique = true;
            for (size_t i = 0; i < m; ++i)
                for (size_t j = i + 1; j < m; ++j)
                    if ((mask >> i & 1) && (mask >> j & 1) && !distinct[i][j]) clique = false;
            expected = clique;
        }
        auto r = search_distinct_combination(m, needed, ExpansionLimits{}, context,
                                             [&](size_t a, size_t b) -> lib::ComponentResult<bool> {
                                                 EXPECT_GT(a, b);  // a candidate is tested against earlier members
                                                 return bool(distinct[a][b]);
                                             });
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.value(), expected) << "round " << round;
    }
}

TEST_F(ExistentialsDistinct, IndexLimitsReachTheSearch) {
    for (int i = 0; i < 10; ++i) {
        NodeHandle y = child(s, x);
        add(R, {x, y});
        add(B, {y});
    }
    // Limits are given when the index is built, and the search takes them from there. No Neq facts
    // exist among the ten successors, so the walk finds nothing and stops at step 51.
    index = build_index(false, ExpansionLimits{.max_distinct_search_steps = 50});
    expect_component_limit(search(MinRB2, 3), "pairwise-distinct successor search limit exceeded",
                           "max_distinct_search_steps", 51, 50);
}

// ---- random states against an independent search ----------------------------------------

// Representative by walking the arena's links directly.
std::optional<NodeHandle> brute_representative(const TableauState& s, NodeHandle n) {
    // The hop limit turns a cycle of representative links into an empty result instead of an
    // endless loop. A handle that no longer matches the node stored in its slot also gives
    // nothing, as does a chain ending in an inactive node.
    for (int guard = 0; guard < 1000; ++guard) {
        if (n.slot >= s.core.nodes.nodes.size() || !s.core.nodes.nodes[n.slot]) return std::nullopt;
        const store::TableauNode& node = *s.core.nodes.nodes[n.slot];
        if (node.handle != n) return std::nullopt;
        if (!node.representative) {
            if (node.lifecycle != store::NodeLifecycle::active) return std::nullopt;
            return n;
        }
        n = *node.representative;
    }
    return std::nullopt;
}

bool brute_fact(const TableauState& s, uint32_t predicate, std::vector<NodeHandle> args) {
    // Every row is scanned, so the answer does not depend on the lookups being tested. Inactive
    // rows are skipped, and the argument lists must agree in length as well as content.
    for (uint32_t id = 0; id < s.core.facts.rows.size(); ++id) {
        auto row = store::fact_row_at(s.core.facts, id).value();
        if (row.active && row.predicate_id == predicate &&
            std::equal(row.arguments.begin(), row.arguments.end(), args.begin(), args.end()))
            return true;
    }
    return false;
}

std::set<uint32_t> brute_identities(const TableauState& s, const rules::RuleNodeMap& map, NodeHandle n) {
    // Identities are gathered through representatives, so a merged node collects those of all its
    // parts: if 0 maps to c1 and 1 to c2, merging the two yields both 0 and 1.
    std::set<uint32_t> out;
    for (const auto& [id, node] : map)
        if (brute_representative(s, node) == n) out.insert(id);
    return out;
}

bool brute_search(const TableauState& s, NodeHandle x, uint32_t role, uint32_t filler, uint32_t inequality,
                  bool data, const rules::RuleNodeMap& identities, uint32_t n) {
    if (n == 0) return true;
    std::vector<NodeHandle> successors;
    for (uint32_t id = 0; id < s.core.facts.rows.size(); ++id) {
        auto row = store::fact_row_at(s.core.facts, id).value();
        // The source is compared by its raw handle, which works because the random states never
        // merge x; targets may be merged and are resolved to their representatives.
        if (!row.active || row.predicate_id != role || row.arguments[0] != x) continue;
        auto rep = brute_representative(s, row.arguments[1]);
        if (!rep) continue;
        const store::TableauNode& node = *s.core.nodes.nodes[rep->slot];
        if (!data && node.blocker && node.parent != x) continue;
        if (!brute_fact(s, filler, {*rep})) continue;
        if (std::find(successors.begin(), successors.end(), *rep) == successors.end()) successors.push_back(*rep);
    }
    auto creation = [&](NodeHandle h) { return s.core.nodes.nodes[h.slot]->creation_id; };
    auto distinct = [&](NodeHandle a, NodeHandle b) {
        // The pair is put into creation order before the fact lookup, so a reversed inequality
        // fact does not count. For data nodes literal identities can also decide, but only when
        // both nodes have some; a node without a literal stays undecided.
        if (creation(b) < creation(a)) std::swap(a, b);
        if (brute_fact(s, inequality, {a, b})) return true;
        if (!data) return false;
        auto ia = brute_identities(s, identities, a), ib = brute_identities(s, identities, b);
        if (ia.empty() || ib.empty()) return false;
        for (uint32_t id : ia)
            if (ib.contains(id)) return false;
        return true;
    };
    const size_t m = successors.size();
    // All subsets of the requested size are tried. At most six successors arise in the random
    // states, so there are no more than 64 masks.
    for (uint32_t mask = 0; mask < (1u << m); ++mask) {
        if (uint32_t(std::popcount(mask)) != n) continue;
        bool ok = true;
        for (size_t i = 0; i < m && ok; ++i)
            for (size_t j = i + 1; j < m && ok; ++j)
                if ((mask >> i & 1) && (mask >> j & 1)) ok = distinct(successors[i], successors[j]);
        if (ok) return true;
    }
    return false;
}

TEST(ExistentialsDistinctRandom, AgreesWithBruteForceOverRandomStates) {
    std::mt19937 rng(1103);
    int positives = 0, rounds = 0;
    for (int round = 0; round < 600; ++round) {
        const bool data = round % 3 == 2;
        TableauState s = store::new_tableau_state();
        NodeHandle x = root(s);
        NodeHandle other = root(s);
        std::vector<NodeHandle> nodes;
        const size_t count = 1 + rng() % 6;
        for (size_t i = 0; i < count; ++i)
            nodes.push_back(data ? concrete(s) : (rng() % 3 == 0 ? child(s, other) : child(s, x)));
        const uint32_t role = data ? D : R, filler = data ? DR : B, inequality = data ? DNeq : Neq;
        for (NodeHandle y : nodes) {
            // About one in five nodes lacks the role edge. Data nodes always receive the filler
            // fact, because this test supplies no datatype runtime and a literal without that fact
            // would make the search fail.
            if (rng() % 5 != 0) store_test::fact(s, role, {x, y});
            if (data || rng() % 4 != 0) store_test::fact(s, filler, {y});
        }
        rules::RuleNodeMap identities;
        if (data)
            for (uint32_t id = 0; id < 4; ++id)
                if (rng() % 2) identities[id] = nodes[rng() % nodes.size()];
        for (int merges = rng() % 3; merges > 0; --merges) {
            NodeHandle a = nodes[rng() % nodes.size()], b = nodes[rng() % nodes.size()];
            // Earlier merges may have retired either node, so both are resolved first, and a pair
            // that already shares a representative is skipped.
            auto ra = store::resolve_active_representative(s.core.nodes, a);
            auto rb = store::resolve_active_representative(s.core.nodes, b);
            if (ra.ok() && rb.ok() && ra->handle != rb->handle) {
                ASSERT_TRUE(store::merge_nodes_in_store(s, ra->handle, rb->handle, std::vector<uint32_t>{}).ok());
            }
        }
        std::vector<NodeHandle> active;
        for (NodeHandle y : nodes)
            if (store::get_active_node(s.core.nodes, y).ok()) active.push_back(y);
        // Both orders of a pair are drawn independently, so some states hold only the reversed
        // fact, which neither search may count. Facts are added after the merges, between nodes
        // that are still active.
        for (size_t i = 0; i < active.size(); ++i)
            for (size_t j = 0; j < active.size(); ++j)
                if (i != j && rng() % 3 == 0) store_test::fact(s, inequality, {active[i], active[j]});
        if (!data)
            for (NodeHandle y : active)
                if (rng() % 4 == 0) {
                    ASSERT_TRUE(store::set_node_blocked(s, y, other, true).ok());
                }

        // The engine is built only now because it takes the identities as they stand; the map must
        // be complete before this point.
        auto engine = engine_test::bare_engine({}, identities, checked_predicates(program_predicates()));
        CountingControl control;
        ExpansionContext context{engine, control, {}, {}};
        ExistentialExpansionIndex index = build_index();
        ExistentialIndexEntry e = index.at_least.at(data ? MinDDR2 : MinRB2);
        e.cardinality = rng() % 5;
        auto r = search_pairwise_distinct_successors(index, s, context, e, x);
        ASSERT_TRUE(r.ok()) << error_of(r) << " round " << round;
        const bool expected = brute_search(s, x, role, filler, inequality, data, identities, e.cardinality);
        ASSERT_EQ(r.value(), expected) << "round " << round << " n " << e.cardinality;
        positives += expected;
        ++rounds;
    }
    // Both answers must be well represented for the comparison to mean much.
    EXPECT_GT(positives, rounds / 5);
    // All 600 rounds have been counted by now, so the positives must lie strictly between 120 and
    // 480.
    EXPECT_LT(positives, rounds * 4 / 5);
}

}  // namespace existentials_distinct_test
}  // namespace exist_test
