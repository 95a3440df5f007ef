// One value of one value space of the implemented datatype map, and the
// total order every ordered set of values uses. The order is structural
// (variant, then fields), not numeric, so that sets of values are canonical
// whatever their value space; numeric comparison lives with the numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "datatypes/numbers.hpp"

namespace tarnwick::datatypes {

enum class IeeeFormat : uint8_t { float32 = 0, float64 = 1 };
enum class BinaryKind : uint8_t { hex_binary = 0, base64_binary = 1 };

struct ExactNumberValue {
    ExactRational value;
};
struct BooleanValue {
    bool value = false;
};
// A float keeps its 32 bits in the low half; the high half is zero.
struct IeeeValue {
    uint64_t bits = 0;
    IeeeFormat format = IeeeFormat::float64;
};
struct TextValue {
    std::string text;
    std::optional<std::string> language;
};
struct BinaryValue {
    std::string octets;
    BinaryKind kind = BinaryKind::hex_binary;
};
struct UriValue {
    std::string text;
};
struct XmlLiteralValue {
    std::string text;
};
struct DateTimeValue {
    ExactRational instant;
    std::optional<int16_t> offset;  // minutes, -840..840
    bool identity_flag = false;
};

// Variant index = the variant number of the total order.
using DataValue = std::variant<ExactNumberValue, BooleanValue, IeeeValue, TextValue, BinaryValue, UriValue,
                               XmlLiteralValue, DateTimeValue>;

enum class DataValueVariant : uint8_t {
    exact_number = 0,
    boolean = 1,
    ieee = 2,
    text = 3,
    binary = 4,
    uri = 5,
    xml_literal = 6,
    date_time = 7,
};

inline DataValueVariant data_value_variant(const DataValue& v) { return static_cast<DataValueVariant>(v.index()); }

std::strong_ordering compare_data_values(const DataValue& a, const DataValue& b);
bool data_values_equal(const DataValue& a, const DataValue& b);
DataValue clone_data_value(const DataValue& v);

// Orders values for ordered containers.
struct DataValueLess {
    bool operator()(const DataValue& a, const DataValue& b) const { return compare_data_values(a, b) < 0; }
};

// Bytewise unsigned comparison of two byte strings (a proper prefix first).
std::strong_ordering compare_bytes(std::string_view a, std::string_view b);

}  // namespace tarnwick::datatypes
