// The overlay a realization check builds: which predicates it adds to its
// copy of the program, and which one its counterexample fact asserts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/native_queries.hpp"

namespace tarnwick::services::queries {
namespace services_realization_query_test {

using rules::PredicateKind;
using rules::ProgramSort;
// Checks how a query extends a program: its own predicates stay in front as a prefix, and what the
// check needs is appended after them. The first test runs one check over different starting
// programs and compares the appended predicates and the asserted fact. The second builds each
// query twice, from scratch and through a recycler that takes finished overlays back, and requires
// equal results. It depends on order, because what a query is built from is what the previous one
// returned.
constexpr ProgramSort O = ProgramSort::object, D = ProgramSort::data;

// The part of a predicate that the tables compare. The id is left out because it depends on
// position and is checked separately; the symbol is left out too, so the class check's row does
// not show which class was asked about.
struct Shape {
    PredicateKind kind;
    std::vector<ProgramSort> sorts;
    std::optional<uint32_t> role;
    friend bool operator==(const Shape&, const Shape&) = default;
};

// The caller must pass the position the predicate will have in its program, since ids and
// positions have to agree. The symbol stays unset.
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
        // Ids count on from the program's own predicates. With one object inequality at 0, the
        // appended data inequality, role and negated role get 1, 2 and 3, so the fact asserts 3;
        // where the negated role is already in the program, its existing id is used.
        uint32_t counterexample;  // predicate of the asserted fact
    };
    // The object-inequality row shows that sorts matter: an inequality over objects does not stand
    // in for one over data. The rows with roles present show that existing predicates are reused
    // in whatever order they stand.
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
        // Starts after the program's own predicates, so just the additions are collected, and
        // their ids must continue without a gap.
        for (size_t i = c.program.size(); i < overlay.predicates.size(); ++i) {
            const rules::Predicate& p = overlay.predicates[i];
            EXPECT_EQ(p.predicate_id, i);
            appended.push_back({p.kind, p.argument_sorts, p.role_id});
        }
        EXPECT_EQ(appended, c.appended);
        // The starting programs have no facts, so the single fact found here is the
        // counterexample.
        ASSERT_EQ(overlay.positive_facts.size(), 1u);
        EXPECT_EQ((*overlay.positive_facts.begin()).predicate_id, c.counterexample);
    }
}

// A program with every symbol domain, owl:Thing among its classes, and a
// few predicates, so that every kind of query has a vocabulary to extend.
rules::ClauseProgram vocabulary_program(uint32_t individuals) {
    rules::ClauseProgram program;
    for (int k = 0; k < rules::kSymbolDomainKindCount; ++k) {
        rules::SymbolDomain domain{static_cast<rules::SymbolDomainKind>(k), {}};
        // Just the individual domain follows the parameter, so two programs built with different
        // counts differ there and nowhere else.
        const uint32_t count = domain.kind == rules::SymbolDomainKind::individual ? individuals : 2;
        for (uint32_t v = 0; v < count; ++v)
            domain.values.push_back(rules::SymbolValue{"key-" + std::to_string(k) + "-" + std::to_string(v),
                                                       v == 0 && k == 1 ? std::string(kThingDisplay)
                                                                        : "value " + std::to_string(v),
                                                       v, false, false});
        program.symbol_domains.push_back(std::move(domain));
    }
    // The concept carries symbol 1 while the class check below asks about class 2; the role is
    // number 0, the one the object check asks about.
    program.predicates.push_back(make(0, {PredicateKind::concept_, {O}, std::nullopt}));
    program.predicates.back().symbol_id = 1;
    program.predicates.push_back(make(1, {PredicateKind::object_role, {O, O}, 0}));
    return program;
}

TEST(RealizationQuery, RecycledOverlaysEqualFreshOnes) {
    // With 3 and 2 individuals the programs have unequal symbol domains, so an overlay carried
    // over from the wrong one would fail the equality check.
    const rules::ClauseProgram first = vocabulary_program(3), second = vocabulary_program(2);
    const input_wire::Digest first_digest{1}, second_digest{2};
    using Build = NativeResult<input_wire::QueryRequest> (*)(const SessionProgramView&);
    // Neighbouring builders make different kinds of query, so a recycled overlay arrives with
    // another kind's additions, which must be gone from the result.
    const Build builds[] = {
        [](const SessionProgramView& v) { return build_realization_query(v, ClassFact{2, 1}); },
        [](const SessionProgramView& v) { return build_realization_query(v, ObjectFact{0, 1, 2}); },
        [](const SessionProgramView& v) { return build_realization_merge_query(v, {{0, 1}}); },
        [](const SessionProgramView& v) { return build_realization_query(v, DataFact{1, 1, 0, 0}); },
        [](const SessionProgramView& v) {
            std::vector<uint32_t> witnesses;
            return build_classification_model_query(v, {1}, witnesses);
        },
        [](const SessionProgramView& v) { return build_nonempty_domain_query(v); },
        [](const SessionProgramView& v) { return build_realization_query(v, SameFact{0, 1}); },
    };
    // Lives across both programs, so the second pass starts with a recycler that has already
    // served the first.
    OverlayRecycler recycler;
    // Over one program, each query after the first is built from what the
    // one before gave back; the other program's kept overlays are never
    // handed out, nor kept once the recycler has moved on from it.
    for (const auto& [program, digest] : {std::pair{&first, first_digest}, std::pair{&second, second_digest}}) {
        // Reset for each program, because its first query has no earlier overlay of the same
        // program to be compared with.
        const rules::SymbolDomain* kept = nullptr;
        // The second round also lets the first builder follow the last one: 14 queries per
        // program, 13 of them compared with the buffer before.
        for (int round = 0; round < 2; ++round)
            for (const Build build : builds) {
                auto fresh = build(SessionProgramView{program, {}, digest, nullptr});
                auto recycled = build(SessionProgramView{program, {}, digest, &recycler});
                ASSERT_TRUE(fresh.ok()) << fresh.error().message;
                ASSERT_TRUE(recycled.ok()) << recycled.error().message;
                ASSERT_TRUE(recycled->overlay_program.has_value());
                // Compares the whole program, so anything left from the previous query shows up,
                // not just a wrong addition.
                EXPECT_TRUE(*recycled->overlay_program == *fresh->overlay_program);
                EXPECT_EQ(recycled->symbol_prefixes, fresh->symbol_prefixes);
                EXPECT_EQ(recycled->predicate_prefix, fresh->predicate_prefix);
                if (kept) {
                    // The address of the domain buffer stands for the overlay's identity: moving a
                    // vector hands its buffer on, while a new copy would have to allocate another.
                    EXPECT_EQ(recycled->overlay_program->symbol_domains.data(), kept) << "the kept overlay is reused";
                }
                // Noted before the request is moved away below. The pointer is later compared but
                // not dereferenced.
                kept = recycled->overlay_program->symbol_domains.data();
                std::vector<input_wire::QueryRequest> done;
                done.push_back(std::move(recycled).value());
                recycler.give_back(done);
                // The recycler moves the overlay out and leaves the request itself in the list
                // with an empty optional.
                EXPECT_FALSE(done[0].overlay_program.has_value()) << "a kept overlay leaves its request";
            }
        // A request of the program before is let go, not kept for this one.
        auto stale = build_realization_query(SessionProgramView{&first, {}, first_digest, nullptr}, ClassFact{2, 1});
        ASSERT_TRUE(stale.ok());
        // Has to come before the give-back: on the first pass this query is what moves the
        // recycler on to the second program, making the request above outdated.
        auto current = build_realization_query(SessionProgramView{&second, {}, second_digest, &recycler}, ClassFact{2, 1});
        ASSERT_TRUE(current.ok());
        std::vector<input_wire::QueryRequest> done;
        done.push_back(std::move(stale).value());
        recycler.give_back(done);
        // The overlay still sits in its request, which shows that the recycler did not take it.
        EXPECT_TRUE(done[0].overlay_program.has_value());
    }
}

}  // namespace services_realization_query_test
}  // namespace tarnwick::services::queries
