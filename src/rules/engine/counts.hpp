// At-most matches that wait. A clause bounding the successors of a subject
// matches every ordered choice of one more successor than the bound, and each
// match is a disjunction of equalities among its choice; a subject with many
// successors has hundreds of such matches, and the first merge any of them
// leads to satisfies most of the others. So while one disjunction of a
// counting clause is open at a subject, the clause's further matches at that
// subject are not turned into disjunctions: they wait, and a join of the
// clause over the whole store finds again whatever is still unsatisfied
// before the state may be taken for a model.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "rules/engine/engine.hpp"

namespace tarnwick::rules::engine {

// The subject a match of `clause` counts at, when the clause is a counting
// one (a head of two or more annotated equalities, all about one subject);
// read from the match's ground head.
std::optional<NodeHandle> counted_subject(const HyperresolutionEngine& engine, const CheckedClause& clause,
                                          std::span<const GroundRuleAtom> head);
// Whether a match with the canonical ground `head` waits: a disjunction of
// the clause is still open at the subject, and the facts leave the match
// undecided (no merge it asks for is made, two or more are possible). The
// engine then remembers that one waited.
NativeResult<bool> wait_behind_open_count(HyperresolutionEngine& engine, const TableauState& state,
                                          uint32_t clause_id, NodeHandle subject,
                                          std::span<const GroundRuleAtom> head);
// Remembers the disjunction `id` as the clause's open one at the subject.
NativeStatus note_open_count(HyperresolutionEngine& engine, uint32_t clause_id, NodeHandle subject, uint32_t id);
// An open counting disjunction at a told individual's node or a nominal
// node behind which a match waited (the node has more neighbours than its
// bound admits, by two or more); forgets the remembered disjunctions that
// are no longer open.
std::optional<uint32_t> crowded_count_at_nominal(HyperresolutionEngine& engine, const TableauState& state);
// Applies again every match of every counting clause, over the whole store,
// once a match has ever waited; whether the tableau changed. Nothing changes
// only when every such match holds, so a state found unchanged here leaves
// no bound unchecked.
NativeResult<bool> recheck_waiting_counts(HyperresolutionEngine& engine, TableauState& state,
                                          const lib::CancellationRef& cancellation);

}  // namespace tarnwick::rules::engine
