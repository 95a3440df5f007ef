// An embedded interpreter for testing the Python boundary from C++.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "py/binding.hpp"

namespace tarnwick::testing {

// Evaluates a Python expression in a shared namespace (statements may be run
// first with `run`); returns a new reference or nullptr with the error set.
py::Ref eval(const std::string& expression);
void run(const std::string& statements);
// Drops the shared namespace so that finalisation frees what tests created.
void release_namespace();
// str() of an object, or "<error>".
std::string str_of(PyObject* object);
// Takes the pending exception, returning "<qualname>: <str>" (empty if none).
std::string take_error();

}  // namespace tarnwick::testing
