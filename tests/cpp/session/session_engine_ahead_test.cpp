// The engine instantiated ahead of a session's digests: the session it ends
// in is the one construction in turn makes, with the digest the metadata was
// given while the engine was being built.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "session/engine_ahead.hpp"
#include "session_programs.hpp"

namespace tarnwick::session {
namespace session_engine_ahead_test {

using lib::new_cancellation_handle;

// One role and its inverse, three individuals, no clause.
rules::ClauseProgram small_program() {
    using rules::SymbolDomainKind;
    using testing::symbol_domain;
    using testing::symbol_value;
    // Values are numbered from 0 within a domain, so r is role 0, its inverse is role 1, and the
    // top and bottom roles follow as 2 and 3. Domains without values are listed too, and
    // query_naming then gives them a prefix of 0.
    rules::ClauseProgram p;
    p.symbol_domains = {
        symbol_domain(SymbolDomainKind::entity, {}),
        symbol_domain(SymbolDomainKind::class_expression, {}),
        symbol_domain(SymbolDomainKind::data_range, {}),
        symbol_domain(SymbolDomainKind::object_role, {symbol_value(0, "object_property:r"),
                                                      symbol_value(1, "role:inverse-r"), symbol_value(2, "role:top"),
                                                      symbol_value(3, "role:bottom")}),
        symbol_domain(SymbolDomainKind::data_property,
                      {symbol_value(0, "role:data-top"), symbol_value(1, "role:data-bottom")}),
        symbol_domain(SymbolDomainKind::individual,
                      {symbol_value(0, "individual:a"), symbol_value(1, "individual:b"),
                       symbol_value(2, "individual:c")}),
        symbol_domain(SymbolDomainKind::source_literal, {}),
        symbol_domain(SymbolDomainKind::data_value, {})};
    testing::set_single_provenance(p);
    testing::set_paired_role_model(p, 1);
    p.datatype_model.semantic_payload_json = "{\"data_ranges\":[]}";
    return p;
}

// Takes the predicate and symbol counts from the program itself, so two requests for the same
// program differ in nothing but the digest. For small_program the object role prefix is 4 and the
// individual prefix is 3.
input_wire::QueryRequest query_naming(const SessionProgram& program, const input_wire::Digest& digest) {
    input_wire::QueryRequest request;
    request.permanent_program_digest = digest;
    request.predicate_prefix = static_cast<uint32_t>(program.document.program.predicates.size());
    // The prefix is stored under the domain's kind, not under its position in the list, so the
    // order of symbol_domains does not matter here.
    for (const rules::SymbolDomain& domain : program.document.program.symbol_domains)
        request.symbol_prefixes[static_cast<size_t>(domain.kind)] = static_cast<uint32_t>(domain.values.size());
    return request;
}

// The order of steps is the point: the engine is started on a program whose digest is cleared, the
// metadata is filled in afterwards, and finish has to hand out a session that carries the late
// values.
TEST(SessionEngineAhead, TheSessionTakesTheDigestsMadeWhileTheEngineWasBuilt) {
    input_wire::OntologyDocument document = testing::session_document(small_program(), 3, "test");
    document.metadata.permanent_program_sha256 = {};
    auto program = new_session_program(std::move(document));
    ASSERT_TRUE(program.ok());
    SessionEngineAhead engine(*program, input_wire::NativeConfig{}, std::nullopt);
    EXPECT_TRUE(engine.started());
    // What the digests do while the engine is built.
    input_wire::Digest digest{};
    // The three digests are filled with different bytes, 0x3c, 0x7e and 0x11, so a session that
    // mixed up the program digest, the ontology fingerprint and the compiler digest would fail a
    // comparison below.
    digest.fill(0x3c);
    (*program)->document.metadata.permanent_program_sha256 = digest;
    (*program)->document.metadata.ontology_fingerprint.fill(0x7e);
    auto cancellation = new_cancellation_handle(std::nullopt, std::nullopt);
    ASSERT_TRUE(cancellation.ok());
    input_wire::Digest compiler{};
    compiler.fill(0x11);
    // The compiler digest and the flag are known only at this call; the session has to report both
    // unchanged.
    auto built = engine.finish(cancellation.value(), compiler, true);
    ASSERT_TRUE(built.ok()) << built.error().message;
    const NativeSession& session = built.value();
    EXPECT_EQ(session.compiler_digest, compiler);
    EXPECT_TRUE(session.encoded_compiler_gil_released);
    const SessionState& state = *session.core->state;
    // The test wrote this digest through document.metadata and reads it back through the program's
    // own member, which shows that the late value got there.
    EXPECT_EQ(state.program->permanent_program_sha256, digest);
    EXPECT_EQ(state.program->ontology_fingerprint, (*program)->document.metadata.ontology_fingerprint);
    // The engine checks queries against the digest made after it started
    // (the requests are refused later for want of an overlay).
    EngineBackend& backend = *state.engine->backend;
    // Looks at the message as well as the outcome, because a request with the right digest is
    // refused too, for another reason. The outcome alone could not tell the two apart.
    auto refuses_digest = [&](const input_wire::Digest& named) {
        auto checked = backend.precheck_query(query_naming(*state.program, named));
        return !checked.ok() && checked.error().message == "query permanent-program digest does not match the session";
    };
    EXPECT_FALSE(refuses_digest(digest));
    // An empty digest is what the metadata held when the engine started. A backend that had kept
    // that early value would accept it here and refuse the late one above.
    EXPECT_TRUE(refuses_digest(input_wire::Digest{}));
}

// Here finish is not called: the engine object goes out of scope while its build may still be
// running, as when a later step of a construction fails.
TEST(SessionEngineAhead, AConstructionThatFailsFirstStopsTheEngineAndDropsIt) {
    // How far the worker has got when the engine is destroyed can differ from round to round, so
    // the scope is run 20 times to meet several of those moments.
    for (int round = 0; round < 20; ++round) {
        auto program = new_session_program(testing::session_document(small_program(), 3, "test"));
        ASSERT_TRUE(program.ok());
        // A weak pointer does not keep the program alive, so it expires exactly when the last
        // shared owner is gone.
        std::weak_ptr<SessionProgram> held = *program;
        {
            SessionEngineAhead engine(*program, input_wire::NativeConfig{}, std::nullopt);
            // The test gives up its own reference while the engine still exists. What is left
            // belongs to the engine's side, and leaving the scope has to release it.
            program->reset();
        }
        // Nothing the worker held outlives the construction.
        EXPECT_TRUE(held.expired());
    }
}

}  // namespace session_engine_ahead_test
}  // namespace tarnwick::session
