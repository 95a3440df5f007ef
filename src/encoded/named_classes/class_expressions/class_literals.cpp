#include "encoded/named_classes/class_expressions/class_literals.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

EncodedError class_expression_depth_limit_error() {
    return lib::encoded_resource_limit_error("named-class class-expression depth exceeds its limit");
}

// The byte view's normaliser is compiled once here; the item view's with
// the interpreter-side code that reads through it.
template class ClassNormalizer<ByteView>;

}  // namespace tarnwick::encoded::named_classes::class_expressions
