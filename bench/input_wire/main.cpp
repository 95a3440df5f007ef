// Reading and validating a large ontology document against hashing its bytes.
// The document is synthetic but shaped like a compiled ontology: a million
// and more one-atom rules over a thousand concepts and a million facts over
// ten thousand individuals. Reading includes the content hash, so the ratio
// (read throughput over SHA-256 throughput) is at most about 1; it says how
// much the decoding and checks cost on top of the hash every reader pays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../../tests/cpp/input_docs_support.hpp"
#include "blocking/sha256.hpp"
#include "input_wire/program.hpp"
#include "input_wire/validation.hpp"

using namespace tarnwick;
using testing::put_u16;
using testing::put_u32;
using testing::put_u8;

namespace {

constexpr uint32_t kConcepts = 1000;
constexpr uint32_t kIndividuals = 10000;

void put_variable(std::vector<uint8_t>& terms, uint32_t index) {
    testing::put_term(terms, rules::Variable{index, rules::kSortObject});
}

std::vector<uint8_t> make_document(uint32_t clauses, uint32_t facts) {
    using testing::section;
    std::vector<uint8_t> strings, blobs, u32s, domains, symbols, predicates, terms, atoms, ground, clause_records,
        provenance, digests, role, datatype, expressivity, program;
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
            blobs.insert(blobs.end(), name.begin(), name.end());
            put_u32(symbols, static_cast<uint32_t>(strings.size()));
            put_u32(symbols, static_cast<uint32_t>(name.size()));
            strings.insert(strings.end(), name.begin(), name.end());
        }
        first += count;
        symbol_count += count;
    }
    // u32 pool: [0] sort object / provenance 0 / join position 0.
    put_u32(u32s, 0);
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
        for (int k = 0; k < 4; ++k) put_u32(clause_records, k % 2 ? 1 : 0);  // provenance [0], join order [0]
        for (uint32_t predicate : {body, head}) {
            put_variable(terms, 0);
            put_u32(atoms, predicate);
            put_u32(atoms, term_count++);
            put_u32(atoms, 1);
            ++atom_count;
        }
    }
    for (uint32_t i = 0; i < facts; ++i) {
        testing::put_term(terms, rules::IndividualTerm{i % kIndividuals});
        put_u32(ground, (i * 13) % kConcepts);
        put_u32(ground, term_count++);
        put_u32(ground, 1);
        put_u32(ground, 0);
        put_u32(ground, 1);
    }
    put_u32(provenance, 0);
    put_u32(provenance, 0);
    put_u32(provenance, 0);
    put_u32(provenance, 1);
    digests.assign(32, 0x5A);
    put_u32(u32s, 0);  // inverse map of the single object role
    for (uint32_t v : {1u, 1u, 1u, 1u, 0u, 0u, 0u, 0u, 0u, 0u}) put_u32(role, v);
    const std::string payload = "{\"data_ranges\":[]}";
    put_u32(datatype, static_cast<uint32_t>(strings.size()));
    put_u32(datatype, static_cast<uint32_t>(payload.size()));
    strings.insert(strings.end(), payload.begin(), payload.end());
    put_u32(datatype, 0);
    put_u32(datatype, 0);
    put_u32(expressivity, 0);
    put_u32(expressivity, 0);
    for (uint32_t v : {8u, symbol_count, kConcepts, clauses, 0u, facts, facts, 0u, 0u, 1u, term_count, atom_count})
        put_u32(program, v);
    std::vector<uint8_t> metadata = testing::encode_metadata({});
    auto doc = testing::build_document(
        1, {section(1, metadata), section(2, strings), section(3, blobs), section(4, u32s), section(5, program),
            section(6, domains), section(7, symbols), section(8, predicates), section(9, terms), section(10, atoms),
            section(11, ground), section(12, clause_records), section(13, {}), section(14, provenance),
            section(15, digests), section(16, role), section(17, {}), section(18, {}), section(19, {}),
            section(20, {}), section(21, {}), section(22, datatype), section(23, expressivity), section(24, {}),
            section(25, {}), section(26, {})});
    return std::move(doc.bytes);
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
    // Where the time goes: the container check alone (hash included) and the
    // whole-program validation alone, on the program just read.
    {
        std::vector<uint8_t> copy = bytes;
        auto start = std::chrono::steady_clock::now();
        auto header = input_wire::read_input_header(std::move(copy), input_wire::InputDocumentKind::Ontology,
                                                    input_wire::session_input_limits());
        const double header_s = seconds_since(start);
        if (!header.ok()) return 1;
        auto program = input_wire::read_program_sections(header.value());
        if (!program.ok()) return 1;
        start = std::chrono::steady_clock::now();
        auto valid = input_wire::validate_program_sections(program.value());
        const double validate_s = seconds_since(start);
        if (!valid.ok()) return 1;
        std::printf("input_wire container_s %.3f validate_s %.3f\n", header_s, validate_s);
    }
    double best_hash = 1e30;
    uint8_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        auto digest = blocking::sha256_digest(std::span<const uint8_t>(bytes));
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
