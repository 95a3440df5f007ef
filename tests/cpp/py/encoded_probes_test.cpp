// The symbol manifest probe against the byte view: documents written by the
// Python writer (seeded random ones and one-byte mutations of them) go
// through the registered probe, which reads them through the item view, and
// through validation, extraction and the manifest writer over the same bytes
// in the byte view. Manifests must be identical byte for byte, and failures
// must carry the same message.
#include <random>
#include <vector>

#include "encoded/symbols/extraction.hpp"
#include "encoded/symbols/manifest.hpp"
#include "py/encoded_probes.hpp"
#include "py_test_support.hpp"

namespace tarnwick::testing {
namespace encoded_probes_test {

using py::Ref;

// Static for the same reason as any method table: the function object made from it keeps a pointer
// to it.
PyMethodDef kProbeDef = {"_encoded_symbol_manifest_v1", TW_FASTCALL(py::encoded_symbol_manifest),
                         METH_FASTCALL | METH_KEYWORDS, nullptr};

void set_up() {
    // random_doc writes up to six roots from its seed. mutate works on a copy of the dict, so doc
    // stays intact for the next mutation. It picks a column that has bytes, if there is one, and
    // nine times in ten XORs one byte with a value from 1 to 255, which always changes it;
    // otherwise it appends a byte, which changes the column's length. call puts "error: " before
    // the exception text, just as byte_view_outcome does with its own messages.
    run("import sys, os, random\n"
        "root = os.path.dirname(" "'" TARNWICK_PYTHON_SOURCE_DIR "')\n"
        "if os.path.join(root, 'tests') not in sys.path: sys.path.insert(0, os.path.join(root, 'tests'))\n"
        "from support import encoded_docs as ed\n"
        "def random_doc(seed):\n"
        "    r = random.Random(seed)\n"
        "    w = ed.DocumentWriter()\n"
        "    kinds = ['class', 'object_property', 'data_property', 'named_individual', 'datatype',\n"
        "             'annotation_property']\n"
        "    ent = lambda: w.entity(r.choice(kinds), 'urn:e%d' % r.randrange(12))\n"
        "    cls = lambda: w.entity('class', 'urn:c%d' % r.randrange(5))\n"
        "    def notes():\n"
        "        if r.random() < .7: return []\n"
        "        label = w.entity('annotation_property', 'urn:label%d' % r.randrange(2))\n"
        "        string = w.entity('datatype', 'http://www.w3.org/2001/XMLSchema#string')\n"
        "        return [w.annotation(label, w.literal('n%d' % r.randrange(3), string))]\n"
        "    for _ in range(r.randrange(0, 7)):\n"
        "        choice = r.randrange(4)\n"
        "        if choice == 0: w.root(ed.ROOT_AXIOM, w.declaration(ent(), notes()))\n"
        "        elif choice == 1: w.root(ed.ROOT_AXIOM, w.sub_class_of(cls(), cls(), notes()))\n"
        "        elif choice == 2: w.root(ed.ROOT_ONTOLOGY_ANNOTATION, *notes() or\n"
        "                                 [w.annotation(w.entity('annotation_property', 'urn:seeAlso'), w.iri('urn:v'))])\n"
        "        else:\n"
        "            members = [w.entity('class', 'urn:c%d' % k) for k in r.sample(range(5), r.randrange(2, 4))]\n"
        "            w.root(ed.ROOT_AXIOM, w.sub_class_of(w.add(30, [w.set(members)]), cls()))\n"
        "    return w.finish()\n"
        "def mutate(doc, seed):\n"
        "    r = random.Random(seed)\n"
        "    doc = dict(doc)\n"
        "    name = r.choice([n for n in ed.COLUMNS if doc[n]] or list(ed.COLUMNS))\n"
        "    col = bytearray(doc[name])\n"
        "    if col and r.random() < .9: col[r.randrange(len(col))] ^= r.randrange(1, 256)\n"
        "    else: col.append(r.randrange(256))\n"
        "    doc[name] = bytes(col)\n"
        "    return doc\n"
        "def call(doc):\n"
        "    try: return probe(**{n: memoryview(doc[n]) for n in ed.COLUMNS})\n"
        "    except Exception as e: return 'error: ' + str(e)\n");
    Ref probe = Ref::steal(PyCFunction_NewEx(&kProbeDef, nullptr, nullptr));
    ASSERT_TRUE(probe);
    Ref globals = eval("globals()");
    ASSERT_EQ(PyDict_SetItemString(globals.get(), "probe", probe.get()), 0);
}

// What the byte view makes of the document dict `doc` (a Python expression).
std::string byte_view_outcome(const std::string& doc) {
    // The views below point into these buffers, so the outer vector gets its full size at once and
    // the buffers must stay alive until the manifest is written.
    std::vector<std::vector<uint8_t>> columns(encoded::kColumnCount);
    encoded::EncodedColumns<encoded::ByteView> cols;
    for (size_t i = 0; i < encoded::kColumnCount; ++i) {
        // The columns are fetched by name but stored by index, so the order of kColumnNames
        // decides which one lands in which place.
        Ref column = eval(doc + "['" + std::string(encoded::kColumnNames[i]) + "']");
        EXPECT_TRUE(column && PyBytes_Check(column.get())) << take_error();
        if (!column) return {};
        const char* data = PyBytes_AsString(column.get());
        // The bytes are copied, so the view does not depend on the Python object, which is
        // released at the end of each turn.
        columns[i].assign(data, data + PyBytes_Size(column.get()));
        cols.columns[i] = {{columns[i].data(), columns[i].size()}, columns[i].size()};
    }
    // The three stages run in the probe's order and stop at the first failure. Extraction needs a
    // validated view, so a mutation caught by validation must give validation's message and not a
    // later one.
    auto view = encoded::validate_encoded_columns<encoded::ByteView>(cols, {});
    if (!view.ok()) return "error: " + view.error().message;
    auto seed = encoded::symbols::extract_document_symbols<encoded::ByteView>(*view, {});
    if (!seed.ok()) return "error: " + seed.error().message();
    auto text = encoded::symbols::write_symbol_manifest(*seed);
    if (!text.ok()) return "error: " + text.error().message;
    return *text;
}

// Returns either the manifest or the "error: " text as a string, in the same form as
// byte_view_outcome, so the two can be compared directly.
std::string probe_outcome(const std::string& doc) {
    Ref result = eval("call(" + doc + ")");
    EXPECT_TRUE(result) << take_error();
    if (!result) return {};
    if (PyBytes_Check(result.get()))
        return std::string(PyBytes_AsString(result.get()), static_cast<size_t>(PyBytes_Size(result.get())));
    return str_of(result.get());
}

TEST(EncodedSymbolManifestProbe, ItemViewProbeMatchesByteViewOnRandomDocumentsAndMutations) {
    set_up();
    for (int seed = 0; seed < 60; ++seed) {
        run("doc = random_doc(" + std::to_string(seed) + ")\n");
        const std::string expected = byte_view_outcome("doc");
        // An unmutated document must give a real manifest. Without this check, two equal error
        // messages would pass as agreement and the success path might go untested.
        ASSERT_EQ(expected.rfind("{\"schema_version\":1,", 0), 0u) << seed << ": " << expected;
        EXPECT_EQ(probe_outcome("doc"), expected) << seed;
        for (int m = 0; m < 5; ++m) {
            // The seeds do not overlap between documents: document 3 uses 30 to 34 and document 4
            // uses 40 to 44.
            const std::string mutated = "mutate(doc, " + std::to_string(seed * 10 + m) + ")";
            // The mutated dict is stored once as a global, so both sides read the same bytes.
            run("mutated = " + mutated + "\n");
            // A mutation may still leave a valid document, so nothing is required of this outcome
            // except that the probe gives the same one.
            const std::string want = byte_view_outcome("mutated");
            EXPECT_EQ(probe_outcome("mutated"), want) << seed << "/" << m;
        }
        // An exception left pending would disturb the Python calls of the next round, even if all
        // the texts agreed.
        EXPECT_FALSE(PyErr_Occurred());
    }
}

}  // namespace encoded_probes_test
}  // namespace tarnwick::testing
