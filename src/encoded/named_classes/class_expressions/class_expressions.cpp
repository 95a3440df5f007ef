// The restriction terms and cardinality rewrites of the class-expression
// compiler, which read nothing of the document, and the byte-view
// instantiations of the compilers, the class-bearing roots pass and the
// normalized reachability walk; the item view's are compiled at the Python
// boundary.
#include "encoded/named_classes/class_expressions/class_expressions.hpp"

#include "encoded/named_classes/class_expressions/class_bearing_roots.hpp"
#include "encoded/named_classes/class_expressions/normalized_reachability.hpp"
#include "encoded/named_classes/data_ranges/recursive_data_ranges.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

namespace {

// Turns restrictions into normalized terms in two stages. The shape functions first rewrite a
// bound, its direction and a possible negation into a quantifier or a cardinality, so that
// equivalent forms such as "at least one" and "some" meet in one shape. The term functions then
// join a shape with a property key and a filler or data range, derive the structural key from
// those parts and charge the budget. The encoded bytes of a number travel inside its cardinality
// shape, reused where the number is unchanged and encoded afresh where it moves by one.
EncodedResult<RestrictionShape> cardinality_shape(uint32_t n, bool at_most, StructuralKey&& scalar) {
    return RestrictionShape(CardinalityShape{std::move(scalar), n, at_most});
}

// For numbers whose bytes are not at hand. The same n goes into the encoding and the record, so
// the two agree; encoding draws on the budget and can fail.
EncodedResult<RestrictionShape> encoded_cardinality_shape(uint32_t n, bool at_most, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(StructuralKey bytes, encode_cardinality_scalar(n, budget));
    return cardinality_shape(n, at_most, std::move(bytes));
}

}  // namespace

EncodedResult<NormalizedClassTerm> object_restriction_term(StructuralKey&& role_key, uint32_t role_id,
                                                           RestrictionShape&& shape, NormalizedClassTerm&& filler,
                                                           NamedClassBudget& budget) {
    // A filler box allocates even when empty, so every record that holds
    // one is made inside the allocation guard, with the filler moved in.
    constexpr std::string_view failure = "class-expression filler allocation failed";
    // Refers into the filler, so the filler may be moved into its box only after the key has been
    // built from this reference.
    const StructuralKey& filler_key = class_expression_operand_slice(filler);
    std::optional<NormalizedClassTerm> term;
    if (const auto* quantifier = std::get_if<QuantifierShape>(&shape)) {
        TW_TRY_ASSIGN(StructuralKey key, object_quantifier_key(quantifier->universal, role_key, filler_key, budget));
        // Charged before the guarded allocation, so a refused budget returns without building the
        // term.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 256));
        TW_TRY_STATUS(lib::guard_allocation(failure, [&] {
            term.emplace(ObjectQuantifierTerm{std::move(role_key), std::move(key), TermBox(std::move(filler)), role_id,
                                              quantifier->universal});
        }));
        return std::move(*term);
    }
    auto& cardinality = std::get<CardinalityShape>(shape);
    // The shape knows only a lower or an upper bound. An exact cardinality reaches this point as
    // two separate shapes, one for each tag.
    TW_TRY_ASSIGN(StructuralKey key, object_cardinality_key(cardinality.at_most ? NodeTag::ObjectMaxCardinality
                                                                                : NodeTag::ObjectMinCardinality,
                                                            cardinality.cardinality, role_key, filler_key, budget));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 288));
    TW_TRY_STATUS(lib::guard_allocation(failure, [&] {
        // The number's bytes and the role key were read for the structural key above, so they can
        // be given away only now.
        term.emplace(ObjectCardinalityTerm{std::move(cardinality.cardinality), std::move(role_key), std::move(key),
                                           TermBox(std::move(filler)), cardinality.n, role_id, cardinality.at_most});
    }));
    return std::move(*term);
}

// Follows the same order as the object form: key first, then the charge, then the moves. The range
// is moved into the term directly and not boxed.
EncodedResult<NormalizedClassTerm> data_restriction_term(StructuralKey&& property_key, uint32_t data_property_id,
                                                         RestrictionShape&& shape, CompiledDataRange&& range,
                                                         NamedClassBudget& budget) {
    if (const auto* quantifier = std::get_if<QuantifierShape>(&shape)) {
        DataQuantifierTerm term;
        // Built while the property key and the range are still intact, since both are moved into
        // the term below.
        TW_TRY_ASSIGN(term.key, data_quantifier_key(quantifier->universal, property_key, range.structural_key(), budget));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 160));
        term.property_key = std::move(property_key);
        term.range = std::move(range);
        term.data_property_id = data_property_id;
        term.universal = quantifier->universal;
        return NormalizedClassTerm(std::move(term));
    }
    auto& cardinality = std::get<CardinalityShape>(shape);
    DataCardinalityTerm term;
    TW_TRY_ASSIGN(term.key, data_cardinality_key(cardinality.at_most ? NodeTag::DataMaxCardinality
                                                                     : NodeTag::DataMinCardinality,
                                                 cardinality.cardinality, property_key, range.structural_key(),
                                                 budget));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 192));
    // These moves empty the inputs of the key, so they must stay after the call that builds it.
    term.cardinality = std::move(cardinality.cardinality);
    term.property_key = std::move(property_key);
    term.range = std::move(range);
    term.n = cardinality.n;
    term.data_property_id = data_property_id;
    term.at_most = cardinality.at_most;
    return NormalizedClassTerm(std::move(term));
}

// An empty optional means that there is no restriction to build. The scalar must already encode n,
// because it is used unchanged when the bound is kept; quantifier results and shifted bounds leave
// it unused.
EncodedResult<std::optional<RestrictionShape>> min_max_cardinality_shape(bool maximum, bool negated, uint32_t n,
                                                                         StructuralKey&& scalar, bool data,
                                                                         NamedClassBudget& budget) {
    using Shape = std::optional<RestrictionShape>;
    if (!maximum) {
        // At least zero holds of everything, so the plain form gives no shape. Its complement can
        // hold of nothing and must have been reduced earlier, so meeting it here is an error; the
        // data flag only selects the wording.
        if (n == 0) {
            if (!negated) return Shape();
            return common::fail(lib::encoded_invariant_error(data ? "complemented zero data minimum did not reduce to a builtin"
                                                                  : "complemented zero minimum did not reduce to a builtin"));
        }
        // At least one is some; its complement, none, is all over the
        // complement.
        if (n == 1) return Shape(QuantifierShape{negated, negated});
        // From here n is 2 or more, and an uncomplemented minimum keeps its number and its bytes.
        if (!negated) {
            TW_TRY_ASSIGN(RestrictionShape shape, cardinality_shape(n, false, std::move(scalar)));
            return Shape(std::move(shape));
        }
        // Not at least 3 is at most 2. As n is 2 or more, the new bound is at least 1 and cannot
        // become an "at most zero" that should have been a quantifier.
        TW_TRY_ASSIGN(RestrictionShape shape, encoded_cardinality_shape(n - 1, true, budget));
        return Shape(std::move(shape));
    }
    // At most zero is all over the complement; its complement is some.
    if (n == 0) return Shape(QuantifierShape{!negated, !negated});
    // Tested before the negated case is split off, so the n + 1 below is never formed from the
    // largest cardinality.
    if (n == kLargestCardinality) {
        TW_TRY_STATUS(push_incremented_cardinality(budget));
        return Shape();
    }
    if (!negated) {
        TW_TRY_ASSIGN(RestrictionShape shape, cardinality_shape(n, true, std::move(scalar)));
        return Shape(std::move(shape));
    }
    // Not at most 3 is at least 4. Zero was handled above, so the new bound is 2 or more and never
    // the "at least one" that is written as a quantifier.
    TW_TRY_ASSIGN(RestrictionShape shape, encoded_cardinality_shape(n + 1, false, budget));
    return Shape(std::move(shape));
}

// Gives the lower and upper bound of an exact cardinality, or the two ways to miss it. Exactly 3
// yields at least 3 and at most 3, which must hold together; its complement yields at most 2 and
// at least 4, of which one suffices. It needs n of at least 1, and below the largest cardinality
// when negated, because it forms n - 1 and n + 1.
EncodedResult<std::pair<RestrictionShape, RestrictionShape>> exact_cardinality_shapes(bool negated, uint32_t n,
                                                                                      StructuralKey&& scalar,
                                                                                      NamedClassBudget& budget) {
    using Split = std::pair<RestrictionShape, RestrictionShape>;
    if (!negated) {
        // Covers n = 1, where at least one is "some" over the filler itself.
        RestrictionShape at_least = QuantifierShape{false, false};
        if (n != 1) {
            // Encoded anew because the caller's bytes can be given away once, and the upper bound
            // takes them below.
            TW_TRY_ASSIGN(at_least, encoded_cardinality_shape(n, false, budget));
        }
        TW_TRY_ASSIGN(RestrictionShape at_most, cardinality_shape(n, true, std::move(scalar)));
        return Split(std::move(at_least), std::move(at_most));
    }
    // Covers n = 1, where fewer than one means none: "all" over the complement of the filler.
    RestrictionShape below = QuantifierShape{true, true};
    if (n != 1) {
        TW_TRY_ASSIGN(below, encoded_cardinality_shape(n - 1, true, budget));
    }
    TW_TRY_ASSIGN(RestrictionShape above, encoded_cardinality_shape(n + 1, false, budget));
    return Split(std::move(below), std::move(above));
}

template EncodedResult<std::optional<NormalizedClassTerm>> compile_class_expression<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, uint32_t, bool, ClassPolarity, uint64_t, AnonymousScopeMaps,
    NamedClassBudget&);
// Supplies the instantiation that class_bearing_roots.hpp declares extern; without it, callers
// using the byte view would not link.
template EncodedResult<ClassBearingDefinitions> compile_class_bearing_roots<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, NamedClassBudget&);
template EncodedResult<NormalizedReachability> collect_normalized_reachability<ByteView>(const EncodedView<ByteView>&,
                                                                                        const SliceSymbolContext&,
                                                                                        NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::class_expressions
