// The finish of a program charges each sort for the length its list had
// before any sort: over unsorted programs made of two generated slices,
// shuffled with repeats, it spends exactly the sorts' difference against
// the same program given in canonical order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoded/profile/walk/walk.hpp"
#include "encoded/profile/walk/walk_instances.hpp"
#include "profile_generated_documents.hpp"

namespace tarnwick::encoded {
namespace profile_finish_sorts_test {

using profile::ProfileLimits;
using profile::ProfileProgram;
using profile::ProfileRootSelection;
using profile::data_ranges::UnsupportedDatatypePolicy;

struct Outcome {
    std::optional<ProfileProgram> program;
    std::string message;
    uint64_t checkpoints = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome finish(ProfileProgram p, const ProfileLimits& limits) {
    lib::CompileCheckpointContext context{lib::new_cancellation_handle(std::nullopt, std::nullopt).value(), 0,
                                          std::nullopt};
    profile::SessionProfileHook hook{&context};
    profile::ProfileBudget budget(limits);
    auto status = profile::walk::finish_profile_program(p, UnsupportedDatatypePolicy::error, budget, hook,
                                                        profile::ProfileIssueKeeping::every_issue);
    Outcome o;
    if (status.ok()) o.program = std::move(p);
    else o.message = status.error().message();
    o.checkpoints = context.checkpoint_counter;
    return o;
}

template <class Row>
void append_shuffled(std::vector<Row>& to, const std::vector<Row>& a, const std::vector<Row>& b, std::mt19937& random) {
    to = a;
    to.insert(to.end(), b.begin(), b.end());
    // Some rows twice, so that the sorts drop rows and a charge made for a
    // list's length after its sort would show.
    const size_t n = to.size();
    for (size_t i = 0; i < n; i += 3) to.push_back(to[i]);
    std::shuffle(to.begin(), to.end(), random);
}

// Two slices' lists side by side, as a merge holds them before its finish,
// but out of order and with repeats.
ProfileProgram unfinished(const ProfileProgram& a, const ProfileProgram& b, std::mt19937& random) {
    ProfileProgram p;
    append_shuffled(p.issues, a.issues, b.issues, random);
    append_shuffled(p.axiom_keys, a.axiom_keys, b.axiom_keys, random);
    append_shuffled(p.extension_keys, a.extension_keys, b.extension_keys, random);
    append_shuffled(p.anonymous_vertices, a.anonymous_vertices, b.anonymous_vertices, random);
    append_shuffled(p.anonymous_assertions, a.anonymous_assertions, b.anonymous_assertions, random);
    append_shuffled(p.entity_uses, a.entity_uses, b.entity_uses, random);
    append_shuffled(p.entity_declarations, a.entity_declarations, b.entity_declarations, random);
    append_shuffled(p.datatype_definitions, a.datatype_definitions, b.datatype_definitions, random);
    append_shuffled(p.datatype_failures, a.datatype_failures, b.datatype_failures, random);
    append_shuffled(p.literals, a.literals, b.literals, random);
    append_shuffled(p.role_inclusions, a.role_inclusions, b.role_inclusions, random);
    append_shuffled(p.complex_role_inclusions, a.complex_role_inclusions, b.complex_role_inclusions, random);
    append_shuffled(p.non_simple_role_seeds, a.non_simple_role_seeds, b.non_simple_role_seeds, random);
    append_shuffled(p.simple_role_requirements, a.simple_role_requirements, b.simple_role_requirements, random);
    return p;
}

std::optional<ProfileProgram> walked(const EncodedView<ByteView>& view, const ProfileRootSelection& selection) {
    lib::CompileCheckpointContext context{lib::new_cancellation_handle(std::nullopt, std::nullopt).value(), 0,
                                          std::nullopt};
    auto program = profile::walk::walk_profile_roots_session_bytes(view, {}, ProfileLimits{}, selection,
                                                                   UnsupportedDatatypePolicy::error, context);
    if (!program.ok()) return std::nullopt;
    return std::move(program).value();
}

// Unfinished programs of 40 generated documents, each cut in two slices at
// random.
std::vector<ProfileProgram> unfinished_programs() {
    std::mt19937 random(20261221);
    std::vector<ProfileProgram> programs;
    testing::for_each_generated_profile_document(random, 40, [&](const EncodedView<ByteView>& view, int) {
        const ProfileRootSelection first = testing::random_half_selection(view.root_count, random);
        ProfileRootSelection second = first;
        second.mode = RootSelectionMode::exclude;
        const auto a = walked(view, first), b = walked(view, second);
        if (a && b) programs.push_back(unfinished(*a, *b, random));
    });
    return programs;
}

// Against the same program given in canonical order, a finish spends only
// the difference of its sorts, each for the length its list had before any
// sort.
TEST(ProfileFinishSorts, EachSortIsChargedForItsListBeforeSorting) {
    using profile::walk::order_profile_rows;
    using profile::profile_sort_work;
    size_t compared = 0;
    for (ProfileProgram p : unfinished_programs()) {
        // The issue list's length when it is sorted depends on the issues
        // found; the complex inclusions are canonicalised, not sorted.
        p.issues.clear();
        p.complex_role_inclusions.clear();
        ProfileProgram q = p;
        uint64_t extra = 0;
        const auto order = [&](auto& rows, auto compare) {
            const uint64_t before = rows.size();
            order_profile_rows(rows, compare);
            extra += profile_sort_work(before) - profile_sort_work(rows.size());
        };
        order(q.axiom_keys, profile::compare_profile_bytes);
        order(q.extension_keys, profile::compare_profile_bytes);
        order(q.anonymous_vertices, profile::compare_profile_bytes);
        order(q.anonymous_assertions, profile::compare_profile_anonymous_assertions);
        order(q.entity_uses, profile::compare_profile_entity_rows);
        order(q.entity_declarations, profile::compare_profile_entity_rows);
        order(q.datatype_definitions, profile::compare_profile_datatype_definitions);
        order(q.datatype_failures, profile::compare_profile_datatype_failures);
        order(q.literals, profile::compare_profile_literals);
        order(q.role_inclusions, profile::compare_profile_role_inclusions);
        order(q.non_simple_role_seeds, profile::compare_profile_role_expressions);
        order(q.simple_role_requirements, profile::compare_profile_simple_role_requirements);
        Outcome shuffled = finish(p, ProfileLimits{});
        const Outcome canonical = finish(q, ProfileLimits{});
        ASSERT_TRUE(shuffled.program && canonical.program) << shuffled.message << canonical.message;
        EXPECT_EQ(shuffled.program->work_used, canonical.program->work_used + extra);
        shuffled.program->work_used = canonical.program->work_used;
        EXPECT_EQ(shuffled, canonical);
        ++compared;
    }
    EXPECT_GT(compared, 20u);
}

}  // namespace profile_finish_sorts_test
}  // namespace tarnwick::encoded
