// Random small property-axiom ontologies written as encoded documents, and
// the role stages run over them per slice and merged, for the tests that
// compare slicings, views and a brute-force closure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_role_hierarchy.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded/roles/role_characteristics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded/validation.hpp"
#include "encoded_document_writer.hpp"

namespace tarnwick::encoded::roles::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

// Generates small random sets of property axioms, writes them as encoded documents, runs the role
// stages over them and supplies an independent answer for their hierarchies. random_ontology
// yields recipes that write_axioms turns into a document, so one axiom list can be written whole
// or cut into slices. compile_slice_roles takes a view of one document to its RoleOutputs; a
// single slice can go straight to hierarchies_of, while merge_roles joins several and ends in
// hierarchies_of too. brute_force_hierarchy and expect_hierarchy_matches then check components and
// closures. A failing stage records a test failure and gives an empty optional, so callers must
// test the result before using it.
enum class AxiomKind : uint8_t {
    sub_object,
    equivalent_object,
    inverse_object,
    symmetric,
    disjoint_object,
    irreflexive,
    asymmetric,
    sub_data,
    equivalent_data,
    disjoint_data,
    declaration,
    chain,
    transitive,
};

// A named property (object or data by the axiom) or, for object axioms, the
// inverse of one.
struct Expression {
    // An index that object_iri or data_iri turns into a name: 2 becomes urn:o02 in an object axiom
    // and urn:d02 in a data axiom.
    uint32_t property = 0;
    // Read by write_axioms only when the axiom is an object axiom; for data axioms it has no
    // effect.
    bool inverse = false;
};

// Member order matters for some kinds: the sub-property comes before the super-property, and a
// chain lists its links and then the super-property. write_axioms indexes members without checking
// the length, so inclusions and inverse axioms need two and characteristics and declarations need
// one.
struct Axiom {
    AxiomKind kind;
    std::vector<Expression> members;
    uint32_t note = 0;  // nonzero: annotated with this number
};

// The buffer fits the largest index exactly: five characters of prefix, ten digits and the
// terminator make 16. Padding to two digits keeps string order equal to numeric order up to index
// 99.
inline std::string object_iri(uint32_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "urn:o%02u", i);
    return text;
}
inline std::string data_iri(uint32_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "urn:d%02u", i);
    return text;
}

// The two counts are the sizes of the pools that members are drawn from; the axioms need not
// mention every property in them.
struct RandomOntology {
    uint32_t object_properties = 0;
    uint32_t data_properties = 0;
    std::vector<Axiom> axioms;
};

// The draws are made in a fixed order, so a generator in a given state gives the same ontology
// again, and adding or moving one draw changes everything after it. Both maxima must be nonzero
// because they are used as divisors.
inline RandomOntology random_ontology(std::mt19937& rng, uint32_t max_object = 5, uint32_t max_data = 4) {
    RandomOntology o;
    o.object_properties = 1 + rng() % max_object;
    o.data_properties = 1 + rng() % max_data;
    // An object expression is an inverse one time in three.
    auto object = [&] { return Expression{static_cast<uint32_t>(rng() % o.object_properties), rng() % 3 == 0}; };
    auto data = [&] { return Expression{static_cast<uint32_t>(rng() % o.data_properties), false}; };
    const int count = 1 + static_cast<int>(rng() % 9);
    for (int a = 0; a < count; ++a) {
        // The 13 must equal the number of AxiomKind enumerators: a smaller value would never draw
        // the last kinds, and a larger one would cast to a value that has no case below. About one
        // axiom in four gets a note from 1 to 3.
        Axiom axiom{static_cast<AxiomKind>(rng() % 13), {}, static_cast<uint32_t>(rng() % 4 == 0 ? 1 + rng() % 3 : 0)};
        switch (axiom.kind) {
            case AxiomKind::sub_object:
            case AxiomKind::inverse_object:
                axiom.members = {object(), object()};
                break;
            case AxiomKind::equivalent_object:
            case AxiomKind::disjoint_object:
                // Draws two to four members with repeats allowed, so a set such as {o1, o1} can
                // come out; write_axioms drops it.
                for (uint32_t k = 0, n = 2 + rng() % 3; k < n; ++k) axiom.members.push_back(object());
                break;
            case AxiomKind::symmetric:
            case AxiomKind::irreflexive:
            case AxiomKind::asymmetric:
            case AxiomKind::transitive:
                axiom.members = {object()};
                break;
            case AxiomKind::chain:  // the chain's links, then its super-property
                // Three or four members, which leaves two or three links once the super-property
                // is taken off the end.
                for (uint32_t k = 0, n = 3 + rng() % 2; k < n; ++k) axiom.members.push_back(object());
                break;
            case AxiomKind::sub_data:
                axiom.members = {data(), data()};
                break;
            case AxiomKind::equivalent_data:
            case AxiomKind::disjoint_data:
                for (uint32_t k = 0, n = 2 + rng() % 3; k < n; ++k) axiom.members.push_back(data());
                break;
            case AxiomKind::declaration:
                axiom.members = {rng() % 2 ? object() : data()};
                // A declaration names a property, so an inverse drawn by object() is reduced to
                // the property under it.
                axiom.members[0].inverse = false;
                // Replaces the annotation number drawn above: for this kind the field selects the
                // sort, and write_axioms writes no annotation for it.
                axiom.note = static_cast<uint32_t>(rng() % 2);  // 1: a data property
                break;
        }
        o.axioms.push_back(axiom);
    }
    return o;
}

// Writes the given axioms; sets that collapse below two distinct members
// are left out, as a document cannot hold them.
inline EncodedDocument write_axioms(const std::vector<Axiom>& axioms) {
    DocumentWriter w;
    auto expression = [&](const Expression& e, bool data) {
        if (data) return w.data_property(data_iri(e.property));
        // The named property is written first in either case, because the inverse node is built
        // over its handle.
        const uint32_t named = w.object_property(object_iri(e.property));
        return e.inverse ? w.object_inverse_of(named) : named;
    };
    // Calling this writes nodes into w straight away, so it is called only while building an axiom
    // that is then rooted. Notes with the same number get the same text, and zero gives an empty
    // list.
    auto notes = [&](uint32_t note) -> std::vector<uint32_t> {
        if (note == 0) return {};
        const uint32_t label = w.entity("annotation_property", "urn:label");
        const uint32_t text = w.literal("note " + std::to_string(note), w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string"));
        return {w.annotation(label, text)};
    };
    for (const Axiom& a : axioms) {
        // Selects the name space for all members of the axiom. Only a declaration needs its note
        // for this; the other kinds are settled by the kind alone.
        const bool data = a.kind == AxiomKind::sub_data || a.kind == AxiomKind::equivalent_data ||
                          a.kind == AxiomKind::disjoint_data || (a.kind == AxiomKind::declaration && a.note == 1);
        // Compares property and direction together, so o1 and the inverse of o1 count as two
        // members while {o1, o1} counts as one.
        std::set<std::pair<uint32_t, bool>> distinct;
        for (const Expression& e : a.members) distinct.insert({e.property, e.inverse});
        const bool is_set = a.kind == AxiomKind::equivalent_object || a.kind == AxiomKind::disjoint_object ||
                            a.kind == AxiomKind::equivalent_data || a.kind == AxiomKind::disjoint_data;
        if (is_set && distinct.size() < 2) continue;  // every node written must be reachable from a root
        // Filled only after the skip above, since expression() already adds nodes that a skipped
        // axiom would leave without a root. The handles keep the recipe's order and repeats; the
        // distinct set serves for the size test alone.
        std::vector<uint32_t> members;
        for (const Expression& e : a.members) members.push_back(expression(e, data));
        switch (a.kind) {
            case AxiomKind::sub_object:
                w.axiom(w.sub_object_property_of(members[0], members[1], notes(a.note)));
                break;
            case AxiomKind::inverse_object:
                w.axiom(w.inverse_object_properties(members[0], members[1], notes(a.note)));
                break;
            case AxiomKind::equivalent_object:
                w.axiom(w.equivalent_object_properties(members, notes(a.note)));
                break;
            case AxiomKind::disjoint_object:
                w.axiom(w.disjoint_object_properties(members, notes(a.note)));
                break;
            case AxiomKind::symmetric:
                w.axiom(w.object_property_characteristic(NodeTag::SymmetricObjectProperty, members[0], notes(a.note)));
                break;
            case AxiomKind::irreflexive:
                w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, members[0], notes(a.note)));
                break;
            case AxiomKind::asymmetric:
                w.axiom(w.object_property_characteristic(NodeTag::AsymmetricObjectProperty, members[0], notes(a.note)));
                break;
            case AxiomKind::sub_data:
                w.axiom(w.sub_data_property_of(members[0], members[1], notes(a.note)));
                break;
            case AxiomKind::equivalent_data:
                w.axiom(w.equivalent_data_properties(members, notes(a.note)));
                break;
            case AxiomKind::disjoint_data:
                w.axiom(w.disjoint_data_properties(members, notes(a.note)));
                break;
            case AxiomKind::declaration:
                w.axiom(w.declaration(members[0]));
                break;
            case AxiomKind::chain: {
                // Everything but the last member is a link. A recipe {o1, o2, o3} writes the chain
                // o1, o2 under the super-property o3.
                const std::vector<uint32_t> links(members.begin(), members.end() - 1);
                w.axiom(w.sub_object_property_of(w.property_chain(links), members.back(), notes(a.note)));
                break;
            }
            case AxiomKind::transitive:
                w.axiom(w.object_property_characteristic(NodeTag::TransitiveObjectProperty, members[0], notes(a.note)));
                break;
        }
    }
    return w.finish();
}

// The brute-force answer for a hierarchy: reachability by Floyd-Warshall,
// components as mutual reachability numbered by least member, and the
// components above each component.
struct ExpectedHierarchy {
    // Members of each component in ascending order; the position in the outer vector is the
    // component number.
    std::vector<std::vector<uint32_t>> components;
    std::vector<uint32_t> component_of;
    // Component numbers reachable from each component, itself included, so no set here is empty.
    std::vector<std::set<uint32_t>> closures;
};

// With n = 3 and pairs (0,1), (1,0), (1,2), roles 0 and 1 reach each other and both reach 2. The
// components are {0, 1} and {2}, component_of is 0, 0, 1, and the closures are {0, 1} and {1}.
// Each pair runs from the lower role to the one above it, and both ends must be below n.
inline ExpectedHierarchy brute_force_hierarchy(uint32_t n, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    // Reachability is reflexive, which puts each role in its own component even when no pair
    // mentions it.
    for (uint32_t i = 0; i < n; ++i) reach[i][i] = true;
    for (auto [a, b] : pairs) reach[a][b] = true;
    // The intermediate role must be the outermost loop: after step m, reach covers all paths whose
    // inner roles are at most m. With another nesting, one pass could miss longer paths.
    for (uint32_t m = 0; m < n; ++m)
        for (uint32_t i = 0; i < n; ++i)
            if (reach[i][m])
                for (uint32_t j = 0; j < n; ++j)
                    if (reach[m][j]) reach[i][j] = true;
    ExpectedHierarchy e;
    e.component_of.assign(n, UINT32_MAX);
    for (uint32_t i = 0; i < n; ++i) {
        if (e.component_of[i] != UINT32_MAX) continue;
        const uint32_t c = static_cast<uint32_t>(e.components.size());
        e.components.emplace_back();
        // Starting at i is enough, because a smaller role mutually reachable with i would already
        // have claimed it. This also gives the numbering by least member.
        for (uint32_t j = i; j < n; ++j)
            if (reach[i][j] && reach[j][i]) {
                e.components[c].push_back(j);
                e.component_of[j] = c;
            }
    }
    // The first member can stand for the whole component, since its members reach exactly the same
    // roles. This needs component_of to be complete, hence the separate loop.
    for (const auto& component : e.components) {
        std::set<uint32_t> above;
        for (uint32_t j = 0; j < n; ++j)
            if (reach[component.front()][j]) above.insert(e.component_of[j]);
        e.closures.push_back(above);
    }
    return e;
}

// The size rule: sparse exactly when four bytes a member are fewer than
// eight bytes a word up to the largest member.
inline ClosureSetForm expected_closure_form(const std::set<uint32_t>& members) {
    // The set must not be empty, as rbegin is dereferenced. For {0, 100} there are 2 words, and 8
    // bytes against 16 gives Sparse; for {0, 1} there is 1 word, and the tie of 8 against 8 gives
    // Dense.
    const uint64_t words = *members.rbegin() / 64 + 1;
    return 4 * members.size() < 8 * words ? ClosureSetForm::Sparse : ClosureSetForm::Dense;
}

// The ASSERT checks return from this helper only, so the calling test goes on after a mismatch.
// They also guard the loop, which indexes both closure lists by the same component number.
inline void expect_hierarchy_matches(const ExpectedHierarchy& e, const std::vector<std::vector<uint32_t>>& components,
                                     const std::vector<uint32_t>& component_of,
                                     const std::vector<ClosureSet>& closures, const std::string& context) {
    ASSERT_EQ(components, e.components) << context;
    ASSERT_EQ(component_of, e.component_of) << context;
    ASSERT_EQ(closures.size(), e.closures.size()) << context;
    for (size_t c = 0; c < closures.size(); ++c) {
        EXPECT_EQ(closures[c].form, expected_closure_form(e.closures[c])) << context << " component " << c;
        // Asks about every component, so a superfluous member is caught as well as a missing one.
        for (uint32_t d = 0; d < closures.size(); ++d)
            EXPECT_EQ(closure_set_contains(closures[c], d), e.closures[c].count(d) == 1)
                << context << " component " << c << " above " << d;
        // Probes an identifier at least one 64-bit word past those the components need, where the
        // answer must be false and not a read beyond the stored words. With 3 components it asks
        // for 67, which lies in word 1 while the members fit in word 0.
        EXPECT_FALSE(closure_set_contains(closures[c], static_cast<uint32_t>(closures.size()) + 64)) << context;
    }
}

// What the role stages give for one slice, or for the merged program.
struct RoleOutputs {
    ObjectRoleSignature roles;
    DataPropertySignature data;
    DataPropertyInclusions data_inclusions;
    SimpleRoleInclusions simple;
    ComplexRoleInclusions complex;
    RoleCharacteristicClashes clashes;
};

// Both hierarchies stay default-constructed until hierarchies_of fills them from outputs.
struct MergedRoles {
    RoleOutputs outputs;
    DataPropertyHierarchy data_hierarchy;
    ObjectRoleHierarchy object_hierarchy;
};

// The counters of work and owned bytes say how a result was reached, not
// what it is; slicings differ in them.
inline void forget_counters(RoleOutputs& o) {
    // Apply this to both sides before comparing whole records; it changes the records in place.
    o.roles.work_used = o.roles.owned_bytes_used = 0;
    o.data.work_used = o.data.owned_bytes_used = 0;
    o.data_inclusions.work_used = o.data_inclusions.owned_bytes_used = 0;
    o.simple.work_used = o.simple.owned_bytes_used = 0;
    o.complex.work_used = o.complex.owned_bytes_used = 0;
    o.clashes.work_used = o.clashes.owned_bytes_used = 0;
}

// Returns from the enclosing function on failure, so it can be used only where std::nullopt is a
// valid return value. The argument is evaluated more than once and should be a plain variable.
#define TW_EXPECT_OK(result)                                                    \
    do {                                                                        \
        if (!(result).ok()) {                                                   \
            ADD_FAILURE() << #result << ": " << (result).error().message;       \
            return std::nullopt;                                                \
        }                                                                       \
    } while (false)

template <class View>
std::optional<RoleOutputs> compile_slice_roles(const EncodedView<View>& view, AnonymousScopeMaps maps = {}) {
    auto seed = symbols::extract_document_symbols<View>(view);
    // Checked by hand because this stage's error offers message as a call, while TW_EXPECT_OK
    // reads it as a member.
    if (!seed.ok()) {
        ADD_FAILURE() << "symbols: " << seed.error().message();
        return std::nullopt;
    }
    RoleOutputs out;
    // Both signatures come from the seed alone and must exist before the inclusion stages, which
    // take them as input.
    auto roles = compile_object_role_symbols(*seed);
    TW_EXPECT_OK(roles);
    auto data = compile_data_property_symbols(*seed);
    TW_EXPECT_OK(data);
    auto data_inclusions = compile_data_property_inclusions<View>(view, *seed, *data);
    TW_EXPECT_OK(data_inclusions);
    auto simple = compile_simple_role_inclusions<View>(view, *seed, *roles);
    TW_EXPECT_OK(simple);
    auto complex = compile_complex_role_inclusions<View>(view, *seed, *roles);
    TW_EXPECT_OK(complex);
    // The one stage here that reads both signatures, and the only one that takes the anonymous
    // scope maps.
    auto clashes = compile_role_characteristics<View>(view, *seed, *roles, *data, maps);
    TW_EXPECT_OK(clashes);
    // Results are moved out only after the last stage has run, since the stages above still read
    // *roles and *data.
    out.roles = std::move(*roles);
    out.data = std::move(*data);
    out.data_inclusions = std::move(*data_inclusions);
    out.simple = std::move(*simple);
    out.complex = std::move(*complex);
    out.clashes = std::move(*clashes);
    return out;
}

// The hierarchies of a merged (or single-slice) program.
inline std::optional<MergedRoles> hierarchies_of(MergedRoles in) {
    auto data_hierarchy = compile_data_property_hierarchy(in.outputs.data, in.outputs.data_inclusions.data_inclusions);
    TW_EXPECT_OK(data_hierarchy);
    auto object_hierarchy = compile_object_role_hierarchy(in.outputs.roles, in.outputs.simple.simple_inclusions);
    TW_EXPECT_OK(object_hierarchy);
    in.data_hierarchy = std::move(*data_hierarchy);
    in.object_hierarchy = std::move(*object_hierarchy);
    return in;
}

inline std::optional<MergedRoles> merge_roles(const std::vector<RoleOutputs>& slices) {
    // One vector per stage, filled in step, so that the same index means the same slice in all of
    // them. The merge functions take the slice signatures and the slice records side by side and
    // depend on this.
    std::vector<ObjectRoleSignature> roles;
    std::vector<DataPropertySignature> data;
    std::vector<DataPropertyInclusions> data_inclusions;
    std::vector<SimpleRoleInclusions> simple;
    std::vector<ComplexRoleInclusions> complex;
    std::vector<RoleCharacteristicClashes> clashes;
    for (const RoleOutputs& s : slices) {
        roles.push_back(s.roles);
        data.push_back(s.data);
        data_inclusions.push_back(s.data_inclusions);
        simple.push_back(s.simple);
        complex.push_back(s.complex);
        clashes.push_back(s.clashes);
    }
    MergedRoles out;
    // The two signatures are merged first because the later merges take the merged signature next
    // to those of the slices.
    auto merged_roles = merge_object_role_slices(roles);
    TW_EXPECT_OK(merged_roles);
    auto merged_data = merge_data_property_slices(data);
    TW_EXPECT_OK(merged_data);
    auto merged_data_inclusions = merge_data_property_inclusion_slices(data, data_inclusions, *merged_data);
    TW_EXPECT_OK(merged_data_inclusions);
    auto merged_simple = merge_simple_role_slices(roles, simple, *merged_roles);
    TW_EXPECT_OK(merged_simple);
    auto merged_complex = merge_complex_role_slices(roles, complex, *merged_roles);
    TW_EXPECT_OK(merged_complex);
    auto merged_clashes = merge_role_characteristic_slices(roles, data, clashes, *merged_roles, *merged_data);
    TW_EXPECT_OK(merged_clashes);
    // Positional initialisation: the order here must follow the field order of RoleOutputs.
    out.outputs = {*merged_roles, *merged_data, *merged_data_inclusions, *merged_simple, *merged_complex,
                   *merged_clashes};
    // The hierarchies are computed afresh from the merged inclusions, as reachability can run
    // through inclusions from different slices.
    return hierarchies_of(std::move(out));
}

#undef TW_EXPECT_OK

}  // namespace tarnwick::encoded::roles::testing
