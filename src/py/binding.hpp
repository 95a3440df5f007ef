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
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace tarnwick::py {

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

// The interpreter lock as handed back by `release_gil`: the thread state to
// restore and the ownership count to put back.
struct ReleasedGil {
    PyThreadState* thread_state;
    long saved_count;
};

ReleasedGil release_gil();
// Takes the lock back. A thread that comes back after the interpreter began
// to shut down never returns from here: the interpreter would end it inside
// its lock acquisition by unwinding a stack that holds frames which cannot be
// unwound, so it parks until the process ends instead.
void reacquire_gil(ReleasedGil released);

// Runs `work` with the interpreter lock released. The lock is taken back in
// this ordinary frame, never from a destructor, so nothing that may end the
// thread runs where an unwind would terminate the process.
template <class Work>
auto without_gil(Work&& work) {
    std::optional<std::invoke_result_t<Work>> result;
    ReleasedGil released = release_gil();
    try {
        result.emplace(std::forward<Work>(work)());
    } catch (...) {
        reacquire_gil(released);
        throw;
    }
    reacquire_gil(released);
    return std::move(*result);
}

// Registers, once per process, the hook through which the interpreter's
// shutdown closes the way back to the lock (see `reacquire_gil`).
bool register_exit_gate();

// ---- The entry trap ---------------------------------------------------------

// The trap is not noexcept and lets the platform's thread-exit unwind pass:
// a thread that the platform ends must unwind to its start, and a
// noexcept frame or a swallowing handler on the way would abort the process.

// Reports a C++ exception that escaped an implementation as a Python
// exception; if even that fails the process ends with the fixed message.
void raise_escaped_panic() noexcept;

class OwnershipScope {
public:
    OwnershipScope();
    ~OwnershipScope();
};

template <class F>
PyObject* trap(F&& body) {
    OwnershipScope scope;
    try {
        return std::forward<F>(body)();
    }
#if defined(__GLIBCXX__)
    catch (abi::__forced_unwind&) {
        throw;
    }
#endif
    catch (...) {
        raise_escaped_panic();
        return nullptr;
    }
}

template <class F>
int trap_int(F&& body) {
    OwnershipScope scope;
    try {
        return std::forward<F>(body)();
    }
#if defined(__GLIBCXX__)
    catch (abi::__forced_unwind&) {
        throw;
    }
#endif
    catch (...) {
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
bool convert_u8(PyObject* value, const char* name, uint8_t& out);
bool convert_optional_u64(PyObject* value, const char* name, std::optional<uint64_t>& out);
bool convert_optional_str(PyObject* value, const char* name, std::optional<std::string>& out);

// UTF-8 text of a str object (nullopt with a Python error set on failure).
std::optional<std::string> utf8_of(PyObject* text);

// Type-check failure in the binding layer's words.
void raise_downcast_error(PyObject* value, const char* expected);
// The same naming the argument; always returns nullptr.
PyObject* argument_type_error(PyObject* value, const char* expected, const char* name);

}  // namespace tarnwick::py
