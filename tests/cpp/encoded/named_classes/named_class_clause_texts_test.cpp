// Clause texts, one-variable clauses, ground-fact texts and the clause
// builders of the named-class emitter, byte for byte. Expected texts are
// written by the small writer below, independently of the code under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "encoded/named_classes/emission/clause_builders.hpp"
#include "encoded/named_classes/emission/clause_texts.hpp"
#include "encoded/named_classes/emission/ground_facts.hpp"
#include "encoded/named_classes/emission/variable_clauses.hpp"

namespace tarnwick::encoded::named_classes::emission {
namespace named_class_clause_texts_test {

using handlers::CompiledGeneratedBooleanClause;
using handlers::DataConstraintKind;
using handlers::ObjectCharacteristicKind;
using handlers::ObjectConstraintKind;
using rules::Atom;
using rules::AtomList;
using rules::ProgramSort;

// Default limits are wide enough for the clauses built here, and the counters start at zero, so
// budget.owned can be read as an exact tally of what one call charged.
NamedClassBudget roomy_budget() { return NamedClassBudget(NamedClassLimits{}); }

// Entry p is the scalar position of registry predicate p. With the identity the two numberings
// coincide, so a text shows the same number whichever of them it was written from.
std::vector<uint32_t> identity_order(uint32_t n) {
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    return order;
}

// ---- An independent writer of the expected texts ---------------------------

// One argument: 'o' / 'd' for an object / data variable, 'i' for an
// individual.
struct A {
    char kind;
    uint32_t id;
};
// One expected atom as plain data. It feeds both atom_text and make_atom, so a test states the
// atom once and checks the rendered text and the stored record against the same description.
struct Ex {
    uint32_t predicate;
    std::vector<A> args;
};

// Keys are in alphabetical order and there is no white space, because the comparison is byte for
// byte. Any kind other than 'i' and 'o' is written as a data variable, just as in make_atom.
std::string arg_text(const A& a) {
    if (a.kind == 'i')
        return "{\"individual_id\":" + std::to_string(a.id) + ",\"schema_version\":1,\"type\":\"IndividualTerm\"}";
    return "{\"index\":" + std::to_string(a.id) + ",\"schema_version\":1,\"sort\":\"" +
           (a.kind == 'o' ? "object" : "data") + "\",\"type\":\"Variable\"}";
}

// Arguments keep the order they are given in. The comma goes in front of every argument but the
// first, so an empty list would come out as [].
std::string atom_text(const Ex& atom) {
    std::string out = "{\"arguments\":[";
    for (size_t i = 0; i < atom.args.size(); ++i) out += (i ? "," : "") + arg_text(atom.args[i]);
    return out + "],\"predicate_id\":" + std::to_string(atom.predicate) + ",\"schema_version\":1,\"type\":\"Atom\"}";
}

// The text of a clause holds its body and head and nothing else. Provenance, join order and clause
// identifier are not in it, so tests have to check those on the record. Atoms are written in the
// order given: the caller must list them in the order it expects.
std::string clause_text(const std::vector<Ex>& body, const std::vector<Ex>& head) {
    std::string out = "{\"body\":[";
    for (size_t i = 0; i < body.size(); ++i) out += (i ? "," : "") + atom_text(body[i]);
    out += "],\"head\":[";
    for (size_t i = 0; i < head.size(); ++i) out += (i ? "," : "") + atom_text(head[i]);
    return out + "]}";
}

// Builds the record form of the same atom. It carries the identifier as given and applies no
// scalar position, which is why records are compared with registry identifiers even where the text
// shows positions.
Atom make_atom(const Ex& ex) {
    Atom atom;
    atom.predicate_id = ex.predicate;
    for (const A& a : ex.args) {
        if (a.kind == 'i')
            atom.arguments.push_back(rules::IndividualTerm{a.id});
        else
            atom.arguments.push_back(rules::Variable{a.id, a.kind == 'o' ? ProgramSort::object : ProgramSort::data});
    }
    return atom;
}

AtomList make_atoms(const std::vector<Ex>& atoms) {
    AtomList out;
    for (const Ex& ex : atoms) out.push_back(make_atom(ex));
    return out;
}

// Turns an identifier list into a vector that can be compared with the expected literals.
std::vector<uint32_t> ids(const rules::IdList& list) { return std::vector<uint32_t>(list.begin(), list.end()); }

// ---- Atom and clause texts ----------------------------------------------------

TEST(NamedClassClauseTexts, AtomKeyOfAnObjectAndADataVariable) {
    // The expected key is written out in full below, so this case does not depend on atom_text
    // being right.
    const Atom atom = make_atom({7, {{'o', 0}, {'d', 1}}});
    auto key = clause_atom_key(atom.arguments, 7);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key,
              "{\"arguments\":[{\"index\":0,\"schema_version\":1,\"sort\":\"object\",\"type\":\"Variable\"},"
              "{\"index\":1,\"schema_version\":1,\"sort\":\"data\",\"type\":\"Variable\"}],\"predicate_id\":7,"
              "\"schema_version\":1,\"type\":\"Atom\"}");
    // An individual as second argument is enough to refuse the key: it is defined over variables
    // only, and the failure is an invariant error, not a resource one.
    const Atom constant = make_atom({7, {{'o', 0}, {'i', 4}}});
    auto refused = clause_atom_key(constant.arguments, 7);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "has-key atom key contains a non-variable term");
    EXPECT_EQ(refused.error().code, "NATIVE_ENCODED_INVARIANT");
}

TEST(NamedClassClauseTexts, VariableClauseTextNamesRegistryPredicates) {
    const AtomList body = make_atoms({{12, {{'o', 0}, {'o', 1}}}});
    const AtomList head = make_atoms({{3, {{'o', 1}}}});
    // No scalar order is passed here, so the numbers in the text come straight from the atoms.
    auto text = render_variable_clause(body, head);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, clause_text({{12, {{'o', 0}, {'o', 1}}}}, {{3, {{'o', 1}}}}));
}

// ---- One-variable clauses -------------------------------------------------------

struct UnaryCase {
    const char* name;
    std::vector<uint32_t> body;
    std::vector<uint32_t> head;
    // Selects the sort of the single variable, which has index 0 in every atom of the clause.
    ProgramSort sort;
    // When false, the call still succeeds but adds no clause, and the two expected lists are not
    // read.
    bool appended;
    std::vector<uint32_t> expected_body;
    std::vector<uint32_t> expected_head;
};

TEST(NamedClassUnaryClauses, OrderDeduplicationTautologiesAndSorts) {
    // Predicates are ordered by the decimal text of their positions, not by value: "10", "2", "9".
    // A predicate on both sides makes the clause true whatever it says, so the tautology row with
    // 4 in body and head is dropped without an error.
    const std::vector<UnaryCase> cases = {
        {"concept with empty head", {3}, {}, ProgramSort::object, true, {3}, {}},
        {"repeated body atom", {4, 4}, {}, ProgramSort::object, true, {4}, {}},
        {"tautology", {4}, {5, 4}, ProgramSort::object, false, {}, {}},
        {"decimal text order", {9, 10, 2}, {}, ProgramSort::object, true, {10, 2, 9}, {}},
        {"empty body", {}, {11}, ProgramSort::object, true, {}, {11}},
        {"data sort", {1}, {2, 0}, ProgramSort::data, true, {1}, {0, 2}},
    };
    // Twelve entries cover identifiers 0 to 11, and 11 is the largest used in the cases.
    const std::vector<uint32_t> order = identity_order(12);
    for (const UnaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto budget = roomy_budget();
        NamedClassClauseList clauses;
        // The 6 is the provenance identifier, expected below as the only one in the record.
        ASSERT_TRUE(push_unary_clause(clauses, c.body, c.head, c.sort, 6, order, budget).ok());
        ASSERT_EQ(clauses.size(), c.appended ? 1u : 0u);
        if (!c.appended) continue;
        const char kind = c.sort == ProgramSort::data ? 'd' : 'o';
        std::vector<Ex> body, head;
        for (uint32_t p : c.expected_body) body.push_back({p, {{kind, 0}}});
        for (uint32_t p : c.expected_head) head.push_back({p, {{kind, 0}}});
        const rules::DLClause& clause = clauses.clauses[0];
        EXPECT_EQ(clauses.text(0), clause_text(body, head));
        EXPECT_EQ(clause.body, make_atoms(body));
        EXPECT_EQ(clause.head, make_atoms(head));
        EXPECT_EQ(ids(clause.provenance_ids), std::vector<uint32_t>{6});
        EXPECT_EQ(clause.join_order.size(), body.size());
        // Body atoms share one variable, so there is nothing to gain from reordering and they are
        // joined in the order they are stored. With an empty body the join order is empty too.
        for (size_t k = 0; k < body.size(); ++k) EXPECT_EQ(clause.join_order[k], k);
        EXPECT_EQ(clause.clause_id, 0u);
        EXPECT_EQ(clauses.spans.size(), 1u);
        // 4 per listed predicate, 128, the text, 44 per kept atom, 4 per
        // body atom and 4.
        const uint64_t charged = 4 * (c.body.size() + c.head.size()) + 128 + clauses.text(0).size() +
                                 44 * (body.size() + head.size()) + 4 * body.size() + 4;
        // The listed predicates are charged before duplicates are removed, the payload after. The
        // body {4, 4} costs 8 for the copy, 128, the text, 44 for the one atom kept, 4 and 4. The
        // 44 is 32 for an atom plus 12 for its single term.
        EXPECT_EQ(budget.owned, charged);
    }
}

TEST(NamedClassUnaryClauses, ExampleTextOfTheConceptOfPredicateThree) {
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    const std::vector<uint32_t> order = identity_order(4);
    const std::vector<uint32_t> body = {3};
    ASSERT_TRUE(push_unary_clause(clauses, body, {}, ProgramSort::object, 0, order, budget).ok());
    // The text is a literal here, which ties the format down without the help of clause_text. An
    // empty head is written as [], not left out.
    EXPECT_EQ(clauses.text(0),
              "{\"body\":[{\"arguments\":[{\"index\":0,\"schema_version\":1,\"sort\":\"object\",\"type\":"
              "\"Variable\"}],\"predicate_id\":3,\"schema_version\":1,\"type\":\"Atom\"}],\"head\":[]}");
}

TEST(NamedClassUnaryClauses, OrderFollowsScalarPositionsButTextsKeepRegistryIdentifiers) {
    // Registry predicates 0, 1, 2 at scalar positions 9, 10, 2: listed 1, 2, 0.
    const std::vector<uint32_t> order = {9, 10, 2};
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    const std::vector<uint32_t> body = {0, 1, 2};
    ASSERT_TRUE(push_unary_clause(clauses, body, {}, ProgramSort::object, 0, order, budget).ok());
    // Positions sort as "10", "2", "9", giving predicates 1, 2, 0. They decide the order only:
    // predicate_id in the text is still the registry identifier, unlike in the nominal clauses
    // further down, whose texts show positions.
    EXPECT_EQ(clauses.text(0), clause_text({{1, {{'o', 0}}}, {2, {{'o', 0}}}, {0, {{'o', 0}}}}, {}));
}

TEST(NamedClassUnaryClauses, FailuresAppendNothing) {
    const std::vector<uint32_t> order = identity_order(3);
    {
        auto budget = roomy_budget();
        NamedClassClauseList clauses;
        // The order has entries for predicates 0 to 2, so 3 has no position. The good predicate 1
        // beside it does not save the clause.
        const std::vector<uint32_t> body = {1, 3};
        auto status = push_unary_clause(clauses, body, {}, ProgramSort::object, 0, order, budget);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "clause scalar predicate mapping is incomplete");
        EXPECT_EQ(status.error().code, "NATIVE_ENCODED_INVARIANT");
        EXPECT_EQ(budget.owned, 8u);  // the copy was charged first
        EXPECT_TRUE(clauses.empty());
    }
    {
        NamedClassLimits limits;
        limits.owned_bytes = 8 + 128;  // the copy and the record, not the text
        NamedClassBudget budget(limits);
        NamedClassClauseList clauses;
        const std::vector<uint32_t> body = {1, 2};
        auto status = push_unary_clause(clauses, body, {}, ProgramSort::object, 0, order, budget);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "named-class compilation exceeds its owned-byte limit");
        // The charges that succeeded stay on the budget after the failure. Only the clause list is
        // left as it was.
        EXPECT_EQ(budget.owned, 8u + 128u);
        EXPECT_TRUE(clauses.empty());
    }
    {
        // The text is written into the shared buffer before the payload is
        // charged: refused there, the buffer holds the earlier clause's text
        // alone, and a clause appended next reads back its own text.
        auto roomy = roomy_budget();
        NamedClassClauseList clauses;
        const std::vector<uint32_t> first = {0};
        ASSERT_TRUE(push_unary_clause(clauses, first, {}, ProgramSort::object, 0, order, roomy).ok());
        // This has to be a copy, since the shared buffer changes in the calls that follow.
        const std::string kept(clauses.texts);
        const std::vector<uint32_t> body = {1, 2};
        const std::string text = clause_text({{1, {{'o', 0}}}, {2, {{'o', 0}}}}, {});
        NamedClassLimits limits;
        // The payload of this clause would be 44 * 2 + 4 * 2 + 4 = 100 bytes more, so the refusal
        // falls on the last charge, when the text is already written.
        limits.owned_bytes = 8 + 128 + text.size();  // everything but the payload
        NamedClassBudget tight(limits);
        auto status = push_unary_clause(clauses, body, {}, ProgramSort::object, 0, order, tight);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "named-class compilation exceeds its owned-byte limit");
        EXPECT_EQ(clauses.size(), 1u);
        EXPECT_EQ(clauses.texts, kept);
        // The same clause is pushed again under the first budget, which the refused attempt did
        // not touch. Bytes left over from that attempt would shift this text or show up in front
        // of it.
        ASSERT_TRUE(push_unary_clause(clauses, body, {}, ProgramSort::object, 0, order, roomy).ok());
        ASSERT_EQ(clauses.size(), 2u);
        EXPECT_EQ(clauses.text(0), kept);
        EXPECT_EQ(clauses.text(1), text);
        EXPECT_EQ(clauses.texts, kept + text);
    }
}

TEST(NamedClassGeneratedBooleanClauses, PendingRecordIsChargedAndMarkedGenerated) {
    auto budget = roomy_budget();
    std::vector<CompiledGeneratedBooleanClause> pending;
    // A non-zero byte tells the stored provenance apart from a default-initialized digest.
    Digest digest{};
    digest[0] = 7;
    ASSERT_TRUE(push_generated_boolean_clause(pending, {{3, false}, {4, true}}, {{5, false}}, digest, budget).ok());
    ASSERT_EQ(pending.size(), 1u);
    // Operands are kept in the order given, each with its flag.
    EXPECT_EQ(pending[0].content.body, (std::vector<ClassOperand>{{3, false}, {4, true}}));
    EXPECT_EQ(pending[0].content.head, (std::vector<ClassOperand>{{5, false}}));
    EXPECT_EQ(pending[0].provenance, digest);
    EXPECT_TRUE(pending[0].content.generated);
    EXPECT_EQ(budget.owned, 88u);

    NamedClassLimits limits;
    limits.owned_bytes = 87;
    NamedClassBudget tight(limits);
    // A record with one operand is refused one byte below the 88 charged for three operands, so
    // having fewer of them does not make it cheaper. The record already pending stays.
    EXPECT_FALSE(push_generated_boolean_clause(pending, {{1, false}}, {}, digest, tight).ok());
    EXPECT_EQ(pending.size(), 1u);
}

// ---- Ground facts ---------------------------------------------------------------

TEST(NamedClassGroundFacts, CanonicalTexts) {
    const std::vector<uint32_t> two = {0, 5};
    // Unlike the clause atoms, a ground atom carries its provenance in the text, as an array
    // between predicate_id and schema_version.
    EXPECT_EQ(render_ground_atom(7, FactArguments::one(2), two),
              "{\"arguments\":[{\"individual_id\":2,\"schema_version\":1,\"type\":\"IndividualTerm\"}],"
              "\"predicate_id\":7,\"provenance_ids\":[0,5],\"schema_version\":1,\"type\":\"GroundAtom\"}");
    const std::vector<uint32_t> one = {4294967295u};
    // The arguments stay as passed, 1 before 0, with no sorting by individual. The provenance
    // value is the largest 32-bit identifier and must be printed unsigned.
    EXPECT_EQ(render_ground_atom(0, FactArguments::pair(1, 0), one),
              "{\"arguments\":[{\"individual_id\":1,\"schema_version\":1,\"type\":\"IndividualTerm\"},"
              "{\"individual_id\":0,\"schema_version\":1,\"type\":\"IndividualTerm\"}],\"predicate_id\":0,"
              "\"provenance_ids\":[4294967295],\"schema_version\":1,\"type\":\"GroundAtom\"}");
    const std::vector<uint32_t> three = {3};
    // The arguments are the individual 4, the source literal 3 and the data identity 9. In the
    // text the identity comes before the literal because keys are alphabetical, so the numbers
    // appear as 4, 9, 3.
    EXPECT_EQ(render_ground_atom(12, FactArguments::with_data(4, 3, 9), three),
              "{\"arguments\":[{\"individual_id\":4,\"schema_version\":1,\"type\":\"IndividualTerm\"},"
              "{\"data_identity_id\":9,\"schema_version\":1,\"source_literal_id\":3,\"type\":\"DataConstant\"}],"
              "\"predicate_id\":12,\"provenance_ids\":[3],\"schema_version\":1,\"type\":\"GroundAtom\"}");
}

TEST(NamedClassGroundFacts, TermsAndOrders) {
    // The same three numbers as in the text test, now as terms: the two data numbers end up in a
    // single constant, so there are two terms, not three.
    const rules::TermList terms = fact_terms(FactArguments::with_data(4, 3, 9));
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(std::get<rules::IndividualTerm>(terms[0]).individual_id, 4u);
    EXPECT_EQ(std::get<rules::DataConstant>(terms[1]).source_literal_id, 3u);
    EXPECT_EQ(std::get<rules::DataConstant>(terms[1]).data_identity_id, 9u);
    // Tuples order by kind first, then by their fields in the listed order.
    EXPECT_LT(FactArguments::one(9), FactArguments::pair(0, 0));
    // The first field decides, 1 against 2, although the second fields point the other way. In the
    // next line the source literal decides before the data identity for the same reason.
    EXPECT_LT(FactArguments::pair(1, 9), FactArguments::pair(2, 0));
    EXPECT_LT(FactArguments::with_data(1, 2, 9), FactArguments::with_data(1, 3, 0));
    // Scalar positions 10 and 9 of facts about one individual: 10 first.
    const std::vector<uint32_t> p = {0};
    // The arguments are equal, so the texts first differ at the predicate number, where the
    // character '1' sorts before '9'. Facts ordered by text therefore do not follow numeric
    // position.
    EXPECT_LT(render_ground_atom(10, FactArguments::one(1), p), render_ground_atom(9, FactArguments::one(1), p));
}

// ---- Data-property domains and ranges ------------------------------------------------

TEST(NamedClassDataPropertyClauses, DomainAndRangeTexts) {
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    // Both calls share the body, property 14 over an object x0 and a data value x1. The domain
    // puts its predicate on x0 and the range on x1. No order is passed, so the texts carry the
    // numbers given here.
    ASSERT_TRUE(emit_data_property_domain_clauses(clauses, 14, 3, 2, budget).ok());
    ASSERT_TRUE(emit_data_property_range_clauses(clauses, 14, 8, 2, budget).ok());
    ASSERT_EQ(clauses.size(), 2u);
    EXPECT_EQ(clauses.text(0), clause_text({{14, {{'o', 0}, {'d', 1}}}}, {{3, {{'o', 0}}}}));
    EXPECT_EQ(clauses.text(1), clause_text({{14, {{'o', 0}, {'d', 1}}}}, {{8, {{'d', 1}}}}));
    EXPECT_EQ(ids(clauses.clauses[1].join_order), std::vector<uint32_t>{0});
    EXPECT_EQ(ids(clauses.clauses[1].provenance_ids), std::vector<uint32_t>{2});
    // The 108 is the payload of each clause: 32 * 2 atoms, 12 * 3 terms, 4 for the one body atom
    // and 4. The 128 is the charge for the record.
    EXPECT_EQ(budget.owned, clauses.text(0).size() + clauses.text(1).size() + 2 * (128 + 108));
}

// ---- Object nominals ----------------------------------------------------------------

TEST(NamedClassObjectNominalClauses, MembersOrderedByKey) {
    // P 2, N 5, Eq 6, Ineq 7; scalar positions are the identifiers plus 10,
    // so the texts show 12, 15, 16 and 17.
    std::vector<uint32_t> order = identity_order(8);
    for (uint32_t& p : order) p += 10;
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    const std::vector<uint32_t> members = {7, 3};
    // Two members give five clauses: one from P to the equalities, one back from each equality to
    // P, and one from N to each inequality. The equalities in the first head are sorted, 3 before
    // 7, while the clauses made per member follow the list, 7 before 3.
    ASSERT_TRUE(emit_object_nominal_clauses(clauses, 2, 5, 6, 7, members, 0, order, budget).ok());
    ASSERT_EQ(clauses.size(), 5u);
    const Ex x = {12, {{'o', 0}}};
    EXPECT_EQ(clauses.text(0), clause_text({x}, {{16, {{'o', 0}, {'i', 3}}}, {16, {{'o', 0}, {'i', 7}}}}));
    EXPECT_EQ(clauses.text(1), clause_text({{16, {{'o', 0}, {'i', 7}}}}, {x}));
    EXPECT_EQ(clauses.text(2), clause_text({{16, {{'o', 0}, {'i', 3}}}}, {x}));
    EXPECT_EQ(clauses.text(3), clause_text({{15, {{'o', 0}}}}, {{17, {{'o', 0}, {'i', 7}}}}));
    EXPECT_EQ(clauses.text(4), clause_text({{15, {{'o', 0}}}}, {{17, {{'o', 0}, {'i', 3}}}}));
    // The records keep the registry identifiers.
    EXPECT_EQ(clauses.clauses[0].head, make_atoms({{6, {{'o', 0}, {'i', 3}}}, {6, {{'o', 0}, {'i', 7}}}}));
    EXPECT_EQ(ids(clauses.clauses[0].join_order), std::vector<uint32_t>{0});
    // 128, the text, 12 per term, 32 per atom, 4 per body atom and 4.
    uint64_t expected_owned = 0;
    // The first clause has three atoms and five terms, so its payload is 12 * 5 + 32 * 3 + 4 + 4 =
    // 164. Each of the other four has two atoms and three terms, which makes 108.
    for (size_t i = 0; i < clauses.size(); ++i) {
        const rules::DLClause& c = clauses.clauses[i];
        uint64_t terms = 0;
        const uint64_t atoms = c.body.size() + c.head.size();
        for (const auto* side : {&c.body, &c.head})
            for (const auto& a : *side) terms += a.arguments.size();
        expected_owned += 128 + clauses.text(i).size() + 12 * terms + 32 * atoms + 4 * c.body.size() + 4;
    }
    EXPECT_EQ(budget.owned, expected_owned);
}

TEST(NamedClassObjectNominalClauses, ComplementWithoutInequalityFailsAfterThePositiveClauses) {
    const std::vector<uint32_t> order = identity_order(8);
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    const std::vector<uint32_t> members = {1, 2};
    auto status = emit_object_nominal_clauses(clauses, 2, 5, 6, std::nullopt, members, 0, order, budget);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "negated object nominal lost the inequality predicate");
    // One clause for P and one for each of the two members were appended before the inequality was
    // missed, and they remain. A caller cannot treat a failure here as having left the list
    // unchanged.
    EXPECT_EQ(clauses.size(), 3u);
    // Without members the first clause has an empty head.
    NamedClassClauseList empty;
    // With no complement predicate the missing inequality is no error, because no clause needs it.
    ASSERT_TRUE(emit_object_nominal_clauses(empty, 2, std::nullopt, 6, std::nullopt, {}, 0, order, budget).ok());
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty.text(0), clause_text({{2, {{'o', 0}}}}, {}));
    // Predicate 9 lies outside the eight entries of the order, so it has no position to be written
    // with.
    auto dangling = emit_object_nominal_clauses(empty, 9, std::nullopt, 6, std::nullopt, {}, 0, order, budget);
    EXPECT_EQ(dangling.error().message, "mixed nominal scalar predicate mapping is incomplete");
}

// ---- Has-keys ----------------------------------------------------------------------

TEST(NamedClassHasKeyClauses, OneObjectPropertyByteForByte) {
    // A 0, NI 1, OG 2, R 3, Eq 4 at identity scalar positions.
    const std::vector<uint32_t> order = identity_order(5);
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    const std::vector<uint32_t> roles = {3};
    // The fields are, in order, object equality, data inequality, ordering guard and named
    // individual. Data inequality may be absent here because the key has no data property.
    const HasKeyPredicates predicates{4, std::nullopt, 2, 1};
    ASSERT_TRUE(emit_has_key_clauses(clauses, 0, roles, {}, predicates, 9, order, budget).ok());
    ASSERT_EQ(clauses.size(), 1u);
    // Two named members of the class, x0 and x1, share the named value x2, and the head makes them
    // equal. The atoms are in text order: one with two arguments precedes one with a single
    // argument starting with the same variable, since a comma sorts before a closing bracket.
    const std::vector<Ex> body = {{2, {{'o', 0}, {'o', 1}}}, {3, {{'o', 0}, {'o', 2}}}, {0, {{'o', 0}}},
                                  {1, {{'o', 0}}},           {3, {{'o', 1}, {'o', 2}}}, {0, {{'o', 1}}},
                                  {1, {{'o', 1}}},           {1, {{'o', 2}}}};
    const std::vector<Ex> head = {{4, {{'o', 0}, {'o', 1}}}};
    EXPECT_EQ(clauses.text(0), clause_text(body, head));
    EXPECT_EQ(clauses.clauses[0].body.size(), 8u);
    // A(x0), NI(x0), then R(x0, x2) anchored, NI(x2), R(x1, x2), A(x1),
    // NI(x1), and the ordering guard last.
    EXPECT_EQ(ids(clauses.clauses[0].join_order), (std::vector<uint32_t>{2, 3, 1, 7, 4, 5, 6, 0}));
    EXPECT_EQ(ids(clauses.clauses[0].provenance_ids), std::vector<uint32_t>{9});
}

TEST(NamedClassHasKeyClauses, OneDataPropertyAndMissingPredicates) {
    // A 0, NI 1, OG 2, D 3, Eq 4, DIneq 5.
    const std::vector<uint32_t> order = identity_order(6);
    const std::vector<uint32_t> data = {3};
    {
        auto budget = roomy_budget();
        NamedClassClauseList clauses;
        ASSERT_TRUE(emit_has_key_clauses(clauses, 0, {}, data, {4, 5, 2, 1}, 0, order, budget).ok());
        ASSERT_EQ(clauses.size(), 1u);
        // An object property has both members share one value variable. A data property instead
        // gives each member its own, x2 and x3, and adds an inequality between them to the head:
        // the members are equal or their values differ.
        const std::vector<Ex> body = {{2, {{'o', 0}, {'o', 1}}}, {3, {{'o', 0}, {'d', 2}}}, {0, {{'o', 0}}},
                                      {1, {{'o', 0}}},           {3, {{'o', 1}, {'d', 3}}}, {0, {{'o', 1}}},
                                      {1, {{'o', 1}}}};
        const std::vector<Ex> head = {{4, {{'o', 0}, {'o', 1}}}, {5, {{'d', 2}, {'d', 3}}}};
        EXPECT_EQ(clauses.text(0), clause_text(body, head));
        // A(x0), NI(x0) and D(x0, x2) come first, then A(x1) and NI(x1) bind the second member.
        // The guard follows at once, as both its variables are bound, ahead of the last data atom.
        EXPECT_EQ(ids(clauses.clauses[0].join_order), (std::vector<uint32_t>{2, 3, 1, 5, 6, 0, 4}));
        EXPECT_EQ(clauses.clauses[0].body.size(), 7u);
        ASSERT_EQ(clauses.clauses[0].head.size(), 2u);
        EXPECT_EQ(clauses.clauses[0].head[0], make_atom({4, {{'o', 0}, {'o', 1}}}));
        const Atom& inequality = clauses.clauses[0].head[1];
        EXPECT_EQ(inequality.predicate_id, 5u);
        const auto& y0 = std::get<rules::Variable>(inequality.arguments[0]);
        const auto& y1 = std::get<rules::Variable>(inequality.arguments[1]);
        EXPECT_EQ(y0.sort, ProgramSort::data);
        EXPECT_EQ(y1.sort, ProgramSort::data);
        // The inequality is written with the lower variable first, like the equality beside it.
        EXPECT_LT(y0.index, y1.index);
        // 32 per built atom (7 + 2), then the text, 128, 4 per body atom and 4,
        // beside the charges of the canonical form and the join plan.
        EXPECT_GE(budget.owned, 32u * 9 + clauses.text(0).size() + 128 + 4 * 7 + 4);
    }
    struct Missing {
        HasKeyPredicates predicates;
        std::vector<uint32_t> data;
        const char* message;
    };
    // Each row takes away one predicate. The first three are required even though no property is
    // listed at all; data inequality is missed only in the row that has a data property.
    const std::vector<Missing> missing = {
        {{std::nullopt, 5, 2, 1}, {}, "has-key clause lost object equality"},
        {{4, 5, std::nullopt, 1}, {}, "has-key clause lost its ordering guard"},
        {{4, 5, 2, std::nullopt}, {}, "has-key clause lost its named-individual predicate"},
        {{4, std::nullopt, 2, 1}, {3}, "has-key clause lost data inequality"},
    };
    for (const Missing& m : missing) {
        auto budget = roomy_budget();
        NamedClassClauseList clauses;
        auto status = emit_has_key_clauses(clauses, 0, {}, m.data, m.predicates, 0, order, budget);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, m.message);
        EXPECT_EQ(status.error().code, "NATIVE_ENCODED_INVARIANT");
        // The predicates are checked before anything is appended, so a refusal leaves no clause.
        EXPECT_TRUE(clauses.empty());
    }
    // Object properties alone need no data inequality.
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    const std::vector<uint32_t> roles = {3};
    EXPECT_TRUE(emit_has_key_clauses(clauses, 0, roles, {}, {4, std::nullopt, 2, 1}, 0, order, budget).ok());
}

TEST(NamedClassHasKeyClauses, EqualityHeadHasTheLowerVariableFirst) {
    // Scalar positions that put the object roles first make x1 of the built
    // clause the first variable met.
    const std::vector<uint32_t> order = {5, 6, 7, 0, 8, 9, 1};
    // Roles 3 and 6 stand at positions 0 and 1, ahead of the class at 5 and the named individual
    // at 6, which is what moves the role atoms to the front.
    const std::vector<uint32_t> roles = {3, 6};
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    ASSERT_TRUE(emit_has_key_clauses(clauses, 0, roles, {}, {4, std::nullopt, 2, 1}, 0, order, budget).ok());
    for (const Atom& atom : clauses.clauses[0].head) {
        ASSERT_EQ(atom.predicate_id, 4u);
        // Renumbering the variables could leave the equality as (x1, x0). Both orders mean the
        // same, but only one may be written, or equal clauses would have different texts.
        EXPECT_LT(std::get<rules::Variable>(atom.arguments[0]).index,
                  std::get<rules::Variable>(atom.arguments[1]).index);
    }
}

// ---- At-most clauses ----------------------------------------------------------------

TEST(NamedClassAtMostClauses, ObjectCardinalityOneByteForByte) {
    // C 0, R 1, D 2, AE 3 at identity scalar positions; no ordering guard.
    const std::vector<uint32_t> order = identity_order(4);
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    // The numbers after the list are the class, role, filler and annotated equality, then the
    // absent guard, the cardinality 1 and the provenance 5.
    ASSERT_TRUE(emit_object_at_most_clauses(clauses, 0, 1, 2, 3, std::nullopt, 1, 5, order, budget).ok());
    ASSERT_EQ(clauses.size(), 1u);
    const std::vector<Ex> body = {{1, {{'o', 0}, {'o', 1}}},
                                  {1, {{'o', 0}, {'o', 2}}},
                                  {0, {{'o', 0}}},
                                  {2, {{'o', 1}}},
                                  {2, {{'o', 2}}}};
    // At most one is stated by taking two successors, x1 and x2, and making them equal in the
    // head. The third argument is the individual x0 they belong to.
    const std::vector<Ex> head = {{3, {{'o', 1}, {'o', 2}, {'o', 0}}}};
    EXPECT_EQ(clauses.text(0), clause_text(body, head));
    // C(x0) comes first, then R(x0, x1) with D(x1), then R(x0, x2) with D(x2). Each filler is
    // tested as soon as its successor is bound, before the next role atom multiplies the
    // candidates.
    EXPECT_EQ(ids(clauses.clauses[0].join_order), (std::vector<uint32_t>{2, 0, 3, 1, 4}));
    const auto size = object_at_most_clause_size(1);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->terms, 10u);
    EXPECT_EQ(size->body_atoms + size->head_atoms, 6u);
}

TEST(NamedClassAtMostClauses, SizesOfTheBuiltClauses) {
    struct SizeCase {
        bool object;
        uint32_t n;
        uint64_t atoms;
        uint64_t terms;
    };
    // Object: 1 + 2N + g body atoms, m head atoms, 1 + 3N + 2g + 3m terms;
    // data: 1 + 2N body atoms, m head atoms, 1 + 3N + 2m terms.
    const std::vector<SizeCase> cases = {{true, 1, 6, 10},   {true, 2, 12, 23},  {false, 2, 10, 16},
                                         {true, 10, 88, 219}, {false, 20, 253, 484}};
    // N is n + 1 successors, m the N(N - 1) / 2 pairs of them, and g is n guards from n = 2 on and
    // none below. For an object cardinality of 2, N = 3, g = 2 and m = 3 give 1 + 6 + 2 + 3 = 12
    // atoms and 1 + 9 + 4 + 9 = 23 terms.
    for (const SizeCase& c : cases) {
        const auto size = c.object ? object_at_most_clause_size(c.n) : data_at_most_clause_size(c.n);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->body_atoms + size->head_atoms, c.atoms) << c.n;
        EXPECT_EQ(size->terms, c.terms) << c.n;
    }
    // With 2^32 successors there are nearly 2^63 pairs, and three terms for each no longer fit in
    // 64 bits. The size is then absent, not wrapped to a small number.
    EXPECT_FALSE(object_at_most_clause_size(4294967295u).has_value());
}

TEST(NamedClassAtMostClauses, BuiltClauseHasNPlusOneSuccessorsGuardsAndAnnotatedEqualities) {
    // C 0, R 1, D 2, AE 3, G 4.
    const std::vector<uint32_t> order = {3, 1, 4, 0, 2};
    // The order is shuffled here, so the counts below do not rest on positions being equal to
    // identifiers. Cardinality 1 is the case without guards, the others have them.
    for (uint32_t n : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(n);
        auto budget = roomy_budget();
        NamedClassClauseList clauses;
        ASSERT_TRUE(emit_object_at_most_clauses(clauses, 0, 1, 2, 3, 4, n, 0, order, budget).ok());
        ASSERT_EQ(clauses.size(), 1u);
        const auto& clause = clauses.clauses[0];
        uint64_t roles = 0, fillers = 0, guards = 0, classes = 0;
        for (const Atom& atom : clause.body) {
            // Each comparison adds 0 or 1. Counting by registry identifier works because the
            // records keep those identifiers whatever the order is.
            roles += atom.predicate_id == 1;
            fillers += atom.predicate_id == 2;
            guards += atom.predicate_id == 4;
            classes += atom.predicate_id == 0;
        }
        EXPECT_EQ(classes, 1u);
        EXPECT_EQ(roles, n + 1);
        EXPECT_EQ(fillers, n + 1);
        EXPECT_EQ(guards, n >= 2 ? n : 0u);
        // One equality for each pair of successors: n = 3 has four successors, hence six
        // equalities, with three guards in the body.
        EXPECT_EQ(clause.head.size(), uint64_t{n} * (n + 1) / 2);
        for (const Atom& atom : clause.head) {
            ASSERT_EQ(atom.predicate_id, 3u);
            ASSERT_EQ(atom.arguments.size(), 3u);
            // Only the two successors are compared; the third argument is the annotation and has
            // no place in this ordering.
            EXPECT_LT(std::get<rules::Variable>(atom.arguments[0]).index,
                      std::get<rules::Variable>(atom.arguments[1]).index);
        }
        // Guards wait until both of their variables are bound.
        std::vector<bool> bound(2 * n + 4, false);
        // Walks the plan as a join would. A guard is tested against the variables bound by earlier
        // atoms, and an atom's own variables are marked only afterwards, so a guard cannot vouch
        // for itself.
        for (uint32_t position : clause.join_order) {
            const Atom& atom = clause.body[position];
            if (atom.predicate_id == 4) {
                for (const auto& term : atom.arguments) EXPECT_TRUE(bound[std::get<rules::Variable>(term).index]);
            }
            for (const auto& term : atom.arguments) bound[std::get<rules::Variable>(term).index] = true;
        }
    }
}

TEST(NamedClassAtMostClauses, DataCardinalityTwo) {
    // C 0, T 1, DR 2, EQ 3.
    const std::vector<uint32_t> order = identity_order(4);
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    ASSERT_TRUE(emit_data_at_most_clauses(clauses, 0, 1, 2, 3, 2, 0, order, budget).ok());
    const auto& clause = clauses.clauses.at(0);
    // Three data successors give 1 + 2 * 3 = 7 body atoms and three equalities. The data form
    // takes no guard predicate, and its equalities have two arguments, without the annotation of
    // the object form.
    EXPECT_EQ(clause.body.size(), 7u);
    EXPECT_EQ(clause.head.size(), 3u);
    for (const Atom& atom : clause.head) {
        EXPECT_EQ(atom.predicate_id, 3u);
        for (const auto& term : atom.arguments) EXPECT_EQ(std::get<rules::Variable>(term).sort, ProgramSort::data);
    }
    // 12 T + 32 atoms of the temporary clause, then the text, 128, and the
    // payload of the canonical clause, beside the canonical form's charges.
    EXPECT_GE(budget.owned, (12u * 16 + 32 * 10) + clauses.text(0).size() + 128 + (12 * 16 + 32 * 10 + 4 * 7 + 4));
}

TEST(NamedClassAtMostClauses, RefusalsAndTheQuadraticChargeFirst) {
    const std::vector<uint32_t> order = identity_order(5);
    struct Refusal {
        const char* name;
        bool object;
        uint32_t n;
        std::optional<uint32_t> guard;
        // 1u << 29 leaves room enough for the rows that should fail for some other reason.
        uint64_t owned_limit;
        const char* message;
        const char* code;
    };
    // Zero is refused because it should have become a universal restriction earlier. The
    // cardinality of 100000 means about five billion pairs, too many for the owned-byte limit as
    // well; that the work limit is reported shows work is charged first.
    const std::vector<Refusal> refusals = {
        {"object zero", true, 0, 4, 1u << 29, "zero object at-most did not normalize to a universal restriction",
         "NATIVE_ENCODED_INVARIANT"},
        {"data zero", false, 0, std::nullopt, 1u << 29,
         "zero data at-most did not normalize to a universal restriction", "NATIVE_ENCODED_INVARIANT"},
        {"guard missing", true, 2, std::nullopt, 1u << 29, "object at-most clause lost its ordering-guard predicate",
         "NATIVE_ENCODED_INVARIANT"},
        {"term count", true, 4294967295u, 4, 1u << 29, "object at-most term count overflowed",
         "NATIVE_ENCODED_RESOURCE_LIMIT"},
        // For n = 10 the temporary clause is 88 atoms and 219 terms: 32 * 88 + 12 * 219 = 5444 bytes, refused before a
        // single atom is built.
        {"temporary clause", true, 10, 4, 5443, "named-class compilation exceeds its owned-byte limit",
         "NATIVE_ENCODED_RESOURCE_LIMIT"},
        {"huge cardinality", false, 100000, std::nullopt, 1u << 29, "named-class compilation exceeds its work limit",
         "NATIVE_ENCODED_RESOURCE_LIMIT"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        NamedClassLimits limits;
        limits.owned_bytes = r.owned_limit;
        NamedClassBudget budget(limits);
        NamedClassClauseList clauses;
        auto status = r.object ? emit_object_at_most_clauses(clauses, 0, 1, 2, 3, r.guard, r.n, 0, order, budget)
                               : emit_data_at_most_clauses(clauses, 0, 1, 2, 3, r.n, 0, order, budget);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, r.message);
        EXPECT_EQ(status.error().code, r.code);
        EXPECT_TRUE(clauses.empty());
        // The guard is checked after the temporary clause was charged.
        if (std::string_view(r.name) != "guard missing") {
            // The other refusals come before any byte is accepted, and in the temporary-clause row
            // the refused charge itself adds nothing.
            EXPECT_EQ(budget.owned, 0u);
        }
    }
    // Cardinality one needs no ordering guard.
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    EXPECT_TRUE(emit_object_at_most_clauses(clauses, 0, 1, 2, 3, std::nullopt, 1, 0, order, budget).ok());
}

// ---- Constraints, quantifiers, characteristics, functional properties, definitions ----

// Over the top property (`universal`) every edge holds: an edge the body
// reads becomes owl:Thing on the end that only the head reads, and goes
// where nothing else reads its ends (variables numbered again by first
// occurrence).
TEST(NamedClassRelationalClauses, ObjectPropertyConstraintsByKind) {
    // R 0, C 1, D 2, owl:Thing 3.
    const std::vector<uint32_t> order = identity_order(4);
    using Kind = ObjectConstraintKind;
    struct ConstraintCase {
        Kind kind;
        // The two quantified kinds in the table, some_negative and all_positive, read a filler;
        // the domain, range and self kinds must have none.
        std::optional<uint32_t> filler;
        bool universal;
        std::string text;
        std::vector<uint32_t> join;
    };
    const Ex r01 = {0, {{'o', 0}, {'o', 1}}};
    const Ex thing0 = {3, {{'o', 0}}};
    const Ex thing1 = {3, {{'o', 1}}};
    // Most plain rows read the edge R(x0, x1) in the body; where there is a second body atom on
    // one variable, the join starts with it, hence {1, 0}. In the universal range row the edge
    // shrinks to the end the head reads, which becomes x0, so the text is that of the domain row.
    const std::vector<ConstraintCase> cases = {
        {Kind::domain, std::nullopt, false, clause_text({r01}, {{1, {{'o', 0}}}}), {0}},
        {Kind::range, std::nullopt, false, clause_text({r01}, {{1, {{'o', 1}}}}), {0}},
        {Kind::self_negative, std::nullopt, false, clause_text({{0, {{'o', 0}, {'o', 0}}}}, {{1, {{'o', 0}}}}), {0}},
        {Kind::self_positive, std::nullopt, false, clause_text({{1, {{'o', 0}}}}, {{0, {{'o', 0}, {'o', 0}}}}), {0}},
        {Kind::some_negative, 2, false, clause_text({r01, {2, {{'o', 1}}}}, {{1, {{'o', 0}}}}), {1, 0}},
        {Kind::all_positive, 2, false, clause_text({r01, {1, {{'o', 0}}}}, {{2, {{'o', 1}}}}), {1, 0}},
        {Kind::domain, std::nullopt, true, clause_text({thing0}, {{1, {{'o', 0}}}}), {0}},
        {Kind::range, std::nullopt, true, clause_text({thing0}, {{1, {{'o', 0}}}}), {0}},
        {Kind::self_negative, std::nullopt, true, clause_text({thing0}, {{1, {{'o', 0}}}}), {0}},
        {Kind::self_positive, std::nullopt, true, clause_text({{1, {{'o', 0}}}}, {{0, {{'o', 0}, {'o', 0}}}}), {0}},
        {Kind::some_negative, 2, true, clause_text({{2, {{'o', 0}}}, thing1}, {{1, {{'o', 1}}}}), {0, 1}},
        {Kind::all_positive, 2, true, clause_text({{1, {{'o', 0}}}, thing1}, {{2, {{'o', 1}}}}), {0, 1}},
    };
    for (const ConstraintCase& c : cases) {
        // Adding 100 keeps the universal rows apart from the plain rows of the same kind in a
        // failure message.
        SCOPED_TRACE(static_cast<int>(c.kind) + (c.universal ? 100 : 0));
        auto budget = roomy_budget();
        NamedClassClauseList clauses;
        // The presence of the owl:Thing predicate is what tells the emitter that the property is
        // universal; there is no separate flag.
        const std::optional<uint32_t> thing = c.universal ? std::optional<uint32_t>(3) : std::nullopt;
        ASSERT_TRUE(emit_object_property_constraint_clauses(clauses, {0, 1, c.filler, c.kind, 4, thing}, order, budget).ok());
        ASSERT_EQ(clauses.size(), 1u);
        EXPECT_EQ(clauses.text(0), c.text);
        EXPECT_EQ(ids(clauses.clauses[0].join_order), c.join);
        EXPECT_EQ(ids(clauses.clauses[0].provenance_ids), std::vector<uint32_t>{4});
    }
    // The first two pairs break the filler rule, one by lacking a filler and one by having one too
    // many. The last two carry a filler and are refused all the same, so this emitter does not
    // accept those kinds.
    for (auto [kind, filler] : std::vector<std::pair<Kind, std::optional<uint32_t>>>{
             {Kind::some_negative, std::nullopt},
             {Kind::domain, 2},
             {Kind::some_positive, 2},
             {Kind::at_most_positive, 2}}) {
        auto budget = roomy_budget();
        NamedClassClauseList clauses;
        auto status = emit_object_property_constraint_clauses(clauses, {0, 1, filler, kind, 0, std::nullopt}, order, budget);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "object-property constraint filler disagrees with its kind");
        EXPECT_TRUE(clauses.empty());
    }
}

TEST(NamedClassRelationalClauses, DataQuantifiers) {
    // T 0, C 1, DR 2.
    const std::vector<uint32_t> order = identity_order(3);
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    ASSERT_TRUE(emit_data_quantifier_clauses(clauses, 0, 1, 2, DataConstraintKind::some_negative,
                                             0, order, budget)
                    .ok());
    ASSERT_TRUE(emit_data_quantifier_clauses(clauses, 0, 1, 2, DataConstraintKind::all_positive, 0,
                                             order, budget)
                    .ok());
    const Ex t = {0, {{'o', 0}, {'d', 1}}};
    // For some_negative, an edge to a value in the range puts x0 in the class. For all_positive
    // below, the class and the edge together put the value in the range, so class and range trade
    // sides.
    EXPECT_EQ(clauses.text(0), clause_text({t, {2, {{'d', 1}}}}, {{1, {{'o', 0}}}}));
    EXPECT_EQ(clauses.text(1), clause_text({t, {1, {{'o', 0}}}}, {{2, {{'d', 1}}}}));
    auto refused = emit_data_quantifier_clauses(clauses, 0, 1, 2, DataConstraintKind::some_positive,
                                                0, order, budget);
    EXPECT_EQ(refused.error().message, "data-quantifier relational clause received an at-least kind");
    // The at-least kind is refused without disturbing the two clauses already in the list.
    EXPECT_EQ(clauses.size(), 2u);
}

TEST(NamedClassDirectClauses, CharacteristicsFunctionalPropertiesAndDefinitions) {
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    // A functional property needs only the equality predicate and a reflexive one only the top
    // concept, so each call passes the one it uses and leaves the other absent.
    ASSERT_TRUE(
        emit_object_characteristic_clauses(clauses, 3, 7, std::nullopt, ObjectCharacteristicKind::functional, 1, budget)
            .ok());
    ASSERT_TRUE(emit_object_characteristic_clauses(clauses, 3, 7, std::nullopt,
                                                   ObjectCharacteristicKind::inverse_functional, 1, budget)
                    .ok());
    ASSERT_TRUE(
        emit_object_characteristic_clauses(clauses, 3, std::nullopt, 0, ObjectCharacteristicKind::reflexive, 1, budget)
            .ok());
    ASSERT_TRUE(emit_functional_data_property_clauses(clauses, 4, 9, 2, budget).ok());
    ASSERT_TRUE(emit_datatype_definition_clauses(clauses, 5, 6, 3, budget).ok());
    // Defining 5 as itself would put the same atom in body and head. The call succeeds and adds
    // nothing, which is why the count below is 5 after six calls.
    ASSERT_TRUE(emit_datatype_definition_clauses(clauses, 5, 5, 3, budget).ok());
    ASSERT_EQ(clauses.size(), 5u);
    EXPECT_EQ(clauses.text(0), clause_text({{3, {{'o', 0}, {'o', 1}}}, {3, {{'o', 0}, {'o', 2}}}},
                                           {{7, {{'o', 1}, {'o', 2}}}}));
    // Here the two edges share their target x1 and the sources x0 and x2 are made equal. In the
    // functional clause above they share the source.
    EXPECT_EQ(clauses.text(1), clause_text({{3, {{'o', 0}, {'o', 1}}}, {3, {{'o', 2}, {'o', 1}}}},
                                           {{7, {{'o', 0}, {'o', 2}}}}));
    EXPECT_EQ(clauses.text(2), clause_text({{0, {{'o', 0}}}}, {{3, {{'o', 0}, {'o', 0}}}}));
    EXPECT_EQ(clauses.text(3), clause_text({{4, {{'o', 0}, {'d', 1}}}, {4, {{'o', 0}, {'d', 2}}}},
                                           {{9, {{'d', 1}, {'d', 2}}}}));
    EXPECT_EQ(clauses.text(4), clause_text({{5, {{'d', 0}}}}, {{6, {{'d', 0}}}}));
    EXPECT_EQ(ids(clauses.clauses[0].join_order), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(ids(clauses.clauses[2].join_order), std::vector<uint32_t>{0});
    EXPECT_EQ(ids(clauses.clauses[3].join_order), (std::vector<uint32_t>{0, 1}));
    // Only the data variable is passed, because the object argument is x0. The pair form on the
    // next line takes both indices and writes them in the given order, 2 before 1.
    EXPECT_EQ(render_object_data_atom(4, 2), atom_text({4, {{'o', 0}, {'d', 2}}}));
    EXPECT_EQ(render_object_pair_atom(3, 2, 1), atom_text({3, {{'o', 2}, {'o', 1}}}));

    struct Lost {
        ObjectCharacteristicKind kind;
        std::optional<uint32_t> equality;
        std::optional<uint32_t> top;
        const char* message;
    };
    // Each row supplies the predicate its kind does not use and withholds the one it needs, so
    // having the wrong one does not count as a substitute.
    for (const Lost& lost : std::vector<Lost>{
             {ObjectCharacteristicKind::functional, std::nullopt, 0,
              "functional object-property clause lost the equality predicate"},
             {ObjectCharacteristicKind::inverse_functional, std::nullopt, 0,
              "inverse-functional object-property clause lost the equality predicate"},
             {ObjectCharacteristicKind::reflexive, 7, std::nullopt,
              "reflexive object-property clause lost the top concept predicate"}}) {
        NamedClassClauseList none;
        auto status = emit_object_characteristic_clauses(none, 3, lost.equality, lost.top, lost.kind, 0, budget);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, lost.message);
        EXPECT_TRUE(none.empty());
    }
}

TEST(NamedClassDirectClauses, FixedChargesOfFunctionalAndDefinitionClauses) {
    auto budget = roomy_budget();
    NamedClassClauseList clauses;
    ASSERT_TRUE(emit_functional_data_property_clauses(clauses, 4, 9, 2, budget).ok());
    // 180 is the payload: 32 * 3 atoms, 12 * 6 terms, 4 * 2 for the body atoms and 4.
    EXPECT_EQ(budget.owned, clauses.text(0).size() + 128 + 180);
    const uint64_t before = budget.owned;
    ASSERT_TRUE(emit_datatype_definition_clauses(clauses, 5, 6, 3, budget).ok());
    // Taking the difference leaves the second clause alone: 32 * 2 atoms, 12 * 2 terms, 4 for the
    // body atom and 4 make 96.
    EXPECT_EQ(budget.owned - before, clauses.text(1).size() + 128 + 96);
}

}  // namespace named_class_clause_texts_test
}  // namespace tarnwick::encoded::named_classes::emission
