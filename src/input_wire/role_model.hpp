// Reader of the role-model sections: counts, inverse map, inclusions, chains,
// non-simple components, built-in roles and the role automata.
#pragma once

#include "input_wire/fields.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

InputWireResult<rules::RoleModelIR> read_role_model_sections(const InputDocument& document, Bytes u32_pool,
                                                             DecodeBudget& budget);

}  // namespace tarnwick::input_wire
