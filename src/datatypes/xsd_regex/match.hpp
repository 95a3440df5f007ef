// Matching a lexical form against a pattern through the pattern's shared,
// lazily grown automaton. The cache is bounded: when a match needs room that
// the cache no longer has, the cache is cleared and the match goes on, so a
// long-lived pattern never ends up refusing every new lexical form; only a
// single match that alone exceeds the limits fails.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

// The data ranges read a pattern by matching and by asking about its whole
// language; both come with this header.
#include "datatypes/xsd_regex/languages.hpp"
#include "datatypes/xsd_regex/pattern.hpp"

namespace tarnwick::datatypes::xsd_regex {

struct CachedTransition {
    uint64_t target = 0;
    uint64_t work = 0;  // derivative units its computation charged
};

struct MatchCacheState {
    RegexNode tree;
    // Targets of the code points above ASCII (ASCII ones are in the table).
    std::unordered_map<uint32_t, uint32_t> others;
    bool has_acceptance = false;
    bool accepting = false;
    uint64_t acceptance_work = 0;
};

struct PatternMatchCache {
    std::vector<MatchCacheState> states;
    std::unordered_map<RegexNode, uint64_t, RegexNodeHash, RegexNodeEqual> tree_map;
    std::vector<CachedTransition> transitions;
    // Target of (state, ASCII code point) at state * 128 + code point, so a
    // replayed ASCII step is one load.
    std::vector<uint32_t> ascii_next;
    // Two words per state: the ASCII code points that lead back to the state
    // itself, so a replay crosses a run of them without a table walk.
    std::vector<uint64_t> ascii_self;
    uint64_t total_work = 0;  // derivative units stored with all entries
    uint64_t acceptance_entries = 0;
    uint64_t deepest_depth = 0;
    // Raised whenever the cache is cleared; state numbers of older
    // generations mean nothing in the current one.
    uint64_t generation = 0;
};

inline constexpr uint32_t kNoTransition = 0xFFFFFFFFu;

DatatypeResult<bool> match_xsd_pattern(const XsdPattern& pattern, std::string_view text, const XsdRegexLimits& limits,
                                       lib::OperationControl& control);

// Estimated bytes of a cache of the given shape (the ASCII table included).
uint64_t match_cache_byte_estimate(uint64_t tree_entries, uint64_t states, uint64_t transitions, uint64_t acceptance);

// Shape of a pattern's cache (0s before it exists), for tests and reports.
struct MatchCacheShape {
    uint64_t states = 0;
    uint64_t transitions = 0;
    uint64_t acceptance = 0;
    uint64_t generation = 0;
};
MatchCacheShape match_cache_shape(const XsdPattern& pattern);

}  // namespace tarnwick::datatypes::xsd_regex
