// Language tags (BCP 47 well-formedness) and formulas over basic language
// ranges (RFC 4647) in one canonical disjunctive form. Everything is
// lowercase ASCII, so no operation folds case. The canonical form keeps one
// positive range per conjunction: positives along one chain collapse to the
// longest, which makes equal formulas compare equal and keeps products small.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/limits.hpp"

namespace tarnwick::datatypes {

// A basic language range: at least one lowercase subtag. The wildcard "*" is
// a conjunction without literals, never a LanguageRange.
struct LanguageRange {
    std::vector<std::string> subtags;
    // Range order: subtags compared bytewise, a proper prefix first.
    auto operator<=>(const LanguageRange&) const = default;
    bool operator==(const LanguageRange&) const = default;
};

struct LanguageRangeLiteral {
    LanguageRange range;
    uint8_t polarity = 1;  // 1 positive, 0 negative
    // Range order, then negative before positive.
    auto operator<=>(const LanguageRangeLiteral&) const = default;
    bool operator==(const LanguageRangeLiteral&) const = default;
};

struct LanguageRangeConjunction {
    std::vector<LanguageRangeLiteral> literals;
    auto operator<=>(const LanguageRangeConjunction&) const = default;
    bool operator==(const LanguageRangeConjunction&) const = default;
};

struct LanguageRangeDnf {
    std::vector<LanguageRangeConjunction> conjunctions;
    bool operator==(const LanguageRangeDnf&) const = default;
};

// The number of tags a formula admits; `infinite` overrides `count`.
struct LanguageTagCount {
    bool infinite = false;
    uint64_t count = 0;
    bool operator==(const LanguageTagCount&) const = default;
};

// The 26 grandfathered tags in lowercase; the 13 "i-" rows are 5..17.
extern const std::string_view GRANDFATHERED_LANGUAGE_TAGS[26];

bool is_well_formed_language_tag(std::string_view text);
// Language tags are case-insensitive: a value holds its tag, and a range tests
// one, in ASCII lowercase, so "en-GB" and "en-gb" tag one value.
std::string lowercase_language_tag(std::string_view tag);
// Basic filtering: the tag's first k subtags equal the range's k subtags.
bool language_range_matches_tag(const LanguageRange& range, std::string_view tag);
bool language_tag_satisfies_conjunction(const LanguageRangeConjunction& conjunction, std::string_view tag);

DatatypeResult<LanguageRangeDnf> parse_language_range_facet(std::string_view value);

LanguageRangeDnf normalize_language_range_dnf(std::vector<LanguageRangeConjunction> conjunctions);

// The product operations below multiply sizes, so both charge the conjunctions
// they build against max_dnf_clauses before building them and poll through
// the control every cancellation_poll_stride conjunctions (both of the
// data-range wire group).
DatatypeResult<LanguageRangeDnf> conjoin_language_range_dnfs(const LanguageRangeDnf& a, const LanguageRangeDnf& b,
                                                             const DataRangeWireLimits& limits,
                                                             DatatypeControl& control);
DatatypeResult<LanguageRangeDnf> complement_language_range_union(
    const std::vector<LanguageRangeConjunction>& conjunctions, const DataRangeWireLimits& limits,
    DatatypeControl& control);

std::optional<std::set<std::string>> finite_language_tags(const LanguageRangeConjunction& conjunction);
LanguageTagCount count_language_range_tags(const LanguageRangeDnf& dnf);
bool language_ranges_admit_no_tag(const LanguageRangeDnf& dnf);
std::optional<std::string> find_language_tag_witness(const LanguageRangeConjunction& conjunction);
// The k-th language subtag of 2 to 8 letters, shorter first, then in
// alphabetical order ("aa", "ab", ..., "zz", "aaa", ...); none past the last.
std::optional<std::string> language_subtag_of_letters(uint64_t k);

// Helpers of the witness search.
std::set<std::string> excluded_next_subtags(const LanguageRangeConjunction& conjunction, const LanguageRange& positive);
std::vector<std::string> subtag_candidates(uint64_t n);
std::string primary_subtag_candidate(std::string_view s);

}  // namespace tarnwick::datatypes
