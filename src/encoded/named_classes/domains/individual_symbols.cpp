/*
 * Turns the staged individual symbols of a slice into its numbered individual domain and the
 * signature that links individual symbols to entity IDs. The numbering step consumes the staged
 * list and gives back both the symbol values and the entities among them; the values are moved
 * into the domain and the entities are copied, in the order received, into signature entries. The
 * assignment template that fills the staged list is instantiated here for the byte view.
 */
#include "encoded/named_classes/domains/individual_symbols.hpp"

namespace tarnwick::encoded::named_classes::domains {

EncodedResult<IndividualSymbols> number_individual_symbols(std::vector<StagedSymbol>&& staged,
                                                           NamedClassBudget& budget) {
    static constexpr SymbolNumberingWords kWords{"individual symbol key has conflicting metadata",
                                                 "individual symbol result allocation failed",
                                                 "individual signature allocation failed",
                                                 "individual symbol ID exceeds u32", true};
    TW_TRY_ASSIGN(NumberedSymbols numbered, number_staged_symbols(std::move(staged), kWords, budget));
    IndividualSymbols out;
    out.domain.values = std::move(numbered.values);
    // Reserving first turns a failed allocation into a status; the appends below then stay within
    // the capacity.
    TW_TRY_STATUS(lib::reserve_exact(out.individual_signature, numbered.entities.size(),
                                     "individual signature allocation failed"));
    for (const NumberedEntity& entity : numbered.entities)
        out.individual_signature.push_back(IndividualSignatureEntry{entity.symbol, entity.entity_id, entity.declared});
    return out;
}

template EncodedResult<IndividualSymbols> assign_individual_symbols<ByteView>(const EncodedView<ByteView>&,
                                                                              const SliceSymbolContext&,
                                                                              std::span<const uint32_t>,
                                                                              AnonymousScopeMaps, NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
