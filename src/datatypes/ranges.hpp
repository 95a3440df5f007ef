// Semantic ranges (one value-space family each), range literals, clauses and
// disjunctive normal forms, and the same-family operations on ranges. A
// literal is identified by its atom key (the canonical text of the node it
// came from) and its polarity, never by its content, so keys are shared
// slices of the model payload rather than copies.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "datatypes/ieee.hpp"
#include "datatypes/language.hpp"
#include "datatypes/limits.hpp"
#include "datatypes/model.hpp"
#include "datatypes/numbers.hpp"
#include "datatypes/values.hpp"
#include "datatypes/xsd_regex/pattern.hpp"

namespace tarnwick::datatypes {

using xsd_regex::XsdPattern;

// What pattern routines poll through: the datatype control itself, so that a
// timeout, interrupt or memory limit noticed inside a pattern operation is
// kept in the control's first-error slot with its own code. Made per call:
// `f(..., pattern_control(control))`.
class PatternControl {
public:
    explicit PatternControl(DatatypeControl& control) : adapter_(control) {}
    operator lib::OperationControl&() { return adapter_; }

private:
    struct Adapter final : lib::OperationControl {
        explicit Adapter(DatatypeControl& control) : control(control) {}
        lib::NativeStatus poll_operation_control() override;
        lib::NativeStatus observe_memory_and_poll(uint64_t memory_bytes) override;
        DatatypeControl& control;
    };
    Adapter adapter_;
};

inline PatternControl pattern_control(DatatypeControl& control) { return PatternControl(control); }

struct LengthInterval {
    uint64_t min = 0;
    std::optional<uint64_t> max;  // absent: unbounded
};

struct LanguageAlternative {
    XsdPattern pattern{xsd_regex::RegexNode()};
    LanguageRangeDnf languages;
};

struct NumericRange {
    ExactIntervalSet set;
};
// Bit 0 (1) admits false, bit 1 (2) admits true.
struct BooleanRange {
    uint8_t admitted = 0;
};
struct StringRange {
    XsdPattern plain{xsd_regex::RegexNode()};
    std::vector<LanguageAlternative> alternatives;
};
struct BinaryRange {
    std::vector<LengthInterval> lengths;
    BinaryKind kind = BinaryKind::hex_binary;
};
struct UriRange {
    XsdPattern universe{xsd_regex::RegexNode()};
    XsdPattern admitted{xsd_regex::RegexNode()};
};
struct XmlLiteralRange {
    bool admitted = false;
};
struct DateTimeRange {
    ExactIntervalSet timezoned;
    ExactIntervalSet local;
    bool local_admitted = false;
};

// Variant order = DataValue variant order.
using SemanticRange =
    std::variant<NumericRange, BooleanRange, IeeeRange, StringRange, BinaryRange, UriRange, XmlLiteralRange, DateTimeRange>;

enum class ValueSpaceFamily : uint8_t {
    numeric = 0,
    boolean = 1,
    float32 = 2,
    float64 = 3,
    string = 4,
    hex_binary = 5,
    base64_binary = 6,
    any_uri = 7,
    xml_literal = 8,
    date_time = 9,
};
inline constexpr size_t kValueSpaceFamilyCount = 10;

ValueSpaceFamily range_family(const SemanticRange& range);
ValueSpaceFamily value_family(const DataValue& value);
SemanticRange family_universe(ValueSpaceFamily family);

// ---- Literals, clauses, DNFs ------------------------------------------------

struct UniversalLiteral {};
// Ascending in the total order of data values, no duplicates.
struct ValueSetLiteral {
    std::vector<DataValue> values;
};
using RangeLiteralContent = std::variant<SemanticRange, UniversalLiteral, ValueSetLiteral>;

struct RangeLiteral {
    RangeLiteralContent content;
    SharedText atom_key;
    bool positive = true;
};

// Literal order: atom key bytes, then positive before negative.
std::strong_ordering compare_range_literals(const RangeLiteral& a, const RangeLiteral& b);
bool same_range_literal(const RangeLiteral& a, const RangeLiteral& b);
RangeLiteral clone_range_literal(const RangeLiteral& literal);

struct RangeClause {
    std::vector<RangeLiteral> literals;
};
struct RangeDnf {
    std::vector<RangeClause> clauses;
};

struct ClauseRange {
    SemanticRange range;
    std::vector<ExactIntervalSet> numeric_exclusions;
    std::vector<DataValue> excluded_values;  // ascending, unique
    ValueSpaceFamily family = ValueSpaceFamily::numeric;
};

// ---- Patterns and lengths --------------------------------------------------

std::vector<LengthInterval> normalize_length_intervals(std::vector<LengthInterval> intervals);
std::vector<LengthInterval> intersect_length_intervals(const std::vector<LengthInterval>& a,
                                                       const std::vector<LengthInterval>& b);
ExactIntervalSet clone_numeric_intervals(const ExactIntervalSet& set);

// ---- Same-family operations -----------------------------------------------

enum class LengthFacet : uint8_t { length = 0, min_length = 1, max_length = 2 };

DatatypeResult<SemanticRange> intersect_family_ranges(const SemanticRange& a, const SemanticRange& b,
                                                      const DataRangeWireLimits& limits, DatatypeControl& control);
DatatypeResult<std::vector<LanguageAlternative>> intersect_string_alternatives(
    const std::vector<LanguageAlternative>& a, const std::vector<LanguageAlternative>& b,
    const DataRangeWireLimits& limits, DatatypeControl& control);
DatatypeResult<StringRange> restrict_string_range_languages(const StringRange& range, const LanguageRangeDnf& dnf,
                                                            const DataRangeWireLimits& limits,
                                                            DatatypeControl& control);
StringRange restrict_string_range_pattern(const StringRange& range, const XsdPattern& pattern);
BinaryRange restrict_binary_lengths(const BinaryRange& range, LengthFacet facet, uint64_t n);
ExactCount count_binary_lengths(const std::vector<LengthInterval>& lengths);
DateTimeRange full_date_time_range();
DatatypeResult<DateTimeRange> intersect_date_time_ranges(const DateTimeRange& a, const DateTimeRange& b);
DatatypeResult<ExactCount> date_time_range_cardinality(const DateTimeRange& range);
XsdPattern xml_character_pattern();
UriRange full_uri_range();
// The language DNF that admits every tag: one empty conjunction.
LanguageRangeDnf every_language_tag();
StringRange full_string_range();

}  // namespace tarnwick::datatypes
