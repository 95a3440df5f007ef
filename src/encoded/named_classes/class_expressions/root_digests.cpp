/*
 * Stores root digests together with the charges they cost and replays both on reuse. Finish the
 * remember calls before the first reach, which keeps a pointer into entries_ that a growing vector
 * would invalidate.
 */
#include "encoded/named_classes/class_expressions/root_digests.hpp"

#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

EncodedStatus RootDigestMemo::remember(uint64_t position, uint32_t root, const Digest& digest, uint64_t work_before,
                                       uint64_t owned_before, const NamedClassBudget& budget) {
    // The counters are unsigned, so the subtractions below would wrap if a mark exceeded them.
    if (budget.work < work_before || budget.owned < owned_before)
        return common::fail(lib::encoded_invariant_error("root digest charges ran backwards"));
    // After positions 3 and 7, a call for 5 or 7 succeeds but stores nothing, which keeps
    // positions strictly ascending for reach.
    if (!entries_.empty() && entries_.back().position >= position) return {};
    return lib::guard_allocation("root digest allocation failed", [&] {
        entries_.push_back(RememberedRootDigest{position, root, digest, budget.work - work_before,
                                                budget.owned - owned_before});
    });
}

// The cursor only moves forward, so positions must ascend. With entries 2 and 5, reaching 4 leaves
// current_ null and next_ at 5.
void RootDigestMemo::reach(uint64_t position) {
    current_ = nullptr;
    while (next_ < entries_.size() && entries_[next_].position < position) ++next_;
    if (next_ < entries_.size() && entries_[next_].position == position) current_ = &entries_[next_];
}

std::optional<Digest> RootDigestMemo::take(uint32_t root, NamedClassBudget& budget) const {
    if (current_ == nullptr || current_->root != root) return std::nullopt;
    if (!named_class_charge_fits(budget, current_->work, current_->owned)) return std::nullopt;
    budget.work += current_->work;
    budget.owned += current_->owned;
    return current_->digest;
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
