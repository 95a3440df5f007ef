// Shared helpers of the symbol-extraction tests: a second view policy that
// reads one byte at a time (like the item view, with no contiguous access),
// and seed comparisons.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded/symbols/extraction.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::symbols::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using encoded::testing::validate;

// Extracts symbols twice from one document, once through ByteView and once through a copy of that
// view read via read_byte, and reports where the two runs differ. extract_both drives this: it
// validates the document, reads the mode, runs both extractions and passes two successes to
// expect_same_seed, or compares the two errors. Handles hold bare pointers, so the document and
// the postings must outlive the views made from them.
struct ByteAtATimeView {
    struct Handle {
        const uint8_t* data = nullptr;
        uint64_t size = 0;
    };
    static bool read_byte(const Handle& column, uint64_t index, uint8_t& out) {
        // An index equal to the size is already past the end; out is then left untouched.
        if (index >= column.size) return false;
        out = column.data[index];
        return true;
    }
    static bool read_span(const Handle& column, uint64_t start, uint8_t* out, size_t n) {
        // Bytes before the end are written even when the span fails: with size 4, start 2 and n 4,
        // out[0] and out[1] are filled before k = 2 returns false. With n = 0 the result is true
        // for any start.
        for (size_t k = 0; k < n; ++k)
            if (!read_byte(column, start + k, out[k])) return false;
        return true;
    }
};

inline EncodedView<ByteAtATimeView> as_byte_at_a_time(const EncodedView<ByteView>& view) {
    EncodedView<ByteAtATimeView> out;
    for (size_t c = 0; c < kColumnCount; ++c) {
        // Only pointer and size are copied, so both views read the same memory.
        out.columns.columns[c].handle = {view.columns.columns[c].handle.data, view.columns.columns[c].handle.size};
        out.columns.columns[c].byte_length = view.columns.columns[c].byte_length;
    }
    // The counts are taken over from the validated view, since nothing here validates the columns
    // again.
    out.root_count = view.root_count;
    out.node_count = view.node_count;
    out.field_count = view.field_count;
    out.item_count = view.item_count;
    out.scalar_count = view.scalar_count;
    out.validation_work = view.validation_work;
    return out;
}

inline std::vector<uint8_t> postings_bytes(const std::vector<uint32_t>& ids) {
    std::vector<uint8_t> out;
    // Four bytes per id, lowest first: 258 becomes 02 01 00 00. Order and duplicates are kept.
    for (uint32_t id : ids)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(id >> (8 * b)));
    return out;
}

inline std::vector<std::string> displays(const EntitySeed& seed) {
    std::vector<std::string> out;
    for (const auto& v : seed.entity_symbols.values) out.push_back(v.display);
    return out;
}

inline void expect_same_seed(const EntitySeed& a, const EntitySeed& b) {
    EXPECT_EQ(a.root_dispatch, b.root_dispatch);
    EXPECT_EQ(a.entity_symbols, b.entity_symbols);
    EXPECT_EQ(a.declared_entities, b.declared_entities);
    EXPECT_EQ(a.entity_nodes, b.entity_nodes);
    EXPECT_EQ(a.declared_entity_ids, b.declared_entity_ids);
    EXPECT_EQ(a.reachability_marks, b.reachability_marks);
    // Work and owned bytes must match too, so a view may not be charged differently for the same
    // symbols.
    EXPECT_EQ(a.symbol_work, b.symbol_work);
    EXPECT_EQ(a.symbol_owned_bytes, b.symbol_owned_bytes);
    EXPECT_EQ(a.manifest_byte_limit, b.manifest_byte_limit);
}

// Runs a document extraction under a selection in both views, checks they
// agree, and returns the byte view's result.
inline SymbolResult<EntitySeed> extract_both(const EncodedDocument& doc, uint8_t mode = 0,
                                             const std::vector<uint8_t>& postings = {},
                                             const SymbolExtractionLimits& limits = {}) {
    auto view = validate(doc);
    EXPECT_TRUE(view.ok());
    TW_TRY_ASSIGN(RootSelectionMode selection, read_root_selection_mode(mode));
    // A defaulted postings vector lives until the caller's full expression ends, so this handle
    // stays valid through both runs.
    ByteView::Handle list{postings.data(), postings.size()};
    auto bytes = extract_selected_symbols<ByteView>(*view, limits, selection, list, postings.size());
    auto slow_view = as_byte_at_a_time(*view);
    auto slow = extract_selected_symbols<ByteAtATimeView>(slow_view, limits, selection,
                                                          {postings.data(), postings.size()}, postings.size());
    EXPECT_EQ(bytes.ok(), slow.ok());
    // Seeds can be read only when both runs succeeded; a split outcome has already failed the
    // check above.
    if (bytes.ok() && slow.ok()) expect_same_seed(*bytes, *slow);
    if (!bytes.ok() && !slow.ok()) {
        EXPECT_EQ(bytes.error().message(), slow.error().message());
        EXPECT_EQ(bytes.error().code(), slow.error().code());
    }
    return bytes;
}

}  // namespace tarnwick::encoded::symbols::testing
