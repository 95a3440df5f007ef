// Reaches the private hash tables of the fact indexes, so that tests can
// corrupt them on purpose. The one definition of this friend of the index
// classes: every test that needs it includes this header.
#pragma once

#include <vector>

#include "store/state.hpp"

namespace tarnwick::store {

struct IndexTestAccess {
    static std::vector<uint64_t>& key_table(FactStore& facts) { return facts.fact_key_index.table_.rewrite_all(); }
    static std::vector<uint64_t>& positional_table(FactStore& facts) { return facts.positional_index.table_.rewrite_all(); }
    static std::vector<uint64_t>& predicate_table(FactStore& facts) { return facts.predicate_index.table_.rewrite_all(); }
    static std::vector<uint64_t>& incidence_table(FactStore& facts) { return facts.node_incidence_index.table_.rewrite_all(); }
};

}  // namespace tarnwick::store
