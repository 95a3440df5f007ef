"""Times sessions built from encoded slices on the shared public ontologies
against Konclude classifying the same files.

For each ontology of ../shared/owl/ontologies/: our time is session
construction from encoded columns written before the clock starts, plus
the consistency check, plus class classification; Konclude's is the wall
time of `Konclude classification` on the same file (its logical text, see
tests/support/konclude.py). Each is the best of three runs. One line per
ontology gives both times, the realization time of our session and whether
the two hierarchies agree; the last line is
`owl ratio <geometric mean over the ontologies of Konclude's time over ours>`.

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

Usage: owl.py [--timeout S] [--realize-timeout R] [--runs N] [--default-configuration] [ONTOLOGY.ofn ...]
A run of ours longer than S seconds (default 120) is cancelled by its
handle and counted as S, which makes the ratio an upper bound; the line
says "timeout". Realization runs once, on a session of its own whose
handle allows R seconds (default 900: wine's takes minutes), after that
session's classification; its time is the realize call's. Ontologies outside OWL 2 DL are built with the profile
check off (tests/python/test_owl_ontologies.py lists why each is outside).
"""

from __future__ import annotations

import argparse
import math
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tarnwick import _native, exceptions  # noqa: E402
from tests.support import encoded_sessions as es  # noqa: E402
from tests.support import input_docs as d  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support import owl_sessions as ows  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl").resolve()
CONFIG = ows.LEARNING
DEFAULT = d.Config()


def _profile_conforms(program) -> bool:
    try:
        ows.build_from(program, 1, 60.0, config=DEFAULT)
        return True
    except exceptions.OntologyProfileError:
        return False


def ours(path: Path, runs: int, timeout: float, configuration: d.Config, realize_timeout: float):
    """(best seconds or None on timeout, realization seconds or a note,
    hierarchy or None, consistent)."""
    program = of.slice_writer(of.parse_file(path))
    validate = _profile_conforms(program)
    slices = program.program(program.whole())
    metadata, config = es.Metadata().record(), bytes(d.encode_config(configuration))
    best = None
    session = hierarchy = None
    consistent = False
    for _ in range(runs):
        started = time.perf_counter()
        try:
            session = _native._create_encoded_session_v1(
                slices=slices, metadata=metadata, config=config,
                cancellation=_native.CancellationHandle(timeout=timeout), validate_profile=validate)
            consistent = ows.consistent(session)
            document = session.classify_classes() if consistent else None
        except exceptions.ReasonerTimeoutError:
            return None, "-", None, None
        except exceptions.TarnwickError as err:
            return None, "-", None, f"{type(err).__name__}: {err}"
        seconds = time.perf_counter() - started
        best = seconds if best is None else min(best, seconds)
    realized = "-"
    if consistent:
        hierarchy = ows.hierarchy_of(session, document=document)
        try:
            session = _native._create_encoded_session_v1(
                slices=slices, metadata=metadata, config=config,
                cancellation=_native.CancellationHandle(timeout=realize_timeout), validate_profile=validate)
            session.classify_classes()
            started = time.perf_counter()
            session.realize()
            realized = f"{time.perf_counter() - started:.3f}s"
        except exceptions.TarnwickError as err:
            realized = f"refused ({type(err).__name__})"
    return best, realized, hierarchy, consistent


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--realize-timeout", type=float, default=900.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--default-configuration", action="store_true",
                        help="reason with the default configuration (learning off) instead")
    parser.add_argument("ontologies", nargs="*")
    args = parser.parse_args()
    names = args.ontologies or sorted(p.name for p in (SHARED / "ontologies").glob("*.ofn"))
    configuration = DEFAULT if args.default_configuration else CONFIG
    search = "backjumping" if configuration.disjunction_learning else "chronological backtracking"
    print(f"configuration: disjunction_learning={configuration.disjunction_learning} ({search}), "
          f"unsupported_datatypes={configuration.unsupported_datatypes}, otherwise the default", flush=True)
    ratios = []
    for name in names:
        path = SHARED / "ontologies" / name
        peer = min((ows.peer_classification(path) for _ in range(args.runs)), key=lambda r: r.seconds)
        seconds, realized, hierarchy, consistent = ours(path, args.runs, args.timeout, configuration, args.realize_timeout)
        if isinstance(consistent, str):
            print(f"{name}: ours failed ({consistent}); konclude {peer.seconds:.3f}s", flush=True)
            continue
        if seconds is None:
            agree = "unknown"
            shown = f">{args.timeout:.0f}s timeout"
            seconds = args.timeout
        else:
            shown = f"{seconds:.3f}s"
            if not consistent or not peer.consistent:
                agree = "yes (both inconsistent)" if consistent == peer.consistent else "no (consistency differs)"
            else:
                only_ours, only_peer = ows.hierarchy_differences(hierarchy, peer)
                agree = "yes" if not only_ours and not only_peer else (
                    f"no ({len(only_ours)} only ours, {len(only_peer)} only konclude's)")
        ratios.append(peer.seconds / seconds)
        print(f"{name}: ours {shown} konclude {peer.seconds:.3f}s realization {realized} hierarchies agree {agree}",
              flush=True)
    if not ratios:
        print("owl ratio nan")
        return 1
    print(f"owl ratio {math.exp(sum(math.log(r) for r in ratios) / len(ratios)):.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
