/*
 * Turns the probes' Python arguments into plain C++ values. Each reader checks the type first,
 * then the size or range, and only then copies, so a value that is returned has passed every
 * check. Bad types and ranges become invalid-view errors, while an overlong word or a failed
 * allocation becomes a resource-limit error.
 */
#include "py/encoded_probe_readers.hpp"

#include <string>

#include "lib/budget.hpp"
#include "py/readers.hpp"

namespace tarnwick::py {

using lib::encoded_resource_limit_error;
using lib::encoded_view_invalid_native_error;
using lib::native_error_from_encoded;
using lib::NativeError;
using lib::reserve_exact;

namespace {

common::Failure<NativeError> invalid(std::string_view message) {
    return common::fail(encoded_view_invalid_native_error(message));
}

// The limit error starts as an encoded error and is converted, unlike the one above, which is
// built as a native error directly.
common::Failure<NativeError> limit(std::string_view message) {
    return common::fail(native_error_from_encoded(encoded_resource_limit_error(message)));
}

}  // namespace

NativeResult<std::array<uint8_t, 32>> read_logical_fingerprint(PyObject* object) {
    TW_TRY_ASSIGN(ExactMemoryView view, read_exact_memoryview(object, "logical fingerprint"));
    // Checking the length first keeps the indexes 0 to 31 below within the view and the output
    // array.
    if (view.length != 32) return invalid("encoded logical fingerprint must contain exactly 32 bytes");
    std::array<uint8_t, 32> out{};
    for (Py_ssize_t i = 0; i < 32; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(view.view.get(), i));
        if (!item) {
            PyErr_Clear();
            return invalid("encoded logical fingerprint byte disappeared");
        }
        // A non-integer item becomes -1 and so falls into the same range check as a negative or
        // oversized number.
        const long value = PyLong_Check(item.get()) ? PyLong_AsLong(item.get()) : -1;
        // A failed conversion also yields -1; clearing the exception here lets the range check
        // below report it without leaving it pending.
        if (value == -1 && PyErr_Occurred()) PyErr_Clear();
        if (value < 0 || value > 255) return invalid("encoded logical fingerprint byte disappeared");
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    }
    return out;
}

NativeResult<uint32_t> read_object_role_id(PyObject* object, std::string_view label) {
    const std::string name(label);
    // The exact check also refuses subclasses, so True is not accepted as role 1.
    if (!PyLong_CheckExact(object)) return invalid("encoded object-role " + name + " is not an exact integer");
    int overflow = 0;
    // An integer too large for long long sets the overflow flag and raises nothing, which is why
    // the flag is tested separately.
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (value == -1 && PyErr_Occurred()) PyErr_Clear();
    // 4294967295 passes and 4294967296 is refused, so the cast below loses nothing.
    if (overflow != 0 || value < 0 || value > 0xFFFFFFFFLL)
        return invalid("encoded object-role " + name + " is outside the nonnegative u32 domain");
    return static_cast<uint32_t>(value);
}

NativeResult<std::vector<uint32_t>> read_object_role_word(PyObject* word) {
    if (!PyTuple_CheckExact(word)) return invalid("encoded object-role word is not an exact tuple");
    if (!PyTuple_Check(word)) return invalid("encoded object-role word changed type");
    const Py_ssize_t size = PyTuple_Size(word);
    if (size < 0) {
        PyErr_Clear();
        return invalid("encoded object-role word changed type");
    }
    // The length is compared before any allocation; a word of exactly 1,000,000 items still
    // passes.
    if (static_cast<uint64_t>(size) > kObjectRoleWordLimit)
        return limit("object-role acceptance word exceeds its length limit");
    std::vector<uint32_t> out;
    // Reserving the whole size up front turns an allocation failure into a limit error and leaves
    // the push_back calls below without a reallocation.
    if (!reserve_exact(out, static_cast<size_t>(size), "object-role acceptance word allocation failed").ok())
        return limit("object-role acceptance word allocation failed");
    for (Py_ssize_t i = 0; i < size; ++i) {
        TW_TRY_ASSIGN(Ref item, get_slice_item(word, i, "object-role word item"));
        TW_TRY_ASSIGN(uint32_t id, read_object_role_id(item.get(), "word item"));
        out.push_back(id);
    }
    // An empty tuple skips the loop and gives an empty word, which is a success.
    return out;
}

}  // namespace tarnwick::py
