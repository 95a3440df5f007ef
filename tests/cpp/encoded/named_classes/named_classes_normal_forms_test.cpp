// Normal forms of class expressions and data ranges: the table of known
// cases (neutral and absorbing operands, complements, reducible
// restrictions), the failures that name their cause, and nesting at and
// just beyond the depth limit, walked without native recursion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded_docs_fixture.hpp"
#include "named_classes_normal_form_support.hpp"

namespace tarnwick::encoded::named_classes {
namespace named_classes_normal_forms_test {

using data_ranges::flatten_nested_data_boolean;
using data_ranges::normalize_data_range_literal;
using class_expressions::normalize_class_literal;
using testing::NormalFormDocument;
using encoded::testing::DocumentWriter;
using W = DocumentWriter;

TEST(NamedClassNormalForms, KnownCases) {
    const NormalFormDocument fixture;
    // Some cases are Booleans of fewer than two operands, which the
    // validator refuses; the normaliser is read over the document unchecked.
    const auto view = encoded::testing::unchecked_view(fixture.document());
    const std::vector<std::string> results = fixture.run(view);
    // Results are matched to cases by position, so a difference in count has to stop the test
    // before the loop indexes both.
    ASSERT_EQ(results.size(), fixture.cases().size());
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], fixture.cases()[i].expected) << fixture.cases()[i].name;
}

// A slice context over a document whose entities are given as (handle,
// display) pairs, all with semantic evidence.
struct Slice {
    symbols::EntitySeed seed;
    std::vector<uint32_t> semantic;
    // The context points into this Slice, which must therefore outlive it. The pointer is taken
    // anew on each call, so a Slice can be returned or assigned first, as class_chain does.
    SliceSymbolContext context() const {
        SliceSymbolContext c;
        c.seed = &seed;
        c.semantic_entity_ids = semantic;
        return c;
    }
};

// Joins three numberings: the writer's handles, the document's node ids and dense entity ids.
// Entity ids follow the order of the canonical bytes, not the order in which the caller lists the
// pairs. It can run before or after finish(); class_chain calls it before.
Slice slice_of(const DocumentWriter& w, std::vector<std::pair<uint32_t, std::string>> entities) {
    std::sort(entities.begin(), entities.end(),
              [&](const auto& a, const auto& b) { return w.canonical_bytes(a.first) < w.canonical_bytes(b.first); });
    Slice s;
    std::vector<symbols::EntityNodePair> pairs;
    for (uint32_t id = 0; id < entities.size(); ++id) {
        const auto& bytes = w.canonical_bytes(entities[id].first);
        // The canonical bytes become the symbol's key. After the sort above, position, identifier
        // and key order agree.
        s.seed.entity_symbols.values.push_back({std::string(bytes.begin(), bytes.end()), entities[id].second, id});
        pairs.push_back({w.node_id(entities[id].first), id});
        s.semantic.push_back(id);
    }
    // The loop left the pairs in entity-id order; the node table is ordered by node id instead,
    // and the two orders need not match.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.node_id < b.node_id; });
    s.seed.entity_nodes = pairs;
    return s;
}

TEST(NamedClassNormalForms, OneWorkUnitPerComplementAndBooleanOperand) {
    DocumentWriter w;
    const uint32_t a = w.entity("class", "http://x/A"), b = w.entity("class", "http://x/B");
    uint32_t chain = a;
    // Three complements around A, so normalising has three steps to charge, while the intersection
    // below has two operands to charge.
    for (int i = 0; i < 3; ++i) chain = w.add(NodeTag::ObjectComplementOf, {W::node(chain)});
    const uint32_t both = w.add(NodeTag::ObjectIntersectionOf, {W::set({a, b})});
    w.root(RootKind::axiom, w.sub_class_of(a, chain));
    w.root(RootKind::axiom, w.sub_class_of(b, both));
    const auto doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    const Slice slice = slice_of(w, {{a, "class:http://x/A"}, {b, "class:http://x/B"}});
    for (auto [handle, work] : {std::pair{chain, 3u}, std::pair{both, 2u}}) {
        // A new budget for each expression, so the second count does not include the first.
        // Normalising must also leave the owned bytes at zero.
        NamedClassBudget budget{NamedClassLimits{}};
        ASSERT_TRUE(normalize_class_literal(*view, slice.context(), w.node_id(handle), 0, false, budget).ok());
        EXPECT_EQ(budget.work, work);
        EXPECT_EQ(budget.owned, 0u);
    }
    NamedClassLimits limits;
    // One less than the three units the chain needs, so the walk is stopped part of the way
    // through.
    limits.work_units = 2;
    NamedClassBudget small(limits);
    auto stopped = normalize_class_literal(*view, slice.context(), w.node_id(chain), 0, false, small);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "named-class compilation exceeds its work limit");
}

// The complement of Thing is Nothing, so the normaliser has to find Nothing in the slice. This
// slice holds Thing alone, and the result must be an invariant error, not a form without a symbol.
TEST(NamedClassNormalForms, AComplementNeedsTheOtherBuiltIn) {
    DocumentWriter w;
    const uint32_t thing = w.entity("class", "http://www.w3.org/2002/07/owl#Thing");
    const uint32_t complement = w.add(NodeTag::ObjectComplementOf, {W::node(thing)});
    w.root(RootKind::axiom, w.sub_class_of(thing, complement));
    const auto doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    const Slice slice = slice_of(w, {{thing, std::string(kThingDisplay)}});
    NamedClassBudget budget{NamedClassLimits{}};
    auto form = normalize_class_literal(*view, slice.context(), w.node_id(complement), 0, false, budget);
    ASSERT_FALSE(form.ok());
    EXPECT_EQ(form.error().message, "named-class signature is missing a required built-in class");
    EXPECT_EQ(form.error().code, "NATIVE_ENCODED_INVARIANT");
}

// Nesting `levels` deep: Booleans whose first operand is the next level,
// with a complement around every other one; A at the bottom.
struct Chain {
    // The writer is kept because the test still calls finish() and node_id() on it. The top field
    // is a writer handle and has to go through node_id() before the normaliser can use it.
    DocumentWriter w;
    uint32_t top = 0;
    Slice slice;
};

Chain class_chain(uint32_t levels, bool complements) {
    Chain c;
    const uint32_t a = c.w.entity("class", "http://x/A");
    const uint32_t b = c.w.entity("class", "http://x/B");
    uint32_t current = a;
    for (uint32_t i = 0; i < levels; ++i) {
        // With complements the levels from the inside run intersection, complement, union,
        // complement, union, complement, and then repeat. Without them they run intersection,
        // union, union. B joins each Boolean so that it has the two operands the validator asks
        // for.
        if (complements && i % 2 == 1) current = c.w.add(NodeTag::ObjectComplementOf, {W::node(current)});
        else current = c.w.add(i % 3 == 0 ? NodeTag::ObjectIntersectionOf : NodeTag::ObjectUnionOf,
                               {W::set({current, b})});
    }
    c.top = current;
    c.w.root(RootKind::axiom, c.w.sub_class_of(a, current));
    c.slice = slice_of(c.w, {{a, "class:http://x/A"}, {b, "class:http://x/B"}});
    return c;
}

// Complements count towards the depth like Booleans do: with them, 512 levels are 256 of each, and
// the limit still falls between 512 and 513.
TEST(NamedClassNormalForms, ClassDepthLimitIsInclusive) {
    for (bool complements : {false, true}) {
        for (uint32_t levels : {512u, 513u}) {
            Chain chain = class_chain(levels, complements);
            const auto doc = chain.w.finish();
            auto view = encoded::testing::validate(doc);
            // The validator has to accept even the 513-level document, so that the refusal below
            // is the normaliser's own.
            ASSERT_TRUE(view.ok()) << view.error().message;
            NamedClassBudget budget{NamedClassLimits{}};
            auto form = normalize_class_literal(*view, chain.slice.context(), chain.w.node_id(chain.top), 0, false,
                                                budget);
            if (levels == 512) {
                ASSERT_TRUE(form.ok()) << form.error().message;
                EXPECT_EQ(form->outcome, ClassNormalForm::Outcome::complex);
            } else {
                ASSERT_FALSE(form.ok());
                EXPECT_EQ(form.error().message, "named-class class-expression depth exceeds its limit");
                EXPECT_EQ(form.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
            }
        }
    }
}

TEST(NamedClassNormalForms, DataRangeDepthLimitIsInclusive) {
    for (uint32_t levels : {512u, 513u}) {
        DocumentWriter w;
        const uint32_t d = w.entity("datatype", "http://x/D");
        const uint32_t e = w.entity("datatype", "http://x/E");
        const uint32_t p = w.entity("data_property", "http://x/P");
        uint32_t current = d;
        // Even steps add a complement and odd steps an intersection with E. At 512 levels the last
        // step is 511, so the outermost node is an intersection, which is why a data_boolean is
        // expected below.
        for (uint32_t i = 0; i < levels; ++i)
            current = i % 2 == 0 ? w.add(NodeTag::DataComplementOf, {W::node(current)})
                                 : w.add(NodeTag::DataIntersectionOf, {W::set({current, e})});
        w.root(RootKind::axiom, w.data_property_range(p, current));
        const auto doc = w.finish();
        auto view = encoded::testing::validate(doc);
        ASSERT_TRUE(view.ok()) << view.error().message;
        const Slice slice = slice_of(w, {{d, "datatype:http://x/D"}, {e, "datatype:http://x/E"}, {p, "data_property:http://x/P"}});
        NamedClassBudget budget{NamedClassLimits{}};
        auto literal = normalize_data_range_literal(*view, slice.context(), w.node_id(current), 0, budget);
        if (levels == 512) {
            ASSERT_TRUE(literal.ok()) << literal.error().message;
            // Success and a value are separate things here: the call may succeed with an empty
            // optional, so both are checked before the literal is read.
            ASSERT_TRUE(literal->has_value());
            EXPECT_EQ((*literal)->kind, DataRangeLiteralKind::data_boolean);
        } else {
            ASSERT_FALSE(literal.ok());
            EXPECT_EQ(literal.error().message, "named-class data-range depth exceeds its limit");
        }
    }
}

// The range is D and (E and not (F or G)). The complement turns the union into an intersection of
// complements, so everything flattens into one list: D, E, not F, not G.
TEST(NamedClassNormalForms, FlatteningFollowsDeMorgan) {
    DocumentWriter w;
    const uint32_t d = w.entity("datatype", "http://x/D");
    const uint32_t e = w.entity("datatype", "http://x/E");
    const uint32_t f = w.entity("datatype", "http://x/F");
    const uint32_t g = w.entity("datatype", "http://x/G");
    const uint32_t p = w.entity("data_property", "http://x/P");
    const uint32_t fg = w.add(NodeTag::DataUnionOf, {W::set({f, g})});
    const uint32_t inner = w.add(NodeTag::DataIntersectionOf, {W::set({e, w.add(NodeTag::DataComplementOf, {W::node(fg)})})});
    w.root(RootKind::axiom, w.data_property_range(p, w.add(NodeTag::DataIntersectionOf, {W::set({d, inner})})));
    const auto doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const Slice slice = slice_of(w, {{d, "datatype:http://x/D"}, {e, "datatype:http://x/E"}, {f, "datatype:http://x/F"},
                                     {g, "datatype:http://x/G"}, {p, "data_property:http://x/P"}});
    NamedClassBudget budget{NamedClassLimits{}};
    std::vector<FlatDataLiteral> list;
    // The outer intersection itself is not passed in. Its two operands are flattened one after the
    // other into the same list, which grows across the calls.
    for (uint32_t operand : {d, inner}) {
        auto ok = flatten_nested_data_boolean(*view, slice.context(), w.node_id(operand), false, true, 1, list, budget);
        ASSERT_TRUE(ok.ok()) << ok.error().message;
        // The inner Boolean tells whether the operand could be flattened at all; a failure of the
        // call is reported separately through ok().
        EXPECT_TRUE(*ok);
    }
    std::vector<std::pair<uint32_t, bool>> got;
    for (const auto& entry : list) got.push_back({entry.atom, entry.negated});
    // E comes before the complemented union inside the inner set only if its
    // bytes sort first; compare as a set of (atom, negation).
    std::sort(got.begin(), got.end());
    std::vector<std::pair<uint32_t, bool>> want = {{w.node_id(d), false}, {w.node_id(e), false}, {w.node_id(f), true},
                                                   {w.node_id(g), true}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // The same union that flattened under a complement cannot be flattened when it stands plainly
    // inside an intersection. That is an ordinary answer of false, not an error.
    std::vector<FlatDataLiteral> refused;
    auto union_in_intersection =
        flatten_nested_data_boolean(*view, slice.context(), w.node_id(fg), false, true, 1, refused, budget);
    ASSERT_TRUE(union_in_intersection.ok());
    EXPECT_FALSE(*union_in_intersection);

    NamedClassLimits limits;
    // D takes one of the three places and succeeds. The inner set would add E, not F and not G,
    // making four, so the limit covers the list built up over both calls and not each call alone.
    limits.data_range_symbol_count = 3;
    NamedClassBudget small(limits);
    std::vector<FlatDataLiteral> bounded;
    ASSERT_TRUE(flatten_nested_data_boolean(*view, slice.context(), w.node_id(d), false, true, 1, bounded, small).ok());
    auto over = flatten_nested_data_boolean(*view, slice.context(), w.node_id(inner), false, true, 1, bounded, small);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "named-class flattened data Boolean operand count exceeds its limit");
}

}  // namespace named_classes_normal_forms_test
}  // namespace tarnwick::encoded::named_classes
