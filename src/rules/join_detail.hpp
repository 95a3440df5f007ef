// Error constructors and small helpers shared by the plan compiler, the join
// executor and the overlay merge. Internal: nothing outside src/rules includes it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"

namespace tarnwick::rules::detail {

inline lib::NativeError wire_invalid(std::string_view message) {
    return lib::make_native_error(lib::ExceptionKind::BackendMismatchError, "NATIVE_WIRE_INVALID",
                                  std::string(message));
}

inline lib::NativeError invariant(std::string_view message) { return lib::native_invariant_error(message); }

// Sorted ascending without repeats; for std::vector and the model's lists.
template <class List>
void sort_unique(List& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace tarnwick::rules::detail
