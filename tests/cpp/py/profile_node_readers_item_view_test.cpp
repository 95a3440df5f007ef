// The profile readers through the item view under an embedded interpreter:
// every reader over every node answers as through the byte view (values,
// errors and charges), also on damaged columns; and a column object that
// fails mid-read makes the read fail with the accessors' error, leaving no
// pending exception, instead of making a comparison come out false or a
// byte count as absent.
#include <random>

#include "profile_readers_support.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_profile_item_view.hpp"

namespace tarnwick::testing {
namespace profile_node_readers_item_view_test {

using encoded::ByteView;
using encoded::Column;
using encoded::profile::ProfileBudget;
using encoded::profile::testing::DocumentWriter;
using encoded::profile::testing::EncodedDocument;
using encoded::profile::testing::ProfileReaderNodes;
using py::ItemView;
using py::Ref;

std::string transcript_both(const EncodedDocument& doc, encoded::AnonymousScopeMaps maps) {
    std::vector<Ref> keep;
    const std::string items = encoded::profile::testing::profile_reader_transcript(item_view(doc, keep), maps);
    EXPECT_FALSE(PyErr_Occurred());
    const std::string bytes =
        encoded::profile::testing::profile_reader_transcript(encoded::testing::unchecked_view(doc), maps);
    EXPECT_EQ(items, bytes);
    return bytes;
}

TEST(ProfileNodeReadersItemView, BothViewsAnswerAlike) {
    const encoded::AnonymousScopeMap map{{encoded::profile::testing::scope_of(7),
                                          encoded::profile::testing::scope_of(9)}};
    const std::vector<encoded::AnonymousScopeMap> maps{map};
    ProfileReaderNodes n;
    const EncodedDocument doc = encoded::profile::testing::profile_reader_writer(n).finish();
    const std::string transcript = transcript_both(doc, maps);
    EXPECT_NE(transcript.find("inv http://x/p"), std::string::npos);
    EXPECT_NE(transcript.find("ObjectOneOf"), std::string::npos);
}

TEST(ProfileNodeReadersItemView, DamagedColumnsAnswerAlike) {
    ProfileReaderNodes n;
    const EncodedDocument intact = encoded::profile::testing::profile_reader_writer(n).finish();
    std::mt19937 random(37);
    for (int round = 0; round < 40; ++round) {
        EncodedDocument doc = intact;
        if (!damage_one_column(doc, random, round)) continue;
        transcript_both(doc, {});
    }
}

// The scalar-byte column of `doc` replaced by an object that raises at
// offset `fail_at` and otherwise answers as the bytes do.
struct FlakyDocument {
    std::vector<Ref> keep;
    encoded::EncodedView<ItemView> view;
};

FlakyDocument flaky(const EncodedDocument& doc, uint64_t fail_at, const char* exception) {
    run("class Flaky:\n"
        "    def __init__(self, data, fail_at, exc): self.data, self.fail_at, self.exc = data, fail_at, exc\n"
        "    def __getitem__(self, k):\n"
        "        if k == self.fail_at: raise self.exc('column failed')\n"
        "        return self.data[k]\n");
    FlakyDocument out;
    out.view = item_view(doc, out.keep);
    const auto& bytes = doc[Column::scalar_bytes];
    Ref data = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<Py_ssize_t>(bytes.size())));
    Ref cls = eval("Flaky");
    Ref exc = eval(exception);
    Ref at = Ref::steal(PyLong_FromUnsignedLongLong(fail_at));
    Ref object = Ref::steal(PyObject_CallFunctionObjArgs(cls.get(), data.get(), at.get(), exc.get(), nullptr));
    EXPECT_TRUE(object) << take_error();
    out.view.columns[Column::scalar_bytes].handle.object = object.get();
    out.keep.push_back(std::move(data));
    out.keep.push_back(std::move(object));
    return out;
}

// The scalar offset of field `index` of a node, read off the byte view.
uint64_t scalar_offset(const encoded::EncodedView<ByteView>& view, uint32_t node_id, uint64_t index) {
    auto node = encoded::read_node(view, node_id);
    auto component = encoded::read_field_component(view, node->first_field_row + index);
    return (*component)->value;
}

TEST(ProfileNodeReadersItemView, ReadFailuresSurfaceAsErrors) {
    ProfileReaderNodes n;
    const DocumentWriter w = encoded::profile::testing::profile_reader_writer(n);
    const EncodedDocument doc = w.finish();
    const auto bytes = encoded::testing::unchecked_view(doc);
    const uint32_t top_d = w.node_id(n.top_d);
    const uint64_t kind_at = scalar_offset(bytes, top_d, 0);
    auto top_entity = encoded::read_node(bytes, top_d);
    const uint32_t iri_node =
        *encoded::profile::nodes::read_profile_node_field(bytes, top_entity->first_field_row + 1, "probe");
    const uint64_t iri_at = scalar_offset(bytes, iri_node, 0);

    for (const char* exception : {"IndexError", "KeyboardInterrupt", "MemoryError"}) {
        // A failing byte of the kind word: neither "false" nor another kind.
        {
            FlakyDocument f = flaky(doc, kind_at + 3, exception);
            ProfileBudget budget;
            auto top = encoded::profile::nodes::read_profile_entity(f.view, top_d, budget);
            EXPECT_FALSE(PyErr_Occurred());
            ASSERT_FALSE(top.ok()) << exception;
            EXPECT_EQ(top.error().message, "encoded scalar byte is truncated");
            ProfileBudget again;
            auto entity = encoded::profile::nodes::read_profile_entity_node(f.view, top_d, again);
            EXPECT_FALSE(PyErr_Occurred());
            ASSERT_FALSE(entity.ok());
            EXPECT_EQ(entity.error().message, "encoded scalar byte is truncated");
        }
        // A failing byte of the IRI: the position test does not pass or fail
        // on a byte it could not read.
        {
            FlakyDocument f = flaky(doc, iri_at + 20, exception);
            ProfileBudget budget;
            auto top = encoded::profile::nodes::read_profile_entity(f.view, top_d, budget);
            EXPECT_FALSE(PyErr_Occurred());
            ASSERT_FALSE(top.ok());
            EXPECT_EQ(top.error().message, "encoded scalar byte is truncated");
            ProfileBudget sub;
            auto position =
                encoded::profile::nodes::read_profile_data_subproperty_axiom(f.view, w.node_id(n.sub_top), sub);
            ASSERT_FALSE(position.ok());
            EXPECT_EQ(position.error().message, "encoded scalar byte is truncated");
            // A copy of the IRI fails as a disappeared scalar.
            ProfileBudget copy;
            auto iri = encoded::profile::nodes::read_profile_iri(f.view, iri_node, copy);
            EXPECT_FALSE(PyErr_Occurred());
            ASSERT_FALSE(iri.ok());
            EXPECT_EQ(iri.error().message, "validated profile scalar disappeared");
        }
    }
    // The same reads over an intact column succeed.
    std::vector<Ref> keep;
    const auto intact = item_view(doc, keep);
    ProfileBudget budget;
    EXPECT_TRUE(*encoded::profile::nodes::read_profile_entity(intact, top_d, budget));
    EXPECT_TRUE(*encoded::profile::nodes::read_profile_data_subproperty_axiom(intact, w.node_id(n.sub_top), budget));
}

}  // namespace profile_node_readers_item_view_test
}  // namespace tarnwick::testing
