// Byte-view instantiations of the class-expression compiler, the data-range
// compiler, the class-bearing roots pass and the normalized reachability
// walk; the item view's are compiled at the Python boundary.
#include "encoded/named_classes/class_bearing_roots.hpp"
#include "encoded/named_classes/class_expressions.hpp"
#include "encoded/named_classes/normalized_reachability.hpp"
#include "encoded/named_classes/recursive_data_ranges.hpp"

namespace tarnwick::encoded::named_classes {

template EncodedResult<std::optional<NormalizedClassTerm>> compile_class_expression<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, uint32_t, bool, ClassPolarity, uint64_t, AnonymousScopeMaps,
    NamedClassBudget&);
template EncodedResult<ClassBearingDefinitions> compile_class_bearing_roots<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, NamedClassBudget&);
template EncodedResult<NormalizedReachability> collect_normalized_reachability<ByteView>(const EncodedView<ByteView>&,
                                                                                        const SliceSymbolContext&,
                                                                                        NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes
