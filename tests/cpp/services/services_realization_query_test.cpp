// The overlay a realization check builds: which predicates it adds to its
// copy of the program, and which one its counterexample fact asserts.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "services/native_queries.hpp"

namespace tarnwick::services::queries {
namespace services_realization_query_test {

using rules::PredicateKind;
using rules::ProgramSort;
constexpr ProgramSort O = ProgramSort::object, D = ProgramSort::data;

struct Shape {
    PredicateKind kind;
    std::vector<ProgramSort> sorts;
    std::optional<uint32_t> role;
    friend bool operator==(const Shape&, const Shape&) = default;
};

rules::Predicate make(uint32_t id, const Shape& s) {
    rules::Predicate p;
    p.predicate_id = id;
    p.kind = s.kind;
    p.argument_sorts = s.sorts;
    p.role_id = s.role;
    return p;
}

TEST(RealizationQuery, DataChecksBringADataInequalityWhenTheProgramHasNone) {
    const Shape data_ineq{PredicateKind::inequality, {D, D}, std::nullopt};
    const Shape object_ineq{PredicateKind::inequality, {O, O}, std::nullopt};
    const Shape role{PredicateKind::data_role, {O, D}, 4}, negated{PredicateKind::negated_data_role, {O, D}, 4};
    const RealizedFact data = DataFact{4, 1, 0, 0};
    struct Case {
        const char* name;
        std::vector<Shape> program;
        RealizedFact fact;
        std::vector<Shape> appended;
        uint32_t counterexample;  // predicate of the asserted fact
    };
    const Case cases[] = {
        {"empty program", {}, data, {data_ineq, role, negated}, 2},
        {"object inequality only", {object_ineq}, data, {data_ineq, role, negated}, 3},
        {"data inequality present", {data_ineq}, data, {role, negated}, 2},
        {"roles and inequality present", {negated, data_ineq, role}, data, {}, 0},
        {"roles present, no inequality", {role, negated}, data, {data_ineq}, 1},
        {"class check", {}, ClassFact{2, 1},
         {{PredicateKind::concept_, {O}, std::nullopt}, {PredicateKind::negated_concept, {O}, std::nullopt}}, 1},
        {"object check", {}, ObjectFact{3, 1, 2},
         {{PredicateKind::object_role, {O, O}, 3}, {PredicateKind::negated_object_role, {O, O}, 3}}, 1},
        {"same-as check", {}, SameFact{1, 2},
         {{PredicateKind::equality, {O, O}, std::nullopt}, object_ineq}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rules::ClauseProgram program;
        for (const Shape& s : c.program)
            program.predicates.push_back(make(static_cast<uint32_t>(program.predicates.size()), s));
        auto query = build_realization_query(SessionProgramView{&program, {}, {}}, c.fact);
        ASSERT_TRUE(query.ok()) << query.error().message;
        ASSERT_TRUE(query->overlay_program.has_value());
        const rules::ClauseProgram& overlay = *query->overlay_program;
        EXPECT_EQ(query->predicate_prefix, c.program.size());
        std::vector<Shape> appended;
        for (size_t i = c.program.size(); i < overlay.predicates.size(); ++i) {
            const rules::Predicate& p = overlay.predicates[i];
            EXPECT_EQ(p.predicate_id, i);
            appended.push_back({p.kind, p.argument_sorts, p.role_id});
        }
        EXPECT_EQ(appended, c.appended);
        ASSERT_EQ(overlay.positive_facts.size(), 1u);
        EXPECT_EQ((*overlay.positive_facts.begin()).predicate_id, c.counterexample);
    }
}

}  // namespace services_realization_query_test
}  // namespace tarnwick::services::queries
