// Class operand symbols and the trivial-subsumption test: a literal goes
// through the class signature whatever definitions list its node, a complex
// operand only through a definition of the requested polarity (the first
// collected), DisjointUnion members only through their literals; the symbol
// search is charged by the size of the domain; and the subsumptions that
// hold in every interpretation are exactly the trivial ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "named_class_handlers_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_operand_symbols_test {

using class_expressions::is_trivial_class_subsumption;
using domains::generated_class_operand;
using domains::resolve_class_operand_symbol;
using domains::resolve_disjoint_union_member;
using encoded::testing::validate;

// Each member is built from the ones declared above it: the writer in `doc` is finished into
// `document`, `view` is taken of that, `slice` is compiled from the view, and `ctx` comes from the
// slice. Declaration order is therefore construction order and has to stay as it is. Tests check
// `slice.failure` before they use the rest.
struct OperandFixture {
    HandlerDocument doc{7};
    EncodedDocument document = doc.w.finish();
    EncodedView<ByteView> view = *handler_document_view(document, true);
    HandlerSlice<ByteView> slice{view, doc, {}};
    SliceSymbolContext ctx = slice.context();

    // A linear search by display text. The helper returns a value, so it can't use a fatal
    // assertion; a miss records a failure and hands back 0, and the test runs on but is already
    // marked as failed.
    uint32_t entity_of(std::string_view display) const {
        for (const auto& e : slice.seed.entity_symbols.values)
            if (e.display == display) return e.identifier;
        ADD_FAILURE() << display;
        return 0;
    }
    // Goes from display text to entity ID and from there to a node ID, through the seed's list of
    // entity and node pairs. The first pair for the entity is taken.
    uint32_t entity_node(std::string_view display) const {
        const uint32_t entity = entity_of(display);
        for (const auto& pair : slice.seed.entity_nodes)
            if (pair.entity_id == entity) return pair.node_id;
        ADD_FAILURE() << display;
        return 0;
    }
    // Renders an operand as short text, so that expectations can be plain strings: "none" when
    // there is no operand, a leading "~" when it is negated. The operand's symbol is used as a
    // position in the class domain, and `at` throws if it lies outside.
    std::string name(const std::optional<ClassOperand>& operand) const {
        if (!operand) return "none";
        return (operand->negated ? "~" : "") + short_name(slice.classes.domain.values.at(operand->symbol).display);
    }
    // Folds the three outcomes (an operand, no operand, an error) into one string to compare. Each
    // call gets a new budget, so charges from earlier calls can't push a later one over its limit.
    std::string resolve(uint32_t node, DefinitionPolarity polarity,
                        std::span<const GeneratedClassDefinition> definitions) const {
        NamedClassBudget budget{NamedClassLimits{}};
        auto r = resolve_class_operand_symbol(view, ctx, slice.classes.domain.values, slice.classes.class_signature,
                                              node, polarity, definitions, {}, budget);
        return r.ok() ? name(*r) : "error " + r.error().message;
    }
};

TEST(NamedClassOperandSymbols, LiteralsAndDefinitionsByPolarity) {
    const OperandFixture f;
    ASSERT_TRUE(f.slice.failure.empty()) << f.slice.failure;
    const uint32_t a = f.entity_node("class:http://x/A");
    // The writer hands out handles, and `node_id` turns one into the ID the node has in the
    // finished document. The resolvers take node IDs, so passing the raw handle would name the
    // wrong thing.
    const uint32_t some = f.doc.w.node_id(f.doc.some_p_c);
    // A definition that also lists A's node does not take A over.
    std::vector<GeneratedClassDefinition> definitions = f.slice.definitions;
    // A's node is added to a definition of a complex class to set up a conflict between signature
    // and definitions. The sort that follows puts the ID in its ascending place, since the push
    // leaves it at the end whatever its value.
    definitions[0].source_nodes.push_back(a);
    std::sort(definitions[0].source_nodes.begin(), definitions[0].source_nodes.end());
    EXPECT_EQ(f.resolve(a, DefinitionPolarity::negative, definitions), "A");
    EXPECT_EQ(f.resolve(some, DefinitionPolarity::negative, definitions), "gen");
    // The only match for this node is a negative definition, so asking for the positive polarity
    // gives no operand, not an error and not the definition of the other polarity.
    EXPECT_EQ(f.resolve(some, DefinitionPolarity::positive, definitions), "none");
    EXPECT_EQ(f.resolve(f.doc.w.node_id(f.doc.one_of_ab), DefinitionPolarity::positive, definitions), "{a b}");

    NamedClassBudget budget{NamedClassLimits{}};
    // This is the node that resolved to "gen" above. This resolver is given no definitions, so a
    // complex member comes back as an empty optional inside a successful result, which callers
    // have to tell apart from an error.
    auto member = resolve_disjoint_union_member(f.view, f.ctx, f.slice.classes.domain.values,
                                                f.slice.classes.class_signature, some, {}, budget);
    ASSERT_TRUE(member.ok());
    EXPECT_FALSE(member->has_value());
}

// Of two definitions of one polarity that list the node, the first wins;
// the symbol search costs 1 + ceil(log2 n) for n symbols.
TEST(NamedClassOperandSymbols, TheFirstDefinitionWinsAndTheSearchIsCharged) {
    const OperandFixture f;
    ASSERT_TRUE(f.slice.failure.empty()) << f.slice.failure;
    const uint32_t some = f.doc.w.node_id(f.doc.some_p_c);
    // Both records are copies of one negative definition that lists the node, and they differ only
    // in their keys. With everything else equal, only their place in the list can decide which one
    // is picked.
    GeneratedClassDefinition first = f.slice.definitions[0], second = first;
    first.generated_key = {2, 1, 0x10};
    second.generated_key = {2, 1, 0x20};
    // The sizes sit on both sides of a step in the charge: 1024 symbols cost 1 + 10 = 11 units,
    // and one more symbol raises that to 12. One symbol is the smallest domain that can still hold
    // the key.
    for (size_t n : {size_t{1}, size_t{2}, size_t{1024}, size_t{1025}}) {
        std::vector<rules::SymbolValue> symbols;
        for (size_t i = 0; i < n; ++i) {
            // The last two bytes count i in big-endian order, so the filler keys are distinct and
            // already ascending up to i = 1024, which gives the bytes 3, 4, 0.
            std::string key = {char(3), char(i >> 8), char(i & 0xFF)};  // after both generated keys
            symbols.push_back({key, "filler", static_cast<uint32_t>(i), false, false});
        }
        // The larger key is put first and the smaller second, so the sort below has to swap them.
        // After it, position 0 carries identifier 1 and position 1 carries identifier 0, which
        // lets the lookup show whether it returns a position or a stored identifier.
        symbols[0].key = std::string(second.generated_key.begin(), second.generated_key.end());
        if (n > 1) symbols[1].key = std::string(first.generated_key.begin(), first.generated_key.end());
        std::sort(symbols.begin(), symbols.end(), [](const auto& x, const auto& y) { return x.key < y.key; });
        // With a single symbol there is room for only one generated key, the second's, so both
        // entries are then that definition. Otherwise `both[0]` would have no symbol to find.
        const std::vector<GeneratedClassDefinition> both = {n > 1 ? first : second, second};
        NamedClassBudget budget{NamedClassLimits{}};
        auto found = generated_class_operand(symbols, both[0], budget);
        ASSERT_TRUE(found.ok()) << n;
        EXPECT_EQ(budget.work, lib::lookup_work_units(n)) << n;
        // The result is a position in the sorted domain. For n = 2 the first key lies at position
        // 0 with identifier 1; returning the identifier would lead to the other definition's key
        // and fail here.
        EXPECT_EQ(symbols[found->symbol].key, std::string(both[0].generated_key.begin(), both[0].generated_key.end()));
        const GeneratedClassDefinition* winner =
            find_record_of_kind_with_member(both, some, DefinitionPolarity::negative);
        // The address is compared, not the content: for n = 1 the two entries are equal in value,
        // and only the pointer shows that the earlier one was chosen.
        EXPECT_EQ(winner, &both[0]);
    }
    EXPECT_EQ(lib::lookup_work_units(1), 1u);
    EXPECT_EQ(lib::lookup_work_units(1024), 11u);
    EXPECT_EQ(lib::lookup_work_units(1025), 12u);
    std::vector<rules::SymbolValue> missing = {{"\x03", "filler", 0, false, false}};
    NamedClassBudget budget{NamedClassLimits{}};
    auto absent = generated_class_operand(missing, first, budget);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().message, "generated class symbol disappeared");
}

// Generated classes located by one walk are where the search finds them:
// keys in any order, repeated, sharing long prefixes, absent, or shorter
// than a neighbour they prefix. Read through the located list, an operand
// is the searched one at the same charge; a definition the list does not
// hold, or a domain it was not located in, is searched for (and an absent
// key fails with the search's words).
TEST(NamedClassOperandSymbols, LocatedGeneratedClassesAreWhereTheSearchFindsThem) {
    // The seed is fixed, so each run draws the same keys and a failure can be repeated.
    std::mt19937 random(5);
    const std::string prefix = "\x02\x05class\x01urn:generated:";
    // At most 97 numbers are used as tails, and multiples of 5 lose their last character. For
    // example, k = 25 ends in "2" and not "25", and k = 5 leaves the bare prefix. Repeats and keys
    // that are prefixes of others come out of this together.
    auto key_of = [&](uint32_t k) {
        std::string key = prefix + std::to_string(k % 97);
        if (k % 5 == 0) key.pop_back();  // a prefix of its neighbours
        return key;
    };
    std::vector<rules::SymbolValue> symbols;
    for (uint32_t k = 0; k < 400; ++k)
        if (k % 3 != 0) symbols.push_back({key_of(random()), "class:x", 0, true, false});
    // `unique` drops only neighbours that are equal, so the sort has to come first. Both the
    // binary search and the walk then see strictly ascending keys.
    std::sort(symbols.begin(), symbols.end(), [](const auto& x, const auto& y) { return x.key < y.key; });
    symbols.erase(std::unique(symbols.begin(), symbols.end(), [](const auto& x, const auto& y) { return x.key == y.key; }),
                  symbols.end());
    // Identifiers are given after the duplicates are gone, so that each equals the symbol's
    // position.
    for (size_t i = 0; i < symbols.size(); ++i) symbols[i].identifier = static_cast<uint32_t>(i);
    std::vector<GeneratedClassDefinition> definitions(300);
    for (GeneratedClassDefinition& d : definitions) {
        // About one definition in six gets an "absent" tail, which `key_of` can't produce because
        // its tails are digits. The 300 definitions share at most 98 ordinary and 9 absent keys,
        // so some keys must repeat, and they stay in drawn order.
        const std::string key = random() % 6 == 0 ? prefix + "absent" + std::to_string(random() % 9) : key_of(random());
        d.generated_key.assign(key.begin(), key.end());
    }
    auto positions = locate_generated_class_keys(definitions, symbols);
    ASSERT_TRUE(positions.ok());
    ASSERT_EQ(positions->size(), definitions.size());
    const GeneratedClassDefinitions located =
        GeneratedClassDefinitions(definitions).with_symbol_positions(*positions, symbols);
    size_t absent = 0;
    for (size_t i = 0; i < definitions.size(); ++i) {
        const std::string key(definitions[i].generated_key.begin(), definitions[i].generated_key.end());
        // The reference answer is worked out with the standard library alone, so the walk is not
        // checked only against the project's own search.
        const auto at = std::lower_bound(symbols.begin(), symbols.end(), key,
                                         [](const rules::SymbolValue& v, const std::string& k) { return v.key < k; });
        const bool present = at != symbols.end() && at->key == key;
        EXPECT_EQ((*positions)[i], present ? uint64_t(at - symbols.begin()) : kGeneratedClassUnlocated) << key;
        // Two budgets, because the charges are compared at the end of each round. Reading a
        // located position must cost what the search would have cost, also when the key is absent,
        // so that limits trip at the same point on either path.
        NamedClassBudget searched_budget{NamedClassLimits{}}, located_budget{NamedClassLimits{}};
        auto searched = generated_class_operand(symbols, definitions[i], searched_budget);
        auto read = generated_class_operand(symbols, definitions[i], located, located_budget);
        ASSERT_EQ(searched.ok(), read.ok());
        ASSERT_EQ(searched.ok(), present);
        if (present) {
            EXPECT_EQ(read->symbol, searched->symbol);
        } else {
            EXPECT_EQ(read.error().message, "generated class symbol disappeared");
            ++absent;
        }
        EXPECT_EQ(located_budget.work, searched_budget.work);
    }
    // Guards the test itself: if the draws gave hardly any absent keys, the error branch above
    // would pass without having been tried.
    EXPECT_GT(absent, 10u);
    // A copy of a definition, or another domain, goes through the search.
    const GeneratedClassDefinition copy = definitions[1];
    // The copy has the same content but another address, and it gets no position. The list knows
    // its definitions by identity, and the same holds below for an equal copy of the domain.
    EXPECT_FALSE(located.symbol_position(copy, symbols));
    const std::vector<rules::SymbolValue> other = symbols;
    EXPECT_FALSE(located.symbol_position(definitions[1], other));
    // Whether this definition's key is in the domain depends on the draws, so the expectation is
    // read from the positions instead of being written as a constant.
    const bool first_present = (*positions)[1] != kGeneratedClassUnlocated;
    EXPECT_EQ(located.symbol_position(definitions[1], symbols).has_value(), first_present);
    // One key order serves a walk along another domain: the positions there
    // are those of a walk with its own sort.
    auto order = order_generated_class_keys(definitions);
    ASSERT_TRUE(order.ok());
    std::vector<rules::SymbolValue> fewer;
    // Taking every second symbol keeps the ascending order that the walk relies on, while other
    // keys go missing and the remaining ones move to new positions.
    for (size_t i = 0; i < symbols.size(); i += 2) fewer.push_back(symbols[i]);
    auto shared = locate_generated_class_keys(definitions, fewer, *order);
    auto own = locate_generated_class_keys(definitions, fewer);
    ASSERT_TRUE(shared.ok() && own.ok());
    EXPECT_EQ(*shared, *own);
    EXPECT_GT(std::count(own->begin(), own->end(), kGeneratedClassUnlocated),
              std::count(positions->begin(), positions->end(), kGeneratedClassUnlocated));
    // An order of another list is refused, not followed out of bounds.
    auto mismatched = locate_generated_class_keys(definitions, fewer, std::span(*order).first(order->size() - 1));
    ASSERT_FALSE(mismatched.ok());
    EXPECT_EQ(mismatched.error().code, "NATIVE_ENCODED_INVARIANT");
}

TEST(NamedClassOperandSymbols, TrivialSubsumptionsAreExactlyTheOnesThatHoldEverywhere) {
    const OperandFixture f;
    ASSERT_TRUE(f.slice.failure.empty()) << f.slice.failure;
    const uint32_t a = f.entity_of("class:http://x/A");
    const uint32_t thing = f.entity_of(std::string(kThingDisplay));
    const uint32_t nothing = f.entity_of(std::string(kNothingDisplay));
    const uint32_t one_of = f.doc.w.node_id(f.doc.one_of_ab);
    // An atomic literal carries an entity ID and leaves the node field at zero, while a nominal
    // carries its node ID in both. The two trailing flags are set alike in either helper.
    auto atomic = [](uint32_t id, bool negated) {
        return ClassLiteral{ClassLiteralKind::atomic_class, id, 0, negated, negated};
    };
    auto nominal = [](uint32_t node, bool negated) {
        return ClassLiteral{ClassLiteralKind::nominal, node, node, negated, negated};
    };
    struct Case {
        const char* name;
        ClassLiteral sub, sup;
        bool trivial;
    };
    // The true rows each fit one of three patterns: both sides the same literal, Nothing on the
    // left, or Thing on the right. Negation counts as part of the literal, so "A < ~A" is no
    // match, and "A < ~Thing" fails because ~Thing is empty while A need not be.
    const Case cases[] = {
        {"A < A", atomic(a, false), atomic(a, false), true},
        {"Nothing < A", atomic(nothing, false), atomic(a, false), true},
        {"A < Thing", atomic(a, false), atomic(thing, false), true},
        {"~A < Thing", atomic(a, true), atomic(thing, false), true},
        {"~A < ~A", atomic(a, true), atomic(a, true), true},
        {"A < ~A", atomic(a, false), atomic(a, true), false},
        {"Thing < A", atomic(thing, false), atomic(a, false), false},
        {"A < ~Thing", atomic(a, false), atomic(thing, true), false},
        {"Nothing < ~A", atomic(nothing, false), atomic(a, true), true},
        {"{a b} < Thing", nominal(one_of, false), atomic(thing, false), true},
        {"{a b} < A", nominal(one_of, false), atomic(a, false), false},
        {"{a b} < ~Thing", nominal(one_of, false), atomic(thing, true), false},
        {"Nothing < {a b}", atomic(nothing, false), nominal(one_of, false), true},
        {"A < {a b}", atomic(a, false), nominal(one_of, false), false},
        {"~Nothing < {a b}", atomic(nothing, true), nominal(one_of, false), false},
        {"{a b} < {a b}", nominal(one_of, false), nominal(one_of, false), true},
        {"{a b} < ~{a b}", nominal(one_of, false), nominal(one_of, true), false},
    };
    for (const Case& k : cases) {
        NamedClassBudget budget{NamedClassLimits{}};
        auto trivial = is_trivial_class_subsumption(f.view, f.slice.seed.entity_symbols.values, k.sub, k.sup, {}, budget);
        ASSERT_TRUE(trivial.ok()) << k.name;
        EXPECT_EQ(*trivial, k.trivial) << k.name;
    }
    NamedClassBudget budget{NamedClassLimits{}};
    // An ID outside the entity table is reported as an error. Answering false would hide a broken
    // table behind an ordinary "not trivial".
    auto dangling = is_trivial_class_subsumption(f.view, f.slice.seed.entity_symbols.values, atomic(9999, false),
                                                 atomic(a, false), {}, budget);
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message, "atomic class entity ID is dangling");
}

// Two ObjectOneOf nodes of anonymous individuals whose scopes the maps make
// equal encode alike, and so are one nominal.
TEST(NamedClassOperandSymbols, NominalsEqualUnderTheScopeMapsAreOne) {
    DocumentWriter w;
    std::array<uint8_t, 32> seven{}, nine{};
    seven.fill(7);
    nine.fill(9);
    // Both individuals have the label "x" and differ only in their scope bytes, so the scope is
    // the one thing that keeps the two nominals apart.
    const uint32_t x7 = w.anonymous_individual(seven, "x"), x9 = w.anonymous_individual(nine, "x");
    const uint32_t one7 = w.add(NodeTag::ObjectOneOf, {DocumentWriter::set({x7})});
    const uint32_t one9 = w.add(NodeTag::ObjectOneOf, {DocumentWriter::set({x9})});
    const uint32_t c = w.entity("class", "http://x/C");
    w.axiom(w.add(NodeTag::ClassAssertion, {DocumentWriter::node(one7), DocumentWriter::node(x7), DocumentWriter::set({})}));
    w.axiom(w.add(NodeTag::ClassAssertion, {DocumentWriter::node(one9), DocumentWriter::node(x9), DocumentWriter::set({})}));
    w.axiom(w.declaration(c));
    const EncodedDocument document = w.finish();
    auto view = validate(document);
    ASSERT_TRUE(view.ok()) << view.error().message;
    auto seed = symbols::extract_document_symbols<ByteView>(*view);
    ASSERT_TRUE(seed.ok());
    const ClassLiteral first{ClassLiteralKind::nominal, w.node_id(one7), w.node_id(one7), false, false};
    const ClassLiteral second{ClassLiteralKind::nominal, w.node_id(one9), w.node_id(one9), false, false};
    // One row that sends scope seven to scope nine. Under it both members encode with scope nine.
    AnonymousScopeMap map = {AnonymousScopeRow{seven, nine}};
    const std::vector<AnonymousScopeMap> maps = {map};
    // The same literals are compared without and with the map. Their node IDs differ in both
    // rounds, so the true answer in the second can only come from comparing encodings, not IDs.
    for (bool mapped : {false, true}) {
        NamedClassBudget budget{NamedClassLimits{}};
        auto same = is_trivial_class_subsumption(*view, seed->entity_symbols.values, first, second,
                                                 mapped ? AnonymousScopeMaps(maps) : AnonymousScopeMaps{}, budget);
        ASSERT_TRUE(same.ok());
        EXPECT_EQ(*same, mapped);
    }
}

}  // namespace named_class_operand_symbols_test
}  // namespace tarnwick::encoded::named_classes::testing
