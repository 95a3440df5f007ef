// Role runtimes: the checks of the role model and of each automaton with
// their messages and named limits, normalisation of final states and
// transitions, reachability of a final state, the totals over automata,
// observed memory, cancellation, and word acceptance.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "lib/cancellation.hpp"
#include "roles/runtimes.hpp"

namespace tarnwick::roles {
namespace roles_runtimes_test {

using rules::RoleAutomatonIR;
using rules::RoleModelIR;
using rules::RoleTransitionIR;

// The control is built from state, so state has to stay declared above it. Tests keep the state to
// interrupt a build or to read the memory it recorded.
struct Control {
    lib::CancellationRef state = std::make_shared<lib::CancellationState>(0, 0);
    lib::CancellationControl control{state};
};

// The arguments run source, target, role, while the built RoleTransition lists its role first. An
// empty role makes an unlabelled step, which reads no letter of the word.
RoleTransitionIR edge(uint32_t from, uint32_t to, std::optional<uint32_t> role) { return {from, to, role}; }

// Roles 0 (top), 1 (bottom), 2 and 3 inverse of each other, 4 self-inverse.
RoleModelIR valid_model() {
    // This model has to pass each check, because the failure cases below break one thing in it and
    // expect the message for that thing alone. Entry i of the inverse map is the inverse of role
    // i, so 2 maps to 3 and 3 back to 2.
    RoleModelIR m;
    m.object_role_count = 5;
    m.top_object_role_id = 0;
    m.bottom_object_role_id = 1;
    m.inverse_role_ids = {0, 1, 3, 2, 4};
    // Component 7: role 4 transitive, read as 4+.
    m.automata.push_back(RoleAutomatonIR{7, 2, 0, {1}, {edge(0, 1, 4), edge(1, 1, 4)}});
    return m;
}

// A null limit marks an invalid model rather than an exceeded limit, and observed is then not
// read.
struct ModelCase {
    const char* name;
    std::function<void(RoleModelIR&)> mutate;
    const char* message;
    const char* limit;  // set for resource limits
    uint64_t observed;
};

TEST(RoleRuntimes, RoleModelAndAutomatonChecksFailWithTheirMessages) {
    // The mutations also pin the order of the checks. With 0 or 1,000,001 roles the inverse map
    // still has five entries, yet the role count is what gets reported. The map {0, 1, 3, 4, 2}
    // sends 2 to 3 and 3 to 4, so it is no involution, while {4, 1, 3, 2, 0} is one and fails only
    // because it pairs top with role 4. In final_unreachable the sole edge leaves state 1, and the
    // start is state 0.
    const ModelCase cases[] = {
        {"no_roles", [](RoleModelIR& m) { m.object_role_count = 0; }, "role runtimes require at least one role", nullptr, 0},
        {"too_many_roles", [](RoleModelIR& m) { m.object_role_count = 1'000'001; },
         "native role resource limit exceeded: max_roles", "max_roles", 1'000'001},
        {"short_inverse_map", [](RoleModelIR& m) { m.inverse_role_ids.pop_back(); }, "inverse role map is incomplete", nullptr, 0},
        {"dangling_bottom", [](RoleModelIR& m) { m.bottom_object_role_id = 5; }, "built-in role ID is dangling", nullptr, 0},
        {"not_involution", [](RoleModelIR& m) { m.inverse_role_ids = {0, 1, 3, 4, 2}; },
         "inverse role map must be an involution", nullptr, 0},
        {"inverse_out_of_range", [](RoleModelIR& m) { m.inverse_role_ids[4] = 9; },
         "inverse role map must be an involution", nullptr, 0},
        {"top_not_self_inverse", [](RoleModelIR& m) { m.inverse_role_ids = {4, 1, 3, 2, 0}; },
         "top and bottom object roles must be self-inverse", nullptr, 0},
        {"no_states", [](RoleModelIR& m) { m.automata[0].state_count = 0; }, "role automata require at least one state", nullptr, 0},
        {"initial_out_of_range", [](RoleModelIR& m) { m.automata[0].initial_state = 2; },
         "role automaton initial state is outside its state range", nullptr, 0},
        {"no_final_state", [](RoleModelIR& m) { m.automata[0].final_states.clear(); },
         "role automata require at least one final state", nullptr, 0},
        {"final_out_of_range", [](RoleModelIR& m) { m.automata[0].final_states = {1, 2}; },
         "role automaton final state is outside its state range", nullptr, 0},
        {"absent_source", [](RoleModelIR& m) { m.automata[0].transitions.push_back(edge(2, 0, 4)); },
         "role automaton transition references an absent state", nullptr, 0},
        {"absent_target", [](RoleModelIR& m) { m.automata[0].transitions.push_back(edge(0, 2, std::nullopt)); },
         "role automaton transition references an absent state", nullptr, 0},
        {"absent_role", [](RoleModelIR& m) { m.automata[0].transitions.push_back(edge(0, 1, 5)); },
         "role automaton transition references an absent role", nullptr, 0},
        {"final_unreachable", [](RoleModelIR& m) { m.automata[0].transitions = {edge(1, 0, 4)}; },
         "role automaton has no accepting path", nullptr, 0},
        {"duplicate_component", [](RoleModelIR& m) { m.automata.push_back(m.automata[0]); },
         "role automata must have unique component IDs", nullptr, 0},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case keeps one mutation from leaking into the next.
        RoleModelIR model = valid_model();
        c.mutate(model);
        Control control;
        auto built = build_role_runtimes(model, RoleRuntimeLimits{}, control.control);
        // This stops the whole test at the first case that builds, because the error read below
        // exists only on a failed result.
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error().message, c.message);
        auto native = lib::native_error_from_role_error(built.error());
        if (c.limit) {
            EXPECT_EQ(native.code, "RESOURCE_LIMIT");
            EXPECT_EQ(native.details.at("limit"), c.limit);
            // The details hold text, so the number is compared in its decimal form.
            EXPECT_EQ(native.details.at("observed"), std::to_string(c.observed));
        } else {
            EXPECT_EQ(native.code, "NATIVE_ROLE_INVALID");
        }
    }
    // The unmutated model has to build, which ties each failure above to its mutation.
    Control control;
    EXPECT_TRUE(build_role_runtimes(valid_model(), RoleRuntimeLimits{}, control.control).ok());
}

TEST(RoleRuntimes, AutomataAreNormalisedAndChargedAfterDeduplication) {
    RoleModelIR model = valid_model();
    // The final states repeat 2 and are out of order, and the edge from 0 to 1 on role 4 appears
    // twice. The unlabelled edge between the same states is a different transition and has to
    // survive.
    model.automata[0] = RoleAutomatonIR{7, 3, 0, {2, 2, 0},
                                        {edge(1, 2, 4), edge(0, 1, 4), edge(0, 1, std::nullopt), edge(0, 1, 4), edge(0, 0, 2)}};
    Control control;
    auto built = build_role_runtimes(model, RoleRuntimeLimits{}, control.control);
    ASSERT_TRUE(built.ok()) << built.error().message;
    const RoleAutomatonRuntime& runtime = built.value().automata.at(7);
    EXPECT_EQ(runtime.final_states, (std::vector<uint32_t>{0, 2}));
    // The expected order is by source, then target, then role, with the unlabelled transition
    // ahead of the labelled one: (0, 0, 2), (0, 1, none), (0, 1, 4), (1, 2, 4).
    EXPECT_EQ(runtime.transitions, (std::vector<RoleTransition>{
                                       {2, 0, 0}, {std::nullopt, 0, 1}, {4, 0, 1}, {4, 1, 2}}));
    // There is one list per state, including state 2, which has no way out. An edge in these lists
    // holds role and target, since the index already gives the source.
    ASSERT_EQ(runtime.outgoing.size(), 3u);
    EXPECT_EQ(runtime.outgoing[0], (std::vector<RoleEdge>{{2, 0}, {std::nullopt, 1}, {4, 1}}));
    EXPECT_TRUE(runtime.outgoing[2].empty());
    // Three states and four remaining transitions at 32 bytes each make 224. Charging the five
    // transitions as given would make 256.
    EXPECT_EQ(control.state->observed_memory_bytes(), (3u + 4u) * 32u);

    // Five transitions before deduplication exceed a limit of four.
    RoleRuntimeLimits tight;
    // Four is enough for the deduplicated list, so this fails only because the limit is applied to
    // the raw count.
    tight.max_transitions = 4;
    Control again;
    auto failed = build_role_runtimes(model, tight, again.control);
    ASSERT_FALSE(failed.ok());
    // The limit name is a C string, and EXPECT_EQ on two of those would compare pointers instead
    // of characters.
    EXPECT_STREQ(failed.error().limit, "max_transitions");
    EXPECT_EQ(failed.error().observed, 5u);
}

TEST(RoleRuntimes, TotalsOverAllAutomataHaveTheirOwnLimits) {
    RoleModelIR model = valid_model();
    model.automata.push_back(RoleAutomatonIR{8, 3, 0, {2}, {edge(0, 1, 2), edge(1, 2, 3)}});
    struct Case {
        RoleRuntimeLimits limits;
        const char* limit;
        uint64_t observed;
    };
    // Each of the three lowers a single field and leaves the others at their defaults, so only the
    // named limit can be the one that fails.
    RoleRuntimeLimits states, transitions, memory;
    states.max_states = 4;          // 2 + 3 states
    transitions.max_transitions = 3;  // 2 + 2 transitions
    memory.max_memory_bytes = 200;  // 128 + 160 bytes
    // Either automaton would fit each limit alone: 2 or 3 states under 4, 2 transitions each under
    // 3, and 128 or 160 bytes under 200. Only the sum goes over, so a check made per automaton
    // would let all three cases through.
    for (const Case& c : {Case{states, "max_states", 5}, Case{transitions, "max_transitions", 4},
                          Case{memory, "max_memory_bytes", 288}}) {
        SCOPED_TRACE(c.limit);
        Control control;
        auto built = build_role_runtimes(model, c.limits, control.control);
        ASSERT_FALSE(built.ok());
        EXPECT_STREQ(built.error().limit, c.limit);
        EXPECT_EQ(built.error().observed, c.observed);
    }
    Control control;
    auto built = build_role_runtimes(model, RoleRuntimeLimits{}, control.control);
    ASSERT_TRUE(built.ok());
    // The recorded memory is the sum for both automata, 128 + 160, not the figure of the last or
    // the larger one.
    EXPECT_EQ(control.state->observed_memory_bytes(), 288u);
}

TEST(RoleRuntimes, InitialStateDecidesWhetherAFinalStateIsReachable) {
    for (uint32_t initial : {0u, 1u}) {
        RoleModelIR model = valid_model();
        // The only edge runs from 1 to 0 and the final state is 1. Starting at 0 there is no way
        // to it, while starting at 1 the initial state is itself final and counts as reached
        // without a step.
        model.automata[0] = RoleAutomatonIR{7, 2, initial, {1}, {edge(1, 0, 4)}};
        Control control;
        auto built = build_role_runtimes(model, RoleRuntimeLimits{}, control.control);
        EXPECT_EQ(built.ok(), initial == 1) << initial;
    }
}

TEST(RoleRuntimes, PollErrorsBecomeRoleErrors) {
    Control interrupted;
    // The interrupt is set before the build starts, so the build has to notice it by polling. The
    // model itself is valid, which leaves cancellation as the only cause of failure.
    ASSERT_TRUE(interrupted.state->interrupt(std::string("stop")).ok());
    auto cancelled = build_role_runtimes(valid_model(), RoleRuntimeLimits{}, interrupted.control);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(lib::native_error_from_role_error(cancelled.error()).code, "NATIVE_ROLE_CANCELLED");

    // The handle's memory limit is below the automaton's estimate of 128 bytes.
    Control small;
    small.state = std::make_shared<lib::CancellationState>(0, 100);
    // The control inside small was built on the state just replaced, so a new one is made on the
    // state with the 100 byte limit.
    lib::CancellationControl control(small.state);
    auto over = build_role_runtimes(valid_model(), RoleRuntimeLimits{}, control);
    ASSERT_FALSE(over.ok());
    // The role limits are the defaults here, so the refusal comes from the handle, yet it is
    // reported under the same limit name as the build's own memory limit.
    EXPECT_EQ(over.error().message, "native role resource limit exceeded: max_memory_bytes");
    EXPECT_EQ(lib::native_error_from_role_error(over.error()).details.at("limit"), "max_memory_bytes");
}

TEST(RoleRuntimes, EstimatesFailBeforeTheyOverflow) {
    // The estimate is 32 bytes for each state and transition: (3 + 4) * 32 = 224.
    EXPECT_EQ(estimate_role_runtime_bytes(3, 4).value(), 224u);
    // This count is 2^59, and times 32 it is 2^64, one more than 64 bits can hold, so the product
    // itself fails.
    EXPECT_EQ(estimate_role_runtime_bytes(0, 576'460'752'303'423'488ull).error().message,
              "role transition allocation estimate overflow");
    // One transition fewer gives 2^64 - 32, which still fits. Adding the bytes of the states then
    // overflows the sum, which has its own message.
    EXPECT_EQ(estimate_role_runtime_bytes(UINT32_MAX, 576'460'752'303'423'487ull).error().message,
              "role allocation estimate overflow");
}

TEST(RoleRuntimes, AutomataAcceptExactlyTheirWords) {
    // Component 1: role 2 o role 3 is included in role 4, and 4 reads itself.
    // Component 2: an unlabelled step before a transitive role 4.
    RoleModelIR model = valid_model();
    // The list is replaced, so component 7 is gone and the cases look up 1 and 2. In component 1
    // state 2 has no way out, which is why a second 4 is refused. In component 2 the loop on state
    // 2 admits further 4s.
    model.automata = {RoleAutomatonIR{1, 3, 0, {2}, {edge(0, 2, 4), edge(0, 1, 2), edge(1, 2, 3)}},
                      RoleAutomatonIR{2, 3, 0, {2}, {edge(0, 1, std::nullopt), edge(1, 2, 4), edge(2, 2, 4)}}};
    Control control;
    auto built = build_role_runtimes(model, RoleRuntimeLimits{}, control.control);
    ASSERT_TRUE(built.ok()) << built.error().message;
    struct Case {
        uint32_t component;
        std::vector<uint32_t> word;
        bool accepted;
    };
    // The empty word fails in component 2 because the unlabelled step leads only to state 1, which
    // is not final. The word {2} fails in component 1 since it stops halfway along the chain.
    const Case cases[] = {
        {1, {4}, true},    {1, {2, 3}, true},   {1, {3, 2}, false}, {1, {2}, false},
        {1, {}, false},    {1, {4, 4}, false},  {2, {4}, true},     {2, {4, 4, 4}, true},
        {2, {}, false},    {2, {2, 4}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(role_automaton_accepts(built.value().automata.at(c.component), c.word), c.accepted)
            << c.component << " word of " << c.word.size();
}

// Acceptance and reachability against a search over (state, word position)
// pairs, on random small automata with unlabelled transitions and cycles.
TEST(RoleRuntimes, RandomAutomataAgreeWithAPathSearch) {
    // The fixed seed makes a failing trial repeatable, and the trace gives its number.
    std::mt19937 rng(11);
    int accepted = 0, unreachable = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        // There are one to four states. The reachability loop below relies on four being the most.
        RoleAutomatonIR automaton{0, 1 + static_cast<uint32_t>(rng() % 4), 0, {}, {}};
        automaton.initial_state = static_cast<uint32_t>(rng() % automaton.state_count);
        // There is exactly one final state, and both the search and the reachability test read
        // only entry 0.
        automaton.final_states = {static_cast<uint32_t>(rng() % automaton.state_count)};
        for (uint32_t i = rng() % 7; i > 0; --i) {
            // Labels 0 to 2 become roles 2 to 4, and 3 becomes an unlabelled transition.
            // Self-loops and duplicates may occur.
            uint32_t label = static_cast<uint32_t>(rng() % 4);
            automaton.transitions.push_back(edge(static_cast<uint32_t>(rng() % automaton.state_count),
                                                 static_cast<uint32_t>(rng() % automaton.state_count),
                                                 label == 3 ? std::nullopt : std::optional<uint32_t>(label + 2)));
        }
        // Every word over roles 2..4 up to length 3 is read by the search.
        auto search = [&](const std::vector<uint32_t>& word) {
            std::set<std::pair<uint32_t, size_t>> seen;
            std::vector<std::pair<uint32_t, size_t>> stack{{automaton.initial_state, 0}};
            while (!stack.empty()) {
                auto [state, at] = stack.back();
                stack.pop_back();
                // Skipping pairs already seen is what ends the search when unlabelled transitions
                // form a cycle, since those do not advance the position.
                if (!seen.insert({state, at}).second) continue;
                // Being in the final state is not enough; the whole word has to be read as well.
                if (at == word.size() && state == automaton.final_states[0]) return true;
                for (const RoleTransitionIR& t : automaton.transitions) {
                    if (t.source_state != state) continue;
                    // An unlabelled step keeps the position, and a labelled one moves on by one
                    // letter if that letter matches.
                    if (!t.role_id) stack.push_back({t.target_state, at});
                    else if (at < word.size() && *t.role_id == word[at]) stack.push_back({t.target_state, at + 1});
                }
            }
            return false;
        };
        std::vector<std::vector<uint32_t>> words{{}};
        // The list grows while it is walked, so it is indexed rather than iterated. It ends with 1
        // + 3 + 9 + 27 = 40 words.
        for (size_t i = 0; i < words.size() && words[i].size() < 3; ++i)
            for (uint32_t role = 2; role <= 4; ++role) {
                // The word is copied before the push, which may move the elements of the list.
                auto longer = words[i];
                longer.push_back(role);
                words.push_back(longer);
            }
        // Reachability ignores labels: a final state is reachable exactly when
        // some word, of any length, is accepted.
        std::set<uint32_t> reached{automaton.initial_state};
        // A shortest path between four states has at most three edges, and each round follows at
        // least one more edge, so four rounds are enough.
        for (size_t round = 0; round < 4; ++round)
            for (const RoleTransitionIR& t : automaton.transitions)
                if (reached.count(t.source_state)) reached.insert(t.target_state);
        bool reachable = reached.count(automaton.final_states[0]) > 0;

        RoleModelIR model = valid_model();
        model.automata = {automaton};
        Control control;
        auto built = build_role_runtimes(model, RoleRuntimeLimits{}, control.control);
        // This has to be an ASSERT, because the code below reads the error or the value depending
        // on reachable.
        ASSERT_EQ(built.ok(), reachable);
        if (!reachable) {
            EXPECT_EQ(built.error().message, "role automaton has no accepting path");
            ++unreachable;
            continue;
        }
        for (const auto& word : words) {
            bool expected = search(word);
            EXPECT_EQ(role_automaton_accepts(built.value().automata.at(0), word), expected);
            accepted += expected;
        }
    }
    // These totals guard against a sample in which nearly nothing is accepted or nothing is
    // unreachable, where the comparisons above would prove little.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(unreachable, 10);
}

}  // namespace roles_runtimes_test
}  // namespace tarnwick::roles
