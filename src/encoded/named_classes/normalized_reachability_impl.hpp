// Bodies of the normalized reachability walk; included by
// normalized_reachability.hpp.
#pragma once

namespace tarnwick::encoded::named_classes {

template <class View>
EncodedResult<NormalizedReachability> collect_normalized_reachability(const EncodedView<View>&,
                                                                      const SliceSymbolContext&, NamedClassBudget&) {
    return NormalizedReachability{};
}

}  // namespace tarnwick::encoded::named_classes
