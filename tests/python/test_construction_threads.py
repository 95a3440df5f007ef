"""Session construction runs on the calling thread: while a large encoded
session is built (thousands of subclass axioms, individuals and literals,
read in place as bytes, in one slice and in several), the process holds no
thread beyond the caller and the sampler that watches it."""

import random
import sys
import threading
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_answers as ea  # noqa: E402
from tarnwick import _native  # noqa: E402

STATUS = Path("/proc/self/status")
pytestmark = pytest.mark.skipif(not STATUS.exists(), reason="needs /proc/self/status")


def live_threads() -> int:
    for line in STATUS.read_text().splitlines():
        if line.startswith("Threads:"):
            return int(line.split()[1])
    raise AssertionError("no thread count in /proc/self/status")


def large_ontology(axioms: int, seed: int) -> list:
    """EL-shaped axioms over axioms/4 classes, eight roles and axioms/10
    individuals, with integer-valued data assertions: enough of each kind
    that every stage of construction has thousands of records to go through."""
    rng = random.Random(seed)
    classes = [("class", f"C{i}") for i in range(axioms // 4)]
    individuals = [("ind", f"i{i}") for i in range(axioms // 10)]
    roles = [("role", f"r{i}") for i in range(8)]
    data = ("dataprop", "p")
    out = [("subrole", roles[i + 1], roles[i]) for i in range(0, len(roles) - 1, 2)]
    while len(out) < axioms:
        x, y = rng.sample(classes, 2)
        k = rng.random()
        if k < 0.4:
            out.append(("subclass", x, y))
        elif k < 0.6:
            out.append(("subclass", x, ("some", rng.choice(roles), y)))
        elif k < 0.7:
            out.append(("subclass", ("some", rng.choice(roles), x), y))
        elif k < 0.8:
            out.append(("classassertion", x, rng.choice(individuals)))
        elif k < 0.9:
            out.append(("roleassertion", rng.choice(roles), rng.choice(individuals), rng.choice(individuals)))
        else:
            out.append(("dataassertion", data, rng.choice(individuals), ("int", rng.randrange(1000))))
    return out


@pytest.mark.parametrize("parts", [1, 3])
def test_construction_runs_on_the_calling_thread(parts):
    w = ea.writer_of(large_ontology(8000, seed=parts))
    n = len(w.axioms)
    slices = w.whole() if parts == 1 else w.cut([list(range(i, n, parts)) for i in range(parts)])
    done = threading.Event()
    samples = []

    def sample():
        while not done.is_set():
            samples.append(live_threads())

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        caller_and_sampler = live_threads()
        session = ea.build_session(slices, "bytes")
    finally:
        done.set()
        sampler.join()
    # The sampler ran while the lock was released for the construction.
    assert len(samples) > 1
    assert max(samples) == caller_and_sampler
    assert len(session.permanent_program_sha256) == 64
