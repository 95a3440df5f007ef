// The input document container: a 72-byte header, a directory of 32-byte
// section entries and a payload of sections. Validation of the whole container
// (hash, directory, alignment, overlap, padding, trailing bytes) completes
// before any section is decoded, so every section reader may assume its bytes
// lie inside the buffer and belong to it alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/limit_defaults.hpp"
#include "lib/errors.hpp"

namespace tarnwick::input_wire {

using lib::input_wire_error;
using lib::InputWireError;
using lib::InputWireResult;
using lib::InputWireStatus;
using Bytes = std::span<const uint8_t>;

enum class InputSectionKind : uint16_t {
    Metadata = 1,
    Strings = 2,
    Blobs = 3,
    U32Pool = 4,
    Program = 5,
    Domains = 6,
    Symbols = 7,
    Predicates = 8,
    Terms = 9,
    Atoms = 10,
    GroundAtoms = 11,
    Clauses = 12,
    Disjunctions = 13,
    Provenance = 14,
    Digests = 15,
    Role = 16,
    RolePairs = 17,
    RoleChains = 18,
    Automata = 19,
    Transitions = 20,
    Literals = 21,
    Datatype = 22,
    Expressivity = 23,
    Entities = 24,
    NamedIndividuals = 25,
    DatatypeDefinitions = 26,
    Config = 32,
    Query = 33,
    Delta = 34,
    DeltaFacts = 35,
    StringRefs = 36,
};

enum class InputDocumentKind : uint16_t { Ontology = 1, Config = 2, Query = 3, Delta = 4 };

inline constexpr uint64_t kInputHeaderBytes = 72;
inline constexpr uint64_t kInputDirectoryEntryBytes = 32;
inline constexpr uint64_t kInputMaxBytes = common::kInputDocumentBytes;
inline constexpr uint32_t kInputMaxSections = 64;

struct InputLimits {
    uint64_t max_bytes = kInputMaxBytes;
    uint64_t max_string_pool_bytes = common::kStringPoolBytes;
    uint32_t max_sections = kInputMaxSections;
    uint32_t max_records = common::kSourceEntities;
};

// The limits every session caller passes.
inline constexpr InputLimits session_input_limits() { return InputLimits{}; }

struct InputSectionEntry {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint32_t record_count = 0;
};

// The buffer is shared: a program read from the document keeps viewing its
// checked clause and fact sections after the document itself is gone.
struct InputDocument {
    std::shared_ptr<const std::vector<uint8_t>> buffer;
    std::map<InputSectionKind, InputSectionEntry> sections;
    uint16_t kind = 0;
};

struct InputSectionLayout {
    bool fixed_record = false;
    uint32_t record_size = 0;
};

std::optional<InputSectionKind> input_section_kind_from_u16(uint16_t value);
InputSectionLayout input_section_layout(InputSectionKind kind);
const char* input_section_name(InputSectionKind kind);
const char* input_document_kind_name(uint16_t kind);

InputWireResult<InputDocument> read_input_header(std::vector<uint8_t>&& buffer, InputDocumentKind expected,
                                                 const InputLimits& limits);
InputWireStatus check_sections_allowed(const InputDocument& document, std::span<const uint16_t> allowed);
InputWireResult<Bytes> require_input_section(const InputDocument& document, InputSectionKind kind);
InputWireResult<uint32_t> section_record_count(const InputDocument& document, InputSectionKind kind);

}  // namespace tarnwick::input_wire
