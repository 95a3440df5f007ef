// Pattern handles and the derivative automaton. States are trees identified
// by structural equality (hash first, then the tree order), numbered in the
// order they are first reached, so state counts follow the normal form alone.
#include <map>
#include <unordered_map>

#include "datatypes/xsd_regex/match.hpp"
#include "datatypes/xsd_regex/pattern.hpp"

namespace tarnwick::datatypes::xsd_regex {

MatchCacheSlot::MatchCacheSlot() = default;
MatchCacheSlot::~MatchCacheSlot() = default;

// Both slots start as fresh, non-null objects behind shared pointers, so whoever holds the same
// slot sees an automaton as soon as one call has stored it. The code below dereferences the slot
// without a null check and relies on this.
XsdPattern::XsdPattern(RegexNode tree)
    : tree_(std::move(tree)),
      automaton_(std::make_shared<AutomatonSlot>()),
      match_cache_(std::make_shared<MatchCacheSlot>()) {}

XsdPattern new_xsd_pattern(RegexNode tree) { return XsdPattern(std::move(tree)); }

// Works on the trees alone: the result gets empty slots of its own, so automata already built for
// a and b are not reused and the combined one is derived from scratch on first demand.
XsdPattern intersect_xsd_patterns(const XsdPattern& a, const XsdPattern& b) {
    std::vector<RegexNode> members{a.tree(), b.tree()};
    return new_xsd_pattern(make_intersection(std::move(members)));
}

XsdPattern complement_xsd_pattern(const XsdPattern& pattern) { return new_xsd_pattern(make_complement(pattern.tree())); }

// Adds to boundaries each code point where membership in a class may change, stored as the start
// of a half-open piece: a class a-z (97 to 122) contributes 97 and 123. Existing entries are kept,
// so the caller can seed the set first. On a depth failure nothing has been added.
DatatypeStatus collect_class_boundaries(const RegexNode& node, std::set<uint32_t>& boundaries, uint64_t level,
                                        uint64_t limit) {
    // Depth is known per node, so the walk fails before it starts when any
    // path would pass the limit, with the level the walk would have reached.
    if (sat_add(level, node.depth()) > limit)
        return common::fail(datatype_resource_limit_error("max_pattern_depth", sat_add(limit, 1), limit));
    // An explicit stack replaces recursion, so deep trees cannot exhaust the call stack. It holds
    // pointers into the tree, which must stay alive and unmoved during the walk.
    std::vector<const RegexNode*> stack{&node};
    std::unordered_map<const RegexNodeData*, bool> seen;
    while (!stack.empty()) {
        const RegexNode* n = stack.back();
        stack.pop_back();
        if (!seen.emplace(n->identity(), true).second) continue;  // shared subtree
        if (n->kind() == RegexKind::CharClass) {
            for (const auto& iv : n->intervals()) {
                boundaries.insert(iv.first);
                // Adding 1 to the largest 32-bit value would wrap to 0 and put a false boundary at
                // the start of the range.
                boundaries.insert(iv.last == 0xFFFFFFFFu ? iv.last : iv.last + 1);
            }
            continue;
        }
        // A derivative reads only the classes that can come first: past a
        // concatenation's head only when the head can be empty. The rest of
        // a chain as long as `.{20000}` is never walked.
        if (n->kind() == RegexKind::Concatenation) {
            // Only children 0 and 1 are read, so this relies on a concatenation keeping its whole
            // tail as the second child.
            stack.push_back(&n->children()[0]);
            if (n->children()[0].nullable()) stack.push_back(&n->children()[1]);
            continue;
        }
        for (const auto& child : n->children()) stack.push_back(&child);
    }
    return {};
}

// Charges 24 per state, 32 per transition plus 8 per interval, and 8 per accepting state, with
// saturating sums. Two states joined by one single-interval transition, one of them accepting,
// give 24 + 24 + 40 + 8 = 96.
uint64_t automaton_byte_estimate(const std::vector<std::vector<PatternTransition>>& states, uint64_t state_count,
                                 uint64_t accepting_count) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < state_count && i < states.size(); ++i) {
        total = sat_add(total, 24);
        for (const auto& t : states[i]) total = sat_add(total, sat_add(32, sat_mul(8, t.intervals.size())));
    }
    return sat_add(total, sat_mul(8, accepting_count));
}

namespace {

// Applies the present caller's limits to the stored automaton, which may have been built by an
// earlier call under larger ones. The lock covers only the pointer copy; the shared pointer then
// keeps the automaton alive while it is checked and used.
DatatypeResult<std::shared_ptr<const PatternAutomaton>> check_stored(const XsdPattern& pattern,
                                                                     const XsdRegexLimits& limits,
                                                                     lib::OperationControl& control) {
    std::shared_ptr<const PatternAutomaton> stored;
    {
        std::lock_guard<std::mutex> guard(pattern.automaton_slot().lock);
        stored = pattern.automaton_slot().automaton;
    }
    if (!stored) return common::fail(datatype_invalid_error("XSD regex automaton cache is absent"));
    if (stored->states.size() > limits.max_pattern_states)
        return common::fail(
            datatype_resource_limit_error("max_pattern_states", stored->states.size(), limits.max_pattern_states));
    if (stored->work > limits.max_pattern_transitions)
        return common::fail(
            datatype_resource_limit_error("max_pattern_transitions", stored->work, limits.max_pattern_transitions));
    // Doubling a limit of 2^63 or more would overflow, so such limits count as unbounded here,
    // matching depth_limit in the build.
    if (limits.max_pattern_depth < (uint64_t{1} << 63) && stored->tree_depth > 2 * limits.max_pattern_depth)
        return common::fail(
            datatype_resource_limit_error("max_pattern_depth", stored->tree_depth, 2 * limits.max_pattern_depth));
    TW_TRY_STATUS(observe_and_poll(control, stored->estimated_bytes));
    TW_TRY_STATUS(poll_control(control));
    return stored;
}

}  // namespace

namespace {
DatatypeResult<std::shared_ptr<const PatternAutomaton>> build_pattern_automaton_unguarded(const XsdPattern& pattern,
                                                                                const XsdRegexLimits& limits,
                                                                                lib::OperationControl& control) {
    TW_TRY_STATUS(check_xsd_regex_limits(limits));
    TW_TRY_STATUS(poll_control(control));
    // The lock is released before building, so two threads may both find the slot empty and both
    // build. The store at the end settles which result is kept.
    bool filled;
    {
        std::lock_guard<std::mutex> guard(pattern.automaton_slot().lock);
        filled = pattern.automaton_slot().automaton != nullptr;
    }
    if (!filled) {
        TW_TRY_STATUS(poll_control(control));
        PatternWork work;
        work.control = &control;
        work.limits = limits;
        RegexDerivativeCache cache;
        // nodes is both worklist and numbering: nodes[k] is state k, numbers maps it back to k,
        // and the pattern itself is state 0. Both must grow together.
        std::vector<RegexNode> nodes{pattern.tree()};
        std::unordered_map<RegexNode, uint64_t, RegexNodeHash, RegexNodeEqual> numbers;
        numbers.emplace(pattern.tree(), 0);
        auto automaton = std::make_shared<PatternAutomaton>();
        const uint64_t depth_limit =
            limits.max_pattern_depth >= (uint64_t{1} << 63) ? kU64Max : 2 * limits.max_pattern_depth;
        // The size is read again on each pass because the body appends newly found states. The
        // loop ends once no derivative yields a new tree, and one push to states per pass keeps
        // its index equal to i.
        for (size_t i = 0; i < nodes.size(); ++i) {
            // Taken by value, since push_back below may reallocate nodes and invalidate a
            // reference.
            RegexNode node = nodes[i];
            bool accepting;
            TW_TRY_ASSIGN(accepting, regex_node_nullable_cached(node, cache, work));
            if (accepting) automaton->accepting.insert(i);
            std::set<uint32_t> boundaries(std::begin(PATTERN_ALPHABET_BOUNDARIES), std::end(PATTERN_ALPHABET_BOUNDARIES));
            TW_TRY_STATUS(collect_class_boundaries(node, boundaries, 0, depth_limit));
            std::map<uint64_t, IntervalSet> targets;
            // Characters between two neighbouring boundaries are treated alike by the classes that
            // can come first, so one derivative, taken at lo, serves the whole piece. The last
            // boundary only closes the piece before it.
            for (auto it = boundaries.begin(); it != boundaries.end(); ++it) {
                auto next = std::next(it);
                if (next == boundaries.end()) break;
                uint32_t lo = *it;
                // The piece is judged by its first character alone, which relies on the seeded
                // alphabet boundaries splitting wherever XML characters begin or end.
                if (!is_xml_char(lo)) continue;
                IntervalSet piece = intersect_with_xml_chars({{lo, *next - 1}});
                TW_TRY_STATUS(charge_pattern_transition(work));
                RegexNode d;
                TW_TRY_ASSIGN(d, derive_regex_node_cached(node, lo, cache, work));
                // No sink state is made: a character without a transition means that no match is
                // possible any more.
                if (d.kind() == RegexKind::EmptyLanguage) continue;
                uint64_t target;
                auto found = numbers.find(d);
                if (found != numbers.end()) {
                    target = found->second;
                } else {
                    target = nodes.size();
                    // Checked before the state is added, with target + 1 as the count it would
                    // bring.
                    TW_TRY_STATUS(check_pattern_state_count(work, target + 1));
                    numbers.emplace(d, target);
                    nodes.push_back(d);
                }
                // Pieces leading to the same state merge into one transition. For `ab|cb`, both a
                // (97) and c (99) leave b, so target 1 ends up with the two intervals 97-97 and
                // 99-99.
                auto& slot = targets[target];
                slot = slot.empty() ? std::move(piece) : union_intervals(slot, piece);
            }
            std::vector<PatternTransition> transitions;
            transitions.reserve(targets.size());
            // The map is ordered by target, so transitions come out in ascending state number,
            // independent of hash order.
            for (auto& [target, intervals] : targets) transitions.push_back({std::move(intervals), target});
            automaton->states.push_back(std::move(transitions));
            uint64_t entries = sat_add(sat_add(nodes.size(), cache.derivatives.size()), cache.nullability.size());
            TW_TRY_STATUS(observe_and_poll(control, sat_mul(32, entries)));
        }
        automaton->work = std::max(work.derivative_counter, work.transition_counter);
        TW_TRY_STATUS(poll_control(control));
        automaton->estimated_bytes =
            automaton_byte_estimate(automaton->states, automaton->states.size(), automaton->accepting.size());
        automaton->tree_depth = regex_node_depth(pattern.tree());
        // Any failure above returns before this point and leaves the slot empty, so a later call
        // with larger limits can try again. If another thread has stored first, its automaton
        // stays and this one is dropped, so a published automaton is never replaced. The guard
        // ends with this block, before check_stored takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(pattern.automaton_slot().lock);
        if (!pattern.automaton_slot().automaton) pattern.automaton_slot().automaton = std::move(automaton);
    }
    return check_stored(pattern, limits, control);
}
}  // namespace

// The first successful call for a pattern pays for the build; later ones only validate their
// limits and recheck the stored automaton against them, so the same pattern can succeed for one
// caller and fail for a stricter one.
DatatypeResult<std::shared_ptr<const PatternAutomaton>> build_pattern_automaton(const XsdPattern& pattern,
                                                                                const XsdRegexLimits& limits,
                                                                                lib::OperationControl& control) {
    return contain_pattern_failure([&] { return build_pattern_automaton_unguarded(pattern, limits, control); });
}

}  // namespace tarnwick::datatypes::xsd_regex
