// The xsd:pattern parser, written once over its work hook (the operation
// control for data ranges; the profile walks bring their own hooks). Groups
// and class subtractions are parsed on explicit stacks, so nesting costs heap,
// not native stack, however deep the limits let it go. Bounded repetition is
// charged by the size of the tree it would build before it is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "datatypes/xsd_regex/pattern.hpp"
// Patterns are made by parsing or from length bounds; both makers come with this header.
#include "datatypes/xsd_regex/string_ranges.hpp"
#include "datatypes/xsd_regex/unicode.hpp"

namespace tarnwick::datatypes::xsd_regex {

// The hook of parse_xsd_pattern: polls and memory reports of the operation.
struct ControlHook {
    // Held by reference, so the operation's control must outlive the hook and the parser that uses
    // it.
    lib::OperationControl& control;
    // A hook type must offer poll and observe, since the parser calls nothing else on it. A failed
    // status from either one ends the parse and is passed up to the caller.
    DatatypeStatus poll() { return poll_control(control); }
    DatatypeStatus observe(uint64_t bytes) { return observe_and_poll(control, bytes); }
};

// Checks the limits and the character count first, then decodes and parses from depth 0. It
// succeeds only if the whole text is consumed, and the resulting handle is built from the finished
// tree.
DatatypeResult<XsdPattern> parse_xsd_pattern(std::string_view pattern, const XsdRegexLimits& limits,
                                             lib::OperationControl& control);

// Code points by lead byte (the pattern is trusted to be UTF-8 text).
std::vector<uint32_t> decode_pattern(std::string_view text);

// Name-start and name characters of XML 1.0 (fifth edition).
IntervalSet name_char_intervals(bool name_start);
IntervalSet space_intervals();
// What `.` matches: every XML character but line feed and carriage return.
IntervalSet dot_intervals();
// The XML characters of the block named by \p{IsX} (X without the "Is").
DatatypeResult<IntervalSet> resolve_unicode_block(std::string_view name);

// Turns the name inside \p{...} into a set. A name starting with "Is" goes to the block lookup;
// otherwise it must be one of the 29 category names or one of the group letters C, L, M, N, P, S
// and Z. A group letter selects each category whose name begins with it, so "L" takes in "Lu".
template <class Hook>
DatatypeResult<IntervalSet> resolve_unicode_category(std::string_view name, uint64_t stride, Hook& hook) {
    if (name.size() >= 2 && name.substr(0, 2) == "Is") return resolve_unicode_block(name.substr(2));
    int exact = -1;
    for (int i = 0; i < 29; ++i)
        if (UNICODE_CATEGORY_NAMES[i] == name) exact = i;
    char group = 0;
    if (exact < 0) {
        if (name.size() == 1 && std::string_view("CLMNPSZ").find(name[0]) != std::string_view::npos)
            group = name[0];
        else
            return common::fail(datatype_invalid_error("unknown XML Schema Unicode category"));
    }
    // The table scan polls once per 64 strides of entries, so a stride of 10 polls after every
    // 640. The stride must be at least 1, because the product is the divisor in the loop. If the
    // product overflows, only the poll after the loop remains.
    uint64_t every = 0;
    bool poll_inside = !__builtin_mul_overflow(stride, uint64_t{64}, &every);
    IntervalSet collected;
    for (size_t i = 0; i < kUnicodeRangeTableSize; ++i) {
        uint64_t entry = XsdUnicodeRangeTable[i];
        uint64_t index = entry & 0x1F;
        // Five bits can hold values up to 31 but there are 29 names, so this test must come before
        // the index is used on the name table.
        if (index > 28) return common::fail(datatype_invalid_error("invalid generated Unicode category code"));
        bool selected = exact >= 0 ? index == static_cast<uint64_t>(exact) : UNICODE_CATEGORY_NAMES[index][0] == group;
        if (selected) {
            if (entry >= (uint64_t{1} << 58))
                return common::fail(datatype_invalid_error("invalid generated Unicode range"));
            // Bits 26 to 46 hold the first code point and bits 5 to 25 the last, so (0x30 << 26) |
            // (0x39 << 5) | k is the range 0x30 to 0x39 in category k.
            collected.push_back({static_cast<uint32_t>((entry >> 26) & 0x1FFFFF), static_cast<uint32_t>((entry >> 5) & 0x1FFFFF)});
        }
        if (poll_inside && (i + 1) % every == 0) TW_TRY_STATUS(hook.poll());
    }
    TW_TRY_STATUS(hook.poll());
    return build_interval_set(std::move(collected));
}

// Recursive descent over decoded code points with one forward-moving cursor, pos_.
// parse_alternation drives it: each atom comes from parse_plain_atom or a closed group and then
// goes through parse_quantifier. The methods share the cursor and the work counters, so one object
// parses one pattern, and after an error it should not be used again.
template <class Hook>
class XsdRegexParser {
public:
    // The code points are taken over, but the limits and the hook are kept as references and must
    // outlive the parser.
    XsdRegexParser(std::vector<uint32_t> code_points, const XsdRegexLimits& limits, Hook& hook)
        : cps_(std::move(code_points)), limits_(limits), hook_(hook) {}

    uint64_t position() const { return pos_; }
    bool at_end() const { return pos_ >= cps_.size(); }

    // The position is zero-based, counts code points rather than bytes, and is where the cursor
    // stopped, which may be past the culprit: `\q` reports 2.
    DatatypeError syntax_error(std::string_view reason) const {
        return datatype_invalid_error("invalid XML Schema regular expression at character " + std::to_string(pos_) +
                                      ": " + std::string(reason));
    }

    // One regular expression at `depth`; stops before an unmatched ')'.
    DatatypeResult<RegexNode> parse_alternation(uint64_t depth) {
        // One open group: pieces collects the branch being read, and branches the finished
        // alternatives. For `a(b|c)d` the outer entry holds a while the inner one gathers b and c;
        // the closed group then joins the outer pieces before d.
        struct Group {
            std::vector<RegexNode> branches;
            std::vector<RegexNode> pieces;
        };
        std::vector<Group> groups;
        TW_TRY_STATUS(check_depth(depth));
        groups.emplace_back();
        uint64_t level = depth;
        while (true) {
            // A branch ends at '|', ')' or the end of input. An empty branch, as in `a|`, also
            // passes through here with an empty piece list.
            if (at_end() || cps_[pos_] == ')' || cps_[pos_] == '|') {
                Group& g = groups.back();
                g.branches.push_back(make_concatenation(std::move(g.pieces)));
                // The list was moved from, so it is cleared to a known state before the next
                // branch fills it.
                g.pieces.clear();
                if (!at_end() && cps_[pos_] == '|') {
                    ++pos_;
                    continue;
                }
                // With only the outermost group left, this is the end of the expression. A ')'
                // found here is not consumed, so the caller must test at_end.
                if (groups.size() == 1) return make_union(std::move(g.branches));
                if (at_end()) return common::fail(syntax_error("unclosed regular-expression group"));
                ++pos_;  // ')'
                // g refers to the top of the stack, so its branches must be turned into a node
                // before pop_back destroys it.
                RegexNode atom = make_union(std::move(g.branches));
                groups.pop_back();
                --level;
                RegexNode piece;
                // A quantifier after ')' applies to the whole group, so it is read only once the
                // group has become a single atom.
                TW_TRY_ASSIGN(piece, parse_quantifier(std::move(atom)));
                groups.back().pieces.push_back(std::move(piece));
                continue;
            }
            // A piece.
            if (syntax_nodes_ == kU64Max)
                return common::fail(datatype_invalid_error("XSD regex syntax node counter overflow"));
            // Each atom and each '(' counts as one piece, over the whole pattern and not per
            // group. With a limit of 3 the fourth piece fails and is reported as 4.
            uint64_t before = syntax_nodes_++;
            if (before >= limits_.max_pattern_states)
                return common::fail(
                    datatype_resource_limit_error("max_pattern_states", syntax_nodes_, limits_.max_pattern_states));
            TW_TRY_STATUS(work_step());
            uint32_t c = cps_[pos_];
            if (c == '(') {
                ++pos_;
                if (level == kU64Max) return common::fail(datatype_invalid_error("XSD regex nesting depth overflow"));
                TW_TRY_STATUS(check_depth(level + 1));
                TW_TRY_STATUS(check_depth(level + 1));
                ++level;
                groups.emplace_back();
                continue;
            }
            RegexNode atom;
            TW_TRY_ASSIGN(atom, parse_plain_atom());
            RegexNode piece;
            TW_TRY_ASSIGN(piece, parse_quantifier(std::move(atom)));
            groups.back().pieces.push_back(std::move(piece));
        }
    }

    // Expects the cursor on the backslash and leaves it after the escape. Atoms and class items
    // share it, so the result may hold many characters, and parse_class has to check that a range
    // end holds just one.
    DatatypeResult<IntervalSet> parse_escape() {
        ++pos_;  // backslash
        if (at_end()) return common::fail(syntax_error("trailing escape"));
        uint32_t c = cps_[pos_++];
        switch (c) {
            case '(': case ')': case '*': case '+': case '-': case '.': case '?': case '[':
            case '\\': case ']': case '^': case '{': case '|': case '}':
                return intersect_with_xml_chars({{c, c}});
            case 'n': return IntervalSet{{0xA, 0xA}};
            case 'r': return IntervalSet{{0xD, 0xD}};
            case 't': return IntervalSet{{0x9, 0x9}};
            case 's': return space_intervals();
            case 'S': return complement_in_xml_chars(space_intervals());
            case 'i': return name_char_intervals(true);
            case 'I': return complement_in_xml_chars(name_char_intervals(true));
            case 'c': return name_char_intervals(false);
            case 'C': return complement_in_xml_chars(name_char_intervals(false));
            case 'd':
            case 'D': {
                IntervalSet digits;
                TW_TRY_ASSIGN(digits, resolve_unicode_category("Nd", limits_.cancellation_poll_stride, hook_));
                return c == 'd' ? digits : complement_in_xml_chars(digits);
            }
            case 'w':
            case 'W': {
                // \w is defined by what it leaves out: punctuation, separators and the C group.
                // The three are joined first, which is already the answer for \W, and \w is the
                // complement.
                IntervalSet others;
                for (std::string_view group : {"P", "Z", "C"}) {
                    IntervalSet part;
                    TW_TRY_ASSIGN(part, resolve_unicode_category(group, limits_.cancellation_poll_stride, hook_));
                    others = union_intervals(others, part);
                }
                return c == 'W' ? others : complement_in_xml_chars(others);
            }
            case 'p':
            case 'P': {
                if (at_end() || cps_[pos_] != '{')
                    return common::fail(syntax_error("Unicode category escape requires braces"));
                ++pos_;
                // The name is turned back into UTF-8 because the category and block tables are
                // compared as strings.
                std::string name;
                while (!at_end() && cps_[pos_] != '}') common::append_utf8(name, cps_[pos_++]);
                if (at_end()) return common::fail(syntax_error("unclosed Unicode category escape"));
                ++pos_;
                IntervalSet set;
                TW_TRY_ASSIGN(set, resolve_unicode_category(name, limits_.cancellation_poll_stride, hook_));
                return c == 'p' ? set : complement_in_xml_chars(set);
            }
            default:
                return common::fail(syntax_error("unknown XML Schema character escape"));
        }
    }

    // A class expression from its '['; subtractions nest on a stack.
    DatatypeResult<IntervalSet> parse_class() {
        // One bracket level. For `[a-z-[aeiou]]` the outer level holds a to z and the inner one
        // the vowels; the subtraction is done after both have been read.
        struct Level {
            IntervalSet items;
            bool negated = false;
        };
        std::vector<Level> levels;
        while (true) {
            ++pos_;  // '['
            Level level;
            if (!at_end() && cps_[pos_] == '^') {
                ++pos_;
                level.negated = true;
            }
            // This guards the first read of the inner loop, and the matching test at the loop's
            // end guards the later ones.
            if (at_end()) return common::fail(syntax_error("unclosed character class"));
            bool seen = false;
            bool subtract = false;
            while (true) {
                uint32_t c = cps_[pos_];
                // A '-' directly before '[' starts a subtraction. The cursor is left on that '['
                // because the next round of the outer loop steps over it.
                if (c == '-' && pos_ + 1 < cps_.size() && cps_[pos_ + 1] == '[') {
                    if (!seen) return common::fail(syntax_error("character-class subtraction requires a left operand"));
                    ++pos_;
                    subtract = true;
                    break;
                }
                if (c == ']') {
                    if (!seen) return common::fail(syntax_error("empty character class"));
                    ++pos_;
                    break;
                }
                IntervalSet start;
                TW_TRY_ASSIGN(start, parse_class_item());
                // A '-' before ']' is not a range sign, so in `[a-]` it is read as an item of its
                // own in the next round.
                if (!at_end() && cps_[pos_] == '-' && pos_ + 1 < cps_.size() && cps_[pos_ + 1] != '[' &&
                    cps_[pos_ + 1] != ']') {
                    ++pos_;
                    IntervalSet end;
                    TW_TRY_ASSIGN(end, parse_class_item());
                    // Either side may be an escape, so each must be exactly one interval of one
                    // code point: `[\t-\r]` is accepted, `[\d-z]` is not.
                    bool start_one = start.size() == 1 && start[0].first == start[0].last;
                    bool end_one = end.size() == 1 && end[0].first == end[0].last;
                    if (!start_one) return common::fail(syntax_error("character range start must denote one character"));
                    if (!end_one) return common::fail(syntax_error("character range end must denote one character"));
                    if (end[0].first < start[0].first) return common::fail(syntax_error("character range is reversed"));
                    // Only the ends were checked, so a wide range is cut to XML characters here;
                    // one from U+D7FF to U+E000 loses the surrogates between them.
                    start = intersect_with_xml_chars({{start[0].first, end[0].first}});
                }
                level.items = union_intervals(level.items, start);
                seen = true;
                if (at_end()) return common::fail(syntax_error("unclosed character class"));
            }
            levels.push_back(std::move(level));
            if (!subtract) break;
        }
        // Innermost first: each level is its items (or their complement)
        // minus the level inside it, which must be followed by ']'.
        IntervalSet inner;
        for (size_t k = levels.size(); k-- > 0;) {
            // Negation covers the level's own items only and comes before the subtraction, so
            // `[^a-[b]]` is everything except a and b.
            IntervalSet set = levels[k].negated ? complement_in_xml_chars(levels[k].items) : std::move(levels[k].items);
            // The innermost level consumed its own ']' while being read. Each outer level still
            // has its bracket pending, and anything else there, as in `[a-z-[b]c]`, is an error.
            if (k + 1 < levels.size()) {
                if (at_end() || cps_[pos_] != ']')
                    return common::fail(syntax_error("character-class subtraction must be final"));
                ++pos_;
                set = subtract_intervals(set, inner);
            }
            inner = std::move(set);
        }
        return inner;
    }

    // The caller must make sure the cursor is not at the end. A '^' that is not first in the
    // class, or a '-' that forms no range, is taken literally here.
    DatatypeResult<IntervalSet> parse_class_item() {
        uint32_t c = cps_[pos_];
        if (c == '[') return common::fail(syntax_error("unescaped bracket in character class"));
        if (c == '\\') return parse_escape();
        ++pos_;
        return intersect_with_xml_chars({{c, c}});
    }

    DatatypeResult<uint64_t> parse_quantifier_bound() {
        if (at_end() || cps_[pos_] < '0' || cps_[pos_] > '9')
            return common::fail(syntax_error("quantifier requires a decimal integer"));
        uint64_t value = 0;
        while (!at_end() && cps_[pos_] >= '0' && cps_[pos_] <= '9') {
            uint64_t digit = cps_[pos_++] - '0';
            // The limit is tested after every digit, so a long number stops early and the error
            // gives the limit plus one, not the number written. With a limit of 100, `250` passes
            // 2 and 25, fails at 250 and reports 101.
            if (__builtin_mul_overflow(value, uint64_t{10}, &value) || __builtin_add_overflow(value, digit, &value) ||
                value > limits_.max_pattern_states)
                return common::fail(datatype_resource_limit_error(
                    "max_pattern_states", sat_add(limits_.max_pattern_states, 1), limits_.max_pattern_states));
        }
        return value;
    }

private:
    // Counts steps and polls the hook once per stride, so cancellation is noticed during long
    // patterns without a poll on each step. The count restarts only after a poll that succeeded.
    DatatypeStatus work_step() {
        if (work_ == kU64Max) return common::fail(datatype_invalid_error("XSD regex parser work counter overflow"));
        if (++work_ >= limits_.cancellation_poll_stride) {
            TW_TRY_STATUS(hook_.poll());
            work_ = 0;
        }
        return {};
    }

    // A depth equal to the limit is allowed. A passing check also counts as a work step, so it may
    // poll and return that failure.
    DatatypeStatus check_depth(uint64_t depth) {
        if (depth > limits_.max_pattern_depth)
            return common::fail(datatype_resource_limit_error("max_pattern_depth", depth, limits_.max_pattern_depth));
        return work_step();
    }

    // Reads one atom that is not a group. parse_alternation has already dealt with the end of
    // input, '(', ')' and '|', so none of them arrives here.
    DatatypeResult<RegexNode> parse_plain_atom() {
        uint32_t c = cps_[pos_];
        switch (c) {
            case '.':
                ++pos_;
                return make_char_class(dot_intervals());
            case '[': {
                IntervalSet set;
                TW_TRY_ASSIGN(set, parse_class());
                return make_char_class(std::move(set));
            }
            case '\\': {
                IntervalSet set;
                TW_TRY_ASSIGN(set, parse_escape());
                return make_char_class(std::move(set));
            }
            // A closing '}' or ']' on its own is refused too. '^', '-' and '$' are not in this
            // list and stand for themselves outside a class.
            case '*': case '+': case '?': case '{': case '}': case ']':
                return common::fail(syntax_error("metacharacter must be escaped"));
            default: {
                ++pos_;
                IntervalSet set;
                TW_TRY_ASSIGN(set, build_interval_set({{c, c}}));
                return make_char_class(std::move(set));
            }
        }
    }

    // Takes at most one quantifier and returns the atom unchanged if there is none. In `a**` the
    // second '*' is left for parse_plain_atom, which rejects it.
    DatatypeResult<RegexNode> parse_quantifier(RegexNode atom) {
        if (at_end()) return atom;
        switch (cps_[pos_]) {
            case '*':
                ++pos_;
                return make_star(std::move(atom));
            case '+':
                ++pos_;
                // One or more is the atom followed by its star. The atom is needed twice, so it is
                // copied here and not moved.
                return make_concatenation_of_two(atom, make_star(atom));
            case '?':
                ++pos_;
                return make_union_of_two(make_empty_string(), std::move(atom));
            case '{':
                break;
            default:
                return atom;
        }
        ++pos_;
        uint64_t min;
        TW_TRY_ASSIGN(min, parse_quantifier_bound());
        // Stays empty for an open upper end such as `{2,}`, while `{2}` sets it equal to the
        // minimum.
        std::optional<uint64_t> max;
        if (at_end()) return common::fail(syntax_error("unclosed quantifier"));
        if (cps_[pos_] == ',') {
            if (pos_ + 1 < cps_.size() && cps_[pos_ + 1] == '}') {
                pos_ += 2;
            } else {
                ++pos_;
                uint64_t m;
                TW_TRY_ASSIGN(m, parse_quantifier_bound());
                max = m;
                if (at_end() || cps_[pos_] != '}') return common::fail(syntax_error("unclosed quantifier"));
                ++pos_;
            }
        } else if (cps_[pos_] == '}') {
            ++pos_;
            max = min;
        } else {
            return common::fail(syntax_error("unclosed quantifier"));
        }
        // Equal bounds are fine, and so is `{0}`.
        if (max && *max < min) return common::fail(syntax_error("quantifier minimum exceeds maximum"));
        uint64_t bound = max ? *max : min;
        // Reports 32 bytes per repetition before anything is built: `{2,5}` reports 160 and `{3,}`
        // reports 96. From 2^59 on the product would not fit in 64 bits, so the maximum value is
        // reported instead.
        TW_TRY_STATUS(hook_.observe(bound >= (uint64_t{1} << 59) ? kU64Max : 32 * bound));
        // Nested repetitions multiply; the tree they would build is charged
        // before it is built.
        uint64_t size = repetition_size(atom, min, max);
        // This must stay ahead of make_repetition. The bound limit sees one quantifier at a time,
        // while this size includes what the atom already contains.
        if (size > limits_.max_pattern_transitions)
            return common::fail(
                datatype_resource_limit_error("max_pattern_transitions", size, limits_.max_pattern_transitions));
        return make_repetition(std::move(atom), min, max);
    }

    std::vector<uint32_t> cps_;
    const XsdRegexLimits& limits_;
    Hook& hook_;
    // Index of the next unread code point. It never moves back, and each read of cps_ needs a
    // bounds check before it, here or in the caller.
    uint64_t pos_ = 0;
    // Never reset, which makes max_pattern_states a limit for the whole pattern.
    uint64_t syntax_nodes_ = 0;
    uint64_t work_ = 0;
};

}  // namespace tarnwick::datatypes::xsd_regex
