/*
 * Turns the collected axiom records of an ontology into one list of DL clauses, sorted by text. A
 * planning pass first gathers the classes and data ranges that need a complement split and adds up
 * an upper bound on the clauses, which is checked against the budget before the first clause is
 * built. One emitter then walks the record lists, looks up predicate and provenance IDs, and
 * appends to a single shared clause list, either directly for one-variable clauses or through the
 * clause builders. Last, the list is put in text order and each clause takes its position as its
 * ID. The first failed lookup, charge or allocation that is not marked as optional ends the whole
 * emission with its error.
 */
#include "encoded/named_classes/emission/clause_emission.hpp"

#include <algorithm>

#include "common/checked.hpp"
#include "common/text_order.hpp"
#include "encoded/named_classes/emission/clause_builders.hpp"
#include "encoded/named_classes/emission/predicate_descriptors.hpp"
#include "encoded/named_classes/small_checks.hpp"

namespace tarnwick::encoded::named_classes::emission {

using handlers::DataConstraintKind;
using handlers::DataPropertyDomainRecord;
using handlers::DataPropertyRangeRecord;
using handlers::DataQuantifierConstraint;
using handlers::DataQuantifierConstraintRecord;
using handlers::DatatypeDefinitionRecord;
using handlers::DisjointClasses;
using handlers::DisjointClassesRecord;
using handlers::FunctionalDataPropertyRecord;
using handlers::HasKey;
using handlers::HasKeyRecord;
using handlers::NamedClassEdgeRecord;
using handlers::ObjectCharacteristicKind;
using handlers::ObjectConstraintKind;
using handlers::ObjectPropertyCharacteristicRecord;
using handlers::ObjectPropertyConstraint;
using handlers::ObjectPropertyConstraintRecord;
using handlers::reads_universal_edges;

namespace {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;
using rules::ProgramSort;

// Charged to the budget for each clause of the returned list. The factor is the number of clauses
// really emitted, not the larger bound of the plan.
constexpr uint64_t kClauseOutputBytes = 104;
// Room for one clause's text before the emission: a one-variable atom's
// text takes about 140 bytes, and most clauses have two.
constexpr uint64_t kClauseTextRoom = 320;

// Rearranges `items` so that item i is the one that stood at order[i],
// following each cycle of the permutation once: every item moves once or
// twice, and no second list is made.
template <class T>
void permute_into_order(std::vector<T>& items, std::span<const uint32_t> order) {
    // `order` must be a permutation of the item positions, or the walk reads outside the list or
    // fails to close. Take items a, b, c and order {2, 0, 1}: a is held, c moves to 0, b moves to
    // 2, and a goes to 1, which gives c, a, b. An entry of `placed` says that the position already
    // has, or is about to get, its final item.
    std::vector<bool> placed(items.size(), false);
    for (size_t start = 0; start < items.size(); ++start) {
        if (placed[start]) continue;
        placed[start] = true;
        // A cycle of length one is already in place, so its item is not moved out and back.
        if (order[start] == start) continue;
        T held = std::move(items[start]);
        size_t at = start;
        // The free slot travels along the cycle: `at` is the slot to fill and `from` is where its
        // item stands. The walk stops when the source is `start`, because that item is no longer
        // in the list but in `held`.
        for (size_t from = order[at]; from != start; from = order[at]) {
            items[at] = std::move(items[from]);
            at = from;
            // Without this mark the outer loop would enter the same cycle again from a later
            // position and rotate it a second time.
            placed[at] = true;
        }
        // `at` is now the slot whose item came from `start`, the last one open in this cycle.
        items[at] = std::move(held);
    }
}

// A positive literal adds nothing, since only a negated use calls for a complement split. Symbols
// are appended as they come, duplicates included, and the caller removes those at the end with
// sort_unique.
EncodedStatus add_negated(std::vector<uint32_t>& list, ClassOperand literal, std::string_view words,
                          NamedClassBudget& budget) {
    if (!literal.negated) return {};
    return push_u32_charged(list, literal.symbol, words, budget);
}
// The same rule for data-range literals, which have an operand type of their own.
EncodedStatus add_negated(std::vector<uint32_t>& list, DataRangeOperand literal, std::string_view words,
                          NamedClassBudget& budget) {
    if (!literal.negated) return {};
    return push_u32_charged(list, literal.symbol, words, budget);
}

// Leaves the symbols ascending and distinct, and an empty list empty. Both properties are relied
// on: nominals searches the class list by bisection, and a symbol listed twice would get its pair
// of split clauses twice. The sort is charged before it runs, on the length with duplicates.
EncodedStatus sort_unique(std::vector<uint32_t>& list, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_sort(budget, list.size()));
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return {};
}

// Gathers the classes that some record uses negated. Positive and negated class are separate
// predicates, tied together only by the clauses that complements emits for this list. A new record
// kind that can hold a negated class literal must therefore be walked here too, or its negated
// predicate would be left unconnected to the positive one.
EncodedStatus collect_complement_classes(const NamedClassItemLists& items, std::vector<uint32_t>& out,
                                         NamedClassBudget& budget) {
    constexpr std::string_view words = "complement clause class";
    for (const auto& r : items.edges) {
        TW_TRY_STATUS(add_negated(out, r.content.sub, words, budget));
        TW_TRY_STATUS(add_negated(out, r.content.super, words, budget));
    }
    for (const auto& r : items.generated_boolean_clauses) {
        for (const ClassOperand& l : r.content.body) TW_TRY_STATUS(add_negated(out, l, words, budget));
        for (const ClassOperand& l : r.content.head) TW_TRY_STATUS(add_negated(out, l, words, budget));
    }
    for (const auto& r : items.disjoint_classes)
        for (const ClassOperand& l : r.content.members) TW_TRY_STATUS(add_negated(out, l, words, budget));
    for (const auto& r : items.object_property_constraints) {
        TW_TRY_STATUS(add_negated(out, r.content.subject, words, budget));
        // The filler is optional, so it is read only when the constraint has one.
        if (r.content.filler) TW_TRY_STATUS(add_negated(out, *r.content.filler, words, budget));
    }
    // A minimum on the left puts its class in the subject negated.
    for (const auto& r : items.data_quantifier_constraints)
        TW_TRY_STATUS(add_negated(out, r.content.subject, words, budget));
    for (const auto& r : items.data_property_domains) TW_TRY_STATUS(add_negated(out, r.content.class_literal, words, budget));
    for (const auto& r : items.has_keys) TW_TRY_STATUS(add_negated(out, r.content.class_literal, words, budget));
    // Class assertions get no clause from the emitter below, yet a negated one still needs the
    // split of its class. The record stores symbol and sign apart, so an operand is put together
    // for the shared helper.
    for (const auto& r : items.class_assertions)
        TW_TRY_STATUS(add_negated(out, ClassOperand{r.content.class_symbol, r.content.negated}, words, budget));
    return sort_unique(out, budget);
}

// The counterpart for data ranges, feeding data_complements. It takes the whole input and not just
// the item lists, because part of the symbols come from the value-split ranges, which stand
// outside the records.
EncodedStatus collect_complement_data_ranges(const ClauseEmissionInputs& in, std::vector<uint32_t>& out,
                                             NamedClassBudget& budget) {
    const NamedClassItemLists& items = in.items;
    for (const auto& r : items.data_quantifier_constraints)
        TW_TRY_STATUS(add_negated(out, r.content.filler, "complement clause data-quantifier range", budget));
    // These symbols go in without a test for negation: they need the split even if no record uses
    // them negated. Any overlap with the records' symbols disappears in sort_unique.
    for (uint32_t symbol : in.value_split_ranges)
        TW_TRY_STATUS(push_u32_charged(out, symbol, "complement clause data-quantifier range", budget));
    for (const auto& r : items.data_property_ranges)
        TW_TRY_STATUS(add_negated(out, r.content.range, "complement clause data range", budget));
    for (const auto& r : items.data_boolean_clauses) {
        for (const DataRangeOperand& l : r.content.body)
            TW_TRY_STATUS(add_negated(out, l, "complement clause data Boolean range", budget));
        for (const DataRangeOperand& l : r.content.head)
            TW_TRY_STATUS(add_negated(out, l, "complement clause data Boolean range", budget));
    }
    for (const auto& r : items.datatype_definitions) {
        TW_TRY_STATUS(add_negated(out, r.content.first, "complement clause data range", budget));
        TW_TRY_STATUS(add_negated(out, r.content.second, "complement clause data range", budget));
    }
    return sort_unique(out, budget);
}

// Every sum of the plan goes through here. A total that wrapped round would be small and could
// pass the clause-count limit, so an overflow is reported as a resource limit instead.
EncodedResult<uint64_t> add_count(uint64_t total, uint64_t more) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(total, more, &sum))
        return common::fail(encoded_resource_limit_error("named-class clause count overflowed"));
    return sum;
}

// The state of one emission: the clause list and the lookups every family
// shares.
class Emitter {
public:
    // Keeps references to the inputs, their registry and the budget, so all of them must outlive
    // the emitter.
    Emitter(const ClauseEmissionInputs& in, NamedClassBudget& budget) : in_(in), r_(in.registry), budget_(budget) {}

    // Public because the caller reserves its room before run and takes the clauses out afterwards.
    // All families append to this one list.
    NamedClassClauseList clauses;

    // cls and range take a literal with its sign, while positive and negated take a bare symbol
    // and choose the index themselves. All of these lookups return a result, so a predicate
    // missing from the registry surfaces as an error of the emission.
    EncodedResult<uint32_t> cls(ClassOperand l) const { return class_predicate_id(r_, l); }
    EncodedResult<uint32_t> range(DataRangeOperand l) const { return data_range_predicate_id(r_, l); }
    EncodedResult<uint32_t> positive(uint32_t k) const { return named_class_predicate_id(r_.class_predicates, k); }
    EncodedResult<uint32_t> negated(uint32_t k) const { return named_class_predicate_id(r_.negated_class_predicates, k); }
    EncodedResult<uint32_t> role(uint32_t k) const { return object_role_predicate_id(r_.object_role_predicates, k); }
    EncodedResult<uint32_t> data_role(uint32_t k) const { return data_role_predicate_id(r_.data_role_predicates, k); }
    // Finds provenance by a set of digests. It serves the built-in clauses, which stem from no
    // record; clauses made from a record use the overload below, which goes by the list and the
    // record.
    EncodedResult<uint32_t> provenance(std::span<const Digest> digests, bool generated) const {
        return provenance_id_for_key(in_.provenance, digests, generated);
    }
    template <class Record>
    EncodedResult<uint32_t> provenance(ProvenanceList list, std::span<const Record> records, const Record& record,
                                       bool generated) const {
        return provenance_id_for_item(in_.provenance, list, records, record, generated);
    }

    // Appends one clause over a single variable. The body predicates must all hold, and the head
    // predicates are alternatives; an empty head means that the body cannot hold at all. The spans
    // only view the callers' brace lists, which live until the call is over.
    EncodedStatus unary(std::initializer_list<uint32_t> body, std::initializer_list<uint32_t> head, ProgramSort sort,
                        uint32_t provenance_id) {
        return push_unary_clause(clauses, std::span<const uint32_t>(body.begin(), body.size()),
                                 std::span<const uint32_t>(head.begin(), head.size()), sort, provenance_id,
                                 in_.scalar_order, budget_);
    }

    EncodedStatus run(const PlannedClauses& plan);

private:
    EncodedStatus complements(const PlannedClauses& plan, uint32_t builtin);
    EncodedStatus nominals(const PlannedClauses& plan, uint32_t builtin);
    EncodedStatus data_complements(const PlannedClauses& plan, uint32_t builtin);
    EncodedStatus thing_on_successors(uint32_t builtin);
    EncodedStatus universal_on_values(const PlannedClauses& plan, uint32_t builtin);
    template <class Record, class Lookup>
    EncodedStatus boolean_clauses(ProvenanceList list, std::span<const Record> records, Lookup lookup, ProgramSort sort,
                                  std::string_view body_failed, std::string_view head_failed);
    EncodedStatus object_constraints();
    EncodedStatus data_constraints();
    EncodedStatus has_keys();
    EncodedStatus disjoint_classes();

    const ClauseEmissionInputs& in_;
    const NamedClassPredicateRegistry& r_;
    NamedClassBudget& budget_;
};

// For each listed class with positive predicate P and negated predicate N this emits P(x), N(x) ->
// nothing and owl:Thing(x) -> P(x) v N(x), so that an element carries exactly one of the two. With
// nothing to split it returns before looking up owl:Thing, which a program need not have. The plan
// counts two clauses per class for this step.
EncodedStatus Emitter::complements(const PlannedClauses& plan, uint32_t builtin) {
    if (plan.complement_classes.empty()) return {};
    TW_TRY_ASSIGN(uint32_t thing, positive(in_.thing_symbol));
    for (uint32_t k : plan.complement_classes) {
        TW_TRY_ASSIGN(uint32_t p, positive(k));
        TW_TRY_ASSIGN(uint32_t n, negated(k));
        // This clause keeps P and N apart, and the next one forces a choice between them. Either
        // alone would leave the negated predicate weaker than a true complement.
        TW_TRY_STATUS(unary({p, n}, {}, ProgramSort::object, builtin));
        TW_TRY_STATUS(unary({thing}, {p, n}, ProgramSort::object, builtin));
    }
    return {};
}

// Defines each class that stands for an enumeration of individuals by equalities with its members.
// The negated side is passed along only where the plan split the class, because elsewhere no
// negated predicate is in use.
EncodedStatus Emitter::nominals(const PlannedClauses& plan, uint32_t builtin) {
    if (in_.bindings.empty()) return {};
    // Checked once ahead of the loop, since every binding dereferences the equality predicate. The
    // inequality predicate is handed on as an optional and left to the builder.
    if (!r_.object_equality_predicate)
        return common::fail(encoded_invariant_error("object nominal lost the equality predicate"));
    for (const ObjectNominalBinding& binding : in_.bindings) {
        TW_TRY_ASSIGN(uint32_t p, positive(binding.class_symbol));
        std::optional<uint32_t> n;
        // Bisection depends on the order that sort_unique gave the list. With complement classes
        // {3, 7}, a binding for 7 gets its negated predicate and a binding for 5 gets none.
        if (std::binary_search(plan.complement_classes.begin(), plan.complement_classes.end(), binding.class_symbol)) {
            TW_TRY_ASSIGN(uint32_t found, negated(binding.class_symbol));
            n = found;
        }
        TW_TRY_STATUS(emit_object_nominal_clauses(clauses, p, n, *r_.object_equality_predicate,
                                                  r_.object_inequality_predicate, binding.members, builtin,
                                                  in_.scalar_order, budget_));
    }
    return {};
}

// The tableau labels a successor made for a minimum with the minimum's
// filler only, yet every element is an owl:Thing: a clause that reads
// owl:Thing (an unqualified maximum, SubClassOf(owl:Thing C), a complement
// split) must see those successors too. So each filler gives owl:Thing,
// wherever the program has an owl:Thing predicate at all.
EncodedStatus Emitter::thing_on_successors(uint32_t builtin) {
    const auto& index = r_.class_predicates;
    // The index is searched by key alone, so the 0 in the probe has no influence. A plain yes or
    // no is wanted here: a program without owl:Thing is a normal case and ends the step quietly,
    // where the lookup through positive would report an error.
    const bool has_thing = std::binary_search(
        index.begin(), index.end(), PredicateIndexEntry{in_.thing_symbol, 0},
        [](const PredicateIndexEntry& a, const PredicateIndexEntry& b) { return a.key < b.key; });
    if (!has_thing) return {};
    TW_TRY_ASSIGN(uint32_t thing, positive(in_.thing_symbol));
    std::vector<uint32_t> fillers;
    // One slot per at-least predicate is the most that can be needed, so the push_back below does
    // not have to allocate.
    TW_TRY_STATUS(lib::reserve_exact(fillers, r_.object_at_least_predicates.size(),
                                     "successor owl:Thing clause allocation failed"));
    for (const CardinalityIndexEntry& e : r_.object_at_least_predicates) {
        TW_TRY_ASSIGN(uint32_t f, cls(ClassOperand{e.filler_symbol, e.filler_negated}));
        // A filler that is owl:Thing itself would only yield owl:Thing(x) -> owl:Thing(x), which
        // says nothing.
        if (f != thing) fillers.push_back(f);
    }
    // Minimums that differ in role or number can share a filler. At-least 1 R.A, at-least 2 R.A
    // and at-least 1 S.B give the fillers A, A, B and so two clauses, while the plan allows for
    // three.
    std::sort(fillers.begin(), fillers.end());
    fillers.erase(std::unique(fillers.begin(), fillers.end()), fillers.end());
    for (uint32_t f : fillers) TW_TRY_STATUS(unary({f}, {thing}, ProgramSort::object, builtin));
    return {};
}

// A data range read in a clause body (a data maximum, or a data existential
// on the left) is tested on a value only through its split, which reads the
// universal range; a value, asserted literal or one made for a data minimum,
// carries only the ranges some head gave it. So the values of each property
// such a body, or a generated range split through its operands, reads are
// put in the universal range.
EncodedStatus Emitter::universal_on_values(const PlannedClauses& plan, uint32_t builtin) {
    // With no data range to split, nothing depends on values being in the universal range. The
    // plan adds its share for this step under the same condition, and the two must stay alike for
    // the bound to hold.
    if (plan.complement_data_ranges.empty()) return {};
    TW_TRY_ASSIGN(uint32_t universal, named_class_predicate_id(r_.data_range_predicates, in_.universal_data_range));
    std::vector<uint32_t> roles;
    for (uint32_t property : in_.value_split_properties) {
        TW_TRY_ASSIGN(uint32_t role_predicate, data_role(property));
        TW_TRY_STATUS(lib::reserve_one_more(roles, "value universal-range clause allocation failed"));
        roles.push_back(role_predicate);
    }
    // Sorting by predicate ID and dropping repeats leaves one clause per role predicate, however
    // often a property was listed. The plan counts the list before this, so its figure can only be
    // higher.
    std::sort(roles.begin(), roles.end());
    roles.erase(std::unique(roles.begin(), roles.end()), roles.end());
    // The clause is R(x, y) -> U(y), with U the universal range: the builder for ordinary range
    // axioms serves here with built-in provenance.
    for (uint32_t role_predicate : roles)
        TW_TRY_STATUS(emit_data_property_range_clauses(clauses, role_predicate, universal, builtin, budget_));
    return {};
}

// The data counterpart of complements, with the universal data range in the place of owl:Thing. A
// value is therefore split only once it is known to be in the universal range, which is what
// universal_on_values provides for the properties concerned.
EncodedStatus Emitter::data_complements(const PlannedClauses& plan, uint32_t builtin) {
    if (plan.complement_data_ranges.empty()) return {};
    TW_TRY_ASSIGN(uint32_t universal, named_class_predicate_id(r_.data_range_predicates, in_.universal_data_range));
    for (uint32_t k : plan.complement_data_ranges) {
        TW_TRY_ASSIGN(uint32_t p, named_class_predicate_id(r_.data_range_predicates, k));
        TW_TRY_ASSIGN(uint32_t n, named_class_predicate_id(r_.negated_data_range_predicates, k));
        TW_TRY_STATUS(unary({p, n}, {}, ProgramSort::data, builtin));
        TW_TRY_STATUS(unary({universal}, {p, n}, ProgramSort::data, builtin));
    }
    return {};
}

// Emits one clause per record, over classes or over data ranges. The two uses differ in the lookup
// that turns a literal into a predicate, in the sort of the variable and in the allocation
// messages, all of which the caller passes in.
template <class Record, class Lookup>
EncodedStatus Emitter::boolean_clauses(ProvenanceList list, std::span<const Record> records, Lookup lookup,
                                       ProgramSort sort,
                                       std::string_view body_failed, std::string_view head_failed) {
    for (const Record& record : records) {
        const auto& c = record.content;
        uint64_t bytes = 0;
        // Each predicate ID takes four bytes, so two body literals and one head literal are
        // charged as 12. The charge comes before the lists are allocated, so that an oversized
        // record is refused without taking the memory.
        if (__builtin_mul_overflow(uint64_t{c.body.size()} + uint64_t{c.head.size()}, uint64_t{4}, &bytes))
            return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, bytes));
        std::vector<uint32_t> body, head;
        TW_TRY_STATUS(lib::reserve_exact(body, c.body.size(), body_failed));
        TW_TRY_STATUS(lib::reserve_exact(head, c.head.size(), head_failed));
        for (const auto& l : c.body) {
            TW_TRY_ASSIGN(uint32_t p, lookup(l));
            body.push_back(p);
        }
        for (const auto& l : c.head) {
            TW_TRY_ASSIGN(uint32_t p, lookup(l));
            head.push_back(p);
        }
        // A record made during normalisation and one taken from an axiom are told apart by the
        // record's own flag, which is part of the provenance lookup.
        TW_TRY_ASSIGN(uint32_t prov, provenance(list, records, record, c.generated));
        TW_TRY_STATUS(push_unary_clause(clauses, body, head, sort, prov, in_.scalar_order, budget_));
    }
    return {};
}

// Translates each object-property restriction according to its kind. Those that need a successor
// to exist become one-variable clauses over an at-least predicate, which stands for the whole
// restriction as a single atom. Those that speak about successors already present need role atoms
// and several variables, and go to the builders.
EncodedStatus Emitter::object_constraints() {
    using K = ObjectConstraintKind;
    for (const ObjectPropertyConstraintRecord& record : in_.items.object_property_constraints) {
        const ObjectPropertyConstraint& c = record.content;
        TW_TRY_ASSIGN(uint32_t a, cls(c.subject));
        // `f` is the predicate of the filler literal and stays empty for a constraint without one.
        // The at-least and annotated-equality lookups do not use it: they go by the literal
        // itself.
        std::optional<uint32_t> f;
        if (c.filler) {
            TW_TRY_ASSIGN(uint32_t found, cls(*c.filler));
            f = found;
        }
        TW_TRY_ASSIGN(uint32_t prov, provenance(ProvenanceList::object_property_constraints,
                                                in_.items.object_property_constraints, record, c.generated));
        // Dereferences the filler, so a case must have checked that it is there before calling
        // this. The number, the role and the signed filler together identify the predicate.
        auto at_least = [&](uint32_t n) { return object_at_least_predicate_id(r_.object_at_least_predicates, n, c.role, *c.filler); };
        auto need = [&](bool ok, std::string_view message) -> EncodedStatus {
            if (!ok) return common::fail(encoded_invariant_error(message));
            return {};
        };
        switch (c.kind) {
            // An existential on the right, A(x) -> at-least 1 R.F(x), is treated as a minimum of
            // one.
            case K::some_positive: {
                TW_TRY_STATUS(need(c.filler.has_value(), "existential consequent lost its filler literal"));
                TW_TRY_ASSIGN(uint32_t q, at_least(1));
                TW_TRY_STATUS(unary({a}, {q}, ProgramSort::object, prov));
                break;
            }
            // A universal on the left has no body atom that could test all successors at once. It
            // is turned round instead: every element either has a successor in the stored filler
            // or belongs to A. The filler literal is used as it stands, and nothing is negated
            // here.
            case K::all_negative: {
                TW_TRY_STATUS(need(c.filler.has_value(), "universal antecedent lost its filler literal"));
                TW_TRY_ASSIGN(uint32_t q, at_least(1));
                TW_TRY_ASSIGN(uint32_t thing, positive(in_.thing_symbol));
                TW_TRY_STATUS(unary({thing}, {q, a}, ProgramSort::object, prov));
                break;
            }
            case K::at_least_negative:
            case K::at_least_positive: {
                TW_TRY_STATUS(need(c.filler.has_value(), "object-minimum constraint lost its filler literal"));
                TW_TRY_STATUS(need(c.cardinality.has_value(), "object-minimum constraint lost its cardinality"));
                TW_TRY_ASSIGN(uint32_t q, at_least(*c.cardinality));
                // The two minimum kinds differ only in direction: on the left the at-least atom
                // implies the class, on the right the class implies the at-least atom.
                if (c.kind == K::at_least_negative) TW_TRY_STATUS(unary({q}, {a}, ProgramSort::object, prov));
                else TW_TRY_STATUS(unary({a}, {q}, ProgramSort::object, prov));
                break;
            }
            case K::at_most_negative: {
                TW_TRY_STATUS(need(c.filler.has_value(), "object-maximum antecedent lost its filler literal"));
                TW_TRY_STATUS(need(c.cardinality.has_value(), "object-maximum antecedent lost its cardinality"));
                // Keeps the addition below from wrapping: 4294967295 + 1 would come out as 0 and
                // ask for a minimum of zero.
                TW_TRY_STATUS(need(*c.cardinality < UINT32_MAX, "object-maximum antecedent cardinality overflowed"));
                // Failing a maximum of n means having at least n + 1 such successors. For a
                // maximum of 2 on the left the clause reads owl:Thing(x) -> at-least 3 R.F(x) v
                // A(x).
                TW_TRY_ASSIGN(uint32_t q, at_least(*c.cardinality + 1));
                TW_TRY_ASSIGN(uint32_t thing, positive(in_.thing_symbol));
                TW_TRY_STATUS(unary({thing}, {q, a}, ProgramSort::object, prov));
                break;
            }
            case K::at_most_positive: {
                TW_TRY_STATUS(need(c.filler.has_value(), "object-maximum consequent lost its filler literal"));
                // `f` was filled from the same filler, and this check is what allows the `*f`
                // passed to the builder below.
                TW_TRY_STATUS(need(f.has_value(), "object-maximum consequent lost its filler predicate"));
                TW_TRY_STATUS(need(c.cardinality.has_value(), "object-maximum consequent lost its cardinality"));
                TW_TRY_ASSIGN(uint32_t role_predicate, role(c.role));
                // The equality used here is looked up by number, role and filler, so each distinct
                // maximum refers to an annotated equality of its own.
                TW_TRY_ASSIGN(uint32_t equality, annotated_equality_predicate_id(r_.annotated_equality_predicates,
                                                                                 *c.cardinality, c.role, *c.filler));
                // The clause names n + 1 successors and says that some two of them are equal. For
                // n = 2 that is three successors and three pairs in the head, guarded by the
                // ordering predicate, which is handed over as an optional because smaller maximums
                // do without it.
                TW_TRY_STATUS(emit_object_at_most_clauses(clauses, a, role_predicate, *f, equality,
                                                          r_.ordering_guard_predicate, *c.cardinality, prov,
                                                          in_.scalar_order, budget_));
                break;
            }
            // The remaining kinds all have a role atom in their clause. They share one builder,
            // which tells them apart by the kind passed with the predicates.
            default: {
                TW_TRY_ASSIGN(uint32_t role_predicate, role(c.role));
                ObjectPropertyConstraintClause clause{role_predicate, a, f, c.kind, prov, std::nullopt};
                // owl:Thing is looked up only for a constraint that reads edges of a universal
                // role. Other constraints leave the field empty and so do not require the program
                // to have that predicate.
                if (reads_universal_edges(c, in_.universal_roles)) {
                    TW_TRY_ASSIGN(uint32_t thing, positive(in_.thing_symbol));
                    clause.universal_thing = thing;
                }
                TW_TRY_STATUS(emit_object_property_constraint_clauses(clauses, clause, in_.scalar_order, budget_));
                break;
            }
        }
    }
    return {};
}

// Runs through the data restrictions on the same plan as object_constraints. The filler is not
// optional here, so its predicate is looked up for every record at the start, and a missing one is
// an error even for a kind whose clause uses just the at-least predicate.
EncodedStatus Emitter::data_constraints() {
    using K = DataConstraintKind;
    for (const DataQuantifierConstraintRecord& record : in_.items.data_quantifier_constraints) {
        const DataQuantifierConstraint& c = record.content;
        TW_TRY_ASSIGN(uint32_t a, cls(c.subject));
        TW_TRY_ASSIGN(uint32_t d, range(c.filler));
        TW_TRY_ASSIGN(uint32_t prov, provenance(ProvenanceList::data_quantifier_constraints,
                                                in_.items.data_quantifier_constraints, record, c.generated));
        // Needs no check before use, unlike its object counterpart, because a data constraint
        // carries its filler at all times. Number, property and signed filler identify the
        // predicate.
        auto at_least = [&](uint32_t n) { return data_at_least_predicate_id(r_.data_at_least_predicates, n, c.property, c.filler); };
        auto need = [&](bool ok, std::string_view message) -> EncodedStatus {
            if (!ok) return common::fail(encoded_invariant_error(message));
            return {};
        };
        switch (c.kind) {
            case K::some_positive: {
                TW_TRY_ASSIGN(uint32_t q, at_least(1));
                TW_TRY_STATUS(unary({a}, {q}, ProgramSort::object, prov));
                break;
            }
            // As for objects, a universal on the left becomes a choice: an element has a value in
            // the stored filler or belongs to the class. The variable is an element and not a
            // value, hence the object sort.
            case K::all_negative: {
                TW_TRY_ASSIGN(uint32_t q, at_least(1));
                TW_TRY_ASSIGN(uint32_t thing, positive(in_.thing_symbol));
                TW_TRY_STATUS(unary({thing}, {q, a}, ProgramSort::object, prov));
                break;
            }
            case K::at_least_negative:
            case K::at_least_positive: {
                TW_TRY_STATUS(need(c.cardinality.has_value(), "data-minimum constraint lost its cardinality"));
                TW_TRY_ASSIGN(uint32_t q, at_least(*c.cardinality));
                if (c.kind == K::at_least_negative) TW_TRY_STATUS(unary({q}, {a}, ProgramSort::object, prov));
                else TW_TRY_STATUS(unary({a}, {q}, ProgramSort::object, prov));
                break;
            }
            case K::at_most_negative: {
                TW_TRY_STATUS(need(c.cardinality.has_value(), "data-maximum antecedent lost its cardinality"));
                // A maximum of n on the left turns into a minimum of n + 1, and this bound keeps
                // that sum within 32 bits.
                TW_TRY_STATUS(need(*c.cardinality < UINT32_MAX, "data-maximum antecedent cardinality overflowed"));
                TW_TRY_ASSIGN(uint32_t q, at_least(*c.cardinality + 1));
                TW_TRY_ASSIGN(uint32_t thing, positive(in_.thing_symbol));
                TW_TRY_STATUS(unary({thing}, {q, a}, ProgramSort::object, prov));
                break;
            }
            case K::at_most_positive: {
                TW_TRY_STATUS(need(c.cardinality.has_value(), "data-maximum consequent lost its cardinality"));
                // Data maximums share one plain equality predicate where object maximums have
                // annotated ones. The check must come before the dereference in the call below.
                TW_TRY_STATUS(need(r_.data_equality_predicate.has_value(),
                                   "data-maximum consequent lost the data equality predicate"));
                TW_TRY_ASSIGN(uint32_t role_predicate, data_role(c.property));
                // For a maximum of 1 the clause takes two values of the property in the range and
                // makes them equal. No ordering guard is passed in the data case.
                TW_TRY_STATUS(emit_data_at_most_clauses(clauses, a, role_predicate, d, *r_.data_equality_predicate,
                                                        *c.cardinality, prov, in_.scalar_order, budget_));
                break;
            }
            // The other data kinds read a property atom in their clause, so they need the role
            // predicate and go to the shared builder with their kind.
            default: {
                TW_TRY_ASSIGN(uint32_t role_predicate, data_role(c.property));
                TW_TRY_STATUS(emit_data_quantifier_clauses(clauses, role_predicate, a, d, c.kind, prov,
                                                           in_.scalar_order, budget_));
                break;
            }
        }
    }
    return {};
}

// Each key gives one clause over two elements of its class. This step only resolves the predicates
// of the class and of the key properties, in the order the record lists them, and leaves the
// clause itself to the builder.
EncodedStatus Emitter::has_keys() {
    // The four predicates are passed as optionals, unchecked here, because which of them a key
    // needs depends on its properties. The builder reports one that it needs and does not find.
    const HasKeyPredicates predicates{r_.object_equality_predicate, r_.data_inequality_predicate,
                                      r_.ordering_guard_predicate, r_.named_individual_predicate};
    for (const HasKeyRecord& record : in_.items.has_keys) {
        const HasKey& k = record.content;
        TW_TRY_ASSIGN(uint32_t a, cls(k.class_literal));
        uint64_t bytes = 0;
        // Four bytes per predicate ID, charged before the list is reserved. The data list gets a
        // charge of its own further down, once the object roles are resolved, so a missing object
        // role is reported ahead of a limit reached by the data list.
        if (__builtin_mul_overflow(uint64_t{k.object_properties.size()}, uint64_t{4}, &bytes))
            return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, bytes));
        std::vector<uint32_t> objects, data;
        TW_TRY_STATUS(lib::reserve_exact(objects, k.object_properties.size(), "has-key object predicate allocation failed"));
        for (uint32_t p : k.object_properties) {
            TW_TRY_ASSIGN(uint32_t found, role(p));
            objects.push_back(found);
        }
        if (__builtin_mul_overflow(uint64_t{k.data_properties.size()}, uint64_t{4}, &bytes))
            return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, bytes));
        TW_TRY_STATUS(lib::reserve_exact(data, k.data_properties.size(), "has-key data predicate allocation failed"));
        for (uint32_t p : k.data_properties) {
            TW_TRY_ASSIGN(uint32_t found, data_role(p));
            data.push_back(found);
        }
        TW_TRY_ASSIGN(uint32_t prov, provenance(ProvenanceList::has_keys, in_.items.has_keys, record, false));
        TW_TRY_STATUS(emit_has_key_clauses(clauses, a, objects, data, predicates, prov, in_.scalar_order, budget_));
    }
    return {};
}

// States disjointness through a chain of guards instead of all pairs. Guard k holds for an element
// of any of the members 0 to k, so member k + 1 only has to exclude guard k. For A, B, C the
// clauses are A -> G0; G0, B -> nothing; G0 -> G1; B -> G1; G1, C -> nothing; G1 -> G2; C -> G2.
// That is 7, or 3m - 2 for m members, where the number of pairs would grow with the square of m.
EncodedStatus Emitter::disjoint_classes() {
    for (const DisjointClassesRecord& record : in_.items.disjoint_classes) {
        const DisjointClasses& group = record.content;
        TW_TRY_ASSIGN(uint32_t prov,
                      provenance(ProvenanceList::disjoint_classes, in_.items.disjoint_classes, record, false));
        std::optional<uint32_t> previous;
        for (uint64_t k = 0; k < group.members.size(); ++k) {
            // The guard's position is stored in 32 bits; without this test the cast below could
            // wrap and pick the guard of an earlier member.
            if (k > UINT32_MAX)
                return common::fail(encoded_resource_limit_error("disjoint-guard sequence exceeds u32"));
            TW_TRY_ASSIGN(uint32_t guard, disjoint_guard_predicate_id(r_.disjoint_guard_predicates,
                                                                      group.guard_identity, static_cast<uint32_t>(k)));
            TW_TRY_ASSIGN(uint32_t member, cls(group.members[k]));
            // The first member has no guard before it, so it adds one clause where each later
            // member adds three.
            if (previous) {
                TW_TRY_STATUS(unary({*previous, member}, {}, ProgramSort::object, prov));
                // Carries membership along the chain. Without it a guard would know only its own
                // member, and the first and third members would not exclude each other.
                TW_TRY_STATUS(unary({*previous}, {guard}, ProgramSort::object, prov));
            }
            TW_TRY_STATUS(unary({member}, {guard}, ProgramSort::object, prov));
            // Must follow the clauses above, which still need the guard of the member before.
            previous = guard;
        }
    }
    return {};
}

// Emits the built-in clauses first and then one family of records after another. The caller sorts
// by text afterwards, so the order here decides only which of several equal texts comes first and
// which error is met first. A family added here also needs its share in plan_named_class_clauses,
// or the count checked against the limit would no longer be an upper bound.
EncodedStatus Emitter::run(const PlannedClauses& plan) {
    const NamedClassItemLists& items = in_.items;
    const Digest builtin_digest = builtin_provenance_digest();
    TW_TRY_ASSIGN(uint32_t nothing, positive(in_.nothing_symbol));
    // The built-in clauses are filed under a set made of this one digest and marked as generated.
    // The span points at the local digest, so that has to stay alive through the lookup.
    TW_TRY_ASSIGN(uint32_t builtin, provenance(std::span<const Digest>(&builtin_digest, 1), true));

    // No element can be an owl:Nothing. This is the single clause that the plan's count starts
    // with.
    TW_TRY_STATUS(unary({nothing}, {}, ProgramSort::object, builtin));
    TW_TRY_STATUS(complements(plan, builtin));
    TW_TRY_STATUS(nominals(plan, builtin));
    TW_TRY_STATUS(data_complements(plan, builtin));
    TW_TRY_STATUS(thing_on_successors(builtin));
    TW_TRY_STATUS(universal_on_values(plan, builtin));
    // A subclass edge becomes A(x) -> B(x). Either side may be negated, as cls resolves the sign.
    for (const NamedClassEdgeRecord& record : items.edges) {
        TW_TRY_ASSIGN(uint32_t sub, cls(record.content.sub));
        TW_TRY_ASSIGN(uint32_t super, cls(record.content.super));
        TW_TRY_ASSIGN(uint32_t prov, provenance(ProvenanceList::edges, items.edges, record, record.content.generated));
        TW_TRY_STATUS(unary({sub}, {super}, ProgramSort::object, prov));
    }
    TW_TRY_STATUS(boolean_clauses(ProvenanceList::generated_boolean_clauses, items.generated_boolean_clauses, [&](ClassOperand l) { return cls(l); },
                                  ProgramSort::object, "generated Boolean body allocation failed",
                                  "generated Boolean head allocation failed"));
    TW_TRY_STATUS(boolean_clauses(ProvenanceList::data_boolean_clauses, items.data_boolean_clauses, [&](DataRangeOperand l) { return range(l); },
                                  ProgramSort::data, "data Boolean body allocation failed",
                                  "data Boolean head allocation failed"));
    TW_TRY_STATUS(object_constraints());
    TW_TRY_STATUS(data_constraints());
    for (const ObjectPropertyCharacteristicRecord& record : items.object_property_characteristics) {
        TW_TRY_ASSIGN(uint32_t role_predicate, role(record.content.role));
        std::optional<uint32_t> top;
        // The class passed as `top` is looked up for reflexivity alone, so the other
        // characteristics work in a program without owl:Thing.
        if (record.content.kind == ObjectCharacteristicKind::reflexive) {
            TW_TRY_ASSIGN(uint32_t thing, positive(in_.thing_symbol));
            top = thing;
        }
        TW_TRY_ASSIGN(uint32_t prov, provenance(ProvenanceList::object_property_characteristics,
                                                items.object_property_characteristics, record, false));
        TW_TRY_STATUS(emit_object_characteristic_clauses(clauses, role_predicate, r_.object_equality_predicate, top,
                                                         record.content.kind, prov, budget_));
    }
    for (const DataPropertyDomainRecord& record : items.data_property_domains) {
        TW_TRY_ASSIGN(uint32_t role_predicate, data_role(record.content.property));
        TW_TRY_ASSIGN(uint32_t a, cls(record.content.class_literal));
        TW_TRY_ASSIGN(uint32_t prov,
                      provenance(ProvenanceList::data_property_domains, items.data_property_domains, record, false));
        TW_TRY_STATUS(emit_data_property_domain_clauses(clauses, role_predicate, a, prov, budget_));
    }
    for (const DataPropertyRangeRecord& record : items.data_property_ranges) {
        TW_TRY_ASSIGN(uint32_t role_predicate, data_role(record.content.property));
        TW_TRY_ASSIGN(uint32_t d, range(record.content.range));
        TW_TRY_ASSIGN(uint32_t prov,
                      provenance(ProvenanceList::data_property_ranges, items.data_property_ranges, record, false));
        TW_TRY_STATUS(emit_data_property_range_clauses(clauses, role_predicate, d, prov, budget_));
    }
    for (const DatatypeDefinitionRecord& record : items.datatype_definitions) {
        TW_TRY_ASSIGN(uint32_t first, range(record.content.first));
        TW_TRY_ASSIGN(uint32_t second, range(record.content.second));
        TW_TRY_ASSIGN(uint32_t prov,
                      provenance(ProvenanceList::datatype_definitions, items.datatype_definitions, record, false));
        // A definition is an equivalence, so it is emitted once in each direction. The builder
        // emits nothing when both sides are one predicate, so such a definition leaves no clause.
        TW_TRY_STATUS(emit_datatype_definition_clauses(clauses, first, second, prov, budget_));
        TW_TRY_STATUS(emit_datatype_definition_clauses(clauses, second, first, prov, budget_));
    }
    TW_TRY_STATUS(has_keys());
    // Settled before the loop, which dereferences the equality predicate. The first property's
    // role is looked up ahead of the failure so that, if both are missing, the missing role is the
    // one reported, as it would be for a record handled in turn.
    if (!items.functional_data_properties.empty() && !r_.data_equality_predicate) {
        TW_TRY_STATUS(data_role(items.functional_data_properties.front().content.property));
        return common::fail(encoded_invariant_error("functional data-property clause lost the data equality predicate"));
    }
    for (const FunctionalDataPropertyRecord& record : items.functional_data_properties) {
        TW_TRY_ASSIGN(uint32_t role_predicate, data_role(record.content.property));
        TW_TRY_ASSIGN(uint32_t prov, provenance(ProvenanceList::functional_data_properties,
                                                items.functional_data_properties, record, false));
        TW_TRY_STATUS(emit_functional_data_property_clauses(clauses, role_predicate, *r_.data_equality_predicate, prov,
                                                            budget_));
    }
    return disjoint_classes();
}

}  // namespace

// Computes the complement lists that the emitter works from and an upper bound on the clauses it
// will emit. No clause is built here. The bound may exceed the real number, because some steps
// drop repeats and trivial clauses, but it must not fall below it: the limit check rests on it.
EncodedResult<PlannedClauses> plan_named_class_clauses(const ClauseEmissionInputs& in, NamedClassBudget& budget) {
    PlannedClauses plan;
    TW_TRY_STATUS(collect_complement_classes(in.items, plan.complement_classes, budget));
    TW_TRY_STATUS(collect_complement_data_ranges(in, plan.complement_data_ranges, budget));
    const NamedClassItemLists& items = in.items;
    // Starts at one for the owl:Nothing clause, which is emitted whatever the records hold.
    uint64_t count = 1;
    // These are the families counted as one clause per record. Those with another ratio, such as
    // nominals, definitions, splits and disjoint groups, are added separately below.
    for (uint64_t n : {uint64_t{items.edges.size()}, uint64_t{items.generated_boolean_clauses.size()},
                       uint64_t{items.object_property_constraints.size()},
                       uint64_t{items.data_quantifier_constraints.size()},
                       uint64_t{items.object_property_characteristics.size()},
                       uint64_t{items.data_property_domains.size()}, uint64_t{items.data_property_ranges.size()},
                       uint64_t{items.data_boolean_clauses.size()}, uint64_t{items.has_keys.size()},
                       uint64_t{items.functional_data_properties.size()}}) {
        TW_TRY_ASSIGN(count, add_count(count, n));
    }
    // The number depends on the complement list, because a split class has extra inequality
    // clauses. By the builder's scheme an enumeration of 3 members takes 1 + 3 = 4 clauses, and 3
    // more if its negated predicate is in use.
    TW_TRY_ASSIGN(uint64_t nominal_count, object_nominal_clause_count(in.bindings, plan.complement_classes));
    TW_TRY_ASSIGN(count, add_count(count, nominal_count));
    std::vector<DatatypeDefinitionLiterals> definitions;
    TW_TRY_STATUS(lib::guard_allocation("named-class clause count allocation failed", [&] {
        definitions.reserve(items.datatype_definitions.size());
        for (const auto& d : items.datatype_definitions)
            definitions.push_back(DatatypeDefinitionLiterals{d.content.first, d.content.second});
    }));
    // Counted from the literals and not the number of records, since a definition may give a
    // clause in each direction or none.
    TW_TRY_ASSIGN(uint64_t definition_count, datatype_definition_clause_count(definitions));
    TW_TRY_ASSIGN(count, add_count(count, definition_count));
    // At most one owl:Thing clause per minimum's filler.
    TW_TRY_ASSIGN(count, add_count(count, in.registry.object_at_least_predicates.size()));
    // And at most one universal-range clause per data constraint.
    if (!plan.complement_data_ranges.empty()) {
        // Taken under the same condition as in universal_on_values and before repeats are removed
        // there.
        TW_TRY_ASSIGN(count, add_count(count, uint64_t{in.value_split_properties.size()}));
    }
    // Every split class or data range has two clauses, one that keeps the sides apart and one that
    // offers the choice.
    for (uint64_t n : {uint64_t{plan.complement_classes.size()}, uint64_t{plan.complement_data_ranges.size()}}) {
        uint64_t twice = 0;
        if (__builtin_mul_overflow(n, uint64_t{2}, &twice))
            return common::fail(encoded_resource_limit_error("named-class clause count overflowed"));
        TW_TRY_ASSIGN(count, add_count(count, twice));
    }
    for (const DisjointClassesRecord& group : items.disjoint_classes) {
        const uint64_t m = group.content.members.size();
        uint64_t triple = 0;
        // An empty group is refused along with an overflow: 3 * 0 - 2 would wrap to a huge
        // unsigned number.
        if (m == 0 || __builtin_mul_overflow(m, uint64_t{3}, &triple))
            return common::fail(encoded_resource_limit_error("disjoint-class clause count overflowed"));
        // The chain of guards takes 3m - 2 clauses: 1 for a single member, 4 for two, 7 for three.
        TW_TRY_ASSIGN(count, add_count(count, triple - 2));
    }
    plan.count = count;
    return plan;
}

// Runs plan, emission and sorting in turn and returns the clauses with IDs 0, 1, 2 and so on in
// text order. The plan must come first, as the emitter reads its complement lists and its count
// sizes the buffers.
EncodedResult<std::vector<rules::DLClause>> emit_named_class_clauses(const ClauseEmissionInputs& in,
                                                                     NamedClassBudget& budget) {
    TW_TRY_ASSIGN(PlannedClauses plan, plan_named_class_clauses(in, budget));
    // The limit is held against the plan's bound, before the emitter starts. An input can thus be
    // refused even though dropping repeats would have brought its clauses under the limit.
    TW_TRY_STATUS(check_named_class_limit(plan.count, budget.limits.clause_count, "clause count"));
    Emitter emitter(in, budget);
    // The plan bounds the list from above: room for all of it at once saves
    // moving every clause as the list grows. Where that much cannot be had,
    // the list grows as it goes.
    (void)lib::try_allocation([&] {
        emitter.clauses.clauses.reserve(static_cast<size_t>(plan.count));
        emitter.clauses.spans.reserve(static_cast<size_t>(plan.count));
    });
    // The text buffer too: grown by doubling it copied every text about
    // once more and touched twice the pages it ends with. Room a page never
    // written to costs no memory.
    if (uint64_t room = 0; !__builtin_mul_overflow(plan.count, kClauseTextRoom, &room))
        (void)lib::try_allocation([&] { emitter.clauses.texts.reserve(static_cast<size_t>(room)); });
    TW_TRY_STATUS(emitter.run(plan));
    NamedClassClauseList& clauses = emitter.clauses;
    // From here on the real number of clauses is used, so the sort is charged for what was emitted
    // and not for what was planned.
    TW_TRY_STATUS(charge_named_class_sort(budget, clauses.size()));
    // Positions in `order` and the final IDs both have 32 bits, so this check has to precede the
    // sort and the casts after it.
    if (clauses.size() > UINT32_MAX)
        return common::fail(encoded_resource_limit_error("named-class clause ID exceeds u32"));
    // A stable order by text is an order of positions, equal texts by
    // position.
    std::vector<uint32_t> order;
    // The views point into the emitter's text buffer, which must not change while they are in use.
    // They end with this block, and only the order of positions is kept.
    TW_TRY_STATUS(lib::guard_allocation("named-class clause output allocation failed", [&] {
        std::vector<std::string_view> texts;
        texts.reserve(clauses.size());
        for (size_t i = 0; i < clauses.size(); ++i) texts.push_back(clauses.text(i));
        common::order_texts(texts, order);
    }));
    // The output is charged as the list of its own it once was.
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t{clauses.size()}, kClauseOutputBytes, &bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    // The list is moved and not copied, so from this point its size is read from `out`. The order
    // was worked out before the move, while texts and clauses still matched by position.
    std::vector<rules::DLClause> out = std::move(clauses.clauses);
    // The rearranging works in place but still allocates its marks, so it too runs under the
    // allocation guard.
    TW_TRY_STATUS(lib::guard_allocation("named-class clause output allocation failed",
                                        [&] { permute_into_order(out, order); }));
    // IDs are given after the rearranging, so that a clause's ID equals its index in the returned
    // list.
    for (size_t i = 0; i < out.size(); ++i) out[i].clause_id = static_cast<uint32_t>(i);
    // The list was reserved for the plan's bound and lives on in the
    // program: far more room than clauses is given back (when it can be).
    if (out.capacity() - out.size() > out.size() / 8) (void)lib::try_allocation([&] { out.shrink_to_fit(); });
    return out;
}

}  // namespace tarnwick::encoded::named_classes::emission
