// Provenance decoding. Entries must tile the digest list in order with no
// sharing, so a digest run belongs to exactly one entry and the section can
// be verified in one pass with a single running index.
#include "input_wire/provenance.hpp"

#include <cstring>

namespace tarnwick::input_wire {

InputWireResult<std::vector<Digest>> read_digests_section(Bytes section) {
    std::vector<Digest> out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 32, out, "digests"));
    for (size_t i = 0; i < records.count; ++i) {
        Digest d;
        std::memcpy(d.data(), records.data.data() + 32 * i, 32);
        out.push_back(d);
    }
    return out;
}

InputWireResult<rules::ProvenanceTable> read_provenance_section(Bytes section, const std::vector<Digest>& digests) {
    rules::ProvenanceTable out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 16, out.entries, "provenance entries"));
    uint64_t next = 0;
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + 16 * i;
        if (load_u32(r) != i || r[4] > 1 || r[5] != 0 || r[6] != 0 || r[7] != 0)
            return fail_wire("provenance ID/flags/reserved bytes are invalid");
        const uint32_t first = load_u32(r + 8);
        const uint32_t count = load_u32(r + 12);
        if (first != next || count == 0) return fail_wire("provenance digest range is empty or noncanonical");
        rules::ProvenanceEntry entry;
        entry.provenance_id = static_cast<uint32_t>(i);
        entry.generated = r[4] == 1;
        TW_TRY_ASSIGN(entry.source_sha256, copy_row_range(digests, first, count, "provenance digests"));
        TW_TRY_STATUS(check_digests_sorted_unique(entry.source_sha256, "provenance digests"));
        next += count;
        if (next > UINT32_MAX) return fail_wire("provenance digest range overflows");
        out.entries.push_back(std::move(entry));
    }
    if (next != digests.size()) return fail_wire("provenance entries do not partition digest records");
    return out;
}

}  // namespace tarnwick::input_wire
