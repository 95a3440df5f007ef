// Predicates of the named-class program: descriptors (exactly eight keys,
// the values of their kind, fillers named by hash), the registry (which
// predicates the records need, numbered by descriptor bytes), the index
// lookups (a miss is an error, also below the first entry), the scalar role
// order and the provenance table.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/sha256.hpp"
#include "encoded/named_classes/emission/predicate_descriptors.hpp"
#include "encoded/named_classes/emission/predicate_registry.hpp"
#include "encoded/named_classes/emission/provenance_table.hpp"
#include "encoded/named_classes/emission/scalar_role_predicates.hpp"
#include "input_document_writer.hpp"
#include "json/canonical.hpp"

namespace tarnwick::encoded::named_classes::emission {
namespace named_classes_predicates_test {

using handlers::ClassAssertionRecord;
using handlers::DataConstraintKind;
using handlers::DataPropertyRangeRecord;
using handlers::DataQuantifierConstraint;
using handlers::DataQuantifierConstraintRecord;
using handlers::DisjointClassesRecord;
using handlers::HasKeyRecord;
using handlers::NamedClassEdgeRecord;
using handlers::ObjectConstraintKind;
using handlers::ObjectPropertyAssertionRecord;
using handlers::ObjectPropertyConstraint;
using handlers::ObjectPropertyConstraintRecord;
using rules::PredicateKind;
using rules::ProgramSort;

// Hands out a fresh budget with default limits on each call. The tests read the `work` and `owned`
// counters as exact sums, and a budget adds up the charges of all calls it is passed to, so a
// comparison of two runs needs one budget for each run.
NamedClassBudget budget() { return NamedClassBudget(NamedClassLimits{}); }

// Fills all bytes with one value, so digests made here sort by their fill: `digest_of(1)` comes
// before `digest_of(3)`. The ordering and lookup tests below rely on that.
Digest digest_of(uint8_t fill) {
    Digest d{};
    d.fill(fill);
    return d;
}

// ---- Descriptors -------------------------------------------------------------

TEST(PredicateDescriptors, ExamplesRenderByteForByte) {
    // The empty first argument means that no class is bound to individuals, so class 7 renders as
    // a plain `concept` instead of a nominal. Fields that do not apply are written as null and
    // keep their place in the text.
    EXPECT_EQ(nominal_descriptor_by_class({}, 7, false),
              "{\"annotation\":[],\"argument_sorts\":[\"object\"],\"cardinality\":null,\"filler\":null,"
              "\"internal_key\":null,\"kind\":\"concept\",\"role_id\":null,\"symbol_id\":7}");
    const uint32_t members[] = {1, 4};
    // With a member list the kind becomes a nominal, and the members go into `annotation`. The
    // class stays in `symbol_id`, so two bound classes with the same members still have different
    // texts.
    EXPECT_EQ(nominal_descriptor(3, members, true),
              "{\"annotation\":[1,4],\"argument_sorts\":[\"object\"],\"cardinality\":null,\"filler\":null,"
              "\"internal_key\":null,\"kind\":\"negated_nominal\",\"role_id\":null,\"symbol_id\":3}");
    // A role's number goes into `role_id` and leaves `symbol_id` null, the reverse of a class. The
    // sorts run from subject to value, here object and then data.
    EXPECT_EQ(role_predicate_descriptor(PredicateKind::data_role, 2),
              "{\"annotation\":[],\"argument_sorts\":[\"object\",\"data\"],\"cardinality\":null,\"filler\":null,"
              "\"internal_key\":null,\"kind\":\"data_role\",\"role_id\":2,\"symbol_id\":null}");
    EXPECT_EQ(equality_descriptor(ProgramSort::data),
              "{\"annotation\":[],\"argument_sorts\":[\"data\",\"data\"],\"cardinality\":null,\"filler\":null,"
              "\"internal_key\":null,\"kind\":\"equality\",\"role_id\":null,\"symbol_id\":null}");
    EXPECT_EQ(named_individual_descriptor().size(), 170u);
}

TEST(PredicateDescriptors, EveryKindHasExactlyTheEightKeysInByteOrder) {
    // One budget serves the three cardinality descriptors in the list. This test looks at the
    // shape of the texts only, so the charges that build up in it do not matter.
    auto b = budget();
    const std::string filler = nominal_descriptor_by_class({}, 1, false);
    const uint32_t members[] = {2};
    const std::string texts[] = {
        nominal_descriptor_by_class({}, 1, true),
        nominal_descriptor(1, members, false),
        role_predicate_descriptor(PredicateKind::object_role, 0),
        role_predicate_descriptor(PredicateKind::negated_object_role, 0),
        role_predicate_descriptor(PredicateKind::negated_data_role, 5),
        data_range_descriptor(4, false),
        data_range_descriptor(4, true),
        equality_descriptor(ProgramSort::object),
        inequality_descriptor(ProgramSort::data),
        ordering_guard_descriptor(),
        named_individual_descriptor(),
        disjoint_guard_descriptor(0, common::hex_lower(digest_of(0xab))),
        at_least_object_descriptor(1, 2, filler, b).value(),
        at_least_data_descriptor(3, 2, data_range_descriptor(1, false), b).value(),
        annotated_equality_descriptor(2, 0, filler, b).value(),
    };
    const std::vector<std::string> keys = {"annotation", "argument_sorts", "cardinality", "filler",
                                           "internal_key", "kind", "role_id", "symbol_id"};
    for (const std::string& text : texts) {
        // The canonical check covers the bytes of the text (spacing, escapes, key order), while
        // the parse below covers its content. Both are needed, since a canonical text could still
        // lack a key or carry a ninth.
        EXPECT_TRUE(json::is_canonical(text)) << text;
        auto parsed = json::parse(text);
        ASSERT_TRUE(parsed.ok()) << text;
        std::vector<std::string> seen;
        for (const auto& member : *parsed.value().as_object()) seen.push_back(member.key);
        // Comparing whole vectors checks the names, the count and the order at once: a missing,
        // extra or swapped key makes the two differ.
        EXPECT_EQ(seen, keys) << text;
    }
}

TEST(PredicateDescriptors, CardinalityDescriptorsNameTheirFillerByHash) {
    auto b = budget();
    const std::string filler = nominal_descriptor_by_class({}, 9, true);
    // The filler is named by the SHA-256 of its descriptor text and not by its predicate ID. IDs
    // are given out from the order of the descriptors, so a descriptor that contained an ID would
    // depend on the numbering it helps to decide.
    const std::string hex = common::hex_lower(common::sha256_digest(filler));
    auto object = at_least_object_descriptor(2, 4, filler, b);
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object.value(), "{\"annotation\":[],\"argument_sorts\":[\"object\"],\"cardinality\":2,\"filler\":\"" +
                                  hex + "\",\"internal_key\":null,\"kind\":\"at_least_object\",\"role_id\":4,"
                                        "\"symbol_id\":null}");
    // Hashing costs one unit of work for each byte of the filler text. This has to be read before
    // the next call, because `b` goes on collecting charges.
    EXPECT_EQ(b.work, filler.size());
    auto data = at_least_data_descriptor(1, 3, filler, b);
    ASSERT_TRUE(data.ok());
    // The arguments are cardinality first, then role: 1 and 3 here. A data at-least carries its
    // role twice, in `role_id` and as the single `annotation` entry, whereas the object form above
    // leaves `annotation` empty.
    EXPECT_NE(data.value().find("\"annotation\":[3]"), std::string::npos);
    EXPECT_NE(data.value().find("\"role_id\":3"), std::string::npos);

    // Uses its own budget because `b` already holds the charge for the first filler, and the work
    // read below has to be exactly zero.
    auto empty_budget = budget();
    auto empty = annotated_equality_descriptor(1, 0, "", empty_budget);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty_budget.work, 0u);
    EXPECT_NE(empty.value().find(common::hex_lower(common::sha256_digest(std::string_view()))),
              std::string::npos);

    struct Zero {
        EncodedResult<std::string> result;
        const char* message;
    };
    // The first argument is the cardinality, so each call asks for zero with an otherwise usable
    // role and filler. All three builders refuse it with an invariant error, and the message tells
    // which kind of predicate was being built.
    Zero zeros[] = {
        {at_least_object_descriptor(0, 1, filler, b), "object at-least predicate has zero cardinality"},
        {at_least_data_descriptor(0, 1, filler, b), "data at-least predicate has zero cardinality"},
        {annotated_equality_descriptor(0, 1, filler, b), "annotated-equality predicate has zero cardinality"},
    };
    for (const Zero& z : zeros) {
        ASSERT_FALSE(z.result.ok());
        EXPECT_EQ(z.result.error().message, z.message);
        EXPECT_EQ(z.result.error().code, "NATIVE_ENCODED_INVARIANT");
    }
}

using tarnwick::testing::predicate;

TEST(PredicateDescriptors, CheckRefusesRecordsBuiltWrong) {
    // 0: concept of 1; 1: at-least over 0; 2: data range 4; 3: data at-least over 2.
    std::vector<rules::Predicate> good;
    // A predicate's position in `good` is also its ID, and `filler_predicate_id` is resolved as a
    // position in this list. Entries therefore have to be added in ID order, and inserting one in
    // the middle would shift the fillers of records 1 and 3 and the indexes used in the cases
    // below.
    good.push_back(predicate(0, PredicateKind::concept_, {ProgramSort::object}));
    good[0].symbol_id = 1;
    good.push_back(predicate(1, PredicateKind::at_least_object, {ProgramSort::object}));
    good[1].role_id = 2;
    good[1].cardinality = 3;
    good[1].filler_predicate_id = 0;
    good.push_back(predicate(2, PredicateKind::data_range, {ProgramSort::data}));
    good[2].symbol_id = 4;
    good.push_back(predicate(3, PredicateKind::at_least_data, {ProgramSort::object}));
    good[3].role_id = 5;
    // Has to repeat `role_id`. One of the cases below sets it to 6 while the role stays 5, and the
    // check refuses the record for that.
    good[3].annotation = {5};
    good[3].cardinality = 1;
    good[3].filler_predicate_id = 2;
    good.push_back(predicate(4, PredicateKind::ordering_guard, {ProgramSort::object, ProgramSort::object}));
    good[4].internal_key = "canonical-object-order";
    good.push_back(predicate(5, PredicateKind::negated_object_role, {ProgramSort::object, ProgramSort::object}));
    // Zero is a real role ID. A missing role is an empty optional, which is why the cases below
    // use `reset()` and do not assign 0 to make a record lose its role.
    good[5].role_id = 0;
    // Establishes that the unchanged records pass. Without this, a refusal in the cases below
    // could come from the base list and not from the one change each case makes.
    for (const auto& p : good) {
        auto b = budget();
        auto checked = check_named_class_predicate(p, good, b);
        ASSERT_TRUE(checked.ok()) << checked.error().message;
    }
    // A successful check returns the record's descriptor text. Record 1 has cardinality 3, role 2
    // and filler 0, and predicate 0 is the concept of class 1, so the text must equal the one
    // built directly from those values.
    auto b0 = budget();
    EXPECT_EQ(check_named_class_predicate(good[1], good, b0).value(),
              at_least_object_descriptor(3, 2, nominal_descriptor_by_class({}, 1, false), b0).value());

    // `index` picks the record to spoil, `change` spoils it, and `message` is the refusal
    // expected. The message is compared exactly, so a case also fails if the record is refused for
    // another reason.
    struct Case {
        size_t index;
        std::function<void(rules::Predicate&)> change;
        const char* message;
    };
    // Each case breaks one rule. Filler 1 makes record 1 point at itself, which is an at-least
    // predicate and no class predicate; filler 9 lies past the six records. A cardinality of zero
    // and a concept with a role both end in the general cross-reference message, not in one of
    // their own.
    const Case cases[] = {
        {1, [](auto& p) { p.filler_predicate_id = 1; }, "object at-least filler is not a class predicate"},
        {1, [](auto& p) { p.filler_predicate_id = 9; }, "object at-least filler predicate ID is dangling"},
        {1, [](auto& p) { p.filler_predicate_id.reset(); }, "object at-least predicate lost its filler"},
        {1, [](auto& p) { p.role_id.reset(); }, "object at-least predicate lost its role ID"},
        {1, [](auto& p) { p.cardinality = 0; }, "named-class predicate has a foreign cross-reference"},
        {3, [](auto& p) { p.annotation = {6}; }, "data at-least predicate annotation changed role"},
        {3, [](auto& p) { p.filler_predicate_id = 0; }, "data at-least filler is not a unary data-range predicate"},
        {4, [](auto& p) { p.internal_key = "other"; }, "phase contains a predicate outside the named-class fragment"},
        {5, [](auto& p) { p.role_id.reset(); }, "negated object-role predicate lost its role ID"},
        {0, [](auto& p) { p.symbol_id.reset(); }, "concept predicate lost its class symbol"},
        {0, [](auto& p) { p.role_id = 1; }, "named-class predicate has a foreign cross-reference"},
        {0, [](auto& p) { p.argument_sorts = {ProgramSort::data}; },
         "phase contains a predicate outside the named-class fragment"},
        {2, [](auto& p) { p.kind = PredicateKind::negated_data_range; p.symbol_id.reset(); },
         "negated data-range predicate lost its range symbol"},
        {0, [](auto& p) { p.kind = PredicateKind::automaton_state; },
         "phase contains a predicate outside the named-class fragment"},
    };
    for (const Case& c : cases) {
        // Works on a new copy so that the changes do not pile up from case to case. The check gets
        // the changed list as well as the changed record, so a filler that points back at the
        // record finds the changed version.
        std::vector<rules::Predicate> list = good;
        c.change(list[c.index]);
        auto b = budget();
        auto checked = check_named_class_predicate(list[c.index], list, b);
        ASSERT_FALSE(checked.ok()) << c.message;
        EXPECT_EQ(checked.error().message, c.message);
        EXPECT_EQ(checked.error().code, "NATIVE_ENCODED_INVARIANT");
    }
}

// ---- Lookups -------------------------------------------------------------------

TEST(PredicateLookups, MissesBelowTheFirstEntryAndBetweenEntries) {
    // Entries are key and predicate ID, in ascending key order, which the search depends on. The
    // gap between 5 and 8 leaves room for a miss in the middle.
    const PredicateIndex index = {{5, 10}, {8, 11}};
    // An empty `predicate` means that the lookup has to fail for this key.
    struct Case {
        uint32_t key;
        std::optional<uint32_t> predicate;
    };
    // 0 and 4 lie below every key: the search has no entry to stop at.
    const Case cases[] = {{0, {}}, {4, {}}, {5, 10}, {6, {}}, {8, 11}, {9, {}}, {0xFFFFFFFFu, {}}};
    using Lookup = EncodedResult<uint32_t> (*)(std::span<const PredicateIndexEntry>, uint32_t);
    // The three lookups take the same index type and differ in the error message. Running one
    // table of cases through all of them keeps their behaviour at the edges the same.
    const std::pair<Lookup, const char*> lookups[] = {
        {named_class_predicate_id, "named-class predicate index is incomplete"},
        {object_role_predicate_id, "object-role predicate index is incomplete"},
        {data_role_predicate_id, "data-role predicate index is incomplete"},
    };
    for (const auto& [lookup, message] : lookups) {
        // Keys 6, 9 and the largest u32 do have an entry at or below them (5, 8 and 8). A lookup
        // therefore cannot take the entry the search stops at; it also has to compare that entry's
        // key with the one asked for.
        for (const Case& c : cases) {
            auto found = lookup(index, c.key);
            if (c.predicate) {
                ASSERT_TRUE(found.ok());
                EXPECT_EQ(found.value(), *c.predicate);
            } else {
                ASSERT_FALSE(found.ok()) << c.key;
                EXPECT_EQ(found.error().message, message);
                EXPECT_EQ(found.error().code, "NATIVE_ENCODED_INVARIANT");
            }
        }
        // An empty index is an ordinary miss and comes back as an error.
        EXPECT_FALSE(lookup({}, 0).ok());
    }
    // The search helper reports a key below the first entry as a null pointer, so its callers have
    // to test the pointer before they read the entry.
    EXPECT_EQ(last_entry_not_above(index, 4), nullptr);
}

TEST(PredicateLookups, CardinalityAndGuardIndexes) {
    // An entry holds cardinality, role, filler class, filler negated and predicate ID, and the
    // first four form the key. These two differ in the negation alone, with the plain filler
    // sorted first, so the lookup for {3, true} finds 8 only if the flag takes part in the
    // comparison.
    const CardinalityIndex cardinality = {{2, 1, 3, false, 7}, {2, 1, 3, true, 8}};
    EXPECT_EQ(object_at_least_predicate_id(cardinality, 2, 1, {3, true}).value(), 8u);
    // Cardinality 1 sorts below both entries although the role and filler asked for are larger, so
    // this is the miss below the first entry for a key of several fields.
    EXPECT_EQ(object_at_least_predicate_id(cardinality, 1, 9, {9, true}).error().message,
              "object at-least predicate index is incomplete");
    EXPECT_EQ(data_at_least_predicate_id({}, 1, 0, {0, false}).error().message,
              "data at-least predicate index is incomplete");
    // Filler 4 sorts after both entries with the same cardinality and role, so the search stops at
    // an entry that must then be rejected as unequal.
    EXPECT_EQ(annotated_equality_predicate_id(cardinality, 2, 1, {4, false}).error().message,
              "annotated-equality predicate index is incomplete");

    // Guards are keyed by the digest of their axiom and then by the member's position, followed by
    // the predicate ID. The three entries share a digest, so the position decides: position 2
    // gives predicate 3, and position 3 is one past the last member.
    const DisjointGuardIndex guards = {{digest_of(3), 0, 1}, {digest_of(3), 1, 2}, {digest_of(3), 2, 3}};
    EXPECT_EQ(disjoint_guard_predicate_id(guards, digest_of(3), 2).value(), 3u);
    EXPECT_EQ(disjoint_guard_predicate_id(guards, digest_of(3), 3).error().message,
              "disjoint-guard predicate index is incomplete");
    EXPECT_FALSE(disjoint_guard_predicate_id(guards, digest_of(2), 0).ok());

    // Plain and negated classes live in two separate indexes, and the flag chooses between them.
    // Class 4 is present only as negated, so asking for the plain form must fail and must not fall
    // back to the other index.
    const PredicateIndex negated = {{4, 1}};
    EXPECT_EQ(class_predicate_id({}, negated, 4, true).value(), 1u);
    EXPECT_EQ(class_predicate_id({}, negated, 4, false).error().message, "named-class predicate index is incomplete");
}

// ---- Provenance ---------------------------------------------------------------

struct ProvenanceLists {
    // One key list for each kind of item, created at full count and empty, so a test can fill list
    // 12 or 17 and leave the others alone.
    std::vector<std::vector<ProvenanceKey>> keys = std::vector<std::vector<ProvenanceKey>>(kProvenanceItemListCount);
    // Each view pairs a length with a callback that reads from `keys` by reference. The object has
    // to outlive the views, and its lists must not grow or shrink while they are in use. The
    // capture of `list` is sound after the loop step ends, because it refers to the vector inside
    // `keys` and not to a loop-local copy.
    std::vector<ProvenanceItemList> views() const {
        std::vector<ProvenanceItemList> out;
        for (const auto& list : keys)
            out.push_back({list.size(), [&list](size_t i) { return ProvenanceKeyRef{list[i].digests, list[i].generated}; }});
        return out;
    }
};

TEST(ProvenanceTable, BuiltInKeyAloneWhenThereAreNoItems) {
    ProvenanceLists lists;
    auto b = budget();
    auto table = build_named_class_provenance(lists.views(), b);
    ASSERT_TRUE(table.ok());
    // The table is never empty: the built-in key is added by the builder itself, marked as
    // generated. With no items it is the only entry and so gets ID 0.
    ASSERT_EQ(table.value().entries.size(), 1u);
    EXPECT_EQ(table.value().entries[0].provenance_id, 0u);
    EXPECT_TRUE(table.value().entries[0].generated);
    EXPECT_EQ(table.value().entries[0].source_sha256[0],
              common::sha256_digest(std::string_view("tarnwick:clausification:builtins:v1")));
}

TEST(ProvenanceTable, KeysAreNumberedInKeyOrder) {
    ProvenanceLists lists;
    const Digest a = digest_of(1), c = digest_of(3);
    // Seven keys go in, six from the items and the built-in one, and five entries come out: [c]
    // false is listed twice, and the key in list 17 equals the built-in one. The lists are out of
    // order on purpose, so the numbering has to come from sorting.
    lists.keys[0] = {{{c}, true}, {{c}, false}, {{a, c}, false}};
    lists.keys[12] = {{{a}, false}, {{c}, false}};
    lists.keys[17] = {{{builtin_provenance_digest()}, true}};  // shares the built-in entry
    auto b = budget();
    auto built = build_named_class_provenance(lists.views(), b);
    ASSERT_TRUE(built.ok());
    const auto& t = built.value();
    ASSERT_EQ(t.entries.size(), 5u);
    auto id = [&](std::vector<Digest> d, bool g) { return provenance_id_for_key(t.entries, d, g); };
    // [a] < [a, c] < [c] false < [c] true; the built-in digest sorts by its bytes.
    EXPECT_LT(id({a}, false).value(), id({a, c}, false).value());
    EXPECT_LT(id({a, c}, false).value(), id({c}, false).value());
    // The two keys differ only in `generated`, and false sorts before true, so nothing can fall
    // between them and their IDs are neighbours.
    EXPECT_EQ(id({c}, true).value(), id({c}, false).value() + 1);
    EXPECT_TRUE(id({builtin_provenance_digest()}, true).ok());
    // The flag is part of the key: [a] was recorded as not generated, so asking for the generated
    // form is a miss.
    EXPECT_EQ(id({a}, true).error().message, "named-class provenance index is incomplete");
    // An entry's ID is its position in the table, so code that holds an ID can index `entries`
    // with it directly.
    for (size_t i = 0; i < t.entries.size(); ++i) EXPECT_EQ(t.entries[i].provenance_id, i);
}

// Keys built to collide: many share their leading eight bytes (so their
// hash slots), differ only late in a digest, in a later digest, in length
// or in `generated`, and repeat across lists. Every key the table holds is
// found at its own position through the index, as bisection finds it, and
// keys it does not hold are refused.
TEST(ProvenanceTable, IndexFindsEveryKeyAmongCollisions) {
    // The fixed seed keeps the key set the same from run to run, and plain remainders are used
    // because the standard library's distributions may give different values on different
    // platforms.
    std::mt19937 random(11);
    // `lead` fills the digest and `last` changes the final byte only. With three values of `lead`,
    // hundreds of keys share three possible beginnings, and a comparison has to reach byte 31 to
    // tell many of them apart.
    auto digest = [&](uint8_t lead, uint8_t last) {
        Digest d{};
        d.fill(lead);
        d[31] = last;
        return d;
    };
    ProvenanceLists lists;
    std::vector<ProvenanceKey> absent;
    for (int i = 0; i < 600; ++i) {
        const uint8_t lead = static_cast<uint8_t>(random() % 3);
        const uint8_t last = static_cast<uint8_t>(random() % 40);
        std::vector<Digest> digests{digest(lead, last)};
        // Adds up to two more digests with the same lead, so some keys are a prefix of others and
        // differ from them in length alone.
        for (size_t more = random() % 3; more > 0; --more) digests.push_back(digest(lead, static_cast<uint8_t>(random() % 5)));
        const bool generated = random() % 2 == 0;
        // Every tenth key is held back: 60 of the 600 go to `absent` and 540 are pushed. In the
        // pushed keys byte 17 equals the lead, which is 0, 1 or 2, so a key with 0xEE there cannot
        // be one of them.
        if (i % 10 == 9) {
            digests.back()[17] = 0xEE;  // never pushed: a near miss of some key
            absent.push_back({digests, generated});
            continue;
        }
        lists.keys[random() % kProvenanceItemListCount].push_back({digests, generated});
    }
    auto b = budget();
    auto built = build_named_class_provenance(lists.views(), b);
    ASSERT_TRUE(built.ok()) << built.error().message;
    const NamedClassProvenanceTable& t = built.value();
    // Makes sure the random data left enough different keys after merging; with a handful of
    // entries the loops below would prove little.
    ASSERT_GT(t.entries.size(), 100u);
    ASSERT_FALSE(t.slots.empty());
    for (size_t i = 0; i < t.entries.size(); ++i) {
        const auto& e = t.entries[i];
        if (i > 0) {
            // Strictly ascending order shows two things: equal keys were merged, and the bisection
            // below works on a properly sorted range.
            ASSERT_TRUE(compare_provenance_keys(t.entries[i - 1].source_sha256, t.entries[i - 1].generated,
                                                e.source_sha256, e.generated) < 0);
        }
        // The type of the first argument chooses the method. The table goes through its hash
        // slots, while the bare span of entries is bisected; both have to arrive at position `i`.
        auto indexed = provenance_id_for_key(t, e.source_sha256, e.generated);
        auto bisected =
            provenance_id_for_key(std::span<const rules::ProvenanceEntry>(t.entries), e.source_sha256, e.generated);
        ASSERT_TRUE(indexed.ok() && bisected.ok());
        EXPECT_EQ(indexed.value(), i);
        EXPECT_EQ(bisected.value(), i);
    }
    // Goes back to the keys as they were supplied, repeats included, since the loop above only
    // asked for keys that the table already listed.
    for (const auto& list : lists.keys)
        for (const ProvenanceKey& k : list) EXPECT_TRUE(provenance_id_for_key(t, k.digests, k.generated).ok());
    for (const ProvenanceKey& k : absent) {
        auto missing = provenance_id_for_key(t, k.digests, k.generated);
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().message, "named-class provenance index is incomplete");
    }
}

// The identifiers handed to the items as the table is built are the ones
// their keys are found at, repeats and collisions included, and building
// them charges nothing more. An item read through its list takes its
// identifier by position; a record outside the list (a copy) is searched
// for by its key and gets the same identifier.
TEST(ProvenanceTable, ItemIdentifiersAreTheKeysPositions) {
    std::mt19937 random(23);
    // Stands in for the record types. The lookup by item is handed the record together with its
    // span and flag, and falls back on its `provenance` when the record is not in the span.
    struct Item {
        std::vector<Digest> provenance;
        bool generated = false;
    };
    std::vector<std::vector<Item>> items(kProvenanceItemListCount);
    ProvenanceLists lists;
    for (int i = 0; i < 500; ++i) {
        // Two fills and 25 values of byte 30 allow at most 50 different first digests for 500
        // items, so many items share them. Fill 0 and 1 also appear in the optional second digest,
        // which takes fills 0 to 3.
        Digest d{};
        d.fill(static_cast<uint8_t>(random() % 2));
        d[30] = static_cast<uint8_t>(random() % 25);
        std::vector<Digest> digests{d};
        if (random() % 3 == 0) digests.push_back(digest_of(static_cast<uint8_t>(random() % 4)));
        const bool generated = random() % 2 == 0;
        const size_t list = random() % kProvenanceItemListCount;
        // Both containers are filled in step, so item `i` of a list and key `i` of the same list
        // describe one record. The identifiers are handed back by position, and the checks below
        // depend on this pairing.
        items[list].push_back({digests, generated});
        lists.keys[list].push_back({digests, generated});
    }
    items[17].push_back({{builtin_provenance_digest()}, true});  // the built-in key's own entry
    lists.keys[17].push_back({{builtin_provenance_digest()}, true});

    // The same input is built twice, first without and then with the identifier output. Separate
    // budgets make it possible to show that asking for the identifiers changes neither the entries
    // nor the charges.
    auto plain = budget();
    auto without = build_named_class_provenance(lists.views(), plain);
    ASSERT_TRUE(without.ok()) << without.error().message;
    ProvenanceItemIds ids;
    auto b = budget();
    auto built = build_named_class_provenance(lists.views(), b, &ids);
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built.value().entries, without.value().entries);
    EXPECT_EQ(b.work, plain.work);
    EXPECT_EQ(b.owned, plain.owned);

    const NamedClassProvenanceTable& t = built.value();
    // `by_key` knows the table only and has to search, so it serves as the reference. `by_item`
    // also has the identifiers and can answer by position.
    const ProvenanceLookup by_key(t);
    const ProvenanceLookup by_item(t, ids);
    for (size_t l = 0; l < kProvenanceItemListCount; ++l) {
        ASSERT_EQ(ids.lists[l].size(), items[l].size());
        const std::span<const Item> records(items[l]);
        for (size_t i = 0; i < records.size(); ++i) {
            // This has to be a reference to the element in `records`. Taken by value it would be a
            // copy outside the span, and the read below would take the search path and leave the
            // path by position untested.
            const Item& item = records[i];
            auto searched = provenance_id_for_key(by_key, item.provenance, item.generated);
            ASSERT_TRUE(searched.ok());
            EXPECT_EQ(ids.lists[l][i], searched.value()) << "list " << l << " item " << i;
            auto read = provenance_id_for_item(by_item, static_cast<ProvenanceList>(l), records, item, item.generated);
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(read.value(), searched.value());
            // Equal in content but stored outside the span, so its position cannot be used and the
            // key has to be searched for.
            const Item copy = item;
            auto copied = provenance_id_for_item(by_item, static_cast<ProvenanceList>(l), records, copy, copy.generated);
            ASSERT_TRUE(copied.ok());
            EXPECT_EQ(copied.value(), searched.value());
        }
    }
    // A key the table never saw is refused on the search path.
    const Item stranger{{digest_of(99)}, false};
    // No item has a digest filled with 99, since the fills used above stop at 3. The stranger lies
    // outside the span too, so the call must end in an error and not in the identifier of some
    // neighbour.
    auto refused = provenance_id_for_item(by_item, ProvenanceList::edges, std::span<const Item>(items[0]), stranger, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "named-class provenance index is incomplete");
}

TEST(ProvenanceTable, IdentifiersAreCheckedPositions) {
    // The position comes in as 64 bits and the identifier is 32 bits. The largest u32 still passes
    // and 2^32 is the first value refused, as a resource limit and not as an invariant error,
    // instead of being cut down to 0.
    EXPECT_EQ(identifier_at_position(0xFFFFFFFFu, "named-class predicate").value(), 0xFFFFFFFFu);
    auto beyond = identifier_at_position(uint64_t{1} << 32, "named-class predicate");
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().message, "named-class predicate ID exceeds u32");
    EXPECT_EQ(beyond.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
}

TEST(ProvenanceTable, ChargesEveryKeyAndEntry) {
    // The built-in key: 32 for its slot and 32 for its digest when pushed,
    // then 32 for its entry and 32 for the entry's digest; and the lookup
    // index, 4 bytes a slot, at least two slots a key in a power of two.
    ProvenanceLists lists;
    auto b = budget();
    ASSERT_TRUE(build_named_class_provenance(lists.views(), b).ok());
    // One key needs at least two slots, and two is already a power of two, so the index takes 8
    // bytes and the total is 136.
    EXPECT_EQ(b.owned, 128u + 2 * 4);
    // Two same-individual sources cost their count in work before their
    // keys, then the sort of three keys: 2 + 3 * 2.
    lists.keys[17] = {{{digest_of(1)}, false}, {{digest_of(2), digest_of(3)}, false}};
    auto c = budget();
    ASSERT_TRUE(build_named_class_provenance(lists.views(), c).ok());
    // The expected sum is 8: 2 for the two sources, and 6 for sorting three keys, the built-in one
    // included.
    EXPECT_EQ(c.work, 2u + 6u);
    // The first key costs 32 + 32 = 64 and the second, with two digests, 32 + 64 = 96. Both are
    // charged once as keys and once as entries. Three keys need at least six slots, rounded up to
    // eight, so the total is 128 + 160 + 160 + 32 = 480.
    EXPECT_EQ(c.owned, 128u + (64 + 96) + (64 + 96) + 8 * 4);
    NamedClassLimits tight;
    // One byte below the exact need. Together with the sum above this shows that the limit applies
    // to the running total, and that the charge which passes it stops the build.
    tight.owned_bytes = c.owned - 1;
    NamedClassBudget t(tight);
    EXPECT_EQ(build_named_class_provenance(lists.views(), t).error().message,
              "named-class compilation exceeds its owned-byte limit");
}

TEST(ProvenanceTable, CountLimitAdmitsItsValue) {
    ProvenanceLists lists;
    // Two items and the built-in key make three entries, so a limit of 3 is just met and 2 is
    // passed by one. The built-in entry counts against the limit like the others.
    lists.keys[3] = {{{digest_of(1)}, false}, {{digest_of(2)}, false}};
    for (uint64_t limit : {3u, 2u}) {
        NamedClassLimits limits;
        limits.provenance_count = limit;
        NamedClassBudget b(limits);
        auto built = build_named_class_provenance(lists.views(), b);
        if (limit == 3) {
            EXPECT_TRUE(built.ok());
        } else {
            ASSERT_FALSE(built.ok());
            EXPECT_EQ(built.error().message, "named-class provenance count exceeds its limit");
        }
    }
}

// ---- Registry ---------------------------------------------------------------------

constexpr uint32_t kThing = 0;
constexpr uint32_t kNothing = 1;
// Data ranges are numbered apart from classes, so sharing the value 0 with `kThing` is no clash.
constexpr uint32_t kLiteral = 0;

// Holds the records for one registry build. The lists left empty stay out of the program, so a
// test fills in only what it is about. Calls use `inputs()` while the object is still alive, and
// that should stay so even where a temporary is passed.
struct Items {
    std::vector<ObjectNominalBinding> bindings;
    std::vector<NamedClassEdgeRecord> edges;
    std::vector<DisjointClassesRecord> disjoint;
    std::vector<ObjectPropertyConstraintRecord> object_constraints;
    std::vector<DataQuantifierConstraintRecord> data_constraints;
    std::vector<DataPropertyRangeRecord> ranges;
    std::vector<ClassAssertionRecord> assertions;
    std::vector<ObjectPropertyAssertionRecord> role_assertions;
    std::vector<HasKeyRecord> has_keys;
    bool individuals = false;

    NamedClassPredicateInputs inputs() const {
        NamedClassPredicateInputs in;
        in.bindings = bindings;
        in.items.edges = edges;
        in.items.disjoint_classes = disjoint;
        in.items.object_property_constraints = object_constraints;
        in.items.data_quantifier_constraints = data_constraints;
        in.items.data_property_ranges = ranges;
        in.items.class_assertions = assertions;
        in.items.object_property_assertions = role_assertions;
        in.items.has_keys = has_keys;
        in.thing_symbol = kThing;
        in.nothing_symbol = kNothing;
        in.universal_data_range = kLiteral;
        in.has_individuals = individuals;
        // One switch sets both flags, so the tests run with both or with neither.
        in.has_named_individuals = individuals;
        return in;
    }
};

// For tests that do not look at the charges; those that do call the builder directly with a budget
// they can read afterwards.
EncodedResult<NamedClassPredicateRegistry> build(const Items& items) {
    auto b = budget();
    return build_named_class_predicates(items.inputs(), b);
}

// Every record checks and renders in strictly ascending descriptor order,
// and every index entry points at a record of its kind.
void expect_consistent(const NamedClassPredicateRegistry& reg) {
    std::string previous;
    for (size_t i = 0; i < reg.predicates.size(); ++i) {
        // IDs have to equal positions, because fillers and index entries are followed by plain
        // indexing into `predicates`.
        EXPECT_EQ(reg.predicates[i].predicate_id, i);
        auto b = budget();
        std::string text;
        // Positive role predicates are rendered straight from kind and role, and so need `role_id`
        // to be set. All other kinds go through the check, which returns the text when the record
        // is well formed.
        if (reg.predicates[i].kind == PredicateKind::object_role || reg.predicates[i].kind == PredicateKind::data_role)
            text = role_predicate_descriptor(reg.predicates[i].kind, *reg.predicates[i].role_id);
        else {
            auto checked = check_named_class_predicate(reg.predicates[i], reg.predicates, b);
            ASSERT_TRUE(checked.ok()) << checked.error().message;
            text = checked.value();
        }
        if (i) {
            // The comparison is strict, so it rules out duplicates as well as disorder: two
            // records with the same text would fail here.
            EXPECT_LT(previous, text);
        }
        previous = text;
    }
    // Follows each index entry to its record and compares the number stored there with the key. An
    // entry that points at a neighbouring record would show up here even if the index itself is
    // sorted.
    for (const auto& e : reg.class_predicates) EXPECT_EQ(reg.predicates[e.predicate].symbol_id, e.key);
    for (const auto& e : reg.object_role_predicates) EXPECT_EQ(reg.predicates[e.predicate].role_id, e.key);
    auto b = budget();
    // The sizes are 8 object roles and 4 data roles, with data role 3 as the bottom one. The tests
    // that call this function keep object roles below 8 and data properties below 4; a new caller
    // with larger numbers has to raise them.
    EXPECT_TRUE(build_scalar_role_predicates(reg.predicates, 8, 4, 3, b).ok());
}

size_t count_kind(const NamedClassPredicateRegistry& reg, PredicateKind kind) {
    return std::count_if(reg.predicates.begin(), reg.predicates.end(),
                         [&](const rules::Predicate& p) { return p.kind == kind; });
}

TEST(PredicateRegistry, EmptyProgramHasOnlyNothing) {
    auto reg = build(Items{});
    ASSERT_TRUE(reg.ok()) << reg.error().message;
    // The owl:Nothing concept is there even without records. owl:Thing is added on demand, so
    // looking it up is a miss here, and it appears once the program has individuals.
    ASSERT_EQ(reg.value().predicates.size(), 1u);
    EXPECT_EQ(reg.value().predicates[0].kind, PredicateKind::concept_);
    EXPECT_EQ(reg.value().predicates[0].symbol_id, kNothing);
    EXPECT_EQ(named_class_predicate_id(reg.value().class_predicates, kThing).error().message,
              "named-class predicate index is incomplete");
    Items with_individuals;
    with_individuals.individuals = true;
    auto reg2 = build(with_individuals);
    ASSERT_TRUE(reg2.ok());
    EXPECT_TRUE(named_class_predicate_id(reg2.value().class_predicates, kThing).ok());
    EXPECT_TRUE(reg2.value().named_individual_predicate.has_value());
}

TEST(PredicateRegistry, ChargesAsStatedForTheSmallestProgram) {
    // One owl:Nothing class pushed (4), its pending predicate (88 + text),
    // the two pending indexes (12 each), the record (209) and the three
    // cardinality indexes (20 each); work: the sorts of the class list, the
    // pending list and the class pending index, one item each.
    auto b = budget();
    ASSERT_TRUE(build_named_class_predicates(Items{}.inputs(), b).ok());
    // The text of the owl:Nothing concept is 144 bytes long, so the sum is 4 + 88 + 144 + 24 + 209
    // + 60 = 529. A change to what the builder stores or how it charges has to be carried over to
    // this line.
    EXPECT_EQ(b.owned, 4 + 88 + nominal_descriptor_by_class({}, kNothing, false).size() + 24 + 209 + 60);
    EXPECT_EQ(b.work, 3u);
    NamedClassLimits tight;
    tight.owned_bytes = b.owned - 1;
    NamedClassBudget t(tight);
    EXPECT_EQ(build_named_class_predicates(Items{}.inputs(), t).error().message,
              "named-class compilation exceeds its owned-byte limit");
    NamedClassLimits none;
    // Zero cannot be met by any program, since the owl:Nothing predicate is always counted.
    none.predicate_count = 0;
    NamedClassBudget n(none);
    EXPECT_EQ(build_named_class_predicates(Items{}.inputs(), n).error().message,
              "named-class predicate count exceeds its limit");
}

TEST(PredicateRegistry, BoundClassOccurringNegatedGetsBothNominals) {
    Items items;
    // Binds class 5 to individuals 2 and 3. The edge below runs from the negation of class 5 to
    // class 6, so the plain form of class 5 occurs in no record and still has to be registered.
    items.bindings = {{5, {2, 3}}};
    items.edges = {{{{5, true}, {6, false}, false}, {digest_of(1)}}};
    auto reg = build(items);
    ASSERT_TRUE(reg.ok()) << reg.error().message;
    expect_consistent(reg.value());
    EXPECT_EQ(count_kind(reg.value(), PredicateKind::nominal), 1u);
    EXPECT_EQ(count_kind(reg.value(), PredicateKind::negated_nominal), 1u);
    EXPECT_TRUE(reg.value().object_inequality_predicate.has_value());
    EXPECT_TRUE(reg.value().object_equality_predicate.has_value());
    // Looks up the plain form, which comes from the binding, and checks that it carries the bound
    // individuals as its annotation.
    const auto& nominal = reg.value().predicates[class_predicate_id(reg.value(), {5, false}).value()];
    EXPECT_EQ(nominal.annotation, (std::vector<uint32_t>{2, 3}));
    // A negated literal brings in owl:Thing.
    EXPECT_TRUE(named_class_predicate_id(reg.value().class_predicates, kThing).ok());
}

// Builds a constraint on class 6, by default over role 2 with filler class 7. `n` is the
// cardinality, left empty for the kinds that have none. The digest is made from the kind, so
// constraints of different kinds have different provenance.
ObjectPropertyConstraintRecord object_constraint(ObjectConstraintKind kind, std::optional<uint32_t> n,
                                                 uint32_t role = 2, ClassOperand filler = {7, false}) {
    ObjectPropertyConstraint c;
    c.kind = kind;
    c.role = role;
    c.subject = {6, false};
    c.filler = filler;
    c.cardinality = n;
    return {c, {digest_of(static_cast<uint8_t>(kind))}};
}

TEST(PredicateRegistry, CardinalityPredicatesFromConstraints) {
    Items items;
    items.object_constraints = {object_constraint(ObjectConstraintKind::some_positive, std::nullopt),
                                object_constraint(ObjectConstraintKind::some_positive, std::nullopt, 2, {7, false}),
                                object_constraint(ObjectConstraintKind::at_most_negative, 3),
                                object_constraint(ObjectConstraintKind::at_most_positive, 2, 1, {7, true})};
    auto reg = build(items);
    ASSERT_TRUE(reg.ok()) << reg.error().message;
    expect_consistent(reg.value());
    const auto& r = reg.value();
    // Four constraints give two at-least predicates. The two `some_positive` ones are equal and
    // share one, the negative at-most gives the other, and the positive at-most yields an
    // annotated equality instead.
    EXPECT_EQ(count_kind(r, PredicateKind::at_least_object), 2u);
    // A negative at-most 3 is expressed through its opposite, at least 4, so the lookup asks for 4
    // and the number 3 appears in no at-least predicate.
    const uint32_t four = object_at_least_predicate_id(r.object_at_least_predicates, 4, 2, {7, false}).value();
    EXPECT_EQ(r.predicates[four].cardinality, 4u);
    EXPECT_EQ(r.predicates[*r.predicates[four].filler_predicate_id].symbol_id, 7u);
    const uint32_t eq = annotated_equality_predicate_id(r.annotated_equality_predicates, 2, 1, {7, true}).value();
    // The constraint had the negated class 7 as filler, and class 7 is not bound to individuals,
    // so its filler predicate is a negated concept and not a negated nominal.
    EXPECT_EQ(r.predicates[*r.predicates[eq].filler_predicate_id].kind, PredicateKind::negated_concept);
    EXPECT_TRUE(r.ordering_guard_predicate.has_value());
    EXPECT_TRUE(r.object_inequality_predicate.has_value());

    Items overflow;
    // The largest u32 plus one does not fit. The build has to report this, since a wrapped value
    // of 0 would describe a different predicate.
    overflow.object_constraints = {object_constraint(ObjectConstraintKind::at_most_negative, 0xFFFFFFFFu)};
    EXPECT_EQ(build(overflow).error().message, "object-maximum antecedent cardinality overflowed");
    Items zero;
    // An at-most of zero says the same as a universal restriction, and the builder expects to
    // receive it in that form. Meeting the zero here is an error.
    zero.object_constraints = {object_constraint(ObjectConstraintKind::at_most_positive, 0)};
    EXPECT_EQ(build(zero).error().message,
              "zero object at-most constraint did not normalize to a universal restriction");
}

TEST(PredicateRegistry, DisjointGuardsAndNegatedRanges) {
    Items items;
    // One disjointness over three members, the last of them negated. Each member gets its own
    // guard, told apart by its position, while all three carry the axiom's digest as their key.
    items.disjoint = {{{{{2, false}, {3, false}, {4, true}}, digest_of(0xcd)}, {digest_of(1)}}};
    DataQuantifierConstraint dq;
    dq.kind = DataConstraintKind::some_positive;
    dq.property = 1;
    dq.subject = {2, false};
    dq.filler = {5, true};
    items.data_constraints = {{dq, {digest_of(2)}}};
    auto reg = build(items);
    ASSERT_TRUE(reg.ok()) << reg.error().message;
    expect_consistent(reg.value());
    const auto& r = reg.value();
    ASSERT_EQ(r.disjoint_guard_predicates.size(), 3u);
    for (uint32_t p = 0; p < 3; ++p) {
        const auto& guard = r.predicates[disjoint_guard_predicate_id(r.disjoint_guard_predicates, digest_of(0xcd), p).value()];
        EXPECT_EQ(guard.annotation, std::vector<uint32_t>{p});
        EXPECT_EQ(guard.internal_key, common::hex_lower(digest_of(0xcd)));
    }
    EXPECT_TRUE(data_range_predicate_id(r, {kLiteral, false}).ok());
    EXPECT_TRUE(data_range_predicate_id(r, {5, true}).ok());
    // The constraint is an existential one and has no cardinality; it is registered as an at-least
    // with cardinality 1.
    EXPECT_TRUE(data_at_least_predicate_id(r.data_at_least_predicates, 1, 1, {5, true}).ok());
    // Descriptors with an annotation come first: "[0" of the first guard,
    // then "[1" (the second guard and the data at-least over property 1).
    EXPECT_EQ(r.predicates[0].kind, PredicateKind::disjoint_guard);
    // The three guards and the data at-least make four annotated descriptors. They come before the
    // others because a digit sorts below the closing bracket, so `[0`, `[1` and `[2` all precede
    // `[]`. Record 4 is therefore the first with an empty annotation.
    for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(r.predicates[i].annotation.empty()) << i;
    EXPECT_TRUE(r.predicates[4].annotation.empty());
}

TEST(PredicateRegistry, RandomRecordsGiveConsistentRegistries) {
    std::mt19937 rng(34);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int round = 0; round < 200; ++round) {
        Items items;
        items.individuals = pick(2);
        // Binds about a quarter of classes 2 to 11; 0 and 1 are left out as owl:Thing and
        // owl:Nothing. The first individual is 0 to 2 and the second 3 to 5, so each pair is
        // ascending and free of repeats.
        for (uint32_t c = 2; c < 12; ++c)
            if (pick(4) == 0) items.bindings.push_back({c, {pick(3), 3 + pick(3)}});
        auto literal = [&] { return ClassOperand{pick(12), pick(3) == 0}; };
        for (int i = pick(5); i > 0; --i) items.edges.push_back({{literal(), literal(), false}, {digest_of(1)}});
        for (int i = pick(4); i > 0; --i) {
            // Draws from twelve consecutive kinds. The next statement also relies on their order,
            // so adding or moving an enumerator means changing both.
            const auto kind = static_cast<ObjectConstraintKind>(pick(12));
            std::optional<uint32_t> n;
            // Kinds before the at-least ones get no cardinality. At-least kinds get 2 to 13 and
            // the kinds after them 1 to 12, which avoids both refusals tested above: zero, and a
            // maximum whose successor overflows.
            if (kind >= ObjectConstraintKind::at_least_negative) n = kind <= ObjectConstraintKind::at_least_positive
                                                                        ? 2 + pick(12)
                                                                        : 1 + pick(12);
            auto c = object_constraint(kind, n, pick(8), literal());
            // The helper always uses class 6 as the subject, so it is replaced here to vary that
            // side too.
            c.content.subject = literal();
            items.object_constraints.push_back(c);
        }
        for (int i = pick(3); i > 0; --i)
            items.role_assertions.push_back({{pick(8), pick(5), pick(5)}, {digest_of(4)}});
        for (int i = pick(2); i > 0; --i) {
            std::vector<ClassOperand> members = {literal(), literal()};
            items.disjoint.push_back({{members, digest_of(static_cast<uint8_t>(pick(200)))}, {digest_of(3)}});
        }
        auto reg = build(items);
        ASSERT_TRUE(reg.ok()) << reg.error().message;
        expect_consistent(reg.value());
        // Identifiers come from descriptor order, not from the order the
        // records arrive in.
        Items shuffled = items;
        // Four record lists are reordered. The bindings stay as they are, built in ascending class
        // order by the loop above.
        std::shuffle(shuffled.edges.begin(), shuffled.edges.end(), rng);
        std::shuffle(shuffled.object_constraints.begin(), shuffled.object_constraints.end(), rng);
        std::shuffle(shuffled.role_assertions.begin(), shuffled.role_assertions.end(), rng);
        std::shuffle(shuffled.disjoint.begin(), shuffled.disjoint.end(), rng);
        auto again = build(shuffled);
        ASSERT_TRUE(again.ok());
        // Compares the whole registries, indexes included, so an index that kept the arrival order
        // would be noticed even if the predicates agree.
        EXPECT_TRUE(again.value() == reg.value());
        // Both ends of each edge have to be found in the form in which they occur, plain or
        // negated.
        for (const auto& e : items.edges) {
            EXPECT_TRUE(class_predicate_id(reg.value(), e.content.sub).ok());
            EXPECT_TRUE(class_predicate_id(reg.value(), e.content.super).ok());
        }
    }
}

// ---- Scalar role order ---------------------------------------------------------------

TEST(ScalarRolePredicates, PositionsAmongEveryRoleDescriptor) {
    auto b = budget();
    // The numbers are 3 object roles, 2 data roles and 1 as the bottom data role. The result has
    // one position for each predicate passed in, so without predicates it is empty although roles
    // exist.
    auto empty = build_scalar_role_predicates({}, 3, 2, 1, b);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());

    // Only the owl:Nothing concept, with R object roles: after the R object
    // roles and the bottom data role.
    for (uint32_t roles : {0u, 1u, 5u, 12u}) {
        std::vector<rules::Predicate> predicates = {predicate(0, PredicateKind::concept_, {ProgramSort::object})};
        predicates[0].symbol_id = kNothing;
        auto order = build_scalar_role_predicates(predicates, roles, 1, 0, b);
        ASSERT_TRUE(order.ok());
        // All annotations are empty here, so the sorts decide. A role's list goes on with a comma
        // after "object" where the concept's list closes with a bracket, and the comma sorts
        // first. With 5 roles the concept follows six role descriptors, at position 6.
        EXPECT_EQ(order.value()[0], roles + 1);
    }

    std::vector<rules::Predicate> twice = {predicate(0, PredicateKind::object_role, {ProgramSort::object, ProgramSort::object}),
                                           predicate(1, PredicateKind::object_role, {ProgramSort::object, ProgramSort::object})};
    // Gives both records role 1. A role can have only one position in the order, so a second
    // predicate for it is refused.
    twice[0].role_id = twice[1].role_id = 1;
    EXPECT_EQ(build_scalar_role_predicates(twice, 3, 1, 0, b).error().message,
              "named object-role predicate ID is duplicated");
    // Two data roles have the IDs 0 and 1, so 2 is the first value outside.
    EXPECT_EQ(build_scalar_role_predicates({}, 3, 2, 2, b).error().message,
              "scalar bottom data-role ID is outside its domain");
}

TEST(ScalarRolePredicates, RegistryPredicatesKeepTheirOrder) {
    Items items;
    items.bindings = {{3, {1}}};
    items.edges = {{{{3, true}, {4, false}, false}, {digest_of(1)}}};
    // Role 10 is used next to roles 1 and 2 because numbers inside descriptors are compared as
    // text, where 10 comes before 2. A numeric comparison would pass with single digits and go
    // wrong here.
    items.object_constraints = {object_constraint(ObjectConstraintKind::at_most_positive, 3, 1),
                                object_constraint(ObjectConstraintKind::some_positive, std::nullopt, 10)};
    items.role_assertions = {{{2, 0, 1}, {digest_of(2)}}};
    auto reg = build(items);
    ASSERT_TRUE(reg.ok());
    auto b = budget();
    // There are 12 object roles, enough to include role 10, so the order also counts roles for
    // which the registry has no predicate.
    auto order = build_scalar_role_predicates(reg.value().predicates, 12, 3, 2, b);
    ASSERT_TRUE(order.ok()) << order.error().message;
    // Registry identifiers follow descriptor bytes, so their positions in
    // the wider descriptor order must increase with them.
    for (size_t i = 1; i < order.value().size(); ++i) EXPECT_LT(order.value()[i - 1], order.value()[i]);
}

// The registry hands its descriptors to the scalar order instead of having
// every record checked and rendered again: the texts must be the checked
// texts, and the order and every charge the same as the checking road's
// (the charges are part of the program's fingerprinted counters).
TEST(ScalarRolePredicates, RegistryDescriptorsGiveTheCheckedOrderAtTheSameCharges) {
    // Four small programs that differ in the predicates they bring in: nominals and a role
    // assertion, at-least and at-most constraints, disjoint guards with a data at-least, and class
    // assertions with individuals.
    std::vector<Items> table(4);
    table[0].bindings = {{3, {1}}};
    table[0].edges = {{{{3, true}, {4, false}, false}, {digest_of(1)}}};
    table[0].object_constraints = {object_constraint(ObjectConstraintKind::at_most_positive, 3, 1),
                                   object_constraint(ObjectConstraintKind::some_positive, std::nullopt, 10)};
    table[0].role_assertions = {{{2, 0, 1}, {digest_of(2)}}};
    table[1].object_constraints = {object_constraint(ObjectConstraintKind::some_positive, std::nullopt),
                                   object_constraint(ObjectConstraintKind::at_most_negative, 3, 11, {7, true}),
                                   object_constraint(ObjectConstraintKind::at_most_positive, 2, 1, {7, true})};
    table[2].disjoint = {{{{{2, false}, {3, false}, {4, true}}, digest_of(0xcd)}, {digest_of(1)}}};
    DataQuantifierConstraint dq;
    dq.kind = DataConstraintKind::at_least_positive;
    dq.property = 1;
    dq.subject = {2, false};
    dq.filler = {5, true};
    dq.cardinality = 3;
    table[2].data_constraints = {{dq, {digest_of(2)}}};
    table[3].individuals = true;
    table[3].assertions = {{{10, 12, false}, {digest_of(3)}}, {{100, 2, true}, {digest_of(4)}}};
    for (size_t c = 0; c < table.size(); ++c) {
        SCOPED_TRACE(c);
        auto b = budget();
        PredicateDescriptorTexts texts;
        auto reg = build_named_class_predicates(table[c].inputs(), b, &texts);
        ASSERT_TRUE(reg.ok()) << reg.error().message;
        const auto& predicates = reg.value().predicates;
        ASSERT_EQ(texts.spans.size(), predicates.size());
        // The views only borrow the characters held by `texts`, so `texts` has to stay alive and
        // unchanged until the last use of `views` below.
        std::vector<std::string_view> views;
        for (size_t i = 0; i < predicates.size(); ++i) {
            views.push_back(texts.at(i));
            const rules::Predicate& p = predicates[i];
            // The check charges for its work, so it gets a budget that nobody reads.
            auto scratch = budget();
            // Renders the text anew from the record, independently of what the builder handed out,
            // so a text stored under the wrong number is noticed.
            const std::string expected =
                p.kind == PredicateKind::object_role || p.kind == PredicateKind::data_role
                    ? role_predicate_descriptor(p.kind, *p.role_id)
                    : check_named_class_predicate(p, predicates, scratch).value();
            EXPECT_EQ(views.back(), expected) << i;
        }
        auto checked_budget = budget(), given_budget = budget();
        auto checked = build_scalar_role_predicates(predicates, 12, 3, 2, checked_budget);
        auto given = build_scalar_role_predicates(predicates, 12, 3, 2, given_budget, views);
        ASSERT_TRUE(checked.ok()) << checked.error().message;
        ASSERT_TRUE(given.ok()) << given.error().message;
        EXPECT_EQ(given.value(), checked.value());
        // Taking the texts as given saves the rendering but must still charge for it as if it had
        // been done. Dropping the charge as an optimisation would break this comparison.
        EXPECT_EQ(given_budget.work, checked_budget.work);
        EXPECT_EQ(given_budget.owned, checked_budget.owned);
    }
    // Texts that are not one per record are refused, not read past.
    auto b = budget();
    std::vector<rules::Predicate> one = {predicate(0, PredicateKind::concept_, {ProgramSort::object})};
    one[0].symbol_id = kNothing;
    // One predicate and two texts. The counts are compared before the texts are used, so the
    // content of "a" and "b" plays no part.
    EXPECT_EQ(build_scalar_role_predicates(one, 1, 1, 0, b, std::vector<std::string_view>{"a", "b"}).error().message,
              "scalar predicate descriptors do not match the registry");
}

TEST(ScalarRolePredicates, DecimalTextOrderAndRoleKeys) {
    std::vector<uint32_t> ids = {9, 100, 10, 2, 1};
    // The comparison gives a negative, zero or positive result, hence the test against 0. Text
    // order puts a prefix first, so 10 and 100 come before 2.
    std::sort(ids.begin(), ids.end(),
              [](uint32_t a, uint32_t b) { return compare_ids_as_decimal_strings_named_class(a, b) < 0; });
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 10, 100, 2, 9}));

    roles::ObjectRoleSignature domain;
    // The domain knows the key "k" only, under role ID 0. The sources below list "k" and "j", so
    // source 0 can be matched by key, source 1 has no counterpart, and source 2 is past the end of
    // the list. The two failures have different messages.
    domain.symbols.values = {{"k", "object_property:k", 0, false, false}};
    auto b = budget();
    const rules::SymbolValue sources[] = {{"k", "", 0, false, false}, {"j", "", 1, false, false}};
    EXPECT_EQ(check_source_object_role(sources, domain, 0, b).value(), 0u);
    // Matching against a domain of one role costs one unit of work. It is read here, before the
    // failing calls share the same budget.
    EXPECT_EQ(b.work, 1u);
    EXPECT_EQ(check_source_object_role(sources, domain, 1, b).error().message, "object-property role key is absent");
    EXPECT_EQ(check_source_object_role(sources, domain, 2, b).error().message, "source object-role ID is dangling");
    // Passes the object-role symbols where data-property symbols are expected. The source ID 0 is
    // in range, so the refusal comes from the domain and not from the number.
    EXPECT_EQ(check_source_data_role(sources, domain.symbols, 0, b).error().message,
              "data-property domain received a non-data-property domain");
}

}  // namespace named_classes_predicates_test
}  // namespace tarnwick::encoded::named_classes::emission
