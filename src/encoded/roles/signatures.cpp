// The builder charges exactly what the signature Parts count, in their
// order, so one input fails at one limit with one message in every caller:
// keys byte by byte as they are appended, 56 bytes plus key and display per
// candidate, the sort before sorting and every lookup before it searches.
#include "encoded/roles/signatures.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnwick::encoded::roles {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;

EncodedStatus ChargedBytes::make_room(uint64_t n) {
    const uint64_t size = bytes_.size();
    if (n > bytes_.max_size() - size) return common::fail(encoded_resource_limit_error(allocation_message_));
    if (size + n <= bytes_.capacity()) return {};
    uint64_t want = bytes_.capacity() < 8 ? 8 : bytes_.capacity();
    while (want < size + n) want = want > UINT64_MAX / 2 ? size + n : want * 2;
    return lib::reserve_exact(bytes_, want, allocation_message_);
}

EncodedStatus ChargedBytes::expect(uint64_t n) {
    if (verifying_ || n <= bytes_.capacity()) return {};
    return lib::reserve_exact(bytes_, n, allocation_message_);
}

void ChargedBytes::compare(std::string_view bytes) {
    if (matched_ && expected_.size() - offset_ >= bytes.size() &&
        expected_.substr(static_cast<size_t>(offset_), bytes.size()) == bytes)
        offset_ += bytes.size();
    else
        matched_ = false;
}

EncodedStatus ChargedBytes::byte(uint8_t b) {
    TW_TRY_STATUS(lib::charge_owned_bytes(budget_, 1));
    const char c = static_cast<char>(b);
    if (verifying_) {
        compare(std::string_view(&c, 1));
        return {};
    }
    TW_TRY_STATUS(make_room(1));
    bytes_.push_back(c);
    return {};
}

EncodedStatus ChargedBytes::leb128(uint64_t v) {
    do {
        uint8_t b = static_cast<uint8_t>(v & 0x7f);
        v >>= 7;
        if (v != 0) b |= 0x80;
        TW_TRY_STATUS(byte(b));
    } while (v != 0);
    return {};
}

EncodedStatus ChargedBytes::run(std::string_view bytes) {
    TW_TRY_STATUS(lib::charge_owned_bytes(budget_, bytes.size()));
    if (verifying_) {
        compare(bytes);
        return {};
    }
    TW_TRY_STATUS(make_room(bytes.size()));
    bytes_.append(bytes);
    return {};
}

size_t put_leb128(char* out, uint64_t v) {
    size_t n = 0;
    do {
        uint8_t b = static_cast<uint8_t>(v & 0x7f);
        v >>= 7;
        if (v != 0) b |= 0x80;
        out[n++] = static_cast<char>(b);
    } while (v != 0);
    return n;
}

void append_leb128(std::string& out, uint64_t v) {
    char bytes[10];
    out.append(bytes, put_leb128(bytes, v));
}

uint64_t leb128_length(uint64_t v) {
    uint64_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

namespace {

EncodedStatus write_entity_key(ChargedBytes& key, std::string_view kind_word, std::string_view iri) {
    const uint64_t inner_length = 2 + leb128_length(iri.size()) + iri.size();
    TW_TRY_STATUS(key.expect(2 + leb128_length(kind_word.size()) + kind_word.size() + 1 +
                             leb128_length(inner_length) + inner_length));
    TW_TRY_STATUS(key.byte(2));  // Entity
    TW_TRY_STATUS(key.byte(static_cast<uint8_t>(5)));  // enumeration component
    TW_TRY_STATUS(key.leb128(kind_word.size()));
    TW_TRY_STATUS(key.run(kind_word));
    TW_TRY_STATUS(key.byte(1));  // node reference to the IRI node
    TW_TRY_STATUS(key.leb128(inner_length));
    TW_TRY_STATUS(key.byte(1));  // IRI
    TW_TRY_STATUS(key.byte(2));  // text component
    TW_TRY_STATUS(key.leb128(iri.size()));
    return key.run(iri);
}

}  // namespace

EncodedResult<std::string> entity_key(std::string_view kind_word, std::string_view iri, lib::CompileBudget& budget,
                                      const char* allocation_message) {
    ChargedBytes key(budget, allocation_message);
    TW_TRY_STATUS(write_entity_key(key, kind_word, iri));
    return key.take();
}

namespace {

// Whether `key` is the entity key of `kind_word` and `iri`. Everything before
// the IRI is assembled on the stack and compared in one piece, then the IRI,
// last bytes first (the keys of one kind differ mostly at their end); a kind
// word too long for the stack is compared part by part.
bool is_entity_key(std::string_view kind_word, std::string_view iri, uint64_t inner_length, std::string_view key) {
    char head[96];
    if (kind_word.size() <= sizeof head - 40) {
        size_t n = 0;
        head[n++] = 2;  // Entity
        head[n++] = 5;  // enumeration component
        n += put_leb128(head + n, kind_word.size());
        __builtin_memcpy(head + n, kind_word.data(), kind_word.size());
        n += kind_word.size();
        head[n++] = 1;  // node reference to the IRI node
        n += put_leb128(head + n, inner_length);
        head[n++] = 1;  // IRI
        head[n++] = 2;  // text component
        n += put_leb128(head + n, iri.size());
        return key.size() >= n && key.size() - n == iri.size() && same_key_bytes(key.substr(n), iri) &&
               key.substr(0, n) == std::string_view(head, n);
    }
    size_t at = 0;
    auto take = [&](std::string_view part) {
        if (key.size() - at < part.size() || key.compare(at, part.size(), part) != 0) return false;
        at += part.size();
        return true;
    };
    auto take_leb128 = [&](uint64_t v) {
        char bytes[10];
        return take(std::string_view(bytes, put_leb128(bytes, v)));
    };
    return take("\x02\x05") && take_leb128(kind_word.size()) && take(kind_word) && take("\x01") &&
           take_leb128(inner_length) && take("\x01\x02") && take_leb128(iri.size()) && take(iri) && at == key.size();
}

}  // namespace

EncodedResult<bool> entity_key_matches(std::string_view kind_word, std::string_view iri, std::string_view key,
                                       lib::CompileBudget& budget) {
    // Building the key charges its every byte; when the whole length fits
    // the budget, no part of it can fail, so it is charged at once and the
    // key is compared without being built.
    const uint64_t inner_length = 2 + leb128_length(iri.size()) + iri.size();
    const uint64_t length =
        2 + leb128_length(kind_word.size()) + kind_word.size() + 1 + leb128_length(inner_length) + inner_length;
    if (charge_whole_if_fits(budget, length)) return is_entity_key(kind_word, iri, inner_length, key);
    ChargedBytes expected = ChargedBytes::verifying(budget, key);
    TW_TRY_STATUS(write_entity_key(expected, kind_word, iri));
    return expected.matches();
}

namespace {

// The key prefix every entity of a kind shares.
std::string entity_kind_prefix(std::string_view kind_word) {
    std::string prefix = {2, 5};
    append_leb128(prefix, kind_word.size());
    prefix.append(kind_word);
    return prefix;
}

uint64_t first_key_not_below(const rules::SymbolDomain& entities, const std::string& key) {
    const auto& values = entities.values;
    return static_cast<uint64_t>(
        std::lower_bound(values.begin(), values.end(), key,
                         [](const rules::SymbolValue& s, const std::string& k) { return s.key < k; }) -
        values.begin());
}

}  // namespace

uint64_t first_entity_of_kind(const rules::SymbolDomain& entities, std::string_view kind_word) {
    return first_key_not_below(entities, entity_kind_prefix(kind_word));
}

uint64_t count_entities_of_kind(const rules::SymbolDomain& entities, std::string_view kind_word) {
    std::string prefix = entity_kind_prefix(kind_word);
    const uint64_t first = first_key_not_below(entities, prefix);
    // The kind word is followed by the node-reference byte 1, so every key of
    // the kind lies below the prefix followed by 2.
    prefix.push_back(2);
    const uint64_t end = first_key_not_below(entities, prefix);
    return end > first ? end - first : 0;
}

EncodedStatus check_symbol_domain(const rules::SymbolDomain& domain, rules::SymbolDomainKind expected,
                                  std::string_view name) {
    const std::string head(name);
    if (domain.kind != expected) return common::fail(encoded_invariant_error(head + " symbol domain changed kind"));
    const auto& values = domain.values;
    if (values.empty()) return {};
    if (values[0].identifier != 0) return common::fail(encoded_invariant_error(head + " symbol IDs are not dense"));
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        prefetch_key_ahead(values, i);
        if (values[i + 1].identifier != i + 1)
            return common::fail(encoded_invariant_error(head + " symbol IDs are not dense"));
        if (!key_bytes_less(values[i].key, values[i + 1].key))
            return common::fail(encoded_invariant_error(head + " symbol keys are not canonical"));
    }
    return {};
}

namespace {

// The order of a symbol's key against `head` followed by `tail`.
bool key_below(std::string_view symbol, std::string_view head, std::string_view tail) {
    if (tail.empty()) return key_bytes_less(symbol, head);
    const size_t n = std::min(symbol.size(), head.size());
    if (const int c = compare_key_bytes(symbol.substr(0, n), head.substr(0, n))) return c < 0;
    if (symbol.size() < head.size()) return true;
    return key_bytes_less(symbol.substr(head.size()), tail);
}

// The first symbol in [lo, hi) whose key is not below the key, or hi.
size_t bisect(std::span<const rules::SymbolValue> symbols, std::string_view head, std::string_view tail, size_t lo,
              size_t hi) {
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (key_below(symbols[mid].key, head, tail))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The first symbol whose key is not below the key, searched outward from
// `near` in doubling steps and then by bisection between the last two.
size_t lower_bound_near(std::span<const rules::SymbolValue> symbols, std::string_view head, std::string_view tail,
                        uint64_t near) {
    auto less = [&](const rules::SymbolValue& s) { return key_below(s.key, head, tail); };
    const size_t n = symbols.size();
    size_t lo = 0, hi = n;  // the answer lies in [lo, hi]
    if (near < n) {
        if (less(symbols[near])) {
            lo = near + 1;
            size_t step = 1;
            while (lo + step <= n && less(symbols[lo + step - 1])) {
                lo += step;
                step *= 2;
            }
            hi = std::min(n, lo + step - 1);
        } else {
            hi = near;
            size_t step = 1;
            while (hi >= step && !less(symbols[hi - step])) {
                hi -= step;
                step *= 2;
            }
            lo = hi >= step ? hi - step + 1 : 0;
        }
    }
    return bisect(symbols, head, tail, lo, hi);
}

}  // namespace

MergedPositions::MergedPositions(std::span<const rules::SymbolValue> source,
                                 std::span<const rules::SymbolValue> merged, uint64_t samples)
    : source_count_(source.size()), merged_count_(merged.size()) {
    samples_ = std::clamp<uint64_t>(samples, 1, kSamples);
    step_ = std::max<uint64_t>(1, source_count_ / samples_ + (source_count_ % samples_ != 0 ? 1 : 0));
    for (size_t k = 0; k <= samples_; ++k) {
        const uint64_t position = k * step_;
        if (position >= source_count_) {
            merged_at_[k] = UINT64_MAX;
            continue;
        }
        // Samples ascend, so each is searched for outward from where the
        // previous one would put it.
        const std::string_view key(source[position].key);
        uint64_t near = UINT64_MAX;
        if (k > 0 && merged_at_[k - 1] != UINT64_MAX) near = merged_at_[k - 1] + step_;
        const size_t at = lower_bound_near(merged, key, {}, near);
        merged_at_[k] = at < merged.size() && merged[at].key == key ? at : UINT64_MAX;
    }
}

KeyHint MergedPositions::hint(uint64_t source_position) const {
    const uint64_t k = source_position / step_;
    if (source_position >= source_count_ || k >= samples_ || merged_at_[k] == UINT64_MAX) return {};
    const uint64_t below = source_position - k * step_;
    const uint64_t next = (k + 1) * step_;
    uint64_t first = merged_at_[k] + below;
    uint64_t end = merged_count_;  // past the last sample, the merge's end bounds it
    if (next < source_count_) {
        if (k + 1 > samples_ || merged_at_[k + 1] == UINT64_MAX) return {};
        end = merged_at_[k + 1] - (next - source_position) + 1;
    }
    if (first >= end) return {};
    return {UINT64_MAX, first, end};
}

namespace {

// The position of the key `head` followed by `tail`, or the symbol count.
size_t find_symbol_key(std::span<const rules::SymbolValue> symbols, std::string_view head, std::string_view tail,
                       KeyHint hint) {
    auto is_key = [&](size_t at) {
        if (at >= symbols.size()) return false;
        const std::string_view found(symbols[at].key);
        if (found.size() != head.size() + tail.size()) return false;
        if (tail.empty()) return same_key_bytes(found, head);
        return same_key_bytes(found.substr(head.size()), tail) && found.substr(0, head.size()) == head;
    };
    // Keys are unique, so a guess that holds the key is the answer; a good
    // guess is most often exact.
    if (is_key(hint.near)) return hint.near;
    size_t at = symbols.size();
    if (hint.first < hint.end && hint.end <= symbols.size()) {
        at = bisect(symbols, head, tail, hint.first, hint.end);
        if (!is_key(at)) at = symbols.size();
    }
    if (at == symbols.size()) at = lower_bound_near(symbols, head, tail, hint.near);
    return is_key(at) ? at : symbols.size();
}

}  // namespace

uint64_t uncharged_key_position(std::span<const rules::SymbolValue> symbols, std::string_view key, uint64_t near) {
    if (near < symbols.size() && same_key_bytes(symbols[near].key, key)) return near;
    const size_t at = lower_bound_near(symbols, key, {}, near);
    return at < symbols.size() && same_key_bytes(symbols[at].key, key) ? at : symbols.size();
}

namespace {

EncodedResult<uint32_t> found_position(size_t at, size_t count, std::string_view absent,
                                       std::string_view exceeds_u32) {
    if (at >= count) return common::fail(encoded_invariant_error(absent));
    if (at > UINT32_MAX) return common::fail(encoded_resource_limit_error(exceeds_u32));
    return static_cast<uint32_t>(at);
}

}  // namespace

EncodedResult<uint32_t> lookup_symbol_key_parts(std::span<const rules::SymbolValue> symbols, std::string_view head,
                                                std::string_view tail, lib::CompileBudget& budget,
                                                std::string_view absent, std::string_view exceeds_u32, KeyHint hint) {
    TW_TRY_STATUS(lib::charge_work(budget, lib::lookup_work_units(symbols.size())));
    return found_position(find_symbol_key(symbols, head, tail, hint), symbols.size(), absent, exceeds_u32);
}

namespace {

// Every slice symbol is looked up once for the table, mostly by a single
// comparison with the next merged key, while a lookup without it searches
// among several: the table pays once the records' lookups reach a quarter
// of the slice's symbols.
constexpr uint64_t kSymbolsPerTableLookup = 4;

bool wants_table(uint64_t source_count, uint64_t expected_lookups) {
    return expected_lookups >= source_count / kSymbolsPerTableLookup;
}

}  // namespace

SliceKeyRemap::SliceKeyRemap(std::span<const rules::SymbolValue> source, std::span<const rules::SymbolValue> merged,
                             uint64_t expected_lookups)
    : source_(source),
      merged_(merged),
      // Where a table is wanted no samples are taken: should the table not
      // be had, the searches go without hints (slower, the same results).
      positions_(source, wants_table(source.size(), expected_lookups) ? std::span<const rules::SymbolValue>() : merged,
                 expected_lookups / 8) {
    source_ids_.fill(UINT32_MAX);
    if (wants_table(source.size(), expected_lookups)) build_table();
}

void SliceKeyRemap::build_table() {
    if (source_.empty() || merged_.size() >= kAbsent) return;
    std::vector<uint32_t> table;
    if (!lib::try_allocation([&] { table.resize(source_.size(), kAbsent); })) return;
    // Both lists ascend, so each key is searched for outward from just past
    // the previous key's place, a few comparisons on nearby memory.
    uint64_t near = 0;
    for (size_t i = 0; i < source_.size(); ++i) {
        const std::string_view key(source_[i].key);
        // Most slice symbols sit a step or two past the previous one.
        if (near < merged_.size() && same_key_bytes(merged_[near].key, key)) {
            table[i] = static_cast<uint32_t>(near++);
            continue;
        }
        const size_t at = lower_bound_near(merged_, key, {}, near);
        if (at < merged_.size() && same_key_bytes(merged_[at].key, key)) {
            table[i] = static_cast<uint32_t>(at);
            near = at + 1;
        } else {
            near = at;
        }
    }
    table_ = std::move(table);
}

EncodedResult<uint32_t> SliceKeyRemap::map(uint32_t id, lib::CompileBudget& budget, std::string_view absent,
                                           std::string_view exceeds_u32) {
    TW_TRY_STATUS(lib::charge_work(budget, lib::lookup_work_units(merged_.size())));
    if (!table_.empty()) {
        if (id >= table_.size() || table_[id] == kAbsent) return common::fail(encoded_invariant_error(absent));
        return table_[id];
    }
    const size_t slot = id % kRemembered;
    if (source_ids_[slot] == id) return merged_ids_[slot];
    const size_t at = find_symbol_key(merged_, source_[id].key, {}, positions_.hint(id));
    TW_TRY_ASSIGN(uint32_t found, found_position(at, merged_.size(), absent, exceeds_u32));
    source_ids_[slot] = id;
    merged_ids_[slot] = found;
    return found;
}

EncodedResult<uint32_t> lookup_symbol_key(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                          lib::CompileBudget& budget, std::string_view absent,
                                          std::string_view exceeds_u32, KeyHint hint) {
    return lookup_symbol_key_parts(symbols, key, {}, budget, absent, exceeds_u32, hint);
}

EncodedStatus charge_signature_candidate(const rules::SymbolValue& candidate, lib::CompileBudget& budget,
                                         const SignatureWords& words) {
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, kCandidateOwnedBytes));
    uint64_t held = 0;
    if (__builtin_add_overflow(uint64_t{candidate.key.size()}, uint64_t{candidate.display.size()}, &held))
        return common::fail(encoded_resource_limit_error(words.stage->owned_overflow));
    return lib::charge_owned_bytes(budget, held);
}

EncodedStatus push_signature_candidate(std::vector<rules::SymbolValue>& candidates, rules::SymbolValue candidate,
                                       lib::CompileBudget& budget, const SignatureWords& words) {
    TW_TRY_STATUS(charge_signature_candidate(candidate, budget, words));
    if (candidates.size() == candidates.capacity()) {
        const uint64_t want = candidates.empty() ? 4 : uint64_t{candidates.size()} * 2;
        TW_TRY_STATUS(lib::reserve_exact(candidates, want, words.candidate_allocation));
    }
    candidates.push_back(std::move(candidate));
    return {};
}

EncodedResult<std::string> charged_display(std::string_view prefix, std::string_view iri, lib::CompileBudget& budget,
                                           const SignatureWords& words) {
    uint64_t length = 0;
    if (__builtin_add_overflow(uint64_t{prefix.size()}, uint64_t{iri.size()}, &length))
        return common::fail(encoded_resource_limit_error(words.display_overflowed));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, length));
    std::string display;
    TW_TRY_STATUS(lib::reserve_exact(display, length, words.display_allocation));
    display.append(prefix);
    display.append(iri);
    return display;
}

EncodedStatus push_builtin_candidate(std::vector<rules::SymbolValue>& candidates, std::string_view iri,
                                     lib::CompileBudget& budget, const SignatureWords& words) {
    rules::SymbolValue builtin;
    TW_TRY_ASSIGN(builtin.key, entity_key(words.entity_kind_word, iri, budget, words.key_allocation));
    TW_TRY_ASSIGN(builtin.display, charged_display(words.display_prefix, iri, budget, words));
    return push_signature_candidate(candidates, std::move(builtin), budget, words);
}

EncodedStatus gather_entity_candidates(const rules::SymbolDomain& entities, std::vector<rules::SymbolValue>& candidates,
                                       lib::CompileBudget& budget, const SignatureWords& words,
                                       NamedCandidateHook after_named, std::vector<rules::SymbolValue>& added) {
    // The count only sizes the lists (the built-ins come after); an entity
    // beyond it still joins by doubling.
    const uint64_t expected = count_entities_of_kind(entities, words.entity_kind_word);
    TW_TRY_STATUS(lib::reserve_exact(candidates, expected + 2, words.candidate_allocation));
    if (after_named != nullptr) TW_TRY_STATUS(lib::reserve_exact(added, expected, words.candidate_allocation));
    for (const rules::SymbolValue& entity : entities.values) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        const std::string_view display(entity.display);
        if (!display.starts_with(words.display_prefix)) continue;
        const std::string_view iri = display.substr(words.display_prefix.size());
        TW_TRY_ASSIGN(bool same, entity_key_matches(words.entity_kind_word, iri, entity.key, budget));
        if (!same) return common::fail(encoded_invariant_error(words.entity_key_disagrees));
        rules::SymbolValue copy;
        copy.key = entity.key;
        copy.display = entity.display;
        copy.generated = entity.generated;
        copy.query_local = entity.query_local;
        TW_TRY_STATUS(push_signature_candidate(candidates, std::move(copy), budget, words));
        if (after_named != nullptr) TW_TRY_STATUS(after_named(entity, iri, added, budget));
    }
    return {};
}

namespace {

bool key_less(const rules::SymbolValue& a, const rules::SymbolValue& b) { return key_bytes_less(a.key, b.key); }

// Candidates arrive as a few ascending runs: a seed's entities are in key
// order and so, mostly, are their inverses, which are interleaved with them;
// a merge's inputs are each in key order. Named and inverse keys (their
// first bytes differ) are followed as separate chains through the list, and
// when the chains break into few ascending runs these are merged straight
// into the numbered result, which needs no buffer beyond the result itself.
// A list of many runs is sorted in place instead; the result is the same.
constexpr size_t kMaxRuns = 64;

bool is_inverse_key(const rules::SymbolValue& v) { return !v.key.empty() && static_cast<uint8_t>(v.key[0]) >= 0x0A; }

struct CandidateRun {
    size_t next;  // position of the run's next candidate, `end` once exhausted
    size_t end;
    bool inverse;
};

// The runs of both chains, or false when there are more than kMaxRuns;
// `at(i)` is candidate i.
template <class At>
bool find_runs(size_t n, At at, std::array<CandidateRun, kMaxRuns>& runs, size_t& count) {
    count = 0;
    for (const bool inverse : {false, true}) {
        const rules::SymbolValue* previous = nullptr;
        for (size_t i = 0; i < n; ++i) {
            const rules::SymbolValue& candidate = at(i);
            if (is_inverse_key(candidate) != inverse) continue;
            if (previous == nullptr || key_less(candidate, *previous)) {
                if (count == kMaxRuns) return false;
                if (previous != nullptr) runs[count - 1].end = i;
                runs[count++] = {i, n, inverse};
            }
            previous = &candidate;
        }
    }
    return true;
}

template <class At>
void advance_run(At at, CandidateRun& run) {
    size_t j = run.next + 1;
    while (j < run.end && is_inverse_key(at(j)) != run.inverse) ++j;
    run.next = j;
}

// Numbers n candidates in key order: `at(i)` reads candidate i, `copy(i)`
// gives the symbol to store for it, and `sort_all` puts the candidates in key
// order in place when they are not a few runs.
template <class At, class Copy, class SortAll>
EncodedResult<std::vector<rules::SymbolValue>> number_in_key_order(size_t n, At at, Copy copy, SortAll sort_all,
                                                                   lib::CompileBudget& budget,
                                                                   const SignatureLimits& limits,
                                                                   const SignatureWords& words) {
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(n)));
    std::vector<rules::SymbolValue> symbols;
    TW_TRY_STATUS(lib::reserve_exact(symbols, n, words.result_allocation));
    // Candidates in key order: an equal key must carry equal metadata and
    // is dropped, any other joins the symbols under the next identifier.
    auto take = [&](size_t i) -> EncodedStatus {
        const rules::SymbolValue& candidate = at(i);
        if (!symbols.empty() && same_key_bytes(symbols.back().key, candidate.key)) {
            const rules::SymbolValue& kept = symbols.back();
            if (kept.display != candidate.display || kept.generated != candidate.generated ||
                kept.query_local != candidate.query_local)
                return common::fail(encoded_invariant_error(words.conflicting_metadata));
            return {};
        }
        if (symbols.size() > UINT32_MAX) return common::fail(encoded_resource_limit_error(words.id_exceeds_u32));
        TW_TRY_STATUS(lib::guard_allocation(words.result_allocation, [&] { symbols.push_back(copy(i)); }));
        symbols.back().identifier = static_cast<uint32_t>(symbols.size() - 1);
        return {};
    };
    std::array<CandidateRun, kMaxRuns> runs;
    size_t count = 0;
    if (find_runs(n, at, runs, count)) {
        // A heap of the runs by their next key, smallest on top.
        std::array<size_t, kMaxRuns> heap;
        for (size_t r = 0; r < count; ++r) heap[r] = r;
        auto later = [&](size_t a, size_t b) { return key_less(at(runs[b].next), at(runs[a].next)); };
        std::make_heap(heap.begin(), heap.begin() + static_cast<ptrdiff_t>(count), later);
        size_t live = count;
        while (live > 0) {
            std::pop_heap(heap.begin(), heap.begin() + static_cast<ptrdiff_t>(live), later);
            CandidateRun& run = runs[heap[live - 1]];
            TW_TRY_STATUS(take(run.next));
            advance_run(at, run);
            if (run.next < run.end)
                std::push_heap(heap.begin(), heap.begin() + static_cast<ptrdiff_t>(live), later);
            else
                --live;
        }
    } else {
        sort_all();
        for (size_t i = 0; i < n; ++i) TW_TRY_STATUS(take(i));
    }
    if (symbols.size() > limits.symbol_limit)
        return common::fail(encoded_resource_limit_error(words.count_exceeds_limit));
    return symbols;
}

}  // namespace

EncodedResult<std::vector<rules::SymbolValue>> number_signature_candidates(
    std::vector<rules::SymbolValue>& candidates, lib::CompileBudget& budget, const SignatureLimits& limits,
    const SignatureWords& words) {
    return number_in_key_order(
        candidates.size(), [&](size_t i) -> const rules::SymbolValue& { return candidates[i]; },
        [&](size_t i) { return std::move(candidates[i]); },
        [&] { std::sort(candidates.begin(), candidates.end(), key_less); }, budget, limits, words);
}

EncodedResult<std::vector<rules::SymbolValue>> number_signature_candidates(
    std::vector<const rules::SymbolValue*>& candidates, lib::CompileBudget& budget, const SignatureLimits& limits,
    const SignatureWords& words) {
    return number_in_key_order(
        candidates.size(), [&](size_t i) -> const rules::SymbolValue& { return *candidates[i]; },
        [&](size_t i) { return *candidates[i]; },
        [&] {
            std::sort(candidates.begin(), candidates.end(),
                      [](const rules::SymbolValue* a, const rules::SymbolValue* b) { return key_less(*a, *b); });
        },
        budget, limits, words);
}

EncodedResult<uint32_t> lookup_builtin(std::span<const rules::SymbolValue> symbols, std::string_view iri,
                                       lib::CompileBudget& budget, const SignatureWords& words) {
    TW_TRY_ASSIGN(std::string key, entity_key(words.entity_kind_word, iri, budget, words.key_allocation));
    return lookup_symbol_key(symbols, key, budget, words.builtin_absent, words.id_exceeds_u32);
}

}  // namespace tarnwick::encoded::roles
