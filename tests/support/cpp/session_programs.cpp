/*
 * Builds small clause programs by hand and opens native sessions on them. The first helpers make
 * symbol values, domains and predicates, and two more fill a program's role model and provenance
 * in place. A finished program is then moved into a document with fixed metadata, and the session
 * is constructed from that document with a default configuration.
 */
#include "session_programs.hpp"

#include <optional>
#include <utility>

namespace tarnwick::testing {

rules::SymbolValue symbol_value(uint32_t id, std::string display, std::string_view key_prefix) {
    rules::SymbolValue v;
    // The key copies the display, so it must be built before the display is moved away on the next
    // line.
    v.key = std::string(key_prefix) + display;
    v.display = std::move(display);
    v.identifier = id;
    return v;
}

rules::SymbolDomain symbol_domain(rules::SymbolDomainKind kind, std::vector<rules::SymbolValue> values) {
    rules::SymbolDomain d;
    d.kind = kind;
    d.values = std::move(values);
    return d;
}

rules::Predicate predicate(uint32_t id, rules::PredicateKind kind, std::vector<rules::ProgramSort> sorts) {
    rules::Predicate q;
    q.predicate_id = id;
    q.kind = kind;
    q.argument_sorts = std::move(sorts);
    return q;
}

// With 2 roles, identifiers 0 and 1 are the roles, 2 and 3 their inverses, 4 top and 5 bottom, so
// the inverse list is 2, 3, 0, 1, 4, 5. The list is appended to, so it must be empty on entry.
void set_paired_role_model(rules::ClauseProgram& program, uint32_t roles, uint32_t data_properties) {
    auto& rm = program.role_model;
    rm.object_role_count = 2 * roles + 2;
    rm.data_property_count = data_properties + 2;
    for (uint32_t r = 0; r < roles; ++r) rm.inverse_role_ids.push_back(roles + r);
    for (uint32_t r = 0; r < roles; ++r) rm.inverse_role_ids.push_back(r);
    rm.inverse_role_ids.push_back(2 * roles);
    rm.inverse_role_ids.push_back(2 * roles + 1);
    rm.top_object_role_id = 2 * roles;
    rm.bottom_object_role_id = 2 * roles + 1;
    rm.top_data_property_id = data_properties;
    rm.bottom_data_property_id = data_properties + 1;
}

void set_single_provenance(rules::ClauseProgram& program, const rules::Digest& source) {
    rules::ProvenanceEntry origin;
    origin.provenance_id = 0;
    origin.source_sha256 = {source};
    // Replaces any earlier entries, leaving identifier 0 as the only one that clauses and facts
    // can cite.
    program.provenance.entries = {origin};
}

input_wire::OntologyDocument session_document(rules::ClauseProgram program, uint32_t individuals,
                                              std::string package_version) {
    input_wire::OntologyDocument document;
    auto& m = document.metadata;
    // Each digest gets a different fill, so two that are swapped do not compare equal.
    m.ontology_fingerprint.fill(0x11);
    m.structural_fingerprint.fill(0x22);
    m.logical_fingerprint.fill(0x33);
    m.signature_fingerprint.fill(0x44);
    m.permanent_program_sha256.fill(0x55);
    m.api_major = 0;
    m.api_minor = 2;
    m.model_schema = 2;
    m.wire_major = 1;
    m.wire_minor = 2;
    m.adapter_protocol = 1;
    m.package_version = std::move(package_version);
    document.program = std::move(program);
    // Individuals are numbered from 0, so a count of 3 names 0, 1 and 2.
    for (uint32_t k = 0; k < individuals; ++k) document.named_individuals.push_back(k);
    return document;
}

lib::NativeResult<session::NativeSession> construct_session(rules::ClauseProgram program, uint32_t individuals,
                                                            std::string package_version) {
    auto cancellation = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    // A failed handle is returned as this function's own error, before the program is moved into a
    // document.
    if (!cancellation.ok()) return common::fail(std::move(cancellation).error());
    return session::construct_native_session(
        session_document(std::move(program), individuals, std::move(package_version)), input_wire::NativeConfig{},
        std::move(cancellation).value(), std::nullopt, false);
}

}  // namespace tarnwick::testing
