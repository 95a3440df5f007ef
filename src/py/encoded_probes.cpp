// The probes hold the interpreter lock for the whole call: the item view reads
// every column element through the interpreter. Everything after argument
// extraction, the argument readers included, runs inside one panic
// containment whose message names the probe; converting the outcome to a
// Python object happens outside it, so a contained panic can never be
// half-raised.
//
// Each probe runs only the stages its result depends on, each with a fresh
// budget at the full limits (the stages' defaults are the probes' limits).
#include "py/encoded_probes.hpp"

#include <array>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/slices/document_role_model.hpp"
#include "encoded/slices/document_role_stages.hpp"
#include "encoded/slices/named_class_manifest.hpp"
#include "encoded/slices/role_manifests.hpp"
#include "encoded/slices/slice_program.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded/symbols/manifest.hpp"
#include "lib/panic.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_named_class_driver_item_view.hpp"
#include "py/encoded_probe_readers.hpp"
#include "py/encoded_roles_item_view.hpp"
#include "py/exceptions.hpp"
#include "py/readers.hpp"

namespace tarnwick::py {

using lib::contain_panic;
using lib::native_error_from_encoded;
using lib::NativeStatus;
using lib::Panic;

namespace {

namespace roles = encoded::roles;
namespace slices = encoded::slices;
using ItemDocument = encoded::EncodedView<ItemView>;

// The column limits every single-document probe validates under: the defaults.
constexpr encoded::EncodedViewLimits kProbeViewLimits{};

// The symbol-extraction limits of the single-document probes.
constexpr encoded::symbols::SymbolExtractionLimits kProbeSymbolLimits{
    .source_entity_limit = common::kSourceEntities,
    .owned_byte_limit = common::kStageOwnedBytes,
    .work_limit = common::kStageWork,
    .manifest_byte_limit = common::kManifestBytes,
};

constexpr size_t kColumns = encoded::kColumnCount;

// The order is load-bearing: argument i lands in slot i, and read_encoded_columns labels object i
// with the i-th entry of kColumnNames. A name moved here without the same move there would feed
// one column's bytes to another.
#define TW_COLUMN_PARAMS                                                                                   \
    {"root_kinds", true, true}, {"root_ids", true, true}, {"node_tags", true, true},                     \
        {"node_field_offsets", true, true}, {"field_kinds", true, true}, {"field_values", true, true},   \
        {"field_lengths", true, true}, {"item_kinds", true, true}, {"item_values", true, true},          \
        {"item_lengths", true, true}, {"scalar_bytes", true, true}

// The eleven columns, keyword-only and required, in column order, after the
// probe's own leading arguments.
constexpr Param kColumnParams[] = {TW_COLUMN_PARAMS};
// The two leading parameters take slots 0 and 1, so the columns start at slot 2;
// validate_encoded_selection uses these positions directly.
constexpr Param kSelectionParams[] = {{"posting_mode", true, true}, {"postings", true, true}, TW_COLUMN_PARAMS};
// Two leading parameters is the largest number run_probe has room for; a third would need a larger
// slot array there.
constexpr Param kAcceptParams[] = {{"target_role_id", true, true}, {"word_role_ids", true, true}, TW_COLUMN_PARAMS};
// One leading parameter, so the columns occupy slots 1 to 11.
constexpr Param kFingerprintParams[] = {{"logical_fingerprint", true, true}, TW_COLUMN_PARAMS};
#undef TW_COLUMN_PARAMS
// This catches a column added or dropped in the macro, but compares only the count, not the names
// or their order.
static_assert(std::size(kColumnParams) == kColumns);

// Stands for success without a result and becomes None. The three alternatives are told apart by
// type in run_probe, so a new kind of result needs both an alternative here and a branch there.
struct NoValue {};
using Outcome = std::variant<NoValue, std::string, bool>;

// Moves a stage's value or error out of its encoded result into a native one, so that the TW_TRY
// macros can return the error straight from a native function. The argument is consumed and must
// not be read afterwards.
template <class T>
NativeResult<T> native(lib::EncodedResult<T>&& result) {
    if (!result.ok()) return common::fail(native_error_from_encoded(std::move(result).error()));
    return std::move(result).value();
}

// Expects exactly eleven objects, since the copy below fills a fixed array of that size. The
// returned view reads through borrowed handles, so it may be used only while the probe's arguments
// are alive, which holds for the duration of the call.
NativeResult<ItemDocument> validated_document(std::span<PyObject* const> objects) {
    std::array<PyObject*, kColumns> columns{};
    std::copy(objects.begin(), objects.end(), columns.begin());
    // The objects are checked as memory views before any of their contents are validated, so a
    // column of the wrong type is reported ahead of a malformed one.
    TW_TRY_ASSIGN(auto read, read_encoded_columns(columns));
    return native(validate_encoded_columns_py_items(read, kProbeViewLimits));
}

// Seeds every later stage with the symbols of the whole document, in contrast to the selection
// probe, which extracts from chosen roots.
NativeResult<encoded::symbols::EntitySeed> document_symbols(const ItemDocument& view) {
    auto seed = encoded::symbols::extract_document_symbols<ItemView>(view, kProbeSymbolLimits);
    // The extraction has its own error type with its own conversion, so native() does not apply
    // here.
    if (!seed.ok()) return common::fail(std::move(seed).error().to_native());
    return std::move(seed).value();
}

// The named-class program of the whole document, as a slice of its own
// would compile it: no anonymous-scope maps.
NativeResult<encoded::named_classes::emission::NamedClassProgram> document_named_classes(
    const ItemDocument& view, const encoded::symbols::EntitySeed& seed, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, const encoded::named_classes::DefinitionNamespace& ns) {
    // This vector stays a named local until the compile below has returned, because the context is
    // built from it.
    TW_TRY_ASSIGN(std::vector<uint32_t> semantic, slices::slice_program_detail::semantic_entity_ids(seed));
    // The context holds a pointer to the seed, so the seed must outlive it; here the caller's
    // reference guarantees that.
    const encoded::named_classes::SliceSymbolContext context{&seed, semantic, seed.reachability_marks};
    // The first empty braces are the missing scope maps and the last ones select the default
    // limits. The simple role inclusions, the driver's final parameter, are not passed and fall to
    // its default.
    return native(
        encoded::named_classes::driver::compile_named_classes<ItemView>(view, context, objects, data, {}, ns, {}));
}

// Every single-document stage, from symbols to the named classes; the
// results are dropped.
NativeStatus validate_document(const ItemDocument& view, const encoded::symbols::EntitySeed& seed) {
    // The two signatures come first because each later stage takes at least one of them. From here
    // on the first error returns at once, so the order of the stages also decides which error a
    // document with several faults reports.
    TW_TRY_ASSIGN(roles::ObjectRoleSignature objects, native(roles::compile_object_role_symbols(seed)));
    TW_TRY_ASSIGN(roles::DataPropertySignature data, native(roles::compile_data_property_symbols(seed)));
    TW_TRY_ASSIGN(roles::DataPropertyInclusions inclusions,
                  native(roles::compile_data_property_inclusions<ItemView>(view, seed, data)));
    // No later stage reads the data hierarchy; it is compiled only so that its errors are found.
    TW_TRY_STATUS(native(roles::compile_data_property_hierarchy(data, inclusions.data_inclusions)));
    TW_TRY_ASSIGN(roles::SimpleRoleInclusions simple,
                  native(roles::compile_simple_role_inclusions<ItemView>(view, seed, objects)));
    TW_TRY_ASSIGN(roles::ComplexRoleInclusions complex,
                  native(roles::compile_complex_role_inclusions<ItemView>(view, seed, objects)));
    // Characteristics need both signatures, since clashes are collected over object and data
    // properties in one stage. The result is used again by the role clauses below.
    TW_TRY_ASSIGN(roles::RoleCharacteristicClashes clashes,
                  native(roles::compile_role_characteristics<ItemView>(view, seed, objects, data, {})));
    // The hierarchy is built from the simple inclusions alone; the complex ones first join it in
    // the semantics.
    TW_TRY_ASSIGN(roles::ObjectRoleHierarchy hierarchy,
                  native(roles::compile_object_role_hierarchy(objects, simple.simple_inclusions)));
    // Semantics, automata and the frozen model form a chain in which each step takes the result of
    // the one before, so these three cannot be reordered.
    TW_TRY_ASSIGN(roles::ObjectRoleSemantics semantics,
                  native(roles::compile_role_semantics(objects, simple.simple_inclusions, complex.complex_inclusions,
                                                       hierarchy)));
    TW_TRY_ASSIGN(roles::ObjectRoleAutomata automata,
                  native(roles::compile_role_automata(objects, simple.simple_inclusions, complex.complex_inclusions,
                                                      hierarchy, semantics)));
    // The freeze receives the hierarchy only as two sizes, the number of components and the number
    // of roles mapped to them, and not the hierarchy itself.
    TW_TRY_ASSIGN(roles::FrozenRoleModel frozen,
                  native(roles::freeze_role_model(objects, data, simple.simple_inclusions, inclusions.data_inclusions,
                                                  complex.complex_inclusions, hierarchy.object_components.size(),
                                                  hierarchy.object_component_by_role.size(), semantics, automata)));
    // Clauses are compiled from the frozen model rather than from the automata, so the freeze has
    // to come first.
    TW_TRY_STATUS(native(roles::compile_role_clauses(objects, data, simple.simple_inclusions,
                                                     inclusions.data_inclusions, complex.complex_inclusions, clashes,
                                                     frozen.role_model)));
    // Validation has no fingerprint argument, so the definitions are compiled without an explicit
    // namespace. The named-class manifest probe passes one at this point.
    TW_TRY_STATUS(document_named_classes(view, seed, objects, data, std::nullopt));
    return {};
}

// One probe: its parameters (leading ones, then the eleven columns), its panic
// message and its native part over the extracted slots.
template <class Body>
PyObject* run_probe(const char* name, std::span<const Param> params, const char* panic, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, Body&& body) {
    // The outer trap also covers what runs after the inner containment, such as the Panic that
    // bytes_result can throw while the outcome is being converted.
    return trap([&]() -> PyObject* {
        // Thirteen slots hold the longest parameter list, two leading arguments and eleven
        // columns. The span below trims them to the list in use, so a probe over the columns alone
        // sees eleven.
        std::array<PyObject*, kColumns + 2> slots{};
        const std::span<PyObject*> used(slots.data(), params.size());
        // A null return tells the interpreter that an exception is set, so extraction errors leave
        // here directly and never enter the containment.
        if (!extract_fastcall(name, params, args, nargs, kwnames, used)) return nullptr;
        auto outcome = contain_panic(panic, [&]() -> NativeResult<Outcome> {
            // Whatever precedes the last eleven parameters is leading: 13 - 11 = 2 for the
            // acceptance probe, 12 - 11 = 1 for the named-class probe and 0 for the plain ones.
            // Each list must contain all the columns, or this unsigned subtraction would wrap.
            const std::span<PyObject* const> leading(used.data(), params.size() - kColumns);
            const std::span<PyObject* const> columns(used.data() + leading.size(), kColumns);
            return body(leading, columns);
        });
        // Nothing has touched the Python error state for a native error until this point; the
        // exception is raised here, after the containment has ended.
        if (!outcome.ok()) return raise_native(std::move(outcome).error());
        // The text is turned into a Python object only now, when the document view and all stage
        // results inside the body have already been destroyed.
        if (const auto* text = std::get_if<std::string>(&*outcome)) return bytes_result(*text);
        if (const auto* answer = std::get_if<bool>(&*outcome))
            return Ref::borrow(*answer ? Py_True : Py_False).release();
        // Only NoValue is left at this point.
        Py_RETURN_NONE;
    });
}

// A manifest probe over the columns alone.
template <class Manifest>
PyObject* manifest_probe(const char* name, const char* panic, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, Manifest&& manifest) {
    // The plain column list has no leading parameters, so the first span is empty and is left
    // unnamed.
    return run_probe(name, kColumnParams, panic, args, nargs, kwnames,
                     [&](std::span<PyObject* const>, std::span<PyObject* const> columns) -> NativeResult<Outcome> {
                         // The manifest callback is reached only with a validated view, so the
                         // callbacks below do not validate again.
                         TW_TRY_ASSIGN(ItemDocument view, validated_document(columns));
                         TW_TRY_ASSIGN(std::string text, manifest(view));
                         return Outcome{std::move(text)};
                     });
}

// Shared by the selection probe, several of the manifest probes and the acceptance probe, so an
// edit to these words changes the message of all of them.
constexpr const char* kSelectionPanic = "native encoded-selection validation panic was contained";

}  // namespace

// Copies the text into a new bytes object and hands the reference to the caller. The length is
// passed explicitly, so zero bytes inside the text are kept.
PyObject* bytes_result(const std::string& text) {
    PyObject* object = PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    // On failure the pending exception is reported as unraisable, which also clears it, and a
    // Panic takes its place. Callers therefore never receive null, but they must run inside
    // something that catches the Panic.
    if (object == nullptr) {
        PyErr_WriteUnraisable(nullptr);
        throw Panic();
    }
    return object;
}

// Runs the full chain of validate_document over all symbols of the document and answers None when
// every stage succeeds. The compiled results are discarded, so the absence of an exception is the
// whole answer.
PyObject* validate_encoded_columns(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe("_validate_encoded_columns_v1", kColumnParams,
                     "native encoded-column validation panic was contained", args, nargs, kwnames,
                     [](std::span<PyObject* const>, std::span<PyObject* const> columns) -> NativeResult<Outcome> {
                         TW_TRY_ASSIGN(ItemDocument view, validated_document(columns));
                         // The seed is extracted separately because validate_document takes it as
                         // an argument, which lets the selection probe supply a narrower one.
                         TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
                         TW_TRY_STATUS(validate_document(view, seed));
                         return Outcome{NoValue{}};
                     });
}

// Written out instead of using run_probe, because the mode is converted between the extraction and
// the containment, a place run_probe has no hook for. The rest follows the same pattern: extract,
// contain, then raise or return.
PyObject* validate_encoded_selection(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return trap([&]() -> PyObject* {
        // The selection list has exactly thirteen parameters, so the whole array is passed without
        // trimming.
        std::array<PyObject*, kColumns + 2> slots{};
        if (!extract_fastcall("_validate_encoded_selection_v1", kSelectionParams, args, nargs, kwnames, slots))
            return nullptr;
        // The mode is the binding layer's conversion, before the containment.
        uint8_t mode = 0;
        // A mode that cannot be converted leaves as an ordinary Python exception, before any
        // column is looked at.
        if (!convert_u8(slots[0], "posting_mode", mode)) return nullptr;
        auto outcome = contain_panic(kSelectionPanic, [&]() -> NativeStatus {
            std::array<PyObject*, kColumns> objects{};
            // Slots 0 and 1 are the mode and the postings; the remaining eleven are the columns in
            // order.
            std::copy(slots.begin() + 2, slots.end(), objects.begin());
            TW_TRY_ASSIGN(auto columns, read_encoded_columns(objects));
            // Held in a local until the lambda returns, because the extraction below reads the
            // postings through a borrowed handle to this view.
            TW_TRY_ASSIGN(ExactMemoryView postings, read_exact_memoryview(slots[1], "root postings"));
            // The order of these steps fixes which error wins: column types, then the type of the
            // postings, then the contents of the columns, and last the meaning of the mode.
            TW_TRY_ASSIGN(ItemDocument view, native(validate_encoded_columns_py_items(columns, kProbeViewLimits)));
            // A mode that fits in a byte but names no selection passes the conversion above and is
            // refused only here.
            auto selection = encoded::symbols::read_root_selection_mode(mode);
            if (!selection.ok()) return common::fail(std::move(selection).error().to_native());
            // The postings are read with the same item access as the columns, so they too need the
            // interpreter lock.
            auto seed = encoded::symbols::extract_selected_symbols<ItemView>(
                view, kProbeSymbolLimits, *selection, ItemView::Handle{postings.view.get()},
                postings.length);
            if (!seed.ok()) return common::fail(std::move(seed).error().to_native());
            // The stages still receive the whole document view; the selection takes effect only
            // through the seed.
            return validate_document(view, *seed);
        });
        if (!outcome.ok()) return raise_native(std::move(outcome).error());
        Py_RETURN_NONE;
    });
}

// The shortest manifest chain: the seed is written out directly and no role stage runs, so an
// error in the roles does not show up here.
PyObject* encoded_symbol_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return manifest_probe("_encoded_symbol_manifest_v1", "native encoded-symbol manifest panic was contained", args,
                          nargs, kwnames, [](const ItemDocument& view) -> NativeResult<std::string> {
                              TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
                              return native(encoded::symbols::write_symbol_manifest(seed));
                          });
}

// Needs only the object signature, which is derived from the seed without reading the columns
// again.
PyObject* encoded_object_role_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return manifest_probe("_encoded_object_role_manifest_v1", "native encoded object-role manifest panic was contained",
                          args, nargs, kwnames, [](const ItemDocument& view) -> NativeResult<std::string> {
                              TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
                              TW_TRY_ASSIGN(roles::ObjectRoleSignature objects,
                                            native(roles::compile_object_role_symbols(seed)));
                              return native(slices::write_object_role_manifest(objects));
                          });
}

// The data-property counterpart of the probe above; the object signature is not compiled, so its
// errors cannot surface here.
PyObject* encoded_data_property_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return manifest_probe("_encoded_data_property_manifest_v1",
                          "native encoded data-property manifest panic was contained", args, nargs, kwnames,
                          [](const ItemDocument& view) -> NativeResult<std::string> {
                              TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
                              TW_TRY_ASSIGN(roles::DataPropertySignature data,
                                            native(roles::compile_data_property_symbols(seed)));
                              return native(slices::write_data_property_manifest(data));
                          });
}

// The inclusions are read from the document view, with the seed and the data signature giving the
// symbols they refer to. This adds one stage to the data-property manifest.
PyObject* encoded_data_property_inclusions_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                    PyObject* kwnames) {
    return manifest_probe("_encoded_data_property_inclusions_manifest_v1", kSelectionPanic, args, nargs, kwnames,
                          [](const ItemDocument& view) -> NativeResult<std::string> {
                              TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
                              TW_TRY_ASSIGN(roles::DataPropertySignature data,
                                            native(roles::compile_data_property_symbols(seed)));
                              TW_TRY_ASSIGN(
                                  roles::DataPropertyInclusions inclusions,
                                  native(roles::compile_data_property_inclusions<ItemView>(view, seed, data)));
                              return native(slices::write_data_property_inclusions_manifest(inclusions));
                          });
}

// Extends the inclusion chain by one step: the hierarchy is computed from the signature and the
// inclusions alone and no longer reads the view.
PyObject* encoded_data_property_hierarchy_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                   PyObject* kwnames) {
    return manifest_probe(
        "_encoded_data_property_hierarchy_manifest_v1", kSelectionPanic, args, nargs, kwnames,
        [](const ItemDocument& view) -> NativeResult<std::string> {
            TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
            TW_TRY_ASSIGN(roles::DataPropertySignature data, native(roles::compile_data_property_symbols(seed)));
            TW_TRY_ASSIGN(roles::DataPropertyInclusions inclusions,
                          native(roles::compile_data_property_inclusions<ItemView>(view, seed, data)));
            TW_TRY_ASSIGN(roles::DataPropertyHierarchy hierarchy,
                          native(roles::compile_data_property_hierarchy(data, inclusions.data_inclusions)));
            return native(slices::write_data_property_hierarchy_manifest(hierarchy));
        });
}

// The object-role counterpart of the inclusions manifest, stopping before the hierarchy.
PyObject* encoded_simple_object_role_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return manifest_probe("_encoded_simple_object_role_manifest_v1",
                          "native encoded simple-role manifest panic was contained", args, nargs, kwnames,
                          [](const ItemDocument& view) -> NativeResult<std::string> {
                              TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
                              TW_TRY_ASSIGN(roles::ObjectRoleSignature objects,
                                            native(roles::compile_object_role_symbols(seed)));
                              TW_TRY_ASSIGN(
                                  roles::SimpleRoleInclusions simple,
                                  native(roles::compile_simple_role_inclusions<ItemView>(view, seed, objects)));
                              return native(slices::write_simple_role_manifest(simple));
                          });
}

// Complex inclusions depend only on the seed and the object signature, so the simple ones are not
// compiled and their errors do not appear here.
PyObject* encoded_complex_object_role_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return manifest_probe(
        "_encoded_complex_object_role_manifest_v1", "native encoded complex-role manifest panic was contained", args,
        nargs, kwnames, [](const ItemDocument& view) -> NativeResult<std::string> {
            TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
            TW_TRY_ASSIGN(roles::ObjectRoleSignature objects, native(roles::compile_object_role_symbols(seed)));
            TW_TRY_ASSIGN(roles::ComplexRoleInclusions complex,
                          native(roles::compile_complex_role_inclusions<ItemView>(view, seed, objects)));
            return native(slices::write_complex_role_manifest(complex));
        });
}

// The one manifest chain spelled out here, apart from the named classes, that needs both
// signatures, because the clashes cover object and data properties.
PyObject* encoded_role_characteristic_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return manifest_probe(
        "_encoded_role_characteristic_manifest_v1", kSelectionPanic, args, nargs, kwnames,
        [](const ItemDocument& view) -> NativeResult<std::string> {
            TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
            TW_TRY_ASSIGN(roles::ObjectRoleSignature objects, native(roles::compile_object_role_symbols(seed)));
            TW_TRY_ASSIGN(roles::DataPropertySignature data, native(roles::compile_data_property_symbols(seed)));
            TW_TRY_ASSIGN(roles::RoleCharacteristicClashes clashes,
                          native(roles::compile_role_characteristics<ItemView>(view, seed, objects, data, {})));
            return native(slices::write_role_characteristic_manifest(clashes));
        });
}

// Only simple inclusions feed the hierarchy, so the complex stage is left out, and a document with
// faulty complex inclusions can still get this manifest.
PyObject* encoded_object_role_hierarchy_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
    return manifest_probe(
        "_encoded_object_role_hierarchy_manifest_v1",
        "native encoded object-role hierarchy manifest panic was contained",
        args, nargs, kwnames, [](const ItemDocument& view) -> NativeResult<std::string> {
            TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
            TW_TRY_ASSIGN(roles::ObjectRoleSignature objects, native(roles::compile_object_role_symbols(seed)));
            TW_TRY_ASSIGN(roles::SimpleRoleInclusions simple,
                          native(roles::compile_simple_role_inclusions<ItemView>(view, seed, objects)));
            TW_TRY_ASSIGN(roles::ObjectRoleHierarchy hierarchy,
                          native(roles::compile_object_role_hierarchy(objects, simple.simple_inclusions)));
            return native(slices::write_object_role_hierarchy_manifest(hierarchy));
        });
}

// The first manifest that brings both kinds of inclusion together. The hierarchy is built from the
// simple ones before the semantics combine it with the complex ones, in the same order as in
// validate_document.
PyObject* encoded_object_role_semantics_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
    return manifest_probe(
        "_encoded_object_role_semantics_manifest_v1",
        "native encoded object-role semantics manifest panic was contained",
        args, nargs, kwnames, [](const ItemDocument& view) -> NativeResult<std::string> {
            TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
            TW_TRY_ASSIGN(roles::ObjectRoleSignature objects, native(roles::compile_object_role_symbols(seed)));
            TW_TRY_ASSIGN(roles::SimpleRoleInclusions simple,
                          native(roles::compile_simple_role_inclusions<ItemView>(view, seed, objects)));
            TW_TRY_ASSIGN(roles::ComplexRoleInclusions complex,
                          native(roles::compile_complex_role_inclusions<ItemView>(view, seed, objects)));
            // Must precede the semantics, which take this hierarchy as an input.
            TW_TRY_ASSIGN(roles::ObjectRoleHierarchy hierarchy,
                          native(roles::compile_object_role_hierarchy(objects, simple.simple_inclusions)));
            TW_TRY_ASSIGN(roles::ObjectRoleSemantics semantics,
                          native(roles::compile_role_semantics(objects, simple.simple_inclusions,
                                                               complex.complex_inclusions, hierarchy)));
            return native(slices::write_object_role_semantics_manifest(semantics));
        });
}

// Hands the whole chain to one driver that starts from the view, so no seed or signature is built
// here. The driver returns the automata with the hierarchy; only the automata are written, while
// the acceptance probe uses both.
PyObject* encoded_object_role_automata_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
    return manifest_probe("_encoded_object_role_automata_manifest_v1", kSelectionPanic, args, nargs, kwnames,
                          [](const ItemDocument& view) -> NativeResult<std::string> {
                              TW_TRY_ASSIGN(slices::DocumentRoleAutomata driven,
                                            native(slices::compile_document_role_automata<ItemView>(view)));
                              return native(slices::write_object_role_automata_manifest(driven.automata));
                          });
}

// Uses the document driver, which returns the model in its own type, and repacks it into the
// frozen form that the manifest writer expects.
PyObject* encoded_role_model_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return manifest_probe("_encoded_role_model_manifest_v1", kSelectionPanic, args, nargs, kwnames,
                          [](const ItemDocument& view) -> NativeResult<std::string> {
                              TW_TRY_ASSIGN(slices::DocumentRoleModel driven,
                                            native(slices::compile_document_role_model<ItemView>(view)));
                              // Only the three fields set below are carried over and the rest keep
                              // their defaults. If the writer starts to read another field, it has
                              // to be copied here as well.
                              roles::FrozenRoleModel frozen;
                              // The model is moved out, so driven.role_model must not be read
                              // after this line; the two values copied next are separate members
                              // and are unaffected.
                              frozen.role_model = std::move(driven.role_model);
                              frozen.component_count = driven.component_count;
                              frozen.max_manifest_bytes = driven.max_manifest_bytes;
                              return native(slices::write_role_model_manifest(frozen));
                          });
}

// Runs the same driver as the role-model manifest but writes only the clauses, so both probes fail
// on the same documents up to the point of writing.
PyObject* encoded_role_clause_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return manifest_probe("_encoded_role_clause_manifest_v1", kSelectionPanic, args, nargs, kwnames,
                          [](const ItemDocument& view) -> NativeResult<std::string> {
                              TW_TRY_ASSIGN(slices::DocumentRoleModel driven,
                                            native(slices::compile_document_role_model<ItemView>(view)));
                              return native(slices::write_role_clause_manifest(driven.role_clauses));
                          });
}

// Answers whether the automaton of the target role accepts the given word of role identifiers. A
// word that is not accepted gives False, while an exception means that an argument, the document
// or a stage failed.
PyObject* encoded_object_role_accepts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe(
        "_encoded_object_role_accepts_v1", kAcceptParams, kSelectionPanic, args, nargs, kwnames,
        [](std::span<PyObject* const> leading, std::span<PyObject* const> columns) -> NativeResult<Outcome> {
            // Both arguments are read before the columns, so a bad identifier is reported without
            // validating the document. The readers check only the 32-bit range, because the
            // document's roles are not yet known.
            TW_TRY_ASSIGN(uint32_t target, read_object_role_id(leading[0], "target role ID"));
            TW_TRY_ASSIGN(std::vector<uint32_t> word, read_object_role_word(leading[1]));
            TW_TRY_ASSIGN(ItemDocument view, validated_document(columns));
            // The driver returns the hierarchy beside the automata because the acceptance check
            // needs both from the same run.
            TW_TRY_ASSIGN(slices::DocumentRoleAutomata driven,
                          native(slices::compile_document_role_automata<ItemView>(view)));
            TW_TRY_ASSIGN(bool accepted,
                          native(roles::check_object_role_acceptance(driven.automata, driven.hierarchy, target, word)));
            // The Boolean selects the bool alternative of the outcome, which run_probe turns into
            // True or False.
            return Outcome{accepted};
        });
}

// Compiles the named classes as validation does, but under the caller's fingerprint as explicit
// namespace, and writes the program out. It runs only the two signature stages beforehand, since
// the inclusion and hierarchy results are not inputs of document_named_classes.
PyObject* encoded_named_class_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe(
        "_encoded_named_class_manifest_v1", kFingerprintParams,
        "native encoded named-class manifest panic was contained",
        args, nargs, kwnames,
        [](std::span<PyObject* const> leading, std::span<PyObject* const> columns) -> NativeResult<Outcome> {
            // Read first, so a fingerprint of 31 or 33 bytes fails before any column is examined.
            TW_TRY_ASSIGN(auto fingerprint, read_logical_fingerprint(leading[0]));
            TW_TRY_ASSIGN(ItemDocument view, validated_document(columns));
            TW_TRY_ASSIGN(encoded::symbols::EntitySeed seed, document_symbols(view));
            TW_TRY_ASSIGN(roles::ObjectRoleSignature objects, native(roles::compile_object_role_symbols(seed)));
            TW_TRY_ASSIGN(roles::DataPropertySignature data, native(roles::compile_data_property_symbols(seed)));
            // The 32 bytes fill the optional namespace that validate_document leaves empty.
            TW_TRY_ASSIGN(encoded::named_classes::emission::NamedClassProgram program,
                          document_named_classes(view, seed, objects, data, fingerprint));
            // The text is built in full before it is moved into the outcome, so an error from the
            // writer leaves no partial manifest behind.
            TW_TRY_ASSIGN(std::string text, native(slices::write_named_class_manifest(program)));
            return Outcome{std::move(text)};
        });
}

}  // namespace tarnwick::py
