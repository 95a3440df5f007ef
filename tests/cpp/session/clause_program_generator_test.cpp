// The fuzzing generator and the brute-force decision behind the session
// fuzz target: the brute force decides small hand-written programs as their
// meaning says, every program the generator makes from arbitrary bytes
// passes the reader and builds a session, and the session's answers agree
// with the brute force wherever it decides.
#include <gtest/gtest.h>

#include <random>

#include "brute_force_decision.hpp"
#include "clause_program_generator.hpp"
#include "session/construction.hpp"
#include "session/operations.hpp"

using namespace tarnwick;
using namespace tarnwick::testing;

namespace clause_program_generator_test {

// Concepts A = 0, B = 2, C = 4 (negations one above), then equality 6 and
// inequality 7; individuals a = 0, b = 1, c = 2.
constexpr uint32_t A = 0, NOT_A = 1, B = 2, C = 4, NOT_C = 5, EQ = 6, NE = 7;

// Each id is taken from the length of the predicate vector at that moment, so the push order is
// what makes the constants above true. Concept c gets id 2c and its negation 2c + 1, so c = 2
// yields 4 and 5, and the last two pushes yield 6 and 7. Any predicate added earlier than the end
// shifts the ids that the cases below are written with.
GeneratedProgram skeleton() {
    GeneratedProgram g;
    g.individuals = 3;
    g.concepts = 3;
    for (uint32_t c = 0; c < 3; ++c)
        for (auto kind : {rules::PredicateKind::concept_, rules::PredicateKind::negated_concept}) {
            rules::Predicate p;
            p.predicate_id = static_cast<uint32_t>(g.program.predicates.size());
            p.kind = kind;
            p.argument_sorts = {rules::ProgramSort::object};
            p.symbol_id = c;
            g.program.predicates.push_back(p);
        }
    for (auto kind : {rules::PredicateKind::equality, rules::PredicateKind::inequality}) {
        rules::Predicate p;
        p.predicate_id = static_cast<uint32_t>(g.program.predicates.size());
        p.kind = kind;
        p.argument_sorts = {rules::ProgramSort::object, rules::ProgramSort::object};
        g.program.predicates.push_back(p);
    }
    g.equality = EQ;
    g.inequality = NE;
    return g;
}

// A variable is identified by its index within one clause: x(0) in a body and x(0) in the head
// stand for the same element, while x(0) and x(1) range independently and may also coincide.
rules::Term x(uint32_t i) { return rules::Variable{i, rules::ProgramSort::object}; }
rules::Term ind(uint32_t i) { return rules::IndividualTerm{i}; }
rules::GroundAtom fact(uint32_t p, rules::TermList args) { return rules::GroundAtom{p, std::move(args), {0}}; }

struct BruteForceCase {
    const char* name;
    std::vector<rules::GroundAtom> facts;  // negated concepts go to the negative partition
    std::vector<std::vector<rules::GroundAtom>> disjunctions;
    // Each pair is body first, then head. An empty head leaves nothing to derive, so such a clause
    // refutes any model in which its body holds; several head atoms are alternatives.
    std::vector<std::pair<rules::AtomList, rules::AtomList>> clauses;
    bool satisfiable;
};

TEST(BruteForceDecision, DecidesSmallProgramsByTheirMeaning) {
    // The merging case shows how equality does its work: A holds of 0, the clause turns x = 0 into
    // "0 equals 1", so A must hold of 1 as well, which the negative fact denies. Without that
    // clause the same two facts are satisfiable, which is the case just before it.
    const std::vector<BruteForceCase> cases = {
        {"a fact and a clause refuting it", {fact(A, {ind(0)})}, {}, {{{rules::Atom{A, {x(0)}}}, {}}}, false},
        {"a disjunction escapes the refutation", {}, {{fact(A, {ind(0)}), fact(B, {ind(0)})}},
         {{{rules::Atom{A, {x(0)}}}, {}}}, true},
        {"equal individuals share their concepts", {fact(A, {ind(0)}), fact(NOT_A, {ind(1)}), fact(EQ, {ind(0), ind(1)})},
         {}, {}, false},
        {"without the unique name assumption distinct names may differ", {fact(A, {ind(0)}), fact(NOT_A, {ind(1)})}, {},
         {}, true},
        {"a clause head merges with an individual",
         {fact(A, {ind(0)}), fact(NOT_A, {ind(1)})}, {}, {{{rules::Atom{A, {x(0)}}}, {rules::Atom{EQ, {x(0), ind(1)}}}}},
         false},
        {"an individual differs from itself", {fact(NE, {ind(2), ind(2)})}, {}, {}, false},
        {"all As are one element, but two of them differ",
         {fact(A, {ind(0)}), fact(A, {ind(1)}), fact(NE, {ind(0), ind(1)})}, {},
         {{{rules::Atom{A, {x(0)}}, rules::Atom{A, {x(1)}}}, {rules::Atom{EQ, {x(0), x(1)}}}}}, false},
        {"all As are one element, and they may be", {fact(A, {ind(0)}), fact(A, {ind(1)})}, {},
         {{{rules::Atom{A, {x(0)}}, rules::Atom{A, {x(1)}}}, {rules::Atom{EQ, {x(0), x(1)}}}}}, true},
        {"both branches of a disjunction lead to a clash", {fact(NOT_C, {ind(0)})},
         {{fact(A, {ind(0)}), fact(B, {ind(0)})}},
         {{{rules::Atom{A, {x(0)}}}, {rules::Atom{C, {x(0)}}}}, {{rules::Atom{B, {x(0)}}}, {rules::Atom{C, {x(0)}}}}},
         false},
        {"a non-Horn clause leaves a way out", {fact(NOT_C, {ind(0)}), fact(A, {ind(0)})}, {},
         {{{rules::Atom{A, {x(0)}}}, {rules::Atom{B, {x(0)}}, rules::Atom{C, {x(0)}}}}}, true},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh skeleton, since the facts and clauses are appended and
        // would otherwise pile up from one case to the next.
        GeneratedProgram g = skeleton();
        // Only the negations of A and C are sent to the negative partition. A new case using the
        // negation of B, id 3, has to extend this test; inequality facts count as positive here.
        for (const auto& f : c.facts) (f.predicate_id == NOT_A || f.predicate_id == NOT_C ? g.negative_facts : g.positive_facts).push_back(f);
        for (const auto& d : c.disjunctions) {
            rules::GroundDisjunctionIR ir;
            ir.disjuncts = d;
            g.disjunctions.push_back(ir);
        }
        for (const auto& [body, head] : c.clauses) {
            rules::DLClause clause;
            clause.body = body;
            clause.head = head;
            g.clauses.push_back(clause);
        }
        // Comparing optionals makes a declined decision fail as well, so each case must be decided
        // and not merely left uncontradicted.
        EXPECT_EQ(brute_force_satisfiable(g), std::optional<bool>(c.satisfiable)) << c.name;
    }
}

TEST(BruteForceDecision, DeclinesWhatItCannotDecideExactly) {
    GeneratedProgram g = skeleton();
    // The skeleton with three individuals is decided, so raising the count to four is the single
    // cause of the refusal. It is set back to three before the next step to keep the two causes
    // apart.
    g.individuals = 4;
    EXPECT_EQ(brute_force_satisfiable(g), std::nullopt);
    g.individuals = 3;
    rules::Predicate at_least;
    // Ids 0 to 7 are taken by the skeleton, so 8 keeps the id equal to the position in the
    // predicate vector.
    at_least.predicate_id = 8;
    at_least.kind = rules::PredicateKind::at_least_object;
    at_least.argument_sorts = {rules::ProgramSort::object};
    g.program.predicates.push_back(at_least);
    EXPECT_EQ(brute_force_satisfiable(g), std::optional<bool>(true));  // declared, never used
    rules::DLClause clause;
    clause.body = {rules::Atom{A, {x(0)}}};
    // The clause now mentions predicate 8, and that use, not the declaration tested just above, is
    // what makes the decision decline.
    clause.head = {rules::Atom{8, {x(0)}}};
    g.clauses.push_back(clause);
    EXPECT_EQ(brute_force_satisfiable(g), std::nullopt);
}

// The verdict is the byte at offset 64, hence the minimum length of 65. A failed or shorter answer
// gives no verdict, which never equals a decided expectation; a byte other than 1 reads as false.
std::optional<bool> outcome(lib::NativeResult<std::vector<uint8_t>>& answer) {
    if (!answer.ok() || answer->size() < 65) return std::nullopt;
    return (*answer)[64] == 1;
}

// Arbitrary bytes make programs the reader accepts, and on those the brute
// force decides, the session gives its answers, for the program and for
// queries adding the negation of a goal.
TEST(ClauseProgramGenerator, ProgramsFromArbitraryBytesAreReadAndAnsweredAsTheBruteForceDecides) {
    // The fixed seed repeats the same byte strings on every run, so a failing round can be
    // reproduced.
    std::mt19937 rng(2027);
    int decided = 0;
    for (int round = 0; round < 160; ++round) {
        // Lengths run from 40 to 439 bytes.
        std::vector<uint8_t> bytes(40 + rng() % 400);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // The reader is used again by draw_goal further down, so the program has to be generated
        // before any goal is drawn; swapping them would change what a round's bytes produce.
        ByteReader in(bytes.data(), bytes.size());
        const GeneratedProgram g = generate_program(in);
        const OntologyDesc ontology = generated_ontology(g);
        ConfigDesc config;
        // Since 4 and 3 share no factor, the two remainders run through all 12 pairs of settings
        // every 12 rounds, so 160 rounds try each pair at least 13 times.
        config.blocking = static_cast<uint8_t>(round % 4);
        config.existentials = static_cast<uint8_t>(round % 3);
        auto cancellation = lib::new_cancellation_handle(30.0, std::nullopt);
        ASSERT_TRUE(cancellation.ok());
        auto session = session::create_session_from_documents(encode_ontology(ontology).bytes,
                                                              encode_config(config).bytes, cancellation.value());
        ASSERT_TRUE(session.ok()) << session.error().text() << "\n" << describe_program(g);
        auto op = session::SessionOperation::begin(session->core);
        ASSERT_TRUE(op.ok());
        // With no query document the question is about the program alone. It is asked before the
        // brute force is consulted, so programs the brute force declines must still get an answer
        // without an error.
        auto answer = session::check_query(op.value(), std::nullopt);
        ASSERT_TRUE(answer.ok()) << answer.error().text() << "\n" << describe_program(g);
        const auto expected = brute_force_satisfiable(g);
        if (!expected) continue;
        ++decided;
        EXPECT_EQ(outcome(answer), expected) << describe_program(g);
        // Both queries run on the operation that already answered the plain check, while the
        // expectation is built from the unchanged g each time. Facts left behind by one query
        // could therefore show up as a wrong answer in the next.
        for (int k = 0; k < 2; ++k) {
            // Adding the negated goal turns entailment into satisfiability: the goal follows from
            // the program exactly when the two together have no model.
            const std::vector<GoalAtom> added{negate_goal(draw_goal(in, g), g)};
            auto query = session::check_query(op.value(), encode_query(overlay_query(ontology, added)).bytes);
            ASSERT_TRUE(query.ok()) << query.error().text();
            // There is no skip here as there is for the plain program: if the brute force declined
            // after the added fact, the comparison would fail. Goals must therefore stay within
            // what it can decide.
            EXPECT_EQ(outcome(query), brute_force_satisfiable(with_facts(g, added)))
                << "query adding p" << added[0].atom.predicate_id << "\n" << describe_program(g);
        }
    }
    // Rounds without a verdict skip the comparisons, so this floor keeps the test from passing on
    // almost nothing: at least 41 of the 160 programs must be decided.
    EXPECT_GT(decided, 40);
}

}  // namespace clause_program_generator_test
