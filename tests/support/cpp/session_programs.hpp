// The parts every hand-built clause program and session of the benchmarks and
// randomized tests share: the role model of roles paired with their inverses,
// the one provenance entry all clauses and facts cite, and a session over the
// program with fixed fingerprints and contract versions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rules/model.hpp"
#include "session/core.hpp"

namespace tarnwick::testing {

// A symbol keyed by its display under `key_prefix`.
rules::SymbolValue symbol_value(uint32_t id, std::string display, std::string_view key_prefix = "bench:");
rules::SymbolDomain symbol_domain(rules::SymbolDomainKind kind, std::vector<rules::SymbolValue> values);
rules::Predicate predicate(uint32_t id, rules::PredicateKind kind, std::vector<rules::ProgramSort> sorts);

// Object roles 0..roles-1 with inverses roles..2*roles-1, then the top and
// bottom role; data properties 0..data_properties-1, then the top and bottom
// data property.
void set_paired_role_model(rules::ClauseProgram& program, uint32_t roles, uint32_t data_properties = 0);

// Provenance 0, from a source of the given digest.
void set_single_provenance(rules::ClauseProgram& program, const rules::Digest& source = {});

// The ontology document of `program` with individuals 0..individuals-1 named.
input_wire::OntologyDocument session_document(rules::ClauseProgram program, uint32_t individuals,
                                              std::string package_version);

// A session over that document under the default configuration, without a
// deadline.
lib::NativeResult<session::NativeSession> construct_session(rules::ClauseProgram program, uint32_t individuals,
                                                            std::string package_version);

}  // namespace tarnwick::testing
