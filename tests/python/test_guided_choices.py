"""Queries after a consistency check try first, on each choice about the
told individuals, the disjunct the last model took. These tests hold the
answers to what they are without that order: a fixture where the remembered
choice is wrong for a later query, and random ontologies whose told
individuals branch, whose hierarchy and realization are compared with fresh
sessions (no remembered model) and with a brute-force model search."""

from __future__ import annotations

import random

import pytest

from tests.support import owl_functional as of
from tests.support import owl_sessions as ows

X = "http://x/"
CONFIGS = {"default": None, "learning": ows.LEARNING}

# Three told individuals, each C or D. An E1 has an r-successor Z1 that
# points at all of them and, as a K1 or an L1, denies them C; E2 and Z2 do
# so for D. That choice is queued behind the individuals', so whichever
# disjunct the check's model took for an individual, the query of one of the
# classes takes it first and must undo it; E3 = E1 and E2 must undo both and
# fail.
BASE = ("Declaration(Class(:C)) Declaration(Class(:D)) Declaration(Class(:E1)) Declaration(Class(:E2)) "
        "Declaration(Class(:E3)) Declaration(Class(:Z1)) Declaration(Class(:Z2)) "
        "Declaration(ObjectProperty(:r)) Declaration(ObjectProperty(:q)) "
        "ClassAssertion(ObjectUnionOf(:C :D) :a1) ClassAssertion(ObjectUnionOf(:C :D) :a2) "
        "ClassAssertion(ObjectUnionOf(:C :D) :a3) "
        "SubClassOf(:E1 ObjectSomeValuesFrom(:q :Z1)) SubClassOf(:E2 ObjectSomeValuesFrom(:q :Z2)) "
        "SubClassOf(:Z1 ObjectIntersectionOf(ObjectSomeValuesFrom(:r ObjectOneOf(:a1)) "
        "ObjectSomeValuesFrom(:r ObjectOneOf(:a2)) ObjectSomeValuesFrom(:r ObjectOneOf(:a3)))) "
        "SubClassOf(:Z2 ObjectIntersectionOf(ObjectSomeValuesFrom(:r ObjectOneOf(:a1)) "
        "ObjectSomeValuesFrom(:r ObjectOneOf(:a2)) ObjectSomeValuesFrom(:r ObjectOneOf(:a3)))) "
        "Declaration(Class(:K1)) Declaration(Class(:L1)) Declaration(Class(:K2)) Declaration(Class(:L2)) "
        "SubClassOf(:Z1 ObjectUnionOf(:K1 :L1)) SubClassOf(:Z2 ObjectUnionOf(:K2 :L2)) "
        "SubClassOf(ObjectUnionOf(:K1 :L1) ObjectAllValuesFrom(:r ObjectComplementOf(:C))) "
        "SubClassOf(ObjectUnionOf(:K2 :L2) ObjectAllValuesFrom(:r ObjectComplementOf(:D))) "
        "EquivalentClasses(:E3 ObjectIntersectionOf(:E1 :E2)) ")

# (more axioms, unsatisfiable classes, individual -> its named classes).
CASES = [
    ("", {"E3"}, {"a1": set(), "a2": set(), "a3": set()}),
    # The told instance of E1 makes every ai a D in the check's model.
    ("ClassAssertion(:E1 :b)", {"E2", "Z2", "E3"}, {"a1": {"D"}, "a2": {"D"}, "a3": {"D"}, "b": {"E1"}}),
    ("ClassAssertion(:E2 :b)", {"E1", "Z1", "E3"}, {"a1": {"C"}, "a2": {"C"}, "a3": {"C"}, "b": {"E2"}}),
    # Only a2 is pinned; the others stay open for the classes' queries.
    ("ClassAssertion(ObjectComplementOf(:C) :a2) SubClassOf(:D :F) Declaration(Class(:F))", {"E2", "Z2", "E3"},
     {"a1": set(), "a2": {"D", "F"}, "a3": set()}),
]


def named(classes):
    return {c[len(X):] for c in classes if c.startswith(X)}


@pytest.mark.parametrize("config", sorted(CONFIGS))
@pytest.mark.parametrize("more,unsatisfiable,types", CASES)
def test_a_remembered_choice_that_is_wrong_for_the_query_is_undone(more, unsatisfiable, types, config):
    onto = of.parse(f"Prefix(:=<{X}>) Ontology({BASE}{more})")
    session = ows.build(onto, 1, 30.0, config=CONFIGS[config])
    assert ows.consistent(session)
    hierarchy = ows.hierarchy_of(session)
    assert named(hierarchy.unsatisfiable()) == unsatisfiable
    for cls in ("E1", "E2", "Z1", "Z2"):
        if cls not in unsatisfiable:
            assert named(hierarchy.above[X + cls]) == {cls}, cls
    realized = {i[len(X):]: named(cs) for i, cs in ows.realization_of(session).items()}
    assert realized == types


@pytest.mark.parametrize("seed", range(40))
def test_random_ontologies_with_branching_individuals_classify_as_fresh_sessions_do(seed):
    """Every pair of the hierarchy, from one session whose queries follow
    its check's model, against a fresh session's check of an instance of
    the sub class outside the super class and against a model search; the
    realization against a model of the ontology."""
    from tests.support import oracle_sweep
    from tests.support import owl_models as om

    rng = random.Random(seed)
    axioms = om.random_ontology(seed, classes=3, roles=2, individuals=3, axioms=rng.randint(5, 8))
    # Every seed has a told individual with a choice to make.
    axioms.append(("classassertion", ("or", ("class", "A"), ("class", "B")), ("ind", "a")))
    assert oracle_sweep.classify_against_models(seed, axioms, oracle_sweep.config_for(rng), small_models=False) == []
