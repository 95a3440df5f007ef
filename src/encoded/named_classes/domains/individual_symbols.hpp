// The individual symbol domain of one slice: the named individuals the
// slice keeps (semantically reachable or found by normalized reachability)
// and the anonymous individuals that class and property assertions name.
// An anonymous individual is keyed by its canonical bytes with its scope
// renamed through the slice's anonymous-scope maps, so the same individual
// seen from two slices, or twice in one, has one key; its display spells
// out the mapped scope and the local key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoded/named_classes/declared_signatures.hpp"
#include "encoded/named_classes/domains/symbol_numbering.hpp"
#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/symbols/reachability.hpp"

namespace tarnwick::encoded::named_classes::domains {

// The domain is tagged as the individual kind from the start, and number_individual_symbols
// replaces only its values, so the tag given here is the one that reaches callers.
struct IndividualSymbols {
    rules::SymbolDomain domain{rules::SymbolDomainKind::individual, {}};
    // Holds one entry per numbered entity, giving its individual symbol, its entity ID and whether
    // it was declared. The nominal collectors use it to translate entity IDs into individual
    // symbols.
    std::vector<IndividualSignatureEntry> individual_signature;
    friend bool operator==(const IndividualSymbols&, const IndividualSymbols&) = default;
};

// `normalized_entity_ids`: the strictly ascending entity IDs that normalized
// reachability collected.
template <class View>
EncodedResult<IndividualSymbols> assign_individual_symbols(const EncodedView<View>& view,
                                                           const SliceSymbolContext& context,
                                                           std::span<const uint32_t> normalized_entity_ids,
                                                           AnonymousScopeMaps maps, NamedClassBudget& budget);

// Appends the local key's bytes as lowercase hexadecimal, high nibble
// first; a byte the column no longer has is "anonymous-individual
// local-key byte disappeared".
template <class View>
EncodedStatus read_anonymous_local_key_hex(const ResolvedScalar<View>& local_key, std::string& display);

// ---- Shared parts of both views ---------------------------------------------------

// The numbered individual domain and its signature.
EncodedResult<IndividualSymbols> number_individual_symbols(std::vector<StagedSymbol>&& staged,
                                                           NamedClassBudget& budget);

// ---- Definitions ----------------------------------------------------------------

template <class View>
EncodedStatus read_anonymous_local_key_hex(const ResolvedScalar<View>& local_key, std::string& display) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (uint64_t k = 0; k < local_key.length; ++k) {
        uint8_t byte = 0;
        // The subtraction is tested first so that the sum cannot wrap. With an offset of
        // UINT64_MAX - 1 and k = 2 the sum would wrap to 0 and read an unrelated byte; the test
        // stops before that.
        if (local_key.offset > UINT64_MAX - k || !View::read_byte(local_key.scalar_bytes, local_key.offset + k, byte))
            return common::fail(lib::encoded_invariant_error("anonymous-individual local-key byte disappeared"));
        // The byte 0x4F becomes "4" and then "f", so a key of n bytes adds exactly 2n characters,
        // which is what the display length in stage_anonymous_individual counts on.
        display.push_back(kHex[byte >> 4]);
        display.push_back(kHex[byte & 0x0F]);
    }
    return {};
}

// The scalar of one field of an anonymous individual, re-checked.
template <class View>
EncodedResult<ResolvedScalar<View>> read_anonymous_individual_scalar(const EncodedView<View>& view, uint64_t row,
                                                                     std::string_view what,
                                                                     std::string_view not_scalar) {
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, row));
    TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(present, what));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
    // The pointer is null when the component resolved to something other than a scalar, such as a
    // node or a collection. The caller passes the error text so that the message names the field
    // concerned.
    const auto* scalar = std::get_if<ResolvedScalar<View>>(&resolved);
    if (scalar == nullptr) return common::fail(lib::encoded_invariant_error(not_scalar));
    return *scalar;
}

// The staged symbol of one anonymous individual assertion operand.
template <class View>
EncodedResult<StagedSymbol> stage_anonymous_individual(const EncodedView<View>& view, uint32_t node_id,
                                                       AnonymousScopeMaps maps, NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    // The key comes from the canonical bytes of the whole node. The two fields are read again
    // below only to spell out the display.
    TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node_named_class(view, node_id, maps, 0, budget));
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // The next reads take the scope from the first field row and the local key from the row after
    // it. Two fields are required so that the second row still belongs to this node; a range that
    // runs backwards is refused before the arity is asked for.
    if (node.tag != static_cast<uint16_t>(NodeTag::AnonymousIndividual) || node.end_field_row < node.first_field_row ||
        node.arity() != 2)
        return common::fail(encoded_invariant_error("anonymous individual no longer has schema-2 shape"));
    TW_TRY_ASSIGN(ResolvedScalar<View> scope_field,
                  read_anonymous_individual_scalar(view, node.first_field_row, "anonymous-individual scope",
                                                   "anonymous-individual scope is not scalar"));
    // Exactly 32 bytes are required because the loop below fills the scope with that many,
    // whatever the length says.
    if (scope_field.kind != ComponentKind::bytes || scope_field.length != 32)
        return common::fail(encoded_invariant_error("anonymous-individual scope no longer has bytes32 shape"));
    TW_TRY_ASSIGN(ResolvedScalar<View> local_key,
                  read_anonymous_individual_scalar(view, node.first_field_row + 1, "anonymous-individual local key",
                                                   "anonymous-individual local key is not scalar"));
    // An empty local key is refused, so a display that gets built has at least two hexadecimal
    // digits after its second colon.
    if (local_key.kind != ComponentKind::bytes || local_key.length == 0)
        return common::fail(
            encoded_invariant_error("anonymous-individual local key no longer has nonempty bytes shape"));
    Scope scope{};
    for (uint64_t k = 0; k < 32; ++k)
        if (scope_field.offset > UINT64_MAX - k ||
            !View::read_byte(scope_field.scalar_bytes, scope_field.offset + k, scope[k]))
            return common::fail(encoded_invariant_error("anonymous-individual scope byte disappeared"));
    NamedClassCanonicalBudget canonical{budget};
    // The display must show the mapped scope, as the key does. With the raw scope, equal keys
    // could carry different displays, and numbering refuses a key with conflicting metadata.
    TW_TRY_ASSIGN(scope, replace_anonymous_scope(scope, maps, canonical));

    const uint64_t length = local_key.length;
    // Tests the bound by division, so that the doubling and the addition in the next step cannot
    // wrap.
    if (length > (UINT64_MAX - 75) / 2)
        return common::fail(lib::encoded_resource_limit_error("anonymous-individual display length overflowed"));
    // Two digits for each local-key byte, plus 75 fixed characters: 10 for "anonymous:", 64 for
    // the scope in hexadecimal and 1 for the second colon. A local key of 3 bytes gives 2 * 3 + 75
    // = 81.
    const uint64_t display_length = 2 * length + 75;
    if (length > UINT64_MAX - 32) return common::fail(err_named_class_work_overflowed());
    // One work unit for each byte turned into text, 32 of the scope and the rest of the local key,
    // so a 3-byte key costs 35.
    TW_TRY_STATUS(charge_named_class_work_units(budget, length + 32));
    // Charged before the reservation, so an exhausted budget stops the call before the display
    // memory is requested.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, display_length));
    StagedSymbol staged;
    TW_TRY_STATUS(lib::reserve_exact(staged.display, display_length, "anonymous-individual display allocation failed"));
    staged.display.append("anonymous:");
    append_hex_sha256(staged.display, scope);
    staged.display.push_back(':');
    TW_TRY_STATUS(read_anonymous_local_key_hex(local_key, staged.display));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 64));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
    staged.key = std::move(key);
    staged.origin = kOriginStructural;
    return staged;
}

// Gathers symbols in two passes into one staged list. The first walks the entity table for named
// individuals; the second walks the dispatched assertion roots for anonymous operands, collects
// their node IDs, and stages each distinct one. Both passes count against the same symbol limit,
// and numbering runs once over the combined list.
template <class View>
EncodedResult<IndividualSymbols> assign_individual_symbols(const EncodedView<View>& view,
                                                           const SliceSymbolContext& context,
                                                           std::span<const uint32_t> normalized_entity_ids,
                                                           AnonymousScopeMaps maps, NamedClassBudget& budget) {
    // The entity loop searches this list with std::binary_search, so it has to be in ascending
    // order.
    TW_TRY_ASSIGN(std::vector<uint32_t> declared,
                  build_declared_individual_signature(context.seed->declared_entities, budget));
    const uint64_t limit = budget.limits.individual_symbol_count;
    // The price of one search in the normalized IDs. Their number does not change during the loop,
    // so it is worked out once.
    const uint64_t search = lib::lookup_work_units(normalized_entity_ids.size());
    std::vector<StagedSymbol> staged;
    const std::span<const EntitySymbol> entities = context.entities();
    // Room for every entity at once (capacity is not charged; each staged
    // entry is).
    TW_TRY_STATUS(lib::reserve_exact(staged, std::min<uint64_t>(entities.size(), limit),
                                     "individual symbol allocation failed"));
    for (size_t id = 0; id < entities.size(); ++id) {
        // Both charges come before the filters, so entities that end up skipped are paid for too.
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_STATUS(charge_named_class_work_units(budget, search));
        const EntitySymbol& entity = entities[id];
        if (!display_has_prefix(entity.display, kNamedIndividualPrefix)) continue;
        if (!is_retained_signature_symbol(context.semantic_entity_ids, entity, normalized_entity_ids)) continue;
        const auto entity_id = static_cast<uint32_t>(id);
        // Declaration is only recorded as a flag and is no condition for staging: a retained
        // individual without a declaration still gets a symbol.
        const bool is_declared = std::binary_search(declared.begin(), declared.end(), entity_id);
        TW_TRY_STATUS(stage_named_entity_symbol(staged, entity, entity_id, is_declared, limit,
                                                "individual symbol count", "individual symbol allocation failed",
                                                budget));
    }

    // Node IDs are collected first and staged later, so that an individual named by several
    // assertions has its key and display built once.
    std::vector<uint32_t> selection;
    for (const symbols::DispatchedRoot root : context.seed->root_dispatch) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        // Fields that may hold an individual. Class and data property assertions are examined at
        // field 1 only, object property assertions at fields 1 and 2, because both of their ends
        // can be anonymous.
        uint64_t fields[2] = {1, 2};
        uint64_t count = 0;
        switch (symbols::dispatched_handler(root)) {
            case RootHandler::ClassAssertion:
            case RootHandler::DataPropertyAssertion: count = 1; break;
            case RootHandler::ObjectPropertyAssertion: count = 2; break;
            default: break;
        }
        // Other kinds of root leave the count at zero and are passed over before their node is
        // read.
        if (count == 0) continue;
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, symbols::dispatched_node_id(root)));
        for (uint64_t f = 0; f < count; ++f) {
            TW_TRY_ASSIGN(uint32_t operand, read_named_class_node_field(view, node.first_field_row, fields[f],
                                                                        "anonymous-individual assertion operand"));
            TW_TRY_ASSIGN(EncodedNode operand_node, read_node(view, operand));
            // Named individuals are skipped here because they enter through the entity loop above.
            if (operand_node.tag != static_cast<uint16_t>(NodeTag::AnonymousIndividual)) continue;
            // Four bytes for one u32 node ID, charged for repeats as well, since they are removed
            // only after the loop.
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
            TW_TRY_STATUS(lib::reserve_one_more(selection, "anonymous-individual node selection allocation failed"));
            selection.push_back(operand);
        }
    }
    // std::unique drops only neighbouring repeats, so the sort has to come first: 7, 3, 7 becomes
    // 3, 7, 7 and then 3, 7. It also makes the staging order independent of the order of the
    // roots.
    TW_TRY_STATUS(charge_named_class_sort(budget, selection.size()));
    std::sort(selection.begin(), selection.end());
    selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
    for (const uint32_t node_id : selection) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        // Node IDs start at 1 and the flags at 0, so node 5 uses flag 4. An ID of 0 would wrap to
        // UINT64_MAX and fail the size test, so it is skipped and no flag is read out of range.
        const uint64_t index = uint64_t{node_id} - 1;
        if (index >= context.semantic_node_flags.size() || context.semantic_node_flags[index] == 0) continue;
        // Counts named and anonymous symbols together and runs before the symbol is built, so one
        // over the limit costs no canonical bytes or display.
        TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, limit, "individual symbol count"));
        TW_TRY_ASSIGN(StagedSymbol anonymous, stage_anonymous_individual(view, node_id, maps, budget));
        TW_TRY_STATUS(lib::reserve_one_more(staged, "individual symbol allocation failed"));
        staged.push_back(std::move(anonymous));
    }
    return number_individual_symbols(std::move(staged), budget);
}

// ---- Byte-view instantiations ---------------------------------------------------

extern template EncodedResult<IndividualSymbols> assign_individual_symbols<ByteView>(const EncodedView<ByteView>&,
                                                                                     const SliceSymbolContext&,
                                                                                     std::span<const uint32_t>,
                                                                                     AnonymousScopeMaps,
                                                                                     NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
