// Entity symbols and their canonical keys. The key of an entity is byte for
// byte the canonical encoding of the Entity node that names it, so the order
// the validator already enforces on Entity nodes is the order of the symbol
// domain, and an entity is kept by one comparison with the last key kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoded/accessors.hpp"
#include "encoded/columns.hpp"
#include "encoded/symbols/budget.hpp"

namespace tarnwick::encoded::symbols {

using encoded::EntityKind;

struct EntitySymbol {
    std::string key;  // canonical entity key bytes
    std::string iri;
    std::string display;
    EntityKind kind = EntityKind::class_;
};

struct DeclaredEntity {
    std::string key;
    std::string iri;
    EntityKind kind = EntityKind::class_;
};

std::string_view entity_kind_name(EntityKind kind);
// The kind whose word is `word`, if any.
std::optional<EntityKind> entity_kind_from_word(std::string_view word);

EncodedStatus check_entity_iri_contract(std::string_view iri);
EncodedResult<EntitySymbol> build_entity_symbol(EntityKind kind, std::string_view iri, SymbolBudget& budget);
EncodedResult<std::string> copy_symbol_bytes(std::string_view bytes, SymbolBudget& budget, std::string_view message);
EncodedResult<EncodedComponent> require_component(const std::optional<EncodedComponent>& row, std::string_view label);

// Declaration order: kind word bytes, then IRI bytes.
bool declaration_less(EntityKind ka, std::string_view ia, EntityKind kb, std::string_view ib);

inline constexpr std::string_view kOwlThing = "http://www.w3.org/2002/07/owl#Thing";
inline constexpr std::string_view kOwlNothing = "http://www.w3.org/2002/07/owl#Nothing";
inline constexpr std::string_view kRdfsLiteral = "http://www.w3.org/2000/01/rdf-schema#Literal";

// The kind of an Entity node's kind field: an enum scalar holding one of the
// six words. A byte that cannot be read is a mismatch.
template <class View>
EncodedResult<EntityKind> decode_entity_kind(const ResolvedComponent<View>& component) {
    const auto* scalar = std::get_if<ResolvedScalar<View>>(&component);
    if (scalar == nullptr || scalar->kind != ComponentKind::enumeration)
        return common::fail(lib::encoded_invariant_error("validated entity kind is not an enum"));
    std::optional<EntityKind> found;
    for (uint8_t k = 0; k <= 5 && !found; ++k) {
        const auto kind = static_cast<EntityKind>(k);
        const std::string_view word = entity_kind_name(kind);
        if (scalar->length != word.size()) continue;
        bool same = true;
        for (uint64_t j = 0; j < scalar->length && same; ++j) {
            uint8_t byte = 0;
            same = scalar->offset <= UINT64_MAX - j &&
                   View::read_byte(scalar->scalar_bytes, scalar->offset + j, byte) &&
                   byte == static_cast<uint8_t>(word[j]);
        }
        if (same) found = kind;
    }
    if (!found) return common::fail(lib::encoded_invariant_error("validated entity kind is no longer recognized"));
    return *found;
}

}  // namespace tarnwick::encoded::symbols
