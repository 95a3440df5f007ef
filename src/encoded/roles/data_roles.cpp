// The data-property signature is the object-role signature without the
// inverse pass: the same builder, its own words and built-ins.
#include "encoded/roles/data_roles.hpp"

namespace tarnwick::encoded::roles {

using lib::encoded_invariant_error;

// Builds the numbered data-property signature, either from the entity symbols of a seed or from
// signatures of several slices. Both ways gather candidates, have them numbered by the shared
// builder, and end in build_data_property_signature, which finds the top and bottom ids and checks
// the result. This table gives the shared code its domain kind, prefix, built-in names and error
// texts. The entries are positional, so they must stay in the field order of SignatureWords.
const SignatureWords kDataPropertyWords = {
    &lib::kDataPropertyStage,
    rules::SymbolDomainKind::data_property,
    "data_property",
    "data_property:",
    kOwlTopDataProperty,
    kOwlBottomDataProperty,
    "canonical data-property key allocation failed",
    "data-property display allocation failed",
    "data-property display overflowed",
    "data-property allocation failed",
    "data-property result allocation failed",
    "data-property key has conflicting symbol metadata",
    "data-property symbol ID exceeds u32",
    "data-property symbol count exceeds its limit",
    "builtin data property disappeared",
    "data-property entity key disagrees with its display",
    "data-property program merge requires at least one slice",
    "data-property slice count exceeds its limit",
    "merged data-property count overflowed",
    "merged data-property allocation failed",
};

namespace {

// Expects the final numbering. Top and bottom are looked up afresh because their ids depend on the
// other keys: one new key sorting ahead of top moves it from 0 to 1.
EncodedResult<DataPropertySignature> build_data_property_signature(std::vector<rules::SymbolValue> numbered,
                                                                   lib::CompileBudget& budget,
                                                                   const SignatureLimits& limits) {
    DataPropertySignature out;
    out.symbols.values = std::move(numbered);
    // Refers to the list in its new place; numbered has been moved from and must not be read.
    const auto& symbols = out.symbols.values;
    TW_TRY_ASSIGN(out.top_data_property_id, lookup_builtin(symbols, kOwlTopDataProperty, budget, kDataPropertyWords));
    TW_TRY_ASSIGN(out.bottom_data_property_id,
                  lookup_builtin(symbols, kOwlBottomDataProperty, budget, kDataPropertyWords));
    // Taken after the two lookups, which also draw on the budget.
    out.work_used = budget.work;
    out.owned_bytes_used = budget.owned_bytes;
    out.manifest_byte_limit = limits.manifest_byte_limit;
    TW_TRY_STATUS(check_data_property_domain(out));
    return out;
}

EncodedStatus check_builtin_property(const DataPropertySignature& signature, uint32_t id, std::string_view iri) {
    const auto& symbols = signature.symbols.values;
    // Guards the indexing below.
    if (id >= symbols.size()) return common::fail(encoded_invariant_error("builtin data-property ID is dangling"));
    const std::string_view display(symbols[id].display);
    // The prefix test must come first, since substr throws when the display is shorter than the
    // prefix. The 14 characters of "data_property:" are dropped and the rest must equal the whole
    // IRI, so a longer name that merely begins with it fails.
    if (!display.starts_with(kDataPropertyWords.display_prefix) ||
        display.substr(kDataPropertyWords.display_prefix.size()) != iri)
        return common::fail(encoded_invariant_error("builtin data-property ID has the wrong identity"));
    return {};
}

}  // namespace

// The kind word goes into the key with the IRI, so the key says which kind of entity is meant.
EncodedResult<std::string> data_property_key(std::string_view iri, lib::CompileBudget& budget) {
    return entity_key(kDataPropertyWords.entity_kind_word, iri, budget, kDataPropertyWords.key_allocation);
}

EncodedResult<uint32_t> lookup_data_property_key(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                                 lib::CompileBudget& budget) {
    return lookup_symbol_key(symbols, key, budget, kDataPropertyWords.builtin_absent,
                             kDataPropertyWords.id_exceeds_u32);
}

// Accepts only a seed whose symbols are of the entity kind, and tests that before opening the
// budget.
EncodedResult<DataPropertySignature> compile_data_property_symbols(const symbols::EntitySeed& seed,
                                                                   const SignatureLimits& limits) {
    TW_TRY_STATUS(check_symbol_domain(seed.entity_symbols, rules::SymbolDomainKind::entity, "entity"));
    lib::CompileBudget budget{.stage = &lib::kDataPropertyStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    // The second list only fills a parameter of the shared gatherer and is not read afterwards.
    std::vector<rules::SymbolValue> candidates, none;
    TW_TRY_STATUS(
        gather_entity_candidates(seed.entity_symbols, candidates, budget, kDataPropertyWords, nullptr, none));
    // Both built-ins are added whether or not the seed names them, so a seed without data
    // properties still gives a signature where the later lookups succeed.
    TW_TRY_STATUS(push_builtin_candidate(candidates, kOwlTopDataProperty, budget, kDataPropertyWords));
    TW_TRY_STATUS(push_builtin_candidate(candidates, kOwlBottomDataProperty, budget, kDataPropertyWords));
    // Numbering must follow the last push, because ids come from the complete set of candidates.
    TW_TRY_ASSIGN(std::vector<rules::SymbolValue> numbered,
                  number_signature_candidates(candidates, budget, limits, kDataPropertyWords));
    return build_data_property_signature(std::move(numbered), budget, limits);
}

EncodedResult<DataPropertySignature> merge_data_property_slices(std::span<const DataPropertySignature> slices,
                                                                const SignatureLimits& limits) {
    lib::CompileBudget budget{.stage = &lib::kDataPropertyStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    // Holds pointers to symbols and not copies, so the slices must stay alive and unchanged until
    // numbering is done.
    std::vector<const rules::SymbolValue*> candidates;
    // No built-ins are pushed in a merge: the domain check passed here requires each slice to hold
    // both already.
    TW_TRY_STATUS(gather_merge_candidates(slices, limits, kDataPropertyWords, check_data_property_domain, budget,
                                          candidates));
    TW_TRY_ASSIGN(std::vector<rules::SymbolValue> numbered,
                  number_signature_candidates(candidates, budget, limits, kDataPropertyWords));
    return build_data_property_signature(std::move(numbered), budget, limits);
}

// Serves both as the final check of a new signature and as the entry check for slices in a merge.
// The symbol list is checked before the two built-in ids that point into it.
EncodedStatus check_data_property_domain(const DataPropertySignature& signature) {
    TW_TRY_STATUS(check_symbol_domain(signature.symbols, rules::SymbolDomainKind::data_property, "data-property"));
    TW_TRY_STATUS(check_builtin_property(signature, signature.top_data_property_id, kOwlTopDataProperty));
    return check_builtin_property(signature, signature.bottom_data_property_id, kOwlBottomDataProperty);
}

}  // namespace tarnwick::encoded::roles
