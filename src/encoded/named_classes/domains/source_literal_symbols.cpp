/*
 * Builds the display text of source literals and numbers the collected candidates into two
 * domains, the literals as written and the data values they denote. Candidates are first sorted
 * and reduced to one per key. The distinct data identities are numbered next, and the literals
 * last, because each literal with an identity looks up its value in the finished value domain. The
 * literal symbols, the identity mapping and the semantic seeds are filled in step, so one literal
 * ID indexes all three.
 */
#include "encoded/named_classes/domains/source_literal_symbols.hpp"

#include <algorithm>

#include "common/checked.hpp"

namespace tarnwick::encoded::named_classes::domains {

// The text is "literal:", the quoted form, "^^", the datatype IRI and, when there is a language,
// "@" and that language.
EncodedStatus compose_source_literal_display(std::string& display, std::string_view quoted, std::string_view iri,
                                             const std::optional<std::string>& language, NamedClassBudget& budget) {
    // 8 characters for "literal:" and 2 for "^^". A quoted form of 3 bytes, an IRI of 5 and the
    // language "en" give 10 + 3 + 5 + 1 + 2 = 21. Once a sum overflows, the length stays empty,
    // the later steps are skipped and the one test below reports it.
    auto length = common::checked_add(8 + 2, uint64_t{quoted.size()});
    if (length) length = common::checked_add(*length, uint64_t{iri.size()});
    if (length && language) length = common::checked_add(*length, 1);
    if (length && language) length = common::checked_add(*length, uint64_t{language->size()});
    if (!length) return common::fail(lib::encoded_resource_limit_error("literal display length overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *length));
    // Reserving and appending can throw when memory runs out; the guard turns that into a status
    // with the given text.
    return lib::guard_allocation("literal display allocation failed", [&] {
        display.reserve(static_cast<size_t>(*length));
        display.append("literal:");
        display.append(quoted);
        display.append("^^");
        display.append(iri);
        // The test is on presence, here as in the length, so a language that is present but empty
        // still adds the "@".
        if (language) {
            display.push_back('@');
            display.append(*language);
        }
    });
}

namespace {

// The keys are not compared, because the caller asks only about candidates whose keys are equal.
bool same_literal_metadata(const SourceLiteralCandidate& a, const SourceLiteralCandidate& b) {
    return a.display == b.display && a.data_identity == b.data_identity && a.lexical_form == b.lexical_form &&
           a.datatype_iri == b.datatype_iri && a.language == b.language;
}

}  // namespace

EncodedResult<SourceLiteralSymbols> number_source_literals(std::vector<SourceLiteralCandidate>&& candidates,
                                                           NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    using lib::encoded_resource_limit_error;
    TW_TRY_STATUS(charge_named_class_sort(budget, candidates.size()));
    TW_TRY_STATUS(lib::guard_allocation("source-literal deduplication allocation failed", [&] {
        // A stable sort keeps candidates with equal keys in the order they were collected, so the
        // first one collected is the one that is kept.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const SourceLiteralCandidate& a, const SourceLiteralCandidate& b) {
                             return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(),
                                                                 b.key.end());
                         });
    }));
    std::vector<SourceLiteralCandidate> kept;
    TW_TRY_STATUS(lib::reserve_exact(kept, candidates.size(), "source-literal deduplication allocation failed"));
    for (SourceLiteralCandidate& candidate : candidates) {
        // Equal keys are neighbours after the sort, so comparing with the last kept candidate
        // finds every repeat.
        if (!kept.empty() && kept.back().key == candidate.key) {
            // A repeat is dropped only if it says the same as the kept one; otherwise the result
            // would depend on which came first.
            if (!same_literal_metadata(kept.back(), candidate))
                return common::fail(encoded_invariant_error("source-literal key has conflicting metadata"));
            continue;
        }
        kept.push_back(std::move(candidate));
    }
    candidates.clear();

    SourceLiteralSymbols out;
    std::vector<literals::DataIdentityKey> keys;
    for (const SourceLiteralCandidate& candidate : kept) {
        // A literal without a data identity adds no data value, but it still gets its own literal
        // symbol further down.
        if (!candidate.data_identity) continue;
        auto owned = common::checked_add(uint64_t{candidate.data_identity->size()}, 24);
        if (!owned) return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *owned));
        TW_TRY_STATUS(lib::reserve_one_more(keys, "data-value key allocation failed"));
        // The identity is copied and not moved, because the literal loop needs the candidate's own
        // copy to look up its value.
        TW_TRY_STATUS(
            lib::guard_allocation("data-value key allocation failed", [&] { keys.push_back(*candidate.data_identity); }));
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, keys.size()));
    // Literals that denote the same value share one symbol: the identities B, A, B sort and merge
    // to A, B and are numbered 0 and 1.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const uint64_t m = keys.size();
    // The limit applies to distinct values, so it can be tested only after the repeats are gone.
    TW_TRY_STATUS(check_named_class_limit(m, budget.limits.data_value_symbol_count, "data-value symbol count"));
    const auto value_bytes = common::checked_mul(m, 56);
    if (!value_bytes) return common::fail(encoded_resource_limit_error("data-value symbol output overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *value_bytes));
    TW_TRY_STATUS(lib::reserve_exact(out.data_values.values, m, "data-value symbol output allocation failed"));
    for (uint64_t j = 0; j < m; ++j) {
        if (j > UINT32_MAX) return common::fail(encoded_resource_limit_error("data-value symbol ID exceeds u32"));
        const literals::DataIdentityKey& key = keys[j];
        // The display is made while the key is still intact; the append below moves keys[j] away,
        // and the reference key names that same string.
        TW_TRY_ASSIGN(std::string display,
                      literals::data_value_display(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                                                   budget));
        out.data_values.values.push_back(
            rules::SymbolValue{std::move(keys[j]), std::move(display), static_cast<uint32_t>(j), false, false});
    }
    keys.clear();

    const uint64_t k = kept.size();
    const auto literal_bytes = common::checked_mul(k, 136);
    if (!literal_bytes) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *literal_bytes));
    // Room for all three outputs is reserved before the loop, so the appends in it do not have to
    // grow a vector.
    TW_TRY_STATUS(lib::reserve_exact(out.source_literals.values, k, "source-literal symbol output allocation failed"));
    TW_TRY_STATUS(lib::reserve_exact(out.data_identity, k, "source data-identity mapping allocation failed"));
    TW_TRY_STATUS(lib::reserve_exact(out.seeds, k, "source literal semantic seed allocation failed"));
    for (uint64_t i = 0; i < k; ++i) {
        if (i > UINT32_MAX) return common::fail(encoded_resource_limit_error("source-literal symbol ID exceeds u32"));
        SourceLiteralCandidate& candidate = kept[i];
        // Keeps its default value for a literal without a data identity, so the mapping still has
        // an entry at that literal's position.
        SourceDataIdentity identity;
        if (candidate.data_identity) {
            TW_TRY_ASSIGN(uint32_t value,
                          find_data_value_symbol_id(budget, out.data_values.values, *candidate.data_identity));
            identity = value;
        }
        // The vector has room already, but copying the key bytes into a new string can still
        // allocate, hence the guard.
        TW_TRY_STATUS(lib::guard_allocation("source-literal symbol output allocation failed", [&] {
            out.source_literals.values.push_back(
                rules::SymbolValue{std::string(candidate.key.begin(), candidate.key.end()),
                                   std::move(candidate.display), static_cast<uint32_t>(i), false, false});
        }));
        out.data_identity.push_back(identity);
        // The candidate's text is moved out as the last step, after its key, display and identity
        // have been used; kept is not read again for this literal.
        out.seeds.push_back(LiteralSemanticSeed{std::move(candidate.lexical_form), std::move(candidate.datatype_iri),
                                                std::move(candidate.language)});
    }
    return out;
}

template EncodedResult<SourceLiteralSymbols> assign_source_literal_symbols<ByteView>(const EncodedView<ByteView>&,
                                                                                     const SliceSymbolContext&,
                                                                                     std::span<const uint32_t>,
                                                                                     NamedClassBudget&);
template EncodedResult<std::optional<AssertionLiteral>> resolve_assertion_literal<ByteView>(
    const EncodedView<ByteView>&, const rules::SymbolDomain&, std::span<const SourceDataIdentity>, uint32_t,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
