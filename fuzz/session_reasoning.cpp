// Fuzzes the reasoning behind a session with programs that are valid by
// construction: the bytes choose a configuration (blocking mode, existential
// strategy, disjunction learning, determinism), a clause program (see
// tests/support/cpp/clause_program_generator.hpp), a step limit and which
// services to run, and the target runs them all on one session: check,
// overlay queries one by one and as one check_many batch, apply_delta, the
// three classifications and realize, under a short deadline.
//
// A finding is an internal invariant error, a contained panic, a poisoned
// session or engine, a batch that disagrees with the same queries asked one
// by one, a delta that changes the answers, and, for programs the brute
// force decides (at most three individuals, no existentials, no data), an
// answer the brute force does not give. A resource limit, a timeout or a
// refused input is not. TARNWICK_FUZZ_VERBOSE=1 prints every refusal, to
// see how much of the input the engine declines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "brute_force_decision.hpp"
#include "clause_program_generator.hpp"
#include "input_document_writer.hpp"
#include "realization_bridge/bridge.hpp"
#include "session/construction.hpp"
#include "session/operations.hpp"

using namespace tarnwick;
using namespace tarnwick::lib;
using namespace tarnwick::testing;

namespace {

const bool verbose = std::getenv("TARNWICK_FUZZ_VERBOSE") != nullptr;

[[noreturn]] void finding(const std::string& what, const GeneratedProgram& g) {
    std::fprintf(stderr, "finding: %s\n%s", what.c_str(), describe_program(g).c_str());
    std::abort();
}

// Errors are answers too; only the ones that say the engine broke are findings.
void require_sound(const NativeError& error, const char* operation, const GeneratedProgram& g) {
    if (error.kind == ExceptionKind::InternalInvariantError || error.kind == ExceptionKind::BackendPoisonedError ||
        error.code == "NATIVE_PANIC")
        finding(std::string(operation) + " failed: " + error.text(), g);
    if (verbose) std::fprintf(stderr, "%s refused: %s\n", operation, error.text().c_str());
}

void require_healthy(const session::SessionCore& core, const char* operation, const GeneratedProgram& g) {
    if (core.poisoned.load() || core.state->engine->poisoned.load())
        finding(std::string("session poisoned after ") + operation, g);
}

std::optional<bool> outcome_of(const std::vector<uint8_t>& document, size_t record) {
    const size_t at = 64 + 64 * record;
    if (document.size() < at + 1) return std::nullopt;
    return document[at] == 1;
}

std::vector<uint8_t> bytes_of(const EncodedDocument& d) { return d.bytes; }

struct Case {
    GeneratedProgram program;
    ConfigDesc config;
    uint64_t steps = 20000;
    std::vector<GoalAtom> goals;        // each query adds the negation of one
    std::vector<GoalAtom> delta_facts;  // additions of a delta
    uint8_t services = 0;               // bit 0..2 classifications, bit 3 realize, bit 4 batch, bit 5 delta
};

Case draw_case(ByteReader& in) {
    Case c;
    c.config.blocking = static_cast<uint8_t>(in.below(4));
    c.config.existentials = static_cast<uint8_t>(in.below(3));
    const uint8_t options = in.byte();
    c.config.flags = static_cast<uint16_t>((options & 1 ? 2 : 0) | (options & 2 ? 8 : 0) | (options & 4 ? 4 : 0));
    c.steps = 2000 + 2000 * in.below(16);
    c.services = in.byte();
    c.program = generate_program(in);
    const uint32_t goals = in.below(4);
    for (uint32_t i = 0; i < goals; ++i) c.goals.push_back(draw_goal(in, c.program));
    const uint32_t additions = in.below(3);
    for (uint32_t i = 0; i < additions; ++i) c.delta_facts.push_back(draw_goal(in, c.program));
    return c;
}

void run(const Case& c) {
    const GeneratedProgram& g = c.program;
    const OntologyDesc ontology = generated_ontology(g);
    auto cancellation = new_cancellation_handle(1.0, std::nullopt);
    if (!cancellation.ok()) return;
    auto created = session::create_session_from_documents(bytes_of(encode_ontology(ontology)),
                                                          bytes_of(encode_config(c.config)), cancellation.value());
    if (!created.ok()) return require_sound(created.error(), "create_session", g);
    auto core = created->core;
    core->state->engine->limits.max_scheduler_steps = c.steps;
    const bool decided = !g.existentials && !g.data;

    auto begin = [&]() {
        auto op = session::SessionOperation::begin(core);
        if (!op.ok()) finding("a session operation could not begin: " + op.error().text(), g);
        return std::move(op).value();
    };

    // Consistency of the permanent program.
    std::optional<bool> consistent;
    {
        auto op = begin();
        auto answer = session::check_query(op, std::nullopt);
        if (answer.ok()) consistent = outcome_of(answer.value(), 0);
        else require_sound(answer.error(), "check", g);
        op.finish();
        require_healthy(*core, "check", g);
    }
    if (verbose)
        std::fprintf(stderr, "program: %s, %s\n", !consistent ? "unanswered" : *consistent ? "consistent" : "inconsistent",
                     decided ? "decided by the brute force" : "beyond the brute force");
    if (consistent && decided) {
        if (auto expected = brute_force_satisfiable(g); expected && *expected != *consistent)
            finding("consistency " + std::to_string(*consistent) + ", brute force " + std::to_string(*expected), g);
    }

    // Entailment queries: the program plus the negation of a goal.
    std::vector<std::vector<uint8_t>> queries;
    std::vector<std::optional<bool>> answers;
    for (const GoalAtom& goal : c.goals) {
        const std::vector<GoalAtom> added{negate_goal(goal, g)};
        queries.push_back(bytes_of(encode_query(overlay_query(ontology, added))));
        auto op = begin();
        auto answer = session::check_query(op, queries.back());
        std::optional<bool> satisfiable;
        if (answer.ok()) satisfiable = outcome_of(answer.value(), 0);
        else require_sound(answer.error(), "check(query)", g);
        op.finish();
        require_healthy(*core, "check(query)", g);
        answers.push_back(satisfiable);
        if (satisfiable && decided) {
            if (auto expected = brute_force_satisfiable(with_facts(g, added)); expected && *expected != *satisfiable)
                finding("query adding p" + std::to_string(added[0].atom.predicate_id) + ": satisfiable " +
                            std::to_string(*satisfiable) + ", brute force " + std::to_string(*expected),
                        g);
        }
    }
    if ((c.services & 16) && !queries.empty()) {
        auto op = begin();
        auto batch = session::check_query_batch(op, queries);
        if (batch.ok()) {
            for (size_t i = 0; i < answers.size(); ++i) {
                auto together = outcome_of(batch.value(), i);
                if (!together) finding("check_many returned too few records", g);
                if (answers[i] && *answers[i] != *together)
                    finding("check_many answer " + std::to_string(i) + " differs from check", g);
            }
        } else {
            require_sound(batch.error(), "check_many", g);
        }
        op.finish();
        require_healthy(*core, "check_many", g);
    }

    // A delta is validated against the program and must leave the session as it was.
    if (c.services & 32) {
        DeltaDesc delta;
        delta.base = permanent_program_digest(ontology);
        delta.target = (c.services & 64) ? digest_of(0x09) : delta.base;
        for (const GoalAtom& a : c.delta_facts) {
            const bool duplicate = std::any_of(delta.fact_additions.begin(), delta.fact_additions.end(),
                                               [&](const DeltaFactDesc& f) {
                                                   return f.predicate_id == a.atom.predicate_id &&
                                                          f.terms == std::vector<rules::Term>(a.atom.arguments.begin(),
                                                                                              a.atom.arguments.end());
                                               });
            if (duplicate) continue;
            delta.fact_additions.push_back(DeltaFactDesc{
                a.atom.predicate_id, std::vector<rules::Term>(a.atom.arguments.begin(), a.atom.arguments.end()),
                static_cast<uint8_t>(a.negated ? 1 : 0)});
        }
        auto op = begin();
        auto result = session::apply_delta(op, bytes_of(encode_delta(delta)));
        if (result.ok()) {
            const bool unchanged = delta.target == delta.base && delta.fact_additions.empty();
            if (result->size() < 65 || (*result)[64] != (unchanged ? 1 : 2))
                finding("apply_delta reported the wrong change status", g);
        } else {
            require_sound(result.error(), "apply_delta", g);
        }
        op.finish();
        require_healthy(*core, "apply_delta", g);
        if (consistent) {
            auto again = begin();
            auto answer = session::check_query(again, std::nullopt);
            if (answer.ok() && outcome_of(answer.value(), 0) != consistent)
                finding("consistency changed after apply_delta", g);
            if (!answer.ok()) require_sound(answer.error(), "check after apply_delta", g);
            again.finish();
            require_healthy(*core, "check after apply_delta", g);
        }
    }

    // Services.
    using services::classification::ClassificationKind;
    const ClassificationKind kinds[] = {ClassificationKind::Classes, ClassificationKind::ObjectProperties,
                                        ClassificationKind::DataProperties};
    for (int k = 0; k < 3; ++k) {
        if (!(c.services & (1 << k))) continue;
        auto op = begin();
        auto hierarchy = realization_bridge::classify_session_hierarchy(op, kinds[k]);
        if (!hierarchy.ok()) require_sound(hierarchy.error(), "classify", g);
        op.finish();
        require_healthy(*core, "classify", g);
    }
    if (c.services & 8) {
        auto op = begin();
        auto realized = realization_bridge::realize_session(op);
        if (!realized.ok()) require_sound(realized.error(), "realize", g);
        op.finish();
        require_healthy(*core, "realize", g);
    }

    auto op = begin();
    if (auto reset = session::reset_query_state(op); !reset.ok()) require_sound(reset.error(), "reset_query_state", g);
    auto events = session::drain_events(op);
    if (!events.ok()) require_sound(events.error(), "drain_events", g);
    op.finish();
    require_healthy(*core, "reset_query_state", g);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    run(draw_case(in));
    return 0;
}
