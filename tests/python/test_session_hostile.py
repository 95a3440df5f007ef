"""Mutated documents against every entry point that reads one: whatever the
bytes, the answer is a whole document or a tarnwick exception that is not an
internal invariant or a panic, and the session is never poisoned."""

import hashlib
import struct

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from tarnwick import exceptions

from _session_docs import NOT_B, d, new_session, query, result_records

FORBIDDEN = (exceptions.InternalInvariantError, exceptions.BackendPoisonedError)


def restamp(document: bytearray) -> bytes:
    """Makes length and content hash match again, so a mutation reaches the
    section readers instead of stopping at the hash check."""
    if len(document) >= 72:
        struct.pack_into("<Q", document, 16, len(document))
        document[40:72] = hashlib.sha256(bytes(document[72:])).digest()
    return bytes(document)


mutations = st.lists(st.tuples(st.integers(min_value=0, max_value=10**6), st.integers(min_value=0, max_value=255)),
                     min_size=1, max_size=6)


def mutate(document: bytes, edits, cut: int) -> bytes:
    data = bytearray(document)
    for position, value in edits:
        data[position % len(data)] = value
    if cut:
        data = data[: max(0, len(data) - cut)]
    return restamp(data)


SESSION = {}


def shared():
    if not SESSION:
        session, o, _ = new_session()
        SESSION.update(session=session, ontology=o,
                       query=query(o, negative=[(NOT_B, [("ind", 0)])]),
                       delta=bytes(d.encode_delta(d.Delta(base=o.fingerprints[4], target=o.fingerprints[4]))))
    return SESSION


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(edits=mutations, cut=st.integers(min_value=0, max_value=40), entry=st.sampled_from(["check", "many", "delta"]))
def test_mutated_documents_never_break_the_session(edits, cut, entry):
    s = shared()
    session = s["session"]
    try:
        if entry == "check":
            result_records(session.check(mutate(s["query"], edits, cut)), 1)
        elif entry == "many":
            result_records(session.check_many([s["query"], mutate(s["query"], edits, cut)]), 2)
        else:
            document = session.apply_delta(mutate(s["delta"], edits, cut))
            assert document[64] in (1, 2)
    except FORBIDDEN:
        raise
    except exceptions.TarnwickError:
        pass
    assert session.poisoned is False
    assert result_records(session.check(s["query"]), 1)[0][0] == 0


@pytest.mark.parametrize("size", [0, 1, 71, 72, 73, 200])
def test_short_documents_are_reader_errors(size):
    s = shared()
    session = s["session"]
    for call in (session.check, session.apply_delta):
        with pytest.raises(exceptions.TarnwickError) as info:
            call(restamp(bytearray(s["query"][:size])))
        assert not isinstance(info.value, FORBIDDEN)
    assert session.poisoned is False
