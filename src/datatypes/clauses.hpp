// Evaluation of clauses and whole DNFs: a clause is intersected into at most
// one range per value-space family (with the exclusions that could not be
// folded in), clauses with positive enumerations are filtered value by value,
// and a DNF answers membership and "at least k values" questions.
#pragma once

#include "datatypes/cardinality.hpp"
#include "datatypes/enumeration.hpp"

namespace tarnwick::datatypes {

DatatypeResult<std::vector<ClauseRange>> intersect_clause_ranges(const RangeClause& clause, const DatatypeLimits& limits,
                                                                 DatatypeControl& control);
DatatypeResult<std::optional<std::vector<DataValue>>> intersect_clause_enumerations(const RangeClause& clause,
                                                                                    const DatatypeLimits& limits,
                                                                                    DatatypeControl& control);
DatatypeResult<std::vector<DataValue>> enumerate_clause_values(const RangeClause& clause, const DatatypeLimits& limits,
                                                               DatatypeControl& control);
DatatypeResult<bool> dnf_range_contains_value(const RangeDnf& dnf, const DataValue& value, const DatatypeLimits& limits,
                                              DatatypeControl& control);
DatatypeResult<bool> dnf_range_has_at_least(const RangeDnf& dnf, uint64_t k, const DatatypeLimits& limits,
                                            DatatypeControl& control);
DatatypeStatus check_string_range_complexity(const SemanticRange& range, uint64_t max_pattern_states,
                                             DatatypeControl& control);
// The complement of a range within its own family.
DatatypeResult<SemanticRange> complement_within_family(const SemanticRange& range, const DataRangeWireLimits& limits,
                                                       DatatypeControl& control);
// Whether a value is a member of one literal (ignoring its polarity).
DatatypeResult<bool> literal_admits_value(const RangeLiteral& literal, const DataValue& value,
                                          const XsdRegexLimits& limits, DatatypeControl& control);

}  // namespace tarnwick::datatypes
