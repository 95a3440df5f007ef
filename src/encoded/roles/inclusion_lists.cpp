// Shared pieces of the inclusion stages. The source-domain check re-tests
// what the stages index by (inverse_role_ids[r] for every r they meet), so a
// damaged signature is an invariant error rather than an out-of-range read.
#include "encoded/roles/inclusion_lists.hpp"

#include "common/little_endian.hpp"

namespace tarnwick::encoded::roles {

using lib::encoded_invariant_error;

EncodedResult<Sha256Digest> hash_statement(std::string_view statement, lib::CompileBudget& budget) {
    TW_TRY_STATUS(lib::charge_work(budget, statement.size()));
    return common::sha256_digest(statement);
}

// Writing starts at the 0x01 byte, so the field's tag has to be in `out` already. A three-byte key
// adds 01, 03 and then its three bytes.
EncodedStatus append_key_field(ChargedBytes& out, std::string_view key) {
    TW_TRY_STATUS(out.byte(1));
    TW_TRY_STATUS(out.leb128(key.size()));
    return out.run(key);
}

void sort_digests(std::vector<Sha256Digest>& digests) {
    // A false return leaves `digests` as they came, so the sort below starts from the full input.
    if (merge_runs(digests, digest_less)) return;
    struct Slot {
        uint64_t word;
        uint64_t at;
    };
    std::vector<Slot> slots;
    std::vector<Sha256Digest> sorted;
    if (!lib::try_allocation([&] {
            slots.resize(digests.size());
            sorted.resize(digests.size());
        })) {
        // Reached with `digests` still untouched, since the table is filled only after both
        // allocations succeed.
        std::sort(digests.begin(), digests.end(), digest_less);
        return;
    }
    // Read big-endian, so that comparing the numbers agrees with `digest_less`: leading bytes 01
    // 00 must rank above 00 FF, which a little-endian load would reverse.
    for (size_t i = 0; i < digests.size(); ++i) slots[i] = {common::load_u64_big_endian(digests[i].data()), i};
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.word < b.word; });
    for (size_t i = 0; i < slots.size(); ++i) sorted[i] = digests[slots[i].at];
    // Equal leading words: the rest of the digests decides.
    for (size_t i = 0; i < slots.size();) {
        size_t j = i + 1;
        while (j < slots.size() && slots[j].word == slots[i].word) ++j;
        // `std::sort` leaves tied words in no particular order, so each tied group is sorted again
        // on whole digests. Words 5, 3, 3 give places 1 and 2 (in either order), then 0; only the
        // range from 0 up to 2 is sorted again.
        if (j - i > 1)
            std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(i), sorted.begin() + static_cast<std::ptrdiff_t>(j),
                      digest_less);
        i = j;
    }
    digests.swap(sorted);
}

EncodedStatus sort_compiled_roots(std::vector<Sha256Digest>& digests, lib::CompileBudget& budget) {
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(digests.size())));
    sort_digests(digests);
    // `std::unique` drops only neighbouring repeats, which is why the sort has to come first.
    digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
    return {};
}

bool compiled_roots_canonical(std::span<const Sha256Digest> digests, uint64_t count) {
    if (count != digests.size()) return false;
    // Starting at 1 lets an empty or one-digest list pass. The comparison is strict, so a repeat
    // fails as well as a descent.
    for (size_t i = 1; i < digests.size(); ++i)
        if (!digest_less(digests[i - 1], digests[i])) return false;
    return true;
}

EncodedStatus check_inclusion_source_domain(const ObjectRoleSignature& signature, const SourceDomainWords& words) {
    const auto& symbols = signature.symbols.values;
    const auto& inverse = signature.inverse_role_ids;
    const uint64_t n = symbols.size();
    if (signature.symbols.kind != rules::SymbolDomainKind::object_role || inverse.size() != n)
        return common::fail(encoded_invariant_error(words.invalid_shape));
    // An empty domain is accepted, and leaving here keeps `symbols[0]` below from being read when
    // there is none.
    if (n == 0) return {};
    if (symbols[0].identifier != 0) return common::fail(encoded_invariant_error(words.not_canonical));
    for (uint64_t i = 0; i < n; ++i) {
        prefetch_key_ahead(symbols, i);
        // The range test must come first, as its result is the index of the second read. A role
        // that is its own inverse passes; the map 0, 2, 3, 1 fails at role 1, whose inverse 2
        // leads on to 3.
        if (inverse[i] >= n || inverse[inverse[i]] != i)
            return common::fail(encoded_invariant_error(words.not_involutive));
        // Each step checks the symbol after it, identifier 0 having been checked above; `i + 1 <
        // n` stops the last step from reading past the end.
        if (i + 1 < n && (symbols[i + 1].identifier != i + 1 || !key_bytes_less(symbols[i].key, symbols[i + 1].key)))
            return common::fail(encoded_invariant_error(words.not_canonical));
    }
    return {};
}

EncodedStatus check_merge_alignment(uint64_t sources, uint64_t slices, uint64_t slice_limit,
                                    const char* needs_aligned_slices, const char* slice_count_exceeds_limit) {
    // Equal counts are established before the limit is applied, so the one test below bounds both.
    // A count equal to the limit passes.
    if (slices == 0 || sources != slices) return common::fail(lib::encoded_view_invalid_error(needs_aligned_slices));
    if (slices > slice_limit) return common::fail(lib::encoded_resource_limit_error(slice_count_exceeds_limit));
    return {};
}

}  // namespace tarnwick::encoded::roles
