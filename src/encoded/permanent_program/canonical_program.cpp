// The entry points of the canonical writer over a digest stream: the writer
// stops at its first fault, and the fault becomes the stream's own failure
// or the transition-order message.
#include "encoded/permanent_program/canonical_program.hpp"

#include "common/overloaded.hpp"

namespace tarnwick::encoded::permanent_program {

namespace {

// Turns the writer's first fault into the error the caller sees. A refusal by the sink does not
// say why, so the failure the stream recorded is returned in its place. A refusal with no recorded
// failure becomes an invariant error with the fault's message, as do the other faults.
lib::EncodedStatus finish_writer(rules::IrJsonWriter& writer, ProgramDigestStream& stream) {
    auto finished = writer.finish();
    if (finished.ok()) return {};
    const rules::IrWriteFault fault = finished.error();
    if (fault == rules::IrWriteFault::sink_refused && stream.last_failure())
        return common::fail(*stream.last_failure());
    return common::fail(lib::encoded_invariant_error(rules::ir_write_fault_message(fault)));
}

}  // namespace

// Leaves the stream open: after a success the caller still has to finish it to get a digest, as
// canonical_program_sha256 does.
lib::EncodedStatus write_canonical_program(const rules::ClauseProgram& program, rules::TransitionOrders orders,
                                           ProgramDigestStream& stream) {
    rules::IrJsonWriter writer(stream);
    writer.program(program, orders);
    return finish_writer(writer, stream);
}

// The visitor needs an arm that accepts each alternative, so a new record kind has to be added
// here as well as to the variant. The pointer alternatives are dereferenced without a test and
// must not be null.
lib::EncodedStatus serialize_manifest_component(const ManifestComponent& component, ProgramDigestStream& stream) {
    rules::IrJsonWriter writer(stream);
    std::visit(common::Overloaded{
                   [&](const rules::ClauseView& c) { writer.clause(c); },
                   [&](const rules::GroundAtomView& g) { writer.ground_atom(g); },
                   [&](const rules::GroundDisjunctionIR* d) { writer.ground_disjunction(*d); },
                   [&](const rules::DatatypeModelIR* m) { writer.datatype_model(*m); },
                   [&](const rules::Expressivity* e) { writer.expressivity(*e); },
                   [&](const rules::ProvenanceTable* t) { writer.provenance_table(*t); },
                   [&](const RoleModelComponent& r) { writer.role_model(*r.model, r.orders); },
                   [&](const SymbolTableComponent& s) { writer.symbol_table(s.domains, s.predicates); },
               },
               component);
    return finish_writer(writer, stream);
}

lib::EncodedResult<common::Sha256Digest> canonical_program_sha256(const rules::ClauseProgram& program,
                                                                  rules::TransitionOrders orders) {
    ProgramDigestStream stream(kProgramDigestCheckpoint, nullptr, std::nullopt);
    // The status is tested before finish(), so a text that broke off yields its error and not the
    // digest of a prefix.
    TW_TRY_STATUS(write_canonical_program(program, orders, stream));
    return std::move(stream).finish();
}

}  // namespace tarnwick::encoded::permanent_program
