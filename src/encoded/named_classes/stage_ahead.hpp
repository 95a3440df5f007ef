// One named-class stage run on a worker thread while the driver runs the
// stages before it: a stage that reads only finished inputs (the slice's
// buffers read in place, or a finished program) and writes only its own
// outputs. The driver takes the outputs at the stage's own place in the
// order, so that its charges fall where they always fell. Compilation runs
// the class-bearing roots beside the semantic evidence, the reachability
// beside the class-bearing roots, and the individual and source-literal
// symbols beside the class-expression symbols; emission runs the
// predicates beside the provenance table and the facts beside the clauses.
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
#include <optional>
#include <thread>
#include <utility>

#include "encoded/named_classes/item_lists.hpp"
#include "encoded/named_classes/limits.hpp"

namespace tarnwick::encoded::named_classes {

// The records of all nineteen lists.
uint64_t named_class_item_count(const NamedClassItemLists& items);

class NamedClassStageAhead {
public:
    static constexpr uint64_t kDefaultMinItems = 4096;

    // Starts `stage` when `items` is at least `min_items`; `stage` and what
    // it reads must outlive the object.
    NamedClassStageAhead(const NamedClassLimits& limits, std::function<EncodedStatus(NamedClassBudget&)> stage,
                         uint64_t items, uint64_t min_items);
    ~NamedClassStageAhead();
    NamedClassStageAhead(const NamedClassStageAhead&) = delete;
    NamedClassStageAhead& operator=(const NamedClassStageAhead&) = delete;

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

// A stage of the compile that may run ahead: `run(budget)` makes its output.
// `start` begins it on a worker; `take` gives the output at the stage's
// place, the worker's when `NamedClassStageAhead::take` hands it over, else
// made in turn. Neither copied nor moved once started (the worker holds it).
template <class T, class Run>
class NamedClassStage {
public:
    explicit NamedClassStage(Run run) : run_(std::move(run)) {}
    NamedClassStage(const NamedClassStage&) = delete;
    NamedClassStage& operator=(const NamedClassStage&) = delete;

    void start(const NamedClassLimits& limits, uint64_t items, uint64_t min_items) {
        worker_.emplace(
            limits,
            [this](NamedClassBudget& budget) -> EncodedStatus {
                TW_TRY_ASSIGN(ahead_, run_(budget));
                return {};
            },
            items, min_items);
    }
    EncodedResult<T> take(NamedClassBudget& budget) {
        if (worker_ && worker_->take(budget)) return std::move(ahead_);
        ahead_ = T{};
        return run_(budget);
    }

private:
    Run run_;
    T ahead_;  // outlives the worker, which is joined first
    std::optional<NamedClassStageAhead> worker_;
};

template <class T, class Run>
NamedClassStage<T, Run> named_class_stage(Run run) {
    return NamedClassStage<T, Run>(std::move(run));
}

}  // namespace tarnwick::encoded::named_classes
