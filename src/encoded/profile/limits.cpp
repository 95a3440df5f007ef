// The charges keep the stage toolkit's rule (overflow first, then the limit,
// the counter written only on success) in the profile's words.
#include "encoded/profile/limits.hpp"

#include <bit>

namespace tarnwick::encoded::profile {

// Starts from the plain limits constructor, so the issue tally is fresh as well: not counting,
// with nothing counted. The two carried counters are written as given, without comparing them with
// their limits here.
ProfileBudget continue_profile_budget(const ProfileLimits& limits, uint64_t work_used, uint64_t owned_bytes_used) {
    ProfileBudget budget(limits);
    budget.work_used = work_used;
    budget.owned_bytes_used = owned_bytes_used;
    return budget;
}

// Does the whole charge again from the same counter, limit and n after the inline attempt did not
// fit, which relies on that attempt having left the counter unchanged.
EncodedStatus charge_profile_work_checked(ProfileBudget& budget, uint64_t n) {
    return lib::charge_stage_work(lib::kProfileStage, budget.work_used, budget.limits.work_limit, n);
}

EncodedStatus charge_profile_owned_bytes_checked(ProfileBudget& budget, uint64_t n) {
    return lib::charge_stage_owned_bytes(lib::kProfileStage, budget.owned_bytes_used, budget.limits.owned_byte_limit,
                                         n);
}

// Counts one reference per call and has no inline shortcut. The total belongs to one budget, so a
// continued program counts again from zero.
EncodedStatus count_profile_datatype_reference(ProfileBudget& budget) {
    return lib::charge_counter(budget.datatype_references_used, budget.limits.datatype_reference_limit, 1,
                               "profile datatype reference count overflowed",
                               "profile datatype reference count exceeds its limit");
}

// For n of at least 2, the bit width of n - 1 is the rounded-up logarithm: 8 entries give the
// width of 7, which is 3, and 9 give the width of 8, which is 4. The guard keeps n = 0 from
// wrapping and makes a lookup among one entry cost 1 instead of 0.
uint64_t profile_lookup_work(uint64_t n) {
    return n < 2 ? 1 : static_cast<uint64_t>(std::bit_width(n - 1));
}

uint64_t profile_sort_work(uint64_t n) { return lib::sort_work_units(n); }

// Only charges; the caller sorts once this has succeeded. The work saturates, so a huge n cannot
// wrap round to a small charge.
EncodedStatus charge_profile_sort(ProfileBudget& budget, uint64_t n) {
    return charge_profile_work(budget, profile_sort_work(n));
}

// The count checks compare and store nothing, so the caller passes its current length plus one.
// With a limit of 10000000, a list of 9999999 rows may take one more, and the next call, with
// 10000001, is refused.
EncodedStatus check_profile_axiom_count(uint64_t limit, uint64_t count) {
    return lib::check_count(limit, count, "profile axiom count exceeds its limit");
}
EncodedStatus check_profile_extension_count(uint64_t limit, uint64_t count) {
    return lib::check_count(limit, count, "profile extension count exceeds its limit");
}
EncodedStatus check_profile_issue_count(uint64_t limit, uint64_t count) {
    return lib::check_count(limit, count, "profile issue count exceeds its limit");
}
EncodedStatus check_profile_anonymous_vertex_count(uint64_t limit, uint64_t count) {
    return lib::check_count(limit, count, "profile anonymous vertex count exceeds its limit");
}
EncodedStatus check_profile_anonymous_assertion_count(uint64_t limit, uint64_t count) {
    return lib::check_count(limit, count, "profile anonymous assertion count exceeds its limit");
}
EncodedStatus check_profile_datatype_definition_count(uint64_t limit, uint64_t count) {
    return lib::check_count(limit, count, "profile datatype definition count exceeds its limit");
}

EncodedError profile_work_overflowed_error() { return lib::encoded_resource_limit_error("profile work overflowed"); }
EncodedError profile_field_index_overflowed_error() {
    return lib::encoded_resource_limit_error("profile field index overflowed");
}
EncodedError profile_owned_byte_overflow_error() {
    return lib::encoded_resource_limit_error("profile owned-byte count overflowed");
}
EncodedError profile_allocation_size_overflow_error() {
    return lib::encoded_resource_limit_error("profile allocation size overflowed");
}
EncodedError profile_entity_field_index_overflow_error() {
    return lib::encoded_resource_limit_error("profile entity field index overflowed");
}
// An invariant error, unlike the resource-limit errors above: the IRI passed validation earlier,
// so bad UTF-8 here means broken state and not an input that is too large.
EncodedError profile_entity_iri_not_utf8_error() {
    return lib::encoded_invariant_error("validated profile entity IRI is no longer UTF-8");
}

}  // namespace tarnwick::encoded::profile
