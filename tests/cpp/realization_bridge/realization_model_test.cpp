// Realization through a model of the permanent program against realization
// by a native check per candidate fact, on sessions over random taxonomies
// with assertions, existential restrictions (with the blocking they need),
// disjoint classes, role assertions, equalities and ground disjunctions (of
// types or of merges). The two must give
// byte-identical results. Without a choice the committed permanent tableau is
// the model and every class fact is settled by it; with open branches a
// private run supplies the model, and a fact resting on a branch is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "realization_bridge/bridge.hpp"
#include "session/core.hpp"
#include "session_programs.hpp"

namespace tarnwick::realization_bridge {
namespace realization_model_test {

using rules::PredicateKind;
using tarnwick::testing::construct_session;
using tarnwick::testing::predicate;
using tarnwick::testing::set_paired_role_model;
using tarnwick::testing::set_single_provenance;
using rules::SymbolDomainKind;

rules::SymbolValue symbol(uint32_t id, std::string display) {
    return tarnwick::testing::symbol_value(id, std::move(display), "test:");
}

struct Shape {
    bool disjunctions = false;
    bool existentials = false;
    bool derived_roles = false;  // role inclusions and inverses in clause heads
    // Clauses that read negated classes, with choices between a class and
    // its negation, so that a model may hold a check's counterexample on a
    // branch while a clause could react to it.
    bool negated_bodies = false;
};

// Classes 0..k-1 are named, k is owl:Thing and k+1 owl:Nothing. Predicates:
// concept c is c, its negation k + c, role r is 2k + r, and the at-least
// restriction "some r_e.C_f" of existential e is 2k + roles + e.
rules::ClauseProgram random_program(std::mt19937& rng, uint32_t individuals, const Shape& shape) {
    const rules::ProgramSort O = rules::ProgramSort::object;
    const uint32_t k = 3 + rng() % 5, roles = 1 + rng() % 2, restrictions = shape.existentials ? 1 + rng() % 2 : 0;
    rules::ClauseProgram p;
    std::vector<rules::SymbolValue> classes, individual_symbols, object_roles;
    for (uint32_t c = 0; c < k + 2; ++c)
        classes.push_back(symbol(c, c == k       ? "class:http://www.w3.org/2002/07/owl#Thing"
                                    : c == k + 1 ? "class:http://www.w3.org/2002/07/owl#Nothing"
                                                 : "class:C" + std::to_string(c)));
    for (uint32_t a = 0; a < individuals; ++a) individual_symbols.push_back(symbol(a, "individual:a" + std::to_string(a)));
    for (uint32_t r = 0; r < roles; ++r) object_roles.push_back(symbol(r, "object_property:r" + std::to_string(r)));
    for (uint32_t r = 0; r < roles; ++r) object_roles.push_back(symbol(roles + r, "role:inverse-r" + std::to_string(r)));
    object_roles.push_back(symbol(2 * roles, "role:top"));
    object_roles.push_back(symbol(2 * roles + 1, "role:bottom"));
    auto domain = [](SymbolDomainKind kind, std::vector<rules::SymbolValue> values) {
        rules::SymbolDomain d;
        d.kind = kind;
        d.values = std::move(values);
        return d;
    };
    p.symbol_domains = {domain(SymbolDomainKind::entity, classes),
                        domain(SymbolDomainKind::class_expression, classes),
                        domain(SymbolDomainKind::data_range, {}),
                        domain(SymbolDomainKind::object_role, object_roles),
                        domain(SymbolDomainKind::data_property, {symbol(0, "role:data-top"), symbol(1, "role:data-bottom")}),
                        domain(SymbolDomainKind::individual, individual_symbols),
                        domain(SymbolDomainKind::source_literal, {}),
                        domain(SymbolDomainKind::data_value, {})};
    for (uint32_t c = 0; c < k; ++c) {
        p.predicates.push_back(predicate(c, PredicateKind::concept_, {O}));
        p.predicates.back().symbol_id = c;
    }
    for (uint32_t c = 0; c < k; ++c) {
        p.predicates.push_back(predicate(k + c, PredicateKind::negated_concept, {O}));
        p.predicates.back().symbol_id = c;
    }
    for (uint32_t r = 0; r < roles; ++r) {
        p.predicates.push_back(predicate(2 * k + r, PredicateKind::object_role, {O, O}));
        p.predicates.back().role_id = r;
    }
    std::vector<uint32_t> filler(restrictions);
    for (uint32_t e = 0; e < restrictions; ++e) {
        rules::Predicate q = predicate(2 * k + roles + e, PredicateKind::at_least_object, {O});
        q.role_id = static_cast<uint32_t>(rng() % roles);
        q.cardinality = 1;
        filler[e] = static_cast<uint32_t>(rng() % k);
        q.filler_predicate_id = filler[e];
        p.predicates.push_back(q);
    }
    // Equality between individuals, asserted or offered by a disjunction.
    const uint32_t equality = 2 * k + roles + restrictions;
    p.predicates.push_back(predicate(equality, PredicateKind::equality, {O, O}));
    const rules::Term x = rules::Variable{0, O}, y = rules::Variable{1, O};
    std::set<std::pair<std::vector<std::string>, std::vector<std::string>>> seen;
    std::vector<rules::DLClause> clauses;
    auto clause = [&](rules::Atom body, std::vector<rules::Atom> head) {
        std::vector<std::string> h;
        std::sort(head.begin(), head.end(), [](const rules::Atom& a, const rules::Atom& b) {
            return rules::render_rule_atom_json(a) < rules::render_rule_atom_json(b);
        });
        for (const rules::Atom& a : head) {
            if (a == body) return;
            h.push_back(rules::render_rule_atom_json(a));
        }
        if (!seen.insert({{rules::render_rule_atom_json(body)}, h}).second) return;
        rules::DLClause c;
        c.clause_id = static_cast<uint32_t>(clauses.size());
        c.body = {std::move(body)};
        for (rules::Atom& a : head) c.head.push_back(std::move(a));
        c.join_order = {0};
        c.provenance_ids = {0};
        clauses.push_back(std::move(c));
    };
    auto concept_atom = [](uint32_t c, rules::Term t) { return rules::Atom{c, {t}}; };
    const uint32_t clause_count = 2 + rng() % 8;
    for (uint32_t i = 0; i < clause_count; ++i) {
        const uint32_t c = rng() % k, d = rng() % k, r = 2 * k + rng() % roles;
        switch (rng() % 6) {
            case 0:
            case 1: clause(concept_atom(c, x), {concept_atom(d, x)}); break;
            case 2: clause(rules::Atom{r, {x, y}}, {concept_atom(d, x)}); break;
            case 3: clause(rules::Atom{r, {x, y}}, {concept_atom(d, y)}); break;
            case 4:
                // Disjoint classes: c and d never share an instance.
                if (rng() % 3 == 0 && c != d) clause(concept_atom(c, x), {concept_atom(k + d, x)});
                break;
            default:
                if (restrictions) {
                    const uint32_t e = static_cast<uint32_t>(rng() % restrictions);
                    clause(concept_atom(c, x), {rules::Atom{2 * k + roles + e, {x}}});
                }
        }
    }
    if (shape.derived_roles) {
        // An inclusion between roles, or an inverse (a symmetric role when
        // both are the same), so role edges are derived as well as asserted.
        const uint32_t count = 1 + rng() % 2;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t r = 2 * k + rng() % roles, s = 2 * k + rng() % roles;
            if (rng() % 2)
                clause(rules::Atom{r, {x, y}}, {rules::Atom{s, {y, x}}});
            else if (r != s)
                clause(rules::Atom{r, {x, y}}, {rules::Atom{s, {x, y}}});
        }
    }
    if (shape.negated_bodies) {
        const uint32_t count = 1 + rng() % 3;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t c = rng() % k, d = rng() % k;
            if (c != d) clause(concept_atom(k + c, x), {concept_atom(d, x)});
        }
    }
    p.clauses = clauses;
    std::vector<rules::GroundAtom> positive, negative;
    std::set<std::pair<uint32_t, std::vector<uint32_t>>> asserted;
    auto ground = [&](uint32_t pred, std::vector<uint32_t> args, bool negated) {
        if (!asserted.insert({pred, args}).second) return;
        rules::GroundAtom g;
        g.predicate_id = pred;
        for (uint32_t a : args) g.arguments.push_back(rules::IndividualTerm{a});
        g.provenance_ids = {0};
        (negated ? negative : positive).push_back(std::move(g));
    };
    for (uint32_t a = 0; a < individuals; ++a) {
        if (rng() % 4) ground(static_cast<uint32_t>(rng() % k), {a}, false);
        if (rng() % 6 == 0) ground(static_cast<uint32_t>(k + rng() % k), {a}, true);
        if (rng() % 3 == 0)
            ground(static_cast<uint32_t>(2 * k + rng() % roles), {a, static_cast<uint32_t>(rng() % individuals)},
                   false);
    }
    if (individuals >= 2 && rng() % 4 == 0) ground(equality, {0, 1}, false);
    p.positive_facts = positive;
    p.negative_facts = negative;
    if (shape.disjunctions) {
        const uint32_t count = 1 + rng() % 2;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t a = static_cast<uint32_t>(rng() % individuals), c = rng() % k, d = rng() % k;
            const uint32_t b = static_cast<uint32_t>(rng() % individuals);
            rules::GroundAtom first{c, {rules::IndividualTerm{a}}, {0}}, second{d, {rules::IndividualTerm{a}}, {0}};
            if (shape.negated_bodies && rng() % 2) second = rules::GroundAtom{k + c, {rules::IndividualTerm{a}}, {0}};
            // Half of them offer a merge of two individuals instead of a type.
            if (rng() % 2 && a != b)
                second = rules::GroundAtom{equality, {rules::IndividualTerm{std::min(a, b)}, rules::IndividualTerm{std::max(a, b)}}, {0}};
            else if (c == d && second.predicate_id == d)
                continue;
            auto text = [](const rules::GroundAtom& g) {
                return rules::render_rule_atom_json(rules::Atom{g.predicate_id, g.arguments});
            };
            if (text(second) < text(first)) std::swap(first, second);
            rules::GroundDisjunctionIR g;
            g.disjunction_id = static_cast<uint32_t>(p.ground_disjunctions.size());
            g.disjuncts = {first, second};
            g.provenance_ids = {0};
            p.ground_disjunctions.push_back(std::move(g));
        }
    }
    set_single_provenance(p);
    set_paired_role_model(p, roles);
    p.datatype_model.semantic_payload_json = "{\"data_ranges\":[]}";
    p.expressivity.abox = true;
    p.expressivity.number_restrictions = restrictions > 0;
    p.expressivity.non_horn = !p.ground_disjunctions.empty();
    return p;
}

session::NativeSession new_session(const rules::ClauseProgram& program, uint32_t individuals) {
    auto built = construct_session(program, individuals, "test");
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    return std::move(built).value();
}

struct Realized {
    lib::NativeResult<std::vector<uint8_t>> document;
    session::RealizationRunStatistics statistics;
};

Realized realize(session::NativeSession& s, bool use_model) {
    auto op = session::SessionOperation::begin(s.core);
    EXPECT_TRUE(op.ok());
    auto document = realize_session(op.value(), RealizationOptions{use_model});
    return Realized{std::move(document), op->state().last_realization};
}

TEST(RealizationModel, ModelAnswersEqualNativeChecksOnRandomSessions) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 120; ++round) {
        const Shape shape{round % 3 == 1, round % 2 == 0};
        const uint32_t individuals = 1 + rng() % 5;
        const rules::ClauseProgram program = random_program(rng, individuals, shape);
        session::NativeSession with_model = new_session(program, individuals);
        session::NativeSession checked = new_session(program, individuals);
        Realized a = realize(with_model, true);
        Realized b = realize(checked, false);
        ASSERT_EQ(a.document.ok(), b.document.ok()) << "round " << round;
        if (!a.document.ok()) {
            // Both refuse an inconsistent program the same way.
            EXPECT_EQ(a.document.error().code, b.document.error().code) << "round " << round;
            EXPECT_EQ(a.document.error().code, "INCONSISTENT_ONTOLOGY") << a.document.error().message;
            continue;
        }
        EXPECT_EQ(a.document.value(), b.document.value()) << "round " << round;
        EXPECT_FALSE(b.statistics.model_used);
        EXPECT_LE(a.statistics.native_checks, b.statistics.native_checks) << "round " << round;
        EXPECT_TRUE(a.statistics.model_used) << "round " << round;
        EXPECT_EQ(a.statistics.native_checks + a.statistics.model_answers, b.statistics.native_checks)
            << "round " << round;
    }
}

// A class whose negation some clause reads is not settled by its absence
// alone, but a model holding the negation itself refutes it, on whatever
// branch: the results stay those of a check per candidate.
TEST(RealizationModel, ModelsHoldingTheCounterexampleAnswerAsChecksDo) {
    std::mt19937 rng(77);
    for (int round = 0; round < 120; ++round) {
        Shape shape;
        shape.disjunctions = round % 4 != 3;
        shape.existentials = round % 2 == 0;
        shape.negated_bodies = true;
        const uint32_t individuals = 1 + rng() % 5;
        const rules::ClauseProgram program = random_program(rng, individuals, shape);
        session::NativeSession with_model = new_session(program, individuals);
        session::NativeSession checked = new_session(program, individuals);
        Realized a = realize(with_model, true);
        Realized b = realize(checked, false);
        ASSERT_EQ(a.document.ok(), b.document.ok()) << "round " << round;
        if (!a.document.ok()) {
            EXPECT_EQ(a.document.error().code, b.document.error().code) << "round " << round;
            continue;
        }
        EXPECT_EQ(a.document.value(), b.document.value()) << "round " << round;
        EXPECT_EQ(a.statistics.native_checks + a.statistics.model_answers, b.statistics.native_checks)
            << "round " << round;
    }
}

// Object targets come from the model too: asserted and derived role edges
// hold, and missing ones fail, exactly as the checks decide them.
TEST(RealizationModel, ObjectTargetsFromTheModelEqualNativeChecks) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 80; ++round) {
        const Shape shape{round % 4 == 1, round % 2 == 0, true};
        const uint32_t individuals = 2 + rng() % 5;
        const rules::ClauseProgram program = random_program(rng, individuals, shape);
        session::NativeSession with_model = new_session(program, individuals);
        session::NativeSession checked = new_session(program, individuals);
        Realized a = realize(with_model, true);
        Realized b = realize(checked, false);
        ASSERT_EQ(a.document.ok(), b.document.ok()) << "round " << round;
        if (!a.document.ok()) {
            EXPECT_EQ(a.document.error().code, b.document.error().code) << "round " << round;
            continue;
        }
        EXPECT_EQ(a.document.value(), b.document.value()) << "round " << round;
        EXPECT_EQ(a.statistics.native_checks + a.statistics.model_answers, b.statistics.native_checks)
            << "round " << round;
        // Without a choice the model settles every candidate, object
        // targets included.
        if (!shape.disjunctions) {
            EXPECT_EQ(a.statistics.native_checks, 0u) << "round " << round;
        }
    }
}

// Which clause shapes keep a query's fresh element apart from the asserted
// individuals.
TEST(RealizationModel, AssertionsAreSkippedOnlyWhenNoClauseCanReachThem) {
    const rules::ProgramSort O = rules::ProgramSort::object, D = rules::ProgramSort::data;
    // 0, 1 classes; 2 role r; 3 inequality; 4 top role; 5, 6 data roles;
    // 7 equality.
    rules::ClauseProgram base;
    base.predicates = {predicate(0, PredicateKind::concept_, {O}), predicate(1, PredicateKind::concept_, {O}),
                       predicate(2, PredicateKind::object_role, {O, O}), predicate(3, PredicateKind::inequality, {O, O}),
                       predicate(4, PredicateKind::object_role, {O, O}), predicate(5, PredicateKind::data_role, {O, D}),
                       predicate(6, PredicateKind::data_role, {O, D}), predicate(7, PredicateKind::equality, {O, O})};
    base.predicates[2].role_id = 0;
    base.predicates[4].role_id = 2;
    base.predicates[5].role_id = 0;
    base.predicates[6].role_id = 1;
    base.role_model.top_object_role_id = 2;
    base.role_model.bottom_object_role_id = 3;
    base.role_model.top_data_property_id = 2;
    const rules::Term x = rules::Variable{0, O}, y = rules::Variable{1, O}, v = rules::Variable{2, D};
    struct Case {
        const char* name;
        std::vector<rules::Atom> body, head;
        bool skips;
    };
    const Case cases[] = {
        {"subclass", {{0, {x}}}, {{1, {x}}}, true},
        {"along a role", {{0, {x}}, {2, {x, y}}}, {{1, {y}}}, true},
        {"merge of successors", {{2, {x, y}}, {2, {x, rules::Variable{3, O}}}}, {{7, {y, rules::Variable{3, O}}}}, true},
        {"data value copied", {{5, {x, v}}}, {{6, {x, v}}}, true},
        {"two unrelated elements", {{0, {x}}, {1, {y}}}, {{1, {x}}}, false},
        {"joined only by an inequality", {{0, {x}}, {1, {y}}, {3, {x, y}}}, {{1, {x}}}, false},
        {"joined only by a data value", {{5, {x, v}}, {6, {y, v}}}, {{1, {x}}}, false},
        {"an individual in the head", {{0, {x}}}, {{2, {x, rules::IndividualTerm{0}}}}, false},
        {"the top role", {{0, {x}}, {4, {x, y}}}, {{1, {y}}}, false},
        {"a head variable outside the body", {{0, {x}}}, {{2, {x, y}}}, false},
        {"an empty body", {}, {{1, {x}}}, false},
    };
    for (const Case& c : cases) {
        rules::ClauseProgram program = base;
        rules::DLClause clause;
        for (const rules::Atom& a : c.body) clause.body.push_back(a);
        for (const rules::Atom& a : c.head) clause.head.push_back(a);
        for (uint32_t k = 0; k < c.body.size(); ++k) clause.join_order.push_back(k);
        clause.provenance_ids = {0};
        program.clauses = std::vector<rules::DLClause>{clause};
        EXPECT_EQ(classification_can_skip_abox(program), c.skips) << c.name;
        program.expressivity.nominals = true;
        EXPECT_FALSE(classification_can_skip_abox(program)) << c.name;
    }
}

// Adds C(x) -> r(x, a0) for a random class C of a random program.
void add_clause_reaching_first_individual(rules::ClauseProgram& program, std::mt19937& rng) {
    const uint32_t classes = static_cast<uint32_t>(program.symbol_domains[1].values.size()) - 2;
    std::vector<rules::DLClause> clauses;
    for (const rules::ClauseView& c : program.clauses) clauses.push_back(c.decode());
    rules::DLClause c;
    c.clause_id = static_cast<uint32_t>(clauses.size());
    c.body = {rules::Atom{static_cast<uint32_t>(rng() % classes), {rules::Variable{0, rules::ProgramSort::object}}}};
    c.head = {rules::Atom{2 * classes, {rules::Variable{0, rules::ProgramSort::object}, rules::IndividualTerm{0}}}};
    c.join_order = {0};
    c.provenance_ids = {0};
    clauses.push_back(std::move(c));
    program.clauses = clauses;
}

// Classification on an engine without the assertions, when no query can
// reach them, against classification by the session engine, on programs
// with and without clauses that name an individual (a nominal: the
// assertions about it then matter to every class that reaches it). The
// hierarchies, and the checks and batches the session engine records, agree.
// Their work is not compared: the session engine's queries run on its
// finished model, so neither route derives the assertions again per query.
TEST(RealizationModel, ClassificationWithoutAssertionsEqualsClassificationWithThem) {
    std::mt19937 rng(77);
    int skipped = 0, kept = 0;
    for (int round = 0; round < 60; ++round) {
        const Shape shape{round % 3 == 1, round % 2 == 0, round % 4 == 3};
        const uint32_t individuals = 1 + rng() % 5;
        rules::ClauseProgram program = random_program(rng, individuals, shape);
        if (round % 3 == 2) {
            // Every C reaches a0 and whatever a0 must be.
            add_clause_reaching_first_individual(program, rng);
            EXPECT_FALSE(classification_can_skip_abox(program));
        }
        const bool skippable = classification_can_skip_abox(program);
        (skippable ? skipped : kept) += 1;
        std::vector<uint8_t> documents[2];
        uint64_t checks[2] = {0, 0}, batches[2] = {0, 0};
        bool ok[2] = {false, false};
        for (int skip = 0; skip < 2; ++skip) {
            session::NativeSession s = new_session(program, individuals);
            auto op = session::SessionOperation::begin(s.core);
            ASSERT_TRUE(op.ok());
            // Class models would settle different tests on the two routes,
            // so the routes are compared test for test without them.
            auto document = classify_session_hierarchy(op.value(), ClassificationKind::Classes,
                                                       ClassificationOptions{skip == 1, false});
            ok[skip] = document.ok();
            if (document.ok()) {
                documents[skip] = document.value();
            } else {
                EXPECT_EQ(document.error().code, "INCONSISTENT_ONTOLOGY") << document.error().message;
            }
            const session::EngineCounters& counters = op->state().engine->events.counters;
            checks[skip] = counters.totals.checks;
            batches[skip] = counters.totals.batches;
        }
        ASSERT_EQ(ok[0], ok[1]) << "round " << round;
        EXPECT_EQ(documents[0], documents[1]) << "round " << round;
        EXPECT_EQ(checks[0], checks[1]) << "round " << round;
        EXPECT_EQ(batches[0], batches[1]) << "round " << round;
    }
    EXPECT_GT(skipped, 10);
    EXPECT_GT(kept, 10);
}

// Classification with the tests that class models settle answered from them
// equals classification with every test a query, on either route, with and
// without assertions, disjunctions and clauses that reach an individual; the
// models spare most queries.
TEST(RealizationModel, ClassModelsAnswerAsEveryTestWould) {
    std::mt19937 rng(91);
    uint64_t checks[2] = {0, 0};
    for (int round = 0; round < 80; ++round) {
        const Shape shape{round % 3 == 1, round % 2 == 0, round % 4 == 3};
        const uint32_t individuals = 1 + rng() % 5;
        rules::ClauseProgram program = random_program(rng, individuals, shape);
        if (round % 5 == 4) {
            // Witnesses of C meet at a0.
            add_clause_reaching_first_individual(program, rng);
        }
        if (round % 7 == 6) {
            program.positive_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{});
            program.negative_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{});
            program.ground_disjunctions.clear();
        }
        for (int skip = 0; skip < 2; ++skip) {
            std::optional<std::vector<uint8_t>> documents[2];
            for (int models = 0; models < 2; ++models) {
                session::NativeSession s = new_session(program, individuals);
                auto op = session::SessionOperation::begin(s.core);
                ASSERT_TRUE(op.ok());
                auto document = classify_session_hierarchy(op.value(), ClassificationKind::Classes,
                                                           ClassificationOptions{skip == 1, models == 1});
                if (document.ok())
                    documents[models] = document.value();
                else
                    EXPECT_EQ(document.error().code, "INCONSISTENT_ONTOLOGY") << document.error().message;
                checks[models] += op->state().engine->events.counters.totals.checks;
            }
            EXPECT_EQ(documents[0], documents[1]) << "round " << round << " skip " << skip;
        }
    }
    EXPECT_LT(checks[1] * 2, checks[0]);
}

// The hierarchy read from the class models' subsumers equals the one the
// search assembles pair by pair, on either route, with and without
// assertions, disjunctions and clauses that reach an individual; on the
// programs whose models settle every class, it sends the tester far fewer
// pairs.
TEST(RealizationModel, HierarchyReadFromModelsEqualsTheSearchedOne) {
    std::mt19937 rng(4711);
    int read = 0;
    for (int round = 0; round < 80; ++round) {
        const Shape shape{round % 3 == 1, round % 2 == 0, round % 4 == 3};
        const uint32_t individuals = 1 + rng() % 5;
        rules::ClauseProgram program = random_program(rng, individuals, shape);
        if (round % 5 == 4) {
            // Witnesses of C meet at a0.
            add_clause_reaching_first_individual(program, rng);
        }
        if (round % 3 != 0) {
            program.positive_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{});
            program.negative_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{});
            program.ground_disjunctions.clear();
        }
        for (int skip = 0; skip < 2; ++skip) {
            std::optional<std::vector<uint8_t>> documents[2];
            uint64_t tests[2] = {0, 0};
            for (int reading = 0; reading < 2; ++reading) {
                session::NativeSession s = new_session(program, individuals);
                auto op = session::SessionOperation::begin(s.core);
                ASSERT_TRUE(op.ok());
                auto document = classify_session_hierarchy(op.value(), ClassificationKind::Classes,
                                                           ClassificationOptions{skip == 1, true, reading == 1});
                if (document.ok()) {
                    documents[reading] = document.value();
                    const auto& entries = op->state().classification_cache.entries;
                    auto entry = entries.find(ClassificationKind::Classes);
                    if (entry != entries.end()) tests[reading] = entry->second.statistics.semantic_tests;
                } else {
                    EXPECT_EQ(document.error().code, "INCONSISTENT_ONTOLOGY") << document.error().message;
                }
            }
            EXPECT_EQ(documents[0], documents[1]) << "round " << round << " skip " << skip;
            if (documents[1] && tests[1] * 4 < tests[0]) ++read;
        }
    }
    EXPECT_GT(read, 40);
}

// A type that holds only because both branches of a disjunction imply it is
// absent from the state the permanent operation falls back to when it ends
// with the branch open, so that state must not be taken for a model; in the
// private run's model it rests on the branch, so it is checked, not assumed.
// Classes C0..Cn-1, each with an r-successor in F0; each Fj has an
// r-successor in Fj+1 (the last in F0) and is in Aj or Bj, where Aj clashes
// with Fj: every class alone branches and backtracks along a chain that
// blocking ends. Then come F0..Fd-1, A0..Ad-1, B0..Bd-1, owl:Thing and
// owl:Nothing; one individual in C0.
rules::ClauseProgram branching_classes(uint32_t n, uint32_t depth) {
    const rules::ProgramSort O = rules::ProgramSort::object;
    const uint32_t k = n + 3 * depth, all = k + 2, role = 2 * all, first_some = role + 1;
    auto F = [&](uint32_t j) { return n + j; };
    auto A = [&](uint32_t j) { return n + depth + j; };
    auto B = [&](uint32_t j) { return n + 2 * depth + j; };
    rules::ClauseProgram p;
    std::vector<rules::SymbolValue> classes;
    for (uint32_t c = 0; c < all; ++c)
        classes.push_back(symbol(c, c == k       ? "class:http://www.w3.org/2002/07/owl#Thing"
                                    : c == k + 1 ? "class:http://www.w3.org/2002/07/owl#Nothing"
                                                 : "class:C" + std::to_string(c)));
    auto domain = [](SymbolDomainKind kind, std::vector<rules::SymbolValue> values) {
        rules::SymbolDomain d;
        d.kind = kind;
        d.values = std::move(values);
        return d;
    };
    p.symbol_domains = {domain(SymbolDomainKind::entity, classes),
                        domain(SymbolDomainKind::class_expression, classes),
                        domain(SymbolDomainKind::data_range, {}),
                        domain(SymbolDomainKind::object_role,
                               {symbol(0, "object_property:r"), symbol(1, "role:inverse-r"), symbol(2, "role:top"),
                                symbol(3, "role:bottom")}),
                        domain(SymbolDomainKind::data_property, {symbol(0, "role:data-top"), symbol(1, "role:data-bottom")}),
                        domain(SymbolDomainKind::individual, {symbol(0, "individual:a0")}),
                        domain(SymbolDomainKind::source_literal, {}),
                        domain(SymbolDomainKind::data_value, {})};
    for (uint32_t c = 0; c < all; ++c) {
        p.predicates.push_back(predicate(c, PredicateKind::concept_, {O}));
        p.predicates.back().symbol_id = c;
    }
    for (uint32_t c = 0; c < all; ++c) {
        p.predicates.push_back(predicate(all + c, PredicateKind::negated_concept, {O}));
        p.predicates.back().symbol_id = c;
    }
    p.predicates.push_back(predicate(role, PredicateKind::object_role, {O, O}));
    p.predicates.back().role_id = 0;
    for (uint32_t j = 0; j < depth; ++j) {
        rules::Predicate q = predicate(first_some + j, PredicateKind::at_least_object, {O});
        q.role_id = 0;
        q.cardinality = 1;
        q.filler_predicate_id = F(j);
        p.predicates.push_back(q);
    }
    const rules::Term x = rules::Variable{0, O};
    std::vector<rules::DLClause> clauses;
    auto clause = [&](uint32_t body, std::vector<uint32_t> head) {
        rules::DLClause c;
        c.clause_id = static_cast<uint32_t>(clauses.size());
        c.body = {rules::Atom{body, {x}}};
        for (uint32_t h : head) c.head.push_back(rules::Atom{h, {x}});
        std::sort(c.head.begin(), c.head.end(), [](const rules::Atom& a, const rules::Atom& b) {
            return rules::render_rule_atom_json(a) < rules::render_rule_atom_json(b);
        });
        c.join_order = {0};
        c.provenance_ids = {0};
        clauses.push_back(std::move(c));
    };
    for (uint32_t c = 0; c < n; ++c) clause(c, {first_some});
    for (uint32_t j = 0; j < depth; ++j) {
        clause(F(j), {first_some + (j + 1) % depth});
        clause(F(j), {A(j), B(j)});
        clause(A(j), {all + F(j)});
    }
    p.clauses = clauses;
    p.positive_facts = std::vector<rules::GroundAtom>{rules::GroundAtom{0, {rules::IndividualTerm{0}}, {0}}};
    set_single_provenance(p);
    set_paired_role_model(p, 1);
    p.datatype_model.semantic_payload_json = "{\"data_ranges\":[]}";
    p.expressivity.abox = true;
    p.expressivity.number_restrictions = true;
    return p;
}

// Classes whose models branch are not put into one large model query, where
// each backtrack and blocking pass would go over every other class's part of
// the tableau: the blocking work of classifying many times the classes stays
// about as many times as large.
TEST(RealizationModel, ClassModelWorkGrowsWithTheClassesThatBranch) {
    uint64_t work[2] = {};
    const uint32_t sizes[2] = {4, 128};
    for (int i = 0; i < 2; ++i) {
        session::NativeSession s = new_session(branching_classes(sizes[i], 12), 1);
        auto op = session::SessionOperation::begin(s.core);
        ASSERT_TRUE(op.ok());
        auto document = classify_session_hierarchy(op.value(), ClassificationKind::Classes, ClassificationOptions{});
        ASSERT_TRUE(document.ok()) << document.error().message;
        work[i] = op->state().engine->events.counters.totals.counters[session::kBlockingChecks];
    }
    ASSERT_GT(work[0], 0u);
    EXPECT_LT(work[1], work[0] * 32) << work[0] << " blocking checks for 4 classes, " << work[1] << " for 128";
}

TEST(RealizationModel, ATypeEntailedThroughBothBranchesIsChecked) {
    std::mt19937 rng(5);
    rules::ClauseProgram program = random_program(rng, 1, Shape{});
    // Classes 0, 1, 2 of at least three: C1 -> C0, C2 -> C0, a: C1 or C2.
    const rules::Term x = rules::Variable{0, rules::ProgramSort::object};
    std::vector<rules::DLClause> clauses;
    for (uint32_t c : {1u, 2u}) {
        rules::DLClause d;
        d.clause_id = static_cast<uint32_t>(clauses.size());
        d.body = {rules::Atom{c, {x}}};
        d.head = {rules::Atom{0, {x}}};
        d.join_order = {0};
        d.provenance_ids = {0};
        clauses.push_back(std::move(d));
    }
    program.clauses = clauses;
    program.positive_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{});
    program.negative_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{});
    rules::GroundDisjunctionIR g;
    g.disjuncts = {rules::GroundAtom{1, {rules::IndividualTerm{0}}, {0}},
                   rules::GroundAtom{2, {rules::IndividualTerm{0}}, {0}}};
    g.provenance_ids = {0};
    program.ground_disjunctions = {g};
    program.expressivity.non_horn = true;
    program.expressivity.number_restrictions = false;
    session::NativeSession s = new_session(program, 1);
    Realized realized = realize(s, true);
    ASSERT_TRUE(realized.document.ok()) << realized.document.error().message;
    EXPECT_TRUE(realized.statistics.model_used);
    EXPECT_GE(realized.statistics.native_checks, 1u);
    session::NativeSession checked = new_session(program, 1);
    Realized reference = realize(checked, false);
    ASSERT_TRUE(reference.document.ok());
    EXPECT_EQ(realized.document.value(), reference.document.value());
}

TEST(RealizationModel, ARepeatedRealizationIsServedFromTheCache) {
    std::mt19937 rng(77);
    const rules::ClauseProgram program = random_program(rng, 4, Shape{false, true});
    session::NativeSession s = new_session(program, 4);
    Realized first = realize(s, true);
    ASSERT_TRUE(first.document.ok()) << first.document.error().message;
    EXPECT_TRUE(first.statistics.model_used);
    session::NativeEngine& engine = *s.core->state->engine;
    const uint64_t checks = engine.events.counters.totals.checks;
    const uint64_t consistency = engine.events.counters.totals.consistency_operations;
    const uint64_t sequence = s.core->state->realization_cache.next_sequence;
    for (int again = 0; again < 2; ++again) {
        Realized repeated = realize(s, true);
        ASSERT_TRUE(repeated.document.ok());
        EXPECT_EQ(repeated.document.value(), first.document.value());
    }
    // No engine operation, no query and no new cache operation.
    EXPECT_EQ(engine.events.counters.totals.checks, checks);
    EXPECT_EQ(engine.events.counters.totals.consistency_operations, consistency);
    EXPECT_EQ(s.core->state->realization_cache.next_sequence, sequence);
}

}  // namespace realization_model_test
}  // namespace tarnwick::realization_bridge
