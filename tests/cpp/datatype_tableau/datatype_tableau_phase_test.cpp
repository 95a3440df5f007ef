// The datatype runtime, the collection of datatype rows into components with
// their fingerprint, and the datatype phase on hand-built tableau states.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "datatype_tableau/decisions.hpp"
#include "datatype_tableau/phase.hpp"
#include "semantic_solver_support.hpp"

namespace tarnwick::datatype_tableau {
namespace datatype_tableau_phase_test {

using namespace datatypes::semantic_solver::testing;
using datatypes::DataValue;
using store::NodeHandle;

// Drives the datatype code on tableau states built by hand, from single rows up to the whole
// phase, and also builds the runtime from a clause program. A Fixture pairs an engine state with a
// runtime; tests add nodes, facts and literals to it and then collect components, take a
// fingerprint or run the phase. The random tests hold the shortcuts, which are the change journal,
// the partial collection and the memo of decisions, against a full recomputation of the same
// state. The predicate numbers below get their meaning in the Fixture constructor, so the two have
// to change together.
constexpr uint32_t kInIntegers = 10;     // ranges[0] = integers [1, 2]
constexpr uint32_t kNotIntegers = 11;    // complement of ranges[0]
constexpr uint32_t kInA = 12;            // ranges[1] = {"a"}
constexpr uint32_t kDangling = 13;       // ranges[7]: no such range
constexpr uint32_t kDistinct = 20;       // data inequality
constexpr uint32_t kOther = 30;          // not a datatype predicate

// Wraps the ranges in a model record and returns its JSON text, the form in which a clause program
// carries them. A range's position in the vector is the ID that predicates refer to.
std::string model_payload(std::vector<datatypes::RangeWire> ranges) {
    datatypes::ModelWire m;
    m.data_ranges = std::move(ranges);
    m.record = "datatype_semantic_model";
    m.schema_version = 1;
    std::string out;
    EXPECT_TRUE(datatypes::write_model_wire_json(m, out).ok());
    return out;
}

// The datatype is integer whatever the value, so callers pass integer values.
datatypes::SemanticLiteral semantic(DataValue value) {
    datatypes::SemanticLiteral literal;
    literal.value = std::move(value);
    literal.datatype_iri = xsd("integer");
    return literal;
}

// An engine state and a datatype runtime that belong together. Both live as long as the fixture,
// so facts, merges, branches and the memo of an earlier pass carry over from one call of phase()
// to the next.
struct Fixture {
    native_tableau::EngineState state;
    DatatypeRuntime runtime;
    Fixture() {
        state.tableau = store::new_tableau_state();
        // The order of these two calls gives the integers ID 0 and the enumeration ID 1, which the
        // predicate map below relies on.
        runtime.model.ranges.push_back(read_node(integers(1, 2)));
        runtime.model.ranges.push_back(read_node(enumeration_wire({string_literal("a")})));
        // Each predicate maps to a range ID and a sign, where false asks for a value outside the
        // range. ID 7 has no entry among the two ranges, so its predicate can be stored as a fact
        // and fails only when the range is looked up.
        runtime.range_predicates = {{kInIntegers, {0, true}}, {kNotIntegers, {0, false}}, {kInA, {1, true}},
                                    {kDangling, {7, true}}};
        runtime.inequality_predicates = {kDistinct};
        // A runtime that is not enabled makes the phase return without evaluating anything.
        runtime.enabled = true;
    }
    // Adds a concrete node, the kind that datatype constraints require. In a fresh fixture the
    // creation IDs count up from 0, and several tests use them directly as the expected variables.
    NodeHandle node() {
        return store::create_tableau_node(state.tableau, store::NodeKind::concrete, std::nullopt, false, std::nullopt,
                                          std::nullopt, std::nullopt)
            .value();
    }
    // Adds a row and returns its ID. The levels are the branch levels the fact depends on, so the
    // default means it holds at the root; a level should only be named after its branch has been
    // pushed.
    uint32_t fact(uint32_t predicate, std::vector<NodeHandle> args, std::vector<uint32_t> levels = {}) {
        auto added = store::add_fact(state.tableau, predicate, args, levels, false, std::nullopt);
        // The error is read only on failure, since a success holds none.
        EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().message);
        return added.value().row_id;
    }
    // A literal with value `value` standing on a new node.
    NodeHandle literal(uint32_t identity, DataValue value) {
        NodeHandle n = node();
        // The identity is the index into this vector, so a gap leaves default handles for the
        // identities in between. That happens in the random tests, where only some nodes are
        // literals.
        if (runtime.literal_source_nodes.size() <= identity) runtime.literal_source_nodes.resize(identity + 1);
        runtime.literal_source_nodes[identity] = n;
        runtime.literal_payloads[identity].push_back(semantic(std::move(value)));
        return n;
    }
    // The state is passed by reference, so a clash and the memo of the pass stay in the fixture
    // for the test to read.
    lib::NativeResult<DatatypePhaseOutcome> phase(lib::OperationControl& control) {
        return run_datatype_phase(state, &runtime, control);
    }
};

// Writes each number as four bytes, low byte first, as the fingerprint's input does: 5 becomes 05
// 00 00 00.
std::string u32le(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// Builds the expected fingerprint by hand from the tag, a zero byte and the body. The tag is
// spelled out instead of taken from the library's constant, so changing that constant makes the
// fingerprint tests fail.
std::array<uint8_t, 32> tagged(const std::string& body) {
    std::string bytes = "tarnwick:native-datatype-state:v1";
    bytes.push_back('\0');
    return common::sha256_digest(std::string_view(bytes + body));
}

// The fingerprint is compared with bytes written out by hand, first for a state with nothing to
// read and then for a single row, so a change of its layout shows here.
TEST(DatatypeTableauRows, FingerprintCoversExactlyTheRowsAndLiteralsRead) {
    Fixture f;
    NodeHandle a = f.node(), b = f.node(), c = f.node();
    // These rows use predicates 30 to 34, which the runtime does not know. They must leave no
    // trace in the fingerprint, but they take row IDs 0 to 4, so the row added later gets ID 5.
    for (uint32_t i = 0; i < 5; ++i) f.fact(kOther + i, {a, b});
    f.literal(0, integer(1));  // its node has no datatype row: not read
    auto empty = collect_datatype_components(f.runtime, f.state.tableau);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->components.empty());
    EXPECT_EQ(empty->fingerprint, tagged(""));

    // Two branches are pushed so that the fact below can depend on level 1.
    ASSERT_TRUE(store::push_branch(f.state.tableau, store::BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    ASSERT_TRUE(store::push_branch(f.state.tableau, store::BranchChoiceKind::ground_disjunction, {0, 1}, 1, {}, ::tarnwick::lib::unlimited_control()).ok());
    const uint32_t row = f.fact(7, {c}, {1});
    // Predicate 7 becomes a range predicate only after its row was stored. Collection looks
    // predicates up in the map when it runs, so the row counts from now on.
    f.runtime.range_predicates[7] = {0, true};
    auto one = collect_datatype_components(f.runtime, f.state.tableau);
    ASSERT_TRUE(one.ok());
    // The row ID and the node's slot are written as plain numbers in the expected bytes, so both
    // are checked first.
    ASSERT_EQ(row, 5u);
    ASSERT_EQ(c.slot, 2u);
    // The words begin with row ID 5 and predicate 7 and end with the node's slot and generation.
    // Because the generation is included, a reused slot does not look like the old node.
    EXPECT_EQ(one->fingerprint, tagged(u32le({5, 7, 1, 1, 1, 1, 2, c.generation})));

    // A merge of the row's node changes the fingerprint though no row did.
    ASSERT_TRUE(store::merge_nodes_in_store(f.state.tableau, a, c, {}).ok());
    auto merged = collect_datatype_components(f.runtime, f.state.tableau);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    EXPECT_NE(merged->fingerprint, one->fingerprint);
    // The fingerprint can also be taken without building components. Both ways must give one
    // value, or a pass that compares them would skip wrongly or not at all.
    auto merged_alone = datatype_state_fingerprint(f.runtime, f.state.tableau);
    ASSERT_TRUE(merged_alone.ok());
    EXPECT_EQ(*merged_alone, merged->fingerprint);
    ASSERT_EQ(merged->components.size(), 1u);
    EXPECT_EQ(merged->components[0].variables, (std::vector<uint32_t>{0}));  // a's creation ID
}

// The creation order makes w, x, y and z the variables 0 to 3. Two inequalities chain x, y and z
// into one component, while w stands alone with its two range rows.
TEST(DatatypeTableauRows, ComponentsJoinByInequalityAndTakeLiteralValues) {
    Fixture f;
    NodeHandle w = f.node();
    NodeHandle x = f.literal(0, integer(2));
    NodeHandle y = f.node(), z = f.node();
    // The rows of w are added last although w is the oldest node, so the expected order of the
    // components shows that they are sorted by smallest variable and not by first row.
    const uint32_t r1 = f.fact(kDistinct, {x, y});
    const uint32_t r2 = f.fact(kInIntegers, {x});
    const uint32_t r3 = f.fact(kDistinct, {y, z});
    const uint32_t r4 = f.fact(kNotIntegers, {w});
    const uint32_t r5 = f.fact(kInA, {w});
    auto collected = collect_datatype_components(f.runtime, f.state.tableau);
    ASSERT_TRUE(collected.ok()) << collected.error().message;
    ASSERT_EQ(collected->components.size(), 2u);
    const auto& first = collected->components[0];  // seeded by w, created first
    EXPECT_EQ(first.variables, (std::vector<uint32_t>{0}));
    ASSERT_EQ(first.range_constraints.size(), 2u);
    // Constraints follow row order, so the complement, added first, comes before the enumeration.
    // The sign comes from the predicate map and not from the row.
    EXPECT_FALSE(first.range_constraints[0].positive);
    EXPECT_TRUE(first.range_constraints[1].positive);
    EXPECT_EQ(first.participant_rows, (std::vector<uint32_t>{r4, r5}));
    const auto& second = collected->components[1];
    EXPECT_EQ(second.variables, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(second.inequalities.size(), 2u);
    // The literal at x contributes a value although no row states it. It is taken up because x
    // occurs in a row, and it adds no row to the participants.
    ASSERT_EQ(second.value_constraints.size(), 1u);
    EXPECT_EQ(second.value_constraints[0].variable, 1u);
    EXPECT_EQ(second.participant_rows, (std::vector<uint32_t>{r1, r2, r3}));
}

// Random sets of range and inequality rows over many nodes against a
// brute-force grouping: the components are the connected groups of the
// inequality graph over the nodes that occur in a row, ordered by their
// smallest node, each with its rows in row order.
TEST(DatatypeTableauRows, ComponentsMatchABruteForceGroupingOnRandomRows) {
    std::mt19937 rng(31);
    for (int round = 0; round < 150; ++round) {
        Fixture f;
        const uint32_t n = 1 + rng() % 30;
        std::vector<NodeHandle> nodes;
        // About a quarter of the nodes are literals. Each uses its index as identity, and in a
        // fresh fixture the index is also the creation ID, so i can stand for node, identity and
        // variable below.
        for (uint32_t i = 0; i < n; ++i)
            nodes.push_back(rng() % 4 == 0 ? f.literal(i, integer(static_cast<long>(rng() % 3))) : f.node());
        struct Row {
            uint32_t id;
            bool range;
            uint32_t a, b;
        };
        std::vector<Row> rows;
        const uint32_t count = rng() % 40;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t a = rng() % n, b = rng() % n;
            if (rng() % 2) {
                const uint32_t predicate = rng() % 2 ? kInIntegers : kNotIntegers;
                rows.push_back({f.fact(predicate, {nodes[a]}), true, a, a});
            } else {
                // Here a and b may be equal, which gives an inequality of a node with itself. It
                // still puts the node into a component.
                rows.push_back({f.fact(kDistinct, {nodes[a], nodes[b]}), false, a, b});
            }
        }
        std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.id < y.id; });
        // The same fact can be drawn twice and come back with one row ID; it has to count as one
        // row, and unique needs the sort above to see such repeats side by side.
        rows.erase(std::unique(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.id == y.id; }),
                   rows.end());
        // Brute force: label propagation until nothing changes.
        std::vector<uint32_t> label(n);
        // A node that occurs in no row belongs to no component, even if it carries a literal.
        std::vector<bool> used(n, false);
        for (uint32_t i = 0; i < n; ++i) label[i] = i;
        for (const Row& r : rows) used[r.a] = used[r.b] = true;
        // The smaller label spreads along each row until a pass changes nothing. With rows (1,2)
        // and (0,1), the first pass gives node 2 label 1 and node 1 label 0, the second gives node
        // 2 label 0, and the third confirms it. Each group ends with its smallest member as label.
        for (bool changed = true; changed;) {
            changed = false;
            for (const Row& r : rows) {
                const uint32_t m = std::min(label[r.a], label[r.b]);
                if (label[r.a] != m || label[r.b] != m) {
                    label[r.a] = label[r.b] = m;
                    changed = true;
                }
            }
        }
        std::vector<uint32_t> order;  // component labels by smallest member
        for (uint32_t i = 0; i < n; ++i)
            if (used[i] && label[i] == i) order.push_back(i);
        auto collected = collect_datatype_components(f.runtime, f.state.tableau);
        ASSERT_TRUE(collected.ok()) << collected.error().message;
        auto alone = datatype_state_fingerprint(f.runtime, f.state.tableau);
        ASSERT_TRUE(alone.ok()) << alone.error().message;
        EXPECT_EQ(*alone, collected->fingerprint) << "round " << round;
        // The loop below indexes the components by position in the expected order, so a different
        // count has to stop the test here.
        ASSERT_EQ(collected->components.size(), order.size()) << "round " << round;
        for (size_t c = 0; c < order.size(); ++c) {
            const TableauDatatypeComponent& got = collected->components[c];
            std::vector<uint32_t> variables, ranges, participants, values;
            std::vector<std::pair<uint32_t, uint32_t>> inequalities;
            for (uint32_t i = 0; i < n; ++i)
                if (used[i] && label[i] == order[c]) {
                    variables.push_back(i);
                    // A literal's value belongs to the component only because its node is used,
                    // which the enclosing condition has already established.
                    if (f.runtime.literal_payloads.count(i)) values.push_back(i);
                }
            for (const Row& r : rows) {
                // Testing one end is enough, since both ends of a row share a label once
                // propagation has settled.
                if (label[r.a] != order[c]) continue;
                participants.push_back(r.id);
                if (r.range)
                    ranges.push_back(r.a);
                else
                    inequalities.emplace_back(r.a, r.b);
            }
            EXPECT_EQ(got.variables, variables) << "round " << round;
            EXPECT_EQ(got.participant_rows, participants) << "round " << round;
            std::vector<uint32_t> got_ranges, got_values;
            std::vector<std::pair<uint32_t, uint32_t>> got_inequalities;
            for (const auto& r : got.range_constraints) got_ranges.push_back(r.variable);
            for (const auto& v : got.value_constraints) got_values.push_back(v.variable);
            for (const auto& e : got.inequalities) got_inequalities.emplace_back(e.left, e.right);
            EXPECT_EQ(got_ranges, ranges) << "round " << round;
            EXPECT_EQ(got_values, values) << "round " << round;
            EXPECT_EQ(got_inequalities, inequalities) << "round " << round;
        }
    }
}

// Each block breaks one precondition of collection. The first two also ask for the fingerprint
// alone, which must refuse such a state too, because the phase may consult it without building
// components.
TEST(DatatypeTableauRows, MalformedRowsAndOpaqueLiteralsAreRefused) {
    {
        Fixture f;
        NodeHandle x = f.node(), y = f.node(), z = f.node();
        // The store accepts three arguments for the predicate; that an inequality has two is
        // checked when the row is collected.
        f.fact(kDistinct, {x, y, z});
        auto out = collect_datatype_components(f.runtime, f.state.tableau);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().code, "NATIVE_WIRE_INVALID");
        EXPECT_EQ(out.error().message, "datatype inequality row must have exactly two arguments");
        auto alone = datatype_state_fingerprint(f.runtime, f.state.tableau);
        ASSERT_FALSE(alone.ok());
        EXPECT_EQ(alone.error().message, out.error().message);
    }
    {
        Fixture f;
        NodeHandle x = f.node();
        // The literal is registered by hand because the fixture's helper stores literals with a
        // known value, and this one has to stay opaque.
        f.runtime.literal_source_nodes.push_back(x);
        datatypes::OpaqueLiteral opaque;
        opaque.datatype_iri = "http://example.org/unknown";
        f.runtime.literal_payloads[0].push_back(opaque);
        // The row is what causes the literal to be read. Without one, a literal on the node is
        // passed over, as in the fingerprint test.
        f.fact(kInIntegers, {x});
        auto out = collect_datatype_components(f.runtime, f.state.tableau);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().code, "UNSUPPORTED_DATATYPE");
        EXPECT_EQ(out.error().details.at("datatype_iri"), "http://example.org/unknown");
        auto alone = datatype_state_fingerprint(f.runtime, f.state.tableau);
        ASSERT_FALSE(alone.ok());
        EXPECT_EQ(alone.error().code, "UNSUPPORTED_DATATYPE");
    }
    {
        Fixture f;
        // A root node is not concrete, so a range row on it has no data value to constrain.
        NodeHandle object = store::create_tableau_node(f.state.tableau, store::NodeKind::root, std::nullopt, false,
                                                       std::nullopt, std::nullopt, std::nullopt)
                                .value();
        f.fact(kInIntegers, {object});
        auto out = collect_datatype_components(f.runtime, f.state.tableau);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().message, "datatype constraints require active concrete nodes");
    }
}

// The blocks cover the ways a pass can end: disabled, satisfiable, skipped as unchanged, and in a
// clash that depends on no branch.
TEST(DatatypeTableauPhase, SkipsUnchangedStatesAndInstallsRootClashes) {
    CountingControl counting;
    {   // Disabled: the queue is emptied, nothing is read.
        Fixture f;
        f.runtime.enabled = false;
        // The entry gives the disabled pass something to clear, so the empty queue below is a
        // result of the call.
        ASSERT_TRUE(store::enqueue_integer(f.state.tableau, store::IntegerQueue::datatype_components, 4, {0}).ok());
        f.fact(kInIntegers, {f.node()});
        auto out = f.phase(counting);
        ASSERT_TRUE(out.ok());
        EXPECT_FALSE(out->evaluated);
        EXPECT_TRUE(f.state.tableau.core.datatype_components.entries.empty());
    }
    {   // Satisfiable twice: the second call is skipped by the fingerprint.
        Fixture f;
        NodeHandle x = f.node(), y = f.node();
        f.fact(kInIntegers, {x});
        f.fact(kInIntegers, {y});
        f.fact(kDistinct, {x, y});
        // Two unequal nodes in [1, 2] can take 1 and 2, so the single component is satisfiable and
        // the pass leaves a memo for the next call to compare with.
        auto first = f.phase(counting);
        ASSERT_TRUE(first.ok()) << first.error().message;
        EXPECT_EQ(first->components_solved, 1u);
        EXPECT_TRUE(first->evaluated);
        EXPECT_FALSE(first->clash);
        EXPECT_TRUE(f.state.datatype_memo.present);
        auto second = f.phase(counting);
        ASSERT_TRUE(second.ok());
        EXPECT_FALSE(second->evaluated);
        EXPECT_EQ(second->components_solved, 0u);
        // A third node in [1, 2] unequal to both: no values left.
        NodeHandle z = f.node();
        f.fact(kInIntegers, {z});
        f.fact(kDistinct, {x, z});
        f.fact(kDistinct, {y, z});
        // Copied before the pass, to show below that a clash does not overwrite the memo. A memo
        // of an unsatisfiable state would let a later call skip it as if it had been satisfied.
        const auto memo = f.state.datatype_memo;
        auto third = f.phase(counting);
        ASSERT_TRUE(third.ok()) << third.error().message;
        EXPECT_TRUE(third->clash);
        // The clash is optional, so it must be present before the lines below look into it.
        ASSERT_TRUE(f.state.tableau.core.clash);
        // Depends on no branch: a clash with empty levels, not an error.
        EXPECT_TRUE(f.state.tableau.core.clash->dependency.empty());
        EXPECT_EQ(f.state.tableau.core.clash->kind, store::ClashKind::datatype_unsatisfiable);
        // Three range rows and three inequality rows take part; with any one of them gone, the
        // values 1 and 2 would be enough.
        EXPECT_EQ(f.state.tableau.core.clash->participants.size(), 6u);
        EXPECT_EQ(f.state.datatype_memo, memo);
    }
    {   // A literal outside its range, at the root.
        Fixture f;
        // The value 5 lies outside [1, 2], so the literal and one range row already contradict
        // each other without any inequality.
        NodeHandle five = f.literal(0, integer(5));
        f.fact(kInIntegers, {five});
        auto out = f.phase(counting);
        ASSERT_TRUE(out.ok()) << out.error().message;
        EXPECT_TRUE(out->clash);
        EXPECT_TRUE(f.state.tableau.core.clash->dependency.empty());
    }
}

// The phase learns from the tableau's change journal that nothing it reads
// changed, and then skips without walking. Over random rows (with supports
// that grow), merges of concrete nodes, rows of other predicates, row
// removals and backtracks, a journal that calls the state unchanged since a
// mark must find the fingerprint taken at that mark; and the memo of
// decisions must give the answers of deciding every component afresh.
TEST(DatatypeTableauPhase, JournalShortcutAndDecisionMemoAgreeWithTheFullProcedure) {
    // These counters show at the end that both answers of the journal came up often, so that the
    // assertions inside the loop were really put to use.
    uint64_t unchanged = 0, changed = 0, remembered_answers = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        Fixture f;
        Fixture fresh;  // the same steps, decided without a memo
        // Only f gets a memo of decisions. The other fixture leaves it unset and so decides each
        // component anew.
        f.runtime.decisions = std::make_shared<DatatypeDecisionMemo>();
        std::vector<NodeHandle> nodes, fresh_nodes;
        // Adds a node of the same kind to both fixtures, so one index names corresponding nodes in
        // both lists. Adding to one list alone would pair up unrelated nodes from then on.
        auto add_node = [&](bool concrete) {
            if (concrete) {
                nodes.push_back(f.node());
                fresh_nodes.push_back(fresh.node());
            } else {
                auto object = [](Fixture& x) {
                    return store::create_tableau_node(x.state.tableau, store::NodeKind::root, std::nullopt, false,
                                                      std::nullopt, std::nullopt, std::nullopt)
                        .value();
                };
                nodes.push_back(object(f));
                fresh_nodes.push_back(object(fresh));
            }
        };
        // Indices 2 and 5 become root nodes and the other four concrete ones, so there are nodes
        // of both kinds from the first step.
        for (int i = 0; i < 6; ++i) add_node(i % 3 != 2);
        // A position in the journal together with the fingerprint the state had there. The lineage
        // goes with the position, since a position alone does not say which journal it belongs to.
        struct Mark {
            uint64_t lineage, position;
            DatatypeStateFingerprint fingerprint;
        };
        std::vector<Mark> marks;
        CountingControl counting;
        for (int step = 0; step < 60; ++step) {
            // The lists keep their handles after a merge or a backtrack, so a drawn index may name
            // a node that is gone or no longer active. Operations are applied only to nodes that
            // pass this check.
            auto live = [&](uint32_t i) {
                auto* n = store::find_live_node(f.state.tableau.core.nodes, nodes[i]);
                return n && n->lifecycle == store::NodeLifecycle::active;
            };
            auto concrete = [&](uint32_t i) {
                return live(i) && store::find_live_node(f.state.tableau.core.nodes, nodes[i])->kind ==
                                      store::NodeKind::concrete;
            };
            const uint32_t a = pick(nodes.size()), b = pick(nodes.size());
            const uint32_t branches = static_cast<uint32_t>(f.state.tableau.branches.size());
            std::vector<uint32_t> levels;
            // Half of the time the fact depends on one existing branch; drawing below the branch
            // count keeps the level valid.
            if (branches > 0 && pick(2)) levels.push_back(pick(branches));
            // Applies one step to both fixtures, each with its own handles. The random choices are
            // made before the call, because a draw inside op would run twice and give the two
            // states different steps.
            auto both = [&](auto&& op) {
                op(f, nodes);
                op(fresh, fresh_nodes);
            };
            switch (pick(9)) {
                case 0:
                case 1: {
                    const uint32_t predicate = pick(2) ? kInIntegers : kNotIntegers;
                    if (concrete(a))
                        both([&](Fixture& x, std::vector<NodeHandle>& ns) { x.fact(predicate, {ns[a]}, levels); });
                    break;
                }
                case 2:
                    if (concrete(a) && concrete(b) && a != b)
                        both([&](Fixture& x, std::vector<NodeHandle>& ns) { x.fact(kDistinct, {ns[a], ns[b]}, levels); });
                    break;
                case 3:
                    // Rows of other predicates may stand on any active node, of either kind. The
                    // datatype code does not read them, so they are changes that the journal may
                    // report as leaving its state unchanged.
                    if (live(a))
                        both([&](Fixture& x, std::vector<NodeHandle>& ns) { x.fact(kOther, {ns[a]}, levels); });
                    break;
                case 4:
                    if (concrete(a) && concrete(b) && a != b) {
                        both([&](Fixture& x, std::vector<NodeHandle>& ns) {
                            ASSERT_TRUE(store::merge_nodes_checked(x.state.tableau, ns[a], ns[b], {}).ok());
                        });
                    }
                    break;
                case 5:
                    add_node(pick(2));
                    break;
                case 6:
                    both([&](Fixture& x, std::vector<NodeHandle>&) {
                        ASSERT_TRUE(store::push_branch(x.state.tableau, store::BranchChoiceKind::ground_disjunction,
                                                       {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control())
                                        .ok());
                    });
                    break;
                case 7: {
                    auto rows = store::collect_active_fact_rows(f.state.tableau.core.facts).value();
                    if (!rows.empty()) {
                        // The row is drawn from f and removed by ID from both. This works because
                        // the same steps in the same order give the rows the same IDs.
                        const uint32_t row = rows[pick(rows.size())];
                        both([&](Fixture& x, std::vector<NodeHandle>&) {
                            ASSERT_TRUE(store::deactivate_fact_row(x.state.tableau, row).ok());
                        });
                    }
                    break;
                }
                default:
                    if (branches > 0) {
                        // Restoring takes the state back to an earlier branch and so undoes rows,
                        // merges and nodes made since. This is where a journal shortcut could
                        // wrongly trust a mark from the abandoned part.
                        const uint32_t level = pick(branches);
                        both([&](Fixture& x, std::vector<NodeHandle>&) {
                            ASSERT_TRUE(store::restore_branch_level(x.state.tableau, level).ok());
                        });
                    }
                    break;
            }
            // Taken by reading the rows, this is the truth that each earlier mark is held against.
            auto now = datatype_state_fingerprint(f.runtime, f.state.tableau);
            ASSERT_TRUE(now.ok()) << now.error().message;
            for (const Mark& mark : marks) {
                auto same = datatype_state_since(f.runtime, f.state.tableau, mark.lineage, mark.position);
                ASSERT_TRUE(same.ok());
                // Only this answer is a promise. A journal that says changed although the
                // fingerprint is the same costs a walk but no correctness, so that case is counted
                // and not asserted.
                if (*same == DatatypeStateSince::unchanged) {
                    ++unchanged;
                    ASSERT_EQ(*now, mark.fingerprint) << "step " << step;
                } else {
                    ++changed;
                }
            }
            // The mark is stored after the comparison, so the next step is the first that can
            // differ from it.
            marks.push_back({f.state.tableau.core.journal.lineage(), f.state.tableau.core.journal.size(), *now});
            if (marks.size() > 64) marks.erase(marks.begin());
            // The phase runs on about a third of the steps, so several changes can pile up between
            // passes. A state that already has a clash is not given to it.
            if (pick(3) == 0 && !f.state.tableau.core.clash) {
                auto kept = f.phase(counting);
                // The full procedure: no memo of decisions and no fingerprint
                // of an earlier pass to skip by.
                fresh.state.datatype_memo.present = false;
                auto full = fresh.phase(counting);
                // An error is an acceptable result only if both fixtures give one; there is then
                // no outcome to compare.
                ASSERT_EQ(kept.ok(), full.ok());
                if (!kept.ok()) continue;
                ASSERT_EQ(kept->clash, full->clash) << "step " << step;
                remembered_answers += kept->components_solved;
                if (kept->clash) {
                    // A remembered decision must also bring back the right branch levels. With the
                    // same verdict but other levels, the search would backtrack to the wrong
                    // place.
                    EXPECT_EQ(f.state.tableau.core.clash->dependency, fresh.state.tableau.core.clash->dependency);
                    // This leaves the loop over steps: the clash stays in the state, so the phase
                    // would not run on it again.
                    break;
                }
            }
        }
    }
    EXPECT_GT(unchanged, 300u);  // the shortcut is taken often
    EXPECT_GT(changed, 300u);    // and refused often
    EXPECT_GT(remembered_answers, 50u);
}

// Everything of a component the solver reads, as one comparable text.
std::string describe(const TableauDatatypeComponent& c) {
    std::string out = "v";
    auto list = [&out](const std::vector<uint32_t>& xs) {
        out += "[";
        for (uint32_t x : xs) out += std::to_string(x) + ",";
        out += "]";
    };
    list(c.variables);
    // A range constraint on variable 3 with range 0, positive and at level 1 reads " r3:0+[1,]"; a
    // minus marks the complement. The lists keep their order, so two components with the same
    // constraints in another order give different texts.
    for (const auto& r : c.range_constraints) {
        out += " r" + std::to_string(r.variable) + ":" + std::to_string(r.range_id) + (r.positive ? "+" : "-");
        list(r.levels);
    }
    for (const auto& v : c.value_constraints) {
        out += " l" + std::to_string(v.variable);
        list(v.levels);
    }
    for (const auto& e : c.inequalities) {
        out += " d" + std::to_string(e.left) + "/" + std::to_string(e.right);
        list(e.levels);
    }
    // The row IDs close the text, so equal constraints that come from different rows are told
    // apart.
    out += " p";
    list(c.participant_rows);
    return out;
}

// The shortcut of a pass after a change: the components around the nodes the
// journal names must be exactly the whole collection's components of those
// nodes, in its order, and every other component of the whole collection must
// be one the collection at the mark held already, so that its decision still
// stands.
TEST(DatatypeTableauRows, ComponentsAroundChangedNodesAreTheWholeCollectionsOwn) {
    // Counts how often a partial collection was compared, how many components lay outside it, and
    // how often the journal could not name the changed nodes.
    uint64_t compared = 0, untouched = 0, refused = 0;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        Fixture f;
        std::vector<NodeHandle> nodes;
        uint32_t identities = 0;
        // Literals stand on nodes made before any branch, which no restore
        // takes away.
        auto add_node = [&](bool literal) {
            // A literal takes the first case. Otherwise one draw in three gives a root node, and
            // the other two fall to the default and give a concrete one.
            switch (literal ? 0 : 1 + pick(3)) {
                case 0: nodes.push_back(f.literal(identities++, integer(static_cast<long>(pick(3))))); break;
                case 1:
                    nodes.push_back(store::create_tableau_node(f.state.tableau, store::NodeKind::root, std::nullopt,
                                                               false, std::nullopt, std::nullopt, std::nullopt)
                                        .value());
                    break;
                default: nodes.push_back(f.node()); break;
            }
        };
        for (int i = 0; i < 8; ++i) add_node(pick(3) == 0);
        // A journal position together with the text of each component that the whole collection
        // held there.
        struct Mark {
            uint64_t lineage, position;
            std::vector<std::string> components;
        };
        std::vector<Mark> marks;
        for (int step = 0; step < 80; ++step) {
            auto concrete = [&](uint32_t i) {
                auto* n = store::find_live_node(f.state.tableau.core.nodes, nodes[i]);
                return n && n->lifecycle == store::NodeLifecycle::active && n->kind == store::NodeKind::concrete;
            };
            const uint32_t a = pick(static_cast<uint32_t>(nodes.size()));
            const uint32_t b = pick(static_cast<uint32_t>(nodes.size()));
            const uint32_t branches = static_cast<uint32_t>(f.state.tableau.branches.size());
            std::vector<uint32_t> levels;
            if (branches > 0 && pick(2)) levels.push_back(pick(branches));
            switch (pick(10)) {
                case 0:
                case 1:
                    if (concrete(a)) f.fact(pick(2) ? kInIntegers : kNotIntegers, {nodes[a]}, levels);
                    break;
                case 2:
                case 3:
                    if (concrete(a) && concrete(b) && a != b) f.fact(kDistinct, {nodes[a], nodes[b]}, levels);
                    break;
                case 4:
                    if (concrete(a)) f.fact(kOther, {nodes[a]}, levels);
                    break;
                case 5:
                    if (concrete(a) && concrete(b) && a != b) {
                        // The merge carries the drawn levels, so rows can come to depend on a
                        // branch through the merge as well as through their own facts.
                        ASSERT_TRUE(store::merge_nodes_checked(f.state.tableau, nodes[a], nodes[b], levels).ok());
                    }
                    break;
                case 6: add_node(false); break;
                case 7:
                    ASSERT_TRUE(store::push_branch(f.state.tableau, store::BranchChoiceKind::ground_disjunction, {0, 1},
                                                   0, {}, ::tarnwick::lib::unlimited_control())
                                    .ok());
                    break;
                case 8: {
                    auto rows = store::collect_active_fact_rows(f.state.tableau.core.facts).value();
                    if (!rows.empty()) {
                        ASSERT_TRUE(store::deactivate_fact_row(f.state.tableau, rows[pick(rows.size())]).ok());
                    }
                    break;
                }
                default:
                    if (branches > 0) {
                        ASSERT_TRUE(store::restore_branch_level(f.state.tableau, pick(branches)).ok());
                    }
                    break;
            }
            // The whole collection is the reference. Its texts are made once per step and compared
            // with each mark, and they are stored as the next mark below.
            auto whole = collect_datatype_components(f.runtime, f.state.tableau);
            ASSERT_TRUE(whole.ok()) << whole.error().message;
            std::vector<std::string> now;
            for (const auto& c : whole->components) now.push_back(describe(c));
            for (const Mark& mark : marks) {
                auto read = datatype_changes_since(f.runtime, f.state.tableau, mark.lineage, mark.position);
                ASSERT_TRUE(read.ok()) << read.error().message;
                const auto& changed = read->nodes;
                // No list means that the journal cannot say which nodes changed since the mark, so
                // there is no partial collection to check. An empty list is a different answer:
                // nothing changed, so each component has to be found in the mark.
                if (!changed) {
                    ++refused;
                    continue;
                }
                // Components name their variables by creation ID and the journal's list holds
                // handles, so the handles are translated first. Each one must still be active, or
                // the lookup has no value.
                std::vector<uint32_t> created;
                for (NodeHandle n : *changed)
                    created.push_back(store::get_active_node(f.state.tableau.core.nodes, n).value()->creation_id);
                auto around = collect_datatype_components_around(f.runtime, f.state.tableau, *changed);
                ASSERT_TRUE(around.ok()) << around.error().message;
                std::vector<std::string> expected, got;
                for (size_t c = 0; c < whole->components.size(); ++c) {
                    const auto& vs = whole->components[c].variables;
                    // A component counts as touched if it contains at least one changed node. The
                    // binary search relies on the variables being sorted, which is a rule for
                    // components.
                    const bool touched = std::any_of(created.begin(), created.end(), [&](uint32_t id) {
                        return std::binary_search(vs.begin(), vs.end(), id);
                    });
                    if (touched) {
                        expected.push_back(now[c]);
                    } else {
                        ++untouched;
                        // The text must match word for word, levels and row IDs included. A
                        // component that changed without any of its nodes being named would keep
                        // an outdated decision, and this is the line that would show it.
                        EXPECT_NE(std::find(mark.components.begin(), mark.components.end(), now[c]),
                                  mark.components.end())
                            << "step " << step << ": an untouched component that the mark did not hold: " << now[c];
                    }
                }
                for (const auto& c : around->components) got.push_back(describe(c));
                // Comparing the vectors checks the order too. The phase stops at the first
                // unsatisfiable component, so another order could report another clash.
                EXPECT_EQ(got, expected) << "step " << step;
                ++compared;
            }
            marks.push_back({f.state.tableau.core.journal.lineage(), f.state.tableau.core.journal.size(), now});
            // Each step compares with all stored marks, so only the 16 latest are kept and the
            // oldest is dropped.
            if (marks.size() > 16) marks.erase(marks.begin());
        }
    }
    // Low counts would mean that the random steps hardly reached the comparisons above, and the
    // test would then pass without showing much.
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(untouched, 2000u);
    EXPECT_GT(refused, 100u);
}

// A decision is found again for the same constraints over other nodes, as
// long as the variables keep their order; the order itself is part of it.
TEST(DatatypeTableauPhase, DecisionsAreRememberedByTheOrderOfTheirVariables) {
    // The range always lies on x, while the variables are sorted whichever of the two is larger.
    // Swapping the arguments therefore moves the range to the other position.
    auto component = [](uint32_t x, uint32_t y) {
        TableauDatatypeComponent c;
        c.variables = {std::min(x, y), std::max(x, y)};
        c.range_constraints.push_back({{0}, x, 0, true});
        c.inequalities.push_back({{1}, x, y});
        return c;
    };
    DatatypeDecisionMemo memo;
    // In the stored component, 3 has rank 0 and 8 has rank 1, with the range on rank 0. The
    // component over 40 and 90 has the same ranks and finds the decision; with 90 and 40 exchanged
    // the range lies on rank 1 and it does not.
    memo.remember_decision(component(3, 8), DatatypeDecision{{0, 1}, false});
    auto moved = memo.decision(component(40, 90));
    ASSERT_TRUE(moved.has_value());
    EXPECT_FALSE(moved->satisfiable);
    EXPECT_EQ(moved->dependency_levels, (std::vector<uint32_t>{0, 1}));
    EXPECT_FALSE(memo.decision(component(90, 40)).has_value()) << "the range lies on the other variable";
    TableauDatatypeComponent outside = component(3, 8);
    // Variable 5 is not among 3 and 8, so it has no rank to stand for it. If such IDs were dropped
    // from the key, the lookup with 6 below would find this decision.
    outside.range_constraints[0].variable = 5;
    memo.remember_decision(outside, DatatypeDecision{{}, true});
    TableauDatatypeComponent other_outside = component(3, 8);
    other_outside.range_constraints[0].variable = 6;
    EXPECT_FALSE(memo.decision(other_outside).has_value()) << "unranked keys keep their IDs";
}

// The component of a is satisfiable, that of b contradicts itself, and that of c is never reached,
// which is why two components are counted as solved.
TEST(DatatypeTableauPhase, StopsAtTheFirstUnsatisfiableComponentWithItsLevels) {
    CountingControl counting;
    Fixture f;
    ASSERT_TRUE(store::push_branch(f.state.tableau, store::BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
    ASSERT_TRUE(store::push_branch(f.state.tableau, store::BranchChoiceKind::ground_disjunction, {0, 1}, 1, {}, ::tarnwick::lib::unlimited_control()).ok());
    NodeHandle a = f.node(), b = f.node(), c = f.node();
    f.fact(kInIntegers, {a}, {0});
    const uint32_t in = f.fact(kInIntegers, {b}, {0});
    const uint32_t out_row = f.fact(kNotIntegers, {b}, {1});
    f.fact(kInA, {c}, {1});
    auto out = f.phase(counting);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->components_solved, 2u);
    EXPECT_TRUE(out->clash);
    ASSERT_TRUE(f.state.tableau.core.clash);
    // The two rows of b depend on levels 0 and 1, and the clash has to carry both. The rows of a
    // and c are not among its participants, although they are at the same levels.
    EXPECT_EQ(f.state.tableau.core.clash->dependency, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(f.state.tableau.core.clash->participants, (std::vector<uint32_t>{in, out_row}));
    // An unsatisfiable pass stores no memo, so a later pass over this state is not skipped.
    EXPECT_FALSE(f.state.datatype_memo.present);
}

TEST(DatatypeTableauPhase, ErrorsKeepTheirCodes) {
    {
        Fixture f;
        // The fact itself is accepted, since the store does not look at ranges; the phase fails
        // when it compiles range 7.
        f.fact(kDangling, {f.node()});
        CountingControl counting;
        auto out = f.phase(counting);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().code, "NATIVE_DATATYPE_INVALID");
        EXPECT_EQ(out.error().message, "data-range ID is dangling");
    }
    // Each of the four values has to interrupt the pass, and none may leave a memo behind. With
    // one, the next call would take a state that was never fully decided for one already found
    // satisfiable.
    for (uint64_t fail_at = 1; fail_at <= 4; ++fail_at) {
        Fixture f;
        f.fact(kInIntegers, {f.node()});
        CountingControl counting(fail_at);
        auto out = f.phase(counting);
        ASSERT_FALSE(out.ok()) << fail_at;
        EXPECT_EQ(out.error().code, "REASONER_INTERRUPTED") << fail_at;
        EXPECT_FALSE(f.state.datatype_memo.present);
    }
}

// Each case breaks one rule on the shape of a component, and the exact message shows which check
// refused it.
TEST(DatatypeTableauPhase, ComponentShapeChecks) {
    using datatypes::semantic_solver::DatatypeComponent;
    struct Case {
        const char* name;
        DatatypeComponent component;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "semantic datatype components require at least one variable"});
    DatatypeComponent unsorted;
    // The list is in order but repeats a value, so a check for ascending order that allowed equal
    // neighbours would let it through.
    unsorted.variables = {2, 2};
    cases.push_back({"unsorted", std::move(unsorted), "semantic datatype variables must be sorted and unique"});
    DatatypeComponent outside;
    outside.variables = {1, 2};
    // Variable 3 is not one of 1 and 2, and an inequality that names it has nothing to constrain
    // inside this component.
    outside.inequalities.push_back({{}, 1, 3});
    cases.push_back({"outside", std::move(outside),
                     "semantic datatype constraint references a variable outside its component"});
    DatatypeComponent many;
    // The bound is included, so the component gets 1,000,001 variables.
    for (uint32_t v = 0; v <= 1'000'000; ++v) many.variables.push_back(v);
    cases.push_back({"variables", std::move(many), "native datatype resource limit exceeded: max_variables"});
    for (const Case& test : cases) {
        auto status = check_datatype_component_shape(test.component);
        ASSERT_FALSE(status.ok()) << test.name;
        EXPECT_EQ(status.error().message, test.message) << test.name;
    }
}

TEST(DatatypeTableauPhase, RangeCompilationChargesEveryConstraintAndCapsDistinctRanges) {
    using datatypes::semantic_solver::RangeConstraint;
    using datatypes::semantic_solver::SolverStepCounter;
    // One list of range IDs with the two allowances it runs under. A null limit expects success
    // and compares the number of compiled ranges; otherwise the observed value at the refusal is
    // compared.
    struct Case {
        const char* name;
        std::vector<uint32_t> range_ids;
        uint64_t max_steps;
        uint64_t max_compiled;
        const char* limit;  // null: the loop succeeds
        uint64_t observed;
        uint64_t compiled;  // ranges compiled on success
    };
    // Range 7 is dangling: a limit that fires before it is looked up proves
    // the allowance is checked before compiling, not after.
    const std::vector<Case> cases = {
        {"steps at the budget", {0, 0, 0, 1, 1}, 5, 10, nullptr, 0, 2},
        {"one step over the budget", {0, 0, 0, 1, 1, 0}, 5, 10, "max_semantic_compile_steps", 6, 0},
        {"repeated IDs are charged, not compiled", {1, 1, 1, 1}, 4, 1, nullptr, 0, 1},
        {"distinct ranges at the allowance", {0, 1, 0, 1}, 10, 2, nullptr, 0, 2},
        {"one distinct range over the allowance", {0, 1, 0, 7}, 10, 2, "max_compiled_ranges", 3, 0},
    };
    for (const Case& test : cases) {
        Fixture f;
        std::vector<RangeConstraint> constraints;
        for (uint32_t id : test.range_ids) constraints.push_back({{}, 0, id, true});
        CountingControl counting;
        datatypes::DatatypeControl control(counting);
        SolverStepCounter budget("max_semantic_compile_steps", control, test.max_steps, 64);
        // Each constraint costs one step, but a range is compiled only at its first occurrence.
        // With IDs 0, 1, 0, 7 and an allowance of two ranges, 0 and 1 are compiled, the second 0
        // is reused, and 7 would be the third, so the limit reports 3. With six constraints and
        // five steps, the sixth charge reports 6.
        auto compiled = compile_component_ranges(f.runtime, constraints, budget, control, test.max_compiled);
        if (test.limit == nullptr) {
            ASSERT_TRUE(compiled.ok()) << test.name << ": " << compiled.error().message;
            EXPECT_EQ(compiled->size(), test.compiled) << test.name;
            // Repeated IDs are charged as well, so the steps equal the number of constraints and
            // not the number of ranges.
            EXPECT_EQ(budget.steps, test.range_ids.size()) << test.name;
            continue;
        }
        ASSERT_FALSE(compiled.ok()) << test.name;
        const datatypes::DatatypeError& error = compiled.error();
        EXPECT_TRUE(datatypes::is_datatype_resource_limit(error)) << test.name;
        EXPECT_STREQ(error.limit, test.limit) << test.name;
        EXPECT_EQ(error.message, std::string("native datatype resource limit exceeded: ") + test.limit) << test.name;
        EXPECT_EQ(error.observed, test.observed) << test.name;
        // The conversion must keep the name of the limit in the details and replace the datatype
        // error by the general resource code.
        const lib::NativeError native = lib::native_error_from_datatype_error(error);
        EXPECT_EQ(native.code, "RESOURCE_LIMIT") << test.name;
        EXPECT_EQ(native.details.at("limit"), test.limit) << test.name;
    }
    // The allowance lets a dangling ID through to its lookup.
    Fixture f;
    CountingControl counting;
    datatypes::DatatypeControl control(counting);
    SolverStepCounter budget("max_semantic_compile_steps", control, 10, 64);
    auto dangling = compile_component_ranges(f.runtime, {{{}, 0, 0, true}, {{}, 0, 1, true}, {{}, 0, 7, true}}, budget,
                                             control, 3);
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message, "data-range ID is dangling");
}

// At the sizes the phase uses: a component may hold 5,000,000 constraints,
// which is exactly what the compile budget allows, so the budget is a
// backstop that the constraint limit always reaches first.
TEST(DatatypeTableauPhase, ConstraintLimitComesBeforeTheCompileBudget) {
    using datatypes::semantic_solver::DatatypeComponent;
    using datatypes::semantic_solver::SolverStepCounter;
    Fixture f;
    DatatypeComponent component;
    component.variables = {0};
    // All the constraints name range 0, so it is compiled once and the rest of the loop only
    // charges steps and finds it again.
    component.range_constraints.assign(datatypes::kMaxConstraints, {{}, 0, 0, true});
    ASSERT_TRUE(check_datatype_component_shape(component).ok());
    CountingControl counting;
    datatypes::DatatypeControl control(counting);
    SolverStepCounter budget("max_semantic_compile_steps", control, datatypes::kMaxSemanticCompileSteps, 64);
    auto compiled = compile_component_ranges(f.runtime, component.range_constraints, budget, control,
                                             datatypes::kMaxCompiledRanges);
    ASSERT_TRUE(compiled.ok()) << compiled.error().message;
    EXPECT_EQ(compiled->size(), 1u);
    EXPECT_EQ(budget.steps, 5'000'000u);
    // The budget is now used up exactly. One more step must fail and report the total it would
    // have reached, 5,000,001.
    auto over = datatypes::semantic_solver::charge_solver_step(budget);
    ASSERT_FALSE(over.ok());
    EXPECT_STREQ(over.error().limit, "max_semantic_compile_steps");
    EXPECT_EQ(over.error().observed, 5'000'001u);
    EXPECT_EQ(over.error().allowed, 5'000'000u);

    // One constraint more, of any kind, fails the shape check.
    component.range_constraints.pop_back();
    // An equality takes the place of the removed range constraint, so the total is back at the
    // limit and still passes. The count constraint then goes one over, which shows that the kinds
    // are added together and not limited separately.
    component.equalities.push_back({{}, 0, 0});
    ASSERT_TRUE(check_datatype_component_shape(component).ok());
    component.count_constraints.push_back({{}, 1, 0});
    auto shape = check_datatype_component_shape(component);
    ASSERT_FALSE(shape.ok());
    EXPECT_TRUE(datatypes::is_datatype_resource_limit(shape.error()));
    EXPECT_STREQ(shape.error().limit, "max_constraints");
    EXPECT_EQ(shape.error().message, "native datatype resource limit exceeded: max_constraints");
    EXPECT_EQ(shape.error().observed, 5'000'001u);
    EXPECT_EQ(shape.error().allowed, 5'000'000u);
}

// Builds a runtime from a small program, then breaks one part of that program at a time and checks
// how the build answers.
TEST(DatatypeTableauRuntime, BuildsFromTheProgram) {
    rules::ClauseProgram program;
    program.datatype_model.semantic_payload_json = model_payload({integers(1, 2)});
    program.expressivity.datatypes = true;
    rules::Predicate range;
    range.predicate_id = 3;
    // The negated kind must turn into a sign of false in the predicate map, and the symbol ID
    // becomes the range ID.
    range.kind = rules::PredicateKind::negated_data_range;
    range.argument_sorts = {rules::ProgramSort::data};
    range.symbol_id = 0;
    rules::Predicate object_inequality;
    object_inequality.predicate_id = 4;
    object_inequality.kind = rules::PredicateKind::inequality;
    object_inequality.argument_sorts = {rules::ProgramSort::object, rules::ProgramSort::object};
    // The copy differs from the object inequality only in its ID and its sorts, so these alone
    // decide that predicate 5 is a datatype predicate and 4 is not.
    rules::Predicate data_inequality = object_inequality;
    data_inequality.predicate_id = 5;
    data_inequality.argument_sorts = {rules::ProgramSort::data, rules::ProgramSort::data};
    program.predicates = {range, object_inequality, data_inequality};
    const std::string one = json::to_canonical(rational_literal(1)).value();
    const std::string two = json::to_canonical(rational_literal(2)).value();
    // The first two entries share data identity 0 and have the same payload, so that identity ends
    // up with two literals that agree. The third stands alone under identity 1.
    program.datatype_model.literal_identities = {{0, 0, "k", one}, {1, 0, "k", one}, {2, 1, "k", two}};
    lib::CancellationState handle(0, 0);
    auto built = build_datatype_runtime(program, {}, handle);
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_TRUE(built->enabled);
    EXPECT_EQ(built->literal_payloads.at(0).size(), 2u);
    EXPECT_FALSE(built->range_predicates.at(3).positive);
    EXPECT_EQ(built->inequality_predicates, (std::set<uint32_t>{5}));
    TestControl control;
    EXPECT_TRUE(compile_data_range_by_id(*built, 0, control.control).ok());
    // The model holds a single range, so ID 1 is the first that dangles.
    auto dangling = compile_data_range_by_id(*built, 1, control.control);
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message, "data-range ID is dangling");

    // Identity 0 now stands for both 1 and 2, which no single node could satisfy, so the build has
    // to refuse it. The payload is put back afterwards because the program is used again below.
    program.datatype_model.literal_identities[1].semantic_payload_json = two;
    auto conflicting = build_datatype_runtime(program, {}, handle);
    ASSERT_FALSE(conflicting.ok());
    EXPECT_EQ(conflicting.error().message, "one data identity maps to conflicting semantic literals");
    program.datatype_model.literal_identities[1].semantic_payload_json = one;
    {   // Without range or data inequality predicates nothing reads the
        // model or the literals, so they are not decoded.
        rules::ClauseProgram plain = program;
        plain.predicates = {object_inequality};
        // This text is not a complete model. The first build succeeds only because it does not
        // decode it, and adding the data inequality makes the same text an error.
        plain.datatype_model.semantic_payload_json = "{\"data_ranges\":[]}";
        auto built_plain = build_datatype_runtime(plain, {}, handle);
        ASSERT_TRUE(built_plain.ok()) << built_plain.error().message;
        EXPECT_TRUE(built_plain->model.ranges.empty());
        EXPECT_TRUE(built_plain->literal_payloads.empty());
        plain.predicates = {data_inequality};
        auto refused = build_datatype_runtime(plain, {}, handle);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, "NATIVE_DATATYPE_INVALID");
    }
    // A range predicate without a symbol ID names no range, and the build refuses it instead of
    // leaving the error to the phase.
    program.predicates[0].symbol_id.reset();
    auto no_range = build_datatype_runtime(program, {}, handle);
    ASSERT_FALSE(no_range.ok());
    EXPECT_EQ(no_range.error().message, "datatype predicate has no semantic range ID");
}

// A node that has absorbed several literals must report the identity of each one, so that values
// meeting through merges can be compared.
TEST(DatatypeTableauRuntime, DataIdentitiesOfANodeFollowMerges) {
    Fixture f;
    std::vector<NodeHandle> literals;
    // The position in this vector is the data identity, so the expected result names literals[3]
    // and literals[7].
    for (int i = 0; i < 8; ++i) literals.push_back(f.node());
    NodeHandle target = f.node();
    auto first = store::merge_nodes_in_store(f.state.tableau, target, literals[3], {});
    ASSERT_TRUE(first.ok());
    // The second merge goes into the node the first one returned, the survivor, so both literals
    // end up in one node.
    ASSERT_TRUE(store::merge_nodes_in_store(f.state.tableau, first.value(), literals[7], {}).ok());
    // The query uses the handle from before the merges, and the six literals that were not merged
    // must stay out of the answer.
    auto found = collect_node_data_identities(literals, f.state.tableau, target);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found.value(), (std::vector<uint32_t>{3, 7}));
}

}  // namespace datatype_tableau_phase_test
}  // namespace tarnwick::datatype_tableau
