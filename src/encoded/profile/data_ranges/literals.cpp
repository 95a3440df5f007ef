// The cost transfer from the literal budget to the profile budget, and the
// byte-view session instance of the collector, compiled once.
#include "encoded/profile/data_ranges/literals.hpp"

namespace tarnwick::encoded::profile::data_ranges {

// Carries the cost of a literal compile into the profile budget as two differences, work first and
// owned bytes second. The caller must record both counters before the compile and pass them here
// after it. If work goes from 40 to 55, 15 units are charged. An error from the work charge
// returns before ownership is examined.
EncodedStatus transfer_profile_literal_cost(const named_classes::NamedClassBudget& literal_budget,
                                            uint64_t work_before, uint64_t owned_before, ProfileBudget& budget) {
    if (literal_budget.work < work_before)
        return common::fail(lib::encoded_invariant_error("profile literal work counter moved backwards"));
    TW_TRY_STATUS(charge_profile_work(budget, literal_budget.work - work_before));
    // Checked before subtracting, since an unsigned difference would wrap to a huge charge.
    if (literal_budget.owned < owned_before)
        return common::fail(lib::encoded_invariant_error("profile literal ownership counter moved backwards"));
    return charge_profile_owned_bytes(budget, literal_budget.owned - owned_before);
}

ProfileStatus collect_profile_literal_session_bytes(const EncodedView<ByteView>& view, uint32_t node_id,
                                                    AnonymousScopeMaps maps, std::vector<ProfileLiteral>& literals,
                                                    ProfileBudget& budget,
                                                    named_classes::NamedClassBudget& literal_budget,
                                                    lib::CompileCheckpointContext& context) {
    // The hook only points at the context, which must outlive the call. No key cache or memo is
    // passed, so each literal is read and its key written in full.
    SessionProfileHook hook{&context};
    return collect_profile_literal(view, node_id, maps, literals, budget, literal_budget, hook);
}

}  // namespace tarnwick::encoded::profile::data_ranges
