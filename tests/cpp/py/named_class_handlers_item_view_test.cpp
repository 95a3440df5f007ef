// The axiom-root handlers through the item view under an embedded
// interpreter: the handler table gives the same records, deferrals, digests
// and messages as through the byte view, with and without scope maps.
#include "named_class_handlers_support.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_named_class_handlers_item_view.hpp"

namespace tarnwick::testing {
namespace named_class_handlers_item_view_test {

using encoded::named_classes::testing::handler_transcript;
using encoded::named_classes::testing::HandlerDocument;
using encoded::named_classes::testing::without_digest;
using py::Ref;

TEST(NamedClassHandlersItemView, BothViewsGiveTheSameRecords) {
    const HandlerDocument doc(7);
    const encoded::testing::EncodedDocument document = doc.w.finish();
    auto bytes = encoded::named_classes::testing::handler_document_view(document, true);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    std::vector<Ref> keep;
    const auto items = item_view(document, *bytes, keep);
    encoded::AnonymousScopeMap map;
    encoded::AnonymousScopeRow row{};
    row.source.fill(7);
    row.target.fill(9);
    map.push_back(row);
    const std::vector<encoded::AnonymousScopeMap> with_map = {map};
    for (encoded::AnonymousScopeMaps maps : {encoded::AnonymousScopeMaps{}, encoded::AnonymousScopeMaps(with_map)}) {
        const auto through_items = handler_transcript(items, doc, maps);
        EXPECT_FALSE(PyErr_Occurred());
        const auto through_bytes = handler_transcript(*bytes, doc, maps);
        EXPECT_EQ(through_items, through_bytes);
        ASSERT_EQ(through_items.size(), doc.cases.size());
        for (size_t i = 0; i < through_items.size(); ++i)
            EXPECT_EQ(without_digest(through_items[i]), std::string(doc.cases[i].name) + ": " + doc.cases[i].expected);
    }
}

// The same with the definitions of the class-bearing roots pass.
TEST(NamedClassHandlersItemView, BothViewsAgreeOnTheRootsPassDefinitions) {
    const HandlerDocument doc(7, false);
    const encoded::testing::EncodedDocument document = doc.w.finish();
    auto bytes = encoded::testing::validate(document);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    std::vector<Ref> keep;
    const auto items = item_view(document, *bytes, keep);
    const auto through_items = handler_transcript(items, doc, {}, true);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(through_items, handler_transcript(*bytes, doc, {}, true));
    EXPECT_EQ(through_items.size(), doc.cases.size());
}

}  // namespace named_class_handlers_item_view_test
}  // namespace tarnwick::testing
