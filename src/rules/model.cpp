// Conversion of a clause program into its checked form and the structural
// checks that gate instantiation. The checks run in a fixed order and stop at
// the first violation because the message is part of the interface: callers
// (and their tests) rely on which rule a malformed program trips first.
#include "lib/panic.hpp"
#include "rules/model.hpp"
#include "rules/ir_json.hpp"
#include "rules/ir_text_order.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <tuple>

#include "common/checked.hpp"

namespace tarnwick::rules {

namespace {

using lib::wire_invalid_error;

// Returns a Failure, which converts to NativeStatus and to NativeResult alike, so status checks
// and conversions can return it directly. The rules report through this one error constructor,
// which leaves the message as what tells one violation from another.
common::Failure<NativeError> fail_wire(std::string_view message) { return common::fail(wire_invalid_error(message)); }

// Both bounds are inclusive. The ranges passed here are literal kind numbers, so renumbering
// PredicateKind would change which rules apply without any compile error.
bool kind_in(PredicateKind kind, uint16_t low, uint16_t high) {
    uint16_t k = kind_number(kind);
    return k >= low && k <= high;
}

bool is_cardinality_kind(PredicateKind kind) { return kind_in(kind, 12, 14); }

// Identity of a predicate for the logical-opposite pairing.
using OppositeIdentity = std::tuple<uint16_t, std::vector<ProgramSort>, std::optional<uint32_t>,
                                    std::optional<uint32_t>, std::vector<uint32_t>>;

// Halving the kind number gives an even kind and the odd one after it the same first element:
// kinds 2 and 3 both become 1. Which of the two a predicate is must therefore be tracked
// separately, as the positive and negative maps do. Cardinality, filler and internal key are left
// out because the kinds that get paired, 0 to 11, may not carry them.
OppositeIdentity opposite_identity(const Predicate& p) {
    return {static_cast<uint16_t>(kind_number(p.kind) / 2), p.argument_sorts, p.symbol_id, p.role_id, p.annotation};
}

bool terms_equal(const Term& a, const Term& b) { return a == b; }

bool atoms_equal(const Atom& a, const Atom& b) {
    if (a.predicate_id != b.predicate_id || a.arguments.size() != b.arguments.size()) return false;
    for (size_t i = 0; i < a.arguments.size(); ++i)
        if (!terms_equal(a.arguments[i], b.arguments[i])) return false;
    return true;
}

// Equal neighbours fail, so a pass also proves there are no duplicates. Empty and one-element
// lists pass, which is why callers that need content test for empty themselves.
bool strictly_ascending(std::span<const uint32_t> values) {
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i - 1] >= values[i]) return false;
    return true;
}

// A total order over terms, used only to key the clause-identity set.
std::tuple<size_t, uint64_t, uint64_t> term_key(const Term& term) {
    // The leading 0, 1 or 2 keeps the term alternatives apart: object variable 3 gives {0, 3, 1}
    // while individual 3 gives {1, 3, 0}. Variables order by index before sort here, the reverse
    // of compare_terms_flag_encoded, so the two orders cannot be exchanged.
    if (const auto* v = std::get_if<Variable>(&term)) return {0, v->index, sort_code(sort_flag(v->sort))};
    if (const auto* i = std::get_if<IndividualTerm>(&term)) return {1, i->individual_id, 0};
    const auto& d = std::get<DataConstant>(term);
    return {2, d.source_literal_id, d.data_identity_id};
}

// A three-way comparison that looks at lengths before contents: a list of one atom with predicate
// 9 comes before a list of two atoms with predicate 1. It gives 0 exactly when predicates, arities
// and term keys agree position by position, which ClauseIdentityLess needs to move on to its next
// field.
int compare_atom_lists(std::span<const Atom> a, std::span<const Atom> b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].predicate_id != b[i].predicate_id) return a[i].predicate_id < b[i].predicate_id ? -1 : 1;
        const auto& x = a[i].arguments;
        const auto& y = b[i].arguments;
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        for (size_t j = 0; j < x.size(); ++j) {
            auto kx = term_key(x[j]);
            auto ky = term_key(y[j]);
            if (kx != ky) return kx < ky ? -1 : 1;
        }
    }
    return 0;
}

// Uses the same field order as the per-atom part of compare_atom_lists. Returning false for equal
// atoms makes it a strict order, as std::sort and std::binary_search in clause_has_tautology
// require.
bool atom_less(const Atom* a, const Atom* b) {
    if (a->predicate_id != b->predicate_id) return a->predicate_id < b->predicate_id;
    if (a->arguments.size() != b->arguments.size()) return a->arguments.size() < b->arguments.size();
    for (size_t j = 0; j < a->arguments.size(); ++j) {
        auto ka = term_key(a->arguments[j]);
        auto kb = term_key(b->arguments[j]);
        if (ka != kb) return ka < kb;
    }
    return false;
}

// Compares the clauses pointed to, body first, then head, then join order. Clause ID and
// provenance take no part, so two clauses that differ in nothing else count as the same. A set
// using this order needs its clauses to stay in place and unchanged while it holds them.
struct ClauseIdentityLess {
    bool operator()(const CheckedClause* a, const CheckedClause* b) const {
        if (int c = compare_atom_lists(a->body, b->body); c != 0) return c < 0;
        if (int c = compare_atom_lists(a->head, b->head); c != 0) return c < 0;
        return a->join_order < b->join_order;
    }
};

// Expects an owner of a cardinality kind; check_checked_predicate has by then refused a filler on
// others. Object owners take a unary object filler of kinds 0 to 3. The remaining owner is the
// data one, whose filler needs one argument per annotated role: an annotation of two role IDs
// needs a data range of arity 2.
bool filler_fits(const CheckedPredicate& owner, const CheckedPredicate& filler) {
    if (owner.kind == PredicateKind::at_least_object || owner.kind == PredicateKind::annotated_equality) {
        return kind_in(filler.kind, 0, 3) && filler.argument_sorts.size() == 1 &&
               filler.argument_sorts[0] == SortFlag::object;
    }
    return (filler.kind == PredicateKind::data_range || filler.kind == PredicateKind::negated_data_range) &&
           filler.argument_sorts.size() == owner.annotation.size();
}

// Field rules for one predicate, needing nothing from its neighbours. Requiring the ID to equal
// the position is what lets later checks use a predicate ID directly as an index into the list.
NativeStatus check_checked_predicate(const CheckedPredicate& p, size_t position) {
    if (p.predicate_id != position) return fail_wire("predicate IDs must be dense and ordered");
    TW_TRY_STATUS(check_predicate_signature(p.kind, p.argument_sorts));
    const uint16_t k = kind_number(p.kind);
    const bool wants_symbol = k <= 3 || k == 8 || k == 9;
    // Comparing presence with the wanted flag rejects both a missing symbol ID and a surplus one.
    // The role ID and internal key rules below work the same way.
    if (p.symbol_id.has_value() != wants_symbol)
        return fail_wire("symbol IDs are required exactly for concept, nominal, and data-range predicates");
    if (is_cardinality_kind(p.kind)) {
        if (!p.cardinality || *p.cardinality == 0 || !p.role_id || !p.filler_predicate_id)
            return fail_wire("cardinality predicates require positive cardinality, role, and filler IDs");
    } else {
        if (p.cardinality || p.filler_predicate_id)
            return fail_wire("cardinality and filler IDs are reserved for cardinality predicates");
        if (p.role_id.has_value() != kind_in(p.kind, 4, 7))
            return fail_wire("role IDs are required exactly for role and cardinality predicates");
    }
    switch (p.kind) {
        case PredicateKind::automaton_state:
            if (p.annotation.size() != 2) return fail_wire("automaton-state annotation requires component and state IDs");
            break;
        case PredicateKind::disjoint_guard:
            if (p.annotation.size() != 1) return fail_wire("disjoint-guard annotation requires one sequence ID");
            break;
        case PredicateKind::nominal:
        case PredicateKind::negated_nominal:
            if (p.annotation.empty() || !strictly_ascending(p.annotation))
                return fail_wire("nominal annotation IDs must be nonempty, sorted, and unique");
            break;
        case PredicateKind::at_least_data: {
            // The order of the conditions matters: front() is read after the list is known to be
            // nonempty, and role_id after it is known to be present. The list need not be sorted,
            // unlike a nominal's. With role 7, [7, 3, 5] passes, [3, 7] fails on its first entry,
            // and [7, 3, 7] fails on the repeat.
            bool valid = !p.annotation.empty() && p.role_id && p.annotation.front() == *p.role_id;
            if (valid) {
                std::set<uint32_t> seen;
                for (uint32_t id : p.annotation)
                    if (!seen.insert(id).second) valid = false;
            }
            if (!valid) return fail_wire("data at-least annotations must list unique role IDs beginning with role_id");
            break;
        }
        default:
            if (!p.annotation.empty()) return fail_wire("predicate annotation is not valid for this predicate kind");
    }
    if (p.internal_key.has_value() != kind_in(p.kind, 15, 18))
        return fail_wire("internal keys are required exactly for strategy predicates");
    if (p.kind == PredicateKind::ordering_guard) {
        // Reading argument_sorts[0] relies on the signature check above, which demands two
        // arguments of one sort for this kind, so the first sort speaks for both. The internal key
        // is known to be present from the test just before.
        const char* expected =
            p.argument_sorts[0] == SortFlag::object ? "canonical-object-order" : "canonical-data-order";
        if (*p.internal_key != expected) return fail_wire("ordering-guard internal key does not match its term sort");
    }
    return {};
}

// Swapping first makes the answer independent of argument order. The lower kind must be even, so 4
// and 5 pair but 5 and 6 do not, and the limit of 10 makes 10 and 11 the last pair.
bool opposite_kinds_pair(PredicateKind a, PredicateKind b) {
    uint16_t x = kind_number(a);
    uint16_t y = kind_number(b);
    if (x > y) std::swap(x, y);
    return x <= 10 && x % 2 == 0 && y == x + 1;
}

// The sort each variable index of one clause was first met with. A clause
// has a handful of variables, kept in a small array searched in place; a
// long chain's many move to a search tree.
class VariableSorts {
public:
    // The recorded sort of `index`, recording `sort` when there is none.
    SortFlag emplace(uint32_t index, SortFlag sort) {
        // A nonempty tree_ means the switch has happened, and few_ is no longer consulted from
        // then on. The first sixteen distinct indices go to few_; the seventeenth copies them all
        // into tree_ and is added there. In both stores the first recorded sort stays, so a caller
        // detects a conflict by comparing the returned sort with its own.
        if (tree_.empty()) {
            for (const auto& [known, flag] : few_)
                if (known == index) return flag;
            if (few_.size() < kFew) {
                few_.push_back({index, sort});
                largest_ = std::max(largest_, index);
                return sort;
            }
            tree_.insert(few_.begin(), few_.end());
        }
        const auto [it, inserted] = tree_.emplace(index, sort);
        if (inserted) largest_ = std::max(largest_, index);
        return it->second;
    }
    // few_ keeps its sixteen entries after the move to tree_, so the two sizes must not be added:
    // the tree, once in use, holds everything.
    size_t size() const { return tree_.empty() ? few_.size() : tree_.size(); }
    bool empty() const { return size() == 0; }
    // Reads 0 before anything is recorded, the same as when index 0 is the largest, so empty() is
    // needed to tell the two apart.
    uint32_t largest() const { return largest_; }

private:
    // Serves both as the declared capacity of few_ and as the point where emplace switches to the
    // tree, so few_ does not outgrow that capacity.
    static constexpr size_t kFew = 16;
    common::SmallVector<std::pair<uint32_t, SortFlag>, kFew> few_;
    std::map<uint32_t, SortFlag> tree_;
    uint32_t largest_ = 0;
};

// Called for the body atoms and then the head atoms of one clause with the same variable_sorts, so
// that a variable used with one sort in the body and another in the head is caught. The ID range
// is tested before the predicate is looked up, and the arity before the sorts are read in step.
NativeStatus check_atom_in_clause(const Atom& atom, bool in_head, const std::vector<CheckedPredicate>& predicates,
                                  VariableSorts& variable_sorts) {
    if (atom.predicate_id >= predicates.size()) return fail_wire("predicate ID is dangling");
    const CheckedPredicate& p = predicates[atom.predicate_id];
    if (atom.arguments.size() != p.argument_sorts.size()) return fail_wire("atom arity does not match its predicate");
    for (size_t i = 0; i < atom.arguments.size(); ++i) {
        const Term& t = atom.arguments[i];
        SortFlag position = p.argument_sorts[i];
        // A variable must carry the sort its position asks for. Constants have no sort field: an
        // individual fits object positions and a data constant fits data positions.
        bool fits;
        if (const auto* v = std::get_if<Variable>(&t))
            fits = sort_flag(v->sort) == position;
        else if (std::holds_alternative<IndividualTerm>(t))
            fits = position == SortFlag::object;
        else
            fits = position == SortFlag::data;
        if (!fits) return fail_wire("atom argument sorts do not match its predicate");
    }
    // The pair rules read two arguments; a predicate list that skipped the
    // signature check must not make them read past the atom.
    const bool pair = atom.arguments.size() >= 2;
    // The order here is not strict, so an equality between a term and itself passes this rule,
    // whereas an ordering guard on two equal terms is refused below.
    if (pair && (p.kind == PredicateKind::equality || p.kind == PredicateKind::inequality)) {
        if (compare_terms_flag_encoded(atom.arguments[0], atom.arguments[1]) > 0)
            return fail_wire("equality and inequality arguments must be canonically ordered");
    }
    // The first two of the three arguments form the ordered pair; the third is free of this rule.
    if (pair && p.kind == PredicateKind::annotated_equality) {
        if (compare_terms_flag_encoded(atom.arguments[0], atom.arguments[1]) > 0)
            return fail_wire("annotated-equality pair arguments must be canonically ordered");
    }
    // The order is tested before the head rule, so a misordered guard in a head is reported for
    // its order.
    if (pair && p.kind == PredicateKind::ordering_guard) {
        if (compare_terms_flag_encoded(atom.arguments[0], atom.arguments[1]) >= 0)
            return fail_wire("ordering-guard arguments must be in strict canonical order");
        if (in_head) return fail_wire("ordering guards cannot occur in clause heads");
    }
    // Runs after the position checks, so each sort recorded here already matches its predicate. If
    // variable 2 was first met as an object, a later data use gets object back from emplace and
    // fails the comparison.
    for (const Term& t : atom.arguments) {
        if (const auto* v = std::get_if<Variable>(&t)) {
            if (variable_sorts.emplace(v->index, sort_flag(v->sort)) != sort_flag(v->sort))
                return fail_wire("one variable ID cannot have object and data sorts");
        }
    }
    return {};
}

}  // namespace

// Orders by term alternative first, as numbered in the Term variant, then by the fields of that
// alternative. For variables the sort outranks the index: data variable 5 comes before object
// variable 2. The std::get calls on b rely on the index test having shown that both hold the same
// alternative.
int compare_terms_flag_encoded(const Term& a, const Term& b) {
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (const auto* va = std::get_if<Variable>(&a)) {
        const auto& vb = std::get<Variable>(b);
        // Data (flag 0) orders before object (flag 1).
        if (int c = cmp(sort_code(sort_flag(va->sort)), sort_code(sort_flag(vb.sort))); c != 0) return c;
        return cmp(va->index, vb.index);
    }
    if (const auto* ia = std::get_if<IndividualTerm>(&a))
        return cmp(ia->individual_id, std::get<IndividualTerm>(b).individual_id);
    const auto& da = std::get<DataConstant>(a);
    const auto& db = std::get<DataConstant>(b);
    if (int c = cmp(da.source_literal_id, db.source_literal_id); c != 0) return c;
    return cmp(da.data_identity_id, db.data_identity_id);
}

// fits starts out false, so a kind value that matches no case is rejected too. The helper `all` is
// true for an empty list, which is why each case using it also tests the size or emptiness.
NativeStatus check_predicate_signature(PredicateKind kind, const std::vector<SortFlag>& sorts) {
    auto all = [&](SortFlag sort) {
        for (SortFlag s : sorts)
            if (s != sort) return false;
        return true;
    };
    bool fits = false;
    switch (kind) {
        case PredicateKind::concept_:
        case PredicateKind::negated_concept:
        case PredicateKind::nominal:
        case PredicateKind::negated_nominal:
        case PredicateKind::at_least_object:
        case PredicateKind::at_least_data:
        case PredicateKind::automaton_state:
        case PredicateKind::disjoint_guard:
        case PredicateKind::named_individual:
            fits = sorts.size() == 1 && sorts[0] == SortFlag::object;
            break;
        case PredicateKind::object_role:
        case PredicateKind::negated_object_role:
            fits = sorts.size() == 2 && all(SortFlag::object);
            break;
        case PredicateKind::data_role:
        case PredicateKind::negated_data_role:
            fits = sorts.size() == 2 && sorts[0] == SortFlag::object && sorts[1] == SortFlag::data;
            break;
        // Any positive arity is allowed here, since a data range may constrain several values at
        // once; filler_fits later ties the arity to its owner's annotation.
        case PredicateKind::data_range:
        case PredicateKind::negated_data_range:
            fits = !sorts.empty() && all(SortFlag::data);
            break;
        case PredicateKind::equality:
        case PredicateKind::inequality:
        case PredicateKind::ordering_guard:
            fits = sorts.size() == 2 && sorts[0] == sorts[1] && sort_code(sorts[0]) <= 1;
            break;
        case PredicateKind::annotated_equality:
            fits = sorts.size() == 3 && all(SortFlag::object);
            break;
    }
    if (!fits) return fail_wire("predicate argument signature does not match its kind");
    return {};
}

// Expects the opposites already paired and copies the partner's ID from the map; an ID absent from
// it leaves the link unset. The signature is checked before the other fields are copied, while the
// remaining field rules wait for check_checked_predicate.
NativeResult<CheckedPredicate> native_predicate_from_ir(const Predicate& predicate, const OppositeMap& opposites) {
    CheckedPredicate out;
    out.argument_sorts.reserve(predicate.argument_sorts.size());
    for (ProgramSort s : predicate.argument_sorts) out.argument_sorts.push_back(sort_flag(s));
    TW_TRY_STATUS(check_predicate_signature(predicate.kind, out.argument_sorts));
    out.annotation = predicate.annotation;
    out.internal_key = predicate.internal_key;
    out.symbol_id = predicate.symbol_id;
    out.role_id = predicate.role_id;
    // The count and filler are taken over when role, count and filler are all present. A
    // cardinality predicate lacking one of them therefore arrives without a count and fails the
    // cardinality rule in check_checked_predicate.
    if (predicate.role_id && predicate.cardinality && predicate.filler_predicate_id) {
        out.cardinality = predicate.cardinality;
        out.filler_predicate_id = predicate.filler_predicate_id;
    }
    if (auto it = opposites.find(predicate.predicate_id); it != opposites.end()) out.opposite_predicate_id = it->second;
    out.predicate_id = predicate.predicate_id;
    out.kind = predicate.kind;
    return out;
}

namespace {

// The conversions below read a clause as stored (lists) or as packed in a
// table (views), with one text for both.
IdList id_list_of(const IdList& ids) { return ids; }
IdList id_list_of(const IdRange& ids) { return ids.to_list(); }

template <class AtomLike>
NativeResult<Atom> convert_atom(const AtomLike& atom) {
    // Arity 0 is refused before any predicate is looked up, so this message comes ahead of the
    // arity mismatch that check_atom_in_clause would report.
    if (atom.arguments.empty()) return fail_wire("rule atoms must have positive arity");
    Atom out;
    out.predicate_id = atom.predicate_id;
    out.arguments.reserve(atom.arguments.size());
    // Variable sorts are normalised to object or data, as the flag reads
    // them, so that checked terms are equal exactly when their flags are.
    for (const Term& t : atom.arguments) {
        if (const auto* v = std::get_if<Variable>(&t))
            out.arguments.push_back(Variable{v->index, program_sort(sort_flag(v->sort))});
        else
            out.arguments.push_back(t);
    }
    return out;
}

// Checks what can be decided from the clause alone: atom order, provenance and join order.
// Predicate IDs, argument sorts and variable numbering need the predicate list or the finished
// clause and are left to check_clause_atoms.
template <class ClauseLike>
NativeResult<CheckedClause> convert_clause(const ClauseLike& clause) {
    CheckedClause out;
    out.body.reserve(clause.body.size());
    out.head.reserve(clause.head.size());
    for (const auto& a : clause.body) {
        TW_TRY_ASSIGN(Atom converted, convert_atom(a));
        out.body.push_back(std::move(converted));
    }
    for (const auto& a : clause.head) {
        TW_TRY_ASSIGN(Atom converted, convert_atom(a));
        out.head.push_back(std::move(converted));
    }
    if (!atoms_strictly_canonical(out.body)) return fail_wire("clause body atoms must be canonically sorted and unique");
    if (!atoms_strictly_canonical(out.head)) return fail_wire("clause head atoms must be canonically sorted and unique");
    out.provenance_ids = id_list_of(clause.provenance_ids);
    if (out.provenance_ids.empty() || !strictly_ascending(out.provenance_ids))
        return fail_wire("clause provenance IDs must be nonempty, sorted, and unique");
    // Join order entries are u32 positions in the body, so a longer body could not be addressed by
    // them.
    if (!common::narrow_u32(clause.body.size())) return fail_wire("clause body exceeds u32 atom positions");
    out.join_order = id_list_of(clause.join_order);
    // Sorts a copy, because out.join_order must keep the order it was given. A permutation of n
    // positions sorts to 0 to n-1: for a body of three atoms [2, 0, 1] passes, [0, 2, 2] fails at
    // position 1, and [0, 1] fails on its length.
    common::SmallVector<uint32_t, 8> sorted(out.join_order.begin(), out.join_order.end());
    std::sort(sorted.begin(), sorted.end());
    bool permutation = sorted.size() == clause.body.size();
    for (size_t i = 0; permutation && i < sorted.size(); ++i) permutation = sorted[i] == i;
    if (!permutation) return fail_wire("join order must be a permutation of the canonical body");
    out.clause_id = clause.clause_id;
    return out;
}

}  // namespace

NativeResult<Atom> native_atom_from_ir(const Atom& atom) { return convert_atom(atom); }

NativeResult<CheckedClause> native_clause_from_ir(const DLClause& clause) { return convert_clause(clause); }

// A clause is a tautology when some atom stands in both its body and its head. Up to 4096 pairs
// are compared directly, with no allocation: 64 by 64 atoms still takes this path, 65 by 64 makes
// 4160 and goes to the sorted search. Both paths must give the same answer.
bool clause_has_tautology(const AtomList& body, const AtomList& head) {
    if (body.size() * head.size() <= 4096) {
        for (const Atom& b : body)
            for (const Atom& h : head)
                if (atoms_equal(b, h)) return true;
        return false;
    }
    std::vector<const Atom*> sorted;
    sorted.reserve(body.size());
    for (const Atom& b : body) sorted.push_back(&b);
    // The lists arrive in text order, which is not the order of atom_less, so the body has to be
    // sorted again before binary_search may use it. Sorting pointers avoids moving the atoms.
    std::sort(sorted.begin(), sorted.end(), atom_less);
    for (const Atom& h : head)
        if (std::binary_search(sorted.begin(), sorted.end(), &h, atom_less)) return true;
    return false;
}

// Uses the same limit as the list overload, so the views are copied into lists just when that
// overload will take its sorted path. Smaller clauses are compared in place.
bool clause_has_tautology(const AtomRange& body, const AtomRange& head) {
    if (body.size() * head.size() <= 4096) {
        for (const AtomView& b : body)
            for (const AtomView& h : head)
                if (b == h) return true;
        return false;
    }
    return clause_has_tautology(body.to_list(), head.to_list());
}

std::string render_rule_atom_json(const Atom& atom) { return atom_json(atom); }

bool atoms_strictly_canonical(const AtomList& atoms) {
    // Strictly ascending atom texts, decided without writing them.
    for (size_t i = 1; i < atoms.size(); ++i)
        if (atom_text_order(atoms[i - 1], atoms[i]) >= 0) return false;
    return true;
}

// The checks of one clause's atoms against the predicates, after its
// identity was found unique.
static NativeStatus check_one_clause_atoms(const std::vector<CheckedPredicate>& predicates,
                                           const CheckedClause& clause) {
    {
        // convert_clause has already enforced this order, but check_clause_atoms accepts any list
        // of checked clauses, and the numbering rule below depends on the order in which atoms are
        // visited.
        if (!atoms_strictly_canonical(clause.body) || !atoms_strictly_canonical(clause.head))
            return fail_wire("clause atoms lost canonical ordering");
        // Compares atoms by value without looking up a predicate, so it can run before the
        // predicate IDs have been range-checked. A tautology is thus reported ahead of a dangling
        // ID or a sort mismatch in the same clause.
        if (clause_has_tautology(clause.body, clause.head)) return fail_wire("tautological clauses must be removed");
        VariableSorts variable_sorts;
        for (const Atom& a : clause.body) TW_TRY_STATUS(check_atom_in_clause(a, false, predicates, variable_sorts));
        for (const Atom& a : clause.head) TW_TRY_STATUS(check_atom_in_clause(a, true, predicates, variable_sorts));
        if (variable_sorts.size() > UINT32_MAX) return fail_wire("clause variable count exceeds the u32 IR limit");
        // Clause identity is the text of its atoms, where variable indices
        // order as decimal text (10 before 2). While every index is a single
        // digit that order is the numeric one, so text-sorted atoms can always
        // number their variables by first occurrence, and we insist on it. With
        // more variables the two rules can contradict each other (a long
        // property chain has no numbering that satisfies both), so such a
        // clause keeps its text order and need only number its variables
        // densely; the join planner, the compiled clauses and blocking
        // validation key variables by index and never by position.
        // variable_sorts holds each index once.
        const uint32_t largest_index = variable_sorts.empty() ? 0 : variable_sorts.largest();
        bool canonical = true;
        if (largest_index <= 9) {
            // The shift below stays in range because this branch sees no index above 9. Each new
            // variable must equal next: occurrences 0, 1, 0, 2 pass and leave next at 3, while 0,
            // 2 fails at 2 because 1 was due.
            uint32_t seen = 0;  // one bit per index 0 to 9
            uint64_t next = 0;
            auto visit = [&](const Atom& a) {
                for (const Term& t : a.arguments) {
                    if (const auto* v = std::get_if<Variable>(&t)) {
                        const uint32_t bit = uint32_t{1} << v->index;
                        if ((seen & bit) == 0) {
                            seen |= bit;
                            if (v->index != next) return false;
                            ++next;
                        }
                    }
                }
                return true;
            };
            // The body is walked before the head with the same seen and next, so numbering
            // continues across the two. Reversing the loops would reject clauses that are
            // correctly numbered.
            for (const Atom& a : clause.body) canonical = canonical && visit(a);
            for (const Atom& a : clause.head) canonical = canonical && visit(a);
        } else {
            // Distinct indices are dense exactly when their count is the largest plus one: with 12
            // as the largest, 13 variables pass and 12 fail because an index is missing. Widening
            // before the addition keeps the largest u32 index from wrapping to 0.
            canonical = uint64_t{largest_index} + 1 == variable_sorts.size();
        }
        if (!canonical) return fail_wire("clause variables must follow canonical first-occurrence numbering");
        // The indices the body binds, sorted, searched for each head variable.
        common::SmallVector<uint32_t, 16> bound;
        for (const Atom& a : clause.body) {
            // A guard does not count as binding its variables, so a head variable that the body
            // mentions in an ordering guard and nowhere else is rejected. The lookup is in range
            // because check_atom_in_clause has passed for each atom of the clause.
            if (predicates[a.predicate_id].kind == PredicateKind::ordering_guard) continue;
            for (const Term& t : a.arguments)
                if (const auto* v = std::get_if<Variable>(&t)) bound.push_back(v->index);
        }
        std::sort(bound.begin(), bound.end());
        bound.erase(std::unique(bound.begin(), bound.end()), bound.end());
        for (const Atom& a : clause.head)
            for (const Term& t : a.arguments)
                if (const auto* v = std::get_if<Variable>(&t))
                    if (!std::binary_search(bound.begin(), bound.end(), v->index))
                        return fail_wire("head variables must be range-restricted by the body");
    }
    return {};
}

namespace {

// A hash of what `ClauseIdentityLess` compares, so that clauses it finds
// equal hash alike.
uint64_t clause_identity_hash(const CheckedClause& clause) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    auto mix = [&h](uint64_t value) {
        h ^= value + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
    };
    for (const AtomList* side : {&clause.body, &clause.head}) {
        mix(side->size());
        for (const Atom& atom : *side) {
            mix(atom.predicate_id);
            mix(atom.arguments.size());
            for (const Term& term : atom.arguments) {
                const auto [kind, first, second] = term_key(term);
                mix(kind);
                mix(first);
                mix(second);
            }
        }
    }
    mix(clause.join_order.size());
    for (uint32_t id : clause.join_order) mix(id);
    return h;
}

// The position of the first clause whose identity repeats an earlier one's,
// or the clause count. Positions are sorted by identity hash, which keeps
// the sort to pairs of numbers side by side in memory; only clauses that
// share a hash are compared, and those by sorting, so a flood of equal
// hashes costs a sort, never a quadratic scan.
size_t first_repeated_identity(const std::vector<CheckedClause>& clauses) {
    struct Entry {
        uint64_t hash;
        size_t position;
    };
    std::vector<Entry> entries;
    entries.reserve(clauses.size());
    for (size_t i = 0; i < clauses.size(); ++i) entries.push_back({clause_identity_hash(clauses[i]), i});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
    });
    const ClauseIdentityLess identity_less;
    // Breaks ties between equal identities by position, so that within such a set the earliest
    // clause comes first and each later one counts as a repeat.
    auto less = [&](size_t a, size_t b) {
        if (identity_less(&clauses[a], &clauses[b])) return true;
        if (identity_less(&clauses[b], &clauses[a])) return false;
        return a < b;
    };
    // Starts at the clause count, which means no repeat. Runs are visited in hash order and not in
    // clause order, so the smallest repeating position has to be kept across all of them.
    size_t first = clauses.size();
    std::vector<size_t> group;
    for (size_t run = 0; run < entries.size();) {
        size_t stop = run + 1;
        while (stop < entries.size() && entries[stop].hash == entries[run].hash) ++stop;
        if (stop - run > 1) {
            group.clear();
            // Sharing a hash does not prove equality. If positions 2, 5 and 9 share one and only 2
            // and 9 are equal, sorting puts 2 directly before 9, that pair compares as not less,
            // and 9 is the candidate; 5 is left alone.
            for (size_t k = run; k < stop; ++k) group.push_back(entries[k].position);
            std::sort(group.begin(), group.end(), less);
            // Equal identities sit together, earliest first; the others repeat it.
            for (size_t k = 1; k < group.size(); ++k)
                if (!identity_less(&clauses[group[k - 1]], &clauses[group[k]])) first = std::min(first, group[k]);
        }
        run = stop;
    }
    return first;
}

}  // namespace

NativeStatus check_clause_atoms(const std::vector<CheckedPredicate>& predicates,
                                const std::vector<CheckedClause>& clauses) {
    // Reported where the clause-by-clause walk meets it: after every earlier
    // clause's own checks.
    const size_t repeated = first_repeated_identity(clauses);
    for (size_t i = 0; i < clauses.size(); ++i) {
        // Tested before the clause's own checks, so a repeat is reported as such. If clause 3
        // breaks another rule and clause 5 is a repeat, clause 3 is reported. When nothing
        // repeats, repeated equals the clause count and this is not reached.
        if (i == repeated) return fail_wire("clauses must have unique semantic identities");
        TW_TRY_STATUS(check_one_clause_atoms(predicates, clauses[i]));
    }
    return {};
}

// Holds for a predicate and its negation, but also for two predicates of the same kind with the
// same fields, so it does not tell which case applies. Above kind 11 halving still joins
// neighbours, 12 with 13 for instance, though these are not logical opposites.
bool share_opposite_identity(const Predicate& a, const Predicate& b) {
    return opposite_identity(a) == opposite_identity(b);
}

NativeResult<OppositeMap> pair_logical_opposites(const PredicateRegistry& predicates) {
    // Logical-opposite pairing over kinds 0 to 11.
    std::map<OppositeIdentity, uint32_t> positive;
    std::map<OppositeIdentity, uint32_t> negative;
    for (const Predicate& p : predicates) {
        if (kind_number(p.kind) > 11) continue;
        // Even kinds are the positive side and odd ones the negative. An identity may occur once
        // per side, because a second one would leave it undecided which predicate the other side
        // pairs with.
        auto& side = kind_number(p.kind) % 2 == 0 ? positive : negative;
        if (!side.emplace(opposite_identity(p), p.predicate_id).second)
            return fail_wire("input program contains duplicate logical-opposite predicate identities");
    }
    OppositeMap opposites;
    // Walking one side finds every pair, and each pair is written in both directions: if predicate
    // 2 is a concept and 7 its negation, the map gets 7 to 2 and 2 to 7. A predicate without a
    // partner gets no entry.
    for (const auto& [identity, negative_id] : negative) {
        if (auto it = positive.find(identity); it != positive.end()) {
            opposites[negative_id] = it->second;
            opposites[it->second] = negative_id;
        }
    }
    return opposites;
}

// The predicates converted with their opposites paired.
static NativeResult<std::vector<CheckedPredicate>> convert_program_predicates(const ClauseProgram& program) {
    const auto& predicates = program.predicates;
    // Pairing needs the whole list before the first conversion, since a predicate's opposite may
    // come after it.
    TW_TRY_ASSIGN(OppositeMap opposites, pair_logical_opposites(predicates));
    std::vector<CheckedPredicate> out;
    out.reserve(predicates.size());
    for (const Predicate& p : predicates) {
        TW_TRY_ASSIGN(CheckedPredicate checked, native_predicate_from_ir(p, opposites));
        out.push_back(std::move(checked));
    }
    return out;
}

// The checks of the converted predicates, on their own and as opposites,
// then of the clause IDs and the fillers.
static NativeStatus check_converted_predicates(const CheckedRuleProgram& out) {
    // Per-predicate field rules.
    for (size_t i = 0; i < out.predicates.size(); ++i) TW_TRY_STATUS(check_checked_predicate(out.predicates[i], i));
    // Opposite links.
    const size_t count = out.predicates.size();
    // Runs after every predicate's ID was found equal to its position, so predicates[o] is the
    // predicate with ID o. The range test must come before that lookup.
    for (const CheckedPredicate& p : out.predicates) {
        if (!p.opposite_predicate_id) continue;
        uint32_t o = *p.opposite_predicate_id;
        if (o == p.predicate_id) return fail_wire("a predicate cannot be its own logical opposite");
        if (o >= count) return fail_wire("opposite predicate ID is dangling");
        const CheckedPredicate& q = out.predicates[o];
        // The link must lead back: if 2 names 7, then 7 must name 2. Symbol, role, sorts and kinds
        // are compared as well, because a reciprocal link alone would also join unrelated
        // predicates.
        if (q.opposite_predicate_id != p.predicate_id || q.argument_sorts != p.argument_sorts ||
            !opposite_kinds_pair(p.kind, q.kind) || q.symbol_id != p.symbol_id || q.role_id != p.role_id)
            return fail_wire("opposite predicate links must be reciprocal and sort-compatible");
    }
    // Clause IDs.
    for (size_t i = 0; i < out.clauses.size(); ++i)
        if (out.clauses[i].clause_id != i) return fail_wire("clause IDs must be dense and ordered");
    // Fillers.
    for (const CheckedPredicate& p : out.predicates) {
        if (!p.filler_predicate_id) continue;
        uint32_t f = *p.filler_predicate_id;
        // The self test and the range test cannot both apply, since p's own ID is below count.
        // Both must precede filler_fits, which needs the filler looked up.
        if (f == p.predicate_id) return fail_wire("a cardinality predicate cannot be its own filler");
        if (f >= count) return fail_wire("predicate ID is dangling");
        if (!filler_fits(p, out.predicates[f])) return fail_wire("cardinality predicate has an incompatible filler predicate");
    }
    return {};
}

// The sequence of steps decides which message a program with several faults gets. All clauses are
// converted before the predicate field rules run, so a bad join order is reported ahead of a bad
// annotation, while a bad signature comes earlier still, during predicate conversion.
static NativeResult<CheckedRuleProgram> check_clause_program_unguarded(const ClauseProgram& program) {
    CheckedRuleProgram out;
    TW_TRY_ASSIGN(out.predicates, convert_program_predicates(program));
    out.clauses.reserve(program.clauses.size());
    for (const ClauseView& c : program.clauses) {
        TW_TRY_ASSIGN(CheckedClause checked, convert_clause(c));
        out.clauses.push_back(std::move(checked));
    }
    TW_TRY_STATUS(check_converted_predicates(out));
    TW_TRY_STATUS(check_clause_atoms(out.predicates, out.clauses));
    return out;
}

// An allocation failure anywhere in the check becomes an error result here instead of escaping to
// the caller.
NativeResult<CheckedRuleProgram> check_clause_program(const ClauseProgram& program) {
    return lib::guard_allocation(
        [&] { return check_clause_program_unguarded(program); },
        [] { return lib::allocation_failed_error("clause program check"); });
}

// A program that has passed the whole check, kept so that a longer program starting with it can be
// checked for its additions. The original predicates and clauses are kept beside the converted
// ones because a later program is compared with them in their stored form.
struct CheckedProgramBase {
    std::vector<Predicate> predicates;
    ClauseTable clauses;
    CheckedRuleProgram checked;
    // Over `checked.clauses`, which never move once the base is built.
    std::set<const CheckedClause*, ClauseIdentityLess> identities;
    // The logical-opposite identities of the positive and negative kinds.
    std::map<OppositeIdentity, uint32_t> positive, negative;
};

NativeResult<std::shared_ptr<const CheckedProgramBase>> check_program_base(const ClauseProgram& program) {
    return lib::guard_allocation(
        [&]() -> NativeResult<std::shared_ptr<const CheckedProgramBase>> {
            auto base = std::make_shared<CheckedProgramBase>();
            TW_TRY_ASSIGN(base->checked, check_clause_program_unguarded(program));
            base->predicates = program.predicates;
            base->clauses = program.clauses;
            // The pointers are taken once checked.clauses sits in its final place inside the
            // shared object. Returning the base moves the shared pointer and not the object, so
            // they remain valid.
            for (const CheckedClause& clause : base->checked.clauses) base->identities.insert(&clause);
            // The maps are filled without looking at the emplace results: the check above has
            // already refused two predicates with one identity on the same side.
            for (const Predicate& p : program.predicates) {
                if (kind_number(p.kind) > 11) continue;
                (kind_number(p.kind) % 2 == 0 ? base->positive : base->negative).emplace(opposite_identity(p),
                                                                                           p.predicate_id);
            }
            return std::shared_ptr<const CheckedProgramBase>(std::move(base));
        },
        [] { return lib::allocation_failed_error("clause program check"); });
}

// The reference points into the base, so the caller must keep the base alive while using it.
const CheckedRuleProgram& checked_program_of(const CheckedProgramBase& base) { return base.checked; }

namespace {

// The extending check; nothing when `program` does not extend the base or
// fails a check, and the caller then runs the whole check for its verdict.
std::optional<CheckedRuleProgram> check_extending_program(const ClauseProgram& program,
                                                          const CheckedProgramBase& base) {
    // The base's predicates must be an exact prefix of the program's. A program with fewer
    // predicates or clauses, or a changed predicate, does not extend it.
    const size_t base_predicates = base.predicates.size(), base_clauses = base.clauses.size();
    if (program.clauses.size() < base_clauses ||
        !predicate_lists_equal(program.predicates, base.predicates, base_predicates))
        return std::nullopt;
    CheckedRuleProgram out;
    // The base's predicates as converted, with opposites paired for the new
    // ones only: a new identity that repeats one on its side is left to the
    // whole check, and one that matches the other side pairs with it.
    out.predicates = base.checked.predicates;
    std::map<OppositeIdentity, uint32_t> positive, negative;
    OppositeMap opposites;
    for (size_t i = base_predicates; i < program.predicates.size(); ++i) {
        const Predicate& p = program.predicates[i];
        if (kind_number(p.kind) > 11) continue;
        const bool is_positive = kind_number(p.kind) % 2 == 0;
        OppositeIdentity identity = opposite_identity(p);
        if ((is_positive ? base.positive : base.negative).contains(identity)) return std::nullopt;
        if (!(is_positive ? positive : negative).emplace(identity, p.predicate_id).second) return std::nullopt;
        const std::map<OppositeIdentity, uint32_t>* base_other = is_positive ? &base.negative : &base.positive;
        const std::map<OppositeIdentity, uint32_t>* own_other = is_positive ? &negative : &positive;
        // At most one of the two maps can match: an identity enters a new predicates' map after
        // being found absent from the base's map of the same side. When both partners are new, the
        // later one finds the earlier.
        for (const auto* other : {base_other, own_other}) {
            auto found = other->find(identity);
            if (found == other->end()) continue;
            opposites[p.predicate_id] = found->second;
            opposites[found->second] = p.predicate_id;
        }
    }
    for (size_t i = base_predicates; i < program.predicates.size(); ++i) {
        auto checked = native_predicate_from_ir(program.predicates[i], opposites);
        if (!checked.ok()) return std::nullopt;
        out.predicates.push_back(std::move(checked).value());
    }
    // A base predicate can gain a partner from the extension. If base predicate 3 had none and new
    // predicate 10 negates it, 10 got its link during conversion above, and the copy of 3 gets its
    // link here; the base itself is unchanged.
    for (const auto& [id, partner] : opposites)
        if (id < base_predicates) out.predicates[id].opposite_predicate_id = partner;
    out.clauses.reserve(program.clauses.size());
    for (size_t i = 0; i < base_clauses; ++i) {
        const ClauseView clause = program.clauses[i], known = base.clauses[i];
        // An identical clause reuses its converted form. Provenance is left out of the comparison
        // because it may differ between the programs without affecting the other checks; where it
        // does, it is validated again and replaced below.
        if (clause.clause_id != known.clause_id || !(clause.body == known.body) || !(clause.head == known.head) ||
            !(clause.join_order == known.join_order))
            return std::nullopt;
        out.clauses.push_back(base.checked.clauses[i]);
        if (!(clause.provenance_ids == known.provenance_ids)) {
            IdList provenance = clause.provenance_ids.to_list();
            if (provenance.empty() || !strictly_ascending(provenance)) return std::nullopt;
            out.clauses.back().provenance_ids = std::move(provenance);
        }
    }
    for (size_t i = base_clauses; i < program.clauses.size(); ++i) {
        auto checked = convert_clause(program.clauses[i]);
        if (!checked.ok()) return std::nullopt;
        out.clauses.push_back(std::move(checked).value());
    }
    // Covers the base's predicates too, since their opposite links may have changed, and it must
    // pass before the new clauses are checked against the list.
    if (!check_converted_predicates(out).ok()) return std::nullopt;
    // The base's clauses passed every per-clause check against predicates
    // whose kinds and sorts the extension shares (only opposites may have
    // been added), so only the new clauses are checked, their identities
    // against the base's and one another's.
    std::set<const CheckedClause*, ClauseIdentityLess> added;
    for (size_t i = base_clauses; i < out.clauses.size(); ++i) {
        // out.clauses has stopped growing by this point, so the pointers put in added stay valid
        // through the loop. Looking one up in the base's set works because the set compares clause
        // contents, not addresses.
        const CheckedClause* clause = &out.clauses[i];
        if (base.identities.contains(clause) || !added.insert(clause).second) return std::nullopt;
        if (!check_one_clause_atoms(out.predicates, *clause).ok()) return std::nullopt;
    }
    return out;
}

}  // namespace

// The quick check can accept a program but does not give a verdict against it. When it comes back
// empty the whole check runs, so the message follows the usual order of rules. An allocation
// failure is the one error returned directly, without a second attempt.
NativeResult<CheckedRuleProgram> check_clause_program(const ClauseProgram& program, const CheckedProgramBase& base) {
    auto fast = lib::guard_allocation(
        [&]() -> NativeResult<std::optional<CheckedRuleProgram>> { return check_extending_program(program, base); },
        [] { return lib::allocation_failed_error("clause program check"); });
    if (!fast.ok()) return common::fail(std::move(fast).error());
    if (fast.value()) return std::move(*fast.value());
    return check_clause_program(program);
}

// Compares the first n entries and ignores what follows, so lists of 5 and 3 can be equal for n =
// 3. If either list is shorter than n the answer is false, which also keeps the loop within both.
bool predicate_lists_equal(const std::vector<Predicate>& a, const std::vector<Predicate>& b, size_t n) {
    if (a.size() < n || b.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool role_models_equal(const RoleModelIR& a, const RoleModelIR& b) { return a == b; }

RoleModelIR clone_role_model(const RoleModelIR& model) { return model; }

DatatypeModelIR clone_datatype_model(const DatatypeModelIR& model) { return model; }

}  // namespace tarnwick::rules
