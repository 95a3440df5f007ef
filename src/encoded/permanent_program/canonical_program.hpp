// The canonical JSON of a whole permanent program, or of one of its records,
// streamed into a digest stream. The three digests of the program (the
// session's, the parity probe's and the compiler manifest's components) all
// come from here, so they differ only in the stream they write into.
#pragma once

#include <variant>

#include "encoded/permanent_program/digest_stream.hpp"
#include "lib/errors.hpp"
#include "rules/ir_json.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::permanent_program {

// Writes the program; the failure is the stream's own (after which the
// caller inspects the stream) or one of the transition-order messages.
lib::EncodedStatus write_canonical_program(const rules::ClauseProgram& program, rules::TransitionOrders orders,
                                           ProgramDigestStream& stream);

// The records a compiler manifest digests one by one.
struct RoleModelComponent {
    const rules::RoleModelIR* model;
    rules::TransitionOrders orders;
};
struct SymbolTableComponent {
    std::span<const rules::SymbolDomain> domains;
    std::span<const rules::Predicate> predicates;
};
// Clauses and facts are digested as the program's tables hold them, packed,
// without decoding each into lists of its own.
using ManifestComponent =
    std::variant<rules::ClauseView, rules::GroundAtomView, const rules::GroundDisjunctionIR*,
                 const rules::DatatypeModelIR*, const rules::Expressivity*, const rules::ProvenanceTable*,
                 RoleModelComponent, SymbolTableComponent>;

lib::EncodedStatus serialize_manifest_component(const ManifestComponent& component, ProgramDigestStream& stream);

// The SHA-256 of a program's canonical text on a stream without checkpoint
// or limit; a transition order that does not fit fails.
lib::EncodedResult<common::Sha256Digest> canonical_program_sha256(const rules::ClauseProgram& program,
                                                                  rules::TransitionOrders orders);

}  // namespace tarnwick::encoded::permanent_program
