// What one walk learned from reading a Literal node, kept for the next
// read of the same node. A literal is read at every visit: once per root
// that names it, and again by each restriction or enumeration that uses it
// as a facet or member, and each read compiled its identity and wrote its
// key anew, the largest costs of a literal row. A kept entry holds the
// read's outcome, the charges it made on either side of its compile
// checkpoint, the literal budget's growth, and (once a collector wrote it)
// the node's canonical key with that writing's charges.
//
// A read is replayed only when every charge it made fits the budgets as
// they stand, so that a charge that would fail partway is met by the
// ordinary read, with its own message at its own place; the replay passes
// the read's checkpoints in their order. It is kept only for a view read in
// place, where a second read cannot fail where the first did not.
//
// Like the canonical node cache it is an aid to speed only and is not
// charged: one slot of four bytes per node, and entries whose variable bytes
// are bounded by the caller (the document's column bytes, which the walk
// holds already). Once they are used up nothing more is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/canonical.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/profile/data_ranges/literal_identities.hpp"
#include "encoded/profile/limits.hpp"

namespace tarnwick::encoded::profile::data_ranges {

struct ProfileCharges {
    uint64_t work = 0;
    uint64_t owned = 0;
};

struct ProfileLiteralMemoEntry {
    std::string datatype_iri;
    ProfileLiteralValue value;
    ProfileCharges before_compile;  // profile charges before the compile checkpoint
    ProfileCharges compile;         // the literal budget's growth, moved over to the profile
    bool keyed = false;
    CanonicalBytes key;
    ProfileCharges key_charges;
};

class ProfileLiteralMemo {
public:
    using Entry = ProfileLiteralMemoEntry;

    // Slots for nodes 1 to `node_count` and up to `byte_bound` entry bytes.
    // False, keeping nothing, when the slots cannot be had.
    bool reset(uint64_t node_count, uint64_t byte_bound);

    const Entry* find(uint32_t node_id) const {
        if (node_id == 0 || node_id > slots_.size()) return nullptr;
        const uint32_t at = slots_[node_id - 1];
        return at != 0 ? &entries_[at - 1] : nullptr;
    }

    // Keeps a read unless the entry bytes are used up or memory is short.
    void store(uint32_t node_id, const std::string& datatype_iri, const ProfileLiteralValue& value,
               ProfileCharges before_compile, ProfileCharges compile);
    // Adds the node's key to its kept read, under the same bound.
    void store_key(uint32_t node_id, std::span<const uint8_t> key, ProfileCharges charges);

private:
    bool take_bytes(uint64_t n);

    std::vector<uint32_t> slots_;  // 0: nothing kept; else one past the entry's index
    std::vector<Entry> entries_;
    uint64_t bytes_left_ = 0;
};

// Whether the profile budget has room for `charges`.
inline bool profile_charges_fit(const ProfileBudget& budget, ProfileCharges charges) {
    const uint64_t w = budget.work_used, o = budget.owned_bytes_used;
    const uint64_t wl = budget.limits.work_limit, ol = budget.limits.owned_byte_limit;
    return w <= wl && charges.work <= wl - w && o <= ol && charges.owned <= ol - o;
}

// Whether the literal budget has room for `charges`.
inline bool literal_charges_fit(const named_classes::NamedClassBudget& budget, ProfileCharges charges) {
    const uint64_t w = budget.work, o = budget.owned;
    const uint64_t wl = budget.limits.work_units, ol = budget.limits.owned_bytes;
    return w <= wl && charges.work <= wl - w && o <= ol && charges.owned <= ol - o;
}

// The charges made on `budget` since it stood at `before`.
inline ProfileCharges profile_charges_since(const ProfileBudget& budget, ProfileCharges before) {
    return {budget.work_used - before.work, budget.owned_bytes_used - before.owned};
}
inline ProfileCharges profile_counters(const ProfileBudget& budget) {
    return {budget.work_used, budget.owned_bytes_used};
}

}  // namespace tarnwick::encoded::profile::data_ranges
