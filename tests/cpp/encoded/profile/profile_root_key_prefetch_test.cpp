// Axiom-root keys written ahead on a worker thread against the walk writing
// every key itself: over generated documents and root selections, with
// limits that let everything through and limits that stop the walk at each
// kind of charge, both give the same program or the same error after the
// same checkpoints.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoded/canonical.hpp"
#include "encoded/profile/root_key_prefetch.hpp"
#include "encoded/profile/walk.hpp"
#include "encoded_docs_fixture.hpp"
#include "encoded_document_generator.hpp"
#include "profile_generated_documents.hpp"
#include "profile_limit_sweep.hpp"

namespace tarnwick::encoded {
namespace profile_root_key_prefetch_test {

using profile::ProfileLimits;
using profile::ProfileProgram;
using profile::ProfileRootKeyPrefetch;
using profile::ProfileRootSelection;
using testing::DocumentWriter;
using testing::EncodedDocument;
using W = DocumentWriter;

constexpr uint64_t kAlways = 0;
constexpr uint64_t kNever = UINT64_MAX;

struct Outcome {
    std::optional<ProfileProgram> program;
    std::string message;
    uint64_t checkpoints = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome walk(const EncodedView<ByteView>& view, const ProfileLimits& limits, const ProfileRootSelection& selection,
             uint64_t min_roots) {
    lib::CompileCheckpointContext context{lib::new_cancellation_handle(std::nullopt, std::nullopt).value(), 0,
                                          std::nullopt};
    profile::SessionProfileHook hook{&context};
    auto result = profile::walk_profile_roots(view, {}, limits, selection,
                                              profile::UnsupportedDatatypePolicy::error, hook,
                                              profile::ProfileIssueKeeping::every_issue, min_roots);
    Outcome o;
    if (result.ok()) o.program = std::move(result).value();
    else o.message = result.error().message();
    o.checkpoints = context.checkpoint_counter;
    return o;
}

std::vector<ProfileRootSelection> selections(uint64_t root_count, std::mt19937& random) {
    const ProfileRootSelection include = testing::random_half_selection(root_count, random);
    ProfileRootSelection exclude = include;
    exclude.mode = RootSelectionMode::exclude;
    return {ProfileRootSelection{}, include, exclude};
}

TEST(ProfileRootKeyPrefetch, GeneratedDocumentsWalkAlikeWithKeysWrittenAhead) {
    std::mt19937 random(20261220);
    size_t walked = 0, failed = 0;
    testing::for_each_generated_profile_document(random, 60, [&](const EncodedView<ByteView>& view, int seed) {
        for (const ProfileRootSelection& selection : selections(view.root_count, random)) {
            const Outcome whole = walk(view, ProfileLimits{}, selection, kNever);
            if (!whole.program) continue;
            for (const ProfileLimits& limits : testing::profile_limit_sweep(*whole.program, 12)) {
                const Outcome plain = walk(view, limits, selection, kNever);
                ASSERT_EQ(walk(view, limits, selection, kAlways), plain)
                    << "seed " << seed << ", work limit " << limits.work_limit << ", owned-byte limit "
                    << limits.owned_byte_limit << ", depth limit " << limits.canonical_depth_limit;
                ++walked;
                failed += !plain.program;
            }
        }
    });
    EXPECT_GT(walked, 1000u);
    EXPECT_GT(failed, walked / 4);
}

// Roots of every kind, some of them skipped: every axiom root the walk
// reaches gets the key it would have written, with the same charges, also
// when the worker may run only a few keys ahead; a budget too small for a
// key gets nothing and is charged nothing.
TEST(ProfileRootKeyPrefetch, HandsOverEachAxiomKeyWithItsCharges) {
    W w = testing::mixed_writer();
    const uint32_t c = w.entity("class", "http://x/C");
    for (int i = 0; i < 50; ++i)
        w.root(RootKind::axiom, w.sub_class_of(w.entity("class", "http://x/D" + std::to_string(i)), c));
    const EncodedDocument doc = w.finish();
    auto view = testing::validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    ProfileRootSelection selection;
    selection.mode = RootSelectionMode::exclude;
    for (uint32_t r = 2; r <= view->root_count; r += 3) selection.roots.push_back(r);

    const ProfileLimits limits;
    // Three keys ahead at most, so the worker waits for the walk again and again.
    ProfileRootKeyPrefetch prefetch(*view, {}, selection, limits, view->root_count, kAlways, 3);
    ASSERT_TRUE(prefetch.started());
    profile::ProfileBudget budget(limits), reference_budget(limits);
    CanonicalNodeCache cache;
    ASSERT_TRUE(cache.reset(view->node_count, 1 << 20));
    profile::ProfileCanonicalBudget canonical{budget, &cache};
    profile::ProfileCanonicalBudget reference{reference_budget, nullptr};
    profile::SelectionCursor cursor{selection};
    size_t handed = 0, skipped_kinds = 0;
    for (uint64_t index = 0; index < view->root_count; ++index) {
        if (cursor.skips(index)) continue;
        const EncodedRoot root = *read_root(*view, index).value();
        if (root.kind != RootKind::axiom) {
            ++skipped_kinds;
            continue;
        }
        auto expected = write_canonical_node(*view, root.node_id, {}, 0, nullptr, reference);
        ASSERT_TRUE(expected.ok());
        profile::ProfileBytes key;
        auto taken = prefetch.take(root.node_id, canonical, key);
        ASSERT_TRUE(taken.ok());
        ASSERT_TRUE(*taken) << "root " << index;
        EXPECT_EQ(key, *expected);
        EXPECT_EQ(budget.work_used, reference_budget.work_used);
        EXPECT_EQ(budget.owned_bytes_used, reference_budget.owned_bytes_used);
        ++handed;
    }
    EXPECT_GT(handed, 30u);
    EXPECT_GT(skipped_kinds, 0u);

    ProfileLimits tight;
    tight.owned_byte_limit = 1;
    const ProfileRootSelection all;
    ProfileRootKeyPrefetch starved(*view, {}, all, limits, view->root_count, kAlways);
    profile::ProfileBudget small(tight);
    profile::ProfileCanonicalBudget small_canonical{small, nullptr};
    const EncodedRoot first_axiom = [&] {
        for (uint64_t index = 0;; ++index)
            if (auto root = *read_root(*view, index).value(); root.kind == RootKind::axiom) return root;
    }();
    profile::ProfileBytes untouched{7};
    auto refused = starved.take(first_axiom.node_id, small_canonical, untouched);
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE(*refused);
    EXPECT_EQ(untouched, profile::ProfileBytes{7});
    EXPECT_EQ(small.work_used, 0u);
    EXPECT_EQ(small.owned_bytes_used, 0u);
}

TEST(ProfileRootKeyPrefetch, StartsOnlyForEnoughRootsAndStopsWhenDestroyed) {
    const EncodedDocument doc = testing::mixed_writer().finish();
    auto view = testing::validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const ProfileRootSelection all;
    EXPECT_FALSE(ProfileRootKeyPrefetch(*view, {}, all, ProfileLimits{}, view->root_count, view->root_count + 1)
                     .started());
    // Destroyed with no key taken: the worker is stopped and joined.
    { ProfileRootKeyPrefetch unused(*view, {}, all, ProfileLimits{}, view->root_count, kAlways); }
}

}  // namespace profile_root_key_prefetch_test
}  // namespace tarnwick::encoded
