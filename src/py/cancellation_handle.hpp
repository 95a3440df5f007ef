// The Python class CancellationHandle over the shared CancellationState.
#pragma once

#include "lib/cancellation.hpp"
#include "py/binding.hpp"

namespace tarnwick::py {

using lib::CancellationRef;

// The class's type object, built on first use and kept for the process.
PyTypeObject* cancellation_handle_type();

// A new reference to `object` when it is a CancellationHandle (subclasses
// included); otherwise nullptr with a TypeError set.
Ref cancellation_handle_from_object(PyObject* object);

// The shared state of a handle object accepted by the function above.
CancellationRef cancellation_state_of(PyObject* handle);

}  // namespace tarnwick::py
