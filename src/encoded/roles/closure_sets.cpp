// Membership is a bit test or a bisection: both forms are canonical, so no
// reader ever scans a whole set.
#include "encoded/roles/closure_sets.hpp"

#include <algorithm>

namespace tarnwick::encoded::roles {

bool closure_set_contains(const ClosureSet& set, uint32_t id) {
    if (set.form == ClosureSetForm::Dense) {
        const uint64_t word = id / 64;
        if (word >= set.words.size()) return false;
        return ((set.words[word] >> (id % 64)) & 1u) != 0;
    }
    return !set.ids.empty() && std::binary_search(set.ids.begin(), set.ids.end(), id);
}

}  // namespace tarnwick::encoded::roles
