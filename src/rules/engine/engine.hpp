// The hyperresolution rule engine of one engine state: the program's clauses
// and join plans, the registry of ground atoms that heads and ground
// disjunctions refer to, the maps from individuals and literal values to
// tableau nodes, the limits and the rule-checkpoint bookkeeping.
//
// The engine never owns tableau data: every operation takes the engine and the
// `TableauState` of the same engine state side by side, so a checkpoint of the
// engine (its registry) and a snapshot of the tableau can be taken and
// restored independently, and the store stays the only place that decides
// what a rollback undoes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"
#include "rules/engine/pending.hpp"
#include "rules/plans.hpp"
#include "store/state.hpp"

namespace tarnwick::rules::engine {

using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;
using store::DependencySet;
using store::NodeHandle;
using store::TableauState;

// A ground atom as the engine handles it. Ordered by predicate, then by the
// argument lists element by element (slot, then generation), a prefix first.
struct GroundRuleAtom {
    uint32_t predicate_id = 0;
    std::vector<NodeHandle> arguments;
    auto operator<=>(const GroundRuleAtom&) const = default;
    bool operator==(const GroundRuleAtom&) const = default;
};

using RuleAtomIds = std::map<GroundRuleAtom, uint32_t>;
using GroundDisjunctionIds = std::map<std::vector<GroundRuleAtom>, uint32_t>;

// A counting clause at one subject (see counts.hpp).
struct OpenCountKey {
    uint32_t clause_id = 0;
    NodeHandle subject;
    auto operator<=>(const OpenCountKey&) const = default;
};
// The disjunction the clause last opened there, and whether a match waited
// behind it.
struct OpenCount {
    uint32_t id = 0;
    bool waited = false;
};

// A copy of the registry taken before an operation may extend it.
struct RuleCheckpoint {
    RuleAtomIds rule_atom_ids;
    std::vector<GroundRuleAtom> rule_atoms;
    GroundDisjunctionIds ground_disjunction_ids;
    uint8_t initialized = 0;
    uint64_t estimate = 0;
};

inline constexpr uint64_t kMaxTotalCheckpointBytes = 67'108'864;
inline constexpr uint32_t kMaxCheckpoints = 8;

// The compiled rules (predicates, clauses, join plans, the unconditional
// clauses, the delta-plan index, both node maps, the inequality predicate of
// each sort, the limits, the owner and the disjunction-learning flag) never
// change after construction; the registry, the checkpoints and the
// initialisation flag are what the engine's operations change.
struct HyperresolutionEngine {
    CompiledRules rules;
    std::vector<GroundRuleAtom> rule_atoms;  // position = rule atom ID
    RuleAtomIds rule_atom_ids;               // inverse of rule_atoms
    GroundDisjunctionIds ground_disjunction_ids;
    uint64_t next_checkpoint_sequence = 1;
    uint64_t max_total_checkpoint_bytes = kMaxTotalCheckpointBytes;
    uint32_t max_checkpoints = kMaxCheckpoints;
    uint64_t checkpoint_bytes = 0;  // sum of the estimates of the active checkpoints
    std::map<uint64_t, RuleCheckpoint> active_checkpoints;
    uint8_t initialized = 0;
    // The cancellation of the engine operation in progress, if any. Head
    // dispatch starts merges deep below the operation's entry point; they
    // poll this handle instead of running unstoppable.
    lib::CancellationRef operation_cancellation;
    // Equalities between different nodes met while a merge re-asserts its
    // survivor's facts wait here, and the outermost merge carries them out
    // one after another: a chain of merges, as long as the tableau allows,
    // never nests on the machine stack.
    struct PendingEquality {
        GroundRuleAtom atom;
        DependencySet levels;
        std::vector<uint32_t> provenance_ids;
        bool core = false;
    };
    std::deque<PendingEquality> pending_equalities;
    uint32_t merge_depth = 0;
    bool carry_out_next_equality = false;  // set by the outermost merge for the equality it takes up
    // Set while the work in progress belongs to a caller that puts the whole
    // core back on any error (see WholeRollbackScope).
    bool whole_rollback_covered = false;
    // Storage of the ground head of the match being applied, kept from match
    // to match: a phase applies a match per derived fact, and allocating and
    // freeing a head list and an argument list for each was a tenth of the
    // work of applying it. Its contents mean nothing between applications.
    std::vector<GroundRuleAtom> head_scratch;
    // Pending disjunctions that facts may have narrowed to one disjunct or
    // none; a hint the disjunction phase checks before it branches.
    PendingDisjunctionIndex pending;
    // The disjunction last opened by each counting clause at each subject,
    // and whether a match of such a clause ever waited behind one (see
    // counts.hpp). Neither is rolled back: the first is checked against the
    // record before it is believed, and the second only ever asks for more
    // checking.
    std::map<OpenCountKey, OpenCount> open_counts;
    bool counts_waited = false;

    const std::vector<CheckedPredicate>& predicates() const { return rules.predicates; }
    uint64_t owner() const { return rules.owner_id; }
};

// Installs an operation's cancellation on the engine for the lifetime of the
// scope and restores the previous one after it, so nested operations stack.
class EngineCancellationScope {
public:
    EngineCancellationScope(HyperresolutionEngine& engine, lib::CancellationRef cancellation)
        : engine_(engine), previous_(std::exchange(engine.operation_cancellation, std::move(cancellation))) {}
    ~EngineCancellationScope() { engine_.operation_cancellation = std::move(previous_); }
    EngineCancellationScope(const EngineCancellationScope&) = delete;
    EngineCancellationScope& operator=(const EngineCancellationScope&) = delete;

private:
    HyperresolutionEngine& engine_;
    lib::CancellationRef previous_;
};

// Marks work whose caller puts the whole core back, to a copy taken before
// the work began, whenever the work fails. A merge inside it then skips the
// copy it would otherwise take to undo its own failure: that failure reaches
// the caller, whose rollback puts back everything the merge changed and
// more, so the merge's copy would only ever be thrown away. Callers that
// catch an error and carry on must not open one. Scopes nest; the previous
// mark comes back at the end.
class WholeRollbackScope {
public:
    explicit WholeRollbackScope(HyperresolutionEngine& engine)
        : engine_(engine), previous_(std::exchange(engine.whole_rollback_covered, true)) {}
    ~WholeRollbackScope() { engine_.whole_rollback_covered = previous_; }
    WholeRollbackScope(const WholeRollbackScope&) = delete;
    WholeRollbackScope& operator=(const WholeRollbackScope&) = delete;

private:
    HyperresolutionEngine& engine_;
    bool previous_;
};

// Compiles the rules of a checked program and wraps them in a fresh engine:
// empty registry, no checkpoint, not initialised.
NativeResult<HyperresolutionEngine> build_rule_engine(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                      RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                      bool disjunction_learning);
// The same, charging and polling plan compilation through `work`.
NativeResult<HyperresolutionEngine> build_rule_engine(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                      RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                      bool disjunction_learning, PlanCompileWork& work);
// The same, taking known plans from `known` (see `rules::KnownPlans`).
NativeResult<HyperresolutionEngine> build_rule_engine(CheckedRuleProgram program, RuleNodeMap source_individual_nodes,
                                                      RuleNodeMap data_identity_nodes, RuleLimits limits,
                                                      bool disjunction_learning, PlanCompileWork& work,
                                                      const KnownPlans* known);

// Asserts the reflexive equalities, joins and applies the unconditional
// clauses once, and commits the result as the state's root.
NativeStatus initialize_rule_engine(HyperresolutionEngine& engine, TableauState& state,
                                    lib::CancellationRef cancellation);
NativeStatus check_rule_engine_ready(const HyperresolutionEngine& engine, const TableauState& state);
NativeStatus check_rule_atom_registry(const RuleAtomIds& ids, const std::vector<GroundRuleAtom>& atoms);
NativeStatus check_rule_checkpoint_owner(const HyperresolutionEngine& engine, uint64_t owner, uint64_t sequence);

// ---- shared by the engine's files --------------------------------------------

using lib::wire_invalid_error;
NativeError dangling_predicate_error();
NativeError positive_arity_error();

// Term sort of a node in the flag encoding the checked program uses.
SortFlag node_sort_flag(const store::TableauNode& node);
NativeResult<const CheckedPredicate*> predicate_at(std::span<const CheckedPredicate> predicates,
                                                   uint32_t predicate_id);

}  // namespace tarnwick::rules::engine
