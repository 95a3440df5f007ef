// The generic signature builder behind the object-role and data-property
// signatures. Both number the symbols of one domain densely in key order,
// from candidates gathered per slice or copied from slice signatures; they
// differ only in their words, their built-ins and what they compute after
// numbering (the inverse map of object roles). A merge keeps no table from
// slice identifiers: a later stage maps a slice's symbol to the merged one by
// looking its key up, so the key is the only identity that crosses slices.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/limit_defaults.hpp"
#include "lib/budget.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::roles {

using lib::EncodedError;
using lib::EncodedResult;
using lib::EncodedStatus;

struct SignatureLimits {
    uint64_t slice_limit = 32769;
    uint64_t symbol_limit = 1000000;
    uint64_t owned_byte_limit = common::kStageOwnedBytes;
    uint64_t work_limit = common::kStageWork;
    uint64_t manifest_byte_limit = common::kManifestBytes;
};

// The words and built-ins of one signature family.
struct SignatureWords {
    const lib::BudgetStage* stage;
    rules::SymbolDomainKind kind;
    std::string_view entity_kind_word;      // "object_property"
    std::string_view display_prefix;        // "object_property:"
    std::string_view top_iri;
    std::string_view bottom_iri;
    const char* key_allocation;             // "canonical role key allocation failed"
    const char* display_allocation;         // "object-role display allocation failed"
    const char* display_overflowed;         // "object-role display overflowed"
    const char* candidate_allocation;       // "object-role allocation failed"
    const char* result_allocation;          // "object-role result allocation failed"
    const char* conflicting_metadata;       // "object-role key has conflicting symbol metadata"
    const char* id_exceeds_u32;             // "object-role symbol ID exceeds u32"
    const char* count_exceeds_limit;        // "object-role symbol count exceeds its limit"
    const char* builtin_absent;             // "inverse object role disappeared"
    const char* entity_key_disagrees;       // "object-property entity key disagrees with its display"
    const char* merge_needs_slice;          // "object-role program merge requires at least one slice"
    const char* slice_count_exceeds_limit;  // "object-role slice count exceeds its limit"
    const char* merged_count_overflowed;    // "merged object-role count overflowed"
    const char* merged_allocation;          // "merged object-role allocation failed"
};

// Owned bytes charged per candidate besides its key and display.
inline constexpr uint64_t kCandidateOwnedBytes = 56;

// Charges `n` owned bytes at once when the budget holds them, and says so;
// charges nothing when it does not. Bytes that a builder would charge one by
// one cannot fail part way once their whole length fits, so a builder that
// gets true may write them unchecked; one that gets false builds them the
// charged way, to fail exactly where that fails.
inline bool charge_whole_if_fits(lib::CompileBudget& budget, uint64_t n) {
    return lib::add_within_limit(budget.owned_bytes, budget.owned_byte_limit, n);
}

// A byte string under construction whose every append is charged first: one
// owned byte per single byte (LEB128 bytes included), a whole run as one
// charge of its length. Growth doubles from 8 bytes.
//
// A key that is built only to be compared with one already held is charged
// the same but never stored: in verifying mode every append is compared with
// the expected bytes in place, so the comparison costs no allocation.
class ChargedBytes {
public:
    ChargedBytes(lib::CompileBudget& budget, const char* allocation_message)
        : budget_(budget), allocation_message_(allocation_message) {}
    // Builds in `scratch`, whose storage a caller keeps from one statement to
    // the next: the buffer is handed back, emptied but with its capacity,
    // when this object goes. Charges are those of a fresh buffer.
    ChargedBytes(lib::CompileBudget& budget, const char* allocation_message, std::string& scratch)
        : budget_(budget), allocation_message_(allocation_message), scratch_(&scratch) {
        bytes_.swap(scratch);
        bytes_.clear();
    }
    ChargedBytes(ChargedBytes&&) = default;
    ~ChargedBytes() {
        if (scratch_ != nullptr) {
            bytes_.clear();
            scratch_->swap(bytes_);
        }
    }
    static ChargedBytes verifying(lib::CompileBudget& budget, std::string_view expected) {
        ChargedBytes out(budget, "");
        out.verifying_ = true;
        out.expected_ = expected;
        return out;
    }
    // Sizes the buffer for `n` bytes when the final length is known, so a
    // builder allocates once; nothing is charged until bytes are appended.
    EncodedStatus expect(uint64_t n);
    EncodedStatus byte(uint8_t b);
    EncodedStatus leb128(uint64_t v);
    EncodedStatus run(std::string_view bytes);
    std::string take() { return std::move(bytes_); }
    const std::string& bytes() const { return bytes_; }
    // Verifying mode: whether the appended bytes were exactly the expected.
    bool matches() const { return matched_ && offset_ == expected_.size(); }

private:
    EncodedStatus make_room(uint64_t n);
    void compare(std::string_view bytes);
    lib::CompileBudget& budget_;
    const char* allocation_message_;
    std::string bytes_;
    std::string* scratch_ = nullptr;
    bool verifying_ = false;
    bool matched_ = true;
    std::string_view expected_;
    uint64_t offset_ = 0;
};

// The byte order of two canonical keys, as `std::string` orders them. Keys
// of one domain share long prefixes (the kind word, the IRI's namespace), so
// they are compared sixteen bytes at a time in place where the vector
// instructions are there, else eight, which beats a call to the library's
// byte compare on keys of this length.
// The bytes past the last whole block are compared as the block that ends at
// the shorter key's end: its leading bytes were found equal already, so the
// block's order is theirs.
inline int compare_key_bytes(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
#if defined(__SSE2__)
    if (n >= 16) {
        const auto block_order = [&](size_t at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + at));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + at));
            const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
            if (differ == 0) return 0;
            const size_t k = at + static_cast<size_t>(__builtin_ctz(differ));
            return static_cast<uint8_t>(a[k]) < static_cast<uint8_t>(b[k]) ? -1 : 1;
        };
        size_t at = 0;
        for (; at + 16 <= n; at += 16)
            if (const int c = block_order(at)) return c;
        if (at < n)
            if (const int c = block_order(n - 16)) return c;
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }
#endif
    const auto word_order = [&](size_t at) {
        uint64_t x = 0, y = 0;
        __builtin_memcpy(&x, a.data() + at, 8);
        __builtin_memcpy(&y, b.data() + at, 8);
        return x == y ? 0 : (__builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1);
    };
    if (n >= 8) {
        size_t at = 0;
        for (; at + 8 <= n; at += 8)
            if (const int c = word_order(at)) return c;
        if (at < n)
            if (const int c = word_order(n - 8)) return c;
    } else {
        for (size_t at = 0; at < n; ++at)
            if (a[at] != b[at]) return static_cast<uint8_t>(a[at]) < static_cast<uint8_t>(b[at]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
inline bool key_bytes_less(std::string_view a, std::string_view b) { return compare_key_bytes(a, b) < 0; }
// Asks for the key bytes of the symbol a few places ahead. A check that walks
// a domain's keys in order reads each from its own heap block, away from its
// record, and would otherwise stall on nearly every one.
inline void prefetch_key_ahead(std::span<const rules::SymbolValue> symbols, size_t i) {
    constexpr size_t kAhead = 8;
    if (i + kAhead < symbols.size()) __builtin_prefetch(symbols[i + kAhead].key.data());
}
// Whether two keys are equal, their last bytes first: keys that share a
// long prefix differ mostly at their end.
inline bool same_key_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() >= 8) {
        uint64_t x = 0, y = 0;
        __builtin_memcpy(&x, a.data() + a.size() - 8, 8);
        __builtin_memcpy(&y, b.data() + b.size() - 8, 8);
        if (x != y) return false;
    }
    return a == b;
}

// Unsigned LEB128, appended to a plain string (for keys whose charge the
// caller makes).
void append_leb128(std::string& out, uint64_t v);
// The same written at `out`, which has room for ten bytes; returns the byte
// count.
size_t put_leb128(char* out, uint64_t v);
uint64_t leb128_length(uint64_t v);
// The length of a node-reference field holding `key`: kind byte, LEB128
// length, the key.
inline uint64_t framed_key_length(std::string_view key) { return 1 + leb128_length(key.size()) + key.size(); }

// The canonical key of a named entity of `kind_word` with IRI `iri`: the
// encoding of its Entity node, charged byte by byte.
EncodedResult<std::string> entity_key(std::string_view kind_word, std::string_view iri, lib::CompileBudget& budget,
                                      const char* allocation_message);
// Whether `key` is that key, charged as building it is.
EncodedResult<bool> entity_key_matches(std::string_view kind_word, std::string_view iri, std::string_view key,
                                       lib::CompileBudget& budget);
// The first entity of a kind in a seed's key order: the entities of one
// kind are contiguous, since the key leads with the kind word's length and
// then the word.
uint64_t first_entity_of_kind(const rules::SymbolDomain& entities, std::string_view kind_word);
// How many entities of that kind there are, by the same key prefix.
uint64_t count_entities_of_kind(const rules::SymbolDomain& entities, std::string_view kind_word);

// The domain check shared by every consumer of a signature: kind, dense
// identifiers, strictly ascending keys ("{name} symbol domain changed kind",
// "{name} symbol IDs are not dense", "{name} symbol keys are not canonical").
EncodedStatus check_symbol_domain(const rules::SymbolDomain& domain, rules::SymbolDomainKind expected,
                                  std::string_view name);

// Where a caller expects a key among the symbols: the search starts there
// and widens in doubling steps, so a good guess costs a few comparisons on
// nearby memory and a bad one at most twice a plain binary search. The
// result and the charge do not depend on the guess.
struct KeyHint {
    uint64_t near = UINT64_MAX;  // no guess
    // Or a stretch [first, end) the key is expected in.
    uint64_t first = 0;
    uint64_t end = 0;
};

// Where the symbols of a slice signature sit in a merged signature that
// holds them all. Both are in key order, so a slice symbol's merged position
// less its own never decreases along the slice: sampled at a fixed number of
// slice positions, it bounds every symbol's search to the stretch between two
// samples. The samples are found by key like everything else, and a merged
// signature that does not hold the slice only loses the hint.
class MergedPositions {
public:
    // At most `samples` samples (and at most 4096): sampling costs a search
    // each, so a caller with few lookups to make asks for fewer.
    MergedPositions(std::span<const rules::SymbolValue> source, std::span<const rules::SymbolValue> merged,
                    uint64_t samples = kSamples);
    KeyHint hint(uint64_t source_position) const;

private:
    static constexpr size_t kSamples = 4096;
    uint64_t source_count_ = 0;
    uint64_t merged_count_ = 0;
    uint64_t samples_ = kSamples;
    uint64_t step_ = 1;
    // Merged position of slice position k·step, or UINT64_MAX when the key
    // is not there.
    std::array<uint64_t, kSamples + 1> merged_at_{};
};

// Maps the symbols of one slice signature to a merged signature that holds
// them all, through their keys: each call is charged as the binary search
// among the merged symbols that a lookup is, whatever it really does.
//
// When a slice's records name many symbols, every slice symbol is looked up
// once, up front, by walking both key-ordered lists together (each search
// starts just past the previous find), and each call reads that dense table
// by index: records are then remapped without comparing a key. The table is
// working memory of the call, four bytes a slice symbol, not charged (the
// charges are those of the lookups it replaces) but bounded by the slice's
// own signature. It is built from the keys in this very call, so no
// identifier is carried from one stage to another. A slice whose records
// name few symbols, or whose table cannot be allocated, is searched symbol
// by symbol instead, with the sampled positions as a hint and the latest
// finds kept in a small fixed table; the results are the same either way.
class SliceKeyRemap {
public:
    // `expected_lookups` chooses between the table and the searches, and
    // sizes the sampling to the work it saves.
    SliceKeyRemap(std::span<const rules::SymbolValue> source, std::span<const rules::SymbolValue> merged,
                  uint64_t expected_lookups);
    // The merged position of source symbol `id`, which must be below the
    // source count; `absent` and `exceeds_u32` as for `lookup_symbol_key`.
    EncodedResult<uint32_t> map(uint32_t id, lib::CompileBudget& budget, std::string_view absent,
                                std::string_view exceeds_u32);
    // Whether the dense table serves the calls (for tests).
    bool dense() const { return !table_.empty(); }

private:
    static constexpr size_t kRemembered = 1024;
    // A table entry for a key that the merged signature lacks: merged
    // positions stay below it, since a table is only built for a merged
    // signature of fewer symbols.
    static constexpr uint32_t kAbsent = UINT32_MAX;
    void build_table();
    std::span<const rules::SymbolValue> source_;
    std::span<const rules::SymbolValue> merged_;
    std::vector<uint32_t> table_;
    MergedPositions positions_;
    std::array<uint32_t, kRemembered> source_ids_;
    std::array<uint32_t, kRemembered> merged_ids_;
};

// The position of `key` among key-ordered symbols, searched outward from
// `near`, or the symbol count when they lack it; charges nothing (for
// tables built once, whose every use is charged as the lookup it replaces).
uint64_t uncharged_key_position(std::span<const rules::SymbolValue> symbols, std::string_view key, uint64_t near);

// Binary search of a key among key-ordered symbols, charged
// lookup_work_units(n) first; `absent` and `exceeds_u32` are the caller's
// messages (invariant and resource limit).
EncodedResult<uint32_t> lookup_symbol_key(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                          lib::CompileBudget& budget, std::string_view absent,
                                          std::string_view exceeds_u32, KeyHint hint = {});
// The same for the key `head` followed by `tail`, never assembled.
EncodedResult<uint32_t> lookup_symbol_key_parts(std::span<const rules::SymbolValue> symbols, std::string_view head,
                                                std::string_view tail, lib::CompileBudget& budget,
                                                std::string_view absent, std::string_view exceeds_u32,
                                                KeyHint hint = {});

// The charge of one candidate: 56 owned bytes, then key plus display length.
EncodedStatus charge_signature_candidate(const rules::SymbolValue& candidate, lib::CompileBudget& budget,
                                         const SignatureWords& words);
// Appends a candidate, charging 56 owned bytes, then key plus display length.
EncodedStatus push_signature_candidate(std::vector<rules::SymbolValue>& candidates, rules::SymbolValue candidate,
                                       lib::CompileBudget& budget, const SignatureWords& words);

// A built-in's candidate: its key and display built and charged, both flags
// false.
EncodedStatus push_builtin_candidate(std::vector<rules::SymbolValue>& candidates, std::string_view iri,
                                     lib::CompileBudget& budget, const SignatureWords& words);

// What a family adds after each named entity it takes (object roles: the
// inverse role), or null.
using NamedCandidateHook = EncodedStatus (*)(const rules::SymbolValue& entity, std::string_view iri,
                                             std::vector<rules::SymbolValue>& candidates, lib::CompileBudget& budget);

// The entity symbols of the family's kind, checked against their displays,
// as candidates; every entity scanned is charged one work unit. What the
// hook adds goes to `added`, a list of its own, so that the caller can put
// it in key order cheaply before numbering (the charges fall as if both
// lists were one). Both lists are sized once, for the entities of the kind.
EncodedStatus gather_entity_candidates(const rules::SymbolDomain& entities, std::vector<rules::SymbolValue>& candidates,
                                       lib::CompileBudget& budget, const SignatureWords& words,
                                       NamedCandidateHook after_named, std::vector<rules::SymbolValue>& added);

// A display built in one piece, charged its length first.
EncodedResult<std::string> charged_display(std::string_view prefix, std::string_view iri, lib::CompileBudget& budget,
                                           const SignatureWords& words);

// Sorts the candidates, drops equal keys (whose metadata must agree) and
// numbers the rest; the result is the symbol list in identifier order.
EncodedResult<std::vector<rules::SymbolValue>> number_signature_candidates(
    std::vector<rules::SymbolValue>& candidates, lib::CompileBudget& budget, const SignatureLimits& limits,
    const SignatureWords& words);

// The same for a merge, whose candidates are the slices' own symbols: only
// the symbols kept are copied.
EncodedResult<std::vector<rules::SymbolValue>> number_signature_candidates(
    std::vector<const rules::SymbolValue*>& candidates, lib::CompileBudget& budget, const SignatureLimits& limits,
    const SignatureWords& words);

// Looks up the built-in with IRI `iri` in a numbered symbol list.
EncodedResult<uint32_t> lookup_builtin(std::span<const rules::SymbolValue> symbols, std::string_view iri,
                                       lib::CompileBudget& budget, const SignatureWords& words);

// The start of a merge: slice count checks, then per slice its own check and
// its counters summed into the merge's budget (so the sums obey the limits),
// then every slice symbol taken as a candidate at one work unit each. A
// candidate is charged as the copy it stands for, but only the symbols that
// survive numbering are ever copied, so it is held as a reference to the
// slice's symbol.
template <class Signature, class Check>
EncodedStatus gather_merge_candidates(std::span<const Signature> slices, const SignatureLimits& limits,
                                      const SignatureWords& words, Check check, lib::CompileBudget& budget,
                                      std::vector<const rules::SymbolValue*>& candidates);

template <class Signature, class Check>
EncodedStatus gather_merge_candidates(std::span<const Signature> slices, const SignatureLimits& limits,
                                      const SignatureWords& words, Check check, lib::CompileBudget& budget,
                                      std::vector<const rules::SymbolValue*>& candidates) {
    if (slices.empty()) return common::fail(lib::encoded_view_invalid_error(words.merge_needs_slice));
    if (slices.size() > limits.slice_limit)
        return common::fail(lib::encoded_resource_limit_error(words.slice_count_exceeds_limit));
    uint64_t total = 0;
    for (const Signature& slice : slices) {
        TW_TRY_STATUS(check(slice));
        TW_TRY_STATUS(lib::charge_work(budget, slice.work_used));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, slice.owned_bytes_used));
        if (__builtin_add_overflow(total, uint64_t{slice.symbols.values.size()}, &total))
            return common::fail(lib::encoded_resource_limit_error(words.merged_count_overflowed));
    }
    TW_TRY_STATUS(lib::reserve_exact(candidates, total, words.merged_allocation));
    for (const Signature& slice : slices) {
        for (const rules::SymbolValue& symbol : slice.symbols.values) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            TW_TRY_STATUS(charge_signature_candidate(symbol, budget, words));
            candidates.push_back(&symbol);  // within the reservation
        }
    }
    return {};
}

}  // namespace tarnwick::encoded::roles
