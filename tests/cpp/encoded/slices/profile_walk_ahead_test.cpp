// The profile slice driver walking the next slice on a worker while it walks
// the current one, against walking every slice in turn: over cut and
// selected slices of one ontology and generated documents, under both
// policies, both give the same merged program or the same error after the
// same checkpoints and polls of the handle; an armed checkpoint makes the driver walk in turn; a
// walk made ahead is handed over only within the limits given, and a
// driver interrupted while it waits stops the worker.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoded/slices/profile_slice_program.hpp"
#include "encoded/slices/profile_walk_ahead.hpp"
#include "encoded_document_generator.hpp"
#include "slice_program_support.hpp"

namespace tarnwick::encoded::slices::testing {
namespace profile_walk_ahead_test {

using profile::ProfileProgram;
using profile::UnsupportedDatatypePolicy;

constexpr uint64_t kAlways = 0;
constexpr uint64_t kNever = UINT64_MAX;

struct Outcome {
    std::optional<ProfileProgram> program;
    std::string message;
    uint64_t checkpoints = 0;
    uint64_t polls = 0;  // of the driver's handle
    bool operator==(const Outcome&) const = default;
};

lib::CompileCheckpointContext fresh_context(std::optional<uint64_t> armed = std::nullopt) {
    return {lib::new_cancellation_handle(std::nullopt, std::nullopt).value(), 0, armed};
}

Outcome drive(const std::vector<symbols::EncodedSlice<ByteView>>& slices, UnsupportedDatatypePolicy policy,
              uint64_t min_roots, std::optional<uint64_t> armed = std::nullopt) {
    lib::CompileCheckpointContext context = fresh_context(armed);
    profile::SessionProfileHook hook{&context};
    auto result =
        run_profile_slices<ByteView>(std::span<const symbols::EncodedSlice<ByteView>>(slices), policy, hook, min_roots);
    Outcome o;
    if (result.ok()) o.program = std::move(result).value();
    else o.message = result.error().message();
    o.checkpoints = context.checkpoint_counter;
    o.polls = context.cancellation->poll_count();
    return o;
}

// Axiom positions dealt at random into `parts` non-empty parts.
Cut random_cut(size_t n, size_t parts, std::mt19937& random) {
    Cut cut(parts);
    for (size_t i = 0; i < n; ++i) cut[i < parts ? i : random() % parts].push_back(i);
    for (auto& part : cut) std::sort(part.begin(), part.end());
    return cut;
}

// Slices of generated documents: each document selected by includes, some
// of its roots in each slice; the last slice a document of its own.
std::vector<SliceBytes> generated_slices(std::mt19937& random) {
    std::vector<uint8_t> bytes(4096);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    tarnwick::testing::ByteReader in(bytes.data(), bytes.size());
    const Doc doc = tarnwick::testing::generate_encoded_document(in, {30, 3, 3});
    const Doc other = tarnwick::testing::generate_encoded_document(in, {10, 3, 3});
    const size_t roots = doc.columns[0].size();
    std::vector<SliceBytes> out(2);
    std::vector<uint32_t> first, second;
    for (uint32_t r = 1; r <= roots; ++r) (random() % 2 ? first : second).push_back(r);
    out[0].doc = doc;
    out[0].mode = 1;
    out[0].postings = postings_of(first);
    out[1].doc = doc;
    out[1].mode = 2;
    out[1].postings = postings_of(first);
    SliceBytes last;
    last.doc = other;
    out.push_back(std::move(last));
    return out;
}

TEST(ProfileWalkAhead, SlicesWalkedAheadGiveTheProgramOfWalkingInTurn) {
    std::mt19937 random(20261220);
    const std::vector<Axiom> axioms = mixed_ontology();
    size_t compared = 0, failed = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<SliceBytes> bytes;
        switch (round % 4) {
            case 0: bytes = cut_slices(axioms, random_cut(axioms.size(), 2 + random() % 3, random)); break;
            case 1: bytes = selected_slices(axioms, random_cut(axioms.size(), 2 + random() % 3, random), 1); break;
            case 2: bytes = selected_slices(axioms, random_cut(axioms.size(), 2 + random() % 3, random), 2); break;
            default: bytes = generated_slices(random);
        }
        // Now and then a later slice that fails before its walk: a root
        // beyond the document, or postings that are not whole identifiers.
        if (round % 5 == 4) {
            SliceBytes& last = bytes.back();
            if (round % 2) {
                last.mode = 1;
                last.postings = postings_of({1000000});
            } else {
                last.mode = 1;
                last.postings = {1, 0, 0};
            }
        }
        const auto slices = byte_slices(bytes);
        for (UnsupportedDatatypePolicy policy :
             {UnsupportedDatatypePolicy::error, UnsupportedDatatypePolicy::ignore_with_warning}) {
            const Outcome in_turn = drive(slices, policy, kNever);
            ASSERT_EQ(drive(slices, policy, kAlways), in_turn) << "round " << round << ": " << in_turn.message;
            ++compared;
            failed += !in_turn.program;
        }
    }
    EXPECT_GT(failed, 0u);
    EXPECT_LT(failed, compared / 2);
}

TEST(ProfileWalkAhead, AnArmedCheckpointMakesTheDriverWalkInTurn) {
    const std::vector<Axiom> axioms = mixed_ontology();
    const auto bytes = cut_slices(axioms, {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}});
    const auto slices = byte_slices(bytes);
    const Outcome whole = drive(slices, UnsupportedDatatypePolicy::error, kAlways);
    ASSERT_GT(whole.checkpoints, 20u);
    for (uint64_t armed = 1; armed <= whole.checkpoints + 1; ++armed) {
        const Outcome in_turn = drive(slices, UnsupportedDatatypePolicy::error, kNever, armed);
        ASSERT_EQ(drive(slices, UnsupportedDatatypePolicy::error, kAlways, armed), in_turn) << "armed " << armed;
        EXPECT_EQ(in_turn.program.has_value(), armed > whole.checkpoints) << "armed " << armed;
    }
}

// A document of `n` subclass axioms, one slice of all of it.
struct OneSlice {
    Doc doc;
    EncodedView<ByteView> view;
    profile::ProfileRootSelection selection;
};

OneSlice one_slice(int n) {
    W w;
    for (int i = 0; i < n; ++i)
        w.axiom(w.sub_class_of(cls(w, "C" + std::to_string(i)), cls(w, "C" + std::to_string(i + 1))));
    OneSlice s{w.finish(), {}, {}};
    auto view = validate_encoded_columns<ByteView>(s.doc.byte_columns(), kProfileSliceViewLimits);
    EXPECT_TRUE(view.ok());
    if (view.ok()) s.view = *view;
    return s;
}

TEST(ProfileWalkAhead, AWalkIsHandedOverOnlyWithinTheLimitsGiven) {
    const OneSlice s = one_slice(40);
    lib::CompileCheckpointContext reference = fresh_context();
    auto in_turn = profile::walk_profile_roots_session_bytes(s.view, {}, profile::ProfileLimits{}, s.selection,
                                                             UnsupportedDatatypePolicy::error, reference);
    ASSERT_TRUE(in_turn.ok());
    auto handed = [&](uint64_t work_limit, uint64_t owned_limit, lib::CompileCheckpointContext& context) {
        ProfileWalkAhead ahead(s.view, {}, profile::ProfileLimits{}, s.selection, UnsupportedDatatypePolicy::error,
                               profile::ProfileIssueKeeping::every_issue, kAlways);
        EXPECT_TRUE(ahead.started());
        profile::ProfileLimits limits;
        limits.work_limit = work_limit;
        limits.owned_byte_limit = owned_limit;
        return ahead.take(limits, context);
    };
    const uint64_t work = in_turn->work_used, owned = in_turn->owned_bytes_used;
    lib::CompileCheckpointContext context = fresh_context();
    context.checkpoint_counter = 7;
    auto fits = handed(work, owned, context);
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(*fits, *in_turn);
    EXPECT_EQ(context.checkpoint_counter, 7 + reference.checkpoint_counter);
    EXPECT_EQ(context.cancellation->poll_count(), reference.cancellation->poll_count());
    for (auto [w, o] : {std::pair{work - 1, owned}, std::pair{work, owned - 1}}) {
        lib::CompileCheckpointContext narrower = fresh_context();
        EXPECT_FALSE(handed(w, o, narrower).has_value());
        EXPECT_EQ(narrower.checkpoint_counter, 0u);
        EXPECT_EQ(narrower.cancellation->poll_count(), 0u);
    }
    // The driver's counter would overflow before the walk's last checkpoint.
    lib::CompileCheckpointContext full = fresh_context();
    full.checkpoint_counter = UINT64_MAX - reference.checkpoint_counter + 1;
    EXPECT_FALSE(handed(work, owned, full).has_value());
    EXPECT_EQ(full.checkpoint_counter, UINT64_MAX - reference.checkpoint_counter + 1);

    ProfileWalkAhead small(s.view, {}, profile::ProfileLimits{}, s.selection, UnsupportedDatatypePolicy::error,
                               profile::ProfileIssueKeeping::every_issue, 41);
    EXPECT_FALSE(small.started());
    EXPECT_FALSE(small.take(profile::ProfileLimits{}, context).has_value());
}

TEST(ProfileWalkAhead, AnInterruptedDriverStopsTheWorkerItWaitsFor) {
    // Long enough that the worker is still walking when the driver first
    // polls while it waits.
    const OneSlice s = one_slice(20000);
    lib::CompileCheckpointContext context = fresh_context();
    ASSERT_TRUE(context.cancellation->interrupt(std::string("stop")).ok());
    ProfileWalkAhead ahead(s.view, {}, profile::ProfileLimits{}, s.selection, UnsupportedDatatypePolicy::error,
                           profile::ProfileIssueKeeping::every_issue, kAlways);
    ASSERT_TRUE(ahead.started());
    EXPECT_FALSE(ahead.take(profile::ProfileLimits{}, context).has_value());
    // A worker dropped before its take stops at its next checkpoint.
    ProfileWalkAhead dropped(s.view, {}, profile::ProfileLimits{}, s.selection, UnsupportedDatatypePolicy::error,
                               profile::ProfileIssueKeeping::every_issue,
                             kAlways);
    EXPECT_TRUE(dropped.started());
}

}  // namespace profile_walk_ahead_test
}  // namespace tarnwick::encoded::slices::testing
