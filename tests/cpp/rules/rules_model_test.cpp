// The clause-program checks: the sample program passes and converts to the
// checked form, and each structural rule is shown by one change to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "input_docs_support.hpp"
#include "rules/ground_atoms.hpp"
#include "rules/model.hpp"
#include "rules/plans.hpp"

namespace tarnwick::rules {
namespace rules_model_test {

using testing::ind;
using testing::var;

// The checked form keeps the input's predicate IDs as vector positions, so the sample's named
// constants index it directly. The size is asserted before any indexing, because a shorter list
// would make the reads below run past its end.
TEST(RulesModel, SampleProgramConvertsToCheckedForm) {
    auto checked = check_clause_program(testing::sample_program());
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    const auto& preds = checked.value().predicates;
    ASSERT_EQ(preds.size(), 13u);
    EXPECT_EQ(preds[testing::kDataRoleP].argument_sorts, (std::vector<SortFlag>{SortFlag::object, SortFlag::data}));
    // Opposites are not part of the input. The check derives them by pairing a concept with the
    // negated concept of the same symbol ID, and it must record the link on both partners. B has
    // no negated partner in the sample, so its link stays empty.
    EXPECT_EQ(preds[testing::kConceptA].opposite_predicate_id, testing::kNotConceptA);
    EXPECT_EQ(preds[testing::kNotConceptA].opposite_predicate_id, testing::kConceptA);
    EXPECT_FALSE(preds[testing::kConceptB].opposite_predicate_id.has_value());
    EXPECT_EQ(preds[testing::kSomeRB].cardinality, 1u);
    const auto& clause = checked.value().clauses[1];
    // A join order lists positions in the body, not predicate IDs. {1, 0} means that body atom 1
    // comes first and atom 0 second, and the conversion must carry it over without sorting it.
    EXPECT_EQ(clause.join_order, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(std::get<Variable>(clause.body[0].arguments[0]).sort, ProgramSort::object);

    // With no predicates and no clauses the numbering and shape rules have nothing to fail on, so
    // an empty program is valid.
    EXPECT_TRUE(check_clause_program(ClauseProgram{}).ok());
}

// The rendered text doubles as the sort key for atoms, so key order, spacing and number format are
// part of the canonical order. The arguments come before the predicate ID in the text and
// therefore decide the order first. A change in the rendering would reorder clause bodies and
// heads.
TEST(RulesModel, AtomJsonFixesCanonicalOrder) {
    Atom atom{4, {Variable{0, ProgramSort::data}, IndividualTerm{3}, DataConstant{1, 2}}};
    EXPECT_EQ(render_rule_atom_json(atom),
              "{\"arguments\":[{\"index\":0,\"schema_version\":1,\"sort\":\"data\",\"type\":\"Variable\"},"
              "{\"individual_id\":3,\"schema_version\":1,\"type\":\"IndividualTerm\"},"
              "{\"data_identity_id\":2,\"schema_version\":1,\"source_literal_id\":1,\"type\":\"DataConstant\"}],"
              "\"predicate_id\":4,\"schema_version\":1,\"type\":\"Atom\"}");
    // The order is a rule between neighbours, so lists of no atoms or one atom meet it.
    EXPECT_TRUE(atoms_strictly_canonical({}));
    EXPECT_TRUE(atoms_strictly_canonical({atom}));
    // Two arguments sort before one (',' < ']'); a repeat is not strictly increasing.
    Atom two{0, {Variable{0, ProgramSort::object}, Variable{1, ProgramSort::object}}};
    Atom one{0, {Variable{0, ProgramSort::object}}};
    EXPECT_TRUE(atoms_strictly_canonical({two, one}));
    EXPECT_FALSE(atoms_strictly_canonical({one, two}));
    EXPECT_FALSE(atoms_strictly_canonical({one, one}));
    // Predicate 10 sorts before 9 as text.
    EXPECT_TRUE(atoms_strictly_canonical({Atom{10, {IndividualTerm{0}}}, Atom{9, {IndividualTerm{0}}}}));
}

// A program whose clauses are decoded for editing; `packed()` writes them back.
struct EditableProgram {
    // Declaration order matters here: `clauses` is initialised from `program`, so `program` must
    // be declared first. Afterwards the two are separate, and an edit to `clauses` reaches the
    // program only when `packed()` runs.
    ClauseProgram program = testing::sample_program();
    std::vector<DLClause> clauses = program.clauses.to_vector();
    // The returned reference points into this object and is valid only as long as it lives.
    // Repeated calls are harmless, since each one writes the same decoded list again.
    const ClauseProgram& packed() {
        program.clauses = clauses;
        return program;
    }
};

// One rule of the check, shown by one edit. The message is compared as a whole, so a case also
// fixes which rule is reported when its edit happens to break several.
struct Case {
    const char* name;
    std::function<void(EditableProgram&)> mutate;
    const char* message;
};

class ClauseProgramMutation : public ::testing::TestWithParam<Case> {};

// The sample program with its clauses cut to the first `kept`: a base the
// whole sample program (and each change to it) extends.
std::shared_ptr<const CheckedProgramBase> sample_base(size_t kept) {
    // Only the clauses are cut; the predicates stay complete. The size is capped because `resize`
    // with a larger number would append default clauses to the sample.
    ClauseProgram program = testing::sample_program();
    std::vector<DLClause> clauses = program.clauses.to_vector();
    clauses.resize(std::min(kept, clauses.size()));
    program.clauses = clauses;
    auto base = check_program_base(program);
    // A function that returns a value cannot use the ASSERT macros, so a failure is recorded here
    // and passed on as a null pointer, which callers must test before they dereference it.
    EXPECT_TRUE(base.ok());
    return base.ok() ? base.value() : nullptr;
}

// Runs each case first as a whole check and then as an extension of four bases, with 0 to 3 sample
// clauses. The extending check may reuse work done for the base, but it must not let that work
// hide a change.
TEST_P(ClauseProgramMutation, FailsWithItsMessage) {
    EditableProgram p;
    GetParam().mutate(p);
    auto result = check_clause_program(p.packed());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().message);
    EXPECT_EQ(result.error().code, "NATIVE_WIRE_INVALID");
    EXPECT_EQ(result.error().kind, lib::ExceptionKind::BackendMismatchError);
    EXPECT_TRUE(result.error().details.empty());
    // Checked as an extension of a base whose clauses the change may or may
    // not touch, the program fails the same way.
    for (size_t kept = 0; kept <= 3; ++kept) {
        // The same edit can fall on either side of the cut. An edit to clause 2, for example,
        // touches a new clause when 2 are kept and one the base already holds when 3 are kept.
        // Edits to predicates touch the shared part for each cut.
        auto base = sample_base(kept);
        ASSERT_TRUE(base);
        auto extended = check_clause_program(p.packed(), *base);
        ASSERT_FALSE(extended.ok()) << "kept " << kept;
        EXPECT_EQ(extended.error().message, GetParam().message) << "kept " << kept;
        EXPECT_EQ(extended.error().code, "NATIVE_WIRE_INVALID");
    }
}

// P edits the program's own predicate, while C edits the decoded clause, which takes effect
// through `packed()`. Neither checks the index, and a reference from C is no longer valid once a
// clause is appended.
Predicate& P(EditableProgram& p, uint32_t id) { return p.program.predicates[id]; }
DLClause& C(EditableProgram& p, uint32_t id) { return p.clauses[id]; }

// An edit that would break a second rule by accident also repairs the related fields, such as the
// join order or the head variables. Keep to this when adding a case, or the message of another
// rule may come first.
const Case kCases[] = {
    // Logical-opposite pairing.
    {"duplicate_positive_identity", [](EditableProgram& p) { P(p, testing::kConceptB).symbol_id = 0; },
     "input program contains duplicate logical-opposite predicate identities"},
    // Predicate and clause shapes.
    {"signature", [](EditableProgram& p) { P(p, testing::kDataRoleP).argument_sorts = {ProgramSort::data, ProgramSort::data}; },
     "predicate argument signature does not match its kind"},
    {"atom_without_arguments", [](EditableProgram& p) { C(p, 0).head[0].arguments.clear(); },
     "rule atoms must have positive arity"},
    {"body_unsorted", [](EditableProgram& p) { std::swap(C(p, 1).body[0], C(p, 1).body[1]); },
     "clause body atoms must be canonically sorted and unique"},
    {"head_repeated", [](EditableProgram& p) { C(p, 1).head[1] = C(p, 1).head[0]; },
     "clause head atoms must be canonically sorted and unique"},
    {"provenance_empty", [](EditableProgram& p) { C(p, 0).provenance_ids.clear(); },
     "clause provenance IDs must be nonempty, sorted, and unique"},
    {"join_order_repeat", [](EditableProgram& p) { C(p, 1).join_order = {1, 1}; },
     "join order must be a permutation of the canonical body"},
    // Per-predicate field rules.
    {"predicate_ids", [](EditableProgram& p) { P(p, 12).predicate_id = 13; }, "predicate IDs must be dense and ordered"},
    {"symbol_on_role", [](EditableProgram& p) { P(p, testing::kRoleR).symbol_id = 0; },
     "symbol IDs are required exactly for concept, nominal, and data-range predicates"},
    {"zero_cardinality", [](EditableProgram& p) { P(p, testing::kSomeRB).cardinality = 0; },
     "cardinality predicates require positive cardinality, role, and filler IDs"},
    {"filler_on_concept_with_role", [](EditableProgram& p) {
         // All three fields are set together because a cardinality alone on a concept passes, as
         // EdgeCasesThatPass shows. The role ID is out of place on a concept too, so the expected
         // message also fixes that the cardinality and filler rule is reported before the role
         // rule.
         auto& b = P(p, testing::kConceptB);
         b.role_id = 0;
         b.cardinality = 1;
         b.filler_predicate_id = 0;
     }, "cardinality and filler IDs are reserved for cardinality predicates"},
    {"role_on_equality", [](EditableProgram& p) { P(p, testing::kEquality).role_id = 0; },
     "role IDs are required exactly for role and cardinality predicates"},
    {"automaton_annotation", [](EditableProgram& p) { P(p, testing::kAutomatonState).annotation = {0}; },
     "automaton-state annotation requires component and state IDs"},
    {"nominal_unsorted", [](EditableProgram& p) { P(p, testing::kNominalAB).annotation = {1, 0}; },
     "nominal annotation IDs must be nonempty, sorted, and unique"},
    {"data_at_least_repeat", [](EditableProgram& p) { P(p, testing::kSomeDataP).annotation = {0, 1, 0}; },
     "data at-least annotations must list unique role IDs beginning with role_id"},
    {"annotation_on_concept", [](EditableProgram& p) { P(p, testing::kConceptB).annotation = {1}; },
     "predicate annotation is not valid for this predicate kind"},
    {"internal_key_on_concept", [](EditableProgram& p) { P(p, testing::kConceptB).internal_key = "k"; },
     "internal keys are required exactly for strategy predicates"},
    {"ordering_key_sort", [](EditableProgram& p) { P(p, testing::kOrderGuard).internal_key = "canonical-data-order"; },
     "ordering-guard internal key does not match its term sort"},
    // Clause IDs.
    {"clause_ids", [](EditableProgram& p) { C(p, 2).clause_id = 5; }, "clause IDs must be dense and ordered"},
    // Fillers.
    {"own_filler", [](EditableProgram& p) { P(p, testing::kSomeRB).filler_predicate_id = testing::kSomeRB; },
     "a cardinality predicate cannot be its own filler"},
    {"filler_dangling", [](EditableProgram& p) { P(p, testing::kSomeRB).filler_predicate_id = 40; }, "predicate ID is dangling"},
    {"filler_incompatible", [](EditableProgram& p) { P(p, testing::kSomeRB).filler_predicate_id = testing::kRoleR; },
     "cardinality predicate has an incompatible filler predicate"},
    {"data_filler_arity", [](EditableProgram& p) { P(p, testing::kSomeDataP).annotation = {0, 1}; },
     "cardinality predicate has an incompatible filler predicate"},
    // Clause atoms.
    {"duplicate_clause", [](EditableProgram& p) { p.clauses.push_back(p.clauses[0]); p.clauses.back().clause_id = 3; },
     "clauses must have unique semantic identities"},
    {"tautology", [](EditableProgram& p) { C(p, 0).head = C(p, 0).body; },
     "tautological clauses must be removed"},
    {"atom_predicate_dangling", [](EditableProgram& p) { C(p, 0).head[0].predicate_id = 13; }, "predicate ID is dangling"},
    {"atom_arity", [](EditableProgram& p) { C(p, 0).head[0].predicate_id = testing::kRoleR; },
     "atom arity does not match its predicate"},
    {"individual_at_data_position", [](EditableProgram& p) { C(p, 0).head[0] = Atom{testing::kRangeD, {ind(0)}}; },
     "atom argument sorts do not match its predicate"},
    {"equality_unordered", [](EditableProgram& p) { C(p, 2).head[0].arguments = {var(1), var(0)}; },
     "equality and inequality arguments must be canonically ordered"},
    {"ordering_guard_equal_arguments", [](EditableProgram& p) { C(p, 2).body[0].arguments = {var(0), var(0)}; },
     "ordering-guard arguments must be in strict canonical order"},
    {"ordering_guard_in_head", [](EditableProgram& p) { C(p, 1).head = {Atom{testing::kOrderGuard, {var(0), var(1)}}}; },
     "ordering guards cannot occur in clause heads"},
    {"variable_with_two_sorts", [](EditableProgram& p) {
         // The atom itself is well formed, since this predicate takes a data argument. The
         // conflict appears only across atoms, because the body uses the same variable ID as an
         // object.
         C(p, 0).head[0] = Atom{testing::kRangeD, {var(0, ProgramSort::data)}};
     }, "one variable ID cannot have object and data sorts"},
    {"numbering_starts_at_one", [](EditableProgram& p) {
         // Body and head move to x1 together, so the head variable is still bound by the body.
         // What remains wrong is that x0 never occurs.
         C(p, 0).body[0].arguments = {var(1)};
         C(p, 0).head[0].arguments = {var(1)};
     }, "clause variables must follow canonical first-occurrence numbering"},
    {"ten_variables_out_of_first_occurrence_order", [](EditableProgram& p) {
         // r(x1, x0) sorts before B(x1) as text, so only the numbering is wrong.
         C(p, 1).body = {Atom{testing::kRoleR, {var(1), var(0)}}, Atom{testing::kConceptB, {var(1)}}};
         // The head uses x1, which the body binds, and the sample's join order {1, 0} still fits
         // two atoms. The walk meets x1 where the first new variable has to be x0.
         C(p, 1).head = {Atom{testing::kConceptA, {var(1)}}};
     }, "clause variables must follow canonical first-occurrence numbering"},
    {"wide_index_without_the_smaller_ones", [](EditableProgram& p) {
         // An index of 10 does not excuse a clause from dense numbering: x0 to x9 are missing
         // here. The relaxed rule for wide clauses is shown in
         // ClausesBeyondTenVariablesNeedOnlyDenseNumbering.
         C(p, 0).body[0].arguments = {var(10)};
         C(p, 0).head[0].arguments = {var(10)};
     }, "clause variables must follow canonical first-occurrence numbering"},
    {"head_variable_only_in_guard", [](EditableProgram& p) {
         // x0 is bound by the named-individual atom, but x1 stands only in the guard, and a guard
         // compares values without supplying them. The join order is rewritten for the new
         // two-atom body so that the permutation rule holds.
         auto& c = C(p, 2);
         c.body = {Atom{testing::kOrderGuard, {var(0), var(1)}}, Atom{testing::kNamedInd, {var(0)}}};
         c.join_order = {0, 1};
     }, "head variables must be range-restricted by the body"},
};

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(RulesModel, ClauseProgramMutation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RulesModel, EdgeCasesThatPass) {
    // A concept carrying a cardinality without a role: the checked form drops it.
    EditableProgram p;
    P(p, testing::kConceptB).cardinality = 4;
    auto checked = check_clause_program(p.packed());
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    EXPECT_FALSE(checked.value().predicates[testing::kConceptB].cardinality.has_value());

    // An equality whose two arguments are one variable.
    p = EditableProgram{};
    // Equality arguments need to be ordered but may coincide, unlike those of an ordering guard,
    // where the order is strict and x0 with x0 is refused.
    C(p, 0).head[0] = Atom{testing::kEquality, {var(0), var(0)}};
    EXPECT_TRUE(check_clause_program(p.packed()).ok());

    // A negated predicate without a positive twin has no opposite.
    p = EditableProgram{};
    // A has symbol 0, so moving not-A to symbol 7 parts the two. The link must then be absent
    // instead of pointing at a concept with another symbol.
    P(p, testing::kNotConceptA).symbol_id = 7;
    checked = check_clause_program(p.packed());
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    EXPECT_FALSE(checked.value().predicates[testing::kNotConceptA].opposite_predicate_id.has_value());
}

// B(x0) :- A(x0), r(x0, individual k): distinct clauses, one per k.
DLClause numbered_clause(uint32_t id, uint32_t k) {
    // The body is just A(x0), and k appears in the head atom r(x0, individual k). Two of these
    // clauses with different k thus share their body, join order and provenance and differ in the
    // head alone.
    DLClause c;
    c.clause_id = id;
    c.body = {Atom{testing::kConceptA, {var(0)}}};
    c.head = {Atom{testing::kRoleR, {var(0), ind(k)}}};
    c.join_order = {0};
    c.provenance_ids = {0};
    return c;
}

// Uses enough clauses that the repeat and its twin lie far apart, and fixes which error wins: the
// one met first when the clauses are walked in order.
TEST(RulesModel, RepeatedIdentitiesAreFoundAmongManyClausesWhereTheWalkMeetsThem) {
    auto program_with = [](std::vector<DLClause> extra) {
        EditableProgram p;
        for (DLClause& c : extra) {
            // Renumbering by position keeps the IDs dense, whatever ID the caller gave. The sample
            // has three clauses, so the first extra one gets ID 3.
            c.clause_id = static_cast<uint32_t>(p.clauses.size());
            p.clauses.push_back(std::move(c));
        }
        auto checked = check_clause_program(p.packed());
        // An accepted program yields an empty string, so success and the exact error can be
        // compared in the same way below.
        return checked.ok() ? std::string() : checked.error().message;
    };
    std::vector<DLClause> many;
    for (uint32_t k = 0; k < 3000; ++k) many.push_back(numbered_clause(0, k));
    EXPECT_EQ(program_with(many), "");
    const std::string repeated = "clauses must have unique semantic identities";
    // A repeat far from its twin, at the end.
    std::vector<DLClause> with_repeat = many;
    // The copy lands at position 3000 and gets an ID of its own. It still counts as a repeat,
    // which shows that the clause ID is not part of the identity.
    with_repeat.push_back(many[1234]);
    EXPECT_EQ(program_with(with_repeat), repeated);
    // A clause before the repeat that fails its own check is reported first;
    // one after it is not.
    std::vector<DLClause> broken_before = with_repeat;
    // Position 2000 lies between the twin at 1234 and the repeat at 3000, so the walk reaches the
    // arity error before the repeat exists for it.
    broken_before[2000].head[0].predicate_id = testing::kConceptA;  // arity 1 for two arguments
    EXPECT_EQ(program_with(broken_before), "atom arity does not match its predicate");
    std::vector<DLClause> broken_after = many;
    // Position 60 now repeats position 50, and the walk stops there without reaching the broken
    // clause at 2000. A check that tested all arities first and identities afterwards would report
    // the wrong error.
    broken_after[60] = many[50];
    broken_after[2000].head[0].predicate_id = testing::kConceptA;
    EXPECT_EQ(program_with(broken_after), repeated);
    // Equal atoms in another join order are another identity.
    DLClause ordered = numbered_clause(0, 0);
    // r(x0, x1) sorts before B(x1) because its first argument has the smaller index, and the
    // variables are met as x0 then x1. Both join orders are therefore valid and the clauses differ
    // in nothing else.
    ordered.body = {Atom{testing::kRoleR, {var(0), var(1)}}, Atom{testing::kConceptB, {var(1)}}};
    ordered.head = {Atom{testing::kConceptA, {var(0)}}};
    ordered.join_order = {0, 1};
    DLClause reordered = ordered;
    reordered.join_order = {1, 0};
    EXPECT_EQ(program_with({ordered, reordered}), "");
    // The third clause equals the first, not its neighbour, so comparing adjacent clauses would
    // miss it.
    EXPECT_EQ(program_with({ordered, reordered, ordered}), repeated);
}

// Twenty variables, x0 to x19, force a change of the structure that records sorts in the middle of
// a clause. The object sort noted for x2 must survive that change, or the conflict in the last
// atom would go unseen.
TEST(RulesModel, VariableSortsAreTrackedPastSixteenVariables) {
    // r(x0, x1), ..., r(x18, x19), P(x9, d2): in text order P comes last,
    // when the variables have outgrown the small table, and x2 was met
    // as an object while they still fitted it.
    auto chain_with_data_tail = [](ProgramSort tail) {
        EditableProgram p;
        DLClause& c = C(p, 0);
        c.body.clear();
        c.join_order.clear();
        // The links are built in numeric order and sorted afterwards. r(x1, x2) stays second, so
        // x2 is recorded when just three variables are known. P(x9, x2) ends up after r(x9, x10),
        // because "10" comes before "2" as text.
        for (uint32_t i = 0; i < 19; ++i) c.body.push_back(Atom{testing::kRoleR, {var(i), var(i + 1)}});
        c.body.push_back(Atom{testing::kDataRoleP, {var(9), var(2, tail)}});
        std::sort(c.body.begin(), c.body.end(),
                  [](const Atom& a, const Atom& b) { return render_rule_atom_json(a) < render_rule_atom_json(b); });
        // The sample's own order was cleared above, so this writes one position for each of the 20
        // atoms. Without it the permutation rule would fail first.
        for (uint32_t i = 0; i < c.body.size(); ++i) c.join_order.push_back(i);
        c.head = {Atom{testing::kConceptB, {var(0)}}};
        auto checked = check_clause_program(p.packed());
        return checked.ok() ? std::string() : checked.error().message;
    };
    // As an object, x2 agrees with its earlier uses but not with the data position of the
    // predicate. This mismatch between atom and predicate is the error that must be reported here.
    EXPECT_EQ(chain_with_data_tail(ProgramSort::object), "atom argument sorts do not match its predicate");
    // With the data sort it fits the predicate but not the earlier uses.
    EXPECT_EQ(chain_with_data_tail(ProgramSort::data), "one variable ID cannot have object and data sorts");
}

TEST(RulesModel, ClausesBeyondTenVariablesNeedOnlyDenseNumbering) {
    // r(x0, x1), ..., r(x(n-1), xn) -> B(x0) with its atoms in text order:
    // past ten links x10 is met before x2, so first-occurrence numbering and
    // text order cannot both hold.
    auto chain = [](uint32_t links, uint32_t last) {
        EditableProgram p;
        DLClause& c = C(p, 0);
        c.body.clear();
        c.join_order.clear();
        // The final link ends in `last` instead of the next number, which lets a caller leave a
        // gap. chain(11, 12) uses x0 to x10 and then x12, while chain(11, 11) ends in x11 and is
        // dense.
        for (uint32_t i = 0; i < links; ++i)
            c.body.push_back(Atom{testing::kRoleR, {var(i), var(i + 1 == links ? last : i + 1)}});
        // In text order r(x10, x11) falls between r(x1, x2) and r(x2, x3). The variables of
        // chain(11, 11) are thus met as 0, 1, 2, 10, 11, 3 and so on, which the check has to
        // accept.
        std::sort(c.body.begin(), c.body.end(),
                  [](const Atom& a, const Atom& b) { return render_rule_atom_json(a) < render_rule_atom_json(b); });
        for (uint32_t i = 0; i < links; ++i) c.join_order.push_back(i);
        c.head = {Atom{testing::kConceptB, {var(0)}}};
        auto checked = check_clause_program(p.packed());
        return checked.ok() ? std::string() : checked.error().message;
    };
    const std::string numbering = "clause variables must follow canonical first-occurrence numbering";
    EXPECT_EQ(chain(9, 9), "");   // ten variables: text order is numeric order
    EXPECT_EQ(chain(11, 11), "");  // twelve, dense, not by first occurrence
    // Seventeen variables, so the dense numbering is also tested past the sixteen that the small
    // sort table holds.
    EXPECT_EQ(chain(16, 16), "");
    EXPECT_EQ(chain(11, 12), numbering);  // x11 missing
    EXPECT_EQ(chain(9, 10), numbering);   // x9 missing
}

// The helper is called directly, with atoms in plain index order, so it must not rely on its input
// being in canonical order.
TEST(RulesModel, TautologyOfLargeClausesIsFoundWithoutPairwiseComparison) {
    // Above the pairwise threshold the body is sorted and searched; both ways
    // must agree, including on atoms that differ only in a variable's sort.
    std::vector<Atom> body, head;
    for (uint32_t i = 0; i < 200; ++i) body.push_back(Atom{i % 7, {Variable{i, ProgramSort::object}}});
    // The shift by 1000 keeps the head variables apart from those of the body, so no atom is
    // shared although the predicate IDs repeat.
    for (uint32_t i = 0; i < 200; ++i) head.push_back(Atom{i % 7, {Variable{i + 1000, ProgramSort::object}}});
    EXPECT_FALSE(clause_has_tautology(body, head));
    // 150 % 7 is 3, so this has the predicate and index of body[150] but the data sort. A search
    // key without the sort would wrongly report a tautology here.
    head.push_back(Atom{150 % 7, {Variable{150, ProgramSort::data}}});
    EXPECT_FALSE(clause_has_tautology(body, head));
    head.push_back(Atom{150 % 7, {Variable{150, ProgramSort::object}}});
    EXPECT_TRUE(clause_has_tautology(body, head));
    // A small clause takes the pairwise way. The shared atom is second in the head, so looking at
    // the first head atom alone would not find it.
    EXPECT_TRUE(clause_has_tautology({body[3]}, {head[0], body[3]}));
}

TEST(RulesModel, EqualityHelpers) {
    ClauseProgram a = testing::sample_program();
    ClauseProgram b = testing::sample_program();
    // The last argument is how many leading predicates to compare. With 12 the altered predicate
    // 12 lies outside the compared prefix, with 13 it lies inside, and 14 is more than the lists
    // hold and must give false.
    EXPECT_TRUE(predicate_lists_equal(a.predicates, b.predicates, 13));
    b.predicates[12].internal_key = "other";
    EXPECT_TRUE(predicate_lists_equal(a.predicates, b.predicates, 12));
    EXPECT_FALSE(predicate_lists_equal(a.predicates, b.predicates, 13));
    EXPECT_FALSE(predicate_lists_equal(a.predicates, b.predicates, 14));

    RoleModelIR copy = clone_role_model(a.role_model);
    EXPECT_TRUE(role_models_equal(copy, a.role_model));
    // This transition has no role ID in the sample. Setting it to 0 tells apart a comparison of
    // optionals from one that reads an absent value as 0.
    copy.automata[0].transitions[1].role_id = 0;  // an absent label equals only an absent label
    EXPECT_FALSE(role_models_equal(copy, a.role_model));
    EXPECT_TRUE(clone_datatype_model(a.datatype_model) == a.datatype_model);
}

// Grounding looks up each argument in the table for its type and keeps the argument order. The
// tables are indexed by ID, so a handle's position matters, not its contents.
TEST(RulesModel, GroundAtomsMapOntoNodes) {
    // Tables by ID: individuals 0 and 1, data identity 0.
    const std::vector<store::NodeHandle> individuals = {{4, 1}, {5, 2}};
    const std::vector<store::NodeHandle> identities = {{9, 1}};
    // Individual 1 gives {5, 2}. The literal has source ID 3 and identity ID 0, and the identity
    // selects {9, 1}; using the source ID as an index would run past the single entry.
    auto grounded = ground_rule_atom(GroundAtom{testing::kDataRoleP, {ind(1), testing::lit(3, 0)}, {0}}, individuals,
                                     identities);
    ASSERT_TRUE(grounded.ok()) << grounded.error().message;
    EXPECT_EQ(grounded.value().nodes, (std::vector<store::NodeHandle>{{5, 2}, {9, 1}}));
    struct Case {
        GroundAtom atom;
        const char* message;
    } cases[] = {
        {GroundAtom{0, {}, {0}}, "ground rule atoms must have positive arity"},
        {GroundAtom{0, {var(0)}, {0}}, "validated ground atom unexpectedly contains a variable"},
        {GroundAtom{0, {ind(2)}, {0}}, "ground individual ID is dangling"},
        {GroundAtom{5, {ind(0), testing::lit(0, 1)}, {0}}, "ground data identity ID is dangling"},
    };
    // The dangling cases use the first ID past the end, 2 for two individuals and 1 for one
    // identity, where an off-by-one bound would show.
    for (const auto& c : cases) {
        auto result = ground_rule_atom(c.atom, individuals, identities);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().code, "NATIVE_WIRE_INVALID");
    }
}

}  // namespace rules_model_test
}  // namespace tarnwick::rules

namespace tarnwick::rules {
namespace rules_model_test {

// ASSERT leaves only this helper, not the calling test. `where` names the round, so a failure can
// be traced to its seeded program.
void expect_same_check(const NativeResult<CheckedRuleProgram>& a, const NativeResult<CheckedRuleProgram>& b,
                       const std::string& where) {
    ASSERT_EQ(a.ok(), b.ok()) << where;
    // A failed result has no value to read, so the errors are compared and the function returns
    // before `value()` is called.
    if (!a.ok()) {
        EXPECT_EQ(a.error().message, b.error().message) << where;
        EXPECT_EQ(a.error().code, b.error().code) << where;
        return;
    }
    const auto &x = a.value(), &y = b.value();
    ASSERT_EQ(x.predicates.size(), y.predicates.size()) << where;
    for (size_t i = 0; i < x.predicates.size(); ++i) {
        // The opposite ID matters most here, since a new predicate can give a base predicate an
        // opposite it did not have when the base was checked.
        const CheckedPredicate &p = x.predicates[i], &q = y.predicates[i];
        EXPECT_TRUE(p.argument_sorts == q.argument_sorts && p.annotation == q.annotation &&
                    p.internal_key == q.internal_key && p.symbol_id == q.symbol_id && p.role_id == q.role_id &&
                    p.cardinality == q.cardinality && p.filler_predicate_id == q.filler_predicate_id &&
                    p.opposite_predicate_id == q.opposite_predicate_id && p.predicate_id == q.predicate_id &&
                    p.kind == q.kind)
            << where << " predicate " << i;
    }
    ASSERT_EQ(x.clauses.size(), y.clauses.size()) << where;
    for (size_t i = 0; i < x.clauses.size(); ++i) {
        const CheckedClause &c = x.clauses[i], &d = y.clauses[i];
        EXPECT_TRUE(c.body == d.body && c.head == d.head && c.provenance_ids == d.provenance_ids &&
                    c.join_order == d.join_order && c.clause_id == d.clause_id)
            << where << " clause " << i;
    }
}

// Seeded extensions of the sample program as a query's overlay makes them:
// new predicates (some the logical opposites of the base's, which changes
// the base's checked predicates), provenance added to base clauses, new
// clauses (some repeating a base clause, a tautology, out of order, over a
// new predicate or naming an individual), checked against the base and on
// their own with the same result, error or checked program.
TEST(RulesModel, ExtendingCheckEqualsTheWholeCheck) {
    // The seed is fixed and numbers are drawn by remainder, not through a library distribution,
    // whose results may differ between platforms. Adding or moving a draw changes the programs of
    // later rounds.
    std::mt19937 rng(20261215);
    const ProgramSort O = ProgramSort::object;
    int passed = 0, failed = 0;
    for (int round = 0; round < 400; ++round) {
        const size_t kept = rng() % 4;
        auto base = sample_base(kept);
        ASSERT_TRUE(base);
        ClauseProgram program = testing::sample_program();
        std::vector<DLClause> clauses = program.clauses.to_vector();
        // Cut to the same length as the base, so that the program starts with the base's clauses
        // and whatever follows is new.
        clauses.resize(kept);
        const uint32_t first_new = static_cast<uint32_t>(program.predicates.size());
        const uint32_t added_predicates = rng() % 3;
        for (uint32_t k = 0; k < added_predicates; ++k) {
            Predicate p;
            p.predicate_id = first_new + k;
            p.argument_sorts = {O};
            switch (rng() % 3) {
                case 0: p.kind = PredicateKind::negated_concept; p.symbol_id = 1; break;  // opposite of B
                // 5 + k gives two added concepts different symbols, so they do not clash with each
                // other.
                case 1: p.kind = PredicateKind::concept_; p.symbol_id = 5 + k; break;
                default: p.kind = PredicateKind::negated_concept; p.symbol_id = 0; break;  // repeats not-A
            }
            program.predicates.push_back(p);
        }
        // Base clauses keep their atoms but may come with other provenance, so a match with the
        // base does not settle that field. {0, 1, 7} is valid, while {7, 2} is unsorted and must
        // still be refused.
        for (DLClause& c : clauses)
            if (rng() % 3 == 0) c.provenance_ids = rng() % 5 == 0 ? IdList{7, 2} : IdList{0, 1, 7};
        const uint32_t added_clauses = rng() % 4;
        const std::vector<uint32_t> concepts{testing::kConceptA, testing::kConceptB, testing::kNotConceptA};
        for (uint32_t k = 0; k < added_clauses; ++k) {
            DLClause c;
            c.clause_id = static_cast<uint32_t>(clauses.size());
            c.join_order = {0};
            c.provenance_ids = {2};
            const uint32_t pool = static_cast<uint32_t>(concepts.size()) + added_predicates;
            // Draws from the three sample concepts and then from the added predicates. With two
            // added the pool is 5, and i = 4 gives first_new + 1, which is 14.
            auto pick = [&] {
                const uint32_t i = rng() % pool;
                return i < concepts.size() ? concepts[i] : first_new + (i - static_cast<uint32_t>(concepts.size()));
            };
            const uint32_t body = pick(), head = pick();
            c.body = {Atom{body, {var(0)}}};
            // When body and head draw the same predicate, x0 makes the clause a tautology, but
            // individual 0 does not.
            c.head = {Atom{head, {rng() % 6 == 0 ? ind(0) : var(0)}}};
            if (rng() % 8 == 0) {
                // A repeat of a sample clause, under other provenance.
                const auto sample = testing::sample_program().clauses.to_vector();
                // The copy repeats a clause when its original is among those kept or was added
                // earlier in the round. Otherwise, for instance with nothing kept, it is a new
                // clause. The copied ID is replaced because it belongs to the original's position.
                c = sample[rng() % sample.size()];
                c.clause_id = static_cast<uint32_t>(clauses.size());
                c.provenance_ids = {3};
            }
            // Leaves a gap in the numbering at this clause. The next clause takes its ID from the
            // list size again, so the error does not spread.
            if (rng() % 10 == 0) c.clause_id += 1;
            clauses.push_back(std::move(c));
        }
        program.clauses = clauses;
        auto whole = check_clause_program(program);
        (whole.ok() ? passed : failed) += 1;
        expect_same_check(check_clause_program(program, *base), whole, "round " + std::to_string(round));
        if (!whole.ok()) continue;
        // Compiled with the base's plans, the rules are those compiled
        // without them.
        auto known = collect_known_plans(checked_program_of(*base));
        ASSERT_TRUE(known.ok());
        PlanCompileWork work;
        // Both calls compile the same checked program, and the second may take plans from the
        // base. A reused plan must fit the extended program exactly, so plans, unconditional
        // clauses and the index by delta predicate are all compared.
        auto fresh = compile_hyperresolution_rules(whole.value(), {}, {}, RuleLimits{}, false);
        auto reused = compile_hyperresolution_rules(whole.value(), {}, {}, RuleLimits{}, false, work, &known.value());
        ASSERT_EQ(fresh.ok(), reused.ok()) << "round " << round;
        if (!fresh.ok()) continue;
        EXPECT_EQ(fresh.value().plans, reused.value().plans) << "round " << round;
        EXPECT_EQ(fresh.value().unconditional_clause_ids, reused.value().unconditional_clause_ids);
        EXPECT_EQ(fresh.value().plans_by_delta_predicate, reused.value().plans_by_delta_predicate);
    }
    // Guards the generator itself: if a change made nearly all 400 rounds pass or fail, one side
    // of the comparison would hardly be tested.
    EXPECT_GT(passed, 40);
    EXPECT_GT(failed, 40);
}

}  // namespace rules_model_test
}  // namespace tarnwick::rules
