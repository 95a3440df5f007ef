// Generated definitions: deduplication on (key, polarity) keeping the
// first, atomisation order and polarities, recursive Booleans that need two
// distinct operands, nested data Booleans, and the class-Boolean normaliser
// whose keys must be the canonical encoding of the Boolean it stands for.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "encoded/canonical.hpp"
#include "encoded/named_classes/class_expressions/generated_definitions.hpp"
#include "encoded/named_classes/data_ranges/recursive_booleans.hpp"
#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/normalized_terms.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::named_classes {
namespace named_classes_generated_definitions_test {

using data_ranges::expand_recursive_data_definition;
using data_ranges::expand_recursive_datatype_boolean;
using class_expressions::GeneratedClassDefinitionList;
using class_expressions::GeneratedDataDefinitionList;
using class_expressions::atomize_generated_definition;
using class_expressions::collect_generated_class_definitions;
using class_expressions::collect_generated_data_definitions;
using class_expressions::expand_recursive_class_definition;
using encoded::testing::DocumentWriter;
using W = DocumentWriter;

// Both limits sit at half of UINT64_MAX, so no test reaches them and a charge added on top cannot
// wrap round to a small number. The other limits keep their defaults. Tests read the running
// totals back through owned and work, so each makes its own budget and starts from its own count.
NamedClassBudget roomy_budget() {
    NamedClassLimits limits;
    limits.work_units = UINT64_MAX / 2;
    limits.owned_bytes = UINT64_MAX / 2;
    return NamedClassBudget(limits);
}

// Thirty-two distinct bytes, 0xA0 for i = 0 up to 0xBF for i = 31, shared unchanged by the
// atomisation tests so that generated names depend on the term alone.
const NamespaceBytes kNamespace = [] {
    NamespaceBytes ns{};
    for (int i = 0; i < 32; ++i) ns[i] = static_cast<uint8_t>(0xA0 + i);
    return ns;
}();

// Different arguments give different digests, and a smaller byte gives a digest that sorts first.
// The parameter is one byte wide, so a caller counting past 255 has to narrow its value and gets
// repeats.
Digest digest_of(uint8_t b) {
    Digest d{};
    d.fill(b);
    return d;
}

// Two calls with the same key differ in nothing but polarity and the two lists, so they count as
// equivalent. A test that wants a disagreement must change a field afterwards. No operands are
// set, which the collector accepts.
GeneratedClassDefinition definition(StructuralKey key, DefinitionPolarity polarity, std::vector<uint32_t> sources,
                                    std::vector<uint32_t> roots) {
    GeneratedClassDefinition d;
    d.key = std::move(key);
    d.polarity = polarity;
    d.source_nodes = std::move(sources);
    d.root_nodes = std::move(roots);
    d.is_intersection = true;
    return d;
}

TEST(NamedClassGeneratedDefinitions, DeduplicationKeepsTheFirstAndGrowsItsLists) {
    auto budget = roomy_budget();
    GeneratedClassDefinitionList list;
    ASSERT_TRUE(collect_generated_class_definitions(list, definition({1, 2}, DefinitionPolarity::positive, {7}, {3}),
                                                    digest_of(1), budget)
                    .ok());
    EXPECT_EQ(budget.owned, 392u);
    // Same key and polarity as the first call, so this merges into the existing entry instead of
    // adding one. Node 5 is new among the sources, root 3 is already held and root 9 is new.
    ASSERT_TRUE(collect_generated_class_definitions(list, definition({1, 2}, DefinitionPolarity::positive, {5}, {3, 9}),
                                                    digest_of(2), budget)
                    .ok());
    // The merge is charged for what is handed in, not for what is added: ids 5, 3 and 9 at four
    // bytes each, although 3 was already there, plus 32 bytes for the digest. That takes the total
    // from 392 to 436.
    EXPECT_EQ(budget.owned, 392u + 3 * 4 + 32);
    // Key and lists equal those of the first call and only the polarity differs, which is enough
    // to make a second entry.
    ASSERT_TRUE(collect_generated_class_definitions(list, definition({1, 2}, DefinitionPolarity::negative, {7}, {3}),
                                                    digest_of(3), budget)
                    .ok());
    ASSERT_EQ(list.definitions().size(), 2u);
    // This reference points into the list's own storage, so it is read only before the next
    // collect call.
    const GeneratedClassDefinition& first = list.definitions()[0];
    // Source and root lists merge as sorted sets: 7 then 5 becomes {5, 7}, and {3} with {3, 9}
    // becomes {3, 9}. Provenance keeps one digest per call, in call order.
    EXPECT_EQ(first.source_nodes, (std::vector<uint32_t>{5, 7}));
    EXPECT_EQ(first.root_nodes, (std::vector<uint32_t>{3, 9}));
    EXPECT_EQ(first.provenance, (std::vector<Digest>{digest_of(1), digest_of(2)}));
    EXPECT_EQ(list.definitions()[1].polarity, DefinitionPolarity::negative);

    // The identity matches the first entry but the Boolean kind does not. The collector must
    // refuse this instead of quietly keeping either version, because both claim the same
    // structural key.
    auto disagreeing = definition({1, 2}, DefinitionPolarity::positive, {}, {});
    disagreeing.is_intersection = false;
    auto status = collect_generated_class_definitions(list, std::move(disagreeing), digest_of(4), budget);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "equivalent generated class definitions disagree");
    EXPECT_EQ(status.error().code, "NATIVE_ENCODED_INVARIANT");

    // The limit applies to the size of the list, not to what this budget has seen. The list
    // already holds two entries, so a fresh budget with a limit of 2 still accepts a repeat but
    // has no room for a new key.
    NamedClassLimits limits;
    limits.class_expression_symbol_count = 2;
    NamedClassBudget bounded(limits);
    ASSERT_TRUE(collect_generated_class_definitions(list, definition({1, 2}, DefinitionPolarity::positive, {}, {}),
                                                    digest_of(5), bounded)
                    .ok());  // a repeat never counts against the limit
    // Key {9} would become the third entry against a limit of 2.
    auto over = collect_generated_class_definitions(list, definition({9}, DefinitionPolarity::positive, {}, {}),
                                                    digest_of(6), bounded);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "named-class generated class definition count exceeds its limit");
}

TEST(NamedClassGeneratedDefinitions, LiteralOperandsMatchWhateverNodeExpressesThem) {
    // ObjectComplementOf(C) as a filler, and C under an outer complement:
    // one literal, two nodes.
    auto with_operand = [](uint32_t node, bool implicit, bool negated, uint32_t id) {
        // The key and polarity are fixed, so all definitions built here share one identity and the
        // operand alone decides whether they agree.
        auto d = definition({4, 2}, DefinitionPolarity::positive, {}, {});
        d.is_intersection = false;
        ClassLiteral literal;
        literal.id = id;
        literal.node = node;
        literal.negated = negated;
        literal.implicit_negation = implicit;
        d.operands.push_back(LiteralOperand{literal});
        return d;
    };
    auto budget = roomy_budget();
    GeneratedClassDefinitionList list;
    ASSERT_TRUE(collect_generated_class_definitions(list, with_operand(11, false, true, 3), digest_of(1), budget).ok());
    // Node 7 with an implicit negation agrees with node 11 without one, since id 3 and the negated
    // flag are the same. Comparing the node or implicit_negation would wrongly report a
    // disagreement here.
    ASSERT_TRUE(collect_generated_class_definitions(list, with_operand(7, true, true, 3), digest_of(2), budget).ok());
    ASSERT_EQ(list.definitions().size(), 1u);
    EXPECT_EQ(list.definitions()[0].provenance, (std::vector<Digest>{digest_of(1), digest_of(2)}));
    // Each variant changes one field that does count: the first drops the negation, the second
    // names id 4 instead of 3. Both keep node 11, so a matching node cannot hide the difference.
    for (auto other : {with_operand(11, false, false, 3), with_operand(11, false, true, 4)}) {
        auto status = collect_generated_class_definitions(list, std::move(other), digest_of(3), budget);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, "equivalent generated class definitions disagree");
    }
}

TEST(NamedClassGeneratedDefinitions, CollectionStaysFastForManyDefinitions) {
    // A quadratic scan would take minutes here; the index keeps it to a
    // fraction of a second.
    auto budget = roomy_budget();
    GeneratedClassDefinitionList list;
    constexpr uint32_t kCount = 200000;
    const auto start = std::chrono::steady_clock::now();
    // The first round inserts 200000 new definitions and the second finds each of them again, so
    // both the insert path and the merge path are timed.
    for (uint32_t round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < kCount; ++i) {
            // The first 20 bytes are the same in all keys and the last four hold i, low byte
            // first: i = 258 ends in 02 01 00 00. The keys therefore differ only in their tails,
            // and an index that looked at the opening bytes alone would see one long run of
            // collisions.
            StructuralKey key(24, 0x11);
            for (int b = 0; b < 4; ++b) key[20 + b] = static_cast<uint8_t>(i >> (8 * b));
            ASSERT_TRUE(collect_generated_class_definitions(
                            list, definition(std::move(key), DefinitionPolarity::positive, {i}, {}), digest_of(1),
                            budget)
                            .ok());
        }
    }
    // The steady clock is used because a change to the system time cannot shift the measured span.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(list.definitions().size(), kCount);
    // Both rounds pass the same digest and both copies are kept: provenance is a record of calls,
    // not a set.
    EXPECT_EQ(list.definitions()[kCount - 1].provenance.size(), 2u);
    // AddressSanitizer slows every access several times over, and the
    // sanitizer run shares the machine with other work.
#if defined(__SANITIZE_ADDRESS__)
    constexpr double kBound = 120.0;
#else
    constexpr double kBound = 20.0;
#endif
    EXPECT_LT(seconds, kBound);
}

// Seeded rounds against a list searched by hand: keys from a tiny alphabet
// (empty keys, keys that open one another, both polarities of one key)
// collide often in identity, and thousands of them make the index grow
// many times; every lookup must find the first definition of its identity
// and only that.
TEST(NamedClassGeneratedDefinitions, IndexAgreesWithAScanOverSeededKeys) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
        std::mt19937 rng(seed);
        auto budget = roomy_budget();
        GeneratedClassDefinitionList list;
        std::vector<std::pair<StructuralKey, DefinitionPolarity>> firsts;  // the scan's model
        // Seed 0 runs 50 rounds and seed 39 runs 3950, so both sparse and crowded lists are
        // covered.
        const uint32_t rounds = 50 + seed * 100;
        for (uint32_t i = 0; i < rounds; ++i) {
            // Lengths 0 to 4 over three byte values give 1 + 3 + 9 + 27 + 81 = 121 possible keys,
            // or 242 identities with polarity. Long runs therefore consist largely of repeats.
            StructuralKey key(rng() % 5);
            for (uint8_t& b : key) b = static_cast<uint8_t>(rng() % 3);
            const auto polarity = rng() % 2 ? DefinitionPolarity::negative : DefinitionPolarity::positive;
            // The size of the model stands for "not seen yet". The scan needs no early exit,
            // because an identity enters firsts once and so at most one k can match.
            size_t expected = firsts.size();
            for (size_t k = 0; k < firsts.size(); ++k)
                if (firsts[k].first == key && firsts[k].second == polarity) expected = k;
            // The lookup comes before the collect call of the same round, so it is checked against
            // the state the model describes at that moment.
            const GeneratedClassDefinition* found = list.find(key, polarity);
            if (expected == firsts.size()) {
                ASSERT_EQ(found, nullptr) << "seed " << seed << " round " << i;
                firsts.emplace_back(key, polarity);
            } else {
                // Comparing addresses shows that find returns the stored entry itself, at the
                // position where it was first inserted, and not an equal one elsewhere.
                ASSERT_EQ(found, &list.definitions()[expected]) << "seed " << seed << " round " << i;
            }
            // The status must be ok for new and repeated identities alike. Definitions with equal
            // identity differ here only in their source list, which never counts as a
            // disagreement.
            ASSERT_TRUE(collect_generated_class_definitions(list, definition(key, polarity, {i}, {}),
                                                            digest_of(static_cast<uint8_t>(i)), budget)
                            .ok());
        }
        ASSERT_EQ(list.definitions().size(), firsts.size());
        for (size_t k = 0; k < firsts.size(); ++k) {
            EXPECT_EQ(list.definitions()[k].key, firsts[k].first);
            EXPECT_EQ(list.definitions()[k].polarity, firsts[k].second);
        }
        // Taken out, the list starts afresh.
        auto taken = list.take();
        EXPECT_EQ(taken.size(), firsts.size());
        // The index has to be emptied together with the entries, or this lookup would lead to a
        // position that no longer exists. At least 50 rounds have run, so front() is valid.
        EXPECT_EQ(list.find(firsts.front().first, firsts.front().second), nullptr);
    }
}

TEST(NamedClassGeneratedDefinitions, DataDefinitionsNeedPendingProvenance) {
    auto budget = roomy_budget();
    GeneratedDataDefinitionList list;
    GeneratedDataDefinition d;
    d.key = {21, 6, 0};
    // The definition is passed as a copy because d is used again below. An empty digest list is
    // refused: a data definition must arrive with at least one.
    auto none = collect_generated_data_definitions(list, GeneratedDataDefinition(d), {}, budget);
    EXPECT_EQ(none.error().message, "generated data definition has invalid pending provenance");
    ASSERT_TRUE(collect_generated_data_definitions(list, GeneratedDataDefinition(d), {digest_of(1), digest_of(2)}, budget).ok());
    // The total of 240 is exact, so the refused call before it left no charge behind. Two digests
    // account for 64 of it.
    EXPECT_EQ(budget.owned, 2u * 32 + 176);
    // Adding a source node does not change the identity, so the next call merges: provenance grows
    // from two digests to three and the empty source list takes up node 4.
    d.source_nodes = {4};
    ASSERT_TRUE(collect_generated_data_definitions(list, GeneratedDataDefinition(d), {digest_of(3)}, budget).ok());
    ASSERT_EQ(list.definitions().size(), 1u);
    EXPECT_EQ(list.definitions()[0].provenance.size(), 3u);
    EXPECT_EQ(list.definitions()[0].source_nodes, (std::vector<uint32_t>{4}));
}

// ---- Terms built by hand ---------------------------------------------------------

NormalizedClassTerm atom(uint8_t tag_byte, uint32_t id) {
    // Callers pick tag_byte to control sorting, since it is the last byte of otherwise equal keys,
    // and id to name the symbol. Equal tag bytes mean equal keys.
    AtomicLiteralTerm t;
    t.key = {2, 5, 1, tag_byte};  // any distinct key serves
    t.literal.kind = ClassLiteralKind::atomic_class;
    t.literal.id = id;
    return NormalizedClassTerm{std::move(t)};
}

NormalizedClassTerm boolean(bool intersection, std::vector<NormalizedClassTerm> operands, NamedClassBudget& budget) {
    ClassBooleanTerm b;
    b.intersection = intersection;
    // The key is encoded while operands is still filled; moving the vector into the term first
    // would leave nothing to encode. The lambda spells out a reference return type, as a deduced
    // one would copy each key. The result is dereferenced unchecked, which relies on a roomy
    // budget.
    auto key = encode_set_key_recursive_class_definition(
        intersection, operands, [](const NormalizedClassTerm& t) -> const StructuralKey& {
            return class_expression_operand_slice(t);
        },
        budget);
    b.key = *key;
    b.operands = std::move(operands);
    return NormalizedClassTerm{std::move(b)};
}

NormalizedClassTerm quantifier(NormalizedClassTerm filler, NamedClassBudget& budget) {
    ObjectQuantifierTerm q;
    q.role_key = {2, 5, 9};
    // The quantifier's key embeds the filler's key, so it must be computed before the filler is
    // moved into its box.
    q.key = *object_quantifier_key(false, q.role_key, class_expression_operand_slice(filler), budget);
    q.filler = TermBox(std::move(filler));
    q.role_id = 3;
    return NormalizedClassTerm{std::move(q)};
}

std::vector<std::string> kinds(const std::vector<GeneratedClassDefinition>& out) {
    std::vector<std::string> texts;
    for (const auto& d : out) {
        // The form flags are tested before the Boolean ones, and "or" is what remains when no flag
        // is set. A positive union prints as "or+", a negative complement as "not-".
        std::string text = d.object_quantifier ? "some" : d.object_cardinality ? "card" : d.object_self ? "self"
                           : d.is_complement ? "not" : d.is_intersection ? "and" : "or";
        text += d.polarity == DefinitionPolarity::positive ? "+" : "-";
        texts.push_back(text);
    }
    return texts;
}

TEST(NamedClassGeneratedDefinitions, NestedDefinitionsComeFirstAndOperandsAreSorted) {
    auto budget = roomy_budget();
    const NormalizedClassTerm term =
        boolean(true, {atom(1, 0), boolean(false, {atom(2, 1), atom(3, 2)}, budget)}, budget);
    std::vector<GeneratedClassDefinition> out;
    // The flag and the number 42 attach a source node to the outermost definition alone. Nested
    // definitions come from inside the term and get none, as the empty list of out[0] shows.
    auto key = atomize_generated_definition(term, true, 42, DefinitionPolarity::positive, kNamespace, out, budget);
    ASSERT_TRUE(key.ok()) << key.error().message;
    ASSERT_EQ(kinds(out), (std::vector<std::string>{"or+", "and+"}));
    EXPECT_TRUE(out[0].source_nodes.empty());
    EXPECT_EQ(out[1].source_nodes, (std::vector<uint32_t>{42}));
    // The returned key is the generated key of the last definition appended, which lets an
    // enclosing term refer to it as an operand.
    EXPECT_EQ(*key, out[1].generated_key);
    ASSERT_EQ(out[1].operands.size(), 2u);
    // The atom's key (2 5 1 1) sorts before the generated class key (2 5 5 ...).
    EXPECT_TRUE(std::holds_alternative<LiteralOperand>(out[1].operands[0]));
    EXPECT_EQ(std::get<GeneratedOperand>(out[1].operands[1]).key, out[0].generated_key);
    EXPECT_EQ(out[1].generated_display, "class:" + out[1].generated_iri);
    EXPECT_EQ(out[1].generated_iri.size(), 170u);
    // The definition keeps the structural key of the term it stands for in key, apart from the new
    // name in generated_key. Collecting by key is what lets equal terms share one definition.
    EXPECT_EQ(out[1].key, std::get<ClassBooleanTerm>(term.form).key);
    // Seeds: sorted by key and distinct.
    for (size_t i = 1; i < out[1].class_seeds.size(); ++i)
        EXPECT_TRUE(key_less(out[1].class_seeds[i - 1].key, out[1].class_seeds[i].key));
}

TEST(NamedClassGeneratedDefinitions, RecursiveBooleansNeedTwoDistinctOperands) {
    auto budget = roomy_budget();
    // Two different complex operands that atomise to one generated class.
    const NormalizedClassTerm same = quantifier(atom(1, 0), budget);
    ClassBooleanTerm repeated;
    repeated.key = {30, 6, 2};
    repeated.intersection = true;
    // Both operands are the same quantifier term, so they atomise to one generated class and only
    // one operand is left after duplicates are removed. An intersection of one class would define
    // nothing new, hence the refusal.
    repeated.operands = {same, same};
    std::vector<GeneratedClassDefinition> out;
    auto key = expand_recursive_class_definition(NormalizedClassTerm{repeated}, false, 0, DefinitionPolarity::positive,
                                                 kNamespace, out, budget);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message, "recursive class definition lost distinct operands");
    ClassBooleanTerm single;
    single.key = {31, 6, 1};
    // Here the count is too small from the start, with no duplicate to remove, and the message is
    // the same.
    single.operands = {atom(1, 0)};
    auto lone = expand_recursive_class_definition(NormalizedClassTerm{single}, false, 0, DefinitionPolarity::positive,
                                                  kNamespace, out, budget);
    EXPECT_EQ(lone.error().message, "recursive class definition lost distinct operands");
    // An atom already has a name and needs no definition, so handing one to atomisation at the top
    // level is an error. As an operand it is accepted and becomes a LiteralOperand.
    auto literal = atomize_generated_definition(atom(1, 0), false, 0, DefinitionPolarity::positive, kNamespace, out, budget);
    EXPECT_EQ(literal.error().message, "atomic class term reached generated-definition atomization");
}

TEST(NamedClassGeneratedDefinitions, AtMostFlipsTheFillerAndComplementedSelfFlipsTheInnerSelf) {
    auto budget = roomy_budget();
    for (bool at_most : {false, true}) {
        ObjectCardinalityTerm c;
        c.cardinality = {2};
        c.role_key = {2, 5, 9};
        c.n = 2;
        c.at_most = at_most;
        c.filler = TermBox(quantifier(atom(1, 0), budget));
        // The key reads the filler through c.filler, so the box must be filled first. The node tag
        // has to follow at_most, or the key would describe the opposite bound.
        c.key = *object_cardinality_key(at_most ? NodeTag::ObjectMaxCardinality : NodeTag::ObjectMinCardinality,
                                        c.cardinality, c.role_key, class_expression_operand_slice(*c.filler), budget);
        std::vector<GeneratedClassDefinition> out;
        auto key = atomize_generated_definition(NormalizedClassTerm{c}, false, 0, DefinitionPolarity::positive,
                                                kNamespace, out, budget);
        ASSERT_TRUE(key.ok()) << key.error().message;
        // Enlarging the filler makes "at least 2" easier to meet but "at most 2" harder. The
        // filler is therefore defined with the same polarity in the first case and the opposite
        // one in the second, while the cardinality itself stays positive in both.
        EXPECT_EQ(kinds(out), (std::vector<std::string>{at_most ? "some-" : "some+", "card+"}));
    }
    ObjectSelfTerm self;
    self.key = {37, 1, 3, 2, 5, 9};
    // A negated self term carries two keys: key for the plain self restriction and polarized_key
    // for its complement. The second is derived from the first, so key must be set before it.
    self.polarized_key = *object_complement_key(self.key, budget);
    self.negated = true;
    self.role_id = 4;
    std::vector<GeneratedClassDefinition> out;
    auto key = atomize_generated_definition(NormalizedClassTerm{self}, true, 8, DefinitionPolarity::positive, kNamespace,
                                            out, budget);
    ASSERT_TRUE(key.ok()) << key.error().message;
    // One term gives two definitions. The inner self restriction comes first with its polarity
    // flipped by the complement, then the complement with the polarity asked for. The source node
    // 8 goes to the complement, the outermost of the two.
    ASSERT_EQ(kinds(out), (std::vector<std::string>{"self-", "not+"}));
    EXPECT_EQ(out[1].key, self.polarized_key);
    EXPECT_EQ(std::get<GeneratedOperand>(out[1].operands[0]), (GeneratedOperand{out[0].generated_key, true}));
    EXPECT_EQ(out[1].source_nodes, (std::vector<uint32_t>{8}));
    EXPECT_TRUE(out[0].source_nodes.empty());
}

TEST(NamedClassGeneratedDefinitions, DeepTermsAtomiseWithoutNativeRecursion) {
    auto budget = roomy_budget();
    NormalizedClassTerm term = boolean(true, {atom(1, 0), atom(2, 1)}, budget);
    // Each pass wraps the previous term as the filler of a new quantifier, so the nesting is 512
    // levels deep above the intersection.
    for (int i = 0; i < 512; ++i) term = quantifier(std::move(term), budget);
    std::vector<GeneratedClassDefinition> out;
    auto key = atomize_generated_definition(term, false, 0, DefinitionPolarity::negative, kNamespace, out, budget);
    ASSERT_TRUE(key.ok()) << key.error().message;
    // One definition for each of the 512 quantifiers and one for the intersection. The innermost
    // comes first, and the negative polarity reaches it unchanged because these quantifiers do not
    // flip it.
    EXPECT_EQ(out.size(), 513u);
    EXPECT_EQ(kinds(out).front(), "and-");
}

// The key used as an operand and the range's own key are the same here, and b is their last byte,
// so ranges sort by b: 4 before 5 before 6.
AtomicDataRange data_atom(uint8_t b, bool negated = false) {
    AtomicDataRange a;
    a.operand_key = {2, 5, 8, b};
    a.key = a.operand_key;
    a.literal = DataRangeLiteral{negated ? DataRangeLiteralKind::negated_atom : DataRangeLiteralKind::positive_atom, b,
                                 b, 0};
    return a;
}

TEST(NamedClassGeneratedDefinitions, NestedDataBooleansExpandInnerFirst) {
    auto budget = roomy_budget();
    BooleanDataRange inner;
    inner.intersection = true;
    inner.operands = {CompiledDataRange{data_atom(5)}, CompiledDataRange{data_atom(6)}};
    // The set key is computed from the operands already stored in inner, and it must be in place
    // before inner is copied into outer below.
    inner.key = *encode_set_key_data_boolean(true, inner.operands,
                                             [](const CompiledDataRange& r) -> const StructuralKey& {
                                                 return r.structural_key();
                                             },
                                             budget);
    BooleanDataRange outer;
    outer.operands = {CompiledDataRange{data_atom(4)}, CompiledDataRange{inner}};
    outer.key = {22, 6, 2};
    std::vector<GeneratedDataDefinition> out;
    // As with classes, source node 11 belongs to the outer definition only, and the returned key
    // names that outer definition.
    auto key = expand_recursive_data_definition(outer, true, 11, kNamespace, DefinitionPolarity::positive, out, budget);
    ASSERT_TRUE(key.ok()) << key.error().message;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].intersection);
    EXPECT_TRUE(out[0].source_nodes.empty());
    EXPECT_EQ(out[1].source_nodes, (std::vector<uint32_t>{11}));
    EXPECT_EQ(out[1].generated_key, *key);
    EXPECT_EQ(out[1].generated_key.size(), 187u);
    // The nested operand refers to the inner definition by its generated key, so the inner one has
    // to be finished first. The atom 4 stays at position 0.
    EXPECT_EQ(std::get<NestedDataOperand>(out[1].operands[1]).generated_key, out[0].generated_key);

    // A copy of a range that expanded without trouble as an operand above, changed in the mode of
    // one atom, so the refusal can come from that alone.
    BooleanDataRange synthetic = inner;
    std::get<AtomicDataRange>(synthetic.operands[0].form).mode = AtomicRangeMode::synthetic;
    auto refused = expand_recursive_data_definition(synthetic, false, 0, kNamespace, DefinitionPolarity::positive, out,
                                                    budget);
    EXPECT_EQ(refused.error().message, "recursive data definition contains a synthetic atomic operand");

    BooleanDataRange lone;
    lone.operands = {CompiledDataRange{data_atom(4)}};
    // Both counters are saved so that the refusal can be shown to happen before anything is
    // charged. An operand count of one is rejected up front.
    const uint64_t owned = budget.owned, work = budget.work;
    auto one = expand_recursive_datatype_boolean(lone, kNamespace, DefinitionPolarity::positive, out, budget);
    EXPECT_EQ(one.error().message, "recursive datatype Boolean definition lost its operands");
    EXPECT_EQ(budget.owned, owned);
    EXPECT_EQ(budget.work, work);
    // This call takes no source node and returns the expanded definition itself instead of its
    // key. Its two operands are the atom and the nested intersection.
    auto expanded = expand_recursive_datatype_boolean(outer, kNamespace, DefinitionPolarity::positive, out, budget);
    ASSERT_TRUE(expanded.ok()) << expanded.error().message;
    EXPECT_EQ(expanded->operands.size(), 2u);
}

// ---- The class-Boolean normaliser -------------------------------------------------------

TEST(NamedClassNormalizedTerms, CollectedBooleansAreKeyedAsTheirCanonicalEncoding) {
    DocumentWriter w;
    const uint32_t a = w.entity("class", "http://x/A"), b = w.entity("class", "http://x/B");
    const uint32_t c = w.entity("class", "http://x/C");
    const uint32_t thing = w.entity("class", "http://www.w3.org/2002/07/owl#Thing");
    const uint32_t ab = w.add(NodeTag::ObjectIntersectionOf, {W::set({a, b})});
    const uint32_t abc = w.add(NodeTag::ObjectUnionOf, {W::set({a, b, c})});
    // Hanging both expressions under axioms makes them part of the document's root structure, so
    // their encodings can be taken from a validated view.
    for (uint32_t h : {ab, abc}) w.root(RootKind::axiom, w.sub_class_of(thing, h));
    w.root(RootKind::axiom, w.declaration(c));
    const auto doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    lib::CompileBudget stage{.stage = &lib::kNamedClassStage, .work_limit = UINT64_MAX / 2,
                             .owned_byte_limit = UINT64_MAX / 2};
    StageCanonicalBudget canonical{.budget = stage, .depth = 512, .scope_maps = 32};
    // This is the independent yardstick: the bytes come from the canonical writer working on the
    // document, not from the normaliser under test. The handle is translated through node_id,
    // since the view is addressed by final node ids.
    auto encoded_of = [&](uint32_t h) { return *write_canonical_node(*view, w.node_id(h), {}, 0, nullptr, canonical); };

    // A literal's id is its position in this table, so the order matters: 0 is owl:Thing, 1 is
    // owl:Nothing, and A, B and C are 2, 3 and 4. The ids passed to literal_term must match it.
    std::vector<EntitySymbol> entities = {{"", "class:http://www.w3.org/2002/07/owl#Thing", 0},
                                          {"", "class:http://www.w3.org/2002/07/owl#Nothing", 1},
                                          {"", "class:http://x/A", 2},
                                          {"", "class:http://x/B", 3},
                                          {"", "class:http://x/C", 4}};
    auto literal_term = [&](uint32_t handle, uint32_t id) {
        AtomicLiteralTerm t;
        t.key = encoded_of(handle);
        t.literal.id = id;
        return NormalizedClassTerm{std::move(t)};
    };
    auto budget = roomy_budget();
    // A ⊓ (B ⊓ A) ⊓ owl:Thing: the nested intersection is taken over, the
    // repeat and the neutral operand dropped.
    std::vector<NormalizedClassTerm> nested_operands;
    // B is added before A on purpose, so the normaliser has to sort the operands to reach the
    // canonical order.
    nested_operands.push_back(literal_term(b, 3));
    nested_operands.push_back(literal_term(a, 2));
    auto nested = collect_class_literals(entities, std::move(nested_operands), true, budget);
    ASSERT_TRUE(nested.ok());
    std::vector<NormalizedClassTerm> operands;
    operands.push_back(literal_term(a, 2));
    operands.push_back(std::move(*nested));
    operands.push_back(literal_term(thing, 0));
    auto collected = collect_class_literals(entities, std::move(operands), true, budget);
    ASSERT_TRUE(collected.ok()) << collected.error().message;
    ASSERT_TRUE(std::holds_alternative<ClassBooleanTerm>(collected->form));
    // Four literals go in, counting the two inside the nested intersection. Removing the second A
    // and owl:Thing leaves A and B.
    EXPECT_EQ(std::get<ClassBooleanTerm>(collected->form).operands.size(), 2u);
    EXPECT_EQ(class_expression_operand_slice(*collected), encoded_of(ab));

    std::vector<NormalizedClassTerm> union_operands;
    // The order C, A, B differs from the order in the document, yet the key must equal the
    // encoding of the union of A, B and C.
    for (auto [h, id] : {std::pair{c, 4u}, std::pair{a, 2u}, std::pair{b, 3u}}) union_operands.push_back(literal_term(h, id));
    auto joined = collect_class_literals(entities, std::move(union_operands), false, budget);
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(class_expression_operand_slice(*joined), encoded_of(abc));

    // A ∪ owl:Thing ∪ B is owl:Thing, and A and B are still charged.
    std::vector<NormalizedClassTerm> absorbed;
    absorbed.push_back(literal_term(a, 2));
    absorbed.push_back(literal_term(thing, 0));
    absorbed.push_back(literal_term(b, 3));
    const uint64_t owned = budget.owned;
    auto top = collect_class_literals(entities, std::move(absorbed), false, budget);
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(std::get<AtomicLiteralTerm>(top->form).literal.id, 0u);
    // Two operands at 192 bytes make 384, with no share for owl:Thing. B stands after the
    // absorbing operand, so stopping the scan at owl:Thing would charge only 192 and change the
    // totals with operand order.
    EXPECT_EQ(budget.owned - owned, 2u * 192);

    // Dropping each neutral operand leaves the intersection empty. The result must then be the
    // neutral element itself, owl:Thing with id 0, and not a Boolean without operands.
    std::vector<NormalizedClassTerm> only_neutral;
    only_neutral.push_back(literal_term(thing, 0));
    only_neutral.push_back(literal_term(thing, 0));
    auto neutral = collect_class_literals(entities, std::move(only_neutral), true, budget);
    ASSERT_TRUE(neutral.ok());
    EXPECT_EQ(std::get<AtomicLiteralTerm>(neutral->form).literal.id, 0u);
}

}  // namespace named_classes_generated_definitions_test
}  // namespace tarnwick::encoded::named_classes
