// The NativeSession class. Each method copies what it needs from Python,
// begins the session operation, releases the interpreter lock around the
// native work (which holds only owned copies and the shared core), takes the
// lock back, ends the operation and only then builds Python objects.
#include "py/native_session.hpp"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/allocation_failure.hpp"
#include "lib/panic.hpp"
#include "py/cancellation_handle.hpp"
#include "py/exceptions.hpp"
#include "py/readers.hpp"
#include "realization_bridge/bridge.hpp"
#include "session/construction.hpp"
#include "session/operations.hpp"
#include "session/service_context.hpp"
#include "session/state_trace.hpp"

namespace tarnwick::py {

using lib::contain_panic;
using lib::NativeStatus;
using lib::wire_invalid_error;

namespace {

using session::NativeSession;
using session::SessionOperation;

// The Python object and the C++ session share one block of memory. PyObject_HEAD has to come first
// so that a PyObject pointer and a SessionObject pointer have the same address. Python's allocator
// runs no C++ constructor, so `session` is built by placement new in new_native_session_object and
// destroyed by hand in session_dealloc.
struct SessionObject {
    PyObject_HEAD
    NativeSession session;
};

// An unchecked cast. It holds because the functions that use it are reached through the type's own
// tables, where Python has already checked the type of `self`, or work on an object this code has
// just allocated.
SessionObject* as_session(PyObject* self) { return reinterpret_cast<SessionObject*>(self); }

// Copies the bytes into a new Python object, so the vector may go away afterwards. An empty vector
// gives an empty bytes object, even if its data pointer is null. Needs the interpreter lock, and
// returns nullptr with a Python error set when memory runs out.
PyObject* bytes_object(const std::vector<uint8_t>& bytes) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<Py_ssize_t>(bytes.size()));
}

PyObject* hex_text(const input_wire::Digest& digest) {
    std::string hex = hex_digest32(digest);
    return PyUnicode_FromStringAndSize(hex.data(), static_cast<Py_ssize_t>(hex.size()));
}

// The common entry of the session methods. A failed result means that no operation was started and
// there is nothing to finish; after a successful one the caller finishes the operation itself or
// lets `detached` do so.
NativeResult<SessionOperation> begin(PyObject* self) { return SessionOperation::begin(as_session(self)->session.core); }

// Runs `work(operation)` with the interpreter lock released; the lock is
// taken back before the operation ends.
template <class Work>
auto detached(SessionOperation& operation, Work&& work) {
    // The result is kept in a local, so a failure passes through finish in the same way as a value
    // and the caller can raise it afterwards. `work` must not touch Python objects, because other
    // Python threads may be running while it does.
    auto result = without_gil([&] { return std::forward<Work>(work)(operation); });
    operation.finish();
    return result;
}

NativeResult<std::vector<uint8_t>> copy_bytes_argument(PyObject* value, uint64_t cap, std::string_view label) {
    return copy_input_bytes(value, cap, label);
}

// ---- methods ------------------------------------------------------------------------

PyObject* session_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        // The last field marks a parameter as required. `query` may be None but may not be left
        // out. The array of slots must have as many elements as there are parameters.
        static constexpr Param params[] = {{"query", false, true}};
        PyObject* slots[1];
        if (!extract_fastcall("check", params, args, nargs, kwnames, slots)) return nullptr;
        // None and empty bytes are different requests: None leaves the optional empty, while b""
        // fills it with a vector of length zero. Both reach check_query that way.
        std::optional<std::vector<uint8_t>> query;
        if (slots[0] != Py_None) {
            if (!PyBytes_Check(slots[0])) return argument_type_error(slots[0], "bytes", "query");
            auto copy = copy_bytes_argument(slots[0], kInputWireCap, "query wire");
            if (!copy.ok()) return raise_native(std::move(copy).error());
            query.emplace(std::move(copy).value());
        }
        // The operation begins after the argument has been checked and copied, so a wrong type or
        // an oversized query is reported without touching the session.
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto answer = detached(op.value(), [&](SessionOperation& o) { return session::check_query(o, std::move(query)); });
        if (!answer.ok()) return raise_native(std::move(answer).error());
        return bytes_object(answer.value());
    });
}

// The abstract Sequence class, imported once per process.
PyObject* sequence_abc() {
    // The reference is held on purpose until the process ends. A failed import or lookup leaves
    // the pointer null, so the next call tries again instead of remembering the failure.
    static PyObject* cls = nullptr;
    if (!cls) {
        Ref module = Ref::steal(PyImport_ImportModule("collections.abc"));
        if (!module) return nullptr;
        cls = PyObject_GetAttrString(module.get(), "Sequence");
    }
    return cls;
}

// Lists and tuples are accepted without the import; other types are asked through the abstract
// class. That also lets bytes and str through: b"ab" counts as a Sequence of length 2, and is
// refused later because its first item is the integer 97 and not a bytes object.
bool is_sequence(PyObject* value) {
    if (PyList_Check(value) || PyTuple_Check(value)) return true;
    PyObject* cls = sequence_abc();
    // The function can only answer yes or no, so an error is reported as unraisable, which also
    // clears it, and counts as no. The caller can then set its own argument error with no
    // exception pending.
    if (!cls) {
        PyErr_WriteUnraisable(value);
        return false;
    }
    int answer = PyObject_IsInstance(value, cls);
    // A class can run its own Python code during the instance check and raise there. The failure
    // is treated like the one above.
    if (answer < 0) {
        PyErr_WriteUnraisable(value);
        return false;
    }
    return answer == 1;
}

// Works in two stages: the whole batch is first copied under the interpreter lock, then one
// operation answers all of it. A bad item therefore stops the call before the first query has been
// run.
PyObject* session_check_many(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        static constexpr Param params[] = {{"queries", false, true}};
        PyObject* slots[1];
        if (!extract_fastcall("check_many", params, args, nargs, kwnames, slots)) return nullptr;
        PyObject* queries = slots[0];
        if (!is_sequence(queries)) return argument_type_error(queries, "Sequence", "queries");
        // For a user-defined sequence this calls its `__len__`. A negative result means that the
        // call raised, and that exception is passed on unchanged.
        Py_ssize_t length = PySequence_Size(queries);
        if (length < 0) return nullptr;
        std::vector<std::vector<uint8_t>> copies;
        // Beyond max_size, reserve would throw length_error. Testing the length first reports such
        // a batch as a failed allocation, like the handler below does.
        if (static_cast<size_t>(length) > copies.max_size())
            return raise_native(session::query_batch_allocation_failed());
        // A batch over the item limit is refused by its length, not after
        // every item was copied; within the default limit the items are
        // checked before the session is touched.
        if (static_cast<uint64_t>(length) > session::EngineLimits{}.max_batch_queries) {
            // The default limit only decides whether this path is taken; refuse_oversized_batch
            // gives the verdict for the session. If it lets the length pass, this operation is
            // already finished, the items are copied as usual and a second operation runs the
            // batch.
            auto op = begin(self);
            if (!op.ok()) return raise_native(std::move(op).error());
            auto refused = detached(op.value(), [&](SessionOperation& o) {
                return session::refuse_oversized_batch(o, static_cast<uint64_t>(length));
            });
            if (!refused.ok()) return raise_native(std::move(refused).error());
        }
        try {
            copies.reserve(static_cast<size_t>(length));
        } catch (const std::exception& thrown) {
            // Only failures to get memory are turned into the batch error. Anything else is thrown
            // on to the enclosing trap.
            if (!common::is_allocation_failure(thrown)) throw;
            return raise_native(session::query_batch_allocation_failed());
        }
        // Getting an item may run Python code that changes the sequence. The length is not read
        // again: a sequence that has shrunk raises from PySequence_GetItem, and items added
        // meanwhile are ignored. Each item's reference is dropped at the end of its round, as only
        // the copy is needed.
        for (Py_ssize_t i = 0; i < length; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(queries, i));
            if (!item) return nullptr;
            // Stricter than `check`, which also takes subclasses of bytes. The refusal is a native
            // error for invalid wire data, not an argument type error, since the argument itself
            // was a sequence.
            if (!PyBytes_CheckExact(item.get()))
                return raise_native(wire_invalid_error("query batch items must be exact bytes"));
            auto copy = copy_bytes_argument(item.get(), kInputWireCap, "query wire");
            if (!copy.ok()) return raise_native(std::move(copy).error());
            // Does not reallocate, because at most `length` vectors are added and that room was
            // reserved. Only the buffer is moved in, not copied again.
            copies.push_back(std::move(copy).value());
        }
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto answer = detached(op.value(), [&](SessionOperation& o) {
            return session::check_query_batch(o, std::move(copies));
        });
        if (!answer.ok()) return raise_native(std::move(answer).error());
        return bytes_object(answer.value());
    });
}

// Follows the same order as `check`, except that None is not accepted. The delta is copied before
// the operation begins, and the vector is moved into the engine inside the unlocked part, which is
// allowed because it is plain C++ memory.
PyObject* session_apply_delta(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        static constexpr Param params[] = {{"delta", false, true}};
        PyObject* slots[1];
        if (!extract_fastcall("apply_delta", params, args, nargs, kwnames, slots)) return nullptr;
        if (!PyBytes_Check(slots[0])) return argument_type_error(slots[0], "bytes", "delta");
        auto copy = copy_bytes_argument(slots[0], kInputWireCap, "delta wire");
        if (!copy.ok()) return raise_native(std::move(copy).error());
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto answer = detached(op.value(), [&](SessionOperation& o) {
            return session::apply_delta(o, std::move(copy).value());
        });
        if (!answer.ok()) return raise_native(std::move(answer).error());
        return bytes_object(answer.value());
    });
}

// Calls the engine with the interpreter lock still held, without `detached`, so it has to finish
// the operation itself. That happens before the status is looked at, which covers success and
// failure with one call.
PyObject* session_reset_query_state(PyObject* self, PyObject*) {
    return trap([&]() -> PyObject* {
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto status = session::reset_query_state(op.value());
        op->finish();
        if (!status.ok()) return raise_native(std::move(status).error());
        Py_RETURN_NONE;
    });
}

PyObject* session_drain_events(PyObject* self, PyObject*) {
    return trap([&]() -> PyObject* {
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        // Also runs under the interpreter lock. The document is a local, so the operation can end
        // before the bytes object is built from it.
        auto document = session::drain_events(op.value());
        op->finish();
        if (!document.ok()) return raise_native(std::move(document).error());
        return bytes_object(document.value());
    });
}

PyObject* session_drain_debug_events(PyObject* self, PyObject*) {
    return trap([&]() -> PyObject* {
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto entries = session::drain_debug_events(op.value());
        op->finish();
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const auto& [name, value] : entries) {
            // The format `s#` reads a pointer and a length, so the name needs no closing zero. `K`
            // reads an unsigned long long, and variadic arguments are not converted to fit, hence
            // the explicit casts. A name x with the value 3 becomes the tuple ("x", 3).
            Ref item = Ref::steal(Py_BuildValue("(s#K)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                                static_cast<unsigned long long>(value)));
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        // Hands the reference to the caller. On the early returns the Ref still owns the list and
        // drops it with the items appended so far.
        return list.release();
    });
}

// Goes straight to close_session and begins no SessionOperation, unlike the other methods. The
// Python object stays usable as an object afterwards, and `closed` and `poisoned` can still be
// read.
PyObject* session_close(PyObject* self, PyObject*) {
    return trap([&]() -> PyObject* {
        auto status = session::close_session(*as_session(self)->session.core);
        if (!status.ok()) return raise_native(std::move(status).error());
        Py_RETURN_NONE;
    });
}

// Here the operation begins before the trace is copied, so a session that refuses operations
// reports that first, even if the trace is also too large. In `check` the size error would come
// first.
PyObject* session_replay_state_trace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        static constexpr Param params[] = {{"trace", false, true}};
        PyObject* slots[1];
        if (!extract_fastcall("_debug_replay_state_trace", params, args, nargs, kwnames, slots)) return nullptr;
        if (!PyBytes_Check(slots[0])) return argument_type_error(slots[0], "bytes", "trace");
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto copy = copy_bytes_argument(slots[0], kStateTraceCap, "state trace");
        // The operation is already running at this point and `detached` is never reached, so this
        // path has to finish it by hand.
        if (!copy.ok()) {
            op->finish();
            return raise_native(std::move(copy).error());
        }
        // The replay works on the copied trace alone. The core is passed to the containment, which
        // ties a panic during the replay to this session.
        auto snapshots = detached(op.value(), [&](SessionOperation& o) {
            return session::contain_session_panic(o.core(), [&] { return session::replay_state_trace(copy.value()); });
        });
        if (!snapshots.ok()) return raise_native(std::move(snapshots).error());
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const std::string& text : snapshots.value()) {
            Ref item = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

// Both numbers are converted and the stride is checked before the operation begins, so bad
// arguments leave the session untouched.
PyObject* session_long_work(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        static constexpr Param params[] = {{"iterations", false, true}, {"poll_stride", false, false}};
        PyObject* slots[2];
        if (!extract_fastcall("_debug_long_work", params, args, nargs, kwnames, slots)) return nullptr;
        uint64_t iterations = 0;
        if (!convert_u64(slots[0], "iterations", iterations)) return nullptr;
        // An omitted `poll_stride` leaves its slot null and the default stands:
        // `_debug_long_work(10000)` runs with a stride of 4096. The same number appears in the
        // method's signature text and must be changed there too.
        uint64_t stride = 4096;
        if (slots[1] && !convert_u64(slots[1], "poll_stride", stride)) return nullptr;
        if (auto checked = session::check_poll_stride(stride); !checked.ok())
            return raise_native(std::move(checked).error());
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto sum = detached(op.value(),
                            [&](SessionOperation& o) { return session::debug_long_work(o, iterations, stride); });
        if (!sum.ok()) return raise_native(std::move(sum).error());
        return PyLong_FromUnsignedLongLong(sum.value());
    });
}

PyObject* session_inject_panic(PyObject* self, PyObject*) {
    return trap([&]() -> PyObject* {
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        // The status brings the panic back as an ordinary error, so the operation is finished in
        // the normal way before the exception is raised.
        auto status = session::debug_inject_panic(op.value());
        op->finish();
        if (!status.ok()) return raise_native(std::move(status).error());
        Py_RETURN_NONE;
    });
}

// The services a session will offer once their engines exist; until then
// they pass the guard like every method and report the missing feature.
template <const char* Feature>
PyObject* session_not_implemented(PyObject* self, PyObject*) {
    return trap([&]() -> PyObject* {
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        op->finish();
        return raise_native(lib::feature_not_implemented_error(Feature));
    });
}

// Classification and realization: the session's own services.
template <services::classification::ClassificationKind Kind>
PyObject* session_classify(PyObject* self, PyObject*) {
    // The kind is a template argument because a method table entry holds a bare function pointer
    // and no extra data. Each kind thus gets a function of its own, and kSessionMethods lists one
    // for each of the three names.
    return trap([&]() -> PyObject* {
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto answer = detached(op.value(), [&](SessionOperation& o) {
            return realization_bridge::classify_session_hierarchy(o, Kind);
        });
        if (!answer.ok()) return raise_native(std::move(answer).error());
        return bytes_object(answer.value());
    });
}

PyObject* session_realize(PyObject* self, PyObject*) {
    return trap([&]() -> PyObject* {
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto answer = detached(op.value(), [&](SessionOperation& o) { return realization_bridge::realize_session(o); });
        if (!answer.ok()) return raise_native(std::move(answer).error());
        return bytes_object(answer.value());
    });
}

// Only a session built from encoded slices has a compiler digest; the
// refusal comes before the guard, so even a closed clause-program session
// gets it.
PyObject* session_encoded_service_context(PyObject* self, PyObject*) {
    return trap([&]() -> PyObject* {
        // The digest is copied into a local, so the unlocked work below reads the copy and not the
        // Python object.
        const std::optional<input_wire::Digest> digest = as_session(self)->session.compiler_digest;
        if (!digest) return raise_native(session::encoded_context_unavailable_error());
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        auto text = detached(op.value(), [&](SessionOperation& o) { return session::encoded_service_context(o, *digest); });
        if (!text.ok()) return raise_native(std::move(text).error());
        return PyBytes_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    });
}

// ---- getters ---------------------------------------------------------------------------

PyObject* get_closed(PyObject* self, void*) {
    // Reads the flag without beginning an operation, so it answers while another thread is working
    // in the session and after the session was closed, when the guarded getters may fail.
    return PyBool_FromLong(as_session(self)->session.core->closed.load(std::memory_order_acquire) ? 1 : 0);
}

PyObject* get_poisoned(PyObject* self, void*) {
    return PyBool_FromLong(as_session(self)->session.core->poisoned.load(std::memory_order_acquire) ? 1 : 0);
}

// The frame of the other getters: they pass the guard and the lock like
// every operation, so they fail while another thread runs one.
template <class Read>
PyObject* guarded_getter(PyObject* self, Read&& read) {
    // Unlike `detached`, the Python value is built before the operation ends, because `read` looks
    // into the program through a reference that belongs to the operation's state. The interpreter
    // lock is held throughout. If `read` returns nullptr, the operation is still finished and the
    // Python error is passed on.
    return trap([&]() -> PyObject* {
        auto op = begin(self);
        if (!op.ok()) return raise_native(std::move(op).error());
        const NativeSession& content = as_session(self)->session;
        const session::SessionProgram& program = *op->state().program;
        PyObject* value = read(content, program);
        op->finish();
        return value;
    });
}

PyObject* get_compiler_digest(PyObject* self, void*) {
    return guarded_getter(self, [](const NativeSession& s, const session::SessionProgram&) -> PyObject* {
        // A session without a compiler digest answers None here, while
        // `_encoded_service_context_v1` raises for the same session.
        if (!s.compiler_digest) Py_RETURN_NONE;
        return hex_text(*s.compiler_digest);
    });
}

PyObject* get_ontology_fingerprint(PyObject* self, void*) {
    return guarded_getter(self, [](const NativeSession&, const session::SessionProgram& p) {
        return hex_text(p.ontology_fingerprint);
    });
}

PyObject* get_permanent_program_sha256(PyObject* self, void*) {
    return guarded_getter(self, [](const NativeSession&, const session::SessionProgram& p) {
        return hex_text(p.permanent_program_sha256);
    });
}

PyObject* get_source_fingerprints(PyObject* self, void*) {
    return guarded_getter(self, [](const NativeSession&, const session::SessionProgram& p) -> PyObject* {
        Ref a = Ref::steal(hex_text(p.source_fingerprints[0]));
        Ref b = Ref::steal(hex_text(p.source_fingerprints[1]));
        Ref c = Ref::steal(hex_text(p.source_fingerprints[2]));
        if (!a || !b || !c) return nullptr;
        // PyTuple_Pack takes its own references, so the three Refs can drop theirs on return. The
        // tuple keeps the order of the array.
        return PyTuple_Pack(3, a.get(), b.get(), c.get());
    });
}

PyObject* get_gil_released(PyObject* self, void*) {
    return guarded_getter(self, [](const NativeSession& s, const session::SessionProgram&) {
        return PyBool_FromLong(s.encoded_compiler_gil_released ? 1 : 0);
    });
}

// ---- type ----------------------------------------------------------------------------------

PyObject* session_new(PyTypeObject*, PyObject*, PyObject*) {
    // Without this refusal, calling the class could produce an object whose `session` was never
    // constructed, and session_dealloc would then destroy garbage. new_native_session_object does
    // not come through here, as it uses the allocation slot directly.
    PyErr_SetString(PyExc_TypeError,
                    "cannot create 'tarnwick._native.NativeSession' instances; use create_session()");
    return nullptr;
}

// The order matters. The type is read first, because `self` cannot be read once it is freed. The
// core is moved out and released, then the rest of the session is destroyed, then the memory is
// freed. The type's reference goes last, since each instance of a heap type holds one and the type
// must outlive the call to its free function.
void session_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    session::release_session_core(std::move(as_session(self)->session.core));
    as_session(self)->session.~NativeSession();
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// Python reads this table until the entry with a null name, so that entry must stay last. The
// method objects point into the table, which therefore needs static storage.
PyMethodDef kSessionMethods[] = {
    {"_encoded_service_context_v1", session_encoded_service_context, METH_NOARGS,
     "_encoded_service_context_v1($self)\n--\n\n"},
    {"check", TW_FASTCALL(session_check), METH_FASTCALL | METH_KEYWORDS, "check($self, query)\n--\n\n"},
    {"check_many", TW_FASTCALL(session_check_many), METH_FASTCALL | METH_KEYWORDS,
     "check_many($self, queries)\n--\n\n"},
    {"classify_classes", session_classify<services::classification::ClassificationKind::Classes>, METH_NOARGS,
     "classify_classes($self)\n--\n\n"},
    {"classify_object_properties", session_classify<services::classification::ClassificationKind::ObjectProperties>,
     METH_NOARGS,
     "classify_object_properties($self)\n--\n\n"},
    {"classify_data_properties", session_classify<services::classification::ClassificationKind::DataProperties>,
     METH_NOARGS,
     "classify_data_properties($self)\n--\n\n"},
    {"realize", session_realize, METH_NOARGS, "realize($self)\n--\n\n"},
    {"apply_delta", TW_FASTCALL(session_apply_delta), METH_FASTCALL | METH_KEYWORDS,
     "apply_delta($self, delta)\n--\n\n"},
    {"reset_query_state", session_reset_query_state, METH_NOARGS, "reset_query_state($self)\n--\n\n"},
    {"drain_events", session_drain_events, METH_NOARGS, "drain_events($self)\n--\n\n"},
    {"close", session_close, METH_NOARGS, "close($self)\n--\n\n"},
    {"_debug_replay_state_trace", TW_FASTCALL(session_replay_state_trace), METH_FASTCALL | METH_KEYWORDS,
     "_debug_replay_state_trace($self, trace)\n--\n\n"
     "KLV0 trace parity hook. It is private test infrastructure, never a semantic check result."},
    {"_debug_long_work", TW_FASTCALL(session_long_work), METH_FASTCALL | METH_KEYWORDS,
     "_debug_long_work($self, iterations, poll_stride=4096)\n--\n\n"
     "Deterministic cancellable work used to prove GIL detachment and same-session exclusion."},
    {"_drain_debug_events", session_drain_debug_events, METH_NOARGS, "_drain_debug_events($self)\n--\n\n"},
    {"_debug_inject_panic", session_inject_panic, METH_NOARGS,
     "_debug_inject_panic($self)\n--\n\n"
     "Containment test: the panic is caught, redacted, and permanently poisons this session."},
    {nullptr, nullptr, 0, nullptr},
};

// The setter of each entry is null, which makes the attributes read-only: assigning to one raises
// AttributeError. The all-null entry ends the table.
PyGetSetDef kSessionGetSet[] = {
    {"ontology_fingerprint", get_ontology_fingerprint, nullptr, nullptr, nullptr},
    {"_debug_source_fingerprints", get_source_fingerprints, nullptr, nullptr, nullptr},
    {"permanent_program_sha256", get_permanent_program_sha256, nullptr, nullptr, nullptr},
    {"compiler_digest", get_compiler_digest, nullptr, nullptr, nullptr},
    {"encoded_compiler_gil_released", get_gil_released, nullptr, nullptr, nullptr},
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {"poisoned", get_poisoned, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSessionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(session_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(session_dealloc)},
    {Py_tp_methods, kSessionMethods},
    {Py_tp_getset, kSessionGetSet},
    {Py_tp_doc, const_cast<char*>("")},
    {0, nullptr},
};

// Python splits the name at the last dot: `tarnwick._native` becomes `__module__` and
// `NativeSession` the class name. The flags do not allow subclassing, so an instance is exactly
// one SessionObject in size.
PyType_Spec kSessionSpec = {
    "tarnwick._native.NativeSession",
    static_cast<int>(sizeof(SessionObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    kSessionSlots,
};

}  // namespace

PyTypeObject* native_session_type() {
    // The type is built on the first call and kept for the process. If that fails, the pointer
    // stays null with a Python error set, and the next call tries again. Callers get a borrowed
    // pointer and must not release it.
    static PyTypeObject* type = nullptr;
    if (!type) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSessionSpec));
    return type;
}

// Takes over `content` whatever happens. Until the session sits in the Python object, each failure
// has to pass the core to release_session_core itself; afterwards session_dealloc does it.
PyObject* new_native_session_object(NativeSession content) {
    PyTypeObject* type = native_session_type();
    if (!type) {
        session::release_session_core(std::move(content.core));
        return nullptr;
    }
    // The slot is read through PyType_GetSlot because the stable ABI does not expose the fields of
    // a type object.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) {
        session::release_session_core(std::move(content.core));
        return nullptr;
    }
    // The allocated memory holds no C++ object yet, so the session is constructed in place; a
    // plain assignment would work on an unconstructed target. Until this line has run, `self` must
    // not be released, because session_dealloc would destroy a session that does not exist.
    new (&as_session(self)->session) NativeSession(std::move(content));
    return self;
}

// Checks the three arguments, copies both documents, builds the session with the interpreter lock
// released and wraps it at the end. A failure up to the build leaves no Python session object
// behind.
PyObject* create_session(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        static constexpr Param params[] = {{"ir", false, true}, {"config", false, true}, {"cancellation", false, true}};
        PyObject* slots[3];
        if (!extract_fastcall("create_session", params, args, nargs, kwnames, slots)) return nullptr;
        if (!PyBytes_Check(slots[0])) return argument_type_error(slots[0], "bytes", "ir");
        if (!PyBytes_Check(slots[1])) return argument_type_error(slots[1], "bytes", "config");
        Ref handle = cancellation_handle_from_object(slots[2]);
        if (!handle) {
            // The conversion error is dropped in favour of one that names the parameter and the
            // expected class, in the form used for the other two arguments.
            PyErr_Clear();
            return argument_type_error(slots[2], "CancellationHandle", "cancellation");
        }
        std::vector<uint8_t> ontology, configuration;
        // Both copies run inside one containment and are moved to the outer vectors only when both
        // have succeeded. The ontology is copied first, so its error is the one reported when both
        // are too large.
        auto copied = contain_panic("native session input-copy panic was contained", [&]() -> NativeStatus {
            auto ir = copy_input_bytes(slots[0], kInputWireCap, "ontology wire");
            if (!ir.ok()) return common::fail(std::move(ir).error());
            auto config = copy_input_bytes(slots[1], kInputWireCap, "configuration wire");
            if (!config.ok()) return common::fail(std::move(config).error());
            ontology = std::move(ir).value();
            configuration = std::move(config).value();
            return {};
        });
        if (!copied.ok()) return raise_native(std::move(copied).error());
        // The state is fetched while the interpreter lock is held and then moved into the unlocked
        // work, which can follow a cancellation without touching the Python handle.
        CancellationRef state = cancellation_state_of(handle.get());
        auto built = without_gil([&] {
            return session::create_session_from_documents(std::move(ontology), std::move(configuration),
                                                          std::move(state));
        });
        // The handle was kept for the length of the build. It is let go here, with the interpreter
        // lock held again, because dropping the last reference frees a Python object.
        handle = Ref();
        if (!built.ok()) return raise_native(std::move(built).error());
        return new_native_session_object(std::move(built).value());
    });
}

PyObject* self_test(PyObject*, PyObject*) {
    return trap([&]() -> PyObject* {
        // Runs with the interpreter lock held, so other Python threads wait until the test is
        // done.
        auto status = session::run_self_test();
        if (!status.ok()) return raise_native(std::move(status).error());
        Py_RETURN_NONE;
    });
}

}  // namespace tarnwick::py
