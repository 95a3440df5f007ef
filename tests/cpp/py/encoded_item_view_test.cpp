// The item view of encoded columns under an embedded interpreter: the same
// documents give the same results and messages as the byte view, misbehaving
// column objects fail their reads cleanly, the Python writer matches the C++
// writer byte for byte, and retained buffers are found for both layouts.
#include <random>

#include "encoded_document_writer.hpp"
#include "encoded/fingerprints.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_retained.hpp"
#include "encoded_item_view_support.hpp"

namespace tarnwick::testing {
namespace encoded_item_view_test {

using encoded::ByteView;
using encoded::Column;
using encoded::testing::DocumentWriter;
using encoded::NodeTag;
using encoded::testing::EncodedDocument;
using encoded::RootKind;
using py::ItemView;
using py::Ref;

// Compares readers over Python column objects with readers over plain bytes, mostly through the
// text that outcome() makes of a validation. The Python side lives in one shared namespace: this
// helper adds the writer module to it as ed, so a test that evaluates ed must call it first. Item
// columns borrow their Python objects, which a keep vector or a local Ref holds for as long as
// they are read. Failed reads must come back as native errors with no Python exception left
// pending. The last two tests cover which buffers can be retained and how a view is compared with
// a retained range.
void import_writer() {
    run("import sys, os\n"
        "root = os.path.dirname(" "'" TARNWICK_PYTHON_SOURCE_DIR "')\n"
        "if os.path.join(root, 'tests') not in sys.path: sys.path.insert(0, os.path.join(root, 'tests'))\n"
        "from support import encoded_docs as ed\n");
}

EncodedDocument mixed_document() { return encoded::testing::mixed_writer().finish(); }

// What a validation came to, in one comparable text.
template <class View>
std::string outcome(const encoded::EncodedColumns<View>& cols) {
    // The work total is part of the text, so two views that accept the same document but charge
    // differently for it compare unequal. Refusals compare by code and message.
    auto r = encoded::validate_encoded_columns<View>(cols, {});
    if (!r.ok()) return std::string(r.error().code) + ": " + r.error().message;
    return "ok work " + std::to_string(r->validation_work);
}

TEST(EncodedItemView, PythonWriterMatchesTheNativeWriter) {
    import_writer();
    EncodedDocument doc = mixed_document();
    Ref py_doc = eval("ed.mixed_writer().finish()");
    ASSERT_TRUE(py_doc) << take_error();
    for (size_t i = 0; i < encoded::kColumnCount; ++i) {
        // This lookup returns a borrowed reference, so it is not put in a Ref. The dictionary in
        // py_doc keeps the column alive.
        PyObject* column = PyDict_GetItemString(py_doc.get(), std::string(encoded::kColumnNames[i]).c_str());
        ASSERT_NE(column, nullptr);
        // The size is given explicitly because a column may contain zero bytes, at which a plain C
        // string would end.
        std::string bytes(PyBytes_AsString(column), static_cast<size_t>(PyBytes_Size(column)));
        EXPECT_EQ(bytes, std::string(doc.columns[i].begin(), doc.columns[i].end())) << encoded::kColumnNames[i];
    }
}

TEST(EncodedItemView, BothViewsAgreeOnValidDocumentsAndOnEveryMutation) {
    EncodedDocument doc = mixed_document();
    std::mt19937_64 rng(99);
    for (int round = 0; round < 150; ++round) {
        EncodedDocument mutated = doc;
        // Round 0 keeps the document intact as the valid case.
        if (round > 0) {
            auto& col = mutated.columns[rng() % encoded::kColumnCount];
            if (rng() % 8 == 0) {
                // About one mutation in eight lengthens a column by a byte, which upsets lengths
                // instead of contents.
                col.push_back(static_cast<uint8_t>(rng()));
            } else if (!col.empty()) {
                // The mask runs from 1 to 255 and is never 0, so the chosen byte always changes:
                // 0x41 with mask 1 becomes 0x40. An empty column is left as it is.
                col[rng() % col.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            }
        }
        std::vector<Ref> keep;
        auto items = item_columns(mutated, keep);
        const std::string by_items = outcome(items);
        EXPECT_FALSE(PyErr_Occurred());
        EXPECT_EQ(by_items, outcome(mutated.byte_columns())) << round;
        // Without this, two views that both refused the valid document would still count as
        // agreeing.
        if (round == 0) {
            EXPECT_EQ(by_items.rfind("ok", 0), 0u) << by_items;
        }
    }
}

TEST(EncodedItemView, BothViewsRefuseTooFewMembersAlike) {
    for (const encoded::testing::MemberCountCase& c : encoded::testing::member_count_cases()) {
        std::vector<Ref> keep;
        const std::string by_items = outcome(item_columns(c.document, keep));
        EXPECT_FALSE(PyErr_Occurred());
        EXPECT_EQ(by_items, outcome(c.document.byte_columns())) << c.name;
        // A case without a message checks just that the two views agree.
        if (!c.message.empty()) {
            EXPECT_EQ(by_items, "NATIVE_ENCODED_VIEW_INVALID: " + c.message) << c.name;
        }
    }
}

TEST(EncodedItemView, CanonicalBytesAndFingerprintsAgreeAcrossViews) {
    EncodedDocument doc = mixed_document();
    std::vector<Ref> keep;
    auto item_view = encoded::validate_encoded_columns<ItemView>(item_columns(doc, keep), {});
    auto byte_view = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(item_view.ok() && byte_view.ok());
    // Node IDs start at 1, so the last one equals the node count.
    for (uint32_t id = 1; id <= byte_view->node_count; ++id) {
        // The limits are far out of reach, so what gets compared is the amount charged and not the
        // point of refusal.
        lib::CompileBudget s1{.stage = &lib::kNamedClassStage, .work_limit = UINT64_MAX / 2,
                              .owned_byte_limit = UINT64_MAX / 2};
        // Copied before anything is charged, so both runs start from the same budget and their
        // totals can be compared directly.
        lib::CompileBudget s2 = s1;
        encoded::StageCanonicalBudget b1{.budget = s1, .depth = 512, .scope_maps = 32};
        encoded::StageCanonicalBudget b2{.budget = s2, .depth = 512, .scope_maps = 32};
        auto x = encoded::write_canonical_node(*item_view, id, {}, 0, nullptr, b1);
        auto y = encoded::write_canonical_node(*byte_view, id, {}, 0, nullptr, b2);
        ASSERT_TRUE(x.ok() && y.ok());
        EXPECT_EQ(*x, *y);
        EXPECT_EQ(s1.work, s2.work);
        EXPECT_EQ(s1.owned_bytes, s2.owned_bytes);
    }
}

TEST(EncodedItemView, MisbehavingColumnObjectsFailTheirReadCleanly) {
    // Seq answers an item read with whatever its function returns or raises, so a case needs just
    // a lambda. BadIndex raises while it is being converted to an integer.
    run("class Seq:\n"
        "    def __init__(self, f): self.f = f\n"
        "    def __getitem__(self, k): return self.f(k)\n"
        "class BadIndex:\n"
        "    def __index__(self): raise RuntimeError('no index')\n"
        "def boom(k): raise ValueError('boom')\n");
    struct Case {
        const char* object;
        bool readable;
    };
    // An item must be an integer from 0 to 255. 256 and -1 lie just outside, 2**70 does not fit a
    // 64-bit integer, and 7.0 is refused although its value is whole. A plain list works as a
    // column if it is long enough.
    const Case cases[] = {
        {"Seq(lambda k: 7)", true},
        {"Seq(lambda k: 'x')", false},
        {"Seq(lambda k: 256)", false},
        {"Seq(lambda k: -1)", false},
        {"Seq(lambda k: 2**70)", false},
        {"Seq(lambda k: BadIndex())", false},
        {"Seq(boom)", false},
        {"Seq(lambda k: 7.0)", false},
        {"[1, 2, 3]", true},
        {"[]", false},
    };
    for (const Case& c : cases) {
        Ref object = eval(c.object);
        ASSERT_TRUE(object) << take_error();
        // The handle is a bare pointer, so object must stay alive until the read is done.
        ItemView::Handle h{object.get()};
        auto r = encoded::read_u16<ItemView>(h, 0, "node tag");
        // An exception left pending would surface in some later, unrelated interpreter call.
        EXPECT_FALSE(PyErr_Occurred()) << c.object;
        EXPECT_EQ(r.ok(), c.readable) << c.object;
        // Whatever went wrong in Python, the caller sees the same truncation message as for a
        // column that is too short.
        if (!r.ok()) {
            EXPECT_EQ(r.error().message, "encoded node tag is truncated");
        }
    }
}

// A read failure inside a scalar comparison surfaces as the accessors'
// error; it must not look like "not equal".
TEST(EncodedItemView, ScalarEqualsReportsReadFailures) {
    define_flaky_column_class();
    // The failing index 99 lies beyond the five bytes read, so this object behaves like a normal
    // column.
    Ref ok = eval("Flaky(b'class', 99)");
    // The item at index 2 is the 'a' of 'class'. The two bytes before it match, so a comparison
    // from the front reaches the failing read before it can find a difference.
    Ref flaky = eval("Flaky(b'class', 2)");
    encoded::ResolvedScalar<ItemView> good{encoded::ComponentKind::enumeration, {ok.get()}, 0, 5};
    EXPECT_TRUE(*encoded::scalar_equals(good, "class"));
    // Differs at index 3 alone, so this is a true mismatch with each read succeeding.
    EXPECT_FALSE(*encoded::scalar_equals(good, "claSs"));
    encoded::ResolvedScalar<ItemView> bad{encoded::ComponentKind::enumeration, {flaky.get()}, 0, 5};
    auto r = encoded::scalar_equals(bad, "class");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "encoded scalar byte is truncated");
    EXPECT_EQ(r.error().code, "NATIVE_ENCODED_VIEW_INVALID");
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(EncodedItemView, IntakeAcceptsOnlyExactMemoryviews) {
    import_writer();
    run("doc = ed.mixed_writer().finish()\n"
        "views = [memoryview(doc[n]) for n in ed.COLUMNS]\n");
    Ref views = eval("views");
    std::array<PyObject*, 11> objects{};
    // List items are borrowed references, so views must outlive both the array and the columns
    // read from it.
    for (size_t i = 0; i < 11; ++i) objects[i] = PyList_GetItem(views.get(), static_cast<Py_ssize_t>(i));
    auto cols = py::read_encoded_columns(objects);
    ASSERT_TRUE(cols.ok());
    EXPECT_EQ(outcome(*cols), outcome(mixed_document().byte_columns()));
    Ref not_view = eval("b'abc'");
    // A bytes object offers the same buffer as a memoryview but is still refused, as the type
    // itself is checked. The error names the column at the replaced position.
    objects[4] = not_view.get();
    auto refused = py::read_encoded_columns(objects);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "encoded buffer field_kinds is not an exact memoryview");
}

TEST(EncodedRetained, BothLayoutsAreRetainedAndOthersAreNot) {
    import_writer();
    // Builds five column lists with the same contents and different owners. In whole each view has
    // its own bytes object, and in shared the views tile one object end to end. The others each
    // break one condition: spare has a byte left over after the last tile, subclass has an owner
    // that is not exactly bytes, and partial has a view that covers just part of its own object.
    run("doc = ed.mixed_writer().finish()\n"
        "whole = [memoryview(doc[n]) for n in ed.COLUMNS]\n"
        "blob = b''.join(doc[n] for n in ed.COLUMNS)\n"
        "def tiled(blob):\n"
        "    out, at = [], 0\n"
        "    for n in ed.COLUMNS:\n"
        "        out.append(memoryview(blob)[at:at + len(doc[n])]); at += len(doc[n])\n"
        "    return out\n"
        "shared = tiled(blob)\n"
        "spare = tiled(blob + b'x')\n"
        "class B(bytes): pass\n"
        "subclass = list(whole); subclass[3] = memoryview(B(doc['node_field_offsets']))\n"
        "partial = list(whole); partial[10] = memoryview(doc['scalar_bytes'] + b'zz')[:len(doc['scalar_bytes'])]\n");
    struct Case {
        const char* name;
        bool retained;
    };
    EncodedDocument doc = mixed_document();
    for (const Case& c : {Case{"whole", true}, Case{"shared", true}, Case{"spare", false}, Case{"subclass", false},
                          Case{"partial", false}}) {
        Ref list = eval(c.name);
        ASSERT_TRUE(list) << take_error();
        std::array<PyObject*, 11> objects{};
        for (size_t i = 0; i < 11; ++i) objects[i] = PyList_GetItem(list.get(), static_cast<Py_ssize_t>(i));
        auto cols = py::read_encoded_columns(objects);
        // Intake accepts all five lists. What tells them apart is whether their buffers can be
        // retained.
        ASSERT_TRUE(cols.ok()) << c.name << ": " << cols.error().message;
        auto retained = py::retain_column_buffers(*cols);
        ASSERT_TRUE(retained.ok()) << c.name << ": " << retained.error().message;
        // A layout that cannot be retained gives an empty optional and not an error, so a caller
        // can carry on without retention.
        EXPECT_EQ(retained->has_value(), c.retained) << c.name;
        EXPECT_FALSE(PyErr_Occurred());
        if (!retained->has_value()) continue;
        // The borrowed columns point into the buffers that retained owns, so they are valid for as
        // long as it lives.
        auto borrowed = py::borrow_retained_columns(**retained);
        for (size_t i = 0; i < 11; ++i) {
            const auto& col = borrowed.columns[i];
            EXPECT_EQ(std::vector<uint8_t>(col.handle.data, col.handle.data + col.byte_length), doc.columns[i]);
        }
        if (std::string(c.name) == "whole") {
            // With one object per column, each range starts at the beginning of its own object.
            for (const auto& r : (*retained)->ranges) EXPECT_EQ(r.start, 0u);
        } else {
            // With one shared object, the last range must end exactly at its size, which is the
            // condition that the extra byte in spare breaks.
            EXPECT_EQ((*retained)->ranges.back().end, static_cast<uint64_t>(PyBytes_Size((*retained)->ranges[0].owner.get())));
        }
        EXPECT_EQ(outcome(borrowed), outcome(doc.byte_columns()));
    }
}

TEST(EncodedRetained, RangesAreComparedByContentAcrossChunks) {
    // The views are 2,399,900 bytes long and flipped differs in its third-last byte, so a
    // comparison that stops after an early chunk would wrongly call it equal. copy has equal bytes
    // in another object, and released can no longer be read.
    run("import random\n"
        "big = random.Random(5).randbytes(2_500_000)\n"
        "flipped = bytearray(big[100:2_400_000]); flipped[-3] ^= 1\n"
        "ranges = {'own': memoryview(big)[100:2_400_000], 'copy': memoryview(bytes(big[100:2_400_000])),\n"
        "          'flipped': memoryview(bytes(flipped)), 'empty': memoryview(b''),\n"
        "          'released': memoryview(big[100:2_400_000])}\n"
        "ranges['released'].release()\n");
    Ref owner = eval("big");
    ASSERT_TRUE(owner) << take_error();
    struct Case {
        const char* view;
        uint64_t start, end;
        bool same;
    };
    // The copy counts as the same, so content decides and not identity. The range 101 to 2,400,001
    // has the right length but is shifted by one byte, and 100 to 2,399,999 is one byte short. The
    // range ending at 4,699,900 runs past the 2,500,000-byte owner and must give false, not an
    // error. An empty view matches the empty range 7 to 7.
    for (const Case& c : {Case{"own", 100, 2'400'000, true}, Case{"copy", 100, 2'400'000, true},
                          Case{"flipped", 100, 2'400'000, false}, Case{"own", 101, 2'400'001, false},
                          Case{"own", 100, 2'399'999, false}, Case{"own", 2'400'000, 4'699'900, false},
                          Case{"empty", 7, 7, true}}) {
        Ref view = eval(std::string("ranges['") + c.view + "']");
        ASSERT_TRUE(view) << take_error();
        auto same = py::retained_range_memoryview(view.get(), owner.get(), c.start, c.end);
        ASSERT_TRUE(same.ok()) << c.view << ": " << same.error().message;
        EXPECT_EQ(*same, c.same) << c.view << " " << c.start;
        EXPECT_FALSE(PyErr_Occurred());
    }
    Ref released = eval("ranges['released']");
    // A view that cannot be read is an error and not a plain mismatch, so a caller cannot mistake
    // it for changed content.
    auto refused = py::retained_range_memoryview(released.get(), owner.get(), 100, 2'400'000);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "encoded retained range comparison failed");
    EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace encoded_item_view_test
}  // namespace tarnwick::testing
