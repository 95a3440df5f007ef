// Data Boolean clauses: a conjunction of data ranges implies a disjunction
// of data ranges. Generated data definitions tie their fresh datatype to
// its operands this way, and a DatatypeDefinition whose defining range is a
// data Boolean ties the defined datatype to its operands; both producers
// append through the one push here so that every clause is charged alike.
#pragma once

#include <cstdint>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

// One clause before collection: `body` (conjunction) implies `head`
// (disjunction), both lists of data-range symbols, with the digest of the
// root it came from and whether a generated definition produced it.
struct DataBooleanClause {
    std::vector<DataRangeOperand> body;
    std::vector<DataRangeOperand> head;
    Digest provenance{};
    bool generated = false;
    friend bool operator==(const DataBooleanClause&, const DataBooleanClause&) = default;
};

// Charges 88 + 8 per body and head literal owned bytes ("data Boolean
// clause allocation overflowed" when that sum does not fit 64 bits), then
// appends the clause ("data Boolean clause allocation failed"). The lists
// are moved in.
EncodedStatus push_data_boolean_clause(std::vector<DataBooleanClause>& clauses, std::vector<DataRangeOperand>&& body,
                                       std::vector<DataRangeOperand>&& head, const Digest& provenance, bool generated,
                                       NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::data_ranges
