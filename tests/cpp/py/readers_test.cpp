// The readers of bytes, memory views and slice tuples.
#include "py/readers.hpp"

#include "py_test_support.hpp"

namespace tarnwick::testing {
namespace readers_test {

// Joins code and message as "CODE: message", so that one string comparison in the table below pins
// both.
std::string error_of(const lib::NativeError& error) { return std::string(error.code) + ": " + error.message; }

TEST(CopyInputBytes, CopiesUpToTheCapAndNamesTheLabelAbove) {
    py::Ref data = eval("b'abcd'");
    auto copy = py::copy_input_bytes(data.get(), 4, "query wire");
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(std::string(copy->begin(), copy->end()), "abcd");

    // The cap is inclusive: four bytes pass with a cap of 4 above and are refused with 3 here. The
    // details carry the observed size and the cap as decimal text.
    auto refused = py::copy_input_bytes(data.get(), 3, "query wire");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "query wire exceeds the native input size limit");
    EXPECT_EQ(refused.error().code, "NATIVE_INPUT_SIZE_LIMIT");
    EXPECT_EQ(refused.error().kind, lib::ExceptionKind::ResourceLimitError);
    EXPECT_EQ(refused.error().details,
              (lib::ErrorDetails{{"limit", "query wire"}, {"observed", "4"}, {"allowed", "3"}}));

    // Zero bytes do not exceed a cap of zero, so empty input succeeds with an empty copy instead
    // of an error.
    auto empty = py::copy_input_bytes(eval("b''").get(), 0, "delta wire");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(ReadExactMemoryview, AcceptsOnlyExactReadOnlyUnsignedByteViews) {
    // The import must come before the table is evaluated, because the array.array row finds the
    // module in the shared namespace.
    run("import array\nclass MV: pass\n");
    struct Case {
        const char* object;
        const char* result;  // "ok <length>" or the error
    };
    // The refused casts each break one property: 'I' has items wider than a byte, 'b' is signed,
    // (2, 2) has two dimensions, and [::2] has a stride of 2. The slice [1:4] keeps a stride of 1,
    // so its three bytes are accepted.
    const Case cases[] = {
        {"memoryview(b'abc')", "ok 3"},
        {"memoryview(b'')", "ok 0"},
        {"memoryview(b'abcdef')[1:4]", "ok 3"},
        {"memoryview(bytearray(b'ab'))", "NATIVE_ENCODED_VIEW_INVALID: encoded buffer col is writable"},
        {"b'abc'", "NATIVE_ENCODED_VIEW_INVALID: encoded buffer col is not an exact memoryview"},
        {"array.array('B', b'ab')", "NATIVE_ENCODED_VIEW_INVALID: encoded buffer col is not an exact memoryview"},
        {"memoryview(b'abcd').cast('I')",
         "NATIVE_ENCODED_VIEW_INVALID: encoded buffer col is not a contiguous one-dimensional unsigned-byte memoryview"},
        {"memoryview(b'abcd').cast('b')",
         "NATIVE_ENCODED_VIEW_INVALID: encoded buffer col is not a contiguous one-dimensional unsigned-byte memoryview"},
        {"memoryview(b'abcd').cast('B', (2, 2))",
         "NATIVE_ENCODED_VIEW_INVALID: encoded buffer col is not a contiguous one-dimensional unsigned-byte memoryview"},
        {"memoryview(b'abcdef')[::2]",
         "NATIVE_ENCODED_VIEW_INVALID: encoded buffer col is not a contiguous one-dimensional unsigned-byte memoryview"},
    };
    for (const auto& c : cases) {
        py::Ref object = eval(c.object);
        ASSERT_TRUE(object) << c.object;
        auto view = py::read_exact_memoryview(object.get(), "col");
        std::string got = view.ok() ? "ok " + std::to_string(view->length) : error_of(view.error());
        EXPECT_EQ(got, c.result) << c.object;
        // A refusal travels only in the returned error. A Python exception left pending would leak
        // into the next row's evaluation.
        EXPECT_FALSE(PyErr_Occurred());
    }
}

TEST(ReadExactMemoryview, ReleasedViewFailsWithALabelledError) {
    // The inner tuple calls release() first and then yields m, which [1] selects. The object is
    // therefore still an exact memoryview, but reading its metadata raises in Python, and the
    // reader has to turn that into its own error.
    py::Ref released = eval("(lambda m: (m.release(), m)[1])(memoryview(b'ab'))");
    auto view = py::read_exact_memoryview(released.get(), "col");
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error().message, "encoded buffer col has invalid readonly metadata");
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(SliceItems, OutOfRangeIndexIsUnreadable) {
    // Four items give the valid indices 0 to 3, so index 5 below has nothing to read.
    py::Ref tuple = eval("(memoryview(b'a'), 2, 3, 4)");
    auto missing = py::get_slice_item(tuple.get(), 5, "root kinds");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "encoded slice root kinds is unreadable");
    EXPECT_FALSE(PyErr_Occurred());
    auto view = py::get_slice_memoryview_item(tuple.get(), 0, "root kinds");
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(view->length, 1u);
    // Item 1 is the integer 2: fetching it works, so the refusal comes from the memoryview check
    // and has a different message from the missing item.
    auto not_view = py::get_slice_memoryview_item(tuple.get(), 1, "root kinds");
    ASSERT_FALSE(not_view.ok());
    EXPECT_EQ(not_view.error().message, "encoded buffer root kinds is not an exact memoryview");
}

TEST(MemoryviewBytesOwner, FindsOnlyExactBytesOwners) {
    run("class B(bytes): pass\n_owner = b'abcdef'\n");
    auto owner = py::memoryview_bytes_owner(eval("memoryview(_owner)[2:4]").get());
    ASSERT_TRUE(owner.ok());
    // Compares addresses, not contents: a view of a slice still refers to the whole original
    // object.
    EXPECT_EQ(owner->get(), eval("_owner").get());
    // An owner that is not exactly bytes is no error: the call succeeds and the reference it
    // returns is empty.
    auto subclass = py::memoryview_bytes_owner(eval("memoryview(B(b'ab'))").get());
    ASSERT_TRUE(subclass.ok());
    EXPECT_FALSE(*subclass);
    auto bytearray_owner = py::memoryview_bytes_owner(eval("memoryview(bytearray(b'ab'))").get());
    ASSERT_TRUE(bytearray_owner.ok());
    EXPECT_FALSE(*bytearray_owner);
}

TEST(HexDigest32, WritesLowercaseNibblesInOrder) {
    std::array<uint8_t, 32> zeros{};
    EXPECT_EQ(py::hex_digest32(zeros), std::string(64, '0'));
    std::array<uint8_t, 32> ab;
    // 171 is 0xab, so writing the low nibble first would give "ba".
    ab.fill(171);
    std::string expected;
    for (int i = 0; i < 32; ++i) expected += "ab";
    EXPECT_EQ(py::hex_digest32(ab), expected);
}

TEST(DocumentKeys, StrictByteOrderWithPrefixesSmaller) {
    using Keys = std::vector<std::string>;
    EXPECT_TRUE(py::document_keys_strictly_ascending(Keys{}));
    EXPECT_TRUE(py::document_keys_strictly_ascending(Keys{"a"}));
    EXPECT_TRUE(py::document_keys_strictly_ascending(Keys{"ab", "abc"}));
    EXPECT_FALSE(py::document_keys_strictly_ascending(Keys{"abc", "ab"}));
    EXPECT_FALSE(py::document_keys_strictly_ascending(Keys{"a", "a"}));
    // 'z' is 0x7a and the second key starts with 0xc3. The order holds only if bytes compare as
    // unsigned, since 0xc3 as a signed char is negative.
    EXPECT_TRUE(py::document_keys_strictly_ascending(Keys{"z", "\xc3\xa9"}));
}

}  // namespace readers_test
}  // namespace tarnwick::testing
