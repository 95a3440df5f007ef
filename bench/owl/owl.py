"""Times sessions built from encoded slices on the shared public ontologies
against Konclude on the same files, for classification and realization.

The ontologies are those of ../shared/owl/ontologies/ and
../shared/owl/ontologies-large/ (their READMEs say what each file is). For
each one our classification time is session construction from encoded
columns written before the clock starts, plus the consistency check, plus
class classification; Konclude's is the wall time of `Konclude
classification` on the file's logical text (see tests/support/konclude.py).
Our realization time is the realize call of a session whose classes are
classified already; Konclude's is the wall time of `Konclude realization`
with two workers on the same logical text, and so includes its loading and
preprocessing. Each figure is the best of up to three runs, under the rule
below. Our hierarchy is compared with Konclude's, and our types with
Konclude's where both realize; a disagreement is printed below the
ontology's line, a few pairs at a time.

Every run of ours happens in a process of its own, so that a run past the
timeout can be stopped whatever it is doing and its memory goes back to the
machine before the next one. A run that times out, or that our session
refuses, counts at the timeout, which makes its ratio an upper bound. Our
first run classifies and then realizes; classification is repeated (best of
`--runs`) only while a run takes less than `--repeat-below` seconds, and so
are Konclude's runs, because a run of minutes varies by a small share and
repeating it would take the benchmark past an hour. An ontology both sides find inconsistent has no
realization to time and stays out of the realization figures.

The lines before the last are `owl worst <the smallest Konclude/ours
classification ratio>`, `owl realize_ratio <geometric mean over the
ontologies of Konclude's realization time over ours>` and `owl realize_worst
<the smallest such ratio>`; the last line is `owl ratio <geometric mean over
the ontologies of Konclude's classification time over ours>`.

Our sessions run with `owl_sessions.LEARNING`: the default configuration
with `disjunction_learning` on, so that a clash goes back to the latest
branch it rests on (dependency-directed backjumping), as Konclude's search
does. This is the configuration of the comparison, and the first line says
so. The default configuration backtracks chronologically: it is the one the
conformance test checks case by case, but on these ontologies it tries
every combination of the branches opened after the one a clash rests on
(pizza's classification does not end in minutes with it), which measures a
search no reasoner compared here makes; `--default-configuration` times
it all the same.

Usage: owl.py [--timeout S] [--runs N] [--repeat-below R] [--only NAMES] [--no-realization]
              [--default-configuration] [ONTOLOGY ...]
S defaults to 600 seconds per run, N to 3, R to 60 seconds. `--only wine,so`
(or TARNWICK_BENCH_OWL_ONLY=wine,so) measures the named ontologies alone,
by file name with or without ".ofn"; so do ONTOLOGY arguments. Ontologies
outside OWL 2 DL are built with the profile check off
(tests/python/test_owl_ontologies.py lists why each is outside).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Set, Tuple

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import input_docs as d  # noqa: E402
from tests.support import konclude  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support import owl_sessions as ows  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl").resolve()
FOLDERS = ("ontologies", "ontologies-large")
CONFIG = ows.LEARNING
DEFAULT = d.Config()
# How long past its own deadline a worker may take to notice the
# cancellation and report before it is killed.
GRACE = 30.0
# Disagreements shown per ontology; the counts are always complete.
SHOWN = 5


# ---- the worker: one run of ours in a process of its own -------------------------------


def _profile_conforms(program) -> bool:
    from tarnwick import exceptions
    try:
        ows.build_from(program, 1, 600.0, config=DEFAULT)
        return True
    except exceptions.OntologyProfileError:
        return False


def _write(out: Path, phase: str, record: dict) -> None:
    # Written whole and renamed, so the parent never reads half a record.
    partial = out / f"{phase}.partial"
    partial.write_text(json.dumps(record), encoding="utf-8")
    partial.rename(out / f"{phase}.json")


def _failure(err: Exception) -> dict:
    from tarnwick import exceptions
    timed_out = isinstance(err, exceptions.ReasonerTimeoutError)
    return {"outcome": "timeout" if timed_out else "refused", "note": f"{type(err).__name__}: {err}"}


def worker(path: Path, out: Path, timeout: float, default_configuration: bool, realize: bool) -> int:
    from tarnwick import _native, exceptions
    from tests.support import encoded_sessions as es

    program = of.slice_writer(of.parse_file(path))
    validate = _profile_conforms(program)
    slices = program.program(program.whole())
    metadata = es.Metadata().record()
    config = bytes(d.encode_config(DEFAULT if default_configuration else CONFIG))
    handle = _native.CancellationHandle(timeout=timeout)
    started = time.perf_counter()
    try:
        session = _native._create_encoded_session_v1(
            slices=slices, metadata=metadata, config=config, cancellation=handle, validate_profile=validate)
        consistent = ows.consistent(session)
        document = session.classify_classes() if consistent else None
    except exceptions.TarnwickError as err:
        _write(out, "classify", _failure(err))
        return 0
    seconds = time.perf_counter() - started
    record = {"outcome": "answered", "seconds": seconds, "consistent": consistent}
    if consistent:
        hierarchy = ows.hierarchy_of(session, document=document)
        record["above"] = [[c, sorted(s for s in sups if s is not None)] for c, sups in hierarchy.above.items()]
    _write(out, "classify", record)
    if not realize or not consistent:
        return 0
    try:
        handle.reset(timeout=timeout)
        started = time.perf_counter()
        realized = session.realize()
        seconds = time.perf_counter() - started
        types = ows.realization_of(session, document=realized)
    except exceptions.TarnwickError as err:
        _write(out, "realize", _failure(err))
        return 0
    _write(out, "realize", {"outcome": "answered", "seconds": seconds,
                            "types": {i: sorted(c for c in cs if c is not None) for i, cs in types.items()}})
    return 0


# ---- the parent: runs the workers under a deadline -------------------------------------


@dataclass
class Run:
    """One phase of a run of ours: `outcome` is "answered", "timeout" or
    "refused"; `seconds` counts a run that did not answer at the timeout."""
    outcome: str
    seconds: float
    note: str = ""
    consistent: Optional[bool] = None
    above: Optional[Dict[str, Set[str]]] = None
    types: Optional[Dict[str, Set[str]]] = None

    def shown(self) -> str:
        if self.outcome == "answered":
            return f"{self.seconds:.3f}s"
        return f">={self.seconds:.0f}s {self.outcome}"


def _read(record: dict, timeout: float) -> Run:
    if record["outcome"] != "answered":
        return Run(record["outcome"], timeout, record.get("note", ""))
    run = Run("answered", record["seconds"], consistent=record.get("consistent"))
    if "above" in record:
        run.above = {c: set(sups) for c, sups in record["above"]}
    if "types" in record:
        run.types = {i: set(cs) for i, cs in record["types"].items()}
    return run


def run_ours(path: Path, timeout: float, default_configuration: bool, realize: bool) -> Tuple[Run, Optional[Run]]:
    """(classification, realization or None when not asked for or not
    reached)."""
    with tempfile.TemporaryDirectory(prefix="bench-owl-") as tmp:
        out = Path(tmp)
        command = [sys.executable, str(Path(__file__).resolve()), "--worker", str(path), "--result", str(out),
                   "--timeout", str(timeout)]
        if default_configuration:
            command.append("--default-configuration")
        if not realize:
            command.append("--no-realization")
        log = out / "worker.log"
        with log.open("w") as sink:
            child = subprocess.Popen(command, stdout=sink, stderr=subprocess.STDOUT, cwd=str(ROOT))
        # The worker's own deadline starts once it has read the file; these
        # bounds only catch a worker that stops polling its handle.
        started = time.monotonic()
        classified_at: Optional[float] = None
        killed = False
        while child.poll() is None:
            time.sleep(0.2)
            now = time.monotonic()
            if classified_at is None and (out / "classify.json").exists():
                classified_at = now
            if (classified_at is None and now - started > timeout + GRACE + 600.0) or \
                    (classified_at is not None and now - classified_at > timeout + GRACE):
                child.kill()
                child.wait()
                killed = True
        classify = realization = None
        if (out / "classify.json").exists():
            classify = _read(json.loads((out / "classify.json").read_text(encoding="utf-8")), timeout)
        if (out / "realize.json").exists():
            realization = _read(json.loads((out / "realize.json").read_text(encoding="utf-8")), timeout)
        if classify is None:
            tail = log.read_text(encoding="utf-8", errors="replace")[-400:].strip()
            note = "killed past the timeout" if killed else f"worker exit {child.returncode}: {tail}"
            classify = Run("timeout" if killed else "refused", timeout, note)
        if realize and realization is None and classify.outcome == "answered" and classify.consistent:
            tail = log.read_text(encoding="utf-8", errors="replace")[-400:].strip()
            note = "killed past the timeout" if killed else f"worker exit {child.returncode}: {tail}"
            realization = Run("timeout" if killed else "refused", timeout, note)
    return classify, realization


# ---- comparisons ---------------------------------------------------------------------------


def _pairs(label: str, pairs) -> List[str]:
    return [f"    {label}: {a} <= {b}" for a, b in list(pairs)[:SHOWN]]


def compare_hierarchies(ours: Run, peer: konclude.Classification) -> Tuple[str, List[str]]:
    if not ours.consistent or not peer.consistent:
        if ours.consistent == peer.consistent:
            return "yes (both inconsistent)", []
        side = "ours" if ours.consistent else "konclude's"
        return f"NO (consistency differs: only {side} is consistent)", []
    only_ours, only_peer = ows.hierarchy_differences(ows.Hierarchy(above=ours.above), peer)
    if not only_ours and not only_peer:
        return "yes", []
    detail = _pairs("only ours", only_ours) + _pairs("only konclude's", only_peer)
    return f"NO ({len(only_ours)} subsumptions only ours, {len(only_peer)} only konclude's)", detail


def compare_types(ours: Dict[str, Set[str]], peer: Dict[str, Set[str]]) -> Tuple[str, List[str]]:
    """Named individuals only; an individual one side does not list is an
    instance of owl:Thing alone there."""
    named = {i for i in set(ours) | set(peer) if not i.startswith("_:")}
    differ = []
    for individual in sorted(named):
        mine = (ours.get(individual, set()) | {of.THING}) - {of.NOTHING}
        theirs = (peer.get(individual, set()) | {of.THING}) - {of.NOTHING}
        if mine != theirs:
            differ.append((individual, sorted(mine - theirs), sorted(theirs - mine)))
    if not differ:
        return "yes", []
    detail = [f"    {i}: only ours {a}, only konclude's {b}" for i, a, b in differ[:SHOWN]]
    return f"NO ({len(differ)} of {len(named)} individuals differ)", detail


# ---- the table -------------------------------------------------------------------------------


@dataclass
class Peer:
    classification: Optional[konclude.Classification] = None
    realization: Optional[konclude.Realization] = None
    classify_note: str = ""
    realize_note: str = ""
    classify_seconds: float = 0.0
    realize_seconds: float = 0.0


def _best_peer(runs: int, call, timeout: float, repeat_below: float):
    """(best result or None, seconds, note): the best of `runs` runs while a
    run takes less than `repeat_below` seconds, as for ours. A Konclude run
    past the timeout counts at the timeout, any other failure leaves the
    figure out."""
    try:
        best = call()
        for _ in range(runs - 1):
            if best.seconds >= repeat_below:
                break
            best = min(best, call(), key=lambda r: r.seconds)
        return best, best.seconds, ""
    except konclude.KoncludeError as err:
        text = str(err)
        if "within" in text:
            return None, timeout, f"konclude timeout ({text})"
        return None, float("nan"), f"konclude failed ({text[:300]})"


def peer_runs(path: Path, runs: int, timeout: float, realize: bool, repeat_below: float) -> Peer:
    peer = Peer()
    with tempfile.TemporaryDirectory(prefix="bench-owl-peer-") as tmp:
        # One logical text for every run, so both commands read the same file.
        text = Path(tmp) / (path.stem + ".ofn")
        text.write_text(konclude.logical_text(of.parse_file(path)), encoding="utf-8")

        def classify():
            for attempt in range(3):  # 0.7.0 now and then dies of a signal on a file it reads fine again
                try:
                    return konclude.classify(text, timeout=timeout, as_written=True)
                except konclude.KoncludeError as err:
                    if "(exit -" not in str(err) or attempt == 2:
                        raise
            raise AssertionError("unreachable")

        def realization():
            for attempt in range(3):
                try:
                    return konclude.realize(text, timeout=timeout, as_written=True)
                except konclude.KoncludeError as err:
                    if "(exit -" not in str(err) or attempt == 2:
                        raise
            raise AssertionError("unreachable")

        peer.classification, peer.classify_seconds, peer.classify_note = _best_peer(runs, classify, timeout, repeat_below)
        if realize:
            peer.realization, peer.realize_seconds, peer.realize_note = _best_peer(runs, realization, timeout, repeat_below)
    return peer


def _geomean(ratios: List[float]) -> float:
    if not ratios:
        return float("nan")
    return math.exp(sum(math.log(r) for r in ratios) / len(ratios))


def ontology_paths(selected: List[str]) -> List[Path]:
    found = {p.name: p for folder in FOLDERS for p in sorted((SHARED / folder).glob("*.ofn"))}
    if not selected:
        return [found[name] for name in sorted(found)]
    out = []
    for name in selected:
        key = name if name.endswith(".ofn") else name + ".ofn"
        if key not in found:
            raise SystemExit(f"owl.py: no ontology {name!r} in {', '.join(FOLDERS)} (have: "
                             f"{', '.join(sorted(p[:-4] for p in found))})")
        out.append(found[key])
    return out


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=600.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--repeat-below", type=float, default=60.0)
    parser.add_argument("--only", default=os.environ.get("TARNWICK_BENCH_OWL_ONLY", ""))
    parser.add_argument("--no-realization", action="store_true")
    parser.add_argument("--default-configuration", action="store_true",
                        help="reason with the default configuration (learning off) instead")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--result", help=argparse.SUPPRESS)
    parser.add_argument("ontologies", nargs="*")
    args = parser.parse_args()
    if args.worker:
        return worker(Path(args.worker), Path(args.result), args.timeout, args.default_configuration,
                      not args.no_realization)
    selected = [n for n in args.only.split(",") if n] + args.ontologies
    paths = ontology_paths(selected)
    realize = not args.no_realization
    configuration = DEFAULT if args.default_configuration else CONFIG
    search = "backjumping" if configuration.disjunction_learning else "chronological backtracking"
    print(f"configuration: disjunction_learning={configuration.disjunction_learning} ({search}), "
          f"unsupported_datatypes={configuration.unsupported_datatypes}, otherwise the default; "
          f"timeout {args.timeout:.0f}s per run", flush=True)
    ratios: List[Tuple[str, float]] = []
    realize_ratios: List[Tuple[str, float]] = []
    for path in paths:
        name = path.name
        peer = peer_runs(path, args.runs, args.timeout, realize, args.repeat_below)
        classify, realization = run_ours(path, args.timeout, args.default_configuration, realize)
        for _ in range(args.runs - 1):
            if classify.outcome != "answered" or classify.seconds >= args.repeat_below:
                break
            again, _ = run_ours(path, args.timeout, args.default_configuration, False)
            if again.outcome == "answered" and again.seconds < classify.seconds:
                classify = Run(again.outcome, again.seconds, again.note, again.consistent, again.above,
                               classify.types)
        details: List[str] = []
        if peer.classification is not None and classify.outcome == "answered":
            agree, more = compare_hierarchies(classify, peer.classification)
            details += more
        else:
            agree = "unknown"
        if classify.note:
            details.append(f"    ours: {classify.note[:300]}")
        if peer.classify_note:
            details.append(f"    {peer.classify_note}")
        ratio_text = "-"
        if not math.isnan(peer.classify_seconds):
            ratio = peer.classify_seconds / classify.seconds
            ratios.append((name, ratio))
            ratio_text = f"{ratio:.4g}"
        peer_shown = "failed" if math.isnan(peer.classify_seconds) else (
            f"{peer.classify_seconds:.3f}s" if peer.classification is not None else f">={args.timeout:.0f}s timeout")
        line = f"{name}: ours {classify.shown()} konclude {peer_shown} ratio {ratio_text}"
        if realize:
            both_inconsistent = (classify.outcome == "answered" and classify.consistent is False
                                 and peer.classification is not None and not peer.classification.consistent)
            if both_inconsistent:
                line += " realization - (both inconsistent)"
            else:
                mine = realization if realization is not None else Run(
                    classify.outcome if classify.outcome != "answered" else "refused", args.timeout,
                    "no realization: " + ("classification did not answer" if classify.outcome != "answered"
                                          else "ours found the ontology inconsistent"))
                r_peer_shown = "failed" if math.isnan(peer.realize_seconds) else (
                    f"{peer.realize_seconds:.3f}s" if peer.realization is not None
                    else f">={args.timeout:.0f}s timeout")
                r_ratio_text = "-"
                if not math.isnan(peer.realize_seconds):
                    r_ratio = peer.realize_seconds / mine.seconds
                    realize_ratios.append((name, r_ratio))
                    r_ratio_text = f"{r_ratio:.4g}"
                types_agree = "unknown"
                if mine.types is not None and peer.realization is not None:
                    if not peer.realization.consistent:
                        types_agree = "NO (konclude's realization found the ontology inconsistent)"
                    elif peer.classification is not None:
                        types_agree, more = compare_types(mine.types,
                                                          peer.realization.closed_types(peer.classification))
                        details += more
                if mine.note:
                    details.append(f"    ours (realization): {mine.note[:300]}")
                if peer.realize_note:
                    details.append(f"    realization: {peer.realize_note}")
                line += (f" realization ours {mine.shown()} konclude {r_peer_shown} ratio {r_ratio_text}"
                         f" types agree {types_agree}")
        line += f" hierarchies agree {agree}"
        print(line, flush=True)
        for detail in details:
            print(detail, flush=True)
    if not ratios:
        print("owl ratio nan")
        return 1
    print(f"owl worst {min(r for _, r in ratios):.4f}", flush=True)
    if realize:
        if realize_ratios:
            print(f"owl realize_ratio {_geomean([r for _, r in realize_ratios]):.4f}")
            print(f"owl realize_worst {min(r for _, r in realize_ratios):.4f}")
        else:
            print("owl realize_ratio nan")
            print("owl realize_worst nan")
    print(f"owl ratio {_geomean([r for _, r in ratios]):.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
