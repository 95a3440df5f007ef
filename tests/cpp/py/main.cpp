// Starts one embedded interpreter for all boundary tests, with the package
// sources importable so that "tarnwick.exceptions" resolves.
#include "py_test_support.hpp"

namespace tarnwick::testing {

namespace {
// An owned reference, created on first use by globals() and kept between calls, so names set by
// one run() are visible to later ones.
PyObject* namespace_dict = nullptr;

PyObject* globals() {
    if (!namespace_dict) {
        namespace_dict = PyDict_New();
        PyDict_SetItemString(namespace_dict, "__builtins__", PyEval_GetBuiltins());
    }
    return namespace_dict;
}
}  // namespace

// Must come before Py_FinalizeEx, because dropping the reference needs a live interpreter.
void release_namespace() { Py_CLEAR(namespace_dict); }

py::Ref eval(const std::string& expression) {
    return py::Ref::steal(PyRun_String(expression.c_str(), Py_eval_input, globals(), globals()));
}

void run(const std::string& statements) {
    py::Ref result = py::Ref::steal(PyRun_String(statements.c_str(), Py_file_input, globals(), globals()));
    if (!result) {
        PyErr_Print();
        // FAIL returns from this function only; the calling test carries on with the failure
        // recorded.
        FAIL() << "python statements failed: " << statements;
    }
}

std::string str_of(PyObject* object) {
    py::Ref text = py::Ref::steal(PyObject_Str(object));
    if (!text) {
        // Clears the error so that it cannot surface in a later Python call.
        PyErr_Clear();
        return "<error>";
    }
    return PyUnicode_AsUTF8(text.get());
}

std::string take_error() {
    PyObject *type, *value, *traceback;
    // Fetching clears the error indicator and hands over three references, released below.
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return "";
    // The fetched value may be null or a bare argument; normalizing makes it an exception
    // instance, so str_of gives its message.
    PyErr_NormalizeException(&type, &value, &traceback);
    py::Ref name = py::Ref::steal(PyObject_GetAttrString(type, "__qualname__"));
    std::string out = str_of(name.get()) + ": " + str_of(value);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return out;
}

}  // namespace tarnwick::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Py_Initialize();
    // Has to precede the tests, whose conversions import the package by name.
    tarnwick::testing::run("import sys\nsys.path.insert(0, " "'" TARNWICK_PYTHON_SOURCE_DIR "')\n");
    int status = RUN_ALL_TESTS();
    tarnwick::testing::release_namespace();
    Py_FinalizeEx();
    return status;
}
