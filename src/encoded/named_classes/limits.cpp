// The charges delegate to the shared stage toolkit, so the named-class
// stage fails with exactly the words and the counter discipline of every
// other encoded stage.
#include "encoded/named_classes/limits.hpp"

#include <string>

#include "common/checked.hpp"

namespace tarnwick::encoded::named_classes {

EncodedStatus charge_named_class_work_units(NamedClassBudget& budget, uint64_t n) {
    return lib::charge_stage_work(lib::kNamedClassStage, budget.work, budget.limits.work_units, n);
}

EncodedStatus charge_named_class_owned_bytes(NamedClassBudget& budget, uint64_t n) {
    return lib::charge_stage_owned_bytes(lib::kNamedClassStage, budget.owned, budget.limits.owned_bytes, n);
}

// The sums go into locals, so asking changes no counter. Each addition is checked for overflow
// before its sum is compared, since a wrapped sum could look small enough. With 90 of 100 work
// units used, 10 more fit and 11 do not.
bool named_class_charge_fits(const NamedClassBudget& budget, uint64_t work, uint64_t owned) {
    uint64_t work_sum = 0, owned_sum = 0;
    return !__builtin_add_overflow(budget.work, work, &work_sum) && work_sum <= budget.limits.work_units &&
           !__builtin_add_overflow(budget.owned, owned, &owned_sum) && owned_sum <= budget.limits.owned_bytes;
}

EncodedStatus charge_named_class_work(NamedClassBudget& budget) { return charge_named_class_work_units(budget, 1); }

// Sorting 8 items costs 8 * 3 = 24 units.
EncodedStatus charge_named_class_sort(NamedClassBudget& budget, uint64_t n) {
    return charge_named_class_work_units(budget, lib::sort_work_units(n));
}

EncodedStatus charge_named_class_lookup(NamedClassBudget& budget, uint64_t n) {
    return charge_named_class_work_units(budget, lib::lookup_work_units(n));
}

EncodedStatus check_named_class_limit(uint64_t observed, uint64_t allowed, std::string_view name) {
    return lib::check_named_limit(lib::kNamedClassStage, observed, allowed, name);
}

// The caller owns `depth` and must lower it again on leaving the level; nothing here does so. With
// a limit of 512, going from 511 to 512 passes, while a further level fails and leaves the counter
// at 512.
EncodedStatus enter_named_class_depth(const NamedClassBudget& budget, uint64_t& depth, std::string_view what) {
    auto next = common::checked_add(depth, uint64_t{1});
    if (!next) return common::fail(err_encoded_resource_limit(std::string(what) + " depth overflowed"));
    TW_TRY_STATUS(check_named_class_limit(*next, budget.limits.expression_depth, std::string(what) + " depth"));
    depth = *next;
    return {};
}

// Only counts the event; the magnitude kept in the budget is not touched. On overflow the old
// count stays.
EncodedStatus count_cardinality_overflow_event(NamedClassBudget& budget) {
    auto next = common::checked_add(budget.overflow_events, uint64_t{1});
    if (!next) return common::fail(err_encoded_resource_limit("cardinality overflow event count overflowed"));
    budget.overflow_events = *next;
    return {};
}

EncodedError err_encoded_resource_limit(std::string_view message) { return lib::encoded_resource_limit_error(message); }

// Builds the stage's own overflow error without charging, for callers that detect an overflow in
// their own arithmetic and should report it in the same words.
EncodedError err_named_class_work_overflowed() { return err_encoded_resource_limit(lib::kNamedClassStage.work_overflow); }

EncodedError err_named_class_owned_bytes_overflowed() {
    return err_encoded_resource_limit(lib::kNamedClassStage.owned_overflow);
}

}  // namespace tarnwick::encoded::named_classes
