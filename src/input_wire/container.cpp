// Header and directory validation of input documents. The content hash is
// checked before the directory entries are interpreted: a document whose
// directory was damaged in transit is then reported as a hash mismatch rather
// than as whichever structural rule the damage happens to break first.
#include "input_wire/container.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "common/sha256.hpp"
#include "input_wire/fields.hpp"

namespace tarnwick::input_wire {

namespace {

InputWireError limit_error(std::string message) { return resource_error(std::move(message)); }

using common::load_u16;
using common::load_u32;
using common::load_u64;

// Half-open byte range of one section, so an empty section has begin equal to end.
struct Range {
    uint64_t begin;
    uint64_t end;
};

}  // namespace

// The gap from 27 to 31 and everything above 36 yield no kind. The caller then decides by the
// section's optional flag whether that is an error.
std::optional<InputSectionKind> input_section_kind_from_u16(uint16_t value) {
    if ((value >= 1 && value <= 26) || (value >= 32 && value <= 36)) return static_cast<InputSectionKind>(value);
    return std::nullopt;
}

// For fixed-record kinds the directory's count times this size must equal the section length. A
// new kind needs a case here, one in the name function and a place in the numeric ranges above.
InputSectionLayout input_section_layout(InputSectionKind kind) {
    switch (kind) {
        case InputSectionKind::Metadata: return {false, 0};
        // One byte per record, so the record count of a string or blob pool is simply its length
        // in bytes.
        case InputSectionKind::Strings: return {true, 1};
        case InputSectionKind::Blobs: return {true, 1};
        case InputSectionKind::U32Pool: return {true, 4};
        case InputSectionKind::Program: return {true, 48};
        case InputSectionKind::Domains: return {true, 12};
        case InputSectionKind::Symbols: return {true, 24};
        case InputSectionKind::Predicates: return {true, 48};
        case InputSectionKind::Terms: return {true, 12};
        case InputSectionKind::Atoms: return {true, 12};
        case InputSectionKind::GroundAtoms: return {true, 20};
        case InputSectionKind::Clauses: return {true, 36};
        case InputSectionKind::Disjunctions: return {true, 20};
        case InputSectionKind::Provenance: return {true, 16};
        case InputSectionKind::Digests: return {true, 32};
        case InputSectionKind::Role: return {true, 40};
        case InputSectionKind::RolePairs: return {true, 12};
        case InputSectionKind::RoleChains: return {true, 12};
        case InputSectionKind::Automata: return {true, 28};
        case InputSectionKind::Transitions: return {true, 12};
        case InputSectionKind::Literals: return {true, 24};
        case InputSectionKind::Datatype: return {true, 16};
        case InputSectionKind::Expressivity: return {true, 8};
        case InputSectionKind::Entities: return {true, 20};
        case InputSectionKind::NamedIndividuals: return {true, 4};
        case InputSectionKind::DatatypeDefinitions: return {true, 8};
        case InputSectionKind::Config: return {true, 64};
        case InputSectionKind::Query: return {true, 152};
        case InputSectionKind::Delta: return {true, 108};
        case InputSectionKind::DeltaFacts: return {true, 16};
        case InputSectionKind::StringRefs: return {true, 8};
    }
    return {false, 0};
}

const char* input_section_name(InputSectionKind kind) {
    switch (kind) {
        case InputSectionKind::Metadata: return "Metadata";
        case InputSectionKind::Strings: return "Strings";
        case InputSectionKind::Blobs: return "Blobs";
        case InputSectionKind::U32Pool: return "U32Pool";
        case InputSectionKind::Program: return "Program";
        case InputSectionKind::Domains: return "Domains";
        case InputSectionKind::Symbols: return "Symbols";
        case InputSectionKind::Predicates: return "Predicates";
        case InputSectionKind::Terms: return "Terms";
        case InputSectionKind::Atoms: return "Atoms";
        case InputSectionKind::GroundAtoms: return "GroundAtoms";
        case InputSectionKind::Clauses: return "Clauses";
        case InputSectionKind::Disjunctions: return "Disjunctions";
        case InputSectionKind::Provenance: return "Provenance";
        case InputSectionKind::Digests: return "Digests";
        case InputSectionKind::Role: return "Role";
        case InputSectionKind::RolePairs: return "RolePairs";
        case InputSectionKind::RoleChains: return "RoleChains";
        case InputSectionKind::Automata: return "Automata";
        case InputSectionKind::Transitions: return "Transitions";
        case InputSectionKind::Literals: return "Literals";
        case InputSectionKind::Datatype: return "Datatype";
        case InputSectionKind::Expressivity: return "Expressivity";
        case InputSectionKind::Entities: return "Entities";
        case InputSectionKind::NamedIndividuals: return "NamedIndividuals";
        case InputSectionKind::DatatypeDefinitions: return "DatatypeDefinitions";
        case InputSectionKind::Config: return "Config";
        case InputSectionKind::Query: return "Query";
        case InputSectionKind::Delta: return "Delta";
        case InputSectionKind::DeltaFacts: return "DeltaFacts";
        case InputSectionKind::StringRefs: return "StringRefs";
    }
    return "Unknown";
}

const char* input_document_kind_name(uint16_t kind) {
    switch (kind) {
        case 1: return "Ontology";
        case 2: return "Config";
        case 3: return "Query";
        case 4: return "Delta";
        default: return "Unknown";
    }
}

// Checks run from cheap to costly: size, header fields, hash, then each directory entry, and last
// the layout of all sections together. The document is returned only when all of them pass, and
// any failure discards the buffer with it.
InputWireResult<InputDocument> read_input_header(std::vector<uint8_t>&& buffer, InputDocumentKind expected,
                                                 const InputLimits& limits) {
    InputDocument document;
    try {
        // Moving the vector hands over its storage without copying the bytes; what can fail here
        // is the small allocation for the shared object. Exceptions that are not allocation
        // failures are passed on.
        document.buffer = std::make_shared<const std::vector<uint8_t>>(std::move(buffer));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(limit_error("input document allocation failed"));
    }
    const std::vector<uint8_t>& b = *document.buffer;
    const uint64_t length = b.size();
    // A caller's limit can tighten the built-in maximum but not raise it. Testing it here also
    // bounds the amount of data hashed below.
    if (length > limits.max_bytes || length > kInputMaxBytes)
        return common::fail(limit_error("input document exceeds the configured byte limit"));
    // The loads below use fixed offsets up to the end of the 72-byte header, so this test has to
    // precede them.
    if (length < kInputHeaderBytes) return common::fail(input_wire_error("input header is truncated"));
    static constexpr uint8_t kMagic[8] = {'T', 'R', 'N', 'W', 'I', 'N', 'P', 0};
    if (!std::equal(kMagic, kMagic + 8, b.data())) return common::fail(input_wire_error("input magic is invalid"));
    const uint16_t version = load_u16(b.data() + 8);
    if (version != 1)
        return common::fail(
            version_error("input schema " + common::decimal(version) + " is incompatible with 1"));
    const uint16_t kind = load_u16(b.data() + 10);
    if (kind < 1 || kind > 4)
        return common::fail(version_error("input document kind " + common::decimal(kind) + " is unsupported"));
    // A kind outside 1 to 4 was a version error above; a known kind that is merely the wrong one
    // for this call is a wire error.
    if (kind != static_cast<uint16_t>(expected))
        return common::fail(input_wire_error("input document kind does not match the operation"));
    if (load_u32(b.data() + 12) != 0 || load_u32(b.data() + 36) != 0)
        return common::fail(version_error("input header flags or reserved bits are nonzero"));
    if (load_u64(b.data() + 16) != length)
        return common::fail(input_wire_error("input total length does not match its buffer"));
    // The directory must follow the header directly, which lets the code below use the constant
    // instead of the stored offset.
    if (load_u64(b.data() + 24) != kInputHeaderBytes)
        return common::fail(input_wire_error("input directory offset is noncanonical"));
    const uint32_t section_count = load_u32(b.data() + 32);
    if (section_count > kInputMaxSections || section_count > limits.max_sections)
        return common::fail(limit_error("input section count exceeds the configured limit"));
    // The count is already at most 64, so this cannot overflow: one section ends the directory at
    // 104, and 64 sections end it at 2120.
    const uint64_t directory_end = kInputHeaderBytes + kInputDirectoryEntryBytes * section_count;
    if (directory_end > length) return common::fail(input_wire_error("input directory lies outside the buffer"));
    // The digest covers everything after the header, directory included. The header cannot be part
    // of it because it stores the digest itself, at byte 40.
    const auto digest = common::sha256_digest(Bytes(b.data() + kInputHeaderBytes, length - kInputHeaderBytes));
    if (!std::equal(digest.begin(), digest.end(), b.data() + 40))
        return common::fail(input_wire_error("input content hash does not match"));

    std::vector<Range> ranges;
    try {
        // Reserving up front keeps the push_back calls in the loop from allocating, so this is the
        // one place where the range list can run out of memory.
        ranges.reserve(section_count);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(limit_error("input directory allocation failed"));
    }
    for (uint32_t i = 0; i < section_count; ++i) {
        const uint8_t* e = b.data() + kInputHeaderBytes + kInputDirectoryEntryBytes * i;
        const uint16_t raw_kind = load_u16(e);
        const uint16_t flags = load_u16(e + 2);
        const uint64_t offset = load_u64(e + 8);
        const uint64_t section_length = load_u64(e + 16);
        const uint32_t records = load_u32(e + 24);
        const uint32_t alignment = load_u32(e + 28);
        // The only defined flag value besides 0 is 1, which marks a section as optional.
        if (flags > 1 || load_u32(e + 4) != 0)
            return common::fail(version_error("input section flags or reserved bits are nonzero"));
        const auto known = input_section_kind_from_u16(raw_kind);
        // An unknown kind is tolerated only when marked optional. Such a section is not stored in
        // the document, but its range still takes part in the overlap, padding and trailing-byte
        // checks.
        if (flags == 0 && !known)
            return common::fail(
                version_error("required input section " + common::decimal(raw_kind) + " is unknown"));
        if (flags == 1 && known) return common::fail(version_error("known input section cannot be marked optional"));
        // Strings and blobs count bytes as records, so the record limit would wrongly cap their
        // size. Strings have their own byte limit further down.
        const bool pool = known && (*known == InputSectionKind::Strings || *known == InputSectionKind::Blobs);
        if (records > limits.max_records && !pool) {
            std::string name = known ? std::string("Some(") + input_section_name(*known) + ")" : std::string("None");
            return common::fail(limit_error("input " + name + " record count exceeds the configured limit"));
        }
        // The alignment must be a power of two from 1 to 64. For 48, 48 & 47 is 32, so it is
        // refused; for 16, 16 & 15 is 0. Zero is tested first because the offset is divided by it
        // next.
        if (alignment == 0 || alignment > 64 || (alignment & (alignment - 1)) != 0)
            return common::fail(input_wire_error("input section alignment is invalid"));
        if (offset % alignment != 0) return common::fail(input_wire_error("input section offset is misaligned"));
        // Offset and length are both read from the document, so their sum is checked for overflow
        // before it is compared with the buffer length.
        const auto end = common::checked_add(offset, section_length);
        if (!end) return common::fail(input_wire_error("input section end overflows"));
        if (offset < directory_end || *end > length)
            return common::fail(input_wire_error("input section lies outside the payload"));
        if (known) {
            const InputSectionLayout layout = input_section_layout(*known);
            // This equality lets readers step through a section by record size without meeting a
            // partial record. Three Terms records, for example, need exactly 36 bytes.
            if (layout.fixed_record) {
                const auto bytes = common::checked_mul(records, layout.record_size);
                if (!bytes) return common::fail(input_wire_error("input record byte count overflows"));
                if (*bytes != section_length)
                    return common::fail(input_wire_error(std::string("input Some(") + input_section_name(*known) +
                                                         ") count does not match its byte length"));
            } else if (records != 1) {
                return common::fail(input_wire_error("variable metadata section must declare one record"));
            }
            if (*known == InputSectionKind::Strings && section_length > limits.max_string_pool_bytes)
                return common::fail(limit_error("input string pool exceeds the configured limit"));
            // The map takes each kind once, and a failed insertion reveals a duplicate. Unknown
            // optional sections never reach this point, so they may share a kind number.
            if (!document.sections.emplace(*known, InputSectionEntry{offset, section_length, records}).second)
                return common::fail(input_wire_error("input section kind is duplicated"));
        }
        ranges.push_back(Range{offset, *end});
    }
    // Directory order is free, so the ranges are sorted first. The tie on end matters for empty
    // sections: with [200,200) and [200,240), the empty one must come first, or the cursor would
    // already stand at 240 and report an overlap.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& x, const Range& y) { return x.begin != y.begin ? x.begin < y.begin : x.end < y.end; });
    // The cursor is the end of the bytes accounted for so far. Starting at the directory's end, it
    // must reach the buffer's end, with each gap on the way filled with zeros.
    uint64_t cursor = directory_end;
    for (const Range& r : ranges) {
        if (r.begin < cursor) return common::fail(input_wire_error("input sections overlap"));
        for (uint64_t p = cursor; p < r.begin; ++p)
            if (b[p] != 0) return common::fail(input_wire_error("input alignment padding is nonzero"));
        cursor = r.end;
    }
    // With no sections at all, this accepts only a document that ends right after its header.
    if (cursor != length) return common::fail(input_wire_error("input document has unreferenced trailing bytes"));
    document.kind = kind;
    return document;
}

// Tests only sections of known kinds, since unknown optional ones were not stored. It does not
// test that an allowed section is present; that is left to require_input_section.
InputWireStatus check_sections_allowed(const InputDocument& document, std::span<const uint16_t> allowed) {
    for (const auto& [kind, entry] : document.sections) {
        (void)entry;
        if (std::find(allowed.begin(), allowed.end(), static_cast<uint16_t>(kind)) == allowed.end())
            return common::fail(version_error(std::string("input ") + input_document_kind_name(document.kind) +
                                              " document contains a section not valid for that document"));
    }
    return {};
}

// Returns a view, not a copy, so the bytes stay valid only while something holds the document's
// shared buffer. An empty section succeeds with an empty view, so readers still have to check the
// size before reading fields.
InputWireResult<Bytes> require_input_section(const InputDocument& document, InputSectionKind kind) {
    auto it = document.sections.find(kind);
    if (it == document.sections.end())
        return common::fail(input_wire_error(std::string("input section ") + input_section_name(kind) + " is missing"));
    // The bounds are tested again because InputDocument is a plain struct whose buffer and entries
    // can be changed after validation.
    const auto end = common::checked_add(it->second.offset, it->second.length);
    if (!document.buffer || !end || *end > document.buffer->size())
        return common::fail(input_wire_error("validated input section became unavailable"));
    return Bytes(document.buffer->data() + it->second.offset, it->second.length);
}

// Returns the count declared in the directory, which validation has matched against the byte
// length for fixed-record kinds.
InputWireResult<uint32_t> section_record_count(const InputDocument& document, InputSectionKind kind) {
    auto it = document.sections.find(kind);
    if (it == document.sections.end())
        return common::fail(input_wire_error(std::string("input section ") + input_section_name(kind) + " is missing"));
    return it->second.record_count;
}

}  // namespace tarnwick::input_wire
