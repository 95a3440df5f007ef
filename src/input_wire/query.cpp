// Query-document decoding. An overlay program is read with the same program
// reader as an ontology, so a query can never smuggle in a program that a
// session could not have been built from.
#include "input_wire/query.hpp"

#include <algorithm>

#include "input_wire/program.hpp"

namespace tarnwick::input_wire {

namespace {

// Decodes a query document into a QueryRequest and converts wire errors into the native error type
// at the public entry point. read_query takes the flags first, since they decide which sections
// are allowed, and then pulls the reason, reference texts, prefixes and digests from fixed offsets
// in the Query section. When an overlay program is present, it is decoded under the same budget
// and its query-local flags are compared with the prefixes before the request is returned.
bool all_zero(const Digest& d) {
    return std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; });
}

InputWireResult<QueryRequest> read_query(std::vector<uint8_t>&& bytes, const InputLimits& limits) {
    TW_TRY_ASSIGN(InputDocument document, read_input_header(std::move(bytes), InputDocumentKind::Query, limits));
    DecodeBudget budget(limits);
    TW_TRY_ASSIGN(Bytes q, require_input_section(document, InputSectionKind::Query));
    // Covers the bytes up to the flags word at 100 to 103; later fields go through read_u32_field
    // one by one.
    if (q.size() < 104) return fail_wire("u32 field is truncated");
    TW_TRY_ASSIGN(uint32_t flags, read_u32_field(q, 100));
    if (flags > 7) return common::fail(version_error("query flags are invalid"));
    const bool rebuild = (flags & 1) != 0;
    const bool overlay = (flags & 2) != 0;
    const bool has_reason = (flags & 4) != 0;
    // Exactly one of the two bits must be set, so the accepted flag values are 1, 2, 5 and 6; 0
    // and 4 set neither, 3 and 7 set both.
    if (rebuild == overlay) return fail_wire("query rebuild/program flags are contradictory");
    static constexpr uint16_t kBase[] = {33, 2, 36};
    static constexpr uint16_t kWithProgram[] = {33, 2, 36, 3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 26};
    if (overlay)
        TW_TRY_STATUS(check_sections_allowed(document, kWithProgram));
    else
        TW_TRY_STATUS(check_sections_allowed(document, kBase));
    QueryRequest out;
    out.rebuild = rebuild;
    out.has_overlay_program = overlay;
    TW_TRY_ASSIGN(Bytes strings, require_input_section(document, InputSectionKind::Strings));
    TW_TRY_ASSIGN(uint32_t reason_offset, read_u32_field(q, 136));
    TW_TRY_ASSIGN(uint32_t reason_length, read_u32_field(q, 140));
    // Gives an absent reason a single encoding, with both reference fields zero.
    if (!has_reason && (reason_offset != 0 || reason_length != 0))
        return fail_wire("absent query reason has a nonzero reference");
    if (has_reason) {
        TW_TRY_ASSIGN(out.reason, read_pool_string(strings, reason_offset, reason_length, budget));
    }
    TW_TRY_ASSIGN(Bytes refs, require_input_section(document, InputSectionKind::StringRefs));
    TW_TRY_ASSIGN(uint32_t refs_first, read_u32_field(q, 144));
    TW_TRY_ASSIGN(uint32_t refs_count, read_u32_field(q, 148));
    TW_TRY_ASSIGN(out.reference_texts, read_string_ref_range(refs, strings, refs_first, refs_count, budget));
    for (int i = 0; i < 8; ++i) {
        TW_TRY_ASSIGN(out.symbol_prefixes[i], read_u32_field(q, 104 + 4 * i));
    }
    TW_TRY_ASSIGN(out.predicate_prefix, read_u32_field(q, 96));
    if (overlay) {
        TW_TRY_ASSIGN(out.overlay_program, read_program_sections(document, budget));
        TW_TRY_STATUS(check_query_overlay_prefixes(*out.overlay_program, out.predicate_prefix, out.symbol_prefixes));
    }
    TW_TRY_ASSIGN(out.overlay_digest, read_digest_field(q, 64));
    // Fails in both mismatched cases: a zero digest with an overlay, and a nonzero digest without
    // one.
    if (all_zero(out.overlay_digest) == overlay)
        return fail_wire("query overlay digest presence does not match its program");
    TW_TRY_ASSIGN(out.permanent_program_digest, read_digest_field(q, 0));
    TW_TRY_ASSIGN(out.session_query_key, read_digest_field(q, 32));
    out.validated_query_digest = out.session_query_key;
    return out;
}

}  // namespace

InputWireStatus check_query_overlay_prefixes(const rules::ClauseProgram& program, uint32_t predicate_prefix,
                                             const std::array<uint32_t, 8>& symbol_prefixes) {
    // Equality is allowed: the overlay then adds no predicates of its own.
    if (program.predicates.size() < predicate_prefix)
        return fail_wire("query predicate prefix boundary is outside the overlay");
    for (const auto& domain : program.symbol_domains) {
        const uint32_t n = symbol_prefixes[static_cast<size_t>(domain.kind)];
        bool agree = domain.values.size() >= n;
        // IDs below the prefix must not be query-local, and those from it onwards must be. With a
        // prefix of 3 and five values, the flags have to read false, false, false, true, true;
        // with only two values the size test has already failed.
        for (size_t i = 0; agree && i < domain.values.size(); ++i) agree = domain.values[i].query_local == (i >= n);
        if (!agree) return fail_wire("query-local symbol flags disagree with their prefix boundary");
    }
    return {};
}

lib::NativeResult<QueryRequest> read_query_document(std::vector<uint8_t>&& bytes, const InputLimits& limits) {
    auto result = read_query(std::move(bytes), limits);
    if (!result.ok()) return common::fail(lib::native_error_from_input_wire(std::move(result).error()));
    return std::move(result).value();
}

}  // namespace tarnwick::input_wire
