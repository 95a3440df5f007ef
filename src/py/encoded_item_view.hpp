// The item view of encoded columns: each byte of a host column object is read
// through the object protocol's item access with the interpreter lock held.
// It is only a view policy; every encoded routine is written once over views
// and instantiated here for this one.
#pragma once

#include <cstdint>

#include "encoded/canonical.hpp"
#include "encoded/fingerprints.hpp"
#include "encoded/slices/anonymous_scope_maps.hpp"
#include "encoded/validation.hpp"
#include "py/binding.hpp"

namespace tarnwick::py {

using lib::EncodedResult;
using lib::NativeResult;

struct ItemView {
    struct Handle {
        PyObject* object = nullptr;  // borrowed; the caller keeps the column alive
    };
    // Any failure of the item access or of the conversion to a byte, including
    // a value outside 0..255, is cleared from the interpreter: the caller
    // reports it as a truncated column.
    static bool read_byte(const Handle& column, uint64_t index, uint8_t& out);
};

// The eleven keyword columns of an encoded probe, each checked to be an exact
// read-only one-dimensional unsigned-byte memory view. `objects` are borrowed.
NativeResult<encoded::EncodedColumns<ItemView>> read_encoded_columns(const std::array<PyObject*, 11>& objects);

}  // namespace tarnwick::py

// The item view's instantiations of the encoded routines, compiled once, in
// encoded_item_view.cpp; the byte view's are declared beside each routine.
namespace tarnwick::encoded {
extern template EncodedResult<EncodedView<py::ItemView>> validate_encoded_columns<py::ItemView>(
    const EncodedColumns<py::ItemView>&, const EncodedViewLimits&);
extern template class CanonicalWriter<py::ItemView, FingerprintBudget>;
extern template class CanonicalWriter<py::ItemView, StageCanonicalBudget>;
extern template lib::StageResult<SourceFingerprintContributions> compute_source_fingerprint<py::ItemView>(
    const EncodedView<py::ItemView>&, std::span<const SliceRoot>, AnonymousScopeMaps, const FingerprintLimits&,
    lib::CompileCheckpointContext&);
extern template lib::NativeResult<slices::DecodedAnonymousScopeMaps>
slices::decode_anonymous_scope_maps<py::ItemView>(std::span<const slices::ScopeMapColumn<py::ItemView>>,
                                                  uint64_t);
}  // namespace tarnwick::encoded

namespace tarnwick::py {

// Validation through the item view; needs the interpreter lock.
inline EncodedResult<encoded::EncodedView<ItemView>> validate_encoded_columns_py_items(
    const encoded::EncodedColumns<ItemView>& columns, const encoded::EncodedViewLimits& limits) {
    return encoded::validate_encoded_columns<ItemView>(columns, limits);
}

}  // namespace tarnwick::py
