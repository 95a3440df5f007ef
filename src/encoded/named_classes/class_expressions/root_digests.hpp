// The provenance digests the class-bearing roots pass computes, kept for
// the root loop that needs them again. A root's digest costs a walk over
// its canonical bytes, and both passes visit the roots in dispatch order,
// so the root loop takes each remembered digest as it reaches its root and
// charges what computing it charged: the counters end where they would
// have. When the replayed charges would not fit, the digest is computed
// again instead, so that a limit fails at the same charge with the same
// words.
//
// The remembered digests are scratch of the compile, at most one per
// dispatched root, dropped when the root loop ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

struct RememberedRootDigest {
    uint64_t position = 0;  // in the root dispatch
    uint32_t root = 0;
    Digest digest{};
    uint64_t work = 0;   // charged while it was computed
    uint64_t owned = 0;
    friend bool operator==(const RememberedRootDigest&, const RememberedRootDigest&) = default;
};

class RootDigestMemo {
public:
    // Remembers the digest of the root at `position`, computed between the
    // counters `before` and the budget's current ones. Positions ascend; a
    // position met again keeps its first digest.
    EncodedStatus remember(uint64_t position, uint32_t root, const Digest& digest, uint64_t work_before,
                  uint64_t owned_before, const NamedClassBudget& budget);

    // The root loop reached `position`.
    void reach(uint64_t position);

    // The digest of `root` when it was remembered for the position reached,
    // its charges replayed; none when it was not, or when the charges would
    // not fit (nothing is charged then).
    std::optional<Digest> take(uint32_t root, NamedClassBudget& budget) const;

    std::span<const RememberedRootDigest> entries() const { return entries_; }

private:
    std::vector<RememberedRootDigest> entries_;
    size_t next_ = 0;
    const RememberedRootDigest* current_ = nullptr;
};

}  // namespace tarnwick::encoded::named_classes::class_expressions
