// An independent decision procedure for small existential-free programs,
// the C++ twin of tests/support/oracle.py. Without existentials the
// substructure the named individuals generate is a model whenever any model
// is, so it is enough to try every partition of the individuals into equal
// elements and, for each, to decide the ground clauses by a small DPLL
// search. Nothing here shares code or ideas with the tableau beyond the
// meaning of the program.
#pragma once

#include <cstdint>
#include <optional>

#include "clause_program_generator.hpp"

namespace tarnwick::testing {

// Whether the program has a model; nothing when it is outside what this
// procedure decides exactly: more than `max_individuals` individuals,
// at-least restrictions, or data predicates.
std::optional<bool> brute_force_satisfiable(const GeneratedProgram& g, uint32_t max_individuals = 3);

}  // namespace tarnwick::testing
