// A query as an increment of the session's finished model.
//
// When the permanent state is a complete model reached without an open
// branch, every fact in it is entailed by the program (a branch whose last
// alternative stands was closed by clashes on its own). A query that adds
// only facts about individuals then needs no engine of its own: its new
// individuals and facts are asserted into the permanent state and the
// scheduler goes on from there; the operation checkpoint puts the state back
// afterwards, as it does after a failed permanent operation. The answer is
// the one a fresh engine over the merged program gives, since that engine
// may derive the permanent model first and the query's facts after it.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "native_tableau/native_program.hpp"
#include "rules/model.hpp"
#include "rules/overlay.hpp"

namespace tarnwick::native_tableau {

// Whether `overlay` (already checked against the session) can run as an
// increment of the permanent state: the state is a finished model and the
// overlay adds individuals and facts over individuals only (no role edge),
// no clause, disjunction, predicate, data value or literal.
bool query_extends_model(const NativeProgram& engine, const rules::ClauseProgram& overlay);

// Asserts the overlay's new individuals and facts into the permanent state,
// each fact with its provenance read through `provenance` (the overlay's IDs
// into the combined table, as the merge numbers them). `named` lists the
// individuals that get the named guard (ascending), as the merged program's
// would. The IDs entered into the permanent individual map are appended to
// `added`, for `forget_increment_individuals` to take out again whatever
// happens next.
lib::NativeStatus assert_query_increment(EngineState& permanent, const rules::ClauseProgram& overlay,
                                         const rules::QueryProvenanceMap& provenance,
                                         const std::vector<uint32_t>& named, const lib::CancellationRef& cancellation,
                                         std::vector<uint32_t>& added);

void forget_increment_individuals(EngineState& permanent, std::vector<uint32_t>& added);

}  // namespace tarnwick::native_tableau
