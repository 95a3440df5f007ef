// The predicate registry. It first decides, family by family, which
// predicates the items need (sorted, duplicate-free working lists), renders
// one pending descriptor per predicate, sorts the pending list by descriptor
// bytes, and only then builds records: identifiers are positions in that
// order, so nothing is numbered before everything is known. A cardinality
// predicate names its filler by the filler's descriptor hash, and gets the
// filler's identifier from a pending index once the order is fixed.
#include "encoded/named_classes/emission/predicate_registry.hpp"

#include <algorithm>
#include <tuple>
#include <variant>

#include "common/sha256.hpp"
#include "common/text_order.hpp"
#include "encoded/named_classes/emission/predicate_descriptors.hpp"
#include "encoded/named_classes/emission/provenance_table.hpp"

namespace tarnwick::encoded::named_classes::emission {

using handlers::DataConstraintKind;
using handlers::DataQuantifierConstraint;
using handlers::ObjectCharacteristicKind;
using handlers::ObjectConstraintKind;
using handlers::ObjectPropertyConstraint;
using handlers::reads_filler_in_body;
using handlers::reads_universal_edges;

namespace {

using rules::PredicateKind;
using rules::ProgramSort;

// These are the amounts charged to the budget per record or index entry. They are fixed numbers
// and not `sizeof` expressions, so the same input is charged the same on every platform. Changing
// one changes which inputs fit within a given budget.
constexpr uint64_t kPendingBytes = 88;
constexpr uint64_t kCardinalityEntryBytes = 16;
constexpr uint64_t kPendingIndexBytes = 12;
constexpr uint64_t kPredicateBytes = 209;
constexpr uint64_t kCardinalityIndexBytes = 20;
// A guard identity is 32 bytes, written as two hexadecimal characters each. The amount is charged
// once for the text shared by a whole disjointness item and again for each pending guard made from
// it.
constexpr uint64_t kGuardHexBytes = 64;

common::Failure<EncodedError> invariant(const char* message) {
    return common::fail(lib::encoded_invariant_error(message));
}
common::Failure<EncodedError> resource(std::string message) {
    return common::fail(lib::encoded_resource_limit_error(message));
}

// What a pending predicate stands for.
struct ClassPayload {
    uint32_t symbol;
    bool negated;
    // The pointer borrows the member list from the caller's bindings, so those must stay alive and
    // unmoved until the records are built, when the members are copied into the annotation.
    const std::vector<uint32_t>* members;  // null: a concept
};
struct RangePayload {
    uint32_t symbol;
    bool negated;
};
struct RolePayload {
    PredicateKind kind;
    uint32_t role;
};
// The filler is kept as symbol and negation because its identifier is unknown until the pending
// list has been sorted. The record loop resolves it through `pending_lookup`.
struct CardinalityPayload {
    PredicateKind kind;
    uint32_t cardinality;
    uint32_t role;
    uint32_t filler_symbol;
    bool filler_negated;
};
struct FixedPayload {
    PredicateKind kind;
    // The sort matters for equality and inequality, where it picks the argument sorts and the
    // registry slot. The other two fixed kinds do not read it when their records are built.
    ProgramSort sort;
};
struct GuardPayload {
    Digest guard_identity;
    uint32_t position;
};
using Payload = std::variant<ClassPayload, RangePayload, RolePayload, CardinalityPayload, FixedPayload, GuardPayload>;

// A pending predicate's descriptor lies in the builder's text buffer.
struct Pending {
    // An offset is stored and not a view, because `texts` may move its storage each time another
    // descriptor is appended.
    size_t offset;
    size_t length;
    Payload payload;
};

// Cardinality entries: (cardinality, role, filler symbol, filler negation).
using CardinalityEntry = std::tuple<uint32_t, uint32_t, uint32_t, bool>;

struct Builder {
    NamedClassBudget& budget;
    std::vector<Pending> pending;
    // Every pending descriptor, one after another: one buffer for the
    // registry instead of a heap block per predicate.
    std::string texts;

    // The view holds until `texts` next grows or is moved from, so views are taken only after the
    // last `add` and before the buffer is handed to `descriptors`.
    std::string_view text(const Pending& p) const { return std::string_view(texts).substr(p.offset, p.length); }

    // Renders onto the text buffer, then charges the pending record and its
    // text; a failed charge drops the whole registry.
    template <class Render>
    EncodedStatus add(Payload payload, uint64_t extra_bytes, const char* allocation, Render&& render) {
        // The renderer appends, so the descriptor is whatever lies past the old end. If the buffer
        // held 300 bytes and now holds 420, the record gets offset 300 and length 120.
        const size_t start = texts.size();
        TW_TRY_STATUS(lib::guard_allocation(allocation, [&] { render(texts); }));
        const size_t length = texts.size() - start;
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kPendingBytes + length));
        // `extra_bytes` covers data beyond the descriptor, such as a nominal's member list or a
        // guard's hexadecimal text. Families that have none pass 0.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, extra_bytes));
        // Room is made first so that a failed growth is reported under the family's own allocation
        // message.
        TW_TRY_STATUS(lib::reserve_one_more(pending, allocation));
        pending.push_back(Pending{start, length, payload});
        return {};
    }
};

template <class T>
EncodedStatus sort_unique(std::vector<T>& list, NamedClassBudget& budget) {
    // The sort is charged for the list as it stands, duplicates included, and before the work is
    // done. `std::unique` drops only neighbours, so the sort must come first: 5, 2, 5 becomes 2,
    // 5, 5 and then 2, 5.
    TW_TRY_STATUS(charge_named_class_sort(budget, list.size()));
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return {};
}

EncodedStatus push_entry(std::vector<CardinalityEntry>& list, CardinalityEntry entry, const char* allocation,
                         NamedClassBudget& budget) {
    // The charge comes before the growth, so an entry that does not fit the budget is never
    // stored.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kCardinalityEntryBytes));
    return lib::guard_allocation(allocation, [&] { list.push_back(entry); });
}

// Canonical means that classes ascend strictly and that each member list is non-empty and ascends
// strictly, so a repeated class or member fails just as a misplaced one does. `binding_of`
// searches by halves and relies on the class order, and equal member sets must give equal
// descriptor bytes. An empty span of bindings passes.
bool bindings_canonical(std::span<const ObjectNominalBinding> bindings) {
    for (size_t i = 0; i < bindings.size(); ++i) {
        if (i > 0 && !(bindings[i - 1].class_symbol < bindings[i].class_symbol)) return false;
        const auto& m = bindings[i].members;
        if (m.empty()) return false;
        for (size_t j = 1; j < m.size(); ++j)
            if (!(m[j - 1] < m[j])) return false;
    }
    return true;
}

// Returns null when the class has no binding, which callers read as a plain concept. The pointer
// leads into the caller's span and is not a copy.
const ObjectNominalBinding* binding_of(std::span<const ObjectNominalBinding> bindings, uint32_t symbol) {
    auto it = std::lower_bound(bindings.begin(), bindings.end(), symbol,
                               [](const ObjectNominalBinding& b, uint32_t s) { return b.class_symbol < s; });
    return it != bindings.end() && it->class_symbol == symbol ? &*it : nullptr;
}

using ObjectKind = ObjectConstraintKind;
using DataKind = DataConstraintKind;

// The cardinality of the at_least_object predicate an object constraint
// needs, if any (codes 5, 6, 8, 9, 10).
EncodedResult<std::optional<uint32_t>> object_at_least_cardinality(const ObjectPropertyConstraint& c) {
    // An empty result means that the kind needs no at-least predicate, which is different from a
    // failure. The kinds that do need one fall into three groups: quantifiers count as 1, minimums
    // keep their bound, and a negative maximum uses its bound plus one.
    switch (c.kind) {
        case ObjectKind::some_positive:
        case ObjectKind::all_negative:
            // The quantifier's count is implied by its kind. A stored cardinality would be a
            // second, possibly conflicting, source for it, so the record is refused.
            if (c.cardinality) return invariant("object quantifier unexpectedly carries cardinality metadata");
            return std::optional<uint32_t>(1);
        case ObjectKind::at_least_negative:
        case ObjectKind::at_least_positive:
            if (!c.cardinality) return invariant("object-minimum constraint lost its cardinality");
            // A minimum of 1 says the same as a quantifier and is expected to arrive as one.
            // Refusing 0 and 1 here keeps a single form for each meaning.
            if (*c.cardinality < 2) return invariant("object-minimum constraint did not retain a nontrivial cardinality");
            return std::optional<uint32_t>(*c.cardinality);
        case ObjectKind::at_most_negative:
            if (!c.cardinality) return invariant("object-maximum constraint lost its cardinality");
            // Without this test the addition below would wrap to 0, a cardinality that the
            // descriptor renderers refuse.
            if (*c.cardinality == 0xFFFFFFFFu) return invariant("object-maximum antecedent cardinality overflowed");
            // Having more than n fillers is the same as having at least n + 1, so a negative
            // at-most 3 needs the at-least 4 predicate and a negative at-most 0 needs at-least 1.
            return std::optional<uint32_t>(*c.cardinality + 1);
        default:
            return std::optional<uint32_t>();
    }
}

EncodedResult<std::optional<uint32_t>> data_at_least_cardinality(const DataQuantifierConstraint& c) {
    // The mapping is the one used for object constraints, with its own messages: quantifiers give
    // 1, minimums of 2 or more keep their bound, and a negative at-most 2 gives 3. The two
    // switches must change together if the meaning of a bound changes.
    switch (c.kind) {
        case DataKind::some_positive:
        case DataKind::all_negative:
            if (c.cardinality) return invariant("data quantifier unexpectedly carries cardinality metadata");
            return std::optional<uint32_t>(1);
        case DataKind::at_least_negative:
        case DataKind::at_least_positive:
            if (!c.cardinality) return invariant("data-minimum constraint lost its cardinality");
            if (*c.cardinality < 2) return invariant("data-minimum constraint did not retain a nontrivial cardinality");
            return std::optional<uint32_t>(*c.cardinality);
        case DataKind::at_most_negative:
            if (!c.cardinality) return invariant("data-maximum constraint lost its cardinality");
            if (*c.cardinality == 0xFFFFFFFFu) return invariant("data-maximum antecedent cardinality overflowed");
            return std::optional<uint32_t>(*c.cardinality + 1);
        default:
            return std::optional<uint32_t>();
    }
}

// The fixed predicates: which the items call for.
struct FixedNeeds {
    bool object_equality = false;
    bool data_equality = false;
    bool object_inequality = false;
    bool data_inequality = false;
    bool ordering_guard = false;
    bool named_individual = false;
    bool thing = false;
};

// Runs after the negated classes are collected but before the positive list is closed, because
// `thing` may still add a class to that list. It only raises flags and reports no errors, so
// malformed constraints are left for the cardinality functions to refuse later.
FixedNeeds fixed_needs(const NamedClassPredicateInputs& in, std::span<const uint32_t> negated) {
    const NamedClassItemLists& it = in.items;
    FixedNeeds n;
    n.thing = in.has_individuals;
    // One binding is enough to call for object equality, even if no literal names the bound class.
    n.object_equality = !in.bindings.empty() || !it.same_individuals.empty() || !it.has_keys.empty();
    for (const auto& c : it.object_property_characteristics) {
        // Reflexivity is the one characteristic that needs no equality here. It calls for the
        // thing class instead.
        if (c.content.kind != ObjectCharacteristicKind::reflexive) n.object_equality = true;
        if (c.content.kind == ObjectCharacteristicKind::reflexive) n.thing = true;
    }
    n.data_equality = !it.functional_data_properties.empty();
    n.object_inequality = !it.different_individuals.empty();
    // A negated class needs object inequality only if it is bound to members, that is, if its
    // predicate will be a negated nominal. The search relies on the bindings having been found
    // canonical.
    for (const uint32_t symbol : negated)
        if (binding_of(in.bindings, symbol)) n.object_inequality = true;
    n.data_inequality = !it.negative_data_property_assertions.empty();
    n.ordering_guard = !it.has_keys.empty();
    // Keys need the named-individual predicate even when the input reports no named individuals.
    n.named_individual = !it.has_keys.empty() || in.has_named_individuals;
    for (const auto& h : it.has_keys)
        if (!h.content.data_properties.empty()) n.data_inequality = true;
    for (const auto& r : it.object_property_constraints) {
        const ObjectPropertyConstraint& c = r.content;
        // Both kinds that `object_at_least_cardinality` treats as negative, apart from the
        // negative minimum, ask for the thing class. The data loop below applies the same rule.
        if (c.kind == ObjectKind::all_negative || c.kind == ObjectKind::at_most_negative) n.thing = true;
        if (reads_universal_edges(c, in.universal_roles)) n.thing = true;
        // The cardinality is tested for presence because this runs before
        // `object_at_least_cardinality` has validated it. A minimum that lost its bound must pass
        // through here without being read and be refused there.
        if ((c.kind == ObjectKind::at_least_negative || c.kind == ObjectKind::at_least_positive) && c.cardinality &&
            *c.cardinality > 1)
            n.object_inequality = true;
        // No lower bound is tested here: even a negative at-most 0, whose at-least cardinality is
        // 1, turns the flag on.
        if (c.kind == ObjectKind::at_most_negative && c.cardinality) n.object_inequality = true;
        // An at-most 1 needs no ordering guard, while an at-most 2 does. The annotated equality
        // for either is registered separately and is not one of the fixed predicates.
        if (c.kind == ObjectKind::at_most_positive && c.cardinality && *c.cardinality >= 2) n.ordering_guard = true;
    }
    for (const auto& r : it.data_quantifier_constraints) {
        const DataQuantifierConstraint& c = r.content;
        if (c.kind == DataKind::all_negative || c.kind == DataKind::at_most_negative) n.thing = true;
        // Data constraints have no annotated-equality family, so a positive data at-most calls for
        // plain data equality whatever its bound.
        if (c.kind == DataKind::at_most_positive) n.data_equality = true;
        if ((c.kind == DataKind::at_least_negative || c.kind == DataKind::at_least_positive) && c.cardinality &&
            *c.cardinality > 1)
            n.data_inequality = true;
        if (c.kind == DataKind::at_most_negative && c.cardinality) n.data_inequality = true;
    }
    return n;
}

// (symbol, negated) -> pending position, for filler resolution.
using PendingIndex = std::vector<std::tuple<uint32_t, bool, uint32_t>>;

// Position 0 is the smallest possible third field, so `lower_bound` lands on the entry for this
// symbol and polarity if there is one. In an index of (4, false, 9) and (4, true, 2), looking up 4
// negated searches for (4, true, 0), stops at the second entry and returns 2.
std::optional<uint32_t> pending_lookup(const PendingIndex& index, uint32_t symbol, bool negated) {
    auto it = std::lower_bound(index.begin(), index.end(), std::make_tuple(symbol, negated, uint32_t{0}));
    if (it == index.end() || std::get<0>(*it) != symbol || std::get<1>(*it) != negated) return std::nullopt;
    return std::get<2>(*it);
}

template <class Index>
EncodedStatus reserve_index(Index& index, size_t n, const char* message) {
    return lib::reserve_exact(index, n, message);
}

}  // namespace

// The bindings behind `in` must outlive the call, since pending class predicates point into them.
// `descriptors` may be null. When given, it is written only after every record has been built, so
// an earlier failure leaves it untouched.
EncodedResult<NamedClassPredicateRegistry> build_named_class_predicates(const NamedClassPredicateInputs& in,
                                                                        NamedClassBudget& budget,
                                                                        PredicateDescriptorTexts* descriptors) {
    const NamedClassItemLists& it = in.items;
    // This comes first because `fixed_needs`, `binding_of` and the filler renderer all search the
    // bindings by halves and would miss classes in an unsorted list.
    if (!bindings_canonical(in.bindings)) return invariant("object nominal bindings are not canonical");

    // ---- Class symbols ------------------------------------------------------
    // Every literal's class needs its class predicate; a negated literal
    // also the negated one.
    std::vector<uint32_t> positive_classes, negated_classes;
    // Duplicates are welcome here and in the later collecting loops, since each list is sorted and
    // stripped before it is rendered. A budget charge is still taken for every push.
    auto literal = [&](ClassOperand c, const char* label, const char* negated_label) -> EncodedStatus {
        TW_TRY_STATUS(push_u32_charged(positive_classes, c.symbol, label, budget));
        if (c.negated) TW_TRY_STATUS(push_u32_charged(negated_classes, c.symbol, negated_label, budget));
        return {};
    };
    constexpr const char* kClass = "predicate class";
    constexpr const char* kNegatedClass = "negated predicate class";
    // The nothing class is registered unconditionally, so the registry holds at least one
    // predicate even when there are no items.
    TW_TRY_STATUS(push_u32_charged(positive_classes, in.nothing_symbol, kClass, budget));
    for (const auto& r : it.edges) {
        TW_TRY_STATUS(literal(r.content.sub, kClass, kNegatedClass));
        TW_TRY_STATUS(literal(r.content.super, kClass, kNegatedClass));
    }
    for (const auto& r : it.generated_boolean_clauses) {
        for (const ClassOperand& c : r.content.body)
            TW_TRY_STATUS(literal(c, "Boolean clause class", "negated Boolean clause class"));
        for (const ClassOperand& c : r.content.head)
            TW_TRY_STATUS(literal(c, "Boolean clause class", "negated Boolean clause class"));
    }
    for (const auto& r : it.disjoint_classes)
        for (const ClassOperand& c : r.content.members) TW_TRY_STATUS(literal(c, kClass, kNegatedClass));
    for (const auto& r : it.object_property_constraints) {
        TW_TRY_STATUS(literal(r.content.subject, "predicate key class", "negated predicate key class"));
        // The filler is optional at this point. Kinds that need it for a cardinality predicate
        // check again below and fail if it is absent.
        if (r.content.filler)
            TW_TRY_STATUS(literal(*r.content.filler, "predicate key class", "negated predicate key class"));
    }
    // Only the subject is a class here. The filler of a data quantifier is a data range and is
    // collected further down.
    for (const auto& r : it.data_quantifier_constraints)
        TW_TRY_STATUS(
            literal(r.content.subject, "data-quantifier predicate class", "negated data-quantifier predicate class"));
    for (const auto& r : it.data_property_domains) TW_TRY_STATUS(literal(r.content.class_literal, kClass, kNegatedClass));
    for (const auto& r : it.has_keys) TW_TRY_STATUS(literal(r.content.class_literal, kClass, kNegatedClass));
    for (const auto& r : it.class_assertions)
        TW_TRY_STATUS(literal(ClassOperand{r.content.class_symbol, r.content.negated}, kClass, kNegatedClass));

    // The negated list is completed first because both `fixed_needs` and the test for the thing
    // class depend on it. No later step adds a negated class.
    TW_TRY_STATUS(sort_unique(negated_classes, budget));
    const FixedNeeds needs = fixed_needs(in, negated_classes);
    // Any negated class brings in the thing class, even if no fixed need asked for it. This must
    // happen before the positive list is sorted, or the symbol could be out of order or stand
    // there twice.
    if (needs.thing || !negated_classes.empty())
        TW_TRY_STATUS(push_u32_charged(positive_classes, in.thing_symbol, kClass, budget));
    TW_TRY_STATUS(sort_unique(positive_classes, budget));

    // The order in which families are added has no effect on the identifiers, because the whole
    // pending list is sorted later. It does decide which error is met first when the budget runs
    // out.
    Builder b{budget, {}, {}};

    // ---- Fixed predicates ---------------------------------------------------
    if (needs.object_equality)
        TW_TRY_STATUS(b.add(FixedPayload{PredicateKind::equality, ProgramSort::object}, 0,
                            "equality predicate allocation failed",
                            [](std::string& o) { append_equality_descriptor(o, ProgramSort::object); }));
    if (needs.data_equality)
        TW_TRY_STATUS(b.add(FixedPayload{PredicateKind::equality, ProgramSort::data}, 0,
                            "data equality predicate allocation failed",
                            [](std::string& o) { append_equality_descriptor(o, ProgramSort::data); }));
    if (needs.object_inequality)
        TW_TRY_STATUS(b.add(FixedPayload{PredicateKind::inequality, ProgramSort::object}, 0,
                            "inequality predicate allocation failed",
                            [](std::string& o) { append_inequality_descriptor(o, ProgramSort::object); }));
    if (needs.data_inequality)
        TW_TRY_STATUS(b.add(FixedPayload{PredicateKind::inequality, ProgramSort::data}, 0,
                            "data inequality predicate allocation failed",
                            [](std::string& o) { append_inequality_descriptor(o, ProgramSort::data); }));
    if (needs.ordering_guard)
        TW_TRY_STATUS(b.add(FixedPayload{PredicateKind::ordering_guard, ProgramSort::object}, 0,
                            "ordering-guard predicate allocation failed",
                            [](std::string& o) { append_ordering_guard_descriptor(o); }));
    if (needs.named_individual)
        TW_TRY_STATUS(b.add(FixedPayload{PredicateKind::named_individual, ProgramSort::object}, 0,
                            "named-individual predicate allocation failed",
                            [](std::string& o) { append_named_individual_descriptor(o); }));

    // ---- Class predicates ---------------------------------------------------
    for (const auto* list : {&positive_classes, &negated_classes}) {
        // Both lists have the same type, so the address tells which one is being walked.
        const bool negated = list == &negated_classes;
        for (const uint32_t symbol : *list) {
            // The same binding serves both polarities: a bound class becomes a nominal or a
            // negated nominal, an unbound one a concept or a negated concept.
            const ObjectNominalBinding* binding = binding_of(in.bindings, symbol);
            // Four bytes per member, so a nominal of three members adds 12. The annotation copied
            // into the finished record is charged separately.
            const uint64_t member_bytes = binding ? uint64_t{4} * binding->members.size() : 0;
            TW_TRY_STATUS(b.add(ClassPayload{symbol, negated, binding ? &binding->members : nullptr}, member_bytes,
                                negated ? "negated named-class predicate ordering allocation failed"
                                        : "named-class predicate ordering allocation failed",
                                [&](std::string& o) {
                                    if (binding)
                                        append_nominal_descriptor(o, symbol, binding->members, negated);
                                    else
                                        append_concept_descriptor(o, symbol, negated);
                                }));
        }
    }

    // ---- Cardinality predicates --------------------------------------------
    std::vector<CardinalityEntry> object_at_least, data_at_least, annotated_equality;
    for (const auto& r : it.object_property_constraints) {
        const ObjectPropertyConstraint& c = r.content;
        // The cardinality is resolved before the filler is looked at, so a kind that needs no
        // at-least predicate may lack a filler without failing.
        TW_TRY_ASSIGN(std::optional<uint32_t> n, object_at_least_cardinality(c));
        if (!n) continue;
        if (!c.filler) return invariant("object at-least constraint lost its filler literal");
        TW_TRY_STATUS(push_entry(object_at_least, {*n, c.role, c.filler->symbol, c.filler->negated},
                                 "object at-least predicate allocation failed", budget));
    }
    for (const auto& r : it.data_quantifier_constraints) {
        const DataQuantifierConstraint& c = r.content;
        TW_TRY_ASSIGN(std::optional<uint32_t> n, data_at_least_cardinality(c));
        if (!n) continue;
        TW_TRY_STATUS(push_entry(data_at_least, {*n, c.property, c.filler.symbol, c.filler.negated},
                                 "data at-least predicate allocation failed", budget));
    }
    for (const auto& r : it.object_property_constraints) {
        const ObjectPropertyConstraint& c = r.content;
        // A positive at-most gets no at-least predicate from the loop above. Its annotated
        // equality is filed under the bound itself, so at-most 2 is stored as 2 and not as 3.
        if (c.kind != ObjectKind::at_most_positive) continue;
        if (!c.cardinality) return invariant("object at-most constraint lost its cardinality");
        // A record for 0 could not be rendered anyway, since the cardinality renderers refuse it.
        // Failing here gives a message that names the real cause.
        if (*c.cardinality == 0) return invariant("zero object at-most constraint did not normalize to a universal restriction");
        if (!c.filler) return invariant("object at-most constraint lost its filler literal");
        TW_TRY_STATUS(push_entry(annotated_equality, {*c.cardinality, c.role, c.filler->symbol, c.filler->negated},
                                 "annotated-equality predicate allocation failed", budget));
    }
    // Different constraints can need one predicate. A positive at-least 3 and a negative at-most 2
    // with the same role and filler both produce the entry with cardinality 3, and only one of
    // them may be rendered.
    TW_TRY_STATUS(sort_unique(object_at_least, budget));
    TW_TRY_STATUS(sort_unique(data_at_least, budget));
    TW_TRY_STATUS(sort_unique(annotated_equality, budget));
    std::string filler;
    const struct {
        // The pointers lead to the three local lists above, already sorted and free of duplicates.
        // The kind selects both the filler's descriptor and the cardinality renderer.
        std::vector<CardinalityEntry>* entries;
        PredicateKind kind;
        const char* allocation;
    } families[] = {
        {&object_at_least, PredicateKind::at_least_object, "object at-least predicate allocation failed"},
        {&data_at_least, PredicateKind::at_least_data, "data at-least predicate allocation failed"},
        {&annotated_equality, PredicateKind::annotated_equality, "annotated-equality predicate allocation failed"},
    };
    for (const auto& family : families) {
        for (const CardinalityEntry& entry : *family.entries) {
            // Named copies, not a structured binding: lambdas below capture them.
            const uint32_t n = std::get<0>(entry);
            const uint32_t role = std::get<1>(entry);
            const uint32_t filler_symbol = std::get<2>(entry);
            const bool filler_negated = std::get<3>(entry);
            // The renderers append, so a leftover filler from the last entry would become part of
            // this one's text and give a wrong hash.
            filler.clear();
            // The filler text must be the same bytes that the filler's own predicate is registered
            // under, because its hash is what names it. This is why a class filler goes through
            // the bindings: a bound class must be rendered as a nominal and not as a concept.
            TW_TRY_STATUS(lib::guard_allocation(family.allocation, [&] {
                if (family.kind == PredicateKind::at_least_data)
                    append_data_range_descriptor(filler, filler_symbol, filler_negated);
                else
                    append_nominal_descriptor_by_class(filler, in.bindings, filler_symbol, filler_negated);
            }));
            // The cardinality renderer charges the filler's hash as work, so
            // it runs once here and `add` only copies its text.
            std::string descriptor;
            // The renderer can fail in two ways. An allocation failure is caught by
            // `guard_allocation`, while a refused cardinality or an exhausted budget comes back as
            // a status, which is carried out through this variable and tested after the call.
            EncodedStatus rendered = {};
            TW_TRY_STATUS(lib::guard_allocation(family.allocation, [&] {
                rendered = family.kind == PredicateKind::at_least_object
                               ? append_at_least_object_descriptor(descriptor, n, role, filler, budget)
                           : family.kind == PredicateKind::at_least_data
                               ? append_at_least_data_descriptor(descriptor, n, role, filler, budget)
                               : append_annotated_equality_descriptor(descriptor, n, role, filler, budget);
            }));
            // Without this test a failed render would go on to be registered with an empty or
            // partial descriptor.
            TW_TRY_STATUS(std::move(rendered));
            TW_TRY_STATUS(b.add(CardinalityPayload{family.kind, n, role, filler_symbol, filler_negated}, 0,
                                family.allocation, [&](std::string& o) { o += descriptor; }));
        }
    }

    // ---- Role predicates ----------------------------------------------------
    std::vector<uint32_t> object_roles, negated_object_roles, data_roles, negated_data_roles;
    // Roles are gathered from every kind of item that mentions them, and a role used by both a
    // constraint and an assertion is pushed twice. `sort_unique` reduces it to one before
    // rendering.
    for (const auto& r : it.object_property_constraints)
        TW_TRY_STATUS(push_u32_charged(object_roles, r.content.role, "predicate object role", budget));
    for (const auto& r : it.object_property_characteristics)
        TW_TRY_STATUS(push_u32_charged(object_roles, r.content.role, "predicate object role", budget));
    for (const auto& r : it.has_keys)
        for (uint32_t role : r.content.object_properties)
            TW_TRY_STATUS(push_u32_charged(object_roles, role, "predicate object role", budget));
    for (const auto& r : it.object_property_assertions)
        TW_TRY_STATUS(push_u32_charged(object_roles, r.content.property, "predicate object role", budget));
    // A negated role predicate is tied to its positive twin by a complement
    // clause of the permanent program, so the twin is registered with it
    // even when nothing else names the role.
    for (const auto& r : it.negative_object_property_assertions) {
        TW_TRY_STATUS(push_u32_charged(negated_object_roles, r.content.property, "predicate negated object role", budget));
        TW_TRY_STATUS(push_u32_charged(object_roles, r.content.property, "predicate object role", budget));
    }
    for (const auto& r : it.data_quantifier_constraints)
        TW_TRY_STATUS(push_u32_charged(data_roles, r.content.property, "predicate data role", budget));
    for (const auto& r : it.data_property_domains)
        TW_TRY_STATUS(push_u32_charged(data_roles, r.content.property, "predicate data role", budget));
    for (const auto& r : it.data_property_ranges)
        TW_TRY_STATUS(push_u32_charged(data_roles, r.content.property, "predicate data role", budget));
    for (const auto& r : it.functional_data_properties)
        TW_TRY_STATUS(push_u32_charged(data_roles, r.content.property, "predicate data role", budget));
    for (const auto& r : it.has_keys)
        for (uint32_t property : r.content.data_properties)
            TW_TRY_STATUS(push_u32_charged(data_roles, property, "predicate data role", budget));
    for (const auto& r : it.data_property_assertions)
        TW_TRY_STATUS(push_u32_charged(data_roles, r.content.property, "predicate data role", budget));
    // The twin rule given above for object roles holds for data roles as well: each negated data
    // role brings its positive one with it.
    for (const auto& r : it.negative_data_property_assertions) {
        TW_TRY_STATUS(push_u32_charged(negated_data_roles, r.content.property, "predicate negated data role", budget));
        TW_TRY_STATUS(push_u32_charged(data_roles, r.content.property, "predicate data role", budget));
    }
    const struct {
        // As with the cardinality families, the table points at the local lists, so one loop sorts
        // and renders all four. The kind is passed on to both the payload and the renderer.
        std::vector<uint32_t>* roles;
        PredicateKind kind;
        const char* allocation;
    } role_families[] = {
        {&object_roles, PredicateKind::object_role, "object-role predicate allocation failed"},
        {&negated_object_roles, PredicateKind::negated_object_role, "negated object-role predicate allocation failed"},
        {&data_roles, PredicateKind::data_role, "data-role predicate allocation failed"},
        {&negated_data_roles, PredicateKind::negated_data_role, "negated data-role predicate allocation failed"},
    };
    for (const auto& family : role_families) {
        TW_TRY_STATUS(sort_unique(*family.roles, budget));
        for (uint32_t role : *family.roles)
            TW_TRY_STATUS(b.add(RolePayload{family.kind, role}, 0, family.allocation, [&](std::string& o) {
                append_role_predicate_descriptor(o, family.kind, role);
            }));
    }

    // ---- Data-range predicates ---------------------------------------------
    std::vector<uint32_t> positive_ranges, negated_ranges;
    // A negated range registers both polarities, as `literal` does for classes. This also ensures
    // that a data at-least filler of either polarity will be found when the records are built.
    auto range = [&](DataRangeOperand d) -> EncodedStatus {
        TW_TRY_STATUS(push_u32_charged(positive_ranges, d.symbol, "predicate data range", budget));
        if (d.negated) TW_TRY_STATUS(push_u32_charged(negated_ranges, d.symbol, "predicate negated data range", budget));
        return {};
    };
    for (const auto& r : it.data_quantifier_constraints) TW_TRY_STATUS(range(r.content.filler));
    // Only the negated side is pushed. The ranges that `value_split_data_ranges` returns are
    // quantifier fillers or operands of data Boolean clauses, and both pass through `range` here,
    // which registers their positive side.
    for (uint32_t symbol : in.value_split_ranges)
        TW_TRY_STATUS(push_u32_charged(negated_ranges, symbol, "predicate negated data range", budget));
    for (const auto& r : it.data_property_ranges) TW_TRY_STATUS(range(r.content.range));
    for (const auto& r : it.data_boolean_clauses) {
        for (const DataRangeOperand& d : r.content.body) TW_TRY_STATUS(range(d));
        for (const DataRangeOperand& d : r.content.head) TW_TRY_STATUS(range(d));
    }
    for (const auto& r : it.datatype_definitions) {
        TW_TRY_STATUS(range(r.content.first));
        TW_TRY_STATUS(range(r.content.second));
    }
    // Tested after all ranges are gathered, so that a negated range from any source counts. It
    // must also precede the sort, as the universal range may already be in the list.
    if (!negated_ranges.empty())
        TW_TRY_STATUS(push_u32_charged(positive_ranges, in.universal_data_range, "predicate universal data range", budget));
    TW_TRY_STATUS(sort_unique(positive_ranges, budget));
    TW_TRY_STATUS(sort_unique(negated_ranges, budget));
    for (const auto* list : {&positive_ranges, &negated_ranges}) {
        const bool negated = list == &negated_ranges;
        for (const uint32_t symbol : *list)
            TW_TRY_STATUS(b.add(RangePayload{symbol, negated}, 0,
                                negated ? "negated data-range predicate allocation failed"
                                        : "data-range predicate allocation failed",
                                [&](std::string& o) { append_data_range_descriptor(o, symbol, negated); }));
    }

    // ---- Disjoint guards ----------------------------------------------------
    for (const auto& r : it.disjoint_classes) {
        // One hexadecimal text is made per disjointness item and shared by all its members, so
        // this charge is taken once, outside the member loop.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kGuardHexBytes));
        std::string hex;
        TW_TRY_STATUS(lib::guard_allocation("disjoint-guard predicate ordering allocation failed",
                                            [&] { hex = common::hex_lower(r.content.guard_identity); }));
        // Positions start at 0, so 4294967296 members still fit, the last at position 4294967295.
        // One more member could not be numbered in a u32.
        if (r.content.members.size() > uint64_t{0xFFFFFFFFu} + 1) return resource("disjoint-guard sequence exceeds u32");
        // Each member gets a guard of its own: an item with three members adds positions 0, 1 and
        // 2 under the same identity. The position keeps their descriptors apart.
        for (size_t p = 0; p < r.content.members.size(); ++p) {
            const auto position = static_cast<uint32_t>(p);
            TW_TRY_STATUS(b.add(GuardPayload{r.content.guard_identity, position}, kGuardHexBytes,
                                "disjoint-guard predicate ordering allocation failed",
                                [&](std::string& o) { append_disjoint_guard_descriptor(o, position, hex); }));
        }
    }

    // ---- Order ----------------------------------------------------------------
    TW_TRY_STATUS(charge_named_class_sort(budget, b.pending.size()));
    std::vector<Pending> sorted;
    // Equal descriptors are one predicate.
    TW_TRY_STATUS(lib::guard_allocation("named-class predicate ordering allocation failed", [&] {
        // Sorting works on indexes into the pending list, so the records and their payloads are
        // copied once, in final order, and not moved about during the sort.
        std::vector<uint32_t> order;
        {
            // The views are needed only to compute the order. The inner block frees them before
            // the sorted list is allocated.
            std::vector<std::string_view> texts;
            texts.reserve(b.pending.size());
            for (const Pending& x : b.pending) texts.push_back(b.text(x));
            common::order_texts(texts, order);
        }
        sorted.reserve(order.size());
        // Equal texts are neighbours after the sort, so comparing with the last one kept is
        // enough. Two disjointness items with the same guard identity, for example, give equal
        // descriptors at position 0, and one of them is kept.
        for (uint32_t k : order)
            if (sorted.empty() || b.text(sorted.back()) != b.text(b.pending[k])) sorted.push_back(b.pending[k]);
        // Swapping with an empty vector gives the storage back at once, which `clear` would not
        // do. The pending list is not read after this.
        std::vector<Pending>().swap(b.pending);
    }));
    // The limit applies to distinct predicates, so duplicates dropped above do not count against
    // it.
    TW_TRY_STATUS(check_named_class_limit(sorted.size(), budget.limits.predicate_count, "predicate count"));
    const size_t n = sorted.size();
    // If the last position can be an identifier, so can all the earlier ones, which makes the
    // `uint32_t(i)` casts below lossless. The test for zero keeps `n - 1` from wrapping.
    if (n > 0) TW_TRY_STATUS(identifier_at_position(n - 1, "pending predicate"));

    PendingIndex class_index, range_index;
    // Each of the two indexes is charged as if it held all n predicates, which is an upper bound,
    // since a predicate enters at most one of them.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kPendingIndexBytes * n));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kPendingIndexBytes * n));
    // The position stored here is the identifier that the record will get, so fillers can be
    // resolved before any record exists.
    for (size_t i = 0; i < n; ++i) {
        if (const auto* c = std::get_if<ClassPayload>(&sorted[i].payload))
            TW_TRY_STATUS(lib::push_or_fail(class_index, std::make_tuple(c->symbol, c->negated, uint32_t(i)),
                                            "pending class-predicate index allocation failed"));
        else if (const auto* d = std::get_if<RangePayload>(&sorted[i].payload))
            TW_TRY_STATUS(lib::push_or_fail(range_index, std::make_tuple(d->symbol, d->negated, uint32_t(i)),
                                            "pending data-range predicate index allocation failed"));
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, class_index.size()));
    // The entries were added in descriptor byte order, which need not be the numeric order of the
    // symbols. `pending_lookup` needs them by symbol and then polarity.
    std::sort(class_index.begin(), class_index.end());
    TW_TRY_STATUS(charge_named_class_sort(budget, range_index.size()));
    std::sort(range_index.begin(), range_index.end());

    // ---- Records and indexes -------------------------------------------------
    NamedClassPredicateRegistry reg;
    uint64_t record_bytes = 0;
    // The product is tested because a wrapped value would charge far too little for the output.
    if (__builtin_mul_overflow(uint64_t{n}, kPredicateBytes, &record_bytes))
        return resource("named-class predicate output overflowed");
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, record_bytes));
    // Every reserve below asks for n entries, the most that one index could need. The plain
    // `push_back` calls in the record loop therefore do not have to grow these vectors, where an
    // allocation failure would escape the status handling.
    TW_TRY_STATUS(reserve_index(reg.predicates, n, "named-class predicate output allocation failed"));
    TW_TRY_STATUS(reserve_index(reg.class_predicates, n, "named-class predicate index allocation failed"));
    TW_TRY_STATUS(reserve_index(reg.negated_class_predicates, n, "negated named-class predicate index allocation failed"));
    TW_TRY_STATUS(reserve_index(reg.object_role_predicates, n, "object-role predicate index allocation failed"));
    TW_TRY_STATUS(reserve_index(reg.negated_object_role_predicates, n,
                                "negated object-role predicate index allocation failed"));
    // The cardinality indexes are charged for n entries each, whatever number they end up holding,
    // so this amount is taken three times.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kCardinalityIndexBytes * n));
    TW_TRY_STATUS(reserve_index(reg.object_at_least_predicates, n, "object at-least predicate index allocation failed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kCardinalityIndexBytes * n));
    TW_TRY_STATUS(reserve_index(reg.data_at_least_predicates, n, "data at-least predicate index allocation failed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kCardinalityIndexBytes * n));
    TW_TRY_STATUS(reserve_index(reg.annotated_equality_predicates, n,
                                "annotated-equality predicate index allocation failed"));
    TW_TRY_STATUS(reserve_index(reg.data_role_predicates, n, "data-role predicate index allocation failed"));
    TW_TRY_STATUS(reserve_index(reg.negated_data_role_predicates, n,
                                "negated data-role predicate index allocation failed"));
    TW_TRY_STATUS(reserve_index(reg.data_range_predicates, n, "data-range predicate index allocation failed"));
    TW_TRY_STATUS(reserve_index(reg.disjoint_guard_predicates, n, "disjoint-guard predicate index allocation failed"));

    for (size_t i = 0; i < n; ++i) {
        // The identifier equals the record's position in `reg.predicates`, because each turn of
        // the loop appends exactly one record or leaves the function.
        TW_TRY_ASSIGN(const uint32_t id, identifier_at_position(i, "named-class predicate"));
        rules::Predicate p;
        p.predicate_id = id;
        // One byte is charged for each sort after the first, so one sort adds nothing and three
        // add 2. The list must not be empty, or the subtraction would wrap to a huge charge.
        auto sorts = [&](std::initializer_list<ProgramSort> list) -> EncodedStatus {
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, list.size() - 1));
            return lib::guard_allocation("named-class predicate output allocation failed",
                                         [&] { p.argument_sorts.assign(list); });
        };
        // Copies the values, so the record does not depend on the bindings or on the local arrays
        // passed in.
        auto annotate = [&](std::span<const uint32_t> values) -> EncodedStatus {
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, uint64_t{4} * values.size()));
            return lib::guard_allocation("named-class predicate output allocation failed",
                                         [&] { p.annotation.assign(values.begin(), values.end()); });
        };
        const Payload& payload = sorted[i].payload;
        if (const auto* c = std::get_if<ClassPayload>(&payload)) {
            // The member pointer alone tells a nominal from a concept. It was set from the same
            // binding that chose the descriptor, so the kind and the text agree.
            p.kind = c->members ? (c->negated ? PredicateKind::negated_nominal : PredicateKind::nominal)
                                : (c->negated ? PredicateKind::negated_concept : PredicateKind::concept_);
            TW_TRY_STATUS(sorts({ProgramSort::object}));
            if (c->members) TW_TRY_STATUS(annotate(*c->members));
            p.symbol_id = c->symbol;
            (c->negated ? reg.negated_class_predicates : reg.class_predicates).push_back({c->symbol, id});
        } else if (const auto* d = std::get_if<RangePayload>(&payload)) {
            p.kind = d->negated ? PredicateKind::negated_data_range : PredicateKind::data_range;
            TW_TRY_STATUS(sorts({ProgramSort::data}));
            p.symbol_id = d->symbol;
            // The negated index was not reserved with the others, so it grows through
            // `push_or_fail`, which turns a failed allocation into a status.
            if (d->negated)
                TW_TRY_STATUS(lib::push_or_fail(reg.negated_data_range_predicates, PredicateIndexEntry{d->symbol, id},
                                                "negated data-range predicate index allocation failed"));
            else
                reg.data_range_predicates.push_back({d->symbol, id});
        } else if (const auto* r = std::get_if<RolePayload>(&payload)) {
            p.kind = r->kind;
            const bool object = r->kind == PredicateKind::object_role || r->kind == PredicateKind::negated_object_role;
            // The first argument is an object for all four kinds. Only the second differs: an
            // object for object roles, a data value for data roles.
            TW_TRY_STATUS(sorts({ProgramSort::object, object ? ProgramSort::object : ProgramSort::data}));
            p.role_id = r->role;
            // This must be a reference, or the entry would be added to a copy and lost.
            PredicateIndex& index = r->kind == PredicateKind::object_role           ? reg.object_role_predicates
                                    : r->kind == PredicateKind::negated_object_role ? reg.negated_object_role_predicates
                                    : r->kind == PredicateKind::data_role           ? reg.data_role_predicates
                                                                                    : reg.negated_data_role_predicates;
            index.push_back({r->role, id});
        } else if (const auto* k = std::get_if<CardinalityPayload>(&payload)) {
            p.kind = k->kind;
            p.role_id = k->role;
            p.cardinality = k->cardinality;
            std::optional<uint32_t> filler_position;
            if (k->kind == PredicateKind::at_least_data) {
                TW_TRY_STATUS(sorts({ProgramSort::object}));
                // The data property is stored twice in the record, as `role_id` and as the single
                // annotation value. Object at-least records carry no annotation.
                const uint32_t annotation[1] = {k->role};
                TW_TRY_STATUS(annotate(annotation));
                filler_position = pending_lookup(range_index, k->filler_symbol, k->filler_negated);
                // Every data quantifier's filler went through `range`, so a miss means that the
                // collecting loops and this one no longer agree.
                if (!filler_position) return invariant("data at-least filler predicate is missing");
                reg.data_at_least_predicates.push_back(
                    {k->cardinality, k->role, k->filler_symbol, k->filler_negated, id});
            } else {
                const bool at_least = k->kind == PredicateKind::at_least_object;
                // An at-least predicate speaks of one object, whereas an annotated equality takes
                // three object arguments.
                if (at_least)
                    TW_TRY_STATUS(sorts({ProgramSort::object}));
                else
                    TW_TRY_STATUS(sorts({ProgramSort::object, ProgramSort::object, ProgramSort::object}));
                // Class and data-range symbols are separate numberings with separate indexes.
                // Looking a class filler up in `range_index` could find an unrelated predicate
                // with the same number.
                filler_position = pending_lookup(class_index, k->filler_symbol, k->filler_negated);
                if (!filler_position)
                    return invariant(at_least ? "object at-least filler predicate is missing"
                                              : "annotated-equality filler predicate is missing");
                (at_least ? reg.object_at_least_predicates : reg.annotated_equality_predicates)
                    .push_back({k->cardinality, k->role, k->filler_symbol, k->filler_negated, id});
            }
            // A position in the sorted list is an identifier, so no conversion is needed. The
            // filler may sort after this predicate, in which case its record is not in
            // `reg.predicates` yet, and it must not be read from there.
            p.filler_predicate_id = *filler_position;
        } else if (const auto* f = std::get_if<FixedPayload>(&payload)) {
            p.kind = f->kind;
            switch (f->kind) {
                case PredicateKind::equality:
                case PredicateKind::inequality: {
                    TW_TRY_STATUS(sorts({f->sort, f->sort}));
                    const bool object = f->sort == ProgramSort::object;
                    // The kind and the sort together pick one of four slots. Each is filled at
                    // most once, because equal descriptors were merged. A slot left empty means
                    // that the items did not call for that predicate.
                    std::optional<uint32_t>& slot =
                        f->kind == PredicateKind::equality
                            ? (object ? reg.object_equality_predicate : reg.data_equality_predicate)
                            : (object ? reg.object_inequality_predicate : reg.data_inequality_predicate);
                    slot = id;
                    break;
                }
                case PredicateKind::ordering_guard:
                    TW_TRY_STATUS(sorts({ProgramSort::object, ProgramSort::object}));
                    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kOrderingGuardKey.size()));
                    p.internal_key = std::string(kOrderingGuardKey);
                    reg.ordering_guard_predicate = id;
                    break;
                // Fixed payloads are created with only four kinds, and three are handled above, so
                // this branch is the named-individual predicate. A new fixed kind would fall in
                // here and needs its own case.
                default:
                    TW_TRY_STATUS(sorts({ProgramSort::object}));
                    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kNamedIndividualKey.size()));
                    p.internal_key = std::string(kNamedIndividualKey);
                    reg.named_individual_predicate = id;
                    break;
            }
        } else {
            // The five other payload types were tested above, so the variant must hold a guard and
            // `std::get` cannot throw.
            const auto& g = std::get<GuardPayload>(payload);
            p.kind = PredicateKind::disjoint_guard;
            TW_TRY_STATUS(sorts({ProgramSort::object}));
            const uint32_t annotation[1] = {g.position};
            TW_TRY_STATUS(annotate(annotation));
            // The identity is turned into text again from its bytes, since the pending record does
            // not keep the earlier string. The 64 characters were charged when the guard was
            // added.
            TW_TRY_STATUS(lib::guard_allocation("named-class predicate output allocation failed",
                                                [&] { p.internal_key = common::hex_lower(g.guard_identity); }));
            reg.disjoint_guard_predicates.push_back({g.guard_identity, g.position, id});
        }
        reg.predicates.push_back(std::move(p));
    }
    // Span i belongs to the predicate with identifier i. Duplicates that were dropped leave their
    // text in the buffer, so the spans are needed to find a descriptor, and the buffer cannot be
    // read as a plain sequence.
    if (descriptors)
        TW_TRY_STATUS(lib::guard_allocation("named-class predicate ordering allocation failed", [&] {
            descriptors->spans.clear();
            descriptors->spans.reserve(n);
            for (const Pending& x : sorted) descriptors->spans.emplace_back(x.offset, x.length);
            // Moving the buffer avoids copying every descriptor. The spans hold offsets and not
            // views, so they stay correct, but `b.text` must not be used after this.
            descriptors->buffer = std::move(b.texts);
        }));

    // The entries were added in identifier order, that is, by descriptor bytes. The lookups search
    // by key, so every index has to be put in key order before the registry is returned.
    auto by_key = [](const PredicateIndexEntry& x, const PredicateIndexEntry& y) { return x.key < y.key; };
    for (PredicateIndex* index : {&reg.class_predicates, &reg.negated_class_predicates, &reg.object_role_predicates,
                                  &reg.negated_object_role_predicates, &reg.data_role_predicates,
                                  &reg.negated_data_role_predicates, &reg.data_range_predicates,
                                  &reg.negated_data_range_predicates})
        std::sort(index->begin(), index->end(), by_key);
    // The order must be the one that `key_of` gives in the lookups, with cardinality first and
    // filler negation last.
    auto by_cardinality = [](const CardinalityIndexEntry& x, const CardinalityIndexEntry& y) {
        return std::tie(x.cardinality, x.role, x.filler_symbol, x.filler_negated) <
               std::tie(y.cardinality, y.role, y.filler_symbol, y.filler_negated);
    };
    for (CardinalityIndex* index :
         {&reg.object_at_least_predicates, &reg.data_at_least_predicates, &reg.annotated_equality_predicates})
        std::sort(index->begin(), index->end(), by_cardinality);
    // `disjoint_guard_predicate_id` compares by identity and then by position, so the index must
    // be sorted the same way.
    std::sort(reg.disjoint_guard_predicates.begin(), reg.disjoint_guard_predicates.end(),
              [](const DisjointGuardIndexEntry& x, const DisjointGuardIndexEntry& y) {
                  return std::tie(x.guard_identity, x.position) < std::tie(y.guard_identity, y.position);
              });
    return reg;
}

namespace {

// A symbol counts as generated only if it lies within the table and its entry carries the same
// number. A symbol that fails this is simply not generated here. `value_split_data_ranges` reports
// it as an error if it reaches the worklist.
bool is_generated_range(std::span<const rules::SymbolValue> data_ranges, uint32_t symbol) {
    return symbol < data_ranges.size() && data_ranges[symbol].identifier == symbol && data_ranges[symbol].generated;
}

// A range read in a body is split, and so is the complement of a generated
// range a head gives a value: that range's clauses run from its operands to
// it, so only its operands, decided on the value, can refute the complement.
// A generated range a head gives positively reaches its operands through its
// own clauses.
bool splits_filler_on_values(const DataQuantifierConstraint& c, std::span<const rules::SymbolValue> data_ranges) {
    return reads_filler_in_body(c) || (c.filler.negated && is_generated_range(data_ranges, c.filler.symbol));
}

}  // namespace

EncodedResult<std::vector<uint32_t>> value_split_properties(const NamedClassItemLists& items,
                                                           std::span<const rules::SymbolValue> data_ranges,
                                                           NamedClassBudget& budget) {
    // Uses the same test as `value_split_data_ranges`, so a property is listed exactly when the
    // filler of one of its constraints starts a split. Several constraints on one property leave
    // one entry after the sort.
    std::vector<uint32_t> out;
    for (const auto& r : items.data_quantifier_constraints)
        if (splits_filler_on_values(r.content, data_ranges))
            TW_TRY_STATUS(push_u32_charged(out, r.content.property, "value split property", budget));
    TW_TRY_STATUS(sort_unique(out, budget));
    return out;
}

EncodedResult<std::vector<uint32_t>> value_split_data_ranges(const NamedClassItemLists& items,
                                                            std::span<const rules::SymbolValue> data_ranges,
                                                            NamedClassBudget& budget) {
    std::vector<uint32_t> out;
    // A generated range means only what the clauses tying it to its operands
    // say, and the datatype phase cannot read it: its operands are split in
    // its place, and those clauses decide it on every value from theirs.
    std::vector<uint32_t> pending, seen;
    // The worklist starts with the fillers themselves. For example, if filler 7 is generated and
    // one clause has 7 in its body and 2 and 3 in its head, 7 is replaced by 2 and 3, and the
    // result is 2, 3 if neither of those is generated.
    for (const auto& r : items.data_quantifier_constraints)
        if (splits_filler_on_values(r.content, data_ranges))
            TW_TRY_STATUS(push_u32_charged(pending, r.content.filler.symbol, "value split range", budget));
    while (!pending.empty()) {
        const uint32_t symbol = pending.back();
        pending.pop_back();
        // Operands taken from clauses pass this test as well as the first fillers, so a symbol
        // outside the table is refused before its entry is read.
        if (symbol >= data_ranges.size() || data_ranges[symbol].identifier != symbol)
            return common::fail(lib::encoded_invariant_error("value split range is absent from the data-range domain"));
        // A range that is not generated is a final answer and is not expanded. It may be reached
        // along several paths and pushed more than once, which the sort at the end repairs.
        if (!data_ranges[symbol].generated) {
            TW_TRY_STATUS(push_u32_charged(out, symbol, "value split range", budget));
            continue;
        }
        // Each generated range is expanded once. Without this, two generated ranges that share a
        // clause would keep putting each other back on the worklist and the loop would not end.
        if (std::find(seen.begin(), seen.end(), symbol) != seen.end()) continue;
        TW_TRY_STATUS(push_u32_charged(seen, symbol, "value split range", budget));
        for (const auto& c : items.data_boolean_clauses) {
            auto mentions = [&](const std::vector<DataRangeOperand>& side) {
                return std::any_of(side.begin(), side.end(),
                                   [&](const DataRangeOperand& d) { return d.symbol == symbol; });
            };
            // A clause ties the range to its operands whichever side the range stands on, so both
            // sides are searched.
            if (!mentions(c.content.body) && !mentions(c.content.head)) continue;
            // All other ranges of the clause are queued, from both sides and whatever their
            // polarity, because only the symbol decides what is split. An operand that is itself
            // generated is expanded on a later turn.
            for (const auto* side : {&c.content.body, &c.content.head})
                for (const DataRangeOperand& d : *side)
                    if (d.symbol != symbol)
                        TW_TRY_STATUS(push_u32_charged(pending, d.symbol, "value split range", budget));
        }
    }
    // The worklist takes the newest symbol first, so the order found depends on the layout of the
    // clauses. Sorting makes the result depend only on which ranges were reached.
    TW_TRY_STATUS(sort_unique(out, budget));
    return out;
}

}  // namespace tarnwick::encoded::named_classes::emission
