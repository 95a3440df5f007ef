// Every named object property brings its inverse as a symbol of its own, so
// the signature is closed under inverses by construction; the top and bottom
// roles are their own inverses and get none. The inverse map is rebuilt from
// the displays by key lookups, which is also how a merge re-derives it: no
// identifier of a slice survives into the merged signature.
#include "encoded/roles/object_roles.hpp"

#include <algorithm>
#include <utility>

#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::roles {

using lib::encoded_invariant_error;

namespace {

constexpr std::string_view kInverseDisplayPrefix = "inverse_object_property:";

bool is_builtin_iri(std::string_view iri) { return iri == kOwlTopObjectProperty || iri == kOwlBottomObjectProperty; }

EncodedStatus push_inverse_candidate(const rules::SymbolValue& entity, std::string_view iri,
                                     std::vector<rules::SymbolValue>& candidates, lib::CompileBudget& budget) {
    if (is_builtin_iri(iri)) return {};
    rules::SymbolValue inverse;
    TW_TRY_ASSIGN(inverse.key, inverse_object_role_key(entity.key, budget));
    TW_TRY_ASSIGN(inverse.display, charged_display(kInverseDisplayPrefix, iri, budget, kObjectRoleWords));
    inverse.generated = entity.generated;
    inverse.query_local = entity.query_local;
    return push_signature_candidate(candidates, std::move(inverse), budget, kObjectRoleWords);
}

// Where an inverse key sorts among inverse keys, to its length prefix: the
// LEB128 bytes of the inverted key's length after the two leading bytes,
// read big-endian and padded with zeros (LEB128 is prefix-free, so padding
// keeps the byte order). Zero when the key has another form.
uint64_t inverse_length_rank(std::string_view key) {
    uint64_t rank = 0;
    for (size_t at = 2, n = 0; at < key.size() && n < 8; ++at, ++n) {
        rank |= uint64_t{static_cast<uint8_t>(key[at])} << (56 - 8 * n);
        if ((static_cast<uint8_t>(key[at]) & 0x80) == 0) return rank;
    }
    return 0;
}

// Appends the inverse candidates to the others, in key order where that is
// cheap. An inverse key is its role's key behind a head holding that key's
// length, so the inverses of key-ordered roles are in key order once grouped
// by length, keeping their order within a group. Gathered in role order they
// form one ascending run per change of length, which the numbering would
// merge through a heap of key comparisons; grouped, they are one run. The
// numbering orders whatever it is given, so this only saves work: should the
// small table not be had, they go in as they came.
EncodedStatus append_inverses_in_key_order(std::vector<rules::SymbolValue>& inverses,
                                           std::vector<rules::SymbolValue>& candidates) {
    uint64_t total = 0;
    if (__builtin_add_overflow(uint64_t{candidates.size()}, uint64_t{inverses.size()}, &total))
        return common::fail(lib::encoded_resource_limit_error(kObjectRoleWords.candidate_allocation));
    TW_TRY_STATUS(lib::reserve_exact(candidates, total, kObjectRoleWords.candidate_allocation));
    std::vector<std::pair<uint64_t, uint32_t>> order;
    if (inverses.size() <= UINT32_MAX && lib::try_allocation([&] { order.reserve(inverses.size()); })) {
        for (size_t i = 0; i < inverses.size(); ++i)
            order.emplace_back(inverse_length_rank(inverses[i].key), static_cast<uint32_t>(i));
        std::sort(order.begin(), order.end());
        for (const auto& [rank, at] : order) candidates.push_back(std::move(inverses[at]));
    } else {
        for (rules::SymbolValue& inverse : inverses) candidates.push_back(std::move(inverse));
    }
    return {};
}

// The identifier of a symbol's inverse: the key `inverse_key_of_object_role`
// gives, with its charges, found by `lookup_object_role_key`. The keys it
// would build are only compared or searched for, so they are charged as
// built but never assembled: a named role's inverse key is its own key behind
// a three-part head, an inverse role's forward key is the tail of its own.
EncodedResult<uint32_t> inverse_role_id(const rules::SymbolValue& symbol, std::span<const rules::SymbolValue> symbols,
                                        lib::CompileBudget& budget, KeyHint hint) {
    const std::string_view display(symbol.display);
    const std::string_view key(symbol.key);
    auto find = [&](std::string_view head, std::string_view tail) {
        return lookup_symbol_key_parts(symbols, head, tail, budget, kObjectRoleWords.builtin_absent,
                                       kObjectRoleWords.id_exceeds_u32, hint);
    };
    // 0x0A 0x01 and the LEB128 of a length, in `bytes`, charged as built
    // byte by byte (in one charge when the whole fits).
    char bytes[12];
    auto inverse_head = [&](uint64_t length) -> EncodedResult<std::string_view> {
        bytes[0] = static_cast<char>(tag_value(NodeTag::ObjectInverseOf));
        bytes[1] = 1;
        const size_t n = 2 + put_leb128(bytes + 2, length);
        if (!charge_whole_if_fits(budget, n))
            for (size_t k = 0; k < n; ++k) TW_TRY_STATUS(lib::charge_owned_bytes(budget, 1));
        return std::string_view(bytes, n);
    };
    if (display.starts_with(kObjectRoleWords.display_prefix)) {
        const std::string_view iri = display.substr(kObjectRoleWords.display_prefix.size());
        TW_TRY_ASSIGN(bool same, entity_key_matches(kObjectRoleWords.entity_kind_word, iri, key, budget));
        if (!same) return common::fail(encoded_invariant_error("object-role key disagrees with its forward display"));
        if (is_builtin_iri(iri)) {
            TW_TRY_STATUS(lib::charge_owned_bytes(budget, key.size()));
            return find(key, {});
        }
        TW_TRY_ASSIGN(std::string_view head, inverse_head(key.size()));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, key.size()));
        return find(head, key);
    }
    if (display.starts_with(kInverseDisplayPrefix)) {
        const std::string_view iri = display.substr(kInverseDisplayPrefix.size());
        if (is_builtin_iri(iri))
            return common::fail(encoded_invariant_error("self-inverse builtin was wrapped as an inverse role"));
        const std::string_view kind = kObjectRoleWords.entity_kind_word;
        const uint64_t inner = 2 + leb128_length(iri.size()) + iri.size();
        const uint64_t forward_length = 2 + leb128_length(kind.size()) + kind.size() + 1 + leb128_length(inner) + inner;
        const uint64_t head_length = 2 + leb128_length(forward_length);
        const std::string_view forward = key.size() >= head_length ? key.substr(head_length) : std::string_view();
        TW_TRY_ASSIGN(bool same, entity_key_matches(kind, iri, forward, budget));
        TW_TRY_ASSIGN(std::string_view head, inverse_head(forward_length));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, forward_length));
        if (!same || key.size() < head_length || key.substr(0, head_length) != head)
            return common::fail(encoded_invariant_error("object-role key disagrees with its inverse display"));
        return find(forward, {});
    }
    return common::fail(encoded_invariant_error("object-role display has an unsupported form"));
}

EncodedResult<ObjectRoleSignature> build_object_role_signature(std::vector<rules::SymbolValue> numbered,
                                                               lib::CompileBudget& budget,
                                                               const SignatureLimits& limits) {
    ObjectRoleSignature out;
    out.symbols.values = std::move(numbered);
    const auto& symbols = out.symbols.values;
    TW_TRY_ASSIGN(out.top_object_role_id, lookup_builtin(symbols, kOwlTopObjectProperty, budget, kObjectRoleWords));
    TW_TRY_ASSIGN(out.bottom_object_role_id,
                  lookup_builtin(symbols, kOwlBottomObjectProperty, budget, kObjectRoleWords));
    TW_TRY_STATUS(lib::reserve_charged(budget, out.inverse_role_ids, symbols.size(), 4,
                                       "inverse-role output allocation failed"));
    // Inverses mostly come in the order of the roles they invert, so each
    // search first looks just past the previous one of its kind.
    uint64_t after_last[2] = {0, 0};  // by the key's first byte: named, inverse
    for (const rules::SymbolValue& symbol : symbols) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        const size_t kind = symbol.key.empty() ? 0 : static_cast<uint8_t>(symbol.key[0]) >> 3 & 1;
        TW_TRY_ASSIGN(uint32_t inverse, inverse_role_id(symbol, symbols, budget, {after_last[kind]}));
        after_last[kind] = uint64_t{inverse} + 1;
        out.inverse_role_ids.push_back(inverse);
    }
    out.work_used = budget.work;
    out.owned_bytes_used = budget.owned_bytes;
    out.manifest_byte_limit = limits.manifest_byte_limit;
    TW_TRY_STATUS(check_object_role_domain(out));
    return out;
}

EncodedStatus check_builtin_role(const ObjectRoleSignature& signature, uint32_t id, std::string_view iri) {
    const auto& symbols = signature.symbols.values;
    if (id >= symbols.size()) return common::fail(encoded_invariant_error("builtin object-role ID is dangling"));
    const std::string_view display(symbols[id].display);
    if (!display.starts_with(kObjectRoleWords.display_prefix) ||
        display.substr(kObjectRoleWords.display_prefix.size()) != iri)
        return common::fail(encoded_invariant_error("builtin object-role ID has the wrong identity"));
    if (signature.inverse_role_ids[id] != id)
        return common::fail(encoded_invariant_error("builtin object role is not self-inverse"));
    return {};
}

}  // namespace

const SignatureWords kObjectRoleWords = {
    &lib::kObjectRoleStage,
    rules::SymbolDomainKind::object_role,
    "object_property",
    "object_property:",
    kOwlTopObjectProperty,
    kOwlBottomObjectProperty,
    "canonical role key allocation failed",
    "object-role display allocation failed",
    "object-role display overflowed",
    "object-role allocation failed",
    "object-role result allocation failed",
    "object-role key has conflicting symbol metadata",
    "object-role symbol ID exceeds u32",
    "object-role symbol count exceeds its limit",
    "inverse object role disappeared",
    "object-property entity key disagrees with its display",
    "object-role program merge requires at least one slice",
    "object-role slice count exceeds its limit",
    "merged object-role count overflowed",
    "merged object-role allocation failed",
};

EncodedResult<std::string> object_role_key(std::string_view iri, lib::CompileBudget& budget) {
    return entity_key(kObjectRoleWords.entity_kind_word, iri, budget, kObjectRoleWords.key_allocation);
}

EncodedResult<std::string> inverse_object_role_key(std::string_view key, lib::CompileBudget& budget) {
    const uint64_t length = 1 + framed_key_length(key);
    if (charge_whole_if_fits(budget, length)) {
        std::string inverse;
        TW_TRY_STATUS(lib::guard_allocation(kObjectRoleWords.key_allocation, [&] {
            inverse.reserve(length);
            inverse.push_back(static_cast<char>(tag_value(NodeTag::ObjectInverseOf)));
            inverse.push_back(1);
            append_leb128(inverse, key.size());
            inverse.append(key);
        }));
        return inverse;
    }
    ChargedBytes out(budget, kObjectRoleWords.key_allocation);
    TW_TRY_STATUS(out.expect(length));
    TW_TRY_STATUS(out.byte(static_cast<uint8_t>(tag_value(NodeTag::ObjectInverseOf))));
    TW_TRY_STATUS(out.byte(1));
    TW_TRY_STATUS(out.leb128(key.size()));
    TW_TRY_STATUS(out.run(key));
    return out.take();
}

EncodedResult<std::string> inverse_key_of_object_role(const rules::SymbolValue& symbol, lib::CompileBudget& budget) {
    const std::string_view display(symbol.display);
    if (display.starts_with(kObjectRoleWords.display_prefix)) {
        const std::string_view iri = display.substr(kObjectRoleWords.display_prefix.size());
        TW_TRY_ASSIGN(std::string forward, object_role_key(iri, budget));
        if (forward != symbol.key)
            return common::fail(encoded_invariant_error("object-role key disagrees with its forward display"));
        if (is_builtin_iri(iri)) {
            TW_TRY_STATUS(lib::charge_owned_bytes(budget, symbol.key.size()));
            return forward;
        }
        return inverse_object_role_key(symbol.key, budget);
    }
    if (display.starts_with(kInverseDisplayPrefix)) {
        const std::string_view iri = display.substr(kInverseDisplayPrefix.size());
        if (is_builtin_iri(iri))
            return common::fail(encoded_invariant_error("self-inverse builtin was wrapped as an inverse role"));
        TW_TRY_ASSIGN(std::string forward, object_role_key(iri, budget));
        TW_TRY_ASSIGN(std::string inverse, inverse_object_role_key(forward, budget));
        if (inverse != symbol.key)
            return common::fail(encoded_invariant_error("object-role key disagrees with its inverse display"));
        return forward;
    }
    return common::fail(encoded_invariant_error("object-role display has an unsupported form"));
}

EncodedResult<uint32_t> lookup_object_role_key(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                               lib::CompileBudget& budget, KeyHint hint) {
    return lookup_symbol_key(symbols, key, budget, kObjectRoleWords.builtin_absent, kObjectRoleWords.id_exceeds_u32,
                             hint);
}

EncodedResult<ObjectRoleSignature> compile_object_role_symbols(const symbols::EntitySeed& seed,
                                                               const SignatureLimits& limits) {
    TW_TRY_STATUS(check_symbol_domain(seed.entity_symbols, rules::SymbolDomainKind::entity, "entity"));
    lib::CompileBudget budget{.stage = &lib::kObjectRoleStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    std::vector<rules::SymbolValue> candidates, inverses;
    TW_TRY_STATUS(gather_entity_candidates(seed.entity_symbols, candidates, budget, kObjectRoleWords,
                                           push_inverse_candidate, inverses));
    TW_TRY_STATUS(push_builtin_candidate(candidates, kOwlTopObjectProperty, budget, kObjectRoleWords));
    TW_TRY_STATUS(push_builtin_candidate(candidates, kOwlBottomObjectProperty, budget, kObjectRoleWords));
    TW_TRY_STATUS(append_inverses_in_key_order(inverses, candidates));
    TW_TRY_ASSIGN(std::vector<rules::SymbolValue> numbered,
                  number_signature_candidates(candidates, budget, limits, kObjectRoleWords));
    return build_object_role_signature(std::move(numbered), budget, limits);
}

EncodedResult<ObjectRoleSignature> merge_object_role_slices(std::span<const ObjectRoleSignature> slices,
                                                            const SignatureLimits& limits) {
    lib::CompileBudget budget{.stage = &lib::kObjectRoleStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    std::vector<const rules::SymbolValue*> candidates;
    TW_TRY_STATUS(gather_merge_candidates(slices, limits, kObjectRoleWords, check_object_role_domain, budget,
                                          candidates));
    TW_TRY_ASSIGN(std::vector<rules::SymbolValue> numbered,
                  number_signature_candidates(candidates, budget, limits, kObjectRoleWords));
    return build_object_role_signature(std::move(numbered), budget, limits);
}

EncodedStatus check_object_role_domain(const ObjectRoleSignature& signature) {
    TW_TRY_STATUS(check_symbol_domain(signature.symbols, rules::SymbolDomainKind::object_role, "object-role"));
    const auto& inverse = signature.inverse_role_ids;
    const uint64_t n = signature.symbols.values.size();
    if (inverse.size() != n)
        return common::fail(encoded_invariant_error("inverse-role mapping no longer covers its domain"));
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t j = inverse[i];
        if (j >= n) return common::fail(encoded_invariant_error("inverse-role ID is dangling"));
        if (inverse[j] != i) return common::fail(encoded_invariant_error("inverse-role mapping is not involutive"));
    }
    TW_TRY_STATUS(check_builtin_role(signature, signature.top_object_role_id, kOwlTopObjectProperty));
    return check_builtin_role(signature, signature.bottom_object_role_id, kOwlBottomObjectProperty);
}

}  // namespace tarnwick::encoded::roles
