// Growth of the costs that scale with the input: every family times its work
// at a size n and at 10n in the same run and prints the growth exponent
// log(t(10n) / t(n)) / log 10 (1.0 is linear, 2.0 quadratic).
//
//   consistency     the generated taxonomy with existentials, 1,000 and
//                   10,000 individuals (consistency of the permanent program)
//   classification  session classification of the same program
//   shaped          session classification of a program of an ontology's
//                   shape (told tree, existentials over a few roles, domains
//                   and ranges, qualified implications, disjunctions,
//                   disjoint leaves), CLASSES/100 and CLASSES/10 classes
//                   (50 and 500 by default: past 500 classes the time
//                   rises steeply), drawn from SEED
//   shaped-abox     the same with half as many individuals as classes, typed
//                   and linked by role assertions
//   literals        a check with 2,400 and 24,000 string literals
//   told            told quotient and one hierarchy check, 4,000 and 40,000
//                   flat classes
//   realization     200 and 2,000 individuals linked by role assertions (a
//                   chain plus random edges) with one clause along the role
//   dnf             data-range compilation of intersections of 8 and 16
//                   two-way unions: exponential by nature, so only its time
//                   at 16 is printed and it stays out of the worst exponent
//
//   bench_scale [SECONDS [CLASSES [FAMILY [SEED]]]]
//
// CLASSES sizes the taxonomy (default 5,000); FAMILY runs one family alone,
// or "classification-full", the classification family with every query on
// the session engine, or "properties", a told object-property hierarchy of
// 2,000 and 20,000 inclusions classified by the session (neither is part of
// the figure). SEED (default 1) draws the shaped programs.
//
// Every timed run stops at a deadline of SECONDS (default 60); a stopped run
// prints "exceeded" and its exponent is a lower bound (">="). The last line is
// `scale worst_exponent <largest exponent>`.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/sha256.hpp"
#include "datatypes/dnf.hpp"
#include "datatypes/iris.hpp"
#include "datatypes/model.hpp"
#include "datatypes/payloads.hpp"
#include "datatypes/range_wire.hpp"
#include "json/canonical.hpp"
#include "realization_bridge/bridge.hpp"
#include "services/classification.hpp"
#include "session/core.hpp"
#include "session_programs.hpp"
#include "taxonomy_program.hpp"

using namespace tarnwick::services::classification;
namespace rules = tarnwick::rules;
namespace session = tarnwick::session;
namespace dt = tarnwick::datatypes;
namespace json = tarnwick::json;

namespace {

using K = rules::PredicateKind;
using D = rules::SymbolDomainKind;
using tarnwick::testing::construct_session;
using tarnwick::testing::predicate;
using tarnwick::testing::symbol_domain;
using tarnwick::testing::symbol_value;
constexpr rules::ProgramSort O = rules::ProgramSort::object;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One timed run: its seconds, and whether it stopped at the deadline.
struct Timing {
    double seconds = 0;
    bool exceeded = false;
    bool failed = false;
};

class Deadline final : public tarnwick::lib::OperationControl {
public:
    explicit Deadline(double budget)
        : until_(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(budget))) {}
    tarnwick::lib::NativeStatus poll_operation_control() override {
        if (std::chrono::steady_clock::now() < until_) return {};
        return tarnwick::common::fail(tarnwick::lib::make_native_error(
            tarnwick::lib::ExceptionKind::ReasonerTimeoutError, "REASONER_TIMEOUT", "bench deadline passed"));
    }
    tarnwick::lib::NativeStatus observe_memory_and_poll(uint64_t) override { return poll_operation_control(); }

private:
    std::chrono::steady_clock::time_point until_;
};

// Nothing but the deadline cancels a run here, so a component's own
// cancellation code (a role runtime stopped while being built reports
// "NATIVE_ROLE_CANCELLED") is the deadline too, not a failure.
bool is_deadline(const tarnwick::lib::NativeError& e) {
    const std::string_view code = e.code;
    constexpr std::string_view cancelled = "_CANCELLED";
    return code == "REASONER_TIMEOUT" || code == "REASONER_INTERRUPTED" ||
           (code.size() > cancelled.size() && code.substr(code.size() - cancelled.size()) == cancelled);
}

// ---- sessions over hand-built programs ------------------------------------------

// Classes 0 (Thing), 1 (Nothing) and 2.. as C<k>; roles r0.. with inverses
// and the built-in top and bottom; individuals i0..
struct Signature {
    uint32_t classes = 2;
    uint32_t roles = 0;
    uint32_t individuals = 0;
};

void add_domains(rules::ClauseProgram& p, const Signature& s, std::vector<rules::SymbolValue> source_literals = {},
                 std::vector<rules::SymbolValue> data_values = {}) {
    std::vector<rules::SymbolValue> classes, individuals, object_roles;
    for (uint32_t c = 0; c < s.classes; ++c)
        classes.push_back(symbol_value(c, c == 0   ? "class:http://www.w3.org/2002/07/owl#Thing"
                                    : c == 1 ? "class:http://www.w3.org/2002/07/owl#Nothing"
                                             : "class:C" + std::to_string(c)));
    for (uint32_t k = 0; k < s.individuals; ++k)
        individuals.push_back(symbol_value(k, "individual:i" + std::to_string(k)));
    for (uint32_t k = 0; k < s.roles; ++k)
        object_roles.push_back(symbol_value(k, "object_property:r" + std::to_string(k)));
    for (uint32_t k = 0; k < s.roles; ++k)
        object_roles.push_back(symbol_value(s.roles + k, "role:inverse-r" + std::to_string(k)));
    object_roles.push_back(symbol_value(2 * s.roles, "role:top"));
    object_roles.push_back(symbol_value(2 * s.roles + 1, "role:bottom"));
    p.symbol_domains = {symbol_domain(D::entity, classes),
                        symbol_domain(D::class_expression, classes),
                        symbol_domain(D::data_range, {}),
                        symbol_domain(D::object_role, object_roles),
                        symbol_domain(D::data_property,
                                      {symbol_value(0, "data_property:top"), symbol_value(1, "data_property:bottom")}),
                        symbol_domain(D::individual, individuals),
                        symbol_domain(D::source_literal, std::move(source_literals)),
                        symbol_domain(D::data_value, std::move(data_values))};
    tarnwick::testing::set_paired_role_model(p, s.roles);
    tarnwick::testing::set_single_provenance(p);
    if (p.datatype_model.semantic_payload_json.empty()) p.datatype_model.semantic_payload_json = "{\"data_ranges\":[]}";
}

rules::DLClause clause(uint32_t id, std::vector<rules::Atom> body, std::vector<rules::Atom> head) {
    auto canonical = [](std::vector<rules::Atom>& atoms) {
        std::sort(atoms.begin(), atoms.end(), [](const rules::Atom& a, const rules::Atom& b) {
            return rules::render_rule_atom_json(a) < rules::render_rule_atom_json(b);
        });
    };
    canonical(body);
    canonical(head);
    rules::DLClause c;
    c.clause_id = id;
    c.body = std::move(body);
    c.head = std::move(head);
    for (uint32_t k = 0; k < c.body.size(); ++k) c.join_order.push_back(k);
    c.provenance_ids = {0};
    return c;
}

// Runs `work` on an open operation of the session under the deadline.
template <class Work>
Timing timed_session(tarnwick::lib::NativeResult<session::NativeSession> built, Work work) {
    Timing t;
    if (!built.ok()) {
        std::fprintf(stderr, "session construction failed: %s\n", built.error().message.c_str());
        t.failed = true;
        return t;
    }
    std::shared_ptr<session::SessionCore> core = built->core;
    auto operation = session::SessionOperation::begin(core);
    if (!operation.ok()) {
        std::fprintf(stderr, "session operation failed: %s\n", operation.error().message.c_str());
        t.failed = true;
        return t;
    }
    return work(*core, operation.value());
}

template <class Operation>
Timing under_deadline(session::SessionCore& core, double budget, Operation operation) {
    Timing t;
    auto deadline = tarnwick::lib::cancellation_deadline_from_timeout(budget);
    if (!deadline.ok() || !core.cancellation->reset(deadline.value(), 0).ok()) {
        t.failed = true;
        return t;
    }
    const auto start = std::chrono::steady_clock::now();
    auto result = operation();
    t.seconds = seconds_since(start);
    if (!result.ok()) {
        if (is_deadline(result.error()))
            t.exceeded = true;
        else {
            std::fprintf(stderr, "operation failed: %s %s\n", std::string(result.error().code).c_str(),
                         result.error().message.c_str());
            t.failed = true;
        }
    }
    return t;
}

// ---- the taxonomy with existentials ------------------------------------------------

// The shared taxonomy over `classes` classes; individual k is an instance of
// a random class.
rules::ClauseProgram taxonomy_program(uint32_t classes, uint32_t individuals) {
    const tarnwick::testing::Taxonomy t = tarnwick::testing::generate_taxonomy(classes);
    std::mt19937 pick(7);
    std::vector<uint32_t> types(individuals);
    for (uint32_t& c : types) c = 2 + static_cast<uint32_t>(pick() % classes);
    return tarnwick::testing::taxonomy_program(t, types);
}

Timing taxonomy_consistency(uint32_t classes, uint32_t individuals, double budget) {
    return timed_session(construct_session(taxonomy_program(classes, individuals), individuals, "bench"),
                         [&](session::SessionCore& core, session::SessionOperation& op) {
                             session::NativeEngine& engine = *op.state().engine;
                             return under_deadline(core, budget, [&] {
                                 tarnwick::lib::CancellationControl control(core.cancellation);
                                 return session::run_engine_operation(engine, control, core.cancellation);
                             });
                         });
}

Timing taxonomy_classification(uint32_t classes, uint32_t individuals, double budget, bool skip_abox = true) {
    return timed_session(construct_session(taxonomy_program(classes, individuals), individuals, "bench"),
                         [&](session::SessionCore& core, session::SessionOperation& op) {
                             return under_deadline(core, budget, [&] {
                                 return tarnwick::realization_bridge::classify_session_hierarchy(
                                     op, ClassificationKind::Classes,
                                     tarnwick::realization_bridge::ClassificationOptions{skip_abox});
                             });
                         });
}

// ---- programs of an ontology's shape ----------------------------------------------------

// Two-variable clauses number their variables by first occurrence in the
// sorted atoms; which of x and y comes first depends on the predicate IDs, so
// both namings are tried.
rules::DLClause canonical_clause(uint32_t id, const std::vector<rules::Atom>& body,
                                 const std::vector<rules::Atom>& head) {
    auto renamed = [](std::vector<rules::Atom> atoms, bool swap) {
        for (rules::Atom& a : atoms)
            for (rules::Term& t : a.arguments)
                if (auto* v = std::get_if<rules::Variable>(&t); v && swap && v->index < 2) v->index = 1 - v->index;
        return atoms;
    };
    for (const bool swap : {false, true}) {
        rules::DLClause c = clause(id, renamed(body, swap), renamed(head, swap));
        uint32_t next = 0;
        bool numbered = true;
        std::vector<bool> seen(2, false);
        auto visit = [&](const rules::AtomList& atoms) {
            for (const rules::Atom& a : atoms)
                for (const rules::Term& t : a.arguments)
                    if (const auto* v = std::get_if<rules::Variable>(&t); v && !seen[v->index]) {
                        seen[v->index] = true;
                        numbered = numbered && v->index == next++;
                    }
        };
        visit(c.body);
        visit(c.head);
        if (numbered) return c;
    }
    std::fprintf(stderr, "no canonical naming for clause %u\n", id);
    std::abort();
}

// A program with the shape of a real ontology, the same for the same seed
// and sizes: a told class tree of bounded depth with some multiple
// inheritance; existentials C -> some r.F over a few roles (real ontologies
// have far fewer properties than classes) with fillers among the classes;
// some role domains and ranges; qualified implications some r.F -> G placed
// on classes that carry the existential, so they entail subsumptions the
// told hierarchy lacks; disjunctions C -> A or B over two children of one
// parent, which entail C below that parent by case analysis; and disjoint
// pairs of leaves. The disjoint leaves are reserved: no other axiom and no
// assertion reaches them, so the program stays consistent and every class
// satisfiable, and classification has to work for its answer rather than
// stop at a clash. Individuals, when asked for, get one or two classes each
// and a role assertion per two individuals.
rules::ClauseProgram shaped_program(uint32_t classes, uint32_t individuals, uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto share = [](uint32_t n, uint32_t per_thousand) { return static_cast<uint32_t>(uint64_t{n} * per_thousand / 1000); };
    const uint32_t n = classes + 2;
    const uint32_t depth = 8;
    const uint32_t roles = std::max<uint32_t>(8, classes / 100);

    std::vector<uint32_t> level(n, 0), children(n, 0);
    std::vector<std::pair<uint32_t, uint32_t>> told;  // (class, parent)
    std::vector<std::vector<uint32_t>> kids(n);
    for (uint32_t c = 2; c < n; ++c) {
        uint32_t p = 0;
        for (int tries = 0; tries < 8 && c > 2; ++tries) {
            const uint32_t candidate = 2 + below(c - 2);
            if (level[candidate] < depth) {
                p = candidate;
                break;
            }
        }
        level[c] = level[p] + 1;
        ++children[p];
        kids[p].push_back(c);
        if (p != 0) told.emplace_back(c, p);
    }
    std::vector<bool> reserved(n, false);
    std::vector<uint32_t> leaves;
    for (uint32_t c = 2; c < n; ++c)
        if (children[c] == 0) leaves.push_back(c);
    std::shuffle(leaves.begin(), leaves.end(), rng);
    const uint32_t disjoint_pairs = std::min<uint32_t>(share(classes, 10), static_cast<uint32_t>(leaves.size() / 2));
    std::vector<std::pair<uint32_t, uint32_t>> disjoint;
    for (uint32_t k = 0; k < disjoint_pairs; ++k) {
        const uint32_t a = leaves[2 * k], b = leaves[2 * k + 1];
        reserved[a] = reserved[b] = true;
        disjoint.emplace_back(std::min(a, b), std::max(a, b));
    }
    // A class no reserved leaf is, drawn among 2..limit-1.
    auto open_class = [&](uint32_t limit) {
        for (;;) {
            const uint32_t c = 2 + below(limit - 2);
            if (!reserved[c]) return c;
        }
    };
    for (uint32_t k = 0; k < share(classes, 50); ++k) {
        const uint32_t c = 3 + below(n - 3);
        const uint32_t p = open_class(c);
        if (p != c) told.emplace_back(c, p);
    }
    std::sort(told.begin(), told.end());
    told.erase(std::unique(told.begin(), told.end()), told.end());

    // Predicates: concept c is c, role k is n + k, then the restrictions.
    rules::ClauseProgram p;
    for (uint32_t c = 0; c < n; ++c) {
        rules::Predicate q = predicate(c, K::concept_, {O});
        q.symbol_id = c;
        p.predicates.push_back(q);
    }
    for (uint32_t k = 0; k < roles; ++k) {
        rules::Predicate q = predicate(n + k, K::object_role, {O, O});
        q.role_id = k;
        p.predicates.push_back(q);
    }
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> restrictions;  // (role, filler) -> predicate
    auto restriction = [&](uint32_t role, uint32_t filler) {
        auto [at, added] = restrictions.emplace(std::make_pair(role, filler), static_cast<uint32_t>(p.predicates.size()));
        if (added) {
            rules::Predicate q = predicate(at->second, K::at_least_object, {O});
            q.role_id = role;
            q.cardinality = 1;
            q.filler_predicate_id = filler;
            p.predicates.push_back(q);
        }
        return at->second;
    };

    const rules::Term x = rules::Variable{0, O}, y = rules::Variable{1, O};
    std::vector<rules::DLClause> clauses;
    auto add = [&](std::vector<rules::Atom> body, std::vector<rules::Atom> head) {
        clauses.push_back(canonical_clause(static_cast<uint32_t>(clauses.size()), body, head));
    };
    for (const auto& [c, sup] : told) add({rules::Atom{c, {x}}}, {rules::Atom{sup, {x}}});
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> existentials;  // (class, role, filler)
    for (uint32_t k = 0; k < share(classes, 200); ++k) {
        const uint32_t c = 2 + below(n - 2), role = below(roles), filler = open_class(n);
        existentials.emplace_back(c, role, filler);
        add({rules::Atom{c, {x}}}, {rules::Atom{restriction(role, filler), {x}}});
    }
    for (uint32_t k = 0; k < share(classes, 50) && !existentials.empty(); ++k) {
        const auto& [c, role, filler] = existentials[below(static_cast<uint32_t>(existentials.size()))];
        (void)c;
        const uint32_t implied = open_class(n);
        add({rules::Atom{n + role, {x, y}}, rules::Atom{filler, {y}}}, {rules::Atom{implied, {x}}});
    }
    for (uint32_t role = 0; role < roles; role += 2) {
        add({rules::Atom{n + role, {x, y}}}, {rules::Atom{open_class(n), {x}}});
        add({rules::Atom{n + role, {x, y}}}, {rules::Atom{open_class(n), {y}}});
    }
    std::vector<uint32_t> parents;
    for (uint32_t c = 2; c < n; ++c) {
        uint32_t open_kids = 0;
        for (uint32_t kid : kids[c]) open_kids += reserved[kid] ? 0 : 1;
        if (open_kids >= 2) parents.push_back(c);
    }
    for (uint32_t k = 0; k < share(classes, 30) && !parents.empty(); ++k) {
        const uint32_t parent = parents[below(static_cast<uint32_t>(parents.size()))];
        std::vector<uint32_t> open;
        for (uint32_t kid : kids[parent])
            if (!reserved[kid]) open.push_back(kid);
        std::shuffle(open.begin(), open.end(), rng);
        const uint32_t c = 2 + below(n - 2);
        if (c == open[0] || c == open[1]) continue;
        add({rules::Atom{c, {x}}}, {rules::Atom{open[0], {x}}, rules::Atom{open[1], {x}}});
    }
    for (const auto& [a, b] : disjoint) add({rules::Atom{a, {x}}, rules::Atom{b, {x}}}, {});
    // Clause identity is its atoms, so a repeated draw must not appear twice.
    {
        std::set<std::string> keys;
        std::vector<rules::DLClause> unique;
        for (rules::DLClause& c : clauses) {
            std::string key;
            for (const rules::Atom& a : c.body) key += rules::render_rule_atom_json(a);
            key += "->";
            for (const rules::Atom& a : c.head) key += rules::render_rule_atom_json(a);
            if (!keys.insert(key).second) continue;
            c.clause_id = static_cast<uint32_t>(unique.size());
            unique.push_back(std::move(c));
        }
        clauses = std::move(unique);
    }
    p.clauses = clauses;

    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> asserted;  // (predicate, subject, object or subject)
    for (uint32_t i = 0; i < individuals; ++i) {
        asserted.emplace(open_class(n), i, i);
        if (below(3) == 0) asserted.emplace(open_class(n), i, i);
    }
    for (uint32_t k = 0; k < individuals / 2; ++k) asserted.emplace(n + below(roles), below(individuals), below(individuals));
    std::vector<rules::GroundAtom> facts;
    for (const auto& [predicate_id, subject, object] : asserted) {
        if (predicate_id < n)
            facts.push_back(rules::GroundAtom{predicate_id, {rules::IndividualTerm{subject}}, {0}});
        else
            facts.push_back(rules::GroundAtom{predicate_id, {rules::IndividualTerm{subject}, rules::IndividualTerm{object}}, {0}});
    }
    p.positive_facts = facts;
    p.expressivity.abox = individuals > 0;
    p.expressivity.number_restrictions = true;
    p.expressivity.non_horn = true;
    add_domains(p, Signature{n, roles, individuals});
    return p;
}

Timing shaped_classification(uint32_t classes, uint32_t individuals, uint32_t seed, double budget) {
    return timed_session(construct_session(shaped_program(classes, individuals, seed), individuals, "bench"),
                         [&](session::SessionCore& core, session::SessionOperation& op) {
                             return under_deadline(core, budget, [&] {
                                 return tarnwick::realization_bridge::classify_session_hierarchy(
                                     op, ClassificationKind::Classes);
                             });
                         });
}

// ---- string literals ------------------------------------------------------------------

json::Value string_literal_json(const std::string& text) {
    json::Array identity{json::Value::string("plain-string-v1"), json::Value::string(text), json::Value::null()};
    json::Object object;
    dt::write_json_value_field(object, "comparison",
                               json::Value::array(dt::comparison_from_data_identity(identity, dt::LiteralLimits{}).value()));
    dt::write_string_field(object, "compatibility", "owl2");
    dt::write_json_value_field(object, "data_identity", json::Value::array(identity));
    dt::write_string_field(object, "datatype_iri", std::string(dt::kXsdNamespace) + "string");
    dt::write_language_field(object, std::nullopt);
    dt::write_string_field(object, "lexical_form", text);
    dt::write_string_field(object, "record", "literal_semantic");
    dt::write_schema_version_field(object, 1);
    return json::Value::object(object);
}

dt::RangeWire range_node(std::string kind, std::optional<std::string> iri = std::nullopt) {
    dt::RangeWire w;
    w.kind = std::move(kind);
    w.datatype_iri = std::move(iri);
    w.record = "data_range_semantic";
    w.schema_version = 1;
    return w;
}

std::string wire_text(const dt::RangeWire& w) {
    std::string out;
    (void)dt::write_range_wire_json(w, out);
    return out;
}

// N literals, each asserted to lie in xsd:string: one data-range fact per
// literal, so the datatype phase sees N independent components.
rules::ClauseProgram literal_program(uint32_t literals) {
    rules::ClauseProgram p;
    dt::ModelWire model;
    model.data_ranges.push_back(range_node("datatype", std::string(dt::kXsdNamespace) + "string"));
    model.record = "datatype_semantic_model";
    model.schema_version = 1;
    (void)dt::write_model_wire_json(model, p.datatype_model.semantic_payload_json);
    rules::Predicate range = predicate(2, K::data_range, {rules::ProgramSort::data});
    range.symbol_id = 0;
    rules::Predicate thing = predicate(0, K::concept_, {O});
    thing.symbol_id = 0;
    rules::Predicate nothing = predicate(1, K::concept_, {O});
    nothing.symbol_id = 1;
    p.predicates = {thing, nothing, range};
    std::vector<rules::SymbolValue> sources, values;
    std::vector<rules::GroundAtom> facts;
    for (uint32_t k = 0; k < literals; ++k) {
        const std::string text = "s" + std::to_string(k);
        rules::LiteralIdentityIR identity;
        identity.source_literal_id = k;
        identity.data_identity_id = k;
        identity.comparison_key = text;
        identity.semantic_payload_json = json::to_canonical(string_literal_json(text)).value();
        p.datatype_model.literal_identities.push_back(identity);
        sources.push_back(symbol_value(k, "source_literal:" + text));
        values.push_back(symbol_value(k, "data_value:" + text));
        facts.push_back(rules::GroundAtom{2, {rules::DataConstant{k, k}}, {0}});
    }
    p.positive_facts = facts;
    p.expressivity.datatypes = true;
    add_domains(p, Signature{2, 0, 0}, std::move(sources), std::move(values));
    return p;
}

Timing literal_check(uint32_t literals, double budget) {
    return timed_session(construct_session(literal_program(literals), 0, "bench"),
                         [&](session::SessionCore& core, session::SessionOperation& op) {
                             session::NativeEngine& engine = *op.state().engine;
                             return under_deadline(core, budget, [&] {
                                 tarnwick::lib::CancellationControl control(core.cancellation);
                                 return session::run_engine_operation(engine, control, core.cancellation);
                             });
                         });
}

// ---- told quotient over flat classes --------------------------------------------------

class NoTests final : public SubsumptionTester {
public:
    tarnwick::lib::NativeResult<std::vector<bool>> test(const std::vector<Pair>& pairs,
                                                        tarnwick::lib::OperationControl&) override {
        return std::vector<bool>(pairs.size(), false);
    }
};

Timing told_quotient(uint32_t classes, double budget) {
    Timing t;
    std::vector<uint32_t> elements(classes + 2);
    for (uint32_t i = 0; i < elements.size(); ++i) elements[i] = i;
    const std::vector<Pair> none;
    ClassificationRequest request;
    request.elements = &elements;
    request.known_relations = &none;
    request.top = 0;
    request.bottom = 1;
    request.relations_complete = true;
    Deadline control(budget);
    NoTests tester;
    ClassificationCache cache;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_classification(request, {{}, 0, ClassificationKind::Classes}, cache, control, tester);
    if (outcome.ok()) {
        auto checked = check_classification_hierarchy(*outcome->hierarchy, &control);
        if (!checked.ok()) {
            t.exceeded = is_deadline(checked.error());
            t.failed = !t.exceeded;
        } else if (outcome->hierarchy->edges.size() != 2 * uint64_t{classes}) {
            std::fprintf(stderr, "flat hierarchy has %zu edges\n", outcome->hierarchy->edges.size());
            t.failed = true;
        }
    } else {
        t.exceeded = is_deadline(outcome.error());
        t.failed = !t.exceeded;
    }
    t.seconds = seconds_since(start);
    return t;
}

// ---- realization along role assertions -------------------------------------------------

// Individuals i0..i(n-1) in a chain r(i_k, i_k+1) plus n/2 random edges;
// A(i0) and the clause A(x), r(x, y) -> A(y).
rules::ClauseProgram chain_program(uint32_t individuals) {
    rules::ClauseProgram p;
    const uint32_t A = 2, r = 3, inverse = 4;
    for (uint32_t c = 0; c < 3; ++c) {
        rules::Predicate q = predicate(c, K::concept_, {O});
        q.symbol_id = c;
        p.predicates.push_back(q);
    }
    rules::Predicate role = predicate(r, K::object_role, {O, O});
    role.role_id = 0;
    rules::Predicate inverse_role = predicate(inverse, K::object_role, {O, O});
    inverse_role.role_id = 1;
    p.predicates.push_back(role);
    p.predicates.push_back(inverse_role);
    const rules::Term x = rules::Variable{0, O}, y = rules::Variable{1, O};
    p.clauses = {clause(0, {rules::Atom{A, {x}}, rules::Atom{r, {x, y}}}, {rules::Atom{A, {y}}}),
                 clause(1, {rules::Atom{r, {x, y}}}, {rules::Atom{inverse, {y, x}}}),
                 clause(2, {rules::Atom{inverse, {x, y}}}, {rules::Atom{r, {y, x}}})};
    std::vector<rules::GroundAtom> facts;
    facts.push_back(rules::GroundAtom{A, {rules::IndividualTerm{0}}, {0}});
    std::mt19937 rng(11);
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t k = 0; k + 1 < individuals; ++k) edges.emplace_back(k, k + 1);
    for (uint32_t k = 0; k < individuals / 2; ++k)
        edges.emplace_back(static_cast<uint32_t>(rng() % individuals), static_cast<uint32_t>(rng() % individuals));
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (const auto& [a, b] : edges) facts.push_back(rules::GroundAtom{r, {rules::IndividualTerm{a}, rules::IndividualTerm{b}}, {0}});
    p.positive_facts = facts;
    p.expressivity.abox = true;
    add_domains(p, Signature{3, 1, individuals});
    return p;
}

Timing chain_realization(uint32_t individuals, double budget) {
    return timed_session(construct_session(chain_program(individuals), individuals, "bench"),
                         [&](session::SessionCore& core, session::SessionOperation& op) {
                             return under_deadline(core, budget, [&] {
                                 return tarnwick::realization_bridge::realize_session(op);
                             });
                         });
}

// ---- told object-property hierarchies ---------------------------------------------------

// `pairs` + 1 object properties, each but the first told below a random
// earlier one (a role inclusion with its clause), so the property hierarchy
// is the told quotient.
rules::ClauseProgram property_program(uint32_t pairs) {
    rules::ClauseProgram p;
    const uint32_t roles = pairs + 1;
    add_domains(p, Signature{2, roles, 0});
    std::vector<rules::SymbolValue> object_roles;
    for (uint32_t k = 0; k < roles; ++k)
        object_roles.push_back(symbol_value(k, "object_property:r" + std::to_string(k)));
    object_roles.push_back(symbol_value(roles, "object_property:http://www.w3.org/2002/07/owl#topObjectProperty"));
    object_roles.push_back(
        symbol_value(roles + 1, "object_property:http://www.w3.org/2002/07/owl#bottomObjectProperty"));
    for (rules::SymbolDomain& d : p.symbol_domains)
        if (d.kind == D::object_role) d.values = object_roles;
    auto& rm = p.role_model;
    rm.object_role_count = roles + 2;
    rm.inverse_role_ids.clear();
    for (uint32_t k = 0; k < roles + 2; ++k) rm.inverse_role_ids.push_back(k);  // every role its own inverse
    rm.top_object_role_id = roles;
    rm.bottom_object_role_id = roles + 1;
    rules::Predicate thing = predicate(0, K::concept_, {O}), nothing = predicate(1, K::concept_, {O});
    thing.symbol_id = 0;
    nothing.symbol_id = 1;
    p.predicates = {thing, nothing};
    for (uint32_t k = 0; k < roles; ++k) {
        rules::Predicate q = predicate(2 + k, K::object_role, {O, O});
        q.role_id = k;
        p.predicates.push_back(q);
    }
    std::mt19937 rng(5);
    const rules::Term x = rules::Variable{0, O}, y = rules::Variable{1, O};
    std::vector<rules::DLClause> clauses;
    for (uint32_t k = 1; k < roles; ++k) {
        const uint32_t parent = static_cast<uint32_t>(rng() % k);
        rm.simple_inclusions.emplace_back(k, parent);
        clauses.push_back(clause(static_cast<uint32_t>(clauses.size()), {rules::Atom{2 + k, {x, y}}},
                                 {rules::Atom{2 + parent, {x, y}}}));
    }
    std::sort(rm.simple_inclusions.begin(), rm.simple_inclusions.end());
    p.clauses = clauses;
    rules::ProvenanceEntry builtins;
    builtins.provenance_id = 1;
    builtins.generated = true;
    builtins.source_sha256 = {tarnwick::common::sha256_digest(std::string_view("tarnwick:clausification:builtins:v1"))};
    p.provenance.entries.push_back(builtins);
    return p;
}

Timing property_classification(uint32_t pairs, double budget) {
    return timed_session(construct_session(property_program(pairs), 0, "bench"),
                         [&](session::SessionCore& core, session::SessionOperation& op) {
                             return under_deadline(core, budget, [&] {
                                 return tarnwick::realization_bridge::classify_session_hierarchy(
                                     op, ClassificationKind::ObjectProperties);
                             });
                         });
}

// ---- data-range compilation --------------------------------------------------------------

// The intersection of `unions` unions of two one-value enumerations each.
Timing dnf_compilation(uint32_t unions, double budget) {
    Timing t;
    auto enumeration = [](const std::string& text) {
        dt::RangeWire w = range_node("enumeration");
        w.values.push_back(string_literal_json(text));
        return w;
    };
    auto sorted = [](std::vector<dt::RangeWire> operands) {
        std::sort(operands.begin(), operands.end(),
                  [](const dt::RangeWire& a, const dt::RangeWire& b) { return wire_text(a) < wire_text(b); });
        return operands;
    };
    std::vector<dt::RangeWire> conjuncts;
    for (uint32_t k = 0; k < unions; ++k) {
        dt::RangeWire u = range_node("union");
        u.operands = sorted({enumeration("a" + std::to_string(k)), enumeration("b" + std::to_string(k))});
        conjuncts.push_back(std::move(u));
    }
    dt::RangeWire whole = range_node("intersection");
    whole.operands = sorted(std::move(conjuncts));
    tarnwick::lib::CancellationState state(0, 0);
    dt::DataRangeReadContext read{dt::DatatypeLimits{}, state, nullptr, 0};
    auto node = dt::read_data_range_node(read, whole, 1);
    if (!node.ok()) {
        std::fprintf(stderr, "data range: %s\n", node.error().message.c_str());
        t.failed = true;
        return t;
    }
    Deadline deadline(budget);
    dt::DatatypeControl control(deadline);
    const std::map<std::string, dt::DataRangeNode> definitions;
    dt::RangeCompileContext context(definitions, control, dt::DatatypeLimits{});
    const auto start = std::chrono::steady_clock::now();
    auto dnf = dt::compile_data_range_dnf(context, node.value(), false, 1);
    t.seconds = seconds_since(start);
    if (!dnf.ok()) {
        t.exceeded = control.first_error() && is_deadline(*control.first_error());
        if (!t.exceeded) std::fprintf(stderr, "dnf: %s\n", dnf.error().message.c_str());
        t.failed = !t.exceeded;
    } else if (dnf->clauses.size() != (size_t{1} << unions)) {
        std::fprintf(stderr, "dnf has %zu clauses\n", dnf->clauses.size());
        t.failed = true;
    }
    return t;
}

// ---- report ------------------------------------------------------------------------------

std::string shown(const Timing& t) {
    if (t.failed) return "failed";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, t.exceeded ? "exceeded(%.3f)" : "%.3f", t.seconds);
    return buffer;
}

double worst = 0;
bool any_bound = false;

void report(const char* family, uint64_t small, uint64_t large, const Timing& a, const Timing& b) {
    if (a.failed || b.failed || a.exceeded || a.seconds <= 0) {
        std::printf("%s n=%llu %s 10n=%llu %s exponent unavailable\n", family, static_cast<unsigned long long>(small),
                    shown(a).c_str(), static_cast<unsigned long long>(large), shown(b).c_str());
        any_bound = true;
        worst = std::max(worst, 2.0);
        return;
    }
    const double exponent = std::log(b.seconds / a.seconds) / std::log(10.0);
    std::printf("%s n=%llu %s 10n=%llu %s exponent %s%.2f\n", family, static_cast<unsigned long long>(small),
                shown(a).c_str(), static_cast<unsigned long long>(large), shown(b).c_str(), b.exceeded ? ">=" : "",
                exponent);
    if (b.exceeded) any_bound = true;
    worst = std::max(worst, exponent);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double budget = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint32_t classes = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 5000;
    const std::string only = argc > 3 ? argv[3] : "";
    const uint32_t seed = argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1;
    auto wanted = [&](const char* family) { return only.empty() || only == family; };

    if (wanted("consistency"))
        report("consistency", 1000, 10000, taxonomy_consistency(classes, 1000, budget),
               taxonomy_consistency(classes, 10000, budget));
    if (wanted("classification"))
        report("classification", 1000, 10000, taxonomy_classification(classes, 1000, budget),
               taxonomy_classification(classes, 10000, budget));
    const uint32_t shaped = std::max<uint32_t>(classes / 100, 10);
    if (wanted("shaped"))
        report("shaped", shaped, 10 * shaped, shaped_classification(shaped, 0, seed, budget),
               shaped_classification(10 * shaped, 0, seed, budget));
    if (wanted("shaped-abox"))
        report("shaped-abox", shaped, 10 * shaped, shaped_classification(shaped, shaped / 2, seed, budget),
               shaped_classification(10 * shaped, 5 * shaped, seed, budget));
    // Not part of the figure: the same classification with every query on
    // the session engine, for comparison.
    if (only == "classification-full")
        report("classification-full", 1000, 10000, taxonomy_classification(classes, 1000, budget, false),
               taxonomy_classification(classes, 10000, budget, false));
    // Not part of the figure: a told object-property hierarchy, classified
    // by the session (the told quotient once the inclusions are complete).
    if (only == "properties")
        report("properties", 2000, 20000, property_classification(2000, budget), property_classification(20000, budget));
    if (wanted("literals")) report("literals", 2400, 24000, literal_check(2400, budget), literal_check(24000, budget));
    if (wanted("told")) report("told", 4000, 40000, told_quotient(4000, budget), told_quotient(40000, budget));
    if (wanted("realization"))
        report("realization", 200, 2000, chain_realization(200, budget), chain_realization(2000, budget));
    if (wanted("dnf")) {
        const Timing small = dnf_compilation(8, budget), large = dnf_compilation(16, budget);
        std::printf("dnf unions=8 %s unions=16 %s (exponential by nature: no exponent)\n", shown(small).c_str(),
                    shown(large).c_str());
    }
    std::printf("scale worst_exponent %s%.2f\n", any_bound ? ">=" : "", worst);
    return 0;
}
