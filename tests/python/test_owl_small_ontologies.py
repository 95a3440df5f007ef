"""Small OWL ontologies with known consistency, through sessions built from
encoded slices (whole, and dealt round-robin into three slices).

Each table holds the rows that tell a right answer from a near miss: the
consistent row beside the inconsistent one that differs from it in one
literal or one axiom.
"""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tarnwick import exceptions  # noqa: E402
from tests.support import input_docs as d  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support import owl_sessions as ows  # noqa: E402
from tests.support.result_docs import decode_hierarchy  # noqa: E402

SLICINGS = (1, 3)
TIMEOUT = 10.0
PREFIXES = ("Prefix(:=<http://x/>) Prefix(xsd:=<http://www.w3.org/2001/XMLSchema#>) "
            "Prefix(owl:=<http://www.w3.org/2002/07/owl#>) ")
DECLARATIONS = ("Declaration(Class(:A)) Declaration(Class(:B)) Declaration(ObjectProperty(:r)) "
                "Declaration(DataProperty(:h)) ")


def ontology(axioms: str, individual: bool = True) -> of.Ontology:
    declared = DECLARATIONS + ("Declaration(NamedIndividual(:a)) " if individual else "")
    return of.parse(f"{PREFIXES}Ontology({declared}{axioms})")


def consistency(onto: of.Ontology) -> dict:
    return {parts: ows.consistent(ows.build(onto, parts, TIMEOUT)) for parts in SLICINGS}


# ---- a has-value literal against the property's range -----------------------------------------

# (range of :h, literal of DataHasValue(:h literal) asserted of :a, consistent)
HAS_VALUE_RANGE = [
    ("xsd:integer", '"s"^^xsd:string', False),
    ("xsd:integer", '"5"^^xsd:integer', True),
    ("xsd:integer", '"5.5"^^xsd:decimal', False),
    ("xsd:integer", '"5.0"^^xsd:decimal', True),
    ("xsd:decimal", '"5"^^xsd:integer', True),
    ("xsd:string", '"s"^^xsd:string', True),
    ("xsd:string", '"1"^^xsd:integer', False),
    ("xsd:boolean", '"true"^^xsd:boolean', True),
    ("xsd:boolean", '"1"^^xsd:integer', False),
    ("DataComplementOf(xsd:integer)", '"5"^^xsd:integer', False),
    ("DataComplementOf(xsd:integer)", '"s"^^xsd:string', True),
    ("DatatypeRestriction(xsd:integer xsd:minInclusive \"10\"^^xsd:integer)", '"5"^^xsd:integer', False),
    ("DatatypeRestriction(xsd:integer xsd:minInclusive \"10\"^^xsd:integer)", '"12"^^xsd:integer', True),
    ('DataOneOf("x" "y")', '"z"', False),
    ('DataOneOf("x" "y")', '"y"', True),
]


@pytest.mark.parametrize("range_,literal,consistent", HAS_VALUE_RANGE)
def test_has_value_literal_meets_the_range(range_, literal, consistent):
    asserted = ontology(f"DataPropertyRange(:h {range_}) ClassAssertion(DataHasValue(:h {literal}) :a)")
    # Through a named class too, so the has-value is compiled as a class's
    # definition rather than as an assertion's operand.
    subclass = ontology(f"DataPropertyRange(:h {range_}) SubClassOf(:A DataHasValue(:h {literal})) "
                        "ClassAssertion(:A :a)")
    assert consistency(asserted) == {p: consistent for p in SLICINGS}
    assert consistency(subclass) == {p: consistent for p in SLICINGS}


# (axioms about :a and the functional or plain :h, consistent)
HAS_VALUE_VALUES = [
    ('FunctionalDataProperty(:h) ClassAssertion(DataHasValue(:h "1"^^xsd:integer) :a) '
     'ClassAssertion(DataHasValue(:h "2"^^xsd:integer) :a)', False),
    ('FunctionalDataProperty(:h) ClassAssertion(DataHasValue(:h "1"^^xsd:integer) :a) '
     'ClassAssertion(DataHasValue(:h "01"^^xsd:integer) :a)', True),
    ('ClassAssertion(DataHasValue(:h "1"^^xsd:integer) :a) ClassAssertion(DataHasValue(:h "2"^^xsd:integer) :a)',
     True),
    ('ClassAssertion(ObjectComplementOf(DataHasValue(:h "1"^^xsd:integer)) :a) '
     'DataPropertyAssertion(:h :a "1"^^xsd:integer)', False),
    ('ClassAssertion(ObjectComplementOf(DataHasValue(:h "1"^^xsd:integer)) :a) '
     'DataPropertyAssertion(:h :a "01"^^xsd:integer)', False),
    ('ClassAssertion(ObjectComplementOf(DataHasValue(:h "1"^^xsd:integer)) :a) '
     'DataPropertyAssertion(:h :a "2"^^xsd:integer)', True),
    ('ClassAssertion(DataHasValue(:h "1"^^xsd:integer) :a) '
     'ClassAssertion(DataAllValuesFrom(:h DataOneOf("2"^^xsd:integer "3"^^xsd:integer)) :a)', False),
    ('ClassAssertion(DataHasValue(:h "3"^^xsd:integer) :a) '
     'ClassAssertion(DataAllValuesFrom(:h DataOneOf("2"^^xsd:integer "3"^^xsd:integer)) :a)', True),
]


@pytest.mark.parametrize("axioms,consistent", HAS_VALUE_VALUES)
def test_has_value_values(axioms, consistent):
    assert consistency(ontology(axioms)) == {p: consistent for p in SLICINGS}


def test_has_value_outside_the_range_empties_its_class():
    onto = ontology('DataPropertyRange(:h xsd:integer) SubClassOf(:A DataHasValue(:h "s"^^xsd:string))',
                    individual=False)
    session = ows.build(onto, 1, TIMEOUT)
    assert ows.consistent(session)
    assert ows.hierarchy_of(session).unsatisfiable() == {"http://x/A"}


# ---- literals on the bottom data property ---------------------------------------------------------

# (axioms, consistent). A literal said only of owl:bottomDataProperty reaches
# the program's datatype model while no data predicate survives; the session
# is still built and answers.
BOTTOM_DATA_PROPERTY = [
    ('NegativeDataPropertyAssertion(owl:bottomDataProperty :a "1"^^xsd:integer)', True),
    ('DataPropertyAssertion(owl:bottomDataProperty :a "1"^^xsd:integer)', False),
    ('ClassAssertion(:A :a) SubClassOf(:A DataHasValue(owl:bottomDataProperty "1"^^xsd:integer))', False),
    ('ClassAssertion(ObjectComplementOf(:A) :a) '
     'SubClassOf(DataHasValue(owl:bottomDataProperty "1"^^xsd:integer) :A)', True),
]


@pytest.mark.parametrize("axioms,consistent", BOTTOM_DATA_PROPERTY)
def test_literals_on_the_bottom_data_property(axioms, consistent):
    assert consistency(ontology(axioms)) == {p: consistent for p in SLICINGS}


# (axioms, consistent). Every literal and every value a restriction makes is
# an rdfs:Literal, so a restriction over rdfs:Literal on the left reaches it
# although nothing else ever tests the value against a range.
UNIVERSAL_RANGE = [
    ('DataPropertyAssertion(:h :a "x")', False),
    ('DataPropertyAssertion(:h :a "1"^^xsd:integer)', False),
    ("ClassAssertion(DataSomeValuesFrom(:h xsd:integer) :a)", False),
    ("ClassAssertion(:B :a)", True),
]


@pytest.mark.parametrize("assertion,consistent", UNIVERSAL_RANGE)
def test_values_are_in_the_universal_range(assertion, consistent):
    axioms = ("DataPropertyDomain(:h ObjectComplementOf(:A)) "
              "SubClassOf(DataSomeValuesFrom(:h rdfs:Literal) :A) " + assertion)
    onto = of.parse(f"{PREFIXES}Prefix(rdfs:=<http://www.w3.org/2000/01/rdf-schema#>) "
                    f"Ontology({DECLARATIONS}Declaration(NamedIndividual(:a)) {axioms})")
    assert consistency(onto) == {p: consistent for p in SLICINGS}


# ---- ontologies without individuals ---------------------------------------------------------------

# (axioms, consistent). The domain of an interpretation is never empty, so
# an ontology whose owl:Thing is unsatisfiable is inconsistent even when it
# names no individual.
NO_INDIVIDUALS = [
    ("", True),
    ("SubClassOf(owl:Thing owl:Nothing)", False),
    ("SubClassOf(:A owl:Nothing)", True),
    ("SubClassOf(owl:Thing ObjectIntersectionOf(ObjectSomeValuesFrom(:r :A) "
     "ObjectAllValuesFrom(:r ObjectComplementOf(:A))))", False),
    ("SubClassOf(owl:Thing ObjectSomeValuesFrom(:r :A)) SubClassOf(:A ObjectAllValuesFrom(:r ObjectComplementOf(:A)))",
     False),
    ("SubClassOf(owl:Thing ObjectSomeValuesFrom(:r :A)) SubClassOf(:A ObjectAllValuesFrom(:r ObjectComplementOf(:B)))",
     True),
    ("SubClassOf(owl:Thing ObjectSomeValuesFrom(:r owl:Thing))", True),
    ("SubClassOf(owl:Thing :A) SubClassOf(owl:Thing ObjectComplementOf(:A))", False),
    ("SubClassOf(owl:Thing ObjectUnionOf(:A :B)) SubClassOf(:A owl:Nothing)", True),
    ("SubClassOf(owl:Thing ObjectUnionOf(:A :B)) SubClassOf(:A owl:Nothing) SubClassOf(:B owl:Nothing)", False),
    ("DisjointClasses(:A :B) SubClassOf(owl:Thing ObjectIntersectionOf(:A :B))", False),
    ("FunctionalObjectProperty(:r) SubClassOf(owl:Thing ObjectMinCardinality(2 :r))", False),
    ("FunctionalObjectProperty(:r) SubClassOf(owl:Thing ObjectMinCardinality(1 :r))", True),
    ("SubClassOf(owl:Thing DataSomeValuesFrom(:h xsd:integer)) DataPropertyRange(:h xsd:string)", False),
    ("SubClassOf(owl:Thing DataSomeValuesFrom(:h xsd:integer)) DataPropertyRange(:h xsd:decimal)", True),
    ('SubClassOf(owl:Thing DataHasValue(:h "s"^^xsd:string)) DataPropertyRange(:h xsd:integer)', False),
]


@pytest.mark.parametrize("axioms,consistent", NO_INDIVIDUALS)
def test_ontologies_without_individuals(axioms, consistent):
    onto = ontology(axioms, individual=False)
    assert consistency(onto) == {p: consistent for p in SLICINGS}
    session = ows.build(onto, 1, TIMEOUT)
    if consistent:
        assert "http://www.w3.org/2002/07/owl#Thing" not in ows.hierarchy_of(session).unsatisfiable()
    else:
        # Every service sees the same inconsistency, whichever runs first.
        with pytest.raises(exceptions.InconsistentOntologyError):
            session.classify_classes()
        assert not ows.consistent(session)


# ---- subsumptions that hold of a fresh instance -------------------------------------------------

# A subsumption test asks about an instance of the subclass that no axiom
# names. It is an owl:Thing like any other element, so the axioms that read
# owl:Thing (an inverse existential, a union below owl:Thing) apply to it.
# (axioms, sub, sup, holds); each near miss drops the axiom the subsumption
# needs.
FRESH_DECLARATIONS = ("".join(f"Declaration(Class(:{c})) " for c in "CDEFG")
                      + "Declaration(ObjectProperty(:r)) Declaration(ObjectProperty(:s)) "
                      "Declaration(NamedIndividual(:o)) ")
INTO_E = ("SubClassOf(ObjectIntersectionOf(ObjectSomeValuesFrom(ObjectInverseOf(:r) owl:Thing) "
          "ObjectSomeValuesFrom(ObjectInverseOf(:s) owl:Thing)) :E) SubClassOf(ObjectSomeValuesFrom(:r :E) :F) ")
BACK_INTO_E = ("SubClassOf(ObjectSomeValuesFrom(ObjectInverseOf(:r) owl:Thing) :E) "
               "SubClassOf(ObjectSomeValuesFrom(:r :E) :F) ")
FRESH_INSTANCE = [
    # The edges from the instance make the nominal an E, so the instance an F.
    ("EquivalentClasses(:G ObjectIntersectionOf(:C :D)) SubClassOf(:C ObjectSomeValuesFrom(:r ObjectOneOf(:o))) "
     "SubClassOf(:D ObjectSomeValuesFrom(:s ObjectOneOf(:o))) " + INTO_E, ":G", ":F", True),
    ("EquivalentClasses(:G ObjectIntersectionOf(:C :D)) SubClassOf(:C ObjectSomeValuesFrom(:r ObjectOneOf(:o))) "
     + INTO_E, ":G", ":F", False),
    ("SubClassOf(:G ObjectHasValue(:r :o)) SubClassOf(:G ObjectHasValue(:s :o)) " + INTO_E, ":G", ":F", True),
    ("SubClassOf(:G ObjectHasValue(:r :o)) SubClassOf(:G ObjectHasValue(:s :o)) " + INTO_E, ":C", ":F", False),
    ("SubClassOf(:G ObjectSomeValuesFrom(:r ObjectOneOf(:o))) " + BACK_INTO_E, ":G", ":F", True),
    # The same through an anonymous successor instead of a nominal.
    ("SubClassOf(:G ObjectSomeValuesFrom(:r :C)) " + BACK_INTO_E, ":G", ":F", True),
    ("SubClassOf(:G ObjectSomeValuesFrom(:r :C)) SubClassOf(ObjectSomeValuesFrom(ObjectInverseOf(:r) :D) :E) "
     "SubClassOf(ObjectSomeValuesFrom(:r :E) :F)", ":G", ":F", False),
    # owl:Thing itself below a class.
    ("SubClassOf(owl:Thing ObjectUnionOf(:C :D)) SubClassOf(:C :F) SubClassOf(:D :F)", "owl:Thing", ":F", True),
    ("SubClassOf(owl:Thing ObjectUnionOf(:C :D)) SubClassOf(:C :F)", "owl:Thing", ":F", False),
    ("SubClassOf(owl:Thing ObjectSomeValuesFrom(:r ObjectOneOf(:o))) " + BACK_INTO_E, "owl:Thing", ":F", True),
]


def full_iri(name: str) -> str:
    return of.THING if name == "owl:Thing" else "http://x/" + name[1:]


@pytest.mark.parametrize("axioms,sub,sup,holds", FRESH_INSTANCE)
def test_subsumptions_of_a_fresh_instance(axioms, sub, sup, holds):
    session = ows.build(of.parse(f"{PREFIXES}Ontology({FRESH_DECLARATIONS}{axioms})"), 1, TIMEOUT)
    assert (full_iri(sup) in ows.hierarchy_of(session).above[full_iri(sub)]) == holds
    # The same question as the consistency of a named counterexample.
    counterexample = of.parse(f"{PREFIXES}Ontology({FRESH_DECLARATIONS}Declaration(NamedIndividual(:w)) {axioms} "
                              f"ClassAssertion({sub} :w) ClassAssertion(ObjectComplementOf({sup}) :w))")
    assert ows.consistent(ows.build(counterexample, 1, TIMEOUT)) != holds


# (axioms, whether :r is empty): the edge's source or target must be an
# owl:Thing for the restriction to reach it.
EMPTY_PROPERTY = [
    ("ObjectPropertyRange(:r ObjectComplementOf(:E)) "
     "SubClassOf(ObjectSomeValuesFrom(ObjectInverseOf(:r) owl:Thing) :E)", True),
    ("ObjectPropertyDomain(:r ObjectComplementOf(:E)) SubClassOf(ObjectSomeValuesFrom(:r owl:Thing) :E)", True),
    ("ObjectPropertyDomain(:r ObjectComplementOf(:E)) SubClassOf(ObjectSomeValuesFrom(:r :C) :E)", False),
]


@pytest.mark.parametrize("axioms,empty", EMPTY_PROPERTY)
def test_property_emptied_by_what_holds_of_every_element(axioms, empty):
    session = ows.build(of.parse(f"{PREFIXES}Ontology({FRESH_DECLARATIONS}{axioms})"), 1, TIMEOUT)
    names = ows.names_of(session)["object_property"]
    groups, _, _, bottom = decode_hierarchy(session.classify_object_properties())
    assert ("http://x/r" in {names.get(x) for x in groups[bottom]}) == empty


# ---- classes whose instances meet -------------------------------------------------------------

# Ontologies in which an instance of one class reaches an individual that an
# instance of another class reaches too, so what holds of both together need
# not hold of either alone; and unsatisfiable classes among satisfiable ones.
# (axioms, subsumptions that hold, subsumptions that do not hold)
MEETING_CLASSES = [
    # Through a nominal: C and D each reach o by their own role; o is E only
    # when it has both, and whoever reaches an E by r is F. Neither C nor D
    # alone is F; G, the instances of both, is both.
    ("Declaration(Class(:C)) Declaration(Class(:D)) Declaration(Class(:E)) Declaration(Class(:F)) "
     "Declaration(Class(:G)) Declaration(ObjectProperty(:s)) Declaration(NamedIndividual(:o)) "
     "SubClassOf(:C ObjectSomeValuesFrom(:r ObjectOneOf(:o))) "
     "SubClassOf(:D ObjectSomeValuesFrom(:s ObjectOneOf(:o))) "
     "SubClassOf(ObjectIntersectionOf(ObjectSomeValuesFrom(ObjectInverseOf(:r) owl:Thing) "
     "ObjectSomeValuesFrom(ObjectInverseOf(:s) owl:Thing)) :E) "
     "SubClassOf(ObjectSomeValuesFrom(:r :E) :F) "
     "EquivalentClasses(:G ObjectIntersectionOf(:C :D))",
     [("G", "C"), ("G", "D")], [("C", "F"), ("D", "F"), ("C", "D"), ("D", "C")]),
    # Through an asserted individual: the same, with o a named individual
    # whose class assertion is its only fact.
    ("Declaration(Class(:C)) Declaration(Class(:D)) Declaration(Class(:E)) Declaration(Class(:F)) "
     "Declaration(ObjectProperty(:s)) Declaration(NamedIndividual(:o)) ClassAssertion(:A :o) "
     "SubClassOf(:C ObjectHasValue(:r :o)) SubClassOf(:D ObjectHasValue(:s :o)) "
     "SubClassOf(ObjectIntersectionOf(ObjectSomeValuesFrom(ObjectInverseOf(:r) owl:Thing) "
     "ObjectSomeValuesFrom(ObjectInverseOf(:s) owl:Thing)) :E) "
     "SubClassOf(ObjectSomeValuesFrom(:r :E) :F)",
     [], [("C", "F"), ("D", "F"), ("C", "E")]),
    # Unsatisfiable classes among satisfiable ones, and a subsumption that
    # only a disjunction gives.
    ("Declaration(Class(:C)) Declaration(Class(:D)) Declaration(Class(:E)) "
     "SubClassOf(:C :A) SubClassOf(:C ObjectComplementOf(:A)) SubClassOf(:D ObjectSomeValuesFrom(:r :C)) "
     "SubClassOf(:E ObjectUnionOf(:A :B)) SubClassOf(:A :B)",
     [("C", "Nothing"), ("D", "Nothing"), ("C", "E"), ("E", "B")], [("A", "Nothing"), ("E", "A"), ("B", "E")]),
]


@pytest.mark.parametrize("axioms,holds,fails", MEETING_CLASSES)
def test_classes_whose_instances_meet(axioms, holds, fails):
    def iri(name):
        return "http://www.w3.org/2002/07/owl#Nothing" if name == "Nothing" else f"http://x/{name}"

    for parts in SLICINGS:
        above = ows.hierarchy_of(ows.build(ontology(axioms, individual=False), parts, TIMEOUT)).above
        for sub, sup in holds:
            assert iri(sup) in above[iri(sub)], (parts, sub, sup)
        for sub, sup in fails:
            assert iri(sup) not in above[iri(sub)], (parts, sub, sup)


# ---- counts on the left that multiply ---------------------------------------------------------

def multiplication(n: int, m: int, k: int) -> of.Ontology:
    """d has n p-predecessors, each of them m q-predecessors, each of those
    one r-edge to d; d is the one element with k r-predecessors. Every
    count is exact on the left of an equivalence (over the named inverse
    of its property), so each is a minimum counted on the left as well as
    one told on the right."""
    return of.parse(
        f"{PREFIXES}Ontology(Declaration(Class(:D)) Declaration(Class(:N)) Declaration(Class(:NM)) "
        "Declaration(ObjectProperty(:p)) Declaration(ObjectProperty(:q)) Declaration(ObjectProperty(:r)) "
        "Declaration(ObjectProperty(:ip)) Declaration(ObjectProperty(:iq)) Declaration(ObjectProperty(:ir)) "
        "Declaration(NamedIndividual(:d)) ClassAssertion(owl:Thing :d) "
        "FunctionalObjectProperty(:p) FunctionalObjectProperty(:q) FunctionalObjectProperty(:r) "
        "InverseObjectProperties(:p :ip) InverseObjectProperties(:q :iq) InverseObjectProperties(:r :ir) "
        "ObjectPropertyDomain(:p :N) ObjectPropertyRange(:p :D) ObjectPropertyDomain(:q :NM) "
        "ObjectPropertyRange(:q :N) ObjectPropertyDomain(:r :NM) ObjectPropertyRange(:r :D) "
        "EquivalentClasses(:D ObjectOneOf(:d)) "
        f"EquivalentClasses(:D ObjectExactCardinality({n} :ip owl:Thing)) "
        f"EquivalentClasses(:D ObjectExactCardinality({k} :ir owl:Thing)) "
        "EquivalentClasses(:N ObjectSomeValuesFrom(:p :D)) "
        f"EquivalentClasses(:N ObjectExactCardinality({m} :iq owl:Thing)) "
        "EquivalentClasses(:NM ObjectSomeValuesFrom(:q :N)) EquivalentClasses(:NM ObjectSomeValuesFrom(:r :D)))")


# (n, m, k): consistent, as k = n * m. An element told its count must take
# the class the count implies at once, and the others must not be tried in
# that class first, or the search merges fillers every way it can and
# passes the timeout.
#
# The properties' inverses are named, so blocking must compare predecessors
# too: every q-predecessor grown before d's bounds merge its r-successors
# gives d another r-predecessor to count. So a bound at d with more
# neighbours than it admits is decided before new successors are made, and
# of the choices of k + 1 r-predecessors only one at a time is turned into a
# disjunction of merges (the first merge settles most of the others).
MULTIPLICATION = [(2, 3, 6), (3, 2, 6), (1, 6, 6), (6, 1, 6), (2, 2, 4), (1, 3, 3)]


@pytest.mark.parametrize("n,m,k", MULTIPLICATION)
def test_counts_on_the_left_multiply(n, m, k):
    assert consistency(multiplication(n, m, k)) == {parts: True for parts in SLICINGS}


# A k other than n * m is inconsistent, which the search proves only by
# trying every choice it made. Only the bound at d is decided before new
# successors are made, so the contradiction the successors bring rests on
# few choices, and the search answers in time with and without backjumping.
@pytest.mark.parametrize("config", [None, ows.LEARNING], ids=["default", "learning"])
@pytest.mark.parametrize("n,m,k", [(2, 2, 3), (2, 3, 3), (1, 2, 3), (1, 3, 2), (1, 2, 1)])
def test_counts_on_the_left_that_do_not_multiply(n, m, k, config):
    found = {parts: ows.consistent(ows.build(multiplication(n, m, k), parts, TIMEOUT, config=config))
             for parts in SLICINGS}
    assert found == {parts: False for parts in SLICINGS}


# ---- successors that meet at an individual through inverse-functional roles ------------------

# Two distinct t-successors of :a in :B each reach :i through a chain of roles
# into the individual; where every step back from :i is inverse-functional,
# the chains collapse and the two successors must be one element. A blocked
# successor stands for a copy of its blocker, and a pruned successor took
# its neighbours' witnesses with it: both hid the collapse.
# (axioms besides :a's two t-successors in :B, consistent)
INVERSE_FUNCTIONAL_CHAINS = [
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectSomeValuesFrom(:p ObjectOneOf(:i)))) "
     "InverseFunctionalObjectProperty(:z) InverseFunctionalObjectProperty(:p)", False),
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectSomeValuesFrom(:p ObjectOneOf(:i)))) "
     "InverseFunctionalObjectProperty(:p)", True),
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectSomeValuesFrom(:p ObjectOneOf(:i)))) "
     "InverseFunctionalObjectProperty(:z)", True),
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectHasValue(:p :i))) "
     "InverseFunctionalObjectProperty(:z) InverseFunctionalObjectProperty(:p)", False),
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectSomeValuesFrom(:p ObjectOneOf(:i :j)))) "
     "InverseFunctionalObjectProperty(:z) InverseFunctionalObjectProperty(:p)", True),
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectSomeValuesFrom(:p ObjectOneOf(:i :j)))) "
     "InverseFunctionalObjectProperty(:z) InverseFunctionalObjectProperty(:p) SameIndividual(:i :j)", False),
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectSomeValuesFrom(:p ObjectSomeValuesFrom(:p ObjectOneOf(:i))))) "
     "InverseFunctionalObjectProperty(:z) InverseFunctionalObjectProperty(:p)", False),
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectSomeValuesFrom(ObjectInverseOf(:q) ObjectOneOf(:i)))) "
     "FunctionalObjectProperty(:q) InverseFunctionalObjectProperty(:z)", False),
    ("SubClassOf(:B ObjectSomeValuesFrom(:z ObjectSomeValuesFrom(:p ObjectOneOf(:i)))) "
     "InverseFunctionalObjectProperty(:z) "
     "SubClassOf(ObjectOneOf(:i) ObjectMaxCardinality(1 ObjectInverseOf(:p) owl:Thing))", False),
]


@pytest.mark.parametrize("blocking", ["auto", "validated_anywhere", "ancestor"])
@pytest.mark.parametrize("axioms,consistent", INVERSE_FUNCTIONAL_CHAINS)
def test_successors_meeting_at_an_individual(axioms, consistent, blocking):
    onto = of.parse(f"{PREFIXES}Ontology(Declaration(Class(:B)) Declaration(ObjectProperty(:t)) "
                    "Declaration(ObjectProperty(:z)) Declaration(ObjectProperty(:p)) Declaration(ObjectProperty(:q)) "
                    "Declaration(NamedIndividual(:a)) Declaration(NamedIndividual(:i)) Declaration(NamedIndividual(:j)) "
                    f"ClassAssertion(ObjectMinCardinality(2 :t :B) :a) {axioms})")
    for learning in (False, True):
        config = d.Config(blocking=blocking, disjunction_learning=learning)
        got = {parts: ows.consistent(ows.build(onto, parts, TIMEOUT, config=config)) for parts in SLICINGS}
        assert got == {parts: consistent for parts in SLICINGS}, learning
