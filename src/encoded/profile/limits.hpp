// The fixed limits of a profile step, the budget it charges and the errors
// every profile step shares. Every step of the OWL 2 DL profile check (walks,
// sub-checks, merges, document stages) runs under the same fixed limits;
// nothing the caller configures changes them, so a probe and a session judge
// an ontology alike. A step that starts a program starts its counters at
// zero; a step that continues one starts from the program's counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/canonical_cache.hpp"
#include "encoded/roots.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::profile {

using lib::EncodedError;
using lib::EncodedResult;
using lib::EncodedStatus;
using lib::NativeError;
using lib::NativeStatus;

// A profile step fails with its own encoded error, or with the native error
// of a checkpoint it passed (interruption, timeout, memory limit), which
// travels up unchanged.
using ProfileError = lib::StageError;
template <class T>
using ProfileResult = lib::StageResult<T>;
using ProfileStatus = lib::StageStatus;

// Inclusive maxima, in their fixed word order.
struct ProfileLimits {
    uint64_t slice_limit = 32769;
    uint64_t ontology_document_limit = 10000000;
    uint64_t axiom_limit = 10000000;
    uint64_t extension_limit = 10000000;
    uint64_t issue_limit = 10000000;
    uint64_t anonymous_vertex_limit = 10000000;
    uint64_t anonymous_assertion_limit = 10000000;
    uint64_t entity_use_limit = 10000000;
    uint64_t entity_declaration_limit = 10000000;
    uint64_t datatype_definition_limit = 10000000;
    uint64_t datatype_reference_limit = 100000000;
    uint64_t datatype_failure_limit = 10000000;
    uint64_t literal_limit = 10000000;
    uint64_t role_inclusion_limit = 100000000;
    uint64_t complex_role_inclusion_limit = 1000000;
    uint64_t role_dependency_edge_limit = 100000000;
    uint64_t non_simple_role_seed_limit = 10000000;
    uint64_t simple_role_requirement_limit = 10000000;
    uint64_t owned_byte_limit = common::kStageOwnedBytes;
    uint64_t work_limit = common::kStageWork;
    uint64_t manifest_byte_limit = common::kManifestBytes;
    uint64_t canonical_depth_limit = 512;
    uint64_t anonymous_scope_map_limit = 32;
};
inline constexpr size_t kProfileLimitCount = 23;

// The budget of one profile step: its limits and three counters that only
// grow. A failed charge leaves its counter as it was.
// The issues a finishing slice counts instead of keeping: those of the
// rules the merge drops and finds again (see `ProfileIssueKeeping`). The
// list is tracked as if they stood in it, its length and the slots its
// doubling would have charged, so every limit and charge is the one of
// keeping them.
struct ProfileIssueTally {
    bool counting = false;
    uint64_t counted = 0;
    uint64_t slots = 0;
};

struct ProfileBudget {
    ProfileLimits limits;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t datatype_references_used = 0;
    ProfileIssueTally issue_tally;

    ProfileBudget() = default;
    explicit ProfileBudget(const ProfileLimits& caller_limits) : limits(caller_limits) {}
};

// The budget of a step that continues a program: work and owned bytes go on
// from where its producer stopped, datatype references start at zero.
ProfileBudget continue_profile_budget(const ProfileLimits& limits, uint64_t work_used, uint64_t owned_bytes_used);

// "profile work overflowed" / "profile compilation exceeds its work limit".
EncodedStatus charge_profile_work_checked(ProfileBudget& budget, uint64_t n);
// Inline for the charge that fits, which is nearly every one: the walk
// charges per node, field and byte, and a call apiece cost more than the
// counting. Anything else takes the checked path for its message.
inline EncodedStatus charge_profile_work(ProfileBudget& budget, uint64_t n) {
    if (lib::add_within_limit(budget.work_used, budget.limits.work_limit, n)) [[likely]] return {};
    return charge_profile_work_checked(budget, n);
}
// "profile owned-byte count overflowed" / "profile compilation exceeds its
// owned-byte limit". Charges only; allocates nothing.
EncodedStatus charge_profile_owned_bytes_checked(ProfileBudget& budget, uint64_t n);
inline EncodedStatus charge_profile_owned_bytes(ProfileBudget& budget, uint64_t n) {
    if (lib::add_within_limit(budget.owned_bytes_used, budget.limits.owned_byte_limit, n)) [[likely]] return {};
    return charge_profile_owned_bytes_checked(budget, n);
}
// One more datatype reference: "profile datatype reference count
// overflowed" / "profile datatype reference count exceeds its limit".
EncodedStatus count_profile_datatype_reference(ProfileBudget& budget);

// n * max(1, ceil(log2 n)), saturating; nothing for no rows.
uint64_t profile_sort_work(uint64_t n);
// max(1, ceil(log2 n)): one binary search among n entries.
uint64_t profile_lookup_work(uint64_t n);
// Charged before a sort of n rows.
EncodedStatus charge_profile_sort(ProfileBudget& budget, uint64_t n);

// The count checks made before a row is appended: `count` is the length the
// list would have after the append; it passes when at most `limit`.
EncodedStatus check_profile_axiom_count(uint64_t limit, uint64_t count);
EncodedStatus check_profile_extension_count(uint64_t limit, uint64_t count);
EncodedStatus check_profile_issue_count(uint64_t limit, uint64_t count);
EncodedStatus check_profile_anonymous_vertex_count(uint64_t limit, uint64_t count);
EncodedStatus check_profile_anonymous_assertion_count(uint64_t limit, uint64_t count);
EncodedStatus check_profile_datatype_definition_count(uint64_t limit, uint64_t count);

// The shared cold constructors.
EncodedError profile_work_overflowed_error();
EncodedError profile_field_index_overflowed_error();
EncodedError profile_owned_byte_overflow_error();
EncodedError profile_allocation_size_overflow_error();
EncodedError profile_entity_field_index_overflow_error();
EncodedError profile_entity_iri_not_utf8_error();

// What a walk is told about the roots to check: every root, only the listed
// ones, or every root but the listed ones (strictly ascending one-based
// root identifiers).
struct ProfileRootSelection {
    RootSelectionMode mode = RootSelectionMode::all;
    std::vector<uint32_t> roots;
};

// Whether a walk skips root position `index`: the listed roots are
// strictly ascending, so one cursor is enough.
struct SelectionCursor {
    const ProfileRootSelection& selection;
    size_t position = 0;
    bool skips(uint64_t index) {
        if (selection.mode == RootSelectionMode::all) return false;
        bool listed = false;
        if (position < selection.roots.size() && selection.roots[position] == index + 1) {
            listed = true;
            ++position;
        }
        return selection.mode == RootSelectionMode::include ? !listed : listed;
    }
};

// The profile budget as the canonical node writer sees it: every byte and
// step it writes is charged here, nested no deeper than the profile's
// canonical depth limit.
// With a cache, entity nodes written before are replayed from it with the
// same charges (see `CanonicalNodeCache`).
struct ProfileCanonicalBudget {
    ProfileBudget& budget;
    CanonicalNodeCache* cache = nullptr;

    EncodedStatus charge_work(uint64_t n) { return charge_profile_work(budget, n); }
    EncodedStatus charge_owned_bytes(uint64_t n) { return charge_profile_owned_bytes(budget, n); }
    uint64_t depth_limit() const { return budget.limits.canonical_depth_limit; }
    uint64_t scope_map_limit() const { return budget.limits.anonymous_scope_map_limit; }
    CanonicalNodeCache* node_cache() { return cache; }
    uint64_t work_counter() const { return budget.work_used; }
    uint64_t owned_counter() const { return budget.owned_bytes_used; }
    // Whether charging `work` and then `owned` would both succeed.
    bool fits(uint64_t work, uint64_t owned) const {
        const uint64_t w = budget.work_used, o = budget.owned_bytes_used;
        const uint64_t wl = budget.limits.work_limit, ol = budget.limits.owned_byte_limit;
        return w <= wl && work <= wl - w && o <= ol && owned <= ol - o;
    }
};

}  // namespace tarnwick::encoded::profile
