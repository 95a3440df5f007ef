"""Native calls that end while the interpreter shuts down: a daemon thread
whose call returns during finalization must not take the process down, and
the interpreter's own exit status stands."""

import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# The main thread leaves while the daemon thread is inside a native call.
# An object whose finalizer sleeps keeps the interpreter in finalization
# (with its lock released) while the call ends by its deadline, so the
# thread comes back exactly when the interpreter refuses it the lock.
SCRIPT = textwrap.dedent(
    """
    import sys, threading, time
    sys.path.insert(0, {here!r})
    from _session_docs import new_session
    from tarnwick._native import CancellationHandle

    handle = CancellationHandle(timeout={timeout})
    session, _, _ = new_session(handle=handle)
    started = threading.Event()
    # The thread's function has globals of its own, so that this module's
    # globals, and the object below with them, are released at shutdown.
    scope = dict(session=session, started=started, new_session=new_session, handle=handle)
    exec("def work():\\n    started.set()\\n    try:\\n        {call}\\n    except Exception:\\n        pass\\n",
         scope)

    class SlowFinalizer:
        # The sleep is bound now: module globals may be gone when it runs.
        def __del__(self, sleep=time.sleep):
            sleep({linger})

    keeper = SlowFinalizer()
    thread = threading.Thread(target=scope["work"], daemon=True)
    thread.start()
    started.wait()
    time.sleep(0.05)
    print("leaving", flush=True)
    """
)

CALLS = {
    "long_work": "session._debug_long_work(2**63, poll_stride=1024)",
    "check": "while True: session.check(None)",
    "create_session": "while True: new_session(handle=handle)",
}


@pytest.mark.parametrize("call", sorted(CALLS))
def test_daemon_thread_returning_during_finalization_leaves_exit_status_zero(call):
    script = SCRIPT.format(here=HERE, timeout=0.4, linger=1.0, call=CALLS[call])
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "leaving\n"
    assert "terminate" not in done.stderr
