// Fuzzes a whole session: an ontology, a configuration and a query document
// are cut from the input, a session is built and asked for the consistency
// of its program and for the query, under a short deadline and a small step
// limit. Whatever the documents say, a valid document must never meet an
// internal invariant error or leave the session or its engine poisoned.
//
// Input layout: u32 ontology length, u32 configuration length, then the
// ontology, the configuration and the query (the rest). Each document is
// also tried with its length and content hash stamped to match, so that
// mutations reach the section readers and the engine.
#include <cstdlib>

#include "input_document_support.hpp"
#include "lib/session/construction.hpp"
#include "lib/session/operations.hpp"

using namespace tarnwick;
using namespace tarnwick::lib;

namespace {

uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void require_sound(const NativeError& error) {
    if (error.kind == ExceptionKind::InternalInvariantError || error.code == "NATIVE_PANIC") std::abort();
}

void run(std::vector<uint8_t> ontology, std::vector<uint8_t> config, std::vector<uint8_t> query) {
    auto cancellation = new_cancellation_handle(2.0, std::nullopt);
    if (!cancellation.ok()) return;
    auto session = session::create_session_from_documents(std::move(ontology), std::move(config), cancellation.value());
    if (!session.ok()) {
        if (session.error().code == "NATIVE_PANIC") std::abort();
        return;
    }
    auto core = session->core;
    core->state->engine->limits.max_scheduler_steps = 20000;
    for (int round = 0; round < 2; ++round) {
        auto op = session::SessionOperation::begin(core);
        if (!op.ok()) std::abort();  // nothing else holds the session
        std::optional<std::vector<uint8_t>> document;
        if (round == 1) document = query;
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
    run(fuzzing::with_valid_stamp(ontology, ontology_length), fuzzing::with_valid_stamp(config, config_length),
        fuzzing::with_valid_stamp(query, query_length));
    return 0;
}
