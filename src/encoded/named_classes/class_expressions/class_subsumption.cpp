/*
 * Looks up a literal's id in the entity table and compares displays; its kind and negation go
 * unread, so the caller settles those first.
 */
#include "encoded/named_classes/class_expressions/class_subsumption.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

EncodedResult<bool> atomic_class_is(std::span<const EntitySymbol> entities, const ClassLiteral& literal,
                                    std::string_view display) {
    // In a table of three entities, id 3 already fails.
    if (literal.id >= entities.size())
        return common::fail(lib::encoded_invariant_error("atomic class entity ID is dangling"));
    return entities[literal.id].display == display;
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
