/*
 * Answers repeated datatype questions from memory: a component is turned into a content key, and
 * its decision is stored and read back under that key, while compiled ranges sit beside it under
 * their range ID. The caller looks up first and remembers only after a miss. Both maps share one
 * mutex and one byte count, so a charge that would pass the budget empties them together.
 */
#include "datatype_tableau/decisions.hpp"

#include <algorithm>
#include <string_view>

#include "common/little_endian.hpp"

namespace tarnwick::datatype_tableau {

namespace {

// Fixed-width fields, so that no two components share their bytes.
void put_u64(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t bytes[8];
    common::store_u64(bytes, value);
    out.insert(out.end(), bytes, bytes + 8);
}

void put_levels(std::vector<uint8_t>& out, const std::vector<uint32_t>& levels) {
    // The length comes first so that neighbouring lists cannot run together: {1, 2} is written as
    // 2, 1, 2.
    put_u64(out, levels.size());
    for (uint32_t level : levels) put_u64(out, level);
}

// A DNF's share of memory: a rough size per literal, enough to bound the memo.
uint64_t dnf_bytes(const datatypes::RangeDnf& dnf) {
    uint64_t literals = 0;
    for (const auto& clause : dnf.clauses) literals += clause.literals.size();
    // Two clauses holding three literals in all are charged 64 + 64 + 768 = 896 bytes.
    return 64 + 32 * dnf.clauses.size() + 256 * literals;
}

}  // namespace

size_t DatatypeDecisionMemo::KeyHash::operator()(const Key& key) const {
    // Values are left out of the hash, so keys that differ only in values collide here and
    // KeyEqual tells them apart.
    const std::string_view bytes(reinterpret_cast<const char*>(key.shape.data()), key.shape.size());
    return std::hash<std::string_view>{}(bytes);
}

bool DatatypeDecisionMemo::KeyEqual::operator()(const Key& a, const Key& b) const {
    if (a.shape != b.shape || a.values.size() != b.values.size()) return false;
    // Two values count as equal when neither orders before the other.
    const datatypes::DataValueLess less;
    for (size_t i = 0; i < a.values.size(); ++i)
        if (less(a.values[i], b.values[i]) || less(b.values[i], a.values[i])) return false;
    return true;
}

DatatypeDecisionMemo::Key DatatypeDecisionMemo::key_of(const TableauDatatypeComponent& c) {
    Key key;
    std::vector<uint8_t>& out = key.shape;
    // Variables are creation IDs, which every query's new nodes change. The
    // solver reads them only as names in their order, so the key names each
    // by its place among the component's variables: the same constraints
    // over other nodes are the same decision. A constraint on a variable
    // outside the list (a malformed component, which is never remembered)
    // keeps its own ID, after a mark no ranked key has.
    const auto& vars = c.variables;
    // The binary search needs sorted variables; the sortedness test below runs first, and its
    // failure short-circuits every later call.
    auto known = [&vars](uint32_t v) { return std::binary_search(vars.begin(), vars.end(), v); };
    bool ranked = std::is_sorted(vars.begin(), vars.end()) && std::adjacent_find(vars.begin(), vars.end()) == vars.end();
    for (const auto& r : c.range_constraints) ranked = ranked && known(r.variable);
    for (const auto& v : c.value_constraints) ranked = ranked && known(v.variable);
    for (const auto& n : c.count_constraints) ranked = ranked && known(n.variable);
    for (const auto* pairs : {&c.equalities, &c.inequalities})
        for (const auto& p : *pairs) ranked = ranked && known(p.left) && known(p.right);
    auto name = [&](uint32_t v) -> uint64_t {
        if (!ranked) return v;
        // With variables {17, 40, 93}, 40 is written as 1, and so is 8 in a component over {5, 8,
        // 21}.
        return static_cast<uint64_t>(std::lower_bound(vars.begin(), vars.end(), v) - vars.begin());
    };
    put_u64(out, ranked ? 0 : 1);
    put_u64(out, c.variables.size());
    if (!ranked)
        for (uint32_t v : c.variables) put_u64(out, v);
    put_u64(out, c.range_constraints.size());
    for (const auto& r : c.range_constraints) {
        put_levels(out, r.levels);
        put_u64(out, name(r.variable));
        put_u64(out, r.range_id);
        put_u64(out, r.positive ? 1 : 0);
    }
    put_u64(out, c.value_constraints.size());
    for (const auto& v : c.value_constraints) {
        put_levels(out, v.levels);
        put_u64(out, name(v.variable));
        // The key owns clones, so it can outlive the component it was built from.
        key.values.push_back(datatypes::clone_data_value(v.value));
    }
    for (const auto* pairs : {&c.equalities, &c.inequalities}) {
        put_u64(out, pairs->size());
        for (const auto& p : *pairs) {
            put_levels(out, p.levels);
            put_u64(out, name(p.left));
            put_u64(out, name(p.right));
        }
    }
    put_u64(out, c.count_constraints.size());
    for (const auto& n : c.count_constraints) {
        put_levels(out, n.levels);
        put_u64(out, n.count);
        put_u64(out, name(n.variable));
    }
    return key;
}

void DatatypeDecisionMemo::charge(uint64_t bytes) {
    // The caller must hold the mutex. With 100 bytes left, a charge of 200 clears both maps and
    // leaves the count at 200.
    if (bytes_ + bytes > kByteBudget) {
        decisions_.clear();
        ranges_.clear();
        bytes_ = 0;
    }
    bytes_ += bytes;
}

std::optional<DatatypeDecision> DatatypeDecisionMemo::decision(const TableauDatatypeComponent& component) const {
    // The key is built before locking, so other threads wait only for the lookup.
    const Key key = key_of(component);
    std::lock_guard lock(mutex_);
    auto it = decisions_.find(key);
    if (it == decisions_.end()) return std::nullopt;
    return it->second;
}

void DatatypeDecisionMemo::remember_decision(const TableauDatatypeComponent& component, DatatypeDecision decision) {
    Key key = key_of(component);
    // Sizes are read before the moves below empty them. A 120-byte shape with one value and two
    // levels costs 96 + 120 + 64 + 8 = 288.
    const uint64_t bytes = 96 + key.shape.size() + 64 * key.values.size() + 4 * decision.dependency_levels.size();
    std::lock_guard lock(mutex_);
    // Charging must precede the insertion: it may clear the maps, which would drop a new entry
    // while still counting it.
    charge(bytes);
    decisions_.insert_or_assign(std::move(key), std::move(decision));
}

std::optional<datatypes::RangeDnf> DatatypeDecisionMemo::compiled_range(uint32_t range_id) const {
    std::lock_guard lock(mutex_);
    auto it = ranges_.find(range_id);
    if (it == ranges_.end()) return std::nullopt;
    // A copy leaves the lock, so a later clearing cannot invalidate what the caller holds.
    return it->second;
}

void DatatypeDecisionMemo::remember_compiled_range(uint32_t range_id, const datatypes::RangeDnf& dnf) {
    std::lock_guard lock(mutex_);
    charge(dnf_bytes(dnf));
    ranges_.insert_or_assign(range_id, dnf);
}

uint64_t DatatypeDecisionMemo::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace tarnwick::datatype_tableau
