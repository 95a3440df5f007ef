// Error constructors and small helpers shared by the plan compiler, the join
// executor and the overlay merge. Internal: nothing outside src/rules includes it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"

namespace tarnwick::rules::detail {

using lib::wire_invalid_error;

inline lib::NativeError invariant(std::string_view message) { return lib::native_invariant_error(message); }

// Sorted ascending without repeats; for std::vector and the model's lists.
template <class List>
void sort_unique(List& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace tarnwick::rules::detail
