// The join executor: semi-naive saturation against a naive fixpoint over
// random programs, the generation split, representatives and merge levels,
// inequality and equality atoms, the match set, the budgets with their limit
// details, cancellation polls and cross-thread interrupts, and the brute-force
// join of clauses without a delta atom.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "common/checked.hpp"
#include "rules_join_support.hpp"

namespace rules_test {
namespace rules_joins_test {

using namespace tarnwick;
using store::add_fact;
using store::create_tableau_node;
using store::NodeKind;

NodeHandle object_node(TableauState& s, std::optional<uint32_t> individual = std::nullopt) {
    return create_tableau_node(s, NodeKind::root, std::nullopt, false, individual, std::nullopt, std::nullopt).value();
}

NodeHandle data_node(TableauState& s) {
    return create_tableau_node(s, NodeKind::concrete, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt)
        .value();
}

void assert_fact(TableauState& s, uint32_t predicate, std::vector<NodeHandle> args, std::vector<uint32_t> deps = {}) {
    auto r = add_fact(s, predicate, args, deps, false, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

// Opens branches up to and including `level` (levels count from 0).
void open_levels(TableauState& s, uint32_t level) {
    for (uint32_t i = 0; i <= level; ++i) ASSERT_TRUE(store::push_branch(s, store::BranchChoiceKind::ground_disjunction, {0, 1}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
}

void expect_limit(const lib::NativeError& e, const char* message, const char* limit, uint64_t observed,
                  uint64_t allowed) {
    EXPECT_EQ(e.code, "RESOURCE_LIMIT");
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.details.at("limit"), limit);
    EXPECT_EQ(e.details.at("observed"), common::decimal(observed));
    EXPECT_EQ(e.details.at("allowed"), common::decimal(allowed));
}

// ---- random programs against a naive fixpoint ----------------------------------------

// Predicates of the random programs: three concepts, two roles, the object
// equality, inequality and ordering guard.
enum : uint32_t { A, B, C, R, S, EQ, NE, LT, kPredicates };

std::vector<CheckedPredicate> random_predicates() {
    return {pred(A, PredicateKind::concept_, 1),       pred(B, PredicateKind::concept_, 1),
            pred(C, PredicateKind::concept_, 1),       pred(R, PredicateKind::object_role, 2),
            pred(S, PredicateKind::object_role, 2),    pred(EQ, PredicateKind::equality, 2),
            pred(NE, PredicateKind::inequality, 2),    pred(LT, PredicateKind::ordering_guard, 2)};
}

bool unary(uint32_t p) { return p <= C; }

// A fact of a random row-backed predicate over random nodes, resting on a
// random subset of the levels 1 to 3.
void add_random_fact(std::mt19937& rng, TableauState& state, const std::vector<NodeHandle>& nodes) {
    const uint32_t kinds[] = {A, B, C, R, S, NE};
    const uint32_t p = kinds[rng() % 6];
    std::vector<NodeHandle> args{nodes[rng() % nodes.size()]};
    if (!unary(p)) args.push_back(nodes[rng() % nodes.size()]);
    std::vector<uint32_t> levels;
    for (uint32_t level = 1; level <= 3; ++level)
        if (rng() % 3 == 0) levels.push_back(level);
    auto added = add_fact(state, p, args, levels, false, std::nullopt);
    ASSERT_TRUE(added.ok()) << added.error().message;
}

// With `constants`, one argument in five is an individual constant and the
// body holds no equality atom (the form the brute-force comparison uses).
CheckedClause random_clause(std::mt19937& rng, uint32_t id, uint32_t constants = 0) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const uint32_t row_backed[] = {A, B, C, R, S, R, S, NE};
    std::vector<Atom> body;
    std::set<uint32_t> row_vars, eq_vars;
    uint32_t atoms = 1 + pick(3);
    for (uint32_t i = 0; i < atoms; ++i) {
        uint32_t p = row_backed[pick(8)];
        std::vector<Term> args;
        for (size_t k = 0; k < (unary(p) ? 1u : 2u); ++k) {
            if (constants && pick(5) == 0) {
                args.push_back(I(pick(constants)));
            } else {
                uint32_t x = pick(3);
                args.push_back(V(x));
                row_vars.insert(x);
            }
        }
        body.push_back(atom(p, std::move(args)));
    }
    if (!constants && pick(3) == 0) {  // equality, possibly over a variable no other atom binds
        uint32_t x = pick(4), y = pick(4);
        body.push_back(atom(EQ, {V(x), V(y)}));
        eq_vars.insert({x, y});
    }
    if (pick(3) == 0 && row_vars.size() >= 2) {
        auto it = row_vars.begin();
        uint32_t x = *it++, y = *it;
        if (pick(2)) std::swap(x, y);
        body.push_back(atom(LT, {V(x), V(y)}));
    }
    std::vector<uint32_t> head_vars(row_vars.begin(), row_vars.end());
    head_vars.insert(head_vars.end(), eq_vars.begin(), eq_vars.end());
    const uint32_t heads[] = {A, B, C, R, S, NE};
    uint32_t h = heads[pick(6)];
    std::vector<Term> args;
    for (size_t i = 0; i < (unary(h) ? 1u : 2u); ++i)
        args.push_back(head_vars.empty() ? I(0) : V(head_vars[pick(static_cast<uint32_t>(head_vars.size()))]));
    std::vector<uint32_t> order(body.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    return clause(id, std::move(body), {atom(h, std::move(args))}, order);
}

using NaiveFact = std::pair<uint32_t, std::vector<uint32_t>>;  // predicate, node indices
using NaiveMatch = std::pair<uint32_t, std::vector<uint32_t>>;  // clause, node index per body variable

struct NaiveResult {
    std::set<NaiveFact> facts;
    std::set<NaiveMatch> matches;
};

// Tries every assignment of nodes to the body variables, over and over, until
// nothing new is derived; then collects the assignments that satisfy a body.
NaiveResult naive_fixpoint(const std::vector<CheckedClause>& clauses, std::set<NaiveFact> facts, uint32_t nodes) {
    auto holds = [&](const CheckedClause& c, const std::map<uint32_t, uint32_t>& value) {
        for (const Atom& a : c.body) {
            std::vector<uint32_t> args;
            for (const Term& t : a.arguments) args.push_back(value.at(std::get<Variable>(t).index));
            switch (a.predicate_id) {
                case EQ: if (args[0] != args[1]) return false; break;
                case LT: if (!(args[0] < args[1])) return false; break;
                case NE:
                    if (!facts.count({NE, args}) && !facts.count({NE, {args[1], args[0]}})) return false;
                    break;
                default: if (!facts.count({a.predicate_id, args})) return false;
            }
        }
        return true;
    };
    auto for_each_assignment = [&](const CheckedClause& c, auto&& visit) {
        std::set<uint32_t> vars;
        for (const Atom& a : c.body)
            for (const Term& t : a.arguments) vars.insert(std::get<Variable>(t).index);
        std::vector<uint32_t> list(vars.begin(), vars.end());
        std::map<uint32_t, uint32_t> value;
        auto rec = [&](auto&& self, size_t depth) -> void {
            if (depth == list.size()) return visit(value, list);
            for (uint32_t n = 0; n < nodes; ++n) {
                value[list[depth]] = n;
                self(self, depth + 1);
            }
        };
        rec(rec, 0);
    };
    bool changed = true;
    while (changed) {
        changed = false;
        for (const CheckedClause& c : clauses)
            for_each_assignment(c, [&](const std::map<uint32_t, uint32_t>& value, const std::vector<uint32_t>&) {
                if (!holds(c, value)) return;
                for (const Atom& h : c.head) {
                    std::vector<uint32_t> args;
                    for (const Term& t : h.arguments) args.push_back(value.at(std::get<Variable>(t).index));
                    changed |= facts.insert({h.predicate_id, args}).second;
                }
            });
    }
    NaiveResult out;
    for (const CheckedClause& c : clauses)
        for_each_assignment(c, [&](const std::map<uint32_t, uint32_t>& value, const std::vector<uint32_t>& list) {
            if (!holds(c, value)) return;
            std::vector<uint32_t> assignment;
            for (uint32_t v : list) assignment.push_back(value.at(v));
            out.matches.insert({c.clause_id, assignment});
        });
    out.facts = std::move(facts);
    return out;
}

// Three random clauses with constants over four individuals, whose nodes
// the state holds with the levels 1 to 3 open.
struct RandomJoin {
    std::vector<CheckedClause> clauses;
    TableauState state = store::new_tableau_state();
    RuleNodeMap individuals;
    std::vector<NodeHandle> nodes;
};
RandomJoin random_join(std::mt19937& rng) {
    constexpr uint32_t kNodes = 4;
    RandomJoin out;
    for (uint32_t i = 0; i < 3; ++i) out.clauses.push_back(random_clause(rng, i, kNodes));
    for (uint32_t i = 0; i < kNodes; ++i) {
        out.nodes.push_back(object_node(out.state, i));
        out.individuals[i] = out.nodes.back();
    }
    open_levels(out.state, 3);
    return out;
}

TEST(RulesJoins, SemiNaiveSaturationDerivesExactlyTheNaiveFixpoint) {
    std::mt19937 rng(20261214);
    uint64_t nonempty = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        uint32_t node_count = 3 + static_cast<uint32_t>(rng() % 3);
        std::vector<CheckedClause> clauses;
        uint32_t clause_count = 1 + static_cast<uint32_t>(rng() % 4);
        for (uint32_t i = 0; i < clause_count; ++i) clauses.push_back(random_clause(rng, i));

        TableauState state = store::new_tableau_state();
        std::vector<NodeHandle> nodes;
        for (uint32_t i = 0; i < node_count; ++i) nodes.push_back(object_node(state));
        std::set<NaiveFact> base;
        uint32_t fact_count = static_cast<uint32_t>(rng() % 8);
        for (uint32_t i = 0; i < fact_count; ++i) {
            const uint32_t kinds[] = {A, B, C, R, S, NE};
            uint32_t p = kinds[rng() % 6];
            std::vector<uint32_t> args{static_cast<uint32_t>(rng() % node_count)};
            if (!unary(p)) args.push_back(static_cast<uint32_t>(rng() % node_count));
            base.insert({p, args});
        }
        // Every node holds its reflexive equality, as the engine asserts for
        // each node it creates; equality atoms as delta atoms bind those rows.
        for (uint32_t i = 0; i < node_count; ++i) base.insert({EQ, {i, i}});
        for (const auto& [p, args] : base) {
            std::vector<NodeHandle> handles;
            for (uint32_t a : args) handles.push_back(nodes[a]);
            assert_fact(state, p, handles);
        }

        NaiveResult expected = naive_fixpoint(clauses, base, node_count);
        CompiledRules rules = compile(random_predicates(), clauses);
        // Joins on frames held across all of them find what joins leasing
        // their own find: the same rows, in the same order.
        TableauState held_state = state;
        auto held = saturate(rules, held_state, running_handle(), true);
        auto run = saturate(rules, state, running_handle());
        ASSERT_TRUE(run.ok()) << run.error().message;
        ASSERT_TRUE(held.ok()) << held.error().message;
        EXPECT_TRUE(held_state == state);
        EXPECT_EQ(held.value().matches, run.value().matches);

        std::map<NodeHandle, uint32_t> index;
        for (uint32_t i = 0; i < node_count; ++i) index[nodes[i]] = i;
        std::set<NaiveFact> derived;
        for (const auto& row : state.core.facts.rows) {
            if (!row.active) continue;
            std::vector<uint32_t> args;
            for (uint32_t i = 0; i < row.arity; ++i) args.push_back(index.at(state.core.facts.arguments[row.argument_offset + i]));
            derived.insert({row.predicate_id, args});
        }
        EXPECT_EQ(derived, expected.facts);

        // Every satisfying assignment is found, and no combination of rows twice.
        std::set<NaiveMatch> found;
        std::set<std::tuple<uint32_t, std::vector<JoinBinding>, std::vector<uint32_t>>> combinations;
        for (const JoinMatch& m : run.value().matches) {
            std::vector<uint32_t> assignment;
            for (const JoinBinding& b : m.bindings) assignment.push_back(index.at(b.node));
            found.insert({m.clause_id, assignment});
            EXPECT_TRUE(combinations
                            .insert({m.clause_id, std::vector<JoinBinding>(m.bindings.begin(), m.bindings.end()),
                                     std::vector<uint32_t>(m.support_rows.begin(), m.support_rows.end())})
                            .second)
                << "clause " << m.clause_id << " matched the same rows twice";
        }
        EXPECT_EQ(found, expected.matches);
        nonempty += expected.facts.size() > base.size();
    }
    EXPECT_GT(nonempty, 50u);  // the trials do derive something
}

// The delta plans and the brute-force join are independent searches for the
// same matches: with every row in the read generation, the plans together
// must find exactly what the brute force finds, with the same levels (row
// supports, several per row, and the levels of merges that constants follow)
// and the same preferred rows.
TEST(RulesJoins, DeltaPlansAgreeWithTheBruteForceJoinOverSupportsAndMerges) {
    std::mt19937 rng(7);
    uint64_t matched = 0;
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        RandomJoin join = random_join(rng);
        auto& [clauses, state, individuals, nodes] = join;
        for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(add_random_fact(rng, state, nodes));
        if (rng() % 2) {  // one merge; rows move to the survivor, the map keeps both nodes
            auto merged = store::merge_nodes_in_store(state, nodes[0], nodes[1], DependencySet{2});
            ASSERT_TRUE(merged.ok()) << merged.error().message;
        }
        ASSERT_TRUE(store::begin_delta_generation(state).ok());

        CompiledRules rules = compile(random_predicates(), clauses, individuals);
        auto cancellation = running_handle();
        JoinMatchSet by_plans, by_brute_force;
        auto ctx = new_join_context(rules, state, cancellation, RuleLimits{});
        ASSERT_TRUE(ctx.ok());
        for (uint32_t row = 0; row < state.core.facts.rows.size(); ++row) {
            if (!state.core.facts.rows[row].active) continue;
            auto found = rules.plans_by_delta_predicate.find(state.core.facts.rows[row].predicate_id);
            if (found == rules.plans_by_delta_predicate.end()) continue;
            for (uint32_t plan : found->second) {
                auto joined = join_delta_row(ctx.value(), rules.plans[plan], row, by_plans);
                ASSERT_TRUE(joined.ok()) << joined.error().message;
            }
        }
        for (uint32_t c = 0; c < clauses.size(); ++c) {
            auto joined = join_unconditional_clause(ctx.value(), c, by_brute_force);
            ASSERT_TRUE(joined.ok()) << joined.error().message;
        }
        ASSERT_EQ(by_plans.size(), by_brute_force.size());
        for (auto a = by_plans.begin(), b = by_brute_force.begin(); a != by_plans.end(); ++a, ++b) {
            EXPECT_TRUE(a->first == b->first);
            EXPECT_EQ(a->second.support_rows, b->second.support_rows);
            EXPECT_EQ(a->second.levels, b->second.levels);
        }
        matched += by_plans.size();
    }
    EXPECT_GT(matched, 200u);
}

// A join over the whole store (the pass that looks again at at-most matches
// that waited) reads every active row whatever its generation, so any one
// plan of a clause, run from every row of its delta predicate, finds exactly
// the clause's matches: the rows here come in three generations.
TEST(RulesJoins, EveryPlanOverTheWholeStoreFindsTheBruteForceMatches) {
    std::mt19937 rng(11);
    uint64_t matched = 0;
    for (int trial = 0; trial < 150; ++trial) {
        SCOPED_TRACE(trial);
        RandomJoin join = random_join(rng);
        auto& [clauses, state, individuals, nodes] = join;
        for (int generation = 0; generation < 3; ++generation) {
            for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(add_random_fact(rng, state, nodes));
            ASSERT_TRUE(store::begin_delta_generation(state).ok());
        }
        if (rng() % 2) {
            auto merged = store::merge_nodes_in_store(state, nodes[0], nodes[1], DependencySet{2});
            ASSERT_TRUE(merged.ok()) << merged.error().message;
        }

        CompiledRules rules = compile(random_predicates(), clauses, individuals);
        auto cancellation = running_handle();
        for (uint32_t c = 0; c < clauses.size(); ++c) {
            JoinMatchSet by_brute_force;
            auto reference = new_join_context(rules, state, cancellation, RuleLimits{});
            ASSERT_TRUE(reference.ok());
            ASSERT_TRUE(join_unconditional_clause(reference.value(), c, by_brute_force).ok());
            for (const JoinPlan& plan : rules.plans) {
                if (plan.clause_id != c) continue;
                SCOPED_TRACE(plan.delta_index);
                auto ctx = new_join_context(rules, state, cancellation, RuleLimits{});
                ASSERT_TRUE(ctx.ok());
                ctx.value().whole_store = true;
                JoinMatchSet by_plan;
                for (uint32_t row = 0; row < state.core.facts.rows.size(); ++row) {
                    if (!state.core.facts.rows[row].active) continue;
                    auto joined = join_delta_row(ctx.value(), plan, row, by_plan);
                    ASSERT_TRUE(joined.ok()) << joined.error().message;
                }
                ASSERT_EQ(by_plan.size(), by_brute_force.size());
                for (auto a = by_plan.begin(), b = by_brute_force.begin(); a != by_plan.end(); ++a, ++b) {
                    EXPECT_TRUE(a->first == b->first);
                    EXPECT_EQ(a->second.support_rows, b->second.support_rows);
                    EXPECT_EQ(a->second.levels, b->second.levels);
                }
                matched += by_plan.size();
            }
        }
    }
    EXPECT_GT(matched, 200u);
}

// ---- single behaviours ----------------------------------------------------------------

struct JoinFixture : ::testing::Test {
    TableauState state = store::new_tableau_state();
    lib::CancellationRef cancellation = running_handle();
    JoinMatchSet matches;

    lib::NativeResult<JoinContext> context(const CompiledRules& rules, RuleLimits limits = {}) {
        return new_join_context(rules, state, cancellation, limits);
    }
    // Joins every plan of `rules` whose delta predicate is the row's.
    lib::NativeStatus join_row(const CompiledRules& rules, JoinContext& ctx, uint32_t row) {
        auto found = rules.plans_by_delta_predicate.find(state.core.facts.rows[row].predicate_id);
        if (found == rules.plans_by_delta_predicate.end()) return {};
        for (uint32_t plan : found->second) TW_TRY_STATUS(join_delta_row(ctx, rules.plans[plan], row, matches));
        return {};
    }
    // Opens a delta generation and joins every active row; the context is
    // handed back for the checks that read it afterwards.
    lib::NativeResult<JoinContext> join_active_rows(const CompiledRules& rules) {
        TW_TRY_STATUS(store::begin_delta_generation(state));
        TW_TRY_ASSIGN(JoinContext ctx, context(rules));
        for (uint32_t row = 0; row < state.core.facts.rows.size(); ++row)
            if (state.core.facts.rows[row].active) TW_TRY_STATUS(join_row(rules, ctx, row));
        return ctx;
    }
};

TEST_F(JoinFixture, PlanWithoutStepsRecordsOneMatchPerDistinctSupport) {
    NodeHandle a = object_node(state);
    open_levels(state, 2);
    assert_fact(state, A, {a}, {1});
    assert_fact(state, A, {a}, {2});  // a second, independent support
    CompiledRules rules = compile(random_predicates(), {clause(0, {atom(A, {V(0)})}, {atom(B, {V(0)})})});
    ASSERT_TRUE(store::begin_delta_generation(state).ok());
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(join_row(rules, ctx.value(), 0).ok());
    auto taken = take_join_matches(matches);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].levels, (DependencySet{1}));
    EXPECT_EQ(taken[1].levels, (DependencySet{2}));
    EXPECT_EQ(taken[0].support_rows, (std::vector<uint32_t>{0}));
    EXPECT_EQ(ctx.value().matches_recorded, 2u);
}

// Body A(x), B(x), C(x), R(x, y) over one binding, every row derived under
// each of the levels 1, 2 and 3: the 81 choices of one support per row give
// the 7 nonempty subsets of {1, 2, 3} as levels. Each of those is a match;
// the join descends once for the binding and never walks two choices that
// give one union, so its steps stay with the atoms, not with the choices.
TEST_F(JoinFixture, SupportChoicesThatGiveOneUnionAreJoinedOnce) {
    NodeHandle a = object_node(state), b = object_node(state);
    open_levels(state, 3);
    for (uint32_t level = 1; level <= 3; ++level) {
        assert_fact(state, A, {a}, {level});
        assert_fact(state, B, {a}, {level});
        assert_fact(state, C, {a}, {level});
        assert_fact(state, R, {a, b}, {level});
    }
    CompiledRules rules = compile(
        random_predicates(),
        {clause(0, {atom(A, {V(0)}), atom(B, {V(0)}), atom(C, {V(0)}), atom(R, {V(0), V(1)})}, {atom(S, {V(0), V(1)})})});
    auto ctx = join_active_rows(rules);
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    std::set<DependencySet> levels;
    for (const JoinMatch& m : take_join_matches(matches)) {
        EXPECT_EQ(m.support_rows.size(), 4u);
        levels.insert(m.levels);
    }
    EXPECT_EQ(levels, (std::set<DependencySet>{{1}, {2}, {3}, {1, 2}, {1, 3}, {2, 3}, {1, 2, 3}}));
    // Only the plan whose delta atom comes first matches (every row is in
    // the read generation): four atoms and the match, once.
    EXPECT_LE(ctx.value().join_steps, 4u * 5u);
}

// Body R(x, y), A(y): one row of R is old, one is current; A(b) is current.
TEST_F(JoinFixture, GenerationSplitKeepsOlderRowsBeforeAndCurrentRowsAfterTheDelta) {
    NodeHandle a = object_node(state), b = object_node(state), c = object_node(state);
    assert_fact(state, R, {a, b});               // generation 0
    ASSERT_TRUE(store::begin_delta_generation(state).ok());
    assert_fact(state, A, {b});                  // generation 1
    assert_fact(state, R, {c, b});               // generation 1
    ASSERT_TRUE(store::begin_delta_generation(state).ok());  // read 1
    assert_fact(state, R, {b, b});               // generation 2: never matched now
    CompiledRules rules =
        compile(random_predicates(), {clause(0, {atom(R, {V(0), V(1)}), atom(A, {V(1)})}, {atom(C, {V(0)})})});
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    for (uint32_t row = 0; row < 4; ++row) ASSERT_TRUE(join_row(rules, ctx.value(), row).ok());
    std::set<std::pair<NodeHandle, uint32_t>> found;  // x, delta position
    for (const JoinMatch& m : take_join_matches(matches)) found.insert({m.bindings[0].node, m.delta_index});
    // R(a,b) old + A(b) delta (position 1); R(c,b) delta with A(b) current after it (position 0).
    // R(c,b) is not paired again with delta A(b): it is current and stands before the delta atom.
    EXPECT_EQ(found, (std::set<std::pair<NodeHandle, uint32_t>>{{a, 1}, {c, 0}}));
}

TEST_F(JoinFixture, RepeatedVariableAndSortMismatchDoNotBind) {
    NodeHandle a = object_node(state), b = object_node(state), d = data_node(state);
    assert_fact(state, R, {a, b});
    assert_fact(state, R, {a, a});
    CompiledRules rules = compile(random_predicates(), {clause(0, {atom(R, {V(0), V(0)})}, {atom(A, {V(0)})})});
    ASSERT_TRUE(store::begin_delta_generation(state).ok());
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    for (uint32_t row = 0; row < 2; ++row) ASSERT_TRUE(join_row(rules, ctx.value(), row).ok());
    auto taken = take_join_matches(matches);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].bindings[0].node, a);
    EXPECT_EQ(taken[0].support_rows, (std::vector<uint32_t>{1}));

    std::vector<Term> object_term{V(0)};
    std::vector<NodeHandle> data_argument{d};
    auto bound = bind_join_atom(ctx.value(), object_term, data_argument, JoinBindings());
    ASSERT_TRUE(bound.ok());
    EXPECT_FALSE(bound.value().has_value());
}

TEST_F(JoinFixture, ConstantsResolveThroughMergesAndCarryTheMergeLevels) {
    NodeHandle a = object_node(state, 0), b = object_node(state, 1);
    open_levels(state, 3);
    auto pair = store::preview_merge_survivor(state.core.nodes, a, b).value();
    ASSERT_TRUE(store::merge_nodes_in_store(state, a, b, DependencySet{3}).ok());
    // The map still names the merged node for its individual.
    uint32_t merged_individual = pair.merged == a ? 0 : 1;
    assert_fact(state, A, {pair.survivor}, {1});
    CompiledRules rules = compile(random_predicates(),
                                  {clause(0, {atom(A, {V(0)}), atom(R, {V(0), I(merged_individual)})}, {atom(B, {V(0)})}),
                                   clause(1, {atom(A, {I(merged_individual)})}, {atom(C, {I(merged_individual)})})},
                                  RuleNodeMap{{0, a}, {1, b}});
    assert_fact(state, R, {pair.survivor, pair.survivor}, {2});
    auto ctx = join_active_rows(rules);
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    auto taken = take_join_matches(matches);
    std::map<uint32_t, DependencySet> levels_by_clause;
    for (const JoinMatch& m : taken) levels_by_clause[m.clause_id] = m.levels;
    EXPECT_EQ(levels_by_clause[0], (DependencySet{1, 2, 3}));
    EXPECT_EQ(levels_by_clause[1], (DependencySet{1, 3}));

    auto resolved = resolve_constant_term(ctx.value(), I(merged_individual));
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved.value().handle, pair.survivor);
    auto missing = resolve_constant_term(ctx.value(), I(7));
    EXPECT_EQ(missing.error().message, "compiled individual ID 7 has no tableau node");
    EXPECT_EQ(resolve_constant_term(ctx.value(), V(0)).error().message,
              "unbound variables cannot resolve as constants");
}

TEST_F(JoinFixture, InequalityAtomsMatchFactsInEitherArgumentOrder) {
    NodeHandle a = object_node(state), b = object_node(state), c = object_node(state);
    assert_fact(state, NE, {b, a});  // stored against the creation order
    assert_fact(state, NE, {a, c});
    ASSERT_TRUE(store::begin_delta_generation(state).ok());
    CompiledRules rules = compile(random_predicates(), {});
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    Atom ne = atom(NE, {V(0), V(1)});
    struct Case {
        std::vector<std::pair<uint32_t, NodeHandle>> bound;
        std::set<std::vector<NodeHandle>> tuples;
    };
    const Case cases[] = {
        {{{0, a}, {1, b}}, {{a, b}}},                          // both bound: found though stored reversed
        {{{1, a}}, {{b, a}, {c, a}}},                          // one bound: either position
        {{}, {{a, b}, {b, a}, {a, c}, {c, a}}},                // none bound: every row, both ways
    };
    for (const Case& c : cases) {
        JoinBindings bindings;
        for (auto [v, n] : c.bound) bindings.bind(JoinVariable{SortFlag::object, v}, n);
        auto found = find_inequality_candidates(ctx.value(), ne, bindings, 0, 1);
        ASSERT_TRUE(found.ok()) << found.error().message;
        std::set<std::vector<NodeHandle>> tuples;
        for (const JoinCandidate& candidate : found.value()) tuples.insert(candidate.arguments);
        EXPECT_EQ(tuples, c.tuples);
    }
}

TEST_F(JoinFixture, EqualityAndOrderingGuardsDecideOnNodes) {
    NodeHandle a = object_node(state), b = object_node(state);
    data_node(state);
    CompiledRules rules = compile(random_predicates(), {});
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    std::vector<Term> terms{V(0), V(1)};
    auto all = match_equality_atom(ctx.value(), terms, JoinBindings());
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all.value().size(), 2u);  // the object nodes only, in creation order
    EXPECT_EQ(*all.value()[0].bindings.find({SortFlag::object, 1}), a);
    EXPECT_EQ(*all.value()[1].bindings.find({SortFlag::object, 0}), b);

    JoinBindings ab, aa;
    ab.bind({SortFlag::object, 0}, a);
    ab.bind({SortFlag::object, 1}, b);
    aa.bind({SortFlag::object, 0}, a);
    aa.bind({SortFlag::object, 1}, a);
    EXPECT_TRUE(match_equality_atom(ctx.value(), terms, ab).value().empty());
    EXPECT_EQ(match_equality_atom(ctx.value(), terms, aa).value().size(), 1u);
    EXPECT_TRUE(check_ordering_guard(ctx.value(), terms, ab).value().has_value());
    EXPECT_FALSE(check_ordering_guard(ctx.value(), terms, aa).value().has_value());
    JoinBindings ba;
    ba.bind({SortFlag::object, 0}, b);
    ba.bind({SortFlag::object, 1}, a);
    EXPECT_FALSE(check_ordering_guard(ctx.value(), terms, ba).value().has_value());
    JoinBindings half;
    half.bind({SortFlag::object, 0}, a);
    EXPECT_EQ(check_ordering_guard(ctx.value(), terms, half).error().message,
              "ordering guard was scheduled before its variables bound");
}

TEST_F(JoinFixture, EqualMatchesMergeAndKeepTheSmallerRowList) {
    CompiledRules rules = compile(random_predicates(), {});
    auto ctx = context(rules, RuleLimits{.max_join_steps = 100, .max_matches_per_generation = 1});
    ASSERT_TRUE(ctx.ok());
    NodeHandle a = object_node(state);
    auto match = [&](std::vector<uint32_t> rows, DependencySet levels) {
        return build_join_match(0, 0, {JoinBinding{{SortFlag::object, 0}, a}}, std::move(levels), std::move(rows)).value();
    };
    ASSERT_TRUE(record_join_match(ctx.value(), matches, match({4, 2}, {})).ok());
    ASSERT_TRUE(record_join_match(ctx.value(), matches, match({1, 9}, {})).ok());  // same key, smaller rows
    ASSERT_TRUE(record_join_match(ctx.value(), matches, match({3}, {})).ok());     // same key, larger rows
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches.begin()->second.support_rows, (std::vector<uint32_t>{1, 9}));
    auto over = record_join_match(ctx.value(), matches, match({1}, {0}));
    ASSERT_FALSE(over.ok());
    expect_limit(over.error(), "hyperresolution match limit exceeded", "max_matches_per_generation", 2, 1);

    auto unsorted = build_join_match(0, 0, {JoinBinding{{SortFlag::object, 1}, a}, JoinBinding{{SortFlag::object, 0}, a}}, {}, {});
    EXPECT_EQ(unsorted.error().message, "join bindings must be uniquely sorted by variable");
}

// Deliberate: the match key leads with the clause, so one set can hold the
// matches of every plan of a generation (as the scheduler keeps it) without
// a match of one clause standing in for another clause's equal bindings.
TEST_F(JoinFixture, ASharedMatchSetKeepsEqualBindingsOfDifferentClauses) {
    NodeHandle a = object_node(state);
    assert_fact(state, A, {a});
    CompiledRules rules = compile(random_predicates(), {clause(0, {atom(A, {V(0)})}, {atom(B, {V(0)})}),
                                                        clause(1, {atom(A, {V(0)})}, {atom(C, {V(0)})})});
    ASSERT_TRUE(store::begin_delta_generation(state).ok());
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(join_row(rules, ctx.value(), 0).ok());
    auto taken = take_join_matches(matches);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].clause_id, 0u);
    EXPECT_EQ(taken[1].clause_id, 1u);
    EXPECT_EQ(taken[0].bindings, taken[1].bindings);
}

TEST_F(JoinFixture, JoinStepBudgetFailsOnTheCallPastIt) {
    // A(x), R(x, y), B(y): with delta A, three calls of the body join reach the match.
    NodeHandle a = object_node(state), b = object_node(state);
    assert_fact(state, A, {a});
    assert_fact(state, R, {a, b});
    assert_fact(state, B, {b});
    CompiledRules rules = compile(random_predicates(), {clause(0, {atom(A, {V(0)}), atom(R, {V(0), V(1)}), atom(B, {V(1)})},
                                                                  {atom(C, {V(0)})})});
    ASSERT_TRUE(store::begin_delta_generation(state).ok());
    auto enough = context(rules, RuleLimits{.max_join_steps = 3, .max_matches_per_generation = 10});
    ASSERT_TRUE(join_delta_row(enough.value(), rules.plans[0], 0, matches).ok());
    EXPECT_EQ(enough.value().join_steps, 3u);
    auto tight = context(rules, RuleLimits{.max_join_steps = 2, .max_matches_per_generation = 10});
    auto failed = join_delta_row(tight.value(), rules.plans[0], 0, matches);
    ASSERT_FALSE(failed.ok());
    expect_limit(failed.error(), "hyperresolution join-step limit exceeded", "max_join_steps", 3, 2);
}

// A first step without candidates ends each support's join after the
// support's poll unit and the first frame's step when the lookup comes up
// empty; rows the generation filter hides are found, so the supports' level
// unions are joined once: one step, and a poll unit for each support and
// each hidden row. The step limit fires at the same count as a join that
// walks its frames.
TEST_F(JoinFixture, AFirstStepWithoutCandidatesCountsEachSupportsPollAndStep) {
    struct Case {
        const char* name;
        bool other_role_row;   // R(b, a): R has rows, none with a first
        bool hidden_role_row;  // R(a, b) of the next generation: found, then filtered
        uint64_t steps, polls;
    };
    const Case cases[] = {
        {"predicate without rows", false, false, 3, 6},
        {"no row with the bound node", true, false, 3, 6},
        {"rows of a later generation", false, true, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableauState s = store::new_tableau_state();
        NodeHandle a = object_node(s), b = object_node(s);
        open_levels(s, 2);
        for (uint32_t level = 0; level < 3; ++level) assert_fact(s, A, {a}, {level});  // three supports
        if (c.other_role_row) assert_fact(s, R, {b, a});
        ASSERT_TRUE(store::begin_delta_generation(s).ok());
        if (c.hidden_role_row) assert_fact(s, R, {a, b});
        CompiledRules rules =
            compile(random_predicates(), {clause(0, {atom(A, {V(0)}), atom(R, {V(0), V(1)})}, {atom(B, {V(1)})})});
        const JoinPlan& plan = rules.plans[rules.plans_by_delta_predicate.at(A).at(0)];
        ASSERT_EQ(s.core.facts.rows[0].predicate_id, A);
        for (bool held : {false, true}) {
            SCOPED_TRACE(held);
            auto ctx = new_join_context(rules, s, cancellation, RuleLimits{});
            ASSERT_TRUE(ctx.ok());
            JoinFrameLease frames;
            auto joined = held ? join_delta_row(ctx.value(), plan, 0, matches, frames)
                               : join_delta_row(ctx.value(), plan, 0, matches);
            ASSERT_TRUE(joined.ok()) << joined.error().message;
            EXPECT_EQ(ctx.value().join_steps, c.steps);
            EXPECT_EQ(ctx.value().poll_units, c.polls);
            EXPECT_TRUE(matches.empty());
            if (c.steps < 2) continue;

            auto tight = new_join_context(rules, s, cancellation,
                                          RuleLimits{.max_join_steps = 2, .max_matches_per_generation = 10});
            ASSERT_TRUE(tight.ok());
            auto failed = held ? join_delta_row(tight.value(), plan, 0, matches, frames)
                               : join_delta_row(tight.value(), plan, 0, matches);
            ASSERT_FALSE(failed.ok());
            expect_limit(failed.error(), "hyperresolution join-step limit exceeded", "max_join_steps", 3, 2);
        }
    }
}

TEST(RulesJoinBudget, ChargingCompletedStepsLeavesTheRestOrFailsByName) {
    RuleLimits limits{.max_join_steps = 10, .max_matches_per_generation = 5, .join_poll_stride = 7};
    EXPECT_EQ(charge_join_steps(limits, 4).value(),
              (RuleLimits{.max_join_steps = 6, .max_matches_per_generation = 5, .join_poll_stride = 7}));
    expect_limit(charge_join_steps(limits, 10).error(), "hyperresolution join-step limit exceeded", "max_join_steps",
                 11, 10);
    EXPECT_EQ(charge_join_steps(limits, 11).error().message, "completed join steps exceed the configured limit");
    EXPECT_EQ(charge_join_steps(limits, 11).error().code, "NATIVE_INVARIANT");
    const RuleLimits no_matches{.max_join_steps = 10, .max_matches_per_generation = 0, .join_poll_stride = 7};
    EXPECT_EQ(charge_join_steps(no_matches, 0).error().message, "rule limits must be strictly positive");
    const RuleLimits no_stride{.max_join_steps = 10, .max_matches_per_generation = 5, .join_poll_stride = 0};
    EXPECT_EQ(charge_join_steps(no_stride, 0).error().message, "rule limits must be strictly positive");
    auto saturated = charge_join_steps(
        RuleLimits{.max_join_steps = UINT64_MAX, .max_matches_per_generation = 5, .join_poll_stride = 7}, UINT64_MAX);
    expect_limit(saturated.error(), "hyperresolution join-step limit exceeded", "max_join_steps", UINT64_MAX,
                 UINT64_MAX);
}

TEST_F(JoinFixture, CountersFailBeforeTheyWrap) {
    CompiledRules rules = compile(random_predicates(), {});
    auto ctx = context(rules, RuleLimits{.max_join_steps = UINT64_MAX, .max_matches_per_generation = UINT64_MAX,
                                         .join_poll_stride = 256});
    ASSERT_TRUE(ctx.ok());
    JoinContext steps = ctx.value(), polls = ctx.value(), recorded = ctx.value();
    steps.join_steps = UINT64_MAX;
    EXPECT_EQ(count_join_step(steps).error().message, "join-step counter overflow");
    polls.poll_units = UINT64_MAX;
    EXPECT_EQ(poll_join_cancellation(polls).error().message, "join poll counter overflow");
    // A context whose next stride multiple is known counts inline until it;
    // a counter at its maximum still takes the checked path.
    JoinContext strided = ctx.value();
    strided.poll_units = UINT64_MAX;
    strided.next_poll_unit = 256;
    EXPECT_EQ(poll_join_cancellation(strided).error().message, "join poll counter overflow");
    recorded.matches_recorded = UINT64_MAX;
    auto match = build_join_match(0, 0, {}, {}, {}).value();
    EXPECT_EQ(record_join_match(recorded, matches, match).error().message, "join-match counter overflow");
    EXPECT_TRUE(matches.empty());
}

TEST_F(JoinFixture, CancellationIsPolledAtTheStrideAndByTheContextItself) {
    for (int i = 0; i < 6; ++i) object_node(state);
    CompiledRules rules = compile(random_predicates(),
                                  {clause(0, {atom(LT, {V(0), V(1)}), atom(LT, {V(1), V(2)})}, {atom(R, {V(0), V(2)})})});
    auto ctx = context(rules, RuleLimits{.max_join_steps = 1'000'000, .max_matches_per_generation = 1'000'000,
                                         .join_poll_stride = 7});
    ASSERT_TRUE(ctx.ok());
    EXPECT_EQ(cancellation->poll_count(), 1u);
    ASSERT_TRUE(join_unconditional_clause(ctx.value(), 0, matches).ok());
    EXPECT_EQ(matches.size(), 20u);  // 6 choose 3 ordered triples
    EXPECT_GT(ctx.value().poll_units, 100u);
    EXPECT_EQ(cancellation->poll_count(), 1u + ctx.value().poll_units / 7);

    ASSERT_TRUE(cancellation->interrupt(std::string("stop")).ok());
    auto refused = context(rules);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "REASONER_INTERRUPTED");
}

TEST_F(JoinFixture, InterruptFromAnotherThreadStopsALongJoin) {
    for (int i = 0; i < 300; ++i) object_node(state);
    // Four variables over 300 nodes: billions of assignments, far beyond any test run.
    CompiledRules rules = compile(
        random_predicates(),
        {clause(0, {atom(LT, {V(0), V(1)}), atom(LT, {V(1), V(2)}), atom(LT, {V(2), V(3)})}, {atom(R, {V(0), V(3)})})});
    auto ctx = context(rules, RuleLimits{.max_join_steps = UINT64_MAX, .max_matches_per_generation = UINT64_MAX});
    ASSERT_TRUE(ctx.ok());
    std::thread interrupter([handle = cancellation] {
        while (handle->poll_count() < 3) std::this_thread::yield();
        (void)handle->interrupt(std::string("enough"));
    });
    auto result = join_unconditional_clause(ctx.value(), 0, matches);
    interrupter.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "REASONER_INTERRUPTED");
}

TEST_F(JoinFixture, DataConstantsResolveThroughTheDataIdentityMap) {
    NodeHandle a = object_node(state), d = data_node(state), e = data_node(state);
    std::vector<CheckedPredicate> predicates = random_predicates();
    const uint32_t DR = kPredicates;
    CheckedPredicate data_role = pred(DR, PredicateKind::data_role, 2);
    data_role.argument_sorts[1] = SortFlag::data;
    predicates.push_back(data_role);
    assert_fact(state, DR, {a, d});
    assert_fact(state, DR, {a, e});
    ASSERT_TRUE(store::begin_delta_generation(state).ok());
    auto made = compile_hyperresolution_rules(
        CheckedRuleProgram{predicates, {clause(0, {atom(DR, {V(0), DataConstant{3, 1}})}, {atom(A, {V(0)})})}}, {},
        RuleNodeMap{{0, d}, {1, e}, {2, a}}, {}, false);
    ASSERT_TRUE(made.ok());
    const CompiledRules& rules = made.value();
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    for (uint32_t row = 0; row < 2; ++row) ASSERT_TRUE(join_row(rules, ctx.value(), row).ok());
    auto taken = take_join_matches(matches);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].support_rows, (std::vector<uint32_t>{1}));
    EXPECT_EQ(resolve_constant_term(ctx.value(), DataConstant{0, 2}).error().message,
              "compiled data identity ID 2 maps to the wrong node sort");

    EXPECT_TRUE(check_rule_node_maps(state.core.nodes, RuleNodeMap{{0, a}}, RuleNodeMap{{0, d}}).ok());
    EXPECT_EQ(check_rule_node_maps(state.core.nodes, RuleNodeMap{{0, d}}, {}).error().message,
              "source individual map contains a non-object node");
    EXPECT_EQ(check_rule_node_maps(state.core.nodes, {}, RuleNodeMap{{0, a}}).error().message,
              "data identity map contains a non-data node");
}

// ---- clauses without a delta atom -------------------------------------------------------

TEST_F(JoinFixture, UnconditionalJoinsEnumerateAssignmentsOfTheRightSort) {
    object_node(state);
    object_node(state);
    object_node(state);
    std::vector<CheckedPredicate> predicates = random_predicates();
    predicates.push_back(pred(kPredicates, PredicateKind::ordering_guard, 2, SortFlag::data));
    CompiledRules rules = compile(predicates, {clause(0, {}, {}), clause(1, {atom(LT, {V(0), V(1)})}, {}),
                                               clause(2, {atom(kPredicates, {DV(0), DV(1)})}, {})});
    ASSERT_EQ(rules.unconditional_clause_ids, (std::vector<uint32_t>{0, 1, 2}));
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    struct Case {
        uint32_t clause;
        size_t matches;
    };
    for (Case c : {Case{0, 1}, Case{1, 3}, Case{2, 0}}) {
        SCOPED_TRACE(c.clause);
        ASSERT_TRUE(join_unconditional_clause(ctx.value(), c.clause, matches).ok());
        auto taken = take_join_matches(matches);
        ASSERT_EQ(taken.size(), c.matches);
        for (const JoinMatch& m : taken) {
            EXPECT_EQ(m.delta_index, 0u);
            EXPECT_TRUE(m.support_rows.empty());
            EXPECT_TRUE(m.levels.empty());
        }
    }
    EXPECT_EQ(join_unconditional_clause(ctx.value(), 9, matches).error().message, "clause ID is dangling");
}

// The brute-force join applies to any body; it must agree with the delta join
// on rows with several supports and on two rows giving one assignment.
TEST_F(JoinFixture, UnconditionalJoinOfRowBackedAtomsChoosesEveryRowAndSupport) {
    NodeHandle a = object_node(state), b = object_node(state);
    open_levels(state, 2);
    assert_fact(state, A, {a}, {1});
    assert_fact(state, A, {a}, {2});
    assert_fact(state, NE, {a, b});
    assert_fact(state, NE, {b, a});
    CompiledRules rules = compile(random_predicates(), {clause(0, {atom(A, {V(0)})}, {}),
                                                        clause(1, {atom(NE, {V(0), V(1)}), atom(A, {V(0)})}, {})});
    auto ctx = context(rules);
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(join_unconditional_clause(ctx.value(), 0, matches).ok());
    EXPECT_EQ(take_join_matches(matches).size(), 2u);  // one per support
    ASSERT_TRUE(join_unconditional_clause(ctx.value(), 1, matches).ok());
    auto taken = take_join_matches(matches);
    ASSERT_EQ(taken.size(), 2u);  // x = a, y = b through either row; two support levels
    for (const JoinMatch& m : taken) EXPECT_EQ(m.support_rows, (std::vector<uint32_t>{0, 1}));
}

}  // namespace rules_joins_test
}  // namespace rules_test
