// Which source entities and literals the named-class program of a slice is
// built over: the operand trees of the selected roots walked the way class
// and data-range normalisation sees them. Annotations, annotation axioms
// and rules are not walked; nor are the insides of a class expression that
// normalises to owl:Thing or owl:Nothing, nor the operands of a data
// Boolean that reduces to one literal. The walk keeps its own stack, so
// deep expressions cost no native stack.
#pragma once

#include <cstdint>
#include <vector>

#include "encoded/named_classes/class_expressions/class_literals.hpp"
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

struct NormalizedReachability {
    std::vector<uint32_t> entity_ids;        // strictly ascending
    std::vector<uint32_t> literal_node_ids;  // strictly ascending
};

template <class View>
EncodedResult<NormalizedReachability> collect_normalized_reachability(const EncodedView<View>& view,
                                                                      const SliceSymbolContext& context,
                                                                      NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::class_expressions

#include "encoded/named_classes/class_expressions/normalized_reachability_impl.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {
extern template EncodedResult<NormalizedReachability> collect_normalized_reachability<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes::class_expressions
