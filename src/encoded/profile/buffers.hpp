// Charged profile buffers: every list, mark array, stack, index and copied
// text of the profile check grows under the owned-byte budget of its step.
// The rule: every slot of capacity is charged once, when it is created and
// before it is allocated; a growth charges only the slots it adds; nothing
// is refunded. Three families:
// 1. room for one more row, self-charged, doubling from four slots;
// 2. exact construction of n rows, self-charged;
// 3. growth the caller has charged already.
// The one-slot members of family 3 charge by the row (their callers charge
// one row each) but grow their storage geometrically: growing by exactly one
// slot per row would copy a long list once per row, quadratic work that no
// budget sees.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile {

EncodedError profile_allocation_failed(std::string_view text);

namespace detail {

// n rows of width `width` in bytes, or "profile allocation size overflowed".
inline EncodedResult<uint64_t> profile_slot_bytes(uint64_t n, uint64_t width) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(n, width, &bytes)) return common::fail(profile_allocation_size_overflow_error());
    return bytes;
}

template <class T>
bool reserve_exactly(std::vector<T>& rows, uint64_t capacity) {
    if (capacity > rows.max_size()) return false;
    return lib::try_allocation([&] { rows.reserve(static_cast<size_t>(capacity)); });
}

}  // namespace detail

// ---- Family 1: room for one more row ----------------------------------------

// The capacity a full list doubles to: four slots when it has none.
inline uint64_t grown_profile_row_capacity(uint64_t capacity) {
    return capacity == 0 ? 4 : (capacity > UINT64_MAX / 2 ? UINT64_MAX : 2 * capacity);
}

template <class T>
EncodedStatus make_room_for_profile_row(std::vector<T>& rows, ProfileBudget& budget, std::string_view failure) {
    if (rows.size() < rows.capacity()) return {};
    const uint64_t capacity = rows.capacity();
    const uint64_t target = grown_profile_row_capacity(capacity);
    TW_TRY_ASSIGN(uint64_t bytes, detail::profile_slot_bytes(target - capacity, sizeof(T)));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, bytes));
    if (!detail::reserve_exactly(rows, target)) return common::fail(profile_allocation_failed(failure));
    return {};
}

// Owned byte strings: anonymous vertices, datatype references.
template <class Text>
EncodedStatus push_profile_triple(std::vector<Text>& rows, ProfileBudget& budget, std::string_view failure) {
    return make_room_for_profile_row(rows, budget, failure);
}
// Role expressions: chain members, non-simple seeds, inverse chains.
inline EncodedStatus push_profile_quad(std::vector<ProfileRoleExpression>& rows, ProfileBudget& budget,
                                       std::string_view failure) {
    return make_room_for_profile_row(rows, budget, failure);
}
inline EncodedStatus push_profile_anonymous_assertion(std::vector<ProfileAnonymousAssertion>& rows,
                                                      ProfileBudget& budget) {
    return make_room_for_profile_row(rows, budget, "profile anonymous assertion allocation failed");
}
inline EncodedStatus push_profile_literal(std::vector<ProfileLiteral>& rows, ProfileBudget& budget) {
    return make_room_for_profile_row(rows, budget, "profile literal allocation failed");
}
inline EncodedStatus push_profile_entity_row(std::vector<ProfileEntityRow>& rows, ProfileBudget& budget,
                                             std::string_view failure) {
    return make_room_for_profile_row(rows, budget, failure);
}
inline EncodedStatus push_profile_datatype_definition(std::vector<ProfileDatatypeDefinition>& rows,
                                                      ProfileBudget& budget) {
    return make_room_for_profile_row(rows, budget, "profile datatype definition allocation failed");
}
inline EncodedStatus push_profile_datatype_failure(std::vector<ProfileDatatypeFailure>& rows, ProfileBudget& budget) {
    return make_room_for_profile_row(rows, budget, "profile datatype failure allocation failed");
}
inline EncodedStatus push_profile_datatype_traversal_slot(std::vector<uint32_t>& rows, ProfileBudget& budget) {
    return make_room_for_profile_row(rows, budget, "profile datatype traversal allocation failed");
}
template <class Component>
EncodedStatus push_profile_role_scc_component(std::vector<Component>& rows, ProfileBudget& budget) {
    return make_room_for_profile_row(rows, budget, "profile role SCC component allocation failed");
}
// The one member that also appends its value.
inline EncodedStatus push_profile_word(std::vector<uint64_t>& rows, uint64_t value, ProfileBudget& budget,
                                       std::string_view failure) {
    TW_TRY_STATUS(make_room_for_profile_row(rows, budget, failure));
    rows.push_back(value);
    return {};
}

// ---- Family 2: exact construction ---------------------------------------------

// An empty list with room for exactly n rows; nothing is allocated for none.
template <class T>
EncodedResult<std::vector<T>> reserve_profile_rows(uint64_t n, ProfileBudget& budget, std::string_view failure) {
    TW_TRY_ASSIGN(uint64_t bytes, detail::profile_slot_bytes(n, sizeof(T)));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, bytes));
    std::vector<T> rows;
    if (n != 0 && !detail::reserve_exactly(rows, n)) return common::fail(profile_allocation_failed(failure));
    return rows;
}

inline EncodedResult<std::vector<uint64_t>> reserve_profile_words(uint64_t n, std::string_view failure,
                                                                   ProfileBudget& budget) {
    return reserve_profile_rows<uint64_t>(n, budget, failure);
}
inline EncodedResult<std::vector<uint8_t>> reserve_profile_bytes(uint64_t n, std::string_view failure,
                                                                 ProfileBudget& budget) {
    return reserve_profile_rows<uint8_t>(n, budget, failure);
}
inline EncodedResult<std::vector<std::pair<uint64_t, uint64_t>>> reserve_profile_pairs_role(
    uint64_t n, std::string_view failure, ProfileBudget& budget) {
    return reserve_profile_rows<std::pair<uint64_t, uint64_t>>(n, budget, failure);
}
inline EncodedResult<std::vector<std::string_view>> reserve_profile_pairs_datatype(uint64_t n,
                                                                                   std::string_view failure,
                                                                                   ProfileBudget& budget) {
    return reserve_profile_rows<std::string_view>(n, budget, failure);
}
inline EncodedResult<std::vector<ProfileBytes>> reserve_profile_role_keys(uint64_t n, ProfileBudget& budget) {
    return reserve_profile_rows<ProfileBytes>(n, budget, "profile canonical role key vector allocation failed");
}
inline EncodedResult<std::vector<const ProfileRoleExpression*>> reserve_profile_regularity_references(
    uint64_t n, ProfileBudget& budget) {
    return reserve_profile_rows<const ProfileRoleExpression*>(n, budget,
                                                              "profile regularity role reference allocation failed");
}
inline EncodedResult<std::vector<const ProfileDatatypeDefinition*>> reserve_profile_datatype_references(
    uint64_t n, ProfileBudget& budget) {
    return reserve_profile_rows<const ProfileDatatypeDefinition*>(
        n, budget, "profile datatype definition reference allocation failed");
}

template <class Edge>
EncodedResult<std::vector<Edge>> reserve_profile_role_dependency_edges(uint64_t n, ProfileBudget& budget) {
    return reserve_profile_rows<Edge>(n, budget, "profile role dependency edge allocation failed");
}
template <class Row>
EncodedResult<std::vector<Row>> reserve_profile_complex_inclusion_index(uint64_t n, ProfileBudget& budget) {
    return reserve_profile_rows<Row>(n, budget, "profile indexed complex role inclusion allocation failed");
}

// n empty lists (adjacency rows); the list headers are charged.
EncodedResult<std::vector<std::vector<uint64_t>>> reserve_profile_triples(uint64_t n, std::string_view failure,
                                                                          ProfileBudget& budget);
// n copies of `value`.
EncodedResult<std::vector<uint64_t>> filled_profile_words(uint64_t n, uint64_t value, std::string_view failure,
                                                          ProfileBudget& budget);
// An owned copy of a text, its length charged.
EncodedResult<std::string> copy_profile_text(std::string_view text, ProfileBudget& budget, std::string_view failure);
// The same for a byte string.
EncodedResult<ProfileBytes> copy_profile_bytes(std::span<const uint8_t> bytes, ProfileBudget& budget,
                                               std::string_view failure);

// ---- Family 3: growth the caller has charged ---------------------------------

// Room for n more rows, exactly length + n when the spare room is short.
template <class T>
EncodedStatus grow_profile_rows(std::vector<T>& rows, uint64_t n, std::string_view failure) {
    if (rows.capacity() - rows.size() >= n) return {};
    uint64_t target = 0;
    if (__builtin_add_overflow(static_cast<uint64_t>(rows.size()), n, &target) ||
        !detail::reserve_exactly(rows, target))
        return common::fail(profile_allocation_failed(failure));
    return {};
}

// Room for one more row whose bytes the caller has charged; the storage
// grows geometrically.
template <class T>
EncodedStatus grow_profile_one_slot(std::vector<T>& rows, std::string_view failure) {
    if (rows.size() < rows.capacity()) return {};
    const uint64_t size = rows.size();
    const uint64_t doubled = size < 4 ? 4 : (size > UINT64_MAX / 2 ? UINT64_MAX : 2 * size);
    if (detail::reserve_exactly(rows, doubled)) return {};
    // Short of memory for the geometric step: one slot may still fit.
    if (size != UINT64_MAX && detail::reserve_exactly(rows, size + 1)) return {};
    return common::fail(profile_allocation_failed(failure));
}

inline EncodedStatus reserve_profile_extension_key_slot(std::vector<ProfileBytes>& rows) {
    return grow_profile_one_slot(rows, "profile canonical extension allocation failed");
}
inline EncodedStatus reserve_profile_issue_slot(std::vector<ProfileIssue>& rows) {
    return grow_profile_one_slot(rows, "profile issue allocation failed");
}
inline EncodedStatus reserve_profile_traversal_stack(std::vector<uint32_t>& rows, uint64_t n) {
    return grow_profile_rows(rows, n, "profile traversal stack allocation failed");
}
inline EncodedStatus reserve_profile_traversal_marks(std::vector<uint32_t>& rows, uint64_t n) {
    return grow_profile_rows(rows, n, "profile traversal mark allocation failed");
}
inline EncodedStatus grow_profile_byte_buffer(std::vector<uint8_t>& rows, uint64_t n, std::string_view failure) {
    return grow_profile_rows(rows, n, failure);
}
inline EncodedStatus grow_profile_word_buffer(std::vector<uint64_t>& rows, uint64_t n, std::string_view failure) {
    return grow_profile_rows(rows, n, failure);
}
template <class Edge>
EncodedStatus reserve_profile_parallel_edges(std::vector<Edge>& rows, uint64_t n) {
    return grow_profile_rows(rows, n, "profile anonymous parallel-edge allocation failed");
}
template <class Pair>
EncodedStatus reserve_indexed_role_inclusions(std::vector<Pair>& rows, uint64_t n) {
    return grow_profile_rows(rows, n, "profile indexed role inclusion allocation failed");
}
template <class FacetValue>
EncodedStatus reserve_profile_facet_values(std::vector<FacetValue>& rows, uint64_t n) {
    return grow_profile_rows(rows, n, "profile datatype facet value allocation failed");
}
template <class FacetValue>
EncodedStatus push_profile_facet_value(std::vector<FacetValue>& rows, uint64_t n) {
    return reserve_profile_facet_values(rows, n);
}

}  // namespace tarnwick::encoded::profile
