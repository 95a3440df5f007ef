// Delta-document decoding. Facts are held as rows of the document so that the
// duplicate check across additions and removals compares whole rows (predicate,
// terms and polarity), the identity under which `apply_delta` would apply them.
#include "input_wire/delta.hpp"

#include <set>

#include "input_wire/clauses.hpp"
#include "input_wire/provenance.hpp"

namespace tarnwick::input_wire {

namespace {

// Turns a term into a tuple led by a tag for its alternative, so terms of different kinds cannot
// compare equal even when their IDs match: individual 7 gives {1, 7, 0, 0}, while a data constant
// with literal 7 and identity 0 gives {2, 7, 0, 0}. The last branch assumes a DataConstant; with a
// further alternative in the variant, std::get would throw here.
std::tuple<size_t, uint32_t, uint32_t, uint8_t> term_key(const rules::Term& t) {
    if (const auto* v = std::get_if<rules::Variable>(&t)) return {0, v->index, 0, rules::sort_code(v->sort)};
    if (const auto* i = std::get_if<rules::IndividualTerm>(&t)) return {1, i->individual_id, 0, 0};
    const auto& d = std::get<rules::DataConstant>(t);
    return {2, d.source_literal_id, d.data_identity_id, 0};
}

// Orders facts through pointers, so the duplicate check in read_delta copies no rows. Two facts
// are equivalent when predicate, polarity, term count and term keys all match.
struct FactLess {
    bool operator()(const DeltaFact* a, const DeltaFact* b) const {
        if (a->predicate_id != b->predicate_id) return a->predicate_id < b->predicate_id;
        if (a->negative != b->negative) return a->negative < b->negative;
        // Lengths must be settled before the loop, which indexes b's terms up to a's size.
        if (a->terms.size() != b->terms.size()) return a->terms.size() < b->terms.size();
        for (size_t i = 0; i < a->terms.size(); ++i) {
            auto x = term_key(a->terms[i]);
            auto y = term_key(b->terms[i]);
            if (x != y) return x < y;
        }
        return false;
    }
};

// Decodes the document's own content first and turns to the permanent program last. The sequence
// also decides which error is reported when a document breaks several rules.
InputWireResult<DeltaDocument> read_delta(std::vector<uint8_t>&& bytes, const InputLimits& limits,
                                          const rules::ClauseProgram& permanent, const Digest& permanent_digest) {
    TW_TRY_ASSIGN(InputDocument document, read_input_header(std::move(bytes), InputDocumentKind::Delta, limits));
    // One allowance covers fact terms, fact rows and reason texts together, so splitting repeated
    // references among them gains nothing.
    DecodeBudget budget(limits);
    static constexpr uint16_t kAllowed[] = {34, 2, 4, 9, 15, 35, 36};
    TW_TRY_STATUS(check_sections_allowed(document, kAllowed));
    // Layout as read below: base digest at 0, target digest at 32, the compatibility byte at 64,
    // three reserved bytes, then ten u32 fields from 68 to 107. The 68-byte minimum covers the
    // direct indexing of d; the u32 fields are bounded by read_u32_field, so a section of exactly
    // 68 bytes fails there.
    TW_TRY_ASSIGN(Bytes d, require_input_section(document, InputSectionKind::Delta));
    // A section without a record cannot be a delta.
    if (d.size() < 68) return fail_wire("delta section is truncated");
    if (d[65] != 0 || d[66] != 0 || d[67] != 0) return common::fail(version_error("delta reserved bytes are nonzero"));
    DeltaDocument out;
    out.compatibility = d[64];
    if (out.compatibility >= 4) return fail_wire("delta compatibility enum is invalid");

    TW_TRY_ASSIGN(Bytes digests_section, require_input_section(document, InputSectionKind::Digests));
    TW_TRY_ASSIGN(std::vector<Digest> digests, read_digests_section(digests_section));
    // Five (first, count) pairs in order: addition digests, removal digests, added facts, removed
    // facts, reasons.
    uint32_t f[10];
    for (int i = 0; i < 10; ++i) {
        TW_TRY_ASSIGN(f[i], read_u32_field(d, 68 + 4 * i));
    }
    TW_TRY_ASSIGN(out.addition_digests, copy_row_range(digests, f[0], f[1], "delta addition digests"));
    TW_TRY_STATUS(check_digests_sorted_unique(out.addition_digests, "delta addition digests"));
    TW_TRY_ASSIGN(out.removal_digests, copy_row_range(digests, f[2], f[3], "delta removal digests"));
    TW_TRY_STATUS(check_digests_sorted_unique(out.removal_digests, "delta removal digests"));

    TW_TRY_ASSIGN(Bytes terms_section, require_input_section(document, InputSectionKind::Terms));
    TW_TRY_ASSIGN(std::vector<rules::Term> terms, read_terms_section(terms_section));
    TW_TRY_ASSIGN(Bytes facts_section, require_input_section(document, InputSectionKind::DeltaFacts));
    TW_TRY_ASSIGN(std::vector<DeltaFact> facts, read_delta_facts(facts_section, terms, budget));
    // Both ranges select from the same decoded list and may overlap, so each row is charged at its
    // 16-byte wire size. Rows named by both ranges pass the copy and are then refused by the set
    // below.
    TW_TRY_ASSIGN(out.fact_additions, copy_row_range(facts, f[4], f[5], "delta fact additions", &budget, 16));
    TW_TRY_ASSIGN(out.fact_removals, copy_row_range(facts, f[6], f[7], "delta fact removals", &budget, 16));
    {
        // The set points into the two vectors of out, which must not change while it lives; the
        // enclosing block ends it in time. A repeat inside one list is refused just like a fact
        // that is both added and removed. The same terms with opposite polarity count as two
        // facts.
        std::set<const DeltaFact*, FactLess> seen;
        for (const auto* list : {&out.fact_additions, &out.fact_removals})
            for (const DeltaFact& fact : *list)
                if (!seen.insert(&fact).second) return fail_wire("delta fact rows are duplicated across additions/removals");
    }
    // Compatibility values 1 to 3 may still carry digests and reasons, but no facts.
    if (out.compatibility != 0 && (!out.fact_additions.empty() || !out.fact_removals.empty()))
        return fail_wire("non-assertion delta carries applicable fact rows");

    TW_TRY_ASSIGN(Bytes strings, require_input_section(document, InputSectionKind::Strings));
    TW_TRY_ASSIGN(Bytes refs, require_input_section(document, InputSectionKind::StringRefs));
    TW_TRY_ASSIGN(out.reasons, read_string_ref_range(refs, strings, f[8], f[9], budget));
    TW_TRY_STATUS(check_byte_strings_sorted_unique(out.reasons, "delta reasons"));

    TW_TRY_ASSIGN(out.base_program_digest, read_digest_field(d, 0));
    TW_TRY_ASSIGN(out.target_program_digest, read_digest_field(d, 32));
    // Predicate and symbol IDs in the facts are indexes into one particular program, so the digest
    // has to match before the loop below looks them up.
    if (out.base_program_digest != permanent_digest)
        return fail_wire("delta base-program digest does not match the session");

    // Limits come from the session's program, not from the document. A domain kind the program
    // does not list keeps the count zero.
    SymbolCounts counts{};
    for (const auto& domain : permanent.symbol_domains)
        counts[static_cast<size_t>(domain.kind)] = static_cast<uint32_t>(domain.values.size());
    const ArgumentCounts ac = argument_counts(counts);
    for (const auto* list : {&out.fact_additions, &out.fact_removals}) {
        for (const DeltaFact& fact : *list) {
            // Must come before the lookup on the next line, which is unchecked.
            if (fact.predicate_id >= permanent.predicates.size()) return fail_wire("delta predicate ID is dangling");
            const rules::Predicate& p = permanent.predicates[fact.predicate_id];
            TW_TRY_STATUS(check_atom_arguments(fact.terms, p.argument_sorts, ac, true));
            // Polarity is stated twice, by the fact's flag and by the predicate's kind, and the
            // two must agree in both directions. read_delta_facts has already limited the flag to
            // 0 or 1.
            if ((fact.negative == 1) != rules::is_negated_kind(p.kind))
                return fail_wire("delta fact polarity disagrees with its predicate kind");
        }
    }
    return out;
}

}  // namespace

// Record layout: predicate ID at 0, first term at 4, term count at 8, polarity at 12, three zero
// bytes. The predicate ID is not bounded here because the program is not an argument; read_delta
// does that.
InputWireResult<std::vector<DeltaFact>> read_delta_facts(Bytes section, const std::vector<rules::Term>& terms,
                                                         DecodeBudget& budget) {
    std::vector<DeltaFact> out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 16, out, "delta facts"));
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + 16 * i;
        if (r[12] > 1 || r[13] != 0 || r[14] != 0 || r[15] != 0)
            return fail_wire("delta fact flags or reserved bytes are invalid");
        DeltaFact fact;
        fact.predicate_id = load_u32(r);
        fact.negative = r[12];
        // Many facts may name the same terms, so the copy is charged at 12 bytes per term: 1000
        // facts sharing one run of 100 terms cost 1,200,000 bytes of budget.
        TW_TRY_ASSIGN(fact.terms, copy_row_range(terms, load_u32(r + 4), load_u32(r + 8), "delta fact terms", &budget, 12));
        for (const auto& t : fact.terms)
            if (std::holds_alternative<rules::Variable>(t)) return fail_wire("delta fact contains a variable");
        out.push_back(std::move(fact));
    }
    return out;
}

lib::NativeResult<DeltaDocument> read_delta_document(std::vector<uint8_t>&& bytes, const InputLimits& limits,
                                                     const rules::ClauseProgram& permanent,
                                                     const Digest& permanent_program_digest) {
    auto result = read_delta(std::move(bytes), limits, permanent, permanent_program_digest);
    if (!result.ok()) return common::fail(lib::native_error_from_input_wire(std::move(result).error()));
    return std::move(result).value();
}

}  // namespace tarnwick::input_wire
