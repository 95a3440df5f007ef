// The entry trap, interpreter-lock ownership accounting and argument
// extraction of the binding layer.
#include "py/binding.hpp"

#include <stdexcept>

#include "py_test_support.hpp"

namespace tarnwick::testing {
namespace binding_test {

using py::Param;

// Covers the boundary between C++ and the interpreter. A trap turns an escaping exception into
// null, or -1 for trap_int, with a fixed SystemError that leaves out the exception's own text. The
// ownership count is 1 inside a trap, 0 while without_gil runs its callable, and 0 again once the
// trap has ended. The last test feeds calls written as Python literals through extract_tuple_dict
// and compares slots or error text.
TEST(EntryTrap, EscapingExceptionsBecomeAPythonErrorNotACrash) {
    PyObject* result = py::trap([]() -> PyObject* { throw std::runtime_error("internal detail"); });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(take_error(), "SystemError: uncaught panic at ffi boundary");
    // An int is not a std::exception, so the trap needs a catch-all handler to stop it.
    EXPECT_EQ(py::trap_int([]() -> int { throw 42; }), -1);
    EXPECT_EQ(take_error(), "SystemError: uncaught panic at ffi boundary");
    EXPECT_EQ(py::gil_ownership_count(), 0);
}

TEST(EntryTrap, CountsOwnershipAndReleaseZeroesItUntilTheLockReturns) {
    // The starting values are ones the checks below reject, so a callable that did not run cannot
    // pass.
    long inside = -1, released = -1, restored = -1;
    bool held_while_released = true;
    py::trap([&]() -> PyObject* {
        inside = py::gil_ownership_count();
        int answer = py::without_gil([&] {
            released = py::gil_ownership_count();
            held_while_released = PyGILState_Check() != 0;
            return 7;
        });
        EXPECT_EQ(answer, 7);
        restored = py::gil_ownership_count();
        Py_RETURN_NONE;
    });
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(released, 0);
    EXPECT_FALSE(held_while_released);
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(py::gil_ownership_count(), 0);
}

TEST(EntryTrap, APanicWithoutTheLockTakesItBackBeforeTheTrapReportsIt) {
    PyObject* result = py::trap([&]() -> PyObject* {
        // The exception leaves while the lock is released. It must be retaken during unwinding,
        // because the trap needs it to set the Python error.
        py::without_gil([]() -> int { throw std::runtime_error("inside"); });
        Py_RETURN_NONE;
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_NE(PyGILState_Check(), 0);
    EXPECT_EQ(take_error(), "SystemError: uncaught panic at ffi boundary");
    EXPECT_EQ(py::gil_ownership_count(), 0);
}

// Runs extraction of (a, b=None, *, c) over a call described in Python.
std::string extract(const char* call) {
    // The two flags are keyword-only and required, in that order: b is neither, c is both.
    static constexpr Param params[] = {{"a", false, true}, {"b", false, false}, {"c", true, true}};
    py::Ref desc = eval(call);  // (positional tuple, keyword dict)
    // The slots start uninitialised and are read just after a successful extraction, where a null
    // slot means an omitted optional argument and prints as a dash.
    PyObject* slots[3];
    bool ok = py::extract_tuple_dict("f", params, PyTuple_GetItem(desc.get(), 0), PyTuple_GetItem(desc.get(), 1),
                                     slots);
    if (!ok) return take_error();
    std::string out;
    for (PyObject* slot : slots) out += slot ? str_of(slot) + "," : std::string("-,");
    return out;
}

TEST(ArgumentExtraction, FollowsTheInterpretersRules) {
    struct Case {
        const char* call;
        const char* result;
    };
    // In the call with three positional arguments c is missing too, yet the count is what gets
    // reported, so that check comes first.
    const Case cases[] = {
        {"((1,), {'c': 3})", "1,-,3,"},
        {"((1, 2), {'c': 3})", "1,2,3,"},
        {"((), {'a': 1, 'b': 2, 'c': 3})", "1,2,3,"},
        {"((1, 2, 3), {})", "TypeError: f() takes at most 2 positional arguments (3 given)"},
        {"((1,), {})", "TypeError: f() missing 1 required keyword-only argument: 'c'"},
        {"((), {'c': 1})", "TypeError: f() missing 1 required positional argument: 'a'"},
        {"((1,), {'a': 1, 'c': 1})", "TypeError: f() got multiple values for argument 'a'"},
        {"((1,), {'d': 1, 'c': 1})", "TypeError: f() got an unexpected keyword argument 'd'"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract(c.call), c.result) << c.call;
}

}  // namespace binding_test
}  // namespace tarnwick::testing
