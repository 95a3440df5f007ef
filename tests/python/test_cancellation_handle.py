"""CancellationHandle from Python: arguments, interrupts, resets, memory."""

import math
import sys
import threading

import pytest
from tarnwick import exceptions
from tarnwick._native import CancellationHandle

FINITE_POSITIVE = "cancellation timeout must be finite and strictly positive"
UNREPRESENTABLE = "cancellation timeout cannot be represented safely"


@pytest.mark.parametrize(
    "timeout,message",
    [
        (0, FINITE_POSITIVE),
        (0.0, FINITE_POSITIVE),
        (-0.0, FINITE_POSITIVE),
        (-1, FINITE_POSITIVE),
        (math.nan, FINITE_POSITIVE),
        (math.inf, FINITE_POSITIVE),
        (-math.inf, FINITE_POSITIVE),
        (1e30, UNREPRESENTABLE),
        (1e-10, UNREPRESENTABLE),
        (2.0**64, UNREPRESENTABLE),
    ],
)
def test_bad_timeouts_are_backend_mismatch_errors(timeout, message):
    for make in (lambda: CancellationHandle(timeout), lambda: CancellationHandle().reset(timeout=timeout)):
        with pytest.raises(exceptions.BackendMismatchError) as info:
            make()
        assert str(info.value) == message
        assert info.value.code == "NATIVE_WIRE_INVALID"


@pytest.mark.parametrize(
    "kwargs,exception",
    [
        ({"timeout": "1"}, TypeError),
        ({"timeout": object()}, TypeError),
        ({"max_memory_bytes": -1}, OverflowError),
        ({"max_memory_bytes": 2**64}, OverflowError),
        ({"max_memory_bytes": 1.5}, TypeError),
        ({"max_memory_bytes": "5"}, TypeError),
        ({"bogus": 1}, TypeError),
    ],
)
def test_conversion_failures_name_the_argument(kwargs, exception):
    with pytest.raises(exception) as info:
        CancellationHandle(**kwargs)
    (name,) = kwargs
    text = str(info.value) + " ".join(getattr(info.value, "__notes__", []))
    assert name in text


def test_argument_count_and_duplicates():
    with pytest.raises(TypeError):
        CancellationHandle(1, 2, 3)
    with pytest.raises(TypeError):
        CancellationHandle(1, timeout=2)
    with pytest.raises(TypeError):
        CancellationHandle().observe_memory()
    with pytest.raises(TypeError):
        CancellationHandle().interrupt("a", "b")


def test_accepted_values():
    CancellationHandle(1)
    CancellationHandle(1e-9)  # one nanosecond
    CancellationHandle(timeout=1, max_memory_bytes=2**64 - 1)
    CancellationHandle(max_memory_bytes=True)  # integer index of True is 1
    CancellationHandle(None, None)


def test_zero_memory_limit_is_refused():
    with pytest.raises(exceptions.BackendMismatchError, match="^max_memory_bytes must be positive when supplied$"):
        CancellationHandle(max_memory_bytes=0)


def test_interrupt_keeps_the_first_interruption_until_reset():
    handle = CancellationHandle()
    assert handle.interrupted is False
    with pytest.raises(exceptions.BackendMismatchError, match="cancellation reason must be nonempty when supplied"):
        handle.interrupt("")
    assert handle.interrupted is False
    assert handle.interrupt() is True
    assert handle.interrupt(reason="later") is False
    assert handle.interrupted is True
    handle.reset(timeout=5)
    assert handle.interrupted is False
    assert handle.interrupt("stop") is True


def test_interrupt_accepts_str_subclasses_and_refuses_other_reasons():
    class Reason(str):
        pass

    assert CancellationHandle().interrupt(Reason("why")) is True
    with pytest.raises(TypeError):
        CancellationHandle().interrupt(b"bytes")
    with pytest.raises(UnicodeEncodeError):
        CancellationHandle().interrupt("\ud800")


def test_interrupt_from_another_thread_is_seen():
    handle = CancellationHandle()
    results = []
    threads = [threading.Thread(target=lambda: results.append(handle.interrupt("t"))) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(results) == [False] * 7 + [True]
    assert handle.interrupted


def test_observe_memory_and_poll_count():
    handle = CancellationHandle(max_memory_bytes=100)
    assert handle.observe_memory(101) is None
    assert handle.observe_memory(memory_bytes=50) is None
    with pytest.raises(OverflowError):
        handle.observe_memory(-1)
    assert handle._debug_poll_count == 0
    with pytest.raises(AttributeError):
        handle.interrupted = True


def test_subclass_and_lifetime():
    class Mine(CancellationHandle):
        pass

    handle = Mine(timeout=1)
    assert isinstance(handle, CancellationHandle)
    before = sys.getrefcount(CancellationHandle)
    for _ in range(1000):
        CancellationHandle(1)
    assert sys.getrefcount(CancellationHandle) == before
