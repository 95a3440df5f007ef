// The builder charges exactly what the signature Parts count, in their
// order, so one input fails at one limit with one message in every caller:
// keys byte by byte as they are appended, 56 bytes plus key and display per
// candidate, the sort before sorting and every lookup before it searches.
#include "encoded/roles/signatures.hpp"

#include <algorithm>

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

EncodedStatus ChargedBytes::byte(uint8_t b) {
    TW_TRY_STATUS(lib::charge_owned_bytes(budget_, 1));
    TW_TRY_STATUS(make_room(1));
    bytes_.push_back(static_cast<char>(b));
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
    TW_TRY_STATUS(make_room(bytes.size()));
    bytes_.append(bytes);
    return {};
}

void append_leb128(std::string& out, uint64_t v) {
    do {
        uint8_t b = static_cast<uint8_t>(v & 0x7f);
        v >>= 7;
        if (v != 0) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v != 0);
}

namespace {
uint64_t leb128_length(uint64_t v) {
    uint64_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}
}  // namespace

EncodedResult<std::string> entity_key(std::string_view kind_word, std::string_view iri, lib::CompileBudget& budget,
                                      const char* allocation_message) {
    ChargedBytes key(budget, allocation_message);
    TW_TRY_STATUS(key.byte(2));  // Entity
    TW_TRY_STATUS(key.byte(static_cast<uint8_t>(5)));  // enumeration component
    TW_TRY_STATUS(key.leb128(kind_word.size()));
    TW_TRY_STATUS(key.run(kind_word));
    TW_TRY_STATUS(key.byte(1));  // node reference to the IRI node
    const uint64_t inner = 2 + leb128_length(iri.size()) + iri.size();
    TW_TRY_STATUS(key.leb128(inner));
    TW_TRY_STATUS(key.byte(1));  // IRI
    TW_TRY_STATUS(key.byte(2));  // text component
    TW_TRY_STATUS(key.leb128(iri.size()));
    TW_TRY_STATUS(key.run(iri));
    return key.take();
}

EncodedStatus check_symbol_domain(const rules::SymbolDomain& domain, rules::SymbolDomainKind expected,
                                  std::string_view name) {
    const std::string head(name);
    if (domain.kind != expected) return common::fail(encoded_invariant_error(head + " symbol domain changed kind"));
    const auto& values = domain.values;
    if (values.empty()) return {};
    if (values[0].identifier != 0) return common::fail(encoded_invariant_error(head + " symbol IDs are not dense"));
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        if (values[i + 1].identifier != i + 1)
            return common::fail(encoded_invariant_error(head + " symbol IDs are not dense"));
        if (!(values[i].key < values[i + 1].key))
            return common::fail(encoded_invariant_error(head + " symbol keys are not canonical"));
    }
    return {};
}

EncodedResult<uint32_t> lookup_symbol_key(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                          lib::CompileBudget& budget, std::string_view absent,
                                          std::string_view exceeds_u32, KeyHint hint) {
    TW_TRY_STATUS(lib::charge_work(budget, lib::lookup_work_units(symbols.size())));
    auto less = [](const rules::SymbolValue& s, std::string_view k) { return std::string_view(s.key) < k; };
    auto at = symbols.end();
    const uint64_t end = std::min<uint64_t>(hint.end, symbols.size());
    if (hint.first < end && (hint.first > 0 || end < symbols.size())) {
        auto found = std::lower_bound(symbols.begin() + static_cast<ptrdiff_t>(hint.first),
                                      symbols.begin() + static_cast<ptrdiff_t>(end), key, less);
        if (found != symbols.begin() + static_cast<ptrdiff_t>(end) && found->key == key) at = found;
    }
    if (at == symbols.end()) at = std::lower_bound(symbols.begin(), symbols.end(), key, less);
    if (at == symbols.end() || at->key != key) return common::fail(encoded_invariant_error(absent));
    const uint64_t position = static_cast<uint64_t>(at - symbols.begin());
    if (position > UINT32_MAX) return common::fail(encoded_resource_limit_error(exceeds_u32));
    return static_cast<uint32_t>(position);
}

EncodedStatus push_signature_candidate(std::vector<rules::SymbolValue>& candidates, rules::SymbolValue candidate,
                                       lib::CompileBudget& budget, const SignatureWords& words) {
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, kCandidateOwnedBytes));
    uint64_t held = 0;
    if (__builtin_add_overflow(uint64_t{candidate.key.size()}, uint64_t{candidate.display.size()}, &held))
        return common::fail(encoded_resource_limit_error(words.stage->owned_overflow));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, held));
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
                                       NamedCandidateHook after_named) {
    for (const rules::SymbolValue& entity : entities.values) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        const std::string_view display(entity.display);
        if (!display.starts_with(words.display_prefix)) continue;
        const std::string_view iri = display.substr(words.display_prefix.size());
        TW_TRY_ASSIGN(std::string key, entity_key(words.entity_kind_word, iri, budget, words.key_allocation));
        if (key != entity.key) return common::fail(encoded_invariant_error(words.entity_key_disagrees));
        rules::SymbolValue copy;
        copy.key = entity.key;
        copy.display = entity.display;
        copy.generated = entity.generated;
        copy.query_local = entity.query_local;
        TW_TRY_STATUS(push_signature_candidate(candidates, std::move(copy), budget, words));
        if (after_named != nullptr) TW_TRY_STATUS(after_named(entity, iri, candidates, budget));
    }
    return {};
}

EncodedResult<std::vector<rules::SymbolValue>> number_signature_candidates(
    std::vector<rules::SymbolValue>& candidates, lib::CompileBudget& budget, const SignatureLimits& limits,
    const SignatureWords& words) {
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(candidates.size())));
    TW_TRY_STATUS(lib::guard_allocation(words.result_allocation, [&] {
        std::sort(candidates.begin(), candidates.end(),
                  [](const rules::SymbolValue& a, const rules::SymbolValue& b) { return a.key < b.key; });
    }));
    std::vector<rules::SymbolValue> symbols;
    TW_TRY_STATUS(lib::reserve_exact(symbols, candidates.size(), words.result_allocation));
    for (rules::SymbolValue& candidate : candidates) {
        if (!symbols.empty() && symbols.back().key == candidate.key) {
            const rules::SymbolValue& kept = symbols.back();
            if (kept.display != candidate.display || kept.generated != candidate.generated ||
                kept.query_local != candidate.query_local)
                return common::fail(encoded_invariant_error(words.conflicting_metadata));
            continue;
        }
        if (symbols.size() > UINT32_MAX) return common::fail(encoded_resource_limit_error(words.id_exceeds_u32));
        candidate.identifier = static_cast<uint32_t>(symbols.size());
        symbols.push_back(std::move(candidate));
    }
    if (symbols.size() > limits.symbol_limit)
        return common::fail(encoded_resource_limit_error(words.count_exceeds_limit));
    return symbols;
}

EncodedResult<uint32_t> lookup_builtin(std::span<const rules::SymbolValue> symbols, std::string_view iri,
                                       lib::CompileBudget& budget, const SignatureWords& words) {
    TW_TRY_ASSIGN(std::string key, entity_key(words.entity_kind_word, iri, budget, words.key_allocation));
    return lookup_symbol_key(symbols, key, budget, words.builtin_absent, words.id_exceeds_u32);
}

}  // namespace tarnwick::encoded::roles
