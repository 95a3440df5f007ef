// The document road of the parity probe: slices written by the Python slice
// writer are compiled and assembled natively, the assembled program is
// written as an ontology input document by the C++ twin of the Python
// document writer, and the registered probe must accept that document as its
// reference and return the manifest of the same program. One changed record
// per section makes it name exactly that section.
#include <functional>
#include <string>
#include <vector>

#include "encoded/permanent_program/parity.hpp"
#include "encoded/slices/slice_program.hpp"
#include "input_document_writer.hpp"
#include "py/encoded_probe_programs.hpp"
#include "py/encoded_slices.hpp"
#include "py/cancellation_handle.hpp"
#include "py/encoded_slices_probes.hpp"
#include "py/native_session.hpp"
#include "py_test_support.hpp"

namespace tarnwick::testing {
namespace encoded_parity_document_test {

using py::Ref;
namespace permanent = encoded::permanent_program;

// The function object made from this definition keeps a pointer to it, not a copy, so it has to
// have static storage. As a local of set_up it would be gone by the time the scripts call
// create_session.
PyMethodDef kCreateSessionDef = {"create_session", TW_FASTCALL(py::create_session), METH_FASTCALL | METH_KEYWORDS,
                                 nullptr};

PyMethodDef kParityDef = {"_encoded_permanent_program_parity_v1",
                          TW_FASTCALL(py::encoded_permanent_program_parity), METH_FASTCALL | METH_KEYWORDS,
                          nullptr};

// An ontology that reaches every fact polarity and the role model: a role
// hierarchy with a chain, an existential, class and property assertions and
// a negative property assertion.
void set_up() {
    // W holds seven axioms, numbered 0 to 6, when whole and cut are built; the eighth, which puts
    // a in the node written with 32 over A, is added after them, so only clash contains it. In
    // random_program each axiom gets its own seed, and its builder makes a fresh Random from it on
    // every run, so whole and cut see the same axiom however often it is built. The default
    // arguments maker=maker and own=own bind the values of that turn of the loop. call turns an
    // exception into the text "type code section: message", which the tests compare.
    run("import sys, os\n"
        "root = os.path.dirname(" "'" TARNWICK_PYTHON_SOURCE_DIR "')\n"
        "if root not in sys.path: sys.path.insert(0, root)\n"
        "from tests.support import encoded_docs as e, encoded_sessions as es\n"
        "X = 'http://x/'\n"
        "def ent(w, kind, name): return w.entity(kind, X + name)\n"
        "def ax(f): return lambda w: (e.ROOT_AXIOM, f(w))\n"
        "W = es.SliceProgramWriter()\n"
        "W.add(ax(lambda w: w.declaration(ent(w, 'object_property', 'p'))))\n"
        "W.add(ax(lambda w: w.add(70, [w.node(ent(w, 'object_property', 'p')),"
        " w.node(ent(w, 'object_property', 'q')), w.set([])])))\n"
        "W.add(ax(lambda w: w.add(82, [w.node(ent(w, 'object_property', 'q')), w.set([])])))\n"
        "W.add(ax(lambda w: w.sub_class_of(ent(w, 'class', 'A'), w.add(34, [w.node(ent(w, 'object_property', 'p')),"
        " w.node(ent(w, 'class', 'B'))]))))\n"
        "W.add(ax(lambda w: w.add(112, [w.node(ent(w, 'class', 'A')), w.node(ent(w, 'named_individual', 'a')),"
        " w.set([])])))\n"
        "W.add(ax(lambda w: w.add(113, [w.node(ent(w, 'object_property', 'q')), w.node(ent(w, 'named_individual', 'a')),"
        " w.node(ent(w, 'named_individual', 'b')), w.set([])])))\n"
        "W.add(ax(lambda w: w.add(114, [w.node(ent(w, 'object_property', 'p')), w.node(ent(w, 'named_individual', 'b')),"
        " w.node(ent(w, 'named_individual', 'a')), w.set([])])))\n"
        "whole = W.program(W.whole())\n"
        "cut = W.program(W.cut([[0, 1, 2], [3, 4, 5, 6]]))\n"
        "W.add(ax(lambda w: w.add(112, [w.node(w.add(32, [w.node(ent(w, 'class', 'A'))])),"
        " w.node(ent(w, 'named_individual', 'a')), w.set([])])))\n"
        "clash = W.program(W.whole())\n"
        "import random\n"
        "def random_program(seed):\n"
        "    r = random.Random(seed)\n"
        "    role = lambda w, g: ent(w, 'object_property', g.choice('pqr'))\n"
        "    cls = lambda w, g: ent(w, 'class', g.choice('ABC'))\n"
        "    ind = lambda w, g: ent(w, 'named_individual', g.choice('ab'))\n"
        "    makers = [\n"
        "        lambda w, g: w.add(70, [w.node(role(w, g)), w.node(role(w, g)), w.set([])]),\n"
        "        lambda w, g: w.add(82, [w.node(role(w, g)), w.set([])]),\n"
        "        lambda w, g: w.add(73, [w.node(role(w, g)), w.node(role(w, g)), w.set([])]),\n"
        "        lambda w, g: w.sub_class_of(cls(w, g), w.add(34, [w.node(role(w, g)), w.node(cls(w, g))])),\n"
        "        lambda w, g: w.sub_class_of(w.add(30, [w.set([ent(w, 'class', c) for c in g.sample('ABC', 2)])]),"
        " cls(w, g)),\n"
        "        lambda w, g: w.add(112, [w.node(cls(w, g)), w.node(ind(w, g)), w.set([])]),\n"
        "        lambda w, g: w.add(113, [w.node(role(w, g)), w.node(ind(w, g)), w.node(ind(w, g)), w.set([])]),\n"
        "        lambda w, g: w.add(114, [w.node(role(w, g)), w.node(ind(w, g)), w.node(ind(w, g)), w.set([])]),\n"
        "    ]\n"
        "    R = es.SliceProgramWriter()\n"
        "    for _ in range(r.randrange(2, 9)):\n"
        "        maker, own = r.choice(makers), r.randrange(2 ** 32)\n"
        "        R.add(lambda w, maker=maker, own=own: (e.ROOT_AXIOM, maker(w, random.Random(own))))\n"
        "    n = len(R.axioms)\n"
        "    parts = [[i for i in range(n) if i % 2 == 0], [i for i in range(n) if i % 2]]\n"
        "    return R.program(R.whole()), R.program(R.cut(parts))\n"
        "def call(slices, reference, **options):\n"
        "    try: return parity(slices=slices, reference_ir=reference, logical_fingerprint=memoryview(bytes(range(32))),"
        " **options)\n"
        "    except Exception as x: return '%s %s %s: %s' % (type(x).__name__, getattr(x, 'code', ''),"
        " (getattr(x, 'context', None) or {}).get('section', ''), x)\n");
    // The functions are made without a module or a self object. PyCFunction_NewEx returns a new
    // reference, which steal takes over; the dictionary below adds its own, so both functions
    // outlive these local Refs.
    Ref probe = Ref::steal(PyCFunction_NewEx(&kParityDef, nullptr, nullptr));
    ASSERT_TRUE(probe);
    Ref create = Ref::steal(PyCFunction_NewEx(&kCreateSessionDef, nullptr, nullptr));
    ASSERT_TRUE(create);
    // call looks up parity when it runs, not when it is defined, so it is enough to put the
    // natives into the globals after the script. set_up must still come before any other helper
    // here, since they all use these names.
    Ref globals = eval("globals()");
    ASSERT_EQ(PyDict_SetItemString(globals.get(), "parity", probe.get()), 0);
    ASSERT_EQ(PyDict_SetItemString(globals.get(), "create_session", create.get()), 0);
    ASSERT_EQ(PyDict_SetItemString(globals.get(), "CancellationHandle",
                                   reinterpret_cast<PyObject*>(py::cancellation_handle_type())),
              0);
}

// The program the parity probe assembles from the slices named by `name`,
// under the namespace 0, 1, ..., 31 that `call` passes too (without one the
// existential's generated class could not be named).
permanent::AssembledProgram assembled_from(const std::string& name) {
    // The checks here are EXPECT and not ASSERT because a fatal assertion can only be used in a
    // function that returns void.
    Ref slices = eval(name);
    EXPECT_TRUE(slices) << take_error();
    auto programs = py::extract_slice_programs(slices.get());
    EXPECT_TRUE(programs.ok());
    permanent::ParityCheckpoints checkpoints;
    // These bytes must equal the memoryview(bytes(range(32))) that call passes. With another
    // namespace the names generated from it would differ between the program assembled here and
    // the one the probe assembles.
    encoded::named_classes::Digest ns{};
    for (size_t i = 0; i < ns.size(); ++i) ns[i] = static_cast<uint8_t>(i);
    // The native steps are run one after the other: the extracted slices are compiled, the result
    // is moved into the assembler's input, and the same checkpoints object serves both stages.
    auto output = py::compile_slice_program_parity(programs->slices, ns, checkpoints);
    EXPECT_TRUE(output.ok()) << output.error().message;
    auto assembled = permanent::assemble_permanent_program(
        encoded::slices::permanent_program_input(std::move(output).value()), {}, checkpoints);
    // A failed assembly is recorded as a test failure and gives an empty program, so a caller that
    // wants to go on with the result has to look at the failure state first, as the random test
    // does.
    if (!assembled.ok()) {
        ADD_FAILURE() << lib::StageError(assembled.error()).to_native().message;
        return {};
    }
    return std::move(assembled).value();
}

// The document carries the core contract this build accepts, so that a
// session can be built from it too.
OntologyDesc reference_of(const permanent::AssembledProgram& assembled) {
    OntologyDesc desc;
    desc.metadata.api_major = 0;
    desc.metadata.api_minor = 2;
    desc.metadata.model_schema = 2;
    desc.metadata.wire_major = 1;
    desc.metadata.wire_minor = 2;
    desc.metadata.adapter_protocol = 1;
    // The program is copied out of the const argument, so the tests can edit the description
    // without touching the assembled program they compare with.
    desc.program = assembled.program;
    // Each entity keeps the symbol id it was given in the assembled program, so the ids used in
    // the copied program still point at the right entity.
    for (const auto& entity : assembled.domains.declared_entities)
        desc.entities.push_back(EntityDesc{entity.kind, entity.iri, entity.symbol_id});
    desc.named_individuals = assembled.domains.named_individuals;
    return desc;
}

// The probe's outcome for `slices` against the document `desc`.
std::string outcome(const std::string& slices, const OntologyDesc& desc) {
    // Writes the description, stores it as the global reference and runs the probe on it. Each
    // call replaces the reference of the call before, so calls do not affect one another.
    const EncodedDocument document = encode_ontology(desc);
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(document.bytes.data()),
                                                     static_cast<Py_ssize_t>(document.bytes.size())));
    Ref globals = eval("globals()");
    EXPECT_EQ(PyDict_SetItemString(globals.get(), "reference", bytes.get()), 0);
    Ref result = eval("call(" + slices + ", reference)");
    EXPECT_TRUE(result) << take_error();
    if (!result) return {};
    // A bytes result is the manifest and a str result is the exception text made by call. Both
    // come back as a plain string, so one comparison checks success and failure alike, and a
    // wrongly refused document shows its error in the test output. The size is passed along so
    // that a zero byte would not cut the manifest short.
    if (PyBytes_Check(result.get()))
        return std::string(PyBytes_AsString(result.get()), static_cast<size_t>(PyBytes_Size(result.get())));
    return str_of(result.get());
}

// The outcome byte of `check(None)` on a session built by `create_session`
// from the document.
std::string session_outcome(const OntologyDesc& desc) {
    // Takes the same written document down a second road: it becomes the program of a session
    // instead of the reference of the parity probe.
    const EncodedDocument document = encode_ontology(desc);
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(document.bytes.data()),
                                                     static_cast<Py_ssize_t>(document.bytes.size())));
    Ref globals = eval("globals()");
    EXPECT_EQ(PyDict_SetItemString(globals.get(), "program", bytes.get()), 0);
    // The byte at index 64 is read only if the answer starts with the eight expected bytes and is
    // 128 bytes long; the condition is evaluated first, so a short answer cannot raise an index
    // error. Any other answer gives None, which comes back as the text "None" and so matches
    // neither "1" nor "0".
    run("from tests.support import input_docs as d\n"
        "session = create_session(program, bytes(d.encode_config(None)), CancellationHandle())\n"
        "answer = session.check(None)\n"
        "answered = answer[64] if answer[:8] == b'TRNWTRS\\x00' and len(answer) == 128 else None\n");
    Ref answer = eval("answered");
    EXPECT_TRUE(answer) << take_error();
    return answer ? str_of(answer.get()) : std::string();
}

TEST(EncodedParityDocumentRoad, AssembledProgramWrittenAsDocumentIsItsOwnReference) {
    set_up();
    const permanent::AssembledProgram whole = assembled_from("whole");
    // These guards keep the comparison from passing on an empty section. The test that changes one
    // record per section also relies on them: it pops the last positive and the last negative fact
    // and extends the first chain of this same program.
    ASSERT_FALSE(whole.program.positive_facts.empty());
    ASSERT_FALSE(whole.program.negative_facts.empty());
    ASSERT_FALSE(whole.program.role_model.complex_inclusions.empty());
    // The expected manifest is computed directly from the assembled program and its transition
    // orders, without the written document. A record lost or altered on the way through the
    // document therefore shows up as a difference.
    auto expected = permanent::digest_permanent_program_parity(whole.program, whole.transition_orders);
    ASSERT_TRUE(expected.ok());
    const OntologyDesc reference = reference_of(whole);
    EXPECT_EQ(outcome("whole", reference), *expected);
    // The same ontology cut into two slices assembles the same program.
    EXPECT_EQ(outcome("cut", reference), *expected);
    // The document is a session program in its own right: a session built
    // from it answers as the ontology says, consistent here, inconsistent
    // once a clashing assertion is added.
    EXPECT_EQ(session_outcome(reference), "1");
    // clash has the same seven axioms as whole and one more, so the change of the session's answer
    // from "1" to "0" comes from that one assertion.
    const permanent::AssembledProgram clash = assembled_from("clash");
    auto clash_manifest = permanent::digest_permanent_program_parity(clash.program, clash.transition_orders);
    ASSERT_TRUE(clash_manifest.ok());
    const OntologyDesc clash_reference = reference_of(clash);
    EXPECT_EQ(outcome("clash", clash_reference), *clash_manifest);
    EXPECT_EQ(session_outcome(clash_reference), "0");
}

// Random ontologies: the program assembled from the whole ontology, written
// as a document, is the reference of the same ontology cut into slices.
TEST(EncodedParityDocumentRoad, RandomOntologiesCutIntoSlicesMatchTheWholeOnesDocument) {
    set_up();
    int assembled = 0;
    for (int seed = 0; seed < 20; ++seed) {
        // Both programs of a seed come from one call, so they hold the same axioms: two to eight
        // are added, and the cut puts the even positions in one slice and the odd ones in the
        // other.
        run("random_whole, random_cut = random_program(" + std::to_string(seed) + ")\n");
        const permanent::AssembledProgram whole = assembled_from("random_whole");
        // Ends the test at the first round that begins with a failure on record. After a failed
        // assembly whole is empty, and its manifest would only produce misleading mismatches.
        if (::testing::Test::HasFailure()) return;
        auto expected = permanent::digest_permanent_program_parity(whole.program, whole.transition_orders);
        ASSERT_TRUE(expected.ok());
        const OntologyDesc reference = reference_of(whole);
        EXPECT_EQ(outcome("random_whole", reference), *expected) << seed;
        EXPECT_EQ(outcome("random_cut", reference), *expected) << seed;
        ++assembled;
    }
    EXPECT_EQ(assembled, 20);
}

// One changed record per section, each leaving a document the reader still
// accepts; the probe names the section and uses the message of its kind.
TEST(EncodedParityDocumentRoad, OneChangedRecordNamesItsSection) {
    set_up();
    const permanent::AssembledProgram whole = assembled_from("whole");
    const OntologyDesc reference = reference_of(whole);
    struct Case {
        // The section name the probe has to report; it also selects the expected message below.
        const char* section;
        // Edits the program in place. It should touch one section only, because the probe's answer
        // is expected to name exactly this one.
        std::function<void(rules::ClauseProgram&)> change;
    };
    // The facts, clauses and complex inclusions edited here come from whole, so an axiom removed
    // from set_up can leave a case with nothing to change, or with an empty list to pop from.
    const std::vector<Case> cases = {
        {"symbol_domains",
         [](rules::ClauseProgram& p) {
             // Returns after the first value of the first domain that has one, so a single record
             // changes. Empty domains are skipped because front() on them is undefined.
             for (auto& domain : p.symbol_domains)
                 if (!domain.values.empty()) {
                     domain.values.front().display += "-changed";
                     return;
                 }
         }},
        {"predicates",
         [](rules::ClauseProgram& p) {
             // Two concepts trade their classes: still a valid registry.
             rules::Predicate* first = nullptr;
             // first points into the list being walked; that is sound because the list is not
             // resized. With fewer than two concepts that have a symbol nothing is swapped, and
             // the check that the program changed reports it.
             for (auto& predicate : p.predicates) {
                 if (predicate.kind != rules::PredicateKind::concept_ || !predicate.symbol_id) continue;
                 if (first == nullptr) {
                     first = &predicate;
                 } else {
                     std::swap(first->symbol_id, predicate.symbol_id);
                     return;
                 }
             }
         }},
        {"clauses",
         [](rules::ClauseProgram& p) {
             // The table is unpacked into a vector, edited and built anew, as are the fact tables
             // below.
             std::vector<rules::DLClause> clauses = p.clauses.to_vector();
             rules::DLClause& last = clauses.back();
             // The new id always differs from the first old one: a clause with ids 0 and 2 ends up
             // with 1 alone, and one with id 3 ends up with 0.
             const uint32_t other = last.provenance_ids.front() == 0 ? 1 : 0;
             last.provenance_ids.clear();
             last.provenance_ids.push_back(other);
             p.clauses = rules::ClauseTable(clauses);
         }},
        {"positive_facts",
         [](rules::ClauseProgram& p) {
             // pop_back needs at least one fact; the first test asserts that this program has one
             // of each polarity.
             std::vector<rules::GroundAtom> facts = p.positive_facts.to_vector();
             facts.pop_back();
             p.positive_facts = rules::GroundAtomTable(facts);
         }},
        {"negative_facts",
         [](rules::ClauseProgram& p) {
             std::vector<rules::GroundAtom> facts = p.negative_facts.to_vector();
             facts.pop_back();
             p.negative_facts = rules::GroundAtomTable(facts);
         }},
        {"role_model",
         [](rules::ClauseProgram& p) {
             // Repeats the last link, so a chain p, q becomes p, q, q.
             auto& chain = p.role_model.complex_inclusions.front().chain;
             chain.push_back(chain.back());
         }},
        {"datatype_model",
         [](rules::ClauseProgram& p) {
             std::string& payload = p.datatype_model.semantic_payload_json;
             // The new member goes right after the opening brace, so {"x":1} becomes
             // {"a":0,"x":1}. An empty object would become {"a":0,} with a stray comma, which is
             // why the payload must begin with a brace and a quote. A failed ASSERT leaves only
             // this lambda; the payload is then unchanged and the caller's check fails too.
             ASSERT_EQ(payload.rfind("{\"", 0), 0u) << payload;
             payload.insert(1, "\"a\":0,");
         }},
        {"expressivity", [](rules::ClauseProgram& p) { p.expressivity.keys = !p.expressivity.keys; }},
        {"provenance",
         [](rules::ClauseProgram& p) {
             auto& entry = p.provenance.entries.back();
             // Flipping one bit always gives a different byte and keeps the digest's length, so
             // the record keeps its form and only its value is wrong.
             entry.source_sha256.front()[0] ^= 1;
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy of the reference, so the changes do not add up.
        OntologyDesc changed = reference;
        c.change(changed.program);
        // Catches a change that had no effect. Without it the probe would rightly return a
        // manifest, and the failure below would look like a fault of the probe.
        ASSERT_FALSE(changed.program == reference.program) << c.section;
        const std::string section = c.section;
        // Two sections have a message of their own; the other seven share the second one.
        const std::string words = section == "datatype_model" || section == "expressivity"
                                      ? "encoded permanent phases cannot exactly represent the reference semantics"
                                      : "encoded permanent-program assembly differs from the scalar reference";
        // The slices stay those of whole and only the reference differs. The expected text follows
        // the format of call: exception type, code, section, then the message.
        EXPECT_EQ(outcome("whole", changed), "BackendMismatchError NATIVE_ENCODED_PARITY_MISMATCH " + section + ": " + words)
            << section;
    }
}

}  // namespace encoded_parity_document_test
}  // namespace tarnwick::testing
