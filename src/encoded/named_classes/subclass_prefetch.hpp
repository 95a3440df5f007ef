// The operands of a slice's SubClassOf roots, compiled ahead on worker
// threads while the class-bearing roots pass goes through the roots in
// turn. Compiling the operands and digesting the root is nearly all the
// pass spends on such a root, and it needs nothing the pass learns: it
// reads the view, the symbols and the signatures, and what it charges
// depends on the root alone.
//
// Worker w of n compiles the SubClassOf roots whose place among them is w
// modulo n, each under a fresh budget with the compile's limits, and
// records what that charged. The pass asks for each SubClassOf root's
// operands in dispatch order, waiting for the worker when it has not got
// there yet. They are handed over when their whole charge fits the pass's
// budget as it stands, and charged there in one step; the pass compiles
// every other root itself, so a root that would fail partway fails where
// and as it always would. A root whose compile met a cardinality overflow
// is never handed over either: the overflow recorder's charges depend on
// what the compile recorded before. The definitions, the digests, the
// counters and the errors are therefore those of compiling every root in
// turn. A worker stops at its first root that fails (a limit, a fault, no
// room), which the pass then meets itself.
//
// Each worker holds at most `max_ahead` roots the pass has not taken, and
// those hold no more owned bytes, as charged, than its share of the
// owned-byte limit (one root at least); so what the workers hold is
// bounded although it is not charged until taken. They read only the byte
// view's columns, which outlive them, and touch no Python object. The
// destructor stops them within one work charge and joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "encoded/named_classes/subclass_operands.hpp"

namespace tarnwick::encoded::named_classes {

// One fewer than the cores, at least one and at most two: beyond two the
// pass's own share of the roots is what it waits for.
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
    struct Slot {
        SubclassOperands operands;
        uint64_t work = 0;
        uint64_t owned = 0;
        uint32_t root = 0;
        bool usable = false;
    };
    // A ring: the worker's k-th root lives in slot k % slots.size(). Roots
    // below `ready` are compiled, those below `taken` handed over, and the
    // worker fills a slot only once the pass has taken the root before it.
    struct Worker {
        std::vector<Slot> slots;
        std::atomic<uint64_t> ready{0};
        std::atomic<uint64_t> taken{0};
        std::atomic<uint64_t> held_owned{0};  // charged bytes of the roots compiled but not taken
        std::atomic<bool> finished{false};
        std::thread thread;
    };

    void run(unsigned index) noexcept;

    const EncodedView<ByteView>& view_;
    const SliceSymbolContext& context_;
    const roles::ObjectRoleSignature& objects_;
    const roles::DataPropertySignature& data_;
    AnonymousScopeMaps maps_;
    const NamespaceBytes& ns_;
    NamedClassLimits limits_;
    uint64_t held_limit_ = 0;
    std::vector<std::unique_ptr<Worker>> workers_;
    uint64_t next_ = 0;  // the pass's next SubClassOf root
    std::atomic<bool> stop_{false};
};

}  // namespace tarnwick::encoded::named_classes
