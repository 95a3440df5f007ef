// The program reader (all program sections of a document into a validated
// ClauseProgram) and the ontology document built around it.
#pragma once

#include "input_wire/container.hpp"
#include "input_wire/fields.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

struct OntologyMetadata {
    Digest ontology_fingerprint{};
    Digest structural_fingerprint{};
    Digest logical_fingerprint{};
    Digest signature_fingerprint{};
    Digest permanent_program_sha256{};
    uint32_t structural_fingerprint_schema = 0;
    uint32_t logical_fingerprint_schema = 0;
    uint32_t signature_fingerprint_schema = 0;
    uint16_t api_major = 0;
    uint16_t api_minor = 0;
    uint32_t model_schema = 0;
    uint16_t wire_major = 0;
    uint16_t wire_minor = 0;
    uint32_t adapter_protocol = 0;
    std::string package_version;
};

struct DeclaredEntity {
    std::string kind;
    std::string iri;
    uint32_t symbol_id = 0;
};

struct OntologyDocument {
    OntologyMetadata metadata;
    rules::ClauseProgram program;
    std::vector<DeclaredEntity> declared_entities;
    std::vector<uint32_t> named_individuals;
};

// `budget` pays for every copy through an overlapping pool reference.
InputWireResult<rules::ClauseProgram> read_program_sections(const InputDocument& document, DecodeBudget& budget);
InputWireResult<OntologyMetadata> read_ontology_metadata(Bytes section);
InputWireStatus read_declared_entities_section(const rules::SymbolTable& domains,
                                               const std::vector<DeclaredEntity>& entities,
                                               const std::vector<uint32_t>& named_individuals);
InputWireResult<OntologyDocument> read_ontology_document(std::vector<uint8_t>&& buffer, const InputLimits& limits);

}  // namespace tarnwick::input_wire
