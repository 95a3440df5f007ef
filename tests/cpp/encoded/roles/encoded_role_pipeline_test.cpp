// The role stages end to end over random property-axiom ontologies: cut
// into 2 and 5 slices (with axioms repeated across slices and entities
// declared in one slice and used in another) the merged results equal the
// one-slice compile; the hierarchies equal a brute-force closure of what the
// axioms say; the clashes are the pairs the axioms name.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "encoded_role_pipeline_support.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_role_pipeline_test {

// Random ontologies are encoded, validated and compiled slice by slice, and the merged roles,
// hierarchies and clashes are checked in two ways. One test compares a compile cut into slices
// with an uncut compile; the other derives the expected inclusions and clashes directly from the
// axioms. Each slice goes through validated, then compile_slice_roles, and merge_roles joins the
// outputs. A Document keeps the encoded columns beside the view made from them, so that both live
// until the merge is done. Fixed generator seeds let a reported round be run again.
struct Document {
    EncodedDocument doc;
    std::optional<EncodedView<ByteView>> view;
};

// A refused document adds a test failure with the validator's message and returns null, so callers
// must test the pointer before using the view.
std::unique_ptr<Document> validated(EncodedDocument doc) {
    auto out = std::make_unique<Document>();
    // The move comes first, so the columns are taken from the stored document and not from the
    // parameter, which is moved from and about to be destroyed.
    out->doc = std::move(doc);
    auto view = validate_encoded_columns<ByteView>(out->doc.byte_columns(), {});
    if (!view.ok()) {
        ADD_FAILURE() << "validation: " << view.error().message;
        return nullptr;
    }
    out->view = *view;
    return out;
}

// Each slice is a document of its own, even when it holds no axioms. Holding them by unique_ptr
// keeps their addresses fixed while the vector grows, and they outlive the merge. The first slice
// that fails gives nullopt.
std::optional<MergedRoles> compile_in_slices(const std::vector<std::vector<Axiom>>& slices) {
    std::vector<std::unique_ptr<Document>> documents;
    std::vector<RoleOutputs> outputs;
    for (const auto& axioms : slices) {
        documents.push_back(validated(write_axioms(axioms)));
        if (!documents.back()) return std::nullopt;
        auto compiled = compile_slice_roles<ByteView>(*documents.back()->view);
        if (!compiled) return std::nullopt;
        outputs.push_back(std::move(*compiled));
    }
    return merge_roles(outputs);
}

// Work and byte counters measure the run and not the answer. Zeroing them lets whole records be
// compared with ==, so both sides of a comparison must pass through here.
void forget(MergedRoles& m) {
    forget_counters(m.outputs);
    m.data_hierarchy.work_used = m.data_hierarchy.owned_bytes_used = 0;
    m.object_hierarchy.work_used = m.object_hierarchy.owned_bytes_used = 0;
}

// The reference is compiled from one document and goes to hierarchies_of without merge_roles, so a
// fault in merging cannot appear on both sides.
TEST(RolePipeline, SlicedCompilesEqualTheOneSliceCompile) {
    std::mt19937 rng(2801);
    int repeated = 0, declared_apart = 0;
    for (int round = 0; round < 120; ++round) {
        const RandomOntology o = random_ontology(rng);
        auto whole_doc = validated(write_axioms(o.axioms));
        ASSERT_TRUE(whole_doc);
        auto whole_slice = compile_slice_roles<ByteView>(*whole_doc->view);
        ASSERT_TRUE(whole_slice);
        MergedRoles whole_outputs;
        whole_outputs.outputs = *whole_slice;
        auto whole = hierarchies_of(std::move(whole_outputs));
        ASSERT_TRUE(whole);
        forget(*whole);
        // The same axioms as a single slice, this time through merge_roles, which must leave them
        // unchanged.
        auto one = compile_in_slices({o.axioms});
        ASSERT_TRUE(one);
        forget(*one);
        for (size_t parts : {size_t{2}, size_t{5}}) {
            std::vector<std::vector<Axiom>> slices(parts);
            for (const Axiom& a : o.axioms) {
                const size_t home = rng() % parts;
                slices[home].push_back(a);
                // About one axiom in four is also put in the following slice. The modulo wraps, so
                // with 5 slices a copy from slice 4 lands in slice 0, and with 2 or more slices it
                // is a different one.
                if (rng() % 4 == 0) {
                    slices[(home + 1) % parts].push_back(a);
                    ++repeated;
                }
                if (a.kind == AxiomKind::declaration) ++declared_apart;
            }
            auto merged = compile_in_slices(slices);
            ASSERT_TRUE(merged) << "round " << round;
            forget(*merged);
            const std::string context = "round " + std::to_string(round) + ", " + std::to_string(parts) + " slices";
            EXPECT_EQ(merged->outputs.roles, whole->outputs.roles) << context;
            EXPECT_EQ(merged->outputs.data, whole->outputs.data) << context;
            EXPECT_EQ(merged->outputs.data_inclusions, whole->outputs.data_inclusions) << context;
            EXPECT_EQ(merged->outputs.simple, whole->outputs.simple) << context;
            EXPECT_EQ(merged->outputs.complex, whole->outputs.complex) << context;
            EXPECT_EQ(merged->outputs.clashes, whole->outputs.clashes) << context;
            EXPECT_EQ(merged->data_hierarchy, whole->data_hierarchy) << context;
            EXPECT_EQ(merged->object_hierarchy, whole->object_hierarchy) << context;
        }
        EXPECT_EQ(one->outputs.clashes, whole->outputs.clashes);
        EXPECT_EQ(one->object_hierarchy, whole->object_hierarchy);
    }
    // Guards the test itself: without enough repeated axioms the comparisons above would say
    // little about removing duplicates.
    EXPECT_GT(repeated, 50);
    EXPECT_GT(declared_apart, 20);
}

// The text has to match the symbol table's display exactly, as id_of finds identifiers by it. For
// data properties the inverse flag is ignored.
std::string display_of(const Expression& e, bool data) {
    if (data) return "data_property:" + data_iri(e.property);
    return (e.inverse ? "inverse_object_property:" : "object_property:") + object_iri(e.property);
}

// An unknown display records a failure and returns 0, which may also be a real identifier, so the
// mismatches that follow can be mere consequences.
uint32_t id_of(const rules::SymbolDomain& domain, const std::string& display) {
    for (const auto& s : domain.values)
        if (s.display == display) return s.identifier;
    ADD_FAILURE() << "no symbol " << display;
    return 0;
}

// Member keys order named properties before inverses, and IRIs of one
// length by their text.
bool member_key_less(const Expression& a, const Expression& b) {
    // False sorts before true, so property 5 comes before the inverse of property 0.
    return std::tie(a.inverse, a.property) < std::tie(b.inverse, b.property);
}

TEST(RolePipeline, HierarchiesAndClashesFollowTheAxioms) {
    std::mt19937 rng(2802);
    for (int round = 0; round < 200; ++round) {
        const RandomOntology o = random_ontology(rng);
        auto merged = compile_in_slices({o.axioms});
        ASSERT_TRUE(merged);
        const auto& roles = merged->outputs.roles;
        const auto& data = merged->outputs.data;
        auto role = [&](const Expression& e) { return id_of(roles.symbols, display_of(e, false)); };
        auto inverse = [&](const Expression& e) { return Expression{e.property, !e.inverse}; };
        auto property = [&](const Expression& e) { return id_of(data.symbols, display_of(e, true)); };
        std::vector<std::pair<uint32_t, uint32_t>> role_pairs, data_pairs;
        // An inclusion between two roles also holds between their inverses, so both pairs are
        // recorded.
        auto sub_role = [&](const Expression& a, const Expression& b) {
            role_pairs.push_back({role(a), role(b)});
            role_pairs.push_back({role(inverse(a)), role(inverse(b))});
        };
        using Clash = std::tuple<RoleCharacteristicKind, uint32_t, std::optional<uint32_t>>;
        std::set<Clash> expected_clashes;
        // Takes its members by value because it sorts them and drops duplicates. Three distinct
        // members give three clashes, each with the earlier member first, the order in which the
        // compiled records are expected.
        auto pairs_of = [&](std::vector<Expression> members, RoleCharacteristicKind kind, bool is_data) {
            std::sort(members.begin(), members.end(), member_key_less);
            members.erase(std::unique(members.begin(), members.end(),
                                      [](const Expression& a, const Expression& b) {
                                          return a.property == b.property && a.inverse == b.inverse;
                                      }),
                          members.end());
            if (members.size() < 2) return;
            for (size_t i = 0; i < members.size(); ++i)
                for (size_t j = i + 1; j < members.size(); ++j)
                    expected_clashes.insert({kind, is_data ? property(members[i]) : role(members[i]),
                                             is_data ? property(members[j]) : role(members[j])});
        };
        for (const Axiom& a : o.axioms) {
            const auto& m = a.members;
            std::set<std::pair<uint32_t, bool>> distinct;
            for (const Expression& e : m) distinct.insert({e.property, e.inverse});
            // An equivalence of R with R has one distinct member and is skipped. Inclusion and
            // inverse axioms are ordered pairs and stay valid with equal sides, while axioms with
            // one member pass the size test.
            if (m.size() > 1 && distinct.size() < 2 && a.kind != AxiomKind::sub_object &&
                a.kind != AxiomKind::inverse_object && a.kind != AxiomKind::sub_data)
                continue;  // a set that collapsed is not written
            switch (a.kind) {
                case AxiomKind::sub_object:
                    sub_role(m[0], m[1]);
                    break;
                case AxiomKind::equivalent_object:
                    // Visiting ordered pairs gives inclusions both ways, which puts the members in
                    // one component; the self pairs do no harm.
                    for (const auto& x : m)
                        for (const auto& y : m) sub_role(x, y);
                    break;
                case AxiomKind::inverse_object:
                    // The first role equals the inverse of the second, written as two inclusions.
                    sub_role(m[0], inverse(m[1]));
                    sub_role(inverse(m[1]), m[0]);
                    break;
                case AxiomKind::symmetric:
                    // R below its inverse brings the reversed pair from sub_role, so the two
                    // become equivalent.
                    sub_role(m[0], inverse(m[0]));
                    break;
                case AxiomKind::sub_data:
                    data_pairs.push_back({property(m[0]), property(m[1])});
                    break;
                case AxiomKind::equivalent_data:
                    for (const auto& x : m)
                        for (const auto& y : m) data_pairs.push_back({property(x), property(y)});
                    break;
                case AxiomKind::irreflexive:
                    expected_clashes.insert({RoleCharacteristicKind::irreflexive_object, role(m[0]), std::nullopt});
                    break;
                case AxiomKind::asymmetric:
                    expected_clashes.insert({RoleCharacteristicKind::asymmetric_object, role(m[0]), std::nullopt});
                    break;
                case AxiomKind::disjoint_object:
                    pairs_of(m, RoleCharacteristicKind::disjoint_object, false);
                    break;
                case AxiomKind::disjoint_data:
                    pairs_of(m, RoleCharacteristicKind::disjoint_data, true);
                    break;
                // These add no inclusion between single roles and no clash.
                case AxiomKind::declaration:
                case AxiomKind::chain:
                case AxiomKind::transitive:
                    break;
            }
        }
        const std::string context = "round " + std::to_string(round);
        const auto& oh = merged->object_hierarchy;
        const ExpectedHierarchy roles_expected =
            brute_force_hierarchy(static_cast<uint32_t>(roles.symbols.values.size()), role_pairs);
        expect_hierarchy_matches(roles_expected, oh.object_components, oh.object_component_by_role,
                                 oh.object_super_components, context);
        for (uint32_t c = 0; c < oh.inverse_component_ids.size(); ++c) {
            // One member can stand for its component, since the inclusions come in inverse pairs
            // and equivalent roles have equivalent inverses.
            EXPECT_EQ(oh.inverse_component_ids[c],
                      roles_expected.component_of[roles.inverse_role_ids[oh.object_components[c].front()]]);
            EXPECT_EQ(oh.inverse_component_ids[oh.inverse_component_ids[c]], c) << context;
        }
        const auto& dh = merged->data_hierarchy;
        expect_hierarchy_matches(brute_force_hierarchy(static_cast<uint32_t>(data.symbols.values.size()), data_pairs),
                                 dh.data_components, dh.data_component_by_property, dh.data_super_components, context);
        std::set<Clash> clashes;
        // Collected into a set, so order and repeats are not compared here.
        for (const auto& c : merged->outputs.clashes.clashes) clashes.insert({c.kind, c.first_role_id, c.second_role_id});
        EXPECT_EQ(clashes, expected_clashes) << context;
    }
}

}  // namespace encoded_role_pipeline_test
}  // namespace tarnwick::encoded::roles::testing
