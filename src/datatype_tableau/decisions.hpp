// What the datatype phase has decided before, kept for the tableau's whole
// search. A component's decision is a function of its constraints alone, and
// the same components come back at nearly every step of a search (a branch
// touches a few nodes, the phase sees all of them): each is decided once and
// then read back by its content, compared in full, never by a digest. A data
// range's compiled form is kept the same way, by its identifier.
//
// The memo is shared by every engine state over one runtime (checkpoints,
// branches and copies alike), so it is guarded by a mutex, and it is bounded:
// past its byte budget it starts again empty, which costs only recomputation.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "datatype_tableau/components.hpp"
#include "datatypes/ranges.hpp"

namespace tarnwick::datatype_tableau {

struct DatatypeDecision {
    std::vector<uint32_t> dependency_levels;  // strictly ascending; meaningful when unsatisfiable
    bool satisfiable = false;
};

class DatatypeDecisionMemo {
public:
    static constexpr uint64_t kByteBudget = uint64_t{64} << 20;

    // May throw std::bad_alloc.
    std::optional<DatatypeDecision> decision(const TableauDatatypeComponent& component) const;
    void remember_decision(const TableauDatatypeComponent& component, DatatypeDecision decision);
    std::optional<datatypes::RangeDnf> compiled_range(uint32_t range_id) const;
    void remember_compiled_range(uint32_t range_id, const datatypes::RangeDnf& dnf);
    // What the memo holds, for the phase's memory report.
    uint64_t bytes() const;

private:
    // Every field of a component but its values as bytes, and its values
    // beside them in constraint order.
    struct Key {
        std::vector<uint8_t> shape;
        std::vector<datatypes::DataValue> values;
    };
    // Looked up by a hash of the shape, then compared in full: the same
    // shapes come back at nearly every step, and an ordered map compared
    // long shapes byte by byte at every level of its tree.
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct KeyEqual {
        bool operator()(const Key& a, const Key& b) const;
    };
    static Key key_of(const TableauDatatypeComponent& component);
    void charge(uint64_t bytes);

    mutable std::mutex mutex_;
    std::unordered_map<Key, DatatypeDecision, KeyHash, KeyEqual> decisions_;
    std::map<uint32_t, datatypes::RangeDnf> ranges_;
    uint64_t bytes_ = 0;
};

}  // namespace tarnwick::datatype_tableau
