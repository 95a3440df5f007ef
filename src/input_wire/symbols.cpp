// Symbol-table decoding. Domains tile the symbol records in canonical order;
// the running total is checked against each domain's first index, so a gap or
// overlap is reported at the domain where it starts.
#include "input_wire/symbols.hpp"

namespace tarnwick::input_wire {

namespace {
// Decodes the symbol sections into eight domains plus a count per kind. The domain records are
// walked once with a running total that says where the next domain's symbols start. Each domain
// takes its own slice of the symbol records, and keys and display strings are read from the pools
// against the decode budget. Kind order is tested at the end, by the same function that
// whole-program validation uses.
constexpr uint8_t kCanonicalKindOrder[8] = {1, 4, 2, 7, 0, 5, 3, 6};
}

bool symbol_domains_in_canonical_order(const rules::SymbolTable& domains) {
    if (domains.size() != 8) return false;
    for (size_t i = 0; i < 8; ++i)
        if (static_cast<uint8_t>(domains[i].kind) != kCanonicalKindOrder[i]) return false;
    return true;
}

InputWireResult<SymbolTableRead> read_symbol_table(Bytes domains, Bytes symbols, Bytes strings, Bytes blobs, DecodeBudget& budget) {
    TW_TRY_ASSIGN(FixedRecords symbol_records, split_fixed_records(symbols, 24));
    SymbolTableRead out;
    TW_TRY_ASSIGN(FixedRecords domain_records, reserve_fixed_records(domains, 12, out.domains, "symbol domains"));
    uint64_t total = 0;
    bool seen[8] = {};
    for (size_t d = 0; d < domain_records.count; ++d) {
        Bytes r = domain_records[d];
        const uint8_t kind = r[0];
        if (kind > 7) return fail_wire("symbol kind discriminant is invalid");
        if (r[1] != 0 || r[2] != 0 || r[3] != 0 || seen[kind])
            return fail_wire("symbol domain has reserved bytes or duplicate kind");
        seen[kind] = true;
        const uint32_t first = load_u32(r.data() + 4);
        const uint32_t count = load_u32(r.data() + 8);
        // The running total is the only accepted start. Domain counts of 3, 0 and 5 need first
        // indexes 0, 3 and 3, and leave the total at 8.
        if (first != total) return fail_wire("symbol domains are not contiguous in canonical order");
        if (total + count > symbol_records.count) return fail_wire("symbol domain records range is dangling");
        rules::SymbolDomain domain;
        domain.kind = static_cast<rules::SymbolDomainKind>(kind);
        // The range check above comes first, so the reserve never asks for more values than there
        // are symbol records.
        TW_TRY_STATUS(reserve_list(domain.values, count, "symbol values"));
        for (uint32_t j = 0; j < count; ++j) {
            Bytes s = symbol_records[total + j];
            const uint8_t flags = s[5];
            // IDs restart at 0 in each domain. Flags above 3 are refused because just bits 0 and 1
            // are read below.
            if (load_u32(s.data()) != j || s[4] != kind || load_u16(s.data() + 6) != 0 || flags > 3)
                return fail_wire("symbol ID/kind/flags are noncanonical");
            const uint32_t key_offset = load_u32(s.data() + 8);
            const uint32_t key_length = load_u32(s.data() + 12);
            // Widened to 64 bits because an offset of 0xFFFFFFFF plus a length of 2 would wrap to
            // 1 in 32 bits and pass.
            if (static_cast<uint64_t>(key_offset) + key_length > blobs.size())
                return fail_wire("byte-pool reference is outside the section");
            if (key_length == 0) return fail_wire("symbol key is empty");
            TW_TRY_STATUS(budget.charge(key_length));
            rules::SymbolValue value;
            value.key.assign(reinterpret_cast<const char*>(blobs.data()) + key_offset, key_length);
            TW_TRY_ASSIGN(value.display, read_pool_string(strings, load_u32(s.data() + 16), load_u32(s.data() + 20), budget));
            value.identifier = j;
            value.generated = (flags & 1) != 0;
            value.query_local = (flags & 2) != 0;
            domain.values.push_back(std::move(value));
        }
        out.counts[kind] = count;
        total += count;
        if (total > UINT32_MAX) return fail_wire("symbol domain end overflows");
        out.domains.push_back(std::move(domain));
    }
    // Duplicates were refused in the loop, so all eight flags being set means there were exactly
    // eight domain records.
    for (bool s : seen)
        if (!s) return fail_wire("symbol domains do not exactly partition symbol records");
    if (total != symbol_records.count) return fail_wire("symbol domains do not exactly partition symbol records");
    if (!symbol_domains_in_canonical_order(out.domains)) return fail_wire("symbol domains are not in canonical lexical order");
    return out;
}

}  // namespace tarnwick::input_wire
