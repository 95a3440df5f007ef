// Data ranges that the driver compiles before any data-range symbol exists:
// the Boolean ranges of DataPropertyRange axioms and the Boolean defining
// ranges of DatatypeDefinition axioms, flat or nested, become generated
// datatypes and data Boolean clauses; with a definition namespace no such
// root is deferred, and without one a nested range is deferred, never an
// internal error.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "named_class_driver_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_data_range_prepass_test {

using emission::NamedClassProgram;
using encoded::testing::validate;
using W = DocumentWriter;

// One constant namespace for the cases that compile with one. The expected lines below spell out
// literal generated names, so every run has to start from the same digest; a default-constructed
// DefinitionNamespace{} stands for having none.
const DefinitionNamespace kNamespace = [] {
    Digest d{};
    d.fill(0x42);
    return DefinitionNamespace(d);
}();

uint32_t dt(W& w, const char* name) { return w.entity("datatype", std::string("http://x/") + name); }
uint32_t xsd(W& w, const char* local) {
    return w.entity("datatype", std::string("http://www.w3.org/2001/XMLSchema#") + local);
}
// Builds an intersection of exactly two operands and returns its node id; nesting calls to both,
// either and complement nests the ranges. C++ does not fix the order in which call arguments are
// evaluated, so a nested call does not promise which operand is written first.
uint32_t both(W& w, uint32_t a, uint32_t b) { return w.add(NodeTag::DataIntersectionOf, {W::set({a, b})}); }
// The operands go in as a set, and clauses need not keep the written order: either(integer,
// string) is expected below as string | integer.
uint32_t either(W& w, uint32_t a, uint32_t b) { return w.add(NodeTag::DataUnionOf, {W::set({a, b})}); }
uint32_t complement(W& w, uint32_t a) { return w.add(NodeTag::DataComplementOf, {W::node(a)}); }
// Returns the axiom's node id only. The caller still has to pass it to w.axiom to make it one of
// the document's axioms, and the same holds for range_of.
uint32_t define(W& w, uint32_t defined, uint32_t range) {
    return w.add(NodeTag::DatatypeDefinition, {W::node(defined), W::node(range), W::set({})});
}
uint32_t range_of(W& w, const char* property, uint32_t range) {
    return w.data_property_range(w.data_property(std::string("http://x/") + property), range);
}

// Keeps the encoded document alive for as long as the slice compiled from it.
struct Written {
    EncodedDocument document;
    CompiledSlice slice;
};

// Runs one document through the whole path: the callback fills the writer, finish() encodes it,
// the result is validated, and only a valid view is compiled. Failures are not asserted here; they
// come back in slice.failure, which the tests print or compare.
Written compile_written(const std::function<void(W&)>& write, const DefinitionNamespace& ns) {
    W w;
    write(w);
    Written out{w.finish(), {}};
    auto view = validate(out.document);
    if (!view.ok()) {
        // The slice still has no program at this point, so a caller's program check fails and
        // prints this text. The prefix tells a badly written test document apart from a refusal by
        // the compiler.
        out.slice.failure = "validate: " + view.error().message;
        return out;
    }
    out.slice = compile_slice(*view, {}, ns);
    return out;
}

struct Case {
    const char* name;
    std::function<void(W&)> write;
    std::vector<std::string> lines;  // the program's clauses and facts
    // Counts axioms, not clauses: the nested definition yields seven lines but is one compiled
    // root.
    uint64_t compiled;
    // Counts datatypes that a DatatypeDefinition axiom defines. A fresh datatype generated for a
    // property's range is not among them, so the cases with only a property range expect 0.
    size_t defined_datatypes;
};

// Each program states the meaning of its ranges: a defined datatype implies
// every operand of its intersection (or its union) and is implied by their
// conjunction (by each operand); a property's values lie in the fresh
// datatype of its range, whose clauses give the range's operands.
TEST(NamedClassDataRangePrepass, RangesCompileWithANamespace) {
    // A nested operand can get two generated names, one for each direction. With D = integer and
    // (E or F), D implies dgen+77db, which implies E | F; going back, E and F each imply
    // dgen-b7b1, and integer with dgen-b7b1 implies D. A property range is needed in one direction
    // only, so just a dgen+ name appears there.
    const std::vector<Case> table = {
        {"flat definition",
         [](W& w) { w.axiom(define(w, dt(w, "D"), either(w, dt(w, "E"), dt(w, "F")))); },
         {"data_range:D(y0) -> data_range:E(y0) | data_range:F(y0) @1", "data_range:E(y0) -> data_range:D(y0) @1",
          "data_range:F(y0) -> data_range:D(y0) @1", "concept:Nothing(x0) -> @0"},
         1, 1},
        {"nested definition",
         [](W& w) { w.axiom(define(w, dt(w, "D"), both(w, xsd(w, "integer"), either(w, dt(w, "E"), dt(w, "F"))))); },
         {"data_range:D(y0) -> data_range:integer(y0) @1", "data_range:D(y0) -> data_range:dgen+77db(y0) @1",
          "data_range:E(y0) -> data_range:dgen-b7b1(y0) @2", "data_range:F(y0) -> data_range:dgen-b7b1(y0) @2",
          "data_range:integer(y0), data_range:dgen-b7b1(y0) -> data_range:D(y0) @1",
          "data_range:dgen+77db(y0) -> data_range:E(y0) | data_range:F(y0) @2", "concept:Nothing(x0) -> @0"},
         1, 1},
        {"nested definition under a complement",
         [](W& w) {
             // The complement is pushed inward: not (integer or (E and F)) becomes not integer and
             // (not E or not F). The inner union takes the generated names dgen+818d and
             // dgen-1125. E, F and integer each occur negated, so each brings two more clauses,
             // one barring a value from being in both sides and one putting every Literal in one
             // of them: six of the thirteen lines.
             w.axiom(define(w, dt(w, "D"), complement(w, either(w, xsd(w, "integer"), both(w, dt(w, "E"), dt(w, "F"))))));
         },
         {"data_range:D(y0) -> data_range:dgen+818d(y0) @1",
          "data_range:D(y0) -> negated_data_range:integer(y0) @1",
          "data_range:E(y0), negated_data_range:E(y0) -> @0",
          "data_range:F(y0), negated_data_range:F(y0) -> @0",
          "data_range:integer(y0), negated_data_range:integer(y0) -> @0",
          "data_range:Literal(y0) -> data_range:E(y0) | negated_data_range:E(y0) @0",
          "data_range:Literal(y0) -> data_range:F(y0) | negated_data_range:F(y0) @0",
          "data_range:Literal(y0) -> data_range:integer(y0) | negated_data_range:integer(y0) @0",
          "data_range:dgen-1125(y0), negated_data_range:integer(y0) -> data_range:D(y0) @1",
          "data_range:dgen+818d(y0) -> negated_data_range:E(y0) | negated_data_range:F(y0) @2",
          "negated_data_range:E(y0) -> data_range:dgen-1125(y0) @2",
          "negated_data_range:F(y0) -> data_range:dgen-1125(y0) @2",
          "concept:Nothing(x0) -> @0"},
         1, 1},
        {"flat range",
         [](W& w) { w.axiom(range_of(w, "d", either(w, xsd(w, "integer"), xsd(w, "string")))); },
         {"data_range:dgen+f9e1(y0) -> data_range:string(y0) | data_range:integer(y0) @2",
          "data_role:d(x0, y1) -> data_range:dgen+f9e1(y1) @1",
          "concept:Nothing(x0) -> @0"},
         1, 0},
        {"nested range",
         [](W& w) {
             // Pushing the complement inward gives integer and not E and not F, a flat
             // intersection. One fresh datatype with three clauses therefore suffices, with no
             // second name for the inner union. Only E and F are negated, so integer gets no clash
             // or covering clause.
             w.axiom(range_of(w, "d", both(w, xsd(w, "integer"), complement(w, either(w, dt(w, "E"), dt(w, "F"))))));
         },
         {"data_range:E(y0), negated_data_range:E(y0) -> @0",
          "data_range:F(y0), negated_data_range:F(y0) -> @0",
          "data_range:Literal(y0) -> data_range:E(y0) | negated_data_range:E(y0) @0",
          "data_range:Literal(y0) -> data_range:F(y0) | negated_data_range:F(y0) @0",
          "data_range:dgen+deea(y0) -> data_range:integer(y0) @2",
          "data_range:dgen+deea(y0) -> negated_data_range:E(y0) @2",
          "data_range:dgen+deea(y0) -> negated_data_range:F(y0) @2",
          "data_role:d(x0, y1) -> data_range:dgen+deea(y1) @1",
          "concept:Nothing(x0) -> @0"},
         1, 0},
        {"one range on two properties",
         [](W& w) {
             // Built once and passed by id to both axioms. The union clause is expected once,
             // while d and e each get their own clause leading to dgen+f9e1.
             const uint32_t range = either(w, xsd(w, "integer"), xsd(w, "string"));
             w.axiom(range_of(w, "d", range));
             w.axiom(range_of(w, "e", range));
         },
         {"data_range:dgen+f9e1(y0) -> data_range:string(y0) | data_range:integer(y0) @2",
          "data_role:d(x0, y1) -> data_range:dgen+f9e1(y1) @1",
          "data_role:e(x0, y1) -> data_range:dgen+f9e1(y1) @3",
          "concept:Nothing(x0) -> @0"},
         2, 0},
        {"a range a class expression reaches too",
         [](W& w) {
             // The same node serves as the property's range and as the filler of a class
             // expression, yet its union clause must still appear only once.
             const uint32_t range = either(w, xsd(w, "integer"), xsd(w, "string"));
             const uint32_t d = w.data_property("http://x/d");
             w.axiom(w.data_property_range(d, range));
             w.axiom(w.sub_class_of(w.entity("class", "http://x/A"),
                                    w.add(NodeTag::DataSomeValuesFrom, {W::sequence({d}), W::node(range)})));
         },
         {"data_range:dgen+f9e1(y0) -> data_range:string(y0) | data_range:integer(y0) @2",
          "data_role:d(x0, y1) -> data_range:dgen+f9e1(y1) @1",
          "concept:A(x0) -> concept:gen(x0) @3",
          "concept:Nothing(x0) -> @0",
          "concept:gen(x0) -> at_least_data:d#1.0(x0) @4"},
         2, 0},
        {"a defined datatype as a property's range",
         [](W& w) {
             // D already names the range, so d's clause points straight at D and no fresh datatype
             // is made for it. The other clauses match those of the nested definition case.
             const uint32_t defined = dt(w, "D");
             w.axiom(define(w, defined, both(w, xsd(w, "integer"), either(w, dt(w, "E"), dt(w, "F")))));
             w.axiom(range_of(w, "d", defined));
         },
         {"data_range:D(y0) -> data_range:integer(y0) @1",
          "data_range:D(y0) -> data_range:dgen+77db(y0) @1",
          "data_range:E(y0) -> data_range:dgen-b7b1(y0) @2",
          "data_range:F(y0) -> data_range:dgen-b7b1(y0) @2",
          "data_range:integer(y0), data_range:dgen-b7b1(y0) -> data_range:D(y0) @1",
          "data_range:dgen+77db(y0) -> data_range:E(y0) | data_range:F(y0) @2",
          "data_role:d(x0, y1) -> data_range:D(y1) @3",
          "concept:Nothing(x0) -> @0"},
         2, 1},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const Written run = compile_written(c.write, kNamespace);
        // Has to be an ASSERT because the program is dereferenced next. It ends the whole test, so
        // a case that fails here also keeps the later cases from running.
        ASSERT_TRUE(run.slice.program) << run.slice.failure;
        const NamedClassProgram& p = *run.slice.program;
        EXPECT_EQ(p.deferred_roots, 0u);
        EXPECT_EQ(p.compiled_roots, c.compiled);
        EXPECT_EQ(p.defined_datatypes.size(), c.defined_datatypes);
        const std::vector<std::string> lines = CompactWriter{run.slice, p}.lines();
        EXPECT_TRUE(same_transcript(lines, c.lines));
    }
}

// Two properties with one Boolean range share one fresh datatype, which
// carries the provenance of both roots.
TEST(NamedClassDataRangePrepass, OneRangeOnTwoPropertiesIsOneDefinition) {
    const Written run = compile_written(
        [](W& w) {
            // Both axioms refer to this one node id, which is why a single source node is expected
            // below next to two provenance entries.
            const uint32_t range = either(w, xsd(w, "integer"), xsd(w, "string"));
            w.axiom(range_of(w, "d", range));
            w.axiom(range_of(w, "e", range));
        },
        kNamespace);
    ASSERT_TRUE(run.slice.program) << run.slice.failure;
    const NamedClassProgram& p = *run.slice.program;
    // Guards the [0] accesses that follow.
    ASSERT_EQ(p.data_definitions.size(), 1u);
    EXPECT_EQ(p.data_definitions[0].provenance.size(), 2u);
    EXPECT_TRUE(std::is_sorted(p.data_definitions[0].provenance.begin(), p.data_definitions[0].provenance.end()));
    EXPECT_EQ(p.data_definitions[0].source_nodes.size(), 1u);
}

// Ranges the pre-passes cannot give a symbol (nested ones without a
// namespace) leave their roots deferred: the compile succeeds and counts
// them. rdfs:Literal beside a nested Boolean is dropped, not deferred.
TEST(NamedClassDataRangePrepass, RangesWithoutASymbolAreDeferred) {
    struct Deferred {
        const char* name;
        std::function<void(W&)> write;
        bool with_namespace;
        // Each document here holds one axiom, so compiled and deferred are always 1 and 0 or 0 and
        // 1.
        uint64_t compiled;
        uint64_t deferred;
    };
    // What decides is whether a fresh name is needed. D = E or F needs none, since D itself heads
    // the clauses, but a union inside an intersection does, and so does even a flat union used as
    // a property's range. The complement of a single datatype counts as atomic and compiles
    // without a namespace.
    const std::vector<Deferred> table = {
        {"nested definition without a namespace",
         [](W& w) { w.axiom(define(w, dt(w, "D"), both(w, xsd(w, "integer"), either(w, dt(w, "E"), dt(w, "F"))))); },
         false, 0, 1},
        {"flat definition without a namespace",
         [](W& w) { w.axiom(define(w, dt(w, "D"), either(w, dt(w, "E"), dt(w, "F")))); }, false, 1, 0},
        {"Boolean range without a namespace",
         [](W& w) { w.axiom(range_of(w, "d", either(w, xsd(w, "integer"), xsd(w, "string")))); }, false, 0, 1},
        {"definition over the top datatype",
         [](W& w) {
             // With the top datatype dropped, D is left with the flat union E or F.
             const uint32_t top = w.entity("datatype", "http://www.w3.org/2000/01/rdf-schema#Literal");
             w.axiom(define(w, dt(w, "D"), both(w, top, either(w, dt(w, "E"), dt(w, "F")))));
         },
         true, 1, 0},
        {"range over the top datatype",
         [](W& w) {
             // What remains is still a union on a property, which needs a fresh datatype, so this
             // case runs with the namespace.
             const uint32_t top = w.entity("datatype", "http://www.w3.org/2000/01/rdf-schema#Literal");
             w.axiom(range_of(w, "d", both(w, top, either(w, dt(w, "E"), dt(w, "F")))));
         },
         true, 1, 0},
        {"atomic range",
         [](W& w) { w.axiom(range_of(w, "d", complement(w, xsd(w, "integer")))); }, false, 1, 0},
    };
    for (const Deferred& c : table) {
        SCOPED_TRACE(c.name);
        const Written run = compile_written(c.write, c.with_namespace ? kNamespace : DefinitionNamespace{});
        ASSERT_TRUE(run.slice.program) << run.slice.failure;
        EXPECT_EQ(run.slice.program->compiled_roots, c.compiled);
        EXPECT_EQ(run.slice.program->deferred_roots, c.deferred);
    }
}

// A datatype defined by two ranges (which the profile check refuses before
// a compile) is refused here too, whichever pre-pass planned the ranges.
TEST(NamedClassDataRangePrepass, ADatatypeDefinedTwiceIsRefused) {
    const Written run = compile_written(
        [](W& w) {
            // One id for D in both axioms. The first range is nested and needs a generated name
            // for its union, the second is flat and does not.
            const uint32_t defined = dt(w, "D");
            w.axiom(define(w, defined, both(w, xsd(w, "integer"), either(w, dt(w, "E"), dt(w, "F")))));
            w.axiom(define(w, defined, either(w, dt(w, "E"), dt(w, "F"))));
        },
        kNamespace);
    ASSERT_FALSE(run.slice.program);
    // The exact text matters: a document that failed validation would also have no program, but
    // its message would start with "validate: ".
    EXPECT_EQ(run.slice.failure, "defined datatype has conflicting defining ranges");
}

}  // namespace named_class_data_range_prepass_test
}  // namespace tarnwick::encoded::named_classes::testing
