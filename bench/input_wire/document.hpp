// The benchmark's own writer of an ontology input document: the container
// (header, directory, aligned sections, length and hash) and the few record
// encoders the synthetic program needs. Kept apart from the test writers so
// the benchmark measures the reader alone and builds without test code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/sha256.hpp"

namespace bench_input_wire {

using Bytes = std::vector<uint8_t>;

inline void put_u8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void put_u16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_u32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_u64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Term records: tag, sort, two zero bytes, two u32 IDs.
inline void put_variable(Bytes& terms, uint32_t index) {
    put_u8(terms, 0);
    put_u8(terms, 0);  // object sort in the document's encoding
    put_u16(terms, 0);
    put_u32(terms, index);
    put_u32(terms, 0xFFFFFFFFu);
}
inline void put_individual(Bytes& terms, uint32_t individual) {
    put_u8(terms, 1);
    put_u8(terms, 0);
    put_u16(terms, 0);
    put_u32(terms, individual);
    put_u32(terms, 0xFFFFFFFFu);
}

struct Section {
    uint16_t kind;
    Bytes bytes;
    uint32_t record_size;  // 0: not a fixed-record section (one record)
};

// Header, directory and 8-byte aligned sections in the given order; the
// length and the SHA-256 of everything after the header are stamped last.
inline Bytes lay_out_document(uint16_t document_kind, const std::vector<Section>& sections) {
    Bytes b;
    for (char c : {'T', 'R', 'N', 'W', 'I', 'N', 'P', '\0'}) b.push_back(static_cast<uint8_t>(c));
    put_u16(b, 1);
    put_u16(b, document_kind);
    put_u32(b, 0);
    put_u64(b, 0);  // total length
    put_u64(b, 72);
    put_u32(b, static_cast<uint32_t>(sections.size()));
    put_u32(b, 0);
    b.resize(72, 0);
    const size_t directory = b.size();
    b.resize(directory + 32 * sections.size(), 0);
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        while (b.size() % 8) b.push_back(0);
        const uint64_t offset = b.size();
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
        Bytes entry;
        put_u16(entry, s.kind);
        put_u16(entry, 0);
        put_u32(entry, 0);
        put_u64(entry, offset);
        put_u64(entry, s.bytes.size());
        put_u32(entry, s.record_size ? static_cast<uint32_t>(s.bytes.size() / s.record_size) : (s.kind == 1 ? 1 : 0));
        put_u32(entry, 8);
        std::memcpy(b.data() + directory + 32 * i, entry.data(), 32);
    }
    const uint64_t total = b.size();
    for (int i = 0; i < 8; ++i) b[16 + i] = static_cast<uint8_t>(total >> (8 * i));
    auto digest = tarnwick::common::sha256_digest(std::span<const uint8_t>(b.data() + 72, b.size() - 72));
    std::memcpy(b.data() + 40, digest.data(), 32);
    return b;
}

// Ontology metadata: five digests, schema fields and the package version.
inline Bytes ontology_metadata() {
    Bytes out;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 32; ++j) out.push_back(static_cast<uint8_t>(0x10 * (i + 1) + j));
    for (int i = 0; i < 3; ++i) put_u32(out, 1);
    put_u16(out, 1);
    put_u16(out, 0);
    put_u32(out, 1);
    put_u16(out, 1);
    put_u16(out, 0);
    put_u32(out, 1);
    const std::string version = "0.2.0";
    put_u32(out, static_cast<uint32_t>(version.size()));
    put_text(out, version);
    return out;
}

}  // namespace bench_input_wire
