"""Times one consistency `check` (and, with --classify, `classify_classes`)
of the EL-shaped ontologies with individuals that `session.py` generates, at
a few sizes, each under a deadline.

Usage: el_check.py [--sizes N...] [--timeout S] [--classify]
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import session as bench  # noqa: E402
from tarnwick import _native, exceptions  # noqa: E402


def timed(call, handle, timeout):
    handle.reset(timeout=timeout)
    started = time.perf_counter()
    try:
        answer = call()
    except exceptions.ReasonerTimeoutError:
        return time.perf_counter() - started, f"passed its {timeout:g} s deadline"
    return time.perf_counter() - started, answer


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="*", default=[100, 250, 1000, 10000])
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--classify", action="store_true")
    args = parser.parse_args()
    for size in args.sizes:
        program, _ = bench.program_of(bench.el_ontology(size), 1)
        handle = _native.CancellationHandle()
        started = time.perf_counter()
        session = bench.construct(program, handle=handle)
        built = time.perf_counter() - started
        seconds, answer = timed(lambda: session.check(None)[64] == 1, handle, args.timeout)
        line = f"{size:>6} axioms: construction {built:.3f} s, check {seconds:.3f} s ({answer})"
        if args.classify:
            seconds, answer = timed(lambda: len(session.classify_classes()), handle, args.timeout)
            shown = answer if isinstance(answer, str) else "done"
            line += f", classify_classes {seconds:.3f} s ({shown})"
        print(line, flush=True)


if __name__ == "__main__":
    main()
