// Each handle object owns one reference to a shared CancellationState; the
// sessions and operations that received the handle hold others, so the state
// outlives the Python object when work is still running.
#include "py/cancellation_handle.hpp"

#include <new>

#include "py/exceptions.hpp"

namespace tarnwick::py {

using lib::cancellation_deadline_from_timeout;
using lib::new_cancellation_handle;
using lib::wire_invalid_error;

namespace {

// Exposes a shared native cancellation state to Python as a class whose methods parse their
// arguments, forward to the state and turn native errors into Python exceptions. Construction
// validates the limits and creates the state before allocating the object that owns a reference to
// it; deallocation drops that reference. The entry points called from Python, apart from
// deallocation, run inside trap, so C++ exceptions do not reach the interpreter. Other native code
// first checks an object with cancellation_handle_from_object and then takes its own reference to
// the state through cancellation_state_of.
struct HandleObject {
    PyObject_HEAD
    CancellationRef state;
};

HandleObject* as_handle(PyObject* self) { return reinterpret_cast<HandleObject*>(self); }

// Shared by the constructor and reset. The order matters, because convert_limits reads slot 0 as
// the timeout and slot 1 as the memory limit.
constexpr Param kLimitParams[] = {{"timeout", false, false}, {"max_memory_bytes", false, false}};

bool convert_limits(PyObject* const* slots, std::optional<double>& timeout, std::optional<uint64_t>& memory) {
    // The short circuit keeps the second conversion from running while an error from the first is
    // pending.
    return convert_optional_f64(slots[0], "timeout", timeout) &&
           convert_optional_u64(slots[1], "max_memory_bytes", memory);
}

PyObject* handle_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return trap([&]() -> PyObject* {
        PyObject* slots[2];
        if (!extract_tuple_dict("CancellationHandle", kLimitParams, args, kwargs, slots)) return nullptr;
        std::optional<double> timeout;
        std::optional<uint64_t> memory;
        if (!convert_limits(slots, timeout, memory)) return nullptr;
        auto state = new_cancellation_handle(timeout, memory);
        if (!state.ok()) return raise_native(std::move(state).error());
        // The slot is looked up on the type passed in, which may be a Python subclass with a
        // larger object.
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        PyObject* self = alloc(type, 0);
        if (!self) return nullptr;
        // The allocator returns raw memory in which no C++ constructor has run, so the reference
        // is built in place. No step that can return early lies between allocation and this line;
        // otherwise deallocation would destroy a state that was never constructed.
        new (&as_handle(self)->state) CancellationRef(std::move(state).value());
        return self;
    });
}

// The type is read first because self is gone after the free. The state is destroyed by hand,
// since freeing the memory runs no C++ destructor, and the type is released last because instances
// of a heap type hold a reference to it.
void handle_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_handle(self)->state.~CancellationRef();
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
}

PyObject* handle_interrupt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        static constexpr Param params[] = {{"reason", false, false}};
        PyObject* slots[1];
        if (!extract_fastcall("interrupt", params, args, nargs, kwnames, slots)) return nullptr;
        std::optional<std::string> reason;
        if (!convert_optional_str(slots[0], "reason", reason)) return nullptr;
        // An omitted reason and an explicit None both arrive as an empty optional, while an empty
        // string arrives as a present value.
        auto result = as_handle(self)->state->interrupt(std::move(reason));
        if (!result.ok()) return raise_native(std::move(result).error());
        return PyBool_FromLong(result.value() ? 1 : 0);
    });
}

PyObject* handle_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        PyObject* slots[2];
        if (!extract_fastcall("reset", kLimitParams, args, nargs, kwnames, slots)) return nullptr;
        std::optional<double> timeout;
        std::optional<uint64_t> memory;
        if (!convert_limits(slots, timeout, memory)) return nullptr;
        auto deadline = cancellation_deadline_from_timeout(timeout);
        if (!deadline.ok()) return raise_native(std::move(deadline).error());
        // Zero is what the state receives when no limit was given, so an explicit 0 is refused
        // rather than read as "no limit": omitted passes 0, 4096 passes 4096, and 0 raises. Both
        // limits are checked before the state is touched.
        if (memory && *memory == 0)
            return raise_native(wire_invalid_error("max_memory_bytes must be positive when supplied"));
        auto reset = as_handle(self)->state->reset(deadline.value(), memory.value_or(0));
        if (!reset.ok()) return raise_native(std::move(reset).error());
        Py_RETURN_NONE;
    });
}

PyObject* handle_observe_memory(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        static constexpr Param params[] = {{"memory_bytes", false, true}};
        PyObject* slots[1];
        if (!extract_fastcall("observe_memory", params, args, nargs, kwnames, slots)) return nullptr;
        uint64_t bytes;
        // The parameter is marked required, so a successful extraction guarantees a non-null slot
        // here.
        if (!convert_u64(slots[0], "memory_bytes", bytes)) return nullptr;
        as_handle(self)->state->observe_memory(bytes);
        Py_RETURN_NONE;
    });
}

PyObject* handle_get_interrupted(PyObject* self, void*) {
    return trap([&]() -> PyObject* { return PyBool_FromLong(as_handle(self)->state->interrupted() ? 1 : 0); });
}

PyObject* handle_get_poll_count(PyObject* self, void*) {
    return trap([&]() -> PyObject* { return PyLong_FromUnsignedLongLong(as_handle(self)->state->poll_count()); });
}

// The flags must match the four-argument functions, because the cast hides a mismatch from the
// compiler. The text before the "--" line is the form from which the interpreter derives the call
// signature for introspection.
PyMethodDef kHandleMethods[] = {
    {"interrupt", TW_FASTCALL(handle_interrupt), METH_FASTCALL | METH_KEYWORDS,
     "interrupt($self, reason=None)\n--\n\n"},
    {"observe_memory", TW_FASTCALL(handle_observe_memory), METH_FASTCALL | METH_KEYWORDS,
     "observe_memory($self, memory_bytes)\n--\n\n"},
    {"reset", TW_FASTCALL(handle_reset), METH_FASTCALL | METH_KEYWORDS,
     "reset($self, timeout=None, max_memory_bytes=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make both attributes read-only.
PyGetSetDef kHandleGetSet[] = {
    {"interrupted", handle_get_interrupted, nullptr, nullptr, nullptr},
    {"_debug_poll_count", handle_get_poll_count, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kHandleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(handle_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(handle_dealloc)},
    {Py_tp_methods, kHandleMethods},
    {Py_tp_getset, kHandleGetSet},
    {Py_tp_doc, const_cast<char*>("CancellationHandle(timeout=None, max_memory_bytes=None)\n--\n\n")},
    {0, nullptr},
};

// The basic size covers the state member as well as the object header, so the allocator reserves
// room for it. The base-type flag permits subclassing in Python.
PyType_Spec kHandleSpec = {
    "tarnwick._native.CancellationHandle",
    static_cast<int>(sizeof(HandleObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    kHandleSlots,
};

}  // namespace

// Returns a borrowed pointer, as the static keeps the reference. If creation fails the pointer
// stays null with a Python error pending, and the next call tries again.
PyTypeObject* cancellation_handle_type() {
    static PyTypeObject* type = nullptr;
    if (!type) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kHandleSpec));
    return type;
}

Ref cancellation_handle_from_object(PyObject* object) {
    PyTypeObject* type = cancellation_handle_type();
    if (!type) return Ref();
    // The object must not be null, as its type is read without a check.
    if (!PyType_IsSubtype(Py_TYPE(object), type)) {
        raise_downcast_error(object, "CancellationHandle");
        return Ref();
    }
    return Ref::borrow(object);
}

// The cast is unchecked, so the object must already have passed cancellation_handle_from_object.
CancellationRef cancellation_state_of(PyObject* handle) { return as_handle(handle)->state; }

}  // namespace tarnwick::py
