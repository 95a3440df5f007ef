// The Python writers of encoded session inputs against the native readers:
// compiler-cache templates and keys over random configurations and metadata,
// deferred structural contexts, and slice programs whose slicings (whole,
// cut into documents, include and exclude postings) and roads (bytes, one
// shared bytes object, bytearray) all describe the same ontology.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/slices/compiler_cache_template.hpp"
#include "encoded/slices/source_fingerprint_roots.hpp"
#include "encoded/symbols/transaction.hpp"
#include "input_wire/config.hpp"
#include "input_wire/program.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_retained.hpp"
#include "py/encoded_slice_symbols_item_view.hpp"
#include "py_test_support.hpp"

namespace tarnwick::testing {
namespace encoded_session_writers_test {

using encoded::ByteView;
using py::Ref;
using Bytes = std::vector<uint8_t>;

// Puts the writers into the interpreter under the names ed, es and idocs, which the scripts below
// rely on, so tests call this first. Repeated calls are harmless: the path is added only if
// absent.
void import_writers() {
    run("import sys, os, random\n"
        "root = os.path.dirname(" "'" TARNWICK_PYTHON_SOURCE_DIR "')\n"
        "if os.path.join(root, 'tests') not in sys.path: sys.path.insert(0, os.path.join(root, 'tests'))\n"
        "from support import encoded_docs as ed, encoded_sessions as es, input_docs as idocs\n");
}

// Copies through the buffer protocol, so bytes, bytearray and other contiguous buffers are read
// alike. A failure is recorded against the running test and gives an empty vector, so the caller
// carries on.
Bytes bytes_of(PyObject* object) {
    Py_buffer buffer;
    if (PyObject_GetBuffer(object, &buffer, PyBUF_SIMPLE) != 0) {
        ADD_FAILURE() << take_error();
        return {};
    }
    const auto* data = static_cast<const uint8_t*>(buffer.buf);
    Bytes out(data, data + buffer.len);
    // The copy is complete by now. Releasing matters for a bytearray, which cannot be resized
    // while a buffer on it is held.
    PyBuffer_Release(&buffer);
    return out;
}

// PySequence_GetItem returns a new reference, so the Ref takes it over without adding one. The
// result is a copy and stays valid after the item is released.
Bytes item_bytes(PyObject* sequence, Py_ssize_t index) {
    Ref item = Ref::steal(PySequence_GetItem(sequence, index));
    EXPECT_TRUE(item) << take_error();
    return item ? bytes_of(item.get()) : Bytes{};
}

// Python builds 200 sessions from a fixed seed, each holding a config document, a metadata record,
// a template and a key. The native side reads the first two, writes its own template from them and
// compares, then derives the key and compares that.
TEST(EncodedSessionWriters, TemplatesAndKeysAgreeWithTheNativeCheck) {
    import_writers();
    // The timeouts sit around the points where Python changes how it prints a float: 0.0001 stays
    // decimal, while 1e-05 and 1.5e+16 take an exponent. A timeout of zero becomes None. The
    // package versions bring in non-ASCII text, a quote, a backslash, control characters and a
    // 63-character name, since the two writers must spell these the same way too.
    run("def random_session(rng):\n"
        "    timeout = rng.choice([None, 0.5, 30.0, 1e-05, 1.5e16, 0.0001, 1e-10, rng.uniform(0.001, 1e6),\n"
        "                         2.0 ** rng.randint(-40, 60), rng.random()])\n"
        "    config = idocs.Config(timeout=timeout or None,\n"
        "        max_memory_bytes=rng.choice([None, 1, 2 ** 64 - 1, rng.randint(1, 2 ** 40)]),\n"
        "        passthrough=rng.choice([0, 1, 2 ** 32 - 1]),\n"
        "        buffer_changes=rng.random() < .5, disjunction_learning=rng.random() < .5,\n"
        "        force_quasi_order_classification=rng.random() < .5, deterministic=rng.random() < .5,\n"
        "        backend=rng.choice(idocs.BACKENDS), fresh_entities=rng.choice(idocs.FRESH_ENTITIES),\n"
        "        individual_grouping=rng.choice(idocs.INDIVIDUAL_GROUPING),\n"
        "        unsupported_datatypes=rng.choice(idocs.UNSUPPORTED_DATATYPES), blocking=rng.choice(idocs.BLOCKING),\n"
        "        existentials=rng.choice(idocs.EXISTENTIALS))\n"
        "    metadata = es.Metadata(logical_fingerprint=rng.randbytes(32), signature_fingerprint=rng.randbytes(32),\n"
        "        api=(0, rng.randint(0, 65535)), wire=(rng.randint(0, 65535), 2), model_schema=rng.randint(1, 2 ** 32 - 1),\n"
        "        adapter_protocol=rng.randint(1, 2 ** 32 - 1),\n"
        "        package_version=rng.choice(['0.2.0', 'é€😀', 'a\"b\\\\c', 'tab\\there\\x01\\x7f', 'L' * 63]))\n"
        "    template = es.compiler_cache_template(metadata, config)\n"
        "    key = es.compiler_cache_key(template, metadata.logical_fingerprint, metadata.signature_fingerprint)\n"
        "    return bytes(idocs.encode_config(config)), metadata.record(), template, key\n"
        "rng = random.Random(5)\n"
        "sessions = [random_session(rng) for _ in range(200)]\n");
    Ref sessions = eval("sessions");
    ASSERT_TRUE(sessions) << take_error();
    const Py_ssize_t count = PyList_Size(sessions.get());
    ASSERT_EQ(count, 200);
    for (Py_ssize_t i = 0; i < count; ++i) {
        // A borrowed reference; the list held by sessions keeps the tuple alive.
        PyObject* session = PyList_GetItem(sessions.get(), i);
        auto config = input_wire::read_config_document(item_bytes(session, 0), input_wire::InputLimits{});
        ASSERT_TRUE(config.ok()) << config.error().message;
        const Bytes record = item_bytes(session, 1);
        auto metadata = input_wire::read_ontology_metadata(input_wire::Bytes(record));
        ASSERT_TRUE(metadata.ok()) << metadata.error().message;
        const Bytes text = item_bytes(session, 2);
        const Bytes key = item_bytes(session, 3);
        const std::string template_text(text.begin(), text.end());
        // The text is compared before the key, so a difference in spelling shows up as readable
        // text and not only as a different key.
        auto native_text = encoded::slices::write_canonical_compiler_cache_template(*metadata, *config);
        ASSERT_TRUE(native_text.ok());
        EXPECT_EQ(*native_text, template_text) << i;
        // Given the template as Python wrote it, not the native text, so the key is derived from
        // the very bytes that Python used.
        auto native_key = encoded::slices::write_compiler_cache_template(template_text, *metadata, *config);
        ASSERT_TRUE(native_key.ok()) << i << ": " << native_key.error().message << "\n" << template_text;
        EXPECT_EQ(Bytes(native_key->begin(), native_key->end()), key) << i;
    }
}

// Checks an overlay context down to its digest and a composite context for being accepted by the
// parser.
TEST(EncodedSessionWriters, StructuralContextsDecode) {
    import_writers();
    // The digest is the bytes 0 to 31, each equal to its own index, so a shifted or reordered copy
    // would be caught by the loop below.
    Ref overlay = eval("es.overlay_context(bytes(range(32)))");
    ASSERT_TRUE(overlay) << take_error();
    Bytes bytes = bytes_of(overlay.get());
    EXPECT_EQ(bytes.size(), 87u);
    auto context = encoded::parse_deferred_structural_context(encoded::StructuralContextKind::overlay, Bytes(bytes));
    ASSERT_TRUE(context.ok()) << context.error().message;
    auto anchor = encoded::overlay_anchor_digest(*context);
    ASSERT_TRUE(anchor.ok());
    for (uint8_t i = 0; i < 32; ++i) EXPECT_EQ((*anchor)[i], i);
    // The same bytes must be refused when read as the other kind; the two kinds are not
    // interchangeable.
    EXPECT_FALSE(encoded::parse_deferred_structural_context(encoded::StructuralContextKind::composite, Bytes(bytes)).ok());

    // The digests are given out of order and with 1 repeated, and what the writer makes of them
    // must still parse.
    Ref composite = eval("es.composite_context([bytes([9]) * 32, bytes([1]) * 32, bytes([5]) * 32, bytes([1]) * 32])");
    ASSERT_TRUE(composite) << take_error();
    auto decoded = encoded::parse_deferred_structural_context(encoded::StructuralContextKind::composite,
                                                              bytes_of(composite.get()));
    EXPECT_TRUE(decoded.ok()) << decoded.error().message;
}

// The ontology every slicing writes: declarations, a subclass axiom, a class
// assertion on an anonymous individual and an annotated axiom, plus an
// ontology annotation; the anonymous individual's scope is renamed by the
// slices' scope map.
void define_ontology() {
    // Needs import_writers first. axioms() returns functions that add one root to a writer and
    // return its kind and node. PARTS indexes that list, where 0 and 1 are declarations, 2 and 4
    // subclass axioms, 3 the assertion and 5 the ontology annotation, and it names each index
    // once. The scope map is listed with its larger source first, although the native decoder
    // accepts only ascending sources. variants() writes four slicings from one writer, so they
    // differ in slicing alone.
    run("SOURCE, TARGET = bytes([7]) * 32, bytes([9]) * 32\n"
        "def axioms():\n"
        "    def decl(iri):\n"
        "        return lambda w: (ed.ROOT_AXIOM, w.declaration(w.entity('class', iri)))\n"
        "    def sub(a, b):\n"
        "        return lambda w: (ed.ROOT_AXIOM, w.sub_class_of(w.entity('class', a), w.entity('class', b)))\n"
        "    def assertion(scope):\n"
        "        return lambda w: (ed.ROOT_AXIOM, w.add(112, [w.node(w.entity('class', 'http://x/A')),\n"
        "                                                  w.node(w.anonymous_individual(scope, b'k1')), w.set([])]))\n"
        "    def note(w):\n"
        "        label = w.entity('annotation_property', 'http://x/label')\n"
        "        text = w.literal('hello', w.entity('datatype', 'http://www.w3.org/2001/XMLSchema#string'), 'en')\n"
        "        return ed.ROOT_ONTOLOGY_ANNOTATION, w.annotation(label, text)\n"
        "    return [decl('http://x/A'), decl('http://x/B'), sub('http://x/A', 'http://x/B'), assertion(SOURCE),\n"
        "            sub('http://x/B', 'http://x/C'), note]\n"
        "def writer(maps=True):\n"
        "    w = es.SliceProgramWriter(member_tokens=[es.member_token(1), es.member_token(2)],\n"
        "                              scope_maps=[es.scope_map([(SOURCE, TARGET), (bytes(32), bytes([1]) * 32)])] if maps else [])\n"
        "    for a in axioms(): w.add(a)\n"
        "    return w\n"
        "PARTS = [[0, 2, 5], [1, 3], [4]]\n"
        "def variants(road):\n"
        "    w = writer()\n"
        "    return {'whole': w.program(w.whole(), road), 'cut': w.program(w.cut(PARTS), road),\n"
        "            'include': w.program(w.selected(PARTS, es.POSTING_INCLUDE), road),\n"
        "            'exclude': w.program(w.selected(PARTS, es.POSTING_EXCLUDE), road)}\n");
}

// A copy of one slice record in C++ memory. It lets the byte view read any road, including
// bytearray columns, without depending on the Python objects.
struct OwnedSlice {
    std::vector<Bytes> columns;
    Bytes postings;
    std::vector<Bytes> maps;
    uint8_t mode = 0;
    // Only the number of tokens is kept, because the slices below need just their share of the
    // context byte count.
    uint64_t tokens = 0;
};

// Reads records of 15 fields: the posting mode, the postings, the member tokens, the scope maps,
// and then the eleven columns at positions 4 to 14. The tuple accessors return borrowed
// references, so the caller must hold on to the program during the call.
std::vector<OwnedSlice> owned_slices(PyObject* program) {
    std::vector<OwnedSlice> out;
    for (Py_ssize_t s = 0; s < PyTuple_Size(program); ++s) {
        PyObject* record = PyTuple_GetItem(program, s);
        EXPECT_EQ(PyTuple_Size(record), 15);
        OwnedSlice slice;
        slice.mode = static_cast<uint8_t>(PyLong_AsLong(PyTuple_GetItem(record, 0)));
        slice.postings = bytes_of(PyTuple_GetItem(record, 1));
        PyObject* tokens = PyTuple_GetItem(record, 2);
        slice.tokens = static_cast<uint64_t>(PyTuple_Size(tokens));
        for (Py_ssize_t t = 0; t < PyTuple_Size(tokens); ++t) {
            // Tokens have to be exact bytes objects of 32 bytes, whichever road the columns take.
            EXPECT_TRUE(PyBytes_CheckExact(PyTuple_GetItem(tokens, t)));
            EXPECT_EQ(PyBytes_Size(PyTuple_GetItem(tokens, t)), 32);
        }
        PyObject* maps = PyTuple_GetItem(record, 3);
        for (Py_ssize_t m = 0; m < PyTuple_Size(maps); ++m) slice.maps.push_back(bytes_of(PyTuple_GetItem(maps, m)));
        for (Py_ssize_t c = 4; c < 15; ++c) slice.columns.push_back(bytes_of(PyTuple_GetItem(record, c)));
        out.push_back(std::move(slice));
    }
    return out;
}

// Borrows the vector's memory, so the vector must outlive the handle and must not be resized
// meanwhile.
ByteView::Handle handle(const Bytes& b) { return ByteView::Handle{b.data(), b.size()}; }

// Stands in for a session checkpoint and returns a default status whatever the checkpoint's name,
// so the transaction is neither counted nor cancelled.
struct NoHook {
    lib::NativeStatus operator()(std::string_view) { return {}; }
};

// What the slices say about the ontology: the canonical bytes of every
// selected root by kind and the logical axioms, merged over the slices, and
// the declared entities.
struct Content {
    // Multisets forget which slice a root came from and in what order, yet still count repeats, so
    // a root written by two slices makes the content differ.
    std::multiset<Bytes> annotations, axioms, logical;
    // A plain set, because several slices may declare the same entity without changing what is
    // declared.
    std::set<std::string> declared;
    friend bool operator==(const Content&, const Content&) = default;
};

// Turns owned slices into byte-view slices, runs the symbol transaction over them together, then
// fingerprints them one by one and merges the roots. The slices point into owned, which therefore
// has to stay unchanged until the return.
Content content_of(const std::vector<OwnedSlice>& owned) {
    std::vector<encoded::symbols::EncodedSlice<ByteView>> slices;
    for (const OwnedSlice& o : owned) {
        encoded::symbols::EncodedSlice<ByteView> slice;
        for (size_t c = 0; c < encoded::kColumnCount; ++c) slice.columns.columns[c] = {handle(o.columns[c]), o.columns[c].size()};
        slice.root_postings = handle(o.postings);
        slice.root_postings_length = o.postings.size();
        slice.posting_mode = o.mode;
        // Starts from 32 bytes per token; the loop below adds the size of each map. Two tokens and
        // one map of two rows give 64 + 128 = 192.
        slice.context_byte_count = 32 * o.tokens;
        for (const Bytes& map : o.maps) {
            slice.anonymous_scope_maps.push_back({handle(map), map.size()});
            slice.context_byte_count += map.size();
        }
        slices.push_back(std::move(slice));
    }
    NoHook hook;
    auto seeds = encoded::symbols::symbol_slice_transaction<ByteView, NoHook>(
        slices, encoded::symbols::kSlicesOwnedByteLimit, hook);
    EXPECT_TRUE(seeds.ok()) << seeds.error().message;
    Content content;
    // Gives up with empty content, which then also fails the counts checked by the caller.
    if (!seeds.ok()) return content;
    for (size_t s = 0; s < slices.size(); ++s) {
        // Entity ids index this slice's own symbol table and mean nothing in another slice, so the
        // display text is collected instead.
        for (uint32_t id : (*seeds)[s].declared_entity_ids)
            content.declared.insert((*seeds)[s].entity_symbols.values[id].display);
        auto view = encoded::validate_encoded_columns<ByteView>(slices[s].columns, {});
        EXPECT_TRUE(view.ok());
        // Decoded with no practical budget, since charges are not under test here; the fingerprint
        // needs the rows to rename scopes.
        auto maps = encoded::slices::decode_anonymous_scope_maps<ByteView>(slices[s].anonymous_scope_maps, UINT64_MAX);
        EXPECT_TRUE(maps.ok());
        // This local hides the function handle for the rest of the loop body.
        auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
        lib::CompileCheckpointContext checkpoints{std::move(handle).value(), 0, std::nullopt};
        // Takes the root dispatch from the transaction's seed for the same slice, so the seeds and
        // slices must be walked with the same index.
        auto fingerprint = encoded::slices::compute_slice_source_fingerprint<ByteView>(
            *view, (*seeds)[s].root_dispatch, maps->maps,
            encoded::FingerprintLimits{.owned_byte_limit = UINT64_MAX / 4, .work_limit = common::kStageWork},
            checkpoints);
        EXPECT_TRUE(fingerprint.ok());
        if (!fingerprint.ok()) continue;
        content.annotations.insert(fingerprint->ontology_annotation_roots.begin(),
                                   fingerprint->ontology_annotation_roots.end());
        content.axioms.insert(fingerprint->axiom_roots.begin(), fingerprint->axiom_roots.end());
        content.logical.insert(fingerprint->logical_axioms.begin(), fingerprint->logical_axioms.end());
    }
    return content;
}

// Three roads times four slicings make twelve programs, and the first one, whole slices over
// bytes, becomes the reference for the rest.
TEST(EncodedSessionWriters, EverySlicingAndRoadWritesTheSameOntology) {
    import_writers();
    define_ontology();
    std::optional<Content> reference;
    for (const char* road : {"bytes", "shared", "bytearray"}) {
        Ref variants = eval(std::string("variants('") + road + "')");
        ASSERT_TRUE(variants) << take_error();
        for (const char* name : {"whole", "cut", "include", "exclude"}) {
            // A borrowed reference, kept alive by the dictionary in variants.
            PyObject* program = PyDict_GetItemString(variants.get(), name);
            ASSERT_NE(program, nullptr);
            ASSERT_TRUE(PyTuple_CheckExact(program));
            const Content content = content_of(owned_slices(program));
            // Fixed counts are checked as well as equality, because the first program is compared
            // with itself and an equally wrong result in all twelve would otherwise pass.
            EXPECT_EQ(content.axioms.size(), 5u) << road << " " << name;
            EXPECT_EQ(content.annotations.size(), 1u) << road << " " << name;
            EXPECT_EQ(content.declared, (std::set<std::string>{"class:http://x/A", "class:http://x/B"}))
                << road << " " << name;
            if (!reference) reference = content;
            EXPECT_TRUE(content == *reference) << road << " " << name;
        }
    }
    // The scope map is applied: a document written with the target scope and
    // no map has the same content; one with the source scope and no map not.
    run("def direct(scope):\n"
        "    w = es.SliceProgramWriter()\n"
        "    for i, a in enumerate(axioms()):\n"
        "        w.add(a if i != 3 else (lambda w: (ed.ROOT_AXIOM, w.add(112, [w.node(w.entity('class', 'http://x/A')),\n"
        "            w.node(w.anonymous_individual(scope, b'k1')), w.set([])]))))\n"
        "    return w.program(w.whole())\n");
    // direct() replaces entry 3 of axioms(), the only one with an anonymous individual, and writes
    // the others unchanged. The two programs therefore differ only in that individual's scope.
    Ref renamed = eval("direct(TARGET)");
    Ref unrenamed = eval("direct(SOURCE)");
    ASSERT_TRUE(renamed && unrenamed) << take_error();
    EXPECT_TRUE(content_of(owned_slices(renamed.get())) == *reference);
    // Without this check the test would also pass if scopes had no effect on the content at all.
    EXPECT_FALSE(content_of(owned_slices(unrenamed.get())) == *reference);
}

// Whole bytes objects and one shared bytes object are retained for the byte
// road; bytearray columns are not, and take the item road.
TEST(EncodedSessionWriters, RoadsAreTheOnesAsked) {
    // Goes through the columns of each slice in a cut program and asks whether their buffers could
    // be retained, which is what separates the byte road from the item road.
    import_writers();
    define_ontology();
    for (const auto& [road, retained] : {std::pair<std::string, bool>{"bytes", true}, {"shared", true},
                                         {"bytearray", false}}) {
        Ref program = eval("writer().program(writer().cut(PARTS), '" + road + "')");
        ASSERT_TRUE(program) << take_error();
        for (Py_ssize_t s = 0; s < PyTuple_Size(program.get()); ++s) {
            PyObject* record = PyTuple_GetItem(program.get(), s);
            // The eleven columns follow the mode, postings, tokens and maps, hence the offset of
            // 4. The pointers are borrowed from the record.
            std::array<PyObject*, 11> objects{};
            for (size_t c = 0; c < 11; ++c) objects[c] = PyTuple_GetItem(record, static_cast<Py_ssize_t>(c + 4));
            auto columns = py::read_encoded_columns(objects);
            ASSERT_TRUE(columns.ok()) << road << ": " << columns.error().message;
            // The result has two layers: an error means that the attempt failed, while a good
            // result without a value means that the columns were not retained. The bytearray road
            // expects the second, not the first.
            auto kept = py::retain_column_buffers(*columns);
            ASSERT_TRUE(kept.ok());
            EXPECT_EQ(kept->has_value(), retained) << road;
            // Retention alone would not tell this road from separate bytes objects, so the owner
            // of each range is compared with the owner of the first.
            if (road == "shared") {
                ASSERT_TRUE(kept->has_value());
                for (size_t c = 1; c < 11; ++c)
                    EXPECT_EQ((*kept)->ranges[c].owner.get(), (*kept)->ranges[0].owner.get());
            }
        }
    }
}

// The symbol transaction through the item view, over the bytearray road,
// gives the byte view's seeds and takes the same checkpoints, postings and
// scope maps read item by item.
TEST(EncodedSessionWriters, ItemViewSymbolTransactionMatchesTheByteView) {
    // Builds two parallel lists of slices from the same records, one over copies in C++ memory and
    // one over the Python objects themselves, and runs the same transaction on both.
    import_writers();
    define_ontology();
    for (const char* name : {"whole", "cut", "include", "exclude"}) {
        // The bytearray road gives the item view column objects that are not plain bytes. variants
        // must stay alive through the round, since the item slices hold borrowed pointers into it.
        Ref variants = eval("variants('bytearray')");
        ASSERT_TRUE(variants) << take_error();
        PyObject* program = PyDict_GetItemString(variants.get(), name);
        ASSERT_NE(program, nullptr);
        // The byte slices point into these copies, so owned has to live until both transactions
        // have run.
        const std::vector<OwnedSlice> owned = owned_slices(program);
        std::vector<encoded::symbols::EncodedSlice<ByteView>> byte_slices;
        std::vector<encoded::symbols::EncodedSlice<py::ItemView>> item_slices;
        for (Py_ssize_t s = 0; s < PyTuple_Size(program); ++s) {
            PyObject* record = PyTuple_GetItem(program, s);
            const OwnedSlice& o = owned[static_cast<size_t>(s)];
            encoded::symbols::EncodedSlice<ByteView> b;
            encoded::symbols::EncodedSlice<py::ItemView> i;
            std::array<PyObject*, 11> objects{};
            for (size_t c = 0; c < 11; ++c) {
                objects[c] = PyTuple_GetItem(record, static_cast<Py_ssize_t>(c + 4));
                b.columns.columns[c] = {handle(o.columns[c]), o.columns[c].size()};
            }
            auto columns = py::read_encoded_columns(objects);
            ASSERT_TRUE(columns.ok());
            i.columns = *columns;
            b.root_postings = handle(o.postings);
            i.root_postings = {PyTuple_GetItem(record, 1)};
            // Both views are told the same length, taken from the copied postings.
            b.root_postings_length = i.root_postings_length = o.postings.size();
            b.posting_mode = i.posting_mode = o.mode;
            b.context_byte_count = i.context_byte_count = 32 * o.tokens + 64 * o.maps.size();
            PyObject* maps = PyTuple_GetItem(record, 3);
            for (size_t m = 0; m < o.maps.size(); ++m) {
                b.anonymous_scope_maps.push_back({handle(o.maps[m]), o.maps[m].size()});
                i.anonymous_scope_maps.push_back({{PyTuple_GetItem(maps, static_cast<Py_ssize_t>(m))}, o.maps[m].size()});
            }
            byte_slices.push_back(std::move(b));
            item_slices.push_back(std::move(i));
        }
        // Each run gets a fresh handle and a context whose counter starts at 0, so the counts of
        // the two views do not mix. The hook holds a pointer to the context, which stays in scope
        // until the transaction is done.
        auto run_with = [](auto& slices, uint64_t& counter) {
            auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
            lib::CompileCheckpointContext context{std::move(handle).value(), 0, std::nullopt};
            encoded::slices::SessionCheckpoint hook{&context};
            using View = typename std::decay_t<decltype(slices)>::value_type;
            // The span is spelled out because a vector would not be converted to a span while the
            // template's view type is being deduced.
            auto seeds = encoded::symbols::symbol_slice_transaction(
                std::span<const View>(slices), encoded::symbols::kSlicesOwnedByteLimit, hook);
            counter = context.checkpoint_counter;
            return seeds;
        };
        uint64_t byte_checkpoints = 0, item_checkpoints = 0;
        auto from_bytes = run_with(byte_slices, byte_checkpoints);
        auto from_items = run_with(item_slices, item_checkpoints);
        ASSERT_TRUE(from_bytes.ok() && from_items.ok()) << name;
        // Two counts of zero would also be equal, so the hook must have been reached at least
        // once.
        EXPECT_GT(byte_checkpoints, 0u);
        EXPECT_EQ(byte_checkpoints, item_checkpoints) << name;
        ASSERT_EQ(from_bytes->size(), from_items->size());
        for (size_t s = 0; s < from_bytes->size(); ++s) {
            // The dispatch, the declared ids and the symbol work are compared slice by slice, so
            // the views must agree on how much work they charge as well as on what they find.
            EXPECT_EQ((*from_bytes)[s].root_dispatch, (*from_items)[s].root_dispatch) << name << s;
            EXPECT_EQ((*from_bytes)[s].declared_entity_ids, (*from_items)[s].declared_entity_ids) << name << s;
            EXPECT_EQ((*from_bytes)[s].symbol_work, (*from_items)[s].symbol_work) << name << s;
        }
    }
}

}  // namespace encoded_session_writers_test
}  // namespace tarnwick::testing
