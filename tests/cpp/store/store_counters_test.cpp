// Counter overflows are invariant errors raised before anything changes.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "store_test_support.hpp"

using namespace store_test;

// Puts one counter of a small store at or near its largest value, runs an operation that would
// advance it, and expects the named error with the store left as it was. Each case pairs a step
// that forces the counter with a step that runs the operation and returns its error text. The loop
// gives every case a fresh state with one node and one fact, and copies that state between the two
// steps, so the final comparison shows only what the operation did.
TEST(StoreCounters, OverflowsAreRefusedBeforeAnyChange) {
    constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
    // The 32-bit limit serves the generations, creation IDs and tree depth; the trail length and
    // checkpoint sequence use the 64-bit one. The ground-disjunction case starts the trail at
    // kMax64 - 1 and still expects a refusal, so one remaining step is not enough for it.
    constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();
    struct Case {
        const char* message;
        std::function<void(TableauState&, NodeHandle)> prepare;
        std::function<std::string(TableauState&, NodeHandle)> run;
    } cases[] = {
        {"trail length overflow", [](TableauState& s, NodeHandle) { s.trail_length = kMax64; },
         [](TableauState& s, NodeHandle) { return error_of(create_tableau_node(s, NodeKind::ni, {}, false, {}, {}, {})); }},
        {"trail length overflow", [](TableauState& s, NodeHandle) { s.trail_length = kMax64; },
         [](TableauState& s, NodeHandle a) {
             return error_of(add_fact(s, 9, std::vector<NodeHandle>{a}, {}, false, std::nullopt));
         }},
        {"trail length overflow", [](TableauState& s, NodeHandle) { s.trail_length = kMax64; },
         [](TableauState& s, NodeHandle a) {
             // Predicate 1 on this node is already row 0, so no row is created; the core flag is
             // the only news, and recording it needs a trail step too.
             return error_of(add_fact(s, 1, std::vector<NodeHandle>{a}, {}, true, std::nullopt));
         }},
        {"trail length overflow", [](TableauState& s, NodeHandle) { s.trail_length = kMax64; },
         [](TableauState& s, NodeHandle) { return error_of(deactivate_fact_row(s, 0)); }},
        {"trail length overflow", [](TableauState& s, NodeHandle) { s.trail_length = kMax64; },
         [](TableauState& s, NodeHandle a) { return error_of(set_node_blocked(s, a, std::nullopt, false)); }},
        {"trail length overflow", [](TableauState& s, NodeHandle) { s.trail_length = kMax64; },
         [](TableauState& s, NodeHandle) { return error_of(install_clash(s, ClashKind::bottom, {}, {}, std::nullopt)); }},
        {"trail length overflow", [](TableauState& s, NodeHandle) { s.trail_length = kMax64 - 1; },
         [](TableauState& s, NodeHandle) { return error_of(add_ground_disjunction(s, {1, 2}, {})); }},
        {"trail length overflow", [](TableauState& s, NodeHandle) { s.trail_length = kMax64; },
         [](TableauState& s, NodeHandle) { return error_of(enqueue_integer(s, IntegerQueue::delta_rows, 1, {1})); }},
        {"delta generation overflow", [](TableauState& s, NodeHandle) { s.core.write_generation = kMax32; },
         [](TableauState& s, NodeHandle) { return error_of(begin_delta_generation(s)); }},
        {"checkpoint sequence overflow", [](TableauState& s, NodeHandle) { s.checkpoint_sequence = kMax64; },
         [](TableauState& s, NodeHandle) { return error_of(push_branch(s, BranchChoiceKind::merge, {1, 2}, 0, {}, ::tarnwick::lib::unlimited_control())); }},
        {"checkpoint sequence overflow", [](TableauState& s, NodeHandle) { s.checkpoint_sequence = kMax64; },
         [](TableauState& s, NodeHandle) { return error_of(replace_operation_root(s)); }},
        {"node creation ID overflow", [](TableauState& s, NodeHandle) { s.core.next_creation_id = kMax32; },
         [](TableauState& s, NodeHandle) { return error_of(create_tableau_node(s, NodeKind::ni, {}, false, {}, {}, {})); }},
        {"node generation overflow",
         [](TableauState& s, NodeHandle) {
             CoreSnapshot empty{s.committed_root};
             // Rolling back to the committed root removes the loop's node, so the next creation
             // takes slot 0 again and must raise its generation. The handle passed to run is dead
             // from here on, and run does not use it.
             ASSERT_TRUE(rollback_tableau_core(s, empty).ok());
             s.core.nodes.generations[0] = kMax32;
         },
         [](TableauState& s, NodeHandle) { return error_of(create_tableau_node(s, NodeKind::ni, {}, false, {}, {}, {})); }},
        {"blocking generation overflow",
         [](TableauState& s, NodeHandle a) { s.core.nodes.nodes[a.slot]->blocking_generation = kMax32; },
         [](TableauState& s, NodeHandle a) { return error_of(set_node_blocked(s, a, std::nullopt, false)); }},
        {"tree depth overflow", [](TableauState& s, NodeHandle a) { s.core.nodes.nodes[a.slot]->tree_depth = kMax32; },
         [](TableauState& s, NodeHandle a) { return error_of(create_tableau_node(s, NodeKind::tree, a, false, {}, {}, {})); }},
    };
    for (const Case& k : cases) {
        TableauState s = new_tableau_state();
        NodeHandle a = root(s);
        // Becomes row 0, the row the deactivation case names.
        fact(s, 1, {a});
        k.prepare(s, a);
        // Taken after prepare, so the forced counter value is part of the expected state.
        TableauState before = s;
        EXPECT_EQ(k.run(s, a), k.message);
        EXPECT_EQ(s, before) << k.message;
    }
}
