// The strongly connected components of an inclusion graph and the reflexive
// super-component closure of each, shared by the data-property and the
// object-role hierarchies, which differ only in their words and in what they
// add around it. Both passes run with explicit stacks, so a chain of a
// million inclusions costs heap, never native stack; every buffer is paid
// for before it is reserved, and every table is reserved once at its final
// size, so the work and owned-byte limits bound the stage on any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/roles/closure_sets.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::roles {

// The form `build_closure_set` could have produced for `component_count`
// components: a sparse set nonempty, ascending and below the count; a dense
// set at least one word, its last word nonzero, no bit at or past the count.
bool closure_set_is_canonical(const ClosureSet& set, uint64_t component_count);

struct RolePair {
    uint32_t sub = 0;
    uint32_t super = 0;
};

// A borrowed list of inclusions seen as (sub, super) pairs, whatever record
// the stage before kept them in.
class InclusionPairs {
public:
    template <class T, auto Sub, auto Super>
    static InclusionPairs of(std::span<const T> list) {
        return InclusionPairs(list.data(), list.size(), [](const void* data, size_t i) {
            const T& inclusion = static_cast<const T*>(data)[i];
            return RolePair{inclusion.*Sub, inclusion.*Super};
        });
    }
    size_t size() const { return count_; }
    RolePair operator[](size_t i) const { return at_(data_, i); }

private:
    using At = RolePair (*)(const void*, size_t);
    InclusionPairs(const void* data, size_t count, At at) : data_(data), count_(count), at_(at) {}
    const void* data_;
    size_t count_;
    At at_;
};

// The words of one hierarchy: its budget stage, the labels of its buffers
// ("{label} allocation failed") and its messages.
struct RoleClosureWords {
    const lib::BudgetStage* stage;
    // Buffer labels.
    const char* outgoing_adjacency;
    const char* incoming_adjacency;
    const char* visited_set;
    const char* finish_order;
    const char* depth_stack;
    const char* assigned_set;
    const char* pending_stack;
    const char* components;
    const char* component;
    const char* component_mapping;
    const char* quotient_edge;
    const char* quotient_adjacency;
    const char* quotient_indegree;
    const char* topological_order;
    const char* closure_markers;
    const char* closure_accumulator;
    // Messages of the compile.
    const char* graph_id_exceeds_u32;
    const char* omitted_finish_record;
    const char* component_count_limit;
    const char* produced_empty_component;
    const char* component_member_dangling;
    const char* occurs_in_multiple_sccs;
    const char* omitted_member;
    const char* quotient_target_dangling;
    const char* quotient_indegree_overflowed;
    const char* topological_heap_allocation;
    const char* quotient_successor_dangling;
    const char* quotient_indegree_underflowed;
    const char* quotient_cycle;
    const char* closure_outer_allocation;
    const char* closure_member_dangling;
    const char* accumulator_exceeded;
    const char* dense_id_overflowed;
    const char* closure_empty;
    const char* sparse_closure_allocation;
    const char* dense_closure_allocation;
    // Messages and subjects of the output check.
    const char* inconsistent_dimensions;
    const char* contains_empty_component;
    const char* components_not_canonical;
    const char* component_member_subject;
    const char* mapping_disagrees;
    const char* partition_size_overflowed;
    const char* not_a_partition;
    const char* closure_not_canonical;
    const char* top_component_subject;
    const char* bottom_component_subject;
};

extern const RoleClosureWords kDataPropertyClosureWords;
extern const RoleClosureWords kObjectRoleClosureWords;

struct RoleClosure {
    std::vector<std::vector<uint32_t>> components;
    std::vector<uint32_t> component_by_member;
    std::vector<ClosureSet> super_components;
};

// "{what} ID is dangling".
lib::EncodedError dangling_id_error(std::string_view what);

// Components, mapping and closures of `member_count` members under the
// given inclusions. The caller has checked the inputs (dense IDs, canonical
// and in-range inclusions); the budget's counters run on from its own.
lib::EncodedResult<RoleClosure> compile_role_closure(uint64_t member_count, InclusionPairs inclusions,
                                                     uint64_t max_components, lib::CompileBudget& budget,
                                                     const RoleClosureWords& words);

// The shared part of the output checks, in order: dimensions (with the
// caller's own extra dimension), canonical components partitioning the
// members, canonical reflexive closures. Then the caller checks its own
// fields, and last the top and bottom components with `check_top_bottom`.
lib::EncodedStatus check_role_closure_output(std::span<const std::vector<uint32_t>> components,
                                             std::span<const uint32_t> component_by_member,
                                             std::span<const ClosureSet> super_components, uint64_t member_count,
                                             bool extra_dimension_agrees, const RoleClosureWords& words);
lib::EncodedStatus check_top_bottom_components(uint32_t top, uint32_t bottom, uint64_t component_count,
                                               const RoleClosureWords& words);

}  // namespace tarnwick::encoded::roles
