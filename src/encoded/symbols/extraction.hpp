// Symbol extraction of one document or slice under a root selection. One
// routine, a template over the input view and the checkpoint hook, serves the
// per-slice runs, the document runs and the selection probe: they differ only
// in their selection, their hook and whether the declaration proof runs at
// the end, so their order of steps, charges and messages cannot drift apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoded/roots.hpp"
#include "encoded/symbols/proof.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/symbols/reachability.hpp"
#include "encoded/symbols/readers.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::symbols {

template <class View>
struct RootSelection {
    RootPostingCursor<View> cursor;
    uint64_t selected_count = 0;
};

// A caller's posting-mode byte as a mode. Every caller reads it just before
// the extraction it selects for, so that its error comes where it always has.
inline SymbolResult<RootSelectionMode> read_root_selection_mode(uint8_t byte) {
    auto mode = root_selection_mode_from_byte(byte);
    if (!mode) return common::fail(lib::encoded_view_invalid_error("encoded root selection mode is unsupported"));
    return *mode;
}

// The selection set-up: checks the posting list and charges one unit per ID.
template <class View, class Hook>
SymbolResult<RootSelection<View>> set_up_root_selection(uint64_t root_count, RootSelectionMode mode,
                                                        const typename View::Handle& postings, uint64_t byte_length,
                                                        SymbolBudget& budget, uint64_t& pending, Hook& hook) {
    RootSelection<View> selection;
    if (mode == RootSelectionMode::all) {
        if (byte_length != 0)
            return common::fail(lib::encoded_view_invalid_error("ALL encoded root selection carries exclusions"));
        selection.selected_count = root_count;
        return selection;
    }
    const bool include = mode == RootSelectionMode::include;
    TW_TRY_ASSIGN(selection.cursor,
                  parse_root_ids<View>(postings, byte_length, root_count, include ? "inclusions" : "exclusions"));
    selection.cursor.mode = mode;
    TW_TRY_STATUS(charge_symbol_work(budget, pending, selection.cursor.count, "source-symbol-posting", hook));
    selection.selected_count = include ? selection.cursor.count : root_count - selection.cursor.count;
    return selection;
}

namespace detail {

struct PendingPair {
    uint32_t node_id;
    std::string key;
};

// Position of `key` among entities sorted by key, and whether it is there.
inline std::pair<size_t, bool> find_key(const std::vector<EntitySymbol>& entities, std::string_view key) {
    auto it = std::lower_bound(entities.begin(), entities.end(), key,
                               [](const EntitySymbol& e, std::string_view k) { return std::string_view(e.key) < k; });
    const bool found = it != entities.end() && it->key == key;
    return {static_cast<size_t>(it - entities.begin()), found};
}

EncodedResult<uint32_t> entity_position(size_t position);

// The budget, the pending counter and the checkpoint hook of one run, which
// every step of the run charges.
template <class Hook>
struct SymbolRun {
    SymbolBudget budget;
    uint64_t pending = 0;
    Hook& hook;

    SymbolStatus charge_work(uint64_t units, std::string_view phase) {
        return charge_symbol_work(budget, pending, units, phase, hook);
    }
    // Feeds the work a reader charged since `before` to the pending counter.
    SymbolStatus add_reader_work(uint64_t before) {
        return add_scalar_pending_work(pending, budget.work_used - before, hook);
    }
};

// One Declaration root: its key joins the catalog whether or not the root is
// selected (the proof needs every declaration of the slice); a selected one
// is also kept as a declaration of this run.
template <class View, class Hook>
SymbolStatus read_declaration(const EncodedView<View>& view, uint32_t node_id, bool skip, SymbolRun<Hook>& run,
                              SourceDeclarationCatalog& catalog, std::vector<DeclaredEntity>& declarations) {
    const uint64_t before = run.budget.work_used;
    TW_TRY_ASSIGN(DeclaredEntity declared, read_declaration_root(view, node_id, run.budget));
    TW_TRY_STATUS(run.add_reader_work(before));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, 24));
    TW_TRY_STATUS(reserve_one_more(catalog, "source declaration catalog allocation failed"));
    if (skip) {
        catalog.push_back(std::move(declared.key));
        return {};
    }
    TW_TRY_ASSIGN(std::string key_copy,
                  copy_symbol_bytes(declared.key, run.budget, "source declaration key allocation failed"));
    catalog.push_back(std::move(key_copy));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, 56));
    TW_TRY_STATUS(reserve_one_more(declarations, "encoded declaration allocation failed"));
    declarations.push_back(std::move(declared));
    return {};
}

// The root pass: every root row in order, one unit each. Declaration roots
// are read as above; every selected root, Declarations included, is
// dispatched to its handler.
template <class View, class Hook>
SymbolStatus dispatch_selected_roots(const EncodedView<View>& view, RootSelection<View>& selection,
                                     SymbolRun<Hook>& run, SliceSymbols& out,
                                     std::vector<DeclaredEntity>& declarations) {
    const uint64_t selected = selection.selected_count;
    if (selected >= (uint64_t{1} << 61))
        return common::fail(lib::encoded_resource_limit_error("encoded root dispatch allocation overflowed"));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, selected * 8));
    std::vector<DispatchedRoot>& dispatch = out.seed.root_dispatch;
    TW_TRY_STATUS(reserve_exact(dispatch, selected, "encoded root dispatch allocation failed"));
    for (uint64_t i = 0; i < view.root_count; ++i) {
        TW_TRY_STATUS(run.charge_work(1, "source-symbol-root"));
        TW_TRY_ASSIGN(bool skip, next_root_posting<View>(selection.cursor, i));
        TW_TRY_ASSIGN(auto root, read_root(view, i));
        if (!root) return common::fail(lib::encoded_invariant_error("validated root row disappeared"));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, root->node_id));
        if (node.tag == NodeTag::Declaration)
            TW_TRY_STATUS(read_declaration(view, root->node_id, skip, run, out.catalog, declarations));
        if (skip) continue;
        TW_TRY_ASSIGN(RootHandler handler, dispatch_root_handler(root->kind, node.tag));
        dispatch.push_back(make_dispatched_root(root->node_id, node.tag, handler,
                                                static_cast<uint8_t>(static_cast<uint8_t>(root->kind) - 1)));
    }
    return {};
}

// The entity scan: every node in ID order, one unit each. Every Entity node
// is read (and its IRI checked); the reachable ones are kept, already in key
// order because the validator ordered the Entity nodes, each with its node
// for the entity-node map.
template <class View, class Hook>
SymbolStatus scan_reachable_entities(const EncodedView<View>& view, const std::vector<uint8_t>& reachability_marks,
                                     const SymbolExtractionLimits& limits, SymbolRun<Hook>& run,
                                     std::vector<EntitySymbol>& entities, std::vector<PendingPair>& pairs) {
    for (uint64_t j = 0; j < view.node_count; ++j) {
        TW_TRY_STATUS(run.charge_work(1, "source-symbol-entity-scan"));
        if (j == UINT32_MAX)
            return common::fail(lib::encoded_invariant_error("validated encoded node ID exceeds u32"));
        const auto node_id = static_cast<uint32_t>(j + 1);
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
        if (node.tag != NodeTag::Entity) continue;
        const uint64_t before = run.budget.work_used;
        TW_TRY_ASSIGN(EntitySymbol symbol, read_entity_symbol(view, node_id, run.budget));
        TW_TRY_STATUS(run.add_reader_work(before));
        if (reachability_marks[static_cast<size_t>(j)] == 0) continue;
        TW_TRY_STATUS(check_source_entity_count(limits.source_entity_limit, uint64_t{entities.size()} + 1));
        if (!entities.empty() && !(entities.back().key < symbol.key))
            return common::fail(
                lib::encoded_invariant_error("validated source entities are not in canonical key order"));
        TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, 80));
        TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, 32));
        TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, symbol.key.size()));
        TW_TRY_STATUS(reserve_one_more(entities, "encoded source entity allocation failed"));
        TW_TRY_STATUS(reserve_one_more(pairs, "encoded entity-node mapping allocation failed"));
        pairs.push_back(PendingPair{node_id, symbol.key});
        entities.push_back(std::move(symbol));
    }
    return {};
}

// owl:Thing, owl:Nothing and rdfs:Literal belong to every entity domain;
// each one not already present is inserted at its key position, the shift
// charged one unit per entity moved.
template <class Hook>
SymbolStatus add_builtin_entities(const SymbolExtractionLimits& limits, SymbolRun<Hook>& run,
                                  std::vector<EntitySymbol>& entities) {
    for (const auto& [kind, iri] : {std::pair{EntityKind::class_, kOwlThing}, std::pair{EntityKind::class_, kOwlNothing},
                                    std::pair{EntityKind::datatype, kRdfsLiteral}}) {
        TW_TRY_ASSIGN(EntitySymbol builtin, build_entity_symbol(kind, iri, run.budget));
        auto [position, found] = find_key(entities, builtin.key);
        if (found) continue;
        TW_TRY_STATUS(check_source_entity_count(limits.source_entity_limit, uint64_t{entities.size()} + 1));
        TW_TRY_STATUS(run.charge_work(entities.size() - position, "source-symbol-builtin"));
        TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, 80));
        TW_TRY_STATUS(reserve_one_more(entities, "encoded built-in entity allocation failed"));
        entities.insert(entities.begin() + static_cast<std::ptrdiff_t>(position), std::move(builtin));
    }
    return {};
}

// The run's declarations, sorted by kind word and IRI without repeats, each
// with the ID of its entity in the domain.
template <class Hook>
SymbolStatus record_declared_entities(std::vector<DeclaredEntity>& declarations,
                                      const std::vector<EntitySymbol>& entities, SymbolRun<Hook>& run,
                                      std::vector<DeclaredEntityRecord>& records) {
    TW_TRY_STATUS(run.charge_work(lib::sort_work_units(declarations.size()), "source-symbol-declaration-sort"));
    std::sort(declarations.begin(), declarations.end(), [](const DeclaredEntity& a, const DeclaredEntity& b) {
        return declaration_less(a.kind, a.iri, b.kind, b.iri);
    });
    declarations.erase(std::unique(declarations.begin(), declarations.end(),
                                   [](const DeclaredEntity& a, const DeclaredEntity& b) {
                                       return a.kind == b.kind && a.iri == b.iri;
                                   }),
                       declarations.end());
    TW_TRY_ASSIGN(uint64_t declared_bytes,
                  lib::owned_bytes_of(lib::kSymbolExtractionStage, declarations.size(), 56));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, declared_bytes));
    TW_TRY_STATUS(reserve_exact(records, declarations.size(), "encoded declaration output allocation failed"));
    for (DeclaredEntity& declared : declarations) {
        TW_TRY_STATUS(run.charge_work(lib::lookup_work_units(entities.size()), "source-symbol-declaration"));
        auto [position, found] = find_key(entities, declared.key);
        if (!found)
            return common::fail(
                lib::encoded_invariant_error("declared entity is absent from the extracted entity domain"));
        TW_TRY_ASSIGN(uint32_t id, entity_position(position));
        const std::string_view word = entity_kind_name(declared.kind);
        TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, word.size()));
        TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, declared.iri.size()));
        records.push_back(DeclaredEntityRecord{std::string(word), std::move(declared.iri), id});
    }
    return {};
}

// The entity-node map: each kept Entity node with the ID of its entity. The
// pending keys are released as they are looked up.
template <class Hook>
SymbolStatus map_entity_nodes(std::vector<PendingPair>& pairs, const std::vector<EntitySymbol>& entities,
                              SymbolRun<Hook>& run, std::vector<EntityNodePair>& entity_nodes) {
    TW_TRY_ASSIGN(uint64_t pair_bytes, lib::owned_bytes_of(lib::kSymbolExtractionStage, pairs.size(), 8));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(run.budget, pair_bytes));
    TW_TRY_STATUS(reserve_exact(entity_nodes, pairs.size(), "encoded entity-node output allocation failed"));
    for (PendingPair& pair : pairs) {
        TW_TRY_STATUS(run.charge_work(lib::lookup_work_units(entities.size()), "source-symbol-entity-map"));
        auto [position, found] = find_key(entities, pair.key);
        if (!found)
            return common::fail(
                lib::encoded_invariant_error("reachable entity node is absent from the extracted entity domain"));
        TW_TRY_ASSIGN(uint32_t id, entity_position(position));
        entity_nodes.push_back(EntityNodePair{pair.node_id, id});
        pair.key = std::string();
    }
    return {};
}

// The entity symbol domain: one symbol per entity, its ID its position in
// key order. The keys and display texts move into the domain.
inline EncodedStatus fill_entity_symbol_domain(std::vector<EntitySymbol>& entities, SymbolBudget& budget,
                                               rules::SymbolDomain& domain) {
    domain.kind = rules::SymbolDomainKind::entity;
    TW_TRY_STATUS(reserve_exact(domain.values, entities.size(), "encoded entity symbol output allocation failed"));
    TW_TRY_ASSIGN(uint64_t symbol_bytes, lib::owned_bytes_of(lib::kSymbolExtractionStage, entities.size(), 56));
    TW_TRY_STATUS(charge_symbol_extraction_owned_bytes(budget, symbol_bytes));
    for (size_t i = 0; i < entities.size(); ++i) {
        TW_TRY_ASSIGN(uint32_t id, entity_position(i));
        rules::SymbolValue value;
        value.identifier = id;
        value.key = std::move(entities[i].key);
        value.display = std::move(entities[i].display);
        domain.values.push_back(std::move(value));
        entities[i].iri = std::string();
    }
    return {};
}

}  // namespace detail

// The steps shared by every member of the family, in this order: selection,
// root pass, catalog, reachability, entity scan, built-ins, declarations,
// entity-node map and entity symbols. The seed leaves `declared_entity_ids`
// empty.
template <class View, class Hook>
SymbolResult<SliceSymbols> extract_symbols_under_selection(const EncodedView<View>& view,
                                                           const SymbolExtractionLimits& limits,
                                                           RootSelectionMode mode, const typename View::Handle& postings,
                                                           uint64_t postings_length, Hook& hook) {
    detail::SymbolRun<Hook> run{SymbolBudget{.limits = limits}, 0, hook};
    TW_TRY_ASSIGN(RootSelection<View> selection,
                  (set_up_root_selection<View, Hook>(view.root_count, mode, postings, postings_length, run.budget,
                                                     run.pending, hook)));
    SliceSymbols out;
    EntitySeed& seed = out.seed;
    std::vector<DeclaredEntity> declarations;
    TW_TRY_STATUS(detail::dispatch_selected_roots(view, selection, run, out, declarations));

    TW_TRY_STATUS(run.charge_work(lib::sort_work_units(out.catalog.size()), "source-symbol-declaration-sort"));
    sort_unique_keys(out.catalog);

    TW_TRY_ASSIGN(seed.reachability_marks, (compute_semantic_reachability<View, Hook>(view, seed.root_dispatch,
                                                                                      run.budget, run.pending, hook)));

    std::vector<EntitySymbol> entities;
    std::vector<detail::PendingPair> pairs;
    TW_TRY_STATUS(detail::scan_reachable_entities(view, seed.reachability_marks, limits, run, entities, pairs));
    TW_TRY_STATUS(detail::add_builtin_entities(limits, run, entities));
    TW_TRY_STATUS(detail::record_declared_entities(declarations, entities, run, seed.declared_entities));
    TW_TRY_STATUS(detail::map_entity_nodes(pairs, entities, run, seed.entity_nodes));
    TW_TRY_STATUS(detail::fill_entity_symbol_domain(entities, run.budget, seed.entity_symbols));

    seed.symbol_work = run.budget.work_used;
    seed.symbol_owned_bytes = run.budget.owned_bytes_used;
    seed.manifest_byte_limit = limits.manifest_byte_limit;
    return out;
}

// Runs the declaration proof over one document's seed and catalog with what
// is left of the limits, and folds its charges into the seed.
template <class Hook>
SymbolStatus prove_single_document(SliceSymbols& run, const SymbolExtractionLimits& limits, Hook& hook) {
    if (run.seed.symbol_owned_bytes > limits.owned_byte_limit)
        return common::fail(
            lib::encoded_resource_limit_error("source declaration catalog exceeded the symbol ownership limit"));
    if (run.seed.symbol_work > limits.work_limit)
        return common::fail(lib::encoded_resource_limit_error("source declaration catalog exceeded the symbol work limit"));
    SymbolExtractionLimits rest = limits;
    rest.owned_byte_limit = limits.owned_byte_limit - run.seed.symbol_owned_bytes;
    rest.work_limit = limits.work_limit - run.seed.symbol_work;
    return prove_source_declarations(std::span<EntitySeed>(&run.seed, 1),
                                     std::span<SourceDeclarationCatalog>(&run.catalog, 1), rest, hook);
}

// The per-slice extraction of the slice manifests: no hook, no proof; the
// catalog is returned for the proof over all slices.
template <class View>
SymbolResult<SliceSymbols> extract_slice_symbols(const EncodedView<View>& view, const SymbolExtractionLimits& limits,
                                                 RootSelectionMode mode, const typename View::Handle& postings,
                                                 uint64_t postings_length) {
    NoCheckpoint hook;
    return extract_symbols_under_selection<View, NoCheckpoint>(view, limits, mode, postings, postings_length, hook);
}

// A document under a root selection, proof included.
template <class View, class Hook = NoCheckpoint>
SymbolResult<EntitySeed> extract_selected_symbols(const EncodedView<View>& view, const SymbolExtractionLimits& limits,
                                                  RootSelectionMode mode, const typename View::Handle& postings,
                                                  uint64_t postings_length, Hook hook = {}) {
    TW_TRY_ASSIGN(SliceSymbols run,
                  (extract_symbols_under_selection<View, Hook>(view, limits, mode, postings, postings_length, hook)));
    TW_TRY_STATUS(prove_single_document(run, limits, hook));
    return std::move(run.seed);
}

// The symbol stage of every single-document caller: every root selected.
template <class View>
SymbolResult<EntitySeed> extract_document_symbols(const EncodedView<View>& view,
                                                  const SymbolExtractionLimits& limits = {}) {
    return extract_selected_symbols<View>(view, limits, RootSelectionMode::all, typename View::Handle{}, 0);
}

}  // namespace tarnwick::encoded::symbols
