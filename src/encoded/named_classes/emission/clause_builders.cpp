// The clause builders of the named-class emitter. Each builds its atoms with
// the fixed numbering its family gives, brings multi-variable clauses into
// canonical form, and finishes them the one way every family shares: text,
// then the record's charges, then the append.
#include "encoded/named_classes/emission/clause_builders.hpp"

#include <algorithm>
#include <utility>

#include "common/checked.hpp"
#include "encoded/clause_canonical.hpp"
#include "encoded/named_classes/emission/variable_clauses.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::named_classes::emission {

using handlers::DataConstraintKind;
using handlers::ObjectCharacteristicKind;
using handlers::ObjectConstraintKind;

namespace {

using rules::Atom;
using rules::AtomList;
using rules::ProgramSort;
using rules::Term;
using rules::Variable;

// For broken preconditions, such as a predicate the clause needs but was not given, or a kind the
// builder does not take.
EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }
// For counts that do not fit: overflowing sums and products, or more variables or join positions
// than 32 bits can number.
EncodedError resource(std::string_view message) { return lib::encoded_resource_limit_error(message); }

// Both sorts draw on the same index range. Within one clause the builders below give each number
// to a single sort, for instance object 0 with data 1 and 2, and canonicalization or rendering
// comes after.
Variable object_variable(uint32_t index) { return Variable{index, ProgramSort::object}; }
Variable data_variable(uint32_t index) { return Variable{index, ProgramSort::data}; }

// Arguments keep the order of the list, so callers fix the meaning of each place: role atoms are
// written subject first, value second.
Atom atom_of(uint32_t predicate_id, std::initializer_list<Term> terms) {
    Atom atom;
    atom.predicate_id = predicate_id;
    for (const Term& term : terms) atom.arguments.push_back(term);
    return atom;
}

// Counts argument places, not distinct variables: r(x0, x0) counts as two terms. The payload
// charge is based on this number.
uint64_t term_count(const AtomList& atoms) {
    uint64_t n = 0;
    for (const Atom& atom : atoms) n += atom.arguments.size();
    return n;
}

// 32 per atom, 12 per term, 4 per body atom, plus 4; nothing on overflow.
std::optional<uint64_t> clause_payload(uint64_t atoms, uint64_t terms, uint64_t body_atoms) {
    // Example: role(x0, y1) -> class(x0) has 2 atoms, 3 terms and 1 body atom, so 64 + 36 + 4 + 4
    // = 108. The 4 per body atom pays for its join position and the last 4 for the provenance
    // identifier. The builders with a constant payload use numbers worked out by this formula, so
    // a change here must be carried over to them.
    auto a = common::checked_mul(atoms, uint64_t{32});
    auto t = common::checked_mul(terms, uint64_t{12});
    auto b = common::checked_mul(body_atoms, uint64_t{4});
    if (!a || !t || !b) return std::nullopt;
    auto sum = common::checked_add(*a, *t);
    if (sum) sum = common::checked_add(*sum, *b);
    if (sum) sum = common::checked_add(*sum, uint64_t{4});
    return sum;
}

// The finishing steps every builder shares once its text is rendered:
// text + 128 owned bytes (the mixed nominal clauses charge the 128 and the
// text as two charges), the payload (or the builder's overflow error), one
// more slot, the append with the single provenance identifier.
EncodedStatus append_clause(NamedClassClauseList& clauses, std::string_view text, AtomList body, AtomList head,
                            rules::IdList join_order, uint32_t provenance_id, std::optional<uint64_t> payload,
                            std::string_view payload_overflowed, std::string_view allocation_failed,
                            NamedClassBudget& budget, bool record_charged_apart = false) {
    // For a text of 50 bytes this path charges 128 and then 50, while the other path charges 178
    // at once. The total is the same, but a budget error can arise between the two parts, so the
    // flag decides at which charge a tight budget gives out.
    if (record_charged_apart) {
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kNamedClassClauseRecordBytes));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, text.size()));
    } else {
        // The sum is formed before the charge, so it needs its own overflow check; the split path
        // above adds nothing together and needs none.
        auto text_bytes = common::checked_add(uint64_t{text.size()}, kNamedClassClauseRecordBytes);
        if (!text_bytes) return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *text_bytes));
    }
    // An overflowed payload is reported after the text has been charged, so a budget that is
    // already exhausted by the text is the error the caller sees first.
    if (!payload) return common::fail(resource(payload_overflowed));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *payload));
    // The slot is reserved before the record is built and before the shared text grows, so a
    // failed reservation returns with the text buffer as it was.
    TW_TRY_STATUS(clauses.reserve_one_more(allocation_failed));
    rules::DLClause clause;
    clause.body = std::move(body);
    clause.head = std::move(head);
    clause.join_order = std::move(join_order);
    TW_TRY_STATUS(lib::guard_allocation(allocation_failed, [&] { clause.provenance_ids.push_back(provenance_id); }));
    // The span must be taken before the text is appended, because the current length of the shared
    // buffer is the offset of the new text. With 200 bytes stored and a text of 50, the span is
    // {200, 50}; taken afterwards it would point past the new text.
    const ClauseTextSpan span{clauses.texts.size(), text.size()};
    TW_TRY_STATUS(lib::guard_allocation(allocation_failed, [&] { clauses.texts += text; }));
    // The push comes last, after the final step that can return an error, so a record is added
    // once its text is already in the buffer at the place its span names.
    clauses.push(std::move(clause), span);
    return {};
}

// Join positions 0, 1, ..., n - 1.
EncodedResult<rules::IdList> identity_join_order(uint64_t n, std::string_view exceeds_u32) {
    // The bound is 2^32 and not 2^32 - 1 because positions start at 0: with n = 2^32 the last
    // position is 2^32 - 1, which still fits.
    if (n > uint64_t{UINT32_MAX} + 1) return common::fail(resource(exceeds_u32));
    rules::IdList order;
    TW_TRY_STATUS(lib::guard_allocation(exceeds_u32, [&] {
        for (uint64_t k = 0; k < n; ++k) order.push_back(static_cast<uint32_t>(k));
    }));
    return order;
}

// The sides of a clause rendered directly, each atom under its own
// predicate identifier (the clauses so rendered are canonical as built).
EncodedResult<std::string> render_direct(const AtomList& body, const AtomList& head) {
    // No reordering or removal of duplicates is asked for here, so the caller's atom order and
    // variable numbers are what the text shows. A builder whose atoms could repeat or come in
    // varying order has to canonicalize first.
    return render_variable_clause(body, head);
}

// Words of the canonicalised builders that count the terms of the
// canonical clause for their payload.
struct RelationalWords {
    // Used by the shared finishing step itself; the other two texts are passed on to the append.
    const char* term_count_overflowed;
    const char* payload_overflowed;
    const char* allocation_failed;
};

constexpr RelationalWords kObjectConstraintWords{"object-property constraint term count overflowed",
                                                 "object-property constraint clause payload overflowed",
                                                 "object-property constraint clause allocation failed"};
constexpr RelationalWords kDataQuantifierWords{"data-quantifier constraint term count overflowed",
                                               "data-quantifier constraint clause payload overflowed",
                                               "data-quantifier constraint clause allocation failed"};

// Canonical form without symmetric predicates, join order ([0] for a
// one-atom body when allowed, else planned without a deferred predicate),
// text, and the payload of the canonical atoms.
EncodedStatus finish_relational_clause(NamedClassClauseList& clauses, AtomList body, AtomList head,
                                       bool one_atom_join_without_planner, uint32_t provenance_id,
                                       ScalarPredicateOrderView scalar_order, NamedClassBudget& budget,
                                       const RelationalWords& words) {
    // From here on only the canonical sides may be used: the arguments have been moved away. Join
    // order, text and payload must all come from the same canonical atoms, otherwise the join
    // positions would refer to a different order than the stored body.
    TW_TRY_ASSIGN(CanonicalVariableClause canonical,
                  canonicalize_variable_clause(std::move(body), std::move(head), SymmetricPredicates::none(),
                                               scalar_order, budget));
    rules::IdList join;
    // The test looks at the body after canonicalization. A single atom has just one possible
    // order, so the object-property constraints skip the planner for it; the data quantifiers pass
    // false and send their body through the planner whatever its size.
    if (one_atom_join_without_planner && canonical.body.size() == 1) {
        join.push_back(0);
    } else {
        TW_TRY_ASSIGN(join, plan_variable_clause_join(canonical.body, kNoDeferredPredicate, scalar_order, budget));
    }
    TW_TRY_ASSIGN(std::string text, render_variable_clause(canonical.body, canonical.head));
    // Counted on the canonical atoms, so the charge follows what is stored and not what the
    // builder first put together.
    auto terms = common::checked_add(term_count(canonical.body), term_count(canonical.head));
    if (!terms) {
        // This return bypasses the append, so the text and record charge it would have made is
        // made here. That keeps the order of errors: a budget exhausted by the text is reported
        // before the term count overflow.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, text.size() + kNamedClassClauseRecordBytes));
        return common::fail(resource(words.term_count_overflowed));
    }
    const uint64_t atoms = uint64_t{canonical.body.size()} + canonical.head.size();
    const auto payload = clause_payload(atoms, *terms, canonical.body.size());
    return append_clause(clauses, text, std::move(canonical.body), std::move(canonical.head),
                         std::move(join), provenance_id, payload, words.payload_overflowed, words.allocation_failed,
                         budget);
}

}  // namespace

// ---- Has-keys ----------------------------------------------------------------

EncodedStatus emit_has_key_clauses(NamedClassClauseList& clauses, uint32_t class_predicate,
                                   std::span<const uint32_t> object_role_predicates,
                                   std::span<const uint32_t> data_role_predicates, const HasKeyPredicates& predicates,
                                   uint32_t provenance_id, ScalarPredicateOrderView scalar_order,
                                   NamedClassBudget& budget) {
    // The clause states that two named members of the class which agree on all key values are
    // equal. Object keys agree by sharing one variable in the body; data keys get a variable for
    // each side, and their inequality goes into the head as a way out. So the head reads: x0
    // equals x1, or some data pair differs.
    if (!predicates.object_equality) return common::fail(invariant("has-key clause lost object equality"));
    if (!predicates.ordering_guard) return common::fail(invariant("has-key clause lost its ordering guard"));
    if (!predicates.named_individual)
        return common::fail(invariant("has-key clause lost its named-individual predicate"));
    const uint64_t c = object_role_predicates.size();
    const uint64_t d = data_role_predicates.size();
    // Data inequality is needed just when there are data keys. A key made of object roles alone is
    // accepted without it, and the later reads of this optional depend on this check.
    if (d > 0 && !predicates.data_inequality) return common::fail(invariant("has-key clause lost data inequality"));
    const uint32_t eq = *predicates.object_equality;
    const uint32_t og = *predicates.ordering_guard;
    const uint32_t ni = *predicates.named_individual;

    // 3c + 2d + 5 body atoms and d + 1 head atoms, 32 owned bytes each.
    std::optional<uint64_t> atoms = common::checked_mul(c, uint64_t{3});
    // The 6 is the five fixed body atoms plus the equality in the head. Each object role adds 3
    // and each data role adds 3, two in the body and one in the head. One role of each kind gives
    // 3 + 6 + 3 = 12 atoms, or 384 bytes.
    if (atoms) atoms = common::checked_add(*atoms, uint64_t{6});
    if (atoms) {
        auto data_atoms = common::checked_mul(d, uint64_t{3});
        atoms = data_atoms ? common::checked_add(*atoms, *data_atoms) : std::nullopt;
    }
    std::optional<uint64_t> atom_bytes = atoms ? common::checked_mul(*atoms, uint64_t{32}) : std::nullopt;
    if (!atom_bytes) return common::fail(resource("has-key atom allocation overflowed"));
    // Charged before the reservations, so an oversized key is refused by the budget before memory
    // is taken for it.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *atom_bytes));
    AtomList body;
    AtomList head;
    // These plain products cannot wrap, because the larger total 3c + 3d + 6 has already passed
    // the checked arithmetic above.
    TW_TRY_STATUS(lib::guard_allocation("has-key body allocation failed", [&] { body.reserve(3 * c + 2 * d + 5); }));
    TW_TRY_STATUS(lib::guard_allocation("has-key head allocation failed", [&] { head.reserve(d + 1); }));

    const Variable x0 = object_variable(0);
    const Variable x1 = object_variable(1);
    // Numbers 0 and 1 belong to the two compared individuals; key values are numbered from 2,
    // object roles first. With one object and one data role, the shared object value is 2 and the
    // data pair is 3 and 4.
    uint64_t next = 2;
    auto take_index = [&]() -> EncodedResult<uint32_t> {
        // The counter is 64 bits wide so that it can step past the last 32-bit index without
        // wrapping to 0, which would silently reuse x0. Index UINT32_MAX itself can still be
        // handed out.
        if (next > UINT32_MAX) return common::fail(resource("has-key variable count exceeds u32"));
        return static_cast<uint32_t>(next++);
    };
    TW_TRY_STATUS(lib::guard_allocation("has-key body allocation failed", [&] {
        body.push_back(atom_of(class_predicate, {x0}));
        body.push_back(atom_of(class_predicate, {x1}));
        body.push_back(atom_of(ni, {x0}));
        body.push_back(atom_of(ni, {x1}));
        // The guard takes the pair in the order x0, x1. The rest of the body treats the two sides
        // alike, so without it each pair would match in both orders.
        body.push_back(atom_of(og, {x0, x1}));
    }));
    for (uint32_t role : object_role_predicates) {
        TW_TRY_ASSIGN(uint32_t i, take_index());
        const Variable value = object_variable(i);
        TW_TRY_STATUS(lib::guard_allocation("has-key body allocation failed", [&] {
            body.push_back(atom_of(role, {x0, value}));
            body.push_back(atom_of(role, {x1, value}));
            // The shared value must be a named individual as well, not just x0 and x1. There is
            // one such atom for each object role, since both role atoms use the same variable.
            body.push_back(atom_of(ni, {value}));
        }));
    }
    TW_TRY_STATUS(lib::guard_allocation("has-key head allocation failed", [&] { head.push_back(atom_of(eq, {x0, x1})); }));
    for (uint32_t role : data_role_predicates) {
        TW_TRY_ASSIGN(uint32_t i, take_index());
        TW_TRY_ASSIGN(uint32_t k, take_index());
        // Two separate variables, because the values of the two sides are compared by the
        // inequality in the head and not by a join on one variable.
        const Variable first = data_variable(i);
        const Variable second = data_variable(k);
        TW_TRY_STATUS(lib::guard_allocation("has-key body allocation failed", [&] {
            body.push_back(atom_of(role, {x0, first}));
            body.push_back(atom_of(role, {x1, second}));
        }));
        TW_TRY_STATUS(lib::guard_allocation("has-key head allocation failed", [&] {
            head.push_back(atom_of(*predicates.data_inequality, {first, second}));
        }));
    }

    // If x0 and x1 are exchanged, and with them the two variables of each data pair, the clause
    // stays the same apart from the argument order of these predicates. Naming them as symmetric
    // lets canonicalization disregard that order.
    SymmetricPredicates symmetric;
    // The 0 is just a filler for an absent data inequality. The count of 2 set next keeps it out
    // of use, so predicate 0 is not taken as symmetric; the two lines must change together.
    symmetric.binary = {eq, og, d > 0 ? *predicates.data_inequality : 0};
    symmetric.binary_count = d > 0 ? 3 : 2;
    TW_TRY_ASSIGN(CanonicalVariableClause canonical,
                  canonicalize_variable_clause(std::move(body), std::move(head), symmetric, scalar_order, budget));
    // The guard is passed as the deferred predicate for the plan, the same role it has in the
    // object at-most clause.
    TW_TRY_ASSIGN(rules::IdList join, plan_variable_clause_join(canonical.body, og, scalar_order, budget));
    TW_TRY_ASSIGN(std::string text, render_variable_clause(canonical.body, canonical.head));
    // The 32 bytes per atom were charged before building, so this adds the join positions and the
    // provenance identifier alone. A body of 10 atoms gives 44. Using the general payload formula
    // here would charge the atoms twice.
    auto payload = common::checked_mul(uint64_t{canonical.body.size()}, uint64_t{4});
    if (payload) payload = common::checked_add(*payload, uint64_t{4});
    // The overflow is handled here with the general owned-bytes error, ahead of the text charge.
    // The payload that reaches the append therefore has a value, and the overflow text passed with
    // it goes unused.
    if (!payload) return common::fail(err_named_class_owned_bytes_overflowed());
    return append_clause(clauses, text, std::move(canonical.body), std::move(canonical.head),
                         std::move(join), provenance_id, payload, "has-key clause allocation failed",
                         "has-key clause allocation failed", budget);
}

// ---- Object nominals -------------------------------------------------------------

EncodedResult<std::vector<MixedKeyedAtom>> order_mixed_nominal_atoms(const rules::AtomList& atoms,
                                                                     ScalarPredicateOrderView scalar_order) {
    // Each atom is paired with its rendered text under its scalar predicate identifier, while the
    // atom itself keeps the identifier it came with. Sorting by that text makes the order depend
    // on the scalar numbering, not on the order in which members were given.
    std::vector<MixedKeyedAtom> keyed;
    TW_TRY_STATUS(lib::reserve_exact(keyed, atoms.size(), "mixed nominal atom ordering allocation failed"));
    for (const Atom& atom : atoms) {
        // Checked before the lookup, as an identifier beyond the mapping would read outside it.
        if (atom.predicate_id >= scalar_order.size())
            return common::fail(invariant("mixed nominal scalar predicate mapping is incomplete"));
        MixedKeyedAtom entry;
        TW_TRY_STATUS(lib::guard_allocation("mixed nominal atom ordering allocation failed", [&] {
            // The identifier is swapped on a copy, so the stored atom does not pick up the scalar
            // number.
            Atom scalar = atom;
            scalar.predicate_id = scalar_order[atom.predicate_id];
            append_atom_text(entry.key, scalar);
            entry.atom = atom;
        }));
        keyed.push_back(std::move(entry));
    }
    // Stability matters for equal keys: they stay in input order, so the later removal of
    // duplicates keeps the atom that was given first.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const MixedKeyedAtom& a, const MixedKeyedAtom& b) { return a.key < b.key; });
    return keyed;
}

EncodedStatus render_mixed_nominal_clause(NamedClassClauseList& clauses, rules::AtomList body, rules::AtomList head,
                                          uint32_t provenance_id, ScalarPredicateOrderView scalar_order,
                                          NamedClassBudget& budget) {
    // Body and head are ordered separately, and an atom that occurs on both sides stays on both.
    TW_TRY_ASSIGN(std::vector<MixedKeyedAtom> body_keys, order_mixed_nominal_atoms(body, scalar_order));
    TW_TRY_ASSIGN(std::vector<MixedKeyedAtom> head_keys, order_mixed_nominal_atoms(head, scalar_order));
    // Removing neighbours with equal keys suffices because both sides have just been sorted.
    // Members 7, 3, 7 give three equality atoms, of which two remain. Comparison is by scalar key,
    // so atoms with different identifiers that map to the same scalar one are merged too.
    for (std::vector<MixedKeyedAtom>* side : {&body_keys, &head_keys})
        side->erase(std::unique(side->begin(), side->end(),
                                [](const MixedKeyedAtom& a, const MixedKeyedAtom& b) { return a.key == b.key; }),
                    side->end());
    std::string text;
    TW_TRY_STATUS(lib::guard_allocation("mixed nominal clause allocation failed", [&] {
        // The keys are written as they are, without rendering the atoms again. The text thus shows
        // scalar identifiers while the stored clause has the original ones.
        rules::IrJsonWriter(text).rule_key(body_keys, head_keys,
                                           [](rules::IrJsonWriter& w, const MixedKeyedAtom& atom) { w.raw(atom.key); });
    }));
    // Counted after duplicates are gone. A body of one class atom and two remaining equalities
    // gives 1 + 4 = 5 terms and 3 atoms, so the payload is 96 + 60 + 4 + 4 = 164.
    uint64_t terms = 0;
    for (const std::vector<MixedKeyedAtom>* side : {&body_keys, &head_keys})
        for (const MixedKeyedAtom& entry : *side) {
            auto sum = common::checked_add(terms, uint64_t{entry.atom.arguments.size()});
            if (!sum) return common::fail(resource("mixed nominal term count overflowed"));
            terms = *sum;
        }
    const uint64_t kept = uint64_t{body_keys.size()} + head_keys.size();
    const auto payload = clause_payload(kept, terms, body_keys.size());
    if (body_keys.size() > uint64_t{UINT32_MAX} + 1) return common::fail(resource("mixed nominal join order exceeds u32"));
    AtomList kept_body;
    AtomList kept_head;
    rules::IdList join;
    TW_TRY_STATUS(lib::guard_allocation("mixed nominal clause allocation failed", [&] {
        for (MixedKeyedAtom& entry : body_keys) kept_body.push_back(std::move(entry.atom));
        for (MixedKeyedAtom& entry : head_keys) kept_head.push_back(std::move(entry.atom));
        // The key order is already the final order, so the join follows the body as it stands and
        // the planner is not called.
        for (uint64_t k = 0; k < kept_body.size(); ++k) join.push_back(static_cast<uint32_t>(k));
    }));
    return append_clause(clauses, text, std::move(kept_body), std::move(kept_head), std::move(join),
                         provenance_id, payload, "mixed nominal clause payload overflowed",
                         "mixed nominal clause allocation failed", budget, true);
}

EncodedStatus emit_object_nominal_clauses(NamedClassClauseList& clauses, uint32_t positive_predicate,
                                          std::optional<uint32_t> negated_predicate, uint32_t object_equality,
                                          std::optional<uint32_t> object_inequality,
                                          std::span<const uint32_t> members, uint32_t provenance_id,
                                          ScalarPredicateOrderView scalar_order, NamedClassBudget& budget) {
    // For members a and b this gives positive(x) -> x = a or x = b, then x = a -> positive(x) and
    // x = b -> positive(x). With a negated predicate, negated(x) -> x != a and negated(x) -> x !=
    // b follow. That is 1 + m clauses, or 1 + 2m, all under one provenance identifier.
    const Variable x = object_variable(0);
    {
        AtomList body;
        AtomList head;
        TW_TRY_STATUS(lib::guard_allocation("mixed nominal clause allocation failed", [&] {
            body.push_back(atom_of(positive_predicate, {x}));
            // All members go into one head as alternatives. With no members the head is empty,
            // which says that nothing belongs to the positive predicate; this clause is still
            // emitted.
            for (uint32_t member : members) head.push_back(atom_of(object_equality, {x, rules::IndividualTerm{member}}));
        }));
        TW_TRY_STATUS(render_mixed_nominal_clause(clauses, std::move(body), std::move(head), provenance_id,
                                                  scalar_order, budget));
    }
    // One clause for each list entry. A member listed twice is merged in the head above but gives
    // two equal clauses here.
    for (uint32_t member : members) {
        AtomList body;
        AtomList head;
        TW_TRY_STATUS(lib::guard_allocation("mixed nominal clause allocation failed", [&] {
            body.push_back(atom_of(object_equality, {x, rules::IndividualTerm{member}}));
            head.push_back(atom_of(positive_predicate, {x}));
        }));
        TW_TRY_STATUS(render_mixed_nominal_clause(clauses, std::move(body), std::move(head), provenance_id,
                                                  scalar_order, budget));
    }
    if (!negated_predicate) return {};
    // The inequality is required as soon as a negated predicate is given, even if the member list
    // is empty and no clause would use it.
    if (!object_inequality) return common::fail(invariant("negated object nominal lost the inequality predicate"));
    // These are separate clauses and not one head, because all the inequalities must hold
    // together, while atoms in one head are alternatives.
    for (uint32_t member : members) {
        AtomList body;
        AtomList head;
        TW_TRY_STATUS(lib::guard_allocation("mixed nominal clause allocation failed", [&] {
            body.push_back(atom_of(*negated_predicate, {x}));
            head.push_back(atom_of(*object_inequality, {x, rules::IndividualTerm{member}}));
        }));
        TW_TRY_STATUS(render_mixed_nominal_clause(clauses, std::move(body), std::move(head), provenance_id,
                                                  scalar_order, budget));
    }
    return {};
}

// ---- Data-property domains and ranges ------------------------------------------------

namespace {

EncodedStatus emit_data_property_clause(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                        Atom head_atom, uint32_t provenance_id, std::string_view allocation_failed,
                                        NamedClassBudget& budget) {
    AtomList body;
    AtomList head;
    // The numbering is fixed: subject is object variable 0 and value is data variable 1. The head
    // atom passed in has to use one of these two, or its variable would be bound by nothing in the
    // body.
    body.push_back(atom_of(data_role_predicate, {object_variable(0), data_variable(1)}));
    head.push_back(std::move(head_atom));
    TW_TRY_ASSIGN(std::string text, render_direct(body, head));
    rules::IdList join;
    join.push_back(0);
    // Two atoms of three terms, one provenance identifier, one join position.
    return append_clause(clauses, text, std::move(body), std::move(head), std::move(join), provenance_id,
                         uint64_t{108}, allocation_failed, allocation_failed, budget);
}

}  // namespace

EncodedStatus emit_data_property_domain_clauses(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                                uint32_t class_predicate, uint32_t provenance_id,
                                                NamedClassBudget& budget) {
    // The head names object variable 0, so whatever has a value for the property falls under the
    // class.
    return emit_data_property_clause(clauses, data_role_predicate, atom_of(class_predicate, {object_variable(0)}),
                                     provenance_id, "data-property domain clause allocation failed", budget);
}

EncodedStatus emit_data_property_range_clauses(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                               uint32_t data_range_predicate, uint32_t provenance_id,
                                               NamedClassBudget& budget) {
    // The head names data variable 1, so the value and not the subject is constrained.
    return emit_data_property_clause(clauses, data_role_predicate, atom_of(data_range_predicate, {data_variable(1)}),
                                     provenance_id, "data-property range clause allocation failed", budget);
}

// ---- At-most restrictions ---------------------------------------------------------

namespace {

// N = n + 1 successors, m = n(n + 1)/2 pairs, g guards; body 1 + 2N + g,
// head m, terms 1 + 3N + 2g + arity·m.
std::optional<AtMostClauseSize> at_most_size(uint32_t cardinality, uint64_t guards, uint64_t head_arity) {
    // Widened first, so that n + 1 does not wrap for the largest 32-bit cardinality.
    const uint64_t n = cardinality;
    const uint64_t successors = n + 1;
    // n(n + 1) fits 64 bits for every 32-bit n.
    const uint64_t pairs = n * successors / 2;
    AtMostClauseSize size;
    // For an object restriction with n = 2: 3 successors, 3 pairs and 2 guards give 1 + 6 + 2 = 9
    // body atoms, 3 head atoms and 1 + 9 + 4 + 9 = 23 terms. For data with n = 2 there are no
    // guards and binary heads, so 7 body atoms, 3 head atoms and 16 terms.
    size.body_atoms = 1 + 2 * successors + guards;
    size.head_atoms = pairs;
    // The pair count grows with the square of n, so this product can pass 64 bits for large n with
    // three arguments per head atom.
    auto head_terms = common::checked_mul(pairs, head_arity);
    if (!head_terms) return std::nullopt;
    auto terms = common::checked_add(1 + 3 * successors + 2 * guards, *head_terms);
    if (!terms) return std::nullopt;
    size.terms = *terms;
    return size;
}

struct AtMostWords {
    // Reported by the public builders, which reject cardinality 0 before the shared code is
    // reached.
    const char* zero;
    const char* term_count_overflowed;
    const char* temporary_payload_overflowed;
    const char* body_allocation;
    const char* head_allocation;
    const char* variable_exceeds_u32;
    const char* payload_overflowed;
    const char* allocation_failed;
};

constexpr AtMostWords kObjectAtMostWords{"zero object at-most did not normalize to a universal restriction",
                                         "object at-most term count overflowed",
                                         "object at-most temporary clause payload overflowed",
                                         "object at-most body allocation failed",
                                         "object at-most head allocation failed",
                                         "object at-most variable ID exceeds u32",
                                         "object at-most clause payload overflowed",
                                         "object at-most clause allocation failed"};
constexpr AtMostWords kDataAtMostWords{"zero data at-most did not normalize to a universal restriction",
                                       "data at-most term count overflowed",
                                       "data at-most temporary clause payload overflowed",
                                       "data at-most body allocation failed",
                                       "data at-most head allocation failed",
                                       "data at-most variable ID exceeds u32",
                                       "data at-most clause payload overflowed",
                                       "data at-most clause allocation failed"};

// What differs between the object and the data at-most clause.
struct AtMostShape {
    uint32_t class_predicate;
    uint32_t role_predicate;
    uint32_t filler_predicate;
    uint32_t equality_predicate;            // AE (ternary) or EQ (binary)
    std::optional<uint32_t> ordering_guard;  // object at-most with n >= 2
    // Applies to the successors and not to the subject, which is an object in both families.
    ProgramSort successor_sort;
    // Also decides whether guards can be used: a shape without it gets none, whatever the
    // cardinality.
    bool annotated;  // the head atoms carry the subject as third argument
};

EncodedStatus emit_at_most(NamedClassClauseList& clauses, const AtMostShape& shape, uint32_t cardinality,
                           uint32_t provenance_id, ScalarPredicateOrderView scalar_order, NamedClassBudget& budget,
                           const AtMostWords& words, std::optional<AtMostClauseSize> size) {
    // The size is worked out by the caller and the clause follows from it: if n successors plus
    // one all have the role and filler, at least two of them must be equal. An empty size means
    // its arithmetic overflowed, and no work is charged in that case.
    if (!size) return common::fail(resource(words.term_count_overflowed));
    const uint64_t atoms = size->body_atoms + size->head_atoms;
    // The work is charged for all atoms up front. Since the head grows quadratically, a huge
    // cardinality can be stopped by the budget here, before the loops run.
    TW_TRY_STATUS(charge_named_class_work_units(budget, atoms));
    // The whole temporary clause is charged before one atom is built.
    auto atom_bytes = common::checked_mul(atoms, uint64_t{32});
    auto term_bytes = common::checked_mul(size->terms, uint64_t{12});
    std::optional<uint64_t> temporary;
    if (atom_bytes && term_bytes) temporary = common::checked_add(*atom_bytes, *term_bytes);
    if (!temporary) return common::fail(resource(words.temporary_payload_overflowed));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *temporary));
    // With n = 1 there are two successors and a single pair, so no guard is added and a missing
    // guard predicate is accepted. This must agree with the guard count in the size function, or
    // the charges would not match the atoms built.
    const bool guarded = cardinality >= 2 && shape.annotated;
    if (guarded && !shape.ordering_guard)
        return common::fail(invariant("object at-most clause lost its ordering-guard predicate"));

    AtomList body;
    AtomList head;
    // Both sizes are exact, so the loops below fill the reserved room without outgrowing it.
    TW_TRY_STATUS(lib::guard_allocation(words.body_allocation, [&] { body.reserve(size->body_atoms); }));
    TW_TRY_STATUS(lib::guard_allocation(words.head_allocation, [&] { head.reserve(size->head_atoms); }));
    const uint64_t successors = uint64_t{cardinality} + 1;
    // Successors are numbered from 1 to n + 1, so the largest 32-bit cardinality would need index
    // 2^32. This check makes the narrowing cast in the lambda below exact.
    if (successors > UINT32_MAX) return common::fail(resource(words.variable_exceeds_u32));
    const Variable subject = object_variable(0);
    auto successor = [&](uint64_t i) { return Variable{static_cast<uint32_t>(i), shape.successor_sort}; };
    TW_TRY_STATUS(lib::guard_allocation(words.body_allocation, [&] {
        body.push_back(atom_of(shape.class_predicate, {subject}));
        for (uint64_t i = 1; i <= successors; ++i) {
            body.push_back(atom_of(shape.role_predicate, {subject, successor(i)}));
            body.push_back(atom_of(shape.filler_predicate, {successor(i)}));
        }
        // The guards form a chain over neighbours: for n = 2 they are (1, 2) and (2, 3). That
        // takes n guards rather than one for each pair.
        if (guarded)
            for (uint64_t i = 1; i <= cardinality; ++i)
                body.push_back(atom_of(*shape.ordering_guard, {successor(i), successor(i + 1)}));
    }));
    TW_TRY_STATUS(lib::guard_allocation(words.head_allocation, [&] {
        // Pairs are taken with i < j, so no successor is compared with itself and no pair appears
        // twice. Three successors give (1, 2), (1, 3) and (2, 3), which is the n(n + 1)/2 the size
        // was computed with.
        for (uint64_t i = 1; i <= successors; ++i)
            for (uint64_t j = i + 1; j <= successors; ++j) {
                if (shape.annotated)
                    head.push_back(atom_of(shape.equality_predicate, {successor(i), successor(j), subject}));
                else
                    head.push_back(atom_of(shape.equality_predicate, {successor(i), successor(j)}));
            }
    }));

    // The successors are interchangeable, so the argument order of equality and guard atoms must
    // not tell two renumberings apart. Ternary equality has its own field because the subject in
    // third place does not take part in the exchange.
    SymmetricPredicates symmetric;
    if (shape.annotated) {
        symmetric.annotated_equality = shape.equality_predicate;
        if (guarded) {
            symmetric.binary[0] = *shape.ordering_guard;
            symmetric.binary_count = 1;
        }
    } else {
        symmetric.binary[0] = shape.equality_predicate;
        symmetric.binary_count = 1;
    }
    TW_TRY_ASSIGN(CanonicalVariableClause canonical,
                  canonicalize_variable_clause(std::move(body), std::move(head), symmetric, scalar_order, budget));
    // Without guards there is nothing to hold back, so the planner gets the marker for no deferred
    // predicate.
    const uint32_t deferred = guarded ? *shape.ordering_guard : kNoDeferredPredicate;
    TW_TRY_ASSIGN(rules::IdList join, plan_variable_clause_join(canonical.body, deferred, scalar_order, budget));
    TW_TRY_ASSIGN(std::string text, render_variable_clause(canonical.body, canonical.head));
    const auto payload =
        clause_payload(uint64_t{canonical.body.size()} + canonical.head.size(), size->terms, canonical.body.size());
    return append_clause(clauses, text, std::move(canonical.body), std::move(canonical.head),
                         std::move(join), provenance_id, payload, words.payload_overflowed, words.allocation_failed,
                         budget);
}

}  // namespace

std::optional<AtMostClauseSize> object_at_most_clause_size(uint32_t cardinality) {
    // From n = 2 on there is one guard for each pair of neighbouring successors, so n of them. The
    // 3 is the arity of the annotated equality. The result is empty if the term count does not fit
    // 64 bits.
    return at_most_size(cardinality, cardinality >= 2 ? cardinality : 0, 3);
}

std::optional<AtMostClauseSize> data_at_most_clause_size(uint32_t cardinality) {
    // No guards, and equality with two arguments. The builder uses this same function, so the size
    // given to callers is the one that is charged.
    return at_most_size(cardinality, 0, 2);
}

EncodedStatus emit_object_at_most_clauses(NamedClassClauseList& clauses, uint32_t class_predicate,
                                          uint32_t object_role_predicate, uint32_t filler_predicate,
                                          uint32_t annotated_equality_predicate,
                                          std::optional<uint32_t> ordering_guard_predicate, uint32_t cardinality,
                                          uint32_t provenance_id, ScalarPredicateOrderView scalar_order,
                                          NamedClassBudget& budget) {
    // With cardinality 0 there would be one successor and no pair, leaving an empty head. That
    // case is expected to arrive as a universal restriction instead.
    if (cardinality == 0) return common::fail(invariant(kObjectAtMostWords.zero));
    // Passing true selects ternary equality with the subject as third argument, and guards from n
    // = 2 on.
    const AtMostShape shape{class_predicate, object_role_predicate, filler_predicate, annotated_equality_predicate,
                            ordering_guard_predicate, ProgramSort::object, true};
    return emit_at_most(clauses, shape, cardinality, provenance_id, scalar_order, budget, kObjectAtMostWords,
                        object_at_most_clause_size(cardinality));
}

EncodedStatus emit_data_at_most_clauses(NamedClassClauseList& clauses, uint32_t class_predicate,
                                        uint32_t data_role_predicate, uint32_t data_range_predicate,
                                        uint32_t data_equality_predicate, uint32_t cardinality, uint32_t provenance_id,
                                        ScalarPredicateOrderView scalar_order, NamedClassBudget& budget) {
    if (cardinality == 0) return common::fail(invariant(kDataAtMostWords.zero));
    // Passing false selects binary equality without guards; the successors are data variables
    // while the subject remains an object.
    const AtMostShape shape{class_predicate,         data_role_predicate, data_range_predicate,
                            data_equality_predicate, std::nullopt,        ProgramSort::data,
                            false};
    return emit_at_most(clauses, shape, cardinality, provenance_id, scalar_order, budget, kDataAtMostWords,
                        data_at_most_clause_size(cardinality));
}

// ---- Constraints and quantifiers -----------------------------------------------------------

namespace {

// Whether an atom of `atoms` other than those of `skip` reads `v`.
bool mentions(const AtomList& atoms, const Variable& v, std::optional<uint32_t> skip) {
    for (const Atom& atom : atoms) {
        // Skipping one predicate lets the caller ask whether a variable is bound by something
        // other than the role edges about to be removed. With an empty `skip` all atoms are read.
        if (skip && atom.predicate_id == *skip) continue;
        for (const rules::Term& term : atom.arguments)
            if (const auto* w = std::get_if<Variable>(&term); w && *w == v) return true;
    }
    return false;
}

// Replaces each body atom of `role` by owl:Thing on those of its variables
// that the head reads and no other body atom binds; a variable nothing else
// reads goes with the edge, as every element has an edge of the role.
EncodedStatus read_universal_edges(AtomList& body, const AtomList& head, uint32_t role, uint32_t thing) {
    // Examples: r(x0, x1) -> c(x0) becomes thing(x0) -> c(x0), and x1 vanishes. With f(x1) also in
    // the body, the result is f(x1), thing(x0) -> c(x0). In c(x0), r(x0, x1) -> f(x1), x0 is
    // already bound by c, so the result is c(x0), thing(x1) -> f(x1).
    AtomList out;
    AtomList things;
    for (const Atom& atom : body) {
        if (atom.predicate_id != role) {
            TW_TRY_STATUS(lib::reserve_one_more(out, "object-property constraint clause allocation failed"));
            // Copied and not moved, because `mentions` still reads `body` for later edges. If
            // c(x0) had been emptied here, a following r(x0, x1) would find x0 unbound and add a
            // needless atom for it.
            out.push_back(atom);
            continue;
        }
        for (const rules::Term& term : atom.arguments) {
            const auto* v = std::get_if<Variable>(&term);
            if (!v) return common::fail(invariant("object-property constraint edge has a non-variable term"));
            // The three tests in turn: the variable is bound elsewhere in the body, the head does
            // not read it, or it has already been given its atom. The last matters for r(x0, x0),
            // where the same variable comes up twice.
            if (mentions(body, *v, role) || !mentions(head, *v, std::nullopt) || mentions(things, *v, std::nullopt))
                continue;
            TW_TRY_STATUS(lib::reserve_one_more(things, "object-property constraint clause allocation failed"));
            things.push_back(atom_of(thing, {*v}));
        }
    }
    // The new atoms follow the ones that were kept. Their place does not matter for the final
    // text, as canonicalization comes afterwards.
    for (Atom& atom : things) {
        TW_TRY_STATUS(lib::reserve_one_more(out, "object-property constraint clause allocation failed"));
        out.push_back(std::move(atom));
    }
    body = std::move(out);
    return {};
}

}  // namespace

EncodedStatus emit_object_property_constraint_clauses(NamedClassClauseList& clauses,
                                                      const ObjectPropertyConstraintClause& constraint,
                                                      ScalarPredicateOrderView scalar_order, NamedClassBudget& budget) {
    const uint32_t r = constraint.object_role_predicate;
    const uint32_t c = constraint.class_predicate;
    const Variable x0 = object_variable(0);
    const Variable x1 = object_variable(1);
    // Set by the kinds that use a filler and compared with the constraint after the switch, so
    // that both a missing and a surplus filler are refused in one place.
    bool needs_filler = false;
    AtomList body;
    AtomList head;
    using Kind = ObjectConstraintKind;
    switch (constraint.kind) {
        case Kind::domain:
            body.push_back(atom_of(r, {x0, x1}));
            head.push_back(atom_of(c, {x0}));
            break;
        case Kind::range:
            body.push_back(atom_of(r, {x0, x1}));
            head.push_back(atom_of(c, {x1}));
            break;
        // Both places of the role hold x0, so the body matches loops only: an element related to
        // itself belongs to the class.
        case Kind::self_negative:
            body.push_back(atom_of(r, {x0, x0}));
            head.push_back(atom_of(c, {x0}));
            break;
        // The reverse of the case above: members of the class get the loop. The role is in the
        // head here, so the replacement of universal edges, which changes the body, leaves this
        // clause alone.
        case Kind::self_positive:
            body.push_back(atom_of(c, {x0}));
            head.push_back(atom_of(r, {x0, x0}));
            break;
        case Kind::some_negative:
            needs_filler = true;
            // Leaves the switch with empty sides instead of reading an absent filler; the
            // comparison below then fails, so the empty clause is not emitted.
            if (!constraint.filler_predicate) break;
            body.push_back(atom_of(r, {x0, x1}));
            body.push_back(atom_of(*constraint.filler_predicate, {x1}));
            head.push_back(atom_of(c, {x0}));
            break;
        // The class is in the body and the filler in the head: whatever a member reaches over the
        // role must belong to the filler. In the negative form above, reaching a filler puts the
        // subject into the class.
        case Kind::all_positive:
            needs_filler = true;
            if (!constraint.filler_predicate) break;
            body.push_back(atom_of(c, {x0}));
            body.push_back(atom_of(r, {x0, x1}));
            head.push_back(atom_of(*constraint.filler_predicate, {x1}));
            break;
        default:
            return common::fail(invariant("object-property constraint filler disagrees with its kind"));
    }
    // A domain, range or self constraint that carries a filler fails here too, rather than having
    // it ignored.
    if (needs_filler != constraint.filler_predicate.has_value())
        return common::fail(invariant("object-property constraint filler disagrees with its kind"));
    // Has to run before the finishing step, since it changes which variables and atoms remain to
    // be ordered, rendered and charged.
    if (constraint.universal_thing) TW_TRY_STATUS(read_universal_edges(body, head, r, *constraint.universal_thing));
    return finish_relational_clause(clauses, std::move(body), std::move(head), true, constraint.provenance_id,
                                    scalar_order, budget, kObjectConstraintWords);
}

EncodedStatus emit_data_quantifier_clauses(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                           uint32_t class_predicate, uint32_t data_range_predicate,
                                           DataConstraintKind kind, uint32_t provenance_id,
                                           ScalarPredicateOrderView scalar_order, NamedClassBudget& budget) {
    const Variable x0 = object_variable(0);
    const Variable y1 = data_variable(1);
    AtomList body;
    AtomList head;
    switch (kind) {
        // Any value in the range is enough to put the subject into the class, so the range is a
        // condition in the body.
        case DataConstraintKind::some_negative:
            body.push_back(atom_of(data_role_predicate, {x0, y1}));
            body.push_back(atom_of(data_range_predicate, {y1}));
            head.push_back(atom_of(class_predicate, {x0}));
            break;
        // Here the range is the conclusion: all values of a member must lie in it.
        case DataConstraintKind::all_positive:
            body.push_back(atom_of(class_predicate, {x0}));
            body.push_back(atom_of(data_role_predicate, {x0, y1}));
            head.push_back(atom_of(data_range_predicate, {y1}));
            break;
        // At-least kinds are refused instead of falling into one of the two shapes, since neither
        // states a minimum number of values.
        default:
            return common::fail(invariant("data-quantifier relational clause received an at-least kind"));
    }
    return finish_relational_clause(clauses, std::move(body), std::move(head), false, provenance_id, scalar_order,
                                    budget, kDataQuantifierWords);
}

// ---- Characteristics, functional data properties, datatype definitions ---------------

std::string render_object_data_atom(uint32_t predicate_id, uint32_t data_index) {
    // The subject is fixed as object variable 0 and the data index is chosen by the caller. This
    // gives the text of a lone atom: nothing is canonicalized, charged or added to a clause list.
    std::string out;
    append_atom_text(out, atom_of(predicate_id, {object_variable(0), data_variable(data_index)}));
    return out;
}

std::string render_object_pair_atom(uint32_t predicate_id, uint32_t first, uint32_t second) {
    // Both places take object variables with the caller's numbers, in the given order; the pair is
    // not sorted, so (1, 2) and (2, 1) are rendered in different orders.
    std::string out;
    append_atom_text(out, atom_of(predicate_id, {object_variable(first), object_variable(second)}));
    return out;
}

EncodedStatus emit_object_characteristic_clauses(NamedClassClauseList& clauses, uint32_t object_role_predicate,
                                                 std::optional<uint32_t> object_equality,
                                                 std::optional<uint32_t> top_concept, ObjectCharacteristicKind kind,
                                                 uint32_t provenance_id, NamedClassBudget& budget) {
    const uint32_t r = object_role_predicate;
    const Variable x0 = object_variable(0);
    const Variable x1 = object_variable(1);
    const Variable x2 = object_variable(2);
    AtomList body;
    AtomList head;
    switch (kind) {
        // Two values of one subject must be equal. The clause has 3 atoms, 6 terms and 2 body
        // atoms, so its payload is 96 + 72 + 8 + 4 = 180.
        case ObjectCharacteristicKind::functional:
            if (!object_equality)
                return common::fail(invariant("functional object-property clause lost the equality predicate"));
            body.push_back(atom_of(r, {x0, x1}));
            body.push_back(atom_of(r, {x0, x2}));
            head.push_back(atom_of(*object_equality, {x1, x2}));
            break;
        // The mirror image: the value x1 is shared and the two subjects x0 and x2 must be equal.
        case ObjectCharacteristicKind::inverse_functional:
            if (!object_equality)
                return common::fail(
                    invariant("inverse-functional object-property clause lost the equality predicate"));
            body.push_back(atom_of(r, {x0, x1}));
            body.push_back(atom_of(r, {x2, x1}));
            head.push_back(atom_of(*object_equality, {x0, x2}));
            break;
        // All remaining kinds are treated as reflexive, so a new kind needs its own case above.
        // The top concept is needed in the body because the head alone would leave x0 unbound.
        default:
            if (!top_concept)
                return common::fail(invariant("reflexive object-property clause lost the top concept predicate"));
            body.push_back(atom_of(*top_concept, {x0}));
            head.push_back(atom_of(r, {x0, x0}));
            break;
    }
    auto terms = common::checked_add(term_count(body), term_count(head));
    if (!terms) return common::fail(resource("object-property characteristic term count overflowed"));
    TW_TRY_ASSIGN(std::string text, render_direct(body, head));
    const auto payload = clause_payload(uint64_t{body.size()} + head.size(), *terms, body.size());
    // These clauses are not canonicalized, so the join simply follows the order in which the atoms
    // were built: [0, 1] for the two functional kinds and [0] for the reflexive one.
    TW_TRY_ASSIGN(rules::IdList join,
                  identity_join_order(body.size(), "object-property characteristic join order exceeds u32"));
    return append_clause(clauses, text, std::move(body), std::move(head), std::move(join), provenance_id,
                         payload, "object-property characteristic clause payload overflowed",
                         "object-property characteristic clause allocation failed", budget);
}

EncodedStatus emit_functional_data_property_clauses(NamedClassClauseList& clauses, uint32_t data_role_predicate,
                                                    uint32_t data_equality_predicate, uint32_t provenance_id,
                                                    NamedClassBudget& budget) {
    AtomList body;
    AtomList head;
    // The same shape as the functional object property, with object variable 0 as the shared
    // subject and data variables 1 and 2 as the values. The equality in the head is the one for
    // data.
    body.push_back(atom_of(data_role_predicate, {object_variable(0), data_variable(1)}));
    body.push_back(atom_of(data_role_predicate, {object_variable(0), data_variable(2)}));
    head.push_back(atom_of(data_equality_predicate, {data_variable(1), data_variable(2)}));
    TW_TRY_ASSIGN(std::string text, render_direct(body, head));
    rules::IdList join;
    join.push_back(0);
    join.push_back(1);
    // Three atoms, six terms, two join positions, one provenance identifier.
    return append_clause(clauses, text, std::move(body), std::move(head), std::move(join), provenance_id,
                         uint64_t{180}, "functional data-property clause allocation failed",
                         "functional data-property clause allocation failed", budget);
}

EncodedStatus emit_datatype_definition_clauses(NamedClassClauseList& clauses, uint32_t first_predicate,
                                               uint32_t second_predicate, uint32_t provenance_id,
                                               NamedClassBudget& budget) {
    // A predicate that implies itself says nothing, so the call succeeds without adding a clause
    // or charging the budget.
    if (first_predicate == second_predicate) return {};
    AtomList body;
    AtomList head;
    // One direction per call: what satisfies the first predicate satisfies the second. An
    // equivalence takes a second call with the two exchanged. With no object subject in the
    // clause, the data variable itself has number 0.
    body.push_back(atom_of(first_predicate, {data_variable(0)}));
    head.push_back(atom_of(second_predicate, {data_variable(0)}));
    TW_TRY_ASSIGN(std::string text, render_direct(body, head));
    rules::IdList join;
    join.push_back(0);
    // Two atoms, two terms, one join position, one provenance identifier.
    return append_clause(clauses, text, std::move(body), std::move(head), std::move(join), provenance_id,
                         uint64_t{96}, "datatype-definition clause allocation failed",
                         "datatype-definition clause allocation failed", budget);
}

}  // namespace tarnwick::encoded::named_classes::emission
