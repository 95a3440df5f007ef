// Object-role and data-property signatures: key bytes and their order (where
// LEB128 length bytes decide), the inverse map, built-ins, metadata
// conflicts, the checks a merge runs on its inputs, and the merge limits.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "common/sha256.hpp"
#include "encoded_roles_support.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_roles_signature_test {

// Each call returns a budget with fresh counters and limits far above what these tests charge, so
// that key building in the helpers does not run into a limit.
lib::CompileBudget roomy_budget() {
    return {.stage = &lib::kObjectRoleStage, .work_limit = UINT64_MAX - 1, .owned_byte_limit = UINT64_MAX - 1};
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned char so that the shift gives 0 to 15. As a negative char, a
    // byte such as 0x80 would index before the digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A seed holding only the given entity symbols, in key order.
symbols::EntitySeed seed_of(std::vector<rules::SymbolValue> entities) {
    // The compilers reject a seed whose keys are out of order or whose identifiers differ from
    // their positions, so both are set here. Duplicates are not removed; callers must pass
    // distinct keys.
    std::sort(entities.begin(), entities.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    for (size_t i = 0; i < entities.size(); ++i) entities[i].identifier = static_cast<uint32_t>(i);
    symbols::EntitySeed seed;
    seed.entity_symbols = {rules::SymbolDomainKind::entity, std::move(entities)};
    return seed;
}

// The same kind goes into key and display, so the two agree. Tests that need a mismatch overwrite
// the display afterwards. The two flags are the metadata that must match when equal keys are
// merged.
rules::SymbolValue entity_symbol(std::string_view kind, std::string_view iri, bool generated = false,
                                 bool query_local = false) {
    auto budget = roomy_budget();
    rules::SymbolValue v;
    v.key = *entity_key(kind, iri, budget, "test");
    v.display = std::string(kind) + ":" + std::string(iri);
    v.generated = generated;
    v.query_local = query_local;
    return v;
}

// The order is that of the domain, so the index of a display in the result is its symbol's
// position.
std::vector<std::string> displays(const rules::SymbolDomain& domain) {
    std::vector<std::string> out;
    for (const auto& v : domain.values) out.push_back(v.display);
    return out;
}

// The displays without the four built-ins.
std::vector<std::string> declared_displays(const rules::SymbolDomain& domain) {
    std::vector<std::string> out;
    for (const auto& v : domain.values)
        if (v.display.find("http://www.w3.org/2002/07/owl#") == std::string::npos) out.push_back(v.display);
    return out;
}

// The expected bytes are written out by hand, then checked a second time against the document
// writer, so the key functions and the writer cannot drift apart unnoticed.
TEST(RoleSignatureKeys, BytesOfNamedInverseAndBuiltinKeys) {
    auto budget = roomy_budget();
    auto key = object_role_key("abcdefg", budget);
    ASSERT_TRUE(key.ok());
    // 0f is the length 15 of "object_property" and 07 that of the IRI. The 0a before them is the
    // inner length: 01, 02, 07 and seven IRI bytes make 10.
    EXPECT_EQ(hex(*key), "02050f" + hex("object_property") + "010a010207" + hex("abcdefg"));
    // 3 bytes up to the kind, 15 for the kind, 5 up to the IRI and 7 for the IRI make 30. While
    // the lengths fit in one byte, an object-property key is thus 23 bytes plus its IRI.
    EXPECT_EQ(key->size(), 30u);
    auto inverse = inverse_object_role_key(*key, budget);
    // 1e is 30, the length of the wrapped key, so this inverse key takes 3 + 30 = 33 bytes. The
    // first byte 0a is above the 02 of named keys, which puts all inverses after them.
    EXPECT_EQ(hex(*inverse), "0a011e" + hex(*key));
    // Taking off the 23 fixed bytes leaves IRIs of 47 bytes for top and 50 for bottom.
    EXPECT_EQ(object_role_key(kTop, budget)->size(), 70u);
    EXPECT_EQ(object_role_key(kBottom, budget)->size(), 73u);
    // "data_property" is two letters shorter than "object_property", so the fixed part is 21
    // bytes: 21 + 45 = 66 and 21 + 48 = 69.
    EXPECT_EQ(data_property_key(kOwlTopDataProperty, budget)->size(), 66u);
    EXPECT_EQ(data_property_key(kOwlBottomDataProperty, budget)->size(), 69u);
    // Building a key charges exactly its length.
    lib::CompileBudget counted{.stage = &lib::kObjectRoleStage, .work_limit = 1000, .owned_byte_limit = 1000};
    auto k = object_role_key("abcdefg", counted);
    EXPECT_EQ(counted.owned_bytes, k->size());
    // The key is the canonical encoding of the Entity node the writer makes.
    DocumentWriter w;
    const uint32_t p = w.object_property("abcdefg");
    EXPECT_EQ(*key, std::string(w.canonical_bytes(p).begin(), w.canonical_bytes(p).end()));
    EXPECT_EQ(*inverse, std::string(w.canonical_bytes(w.object_inverse_of(p)).begin(),
                                    w.canonical_bytes(w.object_inverse_of(p)).end()));
}

// The built-ins are added even when the seed names no property. Top sorts before bottom because
// its IRI is shorter, which makes its inner length byte smaller.
TEST(RoleSignature, EmptySeedHasTheTwoBuiltins) {
    auto objects = compile_object_role_symbols(seed_of({}));
    ASSERT_TRUE(objects.ok()) << describe(objects);
    EXPECT_EQ(displays(objects->symbols), (std::vector<std::string>{"object_property:" + std::string(kTop),
                                                                     "object_property:" + std::string(kBottom)}));
    // Each built-in role is its own inverse, so no inverse symbols are added for them and the
    // signature holds two symbols, not four.
    EXPECT_EQ(objects->inverse_role_ids, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(objects->top_object_role_id, 0u);
    EXPECT_EQ(objects->bottom_object_role_id, 1u);
    auto data = compile_data_property_symbols(seed_of({}));
    ASSERT_TRUE(data.ok()) << describe(data);
    EXPECT_EQ(data->top_data_property_id, 0u);
    EXPECT_EQ(data->bottom_data_property_id, 1u);
}

// The charges of the smallest signatures, counted by hand from the charge
// rules: keys as built, displays, 56 bytes plus key and display per
// candidate, the sort, every lookup, the inverse map and pass.
TEST(RoleSignature, ChargesOfTheBuiltinsAlone) {
    // These are the key sizes checked in the key test above. They are written as numbers so that
    // the expected charges do not depend on the code under test.
    const uint64_t top_key = 70, bottom_key = 73;
    // 16 is the length of "object_property:", which gives displays of 16 + 47 = 63 and 16 + 50 =
    // 66 bytes.
    const uint64_t top_display = 16 + kTop.size(), bottom_display = 16 + kBottom.size();
    // Key and display count twice: once when built and once as part of the candidate. Top costs 70
    // + 63 + 56 + 70 + 63 = 322 and bottom 73 + 66 + 56 + 73 + 66 = 334, together 656.
    const uint64_t candidates = (top_key + top_display + 56 + top_key + top_display) +
                                (bottom_key + bottom_display + 56 + bottom_key + bottom_display);
    // Finding the ID of each built-in builds its key once more: 70 + 73 = 143.
    const uint64_t builtin_lookups = top_key + bottom_key;
    const uint64_t inverse_pass = 2 * top_key + 2 * bottom_key;  // forward key built, own key copied
    auto objects = compile_object_role_symbols(seed_of({}));
    ASSERT_TRUE(objects.ok());
    // The term 4 * 2 is the inverse map, four bytes for each of two roles. In all, 656 + 143 + 8 +
    // 286 = 1093 bytes.
    EXPECT_EQ(objects->owned_bytes_used, candidates + builtin_lookups + 4 * 2 + inverse_pass);
    // sort 2, two lookups among 2 of 2 units each, per symbol 1 + a lookup
    EXPECT_EQ(objects->work_used, 2u + 2 * 2 + 2 * (1 + 2));

    // 14 is the length of "data_property:", so the displays take 14 + 45 = 59 and 14 + 48 = 62
    // bytes.
    const uint64_t data_top = 66, data_bottom = 69;
    const uint64_t data_top_display = 14 + kOwlTopDataProperty.size(),
                   data_bottom_display = 14 + kOwlBottomDataProperty.size();
    auto data = compile_data_property_symbols(seed_of({entity_symbol("data_property", "http://x/d")}));
    ASSERT_TRUE(data.ok());
    // The key is measured on a budget of its own, apart from the counters that the signature
    // reports.
    auto budget = roomy_budget();
    const uint64_t d_key = data_property_key("http://x/d", budget)->size();
    const uint64_t d_display = 14 + 10;
    // the entity's comparison key and candidate; the built-ins; their lookups
    EXPECT_EQ(data->owned_bytes_used, d_key + 56 + d_key + d_display +
                                          (data_top + data_top_display + 56 + data_top + data_top_display) +
                                          (data_bottom + data_bottom_display + 56 + data_bottom + data_bottom_display) +
                                          data_top + data_bottom);
    // one entity scanned, sort of 3 (3 * 2), two lookups among 3 (3 each)
    EXPECT_EQ(data->work_used, 1u + 6 + 2 * 3);
}

TEST(RoleSignature, ShortNamedPropertyComesFirstAndItsInverseLast) {
    auto objects = compile_object_role_symbols(seed_of({entity_symbol("object_property", "http://x/p"),
                                                        entity_symbol("class", "http://x/p"),
                                                        entity_symbol("data_property", "http://x/p")}));
    ASSERT_TRUE(objects.ok()) << describe(objects);
    EXPECT_EQ(displays(objects->symbols),
              (std::vector<std::string>{"object_property:http://x/p", "object_property:" + std::string(kTop),
                                        "object_property:" + std::string(kBottom),
                                        "inverse_object_property:http://x/p"}));
    // Role 0 and its inverse 3 point at each other, while top at 1 and bottom at 2 point at
    // themselves.
    EXPECT_EQ(objects->inverse_role_ids, (std::vector<uint32_t>{3, 1, 2, 0}));
    auto data = compile_data_property_symbols(seed_of({entity_symbol("object_property", "http://x/p"),
                                                       entity_symbol("class", "http://x/p"),
                                                       entity_symbol("data_property", "http://x/p")}));
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(displays(data->symbols), (std::vector<std::string>{"data_property:http://x/p",
                                                                  "data_property:" + std::string(kOwlTopDataProperty),
                                                                  "data_property:" +
                                                                      std::string(kOwlBottomDataProperty)}));
}

TEST(RoleSignature, LengthBytesOrderLongIris) {
    // Named keys compare at the LEB128 of the inner length: one byte up to
    // 127, then 0x80|low, high; so 126 < 253 < 127 bytes.
    const std::string base = "http://x/";
    // n is the full length of the IRI and must not be below the 9 bytes of the base, or the
    // unsigned subtraction would wrap around.
    auto iri = [&](size_t n) { return base + std::string(n - base.size(), 'a'); };
    for (std::string_view kind : {"object_property", "data_property"}) {
        std::vector<rules::SymbolValue> entities = {entity_symbol(kind, iri(127)), entity_symbol(kind, iri(126)),
                                                    entity_symbol(kind, iri(253))};
        std::vector<std::string> names;
        if (kind == "object_property") {
            auto sig = compile_object_role_symbols(seed_of(entities));
            ASSERT_TRUE(sig.ok()) << describe(sig);
            // For object properties the list also holds the three inverses. They come after the
            // named roles, so the first three entries can be checked alike for both kinds.
            names = declared_displays(sig->symbols);
        } else {
            auto sig = compile_data_property_symbols(seed_of(entities));
            ASSERT_TRUE(sig.ok()) << describe(sig);
            names = declared_displays(sig->symbols);
        }
        const std::string prefix = std::string(kind) + ":";
        // The inner length is the IRI plus 3 bytes, or plus 4 once the IRI's own length needs two.
        // 126 gives 129, written 81 01; 253 gives 257, written 81 02; and 127 gives 130, written
        // 82 01. Byte order therefore puts 253 between the other two.
        EXPECT_EQ(names[0], prefix + iri(126)) << kind;
        EXPECT_EQ(names[1], prefix + iri(253)) << kind;
        EXPECT_EQ(names[2], prefix + iri(127)) << kind;
    }
}

TEST(RoleSignature, InverseKeysReverseTheOrderOfLongNamedKeys) {
    // IRIs of 106 and 231 bytes with a common prefix: named keys of 129 and
    // 256 bytes, whose inverse keys begin 0a 01 81 01 and 0a 01 80 02.
    const std::string shorter = "http://x/" + std::string(97, 'b');
    const std::string longer = shorter + std::string(125, 'c');
    // These assertions pin the lengths on which the example rests. An edit to the strings that
    // moved either length could leave the order unchanged and the test without its point.
    ASSERT_EQ(shorter.size(), 106u);
    ASSERT_EQ(longer.size(), 231u);
    auto sig = compile_object_role_symbols(
        seed_of({entity_symbol("object_property", longer), entity_symbol("object_property", shorter)}));
    ASSERT_TRUE(sig.ok()) << describe(sig);
    // Among the named keys the shorter leads, with inner length 109 (6d) against 235 (eb 01).
    // Among the inverses the wrapped lengths decide, 129 (81 01) against 256 (80 02), so the
    // longer one leads.
    EXPECT_EQ(declared_displays(sig->symbols),
              (std::vector<std::string>{"object_property:" + shorter, "object_property:" + longer,
                                        "inverse_object_property:" + longer, "inverse_object_property:" + shorter}));
    const auto short_id = role_id(*sig, "object_property:" + shorter);
    const auto long_id = role_id(*sig, "object_property:" + longer);
    // For 106 bytes this is 23 + 106 = 129. For 231 bytes both the inner length and the IRI length
    // take a second byte, so it is 23 + 2 + 231 = 256.
    EXPECT_EQ(sig->symbols.values[static_cast<size_t>(short_id)].key.size(), 129u);
    EXPECT_EQ(sig->symbols.values[static_cast<size_t>(long_id)].key.size(), 256u);
    // As the inverses stand in reverse order, pairing the n-th named role with the n-th inverse
    // would map both roles wrongly.
    EXPECT_EQ(sig->inverse_role_ids[static_cast<size_t>(short_id)],
              role_id(*sig, "inverse_object_property:" + shorter));
    EXPECT_EQ(sig->inverse_role_ids[static_cast<size_t>(long_id)],
              role_id(*sig, "inverse_object_property:" + longer));
}

// Inverse keys order first by the LEB128 length of the key they invert, so
// roles whose key lengths rise and fall along the seed's order give inverses
// out of order; the signature must still list every key in byte order, each
// inverse mapped to its role, with the charges of the same roles gathered in
// any other seed order. Lengths cross 127 and 255 bytes of key, where the
// length takes a second byte.
TEST(RoleSignature, InversesOfKeysOfManyLengthsAreInKeyOrder) {
    std::mt19937 rng(29);
    for (int round = 0; round < 20; ++round) {
        // The set drops repeated IRIs, which would otherwise give the seed equal keys.
        std::set<std::string> iris;
        const int n = 2 + static_cast<int>(rng() % 120);
        for (int i = 0; i < n; ++i) {
            // About a third of the IRIs get 90 to 289 filler bytes and the others at most 11. With
            // a one-digit number, 90 fillers make an IRI of 100 and a key of 123 bytes, whose
            // length fits one byte; 96 make a key of 129, whose length needs two.
            const size_t length = rng() % 3 == 0 ? 90 + rng() % 200 : rng() % 12;
            iris.insert("http://x/" + std::to_string(rng() % 50) + std::string(length, 'q'));
        }
        std::vector<rules::SymbolValue> entities;
        std::vector<std::string> expected_keys;
        auto budget = roomy_budget();
        for (const std::string& iri : iris) {
            entities.push_back(entity_symbol("object_property", iri));
            // The expected list is built from the key functions alone and sorted as strings, so it
            // owes nothing to the way the compiler orders its symbols.
            expected_keys.push_back(entities.back().key);
            expected_keys.push_back(*inverse_object_role_key(entities.back().key, budget));
        }
        expected_keys.push_back(*object_role_key(kTop, budget));
        expected_keys.push_back(*object_role_key(kBottom, budget));
        std::sort(expected_keys.begin(), expected_keys.end());
        auto sig = compile_object_role_symbols(seed_of(entities));
        ASSERT_TRUE(sig.ok()) << describe(sig);
        std::vector<std::string> keys;
        for (const auto& v : sig->symbols.values) keys.push_back(v.key);
        // Comparing whole lists catches a missing, an extra and a misplaced key alike.
        EXPECT_EQ(keys, expected_keys) << "round " << round;
        for (size_t id = 0; id < sig->symbols.values.size(); ++id) {
            const std::string& display = sig->symbols.values[id].display;
            const uint32_t inverse = sig->inverse_role_ids[id];
            // Only the named roles from the seed pass this filter; the built-ins and the inverses
            // are skipped. Putting "inverse_" in front of a named display gives the display of its
            // inverse.
            if (display.starts_with("object_property:http://x/")) {
                EXPECT_EQ(sig->symbols.values[inverse].display, "inverse_" + display);
            }
        }
        // The charges do not depend on the order the seed lists kinds in: a
        // seed with classes in between charges those alone on top.
        std::vector<rules::SymbolValue> with_classes = entities;
        with_classes.push_back(entity_symbol("class", "http://x/C"));
        auto other = compile_object_role_symbols(seed_of(with_classes));
        ASSERT_TRUE(other.ok()) << describe(other);
        // The class costs one unit of work for being scanned. It never becomes a candidate, so the
        // owned bytes stay the same.
        EXPECT_EQ(other->work_used, sig->work_used + 1);
        EXPECT_EQ(other->owned_bytes_used, sig->owned_bytes_used);
    }
}

// A built-in that the seed also lists meets the candidate the compiler adds itself. With both
// flags false the two fold into one and the count stays at two. With either flag set they
// conflict, and the build fails rather than pick one.
TEST(RoleSignature, BuiltinsListedBySeedMergeOnlyWithEqualMetadata) {
    auto silent = compile_object_role_symbols(seed_of({entity_symbol("object_property", kTop)}));
    ASSERT_TRUE(silent.ok()) << describe(silent);
    EXPECT_EQ(silent->symbols.values.size(), 2u);
    // Here the query_local flag differs from the built-in's; the data-property case below sets the
    // generated flag instead.
    EXPECT_EQ(describe(compile_object_role_symbols(seed_of({entity_symbol("object_property", kTop, false, true)}))),
              "NATIVE_ENCODED_INVARIANT: object-role key has conflicting symbol metadata");
    auto data_silent = compile_data_property_symbols(seed_of({entity_symbol("data_property", kOwlTopDataProperty)}));
    ASSERT_TRUE(data_silent.ok());
    EXPECT_EQ(data_silent->symbols.values.size(), 2u);
    EXPECT_EQ(describe(compile_data_property_symbols(
                  seed_of({entity_symbol("data_property", kOwlTopDataProperty, true, false)}))),
              "NATIVE_ENCODED_INVARIANT: data-property key has conflicting symbol metadata");
}

// Each seed has a single fault, so the message shows which check fired. Both compilers read the
// same entity table, and the faults of the table itself are tried on one of them each.
TEST(RoleSignature, SeedsThatBreakTheirOwnContract) {
    // The key is built for a class and only the display is replaced, so the display says property
    // while the key still says class.
    auto wrong_kind = entity_symbol("class", "http://x/p");
    wrong_kind.display = "object_property:http://x/p";
    EXPECT_EQ(describe(compile_object_role_symbols(seed_of({wrong_kind}))),
              "NATIVE_ENCODED_INVARIANT: object-property entity key disagrees with its display");
    auto data_wrong = entity_symbol("class", "http://x/p");
    data_wrong.display = "data_property:http://x/p";
    EXPECT_EQ(describe(compile_data_property_symbols(seed_of({data_wrong}))),
              "NATIVE_ENCODED_INVARIANT: data-property entity key disagrees with its display");
    auto seed = seed_of({entity_symbol("object_property", "http://x/a"), entity_symbol("object_property", "http://x/b")});
    // The identifiers must equal the positions 0 and 1, so 5 leaves a hole. The keys are still in
    // order at this point.
    seed.entity_symbols.values[1].identifier = 5;
    EXPECT_EQ(describe(compile_object_role_symbols(seed)), "NATIVE_ENCODED_INVARIANT: entity symbol IDs are not dense");
    // Swapping only the keys puts b before a. The identifier is then put back to 1, so that the
    // key order is the only rule broken.
    std::swap(seed.entity_symbols.values[0].key, seed.entity_symbols.values[1].key);
    seed.entity_symbols.values[1].identifier = 1;
    EXPECT_EQ(describe(compile_data_property_symbols(seed)),
              "NATIVE_ENCODED_INVARIANT: entity symbol keys are not canonical");
}

TEST(RoleSignatureMerge, MergeChecksEveryInput) {
    auto base = *compile_object_role_symbols(seed_of({entity_symbol("object_property", "http://x/p")}));
    auto broken = base;
    // The map of base is {3, 1, 2, 0}. With role 0 sent to 1, which maps to itself, going there
    // and back from 0 ends at 1 instead of 0.
    broken.inverse_role_ids[0] = 1;
    // The broken slice comes second, so checking only the first input would miss it.
    std::vector<ObjectRoleSignature> slices = {base, broken};
    EXPECT_EQ(describe(merge_object_role_slices(slices)),
              "NATIVE_ENCODED_INVARIANT: inverse-role mapping is not involutive");
    // An inverse symbol naming a built-in survives the domain check and is
    // caught when the merge rebuilds the inverse map.
    auto budget = roomy_budget();
    auto wrapped = *compile_object_role_symbols(seed_of({}));
    rules::SymbolValue inverse_top;
    inverse_top.key = *inverse_object_role_key(*object_role_key(kTop, budget), budget);
    inverse_top.display = "inverse_object_property:" + std::string(kTop);
    // The built-ins hold IDs 0 and 1, so the added symbol is 2. Its key begins with 0a and sorts
    // after theirs, which keeps the domain dense and in order.
    inverse_top.identifier = 2;
    wrapped.symbols.values.push_back(inverse_top);
    // Mapping the new symbol to itself keeps the map involutive, so that rule does not reject it
    // either.
    wrapped.inverse_role_ids.push_back(2);
    // This assertion shows that the error below comes from rebuilding the map and not from the
    // domain check.
    ASSERT_TRUE(check_object_role_domain(wrapped).ok());
    EXPECT_EQ(describe(merge_object_role_slices(std::vector<ObjectRoleSignature>{wrapped})),
              "NATIVE_ENCODED_INVARIANT: self-inverse builtin was wrapped as an inverse role");
    auto data = *compile_data_property_symbols(seed_of({entity_symbol("data_property", "http://x/d")}));
    auto data_broken = data;
    data_broken.top_data_property_id = 0;
    EXPECT_EQ(describe(merge_data_property_slices(std::vector<DataPropertySignature>{data, data_broken})),
              "NATIVE_ENCODED_INVARIANT: builtin data-property ID has the wrong identity");
    auto conflicting = *compile_object_role_symbols(
        seed_of({entity_symbol("object_property", "http://x/p", false, true)}));
    EXPECT_EQ(describe(merge_object_role_slices(std::vector<ObjectRoleSignature>{base, conflicting})),
              "NATIVE_ENCODED_INVARIANT: object-role key has conflicting symbol metadata");
}

// Displays that no longer agree with their keys are caught when the inverse
// map is rebuilt from them.
TEST(RoleSignatureMerge, DisplaysMustAgreeWithTheirKeys) {
    const auto base = *compile_object_role_symbols(seed_of({entity_symbol("object_property", "http://x/p")}));
    // The cases below address symbols by index, so these two assertions fix that 0 is the named
    // role and 3 its inverse.
    ASSERT_EQ(base.symbols.values[0].display, "object_property:http://x/p");
    ASSERT_EQ(base.symbols.values[3].display, "inverse_object_property:http://x/p");
    struct Case {
        size_t symbol;
        std::string display;
        std::string message;
    };
    // In the first two cases the IRI in the display differs from the one in the key. The third
    // leaves nothing after the prefix, and the fourth has a prefix that belongs to no object role.
    const std::vector<Case> cases = {
        {0, "object_property:http://x/q", "object-role key disagrees with its forward display"},
        {3, "inverse_object_property:http://x/q", "object-role key disagrees with its inverse display"},
        {3, "inverse_object_property:", "object-role key disagrees with its inverse display"},
        {0, "data_property:http://x/p", "object-role display has an unsupported form"},
    };
    for (const Case& c : cases) {
        // Every case starts from a new copy of base, so that no earlier edit carries over.
        auto broken = base;
        broken.symbols.values[c.symbol].display = c.display;
        EXPECT_EQ(describe(merge_object_role_slices(std::vector<ObjectRoleSignature>{broken})),
                  "NATIVE_ENCODED_INVARIANT: " + c.message)
            << c.display;
        // The public key helper agrees.
        auto budget = roomy_budget();
        EXPECT_EQ(describe(inverse_key_of_object_role(broken.symbols.values[c.symbol], budget)),
                  "NATIVE_ENCODED_INVARIANT: " + c.message);
    }
}

TEST(RoleSignatureMerge, MergeIsTheSortedUnionOfKeys) {
    auto a = *compile_object_role_symbols(
        seed_of({entity_symbol("object_property", "http://x/b"), entity_symbol("object_property", "http://x/z")}));
    auto b = *compile_object_role_symbols(
        seed_of({entity_symbol("object_property", "http://x/a"), entity_symbol("object_property", "http://x/b")}));
    auto whole = *compile_object_role_symbols(seed_of({entity_symbol("object_property", "http://x/a"),
                                                       entity_symbol("object_property", "http://x/b"),
                                                       entity_symbol("object_property", "http://x/z")}));
    auto merged = merge_object_role_slices(std::vector<ObjectRoleSignature>{a, b});
    ASSERT_TRUE(merged.ok()) << describe(merged);
    expect_same_content(*merged, whole);
    // The merge starts from the slices' counters.
    EXPECT_GT(merged->work_used, a.work_used + b.work_used);
    EXPECT_GT(merged->owned_bytes_used, a.owned_bytes_used + b.owned_bytes_used);
}

// Random seeds (IRIs of 1 to 300 bytes, so inverse keys may order otherwise
// than their named ones) and random cuts: every build holds exactly the
// expected symbols in key order, and merges equal the whole.
TEST(RoleSignatureMerge, RandomSeedsAndCutsAgreeWithTheWhole) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        std::vector<rules::SymbolValue> entities;
        std::set<std::string> expected_objects, expected_data;
        const int n = 1 + static_cast<int>(rng() % 60);
        // Pairs of kind and IRI are kept, so one IRI may appear under several kinds but only once
        // under each.
        std::set<std::pair<std::string, std::string>> seen;
        for (int i = 0; i < n; ++i) {
            const std::string iri = "http://x/" + std::to_string(rng() % 1000) + std::string(rng() % 290, 'z');
            const char* kind = rng() % 3 == 0 ? "data_property" : (rng() % 2 ? "object_property" : "class");
            if (!seen.emplace(kind, iri).second) continue;
            entities.push_back(entity_symbol(kind, iri));
            if (std::string_view(kind) == "object_property") {
                // An object property is expected twice, as itself and as its inverse, and a data
                // property once. A class adds to neither set.
                expected_objects.insert("object_property:" + iri);
                expected_objects.insert("inverse_object_property:" + iri);
            } else if (std::string_view(kind) == "data_property") {
                expected_data.insert("data_property:" + iri);
            }
        }
        expected_objects.insert("object_property:" + std::string(kTop));
        expected_objects.insert("object_property:" + std::string(kBottom));
        expected_data.insert("data_property:" + std::string(kOwlTopDataProperty));
        expected_data.insert("data_property:" + std::string(kOwlBottomDataProperty));
        auto whole = compile_object_role_symbols(seed_of(entities));
        auto whole_data = compile_data_property_symbols(seed_of(entities));
        ASSERT_TRUE(whole.ok()) << describe(whole);
        ASSERT_TRUE(whole_data.ok()) << describe(whole_data);
        const auto names = displays(whole->symbols);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected_objects);
        // The set comparison above would hide a symbol listed twice; comparing the counts exposes
        // it.
        EXPECT_EQ(names.size(), expected_objects.size());
        const auto data_names = displays(whole_data->symbols);
        EXPECT_EQ(std::set<std::string>(data_names.begin(), data_names.end()), expected_data);
        // Cut into 1 to 8 overlapping slices.
        const size_t k = 1 + rng() % 8;
        std::vector<std::vector<rules::SymbolValue>> parts(k);
        for (const auto& e : entities) {
            // Each entity lands in one part, and about a quarter of them are put in a second time.
            // Together the parts cover all entities, which is what lets the merge equal the whole.
            // A part that stays empty still gives a valid slice with the built-ins alone.
            parts[rng() % k].push_back(e);
            if (rng() % 4 == 0) parts[rng() % k].push_back(e);
        }
        std::vector<ObjectRoleSignature> slices;
        std::vector<DataPropertySignature> data_slices;
        for (auto& part : parts) {
            std::sort(part.begin(), part.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
            // The second draw may pick the same part again, so equal keys are removed before the
            // seed is made. They are neighbours only because of the sort above.
            part.erase(std::unique(part.begin(), part.end(), [](const auto& a, const auto& b) { return a.key == b.key; }),
                       part.end());
            slices.push_back(*compile_object_role_symbols(seed_of(part)));
            data_slices.push_back(*compile_data_property_symbols(seed_of(part)));
        }
        auto merged = merge_object_role_slices(slices);
        auto merged_data = merge_data_property_slices(data_slices);
        ASSERT_TRUE(merged.ok()) << describe(merged);
        ASSERT_TRUE(merged_data.ok()) << describe(merged_data);
        // The whole was built in one pass, so any symbol lost, doubled or reordered by the merge
        // shows up here.
        expect_same_content(*merged, *whole);
        expect_same_content(*merged_data, *whole_data);
    }
}

TEST(RoleSignatureMerge, SliceCountsAtTheEdges) {
    // Zero slices is an error rather than an empty signature, and it has a different error code
    // from too many slices.
    EXPECT_EQ(describe(merge_object_role_slices({})),
              "NATIVE_ENCODED_VIEW_INVALID: object-role program merge requires at least one slice");
    EXPECT_EQ(describe(merge_data_property_slices({})),
              "NATIVE_ENCODED_VIEW_INVALID: data-property program merge requires at least one slice");
    const auto one = *compile_object_role_symbols(seed_of({}));
    const auto one_data = *compile_data_property_symbols(seed_of({}));
    // 32769 slices are still accepted and 32770 are refused, so the limit includes its own value.
    // The slices hold only the built-ins, which keeps such a large merge small.
    std::vector<ObjectRoleSignature> many(32769, one);
    std::vector<DataPropertySignature> many_data(32769, one_data);
    EXPECT_TRUE(merge_object_role_slices(many).ok());
    EXPECT_TRUE(merge_data_property_slices(many_data).ok());
    many.push_back(one);
    many_data.push_back(one_data);
    EXPECT_EQ(describe(merge_object_role_slices(many)),
              "NATIVE_ENCODED_RESOURCE_LIMIT: object-role slice count exceeds its limit");
    EXPECT_EQ(describe(merge_data_property_slices(many_data)),
              "NATIVE_ENCODED_RESOURCE_LIMIT: data-property slice count exceeds its limit");
}

// Symbol limits are tried at counts known from the seed. Work and byte limits are tried at the
// counters that an earlier run reported, which works because the same input is always charged the
// same.
TEST(RoleSignatureLimits, EachLimitPassesAtEqualityAndFailsOneAbove) {
    const auto seed = seed_of({entity_symbol("object_property", "http://x/p"),
                               entity_symbol("object_property", "http://x/q"),
                               entity_symbol("data_property", "http://x/d")});
    const auto objects = *compile_object_role_symbols(seed);
    const auto data = *compile_data_property_symbols(seed);
    SignatureLimits limits;
    // Two object properties, their two inverses and the two built-ins make 6 symbols; the data
    // property is not counted here.
    limits.symbol_limit = 6;
    EXPECT_TRUE(compile_object_role_symbols(seed, limits).ok());
    limits.symbol_limit = 5;
    EXPECT_EQ(describe(compile_object_role_symbols(seed, limits)),
              "NATIVE_ENCODED_RESOURCE_LIMIT: object-role symbol count exceeds its limit");
    // One data property and the two built-ins make 3.
    limits.symbol_limit = 3;
    EXPECT_TRUE(compile_data_property_symbols(seed, limits).ok());
    limits.symbol_limit = 2;
    EXPECT_EQ(describe(compile_data_property_symbols(seed, limits)),
              "NATIVE_ENCODED_RESOURCE_LIMIT: data-property symbol count exceeds its limit");

    // The word is the part of the message that differs between the two kinds of signature. Work
    // and owned are the exact charges that run is expected to make.
    struct Case {
        std::string word;
        uint64_t work;
        uint64_t owned;
        std::function<std::string(const SignatureLimits&)> run;
    };
    // The same signature is merged with itself, which adds no symbols but still has its own
    // charges to measure.
    const std::vector<ObjectRoleSignature> object_slices = {objects, objects};
    const std::vector<DataPropertySignature> data_slices = {data, data};
    const auto merged_objects = *merge_object_role_slices(object_slices);
    const auto merged_data = *merge_data_property_slices(data_slices);
    const std::vector<Case> cases = {
        {"object-role", objects.work_used, objects.owned_bytes_used,
         [&](const SignatureLimits& l) { return describe(compile_object_role_symbols(seed, l)); }},
        {"data-property", data.work_used, data.owned_bytes_used,
         [&](const SignatureLimits& l) { return describe(compile_data_property_symbols(seed, l)); }},
        {"object-role", merged_objects.work_used, merged_objects.owned_bytes_used,
         [&](const SignatureLimits& l) { return describe(merge_object_role_slices(object_slices, l)); }},
        {"data-property", merged_data.work_used, merged_data.owned_bytes_used,
         [&](const SignatureLimits& l) { return describe(merge_data_property_slices(data_slices, l)); }},
    };
    // Only one limit is short in each failing run. The work limit is put back before the byte
    // limit is lowered, otherwise the work error could appear in place of the byte error.
    for (const Case& c : cases) {
        SignatureLimits l;
        l.work_limit = c.work;
        l.owned_byte_limit = c.owned;
        EXPECT_EQ(c.run(l), "ok") << c.word;
        l.work_limit = c.work - 1;
        EXPECT_EQ(c.run(l), "NATIVE_ENCODED_RESOURCE_LIMIT: " + c.word + " compilation exceeds its work limit");
        l.work_limit = c.work;
        l.owned_byte_limit = c.owned - 1;
        EXPECT_EQ(c.run(l), "NATIVE_ENCODED_RESOURCE_LIMIT: " + c.word + " compilation exceeds its owned-byte limit");
    }
}

// The in-place key order against the string order it stands for: bytes
// above 0x7F (which a signed compare would put first), one key a prefix of
// the other, differences early and in the last byte. Short keys cross the
// eight-byte steps; long ones, as long as real keys and sharing most of
// their bytes, cross the sixteen-byte blocks at every alignment.
TEST(RoleSignatureKeys, KeyByteOrderIsTheStringOrder) {
    struct Shape {
        uint32_t seed;
        size_t max_length;     // of the first key
        size_t cut_divisor;    // the second key keeps all but a 1/d tail of it (0: any prefix)
        size_t max_extra;      // bytes the second key appends
        uint32_t change_odds;  // one in this many rounds changes a byte of the second key
        bool check_same;
    };
    // The first shape has keys of 0 to 19 bytes and a second key cut at any point. The second has
    // keys of up to 99 bytes and drops at most a quarter: from 80 bytes, 0 to 20 are cut, so at
    // least 60 are shared before any change.
    const std::vector<Shape> shapes = {{77, 20, 0, 12, 3, true}, {78, 100, 4, 40, 2, false}};
    // The list of characters keeps the zero byte, at which a plain C string would end. The small
    // alphabet makes equal bytes common, so differences also turn up late in the key.
    const std::string alphabet = {'\x00', '\x01', '\x7f', '\x80', '\xff', 'a', 'b'};
    for (const Shape& shape : shapes) {
        std::mt19937 rng(shape.seed);
        for (int round = 0; round < 20000; ++round) {
            std::string a(rng() % shape.max_length, 'a');
            for (char& c : a) c = alphabet[rng() % alphabet.size()];
            // The + 1 allows the full length as a result and keeps the modulus above zero when the
            // first key is empty.
            std::string b = shape.cut_divisor == 0 ? a.substr(0, rng() % (a.size() + 1))
                                                   : a.substr(0, a.size() - rng() % (a.size() / shape.cut_divisor + 1));
            const size_t extra = rng() % shape.max_extra;
            for (size_t i = 0; i < extra; ++i) b.push_back(alphabet[rng() % alphabet.size()]);
            // An empty second key has no byte to change and would give a modulus of zero. The new
            // byte may equal the old one, so equal keys can remain.
            if (!b.empty() && rng() % shape.change_odds == 0) b[rng() % b.size()] = alphabet[rng() % alphabet.size()];
            // std::string compares its characters as unsigned bytes, which is the order wanted.
            // The result is -1, 0 or 1, and compare_key_bytes must return exactly these values,
            // not just the right sign.
            const int want = a < b ? -1 : (b < a ? 1 : 0);
            EXPECT_EQ(compare_key_bytes(a, b), want) << hex(a) << " " << hex(b);
            // Swapping the arguments must flip the sign, which tests a shorter key on either side.
            EXPECT_EQ(compare_key_bytes(b, a), -want) << hex(a) << " " << hex(b);
            EXPECT_EQ(key_bytes_less(a, b), a < b) << hex(a) << " " << hex(b);
            if (shape.check_same) {
                EXPECT_EQ(same_key_bytes(a, b), a == b) << hex(a) << " " << hex(b);
            }
        }
    }
}

// A slice's symbols mapped to the merged ones: the dense table (records that
// name many symbols) and the searches (few) give the same positions, the
// same charges and the same error for a key the merged signature lacks.
// Keys share a long prefix and differ in their last bytes, runs of the
// merged keys are missing from the slice, and the slice holds keys of its
// own.
TEST(RoleSignatureMerge, DenseAndSearchedRemapsAgree) {
    std::mt19937 rng(5150);
    const std::string prefix(46, 'p');
    // The set hands the keys over in ascending order, and the size before each push is the
    // position, so the identifiers are dense and the keys sorted. The displays stay empty.
    auto symbols_of = [](std::set<std::string> keys) {
        std::vector<rules::SymbolValue> out;
        for (const std::string& key : keys) {
            rules::SymbolValue v;
            v.key = key;
            v.identifier = static_cast<uint32_t>(out.size());
            out.push_back(std::move(v));
        }
        return out;
    };
    for (int round = 0; round < 60; ++round) {
        std::set<std::string> merged_keys, slice_keys;
        const int n = 40 + static_cast<int>(rng() % 400);
        for (int i = 0; i < n; ++i) {
            std::string key = prefix + std::to_string(rng() % 5000);
            // About one key in five ends in a byte from 0x80 to 0x83, which sorts after the digits
            // only when bytes compare as unsigned.
            if (rng() % 5 == 0) key.push_back(static_cast<char>(0x80 + rng() % 4));
            merged_keys.insert(key);
            // About a third of the draws go to the merged keys alone, which leaves the gaps that a
            // walk through both lists has to step over.
            if (rng() % 3 != 0) slice_keys.insert(key);
        }
        // Every fourth round, from round 3 on, adds a key that the merged side lacks. Its "s"
        // sorts after the digits that follow the prefix in the other keys, so it is the last
        // symbol of the slice.
        const bool stray = round % 4 == 3;
        if (stray) slice_keys.insert(prefix + "stray");
        const auto merged = symbols_of(merged_keys);
        const auto slice = symbols_of(slice_keys);
        // The third argument decides the method: the full size of the slice selects the table
        // here, and 0 selects the searches below. The checks of dense() make sure that two
        // different methods are compared.
        SliceKeyRemap dense(slice, merged, slice.size());
        ASSERT_GE(slice.size(), 8u);
        SliceKeyRemap searched(slice, merged, 0);
        EXPECT_TRUE(dense.dense());
        EXPECT_FALSE(searched.dense());
        auto dense_budget = roomy_budget();
        auto searched_budget = roomy_budget();
        // There are more calls than symbols in the slice, so some IDs are asked for again, and a
        // repeated lookup must also charge the same both ways.
        for (int call = 0; call < 3 * n; ++call) {
            const uint32_t id = static_cast<uint32_t>(rng() % slice.size());
            const auto a = dense.map(id, dense_budget, "absent", "too big");
            const auto b = searched.map(id, searched_budget, "absent", "too big");
            ASSERT_EQ(describe(a), describe(b)) << slice[id].key;
            if (a.ok()) {
                // The returned position is checked through its key, so agreement between the two
                // methods is not the only evidence that it is right.
                EXPECT_EQ(merged[*a].key, slice[id].key);
            } else {
                // A failure is accepted only for a key that the merged side really lacks, and the
                // message must be the one the caller passed in.
                EXPECT_FALSE(merged_keys.count(slice[id].key));
                EXPECT_EQ(describe(a), "NATIVE_ENCODED_INVARIANT: absent");
            }
        }
        // The totals are compared after all calls, so they include the charges of failed lookups
        // in the rounds with a stray key.
        EXPECT_EQ(dense_budget.work, searched_budget.work);
        EXPECT_EQ(dense_budget.owned_bytes, searched_budget.owned_bytes);
    }
}

}  // namespace encoded_roles_signature_test
}  // namespace tarnwick::encoded::roles::testing
