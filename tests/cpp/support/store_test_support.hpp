// Small helpers shared by the store tests: building nodes and facts without
// repeating the optional arguments, asserting on error messages, and the
// seeded random drivers of a state.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/state.hpp"

namespace store_test {

using namespace tarnwick::store;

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
    auto r = add_fact(s, predicate, args, deps, core, provenance);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : AddFactOutcome{};
}

inline void open_branches(TableauState& s, int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(push_branch(s, BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
}

inline std::vector<std::vector<uint32_t>> supports_of(const TableauState& s, uint32_t row) {
    return fact_row_at(s.core.facts, row).value().supports.to_vector();
}

template <class R>
std::string error_of(const R& result) {
    return result.ok() ? std::string("<ok>") : result.error().message;
}

inline void expect_consistent(const TableauState& s) {
    auto check = check_tableau_state_invariants(s);
    EXPECT_TRUE(check.ok()) << error_of(check);
}


// The seeded random work the store's random tests drive a state with: picks,
// the branch levels a fact depends on, and one random edit of the state.
class RandomWork {
public:
    explicit RandomWork(uint32_t seed) : rng_(seed) {}

protected:
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool chance(uint32_t percent) { return pick(100) < percent; }

    std::vector<uint32_t> levels() {
        std::vector<uint32_t> out;
        for (uint32_t l = 0; l < s_.branches.size(); ++l)
            if (chance(30)) out.push_back(l);
        return out;
    }

    std::vector<NodeHandle> active() { return collect_active_nodes(s_.core.nodes).value(); }

    // Nodes, facts, retractions, merges, existential marks and ground
    // disjunctions; with `bulk_inserts` also many facts at once, which grow
    // the pools and indexes past their capacity so that a restore must shrink
    // them back.
    void random_edit(bool bulk_inserts) {
        auto nodes = active();
        uint32_t kind = nodes.empty() ? 0 : pick(bulk_inserts ? 10 : 9);
        if (!bulk_inserts && kind == 8) kind = 9;
        switch (kind) {
            case 0:
            case 1: {
                auto parent = nodes.empty() || chance(40) ? std::optional<NodeHandle>{}
                                                          : std::optional<NodeHandle>{nodes[pick(uint32_t(nodes.size()))]};
                (void)create_tableau_node(s_, parent ? NodeKind::tree : NodeKind::root, parent, false, std::nullopt,
                                          std::nullopt, std::nullopt);
                break;
            }
            case 2:
            case 3:
            case 4: {
                std::vector<NodeHandle> args;
                for (uint32_t i = 0, arity = 1 + pick(2); i < arity; ++i)
                    args.push_back(nodes[pick(uint32_t(nodes.size()))]);
                (void)add_fact(s_, pick(6), args, levels(), chance(10),
                               chance(30) ? std::optional<uint32_t>(pick(5)) : std::nullopt);
                break;
            }
            case 5: {
                const auto rows = s_.core.facts.rows.size();
                if (rows > 0) (void)deactivate_fact_row(s_, pick(uint32_t(rows)));
                break;
            }
            case 6:
                // Merges free slots, so later nodes reuse them under higher
                // generations.
                if (nodes.size() >= 2)
                    (void)merge_nodes_checked(s_, nodes[pick(uint32_t(nodes.size()))],
                                              nodes[pick(uint32_t(nodes.size()))], levels());
                break;
            case 7: {
                const NodeHandle n = nodes[pick(uint32_t(nodes.size()))];
                (void)set_node_existential_pending(s_, n, pick(4), chance(60));
                (void)enqueue_node(s_, NodeQueue::existential_candidates, n, {int64_t(pick(50)), int64_t(n.slot)});
                break;
            }
            case 8:
                for (uint32_t i = 0, n = 20 + pick(60); i < n; ++i) {
                    const NodeHandle a = nodes[pick(uint32_t(nodes.size()))];
                    (void)add_fact(s_, 6 + pick(4), std::vector<NodeHandle>{a}, levels(), false, std::nullopt);
                }
                break;
            default:
                if (chance(50)) {
                    (void)add_ground_disjunction(s_, {pick(5), 5 + pick(5)}, levels());
                } else {
                    (void)take_disjunction(s_);
                }
                break;
        }
    }

    std::mt19937 rng_;
    TableauState s_ = new_tableau_state();
};

// A seeded random run of a state: `one_step` moves it and `after_step` checks
// what must hold after every step. The run stops at the first fatal failure,
// whichever of the two raised it.
class RandomDriver : protected RandomWork {
public:
    explicit RandomDriver(uint32_t seed) : RandomWork(seed) {}
    virtual ~RandomDriver() = default;

    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            one_step();
            if (testing::Test::HasFatalFailure()) return;
            after_step();
            if (testing::Test::HasFatalFailure()) return;
        }
    }

protected:
    virtual void one_step() = 0;
    virtual void after_step() {}
};

// Edits, branch points and backtracks, and now and then a clash at the top
// branch followed by a backtrack, drawn from twenty rolls: below `edits` an
// edit, below `pushes` a branch point, below nineteen a backtrack. With a
// branch open and no clash the invariants must hold after every step.
class BranchingDriver : public RandomDriver {
protected:
    BranchingDriver(uint32_t seed, uint32_t edits, uint32_t pushes) : RandomDriver(seed), edits_(edits), pushes_(pushes) {}

    virtual void edit() = 0;
    virtual void push() = 0;
    virtual void backtrack() = 0;

    void one_step() override {
        const uint32_t roll = pick(20);
        if (roll < edits_) {
            edit();
        } else if (roll < pushes_) {
            push();
        } else if (roll < 19) {
            backtrack();
        } else if (s_.core.clash == std::nullopt && !s_.branches.empty()) {
            (void)install_clash(s_, ClashKind::bottom, std::vector<uint32_t>{uint32_t(s_.branches.size() - 1)}, {},
                                std::nullopt);
            backtrack();
        }
        if (!s_.branches.empty() && !s_.core.clash) {
            auto check = check_tableau_state_invariants(s_);
            ASSERT_TRUE(check.ok()) << check.error().message;
        }
    }

private:
    uint32_t edits_;
    uint32_t pushes_;
};

// Runs a fresh `Driver` for each seed below `seeds`, `steps` steps each, and
// hands every finished driver to `tally`; stops at the first fatal failure.
template <class Driver, class Tally>
void drive_seeds(uint32_t seeds, int steps, Tally tally) {
    for (uint32_t seed = 0; seed < seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Driver driver(seed);
        driver.run(steps);
        if (testing::Test::HasFatalFailure()) return;
        tally(driver);
    }
}

}  // namespace store_test
