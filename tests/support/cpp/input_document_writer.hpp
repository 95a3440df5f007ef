// Test-side writer of input documents. Builds the binary container from a
// list of sections and encodes ontology, configuration, query and delta
// documents from model records, so a test can start from a valid document and
// change exactly one field (in the model before encoding, or in the bytes
// after it, followed by `rehash`) to show one reader error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/little_endian.hpp"
#include "common/sha256.hpp"
#include "rules/model.hpp"

namespace tarnwick::testing {

// Builds binary test documents in memory. The encode functions turn plain description structs into
// byte tables, put variable-length data into shared Pools, wrap each table with section and pass
// the list to build_document, which lays it out and stamps length and digest. Rows refer to other
// tables by a first index and a count, so running counters must advance in step with the rows
// written. The pool sections must be added after the last call that puts data into the pools. The
// sample functions supply a small model whose IDs refer to each other, so a change in one table
// often needs another.
inline void put_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void put_u16(std::vector<uint8_t>& out, uint16_t v) { common::append_u16(out, v); }
inline void put_u32(std::vector<uint8_t>& out, uint32_t v) { common::append_u32(out, v); }

// An (offset, count) pair as two u32 fields.
inline void put_range(std::vector<uint8_t>& out, std::pair<uint32_t, uint32_t> range) {
    put_u32(out, range.first);
    put_u32(out, range.second);
}
inline void put_u64(std::vector<uint8_t>& out, uint64_t v) { common::append_u64(out, v); }
inline void put_bytes(std::vector<uint8_t>& out, const void* data, size_t n) {
    // The data pointer of an empty vector or view may be null, and passing null to memcpy is
    // undefined even for zero bytes.
    if (n == 0) return;
    const size_t old = out.size();
    // The resize may move the buffer, so data must not point into out itself.
    out.resize(old + n);
    std::memcpy(out.data() + old, data, n);
}
// Overwrites four existing bytes and does not grow the buffer, so at + 4 must not exceed its size.
inline void write_u32_at(std::vector<uint8_t>& out, size_t at, uint32_t v) { common::store_u32(out.data() + at, v); }

struct SectionDesc {
    uint16_t kind = 0;
    std::vector<uint8_t> bytes;
    uint32_t records = 0;
    // Used as a divisor when build_document pads, so it must not be zero.
    uint32_t alignment = 8;
    uint16_t flags = 0;  // 0 required, 1 optional
};

// Record size of the fixed-record kinds (0 for Metadata and unknown kinds).
inline uint32_t record_size_of(uint16_t kind) {
    // These sizes must equal the bytes the encoders write per row; a clause row, for example, is
    // nine u32 fields, hence 36 for kind 12. If a field is added to a row without a change here,
    // the record count in the directory comes out wrong.
    static const std::map<uint16_t, uint32_t> sizes = {
        {2, 1},   {3, 1},   {4, 4},   {5, 48},  {6, 12},  {7, 24},  {8, 48},  {9, 12},  {10, 12},
        {11, 20}, {12, 36}, {13, 20}, {14, 16}, {15, 32}, {16, 40}, {17, 12}, {18, 12}, {19, 28},
        {20, 12}, {21, 24}, {22, 16}, {23, 8},  {24, 20}, {25, 4},  {26, 8},  {32, 64}, {33, 152},
        {34, 108}, {35, 16}, {36, 8}};
    auto it = sizes.find(kind);
    return it == sizes.end() ? 0 : it->second;
}

inline SectionDesc section(uint16_t kind, std::vector<uint8_t> bytes) {
    SectionDesc s;
    s.kind = kind;
    uint32_t size = record_size_of(kind);
    // Must run before bytes is moved from. The division rounds down, so 24 bytes of kind 9 give 2
    // records and 30 bytes would too. A kind without a size gets 0 records, except Metadata, which
    // counts as one.
    s.records = kind == 1 ? 1 : (size ? static_cast<uint32_t>(bytes.size() / size) : 0);
    s.bytes = std::move(bytes);
    return s;
}

// A laid-out document; `offsets` maps each section kind to its byte offset.
struct EncodedDocument {
    std::vector<uint8_t> bytes;
    std::map<uint16_t, size_t> offsets;

    // Hashes everything after the 72-byte header and stores the 32-byte digest in header bytes 40
    // to 71. The header itself is not covered, so an edit there leaves the digest valid, while a
    // direct edit further on needs this call.
    void rehash() {
        auto digest = common::sha256_digest(std::span<const uint8_t>(bytes.data() + 72, bytes.size() - 72));
        std::memcpy(bytes.data() + 40, digest.data(), 32);
    }
    // field is a byte offset from the start of the section, not a field or row number: row 2 of a
    // table with 12-byte rows starts at 24. A kind that the document does not contain throws
    // std::out_of_range.
    size_t at(uint16_t kind, size_t field) const { return offsets.at(kind) + field; }
    void set_u8(uint16_t kind, size_t field, uint8_t v) {
        bytes[at(kind, field)] = v;
        rehash();
    }
    // Writes the low byte first, as put_u16 does, then restores the digest, so that the changed
    // field is the only thing a reader can object to.
    void set_u16(uint16_t kind, size_t field, uint16_t v) {
        bytes[at(kind, field)] = static_cast<uint8_t>(v);
        bytes[at(kind, field) + 1] = static_cast<uint8_t>(v >> 8);
        rehash();
    }
    void set_u32(uint16_t kind, size_t field, uint32_t v) {
        write_u32_at(bytes, at(kind, field), v);
        rehash();
    }
    void set_u64(uint16_t kind, size_t field, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes[at(kind, field) + i] = static_cast<uint8_t>(v >> (8 * i));
        rehash();
    }
};

// Lays out header, directory and sections in the given order with zero
// padding up to each section's alignment, and stamps length and hash.
inline EncodedDocument build_document(uint16_t document_kind, const std::vector<SectionDesc>& sections) {
    EncodedDocument doc;
    auto& b = doc.bytes;
    const char magic[8] = {'T', 'R', 'N', 'W', 'I', 'N', 'P', 0};
    put_bytes(b, magic, 8);
    put_u16(b, 1);
    put_u16(b, document_kind);
    put_u32(b, 0);
    put_u64(b, 0);  // total length, patched below
    // The directory starts right after the header, at byte 72.
    put_u64(b, 72);
    put_u32(b, static_cast<uint32_t>(sections.size()));
    put_u32(b, 0);
    // The fields so far take 40 bytes; this leaves 32 zero bytes for the digest that rehash fills
    // in at the end.
    b.resize(72, 0);
    const size_t directory = b.size();
    // Space for the directory is set aside first, because a section's offset is known only once
    // the sections before it and the padding are in place. Two sections need 64 bytes, so the
    // first one starts at 136.
    b.resize(directory + 32 * sections.size(), 0);
    for (size_t i = 0; i < sections.size(); ++i) {
        const SectionDesc& s = sections[i];
        while (b.size() % s.alignment) b.push_back(0);
        const size_t offset = b.size();
        // One entry per kind: if a kind occurs twice, the setters reach only the last one, though
        // both are written and listed.
        doc.offsets[s.kind] = offset;
        put_bytes(b, s.bytes.data(), s.bytes.size());
        std::vector<uint8_t> entry;
        put_u16(entry, s.kind);
        put_u16(entry, s.flags);
        put_u32(entry, 0);
        // The offset is taken after padding and the size is the unpadded length, so the padding
        // belongs to no section.
        put_u64(entry, offset);
        put_u64(entry, s.bytes.size());
        put_u32(entry, s.records);
        put_u32(entry, s.alignment);
        std::memcpy(b.data() + directory + 32 * i, entry.data(), 32);
    }
    // Patches the total length into header bytes 16 to 23, low byte first, now that the size is
    // final.
    for (int i = 0; i < 8; ++i) b[16 + i] = static_cast<uint8_t>(static_cast<uint64_t>(b.size()) >> (8 * i));
    // Has to come after the last directory entry is copied in, as the digest covers the directory
    // as well as the sections.
    doc.rehash();
    return doc;
}

// Interning pools shared by the program sections.
struct Pools {
    std::vector<uint8_t> strings;
    std::vector<uint8_t> blobs;
    std::vector<uint8_t> u32s;  // little-endian u32 values

    // Appends without looking for an earlier copy, so equal strings get separate ranges. An empty
    // string gives (0, 0) wherever the pool stands, while an empty blob or list gives the current
    // end and a count of 0.
    std::pair<uint32_t, uint32_t> text(const std::string& s) {
        uint32_t at = static_cast<uint32_t>(strings.size());
        put_bytes(strings, s.data(), s.size());
        return {s.empty() ? 0 : at, static_cast<uint32_t>(s.size())};
    }
    std::pair<uint32_t, uint32_t> blob(const std::string& s) {
        uint32_t at = static_cast<uint32_t>(blobs.size());
        put_bytes(blobs, s.data(), s.size());
        return {at, static_cast<uint32_t>(s.size())};
    }
    std::pair<uint32_t, uint32_t> list(std::span<const uint32_t> values) {
        // Counted in values, not bytes: with 12 bytes in the pool, a list of two values gets the
        // range (3, 2).
        uint32_t first = static_cast<uint32_t>(u32s.size() / 4);
        for (uint32_t v : values) put_u32(u32s, v);
        return {first, static_cast<uint32_t>(values.size())};
    }
};

// Each of the three cases writes the same 12 bytes: a tag, a sort code, two zero bytes and two u32
// fields. Rows of one size are what let atoms address terms by index.
inline void put_term(std::vector<uint8_t>& out, const rules::Term& t) {
    if (const auto* v = std::get_if<rules::Variable>(&t)) {
        put_u8(out, 0);
        put_u8(out, rules::sort_code(v->sort));
        put_u16(out, 0);
        put_u32(out, v->index);
        // Variables and individuals have no second ID, so the field is filled with all ones to
        // keep the row size; 0 would be a valid ID.
        put_u32(out, 0xFFFFFFFFu);
    } else if (const auto* i = std::get_if<rules::IndividualTerm>(&t)) {
        put_u8(out, 1);
        put_u8(out, 0);
        put_u16(out, 0);
        put_u32(out, i->individual_id);
        put_u32(out, 0xFFFFFFFFu);
    } else {
        const auto& d = std::get<rules::DataConstant>(t);
        put_u8(out, 2);
        put_u8(out, 1);
        put_u16(out, 0);
        put_u32(out, d.source_literal_id);
        put_u32(out, d.data_identity_id);
    }
}

struct MetadataDesc {
    uint32_t fingerprint_schema = 1;
    uint16_t api_major = 1, api_minor = 0;
    uint32_t model_schema = 1;
    uint16_t wire_major = 1, wire_minor = 0;
    uint32_t adapter_protocol = 1;
    std::string package_version = "0.2.0";
};

inline std::vector<uint8_t> encode_metadata(const MetadataDesc& m) {
    std::vector<uint8_t> out;
    // Five 32-byte blocks with recognisable, differing contents. Block i counts up from 0x10 * (i
    // + 1), so the first runs from 10 to 2F and the second from 20 to 3F.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 32; ++j) out.push_back(static_cast<uint8_t>(0x10 * (i + 1) + j));
    for (int i = 0; i < 3; ++i) put_u32(out, m.fingerprint_schema);
    put_u16(out, m.api_major);
    put_u16(out, m.api_minor);
    put_u32(out, m.model_schema);
    put_u16(out, m.wire_major);
    put_u16(out, m.wire_minor);
    put_u32(out, m.adapter_protocol);
    // The version string is stored inline behind its length and not in a pool, which makes this
    // section variable in size.
    put_u32(out, static_cast<uint32_t>(m.package_version.size()));
    put_bytes(out, m.package_version.data(), m.package_version.size());
    return out;
}

struct EntityDesc {
    std::string kind;
    std::string iri;
    uint32_t symbol_id = 0;
};

// Encodes the program sections (kinds 2 to 23 and 26) of a clause program.
// The fact partition is taken from the program's own positive and negative
// fact lists; the ground atoms are written positive, negative, disjuncts.
// Edits a program's packed clauses or facts through decoded copies, which
// replace the table when done.
template <class Table, class Edit>
void edit(Table& table, Edit edit_records) {
    // The edit works on a decoded copy, so the callback must take the vector by reference, and the
    // table stays as it was until the assignment below.
    auto records = table.to_vector();
    edit_records(records);
    table = Table(records);
}

// Returns kinds 5 to 23 and 26, and fills pools as a side effect; the caller adds kinds 2 to 4
// with append_pools. All tables are built side by side in separate buffers, so a row can be half
// written while its children go to another table. IDs are copied from the model without any check
// that they agree with row positions.
inline std::vector<SectionDesc> encode_program_sections(const rules::ClauseProgram& p, Pools& pools) {
    std::vector<uint8_t> domains, symbols, predicates, terms, atoms, ground, clauses, disjunctions, provenance, digests,
        role, pairs, chains, automata, transitions, literals, datatype, expressivity, definitions, program;
    uint32_t first_symbol = 0;
    uint32_t symbol_count = 0;
    for (const auto& d : p.symbol_domains) {
        put_u8(domains, static_cast<uint8_t>(d.kind));
        // A domain row points at its run of symbol rows by first index and count. A domain of 2
        // symbols followed by one of 1 gives (0, 2) and (2, 1).
        put_u8(domains, 0);
        put_u16(domains, 0);
        put_u32(domains, first_symbol);
        put_u32(domains, static_cast<uint32_t>(d.values.size()));
        first_symbol += static_cast<uint32_t>(d.values.size());
        for (const auto& v : d.values) {
            put_u32(symbols, v.identifier);
            put_u8(symbols, static_cast<uint8_t>(d.kind));
            // Bit 0 marks a generated symbol and bit 1 a query-local one, so a symbol that is both
            // has the value 3.
            put_u8(symbols, static_cast<uint8_t>((v.generated ? 1 : 0) | (v.query_local ? 2 : 0)));
            put_u16(symbols, 0);
            // The key goes to the blob pool and the display text to the string pool, so their
            // offsets count in different sections.
            auto key = pools.blob(v.key);
            put_u32(symbols, key.first);
            put_u32(symbols, key.second);
            put_range(symbols, pools.text(v.display));
            ++symbol_count;
        }
    }
    for (const auto& pr : p.predicates) {
        put_u32(predicates, pr.predicate_id);
        put_u16(predicates, rules::kind_number(pr.kind));
        // One presence bit per optional field. The sample's kSomeRB sets role, cardinality and
        // filler, which adds up to 2 + 4 + 8 = 14. For the internal key the bit is essential,
        // since an absent key and an empty one both have the range (0, 0).
        uint16_t flags = (pr.symbol_id ? 1 : 0) | (pr.role_id ? 2 : 0) | (pr.cardinality ? 4 : 0) |
                         (pr.filler_predicate_id ? 8 : 0) | (pr.internal_key ? 16 : 0);
        put_u16(predicates, flags);
        std::vector<uint32_t> sorts;
        for (rules::ProgramSort s : pr.argument_sorts) sorts.push_back(rules::sort_code(s));
        put_range(predicates, pools.list(sorts));
        for (const auto& f : {pr.symbol_id, pr.role_id, pr.cardinality, pr.filler_predicate_id})
            put_u32(predicates, f.value_or(0xFFFFFFFFu));
        put_range(predicates, pools.list(pr.annotation));
        if (pr.internal_key) {
            put_range(predicates, pools.text(*pr.internal_key));
        } else {
            put_u32(predicates, 0);
            put_u32(predicates, 0);
        }
    }
    uint32_t term_count = 0;
    // Clause atoms and ground atoms share one term table, so term_count runs on across both. In
    // the sample program the clauses use terms 0 to 12 and the first fact starts at 13.
    auto add_terms = [&](const rules::TermList& args) {
        uint32_t first = term_count;
        for (const auto& t : args) put_term(terms, t);
        term_count += static_cast<uint32_t>(args.size());
        return first;
    };
    uint32_t atom_count = 0;
    auto add_atom = [&](const rules::Atom& a) {
        uint32_t first = add_terms(a.arguments);
        put_u32(atoms, a.predicate_id);
        put_u32(atoms, first);
        put_u32(atoms, static_cast<uint32_t>(a.arguments.size()));
        return atom_count++;
    };
    for (const auto& c : p.clauses.to_vector()) {
        put_u32(clauses, c.clause_id);
        // Body atoms are written first and head atoms straight after, so each group is one
        // unbroken run. For the sample's second clause the body is (2, 2) and the head (4, 2).
        uint32_t body_first = atom_count;
        for (const auto& a : c.body) add_atom(a);
        uint32_t head_first = atom_count;
        for (const auto& a : c.head) add_atom(a);
        put_u32(clauses, body_first);
        put_u32(clauses, static_cast<uint32_t>(c.body.size()));
        put_u32(clauses, head_first);
        put_u32(clauses, static_cast<uint32_t>(c.head.size()));
        put_range(clauses, pools.list(c.provenance_ids));
        put_range(clauses, pools.list(c.join_order));
    }
    uint32_t ground_count = 0;
    auto add_ground = [&](const rules::GroundAtom& g) {
        uint32_t first = add_terms(g.arguments);
        put_u32(ground, g.predicate_id);
        put_u32(ground, first);
        put_u32(ground, static_cast<uint32_t>(g.arguments.size()));
        put_range(ground, pools.list(g.provenance_ids));
        return ground_count++;
    };
    // The order matters: the program record describes positive and negative facts only as ranges
    // of this table, and the disjuncts follow them. In the sample, rows 0 to 2 are positive, row 3
    // is negative and rows 4 and 5 are disjuncts.
    for (const auto& g : p.positive_facts.to_vector()) add_ground(g);
    for (const auto& g : p.negative_facts.to_vector()) add_ground(g);
    for (const auto& d : p.ground_disjunctions) {
        put_u32(disjunctions, d.disjunction_id);
        // Read before the disjuncts are added, so it is the row of the first one.
        put_u32(disjunctions, ground_count);
        put_u32(disjunctions, static_cast<uint32_t>(d.disjuncts.size()));
        for (const auto& g : d.disjuncts) add_ground(g);
        put_range(disjunctions, pools.list(d.provenance_ids));
    }
    uint32_t digest_count = 0;
    for (const auto& e : p.provenance.entries) {
        put_u32(provenance, e.provenance_id);
        put_u8(provenance, e.generated ? 1 : 0);
        put_u8(provenance, 0);
        put_u16(provenance, 0);
        // Digests of all entries form one table. The sample's entries have two and one, giving the
        // ranges (0, 2) and (2, 1).
        put_u32(provenance, digest_count);
        put_u32(provenance, static_cast<uint32_t>(e.source_sha256.size()));
        for (const auto& d : e.source_sha256) put_bytes(digests, d.data(), 32);
        digest_count += static_cast<uint32_t>(e.source_sha256.size());
    }
    const auto& r = p.role_model;
    put_u32(role, r.object_role_count);
    put_u32(role, r.data_property_count);
    put_range(role, pools.list(r.inverse_role_ids));
    put_range(role, pools.list(r.non_simple_components));
    put_u32(role, r.top_object_role_id);
    put_u32(role, r.bottom_object_role_id);
    put_u32(role, r.top_data_property_id);
    put_u32(role, r.bottom_data_property_id);
    // Object role and data property inclusions share one table; the first byte of a row tells them
    // apart, 0 for the former and 1 for the latter.
    for (int kind = 0; kind < 2; ++kind)
        for (const auto& [a, b] : kind == 0 ? r.simple_inclusions : r.data_inclusions) {
            put_u8(pairs, static_cast<uint8_t>(kind));
            put_u8(pairs, 0);
            put_u16(pairs, 0);
            put_u32(pairs, a);
            put_u32(pairs, b);
        }
    for (const auto& c : r.complex_inclusions) {
        put_u32(chains, c.super_role);
        put_range(chains, pools.list(c.chain));
    }
    uint32_t transition_count = 0;
    for (const auto& a : r.automata) {
        put_u32(automata, a.component_id);
        put_u32(automata, a.state_count);
        put_u32(automata, a.initial_state);
        put_range(automata, pools.list(a.final_states));
        put_u32(automata, transition_count);
        put_u32(automata, static_cast<uint32_t>(a.transitions.size()));
        for (const auto& t : a.transitions) {
            put_u32(transitions, t.source_state);
            put_u32(transitions, t.target_state);
            // A transition without a role is written as all ones, because 0 is a valid role ID.
            put_u32(transitions, t.role_id.value_or(0xFFFFFFFFu));
        }
        transition_count += static_cast<uint32_t>(a.transitions.size());
    }
    const auto& dm = p.datatype_model;
    put_range(datatype, pools.text(dm.semantic_payload_json));
    put_range(datatype, pools.list(dm.unknown_datatype_ids));
    for (const auto& l : dm.literal_identities) {
        put_u32(literals, l.source_literal_id);
        put_u32(literals, l.data_identity_id);
        put_range(literals, pools.text(l.comparison_key));
        put_range(literals, pools.text(l.semantic_payload_json));
    }
    for (const auto& [a, b] : dm.datatype_definitions) {
        put_u32(definitions, a);
        put_u32(definitions, b);
    }
    const auto& e = p.expressivity;
    // The position in this array is the bit number, so reordering it changes the encoding. The
    // eight flags that sample_program sets occupy bits 1 to 7 and 9 and add up to 0x2FE.
    const bool flags[10] = {e.inverse_roles, e.nominals, e.datatypes,  e.unknown_datatypes, e.complex_roles,
                            e.number_restrictions, e.keys, e.non_horn, e.bottom_properties, e.abox};
    uint32_t bits = 0;
    for (int i = 0; i < 10; ++i) bits |= flags[i] ? (1u << i) : 0;
    put_u32(expressivity, bits);
    put_u32(expressivity, 0);
    const uint32_t positives = static_cast<uint32_t>(p.positive_facts.size());
    // Twelve values, as the 48-byte row size requires. After the first four counts come the
    // positive facts as (0, positives) and the negative facts as (positives, count). The sample
    // program gives 8, 11, 13, 3, 0, 3, 3, 1, 1, 2, 21, 10; the last value leaves out ground
    // atoms.
    for (uint32_t v : {static_cast<uint32_t>(p.symbol_domains.size()), symbol_count,
                       static_cast<uint32_t>(p.predicates.size()), static_cast<uint32_t>(p.clauses.size()), 0u,
                       positives, positives, static_cast<uint32_t>(p.negative_facts.size()),
                       static_cast<uint32_t>(p.ground_disjunctions.size()),
                       static_cast<uint32_t>(p.provenance.entries.size()), term_count, atom_count})
        put_u32(program, v);
    // Pools are emitted by the caller once every user has interned into them.
    return {section(5, program),      section(6, domains),       section(7, symbols),       section(8, predicates),
            section(9, terms),        section(10, atoms),        section(11, ground),       section(12, clauses),
            section(13, disjunctions), section(14, provenance),  section(15, digests),      section(16, role),
            section(17, pairs),       section(18, chains),       section(19, automata),     section(20, transitions),
            section(21, literals),    section(22, datatype),     section(23, expressivity), section(26, definitions)};
}

// Copies the pools as they stand, so anything added to them later would be missing from the
// document while rows already refer to it.
inline void append_pools(std::vector<SectionDesc>& sections, const Pools& pools, bool blobs_and_u32 = true) {
    sections.push_back(section(2, pools.strings));
    if (blobs_and_u32) {
        sections.push_back(section(3, pools.blobs));
        sections.push_back(section(4, pools.u32s));
    }
}

struct OntologyDesc {
    MetadataDesc metadata;
    rules::ClauseProgram program;
    std::vector<EntityDesc> entities;
    std::vector<uint32_t> named_individuals;
};

// Entity rows put their kind and IRI text into the same pools as the program, which is why the
// pools are appended last. The sections therefore do not come in numeric order of kind, and
// readers of the result should go by the directory or by offsets.
inline EncodedDocument encode_ontology(const OntologyDesc& desc) {
    Pools pools;
    std::vector<SectionDesc> sections;
    sections.push_back(section(1, encode_metadata(desc.metadata)));
    for (auto& s : encode_program_sections(desc.program, pools)) sections.push_back(std::move(s));
    std::vector<uint8_t> entities;
    for (const auto& e : desc.entities) {
        auto k = pools.text(e.kind);
        auto i = pools.text(e.iri);
        put_u32(entities, k.first);
        put_u32(entities, k.second);
        put_u32(entities, i.first);
        put_u32(entities, i.second);
        put_u32(entities, e.symbol_id);
    }
    sections.push_back(section(24, entities));
    std::vector<uint8_t> named;
    for (uint32_t id : desc.named_individuals) put_u32(named, id);
    sections.push_back(section(25, named));
    append_pools(sections, pools);
    return build_document(1, sections);
}

// ---- A small valid program that touches every section ---------------------

inline rules::SymbolValue symbol(uint32_t id, const std::string& display, bool query_local = false) {
    // The key is derived from the display text, so class:A has the same key in the class
    // expression domain and in the entity domain.
    rules::SymbolValue v;
    v.key = "k:" + display;
    v.display = display;
    v.identifier = id;
    v.query_local = query_local;
    return v;
}

inline rules::Term var(uint32_t index, rules::ProgramSort sort = rules::ProgramSort::object) { return rules::Variable{index, sort}; }
inline rules::Term ind(uint32_t id) { return rules::IndividualTerm{id}; }
inline rules::Term lit(uint32_t source, uint32_t data) { return rules::DataConstant{source, data}; }

// Sets only the three fields that every predicate needs; callers fill in the optional ones
// afterwards, and those decide the presence bits in the encoded row.
inline rules::Predicate predicate(uint32_t id, rules::PredicateKind kind, std::vector<rules::ProgramSort> sorts) {
    rules::Predicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts = std::move(sorts);
    return p;
}

inline rules::Digest digest_of(uint8_t fill) {
    rules::Digest d;
    d.fill(fill);
    return d;
}

// Predicates of the sample program, by ID.
enum SamplePredicate : uint32_t {
    kConceptA = 0,       // concept, class expression 0
    kNotConceptA = 1,    // negated_concept, class expression 0
    kRoleR = 2,          // object_role, role 0
    kConceptB = 3,       // concept, class expression 1
    kRangeD = 4,         // data_range, data range 0
    kDataRoleP = 5,      // data_role, data property 0
    kSomeRB = 6,         // at_least_object, role 0, filler B
    kNominalAB = 7,      // nominal, class expression 1, individuals {0, 1}
    kSomeDataP = 8,      // at_least_data, property 0, filler D
    kAutomatonState = 9, // automaton_state, component 0, state 1
    kOrderGuard = 10,    // ordering_guard over objects
    kEquality = 11,      // equality over objects
    kNamedInd = 12,      // named_individual
};

// Builds the smallest model that still gives each program table at least one row. IDs are written
// by hand and count from 0 in each table, so adding or removing a record means renumbering
// whatever refers to it.
inline rules::ClauseProgram sample_program() {
    using K = rules::PredicateKind;
    using D = rules::SymbolDomainKind;
    rules::ClauseProgram p;
    auto domain = [](D kind, std::vector<rules::SymbolValue> values) {
        rules::SymbolDomain d;
        d.kind = kind;
        d.values = std::move(values);
        return d;
    };
    p.symbol_domains = {
        domain(D::class_expression, {symbol(0, "class:A"), symbol(1, "class:B")}),
        domain(D::data_property, {symbol(0, "data_property:p")}),
        domain(D::data_range, {symbol(0, "datatype:d")}),
        domain(D::data_value, {symbol(0, "value:1")}),
        domain(D::entity, {symbol(0, "class:A"), symbol(1, "class:B")}),
        domain(D::individual, {symbol(0, "individual:a"), symbol(1, "individual:b")}),
        domain(D::object_role, {symbol(0, "object_property:r")}),
        domain(D::source_literal, {symbol(0, "literal:1")}),
    };
    const rules::ProgramSort O = rules::ProgramSort::object;
    const rules::ProgramSort Dt = rules::ProgramSort::data;
    auto a = predicate(kConceptA, K::concept_, {O});
    a.symbol_id = 0;
    auto na = predicate(kNotConceptA, K::negated_concept, {O});
    na.symbol_id = 0;
    auto r = predicate(kRoleR, K::object_role, {O, O});
    r.role_id = 0;
    auto b = predicate(kConceptB, K::concept_, {O});
    b.symbol_id = 1;
    auto d = predicate(kRangeD, K::data_range, {Dt});
    d.symbol_id = 0;
    auto dp = predicate(kDataRoleP, K::data_role, {O, Dt});
    dp.role_id = 0;
    auto some = predicate(kSomeRB, K::at_least_object, {O});
    some.role_id = 0;
    some.cardinality = 1;
    some.filler_predicate_id = kConceptB;
    auto nom = predicate(kNominalAB, K::nominal, {O});
    nom.symbol_id = 1;
    nom.annotation = {0, 1};
    auto somed = predicate(kSomeDataP, K::at_least_data, {O});
    somed.role_id = 0;
    somed.cardinality = 2;
    somed.filler_predicate_id = kRangeD;
    somed.annotation = {0};
    auto state = predicate(kAutomatonState, K::automaton_state, {O});
    state.annotation = {0, 1};
    state.internal_key = "automaton:0:1";
    auto guard = predicate(kOrderGuard, K::ordering_guard, {O, O});
    guard.internal_key = "canonical-object-order";
    auto eq = predicate(kEquality, K::equality, {O, O});
    auto named = predicate(kNamedInd, K::named_individual, {O});
    named.internal_key = "named";
    // The list must follow the order of SamplePredicate, so that each predicate's ID is also its
    // row number.
    p.predicates = {a, na, r, b, d, dp, some, nom, somed, state, guard, eq, named};

    rules::DLClause c0;  // B(x0) :- A(x0)
    c0.clause_id = 0;
    c0.body = {rules::Atom{kConceptA, {var(0)}}};
    c0.head = {rules::Atom{kConceptB, {var(0)}}};
    c0.join_order = {0};
    c0.provenance_ids = {0};
    rules::DLClause c1;  // A(x0) v B(x1) :- r(x0, x1), B(x1)   (non-Horn, two body atoms)
    c1.clause_id = 1;
    c1.body = {rules::Atom{kRoleR, {var(0), var(1)}}, rules::Atom{kConceptB, {var(1)}}};
    // Both head atoms are on x0. Having two of them is what makes the clause non-Horn, in line
    // with the non_horn flag set below.
    c1.head = {rules::Atom{kConceptA, {var(0)}}, rules::Atom{kConceptB, {var(0)}}};
    // One entry per body atom, here the reverse of the written order, so a test can tell the join
    // order from the body order.
    c1.join_order = {1, 0};
    c1.provenance_ids = {0, 1};
    rules::DLClause c2;  // x0 = x1 :- guard(x0, x1), named(x0), named(x1)  (a key)
    c2.clause_id = 2;
    c2.body = {rules::Atom{kOrderGuard, {var(0), var(1)}}, rules::Atom{kNamedInd, {var(0)}},
               rules::Atom{kNamedInd, {var(1)}}};
    c2.head = {rules::Atom{kEquality, {var(0), var(1)}}};
    c2.join_order = {0, 1, 2};
    c2.provenance_ids = {1};
    p.clauses = {c0, c1, c2};

    // The last number list in each fact holds provenance IDs, which refer to the two entries
    // defined further down.
    p.positive_facts = {rules::GroundAtom{kConceptA, {ind(0)}, {0}}, rules::GroundAtom{kRoleR, {ind(0), ind(1)}, {1}},
                        rules::GroundAtom{kDataRoleP, {ind(0), lit(0, 0)}, {0, 1}}};
    p.negative_facts = {rules::GroundAtom{kNotConceptA, {ind(1)}, {0}}};
    rules::GroundDisjunctionIR g;
    g.disjunction_id = 0;
    g.disjuncts = {rules::GroundAtom{kConceptA, {ind(1)}, {1}}, rules::GroundAtom{kConceptB, {ind(1)}, {1}}};
    g.provenance_ids = {1};
    p.ground_disjunctions = {g};

    rules::ProvenanceEntry e0;
    e0.provenance_id = 0;
    // Two digests here and one in the next entry, so an entry's ID and its first digest index
    // differ: entry 1 starts at digest 2.
    e0.source_sha256 = {digest_of(1), digest_of(2)};
    rules::ProvenanceEntry e1;
    e1.provenance_id = 1;
    e1.source_sha256 = {digest_of(3)};
    p.provenance.entries = {e0, e1};

    auto& rm = p.role_model;
    rm.object_role_count = 3;
    rm.data_property_count = 2;
    // One entry per object role, as the count of 3 requires: roles 0 and 1 are each other's
    // inverse and role 2 is its own.
    rm.inverse_role_ids = {1, 0, 2};
    rm.top_object_role_id = 2;
    rm.bottom_object_role_id = 1;
    rm.top_data_property_id = 1;
    rm.bottom_data_property_id = 1;
    rm.simple_inclusions = {{0, 2}, {1, 2}};
    rm.data_inclusions = {{0, 1}};
    // The chain comes first and the super role second, so this says that role 0 followed by role 0
    // implies role 0. The encoder writes the two the other way round.
    rm.complex_inclusions = {rules::ComplexRoleInclusion{{0, 0}, 0}};
    rm.non_simple_components = {0};
    rules::RoleAutomatonIR automaton;
    automaton.component_id = 0;
    automaton.state_count = 2;
    automaton.initial_state = 0;
    automaton.final_states = {1};
    // Each transition is source, target, role. Role 0 or a step without a role leads from state 0
    // to the final state 1, which then loops on role 0. The step without a role exercises the
    // all-ones encoding.
    automaton.transitions = {rules::RoleTransitionIR{0, 1, 0}, rules::RoleTransitionIR{0, 1, std::nullopt},
                             rules::RoleTransitionIR{1, 1, 0}};
    rm.automata = {automaton};

    auto& dm = p.datatype_model;
    dm.semantic_payload_json = "{\"data_ranges\":[{\"id\":0}]}";
    dm.unknown_datatype_ids = {0};
    dm.literal_identities = {rules::LiteralIdentityIR{0, 0, "integer:1", "{\"value\":1}"}};
    dm.datatype_definitions = {{0, 0}};

    auto& x = p.expressivity;
    x.nominals = x.datatypes = x.unknown_datatypes = x.complex_roles = x.number_restrictions = x.keys = x.non_horn =
        x.abox = true;
    return p;
}

inline OntologyDesc sample_ontology() {
    OntologyDesc desc;
    desc.program = sample_program();
    // The symbol IDs match the sample's entity domain, and the named individuals below match its
    // individual domain.
    desc.entities = {EntityDesc{"class", "A", 0}, EntityDesc{"class", "B", 1}};
    desc.named_individuals = {0, 1};
    return desc;
}

// ---- Configuration ---------------------------------------------------------

struct ConfigDesc {
    double timeout = 0.0;
    uint64_t max_memory_bytes = 0;
    uint32_t passthrough = 7;
    uint16_t flags = 0;
    uint8_t backend = 2, fresh_entities = 0, individual_grouping = 0, unsupported_datatypes = 0, blocking = 0,
            existentials = 0;
};

// Writes 32 zero bytes and then the settings in a fixed order. With 32 bytes of fields this fills
// the 64 that record_size_of gives for kind 32, so the section counts as one record.
inline std::vector<uint8_t> encode_config_record(const ConfigDesc& c) {
    std::vector<uint8_t> out(32, 0);
    uint64_t bits;
    // Copies the bit pattern instead of converting the value, so fractions, infinities and NaN
    // reach the document unchanged.
    std::memcpy(&bits, &c.timeout, 8);
    put_u64(out, bits);
    put_u64(out, c.max_memory_bytes);
    put_u32(out, c.passthrough);
    put_u16(out, c.flags);
    for (uint8_t v : {c.backend, c.fresh_entities, c.individual_grouping, c.unsupported_datatypes, c.blocking,
                      c.existentials})
        put_u8(out, v);
    put_u32(out, 0);
    return out;
}

inline EncodedDocument encode_config(const ConfigDesc& c) { return build_document(2, {section(32, encode_config_record(c))}); }

// ---- Query -----------------------------------------------------------------

struct QueryDesc {
    uint32_t flags = 1;  // rebuild
    rules::Digest permanent_program_digest = digest_of(0xAA);
    rules::Digest session_query_key = digest_of(0xBB);
    rules::Digest overlay_digest{};  // zero
    uint32_t predicate_prefix = 0;
    std::array<uint32_t, 8> symbol_prefixes{};
    std::optional<std::string> reason;
    std::vector<std::string> reference_texts;
    std::optional<rules::ClauseProgram> overlay;
};

// Flags and digests are written as the caller gave them. Nothing is derived from the overlay, so a
// test that sets one must also set the fields that describe it.
inline EncodedDocument encode_query(const QueryDesc& q) {
    Pools pools;
    std::vector<SectionDesc> sections;
    std::vector<uint8_t> record;
    put_bytes(record, q.permanent_program_digest.data(), 32);
    put_bytes(record, q.session_query_key.data(), 32);
    put_bytes(record, q.overlay_digest.data(), 32);
    put_u32(record, q.predicate_prefix);
    put_u32(record, q.flags);
    for (uint32_t v : q.symbol_prefixes) put_u32(record, v);
    // An absent reason and an empty one look alike in the document, since Pools::text also returns
    // (0, 0) for an empty string.
    auto reason = q.reason ? pools.text(*q.reason) : std::pair<uint32_t, uint32_t>{0, 0};
    put_u32(record, reason.first);
    put_u32(record, reason.second);
    std::vector<uint8_t> refs;
    for (const auto& t : q.reference_texts) {
        put_range(refs, pools.text(t));
    }
    // The references have a table to themselves, so their range always starts at 0.
    put_u32(record, 0);
    put_u32(record, static_cast<uint32_t>(q.reference_texts.size()));
    sections.push_back(section(33, record));
    if (q.overlay)
        for (auto& s : encode_program_sections(*q.overlay, pools)) sections.push_back(std::move(s));
    sections.push_back(section(36, refs));
    // Without an overlay nothing has been put into the blob and u32 pools, and their two sections
    // are left out altogether.
    append_pools(sections, pools, q.overlay.has_value());
    return build_document(3, sections);
}

// ---- Delta -----------------------------------------------------------------

struct DeltaFactDesc {
    uint32_t predicate_id = 0;
    std::vector<rules::Term> terms;
    uint8_t negative = 0;
};

struct DeltaDesc {
    rules::Digest base = digest_of(0xAA);
    rules::Digest target = digest_of(0xCC);
    uint8_t compatibility = 0;
    std::vector<rules::Digest> additions;
    std::vector<rules::Digest> removals;
    std::vector<DeltaFactDesc> fact_additions;
    std::vector<DeltaFactDesc> fact_removals;
    std::vector<std::string> reasons;
};

// The record is filled in step with the tables it points into: two digest ranges, two fact ranges
// and the reasons. With the two digests and four small bytes in front, that makes the 108 bytes of
// kind 34.
inline EncodedDocument encode_delta(const DeltaDesc& d) {
    Pools pools;
    std::vector<uint8_t> record, digests, terms, facts, refs;
    put_bytes(record, d.base.data(), 32);
    put_bytes(record, d.target.data(), 32);
    put_u8(record, d.compatibility);
    put_u8(record, 0);
    put_u16(record, 0);
    uint32_t digest_count = 0;
    // Additions and removals share one digest table, additions first. With 2 additions and 1
    // removal the ranges are (0, 2) and (2, 1). Swapping the lists here would swap their meaning,
    // as nothing in the rows tells them apart.
    for (const auto* list : {&d.additions, &d.removals}) {
        put_u32(record, digest_count);
        put_u32(record, static_cast<uint32_t>(list->size()));
        for (const auto& x : *list) put_bytes(digests, x.data(), 32);
        digest_count += static_cast<uint32_t>(list->size());
    }
    uint32_t term_count = 0;
    uint32_t fact_count = 0;
    for (const auto* list : {&d.fact_additions, &d.fact_removals}) {
        put_u32(record, fact_count);
        put_u32(record, static_cast<uint32_t>(list->size()));
        for (const auto& f : *list) {
            put_u32(facts, f.predicate_id);
            // Taken before the fact's terms are counted below, so it is the index of its first
            // term; the count runs on from added facts into removed ones.
            put_u32(facts, term_count);
            put_u32(facts, static_cast<uint32_t>(f.terms.size()));
            put_u8(facts, f.negative);
            put_u8(facts, 0);
            put_u16(facts, 0);
            for (const auto& t : f.terms) put_term(terms, t);
            term_count += static_cast<uint32_t>(f.terms.size());
        }
        fact_count += static_cast<uint32_t>(list->size());
    }
    for (const auto& t : d.reasons) {
        put_range(refs, pools.text(t));
    }
    put_u32(record, 0);
    put_u32(record, static_cast<uint32_t>(d.reasons.size()));
    // Digests and terms reuse kinds 15 and 9 with the same row layout as in a program. Only text
    // was put into the pools, so the string pool is the only one written.
    return build_document(4, {section(34, record), section(15, digests), section(9, terms), section(35, facts),
                               section(36, refs), section(2, pools.strings)});
}

}  // namespace tarnwick::testing
