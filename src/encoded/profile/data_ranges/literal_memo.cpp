// Entries grow one by one in a list; a node's slot points at its entry.
// Every entry costs its fixed size and its texts against the bound, so a
// memo never holds more than the caller allowed plus its slots.
#include "encoded/profile/data_ranges/literal_memo.hpp"

#include <algorithm>

#include "lib/budget.hpp"

namespace tarnwick::encoded::profile::data_ranges {

// Keeps literal reads by node id: a slot holds its entry's index plus one and 0 means empty, so
// node 1 uses slot 0. Until reset has made slots, both store calls return without effect. store
// adds an entry and store_key can later attach a key to it, both drawing on one byte allowance. A
// refused request or a failed allocation in either sets that allowance to zero, after which no new
// entry is kept.
bool ProfileLiteralMemo::reset(uint64_t node_count, uint64_t byte_bound) {
    slots_.clear();
    entries_.clear();
    bytes_left_ = 0;
    if (node_count > UINT32_MAX ||
        !lib::try_allocation([&] { slots_.assign(static_cast<size_t>(node_count), 0); })) {
        slots_.clear();
        return false;
    }
    bytes_left_ = byte_bound;
    return true;
}

bool ProfileLiteralMemo::take_bytes(uint64_t n) {
    // Once refused, later requests fail too: with 100 left, asking for 150 fails, and then so does
    // 20.
    if (n > bytes_left_) {
        bytes_left_ = 0;
        return false;
    }
    bytes_left_ -= n;
    return true;
}

void ProfileLiteralMemo::store(uint32_t node_id, const std::string& datatype_iri, const ProfileLiteralValue& value,
                               ProfileCharges before_compile, ProfileCharges compile) {
    // The first read of a node wins. The size cap keeps index plus one within the slot's 32 bits.
    if (node_id == 0 || node_id > slots_.size() || slots_[node_id - 1] != 0 || entries_.size() >= UINT32_MAX - 1)
        return;
    uint64_t text = datatype_iri.size();
    if (const auto* string = std::get_if<ProfileLiteralString>(&value)) text += string->text.size();
    if (!take_bytes(sizeof(Entry) + text)) return;
    const bool kept = lib::try_allocation([&] {
        Entry entry;
        entry.datatype_iri = datatype_iri;
        entry.value = value;
        entry.before_compile = before_compile;
        entry.compile = compile;
        // Growing the vector may move the entries, so a pointer obtained from find must not be
        // used after a store.
        entries_.push_back(std::move(entry));
    });
    if (!kept) {
        bytes_left_ = 0;
        return;
    }
    slots_[node_id - 1] = static_cast<uint32_t>(entries_.size());
}

void ProfileLiteralMemo::store_key(uint32_t node_id, std::span<const uint8_t> key, ProfileCharges charges) {
    if (node_id == 0 || node_id > slots_.size()) return;
    const uint32_t at = slots_[node_id - 1];
    if (at == 0) return;
    Entry& entry = entries_[at - 1];
    if (entry.keyed || !take_bytes(key.size())) return;
    if (!lib::try_allocation([&] { entry.key.assign(key.begin(), key.end()); })) {
        bytes_left_ = 0;
        return;
    }
    // Set only after the copy succeeded, so a reader that checks keyed never takes a partial key.
    entry.keyed = true;
    entry.key_charges = charges;
}

}  // namespace tarnwick::encoded::profile::data_ranges
