// Existential obligations: the per-program expansion index, the witnesses that
// satisfy an at-least obligation, individual-reuse branches and the one-step
// settlement of a node's smallest obligation that the existential phase calls.
//
// Everything the tableau needs to know about an obligation's shape (roles,
// filler, cardinality, the predicates that carry role edges) is resolved once
// when the program is instantiated, so a malformed existential part of a
// program fails session creation and never surfaces in the middle of a search.
// The operations here fail with `ComponentError`s; the existential phase
// converts them once with `native_error_from_expansion_failure`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/engine/engine.hpp"
#include "rules/model.hpp"
#include "store/state.hpp"

namespace tarnwick::datatype_tableau {
struct DatatypeRuntime;
}  // namespace tarnwick::datatype_tableau

namespace tarnwick::existentials {

using lib::ComponentError;
using lib::ComponentResult;
using lib::ComponentStatus;
using store::DependencySet;
using store::NodeHandle;
using store::TableauState;

// ---- index and limits ---------------------------------------------------------

struct ExpansionLimits {
    uint64_t max_distinct_search_steps = 10'000'000;
    uint64_t distinct_search_poll_stride = 256;
    uint32_t max_witnesses_per_obligation = 1'000'000;
};

// One obligation kind: an at-least predicate.
struct ExistentialIndexEntry {
    std::vector<uint32_t> roles;
    uint32_t predicate_id = 0;
    uint32_t cardinality = 0;
    uint32_t filler = 0;
    bool is_data = false;
    bool filler_is_named_concept = false;
    bool operator==(const ExistentialIndexEntry&) const = default;
};

struct ExistentialExpansionIndex {
    std::optional<uint32_t> object_inequality;
    std::optional<uint32_t> data_inequality;
    std::map<uint32_t, uint32_t> object_extensions;  // role ID -> positive object_role predicate
    std::map<uint32_t, uint32_t> data_extensions;    // role ID -> positive data_role predicate
    uint32_t top_object_role = 0;
    uint32_t bottom_object_role = 0;
    uint32_t top_data_role = 0;
    uint32_t bottom_data_role = 0;
    std::map<uint32_t, ExistentialIndexEntry> at_least;
    ExpansionLimits limits;
    bool individual_reuse = false;
    // Every obligation is settled by its filler's one shared node, without
    // a choice (see existentials/shared.hpp); set at instantiation when the
    // program allows it.
    bool shared_witnesses = false;
    bool operator==(const ExistentialExpansionIndex&) const = default;
};

// The built-in top and bottom role IDs as `build_existential_role_bounds`
// returns them.
struct ExistentialRoleBounds {
    uint32_t top_object_role = 0;
    uint32_t bottom_object_role = 0;
    uint32_t top_data_role = 0;
    uint32_t bottom_data_role = 0;
};

// `predicates` in predicate-ID order, argument sorts in the program encoding
// (0 object, 1 data). The result has default limits and reuse off until
// `make_expansion_limits` completes it.
ComponentResult<ExistentialExpansionIndex> build_existential_expansion_index(
    std::span<const rules::Predicate> predicates, const ExistentialRoleBounds& bounds,
    const std::set<uint32_t>& named_concepts);
ComponentStatus record_extension_predicate(std::map<uint32_t, uint32_t>& map, const char* sort_name,
                                           std::optional<uint32_t> role_id, uint32_t predicate_id);
ComponentResult<ExistentialExpansionIndex> make_expansion_limits(ExistentialExpansionIndex index,
                                                                 ExpansionLimits limits, bool individual_reuse);

// ---- context --------------------------------------------------------------------

// What every expansion operation works with besides the index and the state.
struct ExpansionContext {
    rules::engine::HyperresolutionEngine& engine;
    lib::OperationControl& control;
    // Whether the blocking manager holds the node blocked or cached (the arena's
    // own blocker is checked separately). Empty: no assignment is blocked.
    std::function<bool(NodeHandle)> assignment_blocked;
    // Set when a failure carries a code the expansion family cannot express
    // (an unimplemented feature); the phase reports it instead of converting.
    std::optional<lib::NativeError> unconverted;
    // The session program's datatype runtime, which decides whether a data
    // successor's literal value satisfies a filler; absent, such a test is
    // refused rather than guessed.
    const datatype_tableau::DatatypeRuntime* datatype_runtime = nullptr;
};

// The error the existential phase reports for a failure of these operations:
// the context's unconverted error when one was kept, else the expansion
// family's conversion.
lib::NativeError native_error_from_expansion_failure(ExpansionContext& context, ComponentError error);

// Component form of a store or engine error, and of an operation-control poll.
ComponentError expansion_error_from_native(lib::NativeError error);
ComponentStatus poll_expansion_control(ExpansionContext& context);

// ---- supports and witnesses ---------------------------------------------------------

// Supports of obligation P on x: every support of every active P(x, ...) row,
// rows in ascending ID, supports in row order, duplicates kept.
ComponentResult<std::vector<DependencySet>> collect_obligation_supports(const TableauState& state, NodeHandle node,
                                                                        uint32_t obligation_id);
// Fewest levels, then lowest highest level, then the smaller sequence read from
// the LOWEST level upward, then the first in list order.
ComponentResult<DependencySet> choose_best_support(std::span<const DependencySet> supports);
bool best_support_preferred(std::span<const uint32_t> a, std::span<const uint32_t> b);

ComponentStatus assert_expansion_fact(TableauState& state, ExpansionContext& context, uint32_t predicate_id,
                                      std::vector<NodeHandle> arguments, std::span<const uint32_t> levels);
// A fresh node of `kind` (under `parent` for a tree node) that the expansion
// invents as a witness or a reused successor, with the reflexive equality
// every node carries resting on `levels`. Polls after the node exists and
// again once it is registered.
ComponentResult<NodeHandle> create_witness_node(TableauState& state, ExpansionContext& context, store::NodeKind kind,
                                                std::optional<NodeHandle> parent, std::span<const uint32_t> levels);
ComponentResult<std::pair<NodeHandle, NodeHandle>> order_distinctness_pair(const TableauState& state, NodeHandle a,
                                                                           NodeHandle b);
ComponentStatus assert_witness_inequalities(const ExistentialExpansionIndex& index, TableauState& state,
                                            ExpansionContext& context, std::span<const NodeHandle> witnesses,
                                            bool is_object, std::span<const DependencySet> supports);
ComponentResult<std::vector<NodeHandle>> expand_object_existential(const ExistentialExpansionIndex& index,
                                                                   TableauState& state, ExpansionContext& context,
                                                                   const ExistentialIndexEntry& entry,
                                                                   NodeHandle node,
                                                                   std::span<const DependencySet> supports);
ComponentResult<std::vector<NodeHandle>> expand_data_existential(const ExistentialExpansionIndex& index,
                                                                 TableauState& state, ExpansionContext& context,
                                                                 const ExistentialIndexEntry& entry, NodeHandle node,
                                                                 std::span<const DependencySet> supports);
ComponentStatus mark_existential_processed(TableauState& state, ExpansionContext& context, NodeHandle node,
                                           uint32_t obligation_id);

// ---- obligation handling ----------------------------------------------------------

// How an existential phase ended. A phase that settled an obligation reports
// how (discharged without new nodes; witnesses created or a reuse branch
// opened; a clash installed); the scheduler counts those as an expansion.
enum class ExistentialTransition : uint8_t {
    nothing_queued = 0,
    all_blocked = 1,
    discharged = 2,
    expanded = 3,
    clash_installed = 4,
};
inline bool settled_an_obligation(ExistentialTransition t) {
    return t != ExistentialTransition::nothing_queued && t != ExistentialTransition::all_blocked;
}

struct ExistentialStepResult {
    ExistentialTransition transition = ExistentialTransition::nothing_queued;
    std::vector<NodeHandle> witnesses;
    uint32_t obligation_id = 0;
    NodeHandle node;
};

// Settles the smallest obligation of the selected node. The caller holds a
// snapshot and restores it on error.
ComponentResult<ExistentialStepResult> expand_selected_obligation(const ExistentialExpansionIndex& index,
                                                                  TableauState& state, ExpansionContext& context,
                                                                  NodeHandle node);
ComponentStatus check_witness_limit(uint32_t limit, const ExistentialIndexEntry& entry);

// ---- individual reuse ------------------------------------------------------------------

bool should_open_reuse_branch(bool individual_reuse, const TableauState& state, const ExistentialIndexEntry& entry);
ComponentResult<ExistentialStepResult> open_existential_reuse_branch(const ExistentialExpansionIndex& index,
                                                                     TableauState& state, ExpansionContext& context,
                                                                     const ExistentialIndexEntry& entry,
                                                                     NodeHandle node,
                                                                     std::span<const DependencySet> supports);
ComponentResult<NodeHandle> get_or_create_reuse_node(TableauState& state, ExpansionContext& context,
                                                     uint32_t filler_predicate_id, std::span<const uint32_t> levels);
ComponentResult<uint32_t> single_existential_role(const ExistentialIndexEntry& entry);

}  // namespace tarnwick::existentials
