// Component range compilation. Every refutation unions the levels of exactly
// the constraints that caused it, so the clash the tableau installs names the
// branches that can repair it and no others.
#include "datatypes/semantic_solver/compile.hpp"

#include <algorithm>

#include "datatypes/cardinality.hpp"
#include "datatypes/clauses.hpp"
#include "datatypes/dnf.hpp"
#include "datatypes/enumeration.hpp"
#include "datatypes/membership.hpp"

namespace tarnwick::datatypes::semantic_solver {

using common::fail;

namespace {

// Turns the constraints on a group of variables into a CompiledComponent for later search, or
// proves that no assignment can satisfy them. Equalities first merge variables into classes, and
// each later step works on a class through its representative, so the merging must be finished
// before anything else is looked up. Ranges then narrow each class's domain, values fix it, and
// the domain, count and inequality checks read those tables. The first contradiction ends the work
// with a refutation that carries its levels and variables. A refutation is a normal
// CompileOutcome, while bad input, exhausted limits and interrupts travel as errors.
void add_levels(LevelSet& into, const std::vector<uint32_t>& levels) { into.insert(levels.begin(), levels.end()); }
void add_levels(LevelSet& into, const LevelSet& levels) { into.insert(levels.begin(), levels.end()); }

// One clause without literals holds for each value, which makes this the neutral start for a
// conjunction. A RangeDnf without clauses is the opposite and admits nothing.
RangeDnf every_value_dnf() {
    RangeDnf out;
    out.clauses.emplace_back();
    return out;
}

RangeDnf clone_dnf(const RangeDnf& dnf) {
    RangeDnf out;
    out.clauses.reserve(dnf.clauses.size());
    for (const RangeClause& clause : dnf.clauses) {
        RangeClause copy;
        copy.literals.reserve(clause.literals.size());
        for (const RangeLiteral& literal : clause.literals) copy.literals.push_back(clone_range_literal(literal));
        out.clauses.push_back(std::move(copy));
    }
    return out;
}

// Index 0 is due whatever the stride, so even a short loop polls once. A stride of 4 polls at 0,
// 4, 8 and so on; a stride of 0 polls only at 0, and the test for it also keeps the modulo from
// dividing by zero.
bool poll_due(uint64_t index, uint64_t stride) { return index == 0 || (stride != 0 && index % stride == 0); }

// The complement of a DNF as a DNF: the conjunction over its clauses of the
// disjunction of each clause's flipped literals.
DatatypeResult<RangeDnf> negate_dnf(const RangeDnf& dnf, const DatatypeLimits& limits, DatatypeControl& control) {
    TW_TRY_ASSIGN(DatatypeLimits valid, validate_data_range_wire_limits(limits));
    const uint64_t stride = valid.data_range_wire.cancellation_poll_stride;
    // A DNF without clauses admits nothing, so its complement admits everything.
    if (dnf.clauses.empty()) return every_value_dnf();
    RangeDnf acc = every_value_dnf();
    for (uint64_t i = 0; i < dnf.clauses.size(); ++i) {
        if (poll_due(i, stride)) TW_TRY_STATUS(control.poll());
        const RangeClause& clause = dnf.clauses[i];
        // A clause without literals admits every value, so the complement of the whole DNF is
        // empty whatever the other clauses say.
        if (clause.literals.empty()) return RangeDnf{};
        // Each literal becomes a clause of its own with its polarity flipped, because negating "A
        // and B" gives "not A or not B".
        RangeDnf flipped;
        flipped.clauses.reserve(clause.literals.size());
        for (const RangeLiteral& literal : clause.literals) {
            RangeClause single;
            single.literals.push_back(clone_range_literal(literal));
            single.literals.back().positive = !literal.positive;
            flipped.clauses.push_back(std::move(single));
        }
        // Conjoining distributes over the clauses, so the result can grow as a product. (A and B)
        // or C becomes (not A and not C) or (not B and not C), and clauses of 2 and 3 literals can
        // give 6. The clause limit is passed in to bound this growth.
        TW_TRY_ASSIGN(acc, conjoin_dnf(acc, flipped, valid.data_range_wire.max_dnf_clauses, stride, control));
    }
    return acc;
}

DatatypeResult<bool> clause_range_admits_value(const ClauseRange& range, const DatatypeLimits& limits,
                                               DatatypeControl& control) {
    TW_TRY_ASSIGN(bool empty, semantic_range_is_empty(range.range, limits.xsd_regex, control));
    if (empty) return false;
    if (!range.numeric_exclusions.empty()) {
        TW_TRY_ASSIGN(RangeCardinality count, exact_range_cardinality(range.range, limits, control));
        if (count.form == RangeCardinality::Form::infinite) return true;
        // The enumeration covers the base range alone, so each value is then tested against the
        // whole ClauseRange, which also carries the exclusions. One surviving value settles the
        // answer.
        TW_TRY_ASSIGN(std::vector<DataValue> values, enumerate_semantic_range(range.range, limits, control));
        for (const DataValue& value : values) {
            TW_TRY_ASSIGN(bool member, semantic_range_contains_value(range, value, limits.xsd_regex, control));
            if (member) return true;
        }
        return false;
    }
    const uint64_t e = range.excluded_values.size();
    // With e excluded values, a range holding at least e + 1 values must keep one, so counting
    // further is pointless. Two exclusions give a bound of 3, and a count that reaches 3 answers
    // true without looking at the excluded values.
    const uint64_t bound = saturating_add(e, 1);
    TW_TRY_ASSIGN(uint64_t n, saturated_range_cardinality(range.range, bound, limits, control));
    if (n == bound) return true;
    uint64_t blocking = 0;
    // Only exclusions inside the range take a value away from it. If the range has 2 values and 1
    // of the exclusions lies inside, 1 < 2 and a value remains; with 2 inside none does. The list
    // must be free of duplicates, or one value would block twice.
    for (const DataValue& value : range.excluded_values) {
        if (value_family(value) != range.family) continue;
        TW_TRY_ASSIGN(bool inside, value_satisfies_range_facets(range.range, value, limits.xsd_regex, control));
        if (inside) ++blocking;
    }
    return blocking < n;
}

}  // namespace

// Finds the root of a variable's class and then points each variable on the path straight at it.
// With 5 -> 3 -> 1, a lookup of 5 returns 1 and leaves both 5 and 3 pointing at 1. A variable
// missing from the map is an error and is not added.
DatatypeResult<uint32_t> find_representative(std::map<uint32_t, uint32_t>& parent, uint32_t variable) {
    uint32_t root = variable;
    for (;;) {
        auto it = parent.find(root);
        if (it == parent.end()) return fail(datatype_invalid_error("semantic union-find variable is absent"));
        if (it->second == root) break;
        root = it->second;
    }
    uint32_t walk = variable;
    while (walk != root) {
        auto it = parent.find(walk);
        if (it == parent.end()) return fail(datatype_invalid_error("semantic union-find path is absent"));
        // The next step is read before the link is overwritten, or the rest of the path would be
        // lost.
        walk = it->second;
        it->second = root;
    }
    return root;
}

DatatypeResult<bool> clause_admits_value(const RangeClause& clause, const DatatypeLimits& limits,
                                         DatatypeControl& control) {
    TW_TRY_ASSIGN(std::optional<std::vector<DataValue>> enumerated,
                  intersect_clause_enumerations(clause, limits, control));
    // A returned list settles the clause by itself, and an empty list means that no value is left.
    // That differs from an absent result, which sends the clause on to its ranges.
    if (enumerated) return !enumerated->empty();
    TW_TRY_ASSIGN(std::vector<ClauseRange> ranges, intersect_clause_ranges(clause, limits, control));
    // The ranges are alternatives, so one that still admits a value is enough.
    for (const ClauseRange& range : ranges) {
        TW_TRY_ASSIGN(bool admits, clause_range_admits_value(range, limits, control));
        if (admits) return true;
    }
    return false;
}

// Steps are charged to the budget per constraint and per class, and polling goes through the
// control that the budget holds. An error from either leaves at once and no partial component is
// returned.
DatatypeResult<CompileOutcome> compile_semantic_ranges(const DatatypeComponent& component,
                                                       const DatatypeLimits& limits, SolverStepCounter& budget) {
    DatatypeControl& control = budget.control;
    CompiledComponent out;
    out.variables = component.variables;

    // Equalities join variables into classes; a class is named by its
    // smallest member, so the classes do not depend on the equalities' order.
    std::map<uint32_t, uint32_t> parent;
    // Each variable starts as its own root. A later equality that names a variable outside this
    // list fails in find_representative.
    for (uint32_t v : component.variables) parent.emplace(v, v);
    for (const PairConstraint& equality : component.equalities) {
        TW_TRY_STATUS(charge_solver_step(budget));
        TW_TRY_ASSIGN(uint32_t a, find_representative(parent, equality.left));
        TW_TRY_ASSIGN(uint32_t b, find_representative(parent, equality.right));
        // Linking the larger root to the smaller makes links always lead downwards, so no cycle
        // can form. After 7 = 4 and 4 = 2, parent holds 7 -> 4 and 4 -> 2, and all three variables
        // resolve to 2.
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    // Every variable, with or without an equality, belongs to one class.
    for (uint32_t v : component.variables) {
        // Roots are recorded only now, when no further merge can change them. From here on the
        // lambda below reads this finished table instead of walking the links.
        TW_TRY_ASSIGN(uint32_t r, find_representative(parent, v));
        out.representative_of[v] = r;
        out.class_members[r].push_back(v);
    }
    for (const auto& [r, members] : out.class_members) out.representatives.push_back(r);
    auto representative = [&](uint32_t v) -> DatatypeResult<uint32_t> {
        auto it = out.representative_of.find(v);
        if (it == out.representative_of.end())
            return fail(datatype_invalid_error("semantic union-find variable is absent"));
        return it->second;
    };
    // Each class starts admitting every value; the levels of the equalities
    // that formed it join every refutation that names the class.
    for (uint32_t r : out.representatives) {
        // The bare lookup creates an empty entry, so a class without any equality still has a
        // level set to read.
        out.equality_levels[r];
        out.domains.emplace(r, every_value_dnf());
        out.range_levels[r];
    }
    for (const PairConstraint& equality : component.equalities) {
        // Either side would do, since the two variables of an equality are in the same class by
        // now.
        TW_TRY_ASSIGN(uint32_t r, representative(equality.left));
        add_levels(out.equality_levels[r], equality.levels);
    }
    // Range constraints narrow the class's domain; a negated range is
    // conjoined as its complement.
    for (const RangeConstraint& constraint : component.range_constraints) {
        TW_TRY_STATUS(charge_solver_step(budget));
        TW_TRY_ASSIGN(uint32_t r, representative(constraint.variable));
        auto compiled = component.compiled_ranges.find(constraint.range_id);
        if (compiled == component.compiled_ranges.end())
            return fail(datatype_invalid_error("compiled semantic range is absent"));
        RangeDnf c;
        if (constraint.positive) {
            // The domain is narrowed from a copy, as the component is read-only here and several
            // constraints may name the same compiled range.
            c = clone_dnf(compiled->second);
        } else {
            TW_TRY_ASSIGN(c, negate_dnf(compiled->second, limits, control));
        }
        auto domain = out.domains.find(r);
        if (domain == out.domains.end()) return fail(datatype_invalid_error("semantic representative domain is absent"));
        TW_TRY_ASSIGN(DatatypeLimits valid, validate_data_range_wire_limits(limits));
        // Each range constraint on the class is conjoined with what the earlier ones left. A
        // contradiction is not reported here but found by the domain check further down.
        TW_TRY_ASSIGN(domain->second, conjoin_dnf(domain->second, c, valid.data_range_wire.max_dnf_clauses,
                                                  valid.data_range_wire.cancellation_poll_stride, control));
        // The levels of each range constraint on the class are gathered, because the narrowed
        // domain no longer shows which constraint removed a value.
        add_levels(out.range_levels[r], constraint.levels);
    }
    // Value constraints fix the class's value; two different fixed values
    // refute the component at once.
    for (const ValueConstraint& constraint : component.value_constraints) {
        TW_TRY_STATUS(charge_solver_step(budget));
        TW_TRY_ASSIGN(uint32_t r, representative(constraint.variable));
        auto fixed = out.fixed_values.find(r);
        if (fixed == out.fixed_values.end()) {
            FixedValue entry{clone_data_value(constraint.value), {}};
            add_levels(entry.levels, constraint.levels);
            out.fixed_values.emplace(r, std::move(entry));
        } else if (data_values_equal(fixed->second.value, constraint.value)) {
            // Constraints that agree on the value pool their levels, so a later clash names all of
            // them.
            add_levels(fixed->second.levels, constraint.levels);
        } else {
            // Three sources take part: this constraint, the equalities that put both variables in
            // one class, and the constraints that fixed the earlier value. Levels {3}, {2} and {1}
            // give {1, 2, 3}.
            LevelSet levels(constraint.levels.begin(), constraint.levels.end());
            add_levels(levels, out.equality_levels[r]);
            add_levels(levels, fixed->second.levels);
            TW_TRY_ASSIGN(SemanticSolution refuted, unsatisfiable_solution(UnsatReason::conflicting_values, levels,
                                                                            out.class_members[r]));
            return CompileOutcome(std::move(refuted));
        }
    }
    // A class needs a nonempty domain that holds its fixed value, if any.
    for (uint32_t r : out.representatives) {
        TW_TRY_STATUS(charge_solver_step(budget));
        const RangeDnf& domain = out.domains[r];
        TW_TRY_ASSIGN(DatatypeLimits valid, validate_data_range_wire_limits(limits));
        const uint64_t stride = valid.data_range_wire.cancellation_poll_stride;
        bool admits = false;
        // One clause that admits a value is enough to stop. A domain without clauses never enters
        // the loop, so admits stays false and the class is refuted.
        for (uint64_t i = 0; i < domain.clauses.size() && !admits; ++i) {
            if (poll_due(i, stride)) TW_TRY_STATUS(control.poll());
            TW_TRY_ASSIGN(admits, clause_admits_value(domain.clauses[i], valid, control));
        }
        if (!admits) {
            // Levels of a fixed value are left out, because the domain is empty without its help.
            LevelSet levels = out.range_levels[r];
            add_levels(levels, out.equality_levels[r]);
            TW_TRY_ASSIGN(SemanticSolution refuted,
                          unsatisfiable_solution(UnsatReason::empty_domain, levels, out.class_members[r]));
            return CompileOutcome(std::move(refuted));
        }
        auto fixed = out.fixed_values.find(r);
        if (fixed != out.fixed_values.end()) {
            // Runs only on a domain known to admit something, so a class with an empty domain is
            // reported as empty_domain and not as a misplaced value.
            TW_TRY_ASSIGN(bool inside, dnf_range_contains_value(domain, fixed->second.value, valid, control));
            if (!inside) {
                LevelSet levels = fixed->second.levels;
                add_levels(levels, out.range_levels[r]);
                add_levels(levels, out.equality_levels[r]);
                TW_TRY_ASSIGN(SemanticSolution refuted, unsatisfiable_solution(UnsatReason::value_outside_domain,
                                                                                levels, out.class_members[r]));
                return CompileOutcome(std::move(refuted));
            }
        }
    }
    // Count constraints ask the class's domain for enough distinct values.
    for (const CountConstraint& constraint : component.count_constraints) {
        TW_TRY_STATUS(charge_solver_step(budget));
        TW_TRY_ASSIGN(uint32_t r, representative(constraint.variable));
        // Asks only whether the domain reaches the count, not for its exact size. A domain of the
        // two booleans passes a count of 2 and fails a count of 3.
        TW_TRY_ASSIGN(bool enough, dnf_range_has_at_least(out.domains[r], constraint.count, limits, control));
        if (!enough) {
            LevelSet levels(constraint.levels.begin(), constraint.levels.end());
            add_levels(levels, out.range_levels[r]);
            add_levels(levels, out.equality_levels[r]);
            TW_TRY_ASSIGN(SemanticSolution refuted,
                          unsatisfiable_solution(UnsatReason::too_few_values, levels, out.class_members[r]));
            return CompileOutcome(std::move(refuted));
        }
    }
    // Inequalities become edges between classes (an inequality inside one
    // class is a refutation); of two inequalities between the same classes,
    // the shorter level set (then the lexicographically smaller) is kept to
    // explain a clash on that pair.
    for (uint32_t r : out.representatives) out.adjacency[r];
    for (const PairConstraint& inequality : component.inequalities) {
        TW_TRY_STATUS(charge_solver_step(budget));
        TW_TRY_ASSIGN(uint32_t a, representative(inequality.left));
        TW_TRY_ASSIGN(uint32_t b, representative(inequality.right));
        // Equalities can bring the two sides together indirectly: x = y and y = z refute an
        // inequality between x and z. The class's equality levels therefore join the blame.
        if (a == b) {
            LevelSet levels(inequality.levels.begin(), inequality.levels.end());
            add_levels(levels, out.equality_levels[a]);
            TW_TRY_ASSIGN(SemanticSolution refuted, unsatisfiable_solution(UnsatReason::inequality_within_class,
                                                                            levels, out.class_members[a]));
            return CompileOutcome(std::move(refuted));
        }
        // All classes received an adjacency entry before this loop, so a missing one signals
        // broken input tables and is reported instead of being created.
        auto left = out.adjacency.find(a);
        if (left == out.adjacency.end()) return fail(datatype_invalid_error("left semantic adjacency is absent"));
        auto right = out.adjacency.find(b);
        if (right == out.adjacency.end()) return fail(datatype_invalid_error("right semantic adjacency is absent"));
        // The edge is stored in both directions, so neighbours can be read from either class.
        left->second.insert(b);
        right->second.insert(a);
        LevelSet levels(inequality.levels.begin(), inequality.levels.end());
        // The key is ordered, so 2 != 5 and 5 != 2 share one slot. Passing levels by copy keeps it
        // intact for the comparison below when the slot is already taken.
        auto [slot, inserted] = out.inequality_levels.try_emplace({std::min(a, b), std::max(a, b)}, levels);
        if (!inserted) {
            const LevelSet& stored = slot->second;
            // Size decides first, so {4} replaces {1, 2}; at equal size {1, 3} replaces {2, 3}.
            // The set that is kept then does not depend on the order of the inequalities.
            const bool smaller =
                levels.size() < stored.size() ||
                (levels.size() == stored.size() &&
                 std::lexicographical_compare(levels.begin(), levels.end(), stored.begin(), stored.end()));
            if (smaller) slot->second = std::move(levels);
        }
    }
    // Two unequal classes fixed to the same value refute the component before
    // any search.
    for (const auto& [pair, pair_levels] : out.inequality_levels) {
        auto a = out.fixed_values.find(pair.first);
        auto b = out.fixed_values.find(pair.second);
        // A class without a fixed value cannot clash yet, so the pair stays as an edge in the
        // component.
        if (a == out.fixed_values.end() || b == out.fixed_values.end()) continue;
        if (!data_values_equal(a->second.value, b->second.value)) continue;
        // The blame covers the inequality, the constraints that fixed both values and the
        // equalities that formed both classes. Range levels stay out, since the ranges play no
        // part in this clash.
        LevelSet levels = pair_levels;
        add_levels(levels, a->second.levels);
        add_levels(levels, b->second.levels);
        add_levels(levels, out.equality_levels[pair.first]);
        add_levels(levels, out.equality_levels[pair.second]);
        // The two classes are different and so share no variable, which means the joined list has
        // no duplicates.
        std::vector<uint32_t> variables = out.class_members[pair.first];
        const auto& more = out.class_members[pair.second];
        variables.insert(variables.end(), more.begin(), more.end());
        TW_TRY_ASSIGN(SemanticSolution refuted,
                      unsatisfiable_solution(UnsatReason::inequality_conflict, levels, std::move(variables)));
        return CompileOutcome(std::move(refuted));
    }
    // Reached only when no check refuted the component. Each class then has a domain that admits a
    // value, and a fixed value, where there is one, lies inside it.
    return CompileOutcome(std::move(out));
}

}  // namespace tarnwick::datatypes::semantic_solver
