// The single-document role drivers over written documents: the same
// hierarchy and automata as the stages chained by hand, the same regularity
// verdicts, and the same automata and frozen model when the ontology is cut
// into slices and merged through the role stages.
#include <gtest/gtest.h>

#include "encoded/slices/document_role_stages.hpp"
#include "encoded_role_semantics_support.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_document_role_stages_test {

// Compiles random sets of role axioms by three routes and expects equal results: stages chained by
// a support helper, the single-document driver, and slices compiled apart and then merged. After
// the merge, semantics, automata and the frozen model are built in that order, each from the
// results before it. Slices keeps the written documents together with the merged outputs, which
// stay empty if a slice fails, so callers must test them before use. A second test covers a
// document that names no object property.
struct Slices {
    std::vector<EncodedDocument> docs;
    std::optional<MergedRoles> merged;
};

// Writes every part as its own document, then validates and compiles each in order, and merges the
// outputs in one step at the end. The first failure returns early with the merged result empty.
Slices compile_sliced(const std::vector<std::vector<Axiom>>& parts) {
    Slices out;
    std::vector<RoleOutputs> outputs;
    // The list is filled before any columns are taken from it, so its growth cannot move a
    // document that is being read.
    for (const auto& axioms : parts) out.docs.push_back(write_axioms(axioms));
    for (const auto& doc : out.docs) {
        auto view = validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        if (!view.ok()) {
            // ADD_FAILURE records the failure and carries on, which suits a function that returns
            // a value; the ASSERT macros need one returning void.
            ADD_FAILURE() << "validation: " << view.error().message;
            return out;
        }
        auto compiled = compile_slice_roles<ByteView>(*view);
        if (!compiled) return out;
        outputs.push_back(std::move(*compiled));
    }
    out.merged = merge_roles(outputs);
    return out;
}

TEST(DocumentRoleStages, AutomataDriverAgreesWithChainedAndSlicedStages) {
    // One generator feeds both the axiom sets and the cuts below, so an added or removed draw
    // changes all the rounds that follow it.
    std::mt19937 rng(24105);
    int irregular = 0, regular = 0;
    for (int round = 0; round < 80; ++round) {
        const std::vector<Axiom> axioms = random_role_set(rng);
        const std::string context = "round " + std::to_string(round);
        auto chained = run_semantics_pipeline(axioms);
        ASSERT_TRUE(chained) << context;
        auto view = validate_encoded_columns<ByteView>(chained->doc.byte_columns(), {});
        ASSERT_TRUE(view.ok()) << context;
        auto driven = slices::compile_document_role_automata<ByteView>(*view);
        ASSERT_TRUE(driven.ok()) << context << ": " << outcome(driven);
        ObjectRoleHierarchy expected_hierarchy = chained->hierarchy();
        EXPECT_EQ(driven->hierarchy, expected_hierarchy) << context;
        EXPECT_EQ(driven->automata, chained->automata) << context;
        (chained->semantics.regularity_violations.empty() ? regular : irregular) += 1;
        // Automata are expected exactly when there are no regularity violations; an irregular set
        // must yield an empty list, not a partial one.
        EXPECT_EQ(driven->automata.automata.empty(), !chained->semantics.regularity_violations.empty()) << context;

        // Cut into two slices, some axioms in both, merged: the role stages
        // after the merge give the same automata and frozen model.
        std::vector<std::vector<Axiom>> parts(2);
        for (const Axiom& a : axioms) {
            // Every axiom goes to one slice, and about a third go to the other as well. No axiom
            // is lost, and the merge has to cope with repeats.
            const size_t home = rng() % 2;
            parts[home].push_back(a);
            if (rng() % 3 == 0) parts[1 - home].push_back(a);
        }
        // When all axioms land in one slice there is nothing to merge. The round has already been
        // counted and compared with the driver by then.
        if (parts[0].empty() || parts[1].empty()) continue;
        Slices sliced = compile_sliced(parts);
        ASSERT_TRUE(sliced.merged) << context;
        const auto& o = sliced.merged->outputs;
        const auto& h = sliced.merged->object_hierarchy;
        // The merged hierarchy is passed on as it is; it is not rebuilt from the merged roles.
        auto semantics = compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions, h);
        ASSERT_TRUE(semantics.ok()) << context;
        EXPECT_EQ(semantics->regularity_violations, chained->semantics.regularity_violations) << context;
        EXPECT_EQ(semantics->dependencies, chained->semantics.dependencies) << context;
        auto automata = compile_role_automata(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions, h,
                                              *semantics);
        ASSERT_TRUE(automata.ok()) << context;
        EXPECT_EQ(automata->automata, chained->automata.automata) << context;
        auto frozen = freeze_role_model(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                        o.complex.complex_inclusions, h.object_components.size(),
                                        h.object_component_by_role.size(), *semantics, *automata);
        ASSERT_TRUE(frozen.ok()) << context;
        EXPECT_EQ(frozen->role_model, chained->frozen.role_model) << context;
    }
    // Guards against a hollow pass. If nearly all the random sets were irregular, the automata
    // comparisons would mostly set empty lists against empty lists.
    EXPECT_GT(regular, 20);
    EXPECT_GT(irregular, 0);
}

TEST(DocumentRoleStages, DocumentWithoutObjectPropertiesHasOnlyBuiltInRoles) {
    // The single axiom relates two data properties, so no object role comes from the document
    // itself.
    auto p = run_semantics_pipeline({Axiom{AxiomKind::sub_data, {Expression{0, false}, Expression{1, false}}, 0}});
    ASSERT_TRUE(p);
    const rules::RoleModelIR& m = p->frozen.role_model;
    EXPECT_EQ(m.object_role_count, 2u);
    // The built-in roles are each their own inverse, which is why two ids are enough.
    EXPECT_EQ(m.inverse_role_ids[m.top_object_role_id], m.top_object_role_id);
    EXPECT_EQ(m.inverse_role_ids[m.bottom_object_role_id], m.bottom_object_role_id);
    // At least the two properties of the axiom and the built-in top and bottom.
    EXPECT_GE(m.data_property_count, 4u);
    EXPECT_NE(m.top_data_property_id, m.bottom_data_property_id);
    // The top role's automaton (and the bottom role's, as non-simple) only.
    EXPECT_EQ(m.automata.size(), p->hierarchy().top_component_id == p->hierarchy().bottom_component_id ? 1u : 2u);
    auto view = validate_encoded_columns<ByteView>(p->doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    auto driven = slices::compile_document_role_automata<ByteView>(*view);
    ASSERT_TRUE(driven.ok()) << outcome(driven);
    // The top role contains every chain of object roles, so it must accept bottom followed by top.
    auto accepted = check_object_role_acceptance(driven->automata, driven->hierarchy, m.top_object_role_id,
                                                 std::vector<uint32_t>{m.bottom_object_role_id, m.top_object_role_id});
    ASSERT_TRUE(accepted.ok());
    EXPECT_TRUE(*accepted);
}

}  // namespace encoded_document_role_stages_test
}  // namespace tarnwick::encoded::roles::testing
