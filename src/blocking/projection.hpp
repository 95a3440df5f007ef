// The blocking projection: a read-only picture of the tableau that every
// blocking decision is made from (active nodes with their tree structure and
// creation order, and the concept and role labels of nodes and parent-child
// edges). Signatures, digests, the manager pass and its verification read
// only the projection, never the store, so a pass decides against one
// consistent state and its digest says exactly what that state was.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "blocking/errors.hpp"
#include "blocking/sha256.hpp"
#include "common/small_vector.hpp"
#include "store/state.hpp"

namespace tarnwick::blocking {

using store::NodeHandle;
using store::TableauState;

using LabelList = std::vector<uint32_t>;  // strictly ascending predicate IDs
// A fact's arguments: one or two nearly always, kept inline.
using HandleList = common::SmallVector<NodeHandle, 2>;
using EdgeKey = std::pair<NodeHandle, NodeHandle>;  // (from, to)

struct BlockingNodeRecord {
    std::optional<NodeHandle> parent;
    NodeHandle handle;
    NodeHandle blocking_key;  // (slot, generation) by which digests name the node
    uint32_t creation_id = 0;
    bool has_existentials = false;
    store::NodeKind kind = store::NodeKind::root;
    store::NodeLifecycle lifecycle = store::NodeLifecycle::active;
    bool operator==(const BlockingNodeRecord&) const = default;
};

struct RelevantBlockingFact {
    HandleList argument_keys;
    HandleList argument_handles;
    uint32_t predicate_id = 0;
    bool core = false;
    bool operator==(const RelevantBlockingFact&) const = default;
};

// An active fact row as the collectors copy it out of the store.
struct BlockingFactRow {
    HandleList arguments;
    uint32_t row_id = 0;
    uint32_t predicate_id = 0;
    bool core = false;
};

struct BlockingProjection {
    std::vector<NodeHandle> ordered_nodes;  // creation order
    uint64_t store_revision = 0;            // the store's trail length when taken
    std::map<NodeHandle, BlockingNodeRecord> nodes;
    std::map<NodeHandle, LabelList> node_concepts;
    std::map<NodeHandle, LabelList> core_node_concepts;
    std::map<EdgeKey, LabelList> edge_roles;
    std::map<EdgeKey, LabelList> core_edge_roles;
    Sha256Digest label_state_digest{};
    uint64_t relevant_fact_count = 0;  // for the pass's memory report
    bool operator==(const BlockingProjection&) const = default;
};

// The vocabularies and limits a projection is taken under.
struct ProjectionInputs {
    const std::set<uint32_t>* concept_vocabulary = nullptr;
    const std::set<uint32_t>* role_vocabulary = nullptr;
    uint64_t blocking_nodes = 0;
    uint64_t blocking_facts = 0;
    uint64_t poll_stride = 0;
};

// One record per occupied node slot, in slot order.
ComponentResult<std::vector<BlockingNodeRecord>> collect_blocking_nodes(const TableauState& state);
// Every active fact row, in row order.
ComponentResult<std::vector<BlockingFactRow>> collect_blocking_fact_rows(const TableauState& state);
// The row with its argument handles replaced by the projected nodes' keys.
ComponentResult<RelevantBlockingFact> map_relevant_blocking_fact(const std::map<NodeHandle, BlockingNodeRecord>& nodes,
                                                                 const BlockingFactRow& row);

// Builds the projection and fills in its label-state digest.
ComponentResult<BlockingProjection> build_blocking_projection(const TableauState& state, const ProjectionInputs& inputs,
                                                              lib::OperationControl& control);

// Finds node records by handle through a table indexed by slot, for the
// passes over every fact and node of a projection; it reads the map it was
// built from, which must not change while the lookup is used.
class NodeRecordLookup {
public:
    explicit NodeRecordLookup(const std::map<NodeHandle, BlockingNodeRecord>& nodes);
    const BlockingNodeRecord* find(NodeHandle handle) const {
        if (handle.slot >= by_slot_.size()) return nullptr;
        const BlockingNodeRecord* record = by_slot_[handle.slot];
        return record && record->handle == handle ? record : nullptr;
    }

private:
    std::vector<const BlockingNodeRecord*> by_slot_;
};

// Reads a label list of a map, a missing entry as an empty list.
const LabelList& node_labels(const std::map<NodeHandle, LabelList>& map, NodeHandle node);
const LabelList& edge_labels(const std::map<EdgeKey, LabelList>& map, NodeHandle from, NodeHandle to);

}  // namespace tarnwick::blocking
