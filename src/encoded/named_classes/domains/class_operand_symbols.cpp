// The view-independent parts of the class operand lookups.
#include "encoded/named_classes/domains/class_operand_symbols.hpp"

namespace tarnwick::encoded::named_classes::domains {

// Shared constructor, so that the literal lookup template reports a missing signature entry with
// one wording.
EncodedError atomic_class_operand_absent_error() {
    return lib::encoded_invariant_error("atomic class operand is absent from the class signature");
}

EncodedResult<ClassOperand> generated_class_operand(std::span<const rules::SymbolValue> class_expressions,
                                                    const GeneratedClassDefinition& definition,
                                                    NamedClassBudget& budget) {
    // Views the definition's own key bytes as text without copying them, so the definition must
    // stay alive and unchanged during the search.
    const std::string_view key(reinterpret_cast<const char*>(definition.generated_key.data()),
                               definition.generated_key.size());
    TW_TRY_ASSIGN(uint32_t symbol, lookup_named_class_symbol(class_expressions, key, budget,
                                                             "generated class symbol disappeared",
                                                             "generated class ID exceeds u32"));
    // A generated class is referred to positively; polarity was already settled when the
    // definition was chosen.
    return ClassOperand{symbol, false};
}

EncodedResult<ClassOperand> generated_class_operand(std::span<const rules::SymbolValue> class_expressions,
                                                    const GeneratedClassDefinition& definition,
                                                    const GeneratedClassDefinitions& definitions,
                                                    NamedClassBudget& budget) {
    // A recorded position saves the search; without one, the overload above finds the symbol by
    // key.
    const std::optional<uint64_t> position = definitions.symbol_position(definition, class_expressions);
    if (!position) return generated_class_operand(class_expressions, definition, budget);
    // Charged although nothing is searched, so budget use does not depend on which path ran.
    TW_TRY_STATUS(charge_named_class_work_units(budget, lib::lookup_work_units(class_expressions.size())));
    // The position is 64-bit but symbols are 32-bit: 4294967295 still passes, 4294967296 fails
    // here instead of wrapping to 0 in the cast.
    if (*position > UINT32_MAX)
        return common::fail(lib::encoded_resource_limit_error("generated class ID exceeds u32"));
    return ClassOperand{static_cast<uint32_t>(*position), false};
}

}  // namespace tarnwick::encoded::named_classes::domains
