// The class-expression compiler, the class-bearing roots pass and the
// normalized reachability walk over documents the schema-driven generator
// builds from seeded random bytes: whatever the document holds, every call
// answers (a term, none or an error, never a crash), the same call answers
// the same way twice with the same charges, and a term copies deeply.
#include <gtest/gtest.h>

#include <random>

#include "encoded_document_generator.hpp"
#include "named_classes_compiler_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_compiler_generated_test {

using class_expressions::ClassBearingDefinitions;
using class_expressions::NormalizedReachability;
using class_expressions::collect_normalized_reachability;
using class_expressions::compile_class_bearing_roots;
using class_expressions::compile_class_expression;

// Flattens a result to one string so that two runs compare with a single equality check. A failure
// keeps its code and message; a success lists the generated class IRIs in the order returned, so a
// change of order shows as well as a change of content. Data definitions enter by their number
// alone.
std::string answer(const EncodedResult<ClassBearingDefinitions>& r) {
    if (!r.ok()) return "error " + std::string(r.error().code) + ": " + r.error().message;
    std::string text = std::to_string(r->classes.size()) + " classes " + std::to_string(r->data.size()) + " data";
    for (const GeneratedClassDefinition& d : r->classes) text += " " + d.generated_iri;
    return text;
}

// Here the text holds the two sizes and no ids, so equal answers mean equal counts.
std::string answer(const EncodedResult<NormalizedReachability>& r) {
    if (!r.ok()) return "error " + std::string(r.error().code) + ": " + r.error().message;
    return std::to_string(r->entity_ids.size()) + " entities " + std::to_string(r->literal_node_ids.size()) +
           " literals";
}

TEST(NamedClassCompilerGenerated, EveryCallAnswersAndAnswersAlike) {
    std::mt19937 rng(20261215);
    int documents = 0, terms = 0;
    for (int round = 0; round < 400; ++round) {
        // The remainder is 0 to 447, so a document is built from 64 to 511 bytes.
        std::vector<uint8_t> bytes(64 + rng() % 448);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        tarnwick::testing::EncodedGeneratorLimits limits;
        limits.max_roots = 10;
        limits.max_depth = 5;
        const std::unique_ptr<GeneratedSlice> slice = generated_slice(bytes, limits);
        // Some byte strings give no slice. Such rounds are skipped without being counted, which is
        // why the document total is checked at the end.
        if (!slice) continue;
        const EncodedView<ByteView>* view = &slice->view;
        const symbols::EntitySeed* seed = &slice->seed;
        const roles::ObjectRoleSignature* objects = &slice->objects;
        const roles::DataPropertySignature* data = &slice->data;
        ++documents;
        std::vector<uint32_t> evidence;
        // The context gets the identifier of every seeded entity as evidence and a flag of 1 for
        // each node. Both vectors are locals of the round, so they outlive every call below that
        // uses the context.
        for (const auto& e : seed->entity_symbols.values) evidence.push_back(e.identifier);
        const std::vector<uint8_t> flags(view->node_count, 1);
        const SliceSymbolContext context{&*seed, evidence, flags};

        // Each call starts from a new budget, so the number in brackets is the work of that run
        // alone and can be compared between runs.
        auto roots = [&] {
            NamedClassBudget budget{NamedClassLimits{}};
            auto out = compile_class_bearing_roots(*view, context, *objects, *data, {},
                                                   DefinitionNamespace(Digest{}), budget);
            return answer(out) + " [" + std::to_string(budget.work) + "]";
        };
        const std::string first_roots = roots();
        EXPECT_EQ(roots(), first_roots) << "round " << round;
        auto reach = [&] {
            NamedClassBudget budget{NamedClassLimits{}};
            return answer(collect_normalized_reachability(*view, context, budget));
        };
        const std::string first_reach = reach();
        EXPECT_EQ(reach(), first_reach) << "round " << round;

        // Node ids start at 1, so the last one equals node_count and the bound is inclusive.
        for (uint32_t node = 1; node <= view->node_count; ++node) {
            auto read = read_node(*view, node);
            ASSERT_TRUE(read.ok());
            if (!tag_in(read->tag, NodeTag::ObjectIntersectionOf, NodeTag::DataExactCardinality)) continue;
            for (bool negated : {false, true}) {
                NamedClassBudget budget{NamedClassLimits{}};
                auto term = compile_class_expression(*view, context, *objects, *data, node, negated,
                                                     ClassPolarity::both, 0, {}, budget);
                NamedClassBudget again_budget{NamedClassLimits{}};
                auto again = compile_class_expression(*view, context, *objects, *data, node, negated,
                                                      ClassPolarity::both, 0, {}, again_budget);
                // The charges are compared before the error branch, so a compile that fails must
                // also spend the same twice.
                ASSERT_EQ(term.ok(), again.ok());
                EXPECT_EQ(budget.work, again_budget.work);
                EXPECT_EQ(budget.owned, again_budget.owned);
                if (!term.ok()) {
                    EXPECT_EQ(term.error().message, again.error().message);
                    continue;
                }
                // A successful result may still hold no term. Both runs must agree on that before
                // either is dereferenced twice below.
                ASSERT_EQ(term->has_value(), again->has_value());
                if (!*term) continue;
                // Counted per negation, so one node can add two.
                ++terms;
                EXPECT_TRUE(**term == **again);
                // A copy is deep and equal; a term's designated key is never
                // empty.
                auto copy = clone_class_expression_tree(**term);
                ASSERT_TRUE(copy.ok());
                EXPECT_TRUE(*copy == **term);
                EXPECT_FALSE(class_expression_operand_slice(**term).empty());
            }
        }
    }
    // These floors keep the test from passing on nothing: of the 400 rounds more than 100 must
    // yield a slice, and more than 300 terms must have been compared.
    EXPECT_GT(documents, 100);
    EXPECT_GT(terms, 300);
}

}  // namespace named_classes_compiler_generated_test
}  // namespace tarnwick::encoded::named_classes::testing
