// Slicing: the same property axioms compiled as one document and cut into
// 2 and 5 slices (slice-local identifiers, an entity declared in one slice
// and used in another, axioms repeated in two slices) merge to the records of
// the one-document compile. Also the merges' slice counts and every stage's
// limits at equality and one past.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "encoded_roles_support.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_roles_slices_test {

// The small default widths make properties recur: 30 axioms over eight object and four data names
// keep meeting each other, so there are relations to join and duplicates to collapse.
constexpr int kObjectProperties = 8;
constexpr int kDataProperties = 4;

// A random object-property expression: named or the inverse of a named one,
// now and then a built-in.
uint32_t random_role(DocumentWriter& w, int pick, int width = kObjectProperties) {
    // `pick` runs from 0 to 3 * width inclusive. At width 8, 0 to 15 give a named property, 16 to
    // 23 an inverse and 24 the built-in, so 19 becomes the inverse of property 3. The top value
    // has to be caught first: 24 % 8 is 0, and it would otherwise turn into the inverse of
    // property 0.
    if (pick == 3 * width) return w.object_property(std::string(kTop));
    const uint32_t named = w.object_property(object_iri(pick % width));
    return pick >= 2 * width ? w.object_inverse_of(named) : named;
}

// `width` named object properties in all.
std::vector<AxiomRecipe> random_axioms(uint32_t seed, int count, int width = kObjectProperties) {
    // The standard fixes the output of `mt19937`, and the plain remainder below avoids the
    // library-specific results of the standard distributions. A seed therefore names the same
    // axioms on every platform, and a second call with equal arguments repeats the list.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    std::vector<AxiomRecipe> out;
    for (int i = 0; i < count; ++i) {
        // Nine draws are made for each axiom whatever its kind, before the switch looks at them. A
        // draw moved into a single case would shift all later axioms of the same seed.
        const int kind = pick(9);
        const int a = pick(3 * width + 1), b = pick(3 * width + 1),
                  c = pick(3 * width + 1);
        const int da = pick(kDataProperties), db = pick(kDataProperties), dc = pick(kDataProperties);
        // About one axiom in four carries an annotation; the others pass an empty list of notes.
        const bool annotated = pick(4) == 0;
        const int chain_length = 2 + pick(2);
        // The recipe holds the drawn numbers by value because it runs after this loop has ended.
        // It creates its entities in whichever writer it is given, so one recipe can be replayed
        // into the whole document and into several slices without carrying identifiers from one to
        // another.
        out.push_back([=](DocumentWriter& w) -> uint32_t {
            std::vector<uint32_t> notes;
            if (annotated)
                notes.push_back(w.annotation(w.entity("annotation_property", "http://x/note"), w.iri("urn:n")));
            switch (kind) {
                case 0: return w.sub_object_property_of(random_role(w, a, width), random_role(w, b, width), notes);
                case 1: {
                    // Distinct named members, so the set keeps two or three.
                    std::vector<uint32_t> members = {w.object_property(object_iri(a % width)),
                                                     w.object_property(object_iri((a + 1) % width))};
                    // The optional third member is an inverse expression, so it differs from both
                    // named members even when b % width picks one of their properties.
                    if (c % 2 == 0)
                        members.push_back(w.object_inverse_of(w.object_property(object_iri(b % width))));
                    return w.equivalent_object_properties(members, notes);
                }
                case 2: return w.inverse_object_properties(random_role(w, a, width), random_role(w, b, width), notes);
                case 3:
                    return w.object_property_characteristic(NodeTag::SymmetricObjectProperty, random_role(w, a, width), notes);
                case 4:
                    return w.object_property_characteristic(NodeTag::TransitiveObjectProperty, random_role(w, a, width), notes);
                case 5: {
                    // With two links the axiom reads a, b below c. With three, `c` is both the
                    // last link and the super-property, which yields chains that end in their own
                    // super-property.
                    std::vector<uint32_t> chain = {random_role(w, a, width), random_role(w, b, width)};
                    if (chain_length == 3) chain.push_back(random_role(w, c, width));
                    return w.sub_object_property_of(w.property_chain(chain), random_role(w, c, width), notes);
                }
                case 6:
                    return w.sub_data_property_of(w.data_property(data_iri(da)), w.data_property(data_iri(db)), notes);
                case 7:
                    // The first two members differ because the second is the next index modulo
                    // four, but `dc` may repeat either one. With da = 3 and dc = 0 the list is 3,
                    // 0, 0, so a repeated member reaches the compiler too.
                    return w.equivalent_data_properties(
                        {w.data_property(data_iri(da)), w.data_property(data_iri((da + 1) % kDataProperties)),
                         w.data_property(data_iri(dc))},
                        notes);
                // `pick(9)` gives 0 to 8, so this branch is kind 8: a declaration, which mentions
                // a property without relating it to another.
                default: return w.declaration(w.object_property(object_iri(a % width)), notes);
            }
        });
    }
    return out;
}

// The results of the five merges, with the same field names and types as the parts of
// `RoleRecords`, so that a merge and a whole compile can be compared field by field.
struct Merged {
    ObjectRoleSignature objects;
    DataPropertySignature data;
    DataPropertyInclusions data_inclusions;
    SimpleRoleInclusions simple;
    ComplexRoleInclusions complex;
};

// Runs the merges in the order their inputs require. The two signatures come first, because the
// inclusion merges take the merged signature as the target numbering for slice-local identifiers.
Merged merge_all(const std::vector<RoleRecords>& slices) {
    std::vector<ObjectRoleSignature> objects;
    std::vector<DataPropertySignature> data;
    std::vector<DataPropertyInclusions> data_inclusions;
    std::vector<SimpleRoleInclusions> simple;
    std::vector<ComplexRoleInclusions> complex;
    // Position i in each of the five lists must come from the same slice: an inclusion merge reads
    // the identifiers in its i-th program through the i-th signature.
    for (const RoleRecords& r : slices) {
        objects.push_back(r.objects);
        data.push_back(r.data);
        data_inclusions.push_back(r.data_inclusions);
        simple.push_back(r.simple);
        complex.push_back(r.complex);
    }
    Merged m;
    auto o = merge_object_role_slices(objects);
    EXPECT_TRUE(o.ok()) << describe(o);
    m.objects = *o;
    auto d = merge_data_property_slices(data);
    EXPECT_TRUE(d.ok()) << describe(d);
    m.data = *d;
    // The slice signatures say what the old identifiers mean and `m.data` says what they become,
    // so both are passed beside the inclusions.
    auto di = merge_data_property_inclusion_slices(data, data_inclusions, m.data);
    EXPECT_TRUE(di.ok()) << describe(di);
    m.data_inclusions = *di;
    // Both role merges translate into the same merged object signature, which gives simple and
    // complex inclusions one shared numbering.
    auto s = merge_simple_role_slices(objects, simple, m.objects);
    EXPECT_TRUE(s.ok()) << describe(s);
    m.simple = *s;
    auto c = merge_complex_role_slices(objects, complex, m.objects);
    EXPECT_TRUE(c.ok()) << describe(c);
    m.complex = *c;
    return m;
}

// This compares content and not cost. A merge reports more work and bytes than the slices it was
// given, so equal usage cannot be asked for here.
void expect_same_as_whole(const Merged& m, const RoleRecords& whole) {
    expect_same_content(m.objects, whole.objects);
    expect_same_content(m.data, whole.data);
    expect_same_content(m.data_inclusions, whole.data_inclusions);
    expect_same_content(m.simple, whole.simple);
    expect_same_content(m.complex, whole.complex);
}

TEST(RoleSlices, CutsMergeToTheWholeCompile) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<AxiomRecipe> axioms = random_axioms(seed, 30);
        // An entity declared in one slice and used only in another.
        const std::string lone = "http://x/lone";
        // `declare` and `use` capture `lone` by reference, so they must stay within this pass of
        // the seed loop.
        AxiomRecipe declare = [&](DocumentWriter& w) { return w.declaration(w.object_property(lone)); };
        AxiomRecipe use = [&](DocumentWriter& w) {
            return w.sub_object_property_of(w.object_property(lone), w.object_property(object_iri(0)));
        };
        // Properties each of which only one slice of a cut mentions.
        std::vector<AxiomRecipe> own;
        for (int j = 0; j < 5; ++j)
            own.push_back([j](DocumentWriter& w) {
                // `j` is captured by value, since the recipe runs after the loop variable is gone.
                return w.object_property_characteristic(NodeTag::TransitiveObjectProperty,
                                                         w.object_property("http://x/own" + std::to_string(j)));
            });
        // The whole document holds each recipe once: 30 random ones, the declaration, the use and
        // the five single-slice ones, 37 in all. Each cut below must hand out the same 37, or the
        // comparison would fail for reasons unrelated to merging.
        std::vector<AxiomRecipe> all = axioms;
        all.push_back(declare);
        all.push_back(use);
        all.insert(all.end(), own.begin(), own.end());
        const RoleRecords whole = compile_document(document_of(all));
        // Without simple inclusions the comparison of that stage would pass on empty lists and
        // prove nothing.
        ASSERT_FALSE(whole.simple.simple_inclusions.empty());

        // Merging a single slice must give back its own records, which checks the merge apart from
        // any effect of cutting.
        expect_same_as_whole(merge_all({whole}), whole);
        for (int k : {2, 5}) {
            SCOPED_TRACE(std::to_string(k) + " slices");
            // Each pair of seed and cut gets its own stream: seed 1 uses 33 for two slices and 36
            // for five. Since both cuts are smaller than 31, no two pairs share a value.
            std::mt19937 rng(seed * 31 + static_cast<uint32_t>(k));
            std::vector<std::vector<AxiomRecipe>> parts(static_cast<size_t>(k));
            for (const AxiomRecipe& axiom : axioms) {
                // Every axiom gets a home slice, so none is lost in the cut. The repeat goes to
                // the next slice around, which is a different one because there are at least two.
                const size_t home = rng() % static_cast<uint32_t>(k);
                parts[home].push_back(axiom);
                // Now and then the same axiom in a second slice.
                if (rng() % 5 == 0) parts[(home + 1) % static_cast<size_t>(k)].push_back(axiom);
            }
            // The first and last slices differ for both cuts, so the slice that declares the lone
            // property is not the one that uses it.
            parts.front().push_back(declare);
            parts.back().push_back(use);
            // For two slices this deals 0, 2, 4 to the first and 1, 3 to the second; for five,
            // each slice gets exactly one. No slice then sees all five properties, and none is
            // left empty even if the random axioms miss it.
            for (size_t j = 0; j < own.size(); ++j) parts[j % static_cast<size_t>(k)].push_back(own[j]);
            std::vector<RoleRecords> slices;
            for (const auto& part : parts) slices.push_back(compile_document(document_of(part)));
            // Slice identifiers are slice-local: some slice numbers fewer
            // roles than the merge.
            bool local = false;
            // If every slice had as many roles as the whole, local and merged identifiers might
            // coincide, and a merge that forgot to translate them could still pass. One smaller
            // slice is enough for this check.
            for (const RoleRecords& r : slices)
                local = local || r.objects.symbols.values.size() < whole.objects.symbols.values.size();
            EXPECT_TRUE(local);
            expect_same_as_whole(merge_all(slices), whole);
        }
    }
}

// Hundreds of roles per slice: a merge's key lookups then meet slices whose
// identifiers collide in the merge's fixed table of recent lookups, and
// searches placed by sampled positions.
TEST(RoleSlices, CutsOfAWideSignatureMergeToTheWholeCompile) {
    const int width = 1500;
    std::vector<AxiomRecipe> axioms = random_axioms(7, 4000, width);
    const RoleRecords whole = compile_document(document_of(axioms));
    // With 1500 names, more than 2000 roles can only be reached if inverses have entries of their
    // own. The check keeps the signature wide, so a change to the generator cannot quietly shrink
    // the case.
    ASSERT_GT(whole.objects.symbols.values.size(), 2000u);
    std::mt19937 rng(99);
    std::vector<std::vector<AxiomRecipe>> parts(3);
    for (const AxiomRecipe& axiom : axioms) {
        const size_t home = rng() % 3;
        parts[home].push_back(axiom);
        // About a quarter of the axioms go into a second slice as well, so duplicates also have to
        // collapse at this size.
        if (rng() % 4 == 0) parts[(home + 1) % 3].push_back(axiom);
    }
    std::vector<RoleRecords> slices;
    for (const auto& part : parts) slices.push_back(compile_document(document_of(part)));
    expect_same_as_whole(merge_all(slices), whole);
}

TEST(RoleSlices, MergedSimpleInclusionsStayClosedUnderInverses) {
    const RoleRecords whole = compile_document(document_of(random_axioms(99, 40)));
    std::vector<RoleRecords> slices;
    const auto axioms = random_axioms(99, 40);
    // Consecutive runs of eight turn the 40 axioms into five slices. The `std::min` keeps the last
    // run inside the list if the count stops being a multiple of eight.
    for (size_t i = 0; i < axioms.size(); i += 8)
        slices.push_back(compile_document(
            document_of(std::vector<AxiomRecipe>(axioms.begin() + static_cast<long>(i),
                                                 axioms.begin() + static_cast<long>(std::min(i + 8, axioms.size()))))));
    const Merged m = merge_all(slices);
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    // These are merged identifiers, so they have to be looked up in the inverse table of the
    // merged signature and not in that of a slice.
    for (const auto& i : m.simple.simple_inclusions) pairs.emplace(i.sub_role_id, i.super_role_id);
    const auto& inv = m.objects.inverse_role_ids;
    // If r is below s, the inverse of r must be below the inverse of s. Were inv[3] = 2 and inv[5]
    // = 4, the pair (3, 5) would demand (2, 4). The pairs must survive translation together,
    // whichever slices they came from.
    for (auto [a, b] : pairs) EXPECT_TRUE(pairs.count({inv[a], inv[b]})) << a << " " << b;
    // An empty set would satisfy the loop above without testing anything.
    EXPECT_FALSE(pairs.empty());
}

TEST(RoleSlices, MergeOfOneSliceKeepsItsRecordsAndAddsItsOwnCharges) {
    const RoleRecords whole = compile_document(document_of(random_axioms(5, 20)));
    const Merged m = merge_all({whole});
    // The totals must be strictly greater than those of the slice, so a limit set to exactly what
    // a slice used is too small for merging it, even alone. That the records stay equal is checked
    // by the one-slice merge in the first test.
    EXPECT_GT(m.simple.work_used, whole.simple.work_used);
    EXPECT_GT(m.simple.owned_bytes_used, whole.simple.owned_bytes_used);
    EXPECT_GT(m.complex.work_used, whole.complex.work_used);
    EXPECT_GT(m.data_inclusions.owned_bytes_used, whole.data_inclusions.owned_bytes_used);
}

TEST(RoleSlices, MergesRefuseMisalignedAndTooManySlices) {
    const RoleRecords r = compile_document(document_of(random_axioms(3, 10)));
    const std::vector<ObjectRoleSignature> one_object = {r.objects};
    const std::vector<DataPropertySignature> one_data = {r.data};
    // An empty input and lists of unequal length are refused with the same message; the next call
    // passes one signature with two programs to reach the second condition.
    EXPECT_EQ(describe(merge_data_property_inclusion_slices({}, {}, r.data)),
              "NATIVE_ENCODED_VIEW_INVALID: data-property inclusion merge requires aligned nonempty slices");
    EXPECT_EQ(describe(merge_data_property_inclusion_slices(
                  one_data, std::vector<DataPropertyInclusions>{r.data_inclusions, r.data_inclusions}, r.data)),
              "NATIVE_ENCODED_VIEW_INVALID: data-property inclusion merge requires aligned nonempty slices");
    EXPECT_EQ(describe(merge_simple_role_slices({}, {}, r.objects)),
              "NATIVE_ENCODED_VIEW_INVALID: simple-role program merge requires aligned nonempty slices");
    EXPECT_EQ(describe(merge_simple_role_slices(one_object, std::vector<SimpleRoleInclusions>{r.simple, r.simple},
                                                r.objects)),
              "NATIVE_ENCODED_VIEW_INVALID: simple-role program merge requires aligned nonempty slices");
    EXPECT_EQ(describe(merge_complex_role_slices({}, {}, r.objects)),
              "NATIVE_ENCODED_VIEW_INVALID: complex-role program merge requires aligned nonempty slices");

    // 32,769 slices pass, one more fails; the small slices keep this cheap.
    const RoleRecords small = compile_document(document_of({}));
    // The five lists hold copies of one tiny slice, all of the same length, so the alignment check
    // is satisfied and the slice count alone decides the outcome.
    std::vector<ObjectRoleSignature> objects(32769, small.objects);
    std::vector<DataPropertySignature> data(32769, small.data);
    std::vector<DataPropertyInclusions> data_inclusions(32769, small.data_inclusions);
    std::vector<SimpleRoleInclusions> simple(32769, small.simple);
    std::vector<ComplexRoleInclusions> complex(32769, small.complex);
    EXPECT_EQ(describe(merge_data_property_inclusion_slices(data, data_inclusions, small.data)), "ok");
    EXPECT_EQ(describe(merge_simple_role_slices(objects, simple, small.objects)), "ok");
    auto merged_complex = merge_complex_role_slices(objects, complex, small.objects);
    ASSERT_TRUE(merged_complex.ok()) << describe(merged_complex);
    EXPECT_EQ(merged_complex->complex_inclusions.size(), 1u);  // the built-ins collapse
    // Every list grows by one, to 32,770. Growing only some of them would bring back the alignment
    // error in place of the count error.
    objects.push_back(small.objects);
    data.push_back(small.data);
    data_inclusions.push_back(small.data_inclusions);
    simple.push_back(small.simple);
    complex.push_back(small.complex);
    EXPECT_EQ(describe(merge_data_property_inclusion_slices(data, data_inclusions, small.data)),
              "NATIVE_ENCODED_RESOURCE_LIMIT: data-property inclusion slice count exceeds its limit");
    EXPECT_EQ(describe(merge_simple_role_slices(objects, simple, small.objects)),
              "NATIVE_ENCODED_RESOURCE_LIMIT: simple-role slice count exceeds its limit");
    EXPECT_EQ(describe(merge_complex_role_slices(objects, complex, small.objects)),
              "NATIVE_ENCODED_RESOURCE_LIMIT: complex-role slice count exceeds its limit");
}

TEST(RoleSlices, MergesCheckTheirInputs) {
    const RoleRecords r = compile_document(document_of(random_axioms(7, 30)));
    // The swap below needs two inclusions to exchange.
    ASSERT_GE(r.simple.simple_inclusions.size(), 2u);
    auto unsorted = r.simple;
    // The set of inclusions is unchanged and only the order is wrong, which shows that a merge
    // relies on sorted input and checks for it.
    std::swap(unsorted.simple_inclusions[0], unsorted.simple_inclusions[1]);
    EXPECT_EQ(describe(merge_simple_role_slices(std::vector<ObjectRoleSignature>{r.objects},
                                                std::vector<SimpleRoleInclusions>{unsorted}, r.objects)),
              "NATIVE_ENCODED_INVARIANT: simple-role inclusions are not uniquely canonical");
    auto dangling = r.simple;
    // Role identifiers run from 0 to size - 1, so size is the first one out of range. Raising the
    // last record leaves an ascending list ascending, so the dangling identifier is reported and
    // not the order.
    dangling.simple_inclusions.back().super_role_id = static_cast<uint32_t>(r.objects.symbols.values.size());
    EXPECT_EQ(describe(merge_simple_role_slices(std::vector<ObjectRoleSignature>{r.objects},
                                                std::vector<SimpleRoleInclusions>{dangling}, r.objects)),
              "NATIVE_ENCODED_INVARIANT: source object-role ID is dangling");
    auto miscounted = r.complex;
    // Only the count changes; the root identities stored beside it stay as they were, so the two
    // no longer agree.
    miscounted.compiled_roots += 1;
    EXPECT_EQ(describe(merge_complex_role_slices(std::vector<ObjectRoleSignature>{r.objects},
                                                 std::vector<ComplexRoleInclusions>{miscounted}, r.objects)),
              "NATIVE_ENCODED_INVARIANT: complex-role compiled-root identities are not canonical");
    auto not_involutive = r.objects;
    // An involutive mapping returns to its start after two steps. If 0 maps to 4 and 1 to 6, the
    // swap sends 0 to 6 while 6 still leads to 1. The swap would break nothing if roles 0 and 1
    // were each other's inverses or both their own, so this depends on how the first roles are
    // numbered.
    std::swap(not_involutive.inverse_role_ids[0], not_involutive.inverse_role_ids[1]);
    EXPECT_EQ(describe(merge_complex_role_slices(std::vector<ObjectRoleSignature>{r.objects},
                                                 std::vector<ComplexRoleInclusions>{r.complex}, not_involutive)),
              "NATIVE_ENCODED_INVARIANT: complex-role inverse mapping is not involutive");
    auto wrong_kind = r.data;
    // The slice keeps its proper kind; only the signature passed as the merge target is altered.
    wrong_kind.symbols.kind = rules::SymbolDomainKind::object_role;
    EXPECT_EQ(describe(merge_data_property_inclusion_slices(std::vector<DataPropertySignature>{r.data},
                                                            std::vector<DataPropertyInclusions>{r.data_inclusions},
                                                            wrong_kind)),
              "NATIVE_ENCODED_INVARIANT: data-property inclusion source domain has an invalid kind");
}

// Every stage, per slice and merged: a limit equal to what it used passes
// with the same result, one less fails with the stage's message.
TEST(RoleLimits, EachLimitPassesAtEqualityAndFailsOneAbove) {
    const EncodedDocument doc = document_of(random_axioms(11, 40));
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    RoleRecords r;
    ASSERT_EQ(compile_roles(*view, r), "ok");
    // Two copies of the same slice give each merge real duplicates to collapse while the expected
    // records stay those of one slice.
    const std::vector<ObjectRoleSignature> objects = {r.objects, r.objects};
    const std::vector<DataPropertySignature> data = {r.data, r.data};
    const std::vector<DataPropertyInclusions> data_slices = {r.data_inclusions, r.data_inclusions};
    const std::vector<SimpleRoleInclusions> simple_slices = {r.simple, r.simple};
    const std::vector<ComplexRoleInclusions> complex_slices = {r.complex, r.complex};

    struct Used {
        uint64_t work, owned, inclusions, roots;
    };
    // One stage with its measured usage. `run` repeats the stage under the limits it is given and
    // returns "ok" or the error text, so a single loop can drive compiles and merges alike.
    struct Case {
        std::string word;        // the stage's word in its budget messages
        std::string count_word;  // "<stage> inclusion", the head of its count-limit messages
        Used used;
        std::function<std::string(const RoleInclusionLimits&)> run;
    };
    // Copies the limits, but reads an inclusion limit of 100000000 as not set and puts the stage's
    // own default in its place. Any other value passes through unchanged.
    auto role_limits = [](const RoleInclusionLimits& l, uint64_t default_inclusions) {
        RoleInclusionLimits out;
        out.work_limit = l.work_limit;
        out.owned_byte_limit = l.owned_byte_limit;
        out.inclusion_limit = l.inclusion_limit == 100000000 ? default_inclusions : l.inclusion_limit;
        out.compiled_root_limit = l.compiled_root_limit;
        return out;
    };
    // These first merges run under their default limits to measure what each one uses; the cases
    // below then repeat them with limits taken from those figures.
    auto merged_data = *merge_data_property_inclusion_slices(data, data_slices, r.data);
    auto merged_simple = *merge_simple_role_slices(objects, simple_slices, r.objects);
    auto merged_complex = *merge_complex_role_slices(objects, complex_slices, r.objects);
    // Each stage appears twice, as a compile of the view and as a merge of two slices. The
    // callbacks capture the local inputs by reference, so the list must not outlive this test.
    const std::vector<Case> cases = {
        {"data-property inclusion", "data-property inclusion",
         {r.data_inclusions.work_used, r.data_inclusions.owned_bytes_used, r.data_inclusions.data_inclusions.size(),
          r.data_inclusions.compiled_roots},
         [&](const RoleInclusionLimits& l) { return describe(compile_data_property_inclusions(*view, r.seed, r.data, l)); }},
        {"data-property inclusion", "data-property inclusion",
         {merged_data.work_used, merged_data.owned_bytes_used, merged_data.data_inclusions.size(),
          merged_data.compiled_roots},
         [&](const RoleInclusionLimits& l) {
             return describe(merge_data_property_inclusion_slices(data, data_slices, r.data, l));
         }},
        {"simple-role", "simple object-role inclusion",
         {r.simple.work_used, r.simple.owned_bytes_used, r.simple.simple_inclusions.size(), r.simple.compiled_roots},
         [&](const RoleInclusionLimits& l) {
             return describe(compile_simple_role_inclusions(*view, r.seed, r.objects, role_limits(l, 100000000)));
         }},
        {"simple-role", "simple object-role inclusion",
         {merged_simple.work_used, merged_simple.owned_bytes_used, merged_simple.simple_inclusions.size(),
          merged_simple.compiled_roots},
         [&](const RoleInclusionLimits& l) {
             return describe(merge_simple_role_slices(objects, simple_slices, r.objects, role_limits(l, 100000000)));
         }},
        {"complex-role", "complex object-role inclusion",
         {r.complex.work_used, r.complex.owned_bytes_used, r.complex.complex_inclusions.size(),
          r.complex.compiled_roots},
         [&](const RoleInclusionLimits& l) {
             return describe(
                 compile_complex_role_inclusions(*view, r.seed, r.objects, role_limits(l, kComplexRoleInclusionLimit)));
         }},
        {"complex-role", "complex object-role inclusion",
         {merged_complex.work_used, merged_complex.owned_bytes_used, merged_complex.complex_inclusions.size(),
          merged_complex.compiled_roots},
         [&](const RoleInclusionLimits& l) {
             return describe(
                 merge_complex_role_slices(objects, complex_slices, r.objects, role_limits(l, kComplexRoleInclusionLimit)));
         }},
    };
    const std::string limit_error = "NATIVE_ENCODED_RESOURCE_LIMIT: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // A usage of zero would leave no smaller limit to try in the checks below.
        ASSERT_GT(c.used.inclusions, 0u);
        ASSERT_GT(c.used.roots, 0u);
        RoleInclusionLimits l;
        l.work_limit = c.used.work;
        l.owned_byte_limit = c.used.owned;
        l.inclusion_limit = c.used.inclusions;
        l.compiled_root_limit = c.used.roots;
        // All four limits sit at equality at once. The usage comes from an earlier run, so this
        // also needs a stage to charge the same amounts each time it sees the same input.
        EXPECT_EQ(c.run(l), "ok");
        // Each check starts again from `l` and lowers one limit, so the error can only come from
        // that limit and does not depend on the order in which a stage tests them.
        RoleInclusionLimits tight = l;
        tight.work_limit -= 1;
        EXPECT_EQ(c.run(tight), limit_error + c.word + " compilation exceeds its work limit");
        tight = l;
        tight.owned_byte_limit -= 1;
        EXPECT_EQ(c.run(tight), limit_error + c.word + " compilation exceeds its owned-byte limit");
        tight = l;
        tight.inclusion_limit -= 1;
        EXPECT_EQ(c.run(tight), limit_error + c.count_word + " count exceeds its limit");
        tight = l;
        tight.compiled_root_limit -= 1;
        // The root message drops the last ten characters, " inclusion", so "simple object-role
        // inclusion" becomes "simple object-role compiled-root count exceeds its limit". The
        // data-property stage keeps the word in its message, so it is added back there.
        EXPECT_EQ(c.run(tight), limit_error + c.count_word.substr(0, c.count_word.size() - 10) +
                                    (c.word == "data-property inclusion" ? " inclusion" : "") +
                                    " compiled-root count exceeds its limit");
    }
}

}  // namespace encoded_roles_slices_test
}  // namespace tarnwick::encoded::roles::testing
