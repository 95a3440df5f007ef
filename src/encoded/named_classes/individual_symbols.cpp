/*
 * Collects entity symbols one by one under the named-class budget, then numbers the collected list
 * and splits the result into a symbol domain and an individual signature. Staging checks the count
 * and pays for a symbol before the list changes, and numbering consumes the list, so all staging
 * must be finished first. The explicit instantiation at the end covers symbol assignment over
 * ByteView.
 */
#include "encoded/named_classes/individual_symbols.hpp"

namespace tarnwick::encoded::named_classes {

EncodedStatus stage_named_entity_symbol(std::vector<StagedSymbol>& staged, const EntitySymbol& entity,
                                        uint32_t entity_id, bool declared, uint64_t limit,
                                        std::string_view limit_name, std::string_view allocation,
                                        NamedClassBudget& budget) {
    // Tests the size the list would have: under a limit of 5, the fifth symbol passes and the
    // sixth fails.
    TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, limit, limit_name));
    // A symbol costs 64 + 56 bytes plus its key and display lengths, so a 40-byte key with a
    // 20-byte display costs 180. If a later charge fails, the earlier ones stay counted.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 64));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entity.key.size()));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entity.display.size()));
    TW_TRY_STATUS(lib::reserve_one_more(staged, allocation));
    // Room in the list is already reserved, but copying the key and display can still allocate,
    // hence the guard.
    return lib::guard_allocation(allocation, [&] {
        staged.push_back(StagedSymbol{StructuralKey(entity.key.begin(), entity.key.end()), entity.display,
                                      entity.generated, entity.query_local, entity_id,
                                      declared ? kOriginDeclared : kOriginNamed});
    });
}

EncodedResult<IndividualSymbols> number_individual_symbols(std::vector<StagedSymbol>&& staged,
                                                           NamedClassBudget& budget) {
    static constexpr SymbolNumberingWords kWords{"individual symbol key has conflicting metadata",
                                                 "individual symbol result allocation failed",
                                                 "individual signature allocation failed",
                                                 "individual symbol ID exceeds u32", true};
    // `staged` is given up here and must not be read afterwards.
    TW_TRY_ASSIGN(NumberedSymbols numbered, number_staged_symbols(std::move(staged), kWords, budget));
    IndividualSymbols out;
    out.domain.values = std::move(numbered.values);
    TW_TRY_STATUS(lib::reserve_exact(out.individual_signature, numbered.entities.size(),
                                     "individual signature allocation failed"));
    // The signature keeps the order of the numbered entities, one entry for each.
    for (const NumberedEntity& entity : numbered.entities)
        out.individual_signature.push_back(IndividualSignatureEntry{entity.symbol, entity.entity_id, entity.declared});
    return out;
}

template EncodedResult<IndividualSymbols> assign_individual_symbols<ByteView>(const EncodedView<ByteView>&,
                                                                              const SliceSymbolContext&,
                                                                              std::span<const uint32_t>,
                                                                              AnonymousScopeMaps, NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes
