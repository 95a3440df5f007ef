// Readers of Entity nodes and Declaration roots. They re-read what the
// column validator accepted and check again the exact shape they rely on: a
// mismatch is an invariant error, never undefined behaviour. They charge only
// the IRI copy, straight to the budget; callers feed that work to their
// pending counter afterwards so a reader never runs a checkpoint hook.
#pragma once

#include <cstdint>
#include <string>

#include "encoded/accessors.hpp"
#include "encoded/symbols/entity_symbols.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::symbols {

// Turns an Entity node, or a Declaration root that points to one, into owned symbol values.
// read_declaration_root follows its first field to an Entity node and hands over to
// read_entity_symbol, which decodes the kind, follows the second field to an IRI node and copies
// its text with copy_symbol_scalar. The kind, the copied text and the budget then go to
// build_entity_symbol. One SymbolBudget is passed by reference down the whole path, so charges
// from each level add up in it. The first failure returns at once.
template <class View>
EncodedResult<std::string> copy_symbol_scalar(const ResolvedScalar<View>& scalar, SymbolBudget& budget) {
    const uint64_t n = scalar.length;
    // Both charges come before the reservation, so a scalar over budget fails before memory is
    // taken for it. A 5-byte scalar is charged 5 units of work and 5 owned bytes.
    TW_TRY_STATUS(charge_symbol_work_direct(budget, n));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, n));
    std::string out;
    if (n == 0) return out;
    TW_TRY_STATUS(reserve_exact(out, n, "encoded scalar extraction allocation failed"));
    // A null pointer means the bytes cannot be had as one block, and the loop below then fetches
    // them one at a time.
    if (const uint8_t* p = contiguous_bytes<View>(scalar.scalar_bytes, scalar.offset, n)) {
        out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        return out;
    }
    for (uint64_t j = 0; j < n; ++j) {
        uint8_t byte = 0;
        // The first test keeps offset + j from wrapping round to a low address: with offset
        // UINT64_MAX - 1, j = 2 fails here before any read.
        if (scalar.offset > UINT64_MAX - j || !View::read_byte(scalar.scalar_bytes, scalar.offset + j, byte))
            return common::fail(lib::encoded_invariant_error("validated scalar byte disappeared"));
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

// Walks Entity row, kind scalar, IRI node, text scalar, testing each resolved alternative before
// using it. With first_field_row 10, the kind is read from row 10 and the IRI reference from row
// 11.
template <class View>
EncodedResult<EntitySymbol> read_entity_symbol(const EncodedView<View>& view, uint32_t node_id,
                                               SymbolBudget& budget) {
    using lib::encoded_invariant_error;
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // The row order is tested before arity(), so arity() is only asked of a range that does not
    // run backwards.
    if (node.tag != NodeTag::Entity || node.end_field_row < node.first_field_row || node.arity() != 2)
        return common::fail(encoded_invariant_error("entity node no longer has schema-2 shape"));

    TW_TRY_ASSIGN(auto kind_row, read_field_component(view, node.first_field_row));
    TW_TRY_ASSIGN(EncodedComponent kind_component, require_component(kind_row, "entity kind"));
    TW_TRY_ASSIGN(ResolvedComponent<View> kind_resolved, resolve_component(view, kind_component));
    if (!std::holds_alternative<ResolvedScalar<View>>(kind_resolved))
        return common::fail(encoded_invariant_error("entity kind field did not resolve to a scalar"));
    TW_TRY_ASSIGN(EntityKind kind, decode_entity_kind<View>(kind_resolved));

    // Keeps the + 1 below from wrapping to row 0, which would read some other node's field.
    if (node.first_field_row == UINT64_MAX)
        return common::fail(encoded_invariant_error("entity IRI field index overflowed"));
    TW_TRY_ASSIGN(auto iri_row, read_field_component(view, node.first_field_row + 1));
    TW_TRY_ASSIGN(EncodedComponent iri_component, require_component(iri_row, "entity IRI"));
    TW_TRY_ASSIGN(ResolvedComponent<View> iri_resolved, resolve_component(view, iri_component));
    const auto* iri_ref = std::get_if<ResolvedNode>(&iri_resolved);
    if (iri_ref == nullptr) return common::fail(encoded_invariant_error("entity IRI field did not resolve to a node"));

    TW_TRY_ASSIGN(EncodedNode iri_node, read_node(view, iri_ref->node_id));
    if (iri_node.tag != NodeTag::IRI || iri_node.end_field_row < iri_node.first_field_row || iri_node.arity() != 1)
        return common::fail(encoded_invariant_error("entity IRI node no longer has schema-2 shape"));
    TW_TRY_ASSIGN(auto text_row, read_field_component(view, iri_node.first_field_row));
    TW_TRY_ASSIGN(EncodedComponent text_component, require_component(text_row, "entity IRI text"));
    TW_TRY_ASSIGN(ResolvedComponent<View> text_resolved, resolve_component(view, text_component));
    const auto* text = std::get_if<ResolvedScalar<View>>(&text_resolved);
    if (text == nullptr) return common::fail(encoded_invariant_error("entity IRI text did not resolve to a scalar"));
    if (text->kind != ComponentKind::text)
        return common::fail(encoded_invariant_error("entity IRI component is not text"));

    // The copy waits until every shape check has passed, so a malformed node costs no copy charge.
    TW_TRY_ASSIGN(std::string iri, copy_symbol_scalar<View>(*text, budget));
    // The check runs on the owned copy, so it works the same whichever way the bytes were fetched.
    if (!utf8_well_formed(reinterpret_cast<const uint8_t*>(iri.data()), iri.size()))
        return common::fail(encoded_invariant_error("validated entity IRI is no longer UTF-8"));
    // The IRI contract is checked first thing by the builder, before it
    // charges anything.
    return build_entity_symbol(kind, iri, budget);
}

template <class View>
EncodedResult<DeclaredEntity> read_declaration_root(const EncodedView<View>& view, uint32_t node_id,
                                                    SymbolBudget& budget) {
    using lib::encoded_invariant_error;
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // Two fields are required although only the first is read here; the second is the annotation
    // set in the tag table.
    if (node.end_field_row < node.first_field_row || node.arity() != 2 || node.tag != NodeTag::Declaration)
        return common::fail(encoded_invariant_error("declaration root no longer has schema-2 shape"));
    TW_TRY_ASSIGN(auto entity_row, read_field_component(view, node.first_field_row));
    TW_TRY_ASSIGN(EncodedComponent entity_component, require_component(entity_row, "declaration entity"));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, entity_component));
    const auto* ref = std::get_if<ResolvedNode>(&resolved);
    if (ref == nullptr)
        return common::fail(encoded_invariant_error("declaration entity field did not resolve to a node"));
    TW_TRY_ASSIGN(EntitySymbol symbol, read_entity_symbol(view, ref->node_id, budget));
    // The symbol is a local, so its strings can be moved out instead of copied.
    return DeclaredEntity{std::move(symbol.key), std::move(symbol.iri), symbol.kind};
}

}  // namespace tarnwick::encoded::symbols
