"""Konclude, the peer reasoner of the OWL tests, runs and is read right.

scripts/setup installs it, so its absence fails here rather than skips.
The answers checked are derived by hand from the axioms, so a misread
hierarchy (sub and super swapped, an equivalence group dropped, the
unsatisfiable classes lost) shows.
"""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import konclude  # noqa: E402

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
