// A failed allocation comes as std::bad_alloc, or as std::length_error when a
// size is beyond what a container can hold; both are reported as the same
// "... allocation failed" error. One handler of std::exception asks this and
// rethrows anything else, so the report is written once per site:
//
//     } catch (const std::exception& thrown) {
//         if (!common::is_allocation_failure(thrown)) throw;
//         return fail(...);
//     }
//
// A handler of this kind must be the last of its try: a rethrow does not
// reach the handlers after it.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>

namespace tarnwick::common {

inline bool is_allocation_failure(const std::exception& thrown) noexcept {
    return dynamic_cast<const std::bad_alloc*>(&thrown) != nullptr ||
           dynamic_cast<const std::length_error*>(&thrown) != nullptr;
}

}  // namespace tarnwick::common
