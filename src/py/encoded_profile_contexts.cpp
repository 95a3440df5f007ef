/*
 * Turns two untyped Python tuples into C++ rows that own their text and digests. Both decoders
 * take the same path: check the outer tuple and its version, bound the row count, charge a fixed
 * size per row to a running byte total, reserve, then copy the rows while charging their text to
 * that same total. Ordering is checked once the copied entries are in place, and the first failed
 * step ends the decode, so a caller gets the whole result or an error. The callback is run between
 * steps and can stop the work by returning a failure.
 */
#include "py/encoded_profile_contexts.hpp"

#include <cstring>
#include <string>

#include "common/limit_defaults.hpp"
#include "encoded/symbols/entity_symbols.hpp"
#include "py/readers.hpp"

namespace tarnwick::py {

using lib::encoded_resource_limit_error;
using lib::encoded_view_invalid_native_error;
using lib::native_error_from_encoded;
using lib::NativeError;

namespace {

using encoded::profile::contexts::kIdentityDocumentBytes;
using encoded::profile::contexts::kOriginRowBytes;
using encoded::profile::contexts::kOwnedTextBytes;
using encoded::profile::contexts::OntologyIdentityDocument;
using encoded::profile::contexts::OriginRow;

// Compared with a strict greater-than, so exactly this many rows still pass. The check comes
// before the size multiplication and the reserve, so an oversized tuple is refused before memory
// is set aside for it.
constexpr uint64_t kContextRowLimit = 10000000;
// Applies to the total of one decode call. The two contexts keep separate totals, so each may use
// the full amount.
constexpr uint64_t kContextByteLimit = common::kInputDocumentBytes;

// For malformed input: wrong type, field count, version, text or order, and also size arithmetic
// that overflows.
common::Failure<NativeError> invalid(const std::string& message) {
    return common::fail(encoded_view_invalid_native_error(message));
}
// For input that is too large rather than malformed, and for a reserve that fails. Keep the two
// helpers apart, since they build different native errors.
common::Failure<NativeError> limit(const std::string& message) {
    return common::fail(native_error_from_encoded(encoded_resource_limit_error(message)));
}

// An exact tuple of `fields` items (`fields` 0: any length).
NativeStatus expect_tuple(PyObject* object, std::string_view what, std::string_view verb, Py_ssize_t fields) {
    // The exact check refuses subclasses too, so a namedtuple instance with the right fields does
    // not pass.
    if (!PyTuple_CheckExact(object)) return invalid(std::string(what) + " " + std::string(verb) + " not an exact tuple");
    if (!PyTuple_Check(object)) return invalid(std::string(what) + " changed type");
    if (fields > 0 && PyTuple_Size(object) != fields) return invalid(std::string(what) + " has the wrong field count");
    return {};
}

// Item 0 of a context: the format version, exactly the int 1.
NativeStatus expect_version(PyObject* object, std::string_view what) {
    const std::string head = std::string(what) + " version ";
    // Since bool is a subclass of int, the exact check refuses True even though it equals 1.
    if (!PyLong_CheckExact(object)) return invalid(head + "is not an exact integer");
    int overflow = 0;
    // An int too large for long long, such as 2**70, raises nothing here: it sets overflow and
    // returns -1, and the range test below then refuses it.
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    // -1 is also a legal converted value, so only a pending exception marks a failure. It is
    // cleared because the result is reported as a native error, not as a Python exception.
    if (value == -1 && PyErr_Occurred()) PyErr_Clear();
    // Range comes before support: -1 and 70000 are reported as exceeding u16, while 0 and 2 pass
    // here and are reported as unsupported.
    if (overflow != 0 || value < 0 || value > 65535) return invalid(head + "exceeds u16");
    if (value != 1) return invalid(head + "is unsupported");
    return {};
}

// The UTF-8 text of an exact str; empty result with `error` set on failure.
NativeResult<std::string> exact_text(PyObject* object, const std::string& head, const char* changed) {
    if (!PyUnicode_CheckExact(object)) return invalid(head + " is not an exact string");
    if (!PyUnicode_Check(object)) return invalid(changed);
    Py_ssize_t size = 0;
    // The buffer belongs to the str object and lives only as long as it does, which is why the
    // text is copied on return. A str holding a lone surrogate has no UTF-8 form and gives null.
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return invalid(head + " is not UTF-8");
    }
    if (size == 0) return invalid(head + " is empty");
    // Built from the pointer and the size, so a NUL character inside the text is kept instead of
    // cutting it short.
    return std::string(data, static_cast<size_t>(size));
}

// Overflow is tested first because a wrapped sum could look small and slip under the limit. The
// total is changed even when the call fails, so it must not be used after an error.
NativeStatus add_bytes(uint64_t& total, uint64_t n, const char* overflow, const char* over_limit) {
    if (__builtin_add_overflow(total, n, &total)) return invalid(overflow);
    if (total > kContextByteLimit) return limit(over_limit);
    return {};
}

// Adds the text's length in bytes to the caller's total, so the limit covers all strings of the
// context together and not each one alone.
NativeResult<std::string> read_identity_string(PyObject* object, std::string_view label, uint64_t& total) {
    const std::string head = "encoded profile ontology identity " + std::string(label);
    TW_TRY_ASSIGN(std::string text, exact_text(object, head, "encoded profile ontology identity string changed"));
    TW_TRY_STATUS(add_bytes(total, text.size(), "encoded profile ontology identity byte count overflowed",
                            "encoded profile ontology identity context exceeds its byte limit"));
    return text;
}

// None means the IRI is absent and costs nothing in the total. An empty str is not the same as
// None: it is refused as empty.
NativeResult<std::optional<std::string>> read_identity_iri(PyObject* object, std::string_view label, uint64_t& total) {
    if (object == Py_None) return std::optional<std::string>();
    TW_TRY_ASSIGN(std::string text, read_identity_string(object, label, total));
    if (!common::is_valid_utf8(text))
        return invalid("encoded profile ontology identity " + std::string(label) + " is not UTF-8");
    if (!encoded::symbols::check_entity_iri_contract(text).ok())
        return invalid("encoded profile ontology identity " + std::string(label) +
                       " violates the core model IRI contract");
    return std::optional<std::string>(std::move(text));
}

// Turns the two exceptions reserve can throw into a limit error: bad_alloc when memory runs out,
// length_error when n is above the vector's max_size. With n reserved, the n later push_back calls
// do not reallocate the vector.
template <class Row>
NativeStatus reserve_rows(std::vector<Row>& rows, uint64_t n, const char* failure) {
    try {
        rows.reserve(n);
    } catch (const std::bad_alloc&) {
        return limit(failure);
    } catch (const std::length_error&) {
        return limit(failure);
    }
    return {};
}

}  // namespace

NativeResult<std::vector<OntologyIdentityDocument>> decode_ontology_identity_context(PyObject* argument,
                                                                                     const ContextPoint& point,
                                                                                     bool required) {
    std::vector<OntologyIdentityDocument> documents;
    if (!required && (argument == nullptr || argument == Py_None)) return documents;
    TW_TRY_STATUS(point("profile-ontology-identity-context-preflight"));
    TW_TRY_STATUS(expect_tuple(argument, "encoded profile ontology identity context", "is", 2));
    TW_TRY_ASSIGN(Ref version, get_slice_item(argument, 0, "ontology identity context version"));
    TW_TRY_STATUS(expect_version(version.get(), "encoded profile ontology identity context"));
    TW_TRY_ASSIGN(Ref items, get_slice_item(argument, 1, "ontology identity documents"));
    TW_TRY_STATUS(expect_tuple(items.get(), "encoded profile ontology identity documents", "are", 0));
    const uint64_t n = static_cast<uint64_t>(PyTuple_Size(items.get()));
    // At least one document is needed here, unlike the origin context, where an empty row tuple is
    // accepted.
    if (n == 0) return invalid("encoded profile ontology identity context has no documents");
    if (n > kContextRowLimit) return limit("encoded profile ontology identity context exceeds its document limit");
    uint64_t total = 0;
    // The total starts with the fixed cost of all documents and text is added on top. Three
    // documents start at 3 * kIdentityDocumentBytes, and texts of 5 and 20 bytes then add 25.
    if (__builtin_mul_overflow(n, kIdentityDocumentBytes, &total))
        return invalid("encoded profile ontology identity row size overflowed");
    if (total > kContextByteLimit) return limit("encoded profile ontology identity context exceeds its byte limit");
    TW_TRY_STATUS(reserve_rows(documents, n, "encoded profile ontology identity row allocation failed"));
    for (uint64_t i = 0; i < n; ++i) {
        // Runs once per document, so the caller can stop a long decode midway. Three documents
        // pass five points: preflight, three of these, and complete.
        TW_TRY_STATUS(point("profile-ontology-identity-context-document"));
        TW_TRY_ASSIGN(Ref item, get_slice_item(items.get(), static_cast<Py_ssize_t>(i), "ontology identity document"));
        TW_TRY_STATUS(expect_tuple(item.get(), "encoded profile ontology identity document", "is", 3));
        TW_TRY_ASSIGN(Ref key, get_slice_item(item.get(), 0, "ontology identity document key"));
        TW_TRY_ASSIGN(Ref ontology, get_slice_item(item.get(), 1, "ontology identity ontology IRI"));
        TW_TRY_ASSIGN(Ref version_iri, get_slice_item(item.get(), 2, "ontology identity version IRI"));
        OntologyIdentityDocument document;
        TW_TRY_ASSIGN(document.document_key, read_identity_string(key.get(), "document key", total));
        TW_TRY_ASSIGN(document.ontology_iri, read_identity_iri(ontology.get(), "ontology IRI", total));
        TW_TRY_ASSIGN(document.version_iri, read_identity_iri(version_iri.get(), "version IRI", total));
        // An ontology IRI alone, or neither IRI, is accepted; only a version IRI without an
        // ontology IRI is refused.
        if (document.version_iri && !document.ontology_iri)
            return invalid("encoded profile ontology identity version IRI has no ontology IRI");
        documents.push_back(std::move(document));
    }
    // One strict comparison of neighbours proves both order and uniqueness: keys a, b, b fail at i
    // = 2. A single document passes without a comparison.
    for (size_t i = 1; i < documents.size(); ++i)
        if (!(documents[i - 1].document_key < documents[i].document_key))
            return invalid("encoded profile ontology identity documents are not ordered by unique document key");
    // Reached only after every check has passed, yet a failure returned here still discards the
    // decoded documents.
    TW_TRY_STATUS(point("profile-ontology-identity-context-complete"));
    return documents;
}

NativeResult<std::optional<std::vector<OriginRow>>> decode_origin_context(PyObject* argument,
                                                                          const ContextPoint& point) {
    using Rows = std::optional<std::vector<OriginRow>>;
    if (argument == nullptr || argument == Py_None) return Rows();
    TW_TRY_STATUS(point("profile-origin-context-preflight"));
    TW_TRY_STATUS(expect_tuple(argument, "encoded profile origin context", "is", 2));
    TW_TRY_ASSIGN(Ref version, get_slice_item(argument, 0, "profile origin context version"));
    TW_TRY_STATUS(expect_version(version.get(), "encoded profile origin context"));
    TW_TRY_ASSIGN(Ref items, get_slice_item(argument, 1, "profile origin rows"));
    TW_TRY_STATUS(expect_tuple(items.get(), "encoded profile origin rows", "are", 0));
    const uint64_t n = static_cast<uint64_t>(PyTuple_Size(items.get()));
    // Zero rows pass: the total stays 0, the loops are skipped, and the result is a present but
    // empty vector.
    if (n > kContextRowLimit) return limit("encoded profile origin context exceeds its row limit");
    uint64_t total = 0;
    if (__builtin_mul_overflow(n, kOriginRowBytes, &total)) return invalid("encoded profile origin row size overflowed");
    if (total > kContextByteLimit) return limit("encoded profile origin context exceeds its byte limit");
    std::vector<OriginRow> rows;
    TW_TRY_STATUS(reserve_rows(rows, n, "encoded profile origin row allocation failed"));
    for (uint64_t i = 0; i < n; ++i) {
        TW_TRY_STATUS(point("profile-origin-context-row"));
        TW_TRY_ASSIGN(Ref item, get_slice_item(items.get(), static_cast<Py_ssize_t>(i), "profile origin row"));
        TW_TRY_STATUS(expect_tuple(item.get(), "encoded profile origin row", "is", 2));
        TW_TRY_ASSIGN(Ref provenance, get_slice_item(item.get(), 0, "profile origin provenance"));
        if (!PyBytes_CheckExact(provenance.get())) return invalid("encoded profile origin provenance is not exact bytes");
        if (!PyBytes_Check(provenance.get())) return invalid("encoded profile origin provenance changed type");
        // The copy below always reads 32 bytes, so this length check must stay ahead of it; a
        // shorter object would be read past its end.
        if (PyBytes_Size(provenance.get()) != 32) return invalid("encoded profile origin provenance is not bytes32");
        OriginRow row;
        std::memcpy(row.provenance.data(), PyBytes_AsString(provenance.get()), 32);
        TW_TRY_ASSIGN(Ref keys, get_slice_item(item.get(), 1, "profile origin document keys"));
        TW_TRY_STATUS(expect_tuple(keys.get(), "encoded profile origin document keys", "are", 0));
        const uint64_t k = static_cast<uint64_t>(PyTuple_Size(keys.get()));
        if (k == 0) return invalid("encoded profile origin row has no document keys");
        uint64_t key_bytes = 0;
        // The keys' fixed cost is charged before their vector is reserved. The key count has no
        // limit of its own, so this byte charge is what bounds it. Two rows with 3 and 1 keys cost
        // 2 * kOriginRowBytes + 4 * kOwnedTextBytes plus the text.
        if (__builtin_mul_overflow(k, kOwnedTextBytes, &key_bytes))
            return invalid("encoded profile origin document-key size overflowed");
        if (__builtin_add_overflow(total, key_bytes, &total)) return invalid("encoded profile origin ownership overflowed");
        if (total > kContextByteLimit) return limit("encoded profile origin context exceeds its byte limit");
        TW_TRY_STATUS(reserve_rows(row.document_keys, k, "encoded profile origin document-key allocation failed"));
        for (uint64_t j = 0; j < k; ++j) {
            // Runs once per key, inside the point per row. Two rows with 3 and 1 keys pass eight
            // points: preflight, two rows, four keys, and complete.
            TW_TRY_STATUS(point("profile-origin-context-document"));
            TW_TRY_ASSIGN(Ref key, get_slice_item(keys.get(), static_cast<Py_ssize_t>(j), "profile origin document key"));
            TW_TRY_ASSIGN(std::string text, exact_text(key.get(), "encoded profile origin document key",
                                                       "encoded profile origin document key changed type"));
            TW_TRY_STATUS(add_bytes(total, text.size(), "encoded profile origin byte count overflowed",
                                    "encoded profile origin context exceeds its byte limit"));
            row.document_keys.push_back(std::move(text));
        }
        // Order and uniqueness hold within one row only, so the same document key may appear under
        // several provenances. The comparison goes by bytes, so "B" sorts before "a".
        for (size_t j = 1; j < row.document_keys.size(); ++j)
            if (!(row.document_keys[j - 1] < row.document_keys[j]))
                return invalid("encoded profile origin document keys are not sorted unique");
        rows.push_back(std::move(row));
    }
    // A repeated provenance is refused, not merged, so all document keys of one digest must arrive
    // in a single row. Starting at 1 also keeps the empty case free of any index below zero.
    for (size_t i = 1; i < rows.size(); ++i)
        if (!(rows[i - 1].provenance < rows[i].provenance))
            return invalid("encoded profile origin rows are not sorted by unique provenance");
    TW_TRY_STATUS(point("profile-origin-context-complete"));
    return Rows(std::move(rows));
}

}  // namespace tarnwick::py
