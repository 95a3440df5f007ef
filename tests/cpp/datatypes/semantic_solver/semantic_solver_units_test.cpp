// The solver's parts on hand-built inputs: the step budget, answers, the
// component compiler's refutations, the core search and the witnesses.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "common/sha256.hpp"
#include "semantic_solver_support.hpp"

namespace tarnwick::datatypes::semantic_solver {
namespace semantic_solver_units_test {

using namespace testing;

// Runs one counter to its edge, then plants extreme values in fresh counters to reach the branches
// that normal counting never would. The stride is 64, so charges 1 to 63 do not poll, charge 64
// makes the first poll and charge 128 the second. Checking at 127 as well as 64 shows that no
// extra poll slips in between.
TEST(SemanticSolverBudget, LimitFiresAfterMaxStepsAndPollsOnEveryStride) {
    CountingControl counting;
    DatatypeControl control(counting);
    SolverStepCounter counter("max_semantic_solver_steps", control, 1'000'000, 64);
    for (uint64_t i = 1; i <= 1'000'000; ++i) {
        ASSERT_TRUE(charge_solver_step(counter).ok()) << i;
        if (i == 1) {
            EXPECT_EQ(counting.polls, 0u);
        } else if (i == 64 || i == 127) {
            EXPECT_EQ(counting.polls, 1u);
        } else if (i == 128) {
            EXPECT_EQ(counting.polls, 2u);
        }
    }
    // The allowance is inclusive: charge 1,000,000 passed in the loop and only charge 1,000,001
    // fails. The error reports the count that went over, not the allowance, as observed.
    auto over = charge_solver_step(counter);
    ASSERT_FALSE(over.ok());
    EXPECT_TRUE(is_datatype_resource_limit(over.error()));
    EXPECT_STREQ(over.error().limit, "max_semantic_solver_steps");
    EXPECT_EQ(over.error().observed, 1'000'001u);
    EXPECT_EQ(over.error().allowed, 1'000'000u);
    EXPECT_EQ(over.error().message, "native datatype resource limit exceeded: max_semantic_solver_steps");

    SolverStepCounter saturated("max_semantic_compile_steps", control, 5, 64);
    // The counter stands at its maximum while only 5 steps are allowed, yet the expected error is
    // the overflow one. The overflow test must therefore come before the limit test, or a wrapped
    // count could look small again.
    saturated.steps = UINT64_MAX;
    auto overflow = charge_solver_step(saturated);
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message, "semantic solver step counter overflow");
    SolverStepCounter polls("max_semantic_compile_steps", control, 5, 64);
    // The counter's own polls field fails on the very first charge, although step 1 of a stride of
    // 64 is not due to poll. It is a separate count from the steps, with its own message.
    polls.polls = UINT64_MAX;
    auto poll_overflow = charge_solver_step(polls);
    ASSERT_FALSE(poll_overflow.ok());
    EXPECT_EQ(poll_overflow.error().message, "semantic solver cancellation counter overflow");

    CountingControl failing(1);
    DatatypeControl failing_control(failing);
    // With a stride of 2 the first charge does not poll and passes, while the second makes poll
    // number 1, the one the control was told to fail. The budget of 100 is far away, so the error
    // can only be the cancellation.
    SolverStepCounter cancelled("max_semantic_solver_steps", failing_control, 100, 2);
    ASSERT_TRUE(charge_solver_step(cancelled).ok());
    auto stopped = charge_solver_step(cancelled);
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(is_datatype_cancelled(stopped.error()));
    ASSERT_TRUE(failing_control.first_error());
    EXPECT_EQ(failing_control.first_error()->code, "REASONER_INTERRUPTED");
}

TEST(SemanticSolverValues, AnswersAndValueOrder) {
    // Levels and variables are handed over unsorted and with a duplicate 3. The answer must hold
    // them sorted and unique, which is what lets the other tests compare explanations with plain
    // vectors.
    auto unsat = unsatisfiable_solution(UnsatReason::inequality_conflict, {7, 2}, {9, 3, 3});
    ASSERT_TRUE(unsat.ok());
    EXPECT_EQ(unsat->variables, (std::vector<uint32_t>{3, 9}));
    EXPECT_EQ(unsat->dependency_levels, (std::vector<uint32_t>{2, 7}));
    EXPECT_TRUE(unsat->assignment.empty());
    EXPECT_FALSE(unsat->satisfiable);

    // A SolverValue is a variant: index 0 holds a concrete data value, index 1 a DomainWitness.
    // Concrete values sort before witnesses, whatever their content.
    const SolverValue concrete(std::in_place_index<0>, text("zzz"));
    DomainWitness w0{ValueSpaceFamily::string, {}, 0};
    DomainWitness w1 = w0;
    w1.ordinal = 1;
    // Copied from w1, so it has ordinal 1 while a has ordinal 0. It can sort before a only if the
    // family is compared ahead of the ordinal.
    DomainWitness numeric = w1;
    numeric.family = ValueSpaceFamily::numeric;
    const SolverValue a(std::in_place_index<1>, w0), b(std::in_place_index<1>, w1), n(std::in_place_index<1>, numeric);
    EXPECT_TRUE(compare_solver_values(concrete, a) < 0);
    EXPECT_TRUE(compare_solver_values(a, b) < 0);
    EXPECT_TRUE(compare_solver_values(n, a) < 0);  // family first
    EXPECT_TRUE(solver_values_equal(clone_solver_value(b), b));
    EXPECT_FALSE(solver_values_equal(a, b));
    // 2/2 as a decimal and the integer 1 are the same value, so equality goes by value and not by
    // the way it was built.
    EXPECT_TRUE(solver_values_equal(SolverValue(std::in_place_index<0>, decimal(2, 2)),
                                    SolverValue(std::in_place_index<0>, integer(1))));
}

// Components over the ranges 0: integers [1, 2], 1: {"a"}, 2: xsd:integer.
DatatypeComponent base_component(std::vector<uint32_t> variables) {
    // The ranges are only stored here under their index. They restrict no variable until a range
    // constraint names that index, so a test can add its own under a free key such as 3 or 4.
    DatatypeComponent c;
    c.variables = std::move(variables);
    c.compiled_ranges.emplace(0, dnf_of(integers(1, 2)));
    c.compiled_ranges.emplace(1, dnf_of(enumeration_wire({string_literal("a")})));
    c.compiled_ranges.emplace(2, dnf_of(datatype_wire(xsd("integer"))));
    return c;
}

TEST(SemanticSolverCompile, ClassesAndRefutations) {
    {
        DatatypeComponent c = base_component({3, 5, 9});
        // Each equality holds its dependency levels and then the two variables. 5=3 and 3=9 chain
        // into one class {3, 5, 9}, whose representative is its smallest member, 3, and whose
        // levels are the union {1, 2}.
        c.equalities = {{{1}, 5, 3}, {{2}, 3, 9}};
        TestControl control;
        SolverStepCounter budget("max_semantic_solver_steps", control.control, 1'000'000, 64);
        auto out = compile_semantic_ranges(c, default_datatype_limits(), budget);
        ASSERT_TRUE(out.ok());
        // The compile result is a variant, and std::get throws if it does not hold a
        // CompiledComponent. This form therefore suits only inputs that compiling does not refute.
        const auto& compiled = std::get<CompiledComponent>(out.value());
        EXPECT_EQ(compiled.representatives, (std::vector<uint32_t>{3}));
        EXPECT_EQ(compiled.class_members.at(3), (std::vector<uint32_t>{3, 5, 9}));
        EXPECT_EQ(compiled.equality_levels.at(3), (LevelSet{1, 2}));
        // No range constraint touches the class, so its domain is a single clause without
        // literals, which admits every value. A domain with no clauses at all would be the
        // opposite, the empty one.
        EXPECT_EQ(compiled.domains.at(3).clauses.size(), 1u);  // [[]]
        EXPECT_TRUE(compiled.domains.at(3).clauses[0].literals.empty());
        EXPECT_FALSE(compiled.fixed_values.count(3));
    }
    // One refutation: build adds constraints to a fresh base component over variables 1, 2 and 3.
    // The levels and variables must match exactly, so a case fails when its explanation is too
    // wide as well as when it is too narrow.
    struct Case {
        const char* name;
        std::function<void(DatatypeComponent&)> build;
        UnsatReason reason;
        std::vector<uint32_t> levels;
        std::vector<uint32_t> variables;
    };
    const std::vector<Case> cases = {
        {"x != y with x = y", [](DatatypeComponent& c) {
             // Level 4 makes 1 and 2 equal and level 6 makes them unequal. The inequality between
             // 2 and 3 at level 7 has no part in the clash, so neither 7 nor variable 3 may
             // appear.
             c.equalities = {{{4}, 1, 2}};
             c.inequalities = {{{6}, 1, 2}, {{7}, 2, 3}};
         }, UnsatReason::inequality_within_class, {4, 6}, {1, 2}},
        {"1 and true", [](DatatypeComponent& c) {
             // The number 1 and the boolean true are different values, so two such demands on
             // variable 1 clash. Both levels are needed to explain it.
             c.value_constraints.push_back({{1}, integer(1), 1});
             c.value_constraints.push_back({{2}, boolean(true), 1});
         }, UnsatReason::conflicting_values, {1, 2}, {1}},
        {"integer range and \"a\"", [](DatatypeComponent& c) {
             // The fields are levels, variable, range index and whether the range is required or
             // excluded. Variable 2 must lie in both [1, 2] and {"a"}, which leaves nothing. Level
             // 9 belongs to variable 1 and stays out of the explanation.
             c.range_constraints = {{{3}, 2, 0, true}, {{5}, 2, 1, true}, {{9}, 1, 0, true}};
         }, UnsatReason::empty_domain, {3, 5}, {2}},
        {"negated universe", [](DatatypeComponent& c) {
             // A range with one empty clause admits everything, and the final false in the
             // constraint negates it. Nothing is left for variable 3, so level 8 alone explains
             // the refutation.
             c.compiled_ranges[3] = RangeDnf{{RangeClause{}}};
             c.range_constraints = {{{8}, 3, 3, false}};
         }, UnsatReason::empty_domain, {8}, {3}},
        {"forced value outside", [](DatatypeComponent& c) {
             // The value 7 is outside [1, 2], so the explanation joins the range's level 3 with
             // the value's level 4.
             c.range_constraints = {{{3}, 1, 0, true}};
             c.value_constraints.push_back({{4}, integer(7), 1});
         }, UnsatReason::value_outside_domain, {3, 4}, {1}},
        {"too few values", [](DatatypeComponent& c) {
             c.range_constraints = {{{3}, 1, 0, true}};
             // Asks for at least 3 values for variable 1, whose range [1, 2] holds only 2. The
             // count's level 5 joins the range's level 3.
             c.count_constraints = {{{5}, 3, 1}};
         }, UnsatReason::too_few_values, {3, 5}, {1}},
        {"unequal classes forced equal", [](DatatypeComponent& c) {
             // Variables 2 and 3 form one class fixed to 2/2, which equals the 1 that variable 1
             // is fixed to. Two inequalities join these classes, with levels {4, 7} and {2}, and
             // the smaller set is kept. The result is 1 from the equality, 2 and 4 from the values
             // and 2 from the inequality, with no 7.
             c.equalities = {{{1}, 2, 3}};
             c.value_constraints.push_back({{2}, integer(1), 1});
             c.value_constraints.push_back({{4}, decimal(2, 2), 3});
             c.inequalities = {{{4, 7}, 1, 2}, {{2}, 1, 3}};
         }, UnsatReason::inequality_conflict, {1, 2, 4}, {1, 2, 3}},
    };
    for (const Case& test : cases) {
        // Each case starts from a new component, because build changes it in place, down to the
        // compiled ranges.
        DatatypeComponent c = base_component({1, 2, 3});
        test.build(c);
        TestControl control;
        auto solved = compile_and_solve(c, control.control);
        ASSERT_TRUE(solved.solution.ok()) << test.name << ": " << solved.solution.error().message;
        EXPECT_FALSE(solved.solution->satisfiable) << test.name;
        EXPECT_EQ(solved.solution->reason, test.reason) << test.name;
        EXPECT_EQ(solved.solution->dependency_levels, test.levels) << test.name;
        EXPECT_EQ(solved.solution->variables, test.variables) << test.name;
    }
}

TEST(SemanticSolverCompile, KeepsTheSmallestInequalityExplanation) {
    struct Case {
        std::vector<uint32_t> first, second, kept;
    };
    // When several inequalities join the same pair, one level set is kept: {2} beats {4, 7} by
    // size, and {1, 9} beats {2, 3} at equal size because it sorts first. The third row swaps the
    // input order to show that arrival order does not decide.
    for (const Case& test : std::vector<Case>{{{4, 7}, {2}, {2}}, {{1, 9}, {2, 3}, {1, 9}}, {{2, 3}, {1, 9}, {1, 9}}}) {
        DatatypeComponent c = base_component({1, 2});
        // The second inequality names the pair as (2, 1), yet both must land under the one key {1,
        // 2} with the smaller variable first. Otherwise they would never be compared.
        c.inequalities = {{test.first, 1, 2}, {test.second, 2, 1}};
        TestControl control;
        SolverStepCounter budget("max_semantic_solver_steps", control.control, 1'000'000, 64);
        auto out = compile_semantic_ranges(c, default_datatype_limits(), budget);
        ASSERT_TRUE(out.ok());
        const auto& compiled = std::get<CompiledComponent>(out.value());
        EXPECT_EQ(compiled.inequality_levels.at({1, 2}), LevelSet(test.kept.begin(), test.kept.end()));
    }
}

TEST(SemanticSolverCoreSearch, ExamplesAndStepCounts) {
    const DataValue a = text("a"), b = text("b");
    struct Case {
        const char* name;
        std::set<uint32_t> core;
        std::map<uint32_t, std::vector<DataValue>> candidates;
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        // An empty optional means the search ran through all its choices and found no assignment.
        // That is a normal answer, kept apart from an error such as a spent budget.
        std::optional<std::map<uint32_t, DataValue>> expected;
        // The exact number of steps the search may charge. It pins the order in which variables
        // and values are tried, so a change of heuristic shows here even if the answers stay
        // right.
        uint64_t steps;
    };
    std::vector<Case> cases;
    cases.push_back({"single", {5}, {{5, {a, b}}}, {}, std::map<uint32_t, DataValue>{{5, a}}, 1});
    cases.push_back({"forced first", {1, 2}, {{1, {a}}, {2, {a, b}}}, {{1, 2}}, std::map<uint32_t, DataValue>{{1, a}, {2, b}}, 2});
    // Both variables have two candidates, so the smaller number goes first and takes a, which
    // leaves b for 7. Starting with 7 would give the values the other way round.
    cases.push_back({"tie to smaller", {4, 7}, {{4, {a, b}}, {7, {a, b}}}, {{4, 7}}, std::map<uint32_t, DataValue>{{4, a}, {7, b}}, 2});
    // Three mutually unequal variables cannot share two values. Placing 1=a and 2=b leaves nothing
    // for 3, and so does 1=b and 2=a. These four placements are the four steps.
    cases.push_back({"triangle", {1, 2, 3}, {{1, {a, b}}, {2, {a, b}}, {3, {a, b}}}, {{1, 2}, {1, 3}, {2, 3}}, std::nullopt, 4});
    for (const Case& test : cases) {
        std::map<uint32_t, std::set<uint32_t>> adjacency;
        // Indexing creates an empty neighbour set, so a core variable without edges, such as 5 in
        // the first case, still has an entry. The loop below then fills in both directions of each
        // edge.
        for (uint32_t r : test.core) adjacency[r];
        for (auto [x, y] : test.edges) {
            adjacency[x].insert(y);
            adjacency[y].insert(x);
        }
        TestControl control;
        SolverStepCounter counter("max_semantic_solver_steps", control.control, 1'000'000, 64);
        auto found = search_core(test.core, test.candidates, adjacency, counter);
        ASSERT_TRUE(found.ok()) << test.name;
        EXPECT_EQ(counter.steps, test.steps) << test.name;
        ASSERT_EQ(found->has_value(), test.expected.has_value()) << test.name;
        if (!test.expected) continue;
        ASSERT_EQ((*found)->size(), test.expected->size());
        for (const auto& [r, value] : *test.expected)
            EXPECT_TRUE(data_values_equal((*found)->at(r), value)) << test.name << " " << r;
    }
}

TEST(SemanticSolverSolve, FixedValuesEliminationAndCoreExplanations) {
    {   // Every class fixed: no step, each variable gets its class's value.
        DatatypeComponent c = base_component({1, 2});
        c.value_constraints.push_back({{}, integer(5), 1});
        c.value_constraints.push_back({{}, text("q"), 2});
        c.inequalities = {{{}, 1, 2}};
        TestControl control;
        SolverStepCounter budget("max_semantic_solver_steps", control.control, 1'000'000, 64);
        auto out = compile_semantic_ranges(c, default_datatype_limits(), budget);
        ASSERT_TRUE(out.ok());
        // Compiling charges the same budget, so the solver's own share is the difference from this
        // point. The final comparison would fail if solving charged even one step.
        const uint64_t compile_steps = budget.steps;
        auto solved = solve_semantic_datatypes(std::get<CompiledComponent>(out.value()), default_datatype_limits(), budget);
        ASSERT_TRUE(solved.ok());
        EXPECT_EQ(budget.steps, compile_steps);
        ASSERT_TRUE(solved->satisfiable);
        // The assignment is a list of pairs ordered by variable, so entry 0 is variable 1 and
        // entry 1 is variable 2. std::get<0> also asserts that the value is concrete, as it throws
        // on a witness.
        EXPECT_TRUE(data_values_equal(std::get<0>(solved->assignment[0].second), integer(5)));
        EXPECT_TRUE(data_values_equal(std::get<0>(solved->assignment[1].second), text("q")));
    }
    {   // Three pairwise unequal over {1, 2}: the whole core explains.
        DatatypeComponent c = base_component({1, 2, 3});
        // Every constraint carries a level of its own: 1 to 3 for the ranges and 4 to 6 for the
        // inequalities. Any two of the variables could be satisfied, so all six levels must
        // appear.
        c.range_constraints = {{{1}, 1, 0, true}, {{2}, 2, 0, true}, {{3}, 3, 0, true}};
        c.inequalities = {{{4}, 1, 2}, {{5}, 1, 3}, {{6}, 2, 3}};
        TestControl control;
        auto solved = compile_and_solve(c, control.control);
        ASSERT_TRUE(solved.solution.ok());
        EXPECT_FALSE(solved.solution->satisfiable);
        EXPECT_EQ(solved.solution->reason, UnsatReason::inequality_conflict);
        EXPECT_EQ(solved.solution->variables, (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(solved.solution->dependency_levels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    }
    {   // A fixed neighbour takes the only value: its levels join the explanation.
        DatatypeComponent c = base_component({1, 2});
        // Key 4 is free, as the base component uses 0 to 2. Variable 1 can only be 1 by its range
        // (level 1), variable 2 is fixed to 1 (level 2), and level 3 makes them unequal, so the
        // three levels together form the explanation.
        c.compiled_ranges[4] = dnf_of(enumeration_wire({rational_literal(1)}));
        c.range_constraints = {{{1}, 1, 4, true}};
        c.equalities = {};
        c.value_constraints.push_back({{2}, integer(1), 2});
        c.inequalities = {{{3}, 1, 2}};
        TestControl control;
        auto solved = compile_and_solve(c, control.control);
        ASSERT_TRUE(solved.solution.ok());
        EXPECT_FALSE(solved.solution->satisfiable);
        EXPECT_EQ(solved.solution->variables, (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(solved.solution->dependency_levels, (std::vector<uint32_t>{1, 2, 3}));
    }
    {   // One free variable: set aside, its witness is a member of [[]].
        DatatypeComponent c = base_component({7});
        TestControl control;
        auto solved = compile_and_solve(c, control.control);
        ASSERT_TRUE(solved.solution.ok());
        ASSERT_TRUE(solved.solution->satisfiable);
        ASSERT_EQ(solved.solution->assignment.size(), 1u);
        EXPECT_EQ(solved.solution->assignment[0].first, 7u);
    }
    {   // Enumeration {1, 2, 3} with neighbours fixed to 1 and 3: witness 2.
        DatatypeComponent c = base_component({1, 2, 3});
        c.compiled_ranges[4] = dnf_of(enumeration_wire({rational_literal(1), rational_literal(2), rational_literal(3)}));
        c.range_constraints = {{{}, 2, 4, true}};
        c.value_constraints.push_back({{}, integer(1), 1});
        c.value_constraints.push_back({{}, integer(3), 3});
        c.inequalities = {{{}, 1, 2}, {{}, 2, 3}};
        TestControl control;
        auto solved = compile_and_solve(c, control.control);
        ASSERT_TRUE(solved.solution.ok());
        ASSERT_TRUE(solved.solution->satisfiable);
        // Entry 1 is variable 2. Its neighbours hold 1 and 3, so 2 is the only member of the
        // enumeration left.
        EXPECT_TRUE(data_values_equal(std::get<0>(solved.solution->assignment[1].second), integer(2)));
    }
}

// Builds the hashed bytes by hand: a tag and a zero byte, then each clause in square brackets. A
// literal is written as + or - for its sign, its key's length in eight bytes with the highest
// first, and the key. Witnesses of a domain carry this digest, so a change of layout changes their
// identity.
TEST(SemanticSolverWitness, DomainDigestFollowsTheClauseBytes) {
    RangeDnf two;
    // A length of 300 is 0x012c and fills two of the length bytes. That shows the byte order and
    // catches a length cut down to one byte.
    std::string long_key(300, 'k');
    two.clauses.push_back(RangeClause{{RangeLiteral{UniversalLiteral{}, SharedText::owned("ab"), true}}});
    two.clauses.push_back(RangeClause{{RangeLiteral{UniversalLiteral{}, SharedText::owned(long_key), false}}});
    std::string bytes = "tarnwick/data-domain-witness/v1";
    // The zero byte is pushed separately, because appending a string literal stops at its first
    // zero byte and would drop it.
    bytes.push_back('\0');
    bytes += "[+";
    // The explicit size 8 keeps the leading zero bytes, which a plain C string constructor would
    // stop at. The key is a literal of its own because a and b are hex digits: written straight
    // after \x02 they would be read as part of that escape.
    bytes += std::string("\0\0\0\0\0\0\0\x02", 8) + "ab]";
    bytes += "[-";
    bytes += std::string("\0\0\0\0\0\0\x01\x2c", 8) + long_key + "]";
    EXPECT_EQ(domain_digest(two), common::sha256_digest(std::string_view(bytes)));
    RangeDnf swapped;
    // The same two clauses in the opposite order must give another digest. Clauses are hashed as
    // they stand and not sorted first.
    swapped.clauses.push_back(RangeClause{{clone_range_literal(two.clauses[1].literals[0])}});
    swapped.clauses.push_back(RangeClause{{clone_range_literal(two.clauses[0].literals[0])}});
    EXPECT_NE(domain_digest(swapped), domain_digest(two));
    std::string tag_only = "tarnwick/data-domain-witness/v1";
    tag_only.push_back('\0');
    // A domain without clauses still hashes the tag and its zero byte, so its digest is not that
    // of empty input.
    EXPECT_EQ(domain_digest(RangeDnf{}), common::sha256_digest(std::string_view(tag_only)));
}

// `n` pairwise unequal variables over the integers [1, values].
DatatypeComponent distinct_group(uint32_t n, long values) {
    DatatypeComponent c;
    for (uint32_t v = 0; v < n; ++v) c.variables.push_back(v);
    c.compiled_ranges.emplace(0, dnf_of(integers(1, values)));
    // Each variable gets the level 100 + v from its range, while the inequalities below carry
    // none. The levels in an explanation thus show exactly whose ranges were used.
    for (uint32_t v = 0; v < n; ++v) c.range_constraints.push_back({{v + 100}, v, 0, true});
    for (uint32_t x = 0; x < n; ++x)
        for (uint32_t y = x + 1; y < n; ++y) c.inequalities.push_back({{}, x, y});
    return c;
}

TEST(SemanticSolverSolve, PairwiseDistinctGroupsAreDecidedByCounting) {
    struct Case {
        uint32_t variables;
        long values;
        bool satisfiable;
    };
    // The rows cover one value too few at several sizes, and the exact fit of 12 variables on 12
    // values, which must still be solved.
    for (const Case& test : std::vector<Case>{{12, 11, false}, {40, 39, false}, {12, 12, true}, {2, 1, false}}) {
        TestControl control;
        auto solved = compile_and_solve(distinct_group(test.variables, test.values), control.control);
        ASSERT_TRUE(solved.solution.ok()) << test.variables << ": " << solved.solution.error().message;
        ASSERT_EQ(solved.solution->satisfiable, test.satisfiable) << test.variables;
        // Trying values one by one for 12 variables over 11 values would go through 11! orders,
        // about 40 million. Staying under 20,000 steps is possible only if the shortage is found
        // by counting.
        EXPECT_LT(solved.steps, 20'000u) << test.variables;
        if (test.satisfiable) {
            std::set<DataValue, DataValueLess> seen;
            // Collecting the values in a set drops equal ones, so a size equal to the number of
            // variables proves them pairwise different.
            for (const auto& [x, value] : solved.solution->assignment) seen.insert(std::get<0>(value));
            EXPECT_EQ(seen.size(), test.variables);
            continue;
        }
        EXPECT_EQ(solved.solution->reason, UnsatReason::inequality_conflict);
        EXPECT_EQ(solved.solution->variables.size(), test.variables);
        // Every member's range takes part in the explanation.
        EXPECT_EQ(solved.solution->dependency_levels.size(), test.variables);
    }
    {   // Only the part of the group that is short of values explains the clash:
        // x0..x2 over {1, 2}, x3 over [1, 12], all pairwise unequal.
        DatatypeComponent c = distinct_group(4, 12);
        c.compiled_ranges.emplace(1, dnf_of(integers(1, 2)));
        // Variables 0 to 2 now have two ranges each, [1, 12] at levels 100 to 102 and [1, 2] at
        // levels 200 to 202. Both shape the domain, so both levels are expected for each, while
        // variable 3 and its level 103 stay out.
        for (uint32_t v = 0; v < 3; ++v) c.range_constraints.push_back({{v + 200}, v, 1, true});
        TestControl control;
        auto solved = compile_and_solve(c, control.control);
        ASSERT_TRUE(solved.solution.ok()) << solved.solution.error().message;
        ASSERT_FALSE(solved.solution->satisfiable);
        EXPECT_EQ(solved.solution->variables, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(solved.solution->dependency_levels, (std::vector<uint32_t>{100, 101, 102, 200, 201, 202}));
    }
}

// The join of three five-cycles over eight values: it needs nine (three per
// cycle), but its largest group of pairwise unequal variables has six, so no
// count refutes it and the search runs far beyond the solver budget.
DatatypeComponent pigeonhole() {
    DatatypeComponent c;
    const uint32_t n = 15;
    for (uint32_t v = 0; v < n; ++v) c.variables.push_back(v);
    c.compiled_ranges.emplace(0, dnf_of(integers(1, 8)));
    for (uint32_t v = 0; v < n; ++v) c.range_constraints.push_back({{}, v, 0, true});
    for (uint32_t x = 0; x < n; ++x)
        for (uint32_t y = x + 1; y < n; ++y) {
            // Integer division sorts the variables into the cycles 0 to 4, 5 to 9 and 10 to 14.
            const bool same_cycle = x / 5 == y / 5;
            // Within a cycle a difference of 1 is a step along it, and a difference of 4 closes
            // it, as between 0 and 4. The test means nothing across cycles, where 4 and 5 also
            // differ by 1, but such pairs are unequal anyway. Only pairs like 0 and 2 may share a
            // value.
            const bool cycle_neighbours = (y - x == 1) || (y - x == 4);
            if (!same_cycle || cycle_neighbours) c.inequalities.push_back({{}, x, y});
        }
    return c;
}

TEST(SemanticSolverLimits, BudgetAndInterruptsStopALongSearch) {
    {
        TestControl control;
        auto solved = compile_and_solve(pigeonhole(), control.control);
        ASSERT_FALSE(solved.solution.ok());
        EXPECT_STREQ(solved.solution.error().limit, "max_semantic_solver_steps");
        EXPECT_EQ(solved.solution.error().observed, 1'000'001u);
    }
    {   // A counted interrupt stops at that poll.
        CountingControl counting(40);
        DatatypeControl control(counting);
        auto solved = compile_and_solve(pigeonhole(), control);
        ASSERT_FALSE(solved.solution.ok());
        EXPECT_TRUE(is_datatype_cancelled(solved.solution.error()));
        EXPECT_EQ(counting.polls, 40u);
        // Forty polls at a stride of 64 allow at most 2,560 steps, so the search ends at the
        // failed poll and does no further work.
        EXPECT_LE(solved.steps, 40u * 64u);
    }
    {   // An interrupt from another thread.
        auto state = std::make_shared<lib::CancellationState>(0, 0);
        lib::CancellationControl operation(state);
        DatatypeControl control(operation);
        // Waits until the solver has polled three times, so the interrupt arrives during the run
        // and not before it. The thread relies on those polls: without them it would spin on and
        // the join below would not return.
        std::thread interrupter([&] {
            while (state->poll_count() < 3) std::this_thread::yield();
            (void)state->interrupt(std::string("stop now"));
        });
        auto solved = compile_and_solve(pigeonhole(), control);
        interrupter.join();
        ASSERT_FALSE(solved.solution.ok());
        EXPECT_TRUE(is_datatype_cancelled(solved.solution.error()));
        // The solver returns a cancelled error, while the control keeps the first error it saw,
        // including the text given by the interrupting thread.
        ASSERT_TRUE(control.first_error());
        EXPECT_EQ(control.first_error()->message, "stop now");
        EXPECT_LT(solved.steps, 1'000'000u);
    }
}

TEST(SemanticSolverSolve, EqualInputsGiveEqualAnswersAndPolls) {
    DatatypeComponent c = base_component({1, 2, 3, 4});
    // Mixes a bounded range, an infinite one and a negated one, with variable 4 left free. The
    // inequalities then form a ring 1-2-3-4, so the run has several kinds of domain to handle.
    c.range_constraints = {{{1}, 1, 0, true}, {{}, 2, 2, true}, {{}, 3, 1, false}};
    c.inequalities = {{{}, 1, 2}, {{}, 2, 3}, {{}, 3, 4}, {{}, 1, 4}};
    std::vector<std::string> renderings;
    std::vector<uint64_t> polls;
    for (int run = 0; run < 2; ++run) {
        // A new control for each run, as its poll count would otherwise carry over and the second
        // total could not be compared with the first.
        CountingControl counting;
        DatatypeControl control(counting);
        auto solved = compile_and_solve(c, control, 1'000'000);
        ASSERT_TRUE(solved.solution.ok());
        ASSERT_TRUE(solved.solution->satisfiable);
        std::string text;
        for (const auto& [x, value] : solved.solution->assignment) {
            text += std::to_string(x) + "=" + std::to_string(value.index()) + ";";
            // Only concrete values can be passed to compare_data_values. A witness shows up in the
            // text through its variant index alone.
            if (value.index() == 0) {
                for (const auto& [y, other] : solved.solution->assignment)
                    if (other.index() == 0) text += compare_data_values(std::get<0>(value), std::get<0>(other)) < 0 ? "<" : ">=";
            }
        }
        // The step count is part of the text, so two runs must agree on the work done and not just
        // on the answer.
        renderings.push_back(text + std::to_string(solved.steps));
        polls.push_back(counting.polls);
    }
    EXPECT_EQ(renderings[0], renderings[1]);
    EXPECT_EQ(polls[0], polls[1]);
}

}  // namespace semantic_solver_units_test
}  // namespace tarnwick::datatypes::semantic_solver

namespace tarnwick::datatypes::semantic_solver {
namespace semantic_solver_units_test {

using namespace testing;

TEST(SemanticSolverLimits, CoreDomainsAreBoundedByTheEnumerationLimit) {
    // One variable over integers [0, 100001], unequal to 100002 fixed
    // neighbours holding all of them: it cannot be set aside, and its core
    // domain is larger than max_enumeration_values.
    DatatypeComponent c;
    const uint32_t n = 100'002;
    // The bound is inclusive, giving n + 1 variables. The last one, numbered n, is the one with
    // the range, and 0 to n - 1 are its fixed neighbours.
    for (uint32_t v = 0; v <= n; ++v) c.variables.push_back(v);
    c.compiled_ranges.emplace(0, dnf_of(integers(0, n - 1)));
    c.range_constraints.push_back({{}, n, 0, true});
    for (uint32_t v = 0; v < n; ++v) {
        // Each neighbour holds its own number as its value, so together they use up all of [0, n -
        // 1].
        c.value_constraints.push_back({{}, integer(v), v});
        c.inequalities.push_back({{}, v, n});
    }
    TestControl control;
    auto solved = compile_and_solve(c, control.control);
    ASSERT_FALSE(solved.solution.ok());
    EXPECT_TRUE(is_datatype_resource_limit(solved.solution.error()));
    // No value is free for variable n, yet the answer is a limit error and not a refutation:
    // listing the domain stops at the limit before that could be established.
    EXPECT_STREQ(solved.solution.error().limit, "max_enumeration_values");
}

}  // namespace semantic_solver_units_test
}  // namespace tarnwick::datatypes::semantic_solver

namespace tarnwick::datatypes::semantic_solver {
namespace semantic_solver_units_test {

using namespace testing;

// Decimals strictly between 999.99 and 1000: with 999.995 taken, none of
// the constructive search's candidates (bounds, midpoint and small offsets)
// is free, though the range is infinite, so it can only be given a
// DomainWitness.
RangeWire decimal_sliver() {
    return restriction_wire(xsd("decimal"), {facet_wire(xsd("minExclusive"), rational_literal(99999, 100)),
                                             facet_wire(xsd("maxExclusive"), rational_literal(1000))});
}

TEST(SemanticSolverLimits, WitnessOrdinalSearchStopsAtMaxWitnessSteps) {
    {   // Through the solver: the sliver's variable gets the first ordinal.
        DatatypeComponent c = base_component({1, 2});
        c.compiled_ranges.emplace(5, dnf_of(decimal_sliver()));
        c.range_constraints = {{{}, 2, 5, true}};
        // 199999/200 is 999.995, the midpoint of the sliver. Being unequal to it takes that
        // candidate away from variable 2.
        c.value_constraints.push_back({{}, decimal(199999, 200), 1});
        c.inequalities = {{{}, 1, 2}};
        TestControl control;
        auto solved = compile_and_solve(c, control.control);
        ASSERT_TRUE(solved.solution.ok()) << solved.solution.error().message;
        ASSERT_TRUE(solved.solution->satisfiable);
        ASSERT_EQ(solved.solution->assignment[1].second.index(), 1u);
        const DomainWitness& witness = std::get<1>(solved.solution->assignment[1].second);
        EXPECT_EQ(witness.family, ValueSpaceFamily::numeric);
        // No neighbour holds a witness of this domain, so the numbering starts at 0.
        EXPECT_EQ(witness.ordinal, 0u);
    }
    // Representative 0 over the sliver, unequal to 1 (999.995) and to
    // representatives 2, 3, ... holding witnesses of its own domain with
    // ordinals 0 .. taken - 1, plus one witness of another domain.
    constexpr uint64_t kAllowed = 400;  // above the 378 candidates the search tries
    // Calls the witness step directly on a hand-built component, with representative 0 as the only
    // one set aside. It returns the status together with the assignment, which the call extends in
    // place. Edges are entered on 0's side only.
    auto visit = [](uint64_t taken) {
        CompiledComponent c;
        c.domains.emplace(0, dnf_of(decimal_sliver()));
        // The neighbours' witnesses carry this digest, which marks them as members of 0's own
        // domain. Only such witnesses take an ordinal away from 0.
        const std::array<uint8_t, 32> digest = domain_digest(c.domains.at(0));
        Assignment assignment;
        assignment.emplace(1, decimal(199999, 200));
        c.adjacency[0].insert(1);
        for (uint64_t j = 0; j < taken; ++j) {
            const uint32_t w = static_cast<uint32_t>(j + 2);
            assignment.emplace(w, DomainWitness{ValueSpaceFamily::numeric, digest, j});
            c.adjacency[0].insert(w);
        }
        std::array<uint8_t, 32> other = digest;
        // Changing one bit makes the digest that of another domain. This witness holds the ordinal
        // `taken`, exactly the next one 0 would try, so it would push 0 one further if ordinals
        // were compared without the digest.
        other[0] ^= 1;
        // The neighbours above are numbered 2 to taken + 1, so this is the first unused number.
        const uint32_t stranger = static_cast<uint32_t>(taken + 2);
        assignment.emplace(stranger, DomainWitness{ValueSpaceFamily::numeric, other, taken});
        c.adjacency[0].insert(stranger);
        DatatypeLimits limits = default_datatype_limits();
        limits.range_evaluation.max_witness_steps = kAllowed;
        TestControl control;
        SolverStepCounter budget("max_semantic_solver_steps", control.control, kMaxSemanticSolverSteps, 64);
        DatatypeStatus status = assign_eliminated_witnesses(c, limits, budget, {0}, assignment);
        return std::make_pair(std::move(status), std::move(assignment));
    };
    {   // As many ordinals taken as allowed: the next one is still free.
        auto [status, assignment] = visit(kAllowed);
        ASSERT_TRUE(status.ok()) << status.error().message;
        ASSERT_EQ(assignment.at(0).index(), 1u);
        // Ordinals 0 to 399 are held by neighbours, so 0 gets 400 after stepping past exactly the
        // 400 allowed. The witness of the other domain also has ordinal 400 and does not block it.
        EXPECT_EQ(std::get<1>(assignment.at(0)).ordinal, kAllowed);
    }
    {   // One more: the search would have to step past the allowance.
        auto [status, assignment] = visit(kAllowed + 1);
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(is_datatype_resource_limit(status.error()));
        EXPECT_STREQ(status.error().limit, "max_witness_steps");
        EXPECT_EQ(status.error().message, "native datatype resource limit exceeded: max_witness_steps");
        // With ordinals 0 to 400 taken, the search needs a 401st step, and that is the count
        // reported against the 400 allowed.
        EXPECT_EQ(status.error().observed, kAllowed + 1);
        EXPECT_EQ(status.error().allowed, kAllowed);
        // A failed search leaves 0 without any entry, so a caller finds no half-made value.
        EXPECT_FALSE(assignment.count(0));
    }
}

// Hands every poll to the operation's control; right after poll `pause_at`
// has passed it runs `pause`, which lets another thread act while the solver
// stands still between two polls.
class PausingControl final : public lib::OperationControl {
public:
    PausingControl(lib::OperationControl& inner, uint64_t pause_at, std::function<void()> pause)
        : inner_(inner), pause_at_(pause_at), pause_(std::move(pause)) {}
    lib::NativeStatus poll_operation_control() override { return after(inner_.poll_operation_control()); }
    lib::NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        return after(inner_.observe_memory_and_poll(bytes));
    }
    // Counts both kinds of poll, plain and with a memory report, because both pass through
    // after().
    uint64_t polls = 0;

private:
    // The inner poll has already run when this is entered, since its result is the argument.
    // Whatever pause_ does, the status from before it is returned, so an interrupt raised during
    // the pause is seen at the next poll at the earliest.
    lib::NativeStatus after(lib::NativeStatus status) {
        if (++polls == pause_at_) pause_();
        return status;
    }
    lib::OperationControl& inner_;
    uint64_t pause_at_;
    std::function<void()> pause_;
};

TEST(SemanticSolverLimits, InterruptFromAnotherThreadStopsWithinOnePollStride) {
    auto state = std::make_shared<lib::CancellationState>(0, 0);
    lib::CancellationControl operation(state);
    // Two one-shot signals make a strict handover: the solver reports that it stands still, the
    // other thread interrupts, and only then does the solver go on. This fixes the moment of the
    // interrupt without relying on timing.
    std::promise<void> paused;
    std::promise<void> interrupted;
    std::thread interrupter([&] {
        paused.get_future().wait();
        (void)state->interrupt(std::string("stop now"));
        interrupted.set_value();
    });
    // The callback needs the budget, but the budget needs the control, which needs the callback's
    // owner. The pointer breaks that circle and must be set before the first poll.
    SolverStepCounter* watched = nullptr;
    uint64_t steps_at_interrupt = 0;
    std::future<void> interrupt_done = interrupted.get_future();
    constexpr uint64_t kPauseAt = 200;  // deep inside the core search
    PausingControl pausing(operation, kPauseAt, [&] {
        // Runs on the solver's own thread from inside a poll, so the count can be read without a
        // lock and cannot move until the wait ends.
        steps_at_interrupt = watched->steps;
        // A promise can be fulfilled only once, which holds here because the poll count equals
        // kPauseAt a single time.
        paused.set_value();
        interrupt_done.wait();
    });
    DatatypeControl control(pausing);
    SolverStepCounter budget("max_semantic_solver_steps", control, kMaxSemanticSolverSteps, kSolverPollStride);
    // Set before compiling, since compiling already charges this budget and may poll.
    watched = &budget;
    const DatatypeLimits limits = default_datatype_limits();
    auto compiled = compile_semantic_ranges(pigeonhole(), limits, budget);
    ASSERT_TRUE(compiled.ok());
    auto solved = solve_semantic_datatypes(std::get<CompiledComponent>(compiled.value()), limits, budget);
    interrupter.join();
    ASSERT_FALSE(solved.ok());
    EXPECT_TRUE(is_datatype_cancelled(solved.error()));
    ASSERT_TRUE(control.first_error());
    EXPECT_EQ(control.first_error()->code, "REASONER_INTERRUPTED");
    EXPECT_EQ(control.first_error()->message, "stop now");
    // The very next poll saw the interrupt, at most one stride of steps on.
    EXPECT_EQ(pausing.polls, kPauseAt + 1);
    EXPECT_GT(steps_at_interrupt, 0u);
    // Consecutive polls lie one stride apart, so this difference is the most work that can still
    // be done after an interrupt.
    EXPECT_LE(budget.steps - steps_at_interrupt, kSolverPollStride);
}

}  // namespace semantic_solver_units_test
}  // namespace tarnwick::datatypes::semantic_solver
