// The conversion of error records into exceptions of "tarnwick.exceptions":
// the exact call each kind makes, the mapping failures, and the real classes.
#include "py/exceptions.hpp"

#include "py_test_support.hpp"

namespace tarnwick::testing {
namespace exceptions_test {

using lib::ExceptionKind;
using lib::NativeError;

// Swaps in an exception module whose classes record how they were called.
class RecordingExceptions : public ::testing::Test {
protected:
    // The statements run in the one global namespace that run() shares, so _saved_exceptions,
    // _fake, sys and types stay visible to TearDown and to test bodies. _make is a function so
    // that each class closes over its own name; a class body placed directly in the loop would see
    // the last _n in all of them. Only the positional arguments reach Exception.__init__, which
    // takes no keywords, while self.call keeps both.
    void SetUp() override {
        run(R"(
import sys, types
_saved_exceptions = sys.modules.get('tarnwick.exceptions')
_fake = types.ModuleType('tarnwick.exceptions')
def _make(name):
    class Recorded(Exception):
        def __init__(self, *args, **kwargs):
            super().__init__(*args)
            self.call = (name, args, kwargs)
    Recorded.__name__ = Recorded.__qualname__ = name
    return Recorded
for _n in ['BackendMismatchError','BackendVersionError','DisposedReasonerError','ConcurrentMutationError',
           'ReasonerInterruptedError','ReasonerTimeoutError','ResourceLimitError','OntologyProfileError',
           'UnsupportedDatatypeError','InconsistentOntologyError','BackendPoisonedError','ReasonerStateError',
           'FeatureNotImplementedError','InternalInvariantError']:
    setattr(_fake, _n, _make(_n))
sys.modules['tarnwick.exceptions'] = _fake
)");
    }
    // sys.modules belongs to the whole interpreter, so the fake has to go before a test can import
    // the real package. If nothing was imported earlier, the entry is removed rather than set to
    // None, because a None entry makes the next import fail.
    void TearDown() override {
        run(R"(
if _saved_exceptions is None:
    sys.modules.pop('tarnwick.exceptions', None)
else:
    sys.modules['tarnwick.exceptions'] = _saved_exceptions
)");
    }

    // repr of the recorded (class, args, kwargs), or "<type>: <text>" of a
    // mapping failure.
    std::string call_of(NativeError error) {
        // The parameter is taken by value, so moving from it leaves the caller's record whole; the
        // tests still read c.error.code afterwards.
        py::Ref exception = py::native_error_to_exception(std::move(error));
        EXPECT_TRUE(exception);
        // The dictionary serves as the locals of the expression, with e as its one entry. It takes
        // its own reference to the exception, apart from the one the Ref holds.
        PyObject* dict = PyDict_New();
        PyDict_SetItemString(dict, "e", exception.get());
        // Names are looked up in the locals first and then in the globals, which here are the
        // builtins: e comes from the dictionary, and repr, hasattr, type and str from the
        // builtins. An object without a call attribute was not built by a recording class, so its
        // type and text are shown instead.
        py::Ref repr = py::Ref::steal(PyRun_String(
            "repr(e.call) if hasattr(e, 'call') else type(e).__name__ + ': ' + str(e)", Py_eval_input,
            PyEval_GetBuiltins(), dict));
        Py_DECREF(dict);
        // If the evaluation raised, take_error turns the pending Python error into text and clears
        // it, so the comparison fails readably and the next case starts without a leftover error.
        return repr ? str_of(repr.get()) : take_error();
    }
};

// The message is always "boom", which is why the expected calls built from this helper show
// ('boom',) as their positional arguments. The given details replace whatever the record held.
NativeError with_details(ExceptionKind kind, const char* code, lib::ErrorDetails details) {
    auto error = lib::make_native_error(kind, code, "boom");
    error.details = std::move(details);
    return error;
}

TEST_F(RecordingExceptions, EveryKindCallsItsClassWithTheKeywordsOfItsKind) {
    struct Case {
        NativeError error;
        // Python's repr of the tuple (class name, positional arguments, keywords). Keywords print
        // in the order they were passed, so the text pins that order as well as the values.
        const char* call;
    };
    // Empty details give no context keyword at all, and details given as b, a are expected as a,
    // b. Resource limits and missing features carry no code. For a limit, observed_hex "ff" wins
    // over observed "3" and arrives as the integer 255, and "+7" arrives as 7. A profile error
    // turns issue_count "3" into the integer 3 and passes rule_ids as None when it is absent. The
    // feature error drops the detail "other".
    const Case cases[] = {
        {lib::native_invariant_error("broken"), "('InternalInvariantError', ('broken',), {'code': 'NATIVE_INVARIANT'})"},
        {with_details(ExceptionKind::BackendMismatchError, "X", {{"b", "2"}, {"a", "1"}}),
         "('BackendMismatchError', ('boom',), {'code': 'X', 'context': {'a': '1', 'b': '2'}})"},
        {with_details(ExceptionKind::BackendVersionError, "V", {}), "('BackendVersionError', ('boom',), {'code': 'V'})"},
        {with_details(ExceptionKind::DisposedReasonerError, "D", {}),
         "('DisposedReasonerError', ('boom',), {'code': 'D'})"},
        {with_details(ExceptionKind::ConcurrentMutationError, "C", {}),
         "('ConcurrentMutationError', ('boom',), {'code': 'C'})"},
        {with_details(ExceptionKind::ReasonerInterruptedError, "I", {{"phase", "p"}}),
         "('ReasonerInterruptedError', ('boom',), {'code': 'I', 'context': {'phase': 'p'}})"},
        {with_details(ExceptionKind::ReasonerTimeoutError, "T", {}), "('ReasonerTimeoutError', ('boom',), {'code': 'T'})"},
        {lib::resource_limit_error("over", "max_memory_bytes", 10, 5),
         "('ResourceLimitError', ('over',), {'limit': 'max_memory_bytes', 'observed': 10, 'allowed': 5})"},
        {with_details(ExceptionKind::ResourceLimitError, "R", {}), "('ResourceLimitError', ('boom',), {})"},
        {with_details(ExceptionKind::ResourceLimitError, "R", {{"observed_hex", "ff"}, {"observed", "3"}, {"allowed", "+7"}}),
         "('ResourceLimitError', ('boom',), {'observed': 255, 'allowed': 7})"},
        {with_details(ExceptionKind::OntologyProfileError, "OWL2DL_PROFILE_VIOLATION", {{"issue_count", "3"}, {"rule_ids", "A, B"}}),
         "('OntologyProfileError', ('boom',), {'code': 'OWL2DL_PROFILE_VIOLATION', 'context': {'issue_count': 3, "
         "'rule_ids': 'A, B'}})"},
        {with_details(ExceptionKind::OntologyProfileError, "P", {{"issue_count", "1"}}),
         "('OntologyProfileError', ('boom',), {'code': 'P', 'context': {'issue_count': 1, 'rule_ids': None}})"},
        {lib::unsupported_datatype_error("no", "http://x"),
         "('UnsupportedDatatypeError', ('no',), {'code': 'UNSUPPORTED_DATATYPE', 'context': {'datatype_iri': 'http://x'}})"},
        {with_details(ExceptionKind::InconsistentOntologyError, "N", {}),
         "('InconsistentOntologyError', ('boom',), {'code': 'N'})"},
        {lib::native_panic_error("native x panic was contained"),
         "('BackendPoisonedError', ('native x panic was contained',), {'code': 'NATIVE_PANIC'})"},
        {with_details(ExceptionKind::ReasonerStateError, "NATIVE_FORK", {}),
         "('ReasonerStateError', ('boom',), {'code': 'NATIVE_FORK'})"},
        {with_details(ExceptionKind::FeatureNotImplementedError, "F", {{"feature_id", "f1"}, {"other", "x"}}),
         "('FeatureNotImplementedError', ('boom',), {'feature_id': 'f1'})"},
    };
    // The error code is printed with a mismatch because it tells apart most rows of the table.
    for (const auto& c : cases) EXPECT_EQ(call_of(c.error), c.call) << c.error.code;
}

// A detail that cannot be converted must not escape as a pending Python error: the ValueError is
// folded into the text of a returned RuntimeError. That object has no call attribute, so call_of
// takes its second form.
TEST_F(RecordingExceptions, MalformedDetailsBecomeARuntimeErrorNamingTheCode) {
    struct Case {
        NativeError error;
        const char* text;
    };
    // A prefix such as in "0x1f" is refused, as are a minus sign and a trailing space, although
    // the table of good calls accepts "+7". 18446744073709551616 is 2^64, one more than an
    // unsigned 64-bit integer can hold. A profile error must have issue_count, while rule_ids may
    // be absent, and a feature error must have feature_id.
    const Case cases[] = {
        {with_details(ExceptionKind::ResourceLimitError, "R", {{"observed_hex", ""}}),
         "RuntimeError: native error mapping failed for R: ValueError: native resource error has a nonhexadecimal "
         "observed_hex value"},
        {with_details(ExceptionKind::ResourceLimitError, "R", {{"observed_hex", "0x1f"}}),
         "RuntimeError: native error mapping failed for R: ValueError: native resource error has a nonhexadecimal "
         "observed_hex value"},
        {with_details(ExceptionKind::ResourceLimitError, "R", {{"allowed", "-7"}}),
         "RuntimeError: native error mapping failed for R: ValueError: native resource error has a noninteger allowed value"},
        {with_details(ExceptionKind::ResourceLimitError, "R", {{"allowed", "7 "}}),
         "RuntimeError: native error mapping failed for R: ValueError: native resource error has a noninteger allowed value"},
        {with_details(ExceptionKind::ResourceLimitError, "R", {{"observed", "18446744073709551616"}}),
         "RuntimeError: native error mapping failed for R: ValueError: native resource error has a noninteger observed "
         "value"},
        {with_details(ExceptionKind::OntologyProfileError, "P", {}),
         "RuntimeError: native error mapping failed for P: ValueError: native profile error lacks issue_count"},
        {with_details(ExceptionKind::OntologyProfileError, "P", {{"issue_count", "x"}}),
         "RuntimeError: native error mapping failed for P: ValueError: native profile error has a noninteger issue_count"},
        {with_details(ExceptionKind::FeatureNotImplementedError, "F", {}),
         "RuntimeError: native error mapping failed for F: ValueError: native feature error lacks feature_id"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_of(c.error), c.text) << c.error.code;
}

TEST_F(RecordingExceptions, AMissingModuleOrClassOrARaisingConstructorIsFolded) {
    // A None entry in sys.modules makes Python's import raise ModuleNotFoundError without
    // searching the path, so the real package is not found even though its sources are importable.
    run("sys.modules['tarnwick.exceptions'] = None\n");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // rest of the text is Python's own wording, which may differ between its versions.
    EXPECT_EQ(call_of(lib::native_invariant_error("x")).rfind(
                  "RuntimeError: native error mapping failed for NATIVE_INVARIANT: ModuleNotFoundError: ", 0),
              0u);
    // Now the import succeeds but the module is empty, so the failure moves on to the lookup of
    // the class.
    run("sys.modules['tarnwick.exceptions'] = types.ModuleType('tarnwick.exceptions')\n");
    EXPECT_EQ(call_of(lib::native_invariant_error("x")).rfind(
                  "RuntimeError: native error mapping failed for NATIVE_INVARIANT: AttributeError: ", 0),
              0u);
    // The fake from SetUp goes back in with one class replaced. SetUp builds a new fake for each
    // test, so the raising class does not reach other tests.
    run(R"(
class _Raising(Exception):
    def __init__(self, *a, **k):
        raise KeyError('nope')
_fake.InternalInvariantError = _Raising
sys.modules['tarnwick.exceptions'] = _fake
)");
    // The whole text can be compared here, since the message comes from this test. The quotes
    // belong to it: str() of a KeyError shows the repr of its key.
    EXPECT_EQ(call_of(lib::native_invariant_error("x")),
              "RuntimeError: native error mapping failed for NATIVE_INVARIANT: KeyError: 'nope'");
}

// Without the fixture, the import finds the real package, which depends on TearDown having removed
// the fake.
TEST(PackageExceptions, EveryKindBuildsTheRealClassWithItsAttributes) {
    // Walking the integers from zero up to the count reaches each kind only while the enumerators
    // stay contiguous and start at zero.
    for (int kind = 0; kind < lib::kExceptionKindCount; ++kind) {
        auto error = lib::make_native_error(static_cast<ExceptionKind>(kind), "CODE", "message text");
        // One set of details meets the needs of all kinds at once: a profile error would fail
        // without issue_count, and a feature error without feature_id.
        error.details = {{"issue_count", "2"}, {"rule_ids", "R1"}, {"feature_id", "feat"}, {"limit", "max_x"},
                         {"observed", "9"}, {"allowed", "8"}};
        py::Ref exception = py::native_error_to_exception(std::move(error));
        ASSERT_TRUE(exception);
        // The temporary Ref lives until the end of the full expression, so the borrowed pointer
        // from get() is still valid while str_of reads it.
        std::string type = str_of(py::Ref::steal(PyObject_GetAttrString(
                                      reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), "__name__"))
                                      .get());
        EXPECT_EQ(type, lib::exception_class_name(static_cast<ExceptionKind>(kind)));
        // A missing attribute yields the text of its AttributeError, so the comparison shows what
        // went wrong and no Python error stays pending.
        auto attr = [&](const char* name) {
            py::Ref value = py::Ref::steal(PyObject_GetAttrString(exception.get(), name));
            if (!value) return take_error();
            return str_of(value.get());
        };
        EXPECT_EQ(attr("message"), "message text");
        if (static_cast<ExceptionKind>(kind) != ExceptionKind::ResourceLimitError) {
            EXPECT_EQ(str_of(exception.get()), "message text");
        }
        switch (static_cast<ExceptionKind>(kind)) {
            case ExceptionKind::ResourceLimitError:
                // A limit error's text adds the limit, its figures and what raises it.
                EXPECT_EQ(str_of(exception.get()), "message text: limit max_x (reached 9, allowed 8); the core fixes "
                                                   "this limit; no configuration field raises it");
                EXPECT_EQ(attr("limit"), "max_x");
                // str() gives "9" for the number and for the string alike; that the value is an
                // integer is pinned by the recording tests.
                EXPECT_EQ(attr("observed"), "9");
                EXPECT_EQ(attr("allowed"), "8");
                break;
            case ExceptionKind::OntologyProfileError:
                EXPECT_EQ(attr("code"), "CODE");
                EXPECT_EQ(attr("issue_count"), "2");
                EXPECT_EQ(attr("rule_ids"), "R1");
                break;
            case ExceptionKind::FeatureNotImplementedError:
                EXPECT_EQ(attr("feature_id"), "feat");
                break;
            default:
                // The remaining kinds keep all details in context as strings, so issue_count stays
                // '2' in quotes here. The keys are expected in alphabetical order, not in the
                // order given above.
                EXPECT_EQ(attr("code"), "CODE");
                EXPECT_EQ(attr("context"),
                          "{'allowed': '8', 'feature_id': 'feat', 'issue_count': '2', 'limit': 'max_x', "
                          "'observed': '9', 'rule_ids': 'R1'}");
        }
    }
}

}  // namespace exceptions_test
}  // namespace tarnwick::testing
