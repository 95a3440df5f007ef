// Fuzzes encoded documents that are valid by construction in shape: the
// bytes drive a generator that builds every node from the tag schema (see
// tests/support/cpp/encoded_document_generator.hpp), so insertions and
// deletions in the input change which constructs the document holds instead
// of shifting every later column, and every tag a root or field may hold is
// reachable. Each document goes through the checks of the column and symbol
// targets (fuzz/encoded_checks.hpp): validation, canonical encoding, root
// dispatch, fingerprints and symbol extraction under every selection mode,
// with a posting list of the document's own roots.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encoded_checks.hpp"
#include "encoded_document_generator.hpp"

namespace checks = tarnwick::fuzzing::encoded_checks;
namespace enc = tarnwick::encoded;

// TARNWICK_FUZZ_VERBOSE=1 prints why each document was refused, to see how
// much of the input reaches past validation.
static const bool verbose = std::getenv("TARNWICK_FUZZ_VERBOSE") != nullptr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checks::target_name = "encoded_structured";
    tarnwick::testing::ByteReader in(data, size);
    const enc::testing::EncodedDocument document = tarnwick::testing::generate_encoded_document(in);
    const enc::EncodedColumns<enc::ByteView> cols = document.byte_columns();
    if (verbose) {
        auto view = enc::validate_encoded_columns<enc::ByteView>(cols, enc::EncodedViewLimits{});
        std::fprintf(stderr, "document: %s\n", view.ok() ? "valid" : view.error().message.c_str());
        if (view.ok()) {
            auto symbols = tarnwick::encoded::symbols::extract_document_symbols<enc::ByteView>(
                *view, tarnwick::encoded::symbols::SymbolExtractionLimits{});
            std::fprintf(stderr, "symbols: %s\n", symbols.ok() ? "extracted" : symbols.error().message().c_str());
        }
    }
    checks::check_columns(cols);
    // Postings: root indices in ascending order, chosen by the bytes left.
    std::vector<uint8_t> postings;
    const uint32_t roots = static_cast<uint32_t>(document[enc::Column::root_kinds].size());
    for (uint32_t i = 0; i < roots && i < 64; ++i) {
        if (!in.flag()) continue;
        for (int k = 0; k < 4; ++k) postings.push_back(static_cast<uint8_t>(i >> (8 * k)));
    }
    checks::check_symbols(cols, enc::ByteView::Handle{postings.data(), postings.size()});
    return 0;
}
