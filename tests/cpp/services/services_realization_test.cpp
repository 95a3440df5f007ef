// Realization bookkeeping apart from the engine: batching and polls of the
// check runner, the limits with their names, staging into the canonical
// grouped result, and the realization cache with its tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "services/realization.hpp"

namespace tarnwick::services::realization {
namespace services_realization_test {

class Control final : public lib::OperationControl {
public:
    uint64_t polls = 0;
    lib::NativeStatus poll_operation_control() override {
        ++polls;
        return {};
    }
    lib::NativeStatus observe_memory_and_poll(uint64_t) override { return poll_operation_control(); }
};

// Holds every Same/Different check of even sums, and records batch sizes.
class Checker final : public RealizationChecker {
public:
    std::vector<size_t> batches;
    lib::NativeResult<std::vector<uint8_t>> check(const std::vector<RealizedFact>& batch,
                                                  lib::OperationControl&) override {
        batches.push_back(batch.size());
        std::vector<uint8_t> out;
        for (const RealizedFact& f : batch) {
            const auto* same = std::get_if<queries::SameFact>(&f);
            out.push_back(same && (same->left_id + same->right_id) % 2 == 0 ? 1 : 0);
        }
        return out;
    }
};

TEST(ServicesRealization, ChecksRunInBatchesOf4096WithAPollBeforeEachAndOneAfter) {
    struct Case {
        size_t checks;
        std::vector<size_t> batches;
        uint64_t polls;
    };
    const Case cases[] = {{0, {}, 1}, {1, {1}, 2}, {4096, {4096}, 2}, {4097, {4096, 1}, 3}, {9000, {4096, 4096, 808}, 4}};
    for (const Case& c : cases) {
        Checker checker;
        Control control;
        std::vector<RealizedFact> checks(c.checks, queries::SameFact{1, 3});
        auto out = run_realization_checks(checker, checks, control);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->size(), c.checks);
        EXPECT_EQ(checker.batches, c.batches);
        EXPECT_EQ(control.polls, c.polls);
    }
}

TEST(ServicesRealization, SameAsCandidatesAreCheckedPairwiseWithoutRecomputation) {
    rules::ClauseProgram program;
    program.expressivity.nominals = true;  // equalities may be derived: tests are made
    const std::vector<uint32_t> individuals{1, 2, 3, 5};
    Checker checker;
    Control control;
    RealizationCounters counters;
    auto groups = realize_same_as_groups({&program, &individuals}, checker, control, counters);
    ASSERT_TRUE(groups.ok());
    // 1~3 and 1~5 and 3~5 hold (even sums): one group {1,3,5} and {2}.
    EXPECT_EQ(*groups, (std::vector<SameAsGroup>{{1, 3, 5}, {2}}));
    EXPECT_EQ(counters.semantic_tests, 6u);  // n (n - 1) / 2 for four candidates
    EXPECT_EQ(checker.batches, (std::vector<size_t>{3, 2, 1}));
    auto reps = collect_same_as_groups(*groups);
    ASSERT_TRUE(reps.ok());
    EXPECT_EQ(*reps, (std::vector<std::pair<uint64_t, uint32_t>>{{1, 1}, {2, 2}, {1, 3}, {1, 5}}));

    // Without nominals, keys or derivable equalities no test is made, with or
    // without number restrictions (existentials carry that flag too).
    rules::ClauseProgram plain;
    plain.expressivity.number_restrictions = true;
    Checker none;
    RealizationCounters zero;
    auto flat = realize_same_as_groups({&plain, &individuals}, none, control, zero);
    ASSERT_TRUE(flat.ok());
    EXPECT_EQ(flat->size(), 4u);
    EXPECT_TRUE(none.batches.empty());
    EXPECT_EQ(zero.semantic_tests, 0u);
}

TEST(ServicesRealization, TestAndFactLimitsFireBeforeTheWork) {
    Checker checker;
    Control control;
    RealizationCounters near_tests;
    near_tests.semantic_tests = kMaxRealizationSemanticTests - 1;
    rules::ClauseProgram program;
    program.role_model.top_object_role_id = 9;
    program.role_model.bottom_object_role_id = 8;
    program.expressivity.nominals = true;  // object assertions may be derived: checks are made
    const std::vector<uint32_t> reps{1, 2};
    auto tested = realize_object_targets(program, reps, {0}, checker, control, near_tests);
    ASSERT_FALSE(tested.ok());
    EXPECT_EQ(tested.error().message, "realization exceeded max_realization_semantic_tests");
    EXPECT_EQ(tested.error().details.at("observed"), "100000001");
    EXPECT_TRUE(checker.batches.empty());
    RealizationCounters near_facts;
    near_facts.facts = kMaxRealizationFacts;
    auto top = realize_object_targets(program, reps, {9}, checker, control, near_facts);
    ASSERT_FALSE(top.ok());
    EXPECT_EQ(top.error().details.at("limit"), "max_facts");
    EXPECT_EQ(top.error().details.at("observed"), "200000001");
}

// Random hierarchies (node 0 the top, node 1 the bottom, every other node
// below one to three earlier nodes) and random individuals whose type sets
// are closed upwards. The direct types must equal those read off the full
// type sets, while the walk from the top asks far fewer checks than one per
// node and individual, and none about an asserted type or its ancestors.
TEST(ServicesRealization, DirectTypesMatchTheFullTypeSetsOnRandomHierarchies) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 40; ++round) {
        const uint32_t n = 3 + rng() % 60;
        classification::ClassificationHierarchy h;
        h.top = 0;
        h.bottom = 1;
        std::vector<std::vector<uint32_t>> parents(n);
        for (uint32_t i = 0; i < n; ++i) h.nodes.push_back({100 + i});
        for (uint32_t i = 2; i < n; ++i) {
            std::set<uint32_t> ps;
            const uint32_t k = 1 + rng() % 3;
            for (uint32_t j = 0; j < k; ++j) {
                const uint32_t p = rng() % i;
                if (p != 1) ps.insert(p);
            }
            if (ps.empty()) ps.insert(0);
            parents[i].assign(ps.begin(), ps.end());
        }
        std::vector<bool> has_child(n, false);
        for (uint32_t i = 2; i < n; ++i)
            for (uint32_t p : parents[i]) {
                h.edges.emplace_back(i, p);
                has_child[p] = true;
            }
        for (uint32_t i = 0; i < n; ++i)
            if (i != 1 && !has_child[i]) h.edges.emplace_back(1, i);
        std::sort(h.edges.begin(), h.edges.end());
        const uint32_t individuals = 1 + rng() % 40;
        std::vector<SameAsGroup> groups;
        std::map<uint32_t, std::vector<bool>> types;
        for (uint32_t a = 0; a < individuals; ++a) {
            groups.push_back(rng() % 3 ? SameAsGroup{a * 2 + 1} : SameAsGroup{a * 2 + 1, a * 2 + 2});
            std::vector<bool> t(n, false);
            t[0] = true;
            std::vector<uint32_t> stack;
            for (int s = 0; s < 3; ++s)
                if (rng() % 2) stack.push_back(2 + rng() % std::max<uint32_t>(n - 2, 1));
            while (!stack.empty()) {
                const uint32_t x = stack.back();
                stack.pop_back();
                if (x >= n || x == 1 || t[x]) continue;
                t[x] = true;
                for (uint32_t p : parents[x]) stack.push_back(p);
            }
            types[a * 2 + 1] = t;
        }
        // Some individuals (either member of a group) are asserted to be of
        // one of their types; those types and their ancestors need no check.
        rules::ClauseProgram program;
        for (uint32_t x = 0; x < n; ++x) {
            rules::Predicate c;
            c.predicate_id = x;
            c.kind = rules::PredicateKind::concept_;
            c.argument_sorts = {rules::ProgramSort::object};
            c.symbol_id = 100 + x;
            program.predicates.push_back(c);
        }
        std::vector<rules::GroundAtom> facts;
        std::set<std::pair<uint32_t, uint32_t>> told;  // (individual, node), closed upwards
        for (const SameAsGroup& g : groups) {
            std::vector<uint32_t> true_types;
            for (uint32_t x = 2; x < n; ++x)
                if (types[g.front()][x]) true_types.push_back(x);
            if (true_types.empty() || rng() % 2) continue;
            const uint32_t x = true_types[rng() % true_types.size()];
            facts.push_back(rules::GroundAtom{x, {rules::IndividualTerm{g[rng() % g.size()]}}, {0}});
            std::vector<uint32_t> up{x};
            while (!up.empty()) {
                const uint32_t y = up.back();
                up.pop_back();
                if (told.insert({g.front(), y}).second) up.insert(up.end(), parents[y].begin(), parents[y].end());
            }
        }
        program.positive_facts = facts;
        class TypeChecker final : public RealizationChecker {
        public:
            explicit TypeChecker(const std::map<uint32_t, std::vector<bool>>& types) : types_(types) {}
            uint64_t asked = 0;
            std::set<std::pair<uint32_t, uint32_t>> pairs;  // (individual, node)
            lib::NativeResult<std::vector<uint8_t>> check(const std::vector<RealizedFact>& batch,
                                                          lib::OperationControl&) override {
                EXPECT_LE(batch.size(), kRealizationBatch);
                std::vector<uint8_t> out;
                for (const RealizedFact& f : batch) {
                    const auto& c = std::get<queries::ClassFact>(f);
                    out.push_back(types_.at(c.individual_id).at(c.class_id - 100) ? 1 : 0);
                    pairs.emplace(c.individual_id, c.class_id - 100);
                    ++asked;
                }
                return out;
            }

        private:
            const std::map<uint32_t, std::vector<bool>>& types_;
        };
        for (const bool with_facts : {false, true}) {
            TypeChecker checker(types);
            Control control;
            RealizationCounters counters;
            auto direct = realize_direct_types(h, groups, checker, control, counters, with_facts ? &program : nullptr);
            ASSERT_TRUE(direct.ok()) << direct.error().message;
            if (with_facts) {
                for (const auto& p : told)
                    EXPECT_FALSE(checker.pairs.count(p)) << "asserted type checked, round " << round;
            }
            std::vector<std::pair<uint32_t, uint32_t>> got, expected;
            for (const CompletedDirectType& d : *direct) got.emplace_back(d.individual.id, d.node);
            for (const SameAsGroup& g : groups) {
                const std::vector<bool>& t = types[g.front()];
                for (uint32_t x = 0; x < n; ++x) {
                    if (!t[x]) continue;
                    bool lowest = true;
                    for (const auto& [c, p] : h.edges)
                        if (p == x && t[c]) lowest = false;
                    if (lowest) expected.emplace_back(g.front(), x);
                }
            }
            EXPECT_EQ(got, expected) << "round " << round;
            EXPECT_EQ(counters.semantic_tests, checker.asked);
            EXPECT_EQ(counters.facts, expected.size());
            EXPECT_LE(checker.asked, uint64_t{individuals} * (n - 2));
        }
    }
}

// Object-target checks are left out only when nothing in the program can
// relate two named individuals; every way of deriving such an edge (and a
// clause that could react to a check's negated role atom) brings them back.
TEST(ServicesRealization, ObjectTargetChecksAreSkippedOnlyWhenNoNamedEdgeIsDerivable) {
    using K = rules::PredicateKind;
    const rules::ProgramSort O = rules::ProgramSort::object;
    auto base = [&] {
        rules::ClauseProgram p;
        p.role_model.top_object_role_id = 9;
        p.role_model.bottom_object_role_id = 8;
        rules::Predicate c;
        c.predicate_id = 0;
        c.kind = K::concept_;
        c.argument_sorts = {O};
        c.symbol_id = 0;
        rules::Predicate r = c;
        r.predicate_id = 1;
        r.kind = K::object_role;
        r.argument_sorts = {O, O};
        r.symbol_id.reset();
        r.role_id = 0;
        rules::Predicate some = c;
        some.predicate_id = 2;
        some.kind = K::at_least_object;
        some.symbol_id.reset();
        some.role_id = 0;
        some.cardinality = 1;
        some.filler_predicate_id = 0;
        rules::Predicate not_r = r;
        not_r.predicate_id = 3;
        not_r.kind = K::negated_object_role;
        rules::Predicate eq = r;
        eq.predicate_id = 4;
        eq.kind = K::equality;
        eq.role_id.reset();
        p.predicates = {c, r, some, not_r, eq};
        // C(x) -> some r.C(x), and C(x) <- r(x, y): existential successors and
        // a role atom in a body only.
        rules::DLClause grow;
        grow.clause_id = 0;
        grow.body = {rules::Atom{0, {rules::Variable{0, O}}}};
        grow.head = {rules::Atom{2, {rules::Variable{0, O}}}};
        grow.join_order = {0};
        rules::DLClause back;
        back.clause_id = 1;
        back.body = {rules::Atom{1, {rules::Variable{0, O}, rules::Variable{1, O}}}};
        back.head = {rules::Atom{0, {rules::Variable{0, O}}}};
        back.join_order = {0};
        return std::make_tuple(p, std::vector<rules::DLClause>{grow, back},
                               std::vector<rules::GroundAtom>{rules::GroundAtom{0, {rules::IndividualTerm{1}}, {0}}});
    };
    using Clauses = std::vector<rules::DLClause>;
    using Facts = std::vector<rules::GroundAtom>;
    struct Edit {
        rules::ClauseProgram& p;
        Clauses& clauses;
        Facts& facts;
    };
    struct Case {
        const char* name;
        void (*change)(Edit&);
        bool derivable;
    };
    const Case cases[] = {
        {"existentials only", [](Edit&) {}, false},
        {"role fact", [](Edit& e) {
             e.facts.push_back(rules::GroundAtom{1, {rules::IndividualTerm{1}, rules::IndividualTerm{2}}, {0}});
         }, true},
        {"role head", [](Edit& e) {
             rules::DLClause c;
             c.clause_id = 2;
             c.body = {rules::Atom{1, {rules::Variable{0, rules::ProgramSort::object}, rules::Variable{1, rules::ProgramSort::object}}}};
             c.head = {rules::Atom{1, {rules::Variable{1, rules::ProgramSort::object}, rules::Variable{0, rules::ProgramSort::object}}}};
             c.join_order = {0};
             e.clauses.push_back(c);
         }, true},
        {"equality head", [](Edit& e) {
             rules::DLClause c;
             c.clause_id = 2;
             c.body = {rules::Atom{1, {rules::Variable{0, rules::ProgramSort::object}, rules::Variable{1, rules::ProgramSort::object}}}};
             c.head = {rules::Atom{4, {rules::Variable{0, rules::ProgramSort::object}, rules::Variable{1, rules::ProgramSort::object}}}};
             c.join_order = {0};
             e.clauses.push_back(c);
         }, true},
        {"role disjunct", [](Edit& e) {
             rules::GroundDisjunctionIR d;
             d.disjuncts = {rules::GroundAtom{1, {rules::IndividualTerm{1}, rules::IndividualTerm{2}}, {0}},
                            rules::GroundAtom{0, {rules::IndividualTerm{2}}, {0}}};
             e.p.ground_disjunctions.push_back(d);
         }, true},
        {"negated role in a body", [](Edit& e) {
             rules::DLClause c;
             c.clause_id = 2;
             c.body = {rules::Atom{3, {rules::Variable{0, rules::ProgramSort::object}, rules::Variable{1, rules::ProgramSort::object}}}};
             c.head = {rules::Atom{0, {rules::Variable{0, rules::ProgramSort::object}}}};
             c.join_order = {0};
             e.clauses.push_back(c);
         }, true},
        {"role chain", [](Edit& e) {
             e.p.role_model.complex_inclusions = {rules::ComplexRoleInclusion{{0, 0}, 0}};
         }, true},
        {"nominals", [](Edit& e) { e.p.expressivity.nominals = true; }, true},
        // Existentials need the flag; merges come only through equality heads.
        {"number restrictions", [](Edit& e) { e.p.expressivity.number_restrictions = true; }, false},
        {"keys", [](Edit& e) { e.p.expressivity.keys = true; }, true},
        {"complex roles", [](Edit& e) { e.p.expressivity.complex_roles = true; }, true},
    };
    for (const Case& c : cases) {
        auto [program, clauses, facts] = base();
        Edit edit{program, clauses, facts};
        c.change(edit);
        program.clauses = clauses;
        program.positive_facts = facts;
        EXPECT_EQ(object_targets_derivable(program), c.derivable) << c.name;
        Checker checker;
        Control control;
        RealizationCounters counters;
        const std::vector<uint32_t> reps{1, 2};
        auto found = realize_object_targets(program, reps, {0, 8, 9}, checker, control, counters);
        ASSERT_TRUE(found.ok()) << c.name;
        EXPECT_EQ(counters.semantic_tests, c.derivable ? 4u : 0u) << c.name;
        // The top property relates every pair either way, named once and
        // counted as its four facts; the bottom nothing.
        EXPECT_TRUE(found->facts.empty()) << c.name;
        EXPECT_EQ(found->universal_properties, (std::vector<uint32_t>{9})) << c.name;
        EXPECT_EQ(counters.facts, 4u) << c.name;
    }
}

CompletedRealization sample() {
    CompletedRealization c;
    c.representatives = {{1, 1}, {2, 2}, {1, 3}};
    c.object_properties = {0, 1};
    c.data_properties = {0};
    c.source_literals = {4, 6};
    c.direct_types = {{{0, 3}, 2}, {{0, 1}, 1}, {{0, 2}, 1}, {{7, 99}, 0}};  // the last one is not named
    c.object_facts = {{{0, 3}, {0, 2}, 1}, {{0, 1}, {0, 1}, 1}};
    c.data_facts = {{{0, 2}, 0, 6}, {{0, 2}, 0, 4}};
    c.different_from = {{{0, 2}, {0, 3}}};
    c.program_digest[0] = 7;
    c.class_nodes = 3;
    return c;
}

TEST(ServicesRealization, StagingGroupsFactsCanonicallyAndCachesTheResult) {
    RealizationCache cache;
    Control control;
    auto staged = stage_realization_result(sample(), cache, RealizationLimits{}, control);
    ASSERT_TRUE(staged.ok()) << staged.error().message;
    const RealizationResult& r = *staged->first;
    EXPECT_EQ(r.same_as_groups, (std::vector<SameAsGroup>{{1, 3}, {2}}));
    ASSERT_EQ(r.direct_types.size(), 2u);
    EXPECT_EQ(r.direct_types[0].nodes, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(r.direct_types[1].nodes, (std::vector<uint32_t>{1}));
    ASSERT_EQ(r.object_targets.size(), 1u);
    EXPECT_EQ(r.object_targets[0].values, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(r.data_targets.size(), 1u);
    EXPECT_EQ(r.data_targets[0].group, 1u);
    EXPECT_EQ(r.data_targets[0].values, (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(r.different_from, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
    EXPECT_EQ(staged->second.excluded_facts, 1u);
    EXPECT_FALSE(staged->second.from_cache);
    const uint64_t sequence = cache.next_sequence;
    auto again = stage_realization_result(sample(), cache, RealizationLimits{}, control);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->second.from_cache);
    EXPECT_EQ(again->first.get(), staged->first.get());
    EXPECT_EQ(cache.next_sequence, sequence);
}

// A universal property stages as its facts listed one by one would: the
// same rows, the same counts, and the same memory limit at the same fact.
TEST(ServicesRealization, AUniversalPropertyStagesAsItsListedFacts) {
    auto stage = [](const CompletedRealization& c, const RealizationLimits& limits) {
        RealizationCache cache;
        Control control;
        return stage_realization_result(c, cache, limits, control);
    };
    CompletedRealization named_once = sample();
    named_once.universal_object_properties = {0};
    CompletedRealization listed = sample();
    for (uint32_t s : {1u, 2u})
        for (uint32_t o : {1u, 2u}) listed.object_facts.push_back({{0, s}, {0, o}, 0});
    for (uint64_t memory : {uint64_t{1} << 30, uint64_t{900}, uint64_t{1000}}) {
        RealizationLimits limits;
        limits.max_memory_bytes = memory;
        auto a = stage(named_once, limits);
        auto b = stage(listed, limits);
        ASSERT_EQ(a.ok(), b.ok()) << memory;
        if (!a.ok()) {
            EXPECT_EQ(a.error().message, b.error().message);
            EXPECT_EQ(a.error().details, b.error().details);
            continue;
        }
        const RealizationResult& x = *a->first;
        const RealizationResult& y = *b->first;
        ASSERT_EQ(x.object_targets.size(), 3u);
        ASSERT_EQ(x.object_targets.size(), y.object_targets.size());
        for (size_t i = 0; i < x.object_targets.size(); ++i) {
            EXPECT_EQ(x.object_targets[i].group, y.object_targets[i].group);
            EXPECT_EQ(x.object_targets[i].property, y.object_targets[i].property);
            EXPECT_EQ(x.object_targets[i].values, y.object_targets[i].values);
        }
        EXPECT_EQ(a->second.facts_visited, b->second.facts_visited);
        EXPECT_EQ(a->second.rows, b->second.rows);
        EXPECT_EQ(a->second.values, b->second.values);
        EXPECT_EQ(a->second.workspace_bytes, b->second.workspace_bytes);
    }
    RealizationLimits few;
    few.max_facts = 12;
    auto counted = stage(named_once, few);
    ASSERT_FALSE(counted.ok());
    EXPECT_EQ(counted.error().details.at("limit"), "max_facts");
    named_once.universal_object_properties = {5};
    auto absent = stage(named_once, RealizationLimits{});
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().message, "completed realization object fact references an absent property");
}

TEST(ServicesRealization, StagingLimitsAndInconsistenciesFailWithTheirNames) {
    struct Case {
        void (*change)(CompletedRealization&, RealizationLimits&);
        const char* message;
        const char* limit;
    };
    const Case cases[] = {
        {[](CompletedRealization&, RealizationLimits& l) { l.poll_stride = 0; },
         "realization resource limits and polling stride must be strictly positive", nullptr},
        {[](CompletedRealization&, RealizationLimits& l) { l.max_named_individuals = 2; },
         "native realization resource limit exceeded: max_named_individuals", "max_named_individuals"},
        {[](CompletedRealization&, RealizationLimits& l) { l.max_facts = 8; },
         "native realization resource limit exceeded: max_facts", "max_facts"},
        {[](CompletedRealization&, RealizationLimits& l) { l.max_property_ids = 1; },
         "native realization resource limit exceeded: max_property_ids", "max_property_ids"},
        {[](CompletedRealization&, RealizationLimits& l) { l.max_source_literals = 1; },
         "native realization resource limit exceeded: max_source_literals", "max_source_literals"},
        {[](CompletedRealization&, RealizationLimits& l) { l.max_class_nodes = 2; },
         "native realization resource limit exceeded: max_class_nodes", "max_class_nodes"},
        {[](CompletedRealization&, RealizationLimits& l) { l.max_memory_bytes = 100; },
         "native realization resource limit exceeded: max_memory_bytes", "max_memory_bytes"},
        {[](CompletedRealization&, RealizationLimits& l) { l.max_result_rows = 3; },
         "native realization resource limit exceeded: max_result_rows", "max_result_rows"},
        {[](CompletedRealization&, RealizationLimits& l) { l.max_result_values = 5; },
         "native realization resource limit exceeded: max_result_values", "max_result_values"},
        {[](CompletedRealization& c, RealizationLimits&) { c.object_properties = {1, 1}; },
         "completed realization object-property ID domain contains duplicate IDs", nullptr},
        {[](CompletedRealization& c, RealizationLimits&) { c.representatives.push_back({1, 3}); },
         "completed realization contains a duplicate named-individual ID", nullptr},
        {[](CompletedRealization& c, RealizationLimits&) { c.direct_types[0].node = 3; },
         "completed realization direct type references an absent class node", nullptr},
        {[](CompletedRealization& c, RealizationLimits&) { c.object_facts[0].property = 5; },
         "completed realization object fact references an absent property", nullptr},
        {[](CompletedRealization& c, RealizationLimits&) { c.data_facts[0].source_literal = 5; },
         "completed realization data fact references an absent source literal", nullptr},
        {[](CompletedRealization& c, RealizationLimits&) { c.different_from[0] = {{0, 1}, {0, 3}}; },
         "completed model entails different-from inside one same-as group", nullptr},
        {[](CompletedRealization& c, RealizationLimits&) { c.direct_types[0].individual = {0, 42}; },
         "completed realization direct type references an absent named individual", nullptr},
    };
    for (const Case& c : cases) {
        CompletedRealization completed = sample();
        RealizationLimits limits;
        c.change(completed, limits);
        RealizationCache cache;
        Control control;
        auto staged = stage_realization_result(completed, cache, limits, control);
        ASSERT_FALSE(staged.ok()) << c.message;
        EXPECT_EQ(staged.error().message, c.message);
        if (c.limit) {
            EXPECT_EQ(staged.error().details.at("limit"), c.limit);
        }
        EXPECT_FALSE(cache.active);
        EXPECT_FALSE(cache.completed);
        EXPECT_EQ(cache.next_sequence, 2u);
    }
}

// Fails, as a cancellation handle's memory limit does, once an observation
// goes past its limit, and keeps the largest observation.
class MemoryLimitControl final : public lib::OperationControl {
public:
    explicit MemoryLimitControl(uint64_t limit) : limit_(limit) {}
    uint64_t observed = 0;
    lib::NativeStatus poll_operation_control() override {
        if (observed > limit_)
            return common::fail(lib::resource_limit_error("memory limit exceeded", "max_memory_bytes", observed, limit_));
        return {};
    }
    lib::NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        observed = std::max(observed, bytes);
        return poll_operation_control();
    }

private:
    uint64_t limit_;
};

TEST(ServicesRealization, StagingChargesItsWorkspaceAsItGrows) {
    // Many direct types of few groups: the workspace grows by a visit at a
    // time, far past the limit by the end of the table.
    CompletedRealization c = sample();
    c.class_nodes = 50'000;
    c.direct_types.clear();
    for (uint32_t n = 0; n < 40'000; ++n) c.direct_types.push_back({{0, 1 + n % 3}, n});
    struct Case {
        uint64_t limit;
        bool passes;
    };
    for (const Case& k : {Case{64 * 1024, false}, Case{256 * 1024, false}, Case{uint64_t{1} << 30, true}}) {
        RealizationCache cache;
        MemoryLimitControl control(k.limit);
        auto staged = stage_realization_result(c, cache, RealizationLimits{}, control);
        EXPECT_EQ(staged.ok(), k.passes) << k.limit;
        if (staged.ok()) continue;
        EXPECT_EQ(staged.error().details.at("limit"), "max_memory_bytes");
        // Past the limit by no more than one step of the charge (16 KiB).
        EXPECT_LE(control.observed, k.limit + 16 * 1024) << k.limit;
        EXPECT_FALSE(cache.active);
    }
}

TEST(ServicesRealization, CacheTokensAreCheckedOnFinish) {
    RealizationCache cache, other;
    cache.active.emplace(classification::CacheOperationToken{cache.cache_id, 1}, RealizationCacheKey{});
    auto foreign = finish_realization_cache_operation(cache, {other.cache_id, 1}, true);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message, "realization cache operation belongs to another cache");
    auto incomplete = finish_realization_cache_operation(cache, {cache.cache_id, 1}, false);
    ASSERT_FALSE(incomplete.ok());
    EXPECT_EQ(incomplete.error().message, "cannot promote a realization cache operation without a complete result");
    EXPECT_TRUE(cache.active);
    ASSERT_TRUE(finish_realization_cache_operation(cache, {cache.cache_id, 1}, true).ok());
    auto stale = finish_realization_cache_operation(cache, {cache.cache_id, 1}, false);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().message, "realization cache operation token is stale");
    EXPECT_NE(cache.cache_id, other.cache_id);
}

}  // namespace services_realization_test
}  // namespace tarnwick::services::realization

namespace tarnwick::services::realization {
namespace services_realization_test {

// A model that settles the facts of a table and leaves the rest open, and a
// checker that knows the truth of every fact and records what it was asked.
class TableModel final : public RealizationModel {
public:
    std::map<uint32_t, ModelAnswer> answers;  // by individual of a class fact
    int prepared = 0;
    lib::NativeStatus prepare(lib::OperationControl&) override {
        ++prepared;
        return {};
    }
    ModelAnswer answer(const RealizedFact& fact) const override {
        const auto* c = std::get_if<queries::ClassFact>(&fact);
        if (!c) return ModelAnswer::unknown;
        auto it = answers.find(c->individual_id);
        return it == answers.end() ? ModelAnswer::unknown : it->second;
    }
};

class TruthChecker final : public RealizationChecker {
public:
    std::set<uint32_t> true_individuals;
    std::vector<std::vector<uint32_t>> asked;  // per call, the individuals in order
    bool drop_one = false;
    lib::NativeResult<std::vector<uint8_t>> check(const std::vector<RealizedFact>& batch,
                                                  lib::OperationControl&) override {
        asked.emplace_back();
        std::vector<uint8_t> out;
        for (const RealizedFact& f : batch) {
            const uint32_t who = std::get<queries::ClassFact>(f).individual_id;
            asked.back().push_back(who);
            out.push_back(true_individuals.count(who) ? 1 : 0);
        }
        if (drop_one && !out.empty()) out.pop_back();
        return out;
    }
};

std::vector<RealizedFact> class_checks(uint32_t n) {
    std::vector<RealizedFact> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(queries::ClassFact{7, i});
    return out;
}

TEST(ServicesRealization, ModelAnswersReplaceOnlyTheChecksTheyCover) {
    // Individuals 0..5: 0 and 3 hold by the model, 1 and 4 fail by it, 2 and
    // 5 are open; the truth makes 2 hold and 5 fail.
    TableModel model;
    model.answers = {{0, ModelAnswer::holds}, {3, ModelAnswer::holds}, {1, ModelAnswer::fails},
                     {4, ModelAnswer::fails}};
    TruthChecker truth;
    truth.true_individuals = {0, 2, 3};
    ModelAnsweredChecker checker(model, truth);
    Control control;
    auto out = run_realization_checks(checker, class_checks(6), control);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, (std::vector<uint8_t>{1, 0, 1, 1, 0, 0}));
    EXPECT_EQ(truth.asked, (std::vector<std::vector<uint32_t>>{{2, 5}}));
    EXPECT_EQ(checker.model_answers(), 4u);
    EXPECT_EQ(checker.native_checks(), 2u);
    // The model is prepared once, on the first batch, and not for a list
    // without checks.
    EXPECT_TRUE(run_realization_checks(checker, class_checks(9000), control).ok());
    EXPECT_EQ(model.prepared, 1);
    TableModel idle;
    ModelAnsweredChecker unused(idle, truth);
    EXPECT_TRUE(run_realization_checks(unused, {}, control).ok());
    EXPECT_EQ(idle.prepared, 0);

    // A batch the model settles whole reaches no native check at all.
    TruthChecker untouched;
    ModelAnsweredChecker settled(model, untouched);
    auto all = run_realization_checks(settled, {queries::ClassFact{7, 1}, queries::ClassFact{7, 3}}, control);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(untouched.asked.empty());

    // The native answers are counted back into place, so a short answer is
    // an error, not a shifted outcome list.
    TruthChecker short_answer;
    short_answer.drop_one = true;
    ModelAnsweredChecker broken(model, short_answer);
    auto failed = run_realization_checks(broken, class_checks(6), control);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "realization check batch returned the wrong result count");
}

// Random truths and models that are right wherever they answer: the outcomes
// are the truth in every case, and the native checks are exactly the facts
// the model left open, in their order, across batch boundaries.
TEST(ServicesRealization, ModelAnsweredOutcomesEqualTheCheckedOnesOnRandomBatches) {
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        const uint32_t n = rng() % 9000;
        TableModel model;
        TruthChecker truth, plain_truth;
        std::vector<uint32_t> open;
        for (uint32_t i = 0; i < n; ++i) {
            const bool holds = rng() % 2;
            if (holds) truth.true_individuals.insert(i);
            if (rng() % 3)
                model.answers[i] = holds ? ModelAnswer::holds : ModelAnswer::fails;
            else
                open.push_back(i);
        }
        plain_truth.true_individuals = truth.true_individuals;
        ModelAnsweredChecker checker(model, truth);
        Control control;
        auto with_model = run_realization_checks(checker, class_checks(n), control);
        auto without = run_realization_checks(plain_truth, class_checks(n), control);
        ASSERT_TRUE(with_model.ok() && without.ok());
        EXPECT_EQ(*with_model, *without) << "round " << round;
        std::vector<uint32_t> asked;
        for (const auto& call : truth.asked) asked.insert(asked.end(), call.begin(), call.end());
        EXPECT_EQ(asked, open) << "round " << round;
        EXPECT_EQ(checker.native_checks() + checker.model_answers(), n);
    }
}

// A program whose inequalities are used, so that the different-from phase
// runs.
rules::ClauseProgram program_with_inequalities() {
    rules::ClauseProgram program;
    rules::Predicate inequality;
    inequality.predicate_id = 0;
    inequality.kind = rules::PredicateKind::inequality;
    inequality.argument_sorts = {rules::ProgramSort::object, rules::ProgramSort::object};
    program.predicates.push_back(inequality);
    rules::GroundAtom fact;
    fact.predicate_id = 0;
    fact.arguments = rules::TermList{rules::IndividualTerm{0}, rules::IndividualTerm{1}};
    program.positive_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{fact});
    return program;
}

// Individuals 0..n-1 (identifier = position) with a fixed set of pairs
// entailed to be different: a merge is consistent exactly when the classes
// its equalities make hold no such pair, as in a program whose only
// reasons for difference are pairwise. A consistent merge's "model" also
// joins a few other pairs that can be joined, as a real model may, and with
// `model_joins` it says of most pairs nothing keeps apart that they could be
// joined (of the rest, no, as a check that over-approximates does).
class PairChecker final : public RealizationChecker {
public:
    PairChecker(uint32_t n, std::set<std::pair<uint32_t, uint32_t>> different, bool merges, uint32_t seed,
                bool model_joins = false)
        : n_(n), different_(std::move(different)), merges_(merges), model_joins_(model_joins), rng_(seed) {}

    // Polls a merge query makes: of two candidates, and of more.
    uint64_t pair_polls = 0, set_polls = 0;

    lib::NativeResult<std::vector<uint8_t>> check(const std::vector<RealizedFact>& batch,
                                                  lib::OperationControl&) override {
        std::vector<uint8_t> out;
        for (const RealizedFact& f : batch) {
            const auto& d = std::get<queries::DifferentFact>(f);
            out.push_back(different_.count({std::min(d.left_id, d.right_id), std::max(d.left_id, d.right_id)}) ? 1 : 0);
            ++checks;
            models += out.back() ? 0 : 1;
        }
        return out;
    }
    lib::NativeResult<ModelAnswer> settled(const RealizedFact& fact, lib::OperationControl&) override {
        // The asserted differences of the program are known without a query.
        const auto& d = std::get<queries::DifferentFact>(fact);
        return d.left_id == 0 && d.right_id == 1 && different_.count({0, 1}) ? ModelAnswer::holds
                                                                               : ModelAnswer::unknown;
    }
    lib::NativeResult<std::vector<std::pair<uint32_t, uint32_t>>> likely_different(
        const std::vector<uint32_t>&, lib::OperationControl&) override {
        // Half the true pairs and a few false ones: a guess is never trusted.
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& pair : different_)
            if (rng_() % 2) out.push_back(pair);
        for (int k = 0; k < 3 && n_ > 1; ++k) {
            const uint32_t a = static_cast<uint32_t>(rng_() % n_), b = static_cast<uint32_t>(rng_() % n_);
            if (a != b) out.emplace_back(std::min(a, b), std::max(a, b));
        }
        return out;
    }
    bool merges() const override { return merges_; }
    lib::NativeResult<MergeOutcome> merge(const std::vector<std::pair<uint32_t, uint32_t>>& merges,
                                          const std::vector<uint32_t>& candidates,
                                          lib::OperationControl& control) override {
        ++merge_queries;
        // A query stopped by a limit is, for a merge of several pairs, one
        // that did not merge, as the session's checker takes it.
        for (uint64_t k = 0, polls = merges.size() > 1 ? set_polls : pair_polls; k < polls; ++k)
            if (auto polled = control.poll_operation_control(); !polled.ok()) {
                if (merges.size() > 1 && polled.error().code == "RESOURCE_LIMIT") return MergeOutcome{};
                return common::fail(std::move(polled).error());
            }
        std::vector<uint32_t> parent(n_);
        for (uint32_t i = 0; i < n_; ++i) parent[i] = i;
        auto root = [&](uint32_t x) {
            while (parent[x] != x) x = parent[x];
            return x;
        };
        for (const auto& [a, b] : merges) parent[root(a)] = root(b);
        for (const auto& [a, b] : different_)
            if (root(a) == root(b)) return MergeOutcome{};
        ++models;
        // The model may also join pairs that nothing keeps apart.
        for (int k = 0; k < 2; ++k) {
            const uint32_t a = static_cast<uint32_t>(rng_() % n_), b = static_cast<uint32_t>(rng_() % n_);
            const uint32_t ra = root(a), rb = root(b);
            bool apart = false;
            for (const auto& [x, y] : different_)
                apart = apart || (root(x) == ra && root(y) == rb) || (root(x) == rb && root(y) == ra);
            if (!apart) parent[ra] = rb;
        }
        MergeOutcome outcome;
        outcome.consistent = true;
        std::map<uint32_t, std::vector<uint32_t>> classes;
        for (uint32_t k = 0; k < candidates.size(); ++k) classes[root(candidates[k])].push_back(k);
        for (auto& [r, members] : classes)
            if (members.size() > 1) outcome.together.push_back(members);
        if (model_joins_) outcome.model = std::make_shared<const Joins>(candidates, different_, rng_());
        return outcome;
    }
    uint64_t checks = 0, merge_queries = 0;
    uint64_t models = 0;  // consistent queries: those that build a whole model

private:
    class Joins final : public MergeModel {
    public:
        Joins(std::vector<uint32_t> candidates, std::set<std::pair<uint32_t, uint32_t>> different, uint32_t salt)
            : candidates_(std::move(candidates)), different_(std::move(different)), salt_(salt) {}
        bool mergeable(uint32_t left, uint32_t right) const override {
            const uint32_t a = std::min(candidates_[left], candidates_[right]);
            const uint32_t b = std::max(candidates_[left], candidates_[right]);
            return !different_.count({a, b}) && (a * 31 + b * 17 + salt_) % 4 != 0;
        }

    private:
        std::vector<uint32_t> candidates_;
        std::set<std::pair<uint32_t, uint32_t>> different_;
        uint32_t salt_;
    };

    uint32_t n_;
    std::set<std::pair<uint32_t, uint32_t>> different_;
    bool merges_;
    bool model_joins_;
    std::mt19937 rng_;
};

TEST(ServicesRealization, MergedDifferentFromPairsEqualThePairwiseChecksOnRandomRelations) {
    const rules::ClauseProgram program = program_with_inequalities();
    std::mt19937 rng(20261216);
    uint64_t models_joining = 0, models_not_joining = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = 2 + static_cast<uint32_t>(rng() % 30);
        std::vector<uint32_t> individuals(n);
        for (uint32_t i = 0; i < n; ++i) individuals[i] = i;
        // Dense, sparse and clustered relations: classes of individuals that
        // are all different from each other, as colours of wine are.
        std::set<std::pair<uint32_t, uint32_t>> different;
        const int shape = round % 3;
        const uint32_t colours = 1 + static_cast<uint32_t>(rng() % 4);
        std::vector<uint32_t> colour(n);
        for (uint32_t i = 0; i < n; ++i) colour[i] = static_cast<uint32_t>(rng() % (colours + 1));
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = i + 1; j < n; ++j) {
                const bool pick = shape == 0   ? rng() % 10 < 7
                                  : shape == 1 ? rng() % 20 == 0
                                               : colour[i] && colour[j] && colour[i] != colour[j];
                if (pick) different.emplace(i, j);
            }
        const uint32_t seed = static_cast<uint32_t>(rng());
        PairChecker merged(n, different, true, seed), pairwise(n, different, false, seed);
        PairChecker joining(n, different, true, seed, true);
        Control control;
        RealizationCounters with, without, joined;
        auto got = realize_different_from_pairs(program, individuals, merged, control, with);
        auto want = realize_different_from_pairs(program, individuals, pairwise, control, without);
        auto got_joined = realize_different_from_pairs(program, individuals, joining, control, joined);
        ASSERT_TRUE(got.ok()) << got.error().message;
        ASSERT_TRUE(want.ok());
        ASSERT_TRUE(got_joined.ok()) << got_joined.error().message;
        std::set<std::pair<uint32_t, uint32_t>> joined_pairs;
        for (const auto& f : *got_joined) joined_pairs.emplace(f.left.id, f.right.id);
        EXPECT_EQ(joined_pairs, different) << "round " << round;
        EXPECT_EQ(joined.facts, with.facts);
        models_joining += joining.models;
        models_not_joining += merged.models;
        std::set<std::pair<uint32_t, uint32_t>> got_pairs;
        for (const auto& f : *got) got_pairs.emplace(f.left.id, f.right.id);
        ASSERT_EQ(got->size(), got_pairs.size()) << "round " << round;
        EXPECT_EQ(got_pairs, different) << "round " << round;
        ASSERT_EQ(want->size(), got->size());
        for (size_t k = 0; k < got->size(); ++k) {
            EXPECT_EQ((*got)[k].left.id, (*want)[k].left.id);
            EXPECT_EQ((*got)[k].right.id, (*want)[k].right.id);
        }
        // Every pair is counted as a test either way, and the merges with the
        // checks they leave never cost more than twice the checks of every
        // pair alone.
        const uint64_t pairs = uint64_t{n} * (n - 1) / 2;
        EXPECT_EQ(with.semantic_tests, pairs);
        EXPECT_EQ(with.semantic_tests, without.semantic_tests);
        EXPECT_EQ(with.facts, without.facts);
        EXPECT_LE(merged.checks + merged.merge_queries, 2 * pairs) << "round " << round;
        EXPECT_EQ(pairwise.merge_queries, 0u);
        EXPECT_EQ(pairwise.checks, pairs);
        // Consistent queries cost a whole model, failing ones end early: the
        // merges need few of the first kind, most of all where differences
        // are sparse.
        EXPECT_LE(merged.models, pairwise.models) << "round " << round;
        if (shape == 1) {
            EXPECT_LT(merged.models * 3, pairwise.models + 8) << "round " << round;
        }
    }
    // Models that say which other pairs they could join save most of the
    // consistent queries.
    EXPECT_LT(models_joining * 2, models_not_joining);
}

TEST(ServicesRealization, MergesOfSeveralThatSearchTooLongAreSplitWithTheSameAnswers) {
    const rules::ClauseProgram program = program_with_inequalities();
    std::mt19937 rng(20261217);
    for (int round = 0; round < 20; ++round) {
        const uint32_t n = 6 + static_cast<uint32_t>(rng() % 20);
        std::vector<uint32_t> individuals(n);
        for (uint32_t i = 0; i < n; ++i) individuals[i] = i;
        std::set<std::pair<uint32_t, uint32_t>> different;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = i + 1; j < n; ++j)
                if (rng() % 8 == 0) different.emplace(i, j);
        const uint32_t seed = static_cast<uint32_t>(rng());
        // Pairs cost a few polls; merges of more would search for ten
        // million.
        PairChecker slow(n, different, true, seed);
        slow.pair_polls = 10;
        slow.set_polls = 10'000'000;
        Control control;
        RealizationCounters counters;
        auto got = realize_different_from_pairs(program, individuals, slow, control, counters);
        ASSERT_TRUE(got.ok()) << got.error().message;
        std::set<std::pair<uint32_t, uint32_t>> got_pairs;
        for (const auto& f : *got) got_pairs.emplace(f.left.id, f.right.id);
        EXPECT_EQ(got_pairs, different) << "round " << round;
        // Every merge of several is stopped, after far fewer polls than it
        // would take.
        EXPECT_LT(control.polls, slow.merge_queries * 200'000) << "round " << round;
    }
}


// A model that puts individuals on nodes (or on none): two individuals on
// two nodes are refuted as one, as a model that keeps them apart refutes
// them; `lists` says whether it also lists the pairs it leaves open.
class NodeModel final : public RealizationModel {
public:
    std::map<uint32_t, uint32_t> node;  // individual -> node; absent: no node
    bool lists = true;
    ModelAnswer answer(const RealizedFact& fact) const override {
        const auto* s = std::get_if<queries::SameFact>(&fact);
        if (!s) return ModelAnswer::unknown;
        auto a = node.find(s->left_id), b = node.find(s->right_id);
        if (a == node.end() || b == node.end() || a->second == b->second) return ModelAnswer::unknown;
        return ModelAnswer::fails;
    }
    std::optional<std::vector<std::pair<uint32_t, uint32_t>>> same_candidates(
        const std::vector<uint32_t>& candidates) const override {
        if (!lists) return std::nullopt;
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t i = 0; i < candidates.size(); ++i)
            for (uint32_t j = i + 1; j < candidates.size(); ++j)
                if (answer(queries::SameFact{candidates[i], candidates[j]}) != ModelAnswer::fails) out.emplace_back(i, j);
        return out;
    }
};

// Same-as truth: individuals of one class are one.
class SameTruth final : public RealizationChecker {
public:
    std::map<uint32_t, uint32_t> klass;
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    lib::NativeResult<std::vector<uint8_t>> check(const std::vector<RealizedFact>& batch,
                                                  lib::OperationControl&) override {
        std::vector<uint8_t> out;
        for (const RealizedFact& f : batch) {
            const auto& s = std::get<queries::SameFact>(f);
            asked.emplace_back(s.left_id, s.right_id);
            out.push_back(klass.at(s.left_id) == klass.at(s.right_id) ? 1 : 0);
        }
        return out;
    }
};

// Random partitions into individuals that are one, and models right where
// they answer (one node per class, or none): the groups are the same with
// the model's candidate list, pair by pair through the model, and with no
// model, and the listed candidates reach the checks exactly as the pairs
// the model leaves open do.
TEST(ServicesRealization, SameAsCandidatesOfAModelGiveTheGroupsOfEveryPair) {
    std::mt19937 rng(7);
    rules::ClauseProgram program;
    program.expressivity.nominals = true;
    for (int round = 0; round < 40; ++round) {
        const uint32_t n = 1 + rng() % 40;
        std::vector<uint32_t> individuals;
        for (uint32_t i = 0; i < n; ++i) individuals.push_back(3 * i + rng() % 3);
        NodeModel listed, unlisted;
        SameTruth truth, by_pairs, plain;
        for (uint32_t id : individuals) {
            const uint32_t k = rng() % (1 + n / 3);
            truth.klass[id] = by_pairs.klass[id] = plain.klass[id] = k;
            // A model may split a class over nodes only where it leaves the
            // pair open: never, here, so each class is one node, shared by
            // other classes at random.
            if (rng() % 5) listed.node[id] = unlisted.node[id] = k % 4 == 0 ? k : k / 2;
        }
        unlisted.lists = false;
        ModelAnsweredChecker with_list(listed, truth), pairwise(unlisted, by_pairs);
        Control control;
        RealizationCounters a, b, c;
        auto got = realize_same_as_groups({&program, &individuals}, with_list, control, a);
        auto want = realize_same_as_groups({&program, &individuals}, pairwise, control, b);
        auto full = realize_same_as_groups({&program, &individuals}, plain, control, c);
        ASSERT_TRUE(got.ok() && want.ok() && full.ok());
        EXPECT_EQ(*got, *full) << round;
        EXPECT_EQ(*want, *full) << round;
        EXPECT_EQ(truth.asked, by_pairs.asked) << round;
        EXPECT_LE(a.semantic_tests, b.semantic_tests) << round;
    }
}
}  // namespace services_realization_test
}  // namespace tarnwick::services::realization
