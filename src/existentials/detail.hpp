// Error builders and small checked steps shared by the files of the
// existential family; not part of its interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "existentials/manager.hpp"

namespace tarnwick::existentials::detail {

ComponentError component_error(lib::ComponentErrorKind kind, std::string message);
ComponentError invalid(std::string message);
ComponentError invariant(std::string message);
ComponentError limit_error(std::string message, const char* limit, uint64_t observed, uint64_t allowed);
ComponentError allocation_failed();
// One trail step for a change this family makes to the core directly.
ComponentStatus advance_trail(TableauState& state);
ComponentResult<lib::DependencyLevels> checked_levels(std::span<const uint32_t> levels);
// The step that settled `obligation` of `node` by an edge to one existing
// witness.
ExistentialStepResult expanded_onto(NodeHandle node, uint32_t obligation, NodeHandle witness);

}  // namespace tarnwick::existentials::detail
