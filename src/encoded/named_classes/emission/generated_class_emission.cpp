/*
 * Turns generated class definitions into pending edges, Boolean clauses and role constraints, with
 * the polarity of a definition deciding which side of an axiom its generated class stands on. The
 * minimum twins are collected once over the whole definition list; after that a restriction goes
 * through the restriction emitter and then the twin step, while other definitions go through the
 * Boolean emitter. An axiom is repeated for each provenance digest of its definition, so that
 * every item carries exactly one digest. A definition whose fields do not fit its form is refused
 * before any of its own items is appended. The item lists and the budget are shared by all the
 * steps, and a failed charge or allocation ends the run through the returned status.
 */
#include "encoded/named_classes/emission/generated_class_emission.hpp"

#include <algorithm>

namespace tarnwick::encoded::named_classes::emission::detail {

using handlers::CompiledDataQuantifierConstraint;
using handlers::CompiledNamedClassEdge;
using handlers::CompiledObjectPropertyConstraint;
using handlers::DataConstraintKind;
using handlers::DataQuantifierConstraint;
using handlers::NamedClassEdge;
using handlers::ObjectConstraintKind;
using handlers::ObjectPropertyConstraint;

namespace {

// The argument fills the middle of the message: "object-self" gives "generated object-self
// definition changed before emission". The restriction branches return it when a definition
// carries fields of more than one form, or lacks its operand or provenance.
EncodedError changed(std::string_view what) {
    return lib::encoded_invariant_error("generated " + std::string(what) + " definition changed before emission");
}

// Any polarity other than positive is treated as the negative reading throughout this code.
bool positive(const GeneratedClassDefinition& d) { return d.polarity == DefinitionPolarity::positive; }

// Serves both the object and the data constraint kinds, so the two families choose their codes by
// the same rule.
template <class Kind>
Kind by_polarity(const GeneratedClassDefinition& d, Kind positive_kind, Kind negative_kind) {
    return positive(d) ? positive_kind : negative_kind;
}

// An at-least fact is only ever made by a head, never found by counting
// successors, so a minimum read as "Q(n) -> G" misses the elements that
// merely happen to have n fillers. Its contrapositive, "not G has at most
// n - 1 fillers", counts them. Object and data minimums alike.
template <class Kind>
void count_minimum_on_the_left(Kind& kind, ClassOperand& subject, uint32_t& cardinality) {
    // With n = 3 and a plain G, the three changes below give "not G has at most 2 fillers". A
    // count of 1 keeps its at-least form, and a count of 0 must not get past this test, since
    // subtracting one from it would wrap around.
    if (kind != Kind::at_least_negative || cardinality < 2) return;
    kind = Kind::at_most_positive;
    // Toggled rather than set, so a subject that arrives negated comes out plain.
    subject.negated = !subject.negated;
    cardinality -= 1;
}

// A minimum read on the left at count n >= 2 (the shape
// count_minimum_on_the_left rewrites).
bool counted_on_the_left(const GeneratedClassDefinition& d) {
    // This test has to select the same definitions as the rewrite above: negative reading, not an
    // at-most, count of at least 2. If the two drift apart, twin edges are emitted for minimums
    // that were not rewritten, or are missing for some that were.
    if (positive(d)) return false;
    if (d.object_cardinality) return !d.object_cardinality->at_most && d.object_cardinality->cardinality >= 2;
    if (d.data_cardinality) return !d.data_cardinality->at_most && d.data_cardinality->cardinality >= 2;
    return false;
}

// Counts of 0 and 1 are let in as well. They do no harm among the twins, because a twin is used
// only when its key equals that of a minimum counted on the left.
bool told_minimum(const GeneratedClassDefinition& d) {
    if (!positive(d)) return false;
    if (d.object_cardinality) return !d.object_cardinality->at_most;
    if (d.data_cardinality) return !d.data_cardinality->at_most;
    return false;
}

// Compares keys and ignores polarity, so the two readings of one expression are equivalent under
// this order. The twin lookup relies on that.
bool key_less(const GeneratedClassDefinition* a, const GeneratedClassDefinition* b) { return a->key < b->key; }

}  // namespace

// The result holds pointers into `definitions`, which must therefore stay alive and unmoved while
// the twins are in use.
EncodedResult<std::vector<const GeneratedClassDefinition*>> counted_minimum_twins(
    const GeneratedClassDefinitions& definitions, NamedClassBudget& budget) {
    std::vector<const GeneratedClassDefinition*> twins;
    // Without a minimum counted on the left no twin can be asked for, so nothing is charged,
    // allocated or sorted.
    if (std::none_of(definitions.begin(), definitions.end(), counted_on_the_left)) return twins;
    // Counted first so that the exact size can be charged and reserved; the pushes below then stay
    // within that room.
    const auto told = static_cast<uint64_t>(std::count_if(definitions.begin(), definitions.end(), told_minimum));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, told * sizeof(const GeneratedClassDefinition*)));
    TW_TRY_STATUS(lib::reserve_exact(twins, told, "generated counted-minimum twin allocation failed"));
    for (const GeneratedClassDefinition& d : definitions)
        if (told_minimum(d)) twins.push_back(&d);
    TW_TRY_STATUS(charge_named_class_sort(budget, twins.size()));
    // The binary search in emit_counted_minimum_twin needs this order, with the same comparison.
    std::sort(twins.begin(), twins.end(), key_less);
    return twins;
}

// Where an element is told it has n fillers (the positive reading's at-least
// fact), the class the count implies holds outright: without this edge the
// element would still split on that class, and the complement's at-most
// could only clash after merging its fillers every way it can.
EncodedStatus emit_counted_minimum_twin(const GeneratedClassDefinition& d, ClassOperand generated,
                                        std::span<const rules::SymbolValue> class_expressions,
                                        const GeneratedClassDefinitions& definitions,
                                        std::span<const GeneratedClassDefinition* const> twins,
                                        GeneratedDefinitionItems& items, NamedClassBudget& budget) {
    if (!counted_on_the_left(d)) return {};
    // The probe is the negative definition itself; it can be compared with the positive ones
    // because only the keys are looked at.
    auto found = std::lower_bound(twins.begin(), twins.end(), &d, key_less);
    // The search yields the first key that is not smaller, which may belong to another expression:
    // with twins k2 and k5, a probe for k3 lands on k5 and is turned away here. Having no twin is
    // normal and not an error.
    if (found == twins.end() || !((*found)->key == d.key)) return {};
    TW_TRY_ASSIGN(ClassOperand told, domains::generated_class_operand(class_expressions, **found, definitions, budget));
    // If P is below "at least 3 fillers" and that is below G, then P is below G. The edges carry
    // the digests of the negative definition, not those of the twin.
    for (const Digest& digest : d.provenance)
        TW_TRY_STATUS(append_generated_edge(items.edges, told, generated, digest,
                                            "generated counted-minimum edge allocation failed", budget));
    return {};
}

EncodedStatus append_generated_edge(std::vector<CompiledNamedClassEdge>& edges, ClassOperand sub, ClassOperand super,
                                    const Digest& digest, std::string_view failed, NamedClassBudget& budget) {
    // The charge comes before the allocation, so a spent budget stops the append with the list
    // unchanged. If the reservation then fails, the list is unchanged too, but the charge is not
    // given back here.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kPendingEdgeBytes));
    TW_TRY_STATUS(lib::reserve_one_more(edges, failed));
    edges.push_back(CompiledNamedClassEdge{NamedClassEdge{sub, super, true}, digest});
    return {};
}

// The branches are tried in a fixed order and each returns, so a guard needs to rule out only the
// forms tested after it. The caller resolves operands for a restriction only when there is exactly
// one, which is why the guards on `d.operands` must pass before `operands[0]` is read.
EncodedStatus emit_restriction_definition(const GeneratedClassDefinition& d, ClassOperand generated,
                                          std::span<const ClassOperand> operands, const rules::SymbolDomain& data_ranges,
                                          GeneratedDefinitionItems& items, NamedClassBudget& budget) {
    using OK = ObjectConstraintKind;
    using DK = DataConstraintKind;
    // Covers the two data forms only; data seeds are a separate field, and the object branches
    // test them on their own.
    const bool no_data = !d.data_quantifier && !d.data_cardinality;
    if (d.object_self) {
        if (d.is_complement || !d.operands.empty() || d.object_quantifier || d.object_cardinality || !no_data ||
            !d.data_seeds.empty() || d.provenance.empty())
            return common::fail(changed("object-self"));
        for (const Digest& digest : d.provenance) {
            // A self restriction has neither filler nor count, hence the two empty optionals. The
            // constraint is built anew for each digest because the append moves it away.
            ObjectPropertyConstraint c{by_polarity(d, OK::self_positive, OK::self_negative), *d.object_self, generated,
                                       std::nullopt, std::nullopt, true};
            TW_TRY_STATUS(append_generated_constraint(items.object_constraints,
                                                      CompiledObjectPropertyConstraint{std::move(c), digest},
                                                      "generated object-self clause allocation failed", budget));
        }
        return {};
    }
    if (d.object_quantifier) {
        if (d.is_complement || d.object_cardinality || !no_data || !d.data_seeds.empty() || d.operands.size() != 1 ||
            d.provenance.empty())
            return common::fail(changed("object-quantifier"));
        ClassOperand filler = operands[0];
        const bool universal = d.object_quantifier->universal;
        // The inequality acts as an exclusive or: the positive reading keeps the filler's sign and
        // the negative one flips it. "All R-successors are in C" being below G means that an
        // element outside G has some R-successor in not C, so a plain C becomes negated here. An
        // existential filler keeps its sign in both readings.
        if (universal) filler.negated = filler.negated != !positive(d);
        const OK kind = universal ? by_polarity(d, OK::all_positive, OK::all_negative)
                                  : by_polarity(d, OK::some_positive, OK::some_negative);
        for (const Digest& digest : d.provenance) {
            ObjectPropertyConstraint c{kind, d.object_quantifier->role_id, generated, filler, std::nullopt, true};
            TW_TRY_STATUS(append_generated_constraint(items.object_constraints,
                                                      CompiledObjectPropertyConstraint{std::move(c), digest},
                                                      "generated object-quantifier clause allocation failed", budget));
        }
        return {};
    }
    if (d.object_cardinality) {
        if (d.is_complement || !no_data || !d.data_seeds.empty() || d.operands.size() != 1 || d.provenance.empty())
            return common::fail(changed("object-cardinality"));
        OK kind = d.object_cardinality->at_most ? by_polarity(d, OK::at_most_positive, OK::at_most_negative)
                                                : by_polarity(d, OK::at_least_positive, OK::at_least_negative);
        ClassOperand subject = generated;
        uint32_t cardinality = d.object_cardinality->cardinality;
        // Kind, subject and count change together, so this has to run before the loop that copies
        // them into the constraints. Maximums and positive minimums pass through unchanged.
        count_minimum_on_the_left(kind, subject, cardinality);
        for (const Digest& digest : d.provenance) {
            ObjectPropertyConstraint c{kind, d.object_cardinality->role_id, subject, operands[0], cardinality, true};
            TW_TRY_STATUS(append_generated_constraint(items.object_constraints,
                                                      CompiledObjectPropertyConstraint{std::move(c), digest},
                                                      "generated object-cardinality clause allocation failed", budget));
        }
        return {};
    }
    if (d.data_quantifier) {
        // Data seeds are not refused here, unlike in the object branches.
        if (d.is_complement || d.data_cardinality || !d.operands.empty() || d.provenance.empty())
            return common::fail(changed("data-quantifier"));
        // Resolved once, ahead of the loop, so a range that cannot be assigned fails before this
        // definition has appended anything.
        TW_TRY_ASSIGN(DataRangeOperand filler, assign_data_range_definition(data_ranges, d.data_quantifier->range_key,
                                                                            d.data_quantifier->range_negated, budget));
        const bool universal = d.data_quantifier->universal;
        // Same sign rule as for object universals: the filler is flipped only in the negative
        // reading.
        if (universal) filler.negated = filler.negated != !positive(d);
        const DK kind = universal ? by_polarity(d, DK::all_positive, DK::all_negative)
                                  : by_polarity(d, DK::some_positive, DK::some_negative);
        for (const Digest& digest : d.provenance) {
            DataQuantifierConstraint c{kind, d.data_quantifier->data_property_id, generated, filler, std::nullopt, true};
            TW_TRY_STATUS(append_generated_constraint(items.data_constraints,
                                                      CompiledDataQuantifierConstraint{std::move(c), digest},
                                                      "generated data-quantifier clause allocation failed", budget));
        }
        return {};
    }
    // A data cardinality keeps its range's own data-range seeds.
    if (d.is_complement || !d.operands.empty() || d.provenance.empty())
        return common::fail(changed("data-cardinality"));
    // The caller comes here only when one of the five restriction fields is set. The four others
    // have returned by now, so the data cardinality is present.
    TW_TRY_ASSIGN(DataRangeOperand filler, assign_data_range_definition(data_ranges, d.data_cardinality->range_key,
                                                                        d.data_cardinality->range_negated, budget));
    DK kind = d.data_cardinality->at_most ? by_polarity(d, DK::at_most_positive, DK::at_most_negative)
                                          : by_polarity(d, DK::at_least_positive, DK::at_least_negative);
    ClassOperand subject = generated;
    uint32_t cardinality = d.data_cardinality->cardinality;
    // A data minimum of 2 in the negative reading becomes "not G has at most 1 value in the
    // range"; the range operand itself is not negated.
    count_minimum_on_the_left(kind, subject, cardinality);
    for (const Digest& digest : d.provenance) {
        DataQuantifierConstraint c{kind, d.data_cardinality->data_property_id, subject, filler, cardinality, true};
        TW_TRY_STATUS(append_generated_constraint(items.data_constraints,
                                                  CompiledDataQuantifierConstraint{std::move(c), digest},
                                                  "generated data-cardinality clause allocation failed", budget));
    }
    return {};
}

EncodedStatus emit_boolean_definition(const GeneratedClassDefinition& d, ClassOperand generated,
                                      std::vector<ClassOperand>& operands, GeneratedDefinitionItems& items,
                                      NamedClassBudget& budget) {
    if (d.is_complement) {
        if (operands.size() != 1 || d.provenance.empty())
            return common::fail(lib::encoded_invariant_error("generated class complement lost its operand or provenance"));
        for (const Digest& digest : d.provenance) {
            // The operand enters with the sign it was resolved with; only the direction of the
            // edge depends on the reading.
            const ClassOperand sub = positive(d) ? generated : operands[0];
            const ClassOperand super = positive(d) ? operands[0] : generated;
            TW_TRY_STATUS(append_generated_edge(items.edges, sub, super, digest,
                                                "generated class complement edge allocation failed", budget));
        }
        return {};
    }
    if (operands.size() < 2 || !d.data_seeds.empty() || d.provenance.empty())
        return common::fail(lib::encoded_invariant_error("generated Boolean definition lost operands or provenance"));
    for (const Digest& digest : d.provenance) {
        // True for a positive intersection and a negative union, which split into independent
        // edges. The other two cases need all operands in a single clause. With 3 operands and 2
        // digests that makes 6 edges here, against 2 clauses below.
        if (d.is_intersection == positive(d)) {
            // G ⊑ C for every conjunct, or C ⊑ G for every disjunct.
            for (const ClassOperand& operand : operands) {
                const ClassOperand sub = positive(d) ? generated : operand;
                const ClassOperand super = positive(d) ? operand : generated;
                TW_TRY_STATUS(append_generated_edge(items.edges, sub, super, digest,
                                                    d.is_intersection ? "generated intersection edge allocation failed"
                                                                      : "generated union edge allocation failed",
                                                    budget));
            }
            continue;
        }
        // Copied for each digest because the clause takes its lists over, while `operands` is
        // still needed for the next one.
        std::vector<ClassOperand> side;
        TW_TRY_STATUS(lib::guard_allocation("generated definition literal allocation failed",
                                            [&] { side.assign(operands.begin(), operands.end()); }));
        std::vector<ClassOperand> one;
        TW_TRY_STATUS(lib::push_or_fail(one, generated, "generated definition literal allocation failed"));
        // The first list is the body and the second the head. A positive union gives G -> C1 or
        // C2; a negative intersection gives C1 and C2 -> G.
        if (positive(d))
            TW_TRY_STATUS(push_generated_boolean_clause(items.boolean_clauses, std::move(one), std::move(side), digest, budget));
        else
            TW_TRY_STATUS(push_generated_boolean_clause(items.boolean_clauses, std::move(side), std::move(one), digest, budget));
    }
    return {};
}

}  // namespace tarnwick::encoded::named_classes::emission::detail
