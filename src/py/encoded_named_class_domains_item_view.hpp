// The item view's instantiations of the symbol stages of one slice (class
// expressions, data ranges, individuals, source literals, selected object
// nominals, datatype Booleans), compiled once, in
// encoded_named_class_domains_item_view.cpp; the byte view's are declared
// beside each stage.
#pragma once

#include "encoded/named_classes/data_ranges/datatype_booleans.hpp"
#include "encoded/named_classes/domains/class_expression_symbols.hpp"
#include "encoded/named_classes/domains/data_range_symbols.hpp"
#include "encoded/named_classes/domains/individual_symbols.hpp"
#include "encoded/named_classes/domains/selected_nominals.hpp"
#include "encoded/named_classes/domains/source_literal_symbols.hpp"
#include "py/encoded_named_classes_item_view.hpp"

namespace tarnwick::encoded::named_classes::domains {
// The bare name ItemView resolves through the using-declaration that
// encoded_named_classes_item_view.hpp puts in the enclosing named_classes namespace, so that
// include must stay.
extern template EncodedResult<ClassExpressionSymbols> assign_class_expression_symbols<ItemView>(const
    EncodedView<ItemView>&, const SliceSymbolContext&, std::span<const uint32_t>, AnonymousScopeMaps,
    GeneratedClassDefinitions, NamedClassBudget&);
// The three definition lists arrive as spans, which own nothing: the caller keeps their storage
// alive for the whole call.
extern template EncodedResult<rules::SymbolDomain> assign_data_range_symbols<ItemView>(const EncodedView<ItemView>&,
    const SliceSymbolContext&, std::span<const uint32_t>, AnonymousScopeMaps, std::span<const
    GeneratedClassDefinition>, std::span<const GeneratedDataDefinition>, std::span<const
    data_ranges::DatatypeBooleanDefinition>, NamedClassBudget&);
// Success can still carry an empty optional, so a caller has to test both the result and the
// operand before using it.
extern template EncodedResult<std::optional<DataRangeOperand>> resolve_defining_range_symbol<ItemView>(const
    EncodedView<ItemView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, uint32_t,
    AnonymousScopeMaps, NamedClassBudget&);
// Only a status is returned; the clauses travel through the caller's vector, the one mutable
// argument here besides the budget.
extern template EncodedStatus emit_generated_data_boolean_definitions<ItemView>(const EncodedView<ItemView>&, const
    SliceSymbolContext&, std::span<const rules::SymbolValue>, std::span<const GeneratedDataDefinition>,
    AnonymousScopeMaps, std::vector<data_ranges::DataBooleanClause>&, NamedClassBudget&);
// The parameter list must match the primary template exactly, or this declaration names no
// template and fails to compile.
extern template EncodedResult<IndividualSymbols> assign_individual_symbols<ItemView>(const EncodedView<ItemView>&,
    const SliceSymbolContext&, std::span<const uint32_t>, AnonymousScopeMaps, NamedClassBudget&);
// It takes the individual signature and the generated class definitions as inputs, so the stages
// that produce those have to run first.
extern template EncodedResult<std::vector<ObjectNominalBinding>> collect_selected_object_nominals<ItemView>(const
    EncodedView<ItemView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, std::span<const
    IndividualSignatureEntry>, std::span<const GeneratedClassDefinition>, AnonymousScopeMaps, NamedClassBudget&);
// Unlike the class, data-range and individual assignments above, this stage takes no
// anonymous-scope maps.
extern template EncodedResult<SourceLiteralSymbols> assign_source_literal_symbols<ItemView>(const
    EncodedView<ItemView>&, const SliceSymbolContext&, std::span<const uint32_t>, NamedClassBudget&);
// As with the defining range, an empty optional is a successful answer and is distinct from an
// error.
extern template EncodedResult<std::optional<AssertionLiteral>> resolve_assertion_literal<ItemView>(const
    EncodedView<ItemView>&, const rules::SymbolDomain&, std::span<const SourceDataIdentity>, uint32_t,
    NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes::domains

namespace tarnwick::encoded::named_classes::data_ranges {
// The digest is the return value while the clauses go into the caller's vector, so both have to be
// kept in step by the caller.
extern template EncodedResult<Digest> compile_datatype_boolean_definition_root<ItemView>(const
    EncodedView<ItemView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, const
    PlannedDatatypeBoolean&, AnonymousScopeMaps, std::vector<DataBooleanClause>&, NamedClassBudget&);
// The operands come back in a new vector and the input span is read-only, so the definitions
// passed in stay as they were.
extern template EncodedResult<std::vector<DataRangeOperand>> polarize_datatype_boolean_literals<ItemView>(const
    EncodedView<ItemView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, std::span<const
    DataDefinitionOperand>, AnonymousScopeMaps, NamedClassBudget&);
// It needs both the dispatched roots and the planned Booleans, and therefore runs after the
// planning that yields them.
extern template EncodedResult<std::vector<DefinedDatatypePair>> collect_defined_datatypes<ItemView>(const
    EncodedView<ItemView>&, const SliceSymbolContext&, std::span<const symbols::DispatchedRoot>, std::span<const
    rules::SymbolValue>, std::span<const PlannedDatatypeBoolean>, AnonymousScopeMaps, NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes::data_ranges
