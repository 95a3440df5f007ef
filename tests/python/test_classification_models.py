"""Class hierarchies whose pairs the classification settles from models of
the classes, against the consistency of a fresh instance and the brute-force
model search (`oracle_sweep.classify_against_models`).

The ontologies are shaped after the definitions that make real hierarchies
expensive: classes defined by what their successors are and are not (so a
clause reads the negation of the class), closures by universals, unions that
a model may satisfy either way, disjoint siblings and edges into nominals.
Each is classified once with disjunction learning (classes share model
queries) and once without (each class has a model query of its own), so that
a model that settles a pair it must not shows as a wrong hierarchy."""

import random
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
for path in (ROOT, ROOT / "tests" / "python"):
    if str(path) not in sys.path:
        sys.path.insert(0, str(path))

from tests.support import input_docs as d  # noqa: E402
from tests.support import oracle_sweep  # noqa: E402

A, B, C, D, E = (("class", n) for n in "ABCDE")
r, s = ("role", "r"), ("role", "s")
a, b = ("ind", "a"), ("ind", "b")


def defined_tbox(seed: int) -> list:
    """A small random ontology of definitions and their consequences."""
    rng = random.Random(seed)
    cs = [A, B, C, D, E][:rng.randint(4, 5)]
    roles = [r, s]

    def other(*taken):
        return rng.choice([c for c in cs if c not in taken])

    out = []
    for _ in range(rng.randint(4, 7)):
        x = rng.choice(cs)
        kind = rng.choice(["some_def", "not_some_def", "all_def", "or_def", "exists", "closure", "disjoint",
                           "nominal", "negated_left", "named"])
        y = other(x)
        z = other(x, y)
        role = rng.choice(roles)
        if kind == "some_def":
            out.append(("equivalent", x, ("and", y, ("some", role, z))))
        elif kind == "not_some_def":
            out.append(("equivalent", x, ("and", y, ("not", ("some", role, z)))))
        elif kind == "all_def":
            out.append(("equivalent", x, ("and", y, ("all", role, z))))
        elif kind == "or_def":
            out.append(("equivalent", x, ("or", y, z)))
        elif kind == "exists":
            out.append(("subclass", x, ("some", role, y)))
        elif kind == "closure":
            out.append(("subclass", x, ("all", role, ("or", y, z))))
        elif kind == "disjoint":
            out.append(("disjoint", x, y))
        elif kind == "nominal":
            out.append(("subclass", x, ("hasvalue", role, rng.choice([a, b]))))
        elif kind == "negated_left":
            out.append(("subclass", ("not", x), y))
        else:
            out.append(("subclass", x, y))
    return out


SEEDS = range(24)
p, q = ("role", "p"), ("role", "q")
o = ("ind", "o")

# Ontologies where a model settles a pair wrongly unless the rule behind it
# holds.
FIXTURES = {
    # Models of A and B side by side meet in o: A's edge makes o an
    # instance of E, and then B's witness is a D. Alone, a B need not be a D.
    "witnesses_meet_in_a_nominal": [
        ("subclass", A, ("some", p, ("oneof", o))),
        ("subclass", ("some", ("inv", "p"), ("thing",)), E),
        ("subclass", B, ("some", q, ("oneof", o))),
        ("subclass", ("and", B, ("some", q, E)), D),
    ],
    # A clause reads "not C": a model with C absent from its witness is no
    # model once the test asserts "not C" there, since that makes it a B and
    # so a C. Every class is below C.
    "complement_on_the_left": [
        ("subclass", ("not", C), B),
        ("subclass", B, C),
        ("subclass", A, ("some", r, D)),
    ],
    # The clause that reads "not C" also reads A, not C: it matches the
    # witness of A once the test asserts "not C" there. A is below C.
    "complement_beside_another_class": [
        ("subclass", ("and", ("not", C), A), B),
        ("subclass", B, C),
        ("subclass", D, ("some", r, A)),
    ],
    # The same clause, and D's witness is an A without being a C until a
    # test asserts "not C" of it: that witness is no element of A outside C.
    "complement_read_under_another_witness": [
        ("subclass", ("and", ("not", C), A), B),
        ("subclass", B, C),
        ("subclass", D, A),
        ("subclass", E, ("some", r, D)),
    ],
    # C is defined by a universal, so a clause reads "not C"; A's successor
    # is an E, never a D, so A's model holds "not C" on its witness and is
    # already a model of the test of (A, C).
    "negation_held_by_the_witness": [
        ("equivalent", C, ("and", B, ("all", r, D))),
        ("subclass", A, B),
        ("subclass", A, ("some", r, E)),
        ("disjoint", D, E),
    ],
    # D's witness is an A and, on a branch, an E or a B: a model with an
    # element of A outside B whatever class's witness it is, so A is not
    # below B, nor below E.
    "another_witness_refutes": [
        ("subclass", D, A),
        ("subclass", D, ("or", E, B)),
        ("subclass", A, ("some", r, C)),
    ],
}


@pytest.mark.parametrize("name", sorted(FIXTURES))
@pytest.mark.parametrize("learning", [True, False], ids=["learning", "chronological"])
def test_fixtures_classify_as_their_instances_do(name, learning):
    config = d.Config(disjunction_learning=learning)
    wrong = oracle_sweep.classify_against_models(0, FIXTURES[name], config, small_models=False)
    assert wrong == [], "\n".join(wrong)


@pytest.mark.parametrize("learning", [True, False], ids=["learning", "chronological"])
def test_defined_classes_classify_as_their_instances_do(learning):
    wrong = []
    for seed in SEEDS:
        config = d.Config(disjunction_learning=learning)
        wrong += oracle_sweep.classify_against_models(seed, defined_tbox(seed), config, small_models=False)
    assert wrong == [], "\n".join(wrong)


@pytest.mark.parametrize("learning,most", [(True, 2), (False, 4)], ids=["learning", "chronological"])
def test_a_model_holding_the_negation_settles_its_pairs(learning, most):
    """Where the models of the classes hold "not C" on their witnesses, the
    pairs with C need no test of their own: with learning one group query
    and one test remain, without it a query per class and one test. Were
    the read negation alone to send a pair to its test, every class would
    be tested against C as well (5 and 7 queries)."""
    from tests.support import encoded_answers as ea
    import _session_docs as sd

    config = d.Config(disjunction_learning=learning)
    session = ea.build_session(ea.writer_of(FIXTURES["negation_held_by_the_witness"]).whole(), config=config)
    try:
        session.drain_events()
        session.classify_classes()
        batch, check = 3, 2  # the batch operation and its completed-check event, as events carry them
        queries = sum(1 for e in sd.events(session.drain_events())
                      if e["operation"] == batch and e["event"] == check)
    finally:
        session.close()
    assert 0 < queries <= most
