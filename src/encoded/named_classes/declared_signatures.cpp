// Declared signatures, built-in lookups, compiled-root identities and the
// semantic-evidence visit step.
#include "encoded/named_classes/declared_signatures.hpp"

#include <algorithm>

namespace tarnwick::encoded::named_classes {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;

namespace {

// Both public signatures come from this one routine, which differs for them only in the kind
// string and the allocation message. The result is strictly ascending, as code that
// binary-searches it needs: matching entities with IDs 7, 3 and 7 give {3, 7}. No match gives an
// empty vector, not an error.
EncodedResult<std::vector<uint32_t>> build_declared_signature(std::span<const symbols::DeclaredEntityRecord> declared,
                                                              std::string_view kind, const char* allocation,
                                                              NamedClassBudget& budget) {
    std::vector<uint32_t> ids;
    for (const symbols::DeclaredEntityRecord& entity : declared) {
        // Charged before the kind test, so the cost follows the length of the declared list and
        // not the number of matches.
        TW_TRY_STATUS(charge_named_class_work(budget));
        if (entity.kind != kind) continue;
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
        TW_TRY_STATUS(lib::push_or_fail(ids, entity.entity_id, allocation));
    }
    // Charged on the count that still includes duplicates, because that is what the sort handles.
    // The sort must come first, since std::unique drops only adjacent equals.
    TW_TRY_STATUS(charge_named_class_sort(budget, ids.size()));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

EncodedResult<uint32_t> find_display(std::span<const rules::SymbolValue> symbols, std::string_view display,
                                     const char* missing) {
    for (const rules::SymbolValue& symbol : symbols)
        if (symbol.display == display) return symbol.identifier;
    return common::fail(encoded_invariant_error(missing));
}

}  // namespace

EncodedResult<std::vector<uint32_t>> build_declared_class_signature(
    std::span<const symbols::DeclaredEntityRecord> declared, NamedClassBudget& budget) {
    return build_declared_signature(declared, "class", "declared-class signature allocation failed", budget);
}

EncodedResult<std::vector<uint32_t>> build_declared_individual_signature(
    std::span<const symbols::DeclaredEntityRecord> declared, NamedClassBudget& budget) {
    return build_declared_signature(declared, "named_individual", "declared-individual signature allocation failed",
                                    budget);
}

EncodedResult<uint32_t> find_required_builtin_class(std::span<const rules::SymbolValue> symbols,
                                                    std::string_view display) {
    return find_display(symbols, display, "named-class signature is missing a required built-in class");
}

EncodedResult<uint32_t> find_universal_data_range(std::span<const rules::SymbolValue> symbols) {
    return find_display(symbols, kRdfsLiteralDisplay, "data-range signature is missing the universal data range");
}

EncodedStatus push_compiled_root_identity(std::vector<Digest>& identities, uint64_t& compiled_roots,
                                          const Digest& identity, NamedClassBudget& budget) {
    // Tested before the increment, so the counter cannot wrap to zero.
    if (compiled_roots == UINT64_MAX)
        return common::fail(encoded_resource_limit_error("named-class compiled-root count overflowed"));
    // A failure in the charge or the append below leaves the counter one ahead of the identities
    // added.
    ++compiled_roots;
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 32));
    return lib::push_or_fail(identities, identity, "named-class compiled-root identity allocation failed");
}

EncodedStatus walk_semantic_evidence(uint32_t node_id, bool flag, std::span<uint8_t> bitmap, uint64_t node_count,
                                     SemanticEvidenceStack& stack) {
    // Node IDs start at 1 and index the bitmap at ID minus 1. With five nodes and a five-byte
    // bitmap, ID 5 uses byte 4, while 0 and 6 fail. The bitmap test guards that index if the node
    // count is larger than the span.
    if (node_id == 0 || node_id > node_count || node_id > bitmap.size())
        return common::fail(encoded_invariant_error("semantic-evidence child ID is dangling"));
    // Each flag value has its own bit, so a node can be entered once plain and once flagged. A
    // byte of 1 met with the flag set becomes 3, and the node is pushed a second time.
    const auto bit = static_cast<uint8_t>(flag ? SemanticEvidenceBit::reached_flagged : SemanticEvidenceBit::reached_plain);
    uint8_t& marks = bitmap[node_id - 1];
    // Ends the walk on nodes already entered with this flag, which is also what stops a cycle.
    if ((marks & bit) != 0) return {};
    marks |= bit;
    if (stack.entries.size() >= stack.capacity)
        return common::fail(encoded_invariant_error("semantic-evidence bounded stack overflowed"));
    return lib::push_or_fail(stack.entries, SemanticEvidenceEntry{node_id, flag},
                             "semantic-evidence stack allocation failed");
}

}  // namespace tarnwick::encoded::named_classes
