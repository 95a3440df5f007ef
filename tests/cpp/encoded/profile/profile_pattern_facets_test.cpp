// The value check of length, xsd:pattern and rdf:langRange facets: a table
// of values and outcomes, the pattern limits with their messages, and how a
// checkpoint that fails inside the parser is reported in place of the
// parser's own failure.
#include <gtest/gtest.h>

#include "encoded/profile/data_ranges/pattern_facets.hpp"
#include "profile_datatype_test_support.hpp"

namespace tarnwick::encoded::profile::data_ranges {
namespace profile_pattern_facets_test {

using testing::RecordingHook;
using testing::xsd;

ProfileLiteralValue text(std::string value, bool language = false) {
    return ProfileLiteralString{std::move(value), language};
}
std::string rdf_lang_range() { return std::string(kRdfLangRange); }
ProfileLiteralValue numeric(bool non_negative_integer) { return ProfileLiteralNumeric{non_negative_integer}; }

ProfileResult<OptionalDatatypeFailure> check(std::string facet_iri, ProfileLiteralValue value, bool length,
                                             ProfileBudget& budget, RecordingHook& hook) {
    return check_profile_pattern_facet(ProfileFacetValue{std::move(facet_iri), std::move(value)}, length, budget, hook);
}

constexpr uint8_t kNone = kNoDatatypeFailure;
uint8_t byte_of(const OptionalDatatypeFailure& failure) {
    return failure ? static_cast<uint8_t>(*failure) : kNone;
}

TEST(ProfilePatternFacets, OutcomeTable) {
    struct Case {
        std::string facet;
        ProfileLiteralValue value;
        bool length;
        uint8_t outcome;
    };
    const std::string pattern = xsd("pattern");
    const std::string range = rdf_lang_range();
    const std::vector<Case> cases = {
        {pattern, text("[a-z]+"), false, kNone},
        {pattern, text("(ab|c){2,3}\\d\\p{Lu}"), false, kNone},
        {pattern, text(""), false, kNone},
        {pattern, text("[a-"), false, 8},
        {pattern, text("a)"), false, 8},  // trailing input after a complete expression
        {pattern, text("a{3,2}"), false, 8},
        {pattern, text("\\p{NoSuchCategory}"), false, 8},
        {pattern, text("abc", true), false, 6},  // a language-tagged value is no pattern
        {pattern, numeric(true), false, 6},
        {pattern, ProfileLiteralOther{}, false, 6},
        {xsd("minLength"), numeric(true), true, kNone},
        {xsd("length"), numeric(false), true, 6},  // -1 or 2.5
        {xsd("maxLength"), ProfileLiteralFloat{}, true, 6},
        {xsd("maxLength"), text("3"), true, 6},
        {range, text("*"), false, kNone},
        {range, text("en-US"), false, kNone},
        {range, text("x-abc12345"), false, kNone},
        {range, text(""), false, 7},
        {range, text("en_US"), false, 7},
        {range, text("en", true), false, 6},
        {range, numeric(true), false, 6},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ProfileBudget budget;
        RecordingHook hook;
        auto outcome = check(cases[i].facet, cases[i].value, cases[i].length, budget, hook);
        ASSERT_TRUE(outcome.ok()) << i << ": " << outcome.error().message();
        EXPECT_EQ(byte_of(*outcome), cases[i].outcome) << "case " << i;
    }
}

// Only a pattern is compiled: it passes its two walk checkpoints, is charged
// its bytes, and its hook is polled before, during and after the parse.
TEST(ProfilePatternFacets, PatternChargesAndCheckpoints) {
    ProfileBudget budget;
    RecordingHook hook;
    auto outcome = check(xsd("pattern"), text("[a-z]+"), false, budget, hook);
    ASSERT_TRUE(outcome.ok());
    EXPECT_FALSE(*outcome);
    ASSERT_GE(hook.phases.size(), 2u);
    EXPECT_EQ(hook.phases.front(), "profile-datatype-pattern");
    EXPECT_EQ(hook.phases.back(), "profile-datatype-pattern-complete");
    EXPECT_EQ(hook.count("profile-datatype-pattern-work"), 4u);
    EXPECT_GE(budget.work_used, 6u);
    // Neither a length facet nor a language range passes any checkpoint.
    RecordingHook quiet;
    ProfileBudget other;
    ASSERT_TRUE(check(xsd("length"), numeric(true), true, other, quiet).ok());
    ASSERT_TRUE(check(rdf_lang_range(), text("en"), false, other, quiet).ok());
    EXPECT_TRUE(quiet.phases.empty());
    EXPECT_EQ(other.work_used, 0u);
}

// A pattern long enough for the parser to poll at its stride: every poll is
// a checkpoint, and each one, when it fails, is what the check reports:
// never failure kind 8, and the completing checkpoint is never reached.
TEST(ProfilePatternFacets, AFailedWorkPollIsReportedInsteadOfTheParse) {
    std::string long_pattern;
    for (int i = 0; i < 300; ++i) long_pattern += "a|";
    long_pattern += "[";  // invalid at the very end
    RecordingHook probe;
    ProfileBudget budget;
    auto full = check(xsd("pattern"), text(long_pattern), false, budget, probe);
    ASSERT_TRUE(full.ok());
    ASSERT_TRUE(*full);
    EXPECT_EQ(**full, DatatypeFailureKind::invalid_pattern);
    const size_t polls = probe.count("profile-datatype-pattern-work");
    ASSERT_GT(polls, 4u);
    for (size_t stop = 2; stop < probe.phases.size(); ++stop) {
        ASSERT_EQ(probe.phases[stop - 1], "profile-datatype-pattern-work");
        RecordingHook hook;
        hook.stop_at = stop;
        ProfileBudget b;
        auto outcome = check(xsd("pattern"), text(long_pattern), false, b, hook);
        ASSERT_FALSE(outcome.ok()) << stop;
        EXPECT_EQ(outcome.error().code(), "REASONER_INTERRUPTED");
        EXPECT_EQ(outcome.error().details().at("phase"), "profile-datatype-pattern-work");
        // The failed poll is the last checkpoint: later polls of the parser
        // fail without asking the hook again.
        EXPECT_EQ(hook.phases.size(), stop);
        EXPECT_EQ(hook.count("profile-datatype-pattern-complete"), 0u);
    }
}

TEST(ProfilePatternFacets, PatternLimitsAreResourceErrors) {
    struct Case {
        std::string pattern;
        std::string message;
    };
    const std::string prefix = "profile datatype pattern resource limit: native datatype resource limit exceeded: ";
    const std::vector<Case> cases = {
        {std::string(1000001, 'a'), prefix + "max_lexical_characters"},
        // Exactly at the character limit the parser is reached, and refuses
        // more than 20,000 pieces.
        {std::string(1000000, 'a'), prefix + "max_pattern_states"},
        {"a{20001}", prefix + "max_pattern_states"},
        {std::string(513, '(') + std::string(513, ')'), prefix + "max_pattern_depth"},
    };
    for (const Case& c : cases) {
        ProfileBudget budget;
        RecordingHook hook;
        auto outcome = check(xsd("pattern"), text(c.pattern), false, budget, hook);
        ASSERT_FALSE(outcome.ok()) << c.message;
        EXPECT_EQ(outcome.error().message(), c.message);
        EXPECT_EQ(outcome.error().code(), "NATIVE_ENCODED_RESOURCE_LIMIT");
        EXPECT_GE(budget.work_used, c.pattern.size());
        EXPECT_EQ(hook.phases.back(), "profile-datatype-pattern-complete");
    }
    // 512 levels of groups are within the depth limit.
    ProfileBudget budget;
    RecordingHook hook;
    auto deep = check(xsd("pattern"), text(std::string(512, '(') + std::string(512, ')')), false, budget, hook);
    ASSERT_TRUE(deep.ok()) << deep.error().message();
    EXPECT_FALSE(*deep);
}

TEST(ProfilePatternFacets, WorkLimitIsChargedBeforeCharactersAreCounted) {
    ProfileBudget budget;
    budget.limits.work_limit = 5;
    RecordingHook hook;
    auto outcome = check(xsd("pattern"), text("abcdef"), false, budget, hook);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), "profile compilation exceeds its work limit");
    EXPECT_EQ(hook.phases, std::vector<std::string>{"profile-datatype-pattern"});
}

}  // namespace profile_pattern_facets_test
}  // namespace tarnwick::encoded::profile::data_ranges
