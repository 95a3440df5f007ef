/*
 * Runs a stage on a worker thread against a private budget and later either adds its charges to
 * the driver's budget or reports that the stage must run in turn. The constructor may start the
 * thread, run records the outcome, and take joins before reading it. That join orders the plain
 * members between the two threads; only the stop flag is touched while both run.
 */
#include "encoded/named_classes/stage_ahead.hpp"

#include <exception>
#include <utility>

namespace tarnwick::encoded::named_classes {

uint64_t named_class_item_count(const NamedClassItemLists& items) {
    // Nineteen list sizes, each held in memory, cannot overflow.
    return items.edges.size() + items.generated_boolean_clauses.size() + items.disjoint_classes.size() +
           items.object_property_constraints.size() + items.data_quantifier_constraints.size() +
           items.object_property_characteristics.size() + items.data_property_domains.size() +
           items.data_property_ranges.size() + items.data_boolean_clauses.size() + items.datatype_definitions.size() +
           items.has_keys.size() + items.functional_data_properties.size() + items.class_assertions.size() +
           items.object_property_assertions.size() + items.negative_object_property_assertions.size() +
           items.data_property_assertions.size() + items.negative_data_property_assertions.size() +
           items.same_individuals.size() + items.different_individuals.size();
}

NamedClassStageAhead::NamedClassStageAhead(const NamedClassLimits& limits,
                                           std::function<EncodedStatus(NamedClassBudget&)> stage, uint64_t items,
                                           uint64_t min_items)
    : budget_(limits), stage_(std::move(stage)) {
    if (items < min_items) return;
    // Set before the thread starts, since the worker uses this budget without a lock.
    budget_.stop = &stop_;
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
        // No thread (std::system_error) or no room for one: in turn.
    }
}

NamedClassStageAhead::~NamedClassStageAhead() {
    if (!worker_.joinable()) return;
    // Relaxed order is enough: the flag carries no other data, and the join does the
    // synchronizing.
    stop_.store(true, std::memory_order_relaxed);
    worker_.join();
}

void NamedClassStageAhead::run() noexcept {
    // An exception leaving this noexcept function would end the process.
    try {
        succeeded_ = stage_(budget_).ok();
    } catch (...) {
        // Run in turn, where it throws as it always would.
        succeeded_ = false;
    }
}

bool NamedClassStageAhead::take(NamedClassBudget& budget) {
    // Also false on a second call, as a joined thread is no longer joinable.
    if (!worker_.joinable()) return false;
    worker_.join();
    // Only work and owned bytes are carried over below, so a run that recorded an overflow is
    // refused.
    if (!succeeded_ || budget_.overflow_events != 0 || budget_.retained_overflow_magnitude ||
        !named_class_charge_fits(budget, budget_.work, budget_.owned))
        return false;
    budget.work += budget_.work;
    budget.owned += budget_.owned;
    return true;
}

}  // namespace tarnwick::encoded::named_classes
