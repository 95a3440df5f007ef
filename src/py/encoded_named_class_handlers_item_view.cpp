// Item-view instantiations of the axiom-root handlers; each is one body over
// the view policy, so these are the only item-view copies.
#include "py/encoded_named_class_handlers_item_view.hpp"

namespace tarnwick::encoded::named_classes::handlers {
TW_AXIOM_HANDLER_INSTANTIATIONS(template, py::ItemView)
}  // namespace tarnwick::encoded::named_classes::handlers
