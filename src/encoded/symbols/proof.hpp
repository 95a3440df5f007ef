// The source declaration proof: which reachable entities of each slice are
// declared by a Declaration root of any slice. A Declaration in one slice
// declares its entity for the whole program, so per-slice runs only collect
// catalogs and this joins them once, by key, after the last slice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/checked.hpp"
#include "encoded/symbols/entity_symbols.hpp"
#include "encoded/symbols/seed.hpp"

namespace tarnwick::encoded::symbols {

namespace detail {
// Joins declared and reachable entities by key and writes the outcome back as IDs. The catalogs
// are merged into one sorted list, the keys of the seeds' entity nodes are copied into a second,
// and the intersection of the two is then looked up for each seed. Keys are compared because an
// entity ID is only an index into its own seed's symbol table. The list storage is charged to one
// shared budget before it is reserved, with checked_key_slots giving the byte size for a key
// count, and the totals are added to the first seed at the end.
EncodedResult<uint64_t> checked_key_slots(uint64_t count, std::string_view overflow_message);
}

// Consumes the catalogs: their keys are moved out and each one is left empty, so a call that fails
// after merging has begun cannot be repeated with the same catalogs. Such a failure can also leave
// some seeds with new declared IDs, while the totals in the first seed change only on success.
template <class Hook>
SymbolStatus prove_source_declarations(std::span<EntitySeed> seeds, std::span<SourceDeclarationCatalog> catalogs,
                                       const SymbolExtractionLimits& limits, Hook& hook) {
    using lib::encoded_invariant_error;
    using lib::encoded_resource_limit_error;
    // Rejecting an empty span here is what makes seeds[0] valid at the end.
    if (seeds.empty() || catalogs.size() != seeds.size())
        return common::fail(encoded_invariant_error("source declaration catalogs do not align with symbol phases"));
    SymbolBudget budget{.limits = limits};
    uint64_t pending = 0;

    uint64_t declared_total = 0;
    for (const auto& catalog : catalogs) {
        // Counts keys before repeats are removed: catalogs of 3 and 2 keys count as 5 against the
        // entity limit even if they share one and the merged list ends with 4.
        auto sum = common::checked_add(declared_total, catalog.size());
        if (!sum) return common::fail(encoded_resource_limit_error("source declaration key count overflowed"));
        declared_total = *sum;
    }
    TW_TRY_STATUS(check_source_entity_count(limits.source_entity_limit, declared_total));
    TW_TRY_ASSIGN(uint64_t merged_bytes,
                  detail::checked_key_slots(declared_total, "source declaration key catalog size overflowed"));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, merged_bytes));
    std::vector<std::string> declared;
    TW_TRY_STATUS(reserve_exact(declared, declared_total, "source declaration key merge allocation failed"));
    for (auto& catalog : catalogs) {
        TW_TRY_STATUS(charge_symbol_work(budget, pending, catalog.size(), "source-declaration-proof-catalog", hook));
        // Moving takes over the strings, so only the list's own slots were charged above; the
        // reachable keys further down are copied and pass the budget to the copy.
        for (auto& key : catalog) declared.push_back(std::move(key));
        catalog.clear();
        catalog.shrink_to_fit();
    }
    TW_TRY_STATUS(charge_symbol_work(budget, pending, lib::sort_work_units(declared.size()),
                                     "source-declaration-proof-sort", hook));
    // Two slices may declare the same entity. The cursor walk below needs ascending order and no
    // repeats.
    sort_unique_keys(declared);

    uint64_t reachable_total = 0;
    for (const auto& seed : seeds) {
        auto sum = common::checked_add(reachable_total, seed.entity_nodes.size());
        if (!sum) return common::fail(encoded_resource_limit_error("reachable entity count overflowed"));
        reachable_total = *sum;
    }
    TW_TRY_STATUS(check_source_entity_count(limits.source_entity_limit, reachable_total));
    TW_TRY_ASSIGN(uint64_t reachable_bytes,
                  detail::checked_key_slots(reachable_total, "reachable entity key size overflowed"));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, reachable_bytes));
    std::vector<std::string> reachable;
    TW_TRY_STATUS(reserve_exact(reachable, reachable_total, "reachable entity key allocation failed"));
    for (const auto& seed : seeds) {
        for (const EntityNodePair& pair : seed.entity_nodes) {
            TW_TRY_STATUS(charge_symbol_work(budget, pending, 1, "source-declaration-proof-reachable", hook));
            // Must come before the key is read, since the ID is used directly as an index into the
            // symbol values.
            if (pair.entity_id >= seed.entity_symbols.values.size())
                return common::fail(
                    encoded_invariant_error("reachable entity mapping contains a dangling symbol ID"));
            // A copy is needed because the seed keeps its symbols, and their keys are read again
            // in the last pass.
            TW_TRY_ASSIGN(std::string key, copy_symbol_bytes(seed.entity_symbols.values[pair.entity_id].key, budget,
                                                             "reachable entity key allocation failed"));
            reachable.push_back(std::move(key));
        }
    }
    TW_TRY_STATUS(charge_symbol_work(budget, pending, lib::sort_work_units(reachable.size()),
                                     "source-declaration-proof-sort", hook));
    sort_unique_keys(reachable);

    // An intersection cannot be larger than its smaller side: 5 declared and 3 reachable keys give
    // at most 3 proven ones.
    const uint64_t proven_bound = std::min(declared.size(), reachable.size());
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, proven_bound * 24));
    std::vector<std::string> proven;
    TW_TRY_STATUS(reserve_exact(proven, proven_bound, "source declaration proof allocation failed"));
    // Both lists are sorted without repeats, so one cursor walks the
    // reachable keys beside the declared ones; each declared key is still
    // charged a lookup.
    auto cursor = reachable.begin();
    for (auto& key : declared) {
        TW_TRY_STATUS(charge_symbol_work(budget, pending, lib::lookup_work_units(reachable.size()),
                                         "source-declaration-proof-intersection", hook));
        while (cursor != reachable.end() && *cursor < key) ++cursor;
        // The cursor stays on a match; the next declared key is greater, so the loop above steps
        // past it. Keys are appended in declared order, which leaves proven sorted for the binary
        // search below.
        if (cursor != reachable.end() && *cursor == key) proven.push_back(std::move(key));
    }
    // Later steps read only proven, which owns its strings. The cursor points into reachable and
    // must not be used after the next line.
    declared = {};
    reachable = {};

    // The same proven key can have different IDs in different seeds, say 2 in one and 7 in
    // another, so each seed searches with its own symbol table and stores its own IDs.
    for (auto& seed : seeds) {
        const uint64_t bound = std::min(proven.size(), seed.entity_nodes.size());
        TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, bound * 4));
        std::vector<uint32_t> ids;
        TW_TRY_STATUS(reserve_exact(ids, bound, "source declaration proof identifier allocation failed"));
        for (const EntityNodePair& pair : seed.entity_nodes) {
            TW_TRY_STATUS(charge_symbol_work(budget, pending, 1, "source-declaration-proof-identifier", hook));
            if (pair.entity_id >= seed.entity_symbols.values.size())
                return common::fail(encoded_invariant_error("source declaration proof contains a dangling entity ID"));
            TW_TRY_STATUS(charge_symbol_work(budget, pending, lib::lookup_work_units(proven.size()),
                                             "source-declaration-proof-identifier", hook));
            if (std::binary_search(proven.begin(), proven.end(), seed.entity_symbols.values[pair.entity_id].key))
                TW_TRY_STATUS(push_or_fail(ids, pair.entity_id, "source declaration proof identifier allocation failed"));
        }
        TW_TRY_STATUS(charge_symbol_work(budget, pending, lib::sort_work_units(ids.size()),
                                         "source-declaration-proof-sort", hook));
        // Several nodes can map to one entity, so IDs 7, 2, 7 become 2, 7. The stored list is
        // ascending without repeats and replaces what the seed held before.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        seed.declared_entity_ids = std::move(ids);
    }

    // Both sums are checked before either is stored, so an overflow leaves the first seed's work
    // and byte totals as they were.
    auto work = common::checked_add(seeds[0].symbol_work, budget.work_used);
    if (!work) return common::fail(encoded_resource_limit_error("source declaration proof work overflowed"));
    auto owned = common::checked_add(seeds[0].symbol_owned_bytes, budget.owned_bytes_used);
    if (!owned) return common::fail(encoded_resource_limit_error("source declaration proof ownership overflowed"));
    seeds[0].symbol_work = *work;
    seeds[0].symbol_owned_bytes = *owned;
    return {};
}

}  // namespace tarnwick::encoded::symbols
