// The value check of the facets the profile routes here: the length facets,
// xsd:pattern and rdf:langRange. A pattern is compiled by the same parser
// that data ranges use, under the fixed default pattern limits and with the
// walk's checkpoint hook lent to it, and then dropped: the profile only
// learns whether it is a valid expression. The parser can only report a
// "cancelled" error through the hook, so the hook keeps the checkpoint's own
// native error and the check returns that one in the parser's place.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/allocation_failure.hpp"
#include "datatypes/limits.hpp"
#include "datatypes/xsd_regex/parser.hpp"
#include "encoded/profile/data_ranges/datatype_map.hpp"
#include "encoded/profile/data_ranges/literal_identities.hpp"
#include "encoded/profile/hooks.hpp"

namespace tarnwick::encoded::profile::data_ranges {

inline constexpr std::string_view kRdfLangRange = "http://www.w3.org/1999/02/22-rdf-syntax-ns#langRange";

// One facet of a datatype restriction as collected: its IRI and the value of
// its literal (never a failed or unidentified value: those end the
// restriction's check before facets are judged).
struct ProfileFacetValue {
    std::string facet_iri;
    ProfileLiteralValue value;
};

// True for a numeric value whose exact rational is a non-negative integer.
inline bool is_profile_non_negative_integer(const ProfileLiteralValue& value) {
    const auto* numeric = std::get_if<ProfileLiteralNumeric>(&value);
    return numeric != nullptr && numeric->non_negative_integer;
}

// Counts Unicode scalar values of UTF-8 text (the bytes that are not
// continuation bytes), stopping once the count passes `stop`.
uint64_t count_profile_pattern_characters(std::string_view text, uint64_t stop);

// How a compile that did not produce a pattern ends the check: an invalid
// expression is a failure kind, a resource limit or anything else an error.
ProfileResult<OptionalDatatypeFailure> profile_pattern_compile_outcome(const datatypes::DatatypeError& error);

namespace detail {

// The parse itself, the compiled tree dropped. Allocation failures are the
// profile's resource errors: a pattern the machine cannot hold is not an
// invalid pattern.
template <class WorkHook>
EncodedResult<datatypes::DatatypeStatus> parse_profile_pattern(std::vector<uint32_t> code_points,
                                                              const datatypes::XsdRegexLimits& limits,
                                                              WorkHook& work_hook) {
    try {
        datatypes::xsd_regex::XsdRegexParser<WorkHook> parser(std::move(code_points), limits, work_hook);
        auto tree = parser.parse_alternation(0);
        if (!tree.ok()) return datatypes::DatatypeStatus(common::fail(std::move(tree).error()));
        if (!parser.at_end())
            return datatypes::DatatypeStatus(common::fail(parser.syntax_error("unexpected trailing pattern input")));
        return datatypes::DatatypeStatus();
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::encoded_resource_limit_error("profile datatype pattern allocation failed"));
    }
}

}  // namespace detail

// The outcome of one facet value the facet check found legal for its
// datatype: none, 6 (wrong value), 7 (not a basic language range) or 8 (not
// a valid regular expression). `length_facet` is set for xsd:length,
// xsd:minLength and xsd:maxLength.
template <class Hook>
ProfileResult<OptionalDatatypeFailure> check_profile_pattern_facet(const ProfileFacetValue& facet,
                                                                   bool length_facet, ProfileBudget& budget,
                                                                   Hook& hook) {
    if (length_facet) {
        if (is_profile_non_negative_integer(facet.value)) return OptionalDatatypeFailure();
        return OptionalDatatypeFailure(DatatypeFailureKind::invalid_facet_value);
    }
    const auto* text = std::get_if<ProfileLiteralString>(&facet.value);
    if (text == nullptr || text->has_language) return OptionalDatatypeFailure(DatatypeFailureKind::invalid_facet_value);
    if (facet.facet_iri == kRdfLangRange) {
        if (is_basic_language_range(text->text)) return OptionalDatatypeFailure();
        return OptionalDatatypeFailure(DatatypeFailureKind::invalid_language_range);
    }
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-pattern"));
    TW_TRY_STATUS(charge_profile_work(budget, text->text.size()));
    const datatypes::XsdRegexLimits limits{};
    ProfilePatternWorkHook<Hook> work_hook{&hook, std::nullopt};
    datatypes::DatatypeStatus compiled;
    if (work_hook.poll().ok()) {
        const uint64_t characters = count_profile_pattern_characters(text->text, limits.max_lexical_characters);
        if (characters > limits.max_lexical_characters) {
            compiled = common::fail(datatypes::datatype_resource_limit_error(
                "max_lexical_characters", characters, limits.max_lexical_characters));
        } else {
            // The code points live only for the parse, but they are the
            // check's one large buffer: four bytes a character.
            TW_TRY_STATUS(charge_profile_owned_bytes(budget, 4 * characters));
            std::vector<uint32_t> code_points;
            if (!lib::try_allocation([&] { code_points = datatypes::xsd_regex::decode_pattern(text->text); }))
                return common::fail(lib::encoded_resource_limit_error("profile datatype pattern allocation failed"));
            if (work_hook.poll().ok()) {
                TW_TRY_ASSIGN(compiled, detail::parse_profile_pattern(std::move(code_points), limits, work_hook));
                // Two more polls close a successful compile; a failed one is
                // kept by the hook and reported below.
                if (compiled.ok() && work_hook.poll().ok()) (void)work_hook.poll();
            }
        }
    }
    if (work_hook.first_error) return common::fail(ProfileError(std::move(*work_hook.first_error)));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-datatype-pattern-complete"));
    if (compiled.ok()) return OptionalDatatypeFailure();
    return profile_pattern_compile_outcome(compiled.error());
}

}  // namespace tarnwick::encoded::profile::data_ranges
