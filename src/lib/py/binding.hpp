// The thin binding layer over the limited C API: owned references, the entry
// trap every Python call passes through, the per-thread count of
// interpreter-lock ownership, scoped release of the lock, keyword-aware
// argument extraction and the scalar converters. It is ours rather than a
// binding library's because the module must build as one abi3 wheel for
// Python 3.10 and later against the limited API only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace tarnwick::lib::py {

// An owned (strong) reference; releases it on destruction. Only ever touched
// with the interpreter lock held.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* object) { return Ref(object); }
    static Ref borrow(PyObject* object) {
        Py_XINCREF(object);
        return Ref(object);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// ---- Interpreter-lock ownership -------------------------------------------

// Calls into native code on this thread that currently hold the interpreter
// lock. Code that releases the lock saves and zeroes it so that nothing below
// can believe it may touch Python objects.
long& gil_ownership_count();

class GilRelease {
public:
    GilRelease();
    ~GilRelease();
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* thread_state_;
    long saved_count_;
};

// ---- The entry trap ---------------------------------------------------------

// Reports a C++ exception that escaped an implementation as a Python
// exception; if even that fails the process ends with the fixed message.
void raise_escaped_panic() noexcept;

class OwnershipScope {
public:
    OwnershipScope();
    ~OwnershipScope();
};

template <class F>
PyObject* trap(F&& body) noexcept {
    OwnershipScope scope;
    try {
        return std::forward<F>(body)();
    } catch (...) {
        raise_escaped_panic();
        return nullptr;
    }
}

template <class F>
int trap_int(F&& body) noexcept {
    OwnershipScope scope;
    try {
        return std::forward<F>(body)();
    } catch (...) {
        raise_escaped_panic();
        return -1;
    }
}

// Method-table entry for a METH_FASTCALL | METH_KEYWORDS implementation.
#define TW_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// ---- Argument extraction ----------------------------------------------------

struct Param {
    const char* name;
    bool keyword_only;
    bool required;
};

// Vectorised call: positional values then the values of `kwnames`. Fills
// `out` (one borrowed slot per parameter, nullptr when not given). On failure
// a TypeError is set and false returned.
bool extract_fastcall(const char* function, std::span<const Param> params, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out);
// Classic call (constructors): a positional tuple and a keyword dict.
bool extract_tuple_dict(const char* function, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                        std::span<PyObject*> out);
// A function that takes no arguments at all.
bool expect_no_arguments(const char* function, Py_ssize_t nargs, PyObject* kwnames);

// ---- Converters (set a Python error naming the argument on failure) ---------

bool is_none_or_absent(PyObject* value);
bool convert_optional_f64(PyObject* value, const char* name, std::optional<double>& out);
bool convert_u64(PyObject* value, const char* name, uint64_t& out);
bool convert_optional_u64(PyObject* value, const char* name, std::optional<uint64_t>& out);
bool convert_optional_str(PyObject* value, const char* name, std::optional<std::string>& out);

// UTF-8 text of a str object (nullopt with a Python error set on failure).
std::optional<std::string> utf8_of(PyObject* text);

// Type-check failure in the binding layer's words.
void raise_downcast_error(PyObject* value, const char* expected);

}  // namespace tarnwick::lib::py
