// The class-expression symbol domain of one slice: every class and class
// expression the slice's named-class program mentions gets one symbol,
// numbered in the byte order of its key. Named classes, the complex
// expressions that edges and facts refer to (selected by walking the roots
// the way their handlers will resolve them), the complements the compiler
// builds without a node of their own, and the fresh classes of generated
// definitions are staged first and numbered once, so that an expression
// reached several ways (a document's ObjectComplementOf(A) and the
// complement built for A) has one key and one symbol.
//
// Every limit counts staged entries, before equal keys merge: the stage
// charges what it holds, not what it keeps.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

// A named class's symbol: its class-expression ID, its entity and whether
// the slice declares it. Ascending by both IDs.
struct ClassSignatureEntry {
    uint32_t class_expression_id = 0;
    uint32_t entity_id = 0;
    bool declared = false;
    friend bool operator==(const ClassSignatureEntry&, const ClassSignatureEntry&) = default;
};

struct ClassExpressionSymbols {
    rules::SymbolDomain domain{rules::SymbolDomainKind::class_expression, {}};
    std::vector<ClassSignatureEntry> class_signature;
    friend bool operator==(const ClassExpressionSymbols&, const ClassExpressionSymbols&) = default;
};

// `declared_classes`: the strictly ascending entity IDs of the slice's
// declared classes. `definitions`: the generated class definitions of the
// class-bearing roots pass, in collection order.
template <class View>
EncodedResult<ClassExpressionSymbols> assign_class_expression_symbols(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const uint32_t> declared_classes,
    AnonymousScopeMaps maps, std::span<const GeneratedClassDefinition> definitions, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes
