// The test that an obligation is already met: n successors of the node through
// the obligation's role, in its filler, known to be pairwise distinct.
//
// It only reads the state. Successors are deduplicated through their merge
// representatives before the search, because two role edges into nodes that
// have since been merged are one successor, not two; the search itself is a
// bounded combination walk in canonical node order, so its answer (and the
// step count at which its limit fires) does not depend on hash or slot order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "datatype_tableau/runtime.hpp"
#include "existentials/manager.hpp"

namespace tarnwick::existentials {

struct NodeView {
    uint32_t creation_id = 0;
    NodeHandle handle;
    std::optional<NodeHandle> parent;
    store::NodeKind kind = store::NodeKind::root;
};

struct ActiveRepresentative {
    NodeHandle handle;
    DependencySet dependency;  // levels of the merges passed on the way
};

// `runtime` is the session's datatype runtime, which decides whether a
// concrete successor's literal value lies in a data-range filler; without it
// such a successor fails with "FEATURE_NOT_IMPLEMENTED" rather than being
// guessed out of the filler.
ComponentResult<bool> search_pairwise_distinct_successors(const ExistentialExpansionIndex& index,
                                                          const TableauState& state, ExpansionContext& context,
                                                          const ExistentialIndexEntry& entry, NodeHandle node,
                                                          const datatype_tableau::DatatypeRuntime* runtime = nullptr);

// The combination walk over the ordered successors: whether `needed` members
// are pairwise distinct by `distinct` (called with a later and an earlier
// member). Exposed so its limit and its answers can be tested directly.
ComponentResult<bool> search_distinct_combination(
    std::size_t successor_count, uint64_t needed, const ExpansionLimits& limits, ExpansionContext& context,
    const std::function<ComponentResult<bool>(std::size_t, std::size_t)>& distinct);

ComponentResult<bool> nodes_known_distinct(const ExistentialExpansionIndex& index, const TableauState& state,
                                           const ExpansionContext& context, NodeHandle a, NodeHandle b,
                                           bool is_object);
ComponentResult<bool> expansion_fact_exists(const TableauState& state, uint32_t predicate_id,
                                            std::span<const NodeHandle> arguments);
ComponentResult<std::vector<store::FactRowView>> find_bound_fact_rows(const TableauState& state,
                                                                      uint32_t predicate_id,
                                                                      std::span<const store::FactBinding> bindings);
ComponentResult<std::vector<NodeHandle>> role_row_targets(std::span<const store::FactRowView> rows);
ComponentResult<std::vector<NodeView>> collect_active_node_views(const TableauState& state);
std::optional<ActiveRepresentative> find_active_representative(const TableauState& state, NodeHandle node);
bool is_node_blocked(const TableauState& state, const ExpansionContext& context, NodeHandle node);

// Ascending indexes of the data identities whose standing node has the same
// active representative as `node`.
ComponentResult<std::vector<uint32_t>> collect_node_data_identities(const TableauState& state,
                                                                    const ExpansionContext& context,
                                                                    NodeHandle node);

// Whether a concrete node that carries the literal values `identities`
// (ascending) satisfies a data-range filler without a filler fact: the first
// identity with a semantic literal decides, by membership of its value in the
// filler's range compared with the predicate's polarity; no such identity
// means the filler does not hold. An opaque literal fails with
// "UNSUPPORTED_DATATYPE" and a missing runtime with "FEATURE_NOT_IMPLEMENTED",
// both kept in the context's unconverted slot.
ComponentResult<bool> data_filler_holds_by_value(ExpansionContext& context,
                                                 const datatype_tableau::DatatypeRuntime* runtime,
                                                 uint32_t filler_predicate_id, std::span<const uint32_t> identities);

}  // namespace tarnwick::existentials
