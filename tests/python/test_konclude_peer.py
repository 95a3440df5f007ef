"""Konclude, the peer reasoner of the OWL tests, runs and is read right.

scripts/setup installs it, so its absence fails here rather than skips.
The answers checked are derived by hand from the axioms, so a misread
hierarchy (sub and super swapped, an equivalence group dropped, the
unsatisfiable classes lost) shows.
"""

from __future__ import annotations

import json
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import entailment, konclude  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl").resolve()
K = "http://protege.stanford.edu/plugins/owl/owl-library/koala.owl#"
X = "http://x/"
THING, NOTHING = konclude.THING, konclude.NOTHING


def test_a_small_hierarchy_is_read_exactly(tmp_path):
    path = tmp_path / "small.txt"  # not .ofn: the runner renames it
    path.write_text("""Prefix(:=<http://x/>)
Ontology(
  Declaration(Class(:A)) Declaration(Class(:B)) Declaration(Class(:C)) Declaration(Class(:D))
  Declaration(Class(:E)) Declaration(Class(:F)) Declaration(ObjectProperty(:r))
  SubClassOf(:A :B) SubClassOf(:B :C) EquivalentClasses(:D :C)
  SubClassOf(:E ObjectIntersectionOf(ObjectSomeValuesFrom(:r :F) ObjectAllValuesFrom(:r ObjectComplementOf(:F))))
)""")
    got = konclude.classify(path)
    assert got.consistent and got.unsatisfiable() == {X + "E"}
    named = {X + n for n in "ABCDEF"}
    below = {(X + a, X + b) for a, b in ["AB", "AC", "AD", "BC", "BD", "CD", "DC"]}
    below |= {(X + "E", c) for c in named - {X + "E"}} | {(c, THING) for c in named} | {(NOTHING, c) for c in named}
    below |= {(X + "E", NOTHING), (NOTHING, X + "E"), (NOTHING, THING), (X + "E", THING)}
    assert got.subsumptions() == below
    assert got.seconds > 0
    best = konclude.best_of(path, runs=2)
    assert best.subsumptions() == below and 0 < best.seconds


def test_koala_hierarchy_holds_what_its_axioms_say():
    got = konclude.classify(SHARED / "ontologies" / "koala.ofn")
    assert got.consistent
    # isHardWorking's domain makes Koala and Quokka persons, which
    # marsupials are not.
    assert got.unsatisfiable() == {K + "Koala", K + "Quokka", K + "KoalaWithPhD"}
    pairs = got.subsumptions()
    for sub, sup in [("Marsupials", "Animal"), ("Male", "Animal"), ("Female", "Animal"), ("Student", "Person"),
                     ("GraduateStudent", "Person"), ("MaleStudentWith3Daughters", "Parent"),
                     ("MaleStudentWith3Daughters", "Male"), ("Rainforest", "Habitat"), ("University", "Habitat")]:
        assert (K + sub, K + sup) in pairs, (sub, sup)
    for sub, sup in [("TasmanianDevil", "Person"), ("Animal", "Marsupials"), ("Person", "Student"),
                     ("Female", "Male"), ("Habitat", "Forest")]:
        assert (K + sub, K + sup) not in pairs, (sub, sup)
    assert (K + "TasmanianDevil", NOTHING) not in pairs


def test_an_inconsistent_ontology_has_no_hierarchy():
    got = konclude.classify(SHARED / "ontologies" / "koala-abox.ofn")
    assert not got.consistent and not got.direct


@pytest.mark.parametrize("text,message", [
    ("<Ontology xmlns='http://www.w3.org/2002/07/owl#'><SubClassOf><Class IRI='http://x/A'/></SubClassOf>"
     "</Ontology>", "does not hold two classes"),
    ("<Ontology xmlns='http://www.w3.org/2002/07/owl#'><Declaration><Class abbreviatedIRI='ex:A'/></Declaration>"
     "</Ontology>", "undeclared prefix"),
    ("<Ontology", "not XML"),
])
def test_a_malformed_hierarchy_is_refused(text, message):
    with pytest.raises(konclude.KoncludeError, match=message):
        konclude.read_hierarchy(text)


def test_abbreviated_iris_are_expanded():
    got = konclude.read_hierarchy(
        "<Ontology xmlns='http://www.w3.org/2002/07/owl#'><Prefix name='ex' IRI='http://e/'/>"
        "<SubClassOf><Class abbreviatedIRI='ex:A'/><Class IRI='http://e/B'/></SubClassOf></Ontology>")
    assert got.direct == {("http://e/A", "http://e/B")}


def test_every_shared_ontology_gets_the_consistency_the_collection_states():
    stated = {}
    for line in (SHARED / "README.md").read_text().splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) == 5 and cells[0].endswith(".ofn"):
            stated[cells[0]] = cells[4] == "yes"
    assert len(stated) == len(list((SHARED / "ontologies").glob("*.ofn")))
    for name, consistent in stated.items():
        got = konclude.classify(SHARED / "ontologies" / name)
        assert got.consistent == consistent, name
        if consistent:
            assert got.classes and all((c, THING) in got.subsumptions() for c in got.classes - {THING}), name


def test_realized_types_are_read_exactly(tmp_path):
    """a's types come down the told chain, b's from r's domain, c's only
    through case analysis over a union; the written types closed under the
    hierarchy give every class each is an instance of."""
    path = tmp_path / "small.txt"  # not .ofn: the runner renames it
    path.write_text("""Prefix(:=<http://x/>)
Ontology(
  Declaration(Class(:A)) Declaration(Class(:B)) Declaration(Class(:C)) Declaration(Class(:D))
  Declaration(Class(:E)) Declaration(Class(:F)) Declaration(Class(:G)) Declaration(ObjectProperty(:r))
  Declaration(NamedIndividual(:a)) Declaration(NamedIndividual(:b)) Declaration(NamedIndividual(:c))
  SubClassOf(:A :B) SubClassOf(:B :C) SubClassOf(:E :G) SubClassOf(:F :G) ObjectPropertyDomain(:r :D)
  ClassAssertion(:A :a) ObjectPropertyAssertion(:r :b :c) ClassAssertion(ObjectUnionOf(:E :F) :c)
)""")
    got = konclude.realize(path)
    assert got.consistent and got.seconds > 0
    closed = got.closed_types(konclude.classify(path))
    assert closed == {X + "a": {X + "A", X + "B", X + "C", THING}, X + "b": {X + "D", THING},
                      X + "c": {X + "G", THING}}
    best = konclude.best_realization(path, runs=2)
    assert best.types == got.types and 0 < best.seconds


def test_an_inconsistent_ontology_has_no_types():
    got = konclude.realize(SHARED / "ontologies" / "koala-abox.ofn")
    assert not got.consistent and not got.types


@pytest.mark.parametrize("text,message", [
    ("<Ontology xmlns='http://www.w3.org/2002/07/owl#'><ClassAssertion><Class IRI='http://x/A'/>"
     "</ClassAssertion></Ontology>", "one class and one named individual"),
    ("<Ontology xmlns='http://www.w3.org/2002/07/owl#'><ClassAssertion><Class abbreviatedIRI='ex:A'/>"
     "<NamedIndividual IRI='http://x/a'/></ClassAssertion></Ontology>", "undeclared prefix"),
    ("<Ontology", "not XML"),
])
def test_malformed_types_are_refused(text, message):
    with pytest.raises(konclude.KoncludeError, match=message):
        konclude.read_types(text)


def test_types_are_closed_upwards_and_keep_declared_individuals():
    got = konclude.read_types(
        "<Ontology xmlns='http://www.w3.org/2002/07/owl#'><Prefix name='ex' IRI='http://e/'/>"
        "<Declaration><NamedIndividual IRI='http://e/lone'/></Declaration>"
        "<ClassAssertion><Class abbreviatedIRI='ex:A'/><NamedIndividual IRI='http://e/a'/></ClassAssertion>"
        "</Ontology>")
    assert got.types == {"http://e/lone": set(), "http://e/a": {"http://e/A"}}
    hierarchy = konclude.Classification(consistent=True, direct={("http://e/A", "http://e/B")})
    assert got.closed_types(hierarchy) == {"http://e/lone": {THING},
                                           "http://e/a": {"http://e/A", "http://e/B", THING}}


@pytest.mark.parametrize("misreads,answer",
                         [(0, True), (konclude._ATTEMPTS - 1, True), (konclude._ATTEMPTS, "error")])
def test_a_file_misread_as_xml_is_read_again(monkeypatch, misreads, answer):
    """A run that took the file for XML says nothing about the ontology;
    only misreads on every attempt are a failure."""
    import subprocess
    runs = []

    def fake_run(command, **kwargs):
        runs.append(command)
        log = ("{error} 00:00:00:000 >> XML parsing error at 1:1: 'Start tag expected.'.\n"
               if len(runs) <= misreads else "")
        return subprocess.CompletedProcess(command, 0, log + "Ontology 'o.ofn' is consistent.\n", "")

    monkeypatch.setattr(konclude.subprocess, "run", fake_run)
    monkeypatch.setattr(konclude.time, "sleep", lambda seconds: None)
    onto = of.parse("Prefix(:=<http://x/>)\nOntology(Declaration(Class(:A)))")
    if answer == "error":
        with pytest.raises(konclude.KoncludeError, match="XML parsing error"):
            konclude.consistent(onto)
        assert len(runs) == konclude._ATTEMPTS
    else:
        assert konclude.consistent(onto) is answer
        assert len(runs) == misreads + 1


def test_a_failed_processing_step_is_no_answer():
    # Konclude cannot read an annotation-property declaration; given the
    # file as written it logs that and would answer without the rest.
    with pytest.raises(konclude.KoncludeError, match="Declaration"):
        konclude.classify(SHARED / "ontologies" / "dul.ofn", as_written=True)


# Conformance cases whose premise Konclude (0.7.0 as Debian ships it) gets
# wrong, each checked by hand against the W3C's expected answer. Its
# consistency check misses irreflexive, asymmetric and disjoint-property
# clashes, the empty bottom property and number-restriction clashes reached
# through role hierarchies or inverses, and errs on data complements.
KONCLUDE_WRONG = {
    "Datatype_DataComplementOf_001": "a string and -1 both lie outside positiveInteger, so in its complement",
    "New_Feature_BottomObjectProperty_001": "no pair is in owl:bottomObjectProperty, so i cannot have a successor",
    "New_Feature_IrreflexiveProperty_001": "marriedTo is irreflexive, yet Peter marriedTo Peter",
    "WebOnt_description_logic_012": "s is below the functional f and f1, which forces a p and a not-p filler to merge",
    "WebOnt_description_logic_013": "the same merge through invF1 and the functional s",
    "WebOnt_description_logic_015": "r's inverse is functional, so the s-filler must be p and not p",
    "WebOnt_description_logic_017": "r below the functional f1 and f2 merges the disjoint p1 and p2 fillers",
    "WebOnt_description_logic_105": "at most one and at least two r-successors for the same individual",
    "WebOnt_description_logic_617": "as 017, with p2 defined through a data cardinality",
    "WebOnt_miscellaneous_203": "two different rdf:XMLLiteral values of a functional data property",
    "WebOnt_miscellaneous_204": "two different rdf:XMLLiteral values of a functional data property",
    "rdfbased_sem_char_asymmetric_inst": "p is asymmetric, yet both p(x, y) and p(y, x) hold",
    "rdfbased_sem_char_asymmetric_term": "p is symmetric and asymmetric with p(x, y)",
    "rdfbased_sem_char_irreflexive_inst": "p is irreflexive, yet p(x, x)",
    "rdfbased_sem_eqdis_disprop_inst": "p1 and p2 are disjoint, yet both relate s to o",
    "rdfbased_sem_eqdis_disprop_irrflxv": "p and q are equivalent and disjoint, and p is not empty",
    "rdfbased_sem_ndis_alldisjointproperties_fw": "p1 and p2 are disjoint, yet both relate s to o",
}


def _konclude_answers(case):
    info = json.loads((case / "case.json").read_text())
    premise = of.parse_file(case / "premise.ofn")
    answers = {}
    if "consistent" in info["expected"]:
        answers["consistent"] = konclude.consistent(premise)
    if "entailed" in info["expected"]:
        checks = entailment.check_ontologies(premise, of.parse_file(case / "conclusion.ofn"))
        assert all(ontologies is not None for _, ontologies in checks), case.name
        answers["entailed"] = not any(konclude.consistent(o) for _, ontologies in checks for o in ontologies)
    return case.name, info["expected"], answers


def test_conformance_answers_through_the_reductions():
    """Konclude decides every premise and, through our reduction, every
    entailment; apart from its known faults above it must give the W3C's
    answers, which checks the reductions and the printer on real cases."""
    cases = sorted(p for p in (SHARED / "conformance").iterdir() if p.is_dir())
    with ThreadPoolExecutor(3) as pool:
        results = list(pool.map(_konclude_answers, cases))
    wrong = {name for name, expected, answers in results if answers != expected}
    # Konclude runs two workers, so a fault of its may not show every time.
    assert wrong <= set(KONCLUDE_WRONG), wrong - set(KONCLUDE_WRONG)
    # Every case Konclude gets wrong is a consistency question.
    assert all("entailed" not in expected for name, expected, _ in results if name in wrong)
