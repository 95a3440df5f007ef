// Role keys, role lookups and the small graph helpers of the role steps.
//
// A key buffer keeps its own notion of capacity (4, then doubling) for the
// owned-byte charge, so the charge is the same whatever the string's
// physical growth; the physical reservation follows the same targets.
#include "encoded/profile/role_hierarchy/role_keys.hpp"

#include <algorithm>
#include <cstring>

#include "encoded/profile/buffers.hpp"

namespace tarnwick::encoded::profile::role_hierarchy {

namespace {

common::Failure<EncodedError> invariant(std::string_view message) {
    return common::fail(lib::encoded_invariant_error(message));
}
common::Failure<EncodedError> resource(std::string_view message) {
    return common::fail(lib::encoded_resource_limit_error(message));
}

constexpr std::string_view kKeyAllocationFailed = "profile canonical role key allocation failed";
constexpr std::string_view kObjectPropertyWord = "object_property";

// Counts the bytes push_leb128 writes for the same value, seven bits to a byte. 0 and 127 take one
// byte, 128 takes two, and the largest 64-bit value takes ten. The two must agree, because the key
// writes a length computed here ahead of the bytes it covers.
uint64_t leb128_length(uint64_t value) {
    uint64_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

// A byte buffer charged one work unit per byte and its capacity in owned
// bytes as it grows.
class KeyBuffer {
public:
    explicit KeyBuffer(ProfileBudget& budget) : budget_(budget) {}

    // Charges come before the reservation, so a refused budget allocates nothing. Only the growth
    // is charged at each step: a nine-byte key passes the targets 4, 8 and 16 and pays 4 + 4 + 8 =
    // 16 owned bytes, besides nine units of work.
    EncodedStatus push(uint8_t byte) {
        TW_TRY_STATUS(charge_profile_work(budget_, 1));
        if (bytes_.size() == capacity_) {
            const uint64_t target = capacity_ == 0 ? 4 : capacity_ * 2;
            TW_TRY_STATUS(charge_profile_owned_bytes(budget_, target - capacity_));
            TW_TRY_STATUS(lib::reserve_exact(bytes_, target, kKeyAllocationFailed));
            // Updated only after both the charge and the reservation succeed, so capacity_ does
            // not claim room that was refused.
            capacity_ = target;
        }
        bytes_.push_back(byte);
        return {};
    }
    // Writes the low seven bits first and sets the high bit on each byte but the last. 300 becomes
    // 0xAC 0x02. The loop tests at its end so that zero still yields one byte.
    EncodedStatus push_leb128(uint64_t value) {
        do {
            uint8_t byte = value & 0x7F;
            value >>= 7;
            if (value != 0) byte |= 0x80;
            TW_TRY_STATUS(push(byte));
        } while (value != 0);
        return {};
    }
    EncodedStatus push_text(std::string_view text) {
        for (char c : text) TW_TRY_STATUS(push(static_cast<uint8_t>(c)));
        return {};
    }
    // Hands the bytes over without copying. capacity_ keeps its old value, so the buffer is
    // finished after this call.
    ProfileBytes take() { return std::move(bytes_); }
    uint64_t size() const { return bytes_.size(); }

private:
    ProfileBudget& budget_;
    ProfileBytes bytes_;
    uint64_t capacity_ = 0;
};

}  // namespace

bool is_self_inverse_object_property_iri(std::string_view iri) {
    return iri == roles::kOwlTopObjectProperty || iri == roles::kOwlBottomObjectProperty;
}

// An ordinary role has its flag flipped. The top and bottom properties keep theirs, so their
// inverse compares equal to the role itself and finds the same entry in a lookup. Applied twice,
// it gives back the first flag in both cases.
bool inverse_profile_role_flag(const ProfileRoleExpression& role) {
    return is_self_inverse_object_property_iri(role.iri) ? role.inverse : !role.inverse;
}

// Matches only the spelling without the inverse flag; the same IRI with the flag set returns
// false.
bool is_top_object_property_iri(const ProfileRoleExpression& role) {
    return !role.inverse && role.iri == roles::kOwlTopObjectProperty;
}

// Builds the plain key first and, for an inverse role, wraps it whole behind a prefix and its
// length. A 20-byte IRI gives a 43-byte plain key and a 46-byte inverse one. The inverse is
// charged for both buffers, 89 units of work, because the inner bytes are pushed a second time.
EncodedResult<ProfileBytes> encode_profile_role_key(const ProfileRoleExpression& role, ProfileBudget& budget) {
    const uint64_t n = role.iri.size();
    uint64_t m = 0;
    // m is the length of what follows it in the plain key: two fixed bytes, the encoded n and the
    // IRI. For n = 20 it is 20 + 2 + 1 = 23, and for n = 200 it is 200 + 2 + 2 = 204. The sum is
    // checked before the first byte is pushed.
    if (__builtin_add_overflow(n, 2 + leb128_length(n), &m))
        return resource("profile canonical role key length overflowed");
    KeyBuffer plain(budget);
    TW_TRY_STATUS(plain.push(0x02));
    TW_TRY_STATUS(plain.push(0x05));
    TW_TRY_STATUS(plain.push(static_cast<uint8_t>(kObjectPropertyWord.size())));
    TW_TRY_STATUS(plain.push_text(kObjectPropertyWord));
    TW_TRY_STATUS(plain.push(0x01));
    TW_TRY_STATUS(plain.push_leb128(m));
    TW_TRY_STATUS(plain.push(0x01));
    TW_TRY_STATUS(plain.push(0x02));
    TW_TRY_STATUS(plain.push_leb128(n));
    TW_TRY_STATUS(plain.push_text(role.iri));
    if (!role.inverse) return plain.take();
    // The inner key has to be complete before the wrapper starts, as its length is written ahead
    // of it.
    const ProfileBytes inner = plain.take();
    KeyBuffer wrapped(budget);
    TW_TRY_STATUS(wrapped.push(0x0A));
    TW_TRY_STATUS(wrapped.push(0x01));
    TW_TRY_STATUS(wrapped.push_leb128(inner.size()));
    for (uint8_t byte : inner) TW_TRY_STATUS(wrapped.push(byte));
    return wrapped.take();
}

// Copies the inverse flag along with the IRI, so the result equals the role passed in.
EncodedResult<ProfileRoleExpression> copy_profile_role_iri(const ProfileRoleExpression& role, ProfileBudget& budget) {
    ProfileRoleExpression out;
    TW_TRY_ASSIGN(out.iri, copy_profile_text(role.iri, budget, "profile object-role IRI allocation failed"));
    out.inverse = role.inverse;
    return out;
}

EncodedResult<ProfileRoleExpression> copy_inverse_profile_role_expression(const ProfileRoleExpression& role,
                                                                          ProfileBudget& budget) {
    TW_TRY_ASSIGN(ProfileRoleExpression out, copy_profile_role_iri(role, budget));
    out.inverse = inverse_profile_role_flag(role);
    return out;
}

// Orders by IRI, then the plain form before the inverse: (a, plain), (a, inverse), (b, plain).
// search_role compares in the same order, so the two must change together.
bool profile_role_less(const ProfileRoleExpression& a, const ProfileRoleExpression& b) {
    if (const int c = std::string_view(a.iri).compare(b.iri); c != 0) return c < 0;
    return a.inverse < b.inverse;
}

bool profile_role_equal(const ProfileRoleExpression& a, const ProfileRoleExpression& b) {
    return a.inverse == b.inverse && a.iri == b.iri;
}

namespace {

// Searches (iri, flag) without building an expression, so the inverse of a
// role is looked up without copying its IRI.
std::optional<uint64_t> search_role(std::span<const ProfileRoleExpression* const> references, std::string_view iri,
                                    bool inverse) {
    // The same order as profile_role_less, against a key of IRI and flag. The references must be
    // sorted that way, or the binary search can miss a role that is present.
    auto less = [](const ProfileRoleExpression* a, const std::pair<std::string_view, bool>& key) {
        if (const int c = std::string_view(a->iri).compare(key.first); c != 0) return c < 0;
        return a->inverse < key.second;
    };
    auto it = std::lower_bound(references.begin(), references.end(), std::pair(iri, inverse), less);
    // lower_bound gives the first entry not below the key, which may be a different role or the
    // end, so both parts are compared again.
    if (it == references.end() || (*it)->inverse != inverse || (*it)->iri != iri) return std::nullopt;
    return static_cast<uint64_t>(it - references.begin());
}

// Takes the position of the role in references and reads canonical_ids at that position, so the
// two must run in parallel. The lookup is charged before the search. A role not found fails as
// incomplete; a position past the table, or one still unassigned, fails as dangling.
EncodedResult<uint64_t> map_role(std::span<const ProfileRoleExpression* const> references,
                                 std::span<const uint64_t> canonical_ids, std::string_view iri, bool inverse,
                                 ProfileBudget& budget, std::string_view incomplete, std::string_view dangling) {
    TW_TRY_STATUS(charge_profile_work(budget, profile_lookup_work(references.size())));
    const std::optional<uint64_t> index = search_role(references, iri, inverse);
    if (!index) return invariant(incomplete);
    if (*index >= canonical_ids.size() || canonical_ids[*index] == kUnassignedProfileIndex) return invariant(dangling);
    return canonical_ids[*index];
}

}  // namespace

// Returns the position in references, not a canonical ID, and charges no work: there is no budget
// here, so a caller that needs the lookup counted has to charge it.
EncodedResult<uint64_t> find_profile_role_index(std::span<const ProfileRoleExpression* const> references,
                                                const ProfileRoleExpression& role) {
    const std::optional<uint64_t> index = search_role(references, role.iri, role.inverse);
    if (!index) return invariant("profile role index is incomplete");
    return *index;
}

EncodedResult<uint64_t> map_profile_canonical_roles(std::span<const ProfileRoleExpression* const> references,
                                                    std::span<const uint64_t> canonical_ids,
                                                    const ProfileRoleExpression& role, ProfileBudget& budget) {
    return map_role(references, canonical_ids, role.iri, role.inverse, budget, "profile role domain is incomplete",
                    "profile canonical role ID is dangling");
}

// For the top and bottom properties the flag stays as it is, so this returns the same ID as
// map_profile_canonical_roles.
EncodedResult<uint64_t> map_profile_inverse_roles(std::span<const ProfileRoleExpression* const> references,
                                                  std::span<const uint64_t> canonical_ids,
                                                  const ProfileRoleExpression& role, ProfileBudget& budget) {
    return map_role(references, canonical_ids, role.iri, inverse_profile_role_flag(role), budget,
                    "profile inverse role domain is incomplete",
                    "profile inverse role ID is dangling");
}

// Despite its name it also marks and queues the index. An index already marked succeeds without
// change, so each one enters the queue at most once while the marks are kept.
EncodedStatus check_non_simple_queue_slot(uint64_t index, std::vector<uint8_t>& marks, std::vector<uint64_t>& queue) {
    if (index >= marks.size()) return invariant("profile non-simple role index is dangling");
    if (marks[index] != 0) return {};
    // The capacity is the bound, not a hint: the caller must reserve the queue beforehand, and one
    // without reserved room is refused. push_back therefore does not reallocate here.
    if (queue.size() >= queue.capacity()) return resource("profile non-simple role queue exceeded its domain");
    marks[index] = 1;
    queue.push_back(index);
    return {};
}

// Walks the parents from closing back to start, reverses what it gathered and appends start again
// to close the cycle. With start 0, closing 5, parents[5] = 3 and parents[3] = 0, it gathers {5,
// 3, 0}, turns it into {0, 3, 5} and returns {0, 3, 5, 0}. When closing equals start the result is
// {start, start}.
EncodedResult<std::vector<uint64_t>> build_profile_cycle_witness(uint64_t start, uint64_t closing,
                                                                 std::span<const uint64_t> parents,
                                                                 ProfileBudget& budget) {
    constexpr std::string_view kWitnessAllocation = "profile cycle witness allocation failed";
    std::vector<uint64_t> witness;
    uint64_t v = closing;
    for (;;) {
        TW_TRY_STATUS(push_profile_word(witness, v, budget, kWitnessAllocation));
        // Tested before the parent is read, because the cycle search leaves the start's own parent
        // unassigned and the check below would report a broken chain.
        if (v == start) break;
        if (v >= parents.size()) return invariant("profile cycle parent is dangling");
        // A parent table with a loop that never reaches the start would
        // otherwise grow the witness until the budget stops it.
        if (parents[v] == kUnassignedProfileIndex || witness.size() > parents.size())
            return invariant("profile cycle parent chain is incomplete");
        v = parents[v];
    }
    TW_TRY_STATUS(charge_profile_work(budget, witness.size()));
    std::reverse(witness.begin(), witness.end());
    TW_TRY_STATUS(push_profile_word(witness, start, budget, kWitnessAllocation));
    return witness;
}

// Sorting brings equal targets together, which unique needs to drop them: {3, 1, 3} becomes {1,
// 3}. The sort is charged on the length before duplicates go.
EncodedStatus sort_dedup_profile_adjacency(std::vector<std::vector<uint64_t>>& lists, ProfileBudget& budget) {
    for (std::vector<uint64_t>& list : lists) {
        TW_TRY_STATUS(charge_profile_sort(budget, list.size()));
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return {};
}

bool profile_dependency_edge_less(const ProfileRoleDependencyEdge& a, const ProfileRoleDependencyEdge& b) {
    if (a.from_component != b.from_component) return a.from_component < b.from_component;
    if (a.to_component != b.to_component) return a.to_component < b.to_component;
    // Complex sources first, by position; the simple source last.
    if (a.origin.has_value() != b.origin.has_value()) return a.origin.has_value();
    // Reached only when both edges have an origin or both lack one. Two simple edges between the
    // same components thus compare equal.
    return a.origin.value_or(0) < b.origin.value_or(0);
}

// Returns the origin of the first step on the path that has a complex source, or no value if there
// is none. The table must be sorted by profile_dependency_edge_less. For the path {0, 3, 0} with a
// simple edge from 0 to 3 and an edge from 3 to 0 of origin 4, the first step is passed over and
// the result is 4.
std::optional<uint64_t> check_chain_pairs_in_table(std::span<const uint64_t> path,
                                                   std::span<const ProfileRoleDependencyEdge> table) {
    // Written as i + 1 < size because size - 1 would wrap around for an empty path; a path of
    // fewer than two entries has no step.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const uint64_t from = path[i];
        const uint64_t to = path[i + 1];
        auto it = std::lower_bound(table.begin(), table.end(), std::pair(from, to),
                                   [](const ProfileRoleDependencyEdge& e, const std::pair<uint64_t, uint64_t>& key) {
                                       return std::pair(e.from_component, e.to_component) < key;
                                   });
        // Complex edges sort ahead of the simple one for the same pair, so the entry found has an
        // origin if one exists, and it is the lowest. One look per step is enough.
        if (it != table.end() && it->from_component == from && it->to_component == to && it->origin)
            return it->origin;
    }
    return std::nullopt;
}

// The order must rise strictly, so two equal texts count as unsorted. An index outside texts makes
// a compared pair fail. An order of zero or one entries returns true without its index being read.
bool is_index_order_sorted_by_text(std::span<const uint64_t> order, std::span<const ProfileBytes> texts) {
    for (size_t k = 1; k < order.size(); ++k) {
        if (order[k - 1] >= texts.size() || order[k] >= texts.size()) return false;
        if (compare_profile_bytes(texts[order[k - 1]], texts[order[k]]) >= 0) return false;
    }
    return true;
}

bool contains_unassigned_index(std::span<const uint64_t> values) {
    return std::find(values.begin(), values.end(), kUnassignedProfileIndex) != values.end();
}

EncodedResult<ProfileRoleReferences> reserve_profile_role_references(uint64_t n, std::string_view failure,
                                                                     ProfileBudget& budget) {
    return reserve_profile_rows<const ProfileRoleExpression*>(n, budget, failure);
}

// The message is copied and charged before the issue is handed on, so a failed copy adds nothing
// to the list. Issues made here carry error severity.
EncodedStatus push_profile_rooted_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id,
                                        std::string_view message, std::string_view constructor,
                                        const ProvenanceDigest& provenance, ProfileBudget& budget) {
    ProfileIssue issue;
    TW_TRY_ASSIGN(issue.message, copy_profile_text(message, budget, "profile issue message allocation failed"));
    issue.rule_id = rule_id;
    issue.severity = kSeverityError;
    issue.constructor = constructor;
    issue.provenance_sha256 = provenance;
    return push_profile_issue(issues, std::move(issue), budget);
}

// Sorts by super role, then by chain, then puts the written form before the inverse, then compares
// provenance. A chain that is a prefix of another comes first: {1, 2}, {1, 2, 3}, {2, 1}. The row
// indices must lie within rows, as they are used without a check.
bool profile_indexed_complex_less(const ProfileIndexedComplexInclusion& a, const ProfileIndexedComplexInclusion& b,
                                  std::span<const ProfileComplexRoleInclusion> rows) {
    if (a.super_role_id != b.super_role_id) return a.super_role_id < b.super_role_id;
    if (a.chain_role_ids != b.chain_role_ids)
        return std::lexicographical_compare(a.chain_role_ids.begin(), a.chain_role_ids.end(), b.chain_role_ids.begin(),
                                            b.chain_role_ids.end());
    const ProfileComplexRoleInclusion& x = rows[a.row_index];
    const ProfileComplexRoleInclusion& y = rows[b.row_index];
    if (x.inverse_form != y.inverse_form) return !x.inverse_form;
    return x.provenance < y.provenance;
}

}  // namespace tarnwick::encoded::profile::role_hierarchy
