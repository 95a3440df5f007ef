"""The memory limit of a cancellation handle bounds what a check really
holds. An open branch keeps what the core looked like when it opened: the top
branch a whole copy, every branch below it an undo record of the work between
it and the branch above. A check that opens many branches over little work
stays small; a check whose open branches hold much work stops with the memory
error near the limit instead of growing until the machine refuses. Run in a
child process, whose peak resident size is its own."""

import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))

# Every individual is C0 and C0(x) -> C1(x) | C2(x): one branch per
# individual, all of them open in the model. C1(x) -> Dj(x) for `derived`
# concepts Dj makes each branch's work that many facts. The r-chain makes the
# core large. The address-space cap only keeps a broken limit from taking the
# machine with it.
SCRIPT = textwrap.dedent(
    """
    import resource, sys
    sys.path.insert(0, {here!r})
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    from _session_docs import d, ontology
    from tests.support import oracle
    from tarnwick import _native, exceptions

    n, derived = {individuals}, {derived}
    p = oracle.OProgram(n, 3 + derived, 1)
    p.clauses.append(([("C", 0, ("var", 0))], [("C", 1, ("var", 0)), ("C", 2, ("var", 0))]))
    p.clauses += [([("C", 1, ("var", 0))], [("C", 3 + j, ("var", 0))]) for j in range(derived)]
    p.facts += [("C", 0, ("ind", i)) for i in range(n)]
    p.facts += [("R", 0, ("ind", i), ("ind", (i + 1) % n)) for i in range(n)]
    o = ontology(oracle.to_program(p))
    handle = _native.CancellationHandle(timeout=120, max_memory_bytes={limit})
    session = _native.create_session(bytes(d.encode_ontology(o)), bytes(d.encode_config()), handle)
    try:
        session.check(None)
        print("answered")
    except exceptions.ResourceLimitError as error:
        print(error.message)
    # The peak of this process's own address space: ru_maxrss would also
    # count what the forked parent (a large test runner) held before exec.
    with open("/proc/self/status") as status:
        print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) * 1024)
    """
)


def run(individuals, derived, limit):
    script = SCRIPT.format(here=HERE, individuals=individuals, derived=derived, limit=limit)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    message, peak = done.stdout.splitlines()
    return message, int(peak)


def test_many_open_branches_over_little_work_stay_small():
    # 3,000 open branches, each of which once saved a whole copy of the core
    # (and stopped at this limit).
    limit = 256 << 20
    message, peak = run(3000, 0, limit)
    assert message == "answered"
    assert peak < limit


def test_open_branches_holding_much_work_stop_at_the_memory_limit():
    limit = 128 << 20
    message, peak = run(200, 3000, limit)
    assert message == "native reasoning memory limit exceeded"
    assert peak < 2 * limit
