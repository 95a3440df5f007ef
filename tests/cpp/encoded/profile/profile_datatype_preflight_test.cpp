// The datatype preflight over the rows a walk hands it: the precedence of
// the one definition issue, the opaque warnings of the warning policy, the
// literal issues, their order, and the checkpoints that a debug walk sees.
#include <gtest/gtest.h>

#include "encoded/profile/data_ranges/datatype_preflight.hpp"
#include "profile_datatype_test_support.hpp"

namespace tarnwick::encoded::profile::data_ranges {
namespace profile_datatype_preflight_test {

using testing::definition;
using testing::key_of;
using testing::xsd;
using Policy = UnsupportedDatatypePolicy;
using Kind = DatatypeFailureKind;

// The four row lists of one walk. The cases below fill them by position, so the order here is part
// of every braced initialiser: uses, definitions, failures, literals.
struct Rows {
    std::vector<ProfileEntityUse> uses;
    std::vector<ProfileDatatypeDefinition> definitions;
    std::vector<ProfileDatatypeFailure> failures;
    std::vector<ProfileLiteral> literals;
};

ProfileEntityUse datatype_use(std::string iri) { return ProfileEntityUse{std::move(iri), ProfileEntityKind::datatype}; }
ProfileDatatypeFailure failure_row(std::string_view key, Kind kind) { return ProfileDatatypeFailure{key_of(key), kind}; }
// An empty failure stands for a literal that was accepted; otherwise the row carries the kind
// found when it was decoded.
ProfileLiteral literal_row(std::string_view key, std::string iri, OptionalDatatypeFailure failure) {
    return ProfileLiteral{key_of(key), std::move(iri), failure};
}

// Runs the preflight with the debug probe's hook, armed at `armed` (0: never).
ProfileStatus run(const Rows& rows, Policy policy, std::vector<ProfileIssue>& issues, ProfileBudget& budget,
                  uint64_t armed = 0, uint64_t* passed = nullptr) {
    // The counter starts at zero for each run, so armed counts from this run's first checkpoint.
    // It is handed out through passed even when the run fails.
    uint64_t counter = 0;
    DebugCancelProfileHook hook{&counter, armed};
    auto status = preflight_profile_datatypes(issues, rows.uses, rows.definitions, rows.failures, rows.literals, policy,
                                              budget, hook);
    if (passed != nullptr) *passed = counter;
    return status;
}

// "RULE|severity|constructor|message" per issue, in list order.
std::vector<std::string> issue_lines(const Rows& rows, Policy policy) {
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    auto status = run(rows, policy, issues, budget);
    EXPECT_TRUE(status.ok()) << status.error().message();
    std::vector<std::string> lines;
    for (const ProfileIssue& issue : issues)
        lines.push_back(std::string(issue.rule_id) + "|" + std::string(issue.severity) + "|" +
                        std::string(issue.constructor.value_or("-")) + "|" + issue.message);
    return lines;
}

// The phases of every checkpoint the preflight passes, found by stopping it
// at each checkpoint in turn.
std::vector<std::string> phases_of(const Rows& rows, Policy policy) {
    std::vector<std::string> phases;
    // Each round starts again with an empty issue list and an unused budget, so it repeats the
    // previous round up to one checkpoint further. The loop ends when the armed number lies past
    // the last checkpoint and the run succeeds: two checkpoints take three runs.
    for (uint64_t armed = 1;; ++armed) {
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        auto status = run(rows, policy, issues, budget, armed);
        if (status.ok()) return phases;
        EXPECT_EQ(status.error().code(), "REASONER_INTERRUPTED");
        phases.push_back(status.error().details().at("phase"));
    }
}

// Whole lines are compared, so a change of severity, constructor or wording fails as surely as a
// wrong rule. Two of the lines share INVALID_FACET_VALUE and differ in message alone.
const std::string kBuiltin = "BUILTIN_DATATYPE_REDEFINITION|error|DataRange|built-in OWL datatypes cannot be redefined";
const std::string kDuplicate =
    "DUPLICATE_DATATYPE_DEFINITION|error|DataRange|each custom datatype must have exactly one definition";
const std::string kUnsupported =
    "UNSUPPORTED_DATATYPE|error|DataRange|datatype is outside the implemented OWL 2 map and has no definition";
const std::string kRecursive =
    "RECURSIVE_DATATYPE_DEFINITION|error|DataRange|custom datatype definitions must form an acyclic graph";
const std::string kIllegalFacet =
    "ILLEGAL_DATATYPE_FACET|error|DataRange|facet is not legal for the restricted OWL 2 datatype";
const std::string kInvalidFacet =
    "INVALID_FACET_VALUE|error|DataRange|facet literal has the wrong datatype or value domain";
const std::string kInvalidPattern =
    "INVALID_FACET_VALUE|error|DataRange|xsd:pattern facet is not a valid XML Schema regular expression";
// In contrast to the definition error for unsupported datatypes, the warning names the IRI, so
// each such datatype gets a warning of its own.
std::string opaque(std::string_view iri) {
    return "UNSUPPORTED_DATATYPE_OPAQUE|warning|Datatype|unsupported datatype is treated as opaque: " + std::string(iri);
}

// One row per rule of the precedence: what the ontology holds, under which
// policy, and the issues that come out.
TEST(ProfileDatatypePreflight, DefinitionIssuePrecedence) {
    struct Case {
        const char* name;
        Rows rows;
        Policy policy;
        std::vector<std::string> issues;
    };
    // The first check that finds something gives the single definition issue: redefined built-ins
    // and duplicates, then unsupported datatypes, cycles, faulty definitions and last the failure
    // rows. A built-in and a duplicate compete by statement key, and the duplicate counts with its
    // second key: with urn:D at k2 and k5, a built-in at k3 wins but one at k7 loses. Had k2
    // counted, the duplicate would win both times. Faulty definitions go by IRI instead, so urn:Da
    // at k2 comes before urn:Db at k1.
    const std::vector<Case> cases = {
        {"nothing at all", {}, Policy::error, {}},
        {"a built-in redefined, its range faulty too",
         {{}, {definition("k1", xsd("integer"), {xsd("string")}, Kind::illegal_facet)}, {}, {}},
         Policy::error,
         {kBuiltin}},
        {"built-in key below the duplicate key",
         {{}, {definition("k2", "urn:D", {}), definition("k5", "urn:D", {}), definition("k3", xsd("string"), {})}, {}, {}},
         Policy::error,
         {kBuiltin}},
        {"duplicate key below the built-in key",
         {{}, {definition("k2", "urn:D", {}), definition("k5", "urn:D", {}), definition("k7", xsd("string"), {})}, {}, {}},
         Policy::error,
         {kDuplicate}},
        {"three definitions of one datatype",
         {{}, {definition("k1", "urn:D", {}), definition("k2", "urn:D", {}), definition("k3", "urn:D", {})}, {}, {}},
         Policy::error,
         {kDuplicate}},
        {"a duplicate hides an unsupported datatype and a cycle",
         {{datatype_use("urn:Nowhere")},
          {definition("k1", "urn:D", {"urn:D"}), definition("k2", "urn:D", {})},
          {},
          {}},
         Policy::error,
         {kDuplicate}},
        {"two unsupported datatypes under the error policy: one issue, no IRI",
         {{datatype_use("urn:Y"), datatype_use("urn:X"), datatype_use(xsd("integer"))}, {}, {}, {}},
         Policy::error,
         {kUnsupported}},
        {"the same under the warning policy: two warnings in IRI order",
         {{datatype_use("urn:Y"), datatype_use("urn:X"), datatype_use("urn:Y")}, {}, {}, {}},
         Policy::ignore_with_warning,
         {opaque("urn:X"), opaque("urn:Y")}},
        {"warning policy, a definition names an unsupported datatype",
         {{datatype_use("urn:X"), datatype_use("urn:D")}, {definition("k1", "urn:D", {"urn:X"})}, {}, {}},
         Policy::ignore_with_warning,
         {opaque("urn:X"), kUnsupported}},
        {"a datatype used before its definition is defined",
         {{datatype_use("urn:D")}, {definition("k1", "urn:D", {xsd("integer")})}, {}, {}},
         Policy::error,
         {}},
        {"an unsupported datatype hides a cycle",
         {{datatype_use("urn:X")}, {definition("k1", "urn:D", {"urn:D"})}, {}, {}},
         Policy::error,
         {kUnsupported}},
        {"a cycle hides a faulty range",
         {{},
          {definition("k1", "urn:D1", {"urn:D2"}, Kind::illegal_facet), definition("k2", "urn:D2", {"urn:D1"})},
          {failure_row("f1", Kind::invalid_facet_value)},
          {}},
         Policy::error,
         {kRecursive}},
        {"the faulty definition whose IRI sorts first decides",
         {{}, {definition("k1", "urn:Db", {}, Kind::illegal_facet), definition("k2", "urn:Da", {}, Kind::invalid_facet_value)},
          {failure_row("f0", Kind::invalid_lexical_form)}, {}},
         Policy::error,
         {kInvalidFacet}},
        {"without faulty definitions the first failure row decides",
         {{}, {definition("k1", "urn:D", {xsd("integer")})},
          {failure_row("f1", Kind::illegal_facet), failure_row("f2", Kind::invalid_lexical_form)}, {}},
         Policy::error,
         {kIllegalFacet}},
        {"an invalid pattern in a definition is an invalid facet value",
         {{}, {definition("k1", "urn:D", {xsd("string")}, Kind::invalid_pattern)}, {failure_row("f1", Kind::illegal_facet)}, {}},
         Policy::error,
         {kInvalidPattern}},
        {"an invalid pattern outside any definition as well",
         {{}, {}, {failure_row("f1", Kind::invalid_pattern), failure_row("f2", Kind::illegal_facet)}, {}},
         Policy::error,
         {kInvalidPattern}},
        {"a range whose restricted datatype is unsupported",
         {{}, {}, {failure_row("f1", Kind::unsupported_without_definition)}, {}},
         Policy::error,
         {kUnsupported}},
    };
    // The whole list is compared, so an issue that should have been hidden by an earlier rule
    // fails the case just like a missing one.
    for (const Case& c : cases) EXPECT_EQ(issue_lines(c.rows, c.policy), c.issues) << c.name;
}

TEST(ProfileDatatypePreflight, LiteralIssues) {
    const std::string custom =
        "CUSTOM_DATATYPE_LITERAL|error|Literal|a datatype defined in the ontology has no lexical space and cannot be "
        "used on a literal: urn:D";
    Rows rows;
    // This definition is what makes urn:D a custom datatype; the literal l2 is refused for using
    // it, whatever its own failure says.
    rows.definitions = {definition("k1", "urn:D", {xsd("integer")})};
    rows.literals = {
        literal_row("l1", xsd("integer"), std::nullopt),
        literal_row("l2", "urn:D", Kind::invalid_lexical_form),  // the failure of a custom literal is not read
        literal_row("l3", xsd("integer"), Kind::invalid_lexical_form),
        literal_row("l4", testing::rdf("XMLLiteral"), Kind::xml_literal_not_well_formed),
        literal_row("l5", testing::rdf("XMLLiteral"), Kind::xml_literal_dtd_markup),
        literal_row("l6", "urn:Elsewhere", Kind::unsupported_datatype),
    };
    // The literal issues follow the order of the rows, and unlike definition issues each faulty
    // literal gets its own. The accepted l1 adds nothing. Three different failure kinds share the
    // INVALID_LITERAL rule and keep separate messages.
    const std::vector<std::string> common = {
        custom,
        "INVALID_LITERAL|error|Literal|literal lexical form is outside the datatype lexical space",
        "INVALID_LITERAL|error|Literal|rdf:XMLLiteral is not a well-formed XML fragment",
        "INVALID_LITERAL|error|Literal|rdf:XMLLiteral forbids DTD and entity declarations",
    };
    std::vector<std::string> under_error = common;
    // Only l6 depends on the policy. Under the warning policy it gives no issue at all: opaque
    // warnings are drawn from the entity uses, and this test has none.
    under_error.push_back("UNSUPPORTED_DATATYPE|error|Literal|datatype is outside the implemented OWL 2 datatype map");
    EXPECT_EQ(issue_lines(rows, Policy::error), under_error);
    EXPECT_EQ(issue_lines(rows, Policy::ignore_with_warning), common);
}

TEST(ProfileDatatypePreflight, IssuesComeWarningsFirstThenTheDefinitionThenLiterals) {
    Rows rows;
    rows.uses = {datatype_use("urn:X")};
    // The warning policy tolerates urn:X as a used datatype but not as part of a definition, so
    // the same IRI causes both the warning and the error that follows it.
    rows.definitions = {definition("k1", "urn:D", {"urn:X"})};
    rows.literals = {literal_row("l1", "urn:D", std::nullopt)};
    const auto lines = issue_lines(rows, Policy::ignore_with_warning);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], opaque("urn:X"));
    EXPECT_EQ(lines[1], kUnsupported);
    // 24 characters cover the rule and the separator after it, so a longer rule name with the same
    // beginning would not match.
    EXPECT_EQ(lines[2].substr(0, 24), "CUSTOM_DATATYPE_LITERAL|");
}

TEST(ProfileDatatypePreflight, ALiteralRowWithAFacetFailureIsAnInvariantError) {
    Rows rows;
    // A facet failure belongs to a restriction and can never describe a literal. Such a row means
    // that the walk went wrong, so the preflight returns an error and does not blame the ontology
    // with an issue.
    rows.literals = {literal_row("l1", xsd("integer"), Kind::illegal_facet)};
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    auto status = run(rows, Policy::error, issues, budget);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "profile literal retained a non-literal datatype failure");
    EXPECT_EQ(status.error().code(), "NATIVE_ENCODED_INVARIANT");
}

TEST(ProfileDatatypePreflight, CheckpointsInOrder) {
    // Even with no rows the first and the last checkpoint are passed, so an interruption is
    // noticed on an empty ontology too.
    EXPECT_EQ(phases_of({}, Policy::error),
              (std::vector<std::string>{"profile-datatype-preflight", "profile-datatype-complete"}));
    Rows rows;
    // The class use passes a checkpoint like the datatype use, which accounts for two use phases
    // below, but it is then left alone: a single opaque warning is expected, for urn:X.
    rows.uses = {datatype_use("urn:X"), ProfileEntityUse{"urn:C", ProfileEntityKind::class_}};
    rows.definitions = {definition("k1", "urn:D", {"urn:D2"}), definition("k2", "urn:D2", {})};
    rows.literals = {literal_row("l1", xsd("integer"), std::nullopt)};
    const std::vector<std::string> common = {
        "profile-datatype-preflight",      "profile-datatype-definition-group", "profile-datatype-definition-group",
        "profile-datatype-definition-head", "profile-datatype-definition-head", "profile-datatype-use",
        "profile-datatype-use"};
    // The error policy stops at the unsupported datatype; the warning policy
    // warns, finds every reference resolved and checks the order.
    std::vector<std::string> error = common;
    // The unsupported datatype settles the definition issue, so neither references nor order are
    // examined. The literals still are, because their issues are independent of it.
    error.insert(error.end(), {"profile-literal-datatype", "profile-datatype-complete"});
    EXPECT_EQ(phases_of(rows, Policy::error), error);
    std::vector<std::string> warning = common;
    // One warning for urn:X and one reference, urn:D to urn:D2. The order check then passes three
    // dependency checkpoints, for two heads and that reference, and two more for its queue
    // entries. With the literal and the end that makes nine after the common seven.
    warning.insert(warning.end(), {"profile-datatype-opaque-warning", "profile-datatype-definition-reference",
                                   "profile-datatype-dependency", "profile-datatype-dependency",
                                   "profile-datatype-dependency", "profile-datatype-topological",
                                   "profile-datatype-topological", "profile-literal-datatype",
                                   "profile-datatype-complete"});
    EXPECT_EQ(phases_of(rows, Policy::ignore_with_warning), warning);
}

TEST(ProfileDatatypePreflight, IssueLimitAndWorkLimitAreErrors) {
    Rows rows;
    rows.uses = {datatype_use("urn:X"), datatype_use("urn:Y")};
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    // Two unsupported datatypes want two warnings, and the second no longer fits. Exceeding the
    // limit is an error, not a silently shortened list.
    budget.limits.issue_limit = 1;
    auto status = run(rows, Policy::ignore_with_warning, issues, budget);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "profile issue count exceeds its limit");
    EXPECT_EQ(issues.size(), 1u);  // the issue appended before the failure stays

    ProfileBudget tight;
    // Together the two uses need at least 68 units. The first search fits into 40 and the second
    // cannot finish, so the limit is reported and not an unsupported datatype.
    tight.limits.work_limit = 40;  // two uses outside the map cost 34 units each
    std::vector<ProfileIssue> none;
    auto refused = run(rows, Policy::error, none, tight);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "profile compilation exceeds its work limit");
}


// The three instances: the session one counts into the construction's
// counter, the cancellable one polls its handle (an interrupted handle stops
// it at the first checkpoint), the debug one never warns.
TEST(ProfileDatatypePreflight, WalkInstances) {
    Rows rows;
    rows.uses = {datatype_use("urn:X")};
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    ASSERT_TRUE(handle.ok());
    // Starting at 10 shows that the session instance adds to the construction's counter and does
    // not reset it.
    lib::CompileCheckpointContext context{*handle, 10, std::nullopt};
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    ASSERT_TRUE(preflight_profile_datatypes_session(issues, rows.uses, rows.definitions, rows.failures, rows.literals,
                                                    Policy::ignore_with_warning, budget, context)
                    .ok());
    EXPECT_EQ(context.checkpoint_counter, 10u + 4u);  // preflight, use, warning, complete
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].severity, "warning");

    uint64_t counter = 0;
    std::vector<ProfileIssue> debug_issues;
    ProfileBudget debug_budget;
    // This instance takes no policy. The result is that of the error policy: an
    // UNSUPPORTED_DATATYPE issue where the session run above gave a warning. The final 0 leaves
    // the hook unarmed.
    ASSERT_TRUE(preflight_profile_datatypes_debug_cancel(debug_issues, rows.uses, rows.definitions, rows.failures,
                                                         rows.literals, debug_budget, counter, 0)
                    .ok());
    // The preflight, the use and the end; the fourth checkpoint of the session run belonged to the
    // warning, which is not issued here.
    EXPECT_EQ(counter, 3u);
    ASSERT_EQ(debug_issues.size(), 1u);
    EXPECT_EQ(debug_issues[0].rule_id, "UNSUPPORTED_DATATYPE");

    std::vector<ProfileIssue> quiet;
    ProfileBudget quiet_budget;
    // A null handle is allowed and means that nothing can interrupt the run, so it completes and
    // reports urn:X.
    ASSERT_TRUE(preflight_profile_datatypes_cancellable(quiet, rows.uses, rows.definitions, rows.failures,
                                                        rows.literals, Policy::error, quiet_budget, nullptr)
                    .ok());
    EXPECT_EQ(quiet.size(), 1u);
    ASSERT_TRUE((*handle)->interrupt(std::nullopt).ok());
    std::vector<ProfileIssue> stopped;
    ProfileBudget stopped_budget;
    auto status = preflight_profile_datatypes_cancellable(stopped, rows.uses, rows.definitions, rows.failures,
                                                          rows.literals, Policy::error, stopped_budget, handle->get());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code(), "REASONER_INTERRUPTED");
    // The same rows gave one issue with the null handle. An empty list here shows that the
    // interruption took effect before any row was judged.
    EXPECT_TRUE(stopped.empty());
}

}  // namespace profile_datatype_preflight_test
}  // namespace tarnwick::encoded::profile::data_ranges
