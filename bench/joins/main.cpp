// Saturation of a synthetic program by the semi-naive join executor over the
// tableau store: a role chain of 100,000 nodes along which a concept
// propagates one node per delta generation, with a two-hop role composition
// and a few concept clauses hanging off it. Driven the way the scheduler
// drives hyperresolution (one context per generation, heads asserted after
// the generation's joins). Only the joins are timed: asserting the heads and
// opening generations are store work, measured by bench/store. The run fails
// unless it finds exactly the matches the program has.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/cancellation.hpp"
#include "rules/joins.hpp"
#include "rules/plans.hpp"
#include "store/state.hpp"

namespace {

using namespace tarnwick;
using rules::Atom;
using rules::CheckedClause;
using rules::CheckedPredicate;
using rules::PredicateKind;
using rules::Term;
using rules::Variable;

constexpr uint32_t kNodes = 100'000;
// These values serve as predicate IDs, and the predicates vector in main lists its entries in the
// same order, so ID and position agree.
enum : uint32_t { A, B, C, D, R, S };

CheckedPredicate predicate(uint32_t id, PredicateKind kind, size_t arity) {
    CheckedPredicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts.assign(arity, rules::SortFlag::object);
    return p;
}

Term v(uint32_t i) { return Variable{i, rules::ProgramSort::object}; }

// Builds a clause whose join order is simply the body as written: two atoms give {0, 1}. The order
// is filled in before body is moved from, since the loop needs its size.
CheckedClause clause(uint32_t id, std::vector<Atom> body, std::vector<Atom> head) {
    CheckedClause c;
    c.clause_id = id;
    for (uint32_t i = 0; i < body.size(); ++i) c.join_order.push_back(i);
    c.body = std::move(body);
    c.head = std::move(head);
    c.provenance_ids = {0};
    return c;
}

// Unwraps a result or ends the process with status 1, so main can use the value directly. The
// overload below does the same for calls that return only a status.
template <class T>
T must(lib::NativeResult<T> result) {
    if (!result.ok()) {
        std::fprintf(stderr, "failed: %s\n", result.error().message.c_str());
        std::exit(1);
    }
    return std::move(result).value();
}

void must(lib::NativeStatus status) {
    if (!status.ok()) {
        std::fprintf(stderr, "failed: %s\n", status.error().message.c_str());
        std::exit(1);
    }
}

}  // namespace

int main() {
    std::vector<CheckedPredicate> predicates{
        predicate(A, PredicateKind::concept_, 1), predicate(B, PredicateKind::concept_, 1),
        predicate(C, PredicateKind::concept_, 1), predicate(D, PredicateKind::concept_, 1),
        predicate(R, PredicateKind::object_role, 2), predicate(S, PredicateKind::object_role, 2)};
    // Clause 0 carries A along an R edge and clause 1 copies A to B. Clause 2 composes two R hops
    // into S, clause 3 needs B at the start and A at the end of an S edge to derive C at the end,
    // and clause 4 steps back over R from C to derive D.
    std::vector<CheckedClause> clauses{
        clause(0, {Atom{A, {v(0)}}, Atom{R, {v(0), v(1)}}}, {Atom{A, {v(1)}}}),
        clause(1, {Atom{A, {v(0)}}}, {Atom{B, {v(0)}}}),
        clause(2, {Atom{R, {v(0), v(1)}}, Atom{R, {v(1), v(2)}}}, {Atom{S, {v(0), v(2)}}}),
        clause(3, {Atom{B, {v(0)}}, Atom{S, {v(0), v(1)}}, Atom{A, {v(1)}}}, {Atom{C, {v(1)}}}),
        clause(4, {Atom{C, {v(0)}}, Atom{R, {v(1), v(0)}}}, {Atom{D, {v(1)}}}),
    };
    // Both ceilings sit at the maximum so that the run ends by reaching the fixpoint and not by
    // hitting a limit.
    rules::RuleLimits limits{.max_join_steps = UINT64_MAX, .max_matches_per_generation = UINT64_MAX};
    auto compiled = must(rules::compile_hyperresolution_rules(rules::CheckedRuleProgram{predicates, clauses}, {}, {},
                                                              limits, false));
    auto cancellation = std::make_shared<lib::CancellationState>(0, 0);

    store::TableauState state = store::new_tableau_state();
    std::vector<store::NodeHandle> nodes;
    nodes.reserve(kNodes);
    for (uint32_t i = 0; i < kNodes; ++i)
        nodes.push_back(must(store::create_tableau_node(state, store::NodeKind::root, std::nullopt, false, i,
                                                        std::nullopt, std::nullopt)));
    // Links each node to the next, 99,999 edges in all; the bound i + 1 < kNodes leaves the last
    // node without a successor.
    for (uint32_t i = 0; i + 1 < kNodes; ++i) {
        store::NodeHandle pair[2] = {nodes[i], nodes[i + 1]};
        must(store::add_fact(state, R, pair, {}, false, std::nullopt));
    }
    // The single seed. Generation 1 sees A at node 0 and derives it for node 1, generation 2 takes
    // it to node 2, and so on, which keeps most deltas tiny and their number close to the node
    // count.
    must(store::add_fact(state, A, std::span(&nodes[0], 1), {}, false, std::nullopt));

    using Clock = std::chrono::steady_clock;
    Clock::duration joining{};
    uint64_t matches = 0, generations = 0, join_steps = 0;
    size_t generation_start = 0;
    while (true) {
        must(store::begin_delta_generation(state));
        // The end is fixed before any head is asserted, so facts added below fall into the next
        // generation's range. When the previous round added no rows, both bounds are equal and the
        // loop stops.
        size_t generation_end = state.core.facts.rows.size();
        if (generation_start == generation_end) break;
        ++generations;
        rules::JoinMatchSet set;
        const auto join_start = Clock::now();
        {
            // The context lives in its own block, so its setup and teardown count as joining time
            // and it is gone before the store changes below.
            auto ctx = must(rules::new_join_context(compiled, state, cancellation, limits));
            for (size_t row = generation_start; row < generation_end; ++row) {
                // Only plans that start from this row's predicate can use it as their delta atom.
                // A row whose predicate has no entry is passed over.
                auto found = compiled.plans_by_delta_predicate.find(state.core.facts.rows[row].predicate_id);
                if (found == compiled.plans_by_delta_predicate.end()) continue;
                for (uint32_t plan : found->second)
                    must(rules::join_delta_row(ctx, compiled.plans[plan], static_cast<uint32_t>(row), set));
            }
            join_steps += ctx.join_steps;
        }
        joining += Clock::now() - join_start;
        generation_start = generation_end;
        std::vector<store::NodeHandle> arguments;
        for (const rules::JoinMatch& match : rules::take_join_matches(set)) {
            ++matches;
            // Instantiates the head by looking up each argument's variable among the bindings. For
            // clause 2, with variables 0, 1 and 2 bound to nodes 5, 6 and 7, the head S(0, 2)
            // becomes S(node 5, node 7). The std::get below requires head arguments to be
            // variables, which holds for the clauses above.
            for (const Atom& head : compiled.clauses[match.clause_id].head) {
                arguments.clear();
                for (const Term& term : head.arguments) {
                    const auto& variable = std::get<Variable>(term);
                    for (const rules::JoinBinding& b : match.bindings)
                        if (b.variable.index == variable.index) arguments.push_back(b.node);
                }
                must(store::add_fact(state, head.predicate_id, arguments, match.levels, false, std::nullopt));
            }
        }
    }
    const std::chrono::duration<double> elapsed = joining;
    uint64_t rows = state.core.facts.rows.size();
    // A reaches every node (n - 1 matches), B copies it (n), and each of the
    // two-hop S, C and D clauses matches once per inner pair (n - 2 each).
    const uint64_t expected = 5 * uint64_t(kNodes) - 7;
    // For 100,000 nodes the sum is 99,999 + 100,000 + 3 * 99,998 = 499,993. A missed or repeated
    // match changes the count, so a faster but incorrect executor reports no rate.
    if (matches != expected) {
        std::fprintf(stderr, "joins found %llu matches, expected %llu\n", static_cast<unsigned long long>(matches),
                     static_cast<unsigned long long>(expected));
        return 1;
    }
    std::printf("nodes %u, generations %llu, fact rows %llu, join steps %llu, matches %llu, %.3f s joining\n", kNodes,
                static_cast<unsigned long long>(generations), static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(join_steps), static_cast<unsigned long long>(matches), elapsed.count());
    std::printf("joins matches_per_s %.0f\n", double(matches) / elapsed.count());
    return 0;
}
