// A small existential program shared by the existential and nominal tests:
// object and data roles with their extension predicates, inequalities, a
// handful of at-least predicates (ordinary, over the top and bottom roles,
// n-ary data) and an annotated equality; plus an operation control that counts
// its polls and can be told to fail at a given poll.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "existentials/distinct.hpp"
#include "existentials/manager.hpp"
#include "nominals/introduction.hpp"
#include "nominals/manager.hpp"
#include "rules/engine/single.hpp"
#include "rules/records.hpp"
#include "rules_engine_support.hpp"

namespace exist_test {

using namespace tarnwick;
using namespace tarnwick::existentials;
using engine_test::ground;
using engine_test::holds;
using engine_test::row_of;
using rules::Predicate;
using rules::PredicateKind;
using Sort = rules::ProgramSort;
using store::DependencySet;
using store::NodeHandle;
using store::TableauState;
using store_test::child;
using store_test::concrete;
using store_test::error_of;
using store_test::root;

// Role IDs. Object and data roles are separate ID spaces.
enum : uint32_t { kRoleR = 0, kRoleS = 1, kTopObject = 2, kBottomObject = 3 };
// The values repeat those of the object roles, so kRoleR and kRoleD are both 0; a role ID has a
// meaning only together with the kind of its predicate.
enum : uint32_t { kRoleD = 0, kRoleE = 1, kTopData = 2, kBottomData = 3 };

// Predicate IDs of the program.
enum : uint32_t {
    A = 0,        // named concept
    B = 1,        // concept over a generated class expression
    R = 2,        // object role kRoleR
    S = 3,        // object role kRoleS
    Neq = 4,      // object inequality
    Eq = 5,       // object equality
    SomeRA = 6,   // >= 1 R.A
    MinRB2 = 7,   // >= 2 R.B
    D = 8,        // data role kRoleD
    E = 9,        // data role kRoleE
    DR = 10,      // data range
    DNeq = 11,    // data inequality
    DEq = 12,     // data equality
    MinDDR2 = 13, // >= 2 D.DR
    NaryDE = 14,  // n-ary data existential over [D, E], filler Pair
    Pair = 15,    // binary data range
    MinTopB2 = 16,    // >= 2 top.B
    SomeBottomA = 17, // >= 1 bottom.A
    SomeSA = 18,      // >= 1 S.A
    AnnEq = 19,       // annotated equality, role R, filler A, cardinality 3
    AnnEq1 = 20,      // annotated equality, cardinality 1
    DTopDR = 21,      // >= 2 topData.DR
    // The IDs run from 0 without gaps, so this is both the next free ID and the size of the
    // predicate vector. A new predicate needs an ID below it and an entry in program_predicates.
    kProgramPredicates = 22,
};

// Sets only the fields that every predicate here has; role, filler, cardinality, annotation and
// symbol are left at their defaults for the caller to fill.
inline Predicate predicate(uint32_t id, PredicateKind kind, std::vector<rules::ProgramSort> sorts) {
    Predicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts = std::move(sorts);
    return p;
}

// An at-least predicate has a single object argument, the node that owes the successors, even when
// those successors are data values.
inline Predicate at_least(uint32_t id, bool data, std::optional<uint32_t> role, uint32_t filler, uint32_t n,
                          std::vector<uint32_t> annotation = {}) {
    Predicate p = predicate(id, data ? PredicateKind::at_least_data : PredicateKind::at_least_object, {Sort::object});
    p.role_id = role;
    p.filler_predicate_id = filler;
    p.cardinality = n;
    // A data existential given without an annotation gets its own role as the only entry, so
    // MinDDR2 ends up with {kRoleD}. NaryDE passes {kRoleD, kRoleE} and keeps it; object
    // predicates keep what was passed, here an empty list.
    p.annotation = data && annotation.empty() && role ? std::vector<uint32_t>{*role} : annotation;
    return p;
}

// Each entry sits at the index equal to its predicate_id; the fixture and the engine's list are
// both built from this one table.
inline std::vector<Predicate> program_predicates() {
    std::vector<Predicate> p(kProgramPredicates);
    p[A] = predicate(A, PredicateKind::concept_, {Sort::object});
    p[A].symbol_id = 0;
    p[B] = predicate(B, PredicateKind::concept_, {Sort::object});
    p[B].symbol_id = 1;
    p[R] = predicate(R, PredicateKind::object_role, {Sort::object, Sort::object});
    p[R].role_id = kRoleR;
    p[S] = predicate(S, PredicateKind::object_role, {Sort::object, Sort::object});
    p[S].role_id = kRoleS;
    p[Neq] = predicate(Neq, PredicateKind::inequality, {Sort::object, Sort::object});
    p[Eq] = predicate(Eq, PredicateKind::equality, {Sort::object, Sort::object});
    p[SomeRA] = at_least(SomeRA, false, kRoleR, A, 1);
    p[MinRB2] = at_least(MinRB2, false, kRoleR, B, 2);
    p[D] = predicate(D, PredicateKind::data_role, {Sort::object, Sort::data});
    p[D].role_id = kRoleD;
    p[E] = predicate(E, PredicateKind::data_role, {Sort::object, Sort::data});
    p[E].role_id = kRoleE;
    p[DR] = predicate(DR, PredicateKind::data_range, {Sort::data});
    p[DNeq] = predicate(DNeq, PredicateKind::inequality, {Sort::data, Sort::data});
    p[DEq] = predicate(DEq, PredicateKind::equality, {Sort::data, Sort::data});
    p[MinDDR2] = at_least(MinDDR2, true, kRoleD, DR, 2);
    // The filler Pair takes two data arguments, matching the two roles in the annotation; role_id
    // holds just the first of them.
    p[NaryDE] = at_least(NaryDE, true, kRoleD, Pair, 1, {kRoleD, kRoleE});
    p[Pair] = predicate(Pair, PredicateKind::data_range, {Sort::data, Sort::data});
    p[MinTopB2] = at_least(MinTopB2, false, kTopObject, B, 2);
    p[SomeBottomA] = at_least(SomeBottomA, false, kBottomObject, A, 1);
    p[SomeSA] = at_least(SomeSA, false, kRoleS, A, 1);
    p[AnnEq] = predicate(AnnEq, PredicateKind::annotated_equality, {Sort::object, Sort::object, Sort::object});
    p[AnnEq].role_id = kRoleR;
    p[AnnEq].filler_predicate_id = A;
    p[AnnEq].cardinality = 3;
    // Copied only after the role, filler and cardinality of AnnEq are set, so the two differ in ID
    // and cardinality alone. The ID must be replaced, or entry 20 would claim to be predicate 19.
    p[AnnEq1] = p[AnnEq];
    p[AnnEq1].predicate_id = AnnEq1;
    p[AnnEq1].cardinality = 1;
    p[DTopDR] = at_least(DTopDR, true, kTopData, DR, 2);
    return p;
}

// Positional, as top object, bottom object, top data, bottom data.
inline ExistentialRoleBounds role_bounds() { return {kTopObject, kBottomObject, kTopData, kBottomData}; }

// The engine's view of the same predicates.
inline std::vector<rules::CheckedPredicate> checked_predicates(const std::vector<Predicate>& program) {
    // Keeps the order and the IDs, so a predicate number means the same to the engine and to the
    // expansion index. A field added to the program predicates that the engine needs must be
    // copied here too.
    std::vector<rules::CheckedPredicate> out;
    for (const Predicate& p : program) {
        rules::CheckedPredicate c;
        c.predicate_id = p.predicate_id;
        c.kind = p.kind;
        // The engine's form holds sort flags instead of plain sorts, so each argument is
        // converted.
        for (rules::ProgramSort sort : p.argument_sorts) c.argument_sorts.push_back(rules::sort_flag(sort));
        c.role_id = p.role_id;
        c.cardinality = p.cardinality;
        c.filler_predicate_id = p.filler_predicate_id;
        c.annotation = p.annotation;
        c.symbol_id = p.symbol_id;
        out.push_back(std::move(c));
    }
    return out;
}

// Works in two steps: the index is built from the predicates, and then the limits and the reuse
// setting are applied to it.
inline ExistentialExpansionIndex build_index(bool reuse = false, ExpansionLimits limits = {}) {
    auto built = build_existential_expansion_index(program_predicates(), role_bounds(), std::set<uint32_t>{A});
    EXPECT_TRUE(built.ok()) << error_of(built);
    // After a failed build an empty index is passed on, because EXPECT does not stop the function
    // and value() must not be read from a failed result.
    auto completed = make_expansion_limits(built.ok() ? built.value() : ExistentialExpansionIndex{}, limits, reuse);
    EXPECT_TRUE(completed.ok()) << error_of(completed);
    return completed.ok() ? completed.value() : ExistentialExpansionIndex{};
}

// Counts polls; fails every poll from `fail_at` (1-based) on.
class CountingControl final : public lib::OperationControl {
public:
    // Counts from construction and is never reset here, failing polls included.
    uint64_t polls = 0;
    // Left unset, no poll fails. With 3, the first two polls succeed and the third and all later
    // ones report the interruption.
    std::optional<uint64_t> fail_at;
    lib::NativeStatus poll_operation_control() override {
        // Raised before the comparison, which is what makes the first poll number 1.
        ++polls;
        if (fail_at && polls >= *fail_at)
            return common::fail(lib::make_native_error(lib::ExceptionKind::ReasonerInterruptedError,
                                                       "REASONER_INTERRUPTED", "interrupted"));
        return {};
    }
    // Memory observations count as polls as well and can hit fail_at; the reported amount is
    // ignored.
    lib::NativeStatus observe_memory_and_poll(uint64_t) override { return poll_operation_control(); }
};

struct ExistFixture : ::testing::Test {
    TableauState s = store::new_tableau_state();
    // Built over the same predicate table as index, with nothing in the other two arguments.
    rules::engine::HyperresolutionEngine engine =
        engine_test::bare_engine({}, {}, checked_predicates(program_predicates()));
    CountingControl control;
    // Initialised from engine and control, so it must stay declared after both; members are
    // constructed in declaration order.
    ExpansionContext context{engine, control, {}, {}};
    ExistentialExpansionIndex index = build_index();

    // Only IDs held in at_least may be asked for, since at() throws for others. The reference
    // points into index and is valid while that entry stays.
    const ExistentialIndexEntry& entry(uint32_t id) { return index.at_least.at(id); }
    // Asserts an at-least fact through the engine, which opens the obligation.
    void oblige(uint32_t predicate, NodeHandle node, std::vector<uint32_t> levels = {}) {
        auto r = rules::engine::assert_ground_atom(engine, s, ground(predicate, {node}), levels, true, {});
        ASSERT_TRUE(r.ok()) << error_of(r);
    }
    // The arguments must match the predicate's sorts in number and order, for instance an object
    // node and then a data node for D.
    void assert_fact(uint32_t predicate, std::vector<NodeHandle> args, std::vector<uint32_t> levels = {}) {
        auto r = rules::engine::assert_ground_atom(engine, s, ground(predicate, std::move(args)), levels, true, {});
        ASSERT_TRUE(r.ok()) << error_of(r);
    }
    // Gives an empty list when the fact is absent, so an empty result alone does not show that the
    // fact exists.
    std::vector<DependencySet> supports_of_fact(uint32_t predicate, std::vector<NodeHandle> args) {
        auto row = row_of(s, predicate, std::move(args));
        if (!row) return {};
        return store::fact_row_at(s.core.facts, *row).value().supports.to_vector();
    }
};

// The message must match exactly. The success check comes first because error() may be read only
// from a failed result.
template <class R>
void expect_component_error(const R& result, lib::ComponentErrorKind kind, const std::string& message) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, message);
    EXPECT_TRUE(std::holds_alternative<lib::ComponentErrorKind>(result.error().kind));
    // EXPECT lets the function continue after a mismatch, and std::get would throw on another
    // alternative, so the kind is tested again before it is read.
    if (std::holds_alternative<lib::ComponentErrorKind>(result.error().kind)) {
        EXPECT_EQ(std::get<lib::ComponentErrorKind>(result.error().kind), kind) << message;
    }
}

template <class R>
void expect_component_limit(const R& result, const std::string& message, const std::string& limit, uint64_t observed,
                            uint64_t allowed) {
    expect_component_error(result, lib::ComponentErrorKind::resource_limit, message);
    // The ASSERT inside expect_component_error returns only from that function, so a successful
    // result arrives here and must be turned away before error() is read.
    if (result.ok()) return;
    // Must stop on null, because the next line builds a std::string from this pointer.
    ASSERT_NE(result.error().limit, nullptr);
    EXPECT_EQ(std::string(result.error().limit), limit);
    EXPECT_EQ(result.error().observed, observed);
    EXPECT_EQ(result.error().allowed, allowed);
}

}  // namespace exist_test
