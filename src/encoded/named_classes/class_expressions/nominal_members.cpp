// The byte view's instantiation of the object-nominal test.
#include "encoded/named_classes/class_expressions/nominal_members.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

template EncodedResult<bool> read_object_nominal_members<ByteView>(const EncodedView<ByteView>&,
                                                                   const SliceSymbolContext&, uint32_t,
                                                                   NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::class_expressions
