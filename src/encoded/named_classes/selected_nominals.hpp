// Binds every object nominal class of one slice to the individuals it
// enumerates: each ObjectOneOf node that is itself a class-expression
// symbol, and each nominal operand of the generated class definitions. The
// bindings are the nominal predicates' and clauses' source, one per class
// symbol; a nominal reached both ways must list the same members.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

// Ascending by class symbol, one binding per class.
template <class View>
EncodedResult<std::vector<ObjectNominalBinding>> collect_selected_object_nominals(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> class_symbols, std::span<const IndividualSignatureEntry> individual_signature,
    std::span<const GeneratedClassDefinition> class_definitions, AnonymousScopeMaps maps, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes
