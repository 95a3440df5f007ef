// Out-of-line texts of the guarded readers.
#include "encoded/accessors.hpp"

namespace tarnwick::encoded {

EncodedError component_disappeared_error(std::string_view what) {
    return lib::encoded_invariant_error("validated " + std::string(what) + " component disappeared");
}

}  // namespace tarnwick::encoded
