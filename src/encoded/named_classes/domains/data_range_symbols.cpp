/*
 * Builds the list of data-range symbols in stages and turns generated data definitions into
 * clauses. Named datatypes and seeds are staged first, structural atoms picked by the header's
 * template are added one by one, and the finishing step appends the fresh datatypes and numbers
 * everything. The stages share one growing vector and one budget, and numbering consumes the
 * vector, so nothing can be staged after it. Clause building runs separately, once a definition's
 * fresh datatype and operands have been resolved to symbols.
 */
#include "encoded/named_classes/domains/data_range_symbols.hpp"

#include "common/sha256.hpp"

namespace tarnwick::encoded::named_classes::domains {

using data_ranges::DataBooleanClause;
using data_ranges::DatatypeBooleanDefinition;
using data_ranges::push_data_boolean_clause;

// Walks all entities of the context once, then the three seed sources. On failure the entries
// staged so far remain in the vector, so the caller should drop it.
EncodedStatus stage_named_and_seeded_data_ranges(std::vector<StagedSymbol>& staged,
                                                 const SliceSymbolContext& context,
                                                 std::span<const uint32_t> reachable_entity_ids,
                                                 std::span<const GeneratedClassDefinition> class_definitions,
                                                 std::span<const GeneratedDataDefinition> data_definitions,
                                                 std::span<const DatatypeBooleanDefinition> datatype_booleans,
                                                 NamedClassBudget& budget) {
    // The reachability list does not change during the walk, so the price of one lookup in it is
    // computed once and charged again for each entity.
    const uint64_t search = lib::lookup_work_units(reachable_entity_ids.size());
    for (const EntitySymbol& entity : context.entities()) {
        // Both charges come before the filters: an entity that is no datatype or is not kept costs
        // the same as one that is staged. Moving them below the filters would change when a budget
        // runs out.
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_STATUS(charge_named_class_work_units(budget, search));
        if (!display_has_prefix(entity.display, kDatatypePrefix)) continue;
        if (!is_retained_signature_symbol(context.semantic_entity_ids, entity, reachable_entity_ids)) continue;
        // Checks the size the list would have after the append, so with 9 entries staged the value
        // tested is 10. The addition is done in 64 bits.
        TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, budget.limits.data_range_symbol_count,
                                              "data-range symbol count"));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
        // Key and display are charged by length even though the entry takes them through its
        // borrowed part and leaves its own two strings empty.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entity.key.size()));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entity.display.size()));
        TW_TRY_STATUS(lib::guard_allocation("named data-range symbol allocation failed", [&] {
            staged.push_back(StagedSymbol{{}, {}, entity.generated, entity.query_local, std::nullopt, kOriginNamed,
                                          StagedSymbol::Borrowed{entity.key, entity.display}});
        }));
    }
    // Seeds go in without comparing them to earlier entries, so a range seeded by two definitions
    // is staged twice here and merges only at numbering.
    for (const GeneratedDataDefinition& definition : data_definitions)
        for (const DataRangeSeed& seed : definition.seeds) TW_TRY_STATUS(push_seeded_data_range(staged, seed, budget));
    for (const GeneratedClassDefinition& definition : class_definitions)
        for (const DataRangeSeed& seed : definition.data_seeds)
            TW_TRY_STATUS(push_seeded_data_range(staged, seed, budget));
    for (const DatatypeBooleanDefinition& definition : datatype_booleans)
        for (const DataRangeSeed& seed : definition.seeds) TW_TRY_STATUS(push_seeded_data_range(staged, seed, budget));
    return {};
}

// Takes over the key and derives a display from it: the constructor prefix of the tag followed by
// the key's SHA-256 in hex. The symbol count limit is not checked here; the caller does that
// before each call.
EncodedStatus stage_selected_data_range(std::vector<StagedSymbol>& staged, CanonicalBytes&& key, uint16_t tag,
                                        NamedClassBudget& budget) {
    // Pays one work unit per key byte before the digest is taken, since hashing reads the whole
    // key.
    TW_TRY_STATUS(charge_named_class_work_units(budget, key.size()));
    TW_TRY_ASSIGN(std::string_view prefix, data_range_constructor_prefix(tag));
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. A 10-character prefix gives a display of
    // 74, and with the flat 56 the entry charges 130 owned bytes.
    const uint64_t display_length = uint64_t{prefix.size()} + 64;
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, display_length));
    StagedSymbol entry;
    TW_TRY_STATUS(lib::guard_allocation("data-range display allocation failed", [&] {
        entry.display.reserve(static_cast<size_t>(display_length));
        entry.display.append(prefix);
        // The digest has to be taken while the key is still in place; after the move below it
        // would hash a moved-from buffer.
        append_hex_sha256(entry.display, common::sha256_digest(std::span<const uint8_t>(key)));
    }));
    entry.key = std::move(key);
    return lib::guard_allocation("data-range symbol allocation failed", [&] { staged.push_back(std::move(entry)); });
}

// Has to be the last staging step, because a key added later could sort between earlier ones and
// shift their numbers.
EncodedResult<rules::SymbolDomain> finish_data_range_symbols(std::vector<StagedSymbol>&& staged,
                                                             std::span<const GeneratedDataDefinition> data_definitions,
                                                             NamedClassBudget& budget) {
    for (const GeneratedDataDefinition& definition : data_definitions) {
        TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, budget.limits.data_range_symbol_count,
                                              "generated data-range symbol count"));
        // Sums the parts with overflow checks and charges them in one go: a 40-byte key and a
        // 30-byte display cost 40 + 30 + 56 = 126. An overflow in either addition becomes an error
        // rather than a small wrapped charge.
        auto owned = common::checked_add(uint64_t{definition.generated_key.size()},
                                         uint64_t{definition.generated_display.size()});
        if (owned) owned = common::checked_add(*owned, 56);
        if (!owned) return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *owned));
        TW_TRY_STATUS(lib::guard_allocation("generated data-range symbol allocation failed", [&] {
            // The two flags mark the entry as generated and not query-local. Equal keys must agree
            // on such metadata, so changing them can turn a merge into a conflict.
            staged.push_back(StagedSymbol{
                {}, {}, true, false, std::nullopt, kOriginStructural,
                StagedSymbol::Borrowed{structural_key_text(definition.generated_key), definition.generated_display}});
        }));
    }
    static constexpr SymbolNumberingWords kWords{"data-range symbol key has conflicting metadata",
                                                 "data-range symbol result allocation failed", {},
                                                 "data-range symbol ID exceeds u32", false};
    TW_TRY_ASSIGN(NumberedSymbols numbered, number_staged_symbols(std::move(staged), kWords, budget));
    return rules::SymbolDomain{rules::SymbolDomainKind::data_range, std::move(numbered.values)};
}

// Picks clause shapes from polarity and constructor. For operands A, B and fresh G: a negative
// intersection gives A and B -> G, a positive union G -> A or B, a positive intersection G -> A
// and G -> B, a negative union A -> G and B -> G.
EncodedStatus push_generated_data_boolean_clauses(std::vector<DataBooleanClause>& clauses,
                                                  const GeneratedDataDefinition& definition,
                                                  DataRangeOperand generated,
                                                  const std::vector<DataRangeOperand>& operands,
                                                  NamedClassBudget& budget) {
    // Without operands or provenance the loops below would either emit nothing or emit a clause
    // with an empty side, so both cases are rejected first.
    if (operands.empty() || definition.provenance.empty())
        return common::fail(lib::encoded_invariant_error("generated data Boolean definition lost operands or provenance"));
    const bool negative = definition.polarity == DefinitionPolarity::negative;
    // A negative reading needs operands -> G, a positive one G -> operands;
    // an intersection splits the conjunctive side, a union the disjunctive.
    const bool one_clause = negative == definition.intersection;
    auto list_of = [](std::vector<DataRangeOperand>& out, std::span<const DataRangeOperand> items) {
        return lib::guard_allocation("data Boolean clause allocation failed",
                                     [&] { out.assign(items.begin(), items.end()); });
    };
    // Each digest gets its own full set of clauses. With two digests and three operands the split
    // form pushes six clauses, the single form two.
    for (const Digest& digest : definition.provenance) {
        if (one_clause) {
            // The lists are rebuilt for each digest because the push takes them by move; reusing
            // them would pass on moved-from vectors.
            std::vector<DataRangeOperand> all, single;
            TW_TRY_STATUS(list_of(all, operands));
            TW_TRY_STATUS(list_of(single, std::span(&generated, 1)));
            if (negative)
                TW_TRY_STATUS(push_data_boolean_clause(clauses, std::move(all), std::move(single), digest, true, budget));
            else
                TW_TRY_STATUS(push_data_boolean_clause(clauses, std::move(single), std::move(all), digest, true, budget));
            continue;
        }
        // Split form: each operand is paired with G alone, since putting them together in one
        // clause would state something weaker than the definition.
        for (const DataRangeOperand& operand : operands) {
            std::vector<DataRangeOperand> one, single;
            TW_TRY_STATUS(list_of(one, std::span(&operand, 1)));
            TW_TRY_STATUS(list_of(single, std::span(&generated, 1)));
            if (negative)
                TW_TRY_STATUS(push_data_boolean_clause(clauses, std::move(one), std::move(single), digest, true, budget));
            else
                TW_TRY_STATUS(push_data_boolean_clause(clauses, std::move(single), std::move(one), digest, true, budget));
        }
    }
    return {};
}

// Emits the byte-view code once in this unit, matching the extern declarations at the end of the
// header. A signature change has to be made in both places; other views instantiate from the
// header's definitions.
template EncodedResult<rules::SymbolDomain> assign_data_range_symbols<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const uint32_t>, AnonymousScopeMaps,
    std::span<const GeneratedClassDefinition>, std::span<const GeneratedDataDefinition>,
    std::span<const DatatypeBooleanDefinition>, NamedClassBudget&);
template EncodedResult<std::optional<DataRangeOperand>> resolve_defining_range_symbol<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, uint32_t,
    AnonymousScopeMaps, NamedClassBudget&);
template EncodedStatus emit_generated_data_boolean_definitions<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>,
    std::span<const GeneratedDataDefinition>, AnonymousScopeMaps, std::vector<DataBooleanClause>&,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
