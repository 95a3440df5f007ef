// The class and data-range normalisers through the item view under an
// embedded interpreter: every case of the normal-form table gives the same
// literal, node and message as through the byte view.
#include "../encoded_docs_fixture.hpp"
#include "../named_classes_normal_form_support.hpp"
#include "lib/py/encoded_item_view.hpp"
#include "lib/py/encoded_named_classes_item_view.hpp"
#include "py_test_support.hpp"

namespace tarnwick::testing {
namespace {

using lib::py::ItemView;
using lib::py::Ref;

encoded::EncodedView<ItemView> item_view(const encoded::testing::EncodedDocument& doc,
                                         const encoded::EncodedView<encoded::ByteView>& counts, std::vector<Ref>& keep) {
    encoded::EncodedView<ItemView> view;
    for (size_t i = 0; i < encoded::kColumnCount; ++i) {
        const auto& bytes = doc.columns[i];
        Ref owner = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<Py_ssize_t>(bytes.size())));
        Ref memory = Ref::steal(PyMemoryView_FromObject(owner.get()));
        view.columns.columns[i] = {{memory.get()}, bytes.size()};
        keep.push_back(std::move(owner));
        keep.push_back(std::move(memory));
    }
    view.root_count = counts.root_count;
    view.node_count = counts.node_count;
    view.field_count = counts.field_count;
    view.item_count = counts.item_count;
    view.scalar_count = counts.scalar_count;
    return view;
}

TEST(NamedClassNormalFormsItemView, BothViewsGiveTheSameNormalForms) {
    const encoded::named_classes::testing::NormalFormDocument fixture;
    auto bytes = encoded::testing::validate(fixture.document());
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    std::vector<Ref> keep;
    const auto items = item_view(fixture.document(), *bytes, keep);
    const std::vector<std::string> through_bytes = fixture.run(*bytes);
    const std::vector<std::string> through_items = fixture.run(items);
    ASSERT_EQ(through_items.size(), fixture.cases().size());
    EXPECT_EQ(through_items, through_bytes);
    for (size_t i = 0; i < through_items.size(); ++i)
        EXPECT_EQ(through_items[i], fixture.cases()[i].expected) << fixture.cases()[i].name;
}

}  // namespace
}  // namespace tarnwick::testing
