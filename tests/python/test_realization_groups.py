"""Realization that asks its checks in groups and settles different-from
pairs by merge queries, against brute force over random programs with more
individuals than the other realization tests use, so that groups are halved,
merges fail and succeed, and pairs are left to the cover of several rounds."""
from __future__ import annotations

import random
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import test_classification as tc  # noqa: E402
from tests.support import oracle  # noqa: E402
from tests.support.oracle_sweep import oracle_different_pairs  # noqa: E402
from tests.support.result_docs import decode_hierarchy, decode_realization  # noqa: E402
from tarnwick import exceptions  # noqa: E402


def program_with_differences(seed: int) -> oracle.OProgram:
    """Five or six individuals, some stated different, a functional-like
    at-most and equalities in heads: different-from pairs are entailed
    directly, through classes and through merges."""
    rng = random.Random(seed)
    p = oracle.random_program(seed, individuals=rng.randint(5, 6), concepts=3, roles=1, clauses=rng.randint(1, 3),
                              facts=rng.randint(2, 4), disjunctions=rng.choice([0, 1]),
                              at_most=rng.choice([0, 1]))
    for _ in range(rng.randint(1, 2)):
        a, b = rng.sample(range(p.individuals), 2)
        p.facts.append(("NE", ("ind", min(a, b)), ("ind", max(a, b))))
    # A class some individuals are in and others are not: differences that
    # no fact states.
    k = rng.randrange(p.concepts)
    for i in range(p.individuals):
        if rng.random() < 0.4:
            p.facts.append(("C", k, ("ind", i)) if rng.random() < 0.5 else ("nC", k, ("ind", i)))
    return p


@pytest.mark.parametrize("seed", range(60))
def test_grouped_realization_matches_the_brute_force(seed):
    p = program_with_differences(seed)
    session, _, _ = tc.session_of(p)
    if not oracle.satisfiable(p):
        with pytest.raises(exceptions.InconsistentOntologyError):
            session.realize()
        return
    classes = decode_hierarchy(session.classify_classes())
    groups, direct, objects, datas, different = decode_realization(session.realize())
    assert (groups, direct, objects) == tc.oracle_realization(p, classes)
    assert datas == []
    assert different == oracle_different_pairs(p, groups)


X, Y = ("var", 0), ("var", 1)
I0, I1, I2 = ("ind", 0), ("ind", 1), ("ind", 2)

# Individuals 0 and 1 under a program in which each of the ways a model can
# fail to take two individuals as one is the only thing between them (the
# inequality of 0 and 2 only makes the pairs worth looking for). Each shape
# comes with its answer for the pair (0, 1): different or not.
MERGE_SHAPES = {
    "a clause joins their classes": ([([("C", 0, X), ("C", 1, X)], [])], [("C", 0, I0), ("C", 1, I1)], True),
    "an edge into one meets the class of the other": ([([("R", 0, X, Y), ("C", 0, Y)], [])],
                                                      [("R", 0, I2, I0), ("C", 0, I1)], True),
    "a clause joins their classes into a clash": ([([("C", 0, X), ("C", 1, X)], [("nC", 0, X)])],
                                                  [("C", 0, I0), ("C", 1, I1)], True),
    "a clause joins their classes into one they have": ([([("C", 0, X), ("C", 1, X)], [("C", 2, X)])],
                                                        [("C", 0, I0), ("C", 1, I1), ("C", 2, I1)], False),
    "a clause names one of them": ([([("C", 0, X), ("EQ", X, I0)], [])], [("C", 0, I1)], True),
    "an edge between them becomes a loop": ([([("R", 0, X, X)], [])], [("R", 0, I0, I1)], True),
    "complementary classes": ([], [("C", 0, I0), ("nC", 0, I1)], True),
    "complementary loops": ([], [("nR", 0, I0, I0), ("R", 0, I1, I1)], True),
    "two edges to one node become one": ([([("R", 0, X, Y), ("C", 0, Y)], [("C", 1, X)])],
                                         [("R", 0, I2, I0), ("R", 0, I2, I1), ("C", 0, I0)], False),
    "nothing joins them": ([([("C", 0, X)], [("C", 1, X)])], [("C", 0, I0), ("C", 1, I1)], False),
}


@pytest.mark.parametrize("name", sorted(MERGE_SHAPES))
def test_different_from_pairs_that_the_model_could_merge(name):
    clauses, facts, different = MERGE_SHAPES[name]
    p = oracle.OProgram(3, 3, 1, [], facts + [("NE", I0, I2)], [], [], [])
    preds = oracle._Preds(p.concepts, p.roles, p.at_least)
    p.clauses = [oracle.canonical_clause(preds, body, head) for body, head in clauses]
    session, _, _ = tc.session_of(p)
    groups, _, _, _, pairs = decode_realization(session.realize())
    assert groups == [[0], [1], [2]]
    assert pairs == oracle_different_pairs(p, groups)
    assert ((0, 1) in pairs) == different


@pytest.mark.parametrize("seed", range(80))
def test_different_from_pairs_with_edges_and_counts_match_the_brute_force(seed):
    from tests.support import oracle_sweep
    assert oracle_sweep.different_seed(seed) == []
