// The per-axiom collectors against a model of what they must produce (one
// record per merge key, holding the set of digests of its items), the
// charges and messages they owe, the disjointness groups with their linear
// key, and the pushes of pending items.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/named_classes/handlers/collectors.hpp"
#include "encoded/named_classes/handlers/disjoint_classes.hpp"
#include "encoded_docs_fixture.hpp"
#include "encoded/named_classes/node_readers.hpp"

namespace tarnwick::encoded::named_classes::handlers {
namespace named_classes_collectors_test {

using data_ranges::DataBooleanClause;
using data_ranges::push_data_boolean_clause;

// All bytes are equal, so different arguments give different digests, and they sort in the order
// of their arguments. The expected provenance lists below rely on both.
Digest digest_of(uint8_t b) {
    Digest d{};
    d.fill(b);
    return d;
}

// Starts with default limits and nothing charged, so the tests can compare the counters with
// absolute numbers.
NamedClassBudget fresh_budget() { return NamedClassBudget{NamedClassLimits{}}; }

template <class R>
std::string message(const R& r) {
    return r.ok() ? std::string("ok") : r.error().message;
}

// ---- Against the model -------------------------------------------------------

// Random edges over a few symbols and digests, in random order: every
// record is one key of the model with exactly its digest set, ascending;
// records ascend by key; the generated flag is the OR of its items'.
TEST(NamedClassCollectors, EdgesMatchTheModelOfKeysAndDigestSets) {
    // The seed is fixed, so a failing round can be reproduced.
    std::mt19937 rng(33);
    for (int round = 0; round < 200; ++round) {
        std::vector<CompiledNamedClassEdge> items;
        using Key = std::tuple<uint32_t, bool, uint32_t, bool>;
        // The map and the set do the sorting and deduplication that the collector must match.
        // Tuples compare by sub symbol, sub sign, super symbol and super sign, with false before
        // true, and this gives the expected record order.
        std::map<Key, std::pair<std::set<Digest>, bool>> model;
        // From 0 to 11 items, so the empty input is covered too. With three symbols and four
        // digests, repeated keys and repeated digests are both likely.
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            // Members in a braced list are initialised from left to right, so the random draws
            // happen in a fixed order and the seed gives the same edges with any conforming
            // compiler.
            NamedClassEdge e{{static_cast<uint32_t>(rng() % 3), rng() % 2 == 0},
                             {static_cast<uint32_t>(rng() % 3), rng() % 2 == 0},
                             rng() % 3 == 0};
            const Digest d = digest_of(static_cast<uint8_t>(rng() % 4));
            items.push_back({e, d});
            auto& entry = model[Key{e.sub.symbol, e.sub.negated, e.super.symbol, e.super.negated}];
            entry.first.insert(d);
            // The generated flag is not part of the key. Two edges that differ only in it must
            // merge, and the flag stays set if one of them had it.
            entry.second = entry.second || e.generated;
        }
        NamedClassBudget budget = fresh_budget();
        auto records = normalize_named_class_edges(items, budget);
        ASSERT_TRUE(records.ok()) << records.error().message;
        // Stops the test on a mismatch, since the loop below advances through the records once for
        // each key of the model.
        ASSERT_EQ(records->size(), model.size());
        size_t i = 0;
        uint64_t digests = 0;
        // The map and the records are walked side by side, so a wrong order shows up as a key
        // mismatch and not only a wrong set.
        for (const auto& [key, value] : model) {
            const NamedClassEdgeRecord& r = (*records)[i++];
            EXPECT_EQ((Key{r.content.sub.symbol, r.content.sub.negated, r.content.super.symbol, r.content.super.negated}),
                      key);
            EXPECT_EQ(r.content.generated, value.second);
            EXPECT_EQ(r.provenance, std::vector<Digest>(value.first.begin(), value.first.end()));
            digests += value.first.size();
        }
        // One sort charge, one unit per item; 72 per record, 32 per further digest.
        EXPECT_EQ(budget.work, lib::sort_work_units(items.size()) + items.size());
        // The 72 bytes of a record already cover its first digest. Two records holding three
        // digests in all therefore cost 2 * 72 + 32 = 176.
        EXPECT_EQ(budget.owned, 72 * model.size() + 32 * (digests - model.size()));
    }
}

// Object-property constraints: every field but the digest is the key,
// optional fields absent first; two constraints that differ only in their
// cardinality stay apart.
TEST(NamedClassCollectors, ConstraintsMergeOnEveryFieldButTheDigest) {
    const ObjectPropertyConstraint at_least_one{ObjectConstraintKind::at_least_positive, 2, {5, false}, ClassOperand{6, false}, 1u, true};
    ObjectPropertyConstraint at_least_two = at_least_one;
    at_least_two.cardinality = 2;
    ObjectPropertyConstraint no_filler = at_least_one;
    // A missing filler is a key value of its own, so this constraint must not merge with the one
    // it was copied from.
    no_filler.filler.reset();
    // The items are out of order on purpose, and at_least_one comes three times with digests 2, 1
    // and 2. It must end up as one record holding 1 and 2.
    std::vector<CompiledObjectPropertyConstraint> items = {
        {at_least_two, digest_of(1)}, {at_least_one, digest_of(2)}, {at_least_one, digest_of(1)},
        {no_filler, digest_of(3)}, {at_least_one, digest_of(2)}};
    NamedClassBudget budget = fresh_budget();
    auto records = normalize_object_property_constraints(items, budget);
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 3u);
    // An empty optional compares less than one with a value, which puts the constraint without a
    // filler in front.
    EXPECT_EQ((*records)[0].content, no_filler);
    EXPECT_EQ((*records)[1].content, at_least_one);
    EXPECT_EQ((*records)[1].provenance, (std::vector<Digest>{digest_of(1), digest_of(2)}));
    EXPECT_EQ((*records)[2].content, at_least_two);
    // Three records and one digest beyond the first in its record: 3 * 88 + 32 = 296. The repeated
    // digest 2 costs nothing.
    EXPECT_EQ(budget.owned, 3 * 88 + 32u);
}

// One table over the kinds whose whole content is the key: items that
// differ only in their digests (the same axiom with other annotations)
// collapse into one record with ascending distinct digests, whatever their
// order; a flag that is part of the key keeps two records apart.
TEST(NamedClassCollectors, AxiomsDifferingOnlyInAnnotationsCollapse) {
    // Digest 9 comes twice, so four items must leave three digests.
    const std::vector<Digest> shuffled = {digest_of(9), digest_of(2), digest_of(9), digest_of(5)};
    const std::vector<Digest> ascending = {digest_of(2), digest_of(5), digest_of(9)};
    // The function works for any content type that can be compared and wrapped in a CompiledItem.
    // The last argument is the charge for one record of that kind, which differs between kinds.
    auto run = [&](auto normalize, auto content, auto other, uint64_t record_bytes) {
        using Content = decltype(content);
        std::vector<CompiledItem<Content>> items;
        for (const Digest& d : shuffled) items.push_back({content, d});
        // The second content shows that merging stops at the key. It must stay a record of its
        // own.
        items.push_back({other, digest_of(1)});
        NamedClassBudget budget = fresh_budget();
        auto records = normalize(items, budget);
        ASSERT_TRUE(records.ok()) << records.error().message;
        ASSERT_EQ(records->size(), 2u);
        // The merged record is found by its content, so a row need not say which of its two
        // contents sorts first.
        const auto& merged = (*records)[0].content == content ? (*records)[0] : (*records)[1];
        EXPECT_EQ(merged.provenance, ascending);
        // Each of the two records pays for its first digest within its own charge. The merged one
        // holds two more, adding 2 * 32. For class assertions this makes 2 * 72 + 64 = 208.
        EXPECT_EQ(budget.owned, 2 * record_bytes + 2 * 32);
    };
    run(normalize_class_assertions, ClassAssertion{3, 4, false}, ClassAssertion{3, 4, true}, 72);
    run(normalize_object_property_assertions, ObjectPropertyAssertion{1, 2, 3}, ObjectPropertyAssertion{1, 3, 2}, 72);
    run(normalize_data_property_assertions, DataPropertyAssertion{1, 2, 3, 4}, DataPropertyAssertion{1, 2, 3, 5}, 72);
    run(normalize_data_property_domains, DataPropertyDomain{1, {2, false}}, DataPropertyDomain{1, {2, true}}, 72);
    run(normalize_data_property_ranges, DataPropertyRange{1, {2, false}}, DataPropertyRange{1, {2, true}}, 72);
    // Both keys hold the properties 2 and 3, but divided differently between the two lists. They
    // must stay apart, so the lists cannot be compared as if joined into one.
    run(normalize_has_keys, HasKey{{1, false}, {2, 3}, {}}, HasKey{{1, false}, {2}, {3}}, 112);
    // The digest inside the pair is part of its content and so of the key, unlike the provenance
    // digest beside it. The two pairs here differ in nothing else.
    run(normalize_same_individuals, IndividualPair{1, 2, digest_of(7)}, IndividualPair{1, 2, digest_of(8)}, 96);
    run(normalize_different_individuals, IndividualPair{1, 2, digest_of(7)}, IndividualPair{1, 3, digest_of(7)}, 96);
    run(normalize_functional_data_properties, FunctionalDataProperty{4}, FunctionalDataProperty{5}, 64);
    run(normalize_datatype_definitions, DatatypeDefinition{{1, false}, {2, true}}, DatatypeDefinition{{1, false}, {2, false}}, 72);
    // Both rows concern property 3, so only the kind of characteristic keeps them apart.
    run(normalize_object_property_characteristics,
        ObjectPropertyCharacteristic{ObjectCharacteristicKind::functional, 3},
        ObjectPropertyCharacteristic{ObjectCharacteristicKind::inverse_functional, 3}, 64);
    // The two groups differ in their members. Equal members with different guards would be an
    // error and not a second record, as the next test shows. A group of three is charged the same
    // 112 as a group of two.
    run(normalize_disjoint_classes, DisjointClasses{{{1, false}, {2, false}}, digest_of(4)},
        DisjointClasses{{{1, false}, {2, false}, {3, false}}, digest_of(6)}, 112);
}

// ---- Disjoint groups in the collector ------------------------------------------

TEST(NamedClassCollectors, DisjointGroupsAgreeOnTheirGuardIdentity) {
    const std::vector<ClassOperand> ab = {{1, false}, {2, false}};
    const std::vector<ClassOperand> abc = {{1, false}, {2, false}, {3, false}};
    {
        NamedClassBudget budget = fresh_budget();
        // The longer group is given first, so the order of the output comes from sorting and not
        // from the input.
        auto records = normalize_disjoint_classes(
            {{{abc, digest_of(1)}, digest_of(3)}, {{ab, digest_of(2)}, digest_of(4)}}, budget);
        ASSERT_TRUE(records.ok());
        ASSERT_EQ(records->size(), 2u);
        EXPECT_EQ((*records)[0].content.members, ab);  // a prefix first
        EXPECT_EQ((*records)[1].content.members, abc);
    }
    // The same members arrive with two different guards. The guard is not part of the merge key,
    // so the two items meet in one record, and neither guard can be chosen over the other.
    NamedClassBudget budget = fresh_budget();
    auto records = normalize_disjoint_classes(
        {{{ab, digest_of(1)}, digest_of(3)}, {{ab, digest_of(2)}, digest_of(4)}}, budget);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ(records.error().message, "equivalent disjoint classes disagree on their guard identity");
    // The code marks a broken invariant, to be told apart from a limit being reached.
    EXPECT_EQ(std::string(records.error().code), "NATIVE_ENCODED_INVARIANT");
}

// ---- Boolean clauses ------------------------------------------------------------

TEST(NamedClassCollectors, BooleanClauseSidesAreSortedAndDeduplicatedFirst) {
    // The body has a repeat and is out of order. Sorted by symbol and with the repeat dropped, it
    // equals the body of the other two clauses, and that is what allows all three to merge.
    const std::vector<DataRangeOperand> body = {{5, false}, {3, true}, {5, false}};
    const std::vector<DataRangeOperand> head = {{1, false}};
    std::vector<DataBooleanClause> items;
    NamedClassBudget budget = fresh_budget();
    ASSERT_TRUE(push_data_boolean_clause(items, std::vector<DataRangeOperand>(body), std::vector<DataRangeOperand>(head), digest_of(2), false, budget).ok());
    // The next two clauses differ only in the generated flag and share digest 1, so between them
    // they add one digest to the merged record.
    ASSERT_TRUE(push_data_boolean_clause(items, {{3, true}, {5, false}}, std::vector<DataRangeOperand>(head), digest_of(1), true, budget).ok());
    ASSERT_TRUE(push_data_boolean_clause(items, {{3, true}, {5, false}}, std::vector<DataRangeOperand>(head), digest_of(1), false, budget).ok());
    // Operands are charged as handed in, before repeats are dropped: the first clause pays for
    // four, 8 * 4 + 88 = 120, and the other two for three each, 112. Together that makes 344.
    EXPECT_EQ(budget.owned, (8 * 4 + 88) + 2 * (8 * 3 + 88));
    // Starting again from zero separates the cost of normalising from the cost of the pushes
    // above.
    budget = fresh_budget();
    auto records = normalize_data_boolean_clauses(items, budget);
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].content.body, (std::vector<DataRangeOperand>{{3, true}, {5, false}}));
    // One generated clause among the three is enough to set the flag on the record.
    EXPECT_TRUE((*records)[0].content.generated);
    EXPECT_EQ((*records)[0].provenance, (std::vector<Digest>{digest_of(1), digest_of(2)}));
    EXPECT_EQ(budget.owned, 112u + 32u);

    // One side has an operand and the other is empty. A generated clause in this state is reported
    // as an error and not turned into a record.
    std::vector<CompiledGeneratedBooleanClause> lost = {{{{{1, false}}, {}, true}, digest_of(1)}};
    budget = fresh_budget();
    auto failed = normalize_generated_boolean_clauses(lost, budget);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "generated Boolean clause lost one of its sides");
}

// ---- Charges -----------------------------------------------------------------------

TEST(NamedClassCollectors, ChargesAreMadeBeforeTheWorkTheyPayFor) {
    NamedClassBudget budget = fresh_budget();
    // An empty input is free: not even the sort is charged.
    auto none = normalize_class_assertions({}, budget);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(budget.work, 0u);
    EXPECT_EQ(budget.owned, 0u);

    auto one = normalize_has_keys({{HasKey{{1, false}, {1}, {}}, digest_of(1)}}, budget);
    ASSERT_TRUE(one.ok());
    // The budget still stands at zero after the empty call, so these are the costs of one item
    // alone: one unit for the sort and one for the item.
    EXPECT_EQ(budget.work, 2u);
    // One property costs the same 112 bytes as the two in the table above, so the length of the
    // lists adds nothing to this charge.
    EXPECT_EQ(budget.owned, 112u);

    // Room for the sort charge only: the first item fails.
    NamedClassLimits limits;
    limits.work_units = 6;
    NamedClassBudget tight{limits};
    std::vector<CompiledClassAssertion> three = {{{1, 1, false}, digest_of(1)}, {{2, 1, false}, digest_of(1)},
                                                 {{3, 1, false}, digest_of(1)}};
    auto refused = normalize_class_assertions(three, tight);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "named-class compilation exceeds its work limit");
    // The refused charge is not added. The counter stays at what was actually paid for, here the
    // sort of three items.
    EXPECT_EQ(tight.work, 6u);

    NamedClassLimits small_bytes;
    // The record's 72 bytes fit, but its second digest needs 32 more and finds only 31. The
    // failure therefore falls on the digest and not on the record.
    small_bytes.owned_bytes = 72 + 31;
    NamedClassBudget owned{small_bytes};
    auto digest_refused =
        normalize_class_assertions({{{1, 1, false}, digest_of(1)}, {{1, 1, false}, digest_of(2)}}, owned);
    ASSERT_FALSE(digest_refused.ok());
    EXPECT_EQ(digest_refused.error().message, "named-class compilation exceeds its owned-byte limit");
}

// ---- Pushing edges -----------------------------------------------------------------

TEST(NamedClassCollectors, PushedEdgesDropOnlyWhatHoldsEverywhere) {
    // The numbers for owl:Thing and owl:Nothing are chosen here and passed to the push, so they
    // only have to match the table below.
    constexpr uint32_t thing = 0, nothing = 1, c = 2;
    struct Case {
        ClassOperand sub, super;
        bool kept;
    };
    // The first three hold in all interpretations: nothing is below c, c is below thing, and c is
    // below itself. The others use the same symbols but do say something, for example c below not
    // c makes c empty. The test for dropping an edge must therefore look at the sign and not just
    // the symbol.
    const Case cases[] = {
        {{nothing, false}, {c, false}, false}, {{c, false}, {thing, false}, false}, {{c, false}, {c, false}, false},
        {{nothing, true}, {c, false}, true},   {{c, false}, {c, true}, true},       {{c, false}, {thing, true}, true},
        {{thing, false}, {nothing, false}, true},
    };
    for (const Case& k : cases) {
        std::vector<CompiledNamedClassEdge> edges;
        NamedClassBudget budget = fresh_budget();
        ASSERT_TRUE(push_named_class_edge(edges, {{k.sub, k.super, false}, digest_of(1)}, thing, nothing, budget).ok());
        EXPECT_EQ(edges.size(), k.kept ? 1u : 0u) << k.sub.symbol << " " << k.super.symbol;
        // A dropped edge costs nothing, and a kept one is charged 44 bytes.
        EXPECT_EQ(budget.owned, k.kept ? 44u : 0u);
    }
}

// ---- Disjointness groups -------------------------------------------------------------

constexpr uint32_t kThing = 0, kNothing = 1;

// The key is given as plain text and separately from the symbol, so a test can make the order by
// key differ from the order by symbol.
DisjointClassMember member(uint32_t symbol, bool negated, std::string key) {
    return DisjointClassMember{{symbol, negated}, StructuralKey(key.begin(), key.end())};
}

// Rebuilds the hash input by hand: a label, a zero byte, then the keys with nothing between them.
// The caller must pass the keys in ascending order, as they are not sorted here.
Digest expected_linear_key(const std::vector<std::string>& keys) {
    std::string input = "tarnwick:linear-disjoint-classes:v1";
    // The zero byte is added as a character, because appending it as a string literal would stop
    // at the terminator and add nothing.
    input.push_back('\0');
    for (const std::string& k : keys) input += k;
    return common::sha256_digest(std::string_view(input));
}

TEST(NamedClassDisjointClasses, MembersBecomeEdgesAndAtMostOneGroup) {
    // One digest is used throughout, so the checks below can confirm that each edge, the group and
    // the outcome carry the axiom's own provenance.
    const Digest axiom = digest_of(7);
    struct Case {
        const char* name;
        std::vector<DisjointClassMember> members;
        std::vector<ClassOperand> empty;  // members that get an edge to owl:Nothing
        std::vector<ClassOperand> group;
    };
    // A class listed twice is disjoint from itself and so must be empty. Beside owl:Thing, the
    // other members must be empty. owl:Nothing is disjoint from everything and can be left out. In
    // the row with the complement of owl:Thing, symbol 0 comes after symbol 2 because the group is
    // ordered by key, "a" before "u".
    const std::vector<Case> cases = {
        {"two classes", {member(3, false, "b"), member(2, false, "a")}, {}, {{2, false}, {3, false}}},
        {"a class twice", {member(2, false, "a"), member(2, false, "a")}, {{2, false}}, {}},
        {"beside owl:Thing", {member(kThing, false, "t"), member(2, false, "a"), member(3, false, "b")},
         {{2, false}, {3, false}}, {}},
        {"owl:Nothing is dropped", {member(kNothing, false, "n"), member(2, false, "a")}, {}, {}},
        {"the complement of owl:Thing is ordinary", {member(kThing, true, "u"), member(2, false, "a")}, {},
         {{2, false}, {kThing, true}}},
        {"a repeat and two live", {member(4, false, "c"), member(2, false, "a"), member(4, false, "c"), member(3, false, "b")},
         {{4, false}}, {{2, false}, {3, false}}},
    };
    for (const Case& k : cases) {
        NamedClassBudget budget = fresh_budget();
        auto outcome = normalize_disjoint_class_axioms(k.members, kThing, kNothing, axiom, budget);
        ASSERT_TRUE(outcome.ok()) << k.name << ": " << outcome.error().message;
        std::vector<ClassOperand> empty;
        for (const auto& edge : outcome->edges) {
            EXPECT_EQ(edge.content.super, (ClassOperand{kNothing, false})) << k.name;
            EXPECT_EQ(edge.provenance, axiom);
            empty.push_back(edge.content.sub);
        }
        // The edges are compared as a sequence, so their order counts and a repeated member must
        // give one edge and not two.
        EXPECT_EQ(empty, k.empty) << k.name;
        EXPECT_EQ(outcome->provenance, axiom);
        // No group is expected once fewer than two members are left, as disjointness then has
        // nothing to say.
        if (k.group.empty()) {
            EXPECT_FALSE(outcome->group.has_value()) << k.name;
            continue;
        }
        ASSERT_TRUE(outcome->group.has_value()) << k.name;
        EXPECT_EQ(outcome->group->content.members, k.group) << k.name;
        EXPECT_EQ(outcome->group->provenance, axiom);
    }
}

TEST(NamedClassDisjointClasses, TheLinearKeyHashesTheKeysInKeyOrder) {
    NamedClassBudget budget = fresh_budget();
    // The member with the larger key is passed first, so hashing in input order would give a
    // different digest from the expected one.
    auto outcome = normalize_disjoint_class_axioms({member(5, false, "kb"), member(4, false, "ka")}, kThing, kNothing,
                                                   digest_of(1), budget);
    ASSERT_TRUE(outcome.ok() && outcome->group.has_value());
    EXPECT_EQ(outcome->group->content.guard_identity, expected_linear_key({"ka", "kb"}));

    // The same key under two symbols is neither a repeat nor two separate members, so the input
    // contradicts itself and is refused.
    auto conflicting = normalize_disjoint_class_axioms({member(4, false, "k"), member(5, false, "k")}, kThing,
                                                       kNothing, digest_of(1), budget);
    ASSERT_FALSE(conflicting.ok());
    EXPECT_EQ(conflicting.error().message, "normalized disjoint-class key has conflicting literals");
}

// The outcome states exactly what the axiom states: over every
// interpretation of three classes in a two-element domain, the members are
// pairwise disjoint exactly when every edge's class is empty and the
// group's members are pairwise disjoint. Members are random literals over
// owl:Thing, owl:Nothing and the three classes, repeats included.
TEST(NamedClassDisjointClasses, TheOutcomeMeansWhatTheAxiomMeans) {
    constexpr uint32_t kClasses = 5;  // Thing, Nothing, A, B, C
    // A class is a two-bit mask, one bit for each element of the domain, and the interpretation
    // packs three of them with A lowest. For 39, binary 100111, A is 3, B is 1 and C is 2.
    auto extension = [](ClassOperand literal, uint32_t interpretation) {
        uint32_t positive = 0;
        if (literal.symbol == kThing) positive = 3;
        else if (literal.symbol == kNothing) positive = 0;
        else positive = (interpretation >> (2 * (literal.symbol - 2))) & 3;
        // Masking with 3 keeps the complement inside the domain, so not B for B = 1 is 2. Without
        // it, the high bits set by ~ would make any two complements overlap.
        return literal.negated ? (~positive & 3) : positive;
    };
    // Members are compared by position and not by value, so a literal listed twice overlaps itself
    // unless it is empty. Fewer than two members are trivially disjoint.
    auto pairwise_disjoint = [&](const std::vector<ClassOperand>& members, uint32_t interpretation) {
        for (size_t i = 0; i < members.size(); ++i)
            for (size_t j = i + 1; j < members.size(); ++j)
                if (extension(members[i], interpretation) & extension(members[j], interpretation)) return false;
        return true;
    };
    std::mt19937 rng(118);
    for (int round = 0; round < 400; ++round) {
        std::vector<DisjointClassMember> members;
        std::vector<ClassOperand> literals;
        const int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            const ClassOperand literal{static_cast<uint32_t>(rng() % kClasses), rng() % 3 == 0};
            literals.push_back(literal);
            // One letter stands for the symbol and a tilde marks negation, so equal keys mean
            // equal literals. Otherwise the check for conflicting literals would reject some of
            // the random axioms.
            members.push_back(member(literal.symbol, literal.negated,
                                     std::string(1, char('a' + literal.symbol)) + (literal.negated ? "~" : "")));
        }
        NamedClassBudget budget = fresh_budget();
        auto outcome = normalize_disjoint_class_axioms(members, kThing, kNothing, digest_of(1), budget);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        // Three classes with four possible subsets each give 4 * 4 * 4 = 64 interpretations, so
        // the check is exhaustive.
        for (uint32_t interpretation = 0; interpretation < 64; ++interpretation) {
            bool holds = true;
            for (const auto& edge : outcome->edges) {
                EXPECT_EQ(edge.content.super, (ClassOperand{kNothing, false}));
                holds = holds && extension(edge.content.sub, interpretation) == 0;
            }
            if (outcome->group) {
                EXPECT_GE(outcome->group->content.members.size(), 2u);
                holds = holds && pairwise_disjoint(outcome->group->content.members, interpretation);
            }
            // Equality is tested, not just implication, so an outcome that demands too much fails
            // as surely as one that demands too little.
            EXPECT_EQ(holds, pairwise_disjoint(literals, interpretation)) << "round " << round << " interpretation "
                                                                          << interpretation;
        }
    }
}

// Two groups whose displays concatenate to one text: {p, qclass:r} and
// {pclass:q, r} both read "class:pclass:qclass:r". Keyed by displays their
// guards would be one predicate; keyed by the canonical keys of their
// Entity nodes, which frame each IRI with its length, they differ.
TEST(NamedClassDisjointClasses, GroupsWhoseDisplaysConcatenateAlikeGetDifferentKeys) {
    encoded::testing::DocumentWriter w;
    const uint32_t p = w.entity("class", "p"), qr = w.entity("class", "qclass:r");
    const uint32_t pq = w.entity("class", "pclass:q"), r = w.entity("class", "r");
    w.root(RootKind::axiom, w.declaration(p));
    const encoded::testing::EncodedDocument document = w.finish();
    const auto view = encoded::testing::unchecked_view(document);
    // EXPECT is used because ASSERT returns without a value and so cannot be used in a lambda that
    // returns a string. On failure the key is empty, and the test goes on to its other checks.
    auto key_of = [&](uint32_t node) {
        NamedClassBudget budget = fresh_budget();
        auto bytes = write_canonical_node_named_class(view, node, {}, 0, budget);
        EXPECT_TRUE(bytes.ok());
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
    };
    // Confirms that the two texts really do coincide. If the IRIs were changed so that they did
    // not, the rest of the test would prove nothing.
    EXPECT_EQ(std::string("class:p") + "class:qclass:r", std::string("class:pclass:q") + "class:r");
    // Both groups use symbols 2 and 3, so their guards can differ only through the canonical keys.
    auto group_key = [&](uint32_t a, uint32_t b) {
        NamedClassBudget budget = fresh_budget();
        auto outcome = normalize_disjoint_class_axioms({member(2, false, key_of(a)), member(3, false, key_of(b))},
                                                       kThing, kNothing, digest_of(1), budget);
        EXPECT_TRUE(outcome.ok() && outcome->group.has_value());
        return outcome.ok() && outcome->group ? outcome->group->content.guard_identity : Digest{};
    };
    const Digest first = group_key(p, qr), second = group_key(pq, r);
    EXPECT_NE(first, second);
    // The canonical key of one entity is never a prefix of another's.
    for (uint32_t a : {p, qr, pq, r})
        for (uint32_t b : {p, qr, pq, r})
            if (a != b) {
                // The guard hashes the keys one after another without separators. That no key is a
                // prefix of another is what makes the joined bytes readable in only one way.
                EXPECT_FALSE(key_of(b).starts_with(key_of(a)));
            }
    // The two groups reach the collector as two records with their own guards.
    NamedClassBudget budget = fresh_budget();
    // The members differ in their second symbol, so the groups have separate merge keys and the
    // collector has no reason to compare their guards.
    auto records = normalize_disjoint_classes({{{{{2, false}, {3, false}}, first}, digest_of(1)},
                                               {{{{2, false}, {4, false}}, second}, digest_of(2)}},
                                              budget);
    ASSERT_TRUE(records.ok());
    EXPECT_EQ(records->size(), 2u);
}

}  // namespace named_classes_collectors_test
}  // namespace tarnwick::encoded::named_classes::handlers
