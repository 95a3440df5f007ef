"""check, check_many, apply_delta and reset_query_state from Python: answers,
result documents, argument and document errors, and that no outside input
breaks a session: after every refused query the next one answers as a fresh
session would."""

import collections.abc
import threading
import time

import pytest
from tarnwick import exceptions
from tarnwick._native import CancellationHandle

from _session_docs import A, B, C, NOT_B, R, K, d, events, new_session, query, result_records, small_program


class BytesSubclass(bytes):
    pass


class CustomSequence(collections.abc.Sequence):
    def __init__(self, items):
        self.items = list(items)

    def __getitem__(self, index):
        return self.items[index]

    def __len__(self):
        return len(self.items)


# (positive facts, negative facts, satisfiable) over the small program, whose
# model holds A(a), B(a), r(a, b), C(b).
ENTAILMENTS = [
    ((), (), 1),
    ((), ((NOT_B, [("ind", 0)]),), 0),  # B(a) is entailed
    ((), ((NOT_B, [("ind", 1)]),), 1),  # B(b) is not
    (((A, [("ind", 1)]),), ((NOT_B, [("ind", 1)]),), 0),  # ... unless A(b) is added
]


@pytest.mark.parametrize("positive,negative,outcome", ENTAILMENTS)
def test_check_answers_entailments(positive, negative, outcome):
    session, o, _ = new_session()
    document = session.check(query(o, positive=positive, negative=negative))
    (record,) = result_records(document, 1)
    assert record[0] == outcome
    assert record[2] == 0  # reserved value


def test_consistency_is_remembered():
    session, _, _ = new_session()
    first, = result_records(session.check(None), 1)
    second, = result_records(session.check(None), 1)
    assert first[0] == second[0] == 1
    assert first[3] > 0  # delta rows of the first run
    assert second[2:] == (0, 0, 0, 0, 0, 0)


def inconsistent_program():
    program = small_program()
    program.negative_facts = [(NOT_B, [("ind", 0)], [0])]
    return program


def test_inconsistent_program_short_circuits_queries_but_logs_them():
    session, o, _ = new_session(inconsistent_program())
    assert result_records(session.check(None), 1)[0][0] == 0
    session.drain_events()
    record, = result_records(session.check(query(o)), 1)
    assert record[0] == 0 and record[2:] == (0, 0, 0, 0, 0, 0)
    assert [e["event"] for e in events(session.drain_events())] == [1, 2, 4]


@pytest.mark.parametrize("container", [list, tuple, CustomSequence])
def test_check_many_takes_any_sequence_and_answers_in_order(container):
    session, o, _ = new_session()
    queries = [query(o, negative=negative) for _, negative, _ in ENTAILMENTS[:3]]
    records = result_records(session.check_many(container(queries)), 2)
    assert [r[0] for r in records] == [1, 0, 1]
    assert len({r[1] for r in records}) == 1  # one elapsed time for the whole batch


def test_empty_batch_is_an_empty_document_and_one_operation():
    session, _, _ = new_session()
    document = session.check_many([])
    assert len(document) == 64 and result_records(document, 2) == []
    assert [e["event"] for e in events(session.drain_events())] == [1, 4]


@pytest.mark.parametrize(
    "queries,exception,code",
    [
        (5, TypeError, None),
        (None, TypeError, None),
        (iter([]), TypeError, None),
        ("ab", exceptions.BackendMismatchError, "NATIVE_WIRE_INVALID"),
        ([BytesSubclass(b"x")], exceptions.BackendMismatchError, "NATIVE_WIRE_INVALID"),
        ([bytearray(b"x")], exceptions.BackendMismatchError, "NATIVE_WIRE_INVALID"),
        ([b"not a document"], exceptions.BackendMismatchError, "NATIVE_INPUT_WIRE"),
    ],
)
def test_check_many_refuses_bad_batches_before_running(queries, exception, code):
    session, o, _ = new_session()
    with pytest.raises(exception) as info:
        session.check_many(queries)
    if code:
        assert info.value.code == code
    if isinstance(queries, TypeError):
        assert "queries" in str(info.value)
    assert result_records(session.check(query(o)), 1)[0][0] == 1


def test_check_query_types():
    session, o, _ = new_session()
    for bad in ("text", bytearray(b"x"), memoryview(b"x"), 1):
        with pytest.raises(TypeError) as info:
            session.check(bad)
        assert "query" in str(info.value)
    assert result_records(session.check(BytesSubclass(query(o))), 1)[0][0] == 1


def other_program():
    program = small_program()
    program.symbols["individual"] = program.symbols["individual"] + ["individual:c"]
    return program


HOSTILE_QUERIES = [
    ("truncated", lambda o: query(o)[:100], "NATIVE_INPUT_WIRE"),
    ("empty", lambda o: b"", "NATIVE_INPUT_WIRE"),
    ("ontology document", lambda o: bytes(d.encode_ontology(o)), "NATIVE_INPUT_WIRE"),
    ("another program", lambda o: query(o, permanent_program_digest=b"\x07" * 32), "NATIVE_WIRE_INVALID"),
    ("wrong predicate prefix", lambda o: query(o, predicate_prefix=2), "NATIVE_WIRE_INVALID"),
    ("another session's symbols",
     lambda o: bytes(d.encode_query(d.Query(permanent_program_digest=o.fingerprints[4], overlay=other_program(),
                                            predicate_prefix=5))), "NATIVE_WIRE_INVALID"),
    ("rebuild", lambda o: bytes(d.encode_query(d.Query(permanent_program_digest=o.fingerprints[4],
                                                       predicate_prefix=5, symbol_prefixes={
                                                           "class_expression": 3, "entity": 3, "individual": 2,
                                                           "object_role": 1}))), "FEATURE_NOT_IMPLEMENTED"),
]


@pytest.mark.parametrize("name,make,code", HOSTILE_QUERIES, ids=[h[0] for h in HOSTILE_QUERIES])
def test_hostile_queries_never_poison_the_session(name, make, code):
    session, o, _ = new_session()
    with pytest.raises(exceptions.TarnwickError) as info:
        session.check(make(o))
    assert info.value.code.startswith(code[:12]), (info.value.code, str(info.value))
    assert session.poisoned is False
    assert result_records(session.check(query(o, negative=[(NOT_B, [("ind", 0)])])), 1)[0][0] == 0
    assert result_records(session.check(None), 1)[0][0] == 1


def test_interrupted_check_then_the_next_answers_as_fresh():
    handle = CancellationHandle()
    session, o, _ = new_session(handle=handle)
    handle.interrupt("stop")
    with pytest.raises(exceptions.ReasonerInterruptedError):
        session.check(query(o))
    handle.reset()
    assert result_records(session.check(query(o, negative=[(NOT_B, [("ind", 0)])])), 1)[0][0] == 0


def test_timed_out_handle_fails_the_check():
    handle = CancellationHandle(timeout=0.001)
    session, o, _ = new_session(handle=handle)
    time.sleep(0.01)
    with pytest.raises(exceptions.ReasonerTimeoutError):
        session.check(None)
    handle.reset()
    assert result_records(session.check(None), 1)[0][0] == 1


def chain_program(n):
    """A(i0); r(i_k, i_k+1); A(x) and r(x, y) -> A(y): n delta generations."""
    return d.Program(
        symbols={"class_expression": ["class:A"], "entity": ["class:A"],
                 "individual": [f"individual:{i}" for i in range(n)], "object_role": ["object_property:r"]},
        predicates=[d.Predicate(K.CONCEPT, "O", symbol=0), d.Predicate(K.OBJECT_ROLE, "OO", role=0)],
        clauses=[d.Clause(body=[(1, [("var", 0), ("var", 1)]), (0, [("var", 0)])], head=[(0, [("var", 1)])],
                          provenance=[0])],
        positive_facts=[(0, [("ind", 0)], [0])] + [(1, [("ind", i), ("ind", i + 1)], [0]) for i in range(n - 1)],
        roles=d.RoleModel(object_roles=1, inverse=[0], top_object=0, bottom_object=0),
    )


def test_interrupt_from_another_thread_stops_a_long_check():
    handle = CancellationHandle()
    session, o, _ = new_session(chain_program(50000), handle=handle)
    box = {}

    def run():
        try:
            box["result"] = session.check(None)
        except exceptions.TarnwickError as error:
            box["error"] = error

    before = handle._debug_poll_count
    thread = threading.Thread(target=run)
    thread.start()
    # Wait until the engine polls, then interrupt from this thread.
    deadline = time.monotonic() + 30
    while handle._debug_poll_count < before + 3 and "result" not in box:
        assert time.monotonic() < deadline
        time.sleep(0.0005)
    # The check runs without the interpreter lock; the session refuses a
    # second caller at once instead of making it wait.
    try:
        session.compiler_digest
        finished_early = True
    except exceptions.ConcurrentMutationError:
        finished_early = False
    interrupted_at = time.monotonic()
    handle.interrupt()
    thread.join(60)
    assert not thread.is_alive()
    if "result" in box:
        pytest.skip("the check finished before the interrupt")
    assert not finished_early
    assert isinstance(box["error"], exceptions.ReasonerInterruptedError)
    assert time.monotonic() - interrupted_at < 1.0
    handle.reset()
    assert result_records(session.check(None), 1)[0][0] == 1


# ---- deltas -----------------------------------------------------------------------------

def delta(o, **fields):
    values = dict(base=o.fingerprints[4], target=o.fingerprints[4])
    values.update(fields)
    return bytes(d.encode_delta(d.Delta(**values)))


DELTAS = [
    ("unchanged", {}, 1, None),
    ("new target", dict(target=b"\x09" * 32), 2, None),
    ("one fact", dict(fact_additions=[(B, [("ind", 1)], 0)]), 2, None),
    ("negative fact", dict(fact_removals=[(NOT_B, [("ind", 1)], 1)]), 2, None),
    ("another program", dict(base=b"\x01" * 32), None, "delta base-program digest does not match the session"),
    ("non-assertion with rows", dict(compatibility=1, fact_removals=[(B, [("ind", 1)], 0)]), None,
     "non-assertion delta carries applicable fact rows"),
    ("duplicated row", dict(fact_additions=[(B, [("ind", 1)], 0)], fact_removals=[(B, [("ind", 1)], 0)]), None,
     "delta fact rows are duplicated across additions/removals"),
    ("twice added", dict(fact_additions=[(B, [("ind", 1)], 0), (B, [("ind", 1)], 0)]), None,
     "delta fact rows are duplicated across additions/removals"),
    ("wrong polarity", dict(fact_additions=[(NOT_B, [("ind", 1)], 0)]), None,
     "delta fact polarity disagrees with its predicate kind"),
    ("dangling predicate", dict(fact_additions=[(99, [("ind", 1)], 0)]), None, "delta predicate ID is dangling"),
    ("dangling individual", dict(fact_additions=[(B, [("ind", 9)], 0)]), None, "atom individual ID is dangling"),
]


@pytest.mark.parametrize("name,fields,status,message", DELTAS, ids=[x[0] for x in DELTAS])
def test_apply_delta_validates_without_changing_the_session(name, fields, status, message):
    session, o, _ = new_session()
    session.check(None)
    before = session.drain_events()
    if status is not None:
        document = session.apply_delta(delta(o, **fields))
        assert document[:8] == b"TRNWTRS\x00" and len(document) == 72
        assert document[10] == 5 and document[64:72] == bytes([status]) + bytes(7)
    else:
        with pytest.raises(exceptions.BackendMismatchError) as info:
            session.apply_delta(delta(o, **fields))
        assert info.value.message == message
    # No events, and the program answers as before.
    assert events(session.drain_events()) == []
    assert len(before) > 64
    assert result_records(session.check(query(o, negative=[(NOT_B, [("ind", 1)])])), 1)[0][0] == 1


def test_apply_delta_argument_and_size_errors():
    session, o, _ = new_session()
    for bad in (None, "x", bytearray(b"x")):
        with pytest.raises(TypeError) as info:
            session.apply_delta(bad)
        assert "delta" in str(info.value)
    with pytest.raises(exceptions.BackendMismatchError):
        session.apply_delta(delta(o)[:-3])


def test_reset_query_state_is_an_operation_with_its_own_events():
    session, o, _ = new_session()
    session.check(query(o))
    session.drain_events()
    assert session.reset_query_state() is None
    records = events(session.drain_events())
    assert [(r["operation"], r["event"]) for r in records] == [(4, 1), (4, 3), (4, 4)]
    assert result_records(session.check(query(o, negative=[(NOT_B, [("ind", 0)])])), 1)[0][0] == 0


def test_memory_limit_stops_a_check_and_the_session_recovers():
    handle = CancellationHandle(max_memory_bytes=1024)
    session, o, _ = new_session(handle=handle)
    with pytest.raises(exceptions.ResourceLimitError):
        session.check(query(o))
    assert session.poisoned is False
    handle.reset()
    assert result_records(session.check(query(o, negative=[(NOT_B, [("ind", 0)])])), 1)[0][0] == 0


def test_remembered_consistency_still_polls_and_logs():
    handle = CancellationHandle()
    session, _, _ = new_session(handle=handle)
    session.check(None)
    session.drain_events()
    before = handle._debug_poll_count
    session.check(None)
    # Before and after the answer in check, and once for the remembered answer.
    assert handle._debug_poll_count - before == 3
    assert [e["event"] for e in events(session.drain_events())] == [1, 2, 4]


def data_role_program():
    return d.Program(
        symbols={"class_expression": ["class:A"], "entity": ["class:A"], "individual": ["individual:a"],
                 "data_property": ["data_property:p"], "source_literal": ["literal:1"], "data_value": ["value:1"]},
        predicates=[d.Predicate(K.CONCEPT, "O", symbol=0), d.Predicate(K.DATA_ROLE, "OD", role=0),
                    d.Predicate(K.NEGATED_DATA_ROLE, "OD", role=0)],
        positive_facts=[(1, [("ind", 0), ("lit", 0, 0)], [0])],
        roles=d.RoleModel(object_roles=1, inverse=[0], top_object=0, bottom_object=0, data_properties=1,
                          top_data=0, bottom_data=0),
        expressivity=("datatypes",),
        datatypes=d.DatatypeModel(payload='{"data_ranges":[]}', literals=[d.Literal(0, "integer:1", '{"value":1}')]),
    )


def test_program_shape_problem_of_a_query_is_invalid_input_not_poison():
    session, o, _ = new_session(data_role_program())
    # The overlay negates a data role without an inequality predicate for data values.
    with pytest.raises(exceptions.BackendMismatchError) as info:
        session.check(query(o, negative=[(2, [("ind", 0), ("lit", 0, 0)])]))
    assert info.value.code == "NATIVE_WIRE_INVALID"
    assert str(info.value) == "non-fixed data-role negation requires a compiled inequality predicate"
    assert session.poisoned is False
    assert result_records(session.check(None), 1)[0][0] == 1
    # Asked again, the same query gets the same answer, not a poisoned engine.
    with pytest.raises(exceptions.BackendMismatchError) as again:
        session.check(query(o, negative=[(2, [("ind", 0), ("lit", 0, 0)])]))
    assert again.value.code == "NATIVE_WIRE_INVALID"


@pytest.mark.parametrize("blocking", ["auto", "anywhere", "validated_anywhere", "ancestor"])
@pytest.mark.parametrize("existentials", ["auto", "creation_order", "individual_reuse"])
@pytest.mark.parametrize("learning", [False, True])
def test_every_configuration_answers_alike(blocking, existentials, learning):
    config = d.Config(blocking=blocking, existentials=existentials, disjunction_learning=learning)
    session, o, _ = new_session(config=config)
    queries = [query(o, positive=positive, negative=negative) for positive, negative, _ in ENTAILMENTS]
    assert [r[0] for r in result_records(session.check_many(queries), 2)] == [e[2] for e in ENTAILMENTS]


def test_batch_items_are_checked_before_the_session():
    session, o, _ = new_session()
    session.close()
    with pytest.raises(exceptions.BackendMismatchError) as info:
        session.check_many([query(o), bytearray(b"x")])
    assert str(info.value) == "query batch items must be exact bytes"
    with pytest.raises(exceptions.DisposedReasonerError):
        session.check_many([query(o)])


class SizedOnly(collections.abc.Sequence):
    """A sequence that claims a length and refuses to hand out any item."""

    def __init__(self, length):
        self.length = length
        self.fetched = 0

    def __getitem__(self, index):
        self.fetched += 1
        return b""

    def __len__(self):
        return self.length


@pytest.mark.parametrize(
    "length,message,limit",
    [
        # More items than any buffer list can hold: refused before reserving.
        (2**62, "query batch allocation failed", None),
        (2**63 - 1, "query batch allocation failed", None),
        # Over the item limit: refused by its count before any item is copied.
        (1_000_001, "native query batch exceeds the configured item limit", "max_batch_queries"),
    ],
)
def test_oversized_batches_are_refused_by_their_length(length, message, limit):
    session, o, _ = new_session()
    session.drain_events()
    batch = SizedOnly(length)
    with pytest.raises(exceptions.ResourceLimitError) as info:
        session.check_many(batch)
    assert info.value.message == message
    assert batch.fetched == 0
    if limit:
        assert (info.value.limit, info.value.observed, info.value.allowed) == (limit, 1_000_001, 1_000_000)
        # Refused as the batch itself refuses it: one started, one aborted event.
        records = events(session.drain_events())
        assert [r["event"] for r in records] == [1, 5]
        assert records[1]["code"] == "RESOURCE_LIMIT"
    assert result_records(session.check(query(o)), 1)[0][0] == 1


def test_elapsed_time_is_measured():
    session, o, _ = new_session()
    (record,) = result_records(session.check(query(o)), 1)
    assert 0 < record[1] < 60 * 10**9
