"""_debug_replay_state_trace through a session: results, argument and size
checks, errors, and that a replay never touches the session's own state."""

import json

import pytest
from tarnwick import exceptions

from _session_docs import new_session, result_records


def trace(operations, **changes):
    document = {"magic": "TARNWICK-STATE-TRACE", "version": 1, "operations": operations}
    document.update(changes)
    return json.dumps(document).encode()


ROOT = {"kind": "create_node", "arguments": {"name": "r", "kind": "root"}}


def test_replay_returns_one_snapshot_per_operation():
    session, _, _ = new_session()
    assert session._debug_replay_state_trace(trace([])) == []
    snapshots = session._debug_replay_state_trace(trace([ROOT, {"kind": "check", "arguments": {}}]))
    assert len(snapshots) == 2 and all(isinstance(s, str) for s in snapshots)
    state = json.loads(snapshots[0])
    assert sorted(state) == ["branches", "clash", "delta", "disjunctions", "facts", "nodes", "queues"]
    assert [n["kind"] for n in state["nodes"]] == ["root"]
    assert snapshots[1] == snapshots[0]
    # Each replay starts from an empty state.
    assert session._debug_replay_state_trace(trace([ROOT])) == snapshots[:1]


@pytest.mark.parametrize(
    "document,exception,code,message",
    [
        (trace([], version=2), exceptions.BackendVersionError, "NATIVE_WIRE_VERSION",
         "state trace version is unsupported"),
        (b'{"magic":"TARNWICK-STATE-TRACE","version":1.0,"operations":[]}', exceptions.BackendMismatchError,
         "NATIVE_WIRE_INVALID", "invalid canonical JSON: floating-point values are forbidden in state traces"),
        (trace([ROOT, ROOT]), exceptions.BackendMismatchError, "NATIVE_WIRE_INVALID",
         "state trace node alias already exists"),
        (trace([{"kind": "check", "arguments": {}}] * 10001), exceptions.ResourceLimitError, None,
         "state trace exceeds the native operation limit"),
        (b"\xff\xfe", exceptions.BackendMismatchError, "NATIVE_WIRE_INVALID", "state trace is not valid UTF-8"),
    ],
)
def test_replay_errors_leave_the_session_usable(document, exception, code, message):
    session, _, _ = new_session()
    with pytest.raises(exception) as info:
        session._debug_replay_state_trace(document)
    assert info.value.message == message
    if code:
        assert info.value.code == code
    assert session.poisoned is False
    assert result_records(session.check(None), 1)[0][0] == 1


def test_replay_argument_checks():
    session, _, _ = new_session()
    for bad in ("text", bytearray(b"{}"), None):
        with pytest.raises(TypeError) as info:
            session._debug_replay_state_trace(bad)
        assert "trace" in str(info.value)
    with pytest.raises(exceptions.ResourceLimitError) as info:
        session._debug_replay_state_trace(b" " * (67108864 + 1))
    assert info.value.message == "state trace exceeds the native input size limit"
    session.close()
    with pytest.raises(exceptions.DisposedReasonerError):
        session._debug_replay_state_trace(trace([]))
