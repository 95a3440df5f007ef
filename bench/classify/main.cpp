// Classification and realization benchmark over a generated taxonomy: a tree
// of the requested depth with extra multiple-inheritance edges and
// subsumptions that only follow from existential restrictions, so they are
// not told.
//
// First the service's search classifies it with a tester that answers from
// the taxonomy's closure and counts every pair it is asked; the figure is how
// many pair tests the search needs over the square of the class count, and
// the hierarchy must be exactly the reduced closure. Then the taxonomy is
// written as a clause program with one type assertion per individual, a
// session is built over it, and the session classifies and realizes through
// its engine, each timed with the native checks it ran. Realization answers
// what the committed model of the program settles without a check; the
// benchmark reports how many candidate facts that was.
//
//   bench_classify [CLASSES [INDIVIDUALS [SECONDS [CLASSIFY_SECONDS]]]]
//
// (defaults 5000, 10000, 300 and 30; 0 individuals skips the session part).
// The consistency run and realization each run under a deadline of SECONDS,
// the session's own classification under CLASSIFY_SECONDS: every one of its
// queries re-saturates the whole ABox, so over a large ABox it cannot finish
// and only its rate is of interest. A phase that is stopped reports how many
// native checks it completed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/session/core.hpp"
#include "realization_bridge/bridge.hpp"
#include "services/classification.hpp"
#include "session_programs.hpp"

using namespace tarnwick::services::classification;
namespace rules = tarnwick::rules;
namespace session = tarnwick::lib::session;

namespace {

class Control final : public tarnwick::lib::OperationControl {
public:
    tarnwick::lib::NativeStatus poll_operation_control() override { return {}; }
    tarnwick::lib::NativeStatus observe_memory_and_poll(uint64_t) override { return {}; }
};

// Answers from the ancestor sets of the generated order.
class ClosureTester final : public SubsumptionTester {
public:
    explicit ClosureTester(const std::vector<std::vector<bool>>& above) : above_(above) {}
    uint64_t tests = 0;
    tarnwick::lib::NativeResult<std::vector<bool>> test(const std::vector<Pair>& pairs,
                                                        tarnwick::lib::OperationControl&) override {
        std::vector<bool> out;
        out.reserve(pairs.size());
        for (const Pair& p : pairs) out.push_back(above_[p.first][p.second]);
        tests += pairs.size();
        return out;
    }

private:
    const std::vector<std::vector<bool>>& above_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Taxonomy {
    uint32_t n = 0;  // elements: 0 top, 1 bottom, 2.. classes
    std::vector<std::vector<uint32_t>> parents;
    std::vector<Pair> told;
    std::vector<Pair> existential;  // (class, entailed super) through a restriction
    std::vector<std::vector<bool>> above;
};

Taxonomy generate(uint32_t classes) {
    const uint32_t depth = 10;
    std::mt19937 rng(42);
    Taxonomy t;
    // Parents are chosen among earlier classes within the depth bound.
    const uint32_t n = classes + 2;
    t.n = n;
    std::vector<uint32_t> level(n, 0);
    t.parents.assign(n, {});
    for (uint32_t c = 2; c < n; ++c) {
        uint32_t p = 0;
        for (int tries = 0; tries < 8 && c > 2; ++tries) {
            const uint32_t cand = 2 + static_cast<uint32_t>(rng() % (c - 2));
            if (level[cand] + 1 <= depth) {
                p = cand;
                break;
            }
        }
        t.parents[c].push_back(p);
        level[c] = level[p] + 1;
        if (p != 0) t.told.emplace_back(c, p);
    }
    auto add_edge = [&](bool is_told) {
        const uint32_t c = 3 + static_cast<uint32_t>(rng() % (n - 3));
        const uint32_t p = 2 + static_cast<uint32_t>(rng() % (c - 2));
        t.parents[c].push_back(p);
        if (is_told)
            t.told.emplace_back(c, p);
        else
            t.existential.emplace_back(c, p);
    };
    // 300 multiple-inheritance edges and 200 edges entailed through
    // existentials per 5000 classes (smaller taxonomies get their share).
    const uint32_t told_extra = static_cast<uint32_t>(uint64_t{300} * classes / 5000);
    const uint32_t entailed_extra = static_cast<uint32_t>(uint64_t{200} * classes / 5000);
    for (uint32_t i = 0; i < told_extra; ++i) add_edge(true);
    for (uint32_t i = 0; i < entailed_extra; ++i) add_edge(false);
    t.above.assign(n, std::vector<bool>(n, false));
    for (uint32_t c = 0; c < n; ++c) t.above[c][c] = t.above[c][0] = t.above[1][c] = true;
    // Parents always precede children, so one pass in index order closes.
    for (uint32_t c = 2; c < n; ++c)
        for (uint32_t p : t.parents[c])
            for (uint32_t a = 0; a < n; ++a)
                if (t.above[p][a]) t.above[c][a] = true;
    std::sort(t.told.begin(), t.told.end());
    t.told.erase(std::unique(t.told.begin(), t.told.end()), t.told.end());
    return t;
}

// The reduced closure as (child, parent) element pairs: every class below its
// most specific strict ancestors, the bottom below every class without
// children. Nodes are single elements, so node and element indices agree.
std::vector<Pair> expected_edges(const Taxonomy& t) {
    std::vector<std::vector<uint32_t>> ancestors(t.n);
    for (uint32_t c = 2; c < t.n; ++c)
        for (uint32_t a = 0; a < t.n; ++a)
            if (a != c && a != 1 && t.above[c][a]) ancestors[c].push_back(a);
    std::vector<Pair> edges;
    std::vector<bool> has_child(t.n, false);
    for (uint32_t c = 2; c < t.n; ++c)
        for (uint32_t a : ancestors[c]) {
            bool direct = true;
            for (uint32_t b : ancestors[c])
                if (b != a && t.above[b][a]) direct = false;
            if (direct) {
                edges.emplace_back(c, a);
                has_child[a] = true;
            }
        }
    for (uint32_t c = 2; c < t.n; ++c)
        if (!has_child[c]) edges.emplace_back(1, c);
    std::sort(edges.begin(), edges.end());
    return edges;
}

rules::SymbolValue symbol(uint32_t id, std::string display) {
    rules::SymbolValue v;
    v.key = "bench:" + display;
    v.display = std::move(display);
    v.identifier = id;
    return v;
}

// The taxonomy as a clause program: told edges are atomic inclusions; each
// existential edge (c, p) is c -> some r_k.Thing and r_k(x, y) -> p(x), with a
// role of its own, so it entails exactly c below p. Individual k is asserted
// to be an instance of `types[k]`. The built-in top and bottom roles carry
// no public name, so realization does not relate every pair of individuals
// by the top role.
tarnwick::lib::NativeResult<session::NativeSession> taxonomy_session(const Taxonomy& t, const std::vector<uint32_t>& types) {
    using K = rules::PredicateKind;
    using D = rules::SymbolDomainKind;
    const uint8_t O = rules::kSortObject;
    const uint32_t n = t.n;
    const uint32_t roles = static_cast<uint32_t>(t.existential.size());
    rules::ClauseProgram p;
    std::vector<rules::SymbolValue> classes, entities, individuals, object_roles;
    for (uint32_t c = 0; c < n; ++c) {
        const std::string display = c == 0   ? "class:http://www.w3.org/2002/07/owl#Thing"
                                    : c == 1 ? "class:http://www.w3.org/2002/07/owl#Nothing"
                                             : "class:C" + std::to_string(c);
        classes.push_back(symbol(c, display));
        entities.push_back(symbol(c, display));
    }
    for (uint32_t k = 0; k < types.size(); ++k) individuals.push_back(symbol(k, "individual:i" + std::to_string(k)));
    for (uint32_t k = 0; k < roles; ++k) object_roles.push_back(symbol(k, "object_property:r" + std::to_string(k)));
    for (uint32_t k = 0; k < roles; ++k)
        object_roles.push_back(symbol(roles + k, "role:inverse-r" + std::to_string(k)));
    object_roles.push_back(symbol(2 * roles, "role:top"));
    object_roles.push_back(symbol(2 * roles + 1, "role:bottom"));
    auto domain = [](D kind, std::vector<rules::SymbolValue> values) {
        rules::SymbolDomain d;
        d.kind = kind;
        d.values = std::move(values);
        return d;
    };
    p.symbol_domains = {domain(D::entity, entities),
                        domain(D::class_expression, classes),
                        domain(D::data_range, {}),
                        domain(D::object_role, object_roles),
                        domain(D::data_property, {symbol(0, "data_property:top"), symbol(1, "data_property:bottom")}),
                        domain(D::individual, individuals),
                        domain(D::source_literal, {}),
                        domain(D::data_value, {})};
    // Predicates: concept c is c; role k is n + k; its restriction n + roles + k.
    for (uint32_t c = 0; c < n; ++c) {
        rules::Predicate q;
        q.predicate_id = c;
        q.kind = K::concept_;
        q.argument_sorts = {O};
        q.symbol_id = c;
        p.predicates.push_back(q);
    }
    for (uint32_t k = 0; k < roles; ++k) {
        rules::Predicate q;
        q.predicate_id = n + k;
        q.kind = K::object_role;
        q.argument_sorts = {O, O};
        q.role_id = k;
        p.predicates.push_back(q);
    }
    for (uint32_t k = 0; k < roles; ++k) {
        rules::Predicate q;
        q.predicate_id = n + roles + k;
        q.kind = K::at_least_object;
        q.argument_sorts = {O};
        q.role_id = k;
        q.cardinality = 1;
        q.filler_predicate_id = 0;
        p.predicates.push_back(q);
    }
    const rules::Term x = rules::Variable{0, O}, y = rules::Variable{1, O};
    std::vector<rules::DLClause> clauses;
    auto clause = [&](rules::Atom body, rules::Atom head) {
        rules::DLClause c;
        c.clause_id = static_cast<uint32_t>(clauses.size());
        c.body = {std::move(body)};
        c.head = {std::move(head)};
        c.join_order = {0};
        c.provenance_ids = {0};
        clauses.push_back(std::move(c));
    };
    for (const auto& [c, sup] : t.told) clause(rules::Atom{c, {x}}, rules::Atom{sup, {x}});
    for (uint32_t k = 0; k < roles; ++k) {
        const auto& [c, sup] = t.existential[k];
        clause(rules::Atom{c, {x}}, rules::Atom{n + roles + k, {x}});
        clause(rules::Atom{n + k, {x, y}}, rules::Atom{sup, {x}});
    }
    p.clauses = clauses;
    std::vector<rules::GroundAtom> facts;
    for (uint32_t k = 0; k < types.size(); ++k) facts.push_back(rules::GroundAtom{types[k], {rules::IndividualTerm{k}}, {0}});
    p.positive_facts = facts;
    tarnwick::testing::set_single_provenance(p);
    tarnwick::testing::set_paired_role_model(p, roles);
    p.datatype_model.semantic_payload_json = "{\"data_ranges\":[]}";
    p.expressivity.abox = true;
    p.expressivity.number_restrictions = true;  // the restrictions are at-least predicates
    return tarnwick::testing::construct_session(std::move(p), static_cast<uint32_t>(types.size()), "bench");
}

// Runs one session operation under a deadline of `budget` seconds and prints
// its time and the native checks it ran, or, when the deadline stops it, how
// many checks it got through. Returns whether it finished.
template <class Operation>
bool timed_phase(const char* name, session::SessionCore& core, session::NativeEngine& engine, double budget,
                 Operation operation) {
    auto deadline = tarnwick::lib::cancellation_deadline_from_timeout(budget);
    if (!deadline.ok() || !core.cancellation->reset(deadline.value(), 0).ok()) {
        std::fprintf(stderr, "%s: the deadline could not be set\n", name);
        return false;
    }
    const uint64_t before = engine.events.counters.totals.checks;
    const auto start = std::chrono::steady_clock::now();
    auto result = operation();
    const double seconds = seconds_since(start);
    const uint64_t checks = engine.events.counters.totals.checks - before;
    if (result.ok()) {
        std::printf("%s seconds %.3f, native checks %llu\n", name, seconds, static_cast<unsigned long long>(checks));
        return true;
    }
    std::printf("%s stopped after %.3f s (%s): %llu native checks completed, %.1f per second\n", name, seconds,
                std::string(result.error().code).c_str(), static_cast<unsigned long long>(checks),
                seconds > 0 ? static_cast<double>(checks) / seconds : 0.0);
    return false;
}

int run_session(const Taxonomy& t, uint32_t individual_count, double budget, double classify_budget) {
    std::mt19937 rng(7);
    std::vector<uint32_t> types(individual_count);
    for (uint32_t& c : types) c = 2 + static_cast<uint32_t>(rng() % (t.n - 2));
    auto built_at = std::chrono::steady_clock::now();
    auto built = taxonomy_session(t, types);
    if (!built.ok()) {
        std::fprintf(stderr, "session construction failed: %s\n", built.error().message.c_str());
        return 1;
    }
    std::printf("session over %u classes and %u individuals built in %.3f s\n", t.n - 2, individual_count,
                seconds_since(built_at));
    std::shared_ptr<session::SessionCore> core = built->core;
    auto operation = session::SessionOperation::begin(core);
    if (!operation.ok()) {
        std::fprintf(stderr, "session operation failed: %s\n", operation.error().message.c_str());
        return 1;
    }
    session::NativeEngine& engine = *operation->state().engine;
    // The permanent operation that classification and realization both start
    // with, timed on its own: it saturates the whole ABox once, and both
    // services then read its committed model.
    const bool consistent = timed_phase("session consistency", *core, engine, budget, [&] {
        tarnwick::lib::CancellationControl control(core->cancellation);
        return session::run_engine_operation(engine, control, core->cancellation);
    });
    if (!consistent) return 0;
    // Realization classifies first; classifying on its own beforehand times
    // the two apart, and realization then finds the hierarchy in the cache.
    const bool classified = timed_phase("session classification", *core, engine, classify_budget, [&] {
        return tarnwick::realization_bridge::classify_session_hierarchy(operation.value(),
                                                                        ClassificationKind::Classes);
    });
    if (!classified) {
        // Every classification query re-saturates the whole ABox, so a large
        // one may not finish in its budget. Realization is then measured
        // against the taxonomy's own hierarchy, computed by the same search
        // with the known answers and cached under the session's key, exactly
        // where a finished classification would have left it.
        session::SessionState& state = operation->state();
        std::vector<uint32_t> elements(t.n);
        for (uint32_t i = 0; i < t.n; ++i) elements[i] = i;
        ClassificationRequest request;
        request.elements = &elements;
        request.known_relations = &t.told;
        request.top = 0;
        request.bottom = 1;
        ClosureTester tester(t.above);
        Control control;
        const ClassificationCacheKey key{state.program->ontology_fingerprint, 0, ClassificationKind::Classes};
        auto seeded = run_classification(request, key, state.classification_cache, control, tester);
        if (!seeded.ok()) {
            std::fprintf(stderr, "seeding the classification cache failed: %s\n", seeded.error().message.c_str());
            return 1;
        }
        std::printf("session classification replaced by the taxonomy's hierarchy for realization\n");
    }
    const std::string name = "realization of " + std::to_string(individual_count) + " individuals";
    const bool realized = timed_phase(name.c_str(), *core, engine, budget, [&] {
        return tarnwick::realization_bridge::realize_session(operation.value());
    });
    if (realized) {
        const session::RealizationRunStatistics& run = operation->state().last_realization;
        std::printf("realization %s a model of the program: %llu candidate facts answered by it, %llu checked natively\n",
                    run.model_used ? "used" : "had no", static_cast<unsigned long long>(run.model_answers),
                    static_cast<unsigned long long>(run.native_checks));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const uint32_t classes = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 5000;
    const uint32_t individual_count = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 10000;
    const double budget = argc > 3 ? std::atof(argv[3]) : 300.0;
    const double classify_budget = argc > 4 ? std::atof(argv[4]) : 30.0;
    const Taxonomy t = generate(classes);
    std::vector<uint32_t> elements(t.n);
    for (uint32_t i = 0; i < t.n; ++i) elements[i] = i;
    ClassificationRequest request;
    request.elements = &elements;
    request.known_relations = &t.told;
    request.top = 0;
    request.bottom = 1;
    Control control;
    ClosureTester tester(t.above);
    ClassificationCache cache;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_classification(request, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
    const double seconds = seconds_since(start);
    if (!outcome.ok()) {
        std::fprintf(stderr, "classification failed: %s\n", outcome.error().message.c_str());
        return 1;
    }
    if (outcome->hierarchy->nodes.size() != t.n || outcome->hierarchy->edges != expected_edges(t)) {
        std::fprintf(stderr, "classification differs from the reduced closure of the taxonomy\n");
        return 1;
    }
    std::printf("classes %u, told relations %zu, nodes %zu, edges %zu\n", classes, t.told.size(),
                outcome->hierarchy->nodes.size(), outcome->hierarchy->edges.size());
    if (individual_count > 0 && run_session(t, individual_count, budget, classify_budget) != 0) return 1;
    std::printf("subsumption tests run %llu\n", static_cast<unsigned long long>(tester.tests));
    std::printf("tests per second %.0f\n", seconds > 0 ? static_cast<double>(tester.tests) / seconds : 0.0);
    std::printf("total seconds %.3f\n", seconds);
    std::printf("classify pair_test_fraction %.6f\n",
                static_cast<double>(tester.tests) / (static_cast<double>(t.n) * static_cast<double>(t.n)));
    return 0;
}
