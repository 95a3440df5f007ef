// The class-expression compiler, the data-range compiler, the class-bearing
// roots pass and the normalized reachability walk through the item view
// under an embedded interpreter: every case gives the same term, key,
// error and charges as through the byte view.
#include "named_classes_compiler_cases.hpp"
#include "named_classes_roots_cases.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_class_expressions_item_view.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::testing {
namespace encoded_named_class_compiler_item_view_test {

using py::Ref;

TEST(NamedClassCompilerItemView, BothViewsCompileTheSameTerms) {
    const encoded::named_classes::testing::CompilerCases fixture;
    std::vector<Ref> keep;
    const auto items = item_view(fixture.doc.document(), fixture.doc.view(), keep);
    const std::vector<std::string> through_bytes = fixture.run(fixture.doc.view());
    const std::vector<std::string> through_items = fixture.run(items);
    ASSERT_EQ(through_items.size(), fixture.cases.size());
    EXPECT_EQ(through_items, through_bytes);
}

TEST(NamedClassCompilerItemView, BothViewsGiveTheSameDefinitionsAndReachability) {
    const encoded::named_classes::testing::RootsCases fixture;
    std::vector<Ref> keep;
    const auto items = item_view(fixture.doc.document(), fixture.doc.view(), keep);
    const std::vector<std::string> through_bytes = fixture.transcript(fixture.doc.view());
    const std::vector<std::string> through_items = fixture.transcript(items);
    EXPECT_GT(through_bytes.size(), 10u);
    EXPECT_EQ(through_items, through_bytes);
}

}  // namespace encoded_named_class_compiler_item_view_test
}  // namespace tarnwick::testing
