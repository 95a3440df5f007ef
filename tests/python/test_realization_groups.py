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
