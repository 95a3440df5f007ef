"""A ground disjunction further back in the queue that the facts have narrowed
to one disjunct (or none) is applied before the search branches again.

Left in its place it would wait behind every split queued before it; with
chronological backtracking a clash it makes is then met again under every
combination of those splits. Applying it early must change nothing but the
work: the disjunct follows (and the clash stands) on the levels of the facts
that refuted the other disjuncts, or backtracking would stop short or go too
far. Answers are compared with the brute-force decision procedure.
"""

from __future__ import annotations

import random

import pytest
from tarnwick import _native

from _session_docs import d, ontology, result_records
from tests.support import oracle

V0 = ("var", 0)
SPLITS = 10  # unrelated two-way splits queued between the choice and the narrowed disjunction


def ind(i):
    return ("ind", i)


def _with_clauses(p: oracle.OProgram, clauses) -> oracle.OProgram:
    preds = oracle._Preds(p.concepts, p.roles, p.at_least)
    p.clauses = [oracle.canonical_clause(preds, body, head) for body, head in clauses]
    assert None not in p.clauses
    return p


def behind_splits(clauses, facts=()) -> oracle.OProgram:
    """Individual 0 chooses P (C0) or Q (C1); individual 1 then makes SPLITS
    choices between C(6 + 2k) and C(7 + 2k), which nothing reads; last in the
    queue individual 0 chooses A (C4) or B (C5). `clauses` say what P does to
    that last choice."""
    p = oracle.OProgram(2, 6 + 2 * SPLITS, 0, facts=list(facts))
    p.disjunctions.append([("C", 0, ind(0)), ("C", 1, ind(0))])
    for k in range(SPLITS):
        p.disjunctions.append([("C", 6 + 2 * k, ind(1)), ("C", 7 + 2 * k, ind(1))])
    p.disjunctions.append([("C", 4, ind(0)), ("C", 5, ind(0))])
    return _with_clauses(p, clauses)


# (what P does to the last choice, satisfiable). In each, choosing P leaves
# the last disjunction with one disjunct or none, and the answer depends on
# going back to the choice of P (and only there) with the levels of the
# refutations.
CASES = {
    # P refutes both: no disjunct left, the clash rests on P's choice.
    "none left": ([([("C", 0, V0)], [("nC", 4, V0)]), ([("C", 0, V0)], [("nC", 5, V0)])], True),
    # P refutes A, and B is impossible outright: the B that follows must
    # carry P's level, or its clash would refute everything.
    "one left, carried": ([([("C", 0, V0)], [("nC", 4, V0)]), ([("C", 5, V0)], [])], True),
    # The same with Q impossible too: the clash under Q rests on no level.
    "one left, nothing else": ([([("C", 0, V0)], [("nC", 4, V0)]), ([("C", 5, V0)], []), ([("C", 1, V0)], [])],
                               False),
    # P refutes A, and B together with P is a clash: applied under P's level
    # the clash sends the search to Q.
    "one left, clash with the choice": ([([("C", 0, V0)], [("nC", 4, V0)]), ([("C", 0, V0), ("C", 5, V0)], [])],
                                        True),
}


def check(p: oracle.OProgram, learning: bool):
    o = ontology(oracle.to_program(p))
    session = _native.create_session(bytes(d.encode_ontology(o)),
                                     bytes(d.encode_config(d.Config(disjunction_learning=learning))),
                                     _native.CancellationHandle(timeout=30.0))
    try:
        (record,) = result_records(session.check(None), 1)
    finally:
        session.close()
    return bool(record[0]), record[5]  # the answer and the backtracks


@pytest.mark.parametrize("learning", [False, True], ids=["chronological", "learning"])
@pytest.mark.parametrize("name", CASES)
def test_a_narrowed_disjunction_behind_unrelated_splits(name, learning):
    clauses, expected = CASES[name]
    p = behind_splits(clauses)
    assert oracle.satisfiable(p) == expected
    answer, backtracks = check(p, learning)
    assert answer == expected
    # Found in its place, the clash would come back under each of the
    # 2^SPLITS combinations of the splits in between.
    assert backtracks <= 4, backtracks


def narrowing_program(seed: int) -> oracle.OProgram:
    """Many ground disjunctions over few individuals, and clauses whose heads
    are mostly negated concepts, inequalities and empty: later disjunctions
    are often narrowed by choices made on earlier ones."""
    rng = random.Random(seed)
    individuals, concepts = 2 + seed % 3, 4
    p = oracle.OProgram(individuals, concepts, 1)
    preds = oracle._Preds(concepts, 1, [])

    def element():
        return ind(rng.randrange(individuals))

    def disjunct():
        r = rng.random()
        if r < 0.7:
            return ("C", rng.randrange(concepts), element())
        if r < 0.85:
            return oracle._order_pair(("EQ", element(), element()))
        return ("R", 0, element(), element())

    for _ in range(4 + seed % 5):
        atoms = []
        while len(atoms) < rng.randint(2, 3):
            atom = disjunct()
            if atom not in atoms and not (atom[0] == "EQ" and atom[1] == atom[2]):
                atoms.append(atom)
        p.disjunctions.append(atoms)
    for _ in range(1 + seed % 2):
        p.facts.append(("nC", rng.randrange(concepts), element()))
    while len(p.clauses) < 3 + seed % 4:
        a, b = rng.sample(range(concepts), 2)
        r = rng.random()
        if r < 0.5:
            clause = ([("C", a, V0)], [("nC", b, V0)])
        elif r < 0.7:
            clause = ([("C", a, V0), ("C", b, V0)], [])
        elif r < 0.85:
            clause = ([("R", 0, V0, ("var", 1)), ("C", a, V0)], [("nC", b, ("var", 1))])
        else:
            clause = ([("R", 0, V0, ("var", 1)), ("C", a, V0)], [("NE", V0, ("var", 1))])
        canon = oracle.canonical_clause(preds, *clause)
        if canon is not None and canon not in p.clauses:
            p.clauses.append(canon)
    return p


@pytest.mark.parametrize("learning", [False, True], ids=["chronological", "learning"])
def test_narrowing_programs_agree_with_brute_force(learning):
    disagreements = []
    for seed in range(120):
        p = narrowing_program(seed)
        expected = oracle.satisfiable(p)
        answer, _ = check(p, learning)
        if answer != expected:
            disagreements.append(f"seed {seed}: consistency {answer}, brute force {expected}\n{p}")
    assert not disagreements, "\n\n".join(disagreements[:5])
