// Lazy matching. A match replays the cached part of its path under the lock
// in one pass (an ASCII step is one table load), then grows the cache one
// derivative at a time with the lock released while it derives. Only new
// derivatives are charged: a replayed step is a lookup, and a text may be as
// long as max_lexical_characters, which is larger than
// max_pattern_transitions. What a cache holds stays within the limits of
// every caller that reads it: a cache larger than the caller's states,
// transitions, stored derivative work or depth is cleared first.
#include "datatypes/xsd_regex/match.hpp"

#include <exception>

namespace tarnwick::datatypes::xsd_regex {

namespace {

// Decides whether a text belongs to a pattern's language, turning away overlong and non-XML text
// before the cache is read. The cache sits in the pattern's slot and is shared by the matches on
// that pattern, so each match keeps its own place in a MatchContext, as a derivative tree as well
// as a state number. LockedCache gives access under the mutex, and Matcher advances the context by
// a character or settles acceptance. After the lock is taken again, resolve must run before the
// state number is used, because another match may have cleared the cache meanwhile.
DatatypeError poisoned_error() { return datatype_invalid_error("XSD regex match cache lock is poisoned"); }

// Code points by lead byte, stopping once past `stop`.
uint64_t count_code_points(std::string_view text, uint64_t stop) {
    uint64_t count = 0;
    size_t i = 0;
    // This runs before validation, so it trusts lead bytes and may step past the end on a cut
    // sequence, which just ends the loop. The result never exceeds stop.
    while (i < text.size() && count < stop) {
        auto lead = static_cast<unsigned char>(text[i]);
        i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ++count;
    }
    return count;
}

// Decodes the strict UTF-8 sequence at `i`: its code point and length, or
// length 0 when the bytes are malformed.
inline uint32_t decode_at(std::string_view text, size_t i, size_t& len) {
    auto b0 = static_cast<unsigned char>(text[i]);
    uint32_t c;
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    // C0 and C1 could only begin overlong forms of ASCII, and bytes from F5 up would encode values
    // beyond 10FFFF, so neither is accepted as a lead byte.
    if (b0 >= 0xC2 && b0 < 0xE0) {
        c = b0 & 0x1F;
        len = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
        c = b0 & 0x0F;
        len = 3;
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
        c = b0 & 0x07;
        len = 4;
    } else {
        len = 0;
        return 0;
    }
    if (i + len > text.size()) {
        len = 0;
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            len = 0;
            return 0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Indexed by sequence length, this gives the smallest code point that needs that many bytes.
    // E0 80 80 decodes to 0, which is below 0x800, so it is refused as overlong. Surrogates are
    // not tested here: ED A0 80 yields D800 with length 3, and is_xml_text puts the value to
    // is_xml_char. Callers must look at len, since the returned value may be nonzero on failure.
    static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[len]) len = 0;
    return c;
}

// Strict UTF-8 of XML characters only: nothing else can be in any pattern
// language.
bool is_xml_text(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) return false;
            ++i;
            continue;
        }
        size_t len;
        uint32_t c = decode_at(text, i, len);
        if (len == 0 || !is_xml_char(c)) return false;
        i += len;
    }
    return true;
}

// The tree is the lasting record of where the match stands. The state number is valid only while
// generation equals the cache's, and is looked up again from the tree otherwise.
struct MatchContext {
    uint64_t state = 0;
    uint64_t generation = 0;
    RegexNode tree;
    uint64_t own_generation = kU64Max;  // the generation this match started by clearing
};

uint64_t estimate(const PatternMatchCache& cache) {
    return match_cache_byte_estimate(cache.tree_map.size(), cache.states.size(), cache.transitions.size(),
                                     cache.acceptance_entries);
}

// The map entry takes the number before push_back, so it equals the index of the new state. Both
// ASCII tables grow in step: 128 targets and two 64-bit masks per state, so state 3 starts at 384
// and at 6. Growth may move the tables, so no pointer into them may be held across this call.
void append_state(PatternMatchCache& cache, const RegexNode& tree) {
    cache.tree_map.emplace(tree, cache.states.size());
    cache.states.push_back(MatchCacheState{tree, {}, false, false, 0});
    cache.ascii_next.resize(cache.states.size() * 128, kNoTransition);
    cache.ascii_self.resize(cache.states.size() * 2, 0);
}

// The tree passed in must be the pattern's own, because it becomes state 0, where a replay starts.
// Raising the generation is what tells running matches that their state numbers are void.
void reset_cache(PatternMatchCache& cache, const RegexNode& tree) {
    cache.states.clear();
    cache.tree_map.clear();
    cache.transitions.clear();
    cache.ascii_next.clear();
    cache.ascii_self.clear();
    cache.total_work = 0;
    cache.acceptance_entries = 0;
    append_state(cache, tree);
    cache.deepest_depth = regex_node_depth(tree);
    ++cache.generation;
}

// The depth limit is doubled only below 2^63, where that cannot overflow; a larger limit counts as
// no limit. add_state applies the same rule.
bool exceeds(const PatternMatchCache& cache, const XsdRegexLimits& limits) {
    return cache.states.size() > limits.max_pattern_states || cache.transitions.size() > limits.max_pattern_transitions ||
           cache.total_work > limits.max_pattern_transitions ||
           (limits.max_pattern_depth < (uint64_t{1} << 63) && cache.deepest_depth > 2 * limits.max_pattern_depth);
}

class LockedCache {
public:
    // Members are initialized in declaration order, so the lock is held before the body looks at
    // the cache, and only one thread builds it. The release store pairs with the acquire load in
    // match_xsd_pattern, which reads created without the lock.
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
        // Clearing again would discard this match's own progress and could repeat without end, so
        // a second overflow in the same generation is an error. If another match has cleared the
        // cache since, the generations differ and one more clearing is allowed.
        if (ctx.own_generation == cache.generation) {
            if (want_transitions > limits_.max_pattern_transitions)
                return common::fail(datatype_resource_limit_error("max_pattern_transitions", want_transitions,
                                                                  limits_.max_pattern_transitions));
            return common::fail(
                datatype_resource_limit_error("max_pattern_states", want_states, limits_.max_pattern_states));
        }
        reset_cache(cache, pattern_.tree());
        // This must be set before resolve, which may call make_room again to re-add the current
        // tree. That inner call then fails when there is still no room, instead of clearing once
        // more.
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
        // Room made by clearing goes through a nested resolve, which has already placed the tree.
        // Adding it again would give one tree two state numbers.
        if (ctx.generation == cache.generation) return {};  // resolved by the clearing
        TW_TRY_STATUS(add_state(cache, ctx.tree, ctx.state));
        // Set only after the state exists, so a failed add_state leaves the context marked as
        // unresolved.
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
        append_state(cache, tree);
        return {};
    }

    // Target state of (state, c), or kNoTransition.
    static uint32_t lookup(const PatternMatchCache& cache, uint64_t state, uint32_t c) {
        // Each state owns a row of 128 entries, so state 2 with c = 97 reads entry 2 * 128 + 97 =
        // 353. Other characters go through the state's map, which holds an index into transitions
        // and not a target.
        if (c < 128) return cache.ascii_next[(state << 7) | c];
        const auto& others = cache.states[state].others;
        auto found = others.find(c);
        return found == others.end() ? kNoTransition : static_cast<uint32_t>(cache.transitions[found->second].target);
    }

    static void store(PatternMatchCache& cache, uint64_t state, uint32_t c, uint64_t target, uint64_t work) {
        // The index is taken before push_back so that it names the new entry. Callers must have
        // seen lookup fail under the same lock, or the step would be stored and charged twice.
        auto index = static_cast<uint32_t>(cache.transitions.size());
        cache.transitions.push_back({target, work});
        cache.total_work = sat_add(cache.total_work, work);
        if (c < 128) {
            cache.ascii_next[(state << 7) | c] = static_cast<uint32_t>(target);
            // The self-loop mask lets a replay skip runs without table loads. For c = 97 the bit
            // is number 33 of the state's second word. It has to agree with ascii_next, so both
            // are written together.
            if (target == state) cache.ascii_self[state * 2 + (c >> 6)] |= uint64_t{1} << (c & 63);
        } else {
            cache.states[state].others.emplace(c, index);
        }
    }

    static void follow(const PatternMatchCache& cache, MatchContext& ctx, uint32_t target) {
        ctx.state = target;
        ctx.tree = cache.states[target].tree;
    }

    // Takes the lock twice, to look the step up and later to store it, and derives in between. The
    // cache may have changed by the second locking, so nothing learned under the first is reused
    // except the tree, which was copied out.
    DatatypeStatus transition(MatchContext& ctx, uint32_t c) {
        RegexNode tree;
        {
            LockedCache locked(pattern_);
            if (locked.poisoned()) return common::fail(poisoned_error());
            auto& cache = locked.cache();
            TW_TRY_STATUS(resolve(cache, ctx));
            uint32_t target = lookup(cache, ctx.state, c);
            if (target != kNoTransition) {
                follow(cache, ctx, target);
                return {};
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
        // Limit and control failures leave by return and do not poison the cache; only a thrown
        // exception does, such as a failed allocation while a container grows. The lock object is
        // declared outside the try block, so the mutex is still held when the handler marks the
        // slot.
        try {
            TW_TRY_STATUS(resolve(cache, ctx));
            // Another match may have stored the same step during the derivation. Its entry is used
            // and the derivative just computed is dropped.
            uint32_t existing = lookup(cache, ctx.state, c);
            if (existing != kNoTransition) {
                follow(cache, ctx, existing);
                return {};
            }
            auto found = cache.tree_map.find(d);
            TW_TRY_STATUS(make_room(cache, ctx, found == cache.tree_map.end() ? 1 : 0, 1));
            // Clearing invalidates the earlier iterator and may change the answer: d can be gone,
            // or can be the initial tree or the context's own tree, which were just put back.
            found = cache.tree_map.find(d);  // the room may have been made by clearing
            uint64_t target;
            if (found != cache.tree_map.end()) {
                target = found->second;
            } else {
                TW_TRY_STATUS(add_state(cache, d, target));
            }
            // Charged before store, so a refusal here leaves no new transition behind. A state
            // added just above stays, and it is complete.
            TW_TRY_STATUS(observe_and_poll(*work_.control, estimate(cache)));
            store(cache, ctx.state, c, target, spent);
            follow(cache, ctx, static_cast<uint32_t>(target));
            return {};
        } catch (const std::exception&) {
            // The cache may be half-updated: nobody may read it any more.
            locked.poison();
            return common::fail(poisoned_error());
        }
    }

    // Works like transition: read under the lock, compute nullability without it, then lock,
    // resolve and check again. The answer is kept per state, so later matches ending in that state
    // need no work.
    DatatypeResult<bool> accepting(MatchContext& ctx) {
        RegexNode tree;
        {
            LockedCache locked(pattern_);
            if (locked.poisoned()) return common::fail(poisoned_error());
            auto& cache = locked.cache();
            TW_TRY_STATUS(resolve(cache, ctx));
            auto& state = cache.states[ctx.state];
            if (state.has_acceptance) return state.accepting;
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
        // The reference is taken after resolve, which can add states and so move the vector's
        // elements.
        auto& state = cache.states[ctx.state];
        if (state.has_acceptance) return state.accepting;
        TW_TRY_STATUS(observe_and_poll(*work_.control, match_cache_byte_estimate(cache.tree_map.size(), cache.states.size(),
                                                                                cache.transitions.size(),
                                                                                cache.acceptance_entries + 1)));
        state.has_acceptance = true;
        state.accepting = answer;
        state.acceptance_work = spent;
        // Acceptance work shares one total with derivative work, so it too counts when exceeds
        // decides whether a later caller must clear the cache.
        cache.total_work = sat_add(cache.total_work, spent);
        ++cache.acceptance_entries;
        return answer;
    }

private:
    const XsdPattern& pattern_;
    const XsdRegexLimits& limits_;
    PatternWork& work_;
};

}  // namespace

// The 128 * 4 is one row of 32-bit ASCII targets. A fresh cache with one tree entry and one state
// comes to 40 + 544 = 584. The sums saturate, so huge counts cannot wrap to a small charge.
uint64_t match_cache_byte_estimate(uint64_t tree_entries, uint64_t states, uint64_t transitions, uint64_t acceptance) {
    return sat_add(sat_add(sat_mul(40, tree_entries), sat_mul(32 + 128 * 4, states)),
                   sat_add(sat_mul(32, transitions), sat_mul(24, acceptance)));
}

// Locks the slot directly because LockedCache would create a missing cache. A poisoned cache is
// still reported.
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
    // The largest value is refused because adding one below would wrap to zero, and a count
    // stopped at zero would let a text of any length through.
    if (limits.max_lexical_characters == kU64Max)
        return common::fail(datatype_invalid_error("XSD regex character limit overflow"));
    // Counting to one past the limit is enough to tell. With a limit of 3, a text of ten
    // characters stops at 4, and 4 is the number in the error.
    uint64_t count = count_code_points(text, limits.max_lexical_characters + 1);
    if (count > limits.max_lexical_characters)
        return common::fail(
            datatype_resource_limit_error("max_lexical_characters", count, limits.max_lexical_characters));
    TW_TRY_STATUS(poll_control(control));
    // Such text is a plain mismatch, not an error. The decoding loops below depend on this check:
    // it guarantees that decode_at returns a nonzero length, so they always advance.
    if (!is_xml_text(text)) return false;
    // This flag only decides the early charge. Whether a cache must be built is settled under the
    // lock.
    if (!pattern.match_cache_slot().created.load(std::memory_order_acquire))
        TW_TRY_STATUS(observe_and_poll(control, 72));

    MatchContext ctx;
    size_t pos = 0;
    std::optional<bool> answer;
    uint64_t estimated = 0;
    {
        LockedCache locked(pattern);
        if (locked.poisoned()) return common::fail(poisoned_error());
        auto& cache = locked.cache();
        // A cache grown beyond this caller's limits is cleared for it.
        if (exceeds(cache, limits)) reset_cache(cache, pattern.tree());
        // Taken after any clearing, and charged only once the lock is released. The clearing above
        // does not set own_generation, so this match may still clear once more by itself.
        estimated = estimate(cache);
        ctx.generation = cache.generation;
        // These raw pointers hold only while the lock is held and no state is added. The replay
        // loop just reads, so both are true.
        const uint32_t* table = cache.ascii_next.data();
        const uint64_t* self_loops = cache.ascii_self.data();
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        uint32_t state = 0;
        const size_t n = text.size();
        auto loops = [](const uint64_t* mask, unsigned char b) { return b < 0x80 && ((mask[b >> 6] >> (b & 63)) & 1); };
        while (pos < n) {
            uint32_t next;
            size_t len = 1;
            // While the byte loops back to the same state only pos has to move. The continue
            // returns to the bounds check, because the run may have ended at the end of the text.
            const uint64_t* mask = self_loops + size_t{state} * 2;
            if (loops(mask, bytes[pos])) {
                do {
                    ++pos;
                } while (pos < n && loops(mask, bytes[pos]));
                continue;
            }
            if (bytes[pos] < 0x80) {
                next = table[(state << 7) | bytes[pos]];
            } else {
                uint32_t c = decode_at(text, pos, len);
                next = Matcher::lookup(cache, state, c);
            }
            // pos stays on the character whose step is missing, so the deriving loop below takes
            // up exactly there.
            if (next == kNoTransition) break;
            state = next;
            pos += len;
        }
        ctx.state = state;
        ctx.tree = cache.states[state].tree;
        // A cached answer counts only if the whole text was replayed. Otherwise accepting settles
        // it later.
        if (pos == n && cache.states[state].has_acceptance) answer = cache.states[state].accepting;
    }
    TW_TRY_STATUS(observe_and_poll(control, estimated));
    TW_TRY_STATUS(poll_control(control));
    PatternWork work;
    TW_TRY_ASSIGN(work, start_pattern_work(limits, control));
    if (answer) {
        TW_TRY_STATUS(poll_control(control));
        return *answer;
    }
    Matcher matcher(pattern, limits, work);
    // Counting from 1 puts the first poll after a full stride of steps and not after the first
    // step.
    for (uint64_t steps = 1; pos < text.size(); ++steps) {
        size_t len;
        uint32_t c = decode_at(text, pos, len);
        TW_TRY_STATUS(matcher.transition(ctx, c));
        pos += len;
        if (steps % limits.cancellation_poll_stride == 0) TW_TRY_STATUS(poll_control(control));
    }
    bool result;
    TW_TRY_ASSIGN(result, matcher.accepting(ctx));
    TW_TRY_STATUS(poll_control(control));
    return result;
}

}  // namespace tarnwick::datatypes::xsd_regex
