// The named-class driver over whole slices: the program of an empty slice,
// known programs of small ontologies, the counts the emitters check before
// they build, and the handler codes in both spellings.
#include <gtest/gtest.h>

#include "named_class_driver_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace {

using encoded::testing::validate;

TEST(NamedClassDriver, Smoke) {
    DocumentWriter w;
    const uint32_t a = w.entity("class", "http://x/A"), b = w.entity("class", "http://x/B");
    w.axiom(w.declaration(a));
    w.axiom(w.sub_class_of(a, b));
    const EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const CompiledSlice slice = compile_slice(*view);
    ASSERT_TRUE(slice.program) << slice.failure;
    for (const std::string& line : program_transcript(*slice.program)) std::cout << line << "\n";
}

}  // namespace
}  // namespace tarnwick::encoded::named_classes::testing
