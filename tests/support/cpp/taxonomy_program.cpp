/*
 * Builds a repeatable random class hierarchy and turns it into a clause program that a reasoner
 * can classify. The generator records each edge in a parent list and, unless the parent is top,
 * also as a told or an existential edge; the builder reads only those two edge lists and the
 * element count. Element numbers serve unchanged as symbol ids and concept predicate ids, so the
 * numbering must stay dense, with 0 as top and 1 as bottom. Roles are numbered by position in the
 * existential list.
 */
#include "taxonomy_program.hpp"

#include <algorithm>
#include <random>
#include <string>

#include "session_programs.hpp"

namespace tarnwick::testing {

Taxonomy generate_taxonomy(uint32_t classes) {
    const uint32_t depth = 10;
    // The fixed seed and plain remainders give the same draws on every standard library, so adding
    // or reordering a draw changes every later edge.
    std::mt19937 rng(42);
    Taxonomy t;
    const uint32_t n = classes + 2;
    t.n = n;
    std::vector<uint32_t> level(n, 0);
    t.parents.assign(n, {});
    for (uint32_t c = 2; c < n; ++c) {
        uint32_t p = 0;
        // Eight draws that all land on level 10 leave the class directly under top. The first
        // class has no earlier class to draw, and the c > 2 test also avoids a remainder by zero.
        for (int tries = 0; tries < 8 && c > 2; ++tries) {
            const uint32_t cand = 2 + static_cast<uint32_t>(rng() % (c - 2));
            if (level[cand] + 1 <= depth) {
                p = cand;
                break;
            }
        }
        t.parents[c].push_back(p);
        level[c] = level[p] + 1;
        // An edge to top stays out of the told list, so it yields no clause.
        if (p != 0) t.told.emplace_back(c, p);
    }
    auto add_edge = [&](bool is_told) {
        const uint32_t c = 3 + static_cast<uint32_t>(rng() % (n - 3));
        // The parent number is always below the child's, so extra edges cannot form a cycle. They
        // ignore the levels, so a path through them can be longer than 10.
        const uint32_t p = 2 + static_cast<uint32_t>(rng() % (c - 2));
        t.parents[c].push_back(p);
        if (is_told)
            t.told.emplace_back(c, p);
        else
            t.existential.emplace_back(c, p);
    };
    // The 64-bit product avoids wraparound for large counts. Division rounds down: 16 classes give
    // 0 told extras and 17 give 1, so add_edge never runs with n - 3 equal to zero.
    const uint32_t told_extra = static_cast<uint32_t>(uint64_t{300} * classes / 5000);
    const uint32_t entailed_extra = static_cast<uint32_t>(uint64_t{200} * classes / 5000);
    for (uint32_t i = 0; i < told_extra; ++i) add_edge(true);
    for (uint32_t i = 0; i < entailed_extra; ++i) add_edge(false);
    // An extra edge can repeat a tree edge or another extra, and each told pair should become one
    // clause. The parent lists keep such repeats.
    std::sort(t.told.begin(), t.told.end());
    t.told.erase(std::unique(t.told.begin(), t.told.end()), t.told.end());
    return t;
}

// Each entry of types must be an element number below n, since it is used directly as a predicate
// id.
rules::ClauseProgram taxonomy_program(const Taxonomy& t, const std::vector<uint32_t>& types) {
    using K = rules::PredicateKind;
    using D = rules::SymbolDomainKind;
    const rules::ProgramSort O = rules::ProgramSort::object;
    const uint32_t n = t.n;
    const uint32_t roles = static_cast<uint32_t>(t.existential.size());
    rules::ClauseProgram p;
    std::vector<rules::SymbolValue> classes, entities, individuals, object_roles;
    for (uint32_t c = 0; c < n; ++c) {
        const std::string display = c == 0   ? "class:http://www.w3.org/2002/07/owl#Thing"
                                    : c == 1 ? "class:http://www.w3.org/2002/07/owl#Nothing"
                                             : "class:C" + std::to_string(c);
        classes.push_back(symbol_value(c, display));
        entities.push_back(symbol_value(c, display));
    }
    for (uint32_t k = 0; k < types.size(); ++k)
        individuals.push_back(symbol_value(k, "individual:i" + std::to_string(k)));
    for (uint32_t k = 0; k < roles; ++k)
        object_roles.push_back(symbol_value(k, "object_property:r" + std::to_string(k)));
    // The order must match set_paired_role_model: with 200 roles, inverses take 200 to 399, top
    // 400 and bottom 401.
    for (uint32_t k = 0; k < roles; ++k)
        object_roles.push_back(symbol_value(roles + k, "role:inverse-r" + std::to_string(k)));
    object_roles.push_back(symbol_value(2 * roles, "role:top"));
    object_roles.push_back(symbol_value(2 * roles + 1, "role:bottom"));
    p.symbol_domains = {symbol_domain(D::entity, entities),
                        symbol_domain(D::class_expression, classes),
                        symbol_domain(D::data_range, {}),
                        symbol_domain(D::object_role, object_roles),
                        symbol_domain(D::data_property,
                                      {symbol_value(0, "data_property:top"), symbol_value(1, "data_property:bottom")}),
                        symbol_domain(D::individual, individuals),
                        symbol_domain(D::source_literal, {}),
                        symbol_domain(D::data_value, {})};
    // Predicates: concept c is c; role k is n + k; its restriction n + roles + k.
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
    // With n = 5002 and 200 roles, role 3 is predicate 5005 and its restriction 5205. Filler 0 is
    // the top concept.
    for (uint32_t k = 0; k < roles; ++k) {
        rules::Predicate q = predicate(n + roles + k, K::at_least_object, {O});
        q.role_id = k;
        q.cardinality = 1;
        q.filler_predicate_id = 0;
        p.predicates.push_back(q);
    }
    const rules::Term x = rules::Variable{0, O}, y = rules::Variable{1, O};
    std::vector<rules::DLClause> clauses;
    auto clause = [&](rules::Atom body, rules::Atom head) {
        rules::DLClause c;
        // The id is the clause's position, so it is read before the push.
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
        // The head concept holds of x, the role's source, so any successor at all is enough to
        // entail the parent.
        clause(rules::Atom{n + k, {x, y}}, rules::Atom{sup, {x}});
    }
    p.clauses = clauses;
    std::vector<rules::GroundAtom> facts;
    for (uint32_t k = 0; k < types.size(); ++k)
        facts.push_back(rules::GroundAtom{types[k], {rules::IndividualTerm{k}}, {0}});
    p.positive_facts = facts;
    set_single_provenance(p);
    set_paired_role_model(p, roles);
    p.datatype_model.semantic_payload_json = "{\"data_ranges\":[]}";
    p.expressivity.abox = true;
    p.expressivity.number_restrictions = true;  // the restrictions are at-least predicates
    return p;
}

}  // namespace tarnwick::testing
