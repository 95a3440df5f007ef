// xsd:float and xsd:double literal identities: the IEEE 754 binary32 or
// binary64 value a lexical form denotes, computed exactly and rounded once,
// to nearest with ties to even, written as ["ieee-identity-v1", format,
// bit pattern]. Every NaN form shares one identity; -0 keeps its sign.
//
// The exact conversion divides big integers. Short forms take two cheaper
// routes that give the same bits: the classic one (a mantissa and a power of
// ten both exact in the format, so one correctly rounded IEEE operation is
// the answer) and the same quotient rounding on 128-bit integers. Every
// limit and charge happens before the route is chosen, so all routes cost
// the same.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <string_view>

#include "datatypes/values.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"

namespace tarnwick::encoded::named_classes::literals {

using datatypes::IeeeFormat;

// `double_width` false: xsd:float (binary32); true: xsd:double (binary64).
EncodedResult<DataIdentityKey> canonicalize_float_literal(std::string_view lexical_form, bool double_width,
                                                         NamedClassBudget& budget);

// The bit pattern of the nonnegative value magnitude × 10^(-scale) rounded
// to the format, by big-integer division alone; the reference the cheaper
// routes are tested against.
EncodedResult<uint64_t> exact_decimal_to_ieee_bits(const mpz_class& magnitude, int64_t scale, IeeeFormat format);

}  // namespace tarnwick::encoded::named_classes::literals
