// Argument extraction follows the interpreter's own rules and wording for
// missing, unexpected, duplicated and surplus arguments, so that our
// functions behave like any built-in to a Python caller.
#include "py/binding.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::py {

namespace {

// Turns Python call arguments into C++ values and governs how threads give up and retake the
// interpreter lock. An extract function clears the caller's slots, fills them from positional and
// then keyword values, and finally checks the required ones; the converters read those borrowed
// slots and add the argument's name to an error. Failure comes back as false or null with a Python
// exception pending. Separately, release_gil and reacquire_gil carry the thread's ownership count
// around unlocked work, and a process-wide gate closed by an atexit hook decides whether a
// returning thread may ask for the lock.
thread_local long tls_gil_count = 0;

// Reads the name through the attribute because the limited API hides the fields of the type
// object. A failed lookup is cleared and replaced by "object", so the caller can go on to raise
// its own error.
std::string type_name_of(PyObject* value) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
    if (!name) {
        PyErr_Clear();
        return "object";
    }
    auto text = utf8_of(name.get());
    if (!text) {
        PyErr_Clear();
        return "object";
    }
    return *text;
}

// Adds "while processing '<name>'" to the pending exception: as a note where
// the interpreter supports notes, otherwise folded into the message.
void note_argument(const char* name) {
    PyObject *type, *value, *traceback;
    // Fetching takes ownership of the pending exception and clears it, which the attribute lookup
    // and method call below need in order to run.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string note = std::string("while processing '") + name + "'";
    if (value && PyObject_HasAttrString(value, "add_note")) {
        Ref result = Ref::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
        if (!result) PyErr_Clear();
        // Restore takes over all three references, so this path must not release them.
        PyErr_Restore(type, value, traceback);
        return;
    }
    std::string message;
    if (value) {
        Ref text = Ref::steal(PyObject_Str(value));
        if (text) {
            if (auto utf8 = utf8_of(text.get())) message = *utf8;
        }
        PyErr_Clear();
    }
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    // The type is kept until here so the new exception has the same class: a TypeError "must be
    // real number, not str" becomes "must be real number, not str (while processing 'timeout')".
    PyErr_Format(type ? type : PyExc_TypeError, "%s (%s)", message.c_str(), note.c_str());
    Py_XDECREF(type);
}

// Matches a keyword name against the parameters; -1 when unknown.
int find_param(std::span<const Param> params, PyObject* key) {
    auto name = utf8_of(key);
    if (!name) {
        // A key that cannot be encoded, such as one with a lone surrogate, counts as unknown; the
        // encoding error is dropped so that the caller can report an unexpected keyword instead.
        PyErr_Clear();
        return -1;
    }
    for (size_t i = 0; i < params.size(); ++i)
        if (*name == params[i].name) return static_cast<int>(i);
    return -1;
}

// Runs after positional and keyword values are in place and reports the first gap. An explicit
// None fills its slot and so passes as given.
bool check_required(const char* function, std::span<const Param> params, std::span<PyObject*> out) {
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].required && out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing 1 required %s argument: '%s'", function,
                         params[i].keyword_only ? "keyword-only" : "positional", params[i].name);
            return false;
        }
    }
    return true;
}

bool take_positional(const char* function, std::span<const Param> params, PyObject* const* values, Py_ssize_t count,
                     std::span<PyObject*> out) {
    // Counting stops at the first keyword-only parameter, so positional parameters must come first
    // in the table. With two of them and three values the message reads "takes at most 2
    // positional arguments (3 given)".
    size_t positional = 0;
    while (positional < params.size() && !params[positional].keyword_only) ++positional;
    if (static_cast<size_t>(count) > positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional argument%s (%zd given)", function, positional,
                     positional == 1 ? "" : "s", count);
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = values[i];
    return true;
}

bool take_keyword(const char* function, std::span<const Param> params, PyObject* key, PyObject* value,
                  std::span<PyObject*> out) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
        return false;
    }
    int index = find_param(params, key);
    if (index < 0) {
        auto name = utf8_of(key);
        if (!name) PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function,
                     name ? name->c_str() : "?");
        return false;
    }
    // A filled slot means the value came earlier, by position or by keyword. With timeout as the
    // first parameter, reset(1.0, timeout=2.0) ends here.
    if (out[static_cast<size_t>(index)] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, params[index].name);
        return false;
    }
    out[static_cast<size_t>(index)] = value;
    return true;
}

}  // namespace

long& gil_ownership_count() { return tls_gil_count; }

namespace {

// The way back to the interpreter lock, closed by the interpreter's exit hook
// before shutdown proper begins. Threads already on their way back are let
// through first (the hook waits for them with the lock released), so no
// thread asks for the lock once the interpreter refuses it. Never destroyed:
// parked threads may outlive static destruction.
struct ExitGate {
    std::mutex mutex;
    std::condition_variable settled;
    bool closed = false;
    // Threads that found the gate open and have not yet finished retaking the lock. Guarded by the
    // mutex, like closed, so a thread is either counted before the gate closes or turned away
    // after it.
    uint64_t passing = 0;
    bool registered = false;
};

ExitGate& exit_gate() {
    static ExitGate* gate = new ExitGate;
    return *gate;
}

// Does not return, since the caller would go on to use Python objects without the lock. Waking
// each hour merely starts the next sleep.
[[noreturn]] void park_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs as the atexit callback with the interpreter lock held. Once closed is set the passing count
// can only fall, so the wait below has an end as soon as the counted threads get through.
PyObject* close_exit_gate(PyObject*, PyObject*) {
    ExitGate& gate = exit_gate();
    std::unique_lock lock(gate.mutex);
    gate.closed = true;
    if (gate.passing == 0) Py_RETURN_NONE;
    lock.unlock();
    // The counted threads need the interpreter lock before they can decrement passing, so waiting
    // with it held would deadlock. The mutex is dropped around both lock transitions, so it is not
    // held while this thread blocks for the interpreter lock.
    PyThreadState* state = PyEval_SaveThread();
    lock.lock();
    gate.settled.wait(lock, [&] { return gate.passing == 0; });
    lock.unlock();
    PyEval_RestoreThread(state);
    Py_RETURN_NONE;
}

PyMethodDef kCloseExitGate = {"_close_exit_gate", close_exit_gate, METH_NOARGS, nullptr};

}  // namespace

// Must be called with the interpreter lock held. A count of 2 is saved as 2 and reads 0 while the
// lock is away; reacquire_gil puts the 2 back, so the enclosing scopes still decrement down to 0.
ReleasedGil release_gil() {
    ReleasedGil released{nullptr, tls_gil_count};
    tls_gil_count = 0;
    released.thread_state = PyEval_SaveThread();
    return released;
}

void reacquire_gil(ReleasedGil released) {
    ExitGate& gate = exit_gate();
    bool closed;
    {
        // Testing closed and raising passing under one lock leaves no gap in which the hook could
        // see zero passing while this thread is about to ask for the interpreter lock.
        std::lock_guard lock(gate.mutex);
        closed = gate.closed;
        if (!closed) ++gate.passing;
    }
    if (closed) park_forever();
    PyEval_RestoreThread(released.thread_state);
    {
        std::lock_guard lock(gate.mutex);
        // Decremented after the interpreter lock has been obtained, because the hook takes zero to
        // mean that nobody is still trying to get it.
        --gate.passing;
    }
    gate.settled.notify_all();
    tls_gil_count = released.saved_count;
}

bool register_exit_gate() {
    ExitGate& gate = exit_gate();
    if (gate.registered) return true;
    // The function object keeps a pointer to the method definition, which is why that definition
    // has static storage. On failure a Python error stays pending and registered stays false, so a
    // later call can try again.
    Ref hook = Ref::steal(PyCFunction_NewEx(&kCloseExitGate, nullptr, nullptr));
    if (!hook) return false;
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    Ref done = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    if (!done) return false;
    gate.registered = true;
    return true;
}

OwnershipScope::OwnershipScope() {
    if (tls_gil_count < 0) {
        std::fputs("tarnwick: negative interpreter-lock ownership count\n", stderr);
        std::abort();
    }
    ++tls_gil_count;
}

OwnershipScope::~OwnershipScope() { --tls_gil_count; }

// Called from the catch-all handlers of trap and trap_int, which then return nullptr or -1; the
// interpreter expects an exception to be pending with those results.
void raise_escaped_panic() noexcept {
    try {
        PyErr_SetString(PyExc_SystemError, "uncaught panic at ffi boundary");
    } catch (...) {
        std::fputs("uncaught panic at ffi boundary\n", stderr);
        std::abort();
    }
}

bool extract_fastcall(const char* function, std::span<const Param> params, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out) {
    // Callers pass uninitialised arrays, and a null slot means "not given" to the duplicate and
    // required checks. The span must have a slot for each parameter.
    for (auto& slot : out) slot = nullptr;
    Py_ssize_t positional = nargs;  // METH_FASTCALL never passes the offset flag
    if (!take_positional(function, params, args, positional, out)) return false;
    if (kwnames) {
        Py_ssize_t count = PyTuple_Size(kwnames);
        if (count < 0) return false;
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* key = PyTuple_GetItem(kwnames, i);
            if (!key) return false;
            // Keyword values follow the positional ones in the same order as kwnames: for
            // reset(1.0, max_memory_bytes=64), nargs is 1 and the value 64 is args[1].
            if (!take_keyword(function, params, key, args[positional + i], out)) return false;
        }
    }
    return check_required(function, params, out);
}

bool extract_tuple_dict(const char* function, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                        std::span<PyObject*> out) {
    for (auto& slot : out) slot = nullptr;
    Py_ssize_t count = args ? PyTuple_Size(args) : 0;
    if (count < 0) return false;
    std::vector<PyObject*> values(static_cast<size_t>(count));
    // Tuple items are borrowed, so the slots stay valid as long as the caller's tuple and dict do.
    for (Py_ssize_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = PyTuple_GetItem(args, i);
    if (!take_positional(function, params, values.data(), count, out)) return false;
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!take_keyword(function, params, key, value, out)) return false;
    }
    return check_required(function, params, out);
}

bool expect_no_arguments(const char* function, Py_ssize_t nargs, PyObject* kwnames) {
    Py_ssize_t given = nargs + (kwnames ? PyTuple_Size(kwnames) : 0);
    if (given != 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", function, given);
        return false;
    }
    return true;
}

bool is_none_or_absent(PyObject* value) { return value == nullptr || value == Py_None; }

bool convert_optional_f64(PyObject* value, const char* name, std::optional<double>& out) {
    out.reset();
    if (is_none_or_absent(value)) return true;
    double result = PyFloat_AsDouble(value);
    // -1.0 is both a legal value and the error marker, so the pending exception decides. A real
    // -1.0 is accepted here, and range checks are left to the caller.
    if (result == -1.0 && PyErr_Occurred()) {
        note_argument(name);
        return false;
    }
    out = result;
    return true;
}

bool convert_u64(PyObject* value, const char* name, uint64_t& out) {
    // Going through the index protocol refuses floats, so 3.0 is a TypeError, while integer-like
    // objects are accepted. Negative or too large values fail in the conversion below with an
    // OverflowError. The value must not be null.
    Ref index = Ref::steal(PyNumber_Index(value));
    if (!index) {
        note_argument(name);
        return false;
    }
    unsigned long long result = PyLong_AsUnsignedLongLong(index.get());
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        note_argument(name);
        return false;
    }
    out = result;
    return true;
}

bool convert_u8(PyObject* value, const char* name, uint8_t& out) {
    uint64_t wide = 0;
    if (!convert_u64(value, name, wide)) return false;
    // 255 passes and 256 fails. Negative values were already refused, and their error named, by
    // convert_u64.
    if (wide > 255) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        note_argument(name);
        return false;
    }
    out = static_cast<uint8_t>(wide);
    return true;
}

// Keeps absence apart from zero: None or a missing argument gives an empty optional, while 0 gives
// an optional holding 0.
bool convert_optional_u64(PyObject* value, const char* name, std::optional<uint64_t>& out) {
    out.reset();
    if (is_none_or_absent(value)) return true;
    uint64_t result;
    if (!convert_u64(value, name, result)) return false;
    out = result;
    return true;
}

bool convert_optional_str(PyObject* value, const char* name, std::optional<std::string>& out) {
    out.reset();
    if (is_none_or_absent(value)) return true;
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'str'", type_name_of(value).c_str());
        note_argument(name);
        return false;
    }
    auto text = utf8_of(value);
    if (!text) {
        note_argument(name);
        return false;
    }
    out = std::move(*text);
    return true;
}

std::optional<std::string> utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (!data) return std::nullopt;
    // Copying by size keeps embedded null characters and lets the text outlive the Python object.
    return std::string(data, static_cast<size_t>(size));
}

void raise_downcast_error(PyObject* value, const char* expected) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", type_name_of(value).c_str(), expected);
}

// Raises the plain downcast error, takes its text back and raises it again with a prefix, giving
// for example "argument 'handle': 'int' object cannot be converted to 'CancellationHandle'". The
// null result lets a caller return the call directly.
PyObject* argument_type_error(PyObject* value, const char* expected, const char* name) {
    raise_downcast_error(value, expected);
    PyObject *type, *error, *traceback;
    PyErr_Fetch(&type, &error, &traceback);
    std::string message;
    if (error) {
        Ref text = Ref::steal(PyObject_Str(error));
        if (text)
            if (auto utf8 = utf8_of(text.get())) message = *utf8;
    }
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(error);
    Py_XDECREF(traceback);
    PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, message.c_str());
    return nullptr;
}


}  // namespace tarnwick::py
