// Small services the named-class driver and its stages call at fixed
// points: the declared-class and declared-individual signatures, the
// lookups of the built-ins every named-class program needs (owl:Thing and
// owl:Nothing among the class-expression symbols, rdfs:Literal among the
// data-range symbols), the list of compiled-root identities, and the visit
// step of the semantic-evidence walk, which keeps the walk's depth on a
// stack the driver bounds instead of the native one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

// The entity IDs of the declared entities of kind exactly "class"
// (resp. "named_individual"), ascending and unique. One work unit per
// declared entity, four owned bytes per collected ID, the sort charged
// n * ceil(log2 n).
EncodedResult<std::vector<uint32_t>> build_declared_class_signature(
    std::span<const symbols::DeclaredEntityRecord> declared, NamedClassBudget& budget);
EncodedResult<std::vector<uint32_t>> build_declared_individual_signature(
    std::span<const symbols::DeclaredEntityRecord> declared, NamedClassBudget& budget);

// The identifier of the first symbol whose display is exactly `display`
// (owl:Thing or owl:Nothing); "named-class signature is missing a required
// built-in class". A scan from the front; no charge.
EncodedResult<uint32_t> find_required_builtin_class(std::span<const rules::SymbolValue> symbols,
                                                    std::string_view display);
// The identifier of rdfs:Literal among the data-range symbols;
// "data-range signature is missing the universal data range".
EncodedResult<uint32_t> find_universal_data_range(std::span<const rules::SymbolValue> symbols);

// Counts and appends one compiled root's identity: the counter first
// ("named-class compiled-root count overflowed"), then 32 owned bytes, then
// the append ("named-class compiled-root identity allocation failed"). The
// compiled-root limit is the driver's to check.
EncodedStatus push_compiled_root_identity(std::vector<Digest>& identities, uint64_t& compiled_roots,
                                          const Digest& identity, NamedClassBudget& budget);

// ---- Semantic evidence ------------------------------------------------------------

// Bits of a node's byte in the evidence bitmap.
enum class SemanticEvidenceBit : uint8_t { reached_plain = 1, reached_flagged = 2, selected_root = 4 };

struct SemanticEvidenceEntry {
    uint32_t node_id = 0;
    bool flag = false;
    friend bool operator==(const SemanticEvidenceEntry&, const SemanticEvidenceEntry&) = default;
};

// A stack whose capacity the driver fixes when it creates it (twice the
// node count bounds the walk), reserved once.
struct SemanticEvidenceStack {
    std::vector<SemanticEvidenceEntry> entries;
    uint64_t capacity = 0;
};

// Enters node `node_id` with `flag` once: "semantic-evidence child ID is
// dangling" outside 1..node count; a node already reached with the flag is
// left alone; otherwise its bit is set and it is pushed ("semantic-evidence
// bounded stack overflowed" when full; the bit stays set).
EncodedStatus walk_semantic_evidence(uint32_t node_id, bool flag, std::span<uint8_t> bitmap, uint64_t node_count,
                                     SemanticEvidenceStack& stack);

}  // namespace tarnwick::encoded::named_classes
