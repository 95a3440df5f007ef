// Compiled blocking validation. Under validated_anywhere a node may be blocked
// by any earlier node with the same core labels; before the tableau may be
// called a model, every such direct block is checked against the program's
// clauses over a read-only snapshot of the store: the at-least obligations and
// the clauses around the blocked node's parent (with blocked neighbours seen
// through their blockers), and around the blocker (with the blocked node in
// the blocker's place). A clause of any other shape that speaks only of
// objects is checked on the structure the blocks fold the tableau into (see
// `find_fold_violation`). The first block that fails is undone and its
// neighbourhood's differing labels are promoted to core, so the next pass
// compares on them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "blocking/manager.hpp"
#include "blocking/state.hpp"
#include "rules/model.hpp"

namespace tarnwick::blocking {

struct CompiledValidationClause {
    std::vector<uint32_t> neighbour_variables;  // ascending
    uint32_t source_clause = 0;                 // index into the clause list
    uint32_t centre_variable = 0;
};

struct ValidationFact {
    HandleList arguments;
    uint32_t row_id = 0;
    uint32_t predicate_id = 0;
    uint8_t core = 0;
};

struct ValidationNode {
    std::optional<NodeHandle> parent;
    std::optional<NodeHandle> blocker;
    uint32_t creation_id = 0;
    uint8_t directly_blocked = 0;
};

struct ValidationSnapshot {
    // Sorted by predicate, then arguments (slot, then generation, a shorter
    // list first), then row ID, so each predicate's positions can be bisected.
    std::vector<ValidationFact> facts;
    std::map<uint32_t, std::vector<uint32_t>> predicate_index;
    // Node -> ascending positions of its one-argument facts (labels and
    // at-least facts are read per node for every block).
    std::map<NodeHandle, std::vector<uint32_t>> unary_index;
    std::map<NodeHandle, ValidationNode> node_map;
    std::vector<NodeHandle> object_nodes;
    // Positions of the two-argument facts of each predicate sorted by second
    // argument, then first, so that an atom whose second argument alone is
    // bound reads only its own run.
    std::map<uint32_t, std::vector<uint32_t>> second_index;
    // Individual -> the active node that stands for it.
    std::map<uint32_t, NodeHandle> individual_nodes;
};

struct BlockingValidator {
    std::vector<CompiledValidationClause> compiled_clauses;
    std::vector<uint32_t> uncompiled_clause_ids;  // ascending
    // Whether every uncompiled clause speaks only of objects (object
    // variables, individuals, no data predicate). Such clauses are checked
    // on the folded tableau; without this every block would be refused and a
    // program that needs an infinite tree would never stop expanding.
    bool uncompiled_object_only = true;
    std::vector<uint32_t> folded_clauses;  // indexes of the uncompiled clauses, in clause order
    std::optional<ValidationSnapshot> snapshot;   // the current pass's, empty between passes
    // The rule engine's program; the validator reads it and must not outlive it.
    std::span<const rules::CheckedPredicate> predicates;
    std::span<const rules::CheckedClause> clauses;
    uint64_t blocking_validation_matches = 1'000'000;
    uint64_t poll_stride = 256;
    std::set<uint32_t> concept_predicates;
    std::map<uint32_t, std::vector<uint32_t>> role_map;  // role ID -> object_role predicates
};

// Compiles the validator of a checked program (the rule engine's predicate
// and clause lists, in the checked term encoding). A clause whose position is
// marked in `idle_splits` is not checked: it is a complement split the engine
// never grounds, which holds once the side nothing reads is added where
// neither side does (a block refused over it would be refused forever).
ComponentResult<BlockingValidator> build_blocking_validator(std::span<const rules::CheckedPredicate> predicates,
                                                            std::span<const rules::CheckedClause> clauses,
                                                            std::span<const uint8_t> idle_splits = {});

ComponentResult<ValidationSnapshot> build_validation_snapshot(const TableauState& tableau,
                                                              lib::OperationControl& control);

struct ValidationMatchCounter {
    lib::OperationControl* control = nullptr;
    uint64_t limit = 0;
    uint64_t stride = 0;
    uint64_t count = 0;
};
ComponentStatus charge_validation_match(ValidationMatchCounter& counter);

using ValidationBindings = std::map<uint32_t, NodeHandle>;

struct ValidationContext {
    const std::vector<uint32_t>* blocker_substitution = nullptr;  // on when set: these variables
    std::optional<std::pair<uint32_t, NodeHandle>> role_substitution;  // (variable v, node n)
    uint32_t centre = 0;  // the variable the role substitution stands n in for
};

ComponentResult<bool> validation_atom_holds(std::span<const rules::CheckedPredicate> predicates,
                                            const ValidationSnapshot& snapshot, const rules::Atom& atom,
                                            const ValidationBindings& bindings, const ValidationContext& context);
ComponentResult<std::vector<NodeHandle>> validation_role_neighbours(
    const std::map<uint32_t, std::vector<uint32_t>>& role_map, const ValidationSnapshot& snapshot,
    std::optional<uint32_t> role_id, NodeHandle node);
std::vector<uint32_t> validation_node_labels(const std::set<uint32_t>& concept_predicates,
                                             const ValidationSnapshot& snapshot, NodeHandle node);
ComponentResult<uint32_t> validation_violation_id(uint64_t clause_count, uint32_t base);
// Whether an active fact of the predicate has exactly these arguments.
bool validation_contains(const ValidationSnapshot& snapshot, uint32_t predicate_id,
                         std::span<const NodeHandle> arguments);

struct ProvisionalBlock {
    std::optional<NodeHandle> blocker;
    NodeHandle blocked;
};

// A match of one of the validator's folded clauses that fails in the folded
// tableau: the nodes that are neither directly nor indirectly blocked, with
// every fact between a directly blocked node and its parent moved onto the
// node's blocker and every other fact of a blocked node dropped. With the
// blocks it folds, that structure is a model exactly when the clauses hold
// in it (the at-least obligations are the compiled checks' part): a match
// that uses no moved fact is a match of the saturated tableau over nodes
// and edges the fold keeps, so its head holds; only matches through a moved
// fact are enumerated. A moved fact whose complement holds in the fold, or
// an inequality it folds onto one node, fails too. `blamed` is the directly
// blocked node whose moved fact the match uses, `violation` the clause ID
// (or the clause count plus the predicate ID of the folded fact).
struct FoldViolation {
    NodeHandle blamed;
    uint32_t violation = 0;
};
ComponentResult<std::optional<FoldViolation>> find_fold_violation(const BlockingValidator& validator,
                                                                  const ValidationSnapshot& snapshot,
                                                                  ValidationMatchCounter& counter);

// The blocking manager's direct, uncached blocks of the stored projection in
// creation order ("blocking projection is unavailable" without one), refused
// with "blocking validation block limit exceeded" above the state's
// blocking_validation_blocks.
ComponentResult<std::vector<ProvisionalBlock>> collect_provisional_blocks(const BlockingState& state);

struct BlockingValidationDecision {
    std::vector<uint32_t> promote_rows;
    std::vector<NodeHandle> requeue_nodes;
    std::vector<uint32_t> violation_ids;
    std::string digest;
    std::vector<BlockingAssignmentChange> assignment_updates;
    uint64_t validated_blocks = 0;
    uint8_t valid = 0;
};

// Checks the blocks one at a time and stops at the first that fails. Sets
// `started` once the snapshot is built; the caller clears the validator's
// snapshot slot afterwards (on success and failure alike).
ComponentResult<BlockingValidationDecision> validate_blocking_compiled(std::span<const ProvisionalBlock> blocks,
                                                                       BlockingValidator& validator,
                                                                       const TableauState& tableau,
                                                                       const common::Sha256Digest& digest,
                                                                       lib::OperationControl& control, bool& started,
                                                                       BlockingState& state);

// The blocking side of the completion's validation step in one call: refuses
// a plan without core mode ("compiled blocking validation requires a core
// mode"), compiles the validator from the rule engine's program, collects and
// bounds the provisional blocks, runs the pass against the stored projection's
// digest and empties the snapshot slot. The caller applies the decision to
// the store (assignment updates, promoted rows, requeued nodes) and restores
// its copy of the blocking state when this fails.
ComponentResult<BlockingValidationDecision> run_compiled_blocking_validation(
    BlockingState& state, std::span<const rules::CheckedPredicate> predicates,
    std::span<const rules::CheckedClause> clauses, const TableauState& tableau, lib::OperationControl& control,
    std::span<const uint8_t> idle_splits = {});

// Makes one row the validation asked to promote a core fact: the row must exist
// ("fact row ID is unavailable") and be active ("cannot promote an inactive
// fact row"), both "NATIVE_BLOCKING_INVALID"; a row not yet core is marked and
// the trail grows by one. Returns whether the row changed. The core flag is
// part of no fact index, so setting it in place keeps the store consistent.
lib::NativeResult<bool> promote_validation_row(TableauState& tableau, uint32_t row_id);

}  // namespace tarnwick::blocking
