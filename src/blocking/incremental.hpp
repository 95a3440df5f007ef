// Keeping a blocking projection in step with its tableau. A pass that finds
// the tableau's change journal continuing from where the last projection was
// taken applies the node slots and fact rows the journal names to the stored
// projection, instead of taking the projection of the whole tableau again:
// nodes enter, leave or change in the node table and the creation order,
// labels are inserted into or removed from the sorted label tables, and the
// entry hashes are added to or subtracted from the digest's sums. The result
// is the projection a full build would take, field for field, and with it
// come the earliest creation ID whose decision may differ (as a comparison of
// the two whole projections would find it), the nodes that left, and the
// nodes whose store record changed. Any other lineage (a restored or copied
// tableau, a journal that started again) makes the pass take the whole
// projection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "blocking/projection.hpp"
#include "common/small_vector.hpp"

namespace tarnwick::blocking {

// What a blocking state remembers of the tableau beside its projection: the
// journal position, each row's standing in the projection, which slots are
// occupied, each node's projected children, and the per-vocabulary tables. It
// is derived from the projection and the tableau and taken again with every
// full projection, so it never makes two states differ: states compare equal
// whatever their followers hold.
class ProjectionFollower {
public:
    bool operator==(const ProjectionFollower&) const { return true; }

    // Whether the tableau's journal continues from the remembered position.
    bool follows(const TableauState& tableau) const;
    // Whether the journal's entries since the remembered position are few
    // enough against the projection's size that applying them beats taking
    // the projection whole: each applied label moves the labels after it,
    // so a large change (a pruned subtree, a long run without a pass) is
    // cheaper rebuilt.
    // A rewind (a restore) makes the entries since the position it went
    // back to pending again.
    bool worth_following(const TableauState& tableau, const BlockingProjection& projection) const;
    // The next pass takes the whole projection.
    void forget() { following_ = false; }
    // Remembers `tableau` as `projection` was just taken from it in full.
    // May throw std::bad_alloc.
    ComponentStatus start(const BlockingProjection& projection, const TableauState& tableau,
                          const ProjectionInputs& inputs);
    const common::Sha256Digest& vocabulary_digest() const { return vocabulary_digest_; }
    // The nodes whose store marks the last pass asked to change.
    const std::vector<NodeHandle>& last_changes() const { return last_changes_; }
    void set_last_changes(std::vector<NodeHandle> nodes) { last_changes_ = std::move(nodes); }

private:
    friend struct FollowerAccess;
    uint64_t lineage_ = 0;
    uint64_t position_ = 0;
    bool following_ = false;
    std::vector<uint8_t> row_state_;  // RowStanding by row ID
    // The fact each relevant row projected, by row ID: taking it out again
    // must not read the row from the store, since a restore may have taken
    // the row away or put an older one in its place.
    struct ProjectedRow {
        std::array<NodeHandle, 2> arguments{};
        uint32_t predicate_id = 0;
        uint8_t arity = 0;
        bool operator==(const ProjectedRow&) const = default;
    };
    std::vector<ProjectedRow> row_facts_;
    uint64_t active_rows_ = 0;
    std::vector<uint8_t> occupied_;  // by slot
    uint64_t occupied_count_ = 0;
    std::vector<common::SmallVector<NodeHandle, 2>> children_;  // projected children by parent slot
    std::vector<uint8_t> predicate_roles_;  // concept and role bits by predicate ID; empty: read the sets
    bool roles_built_ = false;
    common::Sha256Digest vocabulary_digest_{};
    std::vector<NodeHandle> last_changes_;
};

struct ProjectionUpdate {
    // The smallest creation ID whose decision may differ; absent when none.
    std::optional<uint32_t> earliest;
    // The nodes whose own decision inputs changed (their record, their
    // labels, their parent's labels or the edges to their parent), as the
    // earliest one was found among them; a node may be listed twice.
    std::vector<NodeHandle> noted;
    // The records of the nodes that left the projection.
    std::vector<BlockingNodeRecord> removed;
    // Projected nodes whose store record changed (their blocker marks among
    // them), ascending.
    std::vector<NodeHandle> touched;
};

// Brings `projection`, taken from the tableau when `follower` last started or
// updated, up to date with the tableau, which `follower` must follow. Fails
// as a full build would on the limits and on a broken tree; after a failure
// the projection is in no defined state and the follower has forgotten it.
ComponentResult<ProjectionUpdate> update_blocking_projection(BlockingProjection& projection,
                                                             ProjectionFollower& follower, const TableauState& tableau,
                                                             const ProjectionInputs& inputs,
                                                             lib::OperationControl& control);

}  // namespace tarnwick::blocking
