// Fuzzes symbol extraction over every document that validates, under every
// selection mode. The input is cut into the eleven columns by a header of
// eleven little-endian u16 lengths, as for the column fuzzer, so its seeds
// serve here too; the bytes after the columns are the posting list. A validated document
// must never yield an invariant error; a successful seed must hold its
// invariants (ascending keys, dense identifiers, the built-ins, in-range
// entity IDs, marks per node), and the per-slice run followed by the proof
// must give the same seed as the document run. Every successful seed must
// also write a symbol manifest that reads back as JSON with one entry per
// root, symbol and declaration.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "encoded/symbols/extraction.hpp"
#include "encoded/symbols/manifest.hpp"
#include "encoded/validation.hpp"
#include "json/canonical.hpp"

namespace enc = tarnwick::encoded;
namespace sym = tarnwick::encoded::symbols;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "encoded_symbols: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_seed(const sym::EntitySeed& seed, uint64_t node_count) {
    const auto& values = seed.entity_symbols.values;
    if (values.size() < 3) fail("seed lacks the built-ins", "");
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].identifier != i) fail("identifiers are not dense", values[i].display);
        if (i > 0 && !(values[i - 1].key < values[i].key)) fail("keys are not strictly ascending", values[i].display);
    }
    if (seed.reachability_marks.size() != node_count) fail("marks do not cover the nodes", "");
    for (const auto& pair : seed.entity_nodes) {
        if (pair.entity_id >= values.size()) fail("entity-node pair out of range", "");
        if (pair.node_id == 0 || seed.reachability_marks[pair.node_id - 1] != 1) fail("pair for an unmarked node", "");
    }
    for (const auto& d : seed.declared_entities)
        if (d.entity_id >= values.size()) fail("declared entity out of range", d.iri);
    if (!std::is_sorted(seed.declared_entity_ids.begin(), seed.declared_entity_ids.end()))
        fail("declared IDs not ascending", "");
}

void check_manifest(const sym::EntitySeed& seed) {
    auto text = sym::write_symbol_manifest(seed);
    if (!text.ok()) fail("manifest of a valid seed failed", text.error().message);
    auto value = tarnwick::json::parse(*text);
    if (!value.ok()) fail("manifest is not JSON", value.error().describe());
    const auto* object = value->as_object();
    if (object == nullptr) fail("manifest is not an object", *text);
    auto count = [&](std::string_view key) -> size_t {
        const auto* member = object->find(key);
        const auto* array = member ? member->as_array() : nullptr;
        if (array == nullptr) fail("manifest lacks an array", key);
        return array->size();
    };
    if (count("root_dispatch") != seed.root_dispatch.size() ||
        count("entity_symbols") != seed.entity_symbols.values.size() ||
        count("declared_entities") != seed.declared_entities.size())
        fail("manifest entries disagree with the seed", *text);
}

void check_error(const sym::SymbolError& error) {
    if (error.code() == "NATIVE_ENCODED_INVARIANT") fail("invariant error after validation", error.message());
    if (error.message().empty()) fail("empty message", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 2 * enc::kColumnCount;
    if (size < kHeader) return 0;
    enc::EncodedColumns<enc::ByteView> cols;
    size_t at = kHeader;
    for (size_t i = 0; i < enc::kColumnCount; ++i) {
        size_t length = size_t(data[2 * i]) | (size_t(data[2 * i + 1]) << 8);
        if (length > size - at) length = size - at;
        cols.columns[i] = {{data + at, length}, length};
        at += length;
    }
    const enc::ByteView::Handle postings{data + at, size - at};
    enc::EncodedViewLimits limits;
    limits.max_validation_work = 1000000;
    auto view = enc::validate_encoded_columns<enc::ByteView>(cols, limits);
    if (!view.ok()) return 0;

    sym::SymbolExtractionLimits symbol_limits;
    symbol_limits.work_limit = 2000000;
    symbol_limits.owned_byte_limit = 16000000;
    auto document = sym::extract_document_symbols<enc::ByteView>(*view, symbol_limits);
    if (!document.ok()) {
        check_error(document.error());
    } else {
        check_seed(*document, view->node_count);
        check_manifest(*document);
        auto slice = sym::extract_slice_symbols<enc::ByteView>(*view, symbol_limits, 0, {}, 0);
        if (!slice.ok()) fail("slice run failed where the document run passed", slice.error().message());
        sym::NoCheckpoint hook;
        auto proved = sym::prove_source_declarations(std::span(&slice->seed, 1), std::span(&slice->catalog, 1),
                                                     symbol_limits, hook);
        if (!proved.ok()) check_error(proved.error());
        else if (!(slice->seed.entity_symbols == document->entity_symbols) ||
                 slice->seed.declared_entity_ids != document->declared_entity_ids ||
                 slice->seed.entity_nodes != document->entity_nodes)
            fail("slice run and proof disagree with the document run", "");
    }
    for (uint8_t mode : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        auto selected =
            sym::extract_selected_symbols<enc::ByteView>(*view, symbol_limits, mode, postings, postings.size);
        if (!selected.ok()) check_error(selected.error());
        else {
            check_seed(*selected, view->node_count);
            check_manifest(*selected);
        }
    }
    return 0;
}
