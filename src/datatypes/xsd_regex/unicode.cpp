// Holds the generated category table; see scripts/gen_unicode_categories.py.
#include "datatypes/xsd_regex/unicode.hpp"

namespace tarnwick::datatypes::xsd_regex {

// Defines the constant data for Unicode categories: a range table whose entries are included as
// text from a separate generated list, and the two-letter category names.
const uint64_t XsdUnicodeRangeTable[kUnicodeRangeTableSize] = {
#include "datatypes/xsd_regex/unicode_table.inc"
};

// All 29 slots are filled; a dropped name would still compile and leave an empty view at the end.
const std::string_view UNICODE_CATEGORY_NAMES[29] = {"Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl",
                                                      "No", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Zs", "Zl",
                                                      "Zp", "Sm", "Sc", "Sk", "So", "Cc", "Cf", "Co", "Cn"};

}  // namespace tarnwick::datatypes::xsd_regex
