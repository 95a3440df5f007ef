// Bodies of the data-range compiler; included by recursive_data_ranges.hpp.
#pragma once

namespace tarnwick::encoded::named_classes {

// Each of these three templates returns a successful result with nothing in it, whatever the
// input. Their parameters are unnamed, so neither the view nor the symbol context is read, and
// nothing is charged to the budget. The first two wrap a disengaged optional, so a caller has to
// test the optional as well as the result before using the value.
template <class View>
EncodedResult<std::optional<CompiledDataRange>> compile_recursive_data_range(const EncodedView<View>&,
                                                                             const SliceSymbolContext&, uint32_t, bool,
                                                                             uint64_t, AnonymousScopeMaps,
                                                                             NamedClassBudget&) {
    // Success around an empty optional: the caller sees no error and no range, which is distinct
    // from a failed result.
    return std::optional<CompiledDataRange>();
}

template <class View>
EncodedResult<std::optional<NormalizedDataBoolean>> normalize_data_boolean_expression(const EncodedView<View>&,
                                                                                       const SliceSymbolContext&,
                                                                                       uint32_t, AnonymousScopeMaps,
                                                                                       NamedClassBudget&) {
    return std::optional<NormalizedDataBoolean>();
}

template <class View>
EncodedResult<DataRangeOperand> resolve_nested_generated_data_definition(const EncodedView<View>&,
                                                                         const SliceSymbolContext&,
                                                                         std::span<const rules::SymbolValue>,
                                                                         const DataDefinitionOperand&,
                                                                         AnonymousScopeMaps, NamedClassBudget&) {
    // There is no optional here, so the return type alone does not tell a caller that the operand
    // is just a default one.
    return DataRangeOperand{};
}

}  // namespace tarnwick::encoded::named_classes
