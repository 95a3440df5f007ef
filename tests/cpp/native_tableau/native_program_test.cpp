// Instantiation of clause programs into engine states: the nodes it creates,
// what it asserts, the refusals of malformed programs, the existential role
// sentinels, the blocking plan by mode, and the datatype phase's refusal of
// data constraints it cannot decide yet.
#include <gtest/gtest.h>

#include <limits>

#include "native_tableau/datatype_phase.hpp"
#include "native_tableau_support.hpp"
#include "semantic_solver_support.hpp"

namespace native_test {
namespace native_program_test {

// Three individuals, 0 to 2, and one clause over A and B. The positive facts are A(0) and R(0, 1),
// the negative one is NotB(2), and the ground disjunction offers A(1) or C(1). The tests below
// count on these ids.
ProgramSketch small_spec() {
    return ProgramSketch{3, {{{at(A, {v(0)})}, {at(B, {v(0)})}}}, {fact(A, {0}), fact(R, {0, 1})}, {fact(NotB, {2})},
                       {{fact(A, {1}), fact(C, {1})}}};
}

// The vocabulary without its at-least predicates (the last three).
ClauseProgram without_at_least(ClauseProgram program) {
    // A predicate's id is its position in this vector, so cutting from the end leaves the ids of
    // the others as they were.
    program.predicates.resize(SomeRB);
    return program;
}

TEST(NativeProgram, InstantiationCreatesNodesAndAssertsTheProgram) {
    const ClauseProgram program = build_program(small_spec());
    // The flags go by individual id: 0 and 1 are OWL named individuals and 2 is not, which the
    // loop over the nodes checks.
    auto state = native_tableau::instantiate_native_program(program, {1, 1, 0}, fresh_cancellation(), {});
    ASSERT_TRUE(state.ok()) << error_of(state);
    const native_tableau::EngineState& s = *state.value();
    ASSERT_EQ(s.source_individual_nodes.size(), 3u);
    for (const auto& [id, handle] : s.source_individual_nodes) {
        auto node = store::get_active_node(s.tableau.core.nodes, handle);
        ASSERT_TRUE(node.ok());
        EXPECT_EQ(node.value()->kind, store::NodeKind::root);
        EXPECT_EQ(node.value()->source_individual_id, id);
        EXPECT_EQ(node.value()->is_owl_named_individual, id != 2) << "individual " << id;
    }
    EXPECT_TRUE(s.data_value_nodes.empty());
    EXPECT_TRUE(s.engine.initialized);
    // Facts of both polarities are rows; the disjunction waits in its queue.
    const store::NodeHandle n0 = s.source_individual_nodes.at(0), n2 = s.source_individual_nodes.at(2);
    // Looks up rows whose argument 0 is the given node. A failed lookup counts as zero rows, so it
    // shows as a wrong count below.
    auto rows_of = [&](uint32_t predicate, store::NodeHandle node) {
        store::FactBinding key[] = {{0, node}};
        auto rows = store::find_fact_candidates(s.tableau, predicate, key);
        return rows.ok() ? rows.value().size() : size_t(0);
    };
    EXPECT_EQ(rows_of(A, n0), 1u);
    EXPECT_EQ(rows_of(NotB, n2), 1u);
    EXPECT_EQ(s.tableau.core.disjunction_queue.size(), 1u);
    // NotB has a row in the tableau but is not listed here: the set holds the positive named
    // concepts.
    EXPECT_EQ(s.named_concept_predicates, (std::set<uint32_t>{A, B, C}));
    EXPECT_TRUE(store::check_tableau_state_invariants(s.tableau).ok());
}

TEST(NativeProgram, MalformedProgramsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(ClauseProgram&)> spoil;
        const char* message;
    };
    // The returned function keeps the kind by value because it runs after this call has ended. It
    // removes every domain of that kind.
    auto drop_domain = [](rules::SymbolDomainKind kind) {
        return [kind](ClauseProgram& p) {
            auto& d = p.symbol_domains;
            d.erase(std::remove_if(d.begin(), d.end(), [&](const rules::SymbolDomain& x) { return x.kind == kind; }),
                    d.end());
        };
    };
    // Each row makes one change to a program that the test above shows to be accepted, so the
    // message can be put down to that change. The aliasing row depends on the at-least predicates
    // of the vocabulary; without them equal top and bottom roles are accepted, as the sentinel
    // test shows. Individual 9 is unknown because the ids end at 2.
    const Case cases[] = {
        {"no data_value domain", drop_domain(rules::SymbolDomainKind::data_value),
         "input program is missing a symbol domain"},
        {"no individual domain", drop_domain(rules::SymbolDomainKind::individual),
         "input program is missing a symbol domain"},
        {"no class_expression domain", drop_domain(rules::SymbolDomainKind::class_expression),
         "class-expression symbol domain is absent"},
        {"dangling class expression", [](ClauseProgram& p) { p.predicates[C].symbol_id = 7; },
         "concept predicate class-expression ID is dangling"},
        {"aliased top and bottom with an at-least predicate",
         [](ClauseProgram& p) { p.role_model.bottom_object_role_id = p.role_model.top_object_role_id; },
         "object existential program aliases top and bottom roles"},
        {"fact over an unknown individual",
         [](ClauseProgram& p) { p.positive_facts = rules::GroundAtomTable({fact(A, {9})}); },
         "ground individual ID is dangling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for every row, so that one row's damage does not carry over.
        ClauseProgram program = build_program(small_spec());
        c.spoil(program);
        auto state = native_tableau::instantiate_native_program(program, {}, fresh_cancellation(), {});
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().message, c.message);
        EXPECT_EQ(state.error().code, "NATIVE_WIRE_INVALID");
    }
}

TEST(NativeProgram, InterruptedInstantiationBuildsNothing) {
    auto cancellation = fresh_cancellation();
    // The interrupt is set before the call, so instantiation has to notice it by itself. The error
    // kind is checked because a malformed program also yields an error.
    ASSERT_TRUE(cancellation->interrupt(std::string("stop")).ok());
    auto state = native_tableau::instantiate_native_program(build_program(small_spec()), {}, cancellation, {});
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().kind, lib::ExceptionKind::ReasonerInterruptedError);
}

TEST(NativeProgram, ExistentialRoleSentinels) {
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    struct Case {
        uint32_t top, bottom;
        bool with_at_least;
        std::optional<uint32_t> handed_bottom;  // none: refused
    };
    // Distinct roles pass through unchanged. Equal ones are separated if there is no at-least
    // predicate: 4 and 4 hand out 5 as bottom, one above top. At the largest uint32_t that step
    // would wrap to 0, so bottom becomes one below instead. With at-least predicates equal roles
    // are refused, as the last row expects.
    const Case cases[] = {
        {1, 2, true, 2}, {1, 2, false, 2}, {4, 4, false, 5}, {kMax, kMax, false, kMax - 1}, {3, 3, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + "/" + std::to_string(c.bottom));
        ClauseProgram program = build_program(small_spec());
        // The predicates have to go before the check, because the resolver reads the checked
        // program's list to see whether at-least predicates exist.
        if (!c.with_at_least) program = without_at_least(program);
        auto checked = rules::check_clause_program(program);
        ASSERT_TRUE(checked.ok()) << error_of(checked);
        rules::RoleModelIR model;
        model.top_object_role_id = c.top;
        model.bottom_object_role_id = c.bottom;
        // Both data sentinels are 0 in every row, and the accepted rows expect bottom to become 1,
        // even where at-least predicates are present.
        model.top_data_property_id = 0;
        model.bottom_data_property_id = 0;
        auto bounds = native_tableau::resolve_existential_role_sentinels(model, checked.value().predicates);
        if (!c.handed_bottom) {
            ASSERT_FALSE(bounds.ok());
            EXPECT_EQ(bounds.error().message, "object existential program aliases top and bottom roles");
            continue;
        }
        ASSERT_TRUE(bounds.ok()) << error_of(bounds);
        EXPECT_EQ(bounds.value().top_object_role, c.top);
        EXPECT_EQ(bounds.value().bottom_object_role, *c.handed_bottom);
        EXPECT_EQ(bounds.value().bottom_data_role, 1u) << "equal data sentinels are separated too";
    }
}

TEST(NativeProgram, BlockingPlanFollowsTheMode) {
    struct Case {
        uint8_t mode;
        bool inverse_roles;
        blocking::DirectCheckerKind checker;
    };
    // Modes 0 and 3 are tried with one setting of inverse roles each, giving the single and the
    // pairwise checker. Mode 2 is tried with both and gives the validated single checker either
    // way, so inverse roles do not change its choice.
    const Case cases[] = {
        {0, false, blocking::DirectCheckerKind::single},
        {3, true, blocking::DirectCheckerKind::pairwise},
        {2, false, blocking::DirectCheckerKind::validated_single},
        {2, true, blocking::DirectCheckerKind::validated_single},
    };
    for (const Case& c : cases) {
        ClauseProgram program = build_program(small_spec());
        program.expressivity.inverse_roles = c.inverse_roles;
        auto state = native_tableau::instantiate_native_program(program, {}, fresh_cancellation(),
                                                       native_tableau::InstantiationSettings{false, native_tableau::ExistentialStrategy::auto_, ::tarnwick::blocking::BlockingMode(c.mode)});
        ASSERT_TRUE(state.ok()) << error_of(state);
        // The checker kind is held both in the plan and in the running state, and the two have to
        // agree.
        EXPECT_EQ(state.value()->blocking_plan.checker_kind, c.checker) << int(c.mode);
        EXPECT_EQ(state.value()->blocking_state.checker_kind, c.checker) << int(c.mode);
    }
    // A mode value of 9 has to come back as a blocking error and not fall back to some default
    // checker.
    auto bad = native_tableau::instantiate_native_program(build_program(small_spec()), {}, fresh_cancellation(),
                                                 native_tableau::InstantiationSettings{false, native_tableau::ExistentialStrategy::auto_, ::tarnwick::blocking::BlockingMode(9)});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, "NATIVE_BLOCKING_INVALID");
}

// A program with one data range, integers [1, 2], over one literal value.
ClauseProgram data_program(bool with_range_fact, long literal = 1) {
    namespace dt = tarnwick::datatypes::semantic_solver::testing;
    ClauseProgram program = build_program(small_spec());
    // Reduces the three data domains to one symbol with id 0. The literal identity, the range
    // predicate's symbol and the constant in the fact below all refer to that id, so they have to
    // change together.
    for (rules::SymbolDomain& d : program.symbol_domains) {
        if (d.kind == rules::SymbolDomainKind::data_value || d.kind == rules::SymbolDomainKind::data_range ||
            d.kind == rules::SymbolDomainKind::source_literal)
            d.values = {symbol_value(0, "value:0")};
    }
    datatypes::ModelWire model;
    model.data_ranges.push_back(dt::integers(1, 2));
    model.record = "datatype_semantic_model";
    model.schema_version = 1;
    program.datatype_model.semantic_payload_json.clear();
    EXPECT_TRUE(datatypes::write_model_wire_json(model, program.datatype_model.semantic_payload_json).ok());
    // Ties data value 0 to the chosen literal. The range stays at 1 to 2, so the literal argument
    // alone decides whether the value lies inside.
    program.datatype_model.literal_identities = {
        {0, 0, "value:0", json::to_canonical(dt::rational_literal(literal)).value()}};
    program.expressivity.datatypes = true;
    // The id equals the vocabulary size, which is the position the push below gives it; adding
    // another predicate in between would break the match between id and index.
    rules::Predicate range = predicate(kVocabularySize, PredicateKind::data_range, {rules::ProgramSort::data});
    range.symbol_id = 0;
    program.predicates.push_back(range);
    if (with_range_fact) {
        GroundAtom g;
        g.predicate_id = kVocabularySize;
        g.arguments.push_back(rules::DataConstant{0, 0});
        g.provenance_ids.push_back(0);
        // The table is rebuilt from a vector so that the new fact joins those of small_spec
        // instead of replacing them.
        auto facts = program.positive_facts.to_vector();
        facts.push_back(g);
        program.positive_facts = rules::GroundAtomTable(facts);
    }
    return program;
}

TEST(NativeProgram, DatatypeRowsAreDecidedNotIgnored) {
    // Without the fact nothing places the value in the range, and the program is satisfiable. This
    // is the baseline for the two runs below, which differ in the literal alone.
    auto without = check_consistency(data_program(false));
    ASSERT_TRUE(without.ok()) << error_of(without);
    EXPECT_EQ(without.value().satisfiable, 1);

    // 2 is the upper end of the range, so this also shows that the bound is included. The
    // component count shows that the datatype phase looked at the value and did not skip it.
    auto inside = check_consistency(data_program(true, 2));
    ASSERT_TRUE(inside.ok()) << error_of(inside);
    EXPECT_EQ(inside.value().satisfiable, 1);
    EXPECT_EQ(inside.value().datatype_components, 1u);

    // 5 is outside [1, 2] whatever branch is taken: inconsistent, not an error.
    auto outside = check_consistency(data_program(true, 5));
    ASSERT_TRUE(outside.ok()) << error_of(outside);
    EXPECT_EQ(outside.value().satisfiable, 0);

    // The literal defaults to 1 here. Its data value gets a node of its own, of concrete kind,
    // where individuals get root nodes; small_spec by itself creates none.
    auto state = native_tableau::instantiate_native_program(data_program(true), {}, fresh_cancellation(), {});
    ASSERT_TRUE(state.ok()) << error_of(state);
    EXPECT_EQ(state.value()->data_value_nodes.size(), 1u);
    auto node = store::get_active_node(state.value()->tableau.core.nodes, state.value()->data_value_nodes[0]);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node.value()->kind, store::NodeKind::concrete);
}

}  // namespace native_program_test
}  // namespace native_test
