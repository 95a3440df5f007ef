// A small clause program shared by the rule engine tests: one predicate of
// each kind the engine treats specially, with concept and data-role
// opposites, plus builders for clauses, engines and ground atoms.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules/engine/engine.hpp"
#include "store_test_support.hpp"

namespace engine_test {

using namespace tarnwick;
using namespace tarnwick::rules;
using namespace tarnwick::rules::engine;
using namespace store_test;
using lib::NativeResult;
using lib::NativeStatus;
using store::DependencySet;
using store::NodeHandle;
using store::TableauState;

// Predicate IDs of the standard program.
enum : uint32_t {
    // Each ID is also the position of its predicate in standard_predicates, which indexes its
    // vector by these names. Keep both lists in the same order.
    A = 0,      // concept, opposite NotA
    NotA = 1,   // negated concept
    B = 2,      // concept without opposite
    R = 3,      // object role
    Eq = 4,     // object equality
    Neq = 5,    // object inequality
    AtLeast = 6,
    AnnEq = 7,  // annotated equality over three objects
    D = 8,      // data role, opposite NotD
    NotD = 9,
    DEq = 10,   // data equality
    DNeq = 11,  // data inequality
    Guard = 12,
    C = 13,     // concept without opposite
    // One more than the last ID, C = 13; raise it when a predicate is added.
    kPredicateCount = 14,
};

// Sets the opposite in one direction only. A pair needs two calls that name each other, as A and
// NotA do.
inline CheckedPredicate make_predicate(uint32_t id, PredicateKind kind, std::vector<SortFlag> sorts,
                                       std::optional<uint32_t> opposite = std::nullopt) {
    CheckedPredicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts = std::move(sorts);
    p.opposite_predicate_id = opposite;
    return p;
}

// The argument sorts fix the arity: D takes an object and then a data value, AnnEq three objects.
// Both equalities have their inequality as opposite, one pair per sort.
inline std::vector<CheckedPredicate> standard_predicates(bool with_data_inequality = true) {
    const SortFlag o = SortFlag::object, d = SortFlag::data;
    std::vector<CheckedPredicate> p = {
        make_predicate(A, PredicateKind::concept_, {o}, NotA),
        make_predicate(NotA, PredicateKind::negated_concept, {o}, A),
        make_predicate(B, PredicateKind::concept_, {o}),
        make_predicate(R, PredicateKind::object_role, {o, o}),
        make_predicate(Eq, PredicateKind::equality, {o, o}, Neq),
        make_predicate(Neq, PredicateKind::inequality, {o, o}, Eq),
        make_predicate(AtLeast, PredicateKind::at_least_object, {o}),
        make_predicate(AnnEq, PredicateKind::annotated_equality, {o, o, o}),
        make_predicate(D, PredicateKind::data_role, {o, d}, NotD),
        make_predicate(NotD, PredicateKind::negated_data_role, {o, d}, D),
        make_predicate(DEq, PredicateKind::equality, {d, d}, DNeq),
        make_predicate(DNeq, PredicateKind::inequality, {d, d}, DEq),
        make_predicate(Guard, PredicateKind::ordering_guard, {o, o}),
        make_predicate(C, PredicateKind::concept_, {o}),
    };
    // Without it, the data inequality becomes a plain concept so that IDs stay put.
    if (!with_data_inequality) {
        p[DNeq] = make_predicate(DNeq, PredicateKind::concept_, {o});
        // DEq must lose its opposite as well, or it would still point at ID 11, which is now a
        // concept with a single object argument.
        p[DEq].opposite_predicate_id.reset();
    }
    return p;
}

// The sort defaults to object, so a variable in a data position, such as the second argument of D,
// has to pass SortFlag::data.
inline Term var(uint32_t index, SortFlag sort = SortFlag::object) { return Variable{index, program_sort(sort)}; }
inline Atom atom(uint32_t predicate, std::vector<Term> terms) { return Atom{predicate, std::move(terms)}; }

// Builds the clause as given, without checking predicate IDs, arity or sorts.
inline CheckedClause make_clause(uint32_t id, std::vector<Atom> body, std::vector<Atom> head,
                                 std::vector<uint32_t> provenance = {}) {
    CheckedClause c;
    c.clause_id = id;
    c.body = std::move(body);
    c.head = std::move(head);
    c.provenance_ids = std::move(provenance);
    // Joins the body in written order: three atoms give 0, 1, 2, and an empty body gives an empty
    // order. The loop reads c.body because `body` has been moved from.
    for (uint32_t i = 0; i < c.body.size(); ++i) c.join_order.push_back(i);
    return c;
}

// Goes through build_rule_engine, so the clauses pass through the real build step. The defaults
// give an engine with the standard predicates and no clauses.
inline HyperresolutionEngine make_engine(std::vector<CheckedClause> clauses = {}, RuleNodeMap individuals = {},
                                         RuleNodeMap identities = {},
                                         std::vector<CheckedPredicate> predicates = standard_predicates(),
                                         RuleLimits limits = {}) {
    CheckedRuleProgram program{std::move(predicates), std::move(clauses)};
    auto built = build_rule_engine(std::move(program), std::move(individuals), std::move(identities), limits, false);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a failed build the test is marked failed and goes on with an empty engine.
    EXPECT_TRUE(built.ok()) << error_of(built);
    return built.ok() ? std::move(built).value() : HyperresolutionEngine{};
}

// An engine over the standard predicates without compiled plans, for the
// operations that never join.
inline HyperresolutionEngine bare_engine(RuleNodeMap individuals = {}, RuleNodeMap identities = {},
                                         std::vector<CheckedPredicate> predicates = standard_predicates()) {
    HyperresolutionEngine e;
    e.rules.predicates = std::move(predicates);
    // Fills by hand the lookup from sort to inequality predicate: object gives Neq and data gives
    // DNeq. Without the data inequality the data sort has no entry, and of two inequalities with
    // the same sort the later one wins.
    for (const CheckedPredicate& p : e.rules.predicates)
        if (p.kind == PredicateKind::inequality) e.rules.inequality_predicates[p.argument_sorts[0]] = p.predicate_id;
    // Held as shared pointers to const maps, so copies of the engine share them; an empty argument
    // still gives a map, not a null pointer.
    e.rules.source_individual_nodes = std::make_shared<const RuleNodeMap>(std::move(individuals));
    e.rules.data_identity_nodes = std::make_shared<const RuleNodeMap>(std::move(identities));
    // Each engine made here has the same owner ID.
    e.rules.owner_id = 1;
    return e;
}

inline GroundRuleAtom ground(uint32_t predicate, std::vector<NodeHandle> arguments) {
    return GroundRuleAtom{predicate, std::move(arguments)};
}

// Row ID of the active fact with exactly these arguments, if any.
inline std::optional<uint32_t> row_of(const TableauState& s, uint32_t predicate, std::vector<NodeHandle> arguments) {
    // Binds every given argument to its position, so R(a, b) is looked up with position 0 = a and
    // position 1 = b. Pass as many arguments as the predicate takes, because a position left out
    // is not part of the key.
    std::vector<FactBinding> key;
    for (uint32_t i = 0; i < arguments.size(); ++i) key.push_back({i, arguments[i]});
    auto rows = find_fact_candidates(s, predicate, key);
    // A failed lookup and an absent fact both come back as no row.
    if (!rows.ok() || rows.value().empty()) return std::nullopt;
    return rows.value()[0];
}

// False can also mean that the lookup failed, so a test that expects false does not prove by
// itself that the lookup worked.
inline bool holds(const TableauState& s, uint32_t predicate, std::vector<NodeHandle> arguments) {
    return row_of(s, predicate, std::move(arguments)).has_value();
}

// Gives a text in both cases, so one string comparison checks for a given clash or for none.
inline std::string clash_kind_of(const TableauState& s) {
    return s.core.clash ? clash_kind_name(s.core.clash->kind) : "<none>";
}

inline lib::CancellationRef fresh_cancellation() {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    EXPECT_TRUE(handle.ok());
    // If the handle could not be made, the failure is recorded and the caller gets a null
    // reference.
    return handle.ok() ? handle.value() : nullptr;
}

// Takes any result type with ok() and error(). The ASSERT leaves only this helper, so the calling
// test continues after it.
template <class R>
void expect_limit(const R& result, const std::string& message, const std::string& limit, uint64_t observed,
                  uint64_t allowed) {
    ASSERT_FALSE(result.ok());
    const auto& e = result.error();
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.code, "RESOURCE_LIMIT");
    EXPECT_EQ(e.kind, lib::ExceptionKind::ResourceLimitError);
    // The details hold text, so numbers are compared in decimal form, 3 as "3". A missing key
    // makes at() throw, which GoogleTest reports as a failure of the test.
    EXPECT_EQ(e.details.at("limit"), limit);
    EXPECT_EQ(e.details.at("observed"), std::to_string(observed));
    EXPECT_EQ(e.details.at("allowed"), std::to_string(allowed));
}

}  // namespace engine_test
