"""A session whose configuration names a timeout bounds every operation by
it, counted from the operation's start, as well as by the handle it was
given: a classification that runs long ends with ReasonerTimeoutError, and
the handle's interrupt and its own deadline still reach the operation."""

import time

import pytest
from tarnwick import exceptions
from tarnwick._native import CancellationHandle

from _session_docs import d, new_session
from tests.support import oracle

import test_classification as tc

# At least two r-successors in C3, at most one inverse r-successor in C3,
# successor paths of two edges and a merge: validated blocking once kept this
# classification running without end while the configured timeout went unread.
LONG_CLASSIFICATION = oracle.OProgram(
    individuals=2, concepts=4, roles=1,
    clauses=[
        ([("R", 0, ("var", 0), ("var", 1)), ("R", 0, ("var", 2), ("var", 0))], [("AL", 0, ("var", 2))]),
        ([("C", 3, ("var", 0))], [("AL", 0, ("var", 0))]),
        ([("C", 3, ("var", 0))], [("C", 1, ("var", 0))]),
        ([("R", 0, ("var", 0), ("var", 1)), ("R", 0, ("var", 2), ("var", 1)), ("C", 1, ("var", 2))],
         [("AL", 0, ("var", 1))]),
        ([("R", 0, ("var", 0), ("var", 1)), ("C", 3, ("var", 0)), ("R", 0, ("var", 2), ("var", 1)),
          ("C", 3, ("var", 2))], [("AEQ", 0, ("var", 0), ("var", 2), ("var", 1))]),
    ],
    facts=[("C", 2, ("ind", 0))], at_least=[(0, 2, "C", 3)], at_most=[(1, 1, 3)])


def timed(call):
    started = time.monotonic()
    try:
        call()
    except exceptions.ReasonerTimeoutError:
        return time.monotonic() - started
    raise AssertionError("the call ended without reporting its timeout")


# A timeout too short to count is over before the first poll, so the
# classification cannot finish whatever the engine's speed.
@pytest.mark.parametrize("call", ["classify_classes", "classify_object_properties", "realize", "check"])
def test_a_configured_timeout_ends_the_operation(call):
    config = d.Config(blocking="validated_anywhere", existentials="creation_order", timeout=1e-9)
    session, _, _ = tc.session_of(LONG_CLASSIFICATION, config, handle=CancellationHandle())
    method = getattr(session, call)
    assert timed(method if call != "check" else lambda: method(None)) < 1.0
    session.close()


def test_the_configured_timeout_counts_from_each_operation_start():
    session, _, _ = new_session(config=d.Config(timeout=0.3))
    # Each operation gets the whole timeout, however long the session lived.
    for _ in range(2):
        time.sleep(0.35)
        session.check(None)
    elapsed = timed(lambda: session._debug_long_work(2**62, poll_stride=64))
    assert 0.25 < elapsed < 2.0
    # The session stays usable after a timeout.
    session.check(None)
    session.close()


def test_the_handle_still_bounds_an_operation_with_a_configured_timeout():
    handle = CancellationHandle(timeout=0.2)
    session, _, _ = new_session(handle=handle, config=d.Config(timeout=60.0))
    assert timed(lambda: session._debug_long_work(2**62, poll_stride=64)) < 2.0
    handle.reset()
    handle.interrupt("stop")
    with pytest.raises(exceptions.ReasonerInterruptedError, match="stop"):
        session._debug_long_work(2**62, poll_stride=64)
    handle.reset()
    before = handle._debug_poll_count
    session._debug_long_work(10, poll_stride=1)
    # Every poll of the operation reaches the handle.
    assert handle._debug_poll_count - before == 11
    session.close()


# Both programs force a concept whose members need two successors in it while
# each member has at most one predecessor in it: only an infinite tree is a
# model, so the brute-force search (finite models) calls the concept empty
# while it is satisfiable. Validated blocking used to read their star clauses
# around the wrong variable, left them to the fold check, which asks for a
# finite model, and refused every block. The hierarchies are derived by hand:
# (groups, direct edges, top group, bottom group), Thing = 4, Nothing = 5.
INFINITE_ONLY = oracle.OProgram(
    individuals=1, concepts=4, roles=1,
    clauses=[
        ([("C", 0, ("var", 0))], [("nR", 0, ("var", 0), ("ind", 0)), ("C", 1, ("var", 0))]),
        ([("R", 0, ("var", 0), ("var", 1)), ("C", 1, ("var", 0)), ("R", 0, ("var", 1), ("var", 2))],
         [("C", 2, ("var", 0)), ("AL", 0, ("var", 1))]),
        ([("C", 0, ("var", 0))], [("AL", 0, ("var", 0))]),
        ([("C", 2, ("var", 0)), ("R", 0, ("var", 1), ("var", 0))], []),
        ([("R", 0, ("var", 0), ("var", 1)), ("C", 2, ("var", 0)), ("R", 0, ("var", 2), ("var", 0))],
         [("AL", 0, ("var", 1)), ("C", 3, ("var", 2))]),
        ([("C", 3, ("var", 0))], []),
        ([("R", 0, ("var", 0), ("var", 1)), ("C", 0, ("var", 0)), ("R", 0, ("var", 2), ("var", 1)),
          ("C", 0, ("var", 2))], [("AEQ", 0, ("var", 0), ("var", 2), ("var", 1))]),
    ],
    facts=[("nR", 0, ("ind", 0), ("ind", 0))], at_least=[(0, 2, "C", 0)], at_most=[(1, 1, 0)])

HIERARCHIES = [
    # C3 is satisfiable (an infinite binary tree of C3) and below C1.
    (LONG_CLASSIFICATION, ([[0], [1], [2], [3], [4], [5]], [(0, 4), (1, 4), (2, 4), (3, 1), (5, 0), (5, 2), (5, 3)],
                           4, 5)),
    # C0 is satisfiable the same way; C3 is empty.
    (INFINITE_ONLY, ([[0], [1], [2], [3, 5], [4]], [(0, 4), (1, 4), (2, 4), (3, 0), (3, 1), (3, 2)], 4, 3)),
]


@pytest.mark.parametrize("case", range(len(HIERARCHIES)))
def test_classification_of_infinite_only_concepts_ends_under_every_configuration(case):
    p, want = HIERARCHIES[case]
    assert oracle.satisfiable(p)
    for blocking in ["auto", "anywhere", "validated_anywhere", "ancestor"]:
        for existentials in ["auto", "creation_order", "individual_reuse"]:
            for learning in (False, True):
                config = d.Config(blocking=blocking, existentials=existentials, disjunction_learning=learning,
                                  timeout=20.0)
                session, _, _ = tc.session_of(p, config, handle=CancellationHandle())
                try:
                    got = tc.decode_hierarchy(session.classify_classes())
                    assert got == want, (blocking, existentials, learning)
                    session.check(None)
                finally:
                    session.close()
