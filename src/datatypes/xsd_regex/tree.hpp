// Pattern trees in one normal form, their code-point interval sets, the order
// of trees, nullability and derivatives. Nodes are immutable and shared, so a
// copy is a reference count and a derivative reuses the untouched subtrees;
// nullability, depth, size and a structural hash are computed once when a node
// is made. Bounded repetition nests trees tens of thousands of levels deep, so
// every walk here (compare, derive, destroy) runs on an explicit stack.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "datatypes/xsd_regex/work.hpp"

namespace tarnwick::datatypes::xsd_regex {

struct CodePointInterval {
    uint32_t first = 0;
    uint32_t last = 0;
    auto operator<=>(const CodePointInterval&) const = default;
};

using IntervalSet = std::vector<CodePointInterval>;

extern const IntervalSet XML_CHAR_RANGES;

IntervalSet normalize_intervals(IntervalSet intervals);
IntervalSet union_intervals(const IntervalSet& a, const IntervalSet& b);
IntervalSet subtract_intervals(const IntervalSet& a, const IntervalSet& b);
IntervalSet complement_in_xml_chars(const IntervalSet& x);
DatatypeResult<IntervalSet> build_interval_set(IntervalSet intervals);
IntervalSet intersect_with_xml_chars(const IntervalSet& x);
bool intervals_contain(const IntervalSet& set, uint32_t c);
inline bool is_xml_char(uint32_t c) {
    if (c >= 0x20) return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    return c == 0x9 || c == 0xA || c == 0xD;
}
uint64_t interval_character_count(const IntervalSet& set);

enum class RegexKind : uint8_t {
    EmptyLanguage = 0,
    EmptyString = 1,
    CharClass = 2,
    Union = 3,
    Concatenation = 4,
    Star = 5,
    Intersection = 6,
    Complement = 7,
};

struct RegexNodeData;

class RegexNode {
public:
    RegexNode();  // EmptyLanguage

    RegexKind kind() const;
    const IntervalSet& intervals() const;
    // Members (set order), items (sequence order) or the one inner node.
    const std::vector<RegexNode>& children() const;
    bool nullable() const;
    // Units the node-by-node nullability test charges for this tree.
    uint64_t nullable_work() const;
    // regex_node_depth, precomputed.
    uint64_t depth() const;
    // Nodes of the tree counted with repetition (saturating).
    uint64_t size() const;
    uint64_t hash() const;
    const RegexNodeData* identity() const { return data_.get(); }

private:
    friend struct RegexNodeData;
    friend RegexNode make_node(RegexKind kind, IntervalSet intervals, std::vector<RegexNode> children);
    explicit RegexNode(std::shared_ptr<const RegexNodeData> data) : data_(std::move(data)) {}
    std::shared_ptr<const RegexNodeData> data_;
};

RegexNode make_empty_language();
RegexNode make_empty_string();
RegexNode make_char_class(IntervalSet normalized);
RegexNode make_union(std::vector<RegexNode> list);
RegexNode make_union_of_two(RegexNode a, RegexNode b);
// A concatenation is a chain of pairs, (item, rest), whose items are never
// concatenations: deriving it shares the rest instead of copying it, so a
// pattern such as `.{n}` derives in constant time per character.
RegexNode make_concatenation(std::vector<RegexNode> list);
// The items of a concatenation chain (1 for any other node).
uint64_t concatenation_length(const RegexNode& node);
RegexNode make_concatenation_of_two(RegexNode a, RegexNode b);
RegexNode make_intersection(std::vector<RegexNode> list);
RegexNode make_complement(RegexNode node);
RegexNode make_star(RegexNode node);
RegexNode make_repetition(RegexNode node, uint64_t min, std::optional<uint64_t> max);
// The size make_repetition's result would have, without building it.
uint64_t repetition_size(const RegexNode& node, uint64_t min, std::optional<uint64_t> max);

// Less, equal or greater: kind first, then contents.
std::strong_ordering compare_regex_nodes(const RegexNode& a, const RegexNode& b);
bool regex_nodes_equal(const RegexNode& a, const RegexNode& b);
uint64_t regex_node_depth(const RegexNode& node);

struct RegexNodeHash {
    size_t operator()(const RegexNode& n) const { return static_cast<size_t>(n.hash()); }
};
struct RegexNodeEqual {
    bool operator()(const RegexNode& a, const RegexNode& b) const { return regex_nodes_equal(a, b); }
};
struct RegexNodeLess {
    bool operator()(const RegexNode& a, const RegexNode& b) const { return compare_regex_nodes(a, b) < 0; }
};

struct DerivativeKey {
    RegexNode node;
    uint32_t c;
    bool operator==(const DerivativeKey& o) const { return c == o.c && regex_nodes_equal(node, o.node); }
};
struct DerivativeKeyHash {
    size_t operator()(const DerivativeKey& k) const {
        return static_cast<size_t>(k.node.hash() * 0x9E3779B97F4A7C15ull ^ k.c);
    }
};

// Derivatives and nullability of one automaton build.
struct RegexDerivativeCache {
    std::unordered_map<DerivativeKey, RegexNode, DerivativeKeyHash> derivatives;
    std::unordered_map<RegexNode, bool, RegexNodeHash, RegexNodeEqual> nullability;
};

DatatypeResult<bool> regex_node_nullable(const RegexNode& node, PatternWork& work);
DatatypeResult<RegexNode> derive_regex_node(const RegexNode& node, uint32_t c, PatternWork& work);
DatatypeResult<bool> regex_node_nullable_cached(const RegexNode& node, RegexDerivativeCache& cache, PatternWork& work);
DatatypeResult<RegexNode> derive_regex_node_cached(const RegexNode& node, uint32_t c, RegexDerivativeCache& cache,
                                                   PatternWork& work);

}  // namespace tarnwick::datatypes::xsd_regex
