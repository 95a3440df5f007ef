// The nominal manager: the state of the nominal-introduction rule (its action
// log, its two limits, the NI root node of each root key and the open nominal
// branches) and the merge of an annotated equality's nodes into the NI root of
// a level.
//
// NI roots are keyed by the root node's handle at the time they were made; a
// root node merged away later still owns its NI roots, so the lookup falls back
// to a scan by representative rather than trusting the key alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/engine/engine.hpp"
#include "store/state.hpp"

namespace tarnwick::nominals {

using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;
using store::DependencySet;
using store::NodeHandle;
using store::TableauState;

enum class NominalActionKind : uint8_t {
    skipped = 0,
    merged_directly = 1,
    branch_opened = 2,
    branch_resumed = 3,
    branch_exhausted = 4,
    root_created = 5,
    root_found = 6,
    merged_into_root = 7,
    child_merged_into_root = 8,
};

struct NominalActionRecord {
    DependencySet dependency;
    std::vector<NodeHandle> nodes;
    std::optional<uint32_t> level;
    uint64_t sequence = 0;
    uint32_t ground_atom_id = 0;
    uint32_t predicate_id = 0;
    NominalActionKind kind = NominalActionKind::skipped;
    bool operator==(const NominalActionRecord&) const = default;
};

struct NominalRootKey {
    uint32_t root_slot = 0;
    uint32_t root_generation = 0;
    uint32_t predicate_id = 0;
    uint32_t role = 0;
    uint32_t filler = 0;
    uint32_t cardinality = 0;
    uint32_t level = 0;
    auto operator<=>(const NominalRootKey&) const = default;
};

struct PendingNominalAction {
    std::vector<uint32_t> provenance_ids;
    NodeHandle root;
    NodeHandle other;
    NodeHandle child;
    uint64_t log_length = 0;
    uint32_t ground_atom_id = 0;
    uint32_t predicate_id = 0;
    uint32_t cardinality = 0;
    bool operator==(const PendingNominalAction&) const = default;
};

// Where on the branch stack a manager entry was made: the topmost branch then
// (level, its unique checkpoint sequence, its alternative index). Backtracking
// restores the core but not the manager; an entry whose branch has since been
// popped or moved on describes a branch or nodes that no longer exist, and a
// stale nominal-branch entry would refuse the atom's next, legitimate branch.
struct BranchStamp {
    uint32_t level = 0;
    uint64_t sequence = 0;
    uint64_t alternative = 0;
    bool operator==(const BranchStamp&) const = default;
};

inline constexpr uint64_t kMaxNominalActionsPerRun = 1'000'000;
inline constexpr uint32_t kMaxNominalBranchChoices = 1'000'000;

struct NominalManager {
    std::vector<NominalActionRecord> action_log;
    uint64_t max_actions_per_run = kMaxNominalActionsPerRun;
    uint32_t max_branch_choices = kMaxNominalBranchChoices;
    std::map<NominalRootKey, NodeHandle> nominal_roots;
    std::map<uint32_t, PendingNominalAction> nominal_branches;  // ground atom ID -> its branch
    // Stamps of the entries above (an entry without one predates every branch).
    std::map<NominalRootKey, BranchStamp> root_stamps;
    std::map<uint32_t, BranchStamp> branch_stamps;  // the nominal branch itself
    bool operator==(const NominalManager&) const = default;
};

struct NominalSnapshot {
    std::vector<NominalActionRecord> action_log;
    std::map<NominalRootKey, NodeHandle> nominal_roots;
    std::map<uint32_t, PendingNominalAction> nominal_branches;
    std::map<NominalRootKey, BranchStamp> root_stamps;
    std::map<uint32_t, BranchStamp> branch_stamps;
};

struct ResolvedArguments {
    std::vector<NodeHandle> handles;
    DependencySet dependency;
};

NominalManager new_nominal_manager();
NominalSnapshot snapshot_nominal_state(const NominalManager& manager);
void restore_nominal_state(NominalManager& manager, NominalSnapshot snapshot);
// Drops NI roots that no longer resolve to an active node, and every entry made
// under a branch that backtracking has since popped or moved on.
void prune_nominal_entries(NominalManager& manager, const TableauState& state);
// The stamp of the current topmost branch, none with an empty stack.
std::optional<BranchStamp> current_branch_stamp(const TableauState& state);
bool branch_stamp_current(const TableauState& state, const BranchStamp& stamp);
void push_pending_nominal_action(NominalManager& manager, NominalActionKind kind, uint32_t ground_atom_id,
                                 uint32_t predicate_id, DependencySet dependency, std::vector<NodeHandle> nodes,
                                 uint32_t level);
void push_unleveled_nominal_action(NominalManager& manager, NominalActionKind kind, uint32_t predicate_id,
                                   uint32_t ground_atom_id, DependencySet dependency,
                                   std::vector<NodeHandle> nodes);
NativeResult<NominalRootKey> nominal_root_key(NodeHandle root, const rules::CheckedPredicate& predicate,
                                              uint32_t level);
// No value when an argument node was pruned.
NativeResult<std::optional<ResolvedArguments>> resolve_atom_representatives(const store::NodeArena& nodes,
                                                                            std::span<const NodeHandle> arguments,
                                                                            std::span<const uint32_t> base,
                                                                            bool order_first_two);
NativeStatus apply_pending_nominal_actions(NominalManager& manager, TableauState& state,
                                           rules::engine::HyperresolutionEngine& engine,
                                           const PendingNominalAction& action, uint32_t level,
                                           DependencySet dependency, lib::CancellationState& cancellation);

}  // namespace tarnwick::nominals
