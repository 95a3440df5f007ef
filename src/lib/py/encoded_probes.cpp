// The probes hold the interpreter lock for the whole call: the item view reads
// every column element through the interpreter. Everything after argument
// extraction, the column readers included, runs inside one panic containment
// whose message names the probe; converting the outcome to a Python object
// happens outside it, so a contained panic can never be half-raised.
#include "lib/py/encoded_probes.hpp"

#include <array>
#include <string>

#include "encoded/symbols/extraction.hpp"
#include "encoded/symbols/manifest.hpp"
#include "lib/panic.hpp"
#include "lib/py/encoded_item_view.hpp"
#include "lib/py/exceptions.hpp"

namespace tarnwick::lib::py {

namespace {

// The column limits every single-document probe validates under.
constexpr encoded::EncodedViewLimits kProbeViewLimits{
    100000000, 100000000, 400000000, 400000000, 8589934592ull, 2000000000,
};

// The symbol-extraction limits of the single-document probes.
constexpr encoded::symbols::SymbolExtractionLimits kProbeSymbolLimits{16000000, 536870912, 2000000000, 536870912};

// The eleven columns, keyword-only and required, in column order.
constexpr Param kColumnParams[] = {
    {"root_kinds", true, true},    {"root_ids", true, true},           {"node_tags", true, true},
    {"node_field_offsets", true, true}, {"field_kinds", true, true},   {"field_values", true, true},
    {"field_lengths", true, true}, {"item_kinds", true, true},         {"item_values", true, true},
    {"item_lengths", true, true},  {"scalar_bytes", true, true},
};
static_assert(std::size(kColumnParams) == encoded::kColumnCount);

// A new bytes object holding `text`. When the interpreter cannot make one the
// call cannot report anything sensible: the pending error is written out as
// unraisable and the entry trap reports the failure as a panic.
PyObject* bytes_result(const std::string& text) {
    PyObject* object = PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (object == nullptr) {
        PyErr_WriteUnraisable(nullptr);
        throw Panic();
    }
    return object;
}

// The native part of the symbol manifest probe: columns, validation, symbols,
// manifest. Every encoded error is converted where it arises.
NativeResult<std::string> symbol_manifest_of(const std::array<PyObject*, encoded::kColumnCount>& objects) {
    TW_TRY_ASSIGN(auto columns, read_encoded_columns(objects));
    auto view = validate_encoded_columns_py_items(columns, kProbeViewLimits);
    if (!view.ok()) return common::fail(native_error_from_encoded(std::move(view).error()));
    auto seed = encoded::symbols::extract_document_symbols<ItemView>(*view, kProbeSymbolLimits);
    if (!seed.ok()) return common::fail(std::move(seed).error().to_native());
    auto text = encoded::symbols::write_symbol_manifest(*seed);
    if (!text.ok()) return common::fail(native_error_from_encoded(std::move(text).error()));
    return std::move(text).value();
}

}  // namespace

PyObject* encoded_symbol_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        std::array<PyObject*, encoded::kColumnCount> columns{};
        if (!extract_fastcall("_encoded_symbol_manifest_v1", kColumnParams, args, nargs, kwnames, columns))
            return nullptr;
        auto manifest = contain_panic("native encoded-symbol manifest panic was contained",
                                      [&] { return symbol_manifest_of(columns); });
        if (!manifest.ok()) return raise_native(std::move(manifest).error());
        return bytes_result(*manifest);
    });
}

}  // namespace tarnwick::lib::py
