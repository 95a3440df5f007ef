// Structural keys of synthesised expressions against the canonical encoder:
// random small class expressions and data ranges are written as documents,
// encoded node by node, and rebuilt bottom-up from their operands' keys with
// the key writers; both must give the same bytes. Also the seeds' displays
// and the writers' charges.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/accessors.hpp"
#include "encoded/canonical.hpp"
#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::named_classes {
namespace named_classes_expression_keys_test {

using encoded::testing::DocumentWriter;
using W = DocumentWriter;
using encoded::testing::WriterField;

// Makes each expression twice, as a node in a DocumentWriter and as a key put together from its
// operands' keys, and compares the two encodings. RandomExpressions draws shapes recursively and
// sends each composite through made2, which checks the key and adds the node. Once the nodes are
// rooted and the document is finished and validated, write_canonical_node encodes each kept node
// again and the bytes must match the stored key. The later tests use fixed inputs to pin exact
// bytes, charges, displays and error messages. Most of them share one roomy budget per test, whose
// counters add up from call to call.
NamedClassBudget roomy_budget() {
    NamedClassLimits limits;
    limits.work_units = UINT64_MAX / 2;
    limits.owned_bytes = UINT64_MAX / 2;
    return NamedClassBudget(limits);
}

// Every expression is made twice: as a node of the writer and as the key
// the named-class writers give it from its operands' keys.
struct Made {
    // Belongs to the writer that returned it; node_id turns it into the id used in the finished
    // document.
    uint32_t handle;
    StructuralKey key;
};

// Owns the random engine, the writer, one budget and the pools of leaves that expressions are
// drawn from. A seed repeats its draws within one standard library, but uniform_int_distribution
// may give other values in another.
class RandomExpressions {
public:
    // The order of filling matters: the inverse role needs roles_[0], and the literal takes its
    // type from datatypes_[1], the integer type.
    explicit RandomExpressions(uint32_t seed) : rng_(seed) {
        for (const char* iri : {"http://x/A", "http://x/B", "http://x/C"}) classes_.push_back(leaf(w_.entity("class", iri)));
        for (const char* iri : {"http://x/R", "http://x/S"}) roles_.push_back(leaf(w_.entity("object_property", iri)));
        roles_.push_back(leaf(w_.object_inverse_of(roles_[0].handle)));
        for (const char* iri : {"http://x/P", "http://x/Q"}) properties_.push_back(leaf(w_.entity("data_property", iri)));
        for (const char* iri : {"http://x/D", "http://www.w3.org/2001/XMLSchema#integer"})
            datatypes_.push_back(leaf(w_.entity("datatype", iri)));
        individuals_.push_back(leaf(w_.entity("named_individual", "http://x/a")));
        individuals_.push_back(leaf(w_.entity("named_individual", "http://x/b")));
        literals_.push_back(leaf(w_.literal("7", datatypes_[1].handle)));
    }

    // Each nested call passes depth - 1 and depth 0 gives a named class without a draw, so the
    // recursion ends. Above that, choices 1 and 2 are intersection and union, and 8 falls to the
    // default, a one-member ObjectOneOf.
    Made class_expression(int depth) {
        const int choice = depth <= 0 ? 0 : pick(9);
        switch (choice) {
            case 0: return classes_[pick(classes_.size())];
            case 1:
            case 2: return class_set(choice == 1, depth);
            case 3: {
                Made operand = class_expression(depth - 1);
                return made(W::node(operand.handle), NodeTag::ObjectComplementOf,
                            object_complement_key(operand.key, budget_));
            }
            case 4: {
                // Each draw is a statement of its own, which fixes their order. Drawn as arguments
                // of one call, their order would be unspecified and a seed could give different
                // expressions under different compilers.
                const bool universal = pick(2) == 1;
                Made role = roles_[pick(roles_.size())];
                Made filler = class_expression(depth - 1);
                return made2(universal ? NodeTag::ObjectAllValuesFrom : NodeTag::ObjectSomeValuesFrom,
                             {W::node(role.handle), W::node(filler.handle)},
                             object_quantifier_key(universal, role.key, filler.key, budget_));
            }
            case 5: {
                const bool max = pick(2) == 1;
                // The values run from 0 past 127 and 255 to the largest uint32_t, so numbers of
                // several byte lengths are tried. The 7 must equal the list's length: a larger one
                // would read past the end, a smaller one would leave values undrawn.
                const uint32_t n = std::vector<uint32_t>{0, 1, 127, 128, 300, 70000, UINT32_MAX}[pick(7)];
                Made role = roles_[pick(roles_.size())];
                Made filler = class_expression(depth - 1);
                auto scalar = encode_cardinality_scalar(n, budget_);
                const NodeTag tag = max ? NodeTag::ObjectMaxCardinality : NodeTag::ObjectMinCardinality;
                return made2(tag, {W::integer(n), W::node(role.handle), W::node(filler.handle)},
                             object_cardinality_key(tag, *scalar, role.key, filler.key, budget_));
            }
            case 6: {
                const bool universal = pick(2) == 1;
                Made property = properties_[pick(properties_.size())];
                Made range = data_range(depth - 1);
                // A data quantifier holds its property in a sequence, here of one, while the data
                // cardinality below takes it as a plain node. The fields given to the writer must
                // follow the same layout as the key.
                return made2(universal ? NodeTag::DataAllValuesFrom : NodeTag::DataSomeValuesFrom,
                             {W::sequence({property.handle}), W::node(range.handle)},
                             data_quantifier_key(universal, property.key, range.key, budget_));
            }
            case 7: {
                const bool max = pick(2) == 1;
                const uint32_t n = std::vector<uint32_t>{0, 2, 129, 65536}[pick(4)];
                Made property = properties_[pick(properties_.size())];
                Made range = data_range(depth - 1);
                auto scalar = encode_cardinality_scalar(n, budget_);
                const NodeTag tag = max ? NodeTag::DataMaxCardinality : NodeTag::DataMinCardinality;
                return made2(tag, {W::integer(n), W::node(property.handle), W::node(range.handle)},
                             data_cardinality_key(tag, *scalar, property.key, range.key, budget_));
            }
            default: {
                Made member = individuals_[pick(individuals_.size())];
                return made(W::set({member.handle}), NodeTag::ObjectOneOf,
                            encode_singleton_set_key(NodeTag::ObjectOneOf, member.key, budget_));
            }
        }
    }

    // At depth 0 the choice is between a datatype and the one-literal DataOneOf, neither of which
    // recurses. Above that, 2 is a complement, 3 an intersection and 4 a union.
    Made data_range(int depth) {
        const int choice = depth <= 0 ? pick(2) : pick(5);
        switch (choice) {
            case 0: return datatypes_[pick(datatypes_.size())];
            case 1: {
                Made member = literals_[0];
                return made(W::set({member.handle}), NodeTag::DataOneOf,
                            encode_singleton_set_key(NodeTag::DataOneOf, member.key, budget_));
            }
            case 2: {
                Made operand = data_range(depth - 1);
                return made(W::node(operand.handle), NodeTag::DataComplementOf,
                            data_complement_key(operand.key, budget_));
            }
            default: {
                std::vector<Made> operands = distinct(2 + pick(3), [&] { return data_range(depth - 1); });
                // Two to four draws may still end as one distinct operand, which is then returned
                // unwrapped. The list is never empty, so front() is valid.
                if (operands.size() < 2) return operands.front();
                std::vector<uint32_t> handles;
                for (const Made& m : operands) handles.push_back(m.handle);
                const bool intersection = choice == 3;
                return made(W::set(handles), intersection ? NodeTag::DataIntersectionOf : NodeTag::DataUnionOf,
                            encode_set_key_data_boolean(intersection, operands,
                                                        [](const Made& m) -> const StructuralKey& { return m.key; },
                                                        budget_));
            }
        }
    }

    DocumentWriter& writer() { return w_; }

    // Roots every leaf, so that the document has no unreachable node.
    void root_leaves() {
        // Roles and literals are missing from this loop because not all of them can be declared:
        // roles_[2] is an inverse expression and a literal is no entity. The axioms below reach
        // those two through a subproperty axiom and a data property range.
        for (const auto* group : {&classes_, &properties_, &datatypes_, &individuals_})
            for (const Made& m : *group) w_.root(RootKind::axiom, w_.declaration(m.handle));
        w_.root(RootKind::axiom, w_.declaration(roles_[0].handle));
        w_.root(RootKind::axiom, w_.declaration(roles_[1].handle));
        w_.root(RootKind::axiom, w_.sub_object_property_of(roles_[2].handle, roles_[1].handle));
        w_.root(RootKind::axiom, w_.data_property_range(properties_[0].handle,
                                                        w_.add(NodeTag::DataOneOf, {W::set({literals_[0].handle})})));
    }

private:
    // The bounds are inclusive, so the result is 0 to n - 1. n must be at least 1, since 0 - 1
    // wraps to the largest size_t and the result would index outside any pool.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    // A leaf's key comes from the document writer and not from a key writer, so a mismatch found
    // later points at how composites are put together.
    Made leaf(uint32_t handle) { return {handle, w_.canonical_bytes(handle)}; }

    Made made(WriterField field, NodeTag tag, EncodedResult<StructuralKey> key) {
        return made2(tag, {std::move(field)}, std::move(key));
    }
    Made made2(NodeTag tag, std::vector<WriterField> fields, EncodedResult<StructuralKey> key) {
        EXPECT_TRUE(key.ok());
        // A key of known shape is allocated once, at its final size.
        const bool boolean = tag == NodeTag::ObjectIntersectionOf || tag == NodeTag::ObjectUnionOf ||
                             tag == NodeTag::DataIntersectionOf || tag == NodeTag::DataUnionOf;
        // ok() is tested first because key is dereferenced inside. Booleans are left out of the
        // capacity check.
        if (key.ok() && !boolean) {
            EXPECT_EQ(key->capacity(), key->size()) << static_cast<int>(tag);
        }
        // A failed key becomes an empty one, so generation goes on; the failure was already
        // recorded above.
        return {w_.add(tag, std::move(fields)), key.ok() ? *key : StructuralKey{}};
    }

    // Operands of a set: sorted by key and distinct, the set writer's
    // precondition, and at least two of them when a few more draws find
    // them, as a Boolean needs; the caller takes the one operand itself
    // when they do not.
    template <class Make>
    std::vector<Made> distinct(size_t n, Make make) {
        std::vector<Made> out;
        // The sort must come first, because std::unique drops only neighbours that are equal.
        auto settle = [&] {
            std::sort(out.begin(), out.end(), [](const Made& a, const Made& b) { return key_less(a.key, b.key); });
            out.erase(std::unique(out.begin(), out.end(), [](const Made& a, const Made& b) { return a.key == b.key; }),
                      out.end());
        };
        for (size_t i = 0; i < n; ++i) out.push_back(make());
        settle();
        // Draws A, A, B settle to {A, B} and need nothing more. A single A triggers further draws,
        // and if all 16 give A again the result stays {A}.
        for (int attempt = 0; attempt < 16 && out.size() < 2; ++attempt) {
            out.push_back(make());
            settle();
        }
        return out;
    }

    // Asks for one to three operands. With one, distinct always draws again to look for a second,
    // and only if that fails is the operand returned by itself, with no set around it.
    Made class_set(bool intersection, int depth) {
        std::vector<Made> operands = distinct(1 + pick(3), [&] { return class_expression(depth - 1); });
        if (operands.size() < 2) return operands.front();
        std::vector<uint32_t> handles;
        for (const Made& m : operands) handles.push_back(m.handle);
        // The lambda returns a reference, so the key writer can read each operand's key where it
        // lies. Without the written return type it would hand back a copy.
        return made(W::set(handles), intersection ? NodeTag::ObjectIntersectionOf : NodeTag::ObjectUnionOf,
                    encode_set_key_recursive_class_definition(
                        intersection, operands, [](const Made& m) -> const StructuralKey& { return m.key; }, budget_));
    }

    std::mt19937 rng_;
    DocumentWriter w_;
    // Shared by all keys of one generator and never reset, so its limits have to cover their sum.
    NamedClassBudget budget_ = roomy_budget();
    // Some positions are relied on elsewhere: roles_[0] and roles_[1] are named and roles_[2] is
    // the inverse of the first, while datatypes_[1] types the literal.
    std::vector<Made> classes_, roles_, properties_, datatypes_, individuals_, literals_;
};

// Each seed keeps six class expressions and three data ranges, which makes 360 comparisons over
// the 40 seeds.
TEST(NamedClassExpressionKeys, WritersAgreeWithTheCanonicalEncoderOnRandomExpressions) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        RandomExpressions gen(seed);
        std::vector<Made> classes, ranges;
        for (int i = 0; i < 6; ++i) classes.push_back(gen.class_expression(3));
        for (int i = 0; i < 3; ++i) ranges.push_back(gen.data_range(3));
        gen.root_leaves();
        DocumentWriter& w = gen.writer();
        const uint32_t thing = w.entity("class", "http://www.w3.org/2002/07/owl#Thing");
        const uint32_t property = w.entity("data_property", "http://x/P");
        // Each kept expression hangs from a root axiom, classes as the superclass of Thing and
        // ranges as the range of a data property. All roots must be added before finish() below.
        for (const Made& m : classes) w.root(RootKind::axiom, w.sub_class_of(thing, m.handle));
        for (const Made& m : ranges) w.root(RootKind::axiom, w.data_property_range(property, m.handle));
        std::vector<Made> made = classes;
        made.insert(made.end(), ranges.begin(), ranges.end());
        const encoded::testing::EncodedDocument doc = w.finish();
        auto view = encoded::testing::validate(doc);
        ASSERT_TRUE(view.ok()) << view.error().message;
        lib::CompileBudget stage{.stage = &lib::kNamedClassStage, .work_limit = UINT64_MAX / 2,
                                 .owned_byte_limit = UINT64_MAX / 2};
        StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
        for (const Made& m : made) {
            // Starts from the validated document and not from the stored key, so the two byte
            // strings come from separate paths.
            auto encoded = write_canonical_node(*view, w.node_id(m.handle), {}, 0, nullptr, budget);
            ASSERT_TRUE(encoded.ok()) << encoded.error().message;
            EXPECT_EQ(*encoded, m.key) << "seed " << seed;
        }
    }
}

TEST(NamedClassExpressionKeys, SetCountsAndFramesUseLeb128) {
    auto budget = roomy_budget();
    struct Case {
        size_t operands;
        std::vector<uint8_t> count;
    };
    // 127 is the last count that fits in one byte and 128 the first that needs two. 200 is 72 + 1
    // * 128, so it is written as 72 with the high bit set, 0xC8, and then 0x01.
    for (const Case& c : {Case{127, {0x7F}}, Case{128, {0x80, 0x01}}, Case{200, {0xC8, 0x01}}}) {
        // Empty keys shrink each operand to a single length byte of 0, so the count is the only
        // part that varies between cases.
        std::vector<StructuralKey> keys(c.operands, StructuralKey{});
        auto key = encode_set_key_recursive_class_definition(
            false, keys, [](const StructuralKey& k) -> const StructuralKey& { return k; }, budget);
        ASSERT_TRUE(key.ok());
        StructuralKey expected;
        expected.push_back(31);
        expected.push_back(6);
        for (uint8_t b : c.count) expected.push_back(b);
        for (size_t i = 0; i < c.operands; ++i) expected.push_back(0);
        EXPECT_EQ(*key, expected);
    }
    const StructuralKey long_key(300, 0x5A);
    auto complement = object_complement_key(long_key, budget);
    ASSERT_TRUE(complement.ok());
    // The length 300 is 44 + 2 * 128, written as 0xAC 0x02. With the two bytes before it, the head
    // takes 4 bytes and the whole key 4 + 300 = 304.
    EXPECT_EQ((StructuralKey{complement->begin(), complement->begin() + 4}), (StructuralKey{32, 1, 0xAC, 0x02}));
    EXPECT_EQ(complement->size(), 304u);

    auto quantifier = object_quantifier_key(false, {}, {}, budget);
    EXPECT_EQ(*quantifier, (StructuralKey{34, 1, 0, 1, 0}));
    auto data = data_quantifier_key(true, {}, {}, budget);
    // Two bytes longer than the object form above, because the property sits in a sequence that
    // brings its own kind byte and count.
    EXPECT_EQ(*data, (StructuralKey{42, 7, 1, 1, 0, 1, 0}));
    auto singleton = encode_singleton_set_key(NodeTag::ObjectOneOf, StructuralKey{9, 8, 7}, budget);
    EXPECT_EQ(*singleton, (StructuralKey{33, 6, 1, 3, 9, 8, 7}));
}

TEST(NamedClassExpressionKeys, SetWritersChargeOneUnitPerOperandAndEveryByteWritten) {
    auto budget = roomy_budget();
    const std::vector<StructuralKey> operands = {StructuralKey(3, 1), StructuralKey(200, 2), StructuralKey(5, 3)};
    auto key = encode_set_key_data_boolean(true, operands, [](const StructuralKey& k) -> const StructuralKey& { return k; },
                                           budget);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(budget.work, 3u);
    // tag, kind, count; then 1 + 3, 2 + 200, 1 + 5.
    EXPECT_EQ(budget.owned, 3u + 4 + 202 + 6);
    EXPECT_EQ(budget.owned, key->size());

    NamedClassLimits tight;
    // Ten bytes would cover the head and the first operand, 3 + 4, but not the 202 of the second,
    // so the call has to fail.
    tight.owned_bytes = 10;
    NamedClassBudget small(tight);
    auto failed = encode_set_key_data_boolean(false, operands,
                                              [](const StructuralKey& k) -> const StructuralKey& { return k; }, small);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "named-class compilation exceeds its owned-byte limit");
}

TEST(NamedClassExpressionKeys, SeedDisplaysAreThePrefixAndTheKeyDigest) {
    auto budget = roomy_budget();
    const StructuralKey key = {34, 1, 0, 1, 0};
    // The digest is worked out here straight from the key bytes, and its 32 bytes give the 64 hex
    // digits counted in the charge below.
    const std::string hex = common::hex_lower(common::sha256_digest(std::span<const uint8_t>(key)));
    struct Case {
        NodeTag tag;
        const char* prefix;
    };
    // The same key serves all the tags, so the prefix can come only from the tag passed in and not
    // from the key's contents.
    for (const Case& c : {Case{NodeTag::ObjectSomeValuesFrom, "ObjectSomeValuesFrom:"},
                          Case{NodeTag::ObjectAllValuesFrom, "ObjectAllValuesFrom:"},
                          Case{NodeTag::ObjectHasSelf, "ObjectHasSelf:"},
                          Case{NodeTag::DataMaxCardinality, "DataMaxCardinality:"},
                          Case{NodeTag::ObjectExactCardinality, "ObjectExactCardinality:"}}) {
        // Earlier cases have already charged this budget, so each case measures the difference
        // from these values.
        const uint64_t owned = budget.owned, work = budget.work;
        auto seed = class_expression_seed(key, static_cast<uint16_t>(c.tag), budget);
        ASSERT_TRUE(seed.ok());
        EXPECT_EQ(seed->display, std::string(c.prefix) + hex);
        EXPECT_EQ(seed->key, key);
        EXPECT_EQ(budget.work - work, key.size());
        // For "ObjectHasSelf:" this is 14 + 64 for the display, 5 for the key and a fixed 48, or
        // 131 bytes.
        EXPECT_EQ(budget.owned - owned, std::string_view(c.prefix).size() + 64 + key.size() + 48);
    }
    for (NodeTag tag : {NodeTag::ObjectHasValue, NodeTag::DataHasValue, NodeTag::DataExactCardinality}) {
        const uint64_t work = budget.work;
        auto seed = class_expression_seed(key, static_cast<uint16_t>(tag), budget);
        ASSERT_FALSE(seed.ok());
        EXPECT_EQ(seed.error().message, "selected class expression has an unsupported constructor");
        EXPECT_EQ(seed.error().code, "NATIVE_ENCODED_INVARIANT");
        // A refused tag still costs one unit per key byte, so a caller's work count grows even
        // when no seed comes back.
        EXPECT_EQ(budget.work - work, key.size());
    }
    // A class constructor passed to the data-range lookup must be refused, with a message of its
    // own.
    auto prefix = data_range_constructor_prefix(static_cast<uint16_t>(NodeTag::ObjectUnionOf));
    EXPECT_EQ(prefix.error().message, "selected data-range expression has an unsupported constructor");
}

TEST(NamedClassExpressionKeys, SortedSeedsKeepTheFirstOfEqualKeys) {
    auto budget = roomy_budget();
    SeedCollection seeds;
    // This seed shares its key with "again" but was pushed earlier, so its display is the one that
    // must survive. A sort that let equal keys change places could keep the wrong one.
    seeds.push_back({{2}, "second"});
    seeds.push_back({{1, 0}, "long"});
    seeds.push_back({{1}, "first"});
    seeds.push_back({{2}, "again"});
    seeds.push_back({{}, "empty"});
    ASSERT_TRUE(sort_unique_seeds(seeds, budget).ok());
    std::vector<std::string> displays;
    for (const auto& s : seeds) displays.push_back(s.display);
    // A key comes before any longer key that starts with it, so the order is {}, {1}, {1, 0}, {2}.
    EXPECT_EQ(displays, (std::vector<std::string>{"empty", "first", "long", "second"}));
    // The charge counts the five seeds passed in and not the four that remain.
    EXPECT_EQ(budget.work, 5u * 3);
}

TEST(NamedClassExpressionKeys, SeededSymbolsAndSelections) {
    auto budget = roomy_budget();
    std::vector<StagedSymbol> staged;
    const ExpressionSeed seed{{1, 2, 3}, "ObjectUnionOf:ab"};
    ASSERT_TRUE(push_seeded_class_expression(staged, seed, budget).ok());
    // 3 key bytes, 16 characters of display and a fixed 120 make 139.
    EXPECT_EQ(budget.owned, 3u + 16 + 120);
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].origin, 2);
    EXPECT_FALSE(staged[0].generated);
    NamedClassLimits none;
    // A limit of 0 turns away the very first symbol, so the refusal does not depend on what was
    // staged before.
    none.class_expression_symbol_count = 0;
    NamedClassBudget empty(none);
    std::vector<StagedSymbol> refused;
    EXPECT_EQ(push_seeded_class_expression(refused, seed, empty).error().message,
              "named-class class-expression symbol count exceeds its limit");

    ClassExpressionSelection selection;
    ClassLiteral implicit;
    implicit.id = 7;
    implicit.node = 70;
    implicit.negated = true;
    implicit.implicit_negation = true;
    ASSERT_TRUE(select_synthetic_complements(selection, implicit, budget).ok());
    EXPECT_TRUE(selection.expressions.empty());
    // An implicit negation is recorded only here, with its id 7 in second place; its node 70 is
    // not selected as an expression.
    EXPECT_EQ(selection.synthetic_complements, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 7}}));
    ClassLiteral nominal;
    nominal.kind = ClassLiteralKind::nominal;
    nominal.id = 12;
    nominal.node = 13;
    nominal.negated = true;
    ASSERT_TRUE(select_synthetic_complements(selection, nominal, budget).ok());
    // An explicit negation selects two entries, first the literal's id and then its node.
    EXPECT_EQ(selection.expressions, (std::vector<uint32_t>{12, 13}));
    const std::vector<DefinitionOperand> operands = {LiteralOperand{nominal}, LiteralOperand{implicit},
                                                     GeneratedOperand{{1}, false}};
    ASSERT_TRUE(select_flagged_class_expressions(selection, operands, budget).ok());
    // Of the three operands only the nominal adds an expression, its id 12 without the node 13. It
    // now stands in the list twice, so this step appends without removing duplicates.
    EXPECT_EQ(selection.expressions, (std::vector<uint32_t>{12, 13, 12}));
}

}  // namespace named_classes_expression_keys_test
}  // namespace tarnwick::encoded::named_classes
