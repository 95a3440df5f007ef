// The collector algorithm, written once, and the traits of its seventeen
// kinds. The sort puts equal merge keys side by side and orders the digests
// within a key, so merging compares each item with the last record only and
// the digest lists come out ascending without a search.
#include "encoded/named_classes/handlers/collectors.hpp"

#include <span>

namespace tarnwick::encoded::named_classes::handlers {
namespace {

using std::strong_ordering;

// Orders by symbol first, with the plain operand before its negated form: (3, plain), (3,
// negated), (4, plain). A class and its complement end up side by side but never compare equal.
strong_ordering order(const ClassOperand& a, const ClassOperand& b) {
    if (auto c = a.symbol <=> b.symbol; c != 0) return c;
    return a.negated <=> b.negated;
}
// The same order for data ranges. These overloads stand above the templates below so that a plain
// call to `order` inside them finds the right one.
strong_ordering order(const DataRangeOperand& a, const DataRangeOperand& b) {
    if (auto c = a.symbol <=> b.symbol; c != 0) return c;
    return a.negated <=> b.negated;
}
// An absent value sorts before every present one, so the order is empty, 0, 5 and an empty
// optional is never taken for 0. Integers are compared directly because they have no `order`
// overload, and the choice is made at compile time.
template <class T>
strong_ordering order(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return a.has_value() ? strong_ordering::greater : strong_ordering::less;
    if (!a.has_value()) return strong_ordering::equal;
    if constexpr (std::is_integral_v<T>) return *a <=> *b;
    else return order(*a, *b);
}
// Element by element, a list that is a prefix of another first.
template <class T>
strong_ordering order_lists(std::span<const T> a, std::span<const T> b) {
    // Only the common length is compared element by element, and the sizes decide when that part
    // is equal. [1, 5] against [1, 5, 7] ties over two elements and comes first as 2 < 3, while
    // [2] against [1, 5, 7] is already decided at the first element.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        strong_ordering c = strong_ordering::equal;
        if constexpr (std::is_integral_v<T>) c = a[i] <=> b[i];
        else c = order(a[i], b[i]);
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}
// Digests are compared byte by byte from the front. Their order carries no meaning beyond giving a
// fixed sequence in which equal digests are neighbours.
strong_ordering order_digests(const Digest& a, const Digest& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// What a kind's traits give the algorithm:
// - `before(a, b)`: the order of the fields sorted before the digest;
// - `after(a, b)`: the order of the fields sorted after it;
// - `same_key(record, item)`: whether the item merges into the record;
// - `merge(record, item)`: what a merge keeps of the item besides its digest;
// - the owned bytes of a new record and the two growth-failure messages.
struct CollectorCharges {
    // Charged once for each new record, which includes its first digest. Each further digest that
    // a merge adds is charged separately by its own size.
    uint64_t record_bytes;
    std::string_view record_failure;
    std::string_view digest_failure;
};

// Kinds whose merge key is every field sorted before the digest and that
// keep nothing of a merged item but its digest.
struct PlainMerge {
    // A kind that declares its own `after` hides this one. For the others, items that agree in key
    // and digest are ties, and the stable sort leaves them in input order.
    static strong_ordering after(const auto&, const auto&) { return strong_ordering::equal; }
    template <class Content>
    static EncodedStatus merge(Content&, const Content&) {
        return {};
    }
};

// The digest is compared before the `after` fields on purpose. Take one edge with digest d2 and
// the flag off, and again with the smaller d1 and the flag on. Sorting by the flag first would put
// d2 before d1, and the provenance list of the merged record would no longer ascend.
template <class Traits, class Content>
strong_ordering item_order(const CompiledItem<Content>& a, const CompiledItem<Content>& b) {
    if (auto c = Traits::before(a.content, b.content); c != 0) return c;
    if (auto c = order_digests(a.provenance, b.provenance); c != 0) return c;
    return Traits::after(a.content, b.content);
}

// Sorts the items and folds each run of equal keys into one record with its digests. The result is
// sorted by key, and an empty input gives an empty list. An error ends the pass without a partial
// result, and the input is consumed either way.
template <class Traits, class Content>
EncodedResult<std::vector<CollectedRecord<Content>>> collect_items(std::vector<CompiledItem<Content>>&& pending,
                                                                   NamedClassBudget& budget) {
    std::vector<CompiledItem<Content>> items = std::move(pending);
    // The cost of the sort is charged from the item count before sorting, so a budget that cannot
    // pay for it stops the work first.
    TW_TRY_STATUS(charge_named_class_sort(budget, items.size()));
    // Stable, so that items no field of the order tells apart (disjoint
    // groups differing only in their guard identity) keep their input order.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return item_order<Traits>(a, b) < 0; });
    constexpr CollectorCharges charges = Traits::charges;
    std::vector<CollectedRecord<Content>> records;
    // At most one record per item: reserved once (capacity is not charged;
    // each record is), so records are not moved as the list grows.
    TW_TRY_STATUS(lib::reserve_exact(records, items.size(), charges.record_failure));
    for (CompiledItem<Content>& item : items) {
        // Every item is charged, whether it starts a record or merges into one.
        TW_TRY_STATUS(charge_named_class_work(budget));
        // Looking at the last record is enough only because equal keys are neighbours after the
        // sort. A new kind must keep to this: two items for which same_key holds must also compare
        // equal in `before`, or other items could come between them and the key would get two
        // records.
        if (!records.empty() && Traits::same_key(records.back().content, item.content)) {
            CollectedRecord<Content>& record = records.back();
            // The merge comes before the test for a repeated digest, because an item with a known
            // digest can still bring something new. If the same edge arrives twice from one axiom,
            // first with its generated flag off and then on, no digest is added but the record's
            // flag turns on.
            TW_TRY_STATUS(Traits::merge(record.content, item.content));
            // The digests of one key arrive in ascending order, so a repeat can only equal the
            // last one stored. The sequence d1, d1, d2 leaves [d1, d2].
            if (record.provenance.back() == item.provenance) continue;
            // Charge, reserve, then append: a refusal by the budget or the allocator leaves the
            // digest list as it was, and the append itself finds its room ready.
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, sizeof(Digest)));
            TW_TRY_STATUS(lib::reserve_one_more(record.provenance, charges.digest_failure));
            record.provenance.push_back(item.provenance);
            continue;
        }
        // This item starts a new record, either as the first of all or because its key differs
        // from the one before.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, charges.record_bytes));
        std::vector<Digest> digests;
        TW_TRY_STATUS(lib::reserve_exact(digests, 1, charges.digest_failure));
        digests.push_back(item.provenance);
        // The list already has room for one record per item, so it does not have to grow here. The
        // content is moved out of the item, which later steps do not read again, since they
        // compare with the record instead.
        TW_TRY_STATUS(lib::reserve_one_more(records, charges.record_failure));
        records.push_back(CollectedRecord<Content>{std::move(item.content), std::move(digests)});
    }
    return records;
}

// ---- The kinds ---------------------------------------------------------------------------

struct EdgeTraits {
    static constexpr CollectorCharges charges{72, "normalized named-class edge allocation failed",
                                              "named-class edge provenance allocation failed"};
    // Groups the edges by their left side, so all superclasses of one operand follow each other in
    // the result.
    static strong_ordering before(const NamedClassEdge& a, const NamedClassEdge& b) {
        if (auto c = order(a.sub, b.sub); c != 0) return c;
        return order(a.super, b.super);
    }
    // The flag is no part of the merge key. It only fixes the order of two items that share both
    // the edge and the digest.
    static strong_ordering after(const NamedClassEdge& a, const NamedClassEdge& b) { return a.generated <=> b.generated; }
    static bool same_key(const NamedClassEdge& r, const NamedClassEdge& i) { return r.sub == i.sub && r.super == i.super; }
    // A merged edge counts as generated as soon as one of its items was. The flag is never turned
    // off again, so the result does not depend on the order in which the items arrive.
    static EncodedStatus merge(NamedClassEdge& r, const NamedClassEdge& i) {
        r.generated = r.generated || i.generated;
        return {};
    }
};

struct ClassAssertionTraits : PlainMerge {
    static constexpr CollectorCharges charges{72, "normalized class-assertion allocation failed",
                                              "named class-assertion provenance allocation failed"};
    // An assertion and its negation for the same class and individual become neighbours, the plain
    // one first, but they remain separate records.
    static strong_ordering before(const ClassAssertion& a, const ClassAssertion& b) {
        if (auto c = a.class_symbol <=> b.class_symbol; c != 0) return c;
        if (auto c = a.individual <=> b.individual; c != 0) return c;
        return a.negated <=> b.negated;
    }
    static bool same_key(const ClassAssertion& r, const ClassAssertion& i) { return r == i; }
};

// Raised when two groups with the same members carry different guard identities.
EncodedError disjoint_guard_disagreement_error() {
    return lib::encoded_invariant_error("equivalent disjoint classes disagree on their guard identity");
}

struct DisjointTraits {
    static constexpr CollectorCharges charges{112, "normalized disjoint-class allocation failed",
                                              "disjoint-class provenance allocation failed"};
    // Member lists are compared position by position. [A, B] and [B, A] would count as different
    // groups, so the lists must reach this point in one fixed order for equal groups to meet.
    static strong_ordering before(const DisjointClasses& a, const DisjointClasses& b) {
        return order_lists<ClassOperand>(a.members, b.members);
    }
    // The guard identity is no part of the order.
    static strong_ordering after(const DisjointClasses&, const DisjointClasses&) { return strong_ordering::equal; }
    static bool same_key(const DisjointClasses& r, const DisjointClasses& i) { return r.members == i.members; }
    static EncodedStatus merge(DisjointClasses& r, const DisjointClasses& i) {
        // The guard identity is left out of the order and the key so that a conflict shows up
        // here. Were it part of the key, two groups with the same members and different guards
        // would quietly become two records. As it is, the whole normalization fails and neither
        // guard is preferred.
        if (r.guard_identity != i.guard_identity) return common::fail(disjoint_guard_disagreement_error());
        return {};
    }
};

struct HasKeyTraits : PlainMerge {
    static constexpr CollectorCharges charges{112, "normalized has-key allocation failed",
                                              "has-key provenance allocation failed"};
    // The object and data properties are compared as two separate lists, so object [1, 2] with
    // data [] stays apart from object [1] with data [2]. Within one class the second of these
    // sorts first, since [1] is a prefix of [1, 2].
    static strong_ordering before(const HasKey& a, const HasKey& b) {
        if (auto c = order(a.class_literal, b.class_literal); c != 0) return c;
        if (auto c = order_lists<uint32_t>(a.object_properties, b.object_properties); c != 0) return c;
        return order_lists<uint32_t>(a.data_properties, b.data_properties);
    }
    static bool same_key(const HasKey& r, const HasKey& i) { return r == i; }
};

// The pair carries an axiom digest in its content, besides the provenance digest of its item, and
// that digest takes part in the order. Nothing here exchanges the two individuals, so (a, b) and
// (b, a) sort as different pairs.
strong_ordering order_pairs(const IndividualPair& a, const IndividualPair& b) {
    if (auto c = a.first <=> b.first; c != 0) return c;
    if (auto c = a.second <=> b.second; c != 0) return c;
    return order_digests(a.axiom_digest, b.axiom_digest);
}

struct SameIndividualTraits : PlainMerge {
    static constexpr CollectorCharges charges{96, "normalized same-individual allocation failed",
                                              "same-individual provenance allocation failed"};
    static strong_ordering before(const IndividualPair& a, const IndividualPair& b) { return order_pairs(a, b); }
    static bool same_key(const IndividualPair& r, const IndividualPair& i) { return r == i; }
};

// Orders and merges pairs just as the same-individual kind does, and only the failure messages
// differ. The two kinds are collected in separate lists, so equal pairs of the two never meet.
struct DifferentIndividualsTraits : PlainMerge {
    static constexpr CollectorCharges charges{96, "normalized different-individual allocation failed",
                                              "different-individual provenance allocation failed"};
    static strong_ordering before(const IndividualPair& a, const IndividualPair& b) { return order_pairs(a, b); }
    static bool same_key(const IndividualPair& r, const IndividualPair& i) { return r == i; }
};

struct ObjectAssertionTraits : PlainMerge {
    static constexpr CollectorCharges charges{72, "normalized object-property assertion allocation failed",
                                              "object-property assertion provenance allocation failed"};
    // Ordering by property first keeps the assertions of one property together, and within it
    // those of one subject.
    static strong_ordering before(const ObjectPropertyAssertion& a, const ObjectPropertyAssertion& b) {
        if (auto c = a.property <=> b.property; c != 0) return c;
        if (auto c = a.subject <=> b.subject; c != 0) return c;
        return a.object <=> b.object;
    }
    static bool same_key(const ObjectPropertyAssertion& r, const ObjectPropertyAssertion& i) { return r == i; }
};

struct DataAssertionTraits : PlainMerge {
    static constexpr CollectorCharges charges{72, "normalized data-property assertion allocation failed",
                                              "data-property assertion provenance allocation failed"};
    // The source literal is compared before the data identity and both decide the order, so two
    // assertions with one data identity but different source literals are not neighbours by rule.
    static strong_ordering before(const DataPropertyAssertion& a, const DataPropertyAssertion& b) {
        if (auto c = a.property <=> b.property; c != 0) return c;
        if (auto c = a.individual <=> b.individual; c != 0) return c;
        if (auto c = a.source_literal <=> b.source_literal; c != 0) return c;
        return a.data_identity <=> b.data_identity;
    }
    static bool same_key(const DataPropertyAssertion& r, const DataPropertyAssertion& i) { return r == i; }
};

struct DataDomainTraits : PlainMerge {
    static constexpr CollectorCharges charges{72, "normalized data-property domain allocation failed",
                                              "data-property domain provenance allocation failed"};
    // The domains of one property follow each other, and a class literal comes directly before its
    // complement.
    static strong_ordering before(const DataPropertyDomain& a, const DataPropertyDomain& b) {
        if (auto c = a.property <=> b.property; c != 0) return c;
        return order(a.class_literal, b.class_literal);
    }
    static bool same_key(const DataPropertyDomain& r, const DataPropertyDomain& i) { return r == i; }
};

struct DataRangeTraits : PlainMerge {
    static constexpr CollectorCharges charges{72, "normalized data-property range allocation failed",
                                              "data-property range provenance allocation failed"};
    // Same scheme as for the domains, with the order of data-range operands for the second field.
    static strong_ordering before(const DataPropertyRange& a, const DataPropertyRange& b) {
        if (auto c = a.property <=> b.property; c != 0) return c;
        return order(a.range, b.range);
    }
    static bool same_key(const DataPropertyRange& r, const DataPropertyRange& i) { return r == i; }
};

// The part that clauses over class operands and over data ranges share; only the literal type
// differs. Clauses are compared literal by literal, so both sides must have gone through
// normalize_clause_sides first. Otherwise the bodies [2, 1] and [1, 2] would count as different
// and the same clause would be kept twice.
template <class Literal>
struct BooleanClauseTraits {
    static strong_ordering before(const BooleanClause<Literal>& a, const BooleanClause<Literal>& b) {
        if (auto c = order_lists<Literal>(a.body, b.body); c != 0) return c;
        return order_lists<Literal>(a.head, b.head);
    }
    static strong_ordering after(const BooleanClause<Literal>& a, const BooleanClause<Literal>& b) {
        return a.generated <=> b.generated;
    }
    static bool same_key(const BooleanClause<Literal>& r, const BooleanClause<Literal>& i) {
        return r.body == i.body && r.head == i.head;
    }
    // As with edges, one generated clause among the merged ones marks the record as generated, and
    // the flag stays out of the key.
    static EncodedStatus merge(BooleanClause<Literal>& r, const BooleanClause<Literal>& i) {
        r.generated = r.generated || i.generated;
        return {};
    }
};
// Besides the collector's charges, a Boolean kind supplies the two messages that
// normalize_clause_sides reports, so its errors tell class clauses from data clauses.
struct GeneratedBooleanTraits : BooleanClauseTraits<ClassOperand> {
    static constexpr CollectorCharges charges{112, "normalized Boolean clause allocation failed",
                                              "generated Boolean provenance allocation failed"};
    static constexpr std::string_view sort_overflow = "generated Boolean sort work overflowed";
    static constexpr std::string_view lost_side = "generated Boolean clause lost one of its sides";
};
// The data-range counterpart, with the same charge per record and messages of its own.
struct DataBooleanTraits : BooleanClauseTraits<DataRangeOperand> {
    static constexpr CollectorCharges charges{112, "normalized data Boolean clause allocation failed",
                                              "data Boolean provenance allocation failed"};
    static constexpr std::string_view sort_overflow = "data Boolean sort work overflowed";
    static constexpr std::string_view lost_side = "data Boolean clause lost one of its sides";
};

struct ObjectConstraintTraits : PlainMerge {
    static constexpr CollectorCharges charges{88, "normalized object-property constraint allocation failed",
                                              "object-property constraint provenance allocation failed"};
    // The cardinality is optional, and an absent one sorts before every number. A constraint
    // without a cardinality is therefore kept distinct from one with cardinality 0.
    static strong_ordering before(const ObjectPropertyConstraint& a, const ObjectPropertyConstraint& b) {
        if (auto c = a.kind <=> b.kind; c != 0) return c;
        if (auto c = a.role <=> b.role; c != 0) return c;
        if (auto c = order(a.subject, b.subject); c != 0) return c;
        if (auto c = order(a.filler, b.filler); c != 0) return c;
        return order(a.cardinality, b.cardinality);
    }
    // Hides the `after` inherited from PlainMerge, so that items equal in constraint and digest
    // still have a fixed order by their flag.
    static strong_ordering after(const ObjectPropertyConstraint& a, const ObjectPropertyConstraint& b) {
        return a.generated <=> b.generated;
    }
    static bool same_key(const ObjectPropertyConstraint& r, const ObjectPropertyConstraint& i) { return r == i; }
};

struct DataConstraintTraits : PlainMerge {
    static constexpr CollectorCharges charges{88, "normalized data-quantifier constraint allocation failed",
                                              "data-quantifier constraint provenance allocation failed"};
    // The same sequence of fields as for object constraints, with the data property in the place
    // of the role.
    static strong_ordering before(const DataQuantifierConstraint& a, const DataQuantifierConstraint& b) {
        if (auto c = a.kind <=> b.kind; c != 0) return c;
        if (auto c = a.property <=> b.property; c != 0) return c;
        if (auto c = order(a.subject, b.subject); c != 0) return c;
        if (auto c = order(a.filler, b.filler); c != 0) return c;
        return order(a.cardinality, b.cardinality);
    }
    static strong_ordering after(const DataQuantifierConstraint& a, const DataQuantifierConstraint& b) {
        return a.generated <=> b.generated;
    }
    static bool same_key(const DataQuantifierConstraint& r, const DataQuantifierConstraint& i) { return r == i; }
};

struct FunctionalDataTraits : PlainMerge {
    static constexpr CollectorCharges charges{64, "normalized functional data-property allocation failed",
                                              "functional data-property provenance allocation failed"};
    // The property is the only field in the order, so the axioms that state the same property as
    // functional are neighbours and their digests gather in one record.
    static strong_ordering before(const FunctionalDataProperty& a, const FunctionalDataProperty& b) {
        return a.property <=> b.property;
    }
    static bool same_key(const FunctionalDataProperty& r, const FunctionalDataProperty& i) { return r == i; }
};

struct DatatypeDefinitionTraits : PlainMerge {
    static constexpr CollectorCharges charges{72, "normalized datatype-definition allocation failed",
                                              "datatype-definition provenance allocation failed"};
    // The two sides are compared in their stored order and are not exchanged here, so a definition
    // and its mirror image sort as different items.
    static strong_ordering before(const DatatypeDefinition& a, const DatatypeDefinition& b) {
        if (auto c = order(a.first, b.first); c != 0) return c;
        return order(a.second, b.second);
    }
    static bool same_key(const DatatypeDefinition& r, const DatatypeDefinition& i) { return r == i; }
};

struct CharacteristicTraits : PlainMerge {
    static constexpr CollectorCharges charges{64, "normalized object-property characteristic allocation failed",
                                              "object-property characteristic provenance allocation failed"};
    // Characteristics are grouped by kind and then by role, so one role can occur once under each
    // kind.
    static strong_ordering before(const ObjectPropertyCharacteristic& a, const ObjectPropertyCharacteristic& b) {
        if (auto c = a.kind <=> b.kind; c != 0) return c;
        return a.role <=> b.role;
    }
    static bool same_key(const ObjectPropertyCharacteristic& r, const ObjectPropertyCharacteristic& i) { return r == i; }
};

// A Boolean clause's sides, sorted with repeats dropped before the clauses
// themselves are sorted: s(a) + s(b) work units per clause first.
template <class Traits, class Literal>
EncodedStatus normalize_clause_sides(std::vector<CompiledItem<BooleanClause<Literal>>>& items,
                                     NamedClassBudget& budget) {
    for (CompiledItem<BooleanClause<Literal>>& item : items) {
        // The cost covers both sides and is charged before either is sorted. The sum is checked
        // because a wrapped total would charge far too little.
        uint64_t units = 0;
        if (__builtin_add_overflow(lib::sort_work_units(item.content.body.size()),
                                   lib::sort_work_units(item.content.head.size()), &units))
            return common::fail(lib::encoded_resource_limit_error(Traits::sort_overflow));
        TW_TRY_STATUS(charge_named_class_work_units(budget, units));
        // The pointers let one loop body treat both sides in place, without copying the lists.
        for (std::vector<Literal>* side : {&item.content.body, &item.content.head}) {
            auto less = [](const Literal& a, const Literal& b) { return order(a, b) < 0; };
            // Sorting has to come first, as std::unique removes only neighbouring repeats. The
            // side [4, 2, 4] becomes [2, 4, 4] and then [2, 4]. A literal and its complement are
            // different operands, so both are kept.
            std::sort(side->begin(), side->end(), less);
            side->erase(std::unique(side->begin(), side->end()), side->end());
            // Dropping repeats never empties a list that had a literal, so this catches a clause
            // that arrived with an empty body or head.
            if (side->empty()) return common::fail(lib::encoded_invariant_error(Traits::lost_side));
        }
    }
    return {};
}

}  // namespace

EncodedResult<std::vector<NamedClassEdgeRecord>> normalize_named_class_edges(
    std::vector<CompiledNamedClassEdge> items, NamedClassBudget& budget) {
    // The traits argument is all that sets these entry points apart. The items are taken by value
    // and moved on, so a caller that still needs its list must pass a copy.
    return collect_items<EdgeTraits>(std::move(items), budget);
}
EncodedResult<std::vector<ClassAssertionRecord>> normalize_class_assertions(
    std::vector<CompiledClassAssertion> items, NamedClassBudget& budget) {
    return collect_items<ClassAssertionTraits>(std::move(items), budget);
}
EncodedResult<std::vector<DisjointClassesRecord>> normalize_disjoint_classes(
    std::vector<CompiledDisjointClasses> items, NamedClassBudget& budget) {
    // Unlike most kinds, this one can fail on the content itself, when equal groups disagree about
    // their guard.
    return collect_items<DisjointTraits>(std::move(items), budget);
}
EncodedResult<std::vector<HasKeyRecord>> normalize_has_keys(std::vector<CompiledHasKey> items,
                                                            NamedClassBudget& budget) {
    return collect_items<HasKeyTraits>(std::move(items), budget);
}
EncodedResult<std::vector<SameIndividualRecord>> normalize_same_individuals(
    std::vector<CompiledSameIndividual> items, NamedClassBudget& budget) {
    // Same and different individuals share one content type, so the choice of traits in these two
    // functions decides which messages a failure carries.
    return collect_items<SameIndividualTraits>(std::move(items), budget);
}
EncodedResult<std::vector<DifferentIndividualsRecord>> normalize_different_individuals(
    std::vector<CompiledDifferentIndividuals> items, NamedClassBudget& budget) {
    return collect_items<DifferentIndividualsTraits>(std::move(items), budget);
}
EncodedResult<std::vector<ObjectPropertyAssertionRecord>> normalize_object_property_assertions(
    std::vector<CompiledObjectPropertyAssertion> items, NamedClassBudget& budget) {
    return collect_items<ObjectAssertionTraits>(std::move(items), budget);
}
EncodedResult<std::vector<DataPropertyAssertionRecord>> normalize_data_property_assertions(
    std::vector<CompiledDataPropertyAssertion> items, NamedClassBudget& budget) {
    return collect_items<DataAssertionTraits>(std::move(items), budget);
}
EncodedResult<std::vector<DataPropertyDomainRecord>> normalize_data_property_domains(
    std::vector<CompiledDataPropertyDomain> items, NamedClassBudget& budget) {
    return collect_items<DataDomainTraits>(std::move(items), budget);
}
EncodedResult<std::vector<DataPropertyRangeRecord>> normalize_data_property_ranges(
    std::vector<CompiledDataPropertyRange> items, NamedClassBudget& budget) {
    return collect_items<DataRangeTraits>(std::move(items), budget);
}
EncodedResult<std::vector<GeneratedBooleanClauseRecord>> normalize_generated_boolean_clauses(
    std::vector<CompiledGeneratedBooleanClause> items, NamedClassBudget& budget) {
    // The sides must be in order before the clauses are collected, because the sort and the merge
    // compare them as lists.
    TW_TRY_STATUS(normalize_clause_sides<GeneratedBooleanTraits>(items, budget));
    return collect_items<GeneratedBooleanTraits>(std::move(items), budget);
}
EncodedResult<std::vector<DataBooleanClauseRecord>> normalize_data_boolean_clauses(
    std::vector<data_ranges::DataBooleanClause> clauses, NamedClassBudget& budget) {
    // The pushed clauses carry their digest beside their sides; the move
    // into items is a change of layout, paid for when they were pushed.
    std::vector<CompiledItem<BooleanClause<DataRangeOperand>>> items;
    // Room for all clauses is reserved at once, so the loop below does not reallocate. No budget
    // charge is made for the change of layout, only for the work and the records that follow.
    TW_TRY_STATUS(lib::reserve_exact(items, clauses.size(), DataBooleanTraits::charges.record_failure));
    for (data_ranges::DataBooleanClause& clause : clauses)
        items.push_back({{std::move(clause.body), std::move(clause.head), clause.generated}, clause.provenance});
    // The literals now belong to `items`. Clearing the list removes the emptied clauses, so
    // nothing below can read them by mistake.
    clauses = {};
    // Works in place on `items`, so the same list, with its sides in order, goes to the collector
    // next.
    TW_TRY_STATUS(normalize_clause_sides<DataBooleanTraits>(items, budget));
    return collect_items<DataBooleanTraits>(std::move(items), budget);
}
EncodedResult<std::vector<ObjectPropertyConstraintRecord>> normalize_object_property_constraints(
    std::vector<CompiledObjectPropertyConstraint> items, NamedClassBudget& budget) {
    return collect_items<ObjectConstraintTraits>(std::move(items), budget);
}
EncodedResult<std::vector<DataQuantifierConstraintRecord>> normalize_data_quantifier_constraints(
    std::vector<CompiledDataQuantifierConstraint> items, NamedClassBudget& budget) {
    return collect_items<DataConstraintTraits>(std::move(items), budget);
}
EncodedResult<std::vector<FunctionalDataPropertyRecord>> normalize_functional_data_properties(
    std::vector<CompiledFunctionalDataProperty> items, NamedClassBudget& budget) {
    return collect_items<FunctionalDataTraits>(std::move(items), budget);
}
EncodedResult<std::vector<DatatypeDefinitionRecord>> normalize_datatype_definitions(
    std::vector<CompiledDatatypeDefinition> items, NamedClassBudget& budget) {
    return collect_items<DatatypeDefinitionTraits>(std::move(items), budget);
}
EncodedResult<std::vector<ObjectPropertyCharacteristicRecord>> normalize_object_property_characteristics(
    std::vector<CompiledObjectPropertyCharacteristic> items, NamedClassBudget& budget) {
    return collect_items<CharacteristicTraits>(std::move(items), budget);
}

// Appends an edge unless it holds in every interpretation. The dropped forms are owl:Nothing ⊑ X,
// X ⊑ owl:Thing and X ⊑ X. Dropping one returns success and charges nothing, so the caller cannot
// tell it from an edge that was stored.
EncodedStatus push_named_class_edge(std::vector<CompiledNamedClassEdge>& edges, CompiledNamedClassEdge edge,
                                    uint32_t thing_id, uint32_t nothing_id, NamedClassBudget& budget) {
    const NamedClassEdge& e = edge.content;
    // The negation matters: the complement of owl:Nothing on the left makes X cover everything,
    // which is a real statement and is kept.
    const bool from_nothing = e.sub.symbol == nothing_id && !e.sub.negated;
    // In the same way, an edge into the complement of owl:Thing says that its left side is empty,
    // so it must not be dropped.
    const bool to_thing = e.super.symbol == thing_id && !e.super.negated;
    if (from_nothing || to_thing || e.sub == e.super) return {};
    // Only an edge that is stored gets charged. Charge and reservation both come before the
    // append, so if either fails the list is unchanged.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 44));
    TW_TRY_STATUS(lib::reserve_one_more(edges, "named-class edge allocation failed"));
    edges.push_back(std::move(edge));
    return {};
}

}  // namespace tarnwick::encoded::named_classes::handlers
