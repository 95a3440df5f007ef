// The random class taxonomy the classification benchmarks run on, and its
// clause program: a tree of depth 10 with extra told edges and edges entailed
// through existentials, the same for the same class count.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "rules/model.hpp"

namespace tarnwick::testing {

struct Taxonomy {
    uint32_t n = 0;  // elements: 0 top, 1 bottom, 2.. classes
    std::vector<std::vector<uint32_t>> parents;  // every edge below, told or entailed
    std::vector<std::pair<uint32_t, uint32_t>> told;  // (class, parent), sorted and unique
    std::vector<std::pair<uint32_t, uint32_t>> existential;  // (class, entailed parent)
};

// Parents are chosen among earlier classes within the depth bound; 300
// multiple-inheritance edges and 200 edges entailed through existentials per
// 5,000 classes (smaller taxonomies get their share).
Taxonomy generate_taxonomy(uint32_t classes);

// The taxonomy as a clause program: told edges are atomic inclusions; each
// existential edge (c, p) is c -> some r_k.Thing and r_k(x, y) -> p(x), with a
// role of its own, so it entails exactly c below p. Individual k is asserted
// to be an instance of `types[k]`. The built-in top and bottom roles carry no
// public name, so realization does not relate every pair of individuals by
// the top role.
rules::ClauseProgram taxonomy_program(const Taxonomy& t, const std::vector<uint32_t>& types);

}  // namespace tarnwick::testing
