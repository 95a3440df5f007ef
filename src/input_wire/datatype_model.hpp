// Readers of the datatype model (`Datatype`, `Literals`,
// `DatatypeDefinitions`) and of the `Expressivity` flags. The JSON payloads
// are checked only as canonical text here; their meaning belongs to the
// datatype subsystem.
#pragma once

#include "input_wire/fields.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

InputWireResult<rules::DatatypeModelIR> read_datatype_model_sections(const InputDocument& document, Bytes strings,
                                                                     Bytes u32_pool, uint32_t source_literal_count,
                                                                     uint32_t data_value_count,
                                                                     uint32_t data_range_count, DecodeBudget& budget);
InputWireResult<rules::Expressivity> read_expressivity_section(Bytes section);

}  // namespace tarnwick::input_wire
