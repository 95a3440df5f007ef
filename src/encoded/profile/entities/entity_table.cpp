// The entity table's storage and the rows written from it. The entries are
// ranked once by their IRIs where those lie in the document; each list is
// then put in rank order by counting and written front to back, so the
// list's sort finds one ascending run and every later pass reads the texts
// in order.
#include "encoded/profile/entities/entity_table.hpp"

namespace tarnwick::encoded::profile::entities {

bool ProfileEntityTable::reset(uint64_t node_count) {
    slots_.clear();
    entries_.clear();
    if (node_count > slots_.max_size()) return false;
    return lib::try_allocation([&] { slots_.assign(static_cast<size_t>(node_count), 0); });
}

EncodedStatus push_profile_entity_row_id(ProfileEntityRowIds& rows, uint32_t entry, ProfileBudget& budget,
                                         std::string_view failure) {
    if (rows.entries.size() >= rows.charged_capacity) {
        const uint64_t capacity = rows.charged_capacity;
        const uint64_t target = capacity == 0 ? 4 : (capacity > UINT64_MAX / 2 ? UINT64_MAX : 2 * capacity);
        TW_TRY_ASSIGN(uint64_t bytes, profile::detail::profile_slot_bytes(target - capacity, sizeof(ProfileEntityRow)));
        TW_TRY_STATUS(charge_profile_owned_bytes(budget, bytes));
        rows.charged_capacity = target;
    }
    TW_TRY_STATUS(grow_profile_one_slot(rows.entries, failure));
    rows.entries.push_back(entry);
    return {};
}

bool ProfileEntityTable::rank_entries(std::vector<uint32_t>& ranks) const {
    const size_t n = entries_.size();
    return lib::try_allocation([&] {
        std::vector<std::string_view> leads;
        std::vector<uint32_t> order;
        leads.reserve(n);
        for (const Entry& e : entries_) leads.push_back(e.iri);
        common::order_texts(leads, order);
        for (size_t at = 0; at < n;) {
            size_t next = at + 1;
            while (next < n && leads[order[next]] == leads[order[at]]) ++next;
            if (next - at > 1)
                std::sort(order.begin() + static_cast<std::ptrdiff_t>(at),
                          order.begin() + static_cast<std::ptrdiff_t>(next),
                          [&](uint32_t a, uint32_t b) { return entries_[a].kind < entries_[b].kind; });
            at = next;
        }
        ranks.assign(n, 0);
        for (size_t r = 0; r < n; ++r) ranks[order[r]] = static_cast<uint32_t>(r);
    });
}

EncodedStatus write_profile_entity_rows(const ProfileEntityTable& table, std::span<const uint32_t> ranks,
                                        const ProfileEntityRowIds& ids, std::vector<ProfileEntityRow>& rows,
                                        std::string_view failure) {
    const std::vector<uint32_t>& entries = ids.entries;
    const size_t n = entries.size();
    if (n == 0) return {};
    if (!profile::detail::reserve_exactly(rows, n)) return common::fail(profile_allocation_failed(failure));
    // A counting sort by rank; without ranks, or memory for the counts, the
    // rows are written as they came and the list's sort orders them.
    std::vector<uint32_t> order;
    const bool ordered = !ranks.empty() && lib::try_allocation([&] {
        std::vector<uint32_t> starts(ranks.size() + 1, 0);
        for (uint32_t e : entries) ++starts[ranks[e] + 1];
        for (size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
        order.resize(n);
        for (size_t i = 0; i < n; ++i) order[starts[ranks[entries[i]]]++] = static_cast<uint32_t>(i);
    });
    const bool written = lib::try_allocation([&] {
        for (size_t i = 0; i < n; ++i) {
            const ProfileEntityTable::Entry& e = table.entry(entries[ordered ? order[i] : i]);
            rows.push_back(ProfileEntityRow{std::string(e.iri), e.kind});
        }
    });
    if (!written) return common::fail(profile_allocation_failed(failure));
    return {};
}

}  // namespace tarnwick::encoded::profile::entities
