// The fingerprint budget's charges and the byte-view instantiations of the
// canonical writer, compiled once for every caller.
#include "encoded/canonical.hpp"

#include "common/checked.hpp"

namespace tarnwick::encoded {

// Supplies the canonical writer's allocation errors and the fingerprint budget's work charging,
// and compiles the writer for the byte view with two budgets. A work charge is first tested
// against the stage limit, then added to a residue that decides when the checkpoint is polled.
EncodedError canonical_byte_allocation_error() {
    return lib::encoded_resource_limit_error("canonical byte allocation failed");
}

EncodedError canonical_frame_allocation_error() {
    return lib::encoded_resource_limit_error("canonical frame allocation failed");
}

EncodedStatus charge_fingerprint_work(FingerprintBudget& budget, uint64_t n) {
    TW_TRY_STATUS(lib::charge_stage_work(lib::kFingerprintStage, budget.work_used, budget.limits.work_limit, n));
    // Saturation keeps a huge charge from wrapping the residue below the poll threshold.
    budget.poll_residue = common::saturating_add(budget.poll_residue, n);
    if (budget.poll_residue >= 1024) {
        // A residue of 1000 charged 100 becomes 1100, polls once and keeps 76. It is reduced even
        // without checkpoints.
        budget.poll_residue %= 1024;
        if (budget.checkpoints != nullptr) {
            auto polled = lib::poll_compile_checkpoint(*budget.checkpoints, "source-fingerprint-traversal");
            if (!polled.ok()) {
                budget.stashed_error = std::move(polled).error();
                return common::fail(
                    lib::encoded_invariant_error("fingerprint traversal was interrupted by its control callback"));
            }
        }
    }
    return {};
}

EncodedStatus FingerprintBudget::charge_work(uint64_t n) { return charge_fingerprint_work(*this, n); }

template class CanonicalWriter<ByteView, FingerprintBudget>;
template class CanonicalWriter<ByteView, StageCanonicalBudget>;

}  // namespace tarnwick::encoded
