"""NativeSession lifecycle from Python: construction and its argument and
document checks, getters, close, guards between threads, poisoning, fork,
events and the debugging hooks."""

import gc
import hashlib
import os
import sys
import threading
import time

import pytest
from tarnwick import exceptions
from tarnwick._native import CancellationHandle, NativeSession, create_session, self_test

from _session_docs import d, events, new_session, ontology, query, result_records, NOT_B


class BytesSubclass(bytes):
    pass


def documents(**changes):
    return bytes(d.encode_ontology(ontology(**changes))), bytes(d.encode_config())


@pytest.mark.parametrize(
    "position,value,name",
    [
        (0, bytearray(b"x"), "ir"),
        (0, memoryview(b"x"), "ir"),
        (0, "text", "ir"),
        (1, bytearray(b"x"), "config"),
        (1, None, "config"),
        (2, object(), "cancellation"),
        (2, None, "cancellation"),
    ],
)
def test_create_session_refuses_wrong_types_naming_the_argument(position, value, name):
    args = list(documents()) + [CancellationHandle()]
    args[position] = value
    with pytest.raises(TypeError) as info:
        create_session(*args)
    assert f"'{name}'" in str(info.value)


def test_type_errors_name_python_types():
    session, o, _ = new_session()
    ir, config = documents()
    calls = {
        "query": lambda: session.check("text"),
        "delta": lambda: session.apply_delta(bytearray(b"x")),
        "trace": lambda: session._debug_replay_state_trace(1),
        "ir": lambda: create_session("text", config, CancellationHandle()),
        "config": lambda: create_session(ir, memoryview(b"x"), CancellationHandle()),
    }
    given = {"query": "str", "delta": "bytearray", "trace": "int", "ir": "str", "config": "memoryview"}
    for name, call in calls.items():
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == f"argument '{name}': '{given[name]}' object cannot be converted to 'bytes'"
    with pytest.raises(TypeError) as info:
        session.check_many(5)
    assert str(info.value) == "argument 'queries': 'int' object cannot be converted to 'Sequence'"


def test_create_session_arguments_by_keyword_and_subclasses():
    ir, config = documents()
    session = create_session(config=config, cancellation=CancellationHandle(), ir=BytesSubclass(ir))
    assert isinstance(session, NativeSession)
    with pytest.raises(TypeError) as info:
        create_session(ir, config)
    assert "cancellation" in str(info.value)


@pytest.mark.parametrize(
    "ir_config,code",
    [
        ("swapped", "NATIVE_INPUT_WIRE"),
        ("empty", None),
        ("truncated", None),
    ],
)
def test_bad_documents_fail_in_the_readers(ir_config, code):
    ir, config = documents()
    if ir_config == "swapped":
        ir, config = config, ir
    elif ir_config == "empty":
        ir = b""
    else:
        ir = ir[: len(ir) // 2]
    with pytest.raises((exceptions.BackendMismatchError, exceptions.BackendVersionError)) as info:
        create_session(ir, config, CancellationHandle())
    assert info.value.code.startswith("NATIVE_INPUT")
    if code:
        assert info.value.code == code


@pytest.mark.parametrize(
    "changes,observed",
    [
        (dict(api=(0, 3)), "0.3"),
        (dict(api=(1, 2)), "1.2"),
        (dict(adapter_protocol=2), "0.2"),
        (dict(model_schema=1), "0.2"),
        (dict(wire=(1, 1)), "0.2"),
    ],
)
def test_core_contract(changes, observed):
    ir, config = documents(**changes)
    with pytest.raises(exceptions.BackendVersionError) as info:
        create_session(ir, config, CancellationHandle())
    assert info.value.code == "NATIVE_CORE_VERSION"
    assert info.value.context == {"expected_api": "0.2", "observed_api": observed}


def test_getters_of_a_session_from_a_clause_program():
    session, o, _ = new_session()
    assert session.compiler_digest is None
    assert session.encoded_compiler_gil_released is False
    assert session.ontology_fingerprint == o.fingerprints[0].hex()
    assert session.permanent_program_sha256 == o.fingerprints[4].hex()
    assert session._debug_source_fingerprints == tuple(f.hex() for f in o.fingerprints[1:4])
    assert (session.closed, session.poisoned) == (False, False)


def test_native_session_has_no_constructor_and_self_test_takes_no_arguments():
    with pytest.raises(TypeError):
        NativeSession()
    assert self_test() is None
    with pytest.raises(TypeError):
        self_test(1)
    session, _, _ = new_session()
    for method in ("classify_classes", "reset_query_state", "drain_events", "close"):
        with pytest.raises(TypeError):
            getattr(session, method)(1)


def test_close_is_final():
    session, _, _ = new_session()
    assert session.close() is None
    assert session.close() is None
    assert session.closed is True and session.poisoned is False
    calls = [
        lambda: session.check(None),
        lambda: session.check_many([]),
        lambda: session.drain_events(),
        lambda: session.reset_query_state(),
        lambda: session.apply_delta(b""),
        lambda: session.classify_classes(),
        lambda: session.classify_object_properties(),
        lambda: session.classify_data_properties(),
        lambda: session.realize(),
        lambda: session._debug_long_work(1),
        lambda: session._drain_debug_events(),
        lambda: session.permanent_program_sha256,
        lambda: session.compiler_digest,
    ]
    for call in calls:
        with pytest.raises(exceptions.DisposedReasonerError) as info:
            call()
        assert info.value.code == "DISPOSED_REASONER"


def test_contained_panic_poisons_the_session_for_good():
    session, _, _ = new_session()
    with pytest.raises(exceptions.BackendPoisonedError) as info:
        session._debug_inject_panic()
    assert info.value.code == "NATIVE_PANIC"
    assert str(info.value) == "native panic was contained; the session is poisoned"
    assert session.poisoned is True
    for call in (lambda: session.check(None), lambda: session.drain_events(), lambda: session.ontology_fingerprint):
        with pytest.raises(exceptions.BackendPoisonedError) as info:
            call()
        assert str(info.value) == "native session is poisoned after a contained panic"
    assert session.close() is None
    with pytest.raises(exceptions.DisposedReasonerError):
        session.check(None)


@pytest.mark.parametrize("iterations,expected", [(0, 0), (1, 0), (2, 2654435769)])
def test_long_work_checksum_and_polls(iterations, expected):
    handle = CancellationHandle()
    session, _, _ = new_session(handle=handle)
    before = handle._debug_poll_count
    assert session._debug_long_work(iterations) == expected
    assert handle._debug_poll_count - before == (1 if iterations == 0 else 2)
    assert session._drain_debug_events() == [("debug_work_complete", iterations)]
    assert session._drain_debug_events() == []


@pytest.mark.parametrize("stride,ok", [(0, False), (1_000_001, False), (1, True), (1_000_000, True)])
def test_poll_stride_bounds(stride, ok):
    handle = CancellationHandle()
    session, _, _ = new_session(handle=handle)
    if ok:
        before = handle._debug_poll_count
        session._debug_long_work(10, poll_stride=stride)
        assert handle._debug_poll_count - before == (11 if stride == 1 else 2)
    else:
        with pytest.raises(exceptions.BackendMismatchError) as info:
            session._debug_long_work(10, poll_stride=stride)
        assert info.value.code == "NATIVE_WIRE_INVALID"


@pytest.mark.parametrize("args", [("x",), (-1,), (2**64,), (1, "4")])
def test_long_work_argument_conversion(args):
    session, _, _ = new_session()
    with pytest.raises((TypeError, OverflowError)):
        session._debug_long_work(*args)


PASSED_DEADLINE_CALLS = {
    "long_work_0": lambda session, o: session._debug_long_work(0),
    "long_work_1": lambda session, o: session._debug_long_work(1),
    "apply_delta": lambda session, o: session.apply_delta(
        bytes(d.encode_delta(d.Delta(base=o.fingerprints[4], target=o.fingerprints[4])))),
    "check": lambda session, o: session.check(None),
    "check_query": lambda session, o: session.check(query(o)),
    "check_many": lambda session, o: session.check_many([]),
    "realize": lambda session, o: session.realize(),
}


@pytest.mark.parametrize("call", sorted(PASSED_DEADLINE_CALLS))
def test_an_operation_started_after_its_deadline_reports_the_timeout(call):
    # The deadline passes between an earlier operation and the call: the
    # count of earlier polls must not let the call report success.
    handle = CancellationHandle(timeout=0.2)
    session, o, _ = new_session(handle=handle)
    session._debug_long_work(0)
    time.sleep(0.25)
    with pytest.raises(exceptions.ReasonerTimeoutError):
        PASSED_DEADLINE_CALLS[call](session, o)


def run_in_thread(target):
    box = {}

    def body():
        try:
            box["value"] = target()
        except BaseException as error:  # noqa: BLE001 - handed back to the test
            box["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    return thread, box


def wait_for_polls(handle, before):
    deadline = time.monotonic() + 10
    while handle._debug_poll_count == before:
        assert time.monotonic() < deadline, "the work never started"
        time.sleep(0.001)


def test_second_operation_fails_at_once_and_interrupt_stops_the_work():
    handle = CancellationHandle()
    session, _, _ = new_session(handle=handle)
    before = handle._debug_poll_count
    thread, box = run_in_thread(lambda: session._debug_long_work(2**63, poll_stride=1024))
    wait_for_polls(handle, before)
    # This thread runs Python while the work runs: the interpreter lock is free.
    for call in (lambda: session.check(None), lambda: session.compiler_digest, lambda: session.drain_events(),
                 lambda: session.close()):
        with pytest.raises(exceptions.ConcurrentMutationError):
            call()
    # The stride check comes before the guard.
    with pytest.raises(exceptions.BackendMismatchError):
        session._debug_long_work(1, poll_stride=0)
    handle.interrupt()
    thread.join(10)
    assert not thread.is_alive()
    assert isinstance(box.get("error"), exceptions.ReasonerInterruptedError)
    assert session._drain_debug_events() == []
    handle.reset()
    assert session._debug_long_work(2) == 2654435769


def test_fresh_drain_is_an_empty_document():
    session, _, _ = new_session()
    for _ in range(2):
        document = session.drain_events()
        assert len(document) == 64
        assert events(document) == []
        assert document[32:64] == hashlib.sha256(b"").digest()


def test_events_of_check_reset_and_delta():
    session, o, _ = new_session()
    session.check(None)
    q = query(o)
    session.check(q)
    session.reset_query_state()
    session.apply_delta(bytes(d.encode_delta(d.Delta(base=o.fingerprints[4], target=o.fingerprints[4]))))
    records = events(session.drain_events())
    assert [r["sequence"] for r in records] == list(range(1, 10))
    assert [r["operation_id"] for r in records] == [1] * 3 + [2] * 3 + [3] * 3
    assert [r["operation"] for r in records] == [1] * 3 + [2] * 3 + [4] * 3
    assert [r["event"] for r in records] == [1, 2, 4, 1, 2, 4, 1, 3, 4]
    consistency, checked, reset = records[1], records[4], records[7]
    assert (consistency["flags"], consistency["answer"], consistency["completed"]) == (0, 2, 1)
    assert consistency["digest"] == bytes(32)
    assert (checked["flags"], checked["answer"], checked["total"]) == (1, 2, 1)
    assert checked["digest"] == b"\xbb" * 32  # the query's session key
    assert (reset["completed"], reset["total"], reset["answer"]) == (1, 1, 0)


def test_failed_check_leaves_started_and_aborted_events():
    handle = CancellationHandle()
    session, o, _ = new_session(handle=handle)
    session.drain_events()
    # A query built for another program fails after its operation ID was taken.
    with pytest.raises(exceptions.BackendMismatchError) as info:
        session.check(query(o, permanent_program_digest=b"\x01" * 32))
    records = events(session.drain_events())
    assert [r["event"] for r in records] == [1, 5]
    assert records[1]["flags"] == 2
    assert records[1]["code"] == info.value.code == "NATIVE_WIRE_INVALID"
    # The session answers as a fresh one would.
    assert result_records(session.check(query(o, negative=[(NOT_B, [("ind", 0)])])), 1)[0][0] == 0


def test_event_ring_keeps_the_newest_4096():
    session, _, _ = new_session()
    for _ in range(2000):
        session.check(None)
    records = events(session.drain_events())
    assert len(records) == 4096
    assert (records[0]["sequence"], records[-1]["sequence"]) == (1905, 6000)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_forked_child_refuses_the_session_and_leaks_it_safely():
    session, _, handle = new_session()
    closed, _, _ = new_session()
    closed.close()
    before = handle._debug_poll_count
    thread, box = run_in_thread(lambda: session._debug_long_work(2**63, poll_stride=1024))
    wait_for_polls(handle, before)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # child: report through the pipe, never return into pytest
        status = 1
        try:
            outcomes = []
            for call in (lambda: session.check(None), lambda: session.drain_events()):
                try:
                    call()
                    outcomes.append("ok")
                except exceptions.ReasonerStateError as error:
                    outcomes.append(error.code)
            try:
                session.close()
            except exceptions.ReasonerStateError as error:
                outcomes.append(str(error))
            outcomes.append(repr(closed.close()))
            del session
            gc.collect()
            outcomes.append("released")
            os.write(write_end, "|".join(outcomes).encode())
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)
    _, status = os.waitpid(pid, 0)
    report = os.read(read_end, 4096).decode()
    os.close(read_end)
    handle.interrupt()
    thread.join(10)
    assert status == 0
    assert report.split("|") == [
        "NATIVE_FORK", "NATIVE_FORK", "native session cannot be closed through inherited post-fork state", "None",
        "released",
    ]


def test_registration_order_and_docstrings():
    from tarnwick import _native

    names = _native.__all__
    assert names.index("NativeSession") == names.index("CancellationHandle") + 1
    assert names[-3:] == ["self_test", "_create_encoded_session_v1", "create_session"]
    assert _native._create_encoded_session_v1.__doc__ == (
        "Private direct encoded-program constructor behind the advertised coarse\nencoded-session capability.")
    assert _native.create_session.__text_signature__ == "(ir, config, cancellation)"
    assert _native.self_test.__text_signature__ == "()"
    docs = {
        "_debug_replay_state_trace":
            "KLV0 trace parity hook. It is private test infrastructure, never a semantic check result.",
        "_debug_long_work": "Deterministic cancellable work used to prove GIL detachment and same-session exclusion.",
        "_debug_inject_panic":
            "Containment test: the panic is caught, redacted, and permanently poisons this session.",
    }
    for name, doc in docs.items():
        assert getattr(NativeSession, name).__doc__ == doc
    assert NativeSession._debug_long_work.__text_signature__ == "($self, iterations, poll_stride=4096)"
    assert NativeSession.check.__text_signature__ == "($self, query)"
