// Role automata against a derivation of our own: for random small regular
// role sets a word is accepted for a target exactly when the target rewrites
// to it by the inclusions the axioms state (a chain replacing its super role
// by its links, every inclusion mirrored through inverses), and the role
// runtime built from the frozen model finds an accepting path for the same
// words. Also the canonical shape of automata, the frozen orders, the
// acceptance probe's errors and the range checks on hand-made inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "encoded_role_semantics_support.hpp"
#include "input_wire/validation.hpp"
#include "lib/cancellation.hpp"
#include "roles/runtimes.hpp"
#include "rules/automaton_readings.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_role_automata_test {

// A context-free derivation over role IDs: a role derives itself; R derives
// whatever S derives when S ⊑ R; R derives u1…un when S1…Sn ⊑ R and each Si
// derives ui. Spans are filled by increasing length, with a fixpoint over
// the one-to-one rules inside each length (chains only use shorter spans,
// since no role derives the empty word).
class Derivation {
public:
    Derivation(uint32_t roles, uint32_t top) : roles_(roles) {
        for (uint32_t r = 0; r < roles; ++r) add_simple(r, top);
        add_chain({top, top}, top);
    }
    void add_simple(uint32_t sub, uint32_t super) { simple_.insert({sub, super}); }
    void add_chain(std::vector<uint32_t> chain, uint32_t super) { chains_.insert({std::move(chain), super}); }
    // Every inclusion with its mirror image through the inverse map.
    void mirror(const std::vector<uint32_t>& inverse) {
        for (auto [sub, super] : std::set(simple_)) add_simple(inverse[sub], inverse[super]);
        for (const auto& [chain, super] : std::set(chains_)) {
            std::vector<uint32_t> reversed;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) reversed.push_back(inverse[*it]);
            add_chain(reversed, inverse[super]);
        }
    }

    bool derives(uint32_t target, const std::vector<uint32_t>& word) const {
        const size_t n = word.size();
        if (n == 0) return false;
        // can[i][len][r]: r derives word[i, i+len).
        std::vector<std::vector<std::vector<bool>>> can(n, std::vector<std::vector<bool>>(n + 1));
        for (size_t len = 1; len <= n; ++len) {
            for (size_t i = 0; i + len <= n; ++i) {
                auto& cell = can[i][len];
                cell.assign(roles_, false);
                if (len == 1) cell[word[i]] = true;
                for (const auto& [chain, super] : chains_)
                    if (!cell[super] && split(can, chain, 0, i, len)) cell[super] = true;
                for (bool changed = true; changed;) {
                    changed = false;
                    for (auto [sub, super] : simple_)
                        if (cell[sub] && !cell[super]) cell[super] = changed = true;
                }
            }
        }
        return can[0][n][target];
    }

private:
    // Whether chain[k…] derives word[i, i+len) with every link non-empty.
    static bool split(const std::vector<std::vector<std::vector<bool>>>& can, const std::vector<uint32_t>& chain,
                      size_t k, size_t i, size_t len) {
        const size_t left = chain.size() - k;
        if (left == 1) return can[i][len].size() > chain[k] && can[i][len][chain[k]];
        for (size_t first = 1; first + (left - 1) <= len; ++first)
            if (can[i][first][chain[k]] && split(can, chain, k + 1, i + first, len - first)) return true;
        return false;
    }
    uint32_t roles_;
    std::set<std::pair<uint32_t, uint32_t>> simple_;
    std::set<std::pair<std::vector<uint32_t>, uint32_t>> chains_;
};

Derivation derivation_of(const SemanticsPipeline& p, const std::vector<Axiom>& axioms) {
    const auto& sig = p.roles();
    Derivation d(p.role_count(), sig.top_object_role_id);
    auto id = [&](const Expression& e) { return p.role(e.property, e.inverse); };
    auto inv = [&](uint32_t r) { return sig.inverse_role_ids[r]; };
    for (const Axiom& a : axioms) {
        switch (a.kind) {
            case AxiomKind::sub_object:
                d.add_simple(id(a.members[0]), id(a.members[1]));
                break;
            case AxiomKind::equivalent_object:
                for (const Expression& x : a.members)
                    for (const Expression& y : a.members) d.add_simple(id(x), id(y));
                break;
            case AxiomKind::inverse_object:
                d.add_simple(id(a.members[0]), inv(id(a.members[1])));
                d.add_simple(inv(id(a.members[1])), id(a.members[0]));
                break;
            case AxiomKind::symmetric:
                d.add_simple(id(a.members[0]), inv(id(a.members[0])));
                break;
            case AxiomKind::transitive:
                d.add_chain({id(a.members[0]), id(a.members[0])}, id(a.members[0]));
                break;
            case AxiomKind::chain: {
                std::vector<uint32_t> links;
                for (size_t k = 0; k + 1 < a.members.size(); ++k) links.push_back(id(a.members[k]));
                d.add_chain(links, id(a.members.back()));
                break;
            }
            default:
                break;
        }
    }
    d.mirror(sig.inverse_role_ids);
    return d;
}

void for_each_word(uint32_t roles, size_t max_length, const std::function<void(const std::vector<uint32_t>&)>& f) {
    std::vector<uint32_t> word;
    std::function<void()> extend = [&] {
        f(word);
        if (word.size() == max_length) return;
        for (uint32_t r = 0; r < roles; ++r) {
            word.push_back(r);
            extend();
            word.pop_back();
        }
    };
    extend();
}

struct Control {
    lib::CancellationRef state = std::make_shared<lib::CancellationState>(0, 0);
    lib::CancellationControl control{state};
};

TEST(RoleAutomata, AcceptanceMatchesBruteForceDerivationAndRuntime) {
    std::mt19937 rng(15121);
    int regular = 0, with_chains = 0, accepted_long = 0;
    for (int round = 0; round < 400 && regular < 60; ++round) {
        const std::vector<Axiom> axioms = random_role_set(rng);
        auto p = run_semantics_pipeline(axioms);
        ASSERT_TRUE(p);
        // The set may still be irregular through cycles or inverse recursion
        // made of several axioms; those are left to the regularity tests.
        if (!p->semantics.regularity_violations.empty()) continue;
        ++regular;
        if (std::any_of(axioms.begin(), axioms.end(), [](const Axiom& a) {
                return a.kind == AxiomKind::chain || a.kind == AxiomKind::transitive;
            }))
            ++with_chains;
        // The program reader accepts the frozen model as it stands.
        auto wire = ::tarnwick::input_wire::check_role_model(p->frozen.role_model);
        ASSERT_TRUE(wire.ok()) << wire.error().message;
        const Derivation d = derivation_of(*p, axioms);
        Control control;
        auto runtimes = ::tarnwick::roles::build_role_runtimes(p->frozen.role_model, {}, control.control);
        ASSERT_TRUE(runtimes.ok()) << runtimes.error().message;
        const uint32_t roles = p->role_count();
        const uint32_t bottom = p->roles().bottom_object_role_id;
        // Every word up to length 4 over domains of up to 10 roles; over the
        // larger ones every word up to length 3 and random words of length 4.
        const size_t max_length = roles <= 10 ? 4 : 3;
        for (uint32_t target = 0; target < roles; ++target) {
            const uint32_t component = p->component(target);
            auto runtime = runtimes->automata.find(component);
            auto check = [&](const std::vector<uint32_t>& word) {
                auto accepted = check_object_role_acceptance(p->automata, p->hierarchy(), target, word);
                ASSERT_TRUE(accepted.ok()) << accepted.error().message;
                const bool has_bottom = std::find(word.begin(), word.end(), bottom) != word.end();
                const bool expected = has_bottom || d.derives(target, word);
                ASSERT_EQ(*accepted, expected) << "round " << round << " target " << target << " word of "
                                               << word.size();
                if (expected && word.size() >= 3) ++accepted_long;
                if (runtime != runtimes->automata.end() && !has_bottom) {
                    ASSERT_EQ(::tarnwick::roles::role_automaton_accepts(runtime->second, word), expected)
                        << "runtime, round " << round << " target " << target;
                }
            };
            for_each_word(roles, max_length, check);
            if (max_length < 4)
                for (int k = 0; k < 400; ++k) {
                    std::vector<uint32_t> word(4);
                    for (uint32_t& r : word) r = static_cast<uint32_t>(rng() % roles);
                    check(word);
                }
        }
    }
    EXPECT_GE(regular, 40);
    EXPECT_GE(with_chains, 15);
    EXPECT_GT(accepted_long, 0);
}

// The engine finds each role's automaton from the frozen model alone: its
// components must be the hierarchy's, and every non-simple role outside the
// top and bottom components is read through its own component's automaton.
TEST(RoleAutomata, EngineFindsEachNonSimpleRolesOwnAutomaton) {
    std::mt19937 rng(24105);
    int regular = 0, walked = 0;
    for (int round = 0; round < 300 && regular < 80; ++round) {
        const std::vector<Axiom> axioms = random_role_set(rng);
        auto p = run_semantics_pipeline(axioms);
        ASSERT_TRUE(p);
        if (!p->semantics.regularity_violations.empty()) continue;
        ++regular;
        const rules::RoleModelIR& model = p->frozen.role_model;
        auto found = ::tarnwick::rules::AutomatonRoles::of(model);
        ASSERT_TRUE(found.ok()) << found.error().message;
        const uint32_t top = p->component(p->roles().top_object_role_id);
        const uint32_t bottom = p->component(p->roles().bottom_object_role_id);
        for (uint32_t role = 0; role < p->role_count(); ++role) {
            const uint32_t component = p->component(role);
            const bool non_simple = std::binary_search(model.non_simple_components.begin(),
                                                       model.non_simple_components.end(), component);
            const rules::RoleAutomatonIR* automaton = found->automaton_of(role);
            if (!non_simple || component == top || component == bottom) {
                EXPECT_EQ(automaton, nullptr) << "round " << round << " role " << role;
                continue;
            }
            ASSERT_NE(automaton, nullptr) << "round " << round << " role " << role;
            EXPECT_EQ(automaton->component_id, component) << "round " << round << " role " << role;
            ++walked;
        }
    }
    EXPECT_GE(regular, 40);
    EXPECT_GT(walked, 20);
}

// The engine's readings along the automata against paths over random graphs:
// a clause that reads an edge of a walked role, forwards or backwards, and
// a negated edge reach exactly the elements that a path whose word the
// inclusions derive joins, whatever its length.
namespace readings {

using rules::Atom;
using rules::CheckedClause;
using rules::CheckedPredicate;
using rules::PredicateKind;
using rules::SortFlag;
using rules::Term;
using rules::Variable;

using Fact = std::tuple<uint32_t, uint32_t, uint32_t>;  // (predicate, first, second); unary: second 0

CheckedPredicate predicate(uint32_t id, PredicateKind kind, size_t arity, std::optional<uint32_t> role = {}) {
    CheckedPredicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts.assign(arity, SortFlag::object);
    p.role_id = role;
    return p;
}

Term x(uint32_t i) { return Variable{i, rules::ProgramSort::object}; }

// Horn saturation by every assignment of the clause's variables over
// `nodes` elements; true when a clause with an empty head fires.
bool saturate(const std::vector<CheckedClause>& clauses, uint32_t nodes, std::set<Fact>& facts) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const CheckedClause& c : clauses) {
            uint32_t variables = 0;
            for (const auto* list : {&c.body, &c.head})
                for (const Atom& a : *list)
                    for (const Term& t : a.arguments) variables = std::max(variables, std::get<Variable>(t).index + 1);
            std::vector<uint32_t> value(variables, 0);
            auto fact_of = [&](const Atom& a) {
                const uint32_t first = value[std::get<Variable>(a.arguments[0]).index];
                const uint32_t second = a.arguments.size() > 1 ? value[std::get<Variable>(a.arguments[1]).index] : 0;
                return Fact{a.predicate_id, first, second};
            };
            for (;;) {
                bool body = true;
                for (const Atom& a : c.body) body = body && facts.count(fact_of(a));
                if (body) {
                    if (c.head.empty()) return true;
                    EXPECT_EQ(c.head.size(), 1u);
                    changed |= facts.insert(fact_of(c.head[0])).second;
                }
                size_t k = 0;
                for (; k < variables; ++k) {
                    if (++value[k] < nodes) break;
                    value[k] = 0;
                }
                if (k == variables) break;
            }
        }
    }
    return false;
}

}  // namespace readings

TEST(RoleAutomata, ReadingsFollowEveryPathTheInclusionsJoin) {
    using namespace readings;
    std::mt19937 rng(24106);
    constexpr uint32_t kNodes = 4;
    constexpr size_t kLongest = 6;
    int readings_checked = 0, joined_far = 0;
    for (int round = 0; round < 300 && readings_checked < 120; ++round) {
        const std::vector<Axiom> axioms = random_role_set(rng);
        auto p = run_semantics_pipeline(axioms);
        ASSERT_TRUE(p);
        if (!p->semantics.regularity_violations.empty()) continue;
        const rules::RoleModelIR& model = p->frozen.role_model;
        auto walked = ::tarnwick::rules::AutomatonRoles::of(model);
        ASSERT_TRUE(walked.ok());
        const Derivation d = derivation_of(*p, axioms);
        const uint32_t roles = p->role_count();
        const uint32_t bottom = p->roles().bottom_object_role_id, top = p->roles().top_object_role_id;
        // A, B, then one edge predicate per role, then the negated edges.
        const uint32_t A = 0, B = 1;
        auto edge = [](uint32_t role) { return 2 + role; };
        auto negated = [&](uint32_t role) { return 2 + roles + role; };
        std::vector<CheckedPredicate> predicates{predicate(A, PredicateKind::concept_, 1),
                                                 predicate(B, PredicateKind::concept_, 1)};
        for (uint32_t k = 0; k < roles; ++k) predicates.push_back(predicate(edge(k), PredicateKind::object_role, 2, k));
        for (uint32_t k = 0; k < roles; ++k)
            predicates.push_back(predicate(negated(k), PredicateKind::negated_object_role, 2, k));
        for (uint32_t target = 0; target < roles; ++target) {
            if (!walked->automaton_of(target)) continue;
            // A random graph of edges (each with its inverse turned round),
            // no edge of the top or bottom role.
            std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> edges;
            for (int k = 0; k < 5; ++k) {
                uint32_t role = static_cast<uint32_t>(rng() % roles);
                if (role == bottom || role == top) continue;
                const uint32_t a = static_cast<uint32_t>(rng() % kNodes), b = static_cast<uint32_t>(rng() % kNodes);
                edges.emplace_back(role, a, b);
                edges.emplace_back(p->roles().inverse_role_ids[role], b, a);
            }
            // Which (from, to) a path of at most kLongest edges joins by a
            // word the inclusions derive for `target`.
            std::set<std::pair<uint32_t, uint32_t>> joined;
            std::function<void(uint32_t, uint32_t, std::vector<uint32_t>&)> walk =
                [&](uint32_t from, uint32_t at, std::vector<uint32_t>& word) {
                    if (!word.empty() && d.derives(target, word)) {
                        joined.insert({from, at});
                        if (word.size() > 2) ++joined_far;
                    }
                    if (word.size() == kLongest) return;
                    for (const auto& [role, a, b] : edges) {
                        if (a != at) continue;
                        word.push_back(role);
                        walk(from, b, word);
                        word.pop_back();
                    }
                };
            for (uint32_t from = 0; from < kNodes; ++from) {
                std::vector<uint32_t> word;
                walk(from, from, word);
            }
            std::set<Fact> graph;
            for (const auto& [role, a, b] : edges) graph.insert({edge(role), a, b});
            const uint32_t start = static_cast<uint32_t>(rng() % kNodes);
            graph.insert({A, start, 0});
            for (const bool forward : {true, false}) {
                CheckedClause c;
                c.body = forward ? rules::AtomList{Atom{A, {x(0)}}, Atom{edge(target), {x(0), x(1)}}}
                                 : rules::AtomList{Atom{edge(target), {x(0), x(1)}}, Atom{A, {x(1)}}};
                c.head = {Atom{B, {forward ? x(1) : x(0)}}};
                c.join_order = {0, 1};
                c.provenance_ids = {0};
                rules::CheckedRuleProgram program{predicates, {c}};
                auto facts = ::tarnwick::rules::read_edges_through_automata(program, model, {}, {});
                ASSERT_TRUE(facts.ok()) << facts.error().message;
                EXPECT_TRUE(facts->empty());
                std::set<Fact> derived = graph;
                EXPECT_FALSE(saturate(program.clauses, kNodes, derived));
                for (uint32_t other = 0; other < kNodes; ++other) {
                    const bool expected = forward ? joined.count({start, other}) : joined.count({other, start});
                    EXPECT_EQ(derived.count({B, other, 0}) != 0, expected)
                        << "round " << round << " target " << target << (forward ? " forward" : " backward")
                        << " element " << other;
                }
                ++readings_checked;
            }
            // The negated edge (start, other) clashes exactly where they are joined.
            for (uint32_t other = 0; other < kNodes; ++other) {
                rules::CheckedRuleProgram program{predicates, {}};
                const rules::GroundAtom negative{negated(target), {rules::IndividualTerm{start},
                                                                   rules::IndividualTerm{other}}, {0}};
                const rules::GroundAtomTable table(std::vector<rules::GroundAtom>{negative});
                auto facts = ::tarnwick::rules::read_edges_through_automata(program, model, {}, table);
                ASSERT_TRUE(facts.ok()) << facts.error().message;
                std::set<Fact> derived = graph;
                for (const rules::GroundAtom& f : *facts) {
                    ASSERT_EQ(f.arguments.size(), 1u);
                    derived.insert({f.predicate_id, std::get<rules::IndividualTerm>(f.arguments[0]).individual_id, 0});
                }
                EXPECT_EQ(saturate(program.clauses, kNodes, derived), joined.count({start, other}) != 0)
                    << "round " << round << " target " << target << " negated edge to " << other;
            }
        }
    }
    EXPECT_GE(readings_checked, 60);
    EXPECT_GT(joined_far, 20);
}

TEST(RoleAutomata, CanonicalShapes) {
    // No axioms: the top automaton reads every role once and loops back.
    auto plain = run_semantics_pipeline({Axiom{AxiomKind::declaration, {Expression{0, false}}, 0}});
    ASSERT_TRUE(plain);
    const uint32_t roles = plain->role_count();
    const uint32_t top_component = plain->hierarchy().top_component_id;
    auto top = std::find_if(plain->automata.automata.begin(), plain->automata.automata.end(),
                            [&](const ObjectRoleAutomaton& a) { return a.target_component_id == top_component; });
    ASSERT_NE(top, plain->automata.automata.end());
    EXPECT_EQ(top->state_count, 2u);
    EXPECT_EQ(top->initial_state, 0u);
    EXPECT_EQ(top->final_states, std::vector<uint32_t>{1});
    std::vector<RoleAutomatonTransition> expected;
    for (uint32_t r = 0; r < roles; ++r) expected.push_back({0, r, 1});
    expected.push_back({1, std::nullopt, 0});
    EXPECT_EQ(top->transitions, expected);
    // In the frozen model too, where epsilon transitions sort last.
    const auto& frozen_top = plain->frozen.role_model.automata;
    ASSERT_FALSE(frozen_top.empty());

    // A transitive role: R –r→ F plus F –ε→ 0.
    auto transitive = run_semantics_pipeline({unary_axiom(AxiomKind::transitive, Expression{0, false})});
    ASSERT_TRUE(transitive);
    const uint32_t r = transitive->role(0);
    auto ra = std::find_if(transitive->automata.automata.begin(), transitive->automata.automata.end(),
                           [&](const ObjectRoleAutomaton& a) { return a.target_component_id == transitive->component(r); });
    ASSERT_NE(ra, transitive->automata.automata.end());
    EXPECT_EQ(ra->state_count, 2u);
    EXPECT_EQ(ra->transitions, (std::vector<RoleAutomatonTransition>{{0, r, 1}, {1, std::nullopt, 0}}));

    // S.R < R: a loop at the initial state reading S before R.
    auto left = run_semantics_pipeline({chain_axiom({Expression{1, false}, Expression{0, false}}, Expression{0, false})});
    ASSERT_TRUE(left);
    const uint32_t lr = left->role(0);
    auto la = std::find_if(left->automata.automata.begin(), left->automata.automata.end(),
                           [&](const ObjectRoleAutomaton& a) { return a.target_component_id == left->component(lr); });
    ASSERT_NE(la, left->automata.automata.end());
    for (const auto& word : std::vector<std::vector<uint32_t>>{{lr}, {left->role(1), lr}, {left->role(1), left->role(1), lr}})
        EXPECT_TRUE(*accept_role_word(*la, word, 1000));
    EXPECT_FALSE(*accept_role_word(*la, std::vector<uint32_t>{lr, left->role(1)}, 1000));
    // Breadth-first numbering: 0 initial; every state numbered once, and the
    // transitions strictly ascending.
    EXPECT_TRUE(validate_role_automaton(*la, roles, std::nullopt).ok());
}

TEST(RoleAutomata, BuilderCountsEveryStateHandedOutAndTrims) {
    RoleAutomataLimits limits;
    limits.max_states = 3;
    RoleNfaBudget budget = make_role_nfa_budget(limits);
    RoleNfaBuilder b;
    const uint32_t i = *add_role_nfa_state(b, budget);
    const uint32_t f = *add_role_nfa_state(b, budget);
    const uint32_t dead = *add_role_nfa_state(b, budget);
    EXPECT_EQ(outcome(add_role_nfa_state(b, budget)), "NATIVE_ENCODED_RESOURCE_LIMIT: role NFA state limit exceeded");
    ASSERT_TRUE(add_role_nfa_transition(b, i, 7, f, budget).ok());
    ASSERT_TRUE(add_role_nfa_transition(b, i, 7, f, budget).ok());  // a repeat
    ASSERT_TRUE(add_role_nfa_transition(b, i, 3, dead, budget).ok());  // reachable, but a dead end
    auto built = build_role_nfa(4, std::move(b), i, f, budget);
    ASSERT_TRUE(built.ok()) << outcome(built);
    EXPECT_EQ(built->state_count, 2u);
    EXPECT_EQ(built->final_states, std::vector<uint32_t>{1});
    EXPECT_EQ(built->transitions, (std::vector<RoleAutomatonTransition>{{0, 7, 1}}));

    // Splicing a finished automaton of k states adds k states and
    // 1 + transitions + finals transitions.
    RoleNfaBudget wide = make_role_nfa_budget({});
    RoleNfaBuilder c;
    const uint32_t ci = *add_role_nfa_state(c, wide);
    const uint32_t cf = *add_role_nfa_state(c, wide);
    ObjectRoleAutomaton copy{9, 3, 0, {2}, {{0, 1, 1}, {1, 2, 2}, {2, std::nullopt, 0}}};
    ASSERT_TRUE(splice_role_automaton(c, copy, ci, cf, wide).ok());
    EXPECT_EQ(c.state_counter, 5u);
    EXPECT_EQ(c.transitions.size(), 1u + 3u + 1u);

    // No path from I to F.
    RoleNfaBuilder e;
    const uint32_t ei = *add_role_nfa_state(e, wide);
    const uint32_t ef = *add_role_nfa_state(e, wide);
    ASSERT_TRUE(add_role_nfa_transition(e, ef, 1, ei, wide).ok());
    EXPECT_EQ(outcome(build_role_nfa(0, std::move(e), ei, ef, wide)),
              "NATIVE_ENCODED_INVARIANT: role NFA has no accepting path");

    // Transitions past the states handed out are refused, by the end they
    // dangle at, whatever else the list holds.
    struct Dangling {
        RoleAutomatonTransition transition;
        const char* message;
    };
    for (const Dangling& d : std::vector<Dangling>{
             {{5, 1, 1}, "NATIVE_ENCODED_INVARIANT: role automaton transition source ID is dangling"},
             {{0, 1, 2}, "NATIVE_ENCODED_INVARIANT: role automaton transition target ID is dangling"},
             {{0, std::nullopt, 9}, "NATIVE_ENCODED_INVARIANT: role automaton transition target ID is dangling"}}) {
        RoleNfaBuilder g;
        const uint32_t gi = *add_role_nfa_state(g, wide);
        const uint32_t gf = *add_role_nfa_state(g, wide);
        ASSERT_TRUE(add_role_nfa_transition(g, gi, 1, gf, wide).ok());
        ASSERT_TRUE(add_role_nfa_transition(g, d.transition.source_state, d.transition.role_id,
                                            d.transition.target_state, wide)
                        .ok());
        EXPECT_EQ(outcome(build_role_nfa(0, std::move(g), gi, gf, wide)), d.message);
    }

    // A production that recurs in the middle is refused.
    RoleNfaBuilder m;
    const uint32_t mi = *add_role_nfa_state(m, wide);
    const uint32_t mf = *add_role_nfa_state(m, wide);
    const std::vector<uint32_t> chain{1, 0, 2};
    EXPECT_EQ(outcome(expand_role_production(m, {}, {}, 0, chain, mi, mf, wide)),
              "NATIVE_ENCODED_INVARIANT: irregular recursive production reached role-NFA construction");
    // A chain whose component has no automaton yet.
    EXPECT_EQ(outcome(expand_role_chain(m, {}, std::vector<uint64_t>{kNoRoleAutomaton}, std::vector<uint32_t>{0}, mi,
                                        mf, wide)),
              "NATIVE_ENCODED_INVARIANT: complex role dependency lacks a completed automaton");
}

// Splicing is the plain sequence of its steps: the state map's bytes, one
// state at a time, the entry transition, each transition of the automaton
// renumbered, one transition from each final state. Spliced through the
// builder primitives one step at a time, the same automaton must leave the
// same builder (capacity included) and the same charges, and every limit
// must pass at exactly what the splice needs and fail one below with the
// message of the step that crosses it.
TEST(RoleAutomata, SpliceMatchesItsStepsOneAtATime) {
    const ObjectRoleAutomaton copy{9, 4, 0, {3}, {{0, 1, 1}, {0, std::nullopt, 2}, {1, 2, 3}, {2, 5, 3}, {3, 4, 0}}};
    // A builder of three states and five transitions (capacity 8), so the
    // spliced transitions grow the list part way.
    // A reused builder starts from storage left by a larger automaton (with
    // transitions still in it) and must be charged as if it were new.
    const auto start = [](RoleNfaBudget& budget, bool reused) {
        RoleNfaBuilder b;
        if (reused) {
            b.transitions.assign(40, RoleAutomatonTransition{7, 7, 7});
            b.transitions.clear();
            b.paid_capacity = 0;
        }
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(add_role_nfa_state(b, budget).ok());
        for (uint32_t r = 0; r < 5; ++r) EXPECT_TRUE(add_role_nfa_transition(b, 0, r, 1, budget).ok());
        return b;
    };
    const auto by_steps = [&](RoleNfaBuilder& b, RoleNfaBudget& budget) -> EncodedStatus {
        TW_TRY_STATUS(lib::charge_owned_bytes(budget.budget, 4 * copy.state_count));
        std::vector<uint32_t> map;
        for (uint32_t k = 0; k < copy.state_count; ++k) {
            TW_TRY_ASSIGN(uint32_t fresh, add_role_nfa_state(b, budget));
            map.push_back(fresh);
        }
        TW_TRY_STATUS(add_role_nfa_transition(b, 0, std::nullopt, map[copy.initial_state], budget));
        for (const auto& t : copy.transitions)
            TW_TRY_STATUS(add_role_nfa_transition(b, map[t.source_state], t.role_id, map[t.target_state], budget));
        for (uint32_t f : copy.final_states) TW_TRY_STATUS(add_role_nfa_transition(b, map[f], std::nullopt, 1, budget));
        return {};
    };
    struct Run {
        std::string outcome;
        std::vector<RoleAutomatonTransition> transitions;
        size_t capacity = 0;
        uint64_t states = 0, work = 0, owned = 0;
    };
    const auto run = [&](RoleNfaBudget budget, bool steps, bool reused = false) {
        RoleNfaBuilder b = start(budget, reused);
        const EncodedStatus status = steps ? by_steps(b, budget) : splice_role_automaton(b, copy, 0, 1, budget);
        const size_t capacity = reused ? static_cast<size_t>(b.paid_capacity.value_or(0)) : b.transitions.capacity();
        return Run{outcome(status), b.transitions, capacity, b.state_counter, budget.budget.work,
                   budget.budget.owned_bytes};
    };
    const RoleNfaBudget roomy = make_role_nfa_budget({});
    const Run reference = run(roomy, true);
    ASSERT_EQ(reference.outcome, "ok");
    const Run spliced = run(roomy, false);
    EXPECT_EQ(spliced.outcome, "ok");
    EXPECT_EQ(spliced.transitions, reference.transitions);
    EXPECT_EQ(spliced.capacity, reference.capacity);
    EXPECT_EQ(spliced.states, reference.states);
    EXPECT_EQ(spliced.work, reference.work);
    EXPECT_EQ(spliced.owned, reference.owned);
    EXPECT_EQ(reference.transitions.size(), 5u + 1u + 5u + 1u);
    for (bool steps : {true, false}) {
        const Run reused = run(roomy, steps, true);
        EXPECT_EQ(reused.outcome, "ok") << steps;
        EXPECT_EQ(reused.transitions, reference.transitions) << steps;
        EXPECT_EQ(reused.capacity, reference.capacity) << steps;
        EXPECT_EQ(reused.work, reference.work) << steps;
        EXPECT_EQ(reused.owned, reference.owned) << steps;
    }

    const std::vector<std::pair<const char*, std::function<void(RoleNfaBudget&, uint64_t)>>> limits = {
        {"work", [&](RoleNfaBudget& b, uint64_t d) { b.budget.work_limit = reference.work - d; }},
        {"owned bytes", [&](RoleNfaBudget& b, uint64_t d) { b.budget.owned_byte_limit = reference.owned - d; }},
        {"states", [&](RoleNfaBudget& b, uint64_t d) { b.max_states = reference.states - d; }},
        {"transitions", [&](RoleNfaBudget& b, uint64_t d) { b.max_transitions = reference.transitions.size() - d; }},
    };
    for (const auto& [name, set] : limits)
        for (uint64_t below : {0, 1}) {
            RoleNfaBudget budget = roomy;
            set(budget, below);
            const Run want = run(budget, true);
            EXPECT_EQ(want.outcome == "ok", below == 0) << name << " " << below << ": " << want.outcome;
            for (const auto& [steps, reused] : {std::pair{false, false}, std::pair{true, true}, std::pair{false, true}}) {
                const Run got = run(budget, steps, reused);
                EXPECT_EQ(got.outcome, want.outcome) << name << " " << below << " " << steps << reused;
                if (below == 0) {
                    EXPECT_EQ(got.transitions, want.transitions) << name;
                    EXPECT_EQ(got.work, want.work) << name;
                    EXPECT_EQ(got.owned, want.owned) << name;
                }
            }
        }
}

// The finished automaton by the plain definition: sort and deduplicate,
// keep the states reachable from I and reaching F, number them breadth-first
// along the sorted transitions, renumber, sort again.
// Source, then role with epsilon (an empty optional) first, then target.
bool reference_less(const RoleAutomatonTransition& a, const RoleAutomatonTransition& b) {
    return std::tie(a.source_state, a.role_id, a.target_state) < std::tie(b.source_state, b.role_id, b.target_state);
}

// Which states the initial state reaches, and which reach the final one,
// by repeating the transitions until nothing changes.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> reference_reach(const std::vector<RoleAutomatonTransition>& ts,
                                                                      uint64_t states, uint32_t initial,
                                                                      uint32_t final_state) {
    std::vector<uint8_t> reach(states, 0), coreach(states, 0);
    reach[initial] = coreach[final_state] = 1;
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& t : ts) {
            if (reach[t.source_state] && !reach[t.target_state]) reach[t.target_state] = 1, changed = true;
            if (coreach[t.target_state] && !coreach[t.source_state]) coreach[t.source_state] = 1, changed = true;
        }
    }
    return {std::move(reach), std::move(coreach)};
}

ObjectRoleAutomaton reference_nfa(uint32_t target, std::vector<RoleAutomatonTransition> ts, uint64_t states,
                                  uint32_t initial, uint32_t final_state) {
    std::sort(ts.begin(), ts.end(), reference_less);
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    const auto [reach, coreach] = reference_reach(ts, states, initial, final_state);
    std::vector<uint32_t> number(states, UINT32_MAX), queue{initial};
    number[initial] = 0;
    for (size_t head = 0; head < queue.size(); ++head)
        for (const auto& t : ts)
            if (t.source_state == queue[head] && reach[t.target_state] && coreach[t.target_state] &&
                number[t.target_state] == UINT32_MAX) {
                number[t.target_state] = static_cast<uint32_t>(queue.size());
                queue.push_back(t.target_state);
            }
    ObjectRoleAutomaton out;
    out.target_component_id = target;
    out.state_count = static_cast<uint32_t>(queue.size());
    out.initial_state = 0;
    out.final_states = {number[final_state]};
    for (const auto& t : ts)
        if (number[t.source_state] != UINT32_MAX && number[t.target_state] != UINT32_MAX)
            out.transitions.push_back({number[t.source_state], t.role_id, number[t.target_state]});
    std::sort(out.transitions.begin(), out.transitions.end(), reference_less);
    out.transitions.erase(std::unique(out.transitions.begin(), out.transitions.end()), out.transitions.end());
    return out;
}

// What building and finishing that automaton charges, by the rules rather
// than by the walks that make it: the builder's states and transitions, its
// list grown to max(2 × length, 4); the sort of the added list; the reversed
// list and its sort; a mark byte and a slot for every state in each walk,
// one unit for each state it reaches; the map, queue and order of the
// numbering, one unit for each useful state; the finished list and its sort,
// and the one final state.
std::pair<uint64_t, uint64_t> reference_nfa_charges(std::vector<RoleAutomatonTransition> ts, uint64_t states,
                                                    uint32_t initial, uint32_t final_state) {
    const uint64_t added = ts.size();
    uint64_t capacity = 0;
    while (capacity < added) capacity = std::max<uint64_t>(4, 2 * capacity);
    std::sort(ts.begin(), ts.end(), reference_less);
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    const auto [reach, coreach] = reference_reach(ts, states, initial, final_state);
    uint64_t reached = 0, coreached = 0, useful = 0, kept = 0;
    for (uint64_t s = 0; s < states; ++s) {
        reached += reach[s];
        coreached += coreach[s];
        useful += reach[s] && coreach[s];
    }
    for (const auto& t : ts)
        kept += reach[t.source_state] && coreach[t.source_state] && reach[t.target_state] && coreach[t.target_state];
    const uint64_t unique = ts.size();
    const uint64_t work = states + added + lib::sort_work_units(added) + lib::sort_work_units(unique) + reached +
                          coreached + useful + lib::sort_work_units(kept);
    const uint64_t owned = 16 * capacity + 16 * unique + 2 * 5 * states + 3 * 4 * states + 16 * unique + 4;
    return {work, owned};
}

TEST(RoleAutomata, FinishedAutomatonIsTheSameWhateverOrderTheTransitionsCameIn) {
    std::mt19937 rng(1215);
    for (int round = 0; round < 60; ++round) {
        const uint32_t states = 2 + rng() % 14;
        std::vector<RoleAutomatonTransition> ts;
        const unsigned n = rng() % 60;
        for (unsigned k = 0; k < n; ++k) {
            std::optional<uint32_t> role;
            if (rng() % 3) role = rng() % 12;  // 10 and 11 next to 1 and 2
            ts.push_back({static_cast<uint32_t>(rng() % states), role, static_cast<uint32_t>(rng() % states)});
            if (rng() % 8 == 0) ts.push_back(ts.back());  // repeats
        }
        ts.push_back({0, 5, 1});  // a path from I to F always exists
        const auto expected = reference_nfa(3, ts, states, 0, 1);
        std::optional<std::pair<uint64_t, uint64_t>> charges;
        for (int shuffle = 0; shuffle < 4; ++shuffle) {
            std::shuffle(ts.begin(), ts.end(), rng);
            RoleNfaBudget budget = make_role_nfa_budget({});
            RoleNfaBuilder b;
            for (uint32_t k = 0; k < states; ++k) ASSERT_TRUE(add_role_nfa_state(b, budget).ok());
            for (const auto& t : ts)
                ASSERT_TRUE(add_role_nfa_transition(b, t.source_state, t.role_id, t.target_state, budget).ok());
            auto built = build_role_nfa(3, std::move(b), 0, 1, budget);
            ASSERT_TRUE(built.ok()) << outcome(built);
            EXPECT_EQ(*built, expected) << "round " << round;
            // What is charged depends on the sizes only, never on the order.
            const std::pair<uint64_t, uint64_t> used{budget.budget.work, budget.budget.owned_bytes};
            EXPECT_EQ(used, reference_nfa_charges(ts, states, 0, 1)) << "round " << round;
            if (charges) {
                EXPECT_EQ(used, *charges);
            }
            charges = used;
        }
    }
}

TEST(RoleAutomata, AcceptanceProbeAnswersAndErrors) {
    auto p = run_semantics_pipeline({sub_axiom(Expression{1, false}, Expression{0, false}),
                                     chain_axiom({Expression{2, false}, Expression{3, false}}, Expression{4, false})});
    ASSERT_TRUE(p);
    const uint32_t roles = p->role_count();
    const uint32_t top = p->roles().top_object_role_id;
    const uint32_t bottom = p->roles().bottom_object_role_id;
    const uint32_t r = p->role(0), s = p->role(1);
    auto accepts = [&](uint32_t target, std::vector<uint32_t> word) {
        return outcome(check_object_role_acceptance(p->automata, p->hierarchy(), target, word)) == "ok"
                   ? *check_object_role_acceptance(p->automata, p->hierarchy(), target, word)
                   : false;
    };
    // R is simple: one-role words through the hierarchy only.
    EXPECT_TRUE(accepts(r, {s}));
    EXPECT_TRUE(accepts(r, {r}));
    EXPECT_FALSE(accepts(s, {r}));
    EXPECT_FALSE(accepts(r, {s, s}));
    EXPECT_FALSE(accepts(r, {}));
    // A bottom role anywhere accepts, for every target.
    EXPECT_TRUE(accepts(s, {r, bottom, r}));
    // Top accepts every non-empty word and rejects the empty one.
    EXPECT_TRUE(accepts(top, {r, s, p->role(3)}));
    EXPECT_FALSE(accepts(top, {}));
    // The chain's super role reads the chain.
    EXPECT_TRUE(accepts(p->role(4), {p->role(2), p->role(3)}));
    EXPECT_FALSE(accepts(p->role(4), {p->role(3), p->role(2)}));

    EXPECT_EQ(outcome(check_object_role_acceptance(p->automata, p->hierarchy(), roles, std::vector<uint32_t>{r})),
              "NATIVE_ENCODED_VIEW_INVALID: object-role acceptance target role ID is outside the role domain");
    EXPECT_EQ(outcome(check_object_role_acceptance(p->automata, p->hierarchy(), r, std::vector<uint32_t>{r, roles})),
              "NATIVE_ENCODED_VIEW_INVALID: object-role acceptance word role ID is outside the role domain");
    ObjectRoleAutomata short_words = p->automata;
    short_words.max_word_length = 2;
    EXPECT_TRUE(check_object_role_acceptance(short_words, p->hierarchy(), r, std::vector<uint32_t>{r, r}).ok());
    EXPECT_EQ(outcome(check_object_role_acceptance(short_words, p->hierarchy(), r, std::vector<uint32_t>{r, r, roles})),
              "NATIVE_ENCODED_RESOURCE_LIMIT: object-role acceptance word exceeds its length limit");
    ObjectRoleAutomata no_work = p->automata;
    no_work.max_work = 1;
    EXPECT_EQ(outcome(check_object_role_acceptance(no_work, p->hierarchy(), top, std::vector<uint32_t>{r})),
              "NATIVE_ENCODED_RESOURCE_LIMIT: role acceptance exceeds its work limit");
    ObjectRoleAutomata unordered = p->automata;
    ASSERT_GE(unordered.automata.size(), 2u);
    std::swap(unordered.automata[0], unordered.automata[1]);
    EXPECT_EQ(outcome(check_object_role_acceptance(unordered, p->hierarchy(), r, std::vector<uint32_t>{r})),
              "NATIVE_ENCODED_INVARIANT: role automata are not canonical by target component");
}

// The stage and the probe read rows, flags and closures by component
// identifiers taken from their inputs; a hand-made input whose identifiers
// are out of range must be refused, not read out of bounds.
TEST(RoleAutomata, OutOfRangeComponentsAreInvariantErrors) {
    auto p = run_semantics_pipeline({sub_axiom(Expression{1, false}, Expression{0, false}),
                                     chain_axiom({Expression{2, false}, Expression{3, false}}, Expression{4, false})});
    ASSERT_TRUE(p);
    const auto& o = p->merged.outputs;
    const uint32_t components = static_cast<uint32_t>(p->hierarchy().object_components.size());
    auto compile = [&](const ObjectRoleHierarchy& h, const ObjectRoleSemantics& s) {
        return outcome(compile_role_automata(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions, h, s));
    };
    struct Case {
        const char* expected;
        std::function<void(ObjectRoleHierarchy&, ObjectRoleSemantics&)> edit;
    };
    const std::vector<Case> cases = {
        {"NATIVE_ENCODED_INVARIANT: role-NFA top component ID is dangling",
         [&](ObjectRoleHierarchy& h, ObjectRoleSemantics&) { h.top_component_id = components; }},
        {"NATIVE_ENCODED_INVARIANT: role-NFA bottom component ID is dangling",
         [&](ObjectRoleHierarchy& h, ObjectRoleSemantics&) { h.bottom_component_id = components + 1; }},
        {"NATIVE_ENCODED_INVARIANT: role-NFA non-simple component ID is dangling",
         [&](ObjectRoleHierarchy&, ObjectRoleSemantics& s) { s.non_simple_components.push_back(components); }},
        {"NATIVE_ENCODED_INVARIANT: role-NFA dependency ID is dangling",
         [&](ObjectRoleHierarchy&, ObjectRoleSemantics& s) { s.dependencies[0].push_back(components + 3); }},
    };
    for (const Case& c : cases) {
        ObjectRoleHierarchy h = p->hierarchy();
        ObjectRoleSemantics s = p->semantics;
        c.edit(h, s);
        EXPECT_EQ(compile(h, s), c.expected);
    }

    // A role left out of every member list and mapped past the components:
    // the member lists agree with the map, so only the range check on the
    // map stands between it and the rows indexed by simple inclusions.
    {
        auto q = run_semantics_pipeline({Axiom{AxiomKind::equivalent_object, {Expression{0, false}, Expression{1, false}}, 0},
                                         sub_axiom(Expression{1, false}, Expression{2, false})});
        ASSERT_TRUE(q);
        ObjectRoleHierarchy h = q->hierarchy();
        const uint32_t moved = std::max(q->role(0), q->role(1));
        auto& members = h.object_components[h.object_component_by_role[moved]];
        ASSERT_EQ(members.size(), 2u);
        members.pop_back();
        h.object_component_by_role[moved] = static_cast<uint32_t>(h.object_components.size()) + 5;
        const auto& qo = q->merged.outputs;
        EXPECT_EQ(outcome(compile_role_automata(qo.roles, qo.simple.simple_inclusions, qo.complex.complex_inclusions,
                                                h, q->semantics)),
                  "NATIVE_ENCODED_INVARIANT: role-NFA object-role component ID is dangling");
    }

    // The probe: the super-component rows are read by the word role's
    // component, the automata by the target's.
    ObjectRoleHierarchy h = p->hierarchy();
    const uint32_t s_role = p->role(1);
    h.object_component_by_role[s_role] = components + 9;
    EXPECT_EQ(outcome(check_object_role_acceptance(p->automata, h, p->role(0), std::vector<uint32_t>{s_role})),
              "NATIVE_ENCODED_INVARIANT: role acceptance object-role component ID is dangling");
    EXPECT_EQ(outcome(check_object_role_acceptance(p->automata, h, s_role, std::vector<uint32_t>{p->role(0)})),
              "NATIVE_ENCODED_INVARIANT: role acceptance object-role component ID is dangling");
}

TEST(RoleModel, DecimalTextOrderAndEpsilonLast) {
    struct Case {
        uint32_t a, b;
        int sign;
    };
    for (const Case& c : std::vector<Case>{{1, 10, -1}, {10, 2, -1}, {100, 2, -1}, {2, 2, 0}, {9, 10, 1},
                                           {0, 1, -1}, {4294967295u, 5, -1}, {7, 70, -1}}) {
        const auto order = compare_decimal_text(c.a, c.b);
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.sign) << c.a << " vs " << c.b;
    }
    rules::RoleAutomatonIR a;
    a.state_count = 12;
    a.final_states = {1};
    a.transitions = {{0, 1, 2}, {0, 1, 10}, {0, 1, 1}, {0, 1, std::nullopt}, {11, 1, 1}, {2, 1, 1}};
    std::sort(a.transitions.begin(), a.transitions.end(), role_model_transition_less);
    const std::vector<rules::RoleTransitionIR> model_order = {{0, 1, 1}, {0, 1, 2}, {0, 1, 10},
                                                              {0, 1, std::nullopt}, {2, 1, 1}, {11, 1, 1}};
    EXPECT_EQ(a.transitions, model_order);
    const std::vector<rules::RoleTransitionIR> serial = {{0, 1, 1}, {11, 1, 1}, {2, 1, 1},
                                                         {0, 1, 10}, {0, 1, 2}, {0, 1, std::nullopt}};
    EXPECT_EQ(role_transitions_in_serial_order(a), serial);
    EXPECT_TRUE(check_role_model_automaton(a, 11, 1).ok());
    EXPECT_EQ(outcome(check_role_model_automaton(a, 10, 1)),
              "NATIVE_ENCODED_INVARIANT: role-model automaton transition is dangling");
    std::swap(a.transitions[2], a.transitions[3]);
    EXPECT_EQ(outcome(check_role_model_automaton(a, 11, 1)),
              "NATIVE_ENCODED_INVARIANT: role-model automaton transitions are not canonical");
    // Out of order and out of range at once: the order is reported.
    EXPECT_EQ(outcome(check_role_model_automaton(a, 10, 1)),
              "NATIVE_ENCODED_INVARIANT: role-model automaton transitions are not canonical");
    std::swap(a.transitions[2], a.transitions[3]);
    for (const auto& edit : std::vector<std::function<void(rules::RoleTransitionIR&)>>{
             [](auto& t) { t.source_state = 12; }, [](auto& t) { t.target_state = 12; }}) {
        rules::RoleAutomatonIR broken = a;
        edit(broken.transitions.back());
        EXPECT_EQ(outcome(check_role_model_automaton(broken, 11, 1)),
                  "NATIVE_ENCODED_INVARIANT: role-model automaton transition is dangling");
    }

    // Frozen from the stages, the epsilon transitions of a state follow its
    // role transitions, and the model passes its canonical check.
    auto p = run_semantics_pipeline({unary_axiom(AxiomKind::transitive, Expression{0, false})});
    ASSERT_TRUE(p);
    ASSERT_TRUE(check_role_model_canonical(p->frozen.role_model, p->frozen.component_count).ok());
    bool saw_epsilon = false;
    for (const auto& automaton : p->frozen.role_model.automata)
        for (size_t i = 1; i < automaton.transitions.size(); ++i) {
            const auto& x = automaton.transitions[i - 1];
            const auto& y = automaton.transitions[i];
            saw_epsilon |= !x.role_id || !y.role_id;
            if (x.source_state == y.source_state) {
                EXPECT_FALSE(!x.role_id && y.role_id);
            }
        }
    EXPECT_TRUE(saw_epsilon);
}

}  // namespace encoded_role_automata_test
}  // namespace tarnwick::encoded::roles::testing

namespace tarnwick::encoded::roles::testing {
namespace encoded_role_automata_test {

// The canonical checks of the frozen model and of the automata record
// refuse each broken invariant with its own message.
// Freezing puts each state's epsilon transitions behind its roles; automata
// handed over in any other order come out the same, and a repeated
// transition is refused.
TEST(RoleModel, FrozenTransitionsWhateverOrderTheyCameIn) {
    auto p = run_semantics_pipeline({unary_axiom(AxiomKind::transitive, Expression{0, false}),
                                     sub_axiom(Expression{1, false}, Expression{0, false})});
    ASSERT_TRUE(p);
    const auto& o = p->merged.outputs;
    const auto freeze = [&](const ObjectRoleAutomata& automata) {
        return freeze_role_model(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                 o.complex.complex_inclusions, p->merged.object_hierarchy.object_components.size(),
                                 p->merged.object_hierarchy.object_component_by_role.size(), p->semantics, automata);
    };
    size_t widest = 0;
    for (size_t k = 0; k < p->automata.automata.size(); ++k)
        if (p->automata.automata[k].transitions.size() > p->automata.automata[widest].transitions.size()) widest = k;
    ASSERT_GE(p->automata.automata.at(widest).transitions.size(), 3u);
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        ObjectRoleAutomata shuffled = p->automata;
        auto& ts = shuffled.automata[widest].transitions;
        std::shuffle(ts.begin(), ts.end(), random);
        auto frozen = freeze(shuffled);
        ASSERT_TRUE(frozen.ok()) << outcome(frozen);
        EXPECT_EQ(frozen->role_model, p->frozen.role_model);
    }
    ObjectRoleAutomata repeated = p->automata;
    auto& ts = repeated.automata[widest].transitions;
    ts.insert(ts.begin() + 1, ts[1]);
    EXPECT_EQ(outcome(freeze(repeated)), "NATIVE_ENCODED_INVARIANT: role-model automaton transitions are not unique");
}

// Freezing checks each copied automaton as it writes it; against a
// reference (a full sort, then the duplicate and range tests in the order
// the canonical check makes them) over random hand-made transition lists,
// some out of order, repeated or dangling, the frozen model or its error is
// the same.
TEST(RoleModel, FrozenRandomTransitionsMatchASortedReference) {
    auto p = run_semantics_pipeline({unary_axiom(AxiomKind::transitive, Expression{0, false}),
                                     sub_axiom(Expression{1, false}, Expression{0, false})});
    ASSERT_TRUE(p);
    const auto& o = p->merged.outputs;
    const uint32_t roles = static_cast<uint32_t>(o.roles.symbols.values.size());
    std::mt19937 random(29);
    int frozen_ok = 0, dangling = 0, repeated = 0;
    for (int round = 0; round < 300; ++round) {
        ObjectRoleAutomata automata = p->automata;
        ASSERT_FALSE(automata.automata.empty());
        auto& a = automata.automata[random() % automata.automata.size()];
        const uint32_t states = a.state_count;
        const bool may_dangle = random() % 4 == 0;
        const auto pick = [&](uint32_t bound) { return static_cast<uint32_t>(random() % (bound + (may_dangle ? 1 : 0))); };
        std::vector<RoleAutomatonTransition> ts;
        const size_t n = random() % 12;
        for (size_t k = 0; k < n; ++k) {
            std::optional<uint32_t> role;
            if (random() % 3 != 0) role = pick(roles);
            ts.push_back({pick(states), role, pick(states)});
        }
        // Most rounds hand over the automata's own order, without repeats.
        if (random() % 3 != 0) {
            std::sort(ts.begin(), ts.end(), role_transition_less);
            ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
        }
        a.transitions = ts;
        std::vector<rules::RoleTransitionIR> expected;
        for (const auto& t : ts) expected.push_back({t.source_state, t.target_state, t.role_id});
        std::sort(expected.begin(), expected.end(), role_model_transition_less);
        const bool unique = std::adjacent_find(expected.begin(), expected.end()) == expected.end();
        bool in_range = true;
        for (const auto& t : expected)
            in_range = in_range && t.source_state < states && t.target_state < states && (!t.role_id || *t.role_id < roles);
        auto frozen = freeze_role_model(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                        o.complex.complex_inclusions,
                                        p->merged.object_hierarchy.object_components.size(),
                                        p->merged.object_hierarchy.object_component_by_role.size(), p->semantics,
                                        automata);
        if (!unique) {
            ++repeated;
            EXPECT_EQ(outcome(frozen), "NATIVE_ENCODED_INVARIANT: role-model automaton transitions are not unique");
        } else if (!in_range) {
            ++dangling;
            EXPECT_EQ(outcome(frozen), "NATIVE_ENCODED_INVARIANT: role-model automaton transition is dangling");
        } else {
            ++frozen_ok;
            ASSERT_TRUE(frozen.ok()) << outcome(frozen);
            rules::RoleModelIR want = p->frozen.role_model;
            for (auto& m : want.automata)
                if (m.component_id == a.target_component_id) m.transitions = expected;
            EXPECT_EQ(frozen->role_model, want);
        }
    }
    EXPECT_GT(frozen_ok, 50);
    EXPECT_GT(dangling, 10);
    EXPECT_GT(repeated, 10);
}

TEST(RoleModel, CanonicalChecksRefuseBrokenRecords) {
    auto p = run_semantics_pipeline({sub_axiom(Expression{1, false}, Expression{0, false}),
                                     chain_axiom({Expression{2, false}, Expression{3, false}}, Expression{0, false}),
                                     unary_axiom(AxiomKind::transitive, Expression{2, false})});
    ASSERT_TRUE(p);
    const uint64_t components = p->frozen.component_count;
    ASSERT_TRUE(check_role_model_canonical(p->frozen.role_model, components).ok());
    ASSERT_GE(p->frozen.role_model.automata.size(), 2u);
    ASSERT_GE(p->frozen.role_model.simple_inclusions.size(), 2u);
    ASSERT_GE(p->frozen.role_model.complex_inclusions.size(), 2u);
    struct ModelCase {
        const char* message;
        std::function<void(rules::RoleModelIR&)> edit;
    };
    const std::vector<ModelCase> model_cases = {
        {"role-model domain dimensions are inconsistent", [](auto& m) { m.inverse_role_ids.pop_back(); }},
        {"role-model inverse map is not an involution",
         [](auto& m) { std::swap(m.inverse_role_ids[0], m.inverse_role_ids[2]); }},
        {"object-role inclusions are not canonical",
         [](auto& m) { std::swap(m.simple_inclusions[0], m.simple_inclusions[1]); }},
        {"data-property inclusions are not canonical",
         [](auto& m) { m.data_inclusions.push_back({m.data_property_count, 0}); }},
        {"complex role-model inclusions are not canonical",
         [](auto& m) { std::swap(m.complex_inclusions[0], m.complex_inclusions[1]); }},
        {"complex role-model inclusion is dangling",
         [](auto& m) { m.complex_inclusions.back().super_role = m.object_role_count; }},
        {"role-model non-simple components are not canonical",
         [&](auto& m) { m.non_simple_components.push_back(static_cast<uint32_t>(components)); }},
        {"role-model top data property ID is dangling", [](auto& m) { m.top_data_property_id = m.data_property_count; }},
        {"role-model automata are not canonical", [](auto& m) { std::swap(m.automata[0], m.automata[1]); }},
        {"role-model automaton header is invalid", [](auto& m) { m.automata[0].final_states = {}; }},
        {"role-model automaton transition is dangling",
         [](auto& m) { m.automata.back().transitions.back().target_state = m.automata.back().state_count; }},
    };
    for (const auto& c : model_cases) {
        rules::RoleModelIR broken = p->frozen.role_model;
        c.edit(broken);
        EXPECT_EQ(outcome(check_role_model_canonical(broken, components)),
                  std::string("NATIVE_ENCODED_INVARIANT: ") + c.message);
    }

    struct AutomataCase {
        const char* message;
        std::function<void(ObjectRoleAutomata&)> edit;
    };
    const std::vector<AutomataCase> automata_cases = {
        {"role-NFA output has an empty domain", [](auto& a) { a.component_count = 0; }},
        {"role-NFA bottom role ID is dangling", [](auto& a) { a.bottom_object_role_id = static_cast<uint32_t>(a.role_count); }},
        {"role-NFA top role ID is dangling", [](auto& a) { a.top_object_role_id = static_cast<uint32_t>(a.role_count); }},
        {"role automaton target component ID is dangling",
         [](auto& a) { a.automata.back().target_component_id = static_cast<uint32_t>(a.component_count); }},
        {"role automaton has no states", [](auto& a) { a.automata[0].state_count = 0; }},
        {"role automaton final states are empty or non-canonical", [](auto& a) { a.automata[0].final_states = {1, 1}; }},
        {"role automaton transitions are not canonical",
         [](auto& a) { std::reverse(a.automata[0].transitions.begin(), a.automata[0].transitions.end()); }},
        {"role automaton transition role ID is dangling",
         [](auto& a) { a.automata[0].transitions.back().role_id = static_cast<uint32_t>(a.role_count); }},
        // The last transition keeps the order with its state raised, so only
        // the range is broken.
        {"role automaton transition source ID is dangling",
         [](auto& a) { a.automata[0].transitions.back().source_state = a.automata[0].state_count; }},
        {"role automaton transition target ID is dangling",
         [](auto& a) { a.automata[0].transitions.back().target_state = a.automata[0].state_count; }},
        // Both faults at once: the order is reported.
        {"role automaton transitions are not canonical",
         [](auto& a) {
             auto& ts = a.automata[0].transitions;
             ts.front().target_state = a.automata[0].state_count;
             std::reverse(ts.begin(), ts.end());
         }},
    };
    for (const auto& c : automata_cases) {
        ObjectRoleAutomata broken = p->automata;
        c.edit(broken);
        EXPECT_EQ(outcome(check_role_automata_output(broken)), std::string("NATIVE_ENCODED_INVARIANT: ") + c.message);
    }
}

}  // namespace encoded_role_automata_test
}  // namespace tarnwick::encoded::roles::testing
