// Fuzzes encoded-column validation, then the canonical encoding and the
// fingerprints of every document that validates. The input is cut into the
// eleven columns by a header of eleven little-endian u16 lengths. For a valid
// document the encoder must agree with the validator: every node encodes to
// exactly the length the graph pass computed, adjacent nodes encode in
// strictly ascending byte order, and nothing validated may later be reported
// as an invariant failure (except the anonymous-individual scope width, which
// validation deliberately leaves to the encoder).
#include <cstddef>
#include <cstdint>

#include "encoded_checks.hpp"

namespace checks = tarnwick::fuzzing::encoded_checks;
namespace enc = tarnwick::encoded;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checks::target_name = "encoded_columns";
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
    checks::check_columns(cols);
    return 0;
}
