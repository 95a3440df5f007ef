// Lazy matching. A match replays the cached part of its path under the lock
// in one pass (ASCII steps are array lookups), then grows the cache one
// derivative at a time with the lock released while it derives. Work stored
// with a cached entry is charged once per match that uses it, and the walk
// itself costs no transition units: a text may be as long as
// max_lexical_characters, which is larger than max_pattern_transitions.
#include "datatypes/xsd_regex/match.hpp"

#include <exception>

namespace tarnwick::datatypes::xsd_regex {

namespace {

DatatypeError poisoned_error() { return datatype_invalid_error("XSD regex match cache lock is poisoned"); }

// Code points by lead byte, stopping once past `stop`.
uint64_t count_code_points(std::string_view text, uint64_t stop) {
    uint64_t count = 0;
    size_t i = 0;
    while (i < text.size() && count < stop) {
        auto lead = static_cast<unsigned char>(text[i]);
        i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ++count;
    }
    return count;
}

// Strict UTF-8; false when a sequence is malformed or a code point is not an
// XML character (neither can be in any pattern language).
bool decode_xml_chars(std::string_view text, std::vector<uint32_t>& out) {
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b0 = static_cast<unsigned char>(text[i]);
        uint32_t c;
        size_t len;
        if (b0 < 0x80) {
            c = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 < 0xE0) {
            c = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0) {
            c = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 < 0xF5) {
            c = b0 & 0x07;
            len = 4;
        } else {
            return false;
        }
        if (i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMinimum[len] || !is_xml_char(c)) return false;
        out.push_back(c);
        i += len;
    }
    return true;
}

struct MatchContext {
    uint64_t state = 0;
    uint64_t generation = 0;
    RegexNode tree;
    uint64_t own_generation = kU64Max;  // the generation this match started by clearing
    uint64_t epoch = 0;
};

uint64_t estimate(const PatternMatchCache& cache) {
    return match_cache_byte_estimate(cache.tree_map.size(), cache.states.size(), cache.transitions.size(),
                                     cache.acceptance_entries);
}

void reset_cache(PatternMatchCache& cache, const RegexNode& tree) {
    cache.states.clear();
    cache.tree_map.clear();
    cache.transitions.clear();
    cache.acceptance_entries = 0;
    cache.states.push_back(MatchCacheState{tree, nullptr, {}, false, false, 0, 0});
    cache.tree_map.emplace(tree, 0);
    cache.deepest_depth = regex_node_depth(tree);
    ++cache.generation;
}

bool exceeds(const PatternMatchCache& cache, const XsdRegexLimits& limits) {
    return cache.states.size() > limits.max_pattern_states || cache.transitions.size() > limits.max_pattern_transitions ||
           (limits.max_pattern_depth < (uint64_t{1} << 63) && cache.deepest_depth > 2 * limits.max_pattern_depth);
}

class LockedCache {
public:
    explicit LockedCache(const XsdPattern& pattern) : slot_(pattern.match_cache_slot()), guard_(slot_.lock) {
        if (!slot_.cache) {
            slot_.cache = std::make_unique<PatternMatchCache>();
            reset_cache(*slot_.cache, pattern.tree());
            slot_.created.store(true, std::memory_order_release);
        }
    }
    bool poisoned() const { return slot_.poisoned; }
    void poison() { slot_.poisoned = true; }
    PatternMatchCache& cache() { return *slot_.cache; }

private:
    MatchCacheSlot& slot_;
    std::lock_guard<std::mutex> guard_;
};

class Matcher {
public:
    Matcher(const XsdPattern& pattern, const XsdRegexLimits& limits, PatternWork& work)
        : pattern_(pattern), limits_(limits), work_(work) {}

    // Makes room for `states` new states and `transitions` new transitions,
    // clearing the cache when it is full, unless this match already cleared
    // it: then the match alone exceeds the limits and fails.
    DatatypeStatus make_room(PatternMatchCache& cache, MatchContext& ctx, uint64_t states, uint64_t transitions) {
        uint64_t want_states = sat_add(cache.states.size(), states);
        uint64_t want_transitions = sat_add(cache.transitions.size(), transitions);
        bool full = want_states > limits_.max_pattern_states || want_transitions > limits_.max_pattern_transitions;
        if (!full) return {};
        if (ctx.own_generation == cache.generation) {
            if (want_transitions > limits_.max_pattern_transitions)
                return common::fail(datatype_resource_limit_error("max_pattern_transitions", want_transitions,
                                                                  limits_.max_pattern_transitions));
            return common::fail(
                datatype_resource_limit_error("max_pattern_states", want_states, limits_.max_pattern_states));
        }
        reset_cache(cache, pattern_.tree());
        ctx.own_generation = cache.generation;
        return resolve(cache, ctx);
    }

    // Maps the context's tree to a state of the current generation.
    DatatypeStatus resolve(PatternMatchCache& cache, MatchContext& ctx) {
        if (ctx.generation == cache.generation) return {};
        auto found = cache.tree_map.find(ctx.tree);
        if (found != cache.tree_map.end()) {
            ctx.state = found->second;
            ctx.generation = cache.generation;
            return {};
        }
        TW_TRY_STATUS(make_room(cache, ctx, 1, 0));
        if (ctx.generation == cache.generation) return {};  // resolved by the clearing
        TW_TRY_STATUS(add_state(cache, ctx.tree, ctx.state));
        ctx.generation = cache.generation;
        return {};
    }

    DatatypeStatus add_state(PatternMatchCache& cache, const RegexNode& tree, uint64_t& number) {
        number = cache.states.size();
        TW_TRY_STATUS(check_pattern_state_count(work_, number + 1));
        uint64_t depth = regex_node_depth(tree);
        if (limits_.max_pattern_depth < (uint64_t{1} << 63) && depth > 2 * limits_.max_pattern_depth)
            return common::fail(
                datatype_resource_limit_error("max_pattern_depth", depth, 2 * limits_.max_pattern_depth));
        cache.deepest_depth = std::max(cache.deepest_depth, depth);
        cache.states.push_back(MatchCacheState{tree, nullptr, {}, false, false, 0, 0});
        cache.tree_map.emplace(tree, number);
        return {};
    }

    static uint32_t lookup(const MatchCacheState& state, uint32_t c) {
        if (c < 128) return state.ascii ? (*state.ascii)[c] : kNoTransition;
        auto found = state.others.find(c);
        return found == state.others.end() ? kNoTransition : found->second;
    }

    static void store(MatchCacheState& state, uint32_t c, uint32_t index) {
        if (c < 128) {
            if (!state.ascii) {
                state.ascii = std::make_unique<std::array<uint32_t, 128>>();
                state.ascii->fill(kNoTransition);
            }
            (*state.ascii)[c] = index;
        } else {
            state.others.emplace(c, index);
        }
    }

    // Follows a stored transition; charges its work once per match.
    void follow(PatternMatchCache& cache, MatchContext& ctx, uint32_t index, uint64_t& work) {
        CachedTransition& t = cache.transitions[index];
        if (t.epoch != ctx.epoch) {
            t.epoch = ctx.epoch;
            work = sat_add(work, t.work);
        }
        ctx.state = t.target;
        ctx.tree = cache.states[t.target].tree;
    }

    DatatypeStatus transition(MatchContext& ctx, uint32_t c) {
        RegexNode tree;
        {
            LockedCache locked(pattern_);
            if (locked.poisoned()) return common::fail(poisoned_error());
            auto& cache = locked.cache();
            TW_TRY_STATUS(resolve(cache, ctx));
            uint32_t index = lookup(cache.states[ctx.state], c);
            if (index != kNoTransition) {
                uint64_t work = 0;
                follow(cache, ctx, index, work);
                return charge_derivative_work_units(work_, work);
            }
            tree = ctx.tree;
        }
        uint64_t before = work_.derivative_counter;
        RegexNode d;
        TW_TRY_ASSIGN(d, derive_regex_node(tree, c, work_));
        uint64_t spent = work_.derivative_counter - before;
        LockedCache locked(pattern_);
        if (locked.poisoned()) return common::fail(poisoned_error());
        auto& cache = locked.cache();
        try {
            TW_TRY_STATUS(resolve(cache, ctx));
            uint32_t index = lookup(cache.states[ctx.state], c);
            if (index != kNoTransition) {
                uint64_t ignored = 0;
                follow(cache, ctx, index, ignored);
                return {};
            }
            auto found = cache.tree_map.find(d);
            TW_TRY_STATUS(make_room(cache, ctx, found == cache.tree_map.end() ? 1 : 0, 1));
            found = cache.tree_map.find(d);  // the room may have been made by clearing
            uint64_t target;
            if (found != cache.tree_map.end()) {
                target = found->second;
            } else {
                TW_TRY_STATUS(add_state(cache, d, target));
            }
            TW_TRY_STATUS(observe_and_poll(*work_.control, estimate(cache)));
            auto new_index = static_cast<uint32_t>(cache.transitions.size());
            cache.transitions.push_back({target, spent, ctx.epoch});
            store(cache.states[ctx.state], c, new_index);
            ctx.state = target;
            ctx.tree = cache.states[target].tree;
            return {};
        } catch (const std::exception&) {
            // The cache may be half-updated: nobody may read it any more.
            locked.poison();
            return common::fail(poisoned_error());
        }
    }

    DatatypeResult<bool> accepting(MatchContext& ctx) {
        RegexNode tree;
        {
            LockedCache locked(pattern_);
            if (locked.poisoned()) return common::fail(poisoned_error());
            auto& cache = locked.cache();
            TW_TRY_STATUS(resolve(cache, ctx));
            auto& state = cache.states[ctx.state];
            if (state.has_acceptance) {
                uint64_t work = 0;
                if (state.acceptance_epoch != ctx.epoch) {
                    state.acceptance_epoch = ctx.epoch;
                    work = state.acceptance_work;
                }
                bool answer = state.accepting;
                TW_TRY_STATUS(charge_derivative_work_units(work_, work));
                return answer;
            }
            tree = ctx.tree;
        }
        uint64_t before = work_.derivative_counter;
        bool answer;
        TW_TRY_ASSIGN(answer, regex_node_nullable(tree, work_));
        uint64_t spent = work_.derivative_counter - before;
        LockedCache locked(pattern_);
        if (locked.poisoned()) return common::fail(poisoned_error());
        auto& cache = locked.cache();
        TW_TRY_STATUS(resolve(cache, ctx));
        auto& state = cache.states[ctx.state];
        if (state.has_acceptance) return state.accepting;
        TW_TRY_STATUS(observe_and_poll(*work_.control, match_cache_byte_estimate(cache.tree_map.size(), cache.states.size(),
                                                                                cache.transitions.size(),
                                                                                cache.acceptance_entries + 1)));
        state.has_acceptance = true;
        state.accepting = answer;
        state.acceptance_work = spent;
        state.acceptance_epoch = ctx.epoch;
        ++cache.acceptance_entries;
        return answer;
    }

private:
    const XsdPattern& pattern_;
    const XsdRegexLimits& limits_;
    PatternWork& work_;
};

}  // namespace

uint64_t match_cache_byte_estimate(uint64_t tree_entries, uint64_t states, uint64_t transitions, uint64_t acceptance) {
    return sat_add(sat_add(sat_mul(40, tree_entries), sat_mul(32, states)),
                   sat_add(sat_mul(32, transitions), sat_mul(24, acceptance)));
}

MatchCacheShape match_cache_shape(const XsdPattern& pattern) {
    auto& slot = pattern.match_cache_slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    if (!slot.cache) return {};
    return {slot.cache->states.size(), slot.cache->transitions.size(), slot.cache->acceptance_entries,
            slot.cache->generation};
}

DatatypeResult<bool> match_xsd_pattern(const XsdPattern& pattern, std::string_view text, const XsdRegexLimits& limits,
                                       lib::OperationControl& control) {
    TW_TRY_STATUS(check_xsd_regex_limits(limits));
    if (limits.max_lexical_characters == kU64Max)
        return common::fail(datatype_invalid_error("XSD regex character limit overflow"));
    uint64_t count = count_code_points(text, limits.max_lexical_characters + 1);
    if (count > limits.max_lexical_characters)
        return common::fail(
            datatype_resource_limit_error("max_lexical_characters", count, limits.max_lexical_characters));
    TW_TRY_STATUS(poll_control(control));
    std::vector<uint32_t> cps;
    if (!decode_xml_chars(text, cps)) return false;
    if (!pattern.match_cache_slot().created.load(std::memory_order_acquire))
        TW_TRY_STATUS(observe_and_poll(control, 72));

    MatchContext ctx;
    ctx.tree = pattern.tree();
    uint64_t replay_work = 0;
    size_t pos = 0;
    std::optional<bool> answer;
    uint64_t estimated = 0;
    {
        LockedCache locked(pattern);
        if (locked.poisoned()) return common::fail(poisoned_error());
        auto& cache = locked.cache();
        // A cache grown beyond this caller's limits is cleared for it.
        if (exceeds(cache, limits)) reset_cache(cache, pattern.tree());
        estimated = estimate(cache);
        ctx.generation = cache.generation;
        ctx.epoch = ++cache.epoch;
        ctx.tree = cache.states[0].tree;
        while (pos < cps.size()) {
            uint32_t index = Matcher::lookup(cache.states[ctx.state], cps[pos]);
            if (index == kNoTransition) break;
            CachedTransition& t = cache.transitions[index];
            if (t.epoch != ctx.epoch) {
                t.epoch = ctx.epoch;
                replay_work = sat_add(replay_work, t.work);
            }
            ctx.state = t.target;
            ++pos;
        }
        ctx.tree = cache.states[ctx.state].tree;
        auto& state = cache.states[ctx.state];
        if (pos == cps.size() && state.has_acceptance) {
            answer = state.accepting;
            if (state.acceptance_epoch != ctx.epoch) {
                state.acceptance_epoch = ctx.epoch;
                replay_work = sat_add(replay_work, state.acceptance_work);
            }
        }
    }
    TW_TRY_STATUS(observe_and_poll(control, estimated));
    TW_TRY_STATUS(poll_control(control));
    PatternWork work;
    TW_TRY_ASSIGN(work, start_pattern_work(limits, control));
    TW_TRY_STATUS(charge_derivative_work_units(work, replay_work));
    if (answer) {
        TW_TRY_STATUS(poll_control(control));
        return *answer;
    }
    Matcher matcher(pattern, limits, work);
    for (; pos < cps.size(); ++pos) {
        TW_TRY_STATUS(matcher.transition(ctx, cps[pos]));
        if ((pos & 1023) == 1023) TW_TRY_STATUS(poll_control(control));
    }
    bool result;
    TW_TRY_ASSIGN(result, matcher.accepting(ctx));
    TW_TRY_STATUS(poll_control(control));
    return result;
}

}  // namespace tarnwick::datatypes::xsd_regex
