// Bodies of the class-expression compiler; included by class_expressions.hpp.
#pragma once

namespace tarnwick::encoded::named_classes {

// Uses none of its arguments and succeeds with an empty optional: no term, no error and no charge
// to the budget. A caller has to test the optional after the error check and before dereferencing
// it.
template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_class_expression(
    const EncodedView<View>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, uint32_t, bool, ClassPolarity, uint64_t, AnonymousScopeMaps,
    NamedClassBudget&) {
    return std::optional<NormalizedClassTerm>();
}

// The same empty success for every filler: neither the restriction shape nor the polarity affects
// the result.
template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_object_restriction_filler(
    const EncodedView<View>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, uint32_t, uint32_t, uint32_t, uint64_t, RestrictionShape, ClassPolarity,
    AnonymousScopeMaps, NamedClassBudget&) {
    return std::optional<NormalizedClassTerm>();
}

// Takes no role signatures and no polarity, unlike the object version, and likewise yields an
// empty optional.
template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_data_restriction_filler(
    const EncodedView<View>&, const SliceSymbolContext&, uint32_t, uint32_t, uint32_t, uint64_t, RestrictionShape,
    AnonymousScopeMaps, NamedClassBudget&) {
    return std::optional<NormalizedClassTerm>();
}

// Returns success around an empty optional, so compile_subclass_operands marks the root abandoned
// for an operand that is not a literal. With a complex antecedent it stops before compiling the
// consequent, and in either case before the digest.
template <class View>
EncodedResult<std::optional<std::vector<GeneratedClassDefinition>>> compile_root_class_expression(
    const EncodedView<View>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, uint32_t, DefinitionPolarity, const NamespaceBytes&, AnonymousScopeMaps,
    NamedClassBudget&) {
    return std::optional<std::vector<GeneratedClassDefinition>>();
}

// The empty status means success; the caller's definition list and budget stay as they were.
template <class View>
EncodedStatus compile_class_constraint_definition(const EncodedView<View>&, const SliceSymbolContext&,
                                                  const roles::ObjectRoleSignature&,
                                                  const roles::DataPropertySignature&, RootHandler, uint32_t,
                                                  const NamespaceBytes&, AnonymousScopeMaps,
                                                  GeneratedClassDefinitionList&, NamedClassBudget&) {
    return {};
}

}  // namespace tarnwick::encoded::named_classes
