// Role clauses: canonical texts and order, the bounded alpha-canonical order
// and what it does with chains whose numbering and text order disagree,
// merging by rule key, join orders, limits, the output check, and whole
// programs from random property-axiom documents (sliced and whole alike, and
// accepted by the clause-program check).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "encoded/clause_canonical.hpp"
#include "encoded/roles/role_clauses.hpp"
#include "encoded/roles/role_model.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded/slices/document_role_model.hpp"
#include "encoded_role_pipeline_support.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_role_clauses_test {

using rules::Atom;
using rules::AtomList;
using rules::Variable;

Atom atom(uint32_t predicate, std::vector<Variable> args) {
    Atom a;
    a.predicate_id = predicate;
    for (const Variable& v : args) a.arguments.push_back(v);
    return a;
}
Variable x(uint32_t i) { return Variable{i, rules::ProgramSort::object}; }
Variable d(uint32_t i) { return Variable{i, rules::ProgramSort::data}; }

// std::get throws unless the term is a Variable, so the renderers serve variable-only clauses.
// Object variables print as x and data variables as d, followed by the index, as in P0(x0,d1).
std::string render_atom(const Atom& a) {
    std::string out = "P" + std::to_string(a.predicate_id) + "(";
    for (size_t i = 0; i < a.arguments.size(); ++i) {
        const auto& v = std::get<Variable>(a.arguments[i]);
        out += (i ? "," : "") + std::string(v.sort == rules::ProgramSort::data ? "d" : "x") + std::to_string(v.index);
    }
    return out + ")";
}

// An empty head leaves the text ending in the arrow with no space after it, as in "P3(x0,x0) ->".
// The expected strings in the tests below rely on that spelling, and the maps keyed by clause text
// look clauses up by it.
std::string render_clause(const AtomList& body, const AtomList& head) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) out += (i ? ", " : "") + render_atom(body[i]);
    out += " ->";
    for (size_t i = 0; i < head.size(); ++i) out += (i ? ", " : " ") + render_atom(head[i]);
    return out;
}

// Clause IDs are left out, so the line order stands for them: the n-th line is the n-th clause.
// Provenance IDs index the program's provenance table, and join entries are positions in the body,
// not predicate IDs.
std::string render_program(const RoleClauseProgram& p) {
    std::string out;
    for (const rules::DLClause& c : p.clauses) {
        out += render_clause(c.body, c.head) + " | prov";
        for (uint32_t id : c.provenance_ids) out += " " + std::to_string(id);
        out += " | join";
        for (uint32_t id : c.join_order) out += " " + std::to_string(id);
        out += "\n";
    }
    return out;
}

// Filling the 32 bytes with one value makes the byte order of digests the order of their
// arguments: digest(1) comes before digest(2). Tests that expect a certain order of the provenance
// table depend on it.
Sha256Digest digest(uint8_t b) {
    Sha256Digest out;
    out.fill(b);
    return out;
}

// Hand-made role inputs: role 0 top and 1 bottom (both self-inverse), then
// pairs of inverse roles (2, 3), (4, 5), ...; data property 0 bottom and 1
// top.
struct Inputs {
    ObjectRoleSignature roles;
    DataPropertySignature data;
    std::vector<SimpleRoleInclusion> simple;
    std::vector<DataPropertyInclusion> data_inclusions;
    std::vector<ComplexRoleInclusion> complex;
    RoleCharacteristicClashes clashes;

    // Both counts must be at least two, because the top and bottom IDs are 0 and 1 in either
    // domain. IDs equal positions, which the compiler's density check requires.
    explicit Inputs(uint32_t role_count = 6, uint32_t data_count = 2) {
        for (uint32_t i = 0; i < role_count; ++i) {
            roles.symbols.values.push_back(rules::SymbolValue{"r" + std::to_string(i), "", i, false, false});
            // An even role takes the next one as its inverse and an odd role the one before. A
            // last even role without a partner is its own inverse: four roles give 0, 1, 3, 2,
            // while three give 0, 1, 2.
            roles.inverse_role_ids.push_back(i < 2 ? i : (i % 2 == 0 ? (i + 1 < role_count ? i + 1 : i) : i - 1));
        }
        roles.top_object_role_id = 0;
        roles.bottom_object_role_id = 1;
        for (uint32_t i = 0; i < data_count; ++i)
            data.symbols.values.push_back(rules::SymbolValue{"d" + std::to_string(i), "", i, false, false});
        data.bottom_data_property_id = 0;
        data.top_data_property_id = 1;
    }
};

// The fields of the frozen model that role clauses are checked against.
rules::RoleModelIR model_of(const ObjectRoleSignature& roles, const DataPropertySignature& data,
                            const std::vector<SimpleRoleInclusion>& simple,
                            const std::vector<DataPropertyInclusion>& data_inclusions,
                            const std::vector<ComplexRoleInclusion>& complex) {
    rules::RoleModelIR m;
    m.object_role_count = static_cast<uint32_t>(roles.symbols.values.size());
    m.data_property_count = static_cast<uint32_t>(data.symbols.values.size());
    m.top_object_role_id = roles.top_object_role_id;
    m.bottom_object_role_id = roles.bottom_object_role_id;
    m.top_data_property_id = data.top_data_property_id;
    m.bottom_data_property_id = data.bottom_data_property_id;
    m.inverse_role_ids = roles.inverse_role_ids;
    // Simple and data inclusions are copied in input order with their repeats. The order matters:
    // the "simple order" case below swaps two simple inclusions in the model and is refused.
    for (const auto& s : simple) m.simple_inclusions.emplace_back(s.sub_role_id, s.super_role_id);
    for (const auto& s : data_inclusions) m.data_inclusions.emplace_back(s.sub_property_id, s.super_property_id);
    // The set sorts the pairs by chain and then by super-role and drops repeats, so two records
    // that differ only in digest or flags give one entry in the model. Copying the records one for
    // one would make the repeated complex inclusions in the merge tests diverge from the model.
    std::set<std::pair<std::vector<uint32_t>, uint32_t>> pairs;
    for (const auto& c : complex) pairs.insert({c.chain_role_ids, c.super_role_id});
    for (const auto& [chain, super] : pairs) m.complex_inclusions.push_back(rules::ComplexRoleInclusion{chain, super});
    return m;
}

// The model is built from the very inputs being compiled, so a failure here comes from limits or
// from the inputs themselves and not from a disagreement with the model. Tests that need a
// disagreement call compile_role_clauses directly.
EncodedResult<RoleClauseProgram> compile(const Inputs& in, const RoleClauseLimits& limits = {}) {
    return compile_role_clauses(in.roles, in.data, in.simple, in.data_inclusions, in.complex, in.clashes,
                                model_of(in.roles, in.data, in.simple, in.data_inclusions, in.complex), limits);
}

// second stays empty for the kinds that concern one role, such as irreflexive_object. statement
// groups clashes: those with the same kind, roles and statement pool their digests into one
// provenance, while different statements give separate ones.
RoleCharacteristicClash clash(RoleCharacteristicKind kind, uint32_t first, std::optional<uint32_t> second,
                              uint8_t provenance, uint8_t statement) {
    return RoleCharacteristicClash{kind, first, second, digest(provenance), digest(statement)};
}

lib::CompileBudget roomy_budget() {
    // The limits are out of practical reach, yet the budget still counts what is charged. The twin
    // comparison below relies on this when it reads work and owned_bytes.
    return lib::CompileBudget{.stage = &lib::kRoleClauseStage, .work_limit = UINT64_MAX,
                              .owned_byte_limit = UINT64_MAX};
}

// The program beside the model in an otherwise empty clause program.
std::string clause_program_check(const RoleClauseProgram& p, const rules::RoleModelIR& model) {
    rules::ClauseProgram program;
    program.predicates = p.predicates;
    program.clauses = rules::ClauseTable(p.clauses);
    program.provenance.entries = p.provenance;
    program.role_model = model;
    auto checked = rules::check_clause_program(program);
    return checked.ok() ? "" : checked.error().message;
}

// ---- The long chain first ---------------------------------------------------

// Follows a chain's path from the head's first variable: the body must be
// exactly the links in chain order over distinct variables, ending at the
// head's second variable.
void expect_chain_path(const AtomList& body, const AtomList& head, const std::vector<uint32_t>& link_predicates,
                       uint32_t head_predicate) {
    ASSERT_EQ(head.size(), 1u);
    ASSERT_EQ(head[0].predicate_id, head_predicate);
    ASSERT_EQ(body.size(), link_predicates.size());
    uint32_t at = std::get<Variable>(head[0].arguments[0]).index;
    std::set<uint32_t> visited{at};
    // Links may share a predicate, so positions already walked are remembered. The body has as
    // many atoms as there are links and each link takes a fresh position, so a finished walk has
    // used the whole body.
    std::set<size_t> used;
    for (uint32_t link : link_predicates) {
        bool found = false;
        for (size_t i = 0; i < body.size() && !found; ++i) {
            if (used.count(i) || body[i].predicate_id != link) continue;
            if (std::get<Variable>(body[i].arguments[0]).index != at) continue;
            used.insert(i);
            at = std::get<Variable>(body[i].arguments[1]).index;
            // The insertion fails when the walk returns to a variable it has met, so a cycle or a
            // collapsed pair of variables shows up here even if each link was found.
            EXPECT_TRUE(visited.insert(at).second) << "variable repeats along the chain";
            found = true;
        }
        ASSERT_TRUE(found) << "chain link P" << link << " from x" << at << " is missing";
    }
    EXPECT_EQ(std::get<Variable>(head[0].arguments[1]).index, at);
}

bool texts_strictly_ascending(const AtomList& atoms) {
    std::string previous;
    for (size_t i = 0; i < atoms.size(); ++i) {
        std::string text;
        append_variable_atom_text(text, atoms[i]);
        // The comparison is strict, so two equal atoms fail it as well as two in the wrong order.
        // The order is that of the JSON text, in which index 10 comes before index 2.
        if (i > 0 && !(previous < text)) return false;
        previous = text;
    }
    return true;
}

bool first_occurrence_numbered(const AtomList& body, const AtomList& head) {
    std::set<uint32_t> seen;
    uint32_t next = 0;
    for (const AtomList* list : {&body, &head})
        for (const Atom& a : *list)
            for (const auto& t : a.arguments) {
                const uint32_t i = std::get<Variable>(t).index;
                // next is advanced only when an index is new, since the right side of the test is
                // skipped otherwise. P3(x0,x1), P7(x2,x0) meets 0, 1, 2 and passes; P3(x1,x0)
                // fails at its first argument. Sorts are ignored here.
                if (seen.insert(i).second && i != next++) return false;
            }
    return true;
}

TEST(RoleClauses, TwelveRoleChainOfOneRoleCompilesToASortedChain) {
    Inputs in;
    // A chain of twelve links uses thirteen variables. Numbered along the chain, the link from x10
    // to x11 would sort as text before the link from x2 to x3, so the atoms cannot be in text
    // order and carry first-occurrence numbers at once.
    in.complex.push_back(ComplexRoleInclusion{std::vector<uint32_t>(12, 2), 4, digest(9), "", false, false});
    auto program = compile(in);
    ASSERT_TRUE(program.ok()) << program.error().message;
    const rules::DLClause* chain = nullptr;
    for (const auto& c : program->clauses)
        if (c.body.size() == 12) chain = &c;
    ASSERT_NE(chain, nullptr);
    // Roles 2 and 4 have predicates 3 and 5 (data_role 0 is predicate 0).
    expect_chain_path(chain->body, chain->head, std::vector<uint32_t>(12, 3), 5);
    EXPECT_TRUE(texts_strictly_ascending(chain->body));
    // This check and the one before it pin which of the two orders wins when they conflict: the
    // text order is kept and the numbering gives way.
    EXPECT_FALSE(first_occurrence_numbered(chain->body, chain->head));
    EXPECT_TRUE(check_role_clause_output(*program).ok());
    // The engine takes the program as it stands.
    EXPECT_EQ(clause_program_check(*program, model_of(in.roles, in.data, in.simple, in.data_inclusions, in.complex)),
              "");
    auto again = compile(in);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->clauses, program->clauses);
}

TEST(RoleClauses, ChainsWhoseNumberingAndTextOrderDisagreeStillCanonicalise) {
    // Settled chains carry first-occurrence numbers; unsettled ones keep the
    // last pass's text-sorted form. Either way the chain is intact.
    std::mt19937 rng(4211);
    int unsettled = 0, settled = 0;
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 2 to 15 and the link predicates are drawn from 7, 10 and 13, so chains
        // fall on both sides of the point where indices reach two digits. With one kind the atoms
        // differ only in their variables.
        const uint32_t length = 2 + rng() % 14;
        const uint32_t kinds = 1 + rng() % 3;
        std::vector<uint32_t> links;
        AtomList body, head;
        for (uint32_t i = 0; i < length; ++i) {
            links.push_back(7 + 3 * (rng() % kinds));
            body.push_back(atom(links.back(), {x(i), x(i + 1)}));
        }
        head.push_back(atom(2, {x(0), x(length)}));
        auto budget = roomy_budget();
        auto outcome = canonicalize_variable_clause(body, head, UINT64_MAX, budget, kRoleClauseCanonicalWords);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        EXPECT_FALSE(outcome->tautology);
        expect_chain_path(body, head, links, 2);
        EXPECT_TRUE(texts_strictly_ascending(body));
        if (outcome->settled) {
            ++settled;
            EXPECT_TRUE(first_occurrence_numbered(body, head)) << render_clause(body, head);
        } else {
            ++unsettled;
            // Only where first-occurrence numbering cannot hold, and then
            // still numbered densely.
            EXPECT_GE(length, 10u) << render_clause(body, head);
            std::set<uint32_t> indices;
            for (const AtomList* list : {&body, &head})
                for (const Atom& a : *list)
                    for (const auto& t : a.arguments) indices.insert(std::get<Variable>(t).index);
            // A chain of length links joins length + 1 variables. That many distinct indices with
            // the largest equal to length leaves no gap: for a chain of 12 they are exactly 0 to
            // 12.
            EXPECT_EQ(indices.size(), length + 1);
            EXPECT_EQ(*indices.rbegin(), length);
        }
        if (kinds == 1) {
            // A chain of ten has first arguments x0 to x9, whose digits sort as they count. The
            // eleventh link starts at x10, which sorts between x1 and x2, and there the text order
            // and the numbering part.
            EXPECT_EQ(outcome->settled, length <= 10) << "length " << length;
        }
    }
    // Both branches need a fair number of chains, or one half of the test would pass without
    // having run.
    EXPECT_GT(unsettled, 10);
    EXPECT_GT(settled, 10);
}

// ---- Canonical order of single clauses ---------------------------------------

TEST(RoleClauses, CanonicalOrderCases) {
    struct Case {
        const char* name;
        AtomList body, head;
        std::string expected;  // empty: dropped as a tautology
        // The number of renaming passes is part of the expectation: a clause that is already in
        // its final form costs 0 passes, and one that a single renaming settles costs 1.
        uint64_t passes;
    };
    // In the first case the atoms trade places and the variables are numbered again: x1 becomes
    // x0, x2 becomes x1 and x0 becomes x2, which turns P7(x0,x1), P3(x1,x2) -> P9(x0,x2) into the
    // expected text. Where the arguments agree, the predicate's decimal digits decide, so P10
    // precedes P9.
    const std::vector<Case> cases = {
        {"chain over predicates 7, 3, 9", {atom(7, {x(0), x(1)}), atom(3, {x(1), x(2)})}, {atom(9, {x(0), x(2)})},
         "P3(x0,x1), P7(x2,x0) -> P9(x2,x1)", 1},
        {"asymmetry as it stands", {atom(4, {x(0), x(1)}), atom(4, {x(1), x(0)})}, {}, "P4(x0,x1), P4(x1,x0) ->", 0},
        {"inverse as it stands", {atom(4, {x(0), x(1)})}, {atom(4, {x(1), x(0)})}, "P4(x0,x1) -> P4(x1,x0)", 0},
        {"predicates by decimal text", {atom(9, {x(0), d(1)}), atom(10, {x(0), d(1)})}, {},
         "P10(x0,d1), P9(x0,d1) ->", 1},
        {"head repeats a body atom", {atom(4, {x(0), x(1)})}, {atom(4, {x(0), x(1)})}, "", 0},
        {"body repeats an atom", {atom(4, {x(0), x(1)}), atom(4, {x(0), x(1)})}, {}, "P4(x0,x1) ->", 0},
    };
    // The case is copied because the call rewrites its atom lists in place; a repeated body atom,
    // for instance, collapses into one there.
    for (Case c : cases) {
        auto budget = roomy_budget();
        auto outcome = canonicalize_variable_clause(c.body, c.head, UINT64_MAX, budget, kRoleClauseCanonicalWords);
        ASSERT_TRUE(outcome.ok()) << c.name;
        EXPECT_TRUE(outcome->settled) << c.name;
        EXPECT_EQ(outcome->passes, c.passes) << c.name;
        if (c.expected.empty())
            EXPECT_TRUE(outcome->tautology) << c.name;
        else
            EXPECT_EQ(render_clause(c.body, c.head), c.expected) << c.name;
    }
}

// A clause of at most one atom a side whose variables already stand in
// first-occurrence order is finished after one charged pass without being
// renamed; any other goes through the renaming passes. Each random clause is
// canonicalised as drawn and as a twin whose variables are moved up by five
// (never in first-occurrence order): both must reach the same form, and
// where the drawn clause needed no renaming the twin must cost more.
TEST(RoleClauses, OneAtomSidesInOrderKeepTheFormTheirTwinsReach) {
    std::mt19937 rng(5123);
    // Index 10 is there for its two digits, which sort as text before 2 and 3.
    const uint32_t kIndices[] = {0, 1, 2, 3, 10};
    int in_order = 0;
    for (int round = 0; round < 400; ++round) {
        AtomList body, head, twin_body, twin_head;
        for (AtomList* side : {&body, &head}) {
            // Leaving here drops the head in about a quarter of the rounds. The body is made first
            // and so is present in each round, which the reads of body[0] below need.
            if (side == &head && rng() % 4 == 0) break;
            std::vector<Variable> args, twin_args;
            const unsigned arity = rng() % 4;
            for (unsigned k = 0; k < arity; ++k) {
                const uint32_t index = round % 2 ? kIndices[rng() % 5] : k;  // half of them in order
                const Variable v = rng() % 3 ? x(index) : d(index);
                args.push_back(v);
                // The twin keeps the sort and moves the index, so the two clauses differ by a
                // renaming only. Since its lowest possible index is 5, it cannot begin at 0 as
                // first-occurrence numbering demands.
                twin_args.push_back(Variable{v.index + 5, v.sort});
            }
            // Body and head draw from twelve predicates independently, so the same atom can land
            // on both sides and make a tautology. The twin must then be one too, and there is no
            // final form to compare.
            const uint32_t predicate = rng() % 12;
            side->push_back(atom(predicate, args));
            (side == &body ? twin_body : twin_head).push_back(atom(predicate, twin_args));
        }
        auto budget = roomy_budget();
        auto outcome = canonicalize_variable_clause(body, head, UINT64_MAX, budget, kRoleClauseCanonicalWords);
        auto twin_budget = roomy_budget();
        auto twin = canonicalize_variable_clause(twin_body, twin_head, UINT64_MAX, twin_budget,
                                                 kRoleClauseCanonicalWords);
        ASSERT_TRUE(outcome.ok() && twin.ok());
        const std::string drawn = render_clause(body, head);
        EXPECT_EQ(outcome->tautology, twin->tautology) << drawn;
        EXPECT_TRUE(outcome->settled && twin->settled) << drawn;
        if (outcome->tautology) continue;
        EXPECT_EQ(drawn, render_clause(twin_body, twin_head));
        EXPECT_TRUE(first_occurrence_numbered(body, head)) << drawn;
        const bool has_variables = !body[0].arguments.empty() || (!head.empty() && !head[0].arguments.empty());
        // Without variables the twin is the same clause and costs the same, so the strict cost
        // comparison would fail.
        if (!has_variables) continue;
        EXPECT_GE(twin->passes, 1u) << drawn;
        // A drawn clause that needed passes was itself renamed, so its cost says nothing about the
        // shortcut.
        if (outcome->passes > 0) continue;
        // Drawn in order: the twin pays for its renaming on top.
        ++in_order;
        EXPECT_LT(budget.work, twin_budget.work) << drawn;
        EXPECT_LT(budget.owned_bytes, twin_budget.owned_bytes) << drawn;
    }
    EXPECT_GT(in_order, 100);
}

TEST(RoleClauses, TextsAndRuleKeysAreTheCanonicalJson) {
    // Object keys stand in alphabetical order and no whitespace is written. Since arguments come
    // first in the text, atoms sort by their variables before their predicate ID.
    auto text = role_atom_text(atom(3, {x(0), x(1)}));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              R"({"arguments":[{"index":0,"schema_version":1,"sort":"object","type":"Variable"},)"
              R"({"index":1,"schema_version":1,"sort":"object","type":"Variable"}],"predicate_id":3,"schema_version":1,"type":"Atom"})");
    const AtomList body{atom(3, {x(0), x(1)})};
    auto key = role_clause_rule_key(body, {});
    ASSERT_TRUE(key.ok());
    // The key is made of body and head alone. Provenance and join order stay out of it, which is
    // why clauses from different sources merge when their atoms agree.
    EXPECT_EQ(*key, R"({"body":[)" + *text + R"(],"head":[]})");
    Atom individual;
    individual.predicate_id = 1;
    individual.arguments.push_back(rules::IndividualTerm{4});
    // role_atom_text refuses a term that is not a variable, while append_atom_text further down
    // renders individuals and data constants too.
    auto rejected = role_atom_text(individual);
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().message, "role-clause canonical atom is not variable-only");
    EXPECT_EQ(rejected.error().code, "NATIVE_ENCODED_INVARIANT");

    // The shared text of the other term forms, for the clause stages that
    // carry constants.
    Atom constants;
    constants.predicate_id = 12;
    constants.arguments.push_back(rules::IndividualTerm{4});
    constants.arguments.push_back(rules::DataConstant{7, 21});
    std::string constant_text;
    append_atom_text(constant_text, constants);
    EXPECT_EQ(constant_text,
              R"({"arguments":[{"individual_id":4,"schema_version":1,"type":"IndividualTerm"},)"
              R"({"data_identity_id":21,"schema_version":1,"source_literal_id":7,"type":"DataConstant"}],)"
              R"("predicate_id":12,"schema_version":1,"type":"Atom"})");

    // The engine renders checked atoms (flag-encoded sorts) the same way.
    for (const Atom& a : {constants, atom(10, {x(3), d(12)}), atom(0, {d(0)})}) {
        // The atoms are chosen for their constants, a two-digit index and a lone argument. Whole
        // strings are compared, so a difference of one byte between the two writers fails.
        auto checked = rules::native_atom_from_ir(a);
        ASSERT_TRUE(checked.ok());
        std::string ours;
        append_atom_text(ours, a);
        EXPECT_EQ(ours, rules::render_rule_atom_json(*checked));
    }

    // The numbers are compared as decimal strings: "1" is a prefix of "10" and comes first, "10"
    // precedes "2", and the largest uint32_t precedes 5 because the digit 4 is less than 5.
    EXPECT_TRUE(compare_decimal_text(1, 10) < 0);
    EXPECT_TRUE(compare_decimal_text(10, 2) < 0);
    EXPECT_TRUE(compare_decimal_text(7, 7) == 0);
    EXPECT_TRUE(compare_decimal_text(4294967295u, 5) < 0);
}

TEST(RoleClauses, JoinOrders) {
    std::vector<rules::Predicate> predicates(4);
    for (uint32_t i = 0; i < 4; ++i) {
        predicates[i].predicate_id = i;
        predicates[i].kind = rules::PredicateKind::object_role;
    }
    auto budget = roomy_budget();
    // A(x0,x1), B(x2,x3), C(x1,x2): A has the smallest text, then C shares x1.
    auto order = plan_role_join_order({atom(0, {x(0), x(1)}), atom(1, {x(2), x(3)}), atom(2, {x(1), x(2)})},
                                      predicates, budget);
    ASSERT_TRUE(order.ok());
    // After A the atom C shares x1, while B shares nothing yet; once C is placed, B is joined
    // through x2. The entries are body positions, giving 0, 2, 1.
    EXPECT_EQ(std::vector<uint32_t>(order->begin(), order->end()), (std::vector<uint32_t>{0, 2, 1}));
    // Isolated atoms of one arity: atom-text order (predicate 10 before 2 in text).
    std::vector<rules::Predicate> many(11, predicates[0]);
    // Eleven table entries make predicate ID 10 valid. The result 1, 0 holds positions: the atom
    // at position 1 has predicate 10, whose text sorts before 2.
    auto isolated = plan_role_join_order({atom(2, {x(0), x(1)}), atom(10, {x(0), x(1)})}, many, budget);
    ASSERT_TRUE(isolated.ok());
    EXPECT_EQ(std::vector<uint32_t>(isolated->begin(), isolated->end()), (std::vector<uint32_t>{1, 0}));
    // Four predicates have IDs 0 to 3, so 4 is the first ID outside the table and is reported as
    // an error.
    auto dangling = plan_role_join_order({atom(4, {x(0), x(1)})}, predicates, budget);
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message, "join predicate ID is dangling");
}

// ---- Whole programs ------------------------------------------------------------

TEST(RoleClauses, SmallProgramByteForByte) {
    Inputs in(4, 2);  // roles 0 top, 1 bottom, 2 and 3 inverse; data 0 bottom, 1 top
    in.simple.push_back(SimpleRoleInclusion{2, 3, digest(1), false});
    in.complex.push_back(ComplexRoleInclusion{{2, 2}, 2, digest(2), "", false, false});
    in.clashes.clashes.push_back(clash(RoleCharacteristicKind::irreflexive_object, 2, std::nullopt, 3, 3));
    auto program = compile(in);
    ASSERT_TRUE(program.ok()) << program.error().message;
    // One data predicate and four object roles: role i becomes predicate i + 1. The top data
    // property gets no predicate because no data axiom here names it.
    ASSERT_EQ(program->predicates.size(), 5u);
    EXPECT_EQ(program->predicates[0].kind, rules::PredicateKind::data_role);
    EXPECT_EQ(program->predicates[0].argument_sorts, (std::vector<rules::ProgramSort>{rules::ProgramSort::object, rules::ProgramSort::data}));
    for (uint32_t i = 1; i < 5; ++i) {
        EXPECT_EQ(program->predicates[i].kind, rules::PredicateKind::object_role);
        EXPECT_EQ(program->predicates[i].role_id, i - 1);
    }
    // The lines follow the text order of the rule keys, in which arguments weigh first. P3(x0,x0)
    // leads through its second index 0; P0(x0,d1) comes before the remaining clauses because
    // "data" sorts before "object"; P3(x0,x1), P3(x1,x2) precedes the clauses whose body is
    // P3(x0,x1) alone because a comma sorts before a closing bracket.
    EXPECT_EQ(render_program(*program),
              "P3(x0,x0) -> | prov 2 | join 0\n"
              "P0(x0,d1) -> | prov 3 | join 0\n"
              "P1(x0,x1) -> P1(x1,x0) | prov 3 | join 0\n"
              "P2(x0,x1) -> | prov 3 | join 0\n"
              "P2(x0,x1) -> P2(x1,x0) | prov 3 | join 0\n"
              "P3(x0,x1), P3(x1,x2) -> P3(x0,x2) | prov 1 | join 0 1\n"
              "P3(x0,x1) -> P4(x0,x1) | prov 0 | join 0\n"
              "P3(x0,x1) -> P4(x1,x0) | prov 3 | join 0\n"
              "P4(x0,x1) -> P3(x1,x0) | prov 3 | join 0\n");
    // Provenance IDs follow the digest order: digest(1), digest(2), digest(3), then the built-in
    // one, whose first byte is 0x06. Hence the simple inclusion has ID 0, and the inverse and
    // bottom clauses share ID 3.
    ASSERT_EQ(program->provenance.size(), 4u);
    const ClauseProvenance builtins = builtin_clause_provenance();
    // The digest is pinned to a literal because the other checks compare with
    // builtin_clause_provenance itself and would follow a changed value without notice.
    EXPECT_EQ(common::hex_lower(builtins.source_sha256.at(0)),
              "066868c98cef9653fbc7c6834c4abe5471422b9639dc1082a817f9789aab1723");
    EXPECT_EQ(program->provenance[3].source_sha256, builtins.source_sha256);
    EXPECT_TRUE(program->provenance[3].generated);
    EXPECT_FALSE(program->provenance[0].generated);
    EXPECT_EQ(program->provenance[0].source_sha256, std::vector<Sha256Digest>{digest(1)});
    EXPECT_EQ(program->max_manifest_bytes, RoleClauseLimits{}.max_manifest_bytes);
    EXPECT_GT(program->work_units_used, 0u);
    EXPECT_EQ(clause_program_check(*program, model_of(in.roles, in.data, in.simple, in.data_inclusions, in.complex)),
              "");
}

TEST(RoleClauses, DataPropertiesAndDecimalPredicateOrder) {
    Inputs in(12, 4);  // roles 0..11; data 0 bottom, 1 top, 2 and 3
    in.data_inclusions.push_back(DataPropertyInclusion{2, 1, digest(1), false});
    in.data_inclusions.push_back(DataPropertyInclusion{3, 3, digest(2), false});  // into itself: no clause
    in.clashes.clashes.push_back(clash(RoleCharacteristicKind::disjoint_data, 0, 3, 4, 4));
    auto program = compile(in);
    ASSERT_TRUE(program.ok()) << program.error().message;
    // Reading kind and role together shows both rules of the predicate table: data properties come
    // before object roles, and within a kind the role IDs sort by decimal text. Role 10 is
    // therefore predicate 6 and role 2 is predicate 8.
    std::vector<std::string> order;
    for (const auto& p : program->predicates)
        order.push_back((p.kind == rules::PredicateKind::data_role ? "d" : "r") + std::to_string(*p.role_id));
    // Data 3 is retained through the clash only; the top through the inclusion.
    EXPECT_EQ(order, (std::vector<std::string>{"d0", "d1", "d2", "d3", "r0", "r1", "r10", "r11", "r2", "r3", "r4",
                                               "r5", "r6", "r7", "r8", "r9"}));
    // Without any data axiom only the bottom data property stays.
    Inputs bare(3, 3);
    auto small = compile(bare);
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->predicates[0].kind, rules::PredicateKind::data_role);
    EXPECT_EQ(small->predicates[0].role_id, 0u);
    EXPECT_EQ(small->predicates[1].kind, rules::PredicateKind::object_role);
    // The self-inverse role 2 gives one inverse clause, the top and bottom
    // one each, and the two bottom clauses: five in all.
    EXPECT_EQ(small->clauses.size(), 5u);
}

TEST(RoleClauses, EqualRuleKeysMergeWithTheirProvenances) {
    Inputs in(6, 2);
    // Two clashes of one statement differing in provenance: one clause, one
    // provenance listing both digests.
    in.clashes.clashes.push_back(clash(RoleCharacteristicKind::disjoint_object, 2, 4, 5, 9));
    in.clashes.clashes.push_back(clash(RoleCharacteristicKind::disjoint_object, 2, 4, 6, 9));
    // The same kind and roles under two statements: one clause, two provenances.
    in.clashes.clashes.push_back(clash(RoleCharacteristicKind::irreflexive_object, 3, std::nullopt, 7, 10));
    in.clashes.clashes.push_back(clash(RoleCharacteristicKind::irreflexive_object, 3, std::nullopt, 8, 11));
    // The same clause from two sources with one provenance: that provenance once.
    in.simple.push_back(SimpleRoleInclusion{2, 4, digest(1), false});
    in.complex.push_back(ComplexRoleInclusion{{2, 4}, 5, digest(1), "", false, false});
    // The repeat differs from the record before it in one flag only, and the flag leaves no trace
    // in the result. model_of likewise folds the two records into one pair.
    in.complex.push_back(ComplexRoleInclusion{{2, 4}, 5, digest(1), "", true, false});
    auto program = compile(in);
    ASSERT_TRUE(program.ok()) << program.error().message;
    // The outer list holds one item for each provenance ID of the clause and the inner one the
    // digests of that provenance, so one provenance with two digests and two provenances with one
    // digest look different. Looking up a clause that is absent yields an empty list, which fails
    // the comparison.
    std::map<std::string, std::vector<std::vector<Sha256Digest>>> by_clause;
    for (const auto& c : program->clauses)
        for (uint32_t id : c.provenance_ids)
            by_clause[render_clause(c.body, c.head)].push_back(program->provenance[id].source_sha256);
    // Roles 2, 3, 4, 5 have predicates 3, 4, 5, 6 (data 0 is predicate 0).
    EXPECT_EQ(by_clause["P3(x0,x1), P5(x0,x1) ->"],
              (std::vector<std::vector<Sha256Digest>>{{digest(5), digest(6)}}));
    EXPECT_EQ(by_clause["P4(x0,x0) ->"],
              (std::vector<std::vector<Sha256Digest>>{{digest(7)}, {digest(8)}}));
    EXPECT_EQ(by_clause["P3(x0,x1), P5(x1,x2) -> P6(x0,x2)"],
              (std::vector<std::vector<Sha256Digest>>{{digest(1)}}));
    EXPECT_EQ(by_clause["P3(x0,x1) -> P5(x0,x1)"], (std::vector<std::vector<Sha256Digest>>{{digest(1)}}));
}

// Chains long enough that their merge keys fill the packed words, alike
// in their first atoms and different only in the last body atom or the
// head: they are told apart (and equal ones merged) by the whole clause,
// beside short clauses whose keys fit, and come out in rule-key order.
TEST(RoleClauses, LongChainsAlikeInTheirFirstAtomsMergeAndOrderByTheWholeClause) {
    Inputs in(12, 2);
    // Five links over role 2 give these chains a common start; the sixth link or the head tells
    // them apart. Of the six chain records the first two differ in digest alone, so five clauses
    // remain.
    const std::vector<uint32_t> prefix(5, 2);
    const auto chain = [&](uint32_t last) {
        std::vector<uint32_t> c = prefix;
        c.push_back(last);
        return c;
    };
    in.complex.push_back(ComplexRoleInclusion{chain(3), 4, digest(1), "", false, false});
    in.complex.push_back(ComplexRoleInclusion{chain(3), 4, digest(2), "", false, false});
    in.complex.push_back(ComplexRoleInclusion{chain(3), 5, digest(3), "", false, false});
    in.complex.push_back(ComplexRoleInclusion{chain(5), 4, digest(4), "", false, false});
    in.complex.push_back(ComplexRoleInclusion{chain(10), 4, digest(5), "", false, false});
    in.complex.push_back(ComplexRoleInclusion{chain(11), 10, digest(6), "", false, false});
    in.simple.push_back(SimpleRoleInclusion{2, 10, digest(7), false});
    auto program = compile(in);
    ASSERT_TRUE(program.ok()) << program.error().message;
    EXPECT_TRUE(check_role_clause_output(*program).ok());
    std::vector<std::string> keys;
    std::map<std::string, size_t> provenances_of_chains;
    for (const auto& c : program->clauses) {
        auto key = role_clause_rule_key(c.body, c.head);
        ASSERT_TRUE(key.ok());
        keys.push_back(*key);
        if (c.body.size() == 6) provenances_of_chains[render_clause(c.body, c.head)] = c.provenance_ids.size();
    }
    // The strict comparison also rules out a repeated key, so two equal clauses left unmerged
    // would fail here.
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]) << "clause " << i;
    // Five distinct chains; the two sources of the first share one clause.
    ASSERT_EQ(provenances_of_chains.size(), 5u);
    size_t merged = 0;
    // Exactly one chain may carry two provenances. Merging by the first atoms alone would pool
    // more sources and leave fewer than five chains.
    for (const auto& [text, count] : provenances_of_chains) merged += count == 2 ? 1 : 0;
    EXPECT_EQ(merged, 1u);
    EXPECT_EQ(clause_program_check(*program, model_of(in.roles, in.data, in.simple, in.data_inclusions, in.complex)),
              "");
}

// Digests that agree in their first bytes and differ only further on, and
// provenances that share a first digest but not the rest, must still come
// out as distinct table entries in the provenance order, each clause pointing
// at its own.
TEST(RoleClauses, ProvenancesAlikeInTheirFirstBytesStayDistinctAndOrdered) {
    const auto near_digest = [](uint8_t last) {
        // Only the last of the 32 bytes varies, so a comparison that stopped at a leading part
        // would take these digests for equal.
        Sha256Digest out = digest(0x42);
        out[31] = last;
        return out;
    };
    Inputs in(12, 2);
    // Inserted against the order, so the table's order is the sort's work.
    in.simple.push_back(SimpleRoleInclusion{2, 4, near_digest(9), false});
    in.simple.push_back(SimpleRoleInclusion{6, 8, near_digest(3), false});
    in.simple.push_back(SimpleRoleInclusion{3, 5, near_digest(9), false});
    in.simple.push_back(SimpleRoleInclusion{7, 9, near_digest(5), false});
    // Two clashes of one statement: a provenance of two digests whose first is
    // a simple inclusion's whole provenance.
    in.clashes.clashes.push_back(RoleCharacteristicClash{RoleCharacteristicKind::disjoint_object, 2, 6,
                                                         near_digest(3), digest(1)});
    // Both clashes carry statement digest(1), so they give one provenance with the digests ending
    // in 3 and 7. It starts like the one-digest provenance of the inclusion from 6 to 8, and the
    // shorter list must come first.
    in.clashes.clashes.push_back(RoleCharacteristicClash{RoleCharacteristicKind::disjoint_object, 2, 6,
                                                         near_digest(7), digest(1)});
    auto program = compile(in);
    ASSERT_TRUE(program.ok()) << program.error().message;
    std::vector<std::vector<Sha256Digest>> table;
    for (const auto& entry : program->provenance) table.push_back(entry.source_sha256);
    // The built-in provenance sits wherever its digest falls; the others
    // follow the byte order, a one-digest list before the longer list it
    // starts.
    std::vector<std::vector<Sha256Digest>> expected = {{near_digest(3)},
                                                       {near_digest(3), near_digest(7)},
                                                       {near_digest(5)},
                                                       {near_digest(9)}};
    std::vector<std::vector<Sha256Digest>> ours;
    for (const auto& entry : table)
        if (entry != builtin_clause_provenance().source_sha256) ours.push_back(entry);
    EXPECT_EQ(ours, expected);
    std::map<std::string, std::vector<std::vector<Sha256Digest>>> by_clause;
    for (const auto& c : program->clauses)
        for (uint32_t id : c.provenance_ids)
            by_clause[render_clause(c.body, c.head)].push_back(program->provenance[id].source_sha256);
    // Predicates are numbered in decimal-text order of roles: read them off.
    std::map<uint32_t, uint32_t> predicate_of;
    // With twelve roles and one data predicate, roles 10 and 11 come before role 2, so role 2 is
    // predicate 5 and role 4 is predicate 7. inclusion(2, 4) thus reads "P5(x0,x1) -> P7(x0,x1)".
    for (const auto& p : program->predicates)
        if (p.kind == rules::PredicateKind::object_role) predicate_of[*p.role_id] = p.predicate_id;
    const auto inclusion = [&](uint32_t sub, uint32_t super) {
        return "P" + std::to_string(predicate_of[sub]) + "(x0,x1) -> P" + std::to_string(predicate_of[super]) +
               "(x0,x1)";
    };
    EXPECT_EQ(by_clause[inclusion(2, 4)], (std::vector<std::vector<Sha256Digest>>{{near_digest(9)}}));
    EXPECT_EQ(by_clause[inclusion(3, 5)], (std::vector<std::vector<Sha256Digest>>{{near_digest(9)}}));
    EXPECT_EQ(by_clause[inclusion(6, 8)], (std::vector<std::vector<Sha256Digest>>{{near_digest(3)}}));
    EXPECT_EQ(by_clause[inclusion(7, 9)], (std::vector<std::vector<Sha256Digest>>{{near_digest(5)}}));
}

// Records that carry one digest share a provenance, next to each other or
// not; a record whose digest is the built-in one but which is no built-in
// keeps a provenance of its own, apart from the built-in clauses' one.
TEST(RoleClauses, OneDigestIsOneProvenanceAndTheBuiltInFlagSetsItApart) {
    const Sha256Digest builtin = builtin_clause_provenance().source_sha256.at(0);
    Inputs in(12, 2);
    // First, so that the built-in provenance is the one made just before.
    in.simple.push_back(SimpleRoleInclusion{6, 8, builtin, false});
    in.simple.push_back(SimpleRoleInclusion{2, 4, digest(1), false});
    in.simple.push_back(SimpleRoleInclusion{3, 5, digest(1), false});
    // With the flag set, this record equals the built-in provenance in both digest and flag, so it
    // joins the entry of the inverse and bottom clauses. That leaves four table entries although
    // six records and the built-ins went in.
    in.simple.push_back(SimpleRoleInclusion{7, 9, builtin, true});
    in.simple.push_back(SimpleRoleInclusion{2, 6, digest(2), false});
    // This record repeats digest(1) after others have come between, so sharing may not depend on
    // looking at the preceding record alone.
    in.simple.push_back(SimpleRoleInclusion{3, 7, digest(1), false});
    auto program = compile(in);
    ASSERT_TRUE(program.ok()) << program.error().message;
    using Entry = std::pair<std::vector<Sha256Digest>, bool>;
    std::vector<Entry> table;
    for (const auto& entry : program->provenance) table.emplace_back(entry.source_sha256, entry.generated);
    const std::vector<Sha256Digest> one{digest(1)}, two{digest(2)}, b{builtin};
    std::vector<Entry> expected = {{one, false}, {two, false}, {b, false}, {b, true}};
    // Sorting with compare_clause_provenance leaves the relative place of the two entries with the
    // built-in digest to that function. The test pins which entries exist and that the table obeys
    // the order.
    std::sort(expected.begin(), expected.end(), [](const Entry& x, const Entry& y) {
        return compare_clause_provenance(x.first, x.second, y.first, y.second) < 0;
    });
    EXPECT_EQ(table, expected);
    std::map<uint32_t, uint32_t> predicate_of;
    for (const auto& p : program->predicates)
        if (p.kind == rules::PredicateKind::object_role) predicate_of[*p.role_id] = p.predicate_id;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<Entry>> by_inclusion;
    for (const auto& c : program->clauses) {
        if (c.body.size() != 1 || c.head.size() != 1) continue;
        const auto& head_args = c.head[0].arguments;
        // An inverse clause such as P1(x0,x1) -> P1(x1,x0) also has one atom a side, but its head
        // starts with x1. The head of an inclusion keeps x0 first.
        if (std::get<Variable>(head_args[0]).index != 0) continue;  // inverse clauses
        for (uint32_t id : c.provenance_ids)
            by_inclusion[{c.body[0].predicate_id, c.head[0].predicate_id}].push_back(table.at(id));
    }
    const auto of = [&](uint32_t sub, uint32_t super) {
        return by_inclusion[{predicate_of[sub], predicate_of[super]}];
    };
    EXPECT_EQ(of(2, 4), (std::vector<Entry>{{one, false}}));
    EXPECT_EQ(of(3, 5), (std::vector<Entry>{{one, false}}));
    EXPECT_EQ(of(3, 7), (std::vector<Entry>{{one, false}}));
    EXPECT_EQ(of(2, 6), (std::vector<Entry>{{two, false}}));
    EXPECT_EQ(of(6, 8), (std::vector<Entry>{{b, false}}));
    EXPECT_EQ(of(7, 9), (std::vector<Entry>{{b, true}}));
}

// The pool's ranks against the provenance order itself: over random pools
// whose digests share their leading bytes (so runs of one leading word hold
// different provenances), whose lists repeat and extend one another, and
// whose flags differ, two entries share a rank exactly when they are equal,
// and ranks ascend exactly as compare_clause_provenance does.
TEST(RoleClauses, ProvenanceRanksFollowTheProvenanceOrder) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 200; ++round) {
        RoleProvenancePool pool;
        const auto random_digest = [&] {
            Sha256Digest out{};
            // Few byte values and a shared leading word: ties go past it.
            for (size_t i = 0; i < out.size(); ++i) out[i] = i < 8 ? 0x42 : static_cast<uint8_t>(rng() % 3);
            if (rng() % 4 == 0) out[0] = static_cast<uint8_t>(rng() % 3);
            return out;
        };
        std::vector<Sha256Digest> seen;
        const size_t entries = 1 + rng() % 24;
        for (size_t e = 0; e < entries; ++e) {
            RoleProvenancePool::Entry entry;
            // An entry is a range in the pool's flat digest list, so its start must be read before
            // its digests are appended.
            entry.first_digest = pool.digests.size();
            entry.digest_count = 1 + rng() % 3;
            entry.generated = rng() % 3 == 0;
            for (uint64_t k = 0; k < entry.digest_count; ++k) {
                const Sha256Digest next = !seen.empty() && rng() % 2 ? seen[rng() % seen.size()] : random_digest();
                seen.push_back(next);
                pool.digests.push_back(next);
            }
            pool.entries.push_back(entry);
        }
        // Repeat some entries outright, with their own copies of the digests.
        for (size_t e = 0; e < entries / 2; ++e) {
            // Taken by value because pool.entries grows at the end of the loop body and a
            // reference into it could dangle after reallocation. The copied digests lie at new
            // offsets, so equal provenances have to be recognised by content.
            const RoleProvenancePool::Entry copy = pool.entries[rng() % entries];
            RoleProvenancePool::Entry entry{pool.digests.size(), copy.digest_count, copy.generated};
            for (uint64_t k = 0; k < copy.digest_count; ++k)
                pool.digests.push_back(pool.digests[copy.first_digest + k]);
            pool.entries.push_back(entry);
        }
        ASSERT_TRUE(rank_role_provenances(pool).ok());
        ASSERT_EQ(pool.rank.size(), pool.entries.size());
        const auto order = [&](size_t a, size_t b) {
            const auto& x = pool.entries[a];
            const auto& y = pool.entries[b];
            return compare_clause_provenance(pool.digests_of(x), x.generated, pool.digests_of(y), y.generated);
        };
        std::set<uint32_t> ranks(pool.rank.begin(), pool.rank.end());
        ASSERT_EQ(ranks.size(), pool.entry_of_rank.size()) << "round " << round;
        // With the largest rank plus one equal to the number of distinct ranks, the ranks run from
        // 0 without a gap: the set 0, 1, 2 passes and the set 0, 2 fails.
        ASSERT_EQ(*ranks.rbegin() + 1, ranks.size()) << "ranks are dense";
        for (size_t a = 0; a < pool.entries.size(); ++a) {
            // entry_of_rank names one entry for a rank, and it need not be a itself when several
            // are equal. What must hold is that the chosen entry has the same rank and an equal
            // provenance.
            EXPECT_EQ(pool.rank[pool.entry_of_rank[pool.rank[a]]], pool.rank[a]);
            EXPECT_EQ(order(pool.entry_of_rank[pool.rank[a]], a), std::strong_ordering::equal);
            // At most 36 entries make at most 1296 pairs a round, few enough to hold each pair
            // against the reference order.
            for (size_t b = 0; b < pool.entries.size(); ++b)
                EXPECT_EQ(pool.rank[a] <=> pool.rank[b], order(a, b)) << "round " << round << ": " << a << ", " << b;
        }
    }
}

// Pools large enough that the leading words are sorted in buckets: random
// digests (spread over the buckets), digests that share a leading word, runs
// crowded into one bucket, repeats, lists and entries without digests. In
// the provenance order, ranks must ascend and tie exactly at equal
// provenances.
TEST(RoleClauses, ProvenanceRanksOfLargePoolsFollowTheProvenanceOrder) {
    std::mt19937 rng(20261216);
    for (size_t size : {255u, 256u, 3000u, 20000u}) {
        RoleProvenancePool pool;
        std::vector<Sha256Digest> seen;
        // Half of the draws keep 32 random bytes; the other half share eight leading bytes, share
        // two, or repeat an earlier digest. On the very first draw there is nothing to repeat, and
        // the random bytes stay.
        const auto next_digest = [&] {
            Sha256Digest out{};
            for (auto& b : out) b = static_cast<uint8_t>(rng());
            switch (rng() % 6) {
                case 0:  // one leading word for many
                    for (size_t i = 0; i < 8; ++i) out[i] = 0x42;
                    break;
                case 1:  // one bucket, different words
                    out[0] = 0x17;
                    out[1] = 0x17;
                    break;
                case 2:
                    if (!seen.empty()) out = seen[rng() % seen.size()];
                    break;
                default:
                    break;
            }
            seen.push_back(out);
            return out;
        };
        for (size_t e = 0; e < size; ++e) {
            RoleProvenancePool::Entry entry;
            entry.first_digest = pool.digests.size();
            // About one entry in sixteen gets a list of 0, 1 or 2 digests and the others get one.
            // An entry without digests still has a start, which then equals the start of the entry
            // after it.
            entry.digest_count = rng() % 16 == 0 ? rng() % 3 : 1;
            entry.generated = rng() % 5 == 0;
            for (uint64_t k = 0; k < entry.digest_count; ++k) pool.digests.push_back(next_digest());
            pool.entries.push_back(entry);
        }
        ASSERT_TRUE(rank_role_provenances(pool).ok());
        ASSERT_EQ(pool.rank.size(), pool.entries.size());
        const auto order = [&](size_t a, size_t b) {
            const auto& x = pool.entries[a];
            const auto& y = pool.entries[b];
            return compare_clause_provenance(pool.digests_of(x), x.generated, pool.digests_of(y), y.generated);
        };
        // Comparing all pairs of 20000 entries would take 400 million comparisons, so the indices
        // are sorted with the reference order and only neighbours are compared.
        std::vector<size_t> sorted(pool.entries.size());
        for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
        std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return order(a, b) < 0; });
        // Starting at rank 0 and rising by one at each change of provenance settles the rank of
        // each later entry, so checking neighbours shows the ranks to be dense and in order over
        // the whole pool.
        EXPECT_EQ(pool.rank[sorted[0]], 0u);
        for (size_t i = 1; i < sorted.size(); ++i) {
            const auto c = order(sorted[i - 1], sorted[i]);
            const uint32_t before = pool.rank[sorted[i - 1]], after = pool.rank[sorted[i]];
            if (c == 0)
                ASSERT_EQ(before, after) << size << ": " << sorted[i - 1] << ", " << sorted[i];
            else
                ASSERT_EQ(before + 1, after) << size << ": " << sorted[i - 1] << ", " << sorted[i];
        }
        ASSERT_EQ(pool.entry_of_rank.size(), size_t{pool.rank[sorted.back()]} + 1);
        for (size_t a = 0; a < pool.entries.size(); ++a)
            ASSERT_EQ(order(pool.entry_of_rank[pool.rank[a]], a), std::strong_ordering::equal);
    }
}

// ---- Inputs refused ------------------------------------------------------------

TEST(RoleClauses, InputsThatDisagreeAreRefused) {
    struct Case {
        const char* name;
        // A change may touch the inputs, the model or both. The model is built before the change
        // is applied, so an edit to the inputs alone can leave the two in disagreement. Clashes
        // are not part of the model, so the clash cases get as far as the check of the clash
        // itself.
        std::function<void(Inputs&, rules::RoleModelIR&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"domain kind", [](Inputs& in, rules::RoleModelIR&) { in.data.symbols.kind = rules::SymbolDomainKind::entity; },
         "role-clause input domains have the wrong kinds"},
        {"inverse map", [](Inputs&, rules::RoleModelIR& m) { std::swap(m.inverse_role_ids[2], m.inverse_role_ids[4]); },
         "role-clause inputs diverge from the frozen role model"},
        {"inverse map short in both",
         [](Inputs& in, rules::RoleModelIR& m) {
             // The two maps still equal each other after losing their last entry, but no longer
             // have one entry for each role. Equality alone is therefore not enough to pass.
             in.roles.inverse_role_ids.pop_back();
             m.inverse_role_ids.pop_back();
         },
         "role-clause inputs diverge from the frozen role model"},
        {"bottom data", [](Inputs&, rules::RoleModelIR& m) { m.bottom_data_property_id = 1; },
         "role-clause inputs diverge from the frozen role model"},
        {"simple order", [](Inputs&, rules::RoleModelIR& m) { std::swap(m.simple_inclusions[0], m.simple_inclusions[1]); },
         "role-clause inclusion inputs diverge from the frozen role model"},
        {"complex duplicates",
         [](Inputs&, rules::RoleModelIR& m) { m.complex_inclusions.push_back(m.complex_inclusions[0]); },
         "role-clause inclusion inputs diverge from the frozen role model"},
        {"dense IDs", [](Inputs& in, rules::RoleModelIR&) { in.roles.symbols.values[3].identifier = 7; },
         "role-clause object-role IDs are not dense"},
        {"clash arity",
         [](Inputs& in, rules::RoleModelIR&) {
             in.clashes.clashes.push_back(clash(RoleCharacteristicKind::irreflexive_object, 2, 3, 1, 1));
         },
         "role-characteristic clash has the wrong arity"},
        {"clash role",
         [](Inputs& in, rules::RoleModelIR&) {
             // Two data properties exist, with IDs 0 and 1, so 5 points outside the domain while
             // the arity is right.
             in.clashes.clashes.push_back(clash(RoleCharacteristicKind::disjoint_data, 0, 5, 1, 1));
         },
         "role-characteristic second role ID is dangling"},
    };
    for (const Case& c : cases) {
        Inputs in(6, 2);
        in.simple = {SimpleRoleInclusion{2, 4, digest(1), false}, SimpleRoleInclusion{3, 5, digest(1), false}};
        in.complex = {ComplexRoleInclusion{{2, 2}, 4, digest(2), "", false, false}};
        rules::RoleModelIR model = model_of(in.roles, in.data, in.simple, in.data_inclusions, in.complex);
        c.change(in, model);
        auto out = compile_role_clauses(in.roles, in.data, in.simple, in.data_inclusions, in.complex, in.clashes, model);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().message, c.message) << c.name;
        EXPECT_EQ(out.error().code, "NATIVE_ENCODED_INVARIANT") << c.name;
    }
}

// ---- Limits ----------------------------------------------------------------------

TEST(RoleClauses, EveryLimitPassesAtEqualityAndFailsOneBelow) {
    Inputs in(8, 3);
    in.simple.push_back(SimpleRoleInclusion{2, 4, digest(1), false});
    in.data_inclusions.push_back(DataPropertyInclusion{2, 1, digest(2), false});
    in.complex.push_back(ComplexRoleInclusion{{2, 4, 6}, 6, digest(3), "", false, false});
    in.clashes.clashes.push_back(clash(RoleCharacteristicKind::asymmetric_object, 4, std::nullopt, 4, 4));
    auto roomy = compile(in);
    ASSERT_TRUE(roomy.ok()) << roomy.error().message;
    // max_atoms bounds both the total and a single clause, so the total and the widest clause are
    // measured. The widest is the chain of three links with its head, 4 atoms.
    uint64_t atoms = 0, widest = 0;
    for (const auto& c : roomy->clauses) {
        atoms += c.body.size() + c.head.size();
        widest = std::max<uint64_t>(widest, c.body.size() + c.head.size());
    }
    // Sources: 8 roles give 1 + 1 + 2 + 2 + 2 inverse clauses, then one
    // each of the inclusions and the clash, plus the two bottom clauses.
    const uint64_t sources = 8 + 1 + 1 + 1 + 1 + 2;
    struct Case {
        const char* name;
        // The member pointer picks the limit that a case narrows; the others keep their defaults
        // from a fresh RoleClauseLimits.
        uint64_t RoleClauseLimits::*field;
        uint64_t value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"predicates", &RoleClauseLimits::max_predicates, roomy->predicates.size(),
         "role-clause predicate count exceeds its limit"},
        {"sources", &RoleClauseLimits::max_clauses, sources, "role-clause source clause count exceeds its limit"},
        {"atoms", &RoleClauseLimits::max_atoms, atoms, "role-clause atom count exceeds its limit"},
        {"per-clause atoms", &RoleClauseLimits::max_atoms, widest, "role-clause per-clause atom count exceeds its limit"},
        {"provenance", &RoleClauseLimits::max_provenance_entries, roomy->provenance.size(),
         "role-clause provenance count exceeds its limit"},
        {"work", &RoleClauseLimits::max_work, roomy->work_units_used, "role-clause compilation exceeds its work limit"},
        {"owned bytes", &RoleClauseLimits::max_owned_bytes, roomy->owned_bytes_used,
         "role-clause compilation exceeds its owned-byte limit"},
    };
    for (const Case& c : cases) {
        RoleClauseLimits limits;
        limits.*(c.field) = c.value;
        // At a limit of 4 atoms the chain alone fits but the total does not, so the compile could
        // not pass at equality. One below, at 3, the chain is refused by itself with the message
        // for a single clause.
        if (std::string(c.name) != "per-clause atoms") {
            auto at = compile(in, limits);
            ASSERT_TRUE(at.ok()) << c.name << ": " << at.error().message;
            // A limit met exactly must permit the result without altering it. The recorded work
            // and bytes are enough again because the same input is charged the same way.
            EXPECT_EQ(at->clauses, roomy->clauses) << c.name;
        }
        limits.*(c.field) = c.value - 1;
        auto below = compile(in, limits);
        ASSERT_FALSE(below.ok()) << c.name;
        EXPECT_EQ(below.error().message, c.message) << c.name;
        EXPECT_EQ(below.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT") << c.name;
    }
}

// ---- Output check ------------------------------------------------------------------

TEST(RoleClauses, OutputCheckFindsEachViolation) {
    Inputs in(4, 2);
    in.complex.push_back(ComplexRoleInclusion{{2, 2}, 2, digest(2), "", false, false});
    auto good = compile(in);
    ASSERT_TRUE(good.ok());
    // A program with predicates but no clauses or provenance is accepted, so the violations below
    // come from the changes and not from a demand for content.
    RoleClauseProgram empty;
    empty.predicates = good->predicates;
    EXPECT_TRUE(check_role_clause_output(empty).ok());
    // Returns a reference into p so that a case can edit the clause in place. Here the two-link
    // chain is the only clause with two body atoms; the front clause is a fallback that keeps the
    // return defined.
    auto chain_at = [&](RoleClauseProgram& p) -> rules::DLClause& {
        for (auto& c : p.clauses)
            if (c.body.size() == 2) return c;
        return p.clauses.front();
    };
    struct Case {
        const char* name;
        std::function<void(RoleClauseProgram&)> change;
        std::string message;
    };
    // The join cases start from a chain with positions 0 and 1: {0, 0} repeats one, {0, 2} goes
    // past the body, 64 is the first position beyond the bits of a 64-bit word, and the short and
    // long lists have the wrong length.
    const std::vector<Case> cases = {
        {"empty body", [](RoleClauseProgram& p) { p.clauses[0].body.clear(); }, "role-clause output has invalid IDs"},
        {"repeated join position", [&](RoleClauseProgram& p) { chain_at(p).join_order = {0, 0}; },
         "role-clause join order is not a permutation"},
        {"join position past the body", [&](RoleClauseProgram& p) { chain_at(p).join_order = {0, 2}; },
         "role-clause join order is not a permutation"},
        {"join position past a mask word", [&](RoleClauseProgram& p) { chain_at(p).join_order = {64, 1}; },
         "role-clause join order is not a permutation"},
        {"short join order", [&](RoleClauseProgram& p) { chain_at(p).join_order = {1}; },
         "role-clause join order is not a permutation"},
        {"long join order", [&](RoleClauseProgram& p) { chain_at(p).join_order = {1, 0, 2}; },
         "role-clause join order is not a permutation"},
        {"data variable in an object atom",
         [](RoleClauseProgram& p) {
             for (auto& c : p.clauses)
                 if (p.predicates[c.body[0].predicate_id].kind == rules::PredicateKind::object_role) {
                     std::get<Variable>(c.body[0].arguments[1]).sort = rules::ProgramSort::data;
                     return;
                 }
         },
         "role-clause atom term sort is invalid"},
        {"same rule key twice", [](RoleClauseProgram& p) {
             p.clauses[1] = p.clauses[0];
             // The copy gets its own clause ID and an existing provenance ID, so that the repeated
             // rule key is the only violation left.
             p.clauses[1].clause_id = 1;
             p.clauses[1].provenance_ids = {0};
         },
         "role-clause output is not canonically ordered"},
        {"clauses out of order",
         [](RoleClauseProgram& p) {
             // Body, head and join order move together while clause IDs and provenance IDs stay in
             // place. The IDs thus remain in sequence and the join orders still fit their bodies,
             // which leaves the clause order as the broken rule.
             std::swap(p.clauses[1].body, p.clauses[2].body);
             std::swap(p.clauses[1].head, p.clauses[2].head);
             std::swap(p.clauses[1].join_order, p.clauses[2].join_order);
         },
         "role-clause output is not canonically ordered"},
        {"atoms out of order", [&](RoleClauseProgram& p) { std::swap(chain_at(p).body[0], chain_at(p).body[1]); },
         "role-clause atoms are not canonical"},
        {"tautology", [](RoleClauseProgram& p) { p.clauses[0].head = p.clauses[0].body; },
         "role-clause output contains a tautology"},
        {"predicate shape", [](RoleClauseProgram& p) { p.predicates[1].symbol_id = 3; },
         "role-clause predicate output has an invalid shape"},
        {"provenance order", [](RoleClauseProgram& p) { std::swap(p.provenance[0], p.provenance[1]); },
         "role-clause provenance output has an invalid shape"},
    };
    // The last case swaps the first two provenances and would read past the table with fewer. Here
    // they are the chain's digest and the built-in one.
    ASSERT_GE(good->provenance.size(), 2u);
    for (const Case& c : cases) {
        RoleClauseProgram p = *good;
        c.change(p);
        auto status = check_role_clause_output(p);
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error().message, c.message) << c.name;
    }
}

// ---- Random documents through the role stages ------------------------------------

struct SliceDocument {
    EncodedDocument doc;
    std::optional<EncodedView<ByteView>> view;
};

std::optional<MergedRoles> roles_in_slices(const std::vector<std::vector<Axiom>>& slices) {
    // Each document is held through a unique_ptr so that it stays at one address while the vector
    // grows; its view was made over the columns stored there. The documents live until the outputs
    // have been merged.
    std::vector<std::unique_ptr<SliceDocument>> documents;
    std::vector<RoleOutputs> outputs;
    for (const auto& axioms : slices) {
        auto document = std::make_unique<SliceDocument>();
        document->doc = write_axioms(axioms);
        auto view = validate_encoded_columns<ByteView>(document->doc.byte_columns(), {});
        if (!view.ok()) {
            ADD_FAILURE() << "validation: " << view.error().message;
            return std::nullopt;
        }
        document->view = *view;
        auto compiled = compile_slice_roles<ByteView>(*document->view);
        if (!compiled) return std::nullopt;
        outputs.push_back(std::move(*compiled));
        documents.push_back(std::move(document));
    }
    return merge_roles(outputs);
}

struct Clauses {
    RoleClauseProgram program;
    rules::RoleModelIR model;
};

// The merged role stages, then semantics, automata and the frozen model,
// then the role clauses.
std::optional<Clauses> clauses_of(const MergedRoles& m) {
    // Each stage feeds the next: semantics and automata are computed from the merged roles, and
    // freezing needs both. A failing stage is reported under its name, so a caller's assertion on
    // the empty result can be traced to it.
    const RoleOutputs& o = m.outputs;
    auto semantics = compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                            m.object_hierarchy);
    if (!semantics.ok()) {
        ADD_FAILURE() << "semantics: " << semantics.error().message;
        return std::nullopt;
    }
    auto automata = compile_role_automata(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                          m.object_hierarchy, *semantics);
    if (!automata.ok()) {
        ADD_FAILURE() << "automata: " << automata.error().message;
        return std::nullopt;
    }
    auto frozen = freeze_role_model(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                    o.complex.complex_inclusions, m.object_hierarchy.object_components.size(),
                                    m.object_hierarchy.object_component_by_role.size(), *semantics, *automata);
    if (!frozen.ok()) {
        ADD_FAILURE() << "model: " << frozen.error().message;
        return std::nullopt;
    }
    Clauses out;
    // The model is moved into the result before the clauses are compiled, so the stage must be
    // given out.model; the one in frozen has been moved from.
    out.model = std::move(frozen->role_model);
    auto program = compile_role_clauses(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                        o.complex.complex_inclusions, o.clashes, out.model);
    if (!program.ok()) {
        ADD_FAILURE() << "role clauses: " << program.error().message;
        return std::nullopt;
    }
    out.program = std::move(*program);
    return out;
}

// The counters may differ between sliced and whole input even where the clauses agree, and program
// equality takes them in. They are set to zero before programs from different routes are compared.
void forget_counters(RoleClauseProgram& p) { p.work_units_used = p.owned_bytes_used = 0; }

TEST(RoleClauses, RandomDocumentsSlicedAndWholeGiveOneProgramTheEngineAccepts) {
    std::mt19937 rng(7331);
    uint64_t chain_clauses = 0, clash_clauses = 0, data_clauses = 0;
    for (int round = 0; round < 80; ++round) {
        const RandomOntology o = random_ontology(rng);
        auto whole_roles = roles_in_slices({o.axioms});
        ASSERT_TRUE(whole_roles) << "round " << round;
        auto whole = clauses_of(*whole_roles);
        ASSERT_TRUE(whole) << "round " << round;
        EXPECT_EQ(clause_program_check(whole->program, whole->model), "") << "round " << round;
        for (const auto& c : whole->program.clauses) {
            // These three tallies count chains, two-atom clashes and data inclusions, and show
            // that the random documents are not poor in one of them. An irreflexive clash has a
            // single body atom and so is not counted.
            chain_clauses += c.body.size() >= 2 && !c.head.empty();
            clash_clauses += c.head.empty() && c.body.size() >= 2;
            data_clauses += whole->program.predicates[c.body[0].predicate_id].kind == rules::PredicateKind::data_role &&
                            !c.head.empty();
        }
        const size_t parts = 2 + rng() % 3;
        std::vector<std::vector<Axiom>> slices(parts);
        // An axiom goes to one slice and in about a quarter of cases also to the next one,
        // wrapping at the end. Merging must therefore drop repeats across slices as well as put
        // the slices together; a slice may also stay empty.
        for (const Axiom& a : o.axioms) {
            const size_t home = rng() % parts;
            slices[home].push_back(a);
            if (rng() % 4 == 0) slices[(home + 1) % parts].push_back(a);
        }
        auto sliced_roles = roles_in_slices(slices);
        ASSERT_TRUE(sliced_roles) << "round " << round;
        auto sliced = clauses_of(*sliced_roles);
        ASSERT_TRUE(sliced) << "round " << round;
        forget_counters(whole->program);
        forget_counters(sliced->program);
        EXPECT_EQ(sliced->program, whole->program) << "round " << round << ", " << parts << " slices";
        EXPECT_EQ(sliced->model, whole->model) << "round " << round << ", " << parts << " slices";

        // The single-document driver runs the same stages over the whole
        // document and gives the same model and clauses.
        EncodedDocument doc = write_axioms(o.axioms);
        auto view = validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        ASSERT_TRUE(view.ok());
        auto driven = slices::compile_document_role_model<ByteView>(*view);
        ASSERT_TRUE(driven.ok()) << "round " << round << ": " << driven.error().message;
        forget_counters(driven->role_clauses);
        EXPECT_EQ(driven->role_model, whole->model) << "round " << round;
        EXPECT_EQ(driven->role_clauses, whole->program) << "round " << round;
    }
    EXPECT_GT(chain_clauses, 20u);
    EXPECT_GT(clash_clauses, 20u);
    EXPECT_GT(data_clauses, 10u);
}

// ---- What the clauses mean -------------------------------------------------------

// Facts over three objects and two data values: (predicate, subject, object).
using Fact = std::tuple<uint32_t, uint32_t, uint32_t>;

// Saturates the facts under the clauses by trying every assignment of each
// clause's variables; true when some clause with an empty head fires.
bool saturate(const RoleClauseProgram& program, std::set<Fact>& facts) {
    // The outer loop repeats until a full pass adds nothing. It ends because the facts are limited
    // to the program's predicates over three objects and two values.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& clause : program.clauses) {
            std::vector<std::pair<uint32_t, rules::ProgramSort>> variables;
            for (const AtomList* list : {&clause.body, &clause.head})
                for (const Atom& a : *list)
                    for (const auto& t : a.arguments) {
                        const auto& v = std::get<Variable>(t);
                        // Index and sort together identify a variable, so x1 and d1 would take
                        // their values separately.
                        if (std::find(variables.begin(), variables.end(), std::make_pair(v.index, v.sort)) ==
                            variables.end())
                            variables.emplace_back(v.index, v.sort);
                    }
            std::vector<uint32_t> value(variables.size(), 0);
            auto of = [&](const rules::Term& t) {
                const auto& v = std::get<Variable>(t);
                for (size_t k = 0; k < variables.size(); ++k)
                    if (variables[k] == std::make_pair(v.index, v.sort)) return value[k];
                return UINT32_MAX;
            };
            for (;;) {
                bool body = true;
                for (const Atom& a : clause.body)
                    body = body && facts.count({a.predicate_id, of(a.arguments[0]), of(a.arguments[1])});
                if (body) {
                    // A fired clause with an empty head ends the search at once and leaves facts
                    // only partly closed, so the caller compares facts only when the result is
                    // false.
                    if (clause.head.empty()) return true;
                    for (const Atom& a : clause.head)
                        changed |= facts.insert({a.predicate_id, of(a.arguments[0]), of(a.arguments[1])}).second;
                }
                // The values count like an odometer whose first digit turns fastest, with three
                // settings for an object variable and two for a data variable. A clause over x0
                // and d1 gets 6 assignments, a chain over x0, x1 and x2 gets 27. When the carry
                // runs off the end, they are used up.
                size_t k = 0;
                for (; k < variables.size(); ++k) {
                    const uint32_t range = variables[k].second == rules::ProgramSort::data ? 2 : 3;
                    if (++value[k] < range) break;
                    value[k] = 0;
                }
                if (k == variables.size()) break;
            }
        }
    }
    return false;
}

// The same question answered from the axioms alone: named-property edges
// (property, subject, object) closed under what each axiom says, and whether
// some axiom forbids what holds.
struct Edges {
    // Edges are stored under the named property. An inverse expression is read and written with
    // its ends swapped, so the inverse of property 2 from a to b is the fact (2, b, a).
    std::set<Fact> object, data;
    bool holds(const Expression& e, uint32_t a, uint32_t b) const {
        return e.inverse ? object.count({e.property, b, a}) : object.count({e.property, a, b});
    }
    bool add(const Expression& e, uint32_t a, uint32_t b) {
        return e.inverse ? object.insert({e.property, b, a}).second : object.insert({e.property, a, b}).second;
    }
};

// Repeated members count once: a disjointness that lists the same expression twice has one
// distinct member and so forbids nothing, and the size tests in brute_force rely on that. A
// property and its inverse stay distinct.
std::vector<Expression> distinct_members(const Axiom& axiom) {
    std::vector<Expression> out;
    for (const Expression& e : axiom.members) {
        bool seen = false;
        for (const Expression& o : out) seen = seen || (o.property == e.property && o.inverse == e.inverse);
        if (!seen) out.push_back(e);
    }
    return out;
}

bool brute_force(const std::vector<Axiom>& axioms, Edges& edges) {
    // flip turns an expression into its inverse. An inverse-properties axiom on P and Q says that
    // P(a,b) holds when Q(b,a) does, which is the flipped Q from a to b.
    const auto flip = [](Expression e) {
        e.inverse = !e.inverse;
        return e;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (const Axiom& axiom : axioms) {
            const std::vector<Expression> m = distinct_members(axiom);
            for (uint32_t a = 0; a < 3; ++a)
                for (uint32_t b = 0; b < 3; ++b) {
                    switch (axiom.kind) {
                        case AxiomKind::sub_object:
                            if (edges.holds(axiom.members[0], a, b)) changed |= edges.add(axiom.members[1], a, b);
                            break;
                        case AxiomKind::equivalent_object:
                            if (m.size() < 2) break;
                            for (const Expression& x : m)
                                if (edges.holds(x, a, b))
                                    for (const Expression& y : m) changed |= edges.add(y, a, b);
                            break;
                        case AxiomKind::inverse_object:
                            if (edges.holds(axiom.members[0], a, b)) changed |= edges.add(flip(axiom.members[1]), a, b);
                            if (edges.holds(flip(axiom.members[1]), a, b)) changed |= edges.add(axiom.members[0], a, b);
                            break;
                        case AxiomKind::symmetric:
                            if (edges.holds(axiom.members[0], a, b)) changed |= edges.add(axiom.members[0], b, a);
                            break;
                        case AxiomKind::transitive:
                            // Joining two steps through one middle object is enough, as longer
                            // paths are shortened over repeated passes.
                            for (uint32_t c = 0; c < 3; ++c)
                                if (edges.holds(axiom.members[0], a, b) && edges.holds(axiom.members[0], b, c))
                                    changed |= edges.add(axiom.members[0], a, c);
                            break;
                        case AxiomKind::chain: {
                            // Objects reachable from a along the links.
                            std::set<uint32_t> at{a};
                            // The last member is the super-property and the others are links,
                            // hence k + 1. With P(0,1) and Q(1,2) under the chain P, Q -> R, the
                            // set goes from {0} to {1} to {2}, and R(0,2) is added.
                            for (size_t k = 0; k + 1 < axiom.members.size(); ++k) {
                                std::set<uint32_t> next;
                                for (uint32_t x : at)
                                    for (uint32_t y = 0; y < 3; ++y)
                                        if (edges.holds(axiom.members[k], x, y)) next.insert(y);
                                at = next;
                            }
                            if (at.count(b)) changed |= edges.add(axiom.members.back(), a, b);
                            break;
                        }
                        case AxiomKind::sub_data:
                            // In the data cases of this switch a stands for the value and b for
                            // the subject, which is why a is held below 2. The check for
                            // disjoint_data further down has them the other way round, a as
                            // subject and b as value.
                            if (a < 2 && edges.data.count({axiom.members[0].property, b, a}))
                                changed |= edges.data.insert({axiom.members[1].property, b, a}).second;
                            break;
                        case AxiomKind::equivalent_data:
                            if (a >= 2 || m.size() < 2) break;
                            for (const Expression& x : m)
                                if (edges.data.count({x.property, b, a}))
                                    for (const Expression& y : m) changed |= edges.data.insert({y.property, b, a}).second;
                            break;
                        // The constraining kinds add no edges and are judged after the closure.
                        default:
                            break;
                    }
                }
        }
    }
    // Constraints are tested on the finished edges. saturate may stop at the first violation
    // instead, and the two answers can be compared because edges are added and not removed: a
    // forbidden pattern that has appeared stays.
    for (const Axiom& axiom : axioms) {
        const std::vector<Expression> m = distinct_members(axiom);
        for (uint32_t a = 0; a < 3; ++a)
            for (uint32_t b = 0; b < 3; ++b) {
                if (axiom.kind == AxiomKind::irreflexive && a == b && edges.holds(axiom.members[0], a, a)) return true;
                // a and b may be equal here, so a loop under an asymmetric property is a clash, as
                // it is for the clause P(x0,x1), P(x1,x0) -> when both variables take one object.
                if (axiom.kind == AxiomKind::asymmetric && edges.holds(axiom.members[0], a, b) &&
                    edges.holds(axiom.members[0], b, a))
                    return true;
                if (axiom.kind == AxiomKind::disjoint_object && m.size() >= 2)
                    for (size_t i = 0; i < m.size(); ++i)
                        for (size_t j = i + 1; j < m.size(); ++j)
                            if (edges.holds(m[i], a, b) && edges.holds(m[j], a, b)) return true;
                if (axiom.kind == AxiomKind::disjoint_data && m.size() >= 2 && b < 2)
                    for (size_t i = 0; i < m.size(); ++i)
                        for (size_t j = i + 1; j < m.size(); ++j)
                            if (edges.data.count({m[i].property, a, b}) && edges.data.count({m[j].property, a, b}))
                                return true;
            }
    }
    return false;
}

TEST(RoleClauses, ClausesDeriveWhatTheAxiomsEntailOnSmallGraphs) {
    std::mt19937 rng(9127);
    int clashes = 0, derived = 0;
    for (int round = 0; round < 150; ++round) {
        const RandomOntology o = random_ontology(rng);
        auto roles = roles_in_slices({o.axioms});
        ASSERT_TRUE(roles);
        auto clauses = clauses_of(*roles);
        ASSERT_TRUE(clauses);
        const RoleClauseProgram& program = clauses->program;
        // Named property -> predicate, when the property is in the document.
        std::map<uint32_t, uint32_t> object_predicate, data_predicate;
        // Predicates whose display is none of the five numbered names, such as the top and the
        // bottom, are left out, so facts are seeded and compared for named properties only.
        for (const auto& p : program.predicates) {
            const auto& domain = p.kind == rules::PredicateKind::data_role ? roles->outputs.data.symbols.values
                                                                           : roles->outputs.roles.symbols.values;
            const std::string& display = domain[*p.role_id].display;
            for (uint32_t i = 0; i < 5; ++i) {
                if (p.kind == rules::PredicateKind::object_role && display == "object_property:" + object_iri(i))
                    object_predicate[i] = p.predicate_id;
                if (p.kind == rules::PredicateKind::data_role && display == "data_property:" + data_iri(i))
                    data_predicate[i] = p.predicate_id;
            }
        }
        for (int graph = 0; graph < 4; ++graph) {
            Edges edges;
            std::set<Fact> facts;
            // Both sides get the same starting graph: a random edge is entered under the property
            // number for the axiom search and under the predicate ID for the clause search.
            // Properties absent from the document have no predicate and get no edges.
            for (const auto& [property, predicate] : object_predicate)
                for (uint32_t a = 0; a < 3; ++a)
                    for (uint32_t b = 0; b < 3; ++b)
                        if (rng() % 6 == 0) {
                            edges.object.insert({property, a, b});
                            facts.insert({predicate, a, b});
                        }
            for (const auto& [property, predicate] : data_predicate)
                for (uint32_t a = 0; a < 3; ++a)
                    for (uint32_t v = 0; v < 2; ++v)
                        if (rng() % 5 == 0) {
                            edges.data.insert({property, a, v});
                            facts.insert({predicate, a, v});
                        }
            const bool expected_clash = brute_force(o.axioms, edges);
            const bool clash = saturate(program, facts);
            ASSERT_EQ(clash, expected_clash) << "round " << round << " graph " << graph;
            if (clash) {
                ++clashes;
                continue;
            }
            // Absence is checked as well as presence: the counts are 0 or 1 on either side, so a
            // clause that derives too much fails like one that derives too little.
            for (const auto& [property, predicate] : object_predicate)
                for (uint32_t a = 0; a < 3; ++a)
                    for (uint32_t b = 0; b < 3; ++b)
                        EXPECT_EQ(facts.count({predicate, a, b}), edges.object.count({property, a, b}))
                            << "round " << round << " object property " << property << " (" << a << "," << b << ")";
            for (const auto& [property, predicate] : data_predicate)
                for (uint32_t a = 0; a < 3; ++a)
                    for (uint32_t v = 0; v < 2; ++v)
                        EXPECT_EQ(facts.count({predicate, a, v}), edges.data.count({property, a, v}))
                            << "round " << round << " data property " << property;
            // The tally takes in the starting edges too, so it shows that the compared graphs were
            // not empty rather than how much was derived.
            derived += static_cast<int>(edges.object.size() + edges.data.size());
        }
    }
    EXPECT_GT(clashes, 30);
    EXPECT_GT(derived, 300);
}

TEST(RoleClauses, DocumentDriverWithoutObjectPropertyAxioms) {
    EncodedDocument doc = write_axioms({Axiom{AxiomKind::sub_data, {{0, false}, {1, false}}, 0}});
    auto view = validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    auto driven = slices::compile_document_role_model<ByteView>(*view);
    ASSERT_TRUE(driven.ok()) << driven.error().message;
    EXPECT_EQ(driven->role_model.object_role_count, 2u);
    // Data predicates first: the bottom and the two properties of the inclusion.
    std::vector<rules::PredicateKind> kinds;
    for (const auto& p : driven->role_clauses.predicates) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, (std::vector<rules::PredicateKind>{rules::PredicateKind::data_role, rules::PredicateKind::data_role,
                                                        rules::PredicateKind::data_role, rules::PredicateKind::object_role,
                                                        rules::PredicateKind::object_role}));
    EXPECT_EQ(clause_program_check(driven->role_clauses, driven->role_model), "");
}

}  // namespace encoded_role_clauses_test
}  // namespace tarnwick::encoded::roles::testing
