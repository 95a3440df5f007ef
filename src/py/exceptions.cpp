// Keyword arguments depend on the exception kind: resource limits carry
// numbers, profile errors a fixed context, unimplemented features an id, and
// everything else the code and its details. Any failure on the way is folded
// into one RuntimeError that keeps the error's code.
#include "py/exceptions.hpp"

#include "common/checked.hpp"

namespace tarnwick::py {

using lib::exception_class_name;
using lib::ExceptionKind;

namespace {

// Builds a Python exception from a NativeError and makes it the pending error. The class is looked
// up by the error's kind, fill_keywords copies the details into a keyword dict, and the class is
// called with the message and that dict. A step can fail in two ways: a C API call leaves a Python
// error pending, or the details themselves do not fit and a MappingFailure text is filled in.
// mapping_failed handles both, so no step may clear a pending error before it runs. A null Ref
// means failure throughout.
Ref text_object(std::string_view text) {
    return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// A mapping failure that is not a Python error yet.
struct MappingFailure {
    std::string message;
};

// The pointer refers into error.details and is valid only while that map is unchanged. Null means
// the key is missing, which differs from a key with empty text.
const std::string* find_detail(const NativeError& error, const char* key) {
    auto found = error.details.find(key);
    return found == error.details.end() ? nullptr : &found->second;
}

// A null value means that creating it failed, so callers can pass a fresh object straight in and
// the error it left pending is kept.
bool set_item(PyObject* dict, const char* key, const Ref& value) {
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

Ref u64_object(uint64_t value) { return Ref::steal(PyLong_FromUnsignedLongLong(value)); }

// This is stricter than Python's int with base 16, which would also take "0x1f", "1_f", a sign or
// surrounding blanks.
bool is_hex_text(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Fills the keyword dict; returns false with either a Python error set or
// `failure` filled.
bool fill_keywords(const NativeError& error, PyObject* kwargs, std::optional<MappingFailure>& failure) {
    switch (error.kind) {
        case ExceptionKind::ResourceLimitError: {
            if (auto limit = find_detail(error, "limit"))
                if (!set_item(kwargs, "limit", text_object(*limit))) return false;
            // The hexadecimal form wins over the decimal one and can carry numbers beyond 64 bits:
            // "10000000000000000" is 18446744073709551616, one more than parse_u64_decimal could
            // return.
            if (auto hex = find_detail(error, "observed_hex")) {
                if (!is_hex_text(*hex)) {
                    failure = MappingFailure{"native resource error has a nonhexadecimal observed_hex value"};
                    return false;
                }
                Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
                if (!builtins) return false;
                Ref int_type = Ref::steal(PyObject_GetAttrString(builtins.get(), "int"));
                if (!int_type) return false;
                // Python's own int does the conversion, so the length is not limited to a machine
                // word; "1f" gives 31. A failed call gives null, which set_item reports.
                Ref value = Ref::steal(PyObject_CallFunction(int_type.get(), "s#i", hex->data(),
                                                             static_cast<Py_ssize_t>(hex->size()), 16));
                if (!set_item(kwargs, "observed", value)) return false;
            } else if (auto observed = find_detail(error, "observed")) {
                auto number = common::parse_u64_decimal(*observed);
                if (!number) {
                    failure = MappingFailure{"native resource error has a noninteger observed value"};
                    return false;
                }
                if (!set_item(kwargs, "observed", u64_object(*number))) return false;
            }
            if (auto allowed = find_detail(error, "allowed")) {
                auto number = common::parse_u64_decimal(*allowed);
                if (!number) {
                    failure = MappingFailure{"native resource error has a noninteger allowed value"};
                    return false;
                }
                if (!set_item(kwargs, "allowed", u64_object(*number))) return false;
            }
            return true;
        }
        case ExceptionKind::OntologyProfileError: {
            auto count_text = find_detail(error, "issue_count");
            // The count is mandatory here, whereas a resource error simply leaves out the keywords
            // whose details are missing.
            if (!count_text) {
                failure = MappingFailure{"native profile error lacks issue_count"};
                return false;
            }
            auto count = common::parse_u64_decimal(*count_text);
            if (!count) {
                failure = MappingFailure{"native profile error has a noninteger issue_count"};
                return false;
            }
            Ref context = Ref::steal(PyDict_New());
            if (!context || !set_item(context.get(), "issue_count", u64_object(*count))) return false;
            auto rule_ids = find_detail(error, "rule_ids");
            // The rule_ids key is present even without such a detail, with None as its value.
            if (!set_item(context.get(), "rule_ids", rule_ids ? text_object(*rule_ids) : Ref::borrow(Py_None)))
                return false;
            return set_item(kwargs, "code", text_object(error.code)) && set_item(kwargs, "context", context);
        }
        case ExceptionKind::FeatureNotImplementedError: {
            auto feature = find_detail(error, "feature_id");
            if (!feature) {
                failure = MappingFailure{"native feature error lacks feature_id"};
                return false;
            }
            return set_item(kwargs, "feature_id", text_object(*feature));
        }
        default: {
            if (!set_item(kwargs, "code", text_object(error.code))) return false;
            // With no details the context keyword is left out altogether, not passed as an empty
            // dict.
            if (error.details.empty()) return true;
            Ref context = Ref::steal(PyDict_New());
            if (!context) return false;
            for (const auto& [key, value] : error.details)
                if (!set_item(context.get(), key.c_str(), text_object(value))) return false;
            return set_item(kwargs, "context", context);
        }
    }
}

// "<qualname>: <str>" of an exception object.
std::string describe_exception(PyObject* exception) {
    std::string out = "Exception";
    Ref qualname = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception)), "__qualname__"));
    if (qualname) {
        if (auto text = utf8_of(qualname.get())) out = *text;
    }
    // A failed name lookup keeps the default "Exception". Its error must be cleared before str()
    // runs, since Python code should not be called with an error pending.
    PyErr_Clear();
    out += ": ";
    Ref text = Ref::steal(PyObject_Str(exception));
    std::optional<std::string> utf8;
    if (text) utf8 = utf8_of(text.get());
    if (utf8) {
        out += *utf8;
    } else {
        PyErr_Clear();
        out += "<exception str() failed>";
    }
    return out;
}

// When mapping a native error to its exception fails, the pending Python
// error (or a ValueError built from `failure`) becomes the cause of a
// RuntimeError that names the code.
Ref mapping_failed(const NativeError& error, const std::optional<MappingFailure>& failure) {
    Ref cause;
    if (failure) {
        PyErr_Clear();
        cause = Ref::steal(PyObject_CallFunction(PyExc_ValueError, "s#", failure->message.data(),
                                                 static_cast<Py_ssize_t>(failure->message.size())));
    } else {
        // Fetching clears the pending error and hands over three references: type and traceback
        // are released below, and cause takes over value. Normalizing is needed because value may
        // not be an exception instance yet, and the traceback has to be attached by hand.
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        if (value && traceback) PyException_SetTraceback(value, traceback);
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        cause = Ref::steal(value);
    }
    PyErr_Clear();
    std::string text = "native error mapping failed for ";
    text += error.code;
    text += ": ";
    // A missing issue_count, for example, ends the text with "ValueError: native profile error
    // lacks issue_count".
    text += cause ? describe_exception(cause.get()) : std::string("Exception: <exception str() failed>");
    Ref runtime = Ref::steal(
        PyObject_CallFunction(PyExc_RuntimeError, "s#", text.data(), static_cast<Py_ssize_t>(text.size())));
    // PyException_SetCause steals the reference, hence the release. The cause is already described
    // in the text by then, so it is no longer needed here.
    if (runtime && cause) PyException_SetCause(runtime.get(), cause.release());
    return runtime;
}

}  // namespace

Ref native_error_to_exception(NativeError error) {
    // This stays empty unless fill_keywords rejects a detail, and that tells mapping_failed to use
    // the pending Python error instead.
    std::optional<MappingFailure> failure;
    Ref module = Ref::steal(PyImport_ImportModule("tarnwick.exceptions"));
    if (!module) return mapping_failed(error, failure);
    Ref cls = Ref::steal(PyObject_GetAttrString(module.get(), exception_class_name(error.kind)));
    if (!cls) return mapping_failed(error, failure);
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return mapping_failed(error, failure);
    if (!fill_keywords(error, kwargs.get(), failure)) return mapping_failed(error, failure);
    Ref message = text_object(error.message);
    if (!message) return mapping_failed(error, failure);
    Ref args = Ref::steal(PyTuple_Pack(1, message.get()));
    if (!args) return mapping_failed(error, failure);
    // If the class does not accept these keywords, the call raises, and that error becomes the
    // cause of the RuntimeError.
    Ref exception = Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get()));
    if (!exception) return mapping_failed(error, failure);
    return exception;
}

// The result is null on both paths, so a caller can return this call directly as its own failure.
PyObject* raise_native(NativeError error) {
    Ref exception = native_error_to_exception(std::move(error));
    if (!exception) return nullptr;  // the interpreter could not even build a RuntimeError
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
    if (PyExceptionInstance_Check(exception.get())) {
        PyErr_SetObject(type, exception.get());
    } else {
        // A class of the exception module returned something that is not an
        // exception instance; raising it is the interpreter's TypeError.
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    return nullptr;
}

}  // namespace tarnwick::py
