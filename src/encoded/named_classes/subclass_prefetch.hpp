// The operands of a slice's SubClassOf roots, compiled ahead on worker
// threads while the class-bearing roots pass goes through the roots in
// turn. Compiling the operands and digesting the root is nearly all the
// pass spends on such a root, and it needs nothing the pass learns: it
// reads the view, the symbols and the signatures, and what it charges
// depends on the root alone.
//
// The SubClassOf roots are claimed one at a time, in dispatch order, by the
// workers and by the pass: a worker compiles the root it claimed under a
// fresh budget with the compile's limits and records what that charged;
// the pass claims the root it has reached when no worker has, and compiles
// it itself, so it never waits for a root nobody has started. A root a
// worker compiled is handed over when its whole charge fits the pass's
// budget as it stands, and charged there in one step; the pass compiles
// every other root itself, so a root that would fail partway fails where
// and as it always would. A root whose compile met a cardinality overflow
// is never handed over either: the overflow recorder's charges depend on
// what the compile recorded before. The definitions, the digests, the
// counters and the errors are therefore those of compiling every root in
// turn. A worker stops at its first root that fails (a limit, a fault, no
// room), which the pass then meets itself.
//
// The workers hold at most `max_ahead` roots the pass has not taken, and
// claim no root beyond the one the pass waits for while those hold more
// owned bytes, as charged, than the owned-byte limit; so what they hold is
// bounded although it is not charged until taken. They read only the
// byte view's columns, which outlive them, and touch no Python object. The
// destructor stops them within one work charge and joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "encoded/named_classes/subclass_operands.hpp"

namespace tarnwick::encoded::named_classes {

// One fewer than the cores, at least one and at most four: beyond four the
// pass's own share of each root (collecting what was compiled) is what the
// roots wait for.
unsigned default_subclass_prefetch_workers();

struct SubclassPrefetchOptions {
    static constexpr uint64_t kDefaultMinRoots = 4096;
    static constexpr uint64_t kDefaultMaxAhead = 1024;

    // No worker starts for fewer SubClassOf roots than this.
    uint64_t min_roots = kDefaultMinRoots;
    unsigned workers = default_subclass_prefetch_workers();
    // Roots compiled ahead that a worker may hold.
    uint64_t max_ahead = kDefaultMaxAhead;
};

class SubclassPrefetch {
public:
    // Everything referenced must outlive the prefetch. No worker starts for
    // fewer than `options.min_roots` SubClassOf roots, for zero workers or
    // `max_ahead`, or when no thread can start.
    SubclassPrefetch(const EncodedView<ByteView>& view, const SliceSymbolContext& context,
                     const roles::ObjectRoleSignature& objects, const roles::DataPropertySignature& data,
                     AnonymousScopeMaps maps, const NamespaceBytes& ns, const NamedClassLimits& limits,
                     const SubclassPrefetchOptions& options);
    ~SubclassPrefetch();
    SubclassPrefetch(const SubclassPrefetch&) = delete;
    SubclassPrefetch& operator=(const SubclassPrefetch&) = delete;

    bool started() const { return !workers_.empty(); }

    // Moves the compiled operands of the pass's next SubClassOf root,
    // `root`, into `out` with its digest marks on `budget`'s counters, and
    // charges them to `budget`; false, with no charge and `out` untouched,
    // when the pass is to compile the root itself. Called once for every
    // SubClassOf root of the dispatch, in dispatch order.
    EncodedResult<bool> take(uint32_t root, NamedClassBudget& budget, SubclassOperands& out);

private:
    enum class SlotState : uint8_t { empty, ready, failed };
    struct Slot {
        SubclassOperands operands;
        uint64_t work = 0;
        uint64_t owned = 0;
        bool usable = false;
        std::atomic<SlotState> state{SlotState::empty};
    };

    void run() noexcept;
    // The next root for a worker, or none once all are claimed or the
    // worker is to stop.
    std::optional<uint64_t> claim_for_worker();

    const EncodedView<ByteView>& view_;
    const SliceSymbolContext& context_;
    const roles::ObjectRoleSignature& objects_;
    const roles::DataPropertySignature& data_;
    AnonymousScopeMaps maps_;
    const NamespaceBytes& ns_;
    NamedClassLimits limits_;
    std::vector<uint32_t> roots_;  // the SubClassOf roots in dispatch order
    // A ring: root j lives in slot j % slots_.size(). Roots below `claimed_`
    // are someone's, roots below `taken_` are done with, and a worker claims
    // a root only when its slot is free.
    std::unique_ptr<Slot[]> slots_;
    uint64_t slot_count_ = 0;
    std::atomic<uint64_t> claimed_{0};
    std::atomic<uint64_t> taken_{0};
    std::atomic<uint64_t> held_owned_{0};  // charged bytes of the roots compiled but not taken
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

}  // namespace tarnwick::encoded::named_classes
