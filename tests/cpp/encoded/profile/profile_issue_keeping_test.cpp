// A slice's program made for the merge counts the issues the merge finds
// again instead of keeping them: against the walk that keeps every issue,
// over generated documents and a document full of issues of both sorts,
// under issue, work and owned-byte limits spread over what the walk spends,
// it fails alike after the same checkpoints, or holds every other issue and
// row with the same charges; merged, the two give the same program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoded/profile/walk/walk_instances.hpp"
#include "encoded_docs_fixture.hpp"
#include "profile_generated_documents.hpp"
#include "profile_limit_sweep.hpp"

namespace tarnwick::encoded {
namespace profile_issue_keeping_test {

using profile::ProfileIssueKeeping;
using profile::ProfileLimits;
using profile::ProfileProgram;
using profile::ProfileRootSelection;
using profile::data_ranges::UnsupportedDatatypePolicy;
using W = testing::DocumentWriter;

struct Outcome {
    std::optional<ProfileProgram> program;
    std::string message;
    uint64_t checkpoints = 0;
    bool operator==(const Outcome&) const = default;
};

template <class Run>
Outcome outcome_of(Run&& run) {
    lib::CompileCheckpointContext context{lib::new_cancellation_handle(std::nullopt, std::nullopt).value(), 0,
                                          std::nullopt};
    auto result = run(context);
    Outcome o;
    if (result.ok()) o.program = std::move(result).value();
    else o.message = result.error().message();
    o.checkpoints = context.checkpoint_counter;
    return o;
}

Outcome walk(const EncodedView<ByteView>& view, const ProfileLimits& limits, const ProfileRootSelection& selection,
             ProfileIssueKeeping keeping) {
    return outcome_of([&](lib::CompileCheckpointContext& context) {
        return profile::walk::walk_profile_roots_session_bytes(
            view, {}, limits, selection, UnsupportedDatatypePolicy::error, context, keeping);
    });
}

Outcome merged(const Outcome& walked) {
    if (!walked.program) return walked;
    std::vector<ProfileProgram> sources{*walked.program};
    return outcome_of([&](lib::CompileCheckpointContext& context) {
        return profile::walk::merge_profile_programs_session(std::move(sources), ProfileLimits{},
                                                             UnsupportedDatatypePolicy::error, context);
    });
}

// The walk that keeps every issue, less the issues the merge recomputes.
Outcome without_recomputed(Outcome o) {
    if (!o.program) return o;
    auto& issues = o.program->issues;
    issues.erase(std::remove_if(issues.begin(), issues.end(),
                                [](const profile::ProfileIssue& issue) {
                                    return profile::is_profile_merge_recomputed_rule(issue.rule_id);
                                }),
                 issues.end());
    o.program->conforms = profile::profile_issues_conform(issues);
    return o;
}

// The common sweep; then issue limits from none up to one past the issues
// kept in full, and owned-byte limits just short of what the walk spends,
// where the finish writes its issues.
std::vector<ProfileLimits> limit_sweep(const ProfileProgram& whole, uint64_t steps) {
    std::vector<ProfileLimits> sweep = testing::profile_limit_sweep(whole, steps);
    for (uint64_t n = 0; n <= whole.issues.size() + 1; ++n) {
        ProfileLimits issues;
        issues.issue_limit = n;
        sweep.push_back(issues);
    }
    for (uint64_t k = 0; k < steps; ++k) {
        ProfileLimits late;
        late.owned_byte_limit = whole.owned_bytes_used - std::min(whole.owned_bytes_used, k * 97);
        sweep.push_back(late);
    }
    return sweep;
}

size_t recomputed_in(const Outcome& o) {
    if (!o.program) return 0;
    return std::count_if(o.program->issues.begin(), o.program->issues.end(), [](const profile::ProfileIssue& issue) {
        return profile::is_profile_merge_recomputed_rule(issue.rule_id);
    });
}

void expect_counted_alike(const EncodedView<ByteView>& view, const ProfileRootSelection& selection, uint64_t steps,
                          const std::string& label, size_t& compared, size_t& failed) {
    const Outcome whole = walk(view, ProfileLimits{}, selection, ProfileIssueKeeping::every_issue);
    if (!whole.program) return;
    for (const ProfileLimits& limits : limit_sweep(*whole.program, steps)) {
        const Outcome kept = walk(view, limits, selection, ProfileIssueKeeping::every_issue);
        const Outcome counted = walk(view, limits, selection, ProfileIssueKeeping::all_but_merge_recomputed);
        const std::string where = label + ", issue limit " + std::to_string(limits.issue_limit) + ", work limit " +
                                  std::to_string(limits.work_limit) + ", owned-byte limit " +
                                  std::to_string(limits.owned_byte_limit);
        ASSERT_EQ(counted, without_recomputed(kept)) << where << ": " << kept.message;
        ASSERT_EQ(merged(counted), merged(kept)) << where;
        ++compared;
        failed += !kept.program;
    }
}

TEST(ProfileIssueKeeping, GeneratedDocumentsCountWhatTheMergeFindsAgain) {
    std::mt19937 random(20261221);
    size_t compared = 0, failed = 0, with_recomputed = 0;
    testing::for_each_generated_profile_document(random, 40, [&](const EncodedView<ByteView>& view, int seed) {
        const ProfileRootSelection half = testing::random_half_selection(view.root_count, random);
        for (const ProfileRootSelection& selection : {ProfileRootSelection{}, half}) {
            with_recomputed +=
                recomputed_in(walk(view, ProfileLimits{}, selection, ProfileIssueKeeping::every_issue)) > 0;
            expect_counted_alike(view, selection, 8, "seed " + std::to_string(seed), compared, failed);
        }
    });
    EXPECT_GT(with_recomputed, 10u);
    EXPECT_GT(compared, 500u);
    EXPECT_GT(failed, compared / 4);
}

// Walk issues (kept) before the finish and issues of both sorts in it, more
// than fill the list's first slots several times over, so that the list
// doubles while most of what it holds is counted.
TEST(ProfileIssueKeeping, AListMostlyCountedDoublesAsTheFullListWould) {
    W w = testing::mixed_writer();
    const uint32_t c = w.entity("class", "http://x/C");
    const uint32_t top_data = w.data_property("http://www.w3.org/2002/07/owl#topDataProperty");
    const uint32_t integer = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer");
    for (int i = 0; i < 40; ++i) {
        // Undeclared classes and properties: missing declarations, counted.
        const uint32_t d = w.entity("class", "http://x/D" + std::to_string(i));
        w.root(RootKind::axiom, w.sub_class_of(d, c));
        // A data property assertion on the top data property: kept.
        if (i % 8 == 0)
            w.root(RootKind::axiom,
                   w.add(NodeTag::DataPropertyAssertion,
                         {W::node(top_data), W::node(w.entity("named_individual", "http://x/a" + std::to_string(i))),
                          W::node(w.literal(std::to_string(i), integer)), W::set({})}));
        // An integer that is not one: an invalid literal, counted.
        if (i % 5 == 0)
            w.root(RootKind::axiom,
                   w.add(NodeTag::DataPropertyAssertion,
                         {W::node(w.data_property("http://x/q" + std::to_string(i))),
                          W::node(w.entity("named_individual", "http://x/b" + std::to_string(i))),
                          W::node(w.literal("x" + std::to_string(i), integer)), W::set({})}));
    }
    const testing::EncodedDocument doc = w.finish();
    auto view = testing::validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const Outcome whole = walk(*view, ProfileLimits{}, ProfileRootSelection{}, ProfileIssueKeeping::every_issue);
    ASSERT_TRUE(whole.program) << whole.message;
    const size_t recomputed = recomputed_in(whole);
    EXPECT_GT(recomputed, 40u);
    EXPECT_GT(whole.program->issues.size(), recomputed);
    size_t compared = 0, failed = 0;
    expect_counted_alike(*view, ProfileRootSelection{}, 64, "issue-rich document", compared, failed);
    EXPECT_GT(failed, 0u);
}

}  // namespace profile_issue_keeping_test
}  // namespace tarnwick::encoded
