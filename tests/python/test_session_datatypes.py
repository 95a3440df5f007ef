"""Data ranges, literal values and data inequalities decided through
create_session and check: a contradiction of the root answers inconsistent
(or entailed), a datatype outside the implemented map raises
UnsupportedDatatypeError, and a branch whose data values clash backtracks
into the other branch."""

import random
import re

import pytest
from tarnwick import exceptions

from _session_docs import K, XSD, canonical, d, integer_literal, new_session, query, result_records

UNKNOWN = "http://example.org/unknown#datatype"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"


def string_literal(text: str) -> dict:
    return {"comparison": ["plain-string-comparison-v1", text, None], "compatibility": "owl2",
            "data_identity": ["plain-string-v1", text, None], "datatype_iri": XSD + "string",
            "language": None, "lexical_form": text, "record": "literal_semantic", "schema_version": 1}


def datatype(iri: str, facets=()) -> dict:
    return {"datatype_iri": iri, "facets": list(facets), "kind": "restriction" if facets else "datatype",
            "operands": [], "record": "data_range_semantic", "schema_version": 1, "values": []}


def facet(name: str, n: int) -> dict:
    return {"facet_iri": XSD + name, "record": "facet_semantic", "schema_version": 1, "value": integer_literal(n)}


# Data ranges: 0 integers [1, 2], 1 xsd:string, 2 a datatype outside the map.
RANGES = [datatype(XSD + "integer", [facet("maxInclusive", 2), facet("minInclusive", 1)]),
          datatype(XSD + "string"), dict(datatype(UNKNOWN), kind="opaque")]
# Predicates.
IN_12, IS_STRING, IN_UNKNOWN, NOT_IN_12, A, B, P, DIFFERENT = range(8)
# Literals (source literal i has data value i): 1, 5, "a".
LITERALS = [integer_literal(1), integer_literal(5), string_literal("a")]
ONE, FIVE, TEXT_A = (("lit", i, i) for i in range(3))


def tagged_literal(text: str, tag: str) -> dict:
    return {"comparison": ["plain-string-comparison-v1", text, tag], "compatibility": "owl2",
            "data_identity": ["plain-string-v1", text, tag], "datatype_iri": RDF + "langString",
            "language": tag, "lexical_form": text, "record": "literal_semantic", "schema_version": 1}


def enumeration(values) -> dict:
    return {"datatype_iri": None, "facets": [], "kind": "enumeration", "operands": [],
            "record": "data_range_semantic", "schema_version": 1, "values": list(values)}


def data_program(facts=(), disjunctions=(), clauses=(), first_range=None, literals=None) -> d.Program:
    """`first_range` replaces range 0 (IN_12 and NOT_IN_12 test it), `literals`
    the three literals."""
    ranges = [first_range or RANGES[0], *RANGES[1:]]
    literals = literals or LITERALS
    return d.Program(
        symbols={
            "class_expression": ["class:A", "class:B"],
            "entity": ["class:A", "class:B"],
            "individual": ["individual:a"],
            "data_property": ["data_property:p"],
            "data_range": ["range:12", "range:string", "range:unknown"],
            "data_value": ["value:1", "value:5", "value:a"],
            "source_literal": ["literal:1", "literal:5", "literal:a"],
        },
        predicates=[
            d.Predicate(K.DATA_RANGE, "D", symbol=0),
            d.Predicate(K.DATA_RANGE, "D", symbol=1),
            d.Predicate(K.DATA_RANGE, "D", symbol=2),
            d.Predicate(K.NEGATED_DATA_RANGE, "D", symbol=0),
            d.Predicate(K.CONCEPT, "O", symbol=0),
            d.Predicate(K.CONCEPT, "O", symbol=1),
            d.Predicate(K.DATA_ROLE, "OD", role=0),
            d.Predicate(K.INEQUALITY, "DD"),
        ],
        clauses=list(clauses),
        positive_facts=[(p, args, [0]) for p, args in facts if p != NOT_IN_12],
        negative_facts=[(p, args, [0]) for p, args in facts if p == NOT_IN_12],
        disjunctions=[d.Disjunction([(p, args, [0]) for p, args in alternatives], [0])
                      for alternatives in disjunctions],
        roles=d.RoleModel(object_roles=1, data_properties=1, inverse=[0]),
        datatypes=d.DatatypeModel(
            payload=canonical({"data_ranges": ranges, "definitions": [], "record": "datatype_semantic_model",
                               "schema_version": 1}),
            literals=[d.Literal(i, f"literal:{i}", canonical(lit)) for i, lit in enumerate(literals)]),
        expressivity=("datatypes", "non_horn", "abox"),
    )


def consistency(program: d.Program):
    session, o, _ = new_session(program)
    record, = result_records(session.check(None), 1)
    return record, session, o


# (facts, satisfiable, decided by the datatype phase); the last two clash in
# the rule engine already (a fact and its negation, x != x).
@pytest.mark.parametrize("facts,satisfiable,decided", [
    ([], 1, False),
    ([(IN_12, [ONE])], 1, True),
    ([(IN_12, [FIVE])], 0, True),                     # an asserted literal outside its range
    ([(IS_STRING, [TEXT_A]), (IN_12, [ONE])], 1, True),
    ([(IS_STRING, [ONE])], 0, True),
    ([(DIFFERENT, [ONE, FIVE])], 1, True),
    ([(IN_12, [ONE]), (NOT_IN_12, [ONE])], 0, False),
    ([(DIFFERENT, [ONE, ONE]), (IN_12, [ONE])], 0, False),
])
def test_branch_free_datatype_facts(facts, satisfiable, decided):
    record, _, _ = consistency(data_program(facts))
    assert record[0] == satisfiable
    if decided:
        assert record[7] >= 1  # datatype components decided


def test_disjunction_backtracks_out_of_a_datatype_clash():
    # A(a) or B(a); p(a, 5); A(x) and p(x, y) -> y in [1, 2].
    clause = d.Clause(body=[(P, [("var", 0), ("var", 1, "data")]), (A, [("var", 0)])],
                      head=[(IN_12, [("var", 1, "data")])], provenance=[0])
    program = data_program(facts=[(P, [("ind", 0), FIVE])], disjunctions=[[(A, [("ind", 0)]), (B, [("ind", 0)])]],
                           clauses=[clause])
    record, _, _ = consistency(program)
    assert record[0] == 1
    assert record[5] >= 1  # the A branch was refuted by its datatype clash

    # With B excluded as well, nothing is left.
    closed = data_program(facts=[(P, [("ind", 0), FIVE])],
                          disjunctions=[[(A, [("ind", 0)]), (B, [("ind", 0)])]],
                          clauses=[clause, d.Clause(body=[(B, [("var", 0)])], head=[], provenance=[0])])
    record, _, _ = consistency(closed)
    assert record[0] == 0


@pytest.mark.parametrize("literal,entailed", [(ONE, True), (FIVE, False)])
def test_entailment_of_a_data_range_membership(literal, entailed):
    # Is the literal in [1, 2]? The query asserts that it is not.
    session, o, _ = new_session(data_program())
    record, = result_records(session.check(query(o, negative=[(NOT_IN_12, [literal])])), 1)
    assert record[0] == (0 if entailed else 1)
    # The session stays usable and gives the same answer again.
    again, = result_records(session.check(query(o, negative=[(NOT_IN_12, [literal])])), 1)
    assert again[0] == record[0]


def test_datatype_outside_the_map_is_unsupported():
    session, _, _ = new_session(data_program([(IN_UNKNOWN, [ONE])]))
    with pytest.raises(exceptions.UnsupportedDatatypeError) as info:
        session.check(None)
    assert info.value.code == "UNSUPPORTED_DATATYPE"
    assert UNKNOWN in str(info.value)


def test_conflicting_literal_payloads_refuse_the_session():
    program = data_program()
    program.datatypes.literals[1] = d.Literal(0, "literal:1", canonical(integer_literal(2)))
    with pytest.raises(exceptions.TarnwickError) as info:
        new_session(program)
    assert info.value.code == "NATIVE_WIRE_INVALID"
    assert "conflicting semantic literals" in str(info.value)


@pytest.mark.parametrize("cardinality,satisfiable", [(1, 1), (2, 1), (3, 0)])
@pytest.mark.parametrize("blocking", ["anywhere", "validated_anywhere"])
def test_data_at_least_counts_existing_literals_by_value(cardinality, satisfiable, blocking):
    """A(a); p(a, 1); p(a, 5); A(x) -> x has at least n p-values in [1, 2].
    The literal 1 satisfies the filler by its value alone (no range fact says
    so) and 5 does not; [1, 2] holds only two values, so three are impossible."""
    program = data_program(facts=[(A, [("ind", 0)]), (P, [("ind", 0), ONE]), (P, [("ind", 0), FIVE])])
    at_least = len(program.predicates)
    program.predicates.append(d.Predicate(K.AT_LEAST_DATA, "O", role=0, cardinality=cardinality, filler=IN_12,
                                          annotation=[0]))
    program.clauses = [d.Clause(body=[(A, [("var", 0)])], head=[(at_least, [("var", 0)])], provenance=[0])]
    program.expressivity = ("datatypes", "number_restrictions", "non_horn", "abox")
    # Data existentials need the built-in top and bottom properties apart from p.
    program.roles = d.RoleModel(object_roles=2, data_properties=3, inverse=[0, 1], top_object=0, bottom_object=1,
                                top_data=1, bottom_data=2)
    session, _, _ = new_session(program, config=d.Config(blocking=blocking))
    record, = result_records(session.check(None), 1)
    assert record[0] == satisfiable


@pytest.mark.parametrize("facts,satisfiable", [
    ([(DIFFERENT, [ONE, FIVE])], 0),                        # one value, whatever the tag's case
    ([(IN_12, [ONE]), (IN_12, [FIVE])], 1),
    ([(IN_12, [ONE]), (IN_12, [FIVE]), (DIFFERENT, [ONE, FIVE])], 0),
    ([(IN_12, [TEXT_A])], 0),                               # another text is outside
    ([(DIFFERENT, [ONE, TEXT_A])], 1),
])
def test_language_tags_differing_in_case_name_one_value(facts, satisfiable):
    """Range 0 is {"a"@en-gb-oed}; the literals are "a"@en-gb-oed,
    "a"@EN-GB-OED and "a"@en: language tags are case-insensitive, so the
    first two are one value, which lies in the range."""
    program = data_program(facts, first_range=enumeration([tagged_literal("a", "en-gb-oed")]),
                           literals=[tagged_literal("a", "en-gb-oed"), tagged_literal("a", "EN-GB-OED"),
                                     tagged_literal("a", "en")])
    record, _, _ = consistency(program)
    assert record[0] == satisfiable


@pytest.mark.parametrize("facts,satisfiable", [
    ([(IN_12, [ONE])], 1),
    ([(IN_12, [FIVE])], 0),
    ([(NOT_IN_12, [ONE])], 0),
    ([(NOT_IN_12, [FIVE]), (IN_12, [TEXT_A])], 0),
])
def test_string_length_ten_thousand(facts, satisfiable):
    """Range 0 is xsd:string[length 10000]; the literals have 10,000, 9,999
    and 10,001 characters. Long length facets are decided, not refused."""
    program = data_program(facts, first_range=datatype(XSD + "string", [facet("length", 10000)]),
                           literals=[string_literal("x" * 10000), string_literal("y" * 9999),
                                     string_literal("z" * 10001)])
    record, _, _ = consistency(program)
    assert record[0] == satisfiable


def random_pattern(rng: random.Random, depth: int) -> tuple[str, str]:
    """A small XML Schema pattern and the same language written for Python's
    `re`: `.` is every character but line feed and carriage return in XML
    Schema, where Python's leaves out only the line feed."""
    choice = rng.randrange(4 if depth <= 0 else 8)
    if choice == 0:
        c = rng.choice("ab")
        return c, c
    if choice == 1:
        return ".", "[^\n\r]"
    if choice == 2:
        xsd, py = rng.choice([("\\n", "\n"), ("\\r", "\r"), ("[^a]", "[^a]"), ("\\s", "[\t\n\r ]"), ("[a\\n]", "[a\n]")])
        return xsd, py
    if choice == 3:
        return "", ""
    a, b = random_pattern(rng, depth - 1), random_pattern(rng, depth - 1)
    if choice == 4:
        return f"({a[0]})({b[0]})", f"(?:{a[1]})(?:{b[1]})"
    if choice == 5:
        return f"({a[0]}|{b[0]})", f"(?:{a[1]}|{b[1]})"
    quantifier = rng.choice(["*", "?", "+", "{2}", "{0,2}"])
    return f"({a[0]}){quantifier}", f"(?:{a[1]}){quantifier}"


@pytest.mark.parametrize("seed", range(12))
def test_pattern_membership_agrees_with_python_re(seed):
    """Random patterns over a, b, `.`, line ends and classes, decided through
    entailment of membership, against Python's `re` on strings that mix
    letters with line feeds and carriage returns."""
    rng = random.Random(seed)
    for _ in range(4):
        xsd_pattern, py_pattern = random_pattern(rng, 3)
        texts = ["".join(rng.choice("ab\n\r ") for _ in range(rng.randrange(4))) for _ in range(3)]
        pattern_range = datatype(XSD + "string", [{"facet_iri": XSD + "pattern", "record": "facet_semantic",
                                                   "schema_version": 1, "value": string_literal(xsd_pattern)}])
        session, o, _ = new_session(data_program(first_range=pattern_range,
                                                 literals=[string_literal(t) for t in texts]))
        for literal, text in zip((ONE, FIVE, TEXT_A), texts):
            record, = result_records(session.check(query(o, negative=[(NOT_IN_12, [literal])])), 1)
            member = record[0] == 0
            assert member == bool(re.fullmatch(py_pattern, text)), (xsd_pattern, text)
