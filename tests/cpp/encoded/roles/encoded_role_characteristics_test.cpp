// Role-characteristic clashes: what each axiom kind gives, provenance digests
// byte-exact against the writer's canonical bytes (annotations, renamed
// anonymous scopes), the pair count refused before a pair is built, limits
// at and one past their values, the merge's edge cases and the checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "encoded/roles/role_characteristics.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded_document_writer.hpp"

namespace tarnwick::encoded::roles {
namespace encoded_role_characteristics_test {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

// Holds one document with everything derived from it. The view is taken from doc's byte columns,
// so doc is assigned first and both stay in one heap object that the tests pass around by pointer.
// Identifiers from role() and property() belong to this document's own signatures; slices of two
// documents number their symbols separately.
struct Built {
    EncodedDocument doc;
    EncodedView<ByteView> view;
    symbols::EntitySeed seed;
    ObjectRoleSignature roles;
    DataPropertySignature data;

    uint32_t role(const std::string& display) const { return find(roles.symbols, display); }
    uint32_t property(const std::string& display) const { return find(data.symbols, display); }
    // Scans linearly for the display string. An unknown name records a test failure and returns
    // UINT32_MAX, which must not be used as an index, so callers that index inverse_role_ids ask
    // for names the document contains.
    static uint32_t find(const rules::SymbolDomain& domain, const std::string& display) {
        for (const auto& s : domain.values)
            if (s.display == display) return s.identifier;
        ADD_FAILURE() << "no symbol " << display;
        return UINT32_MAX;
    }
};

// A view over the columns as they are; `validate` false builds it without
// validation, for documents that validation would refuse.
std::unique_ptr<Built> build(const DocumentWriter& w, bool validate = true) {
    // Works in stages, each fed by the one before: columns, view, seed, signatures. A stage that
    // fails records a test failure and gives null, so each caller asserts the pointer before using
    // it.
    auto b = std::make_unique<Built>();
    b->doc = w.finish();
    if (validate) {
        auto view = validate_encoded_columns<ByteView>(b->doc.byte_columns(), {});
        if (!view.ok()) {
            ADD_FAILURE() << view.error().message;
            return nullptr;
        }
        b->view = *view;
    } else {
        // Without validation the counts have to be filled in by hand from the column sizes. The
        // columns are bytes: a node tag takes two of them, hence the halving, while the other four
        // columns have one byte per entry.
        b->view.columns = b->doc.byte_columns();
        b->view.root_count = b->doc[Column::root_kinds].size();
        b->view.node_count = b->doc[Column::node_tags].size() / 2;
        b->view.field_count = b->doc[Column::field_kinds].size();
        b->view.item_count = b->doc[Column::item_kinds].size();
        b->view.scalar_count = b->doc[Column::scalar_bytes].size();
    }
    // Extraction runs on both paths, so a document that skipped validation must still get through
    // it, and through both signatures, before a test can reach the compiler with it.
    auto seed = symbols::extract_document_symbols<ByteView>(b->view);
    if (!seed.ok()) {
        ADD_FAILURE() << seed.error().message();
        return nullptr;
    }
    b->seed = std::move(*seed);
    auto roles = compile_object_role_symbols(b->seed);
    auto data = compile_data_property_symbols(b->seed);
    if (!roles.ok() || !data.ok()) {
        ADD_FAILURE() << "signatures";
        return nullptr;
    }
    b->roles = std::move(*roles);
    b->data = std::move(*data);
    return b;
}

// Pairs the view with the seed and signatures made from that same view. Left at their defaults,
// the arguments mean no scope renaming and the stage's own default limits.
lib::EncodedResult<RoleCharacteristicClashes> compile(const Built& b, AnonymousScopeMaps maps = {},
                                                      const RoleCharacteristicLimits& limits = {}) {
    return compile_role_characteristics<ByteView>(b.view, b.seed, b.roles, b.data, maps, limits);
}

// Hashes bytes produced by the writer, so expected digests do not pass through the compiler under
// test.
Sha256Digest digest_of(const std::vector<uint8_t>& bytes) { return common::sha256_digest(bytes); }

// Display strings as the role signature spells them: the entity kind, a colon, then the IRI.
// Built::find compares them whole.
const std::string kP = "object_property:urn:p", kQ = "object_property:urn:q", kR = "object_property:urn:r",
                  kS = "object_property:urn:s";

// Builds the whole expected output by hand: four listed clashes plus six pairs from the
// four-member axiom, ten in all from five roots, compared as exact vectors rather than by count.
TEST(RoleCharacteristics, EachAxiomKindGivesItsClashesWithByteExactDigests) {
    DocumentWriter w;
    const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q"), r = w.object_property("urn:r"),
                   s = w.object_property("urn:s");
    const uint32_t d1 = w.data_property("urn:d1"), d2 = w.data_property("urn:d2");
    // The operand is an inverse, so the clash must name the inverse role's identifier and not that
    // of p.
    const uint32_t irreflexive =
        w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, w.object_inverse_of(p)));
    const uint32_t asymmetric = w.axiom(w.object_property_characteristic(NodeTag::AsymmetricObjectProperty, q));
    // The members are handed over out of order, yet the pairs expected below run in the order p,
    // q, r, s.
    const uint32_t four = w.axiom(w.disjoint_object_properties({s, q, p, r}));
    // Mixes an inverse with a named role. The named one is expected first in the pair although it
    // is given second, so the pair's order comes from the member keys and not from the call.
    const uint32_t mixed = w.axiom(w.disjoint_object_properties({w.object_inverse_of(q), p}));
    const uint32_t data = w.axiom(w.disjoint_data_properties({d2, d1}));
    auto b = build(w);
    ASSERT_TRUE(b);
    auto out = compile(*b);
    ASSERT_TRUE(out.ok()) << out.error().message;
    // An axiom's canonical bytes are looked up by its handle, which is why the handles were kept
    // above.
    auto digest = [&](uint32_t handle) { return digest_of(w.canonical_bytes(handle)); };
    using K = RoleCharacteristicKind;
    const uint32_t P = b->role(kP), Q = b->role(kQ), R = b->role(kR), S = b->role(kS);
    // An inverse role has an identifier of its own, found by indexing with the named role's
    // identifier.
    const uint32_t inverse_P = b->roles.inverse_role_ids[P], inverse_Q = b->roles.inverse_role_ids[Q];
    std::vector<RoleCharacteristicClash> expected = {
        {K::irreflexive_object, inverse_P, std::nullopt, digest(irreflexive), digest(irreflexive)},
        {K::asymmetric_object, Q, std::nullopt, digest(asymmetric), digest(asymmetric)},
        {K::disjoint_object, P, inverse_Q, digest(mixed), digest(mixed)},
        {K::disjoint_data, b->property("data_property:urn:d1"), b->property("data_property:urn:d2"), digest(data),
         digest(data)},
    };
    // Pairs in member-key order, which for IRIs of one length is p, q, r, s.
    const uint32_t order[] = {P, Q, R, S};
    // Taking j above i gives each unordered pair once: 3 + 2 + 1 = 6. All six carry the digest of
    // the one axiom they came from.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            expected.push_back({K::disjoint_object, order[i], order[j], digest(four), digest(four)});
    // The comparison is position by position, so the hand-written list needs the clash type's own
    // order, which is also the order of the compiler's output.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(out->clashes, expected);
    // One digest per root, however many clashes it gave: the four-member axiom counts once here
    // and six times above. The list is sorted by digest and not by axiom order.
    std::vector<Sha256Digest> roots = {digest(irreflexive), digest(asymmetric), digest(four), digest(mixed),
                                       digest(data)};
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(out->compiled_root_ids, roots);
    EXPECT_EQ(out->compiled_roots, 5u);
    EXPECT_EQ(out->deferred_roots, 0u);
    EXPECT_TRUE(check_role_characteristic_output(*out).ok());
}

// Two axioms say the same thing and differ in a note. They stay two clashes because provenance is
// part of a clash's identity, while their annotation-free digests coincide.
TEST(RoleCharacteristics, AnnotationsChangeTheProvenanceButNotTheAnnotationFreeDigest) {
    DocumentWriter plain_writer;
    // The reference axiom sits in a writer of its own and is never made a root, since its
    // canonical bytes are all that is needed.
    const uint32_t plain =
        plain_writer.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, plain_writer.object_property("urn:p"));
    DocumentWriter w;
    const uint32_t p = w.object_property("urn:p");
    const uint32_t label = w.entity("annotation_property", "urn:label");
    const uint32_t note = w.annotation(label, w.iri("urn:why"));
    const uint32_t bare = w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, p));
    const uint32_t annotated = w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, p, {note}));
    auto b = build(w);
    ASSERT_TRUE(b);
    auto out = compile(*b);
    ASSERT_TRUE(out.ok()) << out.error().message;
    ASSERT_EQ(out->clashes.size(), 2u);
    const Sha256Digest free = digest_of(plain_writer.canonical_bytes(plain));
    for (const auto& clash : out->clashes) {
        EXPECT_EQ(clash.first_role_id, b->role(kP));
        EXPECT_EQ(clash.annotation_free_sha256, free);
    }
    // Which clash comes first depends on the digest values, so the two are compared as a set. If
    // both had the same provenance the set would shrink to one element and the comparison would
    // fail.
    std::set<Sha256Digest> provenances = {out->clashes[0].provenance_sha256, out->clashes[1].provenance_sha256};
    EXPECT_EQ(provenances, (std::set<Sha256Digest>{digest_of(w.canonical_bytes(bare)),
                                                   digest_of(w.canonical_bytes(annotated))}));
    EXPECT_EQ(out->compiled_roots, 2u);
}

// A scope made of one repeated byte. Its order among other such scopes follows that byte, which
// makes it easy to see whether the rows of a map are sorted.
Scope filled(uint8_t byte) {
    Scope s;
    s.fill(byte);
    return s;
}

// DisjointObjectProperties(p, q) annotated with an anonymous individual of
// the given scope; returns the axiom's handle.
uint32_t disjoint_with_anonymous_note(DocumentWriter& w, const Scope& scope) {
    // The note is the one place where the scope occurs, so a renamed scope can alter the bytes of
    // the annotation and nothing else in the axiom.
    const uint32_t label = w.entity("annotation_property", "urn:label");
    const uint32_t note = w.annotation(label, w.anonymous_individual(scope, "k"));
    return w.disjoint_object_properties({w.object_property("urn:p"), w.object_property("urn:q")}, {note});
}

// Expected digests come from separately written axioms: one that names the target scope from the
// start, one without a note, and one that keeps the source scope.
TEST(RoleCharacteristics, ScopeMapsRenameAnonymousScopesInTheProvenanceOnly) {
    const Scope source = filled(1), middle = filled(2), target = filled(3);
    DocumentWriter w;
    w.axiom(disjoint_with_anonymous_note(w, source));
    auto b = build(w);
    ASSERT_TRUE(b);
    DocumentWriter renamed, bare;
    const uint32_t renamed_axiom = disjoint_with_anonymous_note(renamed, target);
    const uint32_t bare_axiom = bare.disjoint_object_properties({bare.object_property("urn:p"), bare.object_property("urn:q")});
    DocumentWriter unmapped;
    const uint32_t unmapped_axiom = disjoint_with_anonymous_note(unmapped, source);

    // Two maps applied in order: source to middle, then middle to target.
    const std::vector<AnonymousScopeMap> maps = {{{source, middle}}, {{filled(0), filled(9)}, {middle, target}}};
    // The row from filled(0) to filled(9) matches nothing and must precede the middle row to keep
    // the map sorted. Applying one map alone would leave source or middle in the bytes, and
    // neither gives the digest of the axiom written with target.
    auto out = compile(*b, maps);
    ASSERT_TRUE(out.ok()) << out.error().message;
    ASSERT_EQ(out->clashes.size(), 1u);
    EXPECT_EQ(out->clashes[0].provenance_sha256, digest_of(renamed.canonical_bytes(renamed_axiom)));
    EXPECT_EQ(out->clashes[0].annotation_free_sha256, digest_of(bare.canonical_bytes(bare_axiom)));
    // With no maps the scope stays as written, so the provenance is that of the axiom naming
    // source.
    auto without = compile(*b);
    ASSERT_TRUE(without.ok());
    EXPECT_EQ(without->clashes[0].provenance_sha256, digest_of(unmapped.canonical_bytes(unmapped_axiom)));

    // These maps are empty, so their number is the one thing that differs: 32 are accepted, 33
    // refused.
    const std::vector<AnonymousScopeMap> too_many(33);
    const std::vector<AnonymousScopeMap> at_limit(32);
    // A row that maps a scope to itself is refused, even as the single row of its map.
    const std::vector<AnonymousScopeMap> identity = {{{source, source}}};
    // The rows start from byte 2 and then byte 1, so the source scopes descend. Both rows are
    // otherwise valid.
    const std::vector<AnonymousScopeMap> unsorted = {{{middle, target}, {source, target}}};
    EXPECT_TRUE(compile(*b, at_limit).ok());
    for (const auto& [bad, message] :
         {std::pair{&too_many, "anonymous-scope map count exceeds its limit"},
          std::pair{&identity, "anonymous-scope replacements are not sorted unique or contain identity rows"},
          std::pair{&unsorted, "anonymous-scope replacements are not sorted unique or contain identity rows"}}) {
        auto r = compile(*b, *bad);
        ASSERT_FALSE(r.ok()) << message;
        EXPECT_EQ(r.error().message, message);
    }
}

// Each root's two digests against the encoder's own digest functions, over
// random roots with and without annotations (some naming anonymous scopes)
// and random scope maps: the stage writes both byte strings and hashes them
// once when they agree, which must give exactly what hashing each gives.
TEST(RoleCharacteristics, RandomRootsDigestAsTheEncoderDigestsThem) {
    const Scope scopes[] = {filled(1), filled(2), filled(3)};
    for (uint32_t seed = 0; seed < 60; ++seed) {
        // The loop index seeds the generator and is printed on failure, so a failing case can be
        // replayed. The sequence of mt19937 is fixed by the standard, and taking a remainder
        // avoids the library distributions, whose results may differ between implementations.
        std::mt19937 rng(seed);
        // Gives a value from 0 to n - 1; n must not be zero.
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        DocumentWriter w;
        // Written where used: a document holds no node that nothing reaches.
        auto role = [&](uint32_t i) { return w.object_property("urn:p" + std::to_string(i)); };
        auto property = [&](uint32_t i) { return w.data_property("urn:d" + std::to_string(i)); };
        auto label = [&] { return w.entity("annotation_property", "urn:label"); };
        const int root_count = 1 + static_cast<int>(pick(5));
        for (int k = 0; k < root_count; ++k) {
            std::vector<uint32_t> notes;
            // Draws zero to two notes, each with even odds of holding an IRI or an anonymous
            // individual in one of the three scopes.
            for (uint32_t n = pick(3); n > 0; --n)
                notes.push_back(pick(2) == 0 ? w.annotation(label(), w.iri("urn:why" + std::to_string(pick(3))))
                                             : w.annotation(label(), w.anonymous_individual(scopes[pick(3)], "k")));
            // The offset from a is 1, 2 or 3 modulo 4, so b never equals a and a disjoint axiom
            // gets two different members. With a = 3 and a draw of 2, b = 6 % 4 = 2.
            const uint32_t a = pick(4), b = (a + 1 + pick(3)) % 4;
            switch (pick(4)) {
                case 0:
                    w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, role(a), notes));
                    break;
                case 1:
                    // The inverse operand puts a nested expression inside the axiom, so digesting
                    // has to follow more than a plain entity.
                    w.axiom(w.object_property_characteristic(NodeTag::AsymmetricObjectProperty,
                                                             w.object_inverse_of(role(a)), notes));
                    break;
                case 2:
                    w.axiom(w.disjoint_object_properties({role(a), role(b)}, notes));
                    break;
                default:
                    // Adjacent residues modulo 3 always differ. With a = 3 they are 0 and 1.
                    w.axiom(w.disjoint_data_properties({property(a % 3), property((a + 1) % 3)}, notes));
                    break;
            }
        }
        auto built = build(w);
        ASSERT_TRUE(built) << "seed " << seed;
        std::vector<AnonymousScopeMap> maps;
        for (uint32_t m = pick(3); m > 0; --m) {
            // The target is 1 or 2 steps on from the source modulo 3, so no identity row arises,
            // which compile would refuse. With from = 2 and a draw of 1, to = 4 % 3 = 1. Each map
            // has a single row and is therefore sorted; a second map may rename what the first
            // produced.
            const uint32_t from = pick(3), to = (from + 1 + pick(2)) % 3;
            maps.push_back({{scopes[from], scopes[to]}});
        }
        auto out = compile(*built, maps);
        ASSERT_TRUE(out.ok()) << "seed " << seed << ": " << out.error().message;

        // Random roots can repeat, and a repeated root adds no new clash, so sets are compared.
        // The disjoint axioms here have two members, so each root stands for one clash and one
        // pair of digests.
        std::set<std::pair<Sha256Digest, Sha256Digest>> expected, found;
        for (const symbols::DispatchedRoot dispatched : built->seed.root_dispatch) {
            const uint32_t root = symbols::dispatched_node_id(dispatched);
            // Each root gets a fresh budget without a practical limit, so a failure here cannot
            // come from the work or bytes spent on earlier roots.
            lib::CompileBudget budget{.stage = &lib::kRoleCharacteristicStage, .work_limit = UINT64_MAX,
                                      .owned_byte_limit = UINT64_MAX};
            StageCanonicalBudget canonical{.budget = budget, .depth = 512, .scope_maps = 32};
            // The scope maps go into the provenance digest alone; the annotation-free digest takes
            // none, as annotations are where these documents hold scopes.
            auto provenance = canonical_node_digest(built->view, root, maps, canonical);
            auto annotation_free = canonical_annotated_root_digest(built->view, root, canonical);
            ASSERT_TRUE(provenance.ok() && annotation_free.ok());
            expected.insert({*provenance, *annotation_free});
        }
        for (const RoleCharacteristicClash& clash : out->clashes)
            found.insert({clash.provenance_sha256, clash.annotation_free_sha256});
        EXPECT_EQ(found, expected) << "seed " << seed;
    }
}

// Gives two roots and seven clashes: 4 * 3 / 2 = 6 disjoint pairs and one irreflexive clash. The
// limit, merge and output tests below depend on these numbers.
std::unique_ptr<Built> four_and_one() {
    DocumentWriter w;
    const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q"), r = w.object_property("urn:r"),
                   s = w.object_property("urn:s");
    w.axiom(w.disjoint_object_properties({p, q, r, s}));
    w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, p));
    return build(w);
}

// A first run under default limits measures the exact work and owned bytes, so those two cases
// need no fixed numbers that would change whenever the stage's accounting does.
TEST(RoleCharacteristics, LimitsPassAtTheirValueAndFailOneAbove) {
    auto b = four_and_one();
    ASSERT_TRUE(b);
    auto base = compile(*b);
    ASSERT_TRUE(base.ok());
    ASSERT_EQ(base->clashes.size(), 7u);
    struct Case {
        // A pointer to member lets one loop set any of the four limits while the other three keep
        // their defaults.
        uint64_t RoleCharacteristicLimits::*field;
        uint64_t value;
        const char* one_below;
    };
    const Case cases[] = {
        // The six pairs come first (the disjoint root sorts first) and pass
        // the source count at 6; the final list holds 7.
        {&RoleCharacteristicLimits::clash_limit, 7, "role-characteristic clash count exceeds its limit"},
        {&RoleCharacteristicLimits::compiled_root_limit, 2, "role-characteristic compiled-root count exceeds its limit"},
        {&RoleCharacteristicLimits::work_limit, base->work_used, "role-characteristic compilation exceeds its work limit"},
        {&RoleCharacteristicLimits::owned_byte_limit, base->owned_bytes_used,
         "role-characteristic compilation exceeds its owned-byte limit"},
    };
    for (const Case& c : cases) {
        RoleCharacteristicLimits at;
        at.*c.field = c.value;
        auto passed = compile(*b, {}, at);
        ASSERT_TRUE(passed.ok()) << c.one_below << ": " << passed.error().message;
        // Compares the whole result, counters included, so running exactly at a limit must change
        // nothing.
        EXPECT_EQ(*passed, *base);
        RoleCharacteristicLimits below = at;
        below.*c.field = c.value - 1;
        auto failed = compile(*b, {}, below);
        ASSERT_FALSE(failed.ok()) << c.one_below;
        EXPECT_EQ(failed.error().message, c.one_below);
        EXPECT_EQ(failed.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    }
    RoleCharacteristicLimits source;
    // Five is below the six pairs of the disjoint root, so the count taken from the source fails
    // first, under a message that differs from the one for the final list.
    source.clash_limit = 5;
    auto refused = compile(*b, {}, source);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "role-characteristic source clash count exceeds its limit");
}

// A set of 2,000 members has 1,999,000 pairs: their count is refused before
// a single pair is paid for, and only with the count allowed does the
// owned-byte limit meet the pairs.
TEST(RoleCharacteristics, PairsAreCountedBeforeAnyIsBuilt) {
    DocumentWriter w;
    std::vector<uint32_t> members;
    // Starting at 10000 gives every name five digits. With IRIs of equal length, number order is
    // also member-key order.
    for (int i = 0; i < 2000; ++i) members.push_back(w.object_property("urn:p" + std::to_string(10000 + i)));
    w.axiom(w.disjoint_object_properties(members));
    auto b = build(w);
    ASSERT_TRUE(b);
    RoleCharacteristicLimits limits;
    limits.owned_byte_limit = 4000000;  // far below 80 bytes a pair
    // One below 2000 * 1999 / 2 = 1999000. Had the pairs been paid for first, the owned-byte error
    // would appear instead: at 80 bytes each they need 159920000 bytes against the 4000000
    // allowed.
    limits.clash_limit = 1998999;
    auto counted = compile(*b, {}, limits);
    ASSERT_FALSE(counted.ok());
    EXPECT_EQ(counted.error().message, "role-characteristic source clash count exceeds its limit");
    // Exactly the pair count, so the count passes and the unchanged owned-byte limit is what stops
    // the run.
    limits.clash_limit = 1999000;
    auto paid = compile(*b, {}, limits);
    ASSERT_FALSE(paid.ok());
    EXPECT_EQ(paid.error().message, "role-characteristic compilation exceeds its owned-byte limit");
}

// Validation admits one ObjectInverseOf around a named property; the reader
// re-checks that without recursion, so a deeper nesting in a document that
// skipped validation is an invariant error.
TEST(RoleCharacteristics, ANestedInverseIsABrokenInvariant) {
    DocumentWriter w;
    const uint32_t p = w.object_property("urn:p");
    w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty,
                                             w.object_inverse_of(w.object_inverse_of(p))));
    // Shows that validation does refuse this document, which is why the next step has to build its
    // view unvalidated.
    EXPECT_FALSE(validate_encoded_columns<ByteView>(w.finish().byte_columns(), {}).ok());
    auto b = build(w, false);
    ASSERT_TRUE(b);
    auto r = compile(*b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "role-characteristic inverse expression no longer has schema-2 shape");
    // The code separates a broken invariant from a resource limit, which the limit tests see as
    // NATIVE_ENCODED_RESOURCE_LIMIT.
    EXPECT_EQ(r.error().code, "NATIVE_ENCODED_INVARIANT");
}

// Merges two documents that share one axiom, then feeds in slices that are misaligned, absent or
// holding a bad identifier.
TEST(RoleCharacteristics, MergesKeepOneClashPerAxiomAndRefuseBadSlices) {
    auto one = four_and_one();
    DocumentWriter w;
    w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, w.object_property("urn:p")));
    w.axiom(w.object_property_characteristic(NodeTag::AsymmetricObjectProperty, w.object_property("urn:z")));
    auto two = build(w);
    ASSERT_TRUE(one && two);
    auto c1 = compile(*one), c2 = compile(*two);
    ASSERT_TRUE(c1.ok() && c2.ok());
    // Position ties the inputs together: entry i of the roles, the data and the slices must come
    // from the same document, because a slice's identifiers are read through its own signature.
    const std::vector<ObjectRoleSignature> roles = {one->roles, two->roles};
    const std::vector<DataPropertySignature> data = {one->data, two->data};
    // The merged signatures are made first, since the clash merge translates each slice's
    // identifiers into theirs.
    auto merged_roles = merge_object_role_slices(roles);
    auto merged_data = merge_data_property_slices(data);
    ASSERT_TRUE(merged_roles.ok() && merged_data.ok());
    const std::vector<RoleCharacteristicClashes> slices = {*c1, *c2};
    auto merged = merge_role_characteristic_slices(roles, data, slices, *merged_roles, *merged_data);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    // Irreflexive(p) is in both slices: 6 + 1 + 1 clashes, three roots.
    EXPECT_EQ(merged->clashes.size(), 8u);
    EXPECT_EQ(merged->compiled_roots, 3u);
    // The merged counter includes the work of both slices plus whatever the merge itself spends,
    // so their sum is a lower bound.
    EXPECT_GE(merged->work_used, c1->work_used + c2->work_used);
    for (const auto& clash : merged->clashes) {
        EXPECT_LT(clash.first_role_id, merged_roles->symbols.values.size());
        if (clash.kind == RoleCharacteristicKind::asymmetric_object) {
            // Checked by display string, because the identifier of urn:z in its slice need not be
            // its identifier in the merged signature.
            EXPECT_EQ(merged_roles->symbols.values[clash.first_role_id].display, "object_property:urn:z");
        }
    }

    // Three clash slices against two signatures of each sort leave the third without identifiers
    // to read it by.
    const std::vector<RoleCharacteristicClashes> three = {*c1, *c2, *c2};
    auto misaligned = merge_role_characteristic_slices(roles, data, three, *merged_roles, *merged_data);
    ASSERT_FALSE(misaligned.ok());
    EXPECT_EQ(misaligned.error().message, "role-characteristic merge requires aligned nonempty slices");
    EXPECT_EQ(misaligned.error().code, "NATIVE_ENCODED_VIEW_INVALID");
    auto none = merge_role_characteristic_slices({}, {}, {}, *merged_roles, *merged_data);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "role-characteristic merge requires aligned nonempty slices");

    RoleCharacteristicClashes dangling = *c2;
    // The symbol count is one past the last valid identifier, the smallest value that dangles.
    dangling.clashes[0].first_role_id = static_cast<uint32_t>(two->roles.symbols.values.size());
    // Raising an identifier can move the clash within the list. Sorting again keeps the slice
    // canonical, so the dangling identifier is the fault that gets reported.
    std::sort(dangling.clashes.begin(), dangling.clashes.end());
    const std::vector<RoleCharacteristicClashes> with_dangling = {*c1, dangling};
    auto remapped = merge_role_characteristic_slices(roles, data, with_dangling, *merged_roles, *merged_data);
    ASSERT_FALSE(remapped.ok());
    EXPECT_EQ(remapped.error().message, "source object-role ID is dangling");
}

// The slices are identical copies, so a merge of 32769 of them must collapse to the clashes of
// one. As they share one signature, that signature also serves as the merged one.
TEST(RoleCharacteristics, MergesAcceptTheSliceLimitAndNoMore) {
    auto b = four_and_one();
    ASSERT_TRUE(b);
    auto c = compile(*b);
    ASSERT_TRUE(c.ok());
    for (size_t n : {size_t{32769}, size_t{32770}}) {
        const std::vector<ObjectRoleSignature> roles(n, b->roles);
        const std::vector<DataPropertySignature> data(n, b->data);
        const std::vector<RoleCharacteristicClashes> slices(n, *c);
        auto merged = merge_role_characteristic_slices(roles, data, slices, b->roles, b->data);
        if (n == 32769) {
            ASSERT_TRUE(merged.ok()) << merged.error().message;
            EXPECT_EQ(merged->clashes, c->clashes);
        } else {
            ASSERT_FALSE(merged.ok());
            EXPECT_EQ(merged.error().message, "role-characteristic slice count exceeds its limit");
        }
    }
}

// A merge starts its counters at the slices' sums, so the sums meet the
// limits: at equality they pass, one above they fail; deferred roots too.
TEST(RoleCharacteristics, MergeSumsMeetTheLimits) {
    auto b = four_and_one();
    ASSERT_TRUE(b);
    auto c = compile(*b);
    ASSERT_TRUE(c.ok());
    RoleCharacteristicClashes deferring = *c;
    // The deferred count is set on a copy of a real output. The other slice adds none, so the
    // merged sum equals this value.
    deferring.deferred_roots = 10000000;
    const std::vector<ObjectRoleSignature> roles(2, b->roles);
    const std::vector<DataPropertySignature> data(2, b->data);
    // Takes both slices from the caller, for the case where both must carry the altered count; the
    // helper below fixes the first slice to the unaltered output.
    auto merge_pair = [&](const RoleCharacteristicClashes& first, const RoleCharacteristicClashes& second,
                          const RoleCharacteristicLimits& limits) {
        const std::vector<RoleCharacteristicClashes> slices = {first, second};
        return merge_role_characteristic_slices(roles, data, slices, b->roles, b->data, limits);
    };
    auto merge = [&](const RoleCharacteristicClashes& second, const RoleCharacteristicLimits& limits) {
        const std::vector<RoleCharacteristicClashes> slices = {*c, second};
        return merge_role_characteristic_slices(roles, data, slices, b->roles, b->data, limits);
    };
    auto at = merge(deferring, {});
    ASSERT_TRUE(at.ok()) << at.error().message;
    EXPECT_EQ(at->deferred_roots, 10000000u);
    deferring.deferred_roots += 1;
    auto over = merge(deferring, {});
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "role-characteristic deferred-root count exceeds its limit");
    // Twice this value does not fit in 64 bits and would wrap to UINT64_MAX - 1. The addition
    // itself is checked and reports overflow under its own message, apart from the limit.
    deferring.deferred_roots = UINT64_MAX;
    auto overflow = merge_pair(deferring, deferring, {});
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message, "merged role-characteristic deferred-root count overflowed");

    RoleCharacteristicLimits limits;
    limits.work_limit = 2 * c->work_used;
    auto sums = merge(*c, limits);
    ASSERT_FALSE(sums.ok());  // the sums pass; the merge's own work does not
    EXPECT_EQ(sums.error().message, "role-characteristic compilation exceeds its work limit");
    // An unrestricted merge measures the total, the two slices' work plus the merge's own. That
    // total then passes as the limit and one less fails.
    auto full = merge(*c, {});
    ASSERT_TRUE(full.ok());
    limits.work_limit = full->work_used;
    EXPECT_TRUE(merge(*c, limits).ok());
    limits.work_limit = full->work_used - 1;
    EXPECT_FALSE(merge(*c, limits).ok());
    // Restores the default work limit, so that the owned-byte limit is the one under test.
    limits = {};
    // One below the sum of the two slices' bytes, so the merge exceeds it whatever it allocates
    // itself.
    limits.owned_byte_limit = 2 * c->owned_bytes_used - 1;
    auto owned = merge(*c, limits);
    ASSERT_FALSE(owned.ok());
    EXPECT_EQ(owned.error().message, "role-characteristic compilation exceeds its owned-byte limit");
}

// Each case damages a valid output in one way and expects the message of the check that guards
// that rule. The member-order and data-property checks are then called directly with bad input.
TEST(RoleCharacteristics, OutputChecksAndSetOrder) {
    auto b = four_and_one();
    ASSERT_TRUE(b);
    auto good = compile(*b);
    ASSERT_TRUE(good.ok());
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each edits in
        // place the copy it is given.
        void (*breaks)(RoleCharacteristicClashes&);
        const char* message;
    };
    const Case cases[] = {
        {"root count off", [](RoleCharacteristicClashes& r) { r.compiled_roots += 1; },
         "role-characteristic compiled-root identities are not canonical"},
        {"roots out of order", [](RoleCharacteristicClashes& r) { std::swap(r.compiled_root_ids[0], r.compiled_root_ids[1]); },
         "role-characteristic compiled-root identities are not canonical"},
        {"single kind with a second role",
         [](RoleCharacteristicClashes& r) {
             // Looks the clash up by kind, as one of the seven is irreflexive and its position
             // follows from the sort order.
             for (auto& c : r.clashes)
                 if (c.kind == RoleCharacteristicKind::irreflexive_object) c.second_role_id = 0;
         },
         "role-characteristic clash has the wrong arity"},
        {"pair kind without its second role", [](RoleCharacteristicClashes& r) { r.clashes[0].second_role_id.reset(); },
         "role-characteristic clash has the wrong arity"},
        {"a repeated clash", [](RoleCharacteristicClashes& r) { r.clashes[1] = r.clashes[0]; },
         "role-characteristic clashes are not uniquely canonical"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's damage from reaching the next.
        RoleCharacteristicClashes broken = *good;
        c.breaks(broken);
        auto r = check_role_characteristic_output(broken);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    // Both keys are two bytes long and begin with 10 and then 2, so they descend. The name passed
    // to the check becomes the start of its message.
    const std::vector<DisjointMember> descending = {{"\x0a\x01", 1}, {"\x02\x05", 0}};
    auto order = check_canonical_member_order(descending, "disjoint-object-properties");
    ASSERT_FALSE(order.ok());
    EXPECT_EQ(order.error().message, "disjoint-object-properties members are not in canonical set order");
    // No practical limit applies, so the refusal below must come from the tag and not from the
    // budget.
    lib::CompileBudget budget{.stage = &lib::kRoleCharacteristicStage, .work_limit = UINT64_MAX,
                              .owned_byte_limit = UINT64_MAX};
    // The tag passed in is that of an inverse expression, which is not an entity, so no data
    // property can be resolved from it.
    auto not_entity = resolve_role_characteristic_data_property(b->seed, b->data, 1,
                                                                tag_value(NodeTag::ObjectInverseOf), budget);
    ASSERT_FALSE(not_entity.ok());
    EXPECT_EQ(not_entity.error().message, "role-characteristic data property is not an entity");
}

}  // namespace encoded_role_characteristics_test
}  // namespace tarnwick::encoded::roles
