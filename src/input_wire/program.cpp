// Program and ontology-document reading. All section counts in the `Program`
// summary are compared with the directory before any section is decoded, so a
// summary that disagrees with its sections fails cheaply and by name, before
// any allocation sized from the sections happens.
#include "input_wire/program.hpp"

#include <cstring>

#include "input_wire/clauses.hpp"
#include "input_wire/datatype_model.hpp"
#include "input_wire/predicates.hpp"
#include "input_wire/provenance.hpp"
#include "input_wire/role_model.hpp"
#include "input_wire/symbols.hpp"
#include "input_wire/validation.hpp"

namespace tarnwick::input_wire {

// Turns a sectioned binary document into an in-memory ClauseProgram, and for ontology documents
// wraps that program in metadata, declared entities and named individuals. read_ontology_document
// checks the header and the allowed sections, then reads metadata, program and entity lists in
// that order. Within the program, decoding follows dependencies: symbols give the counts that
// predicates and atoms are checked against, terms and atoms come before the clauses that refer to
// them, and a cross-section validation runs last. One DecodeBudget is shared through the whole
// read, and the first failure ends it with no partial result.
InputWireResult<rules::ClauseProgram> read_program_sections(const InputDocument& document, DecodeBudget& budget) {
    using K = InputSectionKind;
    // Presence is settled for the whole set before anything is decoded. Kinds 24 and 25 are
    // skipped because query overlays use this reader too, and their allowed list has neither.
    for (uint16_t k = 2; k <= 26; ++k) {
        if (k == 24 || k == 25) continue;
        TW_TRY_STATUS(require_input_section(document, static_cast<K>(k)));
    }
    TW_TRY_ASSIGN(Bytes summary, require_input_section(document, K::Program));
    uint32_t fields[12];
    for (int i = 0; i < 12; ++i) {
        TW_TRY_ASSIGN(fields[i], read_u32_field(summary, 4 * i));
    }
    // Pairs a summary field index with the section whose record count it must equal. Fields 4 to 7
    // are absent because they describe how ground atoms split into facts, and read_fact_partitions
    // takes them together with the ground atom count.
    const std::pair<int, K> compared[8] = {{0, K::Domains},      {1, K::Symbols},    {2, K::Predicates},
                                           {3, K::Clauses},      {8, K::Disjunctions}, {9, K::Provenance},
                                           {10, K::Terms},       {11, K::Atoms}};
    for (const auto& [field, kind] : compared) {
        TW_TRY_ASSIGN(uint32_t records, section_record_count(document, kind));
        if (records != fields[field])
            return fail_wire(std::string("program summary count does not match ") + input_section_name(kind) +
                             " section");
    }
    // Field 0 already equals the Domains record count, so this also fixes that section at eight
    // records.
    if (fields[0] != 8) return fail_wire("program must contain exactly every symbol domain");
    TW_TRY_ASSIGN(Bytes strings, require_input_section(document, K::Strings));
    if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(strings.data()), strings.size())))
        return fail_wire("program string pool is not UTF-8");
    TW_TRY_ASSIGN(Bytes blobs, require_input_section(document, K::Blobs));
    TW_TRY_ASSIGN(Bytes u32_pool, require_input_section(document, K::U32Pool));
    // The loop above proved this equal to the number of Provenance records, so atoms, clauses and
    // disjunctions can be checked against it long before that section is decoded.
    const uint32_t provenance_count = fields[9];

    rules::ClauseProgram program;
    TW_TRY_ASSIGN(Bytes domains, require_input_section(document, K::Domains));
    TW_TRY_ASSIGN(Bytes symbols, require_input_section(document, K::Symbols));
    TW_TRY_ASSIGN(SymbolTableRead table, read_symbol_table(domains, symbols, strings, blobs, budget));
    program.symbol_domains = std::move(table.domains);
    // Only the domains were moved out of the table, so its counts are still intact. Predicates,
    // atoms and the datatype model below take their symbol limits from them.
    const SymbolCounts counts = table.counts;

    TW_TRY_ASSIGN(Bytes predicates, require_input_section(document, K::Predicates));
    TW_TRY_ASSIGN(program.predicates, read_predicates_section(predicates, strings, u32_pool, counts, budget));

    TW_TRY_ASSIGN(Bytes terms_section, require_input_section(document, K::Terms));
    TW_TRY_ASSIGN(TermPool terms, check_terms_section(terms_section));
    TW_TRY_ASSIGN(Bytes atoms_section, require_input_section(document, K::Atoms));
    // Terms, predicates and symbol counts must be ready by now, since atom records are checked
    // against them. Clauses are then checked against the atom pool, while ground atoms go straight
    // to terms and the u32 pool.
    TW_TRY_ASSIGN(AtomPool atoms, check_atoms_section(atoms_section, terms, program.predicates, counts, budget));
    TW_TRY_ASSIGN(Bytes ground_section, require_input_section(document, K::GroundAtoms));
    TW_TRY_ASSIGN(CheckedRecords ground, check_ground_atoms_section(ground_section, terms, u32_pool, program.predicates,
                                                                    counts, provenance_count, budget));
    TW_TRY_ASSIGN(Bytes clauses_section, require_input_section(document, K::Clauses));
    TW_TRY_ASSIGN(CheckedRecords clauses, check_clauses_section(clauses_section, atoms, u32_pool, provenance_count, budget));
    // Every range inside these records now lies inside its pool, so the
    // tables may view the document's sections directly.
    // The tables check the ranges once more as they adopt the records, so no
    // table can ever view memory outside the document.
    const rules::PackedPools pools{document.buffer, terms.records.data(), atoms.records.data(), u32_pool.data(),
                                   terms.count, atoms.count, u32_pool.size() / 4};
    auto adopted_clauses = rules::ClauseTable::adopt(pools, clauses.records.first(rules::kClauseRecordBytes * clauses.count));
    auto adopted_ground = rules::GroundAtomTable::adopt(pools, ground.records.first(rules::kGroundRecordBytes * ground.count));
    if (!adopted_clauses || !adopted_ground) return fail_wire("program records point outside their pools");
    program.clauses = std::move(*adopted_clauses);
    const rules::GroundAtomTable& ground_atoms = *adopted_ground;
    // Facts lie at the front of the ground atoms, positive ones first and negative ones right
    // behind. With counts 3 and 2, the positive table takes records 0 to 2 and the negative table
    // takes records 3 and 4.
    TW_TRY_ASSIGN(FactPartitions facts,
                  read_fact_partitions(ground.count, fields[4], fields[5], fields[6], fields[7]));
    const auto ground_records = ground.records.first(rules::kGroundRecordBytes * ground.count);
    // The sum is made in 64 bits so that two large counts cannot wrap round to a small total. It
    // must hold before first() and subspan() below, which cut by these counts.
    if (uint64_t(facts.positive_count) + facts.negative_count > ground.count)
        return fail_wire("program records point outside their pools");
    auto positive = rules::GroundAtomTable::adopt(
        pools, ground_records.first(rules::kGroundRecordBytes * facts.positive_count));
    auto negative = rules::GroundAtomTable::adopt(
        pools, ground_records.subspan(rules::kGroundRecordBytes * facts.positive_count,
                                      rules::kGroundRecordBytes * facts.negative_count));
    if (!positive || !negative) return fail_wire("program records point outside their pools");
    program.positive_facts = std::move(*positive);
    program.negative_facts = std::move(*negative);
    TW_TRY_ASSIGN(Bytes disjunctions, require_input_section(document, K::Disjunctions));
    TW_TRY_ASSIGN(program.ground_disjunctions,
                  read_ground_disjunctions_section(disjunctions, ground_atoms, u32_pool, provenance_count,
                                                   facts.facts_end, budget));

    TW_TRY_ASSIGN(Bytes digests_section, require_input_section(document, K::Digests));
    // Digests are decoded first because provenance entries copy their runs out of this vector,
    // which is not needed once the entries are built.
    TW_TRY_ASSIGN(std::vector<Digest> digests, read_digests_section(digests_section));
    TW_TRY_ASSIGN(Bytes provenance_section, require_input_section(document, K::Provenance));
    TW_TRY_ASSIGN(program.provenance, read_provenance_section(provenance_section, digests));
    TW_TRY_ASSIGN(program.role_model, read_role_model_sections(document, u32_pool, budget));
    TW_TRY_ASSIGN(program.datatype_model,
                  read_datatype_model_sections(document, strings, u32_pool,
                                               count_of(counts, rules::SymbolDomainKind::source_literal),
                                               count_of(counts, rules::SymbolDomainKind::data_value),
                                               count_of(counts, rules::SymbolDomainKind::data_range), budget));
    TW_TRY_ASSIGN(Bytes expressivity, require_input_section(document, K::Expressivity));
    TW_TRY_ASSIGN(program.expressivity, read_expressivity_section(expressivity));
    // Comes last because it takes the assembled program, so whatever it compares across sections
    // must already be filled in.
    TW_TRY_STATUS(validate_program_sections(RecordCheckedProgram(program)));
    return program;
}

// Five 32-byte digests fill the bytes up to 160, followed by schema and version numbers, the
// package length at 188 and the package text from 192 to the end. The size test rejects exactly
// 192 bytes too, so the text has at least one byte and the fixed offsets need no further bounds
// checks.
InputWireResult<OntologyMetadata> read_ontology_metadata(Bytes section) {
    if (section.size() <= 192) return fail_wire("ontology metadata is truncated");
    OntologyMetadata m;
    Digest* digests[5] = {&m.ontology_fingerprint, &m.structural_fingerprint, &m.logical_fingerprint,
                          &m.signature_fingerprint, &m.permanent_program_sha256};
    for (int i = 0; i < 5; ++i) std::memcpy(digests[i]->data(), section.data() + 32 * i, 32);
    const uint8_t* p = section.data();
    m.structural_fingerprint_schema = load_u32(p + 160);
    m.logical_fingerprint_schema = load_u32(p + 164);
    m.signature_fingerprint_schema = load_u32(p + 168);
    if (m.structural_fingerprint_schema == 0 || m.logical_fingerprint_schema == 0 || m.signature_fingerprint_schema == 0)
        return fail_wire("source fingerprint schema must be positive");
    const uint32_t package_length = load_u32(p + 188);
    // Equality, not a lower bound: a 200-byte section must state a length of 8, so neither missing
    // text nor trailing bytes get through. The subtraction cannot underflow after the size test
    // above.
    if (section.size() - 192 != package_length) return fail_wire("core package length does not cover ontology metadata");
    std::string_view package(reinterpret_cast<const char*>(p + 192), package_length);
    if (!is_valid_utf8(package)) return fail_wire("core package version is not UTF-8");
    m.api_major = load_u16(p + 172);
    m.api_minor = load_u16(p + 174);
    m.model_schema = load_u32(p + 176);
    m.wire_major = load_u16(p + 180);
    m.wire_minor = load_u16(p + 182);
    m.adapter_protocol = load_u32(p + 184);
    if (m.model_schema == 0 || m.adapter_protocol == 0)
        return fail_wire("core model/adapter schema versions must be positive");
    m.package_version = std::string(package);
    return m;
}

// Checks lists that the caller has already decoded against the program's symbol domains; it
// decodes and changes nothing itself.
InputWireStatus read_declared_entities_section(const rules::SymbolTable& domains,
                                               const std::vector<DeclaredEntity>& entities,
                                               const std::vector<uint32_t>& named_individuals) {
    // Neighbours must be strictly increasing by kind, then IRI, which proves the whole list sorted
    // and free of duplicates. Empty and one-element lists pass.
    for (size_t i = 1; i < entities.size(); ++i) {
        const auto& a = entities[i - 1];
        const auto& b = entities[i];
        if (!(a.kind < b.kind || (a.kind == b.kind && a.iri < b.iri)))
            return fail_wire("declared entities are not uniquely canonically ordered");
    }
    const rules::SymbolDomain* entity_domain = nullptr;
    const rules::SymbolDomain* individual_domain = nullptr;
    for (const auto& d : domains) {
        if (d.kind == rules::SymbolDomainKind::entity) entity_domain = &d;
        if (d.kind == rules::SymbolDomainKind::individual) individual_domain = &d;
    }
    if (!entity_domain) return fail_wire("program entity domain is missing");
    for (const auto& e : entities) {
        if (e.kind.empty() || e.iri.empty()) return fail_wire("declared entity kind and IRI must be nonempty");
        if (e.symbol_id >= entity_domain->values.size()) return fail_wire("declared entity ID is dangling");
        const std::string& display = entity_domain->values[e.symbol_id].display;
        // The display must be exactly kind, colon, IRI: kind "a" with IRI "b:c" needs "a:b:c",
        // which is 1 + 1 + 3 = 5 characters. The length is tested first, which keeps the index and
        // offsets after it inside the string.
        if (display.size() != e.kind.size() + 1 + e.iri.size() || display.compare(0, e.kind.size(), e.kind) != 0 ||
            display[e.kind.size()] != ':' || display.compare(e.kind.size() + 1, std::string::npos, e.iri) != 0)
            return fail_wire("declared entity identity disagrees with its symbol");
    }
    TW_TRY_STATUS(check_u32_sorted_unique(named_individuals, "named individuals"));
    if (!individual_domain) return fail_wire("program individual domain is missing");
    for (uint32_t id : named_individuals)
        if (id >= individual_domain->values.size()) return fail_wire("named individual ID is dangling");
    return {};
}

// Takes over the caller's buffer by moving it into the header reader, so the caller must not rely
// on its contents afterwards.
InputWireResult<OntologyDocument> read_ontology_document(std::vector<uint8_t>&& buffer, const InputLimits& limits) {
    TW_TRY_ASSIGN(InputDocument document, read_input_header(std::move(buffer), InputDocumentKind::Ontology, limits));
    DecodeBudget budget(limits);
    static constexpr uint16_t kAllowed[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                            14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
    TW_TRY_STATUS(check_sections_allowed(document, kAllowed));
    OntologyDocument out;
    TW_TRY_ASSIGN(Bytes metadata, require_input_section(document, InputSectionKind::Metadata));
    TW_TRY_ASSIGN(out.metadata, read_ontology_metadata(metadata));
    TW_TRY_ASSIGN(out.program, read_program_sections(document, budget));
    TW_TRY_ASSIGN(Bytes strings, require_input_section(document, InputSectionKind::Strings));
    // Records are 20 bytes: offset and length of the kind, offset and length of the IRI, then the
    // symbol ID. The second record, for example, starts at byte 20 and has its symbol ID at byte
    // 36.
    TW_TRY_ASSIGN(FixedRecords entities, reserve_directory_records(document, InputSectionKind::Entities, 20,
                                                                 out.declared_entities, "declared entities"));
    for (size_t i = 0; i < entities.count; ++i) {
        const uint8_t* r = entities.data.data() + 20 * i;
        DeclaredEntity e;
        TW_TRY_ASSIGN(e.kind, read_pool_string(strings, load_u32(r), load_u32(r + 4), budget));
        TW_TRY_ASSIGN(e.iri, read_pool_string(strings, load_u32(r + 8), load_u32(r + 12), budget));
        e.symbol_id = load_u32(r + 16);
        out.declared_entities.push_back(std::move(e));
    }
    TW_TRY_ASSIGN(Bytes named, require_input_section(document, InputSectionKind::NamedIndividuals));
    TW_TRY_ASSIGN(out.named_individuals, read_u32_array(named, "named individuals"));
    // Has to follow the program read, as it looks symbol IDs up in the decoded domains.
    TW_TRY_STATUS(read_declared_entities_section(out.program.symbol_domains, out.declared_entities,
                                                 out.named_individuals));
    return out;
}

}  // namespace tarnwick::input_wire
