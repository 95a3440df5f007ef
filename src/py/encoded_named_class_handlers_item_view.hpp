// The item view's instantiations of the axiom-root handlers, compiled once,
// in encoded_named_class_handlers_item_view.cpp; the byte view's are
// declared beside the handlers.
#pragma once

#include "encoded/named_classes/handlers/axiom_handlers.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_named_class_domains_item_view.hpp"
#include "py/encoded_named_classes_item_view.hpp"

namespace tarnwick::encoded::named_classes::handlers {
TW_AXIOM_HANDLER_INSTANTIATIONS(extern template, py::ItemView)
}  // namespace tarnwick::encoded::named_classes::handlers
