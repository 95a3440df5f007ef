// The role-automata driver reads the same hierarchy and automata through the
// item view (Python objects read item by item) as through the byte view,
// counters included, and the acceptance answers agree.
#include <random>
#include <string>

#include "encoded_role_semantics_support.hpp"
#include "encoded/slices/document_role_stages.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_roles_item_view.hpp"
#include "encoded_item_view_support.hpp"

namespace tarnwick::testing {
namespace encoded_document_role_stages_item_view_test {

using encoded::ByteView;
using py::ItemView;
using py::Ref;
namespace rt = encoded::roles::testing;

// Encodes 40 random role sets and compiles each one twice, once from Python memory views and once
// from plain bytes. Each column set is validated first, and the driver works on the validated
// view. The hierarchies and automata are compared whole, then both results are asked about the
// same two-role words.
TEST(DocumentRoleStagesViews, AutomataDriverGivesTheSameRecordsInBothViews) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(24106);
    int with_automata = 0;
    for (int round = 0; round < 40; ++round) {
        const rt::EncodedDocument doc = rt::write_axioms(rt::random_role_set(rng));
        // Owns the Python objects behind the item columns, so it has to outlive each read made
        // through them.
        std::vector<Ref> keep;
        auto items = encoded::validate_encoded_columns<ItemView>(item_columns(doc, keep), {});
        auto bytes = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        ASSERT_TRUE(items.ok() && bytes.ok());
        auto by_items = encoded::slices::compile_document_role_automata<ItemView>(*items);
        auto by_bytes = encoded::slices::compile_document_role_automata<ByteView>(*bytes);
        // A read that failed inside the interpreter must not leave its exception pending, even
        // when the results agree.
        EXPECT_FALSE(PyErr_Occurred());
        ASSERT_TRUE(by_items.ok() && by_bytes.ok()) << "round " << round;
        EXPECT_EQ(by_items->hierarchy, by_bytes->hierarchy) << "round " << round;
        EXPECT_EQ(by_items->automata, by_bytes->automata) << "round " << round;
        if (!by_items->automata.automata.empty()) ++with_automata;
        const uint32_t roles = static_cast<uint32_t>(by_bytes->automata.role_count);
        for (uint32_t target = 0; target < roles; ++target)
            for (uint32_t a = 0; a < roles; ++a) {
                // Each word ends in the target role itself, so with n roles the two loops try n
                // times n words.
                const std::vector<uint32_t> word{a, target};
                auto x = encoded::roles::check_object_role_acceptance(by_items->automata, by_items->hierarchy,
                                                                      target, word);
                auto y = encoded::roles::check_object_role_acceptance(by_bytes->automata, by_bytes->hierarchy,
                                                                      target, word);
                ASSERT_TRUE(x.ok() && y.ok());
                EXPECT_EQ(*x, *y);
            }
    }
    // Equality alone would also hold if each round produced empty automata, so more than 10 of the
    // 40 must contain some.
    EXPECT_GT(with_automata, 10);
}

}  // namespace encoded_document_role_stages_item_view_test
}  // namespace tarnwick::testing
