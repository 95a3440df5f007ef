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
//
// A permanent run that ends in a model with branches still open keeps that
// model, branches and all. Its facts that rest on no branch are entailed;
// the others rest on choices the increment must not undo, since the state
// each such branch saved predates the query's facts. So the increment
// answers when the search above those branches does: a model (the query's
// facts extend one of the program's models) or a clash that rests on none of
// them (it follows from entailed facts and the query's). A clash that would
// resume one of them leaves the query undecided, and the operation runs
// again by the full procedure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "native_tableau/native_program.hpp"
#include "rules/model.hpp"
#include "rules/overlay.hpp"

namespace tarnwick::native_tableau {

// A query that asks whether an element can be outside a class brings the
// class's complement as a new predicate when the program has none (a pair
// query with the clause that makes the two clash, a type query without).
// Paired as opposites in the rule engine, as the merged program pairs them,
// they clash without the clause, as every complement of the permanent
// program does; nothing else reads the new predicate, so the increment
// installs it for the query and drops the clause. A query that makes two
// individuals one, or keeps them apart, brings identity of elements or its
// negation when the program has none: the engine carries both out itself.
struct InstalledPredicate {
    uint32_t predicate_id = 0;  // the overlay's new predicate
    // Its opposite, if the merged program pairs it with one: a permanent
    // predicate or another the overlay brings (by overlay ID until it is
    // installed, then by engine ID).
    std::optional<uint32_t> partner_id;
    // Its ID in the rule engine, which may hold predicates of its own after
    // the program's (the states of role automata): the next free one.
    uint32_t engine_id = 0;
};

// What an increment changed outside the tableau, for
// `forget_increment` to take back whatever happens next.
struct IncrementRecord {
    std::vector<uint32_t> individuals;  // entered into the permanent individual map
    std::vector<InstalledPredicate> predicates;
};

// Whether `overlay` (already checked against the session) can run as an
// increment of the permanent state: the state is a finished model (open
// branches allowed) and the overlay adds individuals and facts over
// individuals only (no role edge), no disjunction, data value or literal,
// and no predicate or clause but the complements and identity predicates
// above.
bool query_extends_model(const NativeProgram& engine, const rules::ClauseProgram& overlay);
// The same, with the predicates the increment is to install when it can.
std::optional<std::vector<InstalledPredicate>> increment_installs(const NativeProgram& engine,
                                                                  const rules::ClauseProgram& overlay);

// Installs the overlay's predicates and asserts its new individuals and
// facts into the permanent state, each fact with its provenance read through
// `provenance` (the overlay's IDs into the combined table, as the merge
// numbers them). `named` lists the individuals that get the named guard
// (ascending), as the merged program's would. What it changes besides the
// tableau goes into `record`; the permanent state's open branches become
// its `model_levels`, until `forget_increment`.
lib::NativeStatus assert_query_increment(EngineState& permanent, const rules::ClauseProgram& overlay,
                                         const rules::QueryProvenanceMap& provenance,
                                         const std::vector<uint32_t>& named,
                                         const std::vector<InstalledPredicate>& installs,
                                         const lib::CancellationRef& cancellation, IncrementRecord& record);

void forget_increment(EngineState& permanent, IncrementRecord& record);

}  // namespace tarnwick::native_tableau
