"""Times `_create_encoded_session_v1` on the byte road over generated EL-shaped
ontologies with individuals (10,000 and 100,000 axioms at scale 1), as one
slice and as 8 slices, with the columns built before timing.

Per configuration it prints the construction time (the best of three) and
its stages (profile check, slice program, assembly and digests,
instantiation), one consistency `check`, and the peak resident memory of a
child process that ran only that construction, beside `max_owned_bytes`. Stage times come from the one
checkpoint numbering that runs through construction: the profile check's
checkpoints are those that `validate_profile=False` removes, the first
assembly checkpoint is found by bisection on the phase a checkpoint reports,
and a run stopped at checkpoint n has done the work before it.

For orientation, Konclude (when installed) decides the consistency of the
same ontologies written in OWL 2 functional syntax; its time is printed
beside ours.

Before it, `encoded_session fingerprint <hex>`: a SHA-256 over each
configuration's checkpoint count, program digest, compiler digest, ontology
fingerprint and consistency verdict, which a change that keeps the output
must keep byte for byte. Last line: `encoded_session ratio <column bytes/s
through construction over SHA-256 bytes/s>` for the largest ontology as one
slice.

The consistency check runs under a deadline (--check-timeout, 60 s): on
these ontologies its time grows with the least model the engine builds (the
construction's does not), and a check that passes the deadline is reported
as such. `el_check.py` times the check (and the class hierarchy) of the
same ontologies at smaller sizes.

Usage: session.py [--scale F] [--no-konclude] [--check-timeout S] [--sizes N...]
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_answers as ea  # noqa: E402
from tests.support import encoded_sessions as es  # noqa: E402
from tests.support import input_docs as d  # noqa: E402
from tests.support import owl_models as om  # noqa: E402
from tarnwick import _native, exceptions  # noqa: E402

MAX_OWNED_BYTES = 1 << 30
PROFILE = "profile-"
ASSEMBLY = ("permanent-program-", "encoded-session-", "compiler-manifest-")


def el_ontology(axioms: int, seed: int = 7) -> list:
    """EL axioms over n classes, a few roles and n/10 individuals: told
    subsumptions, existentials on both sides, conjunctions, role
    inclusions, class and role assertions."""
    rng = random.Random(seed)
    classes = max(10, axioms // 4)
    individuals = max(4, axioms // 10)
    roles = [("role", f"r{i}") for i in range(8)]
    cls = [("class", f"C{i}") for i in range(classes)]
    ind = [("ind", f"i{i}") for i in range(individuals)]
    out = [("subrole", roles[i + 1], roles[i]) for i in range(0, len(roles) - 1, 2)]
    while len(out) < axioms:
        k = rng.random()
        x = rng.randrange(classes)
        y = rng.randrange(classes)
        if x == y:
            continue
        if k < 0.35:
            out.append(("subclass", cls[x], cls[y]))
        elif k < 0.55:
            out.append(("subclass", cls[x], ("some", rng.choice(roles), cls[y])))
        elif k < 0.65:
            out.append(("subclass", ("some", rng.choice(roles), cls[x]), cls[y]))
        elif k < 0.72:
            z = rng.randrange(classes)
            if z not in (x, y):
                out.append(("subclass", ("and", cls[x], cls[z]), cls[y]))
        elif k < 0.88:
            out.append(("classassertion", cls[x], rng.choice(ind)))
        else:
            out.append(("roleassertion", rng.choice(roles), rng.choice(ind), rng.choice(ind)))
    return out


def functional_syntax(axioms: list) -> str:
    """The same ontology in OWL 2 functional syntax."""
    prefix = om.IRI

    def term(t):
        head = t[0]
        if head in ("class", "role", "ind"):
            return f"<{prefix}{t[1]}>"
        if head == "some":
            return f"ObjectSomeValuesFrom({term(t[1])} {term(t[2])})"
        if head == "and":
            return "ObjectIntersectionOf(" + " ".join(term(x) for x in t[1:]) + ")"
        raise ValueError(head)
    lines = [f"Prefix(:=<{prefix}>)", f"Ontology(<{prefix}bench>"]
    for kind, word in (("class", "Class"), ("object_property", "ObjectProperty"),
                       ("named_individual", "NamedIndividual")):
        for name in om.entities(axioms)[kind]:
            lines.append(f"Declaration({word}(<{prefix}{name}>))")
    for a in axioms:
        head = a[0]
        if head == "subclass":
            lines.append(f"SubClassOf({term(a[1])} {term(a[2])})")
        elif head == "subrole":
            lines.append(f"SubObjectPropertyOf({term(a[1])} {term(a[2])})")
        elif head == "classassertion":
            lines.append(f"ClassAssertion({term(a[1])} {term(a[2])})")
        elif head == "roleassertion":
            lines.append(f"ObjectPropertyAssertion({term(a[1])} {term(a[2])} {term(a[3])})")
    lines.append(")")
    return "\n".join(lines) + "\n"


def program_of(axioms: list, parts: int):
    w = ea.writer_of(axioms)
    n = len(w.axioms)
    slices = w.whole() if parts == 1 else w.cut([list(range(i, n, parts)) for i in range(parts)])
    program = w.program(slices, "bytes")
    column_bytes = sum(len(view) for record in program for view in record[4:])
    return program, column_bytes


def construct(program, **options):
    return _native._create_encoded_session_v1(slices=program, metadata=es.Metadata().record(),
                                              config=bytes(d.encode_config()),
                                              cancellation=options.pop("handle", None) or
                                              _native.CancellationHandle(), max_owned_bytes=MAX_OWNED_BYTES,
                                              **options)


def checkpoint_count(program, **options) -> int:
    handle = _native.CancellationHandle()
    construct(program, handle=handle, **options)
    return handle._debug_poll_count


def stopped_at(program, n: int):
    """(seconds, phase) of a construction stopped at checkpoint n."""
    started = time.perf_counter()
    try:
        construct(program, cancel_at_checkpoint=n)
    except exceptions.ReasonerInterruptedError as stop:
        return time.perf_counter() - started, stop.context["phase"]
    return time.perf_counter() - started, None


def first_assembly_checkpoint(program, low: int, high: int) -> int:
    """The first checkpoint at or after `low` whose phase belongs to
    assembly (`high` is known to be one), to within half a percent of the
    checkpoints: each probe is a construction of its own."""
    tolerance = max(0, (high - low) // 200)
    while high - low > tolerance:
        mid = (low + high) // 2
        _, phase = stopped_at(program, mid)
        if phase is not None and phase.startswith(ASSEMBLY):
            high = mid
        else:
            low = mid + 1
    return high


def stage_times(program, check_timeout: float) -> dict:
    total_checkpoints = checkpoint_count(program)
    profile_checkpoints = total_checkpoints - checkpoint_count(program, validate_profile=False)
    assembly_start = first_assembly_checkpoint(program, profile_checkpoints + 1, total_checkpoints)
    # The best of three constructions, as the reference hash is the best of
    # several passes: one pass each way would let a moment's load on the
    # machine decide the ratio.
    full = float("inf")
    for _ in range(3):
        handle = _native.CancellationHandle()
        started = time.perf_counter()
        session = construct(program, handle=handle)
        full = min(full, time.perf_counter() - started)
    t_profile, _ = stopped_at(program, profile_checkpoints + 1)
    t_slices, _ = stopped_at(program, assembly_start)
    t_assembly, _ = stopped_at(program, total_checkpoints)
    # The check's own deadline, counted from now.
    handle.reset(timeout=check_timeout)
    started = time.perf_counter()
    try:
        consistent = session.check(None)[64] == 1
    except exceptions.ReasonerTimeoutError:
        consistent = f"unknown: check passed its {check_timeout:g} s deadline"
    except exceptions.TarnwickError as stop:
        consistent = f"unknown: check stopped with {type(stop).__name__} ({stop})"
    check = time.perf_counter() - started
    outputs = (f"{total_checkpoints} {session.permanent_program_sha256} {session.compiler_digest} "
               f"{session.ontology_fingerprint} {consistent}")
    return {"outputs": outputs, "construction": full, "profile check": t_profile, "slice program": max(0.0, t_slices - t_profile),
            "assembly and digests": max(0.0, t_assembly - t_slices), "instantiation": max(0.0, full - t_assembly),
            "check": check, "consistent": consistent, "checkpoints": total_checkpoints}


def _status_bytes(field: str) -> int:
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    return 0


def measure_peak(size: int, parts: int) -> int:
    """In a child: the peak resident bytes one construction adds to what
    the process held with its columns built (the kernel's high-water mark
    is reset first)."""
    import gc
    program, _ = program_of(el_ontology(size), parts)
    gc.collect()
    Path("/proc/self/clear_refs").write_text("5")
    before = _status_bytes("VmRSS")
    construct(program)
    return max(0, _status_bytes("VmHWM") - before)


def peak_memory(size: int, parts: int) -> int:
    code = ("import sys; sys.path.insert(0, 'bench/encoded_session'); import session as s; "
            f"print(s.measure_peak({size}, {parts}))")
    out = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True, check=True)
    return int(out.stdout.strip().splitlines()[-1])


def konclude(axioms: list):
    binary = shutil.which("Konclude") or shutil.which("konclude")
    if binary is None:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.owl")
        Path(path).write_text(functional_syntax(axioms))
        started = time.perf_counter()
        done = subprocess.run([binary, "consistency", "-i", path], capture_output=True, text=True, timeout=600)
        elapsed = time.perf_counter() - started
        verdict = "consistent" if "is consistent" in done.stdout else ("inconsistent" if "inconsistent" in done.stdout
                                                                        else "?")
        return elapsed, verdict


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--no-konclude", action="store_true")
    parser.add_argument("--check-timeout", type=float, default=60.0)
    parser.add_argument("--sizes", type=int, nargs="*", help="axiom counts in place of the scaled defaults")
    args = parser.parse_args()
    sizes = args.sizes or [max(100, int(10000 * args.scale)), max(1000, int(100000 * args.scale))]
    ratio = None
    fingerprint = hashlib.sha256()
    for size in sizes:
        axioms = el_ontology(size)
        peer = None if args.no_konclude else konclude(axioms)
        for parts in (1, 8):
            program, column_bytes = program_of(axioms, parts)
            times = stage_times(program, args.check_timeout)
            fingerprint.update(f"{size} {parts} {times['outputs']}\n".encode())
            peak = peak_memory(size, parts)
            print(f"{size} axioms, {parts} slice{'s' if parts > 1 else ''}: {column_bytes} column bytes, "
                  f"{times['checkpoints']} checkpoints, consistent={times['consistent']}")
            for stage in ("profile check", "slice program", "assembly and digests", "instantiation",
                          "construction", "check"):
                print(f"  {stage:<22} {times[stage]:8.3f} s")
            print(f"  peak memory            {peak / 2**20:8.1f} MiB (max_owned_bytes {MAX_OWNED_BYTES / 2**20:.0f} MiB)")
            if peer is not None:
                print(f"  konclude consistency   {peer[0]:8.3f} s ({peer[1]}); ours with one check "
                      f"{times['construction'] + times['check']:.3f} s")
            if parts == 1:
                # The reference is the best of ten passes: a single cold
                # pass, or a few caught in a moment's load, would flatter
                # the ratio (each pass takes only some tens of milliseconds).
                data = os.urandom(column_bytes)
                best = float("inf")
                for _ in range(10):
                    started = time.perf_counter()
                    hashlib.sha256(data).digest()
                    best = min(best, time.perf_counter() - started)
                sha = column_bytes / best
                ratio = (column_bytes / times["construction"]) / sha
            sys.stdout.flush()
    print(f"encoded_session fingerprint {fingerprint.hexdigest()}")
    print(f"encoded_session ratio {ratio:.4f}")


if __name__ == "__main__":
    main()
