// Randomized comparison of the semantic solver with a brute force of our own:
// small seeded components over integer, decimal, string and boolean ranges,
// with values, equalities and inequalities, decided both ways over a finite
// window that holds every value the ranges name plus enough fresh values of
// each family for every variable. Each constraint carries its own level, so
// an unsatisfiable answer's levels can be checked too: the constraints they
// name must be unsatisfiable on their own.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "datatypes/clauses.hpp"
#include "semantic_solver_support.hpp"

namespace tarnwick::datatypes::semantic_solver {
namespace semantic_solver_random_test {

using namespace testing;

// Each round builds a random component, solves it with compile_and_solve and decides it again by
// trying every combination of window values. A satisfiable answer has its assignment checked
// constraint by constraint, while an unsatisfiable one is cut down to the constraints it blames
// and must still fail the brute force. The round then solves a renamed copy and the same component
// again, expecting the same answer and step count. The window is built once and only read, and all
// draws come from one seeded generator, so their order matters.
struct Window {
    std::vector<DataValue> values;
    Window() {
        // Ranges and fixed values name only integers from -3 to 3. The six beyond them, 4 to 6 and
        // their negatives, stay fresh, more than the four variables a component can have.
        for (long n = -6; n <= 6; ++n) values.push_back(integer(n));
        // Only 1/2 can be named by a range; the other two are spare non-integers.
        for (auto [n, d] : {std::pair{1L, 2L}, {-1L, 2L}, {3L, 2L}}) values.push_back(decimal(n, d));
        values.push_back(boolean(false));
        values.push_back(boolean(true));
        // The letters a to c can be named, and w1 to w4 are one fresh string for each of up to
        // four variables.
        for (const char* s : {"a", "b", "c", "w1", "w2", "w3", "w4"}) values.push_back(text(s));
    }
};

// Values the ranges may name: all inside the window, leaving fresh ones.
json::Value named_value(std::mt19937& rng) {
    switch (rng() % 4) {
        // The cast comes before the subtraction because rng() is unsigned, and 0 - 3 would wrap to
        // a huge number instead of giving -3.
        case 0: return rational_literal(static_cast<long>(rng() % 7) - 3);
        case 1: return rational_literal(1, 2);
        case 2: return string_literal(std::string(1, static_cast<char>('a' + rng() % 3)));
        default: return boolean_literal(rng() % 2 == 0);
    }
}

// Draws from the same values as named_value, but as data values for value constraints rather than
// literals for range expressions.
DataValue named_data_value(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0: return integer(static_cast<long>(rng() % 7) - 3);
        case 1: return decimal(1, 2);
        case 2: return text(std::string(1, static_cast<char>('a' + rng() % 3)));
        default: return boolean(rng() % 2 == 0);
    }
}

// One to three values from mixed families, possibly with repeats, so duplicates within an
// enumeration are covered.
RangeWire random_enumeration(std::mt19937& rng) {
    std::vector<json::Value> values;
    for (uint32_t i = 0, n = 1 + rng() % 3; i < n; ++i) values.push_back(named_value(rng));
    return enumeration_wire(std::move(values));
}

RangeWire random_interval(std::mt19937& rng) {
    const long a = static_cast<long>(rng() % 7) - 3, b = static_cast<long>(rng() % 7) - 3;
    // One time in five the upper bound drops by 4, which often puts it below the lower one and
    // gives an empty range: -1..1 becomes -1..-3. A wide interval survives, as -3..3 becomes
    // -3..-1.
    return integers(std::min(a, b), std::max(a, b) - (rng() % 5 == 0 ? 4 : 0));
}

RangeWire random_range(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: return datatype_wire(xsd("integer"));
        case 1: return random_interval(rng);
        case 2: return datatype_wire(xsd("boolean"));
        case 3: return datatype_wire(xsd("string"));
        case 4: return random_enumeration(rng);
        case 5: return complement_wire(random_enumeration(rng));
        // Elements of a braced list are evaluated from left to right, so the two draws happen in a
        // fixed order and the seed gives the same range everywhere.
        case 6: return nary_wire("union", {random_interval(rng), random_enumeration(rng)});
        default: return nary_wire("intersection", {random_interval(rng), complement_wire(random_enumeration(rng))});
    }
}

// Brute force over the window: an odometer over each variable's candidates.
bool brute_force_satisfiable(const DatatypeComponent& c, const Window& window) {
    TestControl control;
    const DatatypeLimits limits = default_datatype_limits();
    const size_t n = c.variables.size();
    // A binary search, so the variables must be sorted and v must be one of them. The test takes
    // them from a std::set, which sees to the order.
    auto index_of = [&](uint32_t v) {
        return static_cast<size_t>(std::lower_bound(c.variables.begin(), c.variables.end(), v) - c.variables.begin());
    };
    // For each variable, the indexes of the window values that meet its own range and value
    // constraints. Equalities and inequalities involve two variables and are left to the search
    // below.
    std::vector<std::vector<size_t>> candidates(n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t w = 0; w < window.values.size(); ++w) {
            const DataValue& value = window.values[w];
            bool ok = true;
            for (const RangeConstraint& r : c.range_constraints) {
                if (r.variable != c.variables[i]) continue;
                auto inside = dnf_range_contains_value(c.compiled_ranges.at(r.range_id), value, limits, control.control);
                EXPECT_TRUE(inside.ok());
                // A negative constraint requires the value to lie outside the range, hence the
                // comparison with r.positive.
                ok = ok && inside.value() == r.positive;
            }
            for (const ValueConstraint& f : c.value_constraints)
                if (f.variable == c.variables[i]) ok = ok && data_values_equal(f.value, value);
            if (ok) candidates[i].push_back(w);
        }
        // A variable without candidates settles the answer, and the loop below relies on this
        // because it reads the first candidate of every variable.
        if (candidates[i].empty()) return false;
    }
    // One position per variable. With 25 window values and four variables there are at most 25^4 =
    // 390625 combinations, which is why components stay small.
    std::vector<size_t> at(n, 0);
    for (;;) {
        bool ok = true;
        for (const PairConstraint& e : c.equalities)
            ok = ok && data_values_equal(window.values[candidates[index_of(e.left)][at[index_of(e.left)]]],
                                         window.values[candidates[index_of(e.right)][at[index_of(e.right)]]]);
        for (const PairConstraint& e : c.inequalities)
            ok = ok && !data_values_equal(window.values[candidates[index_of(e.left)][at[index_of(e.left)]]],
                                          window.values[candidates[index_of(e.right)][at[index_of(e.right)]]]);
        if (ok) return true;
        // Advances the first position and carries into the next when one wraps to 0. With 2 and 3
        // candidates the order is (0,0), (1,0), (0,1) and so on. Carrying past the last variable
        // means every combination has failed.
        size_t i = 0;
        while (i < n && ++at[i] == candidates[i].size()) at[i++] = 0;
        if (i == n) return false;
    }
}

// The component restricted to the constraints whose one level is in `levels`.
DatatypeComponent restricted(const DatatypeComponent& c, const std::vector<uint32_t>& levels) {
    // Keeps a constraint only if all its levels are listed. The binary search needs `levels` in
    // ascending order.
    auto kept = [&](const std::vector<uint32_t>& own) {
        return std::all_of(own.begin(), own.end(),
                           [&](uint32_t l) { return std::binary_search(levels.begin(), levels.end(), l); });
    };
    DatatypeComponent out;
    out.variables = c.variables;
    for (const auto& r : c.range_constraints)
        if (kept(r.levels)) out.range_constraints.push_back(r);
    for (const auto& f : c.value_constraints)
        if (kept(f.levels)) out.value_constraints.push_back({f.levels, clone_data_value(f.value), f.variable});
    for (const auto& e : c.equalities)
        if (kept(e.levels)) out.equalities.push_back(e);
    for (const auto& e : c.inequalities)
        if (kept(e.levels)) out.inequalities.push_back(e);
    // All ranges are copied under their old ids, used or not, so that the range_id of each
    // remaining constraint still resolves.
    for (const auto& [id, dnf] : c.compiled_ranges) {
        RangeDnf copy;
        for (const auto& clause : dnf.clauses) {
            RangeClause k;
            for (const auto& literal : clause.literals) k.literals.push_back(clone_range_literal(literal));
            copy.clauses.push_back(std::move(k));
        }
        out.compiled_ranges.emplace(id, std::move(copy));
    }
    return out;
}

void check_witnesses(const DatatypeComponent& c, const SemanticSolution& solution) {
    TestControl control;
    const DatatypeLimits limits = default_datatype_limits();
    // Holds pointers into the solution's assignment, so the solution must outlive this map.
    std::map<uint32_t, const SolverValue*> value_of;
    for (const auto& [x, value] : solution.assignment) value_of[x] = &value;
    // Checks that every variable has a value before the lookups below; at() would throw for a
    // missing one.
    ASSERT_EQ(value_of.size(), c.variables.size());
    for (const RangeConstraint& r : c.range_constraints) {
        const SolverValue& value = *value_of.at(r.variable);
        // Alternative 0 is a concrete data value, the only form that can be tested against a range
        // here. Any other form skips this check but still takes part in the comparisons below.
        if (value.index() != 0) continue;
        auto inside = dnf_range_contains_value(c.compiled_ranges.at(r.range_id), std::get<0>(value), limits,
                                               control.control);
        ASSERT_TRUE(inside.ok());
        EXPECT_EQ(inside.value(), r.positive) << "range constraint on " << r.variable;
    }
    for (const ValueConstraint& f : c.value_constraints)
        EXPECT_TRUE(solver_values_equal(*value_of.at(f.variable), SolverValue(std::in_place_index<0>, clone_data_value(f.value))));
    for (const PairConstraint& e : c.equalities)
        EXPECT_TRUE(solver_values_equal(*value_of.at(e.left), *value_of.at(e.right)));
    for (const PairConstraint& e : c.inequalities)
        EXPECT_FALSE(solver_values_equal(*value_of.at(e.left), *value_of.at(e.right)));
}

TEST(SemanticSolverRandom, AgreesWithBruteForceOverAWindow) {
    const Window window;
    std::mt19937 rng(20261214);
    uint64_t satisfiable = 0, unsatisfiable = 0;
    for (int round = 0; round < 400; ++round) {
        DatatypeComponent c;
        const uint32_t n = 1 + rng() % 4;
        // A set gives distinct ids in ascending order, the order that index_of depends on. Ids are
        // below 10 and may have gaps.
        std::set<uint32_t> ids;
        while (ids.size() < n) ids.insert(rng() % 10);
        c.variables.assign(ids.begin(), ids.end());
        const uint32_t range_count = 1 + rng() % 4;
        for (uint32_t id = 0; id < range_count; ++id) c.compiled_ranges.emplace(id, dnf_of(random_range(rng)));
        // Each constraint takes the next number as its only level, so a list of levels in an
        // answer names individual constraints.
        uint32_t level = 0;
        for (uint32_t v : c.variables) {
            // Up to two range constraints per variable, seven in ten positive. Variables draw from
            // the same few ranges, so they often share one.
            for (uint32_t k = 0, m = rng() % 3; k < m; ++k)
                c.range_constraints.push_back({{level++}, v, static_cast<uint32_t>(rng() % range_count), rng() % 10 < 7});
            if (rng() % 7 == 0) c.value_constraints.push_back({{level++}, named_data_value(rng), v});
        }
        for (size_t i = 0; i < c.variables.size(); ++i)
            for (size_t j = i + 1; j < c.variables.size(); ++j) {
                if (rng() % 10 < 5) c.inequalities.push_back({{level++}, c.variables[i], c.variables[j]});
                // Written with the later variable on the left, so pairs in both orders reach the
                // solver. The same pair may also have an inequality, which is a direct
                // contradiction.
                if (rng() % 10 == 0) c.equalities.push_back({{level++}, c.variables[j], c.variables[i]});
            }

        TestControl control;
        auto solved = compile_and_solve(c, control.control);
        ASSERT_TRUE(solved.solution.ok()) << round << ": " << solved.solution.error().message;
        const bool expected = brute_force_satisfiable(c, window);
        ASSERT_EQ(solved.solution->satisfiable, expected) << "round " << round;
        if (expected) {
            ++satisfiable;
            check_witnesses(c, solved.solution.value());
        } else {
            ++unsatisfiable;
            // Shows that the blamed constraints are enough to rule out a solution. It does not
            // require them to be the smallest such set.
            EXPECT_FALSE(brute_force_satisfiable(restricted(c, solved.solution->dependency_levels), window))
                << "round " << round << ": the explanation's constraints are satisfiable";
        }
        // Other names for the variables, in the same order, change nothing of
        // the answer: decisions are remembered by their variables' order.
        DatatypeComponent renamed = c;
        std::map<uint32_t, uint32_t> rename;
        uint32_t next = 1000;
        // Each new name is at least 1 above the last, so the order of the variables is kept, and
        // all names are above 1000, clear of the original ids below 10.
        for (uint32_t v : c.variables) rename[v] = next += 1 + static_cast<uint32_t>(rng() % 50);
        for (uint32_t& v : renamed.variables) v = rename.at(v);
        for (auto& r : renamed.range_constraints) r.variable = rename.at(r.variable);
        for (auto& v : renamed.value_constraints) v.variable = rename.at(v.variable);
        for (auto* pairs : {&renamed.equalities, &renamed.inequalities})
            for (auto& p : *pairs) {
                p.left = rename.at(p.left);
                p.right = rename.at(p.right);
            }
        TestControl elsewhere;
        auto moved = compile_and_solve(renamed, elsewhere.control);
        ASSERT_TRUE(moved.solution.ok()) << moved.solution.error().message;
        EXPECT_EQ(moved.solution->satisfiable, solved.solution->satisfiable) << "round " << round;
        EXPECT_EQ(moved.solution->dependency_levels, solved.solution->dependency_levels) << "round " << round;
        // The step count must match too, so renaming may not even change the path the search
        // takes.
        EXPECT_EQ(moved.steps, solved.steps) << "round " << round;
        // Equal inputs, equal answers.
        TestControl again;
        // Solves the untouched component again under a fresh control; this time the assigned
        // values are compared as well, which the renamed run does not do.
        auto repeated = compile_and_solve(c, again.control);
        ASSERT_TRUE(repeated.solution.ok());
        EXPECT_EQ(repeated.steps, solved.steps);
        EXPECT_EQ(repeated.solution->dependency_levels, solved.solution->dependency_levels);
        // Must hold before the loop, which indexes both assignments with the same i.
        ASSERT_EQ(repeated.solution->assignment.size(), solved.solution->assignment.size());
        for (size_t i = 0; i < repeated.solution->assignment.size(); ++i)
            EXPECT_TRUE(solver_values_equal(repeated.solution->assignment[i].second, solved.solution->assignment[i].second));
    }
    // Both answers must be well represented for the comparison to mean anything.
    EXPECT_GT(satisfiable, 60u);
    EXPECT_GT(unsatisfiable, 60u);
}

}  // namespace semantic_solver_random_test
}  // namespace tarnwick::datatypes::semantic_solver
