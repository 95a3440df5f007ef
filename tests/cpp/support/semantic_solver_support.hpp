// Builders shared by the semantic-solver and datatype-tableau tests: ranges
// compiled from wire records, components and a control that counts polls.
#pragma once

#include <gtest/gtest.h>

#include "datatypes/semantic_solver/solver.hpp"
#include "datatypes_test_support.hpp"

namespace tarnwick::datatypes::semantic_solver::testing {

using namespace datatypes::testing;

inline DataValue integer(long n) { return ExactNumberValue{exact_integer(n)}; }
// The quotient n/d is built exactly, so decimal(1, 2) is one half with no rounding. Its value is
// taken without a check, so the denominator must be one that new_exact_rational accepts.
inline DataValue decimal(long n, long d) { return ExactNumberValue{new_exact_rational(n, d).value()}; }
inline DataValue text(std::string s) { return TextValue{std::move(s), std::nullopt}; }
inline DataValue boolean(bool b) { return BooleanValue{b}; }

// Both bounds belong to the range: integers(1, 3) admits 1, 2 and 3. The bounds are not compared
// here, so integers(3, 1) describes a range with no members.
inline RangeWire integers(long lo, long hi) {
    return restriction_wire(xsd("integer"), {facet_wire(xsd("minInclusive"), rational_literal(lo)),
                                             facet_wire(xsd("maxInclusive"), rational_literal(hi))});
}

// The wire must compile. A failed expectation is recorded without leaving the function, and the
// value is taken afterwards either way.
inline RangeDnf dnf_of(const RangeWire& wire) {
    TestControl control;
    auto dnf = compile(read_node(wire), control.control);
    EXPECT_TRUE(dnf.ok()) << (dnf.ok() ? "" : dnf.error().message);
    return std::move(dnf).value();
}

// Counts polls; fails the `fail_at`-th one (0: never) with an interrupt.
class CountingControl final : public lib::OperationControl {
public:
    explicit CountingControl(uint64_t fail_at = 0) : fail_at_(fail_at) {}
    lib::NativeStatus poll_operation_control() override { return next(); }
    lib::NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        observed = std::max(observed, bytes);
        return next();
    }
    uint64_t polls = 0;
    // The largest byte count reported so far, not a sum: reports of 10, 30 and 20 leave 30.
    uint64_t observed = 0;

private:
    lib::NativeStatus next() {
        // Counting comes before the comparison, so polls are numbered from 1 and a fail_at of 0
        // matches none. With fail_at 3, polls 1 and 2 pass, the third fails and the fourth passes
        // again.
        if (++polls == fail_at_)
            return common::fail(lib::make_native_error(lib::ExceptionKind::ReasonerInterruptedError,
                                                       "REASONER_INTERRUPTED",
                                                       "native reasoning operation was interrupted"));
        return {};
    }
    uint64_t fail_at_;
};

// Compiles and solves a component with a fresh solver budget.
struct Solved {
    DatatypeResult<SemanticSolution> solution;
    uint64_t steps = 0;
};

inline Solved compile_and_solve(const DatatypeComponent& component, DatatypeControl& control,
                                uint64_t max_steps = kMaxSemanticSolverSteps) {
    // One counter serves both compilation and solving, so max_steps bounds their sum and each
    // return below reports the steps used up to that point.
    SolverStepCounter budget("max_semantic_solver_steps", control, max_steps, kSolverPollStride);
    const DatatypeLimits limits = default_datatype_limits();
    auto compiled = compile_semantic_ranges(component, limits, budget);
    if (!compiled.ok()) return {common::fail(std::move(compiled).error()), budget.steps};
    // Compilation can settle the component by itself. It then yields a solution instead of
    // compiled ranges, and the solver is not run.
    if (auto* refuted = std::get_if<SemanticSolution>(&compiled.value())) return {std::move(*refuted), budget.steps};
    auto solved = solve_semantic_datatypes(std::get<CompiledComponent>(compiled.value()), limits, budget);
    return {std::move(solved), budget.steps};
}

}  // namespace tarnwick::datatypes::semantic_solver::testing
