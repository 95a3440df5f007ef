// Every Python error met while reading is discarded: only the module's own
// labelled error reaches the caller, so messages stay stable across
// interpreter versions.
#include "py/readers.hpp"

#include <cstring>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "common/sha256.hpp"

namespace tarnwick::py {

using lib::encoded_view_invalid_native_error;
using lib::ExceptionKind;
using lib::make_native_error;
using lib::NativeError;

namespace {

// Joins the parts with single spaces: label "rows" with detail "has invalid length" reads "encoded
// buffer rows has invalid length". The details passed in therefore start with a verb and carry no
// leading space.
NativeError view_error(std::string_view label, std::string_view detail) {
    std::string message = "encoded buffer ";
    message += label;
    message += ' ';
    message += detail;
    return encoded_view_invalid_native_error(message);
}

// Reads an attribute as a bool / u64 / text; false when reading or
// converting fails (the Python error is cleared).
bool read_bool_attr(PyObject* object, const char* name, bool& out) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) {
        PyErr_Clear();
        return false;
    }
    // Truth testing can itself raise, which gives -1 rather than 0 or 1; `out` is left untouched
    // then.
    int truth = PyObject_IsTrue(value.get());
    if (truth < 0) {
        PyErr_Clear();
        return false;
    }
    out = truth != 0;
    return true;
}

bool read_u64_attr(PyObject* object, const char* name, uint64_t& out) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) {
        PyErr_Clear();
        return false;
    }
    // The type check sets no Python error, so there is nothing to clear on this path. Python's
    // bool is a subclass of int and passes.
    if (!PyLong_Check(value.get())) return false;
    unsigned long long number = PyLong_AsUnsignedLongLong(value.get());
    // All ones is both the failure return and the valid value 2^64-1, and only a pending error
    // tells them apart. Negative and larger integers land here as failures.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = number;
    return true;
}

bool read_text_attr(PyObject* object, const char* name, std::string& out) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    // A missing attribute leaves an error pending, while a value of another type does not;
    // clearing is harmless in the second case.
    if (!value || !PyUnicode_Check(value.get())) {
        PyErr_Clear();
        return false;
    }
    auto text = utf8_of(value.get());
    if (!text) {
        PyErr_Clear();
        return false;
    }
    out = std::move(*text);
    return true;
}

// Compares the type pointer itself, so an instance of a subclass is refused, unlike with the
// `Py*_Check` macros.
bool is_exact_type(PyObject* object, PyTypeObject* type) { return Py_TYPE(object) == type; }

PyTypeObject* memoryview_type() { return &PyMemoryView_Type; }

}  // namespace

NativeResult<std::vector<uint8_t>> copy_input_bytes(PyObject* object, uint64_t cap, std::string_view label) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Because a size pointer is passed, bytes holding embedded zeros are accepted. `data` points
    // into the object's own storage, hence the copy below.
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) {
        PyErr_Clear();
        return common::fail(make_native_error(ExceptionKind::BackendMismatchError, "NATIVE_INPUT_WIRE",
                                              std::string(label) + " is not a bytes object"));
    }
    uint64_t length = static_cast<uint64_t>(size);
    // The cap is inclusive and is tested before anything is allocated: with a cap of 4096, 4096
    // bytes pass and 4097 fail.
    if (length > cap) {
        auto error = make_native_error(ExceptionKind::ResourceLimitError, "NATIVE_INPUT_SIZE_LIMIT",
                                       std::string(label) + " exceeds the native input size limit");
        error.details["limit"] = std::string(label);
        error.details["observed"] = common::decimal(length);
        error.details["allowed"] = common::decimal(cap);
        return common::fail(std::move(error));
    }
    std::vector<uint8_t> copy;
    try {
        copy.resize(static_cast<size_t>(length));
    } catch (const std::exception& thrown) {
        // Only running out of memory becomes a native error, with the same code as the cap but
        // without details; any other exception goes on to the caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(make_native_error(ExceptionKind::ResourceLimitError, "NATIVE_INPUT_SIZE_LIMIT",
                                              std::string(label) + " allocation failed"));
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (length) std::memcpy(copy.data(), data, static_cast<size_t>(length));
    return copy;
}

NativeResult<ExactMemoryView> read_exact_memoryview(PyObject* object, std::string_view label) {
    // This comes first so that the attribute reads below reach the built-in memoryview's own
    // getters. On a released view those getters raise, which ends in one of the labelled errors.
    if (!is_exact_type(object, memoryview_type())) return common::fail(view_error(label, "is not an exact memoryview"));
    bool readonly = false;
    if (!read_bool_attr(object, "readonly", readonly))
        return common::fail(view_error(label, "has invalid readonly metadata"));
    if (!readonly)
        return common::fail(encoded_view_invalid_native_error("encoded buffer " + std::string(label) + " is writable"));
    uint64_t ndim = 0, itemsize = 0;
    if (!read_u64_attr(object, "ndim", ndim)) return common::fail(view_error(label, "has invalid dimensional metadata"));
    if (!read_u64_attr(object, "itemsize", itemsize))
        return common::fail(view_error(label, "has invalid item-size metadata"));
    bool contiguous = false;
    if (!read_bool_attr(object, "c_contiguous", contiguous))
        return common::fail(view_error(label, "has invalid contiguity metadata"));
    std::string format;
    if (!read_text_attr(object, "format", format)) return common::fail(view_error(label, "has invalid format metadata"));
    // The format must be exactly "B": "b" and "c" also have one-byte items but are refused. A
    // stepped view such as `view[::2]` over several bytes fails the contiguity test.
    if (ndim != 1 || itemsize != 1 || !contiguous || format != "B")
        return common::fail(view_error(label, "is not a contiguous one-dimensional unsigned-byte memoryview"));
    uint64_t nbytes = 0;
    if (!read_u64_attr(object, "nbytes", nbytes))
        return common::fail(view_error(label, "has invalid byte-length metadata"));
    Py_ssize_t length = PyObject_Size(object);
    if (length < 0) {
        PyErr_Clear();
        return common::fail(view_error(label, "has invalid length"));
    }
    // For one dimension of one-byte items the element count equals the byte count. The negative
    // case has returned already, so the cast cannot wrap.
    if (static_cast<uint64_t>(length) != nbytes)
        return common::fail(view_error(label, "has inconsistent byte-length metadata"));
    return ExactMemoryView{Ref::borrow(object), nbytes};
}

NativeResult<Ref> get_slice_item(PyObject* tuple, Py_ssize_t index, std::string_view label) {
    // The tuple keeps ownership of the item it returns, hence `borrow` below, where attribute
    // reads use `steal`. An index out of range gives null with an error set.
    PyObject* item = PyTuple_GetItem(tuple, index);
    if (!item) {
        PyErr_Clear();
        return common::fail(encoded_view_invalid_native_error("encoded slice " + std::string(label) + " is unreadable"));
    }
    return Ref::borrow(item);
}

NativeResult<ExactMemoryView> get_slice_memoryview_item(PyObject* tuple, Py_ssize_t index, std::string_view label) {
    TW_TRY_ASSIGN(Ref item, get_slice_item(tuple, index, label));
    return read_exact_memoryview(item.get(), label);
}

NativeResult<Ref> memoryview_bytes_owner(PyObject* view) {
    Ref owner = Ref::steal(PyObject_GetAttrString(view, "obj"));
    if (!owner) {
        PyErr_Clear();
        return common::fail(encoded_view_invalid_native_error("encoded memoryview owner is unreadable"));
    }
    // An empty Ref is a success, not an error, and a bytes subclass gets it too. For a slice the
    // owner is still the whole object: `memoryview(b"abcdef")[2:4]` yields all six bytes, so the
    // view's offset cannot be told from the owner alone.
    if (!is_exact_type(owner.get(), &PyBytes_Type)) return Ref();
    if (!PyBytes_CheckExact(owner.get()))
        return common::fail(encoded_view_invalid_native_error("encoded memoryview bytes owner changed type"));
    return owner;
}

std::string hex_digest32(const std::array<uint8_t, 32>& digest) { return common::hex_lower(digest); }

// Strict order also rules out duplicates: "a", "b", "b" fails at the third key, while no keys or a
// single key pass. Strings compare byte by byte, so "Z" comes before "a".
bool document_keys_strictly_ascending(std::span<const std::string> keys) {
    for (size_t i = 1; i < keys.size(); ++i)
        if (!(keys[i - 1] < keys[i])) return false;
    return true;
}

}  // namespace tarnwick::py
