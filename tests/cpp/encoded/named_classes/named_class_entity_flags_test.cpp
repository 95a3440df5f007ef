// The entity display flags the driver makes once per compile answer every
// question the stages ask exactly as reading the display does: a table of
// displays (built-ins, near misses, each kind prefix, prefixes of the
// constants and the constants with a character more), asked with the flags
// and without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded/named_classes/class_expressions/restriction_normal_forms.hpp"
#include "encoded/named_classes/semantic_evidence.hpp"

namespace tarnwick::encoded::named_classes {
namespace named_class_entity_flags_test {

using class_expressions::build_entity_display_flags;
using class_expressions::entity_display_is;
using class_expressions::is_builtin_display;
using class_expressions::reducible_expression_builtin;

// A seed is filled with a table of entity displays, flags are built from it, and the same
// questions are asked through two contexts that differ only in whether they carry the flags. The
// expected answers come from the display text itself, so a flag that disagrees with its display is
// caught. Entity ids are positions in the table, and the flag list is read by the same ids.
TEST(EntityDisplayFlags, FlagsAnswerAsTheDisplaysDo) {
    const std::vector<std::string> displays = {
        std::string(kThingDisplay),
        std::string(kNothingDisplay),
        std::string(kTopObjectPropertyDisplay),
        std::string(kBottomObjectPropertyDisplay),
        std::string(kThingDisplay) + "x",
        std::string(kNothingDisplay).substr(0, kNothingDisplay.size() - 1),
        "class:http://x/A",
        "class:",
        "clas:http://x/A",
        "object_property:http://x/r",
        "object_property:http://www.w3.org/2002/07/owl#topObjectProperty ",
        "data_property:http://x/d",
        "data_property:http://www.w3.org/2002/07/owl#bottomDataProperty",
        "data_property:http://www.w3.org/2002/07/owl#topDataProperty",
        "datatype:http://www.w3.org/2001/XMLSchema#integer",
        "datatype:http://www.w3.org/2001/XMLSchema#nonNegativeInteger",
        "datatype:http://www.w3.org/2001/XMLSchema#frobnicate",
        "datatype:http://x/T",
        "named_individual:http://x/a",
        "ObjectOneOf:abc",
        "",
    };
    symbols::EntitySeed seed;
    seed.entity_symbols.kind = rules::SymbolDomainKind::entity;
    // The id given to each symbol is its index, which keeps displays[id], the symbol and its flag
    // byte on the same entity. The keys are numbered so that they differ.
    for (size_t i = 0; i < displays.size(); ++i)
        seed.entity_symbols.values.push_back(
            rules::SymbolValue{"key" + std::to_string(i), displays[i], static_cast<uint32_t>(i), false, false});
    auto flags = build_entity_display_flags(seed.entity_symbols.values);
    ASSERT_TRUE(flags.ok());
    ASSERT_EQ(flags->size(), displays.size());
    // This context has no entity flags, so its answers must come from the displays.
    const SliceSymbolContext read{&seed, {}, {}};
    SliceSymbolContext flagged = read;
    flagged.entity_flags = *flags;
    // The class prefix is asked here as a whole display: one that merely starts with it must
    // answer no.
    const std::string_view constants[] = {kThingDisplay, kNothingDisplay, kTopObjectPropertyDisplay,
                                          kBottomObjectPropertyDisplay, kClassPrefix};
    for (uint32_t id = 0; id < displays.size(); ++id) {
        const std::string& d = displays[id];
        for (std::string_view c : constants) {
            EXPECT_EQ(entity_display_is(flagged, id, c), d == c) << d << " / " << c;
            EXPECT_EQ(entity_display_is(read, id, c), d == c) << d << " / " << c;
        }
        auto is_class = [](std::string_view x) { return display_has_prefix(x, kClassPrefix); };
        EXPECT_EQ(entity_has_flag(flagged, id, kEntityIsClass, is_class), is_class(d)) << d;
        EXPECT_EQ(entity_has_flag(flagged, id, kEntityIsBuiltin, is_builtin_display), is_builtin_display(d)) << d;
        EXPECT_EQ(reducible_expression_builtin(flagged, id).value(), reducible_expression_builtin(read, id).value())
            << d;
        // Fresh flags for each entity, so evidence set by an earlier one cannot hide a difference.
        SemanticEvidenceFlags from_flags, from_display;
        detail::set_entity_evidence(flagged, id, from_flags);
        detail::set_entity_evidence(d, from_display);
        EXPECT_EQ(from_flags, from_display) << d;
    }
    // The table reaches every flag.
    uint8_t seen = 0;
    for (uint8_t f : *flags) seen |= f;
    // Each of the eight bits must be set by at least one display. A bit no row sets would pass the
    // loop without its positive answer being tested, so removing a row can fail here.
    EXPECT_EQ(seen, 0xFF);
}

}  // namespace named_class_entity_flags_test
}  // namespace tarnwick::encoded::named_classes
