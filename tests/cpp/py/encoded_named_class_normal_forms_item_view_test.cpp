// The class and data-range normalisers through the item view under an
// embedded interpreter: every case of the normal-form table gives the same
// literal, node and message as through the byte view.
#include "encoded_docs_fixture.hpp"
#include "named_classes_normal_form_support.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_named_classes_item_view.hpp"
#include "encoded_item_view_support.hpp"

namespace tarnwick::testing {
namespace encoded_named_class_normal_forms_item_view_test {

using py::ItemView;
using py::Ref;

TEST(NamedClassNormalFormsItemView, BothViewsGiveTheSameNormalForms) {
    const encoded::named_classes::testing::NormalFormDocument fixture;
    // Unchecked, as in the byte-view test: some cases are Booleans of fewer
    // than two operands, which the validator refuses.
    const auto bytes = encoded::testing::unchecked_view(fixture.document());
    std::vector<Ref> keep;
    const auto items = item_view(fixture.document(), bytes, keep);
    const std::vector<std::string> through_bytes = fixture.run(bytes);
    const std::vector<std::string> through_items = fixture.run(items);
    ASSERT_EQ(through_items.size(), fixture.cases().size());
    EXPECT_EQ(through_items, through_bytes);
    for (size_t i = 0; i < through_items.size(); ++i)
        EXPECT_EQ(through_items[i], fixture.cases()[i].expected) << fixture.cases()[i].name;
}

}  // namespace encoded_named_class_normal_forms_item_view_test
}  // namespace tarnwick::testing
