// Literal reads and data-range checks made ahead on worker threads: each
// kept read is the one the walk's memo would keep (outcome, charges on
// either side of the compile checkpoint, the literal budget's growth, key
// and key charges), each kept check the one the walk makes, and a walk that
// falls back to them gives the program, or the error after the same
// checkpoints, of a walk that does it all itself.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoded/profile/literals_ahead.hpp"
#include "encoded/profile/walk.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded {
namespace profile_literals_ahead_test {

using profile::ProfileLimits;
using profile::ProfileLiteralMemo;
using profile::ProfileProgram;
using profile::ProfileRootSelection;
using testing::EncodedDocument;
using W = testing::DocumentWriter;

constexpr uint64_t kAlways = 0;
constexpr uint64_t kNever = UINT64_MAX;
const std::string kXsd = "http://www.w3.org/2001/XMLSchema#";

// Data axioms over literals of several datatypes, some lexically wrong, some
// shared between roots, with facets and an enumeration.
EncodedDocument literal_document(int units) {
    W w;
    const uint32_t integer = w.entity("datatype", kXsd + "integer");
    const uint32_t string = w.entity("datatype", kXsd + "string");
    const uint32_t decimal = w.entity("datatype", kXsd + "decimal");
    const uint32_t min_inclusive = w.iri(kXsd + "minInclusive");
    for (int i = 0; i < units; ++i) {
        const uint32_t d = w.data_property("http://x/d" + std::to_string(i));
        const uint32_t a = w.entity("named_individual", "http://x/a" + std::to_string(i % 17));
        const std::string lexical = i % 11 == 0 ? "x" + std::to_string(i) : std::to_string(i % 97);
        const uint32_t facet =
            w.add(NodeTag::FacetRestriction, {W::node(min_inclusive), W::node(w.literal(lexical, integer))});
        w.root(RootKind::axiom,
               w.data_property_range(d, w.add(NodeTag::DatatypeRestriction, {W::node(integer), W::set({facet})})));
        w.root(RootKind::axiom,
               w.add(NodeTag::DataPropertyAssertion,
                     {W::node(d), W::node(a), W::node(w.literal(std::to_string(i % 5) + ".5", decimal)), W::set({})}));
        if (i % 7 == 0)
            w.root(RootKind::axiom,
                   w.data_property_range(
                       d, w.add(NodeTag::DataOneOf, {W::set({w.literal("v" + std::to_string(i), string),
                                                             w.literal(lexical, integer)})})));
    }
    return w.finish();
}

struct Outcome {
    std::optional<ProfileProgram> program;
    std::string message;
    lib::ErrorDetails details;
    uint64_t checkpoints = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome walk(const EncodedView<ByteView>& view, const ProfileLimits& limits, const ProfileRootSelection& selection,
             uint64_t min_roots, std::optional<uint64_t> armed = std::nullopt) {
    lib::CompileCheckpointContext context{lib::new_cancellation_handle(std::nullopt, std::nullopt).value(), 0,
                                          armed};
    profile::SessionProfileHook hook{&context};
    auto result = profile::walk_profile_roots(view, {}, limits, selection, profile::UnsupportedDatatypePolicy::error,
                                              hook, profile::ProfileIssueKeeping::every_issue, min_roots);
    Outcome o;
    if (result.ok()) o.program = std::move(result).value();
    else {
        o.message = result.error().message();
        o.details = result.error().details();
    }
    o.checkpoints = context.checkpoint_counter;
    return o;
}

// The nodes whose tag is in [first, last], in id order.
std::vector<uint32_t> nodes_tagged(const EncodedView<ByteView>& view, NodeTag first, NodeTag last) {
    std::vector<uint32_t> nodes;
    for (uint32_t id = 1; id <= view.node_count; ++id) {
        EncodedNode node;
        if (direct_read_node(view, id, node) && node.tag >= tag_value(first) && node.tag <= tag_value(last))
            nodes.push_back(id);
    }
    return nodes;
}

// The workers never wait for anyone: gives them the time they need to keep
// something for every node (at most 20 s).
template <class Find>
void wait_until_kept(const std::vector<uint32_t>& nodes, Find find) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint32_t id : nodes)
        while (find(id) == nullptr && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Workers started over every root of a 300-unit document.
struct StartedWorkers {
    EncodedDocument doc = literal_document(300);
    EncodedView<ByteView> view = testing::validate(doc).value();
    ProfileRootSelection all;
    ProfileLimits limits;
    profile::ProfileLiteralsAhead ahead{view, {}, all, limits, view.root_count, 0, kAlways};
};

TEST(ProfileLiteralsAhead, EachKeptReadIsTheOneTheWalksMemoKeeps) {
    StartedWorkers started;
    const auto& [doc, view, all, limits, ahead] = started;
    ASSERT_TRUE(ahead.started());
    const std::vector<uint32_t> nodes = nodes_tagged(view, NodeTag::Literal, NodeTag::Literal);
    ASSERT_GT(nodes.size(), 100u);
    wait_until_kept(nodes, [&](uint32_t id) { return ahead.find(id); });

    ProfileLiteralMemo memo;
    ASSERT_TRUE(memo.reset(view.node_count, 1 << 24));
    profile::ProfileBudget budget(limits);
    named_classes::NamedClassBudget literal_budget(profile::profile_literal_limits(limits));
    uint64_t counter = 0;
    profile::DebugCancelProfileHook hook{&counter, 0};
    size_t failed = 0;
    for (uint32_t id : nodes) {
        const ProfileLiteralMemo::Entry* kept = ahead.find(id);
        ASSERT_NE(kept, nullptr) << "literal node " << id;
        ASSERT_TRUE(profile::read_profile_literal(view, id, budget, literal_budget, hook, &memo).ok());
        ASSERT_TRUE(profile::profile_literal_key(view, id, {}, budget, nullptr, &memo).ok());
        const ProfileLiteralMemo::Entry* own = memo.find(id);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(kept->datatype_iri, own->datatype_iri);
        EXPECT_EQ(kept->value.index(), own->value.index());
        EXPECT_EQ(profile::profile_literal_row_failure(kept->value), profile::profile_literal_row_failure(own->value));
        EXPECT_EQ(kept->before_compile.work, own->before_compile.work);
        EXPECT_EQ(kept->before_compile.owned, own->before_compile.owned);
        EXPECT_EQ(kept->compile.work, own->compile.work);
        EXPECT_EQ(kept->compile.owned, own->compile.owned);
        ASSERT_TRUE(kept->keyed);
        EXPECT_EQ(kept->key, own->key);
        EXPECT_EQ(kept->key_charges.work, own->key_charges.work);
        EXPECT_EQ(kept->key_charges.owned, own->key_charges.owned);
        failed += profile::profile_literal_row_failure(own->value).has_value();
    }
    EXPECT_GT(failed, 0u);
}

// Writes down the phase of every checkpoint passed.
struct PhaseRecorder {
    std::vector<std::string> phases;
    lib::NativeStatus operator()(std::string_view phase) {
        phases.emplace_back(phase);
        return {};
    }
};

// Each kept data-range check is the one the walk makes: its outcome, what it
// charges both budgets, and its checkpoints' phases in their order, which
// its replay passes.
TEST(ProfileLiteralsAhead, EachKeptCheckIsTheOneTheWalkMakes) {
    StartedWorkers started;
    const auto& [doc, view, all, limits, ahead] = started;
    ASSERT_TRUE(ahead.started());
    const std::vector<uint32_t> ranges =
        nodes_tagged(view, NodeTag::DataIntersectionOf, NodeTag::DatatypeRestriction);
    ASSERT_GT(ranges.size(), 150u);
    wait_until_kept(ranges, [&](uint32_t id) { return ahead.find_data_range(id); });

    ProfileLiteralMemo memo;
    ASSERT_TRUE(memo.reset(view.node_count, 1 << 24));
    size_t failing = 0, with_checkpoints = 0;
    for (uint32_t id : ranges) {
        const profile::ProfileDataRangeMemoEntry* kept = ahead.find_data_range(id);
        ASSERT_NE(kept, nullptr) << "data-range node " << id;
        profile::ProfileBudget budget(limits);
        named_classes::NamedClassBudget literal_budget(profile::profile_literal_limits(limits));
        PhaseRecorder in_turn;
        auto checked = profile::check_profile_data_range(view, id, budget, literal_budget, in_turn, &memo);
        ASSERT_TRUE(checked.ok());
        EXPECT_EQ(kept->outcome, *checked);
        EXPECT_EQ(kept->charges.work, budget.work_used);
        EXPECT_EQ(kept->charges.owned, budget.owned_bytes_used);
        EXPECT_EQ(kept->literal.work, literal_budget.work);
        EXPECT_EQ(kept->literal.owned, literal_budget.owned);

        ProfileLiteralMemo replaying;
        ASSERT_TRUE(replaying.reset(view.node_count, 0));
        replaying.fall_back_to(&ahead);
        profile::ProfileBudget replay_budget(limits);
        named_classes::NamedClassBudget replay_literal_budget(profile::profile_literal_limits(limits));
        PhaseRecorder replayed;
        auto again = profile::replay_profile_data_range(&replaying, id, replay_budget, replay_literal_budget, replayed);
        ASSERT_TRUE(again.ok());
        ASSERT_TRUE(again->has_value());
        EXPECT_EQ(**again, *checked);
        EXPECT_EQ(replayed.phases, in_turn.phases);
        EXPECT_EQ(replay_budget.work_used, budget.work_used);
        EXPECT_EQ(replay_literal_budget.work, literal_budget.work);
        EXPECT_EQ(replay_literal_budget.owned, literal_budget.owned);
        failing += checked->has_value();
        with_checkpoints += !in_turn.phases.empty();

        // A budget one unit short of the check's work replays nothing.
        ProfileLimits short_limits;
        short_limits.work_limit = budget.work_used - 1;
        profile::ProfileBudget short_budget(short_limits);
        PhaseRecorder none;
        auto refused = profile::replay_profile_data_range(&replaying, id, short_budget, replay_literal_budget, none);
        ASSERT_TRUE(refused.ok());
        EXPECT_FALSE(refused->has_value());
        EXPECT_TRUE(none.phases.empty());
        EXPECT_EQ(short_budget.work_used, 0u);
    }
    EXPECT_GT(failing, 0u);
    EXPECT_GT(with_checkpoints, 0u);
}

// Over selections and limits that stop the walk at each kind of charge, a
// walk whose memo falls back to the workers' reads and one that reads every
// literal itself agree. The workers start where the walk meets its first
// literal and soon run ahead of it.
TEST(ProfileLiteralsAhead, AWalkFallingBackToThemIsTheWalkInTurn) {
    const EncodedDocument doc = literal_document(2000);
    auto view = testing::validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    std::mt19937 random(20261220);
    ProfileRootSelection include;
    include.mode = RootSelectionMode::include;
    for (uint32_t r = 1; r <= view->root_count; ++r)
        if (random() % 3 != 0) include.roots.push_back(r);
    ProfileRootSelection exclude = include;
    exclude.mode = RootSelectionMode::exclude;
    for (const ProfileRootSelection& selection : {ProfileRootSelection{}, include, exclude}) {
        const Outcome whole = walk(*view, ProfileLimits{}, selection, kNever);
        ASSERT_TRUE(whole.program.has_value()) << whole.message;
        ASSERT_FALSE(whole.program->literals.empty());
        std::vector<ProfileLimits> sweep{ProfileLimits{}};
        for (uint64_t k = 1; k < 6; ++k) {
            ProfileLimits work;
            work.work_limit = whole.program->work_used * k / 6;
            sweep.push_back(work);
            ProfileLimits owned;
            owned.owned_byte_limit = whole.program->owned_bytes_used * k / 6;
            sweep.push_back(owned);
        }
        for (const ProfileLimits& limits : sweep) {
            const Outcome plain = walk(*view, limits, selection, kNever);
            EXPECT_EQ(walk(*view, limits, selection, kAlways), plain)
                << "work limit " << limits.work_limit << ", owned-byte limit " << limits.owned_byte_limit;
        }
    }
}

// A test checkpoint armed anywhere in the walk, among them those of the
// literal reads and data-range checks replayed from the workers, stops the
// walk at the same checkpoint and phase as walking without them.
TEST(ProfileLiteralsAhead, AnArmedCheckpointStopsTheWalkWhereItWouldInTurn) {
    const EncodedDocument doc = literal_document(1000);
    auto view = testing::validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const ProfileRootSelection all;
    const Outcome whole = walk(*view, ProfileLimits{}, all, kNever);
    ASSERT_TRUE(whole.program.has_value()) << whole.message;
    std::set<std::string> phases;
    for (uint64_t armed = 1; armed <= whole.checkpoints + 1; armed += 1 + armed / 40) {
        const Outcome plain = walk(*view, ProfileLimits{}, all, kNever, armed);
        EXPECT_EQ(walk(*view, ProfileLimits{}, all, kAlways, armed), plain) << "checkpoint " << armed;
        if (!plain.program) phases.insert(plain.details.at("phase"));
    }
    EXPECT_TRUE(phases.count("profile-datatype-facet-literal")) << "no checkpoint of a data-range check was armed";
    EXPECT_TRUE(phases.count("profile-literal-compile"));
}

TEST(ProfileLiteralsAhead, StartsOnlyForEnoughRootsAndStopsWhenDestroyed) {
    const EncodedDocument doc = literal_document(50);
    auto view = testing::validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const ProfileRootSelection all;
    EXPECT_FALSE(profile::ProfileLiteralsAhead(*view, {}, all, ProfileLimits{}, view->root_count, 0,
                                               view->root_count + 1)
                     .started());
    // Destroyed at once: the workers are stopped and joined.
    { profile::ProfileLiteralsAhead unused(*view, {}, all, ProfileLimits{}, view->root_count, 0, kAlways); }
}

}  // namespace profile_literals_ahead_test
}  // namespace tarnwick::encoded
