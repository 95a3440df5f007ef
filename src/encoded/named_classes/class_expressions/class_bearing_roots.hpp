// The first compiling pass over a slice: every root that carries class
// expressions (class axioms, the class of a domain or range, disjoint
// unions, has-keys, class assertions) has each complex operand compiled at
// the polarity at which the axiom uses it, and the compiled expressions
// become generated class definitions, unique by key and polarity, sorted,
// and carrying the digests of the roots that needed them. A root
// contributes all of its definitions or none: an operand that cannot be
// compiled in the slice abandons the whole root, which the root loop later
// defers. The generated data definitions that travelled inside the class
// definitions come out beside them.
#pragma once

#include <vector>

#include "encoded/named_classes/class_expressions/class_expressions.hpp"
#include "encoded/named_classes/class_expressions/generated_definitions.hpp"
#include "encoded/named_classes/class_expressions/root_digests.hpp"
#include "encoded/named_classes/class_expressions/subclass_operands.hpp"
#include "encoded/named_classes/generated_class_index.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

struct ClassBearingDefinitions {
    std::vector<GeneratedClassDefinition> classes;  // ascending by key, then positive first
    GeneratedClassIndex class_index;                // of `classes`, built with them
    std::vector<GeneratedDataDefinition> data;      // in collection order
    RootDigestMemo root_digests;                    // for the root loop

    GeneratedClassDefinitions indexed_classes() const { return GeneratedClassDefinitions(classes, &class_index); }
};

// Without a definition namespace nothing is compiled or charged and both
// lists are empty.
template <class View>
EncodedResult<ClassBearingDefinitions> compile_class_bearing_roots(const EncodedView<View>& view,
                                                                   const SliceSymbolContext& context,
                                                                   const roles::ObjectRoleSignature& objects,
                                                                   const roles::DataPropertySignature& data,
                                                                   AnonymousScopeMaps maps,
                                                                   const DefinitionNamespace& ns,
                                                                   NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::class_expressions

#include "encoded/named_classes/class_expressions/class_bearing_roots_impl.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {
extern template EncodedResult<ClassBearingDefinitions> compile_class_bearing_roots<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes::class_expressions
