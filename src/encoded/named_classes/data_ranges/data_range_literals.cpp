/*
 * Builds the depth-limit error that both data-range walks share, and instantiates the normalizer
 * for the byte view.
 */
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

EncodedError data_range_depth_limit_error() {
    return lib::encoded_resource_limit_error("named-class data-range depth exceeds its limit");
}

template class DataRangeNormalizer<ByteView>;

}  // namespace tarnwick::encoded::named_classes::data_ranges
