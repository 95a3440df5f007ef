// The entities one walk meets, each Entity node read once. An entity is met
// in many axioms (its declaration, every axiom that names it) and every
// meeting used to read the node again, copy its IRI to the heap and, at the
// end, sort those scattered copies. Here the first read keeps the node's
// kind and a view of its IRI where it lies in the document's scalar bytes;
// later meetings replay that read's charges from the entry, and the use and
// declaration lists hold entry numbers until the walk ends, when their rows
// are written once, already in order.
//
// Only views whose scalar bytes lie in one piece can keep such views (the
// byte view); the walk over any other keeps the rows it always wrote. The
// table's slots and entries are not charged: a slot is as large as the
// traversal mark the walk charges per node, and an entry stands for bytes
// the walk charges at every meeting. Without memory for the slots the walk
// goes the old way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_order.hpp"
#include "common/utf8.hpp"
#include "encoded/profile/buffers.hpp"
#include "encoded/profile/nodes/node_readers.hpp"

namespace tarnwick::encoded::profile::entities {

// Whether a view can hand out its scalar bytes in place.
template <class View>
inline constexpr bool kProfileViewInPlace =
    requires(const typename View::Handle& column) { View::contiguous(column, uint64_t{0}, uint64_t{0}); };

class ProfileEntityTable {
public:
    struct Entry {
        std::string_view iri;  // in the document's scalar bytes
        uint64_t kind_length = 0;
        ProfileEntityKind kind = ProfileEntityKind::class_;
        // The node of its second field; the first is the kind, a scalar.
        uint32_t iri_node = 0;
    };

    // Slots for nodes 1 to `node_count`; false, keeping nothing, when they
    // cannot be had.
    bool reset(uint64_t node_count);

    // The entry of an Entity node, read on its first meeting; every meeting
    // charges what `read_profile_entity_node` charges and fails as it does.
    template <class View>
    EncodedResult<uint32_t> read(const EncodedView<View>& view, uint32_t node_id, ProfileBudget& budget);

    // The entry of a node read already, or none.
    const Entry* find(uint32_t node_id) const {
        if (node_id == 0 || node_id > slots_.size()) return nullptr;
        const uint32_t at = slots_[node_id - 1];
        return at == 0 ? nullptr : &entries_[at - 1];
    }
    const Entry& entry(uint32_t index) const { return entries_[index]; }
    size_t size() const { return entries_.size(); }

    // Each entry's place in the order by IRI then kind (entries equal in
    // both take neighbouring places); false, with `ranks` unspecified, when
    // there is no memory for it.
    bool rank_entries(std::vector<uint32_t>& ranks) const;

private:
    std::vector<uint32_t> slots_;  // 0: not read; else one past the entry's index
    std::vector<Entry> entries_;
};

// A row list held as entry numbers. Each row is charged as the row of the
// list it stands for: `charged_capacity` grows as that list's storage would.
struct ProfileEntityRowIds {
    std::vector<uint32_t> entries;
    uint64_t charged_capacity = 0;
};

// Appends one entry number, charged as `push_profile_entity_row` charges.
EncodedStatus push_profile_entity_row_id(ProfileEntityRowIds& rows, uint32_t entry, ProfileBudget& budget,
                                         std::string_view failure);

// The rows the entry numbers stand for, into an empty `rows`: in the order
// of `ranks` (rows equal in IRI and kind side by side, for the list's sort
// to drop), or as they came when `ranks` is empty. Their storage was
// charged row by row as the numbers came.
EncodedStatus write_profile_entity_rows(const ProfileEntityTable& table, std::span<const uint32_t> ranks,
                                        const ProfileEntityRowIds& ids, std::vector<ProfileEntityRow>& rows,
                                        std::string_view failure);

// `record_profile_entity_use` over the table.
template <class View>
EncodedStatus record_profile_entity_use_in_table(const EncodedView<View>& view, uint32_t node_id,
                                                 std::vector<uint8_t>& entity_marks, ProfileEntityTable& table,
                                                 ProfileEntityRowIds& uses, ProfileBudget& budget);

// `read_profile_entity_marked` answered from the table when the node is in
// it, with the same charge.
template <class View>
EncodedResult<bool> read_profile_entity_marked_in_table(const EncodedView<View>& view, uint32_t node_id,
                                                        std::vector<uint8_t>& entity_marks,
                                                        const ProfileEntityTable& table, ProfileBudget& budget);

// ---- Definitions ---------------------------------------------------------------

template <class View>
EncodedResult<uint32_t> ProfileEntityTable::read(const EncodedView<View>& view, uint32_t node_id,
                                                 ProfileBudget& budget) {
    if (const Entry* known = find(node_id)) {
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        TW_TRY_STATUS(charge_profile_work(budget, known->kind_length));
        TW_TRY_STATUS(charge_profile_work(budget, known->iri.size()));
        TW_TRY_STATUS(charge_profile_owned_bytes(budget, known->iri.size()));
        return slots_[node_id - 1] - 1;
    }
    TW_TRY_ASSIGN(nodes::ProfileEntityText<View> text, nodes::read_profile_entity_text(view, node_id, budget));
    const uint64_t n = text.iri.length;
    TW_TRY_STATUS(charge_profile_work(budget, n));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, n));
    std::string_view iri;
    if (n != 0) {
        const uint8_t* bytes = contiguous_bytes<View>(text.iri.scalar_bytes, text.iri.offset, n);
        if (bytes == nullptr || n > iri.max_size())
            return common::fail(lib::encoded_invariant_error("validated profile scalar disappeared"));
        iri = std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
    if (!common::is_valid_utf8(iri)) return common::fail(profile_entity_iri_not_utf8_error());
    // Node identifiers are 32-bit, so the entries of distinct nodes fit one.
    if (node_id == 0 || node_id > slots_.size() || entries_.size() >= UINT32_MAX)
        return common::fail(lib::encoded_invariant_error("profile entity node identifier is out of range"));
    if (!lib::try_allocation([&] { entries_.push_back(Entry{iri, text.kind_length, text.kind, text.iri_node}); }))
        return common::fail(profile_allocation_failed("profile entity IRI allocation failed"));
    slots_[node_id - 1] = static_cast<uint32_t>(entries_.size());
    return static_cast<uint32_t>(entries_.size() - 1);
}

template <class View>
EncodedStatus record_profile_entity_use_in_table(const EncodedView<View>& view, uint32_t node_id,
                                                 std::vector<uint8_t>& entity_marks, ProfileEntityTable& table,
                                                 ProfileEntityRowIds& uses, ProfileBudget& budget) {
    if (node_id == 0 || node_id - 1 >= entity_marks.size())
        return common::fail(nodes::detail::profile_invariant("profile entity node identifier is out of range"));
    if ((entity_marks[node_id - 1] & nodes::kEntityUseRecorded) != 0) return {};
    if (uses.entries.size() >= budget.limits.entity_use_limit)
        return common::fail(lib::encoded_resource_limit_error("profile entity use count exceeds its limit"));
    TW_TRY_ASSIGN(uint32_t entry, table.read(view, node_id, budget));
    TW_TRY_STATUS(push_profile_entity_row_id(uses, entry, budget, "profile entity use allocation failed"));
    entity_marks[node_id - 1] |= nodes::kEntityUseRecorded;
    return {};
}

template <class View>
EncodedResult<bool> read_profile_entity_marked_in_table(const EncodedView<View>& view, uint32_t node_id,
                                                        std::vector<uint8_t>& entity_marks,
                                                        const ProfileEntityTable& table, ProfileBudget& budget) {
    if (node_id == 0 || node_id - 1 >= entity_marks.size())
        return common::fail(nodes::detail::profile_invariant("profile entity node identifier is out of range"));
    uint8_t& mark = entity_marks[node_id - 1];
    const ProfileEntityTable::Entry* known = (mark & nodes::kEntityTopDataRead) != 0 ? nullptr : table.find(node_id);
    if (known == nullptr) return nodes::read_profile_entity_marked(view, node_id, entity_marks, budget);
    TW_TRY_STATUS(charge_profile_work(budget, 5));
    const bool top_data = known->kind == ProfileEntityKind::data_property && known->iri == nodes::kOwlTopDataProperty;
    mark |= top_data ? nodes::kEntityTopDataRead | nodes::kEntityIsTopData : nodes::kEntityTopDataRead;
    return top_data;
}

}  // namespace tarnwick::encoded::profile::entities
