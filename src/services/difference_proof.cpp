// Forward proofs of different-from pairs. The program's Horn clauses (one
// head atom, an equality or none) are applied to a closure of the entailed
// facts: once to all of them, then, for each pair asked, to the pair's
// neighbourhood with the two individuals on one element. Equalities the
// clauses derive merge elements; a merge of two elements known to be
// different, an atom beside its opposite, an inequality of an element with
// itself, or a clause without head is a clash, and a clash is the proof.
//
// The rule engine is not reused: its facts carry dependency levels and its
// merges rebuild tableau nodes, where this needs a few hundred plain facts per
// pair and must run twelve thousand times in the time of one query.
#include "services/difference_proof.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

namespace tarnwick::services::realization {

namespace {

using lib::native_invariant_error;
using rules::PredicateKind;

// One sentinel with several uses: an empty argument slot of a fact, an unbound variable in a join,
// a root in `Merges`, and a nominal head without a single member. `Elements::of` stops handing out
// numbers before it reaches this value, so it can't collide with an element.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Atoms with more arguments are left out, both in clauses and among the ground facts. Raising this
// takes more than a new number: several initialisers spell out three `kNone` slots, so a fourth
// would start as element 0, and the indexing of closure facts in `prove_different_pairs` compares
// exactly three positions.
constexpr size_t kMaxArity = 3;

enum class ElementSort : uint8_t { object = 0, data = 1 };

// Slots beyond the predicate's arity must stay `kNone`, because equality and hashing read all the
// slots: two facts that differ only in an unused slot would count as two.
struct Fact {
    uint32_t predicate = 0;
    std::array<uint32_t, kMaxArity> args{kNone, kNone, kNone};
    friend bool operator==(const Fact&, const Fact&) = default;
};

struct FactHash {
    size_t operator()(const Fact& f) const {
        // The added one keeps predicate 0 from starting the product at zero, and the final shift
        // folds the high bits into the low ones, which a hash table is likely to use for its
        // buckets.
        uint64_t h = (uint64_t{f.predicate} + 1) * 0x9E3779B97F4A7C15ull;
        for (uint32_t a : f.args) h = (h ^ a) * 0xFF51AFD7ED558CCDull;
        return static_cast<size_t>(h ^ (h >> 31));
    }
};

// A key that ignores order, for relations that hold both ways: (7, 3) and (3, 7) both give 3 in
// the upper half and 7 in the lower. Both sides of a lookup in `different` must go through here.
uint64_t pair_key(uint32_t x, uint32_t y) {
    return x < y ? (uint64_t{x} << 32 | y) : (uint64_t{y} << 32 | x);
}

// A clause term: a variable (dense per clause) or an element.
struct ProofTerm {
    // When this is false, `value` is an element as numbered before any merge. The clauses are
    // shared by all runs, so a run passes such a value through its own `find` each time it
    // compares it with a fact.
    bool variable = false;
    uint32_t value = 0;
};

struct ProofAtom {
    uint32_t predicate = 0;
    uint8_t arity = 0;
    std::array<ProofTerm, kMaxArity> terms{};
};

// What a clause's head does: nothing but clash (no head), add a fact, merge
// its two arguments, or make them different. A nominal of one member both
// adds its fact and merges its argument with the member; its negation adds
// its fact and an inequality.
enum class HeadKind : uint8_t { clash, fact, equality, inequality, nominal, negated_nominal };

struct ProofClause {
    std::vector<ProofAtom> body;               // in join order
    // Worked out along with the join order, since it depends on which atoms come before. A set
    // entry lets the join ask the store for one fact instead of scanning the predicate's list.
    std::vector<uint8_t> lookup;               // per body atom: every term bound when it is reached
    std::vector<uint32_t> body_predicates;     // distinct
    ProofAtom head;
    HeadKind head_kind = HeadKind::clash;
    // Stays `kNone` for a nominal with no member or several: its head then adds the fact alone, as
    // no single element could be merged or set apart.
    uint32_t member = kNone;                   // the element of a one-member nominal head
    uint32_t variables = 0;
};

// The individuals and data values facts are about, each a dense element.
class Elements {
public:
    NativeResult<uint32_t> of(ElementSort sort, uint32_t id) {
        // The sort fills the upper half of the key, so equal ids of different sorts stay apart:
        // object 5 has key 5, data 5 has key 4294967301.
        const uint64_t key = uint64_t{static_cast<uint8_t>(sort)} << 32 | id;
        auto found = index_.find(key);
        if (found != index_.end()) return found->second;
        // The largest number given out is `kNone - 2`, which keeps the sentinel free.
        if (sorts_.size() >= kNone - 1) return common::fail(native_invariant_error("proof element count exceeds u32"));
        const uint32_t e = static_cast<uint32_t>(sorts_.size());
        index_.emplace(key, e);
        sorts_.push_back(sort);
        return e;
    }
    ElementSort sort(uint32_t e) const { return sorts_[e]; }
    size_t size() const { return sorts_.size(); }

private:
    std::unordered_map<uint64_t, uint32_t> index_;
    std::vector<ElementSort> sorts_;
};

class FactStore {
public:
    // Empties only the predicate lists that hold facts. A run is reset for each pair, so the cost
    // has to follow the facts of the last pair and not the number of predicates.
    void clear() {
        facts_.clear();
        set_.clear();
        for (uint32_t p : touched_) by_predicate_[p].clear();
        touched_.clear();
    }
    void size_predicates(size_t n) { by_predicate_.resize(n); }
    // Returns false for a fact already present and then changes nothing; the fixpoint relies on
    // that answer to notice that a round derived nothing new. `size_predicates` must have made
    // room for the fact's predicate first.
    bool add(const Fact& f) {
        if (!set_.insert(f).second) return false;
        std::vector<uint32_t>& list = by_predicate_[f.predicate];
        if (list.empty()) touched_.push_back(f.predicate);
        // The lists hold positions in `facts_`, which stay valid while the vector grows;
        // references into it would not.
        list.push_back(static_cast<uint32_t>(facts_.size()));
        facts_.push_back(f);
        return true;
    }
    bool contains(const Fact& f) const { return set_.count(f) != 0; }
    const std::vector<uint32_t>& of_predicate(uint32_t p) const { return by_predicate_[p]; }
    bool has_predicate(uint32_t p) const { return !by_predicate_[p].empty(); }
    const std::vector<Fact>& facts() const { return facts_; }
    size_t size() const { return facts_.size(); }

private:
    std::vector<Fact> facts_;
    std::unordered_set<Fact, FactHash> set_;
    std::vector<std::vector<uint32_t>> by_predicate_;
    std::vector<uint32_t> touched_;
};

// Union-find over the elements of one run, reset by what it touched.
class Merges {
public:
    void size_elements(size_t n) {
        // New entries start as roots. Every element a run will meet must be numbered before this
        // call, as `find` and `join` index without a check.
        parent_.resize(n, kNone);
        members_.resize(n);
    }
    // Walks up without shortening the path, which keeps it const so that matching can call it.
    uint32_t find(uint32_t x) const {
        while (parent_[x] != kNone) x = parent_[x];
        return x;
    }
    const std::vector<uint32_t>& members(uint32_t root) const { return members_[root]; }
    // `y`'s class into `x`'s; both are roots.
    void join(uint32_t x, uint32_t y) {
        // An element that was never merged has an empty member list, so it enters itself on its
        // first join. From then on a root's list names its whole class, the root included: joining
        // 2 and 5 leaves {2, 5} at 2, and joining 2 with 9 then gives {2, 5, 9}.
        for (uint32_t r : {x, y})
            if (members_[r].empty()) {
                members_[r].push_back(r);
                touched_.push_back(r);
            }
        parent_[y] = x;
        // `y` may now be listed twice, which is harmless: `reset` only sets the same values again.
        touched_.push_back(y);
        members_[x].insert(members_[x].end(), members_[y].begin(), members_[y].end());
    }
    bool any() const { return !touched_.empty(); }
    void reset() {
        for (uint32_t r : touched_) {
            parent_[r] = kNone;
            members_[r].clear();
        }
        touched_.clear();
    }

private:
    std::vector<uint32_t> parent_;
    std::vector<std::vector<uint32_t>> members_;
    std::vector<uint32_t> touched_;
};

// The clauses, elements and closure the runs share.
struct ProofBase {
    std::vector<rules::CheckedPredicate> predicates;
    std::vector<ProofClause> clauses;
    // Indexed by the distinct body predicates, so a clause that reads one predicate in two atoms
    // appears once in that predicate's list.
    std::vector<std::vector<uint32_t>> clauses_reading;  // predicate -> clauses whose body reads it
    Elements elements;
    // Must be complete before the first call of `individual_element`. An individual numbered
    // earlier under its own id would keep a separate element from the rest of its group.
    std::map<uint32_t, uint32_t> representative;  // same-as member -> its group's first
    // Filled from the ground inequalities and the caller's known pairs, then extended with each
    // pair as it is proven, so that later runs can clash on it.
    std::unordered_set<uint64_t> different;       // element pairs known to be different
    FactStore closure;
    // Positions in `closure`, so this is valid only while the closure stays unchanged.
    std::vector<std::vector<uint32_t>> facts_of;  // element -> closure facts naming it
};

NativeError allocation_error() { return native_invariant_error("difference proof allocation failed"); }

// Turns an allocation failure thrown inside `f` into a native error, so callers see it as a failed
// result. Other exceptions are rethrown unchanged.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(allocation_error());
    }
}

// Every member of a same-as group gets the element of the group's first member, so known
// equalities need no merge in a run. An id outside the groups stands for itself.
NativeResult<uint32_t> individual_element(ProofBase& base, uint32_t id) {
    auto rep = base.representative.find(id);
    return base.elements.of(ElementSort::object, rep == base.representative.end() ? id : rep->second);
}

// A ground term's element; none for a variable.
NativeResult<std::optional<uint32_t>> ground_element(ProofBase& base, const rules::Term& t) {
    if (const auto* i = std::get_if<rules::IndividualTerm>(&t)) {
        TW_TRY_ASSIGN(uint32_t e, individual_element(base, i->individual_id));
        return std::optional<uint32_t>(e);
    }
    if (const auto* d = std::get_if<rules::DataConstant>(&t)) {
        TW_TRY_ASSIGN(uint32_t e, base.elements.of(ElementSort::data, d->data_identity_id));
        return std::optional<uint32_t>(e);
    }
    return std::optional<uint32_t>();
}

// Body atoms the join reads as plain facts: the equality kinds and ordering
// guards have meanings of their own, which are not modelled. A disjoint
// guard (an element in one of the first classes of a disjointness) is a
// fact the clauses alone derive.
bool readable_body_kind(PredicateKind kind) {
    // Passing here does not mean that facts of the kind exist. An at-least atom is accepted in a
    // body, for instance, but `gather_facts` skips such facts and no head adds one, so its clause
    // finds no match.
    switch (kind) {
        case PredicateKind::equality:
        case PredicateKind::inequality:
        case PredicateKind::annotated_equality:
        case PredicateKind::ordering_guard: return false;
        default: return true;
    }
}

// Heads whose meaning is a fact of the atom (and nothing else the tableau
// does with it, as for at-least atoms, which open successors).
bool fact_head_kind(PredicateKind kind) {
    switch (kind) {
        case PredicateKind::concept_:
        case PredicateKind::negated_concept:
        case PredicateKind::object_role:
        case PredicateKind::negated_object_role:
        case PredicateKind::data_role:
        case PredicateKind::negated_data_role:
        case PredicateKind::data_range:
        case PredicateKind::negated_data_range:
        case PredicateKind::automaton_state:
        case PredicateKind::disjoint_guard:
        case PredicateKind::named_individual: return true;
        default: return false;
    }
}

// The clause in the proof's form, or none when it is skipped.
NativeResult<std::optional<ProofClause>> proof_clause(ProofBase& base, const rules::CheckedClause& c) {
    using Out = std::optional<ProofClause>;
    // A head with several atoms would need a case split, and a clause without a body has nothing
    // to join. Leaving a clause out can lose a proof but cannot produce one, since clauses only
    // ever add facts, merges, inequalities and clashes.
    if (c.head.size() > 1 || c.body.empty()) return Out();
    ProofClause out;
    std::map<uint32_t, uint32_t> variables;
    auto convert = [&](const rules::Atom& a, bool head) -> NativeResult<std::optional<ProofAtom>> {
        using Atom = std::optional<ProofAtom>;
        if (a.predicate_id >= base.predicates.size() || a.arguments.size() > kMaxArity || a.arguments.empty())
            return Atom();
        ProofAtom atom;
        atom.predicate = a.predicate_id;
        atom.arity = static_cast<uint8_t>(a.arguments.size());
        for (size_t i = 0; i < a.arguments.size(); ++i) {
            const rules::Term& t = a.arguments[i];
            if (const auto* v = std::get_if<rules::Variable>(&t)) {
                // Variables are renumbered in order of first appearance, so indices 4 and 9 become
                // 0 and 1, and `binding` can be a plain array. The body is converted before the
                // head, which is why a variable unknown at the head is one that nothing binds.
                auto found = variables.find(v->index);
                if (found == variables.end()) {
                    if (head) return Atom();  // a head variable no body atom binds
                    found = variables.emplace(v->index, static_cast<uint32_t>(variables.size())).first;
                }
                atom.terms[i] = ProofTerm{true, found->second};
            } else {
                TW_TRY_ASSIGN(std::optional<uint32_t> e, ground_element(base, t));
                if (!e) return Atom();
                atom.terms[i] = ProofTerm{false, *e};
            }
        }
        return Atom(atom);
    };
    std::vector<ProofAtom> body;
    for (const rules::Atom& a : c.body) {
        // One unreadable atom drops the whole clause. Dropping the atom alone would weaken the
        // body and let the clause fire where it does not apply.
        if (a.predicate_id >= base.predicates.size() || !readable_body_kind(base.predicates[a.predicate_id].kind))
            return Out();
        TW_TRY_ASSIGN(std::optional<ProofAtom> atom, convert(a, false));
        if (!atom) return Out();
        body.push_back(*atom);
    }
    if (!c.head.empty()) {
        const rules::Atom& h = c.head[0];
        if (h.predicate_id >= base.predicates.size()) return Out();
        const rules::CheckedPredicate& p = base.predicates[h.predicate_id];
        const bool pair = h.arguments.size() >= 2;
        if ((p.kind == PredicateKind::equality && h.arguments.size() == 2) ||
            (p.kind == PredicateKind::annotated_equality && pair))
            out.head_kind = HeadKind::equality;
        else if (p.kind == PredicateKind::inequality && h.arguments.size() == 2)
            out.head_kind = HeadKind::inequality;
        else if ((p.kind == PredicateKind::nominal || p.kind == PredicateKind::negated_nominal) &&
                 h.arguments.size() == 1) {
            // Nominals have their own case because they add a fact and may also merge or separate.
            // The single member goes through `individual_element`, so it is already the
            // representative of its group.
            out.head_kind = p.kind == PredicateKind::nominal ? HeadKind::nominal : HeadKind::negated_nominal;
            if (p.annotation.size() == 1) {
                TW_TRY_ASSIGN(out.member, individual_element(base, p.annotation[0]));
            }
        } else if (fact_head_kind(p.kind))
            out.head_kind = HeadKind::fact;
        else
            return Out();
        // A head that cannot be converted must skip the clause. Left without a head atom, it could
        // not be told what to derive, and a default `head_kind` would make every match a clash.
        TW_TRY_ASSIGN(std::optional<ProofAtom> head, convert(h, true));
        if (!head) return Out();
        out.head = *head;
    }
    out.variables = static_cast<uint32_t>(variables.size());
    // Join order: the atom binding the most variables first, then each time
    // an atom whose terms are all bound (a lookup), else the one with the
    // most bound terms.
    std::vector<uint8_t> bound(out.variables, 0), used(body.size(), 0);
    for (size_t step = 0; step < body.size(); ++step) {
        size_t best = body.size();
        int best_score = std::numeric_limits<int>::min();
        for (size_t k = 0; k < body.size(); ++k) {
            if (used[k]) continue;
            int bound_terms = 0, free_terms = 0;
            for (size_t i = 0; i < body[k].arity; ++i) {
                const ProofTerm& t = body[k].terms[i];
                if (!t.variable || bound[t.value])
                    ++bound_terms;
                else
                    ++free_terms;
            }
            // For the body A(x), R(x,y), B(y) the first step scores 4, 8 and 4, so R is scanned
            // first. A and B then have no free term and score 100, which no partly bound atom
            // reaches (with three terms the best is 2 * 4 - 1 = 7), and both become lookups. Ties
            // go to the atom written first.
            const int score = step == 0 ? free_terms * 4 + bound_terms : (free_terms == 0 ? 100 : bound_terms * 4 - free_terms);
            if (score > best_score) {
                best_score = score;
                best = k;
            }
        }
        used[best] = 1;
        bool all_bound = true;
        for (size_t i = 0; i < body[best].arity; ++i) {
            const ProofTerm& t = body[best].terms[i];
            if (t.variable) {
                // The test comes before the variable is marked, so an atom that binds a variable
                // itself, such as R(x,x) with x still free, is scanned and not looked up.
                all_bound = all_bound && bound[t.value];
                bound[t.value] = 1;
            }
        }
        out.body.push_back(body[best]);
        out.lookup.push_back(all_bound ? 1 : 0);
        if (std::find(out.body_predicates.begin(), out.body_predicates.end(), body[best].predicate) ==
            out.body_predicates.end())
            out.body_predicates.push_back(body[best].predicate);
    }
    return Out(std::move(out));
}

// One run of the clauses to a fixpoint over a store, with its own merges and
// derived inequalities; ends at a clash or when nothing new is derived.
class Run {
public:
    // The tables are sized here from the base, so its predicates, clauses and elements must all be
    // in place before a run is built.
    Run(ProofBase& base, bool merging) : base_(base), merging_(merging) {
        store_.size_predicates(base.predicates.size());
        merges_.size_elements(base.elements.size());
        fresh_.assign(base.predicates.size(), 0);
        chosen_.assign(base.clauses.size(), 0);
    }

    FactStore& store() { return store_; }
    bool clashed() const { return clash_; }

    // Brings the run back to an empty state for the next pair. `chosen_` and `pending_` are
    // missing here because `saturate` clears them itself as it goes.
    void reset() {
        store_.clear();
        merges_.reset();
        local_different_.clear();
        clash_ = false;
        merges_dirty_ = false;
        for (uint32_t p : fresh_list_) fresh_[p] = 0;
        fresh_list_.clear();
    }

    // Adds a fact of the starting set, in its elements' classes.
    void seed(const Fact& f) { add_fact(canonical(f)); }

    // Merging marks the store as out of date, and the facts keep their old arguments until
    // `saturate` rebuilds it. Seeds may therefore be added before the merge.
    void merge(uint32_t x, uint32_t y) {
        if (!clash_) join(x, y);
    }

    // Applies the clauses until nothing changes, a clash, or a bound.
    NativeStatus saturate(OperationControl& control, uint64_t max_facts) {
        std::vector<uint32_t> binding, chosen;
        bool everything = true;  // the first round, and the one after merges, try every clause
        for (uint32_t round = 0; round < kMaxProofRounds && !clash_; ++round) {
            bool changed = false;
            if (merges_dirty_) {
                // Facts written before a merge still name the old roots, so a join could miss
                // matches between them. After the rebuild all clauses with facts are tried again,
                // because two old facts may now share an argument without either being new.
                rebuild();
                merges_dirty_ = false;
                everything = true;
            }
            // Only clauses reading a predicate that has new facts can match
            // anything new.
            chosen.clear();
            auto choose = [&](uint32_t p) {
                for (uint32_t c : base_.clauses_reading[p])
                    if (!chosen_[c]) {
                        // The mark keeps a clause that reads two fresh predicates from being
                        // chosen twice in one round.
                        chosen_[c] = 1;
                        chosen.push_back(c);
                    }
            };
            if (everything) {
                for (uint32_t p = 0; p < base_.clauses_reading.size(); ++p)
                    if (store_.has_predicate(p)) choose(p);
            } else {
                for (uint32_t p : fresh_list_) choose(p);
            }
            // Cleared before the clauses are applied, so that whatever they add is marked for the
            // next round. Clearing afterwards would lose those predicates and end the fixpoint too
            // early.
            for (uint32_t p : fresh_list_) fresh_[p] = 0;
            fresh_list_.clear();
            everything = false;
            // Undone at once, while the list is at hand, so that the early returns below cannot
            // leave marks behind for the next call.
            for (uint32_t c : chosen) chosen_[c] = 0;
            // Clauses apply in index order whatever order the predicates became fresh in, which
            // keeps runs repeatable, also when one stops at a bound.
            std::sort(chosen.begin(), chosen.end());
            for (uint32_t index : chosen) {
                const ProofClause& c = base_.clauses[index];
                if (clash_) break;
                bool enabled = true;
                // A body with a predicate that has no facts cannot match, so the join is not
                // started.
                for (uint32_t p : c.body_predicates) enabled = enabled && store_.has_predicate(p);
                if (!enabled) continue;
                pending_.clear();
                // All matches are collected before any head is applied. Applying one during the
                // join would add to the lists being scanned and could move the facts that the join
                // refers to.
                for_each_match(c, binding, [&](const std::vector<uint32_t>& b) { pending_.push_back(head_of(c, b)); });
                for (const Derived& d : pending_) {
                    if (clash_) break;
                    changed = apply(c, d) || changed;
                }
                // Checked after each clause, so the heads of one clause may pass the bound before
                // the run stops. Stopping here is not an error: what was derived still follows
                // from the start, and without a clash the pair just stays unproven.
                if (store_.size() > max_facts) return {};
            }
            TW_TRY_STATUS(control.poll_operation_control());
            if (!changed) break;
        }
        return {};
    }

private:
    struct Derived {
        std::array<uint32_t, kMaxArity> args{kNone, kNone, kNone};
    };

    uint32_t find(uint32_t e) const { return merges_.find(e); }

    Fact canonical(Fact f) const {
        // Empty slots are left alone, as `find` would index its table with the sentinel.
        for (uint32_t& a : f.args)
            if (a != kNone) a = find(a);
        return f;
    }

    // The one way into the store during a run. It marks the predicate as fresh, records the change
    // for `apply` and looks for the opposite fact. A duplicate returns before all of this, so
    // deriving a fact again does not count as progress.
    void add_fact(const Fact& f) {
        if (!store_.add(f)) return;
        if (!fresh_[f.predicate]) {
            fresh_[f.predicate] = 1;
            fresh_list_.push_back(f.predicate);
        }
        // The comparison covers the same arguments under the opposite predicate, so it is exact
        // only between facts written with current representatives. Pairs that become opposite
        // through a merge are found when the rebuild adds the facts again.
        const auto& opposite = base_.predicates[f.predicate].opposite_predicate_id;
        if (opposite) {
            Fact o = f;
            o.predicate = *opposite;
            if (store_.contains(o)) clash_ = true;
        }
        added_ = true;
    }

    bool known_different(uint32_t u, uint32_t v) const {
        // Distinct data elements come from distinct data identities, so two of them count as
        // different without an entry in `different`.
        if (base_.elements.sort(u) == ElementSort::data && base_.elements.sort(v) == ElementSort::data) return true;
        return base_.different.count(pair_key(u, v)) != 0;
    }

    // Merges two classes; a clash when two of their members are different.
    // Without merging (the whole program's closure), only the clash is seen.
    void join(uint32_t x, uint32_t y) {
        // Compares the members and not just the roots, because `different` is keyed by the
        // elements as numbered at the start. With classes {2, 5} and {9}, an entry for (5, 9) is
        // the clash although the roots are 2 and 9.
        const uint32_t rx = find(x), ry = find(y);
        if (rx == ry) return;
        if (base_.elements.sort(rx) != base_.elements.sort(ry)) return;
        // A class that was never merged has an empty list and stands for itself.
        const std::vector<uint32_t> one_x{rx}, one_y{ry};
        const std::vector<uint32_t>& mx = merges_.members(rx).empty() ? one_x : merges_.members(rx);
        const std::vector<uint32_t>& my = merges_.members(ry).empty() ? one_y : merges_.members(ry);
        for (uint32_t u : mx)
            for (uint32_t v : my)
                if (known_different(u, v)) {
                    clash_ = true;
                    return;
                }
        if (!merging_) return;
        merges_.join(rx, ry);
        merges_dirty_ = true;
        // An inequality derived earlier in this run becomes a clash once its two sides fall into
        // one class. `differ` covers the other order, where the merge came first.
        for (const auto& [u, v] : local_different_)
            if (find(u) == find(v)) clash_ = true;
    }

    void differ(uint32_t x, uint32_t y) {
        if (find(x) == find(y)) {
            clash_ = true;
            return;
        }
        // Kept per run and not in the base: it was derived under the assumption that the pair is
        // equal, so it must not outlive the run. It adds no fact either, and so does not count as
        // a change; no clause body reads inequalities.
        local_different_.emplace_back(x, y);
    }

    // The store again with every fact in its classes' representatives.
    void rebuild() {
        // The copy is needed because the store is cleared and refilled from it. Facts that become
        // equal after a merge collapse into one, and facts that become opposite clash in
        // `add_fact`.
        std::vector<Fact> facts = store_.facts();
        store_.clear();
        for (const Fact& f : facts) add_fact(canonical(f));
    }

    // Turns a match into plain arguments, as `binding` is reused for the next match. Merges made
    // before the head is applied can leave these arguments out of date, which is why `apply` takes
    // them through `canonical`, `join` or `differ`.
    Derived head_of(const ProofClause& c, const std::vector<uint32_t>& binding) const {
        Derived d;
        for (size_t i = 0; i < c.head.arity; ++i) {
            const ProofTerm& t = c.head.terms[i];
            d.args[i] = t.variable ? binding[t.value] : find(t.value);
        }
        return d;
    }

    // Applies one derived head; whether anything changed.
    bool apply(const ProofClause& c, const Derived& d) {
        added_ = false;
        const bool merged_before = merges_dirty_;
        switch (c.head_kind) {
            case HeadKind::clash: clash_ = true; return true;
            case HeadKind::equality: join(d.args[0], d.args[1]); break;
            case HeadKind::inequality: differ(d.args[0], d.args[1]); break;
            case HeadKind::nominal:
                add_fact(canonical(Fact{c.head.predicate, d.args}));
                // The member is passed as numbered in the base; `join` finds its current root.
                if (c.member != kNone) join(d.args[0], c.member);
                break;
            case HeadKind::negated_nominal:
                add_fact(canonical(Fact{c.head.predicate, d.args}));
                if (c.member != kNone) differ(d.args[0], c.member);
                break;
            case HeadKind::fact: add_fact(canonical(Fact{c.head.predicate, d.args})); break;
        }
        // A merge counts as a change only when it is the first since the last rebuild, which is
        // enough: `changed` is already set for the round by then, and the rebuild at the start of
        // the next round covers all later merges.
        return added_ || clash_ || (merges_dirty_ && !merged_before);
    }

    // Every binding of the clause's variables that matches its body in the
    // store, by a join with an explicit stack.
    template <class Visit>
    void for_each_match(const ProofClause& c, std::vector<uint32_t>& binding, Visit&& visit) const {
        // One frame per body atom: `next` is the position in the atom's fact list from which to go
        // on, and `variables` names what this frame bound itself, so that going back undoes
        // exactly that. The stack never grows deeper than the body, and `n` is at least 1 because
        // clauses without a body are left out.
        struct Frame {
            size_t next = 0;
            uint8_t bound = 0;
            std::array<uint32_t, kMaxArity> variables{};
        };
        const size_t n = c.body.size();
        binding.assign(c.variables, kNone);
        std::vector<Frame> stack;
        stack.reserve(n);
        stack.emplace_back();
        while (!stack.empty()) {
            const size_t depth = stack.size() - 1;
            Frame& frame = stack.back();
            // On return to a frame its last match is undone before the next one is tried. For
            // R(x,y), S(y,z) with R(1,2) and R(1,3), frame 0 binds x=1, y=2 and frame 1 scans S;
            // when S runs out, frame 0 frees both variables and goes on with R(1,3).
            for (uint8_t k = 0; k < frame.bound; ++k) binding[frame.variables[k]] = kNone;
            frame.bound = 0;
            const ProofAtom& atom = c.body[depth];
            bool found = false;
            if (c.lookup[depth]) {
                // A lookup can succeed once. When the frame is reached again, `next` is 1, nothing
                // is found and the frame is popped.
                if (frame.next == 0) {
                    frame.next = 1;
                    Fact f{atom.predicate, {kNone, kNone, kNone}};
                    for (size_t i = 0; i < atom.arity; ++i) {
                        const ProofTerm& t = atom.terms[i];
                        f.args[i] = t.variable ? binding[t.value] : find(t.value);
                    }
                    found = store_.contains(f);
                }
            } else {
                const std::vector<uint32_t>& list = store_.of_predicate(atom.predicate);
                while (!found && frame.next < list.size()) {
                    const Fact& f = store_.facts()[list[frame.next++]];
                    bool fits = true;
                    for (size_t i = 0; i < atom.arity && fits; ++i) {
                        const ProofTerm& t = atom.terms[i];
                        if (!t.variable) {
                            fits = find(t.value) == f.args[i];
                        } else if (binding[t.value] == kNone) {
                            binding[t.value] = f.args[i];
                            frame.variables[frame.bound++] = t.value;
                        } else {
                            fits = binding[t.value] == f.args[i];
                        }
                    }
                    if (!fits) {
                        // A fact may bind some variables before a later argument fails to fit, and
                        // these must be freed before the next fact is tried.
                        for (uint8_t k = 0; k < frame.bound; ++k) binding[frame.variables[k]] = kNone;
                        frame.bound = 0;
                    }
                    found = fits;
                }
            }
            if (!found) {
                stack.pop_back();
                continue;
            }
            // After a full match the last frame stays on the stack, so the loop goes on from it to
            // the next match.
            if (depth + 1 == n) {
                visit(binding);
                continue;
            }
            stack.emplace_back();
        }
    }

    ProofBase& base_;
    bool merging_;
    FactStore store_;
    Merges merges_;
    std::vector<std::pair<uint32_t, uint32_t>> local_different_;
    std::vector<Derived> pending_;
    std::vector<uint8_t> fresh_;  // predicates with facts added since the round began
    std::vector<uint32_t> fresh_list_;
    std::vector<uint8_t> chosen_;
    bool clash_ = false;
    bool added_ = false;
    bool merges_dirty_ = false;
};

// The concept predicate of each class and the object- or data-role
// predicate of each property, when there is exactly one plain one.
struct PlainPredicates {
    std::map<uint32_t, std::vector<uint32_t>> classes, object_roles, data_roles;
};

PlainPredicates plain_predicates(const rules::ClauseProgram& program) {
    PlainPredicates out;
    for (const rules::Predicate& p : program.predicates) {
        // Predicates with a cardinality, a filler or an annotation say more than membership in a
        // class or a property, so they must not receive the plain entailed facts.
        if (p.cardinality || p.filler_predicate_id || !p.annotation.empty()) continue;
        if (p.kind == PredicateKind::concept_ && p.symbol_id && !p.role_id && p.argument_sorts.size() == 1)
            out.classes[*p.symbol_id].push_back(p.predicate_id);
        if (p.kind == PredicateKind::object_role && p.role_id && !p.symbol_id && p.argument_sorts.size() == 2)
            out.object_roles[*p.role_id].push_back(p.predicate_id);
        if (p.kind == PredicateKind::data_role && p.role_id && !p.symbol_id && p.argument_sorts.size() == 2)
            out.data_roles[*p.role_id].push_back(p.predicate_id);
    }
    return out;
}

// None for a key with no predicate or with several; the callers then leave the entailed fact out,
// which can cost a proof but adds nothing false.
std::optional<uint32_t> only(const std::map<uint32_t, std::vector<uint32_t>>& index, uint32_t key) {
    auto found = index.find(key);
    if (found == index.end() || found->second.size() != 1) return std::nullopt;
    return found->second[0];
}

// The entailed facts the proofs start from, in `facts`.
NativeStatus gather_facts(ProofBase& base, const rules::ClauseProgram& program, const EntailedFacts& entailed,
                          std::vector<Fact>& facts) {
    for (const auto* table : {&program.positive_facts, &program.negative_facts})
        for (const rules::GroundAtomView& g : *table) {
            if (g.predicate_id >= base.predicates.size() || g.arguments.size() == 0 ||
                g.arguments.size() > kMaxArity)
                continue;
            const PredicateKind kind = base.predicates[g.predicate_id].kind;
            Fact f{g.predicate_id, {kNone, kNone, kNone}};
            bool ground = true;
            size_t i = 0;
            for (const rules::Term t : g.arguments) {
                TW_TRY_ASSIGN(std::optional<uint32_t> e, ground_element(base, t));
                ground = ground && e.has_value();
                if (e) f.args[i] = *e;
                ++i;
            }
            if (!ground) continue;
            // Ground inequalities go into `different` and not into the store, where no clause body
            // could read them. Two names of one element are left out, since the table relates
            // distinct elements.
            if (kind == PredicateKind::inequality && g.arguments.size() == 2) {
                if (f.args[0] != f.args[1]) base.different.insert(pair_key(f.args[0], f.args[1]));
                continue;
            }
            // At-least atoms pass `readable_body_kind`, so they need a test of their own to stay
            // out of the starting facts.
            if (!readable_body_kind(kind) || kind == PredicateKind::at_least_object ||
                kind == PredicateKind::at_least_data)
                continue;
            facts.push_back(f);
        }
    // A nominal holds of each of its members.
    for (const rules::CheckedPredicate& p : base.predicates) {
        if (p.kind != PredicateKind::nominal || p.argument_sorts.size() != 1) continue;
        for (uint32_t m : p.annotation) {
            TW_TRY_ASSIGN(uint32_t e, individual_element(base, m));
            facts.push_back(Fact{p.predicate_id, {e, kNone, kNone}});
        }
    }
    const PlainPredicates plain = plain_predicates(program);
    if (entailed.hierarchy && entailed.direct_types) {
        const classification::ClassificationHierarchy& h = *entailed.hierarchy;
        // The hierarchy stores edges as (child, parent), and the walk below needs the parents of a
        // node. Edges that name a node out of range are ignored.
        std::vector<std::vector<uint32_t>> parents(h.nodes.size());
        for (const auto& [child, parent] : h.edges)
            if (child < h.nodes.size() && parent < h.nodes.size()) parents[child].push_back(parent);
        std::vector<uint8_t> seen(h.nodes.size(), 0);
        std::vector<uint32_t> visited;
        for (const CompletedDirectType& d : *entailed.direct_types) {
            if (d.individual.tag != 0 || d.node >= h.nodes.size()) continue;
            TW_TRY_ASSIGN(uint32_t e, individual_element(base, d.individual.id));
            // Resets only the nodes the last individual visited, so the cost follows the walks and
            // not the number of individuals times the number of nodes.
            for (uint32_t n : visited) seen[n] = 0;
            visited.clear();
            // Only the direct types are given, so the other classes come from walking up: for an
            // individual at node 5 with edges (5, 3) and (3, 1), the classes of nodes 5, 3 and 1
            // all become facts. `seen` stops a node with several children from being expanded
            // twice.
            std::vector<uint32_t> up{d.node};
            while (!up.empty()) {
                const uint32_t n = up.back();
                up.pop_back();
                if (seen[n] || n == h.bottom) continue;
                seen[n] = 1;
                visited.push_back(n);
                for (uint32_t c : h.nodes[n])
                    if (auto p = only(plain.classes, c)) facts.push_back(Fact{*p, {e, kNone, kNone}});
                up.insert(up.end(), parents[n].begin(), parents[n].end());
            }
        }
    }
    // The top properties relate everything to everything: their facts say
    // nothing and would make every element a neighbour of every other.
    const rules::RoleModelIR& roles = program.role_model;
    if (entailed.object_facts)
        for (const CompletedObjectFact& o : *entailed.object_facts) {
            if (o.subject.tag != 0 || o.object.tag != 0 || o.property == roles.top_object_role_id) continue;
            auto p = only(plain.object_roles, o.property);
            if (!p) continue;
            TW_TRY_ASSIGN(uint32_t s, individual_element(base, o.subject.id));
            TW_TRY_ASSIGN(uint32_t t, individual_element(base, o.object.id));
            facts.push_back(Fact{*p, {s, t, kNone}});
        }
    if (entailed.data_facts && entailed.literals)
        for (const CompletedDataFact& d : *entailed.data_facts) {
            if (d.subject.tag != 0 || d.property == roles.top_data_property_id) continue;
            auto p = only(plain.data_roles, d.property);
            // The element is made from the literal's data identity, so two literals with the same
            // identity share one element. That matters because distinct data elements are taken as
            // different. A literal without an identity is skipped.
            auto identity = entailed.literals->find(d.source_literal);
            if (!p || identity == entailed.literals->end()) continue;
            TW_TRY_ASSIGN(uint32_t s, individual_element(base, d.subject.id));
            TW_TRY_ASSIGN(uint32_t v, base.elements.of(ElementSort::data, identity->second));
            facts.push_back(Fact{*p, {s, v, kNone}});
        }
    // Named individuals are named.
    if (entailed.groups)
        for (const rules::CheckedPredicate& p : base.predicates) {
            if (p.kind != PredicateKind::named_individual || p.argument_sorts.size() != 1) continue;
            // One fact per group is enough, as all members of a group share the element of the
            // first.
            for (const SameAsGroup& g : *entailed.groups)
                if (!g.empty()) {
                    TW_TRY_ASSIGN(uint32_t e, individual_element(base, g.front()));
                    facts.push_back(Fact{p.predicate_id, {e, kNone, kNone}});
                }
        }
    return {};
}

// An estimate for the memory limit at 96 bytes a fact and 64 an element: 1,000 facts over 100
// elements give 102,400. An overflow becomes the largest value, so it reads as too much and not as
// a small number.
uint64_t closure_bytes(uint64_t facts, uint64_t elements) {
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    return common::saturating_add(common::checked_mul(facts, 96).value_or(most),
                                  common::checked_mul(elements, 64).value_or(most));
}

}  // namespace

// Proves a pair different by contradiction: its two individuals are merged, and a clash in what
// follows shows that they cannot be equal. The result has one byte per pair, in order. A 0 means
// no proof was found, not that the individuals are equal. `pairs` and `known` hold positions in
// `candidates`, not individual ids.
NativeResult<std::vector<uint8_t>> prove_different_pairs(const rules::ClauseProgram& program,
                                                         const EntailedFacts& entailed,
                                                         const std::vector<uint32_t>& candidates,
                                                         const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                                         const std::vector<std::pair<uint32_t, uint32_t>>& known,
                                                         OperationControl& control,
                                                         DifferenceProofStatistics* statistics) {
    return guarded([&]() -> NativeResult<std::vector<uint8_t>> {
        std::vector<uint8_t> proven(pairs.size(), 0);
        DifferenceProofStatistics local;
        DifferenceProofStatistics& stats = statistics ? *statistics : local;
        if (pairs.empty()) return proven;
        TW_TRY_ASSIGN(rules::CheckedRuleProgram checked, rules::check_clause_program(program));
        ProofBase base;
        // Needed before the clauses are converted, as `proof_clause` looks up predicate kinds
        // here.
        base.predicates = std::move(checked.predicates);
        if (entailed.groups)
            for (const SameAsGroup& g : *entailed.groups)
                for (uint32_t m : g) base.representative.emplace(m, g.front());
        std::vector<uint32_t> element_of(candidates.size());
        for (size_t k = 0; k < candidates.size(); ++k) {
            TW_TRY_ASSIGN(element_of[k], individual_element(base, candidates[k]));
        }
        // Known pairs that are out of range or fall on one element are ignored, whereas an
        // out-of-range entry in `pairs` is an error.
        for (const auto& [x, y] : known)
            if (x < candidates.size() && y < candidates.size() && element_of[x] != element_of[y])
                base.different.insert(pair_key(element_of[x], element_of[y]));
        for (const rules::CheckedClause& c : checked.clauses) {
            TW_TRY_ASSIGN(std::optional<ProofClause> clause, proof_clause(base, c));
            if (clause) base.clauses.push_back(std::move(*clause));
        }
        base.clauses_reading.assign(base.predicates.size(), {});
        for (uint32_t c = 0; c < base.clauses.size(); ++c)
            for (uint32_t p : base.clauses[c].body_predicates) base.clauses_reading[p].push_back(c);
        std::vector<Fact> seeds;
        // The last step that can number new elements. The runs below size their tables by the
        // element count, so nothing after this may add one.
        TW_TRY_STATUS(gather_facts(base, program, entailed, seeds));
        TW_TRY_STATUS(control.observe_memory_and_poll(closure_bytes(seeds.size(), base.elements.size())));

        // The closure of every entailed fact, without merges: what the runs
        // of single pairs start from. A clash there means the facts or the
        // clauses are not what this proof takes them for, and nothing is
        // proven.
        Run whole(base, false);
        for (const Fact& f : seeds) whole.seed(f);
        TW_TRY_STATUS(whole.saturate(control, kMaxProofClosureFacts));
        if (whole.clashed()) return proven;
        // Moves the store out of `whole`, which must not be used from here on.
        base.closure = std::move(whole.store());
        stats.closure_facts = base.closure.size();
        TW_TRY_STATUS(control.observe_memory_and_poll(
            closure_bytes(common::saturating_add(base.closure.size(), kMaxProofFactsPerPair), base.elements.size())));
        base.facts_of.assign(base.elements.size(), {});
        for (uint32_t i = 0; i < base.closure.size(); ++i) {
            const Fact& f = base.closure.facts()[i];
            for (size_t k = 0; k < kMaxArity; ++k) {
                const uint32_t a = f.args[k];
                // Lists a fact once under each element it names, so R(5,5) appears once under 5.
                if (a == kNone || (k > 0 && (a == f.args[0] || (k > 1 && a == f.args[1])))) continue;
                base.facts_of[a].push_back(i);
            }
        }

        // One run serves all pairs, so its tables are allocated once and each reset costs only
        // what the last pair touched.
        Run run(base, true);
        std::vector<uint8_t> near(base.elements.size(), 0);
        std::vector<uint32_t> neighbours;
        std::vector<size_t> open(pairs.size());
        for (size_t k = 0; k < pairs.size(); ++k) open[k] = k;
        // A pair proven in one pass can settle another: if merging a and b derives that c equals
        // d, the pair (a, b) clashes only once c and d are known to be different. Open pairs are
        // therefore tried again until a pass proves nothing or the pass limit is reached.
        for (uint32_t pass = 0; pass < kMaxProofPasses && !open.empty(); ++pass) {
            ++stats.passes;
            std::vector<size_t> still;
            uint64_t found = 0;
            for (size_t k : open) {
                TW_TRY_STATUS(control.poll_operation_control());
                const auto [i, j] = pairs[k];
                if (i >= candidates.size() || j >= candidates.size())
                    return common::fail(native_invariant_error("difference proof pair is out of range"));
                const uint32_t a = element_of[i], b = element_of[j];
                // Both names stand for one element, so there is nothing to merge and the pair
                // stays unproven.
                if (a == b) {
                    still.push_back(k);
                    continue;
                }
                ++stats.pair_runs;
                run.reset();
                // The neighbourhood: facts naming a or b, and every fact
                // among the elements they name.
                neighbours.clear();
                // Puts a and b at positions 0 and 1 of `neighbours`, which the loop over the
                // remaining neighbours relies on when it starts at 2.
                for (uint32_t e : {a, b}) {
                    near[e] = 1;
                    neighbours.push_back(e);
                }
                for (uint32_t e : {a, b})
                    for (uint32_t f : base.facts_of[e]) {
                        const Fact& fact = base.closure.facts()[f];
                        // A fact that names both a and b arrives twice, and the store drops the
                        // second copy.
                        run.seed(fact);
                        for (uint32_t x : fact.args)
                            if (x != kNone && !near[x]) {
                                near[x] = 1;
                                neighbours.push_back(x);
                            }
                    }
                // Adds facts among elements already near, and the neighbourhood itself does not
                // grow here. The bound is checked between neighbours, so one with many facts can
                // pass it. Leaving facts out can only cost the proof.
                for (size_t n = 2; n < neighbours.size() && run.store().size() < kMaxProofFactsPerPair; ++n)
                    for (uint32_t f : base.facts_of[neighbours[n]]) {
                        const Fact& fact = base.closure.facts()[f];
                        bool inside = true;
                        for (uint32_t x : fact.args) inside = inside && (x == kNone || near[x]);
                        if (inside) run.seed(fact);
                    }
                // Clears only what was marked, so the array is all zero again for the next pair.
                for (uint32_t e : neighbours) near[e] = 0;
                // If a and b are already in `different`, the merge clashes at once and no clause
                // is applied. Otherwise, say with A(a) and the opposite fact on b, the rebuild at
                // the start of `saturate` puts both on one element, where `add_fact` finds the
                // clash.
                run.merge(a, b);
                if (!run.clashed()) TW_TRY_STATUS(run.saturate(control, kMaxProofFactsPerPair));
                if (run.clashed()) {
                    proven[k] = 1;
                    ++found;
                    ++stats.proven;
                    // Takes effect at once, so pairs later in this same pass can already clash on
                    // it.
                    base.different.insert(pair_key(a, b));
                } else {
                    still.push_back(k);
                }
            }
            open.swap(still);
            // Without a new proof `different` is unchanged, so another pass would repeat the same
            // runs.
            if (found == 0) break;
        }
        return proven;
    });
}

}  // namespace tarnwick::services::realization
