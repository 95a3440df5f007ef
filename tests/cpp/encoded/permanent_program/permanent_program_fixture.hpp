// Hand-built clause-program pieces for the permanent-program tests: terms,
// atoms, clauses, facts and predicates written the way the fragments of
// assembly are.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "input_document_writer.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::permanent_program::fixture {

// The two sorts get one-letter names so that a predicate's signature reads as a list: {O, O} for
// an object role, {O, D} for a data role.
inline constexpr rules::ProgramSort O = rules::ProgramSort::object;
inline constexpr rules::ProgramSort D = rules::ProgramSort::data;

// A variable is its index and its sort together, so x(0) and d(0) are two variables although they
// share the index 0.
inline rules::Term x(uint32_t i) { return rules::Variable{i, O}; }
inline rules::Term d(uint32_t i) { return rules::Variable{i, D}; }
inline rules::Term ind(uint32_t i) { return rules::IndividualTerm{i}; }

// Neither the predicate ID nor the number of arguments is checked, which lets a test build an atom
// that dangles or is too short.
inline rules::Atom atom(uint32_t predicate, std::vector<rules::Term> args) {
    rules::Atom a;
    a.predicate_id = predicate;
    for (rules::Term& t : args) a.arguments.push_back(t);
    return a;
}

inline rules::AtomList atoms(std::vector<rules::Atom> list) {
    rules::AtomList out;
    for (rules::Atom& a : list) out.push_back(std::move(a));
    return out;
}

// The ID is stored as given, so a test can leave a gap on purpose. Provenance IDs keep the
// caller's order and repeats, and the join order is not filled in.
inline rules::DLClause clause(uint32_t id, std::vector<rules::Atom> body, std::vector<rules::Atom> head,
                              std::vector<uint32_t> provenance) {
    rules::DLClause c;
    c.clause_id = id;
    c.body = atoms(std::move(body));
    c.head = atoms(std::move(head));
    for (uint32_t p : provenance) c.provenance_ids.push_back(p);
    return c;
}

inline rules::GroundAtom fact(uint32_t predicate, std::vector<rules::Term> args, std::vector<uint32_t> provenance) {
    rules::GroundAtom g;
    g.predicate_id = predicate;
    for (rules::Term& t : args) g.arguments.push_back(t);
    for (uint32_t p : provenance) g.provenance_ids.push_back(p);
    return g;
}

// The symbol comes before the role, so a role predicate has to pass std::nullopt for the symbol
// first. Cardinality, filler and internal key are set by the caller on the returned record.
inline rules::Predicate pred(uint32_t id, rules::PredicateKind kind, std::vector<rules::ProgramSort> sorts,
                             std::optional<uint32_t> symbol = std::nullopt,
                             std::optional<uint32_t> role = std::nullopt) {
    rules::Predicate p = ::tarnwick::testing::predicate(id, kind, std::move(sorts));
    p.symbol_id = symbol;
    p.role_id = role;
    return p;
}

}  // namespace tarnwick::encoded::permanent_program::fixture
