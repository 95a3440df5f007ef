// Role semantics over written documents: the chain-boundary rule, inverse
// recursion and dependency cycles with their witnesses, non-simple
// components, and a non-regular model frozen without automata.
#include <gtest/gtest.h>

#include <algorithm>

#include "encoded_role_semantics_support.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_role_semantics_test {

// Small hand-written axiom sets run through run_semantics_pipeline, and the tests check the
// regularity violations, non-simple components, automata and frozen role model that come out.
// Later tests feed the stored results of a run back into a single stage, with one limit lowered or
// one record damaged, and compare the exact error text. A constant pairs a property index with an
// inverse flag, and p->role takes the same index and flag. Identifiers are looked up through role
// and component instead of being written as numbers, so the tests do not depend on how the merge
// numbers them.
constexpr Expression R{0, false};
constexpr Expression S{1, false};
constexpr Expression T{2, false};
constexpr Expression U{3, false};
// Same property index as R with the flag set, which p->role(0, true) looks up.
constexpr Expression invR{0, true};

// The parts of a violation that the table fixes: its code and the zero-based position of the
// offending role in the chain.
struct Expected {
    RegularityCode code;
    uint32_t position;
};

// Violations are sorted by super role into those of the written chain and those of its twin, then
// compared in order with the table. Dependency cycles belong to no single chain and are counted
// apart.
TEST(RoleSemantics, ChainBoundaryRuleAndInverseRecursion) {
    using enum RegularityCode;
    struct Case {
        const char* name;
        std::vector<Axiom> axioms;
        std::vector<Expected> on_r;        // violations of the chain whose super role is R
        std::vector<Expected> on_inverse;  // of its inverse-generated twin, super role inv(R)
    };
    // The twin reverses the chain and inverts each role, so position i of n becomes n - 1 - i: in
    // S.inv(R) < R the offender is at 1, and at 0 in the twin. The boundary rule reports a chain
    // once, at its first recursive position, so S.R.R gives 1, and its twin, which starts with two
    // recursive roles, gives 0. Inverse recursion is reported for each occurrence, hence positions
    // 0 and 2 for inv(R).S.inv(R).
    const std::vector<Case> cases = {
        {"R.R < R (transitivity)", {chain_axiom({R, R}, R)}, {}, {}},
        {"R.S < R", {chain_axiom({R, S}, R)}, {}, {}},
        {"S.R < R", {chain_axiom({S, R}, R)}, {}, {}},
        {"S.T < R", {chain_axiom({S, T}, R)}, {}, {}},
        {"R.S.T < R", {chain_axiom({R, S, T}, R)}, {}, {}},
        {"S.T.R < R", {chain_axiom({S, T, R}, R)}, {}, {}},
        {"S.R.T < R", {chain_axiom({S, R, T}, R)}, {{RiaNonRegularRecursion, 1}}, {{RiaNonRegularRecursion, 1}}},
        {"R.S.R < R", {chain_axiom({R, S, R}, R)}, {{RiaNonRegularRecursion, 0}}, {{RiaNonRegularRecursion, 0}}},
        {"R.R.R < R", {chain_axiom({R, R, R}, R)}, {{RiaNonRegularRecursion, 0}}, {{RiaNonRegularRecursion, 0}}},
        {"S.R.R < R", {chain_axiom({S, R, R}, R)}, {{RiaNonRegularRecursion, 1}}, {{RiaNonRegularRecursion, 0}}},
        // A role equivalent to R counts as R.
        {"S.U.T < R, U == R",
         {chain_axiom({S, U, T}, R), Axiom{AxiomKind::equivalent_object, {R, U}, 0}},
         {{RiaNonRegularRecursion, 1}},
         {{RiaNonRegularRecursion, 1}}},
        {"S.inv(R) < R", {chain_axiom({S, invR}, R)}, {{RiaInverseRecursion, 1}}, {{RiaInverseRecursion, 0}}},
        {"inv(R).S.inv(R) < R",
         {chain_axiom({invR, S, invR}, R)},
         {{RiaInverseRecursion, 0}, {RiaInverseRecursion, 2}},
         {{RiaInverseRecursion, 0}, {RiaInverseRecursion, 2}}},
        // A symmetric R shares its component with its inverse: no inverse
        // recursion, and the inverse counts as R for the boundary rule.
        {"S.inv(R) < R, R symmetric", {chain_axiom({S, invR}, R), unary_axiom(AxiomKind::symmetric, R)}, {}, {}},
        {"S.inv(R).T < R, R symmetric",
         {chain_axiom({S, invR, T}, R), unary_axiom(AxiomKind::symmetric, R)},
         {{RiaNonRegularRecursion, 1}},
         {{RiaNonRegularRecursion, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = run_semantics_pipeline(c.axioms);
        ASSERT_TRUE(p);
        const uint32_t r = p->role(0);
        const uint32_t inv_r = p->role(0, true);
        std::vector<Expected> on_r;
        std::vector<Expected> on_inverse;
        size_t cycles = 0;
        for (const RegularityViolation& v : p->semantics.regularity_violations) {
            if (v.code == RiaDependencyCycle) {
                // A chain holding inv(R) makes R depend on inv(R), and its twin
                // the other way round: the two components form a cycle.
                const uint32_t a = std::min(p->component(r), p->component(inv_r));
                const uint32_t b = std::max(p->component(r), p->component(inv_r));
                // The witness starts at the smaller component and repeats it at the end:
                // components 3 and 7 give 3, 7, 3.
                EXPECT_EQ(v.component_cycle, (std::vector<uint32_t>{a, b, a}));
                // A cycle runs between components, so it carries no chain position; the recursive
                // violations below carry a position and no cycle.
                EXPECT_FALSE(v.position.has_value());
                ++cycles;
                continue;
            }
            EXPECT_EQ(v.message, regularity_code_message(v.code));
            ASSERT_TRUE(v.position.has_value());
            EXPECT_TRUE(v.component_cycle.empty());
            // Only R and its inverse are super roles of chains in these cases, so a violation on
            // another role is a failure.
            if (v.super_role_id == r) on_r.push_back({v.code, *v.position});
            else if (v.super_role_id == inv_r)
                on_inverse.push_back({v.code, *v.position});
            else
                ADD_FAILURE() << "violation on role " << v.super_role_id;
        }
        auto same = [](const std::vector<Expected>& a, const std::vector<Expected>& b) {
            // The form of std::equal with four iterators also compares lengths, so a missing or
            // extra violation is noticed.
            return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Expected& x, const Expected& y) {
                return x.code == y.code && x.position == y.position;
            });
        };
        // Inverse recursion needs R and inv(R) in different components, and then the chain and its
        // twin close exactly one cycle. In the symmetric cases they share a component, so no cycle
        // is expected.
        const bool inverse_recursion = std::any_of(c.on_r.begin(), c.on_r.end(), [](const Expected& e) {
            return e.code == RiaInverseRecursion;
        });
        EXPECT_EQ(cycles, inverse_recursion ? 1u : 0u);
        EXPECT_TRUE(same(on_r, c.on_r)) << on_r.size() << " violations on R";
        EXPECT_TRUE(same(on_inverse, c.on_inverse)) << on_inverse.size() << " violations on inv(R)";
        // Violations are answers: the rows and non-simple components are there.
        EXPECT_EQ(p->semantics.dependencies.size(), p->hierarchy().object_components.size());
        // Each case has a chain ending in R, which makes its component non-simple whether or not
        // the chain is regular. The binary search relies on the list being sorted.
        EXPECT_TRUE(std::binary_search(p->semantics.non_simple_components.begin(),
                                       p->semantics.non_simple_components.end(), p->component(r)));
        // A non-regular model gets no automata and freezes without them.
        if (!c.on_r.empty()) {
            EXPECT_TRUE(p->automata.automata.empty());
            // Zero work shows that the stage did not start, and not that it built automata and
            // dropped them.
            EXPECT_EQ(p->automata.work_units_used, 0u);
            EXPECT_TRUE(p->frozen.role_model.automata.empty());
        } else {
            EXPECT_FALSE(p->automata.automata.empty());
        }
    }
}

// Calls the rule directly with the positions of the recursive roles and the chain length. A chain
// of two is legal with either or both positions recursive. A longer one allows at most one
// recursive role, at the first or last place: position 3 of 4 passes, position 2 of 4 does not.
TEST(RoleSemantics, ChainBoundaryLegalPatterns) {
    struct Case {
        std::vector<uint32_t> positions;
        uint64_t length;
        bool legal;
    };
    const std::vector<Case> cases = {
        {{}, 2, true},        {{}, 5, true},         {{0}, 2, true},        {{0}, 4, true},
        {{3}, 4, true},       {{1}, 2, true},        {{0, 1}, 2, true},     {{1}, 3, false},
        {{0, 1}, 3, false},   {{0, 2}, 3, false},    {{1, 2}, 3, false},    {{0, 1, 2}, 3, false},
        {{2}, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chain_boundary_is_legal(c.positions, c.length), c.legal)
            << "positions of " << c.positions.size() << " in a chain of " << c.length;
}

// First through the pipeline, then on bare adjacency rows, where ties between cycles can be set up
// by hand.
TEST(RoleSemantics, DependencyCycleIsTheShortestSmallestWitness) {
    // From the documents: R.S < T and T.U < S make S and T depend on each
    // other, and so do their inverses through the inverse-generated twins.
    auto p = run_semantics_pipeline({chain_axiom({R, S}, T), chain_axiom({T, U}, S)});
    ASSERT_TRUE(p);
    const auto& v = p->semantics.regularity_violations;
    // Both the named roles and their inverses form a cycle, yet a single witness is reported.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].code, RegularityCode::RiaDependencyCycle);
    EXPECT_EQ(regularity_code_text(v[0].code), "RIA_DEPENDENCY_CYCLE");
    EXPECT_FALSE(v[0].position.has_value());
    // Builds the expected closed path for two components, smaller identifier first.
    auto two_cycle = [](uint32_t a, uint32_t b) {
        return std::vector<uint32_t>{std::min(a, b), std::max(a, b), std::min(a, b)};
    };
    const auto named = two_cycle(p->component(p->role(1)), p->component(p->role(2)));
    const auto inverse = two_cycle(p->component(p->role(1, true)), p->component(p->role(2, true)));
    // Vectors compare element by element, so the minimum is the witness with the smaller first
    // component. Which of the two that is depends on the numbering.
    EXPECT_EQ(v[0].component_cycle, std::min(named, inverse));
    EXPECT_TRUE(p->automata.automata.empty());

    // Directly over adjacency rows (row c: the components that depend on c).
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> adjacency;
        std::optional<std::vector<uint32_t>> witness;
    };
    // Length decides first: the cycle 3, 4, 3 beats 0, 1, 2, 0 although it starts higher. Among
    // equal lengths the smaller sequence wins, so 0, 5, 0 beats 1, 2, 1, and 0, 1, 3, 0 beats 0,
    // 2, 3, 0.
    const std::vector<Case> cases = {
        {"acyclic", {{1, 2}, {2}, {}}, std::nullopt},
        {"three-cycle", {{1}, {2}, {0}}, std::vector<uint32_t>{0, 1, 2, 0}},
        {"shorter cycle wins", {{1}, {2}, {0}, {4}, {3}}, std::vector<uint32_t>{3, 4, 3}},
        {"smaller of two equal", {{5}, {2}, {1}, {}, {}, {0}}, std::vector<uint32_t>{0, 5, 0}},
        {"smallest rotation within", {{}, {}, {3}, {4}, {2}}, std::vector<uint32_t>{2, 3, 4, 2}},
        {"smaller path among equal lengths", {{2, 1}, {3}, {3}, {0}}, std::vector<uint32_t>{0, 1, 3, 0}},
    };
    for (const Case& c : cases) {
        // A fresh budget with the largest limits for each case, so that no search is cut short and
        // no use carries over.
        lib::CompileBudget budget{.stage = &lib::kRoleSemanticsStage, .work_limit = UINT64_MAX,
                                  .owned_byte_limit = UINT64_MAX};
        auto adjacency = c.adjacency;
        // The last case lists its first row as 2, 1. Rows are sorted before the search, so the
        // result cannot come from the order in which the table was typed.
        for (auto& row : adjacency) std::sort(row.begin(), row.end());
        auto found = find_dependency_cycle(adjacency, budget);
        ASSERT_TRUE(found.ok()) << c.name;
        EXPECT_EQ(*found, c.witness) << c.name;
    }
}

// One chain is enough to separate the two kinds: what lies above its super role becomes
// non-simple, while its members stay simple.
TEST(RoleSemantics, NonSimpleComponentsAndDependencies) {
    // S < T, T.U < V: V depends on T and U; T on S. V and everything above it
    // is non-simple, as are the built-ins; S, T, U are simple.
    constexpr Expression V{4, false};
    constexpr Expression W{5, false};
    auto p = run_semantics_pipeline({sub_axiom(S, T), chain_axiom({T, U}, V), sub_axiom(V, W)});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->semantics.regularity_violations.empty());
    const auto& ns = p->semantics.non_simple_components;
    // Asks about the role's component, as simplicity belongs to components; the list must be
    // sorted for this search.
    auto non_simple = [&](uint32_t role) { return std::binary_search(ns.begin(), ns.end(), p->component(role)); };
    EXPECT_TRUE(non_simple(p->role(4)));
    EXPECT_TRUE(non_simple(p->role(5)));
    EXPECT_TRUE(non_simple(p->roles().top_object_role_id));
    EXPECT_TRUE(non_simple(p->roles().bottom_object_role_id));
    EXPECT_FALSE(non_simple(p->role(1)));
    EXPECT_FALSE(non_simple(p->role(2)));
    EXPECT_FALSE(non_simple(p->role(3)));
    const auto& v_row = p->semantics.dependencies[p->component(p->role(4))];
    std::vector<uint32_t> expected{p->component(p->role(2)), p->component(p->role(3))};
    // Component numbers need not follow the order of the role names, while a dependency row is
    // expected in ascending order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(v_row, expected);
    // The automaton of V splices T's (selected through V's row), which splices S's.
    const auto& automata = p->automata.automata;
    // Looks for an automaton by target component, since the list need not hold one for each
    // component.
    auto has = [&](uint32_t role) {
        return std::any_of(automata.begin(), automata.end(), [&](const ObjectRoleAutomaton& a) {
            return a.target_component_id == p->component(role);
        });
    };
    EXPECT_TRUE(has(p->role(4)));
    EXPECT_TRUE(has(p->role(2)));
    // S is simple and still has its own automaton, so being simple does not exclude a role from
    // this list.
    EXPECT_TRUE(has(p->role(1)));
    EXPECT_TRUE(has(p->role(5)));
    // Freezing must carry the list over unchanged.
    EXPECT_EQ(p->frozen.role_model.non_simple_components, ns);
}

// Reruns the semantics stage on the records of a finished run, so the limit is the one thing that
// varies.
TEST(RoleSemantics, ViolationLimitIsExact) {
    // S.R.T < R and its twin give exactly two violations.
    auto p = run_semantics_pipeline({chain_axiom({S, R, T}, R)});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->semantics.regularity_violations.size(), 2u);
    const auto& o = p->merged.outputs;
    RoleSemanticsLimits limits;
    // The limit is inclusive: two violations pass at 2 and are refused at 1.
    limits.max_violations = 2;
    EXPECT_TRUE(compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                       p->hierarchy(), limits)
                    .ok());
    limits.max_violations = 1;
    // Going over the limit fails the whole stage with an error instead of returning a shortened
    // list of violations.
    auto refused = compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                          p->hierarchy(), limits);
    EXPECT_EQ(outcome(refused), "NATIVE_ENCODED_RESOURCE_LIMIT: role regularity violation count exceeds its limit");
}

// The chain is chosen for its two violations, which the edits below need: one case swaps them and
// another changes the second.
TEST(RoleSemantics, OutputCheckRefusesBrokenRecords) {
    auto p = run_semantics_pipeline({chain_axiom({S, R, T}, R)});
    ASSERT_TRUE(p);
    const uint64_t roles = p->role_count();
    const uint64_t components = p->hierarchy().object_components.size();
    // The untouched record has to pass first, otherwise the refusals below would prove nothing
    // about the edits.
    ASSERT_TRUE(check_role_semantics_output(p->semantics, roles, components).ok());
    struct Case {
        const char* message;
        // Damages one part of a valid record in place, so that the named message can be traced to
        // that part.
        std::function<void(ObjectRoleSemantics&)> edit;
    };
    // Position 7 lies beyond a chain of three roles. Repeating the first non-simple component at
    // the end breaks both the order and the uniqueness that the binary searches in these tests
    // rely on.
    const std::vector<Case> cases = {
        {"role-semantics dependency rows have the wrong length", [](auto& s) { s.dependencies.pop_back(); }},
        {"role regularity violations are not canonical",
         [](auto& s) { std::swap(s.regularity_violations[0], s.regularity_violations[1]); }},
        {"role regularity violation has an unknown code or message",
         [](auto& s) { s.regularity_violations[0].message = "other"; }},
        {"role regularity violation position is outside its chain",
         [](auto& s) { s.regularity_violations[0].position = 7; }},
        {"recursive regularity violation unexpectedly has a component cycle",
         [](auto& s) { s.regularity_violations[0].component_cycle = {0, 0}; }},
        {"recursive regularity violation lost its chain position",
         [](auto& s) { s.regularity_violations[1].position.reset(); }},
        {"non-simple role components are not canonical",
         [](auto& s) { s.non_simple_components.push_back(s.non_simple_components.front()); }},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps one edit from showing up in the next.
        ObjectRoleSemantics broken = p->semantics;
        c.edit(broken);
        EXPECT_EQ(outcome(check_role_semantics_output(broken, roles, components)),
                  std::string("NATIVE_ENCODED_INVARIANT: ") + c.message);
    }
}

// Covers both sides of a missing automaton list: freezing refuses a non-regular model that has
// one, and acceptance still answers without it.
TEST(RoleModel, NonRegularModelRefusesAutomata) {
    auto irregular = run_semantics_pipeline({chain_axiom({S, R, T}, R)});
    auto regular = run_semantics_pipeline({chain_axiom({S, T}, R)});
    ASSERT_TRUE(irregular && regular);
    EXPECT_TRUE(irregular->frozen.role_model.automata.empty());
    const auto& o = irregular->merged.outputs;
    ObjectRoleAutomata with_automata = irregular->automata;
    // Automata borrowed from a regular model stand in, because a non-regular run builds none. The
    // rest of the record stays that of the irregular run.
    with_automata.automata = regular->automata.automata;
    auto refused = freeze_role_model(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                     o.complex.complex_inclusions, irregular->hierarchy().object_components.size(),
                                     irregular->hierarchy().object_component_by_role.size(), irregular->semantics,
                                     with_automata);
    EXPECT_EQ(outcome(refused), "NATIVE_ENCODED_INVARIANT: non-regular role model retained automata");

    // Without automata every target answers one-role words only: through the
    // hierarchy, and the top role for every role.
    const uint32_t top = irregular->roles().top_object_role_id;
    const uint32_t r = irregular->role(0), s = irregular->role(1);
    // An error counts as not accepted, but it also fails the check inside, so an expected refusal
    // cannot pass because of an error.
    auto accepts = [&](uint32_t target, std::vector<uint32_t> word) {
        auto answer = check_object_role_acceptance(irregular->automata, irregular->hierarchy(), target, word);
        EXPECT_TRUE(answer.ok()) << outcome(answer);
        return answer.ok() && *answer;
    };
    EXPECT_TRUE(accepts(top, {s}));
    // The top role gets no exception: words of two roles and of none are refused for it too.
    EXPECT_FALSE(accepts(top, {s, s}));
    EXPECT_FALSE(accepts(top, {}));
    EXPECT_TRUE(accepts(r, {r}));
    // S occurs in the chain but is not itself below R in the hierarchy.
    EXPECT_FALSE(accepts(r, {s}));
    EXPECT_FALSE(accepts(r, {s, r, irregular->role(2)}));  // the chain itself, refused without automata
    // Accepted in spite of its two roles: the bottom role relates nothing, so a composition
    // containing it is empty and lies below any target.
    EXPECT_TRUE(accepts(r, {s, irregular->roles().bottom_object_role_id}));
}

}  // namespace encoded_role_semantics_test
}  // namespace tarnwick::encoded::roles::testing

namespace tarnwick::encoded::roles::testing {
namespace encoded_role_semantics_test {

// Every limit of the three stages fires by name one unit below what the
// document needs, and the exact amount passes.
TEST(RoleStageLimits, FireByNameAndPassAtTheirValue) {
    // A regular document with a simple inclusion, chains and a transitive role, so that the stages
    // have dependencies and automata to count.
    auto p = run_semantics_pipeline({sub_axiom(S, R), chain_axiom({S, T}, R), chain_axiom({U, T}, S),
                                     unary_axiom(AxiomKind::transitive, T)});
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->semantics.regularity_violations.empty());
    const auto& o = p->merged.outputs;
    const auto& h = p->hierarchy();
    const uint64_t roles = p->role_count();
    const uint64_t components = h.object_components.size();
    const uint64_t complex = o.complex.complex_inclusions.size();
    const uint64_t simple = o.simple.simple_inclusions.size();
    // Summed over the merged records and not the axioms above, because the inverse-generated twins
    // count as well.
    uint64_t chain_items = 0;
    for (const auto& c : o.complex.complex_inclusions) chain_items += c.chain_role_ids.size();

    // Repeats the stage on the same inputs and turns the result into text, either ok or the full
    // error.
    auto semantics = [&](RoleSemanticsLimits limits) {
        return outcome(
            compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions, h, limits));
    };
    const std::string rl = "NATIVE_ENCODED_RESOURCE_LIMIT: ";
    struct SemanticsCase {
        // Sets a single limit to the needed amount minus delta. The subtraction is unsigned, so
        // the amount must be at least 1; from zero it would wrap to a huge limit and nothing would
        // be refused.
        std::function<void(RoleSemanticsLimits&, uint64_t delta)> set;
        std::string message;
    };
    // An edge is counted for each simple inclusion and each chain member, repeats included: S
    // reaches R through S < R and again through S.T < R. Work and byte needs are read from the
    // earlier run, which relies on a rerun using the same amounts.
    const std::vector<SemanticsCase> semantics_cases = {
        {[&](auto& l, uint64_t d) { l.max_roles = roles - d; }, "role-semantics role domain exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_components = components - d; },
         "role-semantics component domain exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_simple_inclusions = simple - d; },
         "role-semantics inclusion count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_complex_inclusions = complex - d; },
         "role-semantics inclusion count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_dependency_edges = simple + chain_items - d; },
         "role dependency edge count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_work = p->semantics.work_units_used - d; },
         "role-semantics compilation exceeds its work limit"},
        {[&](auto& l, uint64_t d) { l.max_owned_bytes = p->semantics.owned_bytes_used - d; },
         "role-semantics compilation exceeds its owned-byte limit"},
    };
    for (const auto& c : semantics_cases) {
        // Both start from the default limits, so the one set by the case is the one that decides.
        RoleSemanticsLimits exact, below;
        c.set(exact, 0);
        c.set(below, 1);
        EXPECT_EQ(semantics(exact), "ok") << c.message;
        EXPECT_EQ(semantics(below), rl + c.message);
    }

    // Takes the semantics of the finished run as input, so a refusal comes from the automata stage
    // alone.
    auto automata = [&](RoleAutomataLimits limits) {
        return outcome(compile_role_automata(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions, h,
                                             p->semantics, limits));
    };
    const uint64_t count = p->automata.automata.size();
    // Totals over the finished automata, with the largest single transition count kept for the
    // aggregate check further down.
    uint64_t states = 0, transitions = 0, widest = 0;
    for (const auto& a : p->automata.automata) {
        states += a.state_count;
        transitions += a.transitions.size();
        widest = std::max<uint64_t>(widest, a.transitions.size());
    }
    struct AutomataCase {
        std::function<void(RoleAutomataLimits&, uint64_t delta)> set;
        std::string message;
    };
    const std::vector<AutomataCase> automata_cases = {
        {[&](auto& l, uint64_t d) { l.max_roles = roles - d; }, "role-NFA role domain exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_components = components - d; }, "role-NFA component domain exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_automata = count - d; }, "role automaton count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_work = p->automata.work_units_used - d; },
         "role-NFA compilation exceeds its work limit"},
        {[&](auto& l, uint64_t d) { l.max_owned_bytes = p->automata.owned_bytes_used - d; },
         "role-NFA compilation exceeds its owned-byte limit"},
    };
    for (const auto& c : automata_cases) {
        RoleAutomataLimits exact, below;
        c.set(exact, 0);
        c.set(below, 1);
        EXPECT_EQ(automata(exact), "ok") << c.message;
        EXPECT_EQ(automata(below), rl + c.message);
    }
    // The state and transition limits bound each automaton under
    // construction (trimmed states included) and the sums of the finished
    // ones; a limit below the sum but above every single automaton fails
    // only in the aggregate.
    RoleAutomataLimits sums;
    sums.max_states = states - 1;
    const std::string state_failure = automata(sums);
    // Either message is right: an automaton may outgrow the limit while it is built, or the sum
    // may pass it afterwards.
    EXPECT_TRUE(state_failure == rl + "aggregate role NFA state limit exceeded" ||
                state_failure == rl + "role NFA state limit exceeded")
        << state_failure;
    // Back to the defaults, so that the lowered state limit cannot fire before the transition
    // limit.
    sums = {};
    sums.max_transitions = transitions - 1;
    const std::string transition_failure = automata(sums);
    EXPECT_TRUE(transition_failure == rl + "aggregate role NFA transition limit exceeded" ||
                transition_failure == rl + "role NFA transition limit exceeded")
        << transition_failure;
    sums = {};
    sums.max_transitions = widest;  // enough for each automaton, too little for the sum
    // If one automaton holds all the transitions, the widest equals the sum and the limit would
    // suffice, so there is nothing to refuse.
    if (widest < transitions) {
        const std::string failure = automata(sums);
        EXPECT_TRUE(failure == rl + "aggregate role NFA transition limit exceeded" ||
                    failure == rl + "role NFA transition limit exceeded")
            << failure;
    }

    // Freezing reads the outputs of the earlier stages, which stay fixed while the limits of the
    // model change.
    auto model = [&](RoleModelLimits limits) {
        return outcome(freeze_role_model(o.roles, o.data, o.simple.simple_inclusions,
                                         o.data_inclusions.data_inclusions, o.complex.complex_inclusions, components,
                                         roles, p->semantics, p->automata, limits));
    };
    struct ModelCase {
        std::function<void(RoleModelLimits&, uint64_t delta)> set;
        std::string message;
    };
    // Simple and complex inclusions have separate messages here, unlike in the semantics stage.
    // State and transition limits apply to the totals over all automata, so one unit less than the
    // sum has a single possible message.
    const std::vector<ModelCase> model_cases = {
        {[&](auto& l, uint64_t d) { l.max_object_roles = roles - d; }, "role-model object-role count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_data_properties = o.data.symbols.values.size() - d; },
         "role-model data-property count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_components = components - d; }, "role-model component count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_simple_inclusions = simple - d; },
         "role-model simple inclusion count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_complex_inclusions = complex - d; },
         "role-model complex inclusion count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_automata = count - d; }, "role-model automaton count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_chain_items = chain_items - d; },
         "role-model chain item count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_automaton_states = states - d; },
         "role-model automaton state count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_automaton_transitions = transitions - d; },
         "role-model automaton transition count exceeds its limit"},
        {[&](auto& l, uint64_t d) { l.max_work = p->frozen.work_units_used - d; },
         "role-model assembly exceeds its work limit"},
        {[&](auto& l, uint64_t d) { l.max_owned_bytes = p->frozen.owned_bytes_used - d; },
         "role-model assembly exceeds its owned-byte limit"},
    };
    for (const auto& c : model_cases) {
        RoleModelLimits exact, below;
        c.set(exact, 0);
        c.set(below, 1);
        EXPECT_EQ(model(exact), "ok") << c.message;
        // The full text is compared, so a different limit that fires first would also fail the
        // case.
        EXPECT_EQ(model(below), rl + c.message);
    }
}

}  // namespace encoded_role_semantics_test
}  // namespace tarnwick::encoded::roles::testing
