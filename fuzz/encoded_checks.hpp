// The checks the encoded-document targets share: what must hold of a
// document the validator accepts (canonical encoding, root dispatch,
// fingerprints) and of the symbols extracted from it. Each target cuts or
// builds the columns its own way and hands them here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/fingerprints.hpp"
#include "encoded/roots.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded/symbols/manifest.hpp"
#include "encoded/validation.hpp"
#include "json/canonical.hpp"

namespace tarnwick::fuzzing::encoded_checks {

namespace enc = tarnwick::encoded;
namespace sym = tarnwick::encoded::symbols;

// The name findings are reported under; each target sets its own.
inline const char* target_name = "encoded";

// Ends the process, so code after a failed check can rely on what was checked: check_manifest uses
// its object pointer after the null test with no else branch. Under libFuzzer the abort makes the
// current input a crash.
[[noreturn]] inline void fail(const char* what, std::string_view detail) {
    // The precision argument bounds the print, because a string_view need not end in a null byte;
    // %.*s takes that precision as an int.
    std::fprintf(stderr, "%s: %s: %.*s\n", target_name, what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}



inline void check_not_invariant(const tarnwick::lib::EncodedError& error) {
    // Errors with any other code pass, since running into a limit is an acceptable answer here. Of
    // the invariant errors, one is excused by its exact message text, so rewording that message
    // where it is raised turns it into a finding.
    if (error.code == "NATIVE_ENCODED_INVARIANT" &&
        error.message != "anonymous-individual scope no longer has bytes32 shape")
        fail("invariant error after validation", error.message);
}

// Builds one fixed context, the same for every input. The strings carry their length in front: 7
// before "overlay", 6 before "sha256". The byte 0x28 is 40, which equals the bytes that follow it:
// 1 + 6 + 1 + 32. Changing the digest's name or size means changing these numbers as well.
inline std::vector<uint8_t> overlay_context() {
    std::vector<uint8_t> out(enc::kStructuralContextDomain.begin(), enc::kStructuralContextDomain.end());
    out.push_back(0);
    out.push_back(7);
    for (char c : std::string_view("overlay")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(1);
    out.push_back(0x28);
    out.push_back(6);
    for (char c : std::string_view("sha256")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(2);
    out.insert(out.end(), 32, 0x11);
    return out;
}




// Holds for a whole-document seed and for a selected one alike, so node_count is the count of the
// whole view even when only some roots were selected.
inline void check_seed(const sym::EntitySeed& seed, uint64_t node_count) {
    const auto& values = seed.entity_symbols.values;
    if (values.size() < 3) fail("seed lacks the built-ins", "");
    for (size_t i = 0; i < values.size(); ++i) {
        // An identifier equals its position, which is why the range checks below can compare an
        // entity ID with values.size().
        if (values[i].identifier != i) fail("identifiers are not dense", values[i].display);
        // Strict order also rules out duplicates: two equal neighbouring keys fail here.
        if (i > 0 && !(values[i - 1].key < values[i].key)) fail("keys are not strictly ascending", values[i].display);
    }
    // Must come before the pair loop, which indexes the marks by node ID.
    if (seed.reachability_marks.size() != node_count) fail("marks do not cover the nodes", "");
    for (const auto& pair : seed.entity_nodes) {
        if (pair.entity_id >= values.size()) fail("entity-node pair out of range", "");
        // Node IDs start at 1 and the marks at 0, so node 1 has mark 0. Testing for zero first
        // keeps the subtraction from wrapping around.
        if (pair.node_id == 0 || seed.reachability_marks[pair.node_id - 1] != 1) fail("pair for an unmarked node", "");
    }
    for (const auto& d : seed.declared_entities)
        if (d.entity_id >= values.size()) fail("declared entity out of range", d.iri);
    // Unlike the key check above, this lets equal neighbours through.
    if (!std::is_sorted(seed.declared_entity_ids.begin(), seed.declared_entity_ids.end()))
        fail("declared IDs not ascending", "");
}

inline void check_manifest(const sym::EntitySeed& seed) {
    auto text = sym::write_symbol_manifest(seed);
    if (!text.ok()) fail("manifest of a valid seed failed", text.error().message);
    auto value = tarnwick::json::parse(*text);
    if (!value.ok()) fail("manifest is not JSON", value.error().describe());
    const auto* object = value->as_object();
    if (object == nullptr) fail("manifest is not an object", *text);
    // A missing member and a member of another type both end as a null array, so either one is
    // reported under the key's name.
    auto count = [&](std::string_view key) -> size_t {
        const auto* member = object->find(key);
        const auto* array = member ? member->as_array() : nullptr;
        if (array == nullptr) fail("manifest lacks an array", key);
        return array->size();
    };
    // Compares only the lengths of the arrays, not their entries.
    if (count("root_dispatch") != seed.root_dispatch.size() ||
        count("entity_symbols") != seed.entity_symbols.values.size() ||
        count("declared_entities") != seed.declared_entities.size())
        fail("manifest entries disagree with the seed", *text);
}

// The counterpart of check_not_invariant for symbol errors: it excuses no invariant error and also
// demands a message.
inline void check_error(const sym::SymbolError& error) {
    if (error.code() == "NATIVE_ENCODED_INVARIANT") fail("invariant error after validation", error.message());
    if (error.message().empty()) fail("empty message", "");
}


// Validation, then the encoding, the roots and the fingerprints of a valid document.
inline void check_columns(const enc::EncodedColumns<enc::ByteView>& cols) {
    enc::EncodedViewLimits limits;
    // Bounds the time one input can take. A document that exceeds it is refused like an invalid
    // one, and the run ends there without a finding.
    limits.max_validation_work = 1000000;
    auto view = enc::validate_encoded_columns<enc::ByteView>(cols, limits);
    if (!view.ok()) {
        if (view.error().message.empty()) fail("empty message", "");
        return;
    }
    // The work limit is the largest possible value, so that a failure of the pass below cannot be
    // put down to a small budget.
    enc::ValidationWork work{0, UINT64_MAX};
    auto lengths = enc::check_graph_and_canonical_lengths<enc::ByteView>(view->columns, view->root_count,
                                                                        view->node_count, work);
    if (!lengths.ok()) fail("graph pass failed on a validated document", lengths.error().message);

    std::vector<uint8_t> previous;
    for (uint32_t id = 1; id <= view->node_count; ++id) {
        // Built anew for each node, so an expensive node does not use up the allowance of the
        // next.
        tarnwick::lib::CompileBudget stage{.stage = &tarnwick::lib::kProfileStage, .work_limit = 200000,
                                           .owned_byte_limit = 4000000};
        enc::StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
        auto bytes = enc::write_canonical_node(*view, id, {}, 0, nullptr, budget);
        if (!bytes.ok()) {
            check_not_invariant(bytes.error());
            // Only direct neighbours are compared. If node 5 runs out of budget, node 6 is not
            // held against node 4, and the comparison resumes with nodes 6 and 7.
            previous.clear();
            continue;
        }
        if (bytes->size() != (*lengths)[id - 1]) fail("encoding length differs from the graph pass", "");
        // Equal encodings fail too, as neither is less than the other.
        if (!previous.empty() && !enc::bytes_less(previous, *bytes)) fail("adjacent nodes out of canonical order", "");
        previous = std::move(bytes).value();
    }

    std::vector<enc::SliceRoot> roots;
    for (uint64_t i = 0; i < view->root_count; ++i) {
        auto root = enc::read_root(*view, i);
        // Covers both an error and a successful read that yields no root.
        if (!root.ok() || !root->has_value()) fail("validated root unreadable", "");
        auto node = enc::read_node(*view, (*root)->node_id);
        if (!node.ok()) fail("validated root node unreadable", node.error().message);
        if (!enc::dispatch_root_handler((*root)->kind, node->tag).ok()) fail("validated root has no handler", "");
        roots.push_back({(*root)->node_id, node->tag, (*root)->kind});
    }
    auto handle = tarnwick::lib::new_cancellation_handle(std::nullopt, std::nullopt);
    // Without a handle the fingerprints cannot run; this says nothing about the document, so it is
    // not a finding.
    if (!handle.ok()) return;
    tarnwick::lib::CompileCheckpointContext checkpoints{std::move(handle).value(), 0, std::nullopt};
    const enc::FingerprintLimits fl{.owned_byte_limit = 8000000, .work_limit = 400000};
    auto record = enc::compute_source_fingerprint(*view, roots, {}, fl, checkpoints);
    if (!record.ok()) {
        // The error is a variant, and only its EncodedError alternative can carry the invariant
        // code; the others are accepted.
        if (auto* e = std::get_if<tarnwick::lib::EncodedError>(&record.error())) check_not_invariant(*e);
        return;
    }
    // The context does not depend on the input, so a refusal is always a finding.
    auto context = enc::parse_deferred_structural_context(enc::StructuralContextKind::overlay, overlay_context());
    if (!context.ok()) fail("overlay context refused", context.error().message);
    std::vector<enc::SourceFingerprintContributions> records;
    records.push_back(std::move(record).value());
    auto merged = enc::merge_source_fingerprints(
        std::move(records), *context, false,
        {.owned_byte_limit = UINT64_MAX / 4, .work_limit = tarnwick::common::kStageWork}, checkpoints);
    if (!merged.ok()) {
        if (auto* e = std::get_if<tarnwick::lib::EncodedError>(&merged.error())) check_not_invariant(*e);
    }
}

// What a target checks further on a document whose symbols were extracted.
using DocumentCheck = std::function<void(const enc::EncodedView<enc::ByteView>&, const sym::EntitySeed&,
                                         const sym::SymbolExtractionLimits&)>;

// Symbol extraction over a valid document, by document, by slice and under
// each selection mode with the given posting list.
inline void check_symbols(const enc::EncodedColumns<enc::ByteView>& cols, const enc::ByteView::Handle& postings,
                          const DocumentCheck& on_document = {}) {
    // Validates again, so a target can call this without check_columns.
    enc::EncodedViewLimits limits;
    limits.max_validation_work = 1000000;
    auto view = enc::validate_encoded_columns<enc::ByteView>(cols, limits);
    if (!view.ok()) return;

    sym::SymbolExtractionLimits symbol_limits;
    symbol_limits.work_limit = 2000000;
    symbol_limits.owned_byte_limit = 16000000;
    auto document = sym::extract_document_symbols<enc::ByteView>(*view, symbol_limits);
    // A failed extraction skips the slice comparison but not the selection modes further down.
    if (!document.ok()) {
        check_error(document.error());
    } else {
        check_seed(*document, view->node_count);
        check_manifest(*document);
        // An empty std::function tests false, so the default argument adds no check.
        if (on_document) on_document(*view, *document, symbol_limits);
        // Selects all roots under the same limits as the document run, so it has to succeed as
        // well.
        auto slice = sym::extract_slice_symbols<enc::ByteView>(*view, symbol_limits, enc::RootSelectionMode::all, {}, 0);
        if (!slice.ok()) fail("slice run failed where the document run passed", slice.error().message());
        sym::NoCheckpoint hook;
        auto proved = sym::prove_source_declarations(std::span(&slice->seed, 1), std::span(&slice->catalog, 1),
                                                     symbol_limits, hook);
        // The proof may stop with an ordinary error; the results are compared only when it
        // succeeds.
        if (!proved.ok()) check_error(proved.error());
        else if (!(slice->seed.entity_symbols == document->entity_symbols) ||
                 slice->seed.declared_entity_ids != document->declared_entity_ids ||
                 slice->seed.entity_nodes != document->entity_nodes)
            fail("slice run and proof disagree with the document run", "");
    }
    // The same posting list goes to each mode, and a refusal is fine unless check_error objects.
    for (uint8_t mode : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        auto selection = sym::read_root_selection_mode(mode);
        if (!selection.ok()) {
            check_error(selection.error());
            continue;
        }
        auto selected =
            sym::extract_selected_symbols<enc::ByteView>(*view, symbol_limits, *selection, postings, postings.size);
        if (!selected.ok()) check_error(selected.error());
        else {
            check_seed(*selected, view->node_count);
            check_manifest(*selected);
        }
    }
}

}  // namespace tarnwick::fuzzing::encoded_checks
