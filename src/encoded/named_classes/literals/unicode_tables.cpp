// Lookups in the generated run tables: a binary search over sorted,
// non-overlapping runs, a few dozen comparisons per code point.
#include "encoded/named_classes/literals/unicode_tables.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace tarnwick::encoded::named_classes::literals {

namespace {

#include "encoded/named_classes/literals/unicode_tables.inc"

static_assert(kGeneratedUnicodeVersion == kLiteralUnicodeVersion,
              "the generated tables are of another Unicode version than the one stated");

constexpr uint32_t run_first(uint64_t run) { return static_cast<uint32_t>(run >> 26) & 0x1FFFFF; }
constexpr uint32_t run_last(uint64_t run) { return static_cast<uint32_t>(run >> 5) & 0x1FFFFF; }
constexpr uint8_t run_value(uint64_t run) { return static_cast<uint8_t>(run & 0x1F); }

// The run whose last code point is the first at or after cp, if it holds cp.
template <size_t N>
const uint64_t* find_run(const uint64_t (&runs)[N], char32_t cp) {
    const uint64_t* found = std::lower_bound(std::begin(runs), std::end(runs), static_cast<uint32_t>(cp),
                                             [](uint64_t run, uint32_t value) { return run_last(run) < value; });
    if (found == std::end(runs) || run_first(*found) > cp) return nullptr;
    return found;
}

constexpr std::array<std::string_view, 30> kCategoryNames = {
    "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
    "Pi", "Pf", "Po", "Zs", "Zl", "Zp", "Sm", "Sc", "Sk", "So", "Cc", "Cf", "Cs", "Co", "Cn",
};

}  // namespace

GeneralCategory general_category(char32_t cp) {
    const uint64_t* run = find_run(kGeneralCategoryRuns, cp);
    if (run == nullptr) return GeneralCategory::Cn;
    return static_cast<GeneralCategory>(run_value(*run));
}

std::string_view general_category_name(GeneralCategory category) {
    return kCategoryNames[static_cast<size_t>(category)];
}

bool is_grapheme_extend(char32_t cp) { return find_run(kGraphemeExtendRuns, cp) != nullptr; }

}  // namespace tarnwick::encoded::named_classes::literals
