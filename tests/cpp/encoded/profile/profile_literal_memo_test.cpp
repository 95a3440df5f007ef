// The walk's literal memo against reading every literal in full: over
// seeded random documents of literals (valid and invalid lexical forms,
// language tags, custom and unsupported datatypes, long datatype IRIs) used
// as facets, enumeration members and assertion values, a random sequence of
// visits (literal collection and data-range checks, each node visited
// several times) gives, with the memo and without it, the same rows and
// outcomes, the same error at the same visit, the same phases passed and
// the same counters of both budgets after every visit. Limits are roomy,
// or cut anywhere up to what the whole sequence costs, or armed to stop at
// a checkpoint, so that replays meet charges that do not fit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoded/profile/data_ranges/datatype_preflight.hpp"
#include "encoded/profile/data_ranges/literal_memo.hpp"
#include "encoded/profile/walk/walk.hpp"
#include "encoded_docs_fixture.hpp"
#include "profile_datatype_test_support.hpp"

namespace tarnwick::encoded::profile::data_ranges {
namespace profile_literal_memo_test {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using testing::RecordingHook;
using testing::rdf;
using testing::xsd;
using W = DocumentWriter;

// A collecting visit must name a literal's node and a checking visit a data range's node. The two
// kinds are mixed in one sequence because both take the same memo, so what one kind of visit kept
// can serve the other.
struct Visit {
    bool collect = false;  // else a data-range check
    uint32_t node = 0;     // node ID
};

// The two lists hold IDs as the validated view numbers its nodes, not the writer's handles. A
// literal drawn twice may be listed twice, which only makes visits to it likelier.
struct RandomLiterals {
    EncodedDocument document;
    std::vector<uint32_t> literals;  // node IDs
    std::vector<uint32_t> ranges;    // node IDs
};

// Lexical forms are drawn from their own datatype's list, but facets, facet values and base
// datatypes are drawn independently. Many ranges are therefore ill-typed on purpose, so that
// failure outcomes are compared as well as passes.
RandomLiterals random_literals(std::mt19937_64& random) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {xsd("integer"), {"12", "-7", "x1", "", "00042"}},
        {xsd("nonNegativeInteger"), {"3", "-3"}},
        {xsd("decimal"), {"1.50", "abc"}},
        {xsd("double"), {"1e3", "NaN", "one"}},
        {xsd("dateTime"), {"2024-01-02T03:04:05Z", "yesterday"}},
        {xsd("string"), {"[a-z]+", "(", "plain"}},
        {rdf("PlainLiteral"), {"hello@en", "bare"}},
        {rdf("XMLLiteral"), {"<a/>", "<a>"}},
        {"urn:Custom", {"v"}},
        {"urn:" + std::string(300, 'd'), {"w"}},
    };
    static const std::vector<std::string> facets = {xsd("minInclusive"), xsd("maxExclusive"), xsd("length"),
                                                    xsd("pattern"), rdf("langRange"), "urn:notAFacet"};
    W w;
    std::vector<uint32_t> literal_handles;
    // Between 2 and 7 literals, and further down 1 to 4 ranges. These small numbers make a
    // sequence of 12 visits return to nodes it has seen.
    const uint64_t count = 2 + random() % 6;
    for (uint64_t i = 0; i < count; ++i) {
        const auto& [iri, lexicals] = kinds[random() % kinds.size()];
        std::optional<std::string_view> language;
        if (iri == rdf("PlainLiteral") && random() % 2 == 0) language = "en";
        literal_handles.push_back(w.literal(lexicals[random() % lexicals.size()], w.entity("datatype", iri), language));
    }
    std::vector<uint32_t> range_handles;
    const uint32_t property = w.data_property("urn:p");
    const uint64_t range_count = 1 + random() % 4;
    for (uint64_t r = 0; r < range_count; ++r) {
        std::vector<uint32_t> members;
        for (uint64_t k = 1 + random() % 3; k > 0; --k) members.push_back(literal_handles[random() % count]);
        // Members are drawn with replacement, so draws of handles 5, 2, 5 must become 2, 5 before
        // they go into a node set. The sort comes first because `std::unique` drops only
        // neighbouring repeats.
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        uint32_t range = 0;
        if (random() % 3 == 0) {
            range = w.add(NodeTag::DataOneOf, {W::set(members)});
        } else {
            std::vector<uint32_t> restrictions;
            for (uint32_t member : members)
                restrictions.push_back(
                    w.add(NodeTag::FacetRestriction, {W::node(w.iri(facets[random() % facets.size()])), W::node(member)}));
            // The base is chosen without regard to the members, so a string literal can end up as
            // a bound on an integer range.
            const std::string base = random() % 2 ? xsd("integer") : xsd("string");
            range = w.add(NodeTag::DatatypeRestriction, {W::node(w.entity("datatype", base)), W::set(restrictions)});
        }
        range_handles.push_back(range);
        w.root(RootKind::axiom, w.data_property_range(property, range));
    }
    // Every literal in an assertion too, so that collection reaches it.
    const uint32_t a = w.entity("named_individual", "urn:a");
    for (uint32_t l : literal_handles)
        w.root(RootKind::axiom, w.add(NodeTag::DataPropertyAssertion, {W::node(property), W::node(a), W::node(l), W::set({})}));
    RandomLiterals out;
    // The document is finished before the handles are turned into node IDs, since the visits need
    // the IDs used in the finished document.
    out.document = w.finish();
    for (uint32_t h : literal_handles) out.literals.push_back(w.node_id(h));
    for (uint32_t h : range_handles) out.ranges.push_back(w.node_id(h));
    return out;
}

// The state after one visit, compared field by field. Rows and counters are running totals since
// the start of the run, so the last step also holds the cost of the whole sequence.
struct Step {
    bool ok = false;
    std::string message;
    std::vector<ProfileLiteral> rows;
    // Keeps this value both for a collecting visit and for a check that found nothing wrong.
    uint8_t outcome = kNoDatatypeFailure;
    uint64_t work = 0, owned = 0, literal_work = 0, literal_owned = 0;
    bool operator==(const Step&) const = default;
};

struct VisitRun {
    std::vector<Step> steps;
    std::vector<std::string> phases;
    bool operator==(const VisitRun&) const = default;
};

// The visits in order, until the first failure; the literal budget has the
// walk's limits unless `literal_limits` overrides them.
VisitRun run_visits(const EncodedView<ByteView>& view, const std::vector<Visit>& visits, const ProfileLimits& limits,
               const std::optional<named_classes::NamedClassLimits>& literal_limits, uint64_t stop_at, bool memoized) {
    ProfileBudget budget(limits);
    // By default the literal limits are derived from the profile limits, so cutting the latter can
    // tighten both budgets.
    named_classes::NamedClassBudget literal_budget(literal_limits.value_or(walk::profile_literal_limits(limits)));
    RecordingHook hook;
    // Stops are numbered from 1, and 0 lets the run go to its end.
    hook.stop_at = stop_at;
    // The key cache is given to collection in both kinds of run, so the memo is the only thing
    // that differs between them.
    CanonicalNodeCache key_cache;
    EXPECT_TRUE(key_cache.reset(view.node_count, 1 << 16));
    ProfileLiteralMemo memo;
    EXPECT_TRUE(memo.reset(view.node_count, 1 << 16));
    VisitRun run;
    std::vector<ProfileLiteral> rows;
    for (const Visit& visit : visits) {
        Step step;
        if (visit.collect) {
            auto status = collect_profile_literal(view, visit.node, {}, rows, budget, literal_budget, hook, &key_cache,
                                                  memoized ? &memo : nullptr);
            step.ok = status.ok();
            if (!status.ok()) step.message = status.error().message();
        } else {
            auto outcome = check_profile_data_range(view, visit.node, budget, literal_budget, hook,
                                                    memoized ? &memo : nullptr);
            step.ok = outcome.ok();
            // The outer value says whether the check could run, the inner one whether it found a
            // datatype failure. A range that breaks a rule is therefore still an ok step with an
            // outcome, and only a spent limit or a stop ends the run.
            if (outcome.ok()) step.outcome = *outcome ? static_cast<uint8_t>(**outcome) : kNoDatatypeFailure;
            else step.message = outcome.error().message();
        }
        // Copies all rows so far, because `rows` keeps growing and the step must show this visit's
        // state.
        step.rows = rows;
        step.work = budget.work_used;
        step.owned = budget.owned_bytes_used;
        step.literal_work = literal_budget.work;
        step.literal_owned = literal_budget.owned;
        run.steps.push_back(std::move(step));
        // The failing step is recorded before the loop ends, so the last step's `ok` tells whether
        // the run completed. The callers read that last step, so `visits` must not be empty.
        if (!run.steps.back().ok) break;
    }
    run.phases = hook.phases;
    return run;
}

// Each round first runs without the memo under roomy limits, which gives the costs and phase count
// that the later limits and stops are drawn from. Each later setting is then run both ways and
// must give equal runs.
TEST(ProfileLiteralMemo, ReplaysMatchFullReadsOnRandomLiterals) {
    std::mt19937_64 random(20261216);
    size_t failures = 0, stops = 0, replays_checked = 0;
    for (int round = 0; round < 60; ++round) {
        const RandomLiterals doc = random_literals(random);
        auto view = encoded::testing::validate(doc.document);
        ASSERT_TRUE(view.ok()) << view.error().message;
        std::vector<Visit> visits;
        // Twelve visits over at most 7 literals and 4 ranges, 11 nodes in all, so at least one
        // node is visited again in every round.
        for (int k = 0; k < 12; ++k) {
            if (random() % 3 == 0)
                visits.push_back({false, doc.ranges[random() % doc.ranges.size()]});
            else
                visits.push_back({true, doc.literals[random() % doc.literals.size()]});
        }
        const ProfileLimits roomy;
        const VisitRun full = run_visits(*view, visits, roomy, std::nullopt, 0, false);
        ASSERT_TRUE(full.steps.back().ok) << full.steps.back().message;
        ASSERT_EQ(run_visits(*view, visits, roomy, std::nullopt, 0, true), full) << "round " << round;
        replays_checked += visits.size();
        const uint64_t total_work = full.steps.back().work, total_owned = full.steps.back().owned;
        for (int cut = 0; cut < 12; ++cut) {
            ProfileLimits tight = roomy;
            // Draws from 0 up to and including the full cost. Even cuts limit work and odd cuts
            // limit owned bytes, so each kind gets six tries a round.
            if (cut % 2 == 0) tight.work_limit = random() % (total_work + 1);
            else tight.owned_byte_limit = random() % (total_owned + 1);
            const VisitRun plain = run_visits(*view, visits, tight, std::nullopt, 0, false);
            ASSERT_EQ(run_visits(*view, visits, tight, std::nullopt, 0, true), plain)
                << "round " << round << ", work limit " << tight.work_limit << ", owned limit "
                << tight.owned_byte_limit;
            // Counting the plain run is enough, as the memoized one was just found equal to it.
            failures += !plain.steps.back().ok;
        }
        // A literal budget tighter than the profile's: its own limit stops
        // the compile, replayed or not.
        {
            named_classes::NamedClassLimits literal_limits = walk::profile_literal_limits(roomy);
            literal_limits.work_units = random() % (full.steps.back().literal_work + 1);
            const VisitRun plain = run_visits(*view, visits, roomy, literal_limits, 0, false);
            ASSERT_EQ(run_visits(*view, visits, roomy, literal_limits, 0, true), plain) << "round " << round;
            failures += !plain.steps.back().ok;
        }
        for (int s = 0; s < 6; ++s) {
            // Draws from 1 to the number of phases the full run passed, so that the stop falls
            // inside the sequence.
            const uint64_t stop_at = 1 + random() % full.phases.size();
            const VisitRun plain = run_visits(*view, visits, roomy, std::nullopt, stop_at, false);
            ASSERT_EQ(run_visits(*view, visits, roomy, std::nullopt, stop_at, true), plain)
                << "round " << round << ", stop at " << stop_at;
            stops += !plain.steps.back().ok;
        }
    }
    // These keep the comparison from passing on easy cases alone. Of 780 runs with a cut limit
    // more than 100 must fail, and of 360 armed runs more than 100 must stop. The last figure
    // counts the visits of the roomy runs, 12 in each of 60 rounds, which makes 720.
    EXPECT_GT(failures, 100u);
    EXPECT_GT(stops, 100u);
    EXPECT_GT(replays_checked, 500u);
}

// A memo with no room for entries keeps nothing and changes nothing; one
// with room replays a literal's second visit without reading it (its
// charges and phases still those of a read).
TEST(ProfileLiteralMemo, KeepsWithinItsBoundAndReplaysWhatItKept) {
    W w;
    const uint32_t integer = w.entity("datatype", xsd("integer"));
    const uint32_t handle = w.literal("12", integer);
    w.root(RootKind::axiom, w.add(NodeTag::DataPropertyAssertion,
                                  {W::node(w.data_property("urn:p")), W::node(w.entity("named_individual", "urn:a")),
                                   W::node(handle), W::set({})}));
    const EncodedDocument document = w.finish();
    auto view = encoded::testing::validate(document);
    ASSERT_TRUE(view.ok());
    const uint32_t node = w.node_id(handle);
    // A bound of 0 leaves no room for an entry, while 65,536 is ample for this one literal. All
    // checks but those on the kept entry are the same for both.
    for (uint64_t bound : {uint64_t{0}, uint64_t{1} << 16}) {
        ProfileLiteralMemo memo;
        ASSERT_TRUE(memo.reset(view->node_count, bound));
        ProfileBudget budget;
        auto literal_budget = named_classes::NamedClassBudget(walk::profile_literal_limits(budget.limits));
        RecordingHook hook;
        std::vector<ProfileLiteral> rows;
        ASSERT_TRUE(collect_profile_literal(*view, node, {}, rows, budget, literal_budget, hook, nullptr, &memo).ok());
        // Taken between the two visits, so that the second can be checked to cost exactly as much
        // as the first.
        const uint64_t first_work = budget.work_used;
        const size_t first_phases = hook.phases.size();
        const ProfileLiteralMemo::Entry* kept = memo.find(node);
        EXPECT_EQ(kept != nullptr, bound != 0);
        if (kept != nullptr) {
            EXPECT_EQ(kept->datatype_iri, xsd("integer"));
            EXPECT_TRUE(kept->keyed);
            // The entry keeps what compiling the literal cost, which a replay needs in order to
            // charge the same again.
            EXPECT_GT(kept->compile.work, 0u);
        }
        ASSERT_TRUE(collect_profile_literal(*view, node, {}, rows, budget, literal_budget, hook, nullptr, &memo).ok());
        // The totals double with either bound: a visit answered from the memo costs as much work,
        // and passes as many phases, as one that reads the literal again.
        EXPECT_EQ(budget.work_used, 2 * first_work);
        EXPECT_EQ(hook.phases.size(), 2 * first_phases);
        // Collection appends a row at each visit and drops no repeats, so a replay must add a
        // second row equal to the first.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], rows[1]);
    }
}

}  // namespace profile_literal_memo_test
}  // namespace tarnwick::encoded::profile::data_ranges
