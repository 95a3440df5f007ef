// One emission stage run on a worker thread while the driver runs the stage
// before it. On a large program the provenance table and the predicates,
// and then the clauses and the facts, are about the same size and read
// only finished inputs, writing apart: the later stage of each pair needs
// nothing the earlier one makes.
//
// The worker charges a fresh budget with the compile's limits. `take` hands
// its outputs over only when its run succeeded, met no cardinality overflow
// and its whole charge fits the driver's budget as it stands; the charge is
// then made there in one step. Otherwise the driver runs the stage in turn,
// so a stage that would fail partway fails where and as it always would,
// and the counters, outputs and errors are those of running every stage in
// turn. The outputs the worker writes belong to the caller, who must not
// touch them before `take` returns and must clear them when it returns
// false. The destructor stops the worker within one work charge and joins
// it; nothing starts for fewer than the given number of items or when no
// thread can start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "encoded/named_classes/item_lists.hpp"
#include "encoded/named_classes/limits.hpp"

namespace tarnwick::encoded::named_classes {

// The records of all nineteen lists.
uint64_t named_class_item_count(const NamedClassItemLists& items);

class EmissionStageAhead {
public:
    static constexpr uint64_t kDefaultMinItems = 4096;

    // Starts `stage` when `items` is at least `min_items`; `stage` and what
    // it reads must outlive the object.
    EmissionStageAhead(const NamedClassLimits& limits, std::function<EncodedStatus(NamedClassBudget&)> stage,
                       uint64_t items, uint64_t min_items);
    ~EmissionStageAhead();
    EmissionStageAhead(const EmissionStageAhead&) = delete;
    EmissionStageAhead& operator=(const EmissionStageAhead&) = delete;

    // Joins the worker; true when its outputs are the caller's, charged to
    // `budget`. Called at most once.
    bool take(NamedClassBudget& budget);

private:
    void run() noexcept;

    NamedClassBudget budget_;
    std::function<EncodedStatus(NamedClassBudget&)> stage_;
    std::atomic<bool> stop_{false};
    bool succeeded_ = false;
    std::thread worker_;
};

}  // namespace tarnwick::encoded::named_classes
