// Entity-symbol construction: the IRI contract, the canonical key and the
// display text, each byte accounted before it is owned.
#include "encoded/symbols/entity_symbols.hpp"

#include <array>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::symbols {

namespace {

// Indexed by the numeric value of EntityKind, and the index is cast back to a kind when a word is
// looked up. The words also go into the canonical keys, so a changed order or spelling changes
// both mappings or the key bytes.
constexpr std::array<std::string_view, 6> kKindWords = {
    "class", "datatype", "object_property", "data_property", "annotation_property", "named_individual",
};

EncodedError key_allocation_failed() {
    return lib::encoded_resource_limit_error("canonical entity key allocation failed");
}

EncodedError iri_contract_error() {
    return lib::encoded_view_invalid_error("encoded entity IRI violates the core model contract");
}

bool is_ascii_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Rejects controls and space, the ASCII delimiters in the switch, DEL with the C1 controls, and
// the Unicode noncharacters.
bool forbidden_code_point(uint32_t cp) {
    if (cp < 0x21) return true;
    switch (cp) {
        case 0x22: case 0x3C: case 0x3E: case 0x5C: case 0x5E: case 0x60: case 0x7B: case 0x7C: case 0x7D:
            return true;
        default:
            break;
    }
    if (cp >= 0x7F && cp <= 0x9F) return true;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
    // Masking to the low 16 bits tests the last two code points of every plane at once: 0x1FFFE
    // becomes 0xFFFE.
    return (cp & 0xFFFF) == 0xFFFE || (cp & 0xFFFF) == 0xFFFF;
}

// Decodes one code point of well-formed UTF-8 at `i`; false on malformed
// input, which the contract treats as a violation.
bool next_code_point(std::string_view s, size_t& i, uint32_t& cp) {
    // The caller must keep i below the size, since this byte is read unchecked.
    const auto b0 = static_cast<uint8_t>(s[i]);
    // The lead byte's high bits give the length; a stray continuation byte such as 0x80 matches no
    // pattern and gives 0.
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || s.size() - i < len) return false;
    // The lead bits alone would let through the overlong pair C0 80, so the whole sequence is
    // checked before its bits are used.
    if (!utf8_well_formed(reinterpret_cast<const uint8_t*>(s.data() + i), len)) return false;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0xE9.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3Fu);
    i += len;
    return true;
}

// Appends under the budget: every byte is accounted before the buffer grows.
EncodedStatus append_byte(std::string& out, uint8_t byte, SymbolBudget& budget) {
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, 1));
    if (!push_or_fail(out, static_cast<char>(byte), "canonical entity key allocation failed").ok())
        return common::fail(key_allocation_failed());
    return {};
}

// Writes seven bits at a time, lowest first, with the high bit set while more follow: 300 becomes
// AC 02. The loop tests at the end so that zero still writes one byte.
EncodedStatus append_leb128(std::string& out, uint64_t value, SymbolBudget& budget) {
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        TW_TRY_STATUS(append_byte(out, byte, budget));
    } while (value != 0);
    return {};
}

EncodedStatus append_bytes(std::string& out, std::string_view bytes, SymbolBudget& budget) {
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, bytes.size()));
    try {
        out.append(bytes);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(key_allocation_failed());
    }
    return {};
}

}  // namespace

std::string_view entity_kind_name(EntityKind kind) { return kKindWords[static_cast<size_t>(kind)]; }

std::optional<EntityKind> entity_kind_from_word(std::string_view word) {
    for (size_t k = 0; k < kKindWords.size(); ++k)
        if (kKindWords[k] == word) return static_cast<EntityKind>(k);
    return std::nullopt;
}

// Makes three passes: the scheme before the first colon, then every code point, then the percent
// escapes. An empty IRI fails at once because it has no colon.
EncodedStatus check_entity_iri_contract(std::string_view iri) {
    const size_t colon = iri.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(static_cast<uint8_t>(iri[0])))
        return common::fail(iri_contract_error());
    for (size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<uint8_t>(iri[i]);
        if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return common::fail(iri_contract_error());
    }
    // The step is left out because next_code_point moves i past the whole sequence.
    for (size_t i = 0; i < iri.size();) {
        uint32_t cp = 0;
        if (!next_code_point(iri, i, cp) || forbidden_code_point(cp)) return common::fail(iri_contract_error());
    }
    for (size_t i = 0; i < iri.size(); ++i) {
        if (iri[i] != '%') continue;
        // The length test comes first, so a percent sign in the last two bytes fails before the
        // digits are read.
        if (iri.size() - i < 3 || !is_hex_digit(static_cast<uint8_t>(iri[i + 1])) ||
            !is_hex_digit(static_cast<uint8_t>(iri[i + 2])))
            return common::fail(iri_contract_error());
        i += 2;
    }
    return {};
}

// The contract is checked before anything is charged. A class with a 20-byte IRI then charges 23
// bytes of scratch, 33 of key, 26 of display and 20 of IRI copy, 102 in all.
EncodedResult<EntitySymbol> build_entity_symbol(EntityKind kind, std::string_view iri, SymbolBudget& budget) {
    TW_TRY_STATUS(check_entity_iri_contract(iri));
    const std::string_view word = entity_kind_name(kind);
    // The key is the canonical bytes of the Entity node: its tag, the kind
    // word as an enum, then the IRI node (tag and text) as a node component.
    // Tags below 128 are their own one-byte LEB128.
    auto byte = [](auto named) { return static_cast<uint8_t>(named); };
    // The IRI node is built apart because the key must hold its encoded length before its bytes.
    std::string scratch;
    TW_TRY_STATUS(append_byte(scratch, byte(NodeTag::IRI), budget));
    TW_TRY_STATUS(append_byte(scratch, byte(ComponentKind::text), budget));
    TW_TRY_STATUS(append_leb128(scratch, iri.size(), budget));
    TW_TRY_STATUS(append_bytes(scratch, iri, budget));

    EntitySymbol symbol;
    symbol.kind = kind;
    TW_TRY_STATUS(append_byte(symbol.key, byte(NodeTag::Entity), budget));
    TW_TRY_STATUS(append_byte(symbol.key, byte(ComponentKind::enumeration), budget));
    TW_TRY_STATUS(append_leb128(symbol.key, word.size(), budget));
    TW_TRY_STATUS(append_bytes(symbol.key, word, budget));
    TW_TRY_STATUS(append_byte(symbol.key, byte(ComponentKind::node), budget));
    TW_TRY_STATUS(append_leb128(symbol.key, scratch.size(), budget));
    TW_TRY_STATUS(append_bytes(symbol.key, scratch, budget));
    // Drops the buffer before the display and IRI are allocated; its bytes stay charged.
    scratch = std::string();

    auto display_length = common::checked_add(word.size() + 1, iri.size());
    if (!display_length) return common::fail(lib::encoded_resource_limit_error("entity display length overflowed"));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, *display_length));
    // With the full length reserved, the three appends below need no further allocation and so no
    // handler of their own.
    TW_TRY_STATUS(reserve_exact(symbol.display, *display_length, "entity display allocation failed"));
    symbol.display.append(word);
    symbol.display.push_back(':');
    symbol.display.append(iri);

    TW_TRY_ASSIGN(symbol.iri, copy_symbol_bytes(iri, budget, "entity IRI allocation failed"));
    return symbol;
}

// Empty input charges zero bytes and skips the reservation.
EncodedResult<std::string> copy_symbol_bytes(std::string_view bytes, SymbolBudget& budget, std::string_view message) {
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, bytes.size()));
    std::string out;
    if (!bytes.empty()) {
        TW_TRY_STATUS(reserve_exact(out, bytes.size(), message));
        out.assign(bytes);
    }
    return out;
}

EncodedResult<EncodedComponent> require_component(const std::optional<EncodedComponent>& row,
                                                  std::string_view label) {
    if (!row) return common::fail(component_disappeared_error(label));
    return *row;
}

// Compares the words, not the enum values or keys. Here annotation_property comes before class,
// while in key order the length byte comes first and puts class (5) before annotation_property
// (19).
bool declaration_less(EntityKind ka, std::string_view ia, EntityKind kb, std::string_view ib) {
    const std::string_view wa = entity_kind_name(ka);
    const std::string_view wb = entity_kind_name(kb);
    if (wa != wb) return wa < wb;
    return ia < ib;
}

}  // namespace tarnwick::encoded::symbols
