"""How far the search goes back after a clash, and which side of a split it
tries first, read from the backtrack count of the check's result record.

A clash that rests on one early choice must send the search straight back
to it with `disjunction_learning`, past every unrelated choice made since;
without it every combination of those choices is tried first. The counts
pin both, so a dependency set that grows too wide (and makes the jump land
on a later, unrelated branch) or a search that stops jumping shows here as a
count that grows with the unrelated choices.
"""
from __future__ import annotations

import random
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from _session_docs import result_records  # noqa: E402
from tarnwick import _native  # noqa: E402
from tests.support import encoded_sessions as es  # noqa: E402
from tests.support import input_docs as d  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support import owl_sessions as ows  # noqa: E402


def check(text: str, learning: bool, parts: int = 1):
    """(consistent, backtracks) of the ontology in functional syntax."""
    program = of.slice_writer(of.parse(text))
    session = _native._create_encoded_session_v1(
        slices=program.program(ows.slices_of(program, parts)), metadata=es.Metadata().record(),
        config=bytes(d.encode_config(d.Config(disjunction_learning=learning))),
        cancellation=_native.CancellationHandle(timeout=60.0), validate_profile=True)
    (record,) = result_records(session.check(None), 1)
    return bool(record[0]), record[5]


def ontology(declared, axioms) -> str:
    return ("Prefix(:=<http://x/>) Ontology(" + " ".join(declared) + " " + " ".join(axioms) + ")")


def early_choice(unrelated: int, b_allowed: bool) -> str:
    """a is A or B; b0, b1, ... each choose between two classes nothing else
    reads (their branches open above a's); the s-successor of z, made only
    once every told disjunction is decided, is E or F, and both reach z,
    which A forbids through r. So the clash rests on a's choice alone."""
    declared = ["Declaration(ObjectProperty(:r))", "Declaration(ObjectProperty(:s))"]
    declared += [f"Declaration(Class(:{c}))" for c in ["A", "B", "X", "E", "F", "Y", "W"]]
    declared += [f"Declaration(Class(:{c}{i}))" for i in range(unrelated) for c in "CD"]
    axioms = ["ClassAssertion(ObjectUnionOf(:A :B) :a)", "ObjectPropertyAssertion(:r :a :z)"]
    axioms += [f"ClassAssertion(ObjectUnionOf(:C{i} :D{i}) :b{i})" for i in range(unrelated)]
    axioms += ["SubClassOf(:A ObjectAllValuesFrom(:r :X))", "DisjointClasses(:X :E)", "DisjointClasses(:X :F)",
               "ClassAssertion(:Y :z)", "SubClassOf(:Y ObjectSomeValuesFrom(:s :W))",
               "SubClassOf(:W ObjectUnionOf(:E :F))", "SubClassOf(ObjectSomeValuesFrom(:s :E) :E)",
               "SubClassOf(ObjectSomeValuesFrom(:s :F) :F)"]
    if not b_allowed:
        axioms.append("SubClassOf(:B owl:Nothing)")
    return ontology(declared, axioms)


@pytest.mark.parametrize("seed", range(6))
def test_a_clash_on_an_early_choice_jumps_back_over_unrelated_ones(seed):
    rng = random.Random(seed)
    unrelated = rng.randrange(2, 9)
    b_allowed = seed % 2 == 0
    text = early_choice(unrelated, b_allowed)
    for parts in (1, 3):
        # Both alternatives of the late split fail, then a goes to B (which
        # holds, or fails at once).
        assert check(text, True, parts) == (b_allowed, 2), (seed, parts)
        # Chronologically the late split fails under every combination of
        # the choices made after a's.
        assert check(text, False, parts) == (b_allowed, 2 ** (unrelated + 1)), (seed, parts)


def told_individuals(n: int) -> str:
    """K is read (it needs an r-successor in M, which is empty), so every
    told individual is split on K; none of them can be K."""
    declared = ["Declaration(ObjectProperty(:r))"] + [f"Declaration(Class(:{c}))" for c in ["K", "L", "M"]]
    declared += [f"Declaration(Class(:P{i}))" for i in range(n)]
    axioms = ["SubClassOf(:K ObjectSomeValuesFrom(:r :M))", "SubClassOf(ObjectComplementOf(:K) :L)",
              "SubClassOf(:M owl:Nothing)"]
    axioms += [f"ClassAssertion(:P{i} :x{i})" for i in range(n)]
    return ontology(declared, axioms)


@pytest.mark.parametrize("learning", [True, False])
@pytest.mark.parametrize("n", [1, 6])
def test_a_told_individual_is_split_complement_first(n, learning):
    # Class first cost one backtrack per individual here; on wine it tied
    # individuals to classes that a late disjunction could refute only
    # together with them.
    assert check(told_individuals(n), learning) == (True, 0)
    # The class is still tried where the complement fails.
    # (Ms are K, so the successors K makes hold it without a split.)
    forced = told_individuals(n).replace("SubClassOf(:M owl:Nothing)",
                                         "SubClassOf(:L owl:Nothing) SubClassOf(:M :K)")
    assert check(forced, learning) == (True, n)
