// Data Booleans whose operands are themselves Booleans become generated
// datatypes whose operands are atoms only: every nested Boolean is replaced
// by the generated datatype of its own definition, built first. The same
// expansion serves the data Boolean that defines a datatype, which needs
// only the expanded operands since the defined datatype names it.
#pragma once

#include <cstdint>
#include <vector>

#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

// Appends the definitions of the Boolean's nested Booleans and then its own
// (inner before outer, unmerged) to `out`; returns the generated
// datatype's key. Polarity never changes inside a Boolean.
EncodedResult<StructuralKey> expand_recursive_data_definition(const BooleanDataRange& boolean, bool selected,
                                                              uint32_t expression, const NamespaceBytes& ns,
                                                              DefinitionPolarity polarity,
                                                              std::vector<GeneratedDataDefinition>& out,
                                                              NamedClassBudget& budget);

struct ExpandedDatatypeBoolean {
    std::vector<DataDefinitionOperand> operands;  // ascending by key, distinct
    std::vector<DataRangeSeed> seeds;             // ascending by key, distinct
};

EncodedResult<ExpandedDatatypeBoolean> expand_recursive_datatype_boolean(const BooleanDataRange& boolean,
                                                                         const NamespaceBytes& ns,
                                                                         DefinitionPolarity polarity,
                                                                         std::vector<GeneratedDataDefinition>& out,
                                                                         NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::data_ranges
