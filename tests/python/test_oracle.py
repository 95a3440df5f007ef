"""The brute-force decision procedure that checks the reasoner is itself
checked here, on programs whose answers are known by hand."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

from tests.support import input_docs as docs  # noqa: E402
from tests.support import oracle  # noqa: E402
from tests.support.oracle import OProgram  # noqa: E402

a, b, c, d = ("ind", 0), ("ind", 1), ("ind", 2), ("ind", 3)
x, y, z, w = ("var", 0), ("var", 1), ("var", 2), ("var", 3)

CASES = [
    ("clash of a fact and its negation", OProgram(1, 1, 0, facts=[("C", 0, a), ("nC", 0, a)]), False),
    ("rule then negated fact", OProgram(1, 2, 0, clauses=[([("C", 0, x)], [("C", 1, x)])],
                                         facts=[("C", 0, a), ("nC", 1, a)]), False),
    ("disjunction with both branches closed",
     OProgram(1, 2, 0, clauses=[([("C", 0, x)], []), ([("C", 1, x)], [])], disjunctions=[[("C", 0, a), ("C", 1, a)]]),
     False),
    ("disjunction with one branch open",
     OProgram(1, 2, 0, clauses=[([("C", 0, x)], [])], disjunctions=[[("C", 0, a), ("C", 1, a)]]), True),
    ("equal individuals share concepts", OProgram(2, 1, 0, facts=[("EQ", a, b), ("C", 0, a), ("nC", 0, b)]), False),
    ("an individual unequal to itself", OProgram(1, 1, 0, facts=[("NE", a, a)]), False),
    ("functional role with distinct fillers",
     OProgram(3, 1, 1, clauses=[([("R", 0, x, y), ("R", 0, x, z)], [("EQ", y, z)])],
              facts=[("R", 0, a, b), ("R", 0, a, c), ("NE", b, c)]), False),
    ("functional role merges fillers",
     OProgram(3, 1, 1, clauses=[([("R", 0, x, y), ("R", 0, x, z)], [("EQ", y, z)])],
              facts=[("R", 0, a, b), ("R", 0, a, c), ("C", 0, b), ("nC", 0, c)]), False),
    ("functional role without conflict",
     OProgram(3, 1, 1, clauses=[([("R", 0, x, y), ("R", 0, x, z)], [("EQ", y, z)])],
              facts=[("R", 0, a, b), ("R", 0, a, c)]), True),
    ("equality and inequality of the same pair", OProgram(2, 1, 0, facts=[("EQ", a, b), ("NE", a, b)]), False),
    ("empty program", OProgram(2, 1, 1), True),
    ("negated role against role", OProgram(2, 1, 1, facts=[("R", 0, a, b), ("nR", 0, a, b)]), False),
    ("existential into an unsatisfiable filler",
     OProgram(1, 2, 1, clauses=[([("C", 0, x)], [("AL", 0, x)]), ([("C", 1, x)], [])], facts=[("C", 0, a)],
              at_least=[(0, 1, "C", 1)]), False),
    ("existential needs an anonymous element",
     OProgram(1, 2, 1, clauses=[([("C", 0, x)], [("AL", 0, x)])], facts=[("C", 0, a), ("nC", 1, a)],
              at_least=[(0, 1, "C", 1)]), True),
    ("cyclic existential", OProgram(1, 1, 1, clauses=[([("C", 0, x)], [("AL", 0, x)])], facts=[("C", 0, a)],
                                    at_least=[(0, 1, "C", 0)]), True),
    ("two successors against a functional role",
     OProgram(1, 2, 1, clauses=[([("C", 0, x)], [("AL", 0, x)]), ([("R", 0, x, y), ("R", 0, x, z)], [("EQ", y, z)])],
              facts=[("C", 0, a)], at_least=[(0, 2, "C", 1)]), False),
    ("two successors without a functional role",
     OProgram(1, 2, 1, clauses=[([("C", 0, x)], [("AL", 0, x)])], facts=[("C", 0, a)], at_least=[(0, 2, "C", 1)]),
     True),
    ("three successors where one element is all there is",
     OProgram(1, 2, 1, clauses=[([("C", 0, x)], [("AL", 0, x)])], facts=[("C", 0, a)], at_least=[(0, 3, "C", 1)]),
     True),
    ("at most one predecessor against three successors",
     OProgram(2, 2, 1, clauses=[([("C", 0, x)], [("AL", 0, x)]), ([("C", 1, x)], [("R", 0, x, b)]),
                                ([("C", 1, x), ("C", 1, z), ("R", 0, x, y), ("R", 0, z, y)],
                                 [("AEQ", 0, x, z, y)])],
              facts=[("C", 0, a)], at_least=[(0, 3, "C", 1)], at_most=[(1, 1, 1)]), False),
    ("at most two successors merge two of three individuals",
     OProgram(4, 2, 1, clauses=[([("C", 0, x), ("R", 0, x, y), ("R", 0, x, z), ("R", 0, x, w), ("C", 1, y),
                                  ("C", 1, z), ("C", 1, w)],
                                 [("AEQ", 0, y, z, x), ("AEQ", 0, y, w, x), ("AEQ", 0, z, w, x)])],
              facts=[("C", 0, a), ("R", 0, a, b), ("R", 0, a, c), ("R", 0, a, d), ("C", 1, b), ("C", 1, c),
                     ("C", 1, d), ("NE", b, c), ("NE", b, d), ("NE", c, d)], at_most=[(0, 2, 1)]), False),
    ("negated role with equal fillers",
     OProgram(3, 1, 1, facts=[("R", 0, a, b), ("nR", 0, a, c), ("EQ", b, c)]), False),
]


@pytest.mark.parametrize("name,program,expected", CASES, ids=[c[0] for c in CASES])
def test_known_answers(name, program, expected):
    assert oracle.satisfiable(program) is expected


def test_partitions_are_the_bell_numbers():
    assert [sum(1 for _ in oracle.partitions(n)) for n in range(6)] == [1, 1, 2, 5, 15, 52]


def test_random_programs_are_canonical_and_deterministic():
    for seed in range(50):
        p = oracle.random_program(seed)
        assert oracle.random_program(seed) == p
        program = oracle.to_program(p)
        for clause in program.clauses:
            texts = [oracle._atom_text(pred, args) for pred, args in clause.body]
            assert texts == sorted(set(texts))
        docs.encode_ontology(docs.Ontology(program=program, named_individuals=list(range(p.individuals))))
