// What the three inclusion stages share: lists that grow by doubling with
// each element charged before it is stored, statements hashed after their
// length is charged as work, the sorted compiled-root digests, and the check
// of the object-role signature an inclusion stage compiles against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocking/sha256.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/signatures.hpp"

namespace tarnwick::encoded::roles {

using blocking::Sha256Digest;

// Charges `bytes_each` owned bytes, then appends; the list doubles from 4.
template <class T, class U>
EncodedStatus push_charged(std::vector<T>& list, U&& value, lib::CompileBudget& budget, uint64_t bytes_each,
                           std::string_view allocation_message) {
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, bytes_each));
    if (list.size() == list.capacity()) {
        const uint64_t want = list.empty() ? 4 : uint64_t{list.size()} * 2;
        TW_TRY_STATUS(lib::reserve_exact(list, want, allocation_message));
    }
    list.push_back(std::forward<U>(value));
    return {};
}

// Charges the statement's length as work, then hashes it.
EncodedResult<Sha256Digest> hash_statement(std::string_view statement, lib::CompileBudget& budget);

// Appends "<tag> 0x01 LEB128(len) key" for one node-reference field.
EncodedStatus append_key_field(ChargedBytes& out, std::string_view key);

// Sorts the compiled-root digests (charged first) and drops repeats.
EncodedStatus sort_compiled_roots(std::vector<Sha256Digest>& digests, lib::CompileBudget& budget);

// Digests strictly ascending and counted.
bool compiled_roots_canonical(std::span<const Sha256Digest> digests, uint64_t count);

struct SourceDomainWords {
    const char* invalid_shape;     // "simple-role source domain has an invalid shape"
    const char* not_involutive;    // "simple-role inverse mapping is not involutive"
    const char* not_canonical;     // "simple-role source domain is not dense and canonical"
};

// The signature an inclusion stage compiles against: kind and inverse-map
// length, dense identifiers and strictly ascending keys, an involutive
// inverse map.
EncodedStatus check_inclusion_source_domain(const ObjectRoleSignature& signature, const SourceDomainWords& words);

// The merge preamble shared by the inclusion merges: aligned nonempty slices
// within the slice limit.
EncodedStatus check_merge_alignment(uint64_t sources, uint64_t slices, uint64_t slice_limit,
                                    const char* needs_aligned_slices, const char* slice_count_exceeds_limit);

}  // namespace tarnwick::encoded::roles
