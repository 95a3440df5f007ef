// The class-expression compiler: one class expression of the document,
// read at a requested negation, becomes one normalised term (atomic
// literal, nominal set, Boolean, object self, object and data quantifiers
// and cardinalities: what every later stage reads) whose designated key
// is the canonical encoding of what it stands for. Negation is pushed
// inwards on the way: complements are peeled, owl:Thing and owl:Nothing
// swap, Booleans follow De Morgan, quantifiers their duality and number
// restrictions the cardinality arithmetic, so the complement of an
// expression and the expression written in its negation normal form give
// the same term. What cannot be compiled in the slice (an entity or
// literal without evidence, an anonymous individual in a nominal or value,
// a cardinality beyond 32 bits) yields none, never an error: the driver
// defers the root.
//
// Booleans and restriction fillers nest as deep as the depth limit admits.
// The compiler and the filler compilers run on one explicit stack of
// frames, one per Boolean or restriction still waiting for its operands, so
// the native stack stays flat whatever the input; data ranges are compiled
// on a stack of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "encoded/named_classes/class_expressions/generated_definitions.hpp"
#include "encoded/named_classes/class_expressions/restriction_operands.hpp"
#include "encoded/named_classes/data_ranges/recursive_data_ranges.hpp"
#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// What a restriction asks of its filler: a quantifier (some or all, the
// filler perhaps complemented) or a number restriction (at least or at most
// `n`, `cardinality` its LEB128 bytes, the filler as written).
struct QuantifierShape {
    bool universal = false;
    bool negate_filler = false;
};
struct CardinalityShape {
    StructuralKey cardinality;
    uint32_t n = 0;
    bool at_most = false;
};
using RestrictionShape = std::variant<QuantifierShape, CardinalityShape>;

// The occurrence polarity of the filler of an at-most restriction:
// positive and negative exchanged, both kept.
inline ClassPolarity swap_class_polarity(ClassPolarity polarity) {
    switch (polarity) {
        case ClassPolarity::positive: return ClassPolarity::negative;
        case ClassPolarity::negative: return ClassPolarity::positive;
        case ClassPolarity::both: return ClassPolarity::both;
    }
    return polarity;
}

// The term of the expression at `node_id` (of its complement when
// `negated`), `depth` levels below the root expression.
template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_class_expression(
    const EncodedView<View>& view, const SliceSymbolContext& context, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, uint32_t node_id, bool negated, ClassPolarity polarity,
    uint64_t depth, AnonymousScopeMaps maps, NamedClassBudget& budget);

// The filler of an object restriction compiled at `depth` and the
// restriction's quantifier or cardinality term over it; none when the
// filler has no compiled form.
template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_object_restriction_filler(
    const EncodedView<View>& view, const SliceSymbolContext& context, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, uint32_t role_node, uint32_t role_id, uint32_t filler_node,
    uint64_t depth, RestrictionShape shape, ClassPolarity polarity, AnonymousScopeMaps maps,
    NamedClassBudget& budget);

// The range of a data restriction compiled at `depth` and the restriction's
// quantifier or cardinality term over it. None when the range has no
// compiled form, and for a number restriction over the empty range (the
// complement of rdfs:Literal).
template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_data_restriction_filler(
    const EncodedView<View>& view, const SliceSymbolContext& context, uint32_t property_node,
    uint32_t data_property_id, uint32_t filler_node, uint64_t depth, RestrictionShape shape, AnonymousScopeMaps maps,
    NamedClassBudget& budget);

// The generated definitions of a root's complex class expression at one
// polarity; none when it compiles to nothing or to a literal or nominal
// term, which need no definition.
template <class View>
EncodedResult<std::optional<std::vector<GeneratedClassDefinition>>> compile_root_class_expression(
    const EncodedView<View>& view, const SliceSymbolContext& context, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, uint32_t node_id, DefinitionPolarity polarity,
    const NamespaceBytes& ns, AnonymousScopeMaps maps, NamedClassBudget& budget);

// The class of an ObjectPropertyDomain, ObjectPropertyRange or
// DataPropertyDomain root: a complex class is compiled at positive polarity
// and its definitions are collected into `definitions` with the root's
// provenance digest.
template <class View>
EncodedStatus compile_class_constraint_definition(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                  const roles::ObjectRoleSignature& objects,
                                                  const roles::DataPropertySignature& data, RootHandler handler,
                                                  uint32_t root_node, const NamespaceBytes& ns,
                                                  AnonymousScopeMaps maps,
                                                  GeneratedClassDefinitionList& definitions,
                                                  NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::class_expressions

#include "encoded/named_classes/class_expressions/class_expressions_impl.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {
extern template EncodedResult<std::optional<NormalizedClassTerm>> compile_class_expression<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, uint32_t, bool, ClassPolarity, uint64_t, AnonymousScopeMaps,
    NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes::class_expressions
