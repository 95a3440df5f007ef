// Item views over test documents: each column becomes a Python memory view
// over its own bytes object, so the readers go through the interpreter item
// by item exactly as they would over columns handed in from Python.
#pragma once

#include <random>
#include <vector>

#include "encoded_docs_fixture.hpp"
#include "py/encoded_item_view.hpp"
#include "py_test_support.hpp"

namespace tarnwick::testing {

// The columns of `doc`; the bytes objects and views are kept alive in `keep`.
inline encoded::EncodedColumns<py::ItemView> item_columns(const encoded::testing::EncodedDocument& doc,
                                                          std::vector<py::Ref>& keep) {
    using py::Ref;
    encoded::EncodedColumns<py::ItemView> cols;
    for (size_t i = 0; i < encoded::kColumnCount; ++i) {
        const auto& bytes = doc.columns[i];
        Ref owner = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<Py_ssize_t>(bytes.size())));
        Ref view = Ref::steal(PyMemoryView_FromObject(owner.get()));
        cols.columns[i] = {{view.get()}, bytes.size()};
        keep.push_back(std::move(owner));
        keep.push_back(std::move(view));
    }
    return cols;
}

// An item view of `doc` carrying the counts of `counts` (by default those read
// off the column lengths, as for a document the validator was never asked about).
inline encoded::EncodedView<py::ItemView> item_view(const encoded::testing::EncodedDocument& doc,
                                                    const encoded::EncodedView<encoded::ByteView>& counts,
                                                    std::vector<py::Ref>& keep) {
    encoded::EncodedView<py::ItemView> view;
    view.columns = item_columns(doc, keep);
    view.root_count = counts.root_count;
    view.node_count = counts.node_count;
    view.field_count = counts.field_count;
    view.item_count = counts.item_count;
    view.scalar_count = counts.scalar_count;
    return view;
}

inline encoded::EncodedView<py::ItemView> item_view(const encoded::testing::EncodedDocument& doc,
                                                    std::vector<py::Ref>& keep) {
    return item_view(doc, encoded::testing::unchecked_view(doc), keep);
}

// Defines the Python class Flaky in the shared namespace: a sequence over
// `data` whose item `fail_at` raises IndexError, for a column that fails
// mid-read.
inline void define_flaky_column_class() {
    run("class Flaky:\n"
        "    def __init__(self, data, fail_at): self.data, self.fail_at = data, fail_at\n"
        "    def __getitem__(self, k):\n"
        "        if k == self.fail_at: raise IndexError('gone')\n"
        "        return self.data[k]\n");
}

// One round of a damage loop over `doc`: a column drawn at random is cut
// short every third round and has one byte flipped in the others. False,
// with nothing changed, when the column drawn is empty.
inline bool damage_one_column(encoded::testing::EncodedDocument& doc, std::mt19937& random, int round) {
    auto& column = doc.columns[random() % encoded::kColumnCount];
    if (column.empty()) return false;
    if (round % 3 == 0)
        column.resize(random() % column.size());
    else
        column[random() % column.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    return true;
}

}  // namespace tarnwick::testing
