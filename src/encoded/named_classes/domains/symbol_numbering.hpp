// The staging of named entities and the last step every symbol domain of a
// slice shares: staged entries are sorted stably by key and numbered from 0
// in that order, and an entry whose key equals the last kept symbol's is
// dropped only when it says the same thing about the symbol (display and
// flags); otherwise the stage fails, because two different symbols would
// share one identity. The class and individual domains also write the
// signature row of every named entity they keep, and require a dropped
// entry to be a structural one (origin 2): a named entity is staged once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::domains {

// The messages of one domain.
struct SymbolNumberingWords {
    std::string_view conflict;              // "... symbol key has conflicting metadata"
    std::string_view result_allocation;     // "... symbol result allocation failed"
    std::string_view signature_allocation;  // empty: the domain keeps no signature
    std::string_view id_exceeds;            // "... symbol ID exceeds u32"
    bool dropped_must_be_structural = false;
};

// A kept named entity: its symbol, its entity and whether it is declared.
struct NumberedEntity {
    uint32_t symbol = 0;
    uint32_t entity_id = 0;
    bool declared = false;
    friend bool operator==(const NumberedEntity&, const NumberedEntity&) = default;
};

struct NumberedSymbols {
    std::vector<rules::SymbolValue> values;
    std::vector<NumberedEntity> entities;
};

inline constexpr uint8_t kOriginNamed = 0;
inline constexpr uint8_t kOriginDeclared = 1;
inline constexpr uint8_t kOriginStructural = 2;

// Stages an entity symbol (a named class or individual): the staging-list
// limit under `limit_name`, 64 + 56 + key + display owned bytes, then the
// entry ("{allocation}").
EncodedStatus stage_named_entity_symbol(std::vector<StagedSymbol>& staged, const EntitySymbol& entity,
                                        uint32_t entity_id, bool declared, uint64_t limit,
                                        std::string_view limit_name, std::string_view allocation,
                                        NamedClassBudget& budget);

// Consumes the staging list. The sort is charged n * ceil(log2 n) work
// units (n when n < 2) before it runs; each signature row 12 owned bytes.
// The staged entries' own bytes were charged when they were staged.
EncodedResult<NumberedSymbols> number_staged_symbols(std::vector<StagedSymbol>&& staged,
                                                     const SymbolNumberingWords& words, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::domains
