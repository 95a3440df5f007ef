// The decoder of anonymous-scope maps, with its byte-view instantiation; the
// item view's is compiled with the Python boundary.
#include "encoded/slices/anonymous_scope_maps.hpp"

namespace tarnwick::encoded::slices {

template lib::NativeResult<DecodedAnonymousScopeMaps> decode_anonymous_scope_maps<ByteView>(
    std::span<const ScopeMapColumn<ByteView>>, uint64_t);

}  // namespace tarnwick::encoded::slices
