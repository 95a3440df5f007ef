/*
 * Turns the structural keys of class expressions into staged symbol entries, and the finished
 * staged list into the numbered domain with its class signature. A display built here is a
 * constructor prefix followed by the hex SHA-256 of the key, so its length does not grow with the
 * expression. The template in the header drives the steps: it appends to one staged vector and
 * then gives that vector up for numbering, so nothing can be staged afterwards. Charges come ahead
 * of the allocations they pay for, and the first failure ends the step with its error.
 */
#include "encoded/named_classes/domains/class_expression_symbols.hpp"

#include "common/checked.hpp"
#include "common/sha256.hpp"

namespace tarnwick::encoded::named_classes::domains {

std::string_view selected_class_expression_prefix(uint16_t tag) {
    // The seed table stops short of DataExactCardinality, which no seed
    // carries; a document node of that constructor may still be selected.
    if (tag == static_cast<uint16_t>(NodeTag::DataExactCardinality)) return "DataExactCardinality:";
    return class_expression_constructor_prefix(tag);
}

EncodedStatus stage_class_expression_key(std::vector<StagedSymbol>& staged, CanonicalBytes&& key, uint16_t tag,
                                         NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_work_units(budget, key.size()));
    const std::string_view prefix = selected_class_expression_prefix(tag);
    // An empty prefix is how the lookup reports a tag without a supported constructor, so it must
    // be caught here before a display is made from the digest alone.
    if (prefix.empty())
        return common::fail(lib::encoded_invariant_error("selected class expression has an unsupported constructor"));
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. "DataExactCardinality:" has 21
    // characters, so its display takes 85.
    const uint64_t display_length = prefix.size() + 64;
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, display_length));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 64));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
    StagedSymbol entry;
    TW_TRY_STATUS(lib::guard_allocation("class-expression display allocation failed", [&] {
        entry.display.reserve(static_cast<size_t>(display_length));
        entry.display.append(prefix);
        // The digest must be taken while the key is still in place, because the key is moved into
        // the entry just below.
        append_hex_sha256(entry.display, common::sha256_digest(std::span<const uint8_t>(key)));
    }));
    entry.key = std::move(key);
    entry.origin = kOriginStructural;
    // Room is made through the status-returning helper first, so running out of memory surfaces as
    // an error result and not as an exception from push_back.
    TW_TRY_STATUS(lib::reserve_one_more(staged, "class-expression symbol allocation failed"));
    staged.push_back(std::move(entry));
    return {};
}

EncodedStatus stage_definition_classes(std::vector<StagedSymbol>& staged,
                                       std::span<const GeneratedClassDefinition> definitions,
                                       NamedClassBudget& budget) {
    const uint64_t limit = budget.limits.class_expression_symbol_count;
    for (const GeneratedClassDefinition& definition : definitions) {
        // A definition with neither source nodes nor class seeds has had no entry staged for its
        // own key from those, so it gets one here, on top of the generated entry below. Such a
        // definition adds two entries, others add one.
        if (definition.source_nodes.empty() && definition.class_seeds.empty()) {
            if (definition.root_nodes.empty())
                return common::fail(lib::encoded_invariant_error("synthetic class definition lost its owning root"));
            TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, limit, "synthetic class symbol count"));
            TW_TRY_STATUS(charge_named_class_work_units(budget, definition.key.size()));
            const std::string_view prefix =
                definition.is_intersection ? "ObjectIntersectionOf:" : "ObjectUnionOf:";
            // The fixed part covers the prefix, the hex digest and 120 further bytes. For an
            // intersection that is 21 + 64 + 120 = 205, so a key of 100 bytes charges 305. The
            // checked addition turns an overflow into a limit error instead of a small wrapped
            // charge.
            auto owned = common::checked_add(prefix.size() + 64 + 120, uint64_t{definition.key.size()});
            if (!owned)
                return common::fail(lib::encoded_resource_limit_error("synthetic class symbol ownership overflowed"));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *owned));
            StagedSymbol entry;
            TW_TRY_STATUS(lib::guard_allocation("synthetic class display allocation failed", [&] {
                entry.display.reserve(prefix.size() + 64);
                entry.display.append(prefix);
                append_hex_sha256(entry.display, common::sha256_digest(std::span<const uint8_t>(definition.key)));
            }));
            TW_TRY_STATUS(lib::guard_allocation("synthetic class symbol allocation failed", [&] {
                // Copied, not moved: the definitions are read through a const span and stay as
                // they were.
                entry.key = definition.key;
                entry.origin = kOriginStructural;
                staged.push_back(std::move(entry));
            }));
        }
        // Checked again because a synthetic entry may just have taken a place. With a limit of 10
        // and 9 entries staged, the synthetic one fits and the generated one fails.
        TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, limit, "generated class symbol count"));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 64));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, definition.generated_key.size()));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, definition.generated_display.size()));
        TW_TRY_STATUS(lib::guard_allocation("generated class symbol allocation failed", [&] {
            staged.push_back(StagedSymbol{
                {}, {}, true, false, std::nullopt, kOriginStructural,
                StagedSymbol::Borrowed{structural_key_text(definition.generated_key), definition.generated_display}});
        }));
    }
    return {};
}

EncodedResult<ClassExpressionSymbols> number_class_expression_symbols(std::vector<StagedSymbol>&& staged,
                                                                      NamedClassBudget& budget) {
    static constexpr SymbolNumberingWords kWords{"class-expression symbol key has conflicting metadata",
                                                 "class-expression symbol result allocation failed",
                                                 "class signature allocation failed",
                                                 "class-expression symbol ID exceeds u32", true};
    TW_TRY_ASSIGN(NumberedSymbols numbered, number_staged_symbols(std::move(staged), kWords, budget));
    ClassExpressionSymbols out;
    out.domain.values = std::move(numbered.values);
    TW_TRY_STATUS(lib::reserve_exact(out.class_signature, numbered.entities.size(), "class signature allocation failed"));
    // The rows keep the order of the numbered entities and are not sorted here, so the ascending
    // order promised for the signature rests on number_staged_symbols.
    for (const NumberedEntity& entity : numbered.entities)
        out.class_signature.push_back(ClassSignatureEntry{entity.symbol, entity.entity_id, entity.declared});
    return out;
}

// The header declares this instantiation extern, so units that use the byte view link against this
// one. The two parameter lists must change together.
template EncodedResult<ClassExpressionSymbols> assign_class_expression_symbols<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const uint32_t>, AnonymousScopeMaps,
    GeneratedClassDefinitions, NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
