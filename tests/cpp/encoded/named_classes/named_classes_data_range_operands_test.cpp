// Data-range operand symbols: atoms by their entity or canonical encoding,
// with their negation; data Booleans through the first positive generated
// definition that stands for the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoded/named_classes/data_ranges/data_range_operands.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::named_classes {
namespace named_classes_data_range_operands_test {

using data_ranges::lookup_atomic_data_range_symbol;
using data_ranges::lookup_generated_data_range_symbol;
using encoded::testing::DocumentWriter;
using W = DocumentWriter;

// A small document with three data ranges, each the range of the same property, together with a
// hand-built entity seed and range domain. The integer members are handles of the writer; the
// lookups take node ids, so a test converts them with w.node_id first.
struct Fixture {
    DocumentWriter w;
    uint32_t d = 0, restriction = 0, not_d = 0, boolean = 0;
    encoded::testing::EncodedDocument doc;
    symbols::EntitySeed seed;
    std::vector<rules::SymbolValue> range_symbols;

    Fixture() {
        d = w.entity("datatype", "http://x/D");
        const uint32_t e = w.entity("datatype", "http://x/E");
        const uint32_t integer = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer");
        const uint32_t p = w.entity("data_property", "http://x/P");
        const uint32_t facet =
            w.add(NodeTag::FacetRestriction, {W::node(w.iri("http://www.w3.org/2001/XMLSchema#minInclusive")),
                                              W::node(w.literal("3", integer))});
        restriction = w.add(NodeTag::DatatypeRestriction, {W::node(integer), W::set({facet})});
        not_d = w.add(NodeTag::DataComplementOf, {W::node(d)});
        boolean = w.add(NodeTag::DataUnionOf, {W::set({d, e})});
        for (uint32_t range : {restriction, not_d, boolean}) w.root(RootKind::axiom, w.data_property_range(p, range));
        doc = w.finish();
        std::vector<std::pair<uint32_t, std::string>> entities = {{d, "datatype:http://x/D"},
                                                                  {e, "datatype:http://x/E"},
                                                                  {integer, "datatype:http://www.w3.org/2001/XMLSchema#integer"},
                                                                  {p, "data_property:http://x/P"}};
        // Identifiers are handed out in the loop below by position, so sorting on the canonical
        // bytes first makes them follow key order.
        std::sort(entities.begin(), entities.end(),
                  [&](const auto& a, const auto& b) { return w.canonical_bytes(a.first) < w.canonical_bytes(b.first); });
        for (uint32_t id = 0; id < entities.size(); ++id) {
            const auto& bytes = w.canonical_bytes(entities[id].first);
            // The same id goes into both lists, linking the symbol with its canonical key to the
            // node that declares it.
            seed.entity_symbols.values.push_back({std::string(bytes.begin(), bytes.end()), entities[id].second, id});
            seed.entity_nodes.push_back({w.node_id(entities[id].first), id});
        }
        // Node order need not be key order, so this list is sorted again by node id; each pair
        // carries its identifier along.
        std::sort(seed.entity_nodes.begin(), seed.entity_nodes.end(),
                  [](const auto& a, const auto& b) { return a.node_id < b.node_id; });
    }

    // The context points into this fixture, so the fixture must stay in place for as long as the
    // context is used. The other fields keep their defaults.
    SliceSymbolContext context() const {
        SliceSymbolContext c;
        c.seed = &seed;
        return c;
    }

    std::string key_of(uint32_t handle) const {
        const auto& bytes = w.canonical_bytes(handle);
        return std::string(bytes.begin(), bytes.end());
    }

    // The data-range domain: D, the restriction and a generated key.
    void assign(const std::string& generated_key) {
        // E, integer and the union are left out of the domain on purpose of the lookups below:
        // only these three keys can be resolved. Keys are appended without clearing, so call this
        // once per fixture.
        for (const std::string& key : {key_of(d), key_of(restriction), generated_key})
            range_symbols.push_back({key, "", 0});
        std::sort(range_symbols.begin(), range_symbols.end(),
                  [](const auto& a, const auto& b) { return a.key < b.key; });
        // Identifiers are given after the sort, so each equals its index, 0 to 2, which is what
        // position() returns.
        for (uint32_t i = 0; i < range_symbols.size(); ++i) range_symbols[i].identifier = i;
    }
    uint32_t position(const std::string& key) const {
        for (uint32_t i = 0; i < range_symbols.size(); ++i)
            if (range_symbols[i].key == key) return i;
        // No identifier in the domain has this value, so an expectation built from an absent key
        // fails instead of matching by chance.
        return UINT32_MAX;
    }
};

// A definition whose fresh datatype has the key `fresh`; its Boolean's own
// key is not in the domain, so a lookup that named the Boolean by that key
// would fail.
GeneratedDataDefinition generated(std::vector<uint8_t> fresh, uint32_t source, DefinitionPolarity polarity) {
    GeneratedDataDefinition g;
    // Reads the last byte of the fresh key before the next line moves the vector away, so the
    // order matters and the key must not be empty. A fresh key {22, 6, 9, 1} gives the Boolean's
    // key {23, 6, 9, 1}.
    g.key = {23, 6, 9, fresh.back()};
    g.generated_key = std::move(fresh);
    g.source_nodes = {source};
    g.polarity = polarity;
    return g;
}

TEST(NamedClassDataRangeOperands, AtomsAndGeneratedDefinitions) {
    Fixture f;
    auto view = encoded::testing::validate(f.doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    // Only first_key enters the domain. A lookup that settles on second_key therefore cannot find
    // a symbol, which the cases below use to tell which definition was chosen.
    const std::vector<uint8_t> first_key = {22, 6, 9, 1}, second_key = {22, 6, 9, 2};
    f.assign(std::string(first_key.begin(), first_key.end()));
    NamedClassBudget budget{NamedClassLimits{}};
    const auto ctx = f.context();

    // Both rounds expect the same symbol; the negation asked for comes back in the operand and
    // does not change the lookup.
    for (bool negated : {false, true}) {
        auto operand = lookup_atomic_data_range_symbol(*view, ctx, f.range_symbols, f.w.node_id(f.restriction), negated,
                                                       {}, budget);
        ASSERT_TRUE(operand.ok()) << operand.error().message;
        EXPECT_EQ(*operand, (DataRangeOperand{f.position(f.key_of(f.restriction)), negated}));
    }
    // The complement of a named datatype: its symbol, negated; the
    // definitions are not consulted.
    auto complement = lookup_generated_data_range_symbol(*view, ctx, f.range_symbols, f.w.node_id(f.not_d), {}, {},
                                                         budget);
    ASSERT_TRUE(complement.ok()) << complement.error().message;
    // The first dereference opens the result, the second the optional inside it. The symbol is
    // that of D, not of the complement node.
    EXPECT_EQ(**complement, (DataRangeOperand{f.position(f.key_of(f.d)), true}));

    const uint32_t boolean = f.w.node_id(f.boolean);
    // This definition names the right node and a key that is in the domain, so polarity alone
    // rules it out. The answer is a success without a value, not an error.
    const std::vector<GeneratedDataDefinition> negative_only = {generated(first_key, boolean, DefinitionPolarity::negative)};
    auto none = lookup_generated_data_range_symbol(*view, ctx, f.range_symbols, boolean, negative_only, {}, budget);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    // The first entry is passed over as negative and the second is taken. The third is positive
    // too, but its key is outside the domain, so taking the last match instead of the first would
    // not give the expected operand.
    const std::vector<GeneratedDataDefinition> two = {generated(second_key, boolean, DefinitionPolarity::negative),
                                                      generated(first_key, boolean, DefinitionPolarity::positive),
                                                      generated(second_key, boolean, DefinitionPolarity::positive)};
    auto first = lookup_generated_data_range_symbol(*view, ctx, f.range_symbols, boolean, two, {}, budget);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(**first, (DataRangeOperand{f.position(std::string(first_key.begin(), first_key.end())), false}));

    // A positive definition does match here, but its key has no symbol. That is an error, unlike
    // the case above where no definition matched.
    const std::vector<GeneratedDataDefinition> missing = {generated(second_key, boolean, DefinitionPolarity::positive)};
    auto gone = lookup_generated_data_range_symbol(*view, ctx, f.range_symbols, boolean, missing, {}, budget);
    EXPECT_EQ(gone.error().message, "generated data-range symbol disappeared");

    // The atomic lookup yields an operand directly, with no optional around it, so an empty domain
    // has to be reported as an error.
    auto empty = lookup_atomic_data_range_symbol(*view, ctx, {}, f.w.node_id(f.restriction), false, {}, budget);
    EXPECT_EQ(empty.error().message, "atomic expression is absent from the data-range domain");
}

}  // namespace named_classes_data_range_operands_test
}  // namespace tarnwick::encoded::named_classes
