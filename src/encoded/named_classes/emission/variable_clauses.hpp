// Multi-variable clauses of the named-class program: their alpha-canonical
// form and their join plans.
//
// A clause over several variables must have one text however its builder
// numbered its variables and listed its atoms, because the text is its
// identity. The form is reached by the shared pass engine of
// encoded/clause_canonical.hpp under this stage's rules: the sides start in
// skeleton order (scalar position, then arguments, data before object
// variables), and every pass renames by first occurrence, puts the first two
// arguments of symmetric atoms in ascending order and sorts each side by the
// atom key written under the scalar position. Atom keys compare as bytes, so
// an index of two digits sorts before one of a single larger digit; past ten
// variables a clause may have no numbering that is both first-occurrence and
// key-ordered. Such a clause keeps the form of its last bounded pass, which
// depends on the built clause alone, instead of failing the compile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "encoded/clause_canonical.hpp"
#include "encoded/named_classes/emission/clause_texts.hpp"

namespace tarnwick::encoded::named_classes::emission {

using encoded::VariableNumbering;

// The predicates whose first two arguments are unordered: up to three binary
// ones, and an annotated equality whose atoms are ternary.
struct SymmetricPredicates {
    std::array<uint32_t, 3> binary{};
    uint8_t binary_count = 0;
    std::optional<uint32_t> annotated_equality;

    static SymmetricPredicates none() { return {}; }
    bool is_binary(uint32_t predicate_id) const;
};

// Both terms must be variables of one sort; swaps them when the second index
// is the lower one.
EncodedStatus normalize_symmetric_pair(rules::Term& first, rules::Term& second);
// Checks one atom against the symmetric predicates and orders its pair.
EncodedStatus check_symmetric_atom(rules::Atom& atom, const SymmetricPredicates& symmetric);

// Sorts one side by scalar position (numerically), then argument by argument
// (a data variable before an object variable, else the lower index), a
// shorter list first, and drops exact repeats.
EncodedStatus alpha_sort_clause_skeleton(rules::AtomList& atoms, ScalarPredicateOrderView scalar_order,
                                         NamedClassBudget& budget);

// (old index, sort) -> new index of one pass.
using VariableMapping = VariableNumbering;

// One side renamed through the mapping, its symmetric atoms reordered,
// sorted by atom key (under the scalar position) without repeated keys.
EncodedResult<rules::AtomList> rename_clause_variables(const rules::AtomList& side, const VariableMapping& mapping,
                                                       const SymmetricPredicates& symmetric,
                                                       ScalarPredicateOrderView scalar_order, NamedClassBudget& budget);

struct CanonicalVariableClause {
    rules::AtomList body;
    rules::AtomList head;
    // False when the bounded passes ended before numbering and key order
    // agreed; the sides are then the last pass's deterministic form.
    bool settled = true;
};

EncodedResult<CanonicalVariableClause> canonicalize_variable_clause(rules::AtomList body, rules::AtomList head,
                                                                    const SymmetricPredicates& symmetric,
                                                                    ScalarPredicateOrderView scalar_order,
                                                                    NamedClassBudget& budget);

// No deferred predicate.
inline constexpr uint32_t kNoDeferredPredicate = 0xFFFFFFFFu;

// The greedy join order of a canonical body: at each step the remaining atom
// with the smallest (deferred and not yet bound, unanchored, new variables,
// arity, key) score, the first met on a tie.
EncodedResult<rules::IdList> plan_variable_clause_join(const rules::AtomList& body, uint32_t deferred_predicate,
                                                       ScalarPredicateOrderView scalar_order, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::emission
