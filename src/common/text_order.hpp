// The byte order of many texts that share long prefixes (canonical JSON
// records: every clause text opens with the same forty bytes, every class
// descriptor runs alike up to its symbol). A comparison sort over the texts
// themselves compares those prefixes again at every step and chases a heap
// pointer each time; here each group of texts is sorted by the eight bytes
// that follow the group's common prefix, kept beside the position, and only
// groups that still tie on those bytes are sorted again further along.
// Groups wait on an explicit stack, so the texts' lengths set no recursion
// depth.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::common {

// The positions 0..n-1 of `texts` ascending by the texts' unsigned bytes (a
// proper prefix first), equal texts by position; `order` is replaced.
// Allocation failure throws std::bad_alloc, and more than 2^32 - 1 texts
// std::length_error, which the callers turn into their own allocation
// errors.
void order_texts(std::span<const std::string_view> texts, std::vector<uint32_t>& order);

}  // namespace tarnwick::common
