// Clause bodies as long as the input admits: the join and the brute-force join
// must not consume machine stack per body atom, and the planner must stay
// near-linear per plan, charge its work and poll. The planner is also checked
// against a plain scan over the remaining atoms on random clauses.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "rules_join_support.hpp"

namespace rules_test {
namespace rules_long_bodies_test {

using namespace tarnwick;

enum : uint32_t { A, B, R, EQ, NE, LT, kCount };

std::vector<CheckedPredicate> predicates() {
    return {pred(A, PredicateKind::concept_, 1),    pred(B, PredicateKind::concept_, 1),
            pred(R, PredicateKind::object_role, 2), pred(EQ, PredicateKind::equality, 2),
            pred(NE, PredicateKind::inequality, 2), pred(LT, PredicateKind::ordering_guard, 2)};
}

// Far deeper than a recursion of a few hundred stack bytes per atom survives
// on an 8 MiB stack (7,000 atoms were enough to crash it).
constexpr uint32_t kLongBody = 100'000;

NodeHandle root_node(TableauState& s) {
    return store::create_tableau_node(s, store::NodeKind::root, std::nullopt, false, std::nullopt, std::nullopt,
                                      std::nullopt)
        .value();
}

TEST(RulesLongBodies, DeltaJoinOfALongBodyRunsWithoutDeepRecursion) {
    // A(x), B(x), B(x), ...: every step matches the one B row.
    std::vector<Atom> body{atom(A, {V(0)})};
    for (uint32_t i = 1; i < kLongBody; ++i) body.push_back(atom(B, {V(0)}));
    CheckedClause c = clause(0, std::move(body), {atom(R, {V(0), V(0)})});
    auto plan = plan_clause_join(predicates(), c, 0);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    ASSERT_EQ(plan.value().steps.size(), kLongBody - 1);

    TableauState state = store::new_tableau_state();
    NodeHandle a = root_node(state);
    ASSERT_TRUE(store::add_fact(state, B, std::vector<NodeHandle>{a}, {}, false, std::nullopt).ok());
    ASSERT_TRUE(store::begin_delta_generation(state).ok());
    ASSERT_TRUE(store::add_fact(state, A, std::vector<NodeHandle>{a}, {}, false, std::nullopt).ok());
    ASSERT_TRUE(store::begin_delta_generation(state).ok());

    std::vector<CheckedPredicate> preds = predicates();
    std::vector<CheckedClause> clauses{c};
    auto ctx = new_join_context(preds, clauses, state, nullptr, nullptr, running_handle(), RuleLimits{});
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    JoinMatchSet matches;
    auto joined = join_delta_row(ctx.value(), plan.value(), 1, matches);
    ASSERT_TRUE(joined.ok()) << joined.error().message;
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches.begin()->second.support_rows, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(ctx.value().join_steps, kLongBody);  // one per body position plus the match
}

TEST(RulesLongBodies, UnconditionalJoinOfALongBodyRunsWithoutDeepRecursion) {
    // LT(x, y) then A(x) repeated: a long chain of chosen rows and supports.
    std::vector<Atom> body{atom(LT, {V(0), V(1)})};
    for (uint32_t i = 1; i < kLongBody; ++i) body.push_back(atom(A, {V(0)}));
    std::vector<CheckedClause> clauses{clause(0, std::move(body), {atom(B, {V(1)})})};
    std::vector<CheckedPredicate> preds = predicates();

    TableauState state = store::new_tableau_state();
    NodeHandle first = root_node(state);
    root_node(state);
    ASSERT_TRUE(store::add_fact(state, A, std::vector<NodeHandle>{first}, {}, false, std::nullopt).ok());
    auto ctx = new_join_context(preds, clauses, state, nullptr, nullptr, running_handle(), RuleLimits{});
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    JoinMatchSet matches;
    auto joined = join_unconditional_clause(ctx.value(), 0, matches);
    ASSERT_TRUE(joined.ok()) << joined.error().message;
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches.begin()->second.support_rows, (std::vector<uint32_t>{0}));
    EXPECT_EQ(matches.begin()->second.bindings.front().node, first);
}

TEST(RulesLongBodies, PlanCompilationChargesItsWorkAndPolls) {
    // Every atom of a long body is a delta candidate: n plans of n steps.
    std::vector<Atom> body;
    for (uint32_t i = 0; i < 800; ++i) body.push_back(atom(i % 2 ? A : B, {V(i % 7)}));
    CheckedRuleProgram program{predicates(), {clause(0, body, {atom(A, {V(0)})})}};

    PlanCompileWork tight;
    tight.work_limit = 100'000;
    auto refused = compile_hyperresolution_rules(program, {}, {}, RuleLimits{}, false, tight);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "RESOURCE_LIMIT");
    EXPECT_EQ(refused.error().message, "join plan compilation exceeds its work limit");
    EXPECT_EQ(refused.error().details.at("limit"), "max_plan_work");
    EXPECT_EQ(refused.error().details.at("allowed"), "100000");

    auto cancellation = running_handle();
    ASSERT_TRUE(cancellation->interrupt(std::string("stop")).ok());
    PlanCompileWork polled;
    polled.cancellation = cancellation.get();
    auto interrupted = compile_hyperresolution_rules(program, {}, {}, RuleLimits{}, false, polled);
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().code, "REASONER_INTERRUPTED");

    PlanCompileWork enough;
    auto compiled = compile_hyperresolution_rules(program, {}, {}, RuleLimits{}, false, enough);
    ASSERT_TRUE(compiled.ok()) << compiled.error().message;
    EXPECT_EQ(compiled.value().plans.size(), 800u);
    EXPECT_GT(enough.work, 640'000u);  // n plans of n steps each were charged
}

// The planner's rule written as the plain scan: at each step, the remaining
// atom with the best key, the earliest body position on equal keys.
std::vector<uint32_t> scan_plan(const std::vector<CheckedPredicate>& preds, const CheckedClause& c, uint32_t delta) {
    using Var = std::pair<SortFlag, uint32_t>;
    auto vars_of = [](const Atom& a) {
        std::set<Var> out;
        for (const Term& t : a.arguments)
            if (const auto* v = std::get_if<Variable>(&t)) out.emplace(sort_flag(v->sort), v->index);
        return out;
    };
    std::set<Var> bound = vars_of(c.body[delta]);
    std::vector<uint32_t> rank(c.body.size());
    for (uint32_t k = 0; k < c.join_order.size(); ++k) rank[c.join_order[k]] = k;
    std::vector<uint32_t> remaining, order;
    for (uint32_t j = 0; j < c.body.size(); ++j)
        if (j != delta) remaining.push_back(j);
    while (!remaining.empty()) {
        std::optional<std::tuple<int, int64_t, int64_t, uint32_t>> best;
        size_t best_slot = 0;
        for (size_t slot = 0; slot < remaining.size(); ++slot) {
            const Atom& a = c.body[remaining[slot]];
            int64_t shared = 0, unbound = 0;
            for (const Var& v : vars_of(a)) (bound.count(v) ? shared : unbound) += 1;
            PredicateKind kind = preds[a.predicate_id].kind;
            int not_ready = (kind == PredicateKind::ordering_guard || kind == PredicateKind::equality) && unbound > 0;
            std::tuple<int, int64_t, int64_t, uint32_t> key{not_ready, -shared, unbound, rank[remaining[slot]]};
            if (!best || key < *best) {
                best = key;
                best_slot = slot;
            }
        }
        uint32_t j = remaining[best_slot];
        order.push_back(j);
        for (const Var& v : vars_of(c.body[j])) bound.insert(v);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best_slot));
    }
    return order;
}

TEST(RulesLongBodies, PlannerAgreesWithAScanOverTheRemainingAtomsOnRandomClauses) {
    std::mt19937 rng(20261214);
    const std::vector<CheckedPredicate> preds = predicates();
    size_t compared = 0;
    for (int round = 0; round < 400; ++round) {
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        uint32_t length = 1 + pick(12), variables = 1 + pick(6);
        std::vector<Atom> body;
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t p = pick(kCount);
            std::vector<Term> args;
            for (uint32_t k = 0; k < (p <= B ? 1u : 2u); ++k) args.push_back(pick(6) ? V(pick(variables)) : I(pick(3)));
            body.push_back(atom(p, std::move(args)));
        }
        std::vector<uint32_t> order(length);
        for (uint32_t i = 0; i < length; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        CheckedClause c = clause(0, std::move(body), {}, order);
        for (uint32_t delta = 0; delta < length; ++delta) {
            if (c.body[delta].predicate_id == LT) continue;
            auto plan = plan_clause_join(preds, c, delta);
            ASSERT_TRUE(plan.ok()) << plan.error().message;
            std::vector<uint32_t> got;
            for (const JoinStep& s : plan.value().steps) got.push_back(s.body_index);
            ASSERT_EQ(got, scan_plan(preds, c, delta)) << "round " << round << " delta " << delta;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000u);
}

}  // namespace rules_long_bodies_test
}  // namespace rules_test
