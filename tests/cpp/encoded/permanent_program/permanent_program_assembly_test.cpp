// Permanent-program assembly over hand-built fragments: a small named-class
// program (fragment 0) and a role-clause program (fragment 1). The assembled
// program must pass the clause-program check and survive a round trip
// through the ontology document; each merge is then pinned on the cases
// where identity by text and the merge rules are easy to get wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "encoded/permanent_program/assembly.hpp"
#include "permanent_program_fixture.hpp"
#include "encoded/permanent_program/digests.hpp"
#include "input_document_writer.hpp"
#include "input_wire/program.hpp"
#include "lib/cancellation.hpp"
#include "rules/ir_json.hpp"
#include "session_programs.hpp"

namespace tarnwick::encoded::permanent_program {
namespace permanent_program_assembly_test {

using rules::Atom;
using rules::AtomList;
using rules::DLClause;
using rules::GroundAtom;
using rules::IndividualTerm;
using rules::Predicate;
using rules::PredicateKind;
using rules::ProgramSort;
using rules::ProvenanceEntry;
using rules::Term;
using rules::Variable;
using K = PredicateKind;

using fixture::atom;
using fixture::atoms;
using fixture::clause;
using fixture::D;
using fixture::d;
using fixture::fact;
using fixture::ind;
using fixture::O;
using fixture::pred;
using fixture::x;

// Digest of the fixed text that marks built-in clauses. Both fragments carry an entry with it, and
// the complement clauses made during assembly refer to it.
rules::Digest builtin() { return common::sha256_digest(roles::kBuiltinClauseProvenanceText); }
// A recognisable stand-alone source digest: every byte is b, so different arguments give different
// digests.
rules::Digest source(uint8_t b) {
    rules::Digest d{};
    d.fill(b);
    return d;
}
ProvenanceEntry entry(uint32_t id, std::vector<rules::Digest> digests, bool generated) {
    return ProvenanceEntry{id, std::move(digests), generated};
}

// Fragment-0 predicate IDs of the base program.
enum : uint32_t { kA = 0, kB = 1, kNotA = 2, kR0 = 3, kEq = 4, kR1 = 5 };

// Builds the valid input that most tests start from and then change. Fragment 0 holds concepts A
// and B, not-A, roles r and s, equality, two clauses and two facts. Fragment 1 holds the two roles
// and the clause r -> s. Each fragment numbers its predicates and provenance from 0 on its own.
PermanentProgramInput base_input() {
    PermanentProgramInput input;
    NamedClassAssemblyInput& nc = input.named_classes;
    using SK = rules::SymbolDomainKind;
    // Identifiers are positions in the list, so the numbers used by predicates and facts below
    // follow the order of the names here.
    auto values = [](std::vector<std::string> names) {
        std::vector<rules::SymbolValue> out;
        for (uint32_t i = 0; i < names.size(); ++i) out.push_back(testing::symbol_value(i, names[i], "k:"));
        return out;
    };
    nc.symbol_domains = {testing::symbol_domain(SK::class_expression, values({"A", "B"})),
                         testing::symbol_domain(SK::data_property, values({"top-d", "bottom-d"})),
                         testing::symbol_domain(
                             SK::data_range, {testing::symbol_value(0, "datatype:http://www.w3.org/2000/01/rdf-schema#Literal", "k:")}),
                         testing::symbol_domain(SK::data_value, {}),
                         testing::symbol_domain(SK::entity, values({"A", "B", "a", "b"})),
                         testing::symbol_domain(SK::individual, values({"a", "b"})),
                         testing::symbol_domain(SK::object_role, values({"r", "s", "top", "bottom"})),
                         testing::symbol_domain(SK::source_literal, {})};
    // These are identifiers in the individual domain above, so 0 is a and 1 is b. One outside that
    // domain makes assembly fail.
    nc.named_individuals = {0, 1};
    // A reference into input: the assignments below fill the result directly.
    AssemblyFragment& f = nc.program;
    // Predicates stand at the index equal to their ID. not-A has the same class symbol 0 as A,
    // which is how the two are paired when complement clauses are made. The roles carry a role
    // number in place of a class symbol.
    f.predicates = {pred(kA, K::concept_, {O}, 0),        pred(kB, K::concept_, {O}, 1),
                    pred(kNotA, K::negated_concept, {O}, 0), pred(kR0, K::object_role, {O, O}, std::nullopt, 0),
                    pred(kEq, K::equality, {O, O}),          pred(kR1, K::object_role, {O, O}, std::nullopt, 1)};
    f.provenance = {entry(0, {builtin()}, true), entry(1, {source(7)}, false)};
    // The clauses are A(x) -> B(x) and r(x,y), A(y) -> B(x), both on source entry 1.
    f.clauses = {clause(0, {atom(kA, {x(0)})}, {atom(kB, {x(0)})}, {1}),
                 clause(1, {atom(kR0, {x(0), x(1)}), atom(kA, {x(1)})}, {atom(kB, {x(0)})}, {1})};
    f.positive_facts = {fact(kA, {ind(0)}, {1})};
    // Facts on negated predicates go in the negative list; this one says not-A(b).
    f.negative_facts = {fact(kNotA, {ind(1)}, {1})};
    roles::RoleClauseProgram& rc = input.role_clauses;
    // ID 0 is r here but A in fragment 0, and both are right: the merge has to match predicates by
    // what they are and not by number.
    rc.predicates = {pred(0, K::object_role, {O, O}, std::nullopt, 0), pred(1, K::object_role, {O, O}, std::nullopt, 1)};
    rc.provenance = {entry(0, {builtin()}, true)};
    rc.clauses = {clause(0, {atom(0, {x(0), x(1)})}, {atom(1, {x(0), x(1)})}, {0})};
    // The helper fills a whole clause program, so a temporary one is made and its role model alone
    // is taken over.
    rules::ClauseProgram holder;
    testing::set_paired_role_model(holder, 1);
    input.role_model = holder.role_model;
    return input;
}

// Records a test failure for a failed result, then takes the value out. The error is asked for in
// the failed case alone, since a good result has none to give.
template <class T>
T expect_ok(lib::StageResult<T> result) {
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
    return std::move(result).value();
}

// Takes its input by value because assembly consumes it. On failure it records the message and
// returns an empty program, so the calling test goes on to its own checks.
AssembledProgram assemble(PermanentProgramInput input, AssemblyLimits limits = {}) {
    ParityCheckpoints checkpoints;
    auto result = assemble_permanent_program(std::move(input), limits, checkpoints);
    if (!result.ok()) ADD_FAILURE() << result.error().message();
    return result.ok() ? std::move(result).value() : AssembledProgram{};
}

// Returns a string of its own, since the result is gone when the function ends. A success gives
// "<ok>", which makes an expected refusal that did not happen easy to read in the output.
std::string error_of(auto result) {
    if (result.ok()) return "<ok>";
    return std::string(result.error().message());
}

// Makes a new context for the digest tests. Its checkpoint count starts at zero, which the
// session-digest test needs when it compares the total.
lib::CompileCheckpointContext session_context() {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    return lib::CompileCheckpointContext{std::move(handle).value(), 0, std::nullopt};
}

// The text that the program digest is taken over. Comparing texts before digests shows where two
// programs differ, which a digest cannot.
std::string canonical_text(const AssembledProgram& a) {
    std::string out;
    rules::IrJsonWriter(out).program(a.program, a.transition_orders);
    return out;
}

// Keys of the clauses in stored order, made from body and head alone. Clause IDs and provenance
// have no part in them, so equal rules have equal keys however they are numbered.
std::vector<std::string> clause_keys(const rules::ClauseProgram& program) {
    std::vector<std::string> keys;
    for (const auto& view : program.clauses) {
        DLClause c = view.decode();
        keys.push_back(rule_key(c.body, c.head));
    }
    return keys;
}

// ---- The whole assembly -----------------------------------------------------

TEST(PermanentProgramAssembly, AssembledProgramPassesTheCheckAndRoundTripsThroughTheDocument) {
    AssembledProgram assembled = assemble(base_input());
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a good result.
    ASSERT_TRUE(rules::check_clause_program(assembled.program).ok())
        << rules::check_clause_program(assembled.program).error().message;
    // Role predicates of both fragments merged: A, B, not-A, r, s, equality.
    EXPECT_EQ(assembled.program.predicates.size(), 6u);
    // A -> B, r(x,y) & A(y) -> B(x), r -> s, and one complement clause.
    EXPECT_EQ(assembled.program.clauses.size(), 4u);
    // Three entries go in and two come out, because both fragments carry the built-in digest.
    EXPECT_EQ(assembled.program.provenance.entries.size(), 2u);
    EXPECT_TRUE(assembled.program.expressivity.abox);

    // The description is encoded to bytes and read back under the session limits, so the document
    // reader judges the program as it would any other input.
    testing::OntologyDesc desc;
    desc.program = assembled.program;
    desc.named_individuals = assembled.domains.named_individuals;
    auto document = input_wire::read_ontology_document(testing::encode_ontology(desc).bytes,
                                                       input_wire::session_input_limits());
    ASSERT_TRUE(document.ok()) << document.error().message;
    // Compares the whole program, so a field lost on the way out or in would show even if the
    // program stayed valid.
    EXPECT_EQ(document.value().program, assembled.program);
}

TEST(PermanentProgramAssembly, RenamedReorderedInputGivesTheSameTextAndDigests) {
    const AssembledProgram first = assemble(base_input());
    // The same program with its clauses and facts in another order, other
    // variable names and atom orders, and a repeated body atom.
    PermanentProgramInput input = base_input();
    // A reference, so the new clauses replace those inside input before it is moved into assemble.
    AssemblyFragment& f = input.named_classes.program;
    // The two clauses are swapped. In the role clause x4 plays the part of x0 and x9 that of x1,
    // the concept atom comes before the role atom, and A(x9) is given twice. Equal output
    // therefore needs variables renumbered, atoms ordered and repeats removed before clauses are
    // compared.
    f.clauses = {clause(0, {atom(kA, {x(9)}), atom(kR0, {x(4), x(9)}), atom(kA, {x(9)})}, {atom(kB, {x(4)})}, {1}),
                 clause(1, {atom(kA, {x(5)})}, {atom(kB, {x(5)})}, {1})};
    const AssembledProgram second = assemble(std::move(input));
    EXPECT_EQ(canonical_text(first), canonical_text(second));
    auto d1 = expect_ok(permanent_program_sha256(first.program, first.transition_orders, nullptr));
    auto d2 = expect_ok(permanent_program_sha256(second.program, second.transition_orders, nullptr));
    EXPECT_EQ(d1, d2);
    // The program digest is the plain SHA-256 of the canonical text.
    EXPECT_EQ(d1, common::sha256_digest(canonical_text(first)));
}

TEST(PermanentProgramAssembly, CheckpointsRunInStageOrderAndAnyOfThemStopsTheAssembly) {
    std::vector<std::string> phases;
    // Arms the first checkpoint, then the second and so on, each time on a new input. A run stops
    // at the armed checkpoint and reports its phase, so the list grows in the order the stages
    // run. The loop ends when the armed number lies beyond the last checkpoint; 100 just keeps it
    // finite.
    for (uint64_t armed = 1; armed < 100; ++armed) {
        ParityCheckpoints checkpoints{0, armed};
        auto result = assemble_permanent_program(base_input(), {}, checkpoints);
        if (result.ok()) break;
        // Must hold before the phase is read: another kind of error need not carry that detail.
        ASSERT_EQ(result.error().code(), "REASONER_INTERRUPTED");
        phases.push_back(result.error().details().at("phase"));
    }
    // Sixteen stops in all. An item phase such as "permanent-program-clause" comes before the
    // phase that closes its stage, "permanent-program-clauses", and polls appear even for short
    // lists because item 0 counts.
    const std::vector<std::string> expected = {
        "permanent-program-preflight",       "permanent-program-role-transition-order",
        "permanent-program-symbols",         "permanent-program-predicate",
        "permanent-program-predicate",       "permanent-program-predicates",
        "permanent-program-provenance-entry", "permanent-program-provenance-entry",
        "permanent-program-provenance",      "permanent-program-clause",
        "permanent-program-clause",          "permanent-program-clauses",
        "permanent-program-fact",            "permanent-program-fact",
        "permanent-program-facts",           "permanent-program-publication"};
    EXPECT_EQ(phases, expected);
}

TEST(PermanentProgramAssembly, ItemCheckpointsEvery256PredicatesAnd64Clauses) {
    // Fragment 0 ends up with 6 + 300 = 306 predicates and 2 + 70 = 72 clauses. Each crosses its
    // interval once, at item 256 and item 64.
    PermanentProgramInput input = base_input();
    AssemblyFragment& f = input.named_classes.program;
    // 300 more concepts (two predicate polls in fragment 0) and 70 clauses.
    for (uint32_t i = 0; i < 300; ++i)
        f.predicates.push_back(pred(static_cast<uint32_t>(f.predicates.size()), K::concept_, {O}, 100 + i));
    // The new concepts use class symbols 100 to 399, so the domain at index 0, the class
    // expressions, is rebuilt with 400 values to hold them.
    input.named_classes.symbol_domains[0].values.clear();
    for (uint32_t i = 0; i < 400; ++i)
        input.named_classes.symbol_domains[0].values.push_back(testing::symbol_value(i, "C" + std::to_string(i), "k:"));
    // Predicates from 6 on are the new concepts, so each clause has a different body and none is
    // merged away as a repeat.
    for (uint32_t i = 0; i < 70; ++i)
        f.clauses.push_back(clause(static_cast<uint32_t>(f.clauses.size()), {atom(6 + i, {x(0)})}, {atom(kB, {x(0)})}, {1}));
    // Each run stops at one checkpoint, so the tally over all runs is the number of times each
    // phase is reached in a full assembly.
    std::map<std::string, int> counts;
    for (uint64_t armed = 1; armed < 200; ++armed) {
        ParityCheckpoints checkpoints{0, armed};
        // Passes a copy, because assembly consumes its input and the loop needs it again.
        auto result = assemble_permanent_program(PermanentProgramInput(input), {}, checkpoints);
        if (result.ok()) break;
        ++counts[result.error().details().at("phase")];
    }
    EXPECT_EQ(counts["permanent-program-predicate"], 3);  // 0 and 256 of fragment 0, 0 of fragment 1
    EXPECT_EQ(counts["permanent-program-clause"], 3);     // 0 and 64 of fragment 0, 0 of fragment 1
}



// ---- Renumbered fragments ---------------------------------------------------

// A random named-class fragment over `concepts` concepts (each with its
// negation) and two roles; then the same fragment with its local predicate
// and provenance IDs permuted and its clauses and facts reordered. The
// merges work on keys, so the two must assemble into byte-identical text.
struct RandomFragment {
    // The parts of a fragment that can be permuted. Domains and the role fragment are left out,
    // since input_with takes them from the base input.
    std::vector<Predicate> predicates;
    std::vector<DLClause> clauses;
    std::vector<GroundAtom> positive, negative;
    std::vector<ProvenanceEntry> provenance;
};

// Concept c has ID 2c and its negation 2c + 1, with the two roles after them. For two concepts
// that makes 0 to 3 for the concepts and 4 and 5 for the roles. An even ID is thus a positive
// concept, and adding 1 turns it into its negation.
RandomFragment random_fragment(std::mt19937& rng, uint32_t concepts) {
    // Plain remainders of the generator's output, whose sequence the standard fixes for a given
    // seed; the results of the standard distributions may differ between libraries. n must not be
    // zero.
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    RandomFragment f;
    for (uint32_t c = 0; c < concepts; ++c) {
        f.predicates.push_back(pred(2 * c, K::concept_, {O}, c));
        f.predicates.push_back(pred(2 * c + 1, K::negated_concept, {O}, c));
    }
    const uint32_t roles = static_cast<uint32_t>(f.predicates.size());
    f.predicates.push_back(pred(roles, K::object_role, {O, O}, std::nullopt, 0));
    f.predicates.push_back(pred(roles + 1, K::object_role, {O, O}, std::nullopt, 1));
    // Entry 0 is the built-in one and 1 to 5 have a source each. The random clauses and facts draw
    // from 1 to 5.
    f.provenance = {entry(0, {builtin()}, true)};
    for (uint8_t i = 1; i < 6; ++i) f.provenance.push_back(entry(i, {source(i)}, i % 2 == 0));
    for (uint32_t c = 0; c < 40; ++c) {
        std::vector<Atom> body, head;
        const uint32_t vars = 1 + below(2);
        for (uint32_t a = 0, n = 1 + below(3); a < n; ++a) body.push_back(atom(2 * below(concepts), {x(below(vars))}));
        // With two variables the role atom names both, so x0 is bound in the body even if the
        // concept atoms all fell on x1. The heads use x0, and a clause whose head is not bound by
        // its body would be refused.
        if (vars == 2) body.push_back(atom(roles + below(2), {x(0), x(1)}));
        // Two independent draws give heads of zero, one or two atoms, so constraints and
        // disjunctions occur as well as plain rules.
        if (below(4) != 0) head.push_back(atom(2 * below(concepts), {x(0)}));
        if (below(5) == 0) head.push_back(atom(2 * below(concepts), {x(0)}));
        // The clause ID is the loop index and so equals the position in the list.
        f.clauses.push_back(clause(c, body, head, {1 + below(5)}));
    }
    for (uint32_t i = 0; i < 3; ++i)  // unconditional ground clauses
        f.clauses.push_back(clause(static_cast<uint32_t>(f.clauses.size()), {},
                                   {atom(2 * below(concepts), {ind(below(2))}), atom(2 * below(concepts), {ind(below(2))})},
                                   {1 + below(5)}));
    for (uint32_t i = 0; i < 30; ++i) {
        // The polarity picks both the list and the predicate: 2c for a positive fact, 2c + 1 for a
        // negative one. The two must agree.
        const bool negative = below(3) == 0;
        (negative ? f.negative : f.positive)
            .push_back(fact(2 * below(concepts) + (negative ? 1 : 0), {ind(below(2))}, {1 + below(5)}));
    }
    return f;
}

// Returns the same fragment under other numbers. pmap and vmap take an old predicate or provenance
// ID to its new one, and every use is rewritten through them, so the meaning does not change.
RandomFragment renumbered(const RandomFragment& f, std::mt19937& rng) {
    std::vector<uint32_t> pmap(f.predicates.size()), vmap(f.provenance.size());
    for (uint32_t i = 0; i < pmap.size(); ++i) pmap[i] = i;
    for (uint32_t i = 0; i < vmap.size(); ++i) vmap[i] = i;
    std::shuffle(pmap.begin(), pmap.end(), rng);
    std::shuffle(vmap.begin(), vmap.end(), rng);
    RandomFragment out;
    out.predicates.resize(f.predicates.size());
    // The record moves to its new position and its own ID is then set to match, because ID and
    // index have to stay equal. With pmap[0] = 3, predicate 0 moves to index 3 and becomes
    // predicate 3.
    for (uint32_t i = 0; i < pmap.size(); ++i) {
        out.predicates[pmap[i]] = f.predicates[i];
        out.predicates[pmap[i]].predicate_id = pmap[i];
    }
    out.provenance.resize(f.provenance.size());
    for (uint32_t i = 0; i < vmap.size(); ++i) {
        out.provenance[vmap[i]] = f.provenance[i];
        out.provenance[vmap[i]].provenance_id = vmap[i];
    }
    // Works on its own copy of the list and returns it, so the caller must assign the result back.
    auto ids = [&](rules::IdList list) {
        for (uint32_t& id : list) id = vmap[id];
        return list;
    };
    out.clauses = f.clauses;
    // The order is shuffled first and the IDs handed out afterwards, so clause IDs match positions
    // again.
    std::shuffle(out.clauses.begin(), out.clauses.end(), rng);
    for (uint32_t c = 0; c < out.clauses.size(); ++c) {
        DLClause& clause = out.clauses[c];
        clause.clause_id = c;
        // Iterates over pointers to the body and the head so that the atoms are changed in place.
        for (AtomList* side : {&clause.body, &clause.head})
            for (Atom& a : *side) a.predicate_id = pmap[a.predicate_id];
        clause.provenance_ids = ids(clause.provenance_ids);
    }
    // Treats the positive and negative facts alike. Each list is copied, shuffled and then
    // rewritten through the maps; facts have no ID of their own to renew.
    for (auto [from, to] : {std::pair{&f.positive, &out.positive}, std::pair{&f.negative, &out.negative}}) {
        *to = *from;
        std::shuffle(to->begin(), to->end(), rng);
        for (GroundAtom& g : *to) {
            g.predicate_id = pmap[g.predicate_id];
            g.provenance_ids = ids(g.provenance_ids);
        }
    }
    return out;
}

// Puts a random fragment into the base input and keeps the domains and role clauses. The fragment
// must therefore stay within two concepts and the individuals a and b.
PermanentProgramInput input_with(const RandomFragment& f) {
    PermanentProgramInput input = base_input();
    AssemblyFragment& fragment = input.named_classes.program;
    fragment.predicates = f.predicates;
    fragment.clauses = f.clauses;
    fragment.positive_facts = f.positive;
    fragment.negative_facts = f.negative;
    fragment.provenance = f.provenance;
    return input;
}

TEST(PermanentProgramAssembly, RenumberedFragmentsAssembleToTheSameProgram) {
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 rng(3601);
    for (int trial = 0; trial < 25; ++trial) {
        // Two concepts, to match the class symbols A and B in the base domains.
        const RandomFragment f = random_fragment(rng, 2);
        const AssembledProgram first = assemble(input_with(f));
        ASSERT_TRUE(rules::check_clause_program(first.program).ok())
            << rules::check_clause_program(first.program).error().message;
        // The second input differs from the first in numbers and order alone, so any difference in
        // the text comes from a merge that depended on them.
        const AssembledProgram second = assemble(input_with(renumbered(f, rng)));
        EXPECT_EQ(canonical_text(first), canonical_text(second)) << "trial " << trial;
        // One complement clause per negated concept.
        int complements = 0;
        // An empty head marks a complement clause, but random clauses can have one too. That is
        // why the test asks for at least 2, one for each negated concept, and not for exactly 2.
        for (const auto& view : first.program.clauses) complements += view.decode().head.empty() ? 1 : 0;
        EXPECT_GE(complements, 2);
    }
}

// Arbitrary fragments, valid or not: assembly either reports an error or
// publishes a program the clause-program check accepts, and never crashes.
TEST(PermanentProgramAssembly, ArbitraryFragmentsFailCleanlyOrPassTheCheck) {
    // Starts from a valid input and adds random predicates, clauses and facts, with rare faults
    // mixed in. Most draws are kept plausible, since inputs that fail at once would leave the
    // later stages untested.
    std::mt19937 rng(3603);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    int published = 0;
    for (int trial = 0; trial < 300; ++trial) {
        PermanentProgramInput input = base_input();
        AssemblyFragment& f = input.named_classes.program;
        const uint32_t extra = below(6);
        for (uint32_t i = 0; i < extra; ++i) {
            const K kind = static_cast<K>(below(rules::kPredicateKindCount));
            std::vector<ProgramSort> sorts;
            for (uint32_t a = 0, n = below(4); a < n; ++a) sorts.push_back(below(3) == 0 ? D : O);
            if (rules::is_negated_kind(kind) && below(2) == 0) continue;
            // The ID is the current size of the list, so IDs stay dense even when the line above
            // skips a predicate.
            Predicate p = pred(static_cast<uint32_t>(f.predicates.size()), kind, sorts, below(2) ? std::optional<uint32_t>(below(2)) : std::nullopt,
                               below(2) ? std::optional<uint32_t>(below(2)) : std::nullopt);
            // The range goes past the end of the list, so a filler can name an earlier predicate,
            // this one, or an ID not yet given out.
            if (below(8) == 0) p.filler_predicate_id = below(static_cast<uint32_t>(f.predicates.size()) + 2);
            if (below(4) == 0) p.cardinality = below(3);
            f.predicates.push_back(p);
        }
        const uint32_t predicates = static_cast<uint32_t>(f.predicates.size());
        // Makes an atom that mostly fits its predicate. Now and then the ID lies up to 2 past the
        // table or one argument too many is added. With ground set, no variables are used.
        auto random_atom = [&](bool ground) {
            const uint32_t id = below(predicates + (below(20) == 0 ? 2 : 0));
            std::vector<Term> args;
            // An unknown predicate has no sorts to follow, so its atom gets one argument, and the
            // test against predicates keeps the lookup inside the table.
            const size_t arity = id < predicates ? f.predicates[id].argument_sorts.size() : 1;
            for (size_t a = 0; a < arity + (below(15) == 0 ? 1 : 0); ++a) {
                // Follows the declared sort of the position, so that a data constant or data
                // variable lands where the predicate expects one.
                const bool data = id < predicates && a < arity && f.predicates[id].argument_sorts[a] == D;
                if (ground || below(4) == 0)
                    args.push_back(data ? Term(rules::DataConstant{below(2), below(2)}) : ind(below(2) + (below(40) == 0)));
                else
                    args.push_back(Variable{below(3), data ? D : O});
            }
            return atom(id, args);
        };
        for (uint32_t c = 0, n = below(8); c < n; ++c) {
            std::vector<Atom> body, head;
            // A ground clause gets an empty body and a head of constants, which covers
            // unconditional and disjunctive ground statements.
            const bool ground = below(3) == 0;
            if (!ground)
                for (uint32_t a = 0, m = below(3); a < m; ++a) body.push_back(random_atom(false));
            for (uint32_t a = 0, m = below(3); a < m; ++a) head.push_back(random_atom(ground));
            // Head variables the body does not bind become constants: the
            // compilers only emit range-restricted clauses.
            std::set<std::pair<uint32_t, ProgramSort>> bound;
            // Keyed by index and sort together, since the same index can turn up as an object
            // variable and as a data variable, and binding one does not bind the other.
            for (const Atom& a : body)
                for (const Term& t : a.arguments)
                    if (const auto* v = std::get_if<Variable>(&t)) bound.emplace(v->index, v->sort);
            // Rewrites the terms in place, keeping the sort: an unbound data variable becomes a
            // data constant, an unbound object variable an individual.
            for (Atom& a : head)
                for (Term& t : a.arguments)
                    if (const auto* v = std::get_if<Variable>(&t); v && !bound.count({v->index, v->sort}))
                        t = v->sort == D ? Term(rules::DataConstant{0, 0}) : ind(below(2));
            // Mostly valid provenance: a list of known entries, now and then
            // empty or dangling.
            std::vector<uint32_t> provenance;
            // Entries 0 and 1 exist in the base input. The rare extra 1 can produce 2, which names
            // none, and about one clause in sixteen has no provenance.
            for (uint32_t k = 0, m = below(16) == 0 ? 0 : 1 + below(2); k < m; ++k)
                provenance.push_back(below(2) + (below(30) == 0 ? 1 : 0));
            // Once in about forty clauses the ID is one too high and breaks the match between ID
            // and position.
            f.clauses.push_back(clause(static_cast<uint32_t>(f.clauses.size()) + (below(40) == 0 ? 1 : 0), body, head,
                                       provenance));
        }
        for (uint32_t i = 0, n = below(5); i < n; ++i) {
            Atom a = random_atom(true);
            GroundAtom g;
            g.predicate_id = a.predicate_id;
            g.arguments = a.arguments;
            g.provenance_ids.push_back(below(2));
            // A fact normally goes to the list its predicate's polarity asks for. The comparison
            // with a rare draw flips that choice, so some facts land in the wrong list.
            const bool negated = g.predicate_id < predicates && rules::is_negated_kind(f.predicates[g.predicate_id].kind);
            (negated != (below(20) == 0) ? f.negative_facts : f.positive_facts).push_back(g);
        }
        ParityCheckpoints checkpoints;
        auto result = assemble_permanent_program(std::move(input), {}, checkpoints);
        if (!result.ok()) {
            // A refusal is a valid outcome here, but it has to say why.
            EXPECT_FALSE(result.error().message().empty());
            continue;
        }
        ++published;
        auto checked = rules::check_clause_program(result.value().program);
        EXPECT_TRUE(checked.ok()) << "trial " << trial << ": " << checked.error().message;
        // Clauses and facts come out in the byte order of their written
        // texts, each text once.
        const std::vector<std::string> keys = clause_keys(result.value().program);
        // A strict comparison of neighbours proves order and uniqueness at once, since a repeated
        // rule would give two equal keys.
        for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]) << "trial " << trial;
        // The two lists are checked apart, so there is no order between a positive and a negative
        // fact.
        for (const auto* facts : {&result.value().program.positive_facts, &result.value().program.negative_facts})
            for (size_t i = 1; i < facts->size(); ++i)
                EXPECT_LT(ground_atom_key((*facts)[i - 1].decode()), ground_atom_key((*facts)[i].decode()))
                    << "trial " << trial;
    }
    // If nearly all inputs were refused, the checks above would hardly run and the test would pass
    // while proving little.
    EXPECT_GT(published, 10);
}

TEST(PermanentProgramAssembly, ClosingValidationFailuresAreWrappedAndStopBeforePublication) {
    struct Case {
        // A plain function pointer is enough because the damaging lambdas capture nothing.
        void (*damage)(PermanentProgramInput&);
        std::string prefix;
    };
    // Each row breaks a rule that is tested when the program is already built, and each of the
    // three closing validators is hit by one row.
    const std::vector<Case> cases = {
        // A fact on an individual the domains do not hold.
        {[](PermanentProgramInput& in) { in.named_classes.program.positive_facts[0].arguments[0] = ind(7); },
         "assembled permanent program failed the decoded-program validator: "},
        // A head variable the body does not bind.
        {[](PermanentProgramInput& in) { in.named_classes.program.clauses[0].head[0].arguments[0] = x(5); },
         "assembled permanent program failed the clause-program check: "},
        // A named individual outside the individual domain.
        {[](PermanentProgramInput& in) { in.named_classes.named_individuals.push_back(9); },
         "assembled session domains failed the decoded-domain validator: "},
    };
    for (const Case& c : cases) {
        // A new base input for each row keeps one kind of damage out of the next.
        PermanentProgramInput input = base_input();
        c.damage(input);
        ParityCheckpoints checkpoints;
        auto result = assemble_permanent_program(std::move(input), {}, checkpoints);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message().rfind(c.prefix, 0), 0u) << result.error().message();
        // The message must be longer than the prefix, so the validator's own reason is passed on
        // and not replaced.
        EXPECT_GT(result.error().message().size(), c.prefix.size());
        EXPECT_EQ(result.error().code(), "NATIVE_ENCODED_INVARIANT");
        // Every checkpoint up to "permanent-program-facts", not the last.
        ParityCheckpoints clean;
        ASSERT_TRUE(assemble_permanent_program(base_input(), {}, clean).ok());
        // A clean run passes one checkpoint more, the publication one, so the failed run got
        // through all the others and stopped right before it.
        EXPECT_EQ(checkpoints.counter + 1, clean.counter);
    }
}

TEST(PermanentProgramAssembly, BudgetRefusesAnInputAboveThePeakLimitBeforeAnyStage) {
    AssemblyLimits limits;
    // Far below the size of the base input, so the first measurement already refuses it.
    limits.max_owned_bytes = 64;
    ParityCheckpoints checkpoints;
    auto result = assemble_permanent_program(base_input(), limits, checkpoints);
    EXPECT_EQ(error_of(std::move(result)), "permanent-program input exceeds its peak owned-byte limit");
    EXPECT_EQ(checkpoints.counter, 1u);  // the preflight checkpoint only

    // A limit that admits the input but not what the merges build.
    auto counted = count_program_owned_bytes(base_input());
    ASSERT_TRUE(counted.ok());
    // The limit equals what the input itself owns. Preflight passes at equality, the first bytes
    // built by a merge go over, and the message names the assembly and not the input.
    limits.max_owned_bytes = counted.value();
    ParityCheckpoints again;
    EXPECT_EQ(error_of(assemble_permanent_program(base_input(), limits, again)),
              "permanent-program assembly exceeds its peak owned-byte limit");
}

TEST(PermanentProgramAssembly, RoleClauseFragmentMayNotCarryFacts) {
    // Calls the merge directly with an empty fragment 0 and no tables. The fact names a predicate
    // that is not there, so the expected message also shows that the rule about facts is tested
    // before the predicate is looked up.
    FragmentPair fragments;
    fragments[1].positive_facts = {fact(0, {ind(0)}, {0})};
    // Limits wide enough that neither can be the reason for the refusal.
    PermanentProgramBudget budget{.limits = {.work_limit = common::kStageWork, .peak_owned_byte_limit = 1u << 30}};
    ParityCheckpoints checkpoints;
    auto result = merge_permanent_facts(fragments, {}, {}, {}, {}, budget, {}, checkpoints);
    EXPECT_EQ(error_of(std::move(result)), "permanent-program role-clause fragment carries facts");
}

TEST(PermanentProgramAssembly, FinishedProgramCarriesEveryFragmentItemOnce) {
    AssembledProgram a = assemble(base_input());
    const auto& p = a.program;
    // Facts: A(a) positive, not-A(b) negative, by predicate polarity.
    ASSERT_EQ(p.positive_facts.size(), 1u);
    ASSERT_EQ(p.negative_facts.size(), 1u);
    // The kind is looked up through the assembled table, because merged predicates may have other
    // numbers than in the fragment.
    EXPECT_EQ(p.predicates[p.positive_facts[0].predicate_id].kind, K::concept_);
    EXPECT_EQ(p.predicates[p.negative_facts[0].predicate_id].kind, K::negated_concept);
    // The complement clause of not-A: body A(x0), not-A(x0), empty head, on
    // the built-in provenance.
    int complements = 0;
    for (const auto& view : p.clauses) {
        DLClause c = view.decode();
        // No input clause of the base program has an empty head, so here this test finds exactly
        // the complement clauses.
        if (c.head.empty()) {
            ++complements;
            ASSERT_EQ(c.body.size(), 2u);
            // Compares digests and not entry numbers, which the merge is free to assign anew.
            EXPECT_EQ(p.provenance.entries[c.provenance_ids[0]].source_sha256, std::vector<rules::Digest>{builtin()});
        }
    }
    EXPECT_EQ(complements, 1);
    // Clause IDs follow rule-key order.
    const auto keys = clause_keys(p);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // A set drops repeats, so equal sizes mean that no two clauses share a key.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

// ---- Digests ----------------------------------------------------------------

TEST(PermanentProgramDigests, CompilerDigestFollowsTheManifestAndTheMetadata) {
    AssembledProgram a = assemble(base_input());
    input_wire::OntologyMetadata meta;
    meta.package_version = "1.0";
    // inputs holds the address of meta, so the change of version below reaches the second digest
    // without building inputs again. The program and its domains must outlive it as well.
    CompilerManifestInputs inputs{&a.program, a.transition_orders, &meta, a.domains.declared_entities,
                                  a.domains.named_individuals};
    lib::CompileCheckpointContext context = session_context();
    auto first = expect_ok(compiler_digest(inputs, context));
    // Runs again on the same, now advanced context: the checkpoint count must not influence the
    // digest.
    EXPECT_EQ(first, expect_ok(compiler_digest(inputs, context)));
    meta.package_version = "1.1";
    EXPECT_NE(first, expect_ok(compiler_digest(inputs, context)));

    // The manifest is too large for a limit below one digest per component.
    inputs.manifest_byte_limit = 31;
    EXPECT_EQ(error_of(compiler_digest(inputs, context)),
              "compiler-manifest component digests exceed the manifest byte limit");
    // Exactly 32 bytes for each clause, fact and ground disjunction. The component digests fit at
    // equality, and the serialized manifest around them is what exceeds the limit.
    inputs.manifest_byte_limit = 32 * (a.program.clauses.size() + a.program.positive_facts.size() +
                                       a.program.negative_facts.size() + a.program.ground_disjunctions.size());
    EXPECT_EQ(error_of(compiler_digest(inputs, context)),
              "compiler-manifest serialization exceeds the manifest byte limit");
}

TEST(PermanentProgramDigests, SessionDigestFillsAnEmptyMetadataDigestAndRefusesAnotherOne) {
    AssembledProgram a = assemble(base_input());
    lib::CompileCheckpointContext context = session_context();
    // Passed by reference as both input and output: the first call writes the computed digest into
    // it, and the second compares against what it holds.
    common::Sha256Digest expected{};
    auto digest = expect_ok(publish_permanent_program_sha256(a.program, a.transition_orders, expected, context));
    EXPECT_EQ(expected, digest);
    // The two named checkpoints and one per 8,192 bytes of canonical text.
    EXPECT_EQ(context.checkpoint_counter, 2u + canonical_text(a).size() / 8192);
    // Changes one bit, enough to make the stored digest differ from the computed one.
    expected[0] ^= 1;
    auto refused = publish_permanent_program_sha256(a.program, a.transition_orders, expected, context);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), "NATIVE_ENCODED_PARITY_MISMATCH");
    // The detail names the section that disagreed, so a caller need not take it from the message
    // text.
    EXPECT_EQ(refused.error().details().at("section"), "program_sha256");
}

}  // namespace permanent_program_assembly_test
}  // namespace tarnwick::encoded::permanent_program
