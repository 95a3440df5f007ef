// The state-trace snapshot's JSON text.
#include <gtest/gtest.h>

#include "store_test_support.hpp"

using namespace store_test;

// Builds small states by store calls and compares their trace text with literal JSON. Keys come in
// alphabetical order with no white space, and empty parts are still written, as [] or null. A
// state whose delta generations are out of order yields an error instead of text.
TEST(StoreTrace, EmptyState) {
    TableauState s = new_tableau_state();
    EXPECT_EQ(snapshot_state_trace_json(s).value(),
              R"({"branches":[],"clash":null,"delta":{"read_generation":0,"write_generation":0},"disjunctions":[],)"
              R"("facts":[],"nodes":[],"queues":{"annotated_equalities":[],"blocking_invalidations":[],)"
              R"("datatype_components":[],"delta_rows":[],"disjunctions":[],"existential_candidates":[]}})");
}

TEST(StoreTrace, FullRecordsInCanonicalForm) {
    TableauState s = new_tableau_state();
    NodeHandle a = root(s), b = root(s);
    // Two nodes exist by now, hence trail_length 2 in the checkpoint below. The alternatives are
    // printed as [4,2], in the order given and not sorted.
    ASSERT_TRUE(push_branch(s, BranchChoiceKind::merge, {4, 2}, 6, {}, ::tarnwick::lib::unlimited_control()).ok());
    fact(s, 3, {a, b}, {0}, 7u, true);
    // Merging b into a rewrites the fact over b: row 0 keeps [[0,1],[1,1]] and a new row 1 reads
    // [[0,1],[0,1]], with the same provenance and core flag.
    ASSERT_TRUE(merge_nodes_in_store(s, a, b, DependencySet{0}).ok());
    ASSERT_TRUE(add_ground_disjunction(s, {9, 8}, DependencySet{0}).ok());
    ASSERT_TRUE(enqueue_node(s, NodeQueue::blocking_invalidations, a, {0}).ok());
    ASSERT_TRUE(install_clash(s, ClashKind::disjoint_roles, DependencySet{0}, {1, 4}, std::nullopt).ok());
    auto text = snapshot_state_trace_json(s);
    ASSERT_TRUE(text.ok()) << error_of(text);
    const std::string& t = text.value();
    // A search for a part checks key order inside that part only, not where it stands in the text.
    auto has = [&](const std::string& part) { EXPECT_NE(t.find(part), std::string::npos) << part << "\n" << t; };
    has(R"("branches":[{"alternatives":[4,2],"base_dependency":[],"checkpoint":{"label":"branch-0","sequence":2,"trail_length":2},"choice_kind":"merge","learned_dependency":[],"level":0,"next_alternative":0,"source_id":6}])");
    has(R"("clash":{"dependency":[0],"kind":"disjoint_roles","participants":[1,4],"provenance_id":null})");
    has(R"({"arguments":[[0,1],[1,1]],"core":true,"generation":0,"predicate_id":3,"provenance_ids":[7],"row_id":0,"supports":[[0]]})");
    has(R"({"arguments":[[0,1],[0,1]],"core":true,"generation":0,"predicate_id":3,"provenance_ids":[7],"row_id":1,"supports":[[0]]})");
    has(R"("disjunctions":[{"active":true,"base_dependency":[0],"creation_checkpoint":0,"disjunct_ids":[9,8],"disjunction_id":0,"processed":false}])");
    // The merged node keeps its own handle [1,1] and stays in the trace; representative [0,1]
    // leads to the node it was merged into.
    has(R"({"blocker":null,"blocking_generation":1,"cardinality_tag":null,"creation_id":1,"directly_blocked":false,"existentials":[],"handle":[1,1],"is_owl_named_individual":false,"kind":"root","lifecycle":"merged","merge_dependency":[0],"nominal_level":null,"parent":null,"representative":[0,1],"sort":"object","source_individual_id":null,"tree_depth":0})");
    has(R"("blocking_invalidations":[[0,1]])");
    // Nothing here queues disjunction 0 by hand: adding it did. The key that follows ties this
    // match to the queues, not to the disjunction records.
    has(R"("disjunctions":[0],"existential_candidates":[])");
}

TEST(StoreTrace, InconsistentStateIsRefused) {
    TableauState s = new_tableau_state();
    // The write generation is still 0, so reading at 2 breaks the rule that read never passes
    // write.
    s.core.read_generation = 2;
    EXPECT_EQ(error_of(snapshot_state_trace_json(s)), "delta write generation precedes read generation");
    EXPECT_EQ(invalid_canonical_json_error("x").message, "invalid canonical JSON: x");
}
