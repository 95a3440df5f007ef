// Recomputes every blocking decision of the stored projection with the pass's
// own deciding rules, on a copy of the signature cache so that the live
// cache's clock never sees the verification's lookups.
#include "blocking/verify.hpp"

#include <stdexcept>

#include "blocking/anchors.hpp"
#include "blocking/manager.hpp"
#include "common/allocation_failure.hpp"

namespace tarnwick::blocking {

// Decides each projected node again, starting from empty assignments and an empty index, and
// compares the outcome with the stored assignments in projection order. The rejected pairs, limits
// and flags are taken from the state as they stand. The wider entry point checks the store and the
// rule engine first, and the first step to fail ends the run.
ComponentStatus verify_blocking_assignments(const BlockingState& state) {
    // This must precede the consistency check, which reports a state without a projection as an
    // error, while here there is simply nothing to verify.
    if (!state.stored_projection) return {};
    TW_TRY_STATUS(check_blocking_state(state));
    try {
        std::optional<BlockingSignatureCache> cache;
        if (state.signature_cache) {
            TW_TRY_ASSIGN(cache, clone_blocking_signature_cache(*state.signature_cache));
        }
        // The decider receives both the state's kind and the plan flags, so the two must agree
        // before it runs.
        if (state.checker_kind != state.plan_flags.checker_kind)
            return common::fail(blocking_invalid("direct checker kind does not match blocking plan"));
        const BlockingProjection& projection = *state.stored_projection;
        std::map<NodeHandle, BlockingAssignment> assignments;
        BlockingIndex index;
        BlockingDecider decider{projection,
                                projection.label_state_digest,
                                state.rejected_pairs,
                                state.checker_kind,
                                state.inverse_roles,
                                state.plan_flags,
                                cache ? &*cache : nullptr,
                                state.limits.blocking_candidate_checks,
                                state.limits.poll_stride,
                                nullptr,
                                assignments,
                                index};
        // Worked out afresh instead of read from state.anchored, so the recomputation does not
        // depend on the stored list. The decider keeps only its address, so the vector must
        // outlive the loop below.
        const std::vector<NodeHandle> anchored = anchored_tree_nodes(projection, state.counted_neighbours);
        decider.anchored = &anchored;
        // Order matters: a blocker has to precede the node it blocks, and the decider works on the
        // assignments and index gathered so far.
        for (NodeHandle node : projection.ordered_nodes) TW_TRY_STATUS(decider.decide(node));

        const auto stored = collect_blocking_assignments(state);
        std::vector<BlockingAssignment> recomputed;
        for (NodeHandle node : projection.ordered_nodes)
            if (auto it = assignments.find(node); it != assignments.end()) recomputed.push_back(it->second);
        // Comparing sizes first keeps the indexing below within both vectors.
        bool same = stored.size() == recomputed.size();
        for (size_t i = 0; same && i < stored.size(); ++i) same = assignments_equivalent(stored[i], recomputed[i]);
        if (!same)
            return common::fail(blocking_invariant("incremental blocking assignments differ from full recomputation"));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking verification"));
    }
    return {};
}

lib::NativeStatus verify_blocking_invariants(const TableauState& tableau,
                                             const rules::engine::HyperresolutionEngine& engine,
                                             const BlockingState& state) {
    TW_TRY_STATUS(store::check_tableau_state_invariants(tableau));
    TW_TRY_STATUS(rules::engine::check_rule_engine_ready(engine, tableau));
    auto verified = verify_blocking_assignments(state);
    // Blocking errors have their own type, so this one is converted explicitly instead of being
    // passed on by the macro used above.
    if (!verified.ok()) return common::fail(lib::native_error_from_blocking_error(std::move(verified).error()));
    return {};
}

}  // namespace tarnwick::blocking
