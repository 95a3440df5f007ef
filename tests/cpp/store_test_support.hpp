// Small helpers shared by the store tests: building nodes and facts without
// repeating the optional arguments, and asserting on error messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/state.hpp"

namespace store_test {

using namespace tarnwick::store;

// A failed creation is recorded without ending the test, and a default handle is returned, so
// value() is never called on an error.
inline NodeHandle root(TableauState& s) {
    auto r = create_tableau_node(s, NodeKind::root, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : NodeHandle{};
}

inline NodeHandle child(TableauState& s, NodeHandle parent) {
    auto r = create_tableau_node(s, NodeKind::tree, parent, false, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : NodeHandle{};
}

inline NodeHandle concrete(TableauState& s) {
    auto r = create_tableau_node(s, NodeKind::concrete, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : NodeHandle{};
}

inline AddFactOutcome fact(TableauState& s, uint32_t predicate, std::vector<NodeHandle> args,
                           std::vector<uint32_t> deps = {}, std::optional<uint32_t> provenance = std::nullopt,
                           bool core = false) {
    // The core flag comes last in this helper but before provenance in add_fact, so the two
    // trailing arguments swap places here.
    auto r = add_fact(s, predicate, args, deps, core, provenance);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : AddFactOutcome{};
}

// ASSERT_TRUE needs a void function and returns from this helper only. After a failed push the
// caller runs on with fewer branches than it asked for unless it checks for a fatal failure.
inline void open_branches(TableauState& s, int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
}

// The row must exist, because the lookup result is unwrapped without a check.
inline std::vector<std::vector<uint32_t>> supports_of(const TableauState& s, uint32_t row) {
    return fact_row_at(s.core.facts, row).value().supports.to_vector();
}

// A success yields a fixed marker text, so comparing with an expected message fails readably
// instead of asking a success for its error.
template <class R>
std::string error_of(const R& result) {
    return result.ok() ? std::string("<ok>") : result.error().message;
}

inline void expect_consistent(const TableauState& s) {
    auto check = check_tableau_state_invariants(s);
    EXPECT_TRUE(check.ok()) << error_of(check);
}

}  // namespace store_test
