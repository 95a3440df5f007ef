// The named-class rules of the shared alpha-canonical pass engine, and the
// join planner of multi-variable bodies. Keys are written under the scalar
// position of each atom's predicate, so the order of atoms follows the
// program's scalar predicate order while the atoms keep their registry
// identifiers.
#include "encoded/named_classes/emission/variable_clauses.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/checked.hpp"

namespace tarnwick::encoded::named_classes::emission {

namespace {

using rules::Atom;
using rules::AtomList;
using rules::Term;
using rules::Variable;

// These two helpers return bare errors, so callers wrap them in common::fail.
EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }
EncodedError resource(std::string_view message) { return lib::encoded_resource_limit_error(message); }

// Charges count times bytes_each. The product is checked because a wrapped one would pass the
// budget as a small charge.
EncodedStatus charge_owned_product(NamedClassBudget& budget, uint64_t count, uint64_t bytes_each) {
    auto bytes = common::checked_mul(count, bytes_each);
    if (!bytes) return common::fail(err_named_class_owned_bytes_overflowed());
    return charge_named_class_owned_bytes(budget, *bytes);
}

// The key of an atom under its scalar position.
EncodedResult<std::string> scalar_atom_key(const Atom& atom, ScalarPredicateOrderView scalar_order) {
    // Tested before the lookup, since an atom's registry ID may lie outside the given order.
    if (atom.predicate_id >= scalar_order.size())
        return common::fail(invariant("has-key scalar predicate mapping is incomplete"));
    // Only the key uses the scalar position; the atom keeps its registry ID.
    return clause_atom_key(atom.arguments, scalar_order[atom.predicate_id]);
}

// This stage's rules of the pass engine: every pass renames, agreement is
// observed after the renaming, and at most V + 2 passes run.
struct NamedClassRules {
    // The rules hold references, so an instance must not outlive the call that supplies these
    // arguments.
    const SymmetricPredicates& symmetric;
    ScalarPredicateOrderView scalar_order;
    NamedClassBudget& budget;
    NumberingWords words{"has-key variable mapping allocation failed", "has-key variable ID exceeds u32",
                         "has-key rule contains a non-variable term"};

    bool check_before_renaming() const { return false; }
    // For example, a clause with 3 distinct variables gets at most 5 passes.
    uint64_t pass_bound(uint64_t distinct) const { return distinct + 2; }
    const NumberingWords& numbering_words() const { return words; }

    // A pass costs one work unit per atom and 12 bytes per distinct variable: 3 body atoms, 1 head
    // atom and 2 variables make 4 units and 24 bytes.
    EncodedStatus charge_pass(const AtomList& body, const AtomList& head, uint64_t distinct) {
        TW_TRY_STATUS(charge_named_class_work_units(budget, uint64_t{body.size()} + head.size()));
        return charge_owned_product(budget, distinct, 12);
    }
    // Never asked: agreement is observed after the renaming.
    EncodedResult<bool> sides_in_key_order(const AtomList&, const AtomList&) { return false; }
    EncodedResult<AtomList> rename_side(const AtomList& side, const VariableNumbering& numbering) {
        return rename_clause_variables(side, numbering, symmetric, scalar_order, budget);
    }
};

}  // namespace

// Reads only the first `binary_count` entries, since the rest of the array is not in use; the
// second bound keeps a larger count from running past the array.
bool SymmetricPredicates::is_binary(uint32_t predicate_id) const {
    for (uint8_t i = 0; i < binary_count && i < binary.size(); ++i)
        if (binary[i] == predicate_id) return true;
    return false;
}

// Puts the variable with the lower index first, so both spellings of a symmetric atom become one:
// (x5, x2) turns into (x2, x5). The terms are changed in place, and a pair with equal indices
// stays as it is.
EncodedStatus normalize_symmetric_pair(rules::Term& first, rules::Term& second) {
    auto* a = std::get_if<Variable>(&first);
    auto* b = std::get_if<Variable>(&second);
    if (a == nullptr || b == nullptr)
        return common::fail(invariant("symmetric variable atom contains a non-variable term"));
    // With equal sorts the index alone decides the order, which is why the swap below need not
    // look at the sort.
    if (a->sort != b->sort) return common::fail(invariant("symmetric variable atom mixes term sorts"));
    if (b->index < a->index) std::swap(*a, *b);
    return {};
}

// Normalizes an atom in place if its predicate is symmetric and leaves other atoms alone. The
// arity is tested before the arguments are indexed.
EncodedStatus check_symmetric_atom(rules::Atom& atom, const SymmetricPredicates& symmetric) {
    if (symmetric.annotated_equality && atom.predicate_id == *symmetric.annotated_equality) {
        if (atom.arguments.size() != 3) return common::fail(invariant("annotated-equality atom is not ternary"));
        // Only the first two arguments are interchangeable; the third keeps its place.
        return normalize_symmetric_pair(atom.arguments[0], atom.arguments[1]);
    }
    if (symmetric.is_binary(atom.predicate_id)) {
        if (atom.arguments.size() != 2) return common::fail(invariant("symmetric variable atom is not binary"));
        return normalize_symmetric_pair(atom.arguments[0], atom.arguments[1]);
    }
    return {};
}

// Orders atoms by scalar position and then by the skeleton comparison, giving the passes their
// starting order. The sort is stable, so atoms that tie keep their input order.
EncodedStatus alpha_sort_clause_skeleton(rules::AtomList& atoms, ScalarPredicateOrderView scalar_order,
                                         NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_sort(budget, atoms.size()));
    std::vector<std::pair<uint32_t, Atom>> entries;
    TW_TRY_STATUS(lib::reserve_exact(entries, atoms.size(), "has-key alpha sort allocation failed"));
    // All atoms are checked before one is moved, so a failed check leaves the caller's list
    // intact. The lookup by predicate ID below relies on this check.
    for (const Atom& atom : atoms) {
        for (const Term& term : atom.arguments)
            if (!std::holds_alternative<Variable>(term))
                return common::fail(invariant("has-key alpha skeleton contains a non-variable term"));
        if (atom.predicate_id >= scalar_order.size())
            return common::fail(invariant("has-key scalar predicate mapping is incomplete"));
    }
    TW_TRY_STATUS(lib::guard_allocation("has-key alpha sort allocation failed", [&] {
        // The scalar position is stored beside the atom so that the comparator need not look it up
        // again.
        for (Atom& atom : atoms) entries.emplace_back(scalar_order[atom.predicate_id], std::move(atom));
        std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
            if (x.first != y.first) return x.first < y.first;
            return compare_skeleton_arguments(x.second.arguments, y.second.arguments) < 0;
        });
        atoms.clear();
        for (auto& entry : entries) {
            // Drops an atom equal to the one just kept. Only neighbours are compared; copies
            // separated by a tying atom remain until the renaming merges atoms by key.
            if (!atoms.empty() && atoms.back() == entry.second) continue;
            atoms.push_back(std::move(entry.second));
        }
    }));
    return {};
}

// Builds a renamed copy of one side, sorts it by atom key and keeps one atom per key. The input is
// not modified, so the caller can compare it with the result.
EncodedResult<rules::AtomList> rename_clause_variables(const rules::AtomList& side, const VariableMapping& mapping,
                                                       const SymmetricPredicates& symmetric,
                                                       ScalarPredicateOrderView scalar_order, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_owned_product(budget, side.size(), 32));
    std::vector<Atom> renamed;
    TW_TRY_STATUS(lib::reserve_exact(renamed, side.size(), "has-key atom rename allocation failed"));
    for (const Atom& atom : side) {
        TW_TRY_STATUS(charge_owned_product(budget, atom.arguments.size(), 12));
        Atom copy;
        copy.predicate_id = atom.predicate_id;
        TW_TRY_STATUS(lib::guard_allocation("has-key term allocation failed", [&] {
            copy.arguments.reserve(atom.arguments.size());
        }));
        for (const Term& term : atom.arguments) {
            const auto* v = std::get_if<Variable>(&term);
            if (v == nullptr) return common::fail(invariant("has-key rule contains a non-variable term"));
            // Looked up by index and sort together: variables with the same index but different
            // sorts are different variables.
            const uint32_t* number = mapping.numbers.find(VariableKey{v->index, v->sort});
            if (number == nullptr) return common::fail(invariant("has-key variable mapping is incomplete"));
            copy.arguments.push_back(Variable{*number, v->sort});
        }
        // Renaming can reverse a symmetric pair: with 1 mapped to 1 and 2 to 0, (x1, x2) becomes
        // (x1, x0) and must be turned to (x0, x1). This has to happen before the key is built, or
        // equal atoms would get different keys.
        TW_TRY_STATUS(check_symmetric_atom(copy, symmetric));
        renamed.push_back(std::move(copy));
    }

    TW_TRY_STATUS(charge_owned_product(budget, renamed.size(), 56));
    std::vector<std::pair<std::string, uint32_t>> keyed;  // (key, position in `renamed`)
    TW_TRY_STATUS(lib::reserve_exact(keyed, renamed.size(), "has-key atom sort allocation failed"));
    // Each key is built once and sorted with its atom's position, so the atoms themselves stay in
    // place until the output is assembled.
    for (size_t i = 0; i < renamed.size(); ++i) {
        TW_TRY_ASSIGN(std::string key, scalar_atom_key(renamed[i], scalar_order));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, key.size()));
        keyed.emplace_back(std::move(key), static_cast<uint32_t>(i));
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, keyed.size()));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    AtomList out;
    TW_TRY_STATUS(lib::guard_allocation("has-key atom rename allocation failed", [&] {
        out.reserve(keyed.size());
        for (size_t k = 0; k < keyed.size(); ++k) {
            // Compares keys and not atoms, because the previous atom may already have been moved
            // out of `renamed` while its key is still intact.
            if (k > 0 && keyed[k].first == keyed[k - 1].first) continue;
            out.push_back(std::move(renamed[keyed[k].second]));
        }
    }));
    return out;
}

// Prepares both sides for the shared pass engine: symmetric pairs are normalized, each side gets
// its starting order, and the distinct variables of the whole clause are counted to bound the
// passes. Body and head are owned copies, so they can be reworked in place.
EncodedResult<CanonicalVariableClause> canonicalize_variable_clause(rules::AtomList body, rules::AtomList head,
                                                                    const SymmetricPredicates& symmetric,
                                                                    ScalarPredicateOrderView scalar_order,
                                                                    NamedClassBudget& budget) {
    // Comes before the skeleton sort, which compares arguments and drops equal atoms: a symmetric
    // atom written both ways is then one atom to it.
    for (AtomList* list : {&body, &head})
        for (Atom& atom : *list) TW_TRY_STATUS(check_symmetric_atom(atom, symmetric));
    TW_TRY_STATUS(alpha_sort_clause_skeleton(body, scalar_order, budget));
    TW_TRY_STATUS(alpha_sort_clause_skeleton(head, scalar_order, budget));

    // Gathers both sides in one list, so a variable shared by body and head counts once.
    std::vector<VariableKey> occurrences;
    for (const AtomList* list : {&body, &head})
        for (const Atom& atom : *list)
            for (const Term& term : atom.arguments) {
                const auto* v = std::get_if<Variable>(&term);
                if (v == nullptr) return common::fail(invariant("has-key rule contains a non-variable term"));
                TW_TRY_STATUS(lib::guard_allocation("has-key variable mapping allocation failed", [&] {
                    occurrences.emplace_back(v->index, v->sort);
                }));
            }
    TW_TRY_STATUS(charge_named_class_sort(budget, occurrences.size()));
    std::sort(occurrences.begin(), occurrences.end());
    // Only the count is needed, so the leftover tail is not erased. A body (x0, x1), (x1, x2) with
    // head (x0, x2) has six occurrences and 3 distinct variables.
    const uint64_t distinct =
        static_cast<uint64_t>(std::unique(occurrences.begin(), occurrences.end()) - occurrences.begin());

    NamedClassRules named_rules{symmetric, scalar_order, budget};
    TW_TRY_ASSIGN(AlphaPassOutcome outcome, run_alpha_passes(body, head, distinct, named_rules));
    // Whether the passes settled is handed on and not turned into an error, so the caller has to
    // look at it.
    return CanonicalVariableClause{std::move(body), std::move(head), outcome.settled};
}

// Greedy planner: in each round it scores the remaining atoms against the variables bound so far
// and takes the lowest score. The result lists positions in `body`, not predicate IDs, in join
// order; an empty body gives an empty order.
EncodedResult<rules::IdList> plan_variable_clause_join(const rules::AtomList& body, uint32_t deferred_predicate,
                                                       ScalarPredicateOrderView scalar_order, NamedClassBudget& budget) {
    // Keys are built once up front. The scores hold views into them, so this list must not change
    // while the loop runs.
    std::vector<std::string> keys;
    TW_TRY_STATUS(lib::reserve_exact(keys, body.size(), "has-key join key allocation failed"));
    for (const Atom& atom : body) {
        TW_TRY_ASSIGN(std::string key, scalar_atom_key(atom, scalar_order));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, key.size()));
        keys.push_back(std::move(key));
    }
    TW_TRY_STATUS(charge_owned_product(budget, body.size(), 24));
    rules::IdList order;
    TW_TRY_STATUS(lib::guard_allocation("has-key join allocation failed", [&] { order.reserve(body.size()); }));

    // A body of exactly 2^32 atoms still passes, because its last index is UINT32_MAX. The check
    // precedes the narrowing casts below.
    if (body.size() > uint64_t{UINT32_MAX} + 1) return common::fail(resource("has-key join index exceeds u32"));
    std::vector<uint32_t> remaining;
    TW_TRY_STATUS(lib::guard_allocation("has-key join allocation failed", [&] {
        remaining.reserve(body.size());
        for (size_t i = 0; i < body.size(); ++i) remaining.push_back(static_cast<uint32_t>(i));
    }));
    // Variables of the atoms chosen so far. It starts empty, so in the first round every atom
    // counts as unanchored.
    std::set<VariableKey> bound;

    // Fields are compared in declaration order and false sorts before true, so reordering them
    // changes the plans.
    struct Score {
        // Puts the deferred predicate behind all others while it still has an unbound variable;
        // once all are bound it competes like any other atom.
        bool deferred;
        // Set when the atom shares no variable with those bound, so that connected atoms go first
        // and cross products are put off.
        bool unanchored;
        // Number of distinct variables the atom would newly bind; fewer is better.
        uint64_t fresh;
        // Counts arguments with repetitions, so an atom (x0, x0) has arity 2 but only one
        // variable.
        uint64_t arity;
        // Settles remaining ties by content, so that the plan does not hinge on the order of atoms
        // in the body.
        std::string_view key;
        auto operator<=>(const Score&) const = default;
    };
    // Take C(x0), R(x0, x1), D(x1) with D deferred. C wins the first round with one fresh variable
    // against two for R. R is then anchored by x0 and goes next, and D follows with x1 bound,
    // giving 0, 1, 2.
    while (!remaining.empty()) {
        TW_TRY_STATUS(charge_named_class_work_units(budget, remaining.size()));
        size_t best_slot = 0;
        std::optional<Score> best;
        for (size_t slot = 0; slot < remaining.size(); ++slot) {
            const Atom& atom = body[remaining[slot]];
            std::vector<VariableKey> variables;
            TW_TRY_STATUS(lib::guard_allocation("has-key join allocation failed", [&] {
                for (const Term& term : atom.arguments)
                    if (const auto* v = std::get_if<Variable>(&term)) variables.emplace_back(v->index, v->sort);
            }));
            // Non-variable terms were skipped while collecting, so a shortfall reveals one. This
            // must run before repeated variables are removed.
            if (variables.size() != atom.arguments.size())
                return common::fail(invariant("has-key join contains a non-variable term"));
            std::sort(variables.begin(), variables.end());
            variables.erase(std::unique(variables.begin(), variables.end()), variables.end());
            // i counts the atom's distinct variables and j those already bound. For (x0, x1) with
            // x0 bound, i is 2 and j is 1, so the atom is anchored with one fresh variable.
            const uint64_t i = variables.size();
            uint64_t j = 0;
            for (const VariableKey& v : variables) j += bound.count(v);
            const Score score{j < i && atom.predicate_id == deferred_predicate, j == 0, i - j,
                              atom.arguments.size(), keys[remaining[slot]]};
            // The strict comparison keeps the earlier slot when scores are equal.
            if (!best || score < *best) {
                best = score;
                best_slot = slot;
            }
        }
        const uint32_t chosen = remaining[best_slot];
        // Erasing keeps the others in body order, which a swap with the last element would not, so
        // equal scores still go to the earlier atom.
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best_slot));
        order.push_back(chosen);
        TW_TRY_STATUS(lib::guard_allocation("has-key join allocation failed", [&] {
            for (const Term& term : body[chosen].arguments) {
                // Cannot fail here: the chosen atom was scored in this round, and scoring rejects
                // atoms with other terms.
                const auto& v = std::get<Variable>(term);
                bound.emplace(v.index, v.sort);
            }
        }));
    }
    return order;
}

}  // namespace tarnwick::encoded::named_classes::emission
