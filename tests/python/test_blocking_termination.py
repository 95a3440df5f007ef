"""Small satisfiable programs that one blocking mode used to leave without an
answer while every other mode answered at once. Each must be answered in every
mode before a deadline the old scheduler did not meet; the deadline is
generous, the answer is what is checked."""

from __future__ import annotations

import pytest

from _session_docs import d, result_records
from tests.support import oracle

import test_check_oracle as t

MODES = ["auto", "anywhere", "validated_anywhere", "ancestor"]


def fan_out_cycle() -> oracle.OProgram:
    """a0 is C3; C1 -> at least 1 r0.C0, C0 -> at least 3 r0.C3,
    C3 -> at least 1 r0.C1, and every node with an r0-successor is C0 or C2.
    Deciding C0 first gives a node three more successors; under ancestor
    blocking the tree fans out by three, and a node expanded before its
    disjunction is decided carries labels no ancestor had at that stage."""
    p = oracle.OProgram(1, 4, 1)
    p.at_least = [(0, 1, "C", 0), (0, 3, "C", 3), (0, 1, "C", 1)]
    x, y = ("var", 0), ("var", 1)
    preds = oracle._Preds(p.concepts, p.roles, p.at_least)
    p.clauses = [oracle.canonical_clause(preds, body, head) for body, head in [
        ([("C", 1, x)], [("AL", 0, x)]),
        ([("C", 0, x)], [("AL", 1, x)]),
        ([("C", 3, x)], [("AL", 2, x)]),
        ([("R", 0, x, y)], [("C", 0, x), ("C", 2, x)]),
    ]]
    p.facts = [("C", 3, ("ind", 0))]
    return p


def shared_successor() -> oracle.OProgram:
    """A node with two r0-predecessors needs an r0-successor in C0, and its
    predecessors are equal or the first differs from it. In the tree no node
    has two predecessors; folding a blocked node onto its blocker gives the
    blocker a second one, a match whose head the tableau never derived: the
    inequality between two distinct nodes, which holds in the model."""
    p = oracle.OProgram(2, 2, 1)
    p.at_least = [(0, 1, "C", 0)]
    x, y, z = ("var", 0), ("var", 1), ("var", 2)
    preds = oracle._Preds(p.concepts, p.roles, p.at_least)
    p.clauses = [oracle.canonical_clause(preds, body, head) for body, head in [
        ([("R", 0, x, y), ("R", 0, z, y)], [("AL", 0, y)]),
        ([("R", 0, x, y), ("C", 1, y)], []),
        ([("R", 0, x, y), ("R", 0, z, y), ("C", 0, z)], [("NE", x, y), ("EQ", x, z)]),
        ([("R", 0, x, y), ("C", 0, x)], [("AL", 0, x)]),
    ]]
    a, b = ("ind", 0), ("ind", 1)
    p.facts = [("R", 0, a, b), ("R", 0, a, a), ("R", 0, b, b)]
    p.disjunctions = [[("NE", b, b), ("nC", 0, a)], [("NE", a, b), ("C", 1, a), ("nR", 0, a, b)]]
    return p


@pytest.mark.parametrize("blocking", MODES)
def test_an_inequality_made_by_folding_a_block_holds_between_distinct_nodes(blocking):
    p = shared_successor()
    assert all(clause is not None for clause in p.clauses)
    assert oracle.satisfiable(p)
    # Validated blocking refused every block and ran until the deadline.
    session, _ = t.session_for(p, d.Config(blocking=blocking), timeout=10.0)
    try:
        (record,) = result_records(session.check(None), 1)
    finally:
        session.close()
    assert record[0] == 1


@pytest.mark.parametrize("blocking", MODES)
def test_a_fanning_cycle_of_at_least_restrictions_is_answered_in_every_mode(blocking):
    p = fan_out_cycle()
    assert oracle.satisfiable(p)
    # About 5 s of processor time under ancestor blocking. Expanding
    # existentials before deciding disjunctions took more than 80 s.
    session, _ = t.session_for(p, d.Config(blocking=blocking), timeout=60.0)
    try:
        (record,) = result_records(session.check(None), 1)
    finally:
        session.close()
    assert record[0] == 1
