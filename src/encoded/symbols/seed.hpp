// The seed of one document or slice: the record every later encoded stage
// reads. Keys are kept as byte strings in std::string, whose comparison is
// over unsigned bytes, so the standard order is the key order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoded/symbols/reachability.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::symbols {

// Canonical keys named by the Declaration roots of one slice, sorted unique.
using SourceDeclarationCatalog = std::vector<std::string>;

struct DeclaredEntityRecord {
    std::string kind;
    std::string iri;
    uint32_t entity_id = 0;
    friend bool operator==(const DeclaredEntityRecord&, const DeclaredEntityRecord&) = default;
};

struct EntityNodePair {
    uint32_t node_id = 0;
    uint32_t entity_id = 0;
    friend bool operator==(const EntityNodePair&, const EntityNodePair&) = default;
};

struct EntitySeed {
    std::vector<DispatchedRoot> root_dispatch;
    rules::SymbolDomain entity_symbols;
    std::vector<DeclaredEntityRecord> declared_entities;
    std::vector<EntityNodePair> entity_nodes;
    std::vector<uint32_t> declared_entity_ids;
    std::vector<uint8_t> reachability_marks;
    uint64_t symbol_work = 0;
    uint64_t symbol_owned_bytes = 0;
    uint64_t manifest_byte_limit = 0;
};

struct SliceSymbols {
    EntitySeed seed;
    SourceDeclarationCatalog catalog;
};

// Sorts keys in key order and drops adjacent duplicates.
void sort_unique_keys(std::vector<std::string>& keys);

}  // namespace tarnwick::encoded::symbols
