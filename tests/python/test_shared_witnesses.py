"""EL ontologies with individuals, whose existentials the reasoner meets with
one shared element per filler: answers against the brute-force model search,
fixtures where sharing would be wrong and must not happen, and the size of
ontology this makes practical."""

import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_answers as ea  # noqa: E402
from tests.support import oracle_sweep  # noqa: E402
from tests.support import owl_models as om  # noqa: E402
from tarnwick import _native  # noqa: E402

A, C, D, E, F, G = (("class", n) for n in "ACDEFG")
r = ("role", "r")
a, b = ("ind", "a"), ("ind", "b")

# a and b each need an r-successor in C; what b's successor sends back
# decides whether b may stay outside F.
BOTH_NEED_C = [("classassertion", A, a), ("classassertion", G, b), ("subclass", A, ("some", r, C)),
               ("subclass", G, ("some", r, C)), ("subclass", ("some", r, D), F), ("classassertion", ("not", F), b)]

# (name, axioms, consistent). In the first rows one element standing for
# both successors would carry a's facts into b's successor and make b an F:
# the ontology is consistent, and only fresh successors show it. In the last
# rows everything a successor in C gets, it gets from C, so sharing is exact
# and must find the inconsistency.
KNOWN = [
    ("a universal passes a's facts down", BOTH_NEED_C + [("subclass", A, ("all", r, E)),
                                                          ("subclass", ("and", E, C), D)], True),
    ("an inverse existential reads a's facts", BOTH_NEED_C + [("subclass", ("some", ("inv", "r"), A), E),
                                                              ("subclass", ("and", E, C), D)], True),
    ("an at-most merges a's two successors", BOTH_NEED_C + [("subclass", A, ("some", r, E)),
                                                            ("subclass", A, ("max", 1, r, ("thing",))),
                                                            ("subclass", ("and", E, C), D)], True),
    ("what C entails climbs back to b", BOTH_NEED_C + [("subclass", C, D)], False),
    ("through a nested existential", BOTH_NEED_C + [("subclass", C, ("some", r, E)),
                                                    ("subclass", ("some", r, E), D)], False),
    ("through a conjunction on the left", BOTH_NEED_C + [("subclass", C, E), ("subclass", ("and", C, E), D)],
     False),
    ("C is unsatisfiable", BOTH_NEED_C[:5] + [("disjoint", C, G), ("subclass", C, G)], False),
    ("only a's successor is refuted", BOTH_NEED_C[:5] + [("subclass", A, ("some", r, E)),
                                                          ("subclass", ("and", E, C), D),
                                                          ("classassertion", ("not", F), a)], True),
]


@pytest.mark.parametrize("name", [k[0] for k in KNOWN])
def test_sharing_is_exact_or_not_used(name):
    _, axioms, consistent = next(k for k in KNOWN if k[0] == name)
    model = om.find_model(axioms, max_size=4)
    assert (model is not None) is consistent, name
    found = ea.answers_of(ea.build_session(ea.writer_of(axioms).whole()))
    assert found.consistent is consistent, name
    if consistent:
        assert not ea.falsified_in(model, found), name


# Seeds whose model search spends many seconds ruling out every model of up
# to four elements for its reductions (28 among the first) would make the
# suite slow, not the comparison wrong; the wider sweep (oracle_sweep
# horn-el --seeds 0:300) runs them all.
HORN_EL_SEEDS = range(24)


def test_random_horn_el_ontologies_agree_with_the_model_search():
    """Consistency, instances and every pair of the class hierarchy (and the
    consistency of a fresh instance of one class outside another) against
    the model search; every fourth ontology has one axiom that forbids
    sharing (an inverse, a universal or an at-most restriction)."""
    for seed in HORN_EL_SEEDS:
        assert oracle_sweep.horn_el_seed(seed) == [], seed


def test_the_generator_makes_both_answers_and_its_near_misses():
    consistent = 0
    for seed in range(60):
        axioms = om.random_horn_el_ontology(seed)
        consistent += ea.build_session(ea.writer_of(axioms).whole()).check(None)[64] == 1
    assert 10 <= consistent <= 55, consistent
    text = {kind: repr(om.random_horn_el_ontology(5, near_miss=kind)) for kind in om.HORN_EL_NEAR_MISSES}
    assert "'inv'" in text["inverse"] and "'all'" in text["universal"] and "'max'" in text["maximum"]


def test_the_benchmark_ontologies_are_decided_without_blocking():
    # The EL ontologies with individuals of bench/encoded_session: at 1,000
    # axioms, equal-label blocking did not finish in minutes.
    sys.path.insert(0, str(ROOT / "bench" / "encoded_session"))
    import session as bench

    program, _ = bench.program_of(bench.el_ontology(1000), 1)
    handle = _native.CancellationHandle()
    session = bench.construct(program, handle=handle)
    handle.reset(timeout=60.0)
    started = time.perf_counter()
    assert session.check(None)[64] == 1
    assert time.perf_counter() - started < 60.0
