// The operation runner: queries answered on a merged program without touching
// the permanent state, every refused query leaving the engine as it was,
// recovery after interrupts, commit of permanent operations, and entailment
// answers compared with a brute-force model search.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "native_tableau/increment.hpp"
#include "rules/engine/checkpoints.hpp"
#include "native_tableau/phases.hpp"
#include "native_tableau_support.hpp"

namespace native_test {
namespace native_tableau_runner_test {

using input_wire::QueryRequest;

// A query whose overlay is the permanent program plus extra facts.
QueryRequest make_query(const ClauseProgram& permanent, const std::vector<GroundAtom>& positive,
                        const std::vector<GroundAtom>& negative, uint32_t extra_individuals = 0) {
    ClauseProgram overlay = permanent;
    auto pos = permanent.positive_facts.to_vector();
    pos.insert(pos.end(), positive.begin(), positive.end());
    auto neg = permanent.negative_facts.to_vector();
    neg.insert(neg.end(), negative.begin(), negative.end());
    overlay.positive_facts = rules::GroundAtomTable(pos);
    overlay.negative_facts = rules::GroundAtomTable(neg);
    for (rules::SymbolDomain& d : overlay.symbol_domains)
        if (d.kind == rules::SymbolDomainKind::individual)
            for (uint32_t i = 0; i < extra_individuals; ++i) {
                auto s = symbol_value(uint32_t(d.values.size()), "query-individual:" + std::to_string(i));
                s.query_local = true;
                d.values.push_back(s);
            }
    QueryRequest request;
    request.has_overlay_program = true;
    request.predicate_prefix = uint32_t(permanent.predicates.size());
    for (const rules::SymbolDomain& d : permanent.symbol_domains)
        request.symbol_prefixes[static_cast<size_t>(d.kind)] = uint32_t(d.values.size());
    request.overlay_program = std::move(overlay);
    return request;
}

struct Session {
    native_tableau::NativeProgram program;
    lib::CancellationRef cancellation = fresh_cancellation();
    std::atomic<bool> poisoned{false};

    rules::NativeResult<native_tableau::SchedulerOutcome> run(const QueryRequest* request,
                                                                uint64_t steps = 1'000'000) {
        lib::CancellationControl control(cancellation);
        return native_tableau::run_native_operation(program, request, control, cancellation, steps, poisoned);
    }
};

std::unique_ptr<Session> open_session(const ClauseProgram& program, native_tableau::InstantiationSettings settings = {}) {
    auto built = make_native_program(program, settings);
    EXPECT_TRUE(built.ok()) << error_of(built);
    if (!built.ok()) return nullptr;
    auto session = std::make_unique<Session>();
    session->program = std::move(built).value();
    return session;
}

// A(x) -> B(x); R(x, y) & B(y) -> C(x); A(1); R(0, 1).
ProgramSketch entailment_spec() {
    return ProgramSketch{3,
                       {{{at(A, {v(0)})}, {at(B, {v(0)})}}, {{at(R, {v(0), v(1)}), at(B, {v(1)})}, {at(C, {v(0)})}}},
                       {fact(A, {1}), fact(R, {0, 1})},
                       {},
                       {}};
}

TEST(NativeTableauRunner, QueriesAnswerEntailmentsAndLeaveThePermanentStateAlone) {
    const ClauseProgram program = build_program(entailment_spec());
    auto session = open_session(program);
    ASSERT_TRUE(session);
    const store::TableauState before = session->program.permanent->tableau;

    // B(1) is entailed: adding its negation refutes; NotB(0) does not.
    struct Case {
        const char* name;
        std::vector<GroundAtom> negative;
        std::vector<GroundAtom> positive;
        uint8_t satisfiable;
    };
    const Case cases[] = {
        {"entailed B(1)", {fact(NotB, {1})}, {}, 0},
        {"not entailed B(0)", {fact(NotB, {0})}, {}, 1},
        {"entailed C(0) through the role", {}, {fact(C, {0}), fact(Neq, {0, 2})}, 1},
        {"equality with the entailed node", {fact(NotB, {2})}, {fact(Eq, {1, 2})}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRequest request = make_query(program, c.positive, c.negative);
        auto outcome = session->run(&request);
        ASSERT_TRUE(outcome.ok()) << error_of(outcome);
        EXPECT_EQ(outcome.value().satisfiable, c.satisfiable);
        EXPECT_FALSE(session->program.operation) << "the query state is dropped";
        EXPECT_TRUE(session->program.permanent->engine.active_checkpoints.empty());
        EXPECT_EQ(session->program.permanent->engine.checkpoint_bytes, 0u);
        EXPECT_TRUE(session->program.permanent->tableau == before) << "the permanent tableau is untouched";
        EXPECT_FALSE(session->poisoned.load());
    }
}

TEST(NativeTableauRunner, QueryMayIntroduceIndividuals) {
    const ClauseProgram program = build_program(entailment_spec());
    auto session = open_session(program);
    ASSERT_TRUE(session);
    // A new individual 3 with A(3) and NotB(3) contradicts A -> B.
    QueryRequest request = make_query(program, {fact(A, {3})}, {fact(NotB, {3})}, 1);
    auto outcome = session->run(&request);
    ASSERT_TRUE(outcome.ok()) << error_of(outcome);
    EXPECT_EQ(outcome.value().satisfiable, 0);
    QueryRequest harmless = make_query(program, {fact(C, {3})}, {fact(NotA, {3})}, 1);
    auto second = session->run(&harmless);
    ASSERT_TRUE(second.ok()) << error_of(second);
    EXPECT_EQ(second.value().satisfiable, 1);
}

TEST(NativeTableauRunner, RefusedQueriesKeepTheEngineUsable) {
    const ClauseProgram program = build_program(entailment_spec());
    auto session = open_session(program);
    ASSERT_TRUE(session);
    const store::TableauState before = session->program.permanent->tableau;
    struct Case {
        const char* name;
        std::function<void(QueryRequest&)> spoil;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"query key", [](QueryRequest& q) { q.session_query_key[0] = 1; }, "NATIVE_WIRE_INVALID",
         "session query key differs from the validated query digest"},
        {"program digest", [](QueryRequest& q) { q.permanent_program_digest[5] = 9; }, "NATIVE_WIRE_INVALID",
         "query permanent-program digest does not match the session"},
        {"predicate prefix", [](QueryRequest& q) { q.predicate_prefix -= 1; }, "NATIVE_WIRE_INVALID",
         "query predicate prefix boundary does not match the session"},
        {"symbol prefix", [](QueryRequest& q) { q.symbol_prefixes[size_t(rules::SymbolDomainKind::individual)] += 1; },
         "NATIVE_WIRE_INVALID", "query symbol prefix boundary does not match the session"},
        {"changed predicate", [](QueryRequest& q) { q.overlay_program->predicates[C].symbol_id = 1; },
         "NATIVE_WIRE_INVALID", "query predicate prefix differs from the permanent program"},
        {"missing domain",
         [](QueryRequest& q) {
             auto& d = q.overlay_program->symbol_domains;
             d.erase(d.begin() + 2);  // data_range
         },
         "NATIVE_WIRE_INVALID", "query symbol domain is missing"},
        {"changed symbol",
         [](QueryRequest& q) {
             for (auto& d : q.overlay_program->symbol_domains)
                 if (d.kind == rules::SymbolDomainKind::individual) d.values[0].display = "other";
         },
         "NATIVE_WIRE_INVALID", "query symbol prefix differs from the permanent program"},
        {"rebuild", [](QueryRequest& q) { q.rebuild = true; }, "FEATURE_NOT_IMPLEMENTED",
         "native feature 'query_rebuild' is not implemented by KLV0"},
        {"rebuild after a bad prefix",
         [](QueryRequest& q) {
             q.rebuild = true;
             q.predicate_prefix += 1;
         },
         "NATIVE_WIRE_INVALID", "query predicate prefix boundary does not match the session"},
        {"no overlay", [](QueryRequest& q) { q.overlay_program.reset(); }, "NATIVE_WIRE_INVALID",
         "incremental query has no overlay program"},
        {"role model", [](QueryRequest& q) { q.overlay_program->role_model.simple_inclusions = {{0, 1}}; },
         "NATIVE_WIRE_INVALID", "incremental query changed the permanent role model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRequest request = make_query(program, {}, {fact(NotB, {1})});
        c.spoil(request);
        auto outcome = session->run(&request);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().code, c.code);
        EXPECT_EQ(outcome.error().message, c.message);
        EXPECT_FALSE(session->poisoned.load());
        EXPECT_TRUE(session->program.permanent->engine.active_checkpoints.empty());
        EXPECT_TRUE(session->program.permanent->tableau == before);
        if (std::string(c.code) == "FEATURE_NOT_IMPLEMENTED") {
            EXPECT_EQ(outcome.error().details.at("feature_id"), "query_rebuild");
        }
        // And the same session still answers.
        QueryRequest good = make_query(program, {}, {fact(NotB, {1})});
        auto answer = session->run(&good);
        ASSERT_TRUE(answer.ok()) << error_of(answer);
        EXPECT_EQ(answer.value().satisfiable, 0);
    }
}

TEST(NativeTableauRunner, LeftoverQueryStatePoisons) {
    const ClauseProgram program = build_program(entailment_spec());
    auto session = open_session(program);
    ASSERT_TRUE(session);
    auto extra = native_tableau::instantiate_native_program(program, {}, fresh_cancellation(), {});
    ASSERT_TRUE(extra.ok()) << error_of(extra);
    session->program.operation = std::move(extra).value();
    auto outcome = session->run(nullptr);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "query state survived into a new native operation");
    EXPECT_EQ(outcome.error().kind, lib::ExceptionKind::InternalInvariantError);
    EXPECT_TRUE(session->poisoned.load());
}

// Whether two states hold the same facts, nodes, queues and branches, the
// node arenas' generation counts aside.
bool same_reasoning_state(const store::TableauState& a, const store::TableauState& b);

TEST(NativeTableauRunner, PermanentOperationReplacesTheRootOnlyWithoutOpenBranches) {
    // Horn: the saturated state becomes the committed root.
    {
        auto session = open_session(build_program(entailment_spec()));
        ASSERT_TRUE(session);
        auto outcome = session->run(nullptr);
        ASSERT_TRUE(outcome.ok()) << error_of(outcome);
        EXPECT_EQ(outcome.value().satisfiable, 1);
        const store::TableauState& after = session->program.permanent->tableau;
        EXPECT_TRUE(after.committed_root.core == after.core) << "the final state is the committed root";
        EXPECT_TRUE(session->program.permanent->engine.active_checkpoints.empty());
        // B(1) and C(0) were derived and stay.
        EXPECT_GT(after.core.facts.rows.size(), 2u);
    }
    // After a replaced root the runner re-checks only the rule engine, since
    // the scheduler verified the same tableau and blocking state; the full
    // verification of the committed state must agree, with blocked witnesses
    // in it too.
    for (const ProgramSketch& sketch :
         {entailment_spec(),
          ProgramSketch{1, {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}}, {{at(B, {v(0)})}, {at(SomeRB, {v(0)})}}}, {fact(A, {0})}, {}, {}}}) {
        auto session = open_session(build_program(sketch));
        ASSERT_TRUE(session);
        auto outcome = session->run(nullptr);
        ASSERT_TRUE(outcome.ok()) << error_of(outcome);
        EXPECT_TRUE(session->program.permanent->tableau.branches.empty());
        auto verified = native_tableau::verify_engine_blocking(*session->program.permanent);
        EXPECT_TRUE(verified.ok()) << error_of(verified);
    }
    // A disjunction leaves a branch open: the model is kept with its branch,
    // above the committed root, which stays the state before the operation.
    {
        ProgramSketch sketch{1, {{{at(A, {v(0)})}, {at(B, {v(0)}), at(C, {v(0)})}}}, {fact(A, {0})}, {}, {}};
        auto session = open_session(build_program(sketch));
        ASSERT_TRUE(session);
        const store::TableauState before = session->program.permanent->tableau;
        auto outcome = session->run(nullptr);
        ASSERT_TRUE(outcome.ok()) << error_of(outcome);
        EXPECT_EQ(outcome.value().satisfiable, 1);
        const store::TableauState& after = session->program.permanent->tableau;
        EXPECT_EQ(after.branches.size(), 1u);
        EXPECT_TRUE(after.committed_root == before.committed_root);
        EXPECT_GT(after.core.facts.rows.size(), before.core.facts.rows.size());
        EXPECT_TRUE(session->program.permanent->engine.active_checkpoints.empty());
        EXPECT_TRUE(session->program.permanent_is_finished_model);
        auto verified = native_tableau::verify_engine_blocking(*session->program.permanent);
        EXPECT_TRUE(verified.ok()) << error_of(verified);
        // Running it again gives the same answer from the kept model, and
        // keeps it.
        const size_t rows = after.core.facts.rows.size();
        auto again = session->run(nullptr);
        ASSERT_TRUE(again.ok()) << error_of(again);
        EXPECT_EQ(again.value().satisfiable, 1);
        EXPECT_EQ(again.value().backtracks, 0u);
        EXPECT_EQ(session->program.permanent->tableau.branches.size(), 1u);
        EXPECT_EQ(session->program.permanent->tableau.core.facts.rows.size(), rows);
    }
}

TEST(NativeTableauRunner, StepLimitRecoversAndTheNextQueryAnswersAsFresh) {
    const ClauseProgram program = build_program(entailment_spec());
    auto session = open_session(program);
    ASSERT_TRUE(session);
    const store::TableauState before = session->program.permanent->tableau;
    QueryRequest request = make_query(program, {}, {fact(NotB, {1})});
    auto limited = session->run(&request, 1);
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().code, "RESOURCE_LIMIT");
    EXPECT_FALSE(session->poisoned.load());
    EXPECT_TRUE(session->program.permanent->tableau == before);
    auto answer = session->run(&request);
    ASSERT_TRUE(answer.ok()) << error_of(answer);
    auto fresh = open_session(program);
    ASSERT_TRUE(fresh);
    auto fresh_answer = fresh->run(&request);
    ASSERT_TRUE(fresh_answer.ok());
    EXPECT_EQ(answer.value(), fresh_answer.value());
}

// A long transitive closure keeps the delta phase busy; an interrupt from
// another thread must stop it at one of the operation's own polls.
TEST(NativeTableauRunner, InterruptFromAnotherThreadStopsALongQuery) {
    ProgramSketch sketch;
    sketch.individuals = 400;
    sketch.clauses = {{{at(R, {v(0), v(1)}), at(R, {v(1), v(2)})}, {at(R, {v(0), v(2)})}}};
    for (uint32_t i = 0; i + 1 < sketch.individuals; ++i) sketch.positive_facts.push_back(fact(R, {i, i + 1}));
    const ClauseProgram program = build_program(sketch);
    auto session = open_session(program);
    ASSERT_TRUE(session);
    QueryRequest request = make_query(program, {fact(A, {0})}, {});
    for (const QueryRequest* query : {static_cast<const QueryRequest*>(&request), static_cast<const QueryRequest*>(nullptr)}) {
        SCOPED_TRACE(query ? "query operation" : "permanent operation");
        auto operation = lib::new_cancellation_handle(std::nullopt, std::nullopt);
        ASSERT_TRUE(operation.ok());
        session->cancellation = operation.value();
        std::thread interrupter([handle = operation.value()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            (void)handle->interrupt(std::string("enough"));
        });
        const auto start = std::chrono::steady_clock::now();
        auto outcome = session->run(query);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        interrupter.join();
        ASSERT_FALSE(outcome.ok()) << "the closure finished before the interrupt; make it longer";
        EXPECT_EQ(outcome.error().kind, lib::ExceptionKind::ReasonerInterruptedError) << error_of(outcome);
        EXPECT_LT(elapsed, std::chrono::seconds(5));
        EXPECT_FALSE(session->poisoned.load());
        EXPECT_TRUE(session->program.permanent->engine.active_checkpoints.empty());
        EXPECT_FALSE(session->program.operation);
    }
}

// A program shape the engine meets only while it runs, here an ordering guard
// the query asserts as a fact: the query is at fault, so the error is its
// invalid input and the engine, restored, stays usable.
TEST(NativeTableauRunner, ProgramShapeMetWhileRunningAQueryIsTheQuerysInvalidInput) {
    const uint32_t Guard = kVocabularySize;
    ClauseProgram program = build_program(entailment_spec());
    rules::Predicate guard = predicate(Guard, PredicateKind::ordering_guard, {rules::ProgramSort::object, rules::ProgramSort::object});
    guard.internal_key = "canonical-object-order";
    program.predicates.push_back(guard);
    auto session = open_session(program);
    ASSERT_TRUE(session);

    QueryRequest asserting = make_query(program, {fact(Guard, {0, 1})}, {});
    auto refused = session->run(&asserting);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "NATIVE_WIRE_INVALID") << error_of(refused);
    EXPECT_EQ(refused.error().kind, lib::ExceptionKind::BackendMismatchError);
    EXPECT_EQ(refused.error().message, "ordering guards cannot be dispatched as heads");
    EXPECT_FALSE(refused.error().program_shape);
    EXPECT_FALSE(session->poisoned.load());
    EXPECT_FALSE(session->program.operation);
    EXPECT_TRUE(session->program.permanent->engine.active_checkpoints.empty());

    QueryRequest harmless = make_query(program, {}, {fact(NotB, {0})});
    auto again = session->run(&harmless);
    ASSERT_TRUE(again.ok()) << error_of(again);
    EXPECT_EQ(again.value().satisfiable, 1);
}

// A data role and its negation without a data inequality to compare values
// with: the engine cannot run a query that negates the role.
TEST(NativeTableauRunner, OverlayProgramShapeIsTheQuerysInvalidInput) {
    ClauseProgram program = build_program(entailment_spec());
    for (rules::SymbolDomain& d : program.symbol_domains)
        if (d.kind == rules::SymbolDomainKind::data_value || d.kind == rules::SymbolDomainKind::source_literal ||
            d.kind == rules::SymbolDomainKind::data_property)
            d.values = {symbol_value(0, "value:0"), symbol_value(1, "value:1")};
    const uint32_t P = kVocabularySize, NotP = kVocabularySize + 1;
    rules::Predicate p = predicate(P, PredicateKind::data_role, {rules::ProgramSort::object, rules::ProgramSort::data});
    p.role_id = 0;
    rules::Predicate not_p = predicate(NotP, PredicateKind::negated_data_role, {rules::ProgramSort::object, rules::ProgramSort::data});
    not_p.role_id = 0;
    program.predicates.push_back(p);
    program.predicates.push_back(not_p);
    auto data_fact = [](uint32_t predicate_id, uint32_t individual, uint32_t value) {
        GroundAtom g;
        g.predicate_id = predicate_id;
        g.arguments.push_back(rules::IndividualTerm{individual});
        g.arguments.push_back(rules::DataConstant{value, value});
        g.provenance_ids.push_back(0);
        return g;
    };
    auto facts = program.positive_facts.to_vector();
    facts.push_back(data_fact(P, 0, 0));
    program.positive_facts = rules::GroundAtomTable(facts);
    auto session = open_session(program);
    ASSERT_TRUE(session);

    // Repeating the permanent data fact is harmless; negating the role is not.
    QueryRequest repeat = make_query(program, {}, {fact(NotB, {1})});
    auto entailed = session->run(&repeat);
    ASSERT_TRUE(entailed.ok()) << error_of(entailed);
    EXPECT_EQ(entailed.value().satisfiable, 0);

    QueryRequest negating = make_query(program, {}, {data_fact(NotP, 1, 1)});
    auto refused = session->run(&negating);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "non-fixed data-role negation requires a compiled inequality predicate");
    EXPECT_EQ(refused.error().code, "NATIVE_WIRE_INVALID");
    EXPECT_EQ(refused.error().kind, lib::ExceptionKind::BackendMismatchError);
    EXPECT_FALSE(session->poisoned.load());
    auto precheck = native_tableau::check_query_against_session(session->program, negating);
    EXPECT_FALSE(precheck.ok()) << "the refusal needs no engine work";

    auto again = session->run(&repeat);
    ASSERT_TRUE(again.ok()) << error_of(again);
    EXPECT_EQ(again.value().satisfiable, 0);
}

// Fails every poll from the `fail_at`-th on, as a timeout would.
class FailingControl final : public lib::OperationControl {
public:
    explicit FailingControl(uint64_t fail_at) : fail_at_(fail_at) {}
    lib::NativeStatus poll_operation_control() override {
        if (++polls_ < fail_at_) return {};
        return common::fail(lib::make_native_error(lib::ExceptionKind::ReasonerTimeoutError, "REASONER_TIMEOUT",
                                                   "reasoner timed out"));
    }
    lib::NativeStatus observe_memory_and_poll(uint64_t) override { return poll_operation_control(); }
    uint64_t polls() const { return polls_; }

private:
    uint64_t fail_at_;
    uint64_t polls_ = 0;
};

// The tableau as reasoning sees it. A rollback keeps slots created since and
// raises their generations, so that handles issued meanwhile stay stale; the
// arena's bookkeeping may grow while everything else is restored exactly.
bool same_reasoning_state(const store::TableauState& a, const store::TableauState& b) {
    auto active = [](const store::TableauState& s) {
        std::vector<store::TableauNode> out;
        auto nodes = store::collect_active_nodes(s.core.nodes);
        if (nodes.ok())
            for (store::NodeHandle handle : nodes.value()) out.push_back(*store::get_active_node(s.core.nodes, handle).value());
        return out;
    };
    auto rest = [](const store::TableauCore& c) {
        store::TableauCore copy = c;
        copy.nodes = store::NodeArena{};
        return copy;
    };
    // A kept model's branches saved cores whose arenas count generations too.
    auto branch = [&](const store::BranchRecord& r) {
        store::BranchRecord copy = r;
        copy.saved.core = rest(r.saved.core);
        copy.saved_delta.reset();
        copy.saved_bytes = copy.bytes_below = 0;
        return copy;
    };
    if (a.branches.size() != b.branches.size()) return false;
    for (size_t i = 0; i < a.branches.size(); ++i)
        if (!(branch(a.branches[i]) == branch(b.branches[i]))) return false;
    return rest(a.core) == rest(b.core) && active(a) == active(b) &&
           rest(a.committed_root.core) == rest(b.committed_root.core);
}

// A failure at every possible poll of an operation ends in recovery: the
// permanent state is as before, no rule checkpoint survives, the engine is
// not poisoned, and the next run answers as a fresh session does.
TEST(NativeTableauRunner, FailureAtEveryPollRecovers) {
    ProgramSketch branching = entailment_spec();
    branching.disjunctions = {{fact(B, {0}), fact(C, {2})}};
    branching.clauses.push_back({{at(C, {v(0)})}, {at(A, {v(0)}), at(NotB, {v(0)})}});
    // Witnesses, reuse branches and blocking: A -> some R.B, B -> some R.B,
    // R functional, and a disjunction at every witness.
    ProgramSketch expanding{2,
                          {{{at(A, {v(0)})}, {at(SomeRB, {v(0)})}},
                           {{at(B, {v(0)})}, {at(SomeRB, {v(0)}), at(C, {v(0)})}},
                           {{at(B, {v(0)})}, {at(A, {v(0)}), at(C, {v(0)})}},
                           {{at(R, {v(0), v(1)}), at(R, {v(0), v(2)})}, {at(Eq, {v(1), v(2)})}}},
                          {fact(A, {0}), fact(B, {1})},
                          {},
                          {}};
    struct Case {
        const char* name;
        ProgramSketch sketch;
        native_tableau::InstantiationSettings settings;
    };
    const Case cases[] = {
        {"branching", branching, {}},
        {"expanding with reuse", expanding, {true, native_tableau::ExistentialStrategy::individual_reuse, ::tarnwick::blocking::BlockingMode::auto_}},
        {"expanding with validated blocking", expanding, {false, native_tableau::ExistentialStrategy::creation_order, ::tarnwick::blocking::BlockingMode::validated_anywhere}},
    };
    for (const Case& c : cases) {
        const ClauseProgram program = build_program(c.sketch);
        QueryRequest request = make_query(program, {fact(Neq, {0, 1})}, {fact(NotB, {1})});
        for (const QueryRequest* query : {static_cast<const QueryRequest*>(&request),
                                          static_cast<const QueryRequest*>(nullptr)}) {
            SCOPED_TRACE(std::string(c.name) + (query ? ", query operation" : ", permanent operation"));
            auto reference = open_session(program, c.settings);
            ASSERT_TRUE(reference);
            auto expected = reference->run(query);
            ASSERT_TRUE(expected.ok()) << error_of(expected);

            auto session = open_session(program, c.settings);
            ASSERT_TRUE(session);
            const store::TableauState before = session->program.permanent->tableau;
            uint64_t failures = 0;
            bool finished = false;
            for (uint64_t fail_at = 1; fail_at < 100'000 && !finished; ++fail_at) {
                FailingControl control(fail_at);
                auto outcome = native_tableau::run_native_operation(session->program, query, control,
                                                                    session->cancellation, 1'000'000,
                                                                    session->poisoned);
                if (outcome.ok()) {
                    EXPECT_EQ(outcome.value(), expected.value()) << "after " << failures << " failed runs";
                    finished = true;
                    break;
                }
                ++failures;
                ASSERT_EQ(outcome.error().code, "REASONER_TIMEOUT") << "poll " << fail_at << ": " << error_of(outcome);
                ASSERT_FALSE(session->poisoned.load()) << "poll " << fail_at;
                ASSERT_TRUE(session->program.permanent->engine.active_checkpoints.empty()) << "poll " << fail_at;
                ASSERT_FALSE(session->program.operation);
                ASSERT_TRUE(same_reasoning_state(session->program.permanent->tableau, before)) << "poll " << fail_at;
            }
            EXPECT_TRUE(finished);
            EXPECT_GT(failures, 10u) << "the sweep must reach into the scheduler";
        }
    }
}

TEST(NativeTableauRunner, EntailmentsAgreeWithBruteForce) {
    std::mt19937 rng(1402);
    for (int round = 0; round < 150; ++round) {
        const uint32_t individuals = 1 + rng() % 3;
        ProgramSketch sketch = random_program(rng, individuals);
        const ClauseProgram program = build_program(sketch);
        auto session = open_session(program, native_tableau::InstantiationSettings{bool(round % 2), native_tableau::ExistentialStrategy::auto_, ::tarnwick::blocking::BlockingMode::auto_});
        ASSERT_TRUE(session);
        for (int q = 0; q < 3; ++q) {
            // The query adds one fact: the negation of a candidate entailment.
            ProgramSketch merged = sketch;
            std::vector<GroundAtom> positive, negative;
            const uint32_t a = rng() % individuals, b = rng() % individuals;
            switch (rng() % 4) {
                case 0: negative.push_back(fact(NotA, {a})); break;
                case 1: negative.push_back(fact(NotB, {a})); break;
                case 2: positive.push_back(fact(A, {a})); break;
                case 3:
                    if (a != b) positive.push_back(fact(Neq, {std::min(a, b), std::max(a, b)}));
                    break;
            }
            merged.positive_facts.insert(merged.positive_facts.end(), positive.begin(), positive.end());
            merged.negative_facts.insert(merged.negative_facts.end(), negative.begin(), negative.end());
            const bool expected = BruteForce(merged).satisfiable();
            QueryRequest request = make_query(program, positive, negative);
            auto outcome = session->run(&request);
            ASSERT_TRUE(outcome.ok()) << "round " << round << ": " << error_of(outcome);
            ASSERT_EQ(outcome.value().satisfiable, expected ? 1 : 0) << "round " << round << " query " << q;
        }
        // The permanent answer after the queries is still the program's own.
        auto permanent = session->run(nullptr);
        ASSERT_TRUE(permanent.ok()) << error_of(permanent);
        ASSERT_EQ(permanent.value().satisfiable, BruteForce(sketch).satisfiable() ? 1 : 0) << "round " << round;
    }
}

// What a query reads of the permanent program and state is shared with every
// later query and with the session: nothing a query does may show in the
// answer of another or in the session. Each query, run in two orders on one
// session, must give exactly the outcome (counters included) it gives on a
// session of its own, the parts built once for all queries must stay the
// same objects, and the permanent state must end as it began.
TEST(NativeTableauRunner, QueryOrderChangesNoAnswerAndNotTheSession) {
    std::mt19937 rng(4077);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const uint32_t individuals = 1 + rng() % 3;
        const ProgramSketch sketch = random_program(rng, individuals);
        const ClauseProgram program = build_program(sketch);
        const native_tableau::InstantiationSettings settings{bool(round % 2), native_tableau::ExistentialStrategy::auto_,
                                                             ::tarnwick::blocking::BlockingMode::auto_};
        std::vector<QueryRequest> queries;
        for (int q = 0; q < 4; ++q) {
            std::vector<GroundAtom> positive, negative;
            const uint32_t a = rng() % individuals, b = rng() % individuals;
            switch (rng() % 5) {
                case 0: negative.push_back(fact(NotA, {a})); break;
                case 1: negative.push_back(fact(NotB, {a})); break;
                case 2: positive.push_back(fact(A, {a})); break;
                case 3: positive.push_back(fact(C, {a})); break;
                case 4:
                    if (a != b) positive.push_back(fact(Eq, {std::min(a, b), std::max(a, b)}));
                    break;
            }
            queries.push_back(make_query(program, positive, negative, q % 2));
        }
        std::vector<native_tableau::SchedulerOutcome> alone;
        for (const QueryRequest& query : queries) {
            auto own = open_session(program, settings);
            ASSERT_TRUE(own);
            auto outcome = own->run(&query);
            ASSERT_TRUE(outcome.ok()) << error_of(outcome);
            alone.push_back(outcome.value());
        }
        auto fresh = open_session(program, settings);
        ASSERT_TRUE(fresh);
        auto permanent_alone = fresh->run(nullptr);
        ASSERT_TRUE(permanent_alone.ok()) << error_of(permanent_alone);

        for (bool reversed : {false, true}) {
            SCOPED_TRACE(reversed ? "reversed" : "in order");
            auto session = open_session(program, settings);
            ASSERT_TRUE(session);
            const store::TableauState before = session->program.permanent->tableau;
            const void* plans = nullptr;
            const void* table = nullptr;
            for (size_t k = 0; k < queries.size(); ++k) {
                const size_t q = reversed ? queries.size() - 1 - k : k;
                auto outcome = session->run(&queries[q]);
                ASSERT_TRUE(outcome.ok()) << error_of(outcome);
                EXPECT_EQ(outcome.value(), alone[q]) << "query " << q;
                EXPECT_TRUE(session->program.permanent->tableau == before) << "query " << q;
                EXPECT_FALSE(session->program.permanent->tableau.recycled.holds())
                    << "no spare core outlives the query";
                if (k == 0) {
                    plans = session->program.permanent_plans.get();
                    table = session->program.permanent_clause_table.get();
                }
                EXPECT_EQ(session->program.permanent_plans.get(), plans) << "built once";
                EXPECT_EQ(session->program.permanent_clause_table.get(), table) << "built once";
            }
            // The session's own operation sees nothing the queries did.
            auto permanent = session->run(nullptr);
            ASSERT_TRUE(permanent.ok()) << error_of(permanent);
            EXPECT_EQ(permanent.value(), permanent_alone.value());
            EXPECT_FALSE(session->program.permanent->tableau.recycled.holds())
                << "no spare core outlives the session's operation";
            EXPECT_TRUE(same_reasoning_state(session->program.permanent->tableau, fresh->program.permanent->tableau));
        }
    }
}

}  // namespace native_tableau_runner_test
}  // namespace native_test

namespace native_test {
namespace native_tableau_runner_test {

// A query as the services build it: the permanent vocabulary and only the
// query's own facts, which is what may run on the finished model. Each
// individual of `outside_c` is put outside C as a subsumption or type test
// does: C has no complement in the vocabulary, so the overlay brings one,
// with the clause that makes the two clash (a subsumption test's) or
// without (a type test's, which leaves the pairing to the merge). With
// `bring_identity`, the program has no equality or inequality of its own,
// and the query brings each its Eq and Neq facts need, as a merge or
// same-individual test does.
QueryRequest facts_only_query(const ClauseProgram& permanent, std::vector<GroundAtom> positive,
                              const std::vector<GroundAtom>& negative, uint32_t extra_individuals,
                              const std::vector<uint32_t>& outside_c = {}, bool clash_clause = true,
                              bool bring_identity = false) {
    QueryRequest request = make_query(permanent, positive, negative, extra_individuals);
    ClauseProgram& overlay = *request.overlay_program;
    std::vector<rules::DLClause> clauses;
    if (!outside_c.empty()) {
        const uint32_t not_c = uint32_t(overlay.predicates.size());
        rules::Predicate complement = predicate(not_c, PredicateKind::negated_concept, {rules::ProgramSort::object});
        complement.symbol_id = 2;
        overlay.predicates.push_back(complement);
        if (clash_clause) clauses.push_back(*canonical_clause({{at(C, {v(0)}), at(not_c, {v(0)})}, {}}, 0));
        for (uint32_t a : outside_c) positive.push_back(fact(not_c, {a}));
    }
    if (bring_identity) {
        std::map<uint32_t, uint32_t> brought;
        for (GroundAtom& f : positive) {
            if (f.predicate_id != Eq && f.predicate_id != Neq) continue;
            auto [it, fresh] = brought.emplace(f.predicate_id, uint32_t(overlay.predicates.size()));
            if (fresh)
                overlay.predicates.push_back(
                    predicate(it->second, f.predicate_id == Eq ? PredicateKind::equality : PredicateKind::inequality,
                              {rules::ProgramSort::object, rules::ProgramSort::object}));
            f.predicate_id = it->second;
        }
    }
    overlay.clauses = rules::ClauseTable(clauses);
    overlay.ground_disjunctions.clear();
    overlay.positive_facts = rules::GroundAtomTable(positive);
    overlay.negative_facts = rules::GroundAtomTable(negative);
    return request;
}

// The memory estimate an operation starts from, which keeps the permanent
// tableau's part between operations, is the one read afresh.
void expect_fresh_estimate(native_tableau::NativeProgram& program) {
    auto kept = native_tableau::estimate_active_memory(program);
    auto fresh = rules::engine::estimate_tableau_memory(program.permanent->tableau, program.permanent->engine);
    ASSERT_TRUE(kept.ok() && fresh.ok());
    EXPECT_EQ(kept.value(), fresh.value());
}

// Queries that run on the session's finished model answer as the full
// procedure (an engine of the query's own) and as a brute-force model
// search, and leave the permanent state as they found it; the increment
// must be taken on a fair share of them for the comparison to mean anything.
TEST(NativeTableauRunner, QueriesOnTheFinishedModelAgreeWithTheFullProcedure) {
    std::mt19937 rng(6113);
    uint64_t increments = 0, queries = 0, on_kept_branches = 0, undecided = 0, with_complement = 0,
             with_identity = 0;
    for (int round = 0; round < 450; ++round) {
        SCOPED_TRACE(round);
        // The brute force reads every model of up to three elements.
        const uint32_t individuals = 1 + rng() % 2;
        ProgramSketch sketch = random_program(rng, individuals);
        // Every third program has no equality or inequality of its own.
        const bool identity = round % 3 != 2;
        if (!identity) strip_identity(sketch);
        const ClauseProgram program = build_program(sketch, identity);
        const native_tableau::InstantiationSettings settings{bool(round % 2), native_tableau::ExistentialStrategy::auto_,
                                                             ::tarnwick::blocking::BlockingMode::auto_};
        auto incremental = open_session(program, settings);
        auto full = open_session(program, settings);
        ASSERT_TRUE(incremental && full);
        full->program.queries_extend_model = false;
        const bool consistent = BruteForce(sketch).satisfiable();
        for (auto* s : {incremental.get(), full.get()}) {
            auto permanent = s->run(nullptr);
            ASSERT_TRUE(permanent.ok()) << error_of(permanent);
            ASSERT_EQ(permanent.value().satisfiable, consistent ? 1 : 0);
        }
        const store::TableauState finished = incremental->program.permanent->tableau;
        for (int q = 0; q < 4; ++q) {
            const uint32_t extra = rng() % 2;
            const uint32_t n = individuals + extra;
            std::vector<GroundAtom> positive, negative;
            std::vector<uint32_t> outside_c;
            for (uint32_t k = 0, count = 1 + rng() % 2; k < count; ++k) {
                const uint32_t a = extra && rng() % 2 ? individuals : rng() % n, b = rng() % n;
                // Programs without identity get more Eq and Neq facts, which
                // their queries bring the predicates for.
                const uint32_t choice = rng() % (identity ? 8 : 12);
                switch (choice < 8 ? choice : 5 + choice % 2) {
                    case 7:
                        // With a class that may imply C, so that C can
                        // follow after the complement is installed.
                        outside_c.push_back(a);
                        if (rng() % 2) positive.push_back(fact(rng() % 2 ? A : B, {a}));
                        break;
                    case 0: negative.push_back(fact(NotA, {a})); break;
                    case 1: negative.push_back(fact(NotB, {a})); break;
                    case 2: positive.push_back(fact(A, {a})); break;
                    case 3: positive.push_back(fact(B, {a})); break;
                    case 4: positive.push_back(fact(C, {a})); break;
                    case 5:
                        if (a != b) positive.push_back(fact(Eq, {std::min(a, b), std::max(a, b)}));
                        break;
                    case 6:
                        if (a != b) positive.push_back(fact(Neq, {std::min(a, b), std::max(a, b)}));
                        break;
                }
            }
            ProgramSketch merged = sketch;
            merged.individuals = n;
            merged.positive_facts.insert(merged.positive_facts.end(), positive.begin(), positive.end());
            merged.negative_facts.insert(merged.negative_facts.end(), negative.begin(), negative.end());
            for (uint32_t a : outside_c) merged.clauses.push_back({{at(C, {ind(a)})}, {}});
            const bool expected = BruteForce(merged).satisfiable();
            const QueryRequest request =
                facts_only_query(program, positive, negative, extra, outside_c, rng() % 2, !identity);
            const bool increment = native_tableau::query_extends_model(incremental->program, *request.overlay_program);
            increments += increment ? 1 : 0;
            with_identity += increment && request.overlay_program->predicates.size() > program.predicates.size() +
                                                                                          (outside_c.empty() ? 0 : 1);
            on_kept_branches += increment && !finished.branches.empty() ? 1 : 0;
            with_complement += increment && !outside_c.empty() ? 1 : 0;
            ++queries;
            const uint64_t undecided_before = incremental->program.increments_left_undecided;
            auto by_increment = incremental->run(&request);
            undecided += incremental->program.increments_left_undecided - undecided_before;
            auto by_full = full->run(&request);
            ASSERT_TRUE(by_increment.ok()) << error_of(by_increment);
            ASSERT_TRUE(by_full.ok()) << error_of(by_full);
            ASSERT_EQ(by_increment.value().satisfiable, expected ? 1 : 0) << "query " << q;
            ASSERT_EQ(by_full.value().satisfiable, expected ? 1 : 0) << "query " << q;
            ASSERT_FALSE(incremental->poisoned.load());
            ASSERT_TRUE(same_reasoning_state(incremental->program.permanent->tableau, finished)) << "query " << q;
            ASSERT_EQ(incremental->program.permanent->source_individual_nodes.size(), individuals);
            expect_fresh_estimate(incremental->program);
        }
        auto again = incremental->run(nullptr);
        ASSERT_TRUE(again.ok()) << error_of(again);
        ASSERT_EQ(again.value().satisfiable, consistent ? 1 : 0);
        expect_fresh_estimate(incremental->program);
    }
    // Inconsistent programs take the full procedure.
    EXPECT_GT(increments * 5, queries) << "a fair share of the queries must run on the finished model";
    EXPECT_GT(on_kept_branches * 10, queries) << "and some on a model kept with open branches";
    EXPECT_GT(undecided * 20, on_kept_branches) << "of which some are left to the full procedure";
    EXPECT_GT(on_kept_branches, undecided * 2) << "and most are answered by the increment";
    EXPECT_GT(with_complement * 10, queries) << "some install the complement of a class";
    EXPECT_GT(with_identity * 20, queries) << "and some equality or inequality";
}

}  // namespace native_tableau_runner_test
}  // namespace native_test
