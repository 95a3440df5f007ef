// Length patterns and the disjoint partition of tagged string components.
// The language conditions are combined with the bounded, polled language-range
// operations, under the data-range wire limits of the caller's record.
#include "datatypes/xsd_regex/string_ranges.hpp"

namespace tarnwick::datatypes::xsd_regex {

// Builds repetition patterns from string length bounds, and counts a string range given as one
// untagged pattern plus components that pair a pattern with a language condition. Unless the
// untagged pattern is already infinite, counting first splits the components into cells, then
// builds an automaton for each cell and multiplies its string count by its tag count. That product
// is only right because no two cells share a (string, tag) pair. Failed limit checks, polls and
// automaton builds end a call early through the TW_TRY macros.
DatatypeResult<XsdPattern> build_length_pattern(uint64_t min, bool max_present, uint64_t max,
                                                const XsdRegexLimits& limits, lib::OperationControl& control) {
    TW_TRY_STATUS(check_xsd_regex_limits(limits));
    TW_TRY_STATUS(poll_control(control));
    uint64_t size = max_present ? max : min;
    if (max_present && max < min)
        return common::fail(datatype_invalid_error("maximum length must not be smaller than minimum length"));
    // With an open upper bound only min is checked, because the repetition is then min copies and
    // one star. The test must come before make_repetition, which allocates in proportion to the
    // bound.
    if (size > limits.max_pattern_states)
        return common::fail(datatype_resource_limit_error("max_pattern_states", size, limits.max_pattern_states));
    TW_TRY_STATUS(observe_and_poll(control, sat_mul(32, size)));
    std::optional<uint64_t> bound;
    if (max_present) bound = max;
    return new_xsd_pattern(make_repetition(make_char_class(XML_CHAR_RANGES), min, bound));
}

DatatypeResult<std::vector<StringRangeComponent>> partition_string_range_components(
    const std::vector<StringRangeComponent>& components, const DatatypeLimits& limits, lib::OperationControl& control) {
    DatatypeControl language_control(control);
    std::vector<StringRangeComponent> cells;
    for (const auto& component : components) {
        // Holds the pieces of this component that are disjoint from the cells visited so far. Each
        // further cell replaces a piece by at most two smaller ones.
        std::vector<StringRangeComponent> pending{component};
        if (!cells.empty()) {
            for (const auto& other : cells) {
                if (pending.empty()) break;
                std::vector<StringRangeComponent> next;
                for (const auto& y : pending) {
                    // For a cell (a|b, en) and a piece (b|c, en or fr), the outside part is (c, en
                    // or fr) and the inside part is (b, fr): only strings shared with the cell
                    // lose the cell's tags.
                    StringRangeComponent outside{intersect_xsd_patterns(y.pattern, complement_xsd_pattern(other.pattern)),
                                                 y.condition};
                    LanguageRangeDnf not_other;
                    TW_TRY_ASSIGN(not_other, complement_language_range_union(other.condition.conjunctions,
                                                                             limits.data_range_wire, language_control));
                    LanguageRangeDnf both;
                    TW_TRY_ASSIGN(both, conjoin_language_range_dnfs(y.condition, not_other, limits.data_range_wire,
                                                                    language_control));
                    StringRangeComponent inside{intersect_xsd_patterns(y.pattern, other.pattern), std::move(both)};
                    for (auto* candidate : {&outside, &inside}) {
                        bool empty;
                        TW_TRY_ASSIGN(empty, pattern_language_is_empty(candidate->pattern, limits.xsd_regex, control));
                        // A part without strings or without tags holds no pair, so dropping it
                        // loses nothing and keeps the list from growing at each split.
                        if (empty || language_ranges_admit_no_tag(candidate->condition)) continue;
                        next.push_back(std::move(*candidate));
                    }
                }
                pending = std::move(next);
            }
        }
        // The first component arrives here without passing through the loop above, so unlike later
        // pieces it has not been tested for emptiness.
        cells.insert(cells.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        if (cells.size() > limits.xsd_regex.max_pattern_states)
            return common::fail(
                datatype_resource_limit_error("max_pattern_states", cells.size(), limits.xsd_regex.max_pattern_states));
        TW_TRY_STATUS(poll_control(control));
    }
    return cells;
}

DatatypeResult<PatternCount> count_pattern_string_range(const XsdPattern& plain,
                                                        const std::vector<StringRangeComponent>& components,
                                                        const DatatypeLimits& limits, lib::OperationControl& control) {
    std::shared_ptr<const PatternAutomaton> automaton;
    TW_TRY_ASSIGN(automaton, build_pattern_automaton(plain, limits.xsd_regex, control));
    PatternCount total;
    TW_TRY_ASSIGN(total, count_pattern_language(*automaton));
    // Adding tagged values cannot make an infinite count finite, so the partition is skipped.
    if (total.infinite) return total;
    std::vector<StringRangeComponent> cells;
    TW_TRY_ASSIGN(cells, partition_string_range_components(components, limits, control));
    for (const auto& cell : cells) {
        std::shared_ptr<const PatternAutomaton> cell_automaton;
        TW_TRY_ASSIGN(cell_automaton, build_pattern_automaton(cell.pattern, limits.xsd_regex, control));
        PatternCount c;
        TW_TRY_ASSIGN(c, count_pattern_language(*cell_automaton));
        if (c.infinite) {
            // An unsplit first cell can still have an unsatisfiable condition, and infinitely many
            // strings with no tag contribute nothing.
            if (language_ranges_admit_no_tag(cell.condition)) continue;
            return PatternCount{true, 0};
        }
        LanguageTagCount tags = count_language_range_tags(cell.condition);
        if (tags.infinite) {
            // The mirror case: infinitely many tags on an empty pattern add zero, not infinity.
            if (c.finite == 0) continue;
            return PatternCount{true, 0};
        }
        mpz_class k;
        mpz_set_ui(k.get_mpz_t(), 0);
        k += static_cast<unsigned long>(tags.count);
        // Each string pairs with each admitted tag, so 3 strings and 2 tags add 6.
        total.finite += c.finite * k;
    }
    return total;
}

}  // namespace tarnwick::datatypes::xsd_regex
