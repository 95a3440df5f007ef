// Data-range compilation into a canonical disjunctive normal form: negation
// pushed to the atoms, custom datatypes replaced by their definitions, unions
// concatenated and intersections multiplied. Every product and every kept
// clause is checked against max_dnf_clauses as it is made, so an exponential
// blow-up stops at the limit instead of after it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "datatypes/model.hpp"
#include "datatypes/ranges.hpp"

namespace tarnwick::datatypes {

struct RangeCompileContext {
    RangeCompileContext(const std::map<std::string, DataRangeNode>& definitions, DatatypeControl& control,
                        const DatatypeLimits& limits)
        : definitions(definitions), control(control), limits(limits) {}

    const std::map<std::string, DataRangeNode>& definitions;
    DatatypeControl& control;
    // Compiled content by atom key; keys view the literal's shared key text.
    std::map<std::string_view, RangeLiteral> atom_cache;
    DatatypeLimits limits;
    uint64_t nodes = 0;
};

// A clause, or absent for a contradiction.
using ClauseOrContradiction = std::optional<RangeClause>;

DatatypeResult<RangeDnf> compile_data_range_dnf(RangeCompileContext& context, const DataRangeNode& node, bool negated,
                                                uint64_t depth);
DatatypeResult<RangeDnf> to_dnf(std::vector<RangeClause> clauses, uint64_t max_clauses, uint64_t stride,
                                DatatypeControl& control);
DatatypeResult<RangeDnf> conjoin_dnf(const RangeDnf& left, const RangeDnf& right, uint64_t max_clauses,
                                     uint64_t stride, DatatypeControl& control);
ClauseOrContradiction clause_conjunction(const std::vector<RangeLiteral>& a, const std::vector<RangeLiteral>& b);
// Clause order: lexicographic over literal sequences, a proper prefix first.
std::strong_ordering compare_range_clauses(const RangeClause& a, const RangeClause& b);

// The atom compiler.
DatatypeResult<RangeDnf> compile_atom(RangeCompileContext& context, const DataRangeNode& node, bool positive);

}  // namespace tarnwick::datatypes
