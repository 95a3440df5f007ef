// Fuzzes a whole session: an ontology, a configuration and a query document
// are cut from the input, a session is built and asked for the consistency
// of its program, for the query and for a query built from the program the
// session holds, under a short deadline and a small step limit. Whatever the
// documents say, a valid document must never meet an internal invariant
// error (at session creation or later) or leave the session or its engine
// poisoned.
//
// Input layout: u32 ontology length, u32 configuration length, then the
// ontology, the configuration and the query (the rest). The documents are
// tried as given, and again with each one's length and content hash stamped
// to match, so that mutations reach the section readers and the engine. A
// mutated query rarely names the program's predicates and symbols as the
// query reader demands, so the query's bytes also choose a fact to add to an
// overlay written from the session's own program: that query always fits.
#include <cstdlib>

#include "clause_program_generator.hpp"
#include "input_document_support.hpp"
#include "input_document_writer.hpp"
#include "session/construction.hpp"
#include "session/operations.hpp"

using namespace tarnwick;
using namespace tarnwick::lib;

namespace {

uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void require_sound(const NativeError& error) {
    if (error.kind == ExceptionKind::InternalInvariantError || error.kind == ExceptionKind::BackendPoisonedError ||
        error.code == "NATIVE_PANIC")
        std::abort();
}

// An overlay query over the session's program: the program itself plus,
// when the bytes ask for it, the opposite of one of its facts.
std::vector<uint8_t> query_from_program(const session::SessionProgram& held, const std::vector<uint8_t>& choices) {
    const rules::ClauseProgram& program = held.document.program;
    testing::ByteReader in(choices.data(), choices.size());
    testing::QueryDesc q;
    q.flags = 2;
    q.permanent_program_digest = held.permanent_program_sha256;
    q.overlay_digest = testing::digest_of(0x0D);
    q.predicate_prefix = static_cast<uint32_t>(program.predicates.size());
    for (const auto& d : program.symbol_domains) {
        uint32_t shared = 0;
        for (const auto& v : d.values) shared += v.query_local ? 0 : 1;
        q.symbol_prefixes[static_cast<size_t>(d.kind)] = shared;
    }
    rules::ClauseProgram overlay = program;
    auto positive = overlay.positive_facts.to_vector();
    auto negative = overlay.negative_facts.to_vector();
    const size_t facts = positive.size() + negative.size();
    if (facts > 0 && in.flag()) {
        const size_t pick = in.below(static_cast<uint32_t>(facts));
        rules::GroundAtom fact = pick < positive.size() ? positive[pick] : negative[pick - positive.size()];
        const rules::Predicate& p = program.predicates[fact.predicate_id];
        for (const rules::Predicate& other : program.predicates) {
            const bool opposite = rules::kind_number(other.kind) <= 9 &&
                                  rules::kind_number(other.kind) / 2 == rules::kind_number(p.kind) / 2 &&
                                  other.kind != p.kind && other.argument_sorts == p.argument_sorts &&
                                  other.symbol_id == p.symbol_id && other.role_id == p.role_id &&
                                  other.annotation == p.annotation;
            if (!opposite) continue;
            fact.predicate_id = other.predicate_id;
            (rules::is_negated_kind(other.kind) ? negative : positive).push_back(fact);
            break;
        }
    }
    overlay.positive_facts = rules::GroundAtomTable(positive);
    overlay.negative_facts = rules::GroundAtomTable(negative);
    q.overlay = std::move(overlay);
    return testing::encode_query(q).bytes;
}

void run(std::vector<uint8_t> ontology, std::vector<uint8_t> config, const std::vector<uint8_t>& query) {
    auto cancellation = new_cancellation_handle(2.0, std::nullopt);
    if (!cancellation.ok()) return;
    auto session = session::create_session_from_documents(std::move(ontology), std::move(config), cancellation.value());
    if (!session.ok()) return require_sound(session.error());
    auto core = session->core;
    core->state->engine->limits.max_scheduler_steps = 20000;
    std::vector<std::optional<std::vector<uint8_t>>> documents{std::nullopt, query};
    documents.push_back(query_from_program(*core->state->program, query));
    for (auto& document : documents) {
        auto op = session::SessionOperation::begin(core);
        if (!op.ok()) std::abort();  // nothing else holds the session
        auto answer = session::check_query(op.value(), std::move(document));
        if (!answer.ok()) require_sound(answer.error());
        op->finish();
        if (core->poisoned.load() || core->state->engine->poisoned.load()) std::abort();
    }
    auto op = session::SessionOperation::begin(core);
    if (!op.ok()) std::abort();
    if (auto reset = session::reset_query_state(op.value()); !reset.ok()) require_sound(reset.error());
    auto events = session::drain_events(op.value());
    if (!events.ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint64_t ontology_length = read_u32(data), config_length = read_u32(data + 4);
    if (ontology_length + config_length > size - 8) return 0;
    const uint8_t* ontology = data + 8;
    const uint8_t* config = ontology + ontology_length;
    const uint8_t* query = config + config_length;
    const size_t query_length = size - 8 - ontology_length - config_length;
    run(std::vector<uint8_t>(ontology, ontology + ontology_length), std::vector<uint8_t>(config, config + config_length),
        std::vector<uint8_t>(query, query + query_length));
    run(fuzzing::with_valid_stamp(ontology, ontology_length), fuzzing::with_valid_stamp(config, config_length),
        fuzzing::with_valid_stamp(query, query_length));
    return 0;
}
