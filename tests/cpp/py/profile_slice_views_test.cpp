// The profile slice driver over the two views of the same slices argument:
// the item view (memory views read element by element) and the byte view
// over retained `bytes` buffers give the same merged program, and a column
// that is not a whole `bytes` object is not retained.
#include <random>
#include <string>
#include <vector>

#include "encoded/slices/profile_slice_program.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_slices.hpp"

namespace tarnwick::testing {
namespace profile_slice_views_test {

using encoded::ByteView;
using encoded::NodeTag;
using encoded::RootKind;
using py::ItemView;
using py::Ref;
namespace profile = encoded::profile;
using W = encoded::testing::DocumentWriter;
using Doc = encoded::testing::EncodedDocument;

// Copies the vector into a new bytes object, so the result does not depend on the life of the
// vector.
Ref bytes_of(const std::vector<uint8_t>& b) {
    return Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size())));
}
// A memory view holds its own reference to the owner, which is why callers can let their reference
// to the owner go once the view exists.
Ref view_of(PyObject* owner) { return Ref::steal(PyMemoryView_FromObject(owner)); }

// One slice record; `writable` puts the scalar column in a bytearray, whose
// view cannot be retained.
Ref slice_record(const Doc& doc, long mode, const std::vector<uint32_t>& roots, bool writable = false) {
    // Each root id is written as four bytes, lowest first: 258 becomes 02 01 00 00.
    std::vector<uint8_t> postings;
    for (uint32_t r : roots)
        for (int k = 0; k < 4; ++k) postings.push_back(static_cast<uint8_t>(r >> (8 * k)));
    // Four leading places are followed by the columns from index 4 on, so the 15 places are
    // exactly filled when kColumnCount is 11. A change in the number of columns must be carried
    // over here.
    Ref record = Ref::steal(PyTuple_New(15));
    // PyTuple_SetItem takes over the reference it is given. New references are therefore passed
    // directly, and those held in a Ref are released into the call.
    PyTuple_SetItem(record.get(), 0, PyLong_FromLong(mode));
    Ref p = bytes_of(postings);
    PyTuple_SetItem(record.get(), 1, view_of(p.get()).release());
    PyTuple_SetItem(record.get(), 2, PyTuple_New(0));
    PyTuple_SetItem(record.get(), 3, PyTuple_New(0));
    for (size_t c = 0; c < encoded::kColumnCount; ++c) {
        Ref owner = bytes_of(doc.columns[c]);
        // True only for the last column, so a writable record differs from a plain one in a single
        // place.
        if (writable && c + 1 == encoded::kColumnCount) {
            Ref array = Ref::steal(PyByteArray_FromObject(owner.get()));
            Ref view = view_of(array.get());
            // The view itself is made read-only although its owner is still a bytearray. Its
            // read-only flag thus looks like that of the other columns, and only the owner tells
            // them apart.
            Ref readonly = Ref::steal(PyObject_CallMethod(view.get(), "toreadonly", nullptr));
            PyTuple_SetItem(record.get(), static_cast<Py_ssize_t>(4 + c), readonly.release());
        } else {
            PyTuple_SetItem(record.get(), static_cast<Py_ssize_t>(4 + c), view_of(owner.get()).release());
        }
    }
    return record;
}

template <class... Records>
Ref slices_of(Records&&... given) {
    // The fold below moves the records in from left to right, so the tuple keeps the order of the
    // arguments.
    std::vector<Ref> records;
    (records.push_back(std::forward<Records>(given)), ...);
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(records.size())));
    for (size_t i = 0; i < records.size(); ++i) PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), records[i].release());
    return tuple;
}

// Flattens a result into text so that two runs can be compared with one equality: counts, work,
// bytes and verdict on the first line, then the issues and the entity IRIs in their order. Errors
// become text as well, so failing runs are comparable too.
std::string describe(const profile::ProfileResult<profile::ProfileProgram>& r) {
    if (!r.ok()) return "error " + r.error().message();
    std::string out = std::to_string(r->axioms_checked) + " " + std::to_string(r->work_used) + " " +
                      std::to_string(r->owned_bytes_used) + (r->conforms ? " yes\n" : " no\n");
    for (const auto& i : r->issues) out += std::string(i.rule_id) + " " + i.message + "\n";
    for (const auto& e : r->entity_uses) out += e.iri + "\n";
    return out;
}

// Draws a small document of two to seven axioms. The generator is passed by reference and
// advances, so successive calls give different documents.
Doc document(std::mt19937& rng) {
    W w;
    const char* classes[] = {"urn:A", "urn:B", "urn:C"};
    for (int k = 0, n = 2 + static_cast<int>(rng() % 6); k < n; ++k) {
        // Draws a new class at each call. With only three names, repeats are common, and a class
        // can even become a subclass of itself.
        auto a = [&] { return w.entity("class", classes[rng() % 3]); };
        switch (rng() % 4) {
            case 0: w.axiom(w.declaration(a())); break;
            case 1: w.axiom(w.sub_class_of(a(), a())); break;
            case 2: w.axiom(w.declaration(w.object_property("urn:p"))); break;
            default:
                w.axiom(w.add(NodeTag::ClassAssertion,
                              {W::node(a()), W::node(w.entity("named_individual", "urn:i")), W::set({})}));
        }
    }
    return w.finish();
}

// Feeds random slices to the driver twice, through item views and through retained byte buffers,
// and expects the same description from both.
TEST(ProfileSliceViews, RetainedAndItemSlicesGiveOneProgram) {
    std::mt19937 rng(3811);
    for (int round = 0; round < 40; ++round) {
        const Doc one = document(rng), two = document(rng);
        // The size of the first column is taken as the number of roots, whose ids run from 1 to
        // that number.
        const uint32_t roots = static_cast<uint32_t>(one.columns[0].size());
        // Root 1 is always taken, so the list is never empty; each later root joins by an even
        // draw. With four roots this may give {1, 3}.
        std::vector<uint32_t> first = {1};
        for (uint32_t r = 2; r <= roots; ++r)
            if (rng() % 2) first.push_back(r);
        // The first two records share one document and one root list but differ in mode, 1 and
        // then 2. If the draw took all the roots, the second record uses mode 1 as well. The third
        // covers the other document with mode 0 and no list.
        Ref slices = slices_of(slice_record(one, 1, first), slice_record(one, first.size() == roots ? 1 : 2, first),
                               slice_record(two, 0, {}));
        auto programs = py::extract_slice_programs(slices.get());
        ASSERT_TRUE(programs.ok()) << programs.error().message;
        auto retained = py::retain_slice_buffers(*programs);
        // Two levels are checked: the call can fail, and it can succeed without a value when some
        // column cannot be retained. The dereference below needs both.
        ASSERT_TRUE(retained.ok() && retained->has_value());
        auto byte_slices = py::collect_retained_slice_inputs(**retained);
        ASSERT_TRUE(byte_slices.ok());
        profile::CancellableProfileHook hook;
        auto by_items = encoded::slices::run_profile_slices(
            std::span<const encoded::symbols::EncodedSlice<ItemView>>(programs->slices),
            profile::data_ranges::UnsupportedDatatypePolicy::error, hook);
        auto by_bytes = encoded::slices::run_profile_slices(
            std::span<const encoded::symbols::EncodedSlice<ByteView>>(*byte_slices),
            profile::data_ranges::UnsupportedDatatypePolicy::error, hook);
        EXPECT_FALSE(PyErr_Occurred());
        // Rules out two runs that agree only by failing alike. Since the description of a failure
        // starts with "error", the equality below then shows that the item run succeeded too.
        ASSERT_TRUE(by_bytes.ok()) << describe(by_bytes);
        EXPECT_EQ(describe(by_items), describe(by_bytes)) << "round " << round;
    }
}

// The first record is plain and only the second has a bytearray column, so the test shows that one
// such column prevents retention of the whole argument.
TEST(ProfileSliceViews, AWritableOwnerIsNotRetained) {
    W w;
    w.axiom(w.declaration(w.entity("class", "urn:A")));
    const Doc doc = w.finish();
    Ref slices = slices_of(slice_record(doc, 0, {}), slice_record(doc, 0, {}, true));
    auto programs = py::extract_slice_programs(slices.get());
    ASSERT_TRUE(programs.ok()) << programs.error().message;
    auto retained = py::retain_slice_buffers(*programs);
    ASSERT_TRUE(retained.ok());
    // Being unable to retain is reported as an empty value and not as an error, so a caller can
    // tell it from a failure.
    EXPECT_FALSE(retained->has_value());
    // The plain record on its own is retained, which ties the refusal above to the bytearray
    // column and not to the document.
    Ref good = slices_of(slice_record(doc, 0, {}));
    auto single = py::extract_slice_programs(good.get());
    ASSERT_TRUE(single.ok());
    auto kept = py::retain_slice_buffers(*single);
    ASSERT_TRUE(kept.ok() && kept->has_value());
}

}  // namespace profile_slice_views_test
}  // namespace tarnwick::testing
