// Emptiness, counting, enumeration and witnesses over the automaton. Every
// walk is a loop over explicit queues; inconsistent automata are reported as
// errors rather than read out of bounds.
#include "datatypes/xsd_regex/languages.hpp"

#include <deque>
#include <map>

namespace tarnwick::datatypes::xsd_regex {

namespace {

// Answers questions about the set of strings an automaton accepts, taking state 0 as the start. A
// backward walk from the accepting states finds the productive ones, and a start state outside
// that set means an empty language. A topological order of the productive states then tells finite
// languages from infinite ones and drives both counts from the last states back to the first.
// Enumeration and witness search walk forward instead, breadth first, growing UTF-8 prefixes
// through productive targets only. The public functions at the end wrap the unguarded bodies.
DatatypeError invalid(const char* message) { return datatype_invalid_error(message); }

// Surrogates D800 to DFFF and values above 10FFFF have no UTF-8 form. Enumeration and witness
// search ask this before append_utf8, so a bad interval ends in an error and not in a malformed
// string.
bool is_scalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

// Inverts the transitions once, then walks breadth first from the accepting states, which are
// productive themselves. Transition targets are range checked for the whole table before the walk,
// so a bad target fails the call even in a state the walk would never visit.
DatatypeResult<std::set<uint64_t>> productive_pattern_states(const PatternAutomaton& automaton) {
    const uint64_t n = automaton.states.size();
    std::vector<std::vector<uint64_t>> predecessors(n);
    for (uint64_t i = 0; i < n; ++i)
        for (const auto& t : automaton.states[i]) {
            if (t.target >= n) return common::fail(invalid("XSD regex DFA transition target is absent"));
            auto& preds = predecessors[t.target];
            // The transitions of state i are read together, so an earlier entry for i can only be
            // the last one in the list. Comparing with back() is therefore enough to keep out
            // duplicates.
            if (preds.empty() || preds.back() != i) preds.push_back(i);
        }
    std::set<uint64_t> productive = automaton.accepting;
    std::deque<uint64_t> queue(automaton.accepting.begin(), automaton.accepting.end());
    while (!queue.empty()) {
        uint64_t x = queue.front();
        queue.pop_front();
        // Accepting numbers have not been checked before this point, so the test must stay ahead
        // of the index into predecessors. Numbers queued by the loop below are in range already,
        // being former values of i.
        if (x >= n) return common::fail(invalid("XSD regex DFA accepting state is absent"));
        for (uint64_t p : predecessors[x])
            if (productive.insert(p).second) queue.push_back(p);
    }
    return productive;
}

// Kahn's algorithm restricted to the productive states. An empty optional means they contain a
// cycle, which is an answer and not an error. An empty productive set gives an empty order.
DatatypeResult<std::optional<std::vector<uint64_t>>> productive_topological_order(
    const std::vector<std::vector<PatternTransition>>& states, uint64_t state_count,
    const std::set<uint64_t>& productive) {
    std::map<uint64_t, uint64_t> indegree;
    for (uint64_t p : productive) indegree[p] = 0;
    for (uint64_t p : productive) {
        if (p >= state_count || p >= states.size()) return common::fail(invalid("XSD regex productive DFA state is absent"));
        for (const auto& t : states[p]) {
            if (!productive.count(t.target)) continue;
            auto found = indegree.find(t.target);
            if (found == indegree.end()) return common::fail(invalid("XSD regex productive transition target is absent"));
            if (found->second == kU64Max) return common::fail(invalid("XSD regex DFA indegree overflow"));
            // Parallel transitions count separately: two from state 0 to state 1 give state 1 an
            // indegree of 2. The removal loop below subtracts once per transition under the same
            // filter, and the two loops must stay in step for the count to reach exactly zero.
            ++found->second;
        }
    }
    std::set<uint64_t> ready;
    for (const auto& [p, d] : indegree)
        if (d == 0) ready.insert(p);
    std::vector<uint64_t> order;
    while (!ready.empty()) {
        // Taking the smallest ready number makes the order depend on the automaton alone, so equal
        // input gives equal output.
        uint64_t x = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(x);
        if (x >= state_count || x >= states.size())
            return common::fail(invalid("XSD regex topological DFA state is absent"));
        for (const auto& t : states[x]) {
            if (!productive.count(t.target)) continue;
            auto found = indegree.find(t.target);
            if (found == indegree.end()) return common::fail(invalid("XSD regex topological transition target is absent"));
            if (found->second == 0) return common::fail(invalid("XSD regex DFA indegree underflow"));
            if (--found->second == 0) ready.insert(t.target);
        }
    }
    // States on a cycle never drop to indegree zero. With 0 leading to 1 and 1 leading to itself,
    // state 1 starts at 2, falls to 1 when 0 is placed and stays there, so the order has one entry
    // for two productive states.
    if (order.size() < productive.size()) return std::optional<std::vector<uint64_t>>();
    return std::optional<std::vector<uint64_t>>(std::move(order));
}

namespace {
DatatypeResult<bool> pattern_language_is_empty_unguarded(const XsdPattern& pattern, const XsdRegexLimits& limits,
                                               lib::OperationControl& control) {
    std::shared_ptr<const PatternAutomaton> automaton;
    TW_TRY_ASSIGN(automaton, build_pattern_automaton(pattern, limits, control));
    std::set<uint64_t> productive;
    TW_TRY_ASSIGN(productive, productive_pattern_states(*automaton));
    // Reaching acceptance from the start is the whole test. No order or count is needed, so an
    // infinite language needs no special case.
    return !productive.count(0);
}
}  // namespace

namespace {
// A cycle among any productive states is taken as an infinite language, which relies on those
// states being reachable from state 0.
DatatypeResult<PatternCount> count_pattern_language_unguarded(const PatternAutomaton& automaton) {
    std::set<uint64_t> productive;
    TW_TRY_ASSIGN(productive, productive_pattern_states(automaton));
    if (!productive.count(0)) return PatternCount{false, 0};
    std::optional<std::vector<uint64_t>> order;
    TW_TRY_ASSIGN(order, productive_topological_order(automaton.states, automaton.states.size(), productive));
    // The zero is only filler here. Callers must test infinite before reading finite, since an
    // empty language also carries a zero, with infinite false.
    if (!order) return PatternCount{true, 0};
    std::map<uint64_t, mpz_class> counts;
    for (auto it = order->rbegin(); it != order->rend(); ++it) {
        uint64_t s = *it;
        if (s >= automaton.states.size()) return common::fail(invalid("XSD regex cardinality DFA state is absent"));
        // A state's count is one for the empty suffix if it accepts, plus, for each productive
        // transition, its number of characters times the target's count. If state 0 accepts and
        // has one transition on a to c into an accepting end state, the result is 1 + 3 * 1 = 4.
        // The reverse order guarantees that targets are counted first.
        mpz_class count = automaton.accepting.count(s) ? 1 : 0;
        for (const auto& t : automaton.states[s]) {
            if (!productive.count(t.target)) continue;
            auto found = counts.find(t.target);
            if (found == counts.end()) return common::fail(invalid("XSD regex cardinality target is not ordered"));
            mpz_class chars;
            mpz_set_ui(chars.get_mpz_t(), 0);
            // Interval ends are inclusive, hence the plus one: a to c is 99 - 97 + 1 = 3. The sum
            // is right only while the intervals of a transition do not overlap.
            for (const auto& iv : t.intervals) chars += static_cast<unsigned long>(iv.last - iv.first + 1);
            count += chars * found->second;
        }
        counts[s] = std::move(count);
    }
    auto initial = counts.find(0);
    if (initial == counts.end()) return common::fail(invalid("XSD regex initial cardinality is absent"));
    return PatternCount{false, initial->second};
}
}  // namespace

namespace {
// Returns the smaller of the language's size and bound, so a result equal to bound means "at least
// that many". This needs only 64-bit arithmetic, where the exact count uses big integers.
DatatypeResult<uint64_t> saturated_pattern_count_unguarded(const XsdPattern& pattern, uint64_t bound,
                                                 const XsdRegexLimits& limits, lib::OperationControl& control) {
    if (bound == 0) return uint64_t{0};
    std::shared_ptr<const PatternAutomaton> automaton;
    TW_TRY_ASSIGN(automaton, build_pattern_automaton(pattern, limits, control));
    std::set<uint64_t> productive;
    TW_TRY_ASSIGN(productive, productive_pattern_states(*automaton));
    if (!productive.count(0)) return uint64_t{0};
    std::optional<std::vector<uint64_t>> order;
    TW_TRY_ASSIGN(order, productive_topological_order(automaton->states, automaton->states.size(), productive));
    // An infinite language exceeds any bound, so it saturates at once.
    if (!order) return bound;
    std::map<uint64_t, uint64_t> counts;
    for (auto it = order->rbegin(); it != order->rend(); ++it) {
        uint64_t s = *it;
        if (s >= automaton->states.size())
            return common::fail(invalid("XSD regex saturated cardinality state is absent"));
        uint64_t f = automaton->accepting.count(s) ? 1 : 0;
        for (const auto& t : automaton->states[s]) {
            if (!productive.count(t.target)) continue;
            auto found = counts.find(t.target);
            if (found == counts.end())
                return common::fail(invalid("XSD regex saturated cardinality target is not ordered"));
            // With bound 5, a target count of 3 and a transition of two characters, 3 * 2 = 6 is
            // cut to 5. Stopping there loses nothing, because later transitions could only add to
            // the sum.
            f = sat_add(f, sat_mul(found->second, interval_character_count(t.intervals)));
            if (f >= bound) {
                f = bound;
                break;
            }
        }
        counts[s] = f;
    }
    auto initial = counts.find(0);
    if (initial == counts.end()) return common::fail(invalid("XSD regex initial saturated cardinality is absent"));
    return initial->second;
}
}  // namespace

namespace {
DatatypeResult<std::vector<std::string>> enumerate_pattern_language_unguarded(const XsdPattern& pattern,
                                                                    const XsdRegexLimits& limits,
                                                                    lib::OperationControl& control) {
    TW_TRY_STATUS(check_xsd_regex_limits(limits));
    std::shared_ptr<const PatternAutomaton> automaton;
    TW_TRY_ASSIGN(automaton, build_pattern_automaton(pattern, limits, control));
    PatternCount count;
    TW_TRY_ASSIGN(count, count_pattern_language(*automaton));
    if (count.infinite) return common::fail(invalid("cannot enumerate an infinite XSD regex language"));
    // A count too large for an unsigned long is reported as the largest 64-bit value, since the
    // error carries a plain integer. The separate fits test below still rejects it when the limit
    // itself is that large.
    uint64_t c = count.finite.fits_ulong_p() ? count.finite.get_ui() : kU64Max;
    if (!count.finite.fits_ulong_p() || c > limits.max_enumeration_values)
        return common::fail(
            datatype_resource_limit_error("max_enumeration_values", c, limits.max_enumeration_values));
    std::set<uint64_t> productive;
    TW_TRY_ASSIGN(productive, productive_pattern_states(*automaton));
    std::vector<std::string> output;
    output.reserve(c);
    std::deque<std::pair<uint64_t, std::string>> queue;
    queue.emplace_back(0, std::string());
    uint64_t g = 0;
    while (!queue.empty()) {
        auto [s, prefix] = std::move(queue.front());
        queue.pop_front();
        // The queue is first in, first out, so members come out shortest first in characters.
        // Within one length the order follows the automaton's transitions and intervals. The set
        // lookup may precede the range check on s because it does not index anything.
        if (automaton->accepting.count(s)) output.push_back(prefix);
        if (s >= automaton->states.size()) return common::fail(invalid("XSD regex enumeration state is absent"));
        // A state outside the productive set is never queued, except state 0
        // of an empty language, which has no productive target either.
        for (const auto& t : automaton->states[s]) {
            if (!productive.count(t.target)) continue;
            for (const auto& iv : t.intervals)
                for (uint64_t x = iv.first; x <= iv.last; ++x) {
                    if (!is_scalar(static_cast<uint32_t>(x)))
                        return common::fail(invalid("XSD regex transition contains a non-scalar value"));
                    std::string next = prefix;
                    append_utf8(next, static_cast<uint32_t>(x));
                    queue.emplace_back(t.target, std::move(next));
                    if (++g == 0) return common::fail(invalid("XSD regex enumeration work counter overflow"));
                    // The work charged is the number of prefixes queued, not the number of members
                    // found. Long strings with few branches can therefore reach this limit
                    // although the language is small.
                    if (g > limits.max_pattern_transitions)
                        return common::fail(
                            datatype_resource_limit_error("max_pattern_transitions", g, limits.max_pattern_transitions));
                    if (g % limits.cancellation_poll_stride == 0) TW_TRY_STATUS(poll_control(control));
                }
        }
        // Both finished strings and waiting prefixes are charged, by number and not by length.
        TW_TRY_STATUS(observe_and_poll(control, sat_mul(24, sat_add(output.size(), queue.size()))));
    }
    TW_TRY_STATUS(poll_control(control));
    // The count multiplies interval widths while this walk spells the strings out, so a difference
    // shows overlapping or inconsistent transitions.
    if (output.size() != c) return common::fail(invalid("XSD regex DFA cardinality and enumeration disagree"));
    return output;
}
}  // namespace

namespace {
// Searches pairs of an automaton state and a position in a trie of the excluded strings, breadth
// first, so the result has the fewest characters possible. For a language of a and b with a
// excluded, both are queued from the root: a lands on a terminal node and is passed over, b leaves
// the trie and is returned.
DatatypeResult<std::string> find_pattern_witness_unguarded(const XsdPattern& pattern, const std::set<std::string>& excluded,
                                                 const XsdRegexLimits& limits, lib::OperationControl& control) {
    TW_TRY_STATUS(check_xsd_regex_limits(limits));
    if (excluded.size() > limits.max_enumeration_values)
        return common::fail(
            datatype_resource_limit_error("max_enumeration_values", excluded.size(), limits.max_enumeration_values));
    std::shared_ptr<const PatternAutomaton> automaton;
    TW_TRY_ASSIGN(automaton, build_pattern_automaton(pattern, limits, control));
    std::set<uint64_t> productive;
    TW_TRY_ASSIGN(productive, productive_pattern_states(*automaton));
    if (!productive.count(0)) return common::fail(invalid("XSD regex language is empty"));

    struct TrieNode {
        std::map<uint32_t, uint64_t> children;
        bool terminal = false;
    };
    std::vector<TrieNode> trie(1);
    uint64_t chars = 0;
    for (const auto& text : excluded) {
        uint64_t node = 0;
        size_t i = 0;
        while (i < text.size()) {
            auto b0 = static_cast<unsigned char>(text[i]);
            // The lead byte alone fixes the length, and missing tail bytes read as 0x80, which
            // adds zero bits, so nothing is read past the end. For C3 A9 the result is (3 << 6) |
            // 0x29 = E9.
            size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
            uint32_t x = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
            for (size_t k = 1; k < len; ++k)
                x = (x << 6) | ((i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x80) & 0x3F);
            i += len;
            if (chars == kU64Max) return common::fail(invalid("XSD regex exclusion character counter overflow"));
            ++chars;
            if (chars > limits.max_lexical_characters)
                return common::fail(
                    datatype_resource_limit_error("max_lexical_characters", chars, limits.max_lexical_characters));
            if (node >= trie.size()) return common::fail(invalid("XSD regex exclusion trie cursor is absent"));
            auto found = trie[node].children.find(x);
            if (found == trie[node].children.end()) {
                // The child takes the index the new node is about to get. The parent's map is
                // updated first because growing the vector may move its nodes, so no reference
                // into it may be kept across the growth.
                uint64_t fresh = trie.size();
                trie[node].children.emplace(x, fresh);
                trie.emplace_back();
                node = fresh;
            } else {
                node = found->second;
            }
        }
        if (node >= trie.size()) return common::fail(invalid("XSD regex exclusion trie terminal is absent"));
        trie[node].terminal = true;
    }

    constexpr uint64_t kOutside = kU64Max;  // sorts after every node number
    struct Item {
        uint64_t position;  // trie node, or kOutside
        uint64_t state;
        std::string prefix;
    };
    // Visited keys order outside before inside; encode outside as 0 and a
    // node n as n + 1.
    auto key_of = [&](uint64_t position) { return position == kOutside ? uint64_t{0} : position + 1; };
    std::set<std::pair<uint64_t, uint64_t>> visited;
    std::deque<Item> queue;
    queue.push_back({0, 0, std::string()});
    uint64_t g = 0;
    while (!queue.empty()) {
        Item item = std::move(queue.front());
        queue.pop_front();
        // Two prefixes with the same state and trie position have the same continuations, so only
        // the first, which is never longer, is expanded. This also bounds the search when the
        // language is infinite.
        if (!visited.insert({item.state, key_of(item.position)}).second) continue;
        // Ending on a terminal node means the prefix equals an excluded string. Its extensions may
        // still be allowed, so such an item is expanded and not dropped.
        bool is_excluded = item.position != kOutside && item.position < trie.size() && trie[item.position].terminal;
        if (automaton->accepting.count(item.state) && !is_excluded) {
            TW_TRY_STATUS(poll_control(control));
            return item.prefix;
        }
        if (item.state >= automaton->states.size()) return common::fail(invalid("XSD regex witness state is absent"));
        struct Successor {
            uint32_t c;
            uint64_t target;
            uint64_t position_key;
            uint64_t position;
            // The position itself is left out of both comparisons because position_key determines
            // it. Code point comes first, so lower characters are queued earlier.
            auto operator<=>(const Successor& o) const {
                if (auto r = c <=> o.c; r != 0) return r;
                if (auto r = target <=> o.target; r != 0) return r;
                return position_key <=> o.position_key;
            }
            bool operator==(const Successor& o) const {
                return c == o.c && target == o.target && position_key == o.position_key;
            }
        };
        std::vector<Successor> successors;
        for (const auto& t : automaton->states[item.state]) {
            if (!productive.count(t.target)) continue;
            if (item.position != kOutside) {
                if (item.position >= trie.size()) return common::fail(invalid("XSD regex witness trie node is absent"));
                const auto& children = trie[item.position].children;
                // Characters that continue an excluded string each lead to a different trie node,
                // so all of them must be tried. The key m + 1 agrees with key_of.
                for (const auto& [x, m] : children)
                    if (intervals_contain(t.intervals, x)) successors.push_back({x, t.target, m + 1, m});
                // One character without a child is enough for each transition: any other would
                // reach the same state outside the trie and be dropped as visited. The inner loop
                // only steps over characters that are children, so wide intervals are not scanned
                // in full.
                bool added = false;
                for (const auto& iv : t.intervals) {
                    for (uint64_t y = iv.first; y <= iv.last; ++y) {
                        if (!children.count(static_cast<uint32_t>(y))) {
                            successors.push_back({static_cast<uint32_t>(y), t.target, 0, kOutside});
                            added = true;
                            break;
                        }
                    }
                    if (added) break;
                }
            } else {
                if (t.intervals.empty()) return common::fail(invalid("empty XSD regex DFA transition"));
                // Outside the trie nothing can be excluded any more, so the characters of a
                // transition are interchangeable and the first one stands for all.
                successors.push_back({t.intervals[0].first, t.target, 0, kOutside});
            }
        }
        // Sorting has to come before unique, which removes adjacent duplicates only.
        std::sort(successors.begin(), successors.end());
        successors.erase(std::unique(successors.begin(), successors.end()), successors.end());
        for (const auto& s : successors) {
            if (!is_scalar(s.c)) return common::fail(invalid("XSD regex witness contains a non-scalar value"));
            std::string next = item.prefix;
            append_utf8(next, s.c);
            queue.push_back({s.position, s.target, std::move(next)});
            if (++g == 0) return common::fail(invalid("XSD regex witness work counter overflow"));
            if (g > limits.max_pattern_transitions)
                return common::fail(
                    datatype_resource_limit_error("max_pattern_transitions", g, limits.max_pattern_transitions));
            if (g % limits.cancellation_poll_stride == 0) TW_TRY_STATUS(poll_control(control));
        }
    }
    // The queue runs dry only after the reachable pairs have been tried, so the language is finite
    // and excluded covers it.
    return common::fail(invalid("XSD regex language has no nonexcluded member"));
}
}  // namespace

// This and the functions below reach their unguarded bodies only through contain_pattern_failure.
// The productive-state and ordering functions are public without it.
DatatypeResult<bool> pattern_language_is_empty(const XsdPattern& pattern, const XsdRegexLimits& limits,
                                               lib::OperationControl& control) {
    return contain_pattern_failure([&] { return pattern_language_is_empty_unguarded(pattern, limits, control); });
}

// Enumeration calls this wrapped form, so its count runs inside a second contain_pattern_failure.
DatatypeResult<PatternCount> count_pattern_language(const PatternAutomaton& automaton) {
    return contain_pattern_failure([&] { return count_pattern_language_unguarded(automaton); });
}

DatatypeResult<uint64_t> saturated_pattern_count(const XsdPattern& pattern, uint64_t bound,
                                                 const XsdRegexLimits& limits, lib::OperationControl& control) {
    return contain_pattern_failure([&] { return saturated_pattern_count_unguarded(pattern, bound, limits, control); });
}

DatatypeResult<std::vector<std::string>> enumerate_pattern_language(const XsdPattern& pattern,
                                                                    const XsdRegexLimits& limits,
                                                                    lib::OperationControl& control) {
    return contain_pattern_failure([&] { return enumerate_pattern_language_unguarded(pattern, limits, control); });
}

DatatypeResult<std::string> find_pattern_witness(const XsdPattern& pattern, const std::set<std::string>& excluded,
                                                 const XsdRegexLimits& limits, lib::OperationControl& control) {
    return contain_pattern_failure([&] { return find_pattern_witness_unguarded(pattern, excluded, limits, control); });
}

}  // namespace tarnwick::datatypes::xsd_regex
