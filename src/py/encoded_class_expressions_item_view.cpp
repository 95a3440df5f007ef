// Item-view instantiations of the class-expression compiler, the
// class-bearing roots pass and the normalized reachability walk.
#include "py/encoded_class_expressions_item_view.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {
// Emits the item-view versions of three class-expression templates in this one translation unit,
// so that units including the matching header, whose extern declarations suppress implicit
// instantiation, can link against them.
template EncodedResult<std::optional<NormalizedClassTerm>> compile_class_expression<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, uint32_t, bool, ClassPolarity, uint64_t, AnonymousScopeMaps,
    NamedClassBudget&);
// The parameter lists must match the templates exactly, so a signature change has to be repeated
// here and in the extern declarations.
template EncodedResult<ClassBearingDefinitions> compile_class_bearing_roots<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, NamedClassBudget&);
template EncodedResult<NormalizedReachability> collect_normalized_reachability<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes::class_expressions
