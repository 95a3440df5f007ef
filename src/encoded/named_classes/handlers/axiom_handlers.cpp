// The byte view's instantiations of the axiom-root handlers, compiled once;
// the item view's are compiled at the Python boundary.
#include "encoded/named_classes/handlers/axiom_handlers.hpp"

namespace tarnwick::encoded::named_classes::handlers {

TW_AXIOM_HANDLER_INSTANTIATIONS(template, ByteView)

}  // namespace tarnwick::encoded::named_classes::handlers
