"""The test reader of OWL 2 Functional-Style Syntax and its encoded writer.

Every file of the shared OWL collection is read, and the reader's count of
logical axioms and individuals per ontology must equal the table the
collection's README states (counted by the tool that converted the files,
not by us). Small documents pin each construct to the value it must read
as, and to the encoded nodes it must write; malformed documents are refused
with their file, line and column.
"""

from __future__ import annotations

import json
import random
import re
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tarnwick import _native  # noqa: E402
from tests.support import encoded_docs as ed  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support.owl_functional import IRI, Anonymous, Entity, Expr, Literal  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl").resolve()
W = ed.DocumentWriter
X = "http://x/"
HEAD = "Prefix(:=<http://x/>)\n"


def one(body: str):
    """The only axiom of a document."""
    onto = of.parse(HEAD + f"Ontology({body})")
    assert len(onto.axioms) == 1
    return onto.axioms[0]


def C(name):
    return Entity("class", X + name)


def P(name):
    return Entity("object_property", X + name)


def D(name):
    return Entity("data_property", X + name)


def I(name):
    return Entity("named_individual", X + name)


def xsd(name):
    return Entity("datatype", of.XSD + name)


def _individuals(onto):
    found, stack = set(), list(onto.axioms)
    while stack:
        v = stack.pop()
        if isinstance(v, Anonymous) or (isinstance(v, Entity) and v.kind == "named_individual"):
            found.add(v)
        elif isinstance(v, Expr):
            stack.extend(v.args)
            stack.extend(v.annotations)
        elif isinstance(v, tuple):
            stack.extend(v)
    return found


def readme_table():
    rows = {}
    for line in (SHARED / "README.md").read_text().splitlines():
        m = re.match(r"\| (\S+\.ofn) \| .* \| (\d+) \| (\d+) \| (yes|no) \|$", line)
        if m:
            rows[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return rows


def test_every_shared_file_is_read_and_written():
    files = sorted(SHARED.rglob("*.ofn"))
    # Every case has a premise, and some a conclusion too.
    assert len(files) > len(list((SHARED / "conformance").iterdir())) + len(readme_table())
    for path in files:
        onto = of.parse_file(path)
        columns = of.document(onto).finish()
        assert bool(columns["root_kinds"]) == bool(onto.axioms or onto.annotations), path


def test_printed_ontologies_read_back_the_same():
    """The printer (what other tools are handed) loses nothing the reader
    keeps, on every shared file and on the constructs pinned below."""
    for path in sorted(SHARED.rglob("*.ofn")):
        onto = of.parse_file(path)
        back = of.parse(of.to_text(onto), onto.name)
        assert (back.iri, back.version_iri, back.imports, back.annotations, back.axioms) == (
            onto.iri, onto.version_iri, onto.imports, onto.annotations, onto.axioms), path
    for _, body, expected in READS:
        axiom = body if expected is not None else f"DatatypeDefinition(:T {body})"
        onto = of.parse(HEAD + f"Ontology({axiom})")
        assert of.parse(of.to_text(onto)).axioms == onto.axioms


def test_ontology_counts_agree_with_the_collection():
    table = readme_table()
    assert len(table) == len(list((SHARED / "ontologies").glob("*.ofn")))
    for name, (axioms, individuals) in table.items():
        onto = of.parse_file(SHARED / "ontologies" / name)
        assert (len(onto.logical_axioms()), len(_individuals(onto))) == (axioms, individuals), name


def test_ontology_header_is_kept():
    onto = of.parse(HEAD + """Ontology(<http://x/o> <http://x/o/1>
        Import(<http://x/other>) Import(:more)
        Annotation(rdfs:comment "about")
        Annotation(Annotation(:why "nested") :source <http://x/s>)
        Declaration(Class(:A)))""", "doc.ofn")
    assert (onto.iri, onto.version_iri, onto.imports) == (X + "o", X + "o/1", [X + "other", X + "more"])
    comment = Entity("annotation_property", of.RDFS + "comment")
    assert onto.annotations == [
        Expr("Annotation", (comment, Literal("about", of.XSD + "string"))),
        Expr("Annotation", (Entity("annotation_property", X + "source"), IRI(X + "s")),
             (Expr("Annotation", (Entity("annotation_property", X + "why"), Literal("nested", of.XSD + "string"))),)),
    ]
    assert onto.axioms == [Expr("Declaration", (C("A"),))]
    assert onto.prefixes[":"] == X and onto.prefixes["owl:"] == of.OWL


READS = [
    ("abbreviated and full IRIs", "SubClassOf(:A <http://y/B>)",
     Expr("SubClassOf", (C("A"), Entity("class", "http://y/B")))),
    ("standard prefix without declaration", "SubClassOf(:A owl:Thing)",
     Expr("SubClassOf", (C("A"), Entity("class", of.THING)))),
    ("literal forms", 'DataOneOf("a" "b"@en-GB "1"^^xsd:integer "q\\"\\\\" "x"^^<http://y/dt>)', None),
    ("anonymous individual", "ObjectPropertyAssertion(:p _:b1 :a)",
     Expr("ObjectPropertyAssertion", (P("p"), Anonymous("b1"), I("a")))),
    ("inverse property", "SubObjectPropertyOf(ObjectInverseOf(:p) :q)",
     Expr("SubObjectPropertyOf", (Expr("ObjectInverseOf", (P("p"),)), P("q")))),
    ("property chain", "SubObjectPropertyOf(ObjectPropertyChain(:p ObjectInverseOf(:q) :p) :r)",
     Expr("SubObjectPropertyOf", (Expr("ObjectPropertyChain", ((P("p"), Expr("ObjectInverseOf", (P("q"),)), P("p")),)),
                                  P("r")))),
    ("cardinality with and without filler",
     "SubClassOf(ObjectMinCardinality(2 :p) ObjectExactCardinality(0 :p :B))",
     Expr("SubClassOf", (Expr("ObjectMinCardinality", (2, P("p"), None)),
                         Expr("ObjectExactCardinality", (0, P("p"), C("B")))))),
    ("n-ary data restriction", "SubClassOf(:A DataAllValuesFrom(:d :e xsd:integer))",
     Expr("SubClassOf", (C("A"), Expr("DataAllValuesFrom", ((D("d"), D("e")), xsd("integer")))))),
    ("datatype restriction",
     'DatatypeDefinition(:T DatatypeRestriction(xsd:integer xsd:minInclusive "1"^^xsd:integer '
     'xsd:maxExclusive "9"^^xsd:integer))',
     Expr("DatatypeDefinition", (Entity("datatype", X + "T"), Expr("DatatypeRestriction", (xsd("integer"), (
         Expr("FacetRestriction", (IRI(of.XSD + "minInclusive"), Literal("1", of.XSD + "integer"))),
         Expr("FacetRestriction", (IRI(of.XSD + "maxExclusive"), Literal("9", of.XSD + "integer"))))))))),
    ("has key groups", "HasKey(:A (:p ObjectInverseOf(:q)) ())",
     Expr("HasKey", (C("A"), (P("p"), Expr("ObjectInverseOf", (P("q"),))), ()))),
    ("annotated axiom", 'SubClassOf(Annotation(rdfs:label "l"@en) :A :B)',
     Expr("SubClassOf", (C("A"), C("B")), (Expr("Annotation", (
         Entity("annotation_property", of.RDFS + "label"), Literal("l", of.RDF + "PlainLiteral", "en"))),))),
    ("annotation assertion on an anonymous subject", "AnnotationAssertion(:note _:n :A)",
     Expr("AnnotationAssertion", (Entity("annotation_property", X + "note"), Anonymous("n"), IRI(X + "A")))),
    ("disjoint union", "DisjointUnion(:A :B ObjectComplementOf(:C))",
     Expr("DisjointUnion", (C("A"), (C("B"), Expr("ObjectComplementOf", (C("C"),)))))),
    ("rule", "DLSafeRule(Body(ClassAtom(:A Variable(:x))) Head(DataPropertyAtom(:d Variable(:x) \"1\")))",
     Expr("DLSafeRule", (Expr("Body", ((Expr("ClassAtom", (C("A"), Expr("Variable", (IRI(X + "x"),)))),),)),
                         Expr("Head", ((Expr("DataPropertyAtom", (D("d"), Expr("Variable", (IRI(X + "x"),)),
                                                                  Literal("1", of.XSD + "string"))),),))))),
]


@pytest.mark.parametrize("name,body,expected", READS, ids=[r[0] for r in READS])
def test_constructs_read_as_their_values(name, body, expected):
    if expected is None:
        got = one(f"DatatypeDefinition(:T {body})").args[1]
        assert got == Expr("DataOneOf", ((
            Literal("a", of.XSD + "string"), Literal("b", of.RDF + "PlainLiteral", "en-GB"),
            Literal("1", of.XSD + "integer"), Literal('q"\\', of.XSD + "string"), Literal("x", "http://y/dt")),))
    else:
        assert one(body) == expected


def test_written_nodes_are_the_encoded_constructors():
    """The writer's nodes equal the ones built by hand with the encoded
    writer: tags, field order, default fillers, sets and sequences."""
    onto = of.parse(HEAD + """Ontology(
        SubClassOf(Annotation(:note "n") ObjectMinCardinality(2 :p) :B)
        SubClassOf(:A DataSomeValuesFrom(:e :d DataUnionOf(xsd:string xsd:integer)))
        ClassAssertion(:B _:x))""", "doc.ofn")
    got = of.document(onto)
    w = W()
    note = w.annotation(w.entity("annotation_property", X + "note"),
                        w.literal("n", w.entity("datatype", of.XSD + "string")))
    card = w.add(38, [W.integer(2), W.node(w.entity("object_property", X + "p")),
                      W.node(w.entity("class", of.THING))])
    w.root(ed.ROOT_AXIOM, w.sub_class_of(card, w.entity("class", X + "B"), [note]))
    union = w.add(22, [W.set([w.entity("datatype", of.XSD + "string"), w.entity("datatype", of.XSD + "integer")])])
    some = w.add(41, [W.sequence([w.entity("data_property", X + "e"), w.entity("data_property", X + "d")]),
                      W.node(union)])
    w.root(ed.ROOT_AXIOM, w.sub_class_of(w.entity("class", X + "A"), some))
    anon = w.anonymous_individual(of.anonymous_scope("doc.ofn"), b"x")
    w.root(ed.ROOT_AXIOM, w.add(112, [W.node(w.entity("class", X + "B")), W.node(anon), W.set([])]))
    assert got.finish() == w.finish()


REPEATS = [
    ("EquivalentClasses(:A :A)", ["SubClassOf(:A :A)"]),
    ("EquivalentObjectProperties(:p :p :q)", ["EquivalentObjectProperties(:p :q)"]),
    ("EquivalentDataProperties(:d :d)", ["SubDataPropertyOf(:d :d)"]),
    ("DisjointClasses(:A :B :A)", ["DisjointClasses(:A :B)", "SubClassOf(:A owl:Nothing)"]),
    ("DisjointObjectProperties(:p :p)", ["SubObjectPropertyOf(:p owl:bottomObjectProperty)"]),
    ("DisjointDataProperties(:d :d :e)", ["DisjointDataProperties(:d :e)",
                                          "SubDataPropertyOf(:d owl:bottomDataProperty)"]),
    ("DifferentIndividuals(:a :a)", ["ClassAssertion(owl:Nothing :a)"]),
    ("SameIndividual(:a :a)", ["ClassAssertion(owl:Thing :a)"]),
    ("DisjointUnion(:U :A :A)", ["EquivalentClasses(:U :A)", "SubClassOf(:A owl:Nothing)"]),
    ("DisjointUnion(:U :U :U)", ["SubClassOf(:U :U)", "SubClassOf(:U owl:Nothing)"]),
    ("DisjointClasses(:A :B)", ["DisjointClasses(:A :B)"]),
]


@pytest.mark.parametrize("axiom,meaning", REPEATS, ids=[r[0] for r in REPEATS])
def test_repeated_members_keep_their_meaning(axiom, meaning):
    assert of.encodable(one(axiom)) == [one(m) for m in meaning]


def test_a_repeated_boolean_operand_is_the_operand():
    w1 = of.document(of.parse(HEAD + "Ontology(SubClassOf(:A ObjectUnionOf(:B :B)))"))
    w2 = of.document(of.parse(HEAD + "Ontology(SubClassOf(:A :B))"))
    assert w1.finish() == w2.finish()


def test_deep_nesting_is_read_without_recursion_and_capped():
    depth = of.DEPTH_LIMIT - 2
    deep = "ObjectComplementOf(" * depth + ":A" + ")" * depth
    onto = of.parse(HEAD + f"Ontology(SubClassOf(:B {deep}))")
    v, n = onto.axioms[0].args[1], 0
    while isinstance(v, Expr):
        v, n = v.args[0], n + 1
    assert (v, n) == (C("A"), depth)
    of.document(onto).finish()
    too_deep = "ObjectComplementOf(" * of.DEPTH_LIMIT + ":A" + ")" * of.DEPTH_LIMIT
    with pytest.raises(of.OWLSyntaxError, match=f"nesting deeper than {of.DEPTH_LIMIT} levels"):
        of.parse(HEAD + f"Ontology(SubClassOf(:B {too_deep}))")


MALFORMED = [
    ("unterminated string", 'Ontology(\n  AnnotationAssertion(rdfs:label :A "open)\n)', 2, 37, "unterminated string"),
    ("unterminated IRI", "Ontology(\n SubClassOf(<http://x/A", 2, 13, "unterminated IRI"),
    ("space in IRI", "Ontology(SubClassOf(<http://x/ A> :B))", 1, 31, "not allowed in an IRI"),
    ("undeclared prefix", "Ontology(\n\n  SubClassOf(:A ex:B))", 3, 17, "prefix 'ex:' is not declared"),
    ("unknown constructor", "Ontology(SubClassOf(:A ObjectSomething(:p :B)))", 1, 24, "unknown constructor"),
    ("data range where a class goes", "Ontology(SubClassOf(:A DataUnionOf(:d :e)))", 1, 24,
     "expected class expression, found DataUnionOf("),
    ("too few arguments", "Ontology(SubClassOf(:A))", 1, 10, "has 1 arguments"),
    ("too many arguments", "Ontology(ClassAssertion(:A :a :b))", 1, 10, "has 3 arguments"),
    ("one operand where two are needed", "Ontology(SubClassOf(:A ObjectUnionOf(:B)))", 1, 24,
     "needs at least 2"),
    ("negative cardinality", "Ontology(SubClassOf(:A ObjectMinCardinality(-1 :p)))", 1, 45,
     "'-1' is neither a keyword"),
    ("literal where an individual goes", 'Ontology(ClassAssertion(:A "a"))', 1, 28, "found a literal"),
    ("unclosed group", "Ontology(\n  SubClassOf(:A :B)\n", 1, 1, "Ontology( is never closed"),
    ("stray close", "Ontology(SubClassOf(:A :B)))", 1, 28, "')' closes nothing"),
    ("bare word", "Ontology(SubClassOf(A :B))", 1, 21, "neither a keyword"),
    ("bad escape", 'Ontology(AnnotationAssertion(rdfs:label :A "a\\n"))', 1, 46, "escapes"),
    ("missing language", 'Ontology(AnnotationAssertion(rdfs:label :A "a"@))', 1, 48, "language tag"),
    ("no ontology", "Prefix(ex:=<http://e/>)\n", 2, 1, "no Ontology("),
    ("content after the ontology", "Ontology()\nOntology()", 2, 1, "nothing may follow"),
    ("not an axiom", "Ontology(ObjectUnionOf(:A :B))", 1, 10, "is not an axiom"),
    ("bad entity declaration", "Ontology(Declaration(Klass(:A)))", 1, 22, "expected an entity"),
    ("standard prefix redefined", "Prefix(owl:=<http://e/>)\nOntology()", 1, 8, "cannot name another IRI"),
    ("malformed prefix", "Prefix(ex=<http://e/>)\nOntology()", 1, 8, "'ex' is neither a keyword"),
    ("backslash in an abbreviated IRI", "Ontology(SubClassOf(:a\\b :B))", 1, 21, "not allowed in an IRI"),
    ("key without its list", "Ontology(HasKey(:A :p ()))", 1, 20,
     "expected a parenthesised list of object property expression arguments"),
    ("list inside a key list", "Ontology(HasKey(:A ((:p)) ()))", 1, 21,
     "expected object property expression, found a parenthesised list"),
    ("key without a property", "Ontology(HasKey(:A () ()))", 1, 10, "names no property"),
    ("anonymous class", "Ontology(SubClassOf(_:b :B))", 1, 21, "found an anonymous individual"),
    ("odd facet list", "Ontology(DatatypeDefinition(:T DatatypeRestriction(xsd:integer xsd:minInclusive)))",
     1, 32, "facet-literal pairs"),
]


@pytest.mark.parametrize("name,text,line,column,message", MALFORMED, ids=[m[0] for m in MALFORMED])
def test_malformed_input_is_refused_where_it_is(name, text, line, column, message):
    prefix = "" if text.startswith("Prefix") else HEAD
    if prefix:
        line += 1
    with pytest.raises(of.OWLSyntaxError) as err:
        of.parse(prefix + text, "bad.ofn")
    assert (err.value.file, err.value.line, err.value.column) == ("bad.ofn", line, column), str(err.value)
    assert message in err.value.message
    assert str(err.value).startswith(f"bad.ofn:{line}:{column}: ")


def test_mutated_documents_are_read_whole_or_refused_cleanly():
    """Seeded edits of real files (brackets, quotes, escapes and stray
    characters put in or taken out): each document is read or refused with
    an OWLSyntaxError, nothing else escapes, and what is read prints back
    to itself."""
    rng = random.Random("owl-functional-mutations")
    texts = [p.read_text() for p in sorted((SHARED / "conformance").rglob("*.ofn"))]
    pieces = ["(", ")", '"', "<", ">", "^^", "@en", "_:b", ":", "=", "#", "\\", "1", "-", " ", "\n", "xsd:",
              "()", '"a\\"b"', "<a b>", "Annotation(rdfs:label \"x\")", "ObjectInverseOf(", "DLSafeRule("]
    read = 0
    for _ in range(3000):
        text = rng.choice(texts)
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(text) + 1)
            edit = rng.randrange(3)
            if edit == 0:
                text = text[:at] + rng.choice(pieces) + text[at:]
            elif edit == 1:
                text = text[:at] + text[at + rng.randint(1, 5):]
            else:
                text = text[:at] + chr(rng.randrange(32, 0x2FF)) + text[at:]
        try:
            onto = of.parse(text, "m.ofn")
        except of.OWLSyntaxError:
            continue
        read += 1
        back = of.parse(of.to_text(onto), "m.ofn")
        assert (back.iri, back.version_iri, back.imports, back.annotations, back.axioms) == (
            onto.iri, onto.version_iri, onto.imports, onto.annotations, onto.axioms), text
        of.document(onto).finish()
    assert 300 < read < 2700


def test_non_utf8_file_is_refused_with_its_name(tmp_path):
    path = tmp_path / "latin.ofn"
    path.write_bytes(b"Ontology(\xe9)")
    with pytest.raises(of.OWLSyntaxError, match=r"latin\.ofn:1:1: not UTF-8"):
        of.parse_file(path)


def test_written_documents_pass_the_native_column_validation():
    """The profile probe validates the columns before its walk: a shape the
    validator refuses raises, a conforming document comes back conforming."""
    onto = of.parse(HEAD + """Ontology(
        Declaration(Class(:A)) Declaration(Class(:B)) Declaration(ObjectProperty(:p))
        Declaration(DataProperty(:d)) Declaration(NamedIndividual(:a))
        SubClassOf(:A ObjectIntersectionOf(:B ObjectSomeValuesFrom(ObjectInverseOf(:p) ObjectOneOf(:a))))
        SubClassOf(:A DataExactCardinality(1 :d))
        HasKey(:A (:p) (:d))
        DataPropertyAssertion(:d :a "5"^^xsd:integer)
        NegativeObjectPropertyAssertion(:p :a :a)
        ObjectPropertyAssertion(:p :a _:z))""")
    columns = of.document(onto).finish()
    manifest = json.loads(_native._encoded_profile_manifest_v1(**{c: memoryview(columns[c]) for c in ed.COLUMNS}))
    assert manifest["conforms"] is True, manifest["issues"]


def test_rules_are_written_as_extension_roots():
    """A rule passes column validation and reaches the profile walk, which
    names it as an extension outside OWL 2 DL."""
    onto = of.parse(HEAD + """Ontology(Declaration(Class(:A)) Declaration(DataProperty(:d))
        DLSafeRule(Annotation(rdfs:comment "r") Body(ClassAtom(:A Variable(:x)) BuiltInAtom(:add Variable(:v) "1"))
                   Head(DataPropertyAtom(:d Variable(:x) Variable(:v)) SameIndividualAtom(Variable(:x) :a))))""")
    columns = of.document(onto).finish()
    assert list(columns["root_kinds"]).count(ed.ROOT_EXTENSION) == 1
    manifest = json.loads(_native._encoded_profile_manifest_v1(**{c: memoryview(columns[c]) for c in ed.COLUMNS}))
    assert [i["rule_id"] for i in manifest["issues"]] == ["OWL2DL_EXTENSION_COMPONENT"]
