// Readers of what crosses from Python into native code. Native code never
// keeps a pointer into Python-owned memory unless it checked exactly what
// that memory is: bytes are copied under a cap, encoded columns are accepted
// only as exact read-only unsigned-byte memory views whose owner is found.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/limit_defaults.hpp"
#include "lib/errors.hpp"
#include "py/binding.hpp"

namespace tarnwick::py {

using lib::NativeResult;

// Byte caps of the documents the module copies.
inline constexpr uint64_t kInputWireCap = common::kInputDocumentBytes;
inline constexpr uint64_t kEncodedMetadataCap = 4096;
inline constexpr uint64_t kDeferredFingerprintContextCap = 131072;
inline constexpr uint64_t kDeferredCompilerCacheTemplateCap = 65536;
inline constexpr uint64_t kStateTraceCap = 67108864;

// `object` must be a bytes object (the caller checked the type).
NativeResult<std::vector<uint8_t>> copy_input_bytes(PyObject* object, uint64_t cap, std::string_view label);

struct ExactMemoryView {
    Ref view;
    uint64_t length;
};

NativeResult<ExactMemoryView> read_exact_memoryview(PyObject* object, std::string_view label);
// `tuple` must be an exact tuple (the caller checked it and its length).
NativeResult<Ref> get_slice_item(PyObject* tuple, Py_ssize_t index, std::string_view label);
NativeResult<ExactMemoryView> get_slice_memoryview_item(PyObject* tuple, Py_ssize_t index, std::string_view label);
// The exact `bytes` object a view was made from, or an empty Ref when the
// owner is anything else (the caller then reads element by element).
NativeResult<Ref> memoryview_bytes_owner(PyObject* view);

std::string hex_digest32(const std::array<uint8_t, 32>& digest);

bool document_keys_strictly_ascending(std::span<const std::string> keys);

}  // namespace tarnwick::py
