// Data-property, simple and complex object-role inclusions of single
// documents: what each axiom yields, byte-exact provenance (the axiom's own
// canonical encoding with an empty annotation set), the duplicate rules, and
// the invariant errors of documents the validator would refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include "common/sha256.hpp"
#include "encoded_roles_support.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_roles_inclusions_test {

using Pair = std::pair<std::string, std::string>;

// A role or property by its short name: "R", "inv R", "top", "bottom".
std::string short_name(const std::string& display) {
    for (auto [prefix, mark] : {std::pair<std::string_view, std::string_view>{"object_property:http://x/", ""},
                                {"inverse_object_property:http://x/", "inv "},
                                {"data_property:http://x/", ""}})
        if (display.starts_with(prefix)) return std::string(mark) + display.substr(prefix.size());
    if (display.ends_with("#topObjectProperty") || display.ends_with("#topDataProperty")) return "top";
    if (display.ends_with("#bottomObjectProperty") || display.ends_with("#bottomDataProperty")) return "bottom";
    // An unrecognised display comes back whole, so it shows up in full in a failed comparison.
    return display;
}

// The id indexes the symbols of the domain passed in. Role ids go with r.objects.symbols and
// data-property ids with r.data.symbols; mixing the two would name the wrong symbol.
std::string name_of(const rules::SymbolDomain& domain, uint32_t id) { return short_name(domain.values.at(id).display); }

// Collecting into a set drops order and repeats along with provenance and the built-in flag. Tests
// that care about those walk the inclusion list itself.
std::set<Pair> simple_pairs(const RoleRecords& r) {
    std::set<Pair> out;
    for (const auto& i : r.simple.simple_inclusions)
        out.emplace(name_of(r.objects.symbols, i.sub_role_id), name_of(r.objects.symbols, i.super_role_id));
    return out;
}

// The data-property counterpart of simple_pairs, with the same loss of order and repeats.
std::set<Pair> data_pairs(const RoleRecords& r) {
    std::set<Pair> out;
    for (const auto& i : r.data_inclusions.data_inclusions)
        out.emplace(name_of(r.data.symbols, i.sub_property_id), name_of(r.data.symbols, i.super_property_id));
    return out;
}

// "[R, S] ⊑ T" plus " (inverse)" / " (builtin)".
std::vector<std::string> complex_lines(const RoleRecords& r) {
    // Unlike the pair sets, this vector keeps the record order and any repeated line, which the
    // ordering and duplicate tests below depend on.
    std::vector<std::string> out;
    for (const auto& i : r.complex.complex_inclusions) {
        std::string line = "[";
        // Chain members are printed in chain order, because [R, S] and [S, R] are different
        // inclusions.
        for (size_t k = 0; k < i.chain_role_ids.size(); ++k)
            line += (k ? ", " : "") + name_of(r.objects.symbols, i.chain_role_ids[k]);
        line += "] < " + name_of(r.objects.symbols, i.super_role_id);
        if (i.inverse_generated) line += " (inverse)";
        if (i.builtin) line += " (builtin)";
        out.push_back(line);
    }
    return out;
}

// Works for any node handle of this writer. The tests pass axiom handles, whose bytes are what
// statement_key is compared with.
std::string bytes_of(const DocumentWriter& w, uint32_t handle) {
    const auto& b = w.canonical_bytes(handle);
    return std::string(b.begin(), b.end());
}

// Equals an inclusion's provenance only when the axiom was written without annotations, because
// provenance is taken over the encoding with an empty annotation set.
Sha256Digest digest_of(const DocumentWriter& w, uint32_t handle) { return common::sha256_digest(bytes_of(w, handle)); }

RoleRecords compile_writer(const DocumentWriter& w) { return compile_document(w.finish()); }

// Compiles a document the validator may refuse; the first failure's text.
std::string compile_unchecked(const DocumentWriter& w) {
    // The finished document is held in a local so that it is still alive while compile_roles reads
    // through the view made from it.
    const EncodedDocument doc = w.finish();
    RoleRecords records;
    // The records are dropped on return; callers compare only the text, whose prefix names the
    // stage that stopped.
    return compile_roles(unchecked_view(doc), records);
}

// How complex_lines prints the built-in transitivity of top. It is present even when no axiom asks
// for it, so tests on exact lines must expect it or remove it first.
const std::string kBuiltinLine = "[top, top] < top (builtin)";

// Equivalence is stored as a star around one member, not as all pairs: {a, b, c} gives a-b and a-c
// in both directions and leaves b-c to follow through a. That makes 2 * (3 - 1) = 4 pairs, plus
// the reflexive p pair, which is kept.
TEST(DataInclusions, AxiomsYieldTheirPairs) {
    DocumentWriter w;
    const uint32_t a = w.data_property("http://x/a"), b = w.data_property("http://x/b"),
                   c = w.data_property("http://x/c"), p = w.data_property("http://x/p");
    w.axiom(w.sub_data_property_of(p, p));
    // The members are passed in reverse, yet the expected centre is a, so the result doesn't
    // follow the order of the call.
    w.axiom(w.equivalent_data_properties({c, b, a}));
    w.axiom(w.declaration(w.entity("class", "http://x/K")));
    const auto r = compile_writer(w);
    EXPECT_EQ(data_pairs(r), (std::set<Pair>{{"p", "p"}, {"a", "b"}, {"b", "a"}, {"a", "c"}, {"c", "a"}}));
    // The two property axioms count; the class declaration yields nothing and is left out.
    EXPECT_EQ(r.data_inclusions.compiled_roots, 2u);
}

TEST(DataInclusions, NoAxiomsStillChargeEveryRoot) {
    DocumentWriter w;
    w.axiom(w.declaration(w.data_property("http://x/a")));
    w.axiom(w.declaration(w.entity("class", "http://x/K")));
    w.axiom(w.sub_class_of(w.entity("class", "http://x/K"), w.entity("class", "http://x/L")));
    const auto r = compile_writer(w);
    EXPECT_TRUE(r.data_inclusions.data_inclusions.empty());
    EXPECT_EQ(r.data_inclusions.compiled_roots, 0u);
    // One unit of work for each of the three axioms, although none of them yields a data
    // inclusion. The simple-role stage below is charged the same way.
    EXPECT_EQ(r.data_inclusions.work_used, 3u);
    EXPECT_TRUE(r.simple.simple_inclusions.empty());
    EXPECT_EQ(r.simple.work_used, 3u);
}

// Deliberate: of two axioms giving one pair the smaller provenance stays
// (the first in sort order), and each axiom still counts as a compiled root.
TEST(DataInclusions, ProvenanceIgnoresAnnotationsAndTheSmallestWins) {
    DocumentWriter w;
    const uint32_t a = w.data_property("http://x/a"), b = w.data_property("http://x/b");
    // One annotation is shared by two of the axioms below, to show that it doesn't reach their
    // provenance.
    const uint32_t note = w.annotation(w.entity("annotation_property", "http://x/n"), w.iri("urn:note"));
    w.axiom(w.sub_data_property_of(a, b, {note}));
    w.axiom(w.sub_data_property_of(a, b));
    // The equivalence yields a ⊑ b, which the two axioms above also give, and b ⊑ a, which it
    // alone gives.
    w.axiom(w.equivalent_data_properties({a, b}, {note}));
    const auto r = compile_writer(w);
    // The same axioms without annotations, written apart.
    DocumentWriter plain;
    // A second writer builds the bare axioms so that their digests can be computed without adding
    // anything to the document under test.
    const uint32_t pa = plain.data_property("http://x/a"), pb = plain.data_property("http://x/b");
    const Sha256Digest sub_digest = digest_of(plain, plain.sub_data_property_of(pa, pb));
    const Sha256Digest equivalent_digest = digest_of(plain, plain.equivalent_data_properties({pa, pb}));
    ASSERT_EQ(r.data_inclusions.data_inclusions.size(), 2u);
    // Three axioms but two roots: with the annotation set emptied, the annotated and the plain
    // sub-property axioms have the same bytes and so the same root id.
    EXPECT_EQ(r.data_inclusions.compiled_roots, 2u);
    for (const auto& i : r.data_inclusions.data_inclusions) {
        // For a ⊑ b both digests compete and the smaller stays; for b ⊑ a the equivalence is the
        // sole source.
        if (name_of(r.data.symbols, i.sub_property_id) == "a")
            EXPECT_EQ(i.provenance_sha256, std::min(sub_digest, equivalent_digest));
        else
            EXPECT_EQ(i.provenance_sha256, equivalent_digest);
    }
    // Root ids are expected in ascending digest order without repeats, and the id of the axiom
    // that lost the a ⊑ b pair is still listed.
    EXPECT_EQ(r.data_inclusions.compiled_root_ids,
              (std::vector<Sha256Digest>{std::min(sub_digest, equivalent_digest),
                                         std::max(sub_digest, equivalent_digest)}));
}

TEST(DataInclusions, BrokenDocumentsAreInvariantErrors) {
    {
        DocumentWriter w;
        // A class is an entity, so this gets past the entity check and fails on its kind. The
        // inverse expression in the next block is no entity at all and gets the other message.
        w.axiom(w.sub_data_property_of(w.entity("class", "http://x/a"), w.data_property("http://x/b")));
        EXPECT_EQ(compile_unchecked(w),
                  "data inclusions: NATIVE_ENCODED_INVARIANT: data-property expression resolved to a different "
                  "entity kind");
    }
    {
        DocumentWriter w;
        w.axiom(w.sub_data_property_of(w.object_inverse_of(w.object_property("http://x/a")),
                                       w.data_property("http://x/b")));
        EXPECT_EQ(compile_unchecked(w), "data inclusions: NATIVE_ENCODED_INVARIANT: data-property field is not an entity");
    }
    {
        DocumentWriter w;
        // A single member would leave the star without any pair, so it has to be an error and not
        // an empty result.
        w.axiom(w.equivalent_data_properties({w.data_property("http://x/a")}));
        EXPECT_EQ(compile_unchecked(w),
                  "data inclusions: NATIVE_ENCODED_INVARIANT: equivalent-data-properties has fewer than two members");
    }
}

TEST(SimpleRoles, EachAxiomYieldsItsInclusionsAndTheirMirrors) {
    // The axiom is a function, not a handle, because each case builds its nodes in a writer of its
    // own. An empty expected set means that the axiom contributes nothing to the simple stage.
    struct Case {
        std::string name;
        std::function<uint32_t(DocumentWriter&)> axiom;
        std::set<Pair> expected;
    };
    auto R = [](DocumentWriter& w) { return w.object_property("http://x/R"); };
    auto S = [](DocumentWriter& w) { return w.object_property("http://x/S"); };
    // The mirror of X ⊑ Y is inv X ⊑ inv Y, where a double inverse cancels and the inverse of top
    // is top. So inv R ⊑ S mirrors to R ⊑ inv S, and R ⊑ top to inv R ⊑ top. A property chain
    // belongs to the complex stage and yields nothing here.
    const std::vector<Case> cases = {
        {"sub", [&](DocumentWriter& w) { return w.sub_object_property_of(R(w), S(w)); },
         {{"R", "S"}, {"inv R", "inv S"}}},
        {"sub of inverse",
         [&](DocumentWriter& w) { return w.sub_object_property_of(w.object_inverse_of(R(w)), S(w)); },
         {{"inv R", "S"}, {"R", "inv S"}}},
        {"reflexive sub", [&](DocumentWriter& w) { return w.sub_object_property_of(R(w), R(w)); },
         {{"R", "R"}, {"inv R", "inv R"}}},
        {"sub of top",
         [&](DocumentWriter& w) { return w.sub_object_property_of(R(w), w.object_property(std::string(kTop))); },
         {{"R", "top"}, {"inv R", "top"}}},
        {"equivalent",
         [&](DocumentWriter& w) {
             // Given as C, A, B but centred on A, as with data properties: four direct pairs and
             // four mirrors make the eight expected.
             return w.equivalent_object_properties(
                 {w.object_property("http://x/C"), w.object_property("http://x/A"), w.object_property("http://x/B")});
         },
         {{"A", "B"}, {"B", "A"}, {"A", "C"}, {"C", "A"}, {"inv A", "inv B"}, {"inv B", "inv A"}, {"inv A", "inv C"},
          {"inv C", "inv A"}}},
        {"inverse", [&](DocumentWriter& w) { return w.inverse_object_properties(R(w), S(w)); },
         {{"R", "inv S"}, {"inv R", "S"}, {"inv S", "R"}, {"S", "inv R"}}},
        {"symmetric",
         [&](DocumentWriter& w) { return w.object_property_characteristic(NodeTag::SymmetricObjectProperty, R(w)); },
         {{"R", "inv R"}, {"inv R", "R"}}},
        {"chain",
         [&](DocumentWriter& w) { return w.sub_object_property_of(w.property_chain({R(w), S(w)}), R(w)); }, {}},
    };
    for (const Case& c : cases) {
        DocumentWriter w;
        const uint32_t axiom = c.axiom(w);
        w.axiom(axiom);
        const auto r = compile_writer(w);
        EXPECT_EQ(simple_pairs(r), c.expected) << c.name;
        // One axiom is one root however many inclusions it yields; the chain case yields none and
        // counts as zero.
        EXPECT_EQ(r.simple.compiled_roots, c.expected.empty() ? 0u : 1u) << c.name;
        for (const auto& i : r.simple.simple_inclusions) {
            // A mirror carries the digest of the axiom it was derived from, so direct and mirrored
            // inclusions are checked alike.
            EXPECT_EQ(i.provenance_sha256, digest_of(w, axiom)) << c.name;
            EXPECT_FALSE(i.builtin);
        }
    }
}

// Deliberate: of two axioms giving one pair the smaller provenance stays
// (the first in sort order).
TEST(SimpleRoles, DeliberateDuplicatesKeepTheSmallestProvenance) {
    DocumentWriter w;
    const uint32_t R = w.object_property("http://x/R"), S = w.object_property("http://x/S");
    // The handle is kept because the expected provenance is computed from this axiom's own bytes.
    const uint32_t sub = w.axiom(w.sub_object_property_of(R, S));
    const uint32_t equivalent = w.axiom(w.equivalent_object_properties({R, S}));
    // Differs from the first axiom by its annotation alone, so it adds no third root to the count
    // below.
    w.axiom(w.sub_object_property_of(R, S, {w.annotation(w.entity("annotation_property", "http://x/n"),
                                                          w.iri("urn:x"))}));
    const auto r = compile_writer(w);
    EXPECT_EQ(r.simple.compiled_roots, 2u);
    for (const auto& i : r.simple.simple_inclusions) {
        const Pair pair{name_of(r.objects.symbols, i.sub_role_id), name_of(r.objects.symbols, i.super_role_id)};
        // R ⊑ S and its mirror come from both axioms, so the smaller digest is expected. S ⊑ R and
        // its mirror come from the equivalence alone.
        if (pair == Pair{"R", "S"} || pair == Pair{"inv R", "inv S"})
            EXPECT_EQ(i.provenance_sha256, std::min(digest_of(w, sub), digest_of(w, equivalent)));
        else
            EXPECT_EQ(i.provenance_sha256, digest_of(w, equivalent));
    }
}

// Of every (sub, super) pair the least inclusion stays (a non-built-in one
// before a built-in, then the smaller digest), pairs ascending, whatever
// order the list comes in and however wide the identifiers: they are sorted
// by their bytes, so identifiers that differ only in a high byte, or only in
// a low one, must still be told apart. Checked against sorting the whole
// list and keeping the first of each pair.
TEST(SimpleRoles, KeptInclusionsAreTheLeastOfEachPair) {
    struct Case {
        const char* name;
        uint32_t base;
        uint32_t spread;  // identifiers are base + (a draw below spread) * step
        uint32_t step;
    };
    // The ranges keep base + draw * step within 32 bits. "two bytes" runs from 200 to 499 and so
    // crosses the 255/256 boundary; "high bytes only" uses multiples of 2^24, whose three low
    // bytes are zero; "near the top" ends at UINT32_MAX - 1.
    const Case cases[] = {
        {"one byte", 0, 40, 1},
        {"two bytes", 200, 300, 1},
        {"high bytes only", 0, 30, 1u << 24},
        {"every byte", 0, 50, 0x01010101},
        {"near the top", UINT32_MAX - 600, 600, 1},
    };
    // The fixed seed gives the same lists on each run, so a failing case name and round can be
    // reproduced.
    std::mt19937 rng(28);
    for (const Case& c : cases) {
        for (int round = 0; round < 30; ++round) {
            // Ranges from 0 to 399, so an empty list can occur too. The repeats pushed below come
            // on top of n.
            const size_t n = rng() % 400;
            std::vector<SimpleRoleInclusion> list;
            for (size_t i = 0; i < n; ++i) {
                SimpleRoleInclusion inclusion;
                inclusion.sub_role_id = c.base + static_cast<uint32_t>(rng() % c.spread) * c.step;
                inclusion.super_role_id = c.base + static_cast<uint32_t>(rng() % c.spread) * c.step;
                // Few distinct digests sharing their first eight bytes, so
                // ties reach the later bytes and the built-in flag.
                inclusion.provenance_sha256.fill(0x5a);
                // Only the last byte varies, giving four possible digests. A comparison that
                // stopped early would treat them all as equal and could keep the wrong one.
                inclusion.provenance_sha256[31] = static_cast<uint8_t>(rng() % 4);
                inclusion.builtin = rng() % 3 == 0;
                // Pushed before the repeat is drawn, so the list is never empty when its size is
                // used as the divisor.
                list.push_back(inclusion);
                // Repeats of a pair, next to it or far away.
                if (rng() % 4 == 0) list.push_back(list[rng() % list.size()]);
            }
            // Every fifth round starts with the pairs already in order. The flag and digest are
            // not part of this sort, so the least inclusion of a pair may still stand anywhere
            // within its group.
            if (round % 5 == 0)
                std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
                    return std::pair(a.sub_role_id, a.super_role_id) < std::pair(b.sub_role_id, b.super_role_id);
                });
            // Copied before the call, so the reference result doesn't depend on what the function
            // does with its input list.
            std::vector<SimpleRoleInclusion> expected = list;
            std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
                // false sorts before true, so a compiled inclusion beats a built-in one even when
                // the built-in has the smaller digest.
                return std::tuple(a.sub_role_id, a.super_role_id, a.builtin, a.provenance_sha256) <
                       std::tuple(b.sub_role_id, b.super_role_id, b.builtin, b.provenance_sha256);
            });
            // unique keeps the first of each run of equal neighbours; after the sort above that is
            // the least inclusion of the pair.
            expected.erase(std::unique(expected.begin(), expected.end(),
                                       [](const auto& a, const auto& b) {
                                           return a.sub_role_id == b.sub_role_id && a.super_role_id == b.super_role_id;
                                       }),
                           expected.end());
            // Both limits are set so high that these small lists can't exhaust them; a failure
            // here would have another cause.
            lib::CompileBudget budget{.stage = &lib::kSimpleRoleStage, .work_limit = UINT64_MAX - 1,
                                      .owned_byte_limit = UINT64_MAX - 1};
            std::vector<Sha256Digest> digests;
            auto result = finish_simple_role_inclusions(list, digests, budget, RoleInclusionLimits{});
            // Has to be an ASSERT: the next line reads through result, which must hold a value by
            // then.
            ASSERT_TRUE(result.ok()) << c.name << ": " << describe(result);
            // Compares whole records in order, so wrong provenance, a wrong flag or a misplaced
            // pair fails as surely as a missing one.
            EXPECT_EQ(result->simple_inclusions, expected) << c.name << ", round " << round;
        }
    }
}

TEST(SimpleRoles, BrokenDocumentsAreInvariantErrors) {
    {
        DocumentWriter w;
        w.axiom(w.equivalent_object_properties({w.object_property("http://x/R")}));
        EXPECT_EQ(compile_unchecked(w),
                  "simple roles: NATIVE_ENCODED_INVARIANT: equivalent-object-properties has fewer than two members");
    }
    {
        DocumentWriter w;
        // The sub side is an entity, but of the data-property kind, so it fails on kind just as a
        // class does.
        w.axiom(w.sub_object_property_of(w.data_property("http://x/d"), w.object_property("http://x/R")));
        EXPECT_EQ(compile_unchecked(w),
                  "simple roles: NATIVE_ENCODED_INVARIANT: object-property expression resolved to a different entity "
                  "kind");
    }
    {
        DocumentWriter w;
        w.axiom(w.object_property_characteristic(NodeTag::SymmetricObjectProperty, w.entity("class", "http://x/K")));
        w.axiom(w.declaration(w.object_property("http://x/R")));
        // A class where a role belongs resolves through the seed and is told
        // apart by its display.
        EXPECT_EQ(compile_unchecked(w),
                  "simple roles: NATIVE_ENCODED_INVARIANT: object-property expression resolved to a different entity "
                  "kind");
    }
}

// Validation admits one level of ObjectInverseOf. A document that nests two
// must fail as a broken invariant in every reader, at any depth, without
// the nesting ever becoming call depth.
TEST(PropertyExpressions, NestedInversesAreInvariantErrorsAtAnyDepth) {
    // Two is the smallest refused depth. Three is odd, so a reader that cancelled inverses in
    // pairs would be caught by one depth or the other, and 2000 makes the nesting deep.
    for (int depth : {2, 3, 2000}) {
        DocumentWriter w;
        uint32_t e = w.object_property("http://x/R");
        for (int k = 0; k < depth; ++k) e = w.object_inverse_of(e);
        // Made before the writer is copied, so that e and S are valid handles in both copies.
        const uint32_t S = w.object_property("http://x/S");
        {
            // Each reader gets its own copy with a single axiom, because compile_unchecked reports
            // just the first failure.
            DocumentWriter simple = w;
            simple.axiom(simple.sub_object_property_of(e, S));
            EXPECT_EQ(compile_unchecked(simple),
                      "simple roles: NATIVE_ENCODED_INVARIANT: object-inverse expression no longer has schema-2 shape")
                << depth;
        }
        {
            DocumentWriter complex = w;
            // Transitivity is read by the complex stage, not the simple one, so the bad expression
            // is first met there, as the expected prefix shows.
            complex.axiom(complex.object_property_characteristic(NodeTag::TransitiveObjectProperty, e));
            EXPECT_EQ(compile_unchecked(complex),
                      "complex roles: NATIVE_ENCODED_INVARIANT: object-inverse expression no longer has schema-2 "
                      "shape")
                << depth;
        }
    }
}

TEST(ComplexRoles, EmptyDocumentHoldsOnlyTheBuiltinTopTransitivity) {
    DocumentWriter w;
    w.axiom(w.declaration(w.entity("class", "http://x/K")));
    const auto r = compile_writer(w);
    // Stops the test on a wrong size, since element 0 is read next.
    ASSERT_EQ(r.complex.complex_inclusions.size(), 1u);
    const auto& builtin = r.complex.complex_inclusions[0];
    EXPECT_EQ(complex_lines(r), std::vector<std::string>{kBuiltinLine});
    // No axiom stands behind the built-in, so it has no statement bytes, and its provenance is the
    // digest of a fixed label. Changing that label changes the recorded provenance.
    EXPECT_TRUE(builtin.statement_key.empty());
    EXPECT_EQ(builtin.provenance_sha256, common::sha256_digest("tarnwick:role-model:builtin-top-transitivity:v1"));
    // The built-in inclusion is not counted as a compiled root.
    EXPECT_EQ(r.complex.compiled_roots, 0u);
}

TEST(ComplexRoles, ChainsAndTransitivityWithTheirTwins) {
    struct Case {
        std::string name;
        std::function<uint32_t(DocumentWriter&)> axiom;
        std::vector<std::string> expected;  // besides the built-in
    };
    auto P = [](DocumentWriter& w, const char* n) { return w.object_property(std::string("http://x/") + n); };
    // The twin reverses the chain and inverts each member and the super role: [R, S] < T gives
    // [inv S, inv R] < inv T. For [R, inv R] < top this leads back to the same chain and the same
    // super role, so no twin is expected.
    const std::vector<Case> cases = {
        {"transitive",
         [&](DocumentWriter& w) { return w.object_property_characteristic(NodeTag::TransitiveObjectProperty, P(w, "R")); },
         {"[R, R] < R", "[inv R, inv R] < inv R (inverse)"}},
        {"chain",
         [&](DocumentWriter& w) { return w.sub_object_property_of(w.property_chain({P(w, "R"), P(w, "S")}), P(w, "T")); },
         {"[R, S] < T", "[inv S, inv R] < inv T (inverse)"}},
        {"self-inverse chain",
         [&](DocumentWriter& w) {
             return w.sub_object_property_of(w.property_chain({P(w, "R"), w.object_inverse_of(P(w, "R"))}),
                                             w.object_property(std::string(kTop)));
         },
         {"[R, inv R] < top"}},
    };
    for (const Case& c : cases) {
        DocumentWriter w;
        const uint32_t axiom = w.axiom(c.axiom(w));
        const auto r = compile_writer(w);
        std::vector<std::string> lines = complex_lines(r);
        // The built-in must appear exactly once; it is then removed so that the cases list just
        // what their axiom adds.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kBuiltinLine), 1) << c.name;
        lines.erase(std::remove(lines.begin(), lines.end(), kBuiltinLine), lines.end());
        // Both sides are sorted as text because the record order follows role ids, which the
        // hand-written lists don't try to match.
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << c.name;
        EXPECT_EQ(r.complex.compiled_roots, 1u) << c.name;
        for (const auto& i : r.complex.complex_inclusions) {
            // The built-in has an empty key and its own digest, so it can't match the axiom.
            if (i.builtin) continue;
            // The generated twin keeps the key and digest of its source axiom, not those of an
            // axiom spelling out the twin.
            EXPECT_EQ(i.statement_key, bytes_of(w, axiom)) << c.name;
            EXPECT_EQ(i.provenance_sha256, digest_of(w, axiom)) << c.name;
        }
    }
}

TEST(ComplexRoles, ACompiledChainAndAnInverseGeneratedTwinBothRemain) {
    DocumentWriter w;
    const uint32_t R = w.object_property("http://x/R"), S = w.object_property("http://x/S"),
                   T = w.object_property("http://x/T");
    w.axiom(w.sub_object_property_of(w.property_chain({R, S}), T));
    // Written as the exact twin of the first axiom, so each axiom's twin has the super role and
    // chain of the other. The inverse_generated flag keeps them apart, which leaves four
    // inclusions instead of two.
    w.axiom(w.sub_object_property_of(w.property_chain({w.object_inverse_of(S), w.object_inverse_of(R)}),
                                     w.object_inverse_of(T)));
    const auto lines = complex_lines(compile_writer(w));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[R, S] < T"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[R, S] < T (inverse)"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[inv S, inv R] < inv T"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[inv S, inv R] < inv T (inverse)"), 1);
    // The compiled one sorts first.
    const auto first = std::find(lines.begin(), lines.end(), "[R, S] < T");
    // With super role and chain equal, the flag decides the order, so the two stand next to each
    // other.
    EXPECT_EQ(*(first + 1), "[R, S] < T (inverse)");
}

// Deliberate: of several inclusions with one (super, chain,
// inverse_generated) the last in sort order stays: the built-in over a
// compiled copy, else the greatest statement key.
TEST(ComplexRoles, DeliberateDuplicatesKeepTheLast) {
    {
        DocumentWriter w;
        // This compiles to [top, top] < top, the same key as the built-in. The built-in replaces
        // it, yet the axiom still counts as a root. Its twin would be the same inclusion, so no
        // "(inverse)" line appears.
        w.axiom(w.object_property_characteristic(NodeTag::TransitiveObjectProperty, w.object_property(std::string(kTop))));
        const auto r = compile_writer(w);
        EXPECT_EQ(complex_lines(r), std::vector<std::string>{kBuiltinLine});
        EXPECT_EQ(r.complex.compiled_roots, 1u);
    }
    {
        DocumentWriter w;
        const uint32_t R = w.object_property("http://x/R");
        const uint32_t transitive = w.axiom(w.object_property_characteristic(NodeTag::TransitiveObjectProperty, R));
        // Says the same as the transitivity axiom in different bytes, so the two collide on [R, R]
        // < R and again on the twin.
        w.axiom(w.sub_object_property_of(w.property_chain({R, R}), R));
        const auto r = compile_writer(w);
        EXPECT_EQ(r.complex.compiled_roots, 2u);
        int seen = 0;
        for (const auto& i : r.complex.complex_inclusions) {
            if (i.builtin) continue;
            ++seen;
            // The transitivity axiom is expected to win both collisions, so its encoding is the
            // greater of the two statement keys.
            EXPECT_EQ(i.statement_key, bytes_of(w, transitive));
        }
        EXPECT_EQ(seen, 2);  // [R, R] < R and its twin
    }
}

TEST(ComplexRoles, ShorterChainsFirstAndSmallerSuperRolesFirst) {
    DocumentWriter w;
    const uint32_t R = w.object_property("http://x/R"), S = w.object_property("http://x/S");
    // The longest chain is added first, so insertion order alone would fail the check below.
    w.axiom(w.sub_object_property_of(w.property_chain({R, R, R}), R));
    w.axiom(w.sub_object_property_of(w.property_chain({R, R}), R));
    w.axiom(w.sub_object_property_of(w.property_chain({S, S}), S));
    const auto r = compile_writer(w);
    const auto lines = complex_lines(r);
    EXPECT_LT(std::find(lines.begin(), lines.end(), "[R, R] < R"), std::find(lines.begin(), lines.end(), "[R, R, R] < R"));
    // Covers the twins and the built-in as well: super role ids may repeat but must not decrease
    // along the list.
    for (size_t i = 1; i < r.complex.complex_inclusions.size(); ++i)
        EXPECT_LE(r.complex.complex_inclusions[i - 1].super_role_id, r.complex.complex_inclusions[i].super_role_id);
}

TEST(ComplexRoles, BrokenDocumentsAreInvariantErrors) {
    DocumentWriter w;
    const uint32_t R = w.object_property("http://x/R");
    // The simple stage passes over axioms with a chain on the sub side, so the one-member chain is
    // refused by the complex stage.
    w.axiom(w.sub_object_property_of(w.property_chain({R}), R));
    EXPECT_EQ(compile_unchecked(w), "complex roles: NATIVE_ENCODED_INVARIANT: object-property chain has fewer than two members");
}

}  // namespace encoded_roles_inclusions_test
}  // namespace tarnwick::encoded::roles::testing
