// Item-view byte reads and the item-view instantiations of the encoded
// routines. Reads go through PyObject_GetItem and __index__ because the
// columns are host objects: a misbehaving object must fail the read, not
// crash it, and its exception must not leak past the failed read.
#include "py/encoded_item_view.hpp"

#include "py/readers.hpp"

namespace tarnwick::py {

bool ItemView::read_byte(const Handle& column, uint64_t index, uint8_t& out) {
    if (column.object == nullptr) return false;
    Ref key = Ref::steal(PyLong_FromUnsignedLongLong(index));
    if (!key) {
        PyErr_Clear();
        return false;
    }
    Ref item = Ref::steal(PyObject_GetItem(column.object, key.get()));
    if (!item) {
        PyErr_Clear();
        return false;
    }
    Ref number = Ref::steal(PyNumber_Index(item.get()));
    if (!number) {
        PyErr_Clear();
        return false;
    }
    long value = PyLong_AsLong(number.get());
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (value < 0 || value > 255) return false;
    out = static_cast<uint8_t>(value);
    return true;
}

NativeResult<encoded::EncodedColumns<ItemView>> read_encoded_columns(const std::array<PyObject*, 11>& objects) {
    encoded::EncodedColumns<ItemView> cols;
    for (size_t i = 0; i < encoded::kColumnCount; ++i) {
        TW_TRY_ASSIGN(ExactMemoryView view, read_exact_memoryview(objects[i], encoded::kColumnNames[i]));
        cols.columns[i] = {{view.view.get()}, view.length};
    }
    return cols;
}

}  // namespace tarnwick::py

namespace tarnwick::encoded {
template EncodedResult<EncodedView<py::ItemView>> validate_encoded_columns<py::ItemView>(
    const EncodedColumns<py::ItemView>&, const EncodedViewLimits&);
template class CanonicalWriter<py::ItemView, FingerprintBudget>;
template class CanonicalWriter<py::ItemView, StageCanonicalBudget>;
template lib::StageResult<SourceFingerprintContributions> compute_source_fingerprint<py::ItemView>(
    const EncodedView<py::ItemView>&, std::span<const SliceRoot>, AnonymousScopeMaps, const FingerprintLimits&,
    lib::CompileCheckpointContext&);
template lib::NativeResult<slices::DecodedAnonymousScopeMaps> slices::decode_anonymous_scope_maps<py::ItemView>(
    std::span<const slices::ScopeMapColumn<py::ItemView>>, uint64_t);
}  // namespace tarnwick::encoded
