// Reading and validating a large ontology document against hashing its bytes.
// The document is synthetic but shaped like a compiled ontology: a million
// and more one-atom rules over a thousand concepts and a million facts over
// ten thousand individuals, each record with its own provenance and join
// order lists among a few hundred sources, as a compiler writes them (no
// record shares pool entries with another). Reading includes the content
// hash, so the ratio (read throughput over SHA-256 throughput) is at most
// about 1; it says how much the decoding and checks cost on top of the hash
// every reader pays. The split times the two halves of that same read: the
// container check and the program sections with their validation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/sha256.hpp"
#include "document.hpp"
#include "input_wire/program.hpp"

using namespace tarnwick;
using namespace bench_input_wire;

namespace {

constexpr uint32_t kConcepts = 1000;
constexpr uint32_t kIndividuals = 10000;
constexpr uint32_t kSources = 256;

Bytes make_document(uint32_t clauses, uint32_t facts) {
    Bytes strings, blobs, u32s, domains, symbols, predicates, terms, atoms, ground, clause_records, provenance,
        digests, role, datatype, expressivity, program;
    // Symbol domains in canonical order: class_expression, data_property,
    // data_range, data_value, entity, individual, object_role, source_literal.
    const uint8_t order[8] = {1, 4, 2, 7, 0, 5, 3, 6};
    uint32_t first = 0;
    uint32_t symbol_count = 0;
    for (uint8_t kind : order) {
        uint32_t count = kind == 1 ? kConcepts : kind == 5 ? kIndividuals : 0;
        put_u8(domains, kind);
        put_u8(domains, 0);
        put_u16(domains, 0);
        put_u32(domains, first);
        put_u32(domains, count);
        for (uint32_t i = 0; i < count; ++i) {
            std::string name = (kind == 1 ? "class:c" : "individual:i") + std::to_string(i);
            put_u32(symbols, i);
            put_u8(symbols, kind);
            put_u8(symbols, 0);
            put_u16(symbols, 0);
            put_u32(symbols, static_cast<uint32_t>(blobs.size()));
            put_u32(symbols, static_cast<uint32_t>(name.size()));
            put_text(blobs, name);
            put_u32(symbols, static_cast<uint32_t>(strings.size()));
            put_u32(symbols, static_cast<uint32_t>(name.size()));
            put_text(strings, name);
        }
        first += count;
        symbol_count += count;
    }
    // u32 pool: [0] the object sort of every concept, [1] the inverse map of
    // the single object role; every clause and fact then appends its own lists.
    put_u32(u32s, 0);
    put_u32(u32s, 0);
    auto list = [&](std::initializer_list<uint32_t> values) {
        const uint32_t at = static_cast<uint32_t>(u32s.size() / 4);
        for (uint32_t v : values) put_u32(u32s, v);
        return at;
    };
    for (uint32_t c = 0; c < kConcepts; ++c) {
        put_u32(predicates, c);
        put_u16(predicates, 0);
        put_u16(predicates, 1);
        put_u32(predicates, 0);
        put_u32(predicates, 1);
        put_u32(predicates, c);
        for (int i = 0; i < 3; ++i) put_u32(predicates, 0xFFFFFFFFu);
        for (int i = 0; i < 4; ++i) put_u32(predicates, 0);
    }
    uint32_t term_count = 0;
    uint32_t atom_count = 0;
    for (uint32_t i = 0; i < clauses; ++i) {
        const uint32_t body = i % kConcepts;
        const uint32_t head = (i * 7 + 1) % kConcepts == body ? (body + 1) % kConcepts : (i * 7 + 1) % kConcepts;
        put_u32(clause_records, i);
        put_u32(clause_records, atom_count);
        put_u32(clause_records, 1);
        put_u32(clause_records, atom_count + 1);
        put_u32(clause_records, 1);
        put_u32(clause_records, list({(i * 31) % kSources}));  // provenance
        put_u32(clause_records, 1);
        put_u32(clause_records, list({0}));  // join order
        put_u32(clause_records, 1);
        for (uint32_t predicate : {body, head}) {
            put_variable(terms, 0);
            put_u32(atoms, predicate);
            put_u32(atoms, term_count++);
            put_u32(atoms, 1);
            ++atom_count;
        }
    }
    for (uint32_t i = 0; i < facts; ++i) {
        put_individual(terms, i % kIndividuals);
        put_u32(ground, (i * 13) % kConcepts);
        put_u32(ground, term_count++);
        put_u32(ground, 1);
        put_u32(ground, list({(i * 17) % kSources}));
        put_u32(ground, 1);
    }
    // One source document per provenance entry, digests ascending.
    for (uint32_t k = 0; k < kSources; ++k) {
        put_u32(provenance, k);
        put_u32(provenance, 0);
        put_u32(provenance, k);
        put_u32(provenance, 1);
        Bytes digest(32, 0x5A);
        digest[30] = static_cast<uint8_t>(k >> 8);
        digest[31] = static_cast<uint8_t>(k);
        digests.insert(digests.end(), digest.begin(), digest.end());
    }
    for (uint32_t v : {1u, 1u, 1u, 1u, 0u, 0u, 0u, 0u, 0u, 0u}) put_u32(role, v);
    const std::string payload = "{\"data_ranges\":[]}";
    put_u32(datatype, static_cast<uint32_t>(strings.size()));
    put_u32(datatype, static_cast<uint32_t>(payload.size()));
    put_text(strings, payload);
    put_u32(datatype, 0);
    put_u32(datatype, 0);
    put_u32(expressivity, 0);
    put_u32(expressivity, 0);
    for (uint32_t v : {8u, symbol_count, kConcepts, clauses, 0u, facts, facts, 0u, 0u, kSources, term_count, atom_count})
        put_u32(program, v);
    // Record sizes of the ontology's sections, by kind.
    const uint32_t sizes[27] = {0, 0, 1, 1, 4, 48, 12, 24, 48, 12, 12, 20, 36, 20,
                                16, 32, 40, 12, 12, 28, 12, 24, 16, 8, 20, 4, 8};
    std::vector<Section> sections;
    Bytes* bodies[27] = {nullptr, nullptr, &strings, &blobs, &u32s, &program, &domains, &symbols,
                         &predicates, &terms, &atoms, &ground, &clause_records, nullptr, &provenance, &digests,
                         &role, nullptr, nullptr, nullptr, nullptr, nullptr, &datatype, &expressivity,
                         nullptr, nullptr, nullptr};
    sections.push_back(Section{1, ontology_metadata(), 0});
    for (uint16_t kind = 2; kind <= 26; ++kind)
        sections.push_back(Section{kind, bodies[kind] ? *bodies[kind] : Bytes(), sizes[kind]});
    return lay_out_document(1, sections);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t clauses = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1200000;
    const uint32_t facts = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1000000;
    const int rounds = 3;
    std::vector<uint8_t> bytes = make_document(clauses, facts);
    const double mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    std::printf("input_wire document_mib %.1f clauses %u facts %u\n", mib, clauses, facts);

    double best_read = 1e30;
    for (int r = 0; r < rounds; ++r) {
        std::vector<uint8_t> copy = bytes;
        auto start = std::chrono::steady_clock::now();
        auto doc = input_wire::read_ontology_document(std::move(copy), input_wire::session_input_limits());
        double elapsed = seconds_since(start);
        if (!doc.ok()) {
            std::printf("input_wire read failed: %s\n", doc.error().message.c_str());
            return 1;
        }
        if (doc.value().program.clauses.size() != clauses) return 1;
        best_read = std::min(best_read, elapsed);
    }
    // Where the time of that read goes: the container check (hash included)
    // and the program sections with their validation, as the read runs them.
    {
        std::vector<uint8_t> copy = bytes;
        auto start = std::chrono::steady_clock::now();
        auto header = input_wire::read_input_header(std::move(copy), input_wire::InputDocumentKind::Ontology,
                                                    input_wire::session_input_limits());
        const double header_s = seconds_since(start);
        if (!header.ok()) return 1;
        start = std::chrono::steady_clock::now();
        input_wire::DecodeBudget budget(input_wire::session_input_limits());
        auto program = input_wire::read_program_sections(header.value(), budget);
        const double program_s = seconds_since(start);
        if (!program.ok() || program.value().clauses.size() != clauses) return 1;
        std::printf("input_wire container_s %.3f program_s %.3f\n", header_s, program_s);
    }
    double best_hash = 1e30;
    uint8_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        auto digest = common::sha256_digest(std::span<const uint8_t>(bytes));
        best_hash = std::min(best_hash, seconds_since(start));
        sink ^= digest[0];
    }
    const double read_rate = mib / best_read;
    const double hash_rate = mib / best_hash;
    std::printf("input_wire read_mib_s %.0f (%.3f s)\n", read_rate, best_read);
    std::printf("input_wire sha256_mib_s %.0f (%.3f s) [%u]\n", hash_rate, best_hash, sink);
    std::printf("input_wire ratio %.3f\n", read_rate / hash_rate);
    return 0;
}
