// The expansion index: what it collects from a program, the first broken
// promise it reports, and its limits.
#include <gtest/gtest.h>

#include <functional>

#include "existentials_test_support.hpp"

namespace exist_test {
namespace existentials_index_test {

// Builds the expansion index from the shared program predicates and role bounds and checks three
// things: the collected contents, the error for each broken input, and the validation of limits.
// The index maps roles to their extension predicates, records the object and data inequality
// predicates, and keys every at-least entry by predicate ID. The failure table damages a fresh
// copy of valid input for each case, so one case cannot affect the next. Limits are layered on a
// finished index through make_expansion_limits, which also sets the individual-reuse flag.
TEST(ExistentialsIndex, CollectsExtensionsInequalitiesAndEntries) {
    ExistentialExpansionIndex index = build_index();
    EXPECT_EQ(index.object_inequality, std::optional<uint32_t>(Neq));
    EXPECT_EQ(index.data_inequality, std::optional<uint32_t>(DNeq));
    EXPECT_EQ(index.object_extensions, (std::map<uint32_t, uint32_t>{{kRoleR, R}, {kRoleS, S}}));
    EXPECT_EQ(index.data_extensions, (std::map<uint32_t, uint32_t>{{kRoleD, D}, {kRoleE, E}}));
    EXPECT_EQ(index.top_object_role, kTopObject);
    EXPECT_EQ(index.bottom_data_role, kBottomData);
    std::vector<uint32_t> ids;
    for (const auto& [id, entry] : index.at_least) ids.push_back(id);
    // The comparison is order-sensitive, so it pins the order in which the index hands out its
    // entries as well as which entries exist. The top-role and bottom-role at-leasts are indexed
    // like the rest.
    EXPECT_EQ(ids, (std::vector<uint32_t>{SomeRA, MinRB2, MinDDR2, NaryDE, MinTopB2, SomeBottomA, SomeSA, DTopDR}));
    // The two trailing flags say whether the entry is a data existential and whether its filler is
    // a named concept. SomeRA with filler A gives false, true, while MinRB2 with filler B gives
    // false, false.
    EXPECT_EQ(index.at_least.at(SomeRA), (ExistentialIndexEntry{{kRoleR}, SomeRA, 1, A, false, true}));
    EXPECT_EQ(index.at_least.at(MinRB2), (ExistentialIndexEntry{{kRoleR}, MinRB2, 2, B, false, false}));
    EXPECT_EQ(index.at_least.at(NaryDE), (ExistentialIndexEntry{{kRoleD, kRoleE}, NaryDE, 1, Pair, true, false}));
    // A data filler is never a named concept, even when its ID is in the set.
    auto built = build_existential_expansion_index(program_predicates(), role_bounds(), std::set<uint32_t>{A, DR});
    ASSERT_TRUE(built.ok());
    EXPECT_FALSE(built.value().at_least.at(MinDDR2).filler_is_named_concept);
}

// Filters out both at-least kinds and expects the build to succeed with an empty entry map. Roles
// and inequalities are therefore gathered from their own predicates and not on demand from an
// at-least that uses them.
TEST(ExistentialsIndex, ProgramWithoutAtLeastPredicatesStillCollectsRolesAndInequalities) {
    std::vector<Predicate> predicates;
    for (const Predicate& p : program_predicates())
        if (p.kind != PredicateKind::at_least_object && p.kind != PredicateKind::at_least_data) predicates.push_back(p);
    // A negated role predicate for R is ignored rather than counted twice.
    predicates.push_back(predicate(40, PredicateKind::negated_object_role, {rules::ProgramSort::object, rules::ProgramSort::object}));
    // Giving it the role of R is what makes the check bite: if negated predicates were counted,
    // R's role would have two extensions and the build would fail with the duplicate-role error.
    predicates.back().role_id = kRoleR;
    auto built = build_existential_expansion_index(predicates, role_bounds(), {});
    ASSERT_TRUE(built.ok()) << error_of(built);
    EXPECT_TRUE(built.value().at_least.empty());
    EXPECT_EQ(built.value().object_extensions.size(), 2u);
    EXPECT_EQ(built.value().data_inequality, std::optional<uint32_t>(DNeq));
}

// One way to damage valid input. mutate edits the predicates and bounds in place, and message is
// the exact text of the error that must come out, even when the mutation breaks several promises
// at once.
struct IndexCase {
    const char* name;
    std::function<void(std::vector<Predicate>&, ExistentialRoleBounds&)> mutate;
    const char* message;
};

// Cases that break one promise check its message, and cases that break several check which message
// wins. Most mutations use a predicate ID as a position in the vector, so program_predicates() has
// to keep each predicate at the position equal to its ID.
TEST(ExistentialsIndex, FirstBrokenPromiseIsReported) {
    auto add = [](std::vector<Predicate>& p, Predicate extra) { p.push_back(std::move(extra)); };
    const std::vector<IndexCase> cases = {
        {"duplicate object role, even without a user",
         [&](auto& p, auto&) {
             // With the object at-leasts gone, no object existential refers to role R, yet its
             // second extension must still be reported. Erasing shifts positions, so this case
             // only appends afterwards and does not index by ID.
             std::erase_if(p, [](const Predicate& q) { return q.kind == PredicateKind::at_least_object; });
             Predicate extra = predicate(40, PredicateKind::object_role, {rules::ProgramSort::object, rules::ProgramSort::object});
             extra.role_id = kRoleR;
             add(p, extra);
         },
         "object role ID has multiple positive extension predicates"},
        {"object role without role", [](auto& p, auto&) { p[S].role_id.reset(); }, "object role ID is absent"},
        {"duplicate data role", [](auto& p, auto&) { p[E].role_id = kRoleD; },
         "data role ID has multiple positive extension predicates"},
        {"data role without role", [](auto& p, auto&) { p[D].role_id.reset(); }, "data role ID is absent"},
        {"inequality without sorts comes before a broken at-least",
         [](auto& p, auto&) {
             // Two faults at once: the missing sorts on Neq must win over the missing role on
             // SomeRA.
             p[Neq].argument_sorts.clear();
             p[SomeRA].role_id.reset();
         },
         "inequality predicate has no argument sort"},
        {"second object inequality", [&](auto& p, auto&) { add(p, predicate(40, PredicateKind::inequality, {rules::ProgramSort::object, rules::ProgramSort::object})); },
         "multiple object inequality predicates are unavailable to expansion"},
        {"second data inequality", [&](auto& p, auto&) { add(p, predicate(40, PredicateKind::inequality, {rules::ProgramSort::data, rules::ProgramSort::data})); },
         "multiple data inequality predicates are unavailable to expansion"},
        {"object at-least without anything",
         [](auto& p, auto&) {
             // Role, filler and cardinality are all missing, and the role is the one reported. The
             // two cases after this remove a single field each to reach the other messages.
             p[MinRB2].role_id.reset();
             p[MinRB2].filler_predicate_id.reset();
             p[MinRB2].cardinality.reset();
         },
         "object at-least role is absent"},
        {"object at-least without filler", [](auto& p, auto&) { p[MinRB2].filler_predicate_id.reset(); },
         "object at-least filler is absent"},
        {"object at-least without cardinality", [](auto& p, auto&) { p[MinRB2].cardinality.reset(); },
         "object at-least cardinality is absent"},
        {"data at-least without cardinality or filler",
         [](auto& p, auto&) {
             // For a data at-least the missing cardinality is reported ahead of the missing
             // filler, which the case after this reaches by removing the filler alone.
             p[MinDDR2].cardinality.reset();
             p[MinDDR2].filler_predicate_id.reset();
         },
         "data at-least cardinality is absent"},
        {"data at-least without filler", [](auto& p, auto&) { p[MinDDR2].filler_predicate_id.reset(); },
         "data at-least filler is absent"},
        {"top and bottom object roles alias", [](auto&, auto& b) { b.bottom_object_role = b.top_object_role; },
         "top and bottom roles must have distinct identifiers"},
        {"top and bottom data roles alias", [](auto&, auto& b) { b.top_data_role = b.bottom_data_role; },
         "top and bottom roles must have distinct identifiers"},
        {"data at-least without roles", [](auto& p, auto&) { p[MinDDR2].annotation.clear(); },
         "a data at-least predicate requires at least one role"},
        {"n-ary data existential of cardinality two", [](auto& p, auto&) { p[NaryDE].cardinality = 2; },
         "an n-ary data existential must have cardinality one"},
        {"repeated at-least identifier", [&](auto& p, auto&) { add(p, p[SomeRA]); },
         "existential predicate identifiers must be unique"},
        {"object role without extension", [](auto& p, auto&) { p[SomeSA].role_id = 9; },
         "an existential role has no extension predicate"},
        {"n-ary role without extension", [](auto& p, auto&) { p[NaryDE].annotation = {kRoleD, 9}; },
         "an existential role has no extension predicate"},
    };
    for (const IndexCase& c : cases) {
        // Fresh copies per case keep mutations from piling up, which would let an earlier fault
        // hide the one under test.
        std::vector<Predicate> predicates = program_predicates();
        ExistentialRoleBounds bounds = role_bounds();
        c.mutate(predicates, bounds);
        auto built = build_existential_expansion_index(predicates, bounds, std::set<uint32_t>{A});
        SCOPED_TRACE(c.name);
        expect_component_error(built, lib::ComponentErrorKind::invalid, c.message);
        // error() is only read when the build really failed, so a case that wrongly succeeds is
        // reported above without touching an error that does not exist.
        if (!built.ok()) {
            // Limit name and observed value belong to limit errors only. A broken promise leaves
            // both unset, and its conversion gives a backend mismatch instead of a resource limit.
            EXPECT_EQ(built.error().limit, nullptr);
            EXPECT_FALSE(built.error().observed.has_value());
            auto native = lib::native_error_from_expansion_error(built.error());
            EXPECT_EQ(native.code, "NATIVE_EXPANSION_INVALID");
            EXPECT_EQ(native.kind, lib::ExceptionKind::BackendMismatchError);
        }
    }
}

// Counterpart of the cardinality-two case in the table: two roles with cardinality one pass, so it
// is the cardinality and not the number of roles that gets an n-ary entry refused.
TEST(ExistentialsIndex, NaryDataExistentialOfCardinalityOneIsAccepted) {
    ExistentialExpansionIndex index = build_index();
    EXPECT_EQ(index.at_least.at(NaryDE).roles.size(), 2u);
    EXPECT_EQ(index.at_least.at(NaryDE).cardinality, 1u);
}

TEST(ExistentialsIndex, LimitsMustBeStrictlyPositiveAndCarryTheReuseFlag) {
    auto base = build_existential_expansion_index(program_predicates(), role_bounds(), {});
    ASSERT_TRUE(base.ok());
    // Each element zeroes one field and leaves the other two at their nonzero defaults, so every
    // field's check has to fire by itself.
    const std::vector<ExpansionLimits> zeros = {{.max_distinct_search_steps = 0},
                                                {.distinct_search_poll_stride = 0},
                                                {.max_witnesses_per_obligation = 0}};
    for (const ExpansionLimits& limits : zeros)
        expect_component_error(make_expansion_limits(base.value(), limits, false), lib::ComponentErrorKind::invalid,
                               "expansion limits must be strictly positive");
    for (bool reuse : {false, true}) {
        // The values 7, 3 and 5 all differ, so two limits swapped on the way into the result would
        // show up below.
        auto made = make_expansion_limits(base.value(),
                                          {.max_distinct_search_steps = 7,
                                           .distinct_search_poll_stride = 3,
                                           .max_witnesses_per_obligation = 5},
                                          reuse);
        ASSERT_TRUE(made.ok());
        EXPECT_EQ(made.value().individual_reuse, reuse);
        EXPECT_EQ(made.value().limits.max_distinct_search_steps, 7u);
        EXPECT_EQ(made.value().limits.distinct_search_poll_stride, 3u);
        EXPECT_EQ(made.value().limits.max_witnesses_per_obligation, 5u);
    }
    // The defaults are the values instantiation always passes.
    EXPECT_EQ(ExpansionLimits{}.max_distinct_search_steps, 10'000'000u);
    // Tests elsewhere that set no limits run with these defaults; the witness-limit test, for
    // example, uses 1,000,001 as the first refused count.
    EXPECT_EQ(ExpansionLimits{}.distinct_search_poll_stride, 256u);
    EXPECT_EQ(ExpansionLimits{}.max_witnesses_per_obligation, 1'000'000u);
}

}  // namespace existentials_index_test
}  // namespace exist_test
