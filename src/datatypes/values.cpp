// The total order of data values. Rationals order by numerator, then
// denominator, which is not numeric order but is canonical because every
// rational arrives reduced.
#include "datatypes/values.hpp"

namespace tarnwick::datatypes {

namespace {

// GMP's cmp promises only the sign of its result, not -1 or 1, so the sign is tested instead of a
// particular value.
std::strong_ordering compare_mpz(const mpz_class& a, const mpz_class& b) {
    int c = cmp(a, b);
    if (c < 0) return std::strong_ordering::less;
    if (c > 0) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

// By this order 1/2 comes before 2/5, since 1 < 2, and before 1/3, since 2 < 3, although it is the
// largest of the three. An unreduced 2/4 would count as different from 1/2.
std::strong_ordering compare_rational_fields(const ExactRational& a, const ExactRational& b) {
    if (auto c = compare_mpz(a.numerator, b.numerator); c != 0) return c;
    return compare_mpz(a.denominator, b.denominator);
}

// An absent value sorts before any present one, and two absent values are equal.
template <class T>
std::strong_ordering compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a && !b) return std::strong_ordering::equal;
    if (!a) return std::strong_ordering::less;
    if (!b) return std::strong_ordering::greater;
    if constexpr (std::is_same_v<T, std::string>) {
        return compare_bytes(*a, *b);
    } else {
        return *a <=> *b;
    }
}

// Holds one overload for each alternative of DataValue. A new alternative needs its own overload,
// or the visit in compare_data_values will not compile.
struct SameVariantCompare {
    std::strong_ordering operator()(const ExactNumberValue& a, const ExactNumberValue& b) const {
        return compare_rational_fields(a.value, b.value);
    }
    std::strong_ordering operator()(const BooleanValue& a, const BooleanValue& b) const { return a.value <=> b.value; }
    // Compares the stored bits, not the numbers: +0 and -0 are distinct, and a NaN equals another
    // of the same format with the same bits. This keeps the order total, which a floating-point
    // comparison would not.
    std::strong_ordering operator()(const IeeeValue& a, const IeeeValue& b) const {
        if (auto c = a.format <=> b.format; c != 0) return c;
        return a.bits <=> b.bits;
    }
    // Text decides before language, so "a" without a tag comes first, then "a" tagged "en", then
    // "ab".
    std::strong_ordering operator()(const TextValue& a, const TextValue& b) const {
        if (auto c = compare_bytes(a.text, b.text); c != 0) return c;
        return compare_optional(a.language, b.language);
    }
    std::strong_ordering operator()(const BinaryValue& a, const BinaryValue& b) const {
        if (auto c = a.kind <=> b.kind; c != 0) return c;
        return compare_bytes(a.octets, b.octets);
    }
    std::strong_ordering operator()(const UriValue& a, const UriValue& b) const { return compare_bytes(a.text, b.text); }
    std::strong_ordering operator()(const XmlLiteralValue& a, const XmlLiteralValue& b) const {
        return compare_bytes(a.text, b.text);
    }
    // Values with the same instant but different offsets stay distinct, and one without an offset
    // precedes them.
    std::strong_ordering operator()(const DateTimeValue& a, const DateTimeValue& b) const {
        if (auto c = compare_rational_fields(a.instant, b.instant); c != 0) return c;
        if (auto c = compare_optional(a.offset, b.offset); c != 0) return c;
        return a.identity_flag <=> b.identity_flag;
    }
};

}  // namespace

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    // char_traits<char>::compare orders as unsigned bytes.
    int c = a.compare(b);
    if (c < 0) return std::strong_ordering::less;
    if (c > 0) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

// Comparing the indexes first decides values of different variants, so a boolean precedes every
// IEEE value (1 < 2). It also guarantees that b holds type T when std::get<T>(b) runs, so that
// call cannot throw.
std::strong_ordering compare_data_values(const DataValue& a, const DataValue& b) {
    if (auto c = a.index() <=> b.index(); c != 0) return c;
    return std::visit(
        [&](const auto& x) -> std::strong_ordering {
            using T = std::decay_t<decltype(x)>;
            return SameVariantCompare{}(x, std::get<T>(b));
        },
        a);
}

bool data_values_equal(const DataValue& a, const DataValue& b) { return compare_data_values(a, b) == 0; }

DataValue clone_data_value(const DataValue& v) { return v; }

}  // namespace tarnwick::datatypes
