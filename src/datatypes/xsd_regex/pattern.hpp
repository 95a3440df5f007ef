// The compiled pattern handle and its deterministic automaton. A handle is a
// tree plus two shared slots (the automaton, built once, and the lazy match
// cache); copies share the slots, so whatever one caller builds serves every
// later caller of the same pattern on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "datatypes/xsd_regex/tree.hpp"

namespace tarnwick::datatypes::xsd_regex {

struct PatternTransition {
    IntervalSet intervals;
    uint64_t target = 0;
};

struct PatternAutomaton {
    // Transitions per state, ascending by target.
    std::vector<std::vector<PatternTransition>> states;
    std::set<uint64_t> accepting;
    uint64_t work = 0;
    uint64_t tree_depth = 0;
    uint64_t estimated_bytes = 0;
};

struct PatternMatchCache;

// Write-once automaton cell.
struct AutomatonSlot {
    std::mutex lock;
    std::shared_ptr<const PatternAutomaton> automaton;
};

struct MatchCacheSlot {
    MatchCacheSlot();
    ~MatchCacheSlot();
    std::mutex lock;
    bool poisoned = false;  // guarded by lock
    std::unique_ptr<PatternMatchCache> cache;  // guarded by lock; created once
    std::atomic<bool> created{false};
};

class XsdPattern {
public:
    explicit XsdPattern(RegexNode tree);
    const RegexNode& tree() const { return tree_; }
    AutomatonSlot& automaton_slot() const { return *automaton_; }
    MatchCacheSlot& match_cache_slot() const { return *match_cache_; }

private:
    RegexNode tree_;
    std::shared_ptr<AutomatonSlot> automaton_;
    std::shared_ptr<MatchCacheSlot> match_cache_;
};

XsdPattern new_xsd_pattern(RegexNode tree);
// New handles with empty slots.
XsdPattern intersect_xsd_patterns(const XsdPattern& a, const XsdPattern& b);
XsdPattern complement_xsd_pattern(const XsdPattern& pattern);

inline constexpr uint32_t PATTERN_ALPHABET_BOUNDARIES[10] = {0x9,    0xB,    0xD,     0xE,     0x20,
                                                              0xD800, 0xE000, 0xFFFE, 0x10000, 0x110000};

DatatypeResult<std::shared_ptr<const PatternAutomaton>> build_pattern_automaton(const XsdPattern& pattern,
                                                                                const XsdRegexLimits& limits,
                                                                                lib::OperationControl& control);
DatatypeStatus collect_class_boundaries(const RegexNode& node, std::set<uint32_t>& boundaries, uint64_t level,
                                        uint64_t limit);
uint64_t automaton_byte_estimate(const std::vector<std::vector<PatternTransition>>& states, uint64_t state_count,
                                 uint64_t accepting_count);

}  // namespace tarnwick::datatypes::xsd_regex
