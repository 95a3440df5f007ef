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
#include <cstddef>
#include <cstdint>

#include "encoded_checks.hpp"

namespace checks = tarnwick::fuzzing::encoded_checks;
namespace enc = tarnwick::encoded;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checks::target_name = "encoded_symbols";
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
    checks::check_symbols(cols, enc::ByteView::Handle{data + at, size - at});
    return 0;
}
