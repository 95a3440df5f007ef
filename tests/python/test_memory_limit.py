"""The memory limit of a cancellation handle bounds what a check really
holds: every open branch keeps a copy of the tableau core, and each copy is
reported before it is made, so a program that opens many branches stops with
the memory error near the limit instead of growing until the machine refuses.
Run in a child process, whose peak resident size is its own."""

import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))

# Every individual is C0 and C0(x) -> C1(x) | C2(x): one branch per
# individual, all of them open in the model, each saving the whole core (the
# r-chain makes the core large). The address-space cap only keeps a broken
# limit from taking the machine with it.
SCRIPT = textwrap.dedent(
    """
    import resource, sys
    sys.path.insert(0, {here!r})
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    from _session_docs import d, ontology
    from tests.support import oracle
    from tarnwick import _native, exceptions

    n = {individuals}
    p = oracle.OProgram(n, 3, 1)
    p.clauses.append(([("C", 0, ("var", 0))], [("C", 1, ("var", 0)), ("C", 2, ("var", 0))]))
    p.facts += [("C", 0, ("ind", i)) for i in range(n)]
    p.facts += [("R", 0, ("ind", i), ("ind", (i + 1) % n)) for i in range(n)]
    o = ontology(oracle.to_program(p))
    handle = _native.CancellationHandle(timeout=120, max_memory_bytes={limit})
    session = _native.create_session(bytes(d.encode_ontology(o)), bytes(d.encode_config()), handle)
    try:
        session.check(None)
        print("answered")
    except exceptions.ResourceLimitError as error:
        print(error)
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
    """
)


def test_many_open_branches_stop_at_the_memory_limit():
    limit = 256 << 20
    script = SCRIPT.format(here=HERE, individuals=3000, limit=limit)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    message, peak = done.stdout.splitlines()
    assert message == "native reasoning memory limit exceeded"
    assert int(peak) < 2 * limit
