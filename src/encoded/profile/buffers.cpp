// The exact constructions that fill their rows.
#include "encoded/profile/buffers.hpp"

namespace tarnwick::encoded::profile {

// Builds lists and copies that are returned already filled, charging the budget first and turning
// a failed allocation into a resource-limit error that carries the caller's text.
EncodedError profile_allocation_failed(std::string_view text) { return lib::encoded_resource_limit_error(text); }

EncodedResult<std::vector<std::vector<uint64_t>>> reserve_profile_triples(uint64_t n, std::string_view failure,
                                                                          ProfileBudget& budget) {
    TW_TRY_ASSIGN(auto rows, reserve_profile_rows<std::vector<uint64_t>>(n, budget, failure));
    // The rows were charged and reserved above, so this only constructs n empty lists within that
    // capacity. Their own elements are not charged here; whoever fills them must do that.
    if (n != 0 && !lib::try_allocation([&] { rows.resize(static_cast<size_t>(n)); }))
        return common::fail(profile_allocation_failed(failure));
    return rows;
}

EncodedResult<std::vector<uint64_t>> filled_profile_words(uint64_t n, uint64_t value, std::string_view failure,
                                                          ProfileBudget& budget) {
    TW_TRY_ASSIGN(auto rows, reserve_profile_rows<uint64_t>(n, budget, failure));
    // Needs no allocation guard: room for n words is already reserved, so assign does not
    // reallocate.
    rows.assign(static_cast<size_t>(n), value);
    return rows;
}

EncodedResult<std::string> copy_profile_text(std::string_view text, ProfileBudget& budget, std::string_view failure) {
    // Charges the characters alone, without the string's terminator.
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, text.size()));
    std::string copy;
    if (!text.empty() && !lib::try_allocation([&] { copy.assign(text); }))
        return common::fail(profile_allocation_failed(failure));
    return copy;
}

EncodedResult<ProfileBytes> copy_profile_bytes(std::span<const uint8_t> bytes, ProfileBudget& budget,
                                               std::string_view failure) {
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, bytes.size()));
    ProfileBytes copy;
    // An empty span skips the allocation and yields an empty copy after a charge of zero.
    if (!bytes.empty() && !lib::try_allocation([&] { copy.assign(bytes.begin(), bytes.end()); }))
        return common::fail(profile_allocation_failed(failure));
    return copy;
}

}  // namespace tarnwick::encoded::profile
