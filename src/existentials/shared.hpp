// Shared witnesses: for programs where every fact about an element follows
// from the element's own label and what its successors send back, one shared
// node per filler settles every existential obligation, without a choice and
// without blocking.
//
// Such a program (no disjunction, no counting, no inverse or complex roles, no
// nominals, equality or data, and no clause that passes a fact from an element
// to its successor) has a least model in which an anonymous element's label
// depends only on the filler it was made for; so the node made for filler C
// carries exactly what C entails, pointing every obligation for C at it adds
// to its sources no fact that a fresh witness would not have added, and the
// completed tableau is a genuine model whose facts about the individuals are
// exactly the entailed ones. A clash is then an inconsistency, and no node
// ever needs blocking. Eligibility is read from the clauses once, when a
// program is instantiated, and is refused whenever a clause does not fit the
// shape the argument needs: the ordinary expansion runs instead.
#pragma once

#include <span>

#include "existentials/manager.hpp"
#include "rules/model.hpp"

namespace tarnwick::existentials {

// Whether one shared witness per filler settles `index`'s obligations
// exactly for `program` (`checked` its checked form).
bool shared_witnesses_exact(const rules::ClauseProgram& program, const rules::CheckedRuleProgram& checked,
                            const ExistentialExpansionIndex& index);

// Settles obligation `entry` of `node` by its filler's shared node: one role
// fact per support, no branch. Only for an index whose `shared_witnesses` is
// set, an object entry of cardinality one, and supports that rest on no
// branch (the caller checks; see `shared_witness_applies`).
bool shared_witness_applies(const ExistentialExpansionIndex& index, const ExistentialIndexEntry& entry,
                            std::span<const DependencySet> supports);
ComponentResult<ExistentialStepResult> settle_by_shared_witness(const ExistentialExpansionIndex& index,
                                                                TableauState& state, ExpansionContext& context,
                                                                const ExistentialIndexEntry& entry, NodeHandle node,
                                                                std::span<const DependencySet> supports);

}  // namespace tarnwick::existentials
