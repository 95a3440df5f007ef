// Questions about a pattern's whole language, answered on its automaton:
// emptiness, exact and bounded counts, enumeration and witnesses. All rest on
// the productive states (those that reach acceptance), so loops through dead
// states never make a language look infinite.
#pragma once

#include <gmpxx.h>

#include <set>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "datatypes/xsd_regex/pattern.hpp"

namespace tarnwick::datatypes::xsd_regex {

struct PatternCount {
    bool infinite = false;
    mpz_class finite;  // meaningful when !infinite
};

DatatypeResult<std::set<uint64_t>> productive_pattern_states(const PatternAutomaton& automaton);
DatatypeResult<std::optional<std::vector<uint64_t>>> productive_topological_order(
    const std::vector<std::vector<PatternTransition>>& states, uint64_t state_count,
    const std::set<uint64_t>& productive);
DatatypeResult<bool> pattern_language_is_empty(const XsdPattern& pattern, const XsdRegexLimits& limits,
                                               lib::OperationControl& control);
DatatypeResult<PatternCount> count_pattern_language(const PatternAutomaton& automaton);
DatatypeResult<uint64_t> saturated_pattern_count(const XsdPattern& pattern, uint64_t bound,
                                                 const XsdRegexLimits& limits, lib::OperationControl& control);
DatatypeResult<std::vector<std::string>> enumerate_pattern_language(const XsdPattern& pattern,
                                                                    const XsdRegexLimits& limits,
                                                                    lib::OperationControl& control);
// Excluded strings in byte order.
DatatypeResult<std::string> find_pattern_witness(const XsdPattern& pattern, const std::set<std::string>& excluded,
                                                 const XsdRegexLimits& limits, lib::OperationControl& control);

using common::append_utf8;

}  // namespace tarnwick::datatypes::xsd_regex
