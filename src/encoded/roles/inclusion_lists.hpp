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

#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/signatures.hpp"

namespace tarnwick::encoded::roles {

using common::Sha256Digest;

// Shared by the three inclusion stages; the complex object-role inclusions
// are limited to 1,000,000 inclusions by every caller.
struct RoleInclusionLimits {
    uint64_t slice_limit = 32769;
    uint64_t inclusion_limit = 100000000;
    uint64_t compiled_root_limit = 10000000;
    uint64_t owned_byte_limit = common::kStageOwnedBytes;
    uint64_t work_limit = common::kStageWork;
    uint64_t manifest_byte_limit = common::kManifestBytes;
};
inline constexpr uint64_t kComplexRoleInclusionLimit = 1000000;

// Bytewise order of two digests, eight bytes at a time: digests are random,
// so the first word nearly always decides and no byte loop runs.
inline bool digest_less(const Sha256Digest& a, const Sha256Digest& b) {
    for (size_t at = 0; at < a.size(); at += 8) {
        uint64_t x = 0, y = 0;
        __builtin_memcpy(&x, a.data() + at, 8);
        __builtin_memcpy(&y, b.data() + at, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    return false;
}

// Hands the items of `in` to `emit` in `less` order. A merge's inputs are
// the slices' sorted lists one after another, which remapping through keys
// keeps sorted, so when `in` is a few ascending runs they are merged as they
// are; otherwise `in` is sorted in place first. The order `emit` sees is the
// same either way, up to items equal under `less`.
template <class T, class Less, class Emit>
void visit_in_order(std::vector<T>& in, Less less, Emit emit) {
    constexpr size_t kMaxRuns = 64;
    size_t starts[kMaxRuns + 1];
    size_t runs = 0;
    for (size_t i = 0; i < in.size() && runs <= kMaxRuns; ++i)
        if (i == 0 || less(in[i], in[i - 1])) starts[runs++] = i;
    if (runs > kMaxRuns) {
        std::sort(in.begin(), in.end(), less);
        for (T& item : in) emit(item);
        return;
    }
    // A heap of the runs by their next item, smallest on top.
    size_t next[kMaxRuns], end[kMaxRuns], heap[kMaxRuns];
    for (size_t r = 0; r < runs; ++r) {
        next[r] = starts[r];
        end[r] = r + 1 < runs ? starts[r + 1] : in.size();
        heap[r] = r;
    }
    auto later = [&](size_t a, size_t b) { return less(in[next[b]], in[next[a]]); };
    std::make_heap(heap, heap + runs, later);
    size_t live = runs;
    while (live > 0) {
        std::pop_heap(heap, heap + live, later);
        const size_t r = heap[live - 1];
        emit(in[next[r]]);
        if (++next[r] < end[r])
            std::push_heap(heap, heap + live, later);
        else
            --live;
    }
}

// Puts `items` in `less` order when it is a few ascending runs, as a
// merge's lists are (the slices' sorted lists one after another, which
// remapping through keys keeps sorted): neighbouring runs are merged in
// place, pairwise, until one is left. Returns false, changing nothing, when
// there are too many runs for that to pay.
template <class T, class Less>
bool merge_runs(std::vector<T>& items, Less less) {
    constexpr size_t kMaxRuns = 64;
    size_t bounds[kMaxRuns + 1];
    size_t runs = 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (i == 0 || less(items[i], items[i - 1])) {
            if (runs == kMaxRuns) return false;
            bounds[runs++] = i;
        }
    if (runs < 2) return true;
    bounds[runs] = items.size();
    const auto at = [&](size_t b) { return items.begin() + static_cast<std::ptrdiff_t>(bounds[b]); };
    while (runs > 1) {
        size_t kept = 0;
        for (size_t r = 0; r < runs; r += 2) {
            if (r + 1 < runs) std::inplace_merge(at(r), at(r + 1), at(r + 2), less);
            bounds[kept++] = bounds[r];
        }
        bounds[kept] = items.size();
        runs = kept;
    }
    return true;
}

// Sorts `items` by `less`, merging its runs where it is a few (see
// `merge_runs`). The result is the same up to items equal under `less`.
template <class T, class Less>
void sort_by_runs(std::vector<T>& items, Less less) {
    if (!merge_runs(items, less)) std::sort(items.begin(), items.end(), less);
}

// Appends the items of `in` to `out`, which the caller has reserved, in
// `less` order, keeping of every group of items that `same` joins only the
// first in that order.
template <class T, class Less, class Same>
void append_sorted_unique(std::vector<T>& in, std::vector<T>& out, Less less, Same same) {
    visit_in_order(in, less, [&](T& item) {
        if (out.empty() || !same(out.back(), item)) out.push_back(item);
    });
}

// Sorts digests bytewise (repeats stay). A merge's digests are a few sorted
// runs, merged as they are; a compile's come in root order and are sorted by
// their first eight bytes, held as numbers beside their places, which moves
// no 32-byte digest but once and compares whole digests only where those
// bytes tie. Should the working table not be had, they are sorted directly.
void sort_digests(std::vector<Sha256Digest>& digests);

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
